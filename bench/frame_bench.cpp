// Benchmarks (Google Benchmark) of the pixel engine's frame conversion,
// quantisation, pixelate, wave and flood-fill kernels, single-threaded at
// 1920 x 1080, each in the same run as its anchor:
//
//   yuv_same    I420 1920x1080 -> BGRA32: YUVToPixels | libswscale
//               (yuv420p -> bgra, SWS_POINT) | libyuv I420ToARGB
//   yuv_double  I420 960x540 -> BGRA32 1920x1080: YUVToPixelsScaled |
//               libswscale (SWS_POINT) | libyuv I420Scale (kFilterNone)
//               then I420ToARGB
//   quantize    a smooth picture with noise to 256 colours: ReduceColors
//               plain and dithered | giflib GifQuantizeBuffer
//   pixelate8/32  PixelatePixels32 in place | memcpy of the picture
//   wave        WaveDistort of every row | memcpy of the picture
//   fill_plain / fill_maze  FloodFill24 and FloodFill32 | OpenCV floodFill
//               (4-connected, 8-bit three channels) over the same pixels
//
// Our kernels run on the scalar path and on the fastest path of the
// machine ("fast"). The anchors' arithmetic differs from ours (rounding,
// colour choice): the figures compare speed. Rates are Mpixel/s.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <libyuv.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include "pixel/floodfill.h"
#include "pixel/path.h"
#include "pixel/pixelate.h"
#include "pixel/quantize.h"
#include "pixel/video.h"
#include "pixel/wave.h"

