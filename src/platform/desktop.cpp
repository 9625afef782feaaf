/*
 * Connects the displays with the desktop: a commodity with an optional hot key, windows that
 * accept dropped files, and an icon that stands in for the player once its last open display is
 * hidden. The host side puts messages on two ports in vlPlatform, made on first use by EnsurePort;
 * HandleDesktopMessages empties both and turns the messages into display events and request flags.
 * IconifyDisplay hides and shows displays, and also creates and removes the icon and closes and
 * reopens the player's own screen. ShutdownWindowLayer must detach the hot key and the windows
 * from the ports before it deletes them.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/desktop.h"
#include "host/dialog.h"
#include "host/hotkey.h"
#include "host/video.h"
#include "host/window.h"
#include "platform/displayrec.h"
#include "platform/eventpost.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/icon.h"
#include "platform/osmsg.h"
#include "platform/platform.h"
#include "platform/requester.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// Given to the grab and compared again in HandleDesktopMessages, to tell the hot key from other
// input messages.
constexpr int32_t kHotKeyId = 1;
// With this icon path a hidden player gets no icon at all; an empty path gives the built-in one.
constexpr char kNoIcon[] = "::none";
// Where an icon without a remembered place appears.
constexpr int kIconX = 16, kIconY = 16;

struct Commodity {
    bool created = false;
    vlBroker broker;
    std::string hotKey;
    // Stays null without a hot key or on a headless host, although the commodity itself then
    // counts as created.
    std::unique_ptr<vlhost::HotKeyGrab> grab;
};
Commodity gCommodity;

// The state of the one icon there can be. An empty tempFile means the icon is the user's own, and
// only then is a snapshot position written back when the icon goes.
struct AppIcon {
    vlhost::HostWindow* window = nullptr;
    vlIcon* icon = nullptr;
    std::string tempFile;  // the built-in icon's file, with ".info"
    bool snapshot = false;
    int32_t snapshotX = 0, snapshotY = 0;
};
AppIcon gIcon;
std::string gLabel;
// Set only when hiding closed an own screen that was open, so showing a display never opens a
// screen the player did not have.
bool gClosedForIconify = false;

vlhost::MsgPort* EnsurePort(vlhost::MsgPort** port) {
    if (*port == nullptr) *port = vlhost::MsgPort::Create();
    return *port;
}

// Replies every message still queued, then deletes the port.
void DrainAndDelete(vlhost::MsgPort** port) {
    if (*port == nullptr) return;
    while (vlhost::Message* m = (*port)->Get()) vlhost::ReplyMsg(m);
    vlhost::MsgPort::Delete(*port);
    *port = nullptr;
}

// The pointer came with a message and its display may be gone by now, so it is only compared,
// never followed. An unknown one falls back to the first display, or null when there is none.
vlDisplay* DisplayOfUserData(void* data) {
    for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
        if (d == data) return d;
    }
    return FirstDisplay();
}

void PostPlain(vlDisplay* d, uint32_t kind) { PostPlatformEvent(d, kind, 0, 0, 0, nullptr); }

// An explicit label wins, then the title of the display marked activateOnShow. IconifyDisplay sets
// that mark before it adds the icon, so the icon carries the name of the display that was active.
const char* IconLabel() {
    if (!gLabel.empty()) return gLabel.c_str();
    for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
        if (!d->private1 && !d->private3 && d->window && d->window->activateOnShow) return d->title;
    }
    return "Vantaloom";
}

void DeleteTempIcon() {
    if (!gIcon.tempFile.empty()) unlink(gIcon.tempFile.c_str());
    gIcon.tempFile.clear();
}

// Writes the built-in icon to a new temporary file, created exclusively,
// and loads it. 0, ERR_WRITEFILE or ERR_GETDISKOBJ; nothing is left behind
// after an error.
int LoadBuiltInIcon(vlIcon** icon) {
    char name[VL_PATH_SIZE];
    if (!CreateTempFile(name, sizeof name, ".info")) {
        SetErrorString("T:");
        return ERR_WRITEFILE;
    }
    // Recorded before anything else can fail, because DeleteTempIcon finds the file through this
    // field.
    gIcon.tempFile = name;
    const int fd = open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    bool written = fd >= 0;
    // write may take fewer bytes than asked, so the loop goes on from done until the whole icon is
    // out.
    for (size_t done = 0; written && done < kBuiltInIconSize;) {
        const ssize_t n = write(fd, kBuiltInIcon + done, kBuiltInIconSize - done);
        if (n <= 0) written = false;
        else done += size_t(n);
    }
    // An error that shows up only at close also counts as a failed write.
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) {
        SetErrorString(name);
        DeleteTempIcon();
        return ERR_WRITEFILE;
    }
    // Cuts the five characters of ".info", since GetIcon is given the name without the suffix:
    // "abc.info" becomes "abc".
    const std::string bare = gIcon.tempFile.substr(0, gIcon.tempFile.size() - 5);
    *icon = GetIcon(bare.c_str());
    if (*icon == nullptr) {
        SetErrorString(bare.c_str());
        DeleteTempIcon();
        return ERR_GETDISKOBJ;
    }
    return 0;
}

// Steps 5 to 9 of hiding the last display: the AppIcon, standing for
// display. 0 or the error, with nothing left behind.
int AddAppIcon(vlDisplay* display) {
    const char* path = GetWBIconPath();
    int width = 0, height = 0;
    uint32_t* pixels = nullptr;
    vlIcon* icon = nullptr;
    if (path[0] != '\0') {
        icon = GetIcon(path);
        if (icon) pixels = GetIconPicture(icon, &width, &height);
        // An icon that loads but yields no picture is dropped, so the built-in one takes its place
        // below.
        if (icon && !pixels) {
            FreeIcon(icon);
            icon = nullptr;
        }
    }
    // Only the user's own icon remembers where it was put.
    const bool snapshots = icon != nullptr;
    if (icon == nullptr) {
        if (const int err = LoadBuiltInIcon(&icon); err != 0) return err;
        pixels = GetIconPicture(icon, &width, &height);
        if (pixels == nullptr) {
            FreeIcon(icon);
            // The error text is taken from tempFile, so it must be set before DeleteTempIcon
            // clears that field.
            SetErrorString(gIcon.tempFile.c_str());
            DeleteTempIcon();
            return ERR_GETDISKOBJ;
        }
    }
    vlhost::HostWindowSpec spec;
    spec.x = kIconX;
    spec.y = kIconY;
    int32_t x = 0, y = 0;
    if (GetIconPosition(icon, &x, &y)) {
        spec.x = x;
        spec.y = y;
    }
    spec.width = width;
    spec.height = height;
    spec.title = IconLabel();
    // The port comes first: without one to route messages to, no window is opened.
    vlhost::HostWindow* window = EnsurePort(&vlPlatform.appWindowPort) ? vlhost::HostOpenWindow(spec) : nullptr;
    if (window == nullptr) {
        FreeMemory(pixels);
        FreeIcon(icon);
        DeleteTempIcon();
        return ERR_ADDAPPICON;
    }
    window->Blit(pixels, size_t(width), 0, 0, 0, 0, width, height);
    FreeMemory(pixels);
    vlhost::HostSetAppRoute(window, snapshots ? vlhost::HostAppRole::IconWithSnapshot : vlhost::HostAppRole::Icon,
                            vlPlatform.appWindowPort, display);
    vlhost::HostRequestPresent();
    gIcon.window = window;
    // Kept until RemoveAppIcon, which frees it.
    gIcon.icon = icon;
    gIcon.snapshot = false;
    return 0;
}

int ReopenOwnScreen() {
    if (!gClosedForIconify) return 0;
    int32_t w = 0, h = 0, depth = 0;
    GetSavedOwnScreenSize(&w, &h, &depth);
    if (const int err = OpenOwnScreen(w, h, depth); err != 0) return err;
    // Cleared only after the screen is open, so a failed attempt can be repeated by the next call.
    gClosedForIconify = false;
    OwnScreenOpen = 1;
    return 0;
}

int WindowIconify(vlState* vm, vlDisplay* d, int hide) {
    auto iconify = DisplayServices.iconifyDisplay ? DisplayServices.iconifyDisplay : PlainIconifyDisplay;
    return iconify(vm, d, hide);
}

void SetActivateOnShow(vlDisplay* d, int32_t value) {
    if (d->window) d->window->activateOnShow = value;
}

}  // namespace

// ---------------------------------------------------------------------------
// The commodity

vlBroker MakeBroker(const char* appTitle, const char* version, const char* description, const char* credit,
                    const vlDisplay* display) {
    // The name falls back from the given title to the display's title, then to the empty string. A
    // version of "$VER: Demo 1.2" gives the title "Demo 1.2"; without a version the title is the
    // name. Show and hide are offered unless a display is given that carries DISPF_NOHIDE.
    vlBroker b;
    b.name = appTitle != nullptr && appTitle[0] != '\0' ? appTitle : (display ? display->title : "");
    if (version == nullptr || version[0] == '\0') b.title = b.name;
    else if (std::strncmp(version, "$VER: ", 6) == 0) b.title = version + 6;
    else b.title = version;
    b.description = description != nullptr && description[0] != '\0' ? description : (credit ? credit : "");
    b.flags = display != nullptr && (display->flags & DISPF_NOHIDE) ? 0 : VL_COF_SHOW_HIDE;
    return b;
}

// Only stores the text; CreateCommodity parses it, so a change after that does not touch a key
// already grabbed.
void SetCommodityHotKey(const char* text) { gCommodity.hotKey = text != nullptr ? text : ""; }

int CreateCommodity(const vlBroker& broker) {
    // A further call succeeds without taking over the new broker.
    if (gCommodity.created) return 0;
    vlhost::HotKeySpec spec;
    // The key is parsed before anything is made, so a bad one leaves no commodity behind and a
    // corrected one can be tried again.
    if (!gCommodity.hotKey.empty() && !vlhost::ParseHotKey(gCommodity.hotKey, &spec)) return ERR_COMMODITY;
    if (!EnsurePort(&vlPlatform.commodityPort)) return ERR_MSGPORT;
    gCommodity.created = true;
    gCommodity.broker = broker;
    if (gCommodity.hotKey.empty()) return 0;
    // Only an X server offers a global key; without one the key is known
    // and does nothing.
    if (!vlhost::HostVideoHeadless()) gCommodity.grab = vlhost::HotKeyGrab::Start(spec, vlPlatform.commodityPort, kHotKeyId);
    return 0;
}

const vlBroker* CurrentBroker() { return gCommodity.created ? &gCommodity.broker : nullptr; }

int HotKeyGrabbed() { return gCommodity.grab ? 1 : 0; }

// The message takes the same way through HandleDesktopMessages as one from the host. Without a
// port it is dropped and the result is still 0.
int InjectCommodityMessage(int32_t type, int32_t id) {
    if (!vlPlatform.commodityPort) return 0;
    vlhost::CommodityMessage* msg = vlhost::NewCommodityMessage(type, id);
    if (!msg) return ERR_MEM;
    vlPlatform.commodityPort->Put(&msg->msg);
    return 0;
}

// ---------------------------------------------------------------------------
// AppWindows

int AddDisplayAppWindow(vlState*, vlDisplay* d) {
    vlPlatformWindow* rec = d->window;
    if (d->state == DISPSTATE_MINIMIZED || rec == nullptr) return 0;
    if (d->handlers[VL_HANDLER_ONDROPFILE].function == -1) {
        if (rec->appWindow && rec->window) vlhost::HostSetAppRoute(rec->window, vlhost::HostAppRole::None, nullptr, nullptr);
        rec->appWindow = nullptr;
        return 0;
    }
    if (rec->appWindow) return 0;
    if (rec->window == nullptr || !EnsurePort(&vlPlatform.appWindowPort)) return ERR_ADDAPPWIN;
    vlhost::HostSetAppRoute(rec->window, vlhost::HostAppRole::Window, vlPlatform.appWindowPort, d);
    rec->appWindow = rec->window;
    return 0;
}

// ---------------------------------------------------------------------------
// The AppIcon and iconify

void SetAppIconLabel(const char* label) { gLabel = label != nullptr ? label : ""; }

int IconifyDisplay(vlState* vm, vlDisplay* d, int hide) {
    if (!hide) {
        // The screen comes back before the window is shown, and a failure here leaves the icon in
        // place as the way back.
        if (const int err = ReopenOwnScreen(); err != 0) return err;
        RemoveAppIcon();
        const int err = WindowIconify(vm, d, 0);
        if (err != 0) return err;
        SetActivateOnShow(d, 0);
        d->state = DISPSTATE_OPEN;
        return 0;
    }
    // Looks only at displays other than d. With A and B open, hiding A finds B and returns before
    // the icon step; hiding B then finds none, so the icon appears and the own screen closes.
    bool anotherOpen = false;
    for (vlDisplay* o = FirstDisplay(); o; o = NextDisplay(o)) anotherOpen = anotherOpen || (o != d && o->state == DISPSTATE_OPEN);
    if (!d->private1 && !d->private3) {
        // Leaves at most d marked when it was the active display; hiding an inactive one clears
        // its own mark and keeps those of the others.
        SetActivateOnShow(d, d->active ? 1 : 0);
        if (d->active) {
            for (vlDisplay* o = FirstDisplay(); o; o = NextDisplay(o)) {
                if (o != d) SetActivateOnShow(o, 0);
            }
        }
    }
    WindowIconify(vm, d, 1);
    d->state = DISPSTATE_MINIMIZED;
    if (anotherOpen) return 0;
    // An icon that is already up is kept, so there is never a second one.
    if (std::strcmp(GetWBIconPath(), kNoIcon) != 0 && gIcon.window == nullptr) {
        if (const int err = AddAppIcon(d); err != 0) return err;
    }
    if (OwnScreenOpen) {
        CloseOwnScreen();
        OwnScreenOpen = 0;
        gClosedForIconify = true;
    }
    return 0;
}

int RemoveAppIconForDisplay() {
    if (const int err = ReopenOwnScreen(); err != 0) return err;
    RemoveAppIcon();
    return 0;
}

void RemoveAppIcon() {
    if (gIcon.window == nullptr && gIcon.icon == nullptr) return;
    // The video layer may have closed every window already.
    for (vlhost::HostWindow* w : vlhost::HostWindows()) {
        if (w == gIcon.window) vlhost::HostCloseWindow(w);
    }
    gIcon.window = nullptr;
    // Must run before DeleteTempIcon, which empties tempFile and would make the built-in icon look
    // like the user's own.
    if (gIcon.tempFile.empty() && gIcon.snapshot) SetIconPosition(GetWBIconPath(), gIcon.snapshotX, gIcon.snapshotY);
    FreeIcon(gIcon.icon);
    gIcon.icon = nullptr;
    DeleteTempIcon();
    gIcon.snapshot = false;
}

// After this, showing a display no longer reopens the own screen.
void ForgetIconifyState() { gClosedForIconify = false; }

vlhost::HostWindow* AppIconWindow() { return gIcon.window; }

const char* AppIconTempFile() { return gIcon.tempFile.c_str(); }

// ---------------------------------------------------------------------------
// The ports' messages

void HandleDesktopMessages() {
    // Open messages are only noted here and acted on once the port is empty, so several of them
    // post a single show event per minimized display.
    bool showAll = false;
    while (vlPlatform.appWindowPort) {
        vlhost::Message* m = vlPlatform.appWindowPort->Get();
        if (!m) break;
        auto* app = reinterpret_cast<vlhost::HostAppMessage*>(m);
        switch (app->event) {
        case vlhost::HostAppEvent::Drop:
            if (vlDisplay* d = DisplayOfUserData(app->userData)) {
                if (void* list = BuildDropFileList(app->files)) {
                    PostPlatformEvent(d, VL_EVENT_DROP, uint32_t(app->x), uint32_t(app->y), 0, list);
                }
            }
            break;
        case vlhost::HostAppEvent::Open: showAll = true; break;
        case vlhost::HostAppEvent::Snapshot:
            gIcon.snapshot = true;
            gIcon.snapshotX = app->x;
            gIcon.snapshotY = app->y;
            break;
        }
        // Replied last, because the fields of the message are read up to this point.
        vlhost::ReplyMsg(m);
    }
    if (showAll) {
        for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
            if (d->state != DISPSTATE_MINIMIZED) continue;
            PostPlain(d, VL_EVENT_SHOW);
            if (d->window) d->window->showRequest = 1;
        }
    }
    while (vlPlatform.commodityPort) {
        vlhost::Message* m = vlPlatform.commodityPort->Get();
        if (!m) break;
        const auto* cx = reinterpret_cast<const vlhost::CommodityMessage*>(m);
        if (cx->type == vlhost::CXM_IEVENT && cx->id == kHotKeyId) {
            // The hot key goes to the first display alone, while the commands below go to each
            // display.
            if (vlDisplay* first = FirstDisplay()) PostPlain(first, VL_EVENT_HOTKEY);
        } else if (cx->type == vlhost::CXM_COMMAND) {
            for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
                vlPlatformWindow* rec = d->window;
                switch (cx->id) {
                case vlhost::CXCMD_DISAPPEAR:
                    PostPlain(d, VL_EVENT_HIDE);
                    // The event is posted whatever the display's state, but the request flag is
                    // set only where the command would change something: hiding needs an open
                    // display, showing a minimized one.
                    if (rec && d->state == DISPSTATE_OPEN) rec->hideRequest = 1;
                    break;
                case vlhost::CXCMD_KILL:
                    PostPlain(d, VL_EVENT_CLOSE);
                    if (rec) rec->closeRequest = 1;
                    break;
                case vlhost::CXCMD_APPEAR:
                    PostPlain(d, VL_EVENT_SHOW);
                    if (rec && d->state == DISPSTATE_MINIMIZED) rec->showRequest = 1;
                    break;
                default: break;
                }
            }
        }
        vlhost::ReplyMsg(m);
    }
}

// ---------------------------------------------------------------------------
// Shut-down

void ShutdownWindowLayer() {
    vlhost::CancelDialogProgram();
    StopRequesterTask();
    RemoveAppIcon();
    gClosedForIconify = false;
    gLabel.clear();
    // The grab was started with the commodity port, so it has to end before that port is deleted
    // below.
    gCommodity.grab.reset();
    gCommodity = Commodity{};
    // No window may route to a port that goes.
    if (vlhost::HostVideoActive()) {
        for (vlhost::HostWindow* w : vlhost::HostWindows()) vlhost::HostSetAppRoute(w, vlhost::HostAppRole::None, nullptr, nullptr);
    }
    // Both pointers become null here, so HandleDesktopMessages does nothing afterwards and
    // EnsurePort can make new ports.
    DrainAndDelete(&vlPlatform.commodityPort);
    DrainAndDelete(&vlPlatform.appWindowPort);
}
