// What the effect runner and every step routine draw with: speeds turned
// into steps and frame counts, clipped copies, a rectangle composed into a
// layer's effect images (pixels, mask and alpha together) and brought to
// the screen, fills of the effect target, the pictures an effect works on,
// and the frame and piece protocol the routines share.
//
// All work on the current display and its current BGPic. Main task only.
#pragma once

#include <cstdint>

#include "fx/context.h"
#include "pixel/frame.h"

struct vlBitMap;
struct vlPlane;
struct vlLayer;

// FXBlit and FXCompose flags.
constexpr uint32_t FXB_ADD = 1;         // masks added (OR), alpha merged where the source is not 0
constexpr uint32_t FXB_THROUGH = 2;     // pixels drawn through the source's mask or alpha
constexpr uint32_t FXB_FILL = 4;        // nothing copied: the destination alpha (or mask) filled
constexpr uint32_t FXB_NOREFRESH = 8;   // the layer is not refreshed after the piece
constexpr uint32_t FXB_NOPROGRESS = 16; // extraMask and extraAlpha left alone
constexpr uint32_t FXB_SHOW = 32;       // FXRefreshLayer shows also in back-buffer mode
constexpr uint32_t FXB_OPAQUE = 64;     // with FXB_FILL: 255 and set bits instead of 0 and clear

// The largest step. No routine's progress goes beyond twice a picture's
// side (2^28 at most), so a step of kFXMaxStep ends any effect in the frame
// a larger one would, and progress plus or minus a step stays far inside 32
// bits.
constexpr int32_t kFXMaxStep = int32_t(1) << 29;
static_assert(2 * VL_MAX_PICTURE_PIXELS <= uint64_t(kFXMaxStep) &&
              2 * VL_MAX_PICTURE_PIXELS + 2 * uint64_t(kFXMaxStep) <= uint64_t(INT32_MAX));

// A speed (NORMALSPEED, FASTSPEED, SLOWSPEED or a step) as a step of 1 to
// kFXMaxStep: the named speeds divide the distance by the routine's divisors.
int32_t FXSpeedToStep(int32_t speed, int32_t distance, int32_t normal, int32_t fast, int32_t slow);
// Frames to cover the distance in steps (a step below 1 counts as 1),
// plus a closing frame unless noClosingFrame; 1 for a distance of 0 or less.
int32_t FXFrameCount(int32_t distance, int32_t step, int32_t noClosingFrame);

// A plain copy clipped to both bitmaps' sizes (negative positions move the
// other corner).
void FXClipBlit(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
                int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);
// Composes a rectangle of the source set into the destination set (see
// the flags); with a context whose layer is set the layer is refreshed over
// the rectangle (dx, dy in the layer) unless FXB_NOREFRESH. A negative
// source corner draws nothing.
void FXBlit(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, vlPlane* dstMask, vlPlane* dstAlpha, int32_t dx,
            int32_t dy, int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
            vlPlane* srcMask, vlPlane* srcAlpha, vlFXContext* fx, uint32_t flags);
// FXBlit of the whole w x h rectangle at 0, 0.
void FXCompose(vlBitMap* src, vlBitMap* dst, vlPlane* dstMask, vlPlane* dstAlpha, int32_t w, int32_t h, int32_t srcW,
               int32_t srcH, int32_t dstW, int32_t dstH, vlPlane* srcMask, vlPlane* srcAlpha, vlFXContext* fx,
               uint32_t flags);
// Brings a changed rectangle of the context's layer (dx, dy in display
// coordinates) to the screen: one copy to the window for an uncovered plain
// layer, else the layers composed again over it.
void FXRefreshLayer(vlFXContext* fx, vlBitMap* src, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, int32_t srcW, int32_t srcH, vlPlane* srcMask, vlPlane* srcAlpha, uint32_t flags);
// Fills a rectangle of the effect target with 0xRRGGBB: the layer's effect
// image in layer mode (refreshed unless FXB_NOREFRESH), else the back
// buffer in back-buffer mode, the target, or without one the window alone.
void FXRectFill(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, uint32_t flags);
// Renders changed BGPics into the effect's pictures again: bit 1 the
// current BGPic into the old picture, bit 2 the emulated BGPic into the new
// one. The bits done.
int32_t FXRefreshBuffers(vlFXContext* fx, int32_t which);
// What the current BGPic shows at (x, y, w, h), without sprites, copied to
// dst at 0, 0; the part outside the BGPic is left as it is. 0 or ERR_MEM.
int FXCopyDisplayRegion(vlFXContext* fx, vlBitMap* dst, int32_t x, int32_t y, int32_t w, int32_t h);
// The layer's image as its back state shows it (transformed; filtered
// unless it has a pixel-moving filter), cut to the shown part where the
// image holds more. Any out may be NULL. 0 or an ERR code.
int FXGetLayerSource(vlFXContext* fx, vlLayer* layer, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                     int32_t* width, int32_t* height, int32_t* ownsBitmap, int32_t* ownsMask, int32_t* ownsAlpha);
// A set of its own with the same pixels and planes (planes left NULL stay
// NULL). 0 or an ERR code.
int FXCopyImages(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, vlBitMap** outBitmap, vlPlane** outMask,
                 vlPlane** outAlpha);
// Makes the layer's border image, when it has none, from the layer's own
// image rather than from the effect image it shows meanwhile.
void FXEnsureLayerBorder(vlFXContext* fx, vlLayer* layer);
// Fills an alpha plane with a source's visibility: mask bits as 255 or 0,
// the alpha copied, or 255 throughout.
void FXFillBuffer(vlPlane* alpha, vlPlane* mask, vlPlane* sourceAlpha, int32_t w, int32_t h);

// A plain bitmap and planes that start cleared (black, invisible); NULL
// when memory is short.
vlBitMap* FXAllocBitmap(int32_t w, int32_t h);
vlPlane* FXAllocMask(int32_t w, int32_t h);
vlPlane* FXAllocAlpha(int32_t w, int32_t h);

// ---------------------------------------------------------------------------
// The routines' protocol

// Set-up: a zero-filled private state of the size into fx->state. 0 or
// ERR_MEM.
int FXAllocState(vlFXContext* fx, size_t size);
template <typename T>
T* FXState(vlFXContext* fx) {
    return static_cast<T*>(fx->state);
}
// A frame begins: on the first one the layer's hidden words are cleared,
// so that the layer system draws it.
void FXBeginFrame(vlFXContext* fx);
// Draws the rectangle (x, y, w, h) of the new picture at its place: through
// the central blit in plain mode, into the layer's effect images in layer
// mode (clearing them when hiding). Where that is a copy to the window (and
// into the background copy), it is made at the frame's end, with the
// frame's other pieces.
void FXDrawPiece(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h);
// A frame ends: the window updates of its pieces are made (one update),
// then unless seeking the whole layer is refreshed (shadow, border,
// filter) or the back buffer shown (back-buffer mode); the frame count
// grows.
void FXEndFrame(vlFXContext* fx);
// The window updates FXDrawPiece put off are made now.
void FXFlushPieces();
// FXFlushPieces, and the list's memory goes (the effect ends).
void FXReleasePieces();

// Watches running effects, for tests and benchmarks: the effect chosen
// (after the random choice and the reverse pairs), every piece a routine
// draws (in the effect rectangle, before clipping) and every synchronous
// frame before its wait. Each entry may be NULL.
struct vlFXObserver {
    void (*chosen)(const vlFXContext* fx);
    void (*piece)(const vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h);
    void (*frame)(const vlFXContext* fx);
};
extern vlFXObserver FXObserver;
