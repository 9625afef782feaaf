/*
 * Draws upright rectangles, filled or as a one-pixel outline, with an optional edge and shadow.
 * LayOut turns position, size and style into one BoxLayout, and the box then reaches the output in
 * one of two ways. DrawDirect paints clipped rectangles straight into the display or the selected
 * object; where it declines, DrawBoxImage paints the whole figure into a new bitmap with a mask or
 * an alpha plane, which PlaceDrawnImage puts in place. With layers on and nothing selected,
 * DrawPlainBoxLayer makes a layer from the same kind of image. TakesPlainBoxRoad tells whether a
 * shape qualifies for this treatment.
 */
#include "image/drawboxes.h"

#include <algorithm>

#include "display/damage.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layergeometry.h"
#include "display/planeops.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/drawpixels.h"
#include "image/select.h"
#include "image/fill.h"
#include "image/shaperender.h"
#include "pixel/drawstyle.h"
#include "pixel/effects.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/winoutput.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

// The largest bitmap side the platform makes.
constexpr int64_t kMaxImageSide = 65536;

// A zero in cut means that this side of the rectangle is still a true side of the box.
// DrawClippedFrame relies on it to leave out lines that lie beyond the clip.
struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t cut[4] = {};  // left, right, top, bottom cut by clipping
    bool Empty() const { return w <= 0 || h <= 0; }
};

// A plain box laid out: the image (box, edge box and shadow box) and where
// the three rectangles lie on the canvas.
struct BoxLayout {
    int32_t edge = 0, shadow = 0;
    int64_t imageX = 0, imageY = 0, imageW = 0, imageH = 0;
    int64_t edgeX = 0, edgeY = 0, edgeW = 0, edgeH = 0;  // edge box inside the image
    int64_t shadowX = 0, shadowY = 0;                    // shadow box inside the image
    int32_t width = 0, height = 0;
};

// Positions are worked out in 64 bits because a box near the limits of int32_t can pass them once
// its margins are added. Example: width 100, edge 2, shadow margins west 0 and east 5 give edgeW
// 104, imageW 109, imageX x - 2, edgeX 0 and shadowX 5, so the shadow covers columns 5 to 108. The
// west margin places the edge box and the east margin the shadow box.
BoxLayout LayOut(const vlDrawStyle& s, int32_t x, int32_t y, int32_t width, int32_t height) {
    BoxLayout l;
    l.width = width;
    l.height = height;
    // An outline keeps edge and shadow at 0, so code further on can take a nonzero value as proof
    // of a filled box.
    if (s.fillStyle != FILLNONE) {
        if (s.formFlags & EDGE) l.edge = s.edgeSize;
        if (s.formFlags & SHADOW) l.shadow = s.shadowSize;
    }
    int32_t west = 0, north = 0, east = 0, south = 0;
    GetShadowMargins(l.shadow, s.shadowDirection, &west, &north, &east, &south);
    l.edgeW = int64_t{width} + 2 * l.edge;
    l.edgeH = int64_t{height} + 2 * l.edge;
    l.imageW = l.edgeW + west + east;
    l.imageH = l.edgeH + north + south;
    l.imageX = int64_t{x} - l.edge - west;
    l.imageY = int64_t{y} - l.edge - north;
    l.edgeX = west;
    l.edgeY = north;
    l.shadowX = east;
    l.shadowY = south;
    return l;
}

// Narrows the 64-bit values by saturating before it clips, so a far-off position stays far off
// instead of wrapping round into view. The result may be empty, and callers test for that.
Rect Clipped(int64_t x, int64_t y, int64_t w, int64_t h, const Rect& bounds) {
    Rect r;
    r.x = SaturateInt32(x);
    r.y = SaturateInt32(y);
    r.w = SaturateInt32(w);
    r.h = SaturateInt32(h);
    ClipRectToBounds(&r.x, &r.y, &r.w, &r.h, bounds.x, bounds.y, bounds.w, bounds.h, r.cut);
    return r;
}

