// Helpers shared by the displacement kernels (water ripple, swirl): the
// accumulated sine and cosine tables, the snapshots a kernel reads while it
// rewrites a picture in place, coordinates held inside a picture, and the
// channel blend that has no shortcut for the weights 0 and 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel/byteorder.h"
#include "pixel/format.h"
#include "pixel/frame.h"
#include "pixel/internal.h"

namespace vlpixel {

// Entries of the sine and cosine tables: the angles 0, 0.001, 0.002, ...
// accumulated by repeated double addition, just beyond 2 pi.
inline constexpr int32_t kWaveTableEntries = 6300;

// Fills sines (and cosines, when given) for the accumulated angles.
void FillWaveTables(double* sines, double* cosines);

// floor(sqrt(v)) exactly, for every 64-bit v.
int64_t FloorSqrt64(uint64_t v);

// trunc(v) held inside 0 .. count - 1; NaN gives 0. Equal to truncating
// first and clamping after wherever the truncation fits an integer.
inline int32_t HoldIndex(double v, int32_t count) {
    if (!(v > -1.0)) return 0;
    if (v >= count) return count - 1;
    return static_cast<int32_t>(v);
}

// Copies the kernel reads instead of the pictures it rewrites, made through
// the platform's allocation pair and released together.
class Snapshots {
public:
    Snapshots() = default;
    Snapshots(const Snapshots&) = delete;
    Snapshots& operator=(const Snapshots&) = delete;
    ~Snapshots() {
        for (int k = 0; k < count_; ++k) vlPixelHost.FreeMemory(blocks_[k]);
    }
    // A copy of rows x rowBytes bytes from memory, or NULL when it cannot
    // be had (the copies made so far stay until the destructor).
    const uint8_t* Take(const void* memory, int64_t rows, int64_t rowBytes) {
        size_t bytes;
        if (rows < 0 || rowBytes < 0 ||
            __builtin_mul_overflow(static_cast<size_t>(rows), static_cast<size_t>(rowBytes), &bytes))
            return nullptr;
        void* copy = vlPixelHost.AllocMemory(bytes, 0);
        if (!copy) return nullptr;
        if (bytes) std::memcpy(copy, memory, bytes);
        blocks_[count_++] = copy;
        return static_cast<const uint8_t*>(copy);
    }

private:
    void* blocks_[3] = {};
    int count_ = 0;
};

// One channel d + ((s - d) x w >> 8), the shift arithmetic, for any weight
// (0 and 255 included), kept to its low byte.
inline uint32_t MixChannel(uint32_t d, uint32_t s, int32_t w) {
    const int64_t di = static_cast<int64_t>(d), si = static_cast<int64_t>(s);
    return static_cast<uint32_t>(di + (((si - di) * w) >> 8)) & 0xFF;
}

// The blend of two pictures' pixels with weight w for the source: the
// colour channels through the ARGB32 word (32 bits, alpha byte 0), the
// RGB16 channels widened to 0..248 / 0..252 (15 and 16 bits), or each byte
// (24 bits).
inline uint32_t MixPixel32(vlPixelFormat f, uint32_t back, uint32_t src, int32_t w) {
    const uint32_t d = Pixel32ToARGB(f, back), s = Pixel32ToARGB(f, src);
    const uint32_t r = MixChannel((d >> 16) & 0xFF, (s >> 16) & 0xFF, w);
    const uint32_t g = MixChannel((d >> 8) & 0xFF, (s >> 8) & 0xFF, w);
    const uint32_t b = MixChannel(d & 0xFF, s & 0xFF, w);
    return ARGBToPixel32(f, (r << 16) | (g << 8) | b);
}
inline uint32_t MixPixel16(vlPixelFormat f, uint32_t back, uint32_t src, int32_t w) {
    const uint32_t d = Pixel16ToRGB16(f, back), s = Pixel16ToRGB16(f, src);
    const uint32_t r = MixChannel((d >> 8) & 0xF8, (s >> 8) & 0xF8, w);
    const uint32_t g = MixChannel((d >> 3) & 0xFC, (s >> 3) & 0xFC, w);
    const uint32_t b = MixChannel((d << 3) & 0xF8, (s << 3) & 0xF8, w);
    return RGB16ToPixel16(f, ((r << 8) & 0xF800) | ((g << 3) & 0x7E0) | (b >> 3));
}

// Pixel access by depth for the displacement kernels: whole pixels copied
// unconverted, and the blend above.
template <int Bpp>
inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    std::memcpy(d, s, Bpp);
}
template <int Bpp>
inline void MixPixel(vlPixelFormat f, uint8_t* d, const uint8_t* back, const uint8_t* src, int32_t w) {
    if constexpr (Bpp == 4) {
        StorePixel32(d, MixPixel32(f, LoadPixel32(back), LoadPixel32(src), w));
    } else if constexpr (Bpp == 2) {
        StorePixel16(d, MixPixel16(f, LoadPixel16(back), LoadPixel16(src), w));
    } else {
        for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(MixChannel(back[k], src[k], w));
    }
}

// Coordinates of a chunk of one row, worked out before the pixels are
// written: the source column and row of every destination pixel, and
// whether its pixel was copied on the way.
inline constexpr int32_t kChunk = 256;
struct Chunk {
    int32_t x[kChunk];
    int32_t y[kChunk];
    bool copied[kChunk];
};

}  // namespace vlpixel
