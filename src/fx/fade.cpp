// FADE and BLEND (the picture passes through a solid colour) and CROSSFADE
// (the old picture mixed into the new one). Every frame can be drawn
// directly. In layer mode both report the layer's alpha level in the
// context's alpha base, which the shadow and border fades follow.

#include <algorithm>
#include <cstdlib>

#include "core/errors.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "fx/draw.h"
#include "fx/families.h"
#include "fx/whole.h"
#include "pixel/bitmapset.h"
#include "pixel/effects.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

namespace {

constexpr uint32_t kOffScreen = BLIT_NOCLIP | BLIT_NOSPRITES;

// The prepared alpha plane: the new picture's visibility (its alpha, its
// mask as 255 and 0, or 255 throughout), rebuilt for a direct frame because
// the layer's picture may have changed. 0 or ERR_MEM.
int PrepareAlpha(vlFXContext* fx, vlPlane** prepared) {
    FreeAlphaBitMap(*prepared);
    *prepared = FXAllocAlpha(fx->width, fx->height);
    if (*prepared == nullptr) return ERR_MEM;
    FXFillBuffer(*prepared, fx->newMask, fx->newAlpha, fx->width, fx->height);
    return 0;
}

// The layer's effect alpha: the prepared alpha x level / 255.
void ScaleLayerAlpha(vlFXContext* fx, vlPlane* prepared, int32_t level) {
    vlLayerState* const s = fx->layer->back;
    if (s->effectAlpha != nullptr && prepared != nullptr) ScaleAlphaPlane(prepared, s->effectAlpha, fx->height, level);
}

void CopyNewIntoLayer(vlFXContext* fx) {
    vlLayerState* const s = fx->layer->back;
    if (s->effectBitmap != nullptr) BltBitMap(fx->newPicture, 0, 0, s->effectBitmap, 0, 0, fx->width, fx->height);
}

// A copy of src at (dx, dy) of dst moved towards the colour at level t; at
// 255 it is the colour itself (the tint's shift would leave 254 of a
// channel that rises to 255). Copied and tinted a band of rows at a time,
// so that the tint finds the rows the copy just wrote in the cache.
void TintedCopy(vlBitMap* src, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h, uint32_t colour,
                int32_t t) {
    if (t >= 255) {
        RectFill(dst, dx, dy, w, h, colour);
        return;
    }
    constexpr int32_t kBand = 32;
    for (int32_t y = 0; y < h; y += kBand) {
        const int32_t rows = std::min(kBand, h - y);
        BltBitMap(src, 0, y, dst, dx, dy + y, w, rows);
        if (t > 0) TintBitmap(dst, dx, dy + y, w, rows, colour, t);
    }
}

struct Tint {
    vlBitMap* src;
    uint32_t colour;
    int32_t t;
};

// The tinted picture straight into the display's background copy.
void DrawTinted(vlFXContext* fx, void* ctx, vlBitMap* dst) {
    const Tint* tint = static_cast<const Tint*>(ctx);
    TintedCopy(tint->src, dst, fx->x, fx->y, fx->width, fx->height, tint->colour, tint->t);
}

// ---------------------------------------------------------------------------
// FADE and BLEND

struct FadeState {
    vlBitMap* work[2];  // plain mode: 0 the frame, 1 the tinted picture
    vlPlane* prepared;  // layer mode
    int32_t v;          // 0..511: the tint rises to full colour at 255 and falls back
    uint32_t colour;
};

}  // namespace

