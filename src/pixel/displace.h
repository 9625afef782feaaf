// Helpers shared by the displacement kernels (water ripple, swirl): the
// accumulated sine and cosine tables, the snapshots a kernel reads while it
// rewrites a picture in place, coordinates held inside a picture, and the
// channel blend that has no shortcut for the weights 0 and 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel/avx2_displace.h"
#include "pixel/byteorder.h"
#include "pixel/format.h"
#include "pixel/frame.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/simd.h"
#include "vm/errcodes.h"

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

// What one call of a displacement kernel reads and writes, as its block
// gives it.
struct DisplaceIo {
    const void* src;            // NULL: a snapshot of the destination
    int32_t srcRowLength;
    const void* blend;          // a picture to blend from at the same points, or NULL
    int32_t blendRowLength;
    int32_t weight;             // of the source in the blend
    void* dst;
    int32_t dstRowLength;
    int32_t height;
    vlPixelFormat format;
    const uint8_t* srcAlpha;    // not NULL: the alpha path
    int32_t srcAlphaBytesPerRow;
    uint8_t* dstAlpha;
    int32_t dstAlphaBytesPerRow;
    const uint8_t* srcMask;     // NULL: a snapshot of the destination mask
    int32_t srcMaskBytesPerRow;
    uint8_t* dstMask;
    int32_t dstMaskBytesPerRow;
    uint32_t keep;              // alpha path: the destination alpha is a x keep / 255
    uint8_t* rowCopy;           // not NULL: finished rows are copied on here
    int32_t rowCopyLength;      // pixels per row
    const uint32_t* pairs;      // the blend and the source picture as pixel pairs, or NULL
    int32_t pairRowLength;
};

// The pixel rule the ripple and the swirl share, given each destination
// pixel's source point (X, Y):
// - alpha path: source alpha a at the point; 0 clears the destination
//   alpha and keeps the pixel, otherwise the pixel is copied and the
//   destination alpha becomes a x keep / 255;
// - otherwise the pixel is copied, or blended over the blend picture's
//   pixel at the point, and the destination mask bit and alpha byte take
//   the source's. The 32-bit blend reads the pixel pairs instead of the
//   two pictures where it is given them, on the AVX2 path.
// A picture, mask or alpha plane rewritten in place is read from a
// snapshot, with the destination's row length and strides.
template <int Bpp>
class Displacer {
public:
    explicit Displacer(const DisplaceIo& io) : io_(io) {}

    // Takes the snapshots; 0, or ERR_MEM with nothing changed.
    int Prepare() {
        const int32_t dstRowBytes = io_.dstRowLength * Bpp;
        src_ = static_cast<const uint8_t*>(io_.src);
        srcRowBytes_ = io_.srcRowLength * Bpp;
        if (!src_) {
            if (!(src_ = snaps_.Take(io_.dst, io_.height, dstRowBytes))) return ERR_MEM;
            srcRowBytes_ = dstRowBytes;
        }
        // Pairs stand for a source given, not for a snapshot.
        if (io_.pairs && io_.src && int64_t{io_.height} * io_.pairRowLength <= INT32_MAX) pairs_ = io_.pairs;
        mask_ = io_.srcMask, maskBpr_ = io_.srcMaskBytesPerRow;
        alpha_ = io_.srcAlpha, alphaBpr_ = io_.srcAlphaBytesPerRow;
        if (!io_.srcAlpha) {
            if (io_.dstMask && !mask_) {
                if (!(mask_ = snaps_.Take(io_.dstMask, io_.height, io_.dstMaskBytesPerRow))) return ERR_MEM;
                maskBpr_ = io_.dstMaskBytesPerRow;
            }
            if (io_.dstAlpha) {
                if (!(alpha_ = snaps_.Take(io_.dstAlpha, io_.height, io_.dstAlphaBytesPerRow))) return ERR_MEM;
                alphaBpr_ = io_.dstAlphaBytesPerRow;
            }
        }
        return 0;
    }

    // The source pixels as read (for the vector rows' direct copies).
    const uint8_t* Source() const { return src_; }
    int32_t SourceRowLength() const { return srcRowBytes_ / Bpp; }

    // Selects destination row y; returns its pixels.
    uint8_t* Row(int32_t y) {
        drow_ = static_cast<uint8_t*>(io_.dst) + static_cast<ptrdiff_t>(y) * io_.dstRowLength * Bpp;
        dmask_ = io_.dstMask ? PlaneRow(io_.dstMask, io_.dstMaskBytesPerRow, y) : nullptr;
        dalpha_ = io_.dstAlpha ? PlaneRow(io_.dstAlpha, io_.dstAlphaBytesPerRow, y) : nullptr;
        return drow_;
    }
    bool Planes() const { return dmask_ || dalpha_; }

