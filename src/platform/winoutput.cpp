#include "platform/winoutput.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/cliprect.h"
#include "host/task.h"
#include "host/video.h"
#include "host/window.h"
#include "pixel/blit.h"
#include "pixel/format.h"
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

void ToSatellites(vlDisplay* d, int32_t operation, const void* message) { CallSatellites(d, operation, message); }

// Counts a walk of the display's satellites; the last one to end frees the
// nodes detached meanwhile (also when a satellite's call unwinds).
class SatelliteWalk {
public:
    explicit SatelliteWalk(vlDisplay* d) : d_(d) { d_->satelliteWalks++; }
    ~SatelliteWalk() {
        if (--d_->satelliteWalks > 0) return;
        for (vlSatellite** link = &d_->satellites; *link != nullptr;) {
            vlSatellite* s = *link;
            if (s->detached != 0) {
                *link = s->next;
                FreeMemory(s);
            } else {
                link = &s->next;
            }
        }
    }
    SatelliteWalk(const SatelliteWalk&) = delete;
    SatelliteWalk& operator=(const SatelliteWalk&) = delete;

private:
    vlDisplay* d_;
};

uint32_t Opaque(uint32_t colour) { return 0xFF000000u | (colour & 0xFFFFFFu); }

// Copies the rectangle r of a locked source into the window at r's
// destination, both already clipped. The window holds BGRA32 words: a
// source in that format is copied as it is, any other is converted row by
// row into opaque ARGB words first.
void CopyToWindow(vlhost::HostWindow* win, const vlBitMapLock& lock, const vlhost::ClipBox& r) {
    const int sx = static_cast<int>(r.sx), sy = static_cast<int>(r.sy);
    const int dx = static_cast<int>(r.dx), dy = static_cast<int>(r.dy);
    const int w = static_cast<int>(r.w), h = static_cast<int>(r.h);
    if (lock.format == PIXFMT_BGRA32 && lock.bytesPerPixel == 4) {
        win->Blit(static_cast<const uint32_t*>(lock.base), static_cast<size_t>(lock.rowLength), sx, sy, dx, dy, w, h);
        return;
    }
    std::vector<uint32_t> row(static_cast<size_t>(w));
    const size_t bpp = static_cast<size_t>(lock.bytesPerPixel);
    const size_t rowBytes = static_cast<size_t>(lock.rowLength) * bpp;
    for (int y = 0; y < h; y++) {
        const uint8_t* p = static_cast<const uint8_t*>(lock.base) + static_cast<size_t>(sy + y) * rowBytes +
                           static_cast<size_t>(sx) * bpp;
        for (int x = 0; x < w; x++, p += bpp) {
            uint8_t rgb[3];
            GetPixelRGB(p, lock.format, rgb);
            row[static_cast<size_t>(x)] = 0xFF000000u | (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
        }
        win->Blit(row.data(), row.size(), 0, 0, dx, dy + y, w, 1);
    }
}

// CopyToWindow that leaves the window's pixels alone where the video mask
// is clear (the areas of playing videos); the mask is in picture
// coordinates, the window's origin at (ox, oy) of it.
void CopyToWindowSparing(vlhost::HostWindow* win, const vlBitMapLock& lock, const vlhost::ClipBox& r,
                         const vlPlane* mask, int64_t ox, int64_t oy) {
    auto spared = [&](int64_t wx, int64_t wy) {
        const int64_t px = wx - ox, py = wy - oy;
        if (px < 0 || py < 0 || py >= mask->rows || px >= int64_t{mask->bytesPerRow} * 8) return false;
        return (mask->memory[py * mask->bytesPerRow + (px >> 3)] & (0x80 >> (px & 7))) == 0;
    };
    win->drawLock().Lock();
    std::vector<uint32_t> kept;
    uint32_t* pixels = win->pixels();
    const size_t stride = win->stride();
    for (int64_t y = r.dy; y < r.dy + r.h; y++)
        for (int64_t x = r.dx; x < r.dx + r.w; x++)
            if (spared(x, y)) kept.push_back(pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]);
    CopyToWindow(win, lock, r);
    size_t i = 0;
    for (int64_t y = r.dy; y < r.dy + r.h; y++)
        for (int64_t x = r.dx; x < r.dx + r.w; x++)
            if (spared(x, y)) pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] = kept[i++];
    win->drawLock().Unlock();
}

