// Command test harness: run command libraries in a real VM without writing
// bytecode.
//
//     #include "support/harness.h"
//
//     vltest::Harness h;                       // VM + runtime core, fresh state
//     h.Register(kBrushCommands, "brush", kBrushConstants);   // or h.Init(InitBrushLib)
//     auto r = h.Call("LoadBrush", {1, "x.png"});
//     EXPECT_EQ(r.code, ERR_READFILE);
//     EXPECT_EQ(r.message, "Cannot read file x.png !");
//
//     auto s = h.Call("GetAttributes", {vltest::Table{{"x", 10}, {"y", "50%"}}, vltest::List{1, 2}});
//     EXPECT_EQ(s[0], 42);                    // results compare with numbers, texts,
//     EXPECT_EQ(s[1]["width"], 640);          // pointers and tables
//     vlObjectId id = s[2].id();              // automatic ids come back as light pointers
//
// Call() runs the command from a one-line script (GETGLOBAL, CALL) in a
// protected call, exactly as a script line would: a code the command returns
// goes through HandleCommandError (exit-on-error, callback nesting), and codes
// that argument fetchers raise unwind at once. The Result tells which:
//   code     0, or the error code (raised, or returned and dropped)
//   raised   the code ended the call (it reached the protected call)
//   aborted  AbortRequested was set (exit-on-error outside callbacks)
//   message  GetErrorText(code), taken right after the call
//   command  CurrentCommandName, the error location's command
//   values   the command's results
// Settings: SetExitOnError(bool), SetCallbackNesting(n). Protected(args, f)
// runs native code f(vm) under a protected call with args in slots 1..n and
// returns 0 or the raised code, for testing helpers that raise. AllocFailure
// fails the n-th allocation while it lives; for code that reaches the VM make
// it inside Protected, so that only the code under test allocates under it
// and a failure the VM throws unwinds to a protected call.
//
// Values: numbers (any arithmetic or enum type), texts, true/false,
// vltest::Nil, light pointers (void*), ids (vlObjectId), vltest::Table{{key,
// value}, ...} and vltest::List{a, b, ...} (keys 0, 1, ...). Results of other
// types (functions, userdata, threads) keep their kind and address.
//
// The harness resets the process-wide state of the VM and the runtime core
// when it is made and when it goes; one harness at a time. Message output
// (ShowMessage) is collected in Messages(). Suites that use it link vl_core,
// vl_vm and vlasm_lib.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/objects.h"
#include "core/scriptrange.h"
#include "core/textutil.h"
#include "vlasm.h"
#include "vm/auxlib.h"
#include "vm/chunk.h"
#include "vm/numconv.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"
#include "vm/vm_fixture.h"

namespace vltest {

struct Field;

// A script value as C++ sees it.
struct Value {
    enum class Kind { Nil, Boolean, Number, String, Pointer, Table, Function, Userdata, Thread };

    Kind kind = Kind::Nil;
    bool boolean = false;
    double number = 0;
    std::string string;
    const void* pointer = nullptr;   // light pointers; the address of functions, userdata, threads
    std::vector<Field> fields;       // tables, in the order given or traversed

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : kind(Kind::Boolean), boolean(b) {}
    template <typename T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
    Value(T n) : kind(Kind::Number), number(double(n)) {}
    template <typename T>
        requires std::is_enum_v<T>
    Value(T n) : kind(Kind::Number), number(double(std::underlying_type_t<T>(n))) {}
    Value(const char* s) {
        if (s != nullptr) kind = Kind::String, string = s;
    }
    Value(std::string s) : kind(Kind::String), string(std::move(s)) {}
    Value(std::string_view s) : kind(Kind::String), string(s) {}
    Value(void* p) : kind(Kind::Pointer), pointer(p) {}
    Value(const vlObjectId& id) {
        if (id.handle != nullptr) kind = Kind::Pointer, pointer = id.handle;
        else kind = Kind::Number, number = id.number;
    }

    bool IsNil() const { return kind == Kind::Nil; }
    double num() const { return number; }
    const std::string& str() const { return string; }
    void* ptr() const { return const_cast<void*>(pointer); }
    // As an object id: a light pointer gives {0, pointer}, a number
    // {truncated, NULL}.
    vlObjectId id() const {
        if (kind == Kind::Pointer) return {0, ptr()};
        return {TruncInt32NaNMin(number), nullptr};
    }
    // A table's field (nil when it has none or this is no table).
    const Value& operator[](const Value& key) const;
    size_t size() const { return fields.size(); }

