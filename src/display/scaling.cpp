// A display's buffers and size: setting them up for a new display and
// resizing the picture and the window together. Displays that show their
// picture scaled (autoscale, layer scale) keep the window's size apart from
// the picture's; their road is not built yet.

#include <cstdio>

#include "core/errors.h"
#include "core/fields.h"
#include "display/displaylib.h"
#include "display/geometry.h"
#include "image/bgpic.h"
#include "image/fill.h"
#include "pixel/scale.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/position.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "plugins/imagehandle.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// The redraw after a resize: forced, scaled, no alpha window, and not to
// the satellites, which hear of the new size afterwards.
constexpr uint32_t kResizeShowFlags = UPD_FORCE | VL_BLIT_NOSATELLITES | VL_BLIT_NOALPHAWINDOW | UPD_SCALE;

bool Shaped(const vlBGPic* b) { return b->displayed.mask != nullptr || b->displayed.alpha != nullptr; }

}  // namespace

int SetupDisplayScaling(vlState*, vlDisplay* d) {
    if (const int err = CopyBGPicToDisplayBuffers(d, d->bgpic, 1); err != 0) return err;
    // A display that scales its picture (or fits it to the screen) keeps
    // its stored scale size until the scaling road is built: an auto-scaled
    // one is shown stretched to it by the window update.
    return 0;
}

int ResizeDisplayCore(vlState* vm, vlDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h, int picture, int smooth,
                      int noRedraw, int noNotify) {
    if (DisplayIsScaled(d) || (d->layerScale && !picture)) return ERR_UNSUPPORTEDFEAT;
    vlBGPic* b = d->bgpic;
    const int32_t oldW = d->width, oldH = d->height;
    const bool shaped = Shaped(b);
    d->width = w;
    d->height = h;
    if (picture) {
        const int32_t screenW = GetPlatformAttr(d, PATTR_SCREEN_WIDTH), screenH = GetPlatformAttr(d, PATTR_SCREEN_HEIGHT);
        if (x == VL_KEEPPOSITION) x = d->x;
        if (y == VL_KEEPPOSITION) y = d->y;
        const int32_t rx = ResolveXPos(x, w + d->borderWidth, screenW, 0.0);
        const int32_t ry = ResolveYPos(y, h + d->borderHeight, screenH, 0.0);
        d->x = rx != x ? rx + d->borderLeft : x;
        d->y = ry != y ? ry + d->borderTop : y;
        if (!shaped && d->state == DISPSTATE_OPEN &&
            !FitsOnScreen(d, d->x, d->y, w + d->borderWidth, h + d->borderHeight)) {
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", w, h);
            SetErrorString(size);
            return ERR_DISPLAYSIZE;
        }
    }
    if (!shaped && !noRedraw) {
        if (picture) ChangeWindowSize(d);
        SetDefaultRegions(d);
        RemoveWindowGadgets(d);
    }
    if (const int err = ResizeBGPicImage(vm, b, w, h, smooth); err != 0) return err;
    if (const int err = CopyBGPicToDisplayBuffers(d, b, 1); err != 0) return err;
    if (!noRedraw) {
        if (!shaped) {
            ClearDisplayBorders(d);
            if (d->doubleBuffer || d->parkedDoubleBuffer) {
                CopyBufferToOutput(d, 1, UPD_FORCE | VL_BLIT_NOSATELLITES);
            } else if (vlBitMap* composite = GetBGPicComposite(vm, d, b)) {
                UpdateDisplayRect(composite, 0, 0, d, 0, 0, b->displayedWidth, b->displayedHeight, kResizeShowFlags);
            }
        } else if (d->state != DISPSTATE_CLOSED) {
            // A shaped window takes its new shape only when it opens.
            const int activate = d->activateOnOpen;
            CloseDisplayCore(d);
            if (const int err = OpenDisplayWindow(vm, d, activate); err != 0) return err;
        }
    }
    const bool redirected = d->outputKind != VL_OUTPUT_DISPLAY;
    (redirected ? d->savedCursorX : d->cursorX) = 0;
    (redirected ? d->savedCursorY : d->cursorY) = 0;
    (redirected ? d->savedLeftMargin : d->leftMargin) = 0;
    (redirected ? d->savedRightMargin : d->rightMargin) = b->secondWidth - 1;
    if (!noNotify && (d->width != oldW || d->height != oldH)) NotifySatellitesOfSize(d);
    return 0;
}

int ChangeDisplaySizeCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->bgpic == nullptr) return 0;
    const vlBGPic* b = d->bgpic;
    int32_t width = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 1, double(b->secondWidth), 1, nullptr));
    int32_t height = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 2, double(b->secondHeight), 1, nullptr));
    int32_t x = VL_NOPOSITION, y = VL_NOPOSITION;
    int32_t smooth = 0;
    if (vmGetTop(vm) >= 3) {
        if (vmType(vm, 3) == VL_TTABLE) {
            GetXYTableArg(vm, 3, &x, &y);
            GetTableIntField(vm, 3, "smooth", &smooth, nullptr);
        } else {
            smooth = TruncInt32NaNMin(CheckNumber(vm, 3));
        }
    }
    x = x == VL_NOPOSITION ? VL_POS_CENTER : x == VL_KEEPPOSITION ? d->x : x;
    y = y == VL_NOPOSITION ? VL_POS_CENTER : y == VL_KEEPPOSITION ? d->y : y;
    if (const int err = ResolveKeepAspect(b->secondWidth, b->secondHeight, &width, &height); err != 0) return err;
    return ResizeDisplayCore(vm, d, x, y, width, height, 1, smooth != 0 ? 1 : 0, d->state != DISPSTATE_OPEN ? 1 : 0, 0);
}
