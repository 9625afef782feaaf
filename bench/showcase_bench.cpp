// The showcase example's frame loop, headless, pacing off: the applet
// (examples/showcase.vlasm with the demo tune linked in, display 1 of
// 640 x 480) runs in this process as the player runs it, with the host's
// frame wait turned into a present without waiting. Each frame of the
// applet moves and turns its fifty brush layers and ends with VWait; the
// command is wrapped to stamp the time of each call, so the frames are timed
// from the first VWait to the last and nothing of the set-up counts. In the
// same iteration, after the run, the anchor: a memcpy of one 640 x 480
// frame of 32-bit pixels, as many times as the applet drew frames. The
// counters give the frame rate (aim: at least 300 frames/s), the time of a
// frame and of the memcpy, and the frames drawn (the applet draws frames
// for five seconds).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applet_run.h"
#include "host/video.h"
#include "tune.h"
#include "vm/vmapi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 640, kHeight = 480;

vlCFunction OriginalVWait = nullptr;
long VWaits = 0;
Clock::time_point FirstVWait, LastVWait;

int TimedVWait(vlState* vm) {
    const int result = OriginalVWait(vm);
    LastVWait = Clock::now();
    if (VWaits++ == 0) FirstVWait = LastVWait;
    return result;
}

// The showcase packed as the run-example script packs it, into dir.
bool PackShowcase(const std::string& dir, std::string* applet) {
    std::ifstream in(std::string(VL_EXAMPLES_DIR) + "/showcase.vlasm");
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *applet = dir + "/showcase.vla";
    return PackDisplayApplet(source, "showcase.vlasm", kWidth, kHeight, {{"tune.mod", vltune::DemoTune(), false}},
                             *applet);
}

// One run of the applet as the player's MainBody runs it, VWait wrapped;
// 0 when it ended normally.
int RunShowcase(const std::string& applet) {
    return RunAppletAsPlayer(applet, [](vlState* vm) {
        vmPushString(vm, "vwait");
        vmGetTable(vm, VL_GLOBALSINDEX);
        OriginalVWait = vmToNativeFunction(vm, -1);
        vmSetTop(vm, 0);
        vmPushString(vm, "vwait");
        vmPushNativeClosure(vm, TimedVWait, 0);
        vmSetTable(vm, VL_GLOBALSINDEX);
        return OriginalVWait != nullptr;
    });
}

void BM_ShowcaseFrames(benchmark::State& state) {
    char dirTemplate[] = "/tmp/vlshowcasebenchXXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    std::string applet;
    if (dir == nullptr || !PackShowcase(dir, &applet)) {
        state.SkipWithError("the showcase could not be packed");
        return;
    }
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vlhost::HostSetFrameSyncNoWait(true);
    std::vector<uint32_t> from(size_t(kWidth) * kHeight, 0x0B1026), to(from.size());
    double frameSeconds = 0, copySeconds = 0;
    long frames = 0;
    for (auto _ : state) {
        VWaits = 0;
        if (RunShowcase(applet) != 0 || VWaits < 2) {
            state.SkipWithError("the showcase did not run");
            break;
        }
        const double seconds = std::chrono::duration<double>(LastVWait - FirstVWait).count();
        frames += VWaits - 1;
        frameSeconds += seconds;
        const auto c0 = Clock::now();
        for (long i = 1; i < VWaits; i++) {
            std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        copySeconds += std::chrono::duration<double>(Clock::now() - c0).count();
        state.SetIterationTime(seconds);
    }
    if (frames > 0) {
        state.counters["frames_per_s"] = double(frames) / frameSeconds;
        state.counters["frame_ms"] = frameSeconds / double(frames) * 1e3;
        state.counters["memcpy_ms"] = copySeconds / double(frames) * 1e3;
        state.counters["frames"] = double(frames) / double(state.iterations());
    }
    vlhost::HostSetFrameSyncNoWait(false);
    std::remove(applet.c_str());
    rmdir(dir);
}
BENCHMARK(BM_ShowcaseFrames)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
