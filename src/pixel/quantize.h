// Colour quantisation and monochrome pictures.
//
// The quantiser turns a true-colour picture (any of the fourteen formats)
// into an index map of one byte per pixel and a palette of at most 256
// colours 0x00RRGGBB, in two passes: a histogram of 32 x 64 x 32 cells
// (red >> 3, green >> 2, blue >> 3; counts stop at 65535) from which median
// cut chooses the palette, and a mapping pass that gives each pixel the
// nearest entry (distance weights 2, 3, 1 for red, green, blue), plainly or
// with Floyd-Steinberg error diffusion, through an inverse colour map kept
// in the histogram's cells and filled a block of 4 x 8 x 4 cells at a time.
// One entry can hold a transparent colour, or be reserved (black).
//
// ARGB word arrays are quantised as what they are in memory: BGRA32 on this
// host.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;

struct vlQuantizeParams {
    const void* pixels;     // the first pixel
    vlPixelFormat format;
    int32_t bytesPerPixel;  // the step from one pixel to the next
    int32_t width, height;
    int32_t rowLength;      // pixels
    uint8_t* indexMap;      // width x height bytes, rows without gaps
    uint32_t* palette;      // up to 256 words 0x00RRGGBB
    int32_t* colourCount;   // in: the colours wanted; out: the entries written
    int32_t transparent;    // 0xRRGGBB, or -1 (any negative value) for none
    int32_t reserve;        // non-zero: one entry set aside when there is no transparent colour
    int32_t dither;         // non-zero: Floyd-Steinberg mapping
    int32_t result;         // 1 on success, else 0
};

// Quantises the picture:
// - The colour limit is 256, or 255 with a transparent colour or the
//   reserve flag; a wanted count above it is lowered in the caller's
//   variable first. A wanted count below 1, a size below 1, a format outside
//   the fourteen or a missing address fails.
// - Median cut: while fewer boxes than wanted, split (while twice the box
//   count is not above the wanted count) the box with the most populated
//   cells among those with a volume, else the box of the largest volume,
//   the earliest on a tie; along the axis of the largest weighted extent
//   (red x 16, green x 12, blue x 8; green first, then red and blue only
//   when strictly larger) at its middle. Each box's colour is the count-
//   weighted mean of its cell centres, rounded; an empty box is white.
// - Pixels equal to the transparent colour are not counted and map to the
//   entry after the boxes, which holds that colour; with the reserve flag
//   the entry after the boxes is black.
// Any failure leaves the map, the palette and the count (beyond its
// lowering) unwritten, with everything allocated freed.
void QuantizeColors(vlQuantizeParams* p);

// Fills a parameter block with the arguments, quantises, returns the
// result (1 or 0).
int ReduceColors(const void* pixels, vlPixelFormat format, int32_t bytesPerPixel, int32_t width, int32_t height,
                 int32_t rowLength, uint8_t* indexMap, uint32_t* palette, int32_t* colourCount,
                 int32_t transparent, int32_t reserve, int32_t dither);

// The quantiser's pixel reader: red, green and blue as GetPixelRGB reads
// them for the fourteen formats; nothing is written for any other code.
void GetPixelRGBQ(const void* pixel, vlPixelFormat format, uint8_t* rgb);

// The steps of the algorithm, over the structures of one call.
struct vlColorBox {
    int32_t rmin, rmax;  // red cells 0..31
    int32_t gmin, gmax;  // green cells 0..63
    int32_t bmin, bmax;  // blue cells 0..31
    int32_t volume;      // sum of the squared weighted extents
    int32_t colourCount; // populated cells
};
struct vlQuantizeState {
    uint16_t* planes[32];  // one per red cell: 64 x 32 counts (or cached index + 1)
    int16_t* errors;       // (width + 2) slots of red, green, blue
    const int32_t* limit;  // 511 entries for errors -255 .. 255
};
struct vlQuantizePalette {
    int32_t count;
    uint8_t red[256], green[256], blue[256];
    uint8_t* indexMap;
};

// Moves each bound of the box in to the first plane of cells that holds a
// count (rmin, rmax, gmin, gmax, bmin, bmax in turn, each only while the
// axis is wider than one cell, within the box's current ranges), then sets
// its volume and populated-cell count.
void UpdateColorBox(const vlQuantizeState* state, vlColorBox* box);

// The error-limit table of the dithering, entry e + 255 for an error e of
// -255 .. 255: e up to 15, then 16 + (|e| - 16) / 2 up to 47, then 32, with
// e's sign.
void FillErrorLimitTable(int32_t* table);

// Fills the cache cells of the 4 x 8 x 4 block holding the given cell with
// the nearest palette entry + 1 for each cell's centre (lowest index on a
// tie), searching only the entries that can be nearest to some point of
// the block.
void FillInverseColorMap(const vlQuantizePalette* palette, const vlQuantizeState* state, int32_t red, int32_t green,
                         int32_t blue);

// Black and white: without dither GrayBitmap's black-and-white rule;
// with it the locked pixels quantised to two colours with dithering, index
// 0 black and index 1 white. A picture the quantiser finds one colour in
// becomes white where that colour's luma is above 128, else black. 0,
// ERR_MEM (index map or quantiser memory; pixels unchanged) or
// ERR_LOCKBMAP.
int MonochromeBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t dither);

// Each pixel black (0) where its index is 0, else white: 32 bits
// 0x00FFFFFF or 0xFFFFFF00 (alpha byte 0), 24 bits three bytes of 255, 16
// bits 0xFFFF in every 15- and 16-bit format.
void WriteMonoPixels32(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                       const uint8_t* indexMap);
void WriteMonoPixels24(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                       const uint8_t* indexMap);
void WriteMonoPixels16(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                       const uint8_t* indexMap);
