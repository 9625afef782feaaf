// Paths with layers on become VECTORPATH layers: one layer per DrawPath,
// a turned path drawn by the layer at its transform, the colour's
// transparency as the layer's, borders and shadows that follow the path's
// shape, and the path kind's part of restyling a layer. Also the draw
// library's shapes drawn through temporary paths (ForcePathUse).

#include <cmath>

#include "image/shapes.h"
#include "vector/pathrender.h"
#include "vector_fixture.h"

namespace {

using vltest::List;
using vltest::Table;

constexpr uint32_t kGreen = 0x00FF00, kYellow = 0xFFFF00;

class PathLayerTest : public VectorTest {
protected:
    void SetUp() override {
        VectorTest::SetUp();
        Ok("EnableLayers");
        Ok("SetFillStyle", {FILLCOLOR});
    }
    static vlLayer* Layer(int32_t n) { return GetLayerByIndex(CurrentBGPic, n); }
    static vlPathState* State(const vlLayer* l) { return static_cast<vlPathState*>(l->oldState->content); }
};

TEST_F(PathLayerTest, DrawPathAddsOnePathLayer) {
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 10, 10, 50, 30});
    Ok("DrawPath", {1, 100, 50, kRed});
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    const vlLayer* l = Layer(1);
    EXPECT_EQ(l->type, int32_t(VL_OBJ_VECTORPATH));
    EXPECT_EQ(l->oldState->requestedWidth, 50);
    EXPECT_EQ(l->oldState->requestedHeight, 30);
    const Area a = Of(kRed);
    EXPECT_EQ(a.x0, 110);
    EXPECT_EQ(a.y0, 60);
    EXPECT_EQ(a.count, 50 * 30);
    // The layer owns its copy of the path: the path may change or go.
    Ok("FreePath", {1});
    EXPECT_NE(State(l)->buffer, nullptr);
    Ok("HideLayer", {1});
    Ok("ShowLayer", {1});
    EXPECT_EQ(Of(kRed).count, 50 * 30);

    // A colour's transparency byte becomes the layer's transparency.
    Ok("StartPath", {2});
    Ok("AddBoxToPath", {2, 0, 0, 20, 20});
    Ok("DrawPath", {2, 10, 150, 0x80FF0000u});
    const vlLayer* faded = Layer(2);
    EXPECT_EQ(faded->transparency, 0x80u);
    EXPECT_EQ(State(faded)->colour, kRed);
    const uint32_t p = WindowPixel(d, 15, 155);
    EXPECT_NE(p, kRed);
    EXPECT_NE(p, kNavy);
    EXPECT_GT(p >> 16, 0x60u);
}

TEST_F(PathLayerTest, ATurnedPathIsDrawnByItsLayer) {
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 0, 0, 60, 10});
    Ok("DrawPath", {1, 100, 100, kRed, Table{{"rotate", 90}}});
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    const vlLayer* l = Layer(1);
    // No pixels of its own: the layer drew the turned path.
    EXPECT_EQ(l->oldState->bitmap, nullptr);
    EXPECT_NE(l->front->bitmap, nullptr);
    const Area a = Of(kRed);
    EXPECT_NEAR(a.x1 - a.x0 + 1, 10, 1);
    EXPECT_NEAR(a.y1 - a.y0 + 1, 60, 1);
    // Turned a quarter about its top-left corner, which stays at
    // (100, 100): the bar now rises from there.
    EXPECT_NEAR(a.x0, 100, 1);
    EXPECT_NEAR(a.y1, 99, 1);
}

TEST_F(PathLayerTest, BordersAndShadowsFollowTheShape) {
    Ok("StartPath", {1});
    Ok("AddCircleToPath", {1, 20, 20, 20});
    Ok("DrawPath", {1, 50, 50, kRed, Table{{"border", 1}, {"bordercolor", kGreen}, {"bordersize", 3}}});
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    // Centre (70, 70): the ring outside the circle is the border, the
    // corner of its box is not.
    EXPECT_EQ(WindowPixel(d, 70 + 21, 70), kGreen);
    EXPECT_EQ(WindowPixel(d, 70, 70 - 22), kGreen);
    EXPECT_EQ(WindowPixel(d, 50, 50), kNavy);
    EXPECT_EQ(WindowPixel(d, 70, 70), kRed);

    Ok("FreeLayers");
    Ok("DrawPath", {1, 50, 50, kRed,
                    Table{{"shadow", 1}, {"shadowcolor", kYellow}, {"shadowsize", 8}, {"shadowdir", 3},
                          {"shadowradius", 1}, {"shadowsigma", 0.3}}});
    // The shadow is the disk moved 8 to the south-east.
    EXPECT_EQ(WindowPixel(d, 78, 78 + 18), kYellow);
    EXPECT_EQ(WindowPixel(d, 50 + 40 + 6, 50 + 40 + 6), kNavy);
    EXPECT_EQ(WindowPixel(d, 70, 70), kRed);
}

