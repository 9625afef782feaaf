// The step and clean-up routines of the shape, squeezing, colour, kernel
// and roll families (one source file each). Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fx/context.h"

struct vlBitMap;
struct vlPlane;

int FXCrush(vlFXContext* fx, int32_t* done);
int FXFlipCoin(vlFXContext* fx, int32_t* done);
int FXFade(vlFXContext* fx, int32_t* done);
void FXFadeCleanup(vlFXContext* fx, int32_t how);
int FXCrossFade(vlFXContext* fx, int32_t* done);
void FXCrossFadeCleanup(vlFXContext* fx, int32_t how);
int FXSpiral(vlFXContext* fx, int32_t* done);
int FXSwiss(vlFXContext* fx, int32_t* done);
int FXQuadRect(vlFXContext* fx, int32_t* done);
int FXDissolve(vlFXContext* fx, int32_t* done);
void FXDissolveCleanup(vlFXContext* fx, int32_t how);
int FXPixelZoom(vlFXContext* fx, int32_t* done);
void FXPixelZoomCleanup(vlFXContext* fx, int32_t how);
int FXStrudel(vlFXContext* fx, int32_t* done);
void FXStrudelCleanup(vlFXContext* fx, int32_t how);
int FXWater(vlFXContext* fx, int32_t* done);
void FXWaterCleanup(vlFXContext* fx, int32_t how);
int FXStar(vlFXContext* fx, int32_t* done);
void FXStarCleanup(vlFXContext* fx, int32_t how);
int FXSun(vlFXContext* fx, int32_t* done);
void FXSunCleanup(vlFXContext* fx, int32_t how);
int FXClockWipe(vlFXContext* fx, int32_t* done);
void FXClockWipeCleanup(vlFXContext* fx, int32_t how);
int FXRoll(vlFXContext* fx, int32_t* done);
void FXRollCleanup(vlFXContext* fx, int32_t how);

// What the kernel and colour families share: the observer told of one
// piece over the whole effect rectangle (a frame that rewrites a layer's
// effect image or the whole area), and plain mode's whole-area frame: the
// new picture through the mask or alpha given over the old picture,
// composed in the work bitmap and shown opaque.
void FXTellWholePiece(const vlFXContext* fx);
void FXShowComposed(vlFXContext* fx, vlPlane* mask, vlPlane* alpha, vlBitMap* work);
// Plain mode's whole-area frame drawn by draw straight into the background
// copy at the effect rectangle's place, where the central blit would copy
// a picture made first there in one copy (SafeBltInPlace) and the old and
// new pictures are in its pixel size; the observer is told of the piece
// before. False elsewhere, with nothing drawn: the caller makes the
// picture and shows it.
bool FXShowInPlace(vlFXContext* fx, void (*draw)(vlFXContext* fx, void* ctx, vlBitMap* dst), void* ctx);
// The same where draw also puts each row into the window as it goes
// (SafeBltInPlaceRows): window NULL where it may not, and the window is
// then updated from the background copy.
bool FXShowInPlaceRows(vlFXContext* fx,
                       void (*draw)(vlFXContext* fx, void* ctx, vlBitMap* dst, uint32_t* window, size_t stride),
                       void* ctx);
