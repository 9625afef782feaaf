// Bitmaps, planes and pixel locks: the storage behind every image of the
// program (brushes, background pictures, display buffers, sprite and anim
// frames, text), its 1-bit mask and 8-bit alpha planes, and direct pixel
// access through a lock.
//
// Bitmaps live in the player's own pixel memory in one pixel format for the
// whole run, chosen when the first display opens; on this host that is
// BGRA32, the memory layout of a little-endian 0xAARRGGBB word, so ARGB
// arrays and the screen need no conversion. Callers lock a bitmap, pick a
// kernel by the lock's bytes per pixel and format, and unlock; they never
// look into the records themselves (the platform attributes describe them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/format.h"
#include "pixel/frame.h"

// The largest width and height of a bitmap. Its area is limited too: no
// bitmap, mask or alpha plane holds more than VL_MAX_PICTURE_PIXELS
// (pixel/frame.h, 2^28) pixels; the allocators below refuse larger ones
// before allocating, so every caller answers ERR_MEM for them.
inline constexpr int32_t kMaxBitMapSize = 65536;

struct vlBitMap {
    int32_t width;
    int32_t height;
    // Pixels from one row to the next: the width cut down to a multiple of
    // 4, plus 4, so always longer than the width.
    int32_t rowLength;
    int32_t bytesPerPixel;
    void* storage;        // height x rowLength x bytesPerPixel bytes, not cleared
    int32_t displayable;  // always 0: the player's own memory
    int32_t alpha;        // the pixels' alpha bytes carry the transparency
    // The layout of the pixels, fixed when the bitmap is made; a lock
    // always describes the memory as it was allocated.
    vlPixelFormat format;
};

// Plane kinds, kept in vlPlane::depth.
inline constexpr uint8_t kPlaneDepthAlpha = 0;
inline constexpr uint8_t kPlaneDepthMask = 1;
inline constexpr uint8_t kPlaneDepthBorrowed = 255;  // the header does not own the memory

// A one-plane header: a 1-bit mask (bit set = visible, most significant bit
// leftmost, rows padded to 16 bits) or an 8-bit alpha plane (0 transparent,
// 255 opaque, rows padded to 4 bytes). Bytes per row and rows are 32 bits
// wide so that 65536-pixel rows and row counts fit.
struct vlPlane {
    int32_t bytesPerRow;
    int32_t rows;  // 0 when not known (borrowed headers)
    uint8_t flags;
    uint8_t depth;
    uint8_t reserved[2];
    uint8_t* memory;
};

// Bytes per row of a 1-bit mask over width pixels: 2 x ceil(width / 16).
int32_t MaskBytesPerRow(int32_t width);
// Bytes per row of an alpha plane over width pixels: width raised to a
// multiple of 4.
int32_t AlphaBytesPerRow(int32_t width);

// The pixel layout of the player's bitmaps. Written at start-up and when
// the first display opens; read by the whole layer.
struct vlBitmapState {
    // The value of the start-up option (0 off; 2 the screen's own format;
    // anything else the player's own format).
    int32_t requested = 0;
    int32_t bytesPerPixel = 4;
    vlPixelFormat format = PIXFMT_BGRA32;
    // The format the colour conversions use (the same).
    vlPixelFormat conversionFormat = PIXFMT_BGRA32;
};
extern vlBitmapState vlBitmaps;

// Records the start-up option's value. The layer always keeps the pixels
// in its own memory, so this only decides which format the first display
// sets.
void SetSoftwareBitmaps(int32_t value);
// Called when a display opens, with the screen's system pixel format code:
// with the requested value 2 the bitmaps take the screen's format (and its
// bytes per pixel), otherwise BGRA32. 0, or ERR_PIXELFORMAT when the
// screen's format has no vlPixelFormat.
int SetSoftwareFormatFromScreen(int32_t systemFormat);
// Bytes per pixel of a format: 2, 3 or 4; 0 for a code outside 0 to 13.
int32_t PixelFormatBytes(vlPixelFormat format);

// System pixel format codes 1 to 13 map to vlPixelFormat 0 to 12; every
// other code gives -1.
int32_t SystemToVLPixelFormat(int32_t systemFormat);
// The format the pixel conversions use for a bitmap format: itself.
vlPixelFormat ConversionPixelFormat(vlPixelFormat format);

