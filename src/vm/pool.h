// The VM's small-object allocator: size classes, free lists, no lock (a VM
// runs on one thread).
//
// Each VM that uses the default allocator owns one pool. The pool takes
// pages of kPoolPageSize bytes, aligned to their size, from the C library
// and cuts each into slots of one size class; a freed slot goes back on its
// page's free list. A page with free slots is on its class's list, so an
// allocation is a pop from the first page of the list and a free a push
// found by rounding the address down to its page. Pages that fall empty
// stay for reuse; one that stays empty from one collection to the next,
// no slot handed out in between, goes back to the C library (TrimPool).
// A program that makes as much garbage in every cycle so reuses the same
// pages instead of taking them anew after each collection.
//
// The page header also holds the collector's record of the page: which
// slots hold a collectable object that the sweep owns and which of those
// the last marking reached, one bit a slot (PoolRecordObject, gc.cpp), so
// that the sweep frees the dead ones page by page without reading a live
// object. Only pages of at most kPoolBitmapSlots slots (the classes of 40
// bytes and more, where every such object falls) carry the record.
//
// A pool that already holds kPoolRunAfterPages pages takes its further
// pages in runs of kPoolRunSize bytes, aligned to their size, which it asks
// the system to back with huge pages: a big heap's objects are then spread
// over few address translations instead of one for every 4 KB, which the
// random reads of marking and of the string and hash lookups otherwise pay
// for in TLB misses. A page of a run goes back to its run, and the run to
// the C library once all its pages are back. A small VM keeps single pages
// and the memory it touches.
//
// Blocks larger than VL_POOL_MAX come from the C library as before. Callers
// pass the exact size to PoolFree, as they do to ReallocBlock; the byte
// count of the collector is kept by the callers (state.h), so that it
// counts what was asked for, not the slot.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t VL_POOL_MAX = 512;
constexpr size_t kPoolPageSize = 32 * 1024;
constexpr int kPoolClasses = 24;
// The slots start after the page header, a whole number of cache lines
// in, so that the 64-byte slots (tables) each fill a line of their own.
constexpr size_t kPoolHeaderSize = 320;
constexpr int kPoolBitmapWords = 13;
constexpr uint32_t kPoolBitmapSlots = 64 * kPoolBitmapWords;
// A huge page of the system, and the size of the pool's runs.
constexpr size_t kHugePageSize = 2 * 1024 * 1024;
constexpr size_t kPoolRunSize = kHugePageSize;
constexpr uint32_t kPoolRunPages = uint32_t(kPoolRunSize / kPoolPageSize);
constexpr uint32_t kPoolRunAfterPages = 64;
static_assert(kPoolRunPages == 64, "a run's pages fit one bitmap word");

// A run of pages; its record lives apart from it, so that every page of
// the run is a whole page.
struct vlPoolRun {
    char* base;
    uint64_t free;         // pages of the run not in use, one bit a page
    vlPoolRun* next;       // in the pool's list of runs with a free page
    vlPoolRun* prev;
    uint8_t listed;
};

struct vlPoolPage {
    vlPoolPage* next;      // in the class's list of pages with free slots
    vlPoolPage* prev;
    void* free;            // the page's free slots
    vlPoolPage* allNext;   // in the class's list of all its pages
    vlPoolPage* allPrev;
    uint32_t used;         // slots handed out
    uint32_t slots;
    uint32_t recip;        // 2^32 / size rounded up: a slot's index without a division
    uint16_t cls;
    uint16_t size;         // slot size
    uint8_t listed;        // on the class's list
    uint8_t isEmpty;       // counted among the class's empty pages
    uint8_t idle;          // empty at the last trim and no slot handed out since
    uint8_t recorded;      // an object was recorded since the last sweep found none
    vlPoolRun* run;        // the run the page belongs to, or nullptr
    // With at most kPoolBitmapSlots slots: the slots holding an object the
    // collector sweeps here, and those the marking reached.
    uint64_t objects[kPoolBitmapWords];
    uint64_t reached[kPoolBitmapWords];
};

struct vlPoolClass {
    vlPoolPage* avail;     // pages with at least one free slot
    vlPoolPage* all;       // every page
    uint32_t pages;        // pages of this class
    uint32_t empty;        // of which no slot is in use
};

struct vlPool {
    vlPoolClass cls[kPoolClasses];
    vlPoolRun* roomy;      // runs with at least one free page
    uint32_t pages;        // pages of every class
    uint32_t runs;
};

// The class of each size in 8-byte steps: sizes 1..128 by 8, then
// 160..256 by 32, 320..512 by 64.
struct vlPoolClassTable {
    uint8_t of[VL_POOL_MAX / 8 + 1];
    uint16_t size[kPoolClasses];
    constexpr vlPoolClassTable() : of(), size() {
        int c = 0;
        for (unsigned s = 8; s <= VL_POOL_MAX; s += s < 128 ? 8 : s < 256 ? 32 : 64) size[c++] = uint16_t(s);
        c = 0;
        for (unsigned i = 0; i <= VL_POOL_MAX / 8; i++) {
            while (size[c] < i * 8) c++;
            of[i] = uint8_t(c);
        }
    }
};
inline constexpr vlPoolClassTable vlPoolClasses{};
static_assert(vlPoolClasses.size[kPoolClasses - 1] == VL_POOL_MAX, "the classes end at the pool's limit");

