// Error unwinding: errors are ERR codes thrown as C++ exceptions to the
// innermost protected execution.
#pragma once

#include "vm/object.h"

// What ThrowError throws. Only RunProtected catches it.
struct vlThrownError {
    int code;
};

using vlProtectedFunction = void (*)(vlState* L, void* data);

[[noreturn]] void ThrowError(vlState* L, int code);
int RunProtected(vlState* L, vlProtectedFunction f, void* data);

// Records the current script line and error location, then throws
// (debug.cpp; debug.h also has the named raiser).
[[noreturn]] void RaiseError(vlState* L, int code);

// The script line of the error being raised, -1 when there is none.
extern int CurrentScriptLine;
