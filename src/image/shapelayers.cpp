// The shape kinds of the layers library: drawing a shape layer again from
// its state, copying and freeing the state, the border drawn from the
// shape's outline, and the unfilled shape that its border stands for.

#include "image/shapelayers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fields.h"
#include "core/objects.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "image/drawlines.h"
#include "image/drawpixels.h"
#include "image/fill.h"
#include "image/shaperender.h"
#include "image/shapes.h"
#include "pixel/drawstyle.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// The content belongs to the layer state and may be null, so a caller tests the result unless it
// has checked content before. The cast holds only for a state whose content is a shape record.
const vlShapeState* ShapeOf(const vlLayerState* state) { return static_cast<const vlShapeState*>(state->content); }

int CopyShapeContent(const vlLayerState* from, vlLayerState* to) {
    to->content = CopyShapeState(ShapeOf(from));
    return to->content != nullptr ? 0 : ERR_MEM;
}

// One call frees everything, because the points lie in the same block as the record. Points
// allocated apart and hung into the record would be lost here.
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
            // With a recorded x of 10 and ends at 10 and 30, a layer moved to 25 gives dx 15 and
            // ends at 25 and 45.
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
    // The size is that of oldState, not of the state passed in: MakePrimitiveBorder applies the
    // display factors to the transform itself, so a size already scaled by them would be scaled
    // twice.
    const vlLayerState* base = layer->oldState;
    return MakePrimitiveBorder(layer, layer->type, base->requestedWidth, base->requestedHeight, s, colour, size,
                               insetX, insetY, outW, outH, bitmap, mask, alpha);
}

