// Interpreter benchmarks. Every workload is an assembled program whose main
// chunk returns a function `run`; one benchmark iteration calls run once.
// Each runs without a hook ("vm"), with a no-op line hook ("vm+line"), with
// the player's own line hook, the event pump every 256 lines, on a started
// platform layer ("vm+pump"), and as the same algorithm written in C++
// ("native"). After
// the runs a table gives the VM/native ratios and the cost of the line
// hooks (the fastest of the repetitions when --benchmark_repetitions is
// given).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "events/dispatch.h"
#include "platform/platform.h"
#include "vlasm.h"
#include "vm/call.h"
#include "vm/chunk.h"
#include "vm/debug.h"
#include "vm/func.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace {

// ---------------------------------------------------------------------------
// VM set-up

void SetField(vlState* L, vlTable* t, const char* name, const vlValue& v) {
    vlValue key;
    SetString(&key, InternText(L, name));
    *TableSet(L, t, &key) = v;
}

vlValue Native(vlState* L, vlCFunction f) {
    vlNativeClosure* c = NewNativeClosure(L, 0);
    c->f = f;
    vlValue v;
    SetClosure(&v, c);
    return v;
}

vlValue TableOf(vlTable* t) {
    vlValue v;
    SetTable(&v, t);
    return v;
}

int NativeNext(vlState* L) {
    vlValue key[2];
    key[0] = L->top - L->base > 1 ? L->base[1] : vlAbsentValue;
    if (!TableNext(L, TableValue(L->base), key)) {
        SetNil(L->top++);
        return 1;
    }
    *L->top++ = key[0];
    *L->top++ = key[1];
    return 2;
}

int NativeAdd(vlState* L) {
    SetNumber(L->top, L->base[0].v.n + L->base[1].v.n);
    L->top++;
    return 1;
}

void NoopHook(vlState*, vlDebugInfo*, int* code) { *code = 0; }

// A VM with the workload loaded; `run` is kept in the globals.
class Script {
public:
    Script(const char* text, void (*setup)(vlState*)) {
        L_ = vmOpen();
        vlTable* g = TableValue(&L_->globals);
        SetField(L_, g, "next", Native(L_, NativeNext));
        SetField(L_, g, "add", Native(L_, NativeAdd));
        if (setup != nullptr) setup(L_);
        vlasm::AsmResult r = vlasm::Assemble(text, "bench");
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.error.c_str());
            std::abort();
        }
        vlChunkBlock reader{r.bytes.data(), r.bytes.size()};
        vlInputStream z;
        StreamInit(&z, ChunkReader, &reader, "=bench");
        if (ProtectedLoad(L_, &z) != 0 || ProtectedCallValue(L_, L_->top - 1, 1) != 0) std::abort();
        SetField(L_, g, "run", L_->top[-1]);
        run_ = L_->top[-1];
        L_->top--;
    }
    ~Script() { vmClose(L_); }

    void SetLineHook(bool on) { vmSetHook(L_, on ? NoopHook : nullptr, on ? VL_HOOKMASK_LINE : 0, 0); }
    void SetPumpHook() { vmSetPeriodicLineHook(L_, PumpEventsLineHook, int(kPumpEveryLines)); }

    // Calls run; returns its first result.
    double Run() {
        vlValue* func = L_->top;
        *func = run_;
        L_->top++;
        if (ProtectedCallValue(L_, func, 1) != 0) std::abort();
        L_->top--;
        return L_->top->tt == VL_TNUMBER ? L_->top->v.n : 0.0;
    }

private:
    vlState* L_;
    vlValue run_;
};

// ---------------------------------------------------------------------------
// Workloads. Every statement has a line of its own, as compiled code has.

// for i = 1, 1000000 do acc = acc + i * 0.5 - 1 end
const char* const kNumericLoop = R"(
.function run
.line 1
        LOADK    r0 #0
.line 2
        LOADK    r1 #0
        LOADK    r2 #1000000
        LOADK    r3 #1
        JMP      test
