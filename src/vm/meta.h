// Metamethods: the 23 handler events, handler lookup with the per-metatable
// absence cache, handler calls, and table access through "__index" and
// "__newindex" chains.
#pragma once

#include "vm/object.h"

// Handler events, in the order of the global state's name table.
enum vlEvent : int {
    VL_TM_INDEX = 0,
    VL_TM_NEWINDEX,
    VL_TM_GC,
    VL_TM_MODE,
    VL_TM_EQ,       // last event served by the absence cache
    VL_TM_ADD,
    VL_TM_SUB,
    VL_TM_MUL,
    VL_TM_DIV,
    VL_TM_DIVINT,
    VL_TM_MOD,
    VL_TM_SHL,
    VL_TM_SHR,
    VL_TM_BOR,
    VL_TM_BAND,
    VL_TM_BXOR,
    VL_TM_POW,
    VL_TM_UNM,
    VL_TM_BNOT,
    VL_TM_LT,
    VL_TM_LE,
    VL_TM_CONCAT,
    VL_TM_CALL,
};
static_assert(VL_TM_CALL + 1 == VL_NUM_METAMETHODS, "one name per event");

// The event names, interned into vlGlobalState::tmname when the VM opens.
constexpr const char* vlMetamethodNames[VL_NUM_METAMETHODS] = {
    "__index", "__newindex", "__gc",  "__mode", "__eq",  "__add",    "__sub",   "__mul",
    "__div",   "__divint",   "__mod", "__lsh",  "__rsh", "__or",     "__and",   "__xor",
    "__pow",   "__unm",      "__not", "__lt",   "__le",  "__concat", "__call",
};

// The handler for `event` in the metatable of a table or userdata (the
// absent value when there is none); the absent value for every other type.
const vlValue* GetMetamethod(vlState* L, const vlValue* o, int event);

// Looks `ename` up in metatable mt (events 0 to 4 only). nullptr when it is
// absent, and the event's absence bit is then set.
const vlValue* GetCachedMetamethod(vlTable* mt, int event, vlString* ename);

// The cached lookup that skips the table when the absence bit is set.
inline const vlValue* FastMetamethod(vlState* L, vlTable* mt, int event) {
    if (mt->flags & (1u << event)) return nullptr;
    return GetCachedMetamethod(mt, event, L->G->tmname[event]);
}

// Calls f(p1, p2) for one result and returns where the result was left: the
// slot just above the stack top. The call may move the stack: callers copy
// the result at once and find their own slots again by offset.
const vlValue* CallMetamethodResult(vlState* L, const vlValue* f, const vlValue* p1, const vlValue* p2);

// Calls the handler of p1, or of p2 when p1 has none, with (p1, p2) and
// stores its result in res, a stack slot found again by offset after the
// call. 1 when done, 0 when that handler is not a function.
int CallBinaryMetamethod(vlState* L, const vlValue* p1, const vlValue* p2, vlValue* res, int event);

// Calls the common order handler (VL_TM_LT or VL_TM_LE) of p1 and p2:
// 0 or 1 from its result, -1 when the operands have no common handler.
int CallOrderMetamethod(vlState* L, const vlValue* p1, const vlValue* p2, int event);

// The "__eq" handler that metatables m1 and m2 share, or nullptr.
const vlValue* GetEqualityMetamethod(vlState* L, vlTable* m1, vlTable* m2);

// Reads t[key] through "__index" handlers, n hops already made. The result
// points into a table, at the absent value (the field is missing and no
// handler function was reached), or just above the stack top (a handler
// function's result); copy it before the stack is used again.
const vlValue* GetTableValue(vlState* L, const vlValue* t, const vlValue* key, int n);

// t is a table whose raw value for key is nil: continues through its
// "__index" handler; the absent value when the metatable has none.
const vlValue* GetIndexFallback(vlState* L, const vlValue* t, const vlValue* key, int n);

// t[key] = v through "__newindex" handlers.
void SetTableValue(vlState* L, const vlValue* t, const vlValue* key, const vlValue* v);
