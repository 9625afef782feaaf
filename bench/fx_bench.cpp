// The frames of the transition effects (every id but SCROLL's 47-54, which
// wait for the move engine) at their normal speed, headless, pacing off, on a 640 x 480 and a 1920 x 1080
// display, three ways:
//
// bgpic: DisplayTransitionFX of a whole-display BGPic (plain mode);
// layer-plain: ShowLayerFX of a hidden whole-display layer (plain mode:
//   nothing above it, no transparency);
// layer-mode: the same with "forcerealtimelayers" (the effect images and
//   the layer system's refresh).
//
// The effect runner's observer times each frame and sums the area its
// pieces draw. A frame's cost is the time from the end of the first frame
// to the end of the last over the frames between (the set-up and the first
// frame, which share a call, are left out). In the same iteration, after
// the effect, memcpy copies exactly the bytes those frames drew (the
// anchor of the aim: a plain-mode frame within 3x a memcpy of the area it
// draws, as it writes the window and the background copy) and one whole
// frame. Counters: our frame and the two copies in microseconds, the
// frames after the first, the pieces a frame draws, our frame over the
// copy of its area and over the copy of a whole frame, and the whole
// command (set-up and first frame included) over all its frames, in
// microseconds and over the copy of a frame. For the scaling
// effects (ZOOM, STRETCH, TURNDOWN, ZOOMIN/OUT, CRUSH, FLIPCOIN) pixman scales a picture of
// a quarter of the frame to the whole frame by nearest neighbour once a
// frame in the same iteration (the same pixel count as our frame writes).
// For WATER and STRUDEL OpenCV's remap (nearest, one thread) moves a whole
// frame's pixels to the points the effect's kernel reads at its strongest
// frame (maps made once), once a frame in the same iteration: the
// reference for the kernels, which read two pictures at those points.
// The whole-picture effects run only as BGPics (elsewhere the runner takes
// HSTRIPES instead).
//
// BM_PuzzleSetUp: PUZZLE's tile order at 1920 x 1080 with 5-pixel tiles
// (83,545 tiles) against memcpy of one 1920 x 1080 frame, interleaved.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "display/layer.h"
#include "display_call.h"
#include "fx/context.h"
#include "fx/draw.h"
#include "fx/fxlib.h"
#include "fx/whole.h"
#include "host/video.h"
#include "pixel/ripple.h"
#include "pixel/swirl.h"
#include "platform/bitmap.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Way { kBGPic, kLayerPlain, kLayerMode };

// What the observer saw of one run.
struct Watch {
    int32_t frames = 0;
    Clock::time_point first, last;
    int64_t frameArea = 0, area = 0;  // this frame's pieces; frames 2.. in all
    int64_t framePieces = 0, pieces = 0;
} watch;

void OnPiece(const vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h) {
    const int64_t x1 = std::max(x, 0), y1 = std::max(y, 0);
    const int64_t x2 = std::min<int64_t>(int64_t{x} + w, fx->width), y2 = std::min<int64_t>(int64_t{y} + h, fx->height);
    if (x2 > x1 && y2 > y1) {
        watch.frameArea += (x2 - x1) * (y2 - y1);
        watch.framePieces++;
    }
}

void OnFrame(const vlFXContext*) {
    const Clock::time_point now = Clock::now();
    if (++watch.frames == 1) {
        watch.first = now;
    } else {
        watch.area += watch.frameArea;
        watch.pieces += watch.framePieces;
    }
    watch.last = now;
    watch.frameArea = watch.framePieces = 0;
}

// A command with number arguments and, when type >= 0, the options table
// {type, forcerealtimelayers}. 0 or the error code.
int Command(vlState* vm, const char* name, std::initializer_list<int32_t> numbers, int32_t type = -1,
            bool realtime = false) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    for (int32_t n : numbers) vmPushNumber(vm, n);
    if (type >= 0) {
        vmNewTable(vm);
        SetTableIntField(vm, "type", type);
        if (realtime) SetTableIntField(vm, "forcerealtimelayers", 1);
    }
    const int status = vmProtectedCall(vm, int(numbers.size()) + (type >= 0 ? 1 : 0), 0, 0);
    vmSetTop(vm, 0);
    return status != 0 ? status : LastErrorCode;
}

bool Scales(int32_t e) { return (e >= 55 && e <= 69) || (e >= 118 && e <= 131); }

