// The FLOW effects: the new picture runs into the area like a liquid. The
// finished part grows from one edge while its boundary row (or column) is
// stretched over the rest. Hiding runs the picture back to its edge. Every
// frame can be drawn directly.

#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "fx/draw.h"
#include "fx/whole.h"
#include "image/bgpic.h"
#include "pixel/blit.h"
#include "pixel/byteorder.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"

namespace {

struct FlowState {
    vlBitMap* work;  // plain mode: the old picture with the flow over it
    int32_t p;       // the boundary: lines [0, p) are finished
    // VFLOW of a picture with planes: the boundary column repeated, with
    // its planes, drawn at once.
    vlBitMap* repeated;
    vlPlane* repeatedMask;
    vlPlane* repeatedAlpha;
};

// Columns [x, x + w) of every row of dst (its first h rows) take the pixel
// of src at column c of the same row, bytes as they are. Both cut to the
// bitmaps; nothing when a lock fails or the depths differ.
void RepeatColumn(vlBitMap* src, int32_t c, vlBitMap* dst, int32_t x, int32_t w, int32_t h) {
    vlBitMapLock in{}, out{};
    if (LockVLBitMap(src, &in) != 0 && LockVLBitMap(dst, &out) != 0 && in.bytesPerPixel == out.bytesPerPixel &&
        c >= 0 && c < in.width && x >= 0) {
        w = std::min(w, out.width - x);
        h = std::min({h, in.height, out.height});
        const int32_t bpp = in.bytesPerPixel;
        for (int32_t y = 0; y < h && w > 0; y++) {
            const uint8_t* p = static_cast<const uint8_t*>(in.base) + (ptrdiff_t{y} * in.rowLength + c) * bpp;
            switch (bpp) {
                case 4: RectFill32(out.base, out.rowLength, x, y, w, 1, vlpixel::LoadPixel32(p)); break;
                case 3: RectFill24(out.base, out.rowLength, x, y, w, 1, vlpixel::LoadPixel24(p)); break;
                case 2: RectFill16(out.base, out.rowLength, x, y, w, 1, vlpixel::LoadPixel16(p)); break;
                default: break;
            }
        }
    }
    UnLockVLBitMap(&out);
    UnLockVLBitMap(&in);
}

constexpr int32_t FX_HFLOWTOP = 70;

// The effect's geometry in lines counted from the edge it grows from.
struct Lines {
    vlFXContext* fx;
    bool columns;  // VFLOW: lines are columns
    bool mirrored;  // grows from the bottom or the right edge
    int32_t D;

