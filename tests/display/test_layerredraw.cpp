// Composing a rectangle of a BGPic: background, layers with shadow, border
// and transparency, and the guard messages.

#include <functional>
#include <utility>

#include "display/layerchain.h"
#include "layer_fixture.h"
#include "pixel/bitmapset.h"
#include "platform/pblit.h"

namespace {

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kWhite = 0xFFFFFF;

class RedrawTest : public LayersTest {
protected:
    // Positions 0 to one past the last, and -1, give what GetLayerByIndex does.
    static void ExpectLookupsAgree() {
        const int32_t n = CountLayers(CurrentBGPic);
        for (int32_t i = -1; i <= n + 1; i++) {
            EXPECT_EQ(WalkToLayer(CurrentBGPic, i), GetLayerByIndex(CurrentBGPic, i)) << i;
        }
    }

    // A layers display whose background copy is the pattern.
    vlDisplay* PatternDisplay(int32_t w, int32_t h) {
        vlDisplay* d = LayersDisplay(w, h, kNavy);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) WriteVLPixel(d->backgroundCopy, x, y, Pattern(x, y), 0);
        }
        return d;
    }

    // A brush of red ramped in green and blue by the steps, with an alpha
    // plane of 0 left of column clearTo, 255 left of opaqueTo and blended
    // weights (never 0) beyond.
    vlBrush* RampBrush(int32_t number, int32_t w, int32_t h, uint32_t xStep, uint32_t yStep, int32_t clearTo,
                       int32_t opaqueTo) {
        vlBrush* b = SolidBrush(number, w, h, 0, 0);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                WriteVLPixel(b->bitmap, x, y, 0xFF0000u | (uint32_t(x) * xStep) << 8 | uint32_t(y) * yStep, 0);
                b->alpha->memory[y * b->alpha->bytesPerRow + x] =
                    uint8_t(x < clearTo ? 0 : x < opaqueTo ? 255 : (x * 7 + y * 3) | 1);
            }
        }
        return b;
    }

    // Composes the rectangle into the back buffer, filled before: the
    // pixels that differ from the expected picture inside it or from the
    // fill outside.
    int32_t WrongAfterRedraw(vlDisplay* d, vlBitMap* expected, int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
        constexpr uint32_t kFill = 0x123456;
        const int32_t w = d->backBuffer->width, h = d->backBuffer->height;
        RectFill(d->backBuffer, 0, 0, w, h, kFill);
        Redraw(vm, d, d->bgpic, d->backBuffer, rx, ry, rw, rh, 0);
        int32_t wrong = 0;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
                wrong += ReadVLPixel(d->backBuffer, x, y, 0) != (inside ? ReadVLPixel(expected, x, y, 0) : kFill);
            }
        }
        return wrong;
    }

    // Composes the whole picture into the back buffer.
    uint32_t Composed(vlDisplay* d, int32_t x, int32_t y) {
        Redraw(vm, d, d->bgpic, d->backBuffer, 0, 0, d->bgpic->displayedWidth, d->bgpic->displayedHeight, 0);
        return Pixel(d->backBuffer, x, y);
    }
};

