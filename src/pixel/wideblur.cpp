#include "pixel/wideblur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/avx2_filter.h"
#include "pixel/channelio.h"
#include "pixel/filter.h"
#include "pixel/internal.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

// Columns read together by the vertical pass: a row's pixels of a block
// are read and written at once.
constexpr int32_t kColumnsAtOnce = 8;

int CeilLog2(int64_t n) {
    int l = 0;
    while ((int64_t{1} << l) < n) ++l;
    return l;
}

// The transform of one pass: lines of n values, 2^log2 points.
struct LineTransform {
    int32_t n = 0;
    int log2 = 0;
    size_t points = 0;
    double* re = nullptr;  // the kernel's spectrum
    double* im = nullptr;
    double bound = 0;  // on |estimate - exact sum|
};

// One stage's butterflies over a block of 2h points with the twiddles
// e^(-i pi j / h): applied after the sum and difference, or (Back) in their
// conjugates to the second half before.
template <bool Back>
void Butterflies(double* __restrict ar, double* __restrict ai, const double* __restrict wr,
                 const double* __restrict wi, size_t h) {
    double* __restrict br = ar + h;
    double* __restrict bi = ai + h;
    for (size_t j = 0; j < h; ++j) {
        if constexpr (Back) {
            const double tr = wr[j] * br[j] + wi[j] * bi[j];
            const double ti = wr[j] * bi[j] - wi[j] * br[j];
            br[j] = ar[j] - tr;
            bi[j] = ai[j] - ti;
            ar[j] += tr;
            ai[j] += ti;
        } else {
            const double dr = ar[j] - br[j], di = ai[j] - bi[j];
            ar[j] += br[j];
            ai[j] += bi[j];
            br[j] = wr[j] * dr - wi[j] * di;
            bi[j] = wr[j] * di + wi[j] * dr;
        }
    }
}

// Pieces of work memory had in one block, each aligned for doubles.
class WorkBlock {
public:
    template <typename T>
    T* Take(size_t count) {
        size_t bytes = 0;
        if (__builtin_mul_overflow(count, sizeof(T), &bytes) || __builtin_add_overflow(bytes, 15, &bytes)) ok_ = false;
        bytes &= ~size_t{15};
        const size_t at = used_;
        if (__builtin_add_overflow(used_, bytes, &used_)) ok_ = false;
        return ok_ && base_ ? reinterpret_cast<T*>(base_ + at) : nullptr;
    }
    // After a first round of Take that only counted: allocates, and the
    // second round hands the pieces out.
    bool Allocate() {
        if (!ok_) return false;
        base_ = static_cast<uint8_t*>(vlPixelHost.AllocMemory(used_ ? used_ : 1, 0));
        used_ = 0;
        return base_ != nullptr;
    }
    ~WorkBlock() { vlPixelHost.FreeMemory(base_); }

private:
    uint8_t* base_ = nullptr;
    size_t used_ = 0;
    bool ok_ = true;
};

class WideRun {
public:
    WideRun(const vlFilterParams* p, int64_t k, const double* weights) : p_(p), k_(k), weights_(weights) {
        half_ = k / 2;
        colour_ = p->pixels && KnownDepth(p->bytesPerPixel);
        channels_ = (colour_ ? 3 : 0) + (p->alpha ? 1 : 0);
        first_ = last_ = half_;
        for (int64_t t = 0; t < k; ++t)
            if (weights[t] != 0) {
                if (taps_ == 0) first_ = t;
                last_ = t;
                ++taps_;
            }
        rows_.n = p->width;
        columns_.n = p->height;
        block_ = std::min(kColumnsAtOnce, p->width);
    }

