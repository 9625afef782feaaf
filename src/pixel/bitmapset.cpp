/*
 * Works in two layers: entry points take bitmap and plane handles, lock the bitmaps, gather
 * addresses, row sizes and depth into a parameter struct, and hand it to a kernel working on plain
 * memory. A flip runs its own row loops, while blends, mixes and merges go to kernels declared
 * elsewhere, those on pixels chosen by depth. Planes are read by address without a lock, and pixel
 * addresses are used only inside the lambda given to WithLock or WithLocks. Temporary memory is
 * obtained before any lock is taken and given back after it ends.
 */
#include "pixel/bitmapset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "pixel/alpha.h"
#include "pixel/avx2_set.h"
#include "pixel/effects.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/plane.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

// ---------------------------------------------------------------------------
// Flip

// Exchanges n bytes (the compiler turns the loop into vector code).
void SwapBytes(uint8_t* a, uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) std::swap(a[i], b[i]);
}

// Pixels move as raw bytes through memcpy, so a 3-byte pixel needs no alignment. The two addresses
// must be different pixels, since memcpy does not allow overlap.
template <int BPP>
inline void SwapPixels(uint8_t* a, uint8_t* b) {
    uint8_t t[BPP];
    std::memcpy(t, a, BPP);
    std::memcpy(a, b, BPP);
    std::memcpy(b, t, BPP);
}

// Pixel c and pixel n - 1 - c exchange for c below n / 2.
template <int BPP>
void MirrorRow(uint8_t* row, int32_t n) {
    // The indices stop before they meet, so the middle pixel of an odd row is never swapped with
    // itself. For n = 5 the pairs are 0 and 4, then 1 and 3; for n of 0 or 1 nothing runs.
    for (int32_t c = 0, e = n - 1; c < e; ++c, --e) SwapPixels<BPP>(row + BPP * c, row + BPP * e);
}

// The vector code takes eight 32-bit pixels from each end at a time.
void MirrorPixelRow(uint8_t* row, int32_t n, int32_t bpp) {
    switch (bpp) {
    case 4: {
        int32_t done = 0;
        if (gPath == vlPixelPath::Avx2) done = avx2::MirrorRow32(row, n);
        // The vector code's count applies to both ends, so what is left is the middle of the row.
        // With n = 37 and done = 16, the scalar loop mirrors the 5 pixels from 16 to 20.
        MirrorRow<4>(row + 4 * done, n - 2 * done);
        break;
    }
    case 3: MirrorRow<3>(row, n); break;
    case 2: MirrorRow<2>(row, n); break;
    default: break;
    }
}

// Mask bit c takes bit w - 1 - c of the row's copy, one bit at a time.
void MirrorMaskScalar(uint8_t* row, uint8_t* copy, int32_t w, int32_t bytesPerRow) {
    // Without the copy, the second half of the loop would read bits that the first half had
    // already replaced. The whole row is copied, so the buffer must hold bytesPerRow bytes even
    // when the width needs fewer.
    std::memcpy(copy, row, static_cast<size_t>(bytesPerRow));
    for (int32_t c = 0; c < w; ++c) PutMaskBit(row, c, MaskBit(copy, w - 1 - c));
}

// Built at compile time: entry i holds the bits of i in opposite order, so 0x01 gives 0x80 and
// 0x06 gives 0x60.
constexpr std::array<uint8_t, 256> kBitReversed = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int k = 0; k < 8; ++k)
            if (i & (1 << k)) r |= 0x80 >> k;
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}();

// The same a byte at a time: reversing the order of the row's bytes and
// the bits in each gives bit m = copy bit (8 nb - 1 - m); the result is
// that sequence moved left by 8 nb - w bits. Bits beyond the width keep
// their values.
void MirrorMaskFast(uint8_t* row, uint8_t* copy, int32_t w) {
    const int32_t nb = (w + 7) >> 3;
    const int shift = 8 * nb - w;
    std::memcpy(copy, row, static_cast<size_t>(nb));
    // An index past the last byte reads as zero, which lets the final byte ask for a following one
    // without leaving the copy.
    auto reversed = [&](int32_t k) -> unsigned { return k < nb ? kBitReversed[copy[nb - 1 - k]] : 0u; };
    for (int32_t k = 0; k < nb; ++k) {
        // For w = 12, nb is 2 and shift is 4. Copy bytes AB C0 (hex) reverse to 03 D5; byte 0
        // becomes 30 | 0D = 3D and byte 1 starts as 50. The copy's bits beyond the width end up at
        // the front of the reversed sequence, where the shift and the 0xFF mask drop them.
        const unsigned bits = shift ? ((reversed(k) << shift) | (reversed(k + 1) >> (8 - shift))) & 0xFF
                                    : reversed(k);
        if (k == nb - 1) {
            // The top 8 - shift bits of the last byte lie within the width. In the 12-bit case
            // valid is F0, so the low four bits come from row[k], which still has its old value
            // because no earlier step wrote it.
            const unsigned valid = (0xFFu << shift) & 0xFF;
            row[k] = static_cast<uint8_t>((bits & valid) | (row[k] & ~valid));
        } else {
            row[k] = static_cast<uint8_t>(bits);
        }
    }
}

