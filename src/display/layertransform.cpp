// Layer transforms and the image caches of layer states: matrix
// decomposition, a layer's matrix, scaling rectangles, the images a state
// shows (building its filter cache on demand), border images, a layer's
// bounds with border and shadow, and dropping the caches.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/objects.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layerfilters.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/objectdisplay.h"
#include "image/shapelayers.h"
#include "image/shaperender.h"
#include "pixel/bitmapset.h"
#include "pixel/effects.h"
#include "pixel/stretch.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

// Pi divided by 180, for turning the table's whole degrees into the radians that std::sin and
// std::cos take.
constexpr double kDegree = 0.017453292519943295;

// Entry i of the rotation tables holds the sine and cosine of (360 - i)
// degrees.
double TableSin(int i) { return std::sin((360 - i) * kDegree); }
double TableCos(int i) { return std::cos((360 - i) * kDegree); }

// The scale of one matrix row: the first entry i (in the half the sign of
// diagonal selects) where diagonal / cos and offDiagonal / sin agree.
bool DecomposeRow(double diagonal, double offDiagonal, double sinSign, double* scale) {
    // Example: diagonal 1.732 and offDiagonal -1 with sinSign 1 meet at entry 30, where cos is
    // 0.866 and sin is -0.5: both quotients are 2, so the scale is 2. A turn by 30.5 degrees at
    // scale 1 gives 0.9949 against 1.0151 at that entry and finds no match, since the entries are
    // whole degrees.
    for (int i = 0; i <= 360; i++) {
        const double c = TableCos(i), sn = TableSin(i) * sinSign;
        // With both signs equal the quotient s cannot be negative, so a mirrored row is matched by
        // an angle in the other half and not by a negative scale.
        if ((diagonal < 0.0) != (c < 0.0)) continue;
        // Entries whose sine is 0 never match.
        if (std::fabs(sn) < 1e-12) continue;
        const double s = diagonal / c, t = offDiagonal / sn;
        if (s >= t - 0.0001 && s <= t + 0.0001) {
            *scale = s;
            return true;
        }
    }
    return false;
}

// The comparison is exact: a matrix that misses the identity by a rounding error takes the general
// way in MakeLayerBorder.
bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

// For these types the source image can be larger than what the layer shows, and partX and partY
// say where the shown part starts. The offset counts only while the pixels come from the source
// itself: callers drop it once the state has its own bitmap or a transformed set is in use.
bool HasPartOffset(int32_t type) { return type == VL_OBJ_BRUSHPART || type == VL_OBJ_BGPICPART; }

// Layers that show an image object's pixels.
bool IsImageType(int32_t type) {
    return type == VL_OBJ_BRUSH || type == VL_OBJ_BRUSHPART || type == VL_OBJ_BGPICPART || type == VL_OBJ_ANIM;
}

void FreeSet(vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha) {
    // The slots are cleared after the free because a null bitmap is how the caches are recognised
    // as empty: EnsureLayerBorder builds a new border only then.
    if (*bitmap != nullptr) FreeVLBitMap(*bitmap);
    FreeMaskBitMap(*mask);
    FreeAlphaBitMap(*alpha);
    *bitmap = nullptr;
    *mask = nullptr;
    *alpha = nullptr;
}

// Each distinct state record of the layer once.
template <typename F>
void ForEachState(vlLayer* layer, F f) {
    // The three pointers may name the same record, so each one is compared with those before it.
    // Without that a callback that frees something would run twice on a shared record.
    vlLayerState* old = layer->oldState;
    vlLayerState* front = layer->front;
    vlLayerState* back = layer->back;
    if (old != nullptr) f(old);
    if (front != nullptr && front != old) f(front);
    if (back != nullptr && back != old && back != front) f(back);
}

