// DISSOLVE (pixels revealed in a random order through a threshold on a
// reveal map) and PIXELZOOM (the picture pixelated in shrinking or growing
// blocks). Both draw every frame directly; their kernels are chosen by the
// lock's bytes per pixel, and a failed lock skips the kernel for the frame,
// which is still shown. A DISSOLVE frame goes straight into the display's
// background copy where the central blit's road allows it.

#include <algorithm>
#include <cstdlib>

#include "core/errors.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "fx/draw.h"
#include "fx/families.h"
#include "fx/whole.h"
#include "pixel/frame.h"
#include "pixel/pixelate.h"
#include "pixel/plane.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"

void FXTellWholePiece(const vlFXContext* fx) {
    if (FXObserver.piece != nullptr) FXObserver.piece(fx, 0, 0, fx->width, fx->height);
}

void FXShowComposed(vlFXContext* fx, vlPlane* mask, vlPlane* alpha, vlBitMap* work) {
    FXTellWholePiece(fx);
    FXBlitLayered(fx->newPicture, 0, 0, fx->target, fx->x, fx->y, fx->width, fx->height, fx->width, fx->height,
                  fx->targetWidth, fx->targetHeight, fx->blitFlags, FXB_NOREFRESH, fx->oldPicture, mask, work, alpha,
                  fx);
}

namespace {

// Whether FXShowInPlace's road may be asked for at all.
bool InPlaceFits(const vlFXContext* fx) {
    const auto fits = [fx](const vlBitMap* b) {
        return b != nullptr && b->storage != nullptr && b->bytesPerPixel == vlBitmaps.bytesPerPixel &&
               b->width >= fx->width && b->height >= fx->height;
    };
    return !fx->layerMode && fx->blitFlags == BLIT_BACKGROUND && fits(fx->oldPicture) && fits(fx->newPicture);
}

}  // namespace

bool FXShowInPlace(vlFXContext* fx, void (*draw)(vlFXContext* fx, void* ctx, vlBitMap* dst), void* ctx) {
    if (!InPlaceFits(fx)) return false;
    struct Job {
        vlFXContext* fx;
        void (*draw)(vlFXContext* fx, void* ctx, vlBitMap* dst);
        void* ctx;
    } job{fx, draw, ctx};
    const auto drawJob = [](void* p, vlBitMap* dst) {
        const Job* j = static_cast<const Job*>(p);
        FXTellWholePiece(j->fx);
        j->draw(j->fx, j->ctx, dst);
    };
    return SafeBltInPlace(fx->vm, drawJob, &job, fx->x, fx->y, fx->width, fx->height, fx->targetWidth,
                          fx->targetHeight);
}

bool FXShowInPlaceRows(vlFXContext* fx,
                       void (*draw)(vlFXContext* fx, void* ctx, vlBitMap* dst, uint32_t* window, size_t stride),
                       void* ctx) {
    if (!InPlaceFits(fx)) return false;
    struct Job {
        vlFXContext* fx;
        void (*draw)(vlFXContext* fx, void* ctx, vlBitMap* dst, uint32_t* window, size_t stride);
        void* ctx;
    } job{fx, draw, ctx};
    const auto drawJob = [](void* p, vlBitMap* dst, uint32_t* window, size_t stride) {
        const Job* j = static_cast<const Job*>(p);
        FXTellWholePiece(j->fx);
        j->draw(j->fx, j->ctx, dst, window, stride);
    };
    return SafeBltInPlaceRows(fx->vm, drawJob, &job, fx->x, fx->y, fx->width, fx->height, fx->targetWidth,
                              fx->targetHeight);
}

