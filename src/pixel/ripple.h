// The water ripple: every pixel is read from a point moved along its line
// to a centre by a damped sine wave of its distance from the centre, like
// rings on water. WaterRippleBitmap ripples one bitmap set in place; the
// water transitions fill the parameter block themselves and run the kernels
// once per frame (1 to 2N), blending over a second picture or fading
// through an alpha plane. ISqrt, the engine's exact integer square root,
// lives here too.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlPlane;

// Entries of the sine table: sin of 0, 0.001, 0.002, ... accumulated by
// repeated double addition.
inline constexpr int32_t kRippleSineEntries = 6300;

struct vlRippleParams {
    const void* src;           // read at the displaced points; NULL: a snapshot of the destination
    const void* second;        // blended under the source; NULL: no blending
    void* dst;                 // written
    int32_t srcRowLength;      // pixels per row
    int32_t secondRowLength;
    int32_t dstRowLength;
    int32_t* distances;        // width x height distances from the centre, row by row
    uint16_t* shortDistances;  // the same in 16 bits where every one fits, else NULL
    double* sines;             // kRippleSineEntries
    double wavelength;         // pixels per wave, at least 1
    double amplitude;          // overwritten by the kernels for frames 0 and above
    double amplitudeStep;      // amplitude per frame
    int32_t halfFrames;        // N: the frames run from 1 to 2N
    int32_t width, height;     // also the distance table's row length and rows
    vlPixelFormat format;      // of every picture
    int32_t fadeOut;           // alpha path: 0 fades the source in, else out
    const uint8_t* srcAlpha;   // not NULL selects the alpha path
    int32_t srcAlphaBytesPerRow;
    uint8_t* dstAlpha;         // NULL: none
    int32_t dstAlphaBytesPerRow;
    int32_t centreX, centreY;
    const int32_t* cursor;     // the next distance RippleDisplacePixel reads
    int32_t ringRadius;        // R, the larger of centreX and centreY
    int32_t displacedX, displacedY;  // the last RippleDisplacePixel's result
    int32_t phase;             // radians, for frame -1
    const uint8_t* srcMask;    // NULL: a snapshot of the destination mask
    int32_t srcMaskBytesPerRow;
    uint8_t* dstMask;          // NULL: none
    int32_t dstMaskBytesPerRow;
    uint8_t* rowCopy;          // not NULL: each row written goes on here too (a window's rows)
    int32_t rowCopyLength;     // pixels per row
    const uint32_t* pairs;     // NULL, or second and src as width x height pixel pairs (pixel/pixelpairs.h)
};

// floor(sqrt(x)) for x from 0 to 2^31 - 1, exactly; -1 for a negative x.
int32_t ISqrt(int32_t x);

// Fills the sine table and the distance table (row by row, x fastest) of a
// block whose tables, width, height and centre are set, and the 16-bit copy
// of the distances when the block has one. A distance is the floor of the
// square root of the squared offsets summed in 64 bits, so any pixel of a
// bitmap may lie any distance from the centre.
void InitRippleTables(vlRippleParams* p);

// The farthest distance of a pixel of a width x height picture from the
// centre (cx, cy): a 16-bit copy of the distances can be had when it is
// below 65536.
int64_t FarthestRippleDistance(int32_t width, int32_t height, int32_t cx, int32_t cy);

// Reads the next distance d through the cursor (and moves it on), and
// stores in the block the point that pixel (x, y) reads at phase t:
// with angle = 2 pi d / wavelength - t brought into 0 .. 2 pi (an angle
// above 2 pi into (0, 2 pi], one below 0 into [0, 2 pi), as one exact
// remainder), s = sine[trunc(angle / 0.001)] and scale = (R - d) / R x
// amplitude x s (times wavelength / d when d is not 0), the point is
// trunc((x - centre) x scale + x), held inside the picture, on each axis.
// With a ring radius R of 0 every pixel reads itself.
void RippleDisplacePixel(int32_t t, int32_t x, int32_t y, vlRippleParams* p);

// Ripples the picture for frame n (-1: a still ripple at the block's phase
// and amplitude, at full strength; 0 and above: a transition frame with
// the blend factor f = n x 255 / 2N, amplitude = step x n below N, else
// step x (2N - n), and phase n).
//
// Alpha path (a source alpha plane): where the source alpha at the
// displaced point is 0 the destination alpha becomes 0 and the pixel
// stays; elsewhere the displaced source pixel is copied and the
// destination alpha becomes a x f / 255 (a x (255 - f) / 255 fading out).
// Otherwise each pixel becomes the displaced source pixel, or with a second
// picture q + ((p - q) x f >> 8) per channel of the two displaced pixels;
// the destination mask and alpha plane (when given) take the displaced bit
// and byte. A picture, mask or alpha plane that is rewritten in place is
// read from a snapshot; the snapshots are read with the destination's row
// lengths. 0, or ERR_MEM with nothing changed when a snapshot cannot be
// had. With a row copy each destination row is copied on there as soon as
// it is written, while it is in the cache.
//
// The faster paths read the 16-bit copy of the distances, when the block
// has one, instead of the distance table (less memory to go through a
// frame); it must hold the table's values. With pixel pairs (a source
// given, blending over the second picture) the faster blends read the
// pairs instead of the two pictures, which the pairs must match.
int RipplePixels32(vlRippleParams* p, int32_t frame);
int RipplePixels24(vlRippleParams* p, int32_t frame);
int RipplePixels16(vlRippleParams* p, int32_t frame);

// A still ripple of a bitmap set in place: a wavelength below 1 is 1, the
// centre fractions are held inside 0 .. 1 (1 puts the centre just past the
// last column or row; one that is not a number counts as 0). 0, ERR_MEM (the tables or a snapshot cannot be had;
// nothing changed) or ERR_LOCKBMAP.
int WaterRippleBitmap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height,
                      int32_t wavelength, int32_t amplitude, int32_t phase, double centreX, double centreY);
