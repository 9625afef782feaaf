/*
 * Blends, paints or copies a rectangle of 16-, 24- or 32-bit pixels under one weight per pixel.
 * The exported functions fix the bytes per pixel and pass their parameter block to a shared
 * template, which works out each row's addresses and walks the rows downwards. Vector kernels, or
 * tests on eight weights at once, take what they can of a row, and a scalar loop finishes from the
 * pixel where they stopped. The global gPath picks the road. Where a destination row shares memory
 * with the pixels it reads, the blit and the masked copy use the scalar loop alone, because its
 * left-to-right order then decides the result.
 */
#include "pixel/alpha.h"

#include <algorithm>
#include <cstring>

#include "pixel/blend32.h"
#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/simd.h"

using namespace vlpixel;

namespace {

// Negative sizes count as empty too. The callers test this before they cast the width to size_t,
// where a negative value would turn into a huge byte count.
bool Empty(int32_t width, int32_t height) { return width < 1 || height < 1; }

// The colour bytes of a 32-bit format as a host word (all but alpha).
uint32_t ColourBytes32(vlPixelFormat f) { return ~NativeByteMask(ChannelOffsets32(f).a); }

// One pixel blended by the shared rule; weight 0 writes nothing.
template <int BPP>
inline void BlendPixel(vlPixelFormat f, uint8_t* d, const uint8_t* s, uint32_t a) {
    // Returning before the load leaves the destination exactly as it was, including the alpha byte
    // of a 32-bit pixel, which a blend would set to 0.
    if (a == 0) return;
    if constexpr (BPP == 4) StorePixel32(d, Blend32(f, LoadPixel32(d), LoadPixel32(s), a));
    else if constexpr (BPP == 3) Blend24(d, s, a);
    else StorePixel16(d, Blend16(f, LoadPixel16(d), LoadPixel16(s), a));
}

// Works strictly from left to right, one pixel at a time. When d and s overlap, a pixel written
// early can be read later as a source, so this order is part of the result. A count of 0 does
// nothing.
template <int BPP>
void BlendRowScalar(vlPixelFormat f, uint8_t* d, const uint8_t* s, const uint8_t* a, int32_t n) {
    for (int32_t i = 0; i < n; ++i) BlendPixel<BPP>(f, d + BPP * i, s + BPP * i, a[i]);
}

// ---------------------------------------------------------------------------
// Alpha blit

// Whether the memory of two rectangles, each given by its first and last
// row and their bytes per row, can share a byte.
bool SpansOverlap(const uint8_t* aFirst, const uint8_t* aLast, const uint8_t* bFirst, const uint8_t* bLast,
                  size_t rowBytes) {
    // Compared as integers, since the order of pointers into different objects is not defined by
    // the language.
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(aFirst), a1 = reinterpret_cast<uintptr_t>(aLast);
    const uintptr_t b0 = reinterpret_cast<uintptr_t>(bFirst), b1 = reinterpret_cast<uintptr_t>(bLast);
    // The last row lies below the first in memory when the row length is negative, hence min and
    // max. Each span is half open: rows at 1000 and 1400 with 100 bytes cover 1000 up to 1500, and
    // a rectangle starting at 1500 is apart. Gaps between rows count as covered, so two rectangles
    // side by side in one bitmap report an overlap; that costs speed, not correctness.
    return std::min(a0, a1) < std::max(b0, b1) + rowBytes && std::min(b0, b1) < std::max(a0, a1) + rowBytes;
}

// Tries the whole rectangle first, then decides again for each row: even if the rectangles
// overlap, a row whose own source and destination bytes are apart gives the same result in any
// order and may take the fast road.
template <int BPP>
void BltAlphaPixelsAny(const vlAlphaBlitParams* p) {
    if (Empty(p->width, p->height) || !p->alpha) return;
    const bool fast = gPath != vlPixelPath::Scalar;
    const bool vec = BPP == 4 && gPath == vlPixelPath::Avx2;
    const uint32_t colourBytes = ColourBytes32(p->format);
    const size_t rowBytes = static_cast<size_t>(p->width) * BPP;
    if (vec) {
        // Rectangles whose memory is apart go to the rectangle kernel whole.
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, p->dstY);
        const uint8_t* s = PixelAddr(p->src, p->srcRowLength, BPP, p->srcX, p->srcY);
        // Widened before the addition, so that the row number is not computed in 32 bits. This row
        // and the first one bound the memory the rectangle touches.
        const uint8_t* dLast = PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, ptrdiff_t{p->dstY} + p->height - 1);
        const uint8_t* sLast = PixelAddr(p->src, p->srcRowLength, BPP, p->srcX, ptrdiff_t{p->srcY} + p->height - 1);
        if (!SpansOverlap(d, dLast, s, sLast, rowBytes)) {
            // Row lengths of the bitmaps count pixels and become byte strides here; the plane's is
            // in bytes already. The kernel covers the full width, so no scalar remainder follows.
            BlendRect32Fast(d, ptrdiff_t{p->dstRowLength} * BPP, s, ptrdiff_t{p->srcRowLength} * BPP,
                            PlaneRow(p->alpha, p->alphaBytesPerRow, p->alphaY) + p->alphaX, p->alphaBytesPerRow,
                            p->width, p->height, colourBytes);
            return;
        }
    }
    for (int32_t row = 0; row < p->height; ++row) {
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, ptrdiff_t{p->dstY} + row);
        const uint8_t* s = PixelAddr(p->src, p->srcRowLength, BPP, p->srcX, ptrdiff_t{p->srcY} + row);
        const uint8_t* a = PlaneRow(p->alpha, p->alphaBytesPerRow, ptrdiff_t{p->alphaY} + row) + p->alphaX;
        // Overlapping bytes rule out both the vector row and the memcpy below, which read several
        // source pixels before writing any.
        if (!fast || RangesOverlap(d, s, rowBytes)) {
            BlendRowScalar<BPP>(p->format, d, s, a, p->width);
            continue;
        }
        if (vec) {
            BlendRow32Fast(d, s, a, p->width, colourBytes);
            continue;
        }
        // Eight weights at a time: all 0 skip, all 255 copy.
        int32_t i = 0;
        for (; i + 8 <= p->width; i += 8) {
            const uint64_t w = Load8(a + i);
            if (w == 0) continue;
            // Weight 255 replaces the pixel whole, alpha byte included, so a plain copy of eight
            // pixels equals eight blends. The rows are known to be apart here, as memcpy demands.
            if (w == ~uint64_t{0}) std::memcpy(d + BPP * i, s + BPP * i, 8 * BPP);
            else BlendRowScalar<BPP>(p->format, d + BPP * i, s + BPP * i, a + i, 8);
        }
        // The last width modulo 8 pixels: a width of 21 leaves i at 16 and 5 pixels for this call.
        BlendRowScalar<BPP>(p->format, d + BPP * i, s + BPP * i, a + i, p->width - i);
    }
}

