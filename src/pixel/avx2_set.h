// AVX2 row functions of the bitmap-set, colour-effect, scaling and
// transform kernels. Like those of simd.h, each does whole groups of eight
// pixels from the start of the row and returns how many pixels it did; the
// caller finishes the row with its scalar code, reaches them only on the
// Avx2 path, and gets exactly the bytes of the scalar loop.
#pragma once

#include <cstdint>

#include "pixel/internal.h"

namespace vlpixel::avx2 {

// Grey of 32-bit pixels whose channels lie at the offsets: every colour
// byte becomes the luma (or with blackAndWhite 255 above 128, else 0), the
// alpha byte 0.
int32_t GrayRow32(uint8_t* p, int32_t n, Offsets32 o, bool blackAndWhite);

// Mix of 32-bit pixels: each colour byte d becomes s + (keep x (d - s) >> 8)
// (keep 0 to 255), the alpha byte (at alphaOffset) 0; with a mask row only
// where bit col + i is set.
int32_t MixRow32(uint8_t* d, const uint8_t* s, const uint8_t* maskRow, int32_t col, int32_t n, int32_t keep,
                 int alphaOffset);

// Tint of 32-bit pixels whose channels lie at the offsets: each colour
// byte c becomes c + ((t - c) x level >> 8) (level 0 to 255), t the
// colour's channel (colour 0xRRGGBB), the alpha byte 0.
int32_t TintRow32(uint8_t* p, int32_t n, Offsets32 o, uint32_t colour, int32_t level);

// Exchanges pixel c and pixel n - 1 - c of a 32-bit row for c below the
// returned count k (a multiple of 8, 2k <= n), eight from each end at a
// time; the caller mirrors the k .. n - k - 1 middle.
int32_t MirrorRow32(uint8_t* row, int32_t n);

// The horizontal half of bilinear scaling over 32-bit pixels: for columns
// c = first .. first + n - 1, out[4 (c - first) + k] = l + ((r - l) x f >>
// 16) for each byte k, l and r the pixels at source columns (c x step) >>
// 16 and the one after it, f = (c x step) & 0xFFFF. Four columns at a time;
// the caller guarantees that every column read lies inside the row.
int32_t BilinearColumns32(int16_t* out, const uint8_t* row, int32_t first, int32_t n, int64_t step);

// The vertical half: byte k of pixel c becomes top + ((bottom - top) x fy
// >> 16) of the two rows' entries, the alpha byte (at alphaOffset) 0.
int32_t BilinearRows32(uint8_t* d, const int16_t* top, const int16_t* bottom, int32_t n, int32_t fy,
                       int alphaOffset);

// Nearest scaling of one row of 32-bit pixels: pixel c copies source pixel
// (c x step) >> 16. The source row holds rowPixels pixels; the caller
// guarantees that those read lie inside it and that (n + 8) x step fits 32
// bits. The next source row's pixels at ahead (or NULL) are prefetched
// along the way.
int32_t NearestRow32(uint8_t* d, const uint8_t* s, int32_t n, uint32_t step, size_t rowPixels,
                     const uint8_t* ahead);

// Fixed-point stepping of nearest sampling along the rows of one
// transform (see AffineNearestRow32). Positions are counted in units of
// 2^-fraction; a lane's point is trusted only where it lies at least
// nearUnits from a whole number, nearUnits bounding how far the stepped
// point and the point the double formula gives can be apart.
struct AffineFixed {
    int32_t fraction, nearUnits;
    int64_t stepX, stepY;        // the source point's move per column, in 2^-32
    int32_t laneX[8], laneY[8];  // k columns' move, in 2^-fraction
    int32_t lastAlpha;           // the last alpha byte sampled, counted from byte (0, 0)
};

// One destination row of the affine transform over 32-bit pixels.
struct AffineRow {
    const uint8_t* src;  // source pixel (0, 0)
    int32_t srcRowLength;
    int32_t lastX, lastY;  // the source's last column and row
    double m1, m3, ox, det;
    double rowX, rowY;  // m2 (Y + 0.5 - oy) and m0 (Y + 0.5 - oy) of the row
    uint8_t* dst;       // the destination row's pixel 0
    Offsets32 channels;
    // An alpha plane sampled with the pixels (both or neither): the
    // source's byte (0, 0), its bytes per row, and the destination row's
    // byte 0.
    const uint8_t* srcAlpha;
    int32_t srcAlphaBytesPerRow;
    uint8_t* dstAlpha;
    // Nearest sampling with fixed-point stepping, or NULL: the source
    // point of column origin in 2^-32 (the double formula's, rounded).
    const AffineFixed* fixed = nullptr;
    int64_t fixedX = 0, fixedY = 0;
    int32_t origin = 0;
};

// Pixels first .. first + n - 1 of the row, four at a time, sampled at
// their centres mapped back: nearest copies the pixel holding the point,
// smooth interpolates the colour channels of the four pixels whose centres
// surround it in double precision (alpha byte 0); an alpha plane's byte
// is sampled the same way. Returns how many were done. With fixed
// stepping, nearest does eight at a time from integer positions (the
// last few with masked reads and writes, so the whole row) and falls
// back on the double formula for a group where a lane's point lies too
// near a pixel's edge to be sure of the pixel, or where the alpha plane's
// four-byte read would pass its last sampled byte.
int32_t AffineNearestRow32(const AffineRow& row, int32_t first, int32_t n);
int32_t AffineSmoothRow32(const AffineRow& row, int32_t first, int32_t n);

}  // namespace vlpixel::avx2
