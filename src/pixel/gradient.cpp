#include "pixel/gradient.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "vm/numconv.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace vlpixel;

namespace {

constexpr double kPi = std::numbers::pi;


// ---------------------------------------------------------------------------
// Storing a 0x00RRGGBB colour. The stored form of a colour is computed
// once per colour (Encode) and written per pixel (Put).

template <int BPP>
struct Writer {
    vlPixelFormat format;

    uint32_t Encode(uint32_t v) const {
        const uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        if constexpr (BPP == 4) {
            switch (format) {
            case PIXFMT_BGRA32: return NativeFromPixel32((b << 24) | (g << 16) | (r << 8));
            case PIXFMT_RGBA32: return NativeFromPixel32(v << 8);
            case PIXFMT_ABGR32: return NativeFromPixel32((b << 16) | (g << 8) | r);
            default: return NativeFromPixel32(v);  // ARGB32 and any other 4-byte code
            }
        } else if constexpr (BPP == 3) {
            // The three bytes in memory order, first in the low byte.
            return format == PIXFMT_RGB24 ? (r | (g << 8) | (b << 16)) : (b | (g << 8) | (r << 16));
        } else {
            const uint32_t rgb16 = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            return NativeFromPixel16(static_cast<uint16_t>(RGB16ToPixel16(format, rgb16)));
        }
    }
    static void Put(uint8_t* d, uint32_t encoded) {
        if constexpr (BPP == 4) {
            StoreNative32(d, encoded);
        } else if constexpr (BPP == 3) {
            d[0] = static_cast<uint8_t>(encoded);
            d[1] = static_cast<uint8_t>(encoded >> 8);
            d[2] = static_cast<uint8_t>(encoded >> 16);
        } else {
            StoreNative16(d, static_cast<uint16_t>(encoded));
        }
    }
};

// ---------------------------------------------------------------------------
// Colour stops and the walker

vlColorStop MakeStop(int32_t position, uint32_t colour) {
    return vlColorStop{position, static_cast<uint16_t>(((colour >> 16) & 0xFF) * 257),
                       static_cast<uint16_t>(((colour >> 8) & 0xFF) * 257), static_cast<uint16_t>((colour & 0xFF) * 257)};
}

// The stops of a gradient that walks a list; returns their number.
int32_t BuildStops(const vlGradient* g, vlColorStop* stops) {
    const int32_t count = std::clamp(g->colorCount, 0, VL_GRADIENT_MAXCOLORS);
    if (count > 0) {
        for (int32_t i = 0; i < count; ++i)
            stops[i] = MakeStop(TruncInt32NaNZero(g->colors[i].position * 65536), g->colors[i].color);
        return count;
    }
    if (g->type == CONICAL) {
        stops[0] = MakeStop(0, g->endColor);
        stops[1] = MakeStop(TruncInt32NaNZero(g->balance * 65536), g->startColor);
        stops[2] = MakeStop(65536, g->endColor);
        return 3;
    }
    stops[0] = MakeStop(0, g->startColor);
    stops[1] = MakeStop(65536, g->endColor);
    return 2;
}

void ResetCache(vlGradientCache* c) {
    c->reset = 1;
    c->leftPosition = 0;
    c->rightPosition = 65536;
    c->step = 0;
}

inline uint32_t ColourAt(vlGradientCache* c, int32_t t) {
    if (c->reset || t < c->leftPosition || t >= c->rightPosition) GradientColorAt(c, t);
    const uint32_t d = static_cast<uint32_t>(((int64_t{t} - c->leftPosition) * c->step) >> 16);
    const uint32_t rb = ((c->leftRB * (256 - d) + c->rightRB * d) >> 8) & 0xFF00FF;
    const uint32_t g = (c->leftGreen * (256 - d) + c->rightGreen * d) & 0xFF00;
    return rb | g;
}

// Rows are walked in pieces of at most this many pixels.
constexpr int32_t kMaxChunk = 256;

// Where each walker style's position comes from: Row(j) starts row j and
// Fill(t, i0, n) gives the positions of its pixels i0 .. i0 + n - 1, the
// pieces of a row in order.
struct LinearPositions {
    double p1x, p1y, dx, dy, len2;
    double next, step;
    void Row(int32_t j) {
        next = 65536 * ((0.5 - p1x) * dx + (j + 0.5 - p1y) * dy) / len2;
        step = 65536 * dx / len2;
    }
    void Fill(int32_t* t, int32_t, int32_t n) {
        for (int32_t k = 0; k < n; ++k, next += step) t[k] = TruncInt32NaNZero(next);
    }
};

// The centre itself gets 0: 0 / R, and NaN (so 0) should R be 0.
struct RadialPositions {
    double cx, cy, radius, sy2;
    void Row(int32_t j) {
        const double sy = j + 0.5 - cy;
        sy2 = sy * sy;
    }
    void Fill(int32_t* t, int32_t i0, int32_t n) {
        int32_t k = 0;
#if defined(__SSE2__)
        // Two at a time: the same correctly rounded operations in the same
        // order give the same bits.
        if (gPath != vlPixelPath::Scalar) {
            const __m128d half = _mm_set1_pd(0.5), vcx = _mm_set1_pd(cx), vsy2 = _mm_set1_pd(sy2);
            const __m128d scale = _mm_set1_pd(65536), vr = _mm_set1_pd(radius);
            alignas(16) double v[2];
            for (; k + 2 <= n; k += 2) {
                const __m128d i = _mm_set_pd(static_cast<double>(i0 + k + 1), static_cast<double>(i0 + k));
                const __m128d sx = _mm_sub_pd(_mm_add_pd(i, half), vcx);
                const __m128d dist = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(sx, sx), vsy2));
                _mm_store_pd(v, _mm_div_pd(_mm_mul_pd(scale, dist), vr));
                t[k] = TruncInt32NaNZero(v[0]);
                t[k + 1] = TruncInt32NaNZero(v[1]);
            }
        }
#endif
        for (; k < n; ++k) {
            const double sx = (i0 + k) + 0.5 - cx;
            t[k] = TruncInt32NaNZero(65536 * std::sqrt(sx * sx + sy2) / radius);
        }
    }
};

