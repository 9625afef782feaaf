// Call machinery: frames, stack growth, calls from the interpreter and from
// native code, hooks and protected calls.
#pragma once

#include <cstddef>

#include "vm/debug.h"
#include "vm/object.h"
#include "vm/protect.h"

// Slots kept free above the usable limit (stack_last) for the values that
// operators push before a call.
constexpr int VL_STACK_HEADROOM = 6;

// Stack positions survive a move of the stack only as offsets.
inline ptrdiff_t SaveStack(const vlState* L, const vlValue* p) { return p - L->stack; }
inline vlValue* RestoreStack(const vlState* L, ptrdiff_t n) { return L->stack + n; }

// Makes room for n more slots above the stack top (may move the stack).
void GrowStack(vlState* L, int n);
#ifdef VL_GC_STRESS
// Moves the stack to a fresh block of the same size.
void MoveStack(vlState* L);
#endif
// Whether CheckStack(L, n) with the top at `top` would leave the stack
// where it is; never under collector stress, where every check moves it.
inline bool StackHasRoom(const vlState* L, const vlValue* top, int n) {
#ifdef VL_GC_STRESS
    (void)L, (void)top, (void)n;
    return false;
#else
    return L->stack_last - top > n;
#endif
}
inline void CheckStack(vlState* L, int n) {
    if (L->stack_last - L->top <= n) GrowStack(L, n);
#ifdef VL_GC_STRESS
    else MoveStack(L);   // a stack address kept across a check shows at once
#endif
}
// Resizes the stack to newsize slots and moves every pointer into it.
void ReallocStack(vlState* L, int newsize);
// Halves the stack for the collector: to newsize slots, which must hold
// everything up to the highest frame top. Never fails: without a smaller
// block the stack stays as it is.
void ShrinkStack(vlState* L, int newsize);
// Resizes the frame array to newsize frames.
void ReallocCallInfo(vlState* L, int newsize);

// Enters a call of the value in slot func with the arguments above it up to
// the top. A script function gets its frame entered and nullptr is returned:
// the caller runs it. A native function runs at once and *code and *request
// are both written: the result is the position of its first result (code and
// request 0); or the stack top with *request -1 or -2 for a label-jump
// request; or the stack top with *code an ERR code the handler returned (the
// script's error callback has already seen it). The native frame stays
// current until FinishCall pops it.
vlValue* PrepareCall(vlState* L, vlValue* func, int* code, int* request);

// Moves results into the function's slot onwards (wanted -1 = all, missing
// ones nil) and pops the frame. firstResult nullptr: the call ended early,
// every wanted result is nil.
void FinishCall(vlState* L, int wanted, vlValue* firstResult);

// FinishCall without the return hooks, for callers that have checked that
// the hook mask has no return bit.
inline void MoveResults(vlState* L, int wanted, vlValue* firstResult) {
    const vlCallInfo* ci = L->ci--;
    vlValue* res = ci->base - 1;
    L->base = L->ci->base;
    if (wanted == 1) {   // the common case, without the loops
        if (firstResult != nullptr && firstResult < L->top) *res = *firstResult;
        else SetNil(res);
        L->top = res + 1;
        return;
    }
    if (firstResult != nullptr) {
        for (const vlValue* top = L->top; wanted != 0 && firstResult < top; wanted--) *res++ = *firstResult++;
    }
    for (; wanted > 0; wanted--) SetNil(res++);
    L->top = res;
}

// Calls the value in slot func with the arguments above it up to the top;
// results (nresults, or all with -1) are left from func onwards. Returns the
// ERR code that a directly called native handler returned, else 0. A
// label-jump request gives nil results.
int CallValue(vlState* L, vlValue* func, int nresults);

// CallValue for the VM's own calls (metamethods, the generic-for iterator):
// a code that a directly called native handler returns is handed to the
// host's HandleCommandError while the handler's frame is still current, as
// the interpreter's CALL does; when that returns, the results are nil.
void CallValueChecked(vlState* L, vlValue* func, int nresults);

