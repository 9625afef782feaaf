// Benchmarks of the pixel engine's displacement and distortion wrappers
// (Google Benchmark), single-threaded, on one 1920x1080 BGRA32 platform
// bitmap: WaterRippleBitmap and SwirlBitmap against OpenCV's remap
// (nearest) with precomputed maps of the same displacements, their
// kernels' blends over a second picture from the two pictures and from
// their pixel pairs, whole WATER and STRUDEL effects both ways (the
// pairs' making counted), the pairs' making against memcpy, and
// ApplyDistortion's PERSPECTIVE against warpPerspective, nearest against
// INTER_NEAREST and EWA against INTER_LINEAR. Each of ours runs on the
// scalar path and on the fastest path of the machine, in the same run as
// its anchors. OpenCV's arithmetic differs (rounding, and bilinear
// interpolation where we sum an elliptical average): the figures compare
// speed only. The table at the end gives Mpixel/s of output from the
// fastest repetition of each run, and the EWA's mean samples per pixel.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "pixel/distort.h"
#include "pixel/frame.h"
#include "pixel/path.h"
#include "pixel/pixelpairs.h"
#include "pixel/ripple.h"
#include "pixel/swirl.h"
#include "platform/bitmap.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr int64_t kPixels = int64_t{kW} * kH;

// The picture every run starts from: a platform bitmap (BGRA32, the
// software row length) with random pixels.
vlBitMap* Picture() {
    static vlBitMap* made = nullptr;
    if (!made) {
        InstallBitmapServices();
        made = AllocVLBitMapPlain(kW, kH);
        std::mt19937 rng(7);
        auto* p = static_cast<uint8_t*>(made->storage);
        for (size_t i = 0; i < static_cast<size_t>(made->rowLength) * kH * 4; ++i) p[i] = static_cast<uint8_t>(rng());
    }
    return made;
}

cv::Mat MatOf(vlBitMap* b) {
    return cv::Mat(b->height, b->width, CV_8UC4, b->storage, static_cast<size_t>(b->rowLength) * 4);
}

// ---------------------------------------------------------------------------
// Ripple and swirl

enum Effect { kRipple, kSwirl };
const char* kEffectNames[] = {"ripple", "swirl"};

int RunEffect(Effect e, vlBitMap* b) {
    return e == kRipple ? WaterRippleBitmap(b, nullptr, nullptr, kW, kH, 32, 1, 0, 0.5, 0.5)
                        : SwirlBitmap(b, nullptr, nullptr, kW, kH, 120);
}

