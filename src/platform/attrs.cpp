#include "platform/attrs.h"

#include <atomic>

#include "host/memory.h"
#include "platform/bitmap.h"
#include "platform/output.h"
#include "platform/platform.h"

namespace {

std::atomic<uint32_t> gHeldQualifiers{0};

}  // namespace

int32_t GetPlatformAttr(const void* object, uint32_t number) {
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
    case PATTR_ALPHA_PLANE:
    case PATTR_MASK_PLANE:
    case PATTR_BITMAP_ROWLENGTH:
        return bitmap ? bitmap->rowLength : 0;
    case PATTR_MASK_BYTESPERROW:
        return bitmap ? MaskBytesPerRow(bitmap->rowLength) : 0;
    case PATTR_BITMAP_HEIGHT:
        return bitmap ? bitmap->height : 0;
    case PATTR_BITMAP_BITS:
        return bitmap ? bitmap->bytesPerPixel * 8 : 0;
    case PATTR_BITMAP_DISPLAYABLE:
        return bitmap ? bitmap->displayable : 0;
    case PATTR_BITMAP_ALPHA:
        return bitmap ? bitmap->alpha : 0;
    case PATTR_CONST12:
    case PATTR_CONST13:
        return 16;
    case PATTR_OUTPUT_CONSOLE:
        return OutputGoesToConsole();
    case PATTR_OUTPUT_LINEFEED:
        return LastOutputEndedWithLineFeed();
    default:
        // Display and screen numbers answer once those objects exist;
        // without an object every number gives 0.
        (void)object;
        return 0;
    }
}

void* GetPlatformAttrPtr(const void* object, uint32_t number) {
    const vlPlane* plane = static_cast<const vlPlane*>(object);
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
        // Each display's window takes the rate once displays exist.
        vlPlatform.fpsLimit = value != 0;
        break;
    default:
        break;
    }
}

uint32_t GetQualifiers() { return 0x80000000u | gHeldQualifiers.load(); }

void SetHeldQualifiers(uint32_t bits) { gHeldQualifiers.store(bits & 0x007F0000u); }

uint64_t AvailMemory(int kind) { return kind == 1 ? vlhost::AvailableBytes() : 0; }
