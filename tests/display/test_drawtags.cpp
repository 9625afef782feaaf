// The draw-tag parser, the transform sizes, the effects of draw tags on an
// image drawn without layers, and SetDrawTagsDefault.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "graphics_fixture.h"
#include "plugins/imagehandle.h"
#include "plugins/plugin.h"
#include "support/indexasker.h"

namespace {

using vltest::List;
using vltest::Table;
using vltest::Value;

// The outcome of one parse. A failure comes back in one of two ways: code is what ParseDrawTags
// returned, raised is the error it threw through the vm. After a raise the assignment to code
// never ran, so code still reads 0; test raised before trusting it.
struct Parsed {
    int code = 0;  // returned
    int raised = 0;
    vlDrawTransform t{};
    vlDrawTags tags{};
};

// Runs ParseDrawTags inside a protected call, so that a raised error ends in Parsed::raised and
// does not leave the test.
class DrawTagsTest : public GraphicsTest {
protected:
    // Parses the last of args as draw tags of a 50 x 40 image (flags 3,
    // unless given).
    Parsed Parse(std::initializer_list<Value> args, int flags = DRAWTAGS_DEFAULTS | DRAWTAGS_NEEDTABLE) {
        Parsed p;
        const int index = int(args.size());
        // The arguments lie on the vm stack from index 1, so their number is also the index of the
        // last one.
        p.raised = h->Protected(args, [&](vlState* L) {
            p.code = ParseDrawTags(L, index, 50, 40, 0, 0, 0, &p.t, &p.tags, flags);
        });
        return p;
    }
};

TEST_F(DrawTagsTest, ParserCases) {
    // One argument list and what parsing it gives: the returned code and, for a success, a check
    // of the parsed values. No case here may raise.
    struct Case {
        const char* name;
        std::vector<Value> args;
        int code;
        std::function<void(const Parsed&)> check;
        int index = 0;  // 0: the last argument
    };
    // Builds a check of the four matrix elements. The inner lambda copies a to d, since it runs
    // after this call has returned. The expected scales come from the 50 x 40 image: a width of
    // 100 gives 100 / 50 = 2.
    const auto matrix = [](double a, double b, double c, double d) {
        return [=](const Parsed& p) {
            EXPECT_NEAR(p.t.matrix[0], a, 1e-9);
            EXPECT_NEAR(p.t.matrix[1], b, 1e-9);
            EXPECT_NEAR(p.t.matrix[2], c, 1e-9);
            EXPECT_NEAR(p.t.matrix[3], d, 1e-9);
        };
    };
    // The shortest name this test expects to be refused; it must outlive the cases, which are
    // built from it.
    const std::string longName(256, 'n');
    const Case cases[] = {
        {"a table that is not last is ignored", {Table{{"scalex", 0}}, 5}, 0,
         [&](const Parsed& p) { matrix(1, 0, 0, 1)(p); }, 1},
        {"scale before width", {Table{{"scalex", 2}, {"width", 10}}}, 0,
         [&](const Parsed& p) {
             // The width of 10 alone would mean a factor of 10 / 50 = 0.2. The scale wins, and the
             // width is stored as 0.
             EXPECT_EQ(p.t.width, 0);
             matrix(2, 0, 0, 1)(p);
         }},
        {"a scale of 0", {Table{{"scaley", 0}}}, ERR_WRONGUSAGE, nullptr},
        {"width alone", {Table{{"width", 100}}}, 0, matrix(2, 0, 0, 1)},
        {"width and scale", {Table{{"width", 50}, {"scalex", 3}}}, 0, matrix(3, 0, 0, 1)},
        {"rotate 370", {Table{{"rotate", 370}}}, 0,
         [&](const Parsed& p) {
             // The angle is kept modulo 360, 370 becoming 10, while the matrix turns by 360 - 10 =
             // 350 degrees: about 0.985, -0.174, 0.174, 0.985.
             EXPECT_DOUBLE_EQ(p.t.rotate, 10);
             const double r = 350 * M_PI / 180;
             matrix(std::cos(r), std::sin(r), -std::sin(r), std::cos(r))(p);
         }},
        {"rotate -30", {Table{{"rotate", -30}}}, 0, [](const Parsed& p) { EXPECT_DOUBLE_EQ(p.t.rotate, -30); }},
        {"a quarter turn", {Table{{"transform", List{0, 1, -1, 0}}}}, ERR_WRONGUSAGE, nullptr},
        {"a singular matrix", {Table{{"transform", List{1, 2, 2, 4}}}}, ERR_WRONGUSAGE, nullptr},
        {"a free matrix", {Table{{"transform", List{2, 0.5, 0, 3}}, {"scalex", 0}}}, 0,
         [&](const Parsed& p) {
             // A matrix given by the script makes the parser pass over the scale keys: the scalex
             // of 0 here would be an error without it.
             EXPECT_EQ(p.t.userMatrixGiven, 1);
             matrix(2, 0.5, 0, 3)(p);
         }},
        {"an anchor outside 0..1", {Table{{"anchorx", 1.5}}}, ERR_WRONGUSAGE, nullptr},
        {"transparency 50%", {Table{{"transparency", "50%"}}}, 0,
         [](const Parsed& p) {
             // 50% of 255 is 127.5, cut to 127.
             EXPECT_EQ(p.tags.transparency, 127);
             EXPECT_EQ(p.tags.needsRedraw, 1);
         }},
        {"tint 300", {Table{{"tint", 300}, {"tintcolor", 0x00FF00}}}, 0,
         [](const Parsed& p) {
             // In the tint slot ints[0] is the colour and ints[1] the strength, limited to 255, so
             // 300 arrives as 255.
             const vlFilterSlot& s = p.tags.filters[VL_FILTER_TINT];
             EXPECT_EQ(s.active, 1);
             EXPECT_EQ(s.ints[1], 255);
             EXPECT_EQ(s.ints[0], 0x00FF00);
             EXPECT_EQ(p.tags.needsRedraw, 1);
         }},
        {"tint 0", {Table{{"tint", 0}}}, 0,
         [](const Parsed& p) {
             // A strength of 0 leaves the slot inactive, so the tag asks for no redraw.
             EXPECT_EQ(p.tags.filters[VL_FILTER_TINT].active, 0);
             EXPECT_EQ(p.tags.needsRedraw, 0);
         }},
        {"insertpos 1 of 3", {Table{{"insertpos", 1}}}, 0,
         [](const Parsed& p) {
             // Going in before existing layers counts as a change that needs a redraw.
             EXPECT_EQ(p.tags.insertPosition, 1);
             EXPECT_EQ(p.tags.needsRedraw, 1);
         }},
        {"insertpos 9 of 3", {Table{{"insertpos", 9}}}, 0,
         [](const Parsed& p) {
             // A position past the end is brought back to one behind the last of the three layers,
             // 3 + 1 = 4, and that needs no redraw.
             EXPECT_EQ(p.tags.insertPosition, 4);
             EXPECT_EQ(p.tags.needsRedraw, 0);
         }},
        {"insertpos -1", {Table{{"insertpos", -1}}}, ERR_INVINSERT, nullptr},
        {"shadow keys skipped when off", {Table{{"shadow", 0}, {"shadowradius", 0}}}, 0,
         [](const Parsed& p) { EXPECT_EQ(p.tags.shadow.radius, 5.0); }},
        {"a shadow radius below 1", {Table{{"shadow", 1}, {"shadowradius", 0}}}, ERR_WRONGUSAGE, nullptr},
        {"a shadow", {Table{{"shadow", 1}, {"shadowsize", 6}, {"shadowdir", 2}}}, 0,
         [](const Parsed& p) {
             // Only the size and direction are given, so the colour checked below is the default
             // one.
             EXPECT_EQ(p.tags.shadow.on, 1);
             EXPECT_EQ(p.tags.shadow.size, 6);
             EXPECT_EQ(p.tags.shadow.direction, 2);
             EXPECT_EQ(p.tags.shadow.colour, 0x80000000u);
             EXPECT_EQ(p.tags.needsRedraw, 1);
         }},
        {"a border of size 0", {Table{{"border", 1}, {"bordersize", 0}}}, ERR_WRONGUSAGE, nullptr},
        {"filters", {Table{{"filters", List{Table{{"name", "blur"}}}}}}, 0,
         [](const Parsed& p) {
             // The filter list is resolved by name into fixed slots; "blur" is slot 0.
             EXPECT_EQ(p.tags.filters[0].active, 1);
             EXPECT_EQ(p.tags.needsRedraw, 1);
         }},
        {"a bad filter list", {Table{{"filters", 5}}}, ERR_TABEXPECTED2, nullptr},
        {"a name is plain text", {Table{{"name", "pic.png"}}}, 0,
         [](const Parsed& p) { EXPECT_STREQ(p.tags.name, "pic.png"); }},
        {"a name of 256 characters", {Table{{"name", longName}}}, ERR_NAMETOOLONG, nullptr},
        {"the first failing key decides", {Table{{"scalex", 0}, {"insertpos", -1}}}, ERR_WRONGUSAGE, nullptr},
        {"no table where one is needed", {5}, ERR_TABEXPECTED, nullptr},
    };
    // Three layers on the current BGPic.
    vlDisplay* d = OpenCurrent(16, 8, 0);
    // The insertpos cases need a known number of layers. Bare list nodes will do, as they are only
    // counted.
    vlMinNode layers[3]{};
    for (vlMinNode& n : layers) AddTail(&d->bgpic->layers, &n);
    // Use only EXPECT in this loop and in the checks: an ASSERT returning from here would skip the
    // unlinking of the nodes below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        const int index = c.index != 0 ? c.index : int(c.args.size());
        // The values are pushed inside the protected call, in order, so that value n has stack
        // index n as the parser expects.
        p.raised = h->Protected({}, [&](vlState* L) {
            for (const Value& v : c.args) h->Push(v);
            p.code = ParseDrawTags(L, index, 50, 40, 0, 0, 0, &p.t, &p.tags, DRAWTAGS_DEFAULTS | DRAWTAGS_NEEDTABLE);
        });
        EXPECT_EQ(p.raised, 0);
        EXPECT_EQ(p.code, c.code);
        // Failing cases have no check, and calling an empty std::function would throw.
        if (c.code == 0 && c.check) c.check(p);
    }
    // The nodes live on this function's stack, so they must leave the BGPic's list before it
    // returns, or the list would point at dead memory.
    for (vlMinNode& n : layers) RemoveNode(&n);
}

