// AVX2 row functions of the displacement and distortion kernels (water
// ripple, swirl, the nearest-pixel warp). Each works out the source
// points of a run of destination pixels four at a time, in the same double
// operations as the scalar code, and returns how many it did; the caller
// does the rest with its scalar code. Reached only on the Avx2 path.
#pragma once

#include <cstdint>

namespace vlpixel::avx2 {

// One row of a ripple frame.
struct RippleRow {
    const double* scale;  // the scale of each distance 0 .. limit
    int32_t limit;
    int32_t centreX;
    int32_t width, height;
    int32_t y;
    double dy;            // y - centre y
};

// The points that pixels x0 .. x0 + n - 1 read, given their distances d:
// trunc((x - centre x) x scale + x) and trunc(dy x scale + y), held inside
// the picture. Stops before a group of four holding a distance outside
// 0 .. limit.
int32_t RippleCoordinates(const RippleRow& row, const int32_t* d, int32_t x0, int32_t n, int32_t* outX,
                          int32_t* outY);

// One row of a swirl.
struct SwirlRow {
    const double* sines;    // the turn of each distance 0 .. limit
    const double* cosines;
    int32_t limit;
    double xc, yc, sx, sy, r2;
    int32_t width, height;
    int32_t y;
    double dy;              // (y - yc) x sy
};

// The points that pixels x0 .. x0 + n - 1 read: with dx = (x - xc) x sx
// and d2 = dx^2 + dy^2, inside the ellipse (d2 < r2) the offset turned by
// the table entry of floor(sqrt(trunc(d2))), divided by the axis scales
// and held inside the picture; outside it the pixel itself. Stops before a
// group of four holding a distance beyond the table.
int32_t SwirlCoordinates(const SwirlRow& row, int32_t x0, int32_t n, int32_t* outX, int32_t* outY);

// One output row of the nearest-pixel warp by AFFINE or PERSPECTIVE
// coefficients.
struct WarpRow {
    const double* c;
    bool perspective;
    int32_t width, height;  // of the source
    double x0;              // the destination x of the first pixel
    double y;
};

// The source pixels that outputs x0, x0 + 1, ... x0 + n - 1 copy: the
// mapped point less 0.5, truncated, where it lies inside the source and
// (PERSPECTIVE) on the visible side of the horizon; -1 in outX elsewhere.
int32_t NearestWarpPoints(const WarpRow& row, int32_t n, int32_t* outX, int32_t* outY);

}  // namespace vlpixel::avx2
