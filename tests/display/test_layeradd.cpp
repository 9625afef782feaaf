// Adding and removing layers: insert positions, what a new layer puts on
// the screen, the draw tags a layer takes, Undo, RemoveLayer and
// FreeLayers.

#include "layeradd_fixture.h"

namespace {

using vltest::Table;

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;

TEST_F(LayerCommandsTest, InsertLayerPositions) {
    d = LayersDisplay(40, 30, kNavy);
    for (int n = 1; n <= 6; n++) Ok("CreateBrush", {n, 4, 4, kRed});
    const struct {
        int32_t position, id;
        const char* order;
    } cases[] = {
        {4, 1, "1"},       // an empty list: any position makes layer 1
        {0, 2, "12"},      // 0: the top
        {7, 3, "123"},     // past the top: the top
        {1, 4, "4123"},    // the bottom
        {2, 5, "45123"},   // above layer 1
    };
    for (const auto& c : cases) {
        Ok("InsertLayer", {c.position, VL_OBJ_BRUSH, c.id, 0, 0});
        EXPECT_EQ(Ids(), c.order) << c.position;
    }
    Ok("InsertLayer", {0, VL_OBJ_BRUSH, 6, vltest::Value(VL_CENTER), 0, 1});
    vlLayer* top = GetLayerByIndex(CurrentBGPic, 6);
    EXPECT_EQ(top->hidden, 1u);
    EXPECT_EQ(top->oldState->requestedX, 18);  // centred: (40 - 4) / 2

    const struct {
        int32_t position, type, id, code;
    } errors[] = {
        {-1, VL_OBJ_BRUSH, 1, ERR_INVINSERT},
        {1, 5, 1, ERR_WRONGUSAGE},
        {1, VL_OBJ_BRUSH, 99, ERR_FINDBRUSH},
        {1, VL_OBJ_ANIM, 1, ERR_FINDANIM},
        {1, VL_OBJ_TEXTOBJECT, 1, ERR_FINDTEXTOBJECT},
    };
    for (const auto& e : errors) {
        EXPECT_EQ(h->Call("InsertLayer", {e.position, e.type, e.id, 0, 0}).code, e.code) << e.type;
    }
    EXPECT_EQ(Ids(), "451236");
    d->layersOn = 0;
    EXPECT_EQ(h->Call("InsertLayer", {0, VL_OBJ_BRUSH, 1, 0, 0}).code, ERR_NOLAYERS);
}

TEST_F(LayerCommandsTest, WhatANewLayerRedraws) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 8, 8, kRed});
    // A plain brush on top is drawn once, by its direct draw.
    Redrawn().clear();
    Ok("DisplayBrush", {1, 4, 4});
    ASSERT_EQ(Redrawn().size(), 1u);
    EXPECT_EQ(Redrawn()[0].w, 8);
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);
    EXPECT_EQ(CountLayers(CurrentBGPic), 1);
    // With effects the layer machinery draws it, once, over its whole area.
    const struct {
        const char* name;
        Table tags;
        RedrawnRect area;
    } cases[] = {
        {"shadow", Table{{"shadow", 1}}, {3, 3, 18, 18}},
        {"border", Table{{"border", 1}}, {2, 2, 12, 12}},
        {"transparency", Table{{"transparency", "50%"}}, {4, 4, 8, 8}},
        {"below the top", Table{{"insertpos", 1}}, {4, 4, 8, 8}},
    };
    for (const auto& c : cases) {
        Redrawn().clear();
        Ok("DisplayBrush", {1, 4, 4, c.tags});
        ASSERT_EQ(Redrawn().size(), 1u) << c.name;
        const RedrawnRect& r = Redrawn()[0];
        EXPECT_EQ(r.x, c.area.x) << c.name;
        EXPECT_EQ(r.y, c.area.y) << c.name;
        EXPECT_EQ(r.w, c.area.w) << c.name;
        EXPECT_EQ(r.h, c.area.h) << c.name;
    }
    // "50%" is stored as 127; the layer went below the others with
    // "insertpos".
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 5)->transparency, 127u);
    EXPECT_EQ(FirstLayer(CurrentBGPic)->shadowOn, 0);
    // A hidden layer is not drawn at all.
    Redrawn().clear();
    Ok("DisplayBrush", {1, 4, 4, Table{{"hidden", 1}}});
    EXPECT_TRUE(Redrawn().empty());
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 6)->hidden, 1u);
}

