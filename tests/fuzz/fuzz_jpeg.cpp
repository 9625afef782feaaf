// Fuzz target of the JPEG decoder: any bytes decode from memory, or are
// refused, without reading outside them; the header alone never allocates
// pixels, and a decode gives the header's size.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/jpeg.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // length 0 names a file
    // An exact-size copy: a read past the end is a sanitizer report.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), data, size);
    uint32_t width = 0, height = 0;
    if (DecodeJPEG(copy.get(), size, &width, &height, nullptr) != 0) return 0;
    // Pictures the decoder takes but that are too large to fuzz quickly.
    if (uint64_t(width) * height > (uint64_t(1) << 22)) return 0;
    uint32_t w = 0, h = 0;
    uint32_t* pixels = nullptr;
    if (DecodeJPEG(copy.get(), size, &w, &h, &pixels) == 0) {
        if (pixels == nullptr || w != width || h != height) std::abort();
        // Every pixel was written, the alpha byte 0.
        for (size_t i = 0; i < size_t(w) * h; i++) {
            if (pixels[i] >> 24 != 0) std::abort();
        }
    } else if (pixels != nullptr) {
        std::abort();
    }
    FreeMemory(pixels);
    return 0;
}
