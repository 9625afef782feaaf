// The central blit and the window update on a 1920 x 1080 display,
// headless, against their anchors on the same data in the same iteration:
//
// alpha_blit: SafeBlt of a 64 x 64 image with an alpha plane into the
//   display's background copy, at 256 positions, against pixman's OVER of
//   the same pixels through the same 8-bit mask (x8r8g8b8 source, a8 mask,
//   x8r8g8b8 destination) at the same positions.
// update: UpdateDisplayRect of the whole frame into the window, against a
//   memcpy of one frame.
//
// Each iteration times both sides one after the other; the counters give
// the two times and the share of the anchor's speed we reach (anchor time
// / our time: 1.0 is as fast).

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/errors.h"
#include "display_call.h"
#include "core/fields.h"
#include "display/displaylib.h"
#include "display/graphicslib.h"
#include "display/safeblt.h"
#include "events/eventqueue.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/state.h"
#include "vm/vmapi.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kTile = 64, kPositions = 256;
using Clock = std::chrono::steady_clock;

struct Player : BenchPlayer {
    Player() : BenchPlayer(kWidth, kHeight) {}
};

void Report(benchmark::State& state, double ours, double anchor, const char* oursName, const char* anchorName) {
    const double n = double(state.iterations());
    if (n == 0) return;
    state.counters[oursName] = ours / n * 1e3;
    state.counters[anchorName] = anchor / n * 1e3;
    state.counters["share_of_anchor"] = ours > 0 ? anchor / ours : 0;
}

void BM_AlphaBlit(benchmark::State& state) {
    Player p;
    if (!p.ok) {
        state.SkipWithError("the display did not open");
        return;
    }
    // A 64 x 64 image and its alpha plane: a gradient of weights, so every
    // blend path of both sides runs.
    vlBitMap* src = AllocVLBitMapPlain(kTile, kTile);
    vlPlane* alpha = AllocAlphaBitMap(kTile, kTile, 1);
    std::vector<uint32_t> srcPixels;
    std::vector<uint8_t> maskBytes;
    FillGradientTile(src, alpha, kTile, &srcPixels, &maskBytes);
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight, 0x000080);
    pixman_image_t* pSrc =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, kTile, kTile, srcPixels.data(), kTile * 4);
    pixman_image_t* pMask = pixman_image_create_bits(PIXMAN_a8, kTile, kTile,
                                                     reinterpret_cast<uint32_t*>(maskBytes.data()), kTile);
    pixman_image_t* pDst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, frame.data(), kWidth * 4);
    int32_t xs[kPositions], ys[kPositions];
    for (int i = 0; i < kPositions; i++) {
        xs[i] = (i * 467) % (kWidth - kTile);
        ys[i] = (i * 263) % (kHeight - kTile);
    }
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        for (int i = 0; i < kPositions; i++) {
            pixman_image_composite32(PIXMAN_OP_OVER, pSrc, pMask, pDst, 0, 0, 0, 0, xs[i], ys[i], kTile, kTile);
        }
        benchmark::ClobberMemory();
        const auto a1 = Clock::now();
        for (int i = 0; i < kPositions; i++) {
            SafeBlt(p.vm, src, 0, 0, nullptr, xs[i], ys[i], kTile, kTile, kTile, kTile, kWidth, kHeight,
                    BLIT_BACKGROUND | BLIT_NOSHOW, nullptr, alpha, nullptr);
        }
        benchmark::ClobberMemory();
        const auto a2 = Clock::now();
        anchor += std::chrono::duration<double>(a1 - a0).count();
        ours += std::chrono::duration<double>(a2 - a1).count();
        state.SetIterationTime(std::chrono::duration<double>(a2 - a1).count());
    }
    Report(state, ours, anchor, "safeblt_ms", "pixman_ms");
    state.SetItemsProcessed(state.iterations() * kPositions);
    pixman_image_unref(pSrc);
    pixman_image_unref(pMask);
    pixman_image_unref(pDst);
    FreeAlphaBitMap(alpha);
    FreeVLBitMap(src);
}
BENCHMARK(BM_AlphaBlit)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FullFrameUpdate(benchmark::State& state) {
    Player p;
    if (!p.ok) {
        state.SkipWithError("the display did not open");
        return;
    }
    std::vector<uint32_t> from(size_t(kWidth) * kHeight, 0x000080), to(from.size());
    const size_t bytes = from.size() * sizeof(uint32_t);
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto a1 = Clock::now();
        UpdateDisplayRect(p.display->backgroundCopy, 0, 0, p.display, 0, 0, kWidth, kHeight, 0);
        benchmark::ClobberMemory();
        const auto a2 = Clock::now();
        anchor += std::chrono::duration<double>(a1 - a0).count();
        ours += std::chrono::duration<double>(a2 - a1).count();
        state.SetIterationTime(std::chrono::duration<double>(a2 - a1).count());
    }
    Report(state, ours, anchor, "update_ms", "memcpy_ms");
}
BENCHMARK(BM_FullFrameUpdate)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
