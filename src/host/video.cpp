/*
 * Keeps the windows, the own screens and the input queue, and shows the windows through SDL or,
 * headless, only in memory. One VideoState, reached through Video(), holds it all; HostVideoInit
 * sets it up and makes the calling thread the main one, and windows and screens are opened and
 * closed on that thread alone. SDL events are pumped by HostPollInput or the main task's sleeper,
 * pass HandleSdlEvent and end in QueueInput, which signals the waiting task; the HostInject
 * functions feed the same queue. Pixels go the other way: HostPresentAll uploads and logs each
 * window's dirty part. Queue and log have a mutex each, the pixels the window's draw lock.
 */
#include "host/video.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/lazylibs.h"
#include "host/timer.h"
#include "host/video_internal.h"

namespace vlhost {

namespace {

using A = HostVideoAccess;

// Larger windows than this are refused rather than allocated.
constexpr int kMaxSide = 32767;
// The present log drops its oldest records beyond this count, so a long run does not grow it
// without end.
constexpr size_t kLogLimit = 4096;
// The program's own window sizes remembered until the window system
// reports them back: a few resizes in a row between two event passes.
constexpr size_t kOwnSizesKept = 8;

// Makes HostWaitFrameSync present and return without waiting. Atomic because its setter and getter
// may be called from any thread.
std::atomic<bool> gNoWait{false};

// A variable that is set but empty counts as not set.
bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Parses "WIDTHxHEIGHT"; false when it is not that.
bool ParseSize(const char* text, int* w, int* h) {
    if (!text) return false;
    char* end = nullptr;
    long a = std::strtol(text, &end, 10);
    // No digits leaves end at text, so "x600" fails here; "800x600" stops at the x and goes on.
    if (end == text || (*end != 'x' && *end != 'X')) return false;
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    // Anything after the second number is refused: "800x600x32" stops at its second x, not at the
    // end of the text.
    if (end == second || *end != '\0') return false;
    // The range is checked while the values are still long, so a huge number cannot turn into a
    // small valid one in the casts below.
    if (a < 1 || b < 1 || a > kMaxSide || b > kMaxSide) return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

// ---------------------------------------------------------------------------
// Sleepers of the main task. Both present the dirty windows before they
// sleep: every wait of the main task is a wait point.

class HeadlessSleeper final : public Sleeper {
public:
    void Sleep() override {
        if (Video().initCount > 0) HostPresentAll();
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag carries the wake, not the notification: a Wake that came before this wait lets
        // it through at once, and several of them count as one.
        cv_.wait(lock, [this] { return pending_; });
        pending_ = false;
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = true;
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
};

void PumpSdlEvents();
void HandleSdlEvent(const SDL_Event& ev);

// Sleeps inside SDL_WaitEvent, so that window system events and wakes from other threads end the
// same wait. A wake is an event of the type HostVideoInit registered; HandleSdlEvent has no case
// for it, as it only has to end the wait. Wake pushes one only when pending_ was clear, so a burst
// of wakes does not fill SDL's queue.
class SdlSleeper final : public Sleeper {
public:
    SdlSleeper(uint32_t eventType, std::thread::id owner) : eventType_(eventType), owner_(owner) {}

    void Sleep() override {
        HostPresentAll();
        // A wake that came before the sleep is used up here. One from the owner thread pushed no
        // event, so waiting now would sleep through it. An event pushed by another thread may stay
        // in SDL's queue and at worst ends a later wait early.
        if (pending_.exchange(false)) return;
        SDL_Event ev;
        if (SDL_WaitEvent(&ev)) {
            HandleSdlEvent(ev);
            PumpSdlEvents();
        }
        // Cleared by an exchange, so that a wake from another thread whose
        // push was skipped (the flag was already set) is ordered before
        // the caller's next look at its signal bits.
        pending_.exchange(false);
    }

    void Wake() override {
        if (pending_.exchange(true)) return;
        if (std::this_thread::get_id() == owner_) return;  // not asleep: it is us
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = eventType_;
        SDL_PushEvent(&ev);
    }

private:
    std::atomic<bool> pending_{false};
    uint32_t eventType_;
    std::thread::id owner_;
};

// ---------------------------------------------------------------------------

std::vector<HostDisplayMode> DefaultHeadlessModes(const HostHeadlessConfig& c) {
    static const int kCommon[][2] = {{3840, 2160}, {2560, 1440}, {1920, 1200}, {1920, 1080}, {1680, 1050},
                                     {1600, 900},  {1280, 1024}, {1280, 800},  {1280, 720},  {1024, 768},
                                     {800, 600},   {640, 480}};
    // The screen's own mode comes first, followed by the common sizes that fit it, largest widths
    // first, all with the configured depth and refresh rate.
    std::vector<HostDisplayMode> modes{{c.screenWidth, c.screenHeight, c.depth, c.refreshHz}};
    for (const auto& s : kCommon) {
        // Both sides have to fit. A 1280x1024 screen lists itself, then 1280x800, 1280x720,
        // 1024x768, 800x600 and 640x480; 1600x900 is left out for its width alone.
        if (s[0] > c.screenWidth || s[1] > c.screenHeight) continue;
        if (s[0] == c.screenWidth && s[1] == c.screenHeight) continue;
        modes.push_back({s[0], s[1], c.depth, c.refreshHz});
    }
    return modes;
}

// Finds the receiver of an SDL event. For a desktop window that window is returned and *screenOut
// is null. For an own screen *screenOut is the screen and the result its active child, which may
// be null. Both null means the id is not one of ours, for example for an event that arrives after
// its window was closed.
HostWindow* FindBySdlId(uint32_t sdlId, HostScreen** screenOut) {
    VideoState& v = Video();
    *screenOut = nullptr;
    for (auto& w : v.windows)
        if (A::Sdl(w.get()) && SDL_GetWindowID(A::Sdl(w.get())) == sdlId) return w.get();
    for (auto& s : v.screens)
        if (s->sdl && SDL_GetWindowID(s->sdl) == sdlId) {
            *screenOut = s.get();
            return s->active;
        }
    return nullptr;
}

// The child of a screen under the point (screen coordinates), topmost first.
HostWindow* ChildAt(HostScreen* s, int x, int y) {
    // The back of the list is the top: HostPresentAll draws in list order, and activation with
    // raising moves a child to the end. The right and bottom edges are outside: a child at x 10
    // with width 100 covers 10 to 109.
    for (auto it = s->windows.rbegin(); it != s->windows.rend(); ++it) {
        HostWindow* w = *it;
        if (x >= w->x() && y >= w->y() && x < w->x() + w->width() && y < w->y() + w->height()) return w;
    }
    return nullptr;
}

uint32_t ButtonQualifiers() {
    VideoState& v = Video();
    // Headless there is no SDL state to ask; the buttons are those HostInjectButton holds down.
    if (v.headless) return v.heldButtons;
    uint32_t b = SDL_GetMouseState(nullptr, nullptr);
    uint32_t q = 0;
    if (b & SDL_BUTTON(SDL_BUTTON_LEFT)) q |= QUAL_LBUTTON;
    if (b & SDL_BUTTON(SDL_BUTTON_RIGHT)) q |= QUAL_RBUTTON;
    if (b & SDL_BUTTON(SDL_BUTTON_MIDDLE)) q |= QUAL_MIDBUTTON;
    return q;
}

void QueueSimple(HostWindow* w, HostInputKind kind) {
    HostInputEvent ev;
    ev.kind = kind;
    ev.window = w;
    QueueInput(std::move(ev));
}

// An event that carries a position (moves, wheel notches) or a size.
void QueueAt(HostWindow* w, HostInputKind kind, int x, int y, uint32_t qualifiers = 0, int wheel = 0) {
    HostInputEvent ev;
    ev.kind = kind;
    ev.window = w;
    ev.x = x;
    ev.y = y;
    ev.qualifiers = qualifiers;
    ev.wheel = wheel;
    QueueInput(std::move(ev));
}

// A pointer event at (x, y) of the window, which also becomes its last
// known mouse position.
void QueuePointer(HostWindow* w, HostInputKind kind, int x, int y, uint32_t qualifiers, int button = 0) {
    // Remembered for what comes without a position of its own: SDL's wheel notches, dropped files,
    // and HostGetMousePos while the pointer is elsewhere.
    A::MouseX(w) = x;
    A::MouseY(w) = y;
    HostInputEvent ev;
    ev.kind = kind;
    ev.window = w;
    ev.button = button;
    ev.x = x;
    ev.y = y;
    ev.qualifiers = qualifiers;
    QueueInput(std::move(ev));
}

void QueueResized(HostWindow* w, int width, int height) {
    HostInputEvent ev;
    ev.kind = HostInputKind::Resized;
    ev.window = w;
    ev.width = width;
    ev.height = height;
    QueueInput(std::move(ev));
}

void QueueKey(HostWindow* w, bool down, const KeyTracker::Key& k, uint32_t qualifiers) {
    HostInputEvent ev;
    ev.kind = down ? HostInputKind::KeyDown : HostInputKind::KeyUp;
    ev.window = w;
    ev.rawKey = k.raw;
    ev.chr = k.chr;
    ev.qualifiers = qualifiers;
    QueueInput(std::move(ev));
}

// Sends the characters from index from on, each as a press and release with no raw key. from is 1
// when the first character already went out with its key press, else 0. An index past the end
// sends nothing, so an empty list is fine.
void QueueText(HostWindow* w, const std::vector<int>& chars, size_t from, uint32_t qualifiers) {
    for (size_t i = from; i < chars.size(); ++i) {
        KeyTracker::Key k{RAWKEY_NONE, chars[i]};
        QueueKey(w, true, k, qualifiers);
        QueueKey(w, false, k, qualifiers);
    }
}

// Activation among the windows the host manages itself (headless, and the
// children of an own screen): the old window is told first.
void SwitchActive(HostWindow*& slot, HostWindow* w, bool announce) {
    // Activating the active window again sends no events. slot is a reference to v.active or to a
    // screen's active, so the assignment below changes the shared state itself.
    if (slot == w) return;
    if (slot) {
        A::Active(slot) = false;
        QueueSimple(slot, HostInputKind::Deactivate);
    }
    slot = w;
    if (w) {
        A::Active(w) = true;
        // Windows being opened pass announce as false: they become active without an Activate
        // event, while the window active before still gets its Deactivate.
        if (announce) QueueSimple(w, HostInputKind::Activate);
    }
}

// Changes the size under the draw lock, so that a thread drawing under that lock does not see size
// and pixels change midway. On false the callers send no Resized event.
bool ApplyResize(HostWindow* w, int width, int height) {
    w->drawLock().Lock();
    bool ok = A::Resize(w, width, height);
    w->drawLock().Unlock();
    return ok;
}

void FlushPendingKey(int chr) {
    VideoState& v = Video();
    if (!v.pendingKey.valid) return;
    // Copied and cleared before it is sent, so a press goes out once. Callers that still need its
    // window or qualifiers have to copy them first.
    PendingKey p = v.pendingKey;
    v.pendingKey = {};
    KeyTracker::Key k = v.keys.Press(p.scancode, chr);
    QueueKey(p.window, true, k, p.qualifiers);
}

// Used when no text followed the press, as with arrow and function keys: the character is then
// worked out from the key symbol.
void FlushPendingKeyFromSymbol() {
    VideoState& v = Video();
    if (!v.pendingKey.valid) return;
    FlushPendingKey(CharFromKeySymbol(v.pendingKey.sym, v.pendingKey.scancode, v.pendingKey.qualifiers));
}

// Mouse position of an event in the target window's coordinates.
void LocalPos(HostScreen* s, HostWindow* w, int x, int y, int* lx, int* ly) {
    *lx = s ? x - w->x() : x;
    *ly = s ? y - w->y() : y;
}

void HandleWindowEvent(const SDL_WindowEvent& we) {
    VideoState& v = Video();
    HostScreen* s = nullptr;
    HostWindow* w = FindBySdlId(we.windowID, &s);
    // For an own screen w is just its active child. It gets focus changes and close requests; the
    // screen's own moves and size changes are ignored, since children are placed within the
    // screen.
    if (s) {
        switch (we.event) {
        case SDL_WINDOWEVENT_EXPOSED: s->redraw = true; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (w) { A::Active(w) = true; QueueSimple(w, HostInputKind::Activate); }
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // The child stays s->active although its own flag is cleared, so when the focus comes
            // back the same child is activated again.
            if (w) { A::Active(w) = false; QueueSimple(w, HostInputKind::Deactivate); }
            break;
        case SDL_WINDOWEVENT_CLOSE:
            if (w) QueueSimple(w, HostInputKind::CloseRequest);
            break;
        default: break;
        }
        return;
    }
    if (!w) return;
    switch (we.event) {
    case SDL_WINDOWEVENT_EXPOSED: A::Redraw(w) = true; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        v.active = w;
        A::Active(w) = true;
        if (A::SwallowFirstFocus(w)) {
            // The activation asked for when opening is not reported, like
            // a window whose messages start only after it has opened.
            A::SwallowFirstFocus(w) = false;
            break;
        }
        QueueSimple(w, HostInputKind::Activate);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // When the focus goes before the first gain was seen, the next gain is no longer the one
        // from opening and has to be reported.
        A::SwallowFirstFocus(w) = false;
        if (v.active == w) v.active = nullptr;
        A::Active(w) = false;
        QueueSimple(w, HostInputKind::Deactivate);
        break;
    case SDL_WINDOWEVENT_CLOSE: QueueSimple(w, HostInputKind::CloseRequest); break;
    case SDL_WINDOWEVENT_MOVED:
        // The program's own moves were reported when it made them.
        if (we.data1 == w->x() && we.data2 == w->y()) break;
        A::X(w) = we.data1;
        A::Y(w) = we.data2;
        QueueAt(w, HostInputKind::Moved, we.data1, we.data2);
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // Checked before the framebuffer is touched, with the same range as for windows the
        // program opens.
        if (we.data1 < 1 || we.data2 < 1 || we.data1 > kMaxSide || we.data2 > kMaxSide) break;
        // Covers the report of a size set with HostSetWindowBox, which has already resized the
        // framebuffer and queued the Resized event.
        if (we.data1 == w->width() && we.data2 == w->height()) break;
        {
            // A size the program set, reported after it set the next one:
            // the framebuffer already has the size asked for last.
            auto& own = A::OwnSizes(w);
            // If the program sets 300x200 and then 400x300, the late report of 300x200 is found
            // here and ignored. Taking it would shrink the framebuffer to a size the program has
            // already left.
            if (std::find(own.begin(), own.end(), std::pair{we.data1, we.data2}) != own.end()) break;
            // A size the program did not set comes from outside, so the remembered ones are stale.
            // Kept, they would hide a later resize by the user that happens to hit one of them.
            own.clear();
        }
        if (!ApplyResize(w, we.data1, we.data2)) break;  // shown scaled until memory comes back
        QueueResized(w, we.data1, we.data2);
        break;
    case SDL_WINDOWEVENT_ENTER: ApplyWindowPointer(w); break;
    default: break;
    }
}

void HandleSdlEvent(const SDL_Event& ev) {
    VideoState& v = Video();
    // A key press waits for the text input that may follow it at once.
    if (v.pendingKey.valid && ev.type != SDL_TEXTINPUT) FlushPendingKeyFromSymbol();
    HostScreen* s = nullptr;
    switch (ev.type) {
    case SDL_WINDOWEVENT: HandleWindowEvent(ev.window); break;
    case SDL_KEYDOWN: {
        HostWindow* w = FindBySdlId(ev.key.windowID, &s);
        if (!w) break;
        int sc = ev.key.keysym.scancode;
        uint32_t q = QualifiersFromSdlMod(ev.key.keysym.mod) | ButtonQualifiers();
        if (ev.key.repeat) q |= QUAL_REPEAT;
        if (IsNumericPadKey(sc)) q |= QUAL_NUMERICPAD;
        // Nothing is queued yet. The next event sends this press, with the first character of the
        // text if it is a text input, and otherwise with one made from the key symbol.
        v.pendingKey = {true, w, sc, ev.key.keysym.sym, q};
        break;
    }
    case SDL_TEXTINPUT: {
        std::vector<int> chars = Utf8ToLatin1(ev.text.text);
        if (v.pendingKey.valid) {
            // Copied because FlushPendingKey clears the pending key. Typing a gives the press the
            // character a and leaves nothing for QueueText; a text of two characters sends the
            // second as a pair of its own. Text with no Latin-1 character still sends the press,
            // with KEYCHAR_NONE.
            HostWindow* w = v.pendingKey.window;
            uint32_t q = v.pendingKey.qualifiers;
            FlushPendingKey(chars.empty() ? KEYCHAR_NONE : chars[0]);
            QueueText(w, chars, 1, q);
        } else {
            // Text without a key press before it, such as from an input method, goes out as
            // characters only, starting with the first.
            HostWindow* w = FindBySdlId(ev.text.windowID, &s);
            if (w) QueueText(w, chars, 0, QualifiersFromSdlMod(SDL_GetModState()));
        }
        break;
    }
    case SDL_KEYUP: {
        HostWindow* w = FindBySdlId(ev.key.windowID, &s);
        if (!w) break;
        int sc = ev.key.keysym.scancode;
        uint32_t q = QualifiersFromSdlMod(ev.key.keysym.mod) | ButtonQualifiers();
        if (IsNumericPadKey(sc)) q |= QUAL_NUMERICPAD;
        // A press still pending was flushed at the top of this function, so the release is queued
        // after it.
        KeyTracker::Key k = v.keys.Release(sc, CharFromKeySymbol(ev.key.keysym.sym, sc, q));
        QueueKey(w, false, k, q);
        break;
    }
    case SDL_MOUSEMOTION: {
        HostWindow* w = FindBySdlId(ev.motion.windowID, &s);
        if (s) {
            // The pointer's shape follows the child under it, while the move itself goes to the
            // active child below.
            HostWindow* under = ChildAt(s, ev.motion.x, ev.motion.y);
            if (under && under != v.pointerWindow) ApplyWindowPointer(under);
        }
        if (!w) break;
        int x = 0, y = 0;
        // Moves go to the active child even when the pointer is outside it, so the result can be
        // negative: for a child at (100, 50) the screen point (90, 60) becomes (-10, 10).
        LocalPos(s, w, ev.motion.x, ev.motion.y, &x, &y);
        QueuePointer(w, HostInputKind::MouseMove, x, y, QualifiersFromSdlMod(SDL_GetModState()) | ButtonQualifiers());
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        HostWindow* w = FindBySdlId(ev.button.windowID, &s);
        bool down = ev.type == SDL_MOUSEBUTTONDOWN;
        if (s && down) {
            // A click into another child of the own screen activates it.
            HostWindow* under = ChildAt(s, ev.button.x, ev.button.y);
            if (under && under != s->active) {
                SwitchActive(s->active, under, true);
                // The child also moves to the end of the list, which is the top, for drawing and
                // for the next ChildAt.
                auto& list = s->windows;
                list.erase(std::remove(list.begin(), list.end(), under), list.end());
                list.push_back(under);
                s->redraw = true;
            }
            // Read again after the switch, so that the click reaches the child it has just
            // activated. A release goes to the active child too, wherever the pointer is by then,
            // so it has the same receiver as its press.
            w = s->active;
        }
        if (!w) break;
        int button = ev.button.button == SDL_BUTTON_LEFT    ? HOST_BUTTON_LEFT
                     : ev.button.button == SDL_BUTTON_RIGHT ? HOST_BUTTON_RIGHT
                     : ev.button.button == SDL_BUTTON_MIDDLE ? HOST_BUTTON_MIDDLE
                                                             : 0;
        // Other buttons, such as side buttons, send no event, but a press of one has already
        // activated the child under it.
        if (!button) break;
        int x = 0, y = 0;
        LocalPos(s, w, ev.button.x, ev.button.y, &x, &y);
        QueuePointer(w, down ? HostInputKind::ButtonDown : HostInputKind::ButtonUp, x, y,
                     QualifiersFromSdlMod(SDL_GetModState()) | ButtonQualifiers(), button);
        break;
    }
    case SDL_MOUSEWHEEL: {
        HostWindow* w = FindBySdlId(ev.wheel.windowID, &s);
        if (!w) break;
        int n = ev.wheel.y;
        // SDL reports the direction reversed under natural scrolling; negating it gives the usual
        // sign back.
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) n = -n;
        n = std::clamp(n, -16, 16);
        // One event per notch: 3 gives three events with wheel 1, and -20 is clamped to sixteen
        // with -1. Zero, as in a purely sideways scroll, gives none.
        for (int i = 0; i < std::abs(n); ++i) {
            QueueAt(w, HostInputKind::Wheel, A::MouseX(w), A::MouseY(w), 0, n > 0 ? 1 : -1);
        }
        break;
    }
    // Files dropped together arrive one by one between begin and complete. They are collected
    // here, so that the program gets one Drop event with the whole list.
    case SDL_DROPBEGIN:
        v.dropping = true;
        v.dropWindow = FindBySdlId(ev.drop.windowID, &s);
        v.dropFiles.clear();
        break;
    case SDL_DROPFILE: {
        std::string name = ev.drop.file ? ev.drop.file : "";
        // SDL hands the string over to the receiver of the event, so it is freed here on every
        // path, after name has taken its copy.
        SDL_free(ev.drop.file);
        HostWindow* w = v.dropping ? v.dropWindow : FindBySdlId(ev.drop.windowID, &s);
        if (v.dropping) {
            v.dropFiles.push_back(name);
            break;
        }
        if (w) HostInjectDrop(w, {name}, A::MouseX(w), A::MouseY(w));
        break;
    }
    // Dropped text is not passed on, but its string is ours to free all the same.
    case SDL_DROPTEXT: SDL_free(ev.drop.file); break;
    case SDL_DROPCOMPLETE:
        // dropWindow is null when the drop was not over a window of ours or when that window was
        // closed meanwhile; the files are then forgotten.
        if (v.dropping && v.dropWindow && !v.dropFiles.empty())
            HostInjectDrop(v.dropWindow, v.dropFiles, A::MouseX(v.dropWindow), A::MouseY(v.dropWindow));
        v.dropping = false;
        v.dropWindow = nullptr;
        v.dropFiles.clear();
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        // Texture contents are gone: upload everything again.
        for (auto& w : v.windows) {
            w->drawLock().Lock();
            w->MarkDirty(0, 0, w->width(), w->height());
            w->drawLock().Unlock();
            // After a device reset the texture itself is useless and Upload has to make a new one.
            // After a targets reset the texture stays and only needs its contents again.
            if (ev.type == SDL_RENDER_DEVICE_RESET && A::Texture(w.get())) {
                SDL_DestroyTexture(A::Texture(w.get()));
                A::Texture(w.get()) = nullptr;
            }
        }
        break;
    default: break;
    }
}

void PumpSdlEvents() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) HandleSdlEvent(ev);
    // The last event may have been a key press with no text behind it. It is sent now rather than
    // held until the next event, which could be a long time.
    FlushPendingKeyFromSymbol();
}

// Uploads the window's dirty part; true when something was uploaded.
bool Upload(HostWindow* w, SDL_Renderer* renderer) {
    VideoState& v = Video();
    bool uploaded = false;
    // Held until the dirty part is copied and cleared. A drawing thread that marks more meanwhile
    // has to wait, so its mark is not wiped out together with the part uploaded here.
    w->drawLock().Lock();
    if (!v.headless && renderer) {
        SDL_Texture*& tex = A::Texture(w);
        // A texture cannot change its size, so a resized window gets a new one.
        if (tex && (A::TexW(w) != w->width() || A::TexH(w) != w->height())) {
            SDL_DestroyTexture(tex);
            tex = nullptr;
        }
        if (!tex) {
            tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w->width(),
                                    w->height());
            // The alpha byte of the framebuffer is not transparency (the
            // screen format leaves it 0): the texture is copied opaque.
            if (tex) SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
            // A new texture is empty, so the whole window counts as dirty. If creating it failed,
            // the next call finds no texture, tries again and marks everything again; clearing the
            // dirty part below therefore loses nothing.
            A::TexW(w) = w->width();
            A::TexH(w) = w->height();
            w->MarkDirty(0, 0, w->width(), w->height());
        }
    }
    HostRect r = w->dirty();
    if (!r.empty()) {
        if (!v.headless && A::Texture(w)) {
            SDL_Rect sr{r.x, r.y, r.w, r.h};
            // stride counts pixels: with a stride of 640, a dirty part starting at (10, 2) begins
            // 2 * 640 + 10 = 1290 pixels in.
            const uint32_t* p = w->pixels() + static_cast<size_t>(r.y) * w->stride() + r.x;
            // SDL wants the row length in bytes, so a stride of 640 pixels is passed as 2560.
            SDL_UpdateTexture(A::Texture(w), &sr, p, static_cast<int>(w->stride() * sizeof(uint32_t)));
        }
        A::Dirty(w) = {};
        // Headless gets here as well: the dirty part is cleared and logged as if it had been
        // shown, so the log reads the same without a display.
        uploaded = true;
        // Taken while the draw lock is held. Code that needs both has to keep this order, or two
        // threads could wait for each other.
        std::lock_guard<std::mutex> lock(v.logMutex);
        v.log.push_back({w->id(), r, v.frame});
        while (v.log.size() > kLogLimit) v.log.pop_front();
    }
    w->drawLock().Unlock();
    return uploaded;
}

}  // namespace

