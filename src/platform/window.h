// Display windows: the platform's record of a display's window and the
// window operations the display code calls (open, close, borders, drag and
// size areas, move, resize, retitle, activate).
//
// Each display owns one vlPlatformWindow from its creation to its end; the
// host window in it comes and goes as the display opens, closes, hides and
// switches mode. Every window delivers its input to the one host input
// queue, which the main wait watches through the window port and
// HandleOSMessages drains.
//
// Main task only, except drawing: every task that draws into a window holds
// the record's drawing semaphore.
#pragma once

#include <cstdint>

#include "host/task.h"
#include "platform/timers.h"

namespace vlhost {
class HostWindow;
struct HostScreen;
}  // namespace vlhost

struct vlState;
struct vlDisplay;
struct vlPlane;
struct vlPointerImage;

// Shape kinds of a window.
constexpr int32_t VL_SHAPE_PLAIN = 0;
constexpr int32_t VL_SHAPE_MASK = 1;
constexpr int32_t VL_SHAPE_ALPHA = 2;

struct vlPlatformWindow {
    vlhost::HostWindow* window;  // NULL while the display has no window
    // The screen the display shows on: NULL for the desktop, else the
    // program's own screen.
    vlhost::HostScreen* screen;
    // When the window opened; frame pacing measures from it (monotonic us).
    uint64_t lastFrameUs;
    int32_t shapeKind;
    vlPointerImage* pointerImage;
    int32_t busyPointer;
    // Pass flags of one HandleOSMessages pass.
    int32_t closeRequest;
    int32_t moved;
    int32_t resizePending;
    int32_t hideRequest;
    int32_t showRequest;
    int32_t lastKey;            // -1 none
    int32_t modeSwitchRequest;  // -1 none, 0 to a window, 1 to full screen
    int32_t activateOnShow;
    void* appWindow;
    int32_t clipboardHookInstalled;
    vlhost::Semaphore drawLock;
    vlState* owner;
    int32_t refreshRate;         // Hz that frame pacing aims at
    int32_t monitorRefreshRate;  // Hz of the screen's mode
    int32_t mouseX, mouseY;      // kept for a display without a window
};

// Creates the display's record and attaches it. 0, ERR_MEM, or
// ERR_PUBSCREEN when the display names a public screen that does not exist
// (the display is then left without a record).
int AllocPlatformWindow(vlState* vm, vlDisplay* display);
// Frees the display's record; the window must be closed.
void FreeDisplayPlatformData(vlDisplay* display);

// The four border values of the window the display is about to get: all 0
// when borderless, else the screen's window frame.
void SetupWindowGadgets(vlDisplay* display);
// Opens the display's window on its screen at the display's position and
// inner size. A mask plane asks for a shaped window, an alpha plane for a
// per-pixel-alpha one. 0, ERR_PUBSCREEN, ERR_PALSCREEN, ERR_SMODEALPHA or
// ERR_WINDOW; a failure leaves no window. With activate the window takes the
// keyboard and an activation event is posted.
int OpenDisplayWindowOS(vlDisplay* display, int activate, vlPlane* mask, vlPlane* alpha);
// Closes the display's window; its queued input goes with it, other
// windows' input stays queued. A hidden display (state 2) has no window:
// nothing happens.
void CloseDisplayWindow(vlDisplay* display);
// Filled by the video engine (media layer), NULL until then: the display's
// videos stop drawing before its window closes (suspend) and get their
// state back once it opened again (resume).
extern void (*SuspendVideosHook)(vlDisplay* display);
extern void (*ResumeVideosHook)(vlDisplay* display);
// The invisible drag and size areas of a borderless window, from the
// display's regions (no drag areas with fixed, size areas only with
// sizeable). RemoveWindowGadgets replaces the areas after the regions or the
// size changed.
void AddRegionGadgets(vlDisplay* display);
void RemoveWindowGadgets(vlDisplay* display);
// 1 when an outer size fits the display's screen, else 0.
int FitsOnScreen(vlDisplay* display, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight);
// Gives the window the display's position and inner size in one step; the
// resize this causes is not taken for the user's.
void ChangeWindowSize(vlDisplay* display);
// Sets the window title of an open display; nothing otherwise.
void SetWindowTitle(vlDisplay* display);
// Moves the window to the display's position.
void MoveDisplayWindow(vlDisplay* display);
// Activates the window and, with toFront, raises it.
void ActivateDisplayWindow(vlDisplay* display, int toFront);
// The mouse position reported for a display without a window.
void SetDisplayMousePos(vlDisplay* display, int32_t x, int32_t y);
// 0, or ERR_PALSCREEN for a screen of 8 bits or fewer.
int CheckScreenPixelFormat(vlPlatformWindow* record);
// The refresh rate of a screen's mode (60 when unknown).
int32_t ScreenRefreshRate(vlhost::HostScreen* screen);

// The display whose window this is, or NULL.
vlDisplay* FindDisplayOfWindow(const vlhost::HostWindow* window);
// Creates the window port (the main wait's bit for window input) once the
// first window system user needs it. 0 or ERR_MSGPORT.
int EnsureWindowPort();
// Deletes the window port; the host then signals nobody.
void FreeWindowPort();
