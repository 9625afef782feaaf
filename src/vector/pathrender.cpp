#include "vector/pathrender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/objects.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "image/bgpic.h"
#include "image/drawpixels.h"
#include "image/fill.h"
#include "image/shapecmds.h"
#include "image/shaperender.h"
#include "image/shapes.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vector/path.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

struct Box {
    double x1, y1, x2, y2;
};

bool FiniteBox(const Box& b) {
    return std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2);
}

// One measurement of the state's path with the offsets added.
Box Measure(const vlVectorBackEnd* be, const vlPathState* s, int32_t filled, int32_t lineWidth, double dx, double dy) {
    const vlPathStyleBlock block = MakeStyleBlock(s->style, s->drawStyle);
    vlPathExtentsCall call{};
    call.path = s->buffer;
    call.style = &block;
    call.filled = filled;
    call.lineWidth = lineWidth;
    call.offsetX = dx;
    call.offsetY = dy;
    be->getPathExtents(&call);
    return {call.x1, call.y1, call.x2, call.y2};
}

// The back end's coverage of the state's path in a zero-filled plane of
// width x height: p lands at M (p - origin) - offset.
bool DrawCoverage(const vlVectorBackEnd* be, const vlPathState* s, int32_t filled, int32_t lineWidth,
                  uint32_t colour, const double matrix[4], vlPlane* plane, int32_t width, int32_t height, double offX,
                  double offY) {
    const vlPathStyleBlock block = MakeStyleBlock(s->style, s->drawStyle);
    const vlPathMatrixBlock m = {{matrix[0], matrix[1], matrix[2], matrix[3], 0.0, 0.0}};
    vlPathDrawCall call{};
    call.path = s->buffer;
    call.style = &block;
    call.filled = filled;
    call.lineWidth = lineWidth;
    call.colour = colour;
    call.plane = plane->memory;
    call.bytesPerRow = plane->bytesPerRow;
    call.width = width;
    call.height = height;
    call.offsetX = offX;
    call.offsetY = offY;
    call.originX = s->originX;
    call.originY = s->originY;
    call.matrix = &m;
    return be->drawPath(&call) != 0;
}

// The image filled with the state's fill: its gradient, its texture, or
// the colour.
int FillPathSource(vlState* vm, const vlPathState* s, vlBitMap* bitmap, int32_t w, int32_t h, uint32_t colour,
                   const vlDrawTransform* transform) {
    switch (s->drawStyle.fillStyle) {
        case FILLGRADIENT: DrawGradient(bitmap, 0, 0, w, h, &s->drawStyle.gradient); return 0;
        case FILLTEXTURE: return FillTexture(vm, bitmap, 0, 0, w, h, &s->drawStyle, transform);
        default: RectFill(bitmap, 0, 0, w, h, colour & 0xFFFFFF); return 0;
    }
}

// The larger of each pair of coverage bytes goes to into.
void MergeCoverage(vlPlane* into, const vlPlane* from, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = into->memory + size_t(y) * size_t(into->bytesPerRow);
        const uint8_t* s = from->memory + size_t(y) * size_t(from->bytesPerRow);
        for (int32_t x = 0; x < w; ++x) d[x] = std::max(d[x], s[x]);
    }
}

struct PlaneOwner {
    vlPlane* p = nullptr;
    PlaneOwner() = default;
    PlaneOwner(const PlaneOwner&) = delete;
    PlaneOwner& operator=(const PlaneOwner&) = delete;
    ~PlaneOwner() { FreeAlphaBitMap(p); }
};

bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

int32_t Clamp32(double v) { return TruncInt32NaNZero(v); }

// Where the pixels lie: the bitmap's top-left on the output, its size, and
// the back end's offset, for a measured box of w x h at origin under the
// matrix, p landing at x0 + M (p - q0).
struct Layout {
    int32_t left, top;
    int64_t width, height;
    double offX, offY;
};