// The top byte holds transparency, not alpha: 0 is opaque, and 0x80 in it becomes an alpha value
// of 255 - 128 = 127.
bool Transparent(uint32_t colour) { return (colour >> 24) != 0; }

// Fills a rectangle of the planes that are there (mask by mode, alpha with
// the value).
void FillPlanes(vlPlane* mask, vlPlane* alpha, const Rect& r, int32_t maskMode, int32_t alphaValue) {
    if (r.Empty()) return;
    if (mask != nullptr) MaskRectFill(mask, r.x, r.y, r.w, r.h, maskMode);
    if (alpha != nullptr) FillAlphaPlaneRect(alpha, r.x, r.y, r.w, r.h, uint32_t(alphaValue));
}

// The box straight into the display's window and background copy.
void DrawOnDisplay(vlDisplay* d, const Rect& box, const vlDrawStyle& s, uint32_t rgb) {
    vlBitMap* const bg = d->backgroundCopy;
    if (bg == nullptr) return;
    // On a scaled display the box goes into the unscaled back buffer, and the window is brought up
    // to date from there at the end.
    const bool scaled = DisplayIsScaled(d) && d->backBuffer != nullptr;
    const bool shown = !(d->flags & DISPF_HIDDEN);
    int32_t cw = 0, ch = 0;
    CanvasSize(&cw, &ch);
    switch (s.fillStyle) {
    case FILLCOLOR:
        RectFill(bg, box.x, box.y, box.w, box.h, rgb);
        if (scaled) RectFill(d->backBuffer, box.x, box.y, box.w, box.h, rgb);
        else if (shown) FillDisplayRect(d, box.x, box.y, box.w, box.h, rgb);
        break;
    case FILLGRADIENT:
        DrawGradient(bg, box.x, box.y, box.w, box.h, &s.gradient);
        // The gradient has just been computed into the background copy, so its pixels are copied
        // from there rather than computed again.
        if (scaled) BltBitMap(bg, box.x, box.y, d->backBuffer, box.x, box.y, box.w, box.h);
        else UpdateDisplayRect(bg, box.x, box.y, d, box.x, box.y, box.w, box.h, 0);
        break;
    default:
        // Only an outline arrives here, since DrawDirect does not let a texture through to the
        // display. box.cut keeps lines from appearing along the clip border.
        DrawClippedFrame(bg, nullptr, nullptr, box.x, box.y, box.w, box.h, box.cut, rgb, 0, 255, MASKVISIBLE);
        if (scaled) {
            DrawClippedFrame(d->backBuffer, nullptr, nullptr, box.x, box.y, box.w, box.h, box.cut, rgb, 0, 255,
                             MASKVISIBLE);
        } else if (shown) {
            // A null bitmap tells DrawClippedFrame to paint into the window of the current
            // display.
            DrawClippedFrame(nullptr, nullptr, nullptr, box.x, box.y, box.w, box.h, box.cut, rgb, 0, 255,
                             MASKVISIBLE);
        }
        break;
    }
    // The update takes in the whole canvas, not just the box.
    if (scaled) UpdateDisplayRect(d->backBuffer, 0, 0, d, 0, 0, cw, ch, UPD_SCALE);
}