vlPool* NewPool();                   // nullptr when out of memory
// Asks the system to back size bytes at p, aligned to kHugePageSize, with
// huge pages: a hint, where it fails small pages serve.
void AdviseHugePages(void* p, size_t size);
void FreePool(vlPool* pool);         // every block must have been freed
// A slot from a fresh page; nullptr when no page can be had.
void* PoolAllocSlow(vlPool* pool, int cls);
// A page that was full or falls empty changes lists.
void PoolPageChanged(vlPool* pool, vlPoolPage* page);
// Gives back the empty pages that were idle since the last trim and marks
// the other empty pages idle.
void TrimPool(vlPool* pool);
// Tests: where the pool's pages and runs come from. A source returns the
// size asked for (kPoolPageSize or kPoolRunSize) aligned to that size, in
// a block that std::free releases, or nullptr; nullptr restores the C
// library's aligned_alloc.
using vlPageSource = void* (*)(size_t size);
void SetPoolPageSource(vlPageSource source);

#if defined(__SANITIZE_ADDRESS__)
// Free slots are poisoned, so that a VM object used after it was freed is
// caught as with the C library's allocator.
void PoolUnpoison(void* p, size_t size);
void PoolPoison(void* p, size_t size);
#else
inline void PoolUnpoison(void*, size_t) {}
inline void PoolPoison(void*, size_t) {}
#endif

constexpr int PoolClassOf(size_t size) { return vlPoolClasses.of[(size + 7) >> 3]; }

inline vlPoolPage* PoolPageOf(const void* p) {
    return reinterpret_cast<vlPoolPage*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kPoolPageSize - 1));
}

// The index of the slot at p on its page. The product is exact: the offset
// is below 2^15 and the reciprocal's rounding below 2^9.
inline uint32_t PoolSlotIndex(const vlPoolPage* page, const void* p) {
    const uint64_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(page) - kPoolHeaderSize;
    return uint32_t((offset * page->recip) >> 32);
}

// The same for a block of size bytes: where the size is a constant, so is
// the slot size, and the division is a shift or a product, without the
// page's reciprocal.
inline uint32_t PoolSlotIndexOfSize(const void* p, size_t size) {
    if (!__builtin_constant_p(size)) return PoolSlotIndex(PoolPageOf(p), p);
    return uint32_t(((reinterpret_cast<uintptr_t>(p) & (kPoolPageSize - 1)) - kPoolHeaderSize) /
                    vlPoolClasses.size[PoolClassOf(size)]);
}

inline void* PoolSlot(vlPoolPage* page, uint32_t index) {
    return reinterpret_cast<char*>(page) + kPoolHeaderSize + size_t(index) * page->size;
}

// Whether the pages of the class that holds blocks of size bytes carry the
// collector's record.
constexpr bool PoolRecordsSize(size_t size) {
    return (kPoolPageSize - kPoolHeaderSize) / vlPoolClasses.size[PoolClassOf(size)] <= kPoolBitmapSlots;
}

// Records the pool block of size bytes at p, on a page that carries the
// record, as an object swept by its page. Its reached bit is clear: the
// sweep clears them all, and nothing is recorded between marking and
// sweep.
inline void PoolRecordObject(const void* p, size_t size) {
    vlPoolPage* page = PoolPageOf(p);
    const uint32_t i = PoolSlotIndexOfSize(p, size);
    page->objects[i >> 6] |= uint64_t(1) << (i & 63);
    page->recorded = 1;
}

// The reached bit of a recorded object.
inline bool PoolReached(const void* p) {
    const vlPoolPage* page = PoolPageOf(p);
    const uint32_t i = PoolSlotIndex(page, p);
    return (page->reached[i >> 6] >> (i & 63)) & 1;
}

// Sets the reached bit of slot i of the page; whether it was set already.
inline bool PoolMarkSlotReached(vlPoolPage* page, uint32_t i) {
    const uint64_t bit = uint64_t(1) << (i & 63);
    const uint64_t word = page->reached[i >> 6];
    if ((word & bit) != 0) return true;
    page->reached[i >> 6] = word | bit;
    return false;
}

// The same for the recorded object at p.
inline bool PoolMarkReached(const void* p) {
    vlPoolPage* page = PoolPageOf(p);
    return PoolMarkSlotReached(page, PoolSlotIndex(page, p));
}

// size 1..VL_POOL_MAX; nullptr when no page can be had.
inline void* PoolAlloc(vlPool* pool, size_t size) {
    const int c = PoolClassOf(size);
    vlPoolPage* page = pool->cls[c].avail;
    if (__builtin_expect(page == nullptr, 0)) return PoolAllocSlow(pool, c);
    void* p = page->free;
    PoolUnpoison(p, page->size);
    page->free = *static_cast<void**>(p);
    if (page->used++ == 0 || page->free == nullptr) PoolPageChanged(pool, page);
    return p;
}

inline void PoolFree(vlPool* pool, void* p) {
    vlPoolPage* page = PoolPageOf(p);
    *static_cast<void**>(p) = page->free;
    page->free = p;
    PoolPoison(p, page->size);
    if (--page->used == 0 || !page->listed) PoolPageChanged(pool, page);
}