// ---------------------------------------------------------------------------
// Alpha channel

// The paint of one pixel: a texture pixel or the colour, as stored bytes.
template <int BPP>
struct Paint {
    // Sized for the widest format; only the first BPP bytes are set and read.
    uint8_t colour[4];
    explicit Paint(const vlAlphaChannelParams* p) {
        if constexpr (BPP == 4) {
            StorePixel32(colour, p->colour);
        } else if constexpr (BPP == 3) {
            // The colour is 0xRRGGBB; red goes first for RGB24 and last for
            // BGR24.
            const uint32_t c = p->colour;
            // For BGR24 the outer bytes trade places: 0x112233 becomes 0x332211, and green stays
            // in the middle.
            StorePixel24(colour, p->format == PIXFMT_BGR24
                                     ? ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)
                                     : c);
        } else {
            StorePixel16(colour, p->colour);
        }
    }
};

// Copies all bytes of the paint, so a 32-bit pixel also takes over the paint's alpha byte, unlike
// a blended one.
template <int BPP>
inline void DrawPixel(uint8_t* d, const uint8_t* paint) {
    std::memcpy(d, paint, BPP);
}

// Destination alpha after blending weight a onto da (neither 0).
inline uint8_t MixedAlpha(int32_t da, int32_t a, int32_t level) {
    // The shift rounds down, also below zero: da 200 and a 100 give -10000 >> 8 = -40, so mixed is
    // 160, and level 128 makes it 20480 / 255 = 80. The mix lies between da and a, so with a level
    // up to 255 the result fits a byte.
    const int64_t mixed = da + (((a - da) * a) >> 8);
    return static_cast<uint8_t>(mixed * level / 255);
}

