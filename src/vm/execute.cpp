// The interpreter loop.
//
// One activation of ExecuteBytecode runs a script function and every
// script-to-script call and return below it without native recursion. The
// running frame's pc, base, closure and constants live in locals; anything
// that can call out (handlers, natives, hooks, the collector, stack growth)
// may move the stack, so register addresses are recomputed from L->base
// after it.
//
// The frame's pc pointer addresses `pcvar`, which is refreshed with every
// fetch, while the loop itself advances a register copy: the error raisers,
// the hooks and the debug interface read the position through the frame, and
// the hot loop pays one store per instruction instead of a memory round trip.
//
// Hooks. The line hook fires on the first instruction of a new line, on
// every backward jump and on a function's first instruction. Fetched in
// sequence, an instruction starts a new line exactly when the prototype's
// line-stop table says so; a jump tests its target against the instruction
// it was taken from. So with a line hook alone (the player's event pump)
// the fetch only looks up the table, and the handlers that jump end in a
// dispatch of their own that tests the jump; only a count hook (and the
// first instruction after a hook is installed) makes every instruction take
// the slow path, which keeps the frame's saved pc as its reference.
//
// Dispatch is GCC's computed goto over a 64-entry table; the 21 codes that are
// no opcode lead to a label that steps over the word.

#include "vm/execute.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "vm/arith.h"
#include "vm/call.h"
#include "vm/debug.h"
#include "vm/func.h"
#include "vm/gc.h"
#include "vm/meta.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

vlGosubStack GosubStack = {};
int32_t GosubDisplacement = 0;
int32_t CallInstructionIndex = 0;

#define VL_LIKELY(x) __builtin_expect(!!(x), 1)
#define VL_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

// With a line hook alone: whether the instruction at `to` (a position after
// its fetch), reached by a jump from the one before `from`, fires the line
// hook: on a jump back (which includes a function's first instruction) and
// on a line other than the jumping instruction's.
inline bool JumpStartsLine(const vlProto* p, const vlInstruction* from, const vlInstruction* to) {
    if (to <= from) return true;
    const int32_t* const lines = p->lineinfo;
    return lines != nullptr && lines[to - p->code - 1] != lines[from - p->code - 1];
}

constexpr int kRequestResume = -1;   // label jump, resume after the call
constexpr int kRequestRepeat = -2;   // label jump, repeat the call afterwards

constexpr size_t kErrorStringSize = 1024;

// The largest table sizes NEWTABLE allocates up front.
constexpr int kNewTableArrayHint = 1 << 16;
constexpr int kNewTableHashHintBits = 15;

inline int FrameIndex(const vlState* L) { return int(L->ci - L->base_ci); }

// The count hook's counter, counted down in unsigned arithmetic so that a
// count base of 0 cannot overflow it. True when the count hook is due; the
// counter then starts again from its base.
inline bool CountHookDue(vlState* L) {
    L->hookcount = int32_t(uint32_t(L->hookcount) - 1u);
    if (L->hookcount != 0) return false;
    L->hookcount = L->basehookcount;
    return true;
}

// ERR_FIELDINIT with the missing key in the error string: a string between
// double quotes (cut to fit), a number as "%g".
[[noreturn]] void RaiseFieldInit(vlState* L, const vlValue* key) {
    char text[kErrorStringSize];
    switch (key->tt) {
    case VL_TSTRING: {
        const vlString* s = StrValue(key);
        size_t n = s->len < kErrorStringSize - 3 ? size_t(s->len) : kErrorStringSize - 3;
        if (const void* zero = std::memchr(s->data(), 0, n)) n = size_t(static_cast<const char*>(zero) - s->data());
        text[0] = '"';
        std::memcpy(text + 1, s->data(), n);
        text[n + 1] = '"';
        text[n + 2] = '\0';
        break;
    }
    case VL_TNUMBER: {
        // "%g", whatever the process locale.
        const auto r = std::to_chars(text, text + sizeof text - 1, key->v.n, std::chars_format::general, 6);
        *r.ptr = '\0';
        break;
    }
    case VL_TBOOLEAN:
        std::snprintf(text, sizeof text, "%s", key->v.b ? "true" : "false");
        break;
    default:
        std::snprintf(text, sizeof text, "%s", TypeName(key->tt));
        break;
    }
    SetErrorString(text);
    RaiseError(L, ERR_FIELDINIT);
}

