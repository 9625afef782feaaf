// The curtains: VOPENCURTAIN and HOPENCURTAIN open from the middle towards
// both edges, VCLOSECURTAIN and HCLOSECURTAIN close from both edges towards
// the middle; V curtains move columns, H curtains rows.

#include "fx/draw.h"

namespace {

struct CurtainState {
    int32_t a, b;  // the two bands' positions
};

// A band of s + 1 columns (V) or rows (H) at first.
void Band(vlFXContext* fx, bool columns, int32_t first, int32_t s) {
    if (columns) {
        FXDrawPiece(fx, first, 0, s + 1, fx->height);
    } else {
        FXDrawPiece(fx, 0, first, fx->width, s + 1);
    }
}

int Open(vlFXContext* fx, int32_t* done, bool columns) {
    const int32_t D = columns ? fx->width : fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(CurtainState)); err != 0) return err;
        int32_t s = FXSpeedToStep(fx->speed, D, 140, 60, 320);
        if (s > D / 4) s = D / 4;
        fx->speed = s;
        fx->frameCount = FXFrameCount(D - 1 - (D / 2 - 1) - s, s + 1, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<CurtainState>(fx);
    const int32_t s = fx->speed;
    FXBeginFrame(fx);
    if (fx->frame == 0) {
        st->a = D / 2;
        st->b = D / 2 - 1;
    }
    if (st->b >= D - 1 - s) {
        st->b = D - 1 - s;
        *done = 1;
    }
    if (st->a - s < 0) st->a = s;
    Band(fx, columns, st->b, s);
    Band(fx, columns, st->a - s, s);
    st->b += s + 1;
    st->a -= s + 1;
    FXEndFrame(fx);
    return 0;
}

int Close(vlFXContext* fx, int32_t* done, bool columns) {
    const int32_t D = columns ? fx->width : fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(CurtainState)); err != 0) return err;
        int32_t s = FXSpeedToStep(fx->speed, D, 140, 60, 320);
        // A step above half the picture: one line a frame from each edge.
        if (s > D / 2) s = 0;
        fx->speed = s;
        fx->frameCount = FXFrameCount(D / 2, s + 1, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<CurtainState>(fx);
    const int32_t s = fx->speed;
    FXBeginFrame(fx);
    if (fx->frame == 0) {
        st->a = 0;
        st->b = D - 1;
    }
    if (st->a >= D / 2) {
        st->a = D / 2;
        *done = 1;
    }
    Band(fx, columns, st->a, s);
    Band(fx, columns, st->b - s, s);
    st->a += s + 1;
    st->b -= s + 1;
    FXEndFrame(fx);
    return 0;
}

}  // namespace

int FXVOpenCurtain(vlFXContext* fx, int32_t* done) { return Open(fx, done, true); }
int FXHOpenCurtain(vlFXContext* fx, int32_t* done) { return Open(fx, done, false); }
int FXVCloseCurtain(vlFXContext* fx, int32_t* done) { return Close(fx, done, true); }
int FXHCloseCurtain(vlFXContext* fx, int32_t* done) { return Close(fx, done, false); }
