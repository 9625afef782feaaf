// Rendering a layer's states: the render dispatcher by layer type, the
// providers through which drawn kinds join it, RenderLayer and freeing a
// state record.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/objects.h"
#include "display/asyncdraw.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layerchain.h"
#include "display/layergeometry.h"
#include "display/planeops.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/objectdisplay.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "plugins/imagehandle.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

constexpr int32_t kMaxProviderType = VL_LAYER_PROVIDER_TYPES;
const vlLayerProvider* Providers[kMaxProviderType] = {};

}  // namespace

void RegisterLayerProvider(int32_t type, const vlLayerProvider* provider) {
    if (type >= 0 && type < kMaxProviderType) Providers[type] = provider;
}

const vlLayerProvider* GetLayerProvider(int32_t type) {
    return type >= 0 && type < kMaxProviderType ? Providers[type] : nullptr;
}

void FreeLayerState(vlState* vm, int32_t type, vlLayerState* state) {
    if (state == nullptr) return;
    FreeLayerStateBitmaps(vm, state);
    if (state->content != nullptr) {
        if (const vlLayerProvider* p = GetLayerProvider(type); p != nullptr && p->freeContent != nullptr) {
            p->freeContent(state);
        }
        state->content = nullptr;
    }
    FreeMemory(state);
}

namespace {

bool IsTextType(int32_t type) {
    return type == VL_OBJ_TEXTOBJECT || type == VL_OBJ_TEXTOUT || type == VL_OBJ_PRINT;
}

bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }
constexpr double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};

}  // namespace

vlLayerState* CopyLayerStateRecord(int32_t type, const vlLayerState* from, int content) {
    auto* s = static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1));
    if (s == nullptr) return nullptr;
    *s = *from;
    s->bitmap = s->transformedBitmap = s->filteredBitmap = s->borderBitmap = nullptr;
    s->mask = s->alpha = s->transformedMask = s->transformedAlpha = nullptr;
    s->filteredMask = s->filteredAlpha = s->borderMask = s->borderAlpha = s->shadowPlane = nullptr;
    s->clipRegion = nullptr;
    s->content = nullptr;
    s->effectBitmap = nullptr;
    s->effectMask = s->effectAlpha = nullptr;
    if (content && from->content != nullptr) {
        const vlLayerProvider* p = GetLayerProvider(type);
        if (p == nullptr || p->copyContent == nullptr || p->copyContent(from, s) != 0) {
            FreeMemory(s);
            return nullptr;
        }
    }
    return s;
}

namespace {

// A private copy of a clip region under the matrix about the point
// (ax, ay): its rectangle becomes the bounds of the turned rectangle, a
// shape turns with it. NULL when out of memory.
vlClipRegion* TransformedClipCopy(vlState* vm, const vlClipRegion* from, const double m[4], double ax, double ay) {
    auto* c = static_cast<vlClipRegion*>(AllocMemory(sizeof(vlClipRegion), 1));
    if (c == nullptr) return nullptr;
    c->type = from->type;
    c->layerStateCopy = 1;
    const double anchor[2] = {from->width > 0 ? (ax - from->x) / from->width : 0.0,
                              from->height > 0 ? (ay - from->y) / from->height : 0.0};
    int32_t x = from->x, y = from->y, w = from->width, h = from->height;
    vlPlane* shape = nullptr;
    if (from->shape != nullptr && !IsIdentity(m)) {
        vlBitMap* carrier = AllocVLBitMapPlain(std::max(1, from->width), std::max(1, from->height));
        vlBitMap* outBitmap = nullptr;
        const int err = carrier == nullptr
                            ? ERR_MEM
                            : ComputeTransformedSize(vm, VL_TRANSFORM_RASTER, nullptr, carrier, from->shape, nullptr, 0,
                                                     0, from->x, from->y, from->width, from->height, anchor, m, 0,
                                                     &outBitmap, &shape, nullptr, &x, &y, &w, &h);
        if (carrier != nullptr) FreeVLBitMap(carrier);
        if (outBitmap != nullptr) FreeVLBitMap(outBitmap);
        if (err != 0 || shape == nullptr) {
            FreeMaskBitMap(shape);
            FreeMemory(c);
            return nullptr;
        }
    } else {
        if (!IsIdentity(m)) GetTransformedBounds(from->x, from->y, from->width, from->height, m, &x, &y, &w, &h,
                                                 anchor[0], anchor[1]);
        if (from->shape != nullptr) {
            shape = CopyMaskBitMap(nullptr, from->shape, from->width, from->height);
            if (shape == nullptr) {
                FreeMemory(c);
                return nullptr;
            }
        }
    }
    if (ClampRegionOrigin(&x, &y, &w, &h, &shape, 0, 1) != 0) {
        FreeMaskBitMap(shape);
        FreeMemory(c);
        return nullptr;
    }
    c->x = x;
    c->y = y;
    c->width = std::max(0, w);
    c->height = std::max(0, h);
    c->shape = shape;
    c->shapeBytesPerRow = shape != nullptr ? shape->bytesPerRow : 0;
    return c;
}

vlLayerArea ShownArea(const vlLayerState* s) { return {s->shownX, s->shownY, s->shownWidth, s->shownHeight, 0}; }

}  // namespace

