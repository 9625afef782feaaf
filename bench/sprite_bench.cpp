// Sprites on a 1920 x 1080 display, headless, pacing off: N (100, 1000)
// sprites of one 64 x 64 picture with an alpha plane, each moved by one
// pixel with DisplaySprite (pushed and called as a script line calls it)
// every frame, so that every frame recomposes each sprite's old and new
// area from the background and the sprites over it and shows it. In the
// same iteration, before it, pixman composes the same scene the plain way
// (a copy of the background, then N OVER composites through the same
// 8-bit weights) and a memcpy copies one frame. Counters: the three times
// and our frame rate (aim: at least 60 at N = 100).
//
// Collision of two 256 x 256 brushes with masks that overlap by half and
// never share a solid pixel (complementary checkerboards, so the whole
// overlap is scanned), through the Collision command, beside the same test
// with pixman: the first mask composited IN the second, then the result
// scanned for a solid pixel.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "display/layer.h"
#include "display_call.h"
#include "pixman_scene.h"
#include "image/sprite.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kTile = 64;
using Clock = std::chrono::steady_clock;

int Call(vlState* vm, const char* name, std::initializer_list<int32_t> numbers) {
    return CallDisplayCommand(vm, name, numbers, false, kWidth, kHeight);
}

void BM_MoveSprites(benchmark::State& state) {
    const auto count = int32_t(state.range(0));
    BenchPlayer p(kWidth, kHeight);
    if (!p.ok || InitLayersLib(p.vm) != 0 || InitSpriteLib(p.vm) != 0 ||
        Call(p.vm, "createbrush", {1, kTile, kTile, 0}) != 0) {
        state.SkipWithError("no display");
        return;
    }
    vmSetTop(p.vm, 0);
    std::vector<uint32_t> srcPixels;
    std::vector<uint8_t> weights;
    MakeGradientBrush(p.vm, 1, kTile, &srcPixels, &weights);
    std::vector<int32_t> xs(static_cast<size_t>(count)), ys(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        xs[size_t(i)] = (i * 467) % (kWidth - kTile - 1);
        ys[size_t(i)] = (i * 263) % (kHeight - kTile);
        Call(p.vm, "createsprite", {i + 1, VL_OBJ_BRUSH, 1});
        Call(p.vm, "displaysprite", {i + 1, xs[size_t(i)], ys[size_t(i)]});
    }
    if (CountScreenSprites(CurrentBGPic) != count) {
        state.SkipWithError("the sprites were not shown");
        return;
    }
    PixmanScene scene(kWidth, kHeight, kTile, srcPixels.data(), weights.data());
    FrameTimes times;
    int32_t step = 1;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        scene.CopyFrame();
        const auto a1 = Clock::now();
        scene.Compose(xs.data(), ys.data(), count, step > 0 ? 1 : 0);
        const auto a2 = Clock::now();
        for (int32_t i = 0; i < count; i++) {
            vmPushString(p.vm, "displaysprite");
            vmGetTable(p.vm, VL_GLOBALSINDEX);
            vmPushNumber(p.vm, i + 1);
            vmPushNumber(p.vm, xs[size_t(i)] + (step > 0 ? 1 : 0));
            vmPushNumber(p.vm, ys[size_t(i)]);
            vmCall(p.vm, 3, 0);
        }
        benchmark::ClobberMemory();
        const auto a3 = Clock::now();
        step = -step;
        times.Add(state, a0, a1, a2, a3);
    }
    times.Report(state, "sprites_ms");
    FreeScreenSpriteList(CurrentBGPic);
    FreeAllSprites(p.vm);
    FreeLayerGlobals();
}
BENCHMARK(BM_MoveSprites)->ArgName("sprites")->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Collision(benchmark::State& state) {
    constexpr int32_t kSide = 256;
    BenchPlayer p(kWidth, kHeight);
    if (!p.ok || InitLayersLib(p.vm) != 0 || Call(p.vm, "createbrush", {1, kSide, kSide, 0}) != 0 ||
        Call(p.vm, "createbrush", {2, kSide, kSide, 0}) != 0) {
        state.SkipWithError("no brushes");
        return;
    }
    vmSetTop(p.vm, 0);
    // Complementary checkerboards, as 1-bit masks for the brushes and as
    // 8-bit planes for pixman.
    std::vector<uint8_t> a8[2];
    for (int k = 0; k < 2; k++) {
        vlPlane* mask = AllocMaskBitMap(nullptr, kSide, kSide, 1);
        a8[k].assign(size_t(kSide) * kSide, 0);
        for (int32_t y = 0; y < kSide; y++) {
            for (int32_t x = 0; x < kSide; x++) {
                // Brush 2 stands 128 pixels to the right: its pixel x meets
                // brush 1's x + 128, of the same parity.
                if (((x + y) & 1) != k) continue;
                mask->memory[size_t(y) * size_t(mask->bytesPerRow) + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
                a8[k][size_t(y) * kSide + size_t(x)] = 0xFF;
            }
        }
        for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
            if (b->number == k + 1) b->mask = mask;
        }
    }
    constexpr int32_t kHalf = kSide / 2;
    std::vector<uint8_t> scratch(size_t(kHalf) * kSide);
    pixman_image_t* first =
        pixman_image_create_bits(PIXMAN_a8, kSide, kSide, reinterpret_cast<uint32_t*>(a8[0].data()), kSide);
    pixman_image_t* out =
        pixman_image_create_bits(PIXMAN_a8, kHalf, kSide, reinterpret_cast<uint32_t*>(scratch.data()), kHalf);
    double ours = 0, pixman = 0;
    int hits = 0;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        for (int32_t y = 0; y < kSide; y++) {
            std::memcpy(scratch.data() + size_t(y) * kHalf, a8[1].data() + size_t(y) * kSide, kHalf);
        }
        pixman_image_composite32(PIXMAN_OP_IN, first, nullptr, out, kHalf, 0, 0, 0, 0, 0, kHalf, kSide);
        bool hit = false;
        for (uint8_t v : scratch) hit = hit || v != 0;
        benchmark::DoNotOptimize(hit);
        const auto a1 = Clock::now();
        vmPushString(p.vm, "collision");
        vmGetTable(p.vm, VL_GLOBALSINDEX);
        for (int32_t v : {int32_t(VL_OBJ_BRUSH), 1, 0, 0, 2, kHalf, 0}) vmPushNumber(p.vm, v);
        vmCall(p.vm, 7, 1);
        hits += vmToNumber(p.vm, -1) != 0 ? 1 : 0;
        vmSetTop(p.vm, 0);
        const auto a2 = Clock::now();
        pixman += std::chrono::duration<double>(a1 - a0).count();
        ours += std::chrono::duration<double>(a2 - a1).count();
        state.SetIterationTime(std::chrono::duration<double>(a2 - a1).count());
    }
    if (hits != 0) state.SkipWithError("the masks collided");
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["collision_us"] = ours / n * 1e6;
        state.counters["pixman_in_us"] = pixman / n * 1e6;
    }
    pixman_image_unref(first);
    pixman_image_unref(out);
}
BENCHMARK(BM_Collision)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
