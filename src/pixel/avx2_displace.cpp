// AVX2 row functions of the displacement and distortion kernels.
#include "pixel/avx2_displace.h"

#if defined(__x86_64__) || defined(__i386__)

#include <algorithm>
#include <cstring>
#include <cmath>

#include "pixel/avx2_common.h"
#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"

namespace vlpixel::avx2 {

namespace {

VL_AVX2 inline __m256d all(double v) { return _mm256_set1_pd(v); }

// trunc(v) held inside 0 .. last: a NaN gives 0 (max returns its second
// operand), as the scalar holding does. Holding before truncating gives
// the same: what lies in (-1, 0) truncates to 0 either way, and what lies
// between last and last + 1 to last.
VL_AVX2 inline __m128i Hold(__m256d v, __m256d last) {
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), last));
}

// The pairs (s, c) at pairs[2 index] as a vector of s and one of c.
VL_AVX2 inline void LoadPairs(const double* pairs, __m128i index, __m256d& s, __m256d& c) {
    alignas(16) int32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), index);
    const __m256d a = _mm256_set_m128d(_mm_loadu_pd(pairs + 2 * k[2]), _mm_loadu_pd(pairs + 2 * k[0]));
    const __m256d b = _mm256_set_m128d(_mm_loadu_pd(pairs + 2 * k[3]), _mm_loadu_pd(pairs + 2 * k[1]));
    s = _mm256_unpacklo_pd(a, b);
    c = _mm256_unpackhi_pd(a, b);
}

// The 32-bit pixels at (x, y) copied to dst, with one load each (faster
// than a gather here), in the loop that works the points out.
VL_AVX2 inline void CopyFour(const PixelCopy32& c, uint8_t* dst, __m128i x, __m128i y) {
    alignas(32) int64_t at[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                       _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(y), _mm256_set1_epi64x(c.srcRowLength)),
                                        _mm256_cvtepi32_epi64(x)));
    for (int k = 0; k < 4; ++k) std::memcpy(dst + 4 * k, c.src + 4 * at[k], 4);
}

// The byte offsets of the 32-bit pixels at eight points, in 64 bits.
VL_AVX2 inline void ByteOffsets(const int32_t* x, const int32_t* y, int32_t rowLength, int64_t* out) {
    const __m256i row = _mm256_set1_epi64x(rowLength);
    for (int half = 0; half < 8; half += 4) {
        const __m256i xs = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + half)));
        const __m256i ys = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + half)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + half),
                            _mm256_slli_epi64(_mm256_add_epi64(_mm256_mul_epi32(ys, row), xs), 2));
    }
}

// The eight pixels at those offsets, one load each (for pictures too large
// for a gather's 32-bit indices).
VL_AVX2 inline __m256i PixelsAt(const uint8_t* base, const int64_t* offset) {
    uint32_t v[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&v[k], base + offset[k], 4);
    return _mm256_setr_epi32(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                             static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]),
                             static_cast<int>(v[6]), static_cast<int>(v[7]));
}

// Eight pixel pairs blended, at eight pair numbers, in their order. A
// pair holds the two pixels' bytes interleaved (blend picture's byte k,
// then the source's), which is how BlendBytes weighs them: the gathered
// pairs go straight into its multiply-adds. Points 0 to 3 come in one
// gather of four 64-bit pairs, 4 to 7 in another (each mostly one cache
// line); the pack then holds pixels 0, 1, 4, 5 | 2, 3, 6, 7. Weight 0
// keeps the blend picture; the sums are exact for 1 to 255.
VL_AVX2 inline __m256i MixPairs(__m256i g0, __m256i g1, __m256i w, int32_t weight) {
    __m256i packed;
    if (weight != 0) {
        const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
        const __m256i half = _mm256_set1_epi16(static_cast<short>(0x8000));
        const __m256i weights = _mm256_unpacklo_epi8(_mm256_sub_epi8(_mm256_setzero_si256(), w), w);  // 256 - a, a
        const __m256i lo = _mm256_maddubs_epi16(weights, _mm256_xor_si256(g0, bias));
        const __m256i hi = _mm256_maddubs_epi16(weights, _mm256_xor_si256(g1, bias));
        packed = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo, half), 8),
                                     _mm256_srli_epi16(_mm256_add_epi16(hi, half), 8));
    } else {
        const __m256i even = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 4, 6,
                                              8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
        packed = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(g0, even), _mm256_shuffle_epi8(g1, even));
    }
    return _mm256_permute4x64_epi64(packed, 0xD8);
}
// The pairs come with two gathers or (gathers false) eight single loads.
VL_AVX2 inline __m256i MixPairsAt(const uint32_t* pairs, __m256i at, __m256i w, int32_t weight, bool gathers) {
    const auto* base = reinterpret_cast<const long long*>(pairs);
    if (gathers)
        return MixPairs(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(at), 8),
                        _mm256_i32gather_epi64(base, _mm256_extracti128_si256(at, 1), 8), w, weight);
    alignas(32) int32_t k[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), at);
    long long v[8];
    for (int q = 0; q < 8; ++q) std::memcpy(&v[q], pairs + 2 * static_cast<ptrdiff_t>(k[q]), 8);
    return MixPairs(_mm256_setr_epi64x(v[0], v[1], v[2], v[3]), _mm256_setr_epi64x(v[4], v[5], v[6], v[7]), w,
                    weight);
}

}  // namespace

VL_AVX2 int32_t MixPairs32(uint8_t* dst, const uint32_t* pairs, int32_t rowLength, const int32_t* x, const int32_t* y,
                           int32_t n, int32_t weight, int alphaOffset) {
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(~NativeByteMask(alphaOffset)));
    const __m256i w = _mm256_set1_epi8(static_cast<char>(weight));
    const __m256i row = _mm256_set1_epi32(rowLength);
    const bool gathers = gGathers;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i xs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(ys, row), xs);
        Store(dst + 4 * static_cast<ptrdiff_t>(i),
              _mm256_and_si256(MixPairsAt(pairs, at, w, weight, gathers), colour));
    }
    return i;
}

VL_AVX2 int32_t PairRow(uint32_t* pairs, const uint32_t* back, const uint32_t* src, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(back + i));
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i lo = _mm256_unpacklo_epi8(b, s), hi = _mm256_unpackhi_epi8(b, s);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + 2 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + 2 * i + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}

