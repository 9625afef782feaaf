// AVX2 row functions of the bitmap-set, colour-effect, scaling and
// transform kernels.
#include "pixel/avx2_set.h"

#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)

#include "pixel/avx2_common.h"
#include "pixel/path.h"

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

// Sixteen 16-bit lanes.
VL_AVX2 inline __m256i Lanes(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The source positions of four destination columns of an affine row,
// sampled at the pixels' centres (the scalar kernel's SampleAt): nearest
// the pixel holding the point, with neighbours the four pixels whose
// centres surround it and the fractions, indices held inside the source.
struct AffineSamples {
    __m128i x0, y0, x1, y1;
    __m256d fx, fy;
};

VL_AVX2 inline AffineSamples SampleFour(const AffineRow& r, __m256d X, bool neighbours) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d lastX = _mm256_set1_pd(r.lastX), lastY = _mm256_set1_pd(r.lastY), one = _mm256_set1_pd(1.0);
    const __m256d det = _mm256_set1_pd(r.det);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d dx = _mm256_sub_pd(_mm256_add_pd(X, half), _mm256_set1_pd(r.ox));
    const __m256d sx = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(r.m3), dx), _mm256_set1_pd(r.rowX)), det);
    const __m256d sy = _mm256_div_pd(_mm256_sub_pd(_mm256_set1_pd(r.rowY), _mm256_mul_pd(_mm256_set1_pd(r.m1), dx)), det);
    // max gives its second operand for NaN: 0, as the scalar holding does.
    auto hold = [&](__m256d v, __m256d last) __attribute__((target("avx2"))) {
        return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, zero), last));
    };
    AffineSamples s;
    if (!neighbours) {
        s.x0 = hold(_mm256_floor_pd(sx), lastX);
        s.y0 = hold(_mm256_floor_pd(sy), lastY);
        return s;
    }
    const __m256d u = _mm256_sub_pd(sx, half), v = _mm256_sub_pd(sy, half);
    const __m256d fu = _mm256_floor_pd(u), fv = _mm256_floor_pd(v);
    s.x0 = hold(fu, lastX);
    s.y0 = hold(fv, lastY);
    s.x1 = hold(_mm256_add_pd(fu, one), lastX);
    s.y1 = hold(_mm256_add_pd(fv, one), lastY);
    s.fx = _mm256_sub_pd(u, fu);
    s.fy = _mm256_sub_pd(v, fv);
    return s;
}

// The four source pixels at (x, y), with one gather (the faster way for
// the single fetch of nearest sampling) ...
VL_AVX2 inline __m128i GatherFour(const AffineRow& r, __m128i x, __m128i y) {
    const __m256i index = _mm256_add_epi64(
        _mm256_mul_epi32(_mm256_cvtepi32_epi64(y), _mm256_set1_epi64x(r.srcRowLength)), _mm256_cvtepi32_epi64(x));
    return _mm256_i64gather_epi32(reinterpret_cast<const int*>(r.src), index, 4);
}

// ... or with four loads (faster for the four fetches of smoothing).
VL_AVX2 inline __m128i LoadFour(const AffineRow& r, __m128i x, __m128i y) {
    alignas(16) int32_t xs[4], ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
    auto at = [&](int k) {
        int32_t v;
        std::memcpy(&v, r.src + 4 * (static_cast<ptrdiff_t>(ys[k]) * r.srcRowLength + xs[k]), 4);
        return v;
    };
    return _mm_setr_epi32(at(0), at(1), at(2), at(3));
}

// The alpha plane's bytes at (x, y) of four samples, as 32-bit lanes.
VL_AVX2 inline __m128i AlphaFour(const AffineRow& r, __m128i x, __m128i y) {
    alignas(16) int32_t xs[4], ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
    auto at = [&](int k) { return int32_t{r.srcAlpha[static_cast<ptrdiff_t>(ys[k]) * r.srcAlphaBytesPerRow + xs[k]]}; };
    return _mm_setr_epi32(at(0), at(1), at(2), at(3));
}

// Stores the low bytes of four 32-bit lanes.
VL_AVX2 inline void StoreFourBytes(uint8_t* p, __m128i v) {
    const int32_t packed = _mm_cvtsi128_si32(_mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1,
                                                                                 -1, -1, -1, -1, -1, -1)));
    std::memcpy(p, &packed, 4);
}

