// Pictures from fills and pixels: the gradient description's defaults and
// its option table, drawing a gradient or tiling a texture over a bitmap (or
// an ARGB pixel array), and turning loaded ARGB pixels or a fill into a
// bitmap.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/fields.h"
#include "image/bgpic.h"
#include "pixel/gradient.h"

struct vlState;
struct vlBitMap;
struct vlPlane;

// Style LINEAR, centre 0.5 / 0.5, balance 0.5, border 0; the colours, the
// angle and the colour list are left as they are.
void InitGradientDefaults(vlGradient* gradient);

// The gradient keys of an option table: "gradientstyle", "gradientstartcolor",
// "gradientendcolor", "gradientangle", then the fields below with the keys
// "gradientcenterx", "gradientcentery", "gradientbalance", "gradientborder"
// and "gradientcolors". Starts from the defaults. 0 or an ERR code; wrong
// field types raise.
int ParseGradientTags(vlState* vm, int tableIndex, vlGradient* gradient);
// The keys ParseGradientTags reads (for FreezeTableArg, core/fields.h).
extern const vlKeyList GradientKeys;
// RADIAL and CONICAL read the centre, balance and border (each 0..1, else
// ERR_WRONGUSAGE); the colours key is a list of pairs (colour, position
// 0..1) from index 0 while a colour is present: 65 pairs ERR_INTERNAL, one
// pair ERR_WRONGUSAGE, a missing position ERR_MISSINGPARAMTR, a position
// outside 0..1 ERR_WRONGUSAGE, a value that is no number ERR_NUMTABLEARG
// naming the key.
int ParseGradientFields(vlState* vm, int tableIndex, vlGradient* gradient, const char* centerXKey,
                        const char* centerYKey, const char* balanceKey, const char* borderKey,
                        const char* colorsKey);

// Fills the rectangle of the bitmap with the gradient laid over the whole
// rectangle; only the part inside the bitmap is written. A NULL bitmap
// shows "ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n"; a bitmap that
// cannot be locked, or a rectangle reaching out of it whose gradient has
// no memory, is left alone.
void DrawGradient(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, const vlGradient* gradient);
// Fills a width x height ARGB array (row length width) with the gradient.
void DrawGradientARGB(uint32_t* pixels, int32_t width, int32_t height, const vlGradient* gradient);

// Fills the rectangle with copies of the texture, starting at the texture's
// column offsetX and row offsetY (offsets are brought into the texture
// first). With pixelMode 0, dst and texture are vlBitMap* and each tile is a
// bitmap copy; otherwise they are 32-bit pixel arrays, the destination's
// rows width words long (callers fill whole arrays from x = 0) and the
// texture's textureRowLength words.
void TileTexture(void* dst, int32_t x, int32_t y, int32_t width, int32_t height, const void* texture,
                 int32_t offsetX, int32_t offsetY, int32_t textureWidth, int32_t textureHeight, int pixelMode,
                 int32_t textureRowLength);

// Turns ARGB pixels (or, without pixels, the fill alone) into a bitmap. With
// pixels a bitmap is made from them, with a mask where the key colour (not
// -1) is; without a fill (or FILLNONE) or when the image has neither mask
// nor alpha plane, that is the result with the given alpha plane. Otherwise
// a new bitmap is filled by the fill and the image is drawn over it through
// its alpha plane or mask; the image, its mask and *alpha are freed and the
// result has neither mask nor alpha (*alpha becomes NULL). A texture fill
// without its texture bitmap first copies it from the texture brush. 0 or an
// ERR code, with nothing made and *alpha untouched. With spend the pixels
// are not needed afterwards (their owner frees them next): where the image
// itself is the result they are spent as they are converted
// (CreateVLBitMapFromSpentRGB), and a failure leaves them as they were.
int MakeImageFromARGB(vlState* vm, const uint32_t* pixels, vlBGPicFill* fill, int32_t keyColor, int32_t width,
                      int32_t height, int32_t rowLength, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                      bool spend = false);

// The texture brush of a fill: a private copy of its bitmap (with its size)
// goes into the fill unless it has one already. 0 or the brush's lookup
// error.
int TakeTextureCopy(vlState* vm, vlBGPicFill* fill);

// What a texture fill reads of its brush: the bitmap, the ARGB source
// pixels with their row length (NULL when it has none), and the size. 0,
// ERR_FINDARRAY for a handle, or ERR_FINDBRUSH with the number as error
// argument.
int GetTextureBrush(vlState* vm, vlObjectId id, vlBitMap** bitmap, const uint32_t** argb, int32_t* rowLength,
                    int32_t* width, int32_t* height);
