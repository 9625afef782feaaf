// AVX2 row functions of the filter, stretch, oil paint and colour-space
// kernels.
#include "pixel/avx2_filter.h"

#if defined(__x86_64__) || defined(__i386__)

#include "pixel/avx2_common.h"

#include <cstring>

// Sums weighted taps into bytes, moves pixel channels to and from separate arrays, and counts runs
// and histogram peaks, eight lanes to a vector. ConvolveTaps is the main path: without an estimate
// it goes to the double sums of ExactRow; with one, EstimateGroups stores bytes from
// single-precision sums, NearSteps marks the lanes too close to a whole number, and Settle8
// overwrites those from the flat table or from Exact8. The row functions stop at the last whole
// group and return how far they got. State between calls lives in the caller's arrays, such as the
// run counts.
#define VL_AVX2_FMA __attribute__((target("avx2,fma")))

namespace vlpixel::avx2 {

namespace {

// Eight float lanes held inside 0..255, truncated, as bytes (NaN gives 0).
VL_AVX2 inline void StoreBytes8(uint8_t* out, __m256 v) {
    // The zero must stay the second operand of the max: that operand is what comes back for NaN.
    // The hold comes before the conversion, so the packs below have nothing left to saturate.
    const __m256i i = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Four double lanes the same way, as 32-bit lanes.
VL_AVX2 inline __m128i DoubleBytes4(__m256d v) {
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(255.0)));
}

VL_AVX2 inline void StoreDoubleBytes8(uint8_t* out, __m256d lo, __m256d hi) {
    const __m128i words = _mm_packus_epi32(DoubleBytes4(lo), DoubleBytes4(hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// The exact sums of eight lanes, in the order of the taps.
VL_AVX2 void Exact8(const TapKernel& k, const float* const* in, ptrdiff_t x, uint8_t* out) {
    // Widening a float to double is exact, so rounding arises in the products and sums alone;
    // adding the taps in another order could move a sum across a whole number and change the byte.
    __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
    for (int64_t t = 0; t < k.taps; ++t) {
        const __m256d w = _mm256_broadcast_sd(k.weights + t);
        const float* p = in[t] + x;
        lo = _mm256_add_pd(lo, _mm256_mul_pd(w, _mm256_cvtps_pd(_mm_loadu_ps(p))));
        hi = _mm256_add_pd(hi, _mm256_mul_pd(w, _mm256_cvtps_pd(_mm_loadu_ps(p + 4))));
    }
    StoreDoubleBytes8(out + x, lo, hi);
}

// Sixteen lanes of exact sums at a time.
VL_AVX2 int32_t ExactRow(const TapKernel& k, const float* const* in, int32_t n, uint8_t* out) {
    int32_t x = 0;
    // The four accumulators belong to different lanes, so each lane still adds its taps in index
    // order and gets the same sum as in Exact8. With n = 45 this loop does lanes 0 to 31, the next
    // one 32 to 39, and 40 is returned.
    for (; x + 16 <= n; x += 16) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int64_t t = 0; t < k.taps; ++t) {
            const __m256d w = _mm256_broadcast_sd(k.weights + t);
            const float* p = in[t] + x;
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(w, _mm256_cvtps_pd(_mm_loadu_ps(p))));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(w, _mm256_cvtps_pd(_mm_loadu_ps(p + 4))));
            a2 = _mm256_add_pd(a2, _mm256_mul_pd(w, _mm256_cvtps_pd(_mm_loadu_ps(p + 8))));
            a3 = _mm256_add_pd(a3, _mm256_mul_pd(w, _mm256_cvtps_pd(_mm_loadu_ps(p + 12))));
        }
        StoreDoubleBytes8(out + x, a0, a1);
        StoreDoubleBytes8(out + x + 8, a2, a3);
    }
    for (; x + 8 <= n; x += 8) Exact8(k, in, x, out);
    return x;
}

// Lanes whose estimate lies within the bound of a step 1..255.
VL_AVX2 inline int NearSteps(__m256 f, __m256 bound) {
    // With a bound of 0.01, an estimate of 41.995 is marked, since the double sum may truncate to
    // 41 or 42. An estimate of 0.005 rounds to step 0 and is left alone: a sum on either side of 0
    // gives byte 0. Likewise sums around 256 are held at 255 anyway.
    const __m256 r = _mm256_round_ps(f, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 dist = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(f, r));
    const __m256 near = _mm256_and_ps(_mm256_cmp_ps(dist, bound, _CMP_LT_OQ),
                                      _mm256_and_ps(_mm256_cmp_ps(r, _mm256_set1_ps(1.0f), _CMP_GE_OQ),
                                                    _mm256_cmp_ps(r, _mm256_set1_ps(255.0f), _CMP_LE_OQ)));
    return _mm256_movemask_ps(near);
}

