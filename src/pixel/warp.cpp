// The distortion warp: every output pixel mapped back into the source and
// sampled there, nearest or by an elliptical weighted average.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/avx2_displace.h"
#include "pixel/byteorder.h"
#include "pixel/displace.h"
#include "pixel/distort.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/wrap.h"

using namespace vlpixel;

// A running tally of the source pixels weighted by EWA sums. EwaSum adds to it and SmoothRowFast
// passes it to the kernel; the choice of sampling here does not depend on it.
int64_t vlpixel::gWarpSamples = 0;

namespace {

// The radius at or below which ARC, POLAR and the barrel methods treat a point as the centre,
// where their derivatives would divide by r.
constexpr double kEpsilon = 0.000001;
constexpr double kTwoPi = 2 * M_PI;

// Red, green, blue and alpha of source pixels, as the samplers read them.
class Source {
public:
    // Both arguments are kept by reference, so they must outlive this object.
    Source(const vlResampleSource& s, const vlDistortGeometry& g) : s_(s), g_(g) {}

    int32_t Width() const { return g_.width; }
    int32_t Height() const { return g_.height; }

    // Pixel (x, y): (0, 0, 0, 0) outside the source or where its mask bit
    // is clear.
    void Fetch(int32_t x, int32_t y, double* out) const {
        // Cleared first, so that each early return below leaves all four channels defined.
        out[0] = out[1] = out[2] = out[3] = 0;
        if (x < 0 || y < 0 || x >= g_.width || y >= g_.height) return;
        // An alpha plane takes precedence: when there is one, the mask is not consulted.
        if (s_.alpha) {
            out[3] = PlaneRow(s_.alpha, s_.alphaBytesPerRow, y)[x];
        } else {
            if (s_.mask && !MaskBit(PlaneRow(s_.mask, s_.maskBytesPerRow, y), x)) return;
            out[3] = 255;
        }
        // Without readable colour the alpha found above still stands, so the planes can be warped
        // on their own.
        if (!KnownDepth(s_.bytesPerPixel) || !g_.base) return;
        const uint8_t* p = PixelAddr(g_.base, g_.rowLength, s_.bytesPerPixel, x, y);
        uint32_t r, g, b;
        if (s_.bytesPerPixel == 4) {
            const uint32_t argb = Pixel32ToARGB(s_.format, LoadPixel32(p));
            r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        } else if (s_.bytesPerPixel == 2) {
            const uint32_t v = Pixel16ToRGB16(s_.format, LoadPixel16(p));
            // The channels stay in the high bits with the low ones 0, so 16-bit white reads as
            // 248, 252, 248.
            r = (v >> 8) & 0xF8, g = (v >> 3) & 0xFC, b = (v << 3) & 0xF8;
        } else if (s_.format == PIXFMT_BGR24) {
            r = p[2], g = p[1], b = p[0];
        } else {
            r = p[0], g = p[1], b = p[2];
        }
        out[0] = r, out[1] = g, out[2] = b;
    }

    // Bilinear interpolation at (x, y).
    void Resample(double* out, double x, double y) const {
        // Beyond these every neighbour lies outside (a NaN or infinite
        // position too): all four channels are 0.
        if (!(x >= -1 && x < g_.width && y >= -1 && y < g_.height)) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
        }
        // Floor rather than a cast, which would truncate toward zero: x = -0.5 must give pixel -1
        // and fraction 0.5, not pixel 0 and fraction -0.5.
        const double fx0 = std::floor(x), fy0 = std::floor(y);
        const auto x0 = static_cast<int32_t>(fx0), y0 = static_cast<int32_t>(fy0);
        const double fx = x - fx0, fy = y - fy0;
        double p00[4], p10[4], p01[4], p11[4];
        Fetch(x0, y0, p00);
        Fetch(x0 + 1, y0, p10);
        Fetch(x0, y0 + 1, p01);
        Fetch(x0 + 1, y0 + 1, p11);
        // Whole positions are pixel centres here: x = 2.25 takes 0.75 of column 2 and 0.25 of
        // column 3. Neighbours outside the source count as zeros, so colour and alpha both fade at
        // the border.
        for (int k = 0; k < 4; ++k)
            out[k] = (1 - fy) * ((1 - fx) * p00[k] + fx * p10[k]) + fy * ((1 - fx) * p01[k] + fx * p11[k]);
    }

private:
    const vlResampleSource& s_;
    const vlDistortGeometry& g_;
};