// ---------------------------------------------------------------------------

VideoState& Video() {
    static VideoState state;
    return state;
}

// The main thread is the one whose HostVideoInit brought video up. While video is down no thread
// is, so the functions that ask here do nothing then.
bool OnMainThread() { return Video().initCount > 0 && std::this_thread::get_id() == Video().mainThread; }

void QueueInput(HostInputEvent ev) {
    VideoState& v = Video();
    // An event that RouteAppInput takes is finished: it gets no time stamp, does not enter the
    // queue and signals nobody.
    if (ev.window && RouteAppInput(ev)) return;
    ev.timeUs = NowUs();
    Task* task;
    uint32_t bits;
    {
        std::lock_guard<std::mutex> lock(v.queueMutex);
        v.queue.push_back(std::move(ev));
        // Receiver and bits are copied under the lock and signalled after it is released, so that
        // the woken task can poll the queue without running into this lock.
        task = v.notifyTask;
        bits = v.notifyBits;
    }
    if (task && bits) task->Signal(bits);
}

HostVideoBackend HostVideoBackendFromEnvironment() {
    const char* h = std::getenv("VANTALOOM_HEADLESS");
    // Only the value 1 forces headless. With any other, 0 included, the display variables decide:
    // SDL is chosen when at least one of the three is set and not empty.
    if (h && std::strcmp(h, "1") == 0) return HostVideoBackend::Headless;
    if (!EnvSet("SDL_VIDEODRIVER") && !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY"))
        return HostVideoBackend::Headless;
    return HostVideoBackend::Sdl;
}

bool HostVideoInit(HostVideoBackend backend) {
    VideoState& v = Video();
    // Video is already up: only the count grows and the backend argument is ignored. Each
    // successful call needs its own HostVideoShutdown.
    if (v.initCount > 0) {
        ++v.initCount;
        return true;
    }
    if (backend == HostVideoBackend::Auto) backend = HostVideoBackendFromEnvironment();
    v.headless = backend == HostVideoBackend::Headless;
    v.config = HostHeadlessConfig{};
    v.initError.clear();
    if (EnvSet("VANTALOOM_SCREEN")) {
        const char* text = std::getenv("VANTALOOM_SCREEN");
        int w = 0, h = 0;
        if (!ParseSize(text, &w, &h)) {
            // Kept for HostVideoInitError. The count is still 0, so a failed init needs no
            // shutdown and can be tried again.
            v.initError = "VANTALOOM_SCREEN=" + std::string(text) + " (not WIDTHxHEIGHT, each 1 to " +
                          std::to_string(kMaxSide) + ")";
            return false;
        }
        v.config.screenWidth = w;
        v.config.screenHeight = h;
    }
    v.keymap = FindKeymap("us");
    // Held keys, buttons and the rest may be left over from an earlier run in this process, as the
    // state outlives a shutdown.
    v.keys.Clear();
    v.heldQualifiers = v.heldButtons = 0;
    v.frame = 0;
    v.log.clear();
    v.pendingKey = {};
    v.measuredValid = false;
    ReadTypedInput(v);
    if (!v.headless) {
        // Has to come before the first SDL call; a headless run skips it.
        if (!LoadLazyLibrary(&vlLazySdl2)) return false;
        // The program's own signal thread takes SIGINT and SIGTERM.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        // The hints above are set before this call because SDL decides about its signal handlers
        // while it starts.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
        // The type of the event with which SdlSleeper wakes the main thread. SDL returns the
        // largest 32-bit value when it has no types left.
        v.wakeEventType = SDL_RegisterEvents(1);
        if (v.wakeEventType == static_cast<uint32_t>(-1)) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
            return false;
        }
    }
    v.mainThread = std::this_thread::get_id();
    // The task calling now becomes the main task; the sleeper set below presents the windows
    // whenever it waits.
    v.mainTask = CurrentTask();
    v.initCount = 1;
    if (v.headless)
        v.mainTask.load()->SetSleeper(std::make_unique<HeadlessSleeper>());
    else
        v.mainTask.load()->SetSleeper(std::make_unique<SdlSleeper>(v.wakeEventType, v.mainThread));
    return true;
}

