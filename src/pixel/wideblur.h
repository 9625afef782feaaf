// The blur with a wide kernel. Each line's sums are first estimated through
// a fast Fourier transform, whose error has a bound; where the estimate
// lies farther than that bound from every step 1..255 of the truncation,
// the exact sum truncates to the same byte, and elsewhere it is taken tap
// by tap in the order of the weights (or read from a table where every tap
// reads one value). So the bytes are those of the direct sums, and a line
// costs about its length x the log of it instead of x the kernel's width.
// Internal to the filters (filter.cpp), which choose it on the faster
// roads when it costs less.
#pragma once

#include <cstdint>

struct vlFilterParams;

namespace vlpixel {

// Whether the transform costs less than the direct sums for a blur with
// the k weights over the rectangle of p.
bool WideBlurPays(const vlFilterParams* p, int64_t k, const double* weights);

// The blur of p (colour and alpha as ConvolvePixels takes them) with the k
// weights: the horizontal pass row by row, its bytes stored in the picture
// as the format holds them, then the vertical pass column by column. False,
// with nothing changed, when its work memory cannot be had.
bool WideBlur(const vlFilterParams* p, int64_t k, const double* weights);

}  // namespace vlpixel