// The EWA sum at (x, y); false where it falls back to bilinear
// interpolation (fewer than 4 samples, or a total weight below 1).
bool EwaSum(const Source& src, const vlEllipseFilter& f, double x, double y, double* out) {
    // The scan covers the rows within vLimit of y, and on each row n columns, enough for the
    // ellipse's full width.
    const auto top = static_cast<int32_t>(y - f.vLimit), bottom = static_cast<int32_t>(y + f.vLimit + 1);
    const int32_t n = static_cast<int32_t>(2 * f.uWidth) + 1;
    const double twoA = 2 * f.A;
    // The left end of the scan on the top row. The ellipse leans, so the scanned area is a
    // parallelogram whose left end moves by slope from row to row.
    double u1 = x + (top - y) * f.slope - f.uWidth;
    double sum[4] = {0, 0, 0, 0}, total = 0;
    int32_t samples = 0;
    for (int32_t v = top; v <= bottom; ++v) {
        const auto s = static_cast<int32_t>(u1);
        const double U = s - x, V = v - y;
        double Q = (f.A * U + f.B * V) * U + f.C * (V * V);
        // Q is A U^2 + B U V + C V^2, stepped along the row by differences instead of being worked
        // out anew. Moving U by 1 adds A(2U + 1) + B V, and that increment itself grows by 2A.
        // With A = 1, B = 0 and V = 0, Q runs 0, 1, 4 while dQ runs 1, 3, 5.
        double dQ = f.A * (2 * U + 1) + f.B * V;
        for (int32_t k = 0; k < n; ++k) {
            if (Q < kEllipseWeights) {
                // Rounding in the differences can push Q slightly below 0; index 0 is used then.
                const double weight = f.weights[Q > 0 ? static_cast<int32_t>(Q) : 0];
                ++samples;
                total += weight;
                double rgba[4];
                // A pixel outside the source or masked out adds zeros but has already been counted
                // in total, so it pulls the average toward transparent.
                src.Fetch(s + k, v, rgba);
                for (int c = 0; c < 4; ++c) sum[c] += weight * rgba[c];
            }
            Q += dQ;
            dQ += twoA;
        }
        u1 += f.slope;
    }
    gWarpSamples += samples;
    // On false, out has not been written and the caller must sample another way.
    if (samples < 4 || total < 1.0) return false;
    for (int c = 0; c < 4; ++c) {
        const double value = sum[c] / total;
        // Rounded to the nearest whole number here (127.5 gives 128), so the truncation in Channel
        // changes nothing afterwards. Bilinear results are not rounded and do get truncated there.
        out[c] = value <= 0 ? 0 : value >= 255 ? 255 : std::trunc(value + 0.5);
    }
    return true;
}

// Maps output pixels to source points by the block's method, and keeps
// the filter fitted where the method's derivatives vary.
class Mapper {
public:
    // A null f means nearest sampling and no fitting. Map is const but can refit the filter
    // through this pointer, so a pixel must be sampled, or its filter copied, before the next one
    // is mapped.
    Mapper(const vlDistortParams* p, vlEllipseFilter* f) : p_(p), c_(p->coefficients), f_(f) {}

