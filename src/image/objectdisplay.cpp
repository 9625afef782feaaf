#include "image/objectdisplay.h"

#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "display/damage.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "display/planeops.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/select.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

vlAnimFrameHook AnimFrameHook = nullptr;
vlTextObjectImageHook TextObjectImageHook = nullptr;

int FindTextObjectImage(vlState* vm, vlObjectId id, int flags, vlTextObjectImage* out) {
    *out = vlTextObjectImage{};
    if (TextObjectImageHook != nullptr) return TextObjectImageHook(vm, id, flags, out);
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDTEXTOBJECT;
}

namespace {

bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }


// Drawing goes into a selected brush, mask or alpha channel: layers are off
// for it.
bool OutputSelected(const vlDisplay* d) {
    return d->outputKind == VL_OUTPUT_BRUSH || d->outputKind == VL_OUTPUT_MASK || d->outputKind == VL_OUTPUT_ALPHA;
}

// The part of the BGPic as it is shown, with its layers and sprites, in a
// new bitmap of the part's size. 0 or ERR_MEM.
int CopyComposedPart(vlState* vm, vlBGPic* b, int32_t x, int32_t y, int32_t w, int32_t h, vlBitMap** out) {
    vlBitMap* composed = nullptr;
    int composedOwned = 0;
    if (const int err = GetBGPicTargetBitmaps(vm, b, x, y, w, h, &composed, &composedOwned); err != 0) return err;
    *out = AllocVLBitMapPlain(w, h);
    if (*out != nullptr) BltBitMap(composed, x, y, *out, 0, 0, w, h);
    if (composedOwned) FreeVLBitMap(composed);
    return *out != nullptr ? 0 : ERR_MEM;
}

}  // namespace

namespace {

// A new layer state with the requested rectangle; NULL (and the planes and
// content freed) without memory.
vlLayerState* NewLayerState(int32_t x, int32_t y, int32_t width, int32_t height, vlBitMap* bitmap, vlPlane* mask,
                            vlPlane* alpha, void* content) {
    auto* state = static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1));
    if (state == nullptr) {
        FreeMemory(content);
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
        FreeAlphaBitMap(alpha);
        return nullptr;
    }
    state->requestedX = x;
    state->requestedY = y;
    state->requestedWidth = width;
    state->requestedHeight = height;
    state->content = content;
    return state;
}

}  // namespace

int InsertImageLayer(vlState* vm, int32_t type, vlObjectId id, int32_t sourceX, int32_t sourceY, int32_t x, int32_t y,
                     int32_t width, int32_t height, vlDrawTransform* transform, vlDrawTags* tags, vlBitMap* bitmap,
                     vlPlane* mask, vlPlane* alpha, int32_t insertPosition, uint32_t flags, void* content) {
    vlLayerState* state = NewLayerState(x, y, width, height, bitmap, mask, alpha, content);
    if (state == nullptr) return ERR_MEM;
    state->partX = sourceX;
    state->partY = sourceY;
    return AddLayer(vm, type, id, x, y, width, height, transform, tags, bitmap, mask, alpha, state, insertPosition,
                    flags);
}

int AddAnimLayer(vlState* vm, vlObjectId id, int32_t x, int32_t y, int32_t width, int32_t height,
                 vlDrawTransform* transform, vlDrawTags* tags, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha,
                 int32_t frame, int32_t frameCount, int32_t frameDelay, int32_t insertPosition, uint32_t flags) {
    vlLayerState* state = NewLayerState(x, y, width, height, bitmap, mask, alpha, nullptr);
    if (state == nullptr) return ERR_MEM;
    state->frame = frame;
    state->frameCount = frameCount;
    state->frameDelay = frameDelay;
    return AddLayer(vm, VL_OBJ_ANIM, id, x, y, width, height, transform, tags, bitmap, mask, alpha, state,
                    insertPosition, flags);
}