Layout LayOut(const double m[4], double originX, double originY, double w, double h, double x0, double y0, double q0x,
              double q0y) {
    // The path's origin relative to q0 under the matrix.
    const double ox = originX - q0x, oy = originY - q0y;
    const double rx = m[0] * ox + m[2] * oy, ry = m[1] * ox + m[3] * oy;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (const double cx : {0.0, w}) {
        for (const double cy : {0.0, h}) {
            const double tx = m[0] * cx + m[2] * cy, ty = m[1] * cx + m[3] * cy;
            minX = first ? tx : std::min(minX, tx);
            minY = first ? ty : std::min(minY, ty);
            maxX = first ? tx : std::max(maxX, tx);
            maxY = first ? ty : std::max(maxY, ty);
            first = false;
        }
    }
    Layout l{};
    const double sx = x0 + rx + minX, sy = y0 + ry + minY;
    const bool exact = IsIdentity(m) && sx == std::floor(sx) && sy == std::floor(sy);
    // Untransformed and on whole pixels the image is the measured box;
    // otherwise it gets a margin for the corners' rounding and the edges'
    // anti-aliasing.
    const double pad = exact ? 0.0 : IsIdentity(m) ? 1.0 : 16.0;
    l.left = Clamp32(std::floor(sx) - pad);
    l.top = Clamp32(std::floor(sy) - pad);
    // A span beyond every bitmap (or not a number) is one pixel beyond the
    // largest, which the allocation refuses as any other size over it.
    const auto size = [pad](double span) {
        return span <= double(kMaxBitMapSize) ? int64_t(span) + 1 + 2 * int64_t(pad) : int64_t{kMaxBitMapSize} + 1;
    };
    l.width = exact ? int64_t(w + 0.5) : size(maxX - minX);
    l.height = exact ? int64_t(h + 0.5) : size(maxY - minY);
    // p lands at x0 + M (p - q0) = left + M (p - origin) - off.
    l.offX = double(l.left) - x0 - rx;
    l.offY = double(l.top) - y0 - ry;
    return l;
}

