// Brush geometry in place: affine transforms, scaling, mirroring, the
// distortions and the water ripple, cutting, mixing another brush in, and
// turning a vector brush into a raster one. Every command runs the modify
// frame (FindBrushToModify: the selected-output guard, the lookup and its
// refusals, the lock, private copies for the layers showing the brush) and
// then one pixel-engine wrapper. An operation that makes a new set gives it
// to the brush only when it succeeded; until then the brush is untouched.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/errors.h"
#include "core/fields.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "pixel/bitmapset.h"
#include "pixel/distort.h"
#include "pixel/ripple.h"
#include "pixel/scale.h"
#include "pixel/transform.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/picture.h"
#include "platform/position.h"
#include "plugins/imagehandle.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }
int32_t OptIntArg(vlState* vm, int n, double fallback) { return TruncInt32NaNMin(OptNumber(vm, n, fallback)); }

// The brush takes the new set and its size in place of its planes. New sets
// are plain bitmaps, so a hardware brush becomes a software one.
void TakeNewSet(vlBrush* b, vlOwnedImage& made, int32_t width, int32_t height) {
    if (b->bitmap != nullptr) FreeVLBitMap(b->bitmap);
    FreeMaskBitMap(b->mask);
    FreeAlphaBitMap(b->alpha);
    b->bitmap = made.bitmap;
    b->mask = made.mask;
    b->alpha = made.alpha;
    made.Release();
    b->width = width;
    b->height = height;
    b->sourceRowLength = width;
    b->hardware = 0;
    b->embeddedPlanes = 0;
}

// A new size the script asked for that no bitmap may have: refused before
// anything is allocated.
bool TooLarge(int64_t width, int64_t height) {
    return width > kMaxBitMapSize || height > kMaxBitMapSize ||
           uint64_t(width) * uint64_t(height) > VL_MAX_PICTURE_PIXELS;
}

// The size a vector image has in its own units: its source's, or the
// brush's when the source does not say.
void NaturalSize(vlBrush* b, int32_t* width, int32_t* height) {
    *width = *height = 0;
    if (b->source != nullptr) GetImageSize(b->source, width, height);
    if (*width < 1 || *height < 1) {
        *width = b->width;
        *height = b->height;
    }
}

// A vector brush rendered again by its decoder under the matrix, which maps
// the image in its own units; the brush takes the rendering at the size it
// came out and counts as resized.
int RenderVectorBrush(vlBrush* b, const double matrix[4], int32_t naturalWidth, int32_t naturalHeight) {
    vlOwnedImage made;
    if (const int err = RenderVectorSet(b->source, matrix, naturalWidth, naturalHeight, &made.bitmap, &made.alpha);
        err != 0)
        return err;
    const int32_t w = GetPlatformAttr(made.bitmap, PATTR_BITMAP_WIDTH);
    const int32_t h = GetPlatformAttr(made.bitmap, PATTR_BITMAP_HEIGHT);
    TakeNewSet(b, made, w, h);
    b->vectorResized = 1;
    return 0;
}

// Steps 3 to 5 of the frame (no vector or hardware refusal) and the
// transform. A vector brush is drawn again from its source: the matrix
// applies to the brush as it is now, that is after the scale that took the
// image from its own size to the brush's.
int TransformBrushCore(vlState* vm, vlObjectId id, const double matrix[4], int smooth) {
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, id, &b, false, false); err != 0) return err;
    int32_t boxWidth = 0, boxHeight = 0;
    GetTransformedBitmapBounds(matrix, b->width, b->height, &boxWidth, &boxHeight, nullptr, nullptr);
    if (TooLarge(boxWidth, boxHeight)) return ERR_MEM;
    if (b->imageType == VL_BRUSH_VECTOR) {
        int32_t nw = 0, nh = 0;
        NaturalSize(b, &nw, &nh);
        const double sx = double(b->width) / double(nw), sy = double(b->height) / double(nh);
        const double m[4] = {matrix[0] * sx, matrix[1] * sx, matrix[2] * sy, matrix[3] * sy};
        return RenderVectorBrush(b, m, nw, nh);
    }
    vlOwnedImage made;
    int32_t w = 0, h = 0;
    if (const int err = TransformBitmapSet(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height, matrix, smooth,
                                           &made.bitmap, &made.mask, &made.alpha, &w, &h);
        err != 0)
        return err;
    TakeNewSet(b, made, w, h);
    return 0;
}

// A matrix that flattens the image onto a line (or holds a value that is no
// number) cannot be drawn.
bool UsableMatrix(const double m[4]) {
    const double det = m[0] * m[3] - m[1] * m[2];
    return std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) && std::isfinite(m[3]) &&
           std::isfinite(det) && det != 0.0;
}

