// The VM's small-object allocator: size classes, pages and their reuse, and
// what happens when no page can be had, in the pool itself, through the
// VM's objects at every size class and in the middle of making a closure.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "test_execute_util.h"
#include "vm_fixture.h"
#include "vm/execute.h"
#include "vm/gc.h"
#include "vm/pool.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"

namespace {

bool gFailPages = false;
bool gFailRuns = false;
int gPagesGiven = 0;
int gRunsGiven = 0;

void* TestPages(size_t size) {
    if (gFailPages || (gFailRuns && size == kPoolRunSize)) return nullptr;
    (size == kPoolRunSize ? gRunsGiven : gPagesGiven)++;
    return std::aligned_alloc(size, size);
}

// Installs the test's page source for one test.
struct PageSourceGuard {
    PageSourceGuard() {
        gFailPages = gFailRuns = false;
        gPagesGiven = gRunsGiven = 0;
        SetPoolPageSource(TestPages);
    }
    ~PageSourceGuard() {
        gFailPages = gFailRuns = false;
        SetPoolPageSource(nullptr);
    }
};

int SlotsPerPage(int cls) {
    return int((kPoolPageSize - kPoolHeaderSize) / vlPoolClasses.size[cls]);
}

TEST(Pool, EverySizeHasTheSmallestClassThatHoldsIt) {
    for (int c = 1; c < kPoolClasses; c++) EXPECT_LT(vlPoolClasses.size[c - 1], vlPoolClasses.size[c]);
    for (size_t size = 1; size <= VL_POOL_MAX; size++) {
        const int c = PoolClassOf(size);
        ASSERT_GE(vlPoolClasses.size[c], size) << size;
        if (c > 0) {
            EXPECT_LT(vlPoolClasses.size[c - 1], size) << size;
        }
    }
}

// Per class: a page's slots, each handed out once and found again from its
// index; without a new page the next request fails and changes nothing; a
// freed slot is handed out again; emptied pages go back when trimmed.
TEST(Pool, EveryClassFailsCleanlyWhenNoPageCanBeHad) {
    PageSourceGuard guard;
    vlPool* pool = NewPool();
    ASSERT_NE(pool, nullptr);
    for (int c = 0; c < kPoolClasses; c++) {
        SCOPED_TRACE(vlPoolClasses.size[c]);
        const size_t size = vlPoolClasses.size[c];
        const int slots = SlotsPerPage(c);
        std::vector<void*> blocks;
        std::set<void*> distinct;
        for (int i = 0; i < slots; i++) {
            void* p = PoolAlloc(pool, size);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            std::memset(p, 0xA5, size);   // the whole slot is the caller's
            blocks.push_back(p);
            distinct.insert(p);
        }
        EXPECT_EQ(distinct.size(), size_t(slots));
        EXPECT_EQ(pool->cls[c].pages, 1u);
        // Each slot's index, worked out without a division, leads back to it.
        for (void* p : blocks) {
            vlPoolPage* page = PoolPageOf(p);
            ASSERT_LT(PoolSlotIndex(page, p), uint32_t(slots));
            ASSERT_EQ(PoolSlot(page, PoolSlotIndex(page, p)), p);
        }
        gFailPages = true;
        EXPECT_EQ(PoolAlloc(pool, size), nullptr);
        EXPECT_EQ(pool->cls[c].pages, 1u);
        PoolFree(pool, blocks.back());
        void* again = PoolAlloc(pool, size);
        EXPECT_EQ(again, blocks.back());
        gFailPages = false;
        for (void* p : blocks) PoolFree(pool, p);
        EXPECT_EQ(pool->cls[c].empty, 1u);
        TrimPool(pool);
        TrimPool(pool);   // idle from one trim to the next: given back
        EXPECT_EQ(pool->cls[c].pages, 0u);
    }
    FreePool(pool);
}

// Emptied pages stay for the next cycle's allocations; a page goes back
// only when no slot of it was handed out from one trim to the next.
TEST(Pool, EmptyPagesGoBackAfterACycleUnused) {
    PageSourceGuard guard;
    vlPool* pool = NewPool();
    ASSERT_NE(pool, nullptr);
    const size_t size = 64;
    const int c = PoolClassOf(size);
    const int slots = SlotsPerPage(c);
    std::vector<void*> blocks;
    for (int i = 0; i < 3 * slots; i++) blocks.push_back(PoolAlloc(pool, size));
    ASSERT_EQ(pool->cls[c].pages, 3u);
    for (void* p : blocks) PoolFree(pool, p);
    blocks.clear();
    TrimPool(pool);
    EXPECT_EQ(pool->cls[c].pages, 3u);
    EXPECT_EQ(pool->cls[c].empty, 3u);
    // The next cycle makes as much garbage again: no page is taken anew.
    const int given = gPagesGiven;
    for (int i = 0; i < 3 * slots; i++) blocks.push_back(PoolAlloc(pool, size));
    EXPECT_EQ(gPagesGiven, given);
    for (void* p : blocks) PoolFree(pool, p);
    blocks.clear();
    TrimPool(pool);
    EXPECT_EQ(pool->cls[c].pages, 3u);
    // A cycle that uses one page: the two idle ones go back.
    void* one = PoolAlloc(pool, size);
    TrimPool(pool);
    EXPECT_EQ(pool->cls[c].pages, 1u);
    EXPECT_EQ(pool->cls[c].empty, 0u);
    PoolFree(pool, one);
    FreePool(pool);
}

// A pool that holds kPoolRunAfterPages pages takes the next ones from runs,
// every page of a run in turn; when no run can be had a single page
// serves, when nothing can be had the allocation fails; pages go back to
// their run and the run goes back once all its pages are back.
TEST(Pool, ABigPoolTakesItsPagesInRunsAndGivesThemBack) {
    PageSourceGuard guard;
    vlPool* pool = NewPool();
    ASSERT_NE(pool, nullptr);
    const size_t size = 64;
    const int slots = SlotsPerPage(PoolClassOf(size));
    std::vector<void*> blocks;
    auto fillPages = [&](uint32_t pages) {
        for (uint32_t i = 0; i < pages * uint32_t(slots); i++) {
            void* p = PoolAlloc(pool, size);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0x5A, size);
            blocks.push_back(p);
        }
    };
    fillPages(kPoolRunAfterPages);
    EXPECT_EQ(gPagesGiven, int(kPoolRunAfterPages));
    EXPECT_EQ(gRunsGiven, 0);
    for (void* p : blocks) EXPECT_EQ(PoolPageOf(p)->run, nullptr);