// Reads obj[key] for GETTABLE and SELF when obj is not a table or its raw
// value is nil. The result is copied before anything else uses the stack.
// `missingIsError`: when the "__index" chain of a table ends without a value
// and without a handler function, GETTABLE raises ERR_FIELDINIT; SELF reads
// nil.
vlValue IndexSlow(vlState* L, const vlValue* obj, const vlValue* key, bool missingIsError) {
    const vlValue* v;
    if (obj->tt == VL_TTABLE) {
        v = GetIndexFallback(L, obj, key, 0);
        if (v == &vlAbsentValue && missingIsError) RaiseFieldInit(L, key);
    } else {
        const vlValue* h = GetMetamethod(L, obj, VL_TM_INDEX);
        if (h->tt == VL_TNIL) RaiseNamedError(L, obj, ERR_TABLEDECLA, "{}");
        if (h->tt == VL_TFUNCTION) v = CallMetamethodResult(L, h, obj, key);
        else v = GetTableValue(L, h, key, 0);
    }
    return *v;
}

// GETGLOBAL when the raw lookup found nil: the globals table's "__index"
// handler, if any; an undefined global reads as nil.
vlValue GlobalSlow(vlState* L, const vlValue* globals, const vlValue* key) {
    if (globals->tt != VL_TTABLE) return *GetTableValue(L, globals, key, 0);
    const vlValue* h = FastMetamethod(L, TableValue(globals)->metatable, VL_TM_INDEX);
    if (h == nullptr) return vlAbsentValue;
    if (h->tt == VL_TFUNCTION) return *CallMetamethodResult(L, h, globals, key);
    return *GetTableValue(L, h, key, 0);
}

void PushGosub(vlState* L, const vlInstruction* resume, const vlProto* p) {
    if (GosubStack.count >= VL_MAX_GOSUB) RaiseError(L, ERR_INTERNAL);
    GosubStack.entries[GosubStack.count++] = {resume, p, FrameIndex(L)};
}

// FORLOOP limit and step: nil becomes 0 and a numeric string its number, in
// the register itself.
inline void ForLoopOperand(vlState* L, vlValue* o) {
    if (o->tt == VL_TNUMBER) return;
    if (o->tt == VL_TNIL) {
        SetNumber(o, 0.0);
        return;
    }
    double n;
    if (o->tt == VL_TSTRING && ConvertStringToNumber(StrValue(o)->data(), &n)) {
        SetNumber(o, n);
        return;
    }
    RaiseError(L, ERR_VALUEEXPECTED);
}

}  // namespace

void TrimGosubStack(vlState*, int frameIndex) {
    while (GosubStack.count > 0 && GosubStack.entries[GosubStack.count - 1].frame > frameIndex) {
        GosubStack.count--;
    }
}

