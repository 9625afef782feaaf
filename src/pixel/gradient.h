// The gradient engine: fills a rectangle of locked pixels with a linear,
// radial or conical colour gradient.
//
// Two-colour linear gradients are computed in integers straight from the
// pixel's column and row. Everything else walks a list of colour stops
// (16.16 positions, 16-bit channels): a position is computed per pixel in
// double precision and GradientColorAt finds the pair of stops around it,
// between which the colour is interpolated with 8-bit weights. Linear and
// radial positions beyond the ends repeat the end colours; conical ones are
// reflected. Every 32-bit pixel written has alpha 0.
#pragma once

#include <cstdint>

#include "pixel/format.h"

// Gradient styles; any other value draws nothing.
enum vlGradientStyle : int32_t {
    LINEAR = 2,
    RADIAL = 3,
    CONICAL = 4,
};

constexpr int VL_GRADIENT_MAXCOLORS = 64;

struct vlGradientColor {
    uint32_t color;   // 0xRRGGBB
    double position;  // 0..1
};

// A gradient as the draw, brush, bgpic and display code describe it; the
// libraries refuse positions, centres, balance and border outside 0..1
// before anything is drawn.
struct vlGradient {
    int32_t type;         // vlGradientStyle
    uint32_t startColor;  // 0xRRGGBB, with endColor the colours of an empty list
    uint32_t endColor;
    int32_t colorCount;   // entries of the list: 0, or 2..64
    int32_t angle;        // degrees; LINEAR and CONICAL
    vlGradientColor colors[VL_GRADIENT_MAXCOLORS];  // in script order
    double centerX;       // fractions of the area; RADIAL and CONICAL
    double centerY;
    double balance;       // where a two-colour CONICAL gradient has its start colour
    double border;        // fraction of the RADIAL radius painted in the outer colour
};

struct vlGradientParams {
    void* pixels;           // pixel (0, 0) of the locked bitmap
    int32_t bytesPerPixel;  // 2, 3 or 4; other values draw nothing
    vlPixelFormat format;
    int32_t x, y;           // top-left corner of the area
    int32_t width, height;
    int32_t rowLength;      // pixels
    const vlGradient* gradient;
};

// A colour stop: position in 16.16 (65536 = 1.0), channels c x 257.
struct vlColorStop {
    int32_t position;
    uint16_t red, green, blue;
};

enum : int32_t {
    GRADIENT_SPREAD_PAD = 2,      // LINEAR and RADIAL
    GRADIENT_SPREAD_REFLECT = 3,  // CONICAL
};

// The segment between two stops that the last position fell in. Positions
// are 64-bit: the open ends of a padded list lie at the 32-bit limits.
struct vlGradientCache {
    uint32_t leftGreen;  // 8 bits
    uint32_t leftRB;     // (red << 16) | blue
    uint32_t rightGreen;
    uint32_t rightRB;
    int64_t leftPosition, rightPosition;
    int64_t step;        // 2^24 / width, rounded; 0 for a flat segment
    const vlColorStop* stops;
    int32_t count;
    int32_t spread;
    int32_t reset;       // look the segment up before the next colour
};

// Fills the area; styles other than 2, 3 and 4, depths other than 2, 3 and
// 4 bytes and an empty area draw nothing.
void DrawGradientPixels(const vlGradientParams* params);

// Sets the cache's segment to the one around the 16.16 position.
void GradientColorAt(vlGradientCache* cache, int32_t position);
