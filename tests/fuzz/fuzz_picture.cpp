// Fuzz target of the picture header sniffer: any bytes give a format with a
// positive size the bytes can hold, or none, without reading outside them
// and without looping.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/picture.h"

namespace {

struct ExactSource final : vlPictureSource {
    const uint8_t* data;
    size_t size;
    size_t reads = 0;
    size_t ReadAt(uint64_t offset, void* out, size_t count) override {
        // Every read moves the sniffer forward; far more reads than bytes
        // would mean it is going round in circles.
        if (++reads > 4 * size + 64) std::abort();
        if (offset >= size) return 0;
        const size_t n = count < size - offset ? count : size_t(size - offset);
        std::memcpy(out, data + offset, n);
        return n;
    }
    uint64_t Size() override { return size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: a read past the end is a sanitizer report.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    ExactSource source;
    source.data = copy.get();
    source.size = size;
    int32_t width = -1, height = -1, alpha = -1;
    const vlPictureFormat format = SniffPictureSize(&source, &width, &height, &alpha);
    if (format != VL_PICFMT_NONE && (width <= 0 || height <= 0 || (alpha != 0 && alpha != 1))) std::abort();
    return 0;
}
