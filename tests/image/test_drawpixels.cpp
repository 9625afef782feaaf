// Plot, ReadPixel and Cls on a display and in a selected brush, and
// PlotShape's clipping.

#include <vector>

#include "display/asyncdraw.h"
#include "display/layer.h"
#include "draw_fixture.h"
#include "image/drawpixels.h"

namespace {

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;

class PixelTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        d = OpenCurrent(64, 48, kNavy);
        h->SetExitOnError(false);
    }
    vlDisplay* d = nullptr;
};

TEST_F(PixelTest, PlotOnTheDisplay) {
    struct Case {
        uint32_t colour;
        uint32_t expected;
    } cases[] = {
        {kRed, kRed},
        {0xFF000000u | kRed, kNavy},           // invisible
        {0x80000000u | 0xFFFFFF, 0x7E7EBF},    // half way towards white
    };
    int x = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(x);
        Ok("Plot", {x, 3, c.colour});
        EXPECT_EQ(WindowPixel(d, x, 3), c.expected);
        EXPECT_EQ(h->Call("ReadPixel", {x, 3})[0], c.expected);
        x++;
    }
    // Outside the canvas nothing is drawn and nothing fails; reading fails.
    for (int px : {-1, 64}) {
        EXPECT_EQ(h->Call("Plot", {px, 0, kRed}).code, 0);
        EXPECT_EQ(h->Call("ReadPixel", {px, 0}).code, ERR_PIXELRANGE);
    }
    EXPECT_EQ(WindowPixel(d, 63, 0), kNavy);

    d->layersOn = 1;
    EXPECT_EQ(h->Call("Plot", {1, 1}).code, ERR_LAYERSUPPORT2);
    d->layersOn = 0;
}

TEST_F(PixelTest, ClsShowsTheBGPicAgain) {
    Ok("Plot", {5, 5, kRed});
    Ok("Cls", {kRed});
    EXPECT_EQ(WindowPixel(d, 5, 5), kNavy);
    EXPECT_EQ(h->Call("ReadPixel", {5, 5})[0], kNavy);
    EXPECT_EQ(h->Call("Cls", {1, 2}).code, ERR_TOOMANYARGS);
}

TEST_F(PixelTest, ClipRegionLimitsPlotAndReadPixel) {
    Ok("CreateClipRegion", {1, VL_OBJ_BOX, 10, 10, 5, 5});
    Ok("SetClipRegion", {1});
    Ok("Plot", {9, 10, kRed});
    Ok("Plot", {10, 10, kRed});
    EXPECT_EQ(WindowPixel(d, 9, 10), kNavy);
    EXPECT_EQ(WindowPixel(d, 10, 10), kRed);
    EXPECT_EQ(h->Call("ReadPixel", {9, 10}).code, ERR_PIXELRANGE);
    Ok("SetClipRegion", {-1});
}

TEST_F(PixelTest, InsideASelectedBrush) {
    Ok("CreateBrush", {1, 4, 3, 0x000000});
    vlBrush* b = Brush(1);
    b->mask = AllocMaskBitMap(b->bitmap, 4, 3, 1);
    Ok("SelectBrush", {1, 1});  // with its mask (SELMODE_COMBO)
    Ok("Plot", {1, 1, 0x80000000u | 0xFFFFFF});
    EXPECT_EQ(Pixel(b->bitmap, 1, 1), 0x7E7E7Eu);
    EXPECT_EQ(h->Call("ReadPixel", {1, 1})[0], 0x7E7E7E);
    EXPECT_EQ(h->Call("ReadPixel", {4, 0}).code, ERR_PIXELRANGE);
    // Cls fills the brush and its whole mask visible.
    Ok("Cls", {kRed});
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 4; x++) {
            EXPECT_EQ(Pixel(b->bitmap, x, y), kRed);
            EXPECT_TRUE(Bit(b->mask, x, y));
        }
    }
    Ok("EndSelect");

    // Reading a selected mask the brush does not have gives 1.
    Ok("CreateBrush", {2, 4, 3, 0x000000});
    Ok("SelectMask", {2});
    EXPECT_EQ(h->Call("ReadPixel", {0, 0})[0], 1);
    Ok("EndSelect");
}

TEST_F(PixelTest, PlotIntoASelectedAlphaChannel) {
    Ok("CreateBrush", {1, 4, 3, 0x000000});
    vlBrush* b = Brush(1);
    Ok("SelectAlphaChannel", {1});
    struct Case {
        int32_t intensity;
        uint32_t colour;
        int expected;
    } cases[] = {{VANILLACOPY, 0x40000000u, 0xBF}, {VANILLACOPY, 0, 255}, {77, 0x40000000u, 77}};
    int x = 0;
    for (const Case& c : cases) {
        AlphaIntensity = c.intensity;
        Ok("Plot", {x, 0, c.colour});
        EXPECT_EQ(AlphaAt(b, x, 0), c.expected) << x;
        EXPECT_EQ(h->Call("ReadPixel", {x, 0})[0], c.expected);
        x++;
    }
}

