// Double buffering on a 1920 x 1080 display, headless, layers off.
//
// BM_Frame: a whole double-buffered frame as a script builds it, each
//   command pushed and called as a script line calls it: Cls(colour), N
//   DisplayBrush calls of one 64 x 64 brush with an 8-bit alpha plane, and
//   Flip(0) (no frame wait). In the same iteration, before it, pixman
//   builds the same frame the plain way (a fill, N OVER composites of the
//   same pixels through the same a8 mask at the same positions, and one
//   copy of the frame into a window-sized picture), and memcpy copies one
//   frame. The counters give the three times and our time over pixman's
//   (aim: at most 1.25); before timing, the window's pixels are compared
//   with pixman's picture once (the pixels that differ and the largest
//   difference of a channel).
// BM_Flip: Flip alone against a memcpy of one frame:
//   whole: the damage list marked full (one rectangle covering the BGPic),
//     so Flip copies the whole buffer into the work bitmap and shows it.
//   rects: 100 separate 16 x 16 damage rectangles spread over the frame,
//     merged and each copied and shown on its own.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/damage.h"
#include "display_call.h"
#include "host/window.h"
#include "image/drawlib.h"
#include "platform/window.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kRects = 100, kSide = 16, kTile = 64;
constexpr uint32_t kClsColour = 0x203040;
using Clock = std::chrono::steady_clock;

void CallCommand(vlState* vm, const char* name, std::initializer_list<int32_t> numbers) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    for (int32_t n : numbers) vmPushNumber(vm, n);
    vmCall(vm, int(numbers.size()), 0);
}

struct FramePlayer : BenchPlayer {
    vlPlane* alpha = nullptr;
    std::vector<uint32_t> tilePixels;
    std::vector<uint8_t> tileWeights;

    FramePlayer() : BenchPlayer(kWidth, kHeight) {
        if (!ok) return;
        ok = InitDrawLib(vm) == 0;
        vmSetTop(vm, 0);
        if (!ok || CallDisplayCommand(vm, "createbrush", {1, kTile, kTile, 0}, false, kWidth, kHeight) != 0) {
            ok = false;
            return;
        }
        vlBitMap* bitmap = nullptr;
        GetBrushBitmaps(vm, {1, nullptr}, &bitmap, nullptr, nullptr, nullptr, nullptr);
        alpha = AllocAlphaBitMap(kTile, kTile, 1);
        FillGradientTile(bitmap, alpha, kTile, &tilePixels, &tileWeights);
        for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
            if (b->number == 1) b->alpha = alpha;
        }
        ok = CallDisplayCommand(vm, "begindoublebuffer", {}, false, kWidth, kHeight) == 0;
    }
    ~FramePlayer() { CleanupDrawLib(); }
};

void BM_Frame(benchmark::State& state) {
    const int32_t brushes = int32_t(state.range(0));
    FramePlayer p;
    vlhost::HostWindow* window = p.ok && p.display->window != nullptr ? p.display->window->window : nullptr;
    if (window == nullptr || window->width() != kWidth || window->height() != kHeight) {
        state.SkipWithError("no double-buffered display with a brush");
        return;
    }
    std::vector<int32_t> xs(static_cast<size_t>(brushes)), ys(xs.size());
    for (int32_t i = 0; i < brushes; i++) {
        xs[size_t(i)] = (i * 467) % (kWidth - kTile);
        ys[size_t(i)] = (i * 263) % (kHeight - kTile);
    }

    // The memcpy has buffers of its own, so that it leaves none of the
    // others in the cache.
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight), shown(frame.size()), copyFrom(frame.size(), kClsColour),
        copyTo(frame.size());
    const size_t frameBytes = frame.size() * sizeof(uint32_t);
    pixman_image_t* pSrc = pixman_image_create_bits(PIXMAN_x8r8g8b8, kTile, kTile, p.tilePixels.data(), kTile * 4);
    pixman_image_t* pMask = pixman_image_create_bits(PIXMAN_a8, kTile, kTile,
                                                     reinterpret_cast<uint32_t*>(p.tileWeights.data()), kTile);
    pixman_image_t* pFrame = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, frame.data(), kWidth * 4);
    auto pixmanFrame = [&] {
        pixman_fill(frame.data(), kWidth, 32, 0, 0, kWidth, kHeight, kClsColour);
        for (int32_t i = 0; i < brushes; i++) {
            pixman_image_composite32(PIXMAN_OP_OVER, pSrc, pMask, pFrame, 0, 0, 0, 0, xs[size_t(i)], ys[size_t(i)],
                                     kTile, kTile);
        }
        pixman_blt(frame.data(), shown.data(), kWidth, kWidth, 32, 32, 0, 0, 0, 0, kWidth, kHeight);
    };
    auto ourFrame = [&] {
        CallCommand(p.vm, "cls", {int32_t(kClsColour)});
        for (int32_t i = 0; i < brushes; i++) CallCommand(p.vm, "displaybrush", {1, xs[size_t(i)], ys[size_t(i)]});
        CallCommand(p.vm, "flip", {0});
    };

    // Once: the window against pixman's picture.
    pixmanFrame();
    ourFrame();
    int64_t differing = 0;
    int largest = 0;
    {
        window->drawLock().Lock();
        const uint32_t* pixels = window->pixels();
        for (size_t y = 0; y < size_t(kHeight); y++) {
            for (size_t x = 0; x < size_t(kWidth); x++) {
                const uint32_t a = pixels[y * window->stride() + x], b = shown[y * kWidth + x];
                if (((a ^ b) & 0xFFFFFF) == 0) continue;
                differing++;
                for (int shift = 0; shift < 24; shift += 8)
                    largest = std::max(largest, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
            }
        }
        window->drawLock().Unlock();
    }

    double ours = 0, pixman = 0, memcpyTime = 0;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        std::memcpy(copyTo.data(), copyFrom.data(), frameBytes);
        benchmark::DoNotOptimize(copyTo.data());
        benchmark::ClobberMemory();
        const auto a1 = Clock::now();
        pixmanFrame();
        benchmark::DoNotOptimize(shown.data());
        benchmark::ClobberMemory();
        const auto a2 = Clock::now();
        ourFrame();
        benchmark::ClobberMemory();
        const auto a3 = Clock::now();
        memcpyTime += std::chrono::duration<double>(a1 - a0).count();
        pixman += std::chrono::duration<double>(a2 - a1).count();
        ours += std::chrono::duration<double>(a3 - a2).count();
        state.SetIterationTime(std::chrono::duration<double>(a3 - a2).count());
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["frame_ms"] = ours / n * 1e3;
        state.counters["pixman_ms"] = pixman / n * 1e3;
        state.counters["memcpy_ms"] = memcpyTime / n * 1e3;
        state.counters["x_pixman"] = pixman > 0 ? ours / pixman : 0;
        state.counters["differing_pixels"] = double(differing);
        state.counters["largest_difference"] = largest;
    }
    pixman_image_unref(pSrc);
    pixman_image_unref(pMask);
    pixman_image_unref(pFrame);
}
BENCHMARK(BM_Frame)->ArgName("brushes")->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(
    benchmark::kMillisecond);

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
