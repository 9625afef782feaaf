// The swirl: every pixel inside the ellipse inscribed in the picture is
// read from a point turned about the centre by an angle that is largest at
// the centre and falls to 0 at the rim. SwirlBitmap swirls one bitmap set
// in place; the STRUDEL transition fills the block itself and runs the
// kernels frame by frame with a separate source, a background to fade from
// or an alpha plane that fades a layer in or out.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlPlane;

// Entries of each table: sin and cos of 0, 0.001, 0.002, ... accumulated
// by repeated double addition.
inline constexpr int32_t kSwirlTableEntries = 6300;

struct vlSwirlParams {
    const void* src;          // NULL: a snapshot of the destination
    const void* background;   // blended from, or NULL
    void* dst;
    int32_t srcRowLength, backgroundRowLength, dstRowLength;  // pixels per row
    double* sines;            // kSwirlTableEntries each
    double* cosines;
    vlPixelFormat format;     // of all three pictures
    int32_t width, height;
    int32_t fadeOut;          // alpha mode: turns the fade around
    const uint8_t* srcAlpha;  // not NULL selects the alpha mode
    int32_t srcAlphaBytesPerRow;
    uint8_t* dstAlpha;        // NULL: none
    int32_t dstAlphaBytesPerRow;
    const uint8_t* srcMask;   // NULL: a snapshot of the destination mask
    int32_t srcMaskBytesPerRow;
    uint8_t* dstMask;         // NULL: none
    int32_t dstMaskBytesPerRow;
    uint8_t* rowCopy;         // not NULL: each row written goes on here too (a window's rows)
    int32_t rowCopyLength;    // pixels per row
    const uint32_t* pairs;    // NULL, or background and src as width x height pixel pairs (pixel/pixelpairs.h)
};

// Fills the two tables the block points to.
void InitSwirlTables(vlSwirlParams* p);

// Swirls by angle A (whole degrees) with fade = A x 255 / 720 (truncated);
// an A above 359 swirls as 720 - A (the transition passes 0 .. 720).
// With the centre (w / 2, h / 2) and the shorter axis stretched to the
// longer one, a pixel at distance dist < r (r the larger half size, dist
// the integer square root of the squared distance) is read from its offset
// turned by a x (1 - dist / r)^2 (table sines and cosines for angles of 0
// and above, the library's for negative ones), held inside the picture;
// the others read themselves.
//
// Alpha mode (a source alpha plane): a source alpha of 0 clears the
// destination alpha and keeps the pixel; otherwise the source pixel is
// copied and the destination alpha becomes alpha x g / 255 (g the fade, or
// 255 - fade fading out); masks are left alone. Otherwise each pixel
// becomes the source pixel, or with a background background + ((source -
// background) x fade >> 8) per channel; the destination mask and alpha
// plane (when given) take the source's bit and byte. A picture, mask or
// alpha plane rewritten in place is read from a snapshot (with the
// destination's row lengths). 0, or ERR_MEM with nothing changed when a
// snapshot cannot be had. With a row copy each destination row is copied
// on there once written, while it is in the cache. With pixel pairs (a
// source given, blending over a background) the faster blends read the
// pairs instead of the two pictures, which the pairs must match.
int SwirlPixels32(vlSwirlParams* p, int32_t angle);
int SwirlPixels24(vlSwirlParams* p, int32_t angle);
int SwirlPixels16(vlSwirlParams* p, int32_t angle);

// Swirls a bitmap set in place by angle degrees, held inside -359 .. 359.
// 0, ERR_MEM (the tables or a snapshot cannot be had; nothing changed) or
// ERR_LOCKBMAP.
int SwirlBitmap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height, int32_t angle);
