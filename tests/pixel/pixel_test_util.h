// Shared helpers of the pixel engine tests: images with spare bytes around
// the rectangle, random contents, running a kernel on every path and a
// fake platform for the wrappers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "pixel/format.h"
#include "pixel/frame.h"
#include "pixel/path.h"

namespace pxtest {

inline constexpr vlPixelFormat kAllFormats[] = {
    PIXFMT_RGB15,  PIXFMT_BGR15,  PIXFMT_RGB15PC, PIXFMT_BGR15PC, PIXFMT_RGB16,  PIXFMT_BGR16,  PIXFMT_RGB16PC,
    PIXFMT_BGR16PC, PIXFMT_RGB24, PIXFMT_BGR24,   PIXFMT_ARGB32,  PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32};

inline int BytesPerPixel(vlPixelFormat f) { return f <= PIXFMT_BGR16PC ? 2 : f <= PIXFMT_BGR24 ? 3 : 4; }

inline const char* FormatName(vlPixelFormat f) {
    static const char* names[] = {"RGB15",   "BGR15", "RGB15PC", "BGR15PC", "RGB16",  "BGR16",  "RGB16PC",
                                  "BGR16PC", "RGB24", "BGR24",   "ARGB32",  "BGRA32", "RGBA32", "ABGR32"};
    return names[f];
}

// Restores the path, and the scattered reads' choice, a test changed.
struct PathGuard {
    vlPixelPath saved = PixelGetPath();
    bool gathers = PixelGathers();
    ~PathGuard() {
        PixelSetPath(saved);
        PixelSetGathers(gathers);
    }
};

inline std::mt19937& Rng() {
    static std::mt19937 rng(12345);
    return rng;
}
inline int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng()); }
inline uint32_t RandWord() { return static_cast<uint32_t>(Rng()()); }

inline std::vector<uint8_t> RandomBytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(Rng()());
    return v;
}

// Plane bytes that are mostly 0 or 255 in runs, with scattered values in
// between, so that the skip and copy shortcuts and the blending all run.
inline std::vector<uint8_t> RandomPlane(size_t n) {
    std::vector<uint8_t> v(n);
    size_t i = 0;
    while (i < n) {
        const int kind = Rand(0, 3);
        const size_t run = static_cast<size_t>(Rand(1, 48));
        for (size_t k = 0; k < run && i < n; ++k, ++i)
            v[i] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(Rng()());
    }
    return v;
}

// A 1-bit plane with runs of set and clear bytes and mixed bytes.
inline std::vector<uint8_t> RandomMask(size_t n) {
    std::vector<uint8_t> v(n);
    size_t i = 0;
    while (i < n) {
        const int kind = Rand(0, 2);
        const size_t run = static_cast<size_t>(Rand(1, 9));
        for (size_t k = 0; k < run && i < n; ++k, ++i)
            v[i] = kind == 0 ? 0 : kind == 1 ? 0xFF : static_cast<uint8_t>(Rng()());
    }
    return v;
}

// Runs body (which works on the buffers it captures) once per path from a
// copy of the starting state, the AVX2 path once with gathers and once
// with single loads, and expects every run to leave the same bytes as the
// scalar one.
inline void ExpectPathsAgree(std::vector<uint8_t>& buffer, const std::function<void()>& body,
                             const char* what) {
    PathGuard guard;
    const std::vector<uint8_t> start = buffer;
    PixelSetPath(vlPixelPath::Scalar);
    body();
    const std::vector<uint8_t> expected = buffer;
    for (vlPixelPath path : {vlPixelPath::Portable, vlPixelPath::Avx2}) {
        PixelSetPath(path);
        if (PixelGetPath() != path) continue;  // not on this processor
        for (const bool gathers : {true, false}) {
            if (!gathers && path != vlPixelPath::Avx2) continue;
            PixelSetGathers(gathers);
            buffer = start;
            body();
            EXPECT_TRUE(buffer == expected) << what << " differs from the scalar result on path "
                                            << static_cast<int>(path) << (gathers ? "" : " with single loads");
        }
    }
}

// Every row of a w x h picture at dst went on to copy as it is (rows of
// dstRow and copyRow pixels of bpp bytes): the kernels' row copies.
inline void ExpectRowsCopied(const uint8_t* dst, int32_t dstRow, const uint8_t* copy, int32_t copyRow, int32_t w,
                             int32_t h, int bpp) {
    for (int32_t y = 0; y < h; ++y)
        if (std::memcmp(copy + static_cast<size_t>(y) * copyRow * bpp, dst + static_cast<size_t>(y) * dstRow * bpp,
                        static_cast<size_t>(w) * bpp) != 0) {
            ADD_FAILURE() << "row " << y << " of " << h << " not copied on";
            return;
        }
}

// A bitmap the fake platform locks: pixel memory with a row length.
struct FakeBitmap {
    std::vector<uint8_t> pixels;
    vlPixelFormat format = PIXFMT_BGRA32;
    int32_t bytesPerPixel = 4;
    int32_t width = 0, height = 0, rowLength = 0;
    bool lockFails = false;
    int locks = 0, unlocks = 0;

