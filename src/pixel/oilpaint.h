// Oil paint: every pixel takes the colour of the most frequent luminance
// in the k x k window around it (k = GaussKernelWidth2D(radius, 0.5): 3
// for radius 0, 2 ceil(radius) + 1 above), edges repeated beyond the
// rectangle. Among luminances with the highest count the one whose last
// occurrence in window order (rows top to bottom, pixels left to right)
// comes first wins, and that occurrence is copied whole (32 bits: alpha
// byte included). The luminance is the luma of effects.h (16 bits: of the
// widened channels); counts are exact however large the window. Every
// output depends on the unfiltered picture alone.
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
// cannot be had. A window that holds the whole picture needs none, and a
// radius beyond UsefulOilPaintRadius paints as that one does.
int OilPaintPixels32(const vlOilPaintParams* p);
int OilPaintPixels24(const vlOilPaintParams* p);
int OilPaintPixels16(const vlOilPaintParams* p);

// The largest radius whose picture a larger one can still change: once the
// window holds the whole picture, a larger one only repeats the edge pixels
// more often, and beyond this radius that changes no winner any more (about
// 4 max(width, height)^2; see oilpaint.cpp). Smaller radii (and NaN) come
// back as they are.
double UsefulOilPaintRadius(double radius, int32_t width, int32_t height);

// A negative radius (or not a number) is 0. 0, ERR_LOCKBMAP or ERR_MEM
// (nothing changed).
int OilPaintBitmap(vlBitMap* bitmap, int32_t width, int32_t height, double radius);
