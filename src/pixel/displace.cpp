#include "pixel/displace.h"

#include <cmath>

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
    if (r > 0xFFFFFFFFull) r = 0xFFFFFFFFull;
    while (r * r > v) --r;
    while (r < 0xFFFFFFFFull && (r + 1) * (r + 1) <= v) ++r;
    return static_cast<int64_t>(r);
}

}  // namespace vlpixel
