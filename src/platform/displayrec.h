// The display record: the script object behind every window or screen the
// player shows, with the list of all displays and the current display.
//
// The record is where the display, graphics and layers code, the event
// system and the platform layer's window side meet: the window settings the
// script gave, the BGPic shown, the drawing buffers and the scaling state,
// the text cursor, the installed event handlers, the input state that the
// platform layer feeds, the attached satellites and the platform's own
// window record. It is declared here, in the lowest layer that reads it;
// the operations on displays belong to the display library
// (display/display.h).
//
// Main task only, except the list lock (linking and unlinking) and each
// display's video frame lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/gradient.h"
#include "platform/objectrec.h"
#include "platform/process.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlBGPic;
struct vlPointer;
struct vlPlatformWindow;

// ---------------------------------------------------------------------------
// Regions and gradients of display descriptions (also read by the applet's
// records, core/project.h); the gradient record is the pixel engine's

struct vlRegion {
    int32_t type, x, y, width, height;
};

constexpr int VL_MAXREGIONS = 64;

// ---------------------------------------------------------------------------
// States, flags and constants

constexpr int32_t DISPSTATE_CLOSED = 0;
constexpr int32_t DISPSTATE_OPEN = 1;
constexpr int32_t DISPSTATE_MINIMIZED = 2;

// Flags word of a display (VL_DISPF_* in core/project.h holds the same bits
// for the applet's display descriptions).
constexpr uint32_t DISPF_BORDERLESS = 0x1;
constexpr uint32_t DISPF_SIZEABLE = 0x2;
constexpr uint32_t DISPF_FIXED = 0x4;
constexpr uint32_t DISPF_NOMODESWITCH = 0x8;
constexpr uint32_t DISPF_HIDEPOINTER = 0x10;
constexpr uint32_t DISPF_NOHIDE = 0x20;
constexpr uint32_t DISPF_SCALEAUTO = 0x40;
constexpr uint32_t DISPF_SMOOTHSCALE = 0x80;
constexpr uint32_t DISPF_SCALELAYER = 0x100;
constexpr uint32_t DISPF_ACTIVE = 0x400;
constexpr uint32_t DISPF_HIDDEN = 0x800;
constexpr uint32_t DISPF_LAYERS = 0x1000;
constexpr uint32_t DISPF_USEQUARTZ = 0x2000;
constexpr uint32_t DISPF_NOCLOSE = 0x4000;
constexpr uint32_t DISPF_KEEPPROPORTIONS = 0x8000;
constexpr uint32_t DISPF_FITSCALE = 0x10000;
constexpr uint32_t DISPF_FAKEFULLSCREEN = 0x20000;
constexpr uint32_t DISPF_KEEPSCREENON = 0x40000;
constexpr uint32_t DISPF_HIDEFROMTASKBAR = 0x80000;
constexpr uint32_t DISPF_HIDEOPTIONSMENU = 0x100000;
constexpr uint32_t DISPF_NOHARDWARESCALE = 0x200000;

constexpr int32_t ORIENTATION_NONE = 0;
constexpr int32_t ORIENTATION_PORTRAIT = 1;
constexpr int32_t ORIENTATION_PORTRAITREV = 2;
constexpr int32_t ORIENTATION_LANDSCAPE = 3;
constexpr int32_t ORIENTATION_LANDSCAPEREV = 4;

// Output kind of a display drawing to itself.
constexpr int32_t VL_OUTPUT_DISPLAY = 21;

constexpr int32_t VL_DISPLAY_DEFAULT_WIDTH = 640;
constexpr int32_t VL_DISPLAY_DEFAULT_HEIGHT = 480;
constexpr char VL_DISPLAY_DEFAULT_TITLE[] = "Vantaloom";
constexpr size_t VL_DISPLAY_TITLE_SIZE = 256;
constexpr size_t VL_DISPLAY_PUBSCREEN_SIZE = 64;
constexpr int VL_DISPLAY_KEYSTATES = 300;
constexpr int VL_DISPLAY_TABSTOPS = 32;

