// Fuzz target of the clipboard reader: any clip, written raw through
// ":::clipboard", peeks and reads without reading outside it; a text clip
// gives a terminated text no longer than the clip.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/file.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    vlFile* f = FileOpen(":::clipboard", VL_MODE_WRITE);
    if (f == nullptr) std::abort();
    if (size > 0 && FileWrite(f, data, int32_t(size)) != int32_t(size)) std::abort();
    FileClose(f);

    int32_t peeked = -1;
    if (ClipboardPeek(nullptr, &peeked) != 0) std::abort();
    vlClipboardData clip{};
    int32_t type = -1;
    const int code = ClipboardRead(nullptr, &clip, &type);
    if (type != peeked) std::abort();
    if (code == 0 && type == VL_CLIPBOARD_TEXT) {
        if (clip.text == nullptr || std::strlen(clip.text) > size) std::abort();
    }
    FreeMemory(clip.text);
    if (clip.bitmap != nullptr) FreeVLBitMap(clip.bitmap);
    return 0;
}
