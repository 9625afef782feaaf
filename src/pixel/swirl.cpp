#include "pixel/swirl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pixel/avx2_displace.h"
#include "pixel/displace.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/ripple.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

// floor(sqrt(trunc(v))) for a v of 0 or more.
inline int32_t RootOf(double v) {
    if (v < 2147483648.0) return ISqrt(static_cast<int32_t>(v));
    return static_cast<int32_t>(FloorSqrt64(static_cast<uint64_t>(v)));
}

// One call's swirl: the centre, the axis scales and the angle.
struct Swirl {
    const double* sines;
    const double* cosines;
    double xc, yc, sx, sy, r, r2, a;
    int32_t w, h;

    Swirl(const vlSwirlParams* p, int32_t angle)
        : sines(p->sines), cosines(p->cosines), xc(p->width / 2.0), yc(p->height / 2.0),
          sx(p->width > p->height ? 1.0 : static_cast<double>(p->height) / p->width),
          sy(p->width > p->height ? static_cast<double>(p->width) / p->height : 1.0), r(std::max(xc, yc)),
          r2(r * r), a(angle * M_PI / 180), w(p->width), h(p->height) {}

    // The sine and cosine of the turn at distance dist.
    void Turn(int32_t dist, double& s, double& c) const {
        const double f = 1 - dist / r;
        const double theta = a * (f * f);
        if (theta >= 0) {
            const double k = theta / 0.001;
            const int32_t index = k >= kSwirlTableEntries - 1 ? kSwirlTableEntries - 1 : static_cast<int32_t>(k);
            s = sines[index];
            c = cosines[index];
        } else {
            s = std::sin(theta);
            c = std::cos(theta);
        }
    }

    // The point a pixel at the scaled offset (dx, dy) reads, for the turn
    // (s, c) at its distance.
    void Turned(double dx, double dy, double s, double c, int32_t& X, int32_t& Y) const {
        X = HoldIndex((c * dx - s * dy) / sx + xc, w);
        Y = HoldIndex((s * dx + c * dy) / sy + yc, h);
    }

    double Dx(int32_t x) const { return (x - xc) * sx; }
    double Dy(int32_t y) const { return (y - yc) * sy; }
    // dist of a squared distance inside the ellipse; -1 outside.
    int32_t Distance(double d2) const { return d2 < r2 ? RootOf(d2) : -1; }
};

// Distances below this many have their turn worked out once per call on
// the faster paths (64 KB of stack); farther pixels compute their own.
constexpr int32_t kTurnEntries = 4096;

// The coordinates of a call: per pixel on the scalar path, from a table of
// the turn of each distance on the others.
class Coordinates {
public:
    Coordinates(const Swirl& s) : s_(s) {
        fast_ = gPath != vlPixelPath::Scalar;
        if (!fast_) return;
        // dist < r.
        limit_ = static_cast<int32_t>(std::min<double>(std::ceil(s.r) - 1, kTurnEntries - 1));
        for (int32_t d = 0; d <= limit_; ++d) s.Turn(d, turns_[2 * d], turns_[2 * d + 1]);
    }

    // Columns x0 .. x0 + n - 1 of row y. With copy (plain 32-bit pixels,
    // on the AVX2 path) the vector groups also copy their pixels; c.copied
    // marks those (and is left alone without copy).
    void Row(int32_t y, int32_t x0, int32_t n, Chunk& c, const avx2::PixelCopy32* copy) const {
        if (copy) std::fill(c.copied, c.copied + n, false);
        const double dy = s_.Dy(y);
        const double dy2 = dy * dy;
        int32_t i = 0;
        const bool vec = fast_ && gPath == vlPixelPath::Avx2;
        avx2::SwirlRow row = {turns_, limit_, s_.xc, s_.yc, s_.sx, s_.sy, s_.r2, s_.w, s_.h, y, dy, {}};
        while (i < n) {
            // The vector rows stop at a group with a distance beyond the
            // table, which is done here.
            if (vec) {
                if (copy) row.copy = {copy->src, copy->srcRowLength, copy->dst + 4 * static_cast<ptrdiff_t>(i)};
                const int32_t done = avx2::SwirlCoordinates(row, x0 + i, n - i, c.x + i, c.y + i);
                if (copy) std::fill(c.copied + i, c.copied + i + done, true);
                i += done;
            }
            for (const int32_t stop = std::min(n, i + 4); i < stop; ++i) {
                const int32_t x = x0 + i;
                const double dx = s_.Dx(x);
                const int32_t dist = s_.Distance(dx * dx + dy2);
                if (dist < 0) {
                    c.x[i] = x, c.y[i] = y;
                    continue;
                }
                double sn, cs;
                if (fast_ && dist <= limit_) sn = turns_[2 * dist], cs = turns_[2 * dist + 1];
                else s_.Turn(dist, sn, cs);
                s_.Turned(dx, dy, sn, cs, c.x[i], c.y[i]);
            }
        }
    }

