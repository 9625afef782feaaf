/*
 * Detects the processor's abilities during static initialisation and keeps the kernels' path and
 * the gather choice in two process-wide variables that the setters change.
 */
#include "pixel/path.h"

namespace {

vlPixelPath DetectBest() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return vlPixelPath::Avx2;
#endif
    return vlPixelPath::Portable;
}

bool GathersPay() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return !__builtin_cpu_is("amd");
#else
    return true;
#endif
}

}  // namespace

namespace vlpixel {
vlPixelPath gPath = DetectBest();
bool gGathers = GathersPay();
}  // namespace vlpixel

vlPixelPath PixelBestPath() {
    // Detected on the first call and kept, whatever gPath is later set to.
    static const vlPixelPath best = DetectBest();
    return best;
}

void PixelSetPath(vlPixelPath path) {
    const vlPixelPath best = PixelBestPath();
    // The enum's order is the ranking: Avx2 (2) where the best is Portable (1) becomes Portable.
    vlpixel::gPath = static_cast<int>(path) > static_cast<int>(best) ? best : path;
}

vlPixelPath PixelGetPath() { return vlpixel::gPath; }

void PixelSetGathers(bool on) { vlpixel::gGathers = on; }

bool PixelGathers() { return vlpixel::gGathers; }
