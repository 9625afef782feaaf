// Showing brushes and BGPic parts with layers off: positions, parts, the
// draw transform and tags, and the refusals; and clip regions.

#include "display/layer.h"
#include "display/layeradd.h"
#include "image/brush_fixture.h"
#include "image/objectdisplay.h"

namespace {

using vltest::Nil;
using vltest::Table;

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;

class ShowTest : public BrushTest {
protected:
    void SetUp() override {
        BrushTest::SetUp();
        d = OpenCurrent(64, 48, kNavy);
    }
    // The window's pixels of the colour: their count and bounding box.
    Area Changed(uint32_t colour) { return WindowArea(d, 64, 48, colour); }
    void Clear() { Ok("DisplayBGPicPart", {-1, 0, 0, 64, 48}); }
    vlDisplay* d = nullptr;
};

TEST_F(ShowTest, DisplayBrushWithTags) {
    Ok("CreateBrush", {1, 8, 8, kRed});
    struct Case {
        const char* name;
        vltest::Value tags;
        int count, x0, y0, x1, y1;
    } cases[] = {
        {"plain", Nil, 64, 4, 4, 11, 11},
        {"scalex", Table{{"scalex", 2}}, 128, 4, 4, 19, 11},
        {"anchorx", Table{{"anchorx", 0.5}}, 64, 0, 4, 7, 11},
        {"width ignored by the brush, scaled by the tags", Table{{"width", 4}, {"height", 2}}, 8, 4, 4, 7, 5},
    };
    for (const Case& c : cases) {
        Clear();
        if (c.tags.IsNil()) {
            Ok("DisplayBrush", {1, 4, 4});
        } else {
            Ok("DisplayBrush", {1, 4, 4, c.tags});
        }
        const Area a = Changed(kRed);
        EXPECT_EQ(a.count, c.count) << c.name;
        EXPECT_EQ(a.x0, c.x0) << c.name;
        EXPECT_EQ(a.y0, c.y0) << c.name;
        EXPECT_EQ(a.x1, c.x1) << c.name;
        EXPECT_EQ(a.y1, c.y1) << c.name;
    }
    // Half transparent: navy and red blended by 128 / 256; the brush keeps
    // no alpha plane.
    Clear();
    Ok("DisplayBrush", {1, 4, 4, Table{{"transparency", "50%"}}});
    const uint32_t blended = ((0xFF * 128) >> 8) << 16 | (0x80 - ((0x80 * 128) >> 8));
    EXPECT_EQ(Changed(blended).count, 64);
    EXPECT_EQ(Brush(1)->alpha, nullptr);
    // A quarter turn of an 8 x 4 brush stands 4 wide and 8 tall.
    Clear();
    Ok("CreateBrush", {2, 8, 4, kRed});
    Ok("DisplayBrush", {2, 20, 20, Table{{"rotate", 90}}});
    const Area turned = Changed(kRed);
    EXPECT_EQ(turned.count, 32);
    EXPECT_EQ(turned.x1 - turned.x0, 3);
    EXPECT_EQ(turned.y1 - turned.y0, 7);
    // CENTER places the brush in the middle of the display.
    Clear();
    Ok("DisplayBrush", {1, VL_CENTER, VL_CENTER});
    EXPECT_EQ(Changed(kRed).x0, 28);
    EXPECT_EQ(Changed(kRed).y0, 20);

    EXPECT_EQ(h->Call("DisplayBrush", {9, 0, 0}).code, ERR_FINDBRUSH);
    EXPECT_EQ(h->Call("DisplayBrush", {1, 0, 0, 5}).code, ERR_TABEXPECTED);
}

TEST_F(ShowTest, DisplayBrushPart) {
    // Left half red, right half green.
    Ok("CreateBrush", {1, 16, 8, kRed});
    for (int y = 0; y < 8; y++) {
        for (int x = 8; x < 16; x++) Ok("WriteBrushPixel", {1, x, y, 0x00FF00});
    }
    // CENTER as source x centres the part in the brush: columns 4 to 11.
    Ok("DisplayBrushPart", {1, VL_CENTER, 0, 0, 0, 8, 8});
    Area a = Changed(kRed);
    EXPECT_EQ(a.count, 32);
    EXPECT_EQ(a.x0, 0);
    EXPECT_EQ(a.x1, 3);
    EXPECT_EQ(Changed(0x00FF00).x1, 7);
    // A part past the right edge is cut there.
    Clear();
    Ok("DisplayBrushPart", {1, 12, 0, 30, 30, 10, 2});
    EXPECT_EQ(Changed(0x00FF00).count, 8);
    EXPECT_EQ(h->Call("DisplayBrushPart", {1, 16, 0, 0, 0, 8, 8}).code, ERR_COORDSRANGE);
    EXPECT_EQ(h->Call("DisplayBrushPart", {1, -1, 0, 0, 0, 8, 8}).code, ERR_NEGCOORDS);
    EXPECT_EQ(h->Call("DisplayBrushPart", {1, 0, 0, 0, 0, 0, 8}).code, ERR_BADDIMENSIONS);
    // A masked brush shows only its visible pixels.
    Clear();
    Ok("CreateBrush", {2, 4, 4, kRed, Table{{"mask", 1}}});
    Ok("WriteBrushPixel", {2, 0, 0, kRed, 0});
    Ok("DisplayBrush", {2, 0, 0});
    EXPECT_EQ(Changed(kRed).count, 15);
    EXPECT_EQ(WindowPixel(d, 0, 0), kNavy);
}

TEST_F(ShowTest, HardwareBrushesRefuseEffects) {
    BrushHardwareForTesting = true;
    Ok("CreateBrush", {1, 4, 4, kRed});
    Ok("CopyBrush", {1, 2, Table{{"hardware", 1}}});
    EXPECT_EQ(h->Call("DisplayBrush", {2, 0, 0}).code, ERR_HWBRUSH);
    // While the display double-buffers in hardware the brush is shown, but
    // effects on it are refused before anything is drawn.
    d->doubleBuffer = d->hardwareDoubleBuffer = 1;
    EXPECT_EQ(h->Call("DisplayBrush", {2, 0, 0, Table{{"transparency", 10}}}).code, ERR_HWBRUSHFUNC);
    EXPECT_EQ(h->Call("DisplayBrush", {2, 0, 0, Table{{"tint", 1}}}).code, ERR_HWBRUSHFUNC);
    d->doubleBuffer = d->hardwareDoubleBuffer = 0;
    EXPECT_EQ(Changed(kRed).count, 0);
}

TEST_F(ShowTest, DisplayBGPicPart) {
    MakeBGPic(2, 16, 16, 0x00FF00);
    // Without x and y the part lands where it lies in the BGPic.
    Ok("DisplayBGPicPart", {2, 2, 3, 4, 5});
    Area a = Changed(0x00FF00);
    EXPECT_EQ(a.count, 20);
    EXPECT_EQ(a.x0, 2);
    EXPECT_EQ(a.y0, 3);
    Ok("DisplayBGPicPart", {2, 0, 0, 4, 4, 40, 30});
    EXPECT_EQ(WindowPixel(d, 40, 30), 0x00FF00u);
    EXPECT_EQ(WindowPixel(d, 44, 30), kNavy);
    // The display's own BGPic (-1) puts its picture back.
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 0, 0});
    Ok("DisplayBGPicPart", {-1, 0, 0, 4, 8});
    EXPECT_EQ(Changed(kRed).count, 32);
    // With "layers" the part is taken as the display shows it.
    Ok("DisplayBGPicPart", {-1, 0, 0, 8, 8, 0, 0, Table{{"layers", 1}}});
    EXPECT_EQ(Changed(kRed).count, 32);
    EXPECT_EQ(h->Call("DisplayBGPicPart", {2, 16, 0, 4, 4}).code, ERR_COORDSRANGE);
    EXPECT_EQ(h->Call("DisplayBGPicPart", {9, 0, 0, 4, 4}).code, ERR_FINDBGPIC);

    // The part's image for effects: the BGPic's own bitmap for the whole
    // picture, else a copy.
    vlBitMap* image = nullptr;
    int owned = -1;
    ASSERT_EQ(DisplayObjectCore(vm, nullptr, nullptr, VL_OBJ_BGPICPART, {2, nullptr}, 0, 0, 0, -1, -1, 16, 16, 0, 0,
                                nullptr, nullptr, &image, &owned, 0),
              0);
    vlBGPic* bgpic = nullptr;
    ASSERT_EQ(FindBGPic(vm, {2, nullptr}, &bgpic, 0), 0);
    EXPECT_EQ(image, bgpic->second.bitmap);
    EXPECT_EQ(owned, 0);
    ASSERT_EQ(DisplayObjectCore(vm, nullptr, nullptr, VL_OBJ_BGPICPART, {2, nullptr}, 0, 1, 1, -1, -1, 4, 4, 0, 0,
                                nullptr, nullptr, &image, &owned, 0),
              0);
    EXPECT_EQ(owned, 1);
    EXPECT_NE(image, bgpic->second.bitmap);
    FreeVLBitMap(image);
}

