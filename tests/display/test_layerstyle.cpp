// Layer style on brush layers: the general keys and their checks, the
// one-line commands, SetLayerShadow and SetLayerBorder, the road NextFrame
// takes, and what a failing key leaves.

#include <algorithm>
#include <string>
#include <vector>

#include "display/clipregion.h"
#include "display/layerfilters.h"
#include "display/layerstyle.h"
#include "layeradd_fixture.h"
#include "support/indexasker.h"
#include "support/deadline.h"
#include "support/peakmemory.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;

class LayerStyleTest : public LayerCommandsTest {
protected:
    void SetUp() override {
        LayerCommandsTest::SetUp();
        d = LayersDisplay(400, 300, kNavy);
        Ok("CreateBrush", {1, 100, 40, kRed});
        Ok("CreateBrush", {2, 20, 10, kGreen});
    }

    vlLayer* Layer(int32_t n) { return GetLayerByIndex(CurrentBGPic, n); }

    static void ExpectShown(const vlLayer* l, int32_t x, int32_t y, int32_t w, int32_t h) {
        const vlLayerState* s = l->back;
        EXPECT_EQ(s->shownX, x);
        EXPECT_EQ(s->shownY, y);
        EXPECT_EQ(s->shownWidth, w);
        EXPECT_EQ(s->shownHeight, h);
    }
};

TEST_F(LayerStyleTest, AnchorAndSize) {
    Ok("DisplayBrush", {1, 200, 50});
    Ok("SetLayerStyle", {1, Table{{"anchorx", 0.5}}});
    ExpectShown(Layer(1), 150, 50, 100, 40);
    EXPECT_EQ(Layer(1)->oldState->requestedX, 200);
    EXPECT_EQ(WindowPixel(d, 150, 50), kRed);
    EXPECT_EQ(WindowPixel(d, 250, 50), kNavy);
    Ok("SetLayerStyle", {1, Table{{"anchorx", 0}, {"width", "50%"}}});
    ExpectShown(Layer(1), 200, 50, 50, 40);
    EXPECT_EQ(WindowPixel(d, 260, 50), kNavy);
    EXPECT_DOUBLE_EQ(Layer(1)->transform.scaleX, 0.5);
    Ok("SetLayerStyle", {1, Table{{"width", 50}}});
    ExpectShown(Layer(1), 200, 50, 50, 40);
    EXPECT_DOUBLE_EQ(Layer(1)->transform.scaleX, 1.0);
    EXPECT_EQ(Layer(1)->transform.width, 50);
    // Back to its own size: the old area is drawn again.
    Ok("SetLayerStyle", {1, Table{{"width", 100}, {"x", 10}, {"y", 20}}});
    ExpectShown(Layer(1), 10, 20, 100, 40);
    EXPECT_EQ(WindowPixel(d, 220, 60), kNavy);
    EXPECT_EQ(WindowPixel(d, 10, 20), kRed);
    // Special positions against the requested size.
    Ok("SetLayerStyle", {1, Table{{"x", -100000}}});
    ExpectShown(Layer(1), 150, 20, 100, 40);
    Ok("SetLayerStyle", {1, Table{{"translatex", -5}, {"x", 0}}});
    ExpectShown(Layer(1), 145, 20, 100, 40);
}

