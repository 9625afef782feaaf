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
    if (size == 0) size = 1;
    return clear ? std::calloc(1, size) : std::malloc(size);
}
void DefaultFree(void* block) { std::free(block); }

constexpr vlPixelPlatform kDefaults = {DefaultLock,        DefaultUnlock,           DefaultAllocMask,
                                       DefaultPlaneMemory, DefaultPlaneBytesPerRow, DefaultAlloc,
                                       DefaultFree};

// entries x 4 bytes, or 0 when that does not fit.
size_t TableBytes(int32_t capacity) {
    const size_t entries = static_cast<size_t>(capacity) + 1;
    size_t bytes;
    if (__builtin_mul_overflow(entries, sizeof(int32_t), &bytes)) return 0;
    return bytes;
}

int GrowPair(int32_t want, int32_t& capacity, int32_t*& step, int32_t*& frac) {
    if (capacity >= want) return 0;
    vlPixelHost.FreeMemory(frac);
    frac = nullptr;
    vlPixelHost.FreeMemory(step);
    step = nullptr;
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

void PixelSetPlatform(const vlPixelPlatform* services) {
    const vlPixelPlatform s = services ? *services : kDefaults;
    vlPixelHost.LockVLBitMap = s.LockVLBitMap ? s.LockVLBitMap : kDefaults.LockVLBitMap;
    vlPixelHost.UnLockVLBitMap = s.UnLockVLBitMap ? s.UnLockVLBitMap : kDefaults.UnLockVLBitMap;
    vlPixelHost.AllocMaskBitMap = s.AllocMaskBitMap ? s.AllocMaskBitMap : kDefaults.AllocMaskBitMap;
    vlPixelHost.PlaneMemory = s.PlaneMemory ? s.PlaneMemory : kDefaults.PlaneMemory;
    vlPixelHost.PlaneBytesPerRow = s.PlaneBytesPerRow ? s.PlaneBytesPerRow : kDefaults.PlaneBytesPerRow;
    vlPixelHost.AllocMemory = s.AllocMemory ? s.AllocMemory : kDefaults.AllocMemory;
    vlPixelHost.FreeMemory = s.FreeMemory ? s.FreeMemory : kDefaults.FreeMemory;
}

int EnsureScratchTables(int32_t width, int32_t height, int32_t& colCapacity, int32_t& rowCapacity,
                        int32_t*& colStep, int32_t*& colFrac, int32_t*& rowStep, int32_t*& rowFrac) {
    if (int rc = GrowPair(width, colCapacity, colStep, colFrac)) return rc;
    return GrowPair(height, rowCapacity, rowStep, rowFrac);
}

void FreeScratchTables() {
    vlScratchTables& t = ScaleScratchTables;
    vlPixelHost.FreeMemory(t.colFrac);
    vlPixelHost.FreeMemory(t.colStep);
    vlPixelHost.FreeMemory(t.rowFrac);
    vlPixelHost.FreeMemory(t.rowStep);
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
            const size_t spare = static_cast<size_t>(lock.rowLength - lock.width) * 4;
            const size_t start = static_cast<size_t>(lock.width) * 4;
            for (int32_t y = 0; y < lock.height; ++y) std::memset(base + y * rowBytes + start, 0, spare);
        }
    }
    vlPixelHost.UnLockVLBitMap(&lock);
}