// The box straight into the selected object's bitmap, mask and alpha plane.
int DrawIntoSelection(vlState* vm, vlDisplay* d, const Rect& shadowBox, const Rect& edgeBox, const Rect& box,
                      const vlDrawStyle& s, const vlDrawTransform& t, const BoxLayout& l, uint32_t colour) {
    const uint32_t rgb = colour & 0xFFFFFF;
    const int32_t transparency = int32_t(colour >> 24);
    vlBitMap* const bitmap = d->outputBitmap;
    if (bitmap != nullptr) {
        // Painting goes from back to front: the edge box covers part of the shadow, and the box
        // then covers the middle of the edge box.
        if (l.shadow > 0 && !shadowBox.Empty())
            RectFill(bitmap, shadowBox.x, shadowBox.y, shadowBox.w, shadowBox.h, s.shadowColour);
        if (l.edge > 0 && !edgeBox.Empty()) RectFill(bitmap, edgeBox.x, edgeBox.y, edgeBox.w, edgeBox.h, s.edgeColour);
        // Without an alpha plane to carry it, a transparency blends.
        const int32_t blend = d->outputAlpha == nullptr ? transparency : 0;
        if (!box.Empty()) {
            switch (s.fillStyle) {
            case FILLCOLOR:
                // The ratio is the opposite of the transparency: a colour with transparency 64 is
                // tinted in at 191.
                if (blend != 0) TintBitmap(bitmap, box.x, box.y, box.w, box.h, rgb, 255 - blend);
                else RectFill(bitmap, box.x, box.y, box.w, box.h, rgb);
                break;
            case FILLGRADIENT: DrawGradient(bitmap, box.x, box.y, box.w, box.h, &s.gradient); break;
            case FILLTEXTURE:
                if (const int err = FillTexture(vm, bitmap, box.x, box.y, box.w, box.h, &s, &t); err != 0) return err;
                break;
            default:
                DrawClippedFrame(bitmap, nullptr, nullptr, box.x, box.y, box.w, box.h, box.cut, rgb, blend, 255,
                                 MASKVISIBLE);
                break;
            }
        }
    }
    if (d->doubleBuffer) {
        // The union of what was drawn.
        Rect all = box;
        for (const Rect* r : {l.shadow > 0 ? &shadowBox : nullptr, l.edge > 0 ? &edgeBox : nullptr}) {
            if (r == nullptr || r->Empty()) continue;
            if (all.Empty()) {
                all = *r;
                continue;
            }
            // The far corner must be taken before all.x and all.y move. Joining x 10, width 20
            // with x 5, width 10 gives x1 = 30, then x 5 and width 25; taken afterwards, the old
            // right side would be lost.
            const int32_t x1 = std::max(all.x + all.w, r->x + r->w), y1 = std::max(all.y + all.h, r->y + r->h);
            all.x = std::min(all.x, r->x);
            all.y = std::min(all.y, r->y);
            all.w = x1 - all.x;
            all.h = y1 - all.y;
        }
        if (!all.Empty()) AddDamageRect(d, all.x, all.y, all.w, all.h);
    }
    const int32_t maskMode = SelectionMaskMode(d);
    const int32_t alphaValue = SelectionAlphaValue(d, 255 - transparency);
    vlPlane* const mask = d->outputMask;
    vlPlane* const alpha = d->outputAlpha;
    if (mask == nullptr && alpha == nullptr) return 0;
    if (l.shadow > 0) FillPlanes(mask, alpha, shadowBox, maskMode, alphaValue);
    // The edge box encloses the box, so filling it covers both and the box needs no fill of its
    // own. Without an edge, a filled box fills its whole area, while an outline marks only its
    // frame, so the inside stays as it was.
    if (l.edge > 0) FillPlanes(mask, alpha, edgeBox, maskMode, alphaValue);
    else if (s.fillStyle != FILLNONE) FillPlanes(mask, alpha, box, maskMode, alphaValue);
    else if (!box.Empty())
        DrawClippedFrame(nullptr, mask, alpha, box.x, box.y, box.w, box.h, box.cut, rgb, 0, alphaValue, maskMode);
    return 0;
}

