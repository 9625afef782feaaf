// A table whose every field is asked of a native function: the metatable's
// "__index" is it, so a test sees which keys a reader reads, in which
// order, and answers each as it likes.

#pragma once

#include "vm/vmapi.h"

namespace vltest {

// Gives the table on the stack top a metatable whose "__index" is answer.
inline void SetIndexAsker(vlState* L, vlCFunction answer) {
    vmNewTable(L);
    vmPushString(L, "__index");
    vmPushNativeClosure(L, answer, 0);
    vmRawSet(L, -3);
    vmSetMetatable(L, -2);
}

// Pushes a new empty table that asks answer for every field.
inline void PushIndexAsker(vlState* L, vlCFunction answer) {
    vmNewTable(L);
    SetIndexAsker(L, answer);
}

}  // namespace vltest