TEST_F(RedrawTest, GuardMessagesDrawNothing) {
    SetOutputTarget("@stdout");
    vlDisplay* d = LayersDisplay(20, 10, kNavy);
    RectFill(d->backBuffer, 0, 0, 20, 10, 0x123456);
    const struct {
        int32_t x, y, w, h;
        bool target;
        const char* message;
    } cases[] = {
        {0, 0, 0, 5, true, "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"},
        {0, 0, 5, -1, true, "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"},
        {-1, 0, 5, 5, true, "ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n"},
        {0, 0, 5, 5, false, "ERROR! REDRAW CALLED WITHOUT DSTBM\n"},
        {25, 0, 5, 5, true, ""},  // beyond the picture: cut to nothing
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        Redraw(vm, d, d->bgpic, c.target ? d->backBuffer : nullptr, c.x, c.y, c.w, c.h, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(Pixel(d->backBuffer, 0, 0), 0x123456u);
    }
}

TEST_F(RedrawTest, LayersOverTheBackgroundBottomFirst) {
    vlDisplay* d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 10, 10, 0xFF0000);
    SolidBrush(2, 10, 10, 0x00FF00);
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 5, 5, 10, 10);
    vlLayer* top = AddTestLayer(VL_OBJ_BRUSH, {2, nullptr}, 10, 10, 10, 10);
    EXPECT_EQ(Composed(d, 6, 6), 0xFF0000u);
    EXPECT_EQ(Composed(d, 12, 12), 0x00FF00u);  // the top layer covers
    EXPECT_EQ(Composed(d, 30, 25), kNavy);
    // Hidden and held-back layers add nothing.
    top->hidden = 1;
    EXPECT_EQ(Composed(d, 12, 12), 0xFF0000u);
    top->hidden = 0;
    top->heldBack = 1;
    EXPECT_EQ(Composed(d, 12, 12), 0xFF0000u);
    top->heldBack = 0;
    // Transparency 127 mixes at level 128.
    top->transparency = 127;
    const uint32_t mixed = Composed(d, 12, 12);
    EXPECT_NEAR(double((mixed >> 16) & 0xFF), 127.0, 2.0);
    EXPECT_NEAR(double((mixed >> 8) & 0xFF), 128.0, 2.0);
    // Only the rectangle asked for is composed.
    RectFill(d->backBuffer, 0, 0, 40, 30, 0);
    Redraw(vm, d, d->bgpic, d->backBuffer, 0, 0, 8, 8, 0);
    EXPECT_EQ(Pixel(d->backBuffer, 6, 6), 0xFF0000u);
    EXPECT_EQ(Pixel(d->backBuffer, 9, 9), 0u);
}

TEST_F(RedrawTest, APartOfABGPicAtItsOffset) {
    vlDisplay* d = LayersDisplay(40, 30, kNavy);
    vlBGPic* source = MakeBGPic(5, 20, 20, 0);
    RectFill(source->second.bitmap, 10, 0, 10, 20, 0xABCDEF);
    vlLayer* l = AddTestLayer(VL_OBJ_BGPICPART, {5, nullptr}, 0, 0, 6, 6);
    l->front->partX = 8;  // columns 8, 9 black, from 10 on coloured
    EXPECT_EQ(Composed(d, 1, 1), 0u);
    EXPECT_EQ(Composed(d, 2, 1), 0xABCDEFu);
    EXPECT_EQ(BGPicUsedByLayers({5, nullptr}, nullptr), 1);
}

TEST_F(RedrawTest, ShadowAndBorderAtTheirBoxes) {
    vlDisplay* d = LayersDisplay(60, 60, kWhite);
    SolidBrush(1, 10, 10, 0xFF0000);
    vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 20, 20, 10, 10);
    l->shadowOn = 1;
    l->shadowColour = 0x00000000;  // opaque black
    l->shadowRadius = 1.0;
    l->shadowSigma = 0.5;
    // Shadow box: 19..40 moved 4 right and down, so 23..34 inclusive.
    EXPECT_EQ(Composed(d, 25, 25), 0xFF0000u);      // the image over it
    EXPECT_LT(Composed(d, 32, 32) & 0xFF, 0x40u);  // under the shadow, right of the image
    EXPECT_EQ(Composed(d, 36, 36), kWhite);        // past the shadow box
    EXPECT_EQ(Composed(d, 25, 19), kWhite);        // above the image: the shadow moved away

    l->shadowOn = 0;
    l->borderOn = 1;
    l->borderSize = 2;
    l->borderColour = 0x000000FF;
    EXPECT_EQ(Composed(d, 18, 25), 0x0000FFu);  // the border left of the image
    EXPECT_EQ(Composed(d, 25, 25), 0xFF0000u);
    EXPECT_EQ(Composed(d, 17, 25), kWhite);
}

