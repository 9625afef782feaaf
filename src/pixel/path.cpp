#include "pixel/path.h"

namespace {

vlPixelPath DetectBest() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return vlPixelPath::Avx2;
#endif
    return vlPixelPath::Portable;
}

}  // namespace

namespace vlpixel {
vlPixelPath gPath = DetectBest();
}  // namespace vlpixel

vlPixelPath PixelBestPath() {
    static const vlPixelPath best = DetectBest();
    return best;
}

void PixelSetPath(vlPixelPath path) {
    const vlPixelPath best = PixelBestPath();
    vlpixel::gPath = static_cast<int>(path) > static_cast<int>(best) ? best : path;
}

vlPixelPath PixelGetPath() { return vlpixel::gPath; }