namespace {

// Lays an existing layer out again from its old state: the image under the
// transform goes into the back state's transformed set (none without a
// transform), and the back state takes the new position and size.
int LayOutLayer(vlState* vm, vlLayer* layer, vlLayerArea* area, const vlDrawTransform* transform) {
    vlLayerState* old = layer->oldState;
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t imageWidth = 0, imageHeight = 0;
    vlImageHandle* source = nullptr;
    {
        // With the layer's filters, so that the transformed set shows them.
        // An effect drawing the layer (its images on the old state while
        // the states are one) is not what is laid out: the layer's own
        // image is, and the effect follows the new layout itself when the
        // geometry is set below.
        LayerEffectImagesAside aside(old);
        if (const int err = GetLayerFrameImages(vm, layer, old, 1, 0, -1, &bitmap, &mask, &alpha, &imageWidth,
                                                &imageHeight, &source);
            err != 0)
            return err;
    }
    const vlDrawTransform* t = transform != nullptr ? transform : &layer->transform;
    vlLayerState* back = layer->back;
    // The position the render gave the back state (scaled in a display
    // pass).
    int32_t x = back->requestedX, y = back->requestedY, w = old->requestedWidth, h = old->requestedHeight;
    vlOwnedImage made;
    if (!IsIdentity(t->matrix)) {
        // A brush shown from its vector source is rendered again.
        int mode = VL_TRANSFORM_RASTER;
        if (source != nullptr) {
            vlBrush* b = nullptr;
            if (FindBrush(vm, layer->source, &b, VL_FINDBRUSH_PENDING) == 0 && b->imageType == VL_BRUSH_VECTOR)
                mode = VL_TRANSFORM_VECTOR;
        }
        const double anchor[2] = {layer->anchorX, layer->anchorY};
        // The layer's own and filtered images start at the part.
        const bool atPart = bitmap == old->bitmap || bitmap == old->filteredBitmap;
        const int32_t partX = atPart ? 0 : old->partX, partY = atPart ? 0 : old->partY;
        if (const int err = ComputeTransformedSize(vm, mode, source, bitmap, mask, alpha, partX, partY, x, y, w, h,
                                                   anchor, t->matrix, t->smooth, &made.bitmap, &made.mask,
                                                   &made.alpha, &x, &y, &w, &h);
            err != 0)
            return err;
    }
    if (back->transformedBitmap != nullptr) FreeVLBitMap(back->transformedBitmap);
    FreeMaskBitMap(back->transformedMask);
    FreeAlphaBitMap(back->transformedAlpha);
    back->transformedBitmap = made.bitmap;
    back->transformedMask = made.mask;
    back->transformedAlpha = made.alpha;
    made.bitmap = nullptr;
    made.mask = made.alpha = nullptr;
    SetLayerGeometry(vm, layer, area, x, y, w, h, nullptr, nullptr, nullptr, 0);
    return 0;
}

}  // namespace