// The pixels of a rendering, owned until they are handed on.
struct Pixels {
    vlOwnedImage image;
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// Draws the coverage and the fill into new pixels (steps of RenderPath).
// coverageOnly: a plain fill of the colour gets its alpha plane alone; the
// image of the colour is made only if it must be placed (PlaceColour).
int MakePixels(vlState* vm, const vlVectorBackEnd* be, const vlPathState* s, const Layout& l, int32_t lineWidth,
               int32_t filled, bool edge, bool shadow, const double m[4], const vlDrawTransform* transform,
               bool withFill, bool coverageOnly, Pixels* out) {
    const vlDrawStyle& ds = s->drawStyle;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (shadow) GetShadowMargins(ds.shadowSize, ds.shadowDirection, &left, &top, &right, &bottom);
    const int64_t w64 = l.width, h64 = l.height;
    const int64_t iw = w64 + left + right, ih = h64 + top + bottom;
    if (w64 < 1 || h64 < 1 || iw > kMaxBitMapSize || ih > kMaxBitMapSize) return ERR_MEM;
    const auto bw = int32_t(w64), bh = int32_t(h64), imageW = int32_t(iw), imageH = int32_t(ih);
    vlOwnedImage& image = out->image;
    image.bitmap = coverageOnly ? nullptr : AllocVLBitMap(imageW, imageH, 0);
    image.alpha = coverageOnly || image.bitmap != nullptr ? AllocAlphaBitMap(imageW, imageH, 1) : nullptr;
    if (image.alpha == nullptr) return ERR_MEM;
    if (!shadow && !edge) {
        if (!coverageOnly) {
            if (const int err = FillPathSource(vm, s, image.bitmap, imageW, imageH, s->colour, transform); err != 0)
                return err;
        }
        if (!DrawCoverage(be, s, filled, lineWidth, s->colour, m, image.alpha, bw, bh, l.offX, l.offY))
            return ERR_DRAWPATH;
        if (withFill) {
            PlaneOwner area;
            area.p = AllocAlphaBitMap(bw, bh, 1);
            if (area.p == nullptr) return ERR_MEM;
            if (!DrawCoverage(be, s, 1, 1, s->colour, m, area.p, bw, bh, l.offX, l.offY)) return ERR_DRAWPATH;
            MergeCoverage(image.alpha, area.p, bw, bh);
        }
    } else {
        // The filled area, the edge (the outline 2 x edge size wide with
        // the area inside it) and the shadow under them, composed.
        PlaneOwner fill, outline;
        fill.p = AllocAlphaBitMap(bw, bh, 1);
        if (fill.p == nullptr) return ERR_MEM;
        if (!DrawCoverage(be, s, 1, 1, 0, m, fill.p, bw, bh, l.offX, l.offY)) return ERR_DRAWPATH;
        if (edge) {
            outline.p = AllocAlphaBitMap(bw, bh, 1);
            if (outline.p == nullptr) return ERR_MEM;
            if (!DrawCoverage(be, s, 0, 2 * ds.edgeSize, 0, m, outline.p, bw, bh, l.offX, l.offY)) return ERR_DRAWPATH;
            MergeCoverage(outline.p, fill.p, bw, bh);
        }
        vlOwnedImage source;
        if (ds.fillStyle == FILLGRADIENT || ds.fillStyle == FILLTEXTURE) {
            source.bitmap = AllocVLBitMap(bw, bh, 0);
            if (source.bitmap == nullptr) return ERR_MEM;
            if (const int err = FillPathSource(vm, s, source.bitmap, bw, bh, s->colour, transform); err != 0)
                return err;
        }
        RectFill(image.bitmap, 0, 0, imageW, imageH, 0);
        vlPlane* under = edge ? outline.p : fill.p;
        const vlCompositePart shadowPart{under, right, bottom, bw, bh, ds.shadowColour & 0xFFFFFF,
                                         int32_t(ds.shadowColour >> 24)};
        const vlCompositePart edgePart{outline.p, left, top, bw, bh, ds.edgeColour & 0xFFFFFF,
                                       int32_t(ds.edgeColour >> 24)};
        const vlCompositePart shapePart{fill.p, left, top, bw, bh, s->colour & 0xFFFFFF, int32_t(s->colour >> 24)};
        ShapeComposite(image.bitmap, image.alpha, imageW, imageH, shadow ? &shadowPart : nullptr,
                       edge ? &edgePart : nullptr, shapePart, source.bitmap);
    }
    out->left = l.left - left;
    out->top = l.top - top;
    out->width = imageW;
    out->height = imageH;
    return 0;
}

// The image of the colour made now and placed through the pixels' plane,
// as any other drawing.
int PlaceColourImage(vlState* vm, const vlPathState* s, Pixels* px, vlDrawTags* tags) {
    px->image.bitmap = AllocVLBitMap(px->width, px->height, 0);
    if (px->image.bitmap == nullptr) return ERR_MEM;
    if (const int err = FillPathSource(vm, s, px->image.bitmap, px->width, px->height, s->colour, nullptr); err != 0)
        return err;
    return PlaceDrawnImage(vm, px->image.bitmap, &px->image.mask, &px->image.alpha, px->left, px->top, px->width,
                           px->height, tags);
}

// Places pixels made with coverageOnly: the colour through the plane
// where the blit's plain road takes it, else the image of the colour.
int PlaceColour(vlState* vm, const vlPathState* s, Pixels* px, vlDrawTags* tags) {
    if (PlaceDrawnColour(vm, s->colour, px->image.alpha, px->left, px->top, px->width, px->height, tags)) return 0;
    return PlaceColourImage(vm, s, px, tags);
}

// The coverage plane of plain fills drawn straight onto the display, kept
// from one drawing to the next and all zero between them: each drawing
// takes its first bytes as a plane of its own size, the back end draws into
// them, and the blend that reads them zeroes them in the same pass, so no
// drawing clears a plane first. It grows to the largest such plane of at
// most kMaxKeptCoverage bytes; larger ones are made and freed as before.
vlPlane* gKeptCoverage = nullptr;

size_t PlaneBytes(const vlPlane* p) { return p != nullptr ? size_t(p->bytesPerRow) * size_t(p->rows) : 0; }

// What PlaceColourThroughKeptPlane answers for a plane larger than the
// kept one may grow: nothing done.
constexpr int kBeyondKeptPlane = -1;

// A plain fill of the colour through the kept plane (steps of RenderPath;
// l's size within the bitmap limit): 0 or an error, or kBeyondKeptPlane.
// Whatever happens the kept plane is left zero.
int PlaceColourThroughKeptPlane(vlState* vm, const vlVectorBackEnd* be, const vlPathState* s, const Layout& l,
                                int32_t lineWidth, int32_t filled, const double m[4], vlDrawTags* tags) {
    const auto w = int32_t(l.width), h = int32_t(l.height);
    const size_t bytes = size_t(AlphaBytesPerRow(w)) * size_t(h);
    if (bytes > kMaxKeptCoverage) return kBeyondKeptPlane;
    if (bytes > PlaneBytes(gKeptCoverage)) {
        FreeAlphaBitMap(gKeptCoverage);
        gKeptCoverage = AllocAlphaBitMap(w, h, 1);
        if (gKeptCoverage == nullptr) return ERR_MEM;
    }
    vlPlane plane = *gKeptCoverage;
    plane.bytesPerRow = AlphaBytesPerRow(w);
    plane.rows = h;
    if (!DrawCoverage(be, s, filled, lineWidth, s->colour, m, &plane, w, h, l.offX, l.offY)) {
        std::memset(plane.memory, 0, bytes);
        return ERR_DRAWPATH;
    }
    if (PlaceDrawnColour(vm, s->colour, &plane, l.left, l.top, w, h, tags, true)) return 0;
    // Another road: the coverage moves into a plane of the image's own.
    Pixels px;
    px.image.alpha = AllocAlphaBitMap(w, h, 0);
    if (px.image.alpha != nullptr) std::memcpy(px.image.alpha->memory, plane.memory, bytes);
    std::memset(plane.memory, 0, bytes);
    if (px.image.alpha == nullptr) return ERR_MEM;
    px.left = l.left;
    px.top = l.top;
    px.width = w;
    px.height = h;
    return PlaceColourImage(vm, s, &px, tags);
}

// A new layer state for a path layer: the requested geometry and a deep
// copy of the path state. NULL when out of memory.
vlLayerState* NewPathLayerState(const vlPathState* s, int32_t x, int32_t y, int32_t w, int32_t h) {
    vlPathState* copy = CopyPathState(s);
    auto* state = copy != nullptr ? static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1)) : nullptr;
    if (state == nullptr) {
        FreePathState(copy);
        return nullptr;
    }
    state->requestedX = x;
    state->requestedY = y;
    state->requestedWidth = w;
    state->requestedHeight = h;
    state->content = copy;
    return state;
}

}  // namespace