VL_AVX2 int32_t MixPoints32(uint8_t* dst, const uint8_t* src, int32_t srcRowLength, const uint8_t* blend,
                            int32_t blendRowLength, const int32_t* x, const int32_t* y, int32_t n, int32_t weight,
                            int alphaOffset, int32_t rows) {
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(~NativeByteMask(alphaOffset)));
    const __m256i w = _mm256_set1_epi8(static_cast<char>(weight));
    const bool sameRows = srcRowLength == blendRowLength;
    int32_t i = 0;
    // Pictures whose pixels are numbered below 2^31 are read by gathers
    // where they beat single loads: the run's points are all known before
    // the first is read.
    if (gGathers && int64_t{rows} * std::max(srcRowLength, blendRowLength) <= INT32_MAX) {
        const __m256i srcRow = _mm256_set1_epi32(srcRowLength), blendRow = _mm256_set1_epi32(blendRowLength);
        for (; i + 8 <= n; i += 8) {
            const __m256i xs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
            const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
            const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(ys, blendRow), xs);
            const __m256i b = _mm256_i32gather_epi32(reinterpret_cast<const int*>(blend), at, 4);
            __m256i mixed = b;
            // Weight 0 keeps the blend picture; BlendBytes is exact for 1 to 255.
            if (weight != 0) {
                const __m256i srcAt = sameRows ? at : _mm256_add_epi32(_mm256_mullo_epi32(ys, srcRow), xs);
                mixed = BlendBytes(b, _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), srcAt, 4), w);
            }
            Store(dst + 4 * static_cast<ptrdiff_t>(i), _mm256_and_si256(mixed, colour));
        }
        return i;
    }
    alignas(32) int64_t srcAt[8], blendAt[8];
    for (; i + 8 <= n; i += 8) {
        ByteOffsets(x + i, y + i, blendRowLength, blendAt);
        const __m256i b = PixelsAt(blend, blendAt);
        __m256i mixed = b;
        if (weight != 0) {
            if (!sameRows) ByteOffsets(x + i, y + i, srcRowLength, srcAt);
            mixed = BlendBytes(b, PixelsAt(src, sameRows ? blendAt : srcAt), w);
        }
        Store(dst + 4 * static_cast<ptrdiff_t>(i), _mm256_and_si256(mixed, colour));
    }
    return i;
}

VL_AVX2 int32_t DistanceRow(int32_t* out, int32_t n, int64_t dx0, int64_t dy) {
    const __m256d dy2 = _mm256_set1_pd(static_cast<double>(dy * dy));
    __m256d dx = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(dx0)), _mm256_setr_pd(0, 1, 2, 3));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, dx = _mm256_add_pd(dx, _mm256_set1_pd(4.0))) {
        const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), dy2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvttpd_epi32(root));
    }
    return i;
}

namespace {

// Four distances as 32-bit lanes.
VL_AVX2 inline __m128i FourDistances(const int32_t* d) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d)); }
VL_AVX2 inline __m128i FourDistances(const uint16_t* d) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
}

template <typename Distance>
VL_AVX2 inline int32_t RippleRowPoints(const RippleRow& row, const Distance* d, int32_t x0, int32_t n, int32_t* outX,
                                       int32_t* outY) {
    const __m128i limit = _mm_set1_epi32(row.limit);
    const __m256d lastX = _mm256_set1_pd(row.width - 1.0), lastY = _mm256_set1_pd(row.height - 1.0);
    const __m256d cx = _mm256_set1_pd(row.centreX), dy = _mm256_set1_pd(row.dy), y = _mm256_set1_pd(row.y);
    const __m256d step = _mm256_set1_pd(4.0);
    const __m256d everyLane = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256d x = _mm256_add_pd(_mm256_set1_pd(x0), _mm256_setr_pd(0, 1, 2, 3));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i di = FourDistances(d + i);
        // Unsigned: a negative distance counts as beyond the table.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_max_epu32(di, limit), limit)) != 0xFFFF) break;
        // The masked form, all lanes on: the plain one starts from an
        // undefined vector, which GCC warns of.
        const __m256d scale = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), row.scale, di, everyLane, 8);
        const __m256d nx = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(x, cx), scale), x);
        const __m256d ny = _mm256_add_pd(_mm256_mul_pd(dy, scale), y);
        const __m128i px = Hold(nx, lastX), py = Hold(ny, lastY);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outX + i), px);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outY + i), py);
        if (row.copy.src) CopyFour(row.copy, row.copy.dst + 4 * static_cast<ptrdiff_t>(i), px, py);
        x = _mm256_add_pd(x, step);
    }
    return i;
}

}  // namespace

VL_AVX2 int32_t RippleCoordinates(const RippleRow& row, const int32_t* d, int32_t x0, int32_t n, int32_t* outX,
                                  int32_t* outY) {
    return RippleRowPoints(row, d, x0, n, outX, outY);
}

VL_AVX2 int32_t RippleCoordinates(const RippleRow& row, const uint16_t* d, int32_t x0, int32_t n, int32_t* outX,
                                  int32_t* outY) {
    return RippleRowPoints(row, d, x0, n, outX, outY);
}

namespace {

// The table distances of four squared distances d2: floor(sqrt(trunc(d2)))
// in single precision, 0 in the lanes not set in lanes (they read entry
// 0). trunc(d2), held at 2^24 (beyond any table), is exact as a float, its
// correctly rounded root floors to the integer root or one above it (just
// below a square), and the square of the candidate, exact too, tells
// which.
VL_AVX2 inline __m128i SwirlDistance(__m256d d2, __m128i lanes) {
    const __m128i t = _mm256_cvttpd_epi32(_mm256_min_pd(d2, all(16777216.0)));
    const __m128 tf = _mm_cvtepi32_ps(t);
    const __m128i root = _mm_cvttps_epi32(_mm_sqrt_ps(tf));
    const __m128 rf = _mm_cvtepi32_ps(root);
    const __m128i over = _mm_castps_si128(_mm_cmpgt_ps(_mm_mul_ps(rf, rf), tf));
    return _mm_and_si128(_mm_add_epi32(root, over), lanes);
}

// The points of a swirl row, four pixels at a time.
class SwirlPoints {
public:
    VL_AVX2 explicit SwirlPoints(const SwirlRow& row)
        : turns_(row.turns), limit_(_mm_set1_epi32(row.limit)), lastX_(all(row.width - 1.0)),
          lastY_(all(row.height - 1.0)), xc_(all(row.xc)), yc_(all(row.yc)), sx_(all(row.sx)), sy_(all(row.sy)),
          r2_(all(row.r2)), dy_(all(row.dy)), dy2_(_mm256_mul_pd(dy_, dy_)), y_(_mm_set1_epi32(row.y)),
          divX_(row.sx != 1.0), divY_(row.sy != 1.0), invX_(all(1.0 / row.sx)), invY_(all(1.0 / row.sy)) {}