// The image road: the box, its edge and its shadow drawn into a new image.
int DrawBoxImage(vlState* vm, const BoxLayout& l, const vlDrawStyle& s, const vlDrawTransform& t, uint32_t colour,
                 vlBitMap** outBitmap, vlPlane** outMask, vlPlane** outAlpha) {
    // This test has to come before the casts to int32_t. The callers' own casts of the image size
    // rely on it too.
    if (l.imageW > kMaxImageSide || l.imageH > kMaxImageSide) return ERR_MEM;
    const int32_t iw = int32_t(l.imageW), ih = int32_t(l.imageH);
    const uint32_t rgb = colour & 0xFFFFFF;
    const int32_t transparency = int32_t(colour >> 24);
    const bool translucent = transparency != 0 || (l.edge > 0 && Transparent(s.edgeColour)) ||
                             (l.shadow > 0 && Transparent(s.shadowColour));
    vlBitMap* bitmap = AllocVLBitMapPlain(iw, ih);
    // Exactly one of the two planes is requested: a mask when all colours in use are opaque, an
    // alpha plane as soon as one is not. A null for the requested one therefore means failure.
    vlPlane* mask = bitmap != nullptr && !translucent ? AllocMaskBitMap(bitmap, iw, ih, 1) : nullptr;
    vlPlane* alpha = bitmap != nullptr && translucent ? AllocAlphaBitMap(iw, ih, 1) : nullptr;
    if (bitmap == nullptr || (mask == nullptr && alpha == nullptr)) {
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        return ERR_MEM;
    }
    // Pixels no frame covers (inside an outline, beside a shadow) are in
    // the box's colour, hidden by the mask or alpha: a smooth scale of the
    // image blends no stray pixels in.
    RectFill(bitmap, 0, 0, iw, ih, rgb);
    // Edge and shadow occur only with a filled box, so their frames below are filled too.
    const int filled = s.fillStyle != FILLNONE;
    const int32_t ew = int32_t(l.edgeW), eh = int32_t(l.edgeH);
    if (l.shadow > 0) {
        DrawRectFrame(bitmap, int32_t(l.shadowX), int32_t(l.shadowY), ew, eh, mask, alpha, s.shadowColour & 0xFFFFFF,
                      int32_t(s.shadowColour >> 24), filled);
    }
    if (l.edge > 0) {
        DrawRectFrame(bitmap, int32_t(l.edgeX), int32_t(l.edgeY), ew, eh, mask, alpha, s.edgeColour & 0xFFFFFF,
                      int32_t(s.edgeColour >> 24), filled);
    }
    const int32_t bx = int32_t(l.edgeX) + l.edge, by = int32_t(l.edgeY) + l.edge;
    const bool plainPixels = s.fillStyle == FILLNONE || s.fillStyle == FILLCOLOR;
    // For a gradient or a texture this call writes only the mask or alpha plane. The pixels come
    // from the fill below, which does not touch the planes itself.
    DrawRectFrame(plainPixels ? bitmap : nullptr, bx, by, l.width, l.height, mask, alpha, rgb, transparency, filled);
    int err = 0;
    if (s.fillStyle == FILLGRADIENT) DrawGradient(bitmap, bx, by, l.width, l.height, &s.gradient);
    else if (s.fillStyle == FILLTEXTURE) err = FillTexture(vm, bitmap, bx, by, l.width, l.height, &s, &t);
    // The output pointers are set on success only, so after an error the caller has nothing to
    // free.
    if (err != 0) {
        FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
        FreeAlphaBitMap(alpha);
        return err;
    }
    *outBitmap = bitmap;
    *outMask = mask;
    *outAlpha = alpha;
    return 0;
}

