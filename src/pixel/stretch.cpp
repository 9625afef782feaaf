/*
 * Remaps pixel levels in place and builds blurred alpha shapes. A stretch runs in a fixed order:
 * the whole rectangle is counted into a luminance histogram, the two cut levels are found, a
 * 256-entry map is built from them, and only then are pixels rewritten through that map. The
 * bitmap entry points build their parameters inside the lock callback, because pixel address, row
 * length and format come from the lock record. The charcoal effect chains grey, filters, stretch
 * and inversion under a single lock. The alpha mask maker works on a new plane, which passes to
 * the caller on success and is freed here on failure.
 */
#include "pixel/stretch.h"

#include "pixel/channelio.h"
#include "pixel/effects.h"
#include "pixel/filter.h"
#include "pixel/internal.h"
#include "pixel/lumarow.h"
#include "pixel/path.h"
#include "pixel/plane.h"
#include "pixel/wrap.h"
#include "vm/errcodes.h"

using namespace vlpixel;

namespace {

// Fills all 256 entries of hist, so the caller need not clear it. Pixels are only read.
template <int BPP>
void Histogram(const vlNormalizeParams* p, uint32_t* hist) {
    uint8_t luma[256];
    // Four counters per level, so that runs of one level do not wait on
    // their own increments.
    uint32_t counts[4][256] = {};
    for (int32_t y = 0; y < p->height; ++y) {
        const uint8_t* row = PixelAddr(p->pixels, p->rowLength, BPP, 0, y);
        for (int32_t x = 0; x < p->width; x += 256) {
            // Each row goes through the 256-byte luma buffer in pieces: a width of 600 gives 256,
            // 256 and 88.
            const int32_t n = std::min(p->width - x, 256);
            LumaRow<BPP>(row + ptrdiff_t{x} * BPP, n, p->format, luma);
            int32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                ++counts[0][luma[i]];
                ++counts[1][luma[i + 1]];
                ++counts[2][luma[i + 2]];
                ++counts[3][luma[i + 3]];
            }
            // The last one to three pixels of a piece go to the first counter set; the final sum
            // makes the choice of set irrelevant.
            for (; i < n; ++i) ++counts[0][luma[i]];
        }
    }
    for (int l = 0; l < 256; ++l) hist[l] = counts[0][l] + counts[1][l] + counts[2][l] + counts[3][l];
}

template <int BPP>
void Apply(const vlNormalizeParams* p, const uint8_t* map) {
    uint8_t* first = static_cast<uint8_t*>(p->pixels);
    // An ordinary if, so this body is compiled for every BPP and has to stay valid for 2 and 3 as
    // well; hence the literal 4 in the address below.
    if (BPP == 4 && gPath != vlPixelPath::Scalar && Is32BitFormat(p->format)) {
        // Each colour byte through the map into its place of the word, the
        // alpha byte 0.
        const Offsets32 o = ChannelOffsets32(p->format);
        // Shifting each mapped value into place beforehand leaves three lookups and two ors per
        // pixel. The source bytes are all read before the store, so working in place is sound.
        uint32_t words[3][256];
        for (int c = 0; c < 256; ++c) {
            words[0][c] = uint32_t{map[c]} << (8 * WordByteOffset(8 * o.r));
            words[1][c] = uint32_t{map[c]} << (8 * WordByteOffset(8 * o.g));
            words[2][c] = uint32_t{map[c]} << (8 * WordByteOffset(8 * o.b));
        }
        for (int32_t y = 0; y < p->height; ++y) {
            uint8_t* q = PixelAddr(first, p->rowLength, 4, 0, y);
            for (int32_t x = 0; x < p->width; ++x, q += 4)
                StoreNative32(q, words[0][q[o.r]] | words[1][q[o.g]] | words[2][q[o.b]]);
        }
        return;
    }
    MapPixels<BPP>(first, p->width, p->height, p->rowLength, p->format,
                   [map](Channels c) { return Channels{map[c.r], map[c.g], map[c.b]}; });
}

