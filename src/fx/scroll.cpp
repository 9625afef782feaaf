// SCROLL: the new picture (or the layer) moves in from outside the display
// to its place, or out from it when hiding, driven by the move engine's
// embedded mode. The move's steps are the effect's frames; there is no
// frame count and no direct frame.

#include "fx/scroll.h"

#include <algorithm>

#include "core/objects.h"
#include "display/layer.h"
#include "display/layergeometry.h"
#include "display/safeblt.h"
#include "fx/draw.h"
#include "fx/whole.h"
#include "platform/position.h"
#include "vm/numconv.h"

int (*FXRunMoveObject)(vlMoveContext* move) = RunEmbeddedMove;

namespace {

// Where each SCROLL id starts, outside the display: x, y (0: the object's
// own coordinate).
constexpr int32_t kStart[8][2] = {
    {VL_POS_LEFTOUT, 0},  {VL_POS_RIGHTOUT, 0},         {0, VL_POS_TOPOUT},           {0, VL_POS_BOTTOMOUT},
    {VL_POS_RIGHTOUT, VL_POS_TOPOUT}, {VL_POS_RIGHTOUT, VL_POS_BOTTOMOUT}, {VL_POS_LEFTOUT, VL_POS_BOTTOMOUT},
    {VL_POS_LEFTOUT, VL_POS_TOPOUT},
};

// Without a move engine: the move's end at once.
int EndAtOnce(vlFXContext* fx, int32_t* done) {
    *done = 1;
    if (FXObserver.piece != nullptr) FXObserver.piece(fx, 0, 0, fx->width, fx->height);
    if (vlLayer* l = fx->layer; l != nullptr) {
        if (fx->reverse) l->hidden = 1;
        MoveLayerState(fx->vm, l, 0, 0, fx->savedLayerX, fx->savedLayerY, 0, 0, 0);
    } else if (!fx->reverse) {
        FXDrawPiece(fx, 0, 0, fx->width, fx->height);
    }
    return 0;
}

}  // namespace

int FXScroll(vlFXContext* fx, int32_t* done) {
    if (fx->mode == 0) {
        if (fx->layer != nullptr) fx->layer->hidden = fx->layer->heldBack = 0;
        if (const int err = FXAllocState(fx, sizeof(vlMoveContext)); err != 0) return err;
        auto* m = FXState<vlMoveContext>(fx);
        m->vm = fx->vm;
        m->objectType = VL_OBJ_NOOBJECT;
        m->embedded = 1;
        m->layer = fx->layer;
        if (fx->layer == nullptr) {
            m->bitmap = fx->newPicture;
            m->mask = fx->newMask;
            m->alpha = fx->newAlpha;
        }
        m->width = fx->width;
        m->height = fx->height;
        const int32_t* start = kStart[fx->effect - FX_SCROLLLEFT];
        const int32_t outX = start[0] != 0 ? start[0] : fx->x, outY = start[1] != 0 ? start[1] : fx->y;
        m->startX = fx->reverse ? fx->x : outX;
        m->startY = fx->reverse ? fx->y : outY;
        m->endX = fx->reverse ? outX : fx->x;
        m->endY = fx->reverse ? outY : fx->y;
        m->speed = fx->speed;
        m->effect = fx->parameter == VL_FX_RANDOMPARAMETER ? 0 : fx->parameter;
        if (fx->kind == VL_FX_BGPIC && (fx->blitFlags & BLIT_FORCEBACKGROUND)) m->flags |= 64;
        return FXRunMoveObject != nullptr ? FXRunMoveObject(m) : 0;
    }
    if (fx->mode != 1) return 0;
    auto* m = FXState<vlMoveContext>(fx);
    if (fx->bgpicEmu) FXRefreshBuffers(fx, 2);
    if (m->step == nullptr) return EndAtOnce(fx, done);
    const int32_t fromX = m->x, fromY = m->y;
    const int err = m->step(m, done);
    if (FXObserver.piece != nullptr) {
        // The move changed the object's old and new rectangles.
        const int64_t x1 = std::min(fromX, m->x), y1 = std::min(fromY, m->y);
        const int64_t x2 = int64_t{std::max(fromX, m->x)} + m->width, y2 = int64_t{std::max(fromY, m->y)} + m->height;
        FXObserver.piece(fx, SaturateInt32(x1 - fx->x), SaturateInt32(y1 - fx->y), SaturateInt32(x2 - x1),
                         SaturateInt32(y2 - y1));
    }
    return err;
}

void FXScrollFollowLayer(vlFXContext* fx, vlLayer* replacement) {
    if (fx->state != nullptr) FollowMovedLayer(FXState<vlMoveContext>(fx), replacement);
}

void FXScrollCleanup(vlFXContext* fx, int32_t how) {
    auto* m = FXState<vlMoveContext>(fx);
    if (fx->layer != nullptr) MoveLayerState(fx->vm, fx->layer, 0, 0, fx->savedLayerX, fx->savedLayerY, how, 0, 0);
    if (m->free != nullptr) m->free(m, how);
}
