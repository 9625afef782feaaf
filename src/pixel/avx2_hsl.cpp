// AVX2 rows of the modulate and contrast kernels: four pixels per vector
// of doubles, every branch of the conversions computed and the lane's own
// chosen by blends, so that each lane does exactly the operations of the
// scalar code.
#include "pixel/avx2_filter.h"

#if defined(__x86_64__) || defined(__i386__)

#include "pixel/avx2_common.h"

namespace vlpixel::avx2 {

namespace {

// Changes hue, saturation and lightness, or remaps brightness through a table, for four pixels at
// a time. Pixels32 and Arrays load three vectors of channel values, pass them to Modulate4 or
// Contrast4 through a small lambda that carries the factors or the table, and write the returned
// Rgb4 back over the input. Pixels beyond the last whole group of four stay untouched, and the
// returned count says where they begin. In the nested blends the outermost one wins, so their
// nesting stands for the order of the scalar tests.
VL_AVX2 inline __m256d Pick(__m256d no, __m256d yes, __m256d mask) { return _mm256_blendv_pd(no, yes, mask); }
VL_AVX2 inline __m256d Lt(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
VL_AVX2 inline __m256d Gt(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
VL_AVX2 inline __m256d Eq(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
VL_AVX2 inline __m256d Set(double v) { return _mm256_set1_pd(v); }

// x x 255 held inside 0..255 and truncated (NaN gives 0).
VL_AVX2 inline __m128i OutBytes(__m256d x) {
    const __m256d v = _mm256_mul_pd(x, Set(255.0));
    // Zero is the second operand of the max because that is the one returned for NaN. An x of 0.5
    // becomes 127.5 and then 127.
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), Set(255.0)));
}

// The values lie in 0 to 255, so the upper bits of a lane are clear; Pixels32 depends on that when
// it shifts and joins the channels.
struct Rgb4 {
    __m128i r, g, b;  // bytes in 32-bit lanes
};

// ---------------------------------------------------------------------------
// Modulate through HSL

VL_AVX2 inline __m256d HslChannel(__m256d m1, __m256d m2, __m256d span, __m256d x) {
    const __m256d one = Set(1.0);
    // Both tests look at the incoming x, so it moves by one turn at most: 1.2 becomes 0.2 and
    // -0.25 becomes 0.75.
    x = Pick(Pick(x, _mm256_sub_pd(x, one), Gt(x, one)), _mm256_add_pd(x, one), Lt(x, _mm256_setzero_pd()));
    const __m256d rising = _mm256_add_pd(m1, _mm256_mul_pd(x, span));
    const __m256d falling = _mm256_add_pd(m1, _mm256_mul_pd(span, _mm256_sub_pd(Set(2.0 / 3.0), x)));
    // The tests run from the widest range to the narrowest, so the later blends override the
    // earlier ones. For x = 0.1 all three hold and rising wins: with m1 = 0.2 and span = 3.6 the
    // channel is 0.56.
    __m256d v = Pick(m1, falling, Lt(_mm256_mul_pd(Set(3.0), x), Set(2.0)));
    v = Pick(v, m2, Lt(_mm256_mul_pd(Set(2.0), x), one));
    return Pick(v, rising, Lt(_mm256_mul_pd(Set(6.0), x), one));
}

VL_AVX2 Rgb4 Modulate4(__m128i R, __m128i G, __m128i B, const double* m) {
    const __m256d scale = Set(0.0039215686274509803), zero = _mm256_setzero_pd(), one = Set(1.0);
    const __m256d r = _mm256_mul_pd(_mm256_cvtepi32_pd(R), scale);
    const __m256d g = _mm256_mul_pd(_mm256_cvtepi32_pd(G), scale);
    const __m256d b = _mm256_mul_pd(_mm256_cvtepi32_pd(B), scale);
    // RGBToHSL
    const __m256d gbMax = _mm256_max_pd(g, b), gbMin = _mm256_min_pd(g, b);
    const __m256d mx = Pick(gbMax, r, Gt(r, gbMax)), mn = Pick(gbMin, r, Lt(r, gbMin));
    __m256d l = _mm256_mul_pd(_mm256_add_pd(mx, mn), Set(0.5));
    const __m256d d = _mm256_sub_pd(mx, mn);
    // Grey lanes divide by zero in q, and black or white ones also in the saturation. The NaN this
    // gives is replaced by 0 through this mask, so it does not reach the sums below.
    const __m256d grey = Eq(d, zero);
    const __m256d den = Pick(_mm256_sub_pd(_mm256_sub_pd(Set(2.0), mx), mn), _mm256_add_pd(mx, mn), Lt(l, Set(0.5)));
    __m256d s = Pick(_mm256_div_pd(d, den), zero, grey);
    // On a tie red goes before green and green before blue, so exactly one of the three hue
    // formulas applies to a lane.
    const __m256d isR = Eq(mx, r), isG = _mm256_andnot_pd(isR, Eq(mx, g));
    const __m256d toR = _mm256_sub_pd(mx, r), toG = _mm256_sub_pd(mx, g), toB = _mm256_sub_pd(mx, b);
    const __m256d first = Pick(Pick(toG, toR, isG), toB, isR), second = Pick(Pick(toR, toB, isG), toG, isR);
    const __m256d half = _mm256_mul_pd(d, Set(0.5)), six = Set(6.0);  // d / 2, exactly
    // The half cancels on paper, but dropping it could change the rounding and with it the final
    // byte. Magenta has first = 0, second = 1 and d = 1, so q is -1/6, and the wrap below turns
    // the hue into 5/6.
    const __m256d q = _mm256_div_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_div_pd(first, six), half),
                                                  _mm256_add_pd(_mm256_div_pd(second, six), half)),
                                    d);
    __m256d h = Pick(Pick(_mm256_add_pd(Set(2.0 / 3.0), q), _mm256_add_pd(Set(1.0 / 3.0), q), isG), q, isR);
    h = Pick(Pick(h, _mm256_sub_pd(h, one), Gt(h, one)), _mm256_add_pd(h, one), Lt(h, zero));
    h = Pick(h, zero, grey);
    // The turn, wrapped as whole steps would, and the two factors.
    h = _mm256_add_pd(Set(m[0]), h);
    const __m256d below =
        _mm256_add_pd(_mm256_add_pd(h, _mm256_sub_pd(_mm256_ceil_pd(_mm256_sub_pd(zero, h)), one)), one);
    // A hue of 2.3 loses ceil(1.3) = 2 and becomes 0.3, while exactly 2 becomes 1 and not 0. In
    // the other direction -1.25 gains 1 and then 1 more, giving 0.75; the last step is added
    // separately to round as repeated steps do.
    const __m256d above = _mm256_sub_pd(h, _mm256_ceil_pd(_mm256_sub_pd(h, one)));
    h = Pick(Pick(h, above, Gt(h, one)), below, Lt(h, zero));
    // The factors can push saturation and lightness above 1. They are not held here; OutBytes
    // holds the finished channels instead.
    s = _mm256_mul_pd(Set(m[1]), s);
    l = _mm256_mul_pd(Set(m[2]), l);
    // HSLToRGB
    const __m256d m2 = Pick(_mm256_sub_pd(_mm256_add_pd(l, s), _mm256_mul_pd(l, s)),
                            _mm256_mul_pd(l, _mm256_add_pd(s, one)), _mm256_cmp_pd(l, Set(0.5), _CMP_LE_OQ));
    // m1 and m2 lie equally far below and above l: l = 0.4 with s = 0.5 gives m2 = 0.6, m1 = 0.2
    // and a span of 2.4.
    const __m256d m1 = _mm256_sub_pd(_mm256_mul_pd(Set(2.0), l), m2);
    const __m256d span = _mm256_mul_pd(_mm256_sub_pd(m2, m1), six);
    const __m256d flat = Eq(s, zero);
    const __m256d third = Set(1.0 / 3.0);
    // Red reads the curve a third of a turn ahead of the hue and blue a third behind. As h lies in
    // 0 to 1, x stays within -1/3 to 4/3, which the single wrap in HslChannel covers.
    return {OutBytes(Pick(HslChannel(m1, m2, span, _mm256_add_pd(h, third)), l, flat)),
            OutBytes(Pick(HslChannel(m1, m2, span, h), l, flat)),
            OutBytes(Pick(HslChannel(m1, m2, span, _mm256_sub_pd(h, third)), l, flat))};
}

