// Layer transforms, the images a layer state shows, border images and a
// layer's bounds.

#include <cmath>

#include "layer_fixture.h"

namespace {

// The index is raised inside the EXPECT_NEAR argument, which is evaluated once, and the message is
// streamed only after a failure. By then i already points past the compared entry, so i - 1 names
// the right one.
void ExpectMatrix(const double* m, std::initializer_list<double> want, const char* what) {
    int i = 0;
    for (double v : want) EXPECT_NEAR(m[i++], v, 1e-9) << what << " entry " << i - 1;
}

// A width or height of 0 leaves the size out, and the scales decide. In the second case 20/10
// gives 2 and 5/10 gives 0.5. The x ratio equals the x scale there, so only the 0.5 against a y
// scale of 3 shows that the size wins. 450 degrees must give the same entries as 90, with -1 at
// index 1 and 1 at index 2.
TEST(LayerTransform, SetupTransformMatrixCases) {
    const struct {
        int32_t w, h;
        double sx, sy, angle;
        std::initializer_list<double> matrix;
        const char* what;
    } cases[] = {
        {0, 0, 2, 3, 0, {2, 0, 0, 3}, "the scales"},
        {20, 5, 2, 3, 0, {2, 0, 0, 0.5}, "the size ratios win over the scales"},
        {0, 0, 1, 1, 90, {0, -1, 1, 0}, "90 degrees"},
        {0, 0, 1, 1, 450, {0, -1, 1, 0}, "450 degrees"},
    };
    for (const auto& c : cases) {
        vlDrawTransform t{};
        SetupTransformMatrix(&t, c.w, c.h, 10, 10, c.sx, c.sy, c.angle);
        ExpectMatrix(t.matrix, c.matrix, c.what);
    }
}

// The flag ends at 0 when the matrix can be split into a rotation with equal scales, and at 1 when
// it cannot. An identity matrix returns early, which the odd starting value 7 makes visible.
TEST(LayerTransform, UpdateFreeTransformFlag) {
    vlDrawTransform identity{};
    identity.matrix[0] = identity.matrix[3] = 1.0;
    identity.layerMatrixFlag = 7;
    UpdateFreeTransformFlag(&identity);
    EXPECT_EQ(identity.layerMatrixFlag, 7);  // left as it was

    vlDrawTransform rotated{};
    SetupTransformMatrix(&rotated, 0, 0, 10, 10, 2, 2, 30);
    // Starting at 1 shows that the call clears the flag rather than merely leaving it alone.
    rotated.layerMatrixFlag = 1;
    UpdateFreeTransformFlag(&rotated);
    EXPECT_EQ(rotated.layerMatrixFlag, 0);
    EXPECT_NEAR(rotated.decomposedScaleX, 2.0, 1e-4);
    EXPECT_NEAR(rotated.decomposedScaleY, 2.0, 1e-4);

    vlDrawTransform unequal{};
    SetupTransformMatrix(&unequal, 0, 0, 10, 10, 2, 1, 30);
    UpdateFreeTransformFlag(&unequal);
    EXPECT_EQ(unequal.layerMatrixFlag, 1);

    vlDrawTransform shear{};
    shear.matrix[0] = shear.matrix[3] = 1.0;
    // A rotation with equal scales fills entries 1 and 2 as a pair of opposite sign. With 0.5
    // beside a 0 no angle fits, so this must count as a free matrix.
    shear.matrix[1] = 0.5;
    UpdateFreeTransformFlag(&shear);
    EXPECT_EQ(shear.layerMatrixFlag, 1);
}

// The size comes from the last pixel: 10 wide at 1.5 gives 9 * 1.5 = 13.5, rounded to 14, plus 1
// is 15. Rounding halves up would pass that case too; only the 0.5 that goes to 0 tells the two
// apart.
TEST(LayerTransform, ScaleRectRoundsHalvesToEven) {
    const struct {
        int32_t x, y, w, h;
        double f;
        int32_t ox, oy, ow, oh;
    } cases[] = {
        {0, 0, 10, 10, 1.5, 0, 0, 15, 15},  // 13.5 goes to 14
        {1, 1, 1, 1, 0.5, 0, 0, 1, 1},      // 0.5 goes to 0
        {3, 2, 4, 6, 2.0, 6, 4, 7, 11},  // the last pixel scaled, not the size
    };
    for (const auto& c : cases) {
        // No case expects -1, so an output that is never written fails the comparison.
        int32_t x = -1, y = -1, w = -1, h = -1;
        ScaleRect(c.x, c.y, c.w, c.h, &x, &y, &w, &h, c.f, c.f);
        EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{c.ox, c.oy, c.ow, c.oh})) << c.f;
    }
    int32_t w = 0;
    ScaleRect(0, 0, 10, 10, nullptr, nullptr, &w, nullptr, 1.5, 1.5);  // outputs may be absent
    EXPECT_EQ(w, 15);
}

TEST(LayerTransform, BorderInsetOfARotation) {
    vlDrawTransform t{};
    SetupTransformMatrix(&t, 0, 0, 10, 10, 1, 1, 0);
    EXPECT_EQ(GetBorderInset(&t, 10, 10, 3), 3);
    SetupTransformMatrix(&t, 0, 0, 10, 10, 1, 1, 45);
    // At 45 degrees a border of 3 reaches about 3 * 1.414 = 4.24 along an axis, so the limits
    // accept it rounded either way.
    const int32_t inset = GetBorderInset(&t, 10, 10, 3);
    EXPECT_GE(inset, 3);  // the rotated frame reaches further out
    EXPECT_LE(inset, 5);
}

