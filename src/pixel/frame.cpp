/*
 * Keeps the table of platform services and builds two things on it: the growing and freeing of the
 * scaler's scratch tables, and the clearing of 32-bit bitmaps. PixelSetPlatform changes the table,
 * and the other functions call through whatever it holds at that moment. A scratch block is
 * therefore released by the FreeMemory installed at the time of release, so the memory services
 * should be changed only while no scratch tables are allocated.
 */
#include "pixel/frame.h"

#include <cstdlib>
#include <cstring>

#include "vm/errcodes.h"

namespace {

int DefaultLock(vlBitMap*, vlBitMapLock* lock) {
    lock->handle = 0;
    return 0;
}
void DefaultUnlock(vlBitMapLock*) {}
vlPlane* DefaultAllocMask(vlBitMap*, int32_t, int32_t, int) { return nullptr; }
uint8_t* DefaultPlaneMemory(vlPlane*) { return nullptr; }
int32_t DefaultPlaneBytesPerRow(vlPlane*) { return 0; }
void* DefaultAlloc(size_t size, int clear) {
    // The C library may answer a request for 0 bytes with null, which a caller would take for lack
    // of memory.
    if (size == 0) size = 1;
    return clear ? std::calloc(1, size) : std::malloc(size);
}
void DefaultFree(void* block) { std::free(block); }
vlBitMap* DefaultAllocBitMap(int32_t, int32_t) { return nullptr; }
void DefaultFreeBitMap(vlBitMap*) {}
vlPlane* DefaultAllocAlpha(int32_t, int32_t, int) { return nullptr; }
void DefaultFreePlane(vlPlane*) {}
void DefaultBltBitMap(vlBitMap*, int32_t, int32_t, vlBitMap*, int32_t, int32_t, int32_t, int32_t) {}
void DefaultMaskBlt(vlPlane*, int32_t, int32_t, vlPlane*, int32_t, int32_t, int32_t, int32_t, int32_t) {}

constexpr vlPixelPlatform kDefaults = {
    DefaultLock,        DefaultUnlock,      DefaultAllocMask,   DefaultPlaneMemory, DefaultPlaneBytesPerRow,
    DefaultAlloc,       DefaultFree,        DefaultAllocBitMap, DefaultAllocBitMap, DefaultFreeBitMap,
    DefaultAllocAlpha,  DefaultFreePlane,   DefaultFreePlane,   DefaultBltBitMap,   DefaultMaskBlt};

// entries x 4 bytes, or 0 when that does not fit.
size_t TableBytes(int32_t capacity) {
    // Widened before the 1 is added, so the largest int32_t does not overflow; a capacity of 640
    // gives 641 entries, 2564 bytes.
    const size_t entries = static_cast<size_t>(capacity) + 1;
    size_t bytes;
    if (__builtin_mul_overflow(entries, sizeof(int32_t), &bytes)) return 0;
    return bytes;
}

// Frees the old pair before allocating the new one, so the old contents are lost and the caller
// has to fill the tables again after a growth. A capacity that already suffices returns at once
// and leaves both tables as they are.
int GrowPair(int32_t want, int32_t& capacity, int32_t*& step, int32_t*& frac) {
    if (capacity >= want) return 0;
    // On the first growth both pointers are still null, so an installed FreeMemory has to accept
    // null as the C library's free does.
    vlPixelHost.FreeMemory(frac);
    frac = nullptr;
    vlPixelHost.FreeMemory(step);
    step = nullptr;
    // Set before the first step that can fail: after an error the capacity never describes freed
    // blocks, and the next call tries again.
    capacity = 0;
    const size_t bytes = TableBytes(want);
    if (bytes == 0) return ERR_MEM;
    frac = static_cast<int32_t*>(vlPixelHost.AllocMemory(bytes, 0));
    if (!frac) return ERR_MEM;
    step = static_cast<int32_t*>(vlPixelHost.AllocMemory(bytes, 0));
    if (!step) {
        vlPixelHost.FreeMemory(frac);
        frac = nullptr;
        return ERR_MEM;
    }
    capacity = want;
    return 0;
}

}  // namespace

vlPixelPlatform vlPixelHost = kDefaults;
vlScratchTables ScaleScratchTables = {};

namespace {
// A given service, or the default where none is given.
template <typename Fn>
void Pick(Fn& out, Fn given, Fn fallback) {
    out = given ? given : fallback;
}
}  // namespace

