// Coverage masks: the 8-bit buffers into which thick lines, anti-aliased
// outlines and filled polygons are rasterised (by OpenCV's drawing
// functions) before BltCoverageMask puts them through the plotter.
//
// A mask is width x height bytes, rows (width + 3) & ~3 bytes apart, the
// buffer starting on a 32-byte boundary; every byte starts at 0 and a shape
// writes 255 where it covers a pixel fully and, anti-aliased, 1..254 along
// its edges. Nothing here reports to the script: a failure leaves its code
// in RasterStatus and the shape is simply missing.
#pragma once

#include <cstdint>

struct vlCoverageMask {
    int32_t width, height;
    int32_t stride;   // bytes from one row to the next
    uint8_t* pixels;  // 32-byte aligned, inside block
    void* block;      // the allocation that holds the pixels
};

// 0, or the (negative) status of the last failure inside the rasteriser:
// -4 out of memory or a mask over VL_MAX_PICTURE_PIXELS, -5 bad argument,
// -25 bad size, -27 no mask, -211 value out of range, -213 OpenCV cannot
// be loaded (said on standard error), or OpenCV's own code. Every call
// below sets it to 0 first.
extern int32_t RasterStatus;

// A cleared mask of width x height: the mask, its pixels and stride through
// the out-arguments, or mask NULL (and nothing left allocated) when the
// size is below 1, the mask would hold more than VL_MAX_PICTURE_PIXELS
// pixels (pixel/frame.h) or memory is short.
// The header and the buffer come from the platform's allocation pair.
void CreateCoverageMask(int32_t width, int32_t height, vlCoverageMask** mask, uint8_t** pixels, int32_t* stride);

// A line of value 255 from (x1, y1) to (x2, y2), anti-aliased or
// 8-connected, thickness 0..255 (0 and 1 draw the one-pixel line; outside
// that range nothing is drawn, status -211).
void RasterizeLine(vlCoverageMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int antialias,
                   int32_t thickness);

// The closed polygon of count points (pairs x, y) with value 255: outline 0
// fills it; outline -1..255 draws its sides as lines of that thickness (-1
// and 1 the one-pixel line), the first from the last point to the first.
// Any other outline draws nothing (status -5). The points are copied into
// a block from the allocation pair for the drawing and freed after.
void RasterizePolygon(vlCoverageMask* mask, const int32_t* points, int32_t count, int antialias, int32_t outline);

// Frees the buffer and the header; NULL does nothing.
void FreeCoverageMask(vlCoverageMask* mask);
