// Brush pixels and plain creation: single pixels read and written, the
// whole brush as a table of ARGB numbers, blank, gradient and textured
// brushes, and saving a brush as an image file.

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "display/geometry.h"
#include "display/imagesave.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "image/create.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// A fractional argument is accepted here and cut down to a 32-bit whole number.
int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// A brush pixel position: special positions resolved for a one-pixel
// object inside the brush. false outside the brush.
bool PixelInside(const vlBrush* b, int32_t* x, int32_t* y) {
    *x = ResolveXPos(*x, 1, b->width, 0.0);
    *y = ResolveYPos(*y, 1, b->height, 0.0);
    // Both ranges are half-open: in a brush 10 pixels wide, x 9 passes and x 10 fails. The
    // resolved position has already replaced *x and *y even when the result is false.
    return *x >= 0 && *y >= 0 && *x < b->width && *y < b->height;
}

// Makes no range check: callers pass a position that PixelInside accepted or that their loops keep
// within the brush. The factors are widened to size_t first because a 32-bit product would
// overflow on a large plane, such as row 50000 at 50000 bytes per row.
uint8_t* AlphaByte(vlPlane* alpha, int32_t x, int32_t y) {
    return alpha->memory + size_t(y) * size_t(alpha->bytesPerRow) + size_t(x);
}

}  // namespace

// Frees the brush under an explicit id, so a command calls it only once the checks that must leave
// the old brush alone have passed. An automatic id replaces nothing and cannot fail here.
int ReplaceBrushId(vlState* vm, vlNewObjectId newId, vlObjectId* id) {
    if (newId.automatic) {
        *id = AutomaticObjectId();
        return 0;
    }
    *id = {newId.number, nullptr};
    return FreeBrushById(vm, *id, 0);
}

// The return value doubles as the command's result count: 1 with the handle pushed for an
// automatic id, 0 for an explicit id, which the script already knows.
int PushNewBrush(vlState* vm, vlNewObjectId newId, vlObjectId id) {
    if (!newId.automatic) return 0;
    vmPushLightPointer(vm, id.handle);
    return 1;
}

int FindBrushToModify(vlState* vm, vlObjectId id, vlBrush** out, bool refuseVector, bool refuseHardware) {
    *out = nullptr;
    // The brush that drawing currently goes into is refused before any lookup, and *out stays
    // null.
    if (BrushSelectedAsOutput(id)) return ERR_MODIFYABR;
    // The two switches work in opposite ways: refuseVector adds a prohibition, while
    // refuseHardware withholds a permission.
    const int flags = VL_FINDBRUSH_MODIFY | (refuseVector ? VL_FINDBRUSH_NOVECTOR : 0) |
                      (refuseHardware ? 0 : VL_FINDBRUSH_HARDWARE);
    return FindBrush(vm, id, out, flags);
}

int ReadBrushPixelCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    int32_t x = IntArg(vm, 2), y = IntArg(vm, 3);
    vlBrush* b = nullptr;
    if (const int err = FindBrush(vm, id, &b, 0); err != 0) return err;
    if (!PixelInside(b, &x, &y)) {
        // A position outside the brush is an ordinary result, not an error. Its second number, -1,
        // is also what a brush with neither mask nor alpha plane gives for a pixel inside.
        vmPushNumber(vm, 4294967295.0);
        vmPushNumber(vm, -1);
        return 2;
    }
    vmPushNumber(vm, ReadVLPixel(b->bitmap, x, y, 0));
    if (b->mask != nullptr) {
        vmPushNumber(vm, ReadVLPixel(b->mask, x, y, 1));
    } else if (b->alpha != nullptr) {
        vmPushNumber(vm, *AlphaByte(b->alpha, x, y));
    } else {
        vmPushNumber(vm, -1);
    }
    return 2;
}

int WriteBrushPixelCmd(vlState* vm) {
    CheckArgs(vm, 4, 5);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    int32_t x = IntArg(vm, 2), y = IntArg(vm, 3);
    const uint32_t colour = static_cast<uint32_t>(CheckInteger(vm, 4));
    // A value of -1, given or by default, changes the colour alone and leaves the mask or alpha
    // plane as it was.
    const int32_t alpha = TruncInt32NaNMin(OptNumber(vm, 5, -1));
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, id, &b, true, true); err != 0) return err;
    if (!PixelInside(b, &x, &y)) return 0;
    WriteVLPixel(b->bitmap, x, y, colour & 0xFFFFFF, 0);
    if (alpha != -1) {
        if (b->mask != nullptr) {
            // A mask only tells visible from invisible, so 1 has the same effect as 255. An alpha
            // plane keeps the low eight bits, so 256 is stored as 0.
            WriteVLPixel(b->mask, x, y, alpha == 0 ? MASKMODE_ANDNOT : MASKMODE_COPY, 1);
        } else if (b->alpha != nullptr) {
            *AlphaByte(b->alpha, x, y) = static_cast<uint8_t>(alpha & 255);
        }
    }
    return 0;
}

int BrushToRGBArrayCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t invert = TruncInt32NaNMin(OptNumber(vm, 2, 0));
    vmNewTable(vm);
    const int table = vmGetTop(vm);
    vlBrush* b = nullptr;
    if (const int err = FindBrush(vm, id, &b, 0); err != 0) return err;
    vlBitMapLock lock{};
    // The lock is released at once: it only tests that the bitmap can be locked, so that this
    // failure gets its own error code instead of ERR_MEM.
    if (!LockVLBitMap(b->bitmap, &lock)) return ERR_LOCKBMAP;
    UnLockVLBitMap(&lock);
    uint32_t* pixels = ReadBitMapARGB(b->bitmap, b->width, b->height);
    if (pixels == nullptr) return ERR_MEM;
    // n runs row by row through both the pixel array and the table, whose first index is 0: in a
    // brush 4 pixels wide, the pixel at x 1, y 2 is entry 9.
    int32_t n = 0;
    for (int32_t y = 0; y < b->height; y++) {
        for (int32_t x = 0; x < b->width; x++, n++) {
            uint32_t a = 255;
            if (b->alpha != nullptr) {
                a = *AlphaByte(b->alpha, x, y);
            } else if (b->mask != nullptr) {
                a = ReadVLPixel(b->mask, x, y, 1) ? 255 : 0;
            }
            if (invert != 0) a = 255 - a;
            // The number is put together unsigned and then widened, so opaque white becomes
            // 4294967295 and not a negative value.
            vmPushNumber(vm, double((a << 24) | (pixels[n] & 0xFFFFFF)));
            vmRawSetI(vm, table, n);
        }
    }
    FreeMemory(pixels);
    return 1;
}

int CreateBrushCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t width = IntArg(vm, 2), height = IntArg(vm, 3);
    const uint32_t colour = static_cast<uint32_t>(OptInteger(vm, 4, 0));
    // Bad sizes, like contradictory options below, return before ReplaceBrushId, so a brush
    // already under that id survives them.
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    int32_t alpha = 0, mask = 0, clear = 0;
    if (vmGetTop(vm) == 5) {
        CheckTable(vm, 5);
        GetTableIntField(vm, 5, "alphachannel", &alpha, nullptr);
        GetTableIntField(vm, 5, "mask", &mask, nullptr);
        GetTableIntField(vm, 5, "clear", &clear, nullptr);
        if (alpha != 0 && mask != 0) return ERR_WRONGUSAGE;
    }
    vlObjectId id{};
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    if (const int err = CreateBrushObject(&id, width, height, colour, mask != 0, alpha != 0, clear != 0, 0, nullptr);
        err != 0)
        return err;
    return PushNewBrush(vm, newId, id);
}

int CreateGradientBrushCmd(vlState* vm) {
    CheckArgs(vm, 6, 8);
    // The numbers are argument positions in field order, from width at 2 to angle at 7.
    // ParseGradientArgs expects the options table right after the angle, which is the eighth
    // argument allowed above.
    return CreateGradientObject(vm, 1, vlGradientArgs{2, 3, 4, 5, 6, 7});
}

int CreateTexturedBrushCmd(vlState* vm) {
    CheckArgs(vm, 4, 6);
    return CreateTexturedImage(vm, 1);
}

int SaveBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 5);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const std::string file = CheckString(vm, 2, nullptr);
    const int32_t masked = OptInteger(vm, 3, 0);
    const int32_t format = TruncInt32NaNMin(OptNumber(vm, 4, 0));
    // These values apply when the options argument does not set its own.
    int32_t quality = 90, colors = 256, dither = 0;
    GetImageSaveOptions(vm, 5, &quality, &colors, &dither);
    vlBrush* b = nullptr;
    if (const int err = FindBrush(vm, id, &b, 0); err != 0) return err;
    return SaveBitMapImage(format, b->bitmap, b->width, b->height, file.c_str(), b->mask, masked, b->alpha, quality,
                           &colors, dither);
}