void HostVideoShutdown() {
    VideoState& v = Video();
    if (v.initCount == 0) return;
    if (--v.initCount > 0) return;
    // The closing functions ask OnMainThread, which is false at a count of 0; they would return
    // without closing and the loops would not end. For the same reason the last shutdown belongs
    // on the main thread. Windows go before screens, since HostCloseScreen refuses a screen that
    // still has children.
    v.initCount = 1;  // still up while everything is closed
    while (!v.windows.empty()) HostCloseWindow(v.windows.back().get());
    while (!v.screens.empty()) HostCloseScreen(v.screens.back().get());
    while (!v.cursors.empty()) HostFreeCursor(v.cursors.back().get());
    // Removed before SDL is shut down, because SdlSleeper waits inside SDL.
    v.mainTask.load()->SetSleeper(nullptr);
    if (v.busyCursor) SDL_FreeCursor(v.busyCursor);
    v.busyCursor = nullptr;
    if (!v.headless) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    {
        std::lock_guard<std::mutex> lock(v.queueMutex);
        v.queue.clear();
        v.notifyTask = nullptr;
        v.notifyBits = 0;
    }
    v.active = nullptr;
    v.pointerWindow = nullptr;
    v.mainTask = nullptr;
    v.initCount = 0;
}

std::string HostVideoInitError() { return Video().initError; }

