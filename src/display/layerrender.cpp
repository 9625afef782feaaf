// Rendering a layer's states: the render dispatcher by layer type, the
// providers through which drawn kinds join it, RenderLayer and freeing a
// state record.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/objects.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/planeops.h"
#include "image/brush.h"
#include "image/objectdisplay.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

constexpr int32_t kMaxProviderType = 64;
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

void FreeSet(vlBitMap*& bitmap, vlPlane*& mask, vlPlane*& alpha) {
    if (bitmap != nullptr) FreeVLBitMap(bitmap);
    FreeMaskBitMap(mask);
    FreeAlphaBitMap(alpha);
    bitmap = nullptr;
    mask = nullptr;
    alpha = nullptr;
}

// A new state record with the geometry and content of from, without
// planes, caches or clip region.
vlLayerState* CopyStateRecord(int32_t type, const vlLayerState* from) {
    auto* s = static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1));
    if (s == nullptr) return nullptr;
    *s = *from;
    s->bitmap = s->transformedBitmap = s->filteredBitmap = s->borderBitmap = nullptr;
    s->mask = s->alpha = s->transformedMask = s->transformedAlpha = nullptr;
    s->filteredMask = s->filteredAlpha = s->borderMask = s->borderAlpha = s->shadowPlane = nullptr;
    s->clipRegion = nullptr;
    s->content = nullptr;
    if (from->content != nullptr) {
        const vlLayerProvider* p = GetLayerProvider(type);
        if (p == nullptr || p->copyContent == nullptr || p->copyContent(from, s) != 0) {
            FreeMemory(s);
            return nullptr;
        }
    }
    return s;
}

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

int LayOutImageLayer(vlState* vm, vlLayer* layer, vlLayerArea* target, vlDrawTransform* transform, uint32_t flags) {
    vlLayerState* old = layer->oldState;
    vlLayerState* back = layer->back;
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    int32_t iw = 0, ih = 0;
    vlImageHandle* source = nullptr;
    if (const int err = GetLayerFrameImages(vm, layer, old, 1, 0, -1, &b, &m, &a, &iw, &ih, &source); err != 0)
        return err;
    // The object's own image holds the part at its offset; the layer's own
    // and filtered images start at it.
    const bool part = (layer->type == VL_OBJ_BRUSHPART || layer->type == VL_OBJ_BGPICPART) && b != old->bitmap &&
                      b != old->filteredBitmap;
    const int32_t sx = part ? old->partX : 0, sy = part ? old->partY : 0;
    const int32_t w = std::min(old->requestedWidth, iw - sx), h = std::min(old->requestedHeight, ih - sy);
    if (b == nullptr || w <= 0 || h <= 0) return ERR_BADDIMENSIONS;
    const double anchor[2] = {layer->anchorX, layer->anchorY};
    int mode = VL_TRANSFORM_RASTER;
    if (source != nullptr && layer->type == VL_OBJ_BRUSH) {
        vlBrush* brush = nullptr;
        if (FindBrush(vm, layer->source, &brush, VL_FINDBRUSH_PENDING | VL_FINDBRUSH_HARDWARE) == 0 &&
            brush->imageType == VL_BRUSH_VECTOR)
            mode = VL_TRANSFORM_VECTOR;
    }
    vlBitMap* tb = nullptr;
    vlPlane* tm = nullptr;
    vlPlane* ta = nullptr;
    int32_t x = back->requestedX, y = back->requestedY, nw = w, nh = h;
    if (const int err = ComputeTransformedSize(vm, mode, source, b, m, a, sx, sy, back->requestedX, back->requestedY,
                                               w, h, anchor, transform->matrix, transform->smooth, &tb,
                                               m != nullptr ? &tm : nullptr, &ta, &x, &y, &nw, &nh);
        err != 0)
        return err;
    FreeSet(back->transformedBitmap, back->transformedMask, back->transformedAlpha);
    back->transformedBitmap = tb;
    back->transformedMask = tm;
    back->transformedAlpha = ta;
    // The caches of the earlier image are stale.
    FreeStateFilterCache(back);
    FreeSet(back->borderBitmap, back->borderMask, back->borderAlpha);
    FreeAlphaBitMap(back->shadowPlane);
    back->shadowPlane = nullptr;
    SetLayerGeometry(vm, layer, target, x, y, nw, nh, nullptr, nullptr, nullptr, flags);
    return 0;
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
    vlLayerState* fresh = CopyStateRecord(layer->type, old);
    if (fresh == nullptr) return ERR_MEM;
    // The back state's transformed set moves over (the renderer may reuse
    // it); a failed render gives it back.
    vlBitMap* movedBitmap = prevBack->transformedBitmap;
    vlPlane* movedMask = prevBack->transformedMask;
    vlPlane* movedAlpha = prevBack->transformedAlpha;
    fresh->transformedBitmap = movedBitmap;
    fresh->transformedMask = movedMask;
    fresh->transformedAlpha = movedAlpha;
    prevBack->transformedBitmap = nullptr;
    prevBack->transformedMask = nullptr;
    prevBack->transformedAlpha = nullptr;
    auto giveBack = [&]() {
        if (fresh->transformedBitmap == movedBitmap && fresh->transformedMask == movedMask &&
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
        auto near = [](double v) { return TruncInt32NaNZero(std::nearbyint(v)); };
        if (layer->type == VL_OBJ_LINE) {
            fresh->shownX = near(prevFront->shownX * fx);
            fresh->shownY = near(prevFront->shownY * fy);
        } else {
            fresh->requestedX = near(old->requestedX * fx);
            fresh->requestedY = near(old->requestedY * fy);
        }
    }

    const bool follow = !display && LayerScalingInForce(d);
    area.noRefresh = (mode & VL_RENDER_NOREFRESH) || follow ? 1 : 0;

    if (!display) layer->front = fresh;
    layer->back = fresh;
    const int err = RenderLayerContent(vm, layer, fresh, &area, &t,
                                       display ? VL_RENDERFLAG_LAYOUT | VL_RENDERFLAG_DISPLAY : VL_RENDERFLAG_LAYOUT);
    if (err != 0) {
        layer->front = prevFront;
        layer->back = prevBack;
        giveBack();
        FreeLayerState(vm, layer->type, fresh);
        return err;
    }
    if (!display && prevBack != prevFront && prevBack != old) {
        // A display-scaled back state: the display pass replaces it, or
        // without one it is stale.
        if (follow) {
            layer->back = prevBack;
        } else {
            FreeLayerState(vm, layer->type, prevBack);
        }
    }
    if (superseded != nullptr && superseded != layer->back) FreeLayerState(vm, layer->type, superseded);
    if (follow) return RenderLayer(vm, layer, (mode & VL_RENDER_NOREFRESH) ? 3u : 1u);
    return 0;
}

int RenderLayerBack(vlState* vm, vlLayer* layer) { return RenderLayer(vm, layer, 3); }