int RenderLayerContent(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                       vlDrawTransform* transform, uint32_t flags) {
    switch (layer->type) {
        case VL_OBJ_BRUSH:
        case VL_OBJ_BRUSHPART:
        case VL_OBJ_BGPICPART:
            return DisplayObjectCore(vm, layer, target, layer->type, layer->source, 0, state->partX, state->partY,
                                     state->requestedX, state->requestedY, state->requestedWidth,
                                     state->requestedHeight,
                                     layer->type == VL_OBJ_BGPICPART && state->bitmap != nullptr ? 1 : 0, 0, transform,
                                     nullptr, nullptr, nullptr, flags);
        case VL_OBJ_ANIM:
            return DisplayObjectCore(vm, layer, target, layer->type, layer->source, state->frame, 0, 0,
                                     state->requestedX, state->requestedY, state->requestedWidth,
                                     state->requestedHeight, 0, 0, transform, nullptr, nullptr, nullptr, flags);
        default:
            if (const vlLayerProvider* p = GetLayerProvider(layer->type); p != nullptr && p->render != nullptr) {
                return p->render(vm, layer, state, target, transform, flags);
            }
            return 0;
    }
}

int32_t ScaledLayerCoordinate(int32_t v, double factor) { return TruncInt32NaNZero(std::nearbyint(v * factor)); }

void PlaceScaledBackState(vlLayer* layer, double fx, double fy) {
    vlLayerState* back = layer->back;
    if (layer->type == VL_OBJ_LINE) {
        // A line's pass scales the shown position of its ends' box.
        back->shownX = ScaledLayerCoordinate(layer->front->shownX, fx);
        back->shownY = ScaledLayerCoordinate(layer->front->shownY, fy);
        return;
    }
    // Rendering is the same at every whole position, so the image keeps
    // its offset from the requested position.
    const vlLayerState* old = layer->oldState;
    const int32_t x = ScaledLayerCoordinate(old->requestedX, fx), y = ScaledLayerCoordinate(old->requestedY, fy);
    back->shownX = SaturateInt32(int64_t{back->shownX} + (int64_t{x} - back->requestedX));
    back->shownY = SaturateInt32(int64_t{back->shownY} + (int64_t{y} - back->requestedY));
    back->requestedX = x;
    back->requestedY = y;
}

