// The brush geometry and effect commands, called as a script line calls
// them, against their anchors on the same image in the same iteration:
// RotateBrush (30 and 75 degrees, smooth and nearest) of a 256 x 256 and a
// 1024 x 1024 brush with an alpha plane, and ScaleBrush (to 1536 x 1536,
// smooth) of the larger, against pixman transforming the same ARGB picture
// (bilinear or nearest, into a picture it allocates, as the command
// allocates its new set); and the seventeen effects on a 512 x 512 brush
// against their pixel-engine wrappers called directly on a copy of the
// same pixels. Before each timed pair the brush and the copy are put back
// to the same picture, untimed, so every call sees the same input.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display/drawtags.h"
#include "display_call.h"
#include "image/brush.h"
#include "pixel/effects.h"
#include "pixel/filter.h"
#include "pixel/hsl.h"
#include "pixel/oilpaint.h"
#include "pixel/pixelate.h"
#include "pixel/quantize.h"
#include "pixel/stretch.h"
#include "pixel/swirl.h"
#include "pixel/transform.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kDisplayWidth = 64, kDisplayHeight = 48;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The picture: colours and alpha weights that vary everywhere, as ARGB
// words.
std::vector<uint32_t> Picture(int32_t w, int32_t h) {
    std::vector<uint32_t> argb(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            const uint32_t a = uint32_t(x + 3 * y) & 255;
            argb[size_t(y) * size_t(w) + size_t(x)] =
                a << 24 | (uint32_t(x * 7 + y) & 255) << 16 | (uint32_t(y * 5) & 255) << 8 | (uint32_t(x ^ y) & 255);
        }
    }
    return argb;
}

// Brush 1 of the picture, with its alpha plane; the bitmap and plane are
// written again from the picture by Reset.
struct PictureBrush {
    vlState* vm;
    int32_t w, h;
    std::vector<uint32_t> argb;
    PictureBrush(vlState* v, int32_t width, int32_t height)
        : vm(v), w(width), h(height), argb(Picture(width, height)) {}
    vlBrush* Reset() {
        vlBrush* b = nullptr;
        for (vlBrush* x = FirstBrush(); x != nullptr; x = NextBrush(x)) {
            if (x->number == 1 && !x->pendingFree) b = x;
        }
        if (b == nullptr || b->width != w || b->height != h) {
            FreeBrushById(vm, {1, nullptr}, 0);
            vlObjectId id{1, nullptr};
            if (CreateBrushObject(&id, w, h, 0, 0, 1, 0, 1, &b) != 0) return nullptr;
        }
        WriteARGBToVLBitMap(argb.data(), 0, 0, w * 4, b->bitmap, 0, 0, w, h);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                b->alpha->memory[size_t(y) * size_t(b->alpha->bytesPerRow) + size_t(x)] =
                    uint8_t(argb[size_t(y) * size_t(w) + size_t(x)] >> 24);
            }
        }
        return b;
    }
};

// A brush command called as a script line calls it: numbers after the id.
void CallBrushCommand(vlState* vm, const char* name, const std::vector<double>& numbers) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    vmPushNumber(vm, 1);
    for (double n : numbers) vmPushNumber(vm, n);
    vmCall(vm, int(numbers.size()) + 1, 0);
}

// pixman composites the picture through the transform (destination points
// to source points) into a new to-sized picture.
void PixmanInto(pixman_image_t* source, const pixman_transform_t& t, int32_t w, int32_t h) {
    pixman_image_set_transform(source, &t);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, nullptr, w * 4);
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::DoNotOptimize(pixman_image_get_data(d));
    pixman_image_unref(d);
}

