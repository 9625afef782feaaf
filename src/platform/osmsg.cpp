#include "platform/osmsg.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/keymap.h"
#include "host/video.h"
#include "host/window.h"
#include "platform/desktop.h"
#include "platform/displayrec.h"
#include "platform/eventpost.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "platform/position.h"
#include "platform/timers.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "vm/vmhost.h"

vlDisplayServices DisplayServices = {};
void (*PostEventHook)(vlDisplay*, uint32_t, uint32_t, uint32_t, uint32_t, void*) = nullptr;
int32_t (*EventRoomHook)() = nullptr;
void (*InputPassHook)() = nullptr;

namespace {

constexpr int kRawReturn = 0x44;
constexpr int32_t kKeyEsc = 275;
// Event queue entries a pass leaves to other input when it feeds typed
// input.
constexpr int32_t kRoomForOtherInput = 16;

void PostPlain(vlDisplay* d, uint32_t kind) { PostPlatformEvent(d, kind, 0, 0, 0, nullptr); }

// The hide rule: the display asks to be hidden; when no ordinary display
// stays open, the private helper displays go with it.
void RequestHide(vlDisplay* d) {
    if ((d->flags & DISPF_NOHIDE) || d->requesterOpen) return;
    PostPlain(d, VL_EVENT_HIDE);
    d->window->hideRequest = 1;
    for (vlDisplay* o = FirstDisplay(); o; o = NextDisplay(o)) {
        if (o != d && o->state == DISPSTATE_OPEN && !o->private1 && !o->private3) return;
    }
    for (vlDisplay* o = FirstDisplay(); o; o = NextDisplay(o)) {
        if ((o->private1 || o->private3) && o->window) o->window->hideRequest = 1;
    }
}

}  // namespace

void* BuildDropFileList(const std::vector<std::string>& files) {
    size_t size = 1;
    for (const std::string& f : files) size += f.size() + 1;
    auto* block = static_cast<char*>(AllocMemory(size, 1));
    if (!block) return nullptr;
    char* p = block;
    for (const std::string& f : files) {
        std::memcpy(p, f.c_str(), f.size() + 1);
        p += f.size() + 1;
    }
    return block;
}

namespace {

// Stop request of this pass.
struct Pass {
    bool stop = false;
    std::vector<vlDisplay*> resized;  // displays that reported their new size
};

void HandleKey(vlDisplay* d, const vlhost::HostInputEvent& ev, Pass& pass) {
    vlPlatformWindow* rec = d->window;
    const bool press = ev.kind == vlhost::HostInputKind::KeyDown;
    rec->lastKey = -1;
    if (ev.chr == vlhost::KEYCHAR_NONE) return;
    const uint32_t qual = ev.qualifiers;
    if (!press && (qual & vlhost::QUAL_COMMAND)) {
        if (!(d->flags & DISPF_NOHIDE) && ev.chr == 'h') {
            RequestHide(d);
            return;
        }
        if (ev.rawKey == kRawReturn) {
            if (IsMainDisplay(d) && !(d->flags & DISPF_NOMODESWITCH) && !d->requesterOpen) {
                rec->modeSwitchRequest = OwnScreenOpen ? 0 : 1;
            }
            return;
        }
    }
    if (ev.chr == 3 && vlPlatform.quitOnCtrlC == 1) {
        pass.stop = true;
        return;
    }
    const int32_t value = KeyValueOf(ev.rawKey, ev.chr);
    if (value < 0) return;
    rec->lastKey = value;
    SetDisplayKey(d, value, press ? 1 : 0);
    PostPlatformEvent(d, VL_EVENT_KEY, press ? 1 : 0, qual, static_cast<uint32_t>(value), nullptr);
}

void HandleButton(vlDisplay* d, const vlhost::HostInputEvent& ev) {
    if (d->private1) {
        for (vlDisplay* o = FirstDisplay(); o; o = NextDisplay(o)) {
            if (!o->private1) {
                ActivateDisplayWindow(o, 0);
                break;
            }
        }
        return;
    }
    const int32_t down = ev.kind == vlhost::HostInputKind::ButtonDown ? 1 : 0;
    uint32_t kind;
    switch (ev.button) {
    case vlhost::HOST_BUTTON_LEFT:
        SetDisplayButton(d, 0, down);
        kind = VL_EVENT_LEFTBUTTON;
        break;
    case vlhost::HOST_BUTTON_RIGHT:
        SetDisplayButton(d, 1, down);
        kind = VL_EVENT_RIGHTBUTTON;
        break;
    case vlhost::HOST_BUTTON_MIDDLE:
        SetDisplayButton(d, 2, down);
        kind = VL_EVENT_MIDBUTTON;
        break;
    default: return;
    }
    PostPlatformEvent(d, kind, static_cast<uint32_t>(ev.x), static_cast<uint32_t>(ev.y), static_cast<uint32_t>(down),
                      nullptr);
}

void HandleInput(vlDisplay* d, const vlhost::HostInputEvent& ev, Pass& pass) {
    vlPlatformWindow* rec = d->window;
    using K = vlhost::HostInputKind;
    switch (ev.kind) {
    case K::CloseRequest:
        PostPlain(d, VL_EVENT_CLOSE);
        rec->closeRequest = 1;
        break;
    case K::Activate:
        PostPlain(d, VL_EVENT_ACTIVE);
        d->active = 1;
        break;
    case K::Deactivate:
        PostPlain(d, VL_EVENT_INACTIVE);
        // The keys held go up with the focus.
        for (int32_t code = 0; code < VL_DISPLAY_KEYSTATES; code++) {
            if (d->keyStates[code] != 0) SetDisplayKey(d, code, 0);
        }
        d->active = 0;
        break;
    case K::Moved:
        if (!rec->resizePending) PostPlain(d, VL_EVENT_MOVED);
        d->x = ev.x;
        d->y = ev.y;
        rec->moved = 1;
        break;
    case K::Resized: {
        // However many size reports arrive in one pass, the script hears of
        // the new size once and the display is laid out once.
        bool seen = false;
        for (vlDisplay* r : pass.resized) seen = seen || r == d;
        if (!seen) {
            pass.resized.push_back(d);
            PostPlain(d, VL_EVENT_RESIZED);
        }
        rec->resizePending = 1;
        break;
    }
    case K::ButtonDown:
    case K::ButtonUp: HandleButton(d, ev); break;
    case K::Wheel:
        PostPlatformEvent(d, ev.wheel > 0 ? VL_EVENT_WHEELUP : VL_EVENT_WHEELDOWN, static_cast<uint32_t>(ev.x),
                          static_cast<uint32_t>(ev.y), 0, nullptr);
        break;
    case K::MouseMove: {
        vlTimeVal now;
        TimerGetSysTime(&now);
        d->pointerMoved = 1;
        d->lastMoveSeconds = now.seconds;
        d->lastMoveMicros = now.microseconds;
        break;
    }
    case K::KeyDown:
    case K::KeyUp: HandleKey(d, ev, pass); break;
    // Files dropped on an AppWindow arrive at the AppWindow port; a window
    // that is none takes no drops.
    case K::Drop: break;
    }
}

// What the pass's input asked of one display.
void FinishDisplay(vlState* vm, vlDisplay* d, Pass& pass) {
    vlPlatformWindow* rec = d->window;
    CarryOutHideShow(vm, d);
    if (d->leftButton && vlPlatform.quitOnLeftClick) pass.stop = true;
    if (rec->lastKey == kKeyEsc) {
        if (vlPlatform.quitOnEsc) pass.stop = true;
        if (d->private1 && rec->window) vlhost::HostWindowToBack(rec->window);
    }
    if (rec->modeSwitchRequest != -1) {
        if (DisplayServices.switchDisplayMode) {
            DisplayServices.switchDisplayMode(vm, rec->modeSwitchRequest, d->width, d->height);
        }
        PostPlain(d, VL_EVENT_MODESWITCH);
    }
    // The mode switch may have replaced the record's window. A window of
    // the display's own size needs no new layout: the report was of the
    // program's own resize (however many came before the pass, and
    // whenever the pass runs), or the user's resizes ended where the
    // display already is. Laid out again, the picture was rebuilt from
    // the BGPic and lost what was drawn on the display since.
    rec = d->window;
    if (rec && rec->resizePending && rec->window && DisplayServices.openDisplayCore &&
        (rec->window->width() != d->width || rec->window->height() != d->height)) {
        DisplayServices.openDisplayCore(vm, d, VL_KEEPPOSITION, VL_KEEPPOSITION, rec->window->width(),
                                        rec->window->height(), 0, d->layoutOption, 0, 0);
    }
    if (rec && rec->closeRequest && !d->closeHandlerInstalled) pass.stop = true;
}

}  // namespace

