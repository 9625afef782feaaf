// Host windows: one per display window. Each is a framebuffer in the
// player's own memory, the size of the window's inner area, with a dirty
// rectangle and a drawing semaphore. On a desktop it also has an SDL window
// (or, on the program's own screen, a place in that screen's full-screen
// window) with a streaming texture; the main thread uploads the dirty part
// and presents at wait points and in HostWaitFrameSync, never once per
// drawing. Without a display the framebuffer is all there is.
//
// Pixels are BGRA32 in memory: one little-endian 0xAARRGGBB word per pixel
// (SDL_PIXELFORMAT_ARGB8888), so uploads need no conversion. Coordinates
// are those of the inner area: (0, 0) is its top-left pixel; the frame
// around it (borders, title bar) belongs to the window system.
//
// Threads: opening, closing, moving, resizing and everything that talks to
// SDL run on the main thread (the thread that called HostVideoInit). Any
// thread may draw into a framebuffer while it holds the window's drawing
// semaphore, and then calls HostRequestPresent to get it shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/memory.h"
#include "host/task.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace vlhost {

struct HostScreen;
struct HostCursor;
class MsgPort;

struct HostRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool operator==(const HostRect&) const = default;
};

// The window system's frame around a window's inner area.
struct HostBorders {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const HostBorders&) const = default;
};

// How a window is to be opened.
struct HostWindowSpec {
    int x = 0, y = 0;           // inner area's top-left on its screen
    int width = 1, height = 1;  // inner size, at least 1 x 1
    std::string title;
    bool borderless = false;  // no frame, no title bar
    bool sizeable = false;    // the user may resize it
    bool activate = false;    // take the keyboard on opening
    HostScreen* screen = nullptr;  // the program's own screen, or the desktop
};

// Which pointer a window shows while the mouse is over it.
enum class HostPointerKind : uint8_t { Default, Busy, Hidden, Image };

// The framebuffer's memory: a picture block aligned to 2 MB, whose whole
// 2 MB pages are advised as the system's large pages (AllocPicture).
template <typename T>
struct FramebufferAllocator {
    using value_type = T;
    FramebufferAllocator() = default;
    template <typename U>
    FramebufferAllocator(const FramebufferAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* block = AllocPicture(n * sizeof(T), true);
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* p, size_t) { Free(p); }
    template <typename U>
    bool operator==(const FramebufferAllocator<U>&) const { return true; }
};

class HostWindow {
public:
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    ~HostWindow();

    // Never reused within a run.
    uint32_t id() const { return id_; }

    // --- the framebuffer; hold drawLock() while touching pixels ---
    Semaphore& drawLock() { return lock_; }
    uint32_t* pixels() { return pixels_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }
    // Pixels from one row to the next: the width, padded by a cache line
    // where rows would otherwise lie a multiple of 1 KB apart (widths of
    // 256, 512, 1024, 2048 ... pixels). Such rows map a rectangle's columns
    // to the same few cache sets, row after row, so a rectangle drawn into
    // the window falls out of the caches long before its size would say.
    size_t stride() const { return stride_; }
    // The stride of a framebuffer width pixels wide.
    static size_t StrideFor(int width);
    // Adds a rectangle (clipped to the framebuffer) to the part that the
    // next present uploads. The caller holds drawLock().
    void MarkDirty(int x, int y, int w, int h);
    // The part not yet presented (empty when none). The caller holds
    // drawLock().
    HostRect dirty() const { return dirty_; }

    // Drawing helpers: each takes the semaphore, clips to the framebuffer
    // and marks what it changed as dirty.
    void FillRect(int x, int y, int w, int h, uint32_t argb);
    void WritePixel(int x, int y, uint32_t argb);
    // Copies w x h pixels from (sx, sy) of a source whose rows are
    // srcStride pixels apart to (dx, dy); the part that falls outside the
    // framebuffer is dropped. The source must hold the rectangle.
    void Blit(const uint32_t* src, size_t srcStride, int sx, int sy, int dx, int dy, int w, int h);
    // The pixel at (x, y); 0 outside the framebuffer.
    uint32_t ReadPixel(int x, int y);