// atan2 without the library call, within 2e-15 of it for any arguments
// but (0, 0), which gives NaN: the argument ratio z (at most 1) is split
// into the nearest sixteenth c and the rest, atan(z) = atan(c) +
// atan((z - c) / (1 + z c)), and the rest, below 1/32, is six terms of its
// series (the seventh is below 1e-20). Branch-free, so that a run of
// pixels overlaps in the processor.
class QuickAtan2 {
public:
    QuickAtan2() {
        for (int k = 0; k <= 16; ++k) table_[k] = std::atan(k / 16.0);
    }
    double operator()(double y, double x) const {
        const double ax = std::fabs(x), ay = std::fabs(y);
        const bool steep = ay > ax;
        const double num = steep ? ax : ay, den = steep ? ay : ax;
        const double z = num / den;  // NaN for (0, 0), and so the result
        const int k = static_cast<int>((z >= 0 && z <= 1 ? z : 0) * 16 + 0.5);
        const double c = k / 16.0;
        const double r = (z - c) / (1 + z * c), r2 = r * r;
        double a = table_[k] +
                   (r + r * r2 * (-1.0 / 3 + r2 * (1.0 / 5 + r2 * (-1.0 / 7 + r2 * (1.0 / 9 + r2 * (-1.0 / 11))))));
        a = steep ? kPi / 2 - a : a;
        a = x < 0 ? kPi - a : a;
        return y < 0 ? -a : a;
    }

private:
    double table_[17];
};

