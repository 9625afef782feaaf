// RECTCENTER..RECTNORTHWEST grow a rectangle of the picture's proportions
// from an anchor; RECTBACKCENTER..RECTBACKNORTHWEST close in from the
// anchor's side, the part not yet drawn shrinking towards the opposite
// side or corner. Each frame draws the ring between the last rectangle and
// the new one.

#include <algorithm>

#include "fx/draw.h"

namespace {

struct Box {
    int32_t x, y, w, h;
    bool Empty() const { return w <= 0 || h <= 0; }
};

struct RectState {
    int32_t L;  // the larger side of the rectangle of this frame
    Box previous;
};

// Axis placement: 0 at the near edge (west, north), 1 centred, 2 at the
// far edge (east, south), for the anchors CENTER, NORTH, NORTHEAST, EAST,
// SOUTHEAST, SOUTH, SOUTHWEST, WEST, NORTHWEST.
constexpr int kAnchorX[9] = {1, 1, 2, 2, 2, 1, 0, 0, 0};
constexpr int kAnchorY[9] = {1, 0, 0, 1, 2, 2, 2, 1, 0};

// The rectangle whose larger side is L, along the picture's larger side.
void SizeFor(const vlFXContext* fx, int32_t L, int32_t* w, int32_t* h) {
    const int32_t W = fx->width, H = fx->height;
    const int32_t M = std::max(W, H), m = std::min(W, H);
    const double r = double(m) / double(M);
    const int32_t small = std::min(m, std::max(1, int32_t(double(L) * r + 1.0)));
    *w = W >= H ? L : small;
    *h = W >= H ? small : L;
}

int32_t Place(int where, int32_t total, int32_t* size, bool evenUp) {
    if (where == 0) return 0;
    if (where == 2) return total - *size;
    const int32_t rest = total - *size;
    // A centred rectangle that cannot sit in the middle takes one pixel
    // more, ending flush with the far side of the centre.
    if (evenUp && rest % 2 != 0) *size += 1;
    return rest / 2;
}

// grow: the rectangle of a RECT frame at the anchor; else the part a
// RECTBACK frame leaves undrawn, at the opposite side.
Box RectFor(const vlFXContext* fx, int32_t L, int anchor, bool grow) {
    Box b{};
    SizeFor(fx, L, &b.w, &b.h);
    const int ax = grow ? kAnchorX[anchor] : 2 - kAnchorX[anchor];
    const int ay = grow ? kAnchorY[anchor] : 2 - kAnchorY[anchor];
    b.x = Place(ax, fx->width, &b.w, grow);
    b.y = Place(ay, fx->height, &b.h, grow);
    return b;
}

// Draws the part of outer that inner (inside it, or empty) leaves.
void DrawRing(vlFXContext* fx, const Box& outer, Box inner) {
    if (outer.Empty()) return;
    const int32_t x1 = std::max(inner.x, outer.x), y1 = std::max(inner.y, outer.y);
    const int32_t x2 = std::min(inner.x + inner.w, outer.x + outer.w);
    const int32_t y2 = std::min(inner.y + inner.h, outer.y + outer.h);
    if (inner.Empty() || x2 <= x1 || y2 <= y1) {
        FXDrawPiece(fx, outer.x, outer.y, outer.w, outer.h);
        return;
    }
    inner = {x1, y1, x2 - x1, y2 - y1};
    const auto piece = [fx](int32_t x, int32_t y, int32_t w, int32_t h) {
        if (w > 0 && h > 0) FXDrawPiece(fx, x, y, w, h);
    };
    piece(outer.x, outer.y, outer.w, inner.y - outer.y);
    piece(outer.x, inner.y + inner.h, outer.w, outer.y + outer.h - (inner.y + inner.h));
    piece(outer.x, inner.y, inner.x - outer.x, inner.h);
    piece(inner.x + inner.w, inner.y, outer.x + outer.w - (inner.x + inner.w), inner.h);
}

int SetUp(vlFXContext* fx) {
    if (const int err = FXAllocState(fx, sizeof(RectState)); err != 0) return err;
    const int32_t M = std::max(fx->width, fx->height);
    int32_t s = FXSpeedToStep(fx->speed, M, 70, 30, 200);
    if (s < 1 || s > M / 4) s = 1;
    fx->speed = s;
    fx->frameCount = FXFrameCount(M - s, s, 0);
    return 0;
}

}  // namespace

int FXRect(vlFXContext* fx, int32_t* done) {
    if (fx->mode == 0) return SetUp(fx);
    if (fx->mode != 1) return 0;
    auto* st = FXState<RectState>(fx);
    const int32_t s = fx->speed, M = std::max(fx->width, fx->height);
    FXBeginFrame(fx);
    if (fx->frame == 0) {
        st->L = s;
        st->previous = {};
    }
    Box now{0, 0, fx->width, fx->height};
    if (st->L >= M) {
        *done = 1;
    } else {
        now = RectFor(fx, st->L, (fx->effect - FX_RECTCENTER) % 9, true);
    }
    DrawRing(fx, now, st->previous);
    st->previous = now;
    st->L += s;
    FXEndFrame(fx);
    return 0;
}

int FXRectBack(vlFXContext* fx, int32_t* done) {
    if (fx->mode == 0) return SetUp(fx);
    if (fx->mode != 1) return 0;
    auto* st = FXState<RectState>(fx);
    const int32_t s = fx->speed, M = std::max(fx->width, fx->height);
    FXBeginFrame(fx);
    if (fx->frame == 0) {
        st->L = M - s;
        st->previous = {0, 0, fx->width, fx->height};
    }
    Box left{};
    if (st->L <= 0) {
        *done = 1;
    } else {
        left = RectFor(fx, st->L, (fx->effect - FX_RECTBACKCENTER) % 9, false);
    }
    DrawRing(fx, st->previous, left);
    st->previous = left;
    st->L -= s;
    FXEndFrame(fx);
    return 0;
}
