#include "pixel/ripple.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/avx2_displace.h"
#include "pixel/displace.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

// floor(16 sqrt(i)) for i = 0 .. 255.
struct RootTable {
    int32_t v[256];
    constexpr RootTable() : v() {
        for (int32_t i = 0; i < 256; ++i) {
            int32_t r = 0;
            while ((r + 1) * (r + 1) <= 256 * i) ++r;
            v[i] = r;
        }
    }
};
constexpr RootTable kRoots;

// 2 pi as the ripple's angles use it.
constexpr double kTwoPi = 6.28318530717959;

// The angle brought into 0 .. 2 pi: above 2 pi into (0, 2 pi], below 0
// into [0, 2 pi). One exact remainder gives what subtracting or adding 2 pi
// one step at a time gives wherever one step is enough (each such step is
// exact, or is the same single rounding), without looping a billion times
// for a large phase.
inline double ReduceAngle(double angle) {
    if (angle > kTwoPi) {
        const double r = std::fmod(angle, kTwoPi);
        angle = r == 0 ? kTwoPi : r;
    }
    if (angle < 0) {
        const double r = std::fmod(angle, kTwoPi);
        angle = r < 0 ? r + kTwoPi : r;
    }
    return angle;
}

// What a frame of the kernel computes every displacement from.
struct Wave {
    const double* sines;
    double wavelength, amplitude;
    int32_t ringRadius;
    int32_t t;

    // The factor of the offset from the centre at distance d.
    double Scale(int32_t d) const {
        const double angle = ReduceAngle(kTwoPi * d / wavelength - t);
        // A NaN angle (a wavelength of 0 in a block filled by hand) reads
        // entry 0 rather than outside the table.
        const int32_t index = angle >= 0 && angle <= kTwoPi ? static_cast<int32_t>(angle / 0.001) : 0;
        double scale = static_cast<double>(int64_t{ringRadius} - d) / ringRadius * (amplitude * sines[index]);
        if (d != 0) scale = scale * (wavelength / d);
        return scale;
    }
};

Wave WaveOf(const vlRippleParams* p, int32_t t) {
    return Wave{p->sines, p->wavelength, p->amplitude, p->ringRadius, t};
}

// The point one pixel reads, for a scale: held inside the picture; with a
// ring radius of 0 the pixel itself.
inline void Displace(const vlRippleParams* p, int32_t x, int32_t y, double scale, int32_t& nx, int32_t& ny) {
    if (p->ringRadius == 0) {
        nx = x, ny = y;
        return;
    }
    nx = HoldIndex(static_cast<double>(int64_t{x} - p->centreX) * scale + x, p->width);
    ny = HoldIndex(static_cast<double>(int64_t{y} - p->centreY) * scale + y, p->height);
}

// Distances up to this many have their scale worked out once per call on
// the faster paths (32 KB of stack); farther pixels compute their own.
constexpr int32_t kScaleEntries = 4096;

// The coordinates of a frame: per pixel on the scalar path (through
// RippleDisplacePixel, as defined), from a table of the scale of each
// distance on the others.
class Coordinates {
public:
    Coordinates(vlRippleParams* p, int32_t t) : p_(p), t_(t), wave_(WaveOf(p, t)) {
        p->cursor = p->distances;
        fast_ = gPath != vlPixelPath::Scalar && p->ringRadius != 0;
        if (!fast_) return;
        // The farthest pixel from the centre bounds the distances the
        // table's own fill gives.
        const int64_t far = FarthestRippleDistance(p->width, p->height, p->centreX, p->centreY);
        limit_ = static_cast<int32_t>(std::min<int64_t>(far, kScaleEntries - 1));
        for (int32_t d = 0; d <= limit_; ++d) scale_[d] = wave_.Scale(d);
    }

