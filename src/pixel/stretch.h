// The contrast stretch, the charcoal effect and the blurred alpha mask.
//
// The stretch makes a histogram of the rectangle's luminances (the luma of
// effects.h; 16 bits: of the widened channels), takes a dark level low
// (the first index where the running count from 0 exceeds the black
// count) and a bright level high (the first index from 255 down to 1 where
// the running count exceeds width x height - white count, all as unsigned
// 32-bit numbers; 0 when never), and maps every colour channel c: below
// low 0, above high 255, else 255 (c - low) / (high - low) truncated. With
// low equal to high the channels stay; every pixel is written back all the
// same (32 bits: alpha byte 0; 16 bits: narrowed).
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlBitMapLock;
struct vlPlane;

struct vlNormalizeParams {
    void* pixels;  // pixel (0, 0) of the rectangle
    int32_t width, height;
    int32_t rowLength;
    int32_t blackCount;  // the darkest pixels that become 0
    int32_t whiteCount;  // pixels, from the dark end, below the bright cut
    vlPixelFormat format;
    int32_t bytesPerPixel;  // 2, 3 or 4; any other value does nothing
};

void NormalizePixels(const vlNormalizeParams* p);

// The stretch with the caller's counts. A given lock record is used as it
// is. 0 or ERR_LOCKBMAP.
int ContrastStretchBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t blackCount,
                          int32_t whiteCount, vlBitMapLock* lock);

// The stretch cutting 2% at the dark end and 1% at the bright end (counts
// width x height x 0.02 and x 0.99, truncated).
int NormalizeBitmap(vlBitMap* bitmap, int32_t width, int32_t height, vlBitMapLock* lock);

// Charcoal under one lock: grey, edge filter (radius, sigma 0), blur
// (radius, sigma), the 2% / 99% stretch, inversion, grey. The filters also
// run over the alpha plane when one is given. A negative radius is 0. 0,
// ERR_LOCKBMAP (nothing changed) or ERR_MEM from the filter step that could
// not have its memory (the steps before it done).
int CharcoalBitmap(vlBitMap* bitmap, vlPlane* alpha, int32_t width, int32_t height, double radius, double sigma);

// A new alpha plane of (width + 2m) x (height + 2m), m = trunc(radius) (0
// for a radius below 1 or not a number), holding the shape at (m, m)
// stamped with the level and blurred with the radius and sigma. The shape
// is the alpha plane's rectangle at (sx, sy) (where its bytes are not 0),
// else the mask's (where its bits are set), else the whole rectangle. With
// binarise every byte of the plane that is not 0 then becomes 255, and with
// secondBlur as well, for a shape from an alpha plane, the plane is blurred
// again with radius / 2 and sigma radius / 6. NULL when the plane or the
// blur's work memory cannot be had; the caller frees the plane with
// FreeAlphaBitMap.
vlPlane* MakeBlurredAlphaMask(vlPlane* alpha, vlPlane* mask, int32_t sx, int32_t sy, int32_t width,
                              int32_t height, uint8_t level, int binarise, int secondBlur, double radius,
                              double sigma);
