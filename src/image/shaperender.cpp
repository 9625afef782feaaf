/*
 * Turns a shape's geometry and style into pixels and puts the result on the current output, into a
 * new layer or into an existing one. The Draw...Record functions check their arguments and fill a
 * vlDrawPrimitive, which DrawPrimitive and RenderPrimitiveImage then read and update in place.
 * Rendering lays out the outline points first, then paints shadow, edge and shape into a bitmap
 * with a mask or an alpha plane, and writes the final image position and size back to the record
 * for the placing step. Image planes have one owner at a time: a vlOwnedImage holds them until
 * Release, after which the layer code has them.
 */
#include "image/shaperender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/display.h"
#include "display/drawtags.h"
#include "display/planeops.h"
#include "display/safeblt.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "image/bgpic.h"
#include "image/drawboxes.h"
#include "image/drawpixels.h"
#include "image/fill.h"
#include "image/objectdisplay.h"
#include "pixel/coverage.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {


// A coverage mask that frees itself, seen as an 8-bit plane.
struct Coverage {
    // Owned, while plane only borrows its pixels, so the plane must not be used once this object
    // has ended. Copying is deleted because two owners would free the same mask.
    vlCoverageMask* mask = nullptr;
    vlPlane plane{};
    Coverage() = default;
    Coverage(const Coverage&) = delete;
    Coverage& operator=(const Coverage&) = delete;
    ~Coverage() { FreeCoverageMask(mask); }
    // Success is judged by the mask pointer alone; pixels and stride are not looked at when it
    // stayed null.
    bool Make(int32_t w, int32_t h) {
        uint8_t* pixels = nullptr;
        int32_t stride = 0;
        CreateCoverageMask(w, h, &mask, &pixels, &stride);
        if (mask == nullptr) return false;
        InitBorrowedPlaneHeader(&plane, pixels, stride);
        // The header call is given no height, so the row count is set separately.
        plane.rows = h;
        return true;
    }
};

// rowLength counts pixels, hence the factor bytesPerPixel. Each factor is widened first so that
// the product is not formed in 32 bits.
void ClearBitMap(vlBitMap* b) {
    std::memset(b->storage, 0, size_t(b->height) * size_t(b->rowLength) * size_t(b->bytesPerPixel));
}

// count is a number of points, not of values: point i sits at p[2i] and p[2i + 1]. With a count of
// 0 the pointer is not touched, so a null edge outline may be passed.
void ShiftPoints(int32_t* p, int32_t count, int32_t dx, int32_t dy) {
    for (int32_t i = 0; i < count; ++i) {
        p[2 * i] += dx;
        p[2 * i + 1] += dy;
    }
}

// A filled polygon, or its outline of the width, into the image's planes.
void PlotPolygon(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t x, int32_t y, int32_t w, int32_t h,
                 const int32_t* points, int32_t count, uint32_t colour, int32_t transparency, int filled,
                 vlBitMap* texture, int antialias, int32_t outlineWidth) {
    PlotShape(x, y, w, h, bitmap, points, count, colour, transparency, MASKVISIBLE, filled, mask, alpha, nullptr,
              texture, nullptr, 1, antialias, outlineWidth);
}

// The shape's extent under the matrix, in doubles.
bool TooLarge(const double m[4], int32_t w, int32_t h) {
    // The plain sides are tested as well, so a shape that the matrix shrinks below the limit is
    // still refused when its nominal size is above it.
    if (w > VL_SHAPE_MAX_SIDE || h > VL_SHAPE_MAX_SIDE) return true;
    // Width and height of the box around the transformed shape. A 100 x 100 shape turned by 45
    // degrees gives 0.7071 * 100 + 0.7071 * 100, about 141 each way.
    const double tw = std::fabs(m[0]) * w + std::fabs(m[2]) * h, th = std::fabs(m[1]) * w + std::fabs(m[3]) * h;
    // Written as a negated "fits" test so that a NaN from the matrix, for which both comparisons
    // are false, counts as too large.
    return !(tw <= VL_SHAPE_MAX_SIDE && th <= VL_SHAPE_MAX_SIDE);
}