    friend bool operator==(const Value& a, const Value& b);
};

struct Field {
    Value key;
    Value value;
};

inline const Value Nil{};

// Tables from a description: Table{{"x", 1}, {"name", "a"}} and List{1, 2}
// (keys 0, 1, ...).
struct Table : Value {
    Table() { kind = Kind::Table; }
    Table(std::initializer_list<Field> f) {
        kind = Kind::Table;
        fields.assign(f.begin(), f.end());
    }
};

struct List : Value {
    List() { kind = Kind::Table; }
    List(std::initializer_list<Value> items) {
        kind = Kind::Table;
        int i = 0;
        for (const Value& v : items) fields.push_back({Value(i++), v});
    }
};

inline const Value& Value::operator[](const Value& key) const {
    for (const Field& f : fields) {
        if (f.key == key) return f.value;
    }
    return Nil;
}

inline bool operator==(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Value::Kind::Nil: return true;
    case Value::Kind::Boolean: return a.boolean == b.boolean;
    case Value::Kind::Number: return a.number == b.number;
    case Value::Kind::String: return a.string == b.string;
    case Value::Kind::Table:
        // Same fields in any order.
        if (a.fields.size() != b.fields.size()) return false;
        for (const Field& f : a.fields) {
            bool found = false;
            for (const Field& g : b.fields) {
                if (f.key == g.key) {
                    found = f.value == g.value;
                    break;
                }
            }
            if (!found) return false;
        }
        return true;
    default: return a.pointer == b.pointer;
    }
}

inline void PrintTo(const Value& v, std::ostream* os) {
    switch (v.kind) {
    case Value::Kind::Nil: *os << "nil"; break;
    case Value::Kind::Boolean: *os << (v.boolean ? "true" : "false"); break;
    case Value::Kind::Number: *os << v.number; break;
    case Value::Kind::String: *os << '"' << v.string << '"'; break;
    case Value::Kind::Pointer: *os << "pointer(" << v.pointer << ")"; break;
    case Value::Kind::Table: {
        *os << "{";
        const char* sep = "";
        for (const Field& f : v.fields) {
            *os << sep << "[";
            PrintTo(f.key, os);
            *os << "]=";
            PrintTo(f.value, os);
            sep = ", ";
        }
        *os << "}";
        break;
    }
    case Value::Kind::Function: *os << "function(" << v.pointer << ")"; break;
    case Value::Kind::Userdata: *os << "userdata(" << v.pointer << ")"; break;
    case Value::Kind::Thread: *os << "thread(" << v.pointer << ")"; break;
    }
}
inline std::ostream& operator<<(std::ostream& os, const Value& v) {
    PrintTo(v, &os);
    return os;
}

// What a command call gave.
struct Result {
    int code = 0;
    bool raised = false;
    bool aborted = false;
    std::string message;
    std::string command;
    std::vector<Value> values;

    bool ok() const { return code == 0; }
    // Result i; nil beyond the last.
    const Value& operator[](size_t i) const { return i < values.size() ? values[i] : Nil; }
};

inline void PrintTo(const Result& r, std::ostream* os) {
    *os << "code " << r.code << (r.raised ? " (raised)" : "") << (r.message.empty() ? "" : " \"" + r.message + "\"")
        << ", values (";
    const char* sep = "";
    for (const Value& v : r.values) {
        *os << sep;
        PrintTo(v, os);
        sep = ", ";
    }
    *os << ")";
}

namespace detail {

inline std::string gMessages;
inline void CaptureMessage(const char* text) { gMessages += text; }

// The script side of a call: arguments arrive as parameters r0..r(n-1), the
// command is fetched as a global (so that the error location names it) and
// called with copies of them; all its results are returned.
inline std::string CallerSource(const std::string& name, int n) {
    std::string quoted;
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string s = ".source \"harness\"\n.params " + std::to_string(n) + "\n.line 1\n";
    s += "GETGLOBAL r" + std::to_string(n) + " \"" + quoted + "\"\n";
    for (int i = 0; i < n; i++) s += "MOVE r" + std::to_string(n + 1 + i) + " r" + std::to_string(i) + "\n";
    s += "CALL r" + std::to_string(n) + " " + std::to_string(n + 1) + " 0\n";
    s += "RETURN r" + std::to_string(n) + " 0\n";
    return s;
}

inline void ResetProcessState() {
    vmtest::ResetVmProcessState();
    ResetErrorLocation();
    ExitOnErrorFlag = 1;
    ErrorLocationFlag = 0;
    ConsoleOutputOff = 0;
    MaxEventAge = 1500;
    AppletStartedFlag = 0;
    CleanupRuntime();
    std::strcpy(ScriptNameBuffer, "?");
    FreeScriptRanges();
    SetCatalogLookup(nullptr);
    gMessages.clear();
}

}  // namespace detail

