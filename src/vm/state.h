// VM creation and closing, threads, the single allocation path and its
// byte accounting.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "vm/object.h"
#include "vm/pool.h"

vlState* vmOpen();
void vmClose(vlState* L);
vlState* vmNewThread(vlState* L);          // pushes the new thread
void FreeThreadState(vlState* L, vlState* thread);

// The only allocation path of the VM. newSize 0 frees; failure throws
// ERR_MEM when a state is given (NULL otherwise); every caller passes the
// exact old size.
void* ReallocBlock(vlState* L, void* block, size_t oldSize, size_t newSize);

// Requests of this many bytes or more raise ERR_MEM (2^32 - 3).
constexpr size_t VL_MAX_BLOCK = 4294967293u;

// n * elemSize, or SIZE_MAX when the product overflows (which ReallocBlock
// then refuses with ERR_MEM).
inline size_t VectorBytes(size_t n, size_t elemSize) {
    if (elemSize != 0 && n > SIZE_MAX / elemSize) return SIZE_MAX;
    return n * elemSize;
}
// a + b, or SIZE_MAX when the sum overflows.
inline size_t AddBytes(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

template <typename T>
T* NewVector(vlState* L, size_t n) {
    return static_cast<T*>(ReallocBlock(L, nullptr, 0, VectorBytes(n, sizeof(T))));
}
template <typename T>
T* ResizeVector(vlState* L, T* v, size_t oldN, size_t newN) {
    return static_cast<T*>(ReallocBlock(L, v, VectorBytes(oldN, sizeof(T)), VectorBytes(newN, sizeof(T))));
}
template <typename T>
void FreeVector(vlState* L, T* v, size_t n) {
    ReallocBlock(L, v, VectorBytes(n, sizeof(T)), 0);
}

// The VM's own objects and their small parts (collectable records, table
// node and array parts): from the VM's pool (pool.h) when it has one, which
// it does with the default allocator, else through ReallocBlock. The
// contract is ReallocBlock's with a state: the exact old size, ERR_MEM with
// nothing changed on failure, the byte count kept. A block must be freed or
// resized through these, never through ReallocBlock.
void* AllocObjectSlow(vlState* L, size_t size);
inline void* AllocObject(vlState* L, size_t size) {
    vlGlobalState* g = L->G;
    if (g->pool != nullptr && size - 1 < VL_POOL_MAX) {
        if (void* p = PoolAlloc(g->pool, size)) {
            g->nblocks += size;
            return p;
        }
    }
    return AllocObjectSlow(L, size);
}
inline void FreeObjectBlock(vlState* L, void* block, size_t size) {
    if (block == nullptr) return;
    vlGlobalState* g = L->G;
    if (g->pool != nullptr && size - 1 < VL_POOL_MAX) {
        PoolFree(g->pool, block);
        g->nblocks -= size;
        return;
    }
    ReallocBlock(L, block, size, 0);
}
void* ResizeObjectBlock(vlState* L, void* block, size_t oldSize, size_t newSize);

template <typename T>
T* NewObjectVector(vlState* L, size_t n) {
    return static_cast<T*>(AllocObject(L, VectorBytes(n, sizeof(T))));
}
template <typename T>
T* ResizeObjectVector(vlState* L, T* v, size_t oldN, size_t newN) {
    return static_cast<T*>(ResizeObjectBlock(L, v, VectorBytes(oldN, sizeof(T)), VectorBytes(newN, sizeof(T))));
}
template <typename T>
void FreeObjectVector(vlState* L, T* v, size_t n) {
    FreeObjectBlock(L, v, VectorBytes(n, sizeof(T)));
}

// The allocator behind ReallocBlock: newSize 0 frees block (oldSize bytes);
// otherwise it reallocates and returns NULL on failure, the old block then
// intact. The default uses the standard runtime's realloc and free. Tests
// install counting or failing allocators here; passing NULL restores the
// default. Process-wide, set only while no VM is open.
using vlAllocFunction = void* (*)(void* ud, void* block, size_t oldSize, size_t newSize);
void SetAllocFunction(vlAllocFunction f, void* ud);

// Moves the stack top up one slot. Growing the stack belongs to the call
// machinery; a native frame has 20 free slots above its top at
// entry, so here the room is only asserted.
inline void IncrementTop(vlState* L) {
    assert(L->top <= L->stack_last);
    L->top++;
}

// Grows a vector to twice its count (at least 4, at most limit); raises code
// when the count is already within 4 of the limit. Writes the new count back.
void* GrowVector(vlState* L, void* block, int* count, size_t elemSize, int limit, int code);

// Reserves n bytes in a scratch buffer (grown to max(n, 32) when smaller).
char* ReserveScratch(vlState* L, vlScratchBuffer* buff, size_t n);
void FreeScratch(vlState* L, vlScratchBuffer* buff);

int IntLog2(uint32_t x);
int IntToFloatByte(unsigned x);

// Same tag and same value (numbers as doubles, booleans as integers,
// everything else by identity).
int RawEqualValues(const vlValue* a, const vlValue* b);

// Type names for debugging output; "no value" for -1.
const char* TypeName(int tag);