// Handler slots of a display, in their fixed order.
enum vlDisplayHandler : int {
    VL_HANDLER_ONKEYDOWN = 0,
    VL_HANDLER_ONKEYUP,
    VL_HANDLER_ONMOUSEMOVE,
    VL_HANDLER_CLOSEWINDOW,
    VL_HANDLER_MOVEWINDOW,
    VL_HANDLER_SIZEWINDOW,
    VL_HANDLER_ACTIVEWINDOW,
    VL_HANDLER_INACTIVEWINDOW,
    VL_HANDLER_HIDEWINDOW,
    VL_HANDLER_SHOWWINDOW,
    VL_HANDLER_ONMOUSEDOWN,
    VL_HANDLER_ONMOUSEUP,
    VL_HANDLER_ONRIGHTMOUSEDOWN,
    VL_HANDLER_ONRIGHTMOUSEUP,
    VL_HANDLER_ONWHEELDOWN,
    VL_HANDLER_ONWHEELUP,
    VL_HANDLER_MODESWITCH,
    VL_HANDLER_ONDROPFILE,
    VL_HANDLER_CLIPBOARDCHANGE,
    VL_HANDLER_ONMIDMOUSEDOWN,
    VL_HANDLER_ONMIDMOUSEUP,
    VL_HANDLER_ORIENTATIONCHANGE,
    VL_HANDLER_SHOWKEYBOARD,
    VL_HANDLER_HIDEKEYBOARD,
    VL_HANDLER_HOTKEY,
    VL_HANDLER_TRAYICON,
    VL_HANDLER_ONTOUCH,
    VL_DISPLAY_HANDLER_COUNT
};

// The slot names, in slot order, are the first entries of the event
// library's HandlerNameTable.

// ---------------------------------------------------------------------------
// Records

// One installed script handler: VM registry references, -1 for none.
struct vlHandlerSlot {
    int32_t function;
    int32_t userData;
};

// A damaged rectangle with inclusive bounds; x1 = 100000 marks an entry
// merged away.
struct vlDamageRect {
    int32_t x1, y1, x2, y2;
};

// What a satellite is called with: the window output's drawing operations
// (0 to 3, with their messages, platform/winoutput.h) and the display
// library's size change (4, with two int32_t {width, height}).
constexpr int32_t VL_SAT_BLIT = 0;
constexpr int32_t VL_SAT_RECT = 1;
constexpr int32_t VL_SAT_LINE = 2;
constexpr int32_t VL_SAT_PIXEL = 3;
constexpr int32_t VL_SAT_SIZE = 4;

struct vlSatellite;

// Called with the node, the kind, the kind's message, the node's user data
// and the message again (a plug-in's four-argument callback ignores the
// last).
using vlSatelliteFunc = void (*)(vlSatellite* node, int32_t operation, const void* message, void* userData,
                                 const void* message2);

// A plug-in's mirror of a display (an output on another device), attached
// through the plug-in tables; in order of attachment.
struct vlSatellite {
    vlSatellite* next;
    vlSatelliteFunc output;
    void* userData;
    int32_t foreignCode;  // non-zero: the node receives no output (0 for every node made here)
    // Detached while the list was being walked: the node stays linked,
    // receives nothing and is no display's, until the walk ends
    // (CallSatellites, platform/winoutput.h).
    int32_t detached = 0;
};

// A frame the video engine handed over to be shown: appended under the
// display's video frame lock by the engine's tasks, shown and freed by the
// main task. The node owns the bitmap.
struct vlVideoFrameNode {
    vlVideoFrameNode* next;
    void* video;  // the video that produced it
    vlBitMap* bitmap;
    int32_t x, y;  // where it goes in the display
    int32_t width, height;
};