// Rectangles that touch a layer's box only at its edges, or reach its
// shadow or border but not its image: each pixel gets what the whole
// composition has there.
TEST_F(RedrawTest, RectanglesAtTheEdgesOfALayer) {
    vlDisplay* d = LayersDisplay(60, 60, kWhite);
    SolidBrush(1, 10, 10, 0xFF0000);
    vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 20, 20, 10, 10);  // 20..29 inclusive
    const struct {
        int32_t x, y, w, h;  // the rectangle redrawn
        int32_t px, py;      // a pixel inside it
        bool shadow, border;
    } cases[] = {
        {30, 20, 5, 5, 30, 20, false, false},  // right of the image
        {29, 20, 5, 5, 29, 20, false, false},  // its last column
        {15, 15, 5, 5, 19, 19, false, false},  // above and left, corner to corner
        {16, 16, 5, 5, 20, 20, false, false},  // its first pixel
        {20, 30, 5, 5, 20, 30, false, false},  // below
        {31, 31, 4, 4, 32, 32, true, false},   // the shadow alone
        {17, 20, 2, 5, 18, 22, false, true},   // the border alone
    };
    for (const auto& c : cases) {
        l->shadowOn = c.shadow ? 1 : 0;
        l->shadowColour = 0x00000000;
        l->shadowRadius = 1.0;
        l->shadowSigma = 0.5;
        l->borderOn = c.border ? 1 : 0;
        l->borderSize = 2;
        l->borderColour = 0x000000FF;
        InvalidateLayerBoxes();  // the switches are set directly here
        const uint32_t expected = Composed(d, c.px, c.py);
        RectFill(d->backBuffer, 0, 0, 60, 60, 0x123456);
        Redraw(vm, d, d->bgpic, d->backBuffer, c.x, c.y, c.w, c.h, 0);
        EXPECT_EQ(Pixel(d->backBuffer, c.px, c.py), expected) << c.x << "," << c.y;
        const bool onImage = c.px >= 20 && c.px < 30 && c.py >= 20 && c.py < 30;
        if (onImage) {
            EXPECT_EQ(expected, 0xFF0000u);
        } else if (c.shadow || c.border) {
            EXPECT_NE(expected, kWhite);
        } else {
            EXPECT_EQ(expected, kWhite);
        }
    }
}

// The layer lying on the background, with an alpha plane, is composed
// with the background in one pass where it lies: every rectangle, over it,
// across its edges or beside it, gets the pixels of copying the background
// and blending each layer onto it in turn, the first layer once; with a
// mask or a transparency the layer takes the usual road, to the same end.
TEST_F(RedrawTest, ALayerOnTheBackgroundIsTheBackgroundWithTheLayerBlendedOnce) {
    constexpr int32_t kW = 80, kH = 60;
    vlDisplay* d = PatternDisplay(kW, kH);
    vlBrush* first = RampBrush(1, 30, 20, 8, 12, 8, 17);
    vlBrush* second = SolidBrush(2, 10, 10, 0x00FF00, 128);
    vlLayer* bottom = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 10, 12, 30, 20);
    AddTestLayer(VL_OBJ_BRUSH, {2, nullptr}, 20, 15, 10, 10);
    const struct {
        int32_t x, y, w, h;
    } rects[] = {{0, 0, kW, kH}, {15, 14, 10, 6}, {5, 5, 20, 15}, {35, 25, 20, 20}, {50, 40, 10, 10}, {10, 12, 30, 20}};
    for (int road = 0; road < 3; road++) {
        // Road 1: a mask beside the alpha plane; road 2: a transparency.
        vlPlane* mask = road == 1 ? AllocMaskBitMap(nullptr, 30, 20, 1) : nullptr;
        if (mask != nullptr) std::memset(mask->memory, 0xFF, size_t(mask->bytesPerRow) * 20);
        first->mask = mask;
        bottom->transparency = road == 2 ? 64 : 0;
        // The picture expected: the background, then each layer blended.
        vlBitMap* expected = PatternBitmap(kW, kH);
        BltBitMap(d->backgroundCopy, 0, 0, expected, 0, 0, kW, kH);
        if (road == 2) {
            DrawBitmapWithAlpha(expected, first->bitmap, nullptr, 10, 12, 0, 0, 30, 20, 255 - 64, first->alpha, 30,
                                20);
        } else if (mask != nullptr) {
            BltMask(first->bitmap, 0, 0, expected, 10, 12, 30, 20, mask);
        } else {
            BltAlphaBitMap(first->bitmap, 0, 0, expected, 10, 12, 30, 20, first->alpha);
        }
        BltAlphaBitMap(second->bitmap, 0, 0, expected, 20, 15, 10, 10, second->alpha);
        for (const auto& r : rects) {
            EXPECT_EQ(WrongAfterRedraw(d, expected, r.x, r.y, r.w, r.h), 0)
                << "road " << road << ", rectangle " << r.x << ", " << r.y << ", " << r.w << " x " << r.h;
        }
        first->mask = nullptr;
        if (mask != nullptr) FreeMaskBitMap(mask);
    }
}