    // Columns x0 .. x0 + n - 1 of row y. With copy (plain 32-bit pixels,
    // on the AVX2 path) the vector groups also copy their pixels; c.copied
    // marks those (and is left alone without copy).
    void Row(int32_t y, int32_t x0, int32_t n, Chunk& c, const avx2::PixelCopy32* copy) {
        if (copy) std::fill(c.copied, c.copied + n, false);
        if (!fast_) {
            for (int32_t i = 0; i < n; ++i) {
                RippleDisplacePixel(t_, x0 + i, y, p_);
                c.x[i] = p_->displacedX;
                c.y[i] = p_->displacedY;
            }
            return;
        }
        const ptrdiff_t first = static_cast<ptrdiff_t>(y) * p_->width + x0;
        const int32_t* d = p_->distances + first;
        const uint16_t* d16 = p_->shortDistances ? p_->shortDistances + first : nullptr;
        const bool vec = gPath == vlPixelPath::Avx2;
        avx2::RippleRow row = {scale_, limit_, p_->centreX, p_->width, p_->height, y,
                               static_cast<double>(int64_t{y} - p_->centreY), {}};
        for (int32_t i = 0; i < n;) {
            // The vector rows stop at a group with a distance beyond the
            // table, which is done here.
            if (vec) {
                if (copy) row.copy = {copy->src, copy->srcRowLength, copy->dst + 4 * static_cast<ptrdiff_t>(i)};
                const int32_t done = d16 ? avx2::RippleCoordinates(row, d16 + i, x0 + i, n - i, c.x + i, c.y + i)
                                         : avx2::RippleCoordinates(row, d + i, x0 + i, n - i, c.x + i, c.y + i);
                if (copy) std::fill(c.copied + i, c.copied + i + done, true);
                i += done;
            }
            for (const int32_t stop = std::min(n, i + 4); i < stop; ++i) {
                const int32_t di = d16 ? d16[i] : d[i];
                Displace(p_, x0 + i, y, di >= 0 && di <= limit_ ? scale_[di] : wave_.Scale(di), c.x[i], c.y[i]);
            }
        }
    }

    // Leaves the block as the per-pixel road leaves it.
    void Finish(const Chunk& c, int32_t last) {
        if (!fast_) return;
        p_->cursor = p_->distances + static_cast<ptrdiff_t>(p_->width) * p_->height;
        p_->displacedX = c.x[last];
        p_->displacedY = c.y[last];
    }

private:
    vlRippleParams* p_;
    int32_t t_;
    Wave wave_;
    bool fast_ = false;
    int32_t limit_ = -1;
    double scale_[kScaleEntries];
};

template <int Bpp>
int RippleKernel(vlRippleParams* p, int32_t frame) {
    int32_t t = p->phase;
    int32_t f = 255;  // a still ripple shows the source at full strength
    if (frame >= 0) {
        const int64_t twoN = 2 * int64_t{std::max(p->halfFrames, 1)};
        f = static_cast<int32_t>(int64_t{frame} * 255 / twoN);
        p->amplitude = p->amplitudeStep * static_cast<double>(frame < twoN / 2 ? frame : twoN - frame);
        t = frame;
    }
    const int32_t w = p->width, h = p->height;
    if (w < 1 || h < 1 || !p->dst || !p->distances || !p->sines) return 0;
    const bool alphaPath = p->srcAlpha != nullptr;
    const void* second = frame >= 0 ? p->second : nullptr;
    const DisplaceIo io = {.src = p->src, .srcRowLength = p->srcRowLength,
                           .blend = second, .blendRowLength = p->secondRowLength, .weight = f,
                           .dst = p->dst, .dstRowLength = p->dstRowLength, .height = h, .format = p->format,
                           .srcAlpha = p->srcAlpha, .srcAlphaBytesPerRow = p->srcAlphaBytesPerRow,
                           .dstAlpha = p->dstAlpha, .dstAlphaBytesPerRow = p->dstAlphaBytesPerRow,
                           .srcMask = p->srcMask, .srcMaskBytesPerRow = p->srcMaskBytesPerRow,
                           .dstMask = p->dstMask, .dstMaskBytesPerRow = p->dstMaskBytesPerRow,
                           .keep = static_cast<uint32_t>(p->fadeOut ? 255 - f : f),
                           .rowCopy = p->rowCopy, .rowCopyLength = p->rowCopyLength,
                           .pairs = second ? p->pairs : nullptr, .pairRowLength = w};
    Displacer<Bpp> out(io);
    if (const int rc = out.Prepare()) return rc;

    Coordinates coords(p, t);
    Chunk c;
    int32_t lastChunk = 0;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* drow = out.Row(y);
        // Plain 32-bit copies without planes are made as the points are
        // worked out.
        const bool direct = Bpp == 4 && !alphaPath && !second && !out.Planes();
        for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
            const int32_t n = std::min(kChunk, w - x0);
            const avx2::PixelCopy32 copy = {out.Source(), out.SourceRowLength(), drow + static_cast<ptrdiff_t>(x0) * Bpp};
            coords.Row(y, x0, n, c, direct ? &copy : nullptr);
            lastChunk = n - 1;
            out.Pixels(x0, n, c, direct);
            out.CopyOn(y, 1, x0, n);
        }
    }
    out.FinishCopies();
    coords.Finish(c, lastChunk);
    return 0;
}

}  // namespace

