// Showing BGPics and BGPics at other sizes: DisplayBGPic, the picture drawn
// again or scaled for a new size, and the ScaleBGPic command.

#include "core/errors.h"
#include "core/fields.h"
#include "display/display.h"
#include "display/displaylib.h"
#include "display/geometry.h"
#include "image/bgpic.h"
#include "image/fill.h"
#include "image/layerwalk.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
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

// A size argument: a number or "n%" of total, truncated.
int32_t SizeArg(vlState* vm, int n, int32_t total) {
    return TruncInt32NaNMin(GetNumberOrPercentArg(vm, n, double(total), 1, nullptr));
}

}  // namespace

int ScaleBGPicImage(vlState* vm, vlBGPic* b, int32_t newWidth, int32_t newHeight, int smooth, vlImageSet* out) {
    *out = {};
    if (b->kind == VL_BGPIC_RASTER) {
        return ScaleBitmapSet(b->unscaled.bitmap, b->unscaled.mask, b->unscaled.alpha, 0, 0, nullptr,
                              b->unscaledWidth, b->unscaledHeight, newWidth, newHeight, smooth, &out->bitmap,
                              &out->mask, &out->alpha);
    }
    const uint32_t* pixels = nullptr;
    int32_t rowLength = newWidth;
    if (b->source != nullptr) {
        int32_t imageW = 0, imageH = 0;
        GetImageSize(b->source, &imageW, &imageH);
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

int ResizeBGPicImage(vlState* vm, vlBGPic* b, int32_t width, int32_t height, int smooth) {
    if (const int err = ResolveKeepAspect(b->secondWidth, b->secondHeight, &width, &height); err != 0) return err;
    if (width == b->secondWidth && height == b->secondHeight) return 0;
    vlImageSet set{};
    if (const int err = ScaleBGPicImage(vm, b, width, height, smooth, &set); err != 0) return err;
    FreeBGPicImages(b);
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
    void* copy = nullptr;
    if (const int err = ForEachLayerOfObject(vm, VL_OBJ_BGPICPART, id, DuplicateForLayers, b, &copy); err != 0)
        return err;
    if (copy != nullptr) static_cast<vlBGPic*>(copy)->pendingFree = 1;
    if (BGPicShownByDisplay(b)) return ERR_SCALEBGPIC;
    if (BGPicSelectedAsOutput(id)) return ERR_MODIFYABGPIC;
    const int32_t width = SizeArg(vm, 2, b->secondWidth);
    const int32_t height = SizeArg(vm, 3, b->secondHeight);
    const int smooth = TruncInt32NaNMin(OptNumber(vm, 4, 0));
    return ResizeBGPicImage(vm, b, width, height, smooth);
}

void GetXYTableArg(vlState* vm, int index, int32_t* x, int32_t* y) {
    *x = *y = VL_NOPOSITION;
    if (vmGetTop(vm) < index || vmType(vm, index) != VL_TTABLE) return;
    GetTableIntField(vm, index, "x", x, nullptr);
    GetTableIntField(vm, index, "y", y, nullptr);
}

int DisplayBGPicCore(vlState* vm, vlObjectId id, int32_t x, int32_t y) {
    vlBGPic* b = nullptr;
    if (const int err = FindBGPic(vm, id, &b, 0); err != 0) return err;
    if (CurrentDisplay == nullptr) return 0;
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
    const int err = ChangeDisplayCore(vm, vmGetTop(vm), CurrentDisplay, 0);
    vmSetTop(vm, -2);
    return err;
}

int DisplayBGPicCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    int32_t x = VL_NOPOSITION, y = VL_NOPOSITION;
    if (vmGetTop(vm) >= 2) {
        CheckTable(vm, 2);
        GetXYTableArg(vm, 2, &x, &y);
    }
    return DisplayBGPicCore(vm, id, x, y);
}
