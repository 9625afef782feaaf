/*
 * Fills, scales, combines and thresholds 1-bit masks and 8-bit alpha planes, makes masks from a
 * key colour and replaces colours in pixels. The functions return without writing when the area is
 * empty or a plane they need is null, and otherwise work row by row without clipping, so the
 * caller's rectangles must lie inside the planes. Where the current path is AVX2, the alpha
 * scaling and the two threshold functions give the front of the data to a vector routine and
 * finish the rest in a scalar loop. MakeKeyMaskBitmap alone locks a bitmap and allocates a plane;
 * the others work on memory they are handed.
 */
#include "pixel/plane.h"

#include <cstring>

#include "pixel/byteorder.h"
#include "pixel/frame.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/simd.h"

using namespace vlpixel;

namespace {

bool Empty(int32_t width, int32_t height) { return width < 1 || height < 1; }

// Ends a list of colour pairs. Only the first word of a pair is tested against it, so this value
// cannot be searched for but can be a replacement.
constexpr uint32_t kPairsEnd = 0xFFFFFFFFu;

}  // namespace

void InvertPlane(uint8_t* plane, int32_t rows, int32_t bytesPerRow) {
    if (!plane || rows < 1 || bytesPerRow < 1) return;
    // Whole rows are inverted, so any padding bits after the last pixel flip too.
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(bytesPerRow);
    for (size_t i = 0; i < n; ++i) plane[i] = static_cast<uint8_t>(~plane[i]);
}

void FillAlphaRect(uint8_t* plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bytesPerRow,
                   uint32_t value) {
    if (Empty(width, height) || !plane) return;
    // The row number is formed in ptrdiff_t, which keeps y + row from overflowing 32 bits. Only
    // the low byte of value is stored: 0x1FF writes 0xFF.
    for (int32_t row = 0; row < height; ++row)
        std::memset(PlaneRow(plane, bytesPerRow, ptrdiff_t{y} + row) + x, static_cast<uint8_t>(value),
                    static_cast<size_t>(width));
}

void ScaleAlphaBytes(const uint8_t* src, uint8_t* dst, int32_t factor, int32_t bytesPerRow, int32_t rows) {
    if (!src || !dst || rows < 1 || bytesPerRow < 1) return;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(bytesPerRow);
    size_t i = 0;
    // The vector run is kept for factors of 0 to 255 and for planes that are identical or apart.
    // With a shifted overlap the byte loop does it all, and there a later byte may read one
    // already written.
    if (gPath == vlPixelPath::Avx2 && factor >= 0 && factor <= 255 && (src == dst || !RangesOverlap(dst, src, n)))
        i = static_cast<size_t>(avx2::ScaleAlphaRun(dst, src, static_cast<int64_t>(n), factor));
    // The 64-bit product cannot overflow for any factor, and the division truncates: 128 * 200 /
    // 255 is 100. A factor above 255 can wrap in the byte: 510 * 200 / 255 is 400, stored as 144.
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(int64_t{factor} * src[i] / 255);
}

void ExpandMaskToAlpha(const vlExpandMaskParams* p) {
    if (Empty(p->width, p->height) || !p->mask || !p->plane) return;
    const uint8_t value = static_cast<uint8_t>(p->value);
    for (int32_t row = 0; row < p->height; ++row) {
        const uint8_t* m = PlaneRow(p->mask, p->maskBytesPerRow, ptrdiff_t{p->maskY} + row);
        uint8_t* a = PlaneRow(p->plane, p->planeBytesPerRow, ptrdiff_t{p->planeY} + row) + p->planeX;
        // Clear mask bits leave the plane's bytes as they are, so several masks can be expanded
        // into one plane in turn.
        for (int32_t c = 0; c < p->width; ++c)
            if (MaskBit(m, p->maskX + c)) a[c] = value;
    }
}