// ---------------------------------------------------------------------------
// Contrast through HSV

VL_AVX2 inline __m128i Is(__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); }
// Sign extension keeps a set lane all ones. The blend looks at the top bit of each 64-bit lane,
// which zero extension would leave clear.
VL_AVX2 inline __m256d Wide(__m128i mask) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(mask)); }

// The largest channel indexes the table, so channel values must lie in 0 to 255. Pixel (200, 100,
// 50) has s = 0.75 and a hue a third into sector 0; with a table entry of 0.9 the results are 0.9,
// 0.45 and 0.225, stored as 229, 114 and 57. The proportions between the channels survive.
VL_AVX2 Rgb4 Contrast4(__m128i R, __m128i G, __m128i B, const double* table) {
    const __m256d zero = _mm256_setzero_pd(), one = Set(1.0);
    // RGBToHSV, on whole numbers up to the divisions.
    const __m128i mx = _mm_max_epi32(R, _mm_max_epi32(G, B)), mn = _mm_min_epi32(R, _mm_min_epi32(G, B));
    const __m128i delta = _mm_sub_epi32(mx, mn);
    const __m256d deltaD = _mm256_cvtepi32_pd(delta);
    const __m256d s = Pick(_mm256_div_pd(deltaD, _mm256_cvtepi32_pd(mx)), zero, Wide(Is(mx, _mm_setzero_si128())));
    // The mask of -1.0 has the sign bit set in every lane, so all four entries are loaded, at 8
    // bytes per index.
    const __m256d v = _mm256_mask_i32gather_pd(zero, table, mx, Set(-1.0), 8);
    const __m128i isR = Is(R, mx), isG = _mm_andnot_si128(isR, Is(G, mx));
    const __m128i num = _mm_blendv_epi8(_mm_blendv_epi8(_mm_sub_epi32(R, G), _mm_sub_epi32(B, R), isG),
                                        _mm_sub_epi32(G, B), isR);
    const __m256d q = _mm256_div_pd(_mm256_cvtepi32_pd(num), deltaD);
    __m256d h = Pick(Pick(_mm256_add_pd(Set(4.0), q), _mm256_add_pd(Set(2.0), q), Wide(isG)), q, Wide(isR));
    // Where the channels are equal q is 0 / 0, and this blend puts hue 0 in its place.
    h = Pick(h, zero, Wide(Is(delta, _mm_setzero_si128())));
    h = _mm256_div_pd(h, Set(6.0));
    // The hue is negative where red is the largest channel and blue exceeds green; one turn brings
    // it back into range.
    h = Pick(h, _mm256_add_pd(h, one), Lt(h, zero));
    // HSVToRGB with the new value.
    const __m256d h6 = _mm256_mul_pd(_mm256_sub_pd(h, _mm256_floor_pd(h)), Set(6.0));
    const __m256d f = _mm256_sub_pd(h6, _mm256_floor_pd(h6));
    const __m128i i = _mm256_cvttpd_epi32(h6);
    const __m256d p = _mm256_mul_pd(v, _mm256_sub_pd(one, s));
    const __m256d qv = _mm256_mul_pd(v, _mm256_sub_pd(one, _mm256_mul_pd(s, f)));
    const __m256d t = _mm256_mul_pd(v, _mm256_sub_pd(one, _mm256_mul_pd(s, _mm256_sub_pd(one, f))));
    auto sector = [&](int k) __attribute__((target("avx2"))) { return Wide(Is(i, _mm_set1_epi32(k))); };
    const __m256d i1 = sector(1), i2 = sector(2), i3 = sector(3), i4 = sector(4), i5 = sector(5);
    const __m256d flat = Eq(s, zero);
    // Sector 0 has no mask: it falls through to the innermost values, v for red, t for green and p
    // for blue.
    __m256d r = Pick(Pick(Pick(v, t, i4), p, _mm256_or_pd(i2, i3)), qv, i1);
    __m256d g = Pick(Pick(Pick(t, p, _mm256_or_pd(i4, i5)), qv, i3), v, _mm256_or_pd(i1, i2));
    __m256d b = Pick(Pick(Pick(Pick(p, qv, i5), v, _mm256_or_pd(i3, i4)), t, i2), p, i1);
    r = Pick(r, v, flat), g = Pick(g, v, flat), b = Pick(b, v, flat);
    return {OutBytes(r), OutBytes(g), OutBytes(b)};
}

