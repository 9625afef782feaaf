// The text library's view of the current output.

#include "text/textoutput.h"

#include "display/display.h"
#include "display/geometry.h"
#include "image/bgpic.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "text/font.h"

int32_t CurrentOutputWidth() {
    if (CurrentBGPic != nullptr) return CurrentBGPic->secondWidth;
    return CurrentDisplay != nullptr ? CurrentDisplay->width : 0;
}

vlBitMap* DirectTextTarget(vlTextClip* clip) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->backgroundCopy == nullptr || d->layersOn || d->outputKind != VL_OUTPUT_DISPLAY) return nullptr;
    if (CurrentBGPic == nullptr || !IsListEmpty(&CurrentBGPic->sprites) || DisplayIsScaled(d)) return nullptr;
    vlBitMap* target = d->backgroundCopy;
    *clip = {0, 0, target->width, target->height};
    if (const vlClipRegion* c = CurrentBGPic->clipRegion) {
        if (c->shape != nullptr) return nullptr;
        *clip = {c->x, c->y, c->width, c->height};
    }
    return target;
}

void ShowDirectTextRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->backgroundCopy == nullptr) return;
    vlBitMap* target = d->backgroundCopy;
    int32_t sx = x, sy = y;
    ClipBlitRect(nullptr, &sx, &sy, &x, &y, &width, &height, target->width, target->height, target->width,
                 target->height, 0);
    if (width > 0 && height > 0) UpdateDisplayRect(target, x, y, d, x, y, width, height, 0);
}

void BlitTextImageToDisplay(vlState* vm, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width,
                            int32_t height, int32_t x, int32_t y) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->backgroundCopy == nullptr) return;
    vlBitMap* target = d->backgroundCopy;
    int32_t sx = 0, sy = 0, dx = x, dy = y, w = width, h = height;
    const vlClipRegion* clip = CurrentBGPic != nullptr ? CurrentBGPic->clipRegion : nullptr;
    ClipBlitRect(clip, &sx, &sy, &dx, &dy, &w, &h, width, height, target->width, target->height, 1);
    if (w <= 0 || h <= 0) return;
    if (alpha != nullptr)
        BltAlphaBitMap(bitmap, sx, sy, target, dx, dy, w, h, alpha);
    else if (mask != nullptr)
        BltMask(bitmap, sx, sy, target, dx, dy, w, h, mask);
    else
        BltBitMap(bitmap, sx, sy, target, dx, dy, w, h);
    if (DisplayIsScaled(d))
        RedrawDisplay(vm, d, 0);
    else
        UpdateDisplayRect(target, dx, dy, d, dx, dy, w, h, 0);
}

void InstallFirstDisplayFontHook(int (*flush)()) { FirstDisplayFontHook = flush; }
