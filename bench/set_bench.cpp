// Benchmarks of the pixel engine's bitmap-set kernels (Google Benchmark),
// single-threaded, on BGRA32 images with the software bitmaps' row length:
// scaling between 640x480 and 1920x1080 (nearest and bilinear) against
// pixman, libswscale and libyuv; a 30 degree transform (nearest and
// smooth) against pixman and OpenCV's warpAffine; mix, grey and gamma
// against libyuv's ARGBInterpolate, ARGBGray and ARGBColorTable; flipping
// and CopyBitmapSet against memcpy. Each of our kernels runs on the scalar
// path and on the fastest path of the machine, in the same run as its
// anchors. The anchors' arithmetic differs from ours (rounding, sample
// positions, premultiplication): the figures compare speed only. The table
// at the end gives Mpixel/s of output from the fastest repetition of each
// run.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <libyuv.h>
#include <pixman.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include "bench_rows.h"
#include "pixel/bitmapset.h"
#include "pixel/effects.h"
#include "pixel/frame.h"
#include "pixel/path.h"
#include "pixel/scale.h"
#include "pixel/transform.h"
#include "platform/bitmap.h"

namespace {

struct Size {
    int32_t w, h;
};
// The two sizes differ in width, which Source() relies on: it tells its cached pictures apart by
// width alone.
const Size kSmall = {640, 480}, kLarge = {1920, 1080};

std::string SizeName(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// A BGRA32 image with the software bitmaps' row length and random pixels.
struct Picture {
    Size size;
    // Counted in pixels, not bytes, and larger than the width: 640 gives (640 / 4) * 4 + 4 = 644,
    // and 1920 gives 1924. stride() turns it into bytes, 2576 and 7696.
    int32_t rowLength;
    std::vector<uint8_t> bytes;
    explicit Picture(Size s, uint32_t seed = 7) : size(s), rowLength((s.w / 4) * 4 + 4) {
        bytes.resize(static_cast<size_t>(rowLength) * s.h * 4);
        std::mt19937 rng(seed);
        // All four bytes of a pixel are random, the alpha byte included. The fixed seed gives the
        // same picture on each run, so figures from different runs rest on the same data.
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    }
    uint8_t* data() { return bytes.data(); }
    uint32_t* words() { return reinterpret_cast<uint32_t*>(bytes.data()); }
    int32_t stride() const { return rowLength * 4; }
};

// Pictures made once per size and reused.
Picture& Source(const Size& s) {
    // Keyed by width, so a new size that shares a width with an existing one would get the other's
    // picture back. The reference is to the shared copy: a benchmark that writes to its image
    // makes a Picture of its own, or later runs would read altered input.
    static std::map<int32_t, std::unique_ptr<Picture>> made;
    auto& p = made[s.w];
    if (!p) p = std::make_unique<Picture>(s);
    return *p;
}

// The pixel count is that of the output, so enlarging and shrinking are both rated by what they
// produce. The library turns it into items_per_second, which RateOf() reads for the summary.
void Count(benchmark::State& state, int64_t pixels) { state.SetItemsProcessed(state.iterations() * pixels); }

// ---------------------------------------------------------------------------
// Scaling

void OurScale(benchmark::State& state, Size from, Size to, int smooth, vlPixelPath path) {
    // The chosen path outlasts this call, so the function puts the best one back at its end. A
    // return added in between would leave later benchmarks on the wrong path.
    PixelSetPath(path);
    Picture& src = Source(from);
    Picture dst(to, 3);
    std::vector<int32_t> tables[4];
    // Working tables for the columns and rows, one entry longer than the larger output side: 1921
    // entries for 1920x1080. They are allocated here, outside the loop, so the timing doesn't
    // include it, and they must outlive the loop because p only points to them.
    for (int k = 0; k < 4; ++k) tables[k].resize(static_cast<size_t>(std::max(to.w, to.h)) + 1);
    vlScaleParams p = {};
    p.src = src.data();
    p.dst = dst.data();
    p.srcWidth = from.w, p.srcHeight = from.h, p.dstWidth = to.w, p.dstHeight = to.h;
    p.srcRowLength = src.rowLength, p.dstRowLength = dst.rowLength;
    p.smooth = smooth, p.format = PIXFMT_BGRA32, p.bytesPerPixel = 4;
    p.colFrac = tables[0].data(), p.colStep = tables[1].data(), p.rowFrac = tables[2].data(), p.rowStep = tables[3].data();
    for (auto _ : state) {
        ScalePixels(&p);
        // Makes the compiler treat the output as read, so the writes of one iteration can't be
        // dropped because the next overwrites them.
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{to.w} * to.h);
    PixelSetPath(PixelBestPath());
}

// pixman composites the source through the transform (destination points
// to source points) into a to-sized picture, SRC.
void RunPixman(benchmark::State& state, Size from, Size to, const pixman_transform_t& t, int smooth, bool pad) {
    Picture& src = Source(from);
    Picture dst(to, 3);
    // Both pixman images work directly on the pictures' memory without copying it, so src and dst
    // have to stay alive until the images are released below.
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, from.w, from.h, src.words(), src.stride());
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, to.w, to.h, dst.words(), dst.stride());
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    // With padding, samples beyond the edge repeat the border pixels, as suits bilinear scaling.
    // Without it they are transparent, and SRC writes that into the output, which is what the
    // corners around a rotated picture get.
    if (pad) pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, to.w, to.h);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{to.w} * to.h);
    pixman_image_unref(s);
    pixman_image_unref(d);
}

