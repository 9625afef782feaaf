// Layer styles, with the layers library on a headless display, pacing off.
//
// - BM_MoveStyledLayer: two layers of one 128 x 128 brush with an alpha
//   plane on a 1280 x 480 display, far apart: a plain one and one styled
//   with a shadow (size 6, radius 5), a border (size 3) and a blur filter
//   (radius 5). Every frame each is moved by one pixel with TranslateLayer
//   (called as a script line calls it) and shown with VWait, which
//   composes what the move changed (the host's frame wait presents
//   without waiting), timed apart, so the two stand
//   interleaved in one run; the caches of the styled one are built once,
//   before the timing. Beside them, in the same iteration, pixman composes
//   the styled layer's frame area the plain way: the background copied
//   over the old and new area, a solid shadow through an 8-bit plane of
//   the layer's shown size, then the tile through its mask. Counters: the
//   three times and styled / plain (aim: at most 1.5).
// - BM_FirstBlur: a 512 x 512 brush layer with an alpha plane; each
//   iteration sets the blur filter (radius 5) with SetLayerFilter on it,
//   the first application, and VWait shows it: the filter cache built over
//   the pixels and the plane and the layer drawn. The filter is cleared
//   again (and shown) outside the
//   timing. Beside it OpenCV's GaussianBlur of the same four-channel
//   pixels and plane with the same kernel (11 x 11, sigma 5 / 3), and
//   sepFilter2D with that kernel, single-threaded.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "display/layer.h"
#include "display_call.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Calls a layer command with the numbers and, when filters is set, a style
// table {filters = {{name = "blur"}}} (or, with filters as the only
// argument, the filter list itself).
int CallLayer(vlState* vm, const char* name, std::initializer_list<double> numbers, bool filters, bool styleTable) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    for (double n : numbers) vmPushNumber(vm, n);
    int args = int(numbers.size());
    if (filters) {
        if (styleTable) {
            vmNewTable(vm);
            vmPushString(vm, "filters");
        }
        vmNewTable(vm);
        vmNewTable(vm);
        SetTableStringField(vm, "name", "blur");
        vmRawSetI(vm, -2, 0);
        if (styleTable) vmSetTable(vm, -3);
        args++;
    }
    const int status = vmProtectedCall(vm, args, 0, 0);
    vmSetTop(vm, 0);
    return status != 0 ? status : LastErrorCode;
}

// Brush number, size: a gradient brush with an alpha plane; its packed
// pixels and weights.
bool MakeTileBrush(BenchPlayer& p, int32_t number, int32_t tile, std::vector<uint32_t>* pixels,
                   std::vector<uint8_t>* weights) {
    if (CallDisplayCommand(p.vm, "createbrush", {number, tile, tile, 0}, false, 0, 0) != 0) return false;
    vlBitMap* bitmap = nullptr;
    GetBrushBitmaps(p.vm, {number, nullptr}, &bitmap, nullptr, nullptr, nullptr, nullptr);
    vlPlane* alpha = AllocAlphaBitMap(tile, tile, 1);
    if (bitmap == nullptr || alpha == nullptr) return false;
    FillGradientTile(bitmap, alpha, tile, pixels, weights);
    for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
        if (b->number == number) b->alpha = alpha;
    }
    return true;
}

// The move and the frame that shows it: TranslateLayer, then VWait (the
// host's frame wait presents without waiting), where the moved area is
// composed.
int Translate(vlState* vm, int32_t layer, int32_t dx) {
    vmPushString(vm, "translatelayer");
    vmGetTable(vm, VL_GLOBALSINDEX);
    vmPushNumber(vm, layer);
    vmPushNumber(vm, dx);
    vmPushNumber(vm, 0);
    if (const int err = vmProtectedCall(vm, 3, 0, 0); err != 0) return err;
    vmPushString(vm, "vwait");
    vmGetTable(vm, VL_GLOBALSINDEX);
    return vmProtectedCall(vm, 0, 0, 0);
}