// A field of the wrong type is raised as a vm error, unlike a value out of range, which is
// returned as a code. A matrix of three numbers counts as a missing parameter.
TEST_F(DrawTagsTest, WrongFieldTypesRaise) {
    EXPECT_EQ(Parse({Table{{"width", "wide"}}}).raised, ERR_NUMTABLEARG);
    EXPECT_EQ(Parse({Table{{"transform", List{1, 0, 0}}}}).raised, ERR_MISSINGPARAMTR);
}

// Sizes are those of the transformed box and never fall below 1: 10 * 0.001 is 0.01, which gives
// 1. The quarter turn swaps the sides, 10 x 4 becoming 4 x 10.
TEST_F(DrawTagsTest, MatrixSizes) {
    const struct {
        double m[4];
        int32_t w, h, outW, outH;
    } cases[] = {
        {{1, 0, 0, 1}, 10, 10, 10, 10},
        {{0.001, 0, 0, 0.001}, 10, 10, 1, 1},
        {{2.5, 0, 0, 0.5}, 10, 10, 25, 5},
        {{0, 1, -1, 0}, 10, 4, 4, 10},
    };
    for (const auto& c : cases) {
        // Named hh because a local h would hide the fixture's h.
        int32_t w = 0, hh = 0;
        ComputeMatrixSize(c.m, c.w, c.h, &w, &hh);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(hh, c.outH);
    }
}

