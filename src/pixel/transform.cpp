#include "pixel/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "pixel/avx2_set.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

constexpr double kTolerance = 1e-10;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A double as a 32-bit integer, truncated and saturated; NaN gives 0.
int32_t SaturateInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A whole-numbered double held inside 0 .. last (NaN gives 0).
inline int32_t ClampIndex(double whole, int32_t last) {
    if (!(whole >= 0)) return 0;
    if (whole >= last) return last;
    return static_cast<int32_t>(whole);
}

// A channel value 0 .. 255.5 truncated (anything else held inside).
inline uint8_t ToChannel(double v) {
    if (!(v >= 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v);
}

// The matrix with its offsets and inverse, and the forward box of the
// source rectangle in destination coordinates.
struct Mapping {
    double m0, m1, m2, m3, ox, oy, det;
    double minX = kInfinity, maxX = -kInfinity, minY = kInfinity, maxY = -kInfinity;
    int32_t w, h, W, H;

    explicit Mapping(const vlTransformParams* p)
        : m0(p->matrix[0]), m1(p->matrix[1]), m2(p->matrix[2]), m3(p->matrix[3]), ox(p->matrix[4]),
          oy(p->matrix[5]), det(m0 * m3 - m2 * m1), w(p->srcWidth), h(p->srcHeight), W(p->dstWidth),
          H(p->dstHeight) {
        const double cx[4] = {0, static_cast<double>(w), 0, static_cast<double>(w)};
        const double cy[4] = {0, 0, static_cast<double>(h), static_cast<double>(h)};
        for (int k = 0; k < 4; ++k) {
            const double x = m0 * cx[k] + m2 * cy[k] + ox, y = m1 * cx[k] + m3 * cy[k] + oy;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    // A singular or non-finite matrix has no usable inverse.
    bool Usable() const {
        return det != 0 && std::isfinite(det) && std::isfinite(ox) && std::isfinite(oy) && std::isfinite(minX) &&
               std::isfinite(maxX) && std::isfinite(minY) && std::isfinite(maxY);
    }
};

// The columns X whose centre X + 0.5 gives c (X + 0.5) + k inside
// 0 .. limit: [lo, hi) as whole-numbered doubles. False when none.
bool EquationRange(double c, double k, double limit, double& lo, double& hi) {
    if (c > kTolerance) {
        lo = std::ceil(-k / c + kTolerance - 0.5);
        hi = std::ceil((limit - k) / c - kTolerance - 0.5);
    } else if (c < -kTolerance) {
        lo = std::ceil((limit - k) / c + kTolerance - 0.5);
        hi = std::ceil(-k / c - kTolerance - 0.5);
    } else {
        if (!(k >= 0 && k < limit)) return false;
        lo = -kInfinity;
        hi = kInfinity;
    }
    return true;
}

// The first and last column drawn in row Y; false when none.
bool RowSpan(const Mapping& m, int32_t Y, int32_t& first, int32_t& last) {
    const double cy = Y + 0.5 - m.oy;
    // sx and sy as functions of the centre's X: c X' + k.
    double lo1, hi1, lo2, hi2;
    if (!EquationRange(m.m3 / m.det, (m.m3 * (0.0 - m.ox) - m.m2 * cy) / m.det, m.w, lo1, hi1)) return false;
    if (!EquationRange(-m.m1 / m.det, (m.m0 * cy - m.m1 * (0.0 - m.ox)) / m.det, m.h, lo2, hi2)) return false;
    const double start = std::max({lo1, lo2, std::ceil(m.minX - 0.5), 0.0});
    const double end = std::min({hi1 - 1, hi2 - 1, std::floor(m.maxX + 0.5), static_cast<double>(m.W - 1)});
    if (!(start <= end)) return false;
    first = static_cast<int32_t>(start);
    last = static_cast<int32_t>(end);
    return true;
}

// Where a destination pixel samples the source: its centre mapped back.
// Nearest takes the source pixel (nx, ny) holding that point; smoothing
// weighs the four pixels whose centres surround it, (x0, y0) to (x1, y1),
// by the point's place between those centres (fx, fy). Indices are held
// inside the source. Sampling at centres makes turns by multiples of 90
// degrees and flips move every pixel whole.
struct Sample {
    int32_t nx, ny;
    int32_t x0, y0, x1, y1;
    double fx, fy;
};

// The centre of column X mapped back into the source; rowX and rowY are
// m2 (Y + 0.5 - oy) and m0 (Y + 0.5 - oy) of the row.
inline void SourcePoint(const Mapping& m, double rowX, double rowY, int32_t X, double& sx, double& sy) {
    const double dx = (X + 0.5) - m.ox;
    sx = (m.m3 * dx - rowX) / m.det;
    sy = (rowY - m.m1 * dx) / m.det;
}

inline Sample SampleAt(const Mapping& m, double rowX, double rowY, int32_t X) {
    double sx, sy;
    SourcePoint(m, rowX, rowY, X, sx, sy);
    const double u = sx - 0.5, v = sy - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    return {ClampIndex(std::floor(sx), m.w - 1), ClampIndex(std::floor(sy), m.h - 1),
            ClampIndex(fu, m.w - 1),             ClampIndex(fv, m.h - 1),
            ClampIndex(fu + 1, m.w - 1),         ClampIndex(fv + 1, m.h - 1),
            u - fu,                              v - fv};
}

inline double Interpolate(double tl, double tr, double bl, double br, double fx, double fy) {
    return (1 - fy) * ((1 - fx) * tl + fx * tr) + fy * ((1 - fx) * bl + fx * br) + 0.5;
}

// Fixed-point stepping for nearest sampling of 32-bit pixels, or false
// where the transform's numbers do not allow it.
//
// Along a row the exact source point is linear in the column: sx(X) =
// (m3 (X + 0.5 - ox) - rowX) / det, and sy alike with slope -m1 / det.
// The double formula's four roundings put its point within
//   delta = 2^-50 (|m3| T + |rowX|) / |det|
// of the exact one (T the farthest X + 0.5 - ox), with room to spare. The
// kernel starts each row at the double formula's point rounded to 2^-32,
// steps it in 64 bits by the slope rounded to 2^-32, cuts each group's
// start to 2^-F and adds the lanes' offsets rounded to 2^-F: its point
// lies within 2 delta + 1.5 2^-F + (columns stepped) (2^-33 + |slope|
// 2^-52) + 8 |slope| 2^-52 of the formula's. Where it lies at least that
// far from a whole number, both points are in the same pixel; groups with
// a lane nearer go through the formula. Points stay inside -1 .. size + 1
// (checked at each row's ends), so with F = 30 - bits(size + 2) they fit
// 32-bit lanes.
bool FixedStepping(const Mapping& m, const vlTransformParams* p, avx2::AffineFixed& f) {
    const int32_t extent = std::max(m.w, m.h) + 2;
    f.fraction = 30 - (32 - __builtin_clz(static_cast<uint32_t>(extent)));
    if (f.fraction < 12) return false;
    const double unit = std::ldexp(1.0, -f.fraction);
    const double farthestX = m.W + 1.0 + std::fabs(m.ox), farthestY = m.H + 1.0 + std::fabs(m.oy);
    const double slopes[2] = {m.m3 / m.det, -m.m1 / m.det};
    const double deltas[2] = {0x1p-50 * (std::fabs(m.m3) * farthestX + std::fabs(m.m2) * farthestY) / std::fabs(m.det),
                              0x1p-50 * (std::fabs(m.m1) * farthestX + std::fabs(m.m0) * farthestY) / std::fabs(m.det)};
    double bound = 0;
    for (int k = 0; k < 2; ++k) {
        const double slope = std::fabs(slopes[k]);
        if (!(slope * (m.W + 8.0) < 0x1p29)) return false;
        bound = std::max(bound, 2 * deltas[k] + 1.5 * unit + (m.W + 8.0) * (0x1p-33 + slope * 0x1p-52) +
                                    8 * slope * 0x1p-52);
    }
    if (!(bound * 256 <= 1)) return false;
    const double near = std::ceil(bound / unit) + 1;
    if (near > std::ldexp(1.0, f.fraction - 8)) return false;
    f.nearUnits = static_cast<int32_t>(near);
    f.stepX = std::llround(std::ldexp(slopes[0], 32));
    f.stepY = std::llround(std::ldexp(slopes[1], 32));
    for (int k = 0; k < 8; ++k) {
        f.laneX[k] = static_cast<int32_t>(std::llround(std::ldexp(k * slopes[0], f.fraction)));
        f.laneY[k] = static_cast<int32_t>(std::llround(std::ldexp(k * slopes[1], f.fraction)));
    }
    // The gathers index pixels and alpha bytes with 32-bit numbers.
    const int64_t lastPixel = static_cast<int64_t>(m.h - 1) * p->srcRowLength + (m.w - 1);
    const int64_t lastAlpha = static_cast<int64_t>(m.h - 1) * p->srcAlphaBytesPerRow + (m.w - 1);
    if (lastPixel > INT32_MAX || (p->srcAlpha && (lastAlpha > INT32_MAX || p->srcAlphaBytesPerRow < 0))) return false;
    f.lastAlpha = p->srcAlpha ? static_cast<int32_t>(lastAlpha) : 0;
    return true;
}

// The row's source point at column X in 2^-32, or false where a point of
// the row's columns first .. last lies outside -1 .. size + 1.
bool FixedStart(const Mapping& m, double rowX, double rowY, int32_t first, int32_t last, int64_t& x, int64_t& y) {
    double sx, sy, ex, ey;
    SourcePoint(m, rowX, rowY, first, sx, sy);
    SourcePoint(m, rowX, rowY, last, ex, ey);
    auto inside = [](double v, int32_t size) { return v >= -1 && v <= size + 1.0; };
    if (!(inside(sx, m.w) && inside(ex, m.w) && inside(sy, m.h) && inside(ey, m.h))) return false;
    x = std::llround(std::ldexp(sx, 32));
    y = std::llround(std::ldexp(sy, 32));
    return true;
}

// Everything one row of the kernel reads and writes.
struct Rows {
    const vlTransformParams* p;
    const Mapping& m;
    uint8_t* dst;       // destination row (pixels), or NULL
    uint8_t* dstMask;   // destination mask row, or NULL
    uint8_t* dstAlpha;  // destination alpha row, or NULL

    const uint8_t* SrcPixel(int32_t x, int32_t y) const {
        return PixelAddr(p->src, p->srcRowLength, p->bytesPerPixel, x, y);
    }
    bool SrcMaskBit(int32_t x, int32_t y) const {
        return MaskBit(PlaneRow(p->srcMask, p->srcMaskBytesPerRow, y), p->srcX + x);
    }
    uint8_t SrcAlpha(int32_t x, int32_t y) const { return PlaneRow(p->srcAlpha, p->srcAlphaBytesPerRow, y)[x]; }
};

void NearestPixel(const Rows& r, const Sample& s, int32_t X) {
    const vlTransformParams* p = r.p;
    if (r.dst) std::memcpy(r.dst + static_cast<ptrdiff_t>(X) * p->bytesPerPixel, r.SrcPixel(s.nx, s.ny),
                           static_cast<size_t>(p->bytesPerPixel));
    if (p->srcAlpha) {
        if (r.dstAlpha) r.dstAlpha[X] = r.SrcAlpha(s.nx, s.ny);
    } else if (r.dstMask) {
        PutMaskBit(r.dstMask, X, !p->srcMask || r.SrcMaskBit(s.nx, s.ny));
    }
}

void SmoothPixel(const Rows& r, const Sample& s, int32_t X) {
    const vlTransformParams* p = r.p;
    // The neighbours in the order top-left, top-right, bottom-left,
    // bottom-right; masked-out ones take the first valid one's colour.
    const int32_t nx[4] = {s.x0, s.x1, s.x0, s.x1}, ny[4] = {s.y0, s.y0, s.y1, s.y1};
    bool valid[4];
    int first = -1;
    for (int k = 0; k < 4; ++k) {
        valid[k] = p->srcAlpha || !p->srcMask || r.SrcMaskBit(nx[k], ny[k]);
        if (valid[k] && first < 0) first = k;
    }
    if (first < 0) {
        if (!p->srcAlpha && r.dstMask) ClearMaskBit(r.dstMask, X);
        return;
    }
    if (r.dst) {
        uint8_t c[4][3];
        for (int k = 0; k < 4; ++k) GetPixelRGB(r.SrcPixel(nx[valid[k] ? k : first], ny[valid[k] ? k : first]),
                                                p->format, c[k]);
        uint8_t out[3];
        for (int ch = 0; ch < 3; ++ch)
            out[ch] = ToChannel(Interpolate(c[0][ch], c[1][ch], c[2][ch], c[3][ch], s.fx, s.fy));
        PutPixelRGB(r.dst + static_cast<ptrdiff_t>(X) * p->bytesPerPixel, p->format, out);
    }
    if (p->srcAlpha) {
        if (r.dstAlpha)
            r.dstAlpha[X] = ToChannel(Interpolate(r.SrcAlpha(s.x0, s.y0), r.SrcAlpha(s.x1, s.y0),
                                                  r.SrcAlpha(s.x0, s.y1), r.SrcAlpha(s.x1, s.y1), s.fx, s.fy));
    } else if (r.dstMask) {
        // The shape is the nearest pixel's, as without smoothing (that
        // pixel is one of the four neighbours).
        PutMaskBit(r.dstMask, X, !p->srcMask || r.SrcMaskBit(s.nx, s.ny));
    }
}

}  // namespace

void GetTransformedBitmapBounds(const double* matrix, int32_t width, int32_t height, int32_t* newWidth,
                                int32_t* newHeight, double* minX, double* minY) {
    const double m0 = matrix[0], m1 = matrix[1], m2 = matrix[2], m3 = matrix[3];
    const double cx[4] = {0, static_cast<double>(width), 0, static_cast<double>(width)};
    const double cy[4] = {0, 0, static_cast<double>(height), static_cast<double>(height)};
    // fmin and fmax pass over a NaN corner, so an extent is NaN (and the
    // size 0) only when every corner is.
    double x0 = m0 * cx[0] + m2 * cy[0], y0 = m1 * cx[0] + m3 * cy[0];
    double x1 = x0, y1 = y0;
    for (int k = 1; k < 4; ++k) {
        const double x = m0 * cx[k] + m2 * cy[k], y = m1 * cx[k] + m3 * cy[k];
        x0 = std::fmin(x0, x), x1 = std::fmax(x1, x);
        y0 = std::fmin(y0, y), y1 = std::fmax(y1, y);
    }
    if (newWidth) *newWidth = SaturateInt32(std::trunc(std::ceil((x1 - x0) - 0.5)));
    if (newHeight) *newHeight = SaturateInt32(std::trunc(std::ceil((y1 - y0) - 0.5)));
    if (minX) *minX = x0;
    if (minY) *minY = y0;
}

void TransformPixels(const vlTransformParams* p) {
    if (!p->matrix || p->srcWidth < 1 || p->srcHeight < 1 || p->dstWidth < 1 || p->dstHeight < 1) return;
    const Mapping m(p);
    if (!m.Usable()) return;
    const bool pixels = p->src && p->dst && KnownDepth(p->bytesPerPixel);
    if (!pixels && !p->dstMask && !p->dstAlpha) return;
    const double lastLine = m.H - 1.0;
    const double firstRow = m.minY < 0 ? 0 : std::ceil(m.minY - 0.5);
    const double lastRow = std::min(std::floor(std::min(m.maxY, lastLine) + 0.5), lastLine);
    if (!(firstRow <= lastRow)) return;
    // Vector rows for 32-bit pixels whose neighbours are all valid (the
    // source has an alpha plane or no mask).
    const bool vec = gPath == vlPixelPath::Avx2 && pixels && p->bytesPerPixel == 4 && Is32BitFormat(p->format) &&
                     (p->srcAlpha || !p->srcMask);
    const Offsets32 channels = ChannelOffsets32(p->format);
    auto PixelAt = [p](const Rows& r, const Sample& s, int32_t X) {
        if (p->smooth) SmoothPixel(r, s, X);
        else NearestPixel(r, s, X);
    };
    // One row's pixels from column a to column b.
    struct RowJob {
        int32_t Y, first, last;
        double rowX, rowY;
        bool fixed;
        int64_t fixedX, fixedY;
    };
    avx2::AffineFixed fixed;
    const bool stepped = vec && !p->smooth && FixedStepping(m, p, fixed);
    auto DrawSpan = [&](const RowJob& j, int32_t a, int32_t b) {
        const Rows r{p, m, pixels ? PixelAddr(p->dst, p->dstRowLength, p->bytesPerPixel, 0, j.Y) : nullptr,
                     p->dstMask ? PlaneRow(p->dstMask, p->dstMaskBytesPerRow, j.Y) : nullptr,
                     p->dstAlpha ? PlaneRow(p->dstAlpha, p->dstAlphaBytesPerRow, j.Y) : nullptr};
        int32_t X = a;
        if (vec && r.dst) {
            // An alpha plane is sampled with the pixels.
            const bool alpha = p->srcAlpha && r.dstAlpha;
            const avx2::AffineRow row = {static_cast<const uint8_t*>(p->src), p->srcRowLength, m.w - 1, m.h - 1,
                                         m.m1, m.m3, m.ox, m.det, j.rowX, j.rowY, r.dst, channels,
                                         alpha ? p->srcAlpha : nullptr, p->srcAlphaBytesPerRow,
                                         alpha ? r.dstAlpha : nullptr, j.fixed ? &fixed : nullptr,
                                         j.fixedX, j.fixedY, j.first};
            const int32_t n = b - a + 1;
            const int32_t done = p->smooth ? avx2::AffineSmoothRow32(row, a, n) : avx2::AffineNearestRow32(row, a, n);
            // The other planes of the pixels done there.
            if (r.dstMask || (r.dstAlpha && !alpha)) {
                const Rows planes{p, m, nullptr, r.dstMask, alpha ? nullptr : r.dstAlpha};
                for (; X < a + done; ++X) PixelAt(planes, SampleAt(m, j.rowX, j.rowY, X), X);
            }
            X = a + done;
        }
        for (; X <= b; ++X) PixelAt(r, SampleAt(m, j.rowX, j.rowY, X), X);
    };
    // Every destination pixel is drawn on its own, so the order is free: the
    // rows go in bands and each band in tiles of columns, so that a turn
    // whose destination rows run down the source's columns reads a small
    // piece of the source (and of its plane) at a time, each cache line for
    // several pixels, instead of a new line and page for each pixel.
    constexpr int32_t kBandRows = 32, kTileColumns = 64;
    RowJob band[kBandRows];
    const auto top = static_cast<int64_t>(firstRow), bottom = static_cast<int64_t>(lastRow);
    for (int64_t Y0 = top; Y0 <= bottom; Y0 += kBandRows) {
        int count = 0;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int64_t Y = Y0; Y <= std::min(bottom, Y0 + kBandRows - 1); ++Y) {
            int32_t first, last;
            const auto y = static_cast<int32_t>(Y);
            if (!RowSpan(m, y, first, last)) continue;
            RowJob& j = band[count++];
            j = {y, first, last, m.m2 * ((y + 0.5) - m.oy), m.m0 * ((y + 0.5) - m.oy), false, 0, 0};
            j.fixed = stepped && FixedStart(m, j.rowX, j.rowY, first, last, j.fixedX, j.fixedY);
            lo = std::min<int64_t>(lo, first);
            hi = std::max<int64_t>(hi, last);
        }
        for (int64_t x = lo; x <= hi; x += kTileColumns) {
            for (int k = 0; k < count; ++k) {
                const RowJob& j = band[k];
                const int64_t a = std::max<int64_t>(j.first, x), b = std::min<int64_t>(j.last, x + kTileColumns - 1);
                if (a <= b) DrawSpan(j, static_cast<int32_t>(a), static_cast<int32_t>(b));
            }
        }
    }
}

int TransformBitmapSet(vlBitMap* src, vlPlane* srcMask, vlPlane* srcAlpha, int32_t sx, int32_t sy, int32_t width,
                       int32_t height, const double* matrix, int smooth, vlBitMap** newBitmap, vlPlane** newMask,
                       vlPlane** newAlpha, int32_t* newWidth, int32_t* newHeight) {
    vlTransformParams p = {};
    int32_t W = 0, H = 0;
    double minX = 0, minY = 0;
    GetTransformedBitmapBounds(matrix, width, height, &W, &H, &minX, &minY);
    W = std::max(W, 1);
    H = std::max(H, 1);
    NewSet made;
    if (src && newBitmap && !(made.bitmap = vlPixelHost.AllocVLBitMapPlain(W, H))) return ERR_MEM;
    // An alpha source gives an alpha plane, any other a mask; an empty
    // picture (no bitmap, mask or alpha plane) has nothing to turn and gets
    // neither.
    if (srcAlpha) {
        if (newAlpha && !(made.alpha = vlPixelHost.AllocAlphaBitMap(W, H, 1))) {
            made.Free();
            return ERR_MEM;
        }
    } else if ((src || srcMask) && newMask && !(made.mask = vlPixelHost.AllocMaskBitMap(made.bitmap, W, H, 1))) {
        made.Free();
        return ERR_MEM;
    }
    const double six[6] = {matrix[0], matrix[1], matrix[2], matrix[3], -minX, -minY};
    p.srcMask = srcMask ? PlaneRow(PlaneMem(srcMask), PlaneBpr(srcMask), sy) : nullptr;
    p.dstMask = PlaneMem(made.mask);
    p.srcAlpha = srcAlpha ? PlaneRow(PlaneMem(srcAlpha), PlaneBpr(srcAlpha), sy) + sx : nullptr;
    p.dstAlpha = PlaneMem(made.alpha);
    p.srcX = sx;
    p.srcY = sy;
    p.srcWidth = width;
    p.srcHeight = height;
    p.dstWidth = W;
    p.dstHeight = H;
    p.srcMaskBytesPerRow = PlaneBpr(srcMask);
    p.dstMaskBytesPerRow = PlaneBpr(made.mask);
    p.srcAlphaBytesPerRow = PlaneBpr(srcAlpha);
    p.dstAlphaBytesPerRow = PlaneBpr(made.alpha);
    p.matrix = six;
    p.smooth = smooth;
    if (made.bitmap) {
        // The pixels the image does not reach are hidden by the new mask or
        // alpha plane, but a script can still read or save them: they are
        // 0, not whatever the allocator handed out.
        int rc = WithLock(made.bitmap, nullptr, [](vlBitMapLock& l) {
            if (KnownDepth(l.bytesPerPixel))
                std::memset(l.base, 0,
                            static_cast<size_t>(l.rowLength) * static_cast<size_t>(l.bytesPerPixel) *
                                static_cast<size_t>(l.height));
        });
        if (!rc) rc = RunOnLocked(src, made.bitmap, sx, sy, p, TransformPixels);
        if (rc) {
            made.Free();
            return rc;
        }
    } else {
        TransformPixels(&p);
    }
    made.Store(newBitmap, newMask, newAlpha);
    if (newWidth) *newWidth = W;
    if (newHeight) *newHeight = H;
    return 0;
}
