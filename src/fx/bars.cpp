// BARS: in every 16-pixel column band a bar grows from the band's left
// edge to 9 columns, then in every 16-pixel row band a bar grows from the
// top until the bands are full.

#include <algorithm>

#include "fx/draw.h"

namespace {

struct BarsState {
    int32_t c;
};

constexpr int32_t kBand = 16;

}  // namespace

int FXBars(vlFXContext* fx, int32_t* done) {
    const int32_t W = fx->width, H = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(BarsState)); err != 0) return err;
        const int32_t s = std::min(FXSpeedToStep(fx->speed, kBand, 16, 8, 40), 8);
        fx->speed = s;
        fx->frameCount = FXFrameCount(23, s + 1, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<BarsState>(fx);
    FXBeginFrame(fx);
    if (fx->frame == 0) st->c = 0;
    if (st->c > 22) {
        st->c = 23;
        *done = 1;
    }
    const int32_t c = st->c;
    if (c <= 8) {
        const int32_t bands = W / kBand;
        for (int32_t i = 0; i < bands; i++) FXDrawPiece(fx, i * kBand, 0, c + 1, H);
        if (W - bands * kBand > 0) FXDrawPiece(fx, bands * kBand, 0, W - bands * kBand, H);
    } else {
        const int32_t bands = H / kBand;
        for (int32_t j = 0; j < bands; j++) FXDrawPiece(fx, 0, j * kBand, W, c - 7);
        if (H - bands * kBand > 0) FXDrawPiece(fx, 0, bands * kBand, W, H - bands * kBand);
    }
    st->c += fx->speed + 1;
    FXEndFrame(fx);
    return 0;
}
