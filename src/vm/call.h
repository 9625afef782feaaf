// Call machinery: frames, stack growth, calls from the interpreter and from
// native code, hooks and protected calls.
#pragma once

#include <cstddef>

#include "vm/object.h"
#include "vm/protect.h"

// Makes room for n more slots above the stack top (may move the stack).
void GrowStack(vlState* L, int n);
inline void CheckStack(vlState* L, int n) {
    if (L->stack_last - L->top <= n) GrowStack(L, n);
}
void ReallocStack(vlState* L, int newsize);
void ReallocCallInfo(vlState* L, int newsize);

// Enters a call of the value in slot func with the arguments above it up to
// the top. A script function gets its frame entered and nullptr is returned:
// the caller runs it. A native function runs at once; the result is the
// position of its first result; *request receives -1 or -2 for a label-jump
// request (0 otherwise) and *code an ERR code the handler returned (0
// otherwise). In both of those cases the result is the stack top.
vlValue* PrepareCall(vlState* L, vlValue* func, int* code, int* request);

// Moves results into the function's slot onwards (wanted -1 = all, missing
// ones nil) and pops the frame. firstResult nullptr: the call ended early,
// every wanted result is nil.
void FinishCall(vlState* L, int wanted, vlValue* firstResult);

// Calls the value in slot func with the arguments above it up to the top;
// results (nresults, or all with -1) are left from func onwards. Returns the
// ERR code that a directly called native handler returned, else 0.
int CallValue(vlState* L, vlValue* func, int nresults);

// Runs the hook for event (0 call, 1 return, 2 line, 3 count, 4 tail
// return) when one is installed and hooks are allowed; may throw.
void CallHook(vlState* L, int event, int line);

// Runs f under a protected call and restores frame, base, native-call depth
// and hook permission on an error (the stack top is left where the error was
// thrown). Returns 0 or the ERR code.
int ProtectedCallCore(vlState* L, vlProtectedFunction f, void* data, ptrdiff_t oldtop, ptrdiff_t ef);
