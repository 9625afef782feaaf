// An effect as an asynchronous drawing job: its frame and control
// callbacks, seeking to a frame, and following its layer when the layer
// is replaced or changes.

#include <cmath>

#include "display/asyncdraw.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layergeometry.h"
#include "fx/draw.h"
#include "fx/runner.h"
#include "fx/whole.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "pixel/bitmapset.h"
#include "pixel/frame.h"

namespace {

vlFXContext* Fx(void* user) { return static_cast<vlFXContext*>(user); }

void FreeEffectImages(vlLayerState* s) {
    if (s == nullptr) return;
    FreeVLBitMap(s->effectBitmap);
    FreeMaskBitMap(s->effectMask);
    FreeAlphaBitMap(s->effectAlpha);
    s->effectBitmap = nullptr;
    s->effectMask = s->effectAlpha = nullptr;
}

void FreeOwnedNewPicture(vlFXContext* fx) {
    if (fx->ownsNewPicture) FreeVLBitMap(fx->newPicture);
    if (fx->ownsNewMask) FreeMaskBitMap(fx->newMask);
    if (fx->ownsNewAlpha) FreeAlphaBitMap(fx->newAlpha);
    fx->newPicture = nullptr;
    fx->newMask = fx->newAlpha = nullptr;
    fx->ownsNewPicture = fx->ownsNewMask = fx->ownsNewAlpha = 0;
}

// The routine set up afresh for a new size; the frame it was at becomes
// the same share of the new frame count.
int SetUpAgain(vlFXContext* fx) {
    if (fx->state != nullptr) {
        if (fx->cleanup != nullptr) fx->cleanup(fx, 0);
        FreeMemory(fx->state);
        fx->state = nullptr;
    }
    const int32_t oldFrame = fx->frame, oldCount = fx->frameCount;
    fx->mode = fx->frame = fx->frameCount = 0;
    fx->speed = fx->speedGiven;
    if (const int err = fx->step(fx, nullptr); err != 0) return err;
    fx->mode = 1;
    if (oldFrame < 1) return 0;
    const double share = oldCount > 0 ? double(oldFrame) / double(oldCount) : 1.0;
    int32_t frame = int32_t(std::lrint(share * double(fx->frameCount)));
    frame = std::max(1, std::min(frame, fx->frameCount));
    fx->reseek = 1;
    const int err = FXSeekFrame(fx, frame, 1);
    fx->reseek = 0;
    return err;
}

// Codes 0 (the layer is replaced by the one linked before it) and 1 (its
// geometry or image changed) for the effect's own layer.
int32_t FollowLayer(vlFXContext* fx, int32_t code, vlLayer* changed) {
    vlLayer* const l = fx->layer;
    if (l == nullptr || changed != l) return 0;
    vlLayer* const next = code == ADC_LAYERREPLACED ? LayerFromNode(l->node.pred) : l;
    if (!fx->layerMode) {
        // The layer pointer follows the replacement in any case, and so
        // does the move that a SCROLL run hands its layer to.
        fx->layer = next;
        if (IsScrollEffect(fx->effect) && code == ADC_LAYERREPLACED) FXScrollFollowLayer(fx, next);
        if (IsScrollEffect(fx->effect) && fx->bgpicEmu) {
            vlBitMap* b = nullptr;
            vlPlane* m = nullptr;
            vlPlane* a = nullptr;
            int32_t ob = 0, om = 0, oa = 0;
            if (const int err = FXGetLayerSource(fx, next, &b, &m, &a, nullptr, nullptr, &ob, &om, &oa); err != 0)
                return err;
            FreeOwnedNewPicture(fx);
            fx->newPicture = b;
            fx->newMask = m;
            fx->newAlpha = a;
            fx->ownsNewPicture = ob;
            fx->ownsNewMask = om;
            fx->ownsNewAlpha = oa;
            FXRefreshBuffers(fx, 2);
        }
        return 0;
    }
    // The new picture first: a layer whose image cannot be had is not
    // followed (the replacement is undone).
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    int32_t w = 0, h = 0, ob = 0, om = 0, oa = 0;
    if (const int err = FXGetLayerSource(fx, next, &b, &m, &a, &w, &h, &ob, &om, &oa); err != 0) return err;
    if (next->borderOn) FXEnsureLayerBorder(fx, next);
    FreeOwnedNewPicture(fx);
    fx->layer = next;
    fx->newPicture = b;
    fx->newMask = m;
    fx->newAlpha = a;
    fx->ownsNewPicture = ob;
    fx->ownsNewMask = om;
    fx->ownsNewAlpha = oa;
    fx->x = next->back->shownX;
    fx->y = next->back->shownY;
    vlLayerState* const s = next->back;
    if (w == fx->width && h == fx->height) {
        if (code == ADC_LAYERREPLACED && l->back->effectBitmap != nullptr) {
            // The images built so far move to the replacement.
            FreeEffectImages(s);
            s->effectBitmap = l->back->effectBitmap;
            s->effectMask = l->back->effectMask;
            s->effectAlpha = l->back->effectAlpha;
            l->back->effectBitmap = nullptr;
            l->back->effectMask = l->back->effectAlpha = nullptr;
        }
        if (s->effectBitmap == nullptr) {
            // The state that held them went (a display-scaled state was
            // dropped): built again and replayed.
            if (const int err = FXPrepareLayerBuffers(fx); err != 0) return err;
            return fx->frame >= 1 ? FXSeekFrame(fx, fx->frame, 1) : 0;
        }
        return fx->frame >= 1 ? FXSeekFrame(fx, fx->frame, 0) : 0;
    }
    if (code == ADC_LAYERCHANGED) {
        FreeEffectImages(next->oldState);
        FreeEffectImages(next->front);
        FreeEffectImages(next->back);
    }
    fx->width = w;
    fx->height = h;
    if (const int err = FXPrepareLayerBuffers(fx); err != 0) return err;
    if (fx->bgpicEmu) {
        if (fx->oldPicture != nullptr) {
            FreeVLBitMap(fx->oldPicture);
            fx->oldPicture = FXAllocBitmap(w, h);
            if (fx->oldPicture == nullptr) return ERR_MEM;
        }
        if (fx->emuBGPic != nullptr) fx->emuBGPic->layersChanged = 1;
        FXRefreshBuffers(fx, 2);
    }
    return SetUpAgain(fx);
}

// The layer's object is about to change under it (the layer gets a
// private copy): a new picture the job does not own may be the object's
// image, so the job takes a copy of its own, of the same pixels.
int32_t OwnSource(vlFXContext* fx, vlLayer* changed) {
    if (fx->layer == nullptr || changed != fx->layer || fx->newPicture == nullptr || fx->ownsNewPicture) return 0;
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    if (const int err = FXCopyImages(fx->newPicture, fx->newMask, fx->newAlpha, &b, &m, &a); err != 0) return err;
    fx->newPicture = b;
    fx->newMask = m;
    fx->newAlpha = a;
    fx->ownsNewPicture = 1;
    fx->ownsNewMask = m != nullptr ? 1 : 0;
    fx->ownsNewAlpha = a != nullptr ? 1 : 0;
    return 0;
}

}  // namespace

