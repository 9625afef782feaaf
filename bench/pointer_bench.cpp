// Pointers and GetAttribute, headless, each beside its anchor in the same
// iteration:
// - CreatePointer from a 64 x 64 brush with an alpha plane (the pixels read
//   into ARGB words with the alpha merged, the platform pointer made),
//   beside a memcpy of the brush's 16 KB of pixels (aim: within 3x);
// - GetAttribute(LAYER, name, ATTRXPOS) of the last of 1000 named layers,
//   beside a plain loop of strcasecmp over the 1000 names (aim: within
//   1.5x).

#include <benchmark/benchmark.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "display/layer.h"
#include "display/pointer.h"
#include "display_call.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_CreatePointer(benchmark::State& state) {
    BenchPlayer p(320, 240);
    if (!p.ok || CallDisplayCommand(p.vm, "createbrush", {1, 64, 64, 0xFF8040}, false, 0, 0) != 0) {
        state.SkipWithError("no display");
        return;
    }
    vlBrush* brush = nullptr;
    FindBrush(p.vm, {1, nullptr}, &brush, 0);
    brush->alpha = AllocAlphaBitMap(64, 64, 1);
    for (int i = 0; i < 64 * 64; i++) brush->alpha->memory[(i / 64) * brush->alpha->bytesPerRow + i % 64] = uint8_t(i);
    std::vector<uint32_t> source(64 * 64, 0x80FF8040), copy(source.size());
    AnchorTimes times;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        std::memcpy(copy.data(), source.data(), source.size() * 4);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto a1 = Clock::now();
        CallDisplayCommand(p.vm, "createpointer", {1, 3, 1}, false, 0, 0);
        const auto a2 = Clock::now();
        times.Add(state, a0, a1, a2);
    }
    times.Report(state, "memcpy_us", "pointer_us");
    FreeAllPointers(p.vm);
}
BENCHMARK(BM_CreatePointer)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_GetLayerAttribute(benchmark::State& state) {
    constexpr int kLayers = 1000;
    BenchPlayer p(320, 240);
    if (!p.ok || InitLayersLib(p.vm) != 0 || CallDisplayCommand(p.vm, "enablelayers", {}, false, 0, 0) != 0 ||
        CallDisplayCommand(p.vm, "createbrush", {1, 4, 4, 0}, false, 0, 0) != 0) {
        state.SkipWithError("no display with layers");
        return;
    }
    std::vector<std::string> names;
    for (int i = 1; i <= kLayers; i++) {
        CallDisplayCommand(p.vm, "displaybrush", {1, i % 300, i % 200}, false, 0, 0);
        names.push_back("layer" + std::to_string(i));
        SetLayerNameInternal(GetLayerByIndex(CurrentBGPic, i), names.back().c_str());
    }
    const char* wanted = "LAYER1000";
    AnchorTimes times;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        int found = 0;
        for (int i = 0; i < kLayers; i++) {
            if (strcasecmp(names[size_t(i)].c_str(), wanted) == 0) found = i + 1;
        }
        benchmark::DoNotOptimize(found);
        const auto a1 = Clock::now();
        vmPushString(p.vm, "getattribute");
        vmGetTable(p.vm, VL_GLOBALSINDEX);
        vmPushNumber(p.vm, VL_OBJ_LAYER);
        vmPushString(p.vm, wanted);
        vmPushNumber(p.vm, 7);
        vmCall(p.vm, 3, 1);
        benchmark::DoNotOptimize(vmToNumber(p.vm, -1));
        vmSetTop(p.vm, 0);
        const auto a2 = Clock::now();
        times.Add(state, a0, a1, a2);
    }
    times.Report(state, "strcasecmp_us", "getattribute_us");
    FreeBGPicLayers(p.vm, CurrentBGPic, 0);
    FreeLayerGlobals();
}
BENCHMARK(BM_GetLayerAttribute)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
