// AVX2 rows of the YUV converters.
//
// The scalar equations divide 32-bit numerators by 1635200, 3287200 and
// 817600, truncating. Here the same results come from multiplications; a
// quotient only has to be exact where it lies in 0 .. 255, and elsewhere on
// the right side of that range, because the results are clamped (by the
// saturating pack into bytes):
//
// - Red and blue: 1904000 = 85 x 22400 and 1635200 = 73 x 22400 (blue: 85
//   and 73 x 11200), so with C = the chroma part of the numerator,
//   floor((85 g Y + C) / (73 g)) = floor((85 Y + floor(C / g)) / 73). The
//   inner quotient, a function of one 8-bit sample, is taken once per
//   chroma sample by a multiply and shift checked for all 256 samples at
//   compile time; the rest fits 16-bit lanes. A negative numerator gives a
//   result below 1 either way (truncated or floored), so floors serve.
// - Green's coefficients share no such factor: its numerator, lifted by a
//   multiple of the divisor to lie in 0 .. 2^31, is divided in 64-bit
//   products by m = ceil(2^s / d), s = 31 + ceil(log2 d): then (x m) >> s =
//   floor(x / d) for every such x, because x (m d - 2^s) < 2^31 d <= 2^s.
//
// The tests compare all 2^24 (Y, U, V) triples with the scalar equations.
#include "pixel/avx2_video.h"

#if defined(__x86_64__) || defined(__i386__)

#include "pixel/avx2_common.h"

namespace vlpixel::avx2 {

namespace {

struct Magic {
    uint32_t m;
    int s;
};
// For numbers below 2^bits.
constexpr Magic MagicFor(uint32_t d, int bits) {
    int dBits = 0;
    while ((uint64_t{1} << dBits) < d) ++dBits;
    const int s = bits + dBits;
    const uint64_t p = uint64_t{1} << s;
    return {static_cast<uint32_t>(p / d + (p % d != 0)), s};
}
constexpr Magic kGreen = MagicFor(3287200, 31);

// floor(C / g) of red and blue is a function of one 8-bit sample: of V,
// (7635593 V - 1064092813) >> 16; of U, (603169 U - 82626750) >> 12, the
// shifts arithmetic. Both are checked for every sample here.
constexpr int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
constexpr bool ChromaFormulasHold() {
    for (int64_t s = 0; s < 256; ++s) {
        const int64_t red = 7635593 * s - 1064092813, blue = 603169 * s - 82626750;
        if (red < INT32_MIN || red > INT32_MAX || blue < INT32_MIN || blue > INT32_MAX) return false;
        if (FloorDiv(red, 65536) != FloorDiv(2609823 * s - 363703744, 22400) ||
            FloorDiv(blue, 4096) != FloorDiv(1649289 * s - 225932192, 11200))
            return false;
    }
    return true;
}
static_assert(ChromaFormulasHold());

// Green's numerator raised by 172 x 3287200 lies in 0 .. 2^31 and gives the
// quotient raised by 172, which is taken off before the clamp.
constexpr int32_t kGreenLift = 172;
constexpr int64_t kGreenConstant = 447306710 + int64_t{kGreenLift} * 3287200;
static_assert(-1287801LL * 255 - 2672387LL * 255 + kGreenConstant >= 0 &&
              3827562LL * 255 + kGreenConstant < (int64_t{1} << 31));
// 3827562 Y as one multiply-add of (Y << 7, Y) by (29902, 106).
static_assert(128 * 29902 + 106 == 3827562 && 255 * 128 < 32768);
// floor(x / 73) = (x 28729) >> 21 for 0 <= x < 32263, and negative for x
// below 0 (the product's floor): enough for the clamp to 0 .. 255, which
// needs the quotient exactly only below 256 x 73.
static_assert((256 * 73) * (28729 * 73 - (1 << 21)) < (1 << 21));

// floor(x / d) in each 32-bit lane, x below the magic number's range.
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
    t.red = _mm256_srai_epi32(_mm256_add_epi32(Mul(v32, 7635593), _mm256_set1_epi32(-1064092813)), 16);
    t.blue = _mm256_srai_epi32(_mm256_add_epi32(Mul(u32, 603169), _mm256_set1_epi32(-82626750)), 12);
    t.green = _mm256_add_epi32(_mm256_add_epi32(Mul(u32, -1287801), Mul(v32, -2672387)),
                               _mm256_set1_epi32(static_cast<int32_t>(kGreenConstant)));
    return t;
}

// Sixteen pixels are worked on in the lane order P = 0-3, 8-11 | 4-7,
// 12-15 wherever they sit in 16-bit lanes: it is the order in which two
// vectors of eight 32-bit lanes (pixels 0-7 and 8-15) pack, and the order
// that unpacks into pixels 0-7 and 8-15 for storing.

// The chroma of sixteen pixels: red and blue in 16-bit lanes (order P),
// green in two vectors of eight 32-bit lanes (pixels 0-7 and 8-15).
struct Chroma {
    __m256i red, blue, greenLo, greenHi;
};

// Eight 32-bit samples as sixteen 16-bit lanes in order P, pixel i taking
// sample i >> 1.
VL_AVX2 inline __m256i Twice(__m256i x) {
    const __m256i p = _mm256_packs_epi32(x, x);                         // per lane: s0 s1 s2 s3 s0 s1 s2 s3
    return _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(p, p), 0xD8);  // s0 s0 s1 s1 s4 s4 s5 s5 | ...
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
    c.red = _mm256_packs_epi32(a.red, b.red);
    c.blue = _mm256_packs_epi32(a.blue, b.blue);
    c.greenLo = a.green;
    c.greenHi = b.green;
    return c;
}

