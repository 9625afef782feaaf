/*
 * Answers numbered attribute queries about bitmaps, planes, displays and the program's output, and
 * stores the few attributes that can be set. The number alone decides how the untyped object
 * pointer is read, so a caller has to pass the kind of object that number stands for. A null
 * object gives 0 for sizes and mouse positions, while screen queries then fall back to the default
 * screen. Unknown numbers read as 0 or null and are ignored when set. The qualifier bits are kept
 * apart, in one atomic word.
 */
#include "platform/attrs.h"

#include <atomic>

#include "host/memory.h"
#include "host/video.h"
#include "host/window.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/window.h"

namespace {

// Holds only bits that passed the mask in SetHeldQualifiers; the top bit is added on reading and
// is not stored here.
std::atomic<uint32_t> gHeldQualifiers{0};

// The mouse position inside a display. Host windows report positions in
// their inner area, so the frame is already taken off. Without a window
// the position last stored for the display stands.
int32_t DisplayMouse(const vlDisplay* d, bool vertical) {
    const vlPlatformWindow* rec = d ? d->window : nullptr;
    if (!rec) return 0;
    if (rec->window) {
        int x = 0, y = 0;
        vlhost::HostGetMousePos(rec->window, &x, &y);
        return vertical ? y : x;
    }
    return vertical ? rec->mouseY : rec->mouseX;
}

// Every display paces its frames at rate, or at its screen's own rate
// again for 0.
void SetAllRefreshRates(int32_t rate) {
    for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
        // With a monitor rate of 60, a rate of 50 stores 50 and a rate of 0 stores 60.
        if (d->window) d->window->refreshRate = rate != 0 ? rate : d->window->monitorRefreshRate;
    }
}

// The screen a display shows on (the one its window record names), or the
// default screen without a display.
vlhost::HostScreenInfo ScreenOf(const vlDisplay* d) {
    return vlhost::HostGetScreenInfo(d && d->window ? d->window->screen : DefaultScreen());
}

}  // namespace

int32_t GetPlatformAttr(const void* object, uint32_t number) {
    // Both casts are made before the number is looked at, which is harmless while nothing is read
    // through them: object may just as well be a display.
    const vlBitMap* bitmap = static_cast<const vlBitMap*>(object);
    const vlPlane* plane = static_cast<const vlPlane*>(object);
    switch (number) {
    case PATTR_BITMAP_WIDTH:
    case PATTR_BITMAP_WIDTH2:
        return bitmap ? bitmap->width : 0;
    case PATTR_ALPHA_ROWBYTES:
    case PATTR_MASK_ROWBYTES:
        // Full 32 bits: a 65536-pixel alpha row does not fit in 16.
        return plane ? plane->bytesPerRow : 0;
    case PATTR_BITMAP_ROWLENGTH_3:
    case PATTR_BITMAP_ROWLENGTH_4:
    case PATTR_BITMAP_ROWLENGTH:
        return bitmap ? bitmap->rowLength : 0;
    case PATTR_MASK_BYTESPERROW:
        // Takes a bitmap and derives the value from its row length, whereas PATTR_MASK_ROWBYTES
        // takes the plane and reads the stored one.
        return bitmap ? MaskBytesPerRow(bitmap->rowLength) : 0;
    case PATTR_BITMAP_HEIGHT:
        return bitmap ? bitmap->height : 0;
    case PATTR_BITMAP_BITS:
        // Counts storage bits: 3 bytes per pixel give 24.
        return bitmap ? bitmap->bytesPerPixel * 8 : 0;
    case PATTR_BITMAP_DISPLAYABLE:
        return bitmap ? bitmap->displayable : 0;
    case PATTR_BITMAP_ALPHA:
        return bitmap ? bitmap->alpha : 0;
    case PATTR_POINTER_WIDTH:
    case PATTR_POINTER_HEIGHT:
        return 16;
    case PATTR_OUTPUT_CONSOLE:
        return OutputGoesToConsole();
    case PATTR_OUTPUT_LINEFEED:
        return LastOutputEndedWithLineFeed();
    case PATTR_MOUSE_X:
        return DisplayMouse(static_cast<const vlDisplay*>(object), false);
    case PATTR_MOUSE_Y:
        return DisplayMouse(static_cast<const vlDisplay*>(object), true);
    case PATTR_REFRESH_RATE: {
        const vlDisplay* d = static_cast<const vlDisplay*>(object);
        return d && d->window ? d->window->refreshRate : 0;
    }
    case PATTR_SCREEN_DEPTH:
        return ScreenOf(static_cast<const vlDisplay*>(object)).depth;
    case PATTR_SCREEN_WIDTH:
        return ScreenOf(static_cast<const vlDisplay*>(object)).width;
    case PATTR_SCREEN_HEIGHT:
        return ScreenOf(static_cast<const vlDisplay*>(object)).height;
    case PATTR_SCREEN_TITLEHEIGHT:
        return ScreenOf(static_cast<const vlDisplay*>(object)).titleBarHeight + 1;
    default:
        return 0;
    }
}

void* GetPlatformAttrPtr(const void* object, uint32_t number) {
    const vlPlane* plane = static_cast<const vlPlane*>(object);
    // The number is tested before the plane is read, so an object of another kind is not touched.
    if (!plane || (number != PATTR_ALPHA_PLANE && number != PATTR_MASK_PLANE)) return nullptr;
    return plane->memory;
}

void SetPlatformAttr(void* object, uint32_t number, int32_t value) {
    switch (number) {
    case PATTR_BITMAP_ALPHA:
        if (object) static_cast<vlBitMap*>(object)->alpha = value;
        break;
    case PATTR_QUIT_CTRLC:
        vlPlatform.quitOnCtrlC = value;
        break;
    case PATTR_QUIT_LEFTCLICK:
        vlPlatform.quitOnLeftClick = value;
        break;
    case PATTR_QUIT_ESC:
        vlPlatform.quitOnEsc = value;
        break;
    case PATTR_REFRESH_RATE:
        // A value of 0 clears the limit flag, yet the displays still get their monitor's rate
        // below.
        vlPlatform.fpsLimit = value != 0;
        SetAllRefreshRates(value);
        break;
    default:
        break;
    }
}

// The top bit is set even with nothing held, so the result is never 0; a held 0x00010000 reads as
// 0x80010000.
uint32_t GetQualifiers() { return 0x80000000u | gHeldQualifiers.load(); }

// Replaces the whole set instead of merging into it, and keeps bits 16 to 22 only.
void SetHeldQualifiers(uint32_t bits) { gHeldQualifiers.store(bits & 0x007F0000u); }

uint64_t AvailMemory(int kind) { return kind == 1 ? vlhost::AvailableBytes() : 0; }
