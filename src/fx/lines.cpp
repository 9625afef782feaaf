// HLINES and VLINES draw single lines interlaced: the even lines from the
// top (left) down, then the odd ones from the bottom (right) up. HLINES2
// and VLINES2 draw two a frame: an even line going down and an odd one
// coming up.

#include <algorithm>

#include "fx/draw.h"

namespace {

struct LinesState {
    int32_t a;  // HLINES: the counter; HLINES2: the even line
    int32_t b;  // HLINES2: the odd line
};

void Line(vlFXContext* fx, bool columns, int32_t at) {
    if (columns) {
        FXDrawPiece(fx, at, 0, 1, fx->height);
    } else {
        FXDrawPiece(fx, 0, at, fx->width, 1);
    }
}

int Lines(vlFXContext* fx, int32_t* done, bool columns) {
    const int32_t D = columns ? fx->width : fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(LinesState)); err != 0) return err;
        fx->frameCount = FXFrameCount(2 * D, 2, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<LinesState>(fx);
    FXBeginFrame(fx);
    if (fx->frame == 0) st->a = 0;
    const int32_t c = st->a;
    if (c >= 2 * D) *done = 1;
    int32_t at = c;
    if (c >= D) {
        at = 2 * D - c;
        if (at % 2 == 0) at += 1;
        at = std::clamp(at, 0, D - 1);
    }
    Line(fx, columns, at);
    st->a += 2;
    FXEndFrame(fx);
    return 0;
}

int Lines2(vlFXContext* fx, int32_t* done, bool columns) {
    const int32_t D = columns ? fx->width : fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(LinesState)); err != 0) return err;
        fx->frameCount = FXFrameCount(D, 2, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<LinesState>(fx);
    FXBeginFrame(fx);
    if (fx->frame == 0) {
        st->a = 0;
        st->b = std::max(D % 2 == 0 ? D - 1 : D - 2, 0);
    }
    if (st->a >= D) {
        st->a = D - 1;
        *done = 1;
    }
    Line(fx, columns, st->a);
    Line(fx, columns, st->b);
    st->a += 2;
    st->b = std::max(st->b - 2, 0);
    FXEndFrame(fx);
    return 0;
}

}  // namespace

int FXHLines(vlFXContext* fx, int32_t* done) { return Lines(fx, done, false); }
int FXVLines(vlFXContext* fx, int32_t* done) { return Lines(fx, done, true); }
int FXHLines2(vlFXContext* fx, int32_t* done) { return Lines2(fx, done, false); }
int FXVLines2(vlFXContext* fx, int32_t* done) { return Lines2(fx, done, true); }
