// Fuzz target of the interpreter: verified code must never crash it.
//
// The input bytes drive a generator of vlasm programs (random instruction
// sequences over all opcodes, nested functions with upvalues, tests with
// their jumps, open calls with their consumers), so nearly every input
// becomes a chunk that the verifier accepts. The chunk is loaded and run
// with natives and handler-carrying tables in its globals, a count hook that
// stops it after a budget of instructions (by the abort flag or by a thrown
// code), and an allocator with a ceiling. Errors are expected; crashes and
// sanitizer reports are not.
//
// Built with VL_EXEC_SMOKE_MAIN the file has its own main, which runs a
// fixed number of deterministic seeds: the ctest smoke run.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "vlasm.h"
#include "vm/arith.h"
#include "vm/call.h"
#include "vm/chunk.h"
#include "vm/debug.h"
#include "vm/execute.h"
#include "vm/func.h"
#include "vm/numconv.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace {

// ---------------------------------------------------------------------------
// Input bytes as a stream of choices; zeros once they run out.

class Choices {
public:
    Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    unsigned Byte() { return pos_ < size_ ? data_[pos_++] : 0u; }
    // A value in [0, bound).
    int Below(int bound) {
        if (bound <= 1) return 0;
        const unsigned v = Byte() | (bound > 256 ? Byte() << 8 : 0u);
        return int(v % unsigned(bound));
    }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Program generator

const char* const kNumbers[] = {"#0", "#1", "#-1", "#2.5", "#3", "#1e300", "#nan", "#4294967295", "#-2147483648", "#32"};
const char* const kStrings[] = {"\"\"", "\"a\"", "\"10\"", "\"next\"", "\"x\"", "\"$ff\"", "\"m\"", "\"n\""};
const char* const kGlobals[] = {"\"next\"", "\"echo\"", "\"fail\"", "\"jump\"", "\"t\"", "\"u\"", "\"g\"", "\"nothing\""};

struct FunctionShape {
    int frame;      // registers
    int nups;       // upvalues
};

class Generator {
public:
    explicit Generator(Choices& c) : c_(c) {}

    std::string Main() {
        FunctionShape none{0, 0};
        return Function(0, none, true);
    }

private:
    std::string Reg(const FunctionShape& f) { return "r" + std::to_string(c_.Below(f.frame)); }
    std::string Constant() {
        switch (c_.Below(3)) {
        case 0: return kNumbers[c_.Below(int(std::size(kNumbers)))];
        case 1: return kStrings[c_.Below(int(std::size(kStrings)))];
        default: return "nil";
        }
    }
    // Operands are mostly registers and numbers, so that operators
    // succeed often enough for the code after them to run.
    std::string RK(const FunctionShape& f) {
        const int k = c_.Below(20);
        if (k < 10) return Reg(f);
        if (k < 17) return kNumbers[c_.Below(int(std::size(kNumbers)))];
        return Constant();
    }
    std::string Label(int units) { return "L" + std::to_string(c_.Below(units + 1)); }

