/*
 * Filters a rectangle of pixels and its alpha plane in place by replacing each value with a
 * weighted sum of its neighbourhood. ApplyImageFilter settles radius and sigma, locks the bitmap
 * if there is one and calls ConvolvePixels, which derives a Plan and a table of weights and then
 * picks a road by gPath and kernel. The plain road sums over whole padded copies; Bands makes the
 * padding row by row and keeps recent rows in a ring; WideBlur takes the blurs that WideBlurPays
 * accepts. The plain and banded roads take their work memory before the first pixel is written, so
 * a failed allocation there leaves the picture as it was.
 */
#include "pixel/filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/avx2_filter.h"
#include "pixel/channelio.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/wideblur.h"
#include "pixel/wrap.h"
#include "vm/errcodes.h"

using namespace vlpixel;

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kTwoPi = 6.283185307179586;
// A sigma or a sum of weights no further than this from 0 counts as 0.
constexpr double kNearZero = 1e-10;
constexpr double kOneIn255 = 0.0039215686274509803;

// Radius 2.3 gives 2 x 3 + 1 = 7. Casting a double beyond the 64-bit range is undefined, so huge
// or infinite widths become INT64_MAX instead. That value is odd and larger than a picture side,
// so MakePlan refuses it for the square filters and cuts it down for the blur.
int64_t WidthFromRadius(double radius) {
    const double w = std::trunc(2.0 * std::ceil(radius) + 1.0);
    return w < 9.2e18 ? static_cast<int64_t>(w) : INT64_MAX;
}

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Sizes summed and multiplied with overflow checks; a size that overflows
// cannot be had.
struct Size {
    size_t bytes = 0;
    // Nothing sets this back to true, so one test after the last Add or Mul covers the whole
    // chain. After an overflow the returned products and bytes hold wrapped values and must not be
    // used.
    bool ok = true;
    static size_t Mul(size_t a, size_t b, bool& ok) {
        size_t r;
        if (__builtin_mul_overflow(a, b, &r)) ok = false;
        return r;
    }
    void Add(size_t count, size_t each) {
        size_t r;
        if (__builtin_add_overflow(bytes, Mul(count, each, ok), &r)) ok = false;
        bytes = r;
    }
};

// ---------------------------------------------------------------------------
// Padded copies

