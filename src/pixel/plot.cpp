#include "pixel/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/simd.h"

using namespace vlpixel;

namespace {

constexpr int64_t kInt32Min = INT32_MIN, kInt32Max = INT32_MAX;

inline bool FitsInt32(int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

// old + ((new - old) x opacity >> 8), the shift arithmetic, wide enough for
// any inputs.
inline uint32_t Mix(int64_t old, int64_t now, int64_t opacity) {
    return static_cast<uint32_t>(old + (((now - old) * opacity) >> 8)) & 0xFF;
}

// ---------------------------------------------------------------------------
// The colour of one plotted pixel, by bytes per pixel. tex is the texture
// pixel at the same position, or NULL.

// The packed depths: a pixel value is unpacked into 8-bit channels (the
// 15/16-bit ones widened with zero low bits) and packed back, alpha 0.
struct Packed32 {
    static uint32_t Load(const uint8_t* p) { return LoadPixel32(p); }
    static void Store(uint8_t* p, uint32_t v) { StorePixel32(p, v); }
    static void Unpack(vlPixelFormat f, uint32_t v, uint32_t rgb[3]) {
        const uint32_t a = Pixel32ToARGB(f, v);
        rgb[0] = (a >> 16) & 0xFF, rgb[1] = (a >> 8) & 0xFF, rgb[2] = a & 0xFF;
    }
    static uint32_t Pack(vlPixelFormat f, uint32_t r, uint32_t g, uint32_t b) {
        return ARGBToPixel32(f, (((r << 8) | g) << 8) | b);
    }
};
struct Packed16 {
    static uint32_t Load(const uint8_t* p) { return LoadPixel16(p); }
    static void Store(uint8_t* p, uint32_t v) { StorePixel16(p, v); }
    static void Unpack(vlPixelFormat f, uint32_t v, uint32_t rgb[3]) {
        const uint32_t w = Pixel16ToRGB16(f, v);
        rgb[0] = (w >> 8) & 0xF8, rgb[1] = (w >> 3) & 0xFC, rgb[2] = (w << 3) & 0xF8;
    }
    static uint32_t Pack(vlPixelFormat f, uint32_t r, uint32_t g, uint32_t b) {
        return RGB16ToPixel16(f, ((r << 8) & 0xF800) | ((g << 3) & 0x7E0) | (b >> 3));
    }
};

// Replace stores the texture pixel or the context's pixel as it is; a
// blend mixes the components (a texture pixel's, kept in the context)
// into the old pixel's channels.
template <typename Packing>
inline void PutColourPacked(vlPlotContext* c, uint8_t* d, const uint8_t* tex, int32_t opacity, bool replace,
                            uint32_t pixel) {
    const uint32_t now = tex ? Packing::Load(tex) : pixel;
    if (replace) {
        Packing::Store(d, now);
        return;
    }
    const vlPixelFormat f = c->format;
    uint32_t old[3];
    Packing::Unpack(f, Packing::Load(d), old);
    if (tex) {
        uint32_t t[3];
        Packing::Unpack(f, now, t);
        c->red = static_cast<int32_t>(t[0]);
        c->green = static_cast<int32_t>(t[1]);
        c->blue = static_cast<int32_t>(t[2]);
    }
    Packing::Store(d, Packing::Pack(f, Mix(old[0], c->red, opacity), Mix(old[1], c->green, opacity),
                                    Mix(old[2], c->blue, opacity)));
}

inline void PutColour32(vlPlotContext* c, uint8_t* d, const uint8_t* tex, int32_t opacity, bool replace) {
    PutColourPacked<Packed32>(c, d, tex, opacity, replace, c->pixel);
}

// RGB24 keeps red first; every other 3-byte format blue first.
inline void PutColour24(vlPlotContext* c, uint8_t* d, const uint8_t* tex, int32_t opacity, bool replace) {
    const int ri = c->format == PIXFMT_RGB24 ? 0 : 2, bi = 2 - ri;
    if (tex) {
        c->red = tex[ri];
        c->green = tex[1];
        c->blue = tex[bi];
    }
    if (replace) {
        d[ri] = static_cast<uint8_t>(c->red);
        d[1] = static_cast<uint8_t>(c->green);
        d[bi] = static_cast<uint8_t>(c->blue);
        return;
    }
    d[ri] = static_cast<uint8_t>(Mix(d[ri], c->red, opacity));
    d[1] = static_cast<uint8_t>(Mix(d[1], c->green, opacity));
    d[bi] = static_cast<uint8_t>(Mix(d[bi], c->blue, opacity));
}

inline void PutColour16(vlPlotContext* c, uint8_t* d, const uint8_t* tex, int32_t opacity, bool replace) {
    PutColourPacked<Packed16>(c, d, tex, opacity, replace, c->pixel & 0xFFFF);
}

template <int BPP>
inline void PutColour(vlPlotContext* c, uint8_t* d, const uint8_t* tex, int32_t opacity, bool replace) {
    if constexpr (BPP == 4) PutColour32(c, d, tex, opacity, replace);
    else if constexpr (BPP == 3) PutColour24(c, d, tex, opacity, replace);
    else PutColour16(c, d, tex, opacity, replace);
}

inline bool InsideClipRect(const vlPlotContext* c, int64_t x, int64_t y) {
    return x >= c->clipX && y >= c->clipY && x < int64_t{c->clipX} + c->clipWidth &&
           y < int64_t{c->clipY} + c->clipHeight;
}

inline void ApplyMaskMode(uint8_t* row, int32_t x, uint32_t mode) {
    switch (mode) {
    case MASKVISIBLE:
    case MASKVANILLACOPY:
    case MASKOR:
        SetMaskBit(row, x);
        break;
    case MASKINVISIBLE:
        ClearMaskBit(row, x);
        break;
    case MASKXOR:
        row[x >> 3] ^= static_cast<uint8_t>(0x80u >> (x & 7));
        break;
    default:
        break;  // MASKAND and every mode above 5
    }
}

// ---------------------------------------------------------------------------
// Fast drawers. They serve contexts with a destination at 2, 3 or 4 bytes
// and nothing else to look at per pixel: no texture, no planes, no clip
// mask, and a clip rectangle (if on) that holds every pixel they plot. They
// store exactly what PlotStyledPixel would and leave the context as it
// would.

bool FastContext(const vlPlotContext* c) {
    return gPath != vlPixelPath::Scalar && c->dst && c->bytesPerPixel >= 2 && c->bytesPerPixel <= 4 &&
           !c->texture && !c->mask && !c->alpha && !(c->clipOn && c->clipMask);
}

// The pixels a drawer may touch lie in [x0, x1] x [y0, y1]: they are all
// valid coordinates and inside the clip rectangle when clip is on.
bool BoxPlottable(const vlPlotContext* c, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (!FitsInt32(x0) || !FitsInt32(y0) || !FitsInt32(x1) || !FitsInt32(y1)) return false;
    return !c->clipOn || (InsideClipRect(c, x0, y0) && InsideClipRect(c, x1, y1));
}

// ---------------------------------------------------------------------------
// DrawStyledLine

struct StyledLine {
    bool xMajor;
    int64_t major0, minor0, major1;  // the walk's start and its last major coordinate
    int64_t majorDelta, minorDelta;  // absolute
    int minorStep;                   // -1, 0 or 1
    int64_t span, offset;            // pixels across the minor axis, from minor + offset
};

StyledLine PlanStyledLine(int32_t lineWidth, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    StyledLine l{};
    const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    l.xMajor = adx >= ady;
    if (dx == 0 && dy == 0) {
        l.span = 1;
        l.offset = 0;
    } else {
        const double theta = std::atan2(static_cast<double>(ady), static_cast<double>(adx));
        const double f = l.xMajor ? std::cos(theta) : std::sin(theta);
        // f is at least cos 45 degrees, so |W / f| stays below 2^32.
        l.span = f == 0 ? 1 : static_cast<int64_t>(lineWidth / f);
        if (l.span == 0) l.span = 1;
        l.offset = l.span == 1 ? 0 : -(l.span / 2);
    }
    // Walk from the end with the smaller major coordinate (the first one
    // when they are equal).
    int64_t a1 = l.xMajor ? x1 : y1, b1 = l.xMajor ? y1 : x1;
    int64_t a2 = l.xMajor ? x2 : y2, b2 = l.xMajor ? y2 : x2;
    if (a2 < a1) {
        std::swap(a1, a2);
        std::swap(b1, b2);
    }
    l.major0 = a1;
    l.minor0 = b1;
    l.major1 = a2;
    l.majorDelta = a2 - a1;
    l.minorDelta = b2 > b1 ? b2 - b1 : b1 - b2;
    l.minorStep = b2 > b1 ? 1 : b2 < b1 ? -1 : 0;
    return l;
}

// Calls step(major, minor) for every step of the walk.
template <typename Step>
inline void WalkStyledLine(const StyledLine& l, Step&& step) {
    int64_t e = 2 * l.minorDelta - l.majorDelta;
    int64_t minor = l.minor0;
    for (int64_t major = l.major0;; ++major) {
        step(major, minor);
        if (major == l.major1) break;
        if (e >= 0) {
            minor += l.minorStep;
            e += 2 * (l.minorDelta - l.majorDelta);
        } else {
            e += 2 * l.minorDelta;
        }
    }
}

void StyledLineScalar(vlPlotContext* c, const StyledLine& l) {
    // The part of a span that can hold a pixel: within 32 bits, and within
    // the clip rectangle's minor range when clip is on (pixels outside it
    // would be dropped one by one).
    int64_t lo = kInt32Min, hi = kInt32Max;
    if (c->clipOn) {
        lo = l.xMajor ? c->clipY : c->clipX;
        hi = lo + (l.xMajor ? c->clipHeight : c->clipWidth) - 1;
    }
    WalkStyledLine(l, [&](int64_t major, int64_t minor) {
        const int64_t first = std::max(minor + l.offset, lo);
        const int64_t last = std::min(minor + l.offset + l.span - 1, hi);
        for (int64_t m = first; m <= last; ++m) {
            if (l.xMajor) PlotStyledPixel(c, static_cast<int32_t>(major), static_cast<int32_t>(m));
            else PlotStyledPixel(c, static_cast<int32_t>(m), static_cast<int32_t>(major));
        }
    });
}

template <int BPP>
void StyledLineFast(vlPlotContext* c, const StyledLine& l) {
    const int32_t opacity = c->opacity;
    const bool replace = opacity == 255;
    const ptrdiff_t across = l.xMajor ? ptrdiff_t{c->dstRowLength} * BPP : BPP;
    WalkStyledLine(l, [&](int64_t major, int64_t minor) {
        const int64_t m = minor + l.offset;
        uint8_t* q = l.xMajor ? PixelAddr(c->dst, c->dstRowLength, BPP, major, m)
                              : PixelAddr(c->dst, c->dstRowLength, BPP, m, major);
        for (int64_t k = 0; k < l.span; ++k, q += across) PutColour<BPP>(c, q, nullptr, opacity, replace);
    });
}

// ---------------------------------------------------------------------------
// DrawAALine

struct AALine {
    bool xMajor;
    int64_t major0, major1;  // the walk, toward growing major coordinates
    int64_t minorLo, minorHi;  // the end points' minor range
    int64_t m, step;         // minor coordinate in 16.16 and its increment
};

AALine PlanAALine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    AALine l{};
    const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
    l.xMajor = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy);  // 45 degrees is y-major
    int64_t a1 = l.xMajor ? x1 : y1, b1 = l.xMajor ? y1 : x1;
    int64_t a2 = l.xMajor ? x2 : y2, b2 = l.xMajor ? y2 : x2;
    if (a2 < a1) {
        std::swap(a1, a2);
        std::swap(b1, b2);
    }
    l.major0 = a1;
    l.major1 = a2;
    l.minorLo = std::min(b1, b2);
    l.minorHi = std::max(b1, b2);
    l.m = b1 * 65536;
    l.step = (b2 - b1) * 65536 / (a2 - a1);  // truncating toward zero
    return l;
}