    // The source point (u, v) of output pixel (i, j) at destination point
    // (x, y); false where nothing maps (beyond a horizon, no root).
    bool Map(int32_t i, int32_t j, double x, double y, double& u, double& v) const {
        const double* c = c_;
        switch (p_->method) {
        case DISTORT_AFFINE:
            u = c[0] * x + c[1] * y + c[2];
            v = c[3] * x + c[4] * y + c[5];
            return true;
        case DISTORT_PERSPECTIVE: {
            // The denominator of the projection; it is 0 on the horizon, and c[8] gives the sign
            // it has on the visible side.
            const double w = c[6] * x + c[7] * y + 1;
            double validity = w * c[8] >= 0 ? 1 : 0;
            const double m = std::fabs(c[6]) > std::fabs(c[7]) ? c[6] : c[7];
            // Within half a pixel step of the horizon the sign test gives way to a graded value,
            // of which only the sign is used. With m = 0.01, c[8] = 1 and w = -0.002 it is 0.5 +
            // 0.2 = 0.7, so the pixel is still mapped.
            if (2 * std::fabs(w) < std::fabs(m)) validity = 0.5 - w * c[8] / m;
            // Written as a negation so that a NaN is rejected too.
            if (!(validity > 0)) return false;
            const double pu = c[0] * x + c[1] * y + c[2], qv = c[3] * x + c[4] * y + c[5];
            // w can be exactly 0 here, where validity is 0.5. The infinite or NaN point that
            // results is caught later by Holding or by the isfinite tests.
            u = pu / w;
            v = qv / w;
            if (f_) {
                const double w2 = w * w;
                // The derivatives of pu / w and qv / w by the quotient rule. They change from
                // pixel to pixel, hence the refit at each one.
                Fit((c[0] * w - pu * c[6]) / w2, (c[1] * w - pu * c[7]) / w2, (c[3] * w - qv * c[6]) / w2,
                    (c[4] * w - qv * c[7]) / w2);
            }
            return true;
        }
        case DISTORT_BILINEARFORWARD: {
            // The fitted model runs from source to destination, x = c0 u + c1 v + c2 u v + c3 and
            // likewise for y with c4 to c7, so it has to be inverted here. Eliminating u leaves a
            // quadratic in v.
            const double X = x - c[3], Y = y - c[7];
            const double b = c[6] * X - c[2] * Y + c[8];
            const double k = c[4] * X - c[0] * Y;  // a v^2 + b v + k = 0
            if (c[9] == 0) {
                // No quadratic term: the equation is linear in v.
                if (b == 0) return false;
                v = -k / b;
            } else {
                // The discriminant, with c[9] in the place of 4a; c[10] below stands for 1 / 2a. A
                // negative value means that no source point lands on this pixel.
                const double d = b * b - c[9] * k;
                if (d < 0) return false;
                // The root (sqrt(d) - b) / 2a. Where b is positive it is
                // taken as -2k / (b + sqrt(d)): the same root, without the
                // cancellation that leaves nothing of it when a is small
                // (a fit of four points of a near-parallelogram).
                const double root = std::sqrt(d);
                v = b > 0 ? -2 * k / (b + root) : (root - b) * c[10];
            }
            // Follows from the equation for x once v is known, so v must be solved first.
            u = (X - c[1] * v) / (c[0] + c[2] * v);
            return true;
        }
        case DISTORT_BILINEARREVERSE:
            u = c[0] * x + c[1] * y + c[2] * x * y + c[3];
            v = c[4] * x + c[5] * y + c[6] * x * y + c[7];
            if (f_) Fit(c[0] + c[2] * y, c[1] + c[2] * x, c[4] + c[6] * y, c[5] + c[6] * x);
            return true;
        case DISTORT_POLYNOMIAL: return Polynomial(x, y, u, v);
        case DISTORT_ARC: {
            double t = (std::atan2(y, x) - c[0]) / kTwoPi;
            // Brings the angle, counted in turns, into -0.5 to 0.5, so the seam lies opposite the
            // middle angle: 0.75 of a turn becomes -0.25.
            t -= std::round(t);
            const double r = std::sqrt(x * x + y * y);
            // The derivatives are taken along the arc and along the radius, not along x and y. The
            // sign of c[3] does not matter because the filter squares it. At the centre, where the
            // first one would be infinite, twice the output width stands in.
            if (f_) Fit(r > kEpsilon ? c[1] / (kTwoPi * r) : 2.0 * p_->outWidth, 0, 0, c[3]);
            u = t * c[1] + c[4] + 0.5;
            v = (c[2] - r) * c[3];
            return true;
        }
        case DISTORT_POLAR: {
            const double X = x - c[2], Y = y - c[3];
            // The arguments are swapped, so angle 0 points along +Y, the same convention as the
            // sine and cosine of DEPOLAR. The angle midway between c[4] and c[5] gives t = 0 and
            // so lands on the middle column of the source.
            double t = (std::atan2(X, Y) - (c[4] + c[5]) / 2) / kTwoPi;
            t -= std::round(t);
            const double r = std::sqrt(X * X + Y * Y);
            if (f_) Fit(r > kEpsilon ? c[6] / (kTwoPi * r) : 2.0 * p_->outWidth, 0, 0, c[7]);
            u = kTwoPi * t * c[6] + p_->src->width / 2.0;
            v = (r - c[1]) * c[7];
            return true;
        }
        case DISTORT_DEPOLAR: {
            // Works from the pixel indices, not from x and y, so the output offsets play no part;
            // 0.5 aims at the pixel's centre.
            const double a = (i + 0.5) * c[6] - c[4], r = (j + 0.5) * c[7] + c[1];
            u = r * std::sin(a) + c[2];
            v = r * std::cos(a) + c[3];
            return true;
        }
        case DISTORT_BARREL:
        case DISTORT_BARRELINVERSE: return Barrel(x, y, u, v);
        case DISTORT_SHEPARDS: return Shepards(x, y, u, v);
        default: return false;  // the methods the generator replaces
        }
    }

    // Once per row: AFFINE's derivatives are the same everywhere.
    void StartRow() const {
        // Map does not fit the filter for AFFINE, so this must run before a row's first pixel is
        // sampled.
        if (f_ && p_->method == DISTORT_AFFINE) Fit(c_[0], c_[1], c_[3], c_[4]);
    }

private:
    void Fit(double dudx, double dudy, double dvdx, double dvdy) const {
        SetupEllipseFilter(f_, dudx, dudy, dvdx, dvdy);
    }

