// The debug interface and the error raisers.

#include "vm/debug.h"

#include <cstdint>

#include "vm/call.h"
#include "vm/func.h"
#include "vm/state.h"
#include "vm/verify.h"
#include "vm/vmhost.h"

int CurrentScriptLine = -1;

namespace {

// The prototype of a script frame; nullptr for native frames.
const vlProto* FrameProto(const vlCallInfo* ci) {
    if (ci == nullptr || ci->base == nullptr || (ci->state & VL_CI_NATIVE) != 0) return nullptr;
    const vlValue* fn = ci->base - 1;
    if (fn->tt != VL_TFUNCTION || ClosureValue(fn)->isNative) return nullptr;
    return AsScript(ClosureValue(fn))->p;
}

// Index of a script frame's running instruction; -1 before the first one
// and for native frames. A frame running in an activation is read through
// its pc pointer, which follows the interpreter's pc; pc always points at the
// instruction after the running one.
int CurrentPc(const vlCallInfo* ci, const vlProto* p) {
    const vlInstruction* pc;
    if ((ci->state & VL_CI_ACTIVE) != 0 && ci->pc != nullptr) pc = *ci->pc;
    else if ((ci->state & VL_CI_SAVEDPC) != 0) pc = ci->savedpc;
    else return -1;
    if (pc == nullptr || p->code == nullptr) return -1;
    const ptrdiff_t index = PositionIndex(p, pc);
    return index < 0 || index >= p->sizecode ? -1 : int(index);
}

int LineAt(const vlProto* p, int pc) {
    if (pc < 0) return -1;
    if (p->lineinfo == nullptr || pc >= p->sizelineinfo) return 0;
    return p->lineinfo[pc];
}

// The name of RK operand c when it is a string constant, else "?".
const char* ConstantName(const vlProto* p, int c) {
    if (IsRKConstant(c)) {
        const int k = c - VL_RKCONST;
        if (k < p->sizek && p->k[k].tt == VL_TSTRING) return StrValue(&p->k[k])->data();
    }
    return "?";
}

// Name of the called function from its caller's CALL or TAILCALL.
const char* CallerName(const vlCallInfo* ci, const char** name) {
    const vlCallInfo* caller = ci - 1;
    const vlProto* p = FrameProto(caller);
    if (p == nullptr) return nullptr;
    const int pc = CurrentPc(caller, p);
    if (pc < 0) return nullptr;
    const vlInstruction i = p->code[pc];
    if (GetOpcode(i) != OP_CALL && GetOpcode(i) != OP_TAILCALL) return nullptr;
    return GetValueName(caller, GetArgA(i), name);
}

// A string key of the globals table whose value is f, searched from the
// last hash node to the first.
const char* GlobalName(vlState* L, const vlValue* f) {
    if (L->globals.tt != VL_TTABLE) return nullptr;
    const vlTable* g = TableValue(&L->globals);
    for (int i = SizeNode(g) - 1; i >= 0; i--) {
        const vlNode* n = &g->node[i];
        if (n->key.tt == VL_TSTRING && RawEqualValues(&n->value, f)) return StrValue(&n->key)->data();
    }
    return nullptr;
}

void DescribeSource(vlDebugInfo* ar, const vlValue* f) {
    vlClosure* cl = ClosureValue(f);
    if (cl->isNative) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->what = "C";
    } else {
        const vlProto* p = AsScript(cl)->p;
        ar->source = p->source != nullptr ? p->source->data() : "=?";
        ar->linedefined = p->linedefined;
        ar->what = p->linedefined == 0 ? "main" : "Vantaloom";
    }
    FormatChunkId(ar->short_src, ar->source, VL_IDSIZE);
}

// A lost tail call: nothing is known of it.
void DescribeTailCall(vlDebugInfo* ar) {
    ar->name = ar->namewhat = "";
    ar->what = "tail";
    ar->source = "=(tail call)";
    ar->linedefined = ar->currentline = -1;
    ar->nups = 0;
    FormatChunkId(ar->short_src, ar->source, VL_IDSIZE);
}