bool HostVideoActive() { return Video().initCount > 0; }
bool HostVideoHeadless() { return Video().headless; }

HostHeadlessConfig HostHeadlessSettings() { return Video().config; }

// The HostVideoInit that brings video up starts from a fresh config, so settings made before it
// are lost; call this after it.
void HostHeadlessConfigure(const HostHeadlessConfig& config) { Video().config = config; }

HostScreenInfo HostGetScreenInfo(HostScreen* screen) {
    VideoState& v = Video();
    HostScreenInfo info;
    if (screen) {
        info.width = screen->mode.width;
        info.height = screen->mode.height;
        info.depth = screen->mode.depth;
        info.refreshHz = screen->mode.refreshHz > 0 ? screen->mode.refreshHz : 60;
        return info;
    }
    // Before init there is no display to ask either, so the configured values are given, as for
    // headless.
    if (v.headless || v.initCount == 0) {
        info.width = v.config.screenWidth;
        info.height = v.config.screenHeight;
        info.depth = v.config.depth;
        info.refreshHz = v.config.refreshHz > 0 ? v.config.refreshHz : 60;
        info.titleBarHeight = v.config.titleBarHeight;
        return info;
    }
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) == 0) {
        info.width = m.w;
        info.height = m.h;
        info.depth = static_cast<int>(SDL_BITSPERPIXEL(m.format));
        // SDL gives 0 for a rate it does not know; 60 stands in, so that callers do not divide by
        // zero.
        info.refreshHz = m.refresh_rate > 0 ? m.refresh_rate : 60;
    }
    return info;
}

