// The shape kinds of the layers library: drawing a shape layer again from
// its state, copying and freeing the state, the border drawn from the
// shape's outline, and the unfilled shape that its border stands for.

#include "image/shapelayers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/objects.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "image/drawlines.h"
#include "image/drawpixels.h"
#include "image/shaperender.h"
#include "image/shapes.h"
#include "pixel/drawstyle.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

const vlShapeState* ShapeOf(const vlLayerState* state) { return static_cast<const vlShapeState*>(state->content); }

int CopyShapeContent(const vlLayerState* from, vlLayerState* to) {
    to->content = CopyShapeState(ShapeOf(from));
    return to->content != nullptr ? 0 : ERR_MEM;
}

void FreeShapeContent(vlLayerState* state) { FreeMemory(state->content); }

// The shape drawn again from the state at the transform: its image goes to
// the layer's back state (the record builders' relayout).
int RenderShapeLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                     vlDrawTransform* transform, uint32_t flags) {
    const vlShapeState* s = ShapeOf(state);
    if (s == nullptr) return 0;
    // The builders draw with their own copy of the style.
    vlDrawStyle style = s->style;
    const int32_t x = state->requestedX, y = state->requestedY;
    switch (layer->type) {
        case VL_SHAPE_BOX:
            return DrawBoxRecord(vm, layer, target, &style, x, y, state->requestedWidth, state->requestedHeight,
                                 s->colour, s->corners, transform, nullptr, flags);
        case VL_SHAPE_CIRCLE:
        case VL_SHAPE_ELLIPSE:
            return DrawEllipseRecord(vm, layer, target, &style, layer->type, x, y, s->radiusX, s->radiusY, s->colour,
                                     transform, nullptr, flags);
        case VL_SHAPE_POLYGON:
            return DrawPolygonRecord(vm, layer, target, &style, x, y, state->requestedWidth, state->requestedHeight,
                                     s->points, s->pointCount, s->colour, transform, nullptr, flags);
        case VL_SHAPE_ARC:
            return DrawArcRecord(vm, layer, target, &style, x, y, s->radiusX, s->radiusY, s->startAngle, s->endAngle,
                                 s->colour, s->clockwise, transform, nullptr, flags);
        case VL_SHAPE_LINE: {
            // The ends follow the layer's moves: they keep their distance to
            // its requested position (not scaled in a display pass).
            const int32_t dx = state->requestedX - s->x, dy = state->requestedY - s->y;
            return DrawLinePrimitive(vm, layer, target, &style, x, y, s->lineX1 + dx, s->lineY1 + dy, s->lineX2 + dx,
                                     s->lineY2 + dy, s->colour, s->lineThickness, transform, nullptr, flags);
        }
        default: return 0;
    }
}

int MakeShapeLayerBorder(vlState*, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t size,
                         int32_t* insetX, int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** bitmap,
                         vlPlane** mask, vlPlane** alpha) {
    const vlShapeState* s = ShapeOf(state);
    if (s == nullptr) return ERR_MEM;
    const vlLayerState* base = layer->oldState;
    return MakePrimitiveBorder(layer, layer->type, base->requestedWidth, base->requestedHeight, s, colour, size,
                               insetX, insetY, outW, outH, bitmap, mask, alpha);
}

// An unfilled shape in its border's colour: the border alone shows it.
int ShapeBorderOnly(const vlLayer* layer, const vlLayerState* state) {
    const vlShapeState* s = ShapeOf(state);
    return s != nullptr && s->style.fillStyle == FILLNONE && s->colour == layer->borderColour ? 1 : 0;
}

const vlLayerProvider kShapeLayerProvider = {
    RenderShapeLayer, CopyShapeContent, FreeShapeContent, MakeShapeLayerBorder, nullptr, ShapeBorderOnly,
};
// A line's border follows its pixels (the layers library's image road).
const vlLayerProvider kLineLayerProvider = {
    RenderShapeLayer, CopyShapeContent, FreeShapeContent, nullptr, nullptr, ShapeBorderOnly,
};

}  // namespace

void RegisterShapeLayerKinds() {
    for (int32_t type : {VL_SHAPE_BOX, VL_SHAPE_CIRCLE, VL_SHAPE_ELLIPSE, VL_SHAPE_POLYGON, VL_SHAPE_ARC})
        RegisterLayerProvider(type, &kShapeLayerProvider);
    RegisterLayerProvider(VL_SHAPE_LINE, &kLineLayerProvider);
}

