// Fixture of the call-machinery and debug-interface tests: a fresh VM, the
// process-wide flags and host interface back at their defaults, native and
// script closures, and protected execution.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vlasm.h"
#include "vm/call.h"
#include "vm/chunk.h"
#include "vm/debug.h"
#include "vm/execute.h"
#include "vm/func.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace calltest {

inline void ResetProcessState() {
    vmSetHostInterface(nullptr);
    AbortRequested = 0;
    CallTraceFlag = 0;
    ErrorHandlerRef = -1;
    CallbackNesting = 0;
    LastErrorCode = 0;
    InErrorHandler = 0;
    GetLastErrorHandler = nullptr;
    ErrorStringBuffer[0] = '\0';
    CurrentScriptLine = -1;
}

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    bool done = false;
    static const char* Read(vlState*, void* self, size_t* size) {
        auto* r = static_cast<MemoryReader*>(self);
        if (r->done) {
            *size = 0;
            return nullptr;
        }
        r->done = true;
        *size = r->bytes->size();
        return reinterpret_cast<const char*>(r->bytes->data());
    }
};

class VmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProcessState();
        L = vmOpen();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L != nullptr) vmClose(L);
        ResetProcessState();
    }

    // Runs f under a protected call that restores the frames; returns the
    // status. After an error the stack top is set back to where it was.
    template <typename F>
    int Protected(F&& f) {
        using Fn = std::remove_reference_t<F>;
        const ptrdiff_t top = SaveStack(L, L->top);
        const int status = ProtectedCallCore(
            L, [](vlState*, void* d) { (*static_cast<Fn*>(d))(); }, &f, top, 0);
        if (status != 0) L->top = RestoreStack(L, top);
        return status;
    }

    // Keeps v reachable for the rest of the test.
    void Anchor(const vlValue& v) {
        vlTable* reg = TableValue(&L->G->registry);
        *TableSetInt(L, reg, 1000 + anchors_++) = v;
    }

    vlValue Native(vlCFunction f) {
        vlNativeClosure* c = NewNativeClosure(L, 0);
        c->f = f;
        vlValue v;
        SetClosure(&v, c);
        Anchor(v);
        return v;
    }
    vlValue Str(std::string_view s) {
        vlValue v;
        SetString(&v, InternString(L, s.data(), s.size()));
        return v;
    }
    static vlValue Num(double n) {
        vlValue v;
        SetNumber(&v, n);
        return v;
    }
    static vlValue Nil() {
        vlValue v;
        SetNil(&v);
        return v;
    }
    vlValue NewTableValue() {
        vlValue v;
        SetTable(&v, NewTable(L, 0, 0));
        Anchor(v);
        return v;
    }

    // Pushes v; the slot stays valid only until the stack next grows.
    vlValue* Push(const vlValue& v) {
        CheckStack(L, 1);
        vlValue* slot = L->top;
        *slot = v;
        L->top++;
        return slot;
    }

    void SetGlobal(std::string_view name, const vlValue& v) {
        const vlValue k = Str(name);
        *TableSet(L, TableValue(&L->globals), &k) = v;
    }

    // Assembles and loads a chunk; the main closure as a value.
    vlValue Script(std::string_view text) {
        vlasm::AsmResult r = vlasm::Assemble(text, "script");
        EXPECT_TRUE(r.ok) << r.error;
        MemoryReader reader{&r.bytes};
        vlInputStream z;
        StreamInit(&z, &MemoryReader::Read, &reader, "=script");
        EXPECT_EQ(ProtectedLoad(L, &z), 0);
        L->top--;
        const vlValue v = *L->top;
        Anchor(v);
        return v;
    }
    static vlProto* ProtoOf(const vlValue& v) { return AsScript(ClosureValue(&v))->p; }

    // Enters a frame of script function fn (without running it) with the
    // given arguments; the frame then seems suspended after instruction
    // `after` (-1: not started).
    vlCallInfo* EnterScriptFrame(const vlValue& fn, std::initializer_list<vlValue> args, int after = -1) {
        Push(fn);
        const ptrdiff_t func = SaveStack(L, L->top - 1);
        for (const vlValue& a : args) Push(a);
        int code = 0, request = 0;
        EXPECT_EQ(PrepareCall(L, RestoreStack(L, func), &code, &request), nullptr);
        L->ci->savedpc = ProtoOf(fn)->code + (after + 1);
        return L->ci;
    }

    // True once the interpreter runs script code.
    bool InterpreterRuns() {
        const vlValue s = Script("LOADK r0 #7\nRETURN r0 2\n");
        vlValue* f = Push(s);
        const ptrdiff_t at = SaveStack(L, f);
        const int status = Protected([&] { CallValue(L, RestoreStack(L, at), 1); });
        const bool ok = status == 0 && RestoreStack(L, at)->tt == VL_TNUMBER && RestoreStack(L, at)->v.n == 7;
        L->top = RestoreStack(L, at);
        return ok;
    }

    vlState* L = nullptr;
    int anchors_ = 0;
};

}  // namespace calltest