void ThresholdAlpha(const vlThresholdParams* p, int32_t threshold) {
    if (Empty(p->width, p->height) || !p->dst || !p->map) return;
    // Byte mode copies source bytes and so needs a source; bit mode runs without one and then
    // treats every source bit as set.
    if (p->byteMode && !p->src) return;
    const bool invert = p->invert != 0;
    const bool vec = gPath == vlPixelPath::Avx2;
    const uint8_t* map = p->map;
    // The map has no row length of its own: its rows are packed, width bytes each.
    for (int32_t row = 0; row < p->height; ++row, map += p->width) {
        uint8_t* d = PlaneRow(p->dst, p->dstBytesPerRow, row);
        const uint8_t* s = p->src ? PlaneRow(p->src, p->srcBytesPerRow, row) : nullptr;
        // The count of columns already finished from the left; the scalar loop takes over there,
        // or at column 0 on the other paths.
        const int32_t done =
            vec ? avx2::ThresholdRow(d, s, map, p->width, threshold, invert, p->byteMode != 0) : 0;
        for (int32_t c = done; c < p->width; ++c) {
            // With threshold 128 a map byte of 127 is shown and 128 is not; invert swaps the two.
            // Threshold 0 shows nothing and 256 shows everything, before inversion.
            const bool shown = (int32_t{map[c]} < threshold) != invert;
            if (p->byteMode) d[c] = shown ? s[c] : 0;
            else PutMaskBit(d, c, shown && (!s || MaskBit(s, c)));
        }
    }
}

void ThresholdSelect(const vlThresholdSelectParams* p, int32_t threshold) {
    if (Empty(p->width, p->height) || !p->dst || !p->map || !p->shown || !p->hidden) return;
    const int32_t bpp = p->bytesPerPixel;
    if (bpp < 1 || bpp > 4) return;
    const bool invert = p->invert != 0;
    // The vector routine handles four-byte pixels only; narrower ones go through the scalar loop
    // on every path.
    const bool vec = gPath == vlPixelPath::Avx2 && bpp == 4;
    const uint8_t* map = p->map;
    const uint8_t* shown = p->shown;
    const uint8_t* hidden = p->hidden;
    uint8_t* dst = p->dst;
    for (int32_t row = 0; row < p->height; ++row, map += p->width) {
        const int32_t done = vec ? avx2::ThresholdSelectRow32(dst, shown, hidden, map, p->width, threshold, invert) : 0;
        for (int32_t c = done; c < p->width; ++c) {
            const bool show = (int32_t{map[c]} < threshold) != invert;
            // memmove keeps the copy defined when dst is the same memory as shown or hidden.
            std::memmove(dst + ptrdiff_t{c} * bpp, (show ? shown : hidden) + ptrdiff_t{c} * bpp, size_t(bpp));
        }
        shown += p->shownBytesPerRow;
        hidden += p->hiddenBytesPerRow;
        dst += p->dstBytesPerRow;
    }
}

void AndMaskPlanes(const vlMaskAndParams* p) {
    if (Empty(p->width, p->height) || !p->clip || !p->dst) return;
    // Column of the clip mask under the first pixel: x = 30 with the clip's origin at 20 starts at
    // column 10. The row is found in the same way from y.
    const int32_t clipCol = p->x - p->clipOriginX;
    for (int32_t row = 0; row < p->height; ++row) {
        const ptrdiff_t y = ptrdiff_t{p->dstY} + row;
        const uint8_t* clip = PlaneRow(p->clip, p->clipBytesPerRow, ptrdiff_t{p->y} - p->clipOriginY + row);
        if (p->byteSrc) {
            uint8_t* d = PlaneRow(p->dst, p->dstBytesPerRowByte, y) + p->dstX;
            // The source is read at the destination's own position; x and y only place the clip.
            const uint8_t* s = PlaneRow(p->byteSrc, p->byteSrcBytesPerRow, y) + p->dstX;
            for (int32_t c = 0; c < p->width; ++c) d[c] = MaskBit(clip, clipCol + c) ? s[c] : 0;
        } else {
            uint8_t* d = PlaneRow(p->dst, p->dstBytesPerRowBit, y);
            const uint8_t* second = p->second ? PlaneRow(p->second, p->dstBytesPerRowBit, y) : nullptr;
            for (int32_t c = 0; c < p->width; ++c) {
                const int32_t col = p->dstX + c;
                // The second mask is read at this column before the bit is written, so it may be
                // dst itself.
                PutMaskBit(d, col, MaskBit(clip, clipCol + c) && (!second || MaskBit(second, col)));
            }
        }
    }
}

