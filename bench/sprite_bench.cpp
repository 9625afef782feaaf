// Sprites on a 1920 x 1080 display, headless, pacing off: N (100, 1000)
// sprites of one 64 x 64 picture with an alpha plane, each moved by one
// pixel with DisplaySprite (pushed and called as a script line calls it)
// every frame, and VWait, where the areas the moves recorded are composed
// from the background and the sprites over them and shown. In the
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
#include <memory>
#include <vector>

#include "display/layer.h"
#include "display_call.h"
#include "frame_counts.h"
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

// The scene of BM_MoveSprites: count sprites shown, their positions, and
// pixman's scene of the same pixels.
struct SpriteScene {
    BenchPlayer p{kWidth, kHeight};
    int32_t count;
    std::vector<uint32_t> srcPixels;
    std::vector<uint8_t> weights;
    std::vector<int32_t> xs, ys;
    std::unique_ptr<PixmanScene> scene;
    const char* error = nullptr;

    explicit SpriteScene(int32_t n) : count(n), xs(size_t(n)), ys(size_t(n)) {
        vlhost::HostSetFrameSyncNoWait(true);
        if (!p.ok || InitLayersLib(p.vm) != 0 || InitSpriteLib(p.vm) != 0 ||
            Call(p.vm, "createbrush", {1, kTile, kTile, 0}) != 0) {
            error = "no display";
            return;
        }
        vmSetTop(p.vm, 0);
        MakeGradientBrush(p.vm, 1, kTile, &srcPixels, &weights);
        for (int32_t i = 0; i < count; i++) {
            xs[size_t(i)] = (i * 467) % (kWidth - kTile - 1);
            ys[size_t(i)] = (i * 263) % (kHeight - kTile);
            Call(p.vm, "createsprite", {i + 1, VL_OBJ_BRUSH, 1});
            Call(p.vm, "displaysprite", {i + 1, xs[size_t(i)], ys[size_t(i)]});
        }
        if (CountScreenSprites(CurrentBGPic) != count) {
            error = "the sprites were not shown";
            return;
        }
        scene = std::make_unique<PixmanScene>(kWidth, kHeight, kTile, srcPixels.data(), weights.data());
    }
    ~SpriteScene() {
        if (!p.ok) return;
        FreeScreenSpriteList(CurrentBGPic);
        FreeAllSprites(p.vm);
        FreeLayerGlobals();
    }
    SpriteScene(const SpriteScene&) = delete;
    SpriteScene& operator=(const SpriteScene&) = delete;

    // Our frame: every sprite at (xs[i] + dx, ys[i]), then VWait, which
    // composes what the moves changed and shows it (the host's frame wait
    // presents without waiting).
    [[gnu::noinline]] void OurFrame(int32_t dx) {
        for (int32_t i = 0; i < count; i++) {
            vmPushString(p.vm, "displaysprite");
            vmGetTable(p.vm, VL_GLOBALSINDEX);
            vmPushNumber(p.vm, i + 1);
            vmPushNumber(p.vm, xs[size_t(i)] + dx);
            vmPushNumber(p.vm, ys[size_t(i)]);
            vmCall(p.vm, 3, 0);
        }
        Call(p.vm, "vwait", {});
        benchmark::ClobberMemory();
    }
    [[gnu::noinline]] void AnchorFrame(int32_t dx) { scene->Compose(xs.data(), ys.data(), count, dx); }
    [[gnu::noinline]] void CopyFrame() { scene->CopyFrame(); }
};

void BM_MoveSprites(benchmark::State& state) {
    SpriteScene s(int32_t(state.range(0)));
    if (s.error != nullptr) {
        state.SkipWithError(s.error);
        return;
    }
    FrameTimes times;
    int32_t step = 1;
    for (auto _ : state) {
        const int32_t dx = step > 0 ? 1 : 0;
        const auto a0 = Clock::now();
        s.CopyFrame();
        const auto a1 = Clock::now();
        s.AnchorFrame(dx);
        const auto a2 = Clock::now();
        s.OurFrame(dx);
        const auto a3 = Clock::now();
        step = -step;
        times.Add(state, a0, a1, a2, a3);
    }
    times.Report(state, "sprites_ms");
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

// `sprite_bench --frames N [sprites]`: instruction counts per frame
// (frame_counts.h); 1000 sprites unless given.
int main(int argc, char** argv) {
    if (const int frames = FramesArgument(argc, argv); frames > 0) {
        SpriteScene s(argc >= 4 ? std::atoi(argv[3]) : 1000);
        if (s.error != nullptr) {
            std::fprintf(stderr, "%s\n", s.error);
            return 1;
        }
        return RunCountedFrames(
            frames, [&](int i) { s.OurFrame(i & 1 ? 0 : 1); }, [&](int i) { s.AnchorFrame(i & 1 ? 0 : 1); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