    // One unit: an instruction, or a test with its jump, or an open call
    // with the instruction that takes its results.
    std::string Unit(const FunctionShape& f, int units, int nested) {
        const int F = f.frame;
        const int a = c_.Below(F);
        const std::string ra = "r" + std::to_string(a);
        const int op = c_.Below(VL_NUM_OPCODES);
        const std::string name = vlOpNames[op];
        switch (op) {
        case OP_MOVE:
        case OP_UNM:
        case OP_NOT:
        case OP_BNOT: return name + " " + ra + " " + Reg(f);
        case OP_LOADK: return "LOADK " + ra + " " + Constant();
        case OP_LOADBOOL: return "LOADBOOL " + ra + " " + std::to_string(c_.Below(3)) + " " + std::to_string(c_.Below(2));
        case OP_LOADNIL: return "LOADNIL " + ra + " " + Reg(f);
        case OP_GETUPVAL:
        case OP_SETUPVAL:
            if (f.nups == 0) return "MOVE " + ra + " " + Reg(f);
            return name + " " + ra + " u" + std::to_string(c_.Below(f.nups));
        case OP_GETGLOBAL:
        case OP_SETGLOBAL: return name + " " + ra + " " + kGlobals[c_.Below(int(std::size(kGlobals)))];
        case OP_GETTABLE: return "GETTABLE " + ra + " " + Reg(f) + " " + RK(f);
        case OP_SETTABLE: return "SETTABLE " + ra + " " + RK(f) + " " + RK(f);
        case OP_NEWTABLE:
            return "NEWTABLE " + ra + " " + std::to_string(c_.Below(40)) + " " + std::to_string(c_.Below(5));
        case OP_CONCAT: {
            if (F < 2) return "MOVE " + ra + " " + ra;
            const int b = c_.Below(F - 1);
            const int cc = b + 1 + c_.Below(F - b - 1);
            return "CONCAT " + ra + " r" + std::to_string(b) + " r" + std::to_string(cc);
        }
        case OP_JMP: return "JMP " + Label(units) + (c_.Chance(25) ? " gosub" : "");
        case OP_EQ:
        case OP_LT:
        case OP_LE:
            return name + " " + std::to_string(c_.Below(2)) + " " + RK(f) + " " + RK(f) + "\nJMP " + Label(units);
        case OP_TEST:
            return "TEST " + ra + " " + Reg(f) + " " + std::to_string(c_.Below(2)) + "\nJMP " + Label(units);
        case OP_CALL:
        case OP_TAILCALL: {
            const int b = c_.Below(F - a + 1);   // a + b - 1 < F
            if (c_.Chance(30)) {
                // All results, taken by the next instruction.
                const std::string call = name + " " + ra + " " + std::to_string(b) + " 0\n";
                const std::string rn = "r" + std::to_string(c_.Below(F));
                switch (c_.Below(3)) {
                case 0: return call + "RETURN " + rn + " 0";
                case 1: return call + "CALL " + rn + " 0 " + std::to_string(1 + c_.Below(2));
                default: return call + "SETLISTO " + rn + " " + std::to_string(c_.Below(70));
                }
            }
            const int cc = 1 + c_.Below(F - a + 1);   // a + cc - 2 < F
            return name + " " + ra + " " + std::to_string(b) + " " + std::to_string(cc);
        }
        case OP_RETURN:
            if (c_.Chance(40)) return "RETURN " + ra + " 0 1";
            return "RETURN " + ra + " " + std::to_string(c_.Below(F - a + 2));   // a + b - 2 < F
        case OP_FORLOOP:
            if (a + 2 >= F) return "CLOSE " + ra;
            return "FORLOOP " + ra + " " + Label(units);
        case OP_TFORPREP:
            if (a + 1 >= F) return "CLOSE " + ra;
            return "TFORPREP " + ra + " " + Label(units);
        case OP_TFORLOOP: {
            if (a + 5 >= F) return "CLOSE " + ra;
            const int cc = c_.Below(F - a - 5);   // a + cc + 5 < F
            return "TFORLOOP " + ra + " 0 " + std::to_string(cc) + "\nJMP " + Label(units);
        }
        case OP_SETLIST: {
            if (a + 1 >= F) return "CLOSE " + ra;
            const int n = c_.Below(F - a - 1);   // a + 1 + n < F
            return "SETLIST " + ra + " " + std::to_string(32 * c_.Below(3) + n);
        }
        case OP_SETLISTO: return "SETLISTO " + ra + " " + std::to_string(c_.Below(70));
        case OP_CLOSE: return "CLOSE " + ra;
        case OP_CLOSURE:
            if (nested == 0) return "CLOSE " + ra;
            return "CLOSURE " + ra + " f" + std::to_string(c_.Below(nested));
        case OP_SELF:
            if (a + 1 >= F) return "MOVE " + ra + " " + ra;
            return "SELF " + ra + " " + Reg(f) + " " + (c_.Chance(90) ? kStrings[c_.Below(int(std::size(kStrings)))] : RK(f));
        default:
            return name + " " + ra + " " + RK(f) + " " + RK(f);   // ADD .. POW
        }
    }

