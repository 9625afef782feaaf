// Stand-ins for the graphics services that the display code calls but that
// are not written yet. EVERY ENTRY HERE GOES AWAY WHEN ITS REAL DEFINITION
// LANDS: the entry is deleted from this file in the same change.

#include "display/display.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "vm/numconv.h"

// Asynchronous drawing: no jobs exist yet.
int CountAsyncDrawJobs(const vlDisplay*) { return 0; }
// Sprites: none is shown yet.
int RectOverlapsSprites(vlBGPic*, int32_t, int32_t, int32_t, int32_t) { return 0; }
// Layer geometry: the back state takes the new image, position and size;
// the old and new area are redrawn (a selected BGPic collects them).
void SetLayerGeometry(vlState* vm, vlLayer* layer, vlLayerArea* oldArea, int32_t x, int32_t y, int32_t width,
                      int32_t height, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, uint32_t flags) {
    vlLayerState* s = layer->back;
    s->shownWidth = width;
    s->shownHeight = height;
    if (layer->type == VL_OBJ_LINE) {
        if (!(flags & VL_RENDERFLAG_DISPLAY)) s->shownX = x, s->shownY = y;
    } else {
        s->shownX = x - TruncInt32NaNZero(layer->anchorX * s->requestedWidth);
        s->shownY = y - TruncInt32NaNZero(layer->anchorY * s->requestedHeight);
    }
    if (bitmap != nullptr) s->bitmap = bitmap, s->mask = mask, s->alpha = alpha;
    if (oldArea == nullptr) return;
    if (oldArea->width == -1) *oldArea = {s->shownX, s->shownY, s->shownWidth, s->shownHeight, oldArea->noRefresh};
    if (layer->hidden || layer->heldBack || oldArea->noRefresh || CurrentDisplay == nullptr) return;
    int32_t ax = oldArea->x, ay = oldArea->y, aw = oldArea->width, ah = oldArea->height;
    UnionRect(&ax, &ay, &aw, &ah, s->shownX, s->shownY, s->shownWidth, s->shownHeight);
    vlDisplay* d = CurrentDisplay;
    if (d->outputKind == VL_OUTPUT_DISPLAY) {
        RedrawRect(vm, ax, ay, aw, ah);
    } else if (d->outputKind == VL_OUTPUT_BGPIC) {
        AppendLayerRect(&d->damage, &d->damageCount, &d->damageCapacity, ax, ay, aw, ah, 1);
    }
}