template <int PS>
void* PadCopyAny(const uint8_t* src, int32_t width, int32_t height, ptrdiff_t srcStride, int64_t k, void* dst,
                 int32_t* padRowLength) {
    // The limit on k keeps the sums below well inside 64 bits. Empty sizes and failed allocations
    // both give nullptr, and *padRowLength is then left unset.
    if (!src || width < 1 || height < 1 || k < 1 || k > INT32_MAX) return nullptr;
    const int64_t across = int64_t{width} + k;
    // With width 5 and k 3, across is 8: a byte plane gets rows of 8, but pixels get 8 / 4 x 4 + 4
    // = 12, because that form adds a whole group of 4 even when across is already a multiple.
    // Positions past across are never written.
    const int64_t rowLength = PS == 1 ? (across + 3) & ~int64_t{3} : across / 4 * 4 + 4;
    // The padded copy is a picture of its own: the kernel size a caller
    // chose cannot take it past the picture limit.
    if (rowLength > INT32_MAX || !PictureFits(rowLength, int64_t{height} + k)) return nullptr;
    bool ok = true;
    const size_t bytes =
        Size::Mul(Size::Mul(static_cast<size_t>(int64_t{height} + k), static_cast<size_t>(rowLength), ok), PS, ok);
    if (!ok) return nullptr;
    // A caller's dst is taken as large enough without a check. PlainFilter relies on this to
    // refill its copy without allocating, so its second pass cannot run out of memory.
    auto* out = static_cast<uint8_t*>(dst ? dst : vlPixelHost.AllocMemory(bytes, 0));
    if (!out) return nullptr;
    *padRowLength = static_cast<int32_t>(rowLength);
    // Columns 0 .. half - 1 repeat the first pixel, the last k - half the
    // last one.
    const int64_t half = k / 2;
    for (int64_t py = 0; py < int64_t{height} + k; ++py) {
        // Height 2 and k 3 give half 1 and five padded rows, which read source rows 0, 0, 1, 1, 1.
        // The multiplication by srcStride is done in 64 bits because Clamp64 returns int64_t.
        const uint8_t* s = src + Clamp64(py - half, 0, height - 1) * srcStride;
        uint8_t* d = out + static_cast<size_t>(py) * static_cast<size_t>(rowLength) * PS;
        for (int64_t i = 0; i < half; ++i, d += PS) std::memcpy(d, s, PS);
        std::memcpy(d, s, static_cast<size_t>(width) * PS);
        d += ptrdiff_t{width} * PS;
        // This side gets k - half copies, one more than the left for an odd k: with k 3, one on
        // the left and two on the right. The taps reach no further than half to the right, so the
        // last column is only part of the layout.
        for (int64_t i = half; i < k; ++i, d += PS) std::memcpy(d, s + ptrdiff_t{width - 1} * PS, PS);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The plain road: whole padded copies and per-pixel sums.

// Reads from a padded copy and writes into the picture for the colour
// pass at one depth, or the alpha pass (BPP 1).
template <int BPP>
struct Pass {
    // The alpha pass carries one channel and ignores the format, which lets SumPass and
    // PlainFilter serve both surfaces. Sums stay in double until Write, where SumToByte makes each
    // one a byte.
    static constexpr int kChannels = BPP == 1 ? 1 : 3;
    static void Read(const uint8_t* p, vlPixelFormat f, double* out) {
        if constexpr (BPP == 1) {
            out[0] = p[0];
        } else {
            const Channels c = PixelIO<BPP>::Read(p, f);
            out[0] = c.r, out[1] = c.g, out[2] = c.b;
        }
    }
    static void Write(uint8_t* p, vlPixelFormat f, const double* sum) {
        if constexpr (BPP == 1) {
            p[0] = SumToByte(sum[0]);
        } else {
            PixelIO<BPP>::Write(p, f, {SumToByte(sum[0]), SumToByte(sum[1]), SumToByte(sum[2])});
        }
    }
};

// One picture (the pixels or the alpha plane) and its padded copy.
struct Surface {
    uint8_t* first;
    ptrdiff_t stride;  // bytes
    vlPixelFormat format;
    uint8_t* pad;
    ptrdiff_t padStride;  // bytes
};

// Every pixel (x, y) becomes the sum over the taps of weight x the padded
// copy's pixel at (x, y) + the tap's offset.
template <int BPP, typename Offset>
void SumPass(const Surface& s, int32_t width, int32_t height, const double* weights, int64_t taps, Offset offset) {
    constexpr int C = Pass<BPP>::kChannels;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            double sum[C] = {};
            for (int64_t t = 0; t < taps; ++t) {
                // Offsets count from the top left of the padded copy, where picture pixel (x, y)
                // lies at (x + half, y + half). An offset of (half, half) is therefore the pixel
                // itself, and none is negative.
                const auto [dx, dy] = offset(t);
                double v[C];
                Pass<BPP>::Read(s.pad + (y + dy) * s.padStride + (x + dx) * BPP, s.format, v);
                for (int c = 0; c < C; ++c) sum[c] += weights[t] * v[c];
            }
            Pass<BPP>::Write(s.first + y * s.stride + ptrdiff_t{x} * BPP, s.format, sum);
        }
}

template <int BPP>
void* PadCopyOf(const Surface& s, int32_t width, int32_t height, int64_t k, void* dst, int32_t* padRowLength) {
    return PadCopyAny<BPP>(s.first, width, height, s.stride, k, dst, padRowLength);
}

// Sums are read from s.pad and written to s.first, so a pixel already written cannot feed a later
// sum of the same pass. s.pad must hold a copy made with the same k when this is called.
template <int BPP>
void PlainFilter(Surface s, int32_t width, int32_t height, int32_t op, const double* weights, int64_t k) {
    const int64_t half = k / 2;
    if (op == 'b') {
        SumPass<BPP>(s, width, height, weights, k, [half](int64_t i) { return std::pair<int64_t, int64_t>{i, half}; });
        int32_t padRowLength;
        // The vertical pass has to see the horizontal results as the picture's format stored them,
        // so the copy is made again from the picture into the same buffer. Width and k are
        // unchanged, so the row length comes out the same and s.padStride stays right.
        PadCopyOf<BPP>(s, width, height, k, s.pad, &padRowLength);
        SumPass<BPP>(s, width, height, weights, k, [half](int64_t i) { return std::pair<int64_t, int64_t>{half, i}; });
    } else {
        // Weights run row by row, so t % k is the column and t / k the row: with k 3, tap 5 is
        // column 2 of row 1.
        SumPass<BPP>(s, width, height, weights, k * k,
                     [k](int64_t t) { return std::pair<int64_t, int64_t>{t % k, t / k}; });
    }
}

void* PadCopyByDepth(int bpp, const Surface& s, int32_t width, int32_t height, int64_t k, int32_t* padRowLength) {
    switch (bpp) {
    case 4: return PadCopyOf<4>(s, width, height, k, nullptr, padRowLength);
    case 3: return PadCopyOf<3>(s, width, height, k, nullptr, padRowLength);
    case 2: return PadCopyOf<2>(s, width, height, k, nullptr, padRowLength);
    default: return PadCopyOf<1>(s, width, height, k, nullptr, padRowLength);
    }
}

// ---------------------------------------------------------------------------
// What one ConvolvePixels call does.

struct Plan {
    int32_t op;
    int64_t k;
    int64_t taps;  // k, or k x k
    bool colour, alpha;
};

// False means there is nothing to filter, which ConvolvePixels reports as success. A depth that
// KnownDepth refuses drops the colour pass but still lets the alpha plane be filtered.
bool MakePlan(const vlFilterParams* p, Plan& plan) {
    plan.op = p->op;
    plan.colour = p->pixels && KnownDepth(p->bytesPerPixel);
    plan.alpha = p->alpha != nullptr;
    if (p->width < 1 || p->height < 1 || (!plan.colour && !plan.alpha)) return false;
    switch (p->op) {
    case 'b':
        // The blur's weights are divided by a multiple of sigma, so a sigma this small leaves the
        // picture unchanged instead.
        if (std::fabs(p->sigma) <= kNearZero) return false;
        // No wider than the picture can use (UsefulBlurRadius).
        plan.k = std::min(GaussKernelWidth1D(p->radius, p->sigma), 2 * int64_t{std::max(p->width, p->height)} - 1);
        plan.taps = plan.k;
        return true;
    case 'e':
    case 's':
    case 'g':
        // The edge kernel's width ignores the caller's sigma: with radius 0 the fixed 0.5 gives
        // width 3.
        plan.k = p->op == 'g' ? GaussKernelWidth1D(p->radius, 0.5) : GaussKernelWidth2D(p->radius, p->sigma);
        // This test must come before k * k: once k is no larger than a 32-bit side, the square
        // fits in 64 bits.
        if (plan.k % 2 == 0 || plan.k > p->width || plan.k > p->height) return false;
        plan.taps = plan.k * plan.k;
        return true;
    default:
        return false;
    }
}

// Both padded copies are made before either surface is written, so running out of memory on the
// second cannot leave the first one filtered. padRowLength is shared, so each stride has to be
// taken from it before the next copy is made.
int ConvolvePlain(const vlFilterParams* p, const Plan& plan, const double* weights) {
    Surface colour = {static_cast<uint8_t*>(p->pixels), ptrdiff_t{p->rowLength} * p->bytesPerPixel, p->format,
                      nullptr, 0};
    Surface alpha = {p->alpha, p->alphaBytesPerRow, p->format, nullptr, 0};
    int32_t padRowLength = 0;
    if (plan.colour) {
        colour.pad = static_cast<uint8_t*>(
            PadCopyByDepth(p->bytesPerPixel, colour, p->width, p->height, plan.k, &padRowLength));
        colour.padStride = ptrdiff_t{padRowLength} * p->bytesPerPixel;
    }
    if (plan.alpha) {
        alpha.pad = static_cast<uint8_t*>(PadCopyByDepth(1, alpha, p->width, p->height, plan.k, &padRowLength));
        alpha.padStride = padRowLength;
    }
    if ((plan.colour && !colour.pad) || (plan.alpha && !alpha.pad)) {
        vlPixelHost.FreeMemory(colour.pad);
        vlPixelHost.FreeMemory(alpha.pad);
        return ERR_MEM;
    }
    if (plan.colour) {
        switch (p->bytesPerPixel) {
        case 4: PlainFilter<4>(colour, p->width, p->height, plan.op, weights, plan.k); break;
        case 3: PlainFilter<3>(colour, p->width, p->height, plan.op, weights, plan.k); break;
        default: PlainFilter<2>(colour, p->width, p->height, plan.op, weights, plan.k); break;
        }
    }
    if (plan.alpha) PlainFilter<1>(alpha, p->width, p->height, plan.op, weights, plan.k);
    vlPixelHost.FreeMemory(colour.pad);
    vlPixelHost.FreeMemory(alpha.pad);
    return 0;
}

// ---------------------------------------------------------------------------
// The banded road: the padding is made a row at a time, as floats per
// channel (red, green, blue, then alpha), and each output row of each
// channel is one TapKernel row. The blur keeps the horizontal pass's
// stored values of the rows the vertical pass needs in a ring of
// min(k, height) rows; the square filters keep a ring of k padded rows.
// Rows are read before any row they depend on is written.

class Bands {
public:
    // p and plan are kept by pointer and reference, not copied, so both must outlive this object.
    Bands(const vlFilterParams* p, const Plan& plan) : p_(p), plan_(plan) {
        width_ = p->width;
        height_ = p->height;
        half_ = plan.k / 2;
        channels_ = (plan.colour ? 3 : 0) + (plan.alpha ? 1 : 0);
        const Channels keep = KeptBits(plan.colour ? p->bytesPerPixel : 4, p->format);
        const uint8_t keeps[4] = {static_cast<uint8_t>(keep.r), static_cast<uint8_t>(keep.g),
                                  static_cast<uint8_t>(keep.b), 0xFF};
        // A stored horizontal result is masked with these bits so that it matches what a write to
        // the picture and a read back would give. Alpha loses nothing. Without colour, channel 0
        // is the alpha plane, hence the separate 0xFF.
        for (int c = 0; c < channels_; ++c) keep_[c] = plan.colour ? keeps[c] : 0xFF;
        // One entry shorter than a row of the plain road's copy: an odd k needs only half entries
        // on each side. Width 4 and k 5 give 8 entries, 2 + 4 + 2.
        padLength_ = int64_t{width_} + plan.k - 1;
        // When the blur's k exceeds the height, a slot per picture row is enough, and no row is
        // then ever overwritten. The square filters have k no larger than the height, so they get
        // k slots.
        ringRows_ = std::min<int64_t>(plan.k, height_);
    }

    // Work memory for everything, in one block. False when it cannot be had.
    bool Allocate(const double* weights) {
        Size size;
        const size_t C = static_cast<size_t>(channels_);
        // Per tap a pointer, an index, and the weight in double and single
        // precision; taps of weight 0 add nothing and are left out.
        size.Add(static_cast<size_t>(plan_.taps), sizeof(float*) + sizeof(int64_t) + sizeof(double) + sizeof(float));
        const size_t padFloats = Size::Mul(C, static_cast<size_t>(padLength_), size.ok);
        const bool runs = plan_.op == 'b' && gPath == vlPixelPath::Avx2;
        if (plan_.op == 'b') {
            size.Add(padFloats, sizeof(float));
            size.Add(Size::Mul(static_cast<size_t>(ringRows_), C * static_cast<size_t>(width_), size.ok),
                     sizeof(float));
            if (runs) size.Add(C * static_cast<size_t>(width_), sizeof(int32_t));
        } else {
            size.Add(Size::Mul(static_cast<size_t>(ringRows_), padFloats, size.ok), sizeof(float));
        }
        size.Add(C, static_cast<size_t>(width_));
        if (!size.ok) return false;
        block_ = static_cast<uint8_t*>(vlPixelHost.AllocMemory(size.bytes, 0));
        if (!block_) return false;
        // The arrays are laid out in the order their sizes were added above, and the two lists
        // must stay in step. With 8-byte pointers, the 8-byte elements come first, then the 4-byte
        // ones, then the bytes, so each array starts aligned without gaps.
        uint8_t* at = block_;
        const size_t taps = static_cast<size_t>(plan_.taps);
        taps_ = reinterpret_cast<const float**>(at);
        at += taps * sizeof(float*);
        index_ = reinterpret_cast<int64_t*>(at);
        at += taps * sizeof(int64_t);
        auto* active = reinterpret_cast<double*>(at);
        at += taps * sizeof(double);
        float* weightsF = reinterpret_cast<float*>(at);
        at += taps * sizeof(float);
        floats_ = reinterpret_cast<float*>(at);
        at += (plan_.op == 'b' ? padFloats + static_cast<size_t>(ringRows_) * C * static_cast<size_t>(width_)
                               : static_cast<size_t>(ringRows_) * padFloats) *
              sizeof(float);
        if (runs) {
            runs_ = reinterpret_cast<int32_t*>(at);
            at += C * static_cast<size_t>(width_) * sizeof(int32_t);
        }
        out_ = at;
        // Only taps with a nonzero weight are kept, still in rising order, so the sums are added
        // in the order of the weights. A 7 x 7 emboss kernel keeps at most the 7 taps of its
        // diagonal. The weights are copied, so the caller's table is not needed after this.
        int64_t n = 0;
        for (int64_t t = 0; t < plan_.taps; ++t)
            if (weights[t] != 0) index_[n] = t, active[n++] = weights[t];
        kernel_.weights = active;
        kernel_.taps = n;
        // Must follow the two assignments above, since it reads kernel_.weights and kernel_.taps.
        if (gPath == vlPixelPath::Avx2) PrepareTapKernel(kernel_, weightsF);
        return true;
    }
    ~Bands() { vlPixelHost.FreeMemory(block_); }

    void Run() {
        if (plan_.op == 'b') Blur();
        else Square();
    }

private:
    const vlFilterParams* p_;
    const Plan& plan_;
    int32_t width_, height_;
    int64_t half_;
    int channels_;
    uint8_t keep_[4] = {};
    int64_t padLength_, ringRows_;
    uint8_t* block_ = nullptr;
    const float** taps_ = nullptr;
    int64_t* index_ = nullptr;  // of each tap in the whole kernel
    int32_t* runs_ = nullptr;   // per channel and lane, Avx2 blur only
    float* floats_ = nullptr;
    uint8_t* out_ = nullptr;
    TapKernel kernel_ = {};

    uint8_t* Out(int c) const { return out_ + static_cast<size_t>(c) * static_cast<size_t>(width_); }
    // Repeats the top and bottom rows without storing extra ones: the taps of an outside row point
    // at the nearest real row in the ring.
    int64_t ClampRow(int64_t y) const { return Clamp64(y, 0, height_ - 1); }

    // Row y's channels as floats into dst[c][half .. half + w - 1], the
    // edges repeated to the left and right over padLength entries.
    void LoadRow(int64_t y, float* const* dst) const {
        const int32_t w = width_;
        int c0 = 0;
        if (plan_.colour) {
            const int bpp = p_->bytesPerPixel;
            const uint8_t* row = PixelAddr(p_->pixels, p_->rowLength, bpp, 0, y);
            float* r = dst[0] + half_;
            float* g = dst[1] + half_;
            float* b = dst[2] + half_;
            // The vector code returns how many pixels it handled, and the loop below does the
            // rest, or the whole row on other paths. StoreRow, ToFloats and SumRow split their
            // work the same way.
            int32_t done = 0;
            if (bpp == 4 && gPath == vlPixelPath::Avx2)
                done = avx2::LoadChannels32(row, w, ChannelOffsets32(p_->format), r, g, b);
            for (int32_t x = done; x < w; ++x) {
                Channels ch;
                if (bpp == 4) ch = PixelIO<4>::Read(row + 4 * x, p_->format);
                else if (bpp == 3) ch = PixelIO<3>::Read(row + 3 * x, p_->format);
                else ch = PixelIO<2>::Read(row + 2 * x, p_->format);
                r[x] = static_cast<float>(ch.r), g[x] = static_cast<float>(ch.g), b[x] = static_cast<float>(ch.b);
            }
            c0 = 3;
        }
        if (plan_.alpha) ToFloats(PlaneRow(p_->alpha, p_->alphaBytesPerRow, y), w, 0xFF, dst[c0] + half_);
        for (int c = 0; c < channels_; ++c) {
            float* d = dst[c];
            // Both fills copy pixels already in the row, so they must come after the loads above.
            std::fill(d, d + half_, d[half_]);
            std::fill(d + half_ + w, d + padLength_, d[half_ + w - 1]);
        }
    }

    void StoreRow(int64_t y) const {
        const int32_t w = width_;
        int c0 = 0;
        if (plan_.colour) {
            const int bpp = p_->bytesPerPixel;
            uint8_t* row = PixelAddr(p_->pixels, p_->rowLength, bpp, 0, y);
            const uint8_t *r = Out(0), *g = Out(1), *b = Out(2);
            int32_t done = 0;
            if (bpp == 4 && gPath == vlPixelPath::Avx2)
                done = avx2::StoreChannels32(row, w, ChannelOffsets32(p_->format), r, g, b);
            for (int32_t x = done; x < w; ++x) {
                const Channels ch = {r[x], g[x], b[x]};
                if (bpp == 4) PixelIO<4>::Write(row + 4 * x, p_->format, ch);
                else if (bpp == 3) PixelIO<3>::Write(row + 3 * x, p_->format, ch);
                else PixelIO<2>::Write(row + 2 * x, p_->format, ch);
            }
            c0 = 3;
        }
        if (plan_.alpha) std::memcpy(PlaneRow(p_->alpha, p_->alphaBytesPerRow, y), Out(c0), static_cast<size_t>(w));
    }

    static void ToFloats(const uint8_t* in, int32_t n, uint8_t keep, float* out) {
        int32_t done = gPath == vlPixelPath::Avx2 ? avx2::BytesToFloats(in, n, keep, out) : 0;
        for (int32_t i = done; i < n; ++i) out[i] = static_cast<float>(in[i] & keep);
    }

    void SumRow(uint8_t* out) const {
        if (kernel_.taps == 0) {  // every weight 0
            std::memset(out, 0, static_cast<size_t>(width_));
            return;
        }
        // Lanes from done onward go through the portable sum, so the two parts must agree to the
        // byte or a seam would show inside the row.
        const int32_t done = gPath == vlPixelPath::Avx2 ? avx2::ConvolveTaps(kernel_, taps_, width_, out) : 0;
        ConvolveTapsPortable(kernel_, taps_, done, width_, out);
    }

    // For each output row y, the horizontal pass first runs ahead to row y + half, then the
    // vertical pass sums the ring and row y is written. With k 5 in a tall picture, y = 10 brings
    // in row 12, which takes slot 12 % 5 = 2 from row 7, while the sum needs rows 8 to 12. Rows
    // past y are still unfiltered in the picture when they are loaded, because StoreRow has not
    // gone beyond y - 1.
    void Blur() {
        const size_t C = static_cast<size_t>(channels_), w = static_cast<size_t>(width_);
        float* pad = floats_;
        float* ring = floats_ + C * static_cast<size_t>(padLength_);
        auto ringRow = [&](int64_t y, int c) { return ring + (static_cast<size_t>(y % ringRows_) * C + c) * w; };
        float* padRows[4];
        for (size_t c = 0; c < C; ++c) padRows[c] = pad + c * static_cast<size_t>(padLength_);
        int64_t next = 0;  // the next row of the horizontal pass
        for (int64_t y = 0; y < height_; ++y) {
            for (const int64_t need = std::min<int64_t>(height_ - 1, y + half_); next <= need; ++next) {
                LoadRow(next, padRows);
                for (int c = 0; c < channels_; ++c) {
                    for (int64_t t = 0; t < kernel_.taps; ++t) taps_[t] = padRows[c] + index_[t];
                    // In this pass the taps point into one padded row, and this is the distance in
                    // entries from the first to the last. The vertical pass sets -1 because its
                    // taps point into different rows.
                    kernel_.rowSpan = kernel_.taps ? index_[kernel_.taps - 1] - index_[0] : -1;
                    SumRow(Out(c));
                    // What the picture would hold after the horizontal pass.
                    float* stored = ringRow(next, c);
                    // Out(c) is only scratch space here; the result must be saved in the ring
                    // before the next row or the vertical pass overwrites it.
                    ToFloats(Out(c), width_, keep_[c], stored);
                    if (runs_)
                        CountRuns(runs_ + static_cast<size_t>(c) * w, stored, next ? ringRow(next - 1, c) : nullptr);
                }
            }
            kernel_.rowSpan = -1;
            // One less than the number of different rows the taps can reach after clamping. With
            // height 100 and k 5, row 0 reaches rows 0 to 2 and needs 2, while row 10 reaches 8 to
            // 12 and needs 4. The run counts belong to the newest of these rows, so a count of at
            // least need means the lane has the same value in all of them.
            kernel_.need =
                static_cast<int32_t>(std::min<int64_t>(height_ - 1, y + half_) - std::max<int64_t>(0, y - half_));
            for (int c = 0; c < channels_; ++c) {
                for (int64_t t = 0; t < kernel_.taps; ++t) taps_[t] = ringRow(ClampRow(y + index_[t] - half_), c);
                kernel_.runs = runs_ ? runs_ + static_cast<size_t>(c) * w : nullptr;
                SumRow(Out(c));
            }
            // The run counts describe columns of the ring, so they must not be set when the next
            // horizontal row is summed.
            kernel_.runs = nullptr;
            StoreRow(y);
        }
    }

    // For each lane, how many rows before this one in a row hold its value
    // (what the vector rows' flat test reads in the vertical pass).
    void CountRuns(int32_t* runs, const float* row, const float* before) const {
        if (!before) {
            std::fill(runs, runs + width_, 0);
            return;
        }
        // The vector part returns the lanes done. In the rest, the comparison becomes a mask of
        // all ones or 0, so equal values keep the count plus one and a change resets it: a lane
        // holding 7, 7, 9 down the rows counts 0, 1, 0.
        for (int32_t x = avx2::CountRuns(runs, row, before, width_); x < width_; ++x)
            runs[x] = (runs[x] + 1) & -static_cast<int32_t>(row[x] == before[x]);
    }

    // Runs the ring like Blur, but its rows hold the original pixels with their padding, and one
    // sum covers both directions. Row y may be overwritten once summed, because later sums read it
    // from the ring.
    void Square() {
        const size_t C = static_cast<size_t>(channels_), pl = static_cast<size_t>(padLength_);
        auto padded = [&](int64_t y, int c) { return floats_ + (static_cast<size_t>(y % ringRows_) * C + c) * pl; };
        int64_t next = 0;
        for (int64_t y = 0; y < height_; ++y) {
            for (const int64_t need = std::min<int64_t>(height_ - 1, y + half_); next <= need; ++next) {
                float* rows[4];
                for (int c = 0; c < channels_; ++c) rows[c] = padded(next, c);
                LoadRow(next, rows);
            }
            for (int c = 0; c < channels_; ++c) {
                for (int64_t t = 0; t < kernel_.taps; ++t) {
                    // With k 3, index 5 gives v 1 and u 2: the same row, one column to the right
                    // once the padding of half 1 is taken off. The largest read is at u + x = k -
                    // 1 + width - 1, the last entry of the padded row.
                    const int64_t v = index_[t] / plan_.k, u = index_[t] % plan_.k;
                    taps_[t] = padded(ClampRow(y + v - half_), c) + u;
                }
                SumRow(Out(c));
            }
            StoreRow(y);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------

int64_t GaussKernelWidth1D(double radius, double sigma) {
    if (radius > 0.0) return WidthFromRadius(radius);
    if (std::fabs(sigma) <= kNearZero) return 1;
    const double scale = sigma * kSqrtTwoPi, twoSigmaSquared = 2.0 * sigma * sigma;
    // The edge weight shrinks towards 0 as the width grows (towards 1 /
    // width for a sigma far above it), so the search ends; NaN ends it too.
    for (int64_t width = 5;; width += 2) {
        const int64_t j = width / 2;
        double norm = 0;
        for (int64_t i = -j; i <= j; ++i) norm += std::exp(-static_cast<double>(i * i) / twoSigmaSquared) / scale;
        const double edge = std::exp(-static_cast<double>(j * j) / twoSigmaSquared) / scale / norm;
        // Sigma 1.0 at width 7 has an edge weight of about 0.0044, and 255 times that truncates to
        // 1, so the search goes on; at width 9 it truncates to 0 and 7 is returned. The test is
        // negated so that NaN also stops the loop.
        if (!(std::trunc(255.0 * edge) > 0)) return width - 2;
    }
}

int64_t GaussKernelWidth2D(double radius, double sigma) {
    if (radius > 0.0) return WidthFromRadius(radius);
    const double twoSigmaSquared = 2.0 * sigma * sigma, area = kTwoPi * (sigma * sigma);
    const double scale = sigma * kSqrtTwoPi;
    for (int64_t width = 5;; width += 2) {
        const int64_t j = width / 2;
        double norm = 0;
        for (int64_t v = -j; v <= j; ++v)
            for (int64_t u = -j; u <= j; ++u)
                norm += std::exp(-static_cast<double>(u * u + v * v) / twoSigmaSquared) / area;
        // The edge sample is divided by the 1-D scale although norm is a 2-D sum, so this is not
        // the corner weight of the kernel. The widths depend on this exact mix. Each step sums the
        // whole square again, so the cost grows quickly with the width found.
        const double edge = std::exp(-static_cast<double>(j * j) / twoSigmaSquared) / scale / norm;
        if (!(edge >= kOneIn255)) return width - 2;
    }
}

double UsefulBlurRadius(double radius, int32_t width, int32_t height) {
    const double useful = static_cast<double>(std::max(width, height)) - 1.0;
    // A 10 x 4 picture caps radius 50 at 9, which gives a kernel of 19, the same limit MakePlan
    // sets. The second test leaves the radius alone when both sides are 0 or less, and NaN fails
    // the first one.
    return radius > useful && useful >= 0 ? useful : radius;
}

void BlurWeights(int64_t k, double sigma, double* weights) {
    const double s = std::fabs(sigma) > kNearZero ? sigma : 1.0;
    // Samples lie a third of a pixel apart, so (i / 3)^2 / (2 s^2) becomes i^2 / (18 s^2). The
    // factor scale is common to all the weights and cancels in the division by their sum.
    const double spread = 18.0 * (s * s), scale = sigma * kSqrtTwoPi;
    std::fill(weights, weights + k, 0.0);
    // For k 3 the bias is 4, and the nine samples from -4 to 4 fall three each into weights 0, 1
    // and 2. An odd k always gives exactly 3k samples; an even k gives one more, which the min
    // below puts into the last weight.
    const int64_t bias = 3 * k / 2;
    for (int64_t i = -bias; i <= bias; ++i) {
        const double di = static_cast<double>(i);
        weights[std::min(k - 1, (i + bias) / 3)] += std::exp(-(di * di) / spread) / scale;
    }
    double sum = 0;
    for (int64_t i = 0; i < k; ++i) sum += weights[i];
    for (int64_t i = 0; i < k; ++i) weights[i] /= sum;
}

void SquareWeights(int32_t op, int64_t k, double sigma, double* weights) {
    const double s = std::fabs(sigma) > kNearZero ? sigma : 1.0;
    const double spread = 2.0 * (s * s), area = kTwoPi * (s * s);
    const int64_t j = k / 2, taps = k * k;
    if (op == 'g') {
        std::fill(weights, weights + taps, -1.0);
        // The other k x k - 1 weights are -1, so the total is exactly 0, a flat area becomes 0,
        // and the scaling below is skipped. For k 3 the centre is 8.
        weights[taps / 2] = static_cast<double>(taps - 1);
    } else {
        double norm = 0;
        for (int64_t v = -j, t = 0; v <= j; ++v)
            for (int64_t u = -j; u <= j; ++u, ++t) {
                const double g = std::exp(-static_cast<double>(u * u + v * v) / spread);
                if (op == 's') {
                    weights[t] = -g / area;
                    norm += weights[t];
                } else {
                    // Off the centre of this diagonal one of u and v is negative, so only the
                    // centre gets +8. With k 3 and sigma 1.0, scaling turns the centre into about
                    // 3.784 and the two corners into about -1.392, which add up to 1.
                    weights[t] = u == -v ? ((u < 0 || v < 0) ? -8.0 : 8.0) * g / area : 0.0;
                }
            }
        // norm is negative and includes the old centre, so the new centre is positive and
        // outweighs the rest. With k 3 and sigma 1.0 the scaled centre is about 1.661 and the
        // other eight add up to about -0.661, which keeps flat areas at their value.
        if (op == 's') weights[taps / 2] = -2.0 * norm;
    }
    double sum = 0;
    for (int64_t t = 0; t < taps; ++t) sum += weights[t];
    const double factor = std::fabs(sum) > kNearZero ? 1.0 / sum : 1.0;
    for (int64_t t = 0; t < taps; ++t) weights[t] *= factor;
}

void* PadCopy32(const void* src, int32_t width, int32_t height, int32_t rowLength, int64_t k, void* dst,
                int32_t* padRowLength) {
    // The row length is in pixels here and in the 24- and 16-bit versions, and is widened before
    // the multiplication so the byte stride cannot overflow 32 bits. PadCopy8 takes bytes and
    // passes them on as they are.
    return PadCopyAny<4>(static_cast<const uint8_t*>(src), width, height, ptrdiff_t{rowLength} * 4, k, dst,
                         padRowLength);
}
void* PadCopy24(const void* src, int32_t width, int32_t height, int32_t rowLength, int64_t k, void* dst,
                int32_t* padRowLength) {
    return PadCopyAny<3>(static_cast<const uint8_t*>(src), width, height, ptrdiff_t{rowLength} * 3, k, dst,
                         padRowLength);
}
void* PadCopy16(const void* src, int32_t width, int32_t height, int32_t rowLength, int64_t k, void* dst,
                int32_t* padRowLength) {
    return PadCopyAny<2>(static_cast<const uint8_t*>(src), width, height, ptrdiff_t{rowLength} * 2, k, dst,
                         padRowLength);
}
uint8_t* PadCopy8(const uint8_t* src, int32_t width, int32_t height, int32_t bytesPerRow, int64_t k, uint8_t* dst,
                  int32_t* padBytesPerRow) {
    return static_cast<uint8_t*>(PadCopyAny<1>(src, width, height, bytesPerRow, k, dst, padBytesPerRow));
}

int ConvolvePixels(const vlFilterParams* p) {
    Plan plan;
    // Returns before any allocation, so a call with nothing to do cannot fail with ERR_MEM.
    if (!MakePlan(p, plan)) return 0;
    bool ok = true;
    const size_t weightBytes = Size::Mul(static_cast<size_t>(plan.taps), sizeof(double), ok);
    auto* weights = ok ? static_cast<double*>(vlPixelHost.AllocMemory(weightBytes, 0)) : nullptr;
    if (!weights) return ERR_MEM;
    if (plan.op == 'b') BlurWeights(plan.k, p->sigma, weights);
    else SquareWeights(plan.op, plan.k, p->sigma, weights);
    int rc = 0;
    if (gPath == vlPixelPath::Scalar) {
        rc = ConvolvePlain(p, plan, weights);
    } else if (plan.op == 'b' && WideBlurPays(p, plan.k, weights)) {
        if (!WideBlur(p, plan.k, weights)) rc = ERR_MEM;
    } else {
        // The destructor frees the block when this branch ends, whether or not Run was reached.
        Bands bands(p, plan);
        if (bands.Allocate(weights)) bands.Run();
        else rc = ERR_MEM;
    }
    vlPixelHost.FreeMemory(weights);
    return rc;
}

int ApplyImageFilter(int32_t op, vlBitMap* bitmap, vlPlane* alpha, int32_t width, int32_t height,
                     vlBitMapLock* lock, double radius, double sigma) {
    // NaN counts as 0 like a negative radius: it would otherwise search a
    // 2-D width with the caller's sigma, which need not end soon.
    if (!(radius > 0)) radius = 0;
    // The exact comparison works because everything not above 0 has just been set to 0. The
    // caller's sigma is then ignored, and the blur gets width 7.
    if (radius == 0) sigma = 1.0;
    vlFilterParams p = {};
    p.width = width;
    p.height = height;
    p.alpha = PlaneMem(alpha);
    p.alphaBytesPerRow = PlaneBpr(alpha);
    p.radius = radius;
    p.sigma = sigma;
    p.op = op;
    // Without a bitmap, p.pixels is still null from the initialisation, so MakePlan leaves out the
    // colour pass.
    if (!bitmap) return ConvolvePixels(&p);
    int rc = 0;
    // The pixel address and layout come from the lock record, so the filtering runs inside the
    // callback while the record is valid. A lock error takes precedence over rc.
    const int locked = WithLock(bitmap, lock, [&](vlBitMapLock& l) {
        p.pixels = l.base;
        p.rowLength = l.rowLength;
        p.format = l.format;
        p.bytesPerPixel = l.bytesPerPixel;
        rc = ConvolvePixels(&p);
    });
    return locked ? locked : rc;
}

// ---------------------------------------------------------------------------
// The taps of one row, lane by lane

void vlpixel::ConvolveTapsPortable(const TapKernel& kernel, const float* const* in, int32_t from, int32_t n,
                                   uint8_t* out) {
    for (int32_t x = from; x < n; ++x) {
        double sum = 0;
        for (int64_t t = 0; t < kernel.taps; ++t) sum += kernel.weights[t] * static_cast<double>(in[t][x]);
        out[x] = SumToByte(sum);
    }
}

void vlpixel::PrepareTapKernel(TapKernel& kernel, float* weightsF) {
    // Cleared first, so that each early return below leaves the kernel on exact sums alone.
    kernel.estimate = false;
    kernel.weightsF = weightsF;
#if defined(__x86_64__) || defined(__i386__)
    static const bool fma = __builtin_cpu_supports("fma");
    if (!fma) return;
#else
    return;
#endif
    const int64_t taps = kernel.taps;
    if (taps > (int64_t{1} << 20)) return;
    double absSum = 0;
    bool whole = true;
    for (int64_t t = 0; t < taps; ++t) {
        absSum += std::fabs(kernel.weights[t]);
        weightsF[t] = static_cast<float>(kernel.weights[t]);
        whole = whole && kernel.weights[t] == std::trunc(kernel.weights[t]);
    }
    // The single-precision sum differs from the exact one by at most
    // 255 x sum|w| x u x (taps + 1) (u = 2^-24: the rounded weights and one
    // rounding per step; products rounded apart double that), weights below
    // the smallest float by 2^-150 each; the double sum's own error is far
    // smaller (u = 2^-53). The bound is kept well above all of that. Whole
    // weights (the edge kernel) whose sums stay below 2^24 are summed
    // exactly both ways.
    double bound = 255.0 * absSum * 0x1p-24 * (2.2 * static_cast<double>(taps) + 2.0) +
                   static_cast<double>(taps) * 0x1p-100;
    // An edge kernel of width 3 has absSum 16, and 255 x 16 = 4080 is far below 2^24, so its float
    // sums are exact. Such kernels qualify up to width 181.
    if (whole && 255.0 * absSum < 0x1p24) bound = 0;
    // Weights that add up to 1 without negative ones pass up to about 1,494 taps; seven taps give
    // a bound near 0.00026. The negated test also turns away NaN.
    if (!(bound < 0.05)) return;
    // The output for a neighbourhood that holds one value c throughout, summed in the same order
    // as ConvolveTapsPortable so that both give the same byte.
    for (int c = 0; c < 256; ++c) {
        double sum = 0;
        for (int64_t t = 0; t < taps; ++t) sum += kernel.weights[t] * static_cast<double>(c);
        kernel.flat[c] = SumToByte(sum);
    }
    // Rounding to float could make the bound smaller than the double it came from, so it is moved
    // one step up. An exact 0 stays 0.
    kernel.bound = bound == 0 ? 0.0f : std::nextafter(static_cast<float>(bound), 1.0f);
    kernel.estimate = true;
}