    const size_t singles = blocks.size();
    fillPages(kPoolRunPages);
    EXPECT_EQ(gRunsGiven, 1);
    EXPECT_EQ(pool->runs, 1u);
    EXPECT_EQ(gPagesGiven, int(kPoolRunAfterPages));
    std::set<vlPoolPage*> runPages;
    for (size_t i = singles; i < blocks.size(); i++) {
        vlPoolPage* page = PoolPageOf(blocks[i]);
        ASSERT_NE(page->run, nullptr);
        EXPECT_EQ(reinterpret_cast<char*>(page) - page->run->base < ptrdiff_t(kPoolRunSize), true);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(page->run->base) % kPoolRunSize, 0u);
        runPages.insert(page);
    }
    EXPECT_EQ(runPages.size(), size_t(kPoolRunPages));

    gFailRuns = true;
    fillPages(1);
    EXPECT_EQ(PoolPageOf(blocks.back())->run, nullptr);
    EXPECT_EQ(gPagesGiven, int(kPoolRunAfterPages) + 1);
    gFailPages = true;
    EXPECT_EQ(PoolAlloc(pool, size), nullptr);
    gFailPages = gFailRuns = false;

    // A page of the run that falls empty and idle goes back to the run and
    // is the one handed out next; the run stays while others are in use.
    vlPoolPage* first = PoolPageOf(blocks[singles]);
    for (int i = 0; i < slots; i++) PoolFree(pool, blocks[singles + size_t(i)]);
    TrimPool(pool);
    TrimPool(pool);
    EXPECT_EQ(pool->runs, 1u);
    EXPECT_EQ(pool->pages, kPoolRunAfterPages + kPoolRunPages);
    void* again = PoolAlloc(pool, 128);
    EXPECT_EQ(PoolPageOf(again), first);
    PoolFree(pool, again);

    for (size_t i = 0; i < blocks.size(); i++)
        if (i < singles || i >= singles + size_t(slots)) PoolFree(pool, blocks[i]);
    TrimPool(pool);
    TrimPool(pool);
    EXPECT_EQ(pool->pages, 0u);
    EXPECT_EQ(pool->runs, 0u);
    FreePool(pool);
}

// Blocks of a megabyte and more from the default allocator keep their bytes
// as they grow (within their rounding and beyond it) and shrink.
TEST(Pool, LargeBlocksKeepTheirBytesThroughGrowthAndShrinking) {
    const size_t sizes[] = {1536 * 1024, 1900 * 1024, 5 * 1024 * 1024, 4096, 3 * 1024 * 1024};
    size_t have = 0;
    auto* block = static_cast<uint8_t*>(ReallocBlock(nullptr, nullptr, 0, 100));
    for (size_t i = 0; i < 100; i++) block[i] = uint8_t(i * 7);
    have = 100;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        block = static_cast<uint8_t*>(ReallocBlock(nullptr, block, have, size));
        ASSERT_NE(block, nullptr);
        const size_t kept = have < size ? have : size;
        for (size_t i = 0; i < kept; i++) ASSERT_EQ(block[i], uint8_t(i * 7)) << i;
        for (size_t i = kept; i < size; i++) block[i] = uint8_t(i * 7);
        have = size;
    }
    ReallocBlock(nullptr, block, have, 0);
}

class PoolVmTest : public vmtest::FreshVm {
protected:
    // The reached mark is not enough to keep objects across the test: they
    // are stored in the registry.
    void Keep(const vlValue& v) {
        vlTable* reg = TableValue(&L->G->registry);
        *TableSetInt(L, reg, 1000 + kept++) = v;
    }
    int kept = 0;
};

