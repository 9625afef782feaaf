// The scan of an index of boxes (Redraw's layer index, the sprite list's
// index): four coordinate arrays, x0 and y0 the first column and row of a
// box, x1 and y1 one past its last, tested against a rectangle 64 entries
// at a time into a bit mask.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Bit j set: entry base + j (of at most 64 from base, of count entries)
// meets the rectangle x <= .. < right, y <= .. < bottom.
inline uint64_t BoxHits(const int32_t* x0, const int32_t* y0, const int32_t* x1, const int32_t* y1, size_t count,
                        size_t base, int32_t x, int32_t y, int32_t right, int32_t bottom) {
    const size_t n = count - base < 64 ? count - base : 64;
    uint64_t bits = 0;
    size_t j = 0;
#if defined(__SSE2__)
    // Four entries at a time: a scan is most of composing a small
    // rectangle over a thousand layers or sprites.
    const __m128i vx = _mm_set1_epi32(x), vy = _mm_set1_epi32(y), vright = _mm_set1_epi32(right),
                  vbottom = _mm_set1_epi32(bottom);
    const auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; j + 4 <= n; j += 4) {
        const size_t i = base + j;
        const __m128i hit = _mm_and_si128(
            _mm_and_si128(_mm_cmpgt_epi32(vright, load(x0 + i)), _mm_cmpgt_epi32(load(x1 + i), vx)),
            _mm_and_si128(_mm_cmpgt_epi32(vbottom, load(y0 + i)), _mm_cmpgt_epi32(load(y1 + i), vy)));
        bits |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(hit))) << j;
    }
#endif
    for (; j < n; j++) {
        const size_t i = base + j;
        const bool hit = (x0[i] < right) & (x1[i] > x) & (y0[i] < bottom) & (y1[i] > y);
        bits |= uint64_t(hit) << j;
    }
    return bits;
}