// Reads only the arrays its mode needs, so the others may be null: a for every mode but 3, da for
// 2 and 3, cov for 3. The destination pointer advances with the loop while the rest are indexed by
// i.
template <int BPP>
void AlphaChannelRowScalar(const vlAlphaChannelParams* p, uint8_t* d, const uint8_t* a, uint8_t* da,
                           const uint16_t* cov, const uint8_t* tex, const uint8_t* colour, int32_t n) {
    const vlPixelFormat f = p->format;
    for (int32_t i = 0; i < n; ++i, d += BPP) {
        const uint8_t* paint = tex ? tex + BPP * i : colour;
        switch (p->mode) {
        case 1:
            if (a[i] == 255) DrawPixel<BPP>(d, paint);
            else BlendPixel<BPP>(f, d, paint, a[i]);
            break;
        case 4: {
            const uint32_t v = a[i];
            // 64 needs its own case, because 64 x 4 = 256 would be masked to 0 and keep the pixel.
            // 32 gives weight 128 and 63 gives 252.
            if (v == 64) DrawPixel<BPP>(d, paint);
            else if (v != 0) BlendPixel<BPP>(f, d, paint, (v * 4) & 252);
            break;
        }
        case 2: {
            const int32_t w = a[i];
            if (w == 0) break;
            // With destination alpha 0 there is nothing to mix with, so the paint goes in at full
            // strength and the weight moves to the alpha plane: w 100 at level 128 stores 12800 /
            // 255 = 50.
            if (da[i] == 0) {
                DrawPixel<BPP>(d, paint);
                da[i] = static_cast<uint8_t>(int64_t{w} * p->level / 255);
            } else {
                // The level scales just the stored alpha; the colour is blended with the unscaled
                // weight.
                BlendPixel<BPP>(f, d, paint, static_cast<uint32_t>(w));
                da[i] = MixedAlpha(da[i], w, p->level);
            }
            break;
        }
        case 3: {
            // The low byte decides whether and how strongly to draw, while the first write to an
            // empty alpha uses the full entry: 300 at level 128 has w 44 but stores 38400 / 255 =
            // 150.
            const int32_t entry = cov[i], w = entry & 0xFF;
            if (w == 0) break;
            if (da[i] == 0) {
                DrawPixel<BPP>(d, colour);
                da[i] = static_cast<uint8_t>(int64_t{entry} * p->level / 255);
            } else {
                BlendPixel<BPP>(f, d, colour, static_cast<uint32_t>(w));
                da[i] = MixedAlpha(da[i], w, p->level);
            }
            break;
        }
        default:
            if (a[i] != 0) DrawPixel<BPP>(d, paint);
            break;
        }
    }
}

