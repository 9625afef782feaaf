// Fuzz target of the road LoadAnim and LoadSprite take: the anim readers as
// the anim library installs them (plug-ins, the IFF ANIM, GIF and AVI
// readers, then libav's), opened with the load's memory budget and every
// frame read and made a bitmap as the load makes them; a file no reader
// takes goes to the image loader as a still picture (LoadImageHandle), as
// the load's fallback does. Any bytes load, or are refused, without reading
// outside the file or allocating more than the budget the file gives.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_file.h"
#include "image/animload.h"
#include "media/animfile.h"
#include "platform/bitmap.h"
#include "platform/gif.h"
#include "platform/pblit.h"
#include "plugins/imagehandle.h"
#include "vm/errcodes.h"

namespace {

// A frame or picture made a bitmap with the key colour, as the load makes
// it, and let go.
void MakeBitmap(const uint32_t* argb, int32_t width, int32_t height, int32_t rowLength, int32_t key) {
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    if (CreateVLBitMapFromRGB(argb, key, width, height, rowLength, 0, &bitmap, key != -1 ? &mask : nullptr) == 0) {
        FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("anim.bin", data, size);
    // GIF screens the reader takes but that are too large to fuzz quickly
    // (its own target covers them).
    int32_t screenWidth = 0, screenHeight = 0, images = 0;
    OpenGIFAnim(path.c_str(), &screenWidth, &screenHeight, &images, 1);
    if (uint64_t(screenWidth) * uint64_t(screenHeight) > (uint64_t(1) << 20)) return 0;
    const vlAnimLoadLimit limit = {AnimFrameMemoryBudget(size), -1, 0, 0, 1, 0};
    vlAnimHandle* handle = nullptr;
    int32_t width = 0, height = 0, frames = 0, alpha = 0;
    const int opened = OpenAnimFile(path.c_str(), 0, &handle, &width, &height, &frames, &alpha, &limit);
    if (opened == ERR_MEM) return 0;
    if (opened == 0) {
        if (handle == nullptr || width < 1 || height < 1 || frames < 1) std::abort();
        // The load counts what it will hold before it reads a frame.
        if (CheckAnimFileLoad(&limit, width, height, frames, AnimFileWorkBytes(handle)) == 0 &&
            uint64_t(width) * uint64_t(height) <= (uint64_t(1) << 20)) {
            const int32_t count = std::min(frames, 64);
            for (int32_t i = 0; i < count; i++) {
                uint32_t* frame = ReadAnimFileFrame(handle, i, 0);
                if (frame != nullptr) MakeBitmap(frame, width, height, width, -1);
                FreeAnimFileFrame(handle, frame);
                GetAnimFileFrameDelay(handle, i);
            }
        }
        CloseAnimFile(handle);
        return 0;
    }
    // The still picture, unless it is too large to fuzz quickly.
    int32_t vector = 0, probedWidth = 0, probedHeight = 0, probedAlpha = 0;
    if (ProbeImageFile(path.c_str(), &vector, &probedWidth, &probedHeight, &probedAlpha) &&
        uint64_t(probedWidth) * uint64_t(probedHeight) > (uint64_t(1) << 20))
        return 0;
    vlImageHandle* image = nullptr;
    vlPlane* alphaPlane = nullptr;
    int32_t key = -1, rowLength = 0, hasAlpha = 0, isVector = 0;
    if (LoadImageHandle(path.c_str(), nullptr, -1, 0, 0, 0, 0, 0, &image, &alphaPlane, nullptr, &key, &width,
                        &height, &rowLength, &hasAlpha, &isVector) == 0) {
        if (image == nullptr || width < 1 || height < 1 || rowLength < width) std::abort();
        MakeBitmap(GetImagePixels(image), width, height, rowLength, key);
        FreeAlphaBitMap(alphaPlane);
        ReleaseImageHandle(image);
    }
    return 0;
}