    explicit Lines(vlFXContext* f)
        : fx(f), columns(f->effect >= FX_HFLOWTOP + 2), mirrored((f->effect - FX_HFLOWTOP) % 2 == 1),
          D(columns ? f->width : f->height) {}
    // The first row or column of lines [from, from + n) in the picture.
    int32_t At(int32_t from, int32_t n) const { return mirrored ? D - from - n : from; }
    // Lines [from, from + n) of src onto lines [to, to + n) of the work
    // bitmap (plain mode, through the planes) or the layer's images.
    void Copy(vlBitMap* src, vlPlane* mask, vlPlane* alpha, int32_t from, int32_t n, int32_t to) const {
        if (n <= 0) return;
        const int32_t s = At(from, n), d = At(to, n);
        const int32_t w = columns ? n : fx->width, h = columns ? fx->height : n;
        const int32_t sx = columns ? s : 0, sy = columns ? 0 : s, dx = columns ? d : 0, dy = columns ? 0 : d;
        if (fx->layerMode) {
            vlLayerState* const st = fx->layer->back;
            FXBlit(src, sx, sy, st->effectBitmap, st->effectMask, st->effectAlpha, dx, dy, w, h, fx->width, fx->height,
                   fx->width, fx->height, mask, alpha, fx, FXB_NOREFRESH | FXB_NOPROGRESS);
        } else {
            SafeBlt(fx->vm, src, sx, sy, FXState<FlowState>(fx)->work, dx, dy, w, h, fx->width, fx->height, fx->width,
                    fx->height, BLIT_NOCLIP | BLIT_NOSPRITES, mask, alpha, nullptr);
        }
    }
    // Lines [from, D) brought to the screen.
    void Show(int32_t from) const {
        const int32_t n = D - from;
        if (n <= 0 || fx->seeking) return;
        const int32_t a = At(from, n);
        const int32_t x = columns ? a : 0, y = columns ? 0 : a;
        const int32_t w = columns ? n : fx->width, h = columns ? fx->height : n;
        if (FXObserver.piece != nullptr) FXObserver.piece(fx, x, y, w, h);
        if (fx->layerMode) {
            vlLayerState* const st = fx->layer->back;
            FXRefreshLayer(fx, st->effectBitmap, x, y, st->shownX + x, st->shownY + y, w, h, fx->width, fx->height,
                           st->effectMask, st->effectAlpha, 0);
            return;
        }
        vlBGPic* const b = CurrentBGPic;
        SafeBlt(fx->vm, FXState<FlowState>(fx)->work, x, y, fx->target, fx->x + x, fx->y + y, w, h, fx->width,
                fx->height, fx->targetWidth, fx->targetHeight, fx->blitFlags, nullptr, nullptr,
                b != nullptr ? b->clipRegion : nullptr);
    }
    // The picture's lines [first, p) and line p - 1 over every line below.
    void Draw(int32_t first, int32_t p) const {
        if (!fx->layerMode) {
            // The old picture under what this frame draws.
            const int32_t a = At(first, D - first), n = D - first;
            FXClipBlit(fx->oldPicture, columns ? a : 0, columns ? 0 : a, FXState<FlowState>(fx)->work, columns ? a : 0,
                       columns ? 0 : a, columns ? n : fx->width, columns ? fx->height : n, fx->width, fx->height,
                       fx->width, fx->height);
        }
        Copy(fx->newPicture, fx->newMask, fx->newAlpha, first, p - first, first);
        if (!columns || p >= D || !RepeatBoundary(p))
            for (int32_t r = p; r < D; r++) Copy(fx->newPicture, fx->newMask, fx->newAlpha, p - 1, 1, r);
    }

    // Column p - 1 over columns [p, D), row by row rather than a column at
    // a time, with what copying the column to each of them leaves: without
    // planes straight into the work bitmap or the effect image (and the
    // effect mask's bits set), with planes through the repeated set drawn
    // once. False when the repeated set cannot be had.
    bool RepeatBoundary(int32_t p) const {
        auto* st = FXState<FlowState>(fx);
        const int32_t c = At(p - 1, 1), x = At(p, D - p), n = D - p;
        const vlDisplay* const d = CurrentDisplay;
        const bool planes = fx->newMask != nullptr || fx->newAlpha != nullptr;
        if (!planes && fx->layerMode) {
            vlLayerState* const ls = fx->layer->back;
            if (ls->effectBitmap == nullptr) return false;
            RepeatColumn(fx->newPicture, c, ls->effectBitmap, x, n, fx->height);
            if (ls->effectMask != nullptr) MaskRectFill(ls->effectMask, x, 0, n, fx->height, MASKMODE_COPY);
            return true;
        }
        if (!planes && d != nullptr && d->outputMask == nullptr && d->outputAlpha == nullptr) {
            RepeatColumn(fx->newPicture, c, st->work, x, n, fx->height);
            return true;
        }
        if (!planes) return false;
        if (st->repeated == nullptr) {
            st->repeated = FXAllocBitmap(fx->width, fx->height);
            if (fx->newMask != nullptr) st->repeatedMask = FXAllocMask(fx->width, fx->height);
            if (fx->newAlpha != nullptr) st->repeatedAlpha = FXAllocAlpha(fx->width, fx->height);
            if (st->repeated == nullptr || (fx->newMask != nullptr && st->repeatedMask == nullptr) ||
                (fx->newAlpha != nullptr && st->repeatedAlpha == nullptr)) {
                FXFreeSet(st->repeated, st->repeatedMask, st->repeatedAlpha);
                st->repeated = nullptr, st->repeatedMask = nullptr, st->repeatedAlpha = nullptr;
                return false;
            }
        }
        RepeatColumn(fx->newPicture, c, st->repeated, x, n, fx->height);
        for (int32_t y = 0; y < fx->height; y++) {
            if (vlPlane* m = st->repeatedMask) {
                const vlPlane* from = fx->newMask;
                const bool set = (from->memory[ptrdiff_t{y} * from->bytesPerRow + (c >> 3)] & (0x80 >> (c & 7))) != 0;
                MaskRectFill(m, x, y, n, 1, set ? MASKMODE_COPY : MASKMODE_ANDNOT);
            }
            if (vlPlane* a = st->repeatedAlpha) {
                const uint8_t v = fx->newAlpha->memory[ptrdiff_t{y} * fx->newAlpha->bytesPerRow + c];
                std::memset(a->memory + ptrdiff_t{y} * a->bytesPerRow + x, v, size_t(n));
            }
        }
        Copy(st->repeated, st->repeatedMask, st->repeatedAlpha, p, n, p);
        return true;
    }
};

}  // namespace