// Calls plot(x, y) for the points of the line from (x1, y1) to (x2, y2),
// both ends included, that lie within [0, width) x [0, height), without
// visiting the others. The points are those DrawStyledLine gives a picture:
// the walk starts at the end with the smaller coordinate on the longer axis
// (the first end when they are equal), and point k (k = 0 at that start)
// lies k steps along the longer axis and
// floor((2 * shorter * k + longer) / (2 * longer)) along the shorter one,
// where longer and shorter are the line's extents on the two axes. Ties
// round away from the start, so a walk from the other end would name other
// pixels. The shorter axis moves one way only, so the steps inside form
// one range.
template <typename Plot>
void ClippedLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t width, int64_t height, Plot plot) {
    const int64_t dx = x2 > x1 ? x2 - x1 : x1 - x2, dy = y2 > y1 ? y2 - y1 : y1 - y2;
    const bool xMajor = dx >= dy;
    if (xMajor ? x2 < x1 : y2 < y1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const int64_t a1 = xMajor ? x1 : y1, b1 = xMajor ? y1 : x1;
    const int64_t da = xMajor ? dx : dy, db = xMajor ? dy : dx;
    const int64_t sa = (xMajor ? x1 < x2 : y1 < y2) ? 1 : -1, sb = (xMajor ? y1 < y2 : x1 < x2) ? 1 : -1;
    const int64_t aLimit = xMajor ? width : height, bLimit = xMajor ? height : width;
    auto minorAt = [&](int64_t k) -> int64_t {
        if (da == 0) return b1;
        return b1 + sb * static_cast<int64_t>((__int128{2} * db * k + da) / (__int128{2} * da));
    };
    // The steps whose longer-axis position is inside.
    int64_t lo = sa > 0 ? std::max<int64_t>(0, -a1) : std::max<int64_t>(0, a1 - (aLimit - 1));
    int64_t hi = sa > 0 ? std::min(da, aLimit - 1 - a1) : std::min(da, a1);
    if (lo > hi) return;
    // Narrowed to those whose shorter-axis position is inside: before(k)
    // holds up to some step, past(k) from some step on.
    auto before = [&](int64_t k) { return sb > 0 ? minorAt(k) < 0 : minorAt(k) >= bLimit; };
    auto past = [&](int64_t k) { return sb > 0 ? minorAt(k) >= bLimit : minorAt(k) < 0; };
    for (int64_t l = lo, h = hi + 1; l < h;) {  // first step not before
        const int64_t m = l + (h - l) / 2;
        if (before(m)) l = m + 1, lo = l;
        else h = m;
    }
    for (int64_t l = lo - 1, h = hi; l < h;) {  // last step not past
        const int64_t m = h - (h - l) / 2;
        if (past(m)) h = m - 1, hi = h;
        else l = m;
    }
    for (int64_t k = lo; k <= hi; k++) {
        const int64_t a = a1 + sa * k, b = minorAt(k);
        if (xMajor) plot(a, b);
        else plot(b, a);
    }
}

// The scaled refresh straight into the window's framebuffer, without the
// scaled copy in between: a BGRA32 source and a scaled picture that lies
// wholly inside the window. False when it cannot take that road.
bool ScaleIntoWindow(vlBitMap* src, int32_t width, int32_t height, vlDisplay* d, vlhost::HostWindow* win,
                     int32_t scaledWidth, int32_t scaledHeight) {
    const int64_t x = ContentX(d), y = ContentY(d);
    if (x < 0 || y < 0 || x + scaledWidth > win->width() || y + scaledHeight > win->height()) return false;
    vlBitMapLock lock{};
    if (!LockVLBitMap(src, &lock)) return false;
    bool done = false;
    if (lock.format == PIXFMT_BGRA32 && lock.bytesPerPixel == 4) {
        d->window->drawLock.Lock();
        win->drawLock().Lock();
        uint32_t* to = win->pixels() + static_cast<size_t>(y) * win->stride() + static_cast<size_t>(x);
        done = ScaleARGBWords(static_cast<const uint32_t*>(lock.base), std::min(width, lock.width),
                              std::min(height, lock.height), lock.rowLength, to, scaledWidth, scaledHeight,
                              static_cast<int32_t>(win->stride()), d->scaleMode != 0, 0) == 0;
        if (done) win->MarkDirty(static_cast<int>(x), static_cast<int>(y), scaledWidth, scaledHeight);
        win->drawLock().Unlock();
        d->window->drawLock.Unlock();
    }
    UnLockVLBitMap(&lock);
    return done;
}

void BlitSparing(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* d, int32_t dx, int32_t dy, int32_t width,
                 int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags, vlPlane* videoMask);

}  // namespace

