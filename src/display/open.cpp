// Opening, closing, hiding and showing display windows, their regions, and
// the commands over them.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "display/buttons.h"
#include "display/compose.h"
#include "display/displaylib.h"
#include "display/geometry.h"
#include "display/pointer.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "events/inputwait.h"
#include "image/bgpic.h"
#include "platform/attrs.h"
#include "platform/desktop.h"
#include "platform/pointer.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// Takes a display's window through opening, hiding, showing, moving and closing on behalf of the
// script commands. OpenDisplayWindow is the common path for a first opening and for showing again:
// it settles position and regions, opens the platform window, marks the display open, then sets
// the pointer and draws. d->state gates the commands, and a display in the wrong state gives
// ERR_WRONGUSAGE. CloseDisplayCmd and the hiding branch compose the display while its window still
// exists. Commands that take no display number act on CurrentDisplay.
constexpr int32_t kDragRegionHeight = 15;
constexpr int32_t kSizeRegionSide = 10;

// A special position places the window with its frame; the display's x
// and y are those of the window's inner area, so the frame's left and top
// border are added to a position that was resolved.
void ResolveWindowPosition(vlDisplay* d) {
    const int32_t screenW = GetPlatformAttr(d, PATTR_SCREEN_WIDTH), screenH = GetPlatformAttr(d, PATTR_SCREEN_HEIGHT);
    const int32_t x = ResolveXPos(d->x, d->width + d->borderWidth, screenW, 0.0);
    const int32_t y = ResolveYPos(d->y, d->height + d->borderHeight, screenH, 0.0);
    // A value that comes back unchanged counts as an inner-area position already, so no border is
    // added to it. If ResolveXPos turns a special value into 300 and borderLeft is 4, d->x becomes
    // 304.
    if (x != d->x) d->x = x + d->borderLeft;
    if (y != d->y) d->y = y + d->borderTop;
}

int FoundDisplay(vlState* vm, int index, vlDisplay** d) { return FindDisplay(GetObjectIdArg(vm, index), d); }

// Without an installed hook no video can be attached, so the answer is false.
bool VideoOn(vlDisplay* d) { return VideoOnDisplayHook != nullptr && VideoOnDisplayHook(d) != 0; }

}  // namespace

// Reads the script's own regions and writes the live ones, so opening the window again scales from
// the unscaled values and not from an earlier result. At scale 1.5 a region with x 10 and width 20
// becomes x 15 and width 30. Entries beyond VL_MAXREGIONS are ignored.
void ScaleRegions(vlDisplay* d, const vlRegion* script, vlRegion* live, int32_t count) {
    for (int32_t i = 0; i < count && i < VL_MAXREGIONS; i++) {
        live[i].type = script[i].type;
        live[i].x = TruncInt32NaNMin(script[i].x * d->scaleFactorX);
        live[i].y = TruncInt32NaNMin(script[i].y * d->scaleFactorY);
        live[i].width = TruncInt32NaNMin(script[i].width * d->scaleFactorX);
        live[i].height = TruncInt32NaNMin(script[i].height * d->scaleFactorY);
    }
}

void ClampRegions(const vlDisplay* d, vlRegion* regions, int32_t count) {
    for (int32_t i = 0; i < count && i < VL_MAXREGIONS; i++) {
        vlRegion& r = regions[i];
        // The sum is made in 64 bits because a script's x and width may overflow 32 bits together.
        // The size is cut before the position is pulled in. In a display 100 wide, x 120 with
        // width 10 first gets width -20, then x 99, and the minimum below makes the width 1.
        if (int64_t{r.x} + r.width > d->width) r.width = d->width - r.x;
        if (int64_t{r.y} + r.height > d->height) r.height = d->height - r.y;
        if (r.x >= d->width) r.x = d->width - 1;
        if (r.y >= d->height) r.y = d->height - 1;
        r.width = std::max(r.width, 1);
        r.height = std::max(r.height, 1);
    }
}

// Fills in only the regions the script did not give. They depend on the display's current size, so
// they are made anew at each opening: a 200 x 100 display gets its size region at 190, 90.
void SetDefaultRegions(vlDisplay* d) {
    if (!d->dragRegionsGiven) {
        d->dragRegions[0] = {VL_REGION_BOX, 0, 0, d->width, kDragRegionHeight};
        d->dragRegionCount = 1;
    }
    if (!d->sizeRegionsGiven) {
        d->sizeRegions[0] = {VL_REGION_BOX, d->width - kSizeRegionSide, d->height - kSizeRegionSide, kSizeRegionSide,
                             kSizeRegionSide};
        d->sizeRegionCount = 1;
    }
}

