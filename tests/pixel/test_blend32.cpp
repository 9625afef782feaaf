// The 32-bit row blend: the fast form against the per-pixel one and against
// the alpha blit's scalar path, over random pixels with every weight.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "pixel/alpha.h"
#include "pixel/blend32.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

constexpr uint32_t kColourBytes[] = {0x00FFFFFFu, 0xFFFFFF00u, 0xFFFF00FFu};

// Row lengths that end on every lane of a group, short rows and rows with
// runs of 32; every weight 0..255 appears in each set of rows.
TEST(Blend32, FastRowGivesThePlainBytes) {
    std::vector<uint8_t> weights(256);
    std::iota(weights.begin(), weights.end(), 0);
    for (uint32_t colourBytes : kColourBytes) {
        for (int32_t n = 1; n <= 75; ++n) {
            for (int round = 0; round < 4; ++round) {
                // Spare words around the row catch writes past either end.
                const int32_t total = n + 16;
                std::vector<uint8_t> src = RandomBytes(size_t(total) * 4), dst = RandomBytes(size_t(total) * 4);
                std::vector<uint8_t> alpha(static_cast<size_t>(total));
                for (auto& a : alpha) a = uint8_t(Rand(0, 3) == 0 ? (Rand(0, 1) ? 255 : 0) : Rand(0, 255));
                // Runs of one weight, so that the 32-wide skip and copy are taken too.
                if (round == 1) std::fill(alpha.begin(), alpha.end(), uint8_t(0));
                if (round == 2) std::fill(alpha.begin(), alpha.end(), uint8_t(255));
                if (round == 3) {
                    for (int32_t i = 0; i < total; ++i) alpha[size_t(i)] = weights[size_t(i + n * 7) % 256];
                }
                std::vector<uint8_t> plain = dst, fast = dst;
                BlendRow32Plain(plain.data() + 32, src.data() + 32, alpha.data() + 8, n, colourBytes);
                BlendRow32Fast(fast.data() + 32, src.data() + 32, alpha.data() + 8, n, colourBytes);
                ASSERT_EQ(plain, fast) << "n " << n << " round " << round << " colour bytes " << colourBytes;
                EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 32, fast.begin()));
                EXPECT_TRUE(std::equal(dst.end() - 32, dst.end(), fast.end() - 32));
            }
        }
    }
}

// Every weight against random pixels and the extremes of the channel range,
// through the alpha blit on the scalar path (the reference of all paths)
// and the fast rectangle, for each 32-bit format.
TEST(Blend32, EveryWeightMatchesTheScalarAlphaBlit) {
    const int32_t width = 256, height = 16;
    for (vlPixelFormat f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        std::vector<uint8_t> src = RandomBytes(size_t(width) * height * 4);
        std::vector<uint8_t> dst = RandomBytes(size_t(width) * height * 4);
        std::vector<uint8_t> plane(size_t(width) * height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) plane[size_t(y * width + x)] = uint8_t((x + 37 * y) & 0xFF);
        // Extremes of the channel range, where a wrong rounding or shift shows.
        for (size_t i = 0; i < 64; ++i) {
            src[i] = uint8_t(i & 1 ? 0xFF : 0x00);
            dst[i] = uint8_t(i & 2 ? 0x00 : 0xFF);
        }
        std::vector<uint8_t> expected = dst;
        {
            PathGuard guard;
            PixelSetPath(vlPixelPath::Scalar);
            vlAlphaBlitParams p = {src.data(), 0, 0, 0, 0, width, expected.data(), 0, 0, width, width, height,
                                   plane.data(), width, f};
            BltAlphaPixels32(&p);
        }
        const uint32_t colourBytes = f == PIXFMT_ARGB32   ? 0xFFFFFF00u
                                     : f == PIXFMT_BGRA32 ? 0x00FFFFFFu
                                     : f == PIXFMT_RGBA32 ? 0x00FFFFFFu
                                                          : 0xFFFFFF00u;
        std::vector<uint8_t> fast = dst;
        BlendRect32Fast(fast.data(), width * 4, src.data(), width * 4, plane.data(), width, width, height,
                        colourBytes);
        EXPECT_EQ(expected, fast) << FormatName(f);
    }
}

