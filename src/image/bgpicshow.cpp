// Showing BGPics and BGPics at other sizes: DisplayBGPic, the picture drawn
// again or scaled for a new size, and the ScaleBGPic command.

#include "core/errors.h"
#include "core/fields.h"
#include "display/display.h"
#include "display/displaylib.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "image/bgpic.h"
#include "image/fill.h"
#include "image/layerwalk.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/position.h"
#include "plugins/imagehandle.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

int DuplicateForLayers(vlState* vm, void* record, vlObjectId* id) {
    return DuplicateBGPic(vm, static_cast<vlBGPic*>(record), id);
}

// Scale factors of a scaled display: its scale size over the picture's own
// size.
void SetFactors(vlDisplay* d, const vlBGPic* b) {
    // The own size is second, which display scaling does not change: a 640 wide picture shown 1280
    // wide gives 2.0. Casting first keeps 320 over 640 at 0.5 instead of 0.
    d->scaleFactorX = double(d->scaleWidth) / double(b->secondWidth);
    d->scaleFactorY = double(d->scaleHeight) / double(b->secondHeight);
}

// A bitmap freed on every road unless released.
struct BitMapHolder {
    vlBitMap* bitmap = nullptr;
    ~BitMapHolder() { Reset(nullptr); }
    // Frees the held bitmap before taking the other, so the other must not be the same one.
    void Reset(vlBitMap* other) {
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        bitmap = other;
    }
    vlBitMap* Release() {
        vlBitMap* b = bitmap;
        bitmap = nullptr;
        return b;
    }
};

// A size argument: a number or "n%" of total, truncated.
int32_t SizeArg(vlState* vm, int n, int32_t total) {
    // "50%" of 641 is 320.5 and becomes 320; a plain 200 stays 200.
    return TruncInt32NaNMin(GetNumberOrPercentArg(vm, n, double(total), 1, nullptr));
}

}  // namespace

// Makes the planes for a new size into out and leaves the size and sets of b as they are. A raster
// picture is scaled from its unscaled set, so repeated resizing does not add up losses; other
// kinds are rendered again from the source and their fill laid anew. The caller owns the result.
int ScaleBGPicImage(vlState* vm, vlBGPic* b, int32_t newWidth, int32_t newHeight, int smooth, vlImageSet* out) {
    *out = {};
    if (b->kind == VL_BGPIC_RASTER) {
        return ScaleBitmapSet(b->unscaled.bitmap, b->unscaled.mask, b->unscaled.alpha, 0, 0, nullptr,
                              b->unscaledWidth, b->unscaledHeight, newWidth, newHeight, smooth, &out->bitmap,
                              &out->mask, &out->alpha);
    }
    const uint32_t* pixels = nullptr;
    int32_t rowLength = newWidth;
    // Without a source, pixels stays null and the picture comes from its fill alone, with rows as
    // long as the new width.
    if (b->source != nullptr) {
        int32_t imageW = 0, imageH = 0;
        GetImageSize(b->source, &imageW, &imageH);
        // A 400 by 300 image wanted at 800 by 150 gets 2.0 and 0.5 on the diagonal. A size of 0
        // falls back to 1.0 rather than dividing by zero.
        const double matrix[4] = {imageW > 0 ? double(newWidth) / imageW : 1.0, 0.0, 0.0,
                                  imageH > 0 ? double(newHeight) / imageH : 1.0};
        uint32_t* rendered = nullptr;
        if (const int err = RerenderImageHandle(b->source, matrix, 0, 0, newWidth, newHeight, &rendered, &rowLength,
                                                nullptr);
            err != 0)
            return err;
        pixels = rendered;
    }
    return MakeImageFromARGB(vm, pixels, &b->fill, -1, newWidth, newHeight, rowLength, &out->bitmap, &out->mask,
                             &out->alpha);
}

// Changes the picture's own size, not just the displayed one. The new set is complete before the
// old images are freed, so an error in scaling leaves the picture as it was.
int ResizeBGPicImage(vlState* vm, vlBGPic* b, int32_t width, int32_t height, int smooth) {
    if (const int err = ResolveKeepAspect(b->secondWidth, b->secondHeight, &width, &height); err != 0) return err;
    if (width == b->secondWidth && height == b->secondHeight) return 0;
    vlImageSet set{};
    if (const int err = ScaleBGPicImage(vm, b, width, height, smooth, &set); err != 0) return err;
    FreeBGPicImages(b);
    // second and displayed now share one set of planes, so whoever frees one must compare it with
    // the other, as ApplyDisplayScaleToBGPic does.
    b->second = b->displayed = set;
    b->secondWidth = b->displayedWidth = width;
    b->secondHeight = b->displayedHeight = height;
    return 0;
}

int ScaleBGPicCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    vlBGPic* b = nullptr;
    if (const int err = FindBGPic(vm, id, &b, VL_FINDBGPIC_MODIFY); err != 0) return err;
    // Layers showing its parts keep the picture as it is now.
    if (const int err = GiveBGPicPartsPrivateCopies(vm, b); err != 0) return err;
    if (BGPicShownByDisplay(b)) return ERR_SCALEBGPIC;
    if (BGPicSelectedAsOutput(id)) return ERR_MODIFYABGPIC;
    // Percentages refer to the present size, the pixels to the unscaled one: a raster picture 640
    // wide scaled by "50%" twice becomes 320, then 160, both times made from the 640 original.
    const int32_t width = SizeArg(vm, 2, b->secondWidth);
    const int32_t height = SizeArg(vm, 3, b->secondHeight);
    const int smooth = TruncInt32NaNMin(OptNumber(vm, 4, 0));
    return ResizeBGPicImage(vm, b, width, height, smooth);
}

// Anything but a table at index is passed over without an error, and both positions stay
// VL_NOPOSITION.
void GetXYTableArg(vlState* vm, int index, int32_t* x, int32_t* y) {
    *x = *y = VL_NOPOSITION;
    if (vmGetTop(vm) < index || vmType(vm, index) != VL_TTABLE) return;
    GetTableIntField(vm, index, "x", x, nullptr);
    GetTableIntField(vm, index, "y", y, nullptr);
}

int GiveBGPicPartsPrivateCopies(vlState* vm, vlBGPic* b) {
    void* copy = nullptr;
    if (const int err = ForEachLayerOfObject(vm, VL_OBJ_BGPICPART, ObjectIdOf(b), DuplicateForLayers, b, &copy);
        err != 0)
        return err;
    // copy is null when no layer needed one. Otherwise it gets pendingFree, the same mark under
    // which FlushBrushFrees collects brush copies once no layer uses them.
    if (copy != nullptr) static_cast<vlBGPic*>(copy)->pendingFree = 1;
    return 0;
}

// Layer scaling is tested first and scales the picture itself. Auto scaling only sets the factors
// and, for a picture with a mask or alpha, makes the shape planes, which then belong to the
// caller. In the remaining case both factors are 1.0.
int ComputeDisplayScale(vlState* vm, vlDisplay* d, vlBGPic* b, vlPlane** shapeMask, vlPlane** shapeAlpha) {
    *shapeMask = nullptr;
    *shapeAlpha = nullptr;
    const bool scaleSize = d->scaleWidth != 0 && d->scaleHeight != 0;
    if (d->layerScale && scaleSize) {
        if (b->displayedWidth != d->scaleWidth || b->displayedHeight != d->scaleHeight)
            return ApplyDisplayScaleToBGPic(vm, d, b, 0);
        SetFactors(d, b);
        return 0;
    }
    if (d->autoScale && scaleSize) {
        SetFactors(d, b);
        if (b->unscaled.mask == nullptr && b->unscaled.alpha == nullptr) return 0;
        // The window takes the scaled picture's shape.
        return ScaleBitmapSet(b->unscaled.bitmap, b->unscaled.mask, b->unscaled.alpha, 0, 0, nullptr,
                              b->unscaledWidth, b->unscaledHeight, d->scaleWidth, d->scaleHeight, d->smoothScale,
                              nullptr, shapeMask, shapeAlpha);
    }
    d->scaleFactorX = d->scaleFactorY = 1.0;
    return 0;
}

// Replaces only the displayed set, with one made beforehand, so unscaled and second stay as they
// are for the next scale and an error in scaling leaves the old set in place.
int ApplyDisplayScaleToBGPic(vlState* vm, vlDisplay* d, vlBGPic* b, int copyToBuffers) {
    vlImageSet set{};
    if (const int err = ScaleBGPicImage(vm, b, d->scaleWidth, d->scaleHeight, d->smoothScale, &set); err != 0)
        return err;
    // The old displayed set goes unless it is one of the other two.
    const vlImageSet old = b->displayed;
    if (old.bitmap != nullptr && old.bitmap != b->unscaled.bitmap && old.bitmap != b->second.bitmap)
        FreeVLBitMap(old.bitmap);
    if (old.mask != nullptr && old.mask != b->unscaled.mask && old.mask != b->second.mask) FreeMaskBitMap(old.mask);
    if (old.alpha != nullptr && old.alpha != b->unscaled.alpha && old.alpha != b->second.alpha)
        FreeAlphaBitMap(old.alpha);
    b->displayed = set;
    b->displayedWidth = d->scaleWidth;
    b->displayedHeight = d->scaleHeight;
    SetFactors(d, b);
    if (copyToBuffers) {
        if (const int err = CopyBGPicToDisplayBuffers(d, b, 1); err != 0) return err;
    }
    return RefreshBGPicLayers(vm, d, b);
}