TEST_F(DrawTagsTest, TransformedSetsAndAlphaLevels) {
    vlBitMap* src = Bitmap(10, 4, 0xFF0000);
    const double anchor[2] = {0, 0}, twice[4] = {2, 0, 0, 2};
    vlBitMap* out = nullptr;
    vlPlane *outMask = nullptr, *outAlpha = nullptr;
    int32_t x = 0, y = 0, w = 0, hh = 0;
    // With the anchor at 0, 0 the position stays at 5, 6 while the size doubles from 10 x 4 to 20
    // x 8. The new bitmap belongs to the caller.
    ASSERT_EQ(ComputeTransformedSize(vm, VL_TRANSFORM_RASTER, nullptr, src, nullptr, nullptr, 0, 0, 5, 6, 10, 4, anchor,
                                     twice, 0, &out, &outMask, &outAlpha, &x, &y, &w, &hh),
              0);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(hh, 8);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Pixel(out, 19, 7), 0xFF0000u);
    FreeVLBitMap(out);

    // A mask becomes an alpha plane holding the level where it is visible.
    vlPlane* mask = AllocMaskBitMap(nullptr, 4, 1, 1);
    SetBit(mask, 1, 0, true);
    vlPlane* alpha = nullptr;
    // The call takes the mask over: it sets the pointer to null and hands back an alpha plane,
    // which the caller frees.
    ASSERT_EQ(ApplyAlphaLevel(&alpha, &mask, 4, 1, 100), 0);
    EXPECT_EQ(mask, nullptr);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->memory[0], 0);
    EXPECT_EQ(alpha->memory[1], 100);
    // An alpha plane is scaled by level / 255.
    ASSERT_EQ(ApplyAlphaLevel(&alpha, &mask, 4, 1, 128), 0);
    // 100 * 128 / 255 is about 50.2, stored as 50. The pixel's earlier level is scaled, not
    // replaced.
    EXPECT_EQ(alpha->memory[1], 50);
    FreeAlphaBitMap(alpha);
}