    // The points of the pixels at columns x (as doubles and as integers);
    // false, with nothing stored, when a distance lies beyond the table.
    VL_AVX2 bool Four(__m256d x, __m128i xi, __m128i& px, __m128i& py) const {
        const __m256d dx = _mm256_mul_pd(_mm256_sub_pd(x, xc_), sx_);
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2_);
        const __m256d in = _mm256_cmp_pd(d2, r2_, _CMP_LT_OQ);
        const __m128i lanes = _mm_castps_si128(_mm256_cvtpd_ps(in));  // NaN floats keep all bits set
        const __m128i dist = SwirlDistance(d2, lanes);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(dist, limit_))) return false;
        __m256d s, c;
        LoadPairs(turns_, dist, s, c);
        const __m256d X = _mm256_sub_pd(_mm256_mul_pd(c, dx), _mm256_mul_pd(s, dy_));
        const __m256d Y = _mm256_add_pd(_mm256_mul_pd(s, dx), _mm256_mul_pd(c, dy_));
        const __m256d vx = divX_ ? Scaled(X, sx_, invX_, xc_, in) : _mm256_add_pd(X, xc_);
        const __m256d vy = divY_ ? Scaled(Y, sy_, invY_, yc_, in) : _mm256_add_pd(Y, yc_);
        px = _mm_blendv_epi8(xi, Hold(vx, lastX_), lanes);
        py = _mm_blendv_epi8(y_, Hold(vy, lastY_), lanes);
        return true;
    }

private:
    // v / d + centre as the division rounds it. The product v x (1 / d)
    // differs from the quotient by at most 2 ulp, and the sums with the
    // centre by at most one more each, far less than 2^-20 below 2^24: where
    // the product's sum lies farther than that from every whole number it
    // truncates, and compares with the picture's edges, as the quotient's
    // would. A group with a lane inside the ellipse that lies nearer (or
    // beyond 2^24) divides.
    VL_AVX2 static __m256d Scaled(__m256d v, __m256d d, __m256d inverse, __m256d centre, __m256d in) {
        const __m256d p = _mm256_add_pd(_mm256_mul_pd(v, inverse), centre);
        const __m256d off = _mm256_sub_pd(p, _mm256_round_pd(p, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        const __m256d sign = all(-0.0);
        const __m256d unsure = _mm256_or_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, off), all(0x1p-20), _CMP_LT_OQ),
                                            _mm256_cmp_pd(_mm256_andnot_pd(sign, p), all(0x1p24), _CMP_GE_OQ));
        if (_mm256_movemask_pd(_mm256_and_pd(unsure, in))) return _mm256_add_pd(_mm256_div_pd(v, d), centre);
        return p;
    }

    const double* turns_;
    __m128i limit_;
    __m256d lastX_, lastY_, xc_, yc_, sx_, sy_, r2_, dy_, dy2_;
    __m128i y_;
    bool divX_, divY_;
    __m256d invX_, invY_;
};

}  // namespace

// The points of columns x0 .. x0 + n - 1, four at a time, handed to
// take(i, px, py) for columns x0 + i ..; returns how many were done.
template <typename Take>
VL_AVX2 int32_t EachFour(const SwirlRow& row, int32_t x0, int32_t n, Take take) {
    const SwirlPoints points(row);
    __m256d x = _mm256_add_pd(_mm256_set1_pd(x0), _mm256_setr_pd(0, 1, 2, 3));
    __m128i xi = _mm_add_epi32(_mm_set1_epi32(x0), _mm_setr_epi32(0, 1, 2, 3));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i px, py;
        if (!points.Four(x, xi, px, py)) break;
        take(i, px, py);
        x = _mm256_add_pd(x, all(4.0));
        xi = _mm_add_epi32(xi, _mm_set1_epi32(4));
    }
    return i;
}

VL_AVX2 int32_t SwirlCoordinates(const SwirlRow& row, int32_t x0, int32_t n, int32_t* outX, int32_t* outY) {
    return EachFour(row, x0, n, [&](int32_t i, __m128i px, __m128i py) __attribute__((target("avx2"))) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outX + i), px);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outY + i), py);
        if (row.copy.src) CopyFour(row.copy, row.copy.dst + 4 * static_cast<ptrdiff_t>(i), px, py);
    });
}

// The 32-bit pixels at eight pixel offsets from base, with a gather or
// (gathers false) eight single loads.
VL_AVX2 inline __m256i PixelsAt32(const uint8_t* base, __m256i at, bool gathers) {
    return gathers ? _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), at, 4) : LoadEach32<4>(base, at);
}

// Eight pixels of mix's pictures at the offsets blended, with the alpha
// byte cleared, to dst (or copied from the source without a blend
// picture). Paired (a blend picture and its pixel pairs): blendAt holds
// the pair numbers.
template <bool Paired>
VL_AVX2 inline void MixEight(const PixelMix32& mix, uint8_t* dst, __m256i blendAt, __m256i srcAt, __m256i w,
                             __m256i colour, bool gathers) {
    if constexpr (Paired) {
        Store(dst, _mm256_and_si256(MixPairsAt(mix.pairs, blendAt, w, mix.weight, gathers), colour));
        return;
    }
    if (!mix.blend) {
        Store(dst, PixelsAt32(mix.src, srcAt, gathers));
        return;
    }
    const __m256i b = PixelsAt32(mix.blend, blendAt, gathers);
    // Weight 0 keeps the blend picture; BlendBytes is exact for 1 to 255.
    const __m256i mixed = mix.weight != 0 ? BlendBytes(b, PixelsAt32(mix.src, srcAt, gathers), w) : b;
    Store(dst, _mm256_and_si256(mixed, colour));
}

// MixEight for eight points side by side on one row, the first at blendAt
// and srcAt: plain loads, the same bytes in the same lanes as the gathers.
template <bool Paired>
VL_AVX2 inline void MixEightInRow(const PixelMix32& mix, uint8_t* dst, int32_t blendAt, int32_t srcAt, __m256i w,
                                  __m256i colour) {
    if constexpr (Paired) {
        const uint32_t* const p = mix.pairs + 2 * static_cast<ptrdiff_t>(blendAt);
        Store(dst, _mm256_and_si256(MixPairs(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)), w, mix.weight),
                                    colour));
        return;
    }
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mix.src + 4 * static_cast<ptrdiff_t>(srcAt)));
    if (!mix.blend) {
        Store(dst, s);
        return;
    }
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mix.blend + 4 * static_cast<ptrdiff_t>(blendAt)));
    const __m256i mixed = mix.weight != 0 ? BlendBytes(b, s, w) : b;
    Store(dst, _mm256_and_si256(mixed, colour));
}