// pixman's nearest-neighbour scaling of a quarter-frame picture to the
// whole frame, once; its time in seconds.
double PixmanScale(pixman_image_t* src, pixman_image_t* dst, int32_t w, int32_t h) {
    const auto t0 = Clock::now();
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool Remaps(int32_t e) { return e >= 134 && e <= 138; }

// OpenCV's packed maps of the points WATER (at its middle frame, normal
// speed) or STRUDEL (at 360 degrees) reads: the kernel run on a picture
// whose pixels name their own places.
cv::Mat RemapMaps(int32_t effect, int32_t w, int32_t h) {
    std::vector<uint32_t> places(size_t(w) * size_t(h)), points(places.size());
    for (size_t i = 0; i < places.size(); i++) places[i] = uint32_t(i);
    std::vector<double> sines(kRippleSineEntries), cosines(kSwirlTableEntries);
    if (effect == 138) {
        vlSwirlParams p = {};
        p.src = places.data(), p.dst = points.data();
        p.srcRowLength = p.backgroundRowLength = p.dstRowLength = w;
        p.sines = sines.data(), p.cosines = cosines.data(), p.format = PIXFMT_BGRA32, p.width = w, p.height = h;
        InitSwirlTables(&p);
        SwirlPixels32(&p, 360);
    } else {
        static constexpr double kWavelength[4] = {32.0, 64.0, 16.0, 8.0};
        std::vector<int32_t> distances(places.size());
        vlRippleParams p = {};
        p.src = places.data(), p.dst = points.data();
        p.srcRowLength = p.dstRowLength = w;
        p.distances = distances.data(), p.sines = sines.data();
        p.wavelength = kWavelength[effect - 134], p.amplitudeStep = 0.05, p.halfFrames = 25;
        p.width = w, p.height = h, p.format = PIXFMT_BGRA32;
        p.centreX = w / 2, p.centreY = h / 2, p.ringRadius = std::max(w / 2, h / 2);
        InitRippleTables(&p);
        RipplePixels32(&p, 25);
    }
    cv::Mat x(h, w, CV_32FC1), y(h, w, CV_32FC1), packed, unused;
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++) {
            const uint32_t from = points[size_t(r) * size_t(w) + size_t(c)];
            x.at<float>(r, c) = float(from % uint32_t(w));
            y.at<float>(r, c) = float(from / uint32_t(w));
        }
    cv::convertMaps(x, y, packed, unused, CV_16SC2, true);
    return packed;
}

void BM_Effect(benchmark::State& state) {
    const int32_t effect = int32_t(state.range(0));
    const int32_t width = state.range(1) == 0 ? 640 : 1920, height = state.range(1) == 0 ? 480 : 1080;
    const Way way = Way(state.range(2));
    BenchPlayer p(width, height);
    vlhost::HostSetFrameSyncNoWait(true);
    bool ok = p.ok && InitLayersLib(p.vm) == 0 && InitTransitionFXLib(p.vm) == 0;
    vmSetTop(p.vm, 0);
    // Two gradients in opposite directions, as BGPics or as brush 1.
    ok = ok && Command(p.vm, "creategradientbgpic", {2, 2, 0xFF0000, 0x0000FF, width, height, 30}) == 0 &&
         Command(p.vm, "creategradientbgpic", {3, 2, 0x00FF00, 0xFFFF00, width, height, 210}) == 0;
    if (way != kBGPic) {
        ok = ok && Command(p.vm, "displaybgpic", {2}) == 0 && Command(p.vm, "enablelayers", {}) == 0 &&
             Command(p.vm, "creategradientbrush", {1, width, height, 2, 0x00FF00, 0xFFFF00, 210}) == 0 &&
             Command(p.vm, "displaybrush", {1, 0, 0}) == 0 && CountLayers(CurrentBGPic) == 1;
    }
    if (!ok) {
        state.SkipWithError("no display");
        return;
    }
    FXObserver = {nullptr, OnPiece, OnFrame};
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    std::vector<uint8_t> from(frameBytes, 0x5A), to(frameBytes);
    std::vector<uint32_t> quarter(size_t(width / 2) * size_t(height / 2), 0x12345678u), scaled(frameBytes / 4);
    pixman_image_t* const small =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, width / 2, height / 2, quarter.data(), width / 2 * 4);
    pixman_image_t* const large = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, scaled.data(), width * 4);
    pixman_transform_t half;
    pixman_transform_init_scale(&half, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
    pixman_image_set_transform(small, &half);
    pixman_image_set_filter(small, PIXMAN_FILTER_NEAREST, nullptr, 0);
    cv::setNumThreads(1);
    const cv::Mat maps = Remaps(effect) ? RemapMaps(effect, width, height) : cv::Mat();
    const cv::Mat remapFrom(height, width, CV_8UC4, from.data());
    cv::Mat remapTo(height, width, CV_8UC4);
    double ours = 0, areaCopy = 0, frameCopy = 0, pixman = 0, remap = 0, whole = 0;
    int64_t frames = 0, pieces = 0, allFrames = 0;
    int32_t bgpic = 3;
    for (auto _ : state) {
        if (way != kBGPic && Command(p.vm, "hidelayer", {1}) != 0) {
            state.SkipWithError("HideLayer failed");
            break;
        }
        watch = Watch{};
        const auto e0 = Clock::now();
        const int err = way == kBGPic ? Command(p.vm, "displaytransitionfx", {bgpic}, effect)
                                      : Command(p.vm, "showlayerfx", {1}, effect, way == kLayerMode);
        if (err != 0 || watch.frames < 2) {
            state.SkipWithError("the effect did not run two frames");
            break;
        }
        const auto e1 = Clock::now();
        bgpic = 5 - bgpic;
        whole += std::chrono::duration<double>(e1 - e0).count();
        allFrames += watch.frames;
        const auto c0 = Clock::now();
        for (int64_t left = watch.area * 4; left > 0; left -= int64_t(frameBytes)) {
            std::memcpy(to.data(), from.data(), size_t(std::min<int64_t>(left, int64_t(frameBytes))));
            benchmark::ClobberMemory();
        }
        const auto c1 = Clock::now();
        std::memcpy(to.data(), from.data(), frameBytes);
        benchmark::ClobberMemory();
        const auto c2 = Clock::now();
        const int32_t between = watch.frames - 1;
        const double mine = std::chrono::duration<double>(watch.last - watch.first).count();
        ours += mine;
        areaCopy += std::chrono::duration<double>(c1 - c0).count();
        frameCopy += std::chrono::duration<double>(c2 - c1).count() * between;
        if (Scales(effect)) pixman += PixmanScale(small, large, width, height) * between;
        if (!maps.empty()) {
            const auto r0 = Clock::now();
            cv::remap(remapFrom, remapTo, maps, cv::noArray(), cv::INTER_NEAREST);
            benchmark::ClobberMemory();
            remap += std::chrono::duration<double>(Clock::now() - r0).count() * between;
        }
        frames += between;
        pieces += watch.pieces;
        state.SetIterationTime(mine / between);
    }
    if (frames > 0) {
        state.counters["frame_us"] = ours / double(frames) * 1e6;
        state.counters["memcpy_area_us"] = areaCopy / double(frames) * 1e6;
        state.counters["memcpy_frame_us"] = frameCopy / double(frames) * 1e6;
        state.counters["frames"] = double(frames) / double(state.iterations());
        state.counters["pieces"] = double(pieces) / double(frames);
        state.counters["x_area"] = areaCopy > 0 ? ours / areaCopy : 0;
        state.counters["x_frame"] = frameCopy > 0 ? ours / frameCopy : 0;
        // The whole command (set-up and first frame too) over all its frames.
        state.counters["effect_us"] = whole / double(allFrames) * 1e6;
        state.counters["x_effect"] = frameCopy > 0 ? whole / double(allFrames) / (frameCopy / double(frames)) : 0;
        if (pixman > 0) {
            state.counters["pixman_us"] = pixman / double(frames) * 1e6;
            state.counters["x_pixman"] = ours / pixman;
        }
        if (remap > 0) {
            state.counters["remap_us"] = remap / double(frames) * 1e6;
            state.counters["x_remap"] = ours / remap;
        }
    }
    pixman_image_unref(small);
    pixman_image_unref(large);
    FXObserver = {};
    vlhost::HostSetFrameSyncNoWait(false);
    if (CurrentBGPic != nullptr) FreeBGPicLayers(p.vm, CurrentBGPic, 0);
    FreeLayerGlobals();
}

