// DIAGONAL: squares fill the picture along a front running diagonally from
// the top-left corner; each frame adds one more square to the front.

#include <algorithm>

#include "fx/draw.h"

namespace {

struct DiagonalState {
    int32_t p;  // the front's position
    int32_t n;  // squares a frame
};

}  // namespace

int FXDiagonal(vlFXContext* fx, int32_t* done) {
    const int32_t W = fx->width, H = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(DiagonalState)); err != 0) return err;
        int32_t s = FXSpeedToStep(fx->speed, W, 60, 20, 130);
        if (s < 1 || s > W / 4) s = 1;
        fx->speed = s;
        fx->frameCount = FXFrameCount(W + H - s, s, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<DiagonalState>(fx);
    const int32_t s = fx->speed;
    FXBeginFrame(fx);
    if (fx->frame == 0) {
        st->p = s;
        st->n = 0;
    }
    if (st->p >= W + H) {
        st->p = W + H;
        *done = 1;
    }
    st->n = std::min(st->n + 1, H / s + 1);
    for (int32_t i = 0; i < st->n; i++) FXDrawPiece(fx, st->p - (i + 1) * s, i * s, s, s);
    st->p += s;
    FXEndFrame(fx);
    return 0;
}
