// Anim playback at 1920 x 1080: a 640 x 480 anim of four frames with an
// alpha plane (a soft-edged disc over a gradient), called as a script
// calls the commands, each iteration beside its anchors on the same pixels:
//
//   async  PlayAnim as an async job (speed 0, endless), one AsyncDrawFrame
//          per frame: the frame composed over the saved background and
//          shown. Anchors: pixman copying the saved background into the
//          area and compositing the frame OVER it (the same work, no
//          display), and a memcpy of the area (aim: ours within 1.5x of
//          pixman)
//   layer  the anim as a layer stepped by NextFrame, against the same
//          pixman frame
//
// Counters: ours, pixman and memcpy in microseconds per frame, and the
// ratio to pixman.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "display_call.h"
#include "frame_counts.h"
#include "display/layer.h"
#include "media/anim.h"
#include "media/animlib.h"
#include "vm/auxlib.h"


namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kW = 640, kH = 480, kFrames = 4, kX = 640, kY = 300;
constexpr int32_t kScreenW = 1920, kScreenH = 1080;

double Us(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// Frame k: a gradient shifted by k, its alpha a disc fading at the edge.
uint32_t Colour(int32_t k, int32_t x, int32_t y) {
    return uint32_t((x + 40 * k) & 0xFF) << 16 | uint32_t((y + 20 * k) & 0xFF) << 8 | uint32_t((x + y) & 0xFF);
}
uint8_t Weight(int32_t x, int32_t y) {
    const double r = std::hypot(x - kW / 2.0, y - kH / 2.0) / (kH / 2.0);
    return uint8_t(r >= 1.0 ? 0 : r <= 0.7 ? 255 : 255 * (1.0 - r) / 0.3);
}

void MakeAnim() {
    vlBitMap** bitmaps = static_cast<vlBitMap**>(AllocMemoryArray(kFrames, sizeof(vlBitMap*), 1));
    vlPlane** masks = static_cast<vlPlane**>(AllocMemoryArray(kFrames, sizeof(vlPlane*), 1));
    vlPlane** alphas = static_cast<vlPlane**>(AllocMemoryArray(kFrames, sizeof(vlPlane*), 1));
    uint32_t** argb = static_cast<uint32_t**>(AllocMemoryArray(kFrames, sizeof(uint32_t*), 1));
    for (int32_t k = 0; k < kFrames; k++) {
        bitmaps[k] = AllocVLBitMapPlain(kW, kH);
        alphas[k] = AllocAlphaBitMap(kW, kH, 1);
        for (int32_t y = 0; y < kH; y++) {
            for (int32_t x = 0; x < kW; x++) {
                WriteVLPixel(bitmaps[k], x, y, Colour(k, x, y), 0);
                alphas[k]->memory[size_t(y) * size_t(alphas[k]->bytesPerRow) + size_t(x)] = Weight(x, y);
            }
        }
    }
    vlObjectId id{1, nullptr};
    vlAnim* a = nullptr;
    AddAnimRecord(&id, kW, kH, kFrames, argb, bitmaps, masks, alphas, -1, 1, 0, 0, &a);
    a->frameDelays = static_cast<int32_t*>(AllocMemoryArray(kFrames, sizeof(int32_t), 0));
    for (int32_t k = 0; k < kFrames; k++) a->frameDelays[k] = -1;
}

// A command with number arguments (and a last options table of speed 0,
// times 0, async 1 when asked, or a light pointer first); its first
// result's pointer.
void* Call(vlState* vm, const char* name, std::initializer_list<int32_t> numbers, bool asyncTable = false,
           void* pointer = nullptr) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    int n = 0;
    if (pointer != nullptr) {
        vmPushLightPointer(vm, pointer);
        n++;
    }
    for (int32_t v : numbers) {
        vmPushNumber(vm, v);
        n++;
    }
    if (asyncTable) {
        vmNewTable(vm);
        SetTableIntField(vm, "speed", 0);
        SetTableIntField(vm, "times", 0);
        SetTableIntField(vm, "async", 1);
        n++;
    }
    void* result = nullptr;
    if (vmProtectedCall(vm, n, 1, 0) == 0 && LastErrorCode == 0) result = vmToUserdata(vm, -1);
    vmSetTop(vm, 0);
    return result;
}