.line 3
body:   MUL      r4 r1 #0.5
        ADD      r0 r0 r4
        SUB      r0 r0 #1
.line 2
test:   FORLOOP  r1 body
.line 5
        RETURN   r0 2
.end
        CLOSURE  r0 run
        RETURN   r0 2
)";

double NumericLoopNative(int n) {
    double acc = 0;
    for (int i = 1; i <= n; i++) acc = acc + i * 0.5 - 1;
    return acc;
}

// for i = 1, 1000000 do x = ((x << 1) | i) ~ (x >> 3); x = x & 0xFFFFFF end
const char* const kBitwiseLoop = R"(
.function run
.line 1
        LOADK    r0 #0
.line 2
        LOADK    r1 #0
        LOADK    r2 #1000000
        LOADK    r3 #1
        JMP      test
.line 3
body:   SHL      r4 r0 #1
        BOR      r4 r4 r1
        SHR      r5 r0 #3
        BXOR     r0 r4 r5
.line 4
        BAND     r0 r0 #16777215
.line 2
test:   FORLOOP  r1 body
.line 6
        RETURN   r0 2
.end
        CLOSURE  r0 run
        RETURN   r0 2
)";

double BitwiseLoopNative(int n) {
    uint32_t x = 0;
    for (int i = 1; i <= n; i++) {
        x = ((x << 1) | uint32_t(i)) ^ (x >> 3);
        x &= 0xFFFFFF;
    }
    return x;
}

// function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end
const char* const kFib = R"(
.function fib
  .params 1
.line 1
  LT        1 r0 #2
  JMP       small
.line 2
  GETGLOBAL r1 "fib"
  SUB       r2 r0 #1
  CALL      r1 2 2
  GETGLOBAL r2 "fib"
  SUB       r3 r0 #2
  CALL      r2 2 2
  ADD       r1 r1 r2
  RETURN    r1 2
small:
.line 3
  RETURN    r0 2
.end
.function run
.line 5
  GETGLOBAL r0 "fib"
  LOADK     r1 #27
  CALL      r0 2 2
  RETURN    r0 2
.end
        CLOSURE   r0 fib
        SETGLOBAL r0 "fib"
        CLOSURE   r0 run
        RETURN    r0 2
)";

double FibNative(double n) {
    if (n < 2) return n;
    return FibNative(n - 1) + FibNative(n - 2);
}

// t = {}; for i = 0, N-1 do t[i] = i end; for i = 0, N-1 do sum = sum + t[i] end
const char* const kArray = R"(
.function run
.line 1
        NEWTABLE r0
.line 2
        LOADK    r1 #-1
        LOADK    r2 #999999
        LOADK    r3 #1
        JMP      fill
.line 3
set:    SETTABLE r0 r1 r1
.line 2
fill:   FORLOOP  r1 set
.line 5
        LOADK    r4 #0
.line 6
        LOADK    r1 #-1
        JMP      sum
.line 7
add:    GETTABLE r5 r0 r1
        ADD      r4 r4 r5
.line 6
sum:    FORLOOP  r1 add
.line 9
        RETURN   r4 2
.end
        CLOSURE  r0 run
        RETURN   r0 2
)";

double ArrayNative(int n) {
    std::vector<double> t;
    for (int i = 0; i < n; i++) t.push_back(i);
    double sum = 0;
    for (int i = 0; i < n; i++) sum += t[size_t(i)];
    return sum;
}

// for i = 1, N do obj.x = obj.x + 1; obj.y = obj.x + obj.y; count = count + 1 end
const char* const kFields = R"(
.function run
.line 1
        NEWTABLE  r0 0 1
        SETTABLE  r0 "x" #0
        SETTABLE  r0 "y" #0
        LOADK     r5 #0
        SETGLOBAL r5 "count"
.line 2
        LOADK     r1 #0
        LOADK     r2 #300000
        LOADK     r3 #1
        JMP       test