int FXSeekFrame(vlFXContext* fx, int32_t n, int32_t force) {
    int32_t done = 0;
    if (IsRandomAccessEffect(fx->effect)) {
        fx->mode = 2;
        fx->frame = n;
        const int err = fx->step(fx, &done);
        fx->mode = 1;
        return err;
    }
    vlLayerState* const s = fx->layer != nullptr ? fx->layer->back : nullptr;
    const int32_t w = fx->width, h = fx->height;
    if (n == fx->frame && !force) {
        // The picture changed, the progress did not: the progress keeps
        // only what the new picture shows.
        if (s == nullptr || s->effectBitmap == nullptr) return 0;
        if (fx->newMask != nullptr && s->effectMask != nullptr) {
            if (fx->extraMask != nullptr) MaskBltTemplate(fx->extraMask, 0, 0, s->effectMask, 0, 0, w, h, MASKMODE_COPY);
            MaskBltTemplate(fx->newMask, 0, 0, s->effectMask, 0, 0, w, h, MASKMODE_AND);
        } else if (fx->newAlpha != nullptr && s->effectAlpha != nullptr) {
            if (fx->extraAlpha != nullptr) MergeAlphaChannel(fx->extraAlpha, 0, 0, s->effectAlpha, 0, 0, w, h, 0, 0);
            MergeAlphaChannel(fx->newAlpha, 0, 0, s->effectAlpha, 0, 0, w, h, 7, 0);
        }
        BltBitMap(fx->newPicture, 0, 0, s->effectBitmap, 0, 0, w, h);
        return 0;
    }
    // Replayed from the start: nothing shown yet; hiding starts from the
    // whole picture through its own mask or alpha, as when the job began
    // (a plain fill would show the picture's pixels outside its shape).
    if (s != nullptr && s->effectBitmap != nullptr) {
        if (fx->reverse) {
            FXCompose(fx->newPicture, s->effectBitmap, s->effectMask, s->effectAlpha, w, h, w, h, w, h, fx->newMask,
                      fx->newAlpha, fx, FXB_NOREFRESH);
        } else {
            FXCompose(nullptr, s->effectBitmap, s->effectMask, s->effectAlpha, w, h, w, h, w, h, nullptr, nullptr, fx,
                      FXB_FILL | FXB_NOREFRESH);
        }
    }
    fx->seeking = 1;
    fx->frame = 0;
    fx->mode = 1;
    int err = 0;
    for (int32_t i = 0; i < n && err == 0; i++) {
        done = 0;
        err = fx->step(fx, &done);
    }
    fx->frame = n;
    fx->seeking = 0;
    return err;
}