struct ConicalPositions {
    double cx, cy, a, sy;
    bool quick;  // the estimate serves this angle
    const QuickAtan2* atan2q;
    void Row(int32_t j) { sy = j + 0.5 - cy; }
    static double Exact(double a, double y, double x) {
        const double theta = std::fmod(a + std::atan2(y, x) + 2 * kPi, 2 * kPi);
        return (1 - theta / (2 * kPi)) * 65536;
    }
    void Fill(int32_t* t, int32_t i0, int32_t n) {
        if (!quick) {
            for (int32_t k = 0; k < n; ++k) t[k] = TruncInt32NaNZero(Exact(a, sy, (i0 + k) + 0.5 - cx));
            return;
        }
        // The estimate of every position first, by the same steps but for
        // the remainder of the turns, taken through the reciprocal of 2 pi
        // (its sign that of the sum, as fmod's). While a stays within a
        // thousand turns the result lies within 1e-7 of the exact one, so
        // it truncates alike unless it lies within 1e-6 of an integer
        // (where the two may also count the turns apart); there, and for
        // NaN, the exact way decides.
        double v[kMaxChunk];
        for (int32_t k = 0; k < n; ++k) {
            const double sum = a + (*atan2q)(sy, (i0 + k) + 0.5 - cx) + 2 * kPi;
            const double turns = sum * (1 / (2 * kPi));
            const double theta = sum - 2 * kPi * static_cast<double>(static_cast<int64_t>(turns == turns ? turns : 0));
            v[k] = 65536 - theta * (65536 / (2 * kPi));
        }
        for (int32_t k = 0; k < n; ++k) {
            if (std::fabs(v[k]) < 1e9) {
                const int32_t whole = static_cast<int32_t>(v[k]);
                const double fraction = std::fabs(v[k] - whole);
                if (fraction > 1e-6 && fraction < 1 - 1e-6) {
                    t[k] = whole;
                    continue;
                }
            }
            t[k] = TruncInt32NaNZero(Exact(a, sy, (i0 + k) + 0.5 - cx));
        }
    }
};


template <int BPP, typename Positions>
void WalkRows(const vlGradientParams* p, const vlColorStop* stops, int32_t count, int32_t spread, Positions pos) {
    const Writer<BPP> w{p->format};
    vlGradientCache cache{};
    cache.stops = stops;
    cache.count = count;
    cache.spread = spread;
    int32_t t[kMaxChunk];
    for (int32_t j = 0; j < p->height; ++j) {
        ResetCache(&cache);
        pos.Row(j);
        uint8_t* d = PixelAddr(p->pixels, p->rowLength, BPP, p->x, ptrdiff_t{p->y} + j);
        uint32_t lastColour = 0, lastEncoded = w.Encode(0);
        for (int32_t i0 = 0; i0 < p->width; i0 += kMaxChunk) {
            const int32_t n = std::min(kMaxChunk, p->width - i0);
            pos.Fill(t, i0, n);
            for (int32_t k = 0; k < n; ++k, d += BPP) {
                const uint32_t colour = ColourAt(&cache, t[k]);
                if (colour != lastColour) {
                    lastColour = colour;
                    lastEncoded = w.Encode(colour);
                }
                w.Put(d, lastEncoded);
            }
        }
    }
}

// The centre of a RADIAL or CONICAL gradient in pixels.
std::pair<double, double> Centre(const vlGradient* g, int32_t w, int32_t h) {
    return {TruncInt64NaNZero(g->centerX * w * 65536) / 65536.0, TruncInt64NaNZero(g->centerY * h * 65536) / 65536.0};
}

