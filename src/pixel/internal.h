// Helpers shared by the kernel files: addressing, mask bits, the channel
// positions of the 32-bit formats, the shared blending rule and the byte
// shuffles the vector kernels use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel/byteorder.h"
#include "pixel/format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vlpixel {

// Address of pixel (x, y). Computed in ptrdiff_t: rows of 65536 pixels of
// 4 bytes times 65536 rows do not fit in 32 bits.
inline uint8_t* PixelAddr(void* base, int32_t rowLength, int bpp, ptrdiff_t x, ptrdiff_t y) {
    return static_cast<uint8_t*>(base) + (y * rowLength + x) * bpp;
}
inline const uint8_t* PixelAddr(const void* base, int32_t rowLength, int bpp, ptrdiff_t x, ptrdiff_t y) {
    return static_cast<const uint8_t*>(base) + (y * rowLength + x) * bpp;
}
inline uint8_t* PlaneRow(uint8_t* plane, int32_t bytesPerRow, ptrdiff_t y) { return plane + y * bytesPerRow; }
inline const uint8_t* PlaneRow(const uint8_t* plane, int32_t bytesPerRow, ptrdiff_t y) {
    return plane + y * bytesPerRow;
}

// Bit of column col in a 1-bit row, most significant bit leftmost.
inline bool MaskBit(const uint8_t* row, int32_t col) { return (row[col >> 3] & (0x80u >> (col & 7))) != 0; }
inline void SetMaskBit(uint8_t* row, int32_t col) { row[col >> 3] |= static_cast<uint8_t>(0x80u >> (col & 7)); }
inline void ClearMaskBit(uint8_t* row, int32_t col) { row[col >> 3] &= static_cast<uint8_t>(~(0x80u >> (col & 7))); }
inline void PutMaskBit(uint8_t* row, int32_t col, bool on) {
    if (on) SetMaskBit(row, col);
    else ClearMaskBit(row, col);
}

// The eight bits of columns col .. col + 7, column col in bit 7. Reads only
// the bytes that hold those columns.
inline unsigned MaskWindow(const uint8_t* row, int32_t col) {
    const uint8_t* b = row + (col >> 3);
    const unsigned shift = static_cast<unsigned>(col) & 7;
    if (shift == 0) return b[0];
    return ((unsigned{b[0]} << shift) | (unsigned{b[1]} >> (8 - shift))) & 0xFF;
}

// The first and the last sizeof(Word) of n bytes (n from sizeof(Word) to
// twice that), both read before either is written.
template <typename Word>
inline void CopyEnds(uint8_t* d, const uint8_t* s, size_t n) {
    Word a, b;
    std::memcpy(&a, s, sizeof(Word));
    std::memcpy(&b, s + n - sizeof(Word), sizeof(Word));
    std::memcpy(d, &a, sizeof(Word));
    std::memcpy(d + n - sizeof(Word), &b, sizeof(Word));
}

