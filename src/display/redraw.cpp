// Composing a rectangle of a BGPic from scratch: background, every layer
// from the bottom up with its filters, transformation, shadow and border,
// then the sprites. Also the layer blit Redraw draws with, RedrawRect and
// the damage of a layer.

#include <algorithm>
#include <cstring>

#include "display/compose.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layerchain.h"
#include "display/planeops.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "pixel/bitmapset.h"
#include "pixel/stretch.h"
#include "platform/bitmap.h"
#include "platform/output.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/numconv.h"

void (*RedrawSpritesHook)(vlState* vm, vlBGPic* bgpic, vlBitMap* target, int32_t x, int32_t y, int32_t w,
                          int32_t h) = nullptr;

namespace {

// A rectangle with exclusive right and bottom edges.
struct Box {
    int32_t x, y, w, h;
    bool Empty() const { return w <= 0 || h <= 0; }
};

Box Intersect(const Box& a, const Box& b) {
    const int64_t x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    const int64_t x2 = std::min(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t y2 = std::min(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    return {int32_t(x1), int32_t(y1), int32_t(std::max<int64_t>(0, x2 - x1)), int32_t(std::max<int64_t>(0, y2 - y1))};
}

// The box of a state's border image (held inside the 32-bit range).
Box BorderBox(const vlLayerState* s) {
    return {SaturateInt32(int64_t{s->shownX} - s->borderInsetX), SaturateInt32(int64_t{s->shownY} - s->borderInsetY),
            s->borderWidth, s->borderHeight};
}

bool Shaped(const vlClipRegion* clip) { return clip != nullptr && clip->shape != nullptr; }

bool HasPartOffset(int32_t type) { return type == VL_OBJ_BRUSHPART || type == VL_OBJ_BGPICPART; }

// The layer's shadow: its plane is built once per state.
void DrawShadow(vlState* vm, vlLayer* layer, vlLayerState* s, vlBitMap* dst, const Box& work, int32_t W, int32_t H) {
    if (layer->borderOn) EnsureLayerBorder(vm, layer, s);
    if (s->shadowPlane == nullptr) {
        vlPlane* mask = nullptr;
        vlPlane* alpha = nullptr;
        int32_t sx = 0, sy = 0, w = s->shownWidth, h = s->shownHeight;
        bool usable = true;
        if (s->borderBitmap != nullptr) {
            mask = s->borderMask;
            alpha = s->borderAlpha;
            w = s->borderWidth;
            h = s->borderHeight;
        } else {
            vlBitMap* b = nullptr;
            int32_t iw = 0, ih = 0;
            usable = GetLayerImages(vm, layer, s, 1, 1, &b, &mask, &alpha, &iw, &ih) == 0;
            if (usable && HasPartOffset(layer->type) && b != s->bitmap && b != s->transformedBitmap &&
                b != s->filteredBitmap && b != s->effectBitmap) {
                sx = s->partX;
                sy = s->partY;
            }
            // Planes that do not hold the shown part shape nothing.
            if (usable && (sx + w > iw || sy + h > ih)) mask = alpha = nullptr;
        }
        if (!usable) return;
        int32_t level = 255 - int32_t(layer->shadowColour >> 24);
        if (layer->shadowFade != 0) level = TruncInt32NaNZero(level * ((double(layer->shadowFade) - 1.0) / 255.0));
        s->shadowPlane = MakeBlurredAlphaMask(alpha, mask, sx, sy, w, h, uint8_t(level), 0, 0, layer->shadowRadius,
                                              layer->shadowSigma);
        if (s->shadowPlane == nullptr) return;
    }
    Box base{s->shownX, s->shownY, s->shownWidth, s->shownHeight};
    if (layer->borderOn && s->borderBitmap != nullptr) {
        base = BorderBox(s);
    }
    Box box{};
    GetShadowBox(layer, base.x, base.y, base.w, base.h, &box.x, &box.y, &box.w, &box.h);
    const Box part = Intersect(box, work);
    if (part.Empty()) return;
    const uint32_t colour = layer->shadowColour & 0xFFFFFFu;
    const vlClipRegion* clip = s->clipRegion;
    if (Shaped(clip)) {
        vlBitMap* fill = AllocVLBitMapPlain(box.w, box.h);
        if (fill == nullptr) return;
        RectFill(fill, 0, 0, box.w, box.h, colour);
        BlitLayerImage(vm, fill, part.x - box.x, part.y - box.y, dst, part.x, part.y, part.w, part.h, box.w, box.h, W,
                       H, nullptr, s->shadowPlane, 0, clip);
        FreeVLBitMap(fill);
        return;
    }
    BltAlphaChannelClipped(s->shadowPlane, part.x - box.x, part.y - box.y, dst, part.x, part.y, part.w, part.h, box.w,
                           box.h, W, H, colour, 0, nullptr, 0, nullptr, 0, nullptr);
}

// Returns true when the border alone stands for the layer.
bool DrawBorder(vlState* vm, vlLayer* layer, vlLayerState* s, vlBitMap* dst, const Box& work, int32_t W, int32_t H) {
    if (EnsureLayerBorder(vm, layer, s)) {
        const Box box = BorderBox(s);
        const Box part = Intersect(box, work);
        if (!part.Empty()) {
            int32_t level = 255 - int32_t(layer->transparency);
            if (layer->borderFade != 0) level = int32_t(layer->borderFade - 1) * level / 255;
            BlitLayerImage(vm, s->borderBitmap, part.x - box.x, part.y - box.y, dst, part.x, part.y, part.w, part.h,
                           box.w, box.h, W, H, s->borderMask, s->borderAlpha, 255 - level, s->clipRegion);
        }
    }
    const vlLayerProvider* p = GetLayerProvider(layer->type);
    return p != nullptr && p->borderOnly != nullptr && p->borderOnly(layer, s);
}

void DrawImage(vlState* vm, vlLayer* layer, vlLayerState* s, vlBitMap* dst, const Box& work, int32_t W, int32_t H) {
    const Box shown{s->shownX, s->shownY, s->shownWidth, s->shownHeight};
    const Box part = Intersect(shown, work);
    if (part.Empty()) return;
    vlBitMap* b = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t iw = 0, ih = 0;
    if (GetLayerImages(vm, layer, s, 1, 1, &b, &mask, &alpha, &iw, &ih) != 0 || b == nullptr) return;
    int32_t sx = part.x - shown.x, sy = part.y - shown.y;
    // Only the object's own image holds the part at its offset; the
    // layer's own, transformed, filtered and effect images start at the
    // part.
    if (HasPartOffset(layer->type) && b != s->bitmap && b != s->transformedBitmap && b != s->filteredBitmap &&
        b != s->effectBitmap) {
        sx += s->partX;
        sy += s->partY;
    }
    BlitLayerImage(vm, b, sx, sy, dst, part.x, part.y, part.w, part.h, iw, ih, W, H, mask, alpha,
                   int32_t(layer->transparency), s->clipRegion);
}

// Redraw looks for an opaque border only over rectangles at least this
// large: on small ones the search would cost more than it saves.
constexpr int64_t kOccludeMinArea = 4096;

bool Drawable(const vlLayer* l) { return l->type != VL_OBJ_NOOBJECT && !l->hidden && !l->heldBack; }

// The part of the picture a layer's border hides wholly: its border image
// is built, wholly opaque there, and drawn as it is (no transparency, no
// fade, no clip region). Empty otherwise.
Box OpaqueBorderBox(const vlLayer* l, const vlLayerState* s) {
    if (!l->borderOn || l->transparency != 0 || l->borderFade != 0 || s->clipRegion != nullptr ||
        s->borderBitmap == nullptr || s->borderOpaqueWidth <= 0 || s->borderOpaqueHeight <= 0)
        return {};
    const Box border = BorderBox(s);
    return {SaturateInt32(int64_t{border.x} + s->borderOpaqueX), SaturateInt32(int64_t{border.y} + s->borderOpaqueY),
            s->borderOpaqueWidth, s->borderOpaqueHeight};
}

// The drawable layer whose opaque border hides the largest part of the
// rectangle, and that part.
bool FindOccluder(vlBGPic* bgpic, bool ownSize, const Box& rect, vlLayer** out, Box* hidden) {
    int64_t best = 0;
    const auto consider = [&](vlLayer* l) {
        const vlLayerState* s = ownSize ? l->front : l->back;
        if (s == nullptr || !l->borderOn || !Drawable(l)) return;
        const Box part = Intersect(OpaqueBorderBox(l, s), rect);
        if (part.Empty() || int64_t{part.w} * part.h <= best) return;
        best = int64_t{part.w} * part.h;
        *out = l;
        *hidden = part;
    };
    vlLayerBoxes boxes{};
    if (GetLayerBoxes(bgpic, ownSize, &boxes)) {
        for (size_t base = 0; base < boxes.count; base += 64) {
            for (uint64_t hits = LayerBoxHits(boxes, base, rect.x, rect.y, rect.x + rect.w, rect.y + rect.h);
                 hits != 0; hits &= hits - 1)
                consider(boxes.layers[base + size_t(__builtin_ctzll(hits))]);
        }
    } else {
        for (vlMinNode* n = bgpic->layers.head; n->succ != nullptr; n = n->succ) consider(LayerFromNode(n));
    }
    return best > 0;
}

// Draws the layers over the rectangle (inside the picture), bottom first;
// from the layer given on, without its shadow, which its border hides
// there; without the layer already drawn, when one is given.
void DrawLayers(vlState* vm, vlBGPic* bgpic, vlBitMap* dst, const Box& rect, bool ownSize, int32_t W, int32_t H,
                vlLayer* from, const vlLayer* drawn = nullptr) {
    const int32_t x = rect.x, y = rect.y, right = rect.x + rect.w, bottom = rect.y + rect.h;
    bool started = from == nullptr;
    const auto draw = [&](vlLayer* l) {
        if (!started) {
            if (l != from) return;
            started = true;
        }
        if (l == drawn || !Drawable(l)) return;
        vlLayerState* s = ownSize ? l->front : l->back;
        if (s == nullptr) return;
        // Without a shadow or a border a layer draws only inside its
        // shown box.
        if (!l->shadowOn && !l->borderOn &&
            (s->shownX >= right || int64_t(s->shownX) + s->shownWidth <= x || s->shownY >= bottom ||
             int64_t(s->shownY) + s->shownHeight <= y)) {
            return;
        }
        Box work = rect;
        if (s->clipRegion != nullptr) {
            work = Intersect(work, {s->clipRegion->x, s->clipRegion->y, s->clipRegion->width, s->clipRegion->height});
        }
        if (l->shadowOn && l != from) DrawShadow(vm, l, s, dst, work, W, H);
        if (l->borderOn && DrawBorder(vm, l, s, dst, work, W, H)) return;
        DrawImage(vm, l, s, dst, work, W, H);
    };
    // The layers whose box meets the rectangle, bottom first, from the
    // index: most layers miss a small rectangle when many small layers are
    // moved. Should drawing one change the index, the rest follow the list
    // itself.
    vlLayerBoxes boxes{};
    vlMinNode* rest = bgpic->layers.head;
    if (GetLayerBoxes(bgpic, ownSize, &boxes)) {
        const uint64_t serial = LayerBoxesSerial;
        rest = nullptr;
        for (size_t base = 0; base < boxes.count && rest == nullptr; base += 64) {
            for (uint64_t hits = LayerBoxHits(boxes, base, x, y, right, bottom); hits != 0; hits &= hits - 1) {
                vlLayer* l = boxes.layers[base + size_t(__builtin_ctzll(hits))];
                draw(l);
                if (LayerBoxesSerial != serial) {
                    rest = l->node.succ;
                    break;
                }
            }
        }
    }
    if (rest == bgpic->layers.head) {
        size_t k = 0;
        for (vlMinNode* n = rest; n->succ != nullptr; n = NextWalkNode(n, k++)) draw(LayerFromNode(n));
    } else if (rest != nullptr) {
        for (vlMinNode* n = rest; n->succ != nullptr; n = n->succ) draw(LayerFromNode(n));
    }
}
// The background of the rectangle (inside the picture) into the
// destination, as Redraw copies it.
void CopyBackground(vlState* vm, vlBitMap* background, vlBitMap* dst, const Box& r, int32_t W, int32_t H) {
    if (r.Empty()) return;
    SafeBlt(vm, background, r.x, r.y, dst, r.x, r.y, r.w, r.h, W, H, W, H, BLIT_NOCLIP | BLIT_NOSPRITES | BLIT_RAW,
            nullptr, nullptr, nullptr);
}

// The four sides of the rectangle around the box inside it.
void SidesAround(const Box& rect, const Box& inner, Box sides[4]) {
    sides[0] = {rect.x, rect.y, rect.w, inner.y - rect.y};
    sides[1] = {rect.x, inner.y + inner.h, rect.w, rect.y + rect.h - inner.y - inner.h};
    sides[2] = {rect.x, inner.y, inner.x - rect.x, inner.h};
    sides[3] = {inner.x + inner.w, inner.y, rect.x + rect.w - inner.x - inner.w, inner.h};
}

// Where the layer's image lies in the rectangle, when all the layer draws
// there is that image through an alpha plane (no mask, transparency or
// clip region; the display's output has no alpha plane and the target is
// not the double buffer): copies the image below it and blends the image
// onto it in one pass over the pixels (`BltAlphaOnto`: the bytes of the
// copy and the blend one after the other). What lies below is asked for
// once the layer's image is at hand (finding it may rebuild the layer's
// caches): `under()` gives the bitmap, read at the picture's coordinates
// plus the offset, or NULL to leave it. The box drawn, empty with nothing
// drawn.
struct Under {
    vlBitMap* bitmap;
    int32_t ox, oy;
};
template <class UnderFn>
Box BlendImageOnto(vlState* vm, vlLayer* layer, vlLayerState* s, const UnderFn& under, vlBitMap* dst,
                   const Box& rect, int32_t W, int32_t H) {
    // The layer's blit would go into the display's output alpha plane, or
    // restore the double buffer first: the two steps then.
    const vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->outputAlpha != nullptr || dst == d->doubleBufferBitmap) return {};
    if (layer->transparency != 0 || s->clipRegion != nullptr) return {};
    const Box shown{s->shownX, s->shownY, s->shownWidth, s->shownHeight};
    const Box part = Intersect(shown, rect);
    if (part.Empty()) return {};
    vlBitMap* b = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t iw = 0, ih = 0;
    if (GetLayerImages(vm, layer, s, 1, 1, &b, &mask, &alpha, &iw, &ih) != 0 || b == nullptr || mask != nullptr ||
        alpha == nullptr)
        return {};
    // DrawImage's source position, cut as the blit cuts it.
    int32_t sx = part.x - shown.x, sy = part.y - shown.y;
    if (HasPartOffset(layer->type) && b != s->bitmap && b != s->transformedBitmap && b != s->filteredBitmap &&
        b != s->effectBitmap) {
        sx += s->partX;
        sy += s->partY;
    }
    if (sx < 0 || sy < 0) return {};
    int32_t dx = part.x, dy = part.y, w = part.w, h = part.h;
    ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, iw, ih, W, H, 0);
    w = int32_t(std::min<int64_t>(w, int64_t{b->width} - sx));
    h = int32_t(std::min<int64_t>(h, int64_t{b->height} - sy));
    if (w <= 0 || h <= 0) return {};
    const Under u = under();
    if (u.bitmap == nullptr) return {};
    BltAlphaOnto(b, sx, sy, alpha, u.bitmap, dx + u.ox, dy + u.oy, dst, dx, dy, w, h);
    return {dx, dy, w, h};
}

// The background and the first layer Redraw draws over the rectangle, when
// all that layer draws is its image through an alpha plane (no shadow or
// border, and as `BlendImageOnto` takes it): where the image lies, the
// background and the image in one pass, around it the background copied.
// A layer lying on the background (an anim played as a layer, most of a
// frame's moved layers) is so composed with one pass less. The layer
// drawn, or NULL with nothing drawn.
vlLayer* DrawBackgroundAndFirstLayer(vlState* vm, vlBGPic* bgpic, vlBitMap* background, vlBitMap* dst,
                                     const Box& rect, bool ownSize, int32_t W, int32_t H) {
    vlLayerBoxes boxes{};
    if (!GetLayerBoxes(bgpic, ownSize, &boxes)) return nullptr;
    vlLayer* first = nullptr;
    for (size_t base = 0; base < boxes.count && first == nullptr; base += 64) {
        for (uint64_t hits = LayerBoxHits(boxes, base, rect.x, rect.y, rect.x + rect.w, rect.y + rect.h); hits != 0;
             hits &= hits - 1) {
            vlLayer* l = boxes.layers[base + size_t(__builtin_ctzll(hits))];
            if (Drawable(l) && (ownSize ? l->front : l->back) != nullptr) {
                first = l;
                break;
            }
        }
    }
    if (first == nullptr || first->shadowOn || first->borderOn) return nullptr;
    const Box image = BlendImageOnto(
        vm, first, ownSize ? first->front : first->back, [background] { return Under{background, 0, 0}; }, dst, rect,
        W, H);
    if (image.Empty()) return nullptr;
    Box sides[4];
    SidesAround(rect, image, sides);
    for (const Box& side : sides) CopyBackground(vm, background, dst, side, W, H);
    return first;
}

// The part of the rectangle a layer's opaque border hides, composed from
// that layer up, its own image blended onto the border in one pass where
// it lies (the border, of weight 255 there, copied around it): an alpha
// blit of weight 255 copies the source, so the pixels are those of drawing
// the border and then the image. False with nothing drawn when the layer
// does not draw its image that way (then the border and the image in
// turn).
bool DrawOpaqueBorderAndImage(vlState* vm, vlLayer* layer, vlLayerState* s, vlBitMap* dst, const Box& hidden,
                              int32_t W, int32_t H) {
    const vlLayerProvider* p = GetLayerProvider(layer->type);
    if (p != nullptr && p->borderOnly != nullptr && p->borderOnly(layer, s)) return false;
    // A border made again meanwhile must still hide the whole part.
    const auto under = [&]() -> Under {
        const Box still = Intersect(OpaqueBorderBox(layer, s), hidden);
        if (still.x != hidden.x || still.y != hidden.y || still.w != hidden.w || still.h != hidden.h ||
            s->borderBitmap->format != dst->format || s->borderBitmap->bytesPerPixel != dst->bytesPerPixel)
            return {nullptr, 0, 0};
        const Box box = BorderBox(s);
        return {s->borderBitmap, -box.x, -box.y};
    };
    const Box image = BlendImageOnto(vm, layer, s, under, dst, hidden, W, H);
    if (image.Empty()) return false;
    const Box box = BorderBox(s);
    Box sides[4];
    SidesAround(hidden, image, sides);
    for (const Box& side : sides) {
        if (!side.Empty())
            BltBitMap(s->borderBitmap, side.x - box.x, side.y - box.y, dst, side.x, side.y, side.w, side.h);
    }
    return true;
}

}  // namespace