struct vlDisplay : vlObjectHeader {
    uint32_t layersOn;
    vlBitMap* outputBitmap;
    vlPlane* outputMask;
    vlPlane* outputAlpha;
    int32_t outputKind;
    vlBGPic* bgpic;
    uint32_t ownsBGPic;
    uint32_t doubleBuffer;
    uint32_t hardwareDoubleBuffer;
    uint32_t refreshSuspended;
    uint32_t parkedDoubleBuffer;
    int32_t private1, private2, private3;
    int32_t x, y;
    int32_t width, height;
    int32_t state;
    int32_t fillStyle;
    uint32_t fillColor;
    vlGradient fillGradient;
    vlObjectId textureBrush;
    int32_t textureX, textureY;
    uint32_t flags;
    char title[VL_DISPLAY_TITLE_SIZE];
    // Window frame sizes, set when the platform layer builds the gadgets:
    // left and top border widths, left plus right and top plus bottom.
    int32_t borderLeft, borderTop;
    int32_t borderWidth, borderHeight;
    // Where the picture starts inside the window's inner area.
    int32_t contentLeft, contentTop;
    vlRegion dragRegions[VL_MAXREGIONS];
    vlRegion scriptDragRegions[VL_MAXREGIONS];
    vlRegion sizeRegions[VL_MAXREGIONS];
    vlRegion scriptSizeRegions[VL_MAXREGIONS];
    int32_t dragRegionCount, sizeRegionCount;
    uint32_t dragRegionsGiven, sizeRegionsGiven;
    // The layout option word handed back when the window is laid out again.
    uint32_t layoutOption;
    vlBitMap* backgroundCopy;
    vlBitMap* backBuffer;
    vlBitMap* workBitmap;
    vlBitMap* doubleBufferBitmap;
    uint32_t autoScale;
    uint32_t layerScale;
    // The scaling mode word passed to the scaler.
    uint32_t scaleMode;
    int32_t stripLeft, stripTop, stripRight, stripBottom;
    int32_t scaleWidth, scaleHeight;
    uint32_t smoothScale;
    // Map window positions to picture positions: picture = (window - offset) / factor.
    int32_t pictureOffsetX, pictureOffsetY;
    double scaleFactorX, scaleFactorY;
    vlDamageRect* damage;
    int32_t damageCount, damageCapacity;
    // Composition put off to the next moment the picture can be seen
    // (display/compose.h): the rectangles of the back buffer and the window
    // that no longer show the BGPic with its layers, and the host clock
    // (microseconds) of the last composition. composeForeign is set while
    // the window may hold pixels that composing does not give (a direct
    // draw); the rectangles are then composed as they were recorded, never
    // merged into larger ones.
    vlDamageRect* composeRects;
    int32_t composeCount, composeCapacity;
    uint32_t composeForeign;
    uint64_t composedUs;
    // Set after a whole Flip handed the double buffer to the work bitmap by
    // exchanging the two: the double buffer holds an older frame until it
    // is copied back from the work bitmap (display/doublebuffer.h).
    uint32_t doubleBufferStale;
    vlHandlerSlot handlers[VL_DISPLAY_HANDLER_COUNT];
    // Input state, written by the platform layer's message translation.
    int32_t leftButton, rightButton, middleButton;
    uint32_t pointerMoved;
    uint32_t closeHandlerInstalled;
    uint32_t lastMoveSeconds, lastMoveMicros;
    uint8_t keyStates[VL_DISPLAY_KEYSTATES];
    // Presses and releases counted since the display was made (0 left, 1
    // right, 2 middle button; keys by code), for the waits: a press and its
    // release handled in one pass leave the state as it was, and only the
    // counts show that they came.
    uint32_t buttonPresses[3], buttonReleases[3];
    uint32_t keyPresses[VL_DISPLAY_KEYSTATES], keyReleases[VL_DISPLAY_KEYSTATES];
    uint32_t active;  // the window has the input focus
    uint32_t requesterOpen;
    vlBGPic* selectionBGPic;
    vlBGPic* doubleBufferBGPic;
    int32_t cursorX, cursorY;
    int32_t leftMargin, rightMargin;
    int32_t tabStops[VL_DISPLAY_TABSTOPS];
    int32_t tabCount;
    vlPointer* pointer;
    uint32_t pointerHidden;
    uint32_t reopenMark;
    uint32_t activateOnOpen;
    vlPlane* shapeMask;
    vlPlane* shapeAlpha;
    uint32_t redirectActive;
    int32_t savedCursorX, savedCursorY, savedLeftMargin, savedRightMargin;
    uint32_t savedLayersOn;
    int32_t orientation;
    vlSatellite* satellites;
    int32_t satelliteWalks;  // walks of the satellite list under way (nested)
    vlSemaphore* videoFrameLock;
    vlVideoFrameNode* pendingVideoFrames;
    char pubScreen[VL_DISPLAY_PUBSCREEN_SIZE];
    vlPlatformWindow* window;
};

// ---------------------------------------------------------------------------
// The list

// First display; the rest follow through the header's next field.
extern vlObjectHeader* DisplayList;
extern vlDisplay* CurrentDisplay;
// 1 while the program's own screen is open.
extern int32_t OwnScreenOpen;

inline vlDisplay* FirstDisplay() { return static_cast<vlDisplay*>(DisplayList); }

// Composes what the layers of every display changed since it was last
// shown (display/compose.h), before the picture can be seen or read: the
// display library fills it; NULL composes nothing. With paced set (the
// line hook's pump while a script computes) a display is composed only
// when a display frame has passed since its last composition.
extern void (*ComposeDisplaysHook)(vlState* vm, int paced);
inline void ComposeDisplays(vlState* vm, int paced) {
    if (ComposeDisplaysHook != nullptr) ComposeDisplaysHook(vm, paced);
}
inline vlDisplay* NextDisplay(const vlDisplay* d) { return static_cast<vlDisplay*>(d->next); }

// Input that arrives: the state word or entry and its count. which: 0
// left, 1 right, 2 middle; a key code must lie inside the key-state table.
inline void SetDisplayButton(vlDisplay* d, int which, int32_t down) {
    int32_t* state = which == 0 ? &d->leftButton : which == 1 ? &d->rightButton : &d->middleButton;
    *state = down;
    ++(down != 0 ? d->buttonPresses : d->buttonReleases)[which];
}
inline void SetDisplayKey(vlDisplay* d, int32_t code, uint8_t down) {
    d->keyStates[code] = down;
    ++(down != 0 ? d->keyPresses : d->keyReleases)[code];
}

// 1 when the display is the only one in the list, or the second while the
// first has private1 set (the backfill display); else 0.
int IsMainDisplay(const vlDisplay* display);
