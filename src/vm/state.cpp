// VM creation and closing, threads, the single allocation path with its
// byte accounting, and small helpers shared by the whole VM.

#include "vm/state.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "vm/func.h"
#include "vm/gc.h"
#include "vm/protect.h"
#include "vm/table.h"
#include "vm/vstring.h"

// ---------------------------------------------------------------------------
// Allocation

namespace {

// Blocks of a megabyte and more (a big table's hash part, the string
// table, a long array) are read at random places. Like the pool's runs
// (pool.h) they are aligned to 2 MB and the system is asked to back them
// with huge pages, which saves a TLB miss on most of those reads.
constexpr size_t kHugeBlock = 1024 * 1024;

void* NewHugeBlock(size_t size) {
    const size_t rounded = (size + kHugePageSize - 1) & ~(kHugePageSize - 1);
    void* p = std::aligned_alloc(kHugePageSize, rounded);
    if (p != nullptr) AdviseHugePages(p, rounded);
    return p;
}

void* DefaultAlloc(void*, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    if (newSize >= kHugeBlock && newSize > oldSize) {
#if defined(__GLIBC__)
        if (block != nullptr && malloc_usable_size(block) >= newSize) return block;   // room in its rounding
#endif
        if (void* nb = NewHugeBlock(newSize)) {
            if (block != nullptr) {
                std::memcpy(nb, block, oldSize);
                std::free(block);
            }
            return nb;
        }
    }
    return block == nullptr ? std::malloc(newSize) : std::realloc(block, newSize);
}

vlAllocFunction gAlloc = DefaultAlloc;
void* gAllocUd = nullptr;

// glibc gives the top of its heap back to the system as soon as 128 KB of
// it are free, and serves blocks of 128 KB and more with fresh mappings
// until a large one has been freed. A collection frees about as much as is
// in use, so a growing heap would then be returned and faulted in again
// (fresh, zeroed pages) at every collection: building a 100 KB string
// piece by piece spent most of its time in page faults. The limits
// are set once to where glibc's own adjustment ends after the first large
// free: blocks up to 32 MB come from the heap, and up to 64 MB of free heap
// top are kept.
void TuneSystemAllocator() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    });
#endif
}

}  // namespace

void SetAllocFunction(vlAllocFunction f, void* ud) {
    gAlloc = f ? f : DefaultAlloc;
    gAllocUd = f ? ud : nullptr;
}

void* ReallocBlock(vlState* L, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        if (block == nullptr) return nullptr;
        gAlloc(gAllocUd, block, oldSize, 0);
        if (L) L->G->nblocks -= oldSize;
        return nullptr;
    }
    if (newSize >= VL_MAX_BLOCK) {
        if (L) RaiseError(L, ERR_MEM);
        return nullptr;
    }
    void* nb = gAlloc(gAllocUd, block, oldSize, newSize);
    if (nb == nullptr) {
        if (L) ThrowError(L, ERR_MEM);   // old block intact, count unchanged
        return nullptr;
    }
    if (L) L->G->nblocks = L->G->nblocks - oldSize + newSize;
    return nb;
}

void* AllocObjectSlow(vlState* L, size_t size) {
    vlGlobalState* g = L->G;
    if (g->pool == nullptr || size - 1 >= VL_POOL_MAX) return ReallocBlock(L, nullptr, 0, size);
    void* p = PoolAlloc(g->pool, size);
    if (p == nullptr) ThrowError(L, ERR_MEM);   // nothing changed
    g->nblocks += size;
    return p;
}

void* ResizeObjectBlock(vlState* L, void* block, size_t oldSize, size_t newSize) {
    vlGlobalState* g = L->G;
    const bool oldPooled = g->pool != nullptr && oldSize - 1 < VL_POOL_MAX;
    const bool newPooled = g->pool != nullptr && newSize - 1 < VL_POOL_MAX;
    if (!oldPooled && !newPooled) return ReallocBlock(L, block, oldSize, newSize);
    if (block == nullptr) return AllocObject(L, newSize);
    if (newSize == 0) {
        FreeObjectBlock(L, block, oldSize);
        return nullptr;
    }
    if (oldPooled && newPooled && PoolClassOf(oldSize) == PoolClassOf(newSize)) {
        g->nblocks = g->nblocks - oldSize + newSize;
        return block;
    }
    // Between classes, or between the pool and the C library: the new
    // block first, so that a failure leaves the old one as it was.
    void* nb = AllocObject(L, newSize);
    std::memcpy(nb, block, oldSize < newSize ? oldSize : newSize);
    FreeObjectBlock(L, block, oldSize);
    return nb;
}

