// Pixel engine benchmarks (Google Benchmark), single-threaded, at 640x480
// and 1920x1080 in the host's screen format BGRA32: plain copy, ARGB array
// to screen pixels (BGRA32, and RGBA32 whose red and blue change places),
// masked copies, alpha blending through a per-pixel alpha plane, a colour
// through an alpha channel (text), and fill; each kernel on the scalar path
// and on the fastest path this processor runs, next to a memcpy and a
// memset per row of the same rectangle (the kernels also work row by row).
// The table at the end gives Mpixel/s and the kernel's speed as a fraction
// of memcpy (memset for fill). When built with pixman, the pixman operation
// that does the same conversion runs too (for the blends its arithmetic
// differs: premultiplied OVER with rounding; the figures compare speed
// only). Run with --benchmark_enable_random_interleaving=true so that the
// repetitions of every row share the machine's ups and downs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pixel/alpha.h"
#include "pixel/blit.h"
#include "pixel/path.h"

#ifdef VL_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

struct Size {
    int32_t w, h;
};
const Size kSizes[] = {{640, 480}, {1920, 1080}};

std::string SizeName(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Two bitmaps with the software bitmaps' row length, an ARGB array, a
// 1-bit mask and 8-bit planes of one size, made once and reused.
struct Scene {
    Size size;
    int32_t rowLength;
    std::vector<uint8_t> src, dst;
    std::vector<uint32_t> argb;
    std::vector<uint8_t> mask;       // a disc, 1 bit per pixel
    int32_t maskBpr;
    std::vector<uint8_t> disc;       // the same disc as alpha with soft edges
    std::vector<uint8_t> mixed;      // every weight between 1 and 254
    std::vector<uint8_t> glyphs;     // text-like: mostly 0, some 255, edges between
    int32_t planeBpr;

    explicit Scene(Size s) : size(s) {
        rowLength = (s.w / 4) * 4 + 4;
        const size_t pixels = static_cast<size_t>(rowLength) * s.h;
        std::mt19937 rng(7);
        src.resize(pixels * 4);
        dst.resize(pixels * 4);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        for (auto& b : dst) b = static_cast<uint8_t>(rng());
        argb.resize(static_cast<size_t>(s.w) * s.h);
        for (auto& w : argb) w = rng();
        maskBpr = ((rowLength + 15) >> 3) & ~1;
        mask.assign(static_cast<size_t>(maskBpr) * s.h, 0);
        planeBpr = (rowLength + 3) & ~3;
        disc.assign(static_cast<size_t>(planeBpr) * s.h, 0);
        mixed.resize(disc.size());
        glyphs.resize(disc.size());
        const double cx = s.w / 2.0, cy = s.h / 2.0, r = s.h * 0.45;
        for (int32_t y = 0; y < s.h; ++y)
            for (int32_t x = 0; x < s.w; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const size_t at = static_cast<size_t>(y) * planeBpr + x;
                if (d < r) mask[static_cast<size_t>(y) * maskBpr + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
                const double edge = r - d;  // soft edge two pixels wide
                disc[at] = edge >= 2 ? 255 : edge <= 0 ? 0 : static_cast<uint8_t>(edge * 127.5);
                mixed[at] = static_cast<uint8_t>(1 + rng() % 254);
                // Glyph cells 8 x 12: strokes of 255 with anti-aliased edges.
                const int gx = x % 8, gy = y % 12;
                const bool stroke = (gx == 2 || gx == 3 || gy == 9) && gy > 1;
                const bool edgePx = (gx == 1 || gx == 4 || gy == 8 || gy == 10) && gy > 1;
                glyphs[at] = stroke ? 255 : edgePx ? static_cast<uint8_t>(40 + rng() % 180) : 0;
            }
    }
};

Scene& SceneFor(int index) {
    static std::unique_ptr<Scene> scenes[2];
    if (!scenes[index]) scenes[index] = std::make_unique<Scene>(kSizes[index]);
    return *scenes[index];
}

enum Kernel {
    kMemcpy, kMemset, kCopy, kConvert, kConvertSwap, kMask, kMaskedCopy, kBlendSprite, kBlendMixed, kText, kFill
};
const char* const kKernelNames[] = {"memcpy", "memset", "copy", "convert", "convert_swap", "mask", "maskedcopy",
                                    "blend_sprite", "blend_mixed", "text", "fill"};

void RunKernel(benchmark::State& state, Kernel k, int sizeIndex, vlPixelPath path) {
    Scene& s = SceneFor(sizeIndex);
    PixelSetPath(path);
    const int32_t w = s.size.w, h = s.size.h;
    vlBlitParams copy = {s.src.data(), s.dst.data(), 0, 0, 0, 0, w, h, s.rowLength, s.rowLength, 0,
                         PIXFMT_BGRA32, PIXFMT_BGRA32};
    vlPixelArrayParams convert = {s.argb.data(), s.dst.data(), 0, 0, 0, 0, w, h, w, s.rowLength,
                                  k == kConvertSwap ? PIXFMT_RGBA32 : PIXFMT_BGRA32};
    vlMaskBlitParams mask = {s.src.data(), s.dst.data(), s.mask.data(), 0, 0, 0, 0, w, h, s.rowLength,
                             s.maskBpr, s.rowLength, 0};
    vlMaskedCopyParams masked = {s.src.data(), 0, 0, 0, 0, s.rowLength, s.dst.data(), 0, 0, s.rowLength, w, h,
                                 s.disc.data(), s.planeBpr};
    vlAlphaBlitParams blend = {s.src.data(), 0, 0, 0, 0, s.rowLength, s.dst.data(), 0, 0, s.rowLength, w, h,
                               k == kBlendMixed ? s.mixed.data() : s.disc.data(), s.planeBpr, PIXFMT_BGRA32};
    vlAlphaChannelParams text = {};
    text.dst = s.dst.data();
    text.dstRowLength = s.rowLength;
    text.width = w;
    text.height = h;
    text.alpha = s.glyphs.data();
    text.alphaBytesPerRow = s.planeBpr;
    text.format = PIXFMT_BGRA32;
    text.colour = ColorToPixel(0xFFD020, PIXFMT_BGRA32);
    text.mode = 1;
    const size_t rowBytes = static_cast<size_t>(w) * 4, stride = static_cast<size_t>(s.rowLength) * 4;
    uint32_t fillValue = 0x10203040;
    for (auto _ : state) {
        switch (k) {
        case kMemcpy:
            for (int32_t y = 0; y < h; ++y) std::memcpy(s.dst.data() + y * stride, s.src.data() + y * stride, rowBytes);
            break;
        case kMemset:
            for (int32_t y = 0; y < h; ++y)
                std::memset(s.dst.data() + y * stride, static_cast<int>(fillValue & 0xFF), rowBytes);
            break;
        case kCopy: BltPixels32(&copy); break;
        case kConvert: case kConvertSwap: ARGBToPixels32(&convert); break;
        case kMask: BltMask32(&mask); break;
        case kMaskedCopy: MaskedCopy32(&masked); break;
        case kBlendSprite: case kBlendMixed: BltAlphaPixels32(&blend); break;
        case kText: BltAlphaChannel32(&text); break;
        case kFill: RectFill32(s.dst.data(), s.rowLength, 0, 0, w, h, fillValue); break;
        }
        ++fillValue;  // a fill value whose bytes differ, changing every time
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
    PixelSetPath(PixelBestPath());
}

#ifdef VL_HAVE_PIXMAN
// The pixman counterparts: SRC copy; the ARGB array (a8r8g8b8 on this
// little-endian host) by SRC into x8r8g8b8, which is BGRA32 in memory, and
// into x8b8g8r8, which is RGBA32 (red and blue change places); OVER of an
// opaque source through an a1 or a8 mask, OVER of a solid colour through an
// a8 mask, and pixman_fill.
void RunPixman(benchmark::State& state, Kernel k, int sizeIndex) {
    Scene& s = SceneFor(sizeIndex);
    const int32_t w = s.size.w, h = s.size.h, stride = s.rowLength * 4;
    auto* srcBits = reinterpret_cast<uint32_t*>(s.src.data());
    auto* dstBits = reinterpret_cast<uint32_t*>(s.dst.data());
    // a1 rows must be a multiple of 4 bytes long.
    const int32_t a1Stride = ((s.rowLength + 31) / 32) * 4;
    std::vector<uint32_t> a1(static_cast<size_t>(a1Stride / 4) * h);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(a1.data()) + static_cast<size_t>(y) * a1Stride,
                    s.mask.data() + static_cast<size_t>(y) * s.maskBpr, static_cast<size_t>(s.maskBpr));
    const uint8_t* plane = k == kBlendMixed ? s.mixed.data() : k == kText ? s.glyphs.data() : s.disc.data();
    const bool convert = k == kConvert || k == kConvertSwap;
    pixman_image_t* src = convert ? pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, s.argb.data(), w * 4)
                                  : pixman_image_create_bits(k == kCopy ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, w, h,
                                                             srcBits, stride);
    const pixman_format_code_t dstFormat = k == kConvert ? PIXMAN_x8r8g8b8
                                           : k == kConvertSwap ? PIXMAN_x8b8g8r8
                                                               : PIXMAN_a8r8g8b8;
    pixman_image_t* dst = pixman_image_create_bits(dstFormat, w, h, dstBits, stride);
    pixman_image_t* mask = nullptr;
    if (k == kMask) mask = pixman_image_create_bits(PIXMAN_a1, w, h, a1.data(), a1Stride);
    else if (k == kMaskedCopy || k == kBlendSprite || k == kBlendMixed || k == kText)
        mask = pixman_image_create_bits(PIXMAN_a8, w, h,
                                        reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(plane)), s.planeBpr);
    pixman_color_t gold = {0xFFFF, 0xD0D0, 0x2020, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&gold);
    uint32_t fillValue = 0x10203040;
    for (auto _ : state) {
        switch (k) {
        case kCopy: case kConvert: case kConvertSwap:
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
            break;
        case kText: pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, dst, 0, 0, 0, 0, 0, 0, w, h); break;
        case kFill: pixman_fill(dstBits, s.rowLength, 32, 0, 0, w, h, fillValue); break;
        default: pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, w, h); break;
        }
        ++fillValue;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
    for (pixman_image_t* image : {src, dst, mask, solid})
        if (image) pixman_image_unref(image);
}
#endif