int DisplayObjectCore(vlState* vm, void* layerOrPosition, void* geometryTarget, int32_t type, vlObjectId id, int32_t frame,
                      int32_t sourceX, int32_t sourceY, int32_t x, int32_t y, int32_t width, int32_t height,
                      int withLayers, int tagArgument, vlDrawTransform* transform, vlDrawTags* tags,
                      vlBitMap** imageOut, int* imageOwned, uint32_t flags) {
    if (imageOwned != nullptr) *imageOwned = 0;
    if (flags & VL_SHOW_LAYOUT) {
        return LayOutLayer(vm, static_cast<vlLayer*>(layerOrPosition), static_cast<vlLayerArea*>(geometryTarget),
                           transform);
    }
    const bool rebuild = (flags & VL_SHOW_REBUILD) != 0;
    vlDisplay* d = CurrentDisplay;

    // The object.
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t sourceWidth = 0, sourceHeight = 0, nominalWidth = 0, nominalHeight = 0;
    vlImageHandle* sourceImage = nullptr;
    bool vector = false, hardware = false;
    vlOwnedImage owned;  // the image this call made (a decoded frame, a copy)
    vlBGPic* bgpic = nullptr;
    vlAnimFrameImage animFrame{};
    switch (type) {
    case VL_OBJ_BRUSH:
    case VL_OBJ_BRUSHPART: {
        // The brush selected as output is shown: the selection ends first.
        if (!rebuild && ObjectSelectedAsOutput(d, VL_OBJ_BRUSH, id)) {
            if (const int err = EndSelectCore(vm, d, 0); err != 0) return err;
        }
        // Hardware brushes only while the display double-buffers in
        // hardware.
        const bool hardwareBuffer = d != nullptr && d->doubleBuffer && d->hardwareDoubleBuffer;
        vlBrush* b = nullptr;
        if (const int err = FindBrush(vm, id, &b,
                                      (rebuild ? VL_FINDBRUSH_PENDING : 0) | (hardwareBuffer ? VL_FINDBRUSH_HARDWARE : 0));
            err != 0)
            return err;
        vector = b->imageType == VL_BRUSH_VECTOR;
        if (type == VL_OBJ_BRUSHPART && vector) return ERR_BRUSHTYPE;
        if (type == VL_OBJ_BRUSH && vector && b->vectorResized && d != nullptr && d->layersOn) return ERR_TFVBRUSH;
        if (type == VL_OBJ_BRUSH) {
            width = b->width;
            height = b->height;
        }
        bitmap = b->bitmap;
        mask = b->mask;
        alpha = b->alpha;
        sourceWidth = b->width;
        sourceHeight = b->height;
        sourceImage = b->source;
        hardware = b->hardware != 0;
        break;
    }
    case VL_OBJ_ANIM: {
        if (!rebuild && ObjectSelectedAsOutput(d, VL_OBJ_ANIM, id) && d->selectionBGPic->selectedFrame == frame) {
            if (const int err = EndSelectCore(vm, d, 0); err != 0) return err;
        }
        if (AnimFrameHook == nullptr) {
            if (id.handle != nullptr) return ERR_FINDARRAY;
            SetErrorArg(id.number);
            return ERR_FINDANIM;
        }
        if (const int err = AnimFrameHook(vm, id, frame, rebuild ? 1 : 0, &animFrame); err != 0) return err;
        bitmap = animFrame.bitmap;
        mask = animFrame.mask;
        alpha = animFrame.alpha;
        if (animFrame.owned) owned.Take(bitmap, mask, alpha);
        width = sourceWidth = animFrame.width;
        height = sourceHeight = animFrame.height;
        if (animFrame.nominalWidth != width || animFrame.nominalHeight != height) {
            nominalWidth = animFrame.nominalWidth;
            nominalHeight = animFrame.nominalHeight;
        }
        break;
    }
    case VL_OBJ_BGPICPART: {
        if (id.number == -1 && id.handle == nullptr) {
            bgpic = d != nullptr ? d->bgpic : nullptr;
            if (bgpic == nullptr) {
                SetErrorArg(-1);
                return ERR_FINDBGPIC;
            }
        } else if (const int err = FindBGPic(vm, id, &bgpic, rebuild ? VL_FINDBGPIC_PENDING : 0); err != 0) {
            return err;
        }
        // A layer finds its BGPic again by the BGPic's own id, whatever
        // the display shows later.
        id = ObjectIdOf(bgpic);
        sourceWidth = bgpic->secondWidth;
        sourceHeight = bgpic->secondHeight;
        break;
    }
    default:
        break;
    }
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;

    // The draw transform and tags.
    vlDrawTransform ownTransform{};
    vlDrawTags ownTags{};
    vlDrawTransform* t = transform;
    vlDrawTags* tg = tags;
    if (t == nullptr) {
        t = &ownTransform;
        tg = &ownTags;
        if (tagArgument != 0) {
            if (const int err = ParseDrawTags(vm, tagArgument, width, height, nominalWidth, nominalHeight, 0, t, tg,
                                              type == VL_OBJ_BGPICPART ? DRAWTAGS_DEFAULTS
                                                                       : DRAWTAGS_DEFAULTS | DRAWTAGS_NEEDTABLE);
                err != 0)
                return err;
        } else {
            InitDrawStyle(t, tg);
        }
    } else if (tg == nullptr) {
        tg = &ownTags;
        InitDrawStyle(nullptr, tg);
    }
    // A layer rebuilt from its scale and rotation at the size it shows.
    if (rebuild) GetLayerMatrix(t, width, height);

    // Positions.
    x = ResolveXPos(x, width, 0, t->anchorX);
    y = ResolveYPos(y, height, 0, t->anchorY);
    sourceX = ResolveXPos(sourceX, width, sourceWidth, 0.0);
    sourceY = ResolveYPos(sourceY, height, sourceHeight, 0.0);
    if (type == VL_OBJ_BGPICPART) {
        if (x == -1) x = sourceX;
        if (y == -1) y = sourceY;
    }
    if (type != VL_OBJ_BRUSH && type != VL_OBJ_ANIM) {
        if (sourceX < 0 || sourceY < 0) return ERR_NEGCOORDS;
        if (sourceX >= sourceWidth || sourceY >= sourceHeight) return ERR_COORDSRANGE;
        if (width > sourceWidth - sourceX) width = sourceWidth - sourceX;
        if (height > sourceHeight - sourceY) height = sourceHeight - sourceY;
    }

    // The first drawing into a selected object makes its missing plane.
    if (const int err = PrepareOutputForDrawing(vm); err != 0) return err;

    // A BGPic part: its second set, or with layers the part as the BGPic
    // shows it (a copy of its own), or its image handed out.
    if (type == VL_OBJ_BGPICPART) {
        bitmap = bgpic->second.bitmap;
        mask = bgpic->second.mask;
        alpha = bgpic->second.alpha;
        if (withLayers) {
            if (const int err = CopyComposedPart(vm, bgpic, sourceX, sourceY, width, height, &owned.bitmap); err != 0)
                return err;
            bitmap = owned.bitmap;
            mask = alpha = nullptr;
            sourceX = sourceY = 0;
            sourceWidth = width;
            sourceHeight = height;
        }
        if (imageOut != nullptr && !(d != nullptr && d->layersOn)) {
            if (withLayers) {
                *imageOut = owned.bitmap;
                owned.Release();
                if (imageOwned != nullptr) *imageOwned = 1;
                return 0;
            }
            if (sourceX == 0 && sourceY == 0 && width == sourceWidth && height == sourceHeight) {
                *imageOut = bitmap;
                return 0;
            }
            vlBitMap* copy = nullptr;
            if (const int err = CopyBitmapSet(bitmap, nullptr, nullptr, sourceX, sourceY, width, height, 0, &copy,
                                              nullptr, nullptr);
                err != 0)
                return err;
            *imageOut = copy;
            if (imageOwned != nullptr) *imageOwned = 1;
            return 0;
        }
        if (imageOut != nullptr) *imageOut = nullptr;
    }

    const bool layers = d != nullptr && d->layersOn && !OutputSelected(d);
    if (layers) {
        // With flag 8 the argument is the insert position itself.
        const int32_t position = rebuild ? static_cast<int32_t>(reinterpret_cast<intptr_t>(layerOrPosition)) : -1;
        int err = 0;
        if (type == VL_OBJ_ANIM) {
            // A frame decoded from disk goes to the layer, which owns it.
            uint32_t addFlags = flags | VL_SHOW_NODIRECTLAYER;
            if (flags & VL_SHOW_INSERT) addFlags &= ~(VL_ADDLAYER_REPLACE | VL_SHOW_INSERT);
            vlBitMap* b = owned.bitmap;
            vlPlane* m = owned.mask;
            vlPlane* a = owned.alpha;
            owned.Release();
            err = AddAnimLayer(vm, id, x, y, width, height, t, tg, b, m, a, frame, animFrame.frames, animFrame.delay,
                               position, addFlags);
        } else {
            // A composed part goes to the layer, which owns it from here;
            // anything else the layer shows through the object's id.
            vlBitMap* part = type == VL_OBJ_BGPICPART ? owned.bitmap : nullptr;
            if (part != nullptr) owned.Release();
            err = InsertImageLayer(vm, type, id, sourceX, sourceY, x, y, width, height, t, tg, part, nullptr,
                                   nullptr, position, flags | VL_SHOW_NODIRECTLAYER);
        }
        if (err != 0) return err;
        const bool direct = IsIdentity(t->matrix) && !tg->needsRedraw &&
                            !(flags & (VL_SHOW_NODIRECT | VL_SHOW_NODIRECTLAYER | VL_SHOW_REBUILD)) &&
                            imageOut == nullptr;
        if (!direct) return 0;
    }

    // The image for a direct draw.
    const int32_t partWidth = width, partHeight = height;
    int32_t imageWidth = sourceWidth, imageHeight = sourceHeight;
    if (!layers) {
        if (!IsIdentity(t->matrix)) {
            const double anchor[2] = {t->anchorX, t->anchorY};
            vlOwnedImage made;
            int32_t nx = x, ny = y, nw = width, nh = height;
            // A vector brush is rendered again by its plug-in under the
            // matrix.
            const int mode = vector && sourceImage != nullptr ? VL_TRANSFORM_VECTOR : VL_TRANSFORM_RASTER;
            if (const int err = ComputeTransformedSize(vm, mode, sourceImage, bitmap, mask, alpha, sourceX, sourceY, x,
                                                       y, width, height, anchor, t->matrix, t->smooth, &made.bitmap,
                                                       &made.mask, &made.alpha, &nx, &ny, &nw, &nh);
                err != 0)
                return err;
            owned.TakeFrom(made);
            bitmap = owned.bitmap;
            mask = owned.mask;
            alpha = owned.alpha;
            sourceX = sourceY = 0;
            x = nx;
            y = ny;
            width = imageWidth = nw;
            height = imageHeight = nh;
        }
        if (HasActiveFilter(tg->filters)) {
            if (hardware) return ERR_HWBRUSHFUNC;
            if (owned.bitmap == nullptr) {
                if (const int err = CopyBitmapSet(bitmap, mask, alpha, sourceX, sourceY, width, height, 0,
                                                  &owned.bitmap, mask != nullptr ? &owned.mask : nullptr,
                                                  alpha != nullptr ? &owned.alpha : nullptr);
                    err != 0)
                    return err;
                bitmap = owned.bitmap;
                mask = owned.mask;
                alpha = owned.alpha;
                sourceX = sourceY = 0;
                imageWidth = width;
                imageHeight = height;
            }
            vlDrawTags filtersOnly = *tg;
            filtersOnly.transparency = 0;
            if (const int err = ApplyDrawContextEffects(&filtersOnly, bitmap, &owned.mask, &owned.alpha, width, height);
                err != 0)
                return err;
            mask = owned.mask;
            alpha = owned.alpha;
        }
    }
    vlOwnedImage fade;  // a temporary alpha plane for the draw
    if (!layers && tg->transparency > 0) {
        if (hardware) return ERR_HWBRUSHFUNC;
        const int32_t level = 255 - tg->transparency;
        if (owned.bitmap != nullptr) {
            if (const int err = ApplyAlphaLevel(&owned.alpha, &owned.mask, imageWidth, imageHeight, level); err != 0)
                return err;
            mask = owned.mask;
            alpha = owned.alpha;
        } else {
            const bool whole = sourceX != 0 || sourceY != 0;
            const int32_t pw = whole ? sourceWidth : width, ph = whole ? sourceHeight : height;
            if (alpha != nullptr) {
                fade.alpha = CopyAlphaBitMap(alpha, pw, ph);
                if (fade.alpha == nullptr) return ERR_MEM;
                ScaleAlphaPlane(fade.alpha, fade.alpha, ph, level);
            } else {
                fade.alpha = AllocAlphaBitMap(pw, ph, 1);
                if (fade.alpha == nullptr) return ERR_MEM;
                if (mask != nullptr) {
                    MaskToAlphaPlane(mask, 0, 0, fade.alpha, 0, 0, pw, ph, uint32_t(level));
                } else {
                    std::memset(fade.alpha->memory, level, size_t(fade.alpha->bytesPerRow) * size_t(ph));
                }
            }
            alpha = fade.alpha;
            mask = nullptr;
        }
    }
    if (flags & (VL_SHOW_NODIRECT | VL_SHOW_REBUILD)) return 0;
    if (imageOut != nullptr) return 0;

    // The direct draw.
    x -= TruncInt32NaNZero(partWidth * t->anchorX);
    y -= TruncInt32NaNZero(partHeight * t->anchorY);
    // A BGPic selected with its layers shows the object through them: the
    // top layer's area is drawn when the selection ends. (Without a display
    // SafeBlt reports the misuse.)
    if (d != nullptr && d->outputKind == VL_OUTPUT_BGPIC) {
        AddTopLayerDamage(vm, d);
        return 0;
    }
    const vlBGPic* canvas = CurrentBGPic;
    if (d != nullptr && d->doubleBuffer) AddDamageRect(d, x, y, width, height);
    SafeBlt(vm, bitmap, sourceX, sourceY, d != nullptr ? d->outputBitmap : nullptr, x, y, width, height, imageWidth,
            imageHeight, canvas != nullptr ? canvas->secondWidth : 0, canvas != nullptr ? canvas->secondHeight : 0,
            BLIT_BACKGROUND | BLIT_REDRAWLAYERS, mask, alpha, canvas != nullptr ? canvas->clipRegion : nullptr);
    return 0;
}