// Where the image goes for the anchor to land at (x, y).
int32_t AnchoredImageX(const vlDrawPrimitive* r) {
    // The anchor is a fraction of the nominal width, not of the image width, so margins for shadow
    // or anti-aliasing do not move it. With imageX 100, width 50 and anchorX 0.5 the image goes to
    // 100 - 25 = 75.
    return SaturateInt32(int64_t{r->imageX} - TruncInt32NaNZero(r->width * r->transform->anchorX));
}
int32_t AnchoredImageY(const vlDrawPrimitive* r) {
    return SaturateInt32(int64_t{r->imageY} - TruncInt32NaNZero(r->height * r->transform->anchorY));
}

// The direct draw of a shape's image (the tags' effects may replace its
// planes), moved so that the anchor lands at (x, y).
int DrawImage(vlState* vm, const vlDrawPrimitive* r, vlOwnedImage* image) {
    // Mask and alpha go by address, so planes that were swapped on the way are the ones the owner
    // frees afterwards.
    return PlaceDrawnImage(vm, image->bitmap, &image->mask, &image->alpha, AnchoredImageX(r), AnchoredImageY(r),
                           r->imageWidth, r->imageHeight, r->tags);
}

}  // namespace

// Tiles the style's texture brush over the rectangle, at the transform's scale. The brush bitmap
// itself is not freed here; only a scaled copy made for this call is.
int FillTexture(vlState* vm, vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                const vlDrawStyle* style, const vlDrawTransform* transform) {
    vlBitMap* texture = nullptr;
    const uint32_t* argb = nullptr;
    int32_t rowLength = 0, tw = 0, th = 0;
    const vlObjectId id{style->textureBrush.number, style->textureBrush.handle};
    if (const int err = GetTextureBrush(vm, id, &texture, &argb, &rowLength, &tw, &th); err != 0) return err;
    // Only the two diagonal entries are used, without their sign: the texture is scaled with the
    // shape but neither turned nor mirrored.
    const double sx = std::fabs(transform->matrix[0]), sy = std::fabs(transform->matrix[3]);
    vlBitMap* scaled = nullptr;
    if (sx != 1.0 || sy != 1.0) {
        // At least one pixel each way, as a strong reduction would truncate to nothing: an 8-pixel
        // brush at 0.05 gives 0.4, then 0, raised to 1.
        const int32_t nw = std::max(1, TruncInt32NaNZero(sx * tw)), nh = std::max(1, TruncInt32NaNZero(sy * th));
        const vlDisplay* d = CurrentDisplay;
        // Without a current display the brush is scaled unsmoothed.
        if (const int err = ScaleBitmapSet(texture, nullptr, nullptr, 0, 0, nullptr, tw, th, nw, nh,
                                           d != nullptr && d->smoothScale ? 1 : 0, &scaled, nullptr, nullptr);
            err != 0)
            return err;
        // From here the tile and its size are those of the copy; scaled keeps the pointer for the
        // release below.
        texture = scaled;
        tw = nw;
        th = nh;
    }
    TileTexture(bitmap, x, y, width, height, texture, style->textureOffsetX, style->textureOffsetY, tw, th, 0, 0);
    if (scaled != nullptr) FreeVLBitMap(scaled);
    return 0;
}

void ShapeComposite(vlBitMap* bitmap, vlPlane* alpha, int32_t imageWidth, int32_t imageHeight,
                    const vlCompositePart* shadow, const vlCompositePart* edge, const vlCompositePart& shape,
                    vlBitMap* fillImage) {
    // Bottom to top: each part is painted over the ones before it, so the shape must stay last.
    // Shadow and edge may be null and are then skipped.
    const vlCompositePart* parts[3] = {shadow, edge, &shape};
    for (int i = 0; i < 3; ++i) {
        const vlCompositePart* p = parts[i];
        if (p == nullptr) continue;
        // The colour goes into the bitmap through the part's coverage. The fill image replaces
        // nothing for shadow and edge, which are passed null and keep their flat colours.
        BltAlphaChannelClipped(p->coverage, 0, 0, bitmap, p->x, p->y, p->width, p->height, p->width, p->height,
                               imageWidth, imageHeight, p->colour, 1, nullptr, 0, nullptr, 0,
                               i == 2 ? fillImage : nullptr);
        // The same coverage goes into the alpha plane, for a transparent part with its opacity:
        // transparency 64 is passed as 191.
        MergeAlphaChannelClipped(p->coverage, 0, 0, alpha, p->x, p->y, p->width, p->height, p->width, p->height,
                                 imageWidth, imageHeight, p->transparency != 0 ? 4 : 1,
                                 uint32_t(255 - p->transparency));
    }
}

