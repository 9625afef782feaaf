// Benchmarks of the pixel engine's filters and colour-space effects
// (Google Benchmark), single-threaded, on one 1920x1080 BGRA32 frame with
// the software bitmaps' row length and an alpha plane, against OpenCV on
// the same data in the same run:
//
// - blur at radius 0 (k 7), 10 (k 21) and 300 (k 601, which the faster
//   road sums through a transform): ConvolvePixels over the pixels and the
//   plane, against sepFilter2D with the same double kernel over the
//   four-channel frame and the plane (GaussianBlur of the same width beside
//   it);
// - sharpen and emboss (k 7) and edge (k 3) at radius 0: against filter2D
//   with the same kernel;
// - oil paint at radius 0, 3 and 8: against xphoto::oilPainting with the
//   same window, on a three-channel copy (it takes no four-channel frame);
// - modulate: against cvtColor BGR -> HLS -> BGR; contrast: BGR -> HSV ->
//   BGR; NormalizePixels: against cvtColor to grey, calcHist and LUT;
// - a 256x256 blurred mask of radius 8: MakeBlurredAlphaMask against
//   sepFilter2D over the 8-bit plane of the same size.
//
// Ours work in place on a fresh copy of the frame (restored outside the
// timing), the anchors into another image; OpenCV runs with one thread.
// The anchors' arithmetic differs (OpenCV sums filters in single precision
// or fixed point and converts colour spaces in its own way): the figures
// compare speed only. The table at the end gives processor ms per frame
// from the fastest repetition of each run.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "pixel/filter.h"
#include "pixel/frame.h"
#include "pixel/hsl.h"
#include "pixel/oilpaint.h"
#include "pixel/path.h"
#include "pixel/stretch.h"
#include "platform/bitmap.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kRowLength = (kWidth / 4) * 4 + 4;

// A frame with some structure (smooth waves of colour, a few flat
// rectangles, mild noise) and its alpha plane: a soft-edged disc.
struct Frame {
    std::vector<uint8_t> pixels, plane;
    Frame() : pixels(static_cast<size_t>(kRowLength) * kHeight * 4), plane(static_cast<size_t>(kWidth) * kHeight) {
        std::mt19937 rng(11);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kRowLength; ++x) {
                uint8_t* p = &pixels[(static_cast<size_t>(y) * kRowLength + x) * 4];
                const bool flat = (x / 240 + y / 180) % 5 == 0;
                for (int c = 0; c < 3; ++c) {
                    const double wave = 128 + 100 * std::sin(x * (0.01 + 0.007 * c) + y * (0.013 - 0.004 * c));
                    p[c] = flat ? static_cast<uint8_t>(60 * c + 40)
                                : static_cast<uint8_t>(wave + static_cast<int>(rng() % 17) - 8);
                }
                p[3] = 255;
            }
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const double d = std::hypot(x - kWidth / 2.0, y - kHeight / 2.0);
                plane[static_cast<size_t>(y) * kWidth + x] =
                    static_cast<uint8_t>(std::clamp(255.0 - (d - 400), 0.0, 255.0));
            }
    }
};

const Frame& Source() {
    static const Frame frame;
    return frame;
}

cv::Mat SourceMat() {
    return cv::Mat(kHeight, kWidth, CV_8UC4, const_cast<uint8_t*>(Source().pixels.data()), kRowLength * 4);
}
cv::Mat SourcePlane() { return cv::Mat(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(Source().plane.data()), kWidth); }

// Our kernels run in place on this copy, restored before each iteration.
struct Work {
    Frame frame = Source();
    void Restore(benchmark::State& state) {
        state.PauseTiming();
        std::memcpy(frame.pixels.data(), Source().pixels.data(), frame.pixels.size());
        std::memcpy(frame.plane.data(), Source().plane.data(), frame.plane.size());
        state.ResumeTiming();
    }
};