// Blending onto a copy of a background in one pass gives the bytes of
// copying the background and blending onto it, for every row length of a
// few groups and every mix of weights, and writes nothing around the
// rectangle; through the alpha blit too, where it applies.
TEST(Blend32, OntoABackgroundGivesTheBytesOfCopyThenBlend) {
    constexpr int32_t kRows = 3;
    for (uint32_t colourBytes : kColourBytes) {
        for (int32_t n = 1; n <= 40; ++n) {
            for (int round = 0; round < 3; ++round) {
                // Rows of n pixels with 8 spare words on each side.
                const int32_t stride = n + 16;
                std::vector<uint8_t> src = RandomBytes(size_t(stride) * kRows * 4);
                std::vector<uint8_t> bg = RandomBytes(size_t(stride) * kRows * 4);
                std::vector<uint8_t> dst = RandomBytes(size_t(stride) * kRows * 4);
                std::vector<uint8_t> alpha(size_t(stride) * kRows);
                for (auto& a : alpha) a = uint8_t(Rand(0, 255));
                // Groups of 0 and of 255 weights among mixed ones.
                if (round > 0) {
                    for (size_t i = 0; i < alpha.size(); ++i) {
                        if ((i / 8) % 3 != 2) alpha[i] = round == 1 ? 0 : 255;
                    }
                }
                std::vector<uint8_t> expected = dst, onto = dst;
                for (int32_t row = 0; row < kRows; ++row) {
                    std::memcpy(expected.data() + (size_t(row) * stride + 8) * 4, bg.data() + (size_t(row) * stride + 8) * 4,
                                size_t(n) * 4);
                }
                BlendRect32Fast(expected.data() + 32, stride * 4, src.data() + 32, stride * 4, alpha.data() + 8, stride,
                                n, kRows, colourBytes);
                BlendRect32Onto(onto.data() + 32, stride * 4, bg.data() + 32, stride * 4, src.data() + 32, stride * 4,
                                alpha.data() + 8, stride, n, kRows, colourBytes);
                ASSERT_EQ(expected, onto) << "n " << n << " round " << round << " colour bytes " << colourBytes;
            }
        }
    }
    // The alpha blit takes the one pass only where it takes the rectangle
    // kernel, and gives the same bytes there.
    const int32_t width = 37, height = 5;
    std::vector<uint8_t> src = RandomBytes(size_t(width) * height * 4), bg = RandomBytes(size_t(width) * height * 4);
    std::vector<uint8_t> dst = RandomBytes(size_t(width) * height * 4), plane(size_t(width) * height);
    for (auto& a : plane) a = uint8_t(Rand(0, 255));
    for (vlPixelPath path : {vlPixelPath::Avx2, vlPixelPath::Scalar}) {
        PathGuard guard;
        PixelSetPath(path);
        if (vlpixel::gPath != path) continue;
        std::vector<uint8_t> expected = bg, onto = dst;
        vlAlphaBlitParams p = {src.data(), 1, 0, 1, 0, width, expected.data(), 0, 1, width, width - 2, height - 1,
                               plane.data(), width, PIXFMT_ARGB32};
        BltAlphaPixels32(&p);
        p.dst = onto.data();
        const bool onePass = BltAlphaPixelsOnto32(&p, bg.data(), 0, 1, width);
        EXPECT_EQ(onePass, path == vlPixelPath::Avx2);
        if (!onePass) continue;
        // Outside the rectangle the destination is untouched.
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const bool inside = y >= 1 && x < width - 2;
                const std::vector<uint8_t>& want = inside ? expected : dst;
                EXPECT_TRUE(std::equal(want.begin() + (y * width + x) * 4, want.begin() + (y * width + x + 1) * 4,
                                       onto.begin() + (y * width + x) * 4))
                    << x << ", " << y;
            }
        }
    }
}

}  // namespace
