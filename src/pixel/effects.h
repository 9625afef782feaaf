// Colour effects: grey (luma or black and white), inversion, tinting
// towards a colour, mixing two bitmaps by a level, solarisation and
// per-channel gamma. Each effect has one kernel per depth (32, 24 and 16
// bits per pixel) and, except mix, a wrapper that locks the bitmap and
// runs the kernel for the lock's bytes per pixel (mix's wrapper is
// DrawBitmapWithAlpha, bitmapset.h).
//
// Channels: the 32-bit kernels read a pixel as its ARGB32 word
// (Pixel32ToARGB) and store 0x00RRGGBB through ARGBToPixel32, so every
// pixel they change has alpha byte 0, ARGB32 included (invert alone works
// on the raw pixel). The 24-bit kernels work on the bytes in place, red
// first for RGB24 and blue first for BGR24. The 16-bit kernels widen the
// RGB16 word's channels by shifts (red (w >> 8) & 0xF8, green (w >> 3) &
// 0xFC, blue (w << 3) & 0xF8) and narrow results by truncation.
//
// Luma is Y = 0.299 R + 0.587 G + 0.114 B in double precision, in that
// order, truncated toward zero: (128, 128, 128) gives 127.
//
// Rows go top to bottom and pixels left to right; a width or height below
// 1 changes nothing. Rectangles must lie inside the bitmap (the callers
// clip them). Wrappers return 0 or ERR_LOCKBMAP; at a depth other than 2,
// 3 or 4 bytes per pixel they run nothing and succeed.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlBitMapLock;

struct vlTintParams {
    void* pixels;  // pixel (0, 0)
    int32_t x, y;
    int32_t width, height;
    // 0xRRGGBB for the 32- and 24-bit kernels; the RGB16 word of the colour
    // for the 16-bit kernel.
    uint32_t colour;
    int32_t level;  // 0 to 255
    int32_t rowLength;
    vlPixelFormat format;
};

struct vlMixParams {
    const void* src;        // the source pixel at the rectangle's top-left corner
    void* dst;              // the destination pixel there
    const uint8_t* maskRow; // the mask row of the rectangle's top row, or NULL
    int32_t maskBitOffset;  // the rectangle's left column in that row
};

struct vlGammaParams {
    void* pixels;
    int32_t width, height;
    int32_t rowLength;
    vlPixelFormat format;
    // 256 entries each, indexed by the old channel value; a table whose
    // flag is clear is never read.
    const uint8_t* red;
    const uint8_t* green;
    const uint8_t* blue;
    int32_t channels;  // bit 0 red, bit 1 green, bit 2 blue
};

// The luma of a colour, 0 to 255.
int32_t Luma(uint32_t r, uint32_t g, uint32_t b);

// Every channel becomes the luma; with blackAndWhite a luma above 128
// makes the pixel white (16 bits: the RGB16 word 0xFFFF), any other black.
void GrayPixels32(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                  int32_t blackAndWhite);
void GrayPixels24(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                  int32_t blackAndWhite);
void GrayPixels16(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                  int32_t blackAndWhite);

// Every bit of every pixel is inverted (32 bits: alpha included; 16 bits:
// the unused top bit of the 15-bit formats included).
void InvertPixels32(void* pixels, int32_t width, int32_t height, int32_t rowLength);
void InvertPixels24(void* pixels, int32_t width, int32_t height, int32_t rowLength);
void InvertPixels16(void* pixels, int32_t width, int32_t height, int32_t rowLength);

// Each channel c of the rectangle becomes c + ((T - c) x level >> 8), T the
// colour's channel, the shift arithmetic: level 255 reaches 0 towards black
// and stops at 254 towards white.
void TintPixels32(const vlTintParams* p);
void TintPixels24(const vlTintParams* p);
void TintPixels16(const vlTintParams* p);

// Each destination channel d becomes s + ((255 - level) x (d - s) >> 8),
// s the source channel; with a mask row only where the bit (bit offset +
// column, most significant bit first) is set. The 32- and 16-bit kernels
// read both pixels in the destination's format.
void MixPixels32(const vlMixParams* p, int32_t width, int32_t height, int32_t level, vlPixelFormat format,
                 int32_t srcRowLength, int32_t dstRowLength, int32_t maskBytesPerRow);
void MixPixels24(const vlMixParams* p, int32_t width, int32_t height, int32_t level, vlPixelFormat format,
                 int32_t srcRowLength, int32_t dstRowLength, int32_t maskBytesPerRow);
void MixPixels16(const vlMixParams* p, int32_t width, int32_t height, int32_t level, vlPixelFormat format,
                 int32_t srcRowLength, int32_t dstRowLength, int32_t maskBytesPerRow);

// Each channel above the threshold becomes 255 minus itself.
void SolarizePixels32(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t threshold);
void SolarizePixels24(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t threshold);
void SolarizePixels16(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t threshold);

// Each flagged channel c becomes its table's entry c (16 bits: the entry
// of the widened channel, narrowed).
void GammaPixels32(const vlGammaParams* p);
void GammaPixels24(const vlGammaParams* p);
void GammaPixels16(const vlGammaParams* p);

// The wrappers. A given lock record (one the caller holds) is used as it
// is: the wrapper neither locks nor unlocks and cannot fail.
int GrayBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t blackAndWhite, vlBitMapLock* lock);
int InvertBitmap(vlBitMap* bitmap, int32_t width, int32_t height, vlBitMapLock* lock);
// The rectangle at (x, y) tinted towards colour 0xRRGGBB.
int TintBitmap(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
               int32_t level);
// The threshold is clamped to 0..255 first.
int SolarizeBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t threshold);
// A negative gamma counts as 0 (every channel becomes 0); a gamma of
// exactly 1.0 leaves its channel out, and with all three 1.0 the wrapper
// returns 0 without locking. Entry i of a table is pow(i / 255, 1 / g) x
// 255, rounded half up and clamped to 0..255.
int GammaBitmap(vlBitMap* bitmap, int32_t width, int32_t height, double red, double green, double blue);

// The 256-entry table of one gamma, as GammaBitmap builds it.
void BuildGammaTable(double gamma, uint8_t* table);