void Frames(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

// ---------------------------------------------------------------------------
// Filters

struct FilterCase {
    int op;
    double radius, sigma;
};

vlFilterParams ParamsFor(Work& w, const FilterCase& c) {
    vlFilterParams p = {};
    p.pixels = w.frame.pixels.data();
    p.width = kWidth;
    p.height = kHeight;
    p.rowLength = kRowLength;
    p.format = PIXFMT_BGRA32;
    p.bytesPerPixel = 4;
    p.alpha = w.frame.plane.data();
    p.alphaBytesPerRow = kWidth;
    p.radius = c.radius;
    p.sigma = c.radius == 0 ? 1.0 : c.sigma;
    p.op = c.op;
    return p;
}

void OurFilter(benchmark::State& state, FilterCase c, vlPixelPath path) {
    PixelSetPath(path);
    Work w;
    const vlFilterParams p = ParamsFor(w, c);
    for (auto _ : state) {
        w.Restore(state);
        if (ConvolvePixels(&p)) state.SkipWithError("ConvolvePixels failed");
        benchmark::ClobberMemory();
    }
    Frames(state);
    PixelSetPath(PixelBestPath());
}

cv::Mat WeightsOf(const FilterCase& c, int64_t& k) {
    const double sigma = c.radius == 0 ? 1.0 : c.sigma;
    if (c.op == 'b') {
        k = GaussKernelWidth1D(c.radius, sigma);
        cv::Mat w(1, static_cast<int>(k), CV_64F);
        BlurWeights(k, sigma, w.ptr<double>());
        return w;
    }
    k = c.op == 'g' ? GaussKernelWidth1D(c.radius, 0.5) : GaussKernelWidth2D(c.radius, sigma);
    cv::Mat w(static_cast<int>(k), static_cast<int>(k), CV_64F);
    SquareWeights(c.op, k, sigma, w.ptr<double>());
    return w;
}

void OpenCvFilter(benchmark::State& state, FilterCase c, bool gaussian) {
    int64_t k;
    const cv::Mat w = WeightsOf(c, k);
    const cv::Mat src = SourceMat(), plane = SourcePlane();
    cv::Mat dst(kHeight, kWidth, CV_8UC4), dstPlane(kHeight, kWidth, CV_8UC1);
    const int size = static_cast<int>(k);
    for (auto _ : state) {
        if (gaussian) {
            const double sigma = c.radius == 0 ? 1.0 : c.sigma;
            cv::GaussianBlur(src, dst, cv::Size(size, size), sigma, sigma, cv::BORDER_REPLICATE);
            cv::GaussianBlur(plane, dstPlane, cv::Size(size, size), sigma, sigma, cv::BORDER_REPLICATE);
        } else if (c.op == 'b') {
            cv::sepFilter2D(src, dst, -1, w, w, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
            cv::sepFilter2D(plane, dstPlane, -1, w, w, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        } else {
            cv::filter2D(src, dst, -1, w, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
            cv::filter2D(plane, dstPlane, -1, w, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        }
        benchmark::ClobberMemory();
    }
    Frames(state);
}

// ---------------------------------------------------------------------------
// Oil paint

void OurOil(benchmark::State& state, double radius, vlPixelPath path) {
    PixelSetPath(path);
    Work w;
    const vlOilPaintParams p = {w.frame.pixels.data(), kWidth, kHeight, kRowLength, PIXFMT_BGRA32, radius};
    for (auto _ : state) {
        w.Restore(state);
        if (OilPaintPixels32(&p)) state.SkipWithError("OilPaintPixels32 failed");
        benchmark::ClobberMemory();
    }
    Frames(state);
    PixelSetPath(PixelBestPath());
}

void OpenCvOil(benchmark::State& state, double radius) {
    const int64_t k = GaussKernelWidth2D(radius, 0.5);
    cv::Mat bgr, dst;
    cv::cvtColor(SourceMat(), bgr, cv::COLOR_BGRA2BGR);
    for (auto _ : state) {
        cv::xphoto::oilPainting(bgr, dst, static_cast<int>(k / 2), 1);
        benchmark::ClobberMemory();
    }
    Frames(state);
}

// ---------------------------------------------------------------------------
// Colour-space effects and the stretch

enum Effect { kModulate, kContrast, kNormalize };
const char* const kEffectNames[] = {"modulate", "contrast", "normalize"};

void OurEffect(benchmark::State& state, Effect e, vlPixelPath path) {
    PixelSetPath(path);
    Work w;
    void* pixels = w.frame.pixels.data();
    const vlModulateParams m = {pixels, kWidth, kHeight, kRowLength, PIXFMT_BGRA32, 120, 80, 130};
    const vlNormalizeParams n = {pixels, kWidth, kHeight, kRowLength, static_cast<int32_t>(kWidth * kHeight * 0.02),
                                 static_cast<int32_t>(kWidth * kHeight * 0.99), PIXFMT_BGRA32, 4};
    for (auto _ : state) {
        w.Restore(state);
        switch (e) {
        case kModulate: ModulatePixels32(&m); break;
        case kContrast: ContrastPixels32(pixels, kWidth, kHeight, kRowLength, PIXFMT_BGRA32, 1); break;
        case kNormalize: NormalizePixels(&n); break;
        }
        benchmark::ClobberMemory();
    }
    Frames(state);
    PixelSetPath(PixelBestPath());
}

void OpenCvEffect(benchmark::State& state, Effect e) {
    const cv::Mat src = SourceMat();
    cv::Mat space(kHeight, kWidth, CV_8UC3), dst(kHeight, kWidth, CV_8UC4), grey(kHeight, kWidth, CV_8UC1);
    cv::Mat hist, lut(1, 256, CV_8UC1);
    for (auto _ : state) {
        switch (e) {
        case kModulate:
            cv::cvtColor(src, space, cv::COLOR_BGR2HLS);
            cv::cvtColor(space, dst, cv::COLOR_HLS2BGR, 4);
            break;
        case kContrast:
            cv::cvtColor(src, space, cv::COLOR_BGR2HSV);
            cv::cvtColor(space, dst, cv::COLOR_HSV2BGR, 4);
            break;
        case kNormalize: {
            cv::cvtColor(src, grey, cv::COLOR_BGRA2GRAY);
            const int channels[] = {0}, sizes[] = {256};
            const float range[] = {0, 256};
            const float* ranges[] = {range};
            cv::calcHist(&grey, 1, channels, cv::Mat(), hist, 1, sizes, ranges);
            // The cut points of the histogram, then the table through LUT.
            const float* h = hist.ptr<float>();
            int low = 0, high = 255;
            double sum = 0;
            while (low < 255 && (sum += h[low]) <= kWidth * kHeight * 0.02) ++low;
            sum = 0;
            while (high > 0 && (sum += h[high]) <= kWidth * kHeight * 0.01) --high;
            for (int i = 0; i < 256; ++i)
                lut.at<uint8_t>(i) = static_cast<uint8_t>(
                    i < low ? 0 : i > high ? 255 : high > low ? 255.0 * (i - low) / (high - low) : i);
            cv::LUT(src, lut, dst);
            break;
        }
        }
        benchmark::ClobberMemory();
    }
    Frames(state);
}

// ---------------------------------------------------------------------------
// Blurred mask

constexpr int32_t kShape = 256;
constexpr double kMaskRadius = 8;

std::vector<uint8_t> Disc() {
    std::vector<uint8_t> disc(static_cast<size_t>(kShape) * kShape);
    for (int32_t y = 0; y < kShape; ++y)
        for (int32_t x = 0; x < kShape; ++x)
            disc[static_cast<size_t>(y) * kShape + x] = std::hypot(x - 127.5, y - 127.5) < 120 ? 255 : 0;
    return disc;
}

void OurMask(benchmark::State& state, vlPixelPath path) {
    PixelSetPath(path);
    InstallBitmapServices();
    vlPlane* shape = AllocAlphaBitMap(kShape, kShape, 0);
    const auto disc = Disc();
    for (int32_t y = 0; y < kShape; ++y)
        std::memcpy(shape->memory + static_cast<size_t>(y) * shape->bytesPerRow, &disc[static_cast<size_t>(y) * kShape],
                    kShape);
    for (auto _ : state) {
        vlPlane* mask =
            MakeBlurredAlphaMask(shape, nullptr, 0, 0, kShape, kShape, 255, 0, 0, kMaskRadius, kMaskRadius / 3);
        if (!mask) state.SkipWithError("MakeBlurredAlphaMask failed");
        FreeAlphaBitMap(mask);
    }
    FreeAlphaBitMap(shape);
    Frames(state);
    PixelSetPath(PixelBestPath());
}

void OpenCvMask(benchmark::State& state) {
    const int32_t side = kShape + 2 * static_cast<int32_t>(kMaskRadius);
    cv::Mat plane = cv::Mat::zeros(side, side, CV_8UC1), dst;
    const auto disc = Disc();
    cv::Mat(kShape, kShape, CV_8UC1, const_cast<uint8_t*>(disc.data())).copyTo(plane(cv::Rect(8, 8, kShape, kShape)));
    int64_t k;
    const cv::Mat w = WeightsOf({'b', kMaskRadius, kMaskRadius / 3}, k);
    for (auto _ : state) {
        cv::sepFilter2D(plane, dst, -1, w, w, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    Frames(state);
}

// ---------------------------------------------------------------------------

benchutil::Rows gRows(benchmark::kMillisecond);

void RegisterAll() {
    const vlPixelPath fast = PixelBestPath();
    const struct {
        const char* name;
        FilterCase c;
    } filters[] = {{"blur r0 k7", {'b', 0, 1.0}},
                   {"blur r10 k21", {'b', 10, 10 / 3.0}},
                   {"blur r300 k601", {'b', 300, 100.0}},
                   {"sharpen k7", {'s', 0, 1.0}},
                   {"emboss k7", {'e', 0, 1.0}},
                   {"edge k3", {'g', 0, 1.0}}};
    for (const auto& f : filters) {
        const FilterCase c = f.c;
        gRows.Add(f.name, "scalar", [=](auto& st) { OurFilter(st, c, vlPixelPath::Scalar); });
        gRows.Add(f.name, "fast", [=](auto& st) { OurFilter(st, c, fast); });
        gRows.Add(f.name, "opencv", [=](auto& st) { OpenCvFilter(st, c, false); });
        if (c.op == 'b') gRows.Add(f.name, "gaussian", [=](auto& st) { OpenCvFilter(st, c, true); });
    }
    for (double radius : {0.0, 3.0, 8.0}) {
        const std::string op = "oil r" + std::to_string(static_cast<int>(radius));
        if (radius == 0) gRows.Add(op, "scalar", [=](auto& st) { OurOil(st, radius, vlPixelPath::Scalar); });
        gRows.Add(op, "fast", [=](auto& st) { OurOil(st, radius, fast); });
        gRows.Add(op, "opencv", [=](auto& st) { OpenCvOil(st, radius); });
    }
    for (Effect e : {kModulate, kContrast, kNormalize}) {
        gRows.Add(kEffectNames[e], "scalar", [=](auto& st) { OurEffect(st, e, vlPixelPath::Scalar); });
        gRows.Add(kEffectNames[e], "fast", [=](auto& st) { OurEffect(st, e, fast); });
        gRows.Add(kEffectNames[e], "opencv", [=](auto& st) { OpenCvEffect(st, e); });
    }
    gRows.Add("mask 256 r8", "scalar", [=](auto& st) { OurMask(st, vlPixelPath::Scalar); });
    gRows.Add("mask 256 r8", "fast", [=](auto& st) { OurMask(st, fast); });
    gRows.Add("mask 256 r8", "opencv", [=](auto& st) { OpenCvMask(st); });
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // Processor time: the machine is shared, and waiting for it is
            // not the kernel's.
            const double ms = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
            auto it = best_.find(r.benchmark_name());
            if (it == best_.end() || ms < it->second) best_[r.benchmark_name()] = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // ms per frame of each implementation; the anchor's time over ours.
    void PrintSummary() const {
        std::printf("\n%-16s %s\n", "operation", "ms per frame (anchor / fast)");
        for (const benchutil::Row& row : gRows.all()) {
            std::string line;
            double fast = 0, anchor = 0;
            for (const std::string& impl : row.impls) {
                auto it = best_.find(row.op + "/" + impl);
                if (it == best_.end()) continue;
                char cell[64];
                std::snprintf(cell, sizeof cell, "  %s %.3g", impl.c_str(), it->second);
                line += cell;
                if (impl == "fast") fast = it->second;
                if (impl == "opencv") anchor = it->second;
            }
            if (!line.empty())
                std::printf("%-16s%s  (%.2fx)\n", row.op.c_str(), line.c_str(), fast > 0 ? anchor / fast : 0.0);
        }
    }

private:
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