// Calls plot(major, minor, weight) for both pixels of every step, skipping
// weights of 0. The minor coordinate never leaves the end points' range:
// m stays between them, and the pixel below m >> 16 has weight 0 when m
// lies exactly on a row.
template <typename Plot>
inline void WalkAALine(const AALine& l, Plot&& plot) {
    int64_t m = l.m;
    for (int64_t major = l.major0; major <= l.major1; ++major, m += l.step) {
        const int32_t f = static_cast<int32_t>((m >> 8) & 0xFF);
        if (f != 255) plot(major, m >> 16, 255 - f);
        if (f != 0) plot(major, (m >> 16) + 1, f);
    }
}

inline int32_t ScaledWeight(int32_t weight, int32_t base) {
    return base == 255 ? weight : static_cast<int32_t>(int64_t{weight} * base / 255);
}

template <int BPP>
void AALineFast(vlPlotContext* c, const AALine& l) {
    const int32_t base = c->baseOpacity;
    int32_t last = c->opacity;
    WalkAALine(l, [&](int64_t major, int64_t minor, int32_t weight) {
        last = ScaledWeight(weight, base);
        uint8_t* d = l.xMajor ? PixelAddr(c->dst, c->dstRowLength, BPP, major, minor)
                              : PixelAddr(c->dst, c->dstRowLength, BPP, minor, major);
        PutColour<BPP>(c, d, nullptr, last, last == 255);
    });
    c->opacity = last;
}