void BlitLayerImage(vlState* vm, vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, vlPlane* mask,
                    vlPlane* alpha, int32_t transparency, const vlClipRegion* clip) {
    if (transparency > 0) {
        if (transparency >= 255) return;
        // The rectangle inside both bitmaps (SafeBlt's own clipping does
        // this on the opaque road).
        ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, std::min(srcW, src->width), std::min(srcH, src->height),
                     std::min(dstW, dst->width), std::min(dstH, dst->height), 0);
        if (w <= 0 || h <= 0 || sx < 0 || sy < 0) return;
        const int32_t level = 255 - transparency;
        if (!Shaped(clip)) {
            DrawBitmapWithAlpha(dst, src, mask, dx, dy, sx, sy, w, h, level, alpha, srcW, srcH);
            return;
        }
        if (vlBitMap* temp = AllocVLBitMapPlain(w, h); temp != nullptr) {
            BltBitMap(dst, dx, dy, temp, 0, 0, w, h);
            DrawBitmapWithAlpha(temp, src, mask, 0, 0, sx, sy, w, h, level, alpha, srcW, srcH);
            SafeBlt(vm, temp, 0, 0, dst, dx, dy, w, h, w, h, dstW, dstH, BLIT_NOSPRITES | BLIT_RAW, nullptr, nullptr,
                    clip);
            FreeVLBitMap(temp);
            return;
        }
    }
    SafeBlt(vm, src, sx, sy, dst, dx, dy, w, h, srcW, srcH, dstW, dstH, BLIT_NOSPRITES | BLIT_RAW, mask, alpha, clip);
}