// Draws the laid-out box at its place (image position moved by the anchor
// offset) straight into the output: false when it needs the image road.
bool DrawDirect(vlState* vm, vlDisplay* d, const BoxLayout& l, const vlDrawStyle& s, const vlDrawTransform& t,
                uint32_t colour, const vlDrawTags* tags, int64_t imageX, int64_t imageY, int* result) {
    *result = 0;
    const vlBGPic* canvas = CurrentBGPic;
    // Each refusal in this method comes before the first pixel is painted, so after a false the
    // caller can draw the whole box by the other road without drawing anything twice.
    if (canvas == nullptr) return false;
    const vlClipRegion* clip = canvas->clipRegion;
    if (clip != nullptr && clip->shape != nullptr) return false;
    if (tags != nullptr && (HasActiveFilter(tags->filters) || tags->transparency != 0)) return false;
    const bool selected = DrawsIntoSelection(d);
    const bool decorated = l.edge > 0 || l.shadow > 0;
    if (!selected) {
        // Layers kept while layers are off lie over the box.
        if (d->outputKind != VL_OUTPUT_DISPLAY || d->layersOn || !IsListEmpty(&canvas->layers)) return false;
        // DrawOnDisplay paints a single opaque rectangle and has no step for an edge, a shadow, a
        // texture or a transparency.
        if (s.fillStyle == FILLTEXTURE || decorated || Transparent(colour)) return false;
        if (canvas->displayed.alpha != nullptr) return false;
        if (VideoOnDisplayHook != nullptr && VideoOnDisplayHook(d)) return false;
    } else if (d->outputKind == VL_OUTPUT_BRUSH && decorated &&
               (Transparent(colour) || Transparent(s.edgeColour) || Transparent(s.shadowColour))) {
        return false;
    }
    Rect bounds;
    if (clip != nullptr) {
        bounds.x = clip->x;
        bounds.y = clip->y;
        bounds.w = clip->width;
        bounds.h = clip->height;
    } else {
        CanvasSize(&bounds.w, &bounds.h);
    }
    // The image position passed in already includes the anchor offset, so these are canvas
    // positions. Each rectangle is clipped on its own and carries its own cuts.
    const Rect shadowBox = Clipped(imageX + l.shadowX, imageY + l.shadowY, l.edgeW, l.edgeH, bounds);
    const Rect edgeBox = Clipped(imageX + l.edgeX, imageY + l.edgeY, l.edgeW, l.edgeH, bounds);
    const Rect box = Clipped(imageX + l.edgeX + l.edge, imageY + l.edgeY + l.edge, l.width, l.height, bounds);
    const bool anyCut = box.cut[0] || box.cut[1] || box.cut[2] || box.cut[3];
    // DrawGradient would receive only the clipped rectangle and spread the full run of colours
    // over it: a box 100 wide with 60 visible would show the whole gradient squeezed into 60.
    if (s.fillStyle == FILLGRADIENT && anyCut) return false;
    // A cut on the left or top would move the corner from which the texture is laid. A cut on the
    // right or bottom only ends it sooner, so those are allowed.
    if (s.fillStyle == FILLTEXTURE && (box.cut[0] || box.cut[2])) return false;
    // The test uses the unclipped image rectangle with its edge and shadow, not just the box.
    if (RectOverlapsSprites(CurrentBGPic, SaturateInt32(imageX), SaturateInt32(imageY), SaturateInt32(l.imageW),
                            SaturateInt32(l.imageH)))
        return false;
    if (!selected) {
        if (!box.Empty()) DrawOnDisplay(d, box, s, colour & 0xFFFFFF);
        return true;
    }
    *result = DrawIntoSelection(vm, d, shadowBox, edgeBox, box, s, t, l, colour);
    return true;
}

}  // namespace

// All four levels must be 0 and the matrix must be exactly the identity. The comparison has no
// tolerance, so a scale of 1.0001 is already refused.
int TakesPlainBoxRoad(const int32_t levels[4], const vlDrawTransform* transform, const vlDrawStyle* style) {
    for (int i = 0; i < 4; ++i) {
        if (levels[i] != 0) return 0;
    }
    const double* m = transform->matrix;
    if (!(m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0)) return 0;
    if (style->formFlags & ANTIALIAS) return 0;
    // The frames drawn here are one pixel thick, so an outline with a wider line is turned away.
    // For a filled box lineWidth does not matter.
    return style->fillStyle == FILLNONE && style->lineWidth > 1 ? 0 : 1;
}

