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

// Exchanges pixel c and pixel n - 1 - c of a 32-bit row for c below the
// returned count k (a multiple of 8, 2k <= n), eight from each end at a
// time; the caller mirrors the k .. n - k - 1 middle.
int32_t MirrorRow32(uint8_t* row, int32_t n);

// Bilinear scaling of one row of 32-bit pixels, four at a time: column c
// samples source column (c x step) >> 16 and the one after it in both rows
// with fraction (c x step) & 0xFFFF, the rows mixed with fraction fy; the
// alpha byte is 0. The caller guarantees that every column read lies
// inside the rows.
int32_t BilinearRow32(uint8_t* d, const uint8_t* row0, const uint8_t* row1, int32_t n, int64_t step, int32_t fy,
                      int alphaOffset);

}  // namespace vlpixel::avx2
