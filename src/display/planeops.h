// The graphics library's plane and pixel operations between the drawing
// code and the pixel engine: a colour or texture drawn through an alpha
// channel, merging, converting and filling 1-bit masks and 8-bit alpha
// planes, polygon masks and plane copies. (Gradients and texture tiling
// of bitmaps: DrawGradient and TileTexture, image/fill.h.) Each
// takes the platform's bitmaps and planes, locks what it draws into and
// runs the pixel engine's kernel for the bitmap's depth (4, 3 or 2 bytes
// per pixel); other depths and failed locks draw nothing. The alpha blit of
// one bitmap onto another is the engine's BltAlphaBitMap
// (pixel/bitmapset.h); BlendBitMap is its entry that reports a missing
// destination.
//
// Rectangles are cut to the planes' known sizes, so no call writes outside
// a plane. Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlBitMap;
struct vlPlane;

// The engine's BltAlphaBitMap; a NULL destination shows "ERROR!
// BLTALPHABITMAP() CALLED WITH DST=NULL!\n" and draws nothing.
void BlendBitMap(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
                 vlPlane* alpha);

// Draws the colour 0xRRGGBB (or the texture's pixels, read at the plane's
// coordinates) into dst through the alpha plane read at (sx, sy), by the
// kernel's mode (1 coverage, 2 and 3 with the destination alpha plane and
// the value, 4 the 0..64 weights); coverage is the 16-bit plane of mode 3
// with its row length in entries. A NULL destination shows "ERROR!
// BLTALPHACHANNEL() CALLED WITH DST=NULL!\n".
void BltAlphaChannel(vlPlane* alpha, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, uint32_t colour, int32_t mode, vlPlane* dstAlpha, int32_t value,
                     const uint16_t* coverage, int32_t coverageRowLength, vlBitMap* texture);
// The same after cutting the rectangle to the source and the destination.
void BltAlphaChannelClipped(vlPlane* alpha, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
                            int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, uint32_t colour,
                            int32_t mode, vlPlane* dstAlpha, int32_t value, const uint16_t* coverage,
                            int32_t coverageRowLength, vlBitMap* texture);

// BltAlphaChannel of the colour in mode 1 over a rectangle that lies
// inside the plane and dst, with the plane's rectangle left zero; with
// copy (a destination of 4 bytes per pixel only) each finished row also
// goes there, copyRowLength pixels a row from the rectangle's top-left.
void BlendColourClearingPlane(vlPlane* alpha, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy,
                              int32_t w, int32_t h, uint32_t colour, uint32_t* copy, size_t copyRowLength);

// Combines a rectangle of the source plane into the destination alpha plane
// by mode (0 copies; 1 copies non-zero bytes; 6 writes the value's low byte
// where the source is not 0; the others as the engine's MergeAlphaPlanes).
void MergeAlphaChannelClipped(vlPlane* src, int32_t sx, int32_t sy, vlPlane* dst, int32_t dx, int32_t dy, int32_t w,
                              int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t mode,
                              uint32_t value);

// Writes the value where the mask bit at (sx + i, sy + j) is set, into the
// byte at (dx + i, dy + j); other bytes stay.
void MaskToAlphaPlane(vlPlane* mask, int32_t sx, int32_t sy, vlPlane* alpha, int32_t dx, int32_t dy, int32_t w,
                      int32_t h, uint32_t value);
// The same, writing 0 where the bit is clear.
void MaskToBytes(vlPlane* mask, int32_t sx, int32_t sy, vlPlane* alpha, int32_t dx, int32_t dy, int32_t w, int32_t h,
                 uint32_t value);
// Writes the alpha plane into the mask by a mask mode; only bytes of 255
// count as set. MASKAND and modes above 5 leave the mask as it is.
void AlphaPlaneToMask(vlPlane* alpha, int32_t sx, int32_t sy, vlPlane* mask, int32_t dx, int32_t dy, int32_t w,
                      int32_t h, int32_t mode);
// Fills the rectangle with the value's low byte.
void FillAlphaPlaneRect(vlPlane* plane, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value);
// Scan-fills the polygon (count points as x, y pairs, all inside the plane)
// into the 1-bit plane; work holds count integers.
void FillPolygonMask(vlPlane* plane, const int32_t* points, int32_t count, int32_t* work);

// New copies of a mask (bitmap: the bitmap the mask belongs with, may be
// NULL) and of an alpha plane, w x h; NULL when memory runs out.
vlPlane* CopyMaskBitMap(vlBitMap* bitmap, vlPlane* mask, int32_t w, int32_t h);
vlPlane* CopyAlphaBitMap(vlPlane* alpha, int32_t w, int32_t h);