void CallSatellites(vlDisplay* d, int32_t operation, const void* message) {
    SatelliteWalk walk(d);
    for (vlSatellite* s = d->satellites; s != nullptr; s = s->next) {
        if (s->foreignCode != 0 || s->detached != 0 || s->output == nullptr) continue;
        s->output(s, operation, message, s->userData, message);
    }
}

vlPlane* (*BuildVideoMaskHook)(int32_t, int32_t, vlDisplay*) = nullptr;

void BlitToDisplay(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* d, int32_t dx, int32_t dy, int32_t width,
                   int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags) {
    if (!src || !d || width < 1 || height < 1) return;
    vlPlane* videoMask = nullptr;
    if (!(flags & VL_BLIT_NOVIDEOMASK) && BuildVideoMaskHook) videoMask = BuildVideoMaskHook(d->width, d->height, d);
    BlitSparing(src, sx, sy, d, dx, dy, width, height, scaledWidth, scaledHeight, flags, videoMask);
    if (videoMask) FreeMaskBitMap(videoMask);
}

namespace {

// The rectangle h (already cut to the source) of a locked source to the
// display's satellites.
void BlitToSatellites(const vlBitMapLock& lock, vlDisplay* d, const vlBlitRect& h, const vlPlane* videoMask) {
    vlSatBlitMessage m{};
    if (videoMask) {
        m.videoMask = videoMask->memory;
        m.videoMaskBytesPerRow = videoMask->bytesPerRow;
    }
    m.storage = lock.base;
    m.software = 1;
    m.sourceWidth = lock.width;
    m.sourceHeight = lock.height;
    m.rowLength = lock.rowLength;
    m.pixelFormat = static_cast<int32_t>(lock.format);
    m.sx = h.srcX;
    m.sy = h.srcY;
    m.dx = h.dstX;
    m.dy = h.dstY;
    m.width = h.width;
    m.height = h.height;
    ToSatellites(d, VL_SAT_BLIT, &m);
}

// Whether a playing video shares the window, where drawing must spare it
// (unless VL_BLIT_NOVIDEOMASK).
bool VideoInWindow(vlDisplay* d, uint32_t flags) {
    if ((flags & VL_BLIT_NOVIDEOMASK) || !BuildVideoMaskHook) return false;
    vlPlane* videoMask = BuildVideoMaskHook(d->width, d->height, d);
    if (!videoMask) return false;
    FreeMaskBitMap(videoMask);
    return true;
}

// The rectangles of a locked source into the window (under its drawing
// semaphore, taken once) and then to the satellites. A rectangle's part
// outside the source is not copied, and one that is empty or starts
// outside it is left out.
void RectsToDisplay(const vlBitMapLock& lock, vlDisplay* d, const vlBlitRect* rects, int32_t count, uint32_t flags,
                    vlPlane* videoMask) {
    auto held = [&lock](vlBlitRect r, vlBlitRect* out) {
        if (r.width < 1 || r.height < 1 || r.srcX < 0 || r.srcY < 0 || r.srcX >= lock.width || r.srcY >= lock.height)
            return false;
        r.width = std::min(r.width, lock.width - r.srcX);
        r.height = std::min(r.height, lock.height - r.srcY);
        *out = r;
        return true;
    };
    if (vlhost::HostWindow* win = OpenWindowOf(d)) {
        // A BGRA32 source goes into the framebuffer as it is: under the
        // framebuffer's semaphore, taken once, by the pixel engine's list
        // copy, and marked dirty once.
        const bool direct = !videoMask && lock.format == PIXFMT_BGRA32 && lock.bytesPerPixel == 4;
        d->window->drawLock.Lock();
        if (direct) win->drawLock().Lock();
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        // The whole list in one copy where room for it can be had: the
        // pixel engine then copies columns across the whole width a row of
        // the pictures at a time, where chunks of kChunk went down the rows
        // a strip at a time (VBLINDS8 on a plain layer about a quarter
        // faster).
        constexpr int32_t kChunk = 64;
        vlBlitRect onStack[kChunk];
        auto* room = direct && count > kChunk
                         ? static_cast<vlBlitRect*>(std::malloc(sizeof(vlBlitRect) * static_cast<size_t>(count)))
                         : nullptr;
        vlBlitRect* const chunk = room != nullptr ? room : onStack;
        const int32_t chunkSize = room != nullptr ? count : kChunk;
        int32_t inChunk = 0;
        auto copyChunk = [&] {
            BltPixelRects(lock.base, lock.rowLength, win->pixels(), static_cast<int32_t>(win->stride()), 4, chunk,
                          inChunk);
            inChunk = 0;
        };
        for (int32_t i = 0; i < count; i++) {
            vlBlitRect h;
            if (!held(rects[i], &h)) continue;
            vlhost::ClipBox r{h.srcX, h.srcY, int64_t{h.dstX} + ContentX(d), int64_t{h.dstY} + ContentY(d), h.width,
                              h.height};
            if (!vlhost::ClipBlit(r, lock.width, lock.height, win->width(), win->height())) continue;
            if (videoMask) {
                CopyToWindowSparing(win, lock, r, videoMask, ContentX(d), ContentY(d));
            } else if (!direct) {
                CopyToWindow(win, lock, r);
            } else {
                chunk[inChunk++] = {static_cast<int32_t>(r.sx), static_cast<int32_t>(r.sy), static_cast<int32_t>(r.dx),
                                    static_cast<int32_t>(r.dy), static_cast<int32_t>(r.w), static_cast<int32_t>(r.h)};
                if (inChunk == chunkSize) copyChunk();
                left = std::min(left, r.dx);
                top = std::min(top, r.dy);
                right = std::max(right, r.dx + r.w);
                bottom = std::max(bottom, r.dy + r.h);
            }
        }
        if (direct) {
            if (inChunk > 0) copyChunk();
            if (right > left) {
                win->MarkDirty(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                               static_cast<int>(bottom - top));
            }
            win->drawLock().Unlock();
        }
        d->window->drawLock.Unlock();
        std::free(room);
    }
    if ((flags & VL_BLIT_NOSATELLITES) || !d->satellites) return;
    for (int32_t i = 0; i < count; i++) {
        vlBlitRect h;
        if (held(rects[i], &h)) BlitToSatellites(lock, d, h, videoMask);
    }
}

void BlitSparing(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* d, int32_t dx, int32_t dy, int32_t width,
                 int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags, vlPlane* videoMask) {
    vlhost::HostWindow* win = OpenWindowOf(d);
    const bool toSatellites = !(flags & VL_BLIT_NOSATELLITES) && d->satellites;
    if (scaledWidth && scaledHeight && win && !toSatellites && !videoMask && sx == 0 && sy == 0 &&
        ScaleIntoWindow(src, width, height, d, win, scaledWidth, scaledHeight))
        return;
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
        // The scaled picture lands at the picture's origin.
        src = gScaled;
        sx = sy = dx = dy = 0;
        width = scaledWidth;
        height = scaledHeight;
    }
    vlBitMapLock lock{};
    if (!LockVLBitMap(src, &lock)) return;
    const vlBlitRect r{sx, sy, dx, dy, width, height};
    RectsToDisplay(lock, d, &r, 1, flags, videoMask);
    UnLockVLBitMap(&lock);
}

}  // namespace

