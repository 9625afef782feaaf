// Oil paint: every pixel takes the colour of the most frequent luminance
// in the k x k window around it (k = GaussKernelWidth2D(radius, 0.5): 3
// for radius 0, 2 ceil(radius) + 1 above), edges repeated beyond the
// rectangle. Among luminances with the highest count the one whose last
// occurrence in window order (rows top to bottom, pixels left to right)
// comes first wins, and that occurrence is copied whole (32 bits: alpha
// byte included). The luminance is the luma of effects.h (16 bits: of the
// widened channels). Every output depends on the unfiltered picture alone.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;

struct vlOilPaintParams {
    void* pixels;  // pixel (0, 0) of the rectangle
    int32_t width, height;
    int32_t rowLength;
    vlPixelFormat format;
    double radius;  // 0 or more
};

// 0, or ERR_MEM with nothing changed when the work memory (the padded copy)
// cannot be had.
int OilPaintPixels32(const vlOilPaintParams* p);
int OilPaintPixels24(const vlOilPaintParams* p);
int OilPaintPixels16(const vlOilPaintParams* p);

// A negative radius (or not a number) is 0. 0, ERR_LOCKBMAP or ERR_MEM
// (nothing changed).
int OilPaintBitmap(vlBitMap* bitmap, int32_t width, int32_t height, double radius);
