// Convolution filters: Gaussian blur, sharpen, emboss and edge detection
// over a rectangle of pixels together with its 8-bit alpha plane, or over
// an alpha plane alone.
//
// A one-letter op chooses the filter: b (blur), s (sharpen), e (emboss), g
// (edge); any other letter changes nothing. Weights are doubles built from
// a radius and a sigma; every output is the weighted sum of its
// neighbourhood, with coordinates beyond the rectangle replaced by the
// nearest edge pixel (the padded copy), summed in double precision in the
// order of the weights, then held inside 0..255 and truncated. The blur is
// separable: a horizontal pass whose results are stored (as the pixel
// format holds them) and then a vertical pass over the stored values. The
// other filters are direct k x k sums and change nothing when k is even or
// wider or taller than the rectangle.
//
// Channels: 32 bits red, green and blue of the ARGB32 word, results
// written as 0x00RRGGBB (alpha byte 0); 24 bits each byte on its own; 16
// bits the widened RGB16 channels, narrowed back; the alpha plane its
// bytes.
//
// Kernel widths are 64-bit. Every piece of work memory (weights, padded
// rows) is had before anything is written: when one cannot be had
// (including a size that does not fit in memory at all) nothing changes and
// the result is ERR_MEM.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlBitMapLock;
struct vlPlane;

struct vlFilterParams {
    void* pixels;  // pixel (0, 0) of the rectangle; NULL when only an alpha plane is filtered
    int32_t width, height;
    int32_t rowLength;
    vlPixelFormat format;
    int32_t bytesPerPixel;  // 2, 3 or 4; any other value: no colour pass
    uint8_t* alpha;         // 8-bit plane of the same size, or NULL
    int32_t alphaBytesPerRow;
    double radius;  // 0 or more
    double sigma;
    int32_t op;  // 'b', 'e', 's' or 'g'
};

// The odd width of a Gaussian kernel: 2 ceil(radius) + 1 for a radius
// above 0 (INT64_MAX when that does not fit), else found from sigma: the
// narrowest width whose edge weight falls below 1/255 of the whole (1-D:
// trunc(255 x edge) <= 0; a sigma within 1e-10 of 0 gives 1), less 2. For
// radius 0: sigma 0.5 gives 3, 1.0 gives 7, 1.5 gives 9, 2.0 gives 11, 3.0
// gives 15.
int64_t GaussKernelWidth1D(double radius, double sigma);
int64_t GaussKernelWidth2D(double radius, double sigma);

// The largest useful blur radius for a width x height picture: max(width,
// height) - 1, the reach of the widest kernel (2 x that + 1) whose taps
// still meet new pixels. Every tap beyond it reads an edge pixel for every
// pixel, so the blur never takes a wider kernel: a larger radius gives the
// picture this one gives. A caller that derives more from the radius (a
// default sigma of radius / 3) caps it here first. Smaller radii (and NaN)
// come back as they are.
double UsefulBlurRadius(double radius, int32_t width, int32_t height);

// The k weights of the blur: each the sum of three Gaussian samples a third
// of a pixel apart, then all divided by their sum. With k = 3 and sigma 1.0:
// 0.27852, 0.44296, 0.27852.
void BlurWeights(int64_t k, double sigma, double* weights);

// The k x k weights of op s, e or g, row by row from the top row, scaled
// by 1 / sum unless the sum is within 1e-10 of 0 (the edge kernel: -1 with
// k x k - 1 at the centre). Sharpen: negative Gaussian samples with the
// centre -2 x their sum; emboss: Gaussian samples on the diagonal from top
// right to bottom left, x 8 at the centre and x -8 elsewhere.
void SquareWeights(int32_t op, int64_t k, double sigma, double* weights);

// The padded copy of a width x height rectangle for kernel width k: h + k
// rows of w + k written pixels (bytes for PadCopy8), where position (px,
// py) holds the pixel at column clamp(px - k / 2, 0, w - 1) and row
// clamp(py - k / 2, 0, h - 1). Rows are floor((w + k) / 4) x 4 + 4 pixels
// long (PadCopy8: w + k raised to a multiple of 4 bytes), stored in
// *padRowLength. Written into dst when given (it must have that size),
// else into new memory from the platform's allocation pair; NULL when the
// memory cannot be had or the sizes are empty.
void* PadCopy32(const void* src, int32_t width, int32_t height, int32_t rowLength, int64_t k, void* dst,
                int32_t* padRowLength);
void* PadCopy24(const void* src, int32_t width, int32_t height, int32_t rowLength, int64_t k, void* dst,
                int32_t* padRowLength);
void* PadCopy16(const void* src, int32_t width, int32_t height, int32_t rowLength, int64_t k, void* dst,
                int32_t* padRowLength);
uint8_t* PadCopy8(const uint8_t* src, int32_t width, int32_t height, int32_t bytesPerRow, int64_t k, uint8_t* dst,
                  int32_t* padBytesPerRow);

// Filters the rectangle (and the alpha plane) in place: 0, or ERR_MEM with
// nothing changed.
int ConvolvePixels(const vlFilterParams* p);

// The filter over a bitmap (or none) and its alpha plane (or none). A
// radius below 0 is 0; a radius of 0 uses sigma 1.0 whatever is given. A
// given lock record is used as it is (neither locked nor unlocked). 0,
// ERR_LOCKBMAP when the bitmap cannot be locked, or ERR_MEM with nothing
// changed.
int ApplyImageFilter(int32_t op, vlBitMap* bitmap, vlPlane* alpha, int32_t width, int32_t height,
                     vlBitMapLock* lock, double radius, double sigma);
