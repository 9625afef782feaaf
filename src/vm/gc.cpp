// Collector lists, freeing by type and the sweep.
//
// Stand-in state: linking, freeing, sweeping and the finalisers are
// complete; marking is not built yet, so RunCollection does nothing until
// the mark-and-sweep collector replaces it.

#include "vm/gc.h"

#include "vm/call.h"
#include "vm/func.h"
#include "vm/state.h"
#include "vm/table.h"

namespace {

constexpr int kEventGC = 2;            // "__gc"

// The cached lookup of a metatable's "__gc" handler (absence bit 2).
bool HasGCHandler(vlState* L, vlTable* mt) {
    if (mt == nullptr || (mt->flags & (1u << kEventGC)) != 0) return false;
    const vlValue* h = TableGetStr(mt, L->G->tmname[kEventGC]);
    if (h->tt == VL_TNIL) {
        mt->flags |= uint8_t(1u << kEventGC);
        return false;
    }
    return true;
}

inline bool IsMarked(const vlGCHeader* o) {
    return (o->marks & (VL_MARK_REACHED | VL_MARK_FIXED)) != 0;
}

// Frees the unmarked objects of a list, unmarks the others; returns the
// number freed.
uint32_t SweepList(vlState* L, vlGCHeader** list) {
    uint32_t freed = 0;
    vlGCHeader* curr;
    while ((curr = *list) != nullptr) {
        if (IsMarked(curr)) {
            curr->marks &= uint8_t(~VL_MARK_REACHED);
            list = &curr->next;
        } else {
            *list = curr->next;
            FreeObject(L, curr);
            freed++;
        }
    }
    return freed;
}

// Frees every object of a list. Freeing a thread closes its upvalues,
// which links them at the head of the object list: they are freed too.
uint32_t FreeList(vlState* L, vlGCHeader** list) {
    uint32_t freed = 0;
    while (vlGCHeader* curr = *list) {
        *list = curr->next;
        FreeObject(L, curr);
        freed++;
    }
    return freed;
}

}  // namespace

void LinkObject(vlState* L, vlGCHeader* o, uint8_t type) {
    vlGlobalState* g = L->G;
    o->next = g->rootgc;
    g->rootgc = o;
    o->type = type;
    o->marks = 0;
}

void FreeObject(vlState* L, vlGCHeader* o) {
    switch (o->type) {
        case VL_TSTRING: {
            auto* s = static_cast<vlString*>(o);
            ReallocBlock(L, s, sizeof(vlString) + size_t(s->len) + 1, 0);
            break;
        }
        case VL_TTABLE: FreeTable(L, static_cast<vlTable*>(o)); break;
        case VL_TFUNCTION: FreeClosure(L, static_cast<vlClosure*>(o)); break;
        case VL_TUSERDATA: {
            auto* u = static_cast<vlUserdata*>(o);
            ReallocBlock(L, u, sizeof(vlUserdata) + size_t(u->len), 0);
            break;
        }
        case VL_TTHREAD: FreeThreadState(L, static_cast<vlState*>(o)); break;
        case VL_TPROTO: FreeProto(L, static_cast<vlProto*>(o)); break;
        case VL_TUPVAL: ReallocBlock(L, o, sizeof(vlUpvalue), 0); break;
        default: break;
    }
}

void SweepObjects(vlState* L, int all) {
    vlGlobalState* g = L->G;
    auto sweep = all ? FreeList : SweepList;
    sweep(L, &g->rootudata);
    if (all) FreeList(L, &g->tmudata);
    for (int i = 0; i < g->strt.size; i++) g->strt.nuse -= sweep(L, &g->strt.hash[i]);
    sweep(L, &g->rootgc);
}

void RunCollection(vlState*) {
    // Stand-in: the mark-and-sweep collector replaces this.
}

size_t SeparateUserdata(vlState* L, int all) {
    vlGlobalState* g = L->G;
    size_t dead = 0;
    vlGCHeader* collected = nullptr;
    vlGCHeader** lastCollected = &collected;
    vlGCHeader** p = &g->rootudata;
    vlGCHeader* curr;
    while ((curr = *p) != nullptr) {
        auto* u = static_cast<vlUserdata*>(curr);
        if ((!all && IsMarked(curr)) || (curr->marks & VL_MARK_FINALIZE) == 0) {
            p = &curr->next;
        } else if (!HasGCHandler(L, u->metatable)) {
            curr->marks &= uint8_t(~VL_MARK_FINALIZE);   // nothing to run
            p = &curr->next;
        } else {
            dead += sizeof(vlUserdata) + size_t(u->len);
            *p = curr->next;
            curr->next = nullptr;
            *lastCollected = curr;     // list order is kept
            lastCollected = &curr->next;
        }
    }
    *lastCollected = g->tmudata;
    g->tmudata = collected;
    return dead;
}

void CallFinalizers(vlState* L) {
    vlGlobalState* g = L->G;
    const uint8_t allowhook = L->allowhook;
    L->allowhook = 0;                  // no debug hooks inside finalisers
    CheckStack(L, 1);
    const ptrdiff_t held = SaveStack(L, L->top);
    SetNil(L->top);
    L->top++;                          // keeps the userdata being finalised reachable
    while (vlGCHeader* o = g->tmudata) {
        g->tmudata = o->next;
        o->next = g->rootudata;        // back to the userdata list first
        g->rootudata = o;
        auto* u = static_cast<vlUserdata*>(o);
        SetUserdata(RestoreStack(L, held), u);
        o->marks &= uint8_t(~(VL_MARK_REACHED | VL_MARK_FINALIZE));
        if (!HasGCHandler(L, u->metatable)) continue;
        const vlValue handler = *TableGetStr(u->metatable, L->G->tmname[kEventGC]);
        if (handler.tt != VL_TFUNCTION) continue;   // nothing that could run
        CheckStack(L, 2);
        vlValue* func = L->top;
        func[0] = handler;
        SetUserdata(func + 1, u);
        L->top = func + 2;
        CallValueChecked(L, func, 0);  // an error leaves the rest for later
    }
    L->top--;
    L->allowhook = allowhook;
}
