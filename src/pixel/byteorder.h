// The one place that knows the host's byte order.
//
// Pixels are numbers formed from their bytes in memory order, first byte
// most significant, whatever the host: a BGRA32 pixel with the bytes
// 40 80 FF 00 has the value 0x4080FF00 on every machine. ARGB arrays, on the
// other hand, are arrays of host words holding 0xAARRGGBB. Everything that
// turns memory into values or values into memory, and everything that needs
// to know where a byte of a host word lies in memory (the vector kernels'
// shuffle and mask constants), goes through this header.
#pragma once

#include <cstdint>
#include <cstring>

#if !defined(__BYTE_ORDER__) || \
    (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ && __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__)
#error "unknown host byte order"
#endif

namespace vlpixel {

inline constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// A 32-bit host word whose bytes in memory are the pixel value's bytes,
// most significant first; its own inverse.
constexpr uint32_t NativeFromPixel32(uint32_t value) {
    if constexpr (kHostLittleEndian) return __builtin_bswap32(value);
    else return value;
}
constexpr uint16_t NativeFromPixel16(uint16_t value) {
    if constexpr (kHostLittleEndian) return __builtin_bswap16(value);
    else return value;
}

// Offset in memory of the byte that holds bits shift .. shift + 7 of a
// 32-bit host word.
constexpr int WordByteOffset(int shift) {
    if constexpr (kHostLittleEndian) return shift / 8;
    else return 3 - shift / 8;
}

inline uint32_t LoadNative32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreNative32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t LoadNative16(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void StoreNative16(void* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Pixel values at an address (the address need not be aligned).
inline uint32_t LoadPixel32(const void* p) { return NativeFromPixel32(LoadNative32(p)); }
inline void StorePixel32(void* p, uint32_t value) { StoreNative32(p, NativeFromPixel32(value)); }
inline uint32_t LoadPixel16(const void* p) { return NativeFromPixel16(LoadNative16(p)); }
// Stores the low half of value.
inline void StorePixel16(void* p, uint32_t value) {
    StoreNative16(p, NativeFromPixel16(static_cast<uint16_t>(value)));
}
// 0x00XXYYZZ from the bytes XX, YY, ZZ.
inline uint32_t LoadPixel24(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
}
// Stores the bytes value >> 16, value >> 8, value.
inline void StorePixel24(void* p, uint32_t value) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(value >> 16);
    b[1] = static_cast<uint8_t>(value >> 8);
    b[2] = static_cast<uint8_t>(value);
}

}  // namespace vlpixel

// Integers of 1 to 8 bytes stored most significant byte first, as the
// program's own binary formats keep them (memory blocks, typed file I/O,
// the text utilities' file readers and writers): the one reader and writer.
constexpr uint64_t LoadBigEndian(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; i++) v = v << 8 | p[i];
    return v;
}
// Stores the low width bytes of value.
constexpr void StoreBigEndian(uint8_t* p, int width, uint64_t value) {
    for (int i = 0; i < width; i++) p[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}
