// Pixelation: every square block of a picture takes the colour of its
// top-left pixel, and a 1-bit mask or 8-bit alpha plane is treated the same
// way, so that a block is shown whole or hidden whole.
#pragma once

#include <cstdint>

struct vlBitMap;
struct vlPlane;

struct vlPixelateParams {
    const void* src;           // source pixel (0, 0)
    void* dst;                 // destination pixel (0, 0); may be the source
    const uint8_t* srcMask;    // or NULL
    uint8_t* dstMask;          // needed with a source mask
    const uint8_t* srcAlpha;   // or NULL
    uint8_t* dstAlpha;         // needed with a source alpha plane
    int32_t srcRowLength, dstRowLength;  // pixels
    int32_t srcMaskBytesPerRow, dstMaskBytesPerRow;
    int32_t srcAlphaBytesPerRow, dstAlphaBytesPerRow;
    int32_t width, height;
    int32_t blockSize;         // pixels, at least 1
};

// Blocks of s x s pixels from the top-left corner (those at the right and
// bottom edges cut to the picture), each decided by the source at its
// top-left pixel (bx, by):
// - with a source mask: a set bit fills the block's destination pixels
//   with that pixel and sets the block's mask bits; a clear bit clears the
//   mask bits and leaves the pixels; the alpha plane is not touched;
// - else with a source alpha plane: a non-zero byte a fills the pixels and
//   sets the block's alpha bytes to a; 0 sets them to 0 and leaves the
//   pixels;
// - else the block is filled.
// Pixels are copied whole, whatever the format. A block's samples are read
// before anything of the block is written and no other block writes them,
// so the source and destination may be one picture. A source plane
// without its destination plane, or a block size below 1, does nothing.
void PixelatePixels32(const vlPixelateParams* p);
void PixelatePixels24(const vlPixelateParams* p);
void PixelatePixels16(const vlPixelateParams* p);

// Pixelates the bitmap with its planes in place, with blocks of the given
// size held to the width and the height. A block size below 2 returns 0 at
// once without locking. 0 or ERR_LOCKBMAP.
int PixelateBitmap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height,
                   int32_t blockSize);
