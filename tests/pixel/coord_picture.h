// Pictures whose pixels name their own coordinates, so that a test can
// read off where a displacement kernel took each pixel from, at any depth;
// and a check that a wrapper's failures leave the picture as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

namespace pxtest {

// width x height pixels (plus spare random ones at the row ends) holding
// y x width + x + 1 in their bpp bytes; at 2 bytes per pixel the picture
// must have fewer than 65535 pixels.
struct CoordPicture {
    int bpp;
    int32_t width, height, rowLength;
    std::vector<uint8_t> bytes;

    CoordPicture(int bytesPerPixel, int32_t w, int32_t h, int32_t spare = 3)
        : bpp(bytesPerPixel), width(w), height(h), rowLength(w + spare),
          bytes(RandomBytes(static_cast<size_t>(rowLength) * h * bytesPerPixel)) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) Put(x, y, static_cast<uint32_t>(y) * w + x + 1);
    }
    uint8_t* At(int32_t x, int32_t y) { return bytes.data() + (static_cast<size_t>(y) * rowLength + x) * bpp; }
    void Put(int32_t x, int32_t y, uint32_t index) {
        for (int k = 0; k < bpp; ++k) At(x, y)[k] = static_cast<uint8_t>(index >> (8 * k));
    }
    // The coordinates pixel (x, y) names.
    void Source(int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        uint32_t index = 0;
        for (int k = 0; k < bpp; ++k) index |= uint32_t{At(x, y)[k]} << (8 * k);
        sx = static_cast<int32_t>((index - 1) % width);
        sy = static_cast<int32_t>((index - 1) / width);
    }
};

// A bitmap set for the displacement wrappers over a fake platform: pixels
// that name their coordinates (the software row length), a random mask
// over the row length and a random alpha plane.
struct CoordSet {
    SetPlatform platform;
    FakeBitmap bitmap;
    FakePlane mask, alpha;
    int32_t w, h;
    CoordSet(vlPixelFormat f, int32_t width, int32_t height)
        : platform(f), bitmap(f, BytesPerPixel(f), width, height, (width / 4) * 4 + 4), w(width), h(height) {
        bitmap.pixels = CoordPicture(bitmap.bytesPerPixel, w, h, bitmap.rowLength - w).bytes;
        mask.bytesPerRow = ((bitmap.rowLength + 15) >> 3) & ~1;
        mask.memory = RandomMask(static_cast<size_t>(mask.bytesPerRow) * h);
        alpha.bytesPerRow = (w + 3) & ~3;
        alpha.memory = RandomPlane(static_cast<size_t>(alpha.bytesPerRow) * h);
    }
    vlBitMap* B() { return bitmap.AsBitMap(); }
    vlPlane* M(bool with = true) { return with ? reinterpret_cast<vlPlane*>(&mask) : nullptr; }
    vlPlane* A(bool with = true) { return with ? reinterpret_cast<vlPlane*>(&alpha) : nullptr; }
    CoordPicture Picture() const {
        CoordPicture pic(bitmap.bytesPerPixel, w, h, bitmap.rowLength - w);
        pic.bytes = bitmap.pixels;
        return pic;
    }
    bool Bit(const std::vector<uint8_t>& plane, int32_t x, int32_t y) const {
        return plane[static_cast<size_t>(y) * mask.bytesPerRow + (x >> 3)] & (0x80 >> (x & 7));
    }
    uint8_t Byte(const std::vector<uint8_t>& plane, int32_t x, int32_t y) const {
        return plane[static_cast<size_t>(y) * alpha.bytesPerRow + x];
    }

    // Every pixel's mask bit and alpha byte came from the point its colour
    // came from (the planes before the call given); mask bits past the
    // width are untouched. Returns how many pixels moved.
    int ExpectPlanesFollowThePixels(const std::vector<uint8_t>& maskBefore, const std::vector<uint8_t>& alphaBefore) {
        CoordPicture pic = Picture();
        int moved = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                int32_t sx, sy;
                pic.Source(x, y, sx, sy);
                moved += sx != x || sy != y;
                EXPECT_EQ(Bit(mask.memory, x, y), Bit(maskBefore, sx, sy)) << x << "," << y;
                EXPECT_EQ(Byte(alpha.memory, x, y), Byte(alphaBefore, sx, sy)) << x << "," << y;
                if (::testing::Test::HasFailure()) return moved;
            }
            for (int32_t x = w; x < mask.bytesPerRow * 8; ++x) EXPECT_EQ(Bit(mask.memory, x, y), Bit(maskBefore, x, y));
        }
        return moved;
    }
};

// A format of each depth, for kernels that only move pixels.
inline vlPixelFormat FormatOfDepth(int bpp) {
    return bpp == 2 ? PIXFMT_RGB16 : bpp == 3 ? PIXFMT_RGB24 : PIXFMT_BGRA32;
}

// Runs call() with each allocation in turn failing, then each lock:
// every failure must return its code, leave the watched bytes as they
// were and leave nothing allocated. Returns the allocations of a
// successful run.
template <typename Fn>
int ExpectFailuresLeaveAlone(SetPlatform& platform, const std::vector<std::vector<uint8_t>*>& watched, Fn call,
                             const char* what) {
    std::vector<std::vector<uint8_t>> before;
    for (auto* w : watched) before.push_back(*w);
    const size_t alive = platform.Alive();
    // One call with the n-th allocation or lock failing: false once the
    // call got past it and succeeded. Every call starts from the picture
    // as it was.
    auto failing = [&](int& at, int n, int code, const char* how) {
        at = n;
        const int rc = call();
        const bool failed = at < 0;
        at = -1;
        if (failed) {
            EXPECT_EQ(rc, code) << what << ": " << how << " " << n;
            EXPECT_EQ(platform.Alive(), alive) << what << ": " << how << " " << n << " left something behind";
            for (size_t k = 0; k < watched.size(); ++k)
                EXPECT_TRUE(*watched[k] == before[k]) << what << ": " << how << " " << n << " changed the picture";
        }
        for (size_t k = 0; k < watched.size(); ++k) *watched[k] = before[k];
        return failed;
    };
    for (int n = 0; n < 4 && failing(platform.failLockAt, n, ERR_LOCKBMAP, "lock"); ++n) {
    }
    for (int n = 0; n < 64; ++n)
        if (!failing(platform.failAllocAt, n, ERR_MEM, "allocation")) return n;
    ADD_FAILURE() << what << " never succeeded";
    return -1;
}

}  // namespace pxtest
