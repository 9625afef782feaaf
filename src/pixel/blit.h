// Software blits: rectangle copy (optionally converting between the 32-bit
// formats), copy through a 1-bit mask, a 1-bit template drawn in one pixel
// value, rectangle fill, ARGB arrays into pixels and the alpha bytes of an
// ARGB array into a plane.
//
// Every kernel works on one rectangle that the caller has clipped. Rows go
// from top to bottom, pixels from left to right; nothing is allocated and
// nothing can fail; a width or height below 1 does nothing, and so does an
// absent (NULL) mask, template, array or plane. Coordinates, sizes and row
// lengths are in pixels (ARGB arrays: in words); pixel addresses are those
// of pixel (0, 0). Blocks are zero-filled by the caller before the fields
// are set.
//
// ARGB arrays are arrays of host words 0xAARRGGBB. On a little-endian host
// such an array has the memory layout of BGRA32 pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/format.h"

struct vlBlitParams {
    const void* src;
    void* dst;
    int32_t srcX, srcY;
    int32_t dstX, dstY;
    int32_t width, height;
    int32_t srcRowLength;
    int32_t dstRowLength;
    int32_t convert;  // 0: copy the pixels as they are
    vlPixelFormat srcFormat;  // read only when converting
    vlPixelFormat dstFormat;  // read only when converting
};

struct vlMaskBlitParams {
    const void* src;
    void* dst;
    const uint8_t* mask;  // 1-bit, most significant bit leftmost
    int32_t srcX, srcY;   // also the mask's column and row
    int32_t dstX, dstY;
    int32_t width, height;
    int32_t srcRowLength;
    int32_t maskBytesPerRow;
    int32_t dstRowLength;
    int32_t mode;  // 32-bit kernel: 0 copy, 1 ARGB32 to BGRA32, 2 ARGB32 to RGBA32
};

struct vlTemplateParams {
    const uint8_t* templ;
    void* dst;
    int32_t templX, templY;
    int32_t dstX, dstY;
    int32_t width, height;
    int32_t templBytesPerRow;
    int32_t dstRowLength;
    uint32_t value;  // pixel value; the 16-bit kernel uses the low half
};

struct vlPixelArrayParams {
    const uint32_t* src;  // ARGB words
    void* dst;
    int32_t srcX, srcY;
    int32_t dstX, dstY;
    int32_t width, height;
    int32_t srcRowLength;  // in words
    int32_t dstRowLength;
    vlPixelFormat dstFormat;
};

// One rectangle of a list: its corner in the source, its corner in the
// destination, its size (pixels).
struct vlBlitRect {
    int32_t srcX, srcY;
    int32_t dstX, dstY;
    int32_t width, height;
};

// Copy a rectangle. Without the convert flag every pixel is copied whole
// (32 bits: alpha included). With it (32-bit kernel only) red, green and
// blue move from the source format's positions to the destination's and the
// destination's alpha byte stays; both formats must be 32-bit ones, else
// nothing is written. Overlapping rows are copied pixel by pixel from left
// to right.
void BltPixels32(const vlBlitParams* p);
void BltPixels24(const vlBlitParams* p);
void BltPixels16(const vlBlitParams* p);

// BltPixels without conversion of each rectangle of the list in turn,
// between one source and one destination (2, 3 or 4 bytes per pixel; any
// other size does nothing): the many small pieces of a frame without a
// call each.
void BltPixelRects(const void* src, int32_t srcRowLength, void* dst, int32_t dstRowLength, int32_t bytesPerPixel,
                   const vlBlitRect* rects, int32_t count);
// BltPixelRects into two destinations at once: each rectangle also goes to
// (dstX + x2, dstY + y2) in the second, which gets the bytes the first ends
// with. The destinations must not share memory; each row of the source is
// read once where it shares none with them either (a frame's pieces copied
// into a picture and shown in the window).
void BltPixelRectsTwice(const void* src, int32_t srcRowLength, void* dst, int32_t dstRowLength, void* dst2,
                        int32_t dst2RowLength, int32_t x2, int32_t y2, int32_t bytesPerPixel, const vlBlitRect* rects,
                        int32_t count);
// BltPixelRectsTwice where the caller knows that the source shares no
// memory with either destination (three separate pictures): the rectangles
// are not walked once more to find it out.
void BltPixelRectsApart(const void* src, int32_t srcRowLength, void* dst, int32_t dstRowLength, void* dst2,
                        int32_t dst2RowLength, int32_t x2, int32_t y2, int32_t bytesPerPixel, const vlBlitRect* rects,
                        int32_t count);

// Copy the pixels whose mask bit is set, the mask read at the source's
// coordinates. The 32-bit kernel stores each copied word as it is (mode
// 0), as ARGBToPixel32 for BGRA32 (mode 1) or for RGBA32 (mode 2); any other
// mode writes nothing.
void BltMask32(const vlMaskBlitParams* p);
void BltMask24(const vlMaskBlitParams* p);
void BltMask16(const vlMaskBlitParams* p);

// Write the pixel value where the template bit is set (24 bits: the bytes
// value >> 16, value >> 8, value).
void BltTemplate32(const vlTemplateParams* p);
void BltTemplate24(const vlTemplateParams* p);
void BltTemplate16(const vlTemplateParams* p);

// Fill a rectangle with a pixel value (24 bits: the bytes value >> 16,
// value >> 8, value; 16 bits: the low half).
// BltPixels32 without conversion for a large copy that is not read again
// soon (a picture kept for later): the destination's rows are written
// around the cache, so the copy neither reads them in first nor pushes
// out what is being drawn. The same bytes as BltPixels32.
void StreamPixels32(const vlBlitParams* p);

void RectFill32(void* pixels, int32_t rowLength, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value);
void RectFill24(void* pixels, int32_t rowLength, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value);
void RectFill16(void* pixels, int32_t rowLength, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value);

// ARGB words into pixels of the destination format: ARGB32 keeps the word,
// the other 32-bit formats get ARGBToPixel32 (alpha 0), 24 bits the three
// colour bytes in the format's order, 15 and 16 bits the truncated channels.
// A format of another depth writes nothing.
void ARGBToPixels32(const vlPixelArrayParams* p);
void ARGBToPixels24(const vlPixelArrayParams* p);
void ARGBToPixels16(const vlPixelArrayParams* p);

// A width x height rectangle of pixels of a 32-bit format (src: the first
// one's address; strides in bytes from row to row) into ARGB words (dst,
// rows dstRowLength words apart): each pixel's colour 0x00RRGGBB
// (Pixel32ToARGB without the alpha, ARGB32's too), its weight byte in the
// top byte (every weight 0 when weights is NULL), and key (0x00RRGGBB)
// or'ed into each word of weight 0. Source and destination must not
// overlap. A format of another depth is read as ARGB32.
void PixelsToARGBWords32(const uint8_t* src, ptrdiff_t srcStride, vlPixelFormat format, const uint8_t* weights,
                         ptrdiff_t weightStride, uint32_t key, uint32_t* dst, ptrdiff_t dstRowLength, int32_t width,
                         int32_t height);

// The alpha byte of each ARGB word into an 8-bit plane. argb is the
// address of the first word of the rectangle, plane that of its first
// byte.
void ExtractAlpha32(const uint32_t* argb, int32_t width, int32_t height, int32_t rowLength, uint8_t* plane,
                    int32_t planeBytesPerRow);