    bool Allocate() {
        // Counted once, then had in one block and handed out.
        for (int round = 0; round < 2; ++round) {
            if (round == 1 && !pieces_.Allocate()) return false;
            index_ = pieces_.Take<int64_t>(static_cast<size_t>(taps_));
            active_ = pieces_.Take<double>(static_cast<size_t>(taps_));
            before_ = pieces_.Take<double>(static_cast<size_t>(k_) + 1);
            after_ = pieces_.Take<double>(static_cast<size_t>(k_) + 1);
            for (LineTransform* t : {&rows_, &columns_}) {
                // Enough points that no tap wraps onto the line: those
                // reaching below it land past its end, those above it
                // never wrap.
                t->log2 = CeilLog2(int64_t{t->n} + std::max(Reach(t->n, true), Reach(t->n, false)));
                t->points = size_t{1} << t->log2;
                t->re = pieces_.Take<double>(t->points);
                t->im = pieces_.Take<double>(t->points);
            }
            const size_t points = std::max(rows_.points, columns_.points);
            twiddleRe_ = pieces_.Take<double>(points);
            twiddleIm_ = pieces_.Take<double>(points);
            re_ = pieces_.Take<double>(points);
            im_ = pieces_.Take<double>(points);
            const size_t longest = static_cast<size_t>(std::max(p_->width, p_->height));
            runEnd_ = pieces_.Take<int32_t>(longest);
            const size_t lineValues = std::max(static_cast<size_t>(channels_) * static_cast<size_t>(p_->width),
                                               static_cast<size_t>(block_ * channels_) * static_cast<size_t>(p_->height));
            lines_ = pieces_.Take<double>(lineValues);
            out_ = pieces_.Take<uint8_t>(lineValues);
            pending_ = pieces_.Take<int32_t>(static_cast<size_t>(block_ * channels_));
        }
        Prepare();
        return true;
    }

    void Run() {
        if (colour_) {
            switch (p_->bytesPerPixel) {
            case 4: Passes<4>(); break;
            case 3: Passes<3>(); break;
            default: Passes<2>(); break;
            }
        } else {
            Passes<1>();
        }
    }

private:
    const vlFilterParams* p_;
    int64_t k_, half_;
    const double* weights_;
    bool colour_;
    int channels_;
    int64_t taps_ = 0, first_ = 0, last_ = 0;  // the weights that are not 0
    int32_t block_;
    LineTransform rows_, columns_;
    WorkBlock pieces_;
    int64_t* index_ = nullptr;  // of each tap not 0
    double* active_ = nullptr;  // its weight
    double* before_ = nullptr;  // before_[i]: the sum of the weights below i
    double* after_ = nullptr;   // after_[i]: from i on
    double* twiddleRe_ = nullptr;
    double* twiddleIm_ = nullptr;
    double* re_ = nullptr;
    double* im_ = nullptr;
    int32_t* runEnd_ = nullptr;
    double* lines_ = nullptr;
    uint8_t* out_ = nullptr;
    int32_t* pending_ = nullptr;
    uint8_t flat_[256] = {};
    bool flatKnown_[256] = {};

    // How far the taps reach inside a line of n values, to the left
    // (below the output) or to the right.
    int64_t Reach(int32_t n, bool left) const {
        return std::clamp<int64_t>(left ? half_ - first_ : last_ - half_, 0, n - 1);
    }

    void Prepare() {
        for (int64_t t = 0, i = 0; t < k_; ++t)
            if (weights_[t] != 0) index_[i] = t, active_[i++] = weights_[t];
        double absSum = 0;
        before_[0] = 0;
        for (int64_t t = 0; t < k_; ++t) {
            before_[t + 1] = before_[t] + weights_[t];
            absSum += std::fabs(weights_[t]);
        }
        after_[k_] = 0;
        for (int64_t t = k_ - 1; t >= 0; --t) after_[t] = after_[t + 1] + weights_[t];
        // e^(-i pi j / h) at h + j, for the stages of half-size h.
        const size_t points = std::max(rows_.points, columns_.points);
        for (size_t h = 1; h < points; h <<= 1)
            for (size_t j = 0; j < h; ++j) {
                const double angle = M_PI * static_cast<double>(j) / static_cast<double>(h);
                twiddleRe_[h + j] = std::cos(angle);
                twiddleIm_[h + j] = -std::sin(angle);
            }
        for (LineTransform* t : {&rows_, &columns_}) {
            // The kernel laid out around point 0: the tap at offset d from
            // the output at d modulo the points.
            std::fill(t->re, t->re + t->points, 0.0);
            std::fill(t->im, t->im + t->points, 0.0);
            const int64_t mask = static_cast<int64_t>(t->points) - 1;
            for (int64_t d = -Reach(t->n, true); d <= Reach(t->n, false); ++d) t->re[d & mask] = weights_[half_ + d];
            Forward(t->re, t->im, t->log2);
            // On |estimate - exact sum|, with a wide margin: the usual
            // bounds on a radix-2 transform's rounding (twiddles within a
            // few units of the last place) give about 255 x sum|w| x n x
            // log2 x 2^-48 for the line's transform, the products and the
            // transform back, 2^8 times less than the first term; the sum
            // taken tap by tap and the edge sums differ from the exact ones
            // by about (k + 1) x 2^-53 x 255 x sum|w|, 2^6 times less than
            // the second.
            t->bound = 255.0 * absSum *
                       ((static_cast<double>(t->n) + 1) * (t->log2 + 1) * 0x1p-40 + (static_cast<double>(k_) + 2) * 0x1p-47);
        }
    }