// RotateBrush of a size x size brush by the angle (smooth or nearest)
// against pixman through the inverse rotation into the new box; or, with
// angle 0, ScaleBrush to 1.5 x size (smooth) against pixman's scale.
void Geometry(benchmark::State& state, int32_t size, double angle, bool smooth) {
    BenchPlayer p(kDisplayWidth, kDisplayHeight);
    if (!p.ok) {
        state.SkipWithError("the player did not start");
        return;
    }
    const bool rotate = angle != 0;
    const int32_t scaled = size * 3 / 2;
    PictureBrush brush(p.vm, size, size);
    pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, size, size, brush.argb.data(), size * 4);
    pixman_image_set_filter(source, smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    // The rotation RotateBrush makes: its box and inverse.
    vlDrawTransform dt{};
    SetupTransformMatrix(&dt, 0, 0, 1, 1, 1.0, 1.0, angle);
    const double* m = dt.matrix;
    int32_t boxW = 0, boxH = 0;
    double minX = 0, minY = 0;
    GetTransformedBitmapBounds(m, size, size, &boxW, &boxH, &minX, &minY);
    pixman_f_transform f = {};
    const double det = m[0] * m[3] - m[2] * m[1];
    f.m[0][0] = m[3] / det, f.m[0][1] = -m[2] / det;
    f.m[1][0] = -m[1] / det, f.m[1][1] = m[0] / det;
    f.m[0][2] = f.m[0][0] * minX + f.m[0][1] * minY;
    f.m[1][2] = f.m[1][0] * minX + f.m[1][1] * minY;
    f.m[2][2] = 1;
    pixman_transform_t turn;
    pixman_transform_from_pixman_f_transform(&turn, &f);
    pixman_transform_t scale;
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(double(size) / scaled),
                                pixman_double_to_fixed(double(size) / scaled));
    if (!rotate) pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
    const double smoothArg = smooth ? 1 : 0;
    double ours = 0, anchor = 0;
    // Each goes first every other iteration: the one that runs second finds
    // the caches as the first left them.
    bool anchorFirst = true;
    for (auto _ : state) {
        if (brush.Reset() == nullptr) {
            state.SkipWithError("no brush");
            break;
        }
        const auto runAnchor = [&] {
            const auto t0 = Clock::now();
            if (rotate) PixmanInto(source, turn, boxW, boxH);
            else PixmanInto(source, scale, scaled, scaled);
            anchor += Seconds(t0, Clock::now());
        };
        if (anchorFirst) runAnchor();
        const auto t1 = Clock::now();
        if (rotate) CallBrushCommand(p.vm, "rotatebrush", {angle, 1, 1, smoothArg});
        else CallBrushCommand(p.vm, "scalebrush", {double(scaled), double(scaled), smoothArg});
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        if (!anchorFirst) runAnchor();
        anchorFirst = !anchorFirst;
        ours += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    pixman_image_unref(source);
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["command_ms"] = ours / n * 1e3;
        state.counters["pixman_ms"] = anchor / n * 1e3;
        state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
    }
}

// An effect: the command and the wrapper it calls, with the same numbers.
struct Effect {
    const char* command;
    std::vector<double> args;
    std::function<int(vlBitMap*, vlPlane*, int32_t, int32_t)> wrapper;
};

void RunEffect(benchmark::State& state, const Effect& e) {
    BenchPlayer p(kDisplayWidth, kDisplayHeight);
    if (!p.ok) {
        state.SkipWithError("the player did not start");
        return;
    }
    constexpr int32_t kSize = 512;
    PictureBrush brush(p.vm, kSize, kSize);
    vlBitMap* copy = AllocVLBitMapPlain(kSize, kSize);
    vlPlane* copyAlpha = AllocAlphaBitMap(kSize, kSize, 0);
    // Both pictures are written from the same pixels each iteration, the
    // one to run first written last, and the order turns every iteration:
    // the two then find their pixels equally warm in the caches (a megabyte
    // each, about what the second level holds).
    const auto prepareCopy = [&] {
        WriteARGBToVLBitMap(brush.argb.data(), 0, 0, kSize * 4, copy, 0, 0, kSize, kSize);
        for (size_t i = 0; i < size_t(kSize) * kSize; i++)
            copyAlpha->memory[i / kSize * size_t(copyAlpha->bytesPerRow) + i % kSize] = uint8_t(brush.argb[i] >> 24);
    };
    double ours = 0, anchor = 0;
    bool wrapperFirst = true;
    for (auto _ : state) {
        if (copy == nullptr || copyAlpha == nullptr || (wrapperFirst && brush.Reset() == nullptr)) {
            state.SkipWithError("no brush");
            break;
        }
        prepareCopy();
        if (!wrapperFirst && brush.Reset() == nullptr) {
            state.SkipWithError("no brush");
            break;
        }
        const auto runWrapper = [&] {
            const auto t0 = Clock::now();
            e.wrapper(copy, copyAlpha, kSize, kSize);
            benchmark::ClobberMemory();
            anchor += Seconds(t0, Clock::now());
        };
        if (wrapperFirst) runWrapper();
        const auto t1 = Clock::now();
        CallBrushCommand(p.vm, e.command, e.args);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        if (!wrapperFirst) runWrapper();
        wrapperFirst = !wrapperFirst;
        ours += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    FreeVLBitMap(copy);
    FreeAlphaBitMap(copyAlpha);
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["command_ms"] = ours / n * 1e3;
        state.counters["wrapper_ms"] = anchor / n * 1e3;
        state.counters["overhead"] = anchor > 0 ? ours / anchor - 1.0 : 0;
    }
}

