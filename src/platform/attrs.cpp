#include "platform/attrs.h"

#include <atomic>

#include "host/memory.h"
#include "platform/output.h"
#include "platform/platform.h"

namespace {

std::atomic<uint32_t> gHeldQualifiers{0};

}  // namespace

int32_t GetPlatformAttr(const void* object, uint32_t number) {
    switch (number) {
    case PATTR_CONST12:
    case PATTR_CONST13:
        return 16;
    case PATTR_OUTPUT_CONSOLE:
        return OutputGoesToConsole();
    case PATTR_OUTPUT_LINEFEED:
        return LastOutputEndedWithLineFeed();
    default:
        // Bitmap, plane, display and screen numbers answer once those
        // objects exist; without an object every number gives 0.
        (void)object;
        return 0;
    }
}

void SetPlatformAttr(void*, uint32_t number, int32_t value) {
    switch (number) {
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
