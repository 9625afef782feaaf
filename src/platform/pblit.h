// Blits, fills and pixel transfer on the player's bitmaps and planes:
// rectangle fills and copies, copies through a mask, templates drawn in a
// colour, mask-bit logic, single pixels and ARGB arrays in and out.
//
// The pixel work is done by the pixel engine's kernels, chosen by the
// bitmaps' bytes per pixel (4, 3 or 2). Callers pass rectangles that lie
// inside the bitmaps; a rectangle that does not is cut to the part that
// does (on both sides of a copy, and to the known size of a plane), so no
// call writes or reads outside its images. Colours are 0xRRGGBB; a high
// byte is ignored.
#pragma once

#include <cstdint>

#include "platform/bitmap.h"

struct vlBlitRect;

// Fill a rectangle with the colour. A NULL bitmap shows
// "ERROR! RECTFILL() CALLED WITH DST=NULL!\n" and draws nothing.
void RectFill(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);

// Copy a rectangle, pixels as they are (the source's alpha flag plays no
// part). Both bitmaps must have the same bytes per pixel, else nothing
// happens. A NULL destination shows "ERROR! BLTBITMAP() CALLED WITH
// DST=NULL!\n".
void BltBitMap(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
               int32_t height);

// Copy the background's rectangle at (bx, by) to the destination at
// (dx, dy), then blend the source's rectangle at (sx, sy) onto it with the
// alpha plane's bytes as weights (read at the source's coordinates), as
// BltBitMap and the pixel engine's BltAlphaBitMap do; in one pass over the
// pixels where the rectangles lie inside the three bitmaps, all of 32 bits
// and one format, and the pixel engine has that pass.
void BltAlphaOnto(vlBitMap* src, int32_t sx, int32_t sy, vlPlane* alpha, vlBitMap* bg, int32_t bx, int32_t by,
                  vlBitMap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height);

// BltBitMap of each rectangle of the list in turn (source and destination
// corners, sizes), the kernel called once for many.
void BltBitMapRects(vlBitMap* src, vlBitMap* dst, const vlBlitRect* rects, int32_t count);

// Copy the pixels whose mask bit is set; the mask is read at the source's
// coordinates. A NULL destination shows "ERROR! BLTMASK() CALLED WITH
// DST=NULL!\n".
void BltMask(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
             int32_t height, vlPlane* mask);

// Draw the colour wherever the template bit at (tx + i, ty + j) is set. A
// NULL destination shows "ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n".
void BltTemplate(vlPlane* templ, int32_t tx, int32_t ty, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
                 int32_t height, uint32_t colour);

// A one-pixel line in the colour from (x1, y1) to (x2, y2), both end
// points included, drawn by the pixel engine's DrawStyledLine; pixels
// outside the bitmap are dropped. A NULL bitmap draws nothing.
void DrawLineVL(vlBitMap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);

// Scales with the system's scaler when both bitmaps are displayable: 1 after
// scaling, else 0 with nothing changed. The player's own bitmaps are never
// displayable, so callers take the pixel engine's scaler.
int ScaleVLBitMap(vlBitMap* src, vlBitMap* dst, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                  int32_t dstHeight);

// Mask-bit logic modes (d the destination bit, s the source bit).
enum vlMaskMode : int32_t {
    MASKMODE_OR = 0,      // d | s
    MASKMODE_ANDNOT = 1,  // d & ~s
    MASKMODE_COPY = 2,    // s
    MASKMODE_XOR = 3,     // d ^ s
    MASKMODE_AND = 4,     // d & s
    MASKMODE_OR2 = 5,     // d | s
};

// Combines the source plane's bits of the rectangle into the destination's
// by mode; any other mode changes nothing.
void MaskBltTemplate(vlPlane* src, int32_t sx, int32_t sy, vlPlane* dst, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, int32_t mode);

// The same with an all-ones source: 0, 2 and 5 set the bits, 3 inverts
// them, 4 changes nothing, 1 and every other value clear them.
void MaskRectFill(vlPlane* plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode);
// Sets the bits of each rectangle of the list (its destination corner and
// size), as MaskRectFill with MASKMODE_COPY of each: rectangles that span
// the same rows (a frame's columns) are set as one row of bits ORed into
// each of those rows.
void MaskRectsSet(vlPlane* plane, const vlBlitRect* rects, int32_t count);

// The colour 0xRRGGBB of a bitmap pixel, or with isPlane the bit (0 or 1)
// of a plane. 0 for NULL and for a position outside the image.
uint32_t ReadVLPixel(void* object, int32_t x, int32_t y, int isPlane);

// Writes one pixel in the colour, or with isPlane one bit by mask mode
// (0, 2 and 5 set, 1 clears, 3 inverts, 4 does nothing; any other value is
// drawn as a pen: its lowest bit). Outside the image: nothing.
void WriteVLPixel(void* object, int32_t x, int32_t y, uint32_t colourOrMode, int isPlane);

// A new array of width x height ARGB words (host words 0x00RRGGBB, alpha
// 0) of the bitmap's top-left area; words outside the bitmap are 0. NULL
// without memory, for a NULL bitmap or a size below 1. With into (at least
// width x height words) the words go there and into comes back instead.
uint32_t* ReadBitMapARGB(vlBitMap* bitmap, int32_t width, int32_t height, uint32_t* into = nullptr);
// The same with the bytes of an 8-bit plane as the words' alpha (0 beyond
// the plane's rows and bytes per row; a plane's rows of 0 count as height),
// and key (0x00RRGGBB) or'ed into every word whose alpha is 0.
uint32_t* ReadBitMapARGBWithAlpha(vlBitMap* bitmap, int32_t width, int32_t height, const vlPlane* alpha,
                                  uint32_t key, uint32_t* into = nullptr);

// Converts a rectangle of an ARGB array (srcBytesPerRow bytes from one row
// to the next) into the bitmap at (dx, dy).
void WriteARGBToVLBitMap(const uint32_t* argb, int32_t sx, int32_t sy, int32_t srcBytesPerRow, vlBitMap* bitmap,
                         int32_t dx, int32_t dy, int32_t width, int32_t height);

// A new bitmap holding the ARGB array (srcRowLength words per row). With a
// key colour other than -1 and a mask out-value, also a mask whose bit is
// set where the word's colour differs from the key. 0, or ERR_MEM with
// nothing left allocated (also for a size the bitmaps cannot have).
int CreateVLBitMapFromRGB(const uint32_t* argb, int32_t key, int32_t width, int32_t height, int32_t srcRowLength,
                          int displayable, vlBitMap** bitmap, vlPlane** mask);
// The same for an array that its owner frees next without reading it
// again: its pages go back to the system as its rows are converted (they
// read as 0 afterwards), so a large picture is never held twice.
int CreateVLBitMapFromSpentRGB(uint32_t* argb, int32_t key, int32_t width, int32_t height, int32_t srcRowLength,
                               int displayable, vlBitMap** bitmap, vlPlane** mask);

// Reads a screen area as ARGB words into argb (width x height, no gap):
// 0, or ERR_PUBSCREEN when no screen of that name exists (NULL names the
// default screen). The display layer installs it.
using vlScreenReader = int (*)(const char* screenName, int32_t x, int32_t y, int32_t width, int32_t height,
                               uint32_t* argb);
void SetScreenReader(vlScreenReader reader);

// Copies a screen area into the bitmap's top-left area: 1 on success, 0
// when memory is short or no screen can be read, ERR_PUBSCREEN when the
// named screen is not found.
int ReadScreenToVLBitMap(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                         const char* screenName);
