// CRC-32 by carry-less multiplication, with zlib's crc32 for the rest.
//
// In the bit-reflected domain of this CRC a 128-bit block is moved forward
// by D bits by multiplying its two 64-bit halves with x^(D+32) and x^(D-32)
// modulo P (reflected, shifted by one bit) and adding the products to the
// block found there. Four lanes fold 64 bytes per step; at the end they are
// folded into one, reduced to 64 and then 32 bits, and a Barrett reduction
// by P gives the remainder.

#include "libs/crc32.h"

#include <immintrin.h>
#include <zlib.h>

namespace {

// x^(512+32) and x^(512-32) mod P: four lanes forward by 512 bits.
alignas(16) constexpr uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};
// x^(128+32) and x^(128-32) mod P: one lane forward by 128 bits.
alignas(16) constexpr uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};
// x^64 mod P: 64 bits to 32.
alignas(16) constexpr uint64_t kFold64[2] = {0x0163cd6124, 0};
// P itself and floor(x^64 / P), reflected.
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

bool DetectFolding() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool gFolding = DetectFolding();

[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i FoldInto(__m128i lane, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

[[gnu::target("pclmul,sse4.1")]] __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The inner (uncomplemented) CRC extended by n bytes: n at least 64 and a
// multiple of 16.
[[gnu::target("pclmul,sse4.1")]] uint32_t Fold(uint32_t crc, const uint8_t* p, size_t n) {
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = Load(p + 16);
    __m128i x3 = Load(p + 32);
    __m128i x4 = Load(p + 48);
    p += 64;
    n -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
    for (; n >= 64; p += 64, n -= 64) {
        x1 = FoldInto(x1, k, Load(p));
        x2 = FoldInto(x2, k, Load(p + 16));
        x3 = FoldInto(x3, k, Load(p + 32));
        x4 = FoldInto(x4, k, Load(p + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    x1 = FoldInto(x1, k, x2);
    x1 = FoldInto(x1, k, x3);
    x1 = FoldInto(x1, k, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = FoldInto(x1, k, Load(p));

    // 128 bits to 64: the low half moves forward onto the high half.
    const __m128i mask = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    // 64 bits to 32.
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00));
    // Barrett reduction: the remainder of the 64-bit value modulo P.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, mask), k, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (gFolding && size >= 64) {
        const size_t bulk = size & ~size_t(15);
        crc = ~Fold(~crc, p, bulk);
        p += bulk;
        size -= bulk;
    }
    return size != 0 ? uint32_t(crc32_z(crc, p, size)) : crc;
}

void Crc32UseFolding(bool on) { gFolding = on && DetectFolding(); }