// The object's own images, as GetLayerImages step 4 finds them.
int SourceImages(vlState* vm, vlLayer* layer, vlLayerState* state, int32_t frame, vlBitMap** bitmap, vlPlane** mask,
                 vlPlane** alpha, int32_t* width, int32_t* height, vlImageHandle** source) {
    // The planes returned from here are lent: they still belong to the brush, BGPic, animation or
    // provider, and the caller must not free them. Width and height are those of the whole source
    // image, not of the shown part.
    switch (layer->type) {
        case VL_OBJ_BRUSH:
        case VL_OBJ_BRUSHPART: {
            vlBrush* b = nullptr;
            if (const int err = FindLayerBrush(vm, layer, &b); err != 0) return err;
            *bitmap = b->bitmap;
            *mask = b->mask;
            *alpha = b->alpha;
            *width = b->width;
            *height = b->height;
            *source = b->source;
            return 0;
        }
        case VL_OBJ_ANIM: {
            if (AnimFrameHook == nullptr) return ERR_WRONGUSAGE;
            // A negative frame stands for the frame the state is showing; GetLayerImages passes -1
            // for this.
            vlAnimFrameImage f{};
            if (const int err = AnimFrameHook(vm, layer->source, frame < 0 ? state->frame : frame, 1, &f); err != 0)
                return err;
            // A frame decoded for the call cannot be lent out.
            if (f.owned) {
                // The call has no way to tell its caller to free the images, so they are released
                // here and the call fails instead of leaking them.
                if (f.bitmap != nullptr) FreeVLBitMap(f.bitmap);
                FreeMaskBitMap(f.mask);
                FreeAlphaBitMap(f.alpha);
                return ERR_WRONGUSAGE;
            }
            *bitmap = f.bitmap;
            *mask = f.mask;
            *alpha = f.alpha;
            *width = f.width;
            *height = f.height;
            return 0;
        }
        case VL_OBJ_BGPICPART: {
            vlBGPic* b = nullptr;
            // The pixels come from the picture's second set, whereas GetLayerPlaneSlots hands out
            // the planes of its unscaled set.
            if (const int err = FindBGPic(vm, layer->source, &b, VL_FINDBGPIC_PENDING); err != 0) return err;
            *bitmap = b->second.bitmap;
            *mask = b->second.mask;
            *alpha = b->second.alpha;
            *width = b->secondWidth;
            *height = b->secondHeight;
            return 0;
        }
        default:
            // Other types depend on their registered provider. A type without one, or whose
            // provider has no sourceImages entry, ends in ERR_WRONGUSAGE.
            if (const vlLayerProvider* p = GetLayerProvider(layer->type); p != nullptr && p->sourceImages != nullptr) {
                return p->sourceImages(vm, layer, state, bitmap, mask, alpha, width, height);
            }
            return ERR_WRONGUSAGE;
    }
}

}  // namespace

int FindLayerBrush(vlState* vm, const vlLayer* layer, vlBrush** out) {
    // Image reading and plane access both look the brush up here, so they accept the same brushes.
    return FindBrush(vm, layer->source, out, VL_FINDBRUSH_PENDING | VL_FINDBRUSH_HARDWARE);
}

int DecomposeRotationMatrix(const double m[4], double* scaleX, double* scaleY) {
    double sx = 0.0, sy = 0.0;
    // The sine sign differs between the rows because a rotation has off-diagonal entries of
    // opposite sign. Example: {1.732, -1, 1, 1.732} gives 2 for both rows. The outputs are written
    // only when both rows match, so on 0 the caller's values are untouched.
    if (!DecomposeRow(m[0], m[1], 1.0, &sx)) return 0;
    if (!DecomposeRow(m[3], m[2], -1.0, &sy)) return 0;
    *scaleX = sx;
    *scaleY = sy;
    return 1;
}

