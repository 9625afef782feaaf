// The first display and the display modes: opening the applet's displays
// once its objects exist (in a window, full screen on the program's own
// screen, fake full screen, after asking the user, or on the desktop's
// picture), the backfill display behind them, and switching between window
// and full screen later.

#include <cctype>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/project.h"
#include "display/displaylib.h"
#include "display/geometry.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/sprite.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/desktop.h"
#include "platform/output.h"
#include "platform/pblit.h"
#include "platform/position.h"
#include "platform/requester.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// The flags of display 1 when it shows the desktop: borderless, fixed, no
// mode switch, no hiding, active.
constexpr uint32_t kDesktopFlags =
    DISPF_BORDERLESS | DISPF_FIXED | DISPF_NOMODESWITCH | DISPF_NOHIDE | DISPF_ACTIVE;

// The system pixel format code of the host's screens: 32-bit ARGB words,
// BGRA32 in memory.
constexpr int32_t kScreenSystemFormat = PIXFMT_BGRA32 + 1;

// The values of the settings' displayMode; ChangeDisplayModeCmd takes the first two as well. Mode
// 3 is replaced by the user's choice and mode 6 by a window with an extra display flag, so neither
// of them reaches the opening of the screen.
constexpr uint32_t kDisplayModeWindow = 1;
constexpr uint32_t kDisplayModeFullScreen = 2;
constexpr uint32_t kDisplayModeAsk = 3;
constexpr uint32_t kDisplayModeSelectScreen = 4;
constexpr uint32_t kDisplayModeFakeFullScreen = 6;

// The start-up chose full screen: a mode switch back from a window then
// gets a black backfill, not the applet's.
bool gForcedFullScreen = false;

// What OpenBackfillDisplay made; each id is kept while its object lives.
struct BackfillObject {
    vlObjectId id{};
    bool present = false;
};
// The display shows the BGPic, and the BGPic may be made from the brush, so the three are created
// from right to left and freed from left to right.
BackfillObject gBackfillDisplay, gBackfillBGPic, gBackfillBrush;

// A command called by name, as a script would; its new object's handle
// (the command's one result for a nil id) comes back as an id.
class NamedCall {
public:
    // Notes the stack height before anything is pushed. Arguments are then added in the command's
    // order, and the destructor takes whatever is left off the stack again, results and errors
    // included.
    NamedCall(vlState* vm, const char* name) : vm_(vm), top_(vmGetTop(vm)) {
        vmPushString(vm, name);
        vmGetTable(vm, VL_GLOBALSINDEX);
    }
    ~NamedCall() { vmSetTop(vm_, top_); }
    NamedCall& Int(int32_t v) {
        vmPushNumber(vm_, double(v));
        args_++;
        return *this;
    }
    NamedCall& Str(const char* s) {
        vmPushString(vm_, s);
        args_++;
        return *this;
    }
    NamedCall& Nil() {
        vmPushNil(vm_);
        args_++;
        return *this;
    }
    NamedCall& Id(const vlObjectId& id) {
        PushObjectId(vm_, id);
        args_++;
        return *this;
    }
    // 0 or the command's error; *made the new object's id.
    int Run(vlObjectId* made = nullptr) {
        // The call uses up the function and its arguments, so one object can run its command only
        // once.
        const int err = vmCall(vm_, args_, 1);
        // The new object is identified by the pointer of its handle, with number 0. The value on
        // top of the stack is that handle only when the call succeeded.
        if (err == 0 && made != nullptr) *made = {0, const_cast<void*>(vmToPointer(vm_, -1))};
        return err;
    }

private:
    vlState* vm_;
    int top_;
    int args_ = 0;
};

vlhost::HostScreenInfo CurrentScreen() { return vlhost::HostGetScreenInfo(DefaultScreen()); }

// Display 1 shows a copy of the screen.
int CopyDesktopInto(vlDisplay* d) {
    const int32_t w = GetPlatformAttr(d, PATTR_SCREEN_WIDTH), h = GetPlatformAttr(d, PATTR_SCREEN_HEIGHT);
    // The screen is grabbed once and the copy is reused. This has to happen before the applet's
    // windows open, or they would be in the picture.
    if (ScreenGrab == nullptr) ScreenGrab = GrabScreenBitMap(0, 0, w, h, 0, nullptr);
    if (ScreenGrab == nullptr) return ERR_MEM;
    // Without an unscaled bitmap there is nothing to copy into, which is not an error. Only the
    // part the size of the display is copied, from the top left corner.
    if (d->bgpic != nullptr && d->bgpic->unscaled.bitmap != nullptr) {
        BltBitMap(ScreenGrab, 0, 0, d->bgpic->unscaled.bitmap, 0, 0, d->width, d->height);
    }
    return 0;
}

