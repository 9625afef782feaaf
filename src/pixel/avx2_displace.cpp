// AVX2 row functions of the displacement and distortion kernels.
#include "pixel/avx2_displace.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cmath>

#include "pixel/avx2_common.h"

namespace vlpixel::avx2 {

namespace {

// trunc(v) held inside 0 .. last: a NaN gives 0 (max returns its second
// operand), as the scalar holding does.
VL_AVX2 inline __m128i Hold(__m256d v, __m256d last) {
    const __m256d t = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(t, _mm256_setzero_pd()), last));
}

// Four doubles at table[index] (the masked form: GCC 12 warns about the
// undefined start value of the plain one).
VL_AVX2 inline __m256d GatherDoubles(const double* table, __m128i index) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, all, 8);
}

}  // namespace

VL_AVX2 int32_t RippleCoordinates(const RippleRow& row, const int32_t* d, int32_t x0, int32_t n, int32_t* outX,
                                  int32_t* outY) {
    const __m128i limit = _mm_set1_epi32(row.limit);
    const __m256d lastX = _mm256_set1_pd(row.width - 1.0), lastY = _mm256_set1_pd(row.height - 1.0);
    const __m256d cx = _mm256_set1_pd(row.centreX), dy = _mm256_set1_pd(row.dy), y = _mm256_set1_pd(row.y);
    const __m256d step = _mm256_set1_pd(4.0);
    __m256d x = _mm256_add_pd(_mm256_set1_pd(x0), _mm256_setr_pd(0, 1, 2, 3));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i di = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        // Unsigned: a negative distance counts as beyond the table.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_max_epu32(di, limit), limit)) != 0xFFFF) break;
        const __m256d scale = GatherDoubles(row.scale, di);
        const __m256d nx = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(x, cx), scale), x);
        const __m256d ny = _mm256_add_pd(_mm256_mul_pd(dy, scale), y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outX + i), Hold(nx, lastX));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outY + i), Hold(ny, lastY));
        x = _mm256_add_pd(x, step);
    }
    return i;
}

VL_AVX2 int32_t SwirlCoordinates(const SwirlRow& row, int32_t x0, int32_t n, int32_t* outX, int32_t* outY) {
    const __m128i limit = _mm_set1_epi32(row.limit);
    const __m256d lastX = _mm256_set1_pd(row.width - 1.0), lastY = _mm256_set1_pd(row.height - 1.0);
    const __m256d xc = _mm256_set1_pd(row.xc), yc = _mm256_set1_pd(row.yc);
    const __m256d sx = _mm256_set1_pd(row.sx), sy = _mm256_set1_pd(row.sy), r2 = _mm256_set1_pd(row.r2);
    const __m256d dy = _mm256_set1_pd(row.dy), dy2 = _mm256_mul_pd(dy, dy);
    // A division by an axis scale of 1 changes nothing and is left out.
    const bool divX = row.sx != 1.0, divY = row.sy != 1.0;
    const __m256d step = _mm256_set1_pd(4.0);
    __m256d x = _mm256_add_pd(_mm256_set1_pd(x0), _mm256_setr_pd(0, 1, 2, 3));
    const __m128i y = _mm_set1_epi32(row.y);
    __m128i xi = _mm_add_epi32(_mm_set1_epi32(x0), _mm_setr_epi32(0, 1, 2, 3));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d dx = _mm256_mul_pd(_mm256_sub_pd(x, xc), sx);
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);
        const __m256d in = _mm256_cmp_pd(d2, r2, _CMP_LT_OQ);
        // Inside, trunc(d2) is below 2^31, where the double root floors to
        // the integer one; outside lanes read entry 0.
        const __m256d root = _mm256_floor_pd(_mm256_sqrt_pd(_mm256_round_pd(d2, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)));
        const __m128i inside = _mm256_cvtpd_epi32(_mm256_and_pd(in, _mm256_set1_pd(1.0)));
        const __m128i lanes = _mm_cmpeq_epi32(inside, _mm_set1_epi32(1));
        const __m128i dist = _mm_and_si128(_mm256_cvttpd_epi32(_mm256_and_pd(root, in)), lanes);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_max_epu32(dist, limit), limit)) != 0xFFFF) break;
        const __m256d s = GatherDoubles(row.sines, dist), c = GatherDoubles(row.cosines, dist);
        __m256d X = _mm256_sub_pd(_mm256_mul_pd(c, dx), _mm256_mul_pd(s, dy));
        __m256d Y = _mm256_add_pd(_mm256_mul_pd(s, dx), _mm256_mul_pd(c, dy));
        if (divX) X = _mm256_div_pd(X, sx);
        if (divY) Y = _mm256_div_pd(Y, sy);
        const __m128i tx = Hold(_mm256_add_pd(X, xc), lastX), ty = Hold(_mm256_add_pd(Y, yc), lastY);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outX + i), _mm_blendv_epi8(xi, tx, lanes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outY + i), _mm_blendv_epi8(y, ty, lanes));
        x = _mm256_add_pd(x, step);
        xi = _mm_add_epi32(xi, _mm_set1_epi32(4));
    }
    return i;
}