namespace {

// Times one kernel call, or one call to its anchor, per benchmark iteration. Each benchmark body
// builds its pictures and parameters before the state loop, so only the conversion, fill or copy
// is timed, and then reports its pixels through Count. Inputs come from fixed seeds, so ours and
// the anchor work on equal data from run to run. The YUV, pixelate and wave bodies choose a pixel
// path through OnPath. RegisterAll names the variants and main runs them.
constexpr int32_t W = 1920, H = 1080;

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Call it after the loop, when state.iterations() is the full count. The pixels are those one
// iteration handles: the whole frame for most kernels, only the open area for the fills.
void Count(benchmark::State& state, int64_t pixels) { state.SetItemsProcessed(state.iterations() * pixels); }

// Runs fn on the given path and puts the best path back.
void OnPath(vlPixelPath path, const std::function<void()>& fn) {
    // Callers put the whole timed loop inside fn, so switching the path is not measured. The best
    // path must come back because the benchmarks that do not use OnPath run on whichever path is
    // current.
    PixelSetPath(path);
    fn();
    PixelSetPath(PixelBestPath());
}

// ---------------------------------------------------------------------------
// YUV

struct I420 {
    // planes points into this object's own vectors, so a copied I420 would still point at the
    // original's data; pass it by reference. The vectors are declared before planes because
    // members are initialised in that order. Row lengths are in bytes, and width and height must
    // be even for the halved chroma planes to cover the picture: 1920 x 1080 has chroma of 960 x
    // 540.
    int32_t w, h;
    std::vector<uint8_t> y, u, v;
    const uint8_t* planes[3];
    int32_t rows[3];
    I420(int32_t width, int32_t height)
        : w(width), h(height), y(Random(size_t(width) * height, 1)), u(Random(size_t(width / 2) * (height / 2), 2)),
          v(Random(size_t(width / 2) * (height / 2), 3)), planes{y.data(), u.data(), v.data()},
          rows{width, width / 2, width / 2} {}
};

I420& Frame(int32_t w) {
    // Both frames are built on the first call and then shared by the YUV benchmarks, so treat them
    // as read-only. The callers fetch their frame before the timed loop, which keeps this work out
    // of the figures.
    static I420 large(W, H), small(W / 2, H / 2);
    return w == W ? large : small;
}

void OurYUV(benchmark::State& state, int32_t from, vlPixelPath path) {
    I420& f = Frame(from);
    std::vector<uint8_t> out(size_t(W) * H * 4);
    vlYUVFrameParams p = {};
    p.planes = f.planes, p.rowBytes = f.rows, p.dst = out.data();
    // The output is W x H for both sources; only the source size varies. dstRowLength counts
    // pixels, whereas the rowBytes above count bytes.
    p.srcWidth = f.w, p.srcHeight = f.h, p.dstWidth = W, p.dstHeight = H, p.dstRowLength = W;
    p.format = PIXFMT_BGRA32, p.bytesPerPixel = 4;
    OnPath(path, [&] {
        for (auto _ : state) {
            from == W ? YUVToPixels(&p) : YUVToPixelsScaled(&p);
            // Makes the compiler assume that all reachable memory is read here, so it cannot drop
            // the writes of a picture that nothing looks at.
            benchmark::ClobberMemory();
        }
    });
    Count(state, int64_t{W} * H);
}

void SwscaleYUV(benchmark::State& state, int32_t from) {
    I420& f = Frame(from);
    std::vector<uint8_t> out(size_t(W) * H * 4);
    // Created once, outside the loop, so that building the scaler's tables is not counted as part
    // of a frame.
    SwsContext* ctx = sws_getContext(f.w, f.h, AV_PIX_FMT_YUV420P, W, H, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    // swscale takes four planes and strides. The unused ones stay zero or null: the source has
    // three planes, the packed BGRA output one, with a stride of 1920 * 4 = 7680 bytes.
    const int strides[4] = {f.rows[0], f.rows[1], f.rows[2], 0}, outStride[4] = {W * 4, 0, 0, 0};
    const uint8_t* in[4] = {f.planes[0], f.planes[1], f.planes[2], nullptr};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    for (auto _ : state) {
        sws_scale(ctx, in, strides, 0, f.h, dst, outStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
    Count(state, int64_t{W} * H);
}

void LibyuvYUV(benchmark::State& state, int32_t from) {
    I420& f = Frame(from);
    std::vector<uint8_t> out(size_t(W) * H * 4);
    // Holds the enlarged planes between the two libyuv passes of the doubling case, which
    // overwrite its random contents. The same-size case never touches it, so it is only 2 x 2
    // there.
    I420 scaled(from == W ? 2 : W, from == W ? 2 : H);
    for (auto _ : state) {
        if (from == W) {
            // libyuv names ARGB by the little-endian word, so the bytes in memory run B, G, R, A,
            // the same order as our BGRA32 output.
            libyuv::I420ToARGB(f.planes[0], f.rows[0], f.planes[1], f.rows[1], f.planes[2], f.rows[2], out.data(),
                               W * 4, W, H);
        } else {
            // Doubling takes two passes over full-size data, and both are timed: first the three
            // planes are enlarged, then the result is converted.
            libyuv::I420Scale(f.planes[0], f.rows[0], f.planes[1], f.rows[1], f.planes[2], f.rows[2], f.w, f.h,
                              scaled.y.data(), W, scaled.u.data(), W / 2, scaled.v.data(), W / 2, W, H,
                              libyuv::kFilterNone);
            libyuv::I420ToARGB(scaled.y.data(), W, scaled.u.data(), W / 2, scaled.v.data(), W / 2, out.data(), W * 4,
                               W, H);
        }
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{W} * H);
}

// ---------------------------------------------------------------------------
// Quantisation

// BGRA32: smooth colour fields with a little noise, as a photograph has.
const std::vector<uint8_t>& Photo() {
    // Built once, on the first call, and shared by our quantiser and giflib's, so both reduce
    // exactly the same pixels.
    static const std::vector<uint8_t> photo = [] {
        std::vector<uint8_t> v(size_t(W) * H * 4);
        std::mt19937 rng(9);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                uint8_t* p = &v[(size_t(y) * W + x) * 4];
                const double fx = x / double(W), fy = y / double(H);
                const double c[3] = {128 + 100 * std::sin(6 * fx + 2 * fy), 128 + 90 * std::cos(4 * fy - 3 * fx),
                                     128 + 110 * std::sin(5 * fx * fy + 1)};
                // c holds red, green, blue, and p[2 - k] stores them as bytes 2, 1, 0. The noise
                // is rng() % 9 - 4, from -4 to 4. The widest channel, blue, thus stays within 128
                // - 110 - 4 = 14 and 128 + 110 + 4 = 242; the clamp takes effect only if the
                // amplitudes are raised.
                for (int k = 0; k < 3; ++k)
                    p[2 - k] = static_cast<uint8_t>(std::clamp(c[k] + int(rng() % 9) - 4, 0.0, 255.0));
                p[3] = 0;
            }
        return v;
    }();
    return photo;
}

void OurQuantize(benchmark::State& state, int dither) {
    const auto& photo = Photo();
    std::vector<uint8_t> map(size_t(W) * H);
    uint32_t palette[256];
    for (auto _ : state) {
        // Passed by address, so it is set again for every iteration; a count written back by one
        // run must not limit the next.
        int32_t count = 256;
        if (!ReduceColors(photo.data(), PIXFMT_BGRA32, 4, W, H, W, map.data(), palette, &count, -1, 0, dither))
            state.SkipWithError("ReduceColors failed");
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{W} * H);
}

void GiflibQuantize(benchmark::State& state) {
    const auto& photo = Photo();
    std::vector<GifByteType> r(size_t(W) * H), g(r.size()), b(r.size()), out(r.size());
    // giflib wants one plane per channel. The split from BGRA is done before the loop and is not
    // part of its time.
    for (size_t i = 0; i < r.size(); ++i) r[i] = photo[4 * i + 2], g[i] = photo[4 * i + 1], b[i] = photo[4 * i];
    GifColorType colours[256];
    for (auto _ : state) {
        // GifQuantizeBuffer writes the number of colours it used back into size, so each iteration
        // has to ask for 256 afresh.
        int size = 256;
        if (GifQuantizeBuffer(W, H, &size, r.data(), g.data(), b.data(), out.data(), colours) != GIF_OK)
            state.SkipWithError("GifQuantizeBuffer failed");
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{W} * H);
}

// ---------------------------------------------------------------------------
// Pixelate and wave against a copy of the picture

void OurPixelate(benchmark::State& state, int32_t block, vlPixelPath path) {
    std::vector<uint8_t> pic = Random(size_t(W) * H * 4, 4);
    vlPixelateParams p = {};
    // Source and destination are the same buffer and it is not refilled, so from the second
    // iteration on the input is the previous output.
    p.src = p.dst = pic.data();
    p.srcRowLength = p.dstRowLength = W;
    p.width = W, p.height = H, p.blockSize = block;
    OnPath(path, [&] {
        for (auto _ : state) {
            PixelatePixels32(&p);
            benchmark::ClobberMemory();
        }
    });
    Count(state, int64_t{W} * H);
}

void OurWave(benchmark::State& state, vlPixelPath path) {
    std::vector<uint8_t> src = Random(size_t(W) * H * 4, 5), dst(src.size());
    // Every row takes a row up to 20 away, inside the picture.
    std::vector<double> table(H);
    // One turn, 2 pi, spread over the H rows. This factor goes with bandLength = H below, and the
    // H - 1 subtracted in the table goes with position = H - 1; change them together.
    const double k = 6.283185307179586 / H;
    for (int32_t i = 0; i < H; ++i) {
        // Row 0 has sin 0 = 0, so it takes row 0 and its entry is -1079 * k, about -6.277. Row 47
        // is near the crest: 20 * sin(47 / 30) rounds to 20, so it takes row 67 and its entry is
        // -1012 * k, about -5.888. The clamp holds the rows near the top and bottom edges inside
        // the picture.
        const int32_t from = std::clamp(i + int32_t(std::lround(20 * std::sin(i / 30.0))), 0, H - 1);
        table[i] = (from - (H - 1)) * k;
    }
    vlWaveParams p = {};
    p.src = src.data(), p.dst = dst.data(), p.table = table.data();
    p.srcRowLength = p.dstRowLength = W;
    p.width = W, p.height = H;
    p.bandLength = H, p.position = H - 1, p.bytesPerPixel = 4;
    OnPath(path, [&] {
        for (auto _ : state) {
            WaveDistort(&p);
            benchmark::ClobberMemory();
        }
    });
    // Looks at the count left by the last run. A skipped row would cost less time while Count
    // still credits the whole picture, so the rate would be too high.
    if (p.copied != H) state.SkipWithError("not every row was copied");
    Count(state, int64_t{W} * H);
}

// The shared yardstick for pixelate and wave: one copy of 1920 * 1080 * 4 = 8,294,400 bytes,
// counted in pixels so that its rate compares directly with theirs.
void Memcpy(benchmark::State& state) {
    std::vector<uint8_t> src = Random(size_t(W) * H * 4, 6), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    Count(state, int64_t{W} * H);
}

// ---------------------------------------------------------------------------
// Flood fill

// Open pixels (true) of a plain area inside a one-pixel frame, or of a
// maze of one-pixel corridors (a random spanning tree of the cells at odd
// coordinates).
std::vector<bool> Layout(bool maze) {
    std::vector<bool> open(size_t(W) * H, false);
    // Returns vector<bool>'s proxy object, so assigning to at(x, y) changes the stored bit.
    auto at = [&](int32_t x, int32_t y) { return open[size_t(y) * W + x]; };
    if (!maze) {
        for (int32_t y = 1; y < H - 1; ++y)
            for (int32_t x = 1; x < W - 1; ++x) at(x, y) = true;
        return open;
    }
    // The fixed seed gives every maze benchmark the same corridors. The walk is depth-first with
    // its own stack, since a path can run through a large share of the 959 * 539 = 516,901 cells,
    // too deep for recursion.
    std::mt19937 rng(11);
    std::vector<std::pair<int32_t, int32_t>> stack = {{1, 1}};
    at(1, 1) = true;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        int32_t dirs[4][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}}, choices[4], n = 0;
        for (int d = 0; d < 4; ++d) {
            const int32_t nx = x + dirs[d][0], ny = y + dirs[d][1];
            // Steps of two from (1, 1) keep both coordinates odd, and the bounds keep the outer
            // frame closed. Cells already open are refused, so no corridor ever closes into a
            // loop.
            if (nx > 0 && nx < W - 1 && ny > 0 && ny < H - 1 && !at(nx, ny)) choices[n++] = d;
        }
        // A dead end: go back to the previous cell, which may still have closed neighbours. The
        // walk ends when it has backed out of the first cell.
        if (!n) {
            stack.pop_back();
            continue;
        }
        const int d = choices[rng() % n];
        // Half a step is the wall between the two cells. From (1, 1) going right, this opens (2,
        // 1) and the next line opens (3, 1).
        at(x + dirs[d][0] / 2, y + dirs[d][1] / 2) = true;
        at(x + dirs[d][0], y + dirs[d][1]) = true;
        stack.push_back({x + dirs[d][0], y + dirs[d][1]});
    }
    return open;
}

// The picture at 3 or 4 bytes: open pixels white, walls black.
std::vector<uint8_t> Picture(const std::vector<bool>& open, int bpp) {
    // With 4 bytes per pixel the last byte stays 0 for open pixels as well, because only the three
    // colour bytes are set to 0xFF.
    std::vector<uint8_t> v(open.size() * bpp, 0);
    for (size_t i = 0; i < open.size(); ++i)
        if (open[i]) std::memset(&v[i * bpp], 0xFF, 3);
    return v;
}

// Fills alternate between two colours, so that each iteration fills the
// whole area again.
void OurFill(benchmark::State& state, bool maze, int bpp) {
    const auto open = Layout(maze);
    std::vector<uint8_t> pic = Picture(open, bpp);
    const int64_t area = std::count(open.begin(), open.end(), true);
    vlFloodFillParams p = {};
    // The border value 0 matches the black walls of Picture. Both fill colours must differ from
    // it, or a filled area would count as wall in the next iteration. The seed (1, 1) is open in
    // both layouts.
    p.pixels = pic.data(), p.width = W, p.height = H, p.rowLength = W, p.border = 0;
    const uint32_t colours[2] = {bpp == 4 ? 0x0000FF00u : 0x0000FFu, bpp == 4 ? 0x00FF0000u : 0x00FF00u};
    int turn = 0;
    for (auto _ : state) {
        p.fill = colours[turn++ & 1];
        if (!(bpp == 4 ? FloodFill32(&p, 1, 1, 0xFFFFFF00) : FloodFill24(&p, 1, 1)))
            state.SkipWithError("the fill ran out of memory");
        benchmark::ClobberMemory();
    }
    Count(state, area);
}

void OpenCvFill(benchmark::State& state, bool maze) {
    const auto open = Layout(maze);
    std::vector<uint8_t> pic = Picture(open, 3);
    const int64_t area = std::count(open.begin(), open.end(), true);
    // Wraps pic's memory without copying it, so pic has to outlive mat. The fill changes pic
    // itself, and each iteration starts from the colour the last one left.
    cv::Mat mat(H, W, CV_8UC3, pic.data());
    const cv::Scalar colours[2] = {cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0)};
    int turn = 0;
    for (auto _ : state) {
        const int filled = cv::floodFill(mat, cv::Point(1, 1), colours[turn++ & 1], nullptr, cv::Scalar(),
                                         cv::Scalar(), 4);
        // floodFill returns the number of pixels it repainted. Comparing it with the open area,
        // 1918 * 1078 = 2,067,604 for the plain layout, shows that the fill reached everything and
        // did not leak through a wall.
        if (filled != area) state.SkipWithError("OpenCV filled another area");
        benchmark::ClobberMemory();
    }
    Count(state, area);
}

