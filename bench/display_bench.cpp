// Creating and opening a 1920 x 1080 display headless, to its first
// presented frame (CreateDisplay, OpenDisplay, the host's present), against
// a memcpy of one frame of the same size. Each iteration times both, one
// after the other, so they share the machine's state; the counters give
// the two times and their ratio.
//
// Two runs. cold: every frame-sized block is new memory from the kernel,
// as for the first display of a run (the allocator maps each large block
// and unmaps it when freed), and the memcpy copies into a newly mapped
// frame as well: both pay for the kernel's first touch of every page.
// warm: the allocator keeps freed blocks for the next display, so the
// display's own work is measured against a memcpy between two warm frames.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/errors.h"
#include "display_call.h"
#include "core/fields.h"
#include "display/displaylib.h"
#include "events/eventqueue.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "platform/platform.h"
#include "vm/state.h"
#include "vm/vmapi.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

int Call(vlState* vm, const char* name, std::initializer_list<int32_t> numbers, bool options = false) {
    return CallDisplayCommand(vm, name, numbers, options, kWidth, kHeight);
}

void BM_CreateAndOpenDisplay(benchmark::State& state) {
    const bool cold = state.range(0) == 0;
    if (cold) {
        // A fixed threshold: every large block is mapped afresh.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    } else {
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    if (InitPlatform() != 0 || !vlhost::HostVideoInit(vlhost::HostVideoBackend::Headless)) {
        state.SkipWithError("the platform did not start");
        return;
    }
    InstallEventSystem();
    InstallCoreHostInterface();
    InstallDisplayLib();
    vlState* vm = vmOpen();
    MainVMState = vm;
    InitRuntime();
    InitDisplayLib(vm);
    InitBGPicLib(vm);
    vmSetTop(vm, 0);
    ConsoleOutputOff = 1;

    std::vector<uint32_t> from(size_t(kWidth) * kHeight, 0x000080), to(from.size());
    double displaySeconds = 0, copySeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const size_t bytes = from.size() * sizeof(uint32_t);
        const auto c0 = Clock::now();
        if (cold) {
            void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            std::memcpy(fresh, from.data(), bytes);
            benchmark::DoNotOptimize(fresh);
            benchmark::ClobberMemory();
            munmap(fresh, bytes);
        } else {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        const auto c1 = Clock::now();
        int err = Call(vm, "createdisplay", {1}, true);
        // Opened without becoming current, so that it can be freed.
        if (err == 0) err = Call(vm, "opendisplay", {1, 1});
        vlhost::HostPresentAll();
        const auto c2 = Clock::now();
        if (err != 0) {
            state.SkipWithError("CreateDisplay or OpenDisplay failed");
            break;
        }
        Call(vm, "freedisplay", {1});
        copySeconds += std::chrono::duration<double>(c1 - c0).count();
        displaySeconds += std::chrono::duration<double>(c2 - c1).count();
        state.SetIterationTime(std::chrono::duration<double>(c2 - c1).count());
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["display_ms"] = displaySeconds / n * 1e3;
        state.counters["memcpy_ms"] = copySeconds / n * 1e3;
        state.counters["x_memcpy"] = copySeconds > 0 ? displaySeconds / copySeconds : 0;
    }
    CleanupDisplayLib(vm);
    FreeAllBGPics(vm);
    vmClose(vm);
    MainVMState = nullptr;
    CleanupRuntime();
    vlhost::HostVideoShutdown();
    ShutdownPlatform();
}
BENCHMARK(BM_CreateAndOpenDisplay)->ArgName("warm")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
