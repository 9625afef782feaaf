#include "image/drawlines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "display/damage.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layergeometry.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/drawpixels.h"
#include "image/select.h"
#include "image/shaperender.h"
#include "pixel/drawstyle.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/winoutput.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

bool HasShapedClip(const vlBGPic* canvas) {
    return canvas != nullptr && canvas->clipRegion != nullptr && canvas->clipRegion->shape != nullptr;
}

// The rectangle drawing may touch: the canvas's clip region, else the
// canvas.
void DrawableRect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    *x = *y = 0;
    CanvasSize(w, h);
    if (CurrentBGPic != nullptr && CurrentBGPic->clipRegion != nullptr) {
        const vlClipRegion* r = CurrentBGPic->clipRegion;
        *x = r->x;
        *y = r->y;
        *w = r->width;
        *h = r->height;
    }
}

// The one-pixel opaque line straight into the display's window and its
// background copy. false when it must take the image road instead.
bool DrawLineOnDisplay(vlDisplay* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb) {
    int32_t cx = 0, cy = 0, cw = 0, ch = 0;
    DrawableRect(&cx, &cy, &cw, &ch);
    if (cw < 1 || ch < 1) return true;
    if (!ClipSegmentToRange(&x1, &y1, &x2, &y2, cx, cx + cw - 1)) return true;
    if (!ClipSegmentToRange(&y1, &x1, &y2, &x2, cy, cy + ch - 1)) return true;
    // The interpolation may leave an end a pixel outside on the first axis.
    x1 = std::clamp(x1, cx, cx + cw - 1);
    x2 = std::clamp(x2, cx, cx + cw - 1);
    const int32_t bx = std::min(x1, x2), by = std::min(y1, y2);
    if (RectOverlapsSprites(CurrentBGPic, bx, by, std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1)) return false;
    // Layers kept while layers are off lie over the line.
    if (!IsListEmpty(&CurrentBGPic->layers)) return false;
    if (d->backgroundCopy == nullptr) return true;
    if (DisplayIsScaled(d) && d->backBuffer != nullptr) {
        DrawLineVL(d->backgroundCopy, x1, y1, x2, y2, rgb);
        DrawLineVL(d->backBuffer, x1, y1, x2, y2, rgb);
        int32_t w = 0, h = 0;
        CanvasSize(&w, &h);
        UpdateDisplayRect(d->backBuffer, 0, 0, d, 0, 0, w, h, UPD_SCALE);
    } else {
        if (!(d->flags & DISPF_HIDDEN)) DrawLineDisplay(d, x1, y1, x2, y2, rgb);
        DrawLineVL(d->backgroundCopy, x1, y1, x2, y2, rgb);
    }
    return true;
}

// The one-pixel line into the selected object's planes.
void DrawLineIntoSelection(vlDisplay* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb,
                           int32_t transparency, int antialias) {
    int32_t w = 0, h = 0;
    CanvasSize(&w, &h);
    const vlClipRegion* clip = CurrentBGPic != nullptr ? CurrentBGPic->clipRegion : nullptr;
    const int32_t line[4] = {x1, y1, x2, y2};
    if (d->outputBitmap != nullptr) {
        PlotShape(0, 0, w, h, d->outputBitmap, nullptr, 0, rgb, transparency, MASKVANILLACOPY, 0, d->outputMask,
                  d->outputAlpha, clip, nullptr, line, 1, antialias, 0);
    } else if (d->outputMask != nullptr) {
        PlotShape(0, 0, w, h, nullptr, nullptr, 0, rgb, transparency, MaskMode, 0, d->outputMask, nullptr, clip,
                  nullptr, line, 1, antialias, 0);
    } else if (d->outputAlpha != nullptr) {
        // The alpha intensity setting is the opacity; at -1 the line keeps
        // its own opacity and anti-aliasing.
        const bool own = AlphaIntensity == VANILLACOPY;
        PlotShape(0, 0, w, h, nullptr, nullptr, 0, rgb, own ? 0 : 255 - std::clamp(AlphaIntensity, 0, 255), MaskMode,
                  0, nullptr, d->outputAlpha, clip, nullptr, line, 1, own ? antialias : 0, 0);
    }
    if (d->doubleBuffer)
        AddDamageRect(d, std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
}

}  // namespace