int DrawPlainBoxShape(vlState* vm, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                      const vlDrawStyle* style, vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return 0;
    // This branch comes before the position is resolved because DrawPlainBoxLayer resolves it
    // itself.
    if (d->layersOn && !DrawsIntoSelection(d))
        return DrawPlainBoxLayer(vm, nullptr, nullptr, -1, x, y, width, height, colour, style, transform, tags, flags);
    if (flags & 1) return 0;
    if (const int err = PrepareOutputForDrawing(vm); err != 0) return err;
    const double anchorX = transform->anchorX, anchorY = transform->anchorY;
    x = ResolveXPos(x, width, 0, anchorX);
    y = ResolveYPos(y, height, 0, anchorY);
    const vlDrawStyle& s = *style;  // over 1 KB with its gradient: not copied per box
    const BoxLayout l = LayOut(s, x, y, width, height);
    // Where the anchor lands: the image moves by the anchor offset.
    const int64_t imageX = l.imageX - TruncInt32NaNZero(double(width) * anchorX);
    // With height 100 and anchorY 0.5 the image moves up by 50. The offset comes from the box's
    // own height and not from the image's, so an edge or a shadow does not shift the box.
    const int64_t imageY = l.imageY - TruncInt32NaNZero(double(height) * anchorY);
    int result = 0;
    if (DrawDirect(vm, d, l, s, *transform, colour, tags, imageX, imageY, &result)) return result;

    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    if (const int err = DrawBoxImage(vm, l, s, *transform, colour, &bitmap, &mask, &alpha); err != 0) return err;
    // Mask and alpha go in by address, so the call can exchange them. The variables are read again
    // afterwards, and whatever they then hold is freed, whether or not placing succeeded.
    const int err = PlaceDrawnImage(vm, bitmap, &mask, &alpha, SaturateInt32(imageX), SaturateInt32(imageY),
                                    int32_t(l.imageW), int32_t(l.imageH), tags);
    FreeVLBitMap(bitmap);
    FreeMaskBitMap(mask);
    FreeAlphaBitMap(alpha);
    return err;
}

int DrawPlainBoxLayer(vlState* vm, vlLayer* layer, vlLayerArea* area, int32_t position, int32_t x, int32_t y,
                      int32_t width, int32_t height, uint32_t colour, const vlDrawStyle* style,
                      vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    const bool relayout = (flags & VL_PRIM_RELAYOUT) != 0;
    const double anchorX = transform->anchorX, anchorY = transform->anchorY;
    x = ResolveXPos(x, width, 0, anchorX);
    y = ResolveYPos(y, height, 0, anchorY);
    vlShapeState state{};
    state.style = *style;
    // A new layer draws the edge, the shadow and the colour's transparency
    // as its own effects.
    if (tags != nullptr && !(flags & (VL_PRIM_RELAYOUT | VL_PRIM_REBUILD))) ApplyStyleFlags(&state.style, tags, &colour);
    // The layout must follow ApplyStyleFlags, because it reads the edge and shadow flags from the
    // style copy that call may change. The caller's own style is left untouched.
    const BoxLayout l = LayOut(state.style, x, y, width, height);
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    if (const int err = DrawBoxImage(vm, l, state.style, *transform, colour, &bitmap, &mask, &alpha); err != 0)
        return err;
    const int32_t ix = SaturateInt32(l.imageX), iy = SaturateInt32(l.imageY);
    const int32_t iw = int32_t(l.imageW), ih = int32_t(l.imageH);
    // A relayout gives the new image to an existing layer and stops here, so no layer is inserted
    // and no shape state is stored.
    if (relayout) {
        SetLayerGeometry(vm, layer, area, ix, iy, iw, ih, bitmap, mask, alpha, flags);
        return 0;
    }
    // The stored state describes the box itself, with its resolved position, its size without edge
    // or shadow, and the colour as ApplyStyleFlags may have left it. The image rectangle is passed
    // separately.
    state.colour = colour;
    state.x = x;
    state.y = y;
    state.width = width;
    state.height = height;
    if (const int err = InsertPrimitiveLayer(vm, VL_SHAPE_BOX, ix, iy, iw, ih, transform, tags, bitmap, mask, alpha,
                                             &state, position, flags | VL_PRIM_LAYERADDED);
        err != 0)
        return err;
    // The layer was inserted at the position without the anchor offset, along with the transform
    // that holds the anchor. For showing it, the offset is subtracted here.
    return ShowNewShapeLayer(vm, bitmap, mask, alpha, SaturateInt32(l.imageX - TruncInt32NaNZero(width * anchorX)),
                             SaturateInt32(l.imageY - TruncInt32NaNZero(height * anchorY)), iw, ih, tags, flags);
}

