/*
 * Ties each display to a host window through its vlPlatformWindow record. AllocPlatformWindow must
 * come first, since OpenDisplayWindowOS fills in an existing record; CloseDisplayWindow empties it
 * again, and FreeDisplayPlatformData ends it. The calls that change an open window copy the
 * display's current fields to the host and do nothing while there is no window. All windows share
 * the one port in vlPlatform.windowPort, which is created when the first window opens, if not
 * before.
 */
#include "platform/window.h"

#include <new>
#include <vector>

#include "host/video.h"
#include "host/window.h"
#include "platform/displayrec.h"
#include "platform/eventpost.h"
#include "platform/osmsg.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "vm/errcodes.h"

namespace {

vlhost::HostRect ToRect(const vlRegion& r) { return {r.x, r.y, r.width, r.height}; }

// Builds both lists from nothing and hands them over together. A window with a frame gets two
// empty lists, and so does a borderless one that is fixed and not sizeable.
void SetAreas(vlDisplay* d) {
    vlPlatformWindow* rec = d->window;
    if (!rec || !rec->window) return;
    std::vector<vlhost::HostRect> drag, size;
    if (d->flags & DISPF_BORDERLESS) {
        if (!(d->flags & DISPF_FIXED)) {
            // The second bound keeps a count above VL_MAXREGIONS from reading past the region
            // array.
            for (int i = 0; i < d->dragRegionCount && i < VL_MAXREGIONS; i++) drag.push_back(ToRect(d->dragRegions[i]));
        }
        if (d->flags & DISPF_SIZEABLE) {
            for (int i = 0; i < d->sizeRegionCount && i < VL_MAXREGIONS; i++) size.push_back(ToRect(d->sizeRegions[i]));
        }
    }
    vlhost::HostSetWindowRegions(rec->window, drag, size);
}

}  // namespace

int EnsureWindowPort() {
    // Runs even when the port exists already, so the handler is installed whichever way this
    // returns.
    InstallOSMessageHandler();
    if (vlPlatform.windowPort) return 0;
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    if (!port) return ERR_MSGPORT;
    vlPlatform.windowPort = port;
    vlhost::HostSetInputSignal(port->owner(), port->sigMask());
    return 0;
}

void FreeWindowPort() {
    if (!vlPlatform.windowPort) return;
    // The host must forget the port's task and signal before the port goes, or it could signal
    // through a port that no longer exists.
    vlhost::HostSetInputSignal(nullptr, 0);
    vlhost::MsgPort::Delete(vlPlatform.windowPort);
    vlPlatform.windowPort = nullptr;
}

int AllocPlatformWindow(vlState* vm, vlDisplay* display) {
    auto* rec = new (std::nothrow) vlPlatformWindow{};
    if (!rec) return ERR_MEM;
    rec->owner = vm;
    rec->lastKey = -1;
    // 0 is a real request here (to a window), so the zeroed record needs -1 to say that none is
    // pending.
    rec->modeSwitchRequest = -1;
    rec->refreshRate = 60;
    rec->monitorRefreshRate = 60;
    display->window = rec;
    if (display->pubScreen[0] == '\0') {
        rec->screen = DefaultScreen();
        return 0;
    }
    if (!LookupPubScreen(display->pubScreen, &rec->screen)) {
        delete rec;
        display->window = nullptr;
        return ERR_PUBSCREEN;
    }
    return 0;
}

void FreeDisplayPlatformData(vlDisplay* display) {
    delete display->window;
    display->window = nullptr;
}

void SetupWindowGadgets(vlDisplay* d) {
    if (d->flags & DISPF_BORDERLESS) {
        d->borderLeft = d->borderTop = d->borderWidth = d->borderHeight = 0;
        return;
    }
    vlhost::HostBorders b = vlhost::HostDefaultBorders();
    d->borderLeft = b.left;
    d->borderTop = b.top;
    // The width and height count both sides: a left border of 4 and a right one of 6 give 10.
    d->borderWidth = b.left + b.right;
    d->borderHeight = b.top + b.bottom;
}

int32_t ScreenRefreshRate(vlhost::HostScreen* screen) {
    int hz = vlhost::HostGetScreenInfo(screen).refreshHz;
    return hz > 0 ? hz : 60;
}

int CheckScreenPixelFormat(vlPlatformWindow* rec) {
    // Every window is a 32-bit framebuffer; only the screen's own depth
    // can rule it out.
    if (vlhost::HostGetScreenInfo(rec->screen).depth <= 8) return ERR_PALSCREEN;
    return 0;
}

void (*SuspendVideosHook)(vlDisplay*) = nullptr;
void (*ResumeVideosHook)(vlDisplay*) = nullptr;