vlValue* ExecuteBytecode(vlState* L) {
    // The frames' pc pointer addresses this variable while the activation
    // runs.
    const vlInstruction* pcvar = nullptr;
    const int entryFrame = FrameIndex(L);
    const vlInstruction* const firstCode = AsScript(ClosureValue(L->base - 1))->p->code;

    static void* const kDispatch[64] = {
        &&op_MOVE,     &&op_LOADK,    &&op_LOADBOOL, &&op_LOADNIL,  &&op_GETUPVAL, &&op_GETGLOBAL,
        &&op_GETTABLE, &&op_SETGLOBAL, &&op_SETUPVAL, &&op_SETTABLE, &&op_NEWTABLE, &&op_ADD,
        &&op_SUB,      &&op_MUL,      &&op_DIV,      &&op_DIVINT,   &&op_MOD,      &&op_SHL,
        &&op_SHR,      &&op_BOR,      &&op_BAND,     &&op_BXOR,     &&op_POW,      &&op_UNM,
        &&op_NOT,      &&op_BNOT,     &&op_CONCAT,   &&op_JMP,      &&op_EQ,       &&op_LT,
        &&op_LE,       &&op_TEST,     &&op_CALL,     &&op_TAILCALL, &&op_RETURN,   &&op_FORLOOP,
        &&op_TFORLOOP, &&op_TFORPREP, &&op_SETLIST,  &&op_SETLISTO, &&op_CLOSE,    &&op_CLOSURE,
        &&op_SELF,
        &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP,
        &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP,
        &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP, &&op_SKIP,
    };

    const vlInstruction* pc;
    vlValue* base;
    const vlValue* k;
    vlScriptClosure* cl;
    vlInstruction i;
    // The part of the running prototype's line-stop table for the thread's
    // mode, seen from a position after a fetch: the byte of the fetched
    // instruction is at stopBias + (position >> 2). The mode changes only
    // while the activation calls out, so it is read again with the base.
    uintptr_t stopBias = 0;
    static_assert(sizeof(vlInstruction) == 4, "positions map to stop bytes by a shift of 2");

// Register addresses, recomputed from base in every handler.
#define RA() (base + GetArgA(i))
#define RB() (base + GetArgB(i))
#define RKX(x) ((x) < VL_RKCONST ? base + (x) : k + ((x) - VL_RKCONST))
#define RKB() RKX(GetArgB(i))
#define RKC() RKX(GetArgC(i))
// Takes the JMP that follows a test instruction.
#define TAKE_JUMP() (pc += GetJumpOffset(*pc) + 1)
#define ABORT() AbortRequested.load(std::memory_order_relaxed)
// The stop mode for the next fetches: the thread's, or every instruction
// once the run is being aborted, so that the next fetch ends it.
#define STOP_MODE() (VL_UNLIKELY(ABORT() != 0) ? VL_STOP_ALL : L->hookstop)
// After anything that can call out: the stack may have moved, a hook may
// have been installed or removed, the abort flag may have been set.
#define RELOAD_BASE() (base = L->base, stopBias = cl->p->stopbias[STOP_MODE()])
#define STOP_BYTE() (*reinterpret_cast<const uint8_t*>(stopBias + (reinterpret_cast<uintptr_t>(pc) >> 2)))
// Fetches the next instruction in sequence and runs it. The abort flag
// changes only while the activation calls out, which reloads the stop mode
// (another thread that sets it is seen at the next jump, call or return).
// A line start in the line mode is a line event; the common one, which
// only counts, is handled here, so that every handler keeps a dispatch of
// its own (one shared indirect jump after the events would mispredict).
#define DISPATCH()                                                           \
    do {                                                                     \
        i = *pc++;                                                           \
        pcvar = pc;                                                          \
        if (const uint8_t s = STOP_BYTE(); VL_UNLIKELY(s != 0)) {            \
            if (s != VL_STOP_LINE) goto slow_path;                           \
            if (LineHookDue(L)) goto line_hook;                              \
        }                                                                    \
        goto* kDispatch[i & 0x3F];                                           \
    } while (0)
// The same after a handler has set pc (a jump, a skip, a jump not taken):
// with a line hook alone the target is tested against the jumping
// instruction, whose position pcvar still holds.
#define JUMP_DISPATCH()                                                      \
    do {                                                                     \
        i = *pc++;                                                           \
        if (VL_UNLIKELY((uint32_t(L->hookstop) | uint32_t(ABORT())) != 0)) { \
            if (L->hookstop != VL_STOP_LINE || ABORT() != 0) goto jump_path; \
            if (JumpStartsLine(cl->p, pcvar, pc) && LineHookDue(L)) {        \
                pcvar = pc;                                                  \
                goto line_hook;                                              \
            }                                                                \
        }                                                                    \
        pcvar = pc;                                                          \
        goto* kDispatch[i & 0x3F];                                           \
    } while (0)

call_entry:
    if (L->hookmask & VL_HOOKMASK_CALL) {
        L->ci->pc = &pcvar;
        pcvar = L->ci->savedpc;
        CallHook(L, VL_HOOKEVENT_CALL, -1);
    }
resume_frame : {
    vlCallInfo* ci = L->ci;
    ci->pc = &pcvar;
    ci->state = VL_CI_ACTIVE;
    pc = ci->savedpc;
    pcvar = pc;
    base = L->base;
    cl = AsScript(ClosureValue(base - 1));
    k = cl->p->k;
    stopBias = cl->p->stopbias[STOP_MODE()];
}
    DISPATCH();

// A line event that runs the line hook, before the instruction just
// fetched (pc is the position after the fetch).
line_hook : {
    const int32_t* const lines = cl->p->lineinfo;
    RunHook(L, VL_HOOKEVENT_LINE, lines != nullptr ? lines[pc - cl->p->code - 1] : 0);
    RELOAD_BASE();
    goto* kDispatch[i & 0x3F];
}

// From JUMP_DISPATCH without a line hook alone: the position is the
// target's from here on.
jump_path:
    pcvar = pc;
// The abort flag, then a count hook, or the first instruction after a hook
// was installed: the count and line tests at every instruction. The
// frame's saved pc is the position after the instruction whose line was
// tested last.
slow_path:
    if (ABORT() != 0) goto abort_run;
{
    const uint8_t mask = L->hookmask;
    if ((mask & VL_HOOKMASK_COUNT) && CountHookDue(L)) {
        CallHook(L, VL_HOOKEVENT_COUNT, -1);   // replaces this instruction's line test
        RELOAD_BASE();
    } else if (mask & VL_HOOKMASK_LINE) {
        if (VL_UNLIKELY(!L->hookinit)) {
            InitHookPositions(L);
            RELOAD_BASE();   // from here on the hook's own mode
        } else {
            // A loaded function has one line per instruction (verified)
            // or no line information at all.
            const vlProto* p = cl->p;
            const vlInstruction* const code = p->code;
            const int32_t* const lines = p->lineinfo;
            const long index = long(pc - code) - 1;
            vlCallInfo* ci = L->ci;
            // A function's first instruction starts anew.
            const vlInstruction* saved = index == 0 ? pc : ci->savedpc;
            const int newline = lines != nullptr ? lines[index] : 0;
            const bool fire =
                pc <= saved || (lines != nullptr && newline != (saved > code ? lines[saved - code - 1] : -1));
            ci->savedpc = pc;
            if (fire && LineHookDue(L)) {
                RunHook(L, VL_HOOKEVENT_LINE, newline);
                RELOAD_BASE();
            }
        }
    }
    goto* kDispatch[i & 0x3F];
}

op_SKIP:
    DISPATCH();

op_MOVE:
    *RA() = *RB();
    DISPATCH();

op_LOADK:
    *RA() = k[GetArgBx(i)];
    DISPATCH();

op_LOADBOOL:
    SetNumber(RA(), double(GetArgB(i)));
    if (GetArgC(i) != 0) {
        pc++;
        JUMP_DISPATCH();
    }
    DISPATCH();

op_LOADNIL: {
    vlValue* ra = RA();
    for (vlValue* r = RB(); r >= ra; r--) SetNil(r);
    DISPATCH();
}

op_GETUPVAL:
    *RA() = *cl->upvals()[GetArgB(i)]->v;
    DISPATCH();

op_GETGLOBAL: {
    const vlValue* key = k + GetArgBx(i);
    if (VL_LIKELY(cl->globals.tt == VL_TTABLE)) {
        const vlValue* v = TableGetStr(TableValue(&cl->globals), StrValue(key));
        if (VL_LIKELY(v->tt != VL_TNIL)) {
            *RA() = *v;
            DISPATCH();
        }
    }
    const vlValue v = GlobalSlow(L, &cl->globals, key);
    RELOAD_BASE();
    *RA() = v;
    DISPATCH();
}

op_GETTABLE: {
    const vlValue* rb = RB();
    const vlValue* key = RKC();
    if (VL_LIKELY(rb->tt == VL_TTABLE)) {
        const vlValue* v = key->tt == VL_TSTRING ? TableGetStr(TableValue(rb), StrValue(key))
                                                 : TableGet(TableValue(rb), key);
        if (VL_LIKELY(v->tt != VL_TNIL)) {
            *RA() = *v;
            DISPATCH();
        }
    }
    const vlValue v = IndexSlow(L, rb, key, true);
    RELOAD_BASE();
    *RA() = v;
    DISPATCH();
}

op_SETGLOBAL:
    SetTableValue(L, &cl->globals, k + GetArgBx(i), RA());
    RELOAD_BASE();
    DISPATCH();

op_SETUPVAL:
    *cl->upvals()[GetArgB(i)]->v = *RA();
    DISPATCH();

op_SETTABLE: {
    vlValue* ra = RA();
    const vlValue* key = RKB();
    const vlValue* v = RKC();
    // An existing field is overwritten in place: no handler is consulted
    // for it, and no handler can appear by it (that needs a new key).
    if (VL_LIKELY(ra->tt == VL_TTABLE)) {
        const vlValue* slot = TableGet(TableValue(ra), key);
        if (slot->tt != VL_TNIL) {
            *const_cast<vlValue*>(slot) = *v;
            DISPATCH();
        }
    }
    SetTableValue(L, ra, key, v);
    RELOAD_BASE();
    DISPATCH();
}

op_NEWTABLE: {
    const int b = GetArgB(i);
    const int shift = b >> 3;
    // The verifier bounds the request; a shift of 32 or more asks for none.
    const int narray = shift >= 32 ? 0 : int(uint64_t(b & 7) << shift);
    // The sizes are hints: up front at most kNewTableArrayHint items and
    // 2^kNewTableHashHintBits nodes (under 3 MB together), so that no
    // instruction of a hostile chunk allocates more; the table grows to any
    // size as its items arrive.
    vlTable* t = NewTable(L, std::min(narray, kNewTableArrayHint), std::min(GetArgC(i), kNewTableHashHintBits));
    SetTable(RA(), t);
    CheckCollection(L);
    RELOAD_BASE();
    DISPATCH();
}

#define ARITH_OP(name, event, expr)                                 \
    op_##name : {                                                   \
        const vlValue* rb = RKB();                                  \
        const vlValue* rc = RKC();                                  \
        if (VL_LIKELY(rb->tt == VL_TNUMBER && rc->tt == VL_TNUMBER)) { \
            const double nb = rb->v.n;                              \
            const double nc = rc->v.n;                              \
            SetNumber(RA(), (expr));                                \
        } else {                                                    \
            Arith(L, RA(), rb, rc, event);                          \
            RELOAD_BASE();                                          \
        }                                                           \
        DISPATCH();                                                 \
    }

    ARITH_OP(ADD, VL_TM_ADD, nb + nc)
    ARITH_OP(SUB, VL_TM_SUB, nb - nc)
    ARITH_OP(MUL, VL_TM_MUL, nb * nc)
    ARITH_OP(DIV, VL_TM_DIV, NumDiv(L, nb, nc))
    ARITH_OP(DIVINT, VL_TM_DIVINT, NumDivInt(L, nb, nc))
    ARITH_OP(MOD, VL_TM_MOD, NumMod(L, nb, nc))
    ARITH_OP(SHL, VL_TM_SHL, NumShl(nb, nc))
    ARITH_OP(SHR, VL_TM_SHR, NumShr(nb, nc))
    ARITH_OP(BOR, VL_TM_BOR, NumBor(nb, nc))
    ARITH_OP(BAND, VL_TM_BAND, NumBand(nb, nc))
    ARITH_OP(BXOR, VL_TM_BXOR, NumBxor(nb, nc))
    ARITH_OP(POW, VL_TM_POW, NumPow(nb, nc))