    // The transform in place, e^(-2 pi i j m / points) for points a power of
    // two, by halves (decimation in frequency): natural order in, bit-
    // reversed order out. Spectra are only multiplied, so the order never
    // needs sorting: Inverse takes it back.
    void Forward(double* re, double* im, int log2) const {
        const size_t points = size_t{1} << log2;
        for (size_t h = points / 2; h > 1; h /= 2)
            for (size_t start = 0; start < points; start += 2 * h)
                Butterflies<false>(re + start, im + start, twiddleRe_ + h, twiddleIm_ + h, h);
        Pairs(re, im, points);
    }

    // Back (e^(+2 pi i j m / points), by doubling: decimation in time),
    // bit-reversed order in, natural order out, not divided by the points.
    void Inverse(double* re, double* im, int log2) const {
        const size_t points = size_t{1} << log2;
        Pairs(re, im, points);
        for (size_t h = 2; h < points; h *= 2)
            for (size_t start = 0; start < points; start += 2 * h)
                Butterflies<true>(re + start, im + start, twiddleRe_ + h, twiddleIm_ + h, h);
    }

    static void Pairs(double* re, double* im, size_t points) {
        for (size_t i = 0; i + 1 < points; i += 2) {
            const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
            re[i] = ar + br, im[i] = ai + bi;
            re[i + 1] = ar - br, im[i + 1] = ai - bi;
        }
    }

    // The exact sum where every tap reads c, as the direct road adds it.
    uint8_t Flat(int c) {
        if (!flatKnown_[c]) {
            double sum = 0;
            for (int64_t i = 0; i < taps_; ++i) sum += active_[i] * static_cast<double>(c);
            flat_[c] = SumToByte(sum);
            flatKnown_[c] = true;
        }
        return flat_[c];
    }

    // Output x of a line of n values, tap by tap.
    uint8_t Exact(const double* v, int32_t n, int64_t x) {
        const int64_t lo = std::clamp<int64_t>(x + first_ - half_, 0, n - 1);
        const int64_t hi = std::clamp<int64_t>(x + last_ - half_, 0, n - 1);
        if (runEnd_[lo] >= hi) return Flat(static_cast<int>(v[lo]));
        double sum = 0;
        for (int64_t i = 0; i < taps_; ++i) sum += active_[i] * v[std::clamp<int64_t>(x + index_[i] - half_, 0, n - 1)];
        return SumToByte(sum);
    }

    // The bytes of line v from the transform's middle sums (taps that read
    // inside the line): the taps beyond its ends read its end values.
    void Settle(const LineTransform& t, const double* v, const double* middle, double scale, uint8_t* out) {
        const int32_t n = t.n;
        for (int32_t x = n - 1; x >= 0; --x)
            runEnd_[x] = x + 1 < n && v[x + 1] == v[x] ? runEnd_[x + 1] : x;
        for (int32_t x = 0; x < n; ++x) {
            const double e = middle[x] * scale + v[0] * before_[std::clamp<int64_t>(half_ - x, 0, k_)] +
                             v[n - 1] * after_[std::clamp<int64_t>(half_ - x + n, 0, k_)];
            const double lo = e - t.bound, hi = e + t.bound;
            if (hi < 1) out[x] = 0;
            else if (lo >= 255) out[x] = 255;
            else if (std::floor(lo) == std::floor(hi)) out[x] = static_cast<uint8_t>(std::floor(e));
            else out[x] = Exact(v, n, x);
        }
    }