namespace {

// The layers are composed with the current display's own output: a
// selection's planes are not the output of composing, or the layers' blits
// would copy into the target unblended and write the selected object's
// mask or alpha channel.
class OwnOutput {
public:
    OwnOutput() : d_(CurrentDisplay) {
        if (d_ == nullptr) return;
        kind_ = d_->outputKind;
        bitmap_ = d_->outputBitmap;
        mask_ = d_->outputMask;
        alpha_ = d_->outputAlpha;
        d_->outputKind = VL_OUTPUT_DISPLAY;
        d_->outputBitmap = nullptr;
        d_->outputMask = nullptr;
        d_->outputAlpha = nullptr;
    }
    ~OwnOutput() {
        if (d_ == nullptr) return;
        d_->outputKind = kind_;
        d_->outputBitmap = bitmap_;
        d_->outputMask = mask_;
        d_->outputAlpha = alpha_;
    }
    OwnOutput(const OwnOutput&) = delete;
    OwnOutput& operator=(const OwnOutput&) = delete;

private:
    vlDisplay* d_;
    int32_t kind_ = 0;
    vlBitMap* bitmap_ = nullptr;
    vlPlane* mask_ = nullptr;
    vlPlane* alpha_ = nullptr;
};

}  // namespace

void Redraw(vlState* vm, vlDisplay* display, vlBGPic* bgpic, vlBitMap* dst, int32_t x, int32_t y, int32_t w,
            int32_t h, uint32_t flags) {
    const OwnOutput own;
    if (w < 1 || h < 1) {
        ShowMessage("ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n");
        return;
    }
    if (x < 0 || y < 0) {
        ShowMessage("ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n");
        return;
    }
    if (dst == nullptr) {
        ShowMessage("ERROR! REDRAW CALLED WITHOUT DSTBM\n");
        return;
    }
    if (bgpic == nullptr) return;
    const bool ownSize = (flags & VL_REDRAW_OWNSIZE) != 0;
    const int32_t W = ownSize ? bgpic->secondWidth : bgpic->displayedWidth;
    const int32_t H = ownSize ? bgpic->secondHeight : bgpic->displayedHeight;
    if (w > W - x) w = W - x;
    if (h > H - y) h = H - y;
    if (w < 1 || h < 1) return;
    const Box rect{x, y, w, h};

    if (!(flags & VL_REDRAW_SPRITESONLY)) {
        // Where a layer's opaque border covers part of the rectangle,
        // nothing below the border shows: that part is composed from the
        // border up, the rest as usual.
        vlLayer* occluder = nullptr;
        Box hidden{};
        if (int64_t{w} * h >= kOccludeMinArea && FindOccluder(bgpic, ownSize, rect, &occluder, &hidden)) {
            Box sides[4];
            SidesAround(rect, hidden, sides);
            for (const Box& side : sides) {
                if (!side.Empty()) Redraw(vm, display, bgpic, dst, side.x, side.y, side.w, side.h, flags);
            }
            vlLayerState* s = ownSize ? occluder->front : occluder->back;
            const bool drawn = DrawOpaqueBorderAndImage(vm, occluder, s, dst, hidden, W, H);
            DrawLayers(vm, bgpic, dst, hidden, ownSize, W, H, occluder, drawn ? occluder : nullptr);
            if (!(flags & VL_REDRAW_NOSPRITES) && RedrawSpritesHook != nullptr)
                RedrawSpritesHook(vm, bgpic, dst, hidden.x, hidden.y, hidden.w, hidden.h);
            return;
        }
        vlBitMap* background = nullptr;
        if (ownSize) {
            background = bgpic->second.bitmap;
        } else if (flags & VL_REDRAW_FROMDISPLAYED) {
            background = bgpic->displayed.bitmap;
        } else if (flags & VL_REDRAW_FROMBACKGROUND) {
            background = display != nullptr ? display->backgroundCopy : nullptr;
        } else if (display != nullptr && bgpic == display->bgpic) {
            background = display->backgroundCopy;
        } else {
            background = bgpic->displayed.bitmap;
        }
        vlLayer* drawn = nullptr;
        if (background != nullptr && background != dst) {
            drawn = DrawBackgroundAndFirstLayer(vm, bgpic, background, dst, rect, ownSize, W, H);
            if (drawn == nullptr) CopyBackground(vm, background, dst, rect, W, H);
        }
        DrawLayers(vm, bgpic, dst, rect, ownSize, W, H, nullptr, drawn);
        if (flags & VL_REDRAW_NOSPRITES) return;
    }
    if (RedrawSpritesHook != nullptr) RedrawSpritesHook(vm, bgpic, dst, x, y, w, h);
}

void RedrawRect(vlState* vm, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Composed when the picture can next be seen (display/compose.h).
    RecordComposeRect(vm, CurrentDisplay, x, y, w, h);
}

void AddLayerDamage(vlState* vm, vlDamageRect** rects, int32_t* count, int32_t* capacity, vlLayer* layer,
                    vlLayerState* state) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    GetLayerBounds(vm, layer, state, &x, &y, &w, &h);
    if (*count >= *capacity) {
        auto* grown =
            static_cast<vlDamageRect*>(AllocMemoryArray(size_t(*count) + 256, sizeof(vlDamageRect), 0));
        if (grown == nullptr) return;
        if (*count > 0) std::memcpy(grown, *rects, size_t(*count) * sizeof(vlDamageRect));
        FreeMemory(*rects);
        *rects = grown;
        *capacity = *count + 256;
    }
    (*rects)[(*count)++] = {x, y, x + w - 1, y + h - 1};
}

void AddTopLayerDamage(vlState* vm, vlDisplay* d) {
    if (vlLayer* top = GetLayerByIndex(CurrentBGPic, CountLayers(CurrentBGPic)); top != nullptr)
        AddLayerDamage(vm, &d->damage, &d->damageCount, &d->damageCapacity, top, top->back);
}