void PushValue(vlState* L, vlValue v) {   // by value: v may be a slot the push moves
    CheckStack(L, 1);
    *L->top = v;
    L->top++;
}

}  // namespace

int FrameLine(const vlCallInfo* ci) {
    const vlProto* p = FrameProto(ci);
    return p != nullptr ? LineAt(p, CurrentPc(ci, p)) : -1;
}

// ---------------------------------------------------------------------------
// Frames and descriptions

int vmGetStack(vlState* L, int level, vlDebugInfo* ar) {
    const vlCallInfo* ci = L->ci;
    for (; level > 0 && ci > L->base_ci; ci--) {
        level--;
        if ((ci->state & VL_CI_NATIVE) == 0) level -= ci->tailcalls;
    }
    if (level > 0 || ci == L->base_ci) return 0;
    ar->i_ci = level < 0 ? 0 : int32_t(ci - L->base_ci);
    return 1;
}

int vmGetInfo(vlState* L, const char* what, vlDebugInfo* ar) {
    vlValue f;
    const vlCallInfo* ci = nullptr;
    if (*what == '>') {
        const vlValue* top = L->top - 1;
        if (top->tt != VL_TFUNCTION) RaiseError(L, ERR_FUNCEXPECTED);
        f = *top;
        L->top--;
        what++;
    } else if (ar->i_ci != 0) {
        ci = L->base_ci + ar->i_ci;
        f = ci->base[-1];
    } else {
        SetNil(&f);
    }
    const bool tail = f.tt != VL_TFUNCTION;
    if (tail) DescribeTailCall(ar);

    int status = 1;
    for (; *what != '\0'; what++) {
        switch (*what) {
        case 'S':
            if (!tail) DescribeSource(ar, &f);
            break;
        case 'l':
            if (!tail) ar->currentline = ci != nullptr ? FrameLine(ci) : -1;
            break;
        case 'u':
            if (!tail) ar->nups = ClosureValue(&f)->nupvalues;
            break;
        case 'n': {
            if (tail) break;
            const char* name = nullptr;
            const char* kind = nullptr;
            if (ci != nullptr && ((ci->state & VL_CI_NATIVE) != 0 || ci->tailcalls == 0))
                kind = CallerName(ci, &name);
            if (kind == nullptr) {
                name = GlobalName(L, &f);
                kind = name != nullptr ? "global" : "";
            }
            ar->name = name;
            ar->namewhat = kind;
            break;
        }
        case 'f': PushValue(L, f); break;   // nil for a lost tail call
        default: status = 0; break;
        }
    }
    return status;
}