// While it lives, the n-th allocation (counting from 0) through the VM's
// allocation path (the VM's own and the runtime core's records) fails; all
// others and every free work. Sweep n from 0 until calls() <= n (nothing
// failed) to fail each allocation of an operation in turn.
class AllocFailure {
public:
    explicit AllocFailure(long n) {
        failAt_ = n;
        calls_ = 0;
        SetAllocFunction(Alloc, nullptr);
    }
    ~AllocFailure() { SetAllocFunction(nullptr, nullptr); }
    AllocFailure(const AllocFailure&) = delete;
    AllocFailure& operator=(const AllocFailure&) = delete;
    // Allocations asked for so far, failed ones included.
    long calls() const { return calls_; }

private:
    static void* Alloc(void*, void* block, size_t, size_t newSize) {
        if (newSize == 0) {
            std::free(block);
            return nullptr;
        }
        if (calls_++ == failAt_) return nullptr;
        return std::realloc(block, newSize);
    }
    static inline long failAt_ = 0;
    static inline long calls_ = 0;
};

class Harness {
public:
    Harness() {
        detail::ResetProcessState();
        InstallCoreHostInterface();
        vlHostInterface host = vlHost;
        host.ShowMessage = detail::CaptureMessage;
        vmSetHostInterface(&host);
        L_ = vmOpen();
        EXPECT_NE(L_, nullptr);
        EXPECT_EQ(InitRuntime(), 0);
    }
    ~Harness() {
        if (L_ != nullptr) vmClose(L_);
        detail::ResetProcessState();
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    vlState* vm() const { return L_; }
    const std::string& Messages() const { return detail::gMessages; }

    // --- Libraries

    // The commands become globals, the library's name and table are listed
    // for error reports, and the constants (when given) are registered.
    void Register(const vlCommandEntry* commands, const char* library = "test",
                  const vlConstantEntry* constants = nullptr) {
        vmPushValue(L_, VL_GLOBALSINDEX);
        RegisterCommandTable(L_, nullptr, commands, 0);
        vmSetTop(L_, -2);
        EXPECT_EQ(RegisterLibraryName(commands, library), 0);
        if (constants != nullptr) ::RegisterConstants(L_, constants, 0);
    }
    void RegisterConstants(const vlConstantEntry* constants) { ::RegisterConstants(L_, constants, 0); }
    // Runs a library's registration function, as the start-up does;
    // returns its result.
    int Init(int (*registerLibrary)(vlState*)) { return registerLibrary(L_); }

    // --- Settings

    void SetExitOnError(bool on) { ExitOnErrorFlag = on ? 1 : 0; }
    void SetCallbackNesting(int n) { CallbackNesting = n; }

    // --- Calls

    // Assembles the script and runs it as a main chunk in a protected call:
    // 0, or the error code that ended it or that a command returned (as Call
    // reports). Results are dropped.
    int RunMain(const std::string& source) {
        const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + source + "\nRETURN r0 1\n", "main");
        EXPECT_TRUE(chunk.ok) << chunk.error;
        if (!chunk.ok) return -1;
        const int top = vmGetTop(L_);
        vlChunkBlock reader{chunk.bytes.data(), chunk.bytes.size()};
        if (const int loaded = vmLoad(L_, ChunkReader, &reader, "=main"); loaded != 0) return loaded;
        LastErrorCode = 0;
        AbortRequested = 0;  // an earlier error with exit-on-error set it
        ResetErrorLocation();
        const int status = vmProtectedCall(L_, 0, VL_MULTRET, 0);
        vmSetTop(L_, top);
        return status != 0 ? status : LastErrorCode;
    }

    Result Call(std::string_view command, std::initializer_list<Value> args = {}) {
        return Call(command, std::vector<Value>(args));
    }

    Result Call(std::string_view command, const std::vector<Value>& args) {
        Result r;
        const int n = int(args.size());
        if (n > 124) {
            ADD_FAILURE() << "at most 124 arguments";
            return r;
        }
        std::string name(command);
        StrLower(name.data());
        const vlasm::AsmResult chunk = vlasm::Assemble(detail::CallerSource(name, n), "harness");
        if (!chunk.ok) {
            ADD_FAILURE() << chunk.error;
            return r;
        }
        const int base = vmGetTop(L_);
        vlChunkBlock reader{chunk.bytes.data(), chunk.bytes.size()};
        if (const int loaded = vmLoad(L_, ChunkReader, &reader, "=harness"); loaded != 0) {
            ADD_FAILURE() << "cannot load the caller: " << loaded;
            return r;
        }
        for (const Value& a : args) Push(a);
        AbortRequested = 0;
        LastErrorCode = 0;
        ResetErrorLocation();
        const int status = vmProtectedCall(L_, n, VL_MULTRET, 0);
        if (status != 0) {
            r.code = status;
            r.raised = true;
        } else {
            r.code = LastErrorCode;
            for (int i = base + 1; i <= vmGetTop(L_); i++) r.values.push_back(ToValue(i));
        }
        vmSetTop(L_, base);
        r.aborted = AbortRequested != 0;
        r.command = CurrentCommandName;
        if (r.code != 0) r.message = ErrorText(r.code);
        return r;
    }