VL_AVX2 int32_t SwirlMixRow(const SwirlRow& row, int32_t x0, int32_t n, const PixelMix32& mix) {
    // The points' offsets first, then the pixels: the loads of a whole run
    // are then in flight together.
    constexpr int32_t kRun = 256;
    alignas(32) int32_t blendAt[kRun + 4], srcAt[kRun + 4];
    const bool paired = mix.blend && mix.pairs;
    const __m128i srcRow = _mm_set1_epi32(mix.srcRowLength);
    const __m128i blendRow = _mm_set1_epi32(paired ? mix.pairRowLength : mix.blendRowLength);
    const bool sameRows = paired || mix.srcRowLength == mix.blendRowLength;
    const int32_t done = EachFour(row, x0, std::min(n, kRun), [&](int32_t i, __m128i px, __m128i py)
                                                                  __attribute__((target("avx2"))) {
        _mm_store_si128(reinterpret_cast<__m128i*>(blendAt + i), _mm_add_epi32(_mm_mullo_epi32(py, blendRow), px));
        if (!sameRows)
            _mm_store_si128(reinterpret_cast<__m128i*>(srcAt + i), _mm_add_epi32(_mm_mullo_epi32(py, srcRow), px));
    });
    const int32_t* from = sameRows ? blendAt : srcAt;
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(~NativeByteMask(mix.alphaOffset)));
    const __m256i w = _mm256_set1_epi8(static_cast<char>(mix.weight));
    uint8_t* const dst = mix.dst + (static_cast<ptrdiff_t>(row.y) * mix.dstRowLength + x0) * 4;
    const bool gathers = gGathers;
    int32_t i = 0;
    for (; i + 8 <= done; i += 8) {
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(blendAt + i));
        const __m256i f = _mm256_load_si256(reinterpret_cast<const __m256i*>(from + i));
        if (paired) MixEight<true>(mix, dst + 4 * static_cast<ptrdiff_t>(i), b, f, w, colour, gathers);
        else MixEight<false>(mix, dst + 4 * static_cast<ptrdiff_t>(i), b, f, w, colour, gathers);
    }
    return i;
}

VL_AVX2 inline __m256d Truncate(__m256d v) { return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }

// Lanes of v within 2^-20 of a whole number (see SwirlPoints::Scaled), t
// its truncation.
VL_AVX2 inline __m256d NearWhole(__m256d v, __m256d t) {
    const __m256d f = _mm256_andnot_pd(all(-0.0), _mm256_sub_pd(v, t));
    return _mm256_or_pd(_mm256_cmp_pd(f, all(0x1p-20), _CMP_LT_OQ), _mm256_cmp_pd(f, all(1 - 0x1p-20), _CMP_GT_OQ));
}

