// The text kinds of the layers library: rendering a text layer again,
// copying and freeing its text, and its border.

#include "text/textlayers.h"

#include <cstdint>

#include "core/objects.h"
#include "display/layer.h"
#include "display/layergeometry.h"
#include "platform/bitmap.h"
#include "text/textlayout.h"
#include "text/textrender.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

int CopyTextContent(const vlLayerState* from, vlLayerState* to) {
    to->content = CopyTextLayerState(static_cast<const vlTextLayerState*>(from->content));
    return to->content != nullptr ? 0 : ERR_MEM;
}

void FreeTextContent(vlLayerState* state) { FreeTextLayerState(static_cast<vlTextLayerState*>(state->content)); }

const vlLayerProvider kTextLayerProvider = {
    RenderTextLayer, CopyTextContent, FreeTextContent, MakeTextLayerBorder, nullptr, nullptr,
};

}  // namespace

// The border follows the ink of the image the layer shows.
int MakeTextLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t size,
                        int32_t* insetX, int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** bitmap,
                        vlPlane** mask, vlPlane** alpha) {
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    int32_t w = 0, h = 0;
    if (GetLayerImages(vm, layer, state, 0, 1, &b, &m, &a, &w, &h) != 0 || b == nullptr) return ERR_MEM;
    if (const int err = BuildBorderImage(b, m, a, w, h, colour, size, bitmap, mask, alpha, outW, outH); err != 0)
        return err;
    *insetX = size;
    *insetY = size;
    return 0;
}

int RenderTextLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                    vlDrawTransform* transform, uint32_t flags) {
    auto* text = static_cast<vlTextLayerState*>(state->content);
    if (text == nullptr) return 0;
    return RenderTextInLayer(vm, layer, state, text, layer->type, target, transform, flags);
}

int RenderTextInLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlTextLayerState* text, int32_t objectType,
                      vlLayerArea* target, vlDrawTransform* transform, uint32_t flags) {
    vlTextImage image{};
    // The cursor scales with a scaled font, so a Print layer keeps its
    // first line's indent.
    if (const int err = DrawText(vm, text, objectType, 0, transform, nullptr,
                                 DRAWTEXT_FORLAYER | DRAWTEXT_SCALECURSOR, &image);
        err != 0)
        return err;
    // The image is the transformed one: what an earlier render left in the
    // transformed set is stale. (SetLayerGeometry replaces the own image.)
    FreeVLBitMap(state->transformedBitmap);
    FreeMaskBitMap(state->transformedMask);
    FreeAlphaBitMap(state->transformedAlpha);
    state->transformedBitmap = nullptr;
    state->transformedMask = nullptr;
    state->transformedAlpha = nullptr;
    // The image is placed with its anchor taken from the size it is shown
    // at; the layer's geometry takes it from the requested size, which
    // the position given here makes up for.
    const vlLayerState* shown = layer->back;
    const int32_t x = SaturateInt32(int64_t{state->requestedX} + image.placedX +
                                    TruncInt32NaNZero(layer->anchorX * shown->requestedWidth));
    const int32_t y = SaturateInt32(int64_t{state->requestedY} + image.placedY +
                                    TruncInt32NaNZero(layer->anchorY * shown->requestedHeight));
    SetLayerGeometry(vm, layer, target, x, y, image.width, image.height, image.bitmap, image.mask, image.alpha,
                     flags);
    return 0;
}

void RegisterTextLayerKinds() {
    RegisterLayerProvider(VL_OBJ_TEXTOUT, &kTextLayerProvider);
    RegisterLayerProvider(VL_OBJ_PRINT, &kTextLayerProvider);
}