    bool Polynomial(double x, double y, double& u, double& v) const {
        const double* c = c_;
        // c[1] holds the number of terms. The u coefficients start at c[2] and the v coefficients
        // right after them, so with 6 terms v starts at c[8].
        const auto n = static_cast<int32_t>(c[1]);
        u = 0, v = 0;
        double ux = 0, uy = 0, vx = 0, vy = 0;
        for (int32_t k = 0; k < n; ++k) {
            const double t = PolyBasis(k, x, y);
            u += c[2 + k] * t;
            v += c[2 + n + k] * t;
            if (f_) {
                double dx, dy;
                PolyBasisSlopes(k, x, y, dx, dy);
                ux += c[2 + k] * dx, uy += c[2 + k] * dy;
                vx += c[2 + n + k] * dx, vy += c[2 + n + k] * dy;
            }
        }
        if (f_) Fit(ux, uy, vx, vy);
        return true;
    }

    bool Barrel(double x, double y, double& u, double& v) const {
        const double* c = c_;
        const bool inverse = p_->method == DISTORT_BARRELINVERSE;
        const double X = x - c[8], Y = y - c[9], r = std::sqrt(X * X + Y * Y);
        // The centre maps to itself. Its derivatives are the limits at r = 0, where just the
        // constant terms remain, since gx and gy below divide by r.
        if (!(r > kEpsilon)) {
            u = c[8], v = c[9];
            if (f_) {
                if (inverse) Fit(1 / c[3], 0, 0, 1 / c[7]);
                else Fit(c[3], 0, 0, c[7]);
            }
            return true;
        }
        double fx = ((c[0] * r + c[1]) * r + c[2]) * r + c[3];
        double fy = ((c[4] * r + c[5]) * r + c[6]) * r + c[7];
        // The slope of the radial factor divided by r, so that multiplying it by X X, X Y or Y Y
        // gives the terms of the chain rule used in Fit.
        double gx = ((3 * c[0] * r + 2 * c[1]) * r + c[2]) / r;
        double gy = ((3 * c[4] * r + 2 * c[5]) * r + c[6]) / r;
        if (inverse) {
            fx = 1 / fx, fy = 1 / fy;
            // The slope of 1 / f is -f' / f^2. The line above must come first, because fx and fy
            // are already inverted here and their squares supply the 1 / f^2.
            gx = -gx * (fx * fx), gy = -gy * (fy * fy);
        }
        u = c[8] + fx * X;
        v = c[9] + fy * Y;
        if (f_) Fit(gx * (X * X) + fx, gx * X * Y, gy * X * Y, gy * (Y * Y) + fy);
        return true;
    }

    bool Shepards(double x, double y, double& u, double& v) const {
        // Each control point takes four arguments, source u, v and then destination x, y; a
        // leftover of fewer than four is ignored.
        const int32_t points = p_->argCount / 4;
        const double* a = p_->args;
        double su = 0, sv = 0, sw = 0;
        for (int32_t k = 0; k < points; ++k) {
            const double uk = a[4 * k], vk = a[4 * k + 1], xk = a[4 * k + 2], yk = a[4 * k + 3];
            const double dx = x - xk, dy = y - yk, d2 = dx * dx + dy * dy;
            const double weight = d2 == 0 ? 1 : 1 / d2;
            // What is averaged is the shift from destination to source, not the source position;
            // the average is added to the pixel's own place at the end.
            su += weight * (uk - xk);
            sv += weight * (vk - yk);
            sw += weight;
        }
        u = x + su / sw;
        v = y + sv / sw;
        return true;
    }

    const vlDistortParams* p_;
    const double* c_;
    vlEllipseFilter* f_;
};

// Writes sampled channels as a pixel of the output's format.
struct Writer {
    int32_t bpp;
    vlPixelFormat format;

    void Pixel(uint8_t* d, uint32_t r, uint32_t g, uint32_t b) const {
        if (bpp == 4) {
            StorePixel32(d, ARGBToPixel32(format, (r << 16) | (g << 8) | b));
        } else if (bpp == 2) {
            // Packs 5, 6 and 5 bits into an RGB16 word before the format conversion: r = 255, g =
            // 128, b = 8 gives 0xFC01.
            StorePixel16(d, RGB16ToPixel16(format, ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)));
        } else if (bpp == 3) {
            const bool bgr = format == PIXFMT_BGR24;
            d[0] = static_cast<uint8_t>(bgr ? b : r);
            d[1] = static_cast<uint8_t>(g);
            d[2] = static_cast<uint8_t>(bgr ? r : b);
        }
    }
};

// A sampled channel truncated, held inside 0 .. 255.
inline uint32_t Channel(double v) { return v <= 0 ? 0u : v >= 255 ? 255u : static_cast<uint32_t>(v); }

// One output row's memory.
struct OutRow {
    uint8_t* pixels;  // NULL: no colour written
    uint8_t* mask;
    uint8_t* alpha;
};

// Clears the colour alone. The mask bit and alpha byte are left as they are, and Copy and Sampled
// set mask bits without clearing any, so the destination mask and alpha must be zero beforehand.
void Transparent(const OutRow& o, int32_t i, int32_t bpp) {
    if (!o.pixels) return;
    uint8_t* d = o.pixels + static_cast<ptrdiff_t>(i) * bpp;
    if (bpp == 4) StoreNative32(d, 0);
    else if (bpp == 2) StoreNative16(d, 0);
    else d[0] = d[1] = d[2] = 0;
}