void PixelSetPlatform(const vlPixelPlatform* services) {
    // Works on a copy, so the caller may pass vlPixelHost itself and need not keep its own table
    // afterwards.
    const vlPixelPlatform s = services ? *services : kDefaults;
    const vlPixelPlatform& d = kDefaults;
    vlPixelPlatform& h = vlPixelHost;
    Pick(h.LockVLBitMap, s.LockVLBitMap, d.LockVLBitMap);
    Pick(h.UnLockVLBitMap, s.UnLockVLBitMap, d.UnLockVLBitMap);
    Pick(h.AllocMaskBitMap, s.AllocMaskBitMap, d.AllocMaskBitMap);
    Pick(h.PlaneMemory, s.PlaneMemory, d.PlaneMemory);
    Pick(h.PlaneBytesPerRow, s.PlaneBytesPerRow, d.PlaneBytesPerRow);
    Pick(h.AllocMemory, s.AllocMemory, d.AllocMemory);
    Pick(h.FreeMemory, s.FreeMemory, d.FreeMemory);
    Pick(h.AllocVLBitMapPlain, s.AllocVLBitMapPlain, d.AllocVLBitMapPlain);
    Pick(h.AllocVLBitMapDisplayable, s.AllocVLBitMapDisplayable, d.AllocVLBitMapDisplayable);
    Pick(h.FreeVLBitMap, s.FreeVLBitMap, d.FreeVLBitMap);
    Pick(h.AllocAlphaBitMap, s.AllocAlphaBitMap, d.AllocAlphaBitMap);
    Pick(h.FreeMaskBitMap, s.FreeMaskBitMap, d.FreeMaskBitMap);
    Pick(h.FreeAlphaBitMap, s.FreeAlphaBitMap, d.FreeAlphaBitMap);
    Pick(h.BltBitMap, s.BltBitMap, d.BltBitMap);
    Pick(h.MaskBltTemplate, s.MaskBltTemplate, d.MaskBltTemplate);
}

int EnsureScratchTables(int32_t width, int32_t height, int32_t& colCapacity, int32_t& rowCapacity,
                        int32_t*& colStep, int32_t*& colFrac, int32_t*& rowStep, int32_t*& rowFrac) {
    // If the rows then fail, the column pair stays valid at its new capacity and a later call need
    // not grow it again.
    if (int rc = GrowPair(width, colCapacity, colStep, colFrac)) return rc;
    return GrowPair(height, rowCapacity, rowStep, rowFrac);
}

void FreeScratchTables() {
    vlScratchTables& t = ScaleScratchTables;
    vlPixelHost.FreeMemory(t.colFrac);
    vlPixelHost.FreeMemory(t.colStep);
    vlPixelHost.FreeMemory(t.rowFrac);
    vlPixelHost.FreeMemory(t.rowStep);
    // Clears pointers and capacities together; a capacity left standing would make the next
    // EnsureScratchTables skip the allocation and hand back null tables.
    t = vlScratchTables{};
}

void ClearBitmap32(vlBitMap* bitmap, int beyondWidthOnly) {
    vlBitMapLock lock = {};
    if (!vlPixelHost.LockVLBitMap(bitmap, &lock)) return;
    if (lock.bytesPerPixel == 4 && lock.base && lock.height > 0 && lock.rowLength > 0) {
        uint8_t* base = static_cast<uint8_t*>(lock.base);
        const size_t rowBytes = static_cast<size_t>(lock.rowLength) * 4;
        if (!beyondWidthOnly) {
            for (int32_t y = 0; y < lock.height; ++y) std::memset(base + y * rowBytes, 0, rowBytes);
        } else if (lock.width >= 0 && lock.width < lock.rowLength) {
            // With a width of 600 and a row length of 608, 8 spare pixels or 32 bytes are zeroed
            // from byte 2400 of each row.
            const size_t spare = static_cast<size_t>(lock.rowLength - lock.width) * 4;
            const size_t start = static_cast<size_t>(lock.width) * 4;
            for (int32_t y = 0; y < lock.height; ++y) std::memset(base + y * rowBytes + start, 0, spare);
        }
    }
    // Also reached when the depth or the sizes ruled out clearing, since the lock was taken all
    // the same.
    vlPixelHost.UnLockVLBitMap(&lock);
}