// Checks the arrays the mode depends on, prepares the paint once, then runs each row through the
// vector kernel where it applies and the scalar row for the remainder.
template <int BPP>
void BltAlphaChannelAny(const vlAlphaChannelParams* p) {
    if (Empty(p->width, p->height)) return;
    const int32_t mode = p->mode;
    if (mode == 3 ? !p->coverage : !p->alpha) return;
    if ((mode == 2 || mode == 3) && !p->dstAlpha) return;
    const Paint<BPP> paint(p);
    const void* texture = mode == 3 ? nullptr : p->texture;
    // Modes 2 and 3 stay scalar, since the vector kernel has no destination alpha plane to update.
    const bool vec = BPP == 4 && gPath == vlPixelPath::Avx2 && (mode == 0 || mode == 1 || mode == 4 ||
                                                                 mode < 0 || mode > 4);
    const uint32_t colourBytes = ColourBytes32(p->format);
    // Modes outside 1 to 4 share the kernel's mode 0, which treats a non-zero weight as full,
    // matching the default case of the scalar row.
    const int weightMode = (mode == 1 || mode == 4) ? mode : 0;
    for (int32_t row = 0; row < p->height; ++row) {
        // The alpha plane, the coverage array and the texture share this source row; the
        // destination alpha plane follows the destination's coordinates instead.
        const ptrdiff_t sy = ptrdiff_t{p->srcY} + row;
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, ptrdiff_t{p->dstY} + row);
        const uint8_t* a = p->alpha ? PlaneRow(p->alpha, p->alphaBytesPerRow, sy) + p->srcX : nullptr;
        uint8_t* da = p->dstAlpha ? PlaneRow(p->dstAlpha, p->dstAlphaBytesPerRow, ptrdiff_t{p->dstY} + row) + p->dstX
                                  : nullptr;
        const uint16_t* cov = p->coverage ? p->coverage + sy * p->coverageRowLength + p->srcX : nullptr;
        const uint8_t* tex = texture ? PixelAddr(texture, p->textureRowLength, BPP, p->srcX, sy) : nullptr;
        int32_t i = 0;
        // Only a texture can collide with the destination row; a plain colour is held in the
        // paint. If the kernel is skipped, i stays 0 and the scalar row does the full width.
        if (vec && !(tex && RangesOverlap(d, tex, static_cast<size_t>(p->width) * BPP)))
            i = avx2::BlendRow32(d, tex, LoadNative32(paint.colour), a, p->width, colourBytes, weightMode);
        // Resumes at pixel i in every array. Absent arrays are passed on as null instead of being
        // offset.
        AlphaChannelRowScalar<BPP>(p, d + BPP * i, a ? a + i : nullptr, da ? da + i : nullptr,
                                   cov ? cov + i : nullptr, tex ? tex + BPP * i : nullptr, paint.colour,
                                   p->width - i);
    }
}

// ---------------------------------------------------------------------------
// Masked copy

template <int BPP>
void PlaneCopyRowScalar(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (m[i] != 0) std::memcpy(d + BPP * i, s + BPP * i, BPP);
}

// Has the same overlap rule as the alpha blit, applied row by row, with the plane byte used as a
// yes or no.
template <int BPP>
void MaskedCopyAny(const vlMaskedCopyParams* p) {
    if (Empty(p->width, p->height) || !p->plane) return;
    const bool fast = gPath != vlPixelPath::Scalar;
    const size_t rowBytes = static_cast<size_t>(p->width) * BPP;
    for (int32_t row = 0; row < p->height; ++row) {
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, ptrdiff_t{p->dstY} + row);
        const uint8_t* s = PixelAddr(p->src, p->srcRowLength, BPP, p->srcX, ptrdiff_t{p->srcY} + row);
        const uint8_t* m = PlaneRow(p->plane, p->planeBytesPerRow, ptrdiff_t{p->planeY} + row) + p->planeX;
        if (!fast || RangesOverlap(d, s, rowBytes)) {
            PlaneCopyRowScalar<BPP>(d, s, m, p->width);
            continue;
        }
        int32_t i = 0;
        // The kernel returns how many pixels it handled, and the last call of the loop body takes
        // over from there.
        if (BPP == 4 && gPath == vlPixelPath::Avx2) {
            i = avx2::PlaneCopyRow32(d, s, m, p->width);
        } else {
            for (; i + 8 <= p->width; i += 8) {
                const uint64_t w = Load8(m + i);
                if (w == 0) continue;
                // Any non-zero byte selects its pixel, so the test for a full group is that no
                // byte is zero, not that all are 255.
                if (!HasZeroByte(w)) std::memcpy(d + BPP * i, s + BPP * i, 8 * BPP);
                else PlaneCopyRowScalar<BPP>(d + BPP * i, s + BPP * i, m + i, 8);
            }
        }
        PlaneCopyRowScalar<BPP>(d + BPP * i, s + BPP * i, m + i, p->width - i);
    }
}

}  // namespace

