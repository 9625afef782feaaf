// The refresh of an auto-scaled display: a 640 x 480 picture shown in a
// 1920 x 1080 window (the window update scales the whole picture and copies
// it into the window), nearest and smooth, against pixman's scaled
// composite of the same picture into a 1920 x 1080 image (SRC with a scale
// transform, NEAREST and BILINEAR filter). Each iteration times both, one
// after the other; the counters give both times and their ratio
// (x_pixman above 1.0: ours is faster).

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "display_call.h"
#include "pixel/format.h"
#include "platform/bitmap.h"
#include "platform/winoutput.h"

namespace {

constexpr int32_t kPictureW = 640, kPictureH = 480, kWindowW = 1920, kWindowH = 1080;

// Display 1 made auto-scaled to the window's size; the picture noise.
bool MakeScaled(BenchPlayer& player, int smooth, std::vector<uint32_t>* pixels) {
    vlState* vm = player.vm;
    vmNewTable(vm);
    SetTableIntField(vm, "scalemode", 1);
    SetTableIntField(vm, "scalewidth", kWindowW);
    SetTableIntField(vm, "scaleheight", kWindowH);
    SetTableIntField(vm, "smoothscale", smooth);
    const int err = ChangeDisplayCore(vm, vmGetTop(vm), player.display, 1);
    vmSetTop(vm, 0);
    vlDisplay* d = player.display;
    if (err != 0 || d->width != kWindowW || d->scaleMode != uint32_t(smooth)) return false;
    vlBitMapLock lock{};
    if (!LockVLBitMap(d->backgroundCopy, &lock)) return false;
    // The screen's own format, which the window takes as it is.
    if (lock.format != PIXFMT_BGRA32) {
        UnLockVLBitMap(&lock);
        return false;
    }
    std::mt19937 random(7);
    pixels->assign(size_t(kPictureW) * kPictureH, 0);
    for (int32_t y = 0; y < kPictureH; y++) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lock.base) + size_t(y) * lock.rowLength * 4);
        for (int32_t x = 0; x < kPictureW; x++) {
            // Smooth areas with noise, as pictures have.
            const uint32_t v = 0xFF000000u | ((x * 255 / kPictureW) << 16) | ((y * 255 / kPictureH) << 8) |
                               (random() & 0x3F);
            row[x] = v;
            (*pixels)[size_t(y) * kPictureW + x] = v;
        }
    }
    UnLockVLBitMap(&lock);
    return true;
}

void BM_AutoScaledRefresh(benchmark::State& state) {
    const int smooth = int(state.range(0));
    BenchPlayer player(kPictureW, kPictureH);
    std::vector<uint32_t> pixels;
    if (!player.ok || !MakeScaled(player, smooth, &pixels)) {
        state.SkipWithError("the scaled display did not open");
        return;
    }
    vlDisplay* d = player.display;
    std::vector<uint32_t> out(size_t(kWindowW) * kWindowH);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kPictureW, kPictureH, pixels.data(), kPictureW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWindowW, kWindowH, out.data(), kWindowW * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kPictureW) / kWindowW),
                                pixman_double_to_fixed(double(kPictureH) / kWindowH));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);

    double ours = 0, theirs = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWindowW, kWindowH);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        UpdateDisplayRect(d->backgroundCopy, 0, 0, d, 0, 0, kPictureW, kPictureH,
                          UPD_SCALE | UPD_FORCE | VL_BLIT_NOSATELLITES | VL_BLIT_NOALPHAWINDOW);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        theirs += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["refresh_ms"] = ours / n * 1e3;
        state.counters["pixman_ms"] = theirs / n * 1e3;
        state.counters["x_pixman"] = ours > 0 ? theirs / ours : 0;
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(BM_AutoScaledRefresh)->ArgName("smooth")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