std::vector<HostDisplayMode> HostListDisplayModes() {
    VideoState& v = Video();
    if (v.headless || v.initCount == 0)
        return v.config.modes.empty() ? DefaultHeadlessModes(v.config) : v.config.modes;
    std::vector<HostDisplayMode> modes;
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        modes.push_back({m.w, m.h, static_cast<int>(SDL_BITSPERPIXEL(m.format)), m.refresh_rate});
    }
    return modes;
}

HostScreen* HostOpenScreen(int width, int height, int depth, const std::string& title) {
    VideoState& v = Video();
    if (!OnMainThread() || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
    auto s = std::make_unique<HostScreen>();
    s->title = title;
    s->mode = {width, height, depth, HostGetScreenInfo(nullptr).refreshHz};
    if (!v.headless) {
        SDL_DisplayMode want{}, got{};
        want.w = width;
        want.h = height;
        // SDL looks for the nearest mode at least as large as asked, and gives null when all are
        // smaller. Asked for 1000x700, a display may offer 1024x768, and the screen then takes
        // that size in its mode below.
        if (!SDL_GetClosestDisplayMode(0, &want, &got)) return nullptr;
        // Stays hidden until full screen and renderer are both in place, so a failure below does
        // not flash a window.
        s->sdl = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, got.w, got.h,
                                  SDL_WINDOW_HIDDEN);
        if (!s->sdl) return nullptr;
        if (SDL_SetWindowDisplayMode(s->sdl, &got) != 0 ||
            SDL_SetWindowFullscreen(s->sdl, SDL_WINDOW_FULLSCREEN) != 0 ||
            !(s->renderer = SDL_CreateRenderer(s->sdl, -1, 0))) {
            if (s->renderer) SDL_DestroyRenderer(s->renderer);
            SDL_DestroyWindow(s->sdl);
            return nullptr;
        }
        SDL_ShowWindow(s->sdl);
        s->mode.width = got.w;
        s->mode.height = got.h;
        if (got.refresh_rate > 0) s->mode.refreshHz = got.refresh_rate;
        s->redraw = true;
    }
    v.screens.push_back(std::move(s));
    return v.screens.back().get();
}

bool HostCloseScreen(HostScreen* screen) {
    VideoState& v = Video();
    if (!screen || !OnMainThread()) return false;
    // Children point back to their screen and draw with its renderer, so they have to be closed
    // first.
    if (!screen->windows.empty()) return false;
    auto it = std::find_if(v.screens.begin(), v.screens.end(), [&](auto& p) { return p.get() == screen; });
    if (it == v.screens.end()) return false;
    if (screen->renderer) SDL_DestroyRenderer(screen->renderer);
    if (screen->sdl) SDL_DestroyWindow(screen->sdl);
    v.screens.erase(it);
    return true;
}

void HostScreenToFront(HostScreen* screen) {
    if (screen && screen->sdl && OnMainThread()) SDL_RaiseWindow(screen->sdl);
}

bool HostReadScreen(HostScreen* screen, int x, int y, int w, int h, uint32_t* out, size_t outStride) {
    VideoState& v = Video();
    if (!out || w < 1 || h < 1 || outStride < static_cast<size_t>(w)) return false;
    if (screen && std::none_of(v.screens.begin(), v.screens.end(), [&](auto& p) { return p.get() == screen; }))
        return false;
    // The area may reach past the screen's edges (a window that does):
    // there the windows still hold their pixels.
    for (int row = 0; row < h; ++row) std::fill(out + row * outStride, out + row * outStride + w, 0u);
    // Windows are copied in this order and later ones overwrite earlier ones. A screen's list runs
    // from back to front. A null screen means the desktop: its windows come in the order they were
    // opened, which need not be how the window system stacks them.
    std::vector<HostWindow*> order;
    if (screen) {
        order = screen->windows;
    } else {
        for (auto& wp : v.windows)
            if (!A::Screen(wp.get())) order.push_back(wp.get());
    }
    for (HostWindow* win : order) {
        win->drawLock().Lock();
        // The window's part inside the area, in screen coordinates.
        int64_t x0 = std::max<int64_t>(x, win->x()), y0 = std::max<int64_t>(y, win->y());
        // Added in 64 bits, as x + w could pass the largest int.
        int64_t x1 = std::min<int64_t>(int64_t{x} + w, int64_t{win->x()} + win->width());
        int64_t y1 = std::min<int64_t>(int64_t{y} + h, int64_t{win->y()} + win->height());
        // A window beside the area shares no column with it (its rows may
        // still meet the area's), one above or below no row.
        for (int64_t sy = y0; x0 < x1 && sy < y1; ++sy) {
            // For an area starting at x 100 and a window at x 120, x0 is 120: the copy starts at
            // the window's column 0 and lands in column 20 of out.
            const uint32_t* src = win->pixels() + (sy - win->y()) * win->stride() + (x0 - win->x());
            std::copy(src, src + (x1 - x0), out + (sy - y) * outStride + (x0 - x));
        }
        win->drawLock().Unlock();
    }
    return true;
}

std::vector<HostWindow*> HostScreenWindows(HostScreen* screen) {
    return screen ? screen->windows : std::vector<HostWindow*>{};
}

void HostPresentAll() {
    VideoState& v = Video();
    if (v.initCount == 0) return;
    // Rendering belongs to the main thread; any other thread just asks the main task to present.
    if (!OnMainThread()) {
        HostRequestPresent();
        return;
    }
    // Counts passes, not changes: it grows even when nothing is dirty. The log records carry it,
    // so parts uploaded in one pass can be told together.
    ++v.frame;
    for (auto& wp : v.windows) {
        HostWindow* w = wp.get();
        HostScreen* s = A::Screen(w);
        // A texture works only with the renderer that made it. Children use their screen's,
        // desktop windows their own.
        SDL_Renderer* r = s ? s->renderer : A::Renderer(w);
        bool uploaded = Upload(w, r);
        if (v.headless) continue;
        if (s) {
            // A child is not shown by itself. Its screen is marked and composed once, after all
            // children have been uploaded.
            if (uploaded) s->redraw = true;
            continue;
        }
        if ((uploaded || A::Redraw(w)) && r && A::Texture(w)) {
            SDL_RenderClear(r);
            // With no target rectangle the texture is stretched over the window, which is how a
            // window whose framebuffer could not be resized still fills its area.
            SDL_RenderCopy(r, A::Texture(w), nullptr, nullptr);
            SDL_RenderPresent(r);
            A::Redraw(w) = false;
        }
    }
    if (v.headless) return;
    for (auto& s : v.screens) {
        if (!s->redraw || !s->renderer) continue;
        SDL_SetRenderDrawColor(s->renderer, 0, 0, 0, 255);
        SDL_RenderClear(s->renderer);
        // From back to front, so that the last child in the list ends up on top.
        for (HostWindow* w : s->windows) {
            if (!A::Texture(w)) continue;
            SDL_Rect dst{w->x(), w->y(), A::TexW(w), A::TexH(w)};
            SDL_RenderCopy(s->renderer, A::Texture(w), nullptr, &dst);
        }
        SDL_RenderPresent(s->renderer);
        s->redraw = false;
    }
}