// The channel at byte offset k of four pixels, as doubles.
VL_AVX2 inline __m256d ChannelOf(__m128i v, int k) {
    return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(v, _mm_cvtsi32_si128(8 * k)), _mm_set1_epi32(0xFF)));
}

}  // namespace

VL_AVX2 int32_t GrayRow32(uint8_t* p, int32_t n, Offsets32 o, bool blackAndWhite) {
    const __m256d wr = _mm256_set1_pd(0.299), wg = _mm256_set1_pd(0.587), wb = _mm256_set1_pd(0.114);
    // Byte 0 of each lane into its colour bytes, 0 into its alpha byte.
    alignas(32) uint8_t control[32];
    for (int k = 0; k < 32; ++k) control[k] = (k & 3) == o.a ? 0x80 : static_cast<uint8_t>(k & ~3 & 15);
    const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(control));
    // The luma of four pixels, in the scalar order of operations.
    auto luma = [&](__m128i r, __m128i g, __m128i b) __attribute__((target("avx2"))) {
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wr, _mm256_cvtepi32_pd(r)),
                                                        _mm256_mul_pd(wg, _mm256_cvtepi32_pd(g))),
                                          _mm256_mul_pd(wb, _mm256_cvtepi32_pd(b)));
        return _mm256_cvttpd_epi32(sum);
    };
    // The luma is floor(S / 1000) with S = 299 R + 587 G + 114 B exactly,
    // unless S is a multiple of 1000: then the exact value is a whole
    // number, the double sum may fall just below it, and only the double
    // arithmetic itself tells. S / 1000 in single precision is within
    // 3e-5 of the truth, so it truncates right whenever S is no multiple,
    // and a multiple shows as a quotient that close to a whole number.
    alignas(32) int16_t w[16] = {};
    for (int k = 0; k < 16; k += 4) w[k + o.r] = 299, w[k + o.g] = 587, w[k + o.b] = 114;
    const __m256i weights = _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
    const __m256 thousandth = _mm256_set1_ps(0.001f);
    const __m256 nearZero = _mm256_set1_ps(0.0005f), nearOne = _mm256_set1_ps(0.9995f);
    const __m256i zero = _mm256_setzero_si256();
    // The quick luma of eight pixels, and the lanes it cannot answer.
    auto quick = [&](__m256i v, __m256i& bad) __attribute__((target("avx2"))) {
        // Pixels 0, 1 | 4, 5 and 2, 3 | 6, 7 widened: their pair sums come
        // out of the horizontal add in pixel order.
        const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), weights);
        const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), weights);
        const __m256 quotient = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_hadd_epi32(lo, hi)), thousandth);
        const __m256i y = _mm256_cvttps_epi32(quotient);
        // A multiple of 1000 lands within 3e-5 of a whole number, any other
        // sum at least 0.001 - 3e-5 from one.
        const __m256 fraction = _mm256_sub_ps(quotient, _mm256_cvtepi32_ps(y));
        bad = _mm256_castps_si256(_mm256_or_ps(_mm256_cmp_ps(fraction, nearZero, _CMP_LT_OQ),
                                               _mm256_cmp_ps(fraction, nearOne, _CMP_GT_OQ)));
        return y;
    };
    auto exact = [&](__m256i v) __attribute__((target("avx2"))) {
        const __m256i r = ByteOfLanes(v, o.r), g = ByteOfLanes(v, o.g), b = ByteOfLanes(v, o.b);
        const __m128i l = luma(_mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b));
        const __m128i h = luma(_mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1),
                               _mm256_extracti128_si256(b, 1));
        return _mm256_set_m128i(h, l);
    };
    auto pixels = [&](__m256i y) __attribute__((target("avx2"))) {
        if (blackAndWhite)
            y = _mm256_and_si256(_mm256_cmpgt_epi32(y, _mm256_set1_epi32(128)), _mm256_set1_epi32(0xFF));
        return _mm256_shuffle_epi8(y, spread);
    };
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v0 = Load(p + 4 * i), v1 = Load(p + 4 * i + 32);
        __m256i bad0, bad1;
        __m256i y0 = quick(v0, bad0), y1 = quick(v1, bad1);
        if (_mm256_movemask_epi8(_mm256_or_si256(bad0, bad1))) {
            if (_mm256_movemask_epi8(bad0)) y0 = exact(v0);
            if (_mm256_movemask_epi8(bad1)) y1 = exact(v1);
        }
        Store(p + 4 * i, pixels(y0));
        Store(p + 4 * i + 32, pixels(y1));
    }
    for (; i + 8 <= n; i += 8) {
        const __m256i v = Load(p + 4 * i);
        __m256i bad;
        __m256i y = quick(v, bad);
        if (_mm256_movemask_epi8(bad)) y = exact(v);
        Store(p + 4 * i, pixels(y));
    }
    return i;
}

