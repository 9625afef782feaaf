// Coverage masks drawn by the shape rasteriser.
#include <gtest/gtest.h>

#include <set>

#include "pixel/coverage.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

struct Mask {
    vlCoverageMask* mask = nullptr;
    uint8_t* pixels = nullptr;
    int32_t stride = 0;
    Mask(int32_t w, int32_t h) { CreateCoverageMask(w, h, &mask, &pixels, &stride); }
    ~Mask() { FreeCoverageMask(mask); }
    uint8_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * stride + x]; }
    std::set<int> Values() const {
        std::set<int> v;
        for (int32_t y = 0; y < mask->height; ++y)
            for (int32_t x = 0; x < mask->width; ++x) v.insert(At(x, y));
        return v;
    }
    std::vector<uint8_t> Bytes() const {
        return std::vector<uint8_t>(pixels, pixels + static_cast<size_t>(stride) * mask->height);
    }
    bool Empty() const { return Values() == std::set<int>{0}; }
};

TEST(CoverageMask, CreatedClearedAndAligned) {
    FakePlatform platform;
    {
        Mask m(5, 3);
        ASSERT_NE(m.mask, nullptr);
        EXPECT_EQ(m.stride, 8);
        EXPECT_EQ(m.mask->stride, 8);
        EXPECT_EQ(m.Bytes(), std::vector<uint8_t>(24, 0));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.pixels) % 32, 0u);
        EXPECT_EQ(RasterStatus, 0);
        Mask n(4, 1);
        EXPECT_EQ(n.stride, 4);
    }
    EXPECT_EQ(platform.allocs, 4);  // header, then buffer, for each
    EXPECT_EQ(platform.frees, 4);
    FreeCoverageMask(nullptr);
}

TEST(CoverageMask, RefusedSizesAndFailedAllocations) {
    FakePlatform platform;
    struct Case {
        int32_t w, h;
        int32_t status;
    };
    // Over the picture limit of 2^28 pixels, and sizes below 1, allocate
    // nothing.
    for (const Case& k : {Case{32768, 32769, -4}, Case{0x7FFFFFFF, 1, -4}, Case{16385, 16384, -4}, Case{-1, 5, -25},
                          Case{5, 0, -25}}) {
        Mask m(k.w, k.h);
        EXPECT_EQ(m.mask, nullptr) << k.w << " x " << k.h;
        EXPECT_EQ(RasterStatus, k.status);
    }
    EXPECT_EQ(platform.allocs, 0);

    // The header or the buffer failing leaves nothing allocated; the next
    // creation starts from status 0.
    for (int fail : {0, 1}) {
        platform.allocs = platform.frees = 0;
        platform.failAllocAfter = fail;
        {
            Mask m(10, 10);
            EXPECT_EQ(m.mask, nullptr);
            EXPECT_EQ(RasterStatus, -4);
        }
        EXPECT_EQ(platform.allocs, platform.frees);
        platform.failAllocAfter = -1;
        Mask again(10, 10);
        EXPECT_NE(again.mask, nullptr);
        EXPECT_EQ(RasterStatus, 0);
    }
}

TEST(RasterizeLine, ThicknessAndAntiAliasing) {
    Mask hard(40, 40), aa(40, 40);
    RasterizeLine(hard.mask, 3, 5, 35, 30, 0, 2);
    RasterizeLine(aa.mask, 3, 5, 35, 30, 1, 2);
    EXPECT_EQ(hard.Values(), (std::set<int>{0, 255}));
    const auto values = aa.Values();
    EXPECT_TRUE(values.count(255));
    EXPECT_GT(values.size(), 2u) << "anti-aliased edges hold values between 0 and 255";
    EXPECT_EQ(hard.At(19, 17) | hard.At(19, 18), 255);  // on the line

    // Thickness 0 and 1 are the one-pixel line; 3 is wider.
    Mask one(40, 40), zero(40, 40), three(40, 40);
    RasterizeLine(one.mask, 3, 5, 35, 30, 0, 1);
    RasterizeLine(zero.mask, 3, 5, 35, 30, 0, 0);
    RasterizeLine(three.mask, 3, 5, 35, 30, 0, 3);
    EXPECT_EQ(RasterStatus, 0);
    EXPECT_EQ(zero.Bytes(), one.Bytes());
    EXPECT_NE(three.Bytes(), one.Bytes());
}

TEST(RasterizeLine, RefusedArguments) {
    Mask m(20, 20);
    for (int32_t thickness : {256, -1, INT32_MIN}) {
        RasterizeLine(m.mask, 0, 0, 19, 19, 0, thickness);
        EXPECT_EQ(RasterStatus, -211) << thickness;
    }
    EXPECT_TRUE(m.Empty());
    RasterizeLine(nullptr, 0, 0, 19, 19, 0, 1);
    EXPECT_EQ(RasterStatus, -27);
    vlCoverageMask bad{};
    RasterizeLine(&bad, 0, 0, 19, 19, 0, 1);
    EXPECT_EQ(RasterStatus, -5);
    // Far-away end points are clipped by the rasteriser, not followed.
    RasterizeLine(m.mask, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1, 255);
    EXPECT_EQ(RasterStatus, 0);
}

TEST(RasterizePolygon, FillAndOutlines) {
    FakePlatform platform;
    const int32_t triangle[] = {20, 2, 37, 36, 3, 36};
    {
        Mask filled(40, 40);
        RasterizePolygon(filled.mask, triangle, 3, 0, 0);
        EXPECT_EQ(filled.Values(), (std::set<int>{0, 255}));
        EXPECT_EQ(filled.At(20, 25), 255);
        EXPECT_EQ(filled.At(2, 2), 0);

        // Outline 3: the three sides, thick, and an empty inside. The
        // sides are drawn from the last point on; the result is their
        // union either way.
        Mask outline(40, 40);
        RasterizePolygon(outline.mask, triangle, 3, 0, 3);
        EXPECT_EQ(outline.At(20, 25), 0);
        EXPECT_EQ(outline.At(20, 36), 255);  // bottom side (last point to first... to second)
        EXPECT_EQ(outline.At(20, 37), 255);  // thickness reaches the next row
        EXPECT_EQ(outline.At(12, 19), 255);  // left side, from the last point to the first
        EXPECT_EQ(outline.At(28, 19), 255);  // right side

        // Outline -1 and 1 are the one-pixel outline; anti-aliasing gives
        // edge values.
        Mask minus(40, 40), plus(40, 40), aa(40, 40);
        RasterizePolygon(minus.mask, triangle, 3, 0, -1);
        RasterizePolygon(plus.mask, triangle, 3, 0, 1);
        RasterizePolygon(aa.mask, triangle, 3, 1, 1);
        EXPECT_EQ(minus.Bytes(), plus.Bytes());
        EXPECT_GT(aa.Values().size(), 2u);
    }
    EXPECT_EQ(platform.allocs, platform.frees) << "the point copies are freed";

    Mask m(40, 40);
    for (int32_t outline : {-2, 256}) {
        RasterizePolygon(m.mask, triangle, 3, 0, outline);
        EXPECT_EQ(RasterStatus, -5);
    }
    RasterizePolygon(m.mask, triangle, 0, 0, 0);
    EXPECT_EQ(RasterStatus, -5);
    platform.failAllocAfter = 0;
    RasterizePolygon(m.mask, triangle, 3, 0, 0);
    EXPECT_EQ(RasterStatus, -4);
    platform.failAllocAfter = -1;
    EXPECT_TRUE(m.Empty());
}

}  // namespace
