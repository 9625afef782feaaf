// Garbage collector: stop-the-world mark and sweep with weak tables and
// userdata finalisers.
//
// A collection runs at the collection checks (CheckCollection) once the
// bytes in use reach the threshold; afterwards the threshold is twice the
// bytes still in use, less the userdata whose finalisers are about to run.
//
// Built with VL_GC_STRESS, every collection check collects and every stack
// check moves the stack, so that a missing root or a stack address kept
// across a check shows at once.
#pragma once

#include <cstddef>

#include "vm/object.h"
#include "vm/pool.h"
#include "vm/state.h"

// Puts a new object, unmarked, at the head of the collector's object list.
inline void LinkObject(vlState* L, vlGCHeader* o, uint8_t type) {
    vlGlobalState* g = L->G;
    o->next = g->rootgc;
    g->rootgc = o;
    o->type = type;
    o->marks = 0;
}

// The same for a table, closure or upvalue of size bytes from AllocObject:
// one from the pool is recorded by its page instead, which the sweep walks,
// so that neither marking nor the sweep writes to a live object's record
// and the sweep reads only the dead ones.
inline void LinkPoolObject(vlState* L, vlGCHeader* o, uint8_t type, size_t size) {
    if (L->G->pool != nullptr && size - 1 < VL_POOL_MAX) {
        PoolRecordObject(o, size);
        o->type = type;
        o->marks = VL_MARK_PAGED;
        return;
    }
    LinkObject(L, o, type);
}
// Larger classes have fewer slots: the smallest of each kind is enough.
static_assert(PoolRecordsSize(sizeof(vlTable)) && PoolRecordsSize(sizeof(vlUpvalue)) &&
                  PoolRecordsSize(SizeNativeClosure(0)) && PoolRecordsSize(SizeScriptClosure(0)),
              "the pool records every table, closure and upvalue it holds");
void FreeObject(vlState* L, vlGCHeader* o);

// Frees every object that the last marking did not reach (all: every
// object whatever its marks) and clears the reached mark of the others.
void SweepObjects(vlState* L, int all);

// One full collection. An error raised by a "__gc" handler propagates out of
// it; the remaining finalisers run at the next collection.
void RunCollection(vlState* L);

// Whether a collection check collects now.
inline bool CollectionDue(const vlState* L) {
#ifdef VL_GC_STRESS
    (void)L;
    return true;
#else
    return L->G->nblocks >= L->G->GCthreshold;
#endif
}

inline void CheckCollection(vlState* L) {
    if (CollectionDue(L)) RunCollection(L);
}

// Gives the marking stack kept between collections back to the C library.
void FreeMarkStack(vlGlobalState* g);

// Makes the objects that the roots reach now, and that nothing but a table
// or upvalue write can change (strings, tables, native closures,
// prototypes), permanent: from then on they count as marked, the marking
// does not traverse them and the sweep does not walk them; the VM frees
// them when it closes. Meant for the moment a host's libraries are open and
// its script is about to start, so that each collection's work is the
// script's own objects. Objects not reached now stay as they are, so what
// is collected, the finalisers and the pacing do not change. A permanent
// table or closure that references an ordinary object (already, or once
// written to: PermanentBarrier) is traversed in every collection, as a
// root. Returns 0, or ERR_MEM with nothing changed; a second call does
// nothing.
int MakeHeapPermanent(vlState* L);

void TouchPermanent(vlGlobalState* g, vlGCHeader* o);

// Whether a write into o must pass PermanentBarrier first.
inline bool NeedsPermanentBarrier(const vlGCHeader* o) {
    return (o->marks & (VL_MARK_PERMANENT | VL_MARK_TOUCHED)) == VL_MARK_PERMANENT;
}

// The slot a lookup found in table t, for a store in place; for a
// permanent table that is not touched yet, the absent value, so that the
// store takes the way through TableSet and its barrier.
inline const vlValue* StoreSlot(const vlTable* t, const vlValue* slot) {
    return NeedsPermanentBarrier(t) ? &vlAbsentValue : slot;
}

// Before anything is written into table o or into the upvalues of native
// closure o: a permanent one is traversed from then on.
inline void PermanentBarrier(vlState* L, vlGCHeader* o) {
    if (__builtin_expect(NeedsPermanentBarrier(o), 0)) TouchPermanent(L->G, o);
}

// Moves every userdata whose finaliser is still due and whose metatable has
// a "__gc" handler to the finaliser list (with all clear: only unreached
// ones); clears the finaliser-due mark of those without a handler. Returns
// the bytes of the userdata moved.
size_t SeparateUserdata(vlState* L, int all);

// Runs the finaliser list, first to last, moving each userdata back to the
// userdata list first. Each finaliser runs in its own protected call; the
// first error is raised after the last one ran. A call while the list is
// being run (a collection inside a finaliser) does nothing: the running
// loop also takes what that collection added.
void CallFinalizers(vlState* L);
