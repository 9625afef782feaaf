// Adding and removing layers: insert positions, what a new layer puts on
// the screen, the draw tags a layer takes, Undo, RemoveLayer and
// FreeLayers; and the asynchronous drawing jobs that draw into layers.

#include <vector>

#include "display/asyncdraw.h"
#include "image/objectdisplay.h"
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

// A job drawing into a layer: it follows the layer to its replacement, the
// layer linked directly before it, as a moved layer or a playing anim does.
struct Follower {
    vlLayer* layer = nullptr;
    int32_t answer = 0;          // the answer to a replacement (an ERR code refuses)
    std::vector<vlLayer*> told;  // the layers announced as replaced
    vlBGPic* incoming = nullptr;

    static int32_t Control(int32_t code, void* data, void* user) {
        Follower* f = static_cast<Follower*>(user);
        switch (code) {
            case ADC_LAYERREPLACED: {
                auto* old = static_cast<vlLayer*>(data);
                f->told.push_back(old);
                if (old == f->layer) f->layer = LayerFromNode(old->node.pred);
                return f->answer;
            }
            case ADC_LAYER: *static_cast<vlLayer**>(data) = f->layer; return 0;
            case ADC_INCOMINGBGPIC: *static_cast<vlBGPic**>(data) = f->incoming; return 0;
            default: return 0;
        }
    }
    void Start(int32_t kind = ADF_MOVEOBJECT) {
        ASSERT_EQ(CreateAsyncDraw(kind, nullptr, nullptr, nullptr, nullptr, Control, this, nullptr), 0);
    }
};

// Shows brush id again in replace mode at the list position, as the layer
// machinery rebuilds a layer.
int Replace(vlState* vm, int32_t position, int32_t id, int32_t x, int32_t y) {
    vlDrawTransform t{};
    InitDrawStyle(&t, nullptr);
    return DisplayObjectCore(vm, reinterpret_cast<void*>(intptr_t{position}), nullptr, VL_OBJ_BRUSH, {id, nullptr}, 0,
                             0, 0, x, y, 0, 0, 0, 0, &t, nullptr, nullptr, nullptr, VL_SHOW_REBUILD);
}

TEST_F(LayerCommandsTest, AJobFollowsItsLayerToTheReplacement) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 4, 4, kRed});
    Ok("CreateBrush", {2, 6, 6, 0x00FF00});
    for (int x : {0, 10, 20}) Ok("DisplayBrush", {1, x, 0});
    vlLayer* const second = GetLayerByIndex(CurrentBGPic, 2);
    Follower mover, other;
    mover.layer = second;
    mover.Start();
    other.Start(ADF_FX);

    ASSERT_EQ(Replace(vm, 2, 2, 10, 10), 0);
    EXPECT_EQ(Ids(), "121");
    vlLayer* const replacement = GetLayerByIndex(CurrentBGPic, 2);
    EXPECT_EQ(mover.told, std::vector<vlLayer*>{second});
    EXPECT_EQ(other.told, std::vector<vlLayer*>{second});
    EXPECT_EQ(mover.layer, replacement);
    EXPECT_EQ(replacement->oldState->requestedY, 10);
    RedrawRect(vm, 0, 0, 40, 30);
    EXPECT_EQ(WindowPixel(d, 12, 12), 0x00FF00u);
    EXPECT_EQ(WindowPixel(d, 12, 2), kNavy);

    // A job that cannot follow keeps the old layer, and the jobs that did
    // follow come back to it.
    other.answer = ERR_MEM;
    EXPECT_EQ(Replace(vm, 2, 1, 10, 20), ERR_MEM);
    EXPECT_EQ(Ids(), "121");
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 2), replacement);
    EXPECT_EQ(mover.layer, replacement);
    EXPECT_EQ(mover.told.size(), 3u);  // told of the old layer, then of the undone one
    FreeAllAsyncDraws(vm);
}

TEST_F(LayerCommandsTest, ALayerAJobDrawsIntoIsNotRemoved) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 4, 4, kRed});
    for (int x : {0, 10}) Ok("DisplayBrush", {1, x, 0});
    Follower mover;
    mover.layer = GetLayerByIndex(CurrentBGPic, 1);
    mover.Start();
    const struct {
        const char* command;
        std::vector<vltest::Value> args;
    } refused[] = {
        {"RemoveLayer", {1}},
        {"Undo", {VL_OBJ_BRUSH, 1, 2}},
        {"FreeLayers", {}},
        {"FreeLayers", {0}},
    };
    for (const auto& r : refused) EXPECT_EQ(h->Call(r.command, r.args).code, ERR_REMADLAYER) << r.command;
    EXPECT_EQ(RemoveLayerOfObject(vm, VL_OBJ_BRUSH, {1, nullptr}, 2, 0, nullptr, nullptr, nullptr, nullptr),
              ERR_REMADLAYER);
    EXPECT_EQ(CountLayers(CurrentBGPic), 2);
    // The other layer goes; with the job ended, so does this one.
    Ok("Undo", {VL_OBJ_BRUSH, 1});
    FreeAllAsyncDraws(vm);
    Ok("RemoveLayer", {1});
    EXPECT_EQ(CountLayers(CurrentBGPic), 0);
}

TEST_F(LayerCommandsTest, ThePictureAnEffectBringsInIsScaledLikeTheDisplays) {
    d = LayersDisplay(40, 40, kNavy);
    d->layerScale = 1;
    d->scaleWidth = d->scaleHeight = 60;
    d->scaleFactorX = d->scaleFactorY = 1.5;
    SolidBrush(1, 4, 4, kRed);
    vlBGPic* incoming = MakeBGPic(5, 40, 40, kNavy);
    // A layer added to it while no effect brings it in keeps one state; one
    // added while an effect does gets a back state at the display's scale.
    Follower effect;
    effect.Start(ADF_FX);
    CurrentBGPic = incoming;
    for (vlBGPic* pending : {static_cast<vlBGPic*>(nullptr), incoming}) {
        effect.incoming = pending;
        ASSERT_EQ(InsertImageLayer(vm, VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, 4, 4, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, -1, VL_ADDLAYER_DISPLAYSCALE | VL_ADDLAYER_CALLERREFRESH),
                  0);
    }
    CurrentBGPic = d->bgpic;
    vlLayer* plain = FirstLayer(incoming);
    vlLayer* scaled = NextLayer(plain);
    EXPECT_EQ(plain->back, plain->front);
    ASSERT_NE(scaled->back, scaled->front);
    EXPECT_EQ(scaled->back->requestedX, 6);
    EXPECT_EQ(scaled->front->requestedX, 4);
    FreeAllAsyncDraws(vm);
}

}  // namespace