// Adds an anti-aliased filled polygon to an alpha plane alone, with no colours written. The points
// are relative to the plane's top left corner. On ERR_MEM the plane is unchanged.
int RasterizeIntoAlpha(vlPlane* alpha, int32_t width, int32_t height, const int32_t* points, int32_t count,
                       int32_t transparency) {
    Coverage coverage;
    if (!coverage.Make(width, height)) return ERR_MEM;
    RasterizePolygon(coverage.mask, points, count, 1, 0);
    MergeAlphaChannelClipped(&coverage.plane, 0, 0, alpha, 0, 0, width, height, width, height, width, height,
                             transparency != 0 ? 4 : 1, uint32_t(255 - transparency));
    return 0;
}

// Shows a shape that has just become a layer. Returning 0 does not mean that something was drawn:
// hidden and rebuilt shapes, and tags that ask for a redraw, are left out on purpose.
int ShowNewShapeLayer(vlState* vm, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t x, int32_t y,
                      int32_t width, int32_t height, vlDrawTags* tags, uint32_t flags) {
    vlDisplay* d = CurrentDisplay;
    if ((flags & (VL_PRIM_HIDDEN | VL_PRIM_REBUILD)) || (tags != nullptr && tags->needsRedraw)) return 0;
    if (d == nullptr) return 0;
    // A BGPic selected with its layers shows the shape through them: the
    // new top layer's area is drawn when the selection ends.
    if (d->outputKind == VL_OUTPUT_BGPIC) {
        AddTopLayerDamage(vm, d);
        return 0;
    }
    return PlaceDrawnImage(vm, bitmap, &mask, &alpha, x, y, width, height, tags);
}

// Makes a copy that does not depend on the caller's point array. State and points share one block,
// so a single FreeMemory releases both; the copy's points must never be freed on their own.
vlShapeState* CopyShapeState(const vlShapeState* state) {
    // Two doubles a point, so a triangle adds 48 bytes. A null array adds none, whatever
    // pointCount says.
    const size_t pointBytes = state->points != nullptr ? sizeof(double) * 2 * size_t(state->pointCount) : 0;
    auto* copy = static_cast<vlShapeState*>(AllocMemory(sizeof(vlShapeState) + pointBytes, 1));
    if (copy == nullptr) return nullptr;
    *copy = *state;
    if (pointBytes != 0) {
        // The structure copy left this pointing at the caller's array; it is redirected to the
        // space right behind the structure.
        copy->points = reinterpret_cast<double*>(copy + 1);
        std::memcpy(copy->points, state->points, pointBytes);
    }
    return copy;
}

// Takes over bitmap, mask and alpha, also on failure, so callers must give up their ownership
// before the call. The bitmap may be null for a layer that starts without an image. The shape
// state is copied and stays the caller's.
int InsertPrimitiveLayer(vlState* vm, int32_t type, int32_t x, int32_t y, int32_t width, int32_t height,
                         vlDrawTransform* transform, vlDrawTags* tags, vlBitMap* bitmap, vlPlane* mask,
                         vlPlane* alpha, const vlShapeState* state, int32_t insertPosition, uint32_t flags) {
    vlShapeState* copy = CopyShapeState(state);
    // Tried only if the copy succeeded, so the one null test below covers both allocations.
    auto* layerState = copy != nullptr ? static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1)) : nullptr;
    if (layerState == nullptr) {
        FreeMemory(copy);
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
        FreeAlphaBitMap(alpha);
        return ERR_MEM;
    }
    // The layer keeps the shape's position and nominal size; it shows the
    // image at (x, y).
    layerState->requestedX = state->x;
    layerState->requestedY = state->y;
    layerState->requestedWidth = state->width;
    layerState->requestedHeight = state->height;
    layerState->content = copy;
    // Planes and layer state are handed on here; nothing is freed in this function afterwards,
    // whatever the result.
    return AddLayer(vm, type, vlObjectId{0, nullptr}, x, y, width, height, transform, tags, bitmap, mask, alpha,
                    layerState, insertPosition, flags);
}

