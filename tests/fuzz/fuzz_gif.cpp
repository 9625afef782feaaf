// Fuzz target of the GIF reader: any bytes open as a GIF whose every frame
// loads (in order, then backwards), or are refused, without reading outside
// the file or allocating more than a canvas of the logical screen.

#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_file.h"
#include "platform/gif.h"
#include "platform/picture.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("anim.gif", data, size);
    int32_t width = 0, height = 0, frames = 0;
    if (OpenGIFAnim(path.c_str(), &width, &height, &frames, 1) != nullptr) std::abort();
    // Screens the reader takes but that are too large to fuzz quickly (a
    // larger one than the limit is refused before anything is allocated).
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > (uint64_t(1) << 20) && pixels <= VL_MAX_PICTURE_PIXELS) return 0;
    vlGIFAnim* anim = OpenGIFAnim(path.c_str(), &width, &height, &frames, 0);
    if (anim == nullptr) return 0;
    if (frames < 1 || width < 1 || height < 1) std::abort();
    for (int32_t pass = 0; pass < 2; pass++) {
        for (int32_t i = 0; i < frames; i++) {
            const int32_t n = pass == 0 ? i : frames - 1 - i;
            FreeMemory(LoadGIFFrame(anim, n));
            GetGIFFrameDelay(anim, n);
        }
    }
    CloseGIFAnim(anim);
    return 0;
}
