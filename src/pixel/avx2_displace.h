// AVX2 row functions of the displacement and distortion kernels (water
// ripple, swirl, the nearest-pixel warp). Each works out the source
// points of a run of destination pixels four at a time, in the same double
// operations as the scalar code, and returns how many it did; the caller
// does the rest with its scalar code. Reached only on the Avx2 path.
#pragma once

#include <cstdint>

#include "pixel/format.h"

namespace vlpixel::avx2 {

// 32-bit pixels copied whole from the points as they are worked out:
// pixel i of the run goes to dst + 4 i.
struct PixelCopy32 {
    const uint8_t* src;  // pixel (0, 0)
    int32_t srcRowLength;
    uint8_t* dst;
};

// Pixels of a run blended from two 32-bit pictures at their points: pixel
// i of dst becomes, byte for byte, b + ((s - b) x weight >> 8) of the
// blend picture's pixel b and the source's s at (x[i], y[i]), weight 0 to
// 255, the byte at alphaOffset 0; every y is below rows. Eight at a time.
int32_t MixPoints32(uint8_t* dst, const uint8_t* src, int32_t srcRowLength, const uint8_t* blend,
                    int32_t blendRowLength, const int32_t* x, const int32_t* y, int32_t n, int32_t weight,
                    int alphaOffset, int32_t rows);

// The same from a plane of pixel pairs (pixel/pixelpairs.h), rowLength
// pairs a row: each point reads its two pixels from one pair, one cache
// line; every point's pair number, y x rowLength + x, fits 31 bits.
int32_t MixPairs32(uint8_t* dst, const uint32_t* pairs, int32_t rowLength, const int32_t* x, const int32_t* y,
                   int32_t n, int32_t weight, int alphaOffset);

// Pairs 0 .. n - 1 of a row of pixel pairs from the two pictures' rows,
// their bytes interleaved; returns how many were done.
int32_t PairRow(uint32_t* pairs, const uint32_t* back, const uint32_t* src, int32_t n);

// One row of a ripple frame.
struct RippleRow {
    const double* scale;  // the scale of each distance 0 .. limit
    int32_t limit;
    int32_t centreX;
    int32_t width, height;
    int32_t y;
    double dy;            // y - centre y
    PixelCopy32 copy;     // src NULL: no copies
};

// floor(sqrt(dx^2 + dy^2)) for dx = dx0, dx0 + 1, ... (n of them), |dx| and
// |dy| below 2^25, where the double root floors to the integer one.
int32_t DistanceRow(int32_t* out, int32_t n, int64_t dx0, int64_t dy);

// The points that pixels x0 .. x0 + n - 1 read, given their distances d:
// trunc((x - centre x) x scale + x) and trunc(dy x scale + y), held inside
// the picture. Stops before a group of four holding a distance outside
// 0 .. limit.
int32_t RippleCoordinates(const RippleRow& row, const int32_t* d, int32_t x0, int32_t n, int32_t* outX,
                          int32_t* outY);
// The same from distances kept in 16 bits.
int32_t RippleCoordinates(const RippleRow& row, const uint16_t* d, int32_t x0, int32_t n, int32_t* outX,
                          int32_t* outY);

// One row of a swirl.
struct SwirlRow {
    const double* turns;    // sine and cosine of the turn of each distance 0 .. limit
    int32_t limit;
    double xc, yc, sx, sy, r2;
    int32_t width, height;
    int32_t y;
    double dy;              // (y - yc) x sy
    PixelCopy32 copy;       // src NULL: no copies
};

// The points that pixels x0 .. x0 + n - 1 read: with dx = (x - xc) x sx
// and d2 = dx^2 + dy^2, inside the ellipse (d2 < r2) the offset turned by
// the table entry of floor(sqrt(trunc(d2))), divided by the axis scales
// and held inside the picture; outside it the pixel itself. Stops before a
// group of four holding a distance beyond the table.
int32_t SwirlCoordinates(const SwirlRow& row, int32_t x0, int32_t n, int32_t* outX, int32_t* outY);

// 32-bit pixels blended from two pictures at the swirl's points into a
// third: each becomes what MixPoints32 makes of its point, or the source's
// pixel without a blend picture. Every point's offset, row x row length +
// column, fits 31 bits in the pictures read.
struct PixelMix32 {
    const uint8_t* src;
    int32_t srcRowLength;
    const uint8_t* blend;  // NULL: copies
    int32_t blendRowLength;
    const uint32_t* pairs;  // with a blend picture: the two pictures as pixel pairs, read instead; or NULL
    int32_t pairRowLength;
    uint8_t* dst;  // pixel (0, 0)
    int32_t dstRowLength;
    int32_t weight;  // 0 .. 255
    int alphaOffset;
};

// Pixels x0 .. x0 + n - 1 of the row, eight at a time, blended from the
// points SwirlCoordinates gives; stops where SwirlCoordinates would, or
// before the last four.
int32_t SwirlMixRow(const SwirlRow& row, int32_t x0, int32_t n, const PixelMix32& mix);

// The same (blends or copies) for columns x0 .. x0 + n - 1 (n a multiple
// of 8, 1 <= x0, x0 + n - 1 <= width / 2) of row y (1 <= y <= height / 2)
// and for their mirror images, columns width - x of rows y and height - y;
// every distance of the picture lies in the table (r up to 4096).
void SwirlMixMirrored(const SwirlRow& row, int32_t x0, int32_t n, const PixelMix32& mix);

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
// pixel holding the mapped point of the output pixel's centre, where that
// lies inside the source and (PERSPECTIVE) on the visible side of the
// horizon; -1 in outX elsewhere.
int32_t NearestWarpPoints(const WarpRow& row, int32_t n, int32_t* outX, int32_t* outY);

// The output pixels of one row of the smooth warp as the mapping and the
// filter leave them: the sampling position (the mapped point less 0.5),
// the filter's ellipse and how the pixel is sampled.
inline constexpr int32_t kSmoothPoints = 256;
enum SmoothKind : int32_t { kTransparent = 0, kBilinear = 1, kEwa = 2 };
struct SmoothPoints {
    double x[kSmoothPoints], y[kSmoothPoints];
    double A[kSmoothPoints], B[kSmoothPoints], C[kSmoothPoints];
    double vLimit[kSmoothPoints], uWidth[kSmoothPoints], slope[kSmoothPoints];
    int32_t kind[kSmoothPoints];
};

// The PERSPECTIVE points of outputs x0 .. x0 + n - 1 of a row, four at a
// time: the mapping, its derivatives and the filter fitted to them, in
// the scalar code's operations; area is the source's (for the filter's
// limit). Returns how many were done.
int32_t PerspectivePoints(const WarpRow& row, int32_t n, int32_t area, SmoothPoints& out, int32_t first);

// What the smooth warp's samplers read of the source.
struct SmoothSource {
    const uint8_t* base;
    int32_t rowLength, width, height, bytesPerPixel;
    vlPixelFormat format;
    const uint8_t* alpha;
    int32_t alphaBytesPerRow;
    const uint8_t* mask;
    int32_t maskBytesPerRow;
    const double* weights;  // the filter's 1024
};

// Samples points first .. first + n - 1: rgba[4 i .. 4 i + 3] receive the
// channels to write (0 .. 255), or rgba[4 i] = -1 for transparent black;
// the EWA sums' samples are added to samples.
void SampleSmooth(const SmoothSource& s, const SmoothPoints& pts, int32_t first, int32_t n, int32_t* rgba,
                  int64_t& samples);

}  // namespace vlpixel::avx2
