// The 32-bit alpha blend: source pixels onto destination pixels with one
// weight byte each, by the shared rule of alpha.h (weight 0 keeps the
// pixel, 255 takes the source word, anything else blends the colour bytes
// and leaves alpha 0). colourBytes has 0xFF in the bytes of the format
// that hold colour. Source and destination must not overlap.
//
// BlendRow32Plain is the per-pixel reference. The fast forms give exactly
// its bytes. With AVX2 one call blends a whole rectangle eight pixels at a
// time, skipping groups of weight 0 and copying groups of weight 255, and
// finishes a row whose width is not a multiple of eight with one more group
// over its last eight pixels (a clipped layer leaves such rows most of the
// time) instead of a per-pixel loop; rows narrower than eight, and
// processors without AVX2, skip or copy groups of eight the same way and
// blend the rest per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

void BlendRow32Plain(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes);
void BlendRow32Fast(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes);

// width x height pixels; the strides are in bytes from one row to the next.
void BlendRect32Fast(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, const uint8_t* alpha,
                     ptrdiff_t alphaStride, int32_t width, int32_t height, uint32_t colourBytes);

// The background rectangle with the source blended onto it, into the
// destination: the bytes of copying the background there and then
// BlendRect32Fast, in one pass over the pixels. The destination shares no
// memory with the source or the background.
void BlendRect32Onto(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* bg, ptrdiff_t bgStride, const uint8_t* src,
                     ptrdiff_t srcStride, const uint8_t* alpha, ptrdiff_t alphaStride, int32_t width, int32_t height,
                     uint32_t colourBytes);