int32_t KeyValueOf(int rawKey, int chr) {
    if (chr >= 0 && chr <= 255 && IsGraphChar(chr)) return chr;
    return vlhost::RawKeyTableValue(rawKey);
}

void CarryOutHideShow(vlState* vm, vlDisplay* d) {
    vlPlatformWindow* rec = d->window;
    if (!rec) return;
    // Hiding leaves the display hidden whatever the AppIcon did; a display
    // that could not be shown stays hidden, without a window.
    if (rec->hideRequest && d->state == DISPSTATE_OPEN) IconifyDisplay(vm, d, 1);
    if (rec->showRequest && d->state == DISPSTATE_MINIMIZED) IconifyDisplay(vm, d, 0);
}

int PlainIconifyDisplay(vlState*, vlDisplay* d, int hide) {
    if (!d->window) return 0;
    if (hide) {
        CloseDisplayWindow(d);
        return 0;
    }
    return OpenDisplayWindowOS(d, d->window->activateOnShow, nullptr, nullptr);
}

void PostPlatformEvent(vlDisplay* display, uint32_t kind, uint32_t arg1, uint32_t arg2, uint32_t arg3, void* data) {
    if (PostEventHook) PostEventHook(display, kind, arg1, arg2, arg3, data);
    else FreeMemory(data);
}

int TranslateOSMessages(vlState* vm) {
    if (InputPassHook) InputPassHook();
    if (DisplayServices.refreshAllDisplays) DisplayServices.refreshAllDisplays();
    for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
        if (!d->window) continue;
        vlPlatformWindow* rec = d->window;
        rec->closeRequest = rec->moved = rec->resizePending = rec->hideRequest = rec->showRequest = 0;
        rec->lastKey = -1;
        rec->modeSwitchRequest = -1;
    }
    HandleDesktopMessages();
    // Typed input goes in only as far as the event queue has room, leaving
    // some for whatever else arrives in this pass.
    if (EventRoomHook) vlhost::HostFeedTypedInput(EventRoomHook() - kRoomForOtherInput);
    Pass pass;
    vlhost::HostInputEvent ev;
    while (vlhost::HostPollInput(&ev)) {
        vlDisplay* d = FindDisplayOfWindow(ev.window);
        if (!d || !d->window) continue;
        HandleInput(d, ev, pass);
    }
    for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
        if (d->window) FinishDisplay(vm, d, pass);
    }
    if (pass.stop) AbortRequested.store(1);
    return AbortRequested.load() ? 1 : 0;
}

void InstallOSMessageHandler() { OSMessageHandler = TranslateOSMessages; }