void BlitRectsToDisplay(vlBitMap* src, const vlBlitRect* rects, int32_t count, vlDisplay* d, uint32_t flags) {
    if (!src || !d || count < 1) return;
    vlPlane* videoMask = nullptr;
    if (!(flags & VL_BLIT_NOVIDEOMASK) && BuildVideoMaskHook) videoMask = BuildVideoMaskHook(d->width, d->height, d);
    vlBitMapLock lock{};
    if (LockVLBitMap(src, &lock)) {
        RectsToDisplay(lock, d, rects, count, flags, videoMask);
        UnLockVLBitMap(&lock);
    }
    if (videoMask) FreeMaskBitMap(videoMask);
}

bool CopyRectsToDisplay(vlBitMap* src, vlBitMap* copy, const vlBlitRect* rects, int32_t count, int32_t showX,
                        int32_t showY, vlDisplay* d, uint32_t flags) {
    if (!src || !copy || !d || count < 1) return false;
    vlhost::HostWindow* win = OpenWindowOf(d);
    if (!win || src->bytesPerPixel != 4 || copy->bytesPerPixel != 4 || src->format != PIXFMT_BGRA32 ||
        copy->format != PIXFMT_BGRA32)
        return false;
    // Only where nothing is cut: each rectangle lies inside both pictures
    // and, moved by the offset, inside the window. Each bound holds for
    // every rectangle when it holds for the extreme one, so the list is
    // walked once for its extremes: the least of each corner's coordinates,
    // width and height, and the greatest of each far corner's. With every
    // coordinate at least 0, the far corners fit in 32 unsigned bits.
    int32_t srcX = INT32_MAX, srcY = INT32_MAX, dstX = INT32_MAX, dstY = INT32_MAX, thinnest = INT32_MAX;
    uint32_t srcX2 = 0, srcY2 = 0, dstX2 = 0, dstY2 = 0;
    for (int32_t i = 0; i < count; i++) {
        const vlBlitRect& r = rects[i];
        thinnest = std::min({thinnest, r.width, r.height});
        srcX = std::min(srcX, r.srcX), srcY = std::min(srcY, r.srcY);
        dstX = std::min(dstX, r.dstX), dstY = std::min(dstY, r.dstY);
        srcX2 = std::max(srcX2, uint32_t(r.srcX) + uint32_t(r.width));
        srcY2 = std::max(srcY2, uint32_t(r.srcY) + uint32_t(r.height));
        dstX2 = std::max(dstX2, uint32_t(r.dstX) + uint32_t(r.width));
        dstY2 = std::max(dstY2, uint32_t(r.dstY) + uint32_t(r.height));
    }
    const int64_t ox = int64_t{showX} + ContentX(d), oy = int64_t{showY} + ContentY(d);
    if (thinnest < 1 || srcX < 0 || srcY < 0 || dstX < 0 || dstY < 0 || int64_t{srcX2} > src->width ||
        int64_t{srcY2} > src->height || int64_t{dstX2} > copy->width || int64_t{dstY2} > copy->height ||
        dstX + ox < 0 || dstY + oy < 0 || dstX2 + ox > win->width() || dstY2 + oy > win->height())
        return false;
    const int64_t left = dstX, top = dstY, right = dstX2, bottom = dstY2;
    if (VideoInWindow(d, flags)) return false;
    d->window->drawLock.Lock();
    win->drawLock().Lock();
    // Three separate blocks, as they always are, spare the copy its own
    // search for shared memory.
    const auto block = [](const void* base, size_t bytes) {
        const auto at = reinterpret_cast<uintptr_t>(base);
        return std::pair{at, at + bytes};
    };
    const auto srcBlock = block(src->storage, size_t(src->rowLength) * size_t(src->height) * 4);
    const auto copyBlock = block(copy->storage, size_t(copy->rowLength) * size_t(copy->height) * 4);
    const auto winBlock = block(win->pixels(), win->stride() * size_t(win->height()) * 4);
    const auto apart = [](std::pair<uintptr_t, uintptr_t> a, std::pair<uintptr_t, uintptr_t> b) {
        return a.second <= b.first || b.second <= a.first;
    };
    if (apart(srcBlock, copyBlock) && apart(srcBlock, winBlock))
        BltPixelRectsApart(src->storage, src->rowLength, copy->storage, copy->rowLength, win->pixels(),
                           static_cast<int32_t>(win->stride()), static_cast<int32_t>(ox), static_cast<int32_t>(oy), 4,
                           rects, count);
    else
        BltPixelRectsTwice(src->storage, src->rowLength, copy->storage, copy->rowLength, win->pixels(),
                           static_cast<int32_t>(win->stride()), static_cast<int32_t>(ox), static_cast<int32_t>(oy), 4,
                           rects, count);
    win->MarkDirty(static_cast<int>(left + ox), static_cast<int>(top + oy), static_cast<int>(right - left),
                   static_cast<int>(bottom - top));
    win->drawLock().Unlock();
    d->window->drawLock.Unlock();
    if (!(flags & VL_BLIT_NOSATELLITES) && d->satellites) {
        vlBitMapLock lock{};
        if (LockVLBitMap(copy, &lock)) {
            for (int32_t i = 0; i < count; i++) {
                const vlBlitRect& r = rects[i];
                BlitToSatellites(lock, d, {r.dstX, r.dstY, r.dstX + showX, r.dstY + showY, r.width, r.height},
                                 nullptr);
            }
            UnLockVLBitMap(&lock);
        }
    }
    return true;
}