// ---------------------------------------------------------------------------
// BltCoverageMask

// The offset of the last non-zero byte in visiting order, or -1.
ptrdiff_t LastCovered(const uint8_t* coverage, int32_t width, int32_t height, int32_t stride) {
    for (int32_t r = height - 1; r >= 0; --r) {
        const uint8_t* row = coverage + ptrdiff_t{r} * stride;
        for (int32_t col = width - 1; col >= 0; --col)
            if (row[col]) return ptrdiff_t{r} * stride + col;
    }
    return -1;
}

void CoverageScalar(const uint8_t* coverage, int32_t x0, int32_t y0, vlPlotContext* c, int32_t width,
                    int32_t height, int32_t stride, bool hard) {
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = coverage + ptrdiff_t{r} * stride;
        const int64_t y = int64_t{y0} + r;
        for (int32_t col = 0; col < width; ++col) {
            if (!row[col]) continue;
            if (!hard) c->opacity = ScaledWeight(row[col], c->baseOpacity);
            const int64_t x = int64_t{x0} + col;
            if (FitsInt32(x) && FitsInt32(y)) PlotStyledPixel(c, static_cast<int32_t>(x), static_cast<int32_t>(y));
        }
    }
}

// Only at 4 bytes per pixel in the four 32-bit formats, when the context's
// pixel holds its red, green and blue components: then a weight of 255
// stores the pixel and any other weight blends the components, exactly as
// the vector row blend does with the pixel as paint.
bool CoverageFast(const uint8_t* coverage, int32_t x0, int32_t y0, vlPlotContext* c, int32_t width, int32_t height,
                  int32_t stride, bool hard) {
    if (!FastContext(c) || c->bytesPerPixel != 4 || !Is32BitFormat(c->format)) return false;
    if (c->red < 0 || c->red > 255 || c->green < 0 || c->green > 255 || c->blue < 0 || c->blue > 255) return false;
    const uint32_t rgb = (static_cast<uint32_t>(c->red) << 16) | (static_cast<uint32_t>(c->green) << 8) |
                         static_cast<uint32_t>(c->blue);
    if ((Pixel32ToARGB(c->format, c->pixel) & 0xFFFFFF) != rgb) return false;

    // The columns and rows that can be drawn.
    int64_t c0 = 0, c1 = width, r0 = 0, r1 = height;
    if (c->clipOn) {
        c0 = std::max<int64_t>(c0, int64_t{c->clipX} - x0);
        c1 = std::min<int64_t>(c1, int64_t{c->clipX} + c->clipWidth - x0);
        r0 = std::max<int64_t>(r0, int64_t{c->clipY} - y0);
        r1 = std::min<int64_t>(r1, int64_t{c->clipY} + c->clipHeight - y0);
    } else if (!FitsInt32(int64_t{x0} + width - 1) || !FitsInt32(int64_t{y0} + height - 1)) {
        return false;
    }

    int32_t opacities[256];
    opacities[0] = 0;
    for (int v = 1; v < 256; ++v) opacities[v] = hard ? c->opacity : ScaledWeight(v, c->baseOpacity);
    const ptrdiff_t last = hard ? -1 : LastCovered(coverage, width, height, stride);

    // The vector rows take the weights straight from the coverage: as they
    // are at base opacity 255, or any non-zero byte as 255 in hard mode.
    int weightMode = -1;
    if (gPath == vlPixelPath::Avx2) {
        if (!hard && c->baseOpacity == 255) weightMode = 1;
        else if (hard && c->opacity == 255) weightMode = 0;
    }
    const uint32_t paint = NativeFromPixel32(c->pixel);
    const uint32_t colourBytes = ~NativeByteMask(ChannelOffsets32(c->format).a);
    const bool anyFull = hard && c->opacity == 255;     // every covered pixel is replaced
    const bool fullOnly = !hard && opacities[255] == 255;  // coverage 255 is replaced
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* cov = coverage + r * stride;
        uint8_t* d = PixelAddr(c->dst, c->dstRowLength, 4, int64_t{x0}, int64_t{y0} + r);
        int64_t i = c0;
        if (weightMode >= 0 && c1 > c0)
            i += avx2::BlendRow32(d + 4 * i, nullptr, paint, cov + i, static_cast<int32_t>(c1 - c0), colourBytes,
                                  weightMode);
        // Eight at a time: none covered is skipped, all replaced is stored.
        for (; i + 8 <= c1; i += 8) {
            const uint64_t w = Load8(cov + i);
            if (w == 0) continue;
            if ((anyFull && !HasZeroByte(w)) || (fullOnly && w == ~uint64_t{0})) {
                for (int k = 0; k < 8; ++k) StoreNative32(d + 4 * (i + k), paint);
                continue;
            }
            for (int k = 0; k < 8; ++k) {
                const int32_t op = opacities[cov[i + k]];
                if (cov[i + k]) PutColour32(c, d + 4 * (i + k), nullptr, op, op == 255);
            }
        }
        for (; i < c1; ++i) {
            const int32_t op = opacities[cov[i]];
            if (cov[i]) PutColour32(c, d + 4 * i, nullptr, op, op == 255);
        }
    }
    if (last >= 0) c->opacity = opacities[coverage[last]];
    return true;
}

}  // namespace