VL_AVX2 int32_t MixRow32(uint8_t* d, const uint8_t* s, const uint8_t* maskRow, int32_t col, int32_t n,
                         int32_t keep, int alphaOffset) {
    const __m256i colour = _mm256_set1_epi32(AllButByte(alphaOffset));
    const __m256i weight = _mm256_set1_epi8(static_cast<char>(keep));
    // keep 0 takes the source; BlendBytes is exact for 1 to 255.
    auto mix = [&](__m256i sv, __m256i dv) __attribute__((target("avx2"))) {
        return _mm256_and_si256(keep == 0 ? sv : BlendBytes(sv, dv, weight), colour);
    };
    int32_t i = 0;
    if (!maskRow) {
        for (; i + 16 <= n; i += 16) {
            const __m256i a = mix(Load(s + 4 * i), Load(d + 4 * i));
            const __m256i b = mix(Load(s + 4 * i + 32), Load(d + 4 * i + 32));
            Store(d + 4 * i, a);
            Store(d + 4 * i + 32, b);
        }
        for (; i + 8 <= n; i += 8) Store(d + 4 * i, mix(Load(s + 4 * i), Load(d + 4 * i)));
        return i;
    }
    for (; i + 8 <= n; i += 8) {
        const unsigned bits = MaskWindow(maskRow, col + i);
        if (bits == 0) continue;
        const __m256i dv = Load(d + 4 * i);
        __m256i r = mix(Load(s + 4 * i), dv);
        if (bits != 0xFF) r = _mm256_blendv_epi8(dv, r, LanesOfBits(bits));
        Store(d + 4 * i, r);
    }
    return i;
}

VL_AVX2 int32_t TintRow32(uint8_t* p, int32_t n, Offsets32 o, uint32_t colour, int32_t level) {
    uint8_t target[4] = {};
    target[o.r] = static_cast<uint8_t>(colour >> 16);
    target[o.g] = static_cast<uint8_t>(colour >> 8);
    target[o.b] = static_cast<uint8_t>(colour);
    int32_t word;
    std::memcpy(&word, target, 4);
    const __m256i towards = _mm256_set1_epi32(word);
    const __m256i keep = _mm256_set1_epi32(AllButByte(o.a));
    const __m256i weight = _mm256_set1_epi8(static_cast<char>(level));
    // Level 0 keeps the colour bytes; BlendBytes is exact for 1 to 255.
    auto tint = [&](__m256i v) __attribute__((target("avx2"))) {
        return _mm256_and_si256(level == 0 ? v : BlendBytes(v, towards, weight), keep);
    };
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = tint(Load(p + 4 * i)), b = tint(Load(p + 4 * i + 32));
        Store(p + 4 * i, a);
        Store(p + 4 * i + 32, b);
    }
    for (; i + 8 <= n; i += 8) Store(p + 4 * i, tint(Load(p + 4 * i)));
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

VL_AVX2 int32_t BilinearColumns32(int16_t* out, const uint8_t* row, int32_t first, int32_t n, int64_t step) {
    // The fractions come from 16.16 positions in vector lanes (every one
    // used lies below (source width - 1) x 65536, so they fit 32 bits
    // unsigned); the columns from the same positions counted in 64 bits.
    __m128i lanes = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(first * step)),
                                   _mm_mullo_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(static_cast<int>(step))));
    const __m128i advance = _mm_set1_epi32(static_cast<int>(4 * step));
    const __m128i low = _mm_set1_epi32(0xFFFF);
    // The low 16 bits of each 64-bit lane into its four 16-bit lanes.
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9,  //
                                            0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9);
    // A column's pixel and the next, in the low or high half.
    auto pairs = [row](int64_t a, int64_t b) __attribute__((target("avx2"))) {
        const __m128d l = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * a)));
        return _mm_castpd_ps(_mm_loadh_pd(l, reinterpret_cast<const double*>(row + 4 * b)));
    };
    int64_t position = first * step;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, lanes = _mm_add_epi32(lanes, advance)) {
        const int64_t x0 = position >> 16, x1 = (position + step) >> 16, x2 = (position + 2 * step) >> 16,
                      x3 = (position + 3 * step) >> 16;
        position += 4 * step;
        const __m128 a = pairs(x0, x1), b = pairs(x2, x3);
        const __m256i left = _mm256_cvtepu8_epi16(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
        const __m256i right = _mm256_cvtepu8_epi16(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
        const __m256i fx = _mm256_shuffle_epi8(_mm256_cvtepu32_epi64(_mm_and_si128(lanes, low)), spread);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), Lerp16(left, right, fx));
    }
    return i;
}

