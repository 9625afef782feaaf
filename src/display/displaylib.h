// The display library: creating displays from an options table, opening,
// closing, hiding and moving their windows, freeing them, the first
// display at start-up, the screen queries, the satellites plug-ins attach,
// and the script commands over all of them.
//
// A display is created CLOSED with its BGPic in its buffers; opening gives
// it a window (OPEN), HideDisplay and ShowDisplay swap OPEN and MINIMIZED,
// closing makes it CLOSED again; FreeDisplay or the library's shut-down
// end it.
//
// Main task only, except each display's video frame lock, which the video
// engine's tasks take to hand over frames.
#pragma once

#include <cstdint>

#include "display/display.h"
#include "vm/auxlib.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlBGPicFill;
struct vlProjectSettings;
struct vlPlayerConfig;

// ---------------------------------------------------------------------------
// Creation and the options table

// The region lists of a display hold at most VL_MAXREGIONS entries; a
// longer table is refused (ERR_WRONGUSAGE).
constexpr int32_t VL_REGION_BOX = 14;

// Reads the list of regions under key: absent leaves list, count and given
// as they are. Entries from index 0 to the first nil; each a table with
// "x", "y", "width", "height" (all required: ERR_MISSINGPARAMTR) and an
// optional "type" (14, else ERR_WRONGUSAGE); x, y below 0 or width, height
// below 1 ERR_WRONGUSAGE; an entry that is no table ERR_TABEXPECTED.
int ParseRegionTable(vlState* vm, int tableIndex, const char* key, vlRegion* regions, int32_t* count,
                     uint32_t* given);
// Reads the options table into the display record (a fresh record when
// creating, else a scratch copy of the display). *scaleSizeGiven is set
// when "scalewidth" or "scaleheight" is present. 0 or an ERR code; wrong
// field types raise.
int ParseDisplayAttrs(vlState* vm, int tableIndex, vlDisplay* display, int creating, int* scaleSizeGiven);
// Freezes the options table at tableIndex with every key ParseDisplayAttrs
// and CreateDisplay read (FreezeTableArg, core/fields.h): the commands call
// it before they look up a display or a BGPic.
void FreezeDisplayAttrs(vlState* vm, int tableIndex);
// Fills a width x height picture from the fill: a bitmap, or with pixels an
// ARGB array (row length width). A texture fill takes a private copy of its
// brush first unless keepTexture is set. 0 or an ERR code.
int FillDisplayBackground(vlState* vm, vlBGPicFill* fill, vlBitMap* bitmap, int32_t width, int32_t height,
                          uint32_t* pixels, int keepTexture);
// The fill description of the display's fill fields.
vlBGPicFill DisplayFill(const vlDisplay* display);

// ---------------------------------------------------------------------------
// Changing a display

// Applies the options table to the display: read into a scratch copy (an
// error there leaves the display untouched), taken over, then the picture
// work (a new BGPic, a new fill of a fill-only BGPic, a new picture size)
// and ApplyDisplayChanges. A "bgpic" key is a BGPic change even for the one
// shown; an x or y of 99999 keeps the old position unless the size changed.
// Errors after the take-over leave the new settings. Scaling switched off
// first brings the window back to the picture's size; a new scale size
// goes through ResizeDisplayCore.
int ChangeDisplayCore(vlState* vm, int tableIndex, vlDisplay* display, int noRedraw);
// Brings an open window in line with the record after a change from old:
// reopened when flags, the public screen or a shaped picture require it,
// else moved, resized, retitled and given new regions in place; redrawn
// unless noRedraw. A closed display only tells its satellites.
int ApplyDisplayChanges(vlState* vm, vlDisplay* display, const vlDisplay* old, int noRedraw);
// The display's scale factors for the BGPic (1.0 unless it scales); a
// layer-scaled display gets the BGPic's displayed set at its scale size,
// an auto-scaled one the BGPic's mask and alpha scaled to the scale size as
// its window shape (NULL when the BGPic has none).
int ComputeDisplayScale(vlState* vm, vlDisplay* display, vlBGPic* bgpic, vlPlane** shapeMask, vlPlane** shapeAlpha);
// The BGPic's displayed set made anew at the display's scale size (drawn
// again or scaled from its unscaled set), the factors set, with
// copyToBuffers the display's buffers rebuilt, and the layers rendered
// again. 0 or an ERR code (the sets unchanged when the scaling fails).
int ApplyDisplayScaleToBGPic(vlState* vm, vlDisplay* display, vlBGPic* bgpic, int copyToBuffers);