// The picture of a kind 4 backfill at its place in the BGPic.
int PlaceBackfillPicture(vlState* vm, const vlBackfill& fill) {
    // Both objects were made by commands and are known here only by id, so they are looked up
    // again. CreateBackfillBGPic has to have made both before this is called.
    vlBrush* brush = nullptr;
    vlBGPic* bgpic = nullptr;
    if (const int err = FindBrush(vm, gBackfillBrush.id, &brush, 0); err != 0) return err;
    if (const int err = FindBGPic(vm, gBackfillBGPic.id, &bgpic, 0); err != 0) return err;
    // The position may be a special value such as centred, so it is resolved against the sizes of
    // the picture and the BGPic.
    const int32_t x = ResolveXPos(fill.pictureX, brush->width, bgpic->unscaledWidth, 0.0);
    const int32_t y = ResolveYPos(fill.pictureY, brush->height, bgpic->unscaledHeight, 0.0);
    // With a mask the backfill's colour or gradient shows through the transparent parts of the
    // picture.
    if (brush->mask != nullptr) {
        BltMask(brush->bitmap, 0, 0, bgpic->unscaled.bitmap, x, y, brush->width, brush->height, brush->mask);
    } else {
        BltBitMap(brush->bitmap, 0, 0, bgpic->unscaled.bitmap, x, y, brush->width, brush->height);
    }
    return 0;
}

// The displays the mode switch closed come back as they were.
void ReopenMarked(vlState* vm) {
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (!d->reopenMark) continue;
        d->reopenMark = 0;
        // The result is dropped: this runs after a failed switch, and the caller returns the error
        // that caused it.
        OpenDisplayWindow(vm, d, d->activateOnOpen);
    }
}

// The settings' backfill fields.
vlBackfill BackfillOf(const vlProjectSettings* p) {
    vlBackfill b{};
    b.kind = p->backfillKind;
    b.startColor = p->backfillStartColor;
    b.endColor = p->backfillEndColor;
    b.pictureX = p->backfillPictureX;
    b.pictureY = p->backfillPictureY;
    b.brushNumber = p->backfillBrushId;
    b.scalePicture = p->backfillScalePicture;
    b.transparentColor = p->backfillTransparentColor;
    // Refers to the settings' own string, so the record may only be used while the settings exist.
    b.brushFile = p->backfillBrushFile;
    b.hideTitleBar = p->hideTitleBar;
    return b;
}

// The black backfill of full screen, over the whole screen.
vlBackfill BlackBackfill() {
    vlBackfill b{};
    b.kind = 1;
    b.startColor = 0;
    b.endColor = -1;
    b.brushFile = "";
    b.hideTitleBar = 1;
    return b;
}

// Display mode 3: the user picks one of the others.
int AskDisplayMode(vlState* vm, vlDisplay* first, uint32_t* mode) {
    int32_t button = 0;
    if (const int err = RequestSystem(vm, nullptr, first->title, GetMessageText(MSG_SELECTDISPLAYMODE),
                                      GetMessageText(MSG_DISPLAYMODEBUTTONS), 0, &button);
        err != 0)
        return err;
    // The buttons count 1, 2 from the left and 0 for the rightmost.
    *mode = button == 1 ? kDisplayModeFullScreen : button == 2 ? kDisplayModeWindow : kDisplayModeSelectScreen;
    return 0;
}

}  // namespace

