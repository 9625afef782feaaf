// Effects that fold, cut or interleave the pictures: TURNDOWN (a page
// turned down over the fold line in the middle), CARD (the new picture
// pushed in while the old one is dealt out), SPLIT (each half opens from
// its centre), UPNDOWN (column pairs filled downwards and upwards) and
// STRANGEPUSH (odd and even lines enter from opposite sides). TURNDOWN,
// CARD and STRANGEPUSH draw any frame directly.

#include <algorithm>

#include "display/display.h"
#include "display/layer.h"
#include "display/planeops.h"
#include "display/safeblt.h"
#include "fx/draw.h"
#include "fx/whole.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

namespace {

constexpr int32_t FX_HSTRANGEPUSH = 99, FX_HSPLIT = 108, FX_CARDTOP = 111, FX_TURNDOWNTOP = 128;

// Lines [from, from + n) of src scaled to lines [to, to + m) of the area;
// lines are rows, or columns when across. 0 or the scaler's error.
int ScaledBand(vlFXContext* fx, vlBitMap* src, bool across, int32_t from, int32_t n, int32_t to, int32_t m) {
    if (n <= 0 || m <= 0) return 0;
    const int32_t w = fx->width, h = fx->height;
    vlBitMap* b = nullptr;
    const int err = across ? FXScale(src, nullptr, nullptr, from, 0, n, h, m, h, &b, nullptr, nullptr)
                           : FXScale(src, nullptr, nullptr, 0, from, w, n, w, m, &b, nullptr, nullptr);
    if (err != 0) return err;
    if (across) {
        FXPut(fx, b, nullptr, nullptr, 0, 0, to, 0, m, h, m, h, 0);
    } else {
        FXPut(fx, b, nullptr, nullptr, 0, 0, 0, to, w, m, w, m, 0);
    }
    FreeVLBitMap(b);
    return 0;
}

}  // namespace

// TURNDOWNBOTTOM and TURNDOWNRIGHT are TURNDOWNTOP and TURNDOWNLEFT
// mirrored: every band's lines counted from the other edge.
int FXTurnDown(vlFXContext* fx, int32_t* done) {
    const int32_t k = fx->effect - FX_TURNDOWNTOP;
    const bool across = k >= 2, mirrored = k % 2 == 1;
    const int32_t D = across ? fx->width : fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(int32_t)); err != 0) return err;
        const int32_t s = FXSpeedToStep(fx->speed, D, 60, 30, 120);
        fx->speed = s;
        *FXState<int32_t>(fx) = s;
        fx->frameCount = FXFrameCount(D - s, s, 0);
        if (fx->layerMode) FXPutPicture(fx, fx->oldPicture, 0, 0);
        return 0;
    }
    int32_t& p = *FXState<int32_t>(fx);
    const int32_t s = fx->speed, half = D / 2;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) p = FXDirectProgress(fx, s, D, false);
    const int32_t refreshed = fx->bgpicEmu ? FXRefreshBuffers(fx, 3) : 0;
    // A direct frame, or pictures rendered again, start from the old
    // picture with the new one's finished half on it.
    if (direct || refreshed != 0) {
        if (fx->layerMode) {
            FXPutPicture(fx, fx->oldPicture, 0, 0);
        } else {
            FXStartDirectFrame(fx, false);
        }
        if (p > half) {
            const int32_t at = mirrored ? D - half : 0;
            if (across) {
                FXPut(fx, fx->newPicture, nullptr, nullptr, at, 0, at, 0, half, fx->height, fx->width, fx->height, 0);
            } else {
                FXPut(fx, fx->newPicture, nullptr, nullptr, 0, at, 0, at, fx->width, half, fx->width, fx->height, 0);
            }
        }
    }
    // Lines [from, from + n) onto [to, to + m), mirrored where needed.
    const auto band = [&](vlBitMap* src, int32_t from, int32_t n, int32_t to, int32_t m) {
        if (mirrored) {
            from = D - from - n;
            to = D - to - m;
        }
        return ScaledBand(fx, src, across, from, n, to, m);
    };
    int err = 0;
    if (p >= D) {
        p = D;
        *done = 1;
        FXPutPicture(fx, fx->newPicture, 0, 0);
    } else if (p <= half) {
        // The last frame of the first half lies flat.
        const int32_t q = p + s > half ? half : p;
        err = band(fx->newPicture, 0, half, 0, q);
        if (err == 0) err = band(fx->oldPicture, 0, half, q, half - q);
    } else {
        err = band(fx->newPicture, half, D - half, half, p - half);
    }
    if (err != 0) return err;
    p += s;
    if (!direct) FXPresent(fx);
    return 0;
}

