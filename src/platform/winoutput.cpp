#include "platform/winoutput.h"

#include <algorithm>
#include <cstdlib>

#include "host/video.h"
#include "host/window.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timers.h"
#include "platform/window.h"

namespace {

// One bitmap that scaled refreshes go through, replaced when the size
// changes.
vlBitMap* gScaled = nullptr;

vlhost::HostWindow* OpenWindowOf(vlDisplay* d) {
    if (d->state != DISPSTATE_OPEN || !d->window) return nullptr;
    return d->window->window;
}

// The host's framebuffer is the window's inner area, so the frame's
// borders are not part of the drawing origin there.
int32_t ContentX(const vlDisplay* d) { return d->contentLeft; }
int32_t ContentY(const vlDisplay* d) { return d->contentTop; }

void ToSatellites(vlDisplay* d, int32_t operation, const void* message) {
    for (vlSatellite* s = d->satellites; s; s = s->next) {
        if (s->foreignCode || !s->output) continue;
        s->output(s, operation, message, s->userData, message);
    }
}

uint32_t Opaque(uint32_t colour) { return 0xFF000000u | (colour & 0xFFFFFFu); }

}  // namespace

void BlitToDisplay(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* d, int32_t dx, int32_t dy, int32_t width,
                   int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags) {
    if (!src || !d || width < 1 || height < 1) return;
    vlhost::HostWindow* win = OpenWindowOf(d);
    int32_t destX = dx + ContentX(d), destY = dy + ContentY(d);
    int32_t satX = dx, satY = dy;
    if (scaledWidth && scaledHeight && (win || d->satellites)) {
        if (!gScaled || gScaled->width != scaledWidth || gScaled->height != scaledHeight) {
            FreeScaledOutputCache();
            gScaled = AllocVLBitMapPlain(scaledWidth, scaledHeight);
            if (!gScaled) return;
        }
        // The pixel engine scales in any software format, in the display's
        // scaling mode (non-zero: smooth); only the part the source holds is
        // read.
        if (ScaleBitmapSet(src, nullptr, nullptr, 0, 0, gScaled, std::min(width, src->width),
                           std::min(height, src->height), scaledWidth, scaledHeight, d->scaleMode != 0, nullptr,
                           nullptr, nullptr) != 0)
            return;
        src = gScaled;
        sx = sy = 0;
        width = scaledWidth;
        height = scaledHeight;
        destX = ContentX(d);
        destY = ContentY(d);
        satX = satY = 0;
    }
    vlBitMapLock lock{};
    if (!LockVLBitMap(src, &lock)) return;
    // Only the part of the rectangle the source holds is copied.
    if (sx < 0 || sy < 0 || sx >= lock.width || sy >= lock.height) {
        UnLockVLBitMap(&lock);
        return;
    }
    width = std::min(width, lock.width - sx);
    height = std::min(height, lock.height - sy);
    if (win) {
        // Every bitmap is BGRA32, the window's own layout. Without an
        // alpha window and without videos the plain copy is the only one.
        d->window->drawLock.Lock();
        win->Blit(static_cast<const uint32_t*>(lock.base), static_cast<size_t>(lock.rowLength), sx, sy, destX, destY,
                  width, height);
        d->window->drawLock.Unlock();
    }
    if (!(flags & VL_BLIT_NOSATELLITES) && d->satellites) {
        vlSatBlitMessage m{};
        m.storage = lock.base;
        m.software = 1;
        m.sourceWidth = lock.width;
        m.sourceHeight = lock.height;
        m.rowLength = lock.rowLength;
        m.pixelFormat = static_cast<int32_t>(lock.format);
        m.sx = sx;
        m.sy = sy;
        m.dx = satX;
        m.dy = satY;
        m.width = width;
        m.height = height;
        ToSatellites(d, VL_SAT_BLIT, &m);
    }
    UnLockVLBitMap(&lock);
}

void WriteDisplayPixel(vlDisplay* d, int32_t x, int32_t y, uint32_t colour) {
    if (vlhost::HostWindow* win = OpenWindowOf(d)) {
        d->window->drawLock.Lock();
        win->WritePixel(x + ContentX(d), y + ContentY(d), Opaque(colour));
        d->window->drawLock.Unlock();
    }
    vlSatPixelMessage m{x, y, colour};
    ToSatellites(d, VL_SAT_PIXEL, &m);
}

void FillDisplayRect(vlDisplay* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    if (vlhost::HostWindow* win = OpenWindowOf(d)) {
        d->window->drawLock.Lock();
        win->FillRect(x + ContentX(d), y + ContentY(d), width, height, Opaque(colour));
        d->window->drawLock.Unlock();
    }
    vlSatRectMessage m{x, y, width, height, colour};
    ToSatellites(d, VL_SAT_RECT, &m);
}

void DrawLineDisplay(vlDisplay* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (vlhost::HostWindow* win = OpenWindowOf(d)) {
        const int32_t ox = ContentX(d), oy = ContentY(d);
        const uint32_t argb = Opaque(colour);
        d->window->drawLock.Lock();
        // Bresenham: both end points drawn.
        int32_t x = x1, y = y1;
        const int32_t ax = std::abs(x2 - x1), ay = -std::abs(y2 - y1);
        const int32_t stepX = x1 < x2 ? 1 : -1, stepY = y1 < y2 ? 1 : -1;
        int64_t err = static_cast<int64_t>(ax) + ay;
        for (;;) {
            win->WritePixel(x + ox, y + oy, argb);
            if (x == x2 && y == y2) break;
            const int64_t e2 = 2 * err;
            if (e2 >= ay) {
                err += ay;
                x += stepX;
            }
            if (e2 <= ax) {
                err += ax;
                y += stepY;
            }
        }
        d->window->drawLock.Unlock();
    }
    vlSatLineMessage m{x1, y1, x2, y2, colour};
    ToSatellites(d, VL_SAT_LINE, &m);
}

namespace {
struct FrameWait {
    vlState* vm;
};
void WaitHandlingEvents(uint64_t us, void* ctx) {
    const auto ms = static_cast<int32_t>((us + 999) / 1000);
    WaitTimeout(static_cast<FrameWait*>(ctx)->vm, ms);
}
}  // namespace

void WaitFrameSync(vlState* vm, vlDisplay* d) {
    vlPlatformWindow* rec = d ? d->window : nullptr;
    if (!rec) return;
    vlhost::HostFrameSync sync;
    sync.refreshHz = rec->refreshRate;
    sync.monitorHz = rec->monitorRefreshRate;
    sync.limit = vlPlatform.fpsLimit;
    FrameWait ctx{vm};
    vlhost::HostWaitFrameSync(sync, &rec->lastFrameUs, WaitHandlingEvents, &ctx);
}

int IsOnDefaultScreen(vlDisplay* d) {
    if (!d || !d->window || !d->window->window) return 0;
    return d->window->window->screen() == DefaultScreen() ? 1 : 0;
}

void FreeScaledOutputCache() {
    if (gScaled) FreeVLBitMap(gScaled);
    gScaled = nullptr;
}