namespace {

// SwirlMixMirrored with the divisions by the axis scales it needs, from
// pixel pairs (Paired) or the pictures.
template <bool DivX, bool DivY, bool Paired>
VL_AVX2 void MixMirrored(const SwirlRow& row, int32_t x0, int32_t n, const PixelMix32& given) {
    const PixelMix32 mix = given;  // the pictures written alias nothing it holds
    const bool gathers = gGathers;
    const double* const turns = row.turns;
    const int32_t w = row.width, y = row.y, ym = row.height - row.y;
    const __m256d xc = all(row.xc), yc = all(row.yc), sx = all(row.sx), sy = all(row.sy), r2 = all(row.r2);
    const __m256d invX = all(1.0 / row.sx), invY = all(1.0 / row.sy);
    const __m256d dy = all(row.dy), dy2 = _mm256_mul_pd(dy, dy);
    const __m256d lastX = all(w - 1.0), lastY = all(row.height - 1.0);
    // With pixel pairs the blend offsets are pair numbers, and serve the
    // source too.
    constexpr bool paired = Paired;
    const __m256i srcRow = _mm256_set1_epi32(mix.srcRowLength);
    const __m256i blendRow = _mm256_set1_epi32(paired ? mix.pairRowLength : mix.blendRowLength);
    const bool sameRows = paired || mix.srcRowLength == mix.blendRowLength;
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(~NativeByteMask(mix.alphaOffset)));
    const __m256i weight = _mm256_set1_epi8(static_cast<char>(mix.weight));
    uint8_t* const top = mix.dst + static_cast<ptrdiff_t>(y) * mix.dstRowLength * 4;
    uint8_t* const bottom = mix.dst + static_cast<ptrdiff_t>(ym) * mix.dstRowLength * 4;
    // The offsets of a run's points first, then the pixels: the loads of
    // a whole run are then in flight together. Position k's offsets go to
    // blendAt[k] and srcAt[k] in the order of the columns written (the
    // right-hand ones reversed).
    constexpr int32_t kRun = 128;
    alignas(32) int32_t blendAt[4][kRun], srcAt[4][kRun];
    // Groups of eight columns wholly outside the ellipse read their own
    // pixels, side by side: plain loads, and no points to work out.
    bool own[kRun / 8];
    for (int32_t run = 0; run + 8 <= n; run += kRun) {
        const int32_t m = std::min(kRun, n - run) / 8 * 8;
        for (int32_t i = 0; i < m; i += 8) {
            const int32_t xl = x0 + run + i;
            {
                const __m256d x = _mm256_add_pd(all(xl), _mm256_setr_pd(0, 1, 2, 3));
                __m256d dx0 = _mm256_sub_pd(x, xc), dx1 = _mm256_sub_pd(_mm256_add_pd(x, all(4.0)), xc);
                if (DivX) dx0 = _mm256_mul_pd(dx0, sx), dx1 = _mm256_mul_pd(dx1, sx);
                const __m256d in0 = _mm256_cmp_pd(_mm256_add_pd(_mm256_mul_pd(dx0, dx0), dy2), r2, _CMP_LT_OQ);
                const __m256d in1 = _mm256_cmp_pd(_mm256_add_pd(_mm256_mul_pd(dx1, dx1), dy2), r2, _CMP_LT_OQ);
                own[i / 8] = _mm256_movemask_pd(_mm256_or_pd(in0, in1)) == 0;
                if (own[i / 8]) {
                    // Position k's first written column: xl on the left,
                    // w - xl - 7 on the right.
                    for (int k = 0; k < 4; ++k) {
                        const int32_t X = k & 1 ? w - xl - 7 : xl, Y = k >> 1 ? ym : y;
                        const int32_t at = k & 1 ? m - 8 - i : i;
                        blendAt[k][at] = Y * (paired ? mix.pairRowLength : mix.blendRowLength) + X;
                        srcAt[k][at] = Y * mix.srcRowLength + X;
                    }
                    continue;
                }
            }
            // Each half: four columns; the mirror image of column x is w - x,
            // whose offset from the centre is the negated one (exactly, as is
            // its product with the axis scale), and so is that of row h - y:
            // the four pixels share their distance and turn, and their turned
            // offsets are the same sums up to sign. Of a = c dx, b = s dy,
            // c' = s dx, d = c dy: (x, y) reads a - b, c' + d; (w - x, y)
            // -(a + b), -(c' - d); (x, h - y) a + b, c' - d; (w - x, h - y)
            // -(a - b), -(c' + d).
            __m128i px[4][2], py[4][2];
            for (int half = 0; half < 2; ++half) {
                const int32_t xh = xl + 4 * half;
                const __m256d x = _mm256_add_pd(all(xh), _mm256_setr_pd(0, 1, 2, 3));
                __m256d dx = _mm256_sub_pd(x, xc);
                if (DivX) dx = _mm256_mul_pd(dx, sx);
                const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);
                const __m256d in = _mm256_cmp_pd(d2, r2, _CMP_LT_OQ);
                const __m128i lanes = _mm_castps_si128(_mm256_cvtpd_ps(in));
                // Every distance lies in the table.
                const __m128i dist = SwirlDistance(d2, lanes);
                __m256d s, c;
                LoadPairs(turns, dist, s, c);
                const __m256d a = _mm256_mul_pd(c, dx), b = _mm256_mul_pd(s, dy);
                const __m256d cc = _mm256_mul_pd(s, dx), d = _mm256_mul_pd(c, dy);
                const __m256d sumX[2] = {_mm256_sub_pd(a, b), _mm256_add_pd(a, b)};
                const __m256d sumY[2] = {_mm256_add_pd(cc, d), _mm256_sub_pd(cc, d)};
                // The sums over the axis scales, by the product where that
                // rounds alike (see SwirlPoints::Scaled). Twice a centre is
                // whole, so centre - q lies as far from the whole numbers as
                // centre + q: the sums tell for both signs.
                __m256d qx[2] = {sumX[0], sumX[1]}, qy[2] = {sumY[0], sumY[1]};
                if (DivX || DivY) {
                    __m256d doubt = _mm256_setzero_pd();
                    for (int k = 0; k < 2; ++k) {
                        if (DivX) {
                            qx[k] = _mm256_mul_pd(qx[k], invX);
                            const __m256d v = _mm256_add_pd(xc, qx[k]);
                            doubt = _mm256_or_pd(doubt, NearWhole(v, Truncate(v)));
                        }
                        if (DivY) {
                            qy[k] = _mm256_mul_pd(qy[k], invY);
                            const __m256d v = _mm256_add_pd(yc, qy[k]);
                            doubt = _mm256_or_pd(doubt, NearWhole(v, Truncate(v)));
                        }
                    }
                    if (_mm256_movemask_pd(_mm256_and_pd(doubt, in)))
                        for (int k = 0; k < 2; ++k) {
                            if (DivX) qx[k] = _mm256_div_pd(sumX[k], sx);
                            if (DivY) qy[k] = _mm256_div_pd(sumY[k], sy);
                        }
                }
                // Position k (0 (x, y), 1 (w - x, y), 2 (x, h - y), 3 (w - x,
                // h - y)) adds sum 0 (k 0) or 1 (k 2) to the centre, or
                // subtracts sum 1 (k 1) or 0 (k 3).
                const __m128i xi = _mm_add_epi32(_mm_set1_epi32(xh), _mm_setr_epi32(0, 1, 2, 3));
                const __m128i xr = _mm_sub_epi32(_mm_set1_epi32(w), xi);
                for (int k = 0; k < 4; ++k) {
                    const int sum = k == 1 || k == 2;
                    const __m256d vx = k & 1 ? _mm256_sub_pd(xc, qx[sum]) : _mm256_add_pd(xc, qx[sum]);
                    const __m256d vy = k & 1 ? _mm256_sub_pd(yc, qy[sum]) : _mm256_add_pd(yc, qy[sum]);
                    px[k][half] = _mm_blendv_epi8(k & 1 ? xr : xi, Hold(Truncate(vx), lastX), lanes);
                    py[k][half] =
                        _mm_blendv_epi8(_mm_set1_epi32(k >> 1 ? ym : y), Hold(Truncate(vy), lastY), lanes);
                }
            }
            for (int k = 0; k < 4; ++k) {
                __m256i X = _mm256_set_m128i(px[k][1], px[k][0]), Y = _mm256_set_m128i(py[k][1], py[k][0]);
                // The right-hand pixels run from column w - xl down.
                if (k & 1) X = _mm256_permutevar8x32_epi32(X, reverse), Y = _mm256_permutevar8x32_epi32(Y, reverse);
                const int32_t at = k & 1 ? m - 8 - i : i;
                _mm256_store_si256(reinterpret_cast<__m256i*>(blendAt[k] + at),
                                   _mm256_add_epi32(_mm256_mullo_epi32(Y, blendRow), X));
                if (!sameRows)
                    _mm256_store_si256(reinterpret_cast<__m256i*>(srcAt[k] + at),
                                       _mm256_add_epi32(_mm256_mullo_epi32(Y, srcRow), X));
                // The lines of every other point asked for while the rest
                // of the run is worked out: the gathers then find most of
                // them in the cache.
                const int32_t* const b = blendAt[k] + at;
                const int32_t* const f = sameRows ? b : srcAt[k] + at;
                // From pixel pairs every point's line is asked for (a line
                // holds half the points a picture's line does), which
                // measured faster than every other point's.
                if constexpr (paired) {
                    for (int q = 0; q < 8; ++q)
                        _mm_prefetch(reinterpret_cast<const char*>(mix.pairs + 2 * static_cast<ptrdiff_t>(b[q])),
                                     _MM_HINT_T0);
                } else {
                    for (int q = 0; q < 8; q += 2) {
                        if (mix.blend)
                            _mm_prefetch(reinterpret_cast<const char*>(mix.blend + 4 * static_cast<ptrdiff_t>(b[q])),
                                         _MM_HINT_T0);
                        _mm_prefetch(reinterpret_cast<const char*>(mix.src + 4 * static_cast<ptrdiff_t>(f[q])),
                                     _MM_HINT_T0);
                    }
                }
            }
        }
        // Columns x0 + run .. on the left, w - x0 - run - m + 1 .. on the right.
        for (int k = 0; k < 4; ++k) {
            const int32_t first = k & 1 ? w - x0 - run - m + 1 : x0 + run;
            uint8_t* const line = (k >> 1 ? bottom : top) + 4 * static_cast<ptrdiff_t>(first);
            const int32_t* const from = sameRows ? blendAt[k] : srcAt[k];
            for (int32_t i = 0; i < m; i += 8) {
                // The group written at i was worked out at i, or (on the
                // right) at m - 8 - i.
                if (own[(k & 1 ? m - 8 - i : i) / 8])
                    MixEightInRow<Paired>(mix, line + 4 * static_cast<ptrdiff_t>(i), blendAt[k][i], srcAt[k][i], weight,
                                          colour);
                else
                    MixEight<Paired>(mix, line + 4 * static_cast<ptrdiff_t>(i),
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(blendAt[k] + i)),
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(from + i)), weight, colour,
                                     gathers);
            }
        }
    }
}

}  // namespace

