// Calling the player's commands from a test's own code, as a script line
// would: by their global names, in a protected call.

#pragma once

#include <functional>
#include <initializer_list>

#include "vm/vmapi.h"

namespace commandcalls {

// Calls the global command with the arguments the pusher pushes; the
// command's error code (0 when it ran cleanly).
inline int Command(vlState* L, const char* name, const std::function<void()>& args = {}) {
    const int top = vmGetTop(L);
    vmPushString(L, name);
    vmGetTable(L, VL_GLOBALSINDEX);
    const int base = vmGetTop(L);
    if (args) args();
    const int code = vmProtectedCall(L, vmGetTop(L) - base, 0, 0);
    vmSetTop(L, top);
    return code;
}

inline void Numbers(vlState* L, std::initializer_list<double> values) {
    for (double v : values) vmPushNumber(L, v);
}

}  // namespace commandcalls
