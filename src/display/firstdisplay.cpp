// The first display: opening the applet's displays once its objects exist.

#include "core/errors.h"
#include "core/fields.h"
#include "core/project.h"
#include "display/displaylib.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/output.h"
#include "platform/pblit.h"
#include "platform/screen.h"
#include "vm/errcodes.h"

namespace {

// The flags of display 1 when it shows the desktop: borderless, fixed, no
// mode switch, no hiding, active.
constexpr uint32_t kDesktopFlags =
    DISPF_BORDERLESS | DISPF_FIXED | DISPF_NOMODESWITCH | DISPF_NOHIDE | DISPF_ACTIVE;

// The system pixel format code of the host's screens: 32-bit ARGB words,
// BGRA32 in memory.
constexpr int32_t kScreenSystemFormat = PIXFMT_BGRA32 + 1;

// Display 1 shows a copy of the screen.
int CopyDesktopInto(vlDisplay* d) {
    const int32_t w = GetPlatformAttr(d, PATTR_SCREEN_WIDTH), h = GetPlatformAttr(d, PATTR_SCREEN_HEIGHT);
    if (ScreenGrab == nullptr) ScreenGrab = GrabScreenBitMap(0, 0, w, h, 0, nullptr);
    if (ScreenGrab == nullptr) return ERR_MEM;
    if (d->bgpic != nullptr && d->bgpic->unscaled.bitmap != nullptr) {
        BltBitMap(ScreenGrab, 0, 0, d->bgpic->unscaled.bitmap, 0, 0, d->width, d->height);
    }
    return 0;
}

}  // namespace

int OpenFirstDisplay(vlState* vm, vlProjectSettings* project, vlPlayerConfig*, const char*) {
    vlDisplay* first = nullptr;
    if (const int err = FindDisplay({1, nullptr}, &first); err != 0) return err;
    if (project->displayMode == 0) project->displayMode = 1;
    if (project->hideTitleBar == -1) project->hideTitleBar = 0;
    const bool desktop = project->desktopDisplay != 0;
    if (desktop) {
        if (first->autoScale || first->layerScale) return ERR_DDAUTOSCALE;
        project->backfillKind = 0;
        project->displayMode = 1;
        first->flags = kDesktopFlags;
    }
    // Full screen, fake full screen and asking the user open a window too
    // until the display modes are built.
    if (const int err = SetSoftwareFormatFromScreen(kScreenSystemFormat); err != 0) return err;
    PrintProgressMessage(GetMessageText(MSG_PREPARINGDISPLAY), nullptr, 1);
    // No display recording exists, so hardware brushes are not forbidden.
    if (const int err = RerenderSourcedBrushes(vm, 0); err != 0) return err;
    if (const int err = RerenderSourcedBGPics(vm); err != 0) return err;
    if (FirstDisplayFontHook != nullptr) {
        if (const int err = FirstDisplayFontHook(); err != 0) return err;
    }
    PrintDone();
    if (!ConsoleOutputOff) ShowMessage("%s\n", GetMessageText(MSG_ANDACTION));
    CloseOutputConsole();
    SetRuntimeAttrs(vm, int(VL_RTATTR_CONSOLEOUTPUTOFF), 1, 0);
    if (desktop) {
        if (const int err = CopyDesktopInto(first); err != 0) return err;
    }
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (const int err = SetupDisplayScaling(vm, d); err != 0) return err;
    }
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (d->flags & DISPF_HIDDEN) continue;
        if (const int err = OpenDisplayWindow(vm, d, (d->flags & DISPF_ACTIVE) ? 1 : 0); err != 0) return err;
    }
    vlDisplay* current = first;
    int noActivate = 1;
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if ((d->flags & DISPF_ACTIVE) && !(d->flags & DISPF_HIDDEN)) {
            current = d;
            noActivate = 0;
            break;
        }
    }
    CurrentDisplay = nullptr;
    SetCurrentDisplay(vm, current, noActivate);
    return 0;
}