.line 3
body:   GETTABLE  r4 r0 "x"
        ADD       r4 r4 #1
        SETTABLE  r0 "x" r4
.line 4
        GETTABLE  r4 r0 "x"
        GETTABLE  r5 r0 "y"
        ADD       r4 r4 r5
        SETTABLE  r0 "y" r4
.line 5
        GETGLOBAL r4 "count"
        ADD       r4 r4 #1
        SETGLOBAL r4 "count"
.line 2
test:   FORLOOP   r1 body
.line 7
        GETTABLE  r4 r0 "y"
        RETURN    r4 2
.end
        CLOSURE   r0 run
        RETURN    r0 2
)";

struct Obj {
    double x = 0, y = 0;
};
double gCount = 0;
double FieldsNative(int n) {
    Obj obj;
    benchmark::DoNotOptimize(&obj);
    gCount = 0;
    for (int i = 1; i <= n; i++) {
        obj.x = obj.x + 1;
        obj.y = obj.x + obj.y;
        gCount = gCount + 1;
        benchmark::ClobberMemory();
    }
    return obj.y;
}

// for j = 1, 2000 do t = {}; for i = 0, 99 do t[i] = i end end
const char* const kTableGrowth = R"(
.function run
.line 1
        LOADK    r0 #0
        LOADK    r1 #2000
        LOADK    r2 #1
        JMP      outer
.line 2
new:    NEWTABLE r3
.line 3
        LOADK    r4 #-1
        LOADK    r5 #99
        LOADK    r6 #1
        JMP      inner
.line 4
set:    SETTABLE r3 r4 r4
.line 3
inner:  FORLOOP  r4 set
.line 1
outer:  FORLOOP  r0 new
.line 7
        RETURN   r0 2
.end
        CLOSURE  r0 run
        RETURN   r0 2
)";

double TableGrowthNative(int n) {
    double last = 0;
    for (int j = 1; j <= n; j++) {
        std::vector<double> t;
        for (int i = 0; i <= 99; i++) t.push_back(i);
        benchmark::DoNotOptimize(t.data());
        last = t.back();
    }
    return last;
}

// for i = 1, 20000 do s = s .. i; if i % 100 == 0 then s = "" end;
//     n = n + ("" .. i) end
const char* const kStrings = R"(
.function run
.line 1
        LOADK    r0 ""
        LOADK    r6 #0
.line 2
        LOADK    r1 #0
        LOADK    r2 #20000
        LOADK    r3 #1
        JMP      test
.line 3
body:   MOVE     r4 r0
        MOVE     r5 r1
        CONCAT   r0 r4 r5
.line 4
        MOD      r4 r1 #100
        EQ       0 r4 #0
        JMP      keep
.line 5
        LOADK    r0 ""
.line 6
keep:   LOADK    r4 ""
        MOVE     r5 r1
        CONCAT   r4 r4 r5
        ADD      r6 r6 r4
.line 2
test:   FORLOOP  r1 body
.line 8
        RETURN   r6 2
.end
        CLOSURE  r0 run
        RETURN   r0 2
)";

double StringsNative(int n) {
    std::string s;
    double sum = 0;
    char buf[32];
    for (int i = 1; i <= n; i++) {
        std::snprintf(buf, sizeof buf, "%.14g", double(i));
        s += buf;
        if (i % 100 == 0) s.clear();
        std::snprintf(buf, sizeof buf, "%.14g", double(i));
        sum += std::strtod(buf, nullptr);
    }
    benchmark::DoNotOptimize(s.data());
    return sum;
}

// local c = 0; local inc = function() c = c + 1 end
// for i = 1, N do inc() end; every 10th step a fresh closure
const char* const kClosures = R"(
.function run
.line 1
        LOADK    r0 #0
.line 2
.function inc
  .upval c from local r0
.line 3
  GETUPVAL r0 u0
  ADD      r0 r0 #1
  SETUPVAL r0 u0
  RETURN   r0 1
.end
        CLOSURE  r1 inc