// An unfilled shape in its border's colour: the border alone shows it.
int ShapeBorderOnly(const vlLayer* layer, const vlLayerState* state) {
    const vlShapeState* s = ShapeOf(state);
    return s != nullptr && s->style.fillStyle == FILLNONE && s->colour == layer->borderColour ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Style

constexpr uint32_t kFormNormal = 1;

// Tells whether a layer's content can be read as a shape record. ConvertToShape relies on it
// before it casts the content of the old layer, so a type may be listed here only if its content
// is a vlShapeState.
bool IsShapeType(int32_t type) {
    switch (type) {
        case VL_SHAPE_BOX:
        case VL_SHAPE_CIRCLE:
        case VL_SHAPE_ELLIPSE:
        case VL_SHAPE_LINE:
        case VL_SHAPE_POLYGON:
        case VL_SHAPE_ARC: return true;
        default: return false;
    }
}

// 2r + 1, the nominal side of a radius.
int32_t Side(int32_t radius) { return SaturateInt32(int64_t{radius} * 2 + 1); }

// Another type becomes a shape: a shape's whole state, else the current
// draw style at the layer's place.
int ConvertToShape(vlState*, vlLayerStyleWork* work) {
    vlLayerState* st = work->state;
    // Zeroed, so a layer that was no shape begins with radii, corners and line ends of 0 and
    // without points; ReadShapeStyle then asks for the keys that a new kind needs.
    vlShapeState base{};
    if (IsShapeType(work->fromType) && work->layer->oldState->content != nullptr) {
        // Only the pointer to the points is copied here; CopyShapeState below makes the new
        // state's own list, and the old layer's record stays as it is.
        base = *ShapeOf(work->layer->oldState);
    } else {
        base.style = *GetDrawStyle();
        base.x = st->requestedX;
        base.y = st->requestedY;
        base.width = st->requestedWidth;
        base.height = st->requestedHeight;
    }
    st->content = CopyShapeState(&base);
    return st->content != nullptr ? 0 : ERR_MEM;
}

// "vertices": a new point list in a new state record (its points follow it
// in one allocation); the polygon's bounds give the requested size, their
// corner the offset of the position.
int ReadVertices(vlState* vm, vlLayerStyleWork* work, int table, int* present) {
    vmPushString(vm, "vertices");
    vmGetTable(vm, table);
    if (vmType(vm, -1) == VL_TNIL) {
        vmSetTop(vm, -2);
        return 0;
    }
    CheckTable(vm, -1);
    double* points = nullptr;
    int32_t n = 0, w = 0, h = 0, minX = 0, minY = 0;
    const int err = ParsePolygonArg(vm, vmGetTop(vm), 0, &n, &points, &w, &h, &minX, &minY);
    vmSetTop(vm, -2);
    if (err != 0) {
        FreeMemory(points);
        return err;
    }
    vlLayerState* st = work->state;
    vlShapeState next = *ShapeOf(st);
    next.points = points;
    next.pointCount = n;
    next.width = w;
    next.height = h;
    vlShapeState* copy = CopyShapeState(&next);
    FreeMemory(points);
    // Tested before the old content is freed, so a failed allocation leaves the layer state with
    // its earlier, valid record.
    if (copy == nullptr) return ERR_MEM;
    FreeMemory(st->content);
    st->content = copy;
    st->requestedWidth = w;
    st->requestedHeight = h;
    // The bounds' corner becomes the position: at 100 with a smallest vertex x of 20 the state
    // moves to 120 and offsetX is 20.
    st->requestedX = SaturateInt32(int64_t{st->requestedX} + minX);
    st->requestedY = SaturateInt32(int64_t{st->requestedY} + minY);
    copy->x = st->requestedX;
    copy->y = st->requestedY;
    work->offsetX = minX;
    work->offsetY = minY;
    *present = 1;
    return 0;
}

// Applies the style table to the working state. Keys are read into existing values, so an absent
// key keeps what was there, and the flags record which keys were found. A change that keeps the
// kind ends once present is set; a conversion goes on to check that the new kind has the values it
// cannot do without.
int ReadShapeStyle(vlState* vm, vlLayerStyleWork* work, int table, int* present) {
    vlLayerState* st = work->state;
    if (st->content == nullptr) return ERR_WRONGUSAGE;
    const int32_t type = work->toType;
    int found = 0;
    GetTableUIntField(vm, table, "color", &static_cast<vlShapeState*>(st->content)->colour, &found);
    int styleChanged = 0, switches = 0;
    if (const int err = ParseShapeStyleOptions(vm, work->working, table,
                                               &static_cast<vlShapeState*>(st->content)->style, &styleChanged,
                                               &switches);
        err != 0)
        return err;
    int radius = 0, radiusA = 0, radiusB = 0, angles = 0, vertices = 0;
    // Must come before s is taken: ReadVertices frees the old record and puts a new one into
    // st->content, so an earlier pointer would dangle.
    if (type == VL_SHAPE_POLYGON) {
        if (const int err = ReadVertices(vm, work, table, &vertices); err != 0) return err;
    }
    auto* s = static_cast<vlShapeState*>(st->content);
    switch (type) {
        case VL_SHAPE_BOX: {
            GetTableIntField(vm, table, "sizex", &st->requestedWidth, &found);
            GetTableIntField(vm, table, "sizey", &st->requestedHeight, &found);
            int32_t level = 0;
            if (GetTableIntField(vm, table, "roundlevel", &level, &found)) {
                for (int32_t& c : s->corners) c = level;
            }
            static const char* const kCorners[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
            for (int k = 0; k < 4; k++) GetTableIntField(vm, table, kCorners[k], &s->corners[k], &found);
            s->width = st->requestedWidth;
            s->height = st->requestedHeight;
            break;
        }
        case VL_SHAPE_CIRCLE: {
            int32_t r = 0;
            if (GetTableIntField(vm, table, "radius", &r, &radius)) s->radiusX = s->radiusY = r;
            break;
        }
        case VL_SHAPE_ELLIPSE:
        case VL_SHAPE_ARC:
            GetTableIntField(vm, table, "radiusa", &s->radiusX, &radiusA);
            GetTableIntField(vm, table, "radiusb", &s->radiusY, &radiusB);
            if (type == VL_SHAPE_ARC) {
                int start = 0, end = 0;
                GetTableIntField(vm, table, "startangle", &s->startAngle, &start);
                GetTableIntField(vm, table, "endangle", &s->endAngle, &end);
                GetTableIntField(vm, table, "clockwise", &s->clockwise, &found);
                // A conversion needs both angles, while a plain change may give just one; the next
                // line counts either as found.
                angles = start && end;
                found |= start | end;
            }
            break;
        case VL_SHAPE_LINE: {
            int ends = 0;
            GetTableIntField(vm, table, "x1", &s->lineX1, &ends);
            GetTableIntField(vm, table, "y1", &s->lineY1, &ends);
            GetTableIntField(vm, table, "x2", &s->lineX2, &ends);
            GetTableIntField(vm, table, "y2", &s->lineY2, &ends);
            GetTableIntField(vm, table, "thickness", &s->lineThickness, &found);
            if (ends) {
                // The position is the ends' box's corner.
                s->x = st->requestedX = std::min(s->lineX1, s->lineX2);
                s->y = st->requestedY = std::min(s->lineY1, s->lineY2);
                // Both end pixels count: from x 30 to 10 the width is 21. The difference is taken
                // in 64 bits, since the ends may lie further apart than an int32_t can hold.
                s->width = st->requestedWidth = SaturateInt32(std::llabs(int64_t{s->lineX2} - s->lineX1) + 1);
                s->height = st->requestedHeight = SaturateInt32(std::llabs(int64_t{s->lineY2} - s->lineY1) + 1);
                found = 1;
            }
            break;
        }
        default: break;
    }
    // The size of a round shape follows from its radii, so it is worked out again when a radius
    // was given or the layer is being converted: radii 20 and 10 give 41 by 21. New angles alone
    // leave an arc's size as it is.
    if (radius || radiusA || radiusB || (work->converting && (type == VL_SHAPE_CIRCLE || type == VL_SHAPE_ELLIPSE ||
                                                              type == VL_SHAPE_ARC))) {
        s->width = st->requestedWidth = Side(s->radiusX);
        s->height = st->requestedHeight = Side(s->radiusY);
    }
    ClampDrawStyle(&s->style);
    if (found || styleChanged || switches || radius || radiusA || radiusB || vertices) *present = 1;
    if (!work->converting) return 0;
    // The keys a shape of another kind needs.
    const int32_t from = work->fromType;
    const bool roundFrom = from == VL_SHAPE_CIRCLE || from == VL_SHAPE_ELLIPSE || from == VL_SHAPE_ARC;
    switch (type) {
        case VL_SHAPE_CIRCLE:
            if (!radius && from != VL_SHAPE_ELLIPSE && from != VL_SHAPE_ARC) return ERR_MISSINGPARAMTR;
            break;
        case VL_SHAPE_ELLIPSE:
            if (!(radiusA && radiusB) && !roundFrom) return ERR_MISSINGPARAMTR;
            break;
        case VL_SHAPE_ARC:
            // The radii can be carried over from another round shape, but both angles must be in
            // the table whatever the old kind was.
            if ((!(radiusA && radiusB) && !roundFrom) || !angles) return ERR_MISSINGPARAMTR;
            break;
        case VL_SHAPE_POLYGON:
            if (!vertices) return ERR_MISSINGPARAMTR;
            break;
        default: break;
    }
    return 0;
}

// Writes the shape's values into the table on top of the stack, under the keys that ReadShapeStyle
// reads, so that a script can hand them back. The exception is numvertices, which is only given
// out.
void PushShapeKeys(vlState* vm, const vlLayer* layer, const vlLayerState* st) {
    const vlShapeState* s = ShapeOf(st);
    if (s == nullptr) return;
    SetTableUIntField(vm, "color", s->colour);
    PushShapeStyle(vm, &s->style);
    switch (layer->type) {
        case VL_SHAPE_BOX:
            SetTableIntField(vm, "sizex", st->requestedWidth);
            SetTableIntField(vm, "sizey", st->requestedHeight);
            // Four equal corners are given as one roundlevel, and any difference as four keys;
            // read back, either form gives the same corners.
            if (s->corners[0] == s->corners[1] && s->corners[1] == s->corners[2] && s->corners[2] == s->corners[3]) {
                SetTableIntField(vm, "roundlevel", s->corners[0]);
            } else {
                SetTableIntField(vm, "cornera", s->corners[0]);
                SetTableIntField(vm, "cornerb", s->corners[1]);
                SetTableIntField(vm, "cornerc", s->corners[2]);
                SetTableIntField(vm, "cornerd", s->corners[3]);
            }
            break;
        case VL_SHAPE_CIRCLE: SetTableIntField(vm, "radius", s->radiusX); break;
        case VL_SHAPE_ELLIPSE:
            SetTableIntField(vm, "radiusa", s->radiusX);
            SetTableIntField(vm, "radiusb", s->radiusY);
            break;
        case VL_SHAPE_LINE: {
            // The ends where the layer's moves have put them.
            const int64_t dx = int64_t{st->requestedX} - s->x, dy = int64_t{st->requestedY} - s->y;
            SetTableIntField(vm, "thickness", s->lineThickness);
            SetTableIntField(vm, "x1", SaturateInt32(s->lineX1 + dx));
            SetTableIntField(vm, "y1", SaturateInt32(s->lineY1 + dy));
            SetTableIntField(vm, "x2", SaturateInt32(s->lineX2 + dx));
            SetTableIntField(vm, "y2", SaturateInt32(s->lineY2 + dy));
            break;
        }
        case VL_SHAPE_POLYGON:
            vmPushString(vm, "vertices");
            vmNewTable(vm);
            for (int32_t i = 0; i < 2 * s->pointCount; i++) {
                vmPushNumber(vm, s->points[i]);
                vmRawSetI(vm, -2, i);
            }
            vmSetTable(vm, -3);
            SetTableIntField(vm, "numvertices", s->pointCount);
            break;
        case VL_SHAPE_ARC:
            SetTableIntField(vm, "startangle", s->startAngle);
            SetTableIntField(vm, "endangle", s->endAngle);
            SetTableIntField(vm, "clockwise", s->clockwise);
            SetTableIntField(vm, "radiusa", s->radiusX);
            SetTableIntField(vm, "radiusb", s->radiusY);
            break;
        default: break;
    }
}

// The shape drawn anew by its record builder in place of the layer.
int RebuildShapeLayer(vlState* vm, vlLayerStyleWork* work, int32_t position, int32_t x, int32_t y,
                      vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    const vlLayerState* st = work->state;
    const vlShapeState* s = ShapeOf(st);
    if (s == nullptr) return ERR_WRONGUSAGE;
    vlDrawStyle style = s->style;
    // The argument that holds a layer pointer in RenderShapeLayer carries a position number here,
    // with a null target beside it. It is no address and must not be followed; position 0 becomes
    // the null that the draw commands pass.
    void* at = reinterpret_cast<void*>(intptr_t{position});
    const int32_t type = work->toType;
    switch (type) {
        case VL_SHAPE_BOX:
            return DrawBoxRecord(vm, at, nullptr, &style, x, y, st->requestedWidth, st->requestedHeight, s->colour,
                                 s->corners, transform, tags, flags);
        case VL_SHAPE_CIRCLE:
        case VL_SHAPE_ELLIPSE:
            return DrawEllipseRecord(vm, at, nullptr, &style, type, x, y, s->radiusX, s->radiusY, s->colour, transform,
                                     tags, flags);
        case VL_SHAPE_POLYGON:
            return DrawPolygonRecord(vm, at, nullptr, &style, x, y, st->requestedWidth, st->requestedHeight, s->points,
                                     s->pointCount, s->colour, transform, tags, flags);
        case VL_SHAPE_ARC:
            return DrawArcRecord(vm, at, nullptr, &style, x, y, s->radiusX, s->radiusY, s->startAngle, s->endAngle,
                                 s->colour, s->clockwise, transform, tags, flags);
        case VL_SHAPE_LINE: {
            // The ends move with the position.
            const int64_t dx = int64_t{x} - s->x, dy = int64_t{y} - s->y;
            return DrawLinePrimitive(vm, at, nullptr, &style, x, y, SaturateInt32(s->lineX1 + dx),
                                     SaturateInt32(s->lineY1 + dy), SaturateInt32(s->lineX2 + dx),
                                     SaturateInt32(s->lineY2 + dy), s->colour, s->lineThickness, transform, tags,
                                     flags);
        }
        default: return ERR_WRONGUSAGE;
    }
}

// Leaves both outputs as they are when the state has no shape, so the caller has to set them
// beforehand if it reads them.
void ShapeStyleOf(const vlLayerState* st, vlDrawStyle* style, uint32_t* colour) {
    if (const vlShapeState* s = ShapeOf(st); s != nullptr) {
        *style = s->style;
        *colour = s->colour;
    }
}

// One list for all the shape kinds, so it holds keys that a given kind does not read, such as
// radius for a box. A key newly read in ReadShapeStyle belongs here too; formstyle and its like
// are in ShapeStyleKeys.
const char* const kShapeKeyNames[] = {
    "color",   "vertices", "sizex",      "sizey",  "roundlevel", "cornera", "cornerb", "cornerc",
    "cornerd", "radius",   "radiusa",    "radiusb", "startangle", "endangle", "clockwise", "thickness",
    "x1",      "y1",       "x2",         "y2",
};

vlLayerProvider ShapeProvider(bool border) {
    vlLayerProvider p{RenderShapeLayer, CopyShapeContent, FreeShapeContent, border ? MakeShapeLayerBorder : nullptr,
                      nullptr, ShapeBorderOnly};
    p.convertStyle = ConvertToShape;
    p.readStyle = ReadShapeStyle;
    p.pushStyle = PushShapeKeys;
    p.rebuild = RebuildShapeLayer;
    p.styleOf = ShapeStyleOf;
    p.styleKeys = KeyList(kShapeKeyNames);
    return p;
}

const vlLayerProvider kShapeLayerProvider = ShapeProvider(true);
// A line's border follows its pixels (the layers library's image road).
const vlLayerProvider kLineLayerProvider = ShapeProvider(false);

}  // namespace

void RegisterShapeLayerKinds() {
    // These five kinds share one provider, as its functions tell them apart by the layer's type.
    // Only an address is handed over, which stays valid because the providers are constants at
    // file level.
    for (int32_t type : {VL_SHAPE_BOX, VL_SHAPE_CIRCLE, VL_SHAPE_ELLIPSE, VL_SHAPE_POLYGON, VL_SHAPE_ARC})
        RegisterLayerProvider(type, &kShapeLayerProvider);
    RegisterLayerProvider(VL_SHAPE_LINE, &kLineLayerProvider);
}

// Makes a border image from the shape's outline instead of from the layer's pixels. The outline is
// laid out under the layer's transform, moved into an enlarged rectangle and drawn into a new
// one-colour bitmap whose mask or alpha plane gives the shape. On success the caller owns the
// bitmap and the plane, and the insets tell how far the border begins before the shape; on error
// the three image pointers are null and the other outputs are not written.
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
    // The floor of 1.0 keeps a shrinking transform from loosening the limit. For a 200 by 100
    // shape with size 5, grown is 210; with a matrix of 2, 0, 0, 1 reach is 2, and 420 is compared
    // with the limit.
    const double reach = std::max({std::fabs(t.matrix[0]) + std::fabs(t.matrix[2]),
                                   std::fabs(t.matrix[1]) + std::fabs(t.matrix[3]), 1.0});
    // Written as a negated comparison, so a product that is NaN is refused as well.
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
        // Only half of a stroke lies outside the outline, hence twice the size. The least value of
        // 2 keeps stroke / 2 at 1 or more, so some border is left even for size 0.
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

    // A filled shape for which the layout gave no edge points falls back to its own outline;
    // points, count, size and insets all follow this one choice.
    const bool edge = filled && nEdge > 0;
    int32_t* points = edge ? edgePoints : shapePoints;
    int32_t count = edge ? nEdge : nShape;
    int64_t w = edge ? r.edgeWidth : r.outlineWidth, h = edge ? r.edgeHeight : r.outlineHeight;
    int32_t inset = 0, shift = 0;
    if (!filled) {
        // The stroke runs along the outline, half of it outside.
        w += stroke;
        h += stroke;
        // A stroke of 10 widens the image by 10, moves the points by 5 and gives an inset of 5.
        shift = stroke / 2;
        inset = shift;
    }
    if (aa) {
        // Room for the soft rim: the points move by 2, which leaves 3 on the far side. The inset
        // is already fixed and does not count this margin.
        w += 5;
        h += 5;
        shift += 2;
    }
    // An arc's first two entries only bound its ellipse.
    if (type == VL_SHAPE_ARC && count > 2) {
        // Four numbers are two x and y pairs. They are skipped before the shift below, so only the
        // points that are drawn get moved.
        points += 4;
        count -= 2;
    }
    for (int32_t i = 0; i < 2 * count; ++i) points[i] += shift;
    // Checked again because stroke and margin have been added since the first test, and because w
    // and h are narrowed to 32 bits from here on.
    if (w > VL_SHAPE_MAX_SIDE || h > VL_SHAPE_MAX_SIDE) return ERR_MEM;

    // Holds the bitmap and the plane until Release, so each error return below frees what has been
    // allocated by then.
    vlOwnedImage image;
    const int32_t transparency = int32_t(colour >> 24);
    image.bitmap = AllocVLBitMapPlain(int32_t(w), int32_t(h));
    if (image.bitmap == nullptr) return ERR_MEM;
    // Every pixel in the colour: the mask or the coverage alone shapes it.
    RectFill(image.bitmap, 0, 0, int32_t(w), int32_t(h), colour & 0xFFFFFF);
    // Exactly one plane is wanted: a mask can only show or hide a pixel, so soft edges or
    // transparency need the alpha plane. That is why the test below fails only when both are null.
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
    // Without this the owner would free, on return, the images just handed to the caller.
    image.Release();
    return 0;
}