void Add(const std::string& name, std::function<void(benchmark::State&)> fn) {
    // fn is captured by value, as are the variables in the lambdas of RegisterAll: the benchmarks
    // run after those functions have returned, when references to their locals would dangle.
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& st) { fn(st); })->Unit(benchmark::kMillisecond);
}

void RegisterAll() {
    const vlPixelPath fast = PixelBestPath();
    for (int32_t from : {W, W / 2}) {
        // The part before the slash is shared by ours and the anchors, so a --benchmark_filter on
        // it runs one comparison as a group.
        const std::string op = from == W ? "yuv_same/" : "yuv_double/";
        Add(op + "scalar", [=](auto& st) { OurYUV(st, from, vlPixelPath::Scalar); });
        Add(op + "fast", [=](auto& st) { OurYUV(st, from, fast); });
        Add(op + "swscale", [=](auto& st) { SwscaleYUV(st, from); });
        Add(op + "libyuv", [=](auto& st) { LibyuvYUV(st, from); });
    }
    Add("quantize/plain", [](auto& st) { OurQuantize(st, 0); });
    Add("quantize/dithered", [](auto& st) { OurQuantize(st, 1); });
    Add("quantize/giflib", [](auto& st) { GiflibQuantize(st); });
    for (int32_t block : {8, 32}) {
        const std::string op = "pixelate" + std::to_string(block) + "/";
        Add(op + "scalar", [=](auto& st) { OurPixelate(st, block, vlPixelPath::Scalar); });
        Add(op + "fast", [=](auto& st) { OurPixelate(st, block, fast); });
    }
    Add("wave/scalar", [](auto& st) { OurWave(st, vlPixelPath::Scalar); });
    Add("wave/fast", [=](auto& st) { OurWave(st, fast); });
    Add("copy/memcpy", [](auto& st) { Memcpy(st); });
    for (bool maze : {false, true}) {
        const std::string op = maze ? "fill_maze/" : "fill_plain/";
        Add(op + "ours24", [=](auto& st) { OurFill(st, maze, 3); });
        Add(op + "ours32", [=](auto& st) { OurFill(st, maze, 4); });
        Add(op + "opencv", [=](auto& st) { OpenCvFill(st, maze); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before RunSpecifiedBenchmarks, which runs only what is registered by then.
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