// Copies n bytes between ranges that do not overlap. Short runs (the rows
// of narrow rectangles: a column, a stripe) take a few moves of fixed size
// instead of a call of memcpy; the moves of a run may overlap each other.
inline void CopyBytes(uint8_t* d, const uint8_t* s, size_t n) {
    if (n > 256) {
        std::memcpy(d, s, n);
    } else if (n >= 16) {
#if defined(__SSE2__)
        // Vector moves: a loop of 16-byte memcpy calls is turned back into
        // one call by the compiler.
        for (size_t i = 0; i + 16 < n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
#else
        std::memcpy(d, s, n);
#endif
    } else if (n >= 8) {
        CopyEnds<uint64_t>(d, s, n);
    } else if (n >= 4) {
        CopyEnds<uint32_t>(d, s, n);
    } else if (n >= 2) {
        CopyEnds<uint16_t>(d, s, n);
    } else if (n == 1) {
        *d = *s;
    }
}

// Eight plane bytes as one word (any order: only tested for all-zero and
// all-0xFF and for containing a zero byte).
inline uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline bool HasZeroByte(uint64_t v) {
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

inline bool RangesOverlap(const void* a, const void* b, size_t bytes) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bytes && y < x + bytes;
}

inline bool Is32BitFormat(vlPixelFormat f) { return f >= PIXFMT_ARGB32 && f <= PIXFMT_ABGR32; }
inline bool Is16BitFormat(vlPixelFormat f) { return f >= PIXFMT_RGB15 && f <= PIXFMT_BGR16PC; }

// Memory offsets of the channels of a 32-bit format.
struct Offsets32 {
    int r, g, b, a;
};
inline Offsets32 ChannelOffsets32(vlPixelFormat f) {
    switch (f) {
    case PIXFMT_BGRA32: return {2, 1, 0, 3};
    case PIXFMT_RGBA32: return {0, 1, 2, 3};
    case PIXFMT_ABGR32: return {3, 2, 1, 0};
    default: return {1, 2, 3, 0};  // ARGB32
    }
}

// A host word with 0xFF in the byte at memory offset k of a pixel.
inline uint32_t NativeByteMask(int k) { return NativeFromPixel32(0xFF000000u >> (8 * k)); }

// The shared blending rule on one channel: d + ((s - d) x a >> 8), the
// shift arithmetic, for a weight 1 to 254.
inline uint32_t BlendChannel(uint32_t d, uint32_t s, uint32_t a) {
    const int32_t di = static_cast<int32_t>(d), si = static_cast<int32_t>(s);
    return static_cast<uint32_t>(di + (((si - di) * static_cast<int32_t>(a)) >> 8));
}

// The rule on whole pixels: weight 0 keeps the destination, 255 takes the
// source pixel; otherwise the three colour channels are blended and a
// 32-bit result has alpha 0.
inline uint32_t Blend32(vlPixelFormat f, uint32_t dst, uint32_t src, uint32_t a) {
    if (a == 0) return dst;
    if (a == 255) return src;
    const uint32_t d = Pixel32ToARGB(f, dst), s = Pixel32ToARGB(f, src);
    const uint32_t r = BlendChannel((d >> 16) & 0xFF, (s >> 16) & 0xFF, a);
    const uint32_t g = BlendChannel((d >> 8) & 0xFF, (s >> 8) & 0xFF, a);
    const uint32_t b = BlendChannel(d & 0xFF, s & 0xFF, a);
    return ARGBToPixel32(f, (r << 16) | (g << 8) | b);
}
inline uint32_t Blend16(vlPixelFormat f, uint32_t dst, uint32_t src, uint32_t a) {
    if (a == 0) return dst;
    if (a == 255) return src;
    const uint32_t d = Pixel16ToRGB16(f, dst), s = Pixel16ToRGB16(f, src);
    const uint32_t r = BlendChannel((d >> 8) & 0xF8, (s >> 8) & 0xF8, a);
    const uint32_t g = BlendChannel((d >> 3) & 0xFC, (s >> 3) & 0xFC, a);
    const uint32_t b = BlendChannel((d << 3) & 0xF8, (s << 3) & 0xF8, a);
    return RGB16ToPixel16(f, ((r << 8) & 0xF800) | ((g << 3) & 0x7E0) | (b >> 3));
}
// 24 bits: the three bytes in place, whatever their order.
inline void Blend24(uint8_t* d, const uint8_t* s, uint32_t a) {
    if (a == 0) return;
    if (a == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        return;
    }
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(BlendChannel(d[k], s[k], a));
}

// A byte shuffle within one 32-bit pixel: destination byte k takes source
// byte index[k], or 0 where index[k] is 0x80.
struct Shuffle32 {
    uint8_t index[4];
};

// The shuffle that does what f does to pixel values (f must only move,
// keep or zero whole bytes).
inline Shuffle32 ShuffleOfPixelMap(uint32_t (*f)(uint32_t)) {
    const uint32_t out = f(0x01020304u);  // source byte k tagged k + 1
    Shuffle32 s;
    for (int k = 0; k < 4; ++k) {
        const uint32_t tag = (out >> (24 - 8 * k)) & 0xFF;
        s.index[k] = static_cast<uint8_t>(tag ? tag - 1 : 0x80);
    }
    return s;
}
// The same for f taking a host word of an ARGB array.
inline Shuffle32 ShuffleOfWordMap(uint32_t (*f)(uint32_t)) {
    const uint32_t out = f(0x04030201u);  // the byte at bits 8(t-1) tagged t
    Shuffle32 s;
    for (int k = 0; k < 4; ++k) {
        const uint32_t tag = (out >> (24 - 8 * k)) & 0xFF;
        s.index[k] = static_cast<uint8_t>(tag ? WordByteOffset(8 * static_cast<int>(tag - 1)) : 0x80);
    }
    return s;
}

// The same for f taking a pixel value and giving a host word (a pixel
// read into an ARGB array).
inline Shuffle32 ShuffleOfPixelToWordMap(uint32_t (*f)(uint32_t)) {
    const uint32_t out = f(0x01020304u);  // source byte k tagged k + 1
    Shuffle32 s;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t tag = (out >> shift) & 0xFF;
        s.index[WordByteOffset(shift)] = static_cast<uint8_t>(tag ? tag - 1 : 0x80);
    }
    return s;
}

}  // namespace vlpixel
