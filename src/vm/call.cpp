// Temporary stand-ins until the call machinery lands: no stack growth and no
// calls from native code yet.
#include "vm/call.h"

void GrowStack(vlState* L, int) { ThrowError(L, ERR_STACK); }

int CallValue(vlState* L, vlValue*, int) { ThrowError(L, ERR_INTERNAL); }