// Writes the same rectangles to each target that is not null, so pixels and planes always agree in
// shape. The alpha value is 255 - transparency: 0 writes 255, and 255 writes 0.
void DrawRectFrame(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, vlPlane* mask,
                   vlPlane* alpha, uint32_t colour, int32_t transparency, int filled) {
    const int32_t value = 255 - transparency;
    auto fill = [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
        if (rw < 1 || rh < 1) return;
        if (bitmap != nullptr) RectFill(bitmap, rx, ry, rw, rh, colour);
        if (mask != nullptr) MaskRectFill(mask, rx, ry, rw, rh, MASKVISIBLE);
        if (alpha != nullptr) FillAlphaPlaneRect(alpha, rx, ry, rw, rh, uint32_t(value));
    };
    // A rectangle at most 2 pixels wide or high has no inside, so its outline is the same as the
    // filled area.
    if (filled || width <= 2 || height <= 2) {
        fill(x, y, width, height);
        return;
    }
    // The upright sides leave out the top and bottom rows, so no corner is filled twice. A frame
    // of 5 by 4 takes 5 + 5 + 2 + 2 = 14 pixels, which is the 20 of the full area less an inside
    // of 3 by 2.
    fill(x, y, width, 1);
    fill(x, y + height - 1, width, 1);
    fill(x, y + 1, 1, height - 2);
    fill(x + width - 1, y + 1, 1, height - 2);
}

// Expects a rectangle that is already clipped, with cut telling which sides were lost. The colour
// goes to the bitmap, or to the display window if there is no bitmap; mask and alpha are written
// independently of that.
void DrawClippedFrame(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t x, int32_t y, int32_t width,
                      int32_t height, const int32_t cut[4], uint32_t colour, int32_t transparency, int32_t alphaValue,
                      int32_t maskMode) {
    if (width < 1 || height < 1) return;
    vlDisplay* const d = CurrentDisplay;
    // With no bitmap and the output on something other than the display, only the planes are
    // written. DrawIntoSelection uses this to mark an outline in the mask or alpha plane.
    const bool window = bitmap == nullptr && d != nullptr && d->outputKind == VL_OUTPUT_DISPLAY;
    const bool left = !cut[0], right = !cut[1], top = !cut[2], bottom = !cut[3];
    // The frame's pixels, each in exactly one piece: every side leaves out
    // the corner the next side covers, unless that side is cut away. A
    // tint or an exclusive-or mask then touches every pixel once.
    Rect pieces[4];
    int n = 0;
    auto add = [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
        if (rw >= 1 && rh >= 1) pieces[n++] = Rect{rx, ry, rw, rh, {}};
    };
    if (width == 1 || height == 1) {
        if ((width == 1 && (left || right)) || (height == 1 && (top || bottom))) add(x, y, width, height);
    } else {
        // Uncut, a frame of 4 by 3 gives top 3, right 2, left 2 and bottom 3, together its 10
        // border pixels. With the right side cut, the top takes its last pixel back and is 4 wide,
        // giving 4 + 2 + 3 = 9.
        if (top) add(x, y, right ? width - 1 : width, 1);
        if (right) add(x + width - 1, y, 1, bottom ? height - 1 : height);
        if (left) add(x, top ? y + 1 : y, 1, top ? height - 1 : height);
        if (bottom) add(left ? x + 1 : x, y + height - 1, left ? width - 1 : width, 1);
    }
    for (int i = 0; i < n; ++i) {
        const Rect& r = pieces[i];
        if (bitmap != nullptr) {
            // Tinting mixes with what is already in the bitmap, so a pixel covered by two pieces
            // would come out stronger than its neighbours.
            if (transparency != 0) TintBitmap(bitmap, r.x, r.y, r.w, r.h, colour, 255 - transparency);
            else RectFill(bitmap, r.x, r.y, r.w, r.h, colour);
        } else if (window) {
            FillDisplayRect(d, r.x, r.y, r.w, r.h, colour);
        }
        if (mask != nullptr) MaskRectFill(mask, r.x, r.y, r.w, r.h, maskMode);
        if (alpha != nullptr) FillAlphaPlaneRect(alpha, r.x, r.y, r.w, r.h, uint32_t(alphaValue));
    }
}
