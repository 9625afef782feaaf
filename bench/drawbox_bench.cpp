// A FILLCOLOR box on the straight road (no image: the fill goes into the
// window and the background copy of a 1920 x 1080 headless display, or
// into a selected brush) against memset over the same area, one after the
// other in each iteration. The counters give both times and their ratio
// (memset's time / ours, in percent: 100 means as fast as one memset).
// The display road fills two pictures (the window's and the background
// copy), so its anchor is also given as two memsets.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "display/drawtags.h"
#include "display_call.h"
#include "image/drawboxes.h"
#include "image/drawlib.h"
#include "pixel/drawstyle.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
using Clock = std::chrono::steady_clock;

struct Player : BenchPlayer {
    Player() : BenchPlayer(kWidth, kHeight) {
        if (!ok) return;
        InitDrawLib(vm);
        vmSetTop(vm, 0);
        GetDrawStyle()->fillStyle = FILLCOLOR;
    }
    ~Player() { CleanupDrawLib(); }
};

// range(0): the box's side; range(1): 0 the display, 1 a selected brush of
// the display's size.
void BM_PlainBox(benchmark::State& state) {
    const int32_t side = int32_t(state.range(0));
    const bool brush = state.range(1) != 0;
    const int32_t w = std::min(side, kWidth), h = std::min(side, kHeight);
    Player p;
    if (!p.ok) {
        state.SkipWithError("the display did not open");
        return;
    }
    if (brush && (CallDisplayCommand(p.vm, "createbrush", {1, kWidth, kHeight, 0}, false, kWidth, kHeight) != 0 ||
                  CallDisplayCommand(p.vm, "selectbrush", {1}, false, kWidth, kHeight) != 0)) {
        state.SkipWithError("no brush selected");
        return;
    }
    vlDrawTransform transform{};
    CopyDefaultDrawTransform(&transform);
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    double boxSeconds = 0, memsetSeconds = 0;
    uint32_t colour = 0x102030;
    for (auto _ : state) {
        colour ^= 0x00FF00;
        const auto t0 = Clock::now();
        DrawPlainBoxShape(p.vm, 0, 0, w, h, colour, GetDrawStyle(), &transform, nullptr, 0);
        const auto t1 = Clock::now();
        for (int32_t y = 0; y < h; y++) std::memset(&frame[size_t(y) * kWidth], int(colour & 0xFF), size_t(w) * 4);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        boxSeconds += std::chrono::duration<double>(t1 - t0).count();
        memsetSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["box_us"] = boxSeconds / n * 1e6;
    state.counters["memset_us"] = memsetSeconds / n * 1e6;
    state.counters["memset_per_box_pct"] = boxSeconds > 0 ? memsetSeconds / boxSeconds * 100 : 0;
    state.counters["two_memsets_per_box_pct"] = boxSeconds > 0 ? 2 * memsetSeconds / boxSeconds * 100 : 0;
}
BENCHMARK(BM_PlainBox)
    ->ArgsProduct({{64, 512, 1920}, {0, 1}})
    ->ArgNames({"side", "brush"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