// Restyled, a path layer is drawn again in its place with its new dashes,
// join and colour; a failing key leaves it as it was.
TEST_F(PathLayerTest, RestylePathLayerDashesAndLineJoin) {
    Ok("SetFillStyle", {FILLNONE});
    Ok("SetLineWidth", {1});
    Ok("StartPath", {1});
    Ok("MoveTo", {1, 10, 10});
    Ok("LineTo", {1, 150, 10});
    Ok("DrawPath", {1, 0, 0, kRed, Table{{"name", "p"}}});
    ASSERT_EQ(Of(kRed).count, 140);

    Ok("SetLayerStyle", {"p", Table{{"dashes", List{10, 10}}, {"linejoin", VL_JOIN_BEVEL}, {"color", kGreen}}});
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    EXPECT_STREQ(Layer(1)->name, "p");
    EXPECT_EQ(State(Layer(1))->style.join, VL_JOIN_BEVEL);
    EXPECT_EQ(Of(kRed).count, 0);
    const Area dashed = Of(kGreen);
    EXPECT_EQ(dashed.count, 70);
    EXPECT_EQ(WindowPixel(d, 15, dashed.y0), kGreen);
    EXPECT_EQ(WindowPixel(d, 25, dashed.y0), kNavy);

    const std::vector<uint32_t> shown = Window();
    const struct {
        const char* name;
        vltest::Value table;
        int code;
    } refused[] = {
        {"a dash that is no number", Table{{"dashes", List{1, "x"}}}, ERR_NUMTABLEARG},
        {"dashes that are no table", Table{{"dashes", 5}}, ERR_TABEXPECTED2},
        {"a path that is not there", Table{{"id", 9}}, ERR_FINDPATH},
        {"a good key beside a bad one", Table{{"color", kRed}, {"dashes", List{"x"}}}, ERR_NUMTABLEARG},
    };
    for (const auto& c : refused) EXPECT_EQ(h->Call("SetLayerStyle", {"p", c.table}).code, c.code) << c.name;
    EXPECT_EQ(Window(), shown);
    EXPECT_EQ(State(Layer(1))->style.dashCount, 2);

    // An empty list ends the dashes.
    Ok("SetLayerStyle", {"p", Table{{"dashes", List{}}}});
    EXPECT_EQ(Of(kGreen).count, 140);
    EXPECT_EQ(State(Layer(1))->style.dashes, nullptr);

    // The join shows at a corner of a wide line: a bevel cuts the mitred
    // tip off, a mitre brings it back.
    Ok("FreeLayers");
    Ok("SetLineWidth", {9});
    Ok("StartPath", {2});
    Ok("MoveTo", {2, 10, 60});
    Ok("LineTo", {2, 60, 100});
    Ok("LineTo", {2, 110, 60});
    Ok("DrawPath", {2, 0, 0, kRed});
    const Area mitred = Of(kRed);
    Ok("SetLayerStyle", {1, Table{{"linejoin", VL_JOIN_BEVEL}}});
    const Area bevelled = Of(kRed);
    EXPECT_LT(bevelled.y1, mitred.y1);
    EXPECT_LT(bevelled.count, mitred.count);
    Ok("SetLayerStyle", {1, Table{{"linejoin", VL_JOIN_MITER}}});
    EXPECT_EQ(Of(kRed).count, mitred.count);
}

TEST_F(PathLayerTest, GetLayerStyleListsPathKeys) {
    Ok("SetLineJoin", {VL_JOIN_ROUND});
    Ok("SetLineCap", {VL_CAP_SQUARE});
    Ok("SetDash", {2, 4, 3});
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 0, 0, 30, 20});
    Ok("DrawPath", {1, 20, 20, kRed});
    const vltest::Result r = h->Call("GetLayerStyle", {1});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0]["type"], VL_OBJ_VECTORPATH);
    EXPECT_EQ(r[0]["color"], kRed);
    EXPECT_EQ(r[0]["linejoin"], VL_JOIN_ROUND);
    EXPECT_EQ(r[0]["linecap"], VL_CAP_SQUARE);
    EXPECT_EQ(r[0]["fillrule"], 0);
    EXPECT_EQ(r[0]["dashoffset"], 2);
    EXPECT_EQ(r[0]["dashes"][0], 4);
    EXPECT_EQ(r[0]["dashes"][1], 3);
    EXPECT_EQ(r[0]["fillstyle"], FILLCOLOR);
    EXPECT_EQ(r[0]["x"], 20);
    // The global style may change; the layer keeps its own.
    Ok("SetLineJoin", {VL_JOIN_BEVEL});
    EXPECT_EQ(h->Call("GetLayerStyle", {1})[0]["linejoin"], VL_JOIN_ROUND);
}