int FXCard(vlFXContext* fx, int32_t* done) {
    const int32_t h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(int32_t)); err != 0) return err;
        const int32_t s = std::min(FXSpeedToStep(fx->speed, std::max(fx->width, h), 60, 30, 120), 30);
        fx->speed = s;
        *FXState<int32_t>(fx) = s;
        fx->frameCount = FXFrameCount(h - s, s, 0);
        return 0;
    }
    int32_t& p = *FXState<int32_t>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) p = FXDirectProgress(fx, s, h, false);
    if (p >= h) {
        p = h;
        *done = 1;
    }
    if (fx->bgpicEmu) FXRefreshBuffers(fx, 3);
    const auto rows = [fx](vlBitMap* src, int32_t from, int32_t to, int32_t n) {
        FXPut(fx, src, nullptr, nullptr, 0, from, 0, to, fx->width, n, fx->width, fx->height, 0);
    };
    const bool firstRow = p < h / 2;
    if (fx->effect == FX_CARDTOP) {
        if (firstRow) {
            rows(fx->newPicture, p, 0, p);
            rows(fx->oldPicture, 0, p, h - p);
        } else {
            rows(fx->newPicture, h - p, 0, p);
            rows(fx->oldPicture, 2 * p - h, p, h - p);
        }
    } else if (firstRow) {
        rows(fx->oldPicture, p, 0, h - p);
        rows(fx->newPicture, h - 2 * p, h - p, p);
    } else {
        rows(fx->oldPicture, h - p, 0, h - p);
        rows(fx->newPicture, 0, h - p, p);
    }
    p += s;
    if (!direct) FXPresent(fx);
    return 0;
}

// ---------------------------------------------------------------------------
// SPLIT and UPNDOWN: pieces, no direct frames

namespace {

struct SplitState {
    int32_t a, b;
};

int32_t ClampedStep(vlFXContext* fx, int32_t normal, int32_t fast, int32_t slow) {
    return std::min(FXSpeedToStep(fx->speed, std::max(fx->width, fx->height), normal, fast, slow), 30);
}

}  // namespace

int FXSplit(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    const bool across = fx->effect == FX_HSPLIT;
    const int32_t q = across ? w / 4 : h / 4;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(SplitState)); err != 0) return err;
        const int32_t s = ClampedStep(fx, 120, 60, 240);
        fx->speed = s;
        fx->frameCount = FXFrameCount(q + s, s, 1);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<SplitState>(fx);
    const int32_t s = fx->speed;
    FXBeginFrame(fx);
    if (fx->frame == 0) {
        st->a = st->b = q;
    } else {
        st->a -= s;
        st->b += s;
    }
    if (st->a < 1) {
        st->a = 0;
        *done = 1;
    }
    const int32_t D = across ? w : h, second = D / 2 + D % 2;
    for (const int32_t at : {st->a, st->b, st->a + second, st->b + second}) {
        if (across) {
            FXDrawPiece(fx, at, 0, s, h);
        } else {
            FXDrawPiece(fx, 0, at, w, s);
        }
    }
    if (*done) FXDrawPiece(fx, 0, 0, w, h);
    FXEndFrame(fx);
    return 0;
}