void BltAlphaPixels32(const vlAlphaBlitParams* p) { BltAlphaPixelsAny<4>(p); }

// Makes every check before the first write, so a false result leaves the destination untouched and
// the caller can still copy and blend.
bool BltAlphaPixelsOnto32(const vlAlphaBlitParams* p, const void* bg, int32_t bgX, int32_t bgY, int32_t bgRowLength) {
    if (Empty(p->width, p->height) || !p->alpha) return false;
    // Only where BltAlphaPixels32 takes the rectangle kernel, whose bytes
    // the one-pass kernel gives.
    if (gPath != vlPixelPath::Avx2) return false;
    const size_t rowBytes = static_cast<size_t>(p->width) * 4;
    uint8_t* d = PixelAddr(p->dst, p->dstRowLength, 4, p->dstX, p->dstY);
    const uint8_t* s = PixelAddr(p->src, p->srcRowLength, 4, p->srcX, p->srcY);
    const uint8_t* b = PixelAddr(bg, bgRowLength, 4, bgX, bgY);
    const uint8_t* dLast = PixelAddr(p->dst, p->dstRowLength, 4, p->dstX, ptrdiff_t{p->dstY} + p->height - 1);
    const uint8_t* sLast = PixelAddr(p->src, p->srcRowLength, 4, p->srcX, ptrdiff_t{p->srcY} + p->height - 1);
    const uint8_t* bLast = PixelAddr(bg, bgRowLength, 4, bgX, ptrdiff_t{bgY} + p->height - 1);
    // Source and background are both only read, so they may overlap each other; just the
    // destination must be apart from each.
    if (SpansOverlap(d, dLast, s, sLast, rowBytes) || SpansOverlap(d, dLast, b, bLast, rowBytes)) return false;
    BlendRect32Onto(d, ptrdiff_t{p->dstRowLength} * 4, b, ptrdiff_t{bgRowLength} * 4, s,
                    ptrdiff_t{p->srcRowLength} * 4, PlaneRow(p->alpha, p->alphaBytesPerRow, p->alphaY) + p->alphaX,
                    p->alphaBytesPerRow, p->width, p->height, ColourBytes32(p->format));
    return true;
}
// At 3 and 2 bytes a pixel the vector kernels are ruled out, and the fast road is the test of
// eight weights at a time.
void BltAlphaPixels24(const vlAlphaBlitParams* p) { BltAlphaPixelsAny<3>(p); }
void BltAlphaPixels16(const vlAlphaBlitParams* p) { BltAlphaPixelsAny<2>(p); }

void BltAlphaChannel32(const vlAlphaChannelParams* p) { BltAlphaChannelAny<4>(p); }
void BltAlphaChannel24(const vlAlphaChannelParams* p) { BltAlphaChannelAny<3>(p); }
void BltAlphaChannel16(const vlAlphaChannelParams* p) { BltAlphaChannelAny<2>(p); }

void MaskedCopy32(const vlMaskedCopyParams* p) { MaskedCopyAny<4>(p); }
void MaskedCopy24(const vlMaskedCopyParams* p) { MaskedCopyAny<3>(p); }
void MaskedCopy16(const vlMaskedCopyParams* p) { MaskedCopyAny<2>(p); }