// Looks the screen up again instead of relying on the one found when the record was made. The
// screen, format and shape checks all come before the host window is opened, so their failures
// have no window to undo, though the record's screen, rates or shape kind may already have
// changed.
int OpenDisplayWindowOS(vlDisplay* d, int activate, vlPlane* mask, vlPlane* alpha) {
    vlPlatformWindow* rec = d->window;
    if (!rec) return ERR_WINDOW;
    if (d->pubScreen[0] == '\0') {
        rec->screen = DefaultScreen();
    } else if (!LookupPubScreen(d->pubScreen, &rec->screen)) {
        return ERR_PUBSCREEN;
    }
    if (int err = CheckScreenPixelFormat(rec)) return err;
    rec->refreshRate = rec->monitorRefreshRate = ScreenRefreshRate(rec->screen);
    rec->shapeKind = alpha ? VL_SHAPE_ALPHA : (mask ? VL_SHAPE_MASK : VL_SHAPE_PLAIN);
    // The host shows no window through its own alpha; a mask-shaped window
    // opens rectangular.
    if (rec->shapeKind == VL_SHAPE_ALPHA) return ERR_SMODEALPHA;
    if (int err = EnsureWindowPort()) return err;

    vlhost::HostWindowSpec spec;
    spec.x = d->x;
    spec.y = d->y;
    spec.width = d->width;
    spec.height = d->height;
    spec.title = d->title;
    spec.borderless = (d->flags & DISPF_BORDERLESS) != 0;
    // A borderless window has no frame to size it by; its size regions do that instead.
    spec.sizeable = (d->flags & DISPF_SIZEABLE) && !(d->flags & DISPF_BORDERLESS);
    spec.activate = activate != 0;
    spec.screen = rec->screen;
    vlhost::HostWindow* w = vlhost::HostOpenWindow(spec);
    if (!w) return ERR_WINDOW;
    // Must be stored before AddRegionGadgets, which does nothing for a record without a window.
    rec->window = w;
    vlhost::HostSetWindowLimits(w, 1, 1, 0, 0);
    AddRegionGadgets(d);
    rec->lastFrameUs = vlhost::NowUs();
    if (activate) PostPlatformEvent(d, VL_EVENT_ACTIVE, 0, 0, 0, nullptr);
    if (ResumeVideosHook) ResumeVideosHook(d);
    return 0;
}

void CloseDisplayWindow(vlDisplay* d) {
    if (d->state == DISPSTATE_MINIMIZED) return;
    vlPlatformWindow* rec = d->window;
    if (!rec || !rec->window) return;
    // Called while the window still exists and before the drawing semaphore is taken.
    if (SuspendVideosHook) SuspendVideosHook(d);
    rec->appWindow = nullptr;
    rec->clipboardHookInstalled = 0;
    // Closing drops the window's queued input and nobody else's; the
    // semaphore keeps a drawing task off the framebuffer meanwhile.
    rec->drawLock.Lock();
    vlhost::HostCloseWindow(rec->window);
    rec->window = nullptr;
    rec->drawLock.Unlock();
}

void AddRegionGadgets(vlDisplay* d) { SetAreas(d); }

void RemoveWindowGadgets(vlDisplay* d) { SetAreas(d); }

// The position plays no part. An exact fit counts: 1920 by 1080 on a screen of that size gives 1.
// A display without a record is measured against the default screen.
int FitsOnScreen(vlDisplay* d, int32_t, int32_t, int32_t outerWidth, int32_t outerHeight) {
    vlhost::HostScreen* screen = d->window ? d->window->screen : DefaultScreen();
    vlhost::HostScreenInfo info = vlhost::HostGetScreenInfo(screen);
    return outerWidth <= info.width && outerHeight <= info.height ? 1 : 0;
}

void ChangeWindowSize(vlDisplay* d) {
    vlPlatformWindow* rec = d->window;
    if (!rec || !rec->window) return;
    vlhost::HostSetWindowBox(rec->window, d->x, d->y, d->width, d->height);
}

void SetWindowTitle(vlDisplay* d) {
    if (d->state != DISPSTATE_OPEN || !d->window || !d->window->window) return;
    vlhost::HostSetWindowTitle(d->window->window, d->title);
}

void MoveDisplayWindow(vlDisplay* d) {
    if (!d->window || !d->window->window) return;
    vlhost::HostMoveWindow(d->window->window, d->x, d->y);
}

void ActivateDisplayWindow(vlDisplay* d, int toFront) {
    if (!d->window || !d->window->window) return;
    vlhost::HostActivateWindow(d->window->window, toFront != 0);
}

// Only stores the values in the record; the host's pointer does not move.
void SetDisplayMousePos(vlDisplay* d, int32_t x, int32_t y) {
    if (!d->window) return;
    d->window->mouseX = x;
    d->window->mouseY = y;
}

vlDisplay* FindDisplayOfWindow(const vlhost::HostWindow* window) {
    // Without this check NULL would match the first display whose window is closed.
    if (!window) return nullptr;
    for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
        if (d->window && d->window->window == window) return d;
    }
    return nullptr;
}