// floor((85 Y + q) / 73) in 16-bit lanes, exact where it is 0 .. 255,
// negative below, above 255 above (the sum saturates at 32767 at worst).
VL_AVX2 inline __m256i RedOrBlue(__m256i y85, __m256i q) {
    return _mm256_srai_epi16(_mm256_mulhi_epi16(_mm256_adds_epi16(y85, q), _mm256_set1_epi16(28729)), 5);
}

// Green of sixteen pixels (luma in 16-bit lanes, order P), clamped as red.
VL_AVX2 inline __m256i Green16(__m256i y, const Chroma& c) {
    const __m256i y7 = _mm256_slli_epi16(y, 7), k = _mm256_set1_epi32(29902 | (106 << 16));
    // Pixels 0-7 and 8-15 in 32-bit lanes.
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(y7, y), k), c.greenLo);
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(y7, y), k), c.greenHi);
    const __m256i lifted = _mm256_packus_epi32(Divide(lo, kGreen), Divide(hi, kGreen));
    return _mm256_sub_epi16(lifted, _mm256_set1_epi16(kGreenLift));
}

// Sixteen 16-bit lanes each in order P; each value stands for itself
// clamped to 0 .. 255, which packing into bytes does.
struct Colours {
    __m256i r, g, b;
};
VL_AVX2 inline Colours Convert16(const uint8_t* y, const Chroma& c) {
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m256i y16 = _mm256_cvtepu8_epi16(
        _mm_shuffle_epi8(y8, _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15)));
    const __m256i y85 = _mm256_mullo_epi16(y16, _mm256_set1_epi16(85));
    Colours out;
    out.r = RedOrBlue(y85, c.red);
    out.b = RedOrBlue(y85, c.blue);
    out.g = Green16(y16, c);
    return out;
}

// Twelve bytes of a lane holding four packed 24-bit pixels.
inline void Store12(uint8_t* d, __m128i x) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), x);
    const uint32_t rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
    std::memcpy(d + 8, &rest, 4);
}

// The byte shuffle of a store: 32 bits, the format's bytes from the host
// word; 24 bits, also four pixels packed into the first twelve bytes of
// each lane.
VL_AVX2 inline __m256i ShuffleOf(const YUVStore& st) {
    if (st.bytesPerPixel != 3) return ShuffleControl(st.shuffle);
    alignas(32) uint8_t c[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int i = 0; i < 16; ++i)
            c[16 * lane + i] = i < 12 ? static_cast<uint8_t>(4 * (i / 3) + st.shuffle.index[i % 3]) : 0x80;
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
}

// How the store is done, fixed per row: 4 bytes as host words (the BGRA32
// layout on this host), 4 bytes shuffled, 3 bytes, 2 bytes.
enum StoreKind { kWords, kShuffled32, kBytes24, kWords16 };

// A channel cut to its top bits and moved to its field of a 16-bit word.
template <int Drop, int At>
VL_AVX2 inline __m256i Field(__m256i c) {
    return _mm256_slli_epi16(_mm256_srli_epi16(c, Drop), At);
}