    std::string Function(int depth, const FunctionShape& parent, bool isMain) {
        FunctionShape f;
        f.frame = 2 + c_.Below(14);
        f.nups = isMain ? 0 : c_.Below(4);
        std::string text = ".framesize " + std::to_string(f.frame) + "\n";
        const int params = c_.Below(f.frame);
        if (!isMain) {
            text += ".params " + std::to_string(params) + "\n";
            if (params + 1 < f.frame && c_.Chance(30)) text += ".vararg\n";
            for (int j = 0; j < f.nups; j++) {
                if (parent.nups > 0 && c_.Chance(40)) {
                    text += ".upval from upval " + std::to_string(c_.Below(parent.nups)) + "\n";
                } else {
                    text += ".upval from local r" + std::to_string(c_.Below(parent.frame)) + "\n";
                }
            }
        }
        const int nested = depth < 2 ? c_.Below(3) : 0;
        for (int j = 0; j < nested; j++) {
            text += ".function f" + std::to_string(j) + "\n" + Function(depth + 1, f, false) + ".end\n";
        }
        if (c_.Chance(50)) text += ".line " + std::to_string(1 + c_.Below(5)) + "\n";
        // A prologue puts callables, tables and numbers into the low
        // registers beyond the parameters.
        for (int r = isMain ? 0 : params; r < f.frame && r < 6; r++) {
            const std::string reg = "r" + std::to_string(r);
            switch (c_.Below(5)) {
            case 0: text += "GETGLOBAL " + reg + " " + kGlobals[c_.Below(4)] + "\n"; break;
            case 1: text += "GETGLOBAL " + reg + " " + kGlobals[4 + c_.Below(2)] + "\n"; break;
            case 2: text += "NEWTABLE " + reg + "\n"; break;
            case 3:
                if (nested > 0) {
                    text += "CLOSURE " + reg + " f" + std::to_string(c_.Below(nested)) + "\n";
                    break;
                }
                [[fallthrough]];
            default: text += "LOADK " + reg + " " + kNumbers[c_.Below(int(std::size(kNumbers)))] + "\n"; break;
            }
        }
        const int units = 1 + c_.Below(24);
        for (int j = 0; j < units; j++) {
            text += "L" + std::to_string(j) + ": " + Unit(f, units, nested) + "\n";
            if (c_.Chance(20)) text += ".line " + std::to_string(1 + c_.Below(9)) + "\n";
        }
        // Two returns, so that a skip from the last unit stays in the code.
        text += "L" + std::to_string(units) + ": RETURN r0 " + std::to_string(c_.Below(3)) + "\nRETURN r0 1\n";
        return text;
    }

    Choices& c_;
};

// ---------------------------------------------------------------------------
// The run

constexpr size_t kMemoryCeiling = 64u << 20;
size_t gAllocated = 0;

void* LimitedAlloc(void*, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        std::free(block);
        gAllocated -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize && gAllocated + (newSize - oldSize) > kMemoryCeiling) return nullptr;
    void* nb = std::realloc(block, newSize);
    if (nb != nullptr) gAllocated = gAllocated - oldSize + newSize;
    return nb;
}

int gBudget = 0;        // count-hook events left
bool gAbortByFlag = false;

void BudgetHook(vlState*, vlDebugInfo* ar, int* code) {
    *code = 0;
    if (ar->event != VL_HOOKEVENT_COUNT) return;
    if (--gBudget > 0) return;
    if (gAbortByFlag) AbortRequested.store(1);
    else *code = ERR_USERABORT;
}

int ContinueAfterError(vlState*, int) { return 0; }

void Push(vlState* L, const vlValue& v) {
    *L->top = v;
    IncrementTop(L);
}

int Echo(vlState* L) { return int(L->top - L->base); }

int Next(vlState* L) {
    if (L->top - L->base < 1 || L->base->tt != VL_TTABLE) return ERR_TABEXPECTED;
    vlValue key[2];
    key[0] = L->top - L->base > 1 ? L->base[1] : vlAbsentValue;
    if (!TableNext(L, TableValue(L->base), key)) {
        SetNil(L->top);
        IncrementTop(L);
        return 1;
    }
    Push(L, key[0]);
    Push(L, key[1]);
    return 2;
}

int Fail(vlState*) { return ERR_WRONGUSAGE; }

// A label jump by the displacement in argument 1; argument 2 non-zero asks
// for the call to be repeated.
int Jump(vlState* L) {
    const int n = int(L->top - L->base);
    GosubDisplacement = n > 0 && L->base->tt == VL_TNUMBER ? TruncInt32NaNMin(L->base->v.n) : 0;
    return n > 1 && !IsFalse(L->base + 1) ? -2 : -1;
}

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

// Globals: the natives, a table "t" whose metatable has handlers for most
// events, and a plain table "u".
void InstallGlobals(vlState* L, void*) {
    vlTable* g = TableValue(&L->globals);
    SetField(L, g, "next", Native(L, Next));
    SetField(L, g, "echo", Native(L, Echo));
    SetField(L, g, "fail", Native(L, Fail));
    SetField(L, g, "jump", Native(L, Jump));
    vlTable* mt = NewTable(L, 0, 4);
    const vlValue echo = Native(L, Echo);
    for (const char* event : {"__index", "__newindex", "__add", "__unm", "__concat", "__call", "__lt", "__le", "__eq"}) {
        SetField(L, mt, event, echo);
    }
    vlTable* t = NewTable(L, 2, 2);
    t->metatable = mt;
    vlValue v;
    SetTable(&v, t);
    SetField(L, g, "t", v);
    SetTable(&v, NewTable(L, 0, 0));
    SetField(L, g, "u", v);
}