    // --- state (main thread) ---
    int x() const { return x_; }  // inner area's top-left on its screen
    int y() const { return y_; }
    const std::string& title() const { return title_; }
    bool borderless() const { return borderless_; }
    bool sizeable() const { return sizeable_; }
    HostScreen* screen() const { return screen_; }
    bool active() const { return active_; }
    // The frame around the inner area (all 0 for a borderless window).
    HostBorders borders() const;
    HostPointerKind pointerKind() const { return pointerKind_; }
    HostCursor* pointerImage() const { return pointerImage_; }
    // The window's own SDL window; nullptr without a display and for
    // windows inside the program's own screen.
    SDL_Window* sdlWindow() const { return sdlWindow_; }

private:
    friend struct HostVideoAccess;
    explicit HostWindow(uint32_t id) : id_(id) {}
    // Reallocates the framebuffer, keeping the overlapping pixels; the
    // caller holds drawLock(). False (and the old one kept) when the memory
    // cannot be had.
    bool ResizeFramebuffer(int w, int h);

    uint32_t id_;
    Semaphore lock_;
    std::vector<uint32_t, FramebufferAllocator<uint32_t>> pixels_;
    int width_ = 0, height_ = 0;
    size_t stride_ = 0;
    HostRect dirty_;
    bool redraw_ = false;  // show again without a new upload (exposed)

    int x_ = 0, y_ = 0;
    std::string title_;
    bool borderless_ = false, sizeable_ = false;
    bool active_ = false;
    bool swallowFirstFocus_ = false;
    int minW_ = 1, minH_ = 1, maxW_ = 0, maxH_ = 0;
    HostScreen* screen_ = nullptr;
    HostBorders measured_;  // SDL's answer once the window is mapped
    bool measuredValid_ = false;
    int mouseX_ = 0, mouseY_ = 0;
    HostPointerKind pointerKind_ = HostPointerKind::Default;
    HostCursor* pointerImage_ = nullptr;
    std::vector<HostRect> dragAreas_, sizeAreas_;

    // Where the desktop's drop and icon input goes instead of the input
    // queue (desktop.h).
    uint8_t appRole_ = 0;
    MsgPort* appPort_ = nullptr;
    void* appData_ = nullptr;

    // The sizes the program gave its SDL window since the window system
    // last reported one of its own: the window system reports each of
    // them back, maybe after the program has set the next one.
    std::vector<std::pair<int, int>> ownSizes_;

    SDL_Window* sdlWindow_ = nullptr;  // own SDL window (desktop windows)
    SDL_Renderer* renderer_ = nullptr;  // own renderer, or the screen's
    SDL_Texture* texture_ = nullptr;
    int texW_ = 0, texH_ = 0;
};

// Opens a window; nullptr when the window system refuses (or the size is
// below 1 x 1). Main thread.
HostWindow* HostOpenWindow(const HostWindowSpec& spec);
// Closes it: its queued input events are dropped first, so no event that
// names it remains. nullptr is ignored. Main thread.
void HostCloseWindow(HostWindow* window);
// Open windows in opening order.
std::vector<HostWindow*> HostWindows();

// Moves the inner area's top-left to (x, y) on its screen.
void HostMoveWindow(HostWindow* window, int x, int y);
// Position and inner size in one step; the framebuffer takes the new size
// at once (overlapping pixels kept), and a Resized event reports it. The
// window system's own report of a size the program set comes later and
// is left out, also when the program has set another size since: taken
// as the user's, it took the framebuffer back to the older size.
void HostSetWindowBox(HostWindow* window, int x, int y, int width, int height);
void HostSetWindowTitle(HostWindow* window, const std::string& title);
// Smallest and largest inner size the user may give a sizeable window;
// a maximum of 0 means the screen's size.
void HostSetWindowLimits(HostWindow* window, int minW, int minH, int maxW, int maxH);
// Gives the window the keyboard; toFront also raises it above the others.
void HostActivateWindow(HostWindow* window, bool toFront);
// Sends the window behind all others.
void HostWindowToBack(HostWindow* window);
// Invisible drag and size areas of a borderless window (inner-area
// rectangles): pressing the mouse in a drag area moves the window, in a
// size area sizes it, like the frame of a window with borders would. Drag
// areas are looked at first. Replaces the window's earlier areas.
void HostSetWindowRegions(HostWindow* window, const std::vector<HostRect>& drag,
                          const std::vector<HostRect>& size);
