#include "vm/meta.h"

#include <cstddef>

#include "vm/call.h"
#include "vm/debug.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"

namespace {

// Hops through handlers that are not functions before a chain counts as a
// cycle.
constexpr int kMaxHops = 100;

// ERR_INTERNAL1 for a handler chain that does not end; `which` tells the
// read limit ("#1") from the write limit ("#2").
[[noreturn]] void RaiseHopLimit(vlState* L, const char* which) {
    SetErrorString(which);
    RaiseError(L, ERR_INTERNAL1);
}

// ERR_TABLEDECLA for indexing a value that is no table and has no handler,
// naming the variable that held it.
[[noreturn]] void RaiseTableNotFound(vlState* L, const vlValue* slot) {
    RaiseNamedError(L, slot, ERR_TABLEDECLA, "{}");
}

// Calls f(p1, p2, p3) for no results.
void CallMetamethodNoResult(vlState* L, const vlValue* f, const vlValue* p1, const vlValue* p2,
                            const vlValue* p3) {
    // Copied first: the values may live in the stack that CheckStack moves.
    const vlValue cf = *f, c1 = *p1, c2 = *p2, c3 = *p3;
    CheckStack(L, 4);
    vlValue* func = L->top;
    func[0] = cf;
    func[1] = c1;
    func[2] = c2;
    func[3] = c3;
    L->top = func + 4;
    CallValueChecked(L, func, 0);
}

vlTable* MetatableOf(const vlValue* o) {
    switch (o->tt) {
    case VL_TTABLE: return TableValue(o)->metatable;
    case VL_TUSERDATA: return UserdataValue(o)->metatable;
    default: return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookup

const vlValue* GetMetamethod(vlState* L, const vlValue* o, int event) {
    vlTable* mt = MetatableOf(o);
    if (mt == nullptr) return &vlAbsentValue;
    return TableGetStr(mt, L->G->tmname[event]);
}

const vlValue* GetCachedMetamethod(vlTable* mt, int event, vlString* ename) {
    const vlValue* tm = TableGetStr(mt, ename);
    if (tm->tt == VL_TNIL) {
        mt->flags = uint8_t(mt->flags | (1u << event));
        return nullptr;
    }
    return tm;
}

const vlValue* GetEqualityMetamethod(vlState* L, vlTable* m1, vlTable* m2) {
    const vlValue* tm1 = FastMetamethod(L, m1, VL_TM_EQ);
    if (tm1 == nullptr) return nullptr;
    if (m1 == m2) return tm1;
    const vlValue* tm2 = FastMetamethod(L, m2, VL_TM_EQ);
    if (tm2 == nullptr) return nullptr;
    return RawEqualValues(tm1, tm2) ? tm1 : nullptr;
}

// ---------------------------------------------------------------------------
// Calls

const vlValue* CallMetamethodResult(vlState* L, const vlValue* f, const vlValue* p1, const vlValue* p2) {
    // Copied first: the values may live in the stack that CheckStack moves.
    const vlValue cf = *f, c1 = *p1, c2 = *p2;
    CheckStack(L, 3);
    vlValue* func = L->top;
    func[0] = cf;
    func[1] = c1;
    func[2] = c2;
    L->top = func + 3;
    CallValueChecked(L, func, 1);
    L->top--;
    return L->top;
}

int CallBinaryMetamethod(vlState* L, const vlValue* p1, const vlValue* p2, vlValue* res, int event) {
    const vlValue* tm = GetMetamethod(L, p1, event);
    if (tm->tt == VL_TNIL) tm = GetMetamethod(L, p2, event);
    if (tm->tt != VL_TFUNCTION) return 0;
    const ptrdiff_t resOffset = res - L->stack;
    const vlValue* result = CallMetamethodResult(L, tm, p1, p2);
    L->stack[resOffset] = *result;
    return 1;
}

int CallOrderMetamethod(vlState* L, const vlValue* p1, const vlValue* p2, int event) {
    const vlValue* tm1 = GetMetamethod(L, p1, event);
    if (tm1->tt == VL_TNIL) return -1;
    const vlValue* tm2 = GetMetamethod(L, p2, event);
    if (!RawEqualValues(tm1, tm2)) return -1;
    const vlValue* r = CallMetamethodResult(L, tm1, p1, p2);
    if (r->tt == VL_TNIL) return 0;
    if (r->tt == VL_TNUMBER) return r->v.n != 0.0;
    return 1;
}

// ---------------------------------------------------------------------------
// Table access through handlers

const vlValue* GetTableValue(vlState* L, const vlValue* t, const vlValue* key, int n) {
    for (;;) {
        if (n > kMaxHops) RaiseHopLimit(L, "#1");
        if (t->tt == VL_TTABLE) {
            const vlValue* v = TableGet(TableValue(t), key);
            if (v->tt != VL_TNIL) return v;
            n++;
            const vlValue* h = FastMetamethod(L, TableValue(t)->metatable, VL_TM_INDEX);
            if (h == nullptr) return &vlAbsentValue;
            if (h->tt == VL_TFUNCTION) return CallMetamethodResult(L, h, t, key);
            t = h;
        } else {
            const vlValue* h = GetMetamethod(L, t, VL_TM_INDEX);
            n++;
            if (h->tt == VL_TNIL) RaiseTableNotFound(L, t);
            if (h->tt == VL_TFUNCTION) return CallMetamethodResult(L, h, t, key);
            t = h;
        }
    }
}

const vlValue* GetIndexFallback(vlState* L, const vlValue* t, const vlValue* key, int n) {
    const vlValue* h = FastMetamethod(L, TableValue(t)->metatable, VL_TM_INDEX);
    if (h == nullptr) return &vlAbsentValue;
    if (h->tt == VL_TFUNCTION) return CallMetamethodResult(L, h, t, key);
    return GetTableValue(L, h, key, n);
}

void SetTableValue(vlState* L, const vlValue* t, const vlValue* key, const vlValue* v) {
    // The current target is kept as a copy: after a hop it is a handler slot
    // inside a metatable, which the store below may rehash.
    vlValue cur = *t;
    const vlValue* named = t;   // the caller's slot names the variable on the first step only
    for (int hops = 0;; hops++) {
        const vlValue* h;
        if (cur.tt == VL_TTABLE) {
            vlTable* tab = TableValue(&cur);
            vlValue* slot = TableSet(L, tab, key);
            if (slot->tt != VL_TNIL || (h = FastMetamethod(L, tab->metatable, VL_TM_NEWINDEX)) == nullptr) {
                *slot = *v;
                return;
            }
        } else {
            h = GetMetamethod(L, &cur, VL_TM_NEWINDEX);
            if (h->tt == VL_TNIL) RaiseTableNotFound(L, named);
        }
        if (h->tt == VL_TFUNCTION) {
            CallMetamethodNoResult(L, h, &cur, key, v);
            return;
        }
        if (hops == kMaxHops) RaiseHopLimit(L, "#2");
        cur = *h;
        named = &cur;
    }
}
