// Fuzz target of the picture loader's HAM road: an ILBM whose CAMG chunk
// asks for HAM loads from memory (as a clipboard picture does), or is
// refused, without reading outside it. Other inputs are left to the
// system's readers and skipped here.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/picture.h"
#include "platform/platform.h"

namespace {

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The loader's question: a CAMG with the HAM bit before the BODY, inside
// the FORM.
bool AsksForHam(const uint8_t* d, size_t size) {
    if (size < 12 || std::memcmp(d, "FORM", 4) != 0 || std::memcmp(d + 8, "ILBM", 4) != 0) return false;
    const uint64_t end = std::min<uint64_t>(size, uint64_t(BE32(d + 4)) + 8);
    for (uint64_t pos = 12; pos + 8 <= end;) {
        const uint64_t length = BE32(d + pos + 4);
        if (std::memcmp(d + pos, "CAMG", 4) == 0) return length >= 4 && pos + 12 <= size && (BE32(d + pos + 8) & 0x800);
        if (std::memcmp(d + pos, "BODY", 4) == 0) return false;
        pos += 8 + length + (length & 1);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!AsksForHam(data, size)) return 0;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), data, size);
    const uint64_t token = RegisterMemoryWindow(copy.get(), size);
    char name[64];
    if (token == 0 || !MakeMemoryName(token, name, sizeof name)) std::abort();
    vlPictureData* picture = nullptr;
    uint32_t* palette = nullptr;
    int32_t width = 0, height = 0, alpha = 0;
    if (LoadPicture(name, nullptr, -1, 0, &picture, &palette, nullptr, &width, &height, &alpha) == 0) {
        if (picture == nullptr || picture->pixels == nullptr || width < 1 || height < 1) std::abort();
        FreeImageData(picture);
        FreeMemory(palette);
    }
    UnregisterMemoryWindow(token);
    return 0;
}