// PlotShape never leaves the area, the destination or its planes.
TEST_F(PixelTest, PlotShapeClipsToTheAreaAndThePlanes) {
    vlBitMap* b = Bitmap(10, 6, 0);
    vlPlane* a = Alpha(10, 6, 0);
    const int32_t line[4] = {-20, 2, 40, 2};
    PlotShape(2, 0, 5, 6, b, nullptr, 0, kRed, 0, MASKVISIBLE, 0, nullptr, a, nullptr, nullptr, line, 1, 0, 0);
    for (int x = 0; x < 10; x++) {
        const bool inside = x >= 2 && x < 7;
        EXPECT_EQ(Pixel(b, x, 2), inside ? kRed : 0u) << x;
        EXPECT_EQ(a->memory[2 * a->bytesPerRow + x], inside ? 255 : 0) << x;
    }
    // A filled triangle through the coverage mask, half transparent.
    vlBitMap* t = Bitmap(8, 8, 0);
    const int32_t points[6] = {0, 0, 7, 0, 0, 7};
    PlotShape(0, 0, 8, 8, t, points, 3, 0xFFFFFF, 128, MASKVISIBLE, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
              0, 0);
    EXPECT_EQ(Pixel(t, 0, 0), 0x7E7E7Eu);
    EXPECT_EQ(Pixel(t, 7, 7), 0u);
}

}  // namespace

namespace {

// While double buffering, drawing goes into the buffer and records its
// rectangles; Flip shows them.
TEST_F(PixelTest, DoubleBufferedDrawingRecordsDamage) {
    Ok("BeginDoubleBuffer");
    Ok("Plot", {3, 4, kRed});
    ASSERT_EQ(d->damageCount, 1);
    EXPECT_EQ(d->damage[0].x1, 3);
    EXPECT_EQ(d->damage[0].y2, 4);
    EXPECT_EQ(WindowPixel(d, 3, 4), kNavy);
    Ok("Flip");
    EXPECT_EQ(WindowPixel(d, 3, 4), kRed);
    Ok("Cls", {0x00FF00});
    Ok("Flip");
    EXPECT_EQ(WindowPixel(d, 63, 47), 0x00FF00u);
    Ok("EndDoubleBuffer");
}

}  // namespace

namespace {

int32_t AnswerLayer(int32_t code, void* data, void* user) {
    if (code == ADC_LAYER) *static_cast<vlLayer**>(data) = static_cast<vlLayer*>(user);
    return 0;
}

// With layers on Cls frees the layers and shows the bare BGPic (the colour
// is not used); while a job draws into one of them it frees none.
TEST_F(PixelTest, ClsWithLayers) {
    d->layersOn = 1;
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 4, 4});
    Ok("DisplayBrush", {1, 20, 20, vltest::Table{{"shadow", 1}}});
    ASSERT_EQ(CountLayers(CurrentBGPic), 2);
    vlAsyncDraw* job = nullptr;
    ASSERT_EQ(CreateAsyncDraw(ADF_MOVEOBJECT, nullptr, nullptr, nullptr, [](void*, int32_t) {}, AnswerLayer,
                              GetLayerByIndex(CurrentBGPic, 2), &job),
              0);
    EXPECT_EQ(h->Call("Cls", {kRed}).code, ERR_REMADLAYER);
    EXPECT_EQ(CountLayers(CurrentBGPic), 2);
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);
    RemoveAsyncDraw(vm, job, 0);

    Ok("Cls", {kRed});
    EXPECT_EQ(CountLayers(CurrentBGPic), 0);
    EXPECT_EQ(WindowArea(d, 64, 48, kNavy, true).count, 0);
    d->layersOn = 0;
}

// Inside the display's own BGPic selected with its layers, Cls records the
// areas of the visible layers it frees; the end of the selection redraws
// them.
TEST_F(PixelTest, ClsInABGPicSelectedWithItsLayersRecordsTheirAreas) {
    d->layersOn = 1;
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 4, 4});
    Ok("DisplayBrush", {1, 30, 30, vltest::Table{{"hidden", 1}}});
    Ok("SelectBGPic", {vltest::Nil});
    ASSERT_EQ(d->damageCount, 0);
    Ok("Cls", {kRed});
    EXPECT_EQ(CountLayers(CurrentBGPic), 0);
    ASSERT_EQ(d->damageCount, 1);
    EXPECT_EQ(d->damage[0].x1, 4);
    EXPECT_EQ(d->damage[0].y1, 4);
    EXPECT_EQ(d->damage[0].x2, 11);
    EXPECT_EQ(d->damage[0].y2, 11);
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);
    Ok("EndSelect");
    EXPECT_EQ(WindowArea(d, 64, 48, kNavy, true).count, 0);
    d->layersOn = 0;
}

}  // namespace