int RenderLayer(vlState* vm, vlLayer* layer, uint32_t mode) {
    vlDisplay* d = CurrentDisplay;
    const bool display = (mode & VL_RENDER_DISPLAY) != 0;
    vlDrawTransform t = layer->transform;
    if (IsTextType(layer->type)) UpdateFreeTransformFlag(&t);
    double fx = 1.0, fy = 1.0;
    if (display && d != nullptr) {
        fx = d->scaleFactorX;
        fy = d->scaleFactorY;
        t.matrix[0] *= fx;
        t.matrix[1] *= fx;
        t.scaleX *= fx;
        t.matrix[2] *= fy;
        t.matrix[3] *= fy;
        t.scaleY *= fy;
        t.smooth = int32_t(d->smoothScale);
        if (std::fabs(fx - fy) > 0.01) t.layerMatrixFlag = 1;
    }

    vlLayerState* old = layer->oldState;
    vlLayerState* prevFront = layer->front;
    vlLayerState* prevBack = layer->back;
    vlLayerState* fresh = CopyLayerStateRecord(layer->type, old, 1);
    if (fresh == nullptr) return ERR_MEM;
    // The back state's transformed set moves over (the renderer may reuse
    // it); a failed render gives it back. A display pass takes it only from
    // a display-scaled back state of its own: a back state that is the
    // front (or old) state keeps showing its set, and ConvertToBrush and
    // the unscaled passes read it there.
    const bool borrow = !display || (prevBack != prevFront && prevBack != old);
    vlBitMap* movedBitmap = borrow ? prevBack->transformedBitmap : nullptr;
    vlPlane* movedMask = borrow ? prevBack->transformedMask : nullptr;
    vlPlane* movedAlpha = borrow ? prevBack->transformedAlpha : nullptr;
    fresh->transformedBitmap = movedBitmap;
    fresh->transformedMask = movedMask;
    fresh->transformedAlpha = movedAlpha;
    if (borrow) {
        prevBack->transformedBitmap = nullptr;
        prevBack->transformedMask = nullptr;
        prevBack->transformedAlpha = nullptr;
    }
    auto giveBack = [&]() {
        if (borrow && fresh->transformedBitmap == movedBitmap && fresh->transformedMask == movedMask &&
            fresh->transformedAlpha == movedAlpha) {
            prevBack->transformedBitmap = movedBitmap;
            prevBack->transformedMask = movedMask;
            prevBack->transformedAlpha = movedAlpha;
            fresh->transformedBitmap = nullptr;
            fresh->transformedMask = nullptr;
            fresh->transformedAlpha = nullptr;
        }
    };

    // The rectangle rendered over, and the record the new one supersedes.
    vlLayerArea area{};
    vlLayerState* superseded = nullptr;
    if (!display) {
        area = ShownArea(prevFront);
        if (prevFront != old) superseded = prevFront;
    } else if (mode & VL_RENDER_INPLACE) {
        area = ShownArea(fresh);
        area.width = -1;
        if (prevBack != prevFront && prevBack != old) superseded = prevBack;
    } else if (prevFront == prevBack) {
        area = ShownArea(prevBack);
    } else if (prevBack == old) {
        area = ShownArea(prevFront);
    } else {
        area = ShownArea(prevBack);
        superseded = prevBack;
    }

    // The clip region: turned with the layer; with "no clip transform" a
    // normal render keeps it as it is, and a display pass scales it by
    // the display alone.
    const vlLayerState* clipFrom = display ? prevFront : old;
    if (clipFrom->clipRegion != nullptr) {
        if (!display && layer->noClipTransform) {
            fresh->clipRegion = old->clipRegion->layerStateCopy
                                    ? TransformedClipCopy(vm, old->clipRegion, kIdentity, 0.0, 0.0)
                                    : old->clipRegion;
        } else if (display) {
            const double scale[4] = {fx, 0.0, 0.0, fy};
            fresh->clipRegion = TransformedClipCopy(vm, clipFrom->clipRegion, scale, 0.0, 0.0);
        } else {
            fresh->clipRegion = TransformedClipCopy(vm, old->clipRegion, t.matrix, old->requestedX, old->requestedY);
        }
        if (fresh->clipRegion == nullptr) {
            giveBack();
            FreeLayerState(vm, layer->type, fresh);
            return ERR_MEM;
        }
    }

    if (display) {
        if (layer->type == VL_OBJ_LINE) {
            fresh->shownX = ScaledLayerCoordinate(prevFront->shownX, fx);
            fresh->shownY = ScaledLayerCoordinate(prevFront->shownY, fy);
        } else {
            fresh->requestedX = ScaledLayerCoordinate(old->requestedX, fx);
            fresh->requestedY = ScaledLayerCoordinate(old->requestedY, fy);
        }
    }

    const bool follow = !display && LayerScalingInForce(d);
    area.noRefresh = (mode & VL_RENDER_NOREFRESH) || follow ? 1 : 0;

    if (!display) layer->front = fresh;
    layer->back = fresh;
    InvalidateLayerBoxes();
    const int err = RenderLayerContent(vm, layer, fresh, &area, &t,
                                       display ? VL_RENDERFLAG_LAYOUT | VL_RENDERFLAG_DISPLAY : VL_RENDERFLAG_LAYOUT);
    if (err != 0) {
        layer->front = prevFront;
        layer->back = prevBack;
        InvalidateLayerBoxes();
        giveBack();
        FreeLayerState(vm, layer->type, fresh);
        return err;
    }
    if (!display && prevBack != prevFront && prevBack != old) {
        // A display-scaled back state: the display pass replaces it, or
        // without one it is stale.
        if (follow) {
            layer->back = prevBack;
            InvalidateLayerBoxes();
        } else {
            FreeLayerState(vm, layer->type, prevBack);
        }
    }
    if (superseded != nullptr && superseded != layer->back) FreeLayerState(vm, layer->type, superseded);
    if (follow) return RenderLayer(vm, layer, (mode & VL_RENDER_NOREFRESH) ? 3u : 1u);
    return 0;
}

