// Helpers of the wrappers that follow the kernel frame: locking (or using
// a lock the caller holds), choosing the kernel by bytes per pixel, and
// reading planes through the platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/frame.h"
#include "vm/errcodes.h"

namespace vlpixel {

// Runs fn(lock) on the bitmap's lock: the given one as it is, or a new
// one that is released afterwards. ERR_LOCKBMAP when the bitmap cannot be
// locked, else 0.
template <typename Fn>
int WithLock(vlBitMap* bitmap, vlBitMapLock* given, Fn fn) {
    if (given) {
        fn(*given);
        return 0;
    }
    vlBitMapLock lock = {};
    if (!vlPixelHost.LockVLBitMap(bitmap, &lock)) return ERR_LOCKBMAP;
    fn(lock);
    vlPixelHost.UnLockVLBitMap(&lock);
    return 0;
}

// Two bitmaps locked in order (first, then second) and released in the
// reverse order; when the second lock fails the first is released.
template <typename Fn>
int WithLocks(vlBitMap* first, vlBitMap* second, Fn fn) {
    vlBitMapLock a = {}, b = {};
    if (!vlPixelHost.LockVLBitMap(first, &a)) return ERR_LOCKBMAP;
    if (!vlPixelHost.LockVLBitMap(second, &b)) {
        vlPixelHost.UnLockVLBitMap(&a);
        return ERR_LOCKBMAP;
    }
    fn(a, b);
    vlPixelHost.UnLockVLBitMap(&b);
    vlPixelHost.UnLockVLBitMap(&a);
    return 0;
}

// The kernel for the depth: 4, 3 or 2 bytes per pixel; any other runs
// nothing.
template <typename K, typename... Args>
void ByDepth(int32_t bytesPerPixel, K k32, K k24, K k16, Args... args) {
    switch (bytesPerPixel) {
    case 4: k32(args...); break;
    case 3: k24(args...); break;
    case 2: k16(args...); break;
    default: break;
    }
}

inline bool KnownDepth(int32_t bytesPerPixel) { return bytesPerPixel >= 2 && bytesPerPixel <= 4; }

// A plane's memory and bytes per row; NULL and 0 for an absent plane.
inline uint8_t* PlaneMem(vlPlane* plane) { return plane ? vlPixelHost.PlaneMemory(plane) : nullptr; }
inline int32_t PlaneBpr(vlPlane* plane) { return plane ? vlPixelHost.PlaneBytesPerRow(plane) : 0; }

// Locks the source and destination bitmaps and runs a set kernel (scale,
// transform) with the pixel fields taken from the locks: the source's
// pixel (sx, sy), its row length, format and depth, the destination's base
// and row length. Bitmaps of two depths cannot share a kernel, so then
// only the planes are worked on; at a depth other than 2, 3 or 4 nothing
// runs. 0 or ERR_LOCKBMAP.
template <typename Params>
int RunOnLocked(vlBitMap* src, vlBitMap* dst, int32_t sx, int32_t sy, Params& p, void (*kernel)(const Params*)) {
    return WithLocks(src, dst, [&](vlBitMapLock& s, vlBitMapLock& d) {
        if (!KnownDepth(s.bytesPerPixel)) return;
        if (s.bytesPerPixel == d.bytesPerPixel) {
            p.src = static_cast<const uint8_t*>(s.base) +
                    (static_cast<ptrdiff_t>(sy) * s.rowLength + sx) * s.bytesPerPixel;
            p.dst = d.base;
        }
        p.srcRowLength = s.rowLength;
        p.dstRowLength = d.rowLength;
        p.format = s.format;
        p.bytesPerPixel = s.bytesPerPixel;
        kernel(&p);
    });
}

// The parts of a new set one call has made so far, freed together when a
// later step fails.
struct NewSet {
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    void Free() {
        if (bitmap) vlPixelHost.FreeVLBitMap(bitmap);
        vlPixelHost.FreeMaskBitMap(mask);
        vlPixelHost.FreeAlphaBitMap(alpha);
        *this = NewSet{};
    }
    // Hands each part to its place (when given).
    void Store(vlBitMap** b, vlPlane** m, vlPlane** a) const {
        if (b) *b = bitmap;
        if (m) *m = mask;
        if (a) *a = alpha;
    }
};

}  // namespace vlpixel