int FXFlow(vlFXContext* fx, int32_t* done) {
    const Lines lines(fx);
    const int32_t D = lines.D;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(FlowState)); err != 0) return err;
        auto* st = FXState<FlowState>(fx);
        if (!fx->layerMode && (st->work = FXAllocBitmap(fx->width, fx->height)) == nullptr) return ERR_MEM;
        const int32_t s = lines.columns ? std::min(FXSpeedToStep(fx->speed, D, 30, 10, 80), 30)
                                        : std::min(FXSpeedToStep(fx->speed, D, 50, 20, 120), 30);
        fx->speed = s;
        st->p = fx->reverse ? D - s : s;
        fx->frameCount = fx->reverse ? FXFrameCount(D - 2 * s, s, 0) : FXFrameCount(D - s, s, 0);
        return 0;
    }
    auto* st = FXState<FlowState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (fx->bgpicEmu) FXRefreshBuffers(fx, 3);
    if (direct) st->p = FXDirectProgress(fx, s, D, fx->reverse != 0);
    const bool gone = fx->reverse ? st->p <= s : (direct && st->p <= 0);
    if (gone) {
        // Hiding ends, or a direct frame before the first: nothing shows.
        st->p = fx->reverse ? s : 0;
        if (fx->reverse) *done = 1;
        if (fx->layerMode) {
            vlLayerState* const ls = fx->layer->back;
            if (FXObserver.piece != nullptr) FXObserver.piece(fx, 0, 0, fx->width, fx->height);
            FXBlit(nullptr, 0, 0, ls->effectBitmap, ls->effectMask, ls->effectAlpha, 0, 0, fx->width, fx->height,
                   fx->width, fx->height, fx->width, fx->height, nullptr, nullptr, fx,
                   FXB_FILL | (fx->seeking || direct ? FXB_NOREFRESH : 0));
        } else {
            FXStartDirectFrame(fx, false);
        }
        if (!direct) FXEndFrame(fx);
        return 0;
    }
    if (!fx->reverse && st->p >= D) {
        st->p = D;
        *done = 1;
    }
    const int32_t p = st->p;
    const int32_t first = direct ? 0 : std::max(p - s, 0);
    lines.Draw(first, p);
    if (!direct) {
        lines.Show(first);
    } else if (!fx->layerMode) {
        lines.Show(0);
    }
    st->p = fx->reverse ? p - s : p + s;
    if (!direct) FXEndFrame(fx);
    return 0;
}

void FXFlowCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<FlowState>(fx);
    FreeVLBitMap(st->work);
    FXFreeSet(st->repeated, st->repeatedMask, st->repeatedAlpha);
    *st = {};
}