// The distortions: minArgs to maxCount + 2 arguments; after the frame, up
// to maxCount numbers from argument 2 on (each finite) and the smooth flag
// at argument maxCount + 2. The perspective turns its four corners into
// control points.
int DistortBrush(vlState* vm, int32_t method, int minArgs, int maxCount) {
    CheckArgs(vm, minArgs, maxCount + 2);
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, GetObjectIdArg(vm, 1), &b, true, true); err != 0) return err;
    const int count = std::min(vmGetTop(vm) - 1, maxCount);
    double numbers[16] = {};
    for (int i = 0; i < count; i++) {
        numbers[i] = CheckNumber(vm, 2 + i);
        // A coefficient that is no number makes no picture.
        if (!std::isfinite(numbers[i])) return ERR_WRONGUSAGE;
    }
    const int smooth = OptIntArg(vm, maxCount + 2, 0);
    double* args = numbers;
    int32_t argCount = count;
    double corners[16];
    if (method == DISTORT_PERSPECTIVE) {
        const double w = b->width, h = b->height;
        const double from[8] = {0, 0, w, 0, w, h, 0, h};
        for (int i = 0; i < 4; i++) {
            corners[i * 4 + 0] = from[i * 2];
            corners[i * 4 + 1] = from[i * 2 + 1];
            corners[i * 4 + 2] = numbers[i * 2];
            corners[i * 4 + 3] = numbers[i * 2 + 1];
        }
        args = corners;
        argCount = 16;
    }
    vlOwnedImage made;
    int32_t w = 0, h = 0;
    if (const int err = ApplyDistortion(b->bitmap, b->mask, b->alpha, b->width, b->height, method, argCount, args,
                                        smooth, &made.bitmap, &made.mask, &made.alpha, &w, &h);
        err != 0)
        return err;
    TakeNewSet(b, made, w, h);
    return 0;
}

// The rectangle becomes the brush (it lies inside the brush).
int CutBrush(vlBrush* b, int32_t x, int32_t y, int32_t width, int32_t height) {
    vlOwnedImage made;
    if (const int err =
            CopyBitmapSet(b->bitmap, b->mask, b->alpha, x, y, width, height, 0, &made.bitmap, &made.mask, &made.alpha);
        err != 0)
        return err;
    TakeNewSet(b, made, width, height);
    return 0;
}

// The box of the visible pixels: the set mask bits, else the alpha bytes
// that are not 0. false when no pixel is visible.
bool VisibleBox(const vlBrush* b, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    *x0 = b->width;
    *y0 = b->height;
    *x1 = *y1 = -1;
    const vlPlane* plane = b->mask != nullptr ? b->mask : b->alpha;
    for (int32_t y = 0; y < b->height; y++) {
        const uint8_t* row = plane->memory + size_t(y) * size_t(plane->bytesPerRow);
        for (int32_t x = 0; x < b->width; x++) {
            const bool visible = b->mask != nullptr ? (row[x >> 3] & (0x80 >> (x & 7))) != 0 : row[x] != 0;
            if (!visible) continue;
            *x0 = std::min(*x0, x);
            *x1 = std::max(*x1, x);
            *y0 = std::min(*y0, y);
            *y1 = y;
        }
    }
    return *x1 >= 0;
}

}  // namespace

int TransformBrushCmd(vlState* vm) {
    CheckArgs(vm, 5, 6);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const double m[4] = {CheckNumber(vm, 2), CheckNumber(vm, 3), CheckNumber(vm, 4), CheckNumber(vm, 5)};
    const int smooth = OptIntArg(vm, 6, 0);
    if (m[0] == 0.0 || m[3] == 0.0 || !UsableMatrix(m)) return ERR_WRONGUSAGE;
    if (BrushSelectedAsOutput(id)) return ERR_MODIFYABR;
    return TransformBrushCore(vm, id, m, smooth);
}

int RotateBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 5);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const double angle = CheckNumber(vm, 2);
    const double scaleX = OptNumber(vm, 3, 1.0), scaleY = OptNumber(vm, 4, 1.0);
    const int smooth = OptIntArg(vm, 5, 0);
    if (BrushSelectedAsOutput(id)) return ERR_MODIFYABR;
    if (scaleX == 0.0 || scaleY == 0.0) return ERR_WRONGUSAGE;
    vlDrawTransform t{};
    SetupTransformMatrix(&t, 0, 0, 1, 1, scaleX, scaleY, angle);
    if (!UsableMatrix(t.matrix)) return ERR_WRONGUSAGE;
    return TransformBrushCore(vm, id, t.matrix, smooth);
}

int ScaleBrushCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int smooth = OptIntArg(vm, 4, 0);
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, id, &b, false, false); err != 0) return err;
    // Percentages are of the brush's size as it is now.
    int32_t w = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 2, double(b->width), 1, nullptr));
    int32_t h = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 3, double(b->height), 1, nullptr));
    if (const int err = ResolveKeepAspect(b->width, b->height, &w, &h); err != 0) return err;
    // The aspect rule may round a side to nothing.
    if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
    if (w == b->width && h == b->height) return 0;
    if (TooLarge(w, h)) return ERR_MEM;
    if (b->imageType == VL_BRUSH_VECTOR) {
        int32_t nw = 0, nh = 0;
        NaturalSize(b, &nw, &nh);
        const double m[4] = {double(w) / double(nw), 0.0, 0.0, double(h) / double(nh)};
        return RenderVectorBrush(b, m, nw, nh);
    }
    vlOwnedImage made;
    if (const int err = ScaleBitmapSet(b->bitmap, b->mask, b->alpha, 0, 0, nullptr, b->width, b->height, w, h, smooth,
                                       &made.bitmap, &made.mask, &made.alpha);
        err != 0)
        return err;
    TakeNewSet(b, made, w, h);
    return 0;
}

int FlipBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t direction = IntArg(vm, 2);
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, id, &b, true, true); err != 0) return err;
    return FlipBitmap(b->bitmap, b->mask, b->alpha, b->width, b->height, direction);
}

int BarrelDistortBrushCmd(vlState* vm) { return DistortBrush(vm, DISTORT_BARREL, 4, 10); }
int PolarDistortBrushCmd(vlState* vm) { return DistortBrush(vm, DISTORT_POLAR, 1, 6); }
int ArcDistortBrushCmd(vlState* vm) { return DistortBrush(vm, DISTORT_ARC, 2, 4); }
int PerspectiveDistortBrushCmd(vlState* vm) { return DistortBrush(vm, DISTORT_PERSPECTIVE, 9, 8); }

int WaterRippleBrushCmd(vlState* vm) {
    CheckArgs(vm, 1, 6);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t wavelength = OptIntArg(vm, 2, 32), amplitude = OptIntArg(vm, 3, 1), phase = OptIntArg(vm, 4, 0);
    const double centreX = OptNumber(vm, 5, 0.5), centreY = OptNumber(vm, 6, 0.5);
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, id, &b, true, true); err != 0) return err;
    return WaterRippleBitmap(b->bitmap, b->mask, b->alpha, b->width, b->height, wavelength, amplitude, phase, centreX,
                             centreY);
}

int CropBrushCmd(vlState* vm) {
    CheckArgs(vm, 5, 5);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    int32_t x = IntArg(vm, 2), y = IntArg(vm, 3);
    const int32_t width = IntArg(vm, 4), height = IntArg(vm, 5);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, id, &b, true, true); err != 0) return err;
    x = ResolveXPos(x, width, b->width, 0.0);
    y = ResolveYPos(y, height, b->height, 0.0);
    if (x < 0 || y < 0) return ERR_NEGCOORDS;
    if (x >= b->width || y >= b->height) return ERR_COORDSRANGE;
    // A rectangle reaching past the brush is cut at its edges.
    const int32_t w = int32_t(std::min<int64_t>(width, int64_t(b->width) - x));
    const int32_t h = int32_t(std::min<int64_t>(height, int64_t(b->height) - y));
    return CutBrush(b, x, y, w, h);
}

int TrimBrushCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, GetObjectIdArg(vm, 1), &b, true, true); err != 0) return err;
    int32_t x0 = 0, y0 = 0;
    if (b->mask != nullptr || b->alpha != nullptr) {
        int32_t x1 = 0, y1 = 0;
        if (!VisibleBox(b, &x0, &y0, &x1, &y1)) return ERR_TRANSBRUSH;
        const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
        if (w != b->width || h != b->height) {
            if (const int err = CutBrush(b, x0, y0, w, h); err != 0) return err;
        }
    }
    vmPushNumber(vm, x0);
    vmPushNumber(vm, y0);
    return 2;
}

int MixBrushCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const vlObjectId sourceId = GetObjectIdArg(vm, 2);
    const int32_t level = std::clamp(TruncInt32NaNMin(GetNumberOrPercentArg(vm, 3, 255.0, 1, nullptr)), 0, 255);
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, id, &b, true, true); err != 0) return err;
    vlBrush* source = nullptr;
    if (const int err = FindBrush(vm, sourceId, &source, 0); err != 0) return err;
    return DrawBitmapWithAlpha(b->bitmap, source->bitmap, source->mask, 0, 0, 0, 0, std::min(b->width, source->width),
                               std::min(b->height, source->height), level, source->alpha, source->width,
                               source->height);
}

int RasterizeBrushCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, GetObjectIdArg(vm, 1), &b, false, true); err != 0) return err;
    if (b->imageType != VL_BRUSH_VECTOR) return ERR_WRONGUSAGE;
    b->imageType = VL_BRUSH_RASTER;
    ReleaseImageHandle(b->source);
    b->source = nullptr;
    return 0;
}
