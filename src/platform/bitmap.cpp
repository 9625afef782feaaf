/*
 * Allocates, describes and frees pixel bitmaps and the mask and alpha planes that go with them,
 * all in ordinary memory. Limits and size products are checked before anything is reserved, and
 * each record carries its own row size and format, so a later change of the global format leaves
 * existing bitmaps valid. Planes either own their memory or borrow it, which the depth field tells
 * when they are freed. InstallBitmapServices passes the functions on to the pixel code as a table.
 * A screen format is chosen in two steps: SetSoftwareBitmaps stores the request, and
 * SetSoftwareFormatFromScreen acts on it.
 */
#include "platform/bitmap.h"

#include "host/memory.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

vlBitmapState vlBitmaps;

namespace {

// The largest plane: a mask over the row length of the widest bitmap.
constexpr int32_t kMaxPlaneWidth = kMaxBitMapSize + 4;

// One record shared by InitScratchBitMap and SetScratchPlane: each call overwrites what the
// earlier pointer shows. It is static and its memory is the caller's, so it must not go to
// FreeMaskBitMap or FreeAlphaBitMap.
vlPlane gScratchPlane;

// rows x bytesPerRow, or 0 with ok false when it cannot be had.
bool PlaneBytes(int32_t bytesPerRow, int32_t rows, size_t* out) {
    return vlhost::MulSize(static_cast<size_t>(bytesPerRow), static_cast<size_t>(rows), out);
}

// The clear flag concerns the plane's memory only; the record itself is always requested cleared.
// If the second allocation fails the record is given back, so NULL leaves nothing behind.
vlPlane* AllocPlane(int32_t bytesPerRow, int32_t rows, uint8_t depth, int clear) {
    size_t bytes;
    if (!PlaneBytes(bytesPerRow, rows, &bytes)) return nullptr;
    vlPlane* plane = static_cast<vlPlane*>(AllocMemory(sizeof(vlPlane), 1));
    if (!plane) return nullptr;
    plane->memory = static_cast<uint8_t*>(AllocMemory(bytes, clear));
    if (!plane->memory) {
        FreeMemory(plane);
        return nullptr;
    }
    plane->bytesPerRow = bytesPerRow;
    plane->rows = rows;
    plane->depth = depth;
    return plane;
}

void FreePlane(vlPlane* plane) {
    if (!plane) return;
    // A borrowed header goes alone; its memory stays with whoever supplied it.
    if (plane->depth != kPlaneDepthBorrowed) {
        WaitBlitter();
        FreeMemory(plane->memory);
    }
    FreeMemory(plane);
}

void BorrowedHeader(vlPlane* header, uint8_t* memory, int32_t bytesPerRow) {
    *header = vlPlane{};
    header->bytesPerRow = bytesPerRow;
    header->depth = kPlaneDepthBorrowed;
    header->memory = memory;
}

uint8_t* PlaneMemoryOf(vlPlane* plane) { return plane ? plane->memory : nullptr; }
int32_t PlaneBytesPerRowOf(vlPlane* plane) { return plane ? plane->bytesPerRow : 0; }

}  // namespace

// One bit a pixel, rounded up to whole 16-bit words: width 16 gives 31 >> 3 = 3, made even 2;
// width 17 gives 32 >> 3 = 4. The 64-bit sum keeps a width near the int32_t limit from
// overflowing.
int32_t MaskBytesPerRow(int32_t width) {
    if (width <= 0) return 0;
    return static_cast<int32_t>(((static_cast<int64_t>(width) + 15) >> 3) & ~int64_t{1});
}

// One byte a pixel, rounded up to a multiple of 4: width 5 gives 8.
int32_t AlphaBytesPerRow(int32_t width) {
    if (width <= 0) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(width) + 3) & ~int64_t{3});
}

void SetSoftwareBitmaps(int32_t value) { vlBitmaps.requested = value; }

// The range tests depend on the order of the enumerators. 0 marks a format without a pixel size
// here, which AllocVLBitMapInFormat refuses.
int32_t PixelFormatBytes(vlPixelFormat format) {
    if (format >= PIXFMT_RGB15 && format <= PIXFMT_BGR16PC) return 2;
    if (format == PIXFMT_RGB24 || format == PIXFMT_BGR24) return 3;
    if (format >= PIXFMT_ARGB32 && format <= PIXFMT_ABGR32) return 4;
    return 0;
}

// Only request 2 follows the screen's format; any other value gives BGRA32 whatever systemFormat
// is. On ERR_PIXELFORMAT the previous format stays in force, since vlBitmaps is written only after
// the mapping succeeded.
int SetSoftwareFormatFromScreen(int32_t systemFormat) {
    vlPixelFormat format = PIXFMT_BGRA32;
    if (vlBitmaps.requested == 2) {
        const int32_t mapped = SystemToVLPixelFormat(systemFormat);
        if (mapped < 0) return ERR_PIXELFORMAT;
        format = static_cast<vlPixelFormat>(mapped);
    }
    vlBitmaps.format = format;
    vlBitmaps.bytesPerPixel = PixelFormatBytes(format);
    vlBitmaps.conversionFormat = ConversionPixelFormat(format);
    return 0;
}