    // Columns x .. x + width - 1 of rows y .. y + n - 1, finished, copied
    // on to the row copy (when there is one). On the faster paths 32-bit
    // pixels go around the cache, which then keeps the pictures being read
    // (FinishCopies orders them before what follows).
    void CopyOn(int32_t y, int32_t n, int32_t x, int32_t width) const {
        if (!io_.rowCopy) return;
        for (int32_t r = y; r < y + n; ++r) {
            uint8_t* d = io_.rowCopy + (static_cast<ptrdiff_t>(r) * io_.rowCopyLength + x) * Bpp;
            const uint8_t* s =
                static_cast<const uint8_t*>(io_.dst) + (static_cast<ptrdiff_t>(r) * io_.dstRowLength + x) * Bpp;
            if (Bpp == 4 && gPath == vlPixelPath::Avx2) avx2::StreamPixels32(d, s, width);
            else std::memcpy(d, s, static_cast<size_t>(width) * Bpp);
        }
    }
    void FinishCopies() const {
        if (io_.rowCopy && Bpp == 4 && gPath == vlPixelPath::Avx2) avx2::StreamFence();
    }

    // Pixel x of the row from the source point (X, Y).
    void Pixel(int32_t x, int32_t X, int32_t Y) const {
        const uint8_t* s = src_ + static_cast<ptrdiff_t>(Y) * srcRowBytes_ + static_cast<ptrdiff_t>(X) * Bpp;
        uint8_t* d = drow_ + static_cast<ptrdiff_t>(x) * Bpp;
        if (io_.srcAlpha) {
            const uint32_t a = PlaneRow(alpha_, alphaBpr_, Y)[X];
            if (a == 0) {
                if (dalpha_) dalpha_[x] = 0;
                return;
            }
            CopyPixel<Bpp>(d, s);
            if (dalpha_) dalpha_[x] = static_cast<uint8_t>(a * io_.keep / 255);
            return;
        }
        if (io_.blend)
            MixPixel<Bpp>(io_.format, d,
                          static_cast<const uint8_t*>(io_.blend) +
                              (static_cast<ptrdiff_t>(Y) * io_.blendRowLength + X) * Bpp,
                          s, io_.weight);
        else
            CopyPixel<Bpp>(d, s);
        if (dmask_) PutMaskBit(dmask_, x, MaskBit(PlaneRow(mask_, maskBpr_, Y), X));
        if (dalpha_) dalpha_[x] = PlaneRow(alpha_, alphaBpr_, Y)[X];
    }

    // Pixels x0 .. x0 + n - 1 of the row from the chunk's points, but those
    // the chunk marks copied (none unless copies were asked for). A 32-bit
    // blend without planes goes eight at a time on the AVX2 path.
    void Pixels(int32_t x0, int32_t n, const Chunk& c, bool copies) const;

private:
    const DisplaceIo& io_;
    Snapshots snaps_;
    const uint8_t* src_ = nullptr;
    int32_t srcRowBytes_ = 0;
    const uint32_t* pairs_ = nullptr;
    const uint8_t* mask_ = nullptr;
    int32_t maskBpr_ = 0;
    const uint8_t* alpha_ = nullptr;
    int32_t alphaBpr_ = 0;
    uint8_t* drow_ = nullptr;
    uint8_t* dmask_ = nullptr;
    uint8_t* dalpha_ = nullptr;
};

template <int Bpp>
void Displacer<Bpp>::Pixels(int32_t x0, int32_t n, const Chunk& c, bool copies) const {
    int32_t i = 0;
    if (Bpp == 4 && !copies && io_.blend && !io_.srcAlpha && !dmask_ && !dalpha_ && gPath == vlPixelPath::Avx2 &&
        Is32BitFormat(io_.format) && io_.weight >= 0 && io_.weight <= 255) {
        uint8_t* const d = drow_ + 4 * static_cast<ptrdiff_t>(x0);
        const int alpha = ChannelOffsets32(io_.format).a;
        // From pixel pairs, each point's two pixels share a cache line.
        if (pairs_)
            i = avx2::MixPairs32(d, pairs_, io_.pairRowLength, c.x, c.y, n, io_.weight, alpha);
        else
            i = avx2::MixPoints32(d, src_, srcRowBytes_ / 4, static_cast<const uint8_t*>(io_.blend),
                                  io_.blendRowLength, c.x, c.y, n, io_.weight, alpha, io_.height);
    }
    for (; i < n; ++i)
        if (!copies || !c.copied[i]) Pixel(x0 + i, c.x[i], c.y[i]);
}

}  // namespace vlpixel