void UpdateFreeTransformFlag(vlDrawTransform* t) {
    // Without off-diagonal entries there is no turn or shear to judge, and the flag keeps the
    // value it had before the call.
    if (t->matrix[1] == 0.0 && t->matrix[2] == 0.0) return;
    t->layerMatrixFlag = 1;
    // The flag drops back to 0 for a plain rotation with nearly even scaling: scales 2 and 2.005
    // clear it, 2 and 2.5 leave it at 1, and so does a matrix that cannot be decomposed.
    if (DecomposeRotationMatrix(t->matrix, &t->decomposedScaleX, &t->decomposedScaleY) &&
        std::fabs(t->decomposedScaleX - t->decomposedScaleY) <= 0.01) {
        t->layerMatrixFlag = 0;
    }
}

void GetLayerMatrix(vlDrawTransform* t, int32_t sourceWidth, int32_t sourceHeight) {
    // A matrix given by the user replaces everything that size, scale and rotation would produce;
    // those fields are not read in that case.
    if (t->userMatrixGiven) {
        std::memcpy(t->matrix, t->userMatrix, sizeof t->matrix);
        return;
    }
    SetupTransformMatrix(t, t->width, t->height, sourceWidth, sourceHeight, t->scaleX, t->scaleY, t->rotate);
}

void ScaleRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* outX, int32_t* outY, int32_t* outW,
               int32_t* outH, double fx, double fy) {
    // Halves go to the even neighbour.
    auto near = [](double v) { return TruncInt32NaNZero(std::nearbyint(v)); };
    // The first and the last pixel are scaled and rounded separately, and the size follows from
    // their distance. Example: x 10, w 5 and fx 1.5 give a first pixel of 15 and a last one of 14
    // * 1.5 = 21, so the width is 21 - 15 + 1 = 7.
    const int32_t nx = near(x * fx), ny = near(y * fy);
    if (outX != nullptr) *outX = nx;
    if (outY != nullptr) *outY = ny;
    // The sum is formed in double, so x + w cannot overflow 32 bits before it is scaled.
    if (outW != nullptr) *outW = near((double(x) + w - 1) * fx) - nx + 1;
    if (outH != nullptr) *outH = near((double(y) + h - 1) * fy) - ny + 1;
}

int32_t GetBorderInset(const vlDrawTransform* t, int32_t w, int32_t h, int32_t b) {
    const int64_t outerW = int64_t{w} + 2 * int64_t{b}, outerH = int64_t{h} + 2 * int64_t{b};
    // The rectangle grown by b on each side must still fit 32 bits. The -1 is no inset;
    // MakeLayerBorder turns it into an error.
    if (outerW > INT32_MAX || outerH > INT32_MAX) return -1;
    int32_t outer = 0, inner = 0;
    // The grown rectangle and the original, placed b inside it, go through the same matrix. The
    // difference of their first bounds values is how far the border reaches out after the
    // transform.
    GetTransformedBounds(0, 0, int32_t(outerW), int32_t(outerH), t->matrix, &outer, nullptr, nullptr, nullptr, 0.5,
                         0.5);
    GetTransformedBounds(b, b, w, h, t->matrix, &inner, nullptr, nullptr, nullptr, 0.5, 0.5);
    return SaturateInt32(int64_t{inner} - outer);
}

void GetLayerDisplayFactors(double* x, double* y) {
    const vlDisplay* d = CurrentDisplay;
    // The factors apply only with layer scaling on and both scale sizes set; otherwise both are
    // 1.0, also when there is no current display. Callers can therefore multiply without a check.
    const bool scaled = d != nullptr && d->layerScale && d->scaleWidth != 0 && d->scaleHeight != 0;
    *x = scaled ? d->scaleFactorX : 1.0;
    *y = scaled ? d->scaleFactorY : 1.0;
}