template <int BPP>
void Normalize(const vlNormalizeParams* p) {
    uint32_t hist[256];
    Histogram<BPP>(p, hist);
    // Unsigned comparisons: a negative black count or a white count above
    // the pixel count is never exceeded.
    const uint32_t black = static_cast<uint32_t>(p->blackCount);
    // The number of pixels allowed above the bright cut: 10000 pixels with a white count of 9900
    // leave 100, so high is the first level from the top where the running count reaches 101 or
    // more.
    const uint32_t rest = static_cast<uint32_t>(p->width) * static_cast<uint32_t>(p->height) -
                          static_cast<uint32_t>(p->whiteCount);
    // Both stay 0 when no count is exceeded, which makes them equal and selects the identity map
    // below.
    int low = 0, high = 0;
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i)
        if ((sum += hist[i]) > black) {
            low = i;
            break;
        }
    sum = 0;
    for (int i = 255; i >= 1; --i)
        if ((sum += hist[i]) > rest) {
            high = i;
            break;
        }
    // With low 50 and high 200, level 125 becomes 255 x 75 / 150 = 127.5, stored as 127. The cuts
    // can also cross: with low 200 and high 100, levels under 200 give 0 and the others 255, so
    // the division is reached only when high is greater than low.
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) {
        if (low == high) map[i] = static_cast<uint8_t>(i);
        else if (i < low) map[i] = 0;
        else if (i > high) map[i] = 255;
        else map[i] = static_cast<uint8_t>(255.0 * (i - low) / (high - low));
    }
    Apply<BPP>(p, map);
}

// A count from a double product, truncated; kept as its low 32 bits (the
// stretch compares counts as unsigned 32-bit numbers).
int32_t Count(double v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(v))); }

vlNormalizeParams StretchParams(const vlBitMapLock& l, int32_t width, int32_t height, int32_t black,
                                int32_t white) {
    vlNormalizeParams p = {};
    p.pixels = l.base;
    p.width = width;
    p.height = height;
    p.rowLength = l.rowLength;
    p.blackCount = black;
    p.whiteCount = white;
    p.format = l.format;
    p.bytesPerPixel = l.bytesPerPixel;
    return p;
}

vlNormalizeParams NormalizeParams(const vlBitMapLock& l, int32_t width, int32_t height) {
    // Multiplied as doubles, so a large rectangle cannot overflow 32 bits here. 100 x 100 pixels
    // give counts of 200 and 9900.
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    return StretchParams(l, width, height, Count(pixels * 0.02), Count(pixels * 0.99));
}

}  // namespace

void NormalizePixels(const vlNormalizeParams* p) {
    // An empty rectangle must stop here, since a negative size would turn into a huge unsigned
    // pixel count.
    if (p->width < 1 || p->height < 1) return;
    switch (p->bytesPerPixel) {
    case 4: Normalize<4>(p); break;
    case 3: Normalize<3>(p); break;
    case 2: Normalize<2>(p); break;
    default: break;
    }
}

int ContrastStretchBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t blackCount,
                          int32_t whiteCount, vlBitMapLock* lock) {
    return WithLock(bitmap, lock, [&](vlBitMapLock& l) {
        const vlNormalizeParams p = StretchParams(l, width, height, blackCount, whiteCount);
        NormalizePixels(&p);
    });
}

int NormalizeBitmap(vlBitMap* bitmap, int32_t width, int32_t height, vlBitMapLock* lock) {
    return WithLock(bitmap, lock, [&](vlBitMapLock& l) {
        const vlNormalizeParams p = NormalizeParams(l, width, height);
        NormalizePixels(&p);
    });
}

int CharcoalBitmap(vlBitMap* bitmap, vlPlane* alpha, int32_t width, int32_t height, double radius, double sigma) {
    // Written as a negated comparison so that a NaN radius also becomes 0.
    if (!(radius > 0)) radius = 0;
    // The callback returns nothing, so a filter's error travels out through this captured
    // variable.
    int rc = 0;
    const int locked = WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        // The held lock record is handed to every step, so none of them has to lock the bitmap
        // again.
        GrayBitmap(bitmap, width, height, 0, &l);
        if ((rc = ApplyImageFilter('g', bitmap, alpha, width, height, &l, radius, 0.0))) return;
        if ((rc = ApplyImageFilter('b', bitmap, alpha, width, height, &l, radius, sigma))) return;
        const vlNormalizeParams p = NormalizeParams(l, width, height);
        NormalizePixels(&p);
        ByDepth(l.bytesPerPixel, InvertPixels32, InvertPixels24, InvertPixels16, l.base, width, height,
                l.rowLength);
        GrayBitmap(bitmap, width, height, 0, &l);
    });
    // A lock failure takes precedence over the filter result.
    return locked ? locked : rc;
}