VL_AVX2 void SwirlMixMirrored(const SwirlRow& row, int32_t x0, int32_t n, const PixelMix32& mix) {
    // The shorter axis is stretched: one scale at least is 1.
    const bool paired = mix.blend && mix.pairs;
    if (row.sx != 1.0) {
        if (paired) MixMirrored<true, false, true>(row, x0, n, mix);
        else MixMirrored<true, false, false>(row, x0, n, mix);
    } else if (row.sy != 1.0) {
        if (paired) MixMirrored<false, true, true>(row, x0, n, mix);
        else MixMirrored<false, true, false>(row, x0, n, mix);
    } else if (paired) {
        MixMirrored<false, false, true>(row, x0, n, mix);
    } else {
        MixMirrored<false, false, false>(row, x0, n, mix);
    }
}

VL_AVX2 int32_t NearestWarpPoints(const WarpRow& row, int32_t n, int32_t* outX, int32_t* outY) {
    const double* c = row.c;
    const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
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
        // The pixel holding the point: inside, u and v are 0 or more, so
        // truncation floors them.
        const __m256d inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_GE_OQ), _mm256_cmp_pd(u, width, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OQ), _mm256_cmp_pd(v, height, _CMP_LT_OQ)));
        const __m256d keep = _mm256_and_pd(valid, inside);
        // Lanes left out become -1 (and 0 for their row).
        const __m128i lanes = _mm256_cvtpd_epi32(_mm256_and_pd(keep, one));
        const __m128i in = _mm_cmpeq_epi32(lanes, _mm_set1_epi32(1));
        const __m128i ix = _mm256_cvttpd_epi32(_mm256_and_pd(u, keep));
        const __m128i iy = _mm256_cvttpd_epi32(_mm256_and_pd(v, keep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outX + i), _mm_blendv_epi8(_mm_set1_epi32(-1), ix, in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outY + i), _mm_and_si128(iy, in));
    }
    return i;
}

VL_AVX2 int32_t PerspectivePoints(const WarpRow& row, int32_t n, int32_t area, SmoothPoints& out, int32_t first) {
    const double* c = row.c;
    const __m256d zero = _mm256_setzero_pd(), half = all(0.5), one = all(1.0), two = all(2.0);
    const __m256d signBit = all(-0.0), infinity = all(INFINITY);
    const __m256d allOnes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d width = all(row.width), height = all(row.height), areaLimit = all(20.0 * area);
    const __m256d c0 = all(c[0]), c1 = all(c[1]), c3 = all(c[3]), c4 = all(c[4]), c6 = all(c[6]), c7 = all(c[7]);
    const __m256d c1y = all(c[1] * row.y), c4y = all(c[4] * row.y), c7y = all(c[7] * row.y);
    const __m256d c2 = all(c[2]), c5 = all(c[5]), c8 = all(c[8]);
    const double mm = std::fabs(c[6]) > std::fabs(c[7]) ? c[6] : c[7];
    const __m256d m = all(mm), absM = all(std::fabs(mm));
    __m256d x = _mm256_add_pd(all(row.x0), _mm256_setr_pd(0, 1, 2, 3));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, x = _mm256_add_pd(x, all(4.0))) {
        const int32_t at = first + i;
        const __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c6, x), c7y), one);
        const __m256d wc8 = _mm256_mul_pd(w, c8);
        __m256d valid = _mm256_cmp_pd(wc8, zero, _CMP_GE_OQ);
        const __m256d near = _mm256_cmp_pd(_mm256_mul_pd(two, _mm256_andnot_pd(signBit, w)), absM, _CMP_LT_OQ);
        if (_mm256_movemask_pd(near))
            valid = _mm256_blendv_pd(valid, _mm256_cmp_pd(_mm256_sub_pd(half, _mm256_div_pd(wc8, m)), zero, _CMP_GT_OQ),
                                     near);
        const __m256d pu = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, x), c1y), c2);
        const __m256d qv = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c3, x), c4y), c5);
        const __m256d px = _mm256_sub_pd(_mm256_div_pd(pu, w), half), py = _mm256_sub_pd(_mm256_div_pd(qv, w), half);
        const __m256d w2 = _mm256_mul_pd(w, w);
        auto slope = [&](__m256d a, __m256d p, __m256d b) __attribute__((target("avx2"))) {
            return _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(a, w), _mm256_mul_pd(p, b)), w2);
        };
        const __m256d ux = slope(c0, pu, c6), uy = slope(c1, pu, c7), vx = slope(c3, qv, c6), vy = slope(c4, qv, c7);
        // The filter, as SetupEllipseFilter fits it.
        const __m256d A = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vx, vx), _mm256_mul_pd(vy, vy)), one);
        const __m256d B = _mm256_mul_pd(all(-2.0), _mm256_add_pd(_mm256_mul_pd(ux, vx), _mm256_mul_pd(uy, vy)));
        const __m256d C = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ux, ux), _mm256_mul_pd(uy, uy)), one);
        const __m256d F = _mm256_sub_pd(_mm256_mul_pd(A, C), _mm256_div_pd(_mm256_mul_pd(B, B), all(4.0)));
        const __m256d small = _mm256_cmp_pd(F, all(4.0), _CMP_LE_OQ);
        const __m256d finiteF = _mm256_cmp_pd(_mm256_andnot_pd(signBit, F), infinity, _CMP_LT_OQ);
        const __m256d vLimit = _mm256_add_pd(_mm256_sqrt_pd(A), one);
        const __m256d uLimit = _mm256_add_pd(_mm256_sqrt_pd(C), one);
        const __m256d uWidth = _mm256_add_pd(_mm256_sqrt_pd(_mm256_div_pd(F, A)), one);
        const __m256d slopeU = _mm256_div_pd(_mm256_xor_pd(B, signBit), _mm256_mul_pd(two, A));
        const __m256d large = _mm256_or_pd(
            _mm256_or_pd(_mm256_cmp_pd(F, all(1000000.0), _CMP_GT_OQ), _mm256_xor_pd(finiteF, allOnes)),
            _mm256_cmp_pd(_mm256_mul_pd(_mm256_mul_pd(all(4.0), uWidth), vLimit), areaLimit, _CMP_GT_OQ));
        const __m256d scale = _mm256_div_pd(all(1024.0), F);
        const __m256d finite = _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(signBit, px), infinity, _CMP_LT_OQ),
                                             _mm256_cmp_pd(_mm256_andnot_pd(signBit, py), infinity, _CMP_LT_OQ));
        // Small, large (F above 10^6 or not finite, or too wide a scan) and
        // positions that are not finite go bilinear.
        const __m256d bil = _mm256_or_pd(_mm256_or_pd(small, large), _mm256_xor_pd(finite, allOnes));
        const __m256d miss = _mm256_or_pd(
            _mm256_or_pd(_mm256_cmp_pd(_mm256_add_pd(px, uLimit), zero, _CMP_LT_OQ),
                         _mm256_cmp_pd(_mm256_sub_pd(px, uLimit), width, _CMP_GT_OQ)),
            _mm256_or_pd(_mm256_cmp_pd(_mm256_add_pd(py, vLimit), zero, _CMP_LT_OQ),
                         _mm256_cmp_pd(_mm256_sub_pd(py, vLimit), height, _CMP_GT_OQ)));
        _mm256_storeu_pd(out.x + at, px);
        _mm256_storeu_pd(out.y + at, py);
        _mm256_storeu_pd(out.A + at, _mm256_mul_pd(A, scale));
        _mm256_storeu_pd(out.B + at, _mm256_mul_pd(B, scale));
        _mm256_storeu_pd(out.C + at, _mm256_mul_pd(C, scale));
        _mm256_storeu_pd(out.vLimit + at, vLimit);
        _mm256_storeu_pd(out.uWidth + at, uWidth);
        _mm256_storeu_pd(out.slope + at, slopeU);
        const int v = _mm256_movemask_pd(valid), b = _mm256_movemask_pd(bil), o = _mm256_movemask_pd(miss);
        for (int k = 0; k < 4; ++k)
            out.kind[at + k] = !(v >> k & 1) ? kTransparent : (b >> k & 1) ? kBilinear : (o >> k & 1) ? kTransparent : kEwa;
    }
    return i;
}

