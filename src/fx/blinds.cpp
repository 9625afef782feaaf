// HBLINDS and VBLINDS: the picture is cut into blinds of 8 to 128 lines,
// all opening from their top (left) edge at once.

#include <algorithm>

#include "fx/draw.h"

namespace {

struct BlindsState {
    int32_t b;  // the blind's size
    int32_t n;  // full blinds
    // Lines or columns each blind has open once the current frame is drawn.
    int32_t p;
};

int Blinds(vlFXContext* fx, int32_t* done, bool columns, int32_t first) {
    const int32_t D = columns ? fx->width : fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(BlindsState)); err != 0) return err;
        auto* st = FXState<BlindsState>(fx);
        // Effect offsets 0 to 4 give 8, 16, 32, 64 and 128.
        st->b = 8 << std::clamp(fx->effect - first, 0, 4);
        st->n = D / st->b;
        // Capped at half a blind, so at most 4 for a blind of 8.
        const int32_t s = std::min(FXSpeedToStep(fx->speed, st->b, 8, 3, 20), st->b / 2);
        fx->speed = s;
        fx->frameCount = FXFrameCount(st->b - s, s, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<BlindsState>(fx);
    const int32_t s = fx->speed, b = st->b;
    FXBeginFrame(fx);
    if (fx->frame == 0) st->p = s;
    if (st->p >= b) {
        st->p = b;
        *done = 1;
    }
    // Runs to n inclusive to reach the part blind at the end: 100 lines in blinds of 16 make 6
    // full ones and a rest from 96.
    for (int32_t i = 0; i <= st->n; i++) {
        const int32_t at = i * b + st->p - s;
        if (columns) {
            FXDrawPiece(fx, at, 0, s, fx->height);
        } else {
            FXDrawPiece(fx, 0, at, fx->width, s);
        }
    }
    st->p += s;
    FXEndFrame(fx);
    return 0;
}

}  // namespace

int FXHBlinds(vlFXContext* fx, int32_t* done) { return Blinds(fx, done, false, FX_HBLINDS8); }
int FXVBlinds(vlFXContext* fx, int32_t* done) { return Blinds(fx, done, true, FX_VBLINDS8); }