TEST_F(LayerStyleTest, TransformChecksAndMend) {
    Ok("DisplayBrush", {1, 20, 20});
    struct Case {
        const char* name;
        Value table;
        int code;
    } cases[] = {
        {"sx 0", Table{{"transform", List{0, 1, 1, 1}}}, ERR_WRONGUSAGE},
        {"sy 0", Table{{"transform", List{1, 1, 1, 0}}}, ERR_WRONGUSAGE},
        {"singular", Table{{"transform", List{1, 2, 2, 4}}}, ERR_WRONGUSAGE},
        {"scale 0", Table{{"scalex", 0}}, ERR_BADDIMENSIONS},
        {"negative width", Table{{"width", -3}}, ERR_BADDIMENSIONS},
        {"anchor outside", Table{{"anchory", -0.5}}, ERR_WRONGUSAGE},
        {"shadow radius", Table{{"shadow", 1}, {"shadowradius", 0.5}}, ERR_WRONGUSAGE},
        {"border size", Table{{"border", 1}, {"bordersize", 0}}, ERR_WRONGUSAGE},
        {"not a table", 5, ERR_TABEXPECTED},
        {"unknown type", Table{{"type", 5}}, ERR_WRONGUSAGE},
        {"unknown brush", Table{{"id", 77}}, ERR_FINDBRUSH},
        {"a light pointer that is no brush", Table{{"id", static_cast<void*>(this)}}, ERR_FINDARRAY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h->Call("SetLayerStyle", {1, c.table}).code, c.code);
        ExpectShown(Layer(1), 20, 20, 100, 40);
        EXPECT_DOUBLE_EQ(Layer(1)->transform.matrix[0], 1.0);
        EXPECT_EQ(Layer(1)->shadowOn, 0);
        EXPECT_EQ(Layer(1)->borderOn, 0);
    }
    // A free matrix: scale and rotation reset.
    Ok("SetLayerStyle", {1, Table{{"transform", List{2, 0, 0, 1}}}});
    ExpectShown(Layer(1), 20, 20, 200, 40);
    EXPECT_EQ(Layer(1)->transform.userMatrixGiven, 1);
    Ok("SetLayerStyle", {1, Table{{"rotate", 0}, {"scalex", 1}}});
    EXPECT_EQ(Layer(1)->transform.userMatrixGiven, 1);  // unchanged values end nothing
    Ok("SetLayerStyle", {1, Table{{"scaley", 2}}});
    EXPECT_EQ(Layer(1)->transform.userMatrixGiven, 0);
    ExpectShown(Layer(1), 20, 20, 100, 80);
}

TEST_F(LayerStyleTest, AFailingKeyKeepsTheLayerButClipZAndNoClipTransform) {
    Ok("DisplayBrush", {1, 20, 20});
    Ok("DisplayBrush", {2, 40, 40});
    Ok("CreateClipRegion", {1, VL_OBJ_BOX, 0, 0, 50, 50});
    // The part width is read (no check), the rebuild refuses it: the keys
    // read before stay undone, the last three took effect.
    const int code = h->Call("SetLayerStyle", {2, Table{{"partwidth", 0}, {"transparency", 100}, {"hidden", 1},
                                                        {"clipregion", 1}, {"nocliptransform", 1}, {"z", 1}}})
                         .code;
    EXPECT_NE(code, 0);
    vlLayer* moved = Layer(1);
    EXPECT_EQ(moved->creation.number, 2);
    EXPECT_EQ(moved->transparency, 0u);
    EXPECT_EQ(moved->hidden, 0u);
    EXPECT_EQ(moved->noClipTransform, 1u);
    ASSERT_NE(moved->oldState->clipRegion, nullptr);
    EXPECT_EQ(moved->oldState->clipRegion->number, 1);
    EXPECT_EQ(moved->oldState->requestedWidth, 20);
    // A scale of 0 is found after the last three keys: the layer moves
    // down again, and nothing else changes.
    EXPECT_EQ(h->Call("SetLayerStyle", {1, Table{{"scalex", 0}, {"transparency", 100}, {"z", 2}}}).code,
              ERR_BADDIMENSIONS);
    EXPECT_EQ(Layer(2)->creation.number, 2);
    EXPECT_EQ(Layer(2)->transparency, 0u);
    EXPECT_DOUBLE_EQ(Layer(2)->transform.scaleX, 1.0);
    // NONE takes the region away.
    Ok("SetLayerStyle", {2, Table{{"clipregion", -1}}});
    EXPECT_EQ(Layer(2)->oldState->clipRegion, nullptr);
}

TEST_F(LayerStyleTest, GroupsTakeOnlyTheGeneralKeys) {
    Ok("DisplayBrush", {1, 0, 0});
    Ok("DisplayBrush", {1, 0, 100});
    std::strcpy(Layer(1)->groupName, "g");
    std::strcpy(Layer(2)->groupName, "g");
    Ok("SetLayerStyle", {"g", Table{{"id", 2}, {"partwidth", 5}, {"transparency", 40}, {"translatex", 7}}});
    for (int32_t n : {1, 2}) {
        EXPECT_EQ(Layer(n)->source.number, 1);
        EXPECT_EQ(Layer(n)->transparency, 40u);
        EXPECT_EQ(Layer(n)->oldState->requestedX, 7);
        EXPECT_EQ(Layer(n)->oldState->requestedWidth, 100);
    }
    // The style table names the group back.
    EXPECT_EQ(h->Call("GetLayerStyle", {1})[0]["group"], "g");
}