// System numbers 1 to 13 become 0 to 12, and -1 stands for anything else.
int32_t SystemToVLPixelFormat(int32_t systemFormat) {
    return systemFormat >= 1 && systemFormat <= 13 ? systemFormat - 1 : -1;
}

vlPixelFormat ConversionPixelFormat(vlPixelFormat format) { return format; }

// The third argument is ignored, so the displayable and plain variants below give the same kind of
// bitmap.
vlBitMap* AllocVLBitMap(int32_t width, int32_t height, int) {
    return AllocVLBitMapInFormat(width, height, vlBitmaps.format);
}

vlBitMap* AllocVLBitMapInFormat(int32_t width, int32_t height, vlPixelFormat format) {
    if (width < 0 || height < 0 || width > kMaxBitMapSize || height > kMaxBitMapSize ||
        !PictureFits(width, height))
        return nullptr;
    const int32_t bpp = PixelFormatBytes(format);
    if (bpp == 0) return nullptr;
    // Rounds down to a multiple of 4 and adds 4, so there is always at least one spare pixel:
    // width 5 gives 8, and width 8 gives 12, not 8.
    const int32_t rowLength = (width / 4) * 4 + 4;
    size_t rowBytes, bytes;
    if (!vlhost::MulSize(static_cast<size_t>(rowLength), static_cast<size_t>(bpp), &rowBytes) ||
        !vlhost::MulSize(rowBytes, static_cast<size_t>(height), &bytes))
        return nullptr;
    vlBitMap* bitmap = static_cast<vlBitMap*>(AllocMemory(sizeof(vlBitMap), 1));
    if (!bitmap) return nullptr;
    bitmap->storage = AllocPictureMemory(bytes);
    if (!bitmap->storage) {
        FreeMemory(bitmap);
        return nullptr;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->rowLength = rowLength;
    bitmap->bytesPerPixel = bpp;
    bitmap->format = format;
    return bitmap;
}

// Only the format is taken from the model; the size comes from the arguments.
vlBitMap* AllocVLBitMapLike(vlBitMap* model, int32_t width, int32_t height) {
    return AllocVLBitMapInFormat(width, height, model ? model->format : vlBitmaps.format);
}

vlBitMap* AllocVLBitMapDisplayable(int32_t width, int32_t height) { return AllocVLBitMap(width, height, 1); }
vlBitMap* AllocVLBitMapPlain(int32_t width, int32_t height) { return AllocVLBitMap(width, height, 0); }

namespace {

// A record and a block of rows x rowBytes as the allocator holds them; 0
// for a size outside the bitmaps' limits.
uint64_t Footprint(size_t record, int32_t width, int32_t height, int64_t rowBytes) {
    if (width < 1 || height < 1 || width > kMaxBitMapSize || height > kMaxBitMapSize || !PictureFits(width, height))
        return 0;
    return vlhost::AllocatedBytes(record) + vlhost::AllocatedBytes(size_t(rowBytes) * size_t(height));
}

}  // namespace

// Repeats the row length of AllocVLBitMapInFormat and counts 4 bytes a pixel, the largest format:
// width 10 gives 12 pixels, 48 bytes a row. The two formulas must change together.
uint64_t BitMapFootprint(int32_t width, int32_t height) {
    return Footprint(sizeof(vlBitMap), width, height, (int64_t{width} / 4 * 4 + 4) * 4);
}

// Matches a mask allocated for a bitmap, whose rows cover the row length instead of the width.
uint64_t MaskFootprint(int32_t width, int32_t height) {
    return Footprint(sizeof(vlPlane), width, height, MaskBytesPerRow(width / 4 * 4 + 4));
}

uint64_t AlphaFootprint(int32_t width, int32_t height) {
    return Footprint(sizeof(vlPlane), width, height, AlphaBytesPerRow(width));
}

void PrefaultVLBitMap(vlBitMap* bitmap) {
    if (bitmap == nullptr || bitmap->storage == nullptr) return;
    PrefaultPictureMemory(bitmap->storage, size_t(bitmap->rowLength) * size_t(bitmap->bytesPerPixel) *
                                               size_t(bitmap->height));
}

void FreeVLBitMap(vlBitMap* bitmap) {
    if (!bitmap) return;
    // The storage goes first, because its pointer is held in the record.
    FreeMemory(bitmap->storage);
    FreeMemory(bitmap);
}

int BothDisplayable(const vlBitMap* a, const vlBitMap* b) {
    return a && b && a->displayable && b->displayable ? 1 : 0;
}

vlPlane* AllocMaskBitMap(vlBitMap* bitmap, int32_t width, int32_t height, int clear) {
    // With a bitmap the width argument is ignored and the mask spans the padded row: a bitmap 16
    // wide has row length 20 and so 4 mask bytes a row, where width 16 alone would give 2.
    const int32_t w = bitmap ? bitmap->rowLength : width;
    // The limit counts the pixels the mask stands for, not its padding.
    if (w < 0 || height < 0 || w > kMaxPlaneWidth || height > kMaxBitMapSize ||
        !PictureFits(bitmap ? bitmap->width : width, height))
        return nullptr;
    return AllocPlane(MaskBytesPerRow(w), height, kPlaneDepthMask, clear);
}

vlPlane* AllocAlphaBitMap(int32_t width, int32_t height, int clear) {
    if (width < 0 || height < 0 || width > kMaxPlaneWidth || height > kMaxBitMapSize || !PictureFits(width, height))
        return nullptr;
    return AllocPlane(AlphaBytesPerRow(width), height, kPlaneDepthAlpha, clear);
}

void FreeMaskBitMap(vlPlane* plane) { FreePlane(plane); }
void FreeAlphaBitMap(vlPlane* plane) { FreePlane(plane); }

// Free the result with FreeMaskBitMap or FreeAlphaBitMap, which leave the borrowed memory alone.
// The row count stays 0, as the caller does not give one.
vlPlane* AllocMaskHeader(uint8_t* memory, int32_t bytesPerRow) {
    vlPlane* header = static_cast<vlPlane*>(AllocMemory(sizeof(vlPlane), 1));
    if (header) BorrowedHeader(header, memory, bytesPerRow);
    return header;
}

vlPlane* AllocPlaneHeader(uint8_t* memory, int32_t, int32_t, int32_t bytesPerRow) {
    return AllocMaskHeader(memory, bytesPerRow);
}

// Fills a record the caller already has, overwriting every field; a plane that owned memory would
// lose its pointer.
void InitBorrowedPlaneHeader(vlPlane* header, uint8_t* memory, int32_t bytesPerRow) {
    if (header) BorrowedHeader(header, memory, bytesPerRow);
}

vlPlane* InitScratchBitMap(uint8_t* memory, const vlBitMap* bitmap, int32_t width, int32_t height) {
    gScratchPlane = vlPlane{};
    gScratchPlane.bytesPerRow = MaskBytesPerRow(bitmap ? bitmap->rowLength : width);
    gScratchPlane.rows = height > 0 ? height : 0;
    gScratchPlane.depth = kPlaneDepthMask;
    gScratchPlane.memory = memory;
    return &gScratchPlane;
}

// Unlike InitScratchBitMap this leaves the depth as it was.
vlPlane* SetScratchPlane(uint8_t* memory, int32_t bytesPerRow) {
    gScratchPlane.memory = memory;
    gScratchPlane.bytesPerRow = bytesPerRow;
    gScratchPlane.rows = 0;  // unknown
    return &gScratchPlane;
}

int LockVLBitMap(vlBitMap* bitmap, vlBitMapLock* lock) {
    // Cleared first, so a failed lock can be told by the handle as well as by the result; the
    // other fields are then left untouched. lock itself must not be NULL.
    lock->handle = 0;
    if (!bitmap || !bitmap->storage) return 0;
    lock->base = bitmap->storage;
    lock->handle = 1;
    lock->format = bitmap->format;
    lock->bytesPerPixel = bitmap->bytesPerPixel;
    lock->rowLength = bitmap->rowLength;
    lock->width = bitmap->width;
    lock->height = bitmap->height;
    return 1;
}

void UnLockVLBitMap(vlBitMapLock*) {
    // The player's own memory needs no release.
}

uint32_t GetBlitCaps(uint32_t) { return 0; }

// Reports both planes as not embedded and touches neither them nor the bitmap. Either result
// pointer may be NULL.
void EmbedAlphaInBitMap(vlBitMap*, vlPlane*, vlPlane*, int* maskEmbedded, int* alphaEmbedded) {
    if (maskEmbedded) *maskEmbedded = 0;
    if (alphaEmbedded) *alphaEmbedded = 0;
}

void WaitBlitter() {}

void InstallBitmapServices() {
    // Zeroed first, so that an entry not assigned below is NULL and not a stray pointer.
    vlPixelPlatform services = {};
    services.LockVLBitMap = LockVLBitMap;
    services.UnLockVLBitMap = UnLockVLBitMap;
    services.AllocMaskBitMap = AllocMaskBitMap;
    services.PlaneMemory = PlaneMemoryOf;
    services.PlaneBytesPerRow = PlaneBytesPerRowOf;
    services.AllocMemory = AllocMemory;
    services.FreeMemory = FreeMemory;
    services.AllocVLBitMapPlain = AllocVLBitMapPlain;
    services.AllocVLBitMapDisplayable = AllocVLBitMapDisplayable;
    services.FreeVLBitMap = FreeVLBitMap;
    services.AllocAlphaBitMap = AllocAlphaBitMap;
    services.FreeMaskBitMap = FreeMaskBitMap;
    services.FreeAlphaBitMap = FreeAlphaBitMap;
    services.BltBitMap = BltBitMap;
    services.MaskBltTemplate = MaskBltTemplate;
    services.AllocVLBitMapLike = AllocVLBitMapLike;
    PixelSetPlatform(&services);
}
