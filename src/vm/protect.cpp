// Error unwinding: ERR codes thrown as vlThrownError to the innermost
// protected execution, and RaiseError, which records the current script line
// first.
//
// Stand-in state: RaiseError does not yet capture the error location;
// ProtectedCallCore comes with the call machinery.

#include "vm/protect.h"

#include <cstdlib>

int CurrentScriptLine = -1;

void ThrowError(vlState* L, int code) {
    if (L->errorJmp != nullptr) {
        L->errorJmp->status = code;
        throw vlThrownError{code};
    }
    if (L->G != nullptr && L->G->panic != nullptr) L->G->panic(L);
    std::exit(1);
}

int RunProtected(vlState* L, vlProtectedFunction f, void* data) {
    vlRecoveryPoint rp;
    rp.previous = L->errorJmp;
    rp.status = 0;
    L->errorJmp = &rp;
    try {
        f(L, data);
    } catch (vlThrownError& e) {
        rp.status = e.code;
    }
    L->errorJmp = rp.previous;
    return rp.status;
}

namespace {

// The line of the running script frame's current instruction: 0 when its
// prototype has no line information, -1 before its first instruction; -1
// for a native frame.
int CurrentFrameLine(vlState* L) {
    const vlCallInfo* ci = L->ci;
    if (ci == nullptr || ci->base == nullptr || (ci->state & VL_CI_NATIVE) != 0) return -1;
    const vlValue* fn = ci->base - 1;
    if (fn->tt != VL_TFUNCTION || ClosureValue(fn)->isNative) return -1;
    const vlProto* p = AsScript(ClosureValue(fn))->p;
    if (p == nullptr) return -1;
    const vlInstruction* pc;
    if ((ci->state & VL_CI_ACTIVE) != 0 && ci->pc != nullptr) pc = *ci->pc;
    else if ((ci->state & VL_CI_SAVEDPC) != 0) pc = ci->savedpc;
    else return -1;
    if (pc == nullptr) return -1;
    long index = long(pc - p->code) - 1;   // pc points at the next instruction
    if (index < 0) return -1;
    if (p->lineinfo == nullptr || index >= p->sizelineinfo) return 0;
    return p->lineinfo[index];
}

}  // namespace

void RaiseError(vlState* L, int code) {
    CurrentScriptLine = CurrentFrameLine(L);
    ThrowError(L, code);
}