// Keeps the fastest time of each run and prints the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const double t = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            const std::string name = r.benchmark_name();
            auto it = best_.find(name);
            if (it == best_.end() || t < it->second) best_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintSummary() const {
        for (int si = 0; si < 2; ++si) {
            const std::string size = SizeName(kSizes[si]);
            const double pixels = static_cast<double>(kSizes[si].w) * kSizes[si].h;
            auto time = [&](const std::string& kernel, const char* path) {
                auto it = best_.find(kernel + "/" + size + "/" + path);
                return it == best_.end() ? 0.0 : it->second;
            };
            const double memcpyT = time("memcpy", "-"), memsetT = time("memset", "-");
            std::printf("\n%s  (memcpy %.0f Mpixel/s, memset %.0f Mpixel/s)\n", size.c_str(),
                        memcpyT > 0 ? pixels / memcpyT / 1e6 : 0.0, memsetT > 0 ? pixels / memsetT / 1e6 : 0.0);
            std::printf("%-14s %14s %14s %10s %14s\n", "kernel", "scalar Mpx/s", "fast Mpx/s", "of memcpy",
                        "pixman Mpx/s");
            for (int k = kCopy; k <= kFill; ++k) {
                const double scalar = time(kKernelNames[k], "scalar"), fast = time(kKernelNames[k], "fast");
                const double pixman = time(kKernelNames[k], "pixman");
                const double base = k == kFill ? memsetT : memcpyT;
                auto rate = [&](double t) { return t > 0 ? pixels / t / 1e6 : 0.0; };
                std::printf("%-14s %14.0f %14.0f %9.0f%% %14.0f%s\n", kKernelNames[k], rate(scalar), rate(fast),
                            fast > 0 ? 100.0 * base / fast : 0.0, rate(pixman), k == kFill ? "  (fill: of memset)" : "");
            }
        }
    }

private:
    std::map<std::string, double> best_;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    for (int si = 0; si < 2; ++si) {
        const std::string size = SizeName(kSizes[si]);
        for (int k = kMemcpy; k <= kFill; ++k) {
            const std::string base = std::string(kKernelNames[k]) + "/" + size;
            if (k == kMemcpy || k == kMemset) {
                benchmark::RegisterBenchmark((base + "/-").c_str(), RunKernel, static_cast<Kernel>(k), si,
                                             PixelBestPath())
                    ->Unit(benchmark::kMicrosecond);
                continue;
            }
            benchmark::RegisterBenchmark((base + "/scalar").c_str(), RunKernel, static_cast<Kernel>(k), si,
                                         vlPixelPath::Scalar)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((base + "/fast").c_str(), RunKernel, static_cast<Kernel>(k), si,
                                         PixelBestPath())
                ->Unit(benchmark::kMicrosecond);
#ifdef VL_HAVE_PIXMAN
            benchmark::RegisterBenchmark((base + "/pixman").c_str(), RunPixman, static_cast<Kernel>(k), si)
                ->Unit(benchmark::kMicrosecond);
#endif
        }
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