class Warp {
public:
    // The order of the member declarations matters: src_ keeps a reference to rs_, and bpp_ is
    // worked out from sg_ and dg_ before write_ uses it. A bpp_ of 0 means that no colour is
    // written, while the mask and alpha planes are still produced.
    Warp(vlDistortParams* p, vlEllipseFilter* f)
        : p_(p), f_(f), map_(p, f), sg_(*p->src), dg_(*p->dst),
          rs_{p->srcAlpha, p->srcMask, p->srcAlphaBytesPerRow, p->srcMaskBytesPerRow, p->bytesPerPixel, p->format},
          src_(rs_, sg_), bpp_(KnownDepth(p->bytesPerPixel) && sg_.base && dg_.base ? p->bytesPerPixel : 0),
          write_{bpp_, p->format} {}

    void Run() {
        // The fast nearest road covers two methods. The fast smooth road takes any method but
        // needs colour, so output of planes alone goes through the plain loop.
        const bool vec = !f_ && gPath == vlPixelPath::Avx2 &&
                         (p_->method == DISTORT_AFFINE || p_->method == DISTORT_PERSPECTIVE);
        const bool smoothVec = f_ && bpp_ && gPath == vlPixelPath::Avx2;
        for (int32_t j = 0; j < dg_.height; ++j) {
            const OutRow o = {bpp_ ? PixelAddr(dg_.base, dg_.rowLength, bpp_, 0, j) : nullptr,
                              p_->dstMask ? PlaneRow(p_->dstMask, p_->dstMaskBytesPerRow, j) : nullptr,
                              p_->dstAlpha ? PlaneRow(p_->dstAlpha, p_->dstAlphaBytesPerRow, j) : nullptr};
            // Half a pixel is added because the mapping is applied to pixel centres; the offset
            // moves the output's first row to its place in destination space.
            const double y = static_cast<double>(j) + p_->outYOffset + 0.5;
            map_.StartRow();
            if (vec) {
                NearestRowFast(o, j, y);
                continue;
            }
            if (smoothVec) {
                SmoothRowFast(o, j, y);
                continue;
            }
            for (int32_t i = 0; i < dg_.width; ++i) {
                const double x = static_cast<double>(i) + p_->outXOffset + 0.5;
                double u, v;
                if (!map_.Map(i, j, x, y, u, v)) {
                    Transparent(o, i, bpp_);
                    continue;
                }
                // Smoothing counts from pixel centres and nearest sampling from pixel edges. A
                // point at u = 3.5 is position 3.0 for Smooth, exactly on pixel 3, and truncates
                // to pixel 3 in Nearest.
                if (f_) Smooth(o, i, u - 0.5, v - 0.5);
                else Nearest(o, i, u, v);
            }
        }
    }

private:
    // The source pixel holding the mapped point (u, v) of an output pixel's
    // centre: false where no pixel does (a NaN point too). Pixel (k, l)
    // holds k <= u < k + 1, l <= v < l + 1, so a mapping that moves pixels
    // whole (the identity, a mirror, a turn by a multiple of 90 degrees)
    // still takes every pixel once when its fitted coefficients are off by
    // a rounding error: centres land half a pixel from any edge.
    bool Holding(double u, double v, int32_t& iu, int32_t& iv) const {
        if (!(u >= 0 && u < sg_.width && v >= 0 && v < sg_.height)) return false;
        iu = static_cast<int32_t>(u), iv = static_cast<int32_t>(v);
        return true;
    }

    // The source pixel holding the point, copied whole.
    void Nearest(const OutRow& o, int32_t i, double u, double v) const {
        int32_t iu, iv;
        if (Holding(u, v, iu, iv)) Copy(o, i, iu, iv);
        else Transparent(o, i, bpp_);
    }

    void Copy(const OutRow& o, int32_t i, int32_t iu, int32_t iv) const {
        if (o.pixels) {
            uint8_t* d = o.pixels + static_cast<ptrdiff_t>(i) * bpp_;
            // The bytes are moved without conversion, which requires source and destination to
            // share one format and depth.
            const uint8_t* s = PixelAddr(sg_.base, sg_.rowLength, bpp_, iu, iv);
            if (bpp_ == 4) std::memcpy(d, s, 4);
            else if (bpp_ == 2) std::memcpy(d, s, 2);
            else std::memcpy(d, s, 3);
        }
        // A source without an alpha plane counts as opaque.
        if (o.alpha) o.alpha[i] = p_->srcAlpha ? PlaneRow(p_->srcAlpha, p_->srcAlphaBytesPerRow, iv)[iu] : 255;
        if (o.mask && (!p_->srcMask || MaskBit(PlaneRow(p_->srcMask, p_->srcMaskBytesPerRow, iv), iu)))
            SetMaskBit(o.mask, i);
    }