bool OpenWindowRows(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* d, int32_t dx, int32_t dy, int32_t width,
                    int32_t height, uint32_t flags, vlWindowRows* rows) {
    if (!src || !d || width < 1 || height < 1) return false;
    vlhost::HostWindow* win = OpenWindowOf(d);
    if (!win || !src->storage || src->format != PIXFMT_BGRA32 || src->bytesPerPixel != 4) return false;
    // The rectangle whole inside the source and the window, as the copy
    // would leave it.
    if (sx < 0 || sy < 0 || int64_t{sx} + width > src->width || int64_t{sy} + height > src->height) return false;
    const int64_t wx = int64_t{dx} + ContentX(d), wy = int64_t{dy} + ContentY(d);
    if (wx < 0 || wy < 0 || wx + width > win->width() || wy + height > win->height()) return false;
    if (VideoInWindow(d, flags)) return false;
    d->window->drawLock.Lock();
    win->drawLock().Lock();
    *rows = vlWindowRows{win->pixels() + static_cast<size_t>(wy) * win->stride() + static_cast<size_t>(wx),
                         win->stride(), src, d, sx, sy, dx, dy, width, height, static_cast<int32_t>(wx),
                         static_cast<int32_t>(wy), flags};
    return true;
}

void CloseWindowRows(vlWindowRows* rows) {
    vlDisplay* d = rows->display;
    vlhost::HostWindow* win = d->window->window;
    win->MarkDirty(rows->windowX, rows->windowY, rows->width, rows->height);
    win->drawLock().Unlock();
    d->window->drawLock.Unlock();
    if ((rows->flags & VL_BLIT_NOSATELLITES) || !d->satellites) return;
    vlBitMapLock lock{};
    if (!LockVLBitMap(rows->src, &lock)) return;
    BlitToSatellites(lock, d, vlBlitRect{rows->sx, rows->sy, rows->dx, rows->dy, rows->width, rows->height}, nullptr);
    UnLockVLBitMap(&lock);
}

