// AVX2 rows of the YUV converters.
//
// The scalar equations divide 32-bit numerators by 1635200, 3287200 and
// 817600, truncating. Here the same quotients come from multiplications:
//
// - Red and blue: 1904000 = 85 x 22400 and 1635200 = 73 x 22400 (blue: 85
//   and 73 x 11200), so with C = the chroma part of the numerator,
//   floor((85 g Y + C) / (73 g)) = floor((85 Y + floor(C / g)) / 73). The
//   inner quotient is taken once per chroma sample; the rest fits 16-bit
//   lanes. A negative numerator gives 0 either way (truncated or floored,
//   it clamps to 0), so floors are used throughout.
// - Green's coefficients share no such factor: its numerator is formed in
//   32-bit lanes, clamped to 0 .. 256 x 3287200 - 1, and divided there.
//
// Every division of a number below 2^30 by d uses m = ceil(2^s / d) with s
// = 30 + ceil(log2 d): then (x m) >> s = floor(x / d) for all such x,
// because x (m d - 2^s) < 2^30 d <= 2^s. The tests compare all 2^24
// (Y, U, V) triples with the scalar equations.
#include "pixel/avx2_video.h"

#if defined(__x86_64__) || defined(__i386__)

#include "pixel/avx2_common.h"

namespace vlpixel::avx2 {

namespace {

struct Magic {
    uint32_t m;
    int s;
};
constexpr Magic MagicFor(uint32_t d) {
    int bits = 0;
    while ((uint64_t{1} << bits) < d) ++bits;
    const int s = 30 + bits;
    const uint64_t p = uint64_t{1} << s;
    return {static_cast<uint32_t>(p / d + (p % d != 0)), s};
}
constexpr Magic kRedChroma = MagicFor(22400), kBlueChroma = MagicFor(11200), kGreen = MagicFor(3287200);
static_assert(kRedChroma.m < 0x80000000u && kBlueChroma.m < 0x80000000u && kGreen.m < 0x80000000u);

// Offsets that make the chroma numerators of red and blue non-negative: a
// multiple of the divisor at least the constant's magnitude.
constexpr int32_t kRedOffset = 16237, kBlueOffset = 20173;
static_assert(kRedOffset * 22400 >= 363703744 && kBlueOffset * 11200 >= 225932192);
constexpr int32_t kGreenTop = 256 * 3287200 - 1;
// floor(x / 73) = (x 57457) >> 22 for 0 <= x < 73584.
constexpr int32_t kTop73 = 256 * 73 - 1;
static_assert(kTop73 * (57457 * 73 - (1 << 22)) < (1 << 22));

// floor(x / d) in each 32-bit lane, 0 <= x < 2^30.
VL_AVX2 inline __m256i Divide(__m256i x, Magic k) {
    const __m256i m = _mm256_set1_epi32(static_cast<int>(k.m));
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(x, m), _mm_cvtsi32_si128(k.s));
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), m), _mm_cvtsi32_si128(k.s - 32));
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// The chroma parts of eight samples: floor(C / g) of red and blue, and
// green's whole chroma sum.
struct ChromaTerms {
    __m256i red, blue, green;
};
VL_AVX2 inline __m256i Mul(__m256i a, int32_t c) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(c)); }
VL_AVX2 inline ChromaTerms Terms8(const uint8_t* u, const uint8_t* v) {
    const __m256i u32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)));
    const __m256i v32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    ChromaTerms t;
    t.red = _mm256_sub_epi32(
        Divide(_mm256_add_epi32(Mul(v32, 2609823), _mm256_set1_epi32(kRedOffset * 22400 - 363703744)), kRedChroma),
        _mm256_set1_epi32(kRedOffset));
    t.blue = _mm256_sub_epi32(
        Divide(_mm256_add_epi32(Mul(u32, 1649289), _mm256_set1_epi32(kBlueOffset * 11200 - 225932192)), kBlueChroma),
        _mm256_set1_epi32(kBlueOffset));
    t.green = _mm256_add_epi32(_mm256_add_epi32(Mul(u32, -1287801), Mul(v32, -2672387)), _mm256_set1_epi32(447306710));
    return t;
}

// The chroma of sixteen pixels: red and blue as 16-bit lanes, green as two
// vectors of eight 32-bit lanes (pixels 0-7 and 8-15).
struct Chroma {
    __m256i red, blue, greenLo, greenHi;
};

// Eight 32-bit samples as sixteen 16-bit lanes, each sample twice.
VL_AVX2 inline __m256i Twice(__m256i x) {
    const __m256i p = _mm256_packs_epi32(x, x);  // per lane: s0 s1 s2 s3 s0 s1 s2 s3
    return _mm256_unpacklo_epi16(p, p);          // per lane: s0 s0 s1 s1 s2 s2 s3 s3
}

// Pixel i takes sample i >> 1 of eight.
VL_AVX2 inline Chroma ChromaPairs(const uint8_t* u, const uint8_t* v) {
    const ChromaTerms t = Terms8(u, v);
    Chroma c;
    c.red = Twice(t.red);
    c.blue = Twice(t.blue);
    c.greenLo = _mm256_permutevar8x32_epi32(t.green, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    c.greenHi = _mm256_permutevar8x32_epi32(t.green, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
    return c;
}

// Pixel i takes sample i of sixteen.
VL_AVX2 inline Chroma ChromaEach(const uint8_t* u, const uint8_t* v) {
    const ChromaTerms a = Terms8(u, v), b = Terms8(u + 8, v + 8);
    Chroma c;
    c.red = _mm256_permute4x64_epi64(_mm256_packs_epi32(a.red, b.red), 0xD8);
    c.blue = _mm256_permute4x64_epi64(_mm256_packs_epi32(a.blue, b.blue), 0xD8);
    c.greenLo = a.green;
    c.greenHi = b.green;
    return c;
}

// floor((85 Y + q) / 73) held inside 0 .. 255, in 16-bit lanes.
VL_AVX2 inline __m256i RedOrBlue(__m256i y85, __m256i q) {
    const __m256i x = _mm256_min_epi16(_mm256_max_epi16(_mm256_adds_epi16(y85, q), _mm256_setzero_si256()),
                                       _mm256_set1_epi16(kTop73));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(57457))), 6);
}