enum class HostHit : uint8_t { None, Drag, Size };
// What a press at (x, y) of the inner area would do.
HostHit HostHitTest(HostWindow* window, int x, int y);
// The frame a window with borders gets on this desktop, before one is
// opened (the configured borders without a display; on a desktop the frame
// last measured, all 0 until a framed window was mapped).
HostBorders HostDefaultBorders();

// ---------------------------------------------------------------------------
// Input. The SDL event pump and the test injections below produce the same
// records into one queue that all windows share.

enum class HostInputKind : uint8_t {
    KeyDown,      // rawKey, chr (the character typed; KEYCHAR_CSI for keys
    KeyUp,        //   without one), qualifiers; the release repeats its press
    ButtonDown,   // button, x, y, qualifiers
    ButtonUp,
    Wheel,        // wheel (+1 up, -1 down: one event per notch), x, y
    MouseMove,    // x, y
    Activate,     // the window got the keyboard
    Deactivate,   // ... and lost it
    CloseRequest, // the user asked to close it
    Moved,        // x, y: the inner area's new top-left on its screen
    Resized,      // width, height: the new inner size (framebuffer already resized)
    Drop,         // files, x, y: files dropped on the window
};

constexpr int HOST_BUTTON_LEFT = 1;
constexpr int HOST_BUTTON_RIGHT = 2;
constexpr int HOST_BUTTON_MIDDLE = 3;

struct HostInputEvent {
    HostInputKind kind = HostInputKind::MouseMove;
    HostWindow* window = nullptr;  // valid while it is open; closing drops its events
    int rawKey = -1;
    int chr = -1;
    uint32_t qualifiers = 0;
    int x = 0, y = 0;  // inner-area coordinates (Moved: screen coordinates)
    int button = 0;
    int wheel = 0;
    int width = 0, height = 0;
    std::vector<std::string> files;
    uint64_t timeUs = 0;  // monotonic clock (NowUs) when it was queued
};

// Takes the oldest queued event; false when none is queued. Pumps SDL's
// events first when called on the main thread of a desktop run.
bool HostPollInput(HostInputEvent* out);
// Number of queued events (without pumping).
size_t HostPendingInput();
// Every queued event sets these bits in the task (the main wait's window
// bit); nullptr/0 stops it. Set before events can arrive.
void HostSetInputSignal(Task* task, uint32_t bits);

// Keyboard qualifiers and mouse buttons held right now (QUAL_* bits).
uint32_t HostCurrentQualifiers();
// The mouse position inside a window's inner area: the live position while
// the mouse is over it, else where it was last seen there.
void HostGetMousePos(HostWindow* window, int* x, int* y);

// ---------------------------------------------------------------------------
// Test injection: the same records a desktop would produce, made from
// physical keys, buttons and window actions. Main thread; works without a
// display and on a desktop alike.

// A key by SDL scancode. Modifier keys change the held qualifiers; other
// keys type through the current keymap (HostSetKeymap).
void HostInjectKey(HostWindow* window, int scancode, bool down);
// Text as a text-input method would deliver it: each Latin-1 character a
// press and release without a raw code.
void HostInjectText(HostWindow* window, const std::string& utf8);
// Text as a user types it: the characters as text input, and a line feed
// as Return, a carriage return as the keypad's Enter, a backspace, a tab
// and a blank as their keys.
void HostInjectTyping(HostWindow* window, const std::string& utf8);
void HostInjectButton(HostWindow* window, int button, bool down, int x, int y);
void HostInjectWheel(HostWindow* window, int notches, int x, int y);  // > 0 up
void HostInjectMouseMove(HostWindow* window, int x, int y);
// Activate, Deactivate or CloseRequest as the window system sends them
// (activating one window deactivates the active one).
void HostInjectWindowEvent(HostWindow* window, HostInputKind kind);
// The user dragged the window to (x, y) / sized its inner area.
void HostInjectUserMove(HostWindow* window, int x, int y);
void HostInjectUserResize(HostWindow* window, int width, int height);
void HostInjectDrop(HostWindow* window, const std::vector<std::string>& files, int x, int y);
// The keymap that injected keys type through: "us" (default) or "de".
// False for an unknown name.
bool HostSetKeymap(const std::string& name);

}  // namespace vlhost
