// The video back end of the host layer: SDL2 on a desktop, or a headless
// stand-in with a virtual screen when no display can be reached.
//
// Headless is chosen when VANTALOOM_HEADLESS=1, or when SDL_VIDEODRIVER is
// unset and neither DISPLAY nor WAYLAND_DISPLAY is set. A headless run
// makes no SDL video call at all: windows are framebuffers only, the screen
// is virtual (VANTALOOM_SCREEN=WIDTHxHEIGHT sets its size, default
// 1920x1080, 32 bits, 60 Hz; any other value is an error), windows have no
// frame, and tests can read pixels, the log of presented rectangles, inject
// input and set the window frame. A headless run types the text of the file
// VANTALOOM_TYPED_INPUT names into the first window it opens, one line at a
// time (HostWantTypedInput), for runs of the program that read typed lines.
//
// SDL is used on the main thread only (the thread that calls
// HostVideoInit). The main task then sleeps in SDL_WaitEvent: its sleeper
// presents dirty windows, waits for SDL events, turns them into host input
// events, and is woken from other threads by a pushed SDL user event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/window.h"

namespace vlhost {

enum class HostVideoBackend : uint8_t { Auto, Headless, Sdl };

// The choice the environment makes (Headless or Sdl).
HostVideoBackend HostVideoBackendFromEnvironment();

// Starts the back end on the calling (main) thread; Auto asks the
// environment. False when SDL's video cannot be started or VANTALOOM_SCREEN
// is set to something other than WIDTHxHEIGHT (HostVideoInitError says
// which). Nests: every successful call needs its HostVideoShutdown.
bool HostVideoInit(HostVideoBackend backend = HostVideoBackend::Auto);
// Why the last HostVideoInit failed when the environment was at fault (a
// few words that name the variable and its value), else "".
std::string HostVideoInitError();
// Closes every window and screen still open and stops the back end.
void HostVideoShutdown();
bool HostVideoActive();
bool HostVideoHeadless();

// A display mode: the screen size it gives, bits per pixel, refresh rate.
struct HostDisplayMode {
    int width = 0, height = 0, depth = 0, refreshHz = 0;
    bool operator==(const HostDisplayMode&) const = default;
};

// The settings of the headless stand-in. HostHeadlessConfigure applies
// them to the running back end (main thread).
struct HostHeadlessConfig {
    int screenWidth = 1920, screenHeight = 1080, depth = 32, refreshHz = 60;
    int titleBarHeight = 0;  // of the screen itself, not of windows
    // The frame of windows with borders: none, as a headless window has no
    // frame to draw; tests set one.
    HostBorders borders{};
    // The modes in the order they are listed; empty: the screen's own size
    // first, then the common sizes below it, largest first.
    std::vector<HostDisplayMode> modes;
};
HostHeadlessConfig HostHeadlessSettings();
void HostHeadlessConfigure(const HostHeadlessConfig& config);

// Headless typed input (VANTALOOM_TYPED_INPUT): the file's lines, each with
// its line feed as Return (a carriage return before it is dropped) and at
// most 1024 keys before it (InKeyStr's limit; the rest of a longer line is
// left out), typed into the first window opened while it is open. Main
// thread; both do nothing without typed input or such a window.
//
// The program waits for typed input: when no line is under way the next
// one begins, and the input signal is sent so that a pass over the input
// feeds it.
void HostWantTypedInput();
// Types the next keys of the line under way into the input queue, as many
// as room input events take (a press and a release each). The pass over
// the input calls it first, with the room its event queue has.
void HostFeedTypedInput(int room);

// What a screen is like (the desktop, or the program's own screen).
struct HostScreenInfo {
    int width = 0, height = 0, depth = 0, refreshHz = 60;
    int titleBarHeight = 0;
};
// nullptr: the desktop.
HostScreenInfo HostGetScreenInfo(HostScreen* screen);

// The display modes of the desktop's monitor in the order the system lists
// them (the same size may appear more than once, with other depths or
// rates).
std::vector<HostDisplayMode> HostListDisplayModes();

// The program's own screen: a full-screen window in a display mode of the
// given size and depth (the closest the system has). Windows opened with it
// as their screen are shown inside it. nullptr when it cannot be opened.
HostScreen* HostOpenScreen(int width, int height, int depth, const std::string& title);
// False (and nothing closed) while windows are still open on it.
bool HostCloseScreen(HostScreen* screen);
// Brings the screen in front of the desktop's windows.
void HostScreenToFront(HostScreen* screen);
// Copies the w x h area at (x, y) of a screen (nullptr: the desktop) into
// out (rows outStride pixels apart) as this program's windows show it
// there, back to front; what no window covers is 0. Only the program's own
// windows can be read. The area may reach past the screen's edges, where
// windows that do so still show their pixels. False (out untouched) for an
// empty area, an unknown screen or a missing or too narrow buffer.
bool HostReadScreen(HostScreen* screen, int x, int y, int w, int h, uint32_t* out, size_t outStride);
// Windows open on the screen, back to front.
std::vector<HostWindow*> HostScreenWindows(HostScreen* screen);

// Uploads the dirty part of every window and shows it: one upload per
// window per call, whatever was drawn since the last one. Main thread;
// from another thread it asks the main thread to do it (HostRequestPresent).
void HostPresentAll();
// Wakes the main task so that it presents at its next wait point. Any
// thread (a pushed SDL user event when it sleeps in SDL's wait).
void HostRequestPresent();

// One entry of the present log: a window's rectangle that was uploaded.
struct HostPresentRecord {
    uint32_t windowId = 0;
    HostRect rect;
    uint64_t frame = 0;  // number of the HostPresentAll call
};
// The most recent uploads (at most the last 4096), oldest first.
std::vector<HostPresentRecord> HostPresentLog();
void HostClearPresentLog();

// Frame pacing. Presents, then waits for the next vertical blank of the
// monitor (a tick of monitorHz on the monotonic clock) unless the limit is
// on and refreshHz exceeds monitorHz; with the limit on, it then sleeps
// until 1000 / refreshHz whole milliseconds have passed since *lastFrameUs
// (no sleep once a whole second has passed) and *lastFrameUs becomes the
// time at the end. Waits go through wait(us, ctx), DelayUs when wait is
// nullptr (the caller passes a wait that handles events meanwhile).
struct HostFrameSync {
    int refreshHz = 60;  // the rate to aim at; 0 or less: no limit wait
    int monitorHz = 60;  // 0 or less counts as 60
    bool limit = false;
};
void HostWaitFrameSync(const HostFrameSync& sync, uint64_t* lastFrameUs,
                       void (*wait)(uint64_t us, void* ctx) = nullptr, void* ctx = nullptr);
// No-wait mode for tests and benchmarks: HostWaitFrameSync presents and
// updates *lastFrameUs but never waits.
void HostSetFrameSyncNoWait(bool on);
bool HostFrameSyncNoWait();

}  // namespace vlhost