// Looks for a screen that holds the display. A configured size of 0 means that of the current
// screen, and -1 on either axis means no fixed size. A display of 800 x 600 with borders of 8 and
// 30 needs 808 x 630: a configured 800 x 600 fits only without the border, so the border is
// removed, while 640 x 480 fits neither way and the result is 808 x 630.
void ChooseScreenSize(const vlScreenSettings& screen, vlDisplay* d, int32_t* width, int32_t* height) {
    // Called first so that the border sizes read next match the display's flags.
    SetupWindowGadgets(d);
    const int32_t outerW = d->width + d->borderWidth, outerH = d->height + d->borderHeight;
    const vlhost::HostScreenInfo current = CurrentScreen();
    if (screen.width != -1 && screen.height != -1) {
        const int32_t w = screen.width == 0 ? current.width : screen.width;
        const int32_t h = screen.height == 0 ? current.height : screen.height;
        if (outerW <= w && outerH <= h) {
            *width = w;
            *height = h;
            return;
        }
        if (!(d->flags & DISPF_BORDERLESS) && d->width <= w && d->height <= h) {
            d->flags |= DISPF_BORDERLESS;
            // The flags have changed, so the window's border sizes have to be worked out again.
            SetupWindowGadgets(d);
            *width = w;
            *height = h;
            return;
        }
    }
    *width = outerW;
    *height = outerH;
}

// Makes the brush first where the kind needs one, then the BGPic from it, and for kind 4 puts the
// picture on top. Kind 1 is a plain colour, 2 a gradient, 3 a texture and 4 a picture on a colour
// or gradient. Each object is recorded as soon as it exists, so FreeBackfillObjects can remove
// what was made before a later step failed.
int CreateBackfillBGPic(vlState* vm, const vlBackfill& fill, int32_t* yOffset) {
    // Nothing is made for a kind that names no backfill.
    if (fill.kind < 1 || fill.kind > 4) return ERR_WRONGUSAGE;
    const vlhost::HostScreenInfo screen = CurrentScreen();
    const int32_t w = screen.width;
    int32_t h = screen.height;
    *yOffset = 0;
    // A visible title bar is left uncovered: on a screen 1080 high with a bar of 20, the BGPic is
    // 1060 high and the display is to start at y 20.
    if (!fill.hideTitleBar) {
        h -= screen.titleBarHeight;
        *yOffset = screen.titleBarHeight;
    }
    if (fill.kind == 3 || fill.kind == 4) {
        int err = 0;
        if (fill.brushFile != nullptr && fill.brushFile[0] != '\0') {
            // Console output is off only while the file loads; the earlier setting comes back
            // whether or not the load worked.
            const int32_t quiet = ConsoleOutputOff;
            ConsoleOutputOff = 1;
            NamedCall load(vm, "loadbrush");
            load.Nil().Str(fill.brushFile);
            // Only a picture has a transparent colour; a texture has to cover the whole area.
            if (fill.kind == 4) load.Int(fill.transparentColor);
            err = load.Run(&gBackfillBrush.id);
            ConsoleOutputOff = quiet;
        } else {
            // Works on a copy, so scaling and freeing the backfill's brush later leave the
            // applet's own brush alone.
            err = NamedCall(vm, "copybrush").Int(fill.brushNumber).Nil().Run(&gBackfillBrush.id);
        }
        if (err != 0) return err;
        // Set before the scaling, which can still fail; the brush has to be freed then as well.
        gBackfillBrush.present = true;
        if (fill.kind == 4 && fill.scalePicture) {
            // Stretches the picture to the area left below a visible title bar, without keeping
            // its proportions.
            if (const int e = NamedCall(vm, "scalebrush").Id(gBackfillBrush.id).Int(w).Int(h).Run(); e != 0)
                return e;
        }
    }
    // The nil id makes the command choose one and return the handle, which is stored for the calls
    // that follow.
    const auto plain = [&](int32_t colour) {
        return NamedCall(vm, "createbgpic").Nil().Int(w).Int(h).Int(colour).Run(&gBackfillBGPic.id);
    };
    const auto gradient = [&] {
        return NamedCall(vm, "creategradientbgpic")
            .Nil()
            .Int(0)
            .Int(fill.startColor)
            .Int(fill.endColor)
            .Int(w)
            .Int(h)
            .Run(&gBackfillBGPic.id);
    };
    int err = 0;
    switch (fill.kind) {
    case 1: err = plain(fill.startColor); break;
    case 2: err = gradient(); break;
    case 3:
        err = NamedCall(vm, "createtexturedbgpic").Nil().Id(gBackfillBrush.id).Int(w).Int(h).Run(&gBackfillBGPic.id);
        break;
    default:
        // What lies behind the picture: black when startColor is -1, a plain startColor when only
        // endColor is -1, and otherwise a gradient between the two.
        err = fill.startColor == -1 ? plain(0) : fill.endColor == -1 ? plain(fill.startColor) : gradient();
        break;
    }
    if (err != 0) return err;
    gBackfillBGPic.present = true;
    return fill.kind == 4 ? PlaceBackfillPicture(vm, fill) : 0;
}

