// Video and picture frames into pixels: planar YUV 4:2:0 frames converted
// into any of the fourteen formats (at the frame's size or scaled by
// nearest neighbour), frames copied unchanged into a video overlay's
// buffer, and HAM6 / HAM8 rows of pen numbers expanded into ARGB words.
//
// The converters run on the video engine's processes as well as on the
// main task; they keep no state.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlYUVFrameParams {
    const uint8_t* const* planes;  // Y, U (Cb), V (Cr); U and V have one sample per 2 x 2 block
    const int32_t* rowBytes;       // the three planes' row sizes in bytes, in the same order
    void* dst;                     // destination pixel (0, 0)
    int32_t srcWidth, srcHeight;
    int32_t dstWidth, dstHeight;   // read by YUVToPixelsScaled only
    int32_t dstRowLength;          // pixels
    vlPixelFormat format;
    int32_t bytesPerPixel;
};

// Each pixel's colour from its Y and its block's U and V by the studio-range
// equations in whole numbers (32-bit, divisions truncating toward zero):
//   R = (1904000 Y + 2609823 V - 363703744) / 1635200
//   G = (3827562 Y - 1287801 U - 2672387 V + 447306710) / 3287200
//   B = (952000 Y + 1649289 U - 225932192) / 817600
// each clamped to 0..255 and stored in the destination format (32 bits
// with alpha byte 0, 15 and 16 bits truncated to 5 or 6 bits a channel).
// A format whose size is not the bytes per pixel writes nothing, as does a
// size below 1.
void YUVToPixels(const vlYUVFrameParams* p);

// The same into dstWidth x dstHeight pixels by the nearest-neighbour
// scaler's rule: column c reads source column (c x step) >> 16, step =
// trunc(width / dstWidth x 65536) in single precision, and its chroma
// column that >> 1; row r reads source row trunc(y_r), y_0 = 0 and y_r+1 =
// y_r + height / dstHeight rounded to single precision after each addition,
// and chroma row that >> 1. Rows and columns are held at the source's last
// ones (the single-precision row sum can reach the height).
void YUVToPixelsScaled(const vlYUVFrameParams* p);

// Copies a frame into an overlay buffer that holds Y with row size P =
// overlayRowBytes / 2 for height rows, then U and V with row size P / 2
// for height / 2 rows each. Only the even part of the frame's height is
// copied: in whole blocks when the frame's rows have the overlay's sizes,
// else two Y rows (width rounded down to even bytes) and one U and one V
// row (width / 2 bytes) at a time.
void CopyYUV420Planes(uint8_t* overlay, int32_t overlayRowBytes, const uint8_t* const* planes,
                      const int32_t* rowBytes, int32_t width, int32_t height);

// Copies height rows of width x 2 bytes (packed YUV), following each other
// in the source, into the overlay with rows overlayRowBytes apart.
void CopyYUVPackedRows(uint8_t* overlay, int32_t overlayRowBytes, const uint8_t* src, int32_t width,
                       int32_t height);

// Expands rows of pen numbers (srcRowBytes apart) into width x height
// ARGB words (packed rows) through a palette of 256 words 0x00RRGGBB.
//   mode 6 (HAM6): the running colour starts every row as palette entry 0
//     with its channels cut to 4 bits and widened by repeating the nibble;
//     a byte p sets (p >> 4) & 3: 0 the colour to entry p & 15 (cut the
//     same way), 1 blue, 2 red, 3 green to (p & 15) x 17.
//   mode 8 (HAM8): the running colour starts as entry 0; p >> 6: 0 the
//     colour to entry p & 63, 1 blue, 2 red, 3 green to ((p & 63) << 2) OR
//     the channel's two low bits; a change of a channel clears the alpha
//     byte.
//   any other mode: each word is the palette entry of its byte.
// Every word is the colour after its pixel.
void DecodeHAM(const uint8_t* src, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height,
               int32_t srcRowBytes, int32_t mode);