// A BGPic part with "layers" is the part as composed with the layers over
// it: with layers on a layer of its own holds that copy; without the flag
// the part is the bare picture.
TEST_F(ShowTest, APartWithLayersIsComposed) {
    d->layersOn = 1;
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 4, 4, Table{{"transparency", "50%"}}});
    vlLayer* const brushLayer = FirstLayer(CurrentBGPic);
    const uint32_t mixed = WindowPixel(d, 6, 6);
    ASSERT_NE(mixed, kNavy);
    ASSERT_NE(mixed, kRed);
    const struct {
        int layersOn;
        vltest::Value flag;
        int32_t x, y;
        uint32_t inside;  // at the brush's place in the part
    } cases[] = {
        {1, Table{{"layers", 1}}, 16, 16, mixed},
        {0, Table{{"layers", 1}}, 32, 16, mixed},
        {1, 1, 48, 16, mixed},
        {1, Table{}, 16, 32, kNavy},
        {0, 0, 32, 32, kNavy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        d->layersOn = c.layersOn;
        const int32_t before = CountLayers(CurrentBGPic);
        Ok("DisplayBGPicPart", {-1, 0, 0, 16, 16, c.x, c.y, c.flag});
        EXPECT_EQ(WindowPixel(d, c.x + 6, c.y + 6), c.inside);
        EXPECT_EQ(WindowPixel(d, c.x + 1, c.y + 1), kNavy);
        EXPECT_EQ(CountLayers(CurrentBGPic), before + c.layersOn);
    }
    d->layersOn = 1;
    // The composed part's layer owns its pixels: it keeps them when the
    // brush layer goes, and a bare part's layer shows the picture.
    vlLayer* const composed = NextLayer(brushLayer);
    ASSERT_NE(composed->oldState->bitmap, nullptr);
    EXPECT_EQ(composed->type, VL_OBJ_BGPICPART);
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 4)->oldState->bitmap, nullptr);
    DeleteLayer(vm, brushLayer, 0, nullptr, nullptr, nullptr, nullptr, 0);
    RedrawRect(vm, 0, 0, 64, 48);
    EXPECT_EQ(WindowPixel(d, 6, 6), kNavy);
    EXPECT_EQ(WindowPixel(d, 22, 22), mixed);
    EXPECT_EQ(WindowPixel(d, 54, 22), mixed);
    // A bare part put over the composed one covers it.
    Ok("DisplayBGPicPart", {-1, 0, 0, 16, 16, 16, 16});
    EXPECT_EQ(WindowPixel(d, 22, 22), kNavy);
    RedrawRect(vm, 0, 0, 64, 48);
    EXPECT_EQ(WindowPixel(d, 22, 22), kNavy);
}