int GetLayerFrameImages(vlState* vm, vlLayer* layer, vlLayerState* state, int withFilters, int useTransformed,
                        int32_t frame, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha, int32_t* width,
                        int32_t* height, vlImageHandle** source) {
    if (layer->type == VL_OBJ_NOOBJECT) return ERR_WRONGUSAGE;
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    // The shown size is right for the effect, filtered, transformed and own images. Only
    // SourceImages replaces it with the full source size, so for a layer with a part offset the
    // caller must add partX and partY itself.
    int32_t w = state->shownWidth, h = state->shownHeight;
    vlImageHandle* handle = nullptr;
    // The sources are tried in a fixed order: effect image, filtered or transformed set, the
    // state's own bitmap, then the object's source. The pointers handed out stay owned by whoever
    // holds them, and each output pointer may be null if not wanted.
    if (state->effectBitmap != nullptr) {
        // A transition effect's image as it stands.
        if (bitmap != nullptr) *bitmap = state->effectBitmap;
        if (mask != nullptr) *mask = state->effectMask;
        if (alpha != nullptr) *alpha = state->effectAlpha;
        if (width != nullptr) *width = w;
        if (height != nullptr) *height = h;
        if (source != nullptr) *source = nullptr;
        return 0;
    }
    const bool filters = withFilters && HasActiveFilter(layer->filters);
    // The cache is built once and reused until it is dropped, so a change to the filters or the
    // pixels must be followed by FreeLayerFilterCache.
    if (filters && state->filteredBitmap == nullptr) {
        // The filter cache: the unfiltered image of the shown part, filtered
        // once. A failure leaves it empty and the plain image is used.
        vlBitMap* ub = nullptr;
        vlPlane* um = nullptr;
        vlPlane* ua = nullptr;
        int32_t iw = 0, ih = 0;
        // This calls back into the same function with filters off, so it cannot recurse further,
        // and it yields the very image the plain branch would show.
        if (GetLayerImages(vm, layer, state, 0, useTransformed, &ub, &um, &ua, &iw, &ih) == 0) {
            const bool transformed = useTransformed && state->transformedBitmap != nullptr;
            const bool part = HasPartOffset(layer->type) && !transformed && state->bitmap == nullptr;
            // Example: partX 32 with a shown width of 16 needs 48 columns. A source 64 wide is
            // copied from column 32; one 40 wide fails the test below and is not read.
            const int32_t px = part ? state->partX : 0, py = part ? state->partY : 0;
            // Only an image that holds the whole shown part is copied.
            if (px + w <= iw && py + h <= ih &&
                CopyBitmapSet(ub, um, ua, px, py, w, h, 0,
                              &state->filteredBitmap, um != nullptr ? &state->filteredMask : nullptr,
                              ua != nullptr ? &state->filteredAlpha : nullptr) == 0) {
                // The filters work on the private copy, so the lent source pixels stay as they
                // are.
                ApplyFilters(layer->filters, state->filteredBitmap, state->filteredMask, state->filteredAlpha, w, h,
                             0);
            } else {
                FreeStateFilterCache(state);
            }
        }
    }
    if (filters && state->filteredBitmap != nullptr) {
        // With a transformed set in use, the filter cache is handed out only for filters that move
        // pixels; otherwise the transformed set itself goes to the caller.
        if (state->transformedBitmap != nullptr && useTransformed && !layer->pixelMovingFilter) {
            b = state->transformedBitmap;
            m = state->transformedMask;
            a = state->transformedAlpha;
        } else {
            b = state->filteredBitmap;
            m = state->filteredMask;
            a = state->filteredAlpha;
        }
    } else if (state->transformedBitmap != nullptr && useTransformed) {
        b = state->transformedBitmap;
        m = state->transformedMask;
        a = state->transformedAlpha;
    } else if (state->bitmap != nullptr) {
        b = state->bitmap;
        m = state->mask;
        a = state->alpha;
    } else {
        if (const int err = SourceImages(vm, layer, state, frame, &b, &m, &a, &w, &h, &handle); err != 0) return err;
        // Only a brush shown from the brush itself hands out its source.
        if (layer->type != VL_OBJ_BRUSH && layer->type != VL_OBJ_BRUSHPART) handle = nullptr;
    }
    if (bitmap != nullptr) *bitmap = b;
    if (mask != nullptr) *mask = m;
    if (alpha != nullptr) *alpha = a;
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (source != nullptr) *source = handle;
    return 0;
}