VL_AVX2 int32_t BilinearRows32(uint8_t* d, const int16_t* top, const int16_t* bottom, int32_t n, int32_t fy,
                               int alphaOffset) {
    const __m256i fyv = _mm256_set1_epi16(static_cast<short>(fy));
    const __m256i colour = _mm256_set1_epi32(AllButByte(alphaOffset));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Pixels 0 .. 3 and 4 .. 7; packing interleaves their halves.
        const __m256i a = Lerp16(Lanes(top + 4 * i), Lanes(bottom + 4 * i), fyv);
        const __m256i b = Lerp16(Lanes(top + 4 * i + 16), Lanes(bottom + 4 * i + 16), fyv);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        Store(d + 4 * i, _mm256_and_si256(bytes, colour));
    }
    return i;
}

VL_AVX2 int32_t NearestRow32(uint8_t* d, const uint8_t* s, int32_t n, uint32_t step, size_t rowPixels,
                             const uint8_t* ahead) {
    const size_t aheadBytes = rowPixels * 4;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i position = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(step)));
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(8 * step));
    const auto* from = reinterpret_cast<const int*>(s);
    // The prefetches spread over the row: as many cache lines per group of
    // eight pixels as it takes to cover the next row by the row's end.
    const size_t groups = static_cast<size_t>(n / 8) + 1;
    const size_t perGroup = ahead ? (aheadBytes / 64 + groups) / groups : 0;
    size_t fetched = 0;
    int32_t i = 0;
    if (!gGathers) {
        // Without gathers (PixelGathers): a step under two pixels reads the
        // sixteen pixels from the group's first on as two vectors and
        // picks the eight from them, while those lie in the row; else one
        // load a pixel.
        const __m256i seven = _mm256_set1_epi32(7);
        const bool near = step < (2u << 16);
        uint32_t at = 0;
        for (; i + 8 <= n; i += 8) {
            for (size_t k = 0; k < perGroup && fetched < aheadBytes; ++k, fetched += 64) __builtin_prefetch(ahead + fetched);
            const uint32_t first = at >> 16;
            if (near && size_t{first} + 16 <= rowPixels) {
                const __m256i pick = _mm256_sub_epi32(_mm256_srli_epi32(position, 16), _mm256_set1_epi32(int(first)));
                const __m256i low = _mm256_permutevar8x32_epi32(Load(s + 4 * size_t{first}), pick);
                const __m256i high = _mm256_permutevar8x32_epi32(Load(s + 4 * (size_t{first} + 8)), pick);
                Store(d + 4 * i, _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi32(pick, seven)));
            } else {
                for (int k = 0; k < 8; ++k) std::memcpy(d + 4 * (i + k), s + 4 * size_t((at + k * step) >> 16), 4);
            }
            at += 8 * step;
            position = _mm256_add_epi32(position, advance);
        }
        return i;
    }
    for (; i + 8 <= n; i += 8) {
        for (size_t k = 0; k < perGroup && fetched < aheadBytes; ++k, fetched += 64) __builtin_prefetch(ahead + fetched);
        Store(d + 4 * i, _mm256_i32gather_epi32(from, _mm256_srli_epi32(position, 16), 4));
        position = _mm256_add_epi32(position, advance);
    }
    return i;
}