// ---------------------------------------------------------------------------
// Windows

// Opens the window of a closed display at its resolved position, with its
// regions, shape and pointer, and draws the display into it. 0,
// ERR_DISPLAYSIZE ("WxH" as error string) when it does not fit on its
// screen, or the platform's error.
int OpenDisplayWindow(vlState* vm, vlDisplay* display, int activate);
// Closes the window, forgets the keys and buttons held on it; CLOSED.
void CloseDisplayCore(vlDisplay* display);
// Forgets the keys and buttons held on a display (ResetKeyStates, the
// requesters).
void ClearDisplayInputState(vlDisplay* display);
// The live regions from the script's, scaled by the display's factors.
void ScaleRegions(vlDisplay* display, const vlRegion* script, vlRegion* live, int32_t count);
// Cuts the regions to the display's size (each keeps at least 1 x 1).
void ClampRegions(const vlDisplay* display, vlRegion* regions, int32_t count);
// The drag region {0, 0, width, 15} and size region {width - 10, height -
// 10, 10, 10} where the script gave none.
void SetDefaultRegions(vlDisplay* display);
// The display library's iconify (DisplayServices): hide closes the window
// as CloseDisplayCore does, show opens it again with a whole redraw.
int IconifyDisplayWindow(vlState* vm, vlDisplay* display, int hide);

// ---------------------------------------------------------------------------
// Freeing

// Unlinks and frees a display. 0 or the lookup's error.
int FreeDisplayById(vlState* vm, vlObjectId id);
// What a display owns, not the record; its own BGPic too unless keepBGPic.
void FreeDisplayData(vlState* vm, vlDisplay* display, int keepBGPic);
// Shut-down: every display (their BGPics stay for the bgpic library), the
// own screen, the screen grab, the list lock, the host's video. Returns 0.
int CleanupDisplayLib(vlState* vm);
// Shows (clipped to the display) and frees the frames the video engine
// handed over; for every display in list order.
void FlushDisplayVideoFrames(vlDisplay* display);
void FlushAllVideoFrames();
// Frees the pending frames without showing them.
void DiscardVideoFrames(vlDisplay* display);

// ---------------------------------------------------------------------------
// Start-up

// After the applet's objects exist: display 1 must exist (ERR_FINDDISPLAY
// for 1); the display mode is settled (asked with the message requester
// in mode 3; full screen opens the program's own screen, fake full screen
// makes display 1 a borderless fixed window; both put a black backfill
// behind it; desktop mode copies the screen into display 1, refused with
// ERR_DDAUTOSCALE for a scaling display 1); the pictures made before the
// screen existed get their bitmaps; the backfill display opens; every
// display gets its buffers and scaling, every display without "hidden"
// opens, and the first open display with "active" (else display 1) becomes
// current.
int OpenFirstDisplay(vlState* vm, vlProjectSettings* project, vlPlayerConfig* config, const char* text);

// The configured screen: width, height and depth, -1 each when not given;
// a width or height of 0 is the current screen's.
struct vlScreenSettings {
    int32_t width, height, depth;
};
// The size of the screen to open for a display: the configured size when
// the window fits on it (a bordered display that fits only without its
// frame is made borderless), else the window's outer size.
void ChooseScreenSize(const vlScreenSettings& screen, vlDisplay* display, int32_t* width, int32_t* height);