class LayerImagesTest : public LayersTest {};

// The fourth argument asks for the filtered image, the fifth for the transformed one. The steps
// build on each other: the transformed bitmap stays in the state while the filter is added, so the
// later calls can show which of the two wins.
TEST_F(LayerImagesTest, TheImagesAStateShows) {
    LayersDisplay(40, 30, 0);
    vlBrush* brush = SolidBrush(1, 8, 6, 0x00FF00);
    vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 2, 3, 8, 6);
    vlBitMap* b = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(GetLayerImages(vm, l, l->front, 1, 1, &b, nullptr, nullptr, &w, &h), 0);
    EXPECT_EQ(b, brush->bitmap);
    EXPECT_EQ(w, 8);

    // A transformed set is used when asked for.
    vlLayerState* s = l->front;
    s->transformedBitmap = AllocVLBitMapPlain(8, 6);
    ASSERT_EQ(GetLayerImages(vm, l, s, 0, 1, &b, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(b, s->transformedBitmap);
    ASSERT_EQ(GetLayerImages(vm, l, s, 0, 0, &b, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(b, brush->bitmap);

    // With a filter: the cache is built once from the source; a
    // pixel-moving filter takes it even over the transformed set.
    l->filters[VL_FILTER_TINT].active = 1;
    // The first integer is the tint colour and the second its strength, with 255 the strongest.
    l->filters[VL_FILTER_TINT].ints[0] = 0xFF0000;
    l->filters[VL_FILTER_TINT].ints[1] = 255;
    ASSERT_EQ(GetLayerImages(vm, l, s, 1, 0, &b, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(s->filteredBitmap, nullptr);
    EXPECT_EQ(b, s->filteredBitmap);
    EXPECT_GT(Pixel(b, 0, 0) >> 16, 0xF0u);  // tinted red
    // The filter has to work on a copy, because the brush may be shown by other layers too.
    EXPECT_EQ(Pixel(brush->bitmap, 0, 0), 0x00FF00u);
    ASSERT_EQ(GetLayerImages(vm, l, s, 1, 1, &b, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(b, s->transformedBitmap);
    // Set by hand because the filter table was written directly, without a command that would work
    // the flag out.
    l->pixelMovingFilter = 1;
    ASSERT_EQ(GetLayerImages(vm, l, s, 1, 1, &b, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(b, s->filteredBitmap);
    FreeLayerFilterCache(l);
    EXPECT_EQ(s->filteredBitmap, nullptr);

    // No image source; a freed brush.
    l->type = VL_OBJ_NOOBJECT;
    EXPECT_EQ(GetLayerImages(vm, l, s, 0, 0, &b, nullptr, nullptr, nullptr, nullptr), ERR_WRONGUSAGE);
    l->type = VL_OBJ_BRUSH;
    // No brush 7 exists, so finding the source by its number fails although the layer itself is
    // intact.
    l->source = {7, nullptr};
    EXPECT_EQ(GetLayerImages(vm, l, s, 0, 0, &b, nullptr, nullptr, nullptr, nullptr), ERR_FINDBRUSH);
}

TEST_F(LayerImagesTest, BorderAndShadowWidenTheBounds) {
    LayersDisplay(60, 60, 0);
    SolidBrush(1, 10, 10, 0xFFFFFF, 255);
    vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 20, 20, 10, 10);
    int32_t x, y, w, h;
    GetLayerBounds(vm, l, l->back, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{20, 20, 10, 10}));

    // A SHDWSOUTHEAST shadow of size 4, radius 5: 10 pixels wider and
    // taller, 5 left and above, moved 4 right and down.
    l->shadowOn = 1;
    // Only shadowOn was set, so the size, radius and direction are those the layer already had.
    // The left edge is 20 - 5 + 4 = 19 and the width 10 + 2 * 5 = 20.
    GetShadowBox(l, 20, 20, 10, 10, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{19, 19, 20, 20}));
    GetLayerBounds(vm, l, l->back, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{19, 19, 20, 20}));

    // A border of 3 around an image with alpha: a blurred box 3 wider on
    // every side, at the border's colour and transparency.
    l->shadowOn = 0;
    l->borderOn = 1;
    l->borderSize = 3;
    // The top byte is the transparency, 0x40 or 64, and the rest is the colour, pure blue.
    l->borderColour = 0x400000FFu;
    // Asking for the bounds also builds the border images, which the checks below rely on. The box
    // starts at 20 - 3 = 17 and is 10 + 2 * 3 = 16 wide.
    GetLayerBounds(vm, l, l->back, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{17, 17, 16, 16}));
    vlLayerState* s = l->back;
    ASSERT_NE(s->borderBitmap, nullptr);
    EXPECT_EQ(s->borderInsetX, 3);
    EXPECT_EQ(Pixel(s->borderBitmap, 8, 8), 0x0000FFu);
    ASSERT_NE(s->borderAlpha, nullptr);
    // The middle of the 16 x 16 plane lies far enough from the edges for the blur to leave it at
    // full strength, 255 - 64 = 191. The row offset uses bytesPerRow, since a row can be longer
    // than its pixels.
    EXPECT_EQ(s->borderAlpha->memory[8 * s->borderAlpha->bytesPerRow + 8], 255 - 0x40);
    FreeLayerBorderCache(l);
    EXPECT_EQ(s->borderBitmap, nullptr);
}

}  // namespace
