// Scaling: a rectangle of a bitmap set into a new set of another size, or
// into a given bitmap (ScaleBitmapSet), by nearest neighbour or bilinear
// interpolation, through the engine's own scaler ScalePixels. The platform
// offers no scaling of its own (its blit capabilities grant none), so the
// engine always does the work. Video playback calls ScalePixels directly
// with scratch tables of its own.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlPlane;

struct vlScaleParams {
    const void* src;          // the rectangle's first pixel; NULL: planes only
    void* dst;                // pixel (0, 0)
    const uint8_t* srcMask;   // the mask row at the source y; NULL: no mask
    uint8_t* dstMask;
    const uint8_t* srcAlpha;  // the alpha byte at (source x, source y); NULL: none
    uint8_t* dstAlpha;
    int32_t srcX;             // the mask's bit column
    int32_t srcY;
    int32_t srcWidth, srcHeight;
    int32_t dstWidth, dstHeight;
    int32_t srcRowLength, dstRowLength;
    int32_t srcMaskBytesPerRow, dstMaskBytesPerRow;
    int32_t srcAlphaBytesPerRow, dstAlphaBytesPerRow;
    int32_t smooth;  // non-zero: bilinear
    vlPixelFormat format;  // of both bitmaps
    int32_t bytesPerPixel;
    // Scratch tables of at least destination width + 1 and height + 1
    // entries; only the bilinear path uses them.
    int32_t* colFrac;
    int32_t* rowFrac;
    int32_t* colStep;
    int32_t* rowStep;
};

// Scales the set: pixels (when given), the mask and the alpha plane (each
// when its source and destination are given).
//
// Nearest neighbour (smooth 0, or no source pixels): with the factors
// sw / dw and sh / dh in single precision and step = trunc(x factor x
// 65536), column c takes source column (c x step) >> 16 and row r source
// row trunc(y_r), y_0 = 0 and y_r+1 = y_r + y factor rounded to single
// precision; a column or row past the source is held at its last one.
// Pixels are copied whole, mask bits and alpha bytes likewise.
//
// Bilinear: column step trunc((sw - 1) x 65536 / dw), row step likewise;
// the four neighbours' channels (read with GetPixelRGB) are interpolated
// with 16-bit fractions and arithmetic shifts and written with
// PutPixelRGB, so 32-bit results have alpha 0. Alpha bytes are
// interpolated the same way; mask bits are taken at the whole source
// position. A neighbour past a one-pixel-wide or one-pixel-high source has
// fraction 0 and is never read.
void ScalePixels(const vlScaleParams* p);

// The nearest-neighbour mask scaling with the given factors (source size /
// destination size).
void ScaleMaskPlane(const vlScaleParams* p, float xFactor, float yFactor);

// Scales the source set's sw x sh rectangle at (sx, sy) to dw x dh. With a
// destination bitmap the pixels go there and no planes are scaled or made.
// Otherwise new parts are made (a plain bitmap, a mask, an alpha plane),
// each only when its source part and a place to store it are given. A
// destination size below 1 returns 0 and makes nothing. 0, ERR_MEM (the
// scratch tables or a new part) or ERR_LOCKBMAP (new parts freed, a given
// destination unchanged).
int ScaleBitmapSet(vlBitMap* src, vlPlane* srcMask, vlPlane* srcAlpha, int32_t sx, int32_t sy, vlBitMap* dstBitmap,
                   int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth, vlBitMap** newBitmap,
                   vlPlane** newMask, vlPlane** newAlpha);

// Scales an array of ARGB words (host words 0xAARRGGBB, rows srcRowLength
// words apart) into another with ScalePixels, on scratch tables allocated
// for the call. The kernel sees the words' memory layout: BGRA32 pixels on
// a little-endian host. Smooth scaling writes alpha 0 into the pixels it
// makes, so with keepAlpha the alpha bytes are scaled as a plane in the
// same call and put back. A size below 1 does nothing. 0 or ERR_MEM.
int ScaleARGBWords(const uint32_t* src, int32_t sw, int32_t sh, int32_t srcRowLength, uint32_t* dst, int32_t dw,
                   int32_t dh, int32_t dstRowLength, int smooth, int keepAlpha);