TEST_F(DrawTagsTest, ContextEffectsWithoutLayers) {
    OpenCurrent(16, 8, 0);
    vlBitMap* b = Bitmap(2, 1, 0x000000);
    // A copy, so that the settings below do not leak into the global defaults other tests read.
    vlDrawTags tags = DefaultDrawTags;
    tags.transparency = 55;
    tags.filters[VL_FILTER_TINT].active = 1;
    tags.filters[VL_FILTER_TINT].ints[1] = 255;
    vlPlane *mask = nullptr, *alpha = nullptr;
    // Both planes start as null; the transparency alone makes the function create an alpha plane.
    ASSERT_EQ(ApplyDrawContextEffects(&tags, b, &mask, &alpha, 2, 1), 0);
    ASSERT_NE(alpha, nullptr);
    // Transparency is the opposite of alpha: 255 - 55 = 200.
    EXPECT_EQ(alpha->memory[0], 200);
    EXPECT_EQ(Pixel(b, 0, 0), 0xFEFEFEu);  // tinted towards white
    FreeAlphaBitMap(alpha);
}

// Rotation and shadow become defaults, while the width and the name are left out and stay at 0 and
// empty.
TEST_F(DrawTagsTest, SetDrawTagsDefault) {
    Ok("SetDrawTagsDefault", {Table{{"width", 10}, {"rotate", 45}, {"name", "x"}, {"shadow", 1}}});
    EXPECT_EQ(DefaultDrawTransform.width, 0);
    EXPECT_DOUBLE_EQ(DefaultDrawTransform.rotate, 45);
    EXPECT_EQ(DefaultDrawTags.shadow.on, 1);
    EXPECT_STREQ(DefaultDrawTags.name, "");
    // Later tables start from the new defaults.
    Parsed p = Parse({Table{{"hidden", 1}}});
    // The table held only "hidden", so the 45 can come only from the new defaults.
    EXPECT_DOUBLE_EQ(p.t.rotate, 45);
    // A bad field keeps the old defaults.
    EXPECT_EQ(h->Call("SetDrawTagsDefault", {Table{{"rotate", 10}, {"shadow", 1}, {"shadowsize", "big"}}}).code, ERR_NUMTABLEARG);
    EXPECT_EQ(h->Call("SetDrawTagsDefault", {Table{{"rotate", 10}, {"bordersize", -1}, {"border", 1}}}).code,
              ERR_WRONGUSAGE);
    EXPECT_DOUBLE_EQ(DefaultDrawTransform.rotate, 45);
    EXPECT_EQ(h->Call("SetDrawTagsDefault", {5}).code, ERR_TABEXPECTED);
    EXPECT_EQ(h->Call("SetDrawTagsDefault", {}).code, ERR_MISSINGPARAMTR);
}