void HostRequestPresent() {
    VideoState& v = Video();
    // Null once video has been shut down; the request is then dropped.
    Task* t = v.mainTask;
    if (t) t->Signal(0);  // no bit: the main wait presents and sleeps on
}

std::vector<HostPresentRecord> HostPresentLog() {
    VideoState& v = Video();
    std::lock_guard<std::mutex> lock(v.logMutex);
    return {v.log.begin(), v.log.end()};
}

void HostClearPresentLog() {
    VideoState& v = Video();
    std::lock_guard<std::mutex> lock(v.logMutex);
    v.log.clear();
}

// Presents, then waits up to twice: for the monitor's next tick, and with a limit for what is left
// of the program's own frame. lastFrameUs belongs to the caller and carries the end of one frame
// to the next call; without it there is no limit. ctx is handed to wait, which replaces DelayUs
// when given.
void HostWaitFrameSync(const HostFrameSync& sync, uint64_t* lastFrameUs, void (*wait)(uint64_t, void*),
                       void* ctx) {
    HostPresentAll();
    bool limit = sync.limit && sync.refreshHz > 0;
    if (gNoWait.load()) {
        // Kept up to date without waiting too, so that the first frame after waiting is turned on
        // again is not measured from an old time.
        if (limit && lastFrameUs) *lastFrameUs = NowUs();
        return;
    }
    auto doWait = [&](uint64_t us) {
        if (us == 0) return;
        if (wait)
            wait(us, ctx);
        else
            DelayUs(us);
    };
    // At least 1 after the clamp, so the divisions below are defined.
    uint64_t monitor = static_cast<uint64_t>(std::clamp(sync.monitorHz > 0 ? sync.monitorHz : 60, 1, 1000));
    // A limit above the monitor's rate skips the tick: waiting for it would hold a program that
    // wants 120 frames to the monitor's 60.
    if (!(limit && static_cast<uint64_t>(sync.refreshHz) > monitor)) {
        // The next tick of the monitor's refresh on the monotonic clock.
        uint64_t now = NowUs();
        uint64_t tick = now * monitor / 1000000u;
        // Rounded up. At 60 Hz and now = 1000000 the tick is 60 and next is 1016667, a wait of
        // 16667. Rounded down, 1016666 would still count as tick 60, and a call at that moment
        // would wait for the same tick again.
        uint64_t next = ((tick + 1) * 1000000u + monitor - 1) / monitor;
        doWait(next > now ? next - now : 0);
    }
    if (!limit || !lastFrameUs) return;
    // Read again, so that the time spent waiting for the monitor counts towards the frame.
    uint64_t now = NowUs();
    uint64_t elapsed = now >= *lastFrameUs ? now - *lastFrameUs : 0;
    uint64_t rate = static_cast<uint64_t>(sync.refreshHz);
    if (elapsed < 1000000u && elapsed < 1000000u / rate) {
        // The rest is counted in whole milliseconds. At a limit of 50 a frame is 20 ms; with 7300
        // microseconds gone, 7 ms are done and 13 are waited. A frame that already took its time
        // gets no wait.
        uint64_t frameMs = 1000u / rate;
        uint64_t doneMs = elapsed / 1000u;
        if (frameMs > doneMs) doWait((frameMs - doneMs) * 1000u);
    }
    *lastFrameUs = NowUs();
}

void HostSetFrameSyncNoWait(bool on) { gNoWait.store(on); }
bool HostFrameSyncNoWait() { return gNoWait.load(); }

// ---------------------------------------------------------------------------
// Windows

HostWindow* HostOpenWindow(const HostWindowSpec& spec) {
    VideoState& v = Video();
    if (!OnMainThread()) return nullptr;
    if (spec.width < 1 || spec.height < 1 || spec.width > kMaxSide || spec.height > kMaxSide) return nullptr;
    if (spec.screen &&
        std::none_of(v.screens.begin(), v.screens.end(), [&](auto& s) { return s.get() == spec.screen; }))
        return nullptr;
    // Owned here until it joins v.windows, so each early return below frees it.
    std::unique_ptr<HostWindow> w(A::Make(v.nextId++));
    if (!A::Resize(w.get(), spec.width, spec.height)) return nullptr;
    A::X(w.get()) = spec.x;
    A::Y(w.get()) = spec.y;
    A::Title(w.get()) = spec.title;
    A::Borderless(w.get()) = spec.borderless;
    A::Sizeable(w.get()) = spec.sizeable;
    A::Screen(w.get()) = spec.screen;
    HostWindow* raw = w.get();
    // Headless windows and children of own screens have no SDL window; the other functions test
    // for that before they call SDL.
    if (!v.headless && !spec.screen) {
        uint32_t flags = SDL_WINDOW_HIDDEN;
        if (spec.borderless) flags |= SDL_WINDOW_BORDERLESS;
        if (spec.sizeable) flags |= SDL_WINDOW_RESIZABLE;
        SDL_Window* sw = SDL_CreateWindow(spec.title.c_str(), spec.x, spec.y, spec.width, spec.height, flags);
        if (!sw) return nullptr;
        SDL_Renderer* r = SDL_CreateRenderer(sw, -1, 0);
        // Falls back to drawing in software when no other renderer can be had.
        if (!r) r = SDL_CreateRenderer(sw, -1, SDL_RENDERER_SOFTWARE);
        if (!r) {
            SDL_DestroyWindow(sw);
            return nullptr;
        }
        SDL_SetWindowMinimumSize(sw, 1, 1);
        A::Sdl(raw) = sw;
        A::Renderer(raw) = r;
        // SDL reads the hint when the window is shown. It holds for the whole process, so both
        // values are set explicitly; otherwise the choice for one window would stick to the next.
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, spec.activate ? "0" : "1");
        SDL_ShowWindow(sw);
        if (spec.activate) {
            A::SwallowFirstFocus(raw) = true;
            SDL_RaiseWindow(sw);
        }
    }
    v.windows.push_back(std::move(w));
    if (spec.screen) {
        spec.screen->windows.push_back(raw);
        spec.screen->redraw = true;
        if (spec.activate) SwitchActive(spec.screen->active, raw, false);
    } else if (v.headless && spec.activate) {
        SwitchActive(v.active, raw, false);
    }
    // The first window opened headless takes this place; when it closes, the next one opened does.
    if (v.headless && !v.typedWindow) v.typedWindow = raw;
    return raw;
}

