// A scene of layers on a 1920 x 1080 display, headless, pacing off: 1000
// layers of one 64 x 64 brush with an alpha plane, each moved by one pixel
// with the TranslateLayer command (pushed and called as a script line calls
// it) every frame, so that every frame recomposes each layer's old and new
// area from the background and the layers over it and shows it on the
// window. In the same iteration, before it, pixman composes the same scene
// the plain way: a copy of the background, then 1000 OVER composites of the
// same pixels through the same 8-bit mask at the same positions; and a
// memcpy of one frame. The layers stand on a lattice (scattered:0) or
// evenly scattered (scattered:1). With domove:1 move lists of LAYER
// entries move them instead of 1000 TranslateLayer calls: two DoMoves of
// 500 entries a frame (a list holds at most 512), the lists made before
// the timing. The
// counters give the three times, our frame rate
// (aim: at least 60) and the allocations our frames made (aim: none once
// warm; counted by wrapping the C allocator).

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "display/layer.h"
#include "display/movelist.h"
#include "display_call.h"
#include "frame_counts.h"
#include "pixman_scene.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

std::atomic<long> Allocations{0};

}  // namespace

extern "C" void* malloc(size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kTile = 64, kLayers = 1000;
using Clock = std::chrono::steady_clock;

int Call(vlState* vm, const char* name, std::initializer_list<int32_t> numbers) {
    return CallDisplayCommand(vm, name, numbers, false, kWidth, kHeight);
}

// The scene of BM_TranslateLayers: the layers shown on the lattice or
// scattered, the move lists when asked for, and pixman's scene.
struct LayerScene {
    BenchPlayer p{kWidth, kHeight};
    bool domove;
    int32_t xs[kLayers], ys[kLayers];
    std::vector<uint32_t> srcPixels;
    std::vector<uint8_t> maskBytes;
    std::unique_ptr<PixmanScene> scene;
    const char* error = nullptr;

    LayerScene(bool scattered, bool moveLists) : domove(moveLists) {
        vlhost::HostSetFrameSyncNoWait(true);
        if (!p.ok || InitLayersLib(p.vm) != 0 || Call(p.vm, "enablelayers", {}) != 0 ||
            Call(p.vm, "createbrush", {1, kTile, kTile, 0}) != 0) {
            error = "no display with layers";
            return;
        }
        vmSetTop(p.vm, 0);
        // Brush 1: the gradient tile.
        MakeGradientBrush(p.vm, 1, kTile, &srcPixels, &maskBytes);
        // Two scenes: the layers on a lattice, whose rows bunch them (a moved
        // area meets about 24 layers), or scattered evenly by a fixed
        // pseudo-random sequence (about 9).
        uint32_t seed = 12345;
        const auto next = [&seed](int32_t range) {
            seed = seed * 1664525u + 1013904223u;
            return int32_t((uint64_t(seed >> 8) * uint64_t(range)) >> 24);
        };
        for (int i = 0; i < kLayers; i++) {
            xs[i] = !scattered ? (i * 467) % (kWidth - kTile - 1) : next(kWidth - kTile - 1);
            ys[i] = !scattered ? (i * 263) % (kHeight - kTile) : next(kHeight - kTile);
            Call(p.vm, "displaybrush", {1, xs[i], ys[i]});
        }
        if (CountLayers(CurrentBGPic) != kLayers) {
            error = "the layers were not made";
            return;
        }
        // Move lists 10 and 11 put every layer one pixel right, 20 and 21
        // back: a list holds at most 512 entries.
        for (int i = 0; domove && i < kLayers; i++) {
            for (int32_t way : {1, 2}) {
                const int32_t list = way * 10 + (i < kLayers / 2 ? 0 : 1);
                if (Call(p.vm, "addmove", {list, VL_OBJ_LAYER, i + 1, xs[i] + (way == 1 ? 1 : 0), ys[i], 2}) != 0) {
                    error = "no move list";
                    return;
                }
            }
        }
        scene = std::make_unique<PixmanScene>(kWidth, kHeight, kTile, srcPixels.data(), maskBytes.data());
    }
    ~LayerScene() {
        if (!p.ok) return;
        FreeAllMoveLists(p.vm);
        FreeBGPicLayers(p.vm, CurrentBGPic, 0);
        FreeLayerGlobals();
    }
    LayerScene(const LayerScene&) = delete;
    LayerScene& operator=(const LayerScene&) = delete;

    // Our frame: every layer moved by step (1 right, -1 back), then VWait,
    // which composes what the moves changed and shows it (the host's frame
    // wait presents without waiting).
    [[gnu::noinline]] void OurFrame(int32_t step) {
        for (int32_t half = 0; domove && half < 2; half++) Call(p.vm, "domove", {(step > 0 ? 10 : 20) + half});
        for (int i = 1; !domove && i <= kLayers; i++) {
            vmPushString(p.vm, "translatelayer");
            vmGetTable(p.vm, VL_GLOBALSINDEX);
            vmPushNumber(p.vm, i);
            vmPushNumber(p.vm, step);
            vmPushNumber(p.vm, 0);
            vmCall(p.vm, 3, 0);
        }
        Call(p.vm, "vwait", {});
        benchmark::ClobberMemory();
    }
    [[gnu::noinline]] void AnchorFrame(int32_t step) { scene->Compose(xs, ys, kLayers, step > 0 ? 1 : 0); }
    [[gnu::noinline]] void CopyFrame() { scene->CopyFrame(); }
};

void BM_TranslateLayers(benchmark::State& state) {
    LayerScene s(state.range(0) != 0, state.range(1) != 0);
    if (s.error != nullptr) {
        state.SkipWithError(s.error);
        return;
    }
    FrameTimes times;
    long frames = 0, warmAllocations = 0;
    int32_t step = 1;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        s.CopyFrame();
        const auto a1 = Clock::now();
        s.AnchorFrame(step);
        const auto a2 = Clock::now();
        const long before = Allocations.load(std::memory_order_relaxed);
        s.OurFrame(step);
        const auto a3 = Clock::now();
        // The first two frames warm the caches up.
        if (frames++ >= 2) warmAllocations += Allocations.load(std::memory_order_relaxed) - before;
        step = -step;
        times.Add(state, a0, a1, a2, a3);
    }
    times.Report(state, "layers_ms");
    state.counters["warm_allocations"] = double(warmAllocations);
}
BENCHMARK(BM_TranslateLayers)
    ->ArgNames({"scattered", "domove"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// `layer_bench --frames N [scattered [domove]]`: instruction counts per
// frame (frame_counts.h); the lattice through TranslateLayer unless given.
int main(int argc, char** argv) {
    if (const int frames = FramesArgument(argc, argv); frames > 0) {
        LayerScene s(argc >= 4 && std::atoi(argv[3]) != 0, argc >= 5 && std::atoi(argv[4]) != 0);
        if (s.error != nullptr) {
            std::fprintf(stderr, "%s\n", s.error);
            return 1;
        }
        return RunCountedFrames(
            frames, [&](int i) { s.OurFrame(i & 1 ? -1 : 1); }, [&](int i) { s.AnchorFrame(i & 1 ? -1 : 1); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
