/*
 * Keeps the list of displays and the current selection, and brings pictures from bitmaps to a
 * display's window. InitDisplayList creates the lock under which LinkDisplay and UnlinkDisplay
 * change the list, and SetCurrentDisplay sets CurrentDisplay and CurrentBGPic together. For
 * output, CopyBGPicToDisplayBuffers fills the display's buffers, GetBGPicComposite picks or
 * composes the bitmap to show, and UpdateDisplayRect sends it out, scaled or one to one.
 * RedrawDisplay runs the last two for the whole picture.
 */
#include "display/display.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/textutil.h"
#include "display/compose.h"
#include "image/bgpic.h"
#include "pixel/blit.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "vm/errcodes.h"

// Null until InitDisplayList creates it; linking and unlinking then go ahead without a lock.
vlSemaphore* DisplayListLock = nullptr;
// Borrowed from CurrentDisplay, so it must be cleared whenever that display goes away.
vlBGPic* CurrentBGPic = nullptr;
vlBitMap* ScreenGrab = nullptr;
void (*EndDisplaySelectionHook)(vlState* vm, vlDisplay* display) = nullptr;
int (*FirstDisplayFontHook)() = nullptr;
int (*FirstDisplayAnimHook)() = nullptr;

namespace {
bool gListRegistered = false;
}

// Fields not named here keep what the record already held.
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
    // Margins are inclusive, so the right one is the last column; the width must be set before
    // this.
    d->rightMargin = d->width - 1;
}

// Can be called again: each step is skipped once done, so after a failed registration a later call
// retries only that and keeps the semaphore.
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

// Drops the references but does not release the display records. Clearing gListRegistered lets a
// later InitDisplayList register the list anew.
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
    // Displays with private1 set go to the front, the others to the end in the order they were
    // linked.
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
    // Walking the links instead of the records lets the first display be removed like any other.
    for (vlObjectHeader** link = &DisplayList; *link; link = &(*link)->next) {
        if (*link == display) {
            *link = display->next;
            display->next = nullptr;
            break;
        }
    }
    // Done even if the display was not found in the list, so that neither global outlives it.
    if (CurrentDisplay == display) {
        CurrentDisplay = nullptr;
        CurrentBGPic = nullptr;
    }
    if (DisplayListLock) UnlockSemaphore(DisplayListLock);
}

// Both number and handle must match. On failure the output is null, and ErrorArgument is set only
// for an id without a handle.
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

// Selecting the display that is already current does nothing, so CurrentBGPic is not read again
// from it.
void SetCurrentDisplay(vlState* vm, vlDisplay* display, int noActivate) {
    if (display == CurrentDisplay) return;
    vlDisplay* old = CurrentDisplay;
    // Runs before the globals change, so the hook still finds the old display selected.
    if (old && old->outputKind != VL_OUTPUT_DISPLAY && !old->doubleBuffer && EndDisplaySelectionHook) {
        EndDisplaySelectionHook(vm, old);
    }
    if (!noActivate && display->state == DISPSTATE_OPEN) ActivateDisplayWindow(display, 1);
    CurrentDisplay = display;
    CurrentBGPic = display->doubleBuffer ? display->doubleBufferBGPic : display->bgpic;
}

// Does not nest: a second call before EndOutputRedirect is ignored, which keeps the first saved
// values from being overwritten by redirected ones. A width of 80 gives margins 0 and 79.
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

// Restores without checking redirectActive, so it needs a BeginOutputRedirect before it; otherwise
// old saved values replace the live ones.
void EndOutputRedirect(vlDisplay* d) {
    d->cursorX = d->savedCursorX;
    d->cursorY = d->savedCursorY;
    d->leftMargin = d->savedLeftMargin;
    d->rightMargin = d->savedRightMargin;
    d->layersOn = d->savedLayersOn;
    d->redirectActive = 0;
}

// Also counts layerScale, whereas the update functions below scale for autoScale alone.
int DisplayIsScaled(const vlDisplay* d) {
    return (d->autoScale || d->layerScale) && d->scaleWidth != 0 && d->scaleHeight != 0 ? 1 : 0;
}

void (*VideoRefreshHook)(vlDisplay* display) = nullptr;
int (*VideoOnDisplayHook)(vlDisplay* display) = nullptr;
void (*StopDisplayVideosHook)(vlState* vm, vlDisplay* display) = nullptr;
int (*VideoAtPointHook)(vlDisplay* display, int32_t x, int32_t y) = nullptr;
void (*ScaleDisplayVideosHook)(vlState* vm, vlDisplay* display, uint32_t flags) = nullptr;
void (*HoldDisplayVideosHook)(vlDisplay* display, int hold) = nullptr;

