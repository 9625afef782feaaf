// Pixelation: the kernels (between two pictures and in place) and
// PixelateBitmap.
#include <gtest/gtest.h>

#include "pixel/pixelate.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

void Pixelate(int bpp, const vlPixelateParams& p) {
    if (bpp == 4) PixelatePixels32(&p);
    else if (bpp == 3) PixelatePixels24(&p);
    else PixelatePixels16(&p);
}

// A picture with a mask and an alpha plane, each optional in a run.
struct Picture {
    int bpp;
    int32_t w, h;
    Image pixels;
    int32_t maskBpr, alphaBpr;
    std::vector<uint8_t> mask, alpha;
    Picture(int bytesPerPixel, int32_t width, int32_t height)
        : bpp(bytesPerPixel), w(width), h(height), pixels(bytesPerPixel, width + Rand(0, 5), height),
          maskBpr(((pixels.rowLength + 15) >> 3) & ~1), alphaBpr((pixels.rowLength + 3) & ~3),
          mask(RandomMask(static_cast<size_t>(maskBpr) * height)),
          alpha(RandomPlane(static_cast<size_t>(alphaBpr) * height)) {}
    bool Bit(int32_t x, int32_t y) const { return mask[y * maskBpr + (x >> 3)] & (0x80 >> (x & 7)); }
    uint8_t& Alpha(int32_t x, int32_t y) { return alpha[y * alphaBpr + x]; }
};

vlPixelateParams Params(Picture& src, Picture& dst, bool useMask, bool useAlpha, int32_t block) {
    vlPixelateParams p = {};
    p.src = src.pixels.data();
    p.dst = dst.pixels.data();
    if (useMask) p.srcMask = src.mask.data(), p.dstMask = dst.mask.data();
    if (useAlpha) p.srcAlpha = src.alpha.data(), p.dstAlpha = dst.alpha.data();
    p.srcRowLength = src.pixels.rowLength, p.dstRowLength = dst.pixels.rowLength;
    p.srcMaskBytesPerRow = src.maskBpr, p.dstMaskBytesPerRow = dst.maskBpr;
    p.srcAlphaBytesPerRow = src.alphaBpr, p.dstAlphaBytesPerRow = dst.alphaBpr;
    p.width = src.w, p.height = src.h;
    p.blockSize = block;
    return p;
}

// Between two pictures, against the definition, and in place with the
// same result, on every path.
TEST(PixelateTest, KernelsFollowTheDefinition) {
    for (int bpp : {2, 3, 4}) {
        for (int round = 0; round < 24; ++round) {
            const bool useMask = round % 3 == 1, useAlpha = round % 4 >= 2;
            Picture src(bpp, Rand(1, 45), Rand(1, 17));
            Picture dst(bpp, src.w, src.h);
            const int32_t block = Rand(1, 9);
            Picture want = dst;
            for (int32_t y = 0; y < src.h; ++y)
                for (int32_t x = 0; x < src.w; ++x) {
                    const int32_t bx = x - x % block, by = y - y % block;
                    bool fill = true;
                    if (useMask) {
                        fill = src.Bit(bx, by);
                        uint8_t& byte = want.mask[y * want.maskBpr + (x >> 3)];
                        byte = static_cast<uint8_t>(fill ? byte | (0x80 >> (x & 7)) : byte & ~(0x80 >> (x & 7)));
                    } else if (useAlpha) {
                        want.Alpha(x, y) = src.Alpha(bx, by);
                        fill = src.Alpha(bx, by) != 0;
                    }
                    if (fill) std::memcpy(want.pixels.At(x, y), src.pixels.At(bx, by), bpp);
                }
            const vlPixelateParams between = Params(src, dst, useMask, useAlpha, block);
            auto join = [](Picture& p) {
                std::vector<uint8_t> v = p.pixels.bytes;
                v.insert(v.end(), p.mask.begin(), p.mask.end());
                v.insert(v.end(), p.alpha.begin(), p.alpha.end());
                return v;
            };
            for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Avx2}) {
                PathGuard guard;
                PixelSetPath(path);
                Picture out = dst;
                vlPixelateParams p = between;
                p.dst = out.pixels.data(), p.dstMask = useMask ? out.mask.data() : nullptr;
                p.dstAlpha = useAlpha ? out.alpha.data() : nullptr;
                Pixelate(bpp, p);
                EXPECT_EQ(join(out), join(want)) << bpp << " path " << int(path) << " round " << round;

                // In place: the source is the destination.
                Picture inPlace = src;
                vlPixelateParams q = Params(inPlace, inPlace, useMask, useAlpha, block);
                Pixelate(bpp, q);
                Picture fromCopy = src;
                vlPixelateParams r = Params(src, fromCopy, useMask, useAlpha, block);
                Pixelate(bpp, r);
                EXPECT_EQ(join(inPlace), join(fromCopy)) << bpp << " in place, path " << int(path);
            }
        }
    }
}

