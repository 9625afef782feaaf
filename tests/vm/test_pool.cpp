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
int gPagesGiven = 0;

void* TestPages(size_t size) {
    if (gFailPages) return nullptr;
    gPagesGiven++;
    return std::aligned_alloc(size, size);
}

// Installs the test's page source for one test.
struct PageSourceGuard {
    PageSourceGuard() {
        gFailPages = false;
        gPagesGiven = 0;
        SetPoolPageSource(TestPages);
    }
    ~PageSourceGuard() {
        gFailPages = false;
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
