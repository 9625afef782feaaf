// Fixture of the interpreter tests: assembles a program, loads it, calls it
// under a protected call and keeps its results; registers test natives as
// globals.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_test_util.h"
#include "vlasm.h"
#include "vm_fixture.h"
#include "vm/call.h"
#include "vm/debug.h"
#include "vm/execute.h"
#include "vm/func.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace exectest {

// The arguments of a running native: base .. top.
inline int ArgCount(vlState* L) { return int(L->top - L->base); }
inline const vlValue* Arg(vlState* L, int i) { return L->base + i; }
inline void PushNumber(vlState* L, double n) {
    SetNumber(L->top, n);
    IncrementTop(L);
}
inline void PushNil(vlState* L) {
    SetNil(L->top);
    IncrementTop(L);
}
inline void PushValue(vlState* L, const vlValue& v) {
    *L->top = v;
    IncrementTop(L);
}

class ExecTest : public vmtest::FreshVm {
protected:

    // Assembles and loads a program; leaves its main closure on the stack.
    void Load(std::string_view text) {
        vlasm::AsmResult r = vlasm::Assemble(text, "prog");
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(chunktest::Load(L, r.bytes), 0);
    }

    // Calls the function below the top nargs values for all its results;
    // returns the protected status. The results are kept in `results` and
    // the stack is set back to where the function was.
    int Call(int nargs) {
        vlValue* func = L->top - nargs - 1;
        const ptrdiff_t at = SaveStack(L, func);
        const int status = ProtectedCallValue(L, func, -1);
        results.clear();
        if (status == 0) {
            for (vlValue* v = RestoreStack(L, at); v < L->top; v++) results.push_back(*v);
        }
        L->top = RestoreStack(L, at);
        return status;
    }

    // Loads and runs a program without arguments.
    int Run(std::string_view text) {
        Load(text);
        if (HasFatalFailure()) return -1;
        return Call(0);
    }

    vlValue StringValue(std::string_view s) {
        vlValue v;
        SetString(&v, InternString(L, s.data(), s.size()));
        return v;
    }
    static vlValue NumberValue(double n) {
        vlValue v;
        SetNumber(&v, n);
        return v;
    }

    vlTable* Globals() { return TableValue(&L->globals); }

    void SetGlobal(std::string_view name, const vlValue& v) {
        const vlValue key = StringValue(name);
        *TableSet(L, Globals(), &key) = v;
    }
    vlValue GetGlobal(std::string_view name) {
        const vlValue key = StringValue(name);
        return *TableGet(Globals(), &key);
    }

    vlValue NativeValue(vlCFunction f) {
        vlNativeClosure* c = NewNativeClosure(L, 0);
        c->f = f;
        vlValue v;
        SetClosure(&v, c);
        return v;
    }
    void SetNative(std::string_view name, vlCFunction f) { SetGlobal(name, NativeValue(f)); }

    // The raw "next" over a table, as the base library offers it.
    void InstallNext() {
        SetNative("next", [](vlState* S) -> int {
            vlValue key[2];
            key[0] = ArgCount(S) > 1 ? *Arg(S, 1) : vlAbsentValue;
            if (!TableNext(S, TableValue(Arg(S, 0)), key)) {
                PushNil(S);
                return 1;
            }
            PushValue(S, key[0]);
            PushValue(S, key[1]);
            return 2;
        });
    }

    double Num(size_t i) const {
        if (i >= results.size() || results[i].tt != VL_TNUMBER) {
            ADD_FAILURE() << "result " << i << " is not a number";
            return std::nan("");
        }
        return results[i].v.n;
    }
    std::string Str(size_t i) const {
        if (i >= results.size() || results[i].tt != VL_TSTRING) {
            ADD_FAILURE() << "result " << i << " is not a string";
            return "";
        }
        return std::string(StrValue(&results[i])->data(), StrValue(&results[i])->len);
    }
    int Type(size_t i) const { return i < results.size() ? results[i].tt : VL_TNONE; }

    std::vector<vlValue> results;
};

}  // namespace exectest
