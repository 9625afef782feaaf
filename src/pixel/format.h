// The fourteen pixel formats and the converters between them and the
// exchange forms: the ARGB32 word 0xAARRGGBB, the RGB16 word
// RRRRRGGGGGGBBBBB and the red, green, blue byte triple.
//
// A pixel value is the number formed from the pixel's bytes in memory
// order, first byte most significant (byteorder.h does the loading and
// storing). In the 15- and 16-bit formats red and blue have 5 bits, green 5
// or 6; the PC formats are the plain ones with their two bytes exchanged.
// Narrowing a channel truncates to its high bits; widening shifts left and
// leaves the low bits 0.
#pragma once

#include <cstdint>

enum vlPixelFormat : int32_t {
    PIXFMT_RGB15 = 0,    // 0RRRRRGG GGGBBBBB
    PIXFMT_BGR15 = 1,    // 0BBBBBGG GGGRRRRR
    PIXFMT_RGB15PC = 2,  // GGGBBBBB 0RRRRRGG
    PIXFMT_BGR15PC = 3,  // GGGRRRRR 0BBBBBGG
    PIXFMT_RGB16 = 4,    // RRRRRGGG GGGBBBBB
    PIXFMT_BGR16 = 5,    // BBBBBGGG GGGRRRRR
    PIXFMT_RGB16PC = 6,  // GGGBBBBB RRRRRGGG
    PIXFMT_BGR16PC = 7,  // GGGRRRRR BBBBBGGG
    PIXFMT_RGB24 = 8,    // R, G, B
    PIXFMT_BGR24 = 9,    // B, G, R
    PIXFMT_ARGB32 = 10,  // A, R, G, B
    PIXFMT_BGRA32 = 11,  // B, G, R, A
    PIXFMT_RGBA32 = 12,  // R, G, B, A
    PIXFMT_ABGR32 = 13,  // A, B, G, R
};

namespace vlpixel {
constexpr uint32_t Swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }
}  // namespace vlpixel

// The pixel value of an ARGB32 word in a 32-bit format. Only ARGB32 keeps
// the alpha byte; the other three get alpha 0. Other formats: unchanged.
constexpr uint32_t ARGBToPixel32(vlPixelFormat format, uint32_t argb) {
    switch (format) {
    case PIXFMT_BGRA32:
        return ((argb & 0xFF) << 24) | ((argb & 0xFF00) << 8) | ((argb >> 8) & 0xFF00);
    case PIXFMT_RGBA32:
        return (argb & 0xFFFFFF) << 8;
    case PIXFMT_ABGR32:
        return ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
    default:
        return argb;  // ARGB32 and every other code
    }
}

// The ARGB32 word of a 32-bit pixel value: 0x00RRGGBB, except that ARGB32
// returns the pixel with its alpha. Other formats: unchanged.
constexpr uint32_t Pixel32ToARGB(vlPixelFormat format, uint32_t pixel) {
    switch (format) {
    case PIXFMT_BGRA32:
        return ((pixel >> 24) & 0xFF) | ((pixel >> 8) & 0xFF00) | ((pixel << 8) & 0xFF0000);
    case PIXFMT_RGBA32:
        return pixel >> 8;
    case PIXFMT_ABGR32:
        return ((pixel >> 16) & 0xFF) | (pixel & 0xFF00) | ((pixel & 0xFF) << 16);
    default:
        return pixel;
    }
}

// The pixel value (low half of the result) of an RGB16 word in a 15- or
// 16-bit format; the 15-bit formats drop the lowest green bit. RGB16 and
// formats above 7 return the word unchanged.
constexpr uint32_t RGB16ToPixel16(vlPixelFormat format, uint32_t rgb16) {
    const uint32_t r = (rgb16 >> 11) & 31, g = (rgb16 >> 5) & 63, b = rgb16 & 31;
    switch (format) {
    case PIXFMT_RGB15: return (r << 10) | ((g >> 1) << 5) | b;
    case PIXFMT_BGR15: return (b << 10) | ((g >> 1) << 5) | r;
    case PIXFMT_RGB15PC: return vlpixel::Swap16((r << 10) | ((g >> 1) << 5) | b);
    case PIXFMT_BGR15PC: return vlpixel::Swap16((b << 10) | ((g >> 1) << 5) | r);
    case PIXFMT_BGR16: return (b << 11) | (g << 5) | r;
    case PIXFMT_RGB16PC: return vlpixel::Swap16(rgb16);
    case PIXFMT_BGR16PC: return vlpixel::Swap16((b << 11) | (g << 5) | r);
    default: return rgb16;  // RGB16 and every other code
    }
}

// The RGB16 word of a 15- or 16-bit pixel value. From a 15-bit format the
// five green bits become the high five of the six-bit field and the top bit
// of the pixel is ignored. RGB16 and formats above 7: unchanged.
constexpr uint32_t Pixel16ToRGB16(vlPixelFormat format, uint32_t pixel) {
    uint32_t v = pixel;
    switch (format) {
    case PIXFMT_RGB15PC:
    case PIXFMT_BGR15PC:
    case PIXFMT_RGB16PC:
    case PIXFMT_BGR16PC:
        v = vlpixel::Swap16(pixel);
        break;
    default:
        break;
    }
    switch (format) {
    case PIXFMT_RGB15:
    case PIXFMT_RGB15PC:
        return (((v >> 10) & 31) << 11) | (((v >> 5) & 31) << 6) | (v & 31);
    case PIXFMT_BGR15:
    case PIXFMT_BGR15PC:
        return ((v & 31) << 11) | (((v >> 5) & 31) << 6) | ((v >> 10) & 31);
    case PIXFMT_RGB16PC:
        return v;
    case PIXFMT_BGR16:
    case PIXFMT_BGR16PC:
        return ((v & 31) << 11) | (v & 0x7E0) | ((v >> 11) & 31);
    default:
        return pixel;
    }
}

// Reads the pixel at address (2, 3 or 4 bytes by format) into red, green
// and blue; 5- and 6-bit channels are shifted up with zero low bits. A code
// outside 0 to 13 is read as ARGB32.
void GetPixelRGB(const void* pixel, vlPixelFormat format, uint8_t* rgb);

// Writes red, green, blue as one pixel at address (alpha 0 in the 32-bit
// formats) and returns the address. A code outside 0 to 13 writes nothing.
void* PutPixelRGB(void* pixel, vlPixelFormat format, const uint8_t* rgb);

// A colour 0xRRGGBB as a pixel value of the format: alpha 0 in the 32-bit
// formats, 0x00RRGGBB or 0x00BBGGRR for 24 bits, each channel truncated to
// 5 or 6 bits in the low half for 15 and 16 bits. The bits above 0xFFFFFF
// are ignored. Other codes return the colour unchanged.
constexpr uint32_t ColorToPixel(uint32_t colour, vlPixelFormat format) {
    const uint32_t c = colour & 0xFFFFFF;
    const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
    switch (format) {
    case PIXFMT_RGB15: case PIXFMT_BGR15: case PIXFMT_RGB15PC: case PIXFMT_BGR15PC:
    case PIXFMT_RGB16: case PIXFMT_BGR16: case PIXFMT_RGB16PC: case PIXFMT_BGR16PC:
        return RGB16ToPixel16(format, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    case PIXFMT_RGB24: return c;
    case PIXFMT_BGR24: return (b << 16) | (g << 8) | r;
    case PIXFMT_ARGB32: case PIXFMT_BGRA32: case PIXFMT_RGBA32: case PIXFMT_ABGR32:
        return ARGBToPixel32(format, c);
    default:
        return colour;
    }
}
