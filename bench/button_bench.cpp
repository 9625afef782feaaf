// Buttons, headless, each beside its anchor in the same iteration:
// - the dispatcher's enter and leave pass (ButtonHoverPass) over 1000
//   simple 12 x 12 buttons on a 640 x 480 display, the mouse moved between
//   two points before every pass, beside pixman_region32_contains_point
//   over the same 1000 rectangles, each a region of its own (aim: within
//   2x);
// - the exact hit test of a layer button on a warm 256 x 256 brush layer
//   with an alpha plane, at a point that moves over the layer, beside
//   TestPixelCollision of the same 1 x 1 box against the layer's collision
//   image taken once (aim: within 2x).

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <vector>

#include "display/buttons.h"
#include "display/collision.h"
#include "display/layer.h"
#include "display_call.h"
#include "events/callbacks.h"
#include "events/eventlib.h"
#include "host/window.h"
#include "platform/displayrec.h"
#include "platform/wait.h"
#include "platform/window.h"

namespace {

using Clock = std::chrono::steady_clock;

// The event library registered (the button commands with it) and its
// dispatcher state made.
bool InitEvents(vlState* vm) {
    vmPushValue(vm, VL_GLOBALSINDEX);
    const int err = InitEventLib(vm);
    vmSetTop(vm, 0);
    return err == 0 && EventState != nullptr;
}

int NoCallback(vlState*) { return 0; }

// MakeButton with the numbers before the callbacks table {onmouseup = a
// function}. 0 or the error code.
int MakeButton(vlState* vm, std::initializer_list<double> numbers) {
    vmPushString(vm, "makebutton");
    vmGetTable(vm, VL_GLOBALSINDEX);
    for (double n : numbers) vmPushNumber(vm, n);
    vmNewTable(vm);
    vmPushString(vm, "onmouseup");
    vmPushNativeClosure(vm, NoCallback, 0);
    vmRawSet(vm, -3);
    const int status = vmProtectedCall(vm, int(numbers.size()) + 1, 0, 0);
    vmSetTop(vm, 0);
    return status;
}

void BM_ButtonHoverPass(benchmark::State& state) {
    constexpr int kButtons = 1000, kSize = 12, kColumns = 40;
    BenchPlayer p(640, 480);
    if (!p.ok || !InitEvents(p.vm)) {
        state.SkipWithError("no display");
        return;
    }
    std::vector<pixman_region32_t> regions(kButtons);
    for (int i = 0; i < kButtons; i++) {
        const int x = (i % kColumns) * 16, y = (i / kColumns) * 16;
        if (MakeButton(p.vm, {double(i + 1), 0, double(x), double(y), kSize, kSize}) != 0) {
            state.SkipWithError("MakeButton failed");
            return;
        }
        pixman_region32_init_rect(&regions[size_t(i)], x, y, kSize, kSize);
    }
    vlhost::HostWindow* window = p.display->window->window;
    // One point on a button, one between buttons.
    const int points[2][2] = {{325, 197}, {334, 141}};
    AnchorTimes times;
    int step = 0;
    for (auto _ : state) {
        const int x = points[step & 1][0], y = points[step & 1][1];
        step++;
        vlhost::HostInjectMouseMove(window, x, y);
        HandleOSMessages(p.vm);
        const auto a0 = Clock::now();
        int hits = 0;
        for (pixman_region32_t& r : regions) hits += pixman_region32_contains_point(&r, x, y, nullptr) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
        const auto a1 = Clock::now();
        vlEventDetails d{};
        benchmark::DoNotOptimize(ButtonHoverPass(p.vm, p.display, &d));
        const auto a2 = Clock::now();
        times.Add(state, a0, a1, a2);
    }
    times.Report(state, "pixman_us", "pass_us");
    for (pixman_region32_t& r : regions) pixman_region32_fini(&r);
    FreeEventHandlers(p.vm);
}
BENCHMARK(BM_ButtonHoverPass)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ExactLayerHit(benchmark::State& state) {
    constexpr int kTile = 256, kLeft = 100, kTop = 80;
    BenchPlayer p(640, 480);
    if (!p.ok || !InitEvents(p.vm) || InitLayersLib(p.vm) != 0 ||
        CallDisplayCommand(p.vm, "createbrush", {1, kTile, kTile, 0}, false, 0, 0) != 0) {
        state.SkipWithError("no display");
        return;
    }
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> weights;
    MakeGradientBrush(p.vm, 1, kTile, &pixels, &weights);
    if (CallDisplayCommand(p.vm, "enablelayers", {}, false, 0, 0) != 0 ||
        CallDisplayCommand(p.vm, "displaybrush", {1, kLeft, kTop}, false, 0, 0) != 0 ||
        MakeButton(p.vm, {1, 1, 1, 1, 0}) != 0) {
        state.SkipWithError("no layer button");
        return;
    }
    vlBGPicButton* button = CurrentBGPic->buttons;
    vlCollisionImage image{};
    // Warm: the layer's images are up to date before the first pass.
    (void)ButtonHitTest(p.vm, p.display, kLeft, kTop, button);
    if (LayerCollisionImage(p.vm, button->layer, 1, &image) != 0 || image.alpha == nullptr) {
        state.SkipWithError("no alpha layer");
        return;
    }
    AnchorTimes times;
    int step = 0, agree = 1;
    for (auto _ : state) {
        const int x = kLeft + (step * 37) % kTile, y = kTop + (step * 91) % kTile;
        step++;
        const auto a0 = Clock::now();
        const int direct = TestPixelCollision(vlCollisionImage{x, y, 1, 1, nullptr, nullptr, 0, 0, nullptr}, image);
        benchmark::DoNotOptimize(direct);
        const auto a1 = Clock::now();
        const int hit = ButtonHitTest(p.vm, p.display, x, y, button);
        benchmark::DoNotOptimize(hit);
        const auto a2 = Clock::now();
        agree &= hit == direct ? 1 : 0;
        times.Add(state, a0, a1, a2);
    }
    if (!agree) state.SkipWithError("the hit test and TestPixelCollision disagree");
    times.Report(state, "collision_us", "hit_us");
    FreeEventHandlers(p.vm);
    FreeBGPicLayers(p.vm, CurrentBGPic, 0);
    FreeLayerGlobals();
}
BENCHMARK(BM_ExactLayerHit)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