    // Nearest sampling of AFFINE and PERSPECTIVE rows: the source points
    // four at a time, then the copies.
    void NearestRowFast(const OutRow& o, int32_t j, double y) const {
        const double* c = p_->coefficients;
        const bool perspective = p_->method == DISTORT_PERSPECTIVE;
        Chunk pos;
        for (int32_t i0 = 0; i0 < dg_.width; i0 += kChunk) {
            const int32_t n = std::min(kChunk, dg_.width - i0);
            const avx2::WarpRow row = {c, perspective, sg_.width, sg_.height,
                                       static_cast<double>(i0) + p_->outXOffset + 0.5, y};
            // The kernel returns how many points it finished; the loop below maps the rest by the
            // scalar rule. A negative x marks a point that no source pixel holds.
            int32_t k = avx2::NearestWarpPoints(row, n, pos.x, pos.y);
            for (; k < n; ++k) {
                const int32_t i = i0 + k;
                const double x = static_cast<double>(i) + p_->outXOffset + 0.5;
                double u, v;
                // The entry for y may be left unset here, since the copy loop looks at x first.
                if (!map_.Map(i, j, x, y, u, v) || !Holding(u, v, pos.x[k], pos.y[k])) pos.x[k] = -1;
            }
            for (k = 0; k < n; ++k) {
                if (pos.x[k] < 0) Transparent(o, i0 + k, bpp_);
                else Copy(o, i0 + k, pos.x[k], pos.y[k]);
            }
        }
    }

    void Smooth(const OutRow& o, int32_t i, double px, double py) const {
        double rgba[4];
        const vlEllipseFilter& f = *f_;
        // The flags come first because the filter's limits and coefficients are not brought up to
        // date when either one is set. A non-finite position goes to Resample, which answers with
        // zeros.
        if (f.small || f.large || !std::isfinite(px) || !std::isfinite(py)) {
            src_.Resample(rgba, px, py);
        } else if (px + f.uLimit < 0 || px - f.uLimit > sg_.width || py + f.vLimit < 0 || py - f.vLimit > sg_.height) {
            Transparent(o, i, bpp_);
            return;
        } else if (!EwaSum(src_, f, px, py, rgba)) {
            src_.Resample(rgba, px, py);
        }
        Sampled(o, i, Channel(rgba[0]), Channel(rgba[1]), Channel(rgba[2]), Channel(rgba[3]));
    }

    void Sampled(const OutRow& o, int32_t i, uint32_t r, uint32_t g, uint32_t b, uint32_t a) const {
        if (o.pixels) write_.Pixel(o.pixels + static_cast<ptrdiff_t>(i) * bpp_, r, g, b);
        if (o.alpha) o.alpha[i] = static_cast<uint8_t>(a);
        // Any alpha above 0 sets the bit, so partly covered edge pixels count as inside the mask.
        if (o.mask && a != 0) SetMaskBit(o.mask, i);
    }