int RenderLayerBack(vlState* vm, vlLayer* layer) { return RenderLayer(vm, layer, 3); }

namespace {

// A display-scaled back state goes; the back is the front state again.
void DropBackState(vlState* vm, vlLayer* l) {
    vlLayerState* back = l->back;
    if (back == l->front || back == l->oldState) return;
    l->back = l->front;
    InvalidateLayerBoxes();
    FreeLayerState(vm, l->type, back);
}

}  // namespace

int RefreshBGPicLayers(vlState* vm, vlDisplay* display, vlBGPic* bgpic) {
    vlDisplay* const savedDisplay = CurrentDisplay;
    vlBGPic* const savedBGPic = CurrentBGPic;
    CurrentDisplay = display;
    CurrentBGPic = bgpic;
    int err = 0;
    // Without scaling in force (factors 1.0) the display shows the front
    // states themselves: front and back become one record.
    const bool scaled = LayerScalingInForce(display);
    for (vlLayer* l = FirstLayer(bgpic); l != nullptr && err == 0; l = NextLayer(l)) {
        const vlLayerState* const back = l->back;
        if (scaled) {
            err = RenderLayerBack(vm, l);
        } else {
            DropBackState(vm, l);
        }
        // A job drawing into the layer keeps its images and its source in
        // the back state that went: it is told, and takes them anew.
        if (l->back != back && IsAsyncDrawSource(l)) BroadcastAsyncDraw(ADC_LAYERCHANGED, l);
    }
    CurrentDisplay = savedDisplay;
    CurrentBGPic = savedBGPic;
    return err;
}

int CommitBGPicBuffers(vlState* vm, vlDisplay* display, vlBGPic* bgpic, int show) {
    // The displayed set goes where no other set shares it.
    vlImageSet& shown = bgpic->displayed;
    const vlImageSet& keep1 = bgpic->unscaled;
    const vlImageSet& keep2 = bgpic->second;
    if (shown.bitmap != nullptr && shown.bitmap != keep1.bitmap && shown.bitmap != keep2.bitmap)
        FreeVLBitMap(shown.bitmap);
    if (shown.mask != keep1.mask && shown.mask != keep2.mask) FreeMaskBitMap(shown.mask);
    if (shown.alpha != keep1.alpha && shown.alpha != keep2.alpha) FreeAlphaBitMap(shown.alpha);
    shown = bgpic->second;
    bgpic->displayedWidth = bgpic->secondWidth;
    bgpic->displayedHeight = bgpic->secondHeight;
    if (show && display != nullptr) {
        if (const int err = CopyBGPicToDisplayBuffers(display, bgpic, 1); err != 0) return err;
        RedrawDisplay(vm, display, 0);
    }
    // Front and back are one record again; the front keeps the image it
    // was rendered with (no blank planes are handed out).
    for (vlLayer* l = FirstLayer(bgpic); l != nullptr; l = NextLayer(l)) {
        const bool dropped = l->back != l->front && l->back != l->oldState;
        DropBackState(vm, l);
        // A job drawing into the layer keeps its own planes in the back
        // state: it is told, and rebuilds them.
        if (dropped && IsAsyncDrawSource(l)) BroadcastAsyncDraw(ADC_LAYERCHANGED, l);
    }
    return 0;
}

