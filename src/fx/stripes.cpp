// HSTRIPES and VSTRIPES: the picture is cut into stripes, every other one
// wiped in from one side and the rest from the other, all at once.
// HSTRIPES also stands in for the effects whose families are not built.

#include <cstdlib>

#include "fx/draw.h"

namespace {

struct StripesState {
    int32_t t;  // the stripes' thickness
    int32_t p;  // the wipe's position
};

// A random thickness for a picture length: the first draw is the dividend,
// the second picks the divisor; a divisor beyond the length gives 1.
int32_t RandomThickness(int32_t length) {
    const int dividend = std::rand();
    const int32_t divisor = length / (std::rand() % 8 + 2);
    return divisor < 1 ? 1 : dividend % divisor;
}

// vertical: VSTRIPES (columns of stripes wiped in from the top and the
// bottom); named: the first id of the family with a thickness of its own.
int Stripes(vlFXContext* fx, int32_t* done, bool vertical, int32_t named) {
    const int32_t W = fx->width, H = fx->height;
    const int32_t along = vertical ? H : W;  // the wipe's direction
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(StripesState)); err != 0) return err;
        auto* st = FXState<StripesState>(fx);
        const int32_t k = fx->effect - named;
        if (k >= 0 && k < 6) {
            st->t = 2 << k;
        } else {
            st->t = fx->parameter == VL_FX_RANDOMPARAMETER ? RandomThickness(along) : fx->parameter;
        }
        if (st->t < 1) st->t = 1;
        int32_t s = FXSpeedToStep(fx->speed, along, 70, 30, 200);
        if (s >= along) s = along - 1;
        // A one-pixel picture keeps step 1.
        if (s < 1) s = 1;
        fx->speed = s;
        fx->frameCount = FXFrameCount(along - s, s, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<StripesState>(fx);
    const int32_t s = fx->speed, t = st->t;
    FXBeginFrame(fx);
    if (fx->frame == 0) st->p = 0;
    if (st->p >= along - s) {
        st->p = along - s;
        *done = 1;
    }
    const int32_t p = st->p;
    const int32_t across = vertical ? W : H;
    for (int64_t at = 0; at < across; at += 2 * int64_t{t}) {
        const int64_t second = at + t;
        if (vertical) {
            FXDrawPiece(fx, int32_t(at), p, t, s);
            if (second < across) FXDrawPiece(fx, int32_t(second), H - p - s, t, s);
        } else {
            FXDrawPiece(fx, p, int32_t(at), s, t);
            if (second < across) FXDrawPiece(fx, W - p - s, int32_t(second), s, t);
        }
    }
    st->p += s;
    FXEndFrame(fx);
    return 0;
}

}  // namespace

int FXHStripes(vlFXContext* fx, int32_t* done) { return Stripes(fx, done, false, FX_HSTRIPES + 1); }
int FXVStripes(vlFXContext* fx, int32_t* done) { return Stripes(fx, done, true, FX_VSTRIPES + 1); }