void* GrowVector(vlState* L, void* block, int* count, size_t elemSize, int limit, int code) {
    constexpr int kMinSize = 4;
    int newCount = *count * 2;
    if (newCount < kMinSize) {
        newCount = kMinSize;
    } else if (*count >= limit / 2) {
        if (*count < limit - kMinSize)
            newCount = limit;          // still at least 4 free places
        else
            RaiseError(L, code);
    }
    void* nb = ReallocBlock(L, block, VectorBytes(size_t(*count), elemSize),
                           VectorBytes(size_t(newCount), elemSize));
    *count = newCount;                 // only once everything else succeeded
    return nb;
}

char* ReserveScratch(vlState* L, vlScratchBuffer* buff, size_t n) {
    if (n > buff->size) {
        if (n < 32) n = 32;
        buff->buffer = static_cast<char*>(ReallocBlock(L, buff->buffer, buff->size, n));
        buff->size = uint32_t(n);      // n < 2^32 - 3, else ReallocBlock raised
    }
    return buff->buffer;
}

void FreeScratch(vlState* L, vlScratchBuffer* buff) {
    ReallocBlock(L, buff->buffer, buff->size, 0);
    buff->buffer = nullptr;
    buff->size = 0;
}

// ---------------------------------------------------------------------------
// Small helpers

namespace {

// log2 of each byte value (entry 0: -1).
struct Log2Table {
    int8_t v[256];
    constexpr Log2Table() : v() {
        v[0] = -1;
        for (int i = 1; i < 256; i++) {
            int l = 0;
            while ((i >> (l + 1)) != 0) l++;
            v[i] = int8_t(l);
        }
    }
};
constexpr Log2Table kLog2;

}  // namespace

int IntLog2(uint32_t x) {
    if (x >= 0x00010000u) {
        if (x >= 0x01000000u) return kLog2.v[(x >> 24) & 0xff] + 24;
        return kLog2.v[(x >> 16) & 0xff] + 16;
    }
    if (x >= 0x00000100u) return kLog2.v[(x >> 8) & 0xff] + 8;
    return kLog2.v[x & 0xff];          // -1 for 0
}

int IntToFloatByte(unsigned x) {
    int e = 0;
    while (x >= 8) {
        x = (x + 1) >> 1;
        e++;
    }
    return (e << 3) | int(x);
}

int RawEqualValues(const vlValue* a, const vlValue* b) {
    if (a->tt != b->tt) return 0;
    switch (a->tt) {
        case VL_TNIL: return 1;
        case VL_TNUMBER: return a->v.n == b->v.n;
        case VL_TBOOLEAN: return a->v.b == b->v.b;
        case VL_TLIGHTPTR: return a->v.p == b->v.p;
        default: return a->v.gc == b->v.gc;
    }
}

const char* TypeName(int tag) {
    static const char* const kNames[] = {"nil",   "boolean",  "userdata", "number", "string", "table",
                                         "function", "userdata", "thread", "proto",  "upvalue"};
    if (tag >= 0 && tag <= VL_TUPVAL) return kNames[tag];
    return "no value";
}

// ---------------------------------------------------------------------------
// Threads