void FlipUpsideDown(const vlFlipParams* p) {
    const int32_t h = p->height;
    const size_t pixelBytes = static_cast<size_t>(p->width) * p->bytesPerPixel;
    // Stopping at h / 2 matters: going on to h would exchange each pair twice and restore the
    // original. With h = 5, rows 0 and 4 and rows 1 and 3 change places, and row 2 stays.
    for (int32_t r = 0; r < h / 2; ++r) {
        const ptrdiff_t other = ptrdiff_t{h} - 1 - r;
        // An unknown depth or missing pixels leaves out only this part; the planes are still
        // turned.
        if (p->pixels && KnownDepth(p->bytesPerPixel))
            SwapBytes(PixelAddr(p->pixels, p->rowLength, p->bytesPerPixel, 0, r),
                      PixelAddr(p->pixels, p->rowLength, p->bytesPerPixel, 0, other), pixelBytes);
        if (p->mask)
            SwapBytes(PlaneRow(p->mask, p->maskBytesPerRow, r), PlaneRow(p->mask, p->maskBytesPerRow, other),
                      static_cast<size_t>(p->maskBytesPerRow));
        if (p->alpha)
            SwapBytes(PlaneRow(p->alpha, p->alphaBytesPerRow, r), PlaneRow(p->alpha, p->alphaBytesPerRow, other),
                      static_cast<size_t>(p->alphaBytesPerRow));
    }
}

// The fast flag selects only the mask routine. MirrorPixelRow looks at gPath itself, and alpha
// bytes use the scalar loop on every path.
void FlipLeftRight(const vlFlipParams* p, bool fast) {
    const int32_t w = p->width;
    for (int32_t r = 0; r < p->height; ++r) {
        if (p->pixels && KnownDepth(p->bytesPerPixel))
            MirrorPixelRow(PixelAddr(p->pixels, p->rowLength, p->bytesPerPixel, 0, r), w, p->bytesPerPixel);
        if (p->alpha) MirrorRow<1>(PlaneRow(p->alpha, p->alphaBytesPerRow, r), w);
        // Both mask routines need the work row, so a mask given without one is left as it is.
        // FlipBitmap supplies it whenever it mirrors a mask.
        if (p->mask && p->rowBuffer) {
            uint8_t* row = PlaneRow(p->mask, p->maskBytesPerRow, r);
            if (fast) MirrorMaskFast(row, p->rowBuffer, w);
            else MirrorMaskScalar(row, p->rowBuffer, w, p->maskBytesPerRow);
        }
    }
}

}  // namespace

void FlipPixels(const vlFlipParams* p) {
    if (p->width < 1 || p->height < 1) return;
    const bool fast = gPath != vlPixelPath::Scalar;
    if (p->direction == 0) FlipUpsideDown(p);
    else FlipLeftRight(p, fast);
}

int FlipBitmap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height, int32_t direction) {
    vlFlipParams p = {};
    p.width = width;
    p.height = height;
    p.mask = PlaneMem(mask);
    p.maskBytesPerRow = PlaneBpr(mask);
    p.alpha = PlaneMem(alpha);
    p.alphaBytesPerRow = PlaneBpr(alpha);
    p.direction = direction;
    if (direction != 0 && mask) {
        const auto bytes = static_cast<size_t>(std::max(p.maskBytesPerRow, 1));
        // Allocated before the lock, so running out of memory returns with nothing locked and
        // nothing changed. The size is at least 1 even if the plane reports no bytes per row.
        p.rowBuffer = static_cast<uint8_t*>(vlPixelHost.AllocMemory(bytes, 0));
        if (!p.rowBuffer) return ERR_MEM;
    }
    const int rc = WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        p.pixels = l.base;
        p.rowLength = l.rowLength;
        p.bytesPerPixel = l.bytesPerPixel;
        // Here an unknown depth skips the planes as well, so the parts of the set stay aligned
        // with each other.
        if (KnownDepth(l.bytesPerPixel)) FlipPixels(&p);
    });
    // Reached whether or not the lock succeeded, so a failed lock does not leak the buffer.
    vlPixelHost.FreeMemory(p.rowBuffer);
    return rc;
}

