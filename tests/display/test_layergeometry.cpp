// Layer geometry and z order: reordering, showing and hiding, moving, and
// the areas each change redraws.

#include "layeradd_fixture.h"

namespace {

using vltest::Value;

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;

void ExpectRect(const RedrawnRect& r, int32_t x, int32_t y, int32_t w, int32_t h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
}

TEST_F(LayerCommandsTest, BackFrontAndSwap) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    for (const char* name : {"A", "B", "C", "D"}) AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, name);
    Ok("LayerToBack", {3});
    EXPECT_EQ(Order(), "CBAD");
    Ok("LayerToBack", {1});
    EXPECT_EQ(Order(), "CBAD");
    Ok("LayerToFront", {"C"});
    EXPECT_EQ(Order(), "DBAC");
    Ok("SwapLayers", {2, 3});  // neighbours
    EXPECT_EQ(Order(), "DABC");
    Ok("SwapLayers", {"D", "C"});
    EXPECT_EQ(Order(), "CABD");
    EXPECT_EQ(h->Call("SwapLayers", {2, 2}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SwapLayers", {1, 9}).code, ERR_LAYERRANGE);
    EXPECT_EQ(h->Call("LayerToFront", {0}).code, ERR_LAYERRANGE);
    EXPECT_EQ(Order(), "CABD");
}

TEST_F(LayerCommandsTest, SetLayerZPos) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    const struct {
        int32_t layer;
        Value z;
        const char* order;
    } cases[] = {
        {1, 2, "QPR"}, {3, 2, "PRQ"}, {1, 0, "QRP"}, {3, 1, "RPQ"}, {1, 9, "QRP"}, {3, "P", "RPQ"},
    };
    for (const auto& c : cases) {
        FreeBGPicLayers(vm, CurrentBGPic, 0);
        for (const char* name : {"P", "Q", "R"}) AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, name);
        Ok("SetLayerZPos", {c.layer, c.z});
        EXPECT_EQ(Order(), c.order) << c.layer;
    }
    // Its own position, or below 0.
    EXPECT_EQ(h->Call("SetLayerZPos", {2, 2}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SetLayerZPos", {2, -1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SetLayerZPos", {2, "none"}).code, ERR_FINDLAYER);
}

TEST_F(LayerCommandsTest, SwappingRedrawsOnlyWhatCanBeSeen) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 2, 2, 4, 4, "on");
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 100, 100, 4, 4, "off");
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 10, 2, 4, 4, "on2");
    Redrawn().clear();
    Ok("SwapLayers", {1, 2});
    EXPECT_EQ(Order(), "offonon2");
    EXPECT_TRUE(Redrawn().empty());
    Ok("SwapLayers", {2, 3});
    ASSERT_EQ(Redrawn().size(), 1u);
    ExpectRect(Redrawn()[0], 2, 2, 12, 4);
}

TEST_F(LayerCommandsTest, HideAndShowLayers) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 4, 4});
    Ok("HideLayer", {1});
    // The background comes back exactly.
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) ASSERT_EQ(WindowPixel(d, x, y), kNavy) << x << "," << y;
    }
    Ok("ShowLayer", {1});
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);
    Ok("ShowLayer", {1, 20, Value(VL_CENTER)});
    EXPECT_EQ(WindowPixel(d, 5, 5), kNavy);
    EXPECT_EQ(WindowPixel(d, 21, 12), kRed);
    EXPECT_EQ(FirstLayer(CurrentBGPic)->back->shownY, 11);  // (30 - 8) / 2
    EXPECT_EQ(h->Call("HideLayer", {2}).code, ERR_LAYERRANGE);
}

TEST_F(LayerCommandsTest, ShowingAGroupMovesItsBox) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    vlLayer* a = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, nullptr, "g");
    vlLayer* b = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 10, 6, 4, 4, nullptr, "g");
    Ok("HideLayer", {"g"});
    EXPECT_EQ(a->hidden + b->hidden, 2u);
    Ok("ShowLayer", {"g"});  // no coordinates: every member stays
    EXPECT_EQ(a->hidden + b->hidden, 0u);
    EXPECT_EQ(b->back->shownX, 10);
    // The group's 14 x 10 box is centred in 40 x 30; the members keep
    // their places inside it.
    Ok("ShowLayer", {"g", Value(VL_CENTER), Value(VL_CENTER)});
    EXPECT_EQ(a->back->shownX, 13);
    EXPECT_EQ(a->back->shownY, 10);
    EXPECT_EQ(b->back->shownX, 23);
    EXPECT_EQ(b->back->shownY, 16);
}

TEST_F(LayerCommandsTest, TranslateRedrawsOldAndNewAreaWithTheShadow) {
    d = LayersDisplay(60, 30, kNavy);
    SolidBrush(1, 8, 8, kRed);
    vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 4, 4, 8, 8);
    l->shadowOn = 1;  // size 4, south-east, radius 5: the box (3, 3, 18, 18)
    Redrawn().clear();
    Ok("TranslateLayer", {1, 10, 0});
    ASSERT_EQ(Redrawn().size(), 1u);
    ExpectRect(Redrawn()[0], 3, 3, 28, 18);
    EXPECT_EQ(l->oldState->requestedX, 14);
    EXPECT_EQ(l->back->shownX, 14);
    EXPECT_EQ(WindowPixel(d, 15, 5), kRed);
}

TEST_F(LayerCommandsTest, FrameCommandsNeedAnAnimLayer) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4);
    EXPECT_EQ(h->Call("NextFrame", {1}).code, ERR_NOANMLAYER);
    EXPECT_EQ(h->Call("ModifyLayerFrames", {1, 2}).code, ERR_NOANMLAYER);
    EXPECT_EQ(h->Call("NextFrame", {2}).code, ERR_LAYERRANGE);
}

}  // namespace
