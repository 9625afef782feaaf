// Plain boxes: the direct roads into the display and a selected object, the
// image road with edge and shadow, anchors, clipped frames and textures.

#include "display/drawtags.h"
#include "draw_fixture.h"
#include "image/drawboxes.h"

namespace {

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;

// Each test starts from a navy window, the default transform and a solid fill, then changes only
// the style or transform fields it is about before drawing.
class BoxTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        d = OpenCurrent(160, 48, kNavy);
        CopyDefaultDrawTransform(&transform);
        Style().fillStyle = FILLCOLOR;
        h->SetExitOnError(false);
    }
    // Style and transform go in by pointer at call time, so a field set just before the call takes
    // effect.
    int Box(int32_t x, int32_t y, int32_t w, int32_t hh, uint32_t colour) {
        return DrawPlainBoxShape(vm, x, y, w, hh, colour, &Style(), &transform, nullptr, 0);
    }
    // The 160 x 48 repeats the size opened in SetUp and must change with it. With other set, the
    // pixels measured are those that differ from the colour.
    Area Where(uint32_t colour, bool other = false) const { return WindowArea(d, 160, 48, colour, other); }

    vlDisplay* d = nullptr;
    vlDrawTransform transform{};
};

TEST_F(BoxTest, TheRoadTaken) {
    // One non-zero entry among the four is enough to leave the plain road.
    const int32_t flat[4] = {0, 0, 0, 0}, curved[4] = {0, 5, 0, 0};
    EXPECT_TRUE(TakesPlainBoxRoad(flat, &transform, &Style()));
    EXPECT_FALSE(TakesPlainBoxRoad(curved, &transform, &Style()));
    Style().fillStyle = FILLNONE;
    Style().lineWidth = 2;
    EXPECT_FALSE(TakesPlainBoxRoad(flat, &transform, &Style()));
    Style().lineWidth = 1;
    EXPECT_TRUE(TakesPlainBoxRoad(flat, &transform, &Style()));
    Style().formFlags |= kAntialias;
    EXPECT_FALSE(TakesPlainBoxRoad(flat, &transform, &Style()));
    // The flags are reset so that the matrix alone can cause the last refusal: this outline, one
    // pixel wide, was accepted just above.
    Style().formFlags = kNormal;
    transform.matrix[1] = 0.5;
    EXPECT_FALSE(TakesPlainBoxRoad(flat, &transform, &Style()));
}

TEST_F(BoxTest, FilledBoxOnTheDisplay) {
    ASSERT_EQ(Box(20, 20, 10, 6, kGreen), 0);
    const Area a = Where(kGreen);
    EXPECT_EQ(a.count, 60);
    // Edges are inclusive: 10 wide from 20 ends at 29, and 6 high from 20 ends at 25.
    EXPECT_EQ(a.x0, 20);
    EXPECT_EQ(a.y0, 20);
    EXPECT_EQ(a.x1, 29);
    EXPECT_EQ(a.y1, 25);
    // The display's background copy must receive the same pixels as the window.
    EXPECT_EQ(Pixel(d->backgroundCopy, 29, 25), kGreen);
    EXPECT_EQ(Box(0, 0, 0, 10, kGreen), ERR_WRONGUSAGE);
    // Straight into the window: a box far larger than any image could be
    // is simply clipped; through an image (a shadow forces one) it is
    // refused before anything is allocated.
    ASSERT_EQ(Box(-100000, -100000, 200000, 200000, kRed), 0);
    EXPECT_EQ(Where(kRed).count, 160 * 48);
    Style().formFlags |= kShadow;
    EXPECT_EQ(Box(-100000, -100000, 200000, 200000, kGreen), ERR_MEM);
}

TEST_F(BoxTest, AnchorOnBothRoads) {
    transform.anchorX = 0.5;
    for (uint32_t colour : {kRed, 0x01000000u | kRed}) {  // straight, then through an image
        // Without clearing, the second pass would also measure the first pass's box.
        Ok("Cls");
        ASSERT_EQ(Box(100, 10, 50, 20, colour), 0);
        // The second colour is slightly transparent and need not land as exact red, so everything
        // that is not navy is measured. Half of the width 50 lies left of x = 100, giving columns
        // 75 to 124.
        const Area a = Where(kNavy, true);
        EXPECT_EQ(a.x0, 75) << std::hex << colour;
        EXPECT_EQ(a.x1, 124);
        EXPECT_EQ(a.y0, 10);
        EXPECT_EQ(a.y1, 29);
    }
}

TEST_F(BoxTest, EdgeAndShadowThroughAnImage) {
    Style().formFlags |= kEdge | kShadow;
    Style().edgeColour = 0x0000FF;
    Style().edgeSize = 2;
    Style().shadowColour = 0x101010;
    Style().shadowSize = 4;
    Style().shadowDirection = SHDWSOUTHEAST;
    ASSERT_EQ(Box(10, 10, 10, 10, kRed), 0);
    EXPECT_EQ(Where(kRed).count, 100);
    // The box covers 10 to 19, and an edge of 2 on each side widens that to 8 to 21.
    const Area edge = Where(0x0000FF);
    EXPECT_EQ(edge.x0, 8);
    EXPECT_EQ(edge.y0, 8);
    EXPECT_EQ(edge.x1, 21);
    EXPECT_EQ(edge.y1, 21);
    // The shadow is cast by the box with its edge: 8 to 21 moved by 4 gives 12 to 25. Its left end
    // shows only in the rows below the edge.
    const Area shadow = Where(0x101010);
    EXPECT_EQ(shadow.x1, 25);
    EXPECT_EQ(shadow.y1, 25);
    EXPECT_EQ(shadow.x0, 12);
    EXPECT_EQ(WindowPixel(d, 9, 25), kNavy);
}

