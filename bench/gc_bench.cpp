// Collector benchmarks: allocation churn over a small and a large live heap.
//
// One iteration allocates a short-lived table with two fields, then runs the
// collection check the way the VM's own allocation sites do, timing every
// collection it starts. Reported per run: allocations per second, the number
// of collections, the longest and the mean pause, in wall-clock time and in
// the thread's CPU time (which a busy machine does not inflate by taking the
// CPU away mid-collection).
//
// The live heap is a table of N small tables (each with a number and a
// shared string field) anchored in the registry, so every collection marks
// N + 1 tables and sweeps the garbage made since the last one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "vm/gc.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vstring.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct LiveHeap {
    vlState* L;
    vlValue key;

    explicit LiveHeap(int n) : L(vmOpen()) {
        SetString(&key, InternText(L, "field"));
        vlTable* keep = NewTable(L, n, 0);
        SetTable(TableSetInt(L, TableValue(&L->G->registry), 100), keep);
        for (int i = 0; i < n; i++) {
            vlTable* t = NewTable(L, 0, 1);
            SetNumber(TableSet(L, t, &key), i);
            SetTable(TableSetInt(L, keep, i + 1), t);
        }
        RunCollection(L);
    }
    ~LiveHeap() { vmClose(L); }
};

void BM_AllocationChurn(benchmark::State& state) {
    LiveHeap heap(int(state.range(0)));
    vlState* L = heap.L;
    vlGlobalState* g = L->G;
    using Clock = std::chrono::steady_clock;
    double longest = 0, total = 0, longestCpu = 0, totalCpu = 0;
    int64_t collections = 0;
    double n = 0;
    for (auto _ : state) {
        vlTable* t = NewTable(L, 1, 1);
        SetNumber(TableSet(L, t, &heap.key), n);
        SetNumber(TableSetInt(L, t, 1), n);
        n += 1;
        if (g->nblocks >= g->GCthreshold) {
            const auto start = Clock::now();
            const double startCpu = ThreadCpuSeconds();
            RunCollection(L);
            const double pauseCpu = ThreadCpuSeconds() - startCpu;
            const double pause = std::chrono::duration<double>(Clock::now() - start).count();
            longest = std::max(longest, pause);
            total += pause;
            longestCpu = std::max(longestCpu, pauseCpu);
            totalCpu += pauseCpu;
            collections++;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["live_tables"] = double(state.range(0));
    state.counters["collections"] = double(collections);
    state.counters["max_pause_us"] = longest * 1e6;
    state.counters["mean_pause_us"] = collections != 0 ? total / double(collections) * 1e6 : 0;
    state.counters["max_pause_cpu_us"] = longestCpu * 1e6;
    state.counters["mean_pause_cpu_us"] = collections != 0 ? totalCpu / double(collections) * 1e6 : 0;
    state.counters["heap_KB"] = double(g->nblocks >> 10);
}

BENCHMARK(BM_AllocationChurn)->Arg(1000)->Arg(300000)->MinTime(2.0)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
