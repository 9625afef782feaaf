// The VM's small-object allocator (pool.h).

#include "vm/pool.h"

#include <cstdio>
#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

static_assert(sizeof(vlPoolPage) <= kPoolHeaderSize, "the page header fits");
static_assert(kPoolHeaderSize + VL_POOL_MAX <= kPoolPageSize, "a page holds a slot of every class");
static_assert(kPoolHeaderSize % 64 == 0, "slots start on a cache line");

void* AlignedPage(size_t size) { return std::aligned_alloc(size, size); }

vlPageSource gPageSource = AlignedPage;

// A class's list of pages with free slots and the pool's list of runs with
// free pages: doubly linked, newest first, each item knowing whether it is
// on its list.
template <typename T>
void Link(T*& head, T* item) {
    item->prev = nullptr;
    item->next = head;
    if (head != nullptr) head->prev = item;
    head = item;
    item->listed = 1;
}

template <typename T>
void Unlink(T*& head, T* item) {
    if (item->prev != nullptr) item->prev->next = item->next;
    else head = item->next;
    if (item->next != nullptr) item->next->prev = item->prev;
    item->listed = 0;
}

// Counts a page in or out of its class's empty pages; a page is empty
// when none of its slots is in use.
void CountEmpty(vlPoolClass* c, vlPoolPage* page, bool empty) {
    if (empty) {
        c->empty++;
    } else {
        c->empty--;
        page->idle = 0;   // a slot was handed out
    }
    page->isEmpty = empty ? 1 : 0;
}

constexpr uint64_t kWholeRun = ~uint64_t(0);

// A new run, all its pages free; nullptr when none can be had.
vlPoolRun* NewRun(vlPool* pool) {
    auto* run = static_cast<vlPoolRun*>(std::malloc(sizeof(vlPoolRun)));
    if (run == nullptr) return nullptr;
    run->base = static_cast<char*>(gPageSource(kPoolRunSize));
    if (run->base == nullptr) {
        std::free(run);
        return nullptr;
    }
    AdviseHugePages(run->base, kPoolRunSize);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(run->base, kPoolRunSize);
#endif
    run->free = kWholeRun;
    Link(pool->roomy, run);
    pool->runs++;
    return run;
}

// A page for the pool: from a run with room, from a new run once the pool
// is big, else on its own (also when no run can be had).
vlPoolPage* TakePage(vlPool* pool) {
    vlPoolRun* run = pool->roomy;
    if (run == nullptr && pool->pages >= kPoolRunAfterPages) run = NewRun(pool);
    if (run == nullptr) {
        auto* page = static_cast<vlPoolPage*>(gPageSource(kPoolPageSize));
        if (page != nullptr) page->run = nullptr;
        return page;
    }
    const int i = __builtin_ctzll(run->free);
    run->free &= run->free - 1;
    if (run->free == 0) Unlink(pool->roomy, run);
    auto* page = reinterpret_cast<vlPoolPage*>(run->base + size_t(i) * kPoolPageSize);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(page, kPoolPageSize);
#endif
    page->run = run;
    return page;
}

// Gives a page back to its run, and the run back to the C library once all
// its pages are back; a page of its own goes straight back.
void GivePageBack(vlPool* pool, vlPoolPage* page) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(page, kPoolPageSize);
#endif
    vlPoolRun* run = page->run;
    if (run == nullptr) {
        std::free(page);
        return;
    }
    const size_t i = size_t(reinterpret_cast<char*>(page) - run->base) / kPoolPageSize;
    run->free |= uint64_t(1) << i;
    if (run->free == kWholeRun) {
        if (run->listed) Unlink(pool->roomy, run);
        pool->runs--;
        std::free(run->base);
        std::free(run);
        return;
    }
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(page, kPoolPageSize);
#endif
    if (!run->listed) Link(pool->roomy, run);
}