VL_AVX2 int32_t NearestWarpPoints(const WarpRow& row, int32_t n, int32_t* outX, int32_t* outY) {
    const double* c = row.c;
    const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    const __m256d minusOne = _mm256_set1_pd(-1.0);
    const __m256d width = _mm256_set1_pd(row.width), height = _mm256_set1_pd(row.height);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d c0 = _mm256_set1_pd(c[0]), c3 = _mm256_set1_pd(c[3]);
    const __m256d c1y = _mm256_set1_pd(c[1] * row.y), c4y = _mm256_set1_pd(c[4] * row.y);
    const __m256d c2 = _mm256_set1_pd(c[2]), c5 = _mm256_set1_pd(c[5]);
    __m256d c6 = zero, c7y = zero, c8 = zero, m = one, absM = zero;
    if (row.perspective) {
        c6 = _mm256_set1_pd(c[6]);
        c7y = _mm256_set1_pd(c[7] * row.y);
        c8 = _mm256_set1_pd(c[8]);
        const double mm = std::fabs(c[6]) > std::fabs(c[7]) ? c[6] : c[7];
        m = _mm256_set1_pd(mm);
        absM = _mm256_set1_pd(std::fabs(mm));
    }
    __m256d x = _mm256_add_pd(_mm256_set1_pd(row.x0), _mm256_setr_pd(0, 1, 2, 3));
    const __m256d step = _mm256_set1_pd(4.0);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, x = _mm256_add_pd(x, step)) {
        __m256d u = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, x), c1y), c2);
        __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c3, x), c4y), c5);
        __m256d valid = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        if (row.perspective) {
            const __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c6, x), c7y), one);
            const __m256d wc8 = _mm256_mul_pd(w, c8);
            const __m256d side = _mm256_cmp_pd(wc8, zero, _CMP_GE_OQ);
            const __m256d twoW = _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_andnot_pd(signBit, w));
            const __m256d near = _mm256_cmp_pd(twoW, absM, _CMP_LT_OQ);
            valid = side;
            if (_mm256_movemask_pd(near)) {
                const __m256d beyond = _mm256_cmp_pd(_mm256_sub_pd(half, _mm256_div_pd(wc8, m)), zero, _CMP_GT_OQ);
                valid = _mm256_blendv_pd(side, beyond, near);
            }
            u = _mm256_div_pd(u, w);
            v = _mm256_div_pd(v, w);
        }
        const __m256d px = _mm256_sub_pd(u, half), py = _mm256_sub_pd(v, half);
        const __m256d inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(px, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(px, width, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(py, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(py, height, _CMP_LT_OQ)));
        const __m256d keep = _mm256_and_pd(valid, inside);
        // Lanes left out become -1 (and 0 for their row).
        const __m128i lanes = _mm256_cvtpd_epi32(_mm256_and_pd(keep, one));
        const __m128i in = _mm_cmpeq_epi32(lanes, _mm_set1_epi32(1));
        const __m128i ix = _mm256_cvttpd_epi32(_mm256_and_pd(px, keep));
        const __m128i iy = _mm256_cvttpd_epi32(_mm256_and_pd(py, keep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outX + i), _mm_blendv_epi8(_mm_set1_epi32(-1), ix, in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outY + i), _mm_and_si128(iy, in));
    }
    return i;
}

}  // namespace vlpixel::avx2

#endif