namespace {

// The 23 metamethod event names, in event order.
const char* const kMetamethodNames[VL_NUM_METAMETHODS] = {
    "__index", "__newindex", "__gc",  "__mode", "__eq",  "__add",  "__sub",    "__mul",
    "__div",   "__divint",   "__mod", "__lsh",  "__rsh", "__or",   "__and",    "__xor",
    "__pow",   "__unm",      "__not", "__lt",   "__le",  "__concat", "__call",
};

int DefaultPanic(vlState*) { return 0; }

// Everything empty or zero, hooks allowed; the collector header is left to
// the caller.
void PreinitState(vlState* L, vlGlobalState* g) {
    L->top = L->base = nullptr;
    L->G = g;
    L->ci = nullptr;
    L->stack_last = L->stack = nullptr;
    L->stacksize = 0;
    L->end_ci = L->base_ci = nullptr;
    L->size_ci = 0;
    L->nCcalls = 0;
    L->hookmask = 0;
    L->allowhook = 1;
    L->hookinit = 0;
    L->hookstop = VL_STOP_NONE;
    L->basehookcount = 0;
    L->hookcount = 0;
    L->lineperiod = 1;
    L->linecountdown = 1;
    L->hook = nullptr;
    SetNil(&L->globals);
    L->openupval = nullptr;
    L->gclist = nullptr;
    L->errorJmp = nullptr;
    L->errfunc = 0;
}

// The 45-slot stack and the 8-entry frame array of a thread, allocated
// through L (the creating thread); the base frame is a native frame.
void StackInit(vlState* L1, vlState* L) {
    vlValue* stack = NewVector<vlValue>(L, VL_BASIC_STACK);
    L1->stack = stack;
    L1->stacksize = VL_BASIC_STACK;
    for (int i = 0; i < VL_BASIC_STACK; i++) SetNil(&stack[i]);
    L1->stack_last = stack + (VL_BASIC_STACK - VL_EXTRA_STACK) - 1;

    vlCallInfo* cis = NewVector<vlCallInfo>(L, VL_BASIC_CI);
    std::memset(static_cast<void*>(cis), 0, sizeof(vlCallInfo) * VL_BASIC_CI);
    L1->base_ci = cis;
    L1->size_ci = VL_BASIC_CI;
    L1->end_ci = cis + VL_BASIC_CI;
    L1->ci = cis;
    L1->ci->state = VL_CI_NATIVE;
    L1->top = stack + 1;               // slot 0: the base frame's function entry
    L1->base = L1->ci->base = L1->top;
    L1->ci->top = L1->top + VL_MINSTACK;
}

void FreeStack(vlState* L, vlState* L1) {
    FreeVector(L, L1->base_ci, L1->size_ci);
    L1->base_ci = L1->ci = L1->end_ci = nullptr;
    L1->size_ci = 0;
    FreeVector(L, L1->stack, size_t(L1->stacksize));
    L1->stack = L1->top = L1->base = L1->stack_last = nullptr;
    L1->stacksize = 0;
}

vlString* InternFixed(vlState* L, const char* text) {
    vlString* s = InternText(L, text);
    s->marks |= VL_MARK_FIXED;
    return s;
}

void InitMetamethodNames(vlState* L) {
    for (int i = 0; i < VL_NUM_METAMETHODS; i++) L->G->tmname[i] = InternFixed(L, kMetamethodNames[i]);
}

// Builds the global record and everything the VM needs; runs protected.
void InitGlobalState(vlState* L, void*) {
    auto* g = static_cast<vlGlobalState*>(ReallocBlock(nullptr, nullptr, 0, sizeof(vlGlobalState)));
    if (g == nullptr) ThrowError(L, ERR_MEM);
    g->strt.slots = nullptr;
    g->strt.nuse = 0;
    g->strt.size = 0;
    g->strt.reserved = 0;
    g->strt.large = 0;
    g->strt.groupShift = 2;
    g->strt.slotShift = 32;
    for (auto& w : g->strt.dirty) w = 0;
    g->rootgc = g->rootudata = g->tmudata = nullptr;
    g->callingFinalizers = 0;
    g->buff.buffer = nullptr;
    g->buff.size = 0;
    g->GCthreshold = 0;                // no collection check during the set-up
    g->panic = DefaultPanic;
    SetNil(&g->registry);
    SetNil(&g->defaultMeta);
    g->mainthread = L;
    SetNil(&g->dummynode.key);
    SetNil(&g->dummynode.value);
    g->dummynode.next = nullptr;
    for (auto& n : g->tmname) n = nullptr;
    g->memerrmsg = nullptr;
    g->pool = nullptr;
    g->grayStack = nullptr;
    g->grayCapacity = 0;
    g->permanent = nullptr;
    g->touched = nullptr;
    g->ntouched = 0;
    L->G = g;
    g->nblocks = sizeof(vlState) + sizeof(vlGlobalState);
    // A test's or a tool's own allocator sees every block.
    if (gAlloc == DefaultAlloc && (g->pool = NewPool()) == nullptr) ThrowError(L, ERR_MEM);

    StackInit(L, L);

    vlTable* meta = NewTable(L, 0, 0);
    SetTable(&g->defaultMeta, meta);
    meta->metatable = meta;            // its own metatable

    SetTable(&L->globals, NewTable(L, 0, 4));
    SetTable(&g->registry, NewTable(L, 4, 4));
    ResizeStringTable(L, 64);
    InitMetamethodNames(L);
    g->memerrmsg = InternFixed(L, "not enough memory");
    g->GCthreshold = 4 * g->nblocks;
}

// Frees everything of a VM whatever state its construction reached.
void FreeVMState(vlState* L) {
    vlGlobalState* g = L->G;
    if (g != nullptr) {
        if (L->stack != nullptr) CloseUpvalues(L, L->stack);
#if !defined(__SANITIZE_ADDRESS__)
        // Strings from the pool go with its pages: unless some string lies
        // outside it, the table goes first and no string is read (each is
        // a cache miss in a big table). With the sanitizer every slot is
        // freed, for the pool's check that every block came back.
        if (g->pool != nullptr && g->strt.large == 0) FreeStringTable(L);
#endif
        SweepObjects(L, 1);
        FreeStringTable(L);
        FreeScratch(L, &g->buff);
        FreeStack(L, L);
        FreePool(g->pool);
        FreeMarkStack(g);
        std::free(g->touched);
        ReallocBlock(nullptr, g, sizeof(vlGlobalState), 0);
    }
    ReallocBlock(nullptr, L, sizeof(vlState), 0);
}

// Runs the finaliser list; vmClose runs it again after a finaliser's error.
void RunAllFinalizers(vlState* L, void*) {
    CallFinalizers(L);
}

}  // namespace

