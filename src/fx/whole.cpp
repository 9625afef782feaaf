// Whole pictures and rectangles of them put at a place of the effect
// rectangle, the frame's presentation, scaling, and the masked blits the
// shape-masked effects share.

#include "fx/whole.h"

#include <algorithm>

#include "display/display.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "fx/draw.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "pixel/scale.h"

// Cuts the rectangle, tells the observer, then draws by mode: into the layer's effect image
// through FXBlit, or onto the target through SafeBlt. The given flags reach only the layer blit;
// plain mode draws with fx->blitFlags. A null source passes only with FXB_FILL.
void FXPut(vlFXContext* fx, vlBitMap* src, vlPlane* mask, vlPlane* alpha, int32_t sx, int32_t sy, int32_t dx,
           int32_t dy, int32_t w, int32_t h, int32_t srcW, int32_t srcH, uint32_t flags) {
    if (src == nullptr && !(flags & FXB_FILL)) return;
    // Cut to the source and to the effect rectangle.
    const auto cut = [](int32_t* s, int32_t* d, int32_t* len, int32_t srcLen, int32_t dstLen) {
        // A negative start on one side shortens the length and moves the other side by the same
        // amount, so the pixels stay paired. With s = -3, d = 0, len = 10 this gives s = 0, d = 3,
        // len = 7. The length must change before the start is zeroed.
        if (*s < 0) *len += *s, *d -= *s, *s = 0;
        if (*d < 0) *len += *d, *s -= *d, *d = 0;
        *len = int32_t(std::min<int64_t>({*len, int64_t{srcLen} - *s, int64_t{dstLen} - *d}));
    };
    cut(&sx, &dx, &w, srcW, fx->width);
    cut(&sy, &dy, &h, srcH, fx->height);
    // A piece wholly outside leaves a length of zero or less; it returns here, before the observer
    // hears of it.
    if (w <= 0 || h <= 0) return;
    if (FXObserver.piece != nullptr) FXObserver.piece(fx, dx, dy, w, h);
    if (fx->layerMode && fx->layer != nullptr) {
        vlLayerState* const s = fx->layer->back;
        // Layer coordinates start at the effect rectangle's own corner, so fx->x and fx->y are not
        // added. FXB_NOREFRESH leaves the showing to a later step such as FXPresent.
        FXBlit(src, sx, sy, s->effectBitmap, s->effectMask, s->effectAlpha, dx, dy, w, h, srcW, srcH, fx->width,
               fx->height, mask, alpha, fx, flags | FXB_NOREFRESH);
        return;
    }
    vlBGPic* const b = CurrentBGPic;
    SafeBlt(fx->vm, src, sx, sy, fx->target, fx->x + dx, fx->y + dy, w, h, srcW, srcH, fx->targetWidth,
            fx->targetHeight, fx->blitFlags, mask, alpha, b != nullptr ? b->clipRegion : nullptr);
}

void FXPutPicture(vlFXContext* fx, vlBitMap* src, int32_t dx, int32_t dy) {
    FXPut(fx, src, nullptr, nullptr, 0, 0, dx, dy, fx->width, fx->height, fx->width, fx->height, 0);
}

// Unlike FXPut, nothing is cut here: the observer and the fill get the rectangle as the caller
// passed it.
void FXFill(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    if (w <= 0 || h <= 0) return;
    if (FXObserver.piece != nullptr) FXObserver.piece(fx, x, y, w, h);
    FXRectFill(fx, x, y, w, h, colour, FXB_NOREFRESH);
}

void FXClearLayerRect(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!fx->layerMode || fx->layer == nullptr || w <= 0 || h <= 0) return;
    if (FXObserver.piece != nullptr) FXObserver.piece(fx, x, y, w, h);
    vlLayerState* const s = fx->layer->back;
    FXBlit(nullptr, 0, 0, s->effectBitmap, s->effectMask, s->effectAlpha, x, y, w, h, fx->width, fx->height,
           fx->width, fx->height, nullptr, nullptr, fx, FXB_FILL | FXB_NOREFRESH);
}

// In mode 2 no frame is begun; the layer, if there is one, is only marked as neither hidden nor
// held back.
void FXBegin(vlFXContext* fx) {
    if (fx->mode != 2) {
        FXBeginFrame(fx);
    } else if (fx->layer != nullptr) {
        fx->layer->hidden = 0;
        fx->layer->heldBack = 0;
    }
}

void FXPresent(vlFXContext* fx) {
    // The layer is refreshed here in one go, unless the effect is seeking or wholeLayerRefresh is
    // set. FXEndFrame runs in every case.
    if (!fx->seeking && fx->layerMode && fx->layer != nullptr && !fx->wholeLayerRefresh) {
        vlLayerState* const s = fx->layer->back;
        FXRefreshLayer(fx, s->effectBitmap, 0, 0, s->shownX, s->shownY, s->shownWidth, s->shownHeight, fx->width,
                       fx->height, s->effectMask, s->effectAlpha, FXB_SHOW);
    }
    FXEndFrame(fx);
}

void FXStartDirectFrame(vlFXContext* fx, bool clearLayer) {
    if (fx->layerMode) {
        if (clearLayer) FXClearLayerRect(fx, 0, 0, fx->width, fx->height);
        return;
    }
    // The observer is not told: the old picture is no piece of the frame.
    const vlFXObserver saved = FXObserver;
    // FXPut reads this global on each call, so it is cleared just for the one draw and put back
    // straight after.
    FXObserver.piece = nullptr;
    FXPutPicture(fx, fx->oldPicture, 0, 0);
    FXObserver = saved;
}