TEST_F(LayerStyleTest, TheImageKindsKeys) {
    Ok("DisplayBrush", {1, 10, 10, Table{{"name", "n"}, {"transparency", 9}}});
    Ok("SetLayerStyle", {"n", Table{{"id", 2}}});
    vlLayer* l = Layer(1);
    EXPECT_EQ(l->type, VL_OBJ_BRUSH);
    EXPECT_EQ(l->source.number, 2);
    EXPECT_STREQ(l->name, "n");
    EXPECT_EQ(l->transparency, 9u);
    ExpectShown(l, 10, 10, 20, 10);
    // A part key makes a brush part.
    Ok("SetLayerStyle", {"n", Table{{"id", 1}, {"partx", 10}, {"partwidth", 30}, {"partheight", 5}}});
    l = Layer(1);
    EXPECT_EQ(l->type, VL_OBJ_BRUSHPART);
    ExpectShown(l, 10, 10, 30, 5);
    const vltest::Result r = h->Call("GetLayerStyle", {"n"});
    EXPECT_EQ(r[0]["type"], VL_OBJ_BRUSHPART);
    EXPECT_EQ(r[0]["id"], 1);
    EXPECT_EQ(r[0]["partx"], 10);
    EXPECT_EQ(r[0]["partwidth"], 30);
    EXPECT_EQ(r[0]["transform"][0], 1);
    EXPECT_EQ(r[0]["transform"][3], 1);
    EXPECT_EQ(r[0]["name"], "n");
    EXPECT_EQ(r[0]["z"], 1);
    EXPECT_EQ(r[0]["clipregion"], -1);
    EXPECT_TRUE(r[0]["shadowcolor"].IsNil());  // only with the shadow on
    // A BGPic part converted to a brush needs its "id".
    EXPECT_EQ(h->Call("SetLayerStyle", {1, Table{{"type", VL_OBJ_BGPICPART}}}).code, ERR_MISSINGPARAMTR);
}

// The keys a style table is asked for through its "__index", each
// answered so that the reader reads on (1 for most; none for the keys
// that would take the layer elsewhere or end the reading early).
std::vector<std::string> gAskedStyleKeys;

int AnswerStyleKey(vlState* L) {
    const std::string key = vmToString(L, 2);
    gAskedStyleKeys.push_back(key);
    for (const char* none : {"type", "id", "transform", "clipregion", "z", "filters", "translatex", "translatey",
                             "partx", "party", "partwidth", "partheight", "frame", "hidden", "rotate"}) {
        if (key == none) return 0;
    }
    vmPushNumber(L, 1);
    return 1;
}

void PushStyleAsker(vlState* L) { vltest::PushIndexAsker(L, AnswerStyleKey); }

// Every key the style reader may read of a brush layer's table is among
// those SetLayerStyle freezes the table with.
TEST_F(LayerStyleTest, EveryKeyTheReaderReadsIsInTheFreezeList) {
    Ok("DisplayBrush", {1, 10, 10});
    gAskedStyleKeys.clear();
    EXPECT_EQ(h->Protected({}, [&](vlState* L) {
                  vmPushNumber(L, 2);  // no such layer: only the freeze reads
                  PushStyleAsker(L);
                  EXPECT_EQ(SetLayerStyleCore(L, 2, 1), ERR_LAYERRANGE);
              }),
              0);
    const std::vector<std::string> frozen = gAskedStyleKeys;
    gAskedStyleKeys.clear();
    EXPECT_EQ(h->Protected({}, [&](vlState* L) {
                  PushStyleAsker(L);
                  uint32_t pending = 0;
                  EXPECT_EQ(ApplyLayerStyle(L, Layer(1), 1, 0, &pending), 0);
              }),
              0);
    EXPECT_TRUE(Layer(1)->shadowOn && Layer(1)->borderOn);
    EXPECT_GT(gAskedStyleKeys.size(), 30u);
    for (const std::string& key : gAskedStyleKeys)
        EXPECT_NE(std::find(frozen.begin(), frozen.end(), key), frozen.end()) << key;
}