vlState* vmOpen() {
    if (gAlloc == DefaultAlloc) TuneSystemAllocator();
    auto* L = static_cast<vlState*>(ReallocBlock(nullptr, nullptr, 0, sizeof(vlState)));
    if (L == nullptr) return nullptr;
    L->next = nullptr;
    L->type = VL_TTHREAD;
    L->marks = 0;
    PreinitState(L, nullptr);
    if (RunProtected(L, InitGlobalState, nullptr) != 0) {
        FreeVMState(L);
        return nullptr;
    }
    return L;
}

void vmClose(vlState* L) {
    L = L->G->mainthread;
    CloseUpvalues(L, L->stack);
    SeparateUserdata(L, 1);
    L->errfunc = 0;
    int status;
    do {
        L->nCcalls = 0;
        L->ci = L->base_ci;
        L->base = L->top = L->ci->base;
        status = RunProtected(L, RunAllFinalizers, nullptr);
    } while (status != 0);             // a failing finaliser is skipped; the rest run
    FreeVMState(L);
}

vlState* vmNewThread(vlState* L) {
    CheckCollection(L);
    auto* L1 = static_cast<vlState*>(ReallocBlock(L, nullptr, 0, sizeof(vlState)));
    PreinitState(L1, L->G);
    LinkObject(L, L1, VL_TTHREAD);
    StackInit(L1, L);                  // on failure the linked record is freed by the sweep
    L1->globals = L->globals;
    SetThread(L->top, L1);
    IncrementTop(L);
    return L1;
}

void FreeThreadState(vlState* L, vlState* thread) {
    if (thread->stack != nullptr) CloseUpvalues(thread, thread->stack);
    FreeStack(L, thread);
    ReallocBlock(L, thread, sizeof(vlState), 0);
}