    // Lines count of n values each, at lines + i x n, into out + i x n.
    void BlurLines(const LineTransform& t, int32_t count) {
        const size_t n = static_cast<size_t>(t.n);
        int32_t waiting = 0;
        for (int32_t i = 0; i < count; ++i) {
            const double* v = lines_ + i * n;
            if (std::all_of(v + 1, v + n, [&](double x) { return x == v[0]; }))
                std::memset(out_ + i * n, Flat(static_cast<int>(v[0])), n);
            else
                pending_[waiting++] = i;
        }
        // Two real lines in one transform: the first as the real part, the
        // second as the imaginary; the kernel is real, so they stay apart.
        for (int32_t w = 0; w < waiting; w += 2) {
            const double* a = lines_ + static_cast<size_t>(pending_[w]) * n;
            const double* b = w + 1 < waiting ? lines_ + static_cast<size_t>(pending_[w + 1]) * n : nullptr;
            std::copy(a, a + n, re_);
            if (b) std::copy(b, b + n, im_);
            else std::fill(im_, im_ + n, 0.0);
            std::fill(re_ + n, re_ + t.points, 0.0);
            std::fill(im_ + n, im_ + t.points, 0.0);
            Forward(re_, im_, t.log2);
            // Times the kernel's conjugate spectrum: a correlation.
            for (size_t f = 0; f < t.points; ++f) {
                const double r = re_[f] * t.re[f] + im_[f] * t.im[f];
                const double i = im_[f] * t.re[f] - re_[f] * t.im[f];
                re_[f] = r;
                im_[f] = i;
            }
            Inverse(re_, im_, t.log2);
            const double scale = 1.0 / static_cast<double>(t.points);
            Settle(t, a, re_, scale, out_ + static_cast<size_t>(pending_[w]) * n);
            if (b) Settle(t, b, im_, scale, out_ + static_cast<size_t>(pending_[w + 1]) * n);
        }
    }

    // Pixel (x, y)'s channels into the lines at line + i x stride, and back.
    template <int BPP>
    void Read(int32_t x, int32_t y, double* line, size_t stride) const {
        int c = 0;
        if constexpr (BPP > 1) {
            const Channels ch = PixelIO<BPP>::Read(PixelAddr(p_->pixels, p_->rowLength, BPP, x, y), p_->format);
            line[0] = ch.r, line[stride] = ch.g, line[2 * stride] = ch.b;
            c = 3;
        }
        if (p_->alpha) line[c * stride] = PlaneRow(p_->alpha, p_->alphaBytesPerRow, y)[x];
    }
    template <int BPP>
    void Write(int32_t x, int32_t y, const uint8_t* out, size_t stride) const {
        int c = 0;
        if constexpr (BPP > 1) {
            PixelIO<BPP>::Write(PixelAddr(p_->pixels, p_->rowLength, BPP, x, y), p_->format,
                                {out[0], out[stride], out[2 * stride]});
            c = 3;
        }
        if (p_->alpha) PlaneRow(p_->alpha, p_->alphaBytesPerRow, y)[x] = out[c * stride];
    }

    // The horizontal pass stores its bytes in the picture as the direct
    // road's row ring holds them (as the format keeps them); the vertical
    // pass reads them back a block of columns at a time.
    template <int BPP>
    void Passes() {
        const int32_t w = p_->width, h = p_->height;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) Read<BPP>(x, y, lines_ + x, static_cast<size_t>(w));
            BlurLines(rows_, channels_);
            for (int32_t x = 0; x < w; ++x) Write<BPP>(x, y, out_ + x, static_cast<size_t>(w));
        }
        const size_t stride = static_cast<size_t>(h);
        for (int32_t x0 = 0; x0 < w; x0 += block_) {
            const int32_t count = std::min(block_, w - x0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t i = 0; i < count; ++i)
                    Read<BPP>(x0 + i, y, lines_ + static_cast<size_t>(i * channels_) * stride + y, stride);
            BlurLines(columns_, count * channels_);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t i = 0; i < count; ++i)
                    Write<BPP>(x0 + i, y, out_ + static_cast<size_t>(i * channels_) * stride + y, stride);
        }
    }
};

}  // namespace

bool vlpixel::WideBlurPays(const vlFilterParams* p, int64_t k, const double* weights) {
    const int64_t taps = std::count_if(weights, weights + k, [](double w) { return w != 0; });
    if (taps < 64 || p->width < 1 || p->height < 1) return false;
    // In units of a direct tap: per line a transform there and back of
    // 2^log2 points in pairs of lines (log2 x 2^log2 butterflies for two
    // lines, each about 8 taps' time, measured against the vector road),
    // and a pass over the line.
    const auto transform = [&](int32_t n, int32_t lines) {
        const int log2 = CeilLog2(int64_t{n} + std::min<int64_t>(k / 2, n - 1));
        return 8.0 * static_cast<double>(lines) * (static_cast<double>(log2) * std::ldexp(1.0, log2) + 4.0 * n);
    };
    const double direct = 2.0 * static_cast<double>(p->width) * p->height * static_cast<double>(taps);
    return transform(p->width, p->height) + transform(p->height, p->width) < direct;
}

bool vlpixel::WideBlur(const vlFilterParams* p, int64_t k, const double* weights) {
    WideRun wide(p, k, weights);
    if (!wide.Allocate()) return false;
    wide.Run();
    return true;
}