TEST_F(LayerCommandsTest, LayerNamesAndRefusedBrushes) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 4, 4, kRed});
    Ok("DisplayBrush", {1, 0, 0, Table{{"name", "a"}}});
    EXPECT_EQ(h->Call("DisplayBrush", {1, 0, 0, Table{{"name", "A"}}}).code, ERR_NAMEUSED);
    EXPECT_EQ(h->Call("DisplayBrush", {1, 0, 0, Table{{"name", std::string(256, 'n')}}}).code, ERR_NAMETOOLONG);
    EXPECT_EQ(CountLayers(CurrentBGPic), 1);
    EXPECT_STREQ(FirstLayer(CurrentBGPic)->name, "a");
    // A vector brush scaled away from its size cannot become a layer.
    vlBrush* b = SolidBrush(2, 4, 4, kRed);
    b->imageType = VL_BRUSH_VECTOR;
    b->vectorResized = 1;
    EXPECT_EQ(h->Call("DisplayBrush", {2, 0, 0}).code, ERR_TFVBRUSH);
    b->imageType = VL_BRUSH_RASTER;
}

TEST_F(LayerCommandsTest, UndoRemovesTheLevelthMatchFromTheTop) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 4, 4, kRed});
    Ok("CreateBrush", {2, 4, 4, kRed});
    for (int x : {0, 10, 20}) Ok("DisplayBrush", {1, x, 0});
    Ok("DisplayBrush", {2, 30, 0});
    auto xs = [] {
        std::string s;
        for (vlLayer* l = FirstLayer(CurrentBGPic); l != nullptr; l = NextLayer(l)) {
            s += std::to_string(l->oldState->requestedX) + " ";
        }
        return s;
    };
    Ok("Undo", {VL_OBJ_BRUSH, 1, 2});
    EXPECT_EQ(xs(), "0 20 30 ");
    // No match is no error.
    Ok("Undo", {VL_OBJ_BRUSH, 1, 5});
    Ok("Undo", {VL_OBJ_BOX});
    EXPECT_EQ(xs(), "0 20 30 ");
    Ok("Undo", {VL_OBJ_BRUSH, 2});
    EXPECT_EQ(xs(), "0 20 ");
    d->layersOn = 0;
    EXPECT_EQ(h->Call("Undo", {VL_OBJ_BRUSH, 1}).code, ERR_NOLAYERS);
}

TEST_F(LayerCommandsTest, RemoveLayerByPositionNameAndGroup) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, "a");
    for (int i = 0; i < 3; i++) AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 10 * i, 10, 4, 4, nullptr, "three");
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 20, 4, 4, "b");
    EXPECT_EQ(h->Call("RemoveLayer", {9}).code, ERR_LAYERRANGE);
    EXPECT_EQ(h->Call("RemoveLayer", {"none"}).code, ERR_FINDLAYER);
    Redrawn().clear();
    Ok("RemoveLayer", {"three"});
    EXPECT_EQ(Order(), "ab");
    EXPECT_EQ(Redrawn().size(), 3u);  // each area once
    Ok("RemoveLayer", {1});
    EXPECT_EQ(Order(), "b");
    // More than 256 layers at once are refused before any goes.
    for (int i = 0; i < 300; i++) AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, nullptr, "many");
    EXPECT_EQ(h->Call("RemoveLayer", {"many"}).code, ERR_INTERNAL);
    EXPECT_EQ(CountLayers(CurrentBGPic), 301);
}

TEST_F(LayerCommandsTest, FreeLayersKeepsTheLookOrShowsTheBareBGPic) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 4, 4});
    Ok("FreeLayers");
    EXPECT_EQ(CountLayers(CurrentBGPic), 0);
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);
    EXPECT_EQ(Pixel(d->backgroundCopy, 5, 5), kRed);
    Ok("DisplayBrush", {1, 20, 4});
    Ok("FreeLayers", {0});
    EXPECT_EQ(CountLayers(CurrentBGPic), 0);
    for (int x : {5, 21}) {
        EXPECT_EQ(WindowPixel(d, x, 5), kNavy);
        EXPECT_EQ(Pixel(d->backgroundCopy, x, 5), kNavy);
    }
}

}  // namespace