namespace {

bool IsDrawnType(int32_t type) {
    switch (type) {
        case VL_OBJ_TEXTOBJECT:
        case VL_OBJ_TEXTOUT:
        case VL_OBJ_PRINT:
        case VL_OBJ_BOX:
        case VL_OBJ_CIRCLE:
        case VL_OBJ_ELLIPSE:
        case VL_OBJ_LINE:
        case VL_OBJ_POLYGON:
        case VL_OBJ_ARC:
        case VL_OBJ_VECTORPATH: return true;
        default: return false;
    }
}

// The pixels of a drawn layer as a set of its own: a copy of a text
// object's image, else the old state's planes, rendered at the identity
// transform first when the state has none (a transformed layer). *owned
// tells whether the set is a copy the caller must free on failure. A text
// object scaled or turned itself (ScaleTextObject, RotateTextObject) has
// an image of another size than the layer's own picture, which the layer
// lays out from the text under its transform: it is rendered as the other
// drawn layers are (its image, cut to the layer's size and turned again
// by the layer's transform, showed another picture).
int DrawnLayerPixels(vlState* vm, vlLayer* layer, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                     int32_t* width, int32_t* height, bool* owned) {
    vlLayerState* old = layer->oldState;
    const vlLayerProvider* p = GetLayerProvider(layer->type);
    *owned = false;
    if (layer->type == VL_OBJ_TEXTOBJECT) {
        vlBitMap* b = nullptr;
        vlPlane* m = nullptr;
        vlPlane* a = nullptr;
        if (p == nullptr || p->sourceImages == nullptr) return ERR_WRONGUSAGE;
        if (const int err = p->sourceImages(vm, layer, old, &b, &m, &a, width, height); err != 0) return err;
        if (b == nullptr) return ERR_WRONGUSAGE;
        if (*width == old->requestedWidth && *height == old->requestedHeight) {
            *owned = true;
            *width = std::min(*width, b->width);
            *height = std::min(*height, b->height);
            return CopyBitmapSet(b, m, a, 0, 0, *width, *height, 0, bitmap, m != nullptr ? mask : nullptr,
                                 a != nullptr ? alpha : nullptr) == 0
                       ? 0
                       : ERR_MEM;
        }
    }
    if (old->bitmap == nullptr) {
        // The layout writes the back state: the old state takes the
        // untransformed image for the moment.
        vlDrawTransform t = layer->transform;
        std::memcpy(t.matrix, kIdentity, sizeof t.matrix);
        t.scaleX = t.scaleY = 1.0;
        t.rotate = 0.0;
        t.userMatrixGiven = 0;
        t.layerMatrixFlag = 0;
        vlLayerState* const front = layer->front;
        vlLayerState* const back = layer->back;
        layer->front = layer->back = old;
        InvalidateLayerBoxes();
        vlLayerArea area = ShownArea(old);
        area.noRefresh = 1;
        const int err = RenderLayerContent(vm, layer, old, &area, &t, VL_RENDERFLAG_LAYOUT);
        layer->front = front;
        layer->back = back;
        InvalidateLayerBoxes();
        if (err != 0) return err;
        if (old->bitmap == nullptr) return ERR_WRONGUSAGE;
    }
    *bitmap = old->bitmap;
    *mask = old->mask;
    *alpha = old->alpha;
    *width = std::min(old->shownWidth, old->bitmap->width);
    *height = std::min(old->shownHeight, old->bitmap->height);
    return 0;
}

// A drawn layer becomes a layer of a brush made of its pixels (automatic
// id, pending free, so it lives as long as a layer shows it), with one
// image state that keeps the old state's geometry and clip region.
int TurnIntoBrushLayerCore(vlState* vm, vlLayer* layer) {
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t w = 0, h = 0;
    bool owned = false;
    if (const int err = DrawnLayerPixels(vm, layer, &bitmap, &mask, &alpha, &w, &h, &owned); err != 0) return err;
    auto dropCopy = [&] {
        if (!owned) return;
        FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
        FreeAlphaBitMap(alpha);
    };
    if (w < 1 || h < 1) {
        dropCopy();
        return ERR_WRONGUSAGE;
    }
    auto* fresh = static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1));
    if (fresh == nullptr) {
        dropCopy();
        return ERR_MEM;
    }
    vlObjectId id = AutomaticObjectId();
    vlBrush* brush = nullptr;
    if (AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, w, h, w, 0, nullptr, bitmap, uint32_t(-1), mask, alpha, &brush) !=
        0) {
        FreeMemory(fresh);
        dropCopy();
        return ERR_MEM;
    }
    brush->pendingFree = 1;
    vlLayerState* old = layer->oldState;
    if (!owned) {
        // The brush has the planes now.
        old->bitmap = nullptr;
        old->mask = nullptr;
        old->alpha = nullptr;
    }
    fresh->clipRegion = old->clipRegion;
    old->clipRegion = nullptr;
    fresh->requestedX = old->requestedX;
    fresh->requestedY = old->requestedY;
    fresh->requestedWidth = old->requestedWidth;
    fresh->requestedHeight = old->requestedHeight;
    fresh->shownX = old->shownX;
    fresh->shownY = old->shownY;
    fresh->anchoredX = old->anchoredX;
    fresh->anchoredY = old->anchoredY;
    fresh->shownWidth = w;
    fresh->shownHeight = h;
    FreeLayerStates(vm, layer);
    layer->oldState = layer->front = layer->back = fresh;
    InvalidateLayerBoxes();
    layer->type = VL_OBJ_BRUSH;
    layer->source = {0, id.handle};
    // A transformed layer shows its new image transformed.
    if (!IsIdentity(layer->transform.matrix) || LayerScalingInForce(CurrentDisplay)) {
        return RenderLayer(vm, layer, VL_RENDER_NOREFRESH);
    }
    return 0;
}