TEST(PixelateTest, BlocksAtTheEdgesAndPlanes) {
    SetPlatform platform;
    // 10 x 10 with blocks of 4: blocks of 4, 4 and 2 columns and rows, the
    // last ones sampled at their own top-left pixel (column and row 8).
    TestSet set(PIXFMT_BGRA32, 10, 10);
    FakeBitmap before = set.bitmap;
    ASSERT_EQ(PixelateBitmap(set.B(), nullptr, nullptr, 10, 10, 4), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const int bx = x / 4 * 4, by = y / 4 * 4;
            ASSERT_EQ(std::memcmp(set.bitmap.At(x, y), before.At(bx, by), 4), 0) << x << "," << y;
        }

    // Block 100 on 30 x 20 acts as 20: two blocks, 20 x 20 and 10 x 20.
    TestSet wide(PIXFMT_RGB24, 30, 20);
    FakeBitmap start = wide.bitmap;
    ASSERT_EQ(PixelateBitmap(wide.B(), nullptr, nullptr, 30, 20, 100), 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(std::memcmp(wide.bitmap.At(x, y), start.At(x < 20 ? 0 : 20, 0), 3), 0) << x << "," << y;

    // A clear top-left mask bit hides the whole block and keeps its pixels;
    // a set one shows it whole. The alpha plane is not touched.
    TestSet masked(PIXFMT_RGB16, 8, 4);
    std::fill(masked.mask.memory.begin(), masked.mask.memory.end(), 0x7F);  // column 0 clear, the rest set
    masked.mask.memory[0] = 0x78;  // row 0: column 4 set as well
    FakeBitmap pixels = masked.bitmap;
    const auto alpha = masked.alpha.memory;
    ASSERT_EQ(PixelateBitmap(masked.B(), masked.M(), masked.A(), 8, 4, 4), 0);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(masked.mask.memory[y * masked.mask.bytesPerRow], 0x0F) << y;
        EXPECT_EQ(masked.mask.memory[y * masked.mask.bytesPerRow + 1], 0x7F) << y;
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(std::memcmp(masked.bitmap.At(x, y), pixels.At(x < 4 ? x : 4, x < 4 ? y : 0), 2),
                      0)
                << x << "," << y;
    }
    EXPECT_EQ(masked.alpha.memory, alpha);

    // Alpha 200 at a block's corner: the block gets 200; 0: transparent,
    // pixels kept.
    TestSet faded(PIXFMT_ABGR32, 4, 2);
    faded.alpha.memory[0] = 200, faded.alpha.memory[2] = 0;
    FakeBitmap colours = faded.bitmap;
    ASSERT_EQ(PixelateBitmap(faded.B(), nullptr, faded.A(), 4, 2, 2), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(faded.alpha.memory[y * faded.alpha.bytesPerRow + x], x < 2 ? 200 : 0);
            EXPECT_EQ(std::memcmp(faded.bitmap.At(x, y), colours.At(x < 2 ? 0 : x, x < 2 ? 0 : y), 4),
                      0);
        }

    // Block 1 or less: nothing, not even a lock; a failing lock.
    for (int32_t block : {1, 0, -3}) EXPECT_EQ(PixelateBitmap(set.B(), nullptr, nullptr, 10, 10, block), 0);
    EXPECT_EQ(set.bitmap.locks, 1);
    set.bitmap.lockFails = true;
    EXPECT_EQ(PixelateBitmap(set.B(), nullptr, nullptr, 10, 10, 2), ERR_LOCKBMAP);
    EXPECT_EQ(platform.Alive(), 0u);
}

}  // namespace