int MakePrimitiveBorder(const vlLayer* layer, int32_t type, int32_t width, int32_t height, const vlShapeState* shape,
                        uint32_t colour, int32_t size, int32_t* insetX, int32_t* insetY, int32_t* outW,
                        int32_t* outH, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha) {
    *bitmap = nullptr;
    *mask = nullptr;
    *alpha = nullptr;
    // The layer's transform at the display's layer factors.
    vlDrawTransform t = layer->transform;
    double fx = 1.0, fy = 1.0;
    GetLayerDisplayFactors(&fx, &fy);
    t.matrix[0] *= fx;
    t.matrix[1] *= fx;
    t.matrix[2] *= fy;
    t.matrix[3] *= fy;
    // Laid out about their centres, the outlines of the shape and of its
    // border stay concentric under any matrix; the layer's anchor only
    // moves both, and only their distance counts here.
    t.anchorX = 0.5;
    t.anchorY = 0.5;
    size = std::max(size, 0);
    // Beyond the largest bitmap the outlines' 16.16 values overflow.
    const int64_t grown = std::max<int64_t>(width, height) + 2 * int64_t{size};
    const double reach = std::max({std::fabs(t.matrix[0]) + std::fabs(t.matrix[2]),
                                   std::fabs(t.matrix[1]) + std::fabs(t.matrix[3]), 1.0});
    if (width < 1 || height < 1 || !(double(grown) * reach <= VL_SHAPE_MAX_SIDE)) return ERR_MEM;

    // A filled shape's border is its edge; an unfilled one's a wide stroke
    // of its outline.
    vlDrawStyle style = shape->style;
    const bool aa = (style.formFlags & ANTIALIAS) != 0;
    const bool filled = style.fillStyle != FILLNONE;
    int32_t stroke = 0;
    // Only the anti-aliasing (as the shape has it) and the edge.
    style.formFlags = (aa ? uint32_t{ANTIALIAS} : 0u) | (filled ? uint32_t{EDGE} : 0u);
    if (filled) {
        style.edgeSize = size;
        style.edgeColour = colour & 0xFFFFFF;
    } else {
        stroke = std::max(2, GetBorderInset(&t, width, height, 2 * size));
        style.lineWidth = stroke;
    }
    vlDrawPrimitive r{};
    r.type = type;
    r.width = width;
    r.height = height;
    std::memcpy(r.corners, shape->corners, sizeof r.corners);
    r.radiusX = shape->radiusX;
    r.radiusY = shape->radiusY;
    r.startAngle = shape->startAngle;
    r.endAngle = shape->endAngle;
    r.clockwise = shape->clockwise;
    r.points = shape->points;
    r.pointCount = shape->pointCount;
    r.style = &style;
    r.transform = &t;
    int32_t imageW = 0, imageH = 0, nShape = 0, nEdge = 0;
    int32_t *shapePoints = nullptr, *edgePoints = nullptr;
    LayoutPrimitive(&r, &imageW, &imageH, &shapePoints, &nShape, &edgePoints, &nEdge);

    const bool edge = filled && nEdge > 0;
    int32_t* points = edge ? edgePoints : shapePoints;
    int32_t count = edge ? nEdge : nShape;
    int64_t w = edge ? r.edgeWidth : r.outlineWidth, h = edge ? r.edgeHeight : r.outlineHeight;
    int32_t inset = 0, shift = 0;
    if (!filled) {
        // The stroke runs along the outline, half of it outside.
        w += stroke;
        h += stroke;
        shift = stroke / 2;
        inset = shift;
    }
    if (aa) {
        w += 5;
        h += 5;
        shift += 2;
    }
    // An arc's first two entries only bound its ellipse.
    if (type == VL_SHAPE_ARC && count > 2) {
        points += 4;
        count -= 2;
    }
    for (int32_t i = 0; i < 2 * count; ++i) points[i] += shift;
    if (w > VL_SHAPE_MAX_SIDE || h > VL_SHAPE_MAX_SIDE) return ERR_MEM;

    vlOwnedImage image;
    const int32_t transparency = int32_t(colour >> 24);
    image.bitmap = AllocVLBitMapPlain(int32_t(w), int32_t(h));
    if (image.bitmap == nullptr) return ERR_MEM;
    // Every pixel in the colour: the mask or the coverage alone shapes it.
    RectFill(image.bitmap, 0, 0, int32_t(w), int32_t(h), colour & 0xFFFFFF);
    if (aa || transparency != 0) {
        image.alpha = AllocAlphaBitMap(int32_t(w), int32_t(h), 1);
    } else {
        image.mask = AllocMaskBitMap(image.bitmap, int32_t(w), int32_t(h), 1);
    }
    if (image.alpha == nullptr && image.mask == nullptr) return ERR_MEM;
    if (aa && filled) {
        if (RasterizeIntoAlpha(image.alpha, int32_t(w), int32_t(h), points, count, transparency) != 0) return ERR_MEM;
    } else {
        PlotShape(0, 0, int32_t(w), int32_t(h), image.bitmap, points, count, colour & 0xFFFFFF, transparency,
                  MASKVISIBLE, filled ? 1 : 0, image.mask, image.alpha, nullptr, nullptr, nullptr, 1, aa ? 1 : 0,
                  stroke);
    }

    *insetX = (edge ? r.shapeOffsetX : 0) + inset;
    *insetY = (edge ? r.shapeOffsetY : 0) + inset;
    *outW = int32_t(w);
    *outH = int32_t(h);
    *bitmap = image.bitmap;
    *mask = image.mask;
    *alpha = image.alpha;
    image.Release();
    return 0;
}