// Another layer becomes a path layer with a path ("id"), taking over a
// shape's colour and fill; "id" on a path layer draws the new path from the
// layer's position; the form-style keys restyle the fill.
TEST_F(PathLayerTest, TheStyleIdAndTypeMakeAPathLayer) {
    Ok("Box", {30, 30, 40, 20, kGreen});
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 0, 0, 40, 20});
    EXPECT_EQ(h->Call("SetLayerStyle", {1, Table{{"type", VL_OBJ_VECTORPATH}}}).code, ERR_MISSINGPARAMTR);
    EXPECT_EQ(Layer(1)->type, VL_SHAPE_BOX);
    Ok("SetLayerStyle", {1, Table{{"type", VL_OBJ_VECTORPATH}, {"id", 1}}});
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    EXPECT_EQ(Layer(1)->type, VL_OBJ_VECTORPATH);
    Area a = Of(kGreen);
    EXPECT_EQ(a.x0, 30);
    EXPECT_EQ(a.y0, 30);
    EXPECT_EQ(a.count, 40 * 20);

    Ok("StartPath", {2});
    Ok("AddBoxToPath", {2, 5, 5, 10, 10});
    Ok("SetLayerStyle", {1, Table{{"id", 2}}});
    a = Of(kGreen);
    EXPECT_EQ(a.x0, 35);
    EXPECT_EQ(a.y0, 35);
    EXPECT_EQ(a.count, 10 * 10);

    Ok("SetLayerStyle", {1, Table{{"fillstyle", FILLNONE}}});
    a = Of(kGreen);
    EXPECT_GT(a.count, 0);
    EXPECT_LT(a.count, 10 * 10);
}

class ForcePathUseTest : public VectorTest {};

TEST_F(ForcePathUseTest, ShapesAreDrawnThroughTemporaryPaths) {
    vlTestVectorLog* log = LoadTestPlugin();
    ASSERT_NE(log, nullptr);
    Ok("StartPath", {1});
    const vlObjectHeader* list = PathList;
    Ok("ForcePathUse", {1});
    Ok("SetFillStyle", {FILLCOLOR});

    struct Case {
        const char* command;
        std::vector<vltest::Value> args;
        std::vector<uint8_t> path;
    } cases[] = {
        {"Circle", {100, 100, 20, kRed},
         SegmentBytes().U32(7).F64(20).F64(20).F64(20).F64(20).F64(0).F64(360).I32(1).U32(6).End().bytes()},
        {"Ellipse", {100, 100, 20, 10, kRed},
         SegmentBytes().U32(7).F64(20).F64(10).F64(20).F64(10).F64(0).F64(360).I32(1).U32(6).End().bytes()},
        // A closed pie: the centre, the arc, back to the centre.
        {"Arc", {100, 100, 30, 20, 0, 90, kRed},
         SegmentBytes()
             .U32(1).I32(0).F64(30).F64(20)
             .U32(7).F64(30).F64(20).F64(30).F64(20).F64(0).F64(90).I32(1)
             .U32(6).End().bytes()},
        {"Box", {10, 10, 30, 20, kRed, Table{{"roundlevel", 50}}},
         SegmentBytes().U32(8).F64(0).F64(0).F64(30).F64(20).I32(50).I32(50).I32(50).I32(50).U32(6).End().bytes()},
        {"Polygon", {10, 10, List{5, 5, 25, 5, 15, 20}, 3, kRed},
         SegmentBytes()
             .U32(1).I32(0).F64(0).F64(0)
             .U32(2).I32(0).F64(20).F64(0)
             .U32(2).I32(0).F64(10).F64(15)
             .U32(2).I32(0).F64(0).F64(0)
             .U32(6).End().bytes()},
    };
    for (const Case& c : cases) {
        const int draws = log->draws;
        ASSERT_EQ(h->Call(c.command, c.args).code, 0) << c.command;
        EXPECT_EQ(log->draws, draws + 1) << c.command;
        EXPECT_EQ(std::vector<uint8_t>(log->lastPath, log->lastPath + log->lastPathBytes), c.path) << c.command;
        // The temporary path went again.
        EXPECT_EQ(PathList, list) << c.command;
        EXPECT_EQ(PathList->next, nullptr) << c.command;
    }
    // Off again: the draw library draws the shape itself.
    Ok("ForcePathUse", {0});
    const int draws = log->draws;
    Ok("Circle", {100, 100, 20, kRed});
    EXPECT_EQ(log->draws, draws);
}

}  // namespace
