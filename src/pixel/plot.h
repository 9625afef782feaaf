// The plot context and the drawers on top of it: one styled pixel, a
// Bresenham line with a width, an anti-aliased one-pixel line, and an 8-bit
// coverage buffer put through the plotter.
//
// Everything a pen draws ends in PlotStyledPixel, which reads its settings
// from a vlPlotContext that the caller fills (zeroed first) from the locked
// destination, an optional texture of the destination's format and size,
// optional mask and alpha planes to draw into, and an optional clip
// rectangle with a clip mask. The drawers never lock, allocate or fail, and
// check coordinates only against the clip rectangle when clip is on: a
// caller without clip keeps every plotted pixel inside the destination, its
// planes and its texture.
#pragma once

#include <cstdint>

#include "pixel/format.h"

// How a plotted pixel changes the mask plane's bit (the brush library's
// mask modes).
enum vlPlotMaskMode : uint32_t {
    MASKVISIBLE = 0,      // set
    MASKINVISIBLE = 1,    // clear
    MASKVANILLACOPY = 2,  // set
    MASKXOR = 3,          // toggle
    MASKAND = 4,          // unchanged
    MASKOR = 5,           // set; every mode above 5 leaves the bit alone
};

struct vlPlotContext {
    void* dst;                  // pixel (0, 0) of the locked destination; NULL: planes only
    int32_t dstRowLength;       // pixels
    int32_t bytesPerPixel;      // 2, 3 or 4; any other value writes no colour
    const void* texture;        // same format, sampled at (x, y); NULL: the solid colour
    int32_t textureRowLength;   // pixels
    uint8_t* mask;              // 1-bit plane drawn into by the mask mode, or NULL
    int32_t maskBytesPerRow;
    uint8_t* alpha;             // 8-bit plane that receives the opacity, or NULL
    int32_t alphaBytesPerRow;
    int32_t lineWidth;          // DrawStyledLine's width
    vlPixelFormat format;       // of destination and texture
    uint32_t colour;            // the caller's 0xRRGGBB (not read by the drawers)
    uint32_t pixel;             // the colour as a pixel value; 16 bits use the low half
    int32_t opacity;            // 0..255 weight of the next plot; 255 replaces
    int32_t baseOpacity;        // 0..255 of the whole drawing; scales the anti-aliasing weights
    int32_t red, green, blue;   // 0..255 components that blends mix in
    int32_t clipOn;             // non-zero: the clip rectangle and clip mask apply
    int32_t clipX, clipY, clipWidth, clipHeight;
    const uint8_t* clipMask;    // 1-bit, bit (0, 0) at the clip rectangle's corner, or NULL
    int32_t clipMaskBytesPerRow;
    uint32_t maskMode;          // vlPlotMaskMode
};

// One pixel: dropped when clipped (planes included); else the colour is
// replaced (opacity 255, or whenever an alpha plane is set) or blended as
// old + ((new - old) x opacity >> 8) per channel, then the mask bit changes
// by the mask mode and the alpha byte receives the opacity. A blended
// 32-bit pixel has alpha byte 0. With a texture, a blend leaves the
// texture pixel's channels in red, green and blue.
void PlotStyledPixel(vlPlotContext* ctx, int32_t x, int32_t y);

// A Bresenham line with the context's line width, both end points
// included: spans across the minor axis of W / cos or W / sin of the
// line's angle, centred, walked from the end with the smaller major
// coordinate.
void DrawStyledLine(vlPlotContext* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// An anti-aliased one-pixel line, both end points included: per step the
// two pixels across the minor axis get the weights 255 - f and f of the
// 16.16 minor coordinate's fraction, scaled by the base opacity. A pixel of
// weight 0 is not plotted.
void DrawAALine(vlPlotContext* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Plots every non-zero byte of a width x height coverage buffer (rows
// stride bytes apart) at (x0 + column, y0 + row). Hard mode plots with the
// context's opacity; otherwise the byte, scaled by the base opacity, is the
// opacity.
void BltCoverageMask(const uint8_t* coverage, int32_t x0, int32_t y0, vlPlotContext* ctx, int32_t width,
                     int32_t height, int32_t stride, int hard);
