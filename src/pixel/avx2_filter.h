// Row functions of the filter, oil paint and colour-space kernels:
// the weighted sums of the convolution filters, and AVX2 versions of the
// rows that read and write channels. The AVX2 functions do whole groups
// from the start of the row and return how many lanes or pixels they did;
// the caller finishes the row with its portable code, reaches them only
// on the Avx2 path, and gets exactly the bytes of the portable code.
#pragma once

#include <cstdint>

#include "pixel/internal.h"

namespace vlpixel {

// The weighted sums of one output row of one channel: lane x is
// sum over t of weights[t] x in[t][x], added in the order of t in double
// precision, then held inside 0..255 and truncated. The inputs are whole
// numbers 0..255 held as floats.
struct TapKernel {
    const double* weights;
    int64_t taps;
    // The vector rows may first sum in single precision (weightsF): where
    // that estimate lies farther than bound from every step 1..255 of the
    // truncation, the double sum truncates to the same byte (bound covers
    // both sums' rounding); elsewhere the double sum is taken, or flat[c]
    // where every tap reads the same value c.
    bool estimate;
    float bound;
    const float* weightsF;
    uint8_t flat[256];
    // What tells flat lanes without reading every tap, set per row: taps
    // that all lie in in[0] .. in[0] + rowSpan (rowSpan >= 0), or per lane a
    // count of equal inputs of which need make the lane flat (runs).
    int64_t rowSpan = -1;
    const int32_t* runs = nullptr;
    int32_t need = 0;
};

// Fills the estimate fields (weightsF has room for the taps); without a
// usable bound, or when the processor has no FMA, estimate stays false.
void PrepareTapKernel(TapKernel& kernel, float* weightsF);

// Lanes from .. n - 1, in double precision lane by lane.
void ConvolveTapsPortable(const TapKernel& kernel, const float* const* in, int32_t from, int32_t n, uint8_t* out);

// Held inside 0..255 and truncated; NaN gives 0.
inline uint8_t SumToByte(double v) {
    if (v > 255.0) return 255;
    if (v >= 0.0) return static_cast<uint8_t>(v);
    return 0;
}

}  // namespace vlpixel

namespace vlpixel::avx2 {

// Lanes 0 .. done - 1 of ConvolveTapsPortable.
int32_t ConvolveTaps(const TapKernel& kernel, const float* const* in, int32_t n, uint8_t* out);

// The red, green and blue bytes of 32-bit pixels (at the offsets) as floats.
int32_t LoadChannels32(const uint8_t* p, int32_t n, Offsets32 o, float* r, float* g, float* b);

// 32-bit pixels 0x00RRGGBB (alpha byte 0) from bytes.
int32_t StoreChannels32(uint8_t* p, int32_t n, Offsets32 o, const uint8_t* r, const uint8_t* g, const uint8_t* b);

// runs[i] + 1 where row[i] equals before[i], else 0.
int32_t CountRuns(int32_t* runs, const float* row, const float* before, int32_t n);

// The highest of 256 counts (above 0) and, in increasing order, the
// indices that have it; returns how many.
int32_t TopCounts(const uint32_t* count, uint32_t* top, uint8_t* tops);

// Modulate (m: the turn, the saturation and the lightness factors) and
// contrast (table: the new value of each value byte) of 32-bit pixels in
// place (alpha byte 0), or of channel values in three arrays.
int32_t ModulateRow32(uint8_t* p, int32_t n, Offsets32 o, const double* m);
int32_t ModulateLanes(int32_t* r, int32_t* g, int32_t* b, int32_t n, const double* m);
int32_t ContrastRow32(uint8_t* p, int32_t n, Offsets32 o, const double* table);
int32_t ContrastLanes(int32_t* r, int32_t* g, int32_t* b, int32_t n, const double* table);

// out[i] = in[i] & keep, as floats.
int32_t BytesToFloats(const uint8_t* in, int32_t n, uint8_t keep, float* out);

}  // namespace vlpixel::avx2