std::vector<int>* gStats = nullptr;   // statuses of the runs, when wanted

// Loads and runs the chunk; returns whether it loaded.
bool RunChunk(const std::vector<uint8_t>& bytes, Choices& choices) {
    gAllocated = 0;
    SetAllocFunction(LimitedAlloc, nullptr);
    vlState* L = vmOpen();
    if (L == nullptr) {
        SetAllocFunction(nullptr, nullptr);
        return false;
    }
    bool loaded = false;
    if (RunProtected(L, InstallGlobals, nullptr) == 0) {
        vlChunkBlock reader{bytes.data(), bytes.size()};
        vlInputStream z;
        StreamInit(&z, ChunkReader, &reader, "=fuzz");
        if (ProtectedLoad(L, &z) == 0) {
            loaded = true;
            if (choices.Chance(50)) {
                vlHostInterface host{};
                host.HandleCommandError = ContinueAfterError;
                vmSetHostInterface(&host);
            }
            gBudget = 1 + choices.Below(64);
            gAbortByFlag = choices.Chance(50);
            const int mask = VL_HOOKMASK_COUNT | (choices.Chance(30) ? VL_HOOKMASK_LINE | VL_HOOKMASK_CALL : 0);
            vmSetHook(L, BudgetHook, mask, 16 + choices.Below(64));
            const int status = ProtectedCallValue(L, L->top - 1, -1);
            if (gStats != nullptr) gStats->push_back(status);
        }
    }
    vmClose(L);
    SetAllocFunction(nullptr, nullptr);
    vmSetHostInterface(nullptr);
    AbortRequested.store(0);
    GosubStack.count = 0;
    GosubDisplacement = 0;
    return loaded;
}

bool gQuiet = false;

}  // namespace

// The generated text of an input, for reproducing a finding by hand.
std::string FuzzExecProgram(const uint8_t* data, size_t size) {
    Choices choices(data, size);
    return Generator(choices).Main();
}

// Returns 1 when the generated program loaded and ran, 0 otherwise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Choices choices(data, size);
    const std::string text = Generator(choices).Main();
    vlasm::AsmResult r = vlasm::Assemble(text, "fuzz");
    if (!r.ok) {
        if (!gQuiet) std::fprintf(stderr, "generator produced text that does not assemble: %s\n", r.error.c_str());
        std::abort();
    }
    return RunChunk(r.bytes, choices) ? 1 : 0;
}

#ifdef VL_EXEC_SMOKE_MAIN
// Runs seeds 0..N-1 (default 400), each expanded to 1024 input bytes; with
// --print SEED, writes that seed's program to standard output instead.
int main(int argc, char** argv) {
    auto bytesOf = [](uint64_t seed) {
        std::vector<uint8_t> bytes(1024);
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
        for (auto& b : bytes) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            b = uint8_t((x * 0x2545F4914F6CDD1Dull) >> 56);
        }
        return bytes;
    };
    if (argc == 3 && std::string(argv[1]) == "--print") {
        const auto bytes = bytesOf(std::strtoull(argv[2], nullptr, 10));
        std::fputs(FuzzExecProgram(bytes.data(), bytes.size()).c_str(), stdout);
        return 0;
    }
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 400;
    int loaded = 0;
    for (int s = 0; s < seeds; s++) {
        const auto bytes = bytesOf(uint64_t(s));
        loaded += LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("ran %d of %d generated programs\n", loaded, seeds);
    if (std::getenv("FUZZ_EXEC_STATS") != nullptr) {
        std::vector<int> statuses;
        gStats = &statuses;
        for (int s = 0; s < seeds; s++) {
            const auto bytes = bytesOf(uint64_t(s));
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        std::sort(statuses.begin(), statuses.end());
        for (size_t i = 0; i < statuses.size();) {
            size_t j = i;
            while (j < statuses.size() && statuses[j] == statuses[i]) j++;
            std::printf("status %d: %zu\n", statuses[i], j - i);
            i = j;
        }
        gStats = nullptr;
    }
    // The generator is meant to produce verified code; if most of it is
    // refused, the run tests nothing.
    return loaded * 2 >= seeds ? 0 : 1;
}
#endif
