// Dos library benchmarks (Google Benchmark) on one 256 MiB file: the CRC32
// and MD5 commands and CompressFile, each next to its anchor on the same
// bytes: zlib's crc32 over the bytes in memory, coreutils md5sum on the same
// file, zlib's compress2 (level 6) in memory. The commands run as a script
// calls them (opening, reading and closing the file included).
//
//   build/release/bench/dos_bench --benchmark_repetitions=3
//       --benchmark_enable_random_interleaving=true   (one command line)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>

#include <cstdio>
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

extern char** environ;

namespace {

constexpr size_t kSize = size_t(256) << 20;

// Text-like bytes: words from a small vocabulary picked by a linear
// congruential generator, so that deflate has work to do at a ratio of
// about 3:1.
std::vector<uint8_t> MakeData() {
    static const char* const kWords[] = {"the ", "player ", "loads ", "an ", "applet ", "and ", "runs ",
                                         "it; ", "files ", "tables, ", "functions ", "0x1F ", "42 ", "\n"};
    std::vector<uint8_t> data;
    data.reserve(kSize + 16);
    uint32_t x = 1;
    while (data.size() < kSize) {
        x = x * 1103515245u + 12345u;
        const char* w = kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
        data.insert(data.end(), w, w + std::char_traits<char>::length(w));
    }
    data.resize(kSize);
    return data;
}

// The data in memory and in a file, and a VM with the dos library.
struct Setup {
    std::vector<uint8_t> data = MakeData();
    std::string dir;
    std::string file;
    vlState* L = nullptr;

    Setup() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vldosbenchXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        file = dir + "/data";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(kSize));
        InstallCoreHostInterface();
        if (InitRuntime() != 0) std::abort();
        ConsoleOutputOff = 1;
        L = vmOpen();
        if (L == nullptr || InitDosLib(L) != 0) std::abort();
    }
    ~Setup() {
        CleanupDosLib(L);
        vmClose(L);
        std::filesystem::remove_all(dir);
    }

    // Calls a dos command with text arguments; aborts on an error.
    void Call(const char* command, std::initializer_list<const char*> args) {
        vmPushString(L, command);
        vmGetTable(L, VL_GLOBALSINDEX);
        for (const char* a : args) vmPushString(L, a);
        if (vmProtectedCall(L, int(args.size()), 0, 0) != 0) std::abort();
    }
};

Setup& Shared() {
    static Setup s;
    return s;
}

void Bytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize)); }

void BM_CRC32Command(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) s.Call("crc32", {s.file.c_str()});
    Bytes(state);
}
BENCHMARK(BM_CRC32Command)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibCrc32InMemory(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, s.data.data(), s.data.size()));
    Bytes(state);
}
BENCHMARK(BM_ZlibCrc32InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MD5Command(benchmark::State& state) {
    Setup& s = Shared();
    for (auto _ : state) s.Call("md5", {s.file.c_str()});
    Bytes(state);
}
BENCHMARK(BM_MD5Command)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sumProgram(benchmark::State& state) {
    Setup& s = Shared();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>("md5sum"), s.file.data(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ) != 0) std::abort();
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    Bytes(state);
}
BENCHMARK(BM_Md5sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompressFileCommand(benchmark::State& state) {
    Setup& s = Shared();
    const std::string packed = s.dir + "/packed";
    for (auto _ : state) s.Call("compressfile", {s.file.c_str(), packed.c_str()});
    state.counters["ratio"] = double(kSize) / double(std::filesystem::file_size(packed));
    Bytes(state);
}
BENCHMARK(BM_CompressFileCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Compress2InMemory(benchmark::State& state) {
    Setup& s = Shared();
    std::vector<uint8_t> out(compressBound(uLong(kSize)));
    uLongf size = 0;
    for (auto _ : state) {
        size = uLongf(out.size());
        if (compress2(out.data(), &size, s.data.data(), uLong(kSize), 6) != Z_OK) std::abort();
    }
    state.counters["ratio"] = double(kSize) / double(size);
    Bytes(state);
}
BENCHMARK(BM_Compress2InMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
