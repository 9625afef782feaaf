// Error unwinding: ERR codes thrown as vlThrownError to the innermost
// protected execution. The raisers, which record the error's line and
// location first, live with the debug interface (debug.cpp).

#include "vm/protect.h"

#include <cstdlib>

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
