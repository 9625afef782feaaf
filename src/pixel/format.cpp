/*
 * Moves one pixel at a time between its bytes in memory and a red, green, blue byte triple. In
 * both directions the 15- and 16-bit formats pass through the RGB16 word, so a single set of
 * shifts serves all eight of them. The wider formats are read by picking bytes in memory order,
 * but written as a number whose most significant byte lands first.
 */
#include "pixel/format.h"

#include "pixel/byteorder.h"

using namespace vlpixel;

void GetPixelRGB(const void* pixel, vlPixelFormat format, uint8_t* rgb) {
    const uint8_t* p = static_cast<const uint8_t*>(pixel);
    switch (format) {
    case PIXFMT_RGB15: case PIXFMT_BGR15: case PIXFMT_RGB15PC: case PIXFMT_BGR15PC:
    case PIXFMT_RGB16: case PIXFMT_BGR16: case PIXFMT_RGB16PC: case PIXFMT_BGR16PC: {
        const uint32_t v = Pixel16ToRGB16(format, LoadPixel16(p));
        // Each field is moved to the top of its byte and the mask drops the neighbour's bits: the
        // word 0xFFFF gives 0xF8, 0xFC, 0xF8, so white does not come back as 0xFF.
        rgb[0] = static_cast<uint8_t>((v >> 8) & 0xF8);
        rgb[1] = static_cast<uint8_t>((v >> 3) & 0xFC);
        rgb[2] = static_cast<uint8_t>((v << 3) & 0xF8);
        return;
    }
    case PIXFMT_RGB24: rgb[0] = p[0]; rgb[1] = p[1]; rgb[2] = p[2]; return;
    case PIXFMT_BGR24: rgb[0] = p[2]; rgb[1] = p[1]; rgb[2] = p[0]; return;
    case PIXFMT_BGRA32: rgb[0] = p[2]; rgb[1] = p[1]; rgb[2] = p[0]; return;
    case PIXFMT_RGBA32: rgb[0] = p[0]; rgb[1] = p[1]; rgb[2] = p[2]; return;
    case PIXFMT_ABGR32: rgb[0] = p[3]; rgb[1] = p[2]; rgb[2] = p[1]; return;
    default: rgb[0] = p[1]; rgb[1] = p[2]; rgb[2] = p[3]; return;  // ARGB32 and unknown codes
    }
}

void* PutPixelRGB(void* pixel, vlPixelFormat format, const uint8_t* rgb) {
    const uint32_t r = rgb[0], g = rgb[1], b = rgb[2];
    switch (format) {
    case PIXFMT_RGB15: case PIXFMT_BGR15: case PIXFMT_RGB15PC: case PIXFMT_BGR15PC:
    case PIXFMT_RGB16: case PIXFMT_BGR16: case PIXFMT_RGB16PC: case PIXFMT_BGR16PC:
        StorePixel16(pixel, RGB16ToPixel16(format, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)));
        break;
    case PIXFMT_RGB24: StorePixel24(pixel, (r << 16) | (g << 8) | b); break;
    case PIXFMT_BGR24: StorePixel24(pixel, (b << 16) | (g << 8) | r); break;
    case PIXFMT_ARGB32: case PIXFMT_BGRA32: case PIXFMT_RGBA32: case PIXFMT_ABGR32:
        // The word's top byte is 0, which becomes the alpha: 0x12, 0x34, 0x56 is stored as
        // 0x12345600 in RGBA32.
        StorePixel32(pixel, ARGBToPixel32(format, (r << 16) | (g << 8) | b));
        break;
    default:
        break;
    }
    return pixel;
}