int OpenBackfillDisplay(vlState* vm, const vlBackfill& fill) {
    int32_t yOffset = 0;
    if (const int err = CreateBackfillBGPic(vm, fill, &yOffset); err != 0) return err;
    const int top = vmGetTop(vm);
    // The stack is built by hand because the second argument is a table, which NamedCall has no
    // method for.
    vmPushString(vm, "createdisplay");
    vmGetTable(vm, VL_GLOBALSINDEX);
    vmPushNil(vm);
    vmNewTable(vm);
    SetTableIntField(vm, "y", yOffset);
    SetTableIntField(vm, "borderless", 1);
    SetTableIntField(vm, "fixed", 1);
    vmPushString(vm, "bgpic");
    PushObjectId(vm, gBackfillBGPic.id);
    // The table lies below the key and the value just pushed, hence index -3; the call takes both
    // off again.
    vmSetTable(vm, -3);
    SetTableIntField(vm, "hidepointer", 1);
    SetTableIntField(vm, "private1", 1);
    // The two arguments are the nil id and the option table.
    const int err = vmCall(vm, 2, 1);
    if (err == 0) {
        gBackfillDisplay.id = {0, const_cast<void*>(vmToPointer(vm, -1))};
        gBackfillDisplay.present = true;
    }
    // Comes after the handle has been read, and runs on failure too, so the caller's stack height
    // is unchanged either way.
    vmSetTop(vm, top);
    return err;
}

void FreeBackfillObjects(vlState* vm) {
    const struct {
        BackfillObject* object;
        const char* command;
    } order[] = {{&gBackfillDisplay, "freedisplay"}, {&gBackfillBGPic, "freebgpic"}, {&gBackfillBrush, "freebrush"}};
    for (const auto& o : order) {
        // Objects that were never made are skipped, so this also works after a backfill that was
        // only partly built, and when called twice.
        if (!o.object->present) continue;
        // An error from the command is ignored, so the remaining objects are still freed and the
        // record is cleared in any case.
        NamedCall(vm, o.command).Id(o.object->id).Run();
        *o.object = {};
    }
}

// Only forgets the ids and frees nothing: objects that still exist have to go through
// FreeBackfillObjects before this.
void ForgetDisplayModeState() {
    gForcedFullScreen = false;
    gBackfillDisplay = gBackfillBGPic = gBackfillBrush = {};
}

