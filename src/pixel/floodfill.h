// Flood fill: the connected area around a point, up to a border value.
#pragma once

#include <cstdint>

struct vlFloodFillParams {
    void* pixels;       // pixel (0, 0) of the bitmap
    int32_t width, height;  // of the fill area
    int32_t rowLength;  // pixels
    uint32_t border;    // a pixel value
    uint32_t fill;      // a pixel value (24 bits: its low three bytes, 16 bits: its low half)
    int32_t x0, y0;     // the fill area's top-left corner
};

// A boundary fill with four-way connection inside the area x0 <= x < x0 +
// width, y0 <= y < y0 + height. A start on a border pixel (or outside the
// area) changes nothing. Otherwise the run of the start's row between the
// nearest border pixels (or the area's sides) takes the fill value,
// whatever its pixels held, and each run of the rows above and below is
// entered from a filled run that it touches at a pixel holding neither the
// border nor the fill value; pixels that touch only at a corner are not
// connected. The 32-bit kernel compares pixel values after an AND with the
// compare mask, the fill value too (so a fill value with bits outside the
// mask still reads as filled); the others compare whole pixel values.
//
// The pending runs are kept on a stack of their own (a small one on the
// thread's stack first, then blocks from the platform's allocator), so
// the size of the area does not matter. 1 when the fill is complete; 0
// when that stack could not grow: the fill ended there, the pixels filled
// so far keep the fill value and no other pixel changed.
int FloodFill32(const vlFloodFillParams* p, int32_t x, int32_t y, uint32_t compareMask);
int FloodFill24(const vlFloodFillParams* p, int32_t x, int32_t y);
int FloodFill16(const vlFloodFillParams* p, int32_t x, int32_t y);

// Pending runs the stack holds before it first allocates.
constexpr int32_t VL_FLOODFILL_INLINE_RUNS = 256;
