// The kernel frame: scratch tables and the 32-bit clear.
#include <gtest/gtest.h>

#include "pixel/frame.h"
#include "pixel_test_util.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// Checks the growth, failure and release of the scratch tables, the 32-bit bitmap clear, and the
// host functions used by default. The table and clear tests create a FakePlatform first, which
// counts allocations and frees and can make an allocation fail. Tables holds the two capacities
// and four pointers that EnsureScratchTables updates in place, so repeated Ensure calls on one
// object show what is kept and what is replaced. It has no destructor, so a test must call Free
// itself.
struct Tables {
    int32_t colCap = 0, rowCap = 0;
    int32_t *colStep = nullptr, *colFrac = nullptr, *rowStep = nullptr, *rowFrac = nullptr;
    int Ensure(int32_t w, int32_t h) {
        return EnsureScratchTables(w, h, colCap, rowCap, colStep, colFrac, rowStep, rowFrac);
    }
    // Pointers and capacities keep their old values, so Ensure must not be called on the same
    // object afterwards.
    void Free() {
        for (int32_t* t : {colStep, colFrac, rowStep, rowFrac}) vlPixelHost.FreeMemory(t);
    }
};

TEST(ScratchTables, GrowButNeverShrink) {
    FakePlatform platform;
    Tables t;
    ASSERT_EQ(t.Ensure(100, 10), 0);
    EXPECT_EQ(t.colCap, 100);
    EXPECT_EQ(t.rowCap, 10);
    // Fraction table first, width + 1 entries of 4 bytes.
    ASSERT_EQ(platform.allocSizes.size(), 4u);
    // Width 100 gives 101 entries, 404 bytes; the row tables follow the column pair, with 11
    // entries each.
    EXPECT_EQ(platform.allocSizes[0], 101u * 4);
    EXPECT_EQ(platform.allocSizes[2], 11u * 4);
    int32_t* const oldStep = t.colStep;
    t.colStep[100] = 7;  // the last entry is usable

    ASSERT_EQ(t.Ensure(50, 10), 0);  // smaller: the 101-entry tables stay
    EXPECT_EQ(t.colCap, 100);
    EXPECT_EQ(t.colStep, oldStep);
    EXPECT_EQ(platform.allocs, 4);

    ASSERT_EQ(t.Ensure(200, 10), 0);  // larger: replaced by 201-entry tables
    EXPECT_EQ(t.colCap, 200);
    // Just the old column pair is freed; the height still fits, so the row pair stays.
    EXPECT_EQ(platform.frees, 2);
    EXPECT_EQ(platform.allocSizes.back(), 201u * 4);
    EXPECT_EQ(t.rowCap, 10);
    t.Free();
}

TEST(ScratchTables, FailedAllocationLeavesThePairAbsent) {
    FakePlatform platform;
    Tables t;
    ASSERT_EQ(t.Ensure(10, 10), 0);
    platform.failAllocAfter = 1;  // the new fraction table works, the step table fails
    EXPECT_EQ(t.Ensure(20, 5), ERR_MEM);
    // The capacity must fall to 0 along with the pointers, or a later call would take the missing
    // tables for large enough.
    EXPECT_EQ(t.colCap, 0);
    EXPECT_EQ(t.colStep, nullptr);
    EXPECT_EQ(t.colFrac, nullptr);
    EXPECT_EQ(t.rowCap, 10);  // the row pair was not touched
    // The old column pair and the fraction table that was allocated before the failure must both
    // be gone for this balance.
    EXPECT_EQ(platform.allocs - platform.frees, 2);  // only the row pair is left
    platform.failAllocAfter = -1;
    ASSERT_EQ(t.Ensure(20, 5), 0);  // the next call allocates the pair again
    EXPECT_EQ(t.colCap, 20);
    t.Free();
    EXPECT_EQ(platform.allocs, platform.frees);
}

