#include "display/display.h"

#include <cstring>

#include "core/errors.h"
#include "platform/window.h"
#include "vm/errcodes.h"

vlSemaphore* DisplayListLock = nullptr;
vlBGPic* CurrentBGPic = nullptr;
vlBitMap* ScreenGrab = nullptr;
void (*EndDisplaySelectionHook)(vlState* vm, vlDisplay* display) = nullptr;

namespace {
bool gListRegistered = false;
}

void InitDisplayDefaults(vlDisplay* d) {
    d->type = VL_OBJ_DISPLAY;
    d->outputKind = VL_OUTPUT_DISPLAY;
    d->x = VL_POS_CENTER;
    d->y = VL_POS_CENTER;
    d->width = VL_DISPLAY_DEFAULT_WIDTH;
    d->height = VL_DISPLAY_DEFAULT_HEIGHT;
    d->state = DISPSTATE_CLOSED;
    std::memcpy(d->title, VL_DISPLAY_DEFAULT_TITLE, sizeof(VL_DISPLAY_DEFAULT_TITLE));
    d->scaleFactorX = 1.0;
    d->scaleFactorY = 1.0;
    for (vlHandlerSlot& slot : d->handlers) slot = {-1, -1};
    d->rightMargin = d->width - 1;
}

int InitDisplayList() {
    if (!DisplayListLock) {
        DisplayListLock = CreateSemaphore();
        if (!DisplayListLock) return ERR_SEMAPHORE;
    }
    if (!gListRegistered) {
        if (RegisterObjectList(&DisplayList) != 0) return ERR_MEM;
        gListRegistered = true;
    }
    return 0;
}

void FreeDisplayList() {
    if (DisplayListLock) DeleteSemaphore(DisplayListLock);
    DisplayListLock = nullptr;
    DisplayList = nullptr;
    CurrentDisplay = nullptr;
    CurrentBGPic = nullptr;
    gListRegistered = false;
}

void LinkDisplay(vlDisplay* display) {
    if (DisplayListLock) LockSemaphore(DisplayListLock);
    display->next = nullptr;
    if (display->private1 || !DisplayList) {
        display->next = DisplayList;
        DisplayList = display;
    } else {
        vlObjectHeader* last = DisplayList;
        while (last->next) last = last->next;
        last->next = display;
    }
    if (DisplayListLock) UnlockSemaphore(DisplayListLock);
}

void UnlinkDisplay(vlDisplay* display) {
    if (DisplayListLock) LockSemaphore(DisplayListLock);
    for (vlObjectHeader** link = &DisplayList; *link; link = &(*link)->next) {
        if (*link == display) {
            *link = display->next;
            display->next = nullptr;
            break;
        }
    }
    if (CurrentDisplay == display) {
        CurrentDisplay = nullptr;
        CurrentBGPic = nullptr;
    }
    if (DisplayListLock) UnlockSemaphore(DisplayListLock);
}

int FindDisplay(vlObjectId id, vlDisplay** out) {
    *out = nullptr;
    for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
        if (d->number == id.number && d->handle == id.handle) {
            *out = d;
            return 0;
        }
    }
    if (id.handle) return ERR_FINDARRAY;
    ErrorArgument = id.number;
    return ERR_FINDDISPLAY;
}

void SetCurrentDisplay(vlState* vm, vlDisplay* display, int noActivate) {
    if (display == CurrentDisplay) return;
    vlDisplay* old = CurrentDisplay;
    if (old && old->outputKind != VL_OUTPUT_DISPLAY && !old->doubleBuffer && EndDisplaySelectionHook) {
        EndDisplaySelectionHook(vm, old);
    }
    if (!noActivate && display->state == DISPSTATE_OPEN) ActivateDisplayWindow(display, 1);
    CurrentDisplay = display;
    CurrentBGPic = display->doubleBuffer ? display->doubleBufferBGPic : display->bgpic;
}

void BeginOutputRedirect(vlDisplay* d, int32_t outputKind, int32_t width) {
    if (d->redirectActive) return;
    d->redirectActive = 1;
    d->savedLayersOn = d->layersOn;
    if (outputKind != 1) d->layersOn = 0;
    d->savedCursorX = d->cursorX;
    d->savedCursorY = d->cursorY;
    d->savedLeftMargin = d->leftMargin;
    d->savedRightMargin = d->rightMargin;
    d->cursorX = 0;
    d->cursorY = 0;
    d->leftMargin = 0;
    d->rightMargin = width - 1;
}

void EndOutputRedirect(vlDisplay* d) {
    d->cursorX = d->savedCursorX;
    d->cursorY = d->savedCursorY;
    d->leftMargin = d->savedLeftMargin;
    d->rightMargin = d->savedRightMargin;
    d->layersOn = d->savedLayersOn;
    d->redirectActive = 0;
}

void (*VideoRefreshHook)(vlDisplay* display) = nullptr;

void RedrawDisplay(vlState* vm, vlDisplay* display, uint32_t flags) {
    ClearDisplayBorders(display);
    const vlDisplayRedrawState s = GetDisplayRedrawState(display);
    if (s.doubleBuffered) {
        CopyBufferToOutput(display, 1, flags);
    } else if (s.bgpic != nullptr && s.backBuffer != nullptr) {
        Redraw(vm, display, s.bgpic, s.backBuffer, 0, 0, s.width, s.height, 0);
        if (s.showPointer) DrawPointerImage(display, s.backBuffer);
        UpdateDisplayRect(s.backBuffer, 0, 0, display, 0, 0, s.width, s.height, flags | 1u | 8u);
    }
    if (VideoRefreshHook != nullptr) VideoRefreshHook(display);
}
