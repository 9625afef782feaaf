// What the routines that move, scale or cut whole pictures share: a
// rectangle of any picture put at a place of the effect rectangle (plain
// mode: through the central blit; layer mode: into the layer's effect
// images), the frame's presentation, scaling, and the masked blits of the
// shape-masked effects (FXBlitLayered, MaskToAlpha).
//
// These routines draw into the layer's effect images without refreshing
// each rectangle; FXPresent brings the whole layer to the screen once a
// frame. Main task only.
#pragma once

#include <cstdint>

#include "fx/context.h"

struct vlBitMap;
struct vlPlane;

// Puts the srcW x srcH picture's rectangle (sx, sy, w, h) at (dx, dy) of the
// effect rectangle, cut to both; flags are FXBlit flags in layer mode
// (FXB_NOREFRESH is always added). The observer sees the rectangle as a
// piece.
void FXPut(vlFXContext* fx, vlBitMap* src, vlPlane* mask, vlPlane* alpha, int32_t sx, int32_t sy, int32_t dx,
           int32_t dy, int32_t w, int32_t h, int32_t srcW, int32_t srcH, uint32_t flags);
// The whole effect-sized picture with its top-left corner at (dx, dy).
void FXPutPicture(vlFXContext* fx, vlBitMap* src, int32_t dx, int32_t dy);
// FXRectFill of a rectangle of the effect rectangle, told to the observer
// as a piece.
void FXFill(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
// Clears a rectangle of the layer's effect images (layer mode only), told
// to the observer as a piece.
void FXClearLayerRect(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h);
// A frame begins (FXBeginFrame); a direct frame clears the layer's hidden
// words itself, as the frames before it would have.
void FXBegin(vlFXContext* fx);
// A frame ends: in layer mode the whole layer is brought to the screen
// (unless seeking), then FXEndFrame.
void FXPresent(vlFXContext* fx);
// A direct frame starts from the old picture over the whole area (plain
// mode), or from a transparent effect image (layer mode, clear = true).
void FXStartDirectFrame(vlFXContext* fx, bool clearLayer);
// A direct frame's progress: step x frame, or limit less that when counted
// from the end, kept within 0..limit.
int32_t FXDirectProgress(const vlFXContext* fx, int32_t step, int32_t limit, bool fromEnd);
// "parameter" as a colour 0xRRGGBB; RANDOMPARAMETER is black.
uint32_t FXParameterColour(const vlFXContext* fx);
// The source's sw x sh rectangle at (sx, sy) scaled to dw x dh by nearest
// neighbour, with the planes given. *out NULL for an empty size. 0, ERR_MEM
// or ERR_LOCKBMAP.
int FXScale(vlBitMap* src, vlPlane* mask, vlPlane* alpha, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t dw,
            int32_t dh, vlBitMap** out, vlPlane** outMask, vlPlane** outAlpha);
void FXFreeSet(vlBitMap* b, vlPlane* m, vlPlane* a);

// One rectangle of the new picture drawn through a mask or alpha plane:
// into the layer's effect images in layer mode (at the place minus the
// object position, with the layer flags, FXB_NOREFRESH added while
// seeking); in plain mode composed over the old picture in the work
// bitmap and shown opaque at the place.
void FXBlitLayered(vlBitMap* newPicture, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, int32_t srcW, int32_t srcH, int32_t clipW, int32_t clipH, uint32_t blitFlags,
                   uint32_t layerFlags, vlBitMap* oldPicture, vlPlane* mask, vlBitMap* work, vlPlane* alpha,
                   vlFXContext* fx);
// The destination alpha from the source alpha through the mask (most
// significant bit first): a set bit copies the byte, a clear one writes 0;
// invert swaps the two.
void MaskToAlpha(vlPlane* mask, vlPlane* dst, vlPlane* src, int32_t w, int32_t h, int32_t invert);

// The step routines of the families that draw so.
int FXHOpenGate(vlFXContext* fx, int32_t* done);
int FXVOpenGate(vlFXContext* fx, int32_t* done);
int FXHCloseGate(vlFXContext* fx, int32_t* done);
int FXVCloseGate(vlFXContext* fx, int32_t* done);
int FXPush(vlFXContext* fx, int32_t* done);
int FXFlow(vlFXContext* fx, int32_t* done);
void FXFlowCleanup(vlFXContext* fx, int32_t how);
int FXScroll(vlFXContext* fx, int32_t* done);
void FXScrollCleanup(vlFXContext* fx, int32_t how);
// The layer of a SCROLL run was replaced: the move it runs goes on with
// the replacement.
void FXScrollFollowLayer(vlFXContext* fx, vlLayer* replacement);
int FXPuzzle(vlFXContext* fx, int32_t* done);
void FXPuzzleCleanup(vlFXContext* fx, int32_t how);
// PUZZLE's tile order for n tiles from n drand48() draws. 0 or ERR_MEM.
int FXPuzzleOrder(int32_t* order, int32_t n);
int FXStretch(vlFXContext* fx, int32_t* done);
int FXZoomInOut(vlFXContext* fx, int32_t* done);
int FXSlide(vlFXContext* fx, int32_t* done);
int FXTurnDown(vlFXContext* fx, int32_t* done);
int FXCard(vlFXContext* fx, int32_t* done);
int FXSplit(vlFXContext* fx, int32_t* done);
int FXUpNDown(vlFXContext* fx, int32_t* done);
int FXStrangePush(vlFXContext* fx, int32_t* done);
void FXStrangePushCleanup(vlFXContext* fx, int32_t how);