int32_t ISqrt(int32_t x) {
    const int32_t* t = kRoots.v;
    if (x < 0) return -1;
    if (x < 256) return t[x] >> 4;
    auto correct = [x](int64_t r) { return static_cast<int32_t>(r * r > x ? r - 1 : r); };
    if (x < 65536) {
        int32_t r;
        if (x < 1024) r = (t[x >> 2] >> 3) + 1;
        else if (x < 4096) r = (t[x >> 4] >> 2) + 1;
        else if (x < 16384) r = (t[x >> 6] >> 1) + 1;
        else r = t[x >> 8] + 1;
        return correct(r);
    }
    // Newton steps from an estimate out of the table.
    auto step = [x](int32_t e) { return (e + 1 + x / e) >> 1; };
    if (x < (1 << 24)) {
        int32_t e;
        if (x < (1 << 18)) e = t[x >> 10] << 1;
        else if (x < (1 << 20)) e = t[x >> 12] << 2;
        else if (x < (1 << 22)) e = t[x >> 14] << 3;
        else e = t[x >> 16] << 4;
        return correct(step(e));
    }
    int32_t e;
    if (x < (1 << 26)) e = t[x >> 18] << 5;
    else if (x < (1 << 28)) e = t[x >> 20] << 6;
    else if (x < (1 << 30)) e = t[x >> 22] << 7;
    else e = t[x >> 24] << 8;
    return correct(step(step(e)));
}

int64_t FarthestRippleDistance(int32_t width, int32_t height, int32_t cx, int32_t cy) {
    const int64_t fx = std::max(std::abs(int64_t{cx}), std::abs(int64_t{width} - 1 - cx));
    const int64_t fy = std::max(std::abs(int64_t{cy}), std::abs(int64_t{height} - 1 - cy));
    return FloorSqrt64(static_cast<uint64_t>(fx * fx + fy * fy));
}