// The keys the parser asks a table's "__index" for, each answered so that
// the parser reads on (the layer name and the filter entry's name "blur",
// a filter list of one such entry, 1 for most keys), except the keys of
// gDrawTagNilKeys.
std::vector<std::string> gAskedDrawTagKeys;
// Global, like the list above, because the answering function is a plain function that receives
// only the vm state.
std::vector<std::string> gDrawTagNilKeys;

// Declared ahead because the two functions need each other: the answer to "filters" holds another
// asker table.
int AnswerDrawTagKey(vlState* L);

void PushDrawTagAsker(vlState* L) { vltest::PushIndexAsker(L, AnswerDrawTagKey); }

int AnswerDrawTagKey(vlState* L) {
    // An "__index" function gets the table as argument 1 and the key as argument 2.
    const std::string key = vmToString(L, 2);
    // Recorded before any answer is chosen, so keys answered with nil are checked against the
    // freeze list too.
    gAskedDrawTagKeys.push_back(key);
    if (std::find(gDrawTagNilKeys.begin(), gDrawTagNilKeys.end(), key) != gDrawTagNilKeys.end()) return 0;
    if (key == "transform" || key == "insertpos" || key == "args" || key == "disable") return 0;
    if (key == "name") {
        vmPushString(L, "blur");
    } else if (key == "filters") {
        // A list whose entry 0 is itself an asker, so the keys read from a filter entry are
        // recorded as well.
        vmNewTable(L);
        PushDrawTagAsker(L);
        vmRawSetI(L, -2, 0);
    } else {
        // 1 passes the parser's range checks: a scale that is not 0, an anchor within 0..1, a
        // shadow radius not below 1. It also switches shadow and border on.
        vmPushNumber(L, 1);
    }
    return 1;
}

// Every key the parser may read is in the list the commands freeze their
// tag tables with, or a table with a metatable would lose it.
TEST_F(DrawTagsTest, EveryKeyTheParserReadsIsInItsFreezeList) {
    // With a scale given, the width has no effect. The second pass therefore withholds both
    // scales, to bring the parser to the size keys.
    for (const std::vector<std::string>& nil : {std::vector<std::string>{}, std::vector<std::string>{"scalex", "scaley"}}) {
        // Emptied for each pass, or the keys of the first would satisfy the count check of the
        // second.
        gAskedDrawTagKeys.clear();
        gDrawTagNilKeys = nil;
        Parsed p;
        EXPECT_EQ(h->Protected({}, [&](vlState* L) {
                      PushDrawTagAsker(L);
                      p.code = ParseDrawTags(L, 1, 50, 40, 0, 0, 0, &p.t, &p.tags, DRAWTAGS_DEFAULTS);
                  }),
                  0);
        EXPECT_EQ(p.code, 0);
        // Proves that the shadow, border and filter branches were entered; otherwise their keys
        // would not be asked for and the search below would pass without testing them.
        EXPECT_TRUE(p.tags.shadow.on && p.tags.border.on && HasActiveFilter(p.tags.filters));
        EXPECT_GT(gAskedDrawTagKeys.size(), 25u);
        for (const std::string& key : gAskedDrawTagKeys) {
            const char* const* end = DrawTagKeys.keys + DrawTagKeys.count;
            // key is a std::string, so this compares the text and not the pointers.
            EXPECT_NE(std::find_if(DrawTagKeys.keys, end, [&](const char* k) { return key == k; }), end) << key;
        }
    }
    gDrawTagNilKeys.clear();
}

// A hook returns 1 for an attribute it handles and 0 for one it does not, leaving the output
// alone, hence the 77. The last argument is a pointer when getting and the value itself when
// setting.
TEST_F(DrawTagsTest, AttributeHooks) {
    int32_t out = 77;
    EXPECT_EQ(GraphicsGetAttrHook(vm, 6, reinterpret_cast<intptr_t>(&out)), 0);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(GraphicsSetAttrHook(vm, 5, MASKXOR), 1);
    EXPECT_EQ(GraphicsSetAttrHook(vm, 7, -1), 1);
    EXPECT_EQ(GraphicsGetAttrHook(vm, 5, reinterpret_cast<intptr_t>(&out)), 1);
    EXPECT_EQ(out, MASKXOR);
    EXPECT_EQ(GraphicsGetAttrHook(vm, 7, reinterpret_cast<intptr_t>(&out)), 1);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(GraphicsSetAttrHook(vm, 6, 1), 0);
}

}  // namespace