const std::vector<Effect>& Effects() {
    static const std::vector<Effect> effects = {
        {"tintbrush", {0x3366FF, 100}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return TintBitmap(b, 0, 0, w, h, 0x3366FF, 100);
         }},
        {"invertbrush", {}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) { return InvertBitmap(b, w, h, nullptr); }},
        {"brushtogray", {}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return GrayBitmap(b, w, h, 0, nullptr);
         }},
        {"brushtomonochrome", {1}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return MonochromeBitmap(b, w, h, 1);
         }},
        {"pixelatebrush", {8}, [](vlBitMap* b, vlPlane* a, int32_t w, int32_t h) {
             return PixelateBitmap(b, nullptr, a, w, h, 8);
         }},
        {"swirlbrush", {180}, [](vlBitMap* b, vlPlane* a, int32_t w, int32_t h) {
             return SwirlBitmap(b, nullptr, a, w, h, 180);
         }},
        {"sepiatonebrush", {80}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) { return SepiaBitmap(b, w, h, 80); }},
        {"gammabrush", {2.2, 1.8, 0.7}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return GammaBitmap(b, w, h, 2.2, 1.8, 0.7);
         }},
        {"solarizebrush", {128}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return SolarizeBitmap(b, w, h, 128);
         }},
        {"contrastbrush", {1, 1}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return ContrastBitmap(b, w, h, 1, 1, nullptr);
         }},
        {"modulatebrush", {120, 80, 110}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return ModulateBitmap(b, w, h, 1.2, 0.8, 1.1);
         }},
        {"blurbrush", {3}, [](vlBitMap* b, vlPlane* a, int32_t w, int32_t h) {
             return ApplyImageFilter('b', b, a, w, h, nullptr, 3, 1.0);
         }},
        {"embossbrush", {1}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return ApplyImageFilter('e', b, nullptr, w, h, nullptr, 1, 1.0);
         }},
        {"sharpenbrush", {1}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return ApplyImageFilter('s', b, nullptr, w, h, nullptr, 1, 1.0);
         }},
        {"edgebrush", {1}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return ApplyImageFilter('g', b, nullptr, w, h, nullptr, 1, 0.0);
         }},
        {"charcoalbrush", {1}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) {
             return CharcoalBitmap(b, nullptr, w, h, 1, 1.0);
         }},
        {"oilpaintbrush", {2}, [](vlBitMap* b, vlPlane*, int32_t w, int32_t h) { return OilPaintBitmap(b, w, h, 2); }},
    };
    return effects;
}

const int kRegistered = [] {
    for (const int32_t size : {256, 1024}) {
        for (const double angle : {30.0, 75.0}) {
            for (const bool smooth : {true, false}) {
                const std::string name = "BM_RotateBrush/" + std::to_string(size) + "/" +
                                         std::to_string(int(angle)) + (smooth ? "/smooth" : "/nearest");
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { Geometry(s, size, angle, smooth); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RegisterBenchmark("BM_ScaleBrush/1024", [](benchmark::State& s) { Geometry(s, 1024, 0, true); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const Effect& e : Effects()) {
        benchmark::RegisterBenchmark((std::string("BM_Effect/") + e.command).c_str(),
                                     [&e](benchmark::State& s) { RunEffect(s, e); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
