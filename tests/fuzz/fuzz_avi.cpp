// Fuzz target of the AVI reader: any bytes either fail to open or give a
// file whose frames load in order and out of order (through its index or
// by scanning) without reading outside the file or writing past the
// buffers a chunk needs, and without allocating more than a frame of the
// file's size and a few times the file's bytes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_file.h"
#include "media/avireader.h"
#include "platform/platform.h"

namespace {

// The largest block the reader may take now.
size_t gLimit = 0;

bool AbortAboveLimit(size_t size) {
    if (size > gLimit) std::abort();
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("video.avi", data, size);
    gLimit = 16 * size + (size_t(1) << 16);
    AllocMemoryFailsForTesting = AbortAboveLimit;
    int32_t width = 0, height = 0, frames = 0;
    vlAVIReader* r = OpenAVIAnim(path.c_str(), &width, &height, &frames);
    if (r == nullptr) return 0;
    if (width < 1 || height < 1 || frames < 1) std::abort();
    if (uint64_t(width) * uint64_t(height) <= (uint64_t(1) << 20)) {
        gLimit += size_t(width) * size_t(height) * 4;
        const int32_t count = std::min(frames, 32);
        for (int32_t i = 0; i < count; i++) FreeMemory(LoadAVIFrame(r, i));
        for (int32_t i = count - 1; i >= 0; i -= 3) FreeMemory(LoadAVIFrame(r, i));
        FreeMemory(LoadAVIFrame(r, frames - 1));
    }
    CloseAVIAnim(r);
    return 0;
}