template <StoreKind K>
VL_AVX2 inline void StorePixels(uint8_t* d, const Colours& c, const YUVStore& st, __m256i shuffle) {
    const __m256i zero = _mm256_setzero_si256();
    // Bytes clamped to 0 .. 255: per lane blue | red, and green | 0.
    const __m256i br = _mm256_packus_epi16(c.b, c.r), g0 = _mm256_packus_epi16(c.g, zero);
    if constexpr (K == kWords16) {
        const __m256i r = _mm256_unpackhi_epi8(br, zero), g = _mm256_unpacklo_epi8(g0, zero),
                      b = _mm256_unpacklo_epi8(br, zero);
        const __m256i hi = st.bgr ? b : r, lo = st.bgr ? r : b;
        const __m256i w0 = st.fifteen ? _mm256_or_si256(Field<3, 10>(hi), Field<3, 5>(g))
                                      : _mm256_or_si256(Field<3, 11>(hi), Field<2, 5>(g));
        __m256i w = _mm256_or_si256(w0, _mm256_srli_epi16(lo, 3));
        // Pixel values are stored most significant byte first; a PC
        // format's value is the word with its bytes exchanged, which a
        // little-endian store writes as it is.
        if (!st.pc) w = _mm256_or_si256(_mm256_slli_epi16(w, 8), _mm256_srli_epi16(w, 8));
        Store(d, _mm256_permute4x64_epi64(w, 0xD8));
        return;
    }
    // Words blue | green and red | 0 (green's high half is 0), then host
    // words 0x00RRGGBB of pixels 0-7 and 8-15.
    const __m256i bg = _mm256_unpacklo_epi8(br, g0), r0 = _mm256_unpackhi_epi8(br, g0);
    __m256i first = _mm256_unpacklo_epi16(bg, r0), second = _mm256_unpackhi_epi16(bg, r0);
    if constexpr (K != kWords) {
        first = _mm256_shuffle_epi8(first, shuffle);
        second = _mm256_shuffle_epi8(second, shuffle);
    }
    if constexpr (K == kBytes24) {
        Store12(d, _mm256_castsi256_si128(first));
        Store12(d + 12, _mm256_extracti128_si256(first, 1));
        Store12(d + 24, _mm256_castsi256_si128(second));
        Store12(d + 36, _mm256_extracti128_si256(second, 1));
    } else {
        Store(d, first);
        Store(d + 32, second);
    }
}

template <StoreKind K>
VL_AVX2 int32_t RowsOf(uint8_t* d0, uint8_t* d1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                       const uint8_t* v, int32_t n, const YUVStore& st) {
    const __m256i shuffle = ShuffleOf(st);
    const int bpp = st.bytesPerPixel;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Chroma c = ChromaPairs(u + i / 2, v + i / 2);
        StorePixels<K>(d0 + bpp * i, Convert16(y0 + i, c), st, shuffle);
        if (d1) StorePixels<K>(d1 + bpp * i, Convert16(y1 + i, c), st, shuffle);
    }
    return i;
}

template <StoreKind K>
VL_AVX2 int32_t RowOfEach(uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n,
                          const YUVStore& st) {
    const __m256i shuffle = ShuffleOf(st);
    const int bpp = st.bytesPerPixel;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) StorePixels<K>(d + bpp * i, Convert16(y + i, ChromaEach(u + i, v + i)), st, shuffle);
    return i;
}

StoreKind KindOf(const YUVStore& st) {
    if (st.bytesPerPixel == 2) return kWords16;
    if (st.bytesPerPixel == 3) return kBytes24;
    // The words' alpha byte is 0, so a shuffle that zeroes it keeps it too.
    for (int k = 0; k < 4; ++k)
        if (st.shuffle.index[k] != k && !(st.shuffle.index[k] == 0x80 && k == WordByteOffset(24)))
            return kShuffled32;
    return kWords;
}

}  // namespace

VL_AVX2 int32_t YUVRows(uint8_t* d0, uint8_t* d1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                        const uint8_t* v, int32_t n, const YUVStore& store) {
    switch (KindOf(store)) {
    case kWords: return RowsOf<kWords>(d0, d1, y0, y1, u, v, n, store);
    case kShuffled32: return RowsOf<kShuffled32>(d0, d1, y0, y1, u, v, n, store);
    case kBytes24: return RowsOf<kBytes24>(d0, d1, y0, y1, u, v, n, store);
    default: return RowsOf<kWords16>(d0, d1, y0, y1, u, v, n, store);
    }
}

VL_AVX2 int32_t YUVRowPerPixel(uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n,
                               const YUVStore& store) {
    switch (KindOf(store)) {
    case kWords: return RowOfEach<kWords>(d, y, u, v, n, store);
    case kShuffled32: return RowOfEach<kShuffled32>(d, y, u, v, n, store);
    case kBytes24: return RowOfEach<kBytes24>(d, y, u, v, n, store);
    default: return RowOfEach<kWords16>(d, y, u, v, n, store);
    }
}

}  // namespace vlpixel::avx2

#else

namespace vlpixel::avx2 {
int32_t YUVRows(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                const YUVStore&) {
    return 0;
}
int32_t YUVRowPerPixel(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, const YUVStore&) { return 0; }
}  // namespace vlpixel::avx2

#endif