// Paints the whole image of a shape. The outputs stay null until the last step, and on an early
// return the owning locals free what was made. On success the planes are the caller's, and the
// record holds the image's real position and size.
int RenderPrimitiveImage(vlState* vm, vlDrawPrimitive* r, vlBitMap** bitmapOut, vlPlane** maskOut,
                         vlPlane** alphaOut) {
    *bitmapOut = nullptr;
    *maskOut = nullptr;
    *alphaOut = nullptr;
    const vlDrawStyle& style = *r->style;
    int32_t imageW = 0, imageH = 0, nShape = 0, nEdge = 0;
    int32_t *shape = nullptr, *edge = nullptr;
    // Has to come first: the block, outline sizes, offsets and image position used below are read
    // from the record after it. The point arrays are shifted in place and not freed here.
    LayoutPrimitive(r, &imageW, &imageH, &shape, &nShape, &edge, &nEdge);

    // Margins: anti-aliased edges spill 2 pixels around the outline; a wide
    // stroke half its width.
    const vlPrimitiveStyle& b = r->block;
    const bool aa = r->antialias != 0;
    const bool outlineOnly = b.fillStyle == FILLNONE;
    // Held in 64 bits so that adding the margins cannot overflow before the size check.
    int64_t imageX = r->imageX, imageY = r->imageY, width64 = imageW, height64 = imageH;
    int32_t outlineW = r->outlineWidth, outlineH = r->outlineHeight;
    if (aa) {
        // Two pixels go to the left and top, the other three to the right and bottom. An image 100
        // wide at x = 10 becomes 105 wide at x = 8, and the points move by 2 to stay at the same
        // place on screen.
        width64 += 5;
        height64 += 5;
        imageX -= 2;
        imageY -= 2;
        ShiftPoints(shape, nShape, 2, 2);
        ShiftPoints(edge, nEdge, 2, 2);
    }
    const int32_t lineWidth = style.lineWidth;
    // The stroke is centred on the outline, so half of it lies outside. A line width of 5 widens
    // the image by 5 and moves its origin and the points by 2.
    if (outlineOnly && lineWidth > 1) {
        width64 += lineWidth;
        height64 += lineWidth;
        imageX -= lineWidth / 2;
        imageY -= lineWidth / 2;
        outlineW = int32_t(std::min<int64_t>(int64_t(outlineW) + lineWidth, INT32_MAX));
        outlineH = int32_t(std::min<int64_t>(int64_t(outlineH) + lineWidth, INT32_MAX));
        ShiftPoints(shape, nShape, lineWidth / 2, lineWidth / 2);
    }
    // Checked before anything is allocated and before the values are narrowed to 32 bits.
    if (width64 > VL_SHAPE_MAX_SIDE || height64 > VL_SHAPE_MAX_SIDE) return ERR_MEM;
    imageW = int32_t(width64);
    imageH = int32_t(height64);
    if (r->type == VL_SHAPE_ARC) {
        // The ellipse's bounds only sized the image.
        shape += 4;
        // Two points are four values, so the pointer moves by 4 while the count drops by 2.
        nShape -= 2;
        if (nEdge > 0) {
            edge += 4;
            nEdge -= 2;
        }
    }

    // The planes.
    vlOwnedImage planes;
    // One part with transparency, or anti-aliasing, is enough to need an alpha plane; otherwise a
    // mask does. Settings of a shadow or edge that is switched off do not count.
    const bool translucent = (b.shadowOn && b.shadowTransparency != 0) || (b.edgeOn && b.edgeTransparency != 0) ||
                             (r->colour >> 24) != 0 || aa;
    planes.bitmap = AllocVLBitMap(imageW, imageH, 0);
    if (planes.bitmap == nullptr) return ERR_MEM;
    ClearBitMap(planes.bitmap);
    if (translucent) {
        planes.alpha = AllocAlphaBitMap(imageW, imageH, 1);
        if (planes.alpha == nullptr) return ERR_MEM;
    } else {
        planes.mask = AllocMaskBitMap(planes.bitmap, imageW, imageH, 1);
        if (planes.mask == nullptr) return ERR_MEM;
    }

    // The fill image of gradient and texture fills.
    vlOwnedImage fill;
    if (b.fillStyle == FILLGRADIENT || b.fillStyle == FILLTEXTURE) {
        // Anti-aliased, the fill image covers just the shape's coverage, from its own corner: an
        // outline of 100 x 50 gives 105 x 55. Otherwise it is as large as the whole image and the
        // fill starts at the shape's offset, because PlotPolygon gets it together with that
        // offset.
        const int32_t fw = aa ? outlineW + 5 : imageW, fh = aa ? outlineH + 5 : imageH;
        const int32_t fx = aa ? 0 : r->shapeOffsetX, fy = aa ? 0 : r->shapeOffsetY;
        const int32_t rw = aa ? fw : outlineW, rh = aa ? fh : outlineH;
        fill.bitmap = AllocVLBitMap(fw, fh, 0);
        if (fill.bitmap == nullptr) return ERR_MEM;
        ClearBitMap(fill.bitmap);
        if (b.fillStyle == FILLGRADIENT) {
            DrawGradient(fill.bitmap, fx, fy, rw, rh, &style.gradient);
        } else if (const int err = FillTexture(vm, fill.bitmap, fx, fy, rw, rh, &style, r->transform); err != 0) {
            return err;
        }
    }

    const uint32_t colour = r->colour & 0xFFFFFF;
    const int32_t transparency = int32_t(r->colour >> 24);
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // Without a shadow the four margins stay 0, which puts the edge at the image's corner.
    if (b.shadowOn) GetShadowMargins(b.shadowSize, b.shadowDirection, &left, &top, &right, &bottom);
    // An edge that is switched on but has no points is treated as off, here and in the choice of
    // the shadow's outline.
    const bool edgeOn = b.edgeOn && nEdge > 0;
    if (aa && !outlineOnly) {
        Coverage shapeCov, edgeCov;
        if (!shapeCov.Make(outlineW + 5, outlineH + 5)) return ERR_MEM;
        RasterizePolygon(shapeCov.mask, shape, nShape, 1, 0);
        if (edgeOn) {
            if (!edgeCov.Make(r->edgeWidth + 5, r->edgeHeight + 5)) return ERR_MEM;
            RasterizePolygon(edgeCov.mask, edge, nEdge, 1, 0);
        }
        // With an edge, the shadow is cast by the edge's outline instead of the shape's.
        const Coverage& under = edgeOn ? edgeCov : shapeCov;
        // Shadow and edge take their offsets from opposite margins. With left 0 and right 5 the
        // shadow starts at column 5 and the edge at column 0, so the shadow shows on the right.
        const vlCompositePart shadowPart{const_cast<vlPlane*>(&under.plane), right, bottom, under.mask->width,
                                         under.mask->height, r->shadowColour, b.shadowTransparency};
        // Built even without an edge, when edgeCov has no mask; hence the tests before its size is
        // read. In that case null is passed instead of this part.
        const vlCompositePart edgePart{&edgeCov.plane, left, top, edgeOn ? edgeCov.mask->width : 0,
                                       edgeOn ? edgeCov.mask->height : 0, r->edgeColour, b.edgeTransparency};
        const vlCompositePart shapePart{&shapeCov.plane, r->shapeOffsetX, r->shapeOffsetY, shapeCov.mask->width,
                                        shapeCov.mask->height, colour, transparency};
        ShapeComposite(planes.bitmap, planes.alpha, imageW, imageH, b.shadowOn ? &shadowPart : nullptr,
                       edgeOn ? &edgePart : nullptr, shapePart, fill.bitmap);
        // The coverage carries two pixels of margin, so the shape proper begins two further in.
        // Done after compositing, which needs the offset of the coverage itself.
        r->shapeOffsetX += 2;
        r->shapeOffsetY += 2;
    } else if (aa) {
        // The points were moved by 2 above, so the area handed over has the same 5 extra pixels as
        // the image.
        PlotPolygon(planes.bitmap, planes.mask, planes.alpha, r->shapeOffsetX, r->shapeOffsetY, outlineW + 5,
                    outlineH + 5, shape, nShape, colour, transparency, 0, nullptr, 1, lineWidth);
    } else {
        // Same painting order as ShapeComposite: shadow, edge, then the shape over both.
        if (b.shadowOn) {
            const int32_t* under = edgeOn ? edge : shape;
            PlotPolygon(planes.bitmap, planes.mask, planes.alpha, right, bottom, edgeOn ? r->edgeWidth : outlineW,
                        edgeOn ? r->edgeHeight : outlineH, under, edgeOn ? nEdge : nShape, r->shadowColour,
                        b.shadowTransparency, 1, nullptr, 0, 0);
        }
        if (edgeOn) {
            PlotPolygon(planes.bitmap, planes.mask, planes.alpha, left, top, r->edgeWidth, r->edgeHeight, edge, nEdge,
                        r->edgeColour, b.edgeTransparency, 1, nullptr, 0, 0);
        }
        // Filled shapes pass a stroke width of 0; unfilled ones are stroked at the line width and
        // have no fill image.
        PlotPolygon(planes.bitmap, planes.mask, planes.alpha, r->shapeOffsetX, r->shapeOffsetY, outlineW, outlineH,
                    shape, nShape, colour, transparency, outlineOnly ? 0 : 1, fill.bitmap, 0,
                    outlineOnly ? lineWidth : 0);
    }
    // AnchoredImageX and AnchoredImageY read these later, so they must include the margins by the
    // time of placing.
    r->imageX = SaturateInt32(imageX);
    r->imageY = SaturateInt32(imageY);
    r->imageWidth = imageW;
    r->imageHeight = imageH;

    *bitmapOut = planes.bitmap;
    *maskOut = planes.mask;
    *alphaOut = planes.alpha;
    // The pointers have just been handed out; without this the destructor would free them under
    // the caller.
    planes.Release();
    return 0;
}