TEST_F(BoxTest, OutlineHalfOffTheLeftEdge) {
    Style().fillStyle = FILLNONE;
    ASSERT_EQ(Box(-5, 10, 20, 10, kRed), 0);
    // The left side lies at x = -5, so clipping must not draw a new side along the window's
    // border.
    for (int y = 11; y <= 18; y++) EXPECT_EQ(WindowPixel(d, 0, y), kNavy) << y;
    EXPECT_EQ(WindowPixel(d, 0, 10), kRed);
    EXPECT_EQ(WindowPixel(d, 14, 15), kRed);
    EXPECT_EQ(WindowPixel(d, 13, 15), kNavy);
    // Columns 0 to 14 of the top and bottom rows remain, 15 each, plus the right side's 8 rows
    // between them.
    EXPECT_EQ(Where(kRed).count, 15 + 15 + 8);
}

TEST_F(BoxTest, HalfTransparentOutlineInASelectedBrush) {
    Ok("CreateBrush", {1, 10, 6, 0});
    vlBrush* b = Brush(1);
    Ok("SelectBrush", {1});
    Style().fillStyle = FILLNONE;
    // Partly cut on the right and bottom, so that the corners' rule shows.
    for (int32_t x : {0, 4}) {
        // The blend depends on what lies beneath, so each pass starts from black again.
        RectFill(b->bitmap, 0, 0, 10, 6, 0);
        ASSERT_EQ(Box(x, 0, 8, 6 + x, 0x80000000u | 0xFFFFFF), 0);
        for (int yy = 0; yy < 6; yy++) {
            for (int xx = 0; xx < 10; xx++) {
                // At x = 4 the box spans columns 4 to 11 and rows 0 to 9, so its right and bottom
                // sides fall outside the brush and only the top and left remain.
                const bool frame = xx >= x && xx < x + 8 &&
                                   (yy == 0 || xx == x || (xx == x + 7) || (x == 0 && yy == 5));
                // A corner blended once for each of its two sides would come out brighter than
                // 0x7E.
                EXPECT_EQ(Pixel(b->bitmap, xx, yy), frame ? 0x7E7E7Eu : 0u) << x << ": " << xx << "," << yy;
            }
        }
    }
}

TEST_F(BoxTest, FilledBoxIntoTheSelectedPlanes) {
    Ok("CreateBrush", {1, 10, 6, 0});
    vlBrush* b = Brush(1);
    b->mask = AllocMaskBitMap(b->bitmap, 10, 6, 1);
    Ok("SelectMask", {1});
    ASSERT_EQ(Box(2, 1, 3, 2, kRed), 0);
    EXPECT_TRUE(Bit(b->mask, 2, 1));
    EXPECT_TRUE(Bit(b->mask, 4, 2));
    // Three columns from 2 end at 4, so column 5 must stay clear.
    EXPECT_FALSE(Bit(b->mask, 5, 2));
    Ok("EndSelect");
    b->alpha = AllocAlphaBitMap(10, 6, 1);
    Ok("SelectAlphaChannel", {1});
    AlphaIntensity = 99;
    ASSERT_EQ(Box(0, 0, 2, 2, kRed), 0);
    // The alpha plane takes AlphaIntensity, not anything from the box's red.
    EXPECT_EQ(AlphaAt(b, 1, 1), 99);
    EXPECT_EQ(AlphaAt(b, 2, 1), 0);
    // Half transparent into a brush without alpha: tinted.
    Ok("EndSelect");
    Ok("SelectBrush", {1});
    ASSERT_EQ(Box(0, 0, 2, 2, 0x80000000u | 0xFFFFFF), 0);
    // An even grey also shows that the red box drawn into the alpha plane left the colour pixels
    // black.
    EXPECT_EQ(Pixel(b->bitmap, 1, 1), 0x7E7E7Eu);
}

TEST_F(BoxTest, TextureAboveTheCanvasKeepsItsOrigin) {
    Ok("CreateBrush", {5, 4, 4, 0});
    vlBrush* t = Brush(5);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) WriteVLPixel(t->bitmap, x, y, Pattern(x, y), 0);
    }
    Ok("SetFillStyle", {FILLTEXTURE, 5});
    ASSERT_EQ(Box(10, -2, 8, 8, 0), 0);
    // Tiles count from the box's corner at y = -2, so window row 0 shows texture row 2. Row 3 is
    // the box's row 5, which wraps to texture row 1.
    EXPECT_EQ(WindowPixel(d, 10, 0), Pattern(0, 2));
    EXPECT_EQ(WindowPixel(d, 13, 3), Pattern(3, 1));
    // Fully inside: the same tiles from the box's corner.
    ASSERT_EQ(Box(30, 4, 8, 8, 0), 0);
    EXPECT_EQ(WindowPixel(d, 31, 6), Pattern(1, 2));
    // A missing texture brush fails when drawn, and nothing is drawn.
    Ok("SetFillStyle", {FILLTEXTURE, 6});
    EXPECT_EQ(Box(50, 4, 8, 8, 0), ERR_FINDBRUSH);
    EXPECT_EQ(WindowPixel(d, 50, 4), kNavy);
}

}  // namespace