void HostCloseWindow(HostWindow* window) {
    VideoState& v = Video();
    if (!window || !OnMainThread()) return;
    auto it = std::find_if(v.windows.begin(), v.windows.end(), [&](auto& p) { return p.get() == window; });
    if (it == v.windows.end()) return;
    {
        // Queued events hold plain pointers to the window, so they go before it does. The fields
        // below are cleared for the same reason. The window gets no Deactivate, and no other
        // window is activated in its place.
        std::lock_guard<std::mutex> lock(v.queueMutex);
        v.queue.erase(std::remove_if(v.queue.begin(), v.queue.end(),
                                     [&](const HostInputEvent& e) { return e.window == window; }),
                      v.queue.end());
    }
    if (v.pendingKey.window == window) v.pendingKey = {};
    if (v.dropWindow == window) v.dropWindow = nullptr;
    if (v.active == window) v.active = nullptr;
    if (v.pointerWindow == window) v.pointerWindow = nullptr;
    if (v.typedWindow == window) v.typedWindow = nullptr;
    if (HostScreen* s = A::Screen(window)) {
        s->windows.erase(std::remove(s->windows.begin(), s->windows.end(), window), s->windows.end());
        if (s->active == window) s->active = nullptr;
        s->redraw = true;
    }
    // Before the renderer, because SDL frees a renderer's textures along with it. A child destroys
    // just its texture; the renderer is its screen's.
    if (A::Texture(window)) SDL_DestroyTexture(A::Texture(window));
    if (A::Sdl(window)) {
        SDL_DestroyRenderer(A::Renderer(window));
        SDL_DestroyWindow(A::Sdl(window));
    }
    // Nobody draws into a window that is being closed; taking the lock
    // once makes sure a drawing that began before has ended.
    window->drawLock().Lock();
    window->drawLock().Unlock();
    v.windows.erase(it);
}

std::vector<HostWindow*> HostWindows() {
    std::vector<HostWindow*> out;
    for (auto& w : Video().windows) out.push_back(w.get());
    return out;
}

void HostMoveWindow(HostWindow* window, int x, int y) {
    if (!window || !OnMainThread()) return;
    if (x == window->x() && y == window->y()) return;
    // Stored before SDL is told, so the report that comes back matches the position and
    // HandleWindowEvent does not queue a second Moved.
    A::X(window) = x;
    A::Y(window) = y;
    if (A::Sdl(window)) SDL_SetWindowPosition(A::Sdl(window), x, y);
    if (HostScreen* s = A::Screen(window)) s->redraw = true;
    QueueAt(window, HostInputKind::Moved, x, y);
}

void HostSetWindowBox(HostWindow* window, int x, int y, int width, int height) {
    if (!window || !OnMainThread()) return;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
    // The move comes first and stands even if the resize then fails. When both change, the program
    // gets Moved before Resized.
    HostMoveWindow(window, x, y);
    if (width == window->width() && height == window->height()) return;
    if (!ApplyResize(window, width, height)) return;
    if (A::Sdl(window)) {
        auto& own = A::OwnSizes(window);
        // Makes room by forgetting the oldest size, the one whose report is most likely already
        // in.
        if (own.size() == kOwnSizesKept) own.erase(own.begin());
        own.push_back({width, height});
        SDL_SetWindowSize(A::Sdl(window), width, height);
    }
    if (HostScreen* s = A::Screen(window)) s->redraw = true;
    QueueResized(window, width, height);
}

void HostSetWindowTitle(HostWindow* window, const std::string& title) {
    if (!window || !OnMainThread()) return;
    A::Title(window) = title;
    if (A::Sdl(window)) SDL_SetWindowTitle(A::Sdl(window), title.c_str());
}

void HostSetWindowLimits(HostWindow* window, int minW, int minH, int maxW, int maxH) {
    if (!window || !OnMainThread()) return;
    A::MinW(window) = std::max(1, minW);
    A::MinH(window) = std::max(1, minH);
    A::MaxW(window) = std::max(0, maxW);
    A::MaxH(window) = std::max(0, maxH);
    if (SDL_Window* sw = A::Sdl(window)) {
        SDL_SetWindowMinimumSize(sw, A::MinW(window), A::MinH(window));
        HostScreenInfo si = HostGetScreenInfo(nullptr);
        // SDL takes no 0 for a maximum, so the desktop's size stands for no limit: with maxW 0 on
        // a desktop 1920 wide, 1920 is passed.
        SDL_SetWindowMaximumSize(sw, maxW > 0 ? maxW : si.width, maxH > 0 ? maxH : si.height);
    }
}

void HostActivateWindow(HostWindow* window, bool toFront) {
    VideoState& v = Video();
    if (!window || !OnMainThread()) return;
    if (HostScreen* s = A::Screen(window)) {
        SwitchActive(s->active, window, true);
        if (toFront) {
            s->windows.erase(std::remove(s->windows.begin(), s->windows.end(), window), s->windows.end());
            s->windows.push_back(window);
            s->redraw = true;
        }
        return;
    }
    if (v.headless) {
        SwitchActive(v.active, window, true);
        return;
    }
    // Only asks the window system. The active flag and the Activate event follow when SDL reports
    // the focus.
    if (toFront)
        SDL_RaiseWindow(A::Sdl(window));
    else
        SDL_SetWindowInputFocus(A::Sdl(window));
}

void HostWindowToBack(HostWindow* window) {
    if (!window || !OnMainThread()) return;
    if (HostScreen* s = A::Screen(window)) {
        s->windows.erase(std::remove(s->windows.begin(), s->windows.end(), window), s->windows.end());
        // The front of the list is the bottom. The active child does not change, so a child sent
        // to the back keeps the input.
        s->windows.insert(s->windows.begin(), window);
        s->redraw = true;
    }
    // SDL cannot lower a window; desktop windows keep their place.
}

namespace {

bool Inside(const HostRect& r, int x, int y) {
    // Summed in 64 bits so that a rectangle reaching past the largest int still works; right and
    // bottom edges are outside.
    return x >= r.x && y >= r.y && int64_t{x} < int64_t{r.x} + r.w && int64_t{y} < int64_t{r.y} + r.h;
}

// SDL calls this to learn what a point of the window is for, with the window pointer given at
// registration. The window system then does the dragging or sizing, and the result comes back as
// ordinary moved and size events.
SDL_HitTestResult SDLCALL HitTestCallback(SDL_Window*, const SDL_Point* p, void* data) {
    switch (HostHitTest(static_cast<HostWindow*>(data), p->x, p->y)) {
    case HostHit::Drag: return SDL_HITTEST_DRAGGABLE;
    case HostHit::Size: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    default: return SDL_HITTEST_NORMAL;
    }
}

}  // namespace

void HostSetWindowRegions(HostWindow* window, const std::vector<HostRect>& drag, const std::vector<HostRect>& size) {
    if (!window || !OnMainThread()) return;
    // Stored for windows without an SDL window too, so HostHitTest gives the same answers
    // headless.
    A::DragAreas(window) = drag;
    A::SizeAreas(window) = size;
    if (SDL_Window* sw = A::Sdl(window)) {
        if (drag.empty() && size.empty())
            SDL_SetWindowHitTest(sw, nullptr, nullptr);
        else
            SDL_SetWindowHitTest(sw, HitTestCallback, window);
    }
}

HostHit HostHitTest(HostWindow* window, int x, int y) {
    if (!window) return HostHit::None;
    // Drag areas are looked at first and win where the two kinds overlap.
    for (const HostRect& r : A::DragAreas(window))
        if (Inside(r, x, y)) return HostHit::Drag;
    for (const HostRect& r : A::SizeAreas(window))
        if (Inside(r, x, y)) return HostHit::Size;
    return HostHit::None;
}

HostBorders HostDefaultBorders() {
    VideoState& v = Video();
    if (v.headless || v.initCount == 0) return v.config.borders;
    return v.measuredValid ? v.measured : HostBorders{};
}

// ---------------------------------------------------------------------------
// Input

bool HostPollInput(HostInputEvent* out) {
    VideoState& v = Video();
    // Before the lock is taken: pumping queues events through QueueInput, which locks the same
    // mutex, and that mutex cannot be taken twice. On another thread only what is already queued
    // can be fetched.
    if (!v.headless && OnMainThread()) PumpSdlEvents();
    std::lock_guard<std::mutex> lock(v.queueMutex);
    if (v.queue.empty()) return false;
    *out = std::move(v.queue.front());
    v.queue.pop_front();
    return true;
}