namespace {

struct UpNDownState {
    int32_t p;
    int32_t pass;
};

// The columns of each pass: filled downwards, filled upwards.
constexpr int32_t kPassColumns[4][2] = {{0, 1}, {3, 2}, {4, 5}, {7, 6}};

}  // namespace

int FXUpNDown(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = std::max(fx->height, 1);
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(UpNDownState)); err != 0) return err;
        const int32_t s = ClampedStep(fx, 60, 30, 120);
        fx->speed = s;
        fx->frameCount = FXFrameCount(4 * h, s, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<UpNDownState>(fx);
    const int32_t s = fx->speed, cw = w / 8 + 1;
    FXBeginFrame(fx);
    if (fx->frame == 0) st->p = st->pass = 0;
    const int32_t pass = st->p / h, y = st->p % h;
    if (pass >= 4) {
        *done = 1;
        FXDrawPiece(fx, 0, 0, w, h);
    } else {
        const int32_t down = kPassColumns[pass][0] * cw, up = kPassColumns[pass][1] * cw;
        if (pass != st->pass) {
            st->pass = pass;
            FXDrawPiece(fx, down, 0, cw, s + 2);
            FXDrawPiece(fx, up, std::max(h - s - 1, 0), cw, s + 2);
        }
        FXDrawPiece(fx, down, y, cw, s + 2);
        FXDrawPiece(fx, up, std::max(1, h - y - s) - 1, cw, s + 2);
    }
    st->p += s;
    FXEndFrame(fx);
    return 0;
}

// ---------------------------------------------------------------------------
// STRANGEPUSH

namespace {

struct StrangeState {
    int32_t p;
    vlBitMap* work;      // plain mode: the old picture with the frame on it
    vlPlane* mask[2];    // the new picture's visibility, rows 0, 2, ... (A) or 1, 3, ... (B) cleared
    vlPlane* alpha[2];   // the same of its alpha plane, when it has one
};

void FreePlanes(StrangeState* st) {
    for (int i = 0; i < 2; i++) {
        FreeMaskBitMap(st->mask[i]);
        FreeAlphaBitMap(st->alpha[i]);
        st->mask[i] = nullptr;
        st->alpha[i] = nullptr;
    }
}

}  // namespace

// The interlaced planes. The masks are made also beside alpha planes: the
// pixels of each half go through them, so that neither half's rows
// overwrite the other's.
int FXMakeInterlacedMasks(vlFXContext* fx) {
    auto* st = FXState<StrangeState>(fx);
    const int32_t w = fx->width, h = fx->height;
    for (int i = 0; i < 2; i++) {
        vlPlane* const m = st->mask[i] = FXAllocMask(w, h);
        if (m == nullptr) return ERR_MEM;
        if (fx->newMask != nullptr) {
            MaskBltTemplate(fx->newMask, 0, 0, m, 0, 0, w, h, MASKMODE_COPY);
        } else {
            MaskRectFill(m, 0, 0, w, h, MASKMODE_COPY);
        }
        for (int32_t y = i; y < h; y += 2) MaskRectFill(m, 0, y, w, 1, MASKMODE_ANDNOT);
        if (fx->newAlpha == nullptr) continue;
        vlPlane* const a = st->alpha[i] = FXAllocAlpha(w, h);
        if (a == nullptr) return ERR_MEM;
        MergeAlphaChannelClipped(fx->newAlpha, 0, 0, a, 0, 0, w, h, w, h, w, h, 0, 0);
        for (int32_t y = i; y < h; y += 2) FillAlphaPlaneRect(a, 0, y, w, 1, 0);
    }
    return 0;
}

