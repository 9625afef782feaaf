// The affine transform of a bitmap set by a 2 x 2 matrix (rotation,
// shear, scale): the transformed bounds, a new set of that size, and the
// kernel that maps every destination pixel back into the source, by
// nearest neighbour or bilinear smoothing, leaving the corners outside the
// image transparent in a new mask or alpha plane.
//
// The matrix is four doubles m0, m1, m2, m3: the point (x, y) goes to
// (m0 x + m2 y, m1 x + m3 y).
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlPlane;

struct vlTransformParams {
    const void* src;          // the source rectangle's first pixel; NULL: planes only
    void* dst;                // pixel (0, 0)
    const uint8_t* srcMask;   // the mask row at the source y; NULL: no mask
    uint8_t* dstMask;
    const uint8_t* srcAlpha;  // the alpha byte at (source x, source y); NULL: none
    uint8_t* dstAlpha;
    int32_t srcX;             // the mask's bit column
    int32_t srcY;
    int32_t srcWidth, srcHeight;
    int32_t srcRowLength;
    int32_t dstWidth, dstHeight;
    int32_t dstRowLength;
    int32_t srcMaskBytesPerRow, dstMaskBytesPerRow;
    int32_t srcAlphaBytesPerRow, dstAlphaBytesPerRow;
    // Six doubles: m0, m1, m2, m3 and the x and y offsets (the negated
    // minimum x and y of the bounds).
    const double* matrix;
    int32_t smooth;
    vlPixelFormat format;
    int32_t bytesPerPixel;
};

// The size of the w x h rectangle transformed: the box of its four
// corners, each extent e giving trunc(ceil(e - 0.5)) (10.5 gives 10, 10.6
// gives 11), saturated to the 32-bit range (NaN gives 0). The minimum x and
// y are stored where asked.
void GetTransformedBitmapBounds(const double* matrix, int32_t width, int32_t height, int32_t* newWidth,
                                int32_t* newHeight, double* minX, double* minY);

// Fills the destination. A destination pixel is drawn when its centre
// maps inside the source (within 1e-10) and lies in the transformed box;
// it samples the source at that centre mapped back: nearest copies the
// source pixel holding the point whole, smooth interpolates the channels
// of the four pixels whose centres surround it in double precision,
// leaving out masked-out neighbours (and the pixel when all four are out),
// alpha 0 in 32-bit formats. So turns by multiples of 90 degrees and flips
// move every pixel whole, on both roads. Transparency: a source alpha
// plane gives the destination alpha byte (sampled the same way), a source
// mask gives the mask bit (the nearest pixel's, also when smoothing),
// neither sets the mask bit. Pixels outside the image are not touched. A
// singular or non-finite matrix draws nothing.
void TransformPixels(const vlTransformParams* p);

// A new set holding the source set's width x height rectangle at (sx, sy)
// transformed: a plain bitmap (with a source bitmap; its pixels outside
// the image are 0), and an alpha plane when the source has one, else a
// mask (both zero-filled, so everything outside the image is transparent);
// each only when its place is given. A source with neither bitmap nor
// planes is empty: nothing is made. A size below 1 becomes 1; a size the
// platform cannot make is ERR_MEM.
// 0, ERR_MEM or ERR_LOCKBMAP, with everything made freed on failure.
int TransformBitmapSet(vlBitMap* src, vlPlane* srcMask, vlPlane* srcAlpha, int32_t sx, int32_t sy, int32_t width,
                       int32_t height, const double* matrix, int smooth, vlBitMap** newBitmap, vlPlane** newMask,
                       vlPlane** newAlpha, int32_t* newWidth, int32_t* newHeight);
