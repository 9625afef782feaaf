// SPIRAL (three rectangular rings walked clockwise in pieces one step
// long), SWISS (blocks growing from the four corners) and QUADRECT
// (rectangles growing in the quarters, one diagonal pair after the other).
// They draw forward only; a direct frame draws nothing and the runner
// replays frames. Pieces follow the piece rules, so they also hide a layer.

#include <algorithm>

#include "fx/draw.h"
#include "fx/families.h"

namespace {

void Piece(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w > 0 && h > 0) FXDrawPiece(fx, x, y, w, h);
}

// ---------------------------------------------------------------------------
// SPIRAL

struct SpiralState {
    int32_t state;  // 0..11
    int32_t x, y;   // the piece's column and row; one of them runs
    int32_t cw, rh;  // the grid's column width and row height
    int32_t counting;
};

// Where state k's coordinate ends, whether it runs along y, and whether it
// rises.
struct Leg {
    int32_t end;
    bool vertical, rising;
};

Leg LegOf(const vlFXContext* fx, const SpiralState* st) {
    const int32_t w = fx->width, h = fx->height, c = st->cw, r = st->rh;
    switch (st->state) {
        case 0: return {h - 1, true, true};
        case 1: return {0, false, false};
        case 2: return {0, true, false};
        case 3: return {w - c, false, true};
        case 4: return {h - r, true, true};
        case 5: return {c, false, false};
        case 6: return {r, true, false};
        case 7: return {w - 2 * c, false, true};
        case 8: return {h - 2 * r, true, true};
        case 9: return {2 * c, false, false};
        case 10: return {2 * r, true, false};
        default: return {w - 3 * c, false, true};
    }
}

// The next state and its start.
void NextLeg(const vlFXContext* fx, SpiralState* st, int32_t s) {
    const int32_t w = fx->width, h = fx->height, c = st->cw, r = st->rh;
    struct Start {
        int32_t x, y;
    };
    const Start starts[11] = {
        {w - c - s, h - r},      {0, h - r - s},          {c, 0},           {w - 2 * c, r},
        {w - 2 * c - s, h - 2 * r}, {c, h - 2 * r - s},   {2 * c, r},       {w - 3 * c, 2 * r},
        {w - 3 * c - s, 3 * r},  {2 * c, 3 * r - s},      {3 * c, 2 * r},
    };
    const Start& n = starts[st->state];
    st->state++;
    st->x = n.x;
    st->y = n.y;
}

void SpiralPiece(vlFXContext* fx, const SpiralState* st, int32_t s) {
    const int32_t w = fx->width, h = fx->height, c = st->cw, r = st->rh;
    switch (st->state) {
        case 0: Piece(fx, w - c, st->y, c, s); break;
        case 1: Piece(fx, st->x, h - r, s, r); break;
        case 2: Piece(fx, 0, st->y, c, s); break;
        case 3: Piece(fx, st->x, 0, s, r); break;
        case 4: Piece(fx, w - 2 * c, st->y, c, s); break;
        case 5: Piece(fx, st->x, h - 2 * r, s, r); break;
        case 6: Piece(fx, c, st->y, c, s); break;
        case 7: Piece(fx, st->x, r, s, r); break;
        case 8: Piece(fx, w - 3 * c, st->y, c, s); break;
        case 9: Piece(fx, st->x, 3 * r, s, r); break;
        case 10: Piece(fx, 2 * c, st->y, c, s); break;
        default: Piece(fx, st->x, 2 * r, s, r); break;
    }
}

}  // namespace