.line 4
        LOADK    r2 #0
        LOADK    r3 #300000
        LOADK    r4 #1
        JMP      test
.line 5
body:   MOVE     r5 r1
        CALL     r5 1 1
.line 6
        MOD      r5 r2 #10
        EQ       0 r5 #0
        JMP      test
.line 7
        CLOSURE  r1 inc
.line 4
test:   FORLOOP  r2 body
.line 9
        RETURN   r0 2
.end
        CLOSURE  r0 run
        RETURN   r0 2
)";

double ClosuresNative(int n) {
    auto c = std::make_shared<double>(0);
    auto make = [](std::shared_ptr<double> cell) { return [cell]() { *cell += 1; }; };
    std::function<void()> inc = make(c);
    for (int i = 1; i <= n; i++) {
        inc();
        if (i % 10 == 0) inc = make(c);
    }
    return *c;
}

// obj:get() where get lives two metatables up: obj -> Mid -> Base
const char* const kMethods = R"(
.function run
.line 1
        GETGLOBAL r0 "obj"
        LOADK     r1 #0
.line 2
        LOADK     r2 #0
        LOADK     r3 #200000
        LOADK     r4 #1
        JMP       test
.line 3
body:   SELF      r5 r0 "get"
        CALL      r5 2 2
        ADD       r1 r1 r5
.line 2
test:   FORLOOP   r2 body
.line 5
        RETURN    r1 2
.end
.function get
  .params 1
.line 8
  GETTABLE  r1 r0 "v"
  RETURN    r1 2
.end
        CLOSURE   r0 get
        SETGLOBAL r0 "get"
        CLOSURE   r0 run
        RETURN    r0 2
)";

void MethodsSetup(vlState* L) {
    // Base holds get (set by the chunk through the global, copied below
    // once the chunk ran: the lookup goes through the chain either way).
    vlTable* base = NewTable(L, 0, 1);
    vlTable* mid = NewTable(L, 0, 0);
    vlTable* obj = NewTable(L, 0, 1);
    vlTable* midMeta = NewTable(L, 0, 1);
    vlTable* objMeta = NewTable(L, 0, 1);
    vlTable* baseMeta = NewTable(L, 0, 1);
    SetField(L, midMeta, "__index", TableOf(base));
    SetField(L, objMeta, "__index", TableOf(mid));
    mid->metatable = midMeta;
    obj->metatable = objMeta;
    vlValue one;
    SetNumber(&one, 1);
    SetField(L, obj, "v", one);
    // Base reads "get" from the globals through its own handler.
    SetField(L, baseMeta, "__index", L->globals);
    base->metatable = baseMeta;
    SetField(L, TableValue(&L->globals), "obj", TableOf(obj));
}

struct BaseClass {
    virtual ~BaseClass() = default;
    virtual double Get() const { return v; }
    double v = 1;
};
struct MidClass : BaseClass {};
struct ObjClass : MidClass {};

double MethodsNative(int n) {
    std::unique_ptr<BaseClass> obj = std::make_unique<ObjClass>();
    benchmark::DoNotOptimize(obj.get());
    double sum = 0;
    for (int i = 1; i <= n; i++) {
        sum += obj->Get();
        benchmark::ClobberMemory();
    }
    return sum;
}

// for rep = 1, 100 do for k, v in next, t do sum = sum + v end end
// over a table of 1000 string keys
const char* const kNext = R"(
.function run
.line 1
        GETGLOBAL r0 "items"
        LOADK     r1 #0
.line 2
        LOADK     r2 #0
        LOADK     r3 #100
        LOADK     r4 #1
        JMP       outer
.line 3
rep:    GETGLOBAL r5 "next"
        MOVE      r6 r0
        LOADNIL   r7 r7
        JMP       test
.line 4
body:   ADD       r1 r1 r8
.line 3
test:   TFORLOOP  r5 0 1
        JMP       body
.line 2
outer:  FORLOOP   r2 rep
.line 6
        RETURN    r1 2