// ---------------------------------------------------------------------------
// Drivers: 32-bit pixels in place, or channel arrays.

template <typename Fn>
VL_AVX2 inline int32_t Pixels32(uint8_t* p, int32_t n, Offsets32 o, Fn fn) {
    // A lambda is a function of its own, so it carries the target attribute itself to be allowed
    // the AVX2 instructions.
    auto lanes = [&](__m128i v, int k) __attribute__((target("avx2"))) {
        return _mm_and_si128(_mm_srl_epi32(v, _mm_cvtsi32_si128(8 * k)), _mm_set1_epi32(0xFF));
    };
    auto place = [&](__m128i c, int k) __attribute__((target("avx2"))) {
        return _mm_sll_epi32(c, _mm_cvtsi32_si128(8 * k));
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
        // The four pixels are fully read before the store, which makes working in place possible.
        // With n = 10 two groups are done and 8 is returned.
        const Rgb4 c = fn(lanes(v, o.r), lanes(v, o.g), lanes(v, o.b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i),
                         _mm_or_si128(_mm_or_si128(place(c.r, o.r), place(c.g, o.g)), place(c.b, o.b)));
    }
    return i;
}

template <typename Fn>
VL_AVX2 inline int32_t Arrays(int32_t* r, int32_t* g, int32_t* b, int32_t n, Fn fn) {
    auto at = [](int32_t* a) __attribute__((target("avx2"))) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // All three arrays are loaded before any is written, and the results replace whole 32-bit
        // values.
        const Rgb4 c = fn(at(r + i), at(g + i), at(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), c.r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), c.g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), c.b);
    }
    return i;
}

}  // namespace