int32_t FXDirectProgress(const vlFXContext* fx, int32_t step, int32_t limit, bool fromEnd) {
    // The product is taken in 64 bits and clamped before narrowing. With step 8 and limit 100,
    // frame 10 gives 80, or 20 from the end; frame 13 gives 104, cut to 100, or 0 from the end.
    const int64_t moved = int64_t{step} * fx->frame;
    return int32_t(std::clamp<int64_t>(fromEnd ? limit - moved : moved, 0, limit));
}

uint32_t FXParameterColour(const vlFXContext* fx) {
    return fx->parameter == VL_FX_RANDOMPARAMETER ? 0 : uint32_t(fx->parameter) & 0xFFFFFFu;
}

int FXScale(vlBitMap* src, vlPlane* mask, vlPlane* alpha, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t dw,
            int32_t dh, vlBitMap** out, vlPlane** outMask, vlPlane** outAlpha) {
    *out = nullptr;
    if (outMask != nullptr) *outMask = nullptr;
    if (outAlpha != nullptr) *outAlpha = nullptr;
    // An empty size returns 0 with the outputs null, so a caller must check *out as well as the
    // result.
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return 0;
    return ScaleBitmapSet(src, mask, alpha, sx, sy, nullptr, sw, sh, dw, dh, 0, out, outMask, outAlpha);
}

void FXFreeSet(vlBitMap* b, vlPlane* m, vlPlane* a) {
    FreeVLBitMap(b);
    FreeMaskBitMap(m);
    FreeAlphaBitMap(a);
}

// The destination is given in target coordinates. In plain mode the old and new pictures are put
// together in the work bitmap and go out in one blit, so dst never holds the old picture alone in
// between.
void FXBlitLayered(vlBitMap* newPicture, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, int32_t srcW, int32_t srcH, int32_t clipW, int32_t clipH, uint32_t blitFlags,
                   uint32_t layerFlags, vlBitMap* oldPicture, vlPlane* mask, vlBitMap* work, vlPlane* alpha,
                   vlFXContext* fx) {
    if (fx->layerMode && fx->layer != nullptr) {
        vlLayerState* const s = fx->layer->back;
        // Taking off fx->x and fx->y turns target coordinates into the layer's own. Refreshing is
        // held back only while seeking; otherwise layerFlags decide.
        FXBlit(newPicture, sx, sy, s->effectBitmap, s->effectMask, s->effectAlpha, dx - fx->x, dy - fx->y, w, h, srcW,
               srcH, fx->layer->back->shownWidth, fx->layer->back->shownHeight, mask, alpha, fx,
               layerFlags | (fx->seeking ? FXB_NOREFRESH : 0));
        return;
    }
    if (work == nullptr) return;
    constexpr uint32_t kOffScreen = BLIT_NOCLIP | BLIT_NOSPRITES;
    // A band of rows at a time, so that the new picture is drawn over rows
    // of the old one still in the cache (a negative corner draws nothing,
    // as the whole blit would not).
    constexpr int32_t kBand = 32;
    for (int32_t y = 0; y < h && sx >= 0 && sy >= 0; y += kBand) {
        // The last band takes what is left: a height of 70 goes as 32, 32 and 6 rows.
        const int32_t rows = std::min(kBand, h - y);
        // The old picture goes first and without a mask, replacing what the band held before; the
        // new one then covers it only as far as its mask and alpha let it.
        SafeBlt(fx->vm, oldPicture, sx, sy + y, work, 0, y, w, rows, srcW, srcH, work->width, work->height, kOffScreen,
                nullptr, nullptr, nullptr);
        SafeBlt(fx->vm, newPicture, sx, sy + y, work, 0, y, w, rows, srcW, srcH, work->width, work->height, kOffScreen,
                mask, alpha, nullptr);
    }
    vlBGPic* const b = CurrentBGPic;
    SafeBlt(fx->vm, work, 0, 0, dst, dx, dy, w, h, work->width, work->height, clipW, clipH, blitFlags, nullptr,
            nullptr, b != nullptr ? b->clipRegion : nullptr);
}

void MaskToAlpha(vlPlane* mask, vlPlane* dst, vlPlane* src, int32_t w, int32_t h, int32_t invert) {
    if (mask == nullptr || dst == nullptr || src == nullptr || h < 1 || w < 1) return;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* m = mask->memory + size_t(y) * size_t(mask->bytesPerRow);
        const uint8_t* a = src->memory + size_t(y) * size_t(src->bytesPerRow);
        uint8_t* d = dst->memory + size_t(y) * size_t(dst->bytesPerRow);
        for (int32_t x = 0; x < w; x++) {
            // The mask holds one bit a pixel, the leftmost in the highest bit: x = 10 tests 0x20
            // in byte 1.
            const bool set = (m[x >> 3] & (0x80u >> (x & 7))) != 0;
            // A non-zero invert keeps the alpha where the bit is clear instead. Each value is read
            // before its own place is written, so dst and src may be the same plane.
            d[x] = set != (invert != 0) ? a[x] : 0;
        }
    }
}