int GetLayerImages(vlState* vm, vlLayer* layer, vlLayerState* state, int withFilters, int useTransformed,
                   vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha, int32_t* width, int32_t* height) {
    // The -1 selects the state's own frame, and the null means that a brush's source handle is not
    // reported.
    return GetLayerFrameImages(vm, layer, state, withFilters, useTransformed, -1, bitmap, mask, alpha, width, height,
                               nullptr);
}

void GetLayerPlaneSlots(vlState* vm, vlLayer* layer, int32_t frame, vlPlane*** maskSlot, vlPlane*** alphaSlot) {
    *maskSlot = nullptr;
    *alphaSlot = nullptr;
    switch (layer->type) {
        case VL_OBJ_BGPICPART: {
            // The slots are addresses of the plane pointers, so the caller can replace a plane and
            // not just read it. The old state's own planes come before the picture's, because they
            // exist only when that state no longer shows the picture directly. Both slots stay
            // null if the lookup fails.
            vlLayerState* old = layer->oldState;
            if (old->bitmap != nullptr) {
                *maskSlot = &old->mask;
                *alphaSlot = &old->alpha;
                return;
            }
            vlBGPic* b = nullptr;
            if (FindBGPic(vm, layer->source, &b, VL_FINDBGPIC_PENDING) != 0) return;
            *maskSlot = &b->unscaled.mask;
            *alphaSlot = &b->unscaled.alpha;
            return;
        }
        case VL_OBJ_BRUSH:
        case VL_OBJ_BRUSHPART: {
            vlBrush* b = nullptr;
            if (FindLayerBrush(vm, layer, &b) != 0) return;
            *maskSlot = &b->mask;
            *alphaSlot = &b->alpha;
            return;
        }
        default:
            if (const vlLayerProvider* p = GetLayerProvider(layer->type); p != nullptr && p->planeSlots != nullptr) {
                p->planeSlots(vm, layer, frame, maskSlot, alphaSlot);
            }
            return;
    }
}

int MakeLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t bw, int32_t* insetX,
                    int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** outBitmap, vlPlane** outMask,
                    vlPlane** outAlpha) {
    *outBitmap = nullptr;
    *outMask = nullptr;
    *outAlpha = nullptr;
    // A provider with its own border entry takes over completely; nothing below runs for its
    // layers.
    const vlLayerProvider* provider = GetLayerProvider(layer->type);
    if (provider != nullptr && provider->makeBorder != nullptr) {
        return provider->makeBorder(vm, layer, state, colour, bw, insetX, insetY, outW, outH, outBitmap, outMask,
                                    outAlpha);
    }
    // A plain rectangle (an image without mask or alpha) turned or
    // sheared: its border is the anti-aliased edge of a box of its size,
    // which follows the turned sides smoothly.
    if (IsImageType(layer->type) && (layer->transform.matrix[1] != 0.0 || layer->transform.matrix[2] != 0.0)) {
        vlLayerState* base = layer->oldState;
        vlBitMap* bb = nullptr;
        vlPlane* bm = nullptr;
        vlPlane* ba = nullptr;
        // The untransformed, unfiltered image is asked for because only the presence of a mask or
        // alpha plane matters here. If it has either, the border must follow the pixels and the
        // code falls through to the image road.
        if (GetLayerImages(vm, layer, base, 0, 0, &bb, &bm, &ba, nullptr, nullptr) != 0) return ERR_MEM;
        if (bm == nullptr && ba == nullptr) {
            vlShapeState box{};
            box.style.fillStyle = FILLCOLOR;
            box.style.formFlags = ANTIALIAS;
            if (const int err = MakePrimitiveBorder(layer, VL_SHAPE_BOX, base->shownWidth, base->shownHeight, &box,
                                                    colour, bw, insetX, insetY, outW, outH, outBitmap, outMask,
                                                    outAlpha);
                err != 0)
                return err;
            // The box's anti-aliased margin reaches 2 beyond the image.
            *insetX += 2;
            *insetY += 2;
            return 0;
        }
    }
    // The image road. The shown image (transformed when the state has a
    // transformed set), so that the planes match the shown size.
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    int32_t iw = 0, ih = 0;
    // Filters are off because the finished border is filtered as a whole at the end; filtering the
    // planes first would apply them twice.
    if (GetLayerImages(vm, layer, state, 0, 1, &b, &m, &a, &iw, &ih) != 0) return ERR_MEM;
    const int32_t w = state->shownWidth, h = state->shownHeight;
    const bool transformed = state->transformedBitmap != nullptr;
    const bool part = HasPartOffset(layer->type) && !transformed && state->bitmap == nullptr;
    // Planes that do not hold the shown part are not read: the border is a
    // plain box then.
    if ((part ? state->partX : 0) + w > iw || (part ? state->partY : 0) + h > ih) m = a = nullptr;

    double fx = 1.0, fy = 1.0;
    GetLayerDisplayFactors(&fx, &fy);
    // The display factors go into a copy, so the layer's own transform stays unscaled.
    vlDrawTransform t = layer->transform;
    t.matrix[0] *= fx;
    t.matrix[1] *= fx;
    t.matrix[2] *= fy;
    t.matrix[3] *= fy;
    // An untransformed layer gets exactly bw. With a display factor of 1.5 the matrix is no longer
    // the identity, and the inset is measured through it.
    const int32_t inset = IsIdentity(t.matrix) ? bw : GetBorderInset(&t, w, h, bw);
    // A border wider than a picture can be is refused like any picture
    // too large.
    if (inset < 0 || int64_t{w} + 2 * int64_t{inset} > kMaxBitMapSize ||
        int64_t{h} + 2 * int64_t{inset} > kMaxBitMapSize)
        return ERR_MEM;
    const int32_t bwTotal = w + 2 * inset, bhTotal = h + 2 * inset;
    if (bwTotal <= 0 || bhTotal <= 0) return ERR_MEM;

    vlBitMap* border = AllocVLBitMapPlain(bwTotal, bhTotal);
    if (border == nullptr) return ERR_MEM;
    // The whole picture is filled with one colour; its shape comes entirely from the alpha plane.
    // Without mask or alpha in the source it stays a full rectangle.
    RectFill(border, 0, 0, bwTotal, bhTotal, colour & 0xFFFFFFu);
    vlPlane* borderAlpha = nullptr;
    if (m != nullptr || a != nullptr) {
        borderAlpha = MakeBlurredAlphaMask(a, m, part ? state->partX : 0, part ? state->partY : 0, w, h, 255, 1,
                                           bw >= 4, double(inset), inset / 3.0);
        if (borderAlpha == nullptr) {
            FreeVLBitMap(border);
            return ERR_MEM;
        }
    }
    // The top byte of the colour is its transparency: 0x80FF0000 has 128 there, so the level is
    // 127. A top byte of 0 gives 255 and the step is skipped.
    const int32_t level = 255 - int32_t(colour >> 24);
    if (level < 255) {
        if (borderAlpha != nullptr) {
            ScaleAlphaPlane(borderAlpha, borderAlpha, bhTotal, level);
        } else {
            borderAlpha = AllocAlphaBitMap(bwTotal, bhTotal, 1);
            if (borderAlpha == nullptr) {
                FreeVLBitMap(border);
                return ERR_MEM;
            }
            // Whole rows are filled, padding included, so the size is taken from bytesPerRow and
            // not from the width.
            std::memset(borderAlpha->memory, level, size_t(borderAlpha->bytesPerRow) * size_t(bhTotal));
        }
    }
    ApplyFilters(layer->filters, border, nullptr, borderAlpha, bwTotal, bhTotal, 1);
    *insetX = *insetY = inset;
    *outW = bwTotal;
    *outH = bhTotal;
    *outBitmap = border;
    *outAlpha = borderAlpha;
    return 0;
}

