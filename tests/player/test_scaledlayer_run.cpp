// End to end: the roads that place a layer on a display that scales its
// layers (docs/ARCHITECTURE.md, "Layers: record, rendering and Redraw"),
// row by row. Each row puts the same objects at the same places through
// one road (a move, a style, a move list, a transition effect's move, a
// job stepped or finished, ...) and its window must show what the plain
// display of those objects there shows: a layer moved to a place lands
// where one shown there does. The places lie where the scale factors
// (376 / 184 and 216 / 136) put a coordinate past a half pixel, and past
// every edge of the picture.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "statement_applet.h"
#include "support/tempdir.h"

namespace {

using statementapplet::Difference;
using statementapplet::Outcome;
using Applet = statementapplet::StatementApplet;

// The objects of a row, one of each per place, and how each is shown
// plainly. In the statements {N} is the object's id (also its layer's
// position: each object makes one layer, in order), {X} and {Y} its
// place, {XS} and {YS} where a move to it starts, {XE} and {YE} a line's
// other end, {C} its colour and {S} a SCROLL effect of its own.
struct Kind {
    const char* make;
    const char* show;
};
const Kind kBrush = {"CreateBrush({N}, 30, 20, {C})", "DisplayBrush({N}, {X}, {Y})"};
const Kind kAnchoredBrush = {"CreateBrush({N}, 30, 20, {C})",
                             "DisplayBrush({N}, {X}, {Y}, {anchorx = 0.5, anchory = 0.25})"};
const Kind kTurnedBrush = {"CreateBrush({N}, 30, 20, {C})", "DisplayBrush({N}, {X}, {Y}, {rotate = 30})"};
const Kind kTextObject = {"SetFontColor({C})\nCreateTextObject({N}, \"Row\")", "DisplayTextObject({N}, {X}, {Y})"};
const Kind kAnim = {"CreateBrush({N}, 30, 20, {C})\nCreateAnim({N}, {N}, 30, 20, 1, 1)",
                    "DisplayAnimFrame({N}, {X}, {Y}, 1)"};
const Kind kBox = {"", "Box({X}, {Y}, 30, 20, {C})"};
const Kind kLine = {"", "Line({X}, {Y}, {XE}, {YE}, {C})"};

struct Row {
    const char* name;
    const Kind* kind;
    // The road, for each object; {SHOW} is the kind's plain display at
    // the place, {SHOW0} at (0, 0). Brush 9 is a stand-in.
    const char* road;
    // Laid out when the scale comes after the road.
    bool scaledAfter = false;
};

// Odd places (x 37 and 173 scale to 75.6 and 353.5, y 35, 71, 98 and 134
// to 55.6, 112.8, 155.6 and 212.8), past the right, bottom, left and top
// edges of the 184 x 136 picture.
struct Place {
    int x, y;
};
const Place kPlaces[] = {{10, 35}, {37, 71}, {173, 98}, {81, 134}, {-13, -10}};
const char* const kColours[] = {"16711680", "65280", "16776960", "16711935", "65535"};

#define SCROLL "{type = {S}, speed = 80"
#define MOVE "{XS}, {YS}, {X}, {Y}, {speed = 40"

const Row kRows[] = {
    // Placed by a render of the layer: in place, before the scale, by a
    // rebuild, a move list's insert, an effect in the layer, a frame.
    {"DisplayBrushPart", &kBrush, "DisplayBrushPart({N}, 0, 0, {X}, {Y}, 30, 20)"},
    {"PlacedThenScaled", &kBrush, "{SHOW}", true},
    {"MovedThenScaled", &kBrush, "{SHOW0}\nTranslateLayer({N}, {X}, {Y})", true},
    {"SetLayerStyleRebuilt", &kBrush, "DisplayBrush(9, 0, 0)\nSetLayerStyle({N}, {id = {N}, x = {X}, y = {Y}})"},
    {"MoveListInsertBrush", &kBrush, "AddMove({N}, 24, {N}, {X}, {Y})\nDoMove({N})"},
    {"StripesEffect", &kBrush, "DisplayBrushFX({N}, {X}, {Y}, {type = 0, speed = 1000, parameter = 1})"},
    {"AnimNextFrame", &kAnim, "{SHOW0}\nNextFrame({N}, {X}, {Y}, 1)"},

    // Moved: the layer commands, the style, the move commands blocking
    // and stepped, a move list.
    {"SetLayerStyle", &kBrush, "{SHOW0}\nSetLayerStyle({N}, {x = {X}, y = {Y}})"},
    {"SetLayerStyleAnchored", &kAnchoredBrush, "{SHOW0}\nSetLayerStyle({N}, {x = {X}, y = {Y}})"},
    {"TranslateLayer", &kBrush, "{SHOW0}\nTranslateLayer({N}, {X}, {Y})"},
    {"ShowLayer", &kBrush, "{SHOW0}\nHideLayer({N})\nShowLayer({N}, {X}, {Y})"},
    {"MoveBrush", &kBrush, "MoveBrush({N}, " MOVE "})"},
    // Three steps, and the frame that ends the job.
    {"MoveBrushAsync", &kBrush,
     "job{N} = MoveBrush({N}, " MOVE ", async = 1})\nAsyncDrawFrame(job{N})\nAsyncDrawFrame(job{N})\n"
     "AsyncDrawFrame(job{N})\nAsyncDrawFrame(job{N})"},
    {"MoveLayer", &kBrush, "{SHOW0}\nMoveLayer({N}, " MOVE "})"},
    {"MoveLayerTurned", &kTurnedBrush, "{SHOW0}\nMoveLayer({N}, " MOVE "})"},
    {"MoveLayerBox", &kBox, "{SHOW0}\nMoveLayer({N}, " MOVE "})"},
    {"MoveLayerLine", &kLine, "{SHOW0}\nMoveLayer({N}, " MOVE "})"},
    {"MoveTextObject", &kTextObject, "MoveTextObject({N}, " MOVE "})"},
    {"MoveAnim", &kAnim, "MoveAnim({N}, " MOVE "})"},
    {"MoveList", &kBrush, "{SHOW0}\nAddMove({N}, 22, {N}, {X}, {Y})\nDoMove({N})"},

    // Moved by a SCROLL effect's move: blocking, stepped, finished, of a
    // layer (also cancelled: hidden again at its place) and of a text
    // object.
    {"ScrollEffect", &kBrush, "DisplayBrushFX({N}, {X}, {Y}, " SCROLL "})"},
    // One step arrives; the next frame ends the job.
    {"ScrollEffectAsync", &kBrush,
     "job{N} = DisplayBrushFX({N}, {X}, {Y}, {type = {S}, speed = 1000, async = 1})\nAsyncDrawFrame(job{N})\n"
     "AsyncDrawFrame(job{N})"},
    {"ScrollEffectAsyncFinished", &kBrush,
     "job{N} = DisplayBrushFX({N}, {X}, {Y}, " SCROLL ", async = 1})\nAsyncDrawFrame(job{N})\nFinishAsyncDraw(job{N})"},
    {"ScrollLayerEffect", &kBrush, "{SHOW}\nHideLayer({N})\nShowLayerFX({N}, " SCROLL "})"},
    {"ScrollLayerEffectAsyncCancelled", &kBrush,
     "{SHOW}\nHideLayer({N})\njob{N} = ShowLayerFX({N}, " SCROLL ", async = 1})\nAsyncDrawFrame(job{N})\n"
     "CancelAsyncDraw(job{N})\nShowLayer({N})"},
    {"ScrollTextObjectEffect", &kTextObject, "DisplayTextObjectFX({N}, {X}, {Y}, " SCROLL "})"},
};

#undef MOVE
#undef SCROLL

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// The text with a place's coordinates in it.
std::string At(std::string s, int x, int y) {
    s = Replace(s, "{X}", std::to_string(x));
    s = Replace(s, "{Y}", std::to_string(y));
    // Moves start as far from every place.
    s = Replace(s, "{XS}", std::to_string(x - 100));
    s = Replace(s, "{YS}", std::to_string(y - 60));
    // A line's other end.
    s = Replace(s, "{XE}", std::to_string(x + 29));
    return Replace(s, "{YE}", std::to_string(y + 19));
}

// The statements for each place, with the object's id, place and colour.
std::string ForEachPlace(const std::string& text, const Kind& kind) {
    std::string out;
    for (size_t i = 0; i < std::size(kPlaces); i++) {
        std::string s = Replace(Replace(text, "{SHOW0}", At(kind.show, 0, 0)), "{SHOW}", kind.show);
        s = Replace(s, "{N}", std::to_string(i + 1));
        s = Replace(s, "{C}", kColours[i]);
        s = Replace(s, "{S}", std::to_string(47 + i));
        out += At(s, kPlaces[i].x, kPlaces[i].y) + "\n";
    }
    return out;
}

// The objects, the BGPic, the road and the scale (before the road unless
// the row lays its objects out when it comes).
std::string Statements(const Kind& kind, const std::string& road, bool scaledAfter) {
    const std::string scale = "SetDisplayAttributes({scalemode = 2, scalewidth = 376, scaleheight = 216})\nVWait()\n";
    return ForEachPlace(kind.make, kind) +
           "CreateBrush(9, 12, 50, 8421504)\nCreateBGPic(11, 184, 136, 255)\nDisplayBGPic(11)\nEnableLayers()\n" +
           (scaledAfter ? "" : scale) + ForEachPlace(road, kind) + (scaledAfter ? scale : "");
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ScaledLayerPlacement : public ::testing::TestWithParam<Row> {
protected:
    vltest::TempDir temp_{"vlscaledlayer"};
    // The plain placement's run of each kind, made once.
    static std::map<const Kind*, Outcome> references_;
};
std::map<const Kind*, Outcome> ScaledLayerPlacement::references_;

TEST_P(ScaledLayerPlacement, WindowShowsThePlainPlacement) {
    const Row& row = GetParam();
    const std::string& dir = temp_.path();
    Applet applet(dir, "row", Statements(*row.kind, row.road, row.scaledAfter));
    if (references_.count(row.kind) == 0) {
        // Side by side with the row's.
        Applet referenceApplet(dir, "reference", Statements(*row.kind, row.kind->show, false));
        references_[row.kind] = referenceApplet.Finish();
    }
    const Outcome& reference = references_[row.kind];
    const Outcome run = applet.Finish();
    ASSERT_EQ(reference.status, 0) << reference.output;
    ASSERT_EQ(reference.output, "");
    // The window is the scale size and shows the objects.
    ASSERT_EQ(reference.windowWidth, 376);
    ASSERT_EQ(reference.windowHeight, 216);
    ASSERT_GT(std::set<uint32_t>(reference.window.begin(), reference.window.end()).size(), 2u);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Difference(run.window, run.windowWidth, run.windowHeight, reference.window, reference.windowWidth,
                         reference.windowHeight),
              "")
        << "window";
    EXPECT_EQ(Difference(run.display, run.width, run.height, reference.display, reference.width, reference.height),
              "")
        << "display";
}

// The queries that take a picture point find a layer at the very place it
// was put: the point is rounded as the layer's place is. (Collision's box
// is 1 x 1 at the place; 47 is #LAYER_VS_BOX.)
TEST(ScaledLayerQueries, APointWhereALayerWasPutFindsIt) {
    vltest::TempDir temp("vlscaledquery");
    std::string statements = ForEachPlace(kBrush.make, kBrush) +
                             "CreateBGPic(11, 184, 136, 255)\nDisplayBGPic(11)\nEnableLayers()\n"
                             "SetDisplayAttributes({scalemode = 2, scalewidth = 376, scaleheight = 216})\nVWait()\n" +
                             ForEachPlace(kBrush.show, kBrush);
    std::string expected;
    for (size_t i = 0; i < std::size(kPlaces); i++) {
        const std::string x = std::to_string(kPlaces[i].x), y = std::to_string(kPlaces[i].y);
        const std::string at = "GetLayerAtPos(" + x + ", " + y + ")",
                          box = "Collision(47, " + std::to_string(i + 1) + ", " + x + ", " + y + ", 1, 1)";
        statements += "print " + at + "\nprint " + box + "\n";
        expected += (expected.empty() ? "" : "\n") + ("print " + at + ": = " + std::to_string(i + 1)) +
                    ("\nprint " + box + ": = 1");
    }
    Applet applet(temp.path(), "queries", statements);
    const Outcome run = applet.Finish();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, expected);
}

INSTANTIATE_TEST_SUITE_P(Roads, ScaledLayerPlacement, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