// What lies behind the script's displays: kind 1 a colour, 2 a gradient, 3
// a texture, 4 a picture (a brush file or brush, over a colour or a
// gradient); colours 0xRRGGBB, -1 unset.
struct vlBackfill {
    uint32_t kind;
    int32_t startColor, endColor;
    int32_t pictureX, pictureY;  // special positions allowed
    int32_t brushNumber;
    uint32_t scalePicture;
    int32_t transparentColor;
    const char* brushFile;  // "" when the brush number is used
    int32_t hideTitleBar;   // 1: the backfill covers the screen's title bar too
};
// The backfill's BGPic (and brush) at the screen's size, made through the
// script commands with automatic ids; *yOffset is where it starts. A kind
// outside 1..4 gives ERR_WRONGUSAGE before anything is made. 0 or the
// first command's error.
int CreateBackfillBGPic(vlState* vm, const vlBackfill& backfill, int32_t* yOffset);
// The backfill BGPic on a borderless, fixed display at the head of the
// list, with the pointer hidden. 0 or an ERR code.
int OpenBackfillDisplay(vlState* vm, const vlBackfill& backfill);
// Frees the backfill display, BGPic and brush that exist, in that order.
void FreeBackfillObjects(vlState* vm);
// Shut-down: the backfill and the start-up's full-screen choice are
// forgotten.
void ForgetDisplayModeState();
// Window mode (fullScreen 0) or full screen on an own screen of width x
// height. Nothing when already there. The displays on the program's screen
// are closed, the screen changed, the backfill made anew, and the displays
// opened again centred (borderless and fixed in full screen). When the
// screen cannot change (or the colour depth differs afterwards,
// ERR_DIFFDEPTH) the closed displays are opened again as they were and the
// error is returned.
int SwitchDisplayMode(vlState* vm, int32_t fullScreen, int32_t width, int32_t height);

// ---------------------------------------------------------------------------
// Satellites (the plug-in tables' display slots)

// Appends a satellite to the display with the id (vlPluginObjectId*, NULL
// for none) and answers the tags ({tag, pointer} pairs up to tag 0: 1 the
// BGPic's width, 2 its height, both int32_t). NULL when the display is not
// found, shows a transparent picture or a video, or memory runs out.
void* AttachDisplaySatellite(const void* displayId, void* callback, void* userData, const void* tags);
void DetachDisplaySatellite(void* node);
void RefreshSatelliteDisplay(void* node);
// ERR_FINDDISPLAY when no display holds the node; else the resize's result,
// after which event 5 is posted.
int ResizeSatelliteDisplay(void* node, int32_t width, int32_t height);
// Input of a satellite (or of the first display for a NULL node): kinds 0
// to 4 store the pointer position values[0], values[1] first; 0 pointer
// moved, 1 to 3 left, right, middle button (state values[2]), 4 wheel, 5 a
// key (code values[0], state values[1], qualifier values[2]; codes outside
// 0..299 are ignored). Returns 0.
int PostSatelliteInput(void* node, int32_t kind, void* values);

// ---------------------------------------------------------------------------
// The library

extern const vlCommandEntry vlDisplayCommands[];
extern const vlConstantEntry vlDisplayConstants[];

// Registers the "display" library: its commands, constants, name and the
// display list; starts the host's video. 0, ERR_SEMAPHORE or ERR_OPENLIB.
int InitDisplayLib(vlState* vm);
// Fills the hooks of the lower layers: DisplayServices, the platform's
// screen reader, ResetKeyStates, the plug-in tables' display slots.
void InstallDisplayLib();

int CreateDisplayCmd(vlState* vm);
int SetDisplayAttributesCmd(vlState* vm);
int ChangeDisplaySizeCmd(vlState* vm);
int FreeDisplayCmd(vlState* vm);
int OpenDisplayCmd(vlState* vm);
int CloseDisplayCmd(vlState* vm);
int HideDisplayCmd(vlState* vm);
int ShowDisplayCmd(vlState* vm);
int ActivateDisplayCmd(vlState* vm);
int MoveDisplayCmd(vlState* vm);
int SetTitleCmd(vlState* vm);
int SelectDisplayCmd(vlState* vm);
int GetDisplayModesCmd(vlState* vm);
int GetPubScreensCmd(vlState* vm);
int ShowScreenCmd(vlState* vm);
int ChangeDisplayModeCmd(vlState* vm);
