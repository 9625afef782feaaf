// DisplayBrush against the bare central blit, headless, on a 1920 x 1080
// display with layers off: each iteration shows 256 brushes of 64 x 64
// pixels with alpha planes through the script command (pushed and called
// as a script line calls it) and then blits the same images at the same
// positions with the same flags through SafeBlt directly. The counters give
// both times and the command's overhead (our time / the bare blits' - 1).

#include <benchmark/benchmark.h>

#include <chrono>
#include <initializer_list>

#include "core/errors.h"
#include "display_call.h"
#include "core/fields.h"
#include "display/displaylib.h"
#include "display/graphicslib.h"
#include "display/safeblt.h"
#include "events/eventqueue.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/state.h"
#include "vm/vmapi.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kTile = 64, kBrushes = 256;
using Clock = std::chrono::steady_clock;

int Call(vlState* vm, const char* name, std::initializer_list<int32_t> numbers, bool options = false) {
    return CallDisplayCommand(vm, name, numbers, options, kWidth, kHeight);
}

struct Player : BenchPlayer {
    Player() : BenchPlayer(kWidth, kHeight) {}
};

void BM_DisplayBrush(benchmark::State& state) {
    Player p;
    if (!p.ok) {
        state.SkipWithError("the display did not open");
        return;
    }
    // Brush 1: a gradient of colours and weights, so every blend path runs.
    if (Call(p.vm, "createbrush", {1, kTile, kTile, 0}) != 0) {
        state.SkipWithError("no brush");
        return;
    }
    vlBitMap* bitmap = nullptr;
    int32_t w = 0, h = 0;
    GetBrushBitmaps(p.vm, {1, nullptr}, &bitmap, nullptr, nullptr, &w, &h);
    vlPlane* alpha = AllocAlphaBitMap(kTile, kTile, 1);
    for (int32_t y = 0; y < kTile; y++) {
        for (int32_t x = 0; x < kTile; x++) {
            WriteVLPixel(bitmap, x, y, uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x40, 0);
            alpha->memory[size_t(y) * size_t(alpha->bytesPerRow) + size_t(x)] = uint8_t((x + y) * 2);
        }
    }
    for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
        if (b->number == 1) b->alpha = alpha;
    }
    int32_t xs[kBrushes], ys[kBrushes];
    for (int i = 0; i < kBrushes; i++) {
        xs[i] = (i * 467) % (kWidth - kTile);
        ys[i] = (i * 263) % (kHeight - kTile);
    }
    const vlBGPic* canvas = CurrentBGPic;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        for (int i = 0; i < kBrushes; i++) {
            SafeBlt(p.vm, bitmap, 0, 0, nullptr, xs[i], ys[i], kTile, kTile, kTile, kTile, canvas->secondWidth,
                    canvas->secondHeight, BLIT_BACKGROUND | BLIT_REDRAWLAYERS, nullptr, alpha, canvas->clipRegion);
        }
        benchmark::ClobberMemory();
        const auto a1 = Clock::now();
        for (int i = 0; i < kBrushes; i++) {
            vmPushString(p.vm, "displaybrush");
            vmGetTable(p.vm, VL_GLOBALSINDEX);
            vmPushNumber(p.vm, 1);
            vmPushNumber(p.vm, xs[i]);
            vmPushNumber(p.vm, ys[i]);
            vmCall(p.vm, 3, 0);
        }
        benchmark::ClobberMemory();
        const auto a2 = Clock::now();
        anchor += std::chrono::duration<double>(a1 - a0).count();
        ours += std::chrono::duration<double>(a2 - a1).count();
        state.SetIterationTime(std::chrono::duration<double>(a2 - a1).count());
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["displaybrush_ms"] = ours / n * 1e3;
        state.counters["safeblt_ms"] = anchor / n * 1e3;
        state.counters["overhead"] = anchor > 0 ? ours / anchor - 1.0 : 0;
    }
    state.SetItemsProcessed(state.iterations() * kBrushes);
}
BENCHMARK(BM_DisplayBrush)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