// Runs the hook for event (0 call, 1 return, 2 line, 3 count, 4 tail
// return) when one is installed and hooks are allowed; may throw. The
// record passed to the hook carries the event, the line and the frame
// index; vmGetInfo fills the other fields on request.
void CallHook(vlState* L, int event, int line);

// A stack position as a byte offset from the stack's start, and back: one
// subtraction and one addition, where the slot offsets of SaveStack need a
// shift each way.
inline ptrdiff_t ByteOffset(const vlState* L, const vlValue* p) {
    return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack);
}
inline vlValue* AtByteOffset(const vlState* L, ptrdiff_t n) {
    return reinterpret_cast<vlValue*>(reinterpret_cast<char*>(L->stack) + n);
}

// The line-event count when hooks stop being allowed, set back when they are
// allowed again, unless the line hook was changed meanwhile.
class LineCount {
public:
    explicit LineCount(const vlState* L) : hook_(L->hook), period_(L->lineperiod), count_(L->linecountdown) {}
    void Restore(vlState* L) const {
        if (L->hook == hook_ && L->lineperiod == period_) L->linecountdown = count_;
    }

private:
    vlHook hook_;
    int32_t period_;
    int32_t count_;
};

// The body of CallHook, for the interpreter to inline where a hook runs for
// every line.
inline void RunHook(vlState* L, int event, int line) {
    const vlHook hook = L->hook;
    if (hook == nullptr || L->allowhook == 0) return;
    // Only what every event carries: clearing the whole record would cost
    // more than the rest of the call.
    vlDebugInfo ar;
    ar.event = event;
    ar.currentline = line;
    vlCallInfo* ci = L->ci;
    ar.i_ci = event == VL_HOOKEVENT_TAILRET ? 0 : int32_t(ci - L->base_ci);
    // The tops as byte offsets: the hook may move the stack.
    const ptrdiff_t top = ByteOffset(L, L->top);
    const ptrdiff_t ciTop = ByteOffset(L, ci->top);
    CheckStack(L, VL_MINSTACK);   // moves the stack, never the frames
    ci->top = L->top + VL_MINSTACK;
    L->allowhook = 0;
    const LineCount count(L);
    int code = 0;
    hook(L, &ar, &code);
    if (__builtin_expect(code != 0, 0)) ThrowError(L, code);
    count.Restore(L);
    L->allowhook = 1;
    L->ci->top = AtByteOffset(L, ciTop);
    L->top = AtByteOffset(L, top);
}

// Counts a line event; true when the line hook is to run for it: at every
// event, or at every lineperiod-th one for a periodic line hook. Events
// while hooks are not allowed (inside a hook or a finaliser) are not
// counted: they are counted here like the others, and the count is set
// back when hooks are allowed again (LineCount), which keeps the common
// event to one decrement.
inline bool LineHookDue(vlState* L) {
    if (--L->linecountdown != 0) return false;
    L->linecountdown = L->lineperiod;
    return L->allowhook != 0;
}

// Runs f under a protected call and restores frame, base, native-call depth
// and hook permission on an error (the stack top is left where the error was
// thrown; upvalues from oldtop up are closed). ef is recorded as the error
// function offset. Returns 0 or the ERR code.
int ProtectedCallCore(vlState* L, vlProtectedFunction f, void* data, ptrdiff_t oldtop, ptrdiff_t ef);

// CallValue of the value in slot func under ProtectedCallCore. Returns the
// code thrown, or else the code a directly called native handler returned
// (its results are then nil), or 0.
int ProtectedCallValue(vlState* L, vlValue* func, int nresults);
// The same with an error function, given as a saved stack offset (0: none).
int ProtectedCallValue(vlState* L, vlValue* func, int nresults, ptrdiff_t errfunc);