// The line of a LINEAR gradient with a colour list. It points along
// (sin a, cos a) for the angle a: 0 runs top to bottom, 90 left to right.
// At 0 and 180 degrees it is the area's corners (0, 0) and (0, h - 1)
// turned about its centre against the angle (at 0 as they are). At every
// other angle a line of that length would end inside a wide area or reach
// beyond a tall one, so the line spans the area's extent along its
// direction, |(w - 1) sin a| + |(h - 1) cos a|, centred on the area: the
// first and the last pixel centres get the first and the last stop.
LinearPositions LinearLine(const vlGradient* g, int32_t w, int32_t h) {
    const int32_t rem = g->angle % 360;
    double p1x = 0, p1y = 0, p2x = 0, p2y = h - 1;
    if (rem % 180 != 0) {
        const double a = rem * kPi / 180;
        const double ux = std::sin(a), uy = std::cos(a);
        const double half = (std::fabs((w - 1) * ux) + std::fabs((h - 1) * uy)) / 2;
        const double mx = w / 2.0, my = h / 2.0;
        p1x = mx - ux * half;
        p1y = my - uy * half;
        p2x = mx + ux * half;
        p2y = my + uy * half;
    } else if (rem != 0) {
        const double theta = (360 - rem) * kPi / 180;
        const double c = std::cos(theta), s = std::sin(theta);
        const int32_t cx = w / 2, cy = h / 2;
        auto turn = [&](double dx, double dy, double* x, double* y) {
            *x = cx + static_cast<double>(TruncInt64NaNZero(dx * c - dy * s));
            *y = cy + static_cast<double>(TruncInt64NaNZero(dx * s + dy * c));
        };
        turn(-cx, -cy, &p1x, &p1y);
        turn(-cx, h - 1 - cy, &p2x, &p2y);
    }
    LinearPositions l{};
    l.p1x = p1x;
    l.p1y = p1y;
    l.dx = p2x - p1x;
    l.dy = p2y - p1y;
    l.len2 = l.dx * l.dx + l.dy * l.dy;
    return l;
}

// Every pixel at t = 0: a LINEAR line of length 0.
struct ZeroPositions {
    void Row(int32_t) {}
    void Fill(int32_t* t, int32_t, int32_t n) { std::fill(t, t + n, 0); }
};

template <int BPP>
void DrawWalker(const vlGradientParams* p) {
    const vlGradient* g = p->gradient;
    vlColorStop stops[VL_GRADIENT_MAXCOLORS];
    const int32_t count = BuildStops(g, stops);
    const int32_t w = p->width, h = p->height;
    if (g->type == LINEAR) {
        const LinearPositions line = LinearLine(g, w, h);
        if (line.len2 == 0) WalkRows<BPP>(p, stops, count, GRADIENT_SPREAD_PAD, ZeroPositions{});
        else WalkRows<BPP>(p, stops, count, GRADIENT_SPREAD_PAD, line);
    } else if (g->type == RADIAL) {
        const auto [cx, cy] = Centre(g, w, h);
        const double border = g->border == 1.0 ? 0.99 : g->border;
        const double diagonal = std::sqrt(static_cast<double>(int64_t{w} * w + int64_t{h} * h));
        const double reach = 0.5 + std::max(std::fabs(0.5 - g->centerX), std::fabs(0.5 - g->centerY));
        const double radius = TruncInt64NaNZero(diagonal * reach * (1 - border) * 65536) / 65536.0;
        WalkRows<BPP>(p, stops, count, GRADIENT_SPREAD_PAD, RadialPositions{cx, cy, radius, 0});
    } else {
        static const QuickAtan2 quickAtan2;
        const auto [cx, cy] = Centre(g, w, h);
        const double a = g->angle * kPi / 180;
        const bool quick = gPath != vlPixelPath::Scalar && std::fabs(a) <= 2000 * kPi;
        WalkRows<BPP>(p, stops, count, GRADIENT_SPREAD_REFLECT, ConicalPositions{cx, cy, a, 0, quick, &quickAtan2});
    }
}

// ---------------------------------------------------------------------------
// Two-colour LINEAR: t = N(i, j) / D for the pixel's corner (i, j), and each
// channel start + t x (end - start) / h.