namespace {

TEST_F(GraphicsTest, ObjectCensus) {
    char text[2048];
    // No display and no BGPic: the counts given "minus one" stay at 0.
    const std::string census = FormatObjectCensus(text, sizeof text);
    // rfind with position 0 matches only at the start of the text.
    EXPECT_EQ(census.rfind("Anims               0\nAsync draws         0\nBGPics              0\n", 0), 0u) << census;
    EXPECT_NE(census.find("\nDisplays            0\n"), std::string::npos);
    EXPECT_NE(census.find("\nLayers (total)      0\n"), std::string::npos);
    // 23 characters: a newline, the name padded to 20, the digit and a newline. This makes Videos
    // the last line.
    EXPECT_EQ(census.substr(census.size() - 23), "\nVideos              0\n");
    OpenCurrent(8, 8, 0);
    OpenCurrent(8, 8, 0, {}, 2);
    // Two displays are open and the count is given minus one.
    EXPECT_NE(std::string(FormatObjectCensus(text, sizeof text)).find("\nDisplays            1\n"), std::string::npos);
}

}  // namespace

namespace {

// A vector image of the test image plug-in (10 x 5 units; each rendered
// pixel holds x << 12 | y of the rendering) transformed by rendering again.
TEST_F(GraphicsTest, VectorImagesAreRenderedAgain) {
    ScanPluginDir((std::string(VL_TEST_PLUGIN_DIR) + "/good").c_str(), nullptr);
    const std::string path = temp.path() + "/shape.vec";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(path) << "vector";
    vlImageHandle* image = nullptr;
    int32_t w = 0, hh = 0, row = 0, vector = 0;
    ASSERT_EQ(LoadImageHandle(path.c_str(), nullptr, -1, 0, 0, 0, 0, 0, &image, nullptr, nullptr, nullptr, &w, &hh,
                              &row, nullptr, &vector),
              0);
    ASSERT_EQ(vector, 1);
    const double anchor[2] = {0, 0}, quarter[4] = {0, 1, -1, 0};
    vlBitMap* out = nullptr;
    vlPlane *outMask = nullptr, *outAlpha = nullptr;
    int32_t ow = 0, oh = 0;
    // The quarter turn makes the 10 x 5 image 5 x 10.
    ASSERT_EQ(ComputeTransformedSize(vm, VL_TRANSFORM_VECTOR, image, nullptr, nullptr, nullptr, 0, 0, 0, 0, 10, 5,
                                     anchor, quarter, 0, &out, &outMask, &outAlpha, nullptr, nullptr, &ow, &oh),
              0);
    EXPECT_EQ(ow, 5);
    EXPECT_EQ(oh, 10);
    ASSERT_NE(out, nullptr);
    // 4 << 12 | 9 is 0x4009. Turning the pixels of a 10 x 5 rendering could not give it, as y ends
    // at 4 there; the image was rendered anew at the turned size.
    EXPECT_EQ(Pixel(out, 4, 9), 0x004009u);
    ASSERT_NE(outAlpha, nullptr);
    EXPECT_EQ(outAlpha->memory[0], 0xFF);
    FreeVLBitMap(out);
    FreeAlphaBitMap(outAlpha);
    ReleaseImageHandle(image);
    // An image no plug-in renders cannot be transformed so.
    vlImageHandle* plain = AllocImageHandle(2, 2);
    // The handle was allocated directly and no plug-in stands behind it, so the vector path is
    // refused with an error code.
    EXPECT_EQ(ComputeTransformedSize(vm, VL_TRANSFORM_VECTOR, plain, nullptr, nullptr, nullptr, 0, 0, 0, 0, 2, 2,
                                     anchor, quarter, 0, &out, &outMask, &outAlpha, nullptr, nullptr, &ow, &oh),
              ERR_TFIMAGE);
    ReleaseImageHandle(plain);
    // Comes last, after the image rendered by the plug-in has been released.
    FreePlugins();
}

}  // namespace