void MergeAlphaPlanes(const vlMergeAlphaParams* p) {
    if (Empty(p->width, p->height) || !p->src || !p->dst) return;
    for (int32_t row = 0; row < p->height; ++row) {
        const uint8_t* s = PlaneRow(p->src, p->srcBytesPerRow, ptrdiff_t{p->srcY} + row) + p->srcX;
        uint8_t* d = PlaneRow(p->dst, p->dstBytesPerRow, ptrdiff_t{p->dstY} + row) + p->dstX;
        for (int32_t c = 0; c < p->width; ++c) {
            const uint32_t sv = s[c];
            // Modes 1 to 6 leave the destination alone where the source is 0, and mode 8 wherever
            // it is not 255. Mode 7 clears the destination where either byte is 0, and any other
            // mode copies the source, zeros included.
            switch (p->mode) {
            case 1: if (sv) d[c] = static_cast<uint8_t>(sv); break;
            case 2: if (sv) d[c] = static_cast<uint8_t>(255 - sv); break;
            case 3: if (sv) d[c] = 255; break;
            // The product is formed in 64 bits so that a large value cannot overflow it before the
            // division; a source of 200 with value 128 gives 100.
            case 4: if (sv) d[c] = static_cast<uint8_t>(uint64_t{sv} * p->value / 255); break;
            // Inverts only where both planes are non-zero: a source of 55 writes 200 over a
            // non-zero byte and leaves a 0 as it is.
            case 5: if (sv && d[c]) d[c] = static_cast<uint8_t>(255 - sv); break;
            case 6: if (sv) d[c] = static_cast<uint8_t>(p->value); break;
            case 7: d[c] = (sv && d[c]) ? static_cast<uint8_t>(sv) : 0; break;
            case 8: if (sv == 255) d[c] = 255; break;
            default: d[c] = static_cast<uint8_t>(sv); break;
            }
        }
    }
}

void AlphaToMask(const uint8_t* alpha, uint8_t* mask, int32_t alphaBytesPerRow, int32_t maskBytesPerRow,
                 int32_t mode, const int32_t* rect) {
    // Six numbers are read before the planes are checked, so rect must be valid even when the area
    // is empty.
    const int32_t ax = rect[0], ay = rect[1], mx = rect[2], my = rect[3], width = rect[4], height = rect[5];
    if (Empty(width, height) || !alpha || !mask) return;
    if (mode < 0 || mode > 5 || mode == 4) return;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* a = PlaneRow(alpha, alphaBytesPerRow, ptrdiff_t{ay} + row) + ax;
        uint8_t* m = PlaneRow(mask, maskBytesPerRow, ptrdiff_t{my} + row);
        for (int32_t c = 0; c < width; ++c) {
            // Only 255 counts as opaque; 254 is treated like 0.
            const bool opaque = a[c] == 255;
            const int32_t col = mx + c;
            // Modes 0, 1 and 2 overwrite each mask bit, while 3 and 5 touch only the bits under
            // opaque pixels, toggling or setting them.
            switch (mode) {
            case 0: case 2: PutMaskBit(m, col, opaque); break;
            case 1: PutMaskBit(m, col, !opaque); break;
            // Column 10 is byte 1, bit 0x80 >> 2 = 0x20.
            case 3: if (opaque) m[col >> 3] ^= static_cast<uint8_t>(0x80u >> (col & 7)); break;
            case 5: if (opaque) SetMaskBit(m, col); break;
            default: break;
            }
        }
    }
}

void MakeKeyMask32(const void* pixels, uint8_t* mask, int32_t width, int32_t height, int32_t maskBytesPerRow,
                   uint32_t key, int32_t rowLength, uint32_t compareMask) {
    if (Empty(width, height) || !mask) return;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* s = PixelAddr(pixels, rowLength, 4, 0, row);
        uint8_t* m = PlaneRow(mask, maskBytesPerRow, row);
        // A set bit marks a pixel that differs from the key. Only the pixel is masked, so a key
        // with bits outside compareMask matches no pixel and the whole mask comes out set.
        for (int32_t c = 0; c < width; ++c) PutMaskBit(m, c, (LoadPixel32(s + 4 * c) & compareMask) != key);
    }
}

void MakeKeyMask24(const void* pixels, uint8_t* mask, int32_t width, int32_t height, int32_t maskBytesPerRow,
                   uint32_t key, int32_t rowLength) {
    if (Empty(width, height) || !mask) return;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* s = PixelAddr(pixels, rowLength, 3, 0, row);
        uint8_t* m = PlaneRow(mask, maskBytesPerRow, row);
        for (int32_t c = 0; c < width; ++c) PutMaskBit(m, c, LoadPixel24(s + 3 * c) != key);
    }
}

void MakeKeyMask16(const void* pixels, uint8_t* mask, int32_t width, int32_t height, int32_t maskBytesPerRow,
                   uint32_t key, int32_t rowLength) {
    if (Empty(width, height) || !mask) return;
    // The key is cut to the pixel's 16 bits, as stray higher bits would keep it from ever
    // matching.
    const uint32_t k = key & 0xFFFF;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* s = PixelAddr(pixels, rowLength, 2, 0, row);
        uint8_t* m = PlaneRow(mask, maskBytesPerRow, row);
        for (int32_t c = 0; c < width; ++c) PutMaskBit(m, c, LoadPixel16(s + 2 * c) != k);
    }
}