// A new bitmap in the current format, pixels not cleared, or NULL (no
// memory, a width or height outside 0 to 65536, or more pixels than
// VL_MAX_PICTURE_PIXELS).
vlBitMap* AllocVLBitMap(int32_t width, int32_t height, int displayable);
vlBitMap* AllocVLBitMapDisplayable(int32_t width, int32_t height);
vlBitMap* AllocVLBitMapPlain(int32_t width, int32_t height);
// A new plain bitmap in the given format, or in the format of the model
// (the current one for NULL): the pixel engine makes distorted sets in
// their source's format.
vlBitMap* AllocVLBitMapInFormat(int32_t width, int32_t height, vlPixelFormat format);
vlBitMap* AllocVLBitMapLike(vlBitMap* model, int32_t width, int32_t height);
// What a bitmap of width x height holds in memory, for bounds on many
// images held together: its record and its pixels at 4 bytes a pixel (the
// most a format has), and the same for a mask over its row length and for
// an alpha plane, each with the allocator's own overhead
// (vlhost::AllocatedBytes). 0 for a size that cannot be allocated.
uint64_t BitMapFootprint(int32_t width, int32_t height);
uint64_t MaskFootprint(int32_t width, int32_t height);
uint64_t AlphaFootprint(int32_t width, int32_t height);
// Maps a bitmap's pages at once before all of it is written.
void PrefaultVLBitMap(vlBitMap* bitmap);
void FreeVLBitMap(vlBitMap* bitmap);
// 1 when both bitmaps are displayable.
int BothDisplayable(const vlBitMap* a, const vlBitMap* b);

// A new 1-bit mask of height rows covering the bitmap's row length (or the
// width without a bitmap), zero-filled with clear; NULL on failure or when
// the bitmap's width (or the width) times height is over the picture
// limit.
vlPlane* AllocMaskBitMap(vlBitMap* bitmap, int32_t width, int32_t height, int clear);
// A new 8-bit alpha plane, zero-filled with clear; NULL on failure or over
// the picture limit.
vlPlane* AllocAlphaBitMap(int32_t width, int32_t height, int clear);
// Free a plane and, unless it is borrowed, its memory; NULL does nothing.
void FreeMaskBitMap(vlPlane* plane);
void FreeAlphaBitMap(vlPlane* plane);

// A bitmap with its mask and alpha plane, freed on every way out unless
// released or handed on.
struct vlOwnedImage {
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    vlOwnedImage() = default;
    vlOwnedImage(const vlOwnedImage&) = delete;
    vlOwnedImage& operator=(const vlOwnedImage&) = delete;
    ~vlOwnedImage() { Free(); }
    void Free() {
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
        FreeAlphaBitMap(alpha);
        Release();
    }
    // Forgets the three without freeing them (their new owner frees them).
    void Release() {
        bitmap = nullptr;
        mask = nullptr;
        alpha = nullptr;
    }
    // Takes the planes over (what it held is freed).
    void Take(vlBitMap* b, vlPlane* m, vlPlane* a) {
        Free();
        bitmap = b;
        mask = m;
        alpha = a;
    }
    void TakeFrom(vlOwnedImage& other) {
        Take(other.bitmap, other.mask, other.alpha);
        other.Release();
    }
};

// New headers over memory the caller keeps (freeing them leaves it alone).
vlPlane* AllocMaskHeader(uint8_t* memory, int32_t bytesPerRow);
vlPlane* AllocPlaneHeader(uint8_t* memory, int32_t unused1, int32_t unused2, int32_t bytesPerRow);
// Turn a caller's header (of a mask or an alpha plane) into a borrowed one
// over the memory.
void InitBorrowedPlaneHeader(vlPlane* header, uint8_t* memory, int32_t bytesPerRow);
// The one shared scratch header (main task only; valid until the next
// call): a 1-bit plane of the bitmap's row length (or width) and height
// over the memory, or the memory with the given bytes per row.
vlPlane* InitScratchBitMap(uint8_t* memory, const vlBitMap* bitmap, int32_t width, int32_t height);
vlPlane* SetScratchPlane(uint8_t* memory, int32_t bytesPerRow);

// Fills the lock for the bitmap's pixels: handle 1 and non-zero result on
// success; 0 with handle 0 for NULL.
int LockVLBitMap(vlBitMap* bitmap, vlBitMapLock* lock);
void UnLockVLBitMap(vlBitMapLock* lock);

// Capability bits that callers ask for before using system-only blits.
enum : uint32_t {
    BLITCAP_ALPHA = 1,       // alpha-channel blits
    BLITCAP_CROSSFADE = 2,   // constant-alpha blends
    BLITCAP_SCALE = 4,       // system flips and scaling
    BLITCAP_KEEPALPHA = 8,   // alpha kept inside displayable bitmaps
};
// The subset of the asked bits that is available: none, since the bitmaps
// are the player's own memory and the pixel engine does that work.
uint32_t GetBlitCaps(uint32_t wanted);

// Puts a mask's or alpha plane's transparency into the pixels' alpha bytes
// for system alpha blits. The player's own bitmaps are never displayable,
// so nothing is embedded and both flags become 0.
void EmbedAlphaInBitMap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int* maskEmbedded,
                        int* alphaEmbedded);
// Waits for asynchronous blits: there are none.
void WaitBlitter();

// Hands the lock, unlock, bitmap and plane allocation, plane access, the
// allocation pair and the bitmap and mask blits to the pixel engine (at
// platform start-up).
void InstallBitmapServices();