// Common path of the shapes. It ends in one of four ways: new planes for an existing layer
// (relayout), a layer without an image for a transformed shape, a layer with its image, or a
// direct draw. The record is changed along the way and should be used for one call only.
int DrawPrimitive(vlState* vm, vlDrawPrimitive* r, uint32_t flags) {
    vlDisplay* d = CurrentDisplay;
    vlDrawTransform* t = r->transform;
    vlDrawTags* tags = r->tags;
    const bool relayout = (flags & VL_PRIM_RELAYOUT) != 0;
    const bool rebuild = (flags & VL_PRIM_REBUILD) != 0;
    // A layer's shape drawn again at the layer's scale and rotation.
    if (rebuild) GetLayerMatrix(t, r->width, r->height);
    // Laying out again only changes a layer, so no output has to be ready.
    if (!relayout) {
        if (const int err = PrepareDrawOutput(vm); err != 0) return err;
    }

    // Resolved from the nominal size, before the state is filled, so a layer stores the final
    // coordinates.
    r->x = ResolveXPos(r->x, r->width, 0, t->anchorX);
    r->y = ResolveYPos(r->y, r->height, 0, t->anchorY);
    // Beyond the largest bitmap no image can be made, and the outlines'
    // 16.16 values would overflow.
    if (TooLarge(t->matrix, r->width, r->height)) return ERR_MEM;

    // The style is copied and the record pointed at the copy, so that the flags and scaling
    // applied below do not reach the caller's style. The pointer is valid only until this function
    // returns.
    vlShapeState state{};
    state.style = *r->style;
    r->style = &state.style;
    vlDrawStyle& style = state.style;

    // Laying a layer out again draws for that layer whatever the output.
    const bool layers = relayout || (d != nullptr && d->layersOn && !DrawsIntoSelection(d));
    bool setAside = false;
    double matrix[4];
    // Kept because the set-aside case puts an identity into the caller's transform for the layout
    // and has to restore it.
    std::memcpy(matrix, t->matrix, sizeof matrix);
    if (layers) {
        // A new layer draws the edge, the shadow, a wide stroke and the
        // colour's transparency as its own effects; a layer's state has
        // them there already.
        if (tags != nullptr && !rebuild && !relayout) ApplyStyleFlags(&style, tags, &r->colour);
        // A turned or scaled shape layer is rendered by the layer
        // machinery with its transform; here it only gets its layout.
        setAside = !relayout && !IsIdentityMatrix(t->matrix);
    }
    if (!setAside) {
        // The horizontal scale alone sizes shadow and stroke. The line width never drops below 1:
        // width 2 at scale 0.2 rounds to 0 and becomes 1, while a shadow may shrink to 0.
        const double scale = std::fabs(t->matrix[0]);
        style.shadowSize = RoundInt32NaNMin(style.shadowSize * scale);
        style.lineWidth = std::max(1, RoundInt32NaNMin(style.lineWidth * scale));
        ClampDrawStyle(&style);
    } else {
        // The layout is made unscaled and the style left as it is, since the layer gets the real
        // matrix.
        const double identity[4] = {1.0, 0.0, 0.0, 1.0};
        std::memcpy(t->matrix, identity, sizeof identity);
    }

    // Filled only now, after the style flags may have changed the colour and the style has its
    // final sizes. The points are still the caller's; InsertPrimitiveLayer makes the lasting copy.
    state.colour = r->colour;
    std::memcpy(state.corners, r->corners, sizeof state.corners);
    state.radiusX = r->radiusX;
    state.radiusY = r->radiusY;
    state.startAngle = r->startAngle;
    state.endAngle = r->endAngle;
    state.clockwise = r->clockwise;
    state.points = r->points;
    state.pointCount = r->pointCount;
    state.x = r->x;
    state.y = r->y;
    state.width = r->width;
    state.height = r->height;
    // Only a rebuilt layer goes back to a given place; other new layers pass -1.
    const int32_t position = rebuild ? r->insertPosition : -1;

    if (setAside) {
        int32_t imageW = 0, imageH = 0, nShape = 0, nEdge = 0;
        int32_t *shape = nullptr, *edge = nullptr;
        // Run just for the image position and size it leaves in the record; the outlines are not
        // used.
        LayoutPrimitive(r, &imageW, &imageH, &shape, &nShape, &edge, &nEdge);
        // Must precede the insertion, which would otherwise give the layer the identity.
        std::memcpy(t->matrix, matrix, sizeof matrix);
        return InsertPrimitiveLayer(vm, r->type, r->imageX, r->imageY, r->imageWidth, r->imageHeight, t, tags,
                                    nullptr, nullptr, nullptr, &state, position, flags | VL_PRIM_LAYERADDED);
    }

    vlOwnedImage planes;
    if (const int err = RenderPrimitiveImage(vm, r, &planes.bitmap, &planes.mask, &planes.alpha); err != 0) return err;
    const int32_t imageW = r->imageWidth, imageH = r->imageHeight;

    // Placing.
    if (relayout) {
        // The layer takes the planes, so they are released right after and not freed on return.
        SetLayerGeometry(vm, static_cast<vlLayer*>(r->layer), static_cast<vlLayerArea*>(r->layerState), r->imageX,
                         r->imageY, imageW, imageH, planes.bitmap, planes.mask, planes.alpha, flags);
        planes.Release();
        return 0;
    }
    if (layers) {
        // Plain pointers are kept for showing the layer below, and ownership is dropped first
        // because InsertPrimitiveLayer frees the planes itself if it runs out of memory.
        vlBitMap* bitmap = planes.bitmap;
        vlPlane* mask = planes.mask;
        vlPlane* alpha = planes.alpha;
        planes.Release();
        if (const int err = InsertPrimitiveLayer(vm, r->type, r->imageX, r->imageY, imageW, imageH, t, tags, bitmap,
                                                 mask, alpha, &state, position, flags | VL_PRIM_LAYERADDED);
            err != 0)
            return err;
        // The layer was added at the plain image position along with its transform; the direct
        // draw has no such help and gets the anchor subtracted beforehand.
        return ShowNewShapeLayer(vm, bitmap, mask, alpha, AnchoredImageX(r), AnchoredImageY(r), imageW, imageH, tags,
                                 flags);
    }
    // Nothing to show: the planes are freed as they go out of scope.
    if (flags & (VL_PRIM_HIDDEN | VL_PRIM_REBUILD)) return 0;
    return DrawImage(vm, r, &planes);
}