void UpdateDisplayRect(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* d, int32_t dx, int32_t dy, int32_t width,
                       int32_t height, uint32_t flags) {
    if (src == nullptr || d == nullptr) return;
    if (d->refreshSuspended && !(flags & UPD_FORCE)) return;
    const int32_t srcW = GetPlatformAttr(src, PATTR_BITMAP_WIDTH), srcH = GetPlatformAttr(src, PATTR_BITMAP_HEIGHT);
    // Scaling always sends the whole source and ignores the given rectangle: with a 640 x 480
    // source and a 1280 x 960 scale size, even a 10 x 10 update stretches the full picture. A
    // source already at the scale size goes out one to one below.
    if ((flags & UPD_SCALE) && d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0 &&
        !(srcW == d->scaleWidth && srcH == d->scaleHeight)) {
        BlitToDisplay(src, 0, 0, d, 0, 0, srcW, srcH, d->scaleWidth, d->scaleHeight, flags);
        return;
    }
    BlitToDisplay(src, sx, sy, d, dx, dy, width, height, 0, 0, flags);
}

void UpdateDisplayRects(vlBitMap* src, const vlBlitRect* rects, int32_t count, vlDisplay* d, uint32_t flags) {
    if (src == nullptr || d == nullptr || count < 1) return;
    if (d->refreshSuspended && !(flags & UPD_FORCE)) return;
    if ((flags & UPD_SCALE) && d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0) {
        // Goes one by one because UpdateDisplayRect decides from the source's size whether to
        // stretch.
        for (int32_t i = 0; i < count; i++) {
            const vlBlitRect& r = rects[i];
            UpdateDisplayRect(src, r.srcX, r.srcY, d, r.dstX, r.dstY, r.width, r.height, flags);
        }
        return;
    }
    BlitRectsToDisplay(src, rects, count, d, flags);
}

// The early false returns leave both the copy and the window untouched, so the caller must not
// take the copy as done.
bool CopyAndUpdateDisplayRects(vlBitMap* src, vlBitMap* copy, const vlBlitRect* rects, int32_t count, int32_t showX,
                               int32_t showY, vlDisplay* d, uint32_t flags) {
    if (src == nullptr || copy == nullptr || d == nullptr || count < 1) return false;
    if (d->refreshSuspended && !(flags & UPD_FORCE)) return false;
    if ((flags & UPD_SCALE) && d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0) return false;
    return CopyRectsToDisplay(src, copy, rects, count, showX, showY, d, flags);
}

// Without reallocate the buffers keep their present size, and the back buffer is refreshed only
// for an auto-scaled display.
int CopyBGPicToDisplayBuffers(vlDisplay* d, vlBGPic* b, int reallocate) {
    if (reallocate) {
        if (d->backgroundCopy != nullptr) FreeVLBitMap(d->backgroundCopy);
        if (d->backBuffer != nullptr) FreeVLBitMap(d->backBuffer);
        d->backgroundCopy = AllocVLBitMapPlain(b->displayedWidth, b->displayedHeight);
        d->backBuffer = AllocVLBitMapPlain(b->displayedWidth, b->displayedHeight);
        // Both buffers or neither: if one allocation fails the other is freed and both pointers
        // become null, so no freed bitmap stays reachable.
        if (d->backgroundCopy == nullptr || d->backBuffer == nullptr) {
            if (d->backgroundCopy != nullptr) FreeVLBitMap(d->backgroundCopy);
            if (d->backBuffer != nullptr) FreeVLBitMap(d->backBuffer);
            d->backgroundCopy = d->backBuffer = nullptr;
            return ERR_MEM;
        }
        if (b->displayed.bitmap != nullptr) PrefaultVLBitMap(d->backgroundCopy);
    }
    vlBitMap* picture = b->displayed.bitmap;
    // Having no picture to copy counts as success, not as an error.
    if (picture == nullptr || d->backgroundCopy == nullptr) return 0;
    BltBitMap(picture, 0, 0, d->backgroundCopy, 0, 0, b->displayedWidth, b->displayedHeight);
    // A new back buffer starts as the picture too, never as whatever its
    // memory held.
    if ((reallocate || (d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0)) && d->backBuffer != nullptr) {
        BltBitMap(picture, 0, 0, d->backBuffer, 0, 0, b->displayedWidth, b->displayedHeight);
    }
    return 0;
}

