// The seventeen colour and filter effects on brushes. Each command fetches
// its arguments (the checks that need no brush fail here, before the
// lookup), runs the modify frame refusing vector and hardware brushes, and
// calls one pixel-engine wrapper over the whole brush; the brush's size and
// planes stay. The layer filters call the same wrappers with defaults of
// their own.

#include <algorithm>

#include "core/errors.h"
#include "core/fields.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "pixel/effects.h"
#include "pixel/filter.h"
#include "pixel/hsl.h"
#include "pixel/oilpaint.h"
#include "pixel/pixelate.h"
#include "pixel/quantize.h"
#include "pixel/stretch.h"
#include "pixel/swirl.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// A level: a number, or a percentage string of 255 ("50%" is 127.5),
// truncated.
int32_t LevelArg(vlState* vm, int n) { return TruncInt32NaNMin(GetNumberOrPercentArg(vm, n, 255.0, 1, nullptr)); }

// The modify frame of every effect: the brush may be neither the selected
// output, vector, hardware nor locked; layers showing it keep a copy.
int Modify(vlState* vm, vlBrush** out) { return FindBrushToModify(vm, GetObjectIdArg(vm, 1), out, true, true); }

// A brush runs an operation over its whole bitmap.
template <typename Op>
int Effect(vlState* vm, Op op) {
    vlBrush* b = nullptr;
    if (const int err = Modify(vm, &b); err != 0) return err;
    return op(b);
}

// The convolution filters with an optional radius (default 0).
int ConvolveBrush(vlState* vm, int32_t op, double sigma) {
    CheckArgs(vm, 1, 2);
    const double radius = OptNumber(vm, 2, 0.0);
    if (radius < 0) return ERR_WRONGUSAGE;
    return Effect(vm, [&](vlBrush* b) {
        return ApplyImageFilter(op, b->bitmap, nullptr, b->width, b->height, nullptr, radius, sigma);
    });
}

// A radius argument that must not be negative.
bool RadiusArg(vlState* vm, int n, double* radius) {
    *radius = CheckNumber(vm, n);
    return !(*radius < 0);
}

}  // namespace

int TintBrushCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const uint32_t colour = uint32_t(CheckInteger(vm, 2));
    const int32_t level = std::clamp(LevelArg(vm, 3), 0, 255);
    return Effect(vm, [&](vlBrush* b) {
        return TintBitmap(b->bitmap, 0, 0, b->width, b->height, colour & 0xFFFFFF, level);
    });
}

int InvertBrushCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return Effect(vm, [](vlBrush* b) { return InvertBitmap(b->bitmap, b->width, b->height, nullptr); });
}

int BrushToGrayCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return Effect(vm, [](vlBrush* b) { return GrayBitmap(b->bitmap, b->width, b->height, 0, nullptr); });
}

int BrushToMonochromeCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const int32_t dither = TruncInt32NaNMin(OptNumber(vm, 2, 1));
    return Effect(vm, [&](vlBrush* b) { return MonochromeBitmap(b->bitmap, b->width, b->height, dither); });
}

int PixelateBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t size = IntArg(vm, 2);
    return Effect(vm, [&](vlBrush* b) {
        if (size < 1 || size > b->width || size > b->height) return int(ERR_WRONGUSAGE);
        return PixelateBitmap(b->bitmap, b->mask, b->alpha, b->width, b->height, size);
    });
}

int SwirlBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t angle = IntArg(vm, 2);
    return Effect(vm,
                  [&](vlBrush* b) { return SwirlBitmap(b->bitmap, b->mask, b->alpha, b->width, b->height, angle); });
}

int SepiaToneBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t level = LevelArg(vm, 2);
    return Effect(vm, [&](vlBrush* b) { return SepiaBitmap(b->bitmap, b->width, b->height, level); });
}

int GammaBrushCmd(vlState* vm) {
    CheckArgs(vm, 4, 4);
    const double red = CheckNumber(vm, 2), green = CheckNumber(vm, 3), blue = CheckNumber(vm, 4);
    return Effect(vm, [&](vlBrush* b) { return GammaBitmap(b->bitmap, b->width, b->height, red, green, blue); });
}

int SolarizeBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t threshold = LevelArg(vm, 2);
    return Effect(vm, [&](vlBrush* b) { return SolarizeBitmap(b->bitmap, b->width, b->height, threshold); });
}

int ContrastBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const int32_t raise = IntArg(vm, 2);
    const int32_t passes = TruncInt32NaNMin(OptNumber(vm, 3, 1));
    if (passes < 1) return ERR_WRONGUSAGE;
    return Effect(vm,
                  [&](vlBrush* b) { return ContrastBitmap(b->bitmap, b->width, b->height, raise, passes, nullptr); });
}

int ModulateBrushCmd(vlState* vm) {
    CheckArgs(vm, 4, 4);
    const double brightness = CheckNumber(vm, 2), saturation = CheckNumber(vm, 3), hue = CheckNumber(vm, 4);
    if (brightness < 0 || saturation < 0 || hue < 0) return ERR_WRONGUSAGE;
    // Percents, 100 = unchanged; the engine takes factors.
    return Effect(vm, [&](vlBrush* b) {
        return ModulateBitmap(b->bitmap, b->width, b->height, brightness / 100.0, saturation / 100.0, hue / 100.0);
    });
}

int BlurBrushCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    const double radius = OptNumber(vm, 2, 0.0);
    const bool sigmaGiven = vmType(vm, 3) != VL_TNONE;
    const double sigmaArg = OptNumber(vm, 3, 0.0);
    if (radius < 0) return ERR_WRONGUSAGE;
    return Effect(vm, [&](vlBrush* b) {
        // A radius beyond the brush blurs as the largest useful one does,
        // its default sigma included.
        const double useful = UsefulBlurRadius(radius, b->width, b->height);
        return ApplyImageFilter('b', b->bitmap, b->alpha, b->width, b->height, nullptr, useful,
                                sigmaGiven ? sigmaArg : useful / 3.0);
    });
}

int EmbossBrushCmd(vlState* vm) { return ConvolveBrush(vm, 'e', 1.0); }
int SharpenBrushCmd(vlState* vm) { return ConvolveBrush(vm, 's', 1.0); }
int EdgeBrushCmd(vlState* vm) { return ConvolveBrush(vm, 'g', 0.0); }

int CharcoalBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    double radius = 0;
    if (!RadiusArg(vm, 2, &radius)) return ERR_WRONGUSAGE;
    return Effect(vm,
                  [&](vlBrush* b) { return CharcoalBitmap(b->bitmap, nullptr, b->width, b->height, radius, 1.0); });
}

int OilPaintBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    double radius = 0;
    if (!RadiusArg(vm, 2, &radius)) return ERR_WRONGUSAGE;
    return Effect(vm, [&](vlBrush* b) { return OilPaintBitmap(b->bitmap, b->width, b->height, radius); });
}