struct TwoColourLinear {
    int32_t w, h;
    int quadrant;  // 0: 0..90, 1: 91..180, 2: 181..270, 3: 271..359
    int64_t S, K, D;
    int32_t start[3], delta[3];  // red, green, blue

    TwoColourLinear(const vlGradient* g, int32_t width, int32_t height) : w(width), h(height) {
        int32_t a = g->angle % 360;
        if (a < 0) a += 360;
        const double rad = a * kPi / 180;
        S = TruncInt64NaNZero(255 * std::sin(rad));
        K = TruncInt64NaNZero(-255 * std::cos(rad));
        quadrant = a <= 90 ? 0 : a <= 180 ? 1 : a <= 270 ? 2 : 3;
        D = (quadrant == 0 || quadrant == 2) ? S * w - h * K : S * w + h * K;
        for (int k = 0; k < 3; ++k) {
            const int shift = 16 - 8 * k;
            start[k] = static_cast<int32_t>((g->startColor >> shift) & 0xFF);
            delta[k] = static_cast<int32_t>((g->endColor >> shift) & 0xFF) - start[k];
        }
    }
    int64_t N(int64_t i, int64_t j) const {
        switch (quadrant) {
        case 0: return h * (S * i - K * j);
        case 1: return h * (S * i + K * (h - j));
        case 2: return h * (S * (w - i) - K * (h - j));
        default: return h * (S * (w - i) + K * j);
        }
    }
    uint32_t Colour(int64_t t) const {
        uint32_t v = 0;
        for (int k = 0; k < 3; ++k)
            v = (v << 8) | (static_cast<uint32_t>(start[k] + t * delta[k] / h) & 0xFF);
        return v;
    }
};

template <int BPP>
void TwoColourScalar(const vlGradientParams* p, const TwoColourLinear& lin) {
    const Writer<BPP> w{p->format};
    for (int32_t j = 0; j < p->height; ++j) {
        uint8_t* d = PixelAddr(p->pixels, p->rowLength, BPP, p->x, ptrdiff_t{p->y} + j);
        for (int32_t i = 0; i < p->width; ++i, d += BPP) w.Put(d, w.Encode(lin.Colour(lin.N(i, j) / lin.D)));
    }
}

// The same values without a division per pixel. N and D have the same sign
// at every pixel of the area, so t = |N| / |D|; along a row |N| moves by
// h |S| per pixel, so t and the remainder are stepped instead of divided.
// The colours of t = 0..h (t never leaves that range) come from a table
// when h is small enough for one, else each new t is computed.
constexpr int32_t kMaxColourTable = 8192;

template <int BPP>
void TwoColourFast(const vlGradientParams* p, const TwoColourLinear& lin) {
    const Writer<BPP> w{p->format};
    const int64_t dd = lin.D < 0 ? -lin.D : lin.D;
    const int64_t move = int64_t{lin.h} * (lin.S < 0 ? -lin.S : lin.S);
    const bool grows = lin.quadrant < 2;  // N >= 0 and rising along the row, else N <= 0 and rising toward 0
    const int64_t dq = move / dd, dr = move % dd;
    const bool table = lin.h < kMaxColourTable;
    uint32_t colours[kMaxColourTable];
    if (table)
        for (int32_t t = 0; t <= lin.h; ++t) colours[t] = w.Encode(lin.Colour(t));
    for (int32_t j = 0; j < p->height; ++j) {
        uint8_t* d = PixelAddr(p->pixels, p->rowLength, BPP, p->x, ptrdiff_t{p->y} + j);
        const int64_t n0 = lin.N(0, j);
        int64_t t = (n0 < 0 ? -n0 : n0) / dd, r = (n0 < 0 ? -n0 : n0) % dd;
        int64_t lastT = -1;
        uint32_t encoded = 0;
        for (int32_t i = 0; i < p->width; ++i, d += BPP) {
            if (t != lastT) {
                lastT = t;
                encoded = table && t >= 0 && t <= lin.h ? colours[t] : w.Encode(lin.Colour(t));
            }
            w.Put(d, encoded);
            if (grows) {
                t += dq;
                r += dr;
                if (r >= dd) {
                    r -= dd;
                    ++t;
                }
            } else {
                t -= dq;
                r -= dr;
                if (r < 0) {
                    r += dd;
                    --t;
                }
            }
        }
    }
}