namespace {

// The layer's effect image becomes the new picture with its own planes.
void ComposeNewIntoLayer(vlFXContext* fx) {
    vlLayerState* const s = fx->layer->back;
    const int32_t w = fx->width, h = fx->height;
    FXCompose(fx->newPicture, s->effectBitmap, s->effectMask, s->effectAlpha, w, h, w, h, w, h, fx->newMask,
              fx->newAlpha, fx, FXB_NOREFRESH);
}

// ---------------------------------------------------------------------------
// DISSOLVE

struct DissolveState {
    vlBitMap* work;  // plain mode
    vlPlane* mask;   // plain mode: the pixels revealed so far
    int32_t t;
    vlThresholdParams block;
    uint8_t* map;  // w x h bytes 0..254
};

// A frame's pixels, each the new picture's or the old one's by the reveal
// map, in one pass that does not read what the destination held, so that
// neither a seek nor a sprite needs the last frame kept there: the picture
// the work bitmap would compose.
void DrawRevealed(vlFXContext* fx, void* ctx, vlBitMap* dst) {
    const auto* st = static_cast<const DissolveState*>(ctx);
    const ptrdiff_t bpp = dst->bytesPerPixel;
    const auto bytesPerRow = [bpp](const vlBitMap* b) { return b->rowLength * bpp; };
    vlThresholdSelectParams p{};
    p.map = st->map;
    p.shown = static_cast<const uint8_t*>(fx->newPicture->storage);
    p.hidden = static_cast<const uint8_t*>(fx->oldPicture->storage);
    p.dst = static_cast<uint8_t*>(dst->storage) + fx->y * bytesPerRow(dst) + fx->x * bpp;
    p.shownBytesPerRow = bytesPerRow(fx->newPicture);
    p.hiddenBytesPerRow = bytesPerRow(fx->oldPicture);
    p.dstBytesPerRow = bytesPerRow(dst);
    p.width = fx->width;
    p.height = fx->height;
    p.bytesPerPixel = int32_t(bpp);
    p.invert = st->block.invert;
    ThresholdSelect(&p, st->t);
}

}  // namespace

int FXDissolve(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(DissolveState)); err != 0) return err;
        auto* st = FXState<DissolveState>(fx);
        const int32_t v = fx->speed;
        fx->speed = v == VL_FASTSPEED ? 8 : v == VL_NORMALSPEED ? 4 : v == VL_SLOWSPEED ? 2 : std::clamp(v, 1, 8);
        if (fx->layerMode) {
            BltBitMap(fx->newPicture, 0, 0, fx->layer->back->effectBitmap, 0, 0, w, h);
        } else {
            st->work = FXAllocBitmap(w, h);
            st->mask = FXAllocMask(w, h);
            if (st->work == nullptr || st->mask == nullptr) return ERR_MEM;
            st->block.dst = st->mask->memory;
            st->block.dstBytesPerRow = st->mask->bytesPerRow;
        }
        st->map = static_cast<uint8_t*>(AllocMemory(size_t(w) * size_t(h), 0));
        if (st->map == nullptr) return ERR_MEM;
        // The C library generator, which VANTALOOM_RANDOM_SEED fixes.
        for (size_t i = 0, n = size_t(w) * size_t(h); i < n; i++) st->map[i] = uint8_t(std::rand() % 255);
        st->block.map = st->map;
        st->block.width = w;
        st->block.height = h;
        st->block.invert = fx->layerMode && fx->reverse ? 1 : 0;
        fx->frameCount = FXFrameCount(256, fx->speed, 1);
        return 0;
    }
    auto* st = FXState<DissolveState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    vlLayerState* const ls = fx->layerMode ? fx->layer->back : nullptr;
    if (direct) {
        st->t = int32_t(std::min<int64_t>(int64_t{s} * fx->frame, 256));
        if (ls != nullptr) {
            BltBitMap(fx->newPicture, 0, 0, ls->effectBitmap, 0, 0, w, h);
            if (fx->reverse) ComposeNewIntoLayer(fx);
        }
    } else {
        st->t += s;
    }
    if (ls != nullptr) {
        // The layer's own plane: its mask from the new mask, or its alpha
        // from the new alpha.
        vlThresholdParams& b = st->block;
        const bool alpha = fx->newAlpha != nullptr;
        vlPlane* const src = alpha ? fx->newAlpha : fx->newMask;
        vlPlane* const dst = alpha ? ls->effectAlpha : ls->effectMask;
        b.src = src != nullptr ? src->memory : nullptr;
        b.srcBytesPerRow = src != nullptr ? src->bytesPerRow : 0;
        b.dst = dst != nullptr ? dst->memory : nullptr;
        b.dstBytesPerRow = dst != nullptr ? dst->bytesPerRow : 0;
        b.byteMode = alpha ? 1 : 0;
    }
    if (st->t < 256) {
        if (ls != nullptr) {
            if (st->block.dst != nullptr) ThresholdAlpha(&st->block, st->t);
            FXTellWholePiece(fx);
        } else if (!FXShowInPlace(fx, DrawRevealed, st)) {
            ThresholdAlpha(&st->block, st->t);
            FXShowComposed(fx, st->mask, nullptr, st->work);
        }
    } else {
        *done = 1;
        if (ls == nullptr) {
            FXShowComposed(fx, fx->newMask, fx->newAlpha, st->work);
        } else if (fx->reverse) {
            FXClearLayerRect(fx, 0, 0, w, h);
        } else {
            FXTellWholePiece(fx);
            ComposeNewIntoLayer(fx);
        }
    }
    if (!direct) FXPresent(fx);
    return 0;
}

void FXDissolveCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<DissolveState>(fx);
    FreeMemory(st->map);
    FreeMaskBitMap(st->mask);
    FreeVLBitMap(st->work);
    *st = {};
}

// ---------------------------------------------------------------------------
// PIXELZOOM

namespace {

constexpr int32_t FX_PIXELZOOM1 = 132;

struct PixelZoomState {
    vlBitMap* work;     // the pixelated picture
    vlPlane* mask;      // its planes, as the new picture has them
    vlPlane* alpha;
    vlBitMap* compose;  // plain mode with planes
    int32_t n;
    int32_t two;  // PIXELZOOM2: the old picture first
};

// The source pixelated in blocks of b into the work set.
void Pixelate(PixelZoomState* st, vlBitMap* src, vlPlane* srcMask, vlPlane* srcAlpha, int32_t w, int32_t h, int32_t b) {
    if (b == 1) {
        BltBitMap(src, 0, 0, st->work, 0, 0, w, h);
        return;
    }
    vlBitMapLock in{}, out{};
    if (LockVLBitMap(src, &in) != 0 && LockVLBitMap(st->work, &out) != 0 && in.bytesPerPixel == out.bytesPerPixel) {
        vlPixelateParams p{};
        p.src = in.base;
        p.dst = out.base;
        p.srcRowLength = in.rowLength;
        p.dstRowLength = out.rowLength;
        if (srcMask != nullptr && st->mask != nullptr) {
            p.srcMask = srcMask->memory;
            p.dstMask = st->mask->memory;
            p.srcMaskBytesPerRow = srcMask->bytesPerRow;
            p.dstMaskBytesPerRow = st->mask->bytesPerRow;
        } else if (srcAlpha != nullptr && st->alpha != nullptr) {
            p.srcAlpha = srcAlpha->memory;
            p.dstAlpha = st->alpha->memory;
            p.srcAlphaBytesPerRow = srcAlpha->bytesPerRow;
            p.dstAlphaBytesPerRow = st->alpha->bytesPerRow;
        }
        p.width = w;
        p.height = h;
        p.blockSize = b;
        switch (in.bytesPerPixel) {
            case 4: PixelatePixels32(&p); break;
            case 3: PixelatePixels24(&p); break;
            case 2: PixelatePixels16(&p); break;
            default: break;
        }
    }
    UnLockVLBitMap(&out);
    UnLockVLBitMap(&in);
}

}  // namespace

