// State shared by the video, window and pointer code of the host layer.
// Not for use outside src/host.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/cursor.h"
#include "host/keymap.h"
#include "host/video.h"
#include "host/window.h"

namespace vlhost {

struct HostScreen {
    HostDisplayMode mode;
    std::string title;
    SDL_Window* sdl = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::vector<HostWindow*> windows;  // back to front
    HostWindow* active = nullptr;      // the child that has the keyboard
    bool redraw = false;
};

// A key press whose character may still come as SDL text input.
struct PendingKey {
    bool valid = false;
    HostWindow* window = nullptr;
    int scancode = 0;
    int sym = 0;
    uint32_t qualifiers = 0;
};

struct VideoState {
    // Read by other threads (present requests, the main-thread check).
    std::atomic<int> initCount{0};
    bool headless = true;
    std::thread::id mainThread;
    std::atomic<Task*> mainTask{nullptr};
    HostHeadlessConfig config;
    std::string initError;  // why HostVideoInit last failed

    std::vector<std::unique_ptr<HostWindow>> windows;  // opening order
    std::vector<std::unique_ptr<HostScreen>> screens;
    std::vector<std::unique_ptr<HostCursor>> cursors;
    uint32_t nextId = 1;
    HostWindow* active = nullptr;  // window with the keyboard (desktop level)

    std::mutex queueMutex;
    std::deque<HostInputEvent> queue;
    Task* notifyTask = nullptr;
    uint32_t notifyBits = 0;

    std::mutex logMutex;
    std::deque<HostPresentRecord> log;
    uint64_t frame = 0;

    KeyTracker keys;
    const Keymap* keymap = nullptr;
    uint32_t heldQualifiers = 0;  // injected modifiers and Caps Lock
    uint32_t heldButtons = 0;     // injected buttons (QUAL_*BUTTON)
    // Headless: the lines of VANTALOOM_TYPED_INPUT's file not begun yet,
    // the line under way and how much of it is typed, and the window they
    // are typed into (the first one opened, while it is open).
    std::deque<std::string> typedLines;
    std::string typedLine;
    size_t typedAt = 0;
    HostWindow* typedWindow = nullptr;

    // SDL only
    uint32_t wakeEventType = 0;
    PendingKey pendingKey;
    bool dropping = false;
    HostWindow* dropWindow = nullptr;
    std::vector<std::string> dropFiles;
    HostBorders measured;
    bool measuredValid = false;
    HostWindow* pointerWindow = nullptr;  // window whose pointer is in force
    SDL_Cursor* busyCursor = nullptr;
};

VideoState& Video();
// Reads the typed input's lines (headless only; typedinput.cpp).
void ReadTypedInput(VideoState& v);
bool OnMainThread();
// Queues an input event (stamped now) and signals the input task.
void QueueInput(HostInputEvent ev);
// Puts the window's pointer choice in force (SDL).
void ApplyWindowPointer(HostWindow* window);

// Private access to window records for the host's own code.
struct HostVideoAccess {
    static HostWindow* Make(uint32_t id) { return new HostWindow(id); }
    static bool Resize(HostWindow* w, int width, int height) { return w->ResizeFramebuffer(width, height); }
    static int& X(HostWindow* w) { return w->x_; }
    static int& Y(HostWindow* w) { return w->y_; }
    static std::string& Title(HostWindow* w) { return w->title_; }
    static bool& Borderless(HostWindow* w) { return w->borderless_; }
    static bool& Sizeable(HostWindow* w) { return w->sizeable_; }
    static bool& Active(HostWindow* w) { return w->active_; }
    static bool& SwallowFirstFocus(HostWindow* w) { return w->swallowFirstFocus_; }
    static bool& Redraw(HostWindow* w) { return w->redraw_; }
    static HostRect& Dirty(HostWindow* w) { return w->dirty_; }
    static int& MinW(HostWindow* w) { return w->minW_; }
    static int& MinH(HostWindow* w) { return w->minH_; }
    static int& MaxW(HostWindow* w) { return w->maxW_; }
    static int& MaxH(HostWindow* w) { return w->maxH_; }
    static HostScreen*& Screen(HostWindow* w) { return w->screen_; }
    static int& MouseX(HostWindow* w) { return w->mouseX_; }
    static int& MouseY(HostWindow* w) { return w->mouseY_; }
    static HostPointerKind& PointerKind(HostWindow* w) { return w->pointerKind_; }
    static HostCursor*& PointerImage(HostWindow* w) { return w->pointerImage_; }
    static std::vector<HostRect>& DragAreas(HostWindow* w) { return w->dragAreas_; }
    static std::vector<HostRect>& SizeAreas(HostWindow* w) { return w->sizeAreas_; }
    static std::vector<std::pair<int, int>>& OwnSizes(HostWindow* w) { return w->ownSizes_; }
    static SDL_Window*& Sdl(HostWindow* w) { return w->sdlWindow_; }
    static SDL_Renderer*& Renderer(HostWindow* w) { return w->renderer_; }
    static SDL_Texture*& Texture(HostWindow* w) { return w->texture_; }
    static int& TexW(HostWindow* w) { return w->texW_; }
    static int& TexH(HostWindow* w) { return w->texH_; }
    static uint8_t& AppRole(HostWindow* w) { return w->appRole_; }
    static MsgPort*& AppPort(HostWindow* w) { return w->appPort_; }
    static void*& AppData(HostWindow* w) { return w->appData_; }
};

// Sends an event of a window that is a drop target or the AppIcon to its
// port instead of the input queue (desktop.cpp); false when the event goes
// to the queue. Main thread.
bool RouteAppInput(const HostInputEvent& ev);

}  // namespace vlhost