// Settles the display mode, opens an own screen if one is needed, takes over its pixel format,
// rebuilds the images, makes the backfill and at last opens the windows. Later steps depend on
// earlier ones, so the order matters. A failing step returns its error at once, and what was done
// before it stays in effect.
int OpenFirstDisplay(vlState* vm, vlProjectSettings* project, vlPlayerConfig*, const char*) {
    vlDisplay* first = nullptr;
    if (const int err = FindDisplay({1, nullptr}, &first); err != 0) return err;
    if (project->displayMode == 0) project->displayMode = kDisplayModeWindow;
    if (project->hideTitleBar == -1) project->hideTitleBar = 0;
    const bool desktop = project->desktopDisplay != 0;
    if (desktop) {
        // No display recording exists, so only scaling is refused here.
        if (first->autoScale || first->layerScale) return ERR_DDAUTOSCALE;
        // A backfill or an own screen would hide the desktop that the display is meant to show.
        project->backfillKind = 0;
        project->displayMode = kDisplayModeWindow;
        // Replaces the flags completely, so styles set for the display before, hidden included,
        // are lost.
        first->flags = kDesktopFlags;
    } else {
        if (project->displayMode == kDisplayModeAsk) {
            // Writes the choice into the settings, so the code below sees only the mode that was
            // picked.
            if (const int err = AskDisplayMode(vm, first, &project->displayMode); err != 0) return err;
        }
        const uint32_t mode = project->displayMode;
        if (mode == kDisplayModeFullScreen || mode == kDisplayModeSelectScreen || mode == kDisplayModeFakeFullScreen) {
            // Full screen overrides the applet's own backfill in the settings with plain black,
            // without room for a title bar.
            project->backfillStartColor = 0;
            project->backfillKind = 1;
            project->hideTitleBar = 1;
            first->flags |= DISPF_BORDERLESS | DISPF_FIXED;
            if (mode == kDisplayModeFakeFullScreen) {
                // Fake full screen stays on the current screen: it counts as a window from here
                // on, so no own screen is opened and gForcedFullScreen stays unset.
                project->displayMode = kDisplayModeWindow;
                first->flags |= DISPF_FAKEFULLSCREEN;
            } else {
                gForcedFullScreen = true;
            }
        }
    }
    // The screen for display 1. No screen-mode requester exists, so mode 4
    // takes the size as full screen does.
    int32_t screenW = 0, screenH = 0;
    // Has to follow the flag changes above, because the size depends on whether the display has a
    // border.
    ChooseScreenSize({project->screenWidth, project->screenHeight, project->depth}, first, &screenW, &screenH);
    const int32_t depth = project->depth == -1 ? CurrentScreen().depth : project->depth;
    // The commodity makes the player known to the desktop; its name titles
    // the own screen, the applet's title labels the AppIcon.
    const vlBroker broker = MakeBroker(project->infoText[0], project->infoText[1], project->infoText[4],
                                       GetMessageText(MSG_CREDIT), first);
    if (const int err = CreateCommodity(broker); err != 0) return err;
    SetOwnScreenTitle(broker.name.c_str(), project->hideTitleBar);
    if (project->infoText[0][0] != '\0') SetAppIconLabel(project->infoText[0]);
    if (project->displayMode != kDisplayModeWindow) {
        if (const int err = OpenOwnScreen(screenW, screenH, depth); err != 0) return err;
        OwnScreenOpen = 1;
    }
    // The images are rebuilt only after this, when the screen is open and the software format has
    // been taken from it.
    if (const int err = SetSoftwareFormatFromScreen(kScreenSystemFormat); err != 0) return err;
    PrintProgressMessage(GetMessageText(MSG_PREPARINGDISPLAY), nullptr, 1);
    // No display recording exists, so hardware brushes are not forbidden.
    if (const int err = RerenderSourcedBrushes(vm, 0); err != 0) return err;
    if (const int err = RerenderSourcedBGPics(vm); err != 0) return err;
    if (const int err = RebuildSpriteBitmaps(); err != 0) return err;
    // The hooks are optional; a null pointer means there is nothing to prepare.
    if (FirstDisplayAnimHook != nullptr) {
        if (const int err = FirstDisplayAnimHook(); err != 0) return err;
    }
    if (FirstDisplayFontHook != nullptr) {
        if (const int err = FirstDisplayFontHook(); err != 0) return err;
    }
    // The backfill is made before the windows of the displays are opened, since it belongs behind
    // them.
    if (project->backfillKind != 0) {
        if (const int err = OpenBackfillDisplay(vm, BackfillOf(project)); err != 0) return err;
    }
    PrintDone();
    if (!ConsoleOutputOff) ShowMessage("%s\n", GetMessageText(MSG_ANDACTION));
    CloseOutputConsole();
    SetRuntimeAttrs(vm, int(VL_RTATTR_CONSOLEOUTPUTOFF), 1, 0);
    if (desktop) {
        // Done while no display window is open yet, and before the scaling is set up.
        if (const int err = CopyDesktopInto(first); err != 0) return err;
    }
    // Scaling is set up for the whole list first, hidden displays included, before the first
    // window opens.
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (const int err = SetupDisplayScaling(vm, d); err != 0) return err;
    }
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (d->flags & DISPF_HIDDEN) continue;
        if (const int err = OpenDisplayWindow(vm, d, (d->flags & DISPF_ACTIVE) ? 1 : 0); err != 0) return err;
    }
    vlDisplay* current = first;
    int noActivate = 1;
    // The first display that is both active and visible becomes current. If there is none, display
    // 1 does, but without being activated.
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if ((d->flags & DISPF_ACTIVE) && !(d->flags & DISPF_HIDDEN)) {
            current = d;
            noActivate = 0;
            break;
        }
    }
    // SetCurrentDisplay then finds no earlier display to switch away from.
    CurrentDisplay = nullptr;
    SetCurrentDisplay(vm, current, noActivate);
    return 0;
}