    // Columns x0 .. x0 + n - 1 of row y blended as mix says, on the AVX2
    // path; returns how many were done (the caller does the rest).
    int32_t MixRow(int32_t y, int32_t x0, int32_t n, const avx2::PixelMix32& mix) const {
        return avx2::SwirlMixRow(VectorRow(y), x0, n, mix);
    }
    // The same with the mirror images (SwirlMixMirrored).
    void MixMirrored(int32_t y, int32_t x0, int32_t n, const avx2::PixelMix32& mix) const {
        avx2::SwirlMixMirrored(VectorRow(y), x0, n, mix);
    }
    // Whether the table holds the turn of every distance inside the
    // ellipse (dist < r).
    bool Whole() const { return fast_ && limit_ == std::ceil(s_.r) - 1; }

    // The columns of row y inside the ellipse, [first, last]; false when
    // none. The squared distance grows with |x - xc| on either side of
    // the centre, so each side's edge is found by bisection with the
    // per-pixel test.
    bool Inside(int32_t y, int32_t& first, int32_t& last) const {
        const double dy = s_.Dy(y), dy2 = dy * dy;
        auto in = [&](int32_t x) {
            const double dx = s_.Dx(x);
            return dx * dx + dy2 < s_.r2;
        };
        const int32_t left = std::min(s_.w - 1, static_cast<int32_t>(std::floor(s_.xc)));
        const int32_t right = std::max(0, static_cast<int32_t>(std::ceil(s_.xc)));
        const bool l = in(left), r = right < s_.w && in(right);
        if (!l && !r) return false;
        first = right;
        if (l) {
            int32_t lo = 0, hi = left;  // the first inside lies in [lo, hi]
            while (lo < hi) {
                const int32_t mid = lo + (hi - lo) / 2;
                if (in(mid)) hi = mid;
                else lo = mid + 1;
            }
            first = lo;
        }
        last = left;
        if (r) {
            int32_t lo = right, hi = s_.w - 1;  // the last inside lies in [lo, hi]
            while (lo < hi) {
                const int32_t mid = lo + (hi - lo + 1) / 2;
                if (in(mid)) lo = mid;
                else hi = mid - 1;
            }
            last = lo;
        }
        return true;
    }

    bool Fast() const { return fast_; }
    bool Vector() const { return fast_ && gPath == vlPixelPath::Avx2; }

private:
    avx2::SwirlRow VectorRow(int32_t y) const {
        return {turns_, limit_, s_.xc, s_.yc, s_.sx, s_.sy, s_.r2, s_.w, s_.h, y, s_.Dy(y), {}};
    }

    const Swirl& s_;
    bool fast_ = false;
    int32_t limit_ = -1;
    double turns_[2 * kTurnEntries];  // sine and cosine of each distance
};