void PlotStyledPixel(vlPlotContext* c, int32_t x, int32_t y) {
    if (c->clipOn) {
        if (!InsideClipRect(c, x, y)) return;
        if (c->clipMask &&
            !MaskBit(PlaneRow(c->clipMask, c->clipMaskBytesPerRow, ptrdiff_t{y} - c->clipY),
                     static_cast<int32_t>(int64_t{x} - c->clipX)))
            return;
    }
    if (c->dst) {
        const bool replace = c->opacity == 255 || c->alpha;
        const int bpp = c->bytesPerPixel;
        if (bpp >= 2 && bpp <= 4) {
            uint8_t* d = PixelAddr(c->dst, c->dstRowLength, bpp, x, y);
            const uint8_t* tex = c->texture ? PixelAddr(c->texture, c->textureRowLength, bpp, x, y) : nullptr;
            if (bpp == 4) PutColour<4>(c, d, tex, c->opacity, replace);
            else if (bpp == 3) PutColour<3>(c, d, tex, c->opacity, replace);
            else PutColour<2>(c, d, tex, c->opacity, replace);
        }
    }
    if (c->mask) ApplyMaskMode(PlaneRow(c->mask, c->maskBytesPerRow, y), x, c->maskMode);
    if (c->alpha) PlaneRow(c->alpha, c->alphaBytesPerRow, y)[x] = static_cast<uint8_t>(c->opacity);
}

