// Garbage collector entry points.
//
// Linking, freeing by type, the sweep and the finaliser calls are final;
// RunCollection does nothing until the mark-and-sweep collector replaces it.
#pragma once

#include <cstddef>

#include "vm/object.h"

void LinkObject(vlState* L, vlGCHeader* o, uint8_t type);
void FreeObject(vlState* L, vlGCHeader* o);
void SweepObjects(vlState* L, int all);
void RunCollection(vlState* L);
inline void CheckCollection(vlState* L) {
    if (L->G->nblocks >= L->G->GCthreshold) RunCollection(L);
}

// Moves every userdata whose finaliser is still due and whose metatable has
// a "__gc" handler to the finaliser list (with all clear: only unreached
// ones); clears the finaliser-due mark of those without a handler. Returns
// the bytes of the userdata moved.
size_t SeparateUserdata(vlState* L, int all);

// Runs the finaliser list, first to last, moving each userdata back to the
// userdata list first.
void CallFinalizers(vlState* L);