vlPathState* CopyPathState(const vlPathState* s) {
    auto* copy = static_cast<vlPathState*>(AllocMemory(sizeof(vlPathState), 1));
    if (copy == nullptr) return nullptr;
    *copy = *s;
    copy->buffer = nullptr;
    copy->style.dashes = nullptr;
    if (s->buffer != nullptr) {
        copy->buffer = static_cast<uint8_t*>(AllocMemory(s->size, 0));
        if (copy->buffer == nullptr) {
            FreePathState(copy);
            return nullptr;
        }
        std::memcpy(copy->buffer, s->buffer, s->size);
    }
    if (s->style.dashes != nullptr && s->style.dashCount > 0) {
        copy->style.dashes = static_cast<double*>(AllocMemoryArray(size_t(s->style.dashCount), sizeof(double), 0));
        if (copy->style.dashes == nullptr) {
            FreePathState(copy);
            return nullptr;
        }
        std::memcpy(copy->style.dashes, s->style.dashes, sizeof(double) * size_t(s->style.dashCount));
    }
    return copy;
}

void FreePathState(vlPathState* s) {
    if (s == nullptr) return;
    FreeMemory(s->buffer);
    FreeMemory(s->style.dashes);
    FreeMemory(s);
}

int RenderPath(vlState* vm, vlLayer* layer, vlLayerArea* area, int32_t x, int32_t y, vlPathState* s,
               vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags, vlPathImage* out, int tagIndex) {
    if (s->buffer == nullptr) return ERR_EMPTYPATH;
    const vlVectorBackEnd* be = nullptr;
    if (const int err = FindVectorBackEnd(&be); err != 0) return err;
    vlDisplay* const d = CurrentDisplay;
    const bool relayout = (flags & VL_PATHRENDER_RELAYOUT) != 0;
    const bool rebuild = (flags & VL_PATHRENDER_REBUILD) != 0;
    if (out == nullptr && !relayout) {
        if (const int err = PrepareDrawOutput(vm); err != 0) return err;
    }
    vlDrawTransform localTransform;
    vlDrawTags localTags;
    if (transform == nullptr) {
        InitDrawStyle(&localTransform, &localTags);
        transform = &localTransform;
        tags = &localTags;
    }
    // A new layer draws the edge, the shadow, a wide outline and the
    // colour's transparency as its own effects.
    const bool layers =
        out == nullptr && (relayout || rebuild || (d != nullptr && d->layersOn && !DrawsIntoSelection(d)));
    if (layers && !relayout && !rebuild && tags != nullptr) ApplyStyleFlags(&s->drawStyle, tags, &s->colour);

    const vlDrawStyle& ds = s->drawStyle;
    const bool filled = ds.fillStyle != FILLNONE;
    const bool shadow = filled && (ds.formFlags & SHADOW) != 0;
    const bool edge = filled && (ds.formFlags & EDGE) != 0;
    const int32_t firstFilled = filled && !edge ? 1 : 0;
    const int32_t lineWidth = edge ? 2 * ds.edgeSize : ds.lineWidth;

    // The outer box: what the drawing covers. Its size is checked before
    // any double becomes an integer.
    const Box outer = Measure(be, s, firstFilled, lineWidth, 0.0, 0.0);
    if (!FiniteBox(outer)) return ERR_DRAWPATH;
    const double outerW = outer.x2 - outer.x1 + 0.5, outerH = outer.y2 - outer.y1 + 0.5;
    if (!(outerW <= kMaxBitMapSize && outerH <= kMaxBitMapSize)) return ERR_MEM;
    if (!(outerW >= 1.0 && outerH >= 1.0)) return ERR_EMPTYPATH;
    s->originX = outer.x1;
    s->originY = outer.y1;
    if (s->placeAtOrigin) {
        s->placeAtOrigin = 0;
        x = SaturateInt32(int64_t{x} + TruncInt64NaNZero(outer.x1));
        y = SaturateInt32(int64_t{y} + TruncInt64NaNZero(outer.y1));
    }
    // The inner box: the area the path encloses, relative to the outer.
    Box inner{0.0, 0.0, outer.x2 - outer.x1, outer.y2 - outer.y1};
    if (!firstFilled) {
        inner = Measure(be, s, 1, 1, -outer.x1, -outer.y1);
        if (inner.x1 == 0.0 && inner.y1 == 0.0 && inner.x2 == 0.0 && inner.y2 == 0.0)
            inner = Measure(be, s, 0, 1, -outer.x1, -outer.y1);
        if (!FiniteBox(inner)) return ERR_DRAWPATH;
    }
    const int32_t innerW = TruncInt32NaNZero(inner.x2 - inner.x1), innerH = TruncInt32NaNZero(inner.y2 - inner.y1);

    if (transform == &localTransform && tagIndex > 0) {
        // On top of what the style moved into the tags.
        if (const int err = ParseDrawTags(vm, tagIndex, std::max(innerW, 1), std::max(innerH, 1), 0, 0, 0, transform,
                                          tags, 0);
            err != 0)
            return err;
    }
    if (rebuild) GetLayerMatrix(transform, std::max(innerW, 1), std::max(innerH, 1));
    const double* m = transform->matrix;
    x = ResolveXPos(x, innerW, 0, transform->anchorX);
    y = ResolveYPos(y, innerH, 0, transform->anchorY);
    const int32_t insertPosition = rebuild ? int32_t(reinterpret_cast<intptr_t>(layer)) : -1;

    // A turned or scaled path layer is drawn by the layer machinery at its
    // transform; here it gets its place.
    if (layers && !relayout && !IsIdentity(m)) {
        vlLayerState* state = NewPathLayerState(s, x, y, innerW, innerH);
        if (state == nullptr) return ERR_MEM;
        return AddLayer(vm, VL_OBJ_VECTORPATH, vlObjectId{0, nullptr}, x, y, int32_t(outerW), int32_t(outerH),
                        transform, tags, nullptr, nullptr, nullptr, state, insertPosition,
                        flags | VL_PATHRENDER_LAYERADDED);
    }

    // Where the pixels go: p lands at x0 + M (p - q0).
    double x0, y0, q0x = s->originX, q0y = s->originY;
    if (out != nullptr) {
        x0 = out->x0;
        y0 = out->y0;
        q0x = out->q0x;
        q0y = out->q0y;
    } else if (IsIdentity(m)) {
        x0 = double(x) - TruncInt32NaNZero(transform->anchorX * innerW);
        y0 = double(y) - TruncInt32NaNZero(transform->anchorY * innerH);
    } else {
        // The anchor point stays at (x, y): the anchor's share of the inner
        // size from the origin, as without a transform.
        const double ax = transform->anchorX * innerW, ay = transform->anchorY * innerH;
        x0 = x - (m[0] * ax + m[2] * ay);
        y0 = y - (m[1] * ax + m[3] * ay);
    }
    const Layout l = LayOut(m, s->originX, s->originY, outer.x2 - outer.x1, outer.y2 - outer.y1, x0, y0, q0x, q0y);
    // Drawn straight onto the output: a plain fill of the colour may not
    // need its image.
    const bool coverageOnly = out == nullptr && !relayout && !layers && !(flags & VL_PATHRENDER_NODRAW) && !shadow &&
                              !edge && ds.fillStyle != FILLGRADIENT && ds.fillStyle != FILLTEXTURE;
    // The player's own back end draws only the plane's width x height
    // bytes; a plug-in's may touch the rest of its rows.
    if (coverageOnly && be == &BuiltinVectorBackEnd && l.width >= 1 && l.height >= 1 &&
        l.width <= kMaxBitMapSize && l.height <= kMaxBitMapSize) {
        s->imageOriginX = -l.offX;
        s->imageOriginY = -l.offY;
        const int err = PlaceColourThroughKeptPlane(vm, be, s, l, lineWidth, firstFilled, m, tags);
        if (err != kBeyondKeptPlane) return err;
    }
    Pixels px;
    if (const int err = MakePixels(vm, be, s, l, lineWidth, firstFilled, edge, shadow, m, transform,
                                   out != nullptr && out->withFill, coverageOnly, &px);
        err != 0)
        return err;
    // Where the origin lies in the image, for the layer's border.
    s->imageOriginX = -l.offX + (l.left - px.left);
    s->imageOriginY = -l.offY + (l.top - px.top);

    if (out != nullptr) {
        out->bitmap = px.image.bitmap;
        out->alpha = px.image.alpha;
        px.image.Release();
        out->x = px.left;
        out->y = px.top;
        out->width = px.width;
        out->height = px.height;
        return 0;
    }
    if (relayout) {
        vlLayerState* state = layer->back;
        state->requestedX = x;
        state->requestedY = y;
        state->requestedWidth = innerW;
        state->requestedHeight = innerH;
        // The image is drawn at the transform: an earlier transformed set
        // is stale.
        FreeVLBitMap(state->transformedBitmap);
        FreeMaskBitMap(state->transformedMask);
        FreeAlphaBitMap(state->transformedAlpha);
        state->transformedBitmap = nullptr;
        state->transformedMask = nullptr;
        state->transformedAlpha = nullptr;
        SetLayerGeometry(vm, layer, area, px.left + TruncInt32NaNZero(layer->anchorX * innerW),
                         px.top + TruncInt32NaNZero(layer->anchorY * innerH), px.width, px.height, px.image.bitmap,
                         nullptr, px.image.alpha, flags);
        px.image.Release();
        return 0;
    }
    vlBitMap* bitmap = px.image.bitmap;
    vlPlane* alpha = px.image.alpha;
    if (layers) {
        vlLayerState* state = NewPathLayerState(s, x, y, innerW, innerH);
        if (state == nullptr) return ERR_MEM;
        px.image.Release();
        if (const int err = AddLayer(vm, VL_OBJ_VECTORPATH, vlObjectId{0, nullptr}, x, y, px.width, px.height,
                                     transform, tags, bitmap, nullptr, alpha, state, insertPosition,
                                     flags | VL_PATHRENDER_LAYERADDED);
            err != 0)
            return err;
        return ShowNewShapeLayer(vm, bitmap, nullptr, alpha, px.left, px.top, px.width, px.height, tags, flags);
    }
    if (flags & VL_PATHRENDER_NODRAW) return 0;
    if (coverageOnly) return PlaceColour(vm, s, &px, tags);
    return PlaceDrawnImage(vm, bitmap, &px.image.mask, &px.image.alpha, px.left, px.top, px.width, px.height, tags);
}