#undef ARITH_OP

op_UNM: {
    const vlValue* rb = RB();
    if (VL_LIKELY(rb->tt == VL_TNUMBER)) {
        SetNumber(RA(), -rb->v.n);
    } else {
        Arith(L, RA(), rb, rb, VL_TM_UNM);
        RELOAD_BASE();
    }
    DISPATCH();
}

op_NOT:
    SetNumber(RA(), IsFalse(RB()) ? 1.0 : 0.0);
    DISPATCH();

op_BNOT: {
    const vlValue* rb = RB();
    if (VL_LIKELY(rb->tt == VL_TNUMBER)) {
        SetNumber(RA(), NumBnot(rb->v.n));
    } else {
        Arith(L, RA(), rb, rb, VL_TM_BNOT);
        RELOAD_BASE();
    }
    DISPATCH();
}

op_CONCAT: {
    const int b = GetArgB(i);
    const int c = GetArgC(i);
    ConcatResult(L, c - b + 1, c);
    RELOAD_BASE();
    *RA() = base[b];
    CheckCollection(L);
    RELOAD_BASE();
    DISPATCH();
}

op_JMP:
    if (GetJumpMode(i) == VL_JUMPMODE_GOSUB) PushGosub(L, pc, cl->p);
    pc += GetJumpOffset(i);
    JUMP_DISPATCH();

