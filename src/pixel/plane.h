// Mask (1-bit) and alpha (8-bit) plane operations: invert, fill, scale,
// expand a mask into an alpha plane, threshold reveal (of a plane, or of
// one picture's pixels over another's), intersection with a clip mask,
// merging of two alpha planes, alpha to mask, masks from a key colour, and
// colour replacement through a table.
//
// In a 1-bit plane bit 0x80 of byte 0 is column 0 and a set bit is visible;
// an 8-bit plane holds one byte per pixel, 0 transparent, 255 opaque. A
// plane is its memory address and its bytes per row. Rectangles arrive
// clipped; a width or height below 1 does nothing, and so does an absent
// plane the operation needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlPlane;

struct vlThresholdParams {
    const uint8_t* src;  // may be absent in 1-bit mode
    uint8_t* dst;
    int32_t width, height;
    int32_t srcBytesPerRow;
    int32_t dstBytesPerRow;
    const uint8_t* map;  // width x height bytes, row after row, no gap
    int32_t byteMode;    // non-zero: both planes 8-bit, else 1-bit
    int32_t invert;
};

struct vlThresholdSelectParams {
    const uint8_t* map;     // width x height bytes, row after row, no gap
    const uint8_t* shown;   // the pixels where shown
    const uint8_t* hidden;  // the pixels elsewhere
    uint8_t* dst;           // may be shown or hidden itself
    ptrdiff_t shownBytesPerRow, hiddenBytesPerRow, dstBytesPerRow;
    int32_t width, height;
    int32_t bytesPerPixel;  // 1 to 4
    int32_t invert;
};

struct vlExpandMaskParams {
    const uint8_t* mask;
    int32_t maskX, maskY;
    int32_t maskBytesPerRow;
    uint8_t* plane;  // 8-bit
    int32_t planeX, planeY;
    int32_t planeBytesPerRow;
    int32_t width, height;
    uint32_t value;  // its low byte is written
};

struct vlMaskAndParams {
    const uint8_t* clip;     // 1-bit
    uint8_t* dst;            // 1-bit, or 8-bit in byte mode
    const uint8_t* second;   // 1-bit, may be absent; 1-bit mode only
    int32_t clipOriginX, clipOriginY;
    int32_t dstX, dstY;      // also the second mask's and the byte source's
    int32_t x, y;            // in the clip mask's coordinate space
    int32_t width, height;
    const uint8_t* byteSrc;  // 8-bit; present = byte mode
    int32_t dstBytesPerRowByte;  // destination bytes per row in byte mode
    int32_t dstBytesPerRowBit;   // destination and second mask, 1-bit mode
    int32_t clipBytesPerRow;
    int32_t byteSrcBytesPerRow;
};

struct vlMergeAlphaParams {
    const uint8_t* src;
    int32_t srcX, srcY;
    uint8_t* dst;
    int32_t dstX, dstY;
    int32_t width, height;
    int32_t srcBytesPerRow;
    int32_t dstBytesPerRow;
    int32_t mode;
    uint32_t value;
};

// Complements rows x bytesPerRow bytes from the start (spare bits included).
void InvertPlane(uint8_t* plane, int32_t rows, int32_t bytesPerRow);

// The rectangle's bytes become the value's low byte.
void FillAlphaRect(uint8_t* plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bytesPerRow,
                   uint32_t value);

// Each of the bytesPerRow x rows bytes becomes factor x source / 255
// (truncated; the low byte is stored).
void ScaleAlphaBytes(const uint8_t* src, uint8_t* dst, int32_t factor, int32_t bytesPerRow, int32_t rows);

// Writes the value where the mask bit is set; other bytes stay.
void ExpandMaskToAlpha(const vlExpandMaskParams* p);

// For pixel i (row after row) with map byte m: shown when (m < threshold)
// differs from the invert flag. 8-bit: shown takes the source byte, hidden
// 0. 1-bit: hidden clears the bit, shown copies the source bit (sets it
// without a source).
void ThresholdAlpha(const vlThresholdParams* p, int32_t threshold);
// The same reveal of whole pixels: each destination pixel becomes the shown
// picture's where shown, else the hidden picture's, without reading what
// the destination held (the threshold's plane and a masked copy over the
// hidden picture in one pass).
void ThresholdSelect(const vlThresholdSelectParams* p, int32_t threshold);

// Byte mode: each destination byte becomes the byte source's where the clip
// bit is set, else 0. 1-bit mode: each destination bit becomes clip AND
// second (the clip bit alone without a second mask). The clip mask is read
// at (x - origin x + column, y - origin y + row).
void AndMaskPlanes(const vlMaskAndParams* p);

// Combines the source plane into the destination by mode (s source, d
// destination byte): 1 s != 0: s; 2 s != 0: 255 - s; 3 s != 0: 255;
// 4 s != 0: s x value / 255; 5 s != 0 and d != 0: 255 - s; 6 s != 0: the
// value's low byte; 7 everywhere: s where s != 0 and d != 0, else 0;
// 8 s = 255: 255; 0 and any other mode: everywhere s.
void MergeAlphaPlanes(const vlMergeAlphaParams* p);

// Sets mask bits from opaque alpha bytes (a = 255) by mode: 0 and 2 set /
// clear, 1 clear / set, 3 toggle / keep, 4 nothing, 5 set / keep (for
// a = 255 / a != 255); other modes change nothing. rect holds alpha x,
// alpha y, mask x, mask y, width, height.
void AlphaToMask(const uint8_t* alpha, uint8_t* mask, int32_t alphaBytesPerRow, int32_t maskBytesPerRow,
                 int32_t mode, const int32_t* rect);

// Mask bits of the width x height rectangle from the pixels' start: set
// where the pixel differs from the key, clear where it equals it. 32 bits
// compare (pixel AND compareMask); 24 bits the three bytes as one value
// (first byte high); 16 bits the 16-bit value with the key's low half.
void MakeKeyMask32(const void* pixels, uint8_t* mask, int32_t width, int32_t height, int32_t maskBytesPerRow,
                   uint32_t key, int32_t rowLength, uint32_t compareMask);
void MakeKeyMask24(const void* pixels, uint8_t* mask, int32_t width, int32_t height, int32_t maskBytesPerRow,
                   uint32_t key, int32_t rowLength);
void MakeKeyMask16(const void* pixels, uint8_t* mask, int32_t width, int32_t height, int32_t maskBytesPerRow,
                   uint32_t key, int32_t rowLength);

// A new mask plane for the bitmap with a bit set wherever the pixel is not
// the colour 0xRRGGBB (the alpha byte never counts). NULL when the bitmap
// cannot be locked or the plane not allocated. At depths other than 2, 3
// and 4 bytes per pixel the plane stays all clear.
vlPlane* MakeKeyMaskBitmap(vlBitMap* bitmap, int32_t width, int32_t height, uint32_t colour);

// Replaces colours through a table of pixel-value pairs old, new, ... ended
// by an old value of 0xFFFFFFFF. 32 and 16 bits try the pairs in order on
// the current value, so chains (a to b, b to c) end at c; 32 bits compare
// (value AND compareMask) with old and store new whole; 16 bits use the
// low halves. 24 bits compare every pair with the original value and the
// last match wins.
void ReplaceColors32(int32_t width, int32_t height, const uint32_t* pairs, void* pixels, int32_t rowLength,
                     uint32_t compareMask);
void ReplaceColors24(int32_t width, int32_t height, const uint32_t* pairs, void* pixels, int32_t rowLength);
void ReplaceColors16(int32_t width, int32_t height, const uint32_t* pairs, void* pixels, int32_t rowLength);
