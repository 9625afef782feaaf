#include "pixel/blend32.h"

#include <cstring>

#include "pixel/internal.h"
#include "pixel/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include "pixel/avx2_common.h"
#endif

using namespace vlpixel;

namespace {

inline uint32_t BlendWord(uint32_t d, uint32_t s, uint32_t a, uint32_t colourBytes) {
    if (a == 0) return d;
    if (a == 255) return s;
    uint32_t r = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int32_t dc = int32_t((d >> shift) & 0xFF), sc = int32_t((s >> shift) & 0xFF);
        const int32_t mixed = dc + (((sc - dc) * int32_t(a)) >> 8);
        r |= uint32_t(mixed) << shift;
    }
    return r & colourBytes;
}

#if defined(__x86_64__) || defined(__i386__)

// Rows of at least eight pixels. The last eight pixels are read before the
// groups of eight are blended and blended from those first values after
// them: a pixel's result depends only on its own first value, source and
// weight, so the pixels both passes cover get the same bytes twice, and
// no lane is ever read or written past the row (masked stores, the other
// way to finish a row, are slow on some processors).
VL_AVX2 void BlendRowAvx2(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes) {
    const int32_t last = n - 8;
    const uint64_t w = Load8(alpha + last);
    const __m256i d = avx2::Load(dst + 4 * last);
    const __m256i s = avx2::Load(src + 4 * last);
    if (avx2::BlendRow32(dst, src, 0, alpha, n, colourBytes, 1) == n || w == 0) return;
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,  //
                                            4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m256i a = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(w)), spread);
    __m256i r = _mm256_and_si256(avx2::BlendBytes(d, s, a), _mm256_set1_epi32(static_cast<int>(colourBytes)));
    r = _mm256_blendv_epi8(r, s, _mm256_cmpeq_epi8(a, _mm256_set1_epi8(-1)));
    r = _mm256_blendv_epi8(r, d, _mm256_cmpeq_epi8(a, _mm256_setzero_si256()));
    avx2::Store(dst + 4 * last, r);
}

bool DetectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#else

void BlendRowAvx2(uint8_t*, const uint8_t*, const uint8_t*, int32_t, uint32_t) {}
bool DetectAvx2() { return false; }

#endif

const bool gHasAvx2 = DetectAvx2();

}  // namespace

void BlendRow32Plain(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes) {
    for (int32_t i = 0; i < n; ++i) {
        uint32_t d, s;
        std::memcpy(&d, dst + 4 * i, 4);
        std::memcpy(&s, src + 4 * i, 4);
        d = BlendWord(d, s, alpha[i], colourBytes);
        std::memcpy(dst + 4 * i, &d, 4);
    }
}

void BlendRow32Fast(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes) {
    if (n <= 0) return;
    if (gHasAvx2 && n >= 8) {
        BlendRowAvx2(dst, src, alpha, n, colourBytes);
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = Load8(alpha + i);
        if (w == 0) continue;
        if (w == ~uint64_t{0}) std::memcpy(dst + 4 * i, src + 4 * i, 32);
        else BlendRow32Plain(dst + 4 * i, src + 4 * i, alpha + i, 8, colourBytes);
    }
    BlendRow32Plain(dst + 4 * i, src + 4 * i, alpha + i, n - i, colourBytes);
}

bool BlendRow32HasAvx2() { return gHasAvx2; }