int DisplayBrushCore(vlState* vm, int32_t type, vlObjectId id, int32_t sourceX, int32_t sourceY, int32_t x, int32_t y,
                     int32_t width, int32_t height, int tagArgument) {
    return DisplayObjectCore(vm, nullptr, nullptr, type, id, 0, sourceX, sourceY, x, y, width, height, 0, tagArgument,
                             nullptr, nullptr, nullptr, nullptr, 0);
}

int DisplayBrushAt(vlState* vm, vlObjectId id, int32_t x, int32_t y, int tagArgument) {
    return DisplayBrushCore(vm, VL_OBJ_BRUSH, id, 0, 0, x, y, 0, 0, tagArgument);
}

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

}  // namespace

// The draw tags are read only from the last argument, so further
// arguments are allowed and a table before them is ignored. Each command
// reads its tags before it looks its object up (FreezeDrawTags).
int DisplayBrushCmd(vlState* vm) {
    CheckArgs(vm, 3, 0);
    FreezeDrawTags(vm, 4);
    return DisplayBrushAt(vm, GetObjectIdArg(vm, 1), IntArg(vm, 2), IntArg(vm, 3), 4);
}

int DisplayBrushPartCmd(vlState* vm) {
    CheckArgs(vm, 7, 0);
    FreezeDrawTags(vm, 8);
    return DisplayBrushCore(vm, VL_OBJ_BRUSHPART, GetObjectIdArg(vm, 1), IntArg(vm, 2), IntArg(vm, 3), IntArg(vm, 4),
                            IntArg(vm, 5), IntArg(vm, 6), IntArg(vm, 7), 8);
}

int DisplayBGPicPartCmd(vlState* vm) {
    CheckArgs(vm, 5, 8);
    static const char* const kKeys[] = {"layers"};
    FreezeDrawTags(vm, 8, KeyList(kKeys));
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t sourceX = IntArg(vm, 2), sourceY = IntArg(vm, 3);
    const int32_t width = IntArg(vm, 4), height = IntArg(vm, 5);
    const int32_t x = TruncInt32NaNMin(OptNumber(vm, 6, -1));
    const int32_t y = TruncInt32NaNMin(OptNumber(vm, 7, -1));
    int32_t withLayers = 0;
    if (vmGetTop(vm) >= 8) {
        if (vmType(vm, 8) == VL_TTABLE) {
            GetTableIntField(vm, 8, "layers", &withLayers, nullptr);
        } else {
            withLayers = IntArg(vm, 8);
        }
    }
    return DisplayObjectCore(vm, nullptr, nullptr, VL_OBJ_BGPICPART, id, 0, sourceX, sourceY, x, y, width, height,
                             withLayers, 8, nullptr, nullptr, nullptr, nullptr, 0);
}
