// Shape images: which planes a shape gets, how anti-aliasing, wide strokes,
// edges and shadows size and fill the image, and how much an anti-aliased
// shape covers.

#include <cmath>

#include "image/draw_fixture.h"
#include "image/shaperender.h"
#include "image/shapes.h"

namespace {

class ShapeRenderTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        CopyDefaultDrawTransform(&transform);
        style = Style();
        style.fillStyle = FILLCOLOR;
    }
    void TearDown() override {
        FreeImage();
        DrawTest::TearDown();
    }
    vlDrawPrimitive Circle(int32_t r, uint32_t colour) { return Ellipse(r, r, colour); }
    vlDrawPrimitive Ellipse(int32_t rx, int32_t ry, uint32_t colour) {
        vlDrawPrimitive p{};
        p.type = rx == ry ? VL_SHAPE_CIRCLE : VL_SHAPE_ELLIPSE;
        p.x = 30;
        p.y = 20;
        p.radiusX = rx;
        p.radiusY = ry;
        p.width = 2 * rx + 1;
        p.height = 2 * ry + 1;
        p.colour = colour;
        p.style = &style;
        p.transform = &transform;
        return p;
    }
    int Render(vlDrawPrimitive& p) {
        FreeImage();
        return RenderPrimitiveImage(vm, &p, &bitmap, &mask, &alpha);
    }
    void FreeImage() {
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
        FreeAlphaBitMap(alpha);
        bitmap = nullptr;
        mask = nullptr;
        alpha = nullptr;
    }
    uint8_t AlphaByte(int32_t x, int32_t y) const { return alpha->memory[y * alpha->bytesPerRow + x]; }
    double Coverage(const vlDrawPrimitive& p) const {
        double sum = 0;
        for (int32_t y = 0; y < p.imageHeight; y++) {
            for (int32_t x = 0; x < p.imageWidth; x++) sum += AlphaByte(x, y);
        }
        return sum / 255.0;
    }

    vlDrawTransform transform{};
    vlDrawStyle style{};
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
};

TEST_F(ShapeRenderTest, PlanesAndImageGeometry) {
    struct Case {
        const char* name;
        int32_t fill;
        uint32_t flags;
        int32_t lineWidth;
        uint32_t colour, shadowColour;
        bool withAlpha;
        int32_t w, h, dx, dy;
    } cases[] = {
        {"opaque", FILLCOLOR, 0, 1, 0xFF0000, 0, false, 21, 21, 0, 0},
        {"transparent colour", FILLCOLOR, 0, 1, 0x80FF0000, 0, true, 21, 21, 0, 0},
        // Anti-aliased edges spill: 5 pixels more, starting 2 left and above.
        {"anti-aliased", FILLCOLOR, ANTIALIAS, 1, 0xFF0000, 0, true, 26, 26, -2, -2},
        // A stroke of 9 grows the image by 9 and moves it by 4.
        {"outline of width 9", FILLNONE, 0, 9, 0xFF0000, 0, false, 30, 30, -4, -4},
        {"edge of 2", FILLCOLOR, EDGE, 1, 0xFF0000, 0, false, 25, 25, -2, -2},
        {"transparent shadow", FILLCOLOR, SHADOW, 1, 0xFF0000, 0x80000000, true, 25, 25, 0, 0},
        {"anti-aliased, edge and shadow", FILLCOLOR, ANTIALIAS | EDGE | SHADOW, 1, 0xFF0000, 0, true, 34, 34, -4, -4},
    };
    for (const Case& c : cases) {
        style.fillStyle = c.fill;
        style.formFlags = 1 | c.flags;
        style.lineWidth = c.lineWidth;
        style.shadowColour = c.shadowColour;
        vlDrawPrimitive p = Circle(10, c.colour);
        ASSERT_EQ(Render(p), 0) << c.name;
        EXPECT_EQ(alpha != nullptr, c.withAlpha) << c.name;
        EXPECT_EQ(mask != nullptr, !c.withAlpha) << c.name;
        EXPECT_EQ(p.imageWidth, c.w) << c.name;
        EXPECT_EQ(p.imageHeight, c.h) << c.name;
        EXPECT_EQ(p.imageX - p.x, c.dx) << c.name;
        EXPECT_EQ(p.imageY - p.y, c.dy) << c.name;
    }
}

// Without layers the shadow and the edge are drawn into the shape's image:
// shadow first, edge over it, the shape on top.
TEST_F(ShapeRenderTest, ShadowAndEdgeArePartOfTheImage) {
    style.formFlags = 1 | EDGE | SHADOW;
    style.edgeColour = 0x00FF00;
    vlDrawPrimitive p = Circle(10, 0xFF0000);
    ASSERT_EQ(Render(p), 0);
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(p.imageWidth, 21 + 2 * 2 + 4);
    struct Probe {
        int32_t x, y;
        bool set;
        uint32_t colour;
    } probes[] = {
        {12, 12, true, 0xFF0000},  // the shape's centre
        {0, 12, true, 0x00FF00},   // the edge ring's left
        {28, 16, true, 0x000000},  // the shadow beyond the edge, 4 south-east
        {0, 0, false, 0},
        {28, 28, false, 0},
    };
    for (const Probe& pr : probes) {
        EXPECT_EQ(Bit(mask, pr.x, pr.y), pr.set) << pr.x << ", " << pr.y;
        if (pr.set) {
            EXPECT_EQ(Pixel(bitmap, pr.x, pr.y) & 0xFFFFFF, pr.colour) << pr.x << ", " << pr.y;
        }
    }
}

// An outline runs through pixel centres, so a shape of nominal size
// 2r + 1 covers the pixel squares out to r + 1/2 (a lattice polygon its area
// plus half its perimeter plus 1). (Small shapes come out fuller: the
// rasteriser's anti-aliased edges spread, +1.5% at r = 20, +6% at r = 6.)
TEST_F(ShapeRenderTest, AntiAliasedCoverageMatchesTheArea) {
    style.formFlags = 1 | ANTIALIAS;
    const double pi = 3.14159265358979;
    struct Case {
        const char* name;
        int32_t rx, ry;
        double area;
    } cases[] = {
        {"circle r 40", 40, 40, pi * 40.5 * 40.5},
        {"circle r 80", 80, 80, pi * 80.5 * 80.5},
        {"ellipse 60 x 30", 60, 30, pi * 60.5 * 30.5},
    };
    for (const Case& c : cases) {
        vlDrawPrimitive p = Ellipse(c.rx, c.ry, 0xFF0000);
        ASSERT_EQ(Render(p), 0) << c.name;
        ASSERT_NE(alpha, nullptr) << c.name;
        EXPECT_NEAR(Coverage(p), c.area, c.area * 0.01) << c.name;
    }
    // A right triangle of legs 240 and 180.
    double points[] = {0, 0, 240, 0, 0, 180, 0, 0};
    vlDrawPrimitive p{};
    p.type = VL_SHAPE_POLYGON;
    p.width = 241;
    p.height = 181;
    p.points = points;
    p.pointCount = 4;
    p.colour = 0xFF0000;
    p.style = &style;
    p.transform = &transform;
    ASSERT_EQ(Render(p), 0);
    const double area = 240 * 180 / 2 + (240 + 180 + 300) / 2 + 1;
    EXPECT_NEAR(Coverage(p), area, area * 0.01);
}

}  // namespace