void GetShadowBox(const vlLayer* layer, int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t* x, int32_t* y,
                  int32_t* w, int32_t* h) {
    double fx = 1.0, fy = 1.0;
    GetLayerDisplayFactors(&fx, &fy);
    // In 64 bits, held inside the 32-bit range at the end: a layer far
    // away keeps its shadow far away.
    const int64_t r = TruncInt32NaNZero(layer->shadowRadius);
    const int64_t sx = TruncInt32NaNZero(layer->shadowSize * fx);
    const int64_t sy = TruncInt32NaNZero(layer->shadowSize * fy);
    int64_t nx = bx - r, ny = by - r;
    switch (layer->shadowDirection) {
        case SHDWNORTH: ny -= sy; break;
        case SHDWNORTHEAST: ny -= sy; nx += sx; break;
        case SHDWEAST: nx += sx; break;
        case SHDWSOUTHEAST: ny += sy; nx += sx; break;
        case SHDWSOUTH: ny += sy; break;
        case SHDWSOUTHWEST: ny += sy; nx -= sx; break;
        case SHDWWEST: nx -= sx; break;
        case SHDWNORTHWEST: ny -= sy; nx -= sx; break;
        default: break;
    }
    *x = SaturateInt32(nx);
    *y = SaturateInt32(ny);
    *w = SaturateInt32(bw + 2 * r);
    *h = SaturateInt32(bh + 2 * r);
}

namespace {

// Whether the border image is wholly opaque over a row or a column of a
// rectangle: mask bits set, alpha 255; without either plane everything is.
bool OpaqueSpan(const vlLayerState* s, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n) {
    // A mask takes precedence: when there is one, the alpha plane is not looked at.
    const vlPlane* a = s->borderAlpha;
    const vlPlane* m = s->borderMask;
    for (int32_t i = 0; i < n; i++, x += dx, y += dy) {
        if (m != nullptr) {
            // Pixels are packed eight to a byte, leftmost in the highest bit: x 10 is byte 1, bit
            // 0x80 >> 2 = 0x20.
            if ((m->memory[int64_t{y} * m->bytesPerRow + x / 8] & (0x80 >> (x & 7))) == 0) return false;
        } else if (a != nullptr && a->memory[int64_t{y} * a->bytesPerRow + x] != 255) {
            return false;
        }
    }
    return true;
}

// The opaque rectangle of a new border image: the whole image, each side
// moved in while it crosses a pixel that is not opaque; none when a pixel
// inside is not opaque either.
void FindBorderOpaqueRect(vlLayerState* s) {
    int32_t x0 = 0, y0 = 0, x1 = s->borderWidth, y1 = s->borderHeight;
    // Masks mark solid pixels only where the blit reads the mask alone.
    if (s->borderMask != nullptr && s->borderMask->memory == nullptr) x1 = 0;
    // A plane whose memory pointer is null cannot be read here, so the rectangle is made empty
    // before the loop could touch it.
    if (s->borderAlpha != nullptr && s->borderAlpha->memory == nullptr) x1 = 0;
    bool moved = true;
    // Each pass moves a side in by at most one pixel, and x1 and y1 lie one past the last pixel.
    // Example: a 10 x 10 image with only its top left pixel clear loses its top row in the first
    // pass; the second finds all sides opaque and leaves 0, 1 with 10 x 9.
    while (moved && x0 < x1 && y0 < y1) {
        moved = false;
        if (!OpaqueSpan(s, x0, y0, 1, 0, x1 - x0)) y0++, moved = true;
        // The limits are tested again because the step before may have emptied the rectangle, and
        // a row or column outside it must not be read.
        if (y0 < y1 && !OpaqueSpan(s, x0, y1 - 1, 1, 0, x1 - x0)) y1--, moved = true;
        if (y0 < y1 && !OpaqueSpan(s, x0, y0, 0, 1, y1 - y0)) x0++, moved = true;
        if (x0 < x1 && y0 < y1 && !OpaqueSpan(s, x1 - 1, y0, 0, 1, y1 - y0)) x1--, moved = true;
    }
    bool any = x0 < x1 && y0 < y1;
    // Opaque sides do not make the inside opaque (the border of a frame or
    // an unfilled shape is a ring): every row must be.
    for (int32_t y = y0 + 1; any && y < y1 - 1; y++) any = OpaqueSpan(s, x0, y, 1, 0, x1 - x0);
    s->borderOpaqueX = x0;
    s->borderOpaqueY = y0;
    s->borderOpaqueWidth = any ? x1 - x0 : 0;
    s->borderOpaqueHeight = any ? y1 - y0 : 0;
}

}  // namespace