void Effects(benchmark::internal::Benchmark* b) {
    std::vector<int64_t> ids;
    for (int64_t e = 0; e <= 46; e++) ids.push_back(e);
    ids.push_back(83);
    for (int64_t e = 88; e <= 96; e++) ids.push_back(e);
    // SCROLL (47-54) waits for the move engine.
    for (int64_t e = 55; e <= 82; e++) ids.push_back(e);
    for (int64_t e : {99, 100, 101, 102, 103, 104, 108, 109, 110, 111, 112, 118, 119, 128, 129, 130, 131})
        ids.push_back(e);
    // The rolls, shapes, squeezes, fades and kernel families.
    for (int64_t e : {84, 85, 86, 87, 97, 98, 105, 106, 107}) ids.push_back(e);
    for (int64_t e = 114; e <= 117; e++) ids.push_back(e);
    for (int64_t e = 120; e <= 127; e++) ids.push_back(e);
    for (int64_t e = 132; e <= 139; e++) ids.push_back(e);
    b->ArgNames({"effect", "hd", "way"});
    for (int64_t size : {0, 1})
        for (int64_t way : {kBGPic, kLayerPlain, kLayerMode})
            for (int64_t e : ids)
                if (way == kBGPic || !IsWholePictureEffect(int32_t(e))) b->Args({e, size, way});
}
BENCHMARK(BM_Effect)->Apply(Effects)->UseManualTime()->Iterations(4)->Unit(benchmark::kMicrosecond);

void BM_PuzzleSetUp(benchmark::State& state) {
    const int32_t n = (1920 / 5 + 1) * (1080 / 5 + 1);
    const size_t frameBytes = size_t(1920) * 1080 * 4;
    std::vector<uint8_t> from(frameBytes, 0x5A), to(frameBytes);
    std::vector<int32_t> order(static_cast<size_t>(n));
    double ours = 0, copy = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        FXPuzzleOrder(order.data(), n);
        benchmark::DoNotOptimize(order.data());
        const auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), frameBytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        copy += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["tiles"] = n;
    state.counters["order_us"] = ours / double(state.iterations()) * 1e6;
    state.counters["memcpy_frame_us"] = copy / double(state.iterations()) * 1e6;
    state.counters["x_frame"] = copy > 0 ? ours / copy : 0;
}
BENCHMARK(BM_PuzzleSetUp)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