op_EQ: {
    const vlValue* rb = RKB();
    const vlValue* rc = RKC();
    int res;
    if (rb->tt == VL_TNUMBER && rc->tt == VL_TNUMBER) {
        res = rb->v.n == rc->v.n;
    } else {
        res = ValuesEqual(L, rb, rc);
        RELOAD_BASE();
    }
    if (res != GetArgA(i)) pc++;
    else TAKE_JUMP();
    JUMP_DISPATCH();
}

op_LT: {
    const vlValue* rb = RKB();
    const vlValue* rc = RKC();
    int res;
    if (rb->tt == VL_TNUMBER && rc->tt == VL_TNUMBER) {
        res = rb->v.n < rc->v.n;
    } else {
        res = LessThan(L, rb, rc, 1);
        RELOAD_BASE();
    }
    if (res != GetArgA(i)) pc++;
    else TAKE_JUMP();
    JUMP_DISPATCH();
}

op_LE: {
    const vlValue* rb = RKB();
    const vlValue* rc = RKC();
    int res;
    if (rb->tt == VL_TNUMBER && rc->tt == VL_TNUMBER) {
        res = rb->v.n <= rc->v.n;
    } else {
        res = LessEqual(L, rb, rc);
        RELOAD_BASE();
    }
    if (res != GetArgA(i)) pc++;
    else TAKE_JUMP();
    JUMP_DISPATCH();
}