vlPlane* MakeKeyMaskBitmap(vlBitMap* bitmap, int32_t width, int32_t height, uint32_t colour) {
    vlBitMapLock lock = {};
    // The lock comes first because the key colour can only be converted once the pixel format is
    // known. A null result means that either the lock or the allocation failed.
    if (!vlPixelHost.LockVLBitMap(bitmap, &lock)) return nullptr;
    const uint32_t key = ColorToPixel(colour, lock.format);
    vlPlane* plane = vlPixelHost.AllocMaskBitMap(bitmap, width, height, 1);
    if (!plane) {
        // The lock must be released on this way out too.
        vlPixelHost.UnLockVLBitMap(&lock);
        return nullptr;
    }
    uint8_t* mask = vlPixelHost.PlaneMemory(plane);
    const int32_t maskBytesPerRow = vlPixelHost.PlaneBytesPerRow(plane);
    switch (lock.bytesPerPixel) {
    case 4: {
        // The alpha byte never counts.
        const bool alphaFirst = lock.format == PIXFMT_ARGB32 || lock.format == PIXFMT_ABGR32;
        MakeKeyMask32(lock.base, mask, width, height, maskBytesPerRow, key, lock.rowLength,
                      alphaFirst ? 0x00FFFFFFu : 0xFFFFFF00u);
        break;
    }
    case 3: MakeKeyMask24(lock.base, mask, width, height, maskBytesPerRow, key, lock.rowLength); break;
    case 2: MakeKeyMask16(lock.base, mask, width, height, maskBytesPerRow, key, lock.rowLength); break;
    default: break;
    }
    vlPixelHost.UnLockVLBitMap(&lock);
    return plane;
}

void ReplaceColors32(int32_t width, int32_t height, const uint32_t* pairs, void* pixels, int32_t rowLength,
                     uint32_t compareMask) {
    if (Empty(width, height) || !pairs || pairs[0] == kPairsEnd) return;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* d = PixelAddr(pixels, rowLength, 4, 0, row);
        for (int32_t c = 0; c < width; ++c) {
            const uint32_t before = LoadPixel32(d + 4 * c);
            uint32_t v = before;
            // Each pair tests the result of the pairs before it, so replacements chain: with A to
            // B and then B to C, a pixel A ends as C. The order of the list therefore matters. A
            // match replaces the whole word, including bits that compareMask ignores.
            for (const uint32_t* q = pairs; q[0] != kPairsEnd; q += 2)
                if ((v & compareMask) == q[0]) v = q[1];
            if (v != before) StorePixel32(d + 4 * c, v);
        }
    }
}

void ReplaceColors24(int32_t width, int32_t height, const uint32_t* pairs, void* pixels, int32_t rowLength) {
    if (Empty(width, height) || !pairs || pairs[0] == kPairsEnd) return;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* d = PixelAddr(pixels, rowLength, 3, 0, row);
        for (int32_t c = 0; c < width; ++c) {
            const uint32_t original = LoadPixel24(d + 3 * c);
            const uint32_t* last = nullptr;
            // Here every pair is tested against the original pixel and the last match wins, so
            // nothing chains: with A to B and then B to C, a pixel A ends as B.
            for (const uint32_t* q = pairs; q[0] != kPairsEnd; q += 2)
                if (original == q[0]) last = q;
            if (last) StorePixel24(d + 3 * c, last[1]);
        }
    }
}

void ReplaceColors16(int32_t width, int32_t height, const uint32_t* pairs, void* pixels, int32_t rowLength) {
    if (Empty(width, height) || !pairs || pairs[0] == kPairsEnd) return;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* d = PixelAddr(pixels, rowLength, 2, 0, row);
        for (int32_t c = 0; c < width; ++c) {
            const uint32_t before = LoadPixel16(d + 2 * c);
            uint32_t v = before;
            // Chains as the 32-bit version does, on the low 16 bits of each word. The end test
            // uses all 32 bits, so 0x0000FFFF is an ordinary colour to search for.
            for (const uint32_t* q = pairs; q[0] != kPairsEnd; q += 2)
                if (v == (q[0] & 0xFFFF)) v = q[1] & 0xFFFF;
            if (v != before) StorePixel16(d + 2 * c, v);
        }
    }
}