// pixman: the saved background copied into the area of the screen, then
// the frame (premultiplied) composited OVER it.
struct PixmanFrame {
    std::vector<uint32_t> screen, saved, frame;
    pixman_image_t* src;
    pixman_image_t* dst;
    PixmanFrame() : screen(size_t(kScreenW) * kScreenH, 0x000080), saved(size_t(kW) * kH, 0x000080), frame(saved.size()) {
        for (int32_t y = 0; y < kH; y++) {
            for (int32_t x = 0; x < kW; x++) {
                const uint32_t c = Colour(0, x, y), a = Weight(x, y);
                auto pm = [&](int shift) { return ((c >> shift & 0xFF) * a + 127) / 255 << shift; };
                frame[size_t(y) * kW + size_t(x)] = a << 24 | pm(16) | pm(8) | pm(0);
            }
        }
        src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, frame.data(), kW * 4);
        dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kScreenW, kScreenH, screen.data(), kScreenW * 4);
    }
    ~PixmanFrame() {
        pixman_image_unref(src);
        pixman_image_unref(dst);
    }
    void CopyArea() {
        for (int32_t y = 0; y < kH; y++) {
            std::memcpy(&screen[size_t(kY + y) * kScreenW + kX], &saved[size_t(y) * kW], size_t(kW) * 4);
        }
        benchmark::ClobberMemory();
    }
    void Compose() {
        CopyArea();
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, kX, kY, kW, kH);
        benchmark::ClobberMemory();
    }
};

// The scene of BM_AnimPlay: the anim played asynchronously or shown as a
// layer, and pixman's frame.
struct AnimScene {
    BenchPlayer p{kScreenW, kScreenH};
    bool layer;
    void* job = nullptr;
    PixmanFrame anchor;
    const char* error = nullptr;

    explicit AnimScene(bool asLayer) : layer(asLayer) {
        vlhost::HostSetFrameSyncNoWait(true);
        if (!p.ok) {
            error = "no display";
            return;
        }
        InstallAnimLib();
        vmPushValue(p.vm, VL_GLOBALSINDEX);
        InitLayersLib(p.vm);
        InitAnimLib(p.vm);
        vmSetTop(p.vm, 0);
        MakeAnim();
        if (layer) {
            Call(p.vm, "enablelayers", {});
            Call(p.vm, "displayanimframe", {1, kX, kY, 1});
        } else {
            job = Call(p.vm, "playanim", {1, kX, kY}, true);
            if (job == nullptr) error = "PlayAnim failed";
        }
    }
    ~AnimScene() {
        if (!p.ok) return;
        if (job != nullptr) Call(p.vm, "cancelasyncdraw", {}, false, job);
        Call(p.vm, "freelayers", {});
        FreeAllAnims(p.vm);
    }
    AnimScene(const AnimScene&) = delete;
    AnimScene& operator=(const AnimScene&) = delete;

    // Our frame: the layer's next frame and the VWait that composes and
    // shows it (the host's frame wait presents without waiting), or one
    // frame of the job. False when it failed.
    [[gnu::noinline]] bool OurFrame() {
        if (layer) {
            Call(p.vm, "nextframe", {1});
            if (LastErrorCode == 0) Call(p.vm, "vwait", {});
        } else {
            Call(p.vm, "asyncdrawframe", {}, false, job);
        }
        return LastErrorCode == 0;
    }
    [[gnu::noinline]] void AnchorFrame() { anchor.Compose(); }
    [[gnu::noinline]] void CopyArea() { anchor.CopyArea(); }
};

void BM_AnimPlay(benchmark::State& state, bool layer) {
    AnimScene s(layer);
    if (s.error != nullptr) {
        state.SkipWithError(s.error);
        return;
    }
    double ours = 0, pixman = 0, copy = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        s.AnchorFrame();
        const auto t1 = Clock::now();
        s.CopyArea();
        const auto t2 = Clock::now();
        const bool ok = s.OurFrame();
        const auto t3 = Clock::now();
        if (!ok) {
            state.SkipWithError("a step failed");
            break;
        }
        pixman += Us(t0, t1);
        copy += Us(t1, t2);
        ours += Us(t2, t3);
    }
    const double n = double(state.iterations());
    state.counters["ours_us"] = ours / n;
    state.counters["pixman_us"] = pixman / n;
    state.counters["memcpy_us"] = copy / n;
    state.counters["ratio"] = pixman > 0 ? ours / pixman : 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_AnimPlay, async, false)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK_CAPTURE(BM_AnimPlay, layer, true)->Unit(benchmark::kMicrosecond)->Iterations(200);

// `animplay_bench --frames N [async|layer]`: instruction counts per frame
// (frame_counts.h); async unless given.
int main(int argc, char** argv) {
    if (const int frames = FramesArgument(argc, argv); frames > 0) {
        AnimScene s(argc >= 4 && std::string(argv[3]) == "layer");
        if (s.error != nullptr) {
            std::fprintf(stderr, "%s\n", s.error);
            return 1;
        }
        return RunCountedFrames(
            frames, [&](int) { s.OurFrame(); }, [&](int) { s.AnchorFrame(); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
