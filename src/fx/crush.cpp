// CRUSH (the new picture grows from a side and squeezes the old one
// against the other) and FLIPCOIN (the old picture flattens to a line like
// a coin turning edge-on, the new one opens out of it). Both scale whole
// pictures, run only on a BGPic or a layer with BGPic emulation, and draw
// every frame directly. A frame whose scaling fails returns the error,
// which ends the effect, instead of repeating the frame.

#include <algorithm>
#include <cstdlib>

#include "fx/draw.h"
#include "fx/families.h"
#include "fx/whole.h"
#include "platform/bitmap.h"

namespace {

constexpr int32_t FX_CRUSHLEFT = 120, FX_CRUSHRIGHT = 121, FX_CRUSHTOP = 122;
constexpr int32_t FX_VFLIPCOIN = 124, FX_VLOWFLIPCOIN = 125, FX_HFLIPCOIN = 126;

struct Box {
    int32_t x, y, w, h;
};

bool Horizontal(int32_t effect) { return effect == FX_CRUSHLEFT || effect == FX_CRUSHRIGHT; }

// The whole source scaled to the box and put there.
int PutScaled(vlFXContext* fx, vlBitMap* source, const Box& r) {
    vlBitMap* b = nullptr;
    if (const int err = FXScale(source, nullptr, nullptr, 0, 0, fx->width, fx->height, r.w, r.h, &b, nullptr, nullptr);
        err != 0)
        return err;
    FXPut(fx, b, nullptr, nullptr, 0, 0, r.x, r.y, r.w, r.h, r.w, r.h, 0);
    FreeVLBitMap(b);
    return 0;
}

struct CrushState {
    int32_t p;
};

}  // namespace

int FXCrush(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    const int32_t D = Horizontal(fx->effect) ? w : h;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(CrushState)); err != 0) return err;
        const int32_t s = FXSpeedToStep(fx->speed, D, 60, 30, 120);
        fx->speed = s;
        FXState<CrushState>(fx)->p = s;
        fx->frameCount = FXFrameCount(D - s, s, 0);
        return 0;
    }
    auto* st = FXState<CrushState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) st->p = FXDirectProgress(fx, s, D, false);
    int32_t p = st->p;
    if (p >= D) {
        p = D;
        *done = 1;
    }
    const int32_t rest = D - p;
    if (fx->bgpicEmu) FXRefreshBuffers(fx, 3);
    Box fresh{}, old{};
    switch (fx->effect) {
        case FX_CRUSHLEFT: fresh = {0, 0, p, h}, old = {p, 0, rest, h}; break;
        case FX_CRUSHRIGHT: fresh = {w - p, 0, p, h}, old = {0, 0, rest, h}; break;
        case FX_CRUSHTOP: fresh = {0, 0, w, p}, old = {0, p, w, rest}; break;
        default: fresh = {0, h - p, w, p}, old = {0, 0, w, rest}; break;
    }
    if (const int err = PutScaled(fx, fx->newPicture, fresh); err != 0) return err;
    if (rest != 0) {
        if (const int err = PutScaled(fx, fx->oldPicture, old); err != 0) return err;
    }
    st->p = p + s;
    if (!direct) FXPresent(fx);
    return 0;
}

// ---------------------------------------------------------------------------
// FLIPCOIN

namespace {

struct FlipState {
    int32_t p;
    Box last;
    uint32_t colour;
};

Box FlipRect(int32_t effect, int32_t w, int32_t h, int32_t t) {
    switch (effect) {
        case FX_VFLIPCOIN: return {0, (h - t) / 2, w, t};
        case FX_VLOWFLIPCOIN: return {0, h - t, w, t};
        case FX_HFLIPCOIN: return {(w - t) / 2, 0, t, h};
        default: return {w - t, 0, t, h};
    }
}

}  // namespace

int FXFlipCoin(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    const bool vertical = fx->effect == FX_VFLIPCOIN || fx->effect == FX_VLOWFLIPCOIN;
    const int32_t D = vertical ? h : w;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(FlipState)); err != 0) return err;
        const int32_t s = FXSpeedToStep(fx->speed, D, 60, 30, 120);
        fx->speed = s;
        auto* st = FXState<FlipState>(fx);
        st->p = s;
        st->last = {0, 0, w, h};
        st->colour = FXParameterColour(fx);
        fx->frameCount = FXFrameCount(2 * D - s, s, 0);
        return 0;
    }
    auto* st = FXState<FlipState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        FXFill(fx, 0, 0, w, h, st->colour);
        st->p = FXDirectProgress(fx, s, 2 * D, false);
    }
    int32_t p = st->p;
    if (p >= 2 * D) {
        p = 2 * D;
        *done = 1;
    }
    const int32_t t = std::max(1, std::abs(p - D));
    const Box r = FlipRect(fx->effect, w, h, t);
    if (fx->bgpicEmu) FXRefreshBuffers(fx, p > D ? 2 : 3);
    if (p <= D && !direct) {
        // The bands the last rectangle covered, each one pixel into the
        // new rectangle, which is drawn over it.
        const Box& l = st->last;
        switch (fx->effect) {
            case FX_VFLIPCOIN:
                FXFill(fx, l.x, l.y, l.w, r.y - l.y + 1, st->colour);
                FXFill(fx, l.x, r.y + r.h - 1, l.w, l.y + l.h + 1 - (r.y + r.h), st->colour);
                break;
            case FX_VLOWFLIPCOIN: FXFill(fx, 0, l.y, l.w, l.h - r.h, st->colour); break;
            case FX_HFLIPCOIN:
                FXFill(fx, l.x, l.y, r.x - l.x + 1, l.h, st->colour);
                FXFill(fx, r.x + r.w - 1, l.y, l.x + l.w + 1 - (r.x + r.w), l.h, st->colour);
                break;
            default: FXFill(fx, l.x, 0, l.w - r.w, l.h, st->colour); break;
        }
        st->last = r;
    }
    if (const int err = PutScaled(fx, p <= D ? fx->oldPicture : fx->newPicture, r); err != 0) return err;
    st->p = p + s;
    if (!direct) FXPresent(fx);
    return 0;
}
