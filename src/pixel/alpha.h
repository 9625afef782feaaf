// Alpha blending kernels: an image through an 8-bit plane onto another, a
// colour or texture through an alpha channel (with an optional update of
// the destination's own alpha plane), and a plain copy wherever a byte
// plane is non-zero.
//
// The shared blending rule, for a destination channel d, a source channel
// s and a weight a: 0 keeps the pixel, 255 replaces it with the source
// pixel (32 bits: the whole word), otherwise each colour channel becomes
// d + ((s - d) x a >> 8) with an arithmetic shift. A blended 32-bit pixel
// has alpha byte 0; 15/16-bit pixels are blended on channels widened to 8
// bits. Rectangles arrive clipped; a width or height below 1 does nothing,
// and so does an absent plane or coverage array that the kernel needs.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlAlphaBlitParams {
    const void* src;
    int32_t srcX, srcY;
    int32_t alphaX, alphaY;  // the wrappers pass the source's
    int32_t srcRowLength;
    void* dst;
    int32_t dstX, dstY;
    int32_t dstRowLength;
    int32_t width, height;
    const uint8_t* alpha;
    int32_t alphaBytesPerRow;
    vlPixelFormat format;  // of both bitmaps
};

// The first fourteen fields of vlAlphaBlitParams; the plane is any byte
// plane, at its own coordinates.
struct vlMaskedCopyParams {
    const void* src;
    int32_t srcX, srcY;
    int32_t planeX, planeY;
    int32_t srcRowLength;
    void* dst;
    int32_t dstX, dstY;
    int32_t dstRowLength;
    int32_t width, height;
    const uint8_t* plane;
    int32_t planeBytesPerRow;
};

struct vlAlphaChannelParams {
    int32_t srcX, srcY;  // in the alpha plane, the coverage array and the texture
    void* dst;
    int32_t dstX, dstY;
    int32_t dstRowLength;
    int32_t width, height;
    const uint8_t* alpha;  // the weights in modes 0, 1, 2 and 4
    uint8_t* dstAlpha;     // at the destination's coordinates; modes 2 and 3
    int32_t alphaBytesPerRow;
    int32_t dstAlphaBytesPerRow;
    vlPixelFormat format;  // of the destination
    // 24 bits: 0xRRGGBB; 32 and 16 bits: a pixel value of the format.
    uint32_t colour;
    int32_t mode;
    int32_t level;                // 0 to 255, modes 2 and 3
    const uint16_t* coverage;     // mode 3: one entry per source pixel
    int32_t coverageRowLength;    // in entries
    const void* texture;          // same format as the destination; NULL: the colour
    int32_t textureRowLength;
};

// Blends each source pixel in with the plane byte as weight.
void BltAlphaPixels32(const vlAlphaBlitParams* p);
// BltAlphaPixels32 onto a copy of a background of the same format (its
// pixel (0, 0) at bg, bgRowLength pixels a row, the rectangle at bgX, bgY):
// the bytes of copying the background's rectangle to the destination's and
// then BltAlphaPixels32, in one pass over the pixels. False, with nothing
// written, where the blit would take another road than the rectangle
// kernel (the destination sharing memory with the source or the
// background, or no vector unit for it); the caller copies and blends then.
bool BltAlphaPixelsOnto32(const vlAlphaBlitParams* p, const void* bg, int32_t bgX, int32_t bgY, int32_t bgRowLength);
void BltAlphaPixels24(const vlAlphaBlitParams* p);
void BltAlphaPixels16(const vlAlphaBlitParams* p);

// Draws the paint (the texture pixel at the same source position, or the
// colour) by mode, with a the weight:
// 1: a = the plane byte; blended by the shared rule.
// 4: v = the plane byte, 0 to 64: 64 draws the paint, 0 keeps the pixel,
//    else blends with a = (v x 4) & 252.
// 2: a = the plane byte; 0 keeps. With da the destination alpha byte: da = 0
//    draws the paint and sets da = a x level / 255; else blends and sets
//    da = (da + ((a - da) x a >> 8)) x level / 255.
// 3: as 2 with a = the low byte of the coverage entry and always the colour;
//    da = 0 becomes the whole entry x level / 255.
// 0 and every other mode: a non-zero plane byte draws the paint.
// Divisions truncate. Modes 2 and 3 need the destination alpha plane.
void BltAlphaChannel32(const vlAlphaChannelParams* p);
void BltAlphaChannel24(const vlAlphaChannelParams* p);
void BltAlphaChannel16(const vlAlphaChannelParams* p);

// Copies the source pixel wherever the plane byte is not 0.
void MaskedCopy32(const vlMaskedCopyParams* p);
void MaskedCopy24(const vlMaskedCopyParams* p);
void MaskedCopy16(const vlMaskedCopyParams* p);