const char* GetValueName(const vlCallInfo* ci, int reg, const char** name) {
    const vlProto* p = FrameProto(ci);
    if (p == nullptr) return nullptr;
    const int pc = CurrentPc(ci, p);
    *name = GetLocalName(p, reg + 1, pc);
    if (*name != nullptr) return "local";
    // The instruction that last set the register before the running one.
    const vlInstruction i = VerifyCode(p, pc < 0 ? 0 : pc, reg);
    switch (GetOpcode(i)) {
    case OP_GETGLOBAL: {
        const int k = GetArgBx(i);
        if (k < p->sizek && p->k[k].tt == VL_TSTRING) {
            *name = StrValue(&p->k[k])->data();
            return "global";
        }
        break;
    }
    case OP_MOVE: {
        const int b = GetArgB(i);
        if (b < GetArgA(i)) return GetValueName(ci, b, name);
        break;
    }
    case OP_GETTABLE:
        *name = ConstantName(p, GetArgC(i));
        return "field";
    case OP_SELF:
        *name = ConstantName(p, GetArgC(i));
        return "method";
    default: break;
    }
    *name = nullptr;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Locals

const char* vmGetLocal(vlState* L, const vlDebugInfo* ar, int n) {
    const vlCallInfo* ci = L->base_ci + ar->i_ci;
    const vlProto* p = FrameProto(ci);
    if (p == nullptr) return nullptr;
    const char* name = GetLocalName(p, n, CurrentPc(ci, p));
    // Local records come from the chunk: one naming a register beyond the
    // frame is not served.
    if (name == nullptr || n > ci->top - ci->base) return nullptr;
    PushValue(L, ci->base[n - 1]);   // copied before the push may move the stack
    return name;
}

const char* vmSetLocal(vlState* L, const vlDebugInfo* ar, int n) {
    const vlCallInfo* ci = L->base_ci + ar->i_ci;
    const vlProto* p = FrameProto(ci);
    const char* name = p != nullptr ? GetLocalName(p, n, CurrentPc(ci, p)) : nullptr;
    if (name != nullptr && (name[0] == '(' || n > ci->top - ci->base)) name = nullptr;
    if (name != nullptr) ci->base[n - 1] = L->top[-1];
    L->top--;
    return name;
}

// ---------------------------------------------------------------------------
// Hooks

int vmSetHook(vlState* L, vlHook hook, int mask, int count) {
    if (hook == nullptr || mask == 0) {
        hook = nullptr;
        mask = 0;
    }
    L->hook = hook;
    L->basehookcount = count;
    L->hookcount = count;
    L->hookmask = uint8_t(mask);
    L->hookinit = 0;
    L->lineperiod = 1;
    L->linecountdown = 1;
    // The first instruction that runs initialises the positions.
    L->hookstop = (mask & (VL_HOOKMASK_LINE | VL_HOOKMASK_COUNT)) != 0 ? VL_STOP_ALL : VL_STOP_NONE;
    return 1;
}

void vmSetPeriodicLineHook(vlState* L, vlHook hook, int period) {
    vmSetHook(L, hook, VL_HOOKMASK_LINE, 0);
    L->lineperiod = L->linecountdown = period > 1 ? period : 1;
}

vlHook vmGetHook(vlState* L) { return L->hook; }
int vmGetHookMask(vlState* L) { return L->hookmask; }
int vmGetHookCount(vlState* L) { return L->basehookcount; }

void InitHookPositions(vlState* L) {
    for (vlCallInfo* ci = L->ci; ci > L->base_ci; ci--) {
        if ((ci->state & (VL_CI_NATIVE | VL_CI_ACTIVE)) == VL_CI_ACTIVE && ci->pc != nullptr) ci->savedpc = *ci->pc;
    }
    L->hookinit = 1;
    // A count hook needs every instruction; a line hook alone only the line
    // starts and the jumps.
    if ((L->hookmask & VL_HOOKMASK_COUNT) != 0) L->hookstop = VL_STOP_ALL;
    else L->hookstop = (L->hookmask & VL_HOOKMASK_LINE) != 0 ? VL_STOP_LINE : VL_STOP_NONE;
}

// ---------------------------------------------------------------------------
// Raisers

void RaiseError(vlState* L, int code) {
    CurrentScriptLine = FrameLine(L->ci);
    vlHost.UpdateErrorLocation(L);
    ThrowError(L, code);
}

void RaiseNamedError(vlState* L, const vlValue* slot, int code, const char* suffix) {
    const char* name = nullptr;
    const vlCallInfo* ci = L->ci;
    const auto s = reinterpret_cast<uintptr_t>(slot);
    if (s >= reinterpret_cast<uintptr_t>(ci->base) && s < reinterpret_cast<uintptr_t>(ci->top)) {
        if (GetValueName(ci, int(slot - ci->base), &name) == nullptr) name = nullptr;
    }
    SetErrorString(name != nullptr ? name : "??");
    AppendErrorString(suffix);
    RaiseError(L, code);
}