VL_AVX2 int32_t AffineNearestRow32(const AffineRow& r, int32_t first, int32_t n) {
    // Four columns from column X on, through the double formula.
    auto four = [&r](int32_t X) __attribute__((target("avx2"))) {
        const AffineSamples s = SampleFour(r, _mm256_add_pd(_mm256_set1_pd(X), _mm256_setr_pd(0, 1, 2, 3)), false);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.dst + 4 * static_cast<ptrdiff_t>(X)), GatherFour(r, s.x0, s.y0));
        if (r.srcAlpha != nullptr) StoreFourBytes(r.dstAlpha + X, AlphaFour(r, s.x0, s.y0));
    };
    int32_t i = 0;
    if (r.fixed != nullptr) {
        const AffineFixed& f = *r.fixed;
        const int shift = 32 - f.fraction;
        const __m128i fraction = _mm_cvtsi32_si128(f.fraction);
        const __m256i laneX = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.laneX));
        const __m256i laneY = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.laneY));
        const __m256i fractionBits = _mm256_set1_epi32((1 << f.fraction) - 1);
        const __m256i nearUnits = _mm256_set1_epi32(f.nearUnits), nearWidth = _mm256_set1_epi32(2 * f.nearUnits);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i lastX = _mm256_set1_epi32(r.lastX), lastY = _mm256_set1_epi32(r.lastY);
        const __m256i rowLength = _mm256_set1_epi32(r.srcRowLength);
        const __m256i alphaBytesPerRow = _mm256_set1_epi32(r.srcAlphaBytesPerRow);
        const __m256i lastAlphaRead = _mm256_set1_epi32(f.lastAlpha - 3);
        // The low byte of each 32-bit lane, lanes 0 .. 3 and 4 .. 7 in the
        // low four bytes of each half.
        const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                  0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const auto* pixels = reinterpret_cast<const int*>(r.src);
        const auto* alpha = reinterpret_cast<const int*>(r.srcAlpha);
        const bool gathers = gGathers;
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        // The count columns from X on, their points at x and y (in 2^-32)
        // and the lanes' offsets; false, with nothing done, where a point
        // is unsure. A last group of fewer than eight reads and writes
        // only its own lanes.
        auto group = [&](auto whole, int32_t X, int64_t x, int64_t y, int32_t count) __attribute__((target("avx2"))) {
            const __m256i vx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(x >> shift)), laneX);
            const __m256i vy = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(y >> shift)), laneY);
            // Within nearUnits of a whole number: (v + near) mod 2^fraction
            // below 2 near.
            __m256i unsure = _mm256_or_si256(
                _mm256_cmpgt_epi32(nearWidth, _mm256_and_si256(_mm256_add_epi32(vx, nearUnits), fractionBits)),
                _mm256_cmpgt_epi32(nearWidth, _mm256_and_si256(_mm256_add_epi32(vy, nearUnits), fractionBits)));
            const __m256i px = _mm256_min_epi32(_mm256_max_epi32(_mm256_sra_epi32(vx, fraction), zero), lastX);
            const __m256i py = _mm256_min_epi32(_mm256_max_epi32(_mm256_sra_epi32(vy, fraction), zero), lastY);
            __m256i alphaIndex = zero;
            if (alpha != nullptr) {
                alphaIndex = _mm256_add_epi32(_mm256_mullo_epi32(py, alphaBytesPerRow), px);
                unsure = _mm256_or_si256(unsure, _mm256_cmpgt_epi32(alphaIndex, lastAlphaRead));
            }
            const __m256i valid = whole ? _mm256_set1_epi32(-1) : _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
            if (!whole) unsure = _mm256_and_si256(unsure, valid);
            if (!_mm256_testz_si256(unsure, unsure)) return false;
            const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(py, rowLength), px);
            uint8_t* d = r.dst + 4 * static_cast<ptrdiff_t>(X);
            if (whole) Store(d, gathers ? _mm256_i32gather_epi32(pixels, index, 4) : LoadEach32<4>(pixels, index));
            else _mm256_maskstore_epi32(reinterpret_cast<int*>(d), valid,
                                        _mm256_mask_i32gather_epi32(zero, pixels, index, valid, 4));
            if (alpha != nullptr) {
                // Four bytes from each sampled one, which lies in the low byte.
                const __m256i read = !whole    ? _mm256_mask_i32gather_epi32(zero, alpha, alphaIndex, valid, 1)
                                     : gathers ? _mm256_i32gather_epi32(alpha, alphaIndex, 1)
                                               : LoadEach32<1>(alpha, alphaIndex);
                const __m256i bytes = _mm256_shuffle_epi8(read, lowBytes);
                const __m128i eight =
                    _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
                if (whole) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.dstAlpha + X), eight);
                } else {
                    alignas(16) uint8_t out[16];
                    _mm_store_si128(reinterpret_cast<__m128i*>(out), eight);
                    std::memcpy(r.dstAlpha + X, out, static_cast<size_t>(count));
                }
            }
            return true;
        };
        int64_t x = r.fixedX + static_cast<int64_t>(first - r.origin) * f.stepX;
        int64_t y = r.fixedY + static_cast<int64_t>(first - r.origin) * f.stepY;
        for (; i + 8 <= n; i += 8, x += 8 * f.stepX, y += 8 * f.stepY) {
            if (!group(std::true_type{}, first + i, x, y, 8)) {
                four(first + i);
                four(first + i + 4);
            }
        }
        if (i < n && group(std::false_type{}, first + i, x, y, n - i)) return n;
    }
    for (; i + 4 <= n; i += 4) four(first + i);
    return i;
}