op_TEST: {
    const vlValue* rb = RB();
    if (int(IsFalse(rb)) == GetArgC(i)) {
        pc++;
    } else {
        *RA() = *rb;
        TAKE_JUMP();
    }
    JUMP_DISPATCH();
}

op_CALL: {
    // A script function with a fixed argument list, with room in the frame
    // array: its frame is entered here as PrepareCall would, without the
    // call. Everything else takes the general path below.
    const vlValue* const fn = RA();
    if (VL_LIKELY(fn->tt == VL_TFUNCTION) && VL_LIKELY(!ClosureValue(fn)->isNative)) {
        const vlProto* const np = AsScript(ClosureValue(fn))->p;
        if (VL_LIKELY(!np->is_vararg) && VL_LIKELY(L->ci + 1 != L->end_ci)) {
            const int a = GetArgA(i);
            const int b = GetArgB(i);
            if (b != 0) {
                L->top = base + a + b;
            } else if (L->top <= base + a) {
                L->top = base + a + 1;   // no values were left for it: no arguments
            }
            CallInstructionIndex = int32_t(pc - cl->p->code);
            CheckStack(L, np->maxstacksize);   // only moves the stack
            base = L->base;
            vlCallInfo* const caller = L->ci;
            vlCallInfo* const ci = caller + 1;
            vlValue* const nbase = base + a + 1;
            vlValue* const ntop = nbase + np->maxstacksize;
            ci->base = nbase;
            ci->top = ntop;
            ci->savedpc = np->code;
            ci->tailcalls = 0;
            ci->state = VL_CI_SAVEDPC;
            for (vlValue* s = L->top; s < ntop; s++) SetNil(s);
            L->top = ntop;   // arguments beyond the frame are dropped
            L->base = nbase;
            L->ci = ci;
            caller->savedpc = pc;
            caller->state = VL_CI_CALLING | VL_CI_SAVEDPC;
            goto call_entry;
        }
    }
    goto call_general;
}

