// Fuzz target of the IFF ANIM reader: any bytes either fail to open or give
// an anim whose frames decode (in order, then backwards, which replays)
// with both deinterlace modes, without reading outside a DLTA or the file
// or writing outside the plane buffers.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_file.h"
#include "media/animiff.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("anim.iff", data, size);
    for (int32_t deinterlace : {0, 1}) {
        int32_t width = 0, height = 0, frames = 0;
        vlIFFAnim* a = OpenIFFAnim(path.c_str(), deinterlace, &width, &height, &frames);
        if (a == nullptr) return 0;
        if (width < 1 || height < 1 || frames < 1) std::abort();
        // Pictures too large to fuzz quickly are only opened.
        if (uint64_t(width) * uint64_t(height) <= (uint64_t(1) << 20)) {
            const int32_t count = std::min(frames, 48);
            for (int32_t i = 0; i < count; i++) {
                FreeMemory(LoadIFFAnimFrame(a, i));
                GetIFFAnimFrameDelay(a, i);
            }
            for (int32_t i = count - 1; i >= 0; i -= 5) FreeMemory(LoadIFFAnimFrame(a, i));
        }
        CloseIFFAnim(a);
    }
    return 0;
}