// Where a layer's opaque border hides a large rectangle, the layer's own
// image is blended onto the border in one pass: every rectangle gets the
// pixels of drawing the background, the shadow, the border, the image and
// the layer above in turn, as rectangles too small to look for the border
// are composed. With a mask beside the alpha plane the border and the image
// are drawn one after the other, to the same end.
TEST_F(RedrawTest, ALayerOnItsOpaqueBorderIsTheBorderWithTheImageBlendedOnce) {
    constexpr int32_t kW = 120, kH = 100, kTile = 16;  // tiles too small to look for the border
    vlDisplay* d = PatternDisplay(kW, kH);
    vlBrush* image = RampBrush(1, 70, 60, 3, 4, 10, 30);
    SolidBrush(2, 12, 12, 0x00FF00, 128);
    vlLayer* styled = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 25, 20, 70, 60);
    styled->shadowOn = 1;
    styled->borderOn = 1;
    styled->borderSize = 3;
    styled->borderColour = 0x0000FF;
    AddTestLayer(VL_OBJ_BRUSH, {2, nullptr}, 60, 40, 12, 12);
    InvalidateLayerBoxes();  // the shadow and border switched on
    const struct {
        int32_t x, y, w, h;
    } rects[] = {{0, 0, kW, kH}, {20, 15, 80, 70}, {40, 30, 70, 60}, {30, 25, 64, 64}};
    vlBitMap* expected = PatternBitmap(kW, kH);
    for (int road = 0; road < 2; road++) {
        // Road 1: a mask beside the alpha plane.
        vlPlane* mask = road == 1 ? AllocMaskBitMap(nullptr, 70, 60, 1) : nullptr;
        if (mask != nullptr) std::memset(mask->memory, 0xFF, size_t(mask->bytesPerRow) * 60);
        image->mask = mask;
        for (int32_t y = 0; y < kH; y += kTile) {
            for (int32_t x = 0; x < kW; x += kTile) Redraw(vm, d, d->bgpic, expected, x, y, kTile, kTile, 0);
        }
        ASSERT_GT(styled->back->borderOpaqueWidth, 40);
        ASSERT_GT(styled->back->borderOpaqueHeight, 40);
        for (const auto& r : rects) {
            EXPECT_EQ(WrongAfterRedraw(d, expected, r.x, r.y, r.w, r.h), 0)
                << "road " << road << ", rectangle " << r.x << ", " << r.y << ", " << r.w << " x " << r.h;
        }
        image->mask = nullptr;
        if (mask != nullptr) FreeMaskBitMap(mask);
    }
}

// A frame's border is a ring: opaque along all four sides of its box, see-
// through inside. The background shows through the hole whether the
// rectangle composed is large enough to look for an opaque border or not
// (the box was taken for opaque from its sides alone, and the hole showed
// the border image's own pixels).
TEST_F(RedrawTest, TheHoleOfARingShapedBorderShowsWhatLiesBelow) {
    constexpr int32_t kW = 120, kH = 100, kTile = 16;
    vlDisplay* d = PatternDisplay(kW, kH);
    vlBrush* frame = SolidBrush(1, 70, 60, 0xFF0000, 255);
    for (int32_t y = 6; y < 54; y++) std::memset(frame->alpha->memory + y * frame->alpha->bytesPerRow + 6, 0, 58);
    vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 25, 20, 70, 60);
    l->borderOn = 1;
    l->borderSize = 3;
    l->borderColour = 0x0000FF;
    InvalidateLayerBoxes();
    vlBitMap* expected = PatternBitmap(kW, kH);
    for (int32_t y = 0; y < kH; y += kTile) {
        for (int32_t x = 0; x < kW; x += kTile) Redraw(vm, d, d->bgpic, expected, x, y, kTile, kTile, 0);
    }
    EXPECT_EQ(ReadVLPixel(expected, 60, 50, 0), Pattern(60, 50));
    EXPECT_EQ(WrongAfterRedraw(d, expected, 0, 0, kW, kH), 0);
}

