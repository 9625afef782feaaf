// Flip of a 1920 x 1080 double buffer, headless, against a memcpy of one
// frame in the same iteration:
//
// whole: the damage list marked full (one rectangle covering the BGPic), so
//   Flip copies the whole buffer into the work bitmap and shows it.
// rects: 100 separate 16 x 16 damage rectangles spread over the frame,
//   merged and each copied and shown on its own.
//
// Flip(0) as a script calls it, so no frame wait is timed. Each iteration
// times the memcpy and the Flip one after the other; the counters give the
// two times and their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "display/damage.h"
#include "display_call.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kRects = 100, kSide = 16;
using Clock = std::chrono::steady_clock;

void BM_Flip(benchmark::State& state) {
    const bool whole = state.range(0) == 1;
    BenchPlayer p(kWidth, kHeight);
    if (!p.ok || CallDisplayCommand(p.vm, "begindoublebuffer", {}, false, kWidth, kHeight) != 0) {
        state.SkipWithError("no double-buffered display");
        return;
    }
    std::vector<uint32_t> from(size_t(kWidth) * kHeight, 0x000080), to(from.size());
    const size_t bytes = from.size() * sizeof(uint32_t);
    double flipSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto c0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto c1 = Clock::now();
        if (whole) {
            AddDamageRect(p.display, 0, 0, kWidth, kHeight);
        } else {
            for (int32_t i = 0; i < kRects; i++) {
                AddDamageRect(p.display, (i % 10) * 190 + 5, (i / 10) * 105 + 5, kSide, kSide);
            }
        }
        if (CallDisplayCommand(p.vm, "flip", {0}, false, kWidth, kHeight) != 0) {
            state.SkipWithError("Flip failed");
            return;
        }
        benchmark::ClobberMemory();
        const auto c2 = Clock::now();
        copySeconds += std::chrono::duration<double>(c1 - c0).count();
        flipSeconds += std::chrono::duration<double>(c2 - c1).count();
        state.SetIterationTime(std::chrono::duration<double>(c2 - c1).count());
    }
    const double n = double(state.iterations());
    state.counters["flip_ms"] = flipSeconds / n * 1e3;
    state.counters["memcpy_ms"] = copySeconds / n * 1e3;
    state.counters["x_memcpy"] = copySeconds > 0 ? flipSeconds / copySeconds : 0;
}
BENCHMARK(BM_Flip)->ArgName("whole")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