void BM_MoveStyledLayer(benchmark::State& state) {
    constexpr int32_t kWidth = 1280, kHeight = 480, kTile = 128;
    BenchPlayer p(kWidth, kHeight);
    vlhost::HostSetFrameSyncNoWait(true);
    std::vector<uint32_t> srcPixels;
    std::vector<uint8_t> maskBytes;
    if (!p.ok || InitLayersLib(p.vm) != 0 || CallDisplayCommand(p.vm, "enablelayers", {}, false, 0, 0) != 0 ||
        !MakeTileBrush(p, 1, kTile, &srcPixels, &maskBytes) ||
        CallDisplayCommand(p.vm, "displaybrush", {1, 100, 150}, false, 0, 0) != 0 ||
        CallDisplayCommand(p.vm, "displaybrush", {1, 800, 150}, false, 0, 0) != 0 ||
        CallLayer(p.vm, "setlayershadow", {2, 1, double(0x80000000u), 5, 6}, false, false) != 0 ||
        CallLayer(p.vm, "setlayerborder", {2, 1, 0xFFFF00, 3}, false, false) != 0 ||
        CallLayer(p.vm, "setlayerstyle", {2}, true, true) != 0) {
        state.SkipWithError("no styled layer");
        return;
    }
    vmSetTop(p.vm, 0);
    // Warm: every cache of both layers built.
    for (int i = 0; i < 2; i++) {
        Translate(p.vm, 1, i == 0 ? 1 : -1);
        Translate(p.vm, 2, i == 0 ? 1 : -1);
    }
    const vlLayerState* shown = GetLayerByIndex(CurrentBGPic, 2)->front;
    const int32_t sw = shown->shownWidth, sh = shown->shownHeight, sy = shown->shownY;
    int32_t x = shown->shownX;

    std::vector<uint32_t> background(size_t(kWidth) * kHeight, 0x000080), frame(background);
    const int shadowStride = (sw + 3) / 4 * 4;
    std::vector<uint8_t> shadow(size_t(shadowStride) * size_t(sh), 0x60);
    pixman_image_t* pBack =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, background.data(), kWidth * 4);
    pixman_image_t* pDst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, frame.data(), kWidth * 4);
    pixman_image_t* pSrc = pixman_image_create_bits(PIXMAN_x8r8g8b8, kTile, kTile, srcPixels.data(), kTile * 4);
    pixman_image_t* pMask =
        pixman_image_create_bits(PIXMAN_a8, kTile, kTile, reinterpret_cast<uint32_t*>(maskBytes.data()), kTile);
    pixman_image_t* pShadow =
        pixman_image_create_bits(PIXMAN_a8, sw, sh, reinterpret_cast<uint32_t*>(shadow.data()), shadowStride);
    const pixman_color_t black{0, 0, 0, 0xFFFF};
    pixman_image_t* pBlack = pixman_image_create_solid_fill(&black);

    double plain = 0, styled = 0, pixman = 0;
    int32_t step = 1;
    for (auto _ : state) {
        auto t = Clock::now();
        const int32_t left = std::min(x, x + step);
        pixman_image_composite32(PIXMAN_OP_SRC, pBack, nullptr, pDst, left, sy, 0, 0, left, sy,
                                 sw + 1, sh);
        pixman_image_composite32(PIXMAN_OP_OVER, pBlack, pShadow, pDst, 0, 0, 0, 0, x + step + 6, sy + 6,
                                 sw, sh);
        pixman_image_composite32(PIXMAN_OP_OVER, pSrc, pMask, pDst, 0, 0, 0, 0, x + step + 3, sy + 3,
                                 kTile, kTile);
        benchmark::ClobberMemory();
        pixman += Since(t);
        t = Clock::now();
        Translate(p.vm, 1, step);
        benchmark::ClobberMemory();
        plain += Since(t);
        t = Clock::now();
        Translate(p.vm, 2, step);
        benchmark::ClobberMemory();
        const double s = Since(t);
        styled += s;
        state.SetIterationTime(s);
        x += step;
        step = -step;
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["plain_ms"] = plain / n * 1e3;
        state.counters["styled_ms"] = styled / n * 1e3;
        state.counters["pixman_ms"] = pixman / n * 1e3;
        state.counters["styled_per_plain"] = plain > 0 ? styled / plain : 0;
    }
    for (pixman_image_t* i : {pBack, pDst, pSrc, pMask, pShadow, pBlack}) pixman_image_unref(i);
    FreeBGPicLayers(p.vm, CurrentBGPic, 0);
    FreeLayerGlobals();
}
BENCHMARK(BM_MoveStyledLayer)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FirstBlur(benchmark::State& state) {
    constexpr int32_t kSide = 512, kWidth = 640, kHeight = 640;
    BenchPlayer p(kWidth, kHeight);
    vlhost::HostSetFrameSyncNoWait(true);
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> weights;
    if (!p.ok || InitLayersLib(p.vm) != 0 || CallDisplayCommand(p.vm, "enablelayers", {}, false, 0, 0) != 0 ||
        !MakeTileBrush(p, 1, kSide, &pixels, &weights) ||
        CallDisplayCommand(p.vm, "displaybrush", {1, 64, 64}, false, 0, 0) != 0) {
        state.SkipWithError("no layer");
        return;
    }
    cv::setNumThreads(1);
    const cv::Mat src(kSide, kSide, CV_8UC4, pixels.data());
    const cv::Mat plane(kSide, kSide, CV_8UC1, weights.data());
    cv::Mat dst, dstPlane;
    const double sigma = 5.0 / 3.0;
    const cv::Mat kernel = cv::getGaussianKernel(11, sigma, CV_64F);
    double ours = 0, gaussian = 0, separable = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        cv::GaussianBlur(src, dst, cv::Size(11, 11), sigma, sigma, cv::BORDER_REPLICATE);
        cv::GaussianBlur(plane, dstPlane, cv::Size(11, 11), sigma, sigma, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
        gaussian += Since(t);
        t = Clock::now();
        cv::sepFilter2D(src, dst, -1, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        cv::sepFilter2D(plane, dstPlane, -1, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
        separable += Since(t);
        t = Clock::now();
        // The filter set and the frame that shows it (VWait composes).
        const int err = CallLayer(p.vm, "setlayerfilter", {1}, true, false) != 0
                            ? 1
                            : CallDisplayCommand(p.vm, "vwait", {}, false, 0, 0);
        benchmark::ClobberMemory();
        const double s = Since(t);
        ours += s;
        state.SetIterationTime(s);
        if (err != 0 || CallLayer(p.vm, "setlayerfilter", {1, 0}, false, false) != 0 ||
            CallDisplayCommand(p.vm, "vwait", {}, false, 0, 0) != 0) {
            state.SkipWithError("SetLayerFilter failed");
            break;
        }
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["layer_ms"] = ours / n * 1e3;
        state.counters["gaussianblur_ms"] = gaussian / n * 1e3;
        state.counters["sepfilter2d_ms"] = separable / n * 1e3;
        state.counters["gaussianblur_per_layer"] = ours > 0 ? gaussian / ours : 0;
    }
    FreeBGPicLayers(p.vm, CurrentBGPic, 0);
    FreeLayerGlobals();
}
BENCHMARK(BM_FirstBlur)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