TEST(ScratchTables, GlobalSetIsFreedAtShutdown) {
    FakePlatform platform;
    // A reference, so the checks after the release see the global set itself and not a copy.
    vlScratchTables& g = ScaleScratchTables;
    ASSERT_EQ(EnsureScratchTables(64, 48, g.colCapacity, g.rowCapacity, g.colStep, g.colFrac, g.rowStep, g.rowFrac),
              0);
    FreeScratchTables();
    EXPECT_EQ(platform.allocs, platform.frees);
    EXPECT_EQ(g.colFrac, nullptr);
    EXPECT_EQ(g.colCapacity, 0);
    FreeScratchTables();  // nothing left to free
    EXPECT_EQ(platform.allocs, platform.frees);
}

TEST(ClearBitmap32, WholeStorageOrOnlyTheSparePixels) {
    FakePlatform platform;
    // Five pixels wide with a row length of 8, so columns 5 to 7 of each row are spare.
    FakeBitmap bm(PIXFMT_BGRA32, 4, 5, 3, 8);
    std::fill(bm.pixels.begin(), bm.pixels.end(), 0xCC);
    ClearBitmap32(bm.AsBitMap(), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(bm.At(x, y)[0], x < 5 ? 0xCC : 0) << x << "," << y;
    ClearBitmap32(bm.AsBitMap(), 0);
    EXPECT_EQ(std::count(bm.pixels.begin(), bm.pixels.end(), 0), static_cast<long>(bm.pixels.size()));
    // Each clear gives back the lock it took.
    EXPECT_EQ(bm.locks, 2);
    EXPECT_EQ(bm.unlocks, 2);
}

TEST(ClearBitmap32, LeavesOtherCasesAlone) {
    FakePlatform platform;
    FakeBitmap full(PIXFMT_ARGB32, 4, 8, 2, 8);  // width = row length: no spare pixels
    std::fill(full.pixels.begin(), full.pixels.end(), 0xCC);
    ClearBitmap32(full.AsBitMap(), 1);
    EXPECT_EQ(std::count(full.pixels.begin(), full.pixels.end(), 0xCC), static_cast<long>(full.pixels.size()));

    // Mode 0 would wipe a 32-bit bitmap entirely; at these depths nothing is written, yet the lock
    // is still released.
    for (int bpp : {2, 3}) {
        FakeBitmap other(bpp == 2 ? PIXFMT_RGB16 : PIXFMT_RGB24, bpp, 4, 2, 8);
        std::fill(other.pixels.begin(), other.pixels.end(), 0xCC);
        ClearBitmap32(other.AsBitMap(), 0);
        EXPECT_EQ(std::count(other.pixels.begin(), other.pixels.end(), 0xCC), static_cast<long>(other.pixels.size()));
        EXPECT_EQ(other.unlocks, 1);
    }

    FakeBitmap locked(PIXFMT_ARGB32, 4, 4, 2, 8);
    // Without a lock there are no pixels to write to, so the clear must leave the storage as it
    // was.
    locked.lockFails = true;
    std::fill(locked.pixels.begin(), locked.pixels.end(), 0xCC);
    ClearBitmap32(locked.AsBitMap(), 0);
    EXPECT_EQ(std::count(locked.pixels.begin(), locked.pixels.end(), 0xCC), static_cast<long>(locked.pixels.size()));
}

TEST(PixelPlatform, DefaultsStandAlone) {
    PixelSetPlatform(nullptr);
    vlBitMapLock lock = {};
    // A leftover value, to show that the default lock resets the handle to 0 as well as returning
    // 0.
    lock.handle = 99;
    EXPECT_EQ(vlPixelHost.LockVLBitMap(nullptr, &lock), 0);
    EXPECT_EQ(lock.handle, 0u);
    void* block = vlPixelHost.AllocMemory(16, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(block)[15], 0);
    vlPixelHost.FreeMemory(block);
}

}  // namespace