// The result is one of the display's own buffers, so the caller must not free it, and it is null
// when that buffer was not allocated.
vlBitMap* GetBGPicComposite(vlState* vm, vlDisplay* d, vlBGPic* b) {
    if (IsListEmpty(&b->layers) && IsListEmpty(&b->sprites)) {
        // An auto-scaled display shows its whole back buffer at every
        // composition, so the back buffer holds the picture as well, also
        // right after the last layer went.
        if (d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0 && d->backBuffer != nullptr &&
            d->backgroundCopy != nullptr)
            BltBitMap(d->backgroundCopy, 0, 0, d->backBuffer, 0, 0, b->displayedWidth, b->displayedHeight);
        return d->backgroundCopy;
    }
    // Layers and sprites are composed into the back buffer, which leaves backgroundCopy as the
    // plain picture.
    Redraw(vm, d, b, d->backBuffer, 0, 0, b->displayedWidth, b->displayedHeight, 0);
    return d->backBuffer;
}

void ClearDisplayBorders(vlDisplay* d) {
    const int32_t l = d->stripLeft, t = d->stripTop, r = d->stripRight, b = d->stripBottom;
    const int32_t w = d->width, h = d->height;
    // The strips lie in window coordinates, before the picture's offset.
    const int32_t x0 = -d->contentLeft, y0 = -d->contentTop;
    if (l != 0) FillDisplayRect(d, x0, y0, l, h, 0);
    if (t != 0) FillDisplayRect(d, x0, y0, w, t, 0);
    if (r != 0) FillDisplayRect(d, x0 + w - r, y0, r, h, 0);
    if (b != 0) FillDisplayRect(d, x0, y0 + h - b, w, b, 0);
}

void CopyDisplayAlphaToBitmap(vlDisplay* d, vlBitMap* bitmap) {
    vlBitMapLock lock{};
    if (!LockVLBitMap(bitmap, &lock)) return;
    const vlBGPic* b = d->bgpic;
    // An auto-scaled display passes over its shapeAlpha and uses the picture's own alpha plane.
    const vlPlane* alpha = d->shapeAlpha != nullptr && !d->autoScale ? d->shapeAlpha : (b ? b->displayed.alpha : nullptr);
    if (alpha != nullptr && alpha->memory != nullptr && lock.bytesPerPixel == 4) {
        // The alpha byte's place in the pixel's four bytes.
        const int at = lock.format == PIXFMT_ARGB32 || lock.format == PIXFMT_ABGR32 ? 0 : 3;
        const int32_t width = std::min(b->displayedWidth, lock.width);
        int32_t height = std::min(b->displayedHeight, lock.height);
        // A row count of 0 or less sets no limit; otherwise rows beyond the plane are not read.
        if (alpha->rows > 0) height = std::min(height, alpha->rows);
        auto* base = static_cast<uint8_t*>(lock.base);
        for (int32_t y = 0; y < height; y++) {
            const uint8_t* from = alpha->memory + int64_t{y} * alpha->bytesPerRow;
            // rowLength counts pixels, hence the factor 4: row 2 of a 640 pixel wide row with the
            // alpha byte at 3 starts at byte 5123.
            uint8_t* to = base + int64_t{y} * lock.rowLength * 4 + at;
            for (int32_t x = 0; x < width && x < alpha->bytesPerRow; x++) to[int64_t{x} * 4] = from[x];
        }
    }
    // Reached with or without an alpha plane, so a successful lock is always released.
    UnLockVLBitMap(&lock);
}

// Borders come first and videos last, and the video hook runs even when there was no picture to
// show.
void RedrawDisplay(vlState* vm, vlDisplay* d, uint32_t flags) {
    if (d == nullptr) return;
    ClearDisplayBorders(d);
    if (d->doubleBuffer || d->parkedDoubleBuffer) {
        CopyBufferToOutput(d, 1, flags);
    } else if (vlBGPic* b = d->bgpic) {
        // Without a composite the recorded rectangles stay in place for a later composition.
        if (vlBitMap* picture = GetBGPicComposite(vm, d, b)) {
            // The whole picture is composed: nothing recorded is left to
            // compose, and the window holds nothing else.
            d->composeCount = 0;
            ComposedWholePicture(d);
            // A picture with an alpha channel shows through its window.
            if (b->displayed.alpha != nullptr) CopyDisplayAlphaToBitmap(d, picture);
            UpdateDisplayRect(picture, 0, 0, d, 0, 0, b->displayedWidth, b->displayedHeight,
                              flags | UPD_SCALE | VL_BLIT_NOALPHAWINDOW);
        }
    }
    if (VideoRefreshHook != nullptr) VideoRefreshHook(d);
}

void NotifySatellitesOfSize(vlDisplay* d) {
    // A local array: a receiver that needs the size after the call must copy it.
    const int32_t size[2] = {d->width, d->height};
    CallSatellites(d, VL_SAT_SIZE, size);
}