TEST_F(LayerStyleTest, OneLineCommandsAreTheirTables) {
    const struct {
        const char* command;
        std::vector<Value> args;
        Value table;
    } cases[] = {
        {"SetLayerFilter", {List{Table{{"name", "invert"}}}}, Table{{"filters", List{Table{{"name", "invert"}}}}}},
        {"SetLayerAnchor", {0.5, 1}, Table{{"anchorx", 0.5}, {"anchory", 1}}},
        {"TransformLayer", {2, 0.5, 0, 1, 1}, Table{{"transform", List{2, 0.5, 0, 1}}, {"smoothscale", 1}}},
        {"RotateLayer", {30}, Table{{"rotate", 30}}},
        {"ScaleLayer", {"50%", 30}, Table{{"width", "50%"}, {"height", 30}}},
        {"SetLayerTint", {0x00FF00, "50%"}, Table{{"tintcolor", 0x00FF00}, {"tint", "50%"}}},
        {"SetLayerLight", {0x00FF00, "50%"}, Table{{"tintcolor", 0x00FF00}, {"tint", "50%"}}},
        {"SetLayerTransparency", {128}, Table{{"transparency", 128}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        FreeBGPicLayers(vm, CurrentBGPic, 1);
        Ok("DisplayBrush", {1, 30, 30});
        Ok("DisplayBrush", {1, 30, 30});
        std::vector<Value> args{1};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(h->Call(c.command, args).code, 0);
        Ok("SetLayerStyle", {2, c.table});
        const vltest::Result a = h->Call("GetLayerStyle", {1});
        const vltest::Result b = h->Call("GetLayerStyle", {2});
        for (const char* key : {"width", "height", "rotate", "scalex", "scaley", "anchorx", "anchory", "smoothscale",
                                "transform", "transparency", "tint", "tintcolor", "filters"}) {
            EXPECT_EQ(a[0][key], b[0][key]) << key;
        }
        ExpectShown(Layer(1), Layer(2)->back->shownX, Layer(2)->back->shownY, Layer(2)->back->shownWidth,
                    Layer(2)->back->shownHeight);
    }
    EXPECT_EQ(h->Call("SetLayerFilter", {1, 1}).code, ERR_WRONGUSAGE);
    Ok("SetLayerFilter", {1, List{Table{{"name", "blur"}}, Table{{"name", "swirl"}}}});
    EXPECT_EQ(Layer(1)->pixelMovingFilter, 1u);
    Ok("SetLayerFilter", {1, 0});
    EXPECT_EQ(HasActiveFilter(Layer(1)->filters), 0);
    EXPECT_EQ(Layer(1)->pixelMovingFilter, 0u);
}

TEST_F(LayerStyleTest, TintColourAloneKeepsTheFilterCache) {
    Ok("DisplayBrush", {1, 0, 0, Table{{"tint", 255}, {"tintcolor", kGreen}}});
    EXPECT_EQ(WindowPixel(d, 5, 5), 0x00FE00u);
    Ok("SetLayerStyle", {1, Table{{"tintcolor", 0x0000FF}}});
    // An active tint shows its new colour.
    EXPECT_EQ(WindowPixel(d, 5, 5), 0x0000FEu);
    Ok("SetLayerTint", {1, kGreen, 0});
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);
    // The colour of an inactive tint changes nothing shown.
    Redrawn().clear();
    Ok("SetLayerStyle", {1, Table{{"tintcolor", 0x123456}}});
    EXPECT_TRUE(Redrawn().empty());
}

TEST_F(LayerStyleTest, ShadowAndBorderCommands) {
    Ok("DisplayBrush", {1, 20, 20});
    // Checked before any layer is looked up.
    EXPECT_EQ(h->Call("SetLayerShadow", {99, 1, 0, 0.5}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SetLayerShadow", {99, 0, 0, 5, -1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SetLayerBorder", {99, 1, 0, 0}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SetLayerShadow", {99, 1}).code, ERR_LAYERRANGE);
    // Off what is off: nothing happens.
    Redrawn().clear();
    Ok("SetLayerShadow", {1, 0});
    Ok("SetLayerBorder", {1, 0});
    EXPECT_TRUE(Redrawn().empty());
    Ok("SetLayerShadow", {1, 1, 0x000000, 1, 4, SHDWSOUTHEAST});
    ASSERT_EQ(Redrawn().size(), 1u);
    EXPECT_EQ(Redrawn()[0].w, 100 + 4 + 1);
    EXPECT_EQ(WindowPixel(d, 122, 61), 0x000000u);
    Ok("SetLayerBorder", {1, 1, kGreen, 3});
    EXPECT_EQ(WindowPixel(d, 18, 18), kGreen);
    const vltest::Result r = h->Call("GetLayerStyle", {1});
    EXPECT_EQ(r[0]["shadow"], 1);
    EXPECT_EQ(r[0]["shadowsize"], 4);
    EXPECT_EQ(r[0]["bordersize"], 3);
    EXPECT_EQ(r[0]["edgesize"], 3);
    EXPECT_EQ(r[0]["outlinethickness"], 3);
    EXPECT_EQ(r[0]["edgecolor"], kGreen);
    Ok("SetLayerBorder", {1, 0});
    Ok("SetLayerShadow", {1, 0});
    EXPECT_EQ(WindowPixel(d, 18, 18), kNavy);
    EXPECT_EQ(WindowPixel(d, 122, 61), kNavy);
}

// A shadow radius or border inset far beyond the layer makes a large,
// mostly empty plane whose blur costs about the plane (a shadow of 2000
// around a 20 x 10 layer once drew for a minute, 8000 for half an hour,
// with a row ring four times the plane).
TEST_F(LayerStyleTest, AWideShadowOrBorderCostsItsPlane) {
    // A border takes the shape of a mask or alpha plane.
    Ok("CreateBrush", {3, 20, 10, kGreen, Table{{"alphachannel", 1}}});
    const struct {
        const char* command;
        int brush;
        std::function<void()> set;
        int64_t holds;  // what the new images hold
    } cases[] = {
        {"SetLayerShadow", 2, [&] { Ok("SetLayerShadow", {1, 1, 0x000000, 2000, 4, SHDWSOUTHEAST}); },
         16 << 20},  // the plane
        {"SetLayerBorder", 3, [&] { Ok("SetLayerBorder", {1, 1, kGreen, 2000}); }, 80 << 20},  // bitmap and plane
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Ok("DisplayBrush", {c.brush, 20, 20});
        int64_t memory = 0;
        vltest::FinishesWithin(std::chrono::seconds(60), c.command, [&] {
            memory = vltest::PeakMemoryGrowth([&] {
                c.set();
                EXPECT_EQ(WindowPixel(d, 25, 25), kGreen);  // shown
            });
        });
        EXPECT_LT(memory, c.holds + (16 << 20));
        Ok("RemoveLayer", {1});
    }
}

TEST_F(LayerStyleTest, NextFramesRoadMovesABrushLayer) {
    Ok("DisplayBrush", {1, 20, 20});
    Ok("DisplayBrush", {2, 0, 0, Table{{"name", "b"}}});
    ASSERT_EQ(SetLayerPositionAndFrame(vm, Layer(2), 60, VL_LAYER_KEEP, 0, 0), 0);
    ExpectShown(Layer(2), 60, 0, 20, 10);
    EXPECT_EQ(WindowPixel(d, 61, 1), kGreen);
    EXPECT_EQ(WindowPixel(d, 1, 1), kNavy);
    ASSERT_EQ(SetLayerPositionAndFrame(vm, Layer(1), VL_LAYER_KEEP, 5, 0, 0), 0);
    ExpectShown(Layer(1), 20, 5, 100, 40);
    // NextFrame itself still wants an anim layer.
    EXPECT_EQ(h->Call("NextFrame", {1, 0, 0}).code, ERR_NOANMLAYER);
}

TEST_F(LayerStyleTest, AMovingFilterShowsTheFilteredImageOfATransformedLayer) {
    Ok("DisplayBrush", {1, 0, 0, Table{{"scalex", 2}}});
    vlLayer* l = Layer(1);
    ASSERT_NE(l->back->transformedBitmap, nullptr);
    vlBitMap* b = nullptr;
    Ok("SetLayerFilter", {1, List{Table{{"name", "invert"}}}});
    l = Layer(1);
    ASSERT_EQ(GetLayerImages(vm, l, l->back, 1, 1, &b, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(b, l->back->transformedBitmap);
    Ok("SetLayerFilter", {1, List{Table{{"name", "xflip"}}}});
    l = Layer(1);
    ASSERT_NE(l->back->transformedBitmap, nullptr);
    ASSERT_EQ(GetLayerImages(vm, l, l->back, 1, 1, &b, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(b, l->back->filteredBitmap);
}

}  // namespace
