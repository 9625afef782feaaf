// The layer queries (GetLayerStyle, LayerExists, GetLayerAtPos,
// DumpLayers), CreateLayer, SelectLayer and the layer-command guard of the
// commands that arrived with them.

#include <string>

#include "display/asyncdraw.h"
#include "image/select.h"
#include "layeradd_fixture.h"
#include "platform/output.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// The three colours share no channel, so a pixel tells whether the background, the first brush or
// the second was drawn there.
constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;

// Every test starts with a fresh display of 200 x 100 with layers on over navy, kept in d.
// Commands run through Ok when they must succeed and through h->Call when a result or an error
// code is wanted; their effect is then read from the layer, from its brush or from the window's
// pixels.
class LayerQueryTest : public LayerCommandsTest {
protected:
    void SetUp() override {
        LayerCommandsTest::SetUp();
        d = LayersDisplay(200, 100, kNavy);
    }
    // Positions count from 1, and one out of range gives null. The pointer is good only while the
    // layer stays in the list, so tests fetch it again after a removal.
    vlLayer* Layer(int32_t n) { return GetLayerByIndex(CurrentBGPic, n); }
    // Gives null when there is no such brush. The pending flag is passed because the brush that
    // CreateLayer makes is marked pendingFree and has to be found too.
    vlBrush* Brush(vlObjectId id) {
        vlBrush* b = nullptr;
        return FindBrush(vm, id, &b, VL_FINDBRUSH_PENDING) == 0 ? b : nullptr;
    }
};