// ---------------------------------------------------------------------------
// Copy

int CopyBitmapSet(vlBitMap* src, vlPlane* srcMask, vlPlane* srcAlpha, int32_t sx, int32_t sy, int32_t width,
                  int32_t height, int displayable, vlBitMap** newBitmap, vlPlane** newMask, vlPlane** newAlpha) {
    // Collects the new parts until all of them exist. The caller's pointers are passed on only at
    // Store, so an ERR_MEM return leaves them untouched.
    NewSet made;
    if (src && newBitmap) {
        if (displayable) made.bitmap = vlPixelHost.AllocVLBitMapDisplayable(width, height);
        if (!made.bitmap) made.bitmap = vlPixelHost.AllocVLBitMapPlain(width, height);
        // Nothing else has been made at this point, so there is nothing to free; the later
        // failures must call Free.
        if (!made.bitmap) return ERR_MEM;
    }
    // The planes start clear: the bits and bytes past the copied width (or
    // past a smaller source) are transparent, not what the memory held,
    // which a turned image samples at its edge.
    if (srcMask && newMask) {
        made.mask = vlPixelHost.AllocMaskBitMap(made.bitmap, width, height, 1);
        if (!made.mask) {
            made.Free();
            return ERR_MEM;
        }
        vlPixelHost.MaskBltTemplate(srcMask, sx, sy, made.mask, 0, 0, width, height, 2);
    }
    if (srcAlpha && newAlpha) {
        made.alpha = vlPixelHost.AllocAlphaBitMap(width, height, 1);
        if (!made.alpha) {
            made.Free();
            return ERR_MEM;
        }
        MergeAlphaChannel(srcAlpha, sx, sy, made.alpha, 0, 0, width, height, 0, 0);
    }
    if (made.bitmap) vlPixelHost.BltBitMap(src, sx, sy, made.bitmap, 0, 0, width, height);
    made.Store(newBitmap, newMask, newAlpha);
    return 0;
}

// ---------------------------------------------------------------------------
// Plane helpers

namespace {

// Locks both bitmaps and runs the depth's kernel of a blit through a byte
// plane read at the source's coordinates: the fields vlAlphaBlitParams and
// vlMaskedCopyParams share.
template <typename Params>
int BlitThroughPlane(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, vlPlane* plane, void (*k32)(const Params*), void (*k24)(const Params*),
                     void (*k16)(const Params*)) {
    if (!dst || !plane) return 0;
    return WithLocks(src, dst, [&](vlBitMapLock& s, vlBitMapLock& d) {
        // This leaves only the lambda: the kernels take a single depth for both bitmaps, so a
        // mismatch draws nothing.
        if (s.bytesPerPixel != d.bytesPerPixel) return;
        Params p = {};
        p.src = s.base;
        p.srcX = sx;
        p.srcY = sy;
        // The two structs name their plane fields differently. Since this is decided at compile
        // time, the branch for the other struct is not instantiated. In both, the plane is
        // addressed at (sx, sy), so it must cover the source's coordinates, not just width x
        // height.
        if constexpr (std::is_same_v<Params, vlAlphaBlitParams>) {
            p.alphaX = sx;
            p.alphaY = sy;
            p.alpha = PlaneMem(plane);
            p.alphaBytesPerRow = PlaneBpr(plane);
            p.format = s.format;
        } else {
            p.planeX = sx;
            p.planeY = sy;
            p.plane = PlaneMem(plane);
            p.planeBytesPerRow = PlaneBpr(plane);
        }
        p.srcRowLength = s.rowLength;
        p.dst = d.base;
        p.dstX = dx;
        p.dstY = dy;
        p.dstRowLength = d.rowLength;
        p.width = width;
        p.height = height;
        ByDepth(s.bytesPerPixel, k32, k24, k16, &p);
    });
}

}  // namespace