void PixmanScale(benchmark::State& state, Size from, Size to, int smooth) {
    pixman_transform_t t;
    // The factor is source over destination because pixman maps output points back to the source.
    // For 640 to 1920 it is 1/3, held in 16.16 fixed point as 21845; for 1920 to 640 it is 3, or
    // 196608.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(from.w) / to.w),
                                pixman_double_to_fixed(static_cast<double>(from.h) / to.h));
    RunPixman(state, from, to, t, smooth, true);
}

void SwscaleScale(benchmark::State& state, Size from, Size to, int smooth) {
    Picture& src = Source(from);
    Picture dst(to, 3);
    // The context, with its filter set up for this pair of sizes, is made once ahead of the loop,
    // so only the scaling itself is timed.
    SwsContext* ctx = sws_getContext(from.w, from.h, AV_PIX_FMT_BGRA, to.w, to.h, AV_PIX_FMT_BGRA,
                                     smooth ? SWS_BILINEAR : SWS_POINT, nullptr, nullptr, nullptr);
    // BGRA is a packed format with all channels in one plane, so the other three plane pointers
    // and strides stay empty.
    const uint8_t* srcPlanes[4] = {src.data(), nullptr, nullptr, nullptr};
    uint8_t* dstPlanes[4] = {dst.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {src.stride(), 0, 0, 0}, dstStrides[4] = {dst.stride(), 0, 0, 0};
    for (auto _ : state) {
        // The whole picture goes in as a single slice, from row 0 over from.h rows.
        sws_scale(ctx, srcPlanes, srcStrides, 0, from.h, dstPlanes, dstStrides);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{to.w} * to.h);
    sws_freeContext(ctx);
}

void LibyuvScale(benchmark::State& state, Size from, Size to, int smooth) {
    Picture& src = Source(from);
    Picture dst(to, 3);
    for (auto _ : state) {
        libyuv::ARGBScale(src.data(), src.stride(), from.w, from.h, dst.data(), dst.stride(), to.w, to.h,
                          smooth ? libyuv::kFilterBilinear : libyuv::kFilterNone);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{to.w} * to.h);
}

// ---------------------------------------------------------------------------
// The 30 degree transform

struct Rotation {
    // Maps source to output: x' = six[0] * x + six[2] * y + six[4] and y' = six[1] * x + six[3] *
    // y + six[5]. PixmanTransform and OpenCvTransform depend on this order when they rearrange the
    // values for their libraries.
    double six[6];
    int32_t W, H;
    explicit Rotation(Size s) {
        const double a = 30 * M_PI / 180;
        // The four linear terms have to be in place before the bounds are computed from them; the
        // two offsets follow from the result and are filled in last.
        six[0] = std::cos(a), six[1] = std::sin(a), six[2] = -std::sin(a), six[3] = std::cos(a);
        double minX, minY;
        GetTransformedBitmapBounds(six, s.w, s.h, &W, &H, &minX, &minY);
        // Shifts the rotated picture so that its bounding box starts at 0, 0. For 640x480 the
        // bottom left corner turns to x = -480 * 0.5 = -240, so the x offset is about 240, and the
        // box is about 794 by 736.
        six[4] = -minX, six[5] = -minY;
    }
};

void OurTransform(benchmark::State& state, Size from, int smooth, vlPixelPath path) {
    PixelSetPath(path);
    Picture& src = Source(from);
    const Rotation r(from);
    // The output takes the size of the rotated bounding box, so Count() below also includes the
    // corners that no source pixel reaches.
    Picture dst({r.W, r.H}, 3);
    vlTransformParams p = {};
    p.src = src.data(), p.dst = dst.data();
    p.srcWidth = from.w, p.srcHeight = from.h, p.srcRowLength = src.rowLength;
    p.dstWidth = r.W, p.dstHeight = r.H, p.dstRowLength = dst.rowLength;
    // The matrix is passed as a pointer into r, which therefore has to live as long as the loop
    // runs.
    p.matrix = r.six, p.smooth = smooth, p.format = PIXFMT_BGRA32, p.bytesPerPixel = 4;
    for (auto _ : state) {
        TransformPixels(&p);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{r.W} * r.H);
    PixelSetPath(PixelBestPath());
}

void PixmanTransform(benchmark::State& state, Size from, int smooth) {
    const Rotation r(from);
    // The inverse of the rotation with its offsets.
    const double det = r.six[0] * r.six[3] - r.six[2] * r.six[1];
    // Starts out as all zeros, so the bottom row needs only its last element set to 1 to make the
    // transform affine.
    pixman_f_transform f = {};
    // The 2x2 inverse: swap the diagonal, negate the other two terms, divide by the determinant.
    // For a rotation the determinant is cos² + sin² = 1, so the division matters only if the
    // matrix is changed to one that scales.
    f.m[0][0] = r.six[3] / det, f.m[0][1] = -r.six[2] / det;
    f.m[1][0] = -r.six[1] / det, f.m[1][1] = r.six[0] / det;
    // The inverse offset is minus the inverse matrix applied to the forward offset. With about
    // 240, 0 going in, the result is about -207.8, 120, and output point 240, 0 lands on 0.866 *
    // 240 - 207.8 = 0 and -0.5 * 240 + 120 = 0, the source's origin.
    f.m[0][2] = -(f.m[0][0] * r.six[4] + f.m[0][1] * r.six[5]);
    f.m[1][2] = -(f.m[1][0] * r.six[4] + f.m[1][1] * r.six[5]);
    f.m[2][2] = 1;
    pixman_transform_t t;
    // Converts to the 16.16 fixed point form that pixman images take, once the arithmetic is
    // finished in doubles.
    pixman_transform_from_pixman_f_transform(&t, &f);
    RunPixman(state, from, {r.W, r.H}, t, smooth, false);
}

void OpenCvTransform(benchmark::State& state, Size from, int smooth) {
    // Keeps OpenCV from spreading the work over several cores, which would make its figure
    // incomparable with the single-threaded ones.
    cv::setNumThreads(1);
    Picture& src = Source(from);
    const Rotation r(from);
    Picture dst({r.W, r.H}, 3);
    // Both matrices are headers over the pictures' own memory. The stride has to be passed because
    // the rows carry four spare pixels at their end.
    const cv::Mat s(from.h, from.w, CV_8UC4, src.data(), static_cast<size_t>(src.stride()));
    cv::Mat d(r.H, r.W, CV_8UC4, dst.data(), static_cast<size_t>(dst.stride()));
    // OpenCV wants the matrix row by row, hence the interleaved indices. It takes the forward
    // mapping and inverts it itself, unlike pixman, which is handed the inverse.
    const cv::Mat m = (cv::Mat_<double>(2, 3) << r.six[0], r.six[2], r.six[4], r.six[1], r.six[3], r.six[5]);
    for (auto _ : state) {
        // d already has the requested size and type, so the result goes into dst and nothing is
        // allocated in the loop. The transparent border mode leaves output pixels outside the
        // source untouched.
        cv::warpAffine(s, d, m, d.size(), smooth ? cv::INTER_LINEAR : cv::INTER_NEAREST, cv::BORDER_TRANSPARENT);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{r.W} * r.H);
}

// ---------------------------------------------------------------------------
// Colour effects, in place on a copy of the source

enum Effect { kMix, kGrey, kGamma };
const char* const kEffectNames[] = {"mix", "grey", "gamma"};

// Not one of the levels libyuv treats apart (0 and 50%).
constexpr int32_t kMixLevel = 100;

// Grey pictures stay grey, and the luma of a grey pixel takes the slow
// road: the picture gets its colours back, outside the timing.
void RestoreColours(benchmark::State& state, Effect e, Picture& img, const Picture& colour) {
    // Mix and gamma go on from the result of the iteration before; only grey needs its input back.
    if (e != kGrey) return;
    state.PauseTiming();
    // The saved copy was made with the same seed as img, so this brings back exactly the picture
    // the first iteration saw.
    img.bytes = colour.bytes;
    state.ResumeTiming();
}

void OurEffect(benchmark::State& state, Effect e, Size s, vlPixelPath path) {
    PixelSetPath(path);
    Picture& other = Source(s);
    Picture img(s, 5);
    uint8_t red[256], green[256], blue[256];
    // A different exponent per channel, so a mix-up of the channels would not go unnoticed in the
    // data. The tables are built before the loop and are not part of the time.
    BuildGammaTable(2.2, red), BuildGammaTable(1.8, green), BuildGammaTable(0.7, blue);
    vlMixParams mix = {other.data(), img.data(), nullptr, 0};
    vlGammaParams gamma = {img.data(), s.w, s.h, img.rowLength, PIXFMT_BGRA32, red, green, blue, 7};
    const Picture colour(s, 5);
    for (auto _ : state) {
        switch (e) {
        case kMix: MixPixels32(&mix, s.w, s.h, kMixLevel, PIXFMT_BGRA32, other.rowLength, img.rowLength, 0); break;
        case kGrey: GrayPixels32(img.data(), s.w, s.h, PIXFMT_BGRA32, img.rowLength, 0); break;
        case kGamma: GammaPixels32(&gamma); break;
        }
        benchmark::ClobberMemory();
        RestoreColours(state, e, img, colour);
    }
    Count(state, int64_t{s.w} * s.h);
    PixelSetPath(PixelBestPath());
}

void LibyuvEffect(benchmark::State& state, Effect e, Size s) {
    Picture& other = Source(s);
    Picture img(s, 5);
    uint8_t table[256 * 4];
    uint8_t red[256], green[256], blue[256];
    BuildGammaTable(2.2, red), BuildGammaTable(1.8, green), BuildGammaTable(0.7, blue);
    // Four entries per level in the byte order of the pixels, blue first: a blue value of 200 is
    // looked up at table[800], a red one at table[802]. The fourth entry is 0 throughout, so the
    // call also sets each pixel's alpha to 0.
    for (int i = 0; i < 256; ++i) table[4 * i] = blue[i], table[4 * i + 1] = green[i], table[4 * i + 2] = red[i], table[4 * i + 3] = 0;
    const Picture colour(s, 5);
    for (auto _ : state) {
        switch (e) {
        // libyuv counts the fraction in 256ths: (255 - 100) * 256 / 255 = 39680 / 255, cut to 155.
        // So img contributes 155/256, about 61 percent, and other the remainder, and the result
        // goes back into img.
        case kMix:
            // The fraction of img kept, as ours keeps 255 - level of 255.
            libyuv::ARGBInterpolate(other.data(), other.stride(), img.data(), img.stride(), img.data(), img.stride(),
                                    s.w, s.h, (255 - kMixLevel) * 256 / 255);
            break;
        case kGrey: libyuv::ARGBGray(img.data(), img.stride(), 0, 0, s.w, s.h); break;
        case kGamma: libyuv::ARGBColorTable(img.data(), img.stride(), table, 0, 0, s.w, s.h); break;
        }
        benchmark::ClobberMemory();
        RestoreColours(state, e, img, colour);
    }
    Count(state, int64_t{s.w} * s.h);
}

// ---------------------------------------------------------------------------
// Flip and copy

void OurFlip(benchmark::State& state, Size s, int direction, vlPixelPath path) {
    PixelSetPath(path);
    Picture img(s, 5);
    // The image is flipped in place, so each iteration starts from the one before it. Direction 0
    // is registered as up-down and 1 as left-right.
    vlFlipParams p = {img.data(), s.w, s.h, img.rowLength, nullptr, 0, nullptr, 0, direction, 4, nullptr};
    for (auto _ : state) {
        FlipPixels(&p);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{s.w} * s.h);
    PixelSetPath(PixelBestPath());
}

// The rows of the image copied into another one, one memcpy per row.
void MemcpyRows(benchmark::State& state, Size s) {
    Picture& src = Source(s);
    Picture dst(s, 5);
    for (auto _ : state) {
        // Only the visible pixels are copied: 2560 of the 2576 bytes per row at width 640. Both
        // pictures have the same size, hence the same stride.
        for (int32_t y = 0; y < s.h; ++y)
            std::memcpy(dst.data() + static_cast<size_t>(y) * dst.stride(), src.data() + static_cast<size_t>(y) * src.stride(),
                        static_cast<size_t>(s.w) * 4);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{s.w} * s.h);
}

// CopyBitmapSet of a platform bitmap: a new bitmap each time, freed again.
void OurCopySet(benchmark::State& state, Size s, vlPixelPath path) {
    PixelSetPath(path);
    InstallBitmapServices();
    vlBitMap* src = AllocVLBitMapPlain(s.w, s.h);
    // One block copy, spare pixels included, which is right only while the platform bitmap's row
    // length equals that of Picture. If the two differed, the rows would shift against each other
    // or the copy would run past the source's end.
    std::memcpy(src->storage, Source(s).data(), static_cast<size_t>(src->rowLength) * 4 * s.h);
    for (auto _ : state) {
        // Cleared each time because the call hands back a newly made bitmap through it. Creating
        // and freeing that bitmap lie inside the timed loop, and MemcpyNewBlock matches this with
        // malloc and free.
        vlBitMap* copy = nullptr;
        CopyBitmapSet(src, nullptr, nullptr, 0, 0, s.w, s.h, 0, &copy, nullptr, nullptr);
        benchmark::DoNotOptimize(copy);
        FreeVLBitMap(copy);
    }
    FreeVLBitMap(src);
    Count(state, int64_t{s.w} * s.h);
    PixelSetPath(PixelBestPath());
}

// The same bytes into a new block each time, one memcpy per row.
void MemcpyNewBlock(benchmark::State& state, Size s) {
    Picture& src = Source(s);
    const size_t bytes = static_cast<size_t>(src.stride()) * s.h;
    for (auto _ : state) {
        // The block has room for full strides, as the bitmap copy does, although the loop below
        // fills in just the visible pixels of each row.
        auto* block = static_cast<uint8_t*>(std::malloc(bytes));
        for (int32_t y = 0; y < s.h; ++y)
            std::memcpy(block + static_cast<size_t>(y) * src.stride(), src.data() + static_cast<size_t>(y) * src.stride(),
                        static_cast<size_t>(s.w) * 4);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    Count(state, int64_t{s.w} * s.h);
}

// ---------------------------------------------------------------------------
// Registration and the summary

benchutil::Rows gRows(benchmark::kMicrosecond);

// Lambdas capture by value because they run after this function has returned. The implementation
// names carry meaning: PrintSummary() treats "fast" as the path to rate, leaves "scalar" out of
// the comparison and takes any other name for an anchor.
void RegisterAll() {
    const vlPixelPath fast = PixelBestPath();
    // Both directions are covered, enlarging and shrinking, each with both filters: four
    // operations.
    for (int smooth : {0, 1})
        for (auto [from, to] : {std::pair{kSmall, kLarge}, {kLarge, kSmall}}) {
            const std::string op = std::string(smooth ? "scale_bilinear " : "scale_nearest ") + SizeName(from) + ">" +
                                   SizeName(to);
            gRows.Add(op, "scalar", [=](auto& st) { OurScale(st, from, to, smooth, vlPixelPath::Scalar); });
            gRows.Add(op, "fast", [=](auto& st) { OurScale(st, from, to, smooth, fast); });
            gRows.Add(op, "pixman", [=](auto& st) { PixmanScale(st, from, to, smooth); });
            gRows.Add(op, "swscale", [=](auto& st) { SwscaleScale(st, from, to, smooth); });
            gRows.Add(op, "libyuv", [=](auto& st) { LibyuvScale(st, from, to, smooth); });
        }
    for (int smooth : {0, 1})
        for (Size s : {kSmall, kLarge}) {
            const std::string op = std::string(smooth ? "rotate30_smooth " : "rotate30_nearest ") + SizeName(s);
            gRows.Add(op, "scalar", [=](auto& st) { OurTransform(st, s, smooth, vlPixelPath::Scalar); });
            gRows.Add(op, "fast", [=](auto& st) { OurTransform(st, s, smooth, fast); });
            gRows.Add(op, "pixman", [=](auto& st) { PixmanTransform(st, s, smooth); });
            gRows.Add(op, "opencv", [=](auto& st) { OpenCvTransform(st, s, smooth); });
        }
    for (Effect e : {kMix, kGrey, kGamma})
        for (Size s : {kSmall, kLarge}) {
            const std::string op = std::string(kEffectNames[e]) + " " + SizeName(s);
            gRows.Add(op, "scalar", [=](auto& st) { OurEffect(st, e, s, vlPixelPath::Scalar); });
            gRows.Add(op, "fast", [=](auto& st) { OurEffect(st, e, s, fast); });
            gRows.Add(op, "libyuv", [=](auto& st) { LibyuvEffect(st, e, s); });
        }
    for (Size s : {kSmall, kLarge}) {
        for (int direction : {0, 1}) {
            const std::string op = std::string(direction ? "flip_leftright " : "flip_updown ") + SizeName(s);
            gRows.Add(op, "scalar", [=](auto& st) { OurFlip(st, s, direction, vlPixelPath::Scalar); });
            gRows.Add(op, "fast", [=](auto& st) { OurFlip(st, s, direction, fast); });
            // The same row copy serves as anchor for both directions, as a flip moves the same
            // number of pixels.
            gRows.Add(op, "memcpy", [=](auto& st) { MemcpyRows(st, s); });
        }
        const std::string op = "copyset " + SizeName(s);
        gRows.Add(op, "scalar", [=](auto& st) { OurCopySet(st, s, vlPixelPath::Scalar); });
        gRows.Add(op, "fast", [=](auto& st) { OurCopySet(st, s, fast); });
        gRows.Add(op, "memcpy", [=](auto& st) { MemcpyNewBlock(st, s); });
    }
}

// Keeps the fastest time of each run and prints one line per operation.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Means, medians and other aggregates arrive here as runs too. They are skipped so
            // that the best time is one that was really measured.
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // The reported time is per iteration in the run's own unit; dividing by the units per
            // second gives seconds, so 1500 microseconds become 0.0015.
            const double t = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto it = best_.find(r.benchmark_name());
            // Time and rate are replaced together, so the rate printed later belongs to the
            // fastest repetition.
            if (it == best_.end() || t < it->second.seconds) best_[r.benchmark_name()] = {t, RateOf(r)};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Mpixel/s of each implementation; the fast path as a share of the
    // best anchor.
    void PrintSummary() const {
        std::printf("\n%-40s %s\n", "operation", "Mpixel/s of output (fast path against the fastest anchor)");
        for (const benchutil::Row& row : gRows.all()) {
            std::string line;
            double fast = 0, anchor = 0;
            for (const std::string& impl : row.impls) {
                // The key must equal the name the benchmark was registered under, operation,
                // slash, implementation. A name that doesn't match, or a run left out by a filter,
                // just drops its cell from the line.
                auto it = best_.find(row.op + "/" + impl);
                if (it == best_.end()) continue;
                const double rate = it->second.rate;
                char cell[64];
                std::snprintf(cell, sizeof cell, "  %s %.0f", impl.c_str(), rate);
                line += cell;
                // The anchor is the highest rate among the other libraries, so the share is
                // measured against the strongest of them.
                if (impl == "fast") fast = rate;
                else if (impl != "scalar") anchor = std::max(anchor, rate);
            }
            // An operation with no results at all, for example when a filter excluded it, gets no
            // line.
            if (line.empty()) continue;
            // With fast at 3000 and anchors at 2000 and 1500 this prints 150%. It prints 0% when
            // no anchor ran, which avoids a division by zero, and also when the fast run is
            // absent.
            std::printf("%-40s%s  (%.0f%%)\n", row.op.c_str(), line.c_str(), anchor > 0 ? 100 * fast / anchor : 0.0);
        }
    }

private:
    static double RateOf(const Run& r) {
        // The counter comes from Count() and is already a rate per second by the time it is
        // reported: 2,073,600 pixels in one millisecond give 2073.6 Mpixel/s. Without the counter
        // the rate is 0.
        auto it = r.counters.find("items_per_second");
        return it == r.counters.end() ? 0.0 : static_cast<double>(it->second) / 1e6;
    }
    struct Best {
        double seconds, rate;
    };
    std::map<std::string, Best> best_;
};

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, since the reporter's table of best times is filled while the
    // benchmarks report.
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