namespace {

const char* const kShapeStyleKeyNames[] = {
    "formstyle", "formstyleclear", "fillstyle", "texturebrush", "texturex", "texturey",
};

}  // namespace

const vlKeyList ShapeStyleKeys = KeyList(kShapeStyleKeyNames);

// Reads the style keys shared by the shape kinds. Shadow and edge are not taken into the style:
// they become the layer's own switches and are reported through switchesChanged, all else through
// styleChanged. Both flags are only ever set, so the caller clears them first.
int ParseShapeStyleOptions(vlState* vm, vlLayer* layer, int table, vlDrawStyle* style, int* styleChanged,
                           int* switchesChanged) {
    const uint32_t switches = SHADOW | EDGE;
    uint32_t bits = 0;
    int found = 0;
    if (GetTableUIntField(vm, table, "formstyle", &bits, nullptr)) {
        // The normal bit replaces all other form flags and leaves the layer's shadow and border
        // switches alone, while any other value is added to the flags already set.
        if (bits & kFormNormal) {
            style->formFlags = kFormNormal;
        } else {
            if (bits & SHADOW) layer->shadowOn = 1;
            if (bits & EDGE) layer->borderOn = 1;
            style->formFlags |= bits & ~switches;
        }
        if (bits & switches) *switchesChanged = 1;
        if ((bits & ~switches) != 0 || bits == 0) found = 1;
    }
    if (GetTableUIntField(vm, table, "formstyleclear", &bits, nullptr)) {
        if (bits & SHADOW) layer->shadowOn = 0;
        if (bits & EDGE) layer->borderOn = 0;
        // Cleared after formstyle was applied, so a flag named in both keys ends up off.
        style->formFlags &= ~(bits & ~switches);
        if (bits & switches) *switchesChanged = 1;
        if ((bits & ~switches) != 0 || bits == 0) found = 1;
    }
    GetTableIntField(vm, table, "fillstyle", &style->fillStyle, &found);
    GetTableIntField(vm, table, "gradientstyle", &style->gradient.type, &found);
    GetTableIntField(vm, table, "gradientangle", &style->gradient.angle, &found);
    int colours = 0;
    GetTableUIntField(vm, table, "gradientstartcolor", &style->gradient.startColor, &colours);
    GetTableUIntField(vm, table, "gradientendcolor", &style->gradient.endColor, &colours);
    if (colours) {
        // New end colours drop an existing colour list. This happens before ParseGradientFields,
        // which is given the gradientcolors key and so can fill the list again.
        style->gradient.colorCount = 0;
        found = 1;
    }
    // Tests the fill style read just above, so one table can switch to a gradient and set its
    // details; with any other fill these further keys are not read.
    if (style->fillStyle == FILLGRADIENT) {
        if (const int err = ParseGradientFields(vm, table, &style->gradient, "gradientcenterx", "gradientcentery",
                                                "gradientbalance", "gradientborder", "gradientcolors");
            err != 0)
            return err;
    }
    vlObjectId texture{};
    if (GetTableIdField(vm, table, "texturebrush", &texture, &found)) {
        style->textureBrush.number = texture.number;
        style->textureBrush.handle = texture.handle;
    }
    GetTableIntField(vm, table, "texturex", &style->textureOffsetX, &found);
    GetTableIntField(vm, table, "texturey", &style->textureOffsetY, &found);
    if (found) *styleChanged = 1;
    return 0;
}

// Writes the values whatever the fill style is, so a script also sees a gradient or a texture
// brush that is not in use.
void PushShapeStyle(vlState* vm, const vlDrawStyle* style) {
    SetTableUIntField(vm, "formstyle", style->formFlags);
    SetTableIntField(vm, "fillstyle", style->fillStyle);
    SetTableIntField(vm, "gradientstyle", style->gradient.type);
    SetTableIntField(vm, "gradientangle", style->gradient.angle);
    SetTableUIntField(vm, "gradientstartcolor", style->gradient.startColor);
    SetTableUIntField(vm, "gradientendcolor", style->gradient.endColor);
    SetTableIdField(vm, "texturebrush", vlObjectId{style->textureBrush.number, style->textureBrush.handle});
    SetTableIntField(vm, "texturex", style->textureOffsetX);
    SetTableIntField(vm, "texturey", style->textureOffsetY);
}