namespace {

// Fills the fields common to the shapes and leaves the rest zero. Style, transform and tags are
// borrowed and must outlive the draw.
vlDrawPrimitive MakeRecord(void* layer, void* state, vlDrawStyle* style, int32_t type, int32_t x, int32_t y,
                           uint32_t colour, vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    vlDrawPrimitive r{};
    r.type = type;
    r.x = x;
    r.y = y;
    r.colour = colour;
    r.style = style;
    r.transform = transform;
    r.tags = tags;
    r.insertPosition = -1;
    if (flags & VL_PRIM_RELAYOUT) {
        r.layer = layer;
        r.layerState = state;
    }
    // The layer argument has two meanings: a pointer with VL_PRIM_RELAYOUT, but with
    // VL_PRIM_REBUILD the insert position stored in the pointer's value, which must not be
    // dereferenced.
    if (flags & VL_PRIM_REBUILD) r.insertPosition = static_cast<int32_t>(reinterpret_cast<intptr_t>(layer));
    return r;
}

// 2r + 1 beyond the largest bitmap: refused before any arithmetic.
bool DiameterTooLarge(int32_t radius) { return int64_t(radius) * 2 + 1 > VL_SHAPE_MAX_SIDE; }

// The radii and the nominal size of circles, ellipses and arcs.
void SetRadii(vlDrawPrimitive* r, int32_t radiusX, int32_t radiusY) {
    r->radiusX = radiusX;
    r->radiusY = radiusY;
    // The centre pixel is counted once, so radius 10 gives 21 pixels. Callers run DiameterTooLarge
    // first, which keeps this from overflowing.
    r->width = 2 * radiusX + 1;
    r->height = 2 * radiusY + 1;
}

}  // namespace