.end
        CLOSURE   r0 run
        RETURN    r0 2
)";

void NextSetup(vlState* L) {
    vlTable* t = NewTable(L, 0, 10);
    for (int i = 0; i < 1000; i++) {
        vlValue v;
        SetNumber(&v, i);
        SetField(L, t, ("key" + std::to_string(i)).c_str(), v);
    }
    SetField(L, TableValue(&L->globals), "items", TableOf(t));
}

double NextNative(int reps) {
    static const std::unordered_map<std::string, double> items = [] {
        std::unordered_map<std::string, double> m;
        for (int i = 0; i < 1000; i++) m["key" + std::to_string(i)] = i;
        return m;
    }();
    double sum = 0;
    for (int r = 0; r < reps; r++) {
        for (const auto& [k, v] : items) sum += v;
        benchmark::ClobberMemory();
    }
    return sum;
}

// for i = 1, N do x = add(x, i) end, add being a native function
const char* const kNativeCalls = R"(
.function run
.line 1
        LOADK     r0 #0
.line 2
        LOADK     r1 #0
        LOADK     r2 #300000
        LOADK     r3 #1
        JMP       test
.line 3
body:   GETGLOBAL r4 "add"
        MOVE      r5 r0
        MOVE      r6 r1
        CALL      r4 3 2
        MOVE      r0 r4
.line 2
test:   FORLOOP   r1 body
.line 5
        RETURN    r0 2
.end
        CLOSURE   r0 run
        RETURN    r0 2
)";

[[gnu::noinline]] double AddNative(double a, double b) { return a + b; }
double NativeCallsNative(int n) {
    double (*volatile add)(double, double) = AddNative;
    double x = 0;
    for (int i = 1; i <= n; i++) x = add(x, i);
    return x;
}

// ---------------------------------------------------------------------------
// Registration

struct Workload {
    const char* name;
    const char* program;
    void (*setup)(vlState*);
    double (*native)(int);
    int nativeArg;
    double expected;   // run's result
};

double FibNativeInt(int n) { return FibNative(n); }

const Workload kWorkloads[] = {
    {"numeric_loop", kNumericLoop, nullptr, NumericLoopNative, 1000000, NumericLoopNative(1000000)},
    {"bitwise_loop", kBitwiseLoop, nullptr, BitwiseLoopNative, 1000000, BitwiseLoopNative(1000000)},
    {"fib27", kFib, nullptr, FibNativeInt, 27, 196418},
    {"array_1e6", kArray, nullptr, ArrayNative, 1000000, ArrayNative(1000000)},
    {"fields_globals", kFields, nullptr, FieldsNative, 300000, FieldsNative(300000)},
    {"table_growth", kTableGrowth, nullptr, TableGrowthNative, 2000, 2000},
    {"strings", kStrings, nullptr, StringsNative, 20000, StringsNative(20000)},
    {"closures", kClosures, nullptr, ClosuresNative, 300000, 300000},
    {"methods", kMethods, MethodsSetup, MethodsNative, 200000, 200000},
    {"next_loop", kNext, NextSetup, NextNative, 100, 100 * 499500.0},
    {"native_calls", kNativeCalls, nullptr, NativeCallsNative, 300000, NativeCallsNative(300000)},
};

// Checks the workload's result once, then times its runs.
void TimeRuns(benchmark::State& state, const Workload* w, Script& script) {
    double r = script.Run();
    if (r != w->expected) {
        state.SkipWithError(("wrong result " + std::to_string(r)).c_str());
        return;
    }
    for (auto _ : state) {
        r = script.Run();
        benchmark::DoNotOptimize(r);
    }
}

void RunVm(benchmark::State& state, const Workload* w, bool lineHook) {
    Script script(w->program, w->setup);
    script.SetLineHook(lineHook);
    TimeRuns(state, w, script);
}

void RunVmPump(benchmark::State& state, const Workload* w) {
    Script script(w->program, w->setup);
    script.SetPumpHook();
    TimeRuns(state, w, script);
}