template <int Bpp>
int SwirlKernel(vlSwirlParams* p, int32_t angle) {
    const auto fade = static_cast<int32_t>(int64_t{angle} * 255 / 720);
    if (angle > 359) angle = 720 - angle;
    const int32_t w = p->width, h = p->height;
    if (w < 1 || h < 1 || !p->dst || !p->sines || !p->cosines) return 0;
    const bool alphaMode = p->srcAlpha != nullptr;
    const DisplaceIo io = {.src = p->src, .srcRowLength = p->srcRowLength,
                           .blend = p->background, .blendRowLength = p->backgroundRowLength, .weight = fade,
                           .dst = p->dst, .dstRowLength = p->dstRowLength, .height = h, .format = p->format,
                           .srcAlpha = p->srcAlpha, .srcAlphaBytesPerRow = p->srcAlphaBytesPerRow,
                           .dstAlpha = p->dstAlpha, .dstAlphaBytesPerRow = p->dstAlphaBytesPerRow,
                           .srcMask = p->srcMask, .srcMaskBytesPerRow = p->srcMaskBytesPerRow,
                           .dstMask = p->dstMask, .dstMaskBytesPerRow = p->dstMaskBytesPerRow,
                           .keep = static_cast<uint32_t>(p->fadeOut ? 255 - fade : fade),
                           .rowCopy = p->rowCopy, .rowCopyLength = p->rowCopyLength,
                           .pairs = p->background ? p->pairs : nullptr, .pairRowLength = w};
    Displacer<Bpp> out(io);
    if (const int rc = out.Prepare()) return rc;

    const Swirl swirl(p, angle);
    const Coordinates coords(swirl);
    // Rewritten in place from its own snapshot, a pixel outside the ellipse
    // reads itself: the faster paths leave those pixels, bits and bytes
    // alone.
    const bool inPlace = coords.Fast() && !alphaMode && !p->background && !p->src && (!p->dstMask || !p->srcMask);
    // Plain 32-bit copies without planes are made as the points are worked
    // out.
    const bool direct = Bpp == 4 && !alphaMode && !p->background && !p->dstMask && !p->dstAlpha;
    // A plain 32-bit blend without planes is made as the points are worked
    // out, where every point's offset fits 31 bits.
    const auto fits = [&](int32_t rowLength) {
        return rowLength > 0 && (int64_t{h} - 1) * rowLength + (w - 1) <= INT32_MAX;
    };
    const bool mix = Bpp == 4 && coords.Vector() && !alphaMode && p->background && !p->dstMask && !p->dstAlpha &&
                     Is32BitFormat(p->format) && fade >= 0 && fade <= 255 && fits(out.SourceRowLength()) &&
                     fits(p->backgroundRowLength);
    // Pixel pairs stand for a source given (not a snapshot).
    const uint32_t* const pairs = mix && p->src && p->pairs && fits(w) ? p->pairs : nullptr;
    const avx2::PixelMix32 mixing = {out.Source(), out.SourceRowLength(),
                                     static_cast<const uint8_t*>(p->background),
                                     mix ? p->backgroundRowLength : out.SourceRowLength(),
                                     pairs, w,
                                     static_cast<uint8_t*>(p->dst), p->dstRowLength, fade,
                                     ChannelOffsets32(p->format).a};
    Chunk c;
    // Columns x0 .. x0 + n - 1 (n up to kChunk) of row y.
    auto run = [&](int32_t y, int32_t x0, int32_t n) {
        uint8_t* drow = out.Row(y);
        if (mix) {
            const int32_t done = coords.MixRow(y, x0, n, mixing);
            x0 += done, n -= done;
            if (n == 0) return;
        }
        const avx2::PixelCopy32 copy = {out.Source(), out.SourceRowLength(), drow + static_cast<ptrdiff_t>(x0) * Bpp};
        coords.Row(y, x0, n, c, direct ? &copy : nullptr);
        out.Pixels(x0, n, c, direct);
    };
    // The picture is worked in tiles of 128 columns by 8 rows: a turned
    // tile reads a compact patch of the source, where whole turned rows
    // would sweep across it (every pixel depends on its own position only,
    // so the order changes nothing).
    constexpr int32_t kTileWidth = 128, kTileHeight = 8;
    static_assert(kTileWidth <= kChunk);
    if (coords.Whole() && (mix || (direct && coords.Vector() && fits(out.SourceRowLength())))) {
        // Columns 1 .. span of rows 1 .. h / 2 together with their mirror
        // images about the centre (which share their distances and turns);
        // row 0, column 0 and the columns between the halves' spans go by
        // the rows. (A column or row that is its own image is written
        // twice, the same both times: the pictures read are not written.
        // In place, the pixels outside the ellipse are written too, with
        // their own bytes from the snapshot.)
        // Each band's rows are finished, and copied on, before the next
        // band.
        const int32_t span = w / 2 / 8 * 8, half = h / 2;
        // Column 0 and the columns between the halves' spans of row y.
        const auto rest = [&](int32_t y) {
            run(y, 0, 1);
            for (int32_t x0 = span + 1; x0 < w - span; x0 += kTileWidth)
                run(y, x0, std::min(kTileWidth, w - span - x0));
        };
        for (int32_t x0 = 0; x0 < w; x0 += kTileWidth) run(0, x0, std::min(kTileWidth, w - x0));
        out.CopyOn(0, 1, 0, w);
        for (int32_t y0 = 1; y0 <= half; y0 += kTileHeight) {
            const int32_t y1 = std::min(y0 + kTileHeight, half + 1);
            for (int32_t t0 = 1; t0 <= span; t0 += kTileWidth)
                for (int32_t y = y0; y < y1; ++y)
                    coords.MixMirrored(y, t0, std::min(kTileWidth, span + 1 - t0), mixing);
            // Rows y0 .. y1 - 1 and their images h - y1 + 1 .. h - y0
            // (the image of row half is itself when h is even).
            const int32_t m0 = std::max(h - y1 + 1, y1), m1 = h - y0;
            for (int32_t y = y0; y < y1; ++y) rest(y);
            for (int32_t y = m0; y <= m1; ++y) rest(y);
            out.CopyOn(y0, y1 - y0, 0, w);
            if (m0 <= m1) out.CopyOn(m0, m1 - m0 + 1, 0, w);
        }
        out.FinishCopies();
        return 0;
    }
    int32_t from[kTileHeight], to[kTileHeight];
    for (int32_t y0 = 0; y0 < h; y0 += kTileHeight) {
        const int32_t rows = std::min(kTileHeight, h - y0);
        for (int32_t r = 0; r < rows; ++r) {
            from[r] = 0, to[r] = w - 1;
            if (inPlace && !coords.Inside(y0 + r, from[r], to[r])) from[r] = w;
        }
        for (int32_t t0 = 0; t0 < w; t0 += kTileWidth)
            for (int32_t r = 0; r < rows; ++r) {
                const int32_t x0 = std::max(t0, from[r]);
                const int32_t n = std::min(t0 + kTileWidth - 1, to[r]) + 1 - x0;
                if (n > 0) run(y0 + r, x0, n);
            }
        out.CopyOn(y0, rows, 0, w);
    }
    out.FinishCopies();
    return 0;
}

}  // namespace