    // The smooth path in two steps over a chunk of the row: every pixel's
    // sampling position and filter (PERSPECTIVE four at a time), then the
    // samples (bilinear and EWA sums with the four channels side by side).
    void SmoothRowFast(const OutRow& o, int32_t j, double y) const {
        avx2::SmoothPoints pts;
        // Four values per point; a negative first value marks a transparent one.
        int32_t rgba[4 * avx2::kSmoothPoints];
        const avx2::SmoothSource source = {static_cast<const uint8_t*>(sg_.base), sg_.rowLength, sg_.width,
                                           sg_.height, bpp_, p_->format, p_->srcAlpha, p_->srcAlphaBytesPerRow,
                                           p_->srcMask, p_->srcMaskBytesPerRow, f_->weights};
        for (int32_t i0 = 0; i0 < dg_.width; i0 += avx2::kSmoothPoints) {
            const int32_t n = std::min(avx2::kSmoothPoints, dg_.width - i0);
            int32_t k = 0;
            if (p_->method == DISTORT_PERSPECTIVE) {
                const avx2::WarpRow row = {p_->coefficients, true, sg_.width, sg_.height,
                                           static_cast<double>(i0) + p_->outXOffset + 0.5, y};
                // The area goes along so that the kernel can judge a filter too large, as
                // SetupEllipseFilter does for the points mapped below.
                k = avx2::PerspectivePoints(row, n, f_->area, pts, 0);
            }
            for (; k < n; ++k) {
                const double x = static_cast<double>(i0 + k) + p_->outXOffset + 0.5;
                // Map can return false without writing u and v, yet both are read in the next
                // call, hence the zeros.
                double u = 0, v = 0;
                const bool valid = map_.Map(i0 + k, j, x, y, u, v);
                // Must directly follow Map: the next point may overwrite the one shared filter.
                Classify(pts, k, valid, u - 0.5, v - 0.5);
            }
            avx2::SampleSmooth(source, pts, 0, n, rgba, gWarpSamples);
            for (k = 0; k < n; ++k) {
                const int32_t* c = rgba + 4 * k;
                if (c[0] < 0) Transparent(o, i0 + k, bpp_);
                else Sampled(o, i0 + k, static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]),
                             static_cast<uint32_t>(c[2]), static_cast<uint32_t>(c[3]));
            }
        }
    }

    // How point k is sampled, as Smooth decides it, with the filter Map
    // left.
    void Classify(avx2::SmoothPoints& pts, int32_t k, bool valid, double px, double py) const {
        // These tests repeat those in Smooth, in the same order. A change to one belongs in the
        // other too, or the two roads would give different pixels.
        const vlEllipseFilter& f = *f_;
        pts.x[k] = px, pts.y[k] = py;
        if (!valid) {
            pts.kind[k] = avx2::kTransparent;
        } else if (f.small || f.large || !std::isfinite(px) || !std::isfinite(py)) {
            pts.kind[k] = avx2::kBilinear;
        } else if (px + f.uLimit < 0 || px - f.uLimit > sg_.width || py + f.vLimit < 0 ||
                   py - f.vLimit > sg_.height) {
            pts.kind[k] = avx2::kTransparent;
        } else {
            pts.kind[k] = avx2::kEwa;
            // The filter is copied for each point because sampling happens after the whole chunk
            // has been mapped, when *f_ holds the last fit.
            pts.A[k] = f.A, pts.B[k] = f.B, pts.C[k] = f.C;
            pts.vLimit[k] = f.vLimit, pts.uWidth[k] = f.uWidth, pts.slope[k] = f.slope;
        }
    }

    vlDistortParams* p_;
    vlEllipseFilter* f_;
    Mapper map_;
    const vlDistortGeometry& sg_;
    const vlDistortGeometry& dg_;
    vlResampleSource rs_;
    Source src_;
    int32_t bpp_;
    Writer write_;
};

}  // namespace

void SetupEllipseFilter(vlEllipseFilter* f, double dudx, double dudy, double dvdx, double dvdy) {
    // The filter is reused from fit to fit, so the flags of the previous one have to be cleared.
    f->small = f->large = 0;
    // A, B and C describe the ellipse A u^2 + B u v + C v^2 = F that one output pixel covers in
    // the source. The added 1 in A and C widens it, so that it does not shrink away when the image
    // is enlarged.
    const double A = dvdx * dvdx + dvdy * dvdy + 1;
    const double B = -2 * (dudx * dvdx + dudy * dvdy);
    const double C = dudx * dudx + dudy * dudy + 1;
    const double F = A * C - B * B / 4;
    // A mapping at the source's own scale gives A = C = 2, B = 0 and F = 4, so unscaled and
    // enlarged images end here and are sampled bilinearly.
    if (F <= 4) {
        f->small = 1;
        return;
    }
    // A NaN F would leave limits that scan without end.
    if (F > 1000000 || !std::isfinite(F)) {
        f->large = 1;
        return;
    }
    // The half extents of the ellipse with a margin of 1. Halving an image gives A = C = 5 and F =
    // 25, so all three are sqrt(5) + 1, about 3.24, and each row scans 7 columns.
    f->vLimit = std::sqrt(A) + 1;
    f->uLimit = std::sqrt(C) + 1;
    f->uWidth = std::sqrt(F / A) + 1;
    f->slope = -B / (2 * A);
    // The left side is the number of pixels in the scanned area. Beyond 20 times the source's own
    // area the sum is given up for bilinear interpolation.
    if (4 * f->uWidth * f->vLimit > 20.0 * f->area) {
        f->large = 1;
        return;
    }
    // Rescales so that Q reaches 1024 on the ellipse's edge, where the weight formula gives 1/16.
    // This comes last, since the limits above need the unscaled values.
    const double scale = 1024 / F;
    f->A = A * scale;
    f->B = B * scale;
    f->C = C * scale;
}

void ResamplePixel(const vlResampleSource* s, const vlEllipseFilter* f, double* out, double x, double y) {
    // Only the source geometry is taken from the filter, so f->src must be set; the fit and the
    // weights are not used.
    Source(*s, *f->src).Resample(out, x, y);
}