// Counts what is queued without pumping SDL, so events SDL still holds are not included.
size_t HostPendingInput() {
    VideoState& v = Video();
    std::lock_guard<std::mutex> lock(v.queueMutex);
    return v.queue.size();
}

// A null task or no bits turns the signal off. Events queued earlier are not signalled afterwards,
// so a new receiver should poll once after setting it.
void HostSetInputSignal(Task* task, uint32_t bits) {
    VideoState& v = Video();
    std::lock_guard<std::mutex> lock(v.queueMutex);
    v.notifyTask = task;
    v.notifyBits = bits;
}

uint32_t HostCurrentQualifiers() {
    VideoState& v = Video();
    // SDL is asked on the main thread alone; elsewhere the answer is the state the HostInject
    // functions keep.
    if (v.headless || !OnMainThread()) return v.heldQualifiers | v.heldButtons;
    return QualifiersFromSdlMod(SDL_GetModState()) | ButtonQualifiers();
}

void HostGetMousePos(HostWindow* window, int* x, int* y) {
    if (!window) return;
    int mx = A::MouseX(window), my = A::MouseY(window);
    VideoState& v = Video();
    if (!v.headless && OnMainThread()) {
        SDL_Window* focus = SDL_GetMouseFocus();
        HostScreen* s = A::Screen(window);
        // SDL's position counts only while the pointer is over this window or its screen.
        // Otherwise the position of the last pointer event is given.
        if (focus && (focus == A::Sdl(window) || (s && focus == s->sdl))) {
            SDL_GetMouseState(&mx, &my);
            if (s) {
                mx -= window->x();
                my -= window->y();
            }
        }
    }
    if (x) *x = mx;
    if (y) *y = my;
}

void HostInjectKey(HostWindow* window, int scancode, bool down) {
    VideoState& v = Video();
    if (!window) return;
    // Keys may be injected before HostVideoInit has chosen a keymap.
    if (!v.keymap) v.keymap = FindKeymap("us");
    uint32_t mq = ModifierQualifier(scancode);
    // A modifier is added before its own press is sent and removed after its release is, so both
    // events carry it, as do the keys in between. Caps Lock is flipped by each press.
    if (down) {
        v.heldQualifiers |= mq;
        if (scancode == SDL_SCANCODE_CAPSLOCK) v.heldQualifiers ^= QUAL_CAPSLOCK;
    }
    uint32_t q = v.heldQualifiers | v.heldButtons;
    if (IsNumericPadKey(scancode)) q |= QUAL_NUMERICPAD;
    int chr = KeymapChar(*v.keymap, scancode, q);
    if (down) {
        // Asked before Press enters the key, or every press would look like a repeat.
        if (v.keys.Held(scancode)) q |= QUAL_REPEAT;
        QueueKey(window, true, v.keys.Press(scancode, chr), q);
    } else {
        QueueKey(window, false, v.keys.Release(scancode, chr), q);
        v.heldQualifiers &= ~mq;
    }
}

void HostInjectText(HostWindow* window, const std::string& utf8) {
    if (!window) return;
    VideoState& v = Video();
    QueueText(window, Utf8ToLatin1(utf8), 0, v.heldQualifiers | v.heldButtons);
}

void HostInjectTyping(HostWindow* window, const std::string& utf8) {
    std::string run;
    for (const char c : utf8) {
        int scancode = -1;
        switch (c) {
        case '\n': scancode = SDL_SCANCODE_RETURN; break;
        case '\r': scancode = SDL_SCANCODE_KP_ENTER; break;
        case '\b': scancode = SDL_SCANCODE_BACKSPACE; break;
        case '\t': scancode = SDL_SCANCODE_TAB; break;
        case ' ': scancode = SDL_SCANCODE_SPACE; break;
        default: run += c; continue;
        }
        // Text gathered so far goes first, to keep the order: "ab\nc" sends the text ab, Return
        // down and up, then the text c. The bytes of a longer UTF-8 character match none of the
        // cases, so it stays whole in run.
        HostInjectText(window, run);
        run.clear();
        HostInjectKey(window, scancode, true);
        HostInjectKey(window, scancode, false);
    }
    HostInjectText(window, run);
}

void HostInjectButton(HostWindow* window, int button, bool down, int x, int y) {
    VideoState& v = Video();
    if (!window) return;
    uint32_t bit = button == HOST_BUTTON_LEFT    ? QUAL_LBUTTON
                   : button == HOST_BUTTON_RIGHT ? QUAL_RBUTTON
                   : button == HOST_BUTTON_MIDDLE ? QUAL_MIDBUTTON
                                                  : 0;
    if (!bit) return;
    // Changed before the event is built: a ButtonDown carries its own button's bit, a ButtonUp no
    // longer does.
    if (down)
        v.heldButtons |= bit;
    else
        v.heldButtons &= ~bit;
    QueuePointer(window, down ? HostInputKind::ButtonDown : HostInputKind::ButtonUp, x, y,
                 v.heldQualifiers | v.heldButtons, button);
}

void HostInjectWheel(HostWindow* window, int notches, int x, int y) {
    if (!window) return;
    // The same limit as for SDL's wheel events. The position given goes into the events but is not
    // remembered as the mouse position.
    notches = std::clamp(notches, -16, 16);
    for (int i = 0; i < std::abs(notches); ++i) {
        QueueAt(window, HostInputKind::Wheel, x, y, 0, notches > 0 ? 1 : -1);
    }
}

void HostInjectMouseMove(HostWindow* window, int x, int y) {
    VideoState& v = Video();
    if (!window) return;
    QueuePointer(window, HostInputKind::MouseMove, x, y, v.heldQualifiers | v.heldButtons);
}

void HostInjectWindowEvent(HostWindow* window, HostInputKind kind) {
    VideoState& v = Video();
    if (!window) return;
    // A reference, so that the changes below reach the screen's active child or the active desktop
    // window itself.
    HostWindow*& slot = A::Screen(window) ? A::Screen(window)->active : v.active;
    switch (kind) {
    case HostInputKind::Activate: SwitchActive(slot, window, true); break;
    case HostInputKind::Deactivate:
        if (slot == window) slot = nullptr;
        A::Active(window) = false;
        QueueSimple(window, HostInputKind::Deactivate);
        break;
    case HostInputKind::CloseRequest: QueueSimple(window, HostInputKind::CloseRequest); break;
    default: break;
    }
}

// Acts as if the user had moved the window: SDL is not told, and the event is queued even when the
// position stays the same, unlike in HostMoveWindow.
void HostInjectUserMove(HostWindow* window, int x, int y) {
    if (!window) return;
    A::X(window) = x;
    A::Y(window) = y;
    QueueAt(window, HostInputKind::Moved, x, y);
}

void HostInjectUserResize(HostWindow* window, int width, int height) {
    if (!window || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
    if (!ApplyResize(window, width, height)) return;
    QueueResized(window, width, height);
}

// Real drops end here too: HandleSdlEvent calls it with the window's last mouse position.
void HostInjectDrop(HostWindow* window, const std::vector<std::string>& files, int x, int y) {
    if (!window) return;
    HostInputEvent ev;
    ev.kind = HostInputKind::Drop;
    ev.window = window;
    ev.files = files;
    ev.x = x;
    ev.y = y;
    QueueInput(std::move(ev));
}

bool HostSetKeymap(const std::string& name) {
    const Keymap* map = FindKeymap(name);
    // An unknown name leaves the current keymap in place. The HostVideoInit that brings video up
    // goes back to "us", so a choice made before it does not last.
    if (!map) return false;
    Video().keymap = map;
    return true;
}

}  // namespace vlhost
