// The colour channels of one pixel as the effect and filter kernels read
// and write them. 32 bits: the ARGB32 word's red, green and blue
// (Pixel32ToARGB), written back as 0x00RRGGBB through ARGBToPixel32, so a
// written pixel has alpha byte 0 in every 32-bit format. 24 bits: the
// bytes in place, red first for RGB24 and last for BGR24. 16 bits: the
// RGB16 word's channels widened by shifts without replication (red
// (w >> 8) & 0xF8, green (w >> 3) & 0xFC, blue (w << 3) & 0xF8) and
// narrowed back by truncation.
#pragma once

#include <cstdint>

#include "pixel/internal.h"

namespace vlpixel {

struct Channels {
    uint32_t r, g, b;
};

template <int BPP>
struct PixelIO {
    static Channels Read(const uint8_t* p, vlPixelFormat f) {
        if constexpr (BPP == 4) {
            const uint32_t a = Pixel32ToARGB(f, LoadPixel32(p));
            return {(a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF};
        } else if constexpr (BPP == 3) {
            const bool bgr = f == PIXFMT_BGR24;
            return {p[bgr ? 2 : 0], p[1], p[bgr ? 0 : 2]};
        } else {
            const uint32_t w = Pixel16ToRGB16(f, LoadPixel16(p));
            return {(w >> 8) & 0xF8, (w >> 3) & 0xFC, (w << 3) & 0xF8};
        }
    }
    // Values written back keep their low 8 bits.
    static void Write(uint8_t* p, vlPixelFormat f, Channels c) {
        const uint32_t r = c.r & 0xFF, g = c.g & 0xFF, b = c.b & 0xFF;
        if constexpr (BPP == 4) {
            StorePixel32(p, ARGBToPixel32(f, (r << 16) | (g << 8) | b));
        } else if constexpr (BPP == 3) {
            const bool bgr = f == PIXFMT_BGR24;
            p[bgr ? 2 : 0] = static_cast<uint8_t>(r);
            p[1] = static_cast<uint8_t>(g);
            p[bgr ? 0 : 2] = static_cast<uint8_t>(b);
        } else {
            StorePixel16(p, RGB16ToPixel16(f, ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)));
        }
    }
};

// The bits of each channel a write keeps and a read gives back: all eight
// at 24 and 32 bits; at 16 bits the top five (green: six, five in the
// 15-bit formats).
inline Channels KeptBits(int bytesPerPixel, vlPixelFormat f) {
    if (bytesPerPixel != 2) return {0xFF, 0xFF, 0xFF};
    const bool fifteen = f <= PIXFMT_BGR15PC;
    return {0xF8, fifteen ? 0xF8u : 0xFCu, 0xF8};
}

// Applies fn to the channels of every pixel of the width x height area
// whose first row starts at first.
template <int BPP, typename Fn>
void MapPixels(uint8_t* first, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat f, Fn fn) {
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* p = PixelAddr(first, rowLength, BPP, 0, row);
        for (int32_t i = 0; i < width; ++i, p += BPP) PixelIO<BPP>::Write(p, f, fn(PixelIO<BPP>::Read(p, f)));
    }
}

}  // namespace vlpixel