// The points remain the caller's and need to last only for this call, as a layer keeps its own
// copy.
int DrawPolygonRecord(vlState* vm, void* layer, void* state, vlDrawStyle* style, int32_t x, int32_t y, int32_t width,
                      int32_t height, double* points, int32_t count, uint32_t colour, vlDrawTransform* transform,
                      vlDrawTags* tags, uint32_t flags) {
    vlDrawPrimitive r = MakeRecord(layer, state, style, VL_SHAPE_POLYGON, x, y, colour, transform, tags, flags);
    r.width = width;
    r.height = height;
    r.points = points;
    r.pointCount = count;
    return DrawPrimitive(vm, &r, flags);
}

// The caller's type tells circles from ellipses; both take the same path. Radii below 1 are a
// usage error, and too large ones report ERR_MEM before any size is computed.
int DrawEllipseRecord(vlState* vm, void* layer, void* state, vlDrawStyle* style, int32_t type, int32_t x, int32_t y,
                      int32_t radiusX, int32_t radiusY, uint32_t colour, vlDrawTransform* transform, vlDrawTags* tags,
                      uint32_t flags) {
    if (radiusX < 1 || radiusY < 1) return ERR_WRONGUSAGE;
    if (DiameterTooLarge(radiusX) || DiameterTooLarge(radiusY)) return ERR_MEM;
    vlDrawPrimitive r = MakeRecord(layer, state, style, type, x, y, colour, transform, tags, flags);
    SetRadii(&r, radiusX, radiusY);
    return DrawPrimitive(vm, &r, flags);
}