void FreePage(vlPool* pool, vlPoolClass* c, vlPoolPage* page) {
    if (page->listed) Unlink(c->avail, page);
    if (page->allPrev != nullptr) page->allPrev->allNext = page->allNext;
    else c->all = page->allNext;
    if (page->allNext != nullptr) page->allNext->allPrev = page->allPrev;
    c->pages--;
    c->empty--;
    pool->pages--;
    GivePageBack(pool, page);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
void PoolUnpoison(void* p, size_t size) { ASAN_UNPOISON_MEMORY_REGION(p, size); }
void PoolPoison(void* p, size_t size) { ASAN_POISON_MEMORY_REGION(p, size); }
#endif

void AdviseHugePages(void* p, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, size, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

void SetPoolPageSource(vlPageSource source) { gPageSource = source != nullptr ? source : AlignedPage; }

vlPool* NewPool() {
    auto* pool = static_cast<vlPool*>(std::malloc(sizeof(vlPool)));
    if (pool == nullptr) return nullptr;
    for (vlPoolClass& c : pool->cls) c = vlPoolClass{nullptr, nullptr, 0, 0};
    pool->roomy = nullptr;
    pool->pages = 0;
    pool->runs = 0;
    return pool;
}

void FreePool(vlPool* pool) {
    if (pool == nullptr) return;
    for (vlPoolClass& c : pool->cls) {
        while (vlPoolPage* page = c.all) {
#if defined(__SANITIZE_ADDRESS__)
            // Everything the VM allocated has been freed by now: a slot
            // still in use is a leak, which the C library's allocator
            // would have reported.
            if (page->used != 0) {
                std::fprintf(stderr, "VM pool: %u blocks of %u bytes not freed\n", page->used, page->size);
                std::abort();
            }
#endif
            FreePage(pool, &c, page);
        }
    }
    std::free(pool);
}

void* PoolAllocSlow(vlPool* pool, int cls) {
    vlPoolPage* page = TakePage(pool);
    if (page == nullptr) return nullptr;
    void* const mem = page;
    const size_t size = vlPoolClasses.size[cls];
    char* const first = static_cast<char*>(mem) + kPoolHeaderSize;
    const uint32_t slots = uint32_t((kPoolPageSize - kPoolHeaderSize) / size);
    page->cls = uint16_t(cls);
    page->size = uint16_t(size);
    page->slots = slots;
    page->used = 0;
    page->recip = uint32_t(((uint64_t(1) << 32) + size - 1) / size);
    for (int i = 0; i < kPoolBitmapWords; i++) page->objects[i] = page->reached[i] = 0;
    page->recorded = 0;
    // The free list runs through the slots in address order.
    void* next = nullptr;
    for (uint32_t i = slots; i-- > 0;) {
        void* slot = first + i * size;
        *static_cast<void**>(slot) = next;
        next = slot;
    }
    page->free = next;
    PoolPoison(first, slots * size);
    vlPoolClass* c = &pool->cls[cls];
    c->pages++;
    c->empty++;
    pool->pages++;
    page->allPrev = nullptr;
    page->allNext = c->all;
    if (c->all != nullptr) c->all->allPrev = page;
    c->all = page;
    page->isEmpty = 1;
    page->idle = 0;
    Link(c->avail, page);
    void* p = page->free;
    PoolUnpoison(p, size);
    page->free = *static_cast<void**>(p);
    page->used = 1;
    PoolPageChanged(pool, page);
    return p;
}

void PoolPageChanged(vlPool* pool, vlPoolPage* page) {
    vlPoolClass* c = &pool->cls[page->cls];
    if (page->listed && page->free == nullptr) Unlink(c->avail, page);        // full
    else if (!page->listed && page->free != nullptr) Link(c->avail, page);    // a slot came free
    if ((page->used == 0) != (page->isEmpty != 0)) CountEmpty(c, page, page->used == 0);
}

void TrimPool(vlPool* pool) {
    for (vlPoolClass& c : pool->cls) {
        // Empty pages are all on the list.
        for (vlPoolPage* page = c.avail; page != nullptr && c.empty > 0;) {
            vlPoolPage* next = page->next;
            if (page->used == 0) {
                if (page->idle) FreePage(pool, &c, page);
                else page->idle = 1;
            }
            page = next;
        }
    }
}
