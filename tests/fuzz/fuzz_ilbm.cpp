// Fuzz target of the ILBM reader: any file reads (its size first, then its
// pixels) or is refused, without reading outside it and without allocating
// more than its BODY can fill.

#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_file.h"
#include "platform/ilbm.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("picture.iff", data, size);
    int32_t width = 0, height = 0;
    uint32_t* pixels = nullptr;
    if (ReadILBM(path.c_str(), &width, &height, &pixels, 1) != 0) return 0;
    if (pixels != nullptr || width < 1 || height < 1) std::abort();
    int32_t w = 0, h = 0;
    if (ReadILBM(path.c_str(), &w, &h, &pixels, 0) == 0) {
        if (pixels == nullptr || w != width || h != height) std::abort();
    } else if (pixels != nullptr) {
        std::abort();
    }
    FreeMemory(pixels);
    return 0;
}