namespace {

// Red, green, blue and alpha of source pixels as four doubles; (0, 0, 0,
// 0) outside the source or where its mask bit is clear.
template <int Bpp>
class Fetcher {
public:
    VL_AVX2 explicit Fetcher(const SmoothSource& s) : s_(s) {
        const Offsets32 o = ChannelOffsets32(s.format);
        alignas(16) uint8_t control[16];
        for (int k = 0; k < 16; ++k) control[k] = 0x80;
        control[0] = static_cast<uint8_t>(o.r), control[4] = static_cast<uint8_t>(o.g),
        control[8] = static_cast<uint8_t>(o.b);
        spread_ = _mm_load_si128(reinterpret_cast<const __m128i*>(control));
    }

    VL_AVX2 __m256d operator()(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= s_.width || y >= s_.height) return _mm256_setzero_pd();
        return Inside(x, y);
    }

    // A pixel known to lie inside the source.
    VL_AVX2 __m256d Inside(int32_t x, int32_t y) const {
        int32_t a = 255;
        if (s_.alpha) a = s_.alpha[static_cast<ptrdiff_t>(y) * s_.alphaBytesPerRow + x];
        else if (s_.mask && !MaskBit(s_.mask + static_cast<ptrdiff_t>(y) * s_.maskBytesPerRow, x))
            return _mm256_setzero_pd();
        const uint8_t* p = s_.base + (static_cast<ptrdiff_t>(y) * s_.rowLength + x) * Bpp;
        __m128i v;
        if constexpr (Bpp == 4) {
            v = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(LoadNative32(p))), spread_);
            v = _mm_insert_epi32(v, a, 3);
        } else if constexpr (Bpp == 2) {
            const uint32_t w = Pixel16ToRGB16(s_.format, LoadPixel16(p));
            v = _mm_setr_epi32(static_cast<int>((w >> 8) & 0xF8), static_cast<int>((w >> 3) & 0xFC),
                               static_cast<int>((w << 3) & 0xF8), a);
        } else {
            const bool bgr = s_.format == PIXFMT_BGR24;
            v = _mm_setr_epi32(bgr ? p[2] : p[0], p[1], bgr ? p[0] : p[2], a);
        }
        return _mm256_cvtepi32_pd(v);
    }

private:
    const SmoothSource& s_;
    __m128i spread_;
};

// Channels of a bilinear value: truncated and held inside 0 .. 255.
VL_AVX2 inline void StoreChannels(int32_t* out, __m256d v) {
    const __m128i t = _mm256_cvttpd_epi32(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_min_epi32(_mm_max_epi32(t, _mm_setzero_si128()), _mm_set1_epi32(255)));
}

template <int Bpp>
VL_AVX2 __m256d Bilinear(const Fetcher<Bpp>& fetch, const SmoothSource& s, double x, double y) {
    if (!(x >= -1 && x < s.width && y >= -1 && y < s.height)) return _mm256_setzero_pd();
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const auto x0 = static_cast<int32_t>(fx0), y0 = static_cast<int32_t>(fy0);
    const double fx = x - fx0, fy = y - fy0;
    const __m256d a = _mm256_set1_pd(1 - fx), b = _mm256_set1_pd(fx);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(a, fetch(x0, y0)), _mm256_mul_pd(b, fetch(x0 + 1, y0)));
    const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(a, fetch(x0, y0 + 1)), _mm256_mul_pd(b, fetch(x0 + 1, y0 + 1)));
    return _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(1 - fy), top), _mm256_mul_pd(_mm256_set1_pd(fy), bottom));
}

// The EWA sum of point k; false where it falls back to bilinear.
//
// The quadratic Q is stepped along each row as defined (Q += dQ, dQ +=
// 2A), which chains one addition per column; the rows' chains are
// independent, so they are stepped four rows to a vector, recording which
// columns fall inside the ellipse. The samples are then summed in the
// defined order (rows top to bottom, columns left to right), the four
// channels side by side.
constexpr int32_t kEwaRows = 16, kEwaColumns = 64;