int BltAlphaBitMap(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
                   int32_t height, vlPlane* alpha) {
    // Params is deduced from the kernels' parameter type, so all three must take the same struct,
    // and that choice also settles which plane fields are filled.
    return BlitThroughPlane(src, sx, sy, dst, dx, dy, width, height, alpha, BltAlphaPixels32, BltAlphaPixels24,
                            BltAlphaPixels16);
}

int MaskedCopyBitMap(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, vlPlane* plane) {
    return BlitThroughPlane(src, sx, sy, dst, dx, dy, width, height, plane, MaskedCopy32, MaskedCopy24,
                            MaskedCopy16);
}

void ScaleAlphaPlane(vlPlane* src, vlPlane* dst, int32_t rows, int32_t factor) {
    // One row size serves both planes, so the source must have the same bytes per row as the
    // destination or its rows would be read out of step. A factor of 128 turns byte 200 into 25600
    // / 255 = 100.
    ScaleAlphaBytes(PlaneMem(src), PlaneMem(dst), factor, PlaneBpr(dst), rows);
}

void MergeAlphaChannel(vlPlane* src, int32_t sx, int32_t sy, vlPlane* dst, int32_t dx, int32_t dy, int32_t width,
                       int32_t height, int32_t mode, uint32_t value) {
    vlMergeAlphaParams p = {};
    p.src = PlaneMem(src);
    p.srcX = sx;
    p.srcY = sy;
    p.dst = PlaneMem(dst);
    p.dstX = dx;
    p.dstY = dy;
    p.width = width;
    p.height = height;
    // Each plane keeps its own row size, so unlike ScaleAlphaPlane the two may differ in width.
    p.srcBytesPerRow = PlaneBpr(src);
    p.dstBytesPerRow = PlaneBpr(dst);
    p.mode = mode;
    p.value = value;
    MergeAlphaPlanes(&p);
}

// ---------------------------------------------------------------------------
// Draw with alpha

int DrawBitmapWithAlpha(vlBitMap* dst, vlBitMap* src, vlPlane* srcMask, int32_t dx, int32_t dy, int32_t sx,
                        int32_t sy, int32_t width, int32_t height, int32_t level, vlPlane* srcAlpha,
                        int32_t planeWidth, int32_t planeHeight) {
    if (srcAlpha) {
        // Scaling goes into a temporary plane so the source set keeps its own alpha. The plane
        // dimensions must give it the same bytes per row as srcAlpha, as ScaleAlphaPlane requires.
        vlPlane* scaled = vlPixelHost.AllocAlphaBitMap(planeWidth, planeHeight, 0);
        if (!scaled) return ERR_MEM;
        ScaleAlphaPlane(srcAlpha, scaled, planeHeight, level);
        // The result is held back so that the temporary plane is freed even when the bitmaps
        // cannot be locked.
        const int rc = BltAlphaBitMap(src, sx, sy, dst, dx, dy, width, height, scaled);
        vlPixelHost.FreeAlphaBitMap(scaled);
        return rc;
    }
    uint8_t* mask = PlaneMem(srcMask);
    const int32_t maskBpr = PlaneBpr(srcMask);
    return WithLocks(dst, src, [&](vlBitMapLock& d, vlBitMapLock& s) {
        if (s.bytesPerPixel != d.bytesPerPixel || !KnownDepth(d.bytesPerPixel)) return;
        vlMixParams p = {};
        // The pixel pointers already include the rectangle's origin. A single mask bit has no
        // address, so the mask is passed as the start of row sy plus a bit offset of sx.
        p.src = PixelAddr(s.base, s.rowLength, s.bytesPerPixel, sx, sy);
        p.dst = PixelAddr(d.base, d.rowLength, d.bytesPerPixel, dx, dy);
        p.maskRow = mask ? PlaneRow(mask, maskBpr, sy) : nullptr;
        p.maskBitOffset = sx;
        // Following the header's equation, level 128 with d = 200 and s = 100 gives 100 + (127 x
        // 100 >> 8) = 149, and level 255 gives exactly s.
        ByDepth(d.bytesPerPixel, MixPixels32, MixPixels24, MixPixels16, &p, width, height, level, d.format,
                s.rowLength, d.rowLength, maskBpr);
    });
}
