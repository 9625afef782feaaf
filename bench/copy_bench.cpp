// CopyFile benchmarks (Google Benchmark): the command without a callback,
// as a script calls it, on one 1 GiB file and on a tree of 10,000 files of
// 4 KiB (100 directories of 100), each next to coreutils `cp` / `cp -r` on
// the same data. Every iteration copies into a fresh target; removing the
// previous target is not timed.
//
//   build/release/bench/copy_bench --benchmark_repetitions=3
//       --benchmark_enable_random_interleaving=true   (one command line)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "libs/doslib.h"
#include "vm/state.h"
#include "vm/vmapi.h"

// Times the script command and cp on the same source data, which a single Setup builds on first
// use and removes at exit. Each iteration first gets an emptied target from FreshTarget with the
// clock stopped, then makes one copy. Any failure in setup or copying aborts the program, so a
// broken copy cannot yield a figure.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 64 bits wide because the byte totals multiply it: two iterations already give 2,147,483,648, one
// more than a 32-bit int holds.
constexpr int64_t kBigSize = int64_t(1) << 30;
constexpr int kDirs = 100;
constexpr int kFilesPerDir = 100;
constexpr int64_t kSmallSize = 4096;

struct Setup {
    std::string dir;
    vlState* L = nullptr;

    Setup() {
        // mkdtemp replaces the six X's in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "vlcopybenchXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        // Bytes that differ from block to block, so nothing can share them.
        std::vector<char> block(1 << 20);
        uint32_t x = 1;
        {
            std::ofstream big(dir + "/big.bin", std::ios::binary);
            for (int64_t done = 0; done < kBigSize; done += int64_t(block.size())) {
                // x carries on through all files, and its unsigned product wraps by design. From x
                // = 1 the next value is 1103527590; shifted by 16 that is 16838, whose low byte is
                // 198.
                for (char& c : block) c = char((x = x * 1103515245u + 12345u) >> 16);
                big.write(block.data(), std::streamsize(block.size()));
            }
        }
        for (int d = 0; d < kDirs; d++) {
            const std::string sub = dir + "/tree/d" + std::to_string(d);
            fs::create_directories(sub);
            for (int f = 0; f < kFilesPerDir; f++) {
                for (int64_t i = 0; i < kSmallSize; i++) block[size_t(i)] = char((x = x * 1103515245u + 12345u) >> 16);
                // The temporary stream closes at the end of the statement, so one small file is
                // open at a time.
                std::ofstream(sub + "/f" + std::to_string(f), std::ios::binary)
                    .write(block.data(), std::streamsize(kSmallSize));
            }
        }
        InstallCoreHostInterface();
        if (InitRuntime() != 0) std::abort();
        ConsoleOutputOff = 1;
        L = vmOpen();
        if (L == nullptr || InitDosLib(L) != 0) std::abort();
    }
    ~Setup() {
        // The library's cleanup takes the VM, so it comes before vmClose.
        CleanupDosLib(L);
        vmClose(L);
        fs::remove_all(dir);
    }

    void CopyFile(const std::string& source, const std::string& destination) {
        vmPushString(L, "copyfile");
        vmGetTable(L, VL_GLOBALSINDEX);
        vmPushString(L, source.c_str());
        vmPushString(L, destination.c_str());
        // A script error shows in the call's status, an error the command records in
        // LastErrorCode; both must be zero.
        if (vmProtectedCall(L, 2, 0, 0) != 0 || LastErrorCode != 0) std::abort();
    }

    static void Cp(std::vector<std::string> args) {
        std::vector<char*> argv;
        // These pointers lead into args, the function's own copy, which outlives the spawn.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    }
};

// Called before each timed loop, so building the data is not timed.
Setup& Shared() {
    static Setup s;
    return s;
}

// A fresh, empty target directory for the next iteration (not timed).
std::string FreshTarget(benchmark::State& state, const Setup& s) {
    state.PauseTiming();
    const std::string target = s.dir + "/target";
    // Does nothing on the first iteration, when no target exists yet.
    fs::remove_all(target);
    fs::create_directory(target);
    // Writes out what the last copy left in the cache, so that this does not fall into the next
    // timed copy.
    sync();
    state.ResumeTiming();
    return target;
}

void BM_CopyFileCommand_1GiB(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) s.CopyFile(s.dir + "/big.bin", FreshTarget(state, s));
    state.SetBytesProcessed(int64_t(state.iterations()) * kBigSize);
}
// The count is fixed at two, so the library does not search for one with costly extra copies.
BENCHMARK(BM_CopyFileCommand_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Cp_1GiB(benchmark::State& state) {
    Setup& s = Shared();
    // The closing slash makes cp put the file inside the target directory.
    for (auto _ : state) Setup::Cp({"cp", s.dir + "/big.bin", FreshTarget(state, s) + "/"});
    state.SetBytesProcessed(int64_t(state.iterations()) * kBigSize);
}
BENCHMARK(BM_Cp_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CopyFileCommand_Tree(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) s.CopyFile(s.dir + "/tree", FreshTarget(state, s) + "/tree");
    state.SetItemsProcessed(int64_t(state.iterations()) * kDirs * kFilesPerDir);
}
BENCHMARK(BM_CopyFileCommand_Tree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CpR_Tree(benchmark::State& state) {
    Setup& s = Shared();
    // The target has no tree yet, so cp creates it under that name; into an existing one it would
    // nest a second tree.
    for (auto _ : state) Setup::Cp({"cp", "-r", s.dir + "/tree", FreshTarget(state, s) + "/tree"});
    state.SetItemsProcessed(int64_t(state.iterations()) * kDirs * kFilesPerDir);
}
BENCHMARK(BM_CpR_Tree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