// Each composition and each lookup by position follows the list as it is
// now, whatever an earlier walk saw: reordered, shortened (the freed layer
// is never read) and grown.
TEST_F(RedrawTest, TheListAsChangedBetweenRedraws) {
    vlDisplay* d = LayersDisplay(20, 20, kNavy);
    SolidBrush(1, 10, 10, 0xFF0000);
    SolidBrush(2, 10, 10, 0x00FF00);
    SolidBrush(3, 10, 10, 0x0000FF);
    SolidBrush(4, 10, 10, 0xFFFF00);
    vlLayer* p = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 10, 10);
    vlLayer* q = AddTestLayer(VL_OBJ_BRUSH, {2, nullptr}, 0, 0, 10, 10);
    vlLayer* r = AddTestLayer(VL_OBJ_BRUSH, {3, nullptr}, 0, 0, 10, 10);
    EXPECT_EQ(Composed(d, 5, 5), 0x0000FFu);
    ExpectLookupsAgree();
    ASSERT_TRUE(MoveLayerToPos(r, 1));  // R, P, Q
    EXPECT_EQ(Composed(d, 5, 5), 0x00FF00u);
    ExpectLookupsAgree();
    RemoveNode(&q->node);  // R, P
    FreeLayerStates(vm, q);
    FreeMemory(q);
    EXPECT_EQ(Composed(d, 5, 5), 0xFF0000u);
    ExpectLookupsAgree();
    p->hidden = 1;
    EXPECT_EQ(Composed(d, 5, 5), 0x0000FFu);
    AddTestLayer(VL_OBJ_BRUSH, {4, nullptr}, 0, 0, 10, 10);  // R, P, S
    EXPECT_EQ(Composed(d, 5, 5), 0xFFFF00u);
    ExpectLookupsAgree();
}

// Drawing a layer may change the list (here the image lookup of the bottom
// layer adds one on top): the redraw goes on along the list as it is now,
// the new layer included.
std::function<void()> gWhileDrawing;
vlState* gVm = nullptr;

TEST_F(RedrawTest, ALayerAddedWhileDrawingIsDrawnToo) {
    vlDisplay* d = LayersDisplay(30, 30, kNavy);
    SolidBrush(1, 10, 10, 0xFF0000);
    SolidBrush(2, 10, 10, 0x00FF00);
    gVm = vm;
    static const vlLayerProvider provider{
        nullptr, nullptr, nullptr, nullptr,
        [](vlState*, vlLayer*, vlLayerState*, vlBitMap** b, vlPlane** m, vlPlane** a, int32_t* w, int32_t* h) {
            if (gWhileDrawing) std::exchange(gWhileDrawing, nullptr)();
            return GetBrushBitmaps(gVm, {1, nullptr}, b, m, a, w, h) == 1 ? 0 : ERR_WRONGUSAGE;
        },
        nullptr};
    RegisterLayerProvider(VL_OBJ_TEXTOBJECT, &provider);
    AddTestLayer(VL_OBJ_TEXTOBJECT, {1, nullptr}, 0, 0, 10, 10);
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 20, 20, 10, 10);
    EXPECT_EQ(Composed(d, 5, 5), 0xFF0000u);  // the index is built
    gWhileDrawing = [this] { AddTestLayer(VL_OBJ_BRUSH, {2, nullptr}, 5, 5, 10, 10); };
    EXPECT_EQ(Composed(d, 12, 12), 0x00FF00u);
    EXPECT_EQ(Pixel(d->backBuffer, 25, 25), 0xFF0000u);
    RegisterLayerProvider(VL_OBJ_TEXTOBJECT, nullptr);
}

TEST_F(RedrawTest, RedrawRectShowsTheComposition) {
    vlDisplay* d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 10, 10, 0xFF0000);
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, -5, -5, 10, 10);
    RedrawRect(vm, -5, -5, 10, 10);  // cut at the picture's edge
    EXPECT_EQ(WindowPixel(d, 2, 2), 0xFF0000u);
    EXPECT_EQ(WindowPixel(d, 6, 6), kNavy);
    RedrawRect(vm, 40, 0, 5, 5);  // wholly outside: nothing
}

}  // namespace