int FXPixelZoom(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(PixelZoomState)); err != 0) return err;
        auto* st = FXState<PixelZoomState>(fx);
        // In layer mode without BGPic emulation there is no old picture to
        // pixelate: PIXELZOOM2 runs as PIXELZOOM1.
        st->two = fx->effect != FX_PIXELZOOM1 && !fx->reverse && (!fx->layerMode || fx->bgpicEmu);
        st->work = FXAllocBitmap(w, h);
        if (st->work == nullptr) return ERR_MEM;
        if (fx->newMask != nullptr && (st->mask = FXAllocMask(w, h)) == nullptr) return ERR_MEM;
        if (fx->newAlpha != nullptr && (st->alpha = FXAllocAlpha(w, h)) == nullptr) return ERR_MEM;
        if ((st->mask != nullptr || st->alpha != nullptr) && !fx->layerMode &&
            (st->compose = FXAllocBitmap(w, h)) == nullptr)
            return ERR_MEM;
        fx->frameCount = FXFrameCount(st->two ? 49 : 25, 1, 1);
        return 0;
    }
    auto* st = FXState<PixelZoomState>(fx);
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    st->n = direct ? fx->frame : st->n + 1;
    const int32_t n = st->n;
    const int32_t last = st->two ? 48 : 24;
    // The phase: the old picture breaking up, or the layer's picture when
    // hiding; else the new picture coming together.
    bool old = false;
    int32_t b = 1;
    if (n > last) {
        *done = 1;
    } else if (fx->reverse) {
        b = n + 1;
    } else if (st->two && n <= 23) {
        old = true;
        b = n + 1;
    } else {
        b = last + 1 - n;
    }
    if (fx->bgpicEmu && st->two) FXRefreshBuffers(fx, old ? 3 : 2);
    const uint32_t layerFlags = direct || fx->seeking ? FXB_NOREFRESH : 0;
    if (*done) {
        if (fx->reverse) {
            FXClearLayerRect(fx, 0, 0, w, h);
        } else if (fx->layerMode) {
            FXPut(fx, fx->newPicture, fx->newMask, fx->newAlpha, 0, 0, 0, 0, w, h, w, h, layerFlags);
        } else if (st->compose != nullptr) {
            FXShowComposed(fx, fx->newMask, fx->newAlpha, st->compose);
        } else {
            FXPutPicture(fx, fx->newPicture, 0, 0);
        }
    } else {
        vlBitMap* const src = old ? fx->oldPicture : fx->newPicture;
        vlPlane* const srcMask = old ? nullptr : fx->newMask;
        vlPlane* const srcAlpha = old ? nullptr : fx->newAlpha;
        Pixelate(st, src, srcMask, srcAlpha, w, h, b);
        const bool planes = srcMask != nullptr || srcAlpha != nullptr;
        // Block size 1 is the picture itself, with its own planes.
        vlPlane* const mask = !planes ? nullptr : b == 1 ? srcMask : srcMask != nullptr ? st->mask : nullptr;
        vlPlane* const alpha = !planes || srcMask != nullptr ? nullptr : b == 1 ? srcAlpha : st->alpha;
        vlBitMap* const shown = b == 1 ? src : st->work;
        if (fx->layerMode) {
            FXPut(fx, shown, mask, alpha, 0, 0, 0, 0, w, h, w, h, layerFlags);
        } else if (!planes) {
            FXPut(fx, shown, nullptr, nullptr, 0, 0, 0, 0, w, h, w, h, 0);
        } else {
            FXTellWholePiece(fx);
            FXBlitLayered(shown, 0, 0, fx->target, fx->x, fx->y, w, h, w, h, fx->targetWidth, fx->targetHeight,
                          fx->blitFlags, 0, fx->oldPicture, mask, st->compose, alpha, fx);
        }
    }
    if (!direct) FXPresent(fx);
    return 0;
}

void FXPixelZoomCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<PixelZoomState>(fx);
    FreeVLBitMap(st->compose);
    FreeMaskBitMap(st->mask);
    FreeAlphaBitMap(st->alpha);
    FreeVLBitMap(st->work);
    *st = {};
}