int FXFade(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    const bool blend = fx->effect == FX_BLEND;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(FadeState)); err != 0) return err;
        auto* st = FXState<FadeState>(fx);
        const int32_t s = fx->speed < 1 ? 10 : fx->speed > 255 ? 255 : fx->speed;
        fx->speed = s;
        // The C library generator, which VANTALOOM_RANDOM_SEED fixes.
        st->colour = fx->parameter == VL_FX_RANDOMPARAMETER ? uint32_t(std::rand()) % (1u << 24)
                                                             : uint32_t(fx->parameter) & 0xFFFFFFu;
        st->v = s;
        fx->frameCount = FXFrameCount(511 - s, s, 0);
        if (fx->layerMode) return PrepareAlpha(fx, &st->prepared);
        for (vlBitMap*& b : st->work) {
            if ((b = FXAllocBitmap(w, h)) == nullptr) return ERR_MEM;
        }
        return 0;
    }
    auto* st = FXState<FadeState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        st->v = int32_t(std::min<int64_t>(int64_t{s} * fx->frame, 511));
        if (fx->layerMode) {
            if (const int err = PrepareAlpha(fx, &st->prepared); err != 0) return err;
        }
    }
    int32_t t = 0;
    if (st->v > 510) {
        st->v = 511;
        *done = 1;
    } else {
        t = st->v <= 255 ? st->v : 511 - st->v;
    }
    if (fx->layerMode) {
        vlLayerState* const ls = fx->layer->back;
        // A shown FADE layer is the colour fading in, then the picture out
        // of the colour; BLEND is opaque throughout; hiding either turns
        // into the colour and then fades out.
        FXTellWholePiece(fx);
        const bool alphaPath = fx->reverse ? st->v > 256 : (!blend && st->v <= 255);
        if (alphaPath) {
            if (ls->effectBitmap != nullptr) RectFill(ls->effectBitmap, 0, 0, w, h, st->colour);
            ScaleLayerAlpha(fx, st->prepared, t);
            fx->alphaBase = t;
        } else {
            if (ls->effectBitmap != nullptr) TintedCopy(fx->newPicture, ls->effectBitmap, 0, 0, w, h, st->colour, t);
            ScaleLayerAlpha(fx, st->prepared, 255);
            fx->alphaBase = 255;
        }
    } else {
        // The picture tinted is the old one until the colour is reached.
        vlBitMap* const tinted = blend || st->v > 255 ? fx->newPicture : fx->oldPicture;
        // Without planes the tinted picture covers the old one whole: it
        // is shown as it is (unless the blit would also write the
        // display's output planes), tinted straight into the background
        // copy where that is the blit's one copy.
        const vlDisplay* const d = CurrentDisplay;
        if (fx->newMask == nullptr && fx->newAlpha == nullptr && d != nullptr && d->outputMask == nullptr &&
            d->outputAlpha == nullptr) {
            Tint tint{tinted, st->colour, t};
            if (!FXShowInPlace(fx, DrawTinted, &tint)) {
                TintedCopy(tinted, st->work[1], 0, 0, w, h, st->colour, t);
                FXPutPicture(fx, st->work[1], 0, 0);
            }
        } else {
            TintedCopy(tinted, st->work[1], 0, 0, w, h, st->colour, t);
            BltBitMap(fx->oldPicture, 0, 0, st->work[0], 0, 0, w, h);
            SafeBlt(fx->vm, st->work[1], 0, 0, st->work[0], 0, 0, w, h, w, h, w, h, kOffScreen, fx->newMask,
                    fx->newAlpha, nullptr);
            FXPutPicture(fx, st->work[0], 0, 0);
        }
    }
    st->v += s;
    if (!direct) FXPresent(fx);
    return 0;
}

void FXFadeCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<FadeState>(fx);
    FreeVLBitMap(st->work[0]);
    FreeVLBitMap(st->work[1]);
    FreeAlphaBitMap(st->prepared);
    *st = {};
}

// ---------------------------------------------------------------------------
// CROSSFADE

namespace {

struct CrossFadeState {
    int32_t a;  // 0..255
    vlBitMap* work;  // plain mode
    vlPlane* prepared;  // layer mode
};

}  // namespace

int FXCrossFade(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(CrossFadeState)); err != 0) return err;
        auto* st = FXState<CrossFadeState>(fx);
        const int32_t s = fx->speed < 1 ? 10 : fx->speed > 120 ? 120 : fx->speed;
        fx->speed = s;
        fx->frameCount = FXFrameCount(255, s, 1);
        if (fx->layerMode) {
            CopyNewIntoLayer(fx);
            return PrepareAlpha(fx, &st->prepared);
        }
        return (st->work = FXAllocBitmap(w, h)) == nullptr ? ERR_MEM : 0;
    }
    auto* st = FXState<CrossFadeState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        st->a = int32_t(std::min<int64_t>(int64_t{s} * fx->frame, 255));
        if (fx->layerMode) {
            CopyNewIntoLayer(fx);
            if (const int err = PrepareAlpha(fx, &st->prepared); err != 0) return err;
        }
    } else {
        st->a += s;
    }
    if (st->a > 254) {
        st->a = 255;
        *done = 1;
    }
    const int32_t a = st->a;
    if (fx->layerMode) {
        // The shadow and border fade with the layer.
        FXTellWholePiece(fx);
        const int32_t level = fx->reverse ? 255 - a : a;
        ScaleLayerAlpha(fx, st->prepared, level);
        fx->alphaBase = level;
    } else {
        BltBitMap(fx->newPicture, 0, 0, st->work, 0, 0, w, h);
        // old + (new - old) x a >> 8, the pixel engine's mix.
        if (a != 255) DrawBitmapWithAlpha(st->work, fx->oldPicture, nullptr, 0, 0, 0, 0, w, h, 255 - a, nullptr, 0, 0);
        FXPutPicture(fx, st->work, 0, 0);
    }
    if (!direct) FXPresent(fx);
    return 0;
}

void FXCrossFadeCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<CrossFadeState>(fx);
    FreeVLBitMap(st->work);
    FreeAlphaBitMap(st->prepared);
    *st = {};
}
