// The 32-bit row blend: the fast form against the per-pixel one and against
// the alpha blit's scalar path, over random pixels with every weight.
#include <gtest/gtest.h>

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

}  // namespace