// Gives a bitmap holding the picture with its layers. owned tells the two cases apart: 0 is the
// display's back buffer, which the caller must not free, 1 a new bitmap the caller has to free.
int GetBGPicTargetBitmaps(vlState* vm, vlBGPic* b, int32_t x, int32_t y, int32_t width, int32_t height,
                          vlBitMap** out, int* owned) {
    vlDisplay* d = CurrentDisplay;
    const bool layerScaled = d != nullptr && d->layerScale && DisplayIsScaled(d);
    *out = nullptr;
    *owned = 0;
    // The back buffer serves only without layer scaling; a layer-scaled display gets a new bitmap
    // of the picture's own size, drawn with VL_REDRAW_OWNSIZE.
    if (d != nullptr && b == d->bgpic && !layerScaled && d->backBuffer != nullptr) {
        *out = d->backBuffer;
    } else {
        *out = AllocVLBitMapPlain(b->secondWidth, b->secondHeight);
        if (*out == nullptr) return ERR_MEM;
        *owned = 1;
        // The picture under its layers, at its own size.
        BltBitMap(b->second.bitmap, 0, 0, *out, 0, 0, b->secondWidth, b->secondHeight);
    }
    if (d != nullptr) Redraw(vm, d, b, *out, x, y, width, height, layerScaled ? VL_REDRAW_OWNSIZE : 0);
    return 0;
}

// Shows a BGPic by passing ChangeDisplayCore a table of its id and position. For a transition the
// caller gets two new bitmaps, the old and the new look, and has to free both; without a display
// the call succeeds and both are null.
int DisplayBGPicCore(vlState* vm, vlObjectId id, int32_t x, int32_t y, int forTransition, vlBitMap** newImage,
                     vlBitMap** oldImage) {
    if (forTransition) *newImage = *oldImage = nullptr;
    vlBGPic* b = nullptr;
    if (const int err = FindBGPic(vm, id, &b, 0); err != 0) return err;
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    // What the display shows now, at the new picture's size.
    BitMapHolder snapshot;
    if (forTransition) {
        // The old look has to be copied before ChangeDisplayCore runs, while d->bgpic is still the
        // old picture.
        vlBGPic* shown = d->bgpic;
        snapshot.bitmap = AllocVLBitMapPlain(shown->displayedWidth, shown->displayedHeight);
        if (snapshot.bitmap == nullptr) return ERR_MEM;
        if (vlBitMap* composite = GetBGPicComposite(vm, d, shown)) {
            BltBitMap(composite, 0, 0, snapshot.bitmap, 0, 0, shown->displayedWidth, shown->displayedHeight);
        }
        const bool layerScaled = d->layerScale && DisplayIsScaled(d);
        // A snapshot of 640 by 480 is scaled to 800 by 600 if the new picture is shown at that
        // size, so that both bitmaps of the transition match.
        if (!layerScaled &&
            (shown->displayedWidth != b->displayedWidth || shown->displayedHeight != b->displayedHeight)) {
            vlBitMap* scaled = nullptr;
            if (const int err = ScaleBitmapSet(snapshot.bitmap, nullptr, nullptr, 0, 0, nullptr,
                                               shown->displayedWidth, shown->displayedHeight, b->displayedWidth,
                                               b->displayedHeight, 0, &scaled, nullptr, nullptr);
                err != 0)
                return err;
            snapshot.Reset(scaled);
        }
    }
    vmNewTable(vm);
    vmPushString(vm, "bgpic");
    if (id.handle != nullptr) {
        vmPushLightPointer(vm, id.handle);
    } else {
        vmPushNumber(vm, id.number);
    }
    vmSetTable(vm, -3);
    // KEEPPOSITION leaves the key out; the default 99999 is passed on.
    if (x != VL_KEEPPOSITION) SetTableIntField(vm, "x", x);
    if (y != VL_KEEPPOSITION) SetTableIntField(vm, "y", y);
    const int err = ChangeDisplayCore(vm, vmGetTop(vm), d, forTransition);
    // The table is popped on success and failure alike, so the stack is level again for the
    // caller.
    vmSetTop(vm, -2);
    if (err != 0 || !forTransition) return err;
    // The change is not shown yet: the window keeps the old picture until
    // the transition draws its frames.
    vlBitMap* composite = GetBGPicComposite(vm, d, b);
    UpdateDisplayRect(snapshot.bitmap, 0, 0, d, 0, 0, b->displayedWidth, b->displayedHeight, UPD_SCALE | UPD_FORCE);
    vlBitMap* fresh = AllocVLBitMapPlain(b->displayedWidth, b->displayedHeight);
    if (fresh == nullptr) return ERR_MEM;
    if (composite != nullptr) BltBitMap(composite, 0, 0, fresh, 0, 0, b->displayedWidth, b->displayedHeight);
    *newImage = fresh;
    *oldImage = snapshot.Release();
    return 0;
}

int DisplayBGPicCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    int32_t x = VL_NOPOSITION, y = VL_NOPOSITION;
    if (vmGetTop(vm) >= 2) {
        // CheckTable comes first because GetXYTableArg would pass over a wrong type without an
        // error.
        CheckTable(vm, 2);
        GetXYTableArg(vm, 2, &x, &y);
    }
    return DisplayBGPicCore(vm, id, x, y, 0, nullptr, nullptr);
}