void InitRippleTables(vlRippleParams* p) {
    FillWaveTables(p->sines, nullptr);
    const int32_t w = p->width;
    const int64_t cx = p->centreX, cy = p->centreY;
    // The faster paths take the double root, which floors to the integer
    // one below 2^52, and copy a row from its mirror above the centre.
    const bool fast = gPath != vlPixelPath::Scalar && std::abs(cx) < (1 << 24) && std::abs(cy) < (1 << 24) &&
                      w < (1 << 24) && p->height < (1 << 24);
    for (int32_t y = 0; y < p->height; ++y) {
        int32_t* d = p->distances + static_cast<ptrdiff_t>(y) * w;
        const int64_t dy = y - cy, mirror = 2 * cy - y;
        if (fast && mirror >= 0 && mirror < y) {
            std::memcpy(d, p->distances + static_cast<ptrdiff_t>(mirror) * w, static_cast<size_t>(w) * sizeof(int32_t));
            continue;
        }
        int32_t x = 0;
        if (fast) {
            if (gPath == vlPixelPath::Avx2) x = avx2::DistanceRow(d, w, -cx, dy);
            for (; x < w; ++x) {
                const double dx = static_cast<double>(x - cx);
                d[x] = static_cast<int32_t>(std::sqrt(dx * dx + static_cast<double>(dy * dy)));
            }
            continue;
        }
        for (; x < w; ++x) {
            const int64_t dx = x - cx;
            const uint64_t sum = static_cast<uint64_t>(dx * dx + dy * dy);
            d[x] = sum <= INT32_MAX ? ISqrt(static_cast<int32_t>(sum)) : static_cast<int32_t>(FloorSqrt64(sum));
        }
    }
    if (uint16_t* s = p->shortDistances) {
        const int32_t* d = p->distances;
        for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(p->height); i < n; ++i)
            s[i] = static_cast<uint16_t>(d[i]);
    }
}

void RippleDisplacePixel(int32_t t, int32_t x, int32_t y, vlRippleParams* p) {
    const int32_t d = *p->cursor++;
    const double scale = p->ringRadius == 0 ? 0.0 : WaveOf(p, t).Scale(d);
    Displace(p, x, y, scale, p->displacedX, p->displacedY);
}

int RipplePixels32(vlRippleParams* p, int32_t frame) { return RippleKernel<4>(p, frame); }
int RipplePixels24(vlRippleParams* p, int32_t frame) { return RippleKernel<3>(p, frame); }
int RipplePixels16(vlRippleParams* p, int32_t frame) { return RippleKernel<2>(p, frame); }

int WaterRippleBitmap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height,
                      int32_t wavelength, int32_t amplitude, int32_t phase, double centreX, double centreY) {
    if (width < 1 || height < 1) return 0;
    if (wavelength < 1) wavelength = 1;
    // A fraction that is no number counts as 0 (a NaN would pass the clamp
    // and reach the conversion to a pixel position).
    const auto hold = [](double f) { return f > 0.0 ? std::min(f, 1.0) : 0.0; };
    const double fx = hold(centreX), fy = hold(centreY);
    vlRippleParams p = {};
    p.wavelength = wavelength;
    p.amplitude = amplitude;
    p.halfFrames = 1;
    p.width = width;
    p.height = height;
    p.centreX = static_cast<int32_t>(width * fx);
    p.centreY = static_cast<int32_t>(height * fy);
    p.ringRadius = std::max(p.centreX, p.centreY);
    p.phase = phase;
    size_t bytes;
    if (__builtin_mul_overflow(static_cast<size_t>(width) * static_cast<size_t>(height), sizeof(int32_t), &bytes))
        return ERR_MEM;
    p.distances = static_cast<int32_t*>(vlPixelHost.AllocMemory(bytes, 0));
    p.sines = static_cast<double*>(vlPixelHost.AllocMemory(kRippleSineEntries * sizeof(double), 0));
    int rc = ERR_MEM;
    if (p.distances && p.sines) {
        InitRippleTables(&p);
        const int lock = WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
            p.dst = l.base;
            p.srcRowLength = p.dstRowLength = l.rowLength;
            p.format = l.format;
            p.dstAlpha = PlaneMem(alpha);
            p.srcAlphaBytesPerRow = p.dstAlphaBytesPerRow = PlaneBpr(alpha);
            p.dstMask = PlaneMem(mask);
            p.srcMaskBytesPerRow = p.dstMaskBytesPerRow = PlaneBpr(mask);
            switch (l.bytesPerPixel) {
            case 4: rc = RipplePixels32(&p, -1); break;
            case 3: rc = RipplePixels24(&p, -1); break;
            case 2: rc = RipplePixels16(&p, -1); break;
            default: rc = 0; break;
            }
        });
        if (lock) rc = lock;
    }
    vlPixelHost.FreeMemory(p.distances);
    vlPixelHost.FreeMemory(p.sines);
    return rc;
}
