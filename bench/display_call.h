// For the display benchmarks: a display command called the way a script
// calls it, and a headless player with display 1 open.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "display/display.h"
#include "display/displaylib.h"
#include "display/graphicslib.h"
#include "events/eventqueue.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/state.h"
#include "vm/vmapi.h"

// Numbers as arguments and, when asked, the options table of a borderless
// navy width x height display. 0 or the error code.

inline int CallDisplayCommand(vlState* vm, const char* name, std::initializer_list<int32_t> numbers, bool options,
                              int32_t width, int32_t height) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    for (int32_t n : numbers) vmPushNumber(vm, n);
    if (options) {
        vmNewTable(vm);
        SetTableIntField(vm, "width", width);
        SetTableIntField(vm, "height", height);
        SetTableIntField(vm, "color", 0x000080);
        SetTableIntField(vm, "borderless", 1);
    }
    const int status = vmProtectedCall(vm, int(numbers.size()) + (options ? 1 : 0), 0, 0);
    vmSetTop(vm, 0);
    return status != 0 ? status : LastErrorCode;
}

// The platform (headless video), the display, graphics, bgpic and brush
// libraries, and display 1 (width x height, navy, borderless) open and
// current with layers off; ok tells whether it opened.
struct BenchPlayer {
    vlState* vm = nullptr;
    vlDisplay* display = nullptr;
    bool ok = false;

    BenchPlayer(int32_t width, int32_t height) {
        if (InitPlatform() != 0 || !vlhost::HostVideoInit(vlhost::HostVideoBackend::Headless)) return;
        InstallEventSystem();
        InstallCoreHostInterface();
        InstallDisplayLib();
        vm = vmOpen();
        MainVMState = vm;
        InitRuntime();
        vmPushValue(vm, VL_GLOBALSINDEX);
        InitGraphicsLib(vm);
        vmSetTop(vm, 0);
        InitDisplayLib(vm);
        InitBGPicLib(vm);
        InitBrushLib(vm);
        vmSetTop(vm, 0);
        ConsoleOutputOff = 1;
        if (CallDisplayCommand(vm, "createdisplay", {1}, true, width, height) != 0 ||
            CallDisplayCommand(vm, "opendisplay", {1}, false, width, height) != 0)
            return;
        display = CurrentDisplay;
        ok = display != nullptr && display->backgroundCopy != nullptr && !display->layersOn;
    }
    ~BenchPlayer() {
        if (vm == nullptr) return;
        FreeAllBrushes(vm);
        CleanupDisplayLib(vm);
        CleanupGraphicsLib(vm);
        FreeAllBGPics(vm);
        vmClose(vm);
        MainVMState = nullptr;
        CleanupRuntime();
        vlhost::HostVideoShutdown();
        ShutdownPlatform();
    }
    BenchPlayer(const BenchPlayer&) = delete;
    BenchPlayer& operator=(const BenchPlayer&) = delete;
};

// A tile x tile gradient of colours and alpha weights, so every blend path
// runs: into the bitmap and its alpha plane, and the same colours and
// weights as packed rows for the anchor.
inline void FillGradientTile(vlBitMap* bitmap, vlPlane* alpha, int32_t tile, std::vector<uint32_t>* pixels,
                             std::vector<uint8_t>* weights) {
    pixels->assign(size_t(tile) * size_t(tile), 0);
    weights->assign(size_t(tile) * size_t(tile), 0);
    for (int32_t y = 0; y < tile; y++) {
        for (int32_t x = 0; x < tile; x++) {
            const uint32_t colour = uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x40;
            const uint8_t a = uint8_t((x + y) * 2);
            WriteVLPixel(bitmap, x, y, colour, 0);
            (*pixels)[size_t(y) * size_t(tile) + size_t(x)] = colour;
            alpha->memory[size_t(y) * size_t(alpha->bytesPerRow) + size_t(x)] = a;
            (*weights)[size_t(y) * size_t(tile) + size_t(x)] = a;
        }
    }
}

// Brush number (tile x tile) becomes the gradient tile with an alpha plane
// of the weights; the colours and weights as packed rows for the anchor.
inline void MakeGradientBrush(vlState* vm, int32_t number, int32_t tile, std::vector<uint32_t>* pixels,
                              std::vector<uint8_t>* weights) {
    vlBitMap* bitmap = nullptr;
    GetBrushBitmaps(vm, {number, nullptr}, &bitmap, nullptr, nullptr, nullptr, nullptr);
    vlPlane* alpha = AllocAlphaBitMap(tile, tile, 1);
    FillGradientTile(bitmap, alpha, tile, pixels, weights);
    for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
        if (b->number == number) b->alpha = alpha;
    }
}

// The times of a frame benchmark's iterations, each taken in order: a
// memcpy of the frame (a0 to a1), the pixman scene (a1 to a2), our frame
// (a2 to a3, the manual iteration time); reported per frame, with our
// frame rate and ours over pixman's as "ratio", ours under its own counter
// name.
struct FrameTimes {
    using Clock = std::chrono::steady_clock;
    double copy = 0, pixman = 0, ours = 0;
    void Add(benchmark::State& state, Clock::time_point a0, Clock::time_point a1, Clock::time_point a2,
             Clock::time_point a3) {
        copy += std::chrono::duration<double>(a1 - a0).count();
        pixman += std::chrono::duration<double>(a2 - a1).count();
        ours += std::chrono::duration<double>(a3 - a2).count();
        state.SetIterationTime(std::chrono::duration<double>(a3 - a2).count());
    }
    void Report(benchmark::State& state, const char* oursName) const {
        const double n = double(state.iterations());
        if (n <= 0) return;
        state.counters[oursName] = ours / n * 1e3;
        state.counters["pixman_ms"] = pixman / n * 1e3;
        state.counters["memcpy_ms"] = copy / n * 1e3;
        state.counters["frames_per_s"] = ours > 0 ? n / ours : 0;
        state.counters["ratio"] = pixman > 0 ? ours / pixman : 0;
    }
};

// The times of a benchmark that runs its anchor (a0 to a1) and then ours
// (a1 to a2) in every iteration, whose manual time is both; reported per
// iteration in microseconds under the names given, with ours over the
// anchor as "ratio".
struct AnchorTimes {
    using Clock = std::chrono::steady_clock;
    double anchor = 0, ours = 0;
    void Add(benchmark::State& state, Clock::time_point a0, Clock::time_point a1, Clock::time_point a2) {
        anchor += std::chrono::duration<double>(a1 - a0).count();
        ours += std::chrono::duration<double>(a2 - a1).count();
        state.SetIterationTime(std::chrono::duration<double>(a2 - a0).count());
    }
    void Report(benchmark::State& state, const char* anchorName, const char* oursName) const {
        const double n = double(state.iterations());
        if (n <= 0) return;
        state.counters[anchorName] = anchor / n * 1e6;
        state.counters[oursName] = ours / n * 1e6;
        state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
    }
};