void DistortBitmapSet(vlDistortParams* p) {
    vlEllipseFilter* f = nullptr;
    p->result = 0;
    if (p->smooth) {
        f = static_cast<vlEllipseFilter*>(vlPixelHost.AllocMemory(sizeof(vlEllipseFilter), 1));
        if (!f) {
            p->result = ERR_MEM;
            // The coefficients are used up by this function on failure as on success, so a caller
            // must generate them again before another run.
            vlPixelHost.FreeMemory(p->coefficients);
            p->coefficients = nullptr;
            return;
        }
        f->src = p->src;
        const int64_t area = int64_t{p->src->width} * p->src->height;
        // Held in 32 bits: 50000 x 50000 pixels would be 2500000000 and is stored as 2147483647.
        f->area = static_cast<int32_t>(std::clamp<int64_t>(area, 0, INT32_MAX));
        // The weight halves with every 256 steps of Q: 1 at 0, 0.5 at 256, 0.25 at 512.
        for (int32_t i = 0; i < kEllipseWeights; ++i) f->weights[i] = std::exp2(-i / 256.0);
        // Starts from the unscaled fit, which sets small. BILINEARFORWARD, DEPOLAR and SHEPARDS do
        // not refit it, so they are smoothed by bilinear interpolation throughout.
        SetupEllipseFilter(f, 1, 0, 0, 1);
    }
    if (p->coefficients && p->src && p->dst) Warp(p, f).Run();
    vlPixelHost.FreeMemory(p->coefficients);
    p->coefficients = nullptr;
    vlPixelHost.FreeMemory(f);
}

int ApplyDistortion(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height,
                    int32_t method, int32_t argCount, const double* args, int32_t smooth, vlBitMap** newBitmap,
                    vlPlane** newMask, vlPlane** newAlpha, int32_t* newWidth, int32_t* newHeight) {
    vlDistortGeometry sg = {}, dg = {};
    vlDistortParams p = {};
    p.method = static_cast<vlDistortMethod>(method);
    p.argCount = argCount;
    p.args = args;
    p.smooth = smooth;
    p.src = &sg;
    p.dst = &dg;
    sg.width = width;
    sg.height = height;
    // Needs the method, arguments and source size set above. It runs before anything is allocated
    // because the output size comes from it.
    GenerateDistortCoefficients(&p);
    if (p.result) return p.result;
    // For failures before the warp has run, while the coefficients still belong to this function.
    auto fail = [&](NewSet& made, int rc) {
        made.Free();
        vlPixelHost.FreeMemory(p.coefficients);
        return rc;
    };
    NewSet made;
    made.bitmap = vlPixelHost.AllocVLBitMapLike(bitmap, p.outWidth, p.outHeight);
    if (!made.bitmap) return fail(made, ERR_MEM);
    // The output's transparency: a mask for a masked source, an alpha plane
    // for one with alpha; an opaque source gets a mask sampled nearest and
    // an alpha plane sampled smoothly.
    const bool wantMask = mask || (!alpha && !smooth);
    // Exactly one plane is made. When the source has both a mask and an alpha plane, the mask
    // decides.
    if (wantMask) made.mask = vlPixelHost.AllocMaskBitMap(made.bitmap, p.outWidth, p.outHeight, 1);
    else made.alpha = vlPixelHost.AllocAlphaBitMap(p.outWidth, p.outHeight, 1);
    if (!made.mask && !made.alpha) return fail(made, ERR_MEM);
    // The pixel addresses are obtained under the locks, so the geometry is completed and the warp
    // run inside this call. p already points to sg and dg and sees the values filled in here.
    const int lock = WithLocks(bitmap, made.bitmap, [&](vlBitMapLock& s, vlBitMapLock& d) {
        sg.base = s.base;
        sg.rowLength = s.rowLength;
        dg.width = p.outWidth;
        dg.height = p.outHeight;
        dg.base = d.base;
        dg.rowLength = d.rowLength;
        p.srcMask = PlaneMem(mask);
        p.srcMaskBytesPerRow = PlaneBpr(mask);
        p.dstMask = PlaneMem(made.mask);
        p.dstMaskBytesPerRow = PlaneBpr(made.mask);
        p.srcAlpha = PlaneMem(alpha);
        p.srcAlphaBytesPerRow = PlaneBpr(alpha);
        p.dstAlpha = PlaneMem(made.alpha);
        p.dstAlphaBytesPerRow = PlaneBpr(made.alpha);
        // A platform that made the output at another depth leaves its
        // pixels alone; the planes are still worked out.
        p.bytesPerPixel = s.bytesPerPixel == d.bytesPerPixel ? s.bytesPerPixel : 0;
        p.format = s.format;
        DistortBitmapSet(&p);
    });
    if (lock) return fail(made, lock);
    // The warp itself can fail when it gets no memory for its filter. It has freed the
    // coefficients by then, so the new set is all that is left to release.
    if (p.result) {
        made.Free();
        return p.result;
    }
    // Reached only after everything has succeeded, so the caller's places are not filled with
    // objects that were freed on a failure.
    made.Store(newBitmap, newMask, newAlpha);
    if (newWidth) *newWidth = p.outWidth;
    if (newHeight) *newHeight = p.outHeight;
    return 0;
}
