// Bitmap sets: a colour bitmap with an optional 1-bit mask plane and an
// optional 8-bit alpha plane of the same size, handled together. Copying a
// rectangle of a set into a new set, mirroring a set in place, and mixing
// one bitmap onto another by a level or through an alpha plane scaled by
// that level; with the plane helpers they use (a blend through an alpha
// plane, a scaled copy of a plane, a merge of two planes), which the
// display code wraps for its own callers.
//
// The wrappers reach bitmaps and planes only through vlPixelPlatform
// (frame.h). Any part of a set may be absent (NULL): the matching result is
// absent too. Rectangles must lie inside the sets; nothing here clips.
// Results are 0, ERR_MEM (with everything the call allocated freed) or
// ERR_LOCKBMAP (nothing changed).
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlBitMap;
struct vlPlane;

struct vlFlipParams {
    void* pixels;  // pixel (0, 0) from the lock
    int32_t width, height;
    int32_t rowLength;
    uint8_t* mask;  // NULL: no mask
    int32_t maskBytesPerRow;
    uint8_t* alpha;  // NULL: no alpha plane
    int32_t alphaBytesPerRow;
    // 0 turns the set upside down, any other value mirrors it left to right.
    int32_t direction;
    int32_t bytesPerPixel;  // 2, 3 or 4
    // Work memory of at least the mask's bytes per row, for mirroring a
    // mask left to right.
    uint8_t* rowBuffer;
};

// A new set holding the width x height rectangle at (sx, sy) of the
// source set. The new bitmap is displayable when asked and possible, else
// plain. A part is made only when its source part is given and a place to
// store it is given (a part nobody receives is not made). The new mask's
// rows cover the new bitmap's row length (the width without a bitmap).
int CopyBitmapSet(vlBitMap* src, vlPlane* srcMask, vlPlane* srcAlpha, int32_t sx, int32_t sy, int32_t width,
                  int32_t height, int displayable, vlBitMap** newBitmap, vlPlane** newMask,
                  vlPlane** newAlpha);

// Mirrors the set's width x height area in place: upside down for
// direction 0, left to right otherwise. ERR_MEM when the row buffer of a
// mask mirror cannot be had, ERR_LOCKBMAP when the bitmap cannot be
// locked.
int FlipBitmap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height,
               int32_t direction);

// The kernel: upside down, row r and row h - 1 - r exchange their first w
// pixels (masks and alpha planes their whole rows) for r below h / 2; left
// to right, pixel (and alpha byte) c and w - 1 - c exchange for c below
// w / 2, and mask bit c takes bit w - 1 - c of the row's copy for c below
// w (bits beyond the width keep their values).
void FlipPixels(const vlFlipParams* p);

// Mixes the width x height rectangle at (sx, sy) of the source onto the
// destination at (dx, dy). With a source alpha plane (of planeWidth x
// planeHeight): the plane's bytes scaled by level / 255 are the weights of
// an alpha blit, read at the source's coordinates; the mask is not used.
// Without one: each colour channel d becomes s + ((255 - level) x (d - s)
// >> 8), only where the source mask bit (read at the source's coordinates)
// is set when a mask is given. The bitmaps must share one depth; when they
// do not, nothing is drawn.
int DrawBitmapWithAlpha(vlBitMap* dst, vlBitMap* src, vlPlane* srcMask, int32_t dx, int32_t dy, int32_t sx,
                        int32_t sy, int32_t width, int32_t height, int32_t level, vlPlane* srcAlpha,
                        int32_t planeWidth, int32_t planeHeight);

// Blends the source rectangle onto the destination with the alpha plane's
// bytes (read at the source's coordinates) as weights, the kernel chosen by
// the source's depth. 0, or ERR_LOCKBMAP when a bitmap cannot be locked;
// nothing happens without a destination, a plane or a common depth.
int BltAlphaBitMap(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
                   int32_t height, vlPlane* alpha);

// Copies the source pixels wherever the byte plane (read at the source's
// coordinates) is not 0; the kernel chosen by the source's depth. 0, or
// ERR_LOCKBMAP when a bitmap cannot be locked; nothing happens without a
// destination, a plane or a common depth.
int MaskedCopyBitMap(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, vlPlane* plane);

// Sets each of the first rows x bytes-per-row bytes of the destination to
// factor x source byte / 255 (truncated).
void ScaleAlphaPlane(vlPlane* src, vlPlane* dst, int32_t rows, int32_t factor);

// Combines a rectangle of the source plane into the destination plane by
// MergeAlphaPlanes' mode (0 copies, 6 writes the value wherever the source
// is not 0, ...).
void MergeAlphaChannel(vlPlane* src, int32_t sx, int32_t sy, vlPlane* dst, int32_t dx, int32_t dy, int32_t width,
                       int32_t height, int32_t mode, uint32_t value);
