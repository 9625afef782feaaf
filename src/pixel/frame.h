// The kernel frame: the lock record through which the engine reaches a
// bitmap's pixels, the platform services it calls, the scaler's scratch
// tables and the one 32-bit clearing operation.
//
// A wrapper locks the bitmap, fills a zeroed parameter block from the lock,
// runs the kernel for the lock's bytes per pixel (4, 3 or 2; any other depth
// runs nothing and still succeeds) and unlocks. Kernels never allocate and
// never fail. Bitmaps and planes are opaque here: pixels are reached only
// through a lock, planes only through their memory and bytes per row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlPlane;

// The largest picture in pixels (2^28, 1 GB at four bytes a pixel). Every
// bitmap, mask and alpha plane the platform makes and every scratch block
// the engine sizes by an area a caller chose is refused beyond it before
// anything is allocated, so no script, file or clip can make the player
// take more (the callers answer ERR_MEM).
constexpr uint64_t VL_MAX_PICTURE_PIXELS = uint64_t(1) << 28;

// True when a width x height area is within VL_MAX_PICTURE_PIXELS (a
// negative side never is).
constexpr bool PictureFits(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 &&
           (width == 0 || uint64_t(height) <= VL_MAX_PICTURE_PIXELS / uint64_t(width));
}

// Filled by the platform's LockVLBitMap.
struct vlBitMapLock {
    void* base;               // pixel (0, 0)
    uintptr_t handle;         // 0 = not locked
    vlPixelFormat format;
    int32_t bytesPerPixel;    // 2, 3 or 4
    int32_t rowLength;        // pixels from one row to the next
    int32_t width;
    int32_t height;
};

// What the engine needs of the platform layer, installed by it with one
// call. The defaults stand alone: locking fails, no bitmap or plane can be
// made, the blits do nothing, and memory comes from the C library.
struct vlPixelPlatform {
    // Non-zero (the handle) on success; 0 with handle 0 on failure.
    int (*LockVLBitMap)(vlBitMap* bitmap, vlBitMapLock* lock);
    void (*UnLockVLBitMap)(vlBitMapLock* lock);
    // A new 1-bit plane covering the bitmap's row length, or NULL.
    vlPlane* (*AllocMaskBitMap)(vlBitMap* bitmap, int32_t width, int32_t height, int clear);
    uint8_t* (*PlaneMemory)(vlPlane* plane);
    int32_t (*PlaneBytesPerRow)(vlPlane* plane);
    void* (*AllocMemory)(size_t size, int clear);
    void (*FreeMemory)(void* block);
    // New bitmaps in the platform's current format, pixels not cleared, or
    // NULL. FreeVLBitMap takes a bitmap (not NULL) made by either.
    vlBitMap* (*AllocVLBitMapPlain)(int32_t width, int32_t height);
    vlBitMap* (*AllocVLBitMapDisplayable)(int32_t width, int32_t height);
    void (*FreeVLBitMap)(vlBitMap* bitmap);
    // A new 8-bit plane with the width raised to a multiple of 4 as bytes
    // per row, or NULL (nothing left allocated).
    vlPlane* (*AllocAlphaBitMap)(int32_t width, int32_t height, int clear);
    // Free a plane (NULL does nothing).
    void (*FreeMaskBitMap)(vlPlane* plane);
    void (*FreeAlphaBitMap)(vlPlane* plane);
    // Copies a rectangle between bitmaps of one depth, pixels as they are.
    void (*BltBitMap)(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
                      int32_t height);
    // Combines mask bits over a rectangle; mode 2 copies the source bits.
    void (*MaskBltTemplate)(vlPlane* src, int32_t sx, int32_t sy, vlPlane* dst, int32_t dx, int32_t dy,
                            int32_t width, int32_t height, int32_t mode);
    // A new plain bitmap in the pixel format of the model (NULL: the
    // current format), pixels not cleared, or NULL.
    vlBitMap* (*AllocVLBitMapLike)(vlBitMap* model, int32_t width, int32_t height);
};

// The services in use; change them only through PixelSetPlatform.
extern vlPixelPlatform vlPixelHost;

// Installs services; a null member (or a null pointer) selects that
// member's default.
void PixelSetPlatform(const vlPixelPlatform* services);

// The scaler's scratch tables: per destination column and per destination
// row a fraction and a step. A capacity is the entry count minus one.
struct vlScratchTables {
    int32_t* colFrac;
    int32_t* colStep;
    int32_t* rowFrac;
    int32_t* rowStep;
    int32_t colCapacity;
    int32_t rowCapacity;
};

// The bitmap scaler's set; each playing video keeps its own.
extern vlScratchTables ScaleScratchTables;

// Grows the tables to at least width + 1 column and height + 1 row entries;
// they never shrink. 0, or ERR_MEM with the pair that was being replaced
// left absent and its capacity 0.
int EnsureScratchTables(int32_t width, int32_t height, int32_t& colCapacity, int32_t& rowCapacity,
                        int32_t*& colStep, int32_t*& colFrac, int32_t*& rowStep, int32_t*& rowFrac);

// Frees the global set (at shut-down).
void FreeScratchTables();

// At 4 bytes per pixel: zeroes every pixel of the storage, or with
// beyondWidthOnly only the spare pixels between the width and the row
// length of each row. Other depths and a failed lock: nothing.
void ClearBitmap32(vlBitMap* bitmap, int beyondWidthOnly);