// Through the VM's own objects at every class they use: the allocation that
// finds no page raises ERR_MEM, leaves the byte count and everything made
// before as it was, and the VM goes on once pages can be had again.
TEST_F(PoolVmTest, AllocationFailureAtEveryClassRaisesErrMemAndChangesNothing) {
    vmClose(L);
    PageSourceGuard guard;
    L = vmOpen();
    ASSERT_NE(L, nullptr);
    ASSERT_NE(L->G->pool, nullptr);
    for (int c = 0; c < kPoolClasses; c++) {
        const size_t size = vlPoolClasses.size[c];
        // Array parts of n values, and userdata, cover the classes the VM
        // uses; the others are never asked for.
        const bool array = size % sizeof(vlValue) == 0 && size < sizeof(vlUserdata) + 8;
        if (!array && size < sizeof(vlUserdata)) continue;
        SCOPED_TRACE(size);
        gFailPages = true;
        std::vector<vlValue> made;
        int status = 0;
        uint64_t before = 0;
        for (int i = 0; status == 0 && i <= SlotsPerPage(c); i++) {
            before = L->G->nblocks;
            status = Protected([&] {
                vlValue v;
                if (array) {
                    SetTable(&v, NewTable(L, int(size / sizeof(vlValue)), 0));
                } else {
                    vlUserdata* u = NewUserdata(L, size - sizeof(vlUserdata));
                    std::memset(u->data(), int(i), size - sizeof(vlUserdata));
                    SetUserdata(&v, u);
                }
                made.push_back(v);
            });
        }
        gFailPages = false;
        ASSERT_EQ(status, ERR_MEM);
        // A table's record may have come before its array part failed; it
        // is an object of its own, freed by the next collection.
        if (!array) {
            EXPECT_EQ(L->G->nblocks, before);
        }
        for (size_t i = 0; i < made.size(); i++) {
            if (made[i].tt == VL_TUSERDATA) {
                const auto* bytes = static_cast<const uint8_t*>(UserdataValue(&made[i])->data());
                if (size > sizeof(vlUserdata)) {
                    EXPECT_EQ(bytes[0], uint8_t(i));
                }
            } else {
                EXPECT_EQ(TableValue(&made[i])->sizearray, int(size / sizeof(vlValue)));
            }
            Keep(made[i]);
        }
        // Pages again: the same allocation works.
        ASSERT_EQ(Protected([&] { Keep(vlValue{VL_TUSERDATA, {NewUserdata(L, 1)}}); }), 0);
    }
    vmClose(L);   // in sanitizer builds the pool checks that every block came back
    L = nullptr;
}

class PoolExecTest : public exectest::ExecTest {
protected:
    // Calls the loaded main function, kept at the bottom of the stack.
    int CallMain() {
        *L->top = main;
        IncrementTop(L);
        return Call(0);
    }
    vlValue main{};
};

// A closure whose upvalue finds no page, on the interpreter's own CLOSURE
// path and on the general one: ERR_MEM, the closure made so far is freed by
// the next collection (the byte count is back where it was) and the same
// code runs once pages can be had again.
TEST_F(PoolExecTest, ClosureWhoseUpvalueFindsNoPageRaisesErrMem) {
    for (const bool general : {false, true}) {
        SCOPED_TRACE(general ? "general path" : "own path");
        if (L != nullptr) vmClose(L);
        PageSourceGuard guard;
        L = vmOpen();
        ASSERT_NE(L, nullptr);
        vlPool* const pool = L->G->pool;
        ASSERT_NE(pool, nullptr);
        SetGeneralOps(general);
        Load(R"(
.function get
  .upval v from local r0
        GETUPVAL  r0 u0
        RETURN    r0 2
.end
        LOADK     r0 #4
        CLOSURE   r1 get
        CALL      r1 1 2
        RETURN    r1 2
)");
        ASSERT_FALSE(HasFatalFailure());
        main = L->top[-1];
        ASSERT_EQ(CallMain(), 0);
        ASSERT_EQ(Protected([&] { RunCollection(L); }), 0);
        const uint64_t before = L->G->nblocks;

        const int upvalClass = PoolClassOf(sizeof(vlUpvalue));
        const int closureClass = PoolClassOf(SizeScriptClosure(1));
        ASSERT_NE(upvalClass, closureClass);
        // Room for the closure's record, none for its upvalue.
        PoolFree(pool, PoolAlloc(pool, SizeScriptClosure(1)));
        gFailPages = true;
        std::vector<void*> taken;
        while (pool->cls[upvalClass].avail != nullptr) taken.push_back(PoolAlloc(pool, sizeof(vlUpvalue)));
        EXPECT_EQ(CallMain(), ERR_MEM);
        gFailPages = false;
        for (void* p : taken) PoolFree(pool, p);
        ASSERT_EQ(Protected([&] { RunCollection(L); }), 0);
        EXPECT_EQ(L->G->nblocks, before);

        ASSERT_EQ(CallMain(), 0);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].v.n, 4);
        SetGeneralOps(false);
        L->top = L->base;
        vmClose(L);   // in sanitizer builds the pool checks that every block came back
        L = nullptr;
    }
}

}  // namespace