int TurnIntoBrushLayer(vlState* vm, vlLayer* layer) {
    // The layer shows its new image where it showed the old: turned or
    // scaled again from the pixels, its box and edge pixels may differ from
    // the drawn shape's, and what lies in either box is shown anew (a
    // selection ended with nothing drawn refreshes only the new box).
    int32_t ox = 0, oy = 0, ow = 0, oh = 0;
    GetLayerBounds(vm, layer, layer->back, &ox, &oy, &ow, &oh);
    const int err = TurnIntoBrushLayerCore(vm, layer);
    int32_t nx = 0, ny = 0, nw = 0, nh = 0;
    GetLayerBounds(vm, layer, layer->back, &nx, &ny, &nw, &nh);
    UnionRect(&ox, &oy, &ow, &oh, nx, ny, nw, nh);
    if (!layer->hidden && !layer->heldBack) AddRectToRefresh(vm, ox, oy, ow, oh);
    return err;
}

}  // namespace

int GetLayerImage(vlState* vm, vlLayer* layer, int32_t frame, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                  int32_t* width, int32_t* height) {
    if (IsAsyncDrawSource(layer)) return ERR_RENDERADLAYER;
    if (IsDrawnType(layer->type)) {
        if (const int err = TurnIntoBrushLayer(vm, layer); err != 0) return err;
    }
    switch (layer->type) {
        case VL_OBJ_BRUSH:
        case VL_OBJ_BRUSHPART: {
            vlBrush* b = nullptr;
            if (const int err = FindLayerBrush(vm, layer, &b); err != 0) return err;
            void* record = b;
            if (const int err = PrivatizeLayerSource(
                    vm, layer, VL_OBJ_BRUSH, &record, b->pendingFree,
                    [](vlState* L, void* r, vlObjectId* id) { return DuplicateBrush(L, static_cast<vlBrush*>(r), id, 1); });
                err != 0)
                return err;
            b = static_cast<vlBrush*>(record);
            // The copy lives as long as a layer shows it, as a plain raster
            // image.
            b->pendingFree = 1;
            if (b->source != nullptr) ReleaseImageHandle(b->source);
            b->source = nullptr;
            b->imageType = VL_BRUSH_RASTER;
            *bitmap = b->bitmap;
            *mask = b->mask;
            *alpha = b->alpha;
            *width = b->width;
            *height = b->height;
            return 0;
        }
        case VL_OBJ_BGPICPART: {
            vlLayerState* old = layer->oldState;
            if (old->bitmap != nullptr) {
                *bitmap = old->bitmap;
                *mask = old->mask;
                *alpha = old->alpha;
                *width = old->requestedWidth;
                *height = old->requestedHeight;
                return 0;
            }
            vlBGPic* p = nullptr;
            if (const int err = FindBGPic(vm, layer->source, &p, VL_FINDBGPIC_PENDING); err != 0) return err;
            void* record = p;
            if (const int err = PrivatizeLayerSource(
                    vm, layer, VL_OBJ_BGPIC, &record, p->pendingFree,
                    [](vlState* L, void* r, vlObjectId* id) { return DuplicateBGPic(L, static_cast<vlBGPic*>(r), id); });
                err != 0)
                return err;
            p = static_cast<vlBGPic*>(record);
            p->pendingFree = 1;
            if (p->source != nullptr) ReleaseImageHandle(p->source);
            p->source = nullptr;
            p->kind = VL_BGPIC_RASTER;
            FreeBGPicImages(p);
            p->secondWidth = p->displayedWidth = p->unscaledWidth;
            p->secondHeight = p->displayedHeight = p->unscaledHeight;
            *bitmap = p->unscaled.bitmap;
            *mask = p->unscaled.mask;
            *alpha = p->unscaled.alpha;
            *width = p->unscaledWidth;
            *height = p->unscaledHeight;
            return 0;
        }
        default: {
            const vlLayerProvider* p = GetLayerProvider(layer->type);
            if (p == nullptr || p->privateImage == nullptr) return ERR_WRONGUSAGE;
            return p->privateImage(vm, layer, frame, bitmap, mask, alpha, width, height);
        }
    }
}
