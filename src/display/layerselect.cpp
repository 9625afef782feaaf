// Layers as the output of drawing: the target of a layer selection, its
// end, and the end of a selection of the display's own BGPic with its
// layers.

#include "display/layerselect.h"

#include "display/damage.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layergeometry.h"
#include "image/select.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "vm/errcodes.h"

namespace {

bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

// The layer is still one of the BGPic's: a selection keeps the record, and
// nothing may reach it once it is gone.
bool LayerOf(vlBGPic* bgpic, const vlLayer* layer) {
    for (vlLayer* l = FirstLayer(bgpic); l != nullptr; l = NextLayer(l)) {
        if (l == layer) return true;
    }
    return false;
}

// Frees every distinct state's transformed set.
void FreeTransformCache(vlLayer* l) {
    vlLayerState* const states[3] = {l->oldState, l->front, l->back};
    for (int i = 0; i < 3; i++) {
        vlLayerState* s = states[i];
        if (s == nullptr || (i > 0 && s == states[0]) || (i == 2 && s == states[1])) continue;
        if (s->transformedBitmap != nullptr) FreeVLBitMap(s->transformedBitmap);
        FreeMaskBitMap(s->transformedMask);
        FreeAlphaBitMap(s->transformedAlpha);
        s->transformedBitmap = nullptr;
        s->transformedMask = nullptr;
        s->transformedAlpha = nullptr;
    }
}

// Runs fn with the display current, its BGPic the canvas and its layers
// flag as the script left it (a selected object's redirection turns it off
// until the end), restoring all three afterwards.
template <typename F>
auto OnDisplayWithLayers(vlDisplay* d, F fn) {
    vlDisplay* const savedDisplay = CurrentDisplay;
    vlBGPic* const savedBGPic = CurrentBGPic;
    const uint32_t savedLayersOn = d->layersOn;
    CurrentDisplay = d;
    CurrentBGPic = d->bgpic;
    if (d->redirectActive) d->layersOn = d->savedLayersOn;
    auto result = fn();
    d->layersOn = savedLayersOn;
    CurrentDisplay = savedDisplay;
    CurrentBGPic = savedBGPic;
    return result;
}

}  // namespace

int SelectLayerTarget(vlState* vm, int32_t position, int32_t frame, int modify, vlSelectTarget* out) {
    vlPlane** maskSlot = nullptr;
    vlPlane** alphaSlot = nullptr;
    if (modify) {
        // The selected layer, in the BGPic of the display it was selected on.
        auto* l = static_cast<vlLayer*>(out->record);
        const vlDisplay* d = CurrentDisplay;
        if (l == nullptr || d == nullptr || !LayerOf(d->bgpic, l)) return ERR_LAYERRANGE;
        GetLayerPlaneSlots(vm, l, frame, &maskSlot, &alphaSlot);
        if (maskSlot == nullptr || alphaSlot == nullptr) return ERR_WRONGUSAGE;
        out->maskSlot = maskSlot;
        out->alphaSlot = alphaSlot;
        return 0;
    }
    vlLayer* l = GetLayerByIndex(CurrentBGPic, position);
    if (l == nullptr) return ERR_LAYERRANGE;
    if (frame >= 0) {
        if (l->type != VL_OBJ_ANIM) return ERR_NOANMLAYER;
        if (frame >= l->oldState->frameCount) return ERR_ANIMFRAME;
    } else if (l->type == VL_OBJ_ANIM) {
        return ERR_MISSINGPARAMTR;
    }
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t width = 0, height = 0;
    if (const int err = GetLayerImage(vm, l, frame, &bitmap, &mask, &alpha, &width, &height); err != 0) return err;
    GetLayerPlaneSlots(vm, l, frame, &maskSlot, &alphaSlot);
    if (maskSlot == nullptr || alphaSlot == nullptr) return ERR_WRONGUSAGE;
    *out = {l, bitmap, maskSlot, alphaSlot, width, height};
    return 0;
}

int EndLayerSelection(vlState* vm, vlDisplay* d, void* layer, int32_t frame, int drawn, int planesDrawn) {
    auto* l = static_cast<vlLayer*>(layer);
    if (d->bgpic == nullptr || !LayerOf(d->bgpic, l)) return 0;
    // Another frame of an anim layer than the one it shows: nothing shown
    // has changed.
    if (l->type == VL_OBJ_ANIM && frame != l->oldState->frame) return 0;
    return OnDisplayWithLayers(d, [&] {
        // Shown again: the area the layer has now, where the window shows
        // it (a drawn layer made a brush layer for the selection kept its
        // place), and the one it has afterwards, each with border and
        // shadow; a rendering alone refreshes only the images' boxes.
        int32_t x = 0, y = 0, w = 0, h = 0;
        GetLayerBounds(vm, l, l->back, &x, &y, &w, &h);
        if (!drawn) {
            // Nothing new to render.
        } else if (!IsIdentity(l->transform.matrix) || LayerScalingInForce(d)) {
            if (const int err = RenderLayer(vm, l, VL_RENDER_NOREFRESH); err != 0) return err;
        } else {
            // The caches were made from the old pixels; the shadow and the
            // border follow the mask or alpha plane.
            if (planesDrawn) {
                FreeLayerShadowCache(l);
                FreeLayerBorderCache(l);
            }
            FreeLayerFilterCache(l);
            FreeTransformCache(l);
        }
        int32_t ax = 0, ay = 0, aw = 0, ah = 0;
        GetLayerBounds(vm, l, l->back, &ax, &ay, &aw, &ah);
        UnionRect(&x, &y, &w, &h, ax, ay, aw, ah);
        AddRectToRefresh(vm, x, y, w, h);
        return 0;
    });
}

void EndLayersSelection(vlState* vm, vlDisplay* d, int noRedraw) {
    for (vlLayer* l = FirstLayer(d->bgpic); l != nullptr; l = NextLayer(l)) l->heldBack = 0;
    if (noRedraw || d->damage == nullptr) return;
    MergeDamageRects(d->damage, d->damageCount);
    OnDisplayWithLayers(d, [&] {
        RedrawDamageRects(vm, d->damage, d->damageCount);
        return 0;
    });
}

void InstallLayerSelection() {
    SelectServices.layer = SelectLayerTarget;
    SelectServices.endLayer = EndLayerSelection;
    SelectServices.endLayersSelection = EndLayersSelection;
}