VL_AVX2 int32_t ModulateRow32(uint8_t* p, int32_t n, Offsets32 o, const double* m) {
    return Pixels32(p, n, o, [m](__m128i r, __m128i g, __m128i b) __attribute__((target("avx2"))) {
        return Modulate4(r, g, b, m);
    });
}
VL_AVX2 int32_t ModulateLanes(int32_t* r, int32_t* g, int32_t* b, int32_t n, const double* m) {
    return Arrays(r, g, b, n, [m](__m128i r, __m128i g, __m128i b) __attribute__((target("avx2"))) {
        return Modulate4(r, g, b, m);
    });
}
VL_AVX2 int32_t ContrastRow32(uint8_t* p, int32_t n, Offsets32 o, const double* table) {
    return Pixels32(p, n, o, [table](__m128i r, __m128i g, __m128i b) __attribute__((target("avx2"))) {
        return Contrast4(r, g, b, table);
    });
}
VL_AVX2 int32_t ContrastLanes(int32_t* r, int32_t* g, int32_t* b, int32_t n, const double* table) {
    return Arrays(r, g, b, n, [table](__m128i r, __m128i g, __m128i b) __attribute__((target("avx2"))) {
        return Contrast4(r, g, b, table);
    });
}

}  // namespace vlpixel::avx2

#else

namespace vlpixel::avx2 {
// As no pixels are done here, the count of 0 leaves the full row to the caller.
int32_t ModulateRow32(uint8_t*, int32_t, Offsets32, const double*) { return 0; }
int32_t ModulateLanes(int32_t*, int32_t*, int32_t*, int32_t, const double*) { return 0; }
int32_t ContrastRow32(uint8_t*, int32_t, Offsets32, const double*) { return 0; }
int32_t ContrastLanes(int32_t*, int32_t*, int32_t*, int32_t, const double*) { return 0; }
}  // namespace vlpixel::avx2

#endif