int FXAsyncDrawFrame(void* user, int32_t* done) {
    vlFXContext* const fx = Fx(user);
    vlBGPic* const emu = fx->emuBGPic;
    if (fx->bgpicEmu && !IsWholePictureEffect(fx->effect) && !IsScrollEffect(fx->effect) && emu != nullptr &&
        emu->layersChanged) {
        FXRefreshBuffers(fx, 2);
        FXSeekFrame(fx, fx->frame, 0);
        if (fx->layer != nullptr) AddLayerToRefresh(fx->vm, fx->layer);
    }
    if (CurrentDisplay != nullptr) FXFollowDisplayScaling(fx, CurrentDisplay);
    if (fx->layerMode && fx->layer != nullptr) {
        fx->x = fx->layer->back->shownX;
        fx->y = fx->layer->back->shownY;
    }
    return fx->step(fx, done);
}

int32_t FXAsyncEvent(int32_t code, void* data, void* user) {
    vlFXContext* const fx = Fx(user);
    switch (code) {
        case ADC_LAYERREPLACED:
        case ADC_LAYERCHANGED: return FollowLayer(fx, code, static_cast<vlLayer*>(data));
        case ADC_FRAMECOUNT: return fx->frameCount;
        case ADC_CURRENTFRAME: return fx->frame;
        case ADC_SEEK: return FXSeekFrame(fx, *static_cast<int32_t*>(data), 0);
        case ADC_SHOW:
            if (fx->layer != nullptr) AddLayerToRefresh(fx->vm, fx->layer);
            return 0;
        case ADC_LAYER: *static_cast<vlLayer**>(data) = fx->layer; return 0;
        case ADC_INCOMINGBGPIC:
            if (fx->bgpicEmu) *static_cast<vlBGPic**>(data) = fx->emuBGPic;
            return 0;
        case ADC_FRAMEBRACKET: fx->seeking = data != nullptr ? 1 : 0; return 0;
        case ADC_OWNSOURCE: return OwnSource(fx, static_cast<vlLayer*>(data));
        default: return 0;
    }
}