    FakeBitmap(vlPixelFormat f, int32_t bpp, int32_t w, int32_t h, int32_t rowLen)
        : pixels(static_cast<size_t>(rowLen) * h * bpp), format(f), bytesPerPixel(bpp), width(w), height(h),
          rowLength(rowLen) {}
    vlBitMap* AsBitMap() { return reinterpret_cast<vlBitMap*>(this); }
    uint8_t* At(int32_t x, int32_t y) { return pixels.data() + (static_cast<size_t>(y) * rowLength + x) * bytesPerPixel; }
};

// The planes the fake platform hands out.
struct FakePlane {
    std::vector<uint8_t> memory;
    int32_t bytesPerRow = 0;
};

// Installs a fake platform over FakeBitmap and FakePlane for a test's
// lifetime and restores the defaults afterwards.
class FakePlatform {
public:
    FakePlatform() {
        current = this;
        vlPixelPlatform s = {};
        s.LockVLBitMap = [](vlBitMap* b, vlBitMapLock* lock) -> int {
            auto* fb = reinterpret_cast<FakeBitmap*>(b);
            lock->handle = 0;
            if (!fb || fb->lockFails) return 0;
            ++fb->locks;
            lock->base = fb->pixels.data();
            lock->handle = 1;
            lock->format = fb->format;
            lock->bytesPerPixel = fb->bytesPerPixel;
            lock->rowLength = fb->rowLength;
            lock->width = fb->width;
            lock->height = fb->height;
            current->lastLocked = fb;
            return 1;
        };
        s.UnLockVLBitMap = [](vlBitMapLock* lock) {
            if (lock->handle && current->lastLocked) ++current->lastLocked->unlocks;
        };
        s.AllocMaskBitMap = [](vlBitMap* b, int32_t width, int32_t height, int clear) -> vlPlane* {
            if (current->failPlanes) return nullptr;
            auto* fb = reinterpret_cast<FakeBitmap*>(b);
            const int32_t w = fb ? fb->rowLength : width;
            auto plane = std::make_unique<FakePlane>();
            plane->bytesPerRow = ((w + 15) >> 3) & ~1;
            plane->memory.assign(static_cast<size_t>(plane->bytesPerRow) * height, clear ? 0 : 0xA5);
            current->planes.push_back(std::move(plane));
            return reinterpret_cast<vlPlane*>(current->planes.back().get());
        };
        s.PlaneMemory = [](vlPlane* p) { return reinterpret_cast<FakePlane*>(p)->memory.data(); };
        s.PlaneBytesPerRow = [](vlPlane* p) { return reinterpret_cast<FakePlane*>(p)->bytesPerRow; };
        s.AllocMemory = [](size_t size, int clear) -> void* {
            if (current->failAllocAfter == 0) return nullptr;
            if (current->failAllocAfter > 0) --current->failAllocAfter;
            ++current->allocs;
            current->allocSizes.push_back(size);
            return clear ? std::calloc(1, size) : std::malloc(size);
        };
        s.FreeMemory = [](void* block) {
            if (block) ++current->frees;
            std::free(block);
        };
        PixelSetPlatform(&s);
    }
    ~FakePlatform() {
        PixelSetPlatform(nullptr);
        current = nullptr;
    }

    static inline FakePlatform* current = nullptr;
    FakeBitmap* lastLocked = nullptr;
    bool failPlanes = false;
    int failAllocAfter = -1;  // -1 never; n: the allocation after n more succeeds fails
    int allocs = 0, frees = 0;
    std::vector<size_t> allocSizes;
    std::vector<std::unique_ptr<FakePlane>> planes;
};

}  // namespace pxtest

namespace pxtest {

// Pixel memory of rows x rowLength pixels, random contents.
struct Image {
    int bpp = 4;
    int32_t rowLength = 0, rows = 0;
    std::vector<uint8_t> bytes;
    Image(int bytesPerPixel, int32_t rowLen, int32_t nrows)
        : bpp(bytesPerPixel), rowLength(rowLen), rows(nrows),
          bytes(RandomBytes(static_cast<size_t>(rowLen) * nrows * bytesPerPixel)) {}
    uint8_t* data() { return bytes.data(); }
    uint8_t* At(int32_t x, int32_t y) { return bytes.data() + (static_cast<size_t>(y) * rowLength + x) * bpp; }
};

// A rectangle inside images of random geometry: odd widths, offsets and
// spare pixels at the row ends.
struct Rect {
    int32_t x, y, width, height;
};
inline Rect RandomRect(int maxWidth = 45) {
    return Rect{Rand(0, 9), Rand(0, 2), Rand(1, maxWidth), Rand(1, 4)};
}
inline int32_t RowLengthFor(const Rect& r) { return r.x + r.width + Rand(0, 7); }

// Expects that nothing outside the rectangle changed.
inline void ExpectOutsideUnchanged(const std::vector<uint8_t>& before, Image& img, const Rect& r, const char* what) {
    for (int32_t y = 0; y < img.rows; ++y)
        for (int32_t x = 0; x < img.rowLength; ++x) {
            if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) continue;
            const size_t at = (static_cast<size_t>(y) * img.rowLength + x) * img.bpp;
            if (std::memcmp(before.data() + at, img.bytes.data() + at, img.bpp) != 0) {
                ADD_FAILURE() << what << " wrote outside its rectangle at " << x << "," << y;
                return;
            }
        }
}

}  // namespace pxtest
