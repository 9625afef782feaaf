// The text library's view of the current output.

#include "text/textoutput.h"

#include <algorithm>
#include <cstdint>

#include "display/damage.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/graphicslib.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/select.h"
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
    // Layers kept while layers are off lie over the text: it takes the
    // image road, which shows them over it.
    if (CurrentBGPic == nullptr || !IsListEmpty(&CurrentBGPic->sprites) || !IsListEmpty(&CurrentBGPic->layers) ||
        DisplayIsScaled(d))
        return nullptr;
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

bool TextOutputRect(vlTextClip* rect) {
    const vlDisplay* d = CurrentDisplay;
    if (d == nullptr || CurrentBGPic == nullptr) return false;
    int64_t x0 = 0, y0 = 0, x1 = CurrentBGPic->displayedWidth, y1 = CurrentBGPic->displayedHeight;
    if (const vlClipRegion* c = CurrentBGPic->clipRegion) {
        x0 = c->x;
        y0 = c->y;
        x1 = int64_t{c->x} + c->width;
        y1 = int64_t{c->y} + c->height;
    }
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    // (No output bitmap: the display's picture, of the BGPic's size.)
    if (d->outputBitmap != nullptr) {
        x1 = std::min<int64_t>(x1, d->outputBitmap->width);
        y1 = std::min<int64_t>(y1, d->outputBitmap->height);
    }
    *rect = {int32_t(x0), int32_t(y0), int32_t(std::max<int64_t>(x1 - x0, 0)), int32_t(std::max<int64_t>(y1 - y0, 0))};
    return true;
}

int BlitTextImageToOutput(vlState* vm, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width,
                          int32_t height, int32_t x, int32_t y) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || CurrentBGPic == nullptr) return 0;
    // The first drawing into a selected object makes its missing plane.
    if (const int err = PrepareOutputForDrawing(vm); err != 0) return err;
    // A BGPic selected with its layers shows the new text layer when the
    // selection ends.
    if (d->outputKind == VL_OUTPUT_BGPIC) {
        AddTopLayerDamage(vm, d);
        return 0;
    }
    // On the display the text goes through the background copy, the layers
    // redrawn over it when they are on; a display that scales its layers
    // gets it only at scale 1 (else the text's layer, drawn at the display's
    // scale, shows it). An auto-scaled display takes it at the picture's
    // size like any drawing. A selected object or the double buffer takes
    // it as it is.
    if (d->outputKind == VL_OUTPUT_DISPLAY && d->layerScale && DisplayIsScaled(d) &&
        (d->scaleFactorX != 1.0 || d->scaleFactorY != 1.0))
        return 0;
    if (d->doubleBuffer) AddDamageRect(d, x, y, width, height);
    SafeBlt(vm, bitmap, 0, 0, d->outputBitmap, x, y, width, height, width, height, CurrentBGPic->displayedWidth,
            CurrentBGPic->displayedHeight, BLIT_BACKGROUND | BLIT_REDRAWLAYERS, mask, alpha, CurrentBGPic->clipRegion);
    return 0;
}

void InstallFirstDisplayFontHook(int (*flush)()) { FirstDisplayFontHook = flush; }

void InstallFontAttributeHook(int32_t (*attribute)(vlState* vm, int32_t attribute, vlFont* font)) {
    FontAttributeHook = attribute;
}