op_TAILCALL:
call_general: {
    vlValue* ra = RA();
    const int b = GetArgB(i);
    const int nresults = GetArgC(i) - 1;
    if (b != 0) {
        L->top = ra + b;
    } else if (L->top <= ra) {
        L->top = ra + 1;   // no values were left for it: no arguments
    }
    const vlProto* p = cl->p;
    CallInstructionIndex = int32_t(pc - p->code);
    int errcode = 0;
    int request = 0;
    vlValue* firstResult = PrepareCall(L, ra, &errcode, &request);
    if (firstResult == nullptr) {
        // A script function: its frame is entered and runs here.
        vlCallInfo* caller = L->ci - 1;
        if (GetOpcode(i) == OP_CALL) {
            caller->savedpc = pc;
            caller->state = VL_CI_CALLING | VL_CI_SAVEDPC;
            goto call_entry;
        }
        // TAILCALL: the callee replaces the calling frame, which ends here
        // with its open upvalues and pending GOSUB returns.
        if (L->openupval != nullptr) CloseUpvalues(L, caller->base);
        if (GosubStack.count > 0) TrimGosubStack(L, int(caller - L->base_ci) - 1);
        vlValue* dst = caller->base - 1;
        vlValue* src = L->base - 1;
        while (src < L->top) *dst++ = *src++;
        caller->top = L->top = dst;
        caller->savedpc = L->ci->savedpc;
        if (caller->tailcalls < INT32_MAX) caller->tailcalls++;
        caller->state = VL_CI_SAVEDPC;
        L->ci = caller;
        L->base = caller->base;
        goto call_entry;
    }
    if (VL_UNLIKELY(errcode != 0)) {
        // Returns only when the script goes on; the call then gives nil.
        vlHost.HandleCommandError(L, errcode);
    } else if (VL_UNLIKELY(request == kRequestResume || request == kRequestRepeat)) {
        FinishCall(L, nresults, nullptr);
        if (nresults >= 0) L->top = L->ci->top;
        RELOAD_BASE();
        // A label jump only continues in the code of the function the
        // activation was entered for (label numbers are instruction indexes
        // of that code), inside that code; the resume position must lie in
        // it too (-2 after a call that is the first instruction would not).
        const long after = long(pc - p->code);
        const long target = after + long(GosubDisplacement);
        const long resume = request == kRequestResume ? after : after - 2;
        if (p->code != firstCode || target < 0 || target >= p->sizecode || resume < 0) {
            RaiseError(L, ERR_FUNCJMP);
        }
        PushGosub(L, p->code + resume, p);
        pc = p->code + target;
        JUMP_DISPATCH();
    }
    if (VL_UNLIKELY(L->hookmask & VL_HOOKMASK_RET)) FinishCall(L, nresults, firstResult);
    else MoveResults(L, nresults, firstResult);
    if (nresults >= 0) L->top = L->ci->top;
    RELOAD_BASE();
    DISPATCH();
}

op_RETURN: {
    if (GetArgC(i) != 0) {
        // End of a GOSUB subroutine: resume where this frame took it.
        const vlGosubEntry* e = GosubStack.count > 0 ? &GosubStack.entries[GosubStack.count - 1] : nullptr;
        if (e == nullptr || e->proto != cl->p || e->frame != FrameIndex(L)) RaiseError(L, ERR_RETWOGOSUB);
        GosubStack.count--;
        pc = e->resume;
        JUMP_DISPATCH();
    }
    vlValue* ra = RA();
    const int b = GetArgB(i);
    if (b != 0) {
        L->top = ra + b - 1;
    } else if (L->top < ra) {
        L->top = ra;
    }
    if (L->openupval != nullptr) CloseUpvalues(L, base);
    // GOSUB returns still pending in this frame resume in its code: they
    // end with it.
    if (GosubStack.count > 0) TrimGosubStack(L, FrameIndex(L) - 1);
    vlCallInfo* ci = L->ci;
    ci->state = VL_CI_SAVEDPC;
    ci->savedpc = pc;
    if (L->ci == L->base_ci + entryFrame) return ra;
    // Return to a caller suspended at a CALL in this activation.
    const vlInstruction call = (ci - 1)->savedpc[-1];
    const int wanted = GetArgC(call) - 1;
    if (VL_UNLIKELY(L->hookmask & VL_HOOKMASK_RET)) FinishCall(L, wanted, ra);
    else MoveResults(L, wanted, ra);
    if (wanted >= 0) L->top = L->ci->top;
    goto resume_frame;
}

op_FORLOOP: {
    vlValue* ra = RA();
    if (VL_UNLIKELY(ra->tt != VL_TNUMBER)) RaiseError(L, ERR_VALUEEXPECTED);
    if (VL_UNLIKELY(ra[1].tt != VL_TNUMBER)) ForLoopOperand(L, ra + 1);
    if (VL_UNLIKELY(ra[2].tt != VL_TNUMBER)) ForLoopOperand(L, ra + 2);
    const double step = ra[2].v.n;
    const double idx = ra->v.n + step;
    const double limit = ra[1].v.n;
    if (step <= 0.0 ? idx >= limit : idx <= limit) {
        pc += GetArgSBx(i);
        ra->v.n = idx;
    }
    JUMP_DISPATCH();
}

