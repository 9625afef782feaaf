// Fuzz target of the road LoadBrush, LoadBGPic and LoadAnim's picture
// fallback take: the image loader (LoadImageHandle) over a file, with no
// plug-in loaded, so every format reaches the player's own readers or the
// system's (SDL2_image: PNG, GIF, BMP, TIFF, PCX, TGA, XPM, PNM, WebP and
// the rest), after the size query IsPicture asks (ProbeImageFile). Any
// bytes load as a picture whose pixels can be read and made a bitmap, or
// are refused, without reading outside the file, and the size query
// agrees with the load.

#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_file.h"
#include "host/memory.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "plugins/imagehandle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("picture.bin", data, size);
    int32_t vector = 0, probedWidth = 0, probedHeight = 0, probedAlpha = 0;
    const int known = ProbeImageFile(path.c_str(), &vector, &probedWidth, &probedHeight, &probedAlpha);
    // Pictures the readers take but that are too large to fuzz quickly are
    // only asked for their size.
    if (known && uint64_t(probedWidth) * uint64_t(probedHeight) > (uint64_t(1) << 22)) return 0;
    // LoadBrush's load with {LoadAlpha = True} (alpha mode 1) and without.
    for (int alphaMode : {2, 1}) {
        vlImageHandle* handle = nullptr;
        vlPlane* alpha = nullptr;
        int32_t key = -1, width = 0, height = 0, rowLength = 0, hasAlpha = 0, isVector = 0;
        if (LoadImageHandle(path.c_str(), nullptr, -1, 0, alphaMode, 0, 0, 0, &handle, &alpha, nullptr, &key, &width,
                            &height, &rowLength, &hasAlpha, &isVector) != 0)
            continue;
        if (handle == nullptr || width < 1 || height < 1 || rowLength < width) std::abort();
        // A picture that loads answers the size query with its size.
        if (!known || probedWidth != width || probedHeight != height) std::abort();
        if (hasAlpha != 0 && alphaMode != 0 && alpha == nullptr) std::abort();
        vlBitMap* bitmap = nullptr;
        vlPlane* mask = nullptr;
        if (CreateVLBitMapFromRGB(GetImagePixels(handle), key, width, height, rowLength, 0, &bitmap,
                                  key != -1 ? &mask : nullptr) == 0) {
            FreeVLBitMap(bitmap);
            FreeMaskBitMap(mask);
        }
        FreeAlphaBitMap(alpha);
        ReleaseImageHandle(handle);
    }
    return 0;
}
