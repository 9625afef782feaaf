// Row functions in AVX2 for the faster kernel path. Each handles whole
// groups of eight pixels from the start of the row and returns how many
// pixels it did (n rounded down to a multiple of 8); the caller finishes the
// row with its scalar code. Callers reach them only when the path is Avx2,
// so they never run on a processor without AVX2. Every function gives
// exactly the bytes of the scalar loop it replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel/internal.h"

namespace vlpixel::avx2 {

// dst = the shuffled source pixel, with the bytes set in keep (a host
// word) taken from the destination instead.
int32_t ShuffleRow32(uint8_t* dst, const uint8_t* src, int32_t n, Shuffle32 shuffle, uint32_t keep);

// Copies the source pixel (shuffled when shuffle is given) where the mask
// bit of column col + i is set.
int32_t MaskRow32(uint8_t* dst, const uint8_t* src, const uint8_t* maskRow, int32_t col, int32_t n,
                  const Shuffle32* shuffle);

// Copies the source pixel where the plane byte is not 0.
int32_t PlaneCopyRow32(uint8_t* dst, const uint8_t* src, const uint8_t* plane, int32_t n);

// Blends the source into the destination with the plane bytes as weights
// (0 keeps, 255 copies the source word, else the colour bytes blended and
// the bytes outside colourBytes (a host word) set to 0). With src NULL the
// source is the one pixel paint (a host word). weightMode turns plane
// bytes into weights: 1 as they are, 0 any non-zero byte is 255, 4 the
// quarter scale (64 is 255, else (v x 4) & 252).
int32_t BlendRow32(uint8_t* dst, const uint8_t* src, uint32_t paint, const uint8_t* alpha, int32_t n,
                   uint32_t colourBytes, int weightMode);

// BlendRow32 of the colour paint by weights as they are (weightMode 1, no
// source), with the weights it did set to 0 and, when copy is not NULL,
// the finished pixels also written there (copy shares no memory with dst
// or alpha). Weights all 255 only write the colour, without reading the
// destination. The lines of dstAhead and copyAhead (NULL: none), rows
// as long as this one, are asked for along the way.
int32_t BlendColourRowClearing32(uint8_t* dst, uint8_t* copy, uint32_t paint, uint8_t* alpha, int32_t n,
                                 uint32_t colourBytes, const uint8_t* dstAhead, const uint8_t* copyAhead);

// dst[i] = factor x src[i] / 255 (truncated) for factor 0 to 255, 32 bytes
// at a time; dst is src or lies apart from it. Returns a multiple of 32.
int64_t ScaleAlphaRun(uint8_t* dst, const uint8_t* src, int64_t n, int32_t factor);

// One row of the threshold over a reveal map, 32 pixels at a time: pixel
// i is shown where (map[i] < threshold) differs from invert. byteMode:
// dst[i] is src[i] where shown, else 0. 1-bit (columns from 0, most
// significant bit first): the bit is set where shown and, with a source
// row, its bit is set. Returns a multiple of 32.
int32_t ThresholdRow(uint8_t* dst, const uint8_t* src, const uint8_t* map, int32_t n, int32_t threshold,
                     bool invert, bool byteMode);

// One row of the threshold's reveal of 32-bit pixels, 8 at a time: pixel i
// is the shown row's where (map[i] < threshold) differs from invert, else
// the hidden row's; dst may be either row. Returns a multiple of 8.
int32_t ThresholdSelectRow32(uint8_t* dst, const uint8_t* shown, const uint8_t* hidden, const uint8_t* map, int32_t n,
                             int32_t threshold, bool invert);

// ARGB host words of 32-bit pixels, a rectangle of rows (strides in
// bytes): the shuffled pixel (its colour bytes moved into place, alpha 0),
// the weight byte in the top byte and key or'ed in where the weight is 0;
// weights NULL: every weight 0. Returns the columns done in every row (n
// rounded down to a multiple of 8).
int32_t PixelsToWordsRect32(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                            Shuffle32 shuffle, const uint8_t* weights, ptrdiff_t weightStride, uint32_t key, int32_t n,
                            int32_t rows);

// Stores the host word n times.
int32_t FillRow32(uint8_t* dst, int32_t n, uint32_t word);

// Copies the source pixels with stores that go around the cache; dst must
// lie on a 32-byte boundary. StreamFence orders them before what follows.
int32_t StreamRow32(uint8_t* dst, const uint8_t* src, int32_t n);
void StreamFence();

// n 32-bit pixels copied, those from dst's first 32-byte boundary to the
// last whole group of eight by StreamRow32 (all by plain copies when dst
// is not on a 4-byte boundary); StreamFence after the last.
inline void StreamPixels32(uint8_t* dst, const uint8_t* src, int32_t n) {
    const auto misalignment = reinterpret_cast<uintptr_t>(dst) % 32;
    int32_t head = misalignment == 0 ? 0 : static_cast<int32_t>((32 - misalignment) / 4);
    if (misalignment % 4 != 0 || head > n) head = n;
    std::memcpy(dst, src, static_cast<size_t>(head) * 4);
    const int32_t done = head + StreamRow32(dst + 4 * head, src + 4 * head, n - head);
    std::memcpy(dst + 4 * done, src + 4 * done, static_cast<size_t>(n - done) * 4);
}

}  // namespace vlpixel::avx2
