/*
 * Builds what the displacement kernels read: sine and cosine tables, an exact integer square root,
 * and a buffer holding two pictures interleaved. PixelPairsRead tells whether such a buffer is of
 * use, PixelPairsBytes how large it must be (0 meaning do without), and MakePixelPairs fills it.
 */
#include "pixel/displace.h"

#include <cmath>

#include "pixel/pixelpairs.h"

namespace vlpixel {

void FillWaveTables(double* sines, double* cosines) {
    double angle = 0.0;
    for (int32_t k = 0; k < kWaveTableEntries; ++k) {
        if (k > 0) angle += 0.001;
        sines[k] = std::sin(angle);
        if (cosines) cosines[k] = std::cos(angle);
    }
}

int64_t FloorSqrt64(uint64_t v) {
    // The double root is within one of the answer; step to it exactly.
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    // For v near 2^64 the double rounds up to 2^64 and its root to 2^32, whose square wraps to 0
    // in 64 bits; the stepping below would then accept it.
    if (r > 0xFFFFFFFFull) r = 0xFFFFFFFFull;
    while (r * r > v) --r;
    while (r < 0xFFFFFFFFull && (r + 1) * (r + 1) <= v) ++r;
    return static_cast<int64_t>(r);
}

}  // namespace vlpixel

using namespace vlpixel;

bool PixelPairsRead(int32_t bytesPerPixel, vlPixelFormat format) {
    return bytesPerPixel == 4 && Is32BitFormat(format) && gPath == vlPixelPath::Avx2;
}

size_t PixelPairsBytes(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || !PictureFits(width, height) || int64_t{width} * height > INT32_MAX) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 8;
}

void MakePixelPairs(uint32_t* pairs, const void* back, int32_t backRowLength, const void* src, int32_t srcRowLength,
                    int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* const out = pairs + 2 * static_cast<ptrdiff_t>(y) * width;
        const auto* const b = static_cast<const uint32_t*>(back) + static_cast<ptrdiff_t>(y) * backRowLength;
        const auto* const s = static_cast<const uint32_t*>(src) + static_cast<ptrdiff_t>(y) * srcRowLength;
        int32_t x = gPath == vlPixelPath::Avx2 ? avx2::PairRow(out, b, s, width) : 0;
        for (; x < width; ++x) {
            uint8_t* const pair = reinterpret_cast<uint8_t*>(out + 2 * x);
            const auto* const pb = reinterpret_cast<const uint8_t*>(b + x);
            const auto* const ps = reinterpret_cast<const uint8_t*>(s + x);
            // Bytes alternate, back first: back B0 B1 and source S0 S1 become B0 S0 B1 S1. Columns
            // the vector row left over must get this same layout.
            for (int k = 0; k < 4; ++k) pair[2 * k] = pb[k], pair[2 * k + 1] = ps[k];
        }
    }
}