TEST_F(ShowTest, GrabDesktopReadsTheScreen) {
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 0, 0});
    Ok("GrabDesktop", {2, Table{{"x", d->x}, {"y", d->y}, {"width", 10}, {"height", 2}}});
    const std::vector<uint32_t> pixels = Pixels(Brush(2));
    for (int i = 0; i < 20; i++) EXPECT_EQ(pixels[size_t(i)], (i % 10) < 8 ? kRed : kNavy) << i;
}

// Clip regions.
TEST_F(ShowTest, ClipRegions) {
    Ok("CreateDisplay", {2, Table{{"width", 640}, {"height", 480}}});
    Ok("OpenDisplay", {2});
    SetCurrentDisplay(vm, Display(2), 1);
    Ok("CreateClipRegion", {1, VL_OBJ_BOX, -10, -10, 50, 50});
    vlClipRegion* r = nullptr;
    ASSERT_EQ(FindClipRegion({1, nullptr}, &r, 0), 0);
    EXPECT_EQ(r->x, 0);
    EXPECT_EQ(r->y, 0);
    EXPECT_EQ(r->width, 40);
    EXPECT_EQ(r->height, 40);
    EXPECT_EQ(h->Call("CreateClipRegion", {2, VL_OBJ_BOX, -60, 0, 50, 50}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("CreateClipRegion", {2, 99, 0, 0, 5, 5}).code, ERR_WRONGUSAGE);
    // CENTER against the picture even with another region active.
    Ok("SetClipRegion", {1});
    EXPECT_EQ(CurrentBGPic->clipRegion, r);
    EXPECT_EQ(Display(2)->leftMargin, 0);
    EXPECT_EQ(Display(2)->rightMargin, 39);
    Ok("CreateClipRegion", {2, VL_OBJ_BOX, VL_CENTER, VL_CENTER, 100, 100});
    ASSERT_EQ(FindClipRegion({2, nullptr}, &r, 0), 0);
    EXPECT_EQ(r->x, 270);
    EXPECT_EQ(r->y, 190);
    Ok("SetClipRegion", {2});
    EXPECT_EQ(Display(2)->cursorX, 270);
    EXPECT_EQ(Display(2)->rightMargin, 369);
    // NONE resets the cursor and the margins.
    Display(2)->cursorY = 7;
    Ok("SetClipRegion", {-1});
    EXPECT_EQ(CurrentBGPic->clipRegion, nullptr);
    EXPECT_EQ(Display(2)->cursorX, 0);
    EXPECT_EQ(Display(2)->cursorY, 0);
    EXPECT_EQ(Display(2)->rightMargin, 639);
    // A region beyond the picture cannot be set.
    Ok("CreateClipRegion", {3, VL_OBJ_BOX, 600, 0, 50, 10});
    EXPECT_EQ(h->Call("SetClipRegion", {3}).code, ERR_WRONGCLIPREG);
    vltest::Result res = h->Call("SetClipRegion", {8});
    EXPECT_EQ(res.code, ERR_FINDCLIPREGION);
    EXPECT_EQ(res.message, "Could not find clip region 8!");
    // A shape needs a brush with a mask.
    Ok("CreateBrush", {1, 10, 10});
    EXPECT_EQ(h->Call("CreateClipRegion", {4, VL_OBJ_MASK, 1, 0, 0}).code, ERR_NOMASKBRUSH);
    // Freeing the active region leaves the BGPic without one; an automatic
    // id is returned.
    Ok("SetClipRegion", {2});
    Ok("FreeClipRegion", {2});
    EXPECT_EQ(CurrentBGPic->clipRegion, nullptr);
    EXPECT_EQ(h->Call("FreeClipRegion", {2}).code, ERR_FINDCLIPREGION);
    const vltest::Result automatic = Ok("CreateClipRegion", {Nil, VL_OBJ_BOX, 0, 0, 5, 5});
    Ok("FreeClipRegion", {automatic[0].id()});
    EXPECT_EQ(h->Call("FreeClipRegion", {automatic[0].id()}).code, ERR_FINDARRAY);
}

TEST_F(ShowTest, BrushThroughAShapedRegion) {
    // A checkerboard shape at (10, 10).
    Ok("CreateBrush", {1, 8, 8, 0, Table{{"mask", 1}, {"clear", 1}}});
    for (int y = 0; y < 8; y++) {
        for (int x = (y & 1); x < 8; x += 2) Ok("WriteBrushPixel", {1, x, y, 0, 255});
    }
    Ok("CreateClipRegion", {1, VL_OBJ_MASK, 1, 10, 10});
    Ok("SetClipRegion", {1});
    Ok("CreateBrush", {2, 20, 20, kRed});
    Ok("DisplayBrush", {2, 4, 4});
    for (int y = 0; y < 48; y++) {
        for (int x = 0; x < 64; x++) {
            const bool inside = x >= 10 && x < 18 && y >= 10 && y < 18 && ((x - 10) & 1) == ((y - 10) & 1);
            ASSERT_EQ(WindowPixel(d, x, y), inside ? kRed : kNavy) << x << "," << y;
        }
    }
    // The region owns a copy of the shape: the brush can go.
    Ok("FreeBrush", {1});
    Ok("SetClipRegion", {0});
    Ok("FreeClipRegion", {1});
}

}  // namespace
