// The 32-bit alpha blend of one row: n source pixels onto n destination
// pixels with one weight byte each, by the shared rule of alpha.h (weight 0
// keeps the pixel, 255 takes the source word, anything else blends the
// colour bytes and leaves alpha 0). colourBytes has 0xFF in the bytes of the
// format that hold colour. The rows must not overlap.
//
// BlendRow32Plain is the per-pixel reference. BlendRow32Fast gives exactly
// its bytes: with AVX2 it blends eight pixels at a time and finishes a row
// whose length is not a multiple of eight with one more group over its last
// eight pixels (a clipped layer leaves such a row most of the time) instead
// of a per-pixel loop; rows shorter than eight, and processors without
// AVX2, skip or copy runs of eight weights 0 or 255 and blend the rest per
// pixel.
#pragma once

#include <cstdint>

void BlendRow32Plain(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes);
void BlendRow32Fast(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes);

// True when BlendRow32Fast runs its AVX2 form on this processor.
bool BlendRow32HasAvx2();