void RunNative(benchmark::State& state, const Workload* w) {
    volatile int arg = w->nativeArg;
    for (auto _ : state) {
        double r = w->native(arg);
        benchmark::DoNotOptimize(r);
    }
}

// Keeps every run's time per iteration, then prints the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // With repetitions, the fastest one counts: the others carry
            // noise from the rest of the machine.
            const std::string name = r.run_name.function_name;
            auto it = times_.find(name);
            const double t = r.GetAdjustedRealTime();
            if (it == times_.end() || t < it->second) times_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\n%-16s %12s %12s %12s %12s %9s %11s %11s\n", "workload", "native(ms)", "vm(ms)", "vm+line(ms)",
                    "vm+pump(ms)", "vm/native", "line hook", "event pump");
        for (const Workload& w : kWorkloads) {
            const std::string base = w.name;
            auto at = [&](const char* kind) {
                auto it = times_.find(base + "/" + kind);
                return it == times_.end() ? -1.0 : it->second;
            };
            const double native = at("native"), vm = at("vm"), hooked = at("vm+line"), pumped = at("vm+pump");
            if (native <= 0 || vm <= 0 || hooked <= 0) continue;
            std::printf("%-16s %12.3f %12.3f %12.3f %12.3f %8.1fx %+10.1f%%", w.name, native, vm, hooked, pumped,
                        vm / native, (hooked / vm - 1.0) * 100.0);
            // The player's own line hook against no hook: what the player adds.
            if (pumped > 0) std::printf(" %+10.1f%%", (pumped / vm - 1.0) * 100.0);
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> times_;   // milliseconds per iteration
};

// One run of one workload, for instruction counts under callgrind:
//   valgrind --tool=callgrind --toggle-collect='*MeasuredRuns*'
//            build/release/bench/vm_bench --once fib27/vm+line
// (kinds: vm, vm+line, vm+pump, native)
// The workload is loaded and run once outside the measured function, so the
// count covers only the runs themselves (the VM's state is warm).
[[gnu::noinline]] double MeasuredRuns(Script* script, const Workload* w, int reps) {
    double r = 0;
    for (int i = 0; i < reps; i++) r = script != nullptr ? script->Run() : w->native(w->nativeArg);
    return r;
}

int RunOnce(const std::string& spec, int reps) {
    const size_t slash = spec.find('/');
    const std::string name = spec.substr(0, slash);
    const std::string kind = slash == std::string::npos ? "vm" : spec.substr(slash + 1);
    for (const Workload& w : kWorkloads) {
        if (name != w.name) continue;
        double r;
        if (kind == "native") {
            r = MeasuredRuns(nullptr, &w, reps);
        } else {
            Script script(w.program, w.setup);
            script.SetLineHook(kind == "vm+line");
            if (kind == "vm+pump") script.SetPumpHook();
            script.Run();
            r = MeasuredRuns(&script, &w, reps);
        }
        std::printf("%s: %.17g%s\n", spec.c_str(), r, r == w.expected ? "" : " (wrong result)");
        return r == w.expected ? 0 : 1;
    }
    std::fprintf(stderr, "no workload %s\n", name.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--once") {
        if (InitPlatform() != 0) return 1;
        const int status = RunOnce(argv[2], argc >= 4 ? std::atoi(argv[3]) : 1);
        ShutdownPlatform();
        return status;
    }
    for (const Workload& w : kWorkloads) {
        const std::string name = w.name;
        benchmark::RegisterBenchmark((name + "/native").c_str(), RunNative, &w)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/vm").c_str(), RunVm, &w, false)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/vm+line").c_str(), RunVm, &w, true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/vm+pump").c_str(), RunVmPump, &w)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // PumpEvents looks at the main task's signals: start the platform
    // layer as the player does.
    if (InitPlatform() != 0) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    ShutdownPlatform();
    benchmark::Shutdown();
    return 0;
}
