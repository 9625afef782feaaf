// REVEALLEFT, REVEALRIGHT, REVEALTOP, REVEALBOTTOM: a band sweeps across
// the picture, each frame uncovering the part next to the last one.

#include "fx/draw.h"

namespace {

struct RevealState {
    int32_t p;  // the next band's near edge
};

// columns: a band of columns (LEFT, RIGHT), else of rows; fromEnd: it
// starts at the last column or row.
int Reveal(vlFXContext* fx, int32_t* done, bool columns, bool fromEnd) {
    const int32_t D = columns ? fx->width : fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(RevealState)); err != 0) return err;
        int32_t s = FXSpeedToStep(fx->speed, D, 70, 30, 200);
        // A step above half the picture: rows take half, columns go one
        // pixel a frame (bands of s + 1 = 1 column).
        if (s > D / 2) s = columns ? 0 : D / 2;
        fx->speed = s;
        fx->frameCount = FXFrameCount(D - 1 - s, s + 1, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<RevealState>(fx);
    const int32_t s = fx->speed;
    FXBeginFrame(fx);
    if (fx->frame == 0) st->p = fromEnd ? D - 1 : 0;
    int32_t first = 0;
    if (!fromEnd) {
        if (st->p >= D - 1 - s) {
            first = D - 1 - s;
            *done = 1;
        } else {
            first = st->p;
            st->p += s + 1;
        }
    } else if (st->p <= s) {
        first = 0;
        *done = 1;
    } else {
        first = st->p - s;
        st->p -= s + 1;
    }
    if (columns) {
        FXDrawPiece(fx, first, 0, s + 1, fx->height);
    } else {
        FXDrawPiece(fx, 0, first, fx->width, s + 1);
    }
    FXEndFrame(fx);
    return 0;
}

}  // namespace

int FXRevealLeft(vlFXContext* fx, int32_t* done) { return Reveal(fx, done, true, false); }
int FXRevealRight(vlFXContext* fx, int32_t* done) { return Reveal(fx, done, true, true); }
int FXRevealTop(vlFXContext* fx, int32_t* done) { return Reveal(fx, done, false, false); }
int FXRevealBottom(vlFXContext* fx, int32_t* done) { return Reveal(fx, done, false, true); }