int OpenDisplayWindow(vlState* vm, vlDisplay* d, int activate) {
    SetupWindowGadgets(d);
    if (DisplayIsScaled(d)) {
        // Only regions given by the script need scaling; the default ones are built below from
        // d->width and d->height. Scaling has to come before ClampRegions, which compares with the
        // display's size.
        if (d->dragRegionsGiven) ScaleRegions(d, d->scriptDragRegions, d->dragRegions, d->dragRegionCount);
        if (d->sizeRegionsGiven) ScaleRegions(d, d->scriptSizeRegions, d->sizeRegions, d->sizeRegionCount);
    }
    ResolveWindowPosition(d);
    SetDefaultRegions(d);
    // Default regions are clamped as well: in a display 10 rows high the 15-row drag region is cut
    // to 10.
    ClampRegions(d, d->dragRegions, d->dragRegionCount);
    ClampRegions(d, d->sizeRegions, d->sizeRegionCount);
    if (!FitsOnScreen(d, d->x, d->y, d->width + d->borderWidth, d->height + d->borderHeight)) {
        // Two 32-bit numbers, the x and the terminator need at most 24 characters, so the text
        // fits. It names the inner size, without the frame.
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", d->width, d->height);
        SetErrorString(size);
        return ERR_DISPLAYSIZE;
    }
    const vlBGPic* b = d->bgpic;
    // A shape set on the display goes before the one of its picture. Mask and alpha are chosen
    // separately, so one may come from the display and the other from the picture.
    vlPlane* mask = d->shapeMask != nullptr ? d->shapeMask : (b ? b->displayed.mask : nullptr);
    vlPlane* alpha = d->shapeAlpha != nullptr ? d->shapeAlpha : (b ? b->displayed.alpha : nullptr);
    if (const int err = OpenDisplayWindowOS(d, activate, mask, alpha); err != 0) return err;
    d->activateOnOpen = activate ? 1 : 0;
    // Set only once the platform window exists; a failure above leaves the state as it was.
    d->state = DISPSTATE_OPEN;
    // A function of -1 means the script has no handler for the event, so the hook is called only
    // for displays that want it.
    if (d->handlers[VL_HANDLER_ONDROPFILE].function != -1 && AddDisplayAppWindowHook != nullptr) {
        if (const int err = AddDisplayAppWindowHook(vm, d); err != 0) return err;
    }
    if (d->handlers[VL_HANDLER_CLIPBOARDCHANGE].function != -1 && ClipboardHookInstaller != nullptr) {
        if (const int err = ClipboardHookInstaller(vm, d, 1); err != 0) return err;
    }
    const bool fullScreen = OwnScreenOpen != 0 || (d->flags & DISPF_FAKEFULLSCREEN) != 0;
    // The window opens with the system pointer; the display's own pointer
    // object and its hidden flag are put in force now.
    ApplyDisplayPointer(d);
    // DISPF_HIDEPOINTER counts only in full-screen mode, real or fake, while pointerHidden hides
    // the pointer in a normal window too.
    if (((d->flags & DISPF_HIDEPOINTER) && fullScreen) || d->pointerHidden) HideDisplayPointer(d);
    RedrawDisplay(vm, d, UPD_FORCE);
    return 0;
}

void ClearDisplayInputState(vlDisplay* d) {
    // The platform has no input state of its own to reset; the buttons of
    // the picture it shows forget their presses.
    ClearDisplayInput(d);
    ResetButtonStates(d->bgpic);
}

// Does not compose the display or look for attached video; CloseDisplayCmd does both before it
// calls this.
void CloseDisplayCore(vlDisplay* d) {
    CloseDisplayWindow(d);
    ClearDisplayInputState(d);
    d->activateOnOpen = 0;
    d->state = DISPSTATE_CLOSED;
}

// Hiding leaves d->state alone, so the caller has to record the new state; showing sets it to open
// through OpenDisplayWindow. The picture is composed first, while the window is still there.
int IconifyDisplayWindow(vlState* vm, vlDisplay* d, int hide) {
    if (hide) {
        ComposeDisplay(vm, d);
        CloseDisplayWindow(d);
        ClearDisplayInputState(d);
        d->activateOnOpen = 0;
        return 0;
    }
    // activateOnShow is the flag ShowDisplayCmd sets before it asks for the display back; with no
    // window object the display opens inactive.
    return OpenDisplayWindow(vm, d, d->window != nullptr ? d->window->activateOnShow : 0);
}

int OpenDisplayCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    vlDisplay* d = nullptr;
    if (const int err = FoundDisplay(vm, 1, &d); err != 0) return err;
    const bool noSelect = OptInteger(vm, 2, 0) != 0;
    // A minimized display is refused too: it has to come back through ShowDisplayCmd.
    if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    d->activateOnOpen = (d->flags & DISPF_ACTIVE) ? 1 : 0;
    const vlBGPic* b = d->bgpic;
    const bool shaped = d->shapeMask != nullptr || d->shapeAlpha != nullptr ||
                        (b != nullptr && (b->displayed.mask != nullptr || b->displayed.alpha != nullptr));
    // Grabbed before the window opens, so the grab cannot contain this display. An existing grab
    // is kept and shared by later shaped displays.
    if (shaped && ScreenGrab == nullptr) {
        ScreenGrab = GrabScreenBitMap(0, 0, GetPlatformAttr(d, PATTR_SCREEN_WIDTH),
                                      GetPlatformAttr(d, PATTR_SCREEN_HEIGHT), 0, nullptr);
    }
    // A display coming while the others are hidden ends the AppIcon.
    if (const int err = RemoveAppIconForDisplay(); err != 0) return err;
    if (const int err = OpenDisplayWindow(vm, d, d->activateOnOpen); err != 0) return err;
    if (!noSelect) SetCurrentDisplay(vm, d, 1);
    return 0;
}

int CloseDisplayCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlDisplay* d = nullptr;
    if (const int err = FoundDisplay(vm, 1, &d); err != 0) return err;
    // Open and minimized displays can both be closed.
    if (d->state == DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    if (VideoOn(d)) return ERR_VIDATTACHED;
    ComposeDisplay(vm, d);
    CloseDisplayCore(d);
    return 0;
}

int HideDisplayCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->state != DISPSTATE_OPEN) return ERR_WRONGUSAGE;
    if (VideoOn(d)) return ERR_VIDATTACHED;
    // The display is hidden also when the AppIcon fails.
    const int err = IconifyDisplay(vm, d, 1);
    d->activateOnOpen = 0;
    if (err != 0) return err;
    // Posted only when hiding succeeded, so a handler never hears of a failed one.
    PostEvent(d, VL_EVENT_HIDE, 0, 0, 0, nullptr);
    // With no ordinary display left open, the helper displays (the
    // backfill) go too.
    for (const vlDisplay* o = FirstDisplay(); o != nullptr; o = NextDisplay(o)) {
        // One ordinary display still open ends the command and keeps the helpers. The scan relies
        // on IconifyDisplay having taken d out of the open state; otherwise d itself would count
        // here.
        if (o->state == DISPSTATE_OPEN && !o->private1 && !o->private3) return 0;
    }
    for (vlDisplay* o = FirstDisplay(); o != nullptr; o = NextDisplay(o)) {
        if ((o->private1 || o->private3) && o->state == DISPSTATE_OPEN) IconifyDisplay(vm, o, 1);
    }
    return 0;
}

int ShowDisplayCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->state != DISPSTATE_MINIMIZED) return ERR_WRONGUSAGE;
    // Has to be set before IconifyDisplay, since IconifyDisplayWindow reads it when it opens the
    // window again.
    if (d->window != nullptr) d->window->activateOnShow = 1;
    if (const int err = IconifyDisplay(vm, d, 0); err != 0) return err;
    d->activateOnOpen = 1;
    d->state = DISPSTATE_OPEN;
    PostEvent(d, VL_EVENT_SHOW, 0, 0, 0, nullptr);
    return 0;
}

int ActivateDisplayCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    vlDisplay* d = nullptr;
    if (const int err = FoundDisplay(vm, 1, &d); err != 0) return err;
    const int32_t noFront = OptInteger(vm, 2, 0);
    if (d->state != DISPSTATE_OPEN) return ERR_WRONGUSAGE;
    // The script's argument is turned round: 0 or none passes 1, any other number passes 0.
    ActivateDisplayWindow(d, noFront == 0 ? 1 : 0);
    return 0;
}

// The position is kept whatever the state. Only an open window moves at once; a closed or
// minimized display uses the new position when it is next opened.
int MoveDisplayCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t x = TruncInt32NaNMin(CheckNumber(vm, 1)), y = TruncInt32NaNMin(CheckNumber(vm, 2));
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    d->x = x;
    d->y = y;
    ResolveWindowPosition(d);
    if (d->state == DISPSTATE_OPEN) MoveDisplayWindow(d);
    return 0;
}

int SetTitleCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    size_t length = 0;
    const char* title = CheckString(vm, 1, &length);
    // One byte is kept for the terminator, so the longest title has VL_DISPLAY_TITLE_SIZE - 1
    // bytes. The test comes before the look at CurrentDisplay, so a title that is too long is an
    // error even with no display.
    if (length > VL_DISPLAY_TITLE_SIZE - 1) return ERR_WRONGUSAGE;
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    std::memcpy(d->title, title, length);
    d->title[length] = '\0';
    if (d->state != DISPSTATE_CLOSED) SetWindowTitle(d);
    return 0;
}
