#include "pixel/blend32.h"

#include <cstring>

#include "pixel/internal.h"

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

// Groups of eight weights 0 skip and 255 copy; the rest per pixel.
void BlendRowPortable(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = Load8(alpha + i);
        if (w == 0) continue;
        if (w == ~uint64_t{0}) std::memcpy(dst + 4 * i, src + 4 * i, 32);
        else BlendRow32Plain(dst + 4 * i, src + 4 * i, alpha + i, 8, colourBytes);
    }
    BlendRow32Plain(dst + 4 * i, src + 4 * i, alpha + i, n - i, colourBytes);
}

#if defined(__x86_64__) || defined(__i386__)

struct Avx2Blend {
    __m256i colour, spread, zero, ones;

    VL_AVX2 explicit Avx2Blend(uint32_t colourBytes)
        : colour(_mm256_set1_epi32(static_cast<int>(colourBytes))),
          // Puts weight k of eight into the four bytes of pixel k.
          spread(_mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,  //
                                  4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7)),
          zero(_mm256_setzero_si256()),
          ones(_mm256_set1_epi8(-1)) {}

    // Eight pixels; each lane's result depends only on its own three inputs.
    // Lanes of weight 0 or 255 are put right only in groups that have them
    // (tested on the weight word, off the vector units).
    VL_AVX2 __m256i operator()(__m256i d, __m256i s, uint64_t w) const {
        const __m256i a = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(w)), spread);
        __m256i r = _mm256_and_si256(avx2::BlendBytes(d, s, a), colour);
        if (HasZeroByte(~w)) r = _mm256_blendv_epi8(r, s, _mm256_cmpeq_epi8(a, ones));
        if (HasZeroByte(w)) r = _mm256_blendv_epi8(r, d, _mm256_cmpeq_epi8(a, zero));
        return r;
    }
};

// The last eight pixels of a row are read before its groups of eight are
// blended, and blended from those first values after them: the pixels both
// passes cover get the same bytes twice, and no lane is ever read or
// written past the row (masked stores, the other way to finish a row, are
// slow on some processors).
VL_AVX2 void BlendRectAvx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                           const uint8_t* alpha, ptrdiff_t alphaStride, int32_t n, int32_t rows,
                           uint32_t colourBytes) {
    const Avx2Blend blend(colourBytes);
    const int32_t last = n - 8;
    for (int32_t row = 0; row < rows; ++row, dst += dstStride, src += srcStride, alpha += alphaStride) {
        if (n < 8) {
            BlendRow32Plain(dst, src, alpha, n, colourBytes);
            continue;
        }
        const uint64_t lastW = Load8(alpha + last);
        const __m256i lastD = avx2::Load(dst + 4 * last);
        const __m256i lastS = avx2::Load(src + 4 * last);
        int32_t i = 0;
        for (; i <= last; i += 8) {
            const uint64_t w = Load8(alpha + i);
            if (w == 0) continue;
            const __m256i s = avx2::Load(src + 4 * i);
            avx2::Store(dst + 4 * i, w == ~uint64_t{0} ? s : blend(avx2::Load(dst + 4 * i), s, w));
        }
        if (i < n && lastW != 0) avx2::Store(dst + 4 * last, blend(lastD, lastS, lastW));
    }
}

// Eight pixels of BlendRectOntoAvx2's row at i: the background's where
// the weights are 0, the source's where they are 255, else the blend.
VL_AVX2 inline void BlendGroupOnto(const Avx2Blend& blend, uint8_t* dst, const uint8_t* bg, const uint8_t* src,
                                   const uint8_t* alpha, int32_t i) {
    const uint64_t w = Load8(alpha + i);
    __m256i r;
    if (w == 0) r = avx2::Load(bg + 4 * i);
    else if (w == ~uint64_t{0}) r = avx2::Load(src + 4 * i);
    else r = blend(avx2::Load(bg + 4 * i), avx2::Load(src + 4 * i), w);
    avx2::Store(dst + 4 * i, r);
}

// The inputs are not written, so a row whose width is not a multiple of
// eight ends with one more group over its last eight pixels, which gives
// the pixels it shares with the group before the same bytes again.
VL_AVX2 void BlendRectOntoAvx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* bg, ptrdiff_t bgStride,
                               const uint8_t* src, ptrdiff_t srcStride, const uint8_t* alpha, ptrdiff_t alphaStride,
                               int32_t n, int32_t rows, uint32_t colourBytes) {
    const Avx2Blend blend(colourBytes);
    for (int32_t row = 0; row < rows;
         ++row, dst += dstStride, bg += bgStride, src += srcStride, alpha += alphaStride) {
        if (n < 8) {
            std::memcpy(dst, bg, size_t(n) * 4);
            BlendRow32Plain(dst, src, alpha, n, colourBytes);
            continue;
        }
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) BlendGroupOnto(blend, dst, bg, src, alpha, i);
        if (i < n) BlendGroupOnto(blend, dst, bg, src, alpha, n - 8);
    }
}

bool DetectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#else

void BlendRectAvx2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t, int32_t,
                   uint32_t) {}
void BlendRectOntoAvx2(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, const uint8_t*,
                       ptrdiff_t, int32_t, int32_t, uint32_t) {}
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

void BlendRect32Fast(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, const uint8_t* alpha,
                     ptrdiff_t alphaStride, int32_t width, int32_t height, uint32_t colourBytes) {
    if (width <= 0 || height <= 0) return;
    if (gHasAvx2) {
        BlendRectAvx2(dst, dstStride, src, srcStride, alpha, alphaStride, width, height, colourBytes);
        return;
    }
    for (int32_t row = 0; row < height; ++row, dst += dstStride, src += srcStride, alpha += alphaStride)
        BlendRowPortable(dst, src, alpha, width, colourBytes);
}

void BlendRow32Fast(uint8_t* dst, const uint8_t* src, const uint8_t* alpha, int32_t n, uint32_t colourBytes) {
    BlendRect32Fast(dst, 0, src, 0, alpha, 0, n, 1, colourBytes);
}

void BlendRect32Onto(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* bg, ptrdiff_t bgStride, const uint8_t* src,
                     ptrdiff_t srcStride, const uint8_t* alpha, ptrdiff_t alphaStride, int32_t width, int32_t height,
                     uint32_t colourBytes) {
    if (width <= 0 || height <= 0) return;
    if (gHasAvx2) {
        BlendRectOntoAvx2(dst, dstStride, bg, bgStride, src, srcStride, alpha, alphaStride, width, height,
                          colourBytes);
        return;
    }
    for (int32_t row = 0; row < height;
         ++row, dst += dstStride, bg += bgStride, src += srcStride, alpha += alphaStride) {
        std::memcpy(dst, bg, size_t(width) * 4);
        BlendRowPortable(dst, src, alpha, width, colourBytes);
    }
}