int FXSpiral(vlFXContext* fx, int32_t* done) {
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(SpiralState)); err != 0) return err;
        auto* st = FXState<SpiralState>(fx);
        const int32_t v = fx->speed;
        fx->speed = v == VL_FASTSPEED ? 15 : v == VL_NORMALSPEED ? 10 : v == VL_SLOWSPEED ? 5 : std::clamp(v, 1, 30);
        st->cw = fx->width / 7 + 1;
        st->rh = fx->height / 6 + 1;
        // A dry run counts the frames; frame index, mode and position are
        // put back.
        st->counting = 1;
        fx->mode = 1;
        fx->frame = 0;
        int32_t finished = 0;
        while (!finished) {
            if (const int err = FXSpiral(fx, &finished); err != 0) return err;
        }
        fx->frameCount = fx->frame;
        fx->frame = 0;
        fx->mode = 0;
        st->counting = 0;
        st->state = 0;
        st->x = fx->width - st->cw;
        st->y = 0;
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<SpiralState>(fx);
    const int32_t s = fx->speed;
    if (!st->counting) FXBeginFrame(fx);
    if (fx->frame == 0) {
        st->state = 0;
        st->x = fx->width - st->cw;
        st->y = 0;
    }
    // The piece is drawn; the frame that finds the coordinate at the
    // state's end then switches to the next state instead of advancing.
    if (!st->counting) SpiralPiece(fx, st, s);
    const Leg leg = LegOf(fx, st);
    int32_t* coord = leg.vertical ? &st->y : &st->x;
    if (*coord != leg.end) {
        *coord = leg.rising ? std::min(*coord + s, leg.end) : std::max(*coord - s, leg.end);
    } else if (st->state == 11) {
        *done = 1;
    } else {
        NextLeg(fx, st, s);
    }
    if (st->counting) {
        fx->frame++;
    } else {
        FXEndFrame(fx);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// SWISS

namespace {

struct SwissState {
    int32_t p;
    int32_t pw, ph;  // the corner blocks' size so far
};

// The side that grows with q and the other in the picture's proportions,
// rounded up (so a square picture grows square blocks).
void Proportional(const vlFXContext* fx, int32_t q, int32_t* rw, int32_t* rh) {
    const int64_t w = fx->width, h = fx->height;
    const auto up = [](int64_t a, int64_t b) { return int32_t(std::max<int64_t>(1, (a + b - 1) / b)); };
    if (w >= h) {
        *rw = q;
        *rh = up(q * h, w);
    } else {
        *rh = q;
        *rw = up(q * w, h);
    }
}

int32_t QuarterStep(vlFXContext* fx) {
    return std::clamp(FXSpeedToStep(fx->speed, std::max(fx->width, fx->height), 120, 60, 240), 1, 30);
}

}  // namespace

int FXSwiss(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height, D = std::max(w, h);
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(SwissState)); err != 0) return err;
        fx->speed = QuarterStep(fx);
        fx->frameCount = FXFrameCount(D / 2, fx->speed, 1);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<SwissState>(fx);
    FXBeginFrame(fx);
    if (fx->frame == 0) *st = {};
    st->p += fx->speed;
    int32_t cw = 0, ch = 0;
    Proportional(fx, st->p, &cw, &ch);
    const int32_t pw = st->pw, ph = st->ph;
    if (st->p < D / 2) {
        Piece(fx, pw, 0, cw - pw, ch);
        Piece(fx, 0, ph, cw, ch - ph);
        Piece(fx, 0, h - ch, cw, ch - ph);
        Piece(fx, pw, h - ph, cw - pw, ph);
        Piece(fx, w - cw, h - ch, cw, ch - ph);
        Piece(fx, w - cw, h - ph, cw - pw, ph);
        Piece(fx, w - cw, 0, cw - pw, ch);
        Piece(fx, w - cw, ph, cw, ch - ph);
    } else {
        *done = 1;
        Piece(fx, 0, 0, w, h);
    }
    st->pw = cw;
    st->ph = ch;
    FXEndFrame(fx);
    return 0;
}

// ---------------------------------------------------------------------------
// QUADRECT

namespace {

struct QuadState {
    int32_t pw, ph;  // the rectangles' size so far
    int32_t p;
    int32_t start;  // the progress at which the current pair started
    int32_t second;
};

}  // namespace

int FXQuadRect(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height, D = std::max(w, h);
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(QuadState)); err != 0) return err;
        fx->speed = QuarterStep(fx);
        fx->frameCount = FXFrameCount(D, fx->speed, 1);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<QuadState>(fx);
    FXBeginFrame(fx);
    if (fx->frame == 0) *st = {};
    st->p += fx->speed;
    if (st->p >= D) {
        *done = 1;
        Piece(fx, 0, 0, w, h);
        FXEndFrame(fx);
        return 0;
    }
    int32_t rw = 0, rh = 0;
    Proportional(fx, st->p - st->start, &rw, &rh);
    const int32_t hw2 = w / 2, hh2 = h / 2;
    int32_t x0 = 0, y0 = 0;
    if (rw < hw2) {
        x0 = (hw2 - rw) / 2;
        y0 = (hh2 - rh) / 2;
    } else {
        rw = hw2;
        rh = hh2;
    }
    if (st->second) x0 += hw2;
    const int32_t pw = st->pw, ph = st->ph;
    const int32_t dw = (rw - pw) / 2 + 1, dh = (rh - ph) / 2 + 1;
    // The opposite quarter: below, and right for the first pair, left for
    // the second.
    const int32_t ox = st->second ? -(hw2 + w % 2) : hw2 + w % 2, oy = hh2 + h % 2;
    for (const int32_t k : {0, 1}) {
        const int32_t x = x0 + k * ox, y = y0 + k * oy;
        Piece(fx, x, y, dw, rh);
        Piece(fx, x + dw, y, pw, dh);
        Piece(fx, x + rw - dw, y, dw, rh);
        Piece(fx, x + dw, y + rh - dh, pw, dh);
    }
    if (!st->second && st->p >= D / 2) {
        st->second = 1;
        st->start = st->p;
        st->pw = st->ph = 0;
    } else {
        st->pw = rw;
        st->ph = rh;
    }
    FXEndFrame(fx);
    return 0;
}