vlPlane* MakeBlurredAlphaMask(vlPlane* alpha, vlPlane* mask, int32_t sx, int32_t sy, int32_t width,
                              int32_t height, uint8_t level, int binarise, int secondBlur, double radius,
                              double sigma) {
    // A margin of trunc(radius) on every side; none for a radius below 1
    // (a negative one would stamp the shape outside the plane). Sizes
    // beyond 32 bits cannot be had.
    const int64_t margin = radius >= 1 ? (radius < 0x1p40 ? static_cast<int64_t>(radius) : int64_t{1} << 40) : 0;
    // Computed in 64 bits and checked before narrowing. A radius of 3.7 around a 10 x 5 shape
    // gives a margin of 3 and a 16 x 11 plane; the capped margin for enormous radii always fails
    // the check.
    const int64_t planeWidth = int64_t{width} + 2 * margin, planeHeight = int64_t{height} + 2 * margin;
    if (width < 0 || height < 0 || planeWidth > INT32_MAX || planeHeight > INT32_MAX) return nullptr;
    const int32_t w = static_cast<int32_t>(planeWidth), h = static_cast<int32_t>(planeHeight);
    const int32_t m = static_cast<int32_t>(margin);
    vlPlane* plane = vlPixelHost.AllocAlphaBitMap(w, h, 1);
    if (!plane) return nullptr;
    uint8_t* memory = PlaneMem(plane);
    const int32_t bytesPerRow = PlaneBpr(plane);
    if (alpha) {
        // The merge that writes the level where the source is not 0, onto
        // the clear plane.
        const uint8_t* src = PlaneMem(alpha);
        const int32_t srcBytesPerRow = PlaneBpr(alpha);
        for (int32_t y = 0; y < height; ++y) {
            // The rectangle is not clipped against the source plane, so the caller must keep it
            // inside.
            const uint8_t* s = PlaneRow(src, srcBytesPerRow, ptrdiff_t{sy} + y) + sx;
            uint8_t* d = PlaneRow(memory, bytesPerRow, ptrdiff_t{m} + y) + m;
            for (int32_t x = 0; x < width; ++x) d[x] = s[x] ? level : 0;
        }
    } else if (mask) {
        vlExpandMaskParams e = {};
        e.mask = PlaneMem(mask);
        e.maskX = sx;
        e.maskY = sy;
        e.maskBytesPerRow = PlaneBpr(mask);
        e.plane = memory;
        e.planeX = m;
        e.planeY = m;
        e.planeBytesPerRow = bytesPerRow;
        e.width = width;
        e.height = height;
        e.value = level;
        ExpandMaskToAlpha(&e);
    } else {
        FillAlphaRect(memory, m, m, width, height, bytesPerRow, level);
    }
    // The radius goes in untruncated, although the margin was made from its whole part.
    int rc = ApplyImageFilter('b', nullptr, plane, w, h, nullptr, radius, sigma);
    if (!rc && binarise) {
        // Covers whole rows, including any bytes beyond the plane's width.
        const size_t bytes = static_cast<size_t>(bytesPerRow) * static_cast<size_t>(h);
        for (size_t i = 0; i < bytes; ++i)
            if (memory[i]) memory[i] = 255;
        // A second, narrower blur softens the binarised edge of a shape
        // that came with its own alpha.
        if (secondBlur && alpha)
            rc = ApplyImageFilter('b', nullptr, plane, w, h, nullptr, radius / 2, (radius * 0.5) / 3.0);
    }
    // Reached after a failure of either blur; the plane is still owned here and must be freed.
    if (rc) {
        vlPixelHost.FreeAlphaBitMap(plane);
        return nullptr;
    }
    return plane;
}