VL_AVX2 inline __m256i Green8(__m128i y8, __m256i chroma) {
    const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(y8), _mm256_set1_epi32(3827562)), chroma);
    return Divide(_mm256_min_epi32(_mm256_max_epi32(n, _mm256_setzero_si256()), _mm256_set1_epi32(kGreenTop)), kGreen);
}

struct Colours {
    __m256i r, g, b;  // sixteen 16-bit lanes each, 0 .. 255
};
VL_AVX2 inline Colours Convert16(const uint8_t* y, const Chroma& c) {
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m256i y85 = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(y8), _mm256_set1_epi16(85));
    Colours out;
    out.r = RedOrBlue(y85, c.red);
    out.b = RedOrBlue(y85, c.blue);
    const __m256i gLo = Green8(y8, c.greenLo), gHi = Green8(_mm_srli_si128(y8, 8), c.greenHi);
    out.g = _mm256_permute4x64_epi64(_mm256_packus_epi32(gLo, gHi), 0xD8);
    return out;
}

// Twelve bytes of a lane holding four packed 24-bit pixels.
inline void Store12(uint8_t* d, __m128i x) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), x);
    const uint32_t rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
    std::memcpy(d + 8, &rest, 4);
}

// The controls of a store, made once per row.
struct StoreControl {
    __m256i shuffle;
};
VL_AVX2 inline StoreControl ControlOf(const YUVStore& st) {
    StoreControl k;
    if (st.bytesPerPixel == 3) {
        alignas(32) uint8_t c[32];
        for (int lane = 0; lane < 2; ++lane)
            for (int i = 0; i < 16; ++i) {
                const int pixel = i / 3, byte = i % 3;
                c[16 * lane + i] = i < 12 ? static_cast<uint8_t>(4 * pixel + st.shuffle.index[byte]) : 0x80;
            }
        k.shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
    } else {
        k.shuffle = ShuffleControl(st.shuffle);
    }
    return k;
}

VL_AVX2 inline void StorePixels(uint8_t* d, const Colours& c, const YUVStore& st, const StoreControl& k) {
    if (st.bytesPerPixel == 2) {
        const __m256i hi = st.bgr ? c.b : c.r, lo = st.bgr ? c.r : c.b;
        __m256i w;
        if (st.fifteen) {
            w = _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(hi, 3), 10),
                                _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(c.g, 3), 5), _mm256_srli_epi16(lo, 3)));
        } else {
            w = _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(hi, 3), 11),
                                _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(c.g, 2), 5), _mm256_srli_epi16(lo, 3)));
        }
        // Pixel values are stored most significant byte first; a PC
        // format's value is the word with its bytes exchanged, which a
        // little-endian store writes as it is.
        if (!st.pc) w = _mm256_or_si256(_mm256_slli_epi16(w, 8), _mm256_srli_epi16(w, 8));
        Store(d, w);
        return;
    }
    // Host words 0x00RRGGBB of pixels 0-3 | 8-11 and 4-7 | 12-15.
    const __m256i low = _mm256_or_si256(c.b, _mm256_slli_epi16(c.g, 8));
    const __m256i u0 = _mm256_unpacklo_epi16(low, c.r), u1 = _mm256_unpackhi_epi16(low, c.r);
    const __m256i first = _mm256_shuffle_epi8(_mm256_permute2x128_si256(u0, u1, 0x20), k.shuffle);
    const __m256i second = _mm256_shuffle_epi8(_mm256_permute2x128_si256(u0, u1, 0x31), k.shuffle);
    if (st.bytesPerPixel == 4) {
        Store(d, first);
        Store(d + 32, second);
        return;
    }
    Store12(d, _mm256_castsi256_si128(first));
    Store12(d + 12, _mm256_extracti128_si256(first, 1));
    Store12(d + 24, _mm256_castsi256_si128(second));
    Store12(d + 36, _mm256_extracti128_si256(second, 1));
}

}  // namespace

VL_AVX2 int32_t YUVRows(uint8_t* d0, uint8_t* d1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                        const uint8_t* v, int32_t n, const YUVStore& store) {
    const StoreControl k = ControlOf(store);
    const int bpp = store.bytesPerPixel;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Chroma c = ChromaPairs(u + i / 2, v + i / 2);
        StorePixels(d0 + bpp * i, Convert16(y0 + i, c), store, k);
        if (d1) StorePixels(d1 + bpp * i, Convert16(y1 + i, c), store, k);
    }
    return i;
}

VL_AVX2 int32_t YUVRowPerPixel(uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n,
                               const YUVStore& store) {
    const StoreControl k = ControlOf(store);
    const int bpp = store.bytesPerPixel;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) StorePixels(d + bpp * i, Convert16(y + i, ChromaEach(u + i, v + i)), store, k);
    return i;
}

}  // namespace vlpixel::avx2

#endif