VL_AVX2 int32_t AffineSmoothRow32(const AffineRow& r, int32_t first, int32_t n) {
    __m256d X = _mm256_add_pd(_mm256_set1_pd(first), _mm256_setr_pd(0, 1, 2, 3));
    const __m256d four = _mm256_set1_pd(4.0), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
    const int offsets[3] = {r.channels.r, r.channels.g, r.channels.b};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, X = _mm256_add_pd(X, four)) {
        const AffineSamples s = SampleFour(r, X, true);
        const __m128i tl = LoadFour(r, s.x0, s.y0), tr = LoadFour(r, s.x1, s.y0);
        const __m128i bl = LoadFour(r, s.x0, s.y1), br = LoadFour(r, s.x1, s.y1);
        const __m256d gx = _mm256_sub_pd(one, s.fx), gy = _mm256_sub_pd(one, s.fy);
        // (1 - fy)((1 - fx) tl + fx tr) + fy((1 - fx) bl + fx br) + 0.5, in
        // the scalar order, held inside 0 .. 255 and truncated.
        auto interpolate = [&](__m128i a, __m128i b, __m128i c, __m128i d) __attribute__((target("avx2"))) {
            const __m256d upper =
                _mm256_mul_pd(gy, _mm256_add_pd(_mm256_mul_pd(gx, _mm256_cvtepi32_pd(a)),
                                                _mm256_mul_pd(s.fx, _mm256_cvtepi32_pd(b))));
            const __m256d lower =
                _mm256_mul_pd(s.fy, _mm256_add_pd(_mm256_mul_pd(gx, _mm256_cvtepi32_pd(c)),
                                                  _mm256_mul_pd(s.fx, _mm256_cvtepi32_pd(d))));
            const __m256d v = _mm256_add_pd(_mm256_add_pd(upper, lower), half);
            return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, zero), top));
        };
        const __m128i byteMask = _mm_set1_epi32(0xFF);
        __m128i out = _mm_setzero_si128();
        for (int k : offsets) {
            const __m128i shift = _mm_cvtsi32_si128(8 * k);
            auto channel = [&](__m128i v) __attribute__((target("avx2"))) {
                return _mm_and_si128(_mm_srl_epi32(v, shift), byteMask);
            };
            const __m128i c = interpolate(channel(tl), channel(tr), channel(bl), channel(br));
            out = _mm_or_si128(out, _mm_sll_epi32(c, shift));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.dst + 4 * (static_cast<ptrdiff_t>(first) + i)), out);
        if (r.srcAlpha != nullptr) {
            StoreFourBytes(r.dstAlpha + first + i, interpolate(AlphaFour(r, s.x0, s.y0), AlphaFour(r, s.x1, s.y0),
                                                               AlphaFour(r, s.x0, s.y1), AlphaFour(r, s.x1, s.y1)));
        }
    }
    return i;
}

}  // namespace vlpixel::avx2

#else

namespace vlpixel::avx2 {
int32_t GrayRow32(uint8_t*, int32_t, Offsets32, bool) { return 0; }
int32_t MixRow32(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int) { return 0; }
int32_t TintRow32(uint8_t*, int32_t, Offsets32, uint32_t, int32_t) { return 0; }
int32_t MirrorRow32(uint8_t*, int32_t) { return 0; }
int32_t NearestRow32(uint8_t*, const uint8_t*, int32_t, uint32_t, size_t, const uint8_t*) { return 0; }
int32_t AffineNearestRow32(const AffineRow&, int32_t, int32_t) { return 0; }
int32_t AffineSmoothRow32(const AffineRow&, int32_t, int32_t) { return 0; }
int32_t BilinearColumns32(int16_t*, const uint8_t*, int32_t, int32_t, int64_t) { return 0; }
int32_t BilinearRows32(uint8_t*, const int16_t*, const int16_t*, int32_t, int32_t, int) { return 0; }
}  // namespace vlpixel::avx2

#endif