void WriteDisplayPixel(vlDisplay* d, int32_t x, int32_t y, uint32_t colour) {
    if (vlhost::HostWindow* win = OpenWindowOf(d)) {
        vlhost::ClipBox r{0, 0, int64_t{x} + ContentX(d), int64_t{y} + ContentY(d), 1, 1};
        if (vlhost::ClipFill(r, win->width(), win->height())) {
            d->window->drawLock.Lock();
            win->WritePixel(static_cast<int>(r.dx), static_cast<int>(r.dy), Opaque(colour));
            d->window->drawLock.Unlock();
        }
    }
    vlSatPixelMessage m{x, y, colour};
    ToSatellites(d, VL_SAT_PIXEL, &m);
}

void FillDisplayRect(vlDisplay* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    if (vlhost::HostWindow* win = OpenWindowOf(d)) {
        vlhost::ClipBox r{0, 0, int64_t{x} + ContentX(d), int64_t{y} + ContentY(d), width, height};
        if (vlhost::ClipFill(r, win->width(), win->height())) {
            d->window->drawLock.Lock();
            win->FillRect(static_cast<int>(r.dx), static_cast<int>(r.dy), static_cast<int>(r.w),
                          static_cast<int>(r.h), Opaque(colour));
            d->window->drawLock.Unlock();
        }
    }
    vlSatRectMessage m{x, y, width, height, colour};
    ToSatellites(d, VL_SAT_RECT, &m);
}

void DrawLineDisplay(vlDisplay* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (vlhost::HostWindow* win = OpenWindowOf(d)) {
        const int64_t ox = ContentX(d), oy = ContentY(d);
        const uint32_t argb = Opaque(colour);
        d->window->drawLock.Lock();
        // The window's framebuffer semaphore is taken once for the line.
        vlhost::Semaphore& pixelsLock = win->drawLock();
        pixelsLock.Lock();
        uint32_t* pixels = win->pixels();
        const size_t stride = win->stride();
        int64_t left = INT64_MAX, top = INT64_MAX, right = -1, bottom = -1;
        ClippedLine(int64_t{x1} + ox, int64_t{y1} + oy, int64_t{x2} + ox, int64_t{y2} + oy, win->width(),
                    win->height(), [&](int64_t x, int64_t y) {
                        pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] = argb;
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    });
        if (right >= 0) {
            win->MarkDirty(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left + 1),
                           static_cast<int>(bottom - top + 1));
        }
        pixelsLock.Unlock();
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
    // The frame about to be presented is composed first.
    ComposeDisplays(vm, 0);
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