template <int Bpp>
VL_AVX2 bool Ewa(const Fetcher<Bpp>& fetch, const SmoothSource& s, const SmoothPoints& p, int32_t k, int32_t* out,
                 int64_t& count) {
    const double x = p.x[k], y = p.y[k], A = p.A[k], B = p.B[k], C = p.C[k], slope = p.slope[k];
    const auto top = static_cast<int32_t>(y - p.vLimit[k]), bottom = static_cast<int32_t>(y + p.vLimit[k] + 1);
    const int32_t n = static_cast<int32_t>(2 * p.uWidth[k]) + 1, rows = bottom - top + 1;
    const double twoA = 2 * A;
    double u1 = x + (top - y) * slope - p.uWidth[k];
    __m256d sum = _mm256_setzero_pd();
    double total = 0;
    int32_t samples = 0;
    const double* weights = s.weights;
    // One sample at column col of row v, its Q given.
    auto add = [&](double Q, int32_t col, int32_t v, bool inside) __attribute__((target("avx2"))) {
        const double weight = weights[Q > 0 ? static_cast<int32_t>(Q) : 0];
        ++samples;
        total += weight;
        if (inside || (v >= 0 && v < s.height && col >= 0 && col < s.width))
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(weight), fetch.Inside(col, v)));
    };
    if (rows > kEwaRows || n > kEwaColumns || rows < 1) {
        // A wide ellipse: the plain loop.
        for (int32_t v = top; v <= bottom; ++v) {
            const auto first = static_cast<int32_t>(u1);
            const double U = first - x, V = v - y;
            double Q = (A * U + B * V) * U + C * (V * V);
            double dQ = A * (2 * U + 1) + B * V;
            for (int32_t j = 0; j < n; ++j) {
                if (Q < 1024) add(Q, first + j, v, false);
                Q += dQ;
                dQ += twoA;
            }
            u1 += slope;
        }
    } else {
        // Along a row V the least Q is 1024 V^2 / A (A before scaling,
        // (vLimit - 1)^2): rows beyond |V| = sqrt(A) hold no sample, with a
        // margin far above the rounding of the steps, and are left out.
        const double reach = (p.vLimit[k] - 1) * (p.vLimit[k] - 1) * (1 + 1e-6);
        int32_t lo = 0, hi = rows - 1;
        while (lo <= hi && (top + lo - y) * (top + lo - y) > reach) ++lo;
        while (hi >= lo && (top + hi - y) * (top + hi - y) > reach) --hi;
        // Each row's first column: u1 steps through every row above.
        int32_t first[kEwaRows];
        alignas(32) double q[kEwaRows / 4][kEwaColumns][4];
        uint64_t inside[kEwaRows];
        for (int32_t r = 0; r <= hi; ++r) {
            first[r] = static_cast<int32_t>(u1);
            u1 += slope;
        }
        const __m256d vA = _mm256_set1_pd(A), vB = _mm256_set1_pd(B), vC = _mm256_set1_pd(C);
        const __m256d vx = _mm256_set1_pd(x), step = _mm256_set1_pd(twoA), border = _mm256_set1_pd(1024);
        for (int32_t g = lo; g <= hi; g += 4) {
            alignas(16) int32_t lanes[4];
            for (int32_t r = 0; r < 4; ++r) lanes[r] = first[std::min(g + r, hi)];
            const __m256d U = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes))), vx);
            const __m256d V = _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(top + g), _mm256_setr_pd(0, 1, 2, 3)),
                                            _mm256_set1_pd(y));
            __m256d Q = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(vA, U), _mm256_mul_pd(vB, V)), U),
                                      _mm256_mul_pd(vC, _mm256_mul_pd(V, V)));
            __m256d dQ = _mm256_add_pd(
                _mm256_mul_pd(vA, _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), U), _mm256_set1_pd(1.0))),
                _mm256_mul_pd(vB, V));
            __m256i bits = _mm256_setzero_si256();
            const int32_t group = (g - lo) >> 2;
            for (int32_t j = 0; j < n; ++j) {
                _mm256_store_pd(q[group][j], Q);
                const __m256i in = _mm256_castpd_si256(_mm256_cmp_pd(Q, border, _CMP_LT_OQ));
                bits = _mm256_or_si256(bits, _mm256_and_si256(in, _mm256_set1_epi64x(static_cast<int64_t>(uint64_t{1} << j))));
                Q = _mm256_add_pd(Q, dQ);
                dQ = _mm256_add_pd(dQ, step);
            }
            alignas(32) uint64_t rowBits[4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(rowBits), bits);
            for (int32_t r = 0; r < 4 && g + r <= hi; ++r) inside[g + r] = rowBits[r];
        }
        for (int32_t r = lo; r <= hi; ++r) {
            const int32_t v = top + r, col = first[r];
            const bool all = v >= 0 && v < s.height && col >= 0 && col + n <= s.width;
            for (uint64_t bits = inside[r]; bits; bits &= bits - 1) {
                const int32_t j = __builtin_ctzll(bits);
                add(q[(r - lo) >> 2][j][(r - lo) & 3], col + j, v, all);
            }
        }
    }
    count += samples;
    if (samples < 4 || total < 1.0) return false;
    const __m256d value = _mm256_div_pd(sum, _mm256_set1_pd(total));
    const __m256d rounded = _mm256_round_pd(_mm256_add_pd(value, _mm256_set1_pd(0.5)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d held = _mm256_blendv_pd(
        _mm256_blendv_pd(rounded, _mm256_set1_pd(255), _mm256_cmp_pd(value, _mm256_set1_pd(255), _CMP_GE_OQ)),
        _mm256_setzero_pd(), _mm256_cmp_pd(value, _mm256_setzero_pd(), _CMP_LE_OQ));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(held));
    return true;
}

template <int Bpp>
VL_AVX2 void SampleAll(const SmoothSource& s, const SmoothPoints& p, int32_t first, int32_t n, int32_t* rgba,
                       int64_t& samples) {
    const Fetcher<Bpp> fetch(s);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = first + i;
        int32_t* out = rgba + 4 * i;
        if (p.kind[k] == kTransparent) {
            out[0] = -1;
            continue;
        }
        if (p.kind[k] == kEwa && Ewa<Bpp>(fetch, s, p, k, out, samples)) continue;
        StoreChannels(out, Bilinear<Bpp>(fetch, s, p.x[k], p.y[k]));
    }
}

}  // namespace

VL_AVX2 void SampleSmooth(const SmoothSource& s, const SmoothPoints& pts, int32_t first, int32_t n, int32_t* rgba,
                          int64_t& samples) {
    switch (s.bytesPerPixel) {
    case 4: SampleAll<4>(s, pts, first, n, rgba, samples); break;
    case 3: SampleAll<3>(s, pts, first, n, rgba, samples); break;
    default: SampleAll<2>(s, pts, first, n, rgba, samples); break;
    }
}

}  // namespace vlpixel::avx2

#endif