// Eight lanes whose estimate cannot decide: flat lanes (every tap reads
// one value) take the flat table; otherwise the exact sums.
VL_AVX2 void Settle8(const TapKernel& k, const float* const* in, ptrdiff_t x, int near, uint8_t* out) {
    // For lanes found flat through rowSpan or runs, lo keeps the first tap's value, which is then
    // the value of every tap. The scan of the taps further down turns lo into the minimum instead,
    // equal to the maximum where a lane is flat.
    __m256 lo = _mm256_loadu_ps(in[0] + x), hi = lo;
    int flat = 0;
    if (k.rowSpan >= 0) {
        // One row: flat throughout when the whole stretch the taps read
        // holds one value (the last vector overlaps the one before).
        const __m256 first = _mm256_set1_ps(in[0][x]);
        bool same = true;
        // Eight lanes with taps up to rowSpan apart read rowSpan + 8 floats. With rowSpan = 10 the
        // loads start at 0, 8 and 10 and cover floats 0 to 17 without reading beyond them. The
        // break ends the loop once the last load has matched.
        for (int64_t o = 0; same; o += 8) {
            const int64_t at = o < k.rowSpan ? o : k.rowSpan;
            same = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(in[0] + x + at), first, _CMP_EQ_OQ)) == 0xFF;
            if (at == k.rowSpan) break;
        }
        flat = same ? 0xFF : 0;
    } else if (k.runs) {
        // AVX2 compares signed integers for greater-than, so a count of at least need is tested as
        // greater than need - 1.
        flat = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.runs + x)), _mm256_set1_epi32(k.need - 1))));
    }
    // One marked lane that is not flat sends the whole group to the exact sums. Recomputing its
    // unmarked lanes is harmless, because their double sums truncate to the byte already stored.
    if (near & ~flat) {
        if (k.rowSpan >= 0 || k.runs) {
            Exact8(k, in, x, out);
            return;
        }
        for (int64_t t = 1; t < k.taps; ++t) {
            const __m256 v = _mm256_loadu_ps(in[t] + x);
            lo = _mm256_min_ps(lo, v);
            hi = _mm256_max_ps(hi, v);
        }
        flat = _mm256_movemask_ps(_mm256_cmp_ps(lo, hi, _CMP_EQ_OQ));
        if (near & ~flat) {
            Exact8(k, in, x, out);
            return;
        }
    }
    alignas(32) float value[8];
    _mm256_store_ps(value, lo);
    const uint8_t one = k.flat[static_cast<int>(value[0])];
    // The memset writes eight bytes, so it needs all eight lanes marked as well as equal.
    // Otherwise the loop below touches the marked lanes alone, and the rest keep their estimate
    // bytes.
    if (near == 0xFF && _mm256_movemask_ps(_mm256_cmp_ps(lo, _mm256_set1_ps(value[0]), _CMP_EQ_OQ)) == 0xFF) {
        std::memset(out + x, one, 8);  // all eight of one value
        return;
    }
    for (int j = 0; j < 8; ++j)
        if (near & (1 << j)) out[x + j] = k.flat[static_cast<int>(value[j])];
}

// The byte at memory offset k of each 32-bit lane, as a number 0 to 255.
VL_AVX2 inline __m256i ByteLanes(__m256i v, int k) {
    // The shift count goes through a register because k is known at run time. For k = 2 a lane of
    // 0x00AABBCC gives 0xAA.
    return _mm256_and_si256(_mm256_srl_epi32(v, _mm_cvtsi32_si128(8 * k)), _mm256_set1_epi32(0xFF));
}

// Eight bytes into the byte at memory offset k of eight 32-bit lanes.
VL_AVX2 inline __m256i BytesAt(const uint8_t* c, int k) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
    return _mm256_sll_epi32(v, _mm_cvtsi32_si128(8 * k));
}

template <int G>
VL_AVX2_FMA inline void EstimateGroups(const TapKernel& k, const float* const* in, ptrdiff_t x, uint8_t* out) {
    __m256 acc[G];
    for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_ps();
    for (int64_t t = 0; t < k.taps; ++t) {
        const __m256 w = _mm256_broadcast_ss(k.weightsF + t);
        const float* p = in[t] + x;
        for (int g = 0; g < G; ++g) acc[g] = _mm256_fmadd_ps(w, _mm256_loadu_ps(p + 8 * g), acc[g]);
    }
    const __m256 bound = _mm256_set1_ps(k.bound);
    for (int g = 0; g < G; ++g) {
        // The estimate bytes must be stored before Settle8 runs, since it replaces the marked
        // lanes and relies on the others being in place.
        StoreBytes8(out + x + 8 * g, acc[g]);
        if (const int near = NearSteps(acc[g], bound)) Settle8(k, in, x + 8 * g, near, out);
    }
}

}  // namespace