// Closes the open displays and marks them, replaces the backfill and the screen, then opens the
// marked ones again in the new style. The marks are what lets a failed change of screen bring the
// displays back.
int SwitchDisplayMode(vlState* vm, int32_t fullScreen, int32_t width, int32_t height) {
    // Read before anything is closed: the own screen gets this depth, and the desktop has to have
    // the same one on the way back.
    const int32_t depth = CurrentScreen().depth;
    if (!fullScreen && !OwnScreenOpen) return 0;
    if (fullScreen && OwnScreenOpen) {
        int32_t w = 0, h = 0, dep = 0;
        GetSavedOwnScreenSize(&w, &h, &dep);
        // Already full screen at this size, so nothing is done; another size goes through the
        // whole switch again.
        if (w == width && h == height) return 0;
    }
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        d->reopenMark = 0;
        // Displays without an open window, and those with a pubScreen set, are left out and get no
        // mark.
        if (d->state == DISPSTATE_CLOSED || d->pubScreen[0] != '\0') continue;
        // Kept across the close and put back, so the window later reopens with the same activation
        // setting.
        const uint32_t activate = d->activateOnOpen;
        CloseDisplayWindow(d);
        ClearDisplayInputState(d);
        d->state = DISPSTATE_CLOSED;
        d->activateOnOpen = activate;
        d->reopenMark = 1;
    }
    FreeBackfillObjects(vm);
    if (!fullScreen) {
        if (const int err = CloseOwnScreen(); err != 0) {
            ReopenMarked(vm);
            return err;
        }
        OwnScreenOpen = 0;
        // The screen is already closed here, so the displays come back on the desktop even though
        // the switch is reported as failed.
        if (CurrentScreen().depth != depth) {
            ReopenMarked(vm);
            return ERR_DIFFDEPTH;
        }
    } else {
        if (const int err = OpenOwnScreen(width, height, depth); err != 0) {
            ReopenMarked(vm);
            return err;
        }
        OwnScreenOpen = 1;
    }
    const vlProjectSettings* project = GetAppletRecord(vm);
    vlBackfill fill{};
    // The applet's backfill is used in both directions unless the start-up forced full screen,
    // because the settings then hold the black one. In that case black is used for full screen and
    // nothing for a window.
    if (project != nullptr && project->backfillKind != 0 && !gForcedFullScreen) {
        fill = BackfillOf(project);
    } else if (fullScreen) {
        fill = BlackBackfill();
    }
    if (fill.kind != 0) {
        if (const int err = OpenBackfillDisplay(vm, fill); err != 0) return err;
    }
    int result = 0;
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        // Picks the marked displays and those with private1 set; anything closed by the script
        // before the switch stays closed.
        if (!d->reopenMark && !d->private1) continue;
        d->reopenMark = 0;
        // A private1 display keeps its position and flags; the others are centred and get the
        // style of the new mode.
        if (!d->private1) {
            d->x = d->y = VL_POS_CENTER;
            if (fullScreen) {
                d->flags = (d->flags | DISPF_BORDERLESS | DISPF_FIXED) & ~DISPF_SIZEABLE;
            } else {
                d->flags &= ~(DISPF_BORDERLESS | DISPF_FIXED);
            }
        }
        if (d->state != DISPSTATE_CLOSED) continue;
        // Remembers only the first error and goes on, so one display that fails does not keep the
        // rest closed.
        if (const int err = OpenDisplayWindow(vm, d, d->activateOnOpen); err != 0 && result == 0) result = err;
    }
    return result;
}

int ChangeDisplayModeCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    const int32_t mode = TruncInt32NaNMin(CheckNumber(vm, 1));
    // Width and height are not looked at for a window. The mode is truncated, so 1.9 counts as 1.
    if (mode == kDisplayModeWindow) return SwitchDisplayMode(vm, 0, 0, 0);
    if (mode != kDisplayModeFullScreen) return ERR_WRONGUSAGE;
    // For full screen both sizes are required, although the argument check above accepts a single
    // argument.
    const int32_t width = TruncInt32NaNMin(CheckNumber(vm, 2));
    const int32_t height = TruncInt32NaNMin(CheckNumber(vm, 3));
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    return SwitchDisplayMode(vm, 1, width, height);
}