void DrawStyledLine(vlPlotContext* c, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const StyledLine l = PlanStyledLine(c->lineWidth, x1, y1, x2, y2);
    if (l.span >= 1 && FastContext(c)) {
        const int64_t minor1 = l.minor0 + l.minorStep * l.minorDelta;
        const int64_t lo = std::min(l.minor0, minor1) + l.offset, hi = std::max(l.minor0, minor1) + l.offset + l.span - 1;
        const bool inside = l.xMajor ? BoxPlottable(c, l.major0, lo, l.major1, hi)
                                     : BoxPlottable(c, lo, l.major0, hi, l.major1);
        if (inside) {
            if (c->bytesPerPixel == 4) StyledLineFast<4>(c, l);
            else if (c->bytesPerPixel == 3) StyledLineFast<3>(c, l);
            else StyledLineFast<2>(c, l);
            return;
        }
    }
    StyledLineScalar(c, l);
}

void DrawAALine(vlPlotContext* c, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x1 == x2 && y1 == y2) {
        c->opacity = c->baseOpacity;
        PlotStyledPixel(c, x1, y1);
        return;
    }
    const AALine l = PlanAALine(x1, y1, x2, y2);
    if (FastContext(c)) {
        const bool inside = l.xMajor ? BoxPlottable(c, l.major0, l.minorLo, l.major1, l.minorHi)
                                     : BoxPlottable(c, l.minorLo, l.major0, l.minorHi, l.major1);
        if (inside) {
            if (c->bytesPerPixel == 4) AALineFast<4>(c, l);
            else if (c->bytesPerPixel == 3) AALineFast<3>(c, l);
            else AALineFast<2>(c, l);
            return;
        }
    }
    WalkAALine(l, [&](int64_t major, int64_t minor, int32_t weight) {
        c->opacity = ScaledWeight(weight, c->baseOpacity);
        const int64_t x = l.xMajor ? major : minor, y = l.xMajor ? minor : major;
        if (FitsInt32(x) && FitsInt32(y)) PlotStyledPixel(c, static_cast<int32_t>(x), static_cast<int32_t>(y));
    });
}

void BltCoverageMask(const uint8_t* coverage, int32_t x0, int32_t y0, vlPlotContext* c, int32_t width,
                     int32_t height, int32_t stride, int hard) {
    if (!coverage || width < 1 || height < 1) return;
    if (CoverageFast(coverage, x0, y0, c, width, height, stride, hard != 0)) return;
    CoverageScalar(coverage, x0, y0, c, width, height, stride, hard != 0);
}
