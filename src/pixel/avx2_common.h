// Inline helpers shared by the AVX2 row functions. Included only by the
// files whose functions carry the AVX2 target.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel/internal.h"

#define VL_AVX2 __attribute__((target("avx2")))

namespace vlpixel::avx2 {

VL_AVX2 inline __m256i ShuffleControl(Shuffle32 s) {
    alignas(32) uint8_t c[32];
    for (int lanePixel = 0; lanePixel < 8; ++lanePixel) {
        const int base = (lanePixel & 3) * 4;  // offsets are within each 128-bit lane
        for (int k = 0; k < 4; ++k)
            c[lanePixel * 4 + k] = s.index[k] == 0x80 ? 0x80 : static_cast<uint8_t>(base + s.index[k]);
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
}

// All-ones lanes where the mask bit of the lane's pixel is set (pixel 0 in
// bit 7).
VL_AVX2 inline __m256i LanesOfBits(unsigned bits) {
    const __m256i sel = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), sel), sel);
}

VL_AVX2 inline __m256i LoadWeights(const uint8_t* alpha) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha)));
}

// Weight k of the eight bytes of w (the first in memory is 0) in the four
// bytes of pixel k.
VL_AVX2 inline __m256i SpreadWeights(uint64_t w) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,  //
                                            4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    return _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(w)), spread);
}

VL_AVX2 inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VL_AVX2 inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The 32-bit words at base + Scale x index of the eight lanes, one load
// each: what _mm256_i32gather_epi32(base, index, Scale) reads, for the
// processors where single loads are the faster (PixelGathers).
template <int Scale>
VL_AVX2 inline __m256i LoadEach32(const void* base, __m256i index) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    int v[8];
    for (int k = 0; k < 8; ++k)
        std::memcpy(&v[k], static_cast<const uint8_t*>(base) + ptrdiff_t{Scale} * at[k], 4);
    return _mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

// (d x (256 - a) + s x a) >> 8 per byte, which equals d + ((s - d) x a >> 8)
// with an arithmetic shift; a holds the weight in every byte of its pixel.
// Exact for weights 1 to 255 (256 - 0 does not fit a byte, so callers
// replace the lanes of weight 0): with d' = d - 128 and s' = s - 128 the sum is d' (256 - a) + s' a + 32768,
// whose first part a signed multiply-add of byte pairs gives without
// overflow.
VL_AVX2 inline __m256i BlendBytes(__m256i d, __m256i s, __m256i a) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i half = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i ds = _mm256_xor_si256(d, bias), ss = _mm256_xor_si256(s, bias);
    const __m256i inv = _mm256_sub_epi8(_mm256_setzero_si256(), a);  // 256 - a
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(inv, a), _mm256_unpacklo_epi8(ds, ss));
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(inv, a), _mm256_unpackhi_epi8(ds, ss));
    return _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo, half), 8),
                               _mm256_srli_epi16(_mm256_add_epi16(hi, half), 8));
}

// The 32 mask bits of columns col .. col + 31, column col in bit 31; reads
// only the bytes that hold those columns.
inline uint32_t MaskWindow32(const uint8_t* row, int32_t col) {
    const uint8_t* b = row + (col >> 3);
    const unsigned shift = static_cast<unsigned>(col) & 7;
    uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    if (shift) v = (v << shift) | (uint32_t{b[4]} >> (8 - shift));
    return v;
}

// Bit k set where byte k of the 32 plane bytes is 0.
VL_AVX2 inline uint32_t ZeroBytes32(const uint8_t* p) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(p), _mm256_setzero_si256())));
}
VL_AVX2 inline uint32_t FullBytes32(const uint8_t* p) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(p), _mm256_set1_epi8(-1))));
}

VL_AVX2 inline void Copy32Pixels(uint8_t* dst, const uint8_t* src) {
    for (int k = 0; k < 4; ++k) Store(dst + 32 * k, Load(src + 32 * k));
}


}  // namespace vlpixel::avx2

#endif
