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
#include "vm_fixture.h"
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

using vmtest::ResetVmProcessState;

class VmTest : public vmtest::FreshVm {
protected:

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
        vlChunkBlock reader{r.bytes.data(), r.bytes.size()};
        vlInputStream z;
        StreamInit(&z, ChunkReader, &reader, "=script");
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

    int anchors_ = 0;
};

}  // namespace calltest