template <int BPP>
void DrawAny(const vlGradientParams* p) {
    const vlGradient* g = p->gradient;
    if (g->type == LINEAR && g->colorCount == 0) {
        const TwoColourLinear lin(g, p->width, p->height);
        if (gPath == vlPixelPath::Scalar) TwoColourScalar<BPP>(p, lin);
        else TwoColourFast<BPP>(p, lin);
    } else {
        DrawWalker<BPP>(p);
    }
}

}  // namespace

void GradientColorAt(vlGradientCache* c, int32_t position) {
    const vlColorStop* s = c->stops;
    const int32_t n = c->count;
    c->reset = 0;
    if (!s || n < 1) {
        c->leftGreen = c->rightGreen = c->leftRB = c->rightRB = 0;
        c->leftPosition = INT32_MIN;
        c->rightPosition = INT32_MAX;
        c->step = 0;
        return;
    }
    const int64_t p = position;
    const vlColorStop *left, *right;
    int64_t lp, rp;
    if (c->spread == GRADIENT_SPREAD_REFLECT) {
        // Fold p into one period 0..0x10000, mirrored in the odd periods.
        const bool odd = (static_cast<uint32_t>(position) & 0x10000) != 0;
        int64_t q = static_cast<uint32_t>(position) & 0xFFFF;
        if (odd) q = 0x10000 - q;
        int32_t k = 0;
        while (k < n && !(q < s[k].position)) ++k;
        if (k == 0) {
            lp = -int64_t{s[0].position};
            left = &s[0];
        } else {
            lp = s[k - 1].position;
            left = &s[k - 1];
        }
        if (k == n) {
            rp = 0x20000 - int64_t{s[n - 1].position};
            right = &s[n - 1];
        } else {
            rp = s[k].position;
            right = &s[k];
        }
        if (odd) {
            std::swap(left, right);
            const int64_t l = 0x10000 - rp, r = 0x10000 - lp;
            lp = l;
            rp = r;
            q = 0x10000 - q;
        }
        lp += p - q;
        rp += p - q;
    } else {
        int32_t k = 0;
        while (k < n && !(p < s[k].position)) ++k;
        if (k == 0) {
            lp = INT32_MIN;
            left = &s[0];
        } else {
            lp = s[k - 1].position;
            left = &s[k - 1];
        }
        if (k == n) {
            rp = INT32_MAX;
            right = &s[n - 1];
        } else {
            rp = s[k].position;
            right = &s[k];
        }
    }
    c->leftPosition = lp;
    c->rightPosition = rp;
    c->leftGreen = left->green >> 8;
    c->leftRB = (static_cast<uint32_t>(left->red >> 8) << 16) | (left->blue >> 8);
    c->rightGreen = right->green >> 8;
    c->rightRB = (static_cast<uint32_t>(right->red >> 8) << 16) | (right->blue >> 8);
    const int64_t width = rp - lp;
    const bool flat = c->leftGreen == c->rightGreen && c->leftRB == c->rightRB;
    c->step = (width == 0 || flat) ? 0 : ((int64_t{1} << 24) + width / 2) / width;
}

void DrawGradientPixels(const vlGradientParams* p) {
    if (!p || !p->pixels || !p->gradient || p->width < 1 || p->height < 1) return;
    const int32_t type = p->gradient->type;
    if (type != LINEAR && type != RADIAL && type != CONICAL) return;
    switch (p->bytesPerPixel) {
    case 4: DrawAny<4>(p); break;
    case 3: DrawAny<3>(p); break;
    case 2: DrawAny<2>(p); break;
    default: break;
    }
}
