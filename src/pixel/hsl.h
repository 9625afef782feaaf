// Colour effects through a second colour space: modulation of brightness,
// saturation and hue (through HSL), contrast (through HSV) and sepia
// toning (luma, then the 2% / 99% stretch and one contrast step), with the
// four conversions they use.
//
// Components are doubles 0..1: hue as a fraction of the circle (0 red, 1/3
// green, 2/3 blue), saturation, value or lightness. Back to bytes, x x 255
// is held inside 0..255 and truncated (a round trip may lose 1). Channels
// are read and written as the colour effects do (channelio.h): 32-bit
// results have alpha byte 0, 16-bit channels are widened and narrowed.
// Everything is double precision in the order of the definitions, and
// every path gives the same bytes.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlBitMapLock;

void RGBToHSV(uint8_t red, uint8_t green, uint8_t blue, double* hue, double* saturation, double* value);
void RGBToHSL(uint8_t red, uint8_t green, uint8_t blue, double* hue, double* saturation, double* lightness);
// A hue outside 0..1 is wrapped (through its fraction).
void HSVToRGB(uint8_t* red, uint8_t* green, uint8_t* blue, double hue, double saturation, double value);
// A hue outside 0..1 is moved by one turn per channel.
void HSLToRGB(uint8_t* red, uint8_t* green, uint8_t* blue, double hue, double saturation, double lightness);

struct vlModulateParams {
    void* pixels;
    int32_t width, height;
    int32_t rowLength;
    vlPixelFormat format;
    // Percents, 100 = unchanged.
    int32_t brightness;
    int32_t saturation;
    int32_t hue;
};

// Through HSL: the hue turns by (hue percent / 100 - 1) / 2 of a circle
// (wrapped into 0..1), saturation and lightness are multiplied by their
// percent / 100.
void ModulatePixels32(const vlModulateParams* p);
void ModulatePixels24(const vlModulateParams* p);
void ModulatePixels16(const vlModulateParams* p);

// Through HSV, only the value v changes: v + sign / 2 x ((sin(pi (v -
// 0.5)) + 1) / 2 - v), held inside 0..1. Sign +1 pushes values away from
// the middle, -1 towards it; black and white stay.
void ContrastPixels32(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t sign);
void ContrastPixels24(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t sign);
void ContrastPixels16(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t sign);

// The sepia tone of the luma I (not truncated) with threshold t: red 255
// above t, else I + 255 - t; green 255 above 7t / 6, else I + 255 - 7t / 6;
// blue 0 below t / 6, else I - t / 6 (each held inside 0..255 and
// truncated); green and blue at least t / 7.
void SepiaPixels32(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                   int32_t threshold);
void SepiaPixels24(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                   int32_t threshold);
void SepiaPixels16(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                   int32_t threshold);

// Factors, 1.0 = unchanged; negative ones count as 0. All three exactly
// 1.0: returns 0 without locking. 0 or ERR_LOCKBMAP.
int ModulateBitmap(vlBitMap* bitmap, int32_t width, int32_t height, double brightness, double saturation,
                   double hue);

// Raises (raise non-zero) or lowers the contrast repeat times (none below
// 1, still locking and unlocking). A given lock record is used as it is.
// Steps stop where one changes nothing (the result is that of the full
// count), so any count takes at most about 145 steps per row. 0,
// ERR_LOCKBMAP, or ERR_MEM with nothing changed.
int ContrastBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t raise, int32_t repeat,
                   vlBitMapLock* lock);

// Sepia with the level clamped to 0..255 as threshold, then the 2% / 99%
// stretch and one raising contrast step, under one lock.
int SepiaBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t level);
