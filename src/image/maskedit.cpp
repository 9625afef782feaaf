// Mask and alpha edits of brushes, the flood fill, the mask mode and the
// alpha intensity.

#include "image/maskedit.h"

#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/objects.h"
#include "display/geometry.h"
#include "display/planeops.h"
#include "display/safeblt.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "pixel/floodfill.h"
#include "pixel/format.h"
#include "pixel/frame.h"
#include "pixel/plane.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

// A script's -1 wraps to this value and stands for no key colour.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;
constexpr int32_t kToMask = 28;
constexpr int32_t kToAlpha = 30;

// The modify frame of every command here: the brush may be neither the
// selected output, vector, hardware nor locked.
int Modify(vlState* vm, vlBrush** out) { return FindBrushToModify(vm, GetObjectIdArg(vm, 1), out, true, true); }

void DropMask(vlBrush* b) {
    FreeMaskBitMap(b->mask);
    b->mask = nullptr;
}

void DropAlpha(vlBrush* b) {
    FreeAlphaBitMap(b->alpha);
    b->alpha = nullptr;
}

// The plane's own row count wins; the brush height serves only when the plane records none (0 or
// less).
int32_t PlaneRows(const vlPlane* p, int32_t height) { return p->rows > 0 ? p->rows : height; }

// Shared body of the two invert commands. A brush without the plane asked for is refused with
// ERR_WRONGUSAGE; none is created for it.
int InvertBrushPlane(vlState* vm, bool mask) {
    CheckArgs(vm, 1, 1);
    vlBrush* b = nullptr;
    if (const int err = Modify(vm, &b); err != 0) return err;
    vlPlane* p = mask ? b->mask : b->alpha;
    if (p == nullptr) return ERR_WRONGUSAGE;
    InvertPlane(p->memory, PlaneRows(p, b->height), p->bytesPerRow);
    return 0;
}

}  // namespace

// Builds the new mask while the old planes are still in place, so running out of memory leaves the
// brush as it was. The alpha plane goes as well: after this call the key colour alone decides
// transparency, or nothing does for -1.
int SetBrushTransparencyCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const uint32_t colour = uint32_t(TruncInt32Wrapping(CheckNumber(vm, 2)));
    vlBrush* b = nullptr;
    if (const int err = Modify(vm, &b); err != 0) return err;
    vlPlane* mask = nullptr;
    if (colour != kNoColour) {
        // Only the low 24 bits are compared, so 0xFF112233 and 0x112233 give the same mask. White
        // has to be given as 0xFFFFFF, since 0xFFFFFFFF means no key.
        mask = MakeKeyMaskBitmap(b->bitmap, b->width, b->height, colour & 0xFFFFFF);
        if (mask == nullptr) return ERR_MEM;
    }
    DropMask(b);
    DropAlpha(b);
    b->mask = mask;
    b->keyColor = colour;
    return 0;
}

// Both conversions follow one order: allocate the new plane, fill it from the old one, drop the
// old one, then store the new. A failed allocation therefore changes nothing, and a brush that
// already has the wanted plane is left alone.
int ChangeBrushTransparencyCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t mode = TruncInt32NaNMin(CheckNumber(vm, 2));
    vlBrush* b = nullptr;
    if (const int err = Modify(vm, &b); err != 0) return err;
    switch (mode) {
    case kToMask: {
        if (b->mask != nullptr) return 0;
        vlPlane* mask = AllocMaskBitMap(b->bitmap, b->width, b->height, 1);
        if (mask == nullptr) return ERR_MEM;
        if (b->alpha == nullptr) {
            MaskRectFill(mask, 0, 0, b->width, b->height, MASKMODE_COPY);
        } else {
            // Visible exactly where the alpha is 255.
            AlphaPlaneToMask(b->alpha, 0, 0, mask, 0, 0, b->width, b->height, MASKVISIBLE);
            // The conversion loses partial transparency: a pixel with alpha 254 is already
            // invisible in the mask.
            DropAlpha(b);
        }
        b->mask = mask;
        return 0;
    }
    case kToAlpha: {
        if (b->alpha != nullptr) return 0;
        vlPlane* alpha = AllocAlphaBitMap(b->width, b->height, 1);
        if (alpha == nullptr) return ERR_MEM;
        if (b->mask == nullptr) {
            // With no mask to convert, each pixel starts opaque; one fill covers the rows with
            // their padding.
            std::memset(alpha->memory, 255, size_t(alpha->bytesPerRow) * size_t(b->height));
        } else {
            // The value written is 255, the same one the conversion back to a mask tests for.
            MaskToBytes(b->mask, 0, 0, alpha, 0, 0, b->width, b->height, 255);
            DropMask(b);
        }
        b->alpha = alpha;
        return 0;
    }
    case -1:
        DropMask(b);
        DropAlpha(b);
        return 0;
    default: return ERR_WRONGUSAGE;
    }
}

int DeleteMaskCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlBrush* b = nullptr;
    if (const int err = Modify(vm, &b); err != 0) return err;
    DropMask(b);
    // The key colour is forgotten along with the mask that belonged to it. A brush without a mask
    // passes through here too and succeeds.
    b->keyColor = kNoColour;
    return 0;
}

int DeleteAlphaChannelCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlBrush* b = nullptr;
    if (const int err = Modify(vm, &b); err != 0) return err;
    DropAlpha(b);
    return 0;
}

int InvertMaskCmd(vlState* vm) { return InvertBrushPlane(vm, true); }
int InvertAlphaChannelCmd(vlState* vm) { return InvertBrushPlane(vm, false); }

// Reads its arguments and checks the start point before locking the bitmap, so those error exits
// have nothing to unlock. Once the lock is held, the code runs to the single unlock without
// returning.
int FloodFillCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    // All four numbers are needed, although three arguments pass the count.
    const double xArg = CheckNumber(vm, 2), yArg = CheckNumber(vm, 3);
    const uint32_t border = uint32_t(TruncInt32Wrapping(CheckNumber(vm, 4)));
    const uint32_t fill = uint32_t(TruncInt32Wrapping(CheckNumber(vm, 5)));
    vlBrush* b = nullptr;
    if (const int err = Modify(vm, &b); err != 0) return err;
    // The point is resolved as an object one pixel wide against the brush's own size, not the
    // display's.
    const int32_t x = ResolveXPos(TruncInt32NaNMin(xArg), 1, b->width, 0.0);
    const int32_t y = ResolveYPos(TruncInt32NaNMin(yArg), 1, b->height, 0.0);
    if (x < 0 || y < 0) return ERR_NEGCOORDS;
    if (x >= b->width || y >= b->height) return ERR_COORDSRANGE;
    vlBitMapLock lock{};
    if (!LockVLBitMap(b->bitmap, &lock)) return ERR_LOCKBMAP;
    vlFloodFillParams p{};
    p.pixels = lock.base;
    p.width = b->width;
    p.height = b->height;
    p.rowLength = lock.rowLength;
    // Both colours are turned into the bitmap's own pixel format, since the fill routines work on
    // raw pixel values.
    p.border = ColorToPixel(border, lock.format);
    p.fill = ColorToPixel(fill, lock.format);
    // Stays 1 for a pixel size the switch does not list: nothing is painted and the command
    // reports success.
    int done = 1;
    switch (lock.bytesPerPixel) {
    case 4: {
        // The alpha byte never counts: the top byte of ARGB32 and ABGR32
        // pixel values, the bottom one otherwise.
        const bool alphaHigh = lock.format == PIXFMT_ARGB32 || lock.format == PIXFMT_ABGR32;
        done = FloodFill32(&p, x, y, alphaHigh ? 0x00FFFFFFu : 0xFFFFFF00u);
        break;
    }
    case 3: done = FloodFill24(&p, x, y); break;
    case 2: done = FloodFill16(&p, x, y); break;
    default: break;
    }
    UnLockVLBitMap(&lock);
    return done ? 0 : ERR_MEM;
}

int SetMaskModeCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    // Any number is kept; the mask code treats unknown modes as no change.
    SetRuntimeAttrs(vm, 5, TruncInt32NaNMin(CheckNumber(vm, 1)), 0);
    return 0;
}

int SetAlphaIntensityCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    // The fraction is cut before the range test, so 255.9 passes as 255 and -1.5 as -1.
    const int32_t level = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 1, 255.0, 1, nullptr));
    if (level < -1 || level > 255) return ERR_WRONGUSAGE;
    SetRuntimeAttrs(vm, 7, level, 0);
    return 0;
}