bool EnsureLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* s) {
    // The cached border is reused without comparing colour or size, so whoever changes them must
    // call FreeLayerBorderCache first.
    if (s->borderBitmap != nullptr) return true;
    if (MakeLayerBorder(vm, layer, s, layer->borderColour, layer->borderSize, &s->borderInsetX, &s->borderInsetY,
                        &s->borderWidth, &s->borderHeight, &s->borderBitmap, &s->borderMask, &s->borderAlpha) != 0)
        return false;
    // The rectangle belongs to the image just made and is found once, so later draws need not scan
    // the planes again.
    FindBorderOpaqueRect(s);
    return true;
}

void GetLayerBounds(vlState* vm, vlLayer* layer, vlLayerState* s, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    int32_t bx = s->shownX, by = s->shownY, bw = s->shownWidth, bh = s->shownHeight;
    *x = bx;
    *y = by;
    *w = bw;
    *h = bh;
    // Asking for the bounds can build and keep the border image. If that fails, the bounds and the
    // shadow are based on the plain image.
    if (layer->borderOn && EnsureLayerBorder(vm, layer, s)) {
        bx = SaturateInt32(int64_t{s->shownX} - s->borderInsetX);
        by = SaturateInt32(int64_t{s->shownY} - s->borderInsetY);
        bw = s->borderWidth;
        bh = s->borderHeight;
        UnionRect(x, y, w, h, bx, by, bw, bh);
    }
    if (layer->shadowOn) {
        int32_t sx = 0, sy = 0, sw = 0, sh = 0;
        // The shadow falls from the border box when there is one. Example: a layer at 100, 100 of
        // 50 x 20 with inset 4 has its border at 96, 96 of 58 x 28; radius 5 and size 10 southeast
        // put the shadow at 101, 101 with 68 x 38, so the union is 73 x 43 from 96, 96.
        GetShadowBox(layer, bx, by, bw, bh, &sx, &sy, &sw, &sh);
        UnionRect(x, y, w, h, sx, sy, sw, sh);
    }
}

void FreeLayerShadowCache(vlLayer* layer) {
    ForEachState(layer, [](vlLayerState* s) {
        FreeAlphaBitMap(s->shadowPlane);
        s->shadowPlane = nullptr;
    });
}

void FreeLayerBorderCache(vlLayer* layer) {
    // The inset, size and opaque rectangle keep their old values; they mean something again only
    // after EnsureLayerBorder has built the next image.
    ForEachState(layer, [](vlLayerState* s) { FreeSet(&s->borderBitmap, &s->borderMask, &s->borderAlpha); });
}

void FreeLayerFilterCache(vlLayer* layer) { ForEachState(layer, FreeStateFilterCache); }
