// The gates and PUSH: whole pictures slid over the area. The OPEN gates
// split the old picture in the middle and slide its halves apart, the
// CLOSE gates slide the new picture's halves in from two edges until they
// meet, PUSH slides the new picture in while it pushes the old one out.
// H gates move rows, V gates columns. Every frame can be drawn directly.

#include <algorithm>

#include "fx/draw.h"
#include "fx/whole.h"

namespace {

struct GateState {
    int32_t a, b;  // the two edge positions
};

// Rows [from, from + count) of the picture put at row `at` (columns when
// vertical).
void Band(vlFXContext* fx, vlBitMap* src, bool vertical, int32_t from, int32_t count, int32_t at) {
    if (count <= 0) return;
    if (vertical) {
        FXPut(fx, src, nullptr, nullptr, from, 0, at, 0, count, fx->height, fx->width, fx->height, 0);
    } else {
        FXPut(fx, src, nullptr, nullptr, 0, from, 0, at, fx->width, count, fx->width, fx->height, 0);
    }
}

int32_t GateStep(vlFXContext* fx, int32_t D) { return FXSpeedToStep(fx->speed, D, 80, 30, 200); }

int OpenGate(vlFXContext* fx, int32_t* done, bool vertical) {
    const int32_t D = vertical ? fx->width : fx->height;
    // The upper part keeps the middle row of an odd size.
    const int32_t T = D / 2 + D % 2, B = D - T;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(GateState)); err != 0) return err;
        const int32_t s = GateStep(fx, D);
        fx->speed = s;
        *FXState<GateState>(fx) = {T - s, B + s};
        fx->frameCount = FXFrameCount(T - s, s, 0);
        return 0;
    }
    auto* st = FXState<GateState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    bool whole = direct;
    if (fx->bgpicEmu && (FXRefreshBuffers(fx, 3) & 2)) whole = true;
    if (direct) {
        st->a = int32_t(std::max<int64_t>(int64_t{T} - int64_t{fx->frame} * s, -1));
        st->b = int32_t(std::min<int64_t>(int64_t{B} + int64_t{fx->frame} * s, int64_t{D} + 1));
    }
    if (st->b >= D || st->a <= 0) {
        st->a = 0;
        st->b = D;
        *done = 1;
    }
    const int32_t a = st->a, b = st->b;
    if (whole) {
        Band(fx, fx->newPicture, vertical, a, b - a, a);
    } else {
        Band(fx, fx->newPicture, vertical, a, std::min(s, b - a), a);
        Band(fx, fx->newPicture, vertical, std::max(a, b - s), std::min(s, b - a), std::max(a, b - s));
    }
    Band(fx, fx->oldPicture, vertical, 0, T, a - T);
    Band(fx, fx->oldPicture, vertical, D - B, B, b);
    st->a = a - s;
    st->b = b + s;
    if (!direct) FXPresent(fx);
    return 0;
}

int CloseGate(vlFXContext* fx, int32_t* done, bool vertical) {
    const int32_t D = vertical ? fx->width : fx->height;
    const int32_t T = D / 2, B = D - T;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(GateState)); err != 0) return err;
        const int32_t s = GateStep(fx, D);
        fx->speed = s;
        *FXState<GateState>(fx) = {s, D - s};
        fx->frameCount = FXFrameCount(T - s, s, 0);
        // A layer starts showing the old picture.
        if (fx->layerMode) FXPutPicture(fx, fx->oldPicture, 0, 0);
        return 0;
    }
    auto* st = FXState<GateState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    const bool oldAgain = fx->bgpicEmu && (FXRefreshBuffers(fx, 3) & 1);
    if (direct) {
        FXPutPicture(fx, fx->oldPicture, 0, 0);
        st->a = int32_t(std::min<int64_t>(int64_t{s} * fx->frame, int64_t{D} + 1));
        st->b = int32_t(std::max<int64_t>(int64_t{D} - int64_t{s} * fx->frame, -1));
    }
    if (st->b <= B || st->a >= T) {
        st->a = T;
        st->b = B;
    }
    const int32_t p = st->a, q = st->b;
    if (oldAgain && !direct) Band(fx, fx->oldPicture, vertical, p, q - p, p);
    if (p == T && q == B) {
        FXPutPicture(fx, fx->newPicture, 0, 0);
        *done = 1;
    } else {
        Band(fx, fx->newPicture, vertical, 0, T, p - T);
        Band(fx, fx->newPicture, vertical, D - B, B, q);
    }
    st->a = p + s;
    st->b = q - s;
    if (!direct) FXPresent(fx);
    return 0;
}

}  // namespace

int FXHOpenGate(vlFXContext* fx, int32_t* done) { return OpenGate(fx, done, false); }
int FXVOpenGate(vlFXContext* fx, int32_t* done) { return OpenGate(fx, done, true); }
int FXHCloseGate(vlFXContext* fx, int32_t* done) { return CloseGate(fx, done, false); }
int FXVCloseGate(vlFXContext* fx, int32_t* done) { return CloseGate(fx, done, true); }

// PUSH: the step and the frame count come from the width for all four
// directions; the vertical ones end when the distance reaches the height.
int FXPush(vlFXContext* fx, int32_t* done) {
    const int32_t W = fx->width, H = fx->height;
    const bool vertical = fx->effect >= FX_PUSHLEFT + 2;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(int32_t)); err != 0) return err;
        const int32_t s = FXSpeedToStep(fx->speed, W, 40, 10, 100);
        fx->speed = s;
        *FXState<int32_t>(fx) = s;
        fx->frameCount = FXFrameCount(W - s, s, 0);
        return 0;
    }
    int32_t& d = *FXState<int32_t>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (fx->bgpicEmu) FXRefreshBuffers(fx, 3);
    const int32_t limit = vertical ? H : W;
    if (direct) d = FXDirectProgress(fx, s, limit, false);
    if (d >= limit) {
        d = limit;
        *done = 1;
    }
    switch (fx->effect - FX_PUSHLEFT) {
        case 0:
            FXPutPicture(fx, fx->newPicture, d - W, 0);
            FXPutPicture(fx, fx->oldPicture, d, 0);
            break;
        case 1:
            FXPutPicture(fx, fx->newPicture, W - d, 0);
            FXPutPicture(fx, fx->oldPicture, -d, 0);
            break;
        case 2:
            FXPutPicture(fx, fx->newPicture, 0, d - H);
            FXPutPicture(fx, fx->oldPicture, 0, d);
            break;
        default:
            FXPutPicture(fx, fx->newPicture, 0, H - d);
            FXPutPicture(fx, fx->oldPicture, 0, -d);
            break;
    }
    d += s;
    if (!direct) FXPresent(fx);
    return 0;
}