int DrawArcRecord(vlState* vm, void* layer, void* state, vlDrawStyle* style, int32_t x, int32_t y, int32_t radiusX,
                  int32_t radiusY, int32_t start, int32_t end, uint32_t colour, int32_t clockwise,
                  vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    if (radiusX < 1 || radiusY < 1 || start < 0 || end < 0) return ERR_WRONGUSAGE;
    // An empty arc succeeds without drawing or adding a layer. The usage checks come first, so a
    // bad radius is still an error here. Angles 0 and 360 differ and go on.
    if (start == end) return 0;
    if (DiameterTooLarge(radiusX) || DiameterTooLarge(radiusY)) return ERR_MEM;
    vlDrawPrimitive r = MakeRecord(layer, state, style, VL_SHAPE_ARC, x, y, colour, transform, tags, flags);
    SetRadii(&r, radiusX, radiusY);
    r.startAngle = start;
    r.endAngle = end;
    r.clockwise = clockwise;
    return DrawPrimitive(vm, &r, flags);
}

// Boxes have two paths: those TakesPlainBoxRoad accepts go to the plain box functions, the others
// through DrawPrimitive like the remaining shapes.
int DrawBoxRecord(vlState* vm, void* layer, void* state, vlDrawStyle* style, int32_t x, int32_t y, int32_t width,
                  int32_t height, uint32_t colour, const int32_t levels[4], vlDrawTransform* transform,
                  vlDrawTags* tags, uint32_t flags) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    vlDrawPrimitive r = MakeRecord(layer, state, style, VL_SHAPE_BOX, x, y, colour, transform, tags, flags);
    r.width = width;
    r.height = height;
    // Copied before clamping, so the caller's levels are not altered.
    std::memcpy(r.corners, levels, sizeof r.corners);
    ClampPercent4(r.corners);
    // The choice below depends on the transform, so the layer's matrix has to be in place before
    // it is made.
    if (flags & VL_PRIM_REBUILD) GetLayerMatrix(transform, width, height);
    if (TakesPlainBoxRoad(r.corners, transform, style)) {
        if (flags & (VL_PRIM_REBUILD | VL_PRIM_RELAYOUT)) {
            // Both layer cases share this call: a relayout brings the layer and its state with
            // position -1, a rebuild the insert position.
            return DrawPlainBoxLayer(vm, static_cast<vlLayer*>(r.layer), static_cast<vlLayerArea*>(r.layerState),
                                     r.insertPosition, x, y, width, height, colour, style, transform, tags, flags);
        }
        return DrawPlainBoxShape(vm, x, y, width, height, colour, style, transform, tags, flags);
    }
    return DrawPrimitive(vm, &r, flags);
}