int DrawLinePrimitive(vlState* vm, void* layer, void* area, const vlDrawStyle* style, int32_t minX, int32_t minY,
                      int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, int32_t thickness,
                      vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    vlDisplay* const d = CurrentDisplay;
    const bool relayout = (flags & VL_PRIM_RELAYOUT) != 0;
    if (d == nullptr && !relayout) return 0;
    // Laying a LINE layer out again draws for that layer whatever the
    // output.
    const bool layers = relayout || (d->layersOn && !DrawsIntoSelection(d));
    if ((flags & VL_PRIM_HIDDEN) && !layers) return 0;
    if (!layers) {
        if (const int err = PrepareOutputForDrawing(vm); err != 0) return err;
    }
    const double anchorX = transform != nullptr ? transform->anchorX : 0.0;
    const double anchorY = transform != nullptr ? transform->anchorY : 0.0;
    x1 = ResolveXPos(x1, 1, 0, anchorX);
    y1 = ResolveYPos(y1, 1, 0, anchorY);
    x2 = ResolveXPos(x2, 1, 0, anchorX);
    y2 = ResolveYPos(y2, 1, 0, anchorY);

    // What a LINE layer keeps: its position is the caller's, its size the
    // ends' box.
    vlShapeState state{};
    if (layers && !relayout) {
        if (style != nullptr) state.style = *style;
        state.lineX1 = x1;
        state.lineY1 = y1;
        state.lineX2 = x2;
        state.lineY2 = y2;
        state.lineThickness = thickness;
        state.colour = colour;
        state.x = minX;
        state.y = minY;
        state.width = SaturateInt32(std::llabs(int64_t{x2} - x1) + 1);
        state.height = SaturateInt32(std::llabs(int64_t{y2} - y1) + 1);
    }
    const int32_t position =
        (flags & VL_PRIM_REBUILD) ? static_cast<int32_t>(reinterpret_cast<intptr_t>(layer)) : -1;

    if (transform != nullptr && !IsIdentity(transform->matrix)) {
        if (layers && !relayout) {
            // The layer machinery renders the turned line.
            return InsertPrimitiveLayer(vm, VL_SHAPE_LINE, minX, minY, state.width, state.height, transform, tags,
                                        nullptr, nullptr, nullptr, &state, position, flags | VL_PRIM_LAYERADDED);
        }
        // Both ends turn about the anchor of the line's box.
        const double* m = transform->matrix;
        const int64_t w = std::llabs(int64_t{x2} - x1) + 1, h = std::llabs(int64_t{y2} - y1) + 1;
        const int64_t px = std::min(x1, x2) + TruncInt32NaNZero(double(w) * anchorX);
        const int64_t py = std::min(y1, y2) + TruncInt32NaNZero(double(h) * anchorY);
        auto turn = [&](int32_t* x, int32_t* y) {
            const double dx = double(*x - px), dy = double(*y - py);
            *x = SaturateInt32(px + TruncInt32NaNZero(m[0] * dx + m[2] * dy));
            *y = SaturateInt32(py + TruncInt32NaNZero(m[1] * dx + m[3] * dy));
        };
        turn(&x1, &y1);
        turn(&x2, &y2);
        thickness = RoundInt32NaNMin(double(thickness) * std::fabs(m[0]));
    }
    thickness = std::clamp(thickness, 1, VL_LINE_MAXTHICKNESS);
    const uint32_t rgb = colour & 0xFFFFFF;
    const int32_t transparency = int32_t(colour >> 24);
    const int antialias = style != nullptr && (style->formFlags & ANTIALIAS) ? 1 : 0;

    if (!layers && d->outputKind == VL_OUTPUT_DISPLAY && !HasShapedClip(CurrentBGPic) && transparency == 0 &&
        !antialias && thickness == 1 && CurrentBGPic != nullptr && CurrentBGPic->displayed.alpha == nullptr &&
        !(VideoOnDisplayHook != nullptr && VideoOnDisplayHook(d))) {
        if (DrawLineOnDisplay(d, x1, y1, x2, y2, rgb)) return 0;
    }
    if (!layers && DrawsIntoSelection(d) && thickness == 1) {
        DrawLineIntoSelection(d, x1, y1, x2, y2, rgb, transparency, antialias);
        return 0;
    }

    // The image road: the segment's box, grown for thick and anti-aliased
    // pens.
    int64_t ix = std::min(x1, x2), iy = std::min(y1, y2);
    int64_t iw = std::llabs(int64_t{x2} - x1) + 1, ih = std::llabs(int64_t{y2} - y1) + 1;
    int64_t shift = 0;
    if (antialias && thickness > 1) {
        iw += 5;
        ih += 5;
        shift += 2;
    }
    if (thickness > 1) {
        iw += thickness;
        ih += thickness;
        shift += thickness / 2;
    }
    ix -= shift;
    iy -= shift;
    if (iw > 65536 || ih > 65536) return ERR_MEM;
    const int32_t w = int32_t(iw), h = int32_t(ih);
    vlBitMap* bitmap = AllocVLBitMapPlain(w, h);
    const bool solid = transparency == 0 && !antialias;
    vlPlane* mask = bitmap != nullptr && solid ? AllocMaskBitMap(bitmap, w, h, 1) : nullptr;
    vlPlane* alpha = bitmap != nullptr && !solid ? AllocAlphaBitMap(w, h, 1) : nullptr;
    if (bitmap == nullptr || (mask == nullptr && alpha == nullptr)) {
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        return ERR_MEM;
    }
    // Every pixel in the colour: the mask or the coverage alone shapes the
    // line, and a smooth scale of the image blends no stray pixels in.
    RectFill(bitmap, 0, 0, w, h, rgb);
    const int32_t line[4] = {int32_t(x1 - ix), int32_t(y1 - iy), int32_t(x2 - ix), int32_t(y2 - iy)};
    PlotShape(0, 0, w, h, bitmap, nullptr, 0, rgb, transparency, MASKVISIBLE, 0, mask, alpha, nullptr, nullptr, line,
              thickness, antialias, 0);
    if (relayout) {
        // The ends carry their anchor already: the image goes where they
        // put it (SetLayerGeometry takes off the anchor offset of the
        // requested size, given back here). A layer-scaled display's pass
        // keeps the position its render scaled.
        auto* l = static_cast<vlLayer*>(layer);
        const vlLayerState* back = l->back;
        const int32_t keepX = (flags & VL_PRIM_DISPLAYPASS) ? back->shownX : int32_t(ix);
        const int32_t keepY = (flags & VL_PRIM_DISPLAYPASS) ? back->shownY : int32_t(iy);
        SetLayerGeometry(vm, l, static_cast<vlLayerArea*>(area),
                         SaturateInt32(int64_t{keepX} + TruncInt32NaNZero(l->anchorX * back->requestedWidth)),
                         SaturateInt32(int64_t{keepY} + TruncInt32NaNZero(l->anchorY * back->requestedHeight)), w, h,
                         bitmap, mask, alpha, flags);
        return 0;
    }
    if (layers) {
        if (const int err = InsertPrimitiveLayer(vm, VL_SHAPE_LINE, int32_t(ix), int32_t(iy), w, h, transform, tags,
                                                 bitmap, mask, alpha, &state, position, flags | VL_PRIM_LAYERADDED);
            err != 0)
            return err;
        return ShowNewShapeLayer(vm, bitmap, mask, alpha, int32_t(ix), int32_t(iy), w, h, tags, flags);
    }
    const int err = PlaceDrawnImage(vm, bitmap, &mask, &alpha, int32_t(ix), int32_t(iy), w, h, tags);
    FreeVLBitMap(bitmap);
    FreeMaskBitMap(mask);
    FreeAlphaBitMap(alpha);
    return err;
}