void FreeKeptCoveragePlane() {
    FreeAlphaBitMap(gKeptCoverage);
    gKeptCoverage = nullptr;
}

bool KeptCoveragePlaneIsClean() {
    const size_t bytes = PlaneBytes(gKeptCoverage);
    for (size_t i = 0; i < bytes; ++i) {
        if (gKeptCoverage->memory[i] != 0) return false;
    }
    return true;
}

int DrawPathById(vlState* vm, vlObjectId id, int32_t x, int32_t y, uint32_t colour, int tagIndex) {
    const vlVectorBackEnd* be = nullptr;
    if (const int err = FindVectorBackEnd(&be); err != 0) return err;
    vlPath* p = nullptr;
    if (const int err = FindPath(id, &p); err != 0) return err;
    vlPathState s{};
    s.buffer = p->buffer;
    s.size = uint32_t(PathBytes(p) + 4);
    s.style = *GetPathStyle();
    s.drawStyle = *GetDrawStyle();
    s.colour = colour;
    s.placeAtOrigin = 1;
    return RenderPath(vm, nullptr, nullptr, x, y, &s, nullptr, nullptr, 0, nullptr, tagIndex);
}

int DrawShapeAsPath(vlState* vm, const vlShapePathCall* c) {
    vlObjectId id = AutomaticObjectId();
    vlPath* p = NewPath(&id);
    if (p == nullptr) return ERR_MEM;
    int err = 0;
    auto arc = [&](double cx, double cy, double rx, double ry, double start, double end, int32_t clockwise) {
        const vlPathField f[7] = {PathDouble(cx),    PathDouble(cy),  PathDouble(rx),     PathDouble(ry),
                                  PathDouble(start), PathDouble(end), PathInt(clockwise)};
        return AppendPathSegment(p, VL_PATH_ARC, f, 7);
    };
    auto point = [&](uint32_t opcode, double px, double py) {
        const vlPathField f[3] = {PathInt(0), PathDouble(px), PathDouble(py)};
        return AppendPathSegment(p, opcode, f, 3);
    };
    switch (c->type) {
        case VL_SHAPE_BOX: {
            const vlPathField f[8] = {PathDouble(0.0),      PathDouble(0.0),       PathDouble(c->width),
                                      PathDouble(c->height), PathInt(c->corners[0]), PathInt(c->corners[1]),
                                      PathInt(c->corners[2]), PathInt(c->corners[3])};
            err = AppendPathSegment(p, VL_PATH_BOX, f, 8);
            break;
        }
        case VL_SHAPE_CIRCLE:
        case VL_SHAPE_ELLIPSE:
            err = arc(c->radiusX, c->radiusY, c->radiusX, c->radiusY, 0.0, 360.0, 1);
            break;
        case VL_SHAPE_POLYGON:
            for (int32_t i = 0; i < c->pointCount && err == 0; ++i)
                err = point(i == 0 ? VL_PATH_MOVE : VL_PATH_LINE, c->points[2 * i], c->points[2 * i + 1]);
            break;
        case VL_SHAPE_ARC:
            err = point(VL_PATH_MOVE, c->radiusX, c->radiusY);
            if (err == 0)
                err = arc(c->radiusX, c->radiusY, c->radiusX, c->radiusY, c->startAngle, c->endAngle, c->clockwise);
            break;
        default: break;
    }
    if (err == 0) err = AppendPathSegment(p, VL_PATH_CLOSE, nullptr, 0);
    if (err == 0) err = DrawPathById(vm, id, c->x, c->y, c->colour, c->tagArgument);
    FreePathById(vm, id);
    return err;
}

int MakePathLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t size,
                        int32_t* insetX, int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** bitmap,
                        vlPlane** mask, vlPlane** alpha) {
    *bitmap = nullptr;
    *mask = nullptr;
    *alpha = nullptr;
    const auto* shown = static_cast<const vlPathState*>(state->content);
    if (shown == nullptr) return ERR_MEM;
    // The layer's transform at the display's layer factors, as its image
    // was drawn.
    vlDrawTransform t = layer->transform;
    double fx = 1.0, fy = 1.0;
    GetLayerDisplayFactors(&fx, &fy);
    t.matrix[0] *= fx;
    t.matrix[1] *= fx;
    t.matrix[2] *= fy;
    t.matrix[3] *= fy;
    t.anchorX = layer->anchorX;
    t.anchorY = layer->anchorY;
    vlPathState s = *shown;
    s.drawStyle.lineWidth = 2 * std::max(size, 1);
    s.drawStyle.fillStyle = FILLNONE;
    s.drawStyle.formFlags &= ~uint32_t{SHADOW | EDGE};
    s.colour = colour;
    s.placeAtOrigin = 0;
    // The shape's origin lies where the shown image put it.
    vlPathImage image{};
    image.x0 = shown->imageOriginX;
    image.y0 = shown->imageOriginY;
    image.q0x = shown->originX;
    image.q0y = shown->originY;
    image.withFill = shown->drawStyle.fillStyle != FILLNONE;
    if (const int err = RenderPath(vm, layer, nullptr, 0, 0, &s, &t, nullptr, 0, &image, 0); err != 0) return err;
    *insetX = -image.x;
    *insetY = -image.y;
    *outW = image.width;
    *outH = image.height;
    *bitmap = image.bitmap;
    *alpha = image.alpha;
    return 0;
}

int DrawPathCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t x = TruncInt32NaNMin(CheckNumber(vm, 2)), y = TruncInt32NaNMin(CheckNumber(vm, 3));
    const auto colour = uint32_t(OptInteger(vm, 4, 0));
    // The tags are read before the path and the display are looked up.
    FreezeDrawTags(vm, 5);
    return DrawPathById(vm, id, x, y, colour, 5);
}
