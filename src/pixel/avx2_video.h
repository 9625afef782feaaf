// AVX2 row functions of the YUV frame converters. Each converts whole
// groups of sixteen pixels from the start of its rows and returns how many
// it did; the caller finishes the rows with its scalar code, reaches them
// only on the Avx2 path, and gets exactly the bytes of the scalar
// equations (video.h).
#pragma once

#include <cstdint>

#include "pixel/internal.h"

namespace vlpixel::avx2 {

// How converted pixels are stored.
struct YUVStore {
    int32_t bytesPerPixel;  // 4, 3 or 2
    // 4 and 3 bytes: destination byte k takes byte index[k] of the host word
    // 0x00RRGGBB (0x80: zero); 3 bytes use index[0..2].
    Shuffle32 shuffle;
    // 2 bytes: blue in the high field, 5-bit green, the two bytes exchanged.
    bool bgr, fifteen, pc;
};

// Row d0 from the luma row y0 and, when d1 is given, row d1 from y1, both
// with the chroma rows u and v (one sample per two pixels).
int32_t YUVRows(uint8_t* d0, uint8_t* d1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                const uint8_t* v, int32_t n, const YUVStore& store);

// One row whose pixels each have their own chroma sample (u[i], v[i]).
int32_t YUVRowPerPixel(uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n,
                       const YUVStore& store);

}  // namespace vlpixel::avx2