TEST_F(LayerQueryTest, CreateLayer) {
    Ok("CreateLayer", {0, 0, 100, 50});
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    vlLayer* l = Layer(1);
    EXPECT_EQ(l->type, VL_OBJ_BRUSH);
    vlBrush* b = Brush(l->source);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 100);
    EXPECT_EQ(b->height, 50);
    EXPECT_EQ(b->mask, nullptr);
    EXPECT_EQ(b->alpha, nullptr);
    // The mark that ties the brush to its layer: nothing but RemoveLayer is needed below to make
    // it disappear.
    EXPECT_EQ(b->pendingFree, 1u);
    // Without a colour option the brush is black. This is its last pixel, and the next column
    // shows the background again.
    EXPECT_EQ(WindowPixel(d, 99, 49), 0u);
    EXPECT_EQ(WindowPixel(d, 100, 49), kNavy);
    // The brush goes with the layer.
    const vlObjectId id = l->source;
    // The id was copied out beforehand, because l no longer points to a layer after this call.
    Ok("RemoveLayer", {1});
    EXPECT_EQ(Brush(id), nullptr);

    // Options, and the same table as draw tags.
    Ok("CreateLayer", {10, 10, 8, 4, Table{{"color", kGreen}, {"alphachannel", 1}, {"clear", 1}, {"name", "c"}}});
    l = Layer(1);
    EXPECT_STREQ(l->name, "c");
    b = Brush(l->source);
    ASSERT_NE(b->alpha, nullptr);
    // With "clear" the alpha plane starts at 0, so the navy background shows through although the
    // brush was given green.
    EXPECT_EQ(b->alpha->memory[0], 0);
    EXPECT_EQ(WindowPixel(d, 10, 10), kNavy);

    // Refusals after the guard; a failed display frees the brush.
    EXPECT_EQ(h->Call("CreateLayer", {0, 0, 8, 8, Table{{"mask", 1}, {"alphachannel", 1}}}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("CreateLayer", {0, 0, 8, 8, Table{{"frames", -1}}}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("CreateLayer", {0, 0, 0, 8}).code, ERR_BADDIMENSIONS);
    // Frames held in memory together keep to 1 GB with all that each
    // holds, checked before anything is made: an 8 x 8 frame holds 484
    // bytes (its bitmap's record, rows padded to 12 pixels, its entries in
    // the anim's arrays, the allocator's own), so 2.3 million are too many.
    for (double frames : {2300000.0, 2147483647.0})
        EXPECT_EQ(h->Call("CreateLayer", {0, 0, 8, 8, Table{{"frames", frames}}}).code, ERR_MEM) << frames;
    // At four bytes a pixel, one frame of this size already takes 1 GB, so two are over the limit.
    EXPECT_EQ(h->Call("CreateLayer", {0, 0, 16384, 16384, Table{{"frames", 2}}}).code, ERR_MEM);
    // The name still belongs to the layer made above. This is found only when the layer is
    // displayed, after its brush exists, so the brush count at the end depends on the clean-up
    // here.
    EXPECT_EQ(h->Call("CreateLayer", {0, 0, 8, 8, Table{{"name", "c"}}}).code, ERR_NAMEUSED);
    EXPECT_EQ(CountLayers(CurrentBGPic), 1);
    d->layersOn = 0;
    // A negative frame count alone gives ERR_WRONGUSAGE, as above; with layers off the guard
    // answers first.
    EXPECT_EQ(h->Call("CreateLayer", {0, 0, 8, 8, Table{{"frames", -1}}}).code, ERR_NOLAYERS);
    d->layersOn = 1;
    // Counts what the whole test left behind. The first brush went with its layer and the refused
    // calls must leave none, so only the brush of layer "c" remains.
    int brushes = 0;
    for (vlObjectHeader* o = BrushList; o != nullptr; o = o->next) brushes++;
    EXPECT_EQ(brushes, 1);
}

TEST_F(LayerQueryTest, GetLayerAtPos) {
    Ok("CreateBrush", {1, 10, 10, kRed});
    Ok("DisplayBrush", {1, 0, 0, Table{{"name", "low"}}});
    // Covers 5 to 14 in both directions, so it overlaps the first layer, which covers 0 to 9.
    Ok("DisplayBrush", {1, 5, 5, Table{{"hidden", 1}}});
    EXPECT_EQ(h->Call("GetLayerAtPos", {2, 2})[1], "low");
    // The last pixel of the hidden layer: hidden layers are hit as well. The results are the
    // position and the name, and an unnamed layer gives "".
    const vltest::Result hidden = h->Call("GetLayerAtPos", {14, 14});
    EXPECT_EQ(hidden[0], 2);
    EXPECT_EQ(hidden[1], "");
    // One pixel further there is no layer, which gives position 0 and no error.
    const vltest::Result none = h->Call("GetLayerAtPos", {15, 15});
    EXPECT_EQ(none[0], 0);
    EXPECT_EQ(none[1], "");
    // A display that scales its layers: the point at its scale.
    d->layerScale = 1;
    // Twice the 200 x 100 of the display, in keeping with the factor of 2.0.
    d->scaleWidth = 400;
    d->scaleHeight = 200;
    d->scaleFactorX = d->scaleFactorY = 2.0;
    // The point is multiplied by the factor before the search: 1, 1 becomes 2, 2, inside layer 1,
    // while 8, 8 becomes 16, 16, past the end of layer 2 at 14. Unscaled, 8, 8 would have hit.
    EXPECT_EQ(h->Call("GetLayerAtPos", {1, 1})[0], 1);
    EXPECT_EQ(h->Call("GetLayerAtPos", {8, 8})[0], 0);
    d->layerScale = 0;
}

TEST_F(LayerQueryTest, LayerExistsAndDumpLayers) {
    Ok("CreateBrush", {1, 10, 10, kRed});
    Ok("DisplayBrush", {1, 3, 4, Table{{"name", "a"}}});
    Ok("DisplayBrush", {1, 0, 0, Table{{"scalex", 2}}});
    // LayerExists looks at layer names only, so a group name counts as not found.
    std::strcpy(Layer(2)->groupName, "grp");
    EXPECT_EQ(h->Call("LayerExists", {"A"})[0], 1);
    EXPECT_EQ(h->Call("LayerExists", {"grp"})[0], 0);
    EXPECT_EQ(h->Call("LayerExists", {"none"})[0], 0);

    // Back states: layer 2 shown at twice its size.
    d->layerScale = 1;
    d->scaleWidth = 400;
    d->scaleHeight = 200;
    d->scaleFactorX = d->scaleFactorY = 2.0;
    // The back state is made by hand so that there is something scaled to print: position 3, 4
    // becomes 6, 8 and the size 10 becomes 20.
    ASSERT_EQ(RenderLayerBack(vm, Layer(1)), 0);
    SetOutputTarget("@stdout");
    testing::internal::CaptureStdout();
    Ok("DumpLayers", {2});
    const std::string back = testing::internal::GetCapturedStdout();
    // Searching backwards from index 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(back.rfind("LAYER SYSTEM INFO - BGPIC: ", 0), 0u);
    EXPECT_NE(back.find("\nLayers: 2\n"), std::string::npos);
    // The text after this bracket, up to the quoted name, is not compared.
    EXPECT_NE(back.find("\n(1) BRUSH #1 ("), std::string::npos);
    EXPECT_NE(back.find(" / \"a\") - X: 6 (6) - Y: 8 (8) - Width: 10 (20) - Height: 10 (20) - Visible: 1\n"),
              std::string::npos)
        << back;
    testing::internal::CaptureStdout();
    // With this argument the same layer is listed unscaled, at 3, 4 and 10 wide, although the
    // scaling is still on.
    Ok("DumpLayers", {7});
    const std::string old = testing::internal::GetCapturedStdout();
    EXPECT_NE(old.find("X: 3 (3) - Y: 4 (4) - Width: 10 (10)"), std::string::npos) << old;
    d->layerScale = 0;
}

TEST_F(LayerQueryTest, GetLayerStyleReadsTheDisplaysLayersWhileAnObjectIsSelected) {
    Ok("CreateBrush", {1, 10, 10, kRed});
    Ok("DisplayBrush", {1, 3, 4, Table{{"transparency", 7}}});
    const vltest::Result r = h->Call("GetLayerStyle", {1});
    EXPECT_EQ(r[0]["type"], VL_OBJ_BRUSH);
    EXPECT_EQ(r[0]["x"], 3);
    EXPECT_EQ(r[0]["transparency"], 7);
    EXPECT_EQ(r[0]["group"], "");
    EXPECT_EQ(r[0]["name"], "");
    Ok("SelectBrush", {1});
    // A selected brush does not stop this query, unlike the commands in the next test. The
    // position is still checked, as the next line shows, and switching layers off does stop it.
    EXPECT_EQ(h->Call("GetLayerStyle", {1})[0]["x"], 3);
    EXPECT_EQ(h->Call("GetLayerStyle", {2}).code, ERR_LAYERRANGE);
    Ok("EndSelect", {});
    d->layersOn = 0;
    EXPECT_EQ(h->Call("GetLayerStyle", {1}).code, ERR_NOLAYERS);
    d->layersOn = 1;
}

TEST_F(LayerQueryTest, TheGuardOfTheNewCommands) {
    Ok("CreateBrush", {1, 10, 10, kRed});
    Ok("DisplayBrush", {1, 0, 0});
    // Arguments that take a layer number name layer 1, which exists, so an error can be put down
    // to the state and not to the layer.
    const struct {
        const char* command;
        std::vector<Value> args;
    } commands[] = {
        {"CreateLayer", {0, 0, 4, 4}},       {"SelectLayer", {1}},
        {"LayerExists", {"x"}},              {"GetLayerAtPos", {0, 0}},
        {"DumpLayers", {}},                  {"SetLayerStyle", {1, Table{{"x", 1}}}},
        {"SetLayerFilter", {1, 0}},          {"SetLayerAnchor", {1, 0, 0}},
        {"TransformLayer", {1, 1, 0, 0, 1}}, {"RotateLayer", {1, 10}},
        {"ScaleLayer", {1, 5, 5}},           {"SetLayerTint", {1, 0, 0}},
        {"SetLayerTransparency", {1, 5}},    {"SetLayerShadow", {1, 1}},
        {"SetLayerBorder", {1, 1}},
    };
    // Each entry brings the display into one state in which every command above must fail with the
    // same code.
    const struct {
        const char* name;
        std::function<void()> enter;
        int code;
    } states[] = {
        {"layers off", [&] { d->layersOn = 0; }, ERR_NOLAYERS},
        {"a selected brush", [&] { Ok("SelectBrush", {1}); }, ERR_SELECTBRUSH},
        {"a selected mask", [&] { Ok("SelectMask", {1}); }, ERR_SELECTMASK},
        {"a selected alpha channel", [&] { Ok("SelectAlphaChannel", {1}); }, ERR_SELECTALPHACHANNEL},
    };
    for (const auto& s : states) {
        s.enter();
        for (const auto& c : commands) EXPECT_EQ(h->Call(c.command, c.args).code, s.code) << s.name << " " << c.command;
        // Runs after the "layers off" state as well, so EndSelect has to succeed with nothing
        // selected and layers off.
        Ok("EndSelect", {});
        d->layersOn = 1;
    }
    // CreateLayer was among the refused commands, so a second layer would mean that it went past
    // the guard.
    EXPECT_EQ(CountLayers(CurrentBGPic), 1);
}

TEST_F(LayerQueryTest, SelectLayerDrawsIntoOneLayer) {
    Ok("CreateBrush", {1, 10, 10, kRed});
    Ok("CreateBrush", {2, 4, 4, kGreen});
    Ok("DisplayBrush", {1, 0, 0});
    // Shows the same brush as layer 1, which is what makes drawing into only one of them worth
    // testing.
    Ok("DisplayBrush", {1, 20, 0, Table{{"name", "two"}}});
    Ok("SelectLayer", {"two"});
    // Forgets the redraws made so far, so that only those caused after the selection are counted.
    Redrawn().clear();
    Ok("DisplayBrush", {2, 0, 0});
    EXPECT_TRUE(Redrawn().empty());  // seen at EndSelect
    Ok("EndSelect", {});
    EXPECT_FALSE(Redrawn().empty());
    // Layer 2 starts at column 20, so this is its pixel 1, 1, inside the 4 x 4 green brush. Column
    // 25, row 5 is its pixel 5, 5, outside it and still red.
    EXPECT_EQ(WindowPixel(d, 21, 1), kGreen);
    EXPECT_EQ(WindowPixel(d, 25, 5), kRed);
    EXPECT_EQ(WindowPixel(d, 1, 1), kRed);
    // The brush it showed keeps its pixels.
    EXPECT_EQ(Pixel(Brush({1, nullptr})->bitmap, 0, 0) & 0xFFFFFF, kRed);
    // Drawing gave layer 2 a brush of its own in place of the shared brush 1, which layer 1 goes
    // on showing.
    EXPECT_NE(Layer(2)->source.number, 1);
    EXPECT_EQ(Layer(1)->source.number, 1);
}

TEST_F(LayerQueryTest, SelectLayerRefusals) {
    Ok("CreateBrush", {1, 10, 10, kRed});
    Ok("DisplayBrush", {1, 0, 0, Table{{"name", "one"}}});
    // The layer is given by number or by name. In the first four rows it exists, so the code comes
    // from the state; in the last three the state is fine and the layer is wrong. 0 does not mean
    // the top layer here.
    const struct {
        const char* name;
        std::function<void()> enter;
        Value layer;
        int code;
    } cases[] = {
        {"layers off", [&] { d->layersOn = 0; }, 1, ERR_NOLAYERS},
        {"a selected brush", [&] { Ok("SelectBrush", {1}); }, 1, ERR_SELECTBRUSH},
        {"a selected mask", [&] { Ok("SelectMask", {1}); }, 1, ERR_SELECTMASK},
        {"a selected alpha channel", [&] { Ok("SelectAlphaChannel", {1}); }, "one", ERR_SELECTALPHACHANNEL},
        {"past the last layer", [] {}, 2, ERR_LAYERRANGE},
        {"below the first", [] {}, 0, ERR_LAYERRANGE},
        {"an unknown name", [] {}, "two", ERR_FINDLAYER},
    };
    for (const auto& c : cases) {
        c.enter();
        EXPECT_EQ(h->Call("SelectLayer", {c.layer}).code, c.code) << c.name;
        // Ends the selection that the row made, which a refused SelectLayer leaves in place, and
        // does nothing harmful when there was none.
        Ok("EndSelect", {});
        d->layersOn = 1;
    }
}

// Decision: while another BGPic is selected with its layers, SelectLayer
// still names a layer of the display's own BGPic, where the selection
// takes it from.
TEST_F(LayerQueryTest, SelectLayerAfterAnotherBGPicWithItsLayers) {
    Ok("CreateBrush", {1, 10, 10, kRed});
    Ok("CreateBrush", {2, 4, 4, kGreen});
    Ok("DisplayBrush", {1, 0, 0});
    Ok("DisplayBrush", {1, 20, 0, Table{{"name", "own"}}});
    Ok("CreateBGPic", {5, 50, 50, kNavy});
    Ok("SelectBGPic", {5});
    // Goes into BGPic 5, the selected one, so the name "other" is unknown among the display's own
    // layers.
    Ok("DisplayBrush", {1, 0, 0, Table{{"name", "other"}}});
    EXPECT_EQ(h->Call("SelectLayer", {"other"}).code, ERR_FINDLAYER);
    // Works without an EndSelect first: the selection passes from BGPic 5 to the layer, and the
    // single EndSelect below leads back to the display.
    Ok("SelectLayer", {"own"});
    Ok("DisplayBrush", {2, 0, 0});
    Ok("EndSelect", {});
    EXPECT_EQ(WindowPixel(d, 21, 1), kGreen);
    // Layer 1 shows the same brush as "own" did and must stay red.
    EXPECT_EQ(WindowPixel(d, 1, 1), kRed);
}

}  // namespace