VL_AVX2_FMA int32_t ConvolveTaps(const TapKernel& k, const float* const* in, int32_t n, uint8_t* out) {
    if (!k.estimate) return ExactRow(k, in, n, out);
    int32_t x = 0;
    // With n = 77 the wide loop does lanes 0 to 63, the narrow one 64 to 71, and 72 is returned.
    for (; x + 64 <= n; x += 64) EstimateGroups<8>(k, in, x, out);
    for (; x + 8 <= n; x += 8) EstimateGroups<1>(k, in, x, out);
    return x;
}

VL_AVX2 int32_t LoadChannels32(const uint8_t* p, int32_t n, Offsets32 o, float* r, float* g, float* b) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = Load(p + 4 * i);
        _mm256_storeu_ps(r + i, _mm256_cvtepi32_ps(ByteLanes(v, o.r)));
        _mm256_storeu_ps(g + i, _mm256_cvtepi32_ps(ByteLanes(v, o.g)));
        _mm256_storeu_ps(b + i, _mm256_cvtepi32_ps(ByteLanes(v, o.b)));
    }
    return i;
}

VL_AVX2 int32_t StoreChannels32(uint8_t* p, int32_t n, Offsets32 o, const uint8_t* r, const uint8_t* g,
                                const uint8_t* b) {
    int32_t i = 0;
    // The channels are shifted to their places and joined by OR, so the three offsets must differ.
    // No channel fills the fourth byte, which leaves it 0.
    for (; i + 8 <= n; i += 8)
        Store(p + 4 * i,
              _mm256_or_si256(_mm256_or_si256(BytesAt(r + i, o.r), BytesAt(g + i, o.g)), BytesAt(b + i, o.b)));
    return i;
}

VL_AVX2 int32_t CountRuns(int32_t* runs, const float* row, const float* before, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The comparison gives all ones or 0 per lane, so the AND below keeps the raised count or
        // clears it: a count of 4 becomes 5 where the rows match and 0 where they differ.
        const __m256i same =
            _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(row + i), _mm256_loadu_ps(before + i), _CMP_EQ_OQ));
        const __m256i next =
            _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(runs + i)), _mm256_set1_epi32(1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(runs + i), _mm256_and_si256(next, same));
    }
    return i;
}

VL_AVX2 int32_t TopCounts(const uint32_t* count, uint32_t* top, uint8_t* tops) {
    auto at = [count](int i) __attribute__((target("avx2"))) {
        return Load(reinterpret_cast<const uint8_t*>(count + 8 * i));
    };
    __m256i m0 = at(0), m1 = at(1), m2 = at(2), m3 = at(3);
    for (int i = 4; i < 32; i += 4) {
        m0 = _mm256_max_epu32(m0, at(i));
        m1 = _mm256_max_epu32(m1, at(i + 1));
        m2 = _mm256_max_epu32(m2, at(i + 2));
        m3 = _mm256_max_epu32(m3, at(i + 3));
    }
    __m256i m = _mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3));
    // Swapping the 128-bit halves, then the 64-bit halves within them, then neighbouring lanes
    // spreads the highest count to all eight lanes, ready for the comparison below.
    m = _mm256_max_epu32(m, _mm256_permute2x128_si256(m, m, 1));
    m = _mm256_max_epu32(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_max_epu32(m, _mm256_shuffle_epi32(m, 0xB1));
    int32_t n = 0;
    // A second pass finds the indices, lowest bit first, which keeps them in increasing order. A
    // mask with bits 2 and 5 set at i = 3 gives 26 and 29. Equal counts can fill tops with up to
    // 256 entries.
    for (int i = 0; i < 32; ++i)
        for (unsigned bits =
                 static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(at(i), m))));
             bits; bits &= bits - 1)
            tops[n++] = static_cast<uint8_t>(8 * i + __builtin_ctz(bits));
    *top = static_cast<uint32_t>(_mm256_cvtsi256_si32(m));
    return n;
}

VL_AVX2 int32_t BytesToFloats(const uint8_t* in, int32_t n, uint8_t keep, float* out) {
    // The mask is applied to whole numbers before the conversion: 0x9C with keep 0xF0 gives 144.0.
    const __m256i mask = _mm256_set1_epi32(keep);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
        _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_and_si256(v, mask)));
    }
    return i;
}

}  // namespace vlpixel::avx2

#else

namespace vlpixel::avx2 {
// A result of 0 tells the caller that no lanes were done, so its portable code takes the row from
// the start.
int32_t ConvolveTaps(const TapKernel&, const float* const*, int32_t, uint8_t*) { return 0; }
int32_t LoadChannels32(const uint8_t*, int32_t, Offsets32, float*, float*, float*) { return 0; }
int32_t StoreChannels32(uint8_t*, int32_t, Offsets32, const uint8_t*, const uint8_t*, const uint8_t*) { return 0; }
int32_t BytesToFloats(const uint8_t*, int32_t, uint8_t, float*) { return 0; }
int32_t TopCounts(const uint32_t*, uint32_t*, uint8_t*) { return 0; }
int32_t CountRuns(int32_t*, const float*, const float*, int32_t) { return 0; }
}  // namespace vlpixel::avx2

#endif
