// AVX2 row functions of the bitmap-set, colour-effect, scaling and
// transform kernels.
#include "pixel/avx2_set.h"

#if defined(__x86_64__) || defined(__i386__)

#include "pixel/avx2_common.h"

namespace vlpixel::avx2 {

namespace {

// The byte at memory offset k of each 32-bit lane, as a number 0 to 255.
VL_AVX2 inline __m256i ByteOfLanes(__m256i v, int k) {
    return _mm256_and_si256(_mm256_srl_epi32(v, _mm_cvtsi32_si128(8 * k)), _mm256_set1_epi32(0xFF));
}

// A 32-bit host word with 0xFF everywhere but the byte at memory offset k.
inline int AllButByte(int k) { return static_cast<int>(~NativeByteMask(k)); }

// a + ((b - a) x f >> 16) on 16-bit lanes, f a fraction 0 to 65535 held
// as a signed 16-bit number: the signed high product is off by b - a where
// f is 32768 or more, which is added back.
VL_AVX2 inline __m256i Lerp16(__m256i a, __m256i b, __m256i f) {
    const __m256i d = _mm256_sub_epi16(b, a);
    const __m256i high = _mm256_mulhi_epi16(d, f);
    return _mm256_add_epi16(a, _mm256_add_epi16(high, _mm256_and_si256(d, _mm256_srai_epi16(f, 15))));
}

// Two neighbouring pixels of a row, as eight bytes.
inline __m128i PixelPair(const uint8_t* row, int64_t x) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * x));
}

}  // namespace

VL_AVX2 int32_t GrayRow32(uint8_t* p, int32_t n, Offsets32 o, bool blackAndWhite) {
    const __m256d wr = _mm256_set1_pd(0.299), wg = _mm256_set1_pd(0.587), wb = _mm256_set1_pd(0.114);
    const __m256i colour = _mm256_set1_epi32(AllButByte(o.a));
    const __m256i spread = _mm256_set1_epi32(0x01010101);
    // The luma of four pixels, in the scalar order of operations.
    auto luma = [&](__m128i r, __m128i g, __m128i b) __attribute__((target("avx2"))) {
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wr, _mm256_cvtepi32_pd(r)),
                                                        _mm256_mul_pd(wg, _mm256_cvtepi32_pd(g))),
                                          _mm256_mul_pd(wb, _mm256_cvtepi32_pd(b)));
        return _mm256_cvttpd_epi32(sum);
    };
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = Load(p + 4 * i);
        const __m256i r = ByteOfLanes(v, o.r), g = ByteOfLanes(v, o.g), b = ByteOfLanes(v, o.b);
        const __m128i lo = luma(_mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b));
        const __m128i hi = luma(_mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1),
                                _mm256_extracti128_si256(b, 1));
        __m256i y = _mm256_set_m128i(hi, lo);
        if (blackAndWhite)
            y = _mm256_and_si256(_mm256_cmpgt_epi32(y, _mm256_set1_epi32(128)), _mm256_set1_epi32(0xFF));
        Store(p + 4 * i, _mm256_and_si256(_mm256_mullo_epi32(y, spread), colour));
    }
    return i;
}

VL_AVX2 int32_t MixRow32(uint8_t* d, const uint8_t* s, const uint8_t* maskRow, int32_t col, int32_t n,
                         int32_t keep, int alphaOffset) {
    const __m256i colour = _mm256_set1_epi32(AllButByte(alphaOffset));
    const __m256i weight = _mm256_set1_epi8(static_cast<char>(keep));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const unsigned bits = maskRow ? MaskWindow(maskRow, col + i) : 0xFF;
        if (bits == 0) continue;
        const __m256i sv = Load(s + 4 * i), dv = Load(d + 4 * i);
        // keep 0 takes the source; BlendBytes is exact for 1 to 255.
        __m256i r = keep == 0 ? sv : BlendBytes(sv, dv, weight);
        r = _mm256_and_si256(r, colour);
        if (bits != 0xFF) r = _mm256_blendv_epi8(dv, r, LanesOfBits(bits));
        Store(d + 4 * i, r);
    }
    return i;
}

VL_AVX2 int32_t MirrorRow32(uint8_t* row, int32_t n) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int32_t k = 0;
    for (; 2 * (k + 8) <= n; k += 8) {
        uint8_t* a = row + 4 * static_cast<ptrdiff_t>(k);
        uint8_t* b = row + 4 * (static_cast<ptrdiff_t>(n) - k - 8);
        const __m256i va = Load(a), vb = Load(b);
        Store(a, _mm256_permutevar8x32_epi32(vb, reverse));
        Store(b, _mm256_permutevar8x32_epi32(va, reverse));
    }
    return k;
}

VL_AVX2 int32_t BilinearRow32(uint8_t* d, const uint8_t* row0, const uint8_t* row1, int32_t n, int64_t step,
                              int32_t fy, int alphaOffset) {
    const __m256i fyv = _mm256_set1_epi16(static_cast<short>(fy));
    const __m128i colour = _mm_set1_epi32(AllButByte(alphaOffset));
    int64_t position = 0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        int64_t x[4];
        uint64_t f[4];
        for (int k = 0; k < 4; ++k, position += step) {
            x[k] = position >> 16;
            f[k] = static_cast<uint64_t>(position & 0xFFFF) * 0x0001000100010001ull;  // in all four channels
        }
        // Left and right neighbours of the four columns in each row.
        auto split = [&](const uint8_t* row, __m256i& left, __m256i& right) __attribute__((target("avx2"))) {
            const __m128 a = _mm_castsi128_ps(_mm_unpacklo_epi64(PixelPair(row, x[0]), PixelPair(row, x[1])));
            const __m128 b = _mm_castsi128_ps(_mm_unpacklo_epi64(PixelPair(row, x[2]), PixelPair(row, x[3])));
            left = _mm256_cvtepu8_epi16(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
            right = _mm256_cvtepu8_epi16(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
        };
        __m256i tl, tr, bl, br;
        split(row0, tl, tr);
        split(row1, bl, br);
        const __m256i fx = _mm256_setr_epi64x(static_cast<long long>(f[0]), static_cast<long long>(f[1]),
                                              static_cast<long long>(f[2]), static_cast<long long>(f[3]));
        const __m256i v = Lerp16(Lerp16(tl, tr, fx), Lerp16(bl, br, fx), fyv);
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_and_si128(bytes, colour));
    }
    return i;
}

}  // namespace vlpixel::avx2

#else

namespace vlpixel::avx2 {
int32_t GrayRow32(uint8_t*, int32_t, Offsets32, bool) { return 0; }
int32_t MixRow32(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int) { return 0; }
int32_t MirrorRow32(uint8_t*, int32_t) { return 0; }
int32_t BilinearRow32(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int64_t, int32_t, int) { return 0; }
}  // namespace vlpixel::avx2

#endif