op_TFORLOOP: {
    vlValue* ra = RA();
    const int c = GetArgC(i);
    const int nresults = c + 1;
    vlValue* cb = ra + c + 3;
    cb[0] = ra[0];
    cb[1] = ra[1];
    cb[2] = ra[2];
    L->top = cb + 3;
    CallValueChecked(L, cb, nresults);
    L->top = L->ci->top;
    RELOAD_BASE();
    ra = RA();
    cb = ra + c + 3;
    for (int j = nresults - 1; j >= 0; j--) ra[2 + j] = cb[j];
    if (ra[2].tt == VL_TNIL) pc++;
    else TAKE_JUMP();
    JUMP_DISPATCH();
}

op_TFORPREP: {
    vlValue* ra = RA();
    if (ra->tt == VL_TTABLE) {
        ra[1] = ra[0];
        const vlValue* next = &vlAbsentValue;
        if (L->globals.tt == VL_TTABLE) {
            next = TableGetStr(TableValue(&L->globals), InternString(L, "next", 4));
        }
        RELOAD_BASE();
        *RA() = *next;
    }
    pc += GetArgSBx(i);
    JUMP_DISPATCH();
}

op_SETLIST:
op_SETLISTO: {
    vlValue* ra = RA();
    if (VL_UNLIKELY(ra->tt != VL_TTABLE)) RaiseError(L, ERR_TABEXPECTED);
    const int bx = GetArgBx(i);
    int n;
    if (GetOpcode(i) == OP_SETLIST) {
        n = (bx & 31) + 1;
    } else {
        n = int(L->top - ra) - 1;
        L->top = L->ci->top;
    }
    vlTable* t = TableValue(ra);
    const int first = bx & ~31;
    for (int j = n; j >= 1; j--) *TableSetInt(L, t, first + j - 1) = ra[j];
    DISPATCH();
}

op_CLOSE:
    CloseUpvalues(L, RA());
    DISPATCH();

op_CLOSURE: {
    vlProto* p = cl->p->p[GetArgBx(i)];
    const int nup = p->nups;
    vlScriptClosure* ncl = NewScriptClosure(L, nup, &cl->globals);
    ncl->p = p;
    for (int j = 0; j < nup; j++) {
        const vlInstruction w = *pc++;
        if (GetOpcode(w) == OP_GETUPVAL) ncl->upvals()[j] = cl->upvals()[GetArgB(w)];
        else ncl->upvals()[j] = FindUpvalue(L, base + GetArgB(w));
    }
    SetClosure(RA(), ncl);
    CheckCollection(L);
    RELOAD_BASE();
    JUMP_DISPATCH();   // over the capture words
}

op_SELF: {
    const vlValue* rb = RB();
    const vlValue* key = RKC();
    if (VL_UNLIKELY(key->tt != VL_TSTRING)) RaiseError(L, ERR_STRINGEXPECTED);
    const vlValue obj = *rb;
    vlValue method;
    const vlValue* v = obj.tt == VL_TTABLE ? TableGetStr(TableValue(&obj), StrValue(key)) : &vlAbsentValue;
    if (VL_LIKELY(v->tt != VL_TNIL)) {
        method = *v;
    } else {
        method = IndexSlow(L, rb, key, false);
        RELOAD_BASE();
    }
    vlValue* ra = RA();
    ra[1] = obj;
    ra[0] = method;
    DISPATCH();
}

abort_run : {
    // The run is being aborted: every frame this activation pushed is
    // abandoned and the one it was entered for ends without results.
    vlCallInfo* entry = L->base_ci + entryFrame;
    if (L->ci == entry) entry->savedpc = pc;
    entry->state = VL_CI_SAVEDPC;
    if (L->openupval != nullptr) CloseUpvalues(L, entry->base);
    TrimGosubStack(L, entryFrame - 1);
    L->ci = entry;
    L->base = entry->base;
    return nullptr;
}

#undef RA
#undef RB
#undef RKX
#undef RKB
#undef RKC
#undef TAKE_JUMP
#undef RELOAD_BASE
#undef ABORT
#undef STOP_MODE
#undef STOP_BYTE
#undef DISPATCH
#undef JUMP_DISPATCH
}