int FXStrangePush(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    const bool across = fx->effect == FX_HSTRANGEPUSH;
    const int32_t D = across ? w : h;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(StrangeState)); err != 0) return err;
        int32_t s = FXSpeedToStep(fx->speed, D, 60, 30, 120);
        if (s <= 0) s = 2;
        if (s % 2 != 0) s++;
        fx->speed = s;
        auto* st = FXState<StrangeState>(fx);
        if (!fx->layerMode) {
            if ((st->work = FXAllocBitmap(w, h)) == nullptr) return ERR_MEM;
            if (fx->oldPicture != nullptr) BltBitMap(fx->oldPicture, 0, 0, st->work, 0, 0, w, h);
        }
        if (const int err = FXMakeInterlacedMasks(fx); err != 0) return err;
        st->p = fx->reverse ? D - s : s;
        fx->frameCount = FXFrameCount(D - s, s, 0);
        return 0;
    }
    auto* st = FXState<StrangeState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        FreePlanes(st);
        if (const int err = FXMakeInterlacedMasks(fx); err != 0) return err;
        st->p = FXDirectProgress(fx, s, D, fx->reverse != 0);
    }
    if (!fx->reverse && st->p >= D) {
        st->p = D;
        *done = 1;
    } else if (fx->reverse && st->p <= 0) {
        st->p = 0;
        *done = 1;
    }
    const int32_t p = st->p;
    vlLayerState* const ls = fx->layerMode && fx->layer != nullptr ? fx->layer->back : nullptr;
    if (ls != nullptr) {
        // Both halves are drawn again on cleared planes.
        if (FXObserver.piece != nullptr) FXObserver.piece(fx, 0, 0, w, h);
        if (ls->effectMask != nullptr) MaskRectFill(ls->effectMask, 0, 0, w, h, MASKMODE_ANDNOT);
        if (ls->effectAlpha != nullptr) FillAlphaPlaneRect(ls->effectAlpha, 0, 0, w, h, 0);
    } else if (st->work != nullptr && (direct || fx->newMask != nullptr || fx->newAlpha != nullptr)) {
        BltBitMap(fx->oldPicture, 0, 0, st->work, 0, 0, w, h);
    }
    // Source corner and place of each half: through plane A the far part
    // at the near edge, through B the near part at the far edge.
    const int32_t part[2][4] = {{across ? w - p : 0, across ? 0 : h - p, 0, 0},
                                {0, 0, across ? w - p : 0, across ? 0 : h - p}};
    const int32_t pw = across ? p : w, ph = across ? h : p;
    for (int i = 0; i < 2 && p > 0; i++) {
        const int32_t sx = part[i][0], sy = part[i][1], dx = part[i][2], dy = part[i][3];
        if (FXObserver.piece != nullptr) FXObserver.piece(fx, dx, dy, pw, ph);
        if (ls != nullptr) {
            if (ls->effectMask != nullptr)
                MaskBltTemplate(st->mask[i], sx, sy, ls->effectMask, dx, dy, pw, ph, MASKMODE_OR);
            if (ls->effectAlpha != nullptr && st->alpha[i] != nullptr)
                MergeAlphaChannelClipped(st->alpha[i], sx, sy, ls->effectAlpha, dx, dy, pw, ph, w, h, w, h, 1, 0);
            BltMask(fx->newPicture, sx, sy, ls->effectBitmap, dx, dy, pw, ph, st->mask[i]);
        } else if (st->work != nullptr) {
            SafeBlt(fx->vm, fx->newPicture, sx, sy, st->work, dx, dy, pw, ph, w, h, w, h,
                    BLIT_NOCLIP | BLIT_NOSPRITES, st->alpha[i] != nullptr ? nullptr : st->mask[i], st->alpha[i],
                    nullptr);
        }
    }
    if (ls == nullptr && st->work != nullptr) {
        const vlFXObserver saved = FXObserver;
        FXObserver.piece = nullptr;
        FXPut(fx, st->work, nullptr, nullptr, 0, 0, 0, 0, w, h, w, h, 0);
        FXObserver = saved;
    }
    st->p = fx->reverse ? p - s : p + s;
    if (!direct) FXPresent(fx);
    return 0;
}

void FXStrangePushCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<StrangeState>(fx);
    FreePlanes(st);
    FreeVLBitMap(st->work);
    st->work = nullptr;
}
