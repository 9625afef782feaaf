// QUARTERS: four bands sweep through the four quarters at once, down in
// the left half and up in the right half.

#include "fx/draw.h"

namespace {

struct QuartersState {
    int32_t halfWidth, halfHeight;
    int32_t p;
    int32_t oddColumn;  // the width less twice the half width
};

}  // namespace

int FXQuarters(vlFXContext* fx, int32_t* done) {
    const int32_t W = fx->width, H = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(QuartersState)); err != 0) return err;
        auto* st = FXState<QuartersState>(fx);
        st->halfWidth = W / 2;
        st->halfHeight = H / 2;
        st->oddColumn = W - 2 * st->halfWidth;
        int32_t s = FXSpeedToStep(fx->speed, W, 70, 30, 200);
        if (s > H / 4) s = H / 4;
        fx->speed = s;
        fx->frameCount = FXFrameCount(H - 1 - st->halfHeight - s, s + 1, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<QuartersState>(fx);
    const int32_t s = fx->speed, hw = st->halfWidth, hh = st->halfHeight;
    FXBeginFrame(fx);
    if (fx->frame == 0) st->p = 0;
    const int32_t last = H - 1 - hh - s;
    if (st->p >= last) {
        st->p = last;
        *done = 1;
    }
    const int32_t p = st->p;
    // The right half takes the odd column of an odd width.
    const int32_t rightWidth = hw + st->oddColumn;
    FXDrawPiece(fx, 0, p, hw, s + 1);
    FXDrawPiece(fx, 0, hh + p, hw, s + 1);
    FXDrawPiece(fx, hw, H - hh - 1 - p - s, rightWidth, s + 1);
    FXDrawPiece(fx, hw, H - 1 - p - s, rightWidth, s + 1);
    st->p += s + 1;
    FXEndFrame(fx);
    return 0;
}