void OurEffect(benchmark::State& state, Effect e, vlPixelPath path) {
    PixelSetPath(path);
    vlBitMap* b = Picture();
    for (auto _ : state) {
        if (RunEffect(e, b) != 0) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    PixelSetPath(PixelBestPath());
}

// The kernel as the water and strudel transitions run it: tables made
// once, a separate source, the destination written whole.
void OurEffectKernel(benchmark::State& state, Effect e) {
    PixelSetPath(PixelBestPath());
    vlBitMap* b = Picture();
    std::vector<uint8_t> dst(static_cast<size_t>(b->rowLength) * kH * 4);
    std::vector<int32_t> distances(static_cast<size_t>(kPixels));
    std::vector<double> sines(kRippleSineEntries), cosines(kSwirlTableEntries);
    vlRippleParams r = {};
    r.src = b->storage, r.dst = dst.data();
    r.srcRowLength = r.dstRowLength = b->rowLength;
    r.distances = distances.data(), r.sines = sines.data();
    r.wavelength = 32, r.amplitude = 1, r.halfFrames = 1, r.width = kW, r.height = kH, r.format = PIXFMT_BGRA32;
    r.centreX = kW / 2, r.centreY = kH / 2, r.ringRadius = kW / 2;
    InitRippleTables(&r);
    vlSwirlParams w = {};
    w.src = b->storage, w.dst = dst.data();
    w.srcRowLength = w.backgroundRowLength = w.dstRowLength = b->rowLength;
    w.sines = sines.data(), w.cosines = cosines.data(), w.format = PIXFMT_BGRA32, w.width = kW, w.height = kH;
    InitSwirlTables(&w);
    for (auto _ : state) {
        if ((e == kRipple ? RipplePixels32(&r, -1) : SwirlPixels32(&w, 120)) != 0) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

// The blocks of the water and strudel transitions' plain frames: the
// ripple (of the given wavelength, 50 frames) and the swirl blending the
// shared source over a second picture into a third. Every picture is
// picture memory, as the transitions' are (on large pages where the
// system gives them).
struct BlendBlocks {
    vlBitMap* const backMap = AllocVLBitMapPlain(kW, kH);
    vlBitMap* const dstMap = AllocVLBitMapPlain(kW, kH);
    std::vector<int32_t> distances = std::vector<int32_t>(static_cast<size_t>(kPixels));
    std::vector<uint16_t> shortDistances = std::vector<uint16_t>(static_cast<size_t>(kPixels));
    std::vector<double> sines = std::vector<double>(kRippleSineEntries);
    std::vector<double> cosines = std::vector<double>(kSwirlTableEntries);
    vlRippleParams r = {};
    vlSwirlParams w = {};

    explicit BlendBlocks(int32_t wavelength) {
        PixelSetPath(PixelBestPath());
        vlBitMap* b = Picture();
        auto* const back = Back();
        for (size_t i = 0, words = static_cast<size_t>(b->rowLength) * kH; i < words; ++i)
            back[i] = static_cast<uint32_t>(i * 2654435761u);
        r.src = b->storage, r.second = back, r.dst = dstMap->storage;
        r.srcRowLength = r.secondRowLength = r.dstRowLength = b->rowLength;
        r.distances = distances.data(), r.shortDistances = shortDistances.data(), r.sines = sines.data();
        r.wavelength = wavelength, r.amplitudeStep = 0.05, r.halfFrames = 25, r.width = kW, r.height = kH;
        r.format = PIXFMT_BGRA32, r.centreX = kW / 2, r.centreY = kH / 2, r.ringRadius = kW / 2;
        InitRippleTables(&r);
        w.src = b->storage, w.background = back, w.dst = dstMap->storage;
        w.srcRowLength = w.backgroundRowLength = w.dstRowLength = b->rowLength;
        w.sines = sines.data(), w.cosines = cosines.data(), w.format = PIXFMT_BGRA32, w.width = kW, w.height = kH;
        InitSwirlTables(&w);
    }
    ~BlendBlocks() {
        FreeVLBitMap(backMap);
        FreeVLBitMap(dstMap);
    }
    uint32_t* Back() const { return static_cast<uint32_t*>(backMap->storage); }

    // The two pictures' pixel pairs in fresh picture memory, given to both
    // blocks; the caller frees them.
    uint32_t* MakePairs() {
        auto* const plane = static_cast<uint32_t*>(AllocPictureMemory(PixelPairsBytes(kW, kH)));
        MakePixelPairs(plane, Back(), Picture()->rowLength, Picture()->storage, Picture()->rowLength, kW, kH);
        r.pairs = w.pairs = plane;
        return plane;
    }
};

// The blends at their strongest frames (ripple frame 25 of 50 at WATER1's
// wavelength, swirl at 360 degrees), reading the two pictures, or (pairs)
// their pixel pairs, made once.
void OurBlendKernel(benchmark::State& state, Effect e, bool pairs) {
    BlendBlocks s(32);
    uint32_t* const plane = pairs ? s.MakePairs() : nullptr;
    for (auto _ : state) {
        if ((e == kRipple ? RipplePixels32(&s.r, 25) : SwirlPixels32(&s.w, 360)) != 0) state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    FreeMemory(plane);
}

// Every frame of a WATER effect (wavelength 8 to 64, the 49 frames of the
// normal speed) or of STRUDEL (89 frames), reading the two pictures, or
// (pairs) making the pixel pairs first, in fresh picture memory as each
// effect does, and reading those.
void WholeEffect(benchmark::State& state, Effect e, int32_t wavelength, bool pairs) {
    BlendBlocks s(wavelength);
    int64_t frames = 0;
    for (auto _ : state) {
        uint32_t* const plane = pairs ? s.MakePairs() : nullptr;
        if (e == kRipple) {
            for (int32_t k = 1; k < 50; ++k, ++frames) RipplePixels32(&s.r, k);
        } else {
            for (int32_t angle = 8; angle < 720; angle += 8, ++frames) SwirlPixels32(&s.w, angle);
        }
        benchmark::ClobberMemory();
        FreeMemory(plane);
    }
    state.SetItemsProcessed(frames * kPixels);
}

// Making the pixel pairs of two whole pictures, against memcpy of one.
void PairsMade(benchmark::State& state, bool pairs) {
    vlBitMap* b = Picture();
    const size_t words = static_cast<size_t>(b->rowLength) * kH;
    vlBitMap* const backMap = AllocVLBitMapPlain(kW, kH);
    std::memset(backMap->storage, 0x5A, words * 4);
    auto* const to = static_cast<uint32_t*>(AllocPictureMemory(pairs ? PixelPairsBytes(kW, kH) : words * 4));
    for (auto _ : state) {
        if (pairs) MakePixelPairs(to, backMap->storage, b->rowLength, b->storage, b->rowLength, kW, kH);
        else std::memcpy(to, b->storage, words * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    FreeMemory(to);
    FreeVLBitMap(backMap);
}

// The points our wrapper reads, from a bitmap whose pixels name their own
// coordinates, as OpenCV maps: two float planes, or the packed 16-bit
// pairs OpenCV's nearest remap is fastest with.
struct Maps {
    cv::Mat x, y, packed, unused;
};
const Maps& MapsOf(Effect e) {
    static std::map<int, Maps> made;
    Maps& m = made[e];
    if (m.x.empty()) {
        vlBitMap* coords = AllocVLBitMapPlain(kW, kH);
        auto* words = static_cast<uint32_t*>(coords->storage);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) words[static_cast<size_t>(y) * coords->rowLength + x] = static_cast<uint32_t>(y * kW + x);
        RunEffect(e, coords);
        m.x.create(kH, kW, CV_32FC1);
        m.y.create(kH, kW, CV_32FC1);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const uint32_t from = words[static_cast<size_t>(y) * coords->rowLength + x];
                m.x.at<float>(y, x) = static_cast<float>(from % kW);
                m.y.at<float>(y, x) = static_cast<float>(from / kW);
            }
        cv::convertMaps(m.x, m.y, m.packed, m.unused, CV_16SC2, true);
        FreeVLBitMap(coords);
    }
    return m;
}

void OpenCvRemap(benchmark::State& state, Effect e, bool packed) {
    cv::setNumThreads(1);
    const Maps& m = MapsOf(e);
    vlBitMap* b = Picture();
    const cv::Mat src = MatOf(b);
    cv::Mat dst(kH, kW, CV_8UC4);
    for (auto _ : state) {
        if (packed) cv::remap(src, dst, m.packed, cv::noArray(), cv::INTER_NEAREST);
        else cv::remap(src, dst, m.x, m.y, cv::INTER_NEAREST);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

// ---------------------------------------------------------------------------
// PERSPECTIVE: the top edge drawn in by 15% on each side and down by 5%,
// as a brush tilted away.

const std::vector<double>& Keystone() {
    static const std::vector<double> args = {0,  0,  288, 54, kW, 0,  kW - 288, 54,
                                             kW, kH, kW,  kH, 0,  kH, 0,        kH};
    return args;
}

struct Distorted {
    int32_t width = 0, height = 0;
    double samples = 0;  // EWA samples per output pixel
};
std::map<int, Distorted> gDistorted;  // by smooth flag

void OurPerspective(benchmark::State& state, int smooth, vlPixelPath path) {
    PixelSetPath(path);
    vlBitMap* b = Picture();
    const auto& args = Keystone();
    Distorted& d = gDistorted[smooth];
    int64_t samples = 0;
    for (auto _ : state) {
        vlBitMap* out = nullptr;
        vlPlane *mask = nullptr, *alpha = nullptr;
        const int64_t before = vlpixel::gWarpSamples;
        if (ApplyDistortion(b, nullptr, nullptr, kW, kH, DISTORT_PERSPECTIVE, static_cast<int32_t>(args.size()),
                            args.data(), smooth, &out, &mask, &alpha, &d.width, &d.height) != 0)
            state.SkipWithError("failed");
        samples += vlpixel::gWarpSamples - before;
        benchmark::DoNotOptimize(out);
        FreeVLBitMap(out);
        FreeMaskBitMap(mask);
        FreeAlphaBitMap(alpha);
    }
    d.samples = static_cast<double>(samples) / (static_cast<double>(state.iterations()) * d.width * d.height);
    state.SetItemsProcessed(state.iterations() * d.width * d.height);
    PixelSetPath(PixelBestPath());
}

// DistortBitmapSet alone, into an output made once (the coefficients are
// generated for each run: the warp releases them).
void OurPerspectiveKernel(benchmark::State& state, int smooth) {
    PixelSetPath(PixelBestPath());
    vlBitMap* b = Picture();
    const auto& args = Keystone();
    vlDistortGeometry sg = {kW, kH, 0, 0, b->storage, b->rowLength}, dg = {};
    std::vector<uint8_t> out, plane;
    for (auto _ : state) {
        vlDistortParams p = {};
        p.method = DISTORT_PERSPECTIVE;
        p.argCount = static_cast<int32_t>(args.size());
        p.args = args.data();
        p.src = &sg;
        p.dst = &dg;
        p.smooth = smooth;
        GenerateDistortCoefficients(&p);
        if (out.empty()) {
            dg = {p.outWidth, p.outHeight, 0, 0, nullptr, (p.outWidth / 4) * 4 + 4};
            out.resize(static_cast<size_t>(dg.rowLength) * dg.height * 4);
            plane.resize(static_cast<size_t>(dg.rowLength) * dg.height);
            dg.base = out.data();
        }
        p.dstAlpha = plane.data();
        p.dstAlphaBytesPerRow = dg.rowLength;
        p.bytesPerPixel = 4;
        p.format = PIXFMT_BGRA32;
        DistortBitmapSet(&p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * dg.width * dg.height);
}

// The same mapping for OpenCV: our coefficients take output pixel (i, j)
// at (i + ox + 0.5, j + oy + 0.5) to the source point whose pixel index is
// that point less 0.5; as a matrix from output indices to source indices.
void OpenCvPerspective(benchmark::State& state, int smooth) {
    cv::setNumThreads(1);
    const auto& args = Keystone();
    vlDistortGeometry g = {kW, kH, 0, 0, nullptr, 0};
    vlDistortParams p = {};
    p.method = DISTORT_PERSPECTIVE;
    p.argCount = static_cast<int32_t>(args.size());
    p.args = args.data();
    p.src = &g;
    GenerateDistortCoefficients(&p);
    const double* c = p.coefficients;
    const cv::Matx33d reverse(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 1);
    const cv::Matx33d in(1, 0, p.outXOffset + 0.5, 0, 1, p.outYOffset + 0.5, 0, 0, 1);
    const cv::Matx33d out(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1);
    const cv::Mat m(out * reverse * in);
    vlPixelHost.FreeMemory(p.coefficients);
    const cv::Mat src = MatOf(Picture());
    cv::Mat dst(p.outHeight, p.outWidth, CV_8UC4);
    for (auto _ : state) {
        cv::warpPerspective(src, dst, m, dst.size(), (smooth ? cv::INTER_LINEAR : cv::INTER_NEAREST) | cv::WARP_INVERSE_MAP);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * p.outWidth * p.outHeight);
}

// ---------------------------------------------------------------------------
// Registration and the summary

benchutil::Rows gRows(benchmark::kMillisecond);

void RegisterAll() {
    const vlPixelPath fast = PixelBestPath();
    for (Effect e : {kRipple, kSwirl}) {
        const std::string op = kEffectNames[e];
        gRows.Add(op, "scalar", [=](auto& st) { OurEffect(st, e, vlPixelPath::Scalar); });
        gRows.Add(op, "fast", [=](auto& st) { OurEffect(st, e, fast); });
        gRows.Add(op, "kernel", [=](auto& st) { OurEffectKernel(st, e); });
        gRows.Add(op, "remap_16SC2", [=](auto& st) { OpenCvRemap(st, e, true); });
        gRows.Add(op, "remap_32FC1", [=](auto& st) { OpenCvRemap(st, e, false); });
        gRows.Add(op + "_blend", "pictures", [=](auto& st) { OurBlendKernel(st, e, false); });
        gRows.Add(op + "_blend", "pairs", [=](auto& st) { OurBlendKernel(st, e, true); });
    }
    for (int32_t k = 0; k < 4; ++k) {
        static constexpr int32_t kWavelength[4] = {32, 64, 16, 8};
        const std::string op = "water" + std::to_string(k + 1) + "_effect";
        gRows.Add(op, "pictures", [=](auto& st) { WholeEffect(st, kRipple, kWavelength[k], false); });
        gRows.Add(op, "pairs", [=](auto& st) { WholeEffect(st, kRipple, kWavelength[k], true); });
    }
    gRows.Add("strudel_effect", "pictures", [](auto& st) { WholeEffect(st, kSwirl, 0, false); });
    gRows.Add("strudel_effect", "pairs", [](auto& st) { WholeEffect(st, kSwirl, 0, true); });
    gRows.Add("pairs_made", "memcpy", [](auto& st) { PairsMade(st, false); });
    gRows.Add("pairs_made", "pairs", [](auto& st) { PairsMade(st, true); });
    for (int smooth : {0, 1}) {
        const std::string op = smooth ? "perspective_ewa" : "perspective_nearest";
        gRows.Add(op, "scalar", [=](auto& st) { OurPerspective(st, smooth, vlPixelPath::Scalar); });
        gRows.Add(op, "fast", [=](auto& st) { OurPerspective(st, smooth, fast); });
        gRows.Add(op, "kernel", [=](auto& st) { OurPerspectiveKernel(st, smooth); });
        gRows.Add(op, smooth ? "warp_linear" : "warp_nearest", [=](auto& st) { OpenCvPerspective(st, smooth); });
    }
}

// Keeps the fastest repetition of each run; prints Mpixel/s per operation
// and the fast path's time as a multiple of the fastest anchor's.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto it = r.counters.find("items_per_second");
            const double rate = it == r.counters.end() ? 0 : static_cast<double>(it->second) / 1e6;
            double& best = best_[r.benchmark_name()];
            best = std::max(best, rate);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintSummary() const {
        std::printf("\n%-22s %s\n", "operation", "Mpixel/s of output; our time / the fastest anchor's time");
        for (const benchutil::Row& row : gRows.all()) {
            std::string line;
            double fast = 0, kernel = 0, anchor = 0;
            for (const std::string& impl : row.impls) {
                auto it = best_.find(row.op + "/" + impl);
                if (it == best_.end()) continue;
                char cell[64];
                std::snprintf(cell, sizeof cell, "  %s %.0f", impl.c_str(), it->second);
                line += cell;
                if (impl == "fast") fast = it->second;
                else if (impl == "kernel") kernel = it->second;
                else if (impl != "scalar") anchor = std::max(anchor, it->second);
            }
            if (line.empty()) continue;
            if (fast == 0 && kernel == 0) {
                // Two ways of one kernel: the second's time over the first's.
                const auto a = best_.find(row.op + "/" + row.impls.front());
                const auto b = best_.find(row.op + "/" + row.impls.back());
                const double ratio = a != best_.end() && b != best_.end() && b->second > 0 ? a->second / b->second : 0;
                std::printf("%-22s%s  (%s / %s %.2fx)\n", row.op.c_str(), line.c_str(), row.impls.back().c_str(),
                            row.impls.front().c_str(), ratio);
                continue;
            }
            std::printf("%-22s%s  (wrapper %.2fx, kernel %.2fx)\n", row.op.c_str(), line.c_str(),
                        fast > 0 ? anchor / fast : 0.0, kernel > 0 ? anchor / kernel : 0.0);
        }
        for (const auto& [smooth, d] : gDistorted)
            if (smooth) std::printf("EWA output %dx%d, %.2f samples per pixel\n", d.width, d.height, d.samples);
    }

private:
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
    // --keep-freed-memory: the C library keeps freed blocks for reuse, so
    // the wrappers' tables, snapshots and new bitmaps do not meet fresh
    // pages (whose first touch is what their time mostly is on a virtual
    // machine that makes page faults dear).
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--keep-freed-memory") == 0) {
            mallopt(M_MMAP_THRESHOLD, 256 << 20);
            mallopt(M_TRIM_THRESHOLD, 1024 << 20);
            for (int j = k; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