void InitSwirlTables(vlSwirlParams* p) { FillWaveTables(p->sines, p->cosines); }

int SwirlPixels32(vlSwirlParams* p, int32_t angle) { return SwirlKernel<4>(p, angle); }
int SwirlPixels24(vlSwirlParams* p, int32_t angle) { return SwirlKernel<3>(p, angle); }
int SwirlPixels16(vlSwirlParams* p, int32_t angle) { return SwirlKernel<2>(p, angle); }

int SwirlBitmap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height, int32_t angle) {
    angle = std::clamp(angle, -359, 359);
    vlSwirlParams p = {};
    p.sines = static_cast<double*>(vlPixelHost.AllocMemory(kSwirlTableEntries * sizeof(double), 0));
    p.cosines = static_cast<double*>(vlPixelHost.AllocMemory(kSwirlTableEntries * sizeof(double), 0));
    int rc = ERR_MEM;
    if (p.sines && p.cosines) {
        InitSwirlTables(&p);
        const int lock = WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
            p.dst = l.base;
            p.srcRowLength = p.backgroundRowLength = p.dstRowLength = l.rowLength;
            p.format = l.format;
            p.width = width;
            p.height = height;
            p.dstAlpha = PlaneMem(alpha);
            p.srcAlphaBytesPerRow = p.dstAlphaBytesPerRow = PlaneBpr(alpha);
            p.dstMask = PlaneMem(mask);
            p.srcMaskBytesPerRow = p.dstMaskBytesPerRow = PlaneBpr(mask);
            switch (l.bytesPerPixel) {
            case 4: rc = SwirlPixels32(&p, angle); break;
            case 3: rc = SwirlPixels24(&p, angle); break;
            case 2: rc = SwirlPixels16(&p, angle); break;
            default: rc = 0; break;
            }
        });
        if (lock) rc = lock;
    }
    vlPixelHost.FreeMemory(p.sines);
    vlPixelHost.FreeMemory(p.cosines);
    return rc;
}