    // Runs f(vm) as the body of a native function under a protected call,
    // with args in slots 1..n of its frame. 0, or the code f raised.
    int Protected(std::initializer_list<Value> args, const std::function<void(vlState*)>& f) {
        struct Job {
            Harness* self;
            std::vector<Value> args;
            const std::function<void(vlState*)>* f;
        } job{this, args, &f};
        const int top = vmGetTop(L_);
        const int status = vmProtectedNativeCall(
            L_,
            [](vlState* L) -> int {
                auto* j = static_cast<Job*>(vmToUserdata(L, 1));
                vmRemove(L, 1);
                for (const Value& a : j->args) j->self->Push(a);
                (*j->f)(L);
                return 0;
            },
            &job);
        vmSetTop(L_, top);
        return status;
    }
    int Protected(const std::function<void(vlState*)>& f) { return Protected({}, f); }

    static std::string ErrorText(int code) {
        char buffer[VL_ERRORTEXT_SIZE];
        return GetErrorText(code, buffer, sizeof buffer);
    }

    // --- Values on the VM stack

    void Push(const Value& v) {
        if (!vmCheckStack(L_, 3)) {
            ADD_FAILURE() << "VM stack exhausted";
            return;
        }
        switch (v.kind) {
        case Value::Kind::Nil: vmPushNil(L_); break;
        case Value::Kind::Boolean: vmPushBoolean(L_, v.boolean ? 1 : 0); break;
        case Value::Kind::Number: vmPushNumber(L_, v.number); break;
        case Value::Kind::String: vmPushLString(L_, v.string.data(), v.string.size()); break;
        case Value::Kind::Pointer: vmPushLightPointer(L_, v.ptr()); break;
        case Value::Kind::Table:
            vmNewTable(L_);
            for (const Field& f : v.fields) {
                if (f.key.IsNil() || (f.key.kind == Value::Kind::Number && std::isnan(f.key.number))) {
                    ADD_FAILURE() << "a table key cannot be nil or NaN";
                    continue;
                }
                Push(f.key);
                Push(f.value);
                vmSetTable(L_, -3);
            }
            break;
        default:
            ADD_FAILURE() << "cannot push a value of this kind";
            vmPushNil(L_);
            break;
        }
    }

    // The value at a stack index (absolute or relative) as C++ sees it.
    Value ToValue(int index) {
        if (index < 0 && index > VL_REGISTRYINDEX) index = vmGetTop(L_) + 1 + index;
        std::set<const void*> seen;
        return Convert(index, seen, 0);
    }

    Value Global(const char* name) {
        vmPushString(L_, name);
        vmGetTable(L_, VL_GLOBALSINDEX);
        Value v = ToValue(-1);
        vmSetTop(L_, -2);
        return v;
    }
    void SetGlobal(const char* name, const Value& v) {
        vmPushString(L_, name);
        Push(v);
        vmSetTable(L_, VL_GLOBALSINDEX);
    }

private:
    Value Convert(int index, std::set<const void*>& seen, int depth) {
        Value v;
        switch (vmType(L_, index)) {
        case VL_TBOOLEAN: return Value(vmToBoolean(L_, index) != 0);
        case VL_TNUMBER: return Value(vmToNumber(L_, index));
        case VL_TSTRING: return Value(std::string(vmToString(L_, index), vmStrLen(L_, index)));
        case VL_TLIGHTPTR: return Value(vmToUserdata(L_, index));
        case VL_TFUNCTION: v.kind = Value::Kind::Function; break;
        case VL_TUSERDATA: v.kind = Value::Kind::Userdata; break;
        case VL_TTHREAD: v.kind = Value::Kind::Thread; break;
        case VL_TTABLE: {
            v.kind = Value::Kind::Table;
            v.pointer = vmToPointer(L_, index);
            // A table met again (a cycle) or too deep stays without fields.
            if (depth >= 16 || !seen.insert(v.pointer).second || !vmCheckStack(L_, 4)) return v;
            vmPushNil(L_);
            while (vmNext(L_, index)) {
                const int top = vmGetTop(L_);
                Field f{Convert(top - 1, seen, depth + 1), Convert(top, seen, depth + 1)};
                v.fields.push_back(std::move(f));
                vmSetTop(L_, -2);
            }
            seen.erase(v.pointer);
            v.pointer = nullptr;   // tables compare by their fields
            return v;
        }
        default: return v;
        }
        v.pointer = vmToPointer(L_, index);
        return v;
    }

    vlState* L_ = nullptr;
};

}  // namespace vltest
