// Lines: the direct roads into the display and a selected object, the image
// road for thick, anti-aliased and transparent lines.

#include <set>
#include <utility>

#include "display/drawtags.h"
#include "draw_fixture.h"
#include "image/drawlines.h"

namespace {

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kWhite = 0xFFFFFF;

using PixelSet = std::set<std::pair<int, int>>;

class LineTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        d = OpenCurrent(64, 48, kNavy);
        CopyDefaultDrawTransform(&transform);
    }
    int Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour = kWhite, int32_t thickness = 1) {
        return DrawLinePrimitive(vm, nullptr, nullptr, &Style(), std::min(x1, x2), std::min(y1, y2), x1, y1, x2, y2,
                                 colour, thickness, &transform, nullptr, 0);
    }
    // The window's pixels that are not navy.
    PixelSet Drawn() const {
        PixelSet p;
        for (int y = 0; y < 48; y++) {
            for (int x = 0; x < 64; x++) {
                if (WindowPixel(d, x, y) != kNavy) p.insert({x, y});
            }
        }
        return p;
    }
    void Clear() { Ok("Cls"); }

    vlDisplay* d = nullptr;
    vlDrawTransform transform{};
};

TEST_F(LineTest, OnePixelLinesOnTheDisplay) {
    ASSERT_EQ(Line(3, 4, 3, 4), 0);
    EXPECT_EQ(Drawn(), (PixelSet{{3, 4}}));
    EXPECT_EQ(Pixel(d->backgroundCopy, 3, 4), kWhite);
    Clear();
    // The same Bresenham pixels whichever end comes first.
    ASSERT_EQ(Line(0, 0, 10, 4), 0);
    const PixelSet forward = Drawn();
    EXPECT_EQ(forward.size(), 11u);
    Clear();
    ASSERT_EQ(Line(10, 4, 0, 0), 0);
    EXPECT_EQ(Drawn(), forward);
    Clear();
    // Partly left of the canvas: clipped at the edge, y interpolated.
    ASSERT_EQ(Line(-10, 0, 9, 19), 0);
    const PixelSet clipped = Drawn();
    EXPECT_EQ(clipped.size(), 10u);
    EXPECT_TRUE(clipped.count({0, 10}));
    EXPECT_TRUE(clipped.count({9, 19}));
    Clear();
    // Wholly outside: nothing, no error.
    EXPECT_EQ(Line(-10, -5, -1, -20), 0);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(LineTest, ThickAndTransparentLinesTakeAnImage) {
    // Thickness 100 is drawn 64 thick (the rasteriser's pen covers one
    // row more below).
    vlDisplay* wide = OpenCurrent(200, 120, kNavy, {}, 2);
    ASSERT_EQ(Line(40, 60, 160, 60, kWhite, 100), 0);
    int first = -1, rows = 0;
    for (int y = 0; y < 120; y++) {
        if (WindowPixel(wide, 100, y) != kWhite) continue;
        if (first < 0) first = y;
        rows++;
    }
    EXPECT_EQ(first, 60 - 32);
    EXPECT_EQ(rows, 65);
    SetCurrentDisplay(vm, d, 1);
    // Half transparent: blended over the display through an alpha plane.
    ASSERT_EQ(Line(0, 5, 20, 5, 0x80000000u | kWhite), 0);
    EXPECT_EQ(WindowPixel(d, 10, 5), 0x7E7EBFu);
    EXPECT_EQ(Pixel(d->backgroundCopy, 10, 5), 0x7E7EBFu);
    EXPECT_EQ(WindowPixel(d, 10, 6), kNavy);
    Clear();
    // Anti-aliased: coverage between 0 and full along the edges.
    Style().formFlags |= kAntialias;
    ASSERT_EQ(Line(0, 0, 20, 7), 0);
    bool partial = false;
    for (const auto& [x, y] : Drawn()) partial |= WindowPixel(d, x, y) != kWhite;
    EXPECT_TRUE(partial);
}

TEST_F(LineTest, IntoASelectedAlphaChannel) {
    Ok("CreateBrush", {1, 24, 12, 0});
    vlBrush* b = Brush(1);
    b->alpha = AllocAlphaBitMap(24, 12, 1);
    Ok("SelectAlphaChannel", {1});
    Style().formFlags |= kAntialias;
    // Intensity -1: the anti-aliased coverage.
    AlphaIntensity = VANILLACOPY;
    ASSERT_EQ(Line(0, 0, 20, 7), 0);
    std::set<int> values;
    for (int y = 0; y < 12; y++) {
        for (int x = 0; x < 24; x++) values.insert(AlphaAt(b, x, y));
    }
    EXPECT_GT(values.size(), 3u);
    // Intensity 128: the Bresenham pixels at 128, no anti-aliasing.
    std::memset(b->alpha->memory, 0, size_t(b->alpha->bytesPerRow) * 12);
    AlphaIntensity = 128;
    ASSERT_EQ(Line(0, 0, 20, 7), 0);
    int set = 0;
    for (int y = 0; y < 12; y++) {
        for (int x = 0; x < 24; x++) {
            const int a = AlphaAt(b, x, y);
            EXPECT_TRUE(a == 0 || a == 128) << x << "," << y << ": " << a;
            set += a == 128;
        }
    }
    EXPECT_EQ(set, 21);
}

TEST_F(LineTest, IntoASelectedBrush) {
    Ok("CreateBrush", {1, 10, 10, 0});
    vlBrush* b = Brush(1);
    Ok("SelectBrush", {1});
    ASSERT_EQ(Line(-5, 2, 20, 2, 0xFF00FF), 0);
    for (int x = 0; x < 10; x++) EXPECT_EQ(Pixel(b->bitmap, x, 2), 0xFF00FFu) << x;
    EXPECT_EQ(Pixel(b->bitmap, 0, 3), 0u);
    // Thick lines go through an image into the brush (the rasteriser's pen
    // of 3 covers the rows 5 to 7 and the row below).
    ASSERT_EQ(Line(0, 6, 9, 6, 0x00FF00, 3), 0);
    for (int y = 5; y <= 7; y++) EXPECT_EQ(Pixel(b->bitmap, 4, y), 0x00FF00u) << y;
    EXPECT_EQ(Pixel(b->bitmap, 4, 4), 0u);
    EXPECT_EQ(Pixel(b->bitmap, 4, 9), 0u);
    Ok("EndSelect");
    // The display stays untouched.
    EXPECT_TRUE(Drawn().empty());
}

}  // namespace
