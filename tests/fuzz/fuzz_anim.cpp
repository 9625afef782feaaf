// Fuzz target of the anim file front end and the system's animation class
// (libavformat and libavcodec): any bytes open as an anim whose frames load
// (in order, then a few backwards, which seeks), or are refused, without
// reading outside the file or allocating more than the frames the input
// can fill.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_file.h"
#include "media/animfile.h"
#include "platform/gif.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("anim.bin", data, size);
    // GIF screens the reader takes but that are too large to fuzz quickly
    // (its own target covers them).
    int32_t screenWidth = 0, screenHeight = 0, images = 0;
    OpenGIFAnim(path.c_str(), &screenWidth, &screenHeight, &images, 1);
    if (uint64_t(screenWidth) * uint64_t(screenHeight) > (uint64_t(1) << 20)) return 0;
    vlAnimHandle* handle = nullptr;
    int32_t width = 0, height = 0, frames = 0, alpha = 0;
    if (OpenAnimFile(path.c_str(), 0, &handle, &width, &height, &frames, &alpha) != 0) return 0;
    if (handle == nullptr || width < 1 || height < 1 || frames < 1) std::abort();
    // Frames too large to fuzz quickly are only opened.
    if (uint64_t(width) * uint64_t(height) <= (uint64_t(1) << 20)) {
        const int32_t count = std::min(frames, 64);
        for (int32_t i = 0; i < count; i++) {
            FreeAnimFileFrame(handle, ReadAnimFileFrame(handle, i, 0));
            GetAnimFileFrameDelay(handle, i);
        }
        for (int32_t i = count - 1; i >= 0; i -= 3) FreeAnimFileFrame(handle, ReadAnimFileFrame(handle, i, 0));
    }
    CloseAnimFile(handle);
    return 0;
}
