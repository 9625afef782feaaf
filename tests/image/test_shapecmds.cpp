// The shape commands on a display without layers: their refusals, corner
// levels, point tables, anchors, transparency, texture fills, the older
// calling forms and the refusal of shapes beyond the largest bitmap; and
// every shape's fills, turned, on the display, as layers and into brushes.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/layer.h"
#include "image/draw_fixture.h"
#include "image/fill.h"
#include "image/shapecmds.h"
#include "image/shapes.h"

namespace {

using vltest::List;
using vltest::Table;

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;

class ShapeCmdTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        d = OpenCurrent(64, 48, kNavy);
    }
    void Clear() { Ok("DisplayBGPicPart", {-1, 0, 0, 64, 48}); }
    Area Of(uint32_t colour) { return WindowArea(d, 64, 48, colour); }
    std::vector<uint32_t> Window() {
        std::vector<uint32_t> out;
        for (int y = 0; y < 48; y++) {
            for (int x = 0; x < 64; x++) out.push_back(WindowPixel(d, x, y));
        }
        return out;
    }
    // The window after the command on a clear display.
    std::vector<uint32_t> Drawn(const char* command, std::initializer_list<vltest::Value> args) {
        Clear();
        Ok(command, args);
        return Window();
    }
    vlDisplay* d = nullptr;
};

TEST_F(ShapeCmdTest, Refusals) {
    struct Case {
        const char* name;
        const char* command;
        std::vector<vltest::Value> args;
        int code;
    } cases[] = {
        {"box of width 0", "Box", {0, 0, 0, 10}, ERR_WRONGUSAGE},
        {"circle of radius 0", "Circle", {100, 100, 0}, ERR_WRONGUSAGE},
        {"ellipse of radius 0", "Ellipse", {10, 10, 5, 0}, ERR_WRONGUSAGE},
        {"arc from -10", "Arc", {0, 0, 50, 50, -10, 90}, ERR_WRONGUSAGE},
        {"polygon of 1 point", "Polygon", {0, 0, List{1, 1}, 1}, ERR_WRONGUSAGE},
        {"polygon of 1000 points", "Polygon", {0, 0, List{1, 1}, 1000}, ERR_WRONGUSAGE},
        {"polygon without table", "Polygon", {0, 0, 5, 3}, ERR_TABEXPECTED},
        {"polygon with a text", "Polygon", {0, 0, List{10, 10, "a", 10, 15, 20}, 3}, ERR_NUMTABLEARG},
        // Shapes beyond the largest bitmap (65536) are refused before any
        // outline is built.
        {"circle of radius 40000", "Circle", {0, 0, 40000}, ERR_MEM},
        {"curved box 70000 wide", "Box", {0, 0, 70000, 10, 0, Table{{"roundlevel", 10}}}, ERR_MEM},
        {"ellipse scaled beyond", "Ellipse", {0, 0, 100, 100, 0, Table{{"scalex", 400}}}, ERR_MEM},
        {"polygon 100001 wide", "Polygon", {0, 0, List{0, 0, 100000, 0, 0, 10}, 3}, ERR_MEM},
        {"polygon beyond the integers", "Polygon", {0, 0, List{-1e300, 0, 1e300, 0, 0, 10}, 3}, ERR_MEM},
        {"arc of radius 2^31 - 1", "Arc", {0, 0, 2147483647, 5, 0, 90}, ERR_MEM},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h->Call(c.command, c.args);
        EXPECT_EQ(r.code, c.code) << c.name;
        if (c.code == ERR_NUMTABLEARG) {
            EXPECT_EQ(r.message, "Number expected in table argument \"polygon\"!");
        }
    }
    // Far outside the integers a shape lands nowhere.
    EXPECT_EQ(h->Call("Circle", {-1e300, 1e300, 5, kRed}).code, 0);
    // Equal angles draw nothing and succeed.
    Clear();
    const std::vector<uint32_t> before = Window();
    Ok("Arc", {32, 24, 10, 10, 90, 90, kRed});
    EXPECT_EQ(Window(), before);
}

TEST_F(ShapeCmdTest, CornerLevels) {
    Ok("SetFillStyle", {FILLCOLOR});
    // Above 100 counts as 100.
    EXPECT_EQ(Drawn("Box", {2, 2, 30, 20, kRed, 150}), Drawn("Box", {2, 2, 30, 20, kRed, 100}));
    // Corners b, c and d curve by 20 percent of 15 (3 pixels); a by one
    // percent of it, which is none: a sharp corner.
    Clear();
    Ok("Box", {2, 2, 40, 30, kRed, Table{{"roundlevel", 20}, {"cornera", 0}}});
    EXPECT_EQ(WindowPixel(d, 2, 2), kRed);
    EXPECT_EQ(WindowPixel(d, 41, 2), kNavy);
    EXPECT_EQ(WindowPixel(d, 2, 31), kNavy);
    EXPECT_EQ(WindowPixel(d, 41, 31), kNavy);
    EXPECT_EQ(WindowPixel(d, 41, 5), kRed);
    const Area a = Of(kRed);
    EXPECT_EQ(a.x0, 2);
    EXPECT_EQ(a.y0, 2);
    EXPECT_EQ(a.x1, 41);
    EXPECT_EQ(a.y1, 31);
}

TEST_F(ShapeCmdTest, PlacingAndColours) {
    Ok("SetFillStyle", {FILLCOLOR});
    // A point table is drawn where its points are.
    Clear();
    Ok("Polygon", {0, 0, List{10, 10, 20, 10, 15, 20}, 3, kRed});
    Area a = Of(kRed);
    EXPECT_EQ(a.x0, 10);
    EXPECT_EQ(a.y0, 10);
    EXPECT_EQ(a.x1, 20);
    EXPECT_EQ(a.y1, 20);
    // With anchor 0.5, 0.5 the centre lands at (x, y).
    Clear();
    Ok("Circle", {32, 24, 10, kRed, Table{{"anchorx", 0.5}, {"anchory", 0.5}}});
    a = Of(kRed);
    EXPECT_EQ(a.x0, 22);
    EXPECT_EQ(a.x1, 42);
    EXPECT_EQ(a.y0, 14);
    EXPECT_EQ(a.y1, 34);
    // A transparency of 128 mixes half way; the pixels beside stay.
    Clear();
    Ok("Circle", {20, 10, 10, 0x80FF0000u});
    const uint32_t mixed = WindowPixel(d, 30, 20);
    EXPECT_NEAR(double(mixed >> 16), 127.0, 2.0);
    EXPECT_EQ((mixed >> 8) & 0xFF, 0u);
    EXPECT_NEAR(double(mixed & 0xFF), 64.0, 2.0);
    EXPECT_EQ(WindowPixel(d, 20, 10), kNavy);
    // A texture brush that does not exist fails when drawn, drawing nothing.
    Ok("SetFillStyle", {FILLTEXTURE, 99});
    Clear();
    const std::vector<uint32_t> before = Window();
    const vltest::Result r = h->Call("Circle", {32, 24, 10, kRed});
    EXPECT_EQ(r.code, ERR_FINDBRUSH);
    EXPECT_EQ(Window(), before);
    // An existing one tiles the shape with its pixels.
    Ok("CreateBrush", {5, 4, 4, 0x00FF00});
    Ok("SetFillStyle", {FILLTEXTURE, 5});
    Clear();
    Ok("Circle", {32, 24, 10, kRed});
    EXPECT_EQ(WindowPixel(d, 42, 34), 0x00FF00u);
    EXPECT_EQ(Of(kRed).count, 0);
}

TEST_F(ShapeCmdTest, OlderCallingForms) {
    Ok("SetFillStyle", {FILLCOLOR});
    struct Case {
        const char* name;
        const char* command;
        std::initializer_list<vltest::Value> older, tags;
    } cases[] = {
        {"box: level, rotation", "Box", {10, 10, 30, 20, kRed, 20, 30},
         {10, 10, 30, 20, kRed, Table{{"roundlevel", 20}, {"rotate", 30}}}},
        {"ellipse: rotation", "Ellipse", {32, 24, 15, 6, kRed, 30}, {32, 24, 15, 6, kRed, Table{{"rotate", 30}}}},
        {"arc: clockwise, rotation", "Arc", {32, 24, 15, 10, 0, 120, kRed, 0, 45},
         {32, 24, 15, 10, 0, 120, kRed, Table{{"clockwise", 0}, {"rotate", 45}}}},
        {"polygon: rotation", "Polygon", {10, 10, List{0, 0, 20, 0, 10, 15}, 3, kRed, 60},
         {10, 10, List{0, 0, 20, 0, 10, 15}, 3, kRed, Table{{"rotate", 60}}}},
        {"line: thickness", "Line", {5, 5, 50, 30, kRed, 3}, {5, 5, 50, 30, kRed, Table{{"thickness", 3}}}},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> older = Drawn(c.command, c.older);
        EXPECT_EQ(older, Drawn(c.command, c.tags)) << c.name;
        EXPECT_GT(Of(kRed).count, 0) << c.name;
    }
    // A turned shape differs from the unturned one.
    EXPECT_NE(Drawn("Ellipse", {32, 24, 15, 6, kRed, 90}), Drawn("Ellipse", {32, 24, 15, 6, kRed}));
    // Clockwise 0 covers the rest of the turn.
    Drawn("Arc", {32, 24, 15, 15, 0, 90, kRed, 1});
    const int clockwise = Of(kRed).count;
    Drawn("Arc", {32, 24, 15, 15, 0, 90, kRed, 0});
    EXPECT_GT(Of(kRed).count, 2 * clockwise);
}

// Inside SelectBrush a shape is drawn into the brush, not on the display;
// gradient fills colour the shape from the style's gradient.
TEST_F(ShapeCmdTest, IntoASelectedBrushWithAGradient) {
    Ok("CreateBrush", {1, 40, 20, 0});
    Clear();
    const std::vector<uint32_t> before = Window();
    Ok("SelectBrush", {1});
    Ok("SetFillStyle", {FILLGRADIENT, 2, kRed, 0x0000FF, 0});
    Ok("Ellipse", {0, 0, 19, 9, 0x00FF00});
    Ok("EndSelect");
    EXPECT_EQ(Window(), before);
    vlBrush* b = Brush(1);
    // At angle 0 the gradient runs from the top to the bottom.
    const uint32_t top = Pixel(b->bitmap, 19, 1), bottom = Pixel(b->bitmap, 19, 17);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0u);
    EXPECT_GT(top >> 16, 0xC0u);
    EXPECT_GT(bottom & 0xFF, 0xC0u);
    EXPECT_EQ((top >> 8) & 0xFF, 0u);  // the shape's own colour is not used
}

// While ForcePathUse is on, shapes (not lines) go to the vector-path
// bridge, before their own checks.
TEST_F(ShapeCmdTest, ForcePathUseGoesToTheBridge) {
    static std::vector<vlShapePathCall> calls;
    calls.clear();
    ShapePathBridge.forcePathUse = [] { return 1; };
    ShapePathBridge.draw = [](vlState*, const vlShapePathCall* call) {
        calls.push_back(*call);
        return 0;
    };
    Clear();
    Ok("Circle", {100, 100, 0});
    Ok("Box", {1, 2, 3, 4, kRed, Table{{"roundlevel", 30}}});
    Ok("Polygon", {5, 5, List{10, 10, 20, 10, 15, 20}, 3});
    Ok("Line", {0, 0, 10, 10, kRed});
    ShapePathBridge = {};
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].type, VL_SHAPE_CIRCLE);
    EXPECT_EQ(calls[0].radiusX, 0);
    EXPECT_EQ(calls[1].type, VL_SHAPE_BOX);
    EXPECT_EQ(calls[1].corners[3], 30);
    EXPECT_EQ(calls[1].tagArgument, 6);
    EXPECT_EQ(calls[2].pointCount, 4);
    EXPECT_EQ(calls[2].x, 15);
    EXPECT_EQ(Of(kRed).count, 11);  // the line alone
}

}  // namespace

// Every shape with every fill, form style, turn and anchor, drawn on the
// display, as layers and into a selected brush (the table "Fills of turned
// shapes" in the architecture notes). The fill never reaches out of its
// image (the sanitizers watch), paints exactly the pixels the shape's
// colour paints, and leaves the edge and shadow as they are; an edge
// stays around its shape at every turn and anchor.
namespace {

constexpr int32_t kSide = 96;
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000, kGreen = 0x00FF00;
constexpr uint32_t kFrom = 0x8301AA, kTo = 0xD121ED;
constexpr int32_t kEdgeSize = 4;

enum class Target { kDisplay, kLayers, kBrush };

struct TurnedShape {
    const char* name;
    const char* command;
    std::vector<vltest::Value> args;  // up to the colour
    Table tags;                       // besides the turn and anchor
    bool tagTable;                    // else the older rotation argument
    bool outline;                     // an outline with fill, edge and shadow
};

// A pixel of the fill: between the gradient's colours in every channel,
// or the texture's colour.
bool IsFillColour(uint32_t c, bool texture) {
    if (texture) return c == kGreen;
    for (int shift : {16, 8, 0}) {
        const uint32_t v = (c >> shift) & 0xFF, a = (kFrom >> shift) & 0xFF, b = (kTo >> shift) & 0xFF;
        if (v < std::min(a, b) || v > std::max(a, b)) return false;
    }
    return true;
}

class TurnedFillTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        ASSERT_EQ(h->Init(InitLayersLib), 0);
        vmSetTop(vm, 0);
        d = OpenCurrent(kSide, kSide, kNavy);
        Ok("CreateBrush", {5, 3, 2, kGreen});  // the texture
    }
    void TearDown() override {
        d->layersOn = 0;
        DrawTest::TearDown();
        FreeLayerGlobals();
    }
    // The picture of the shape drawn on a clear target.
    std::vector<uint32_t> Draw(Target target, const TurnedShape& s, double angle, double anchor,
                               const std::string& what) {
        std::vector<vltest::Value> args = s.args;
        args.push_back(kRed);
        if (s.tagTable) {
            Table tags = s.tags;
            for (const char* key : {"anchorx", "anchory"}) tags.fields.push_back({vltest::Value(key), anchor});
            tags.fields.push_back({vltest::Value("rotate"), angle});
            args.push_back(tags);
        } else {
            args.push_back(angle);
        }
        if (target == Target::kBrush) {
            Ok("CreateBrush", {7, kSide, kSide, kNavy});
            Ok("SelectBrush", {7});
        } else if (target == Target::kDisplay) {
            Ok("DisplayBGPicPart", {-1, 0, 0, kSide, kSide});
        }
        const vltest::Result r = h->Call(s.command, args);
        EXPECT_EQ(r.code, 0) << what << ": " << r.message;
        if (target == Target::kBrush) {
            Ok("EndSelect");
            return Pixels(Brush(7));
        }
        Compose();
        auto* w = d->window->window;
        std::vector<uint32_t> out;
        for (int y = 0; y < kSide; y++) {
            const uint32_t* row = w->pixels() + size_t(y) * w->stride();
            for (int x = 0; x < kSide; x++) out.push_back(row[x] & 0xFFFFFFu);
        }
        if (target == Target::kLayers && r.code == 0) Ok("RemoveLayer", {1});
        return out;
    }
    vlDisplay* d = nullptr;
};

TEST_F(TurnedFillTest, EveryShapeFillFormAndTurn) {
    const TurnedShape shapes[] = {
        {"box", "Box", {48, 48, 18, 10}, {}, true, true},
        {"rounded box", "Box", {48, 48, 18, 10}, {{"roundlevel", 40}}, true, true},
        {"ellipse", "Ellipse", {48, 48, 9, 5}, {}, true, true},
        {"circle", "Circle", {48, 48, 7}, {}, false, true},
        {"arc", "Arc", {48, 48, 9, 5, 30, 300}, {}, true, true},
        {"polygon", "Polygon", {48, 48, List{0, 0, 20, 0, 14, 12, 0, 8}, 4}, {}, true, true},
        {"line", "Line", {40, 44, 58, 50}, {{"thickness", 3}}, true, false},
    };
    struct Fill {
        const char* name;
        std::vector<vltest::Value> style;
    } fills[] = {
        {"linear gradient", {FILLGRADIENT, 2, kFrom, kTo, 214}},
        {"radial gradient", {FILLGRADIENT, 3, kFrom, kTo, 0}},
        {"conical gradient", {FILLGRADIENT, 4, kFrom, kTo, 30}},
        {"texture", {FILLTEXTURE, 5}},
    };
    struct Form {
        const char* name;
        bool edge, shadow, antialias;
    } forms[] = {
        {"plain", false, false, false},       {"edge", true, false, false}, {"shadow", false, true, false},
        {"anti-aliased", false, false, true}, {"edge, shadow, anti-aliased", true, true, true},
    };
    for (Target target : {Target::kDisplay, Target::kLayers, Target::kBrush}) {
        Ok("DisplayBGPicPart", {-1, 0, 0, kSide, kSide});
        Ok(target == Target::kLayers ? "EnableLayers" : "DisableLayers");
        for (const Form& form : forms) {
            Ok("SetFormStyle", {kNormal});
            if (form.edge) Ok("SetFormStyle", {kEdge, kWhite, kEdgeSize});
            if (form.shadow) Ok("SetFormStyle", {kShadow, kBlack, 3, 3});
            if (form.antialias) Ok("SetFormStyle", {kAntialias});
            for (const TurnedShape& s : shapes) {
                for (double angle : {0, 30, 45, 90, 91, 180, 270}) {
                    for (double anchor : {0.0, 1.0}) {
                        const std::string what = std::string(s.name) + ", " + form.name + ", turned " +
                                                 std::to_string(int(angle)) + ", anchor " +
                                                 std::to_string(int(anchor)) + ", target " +
                                                 std::to_string(int(target));
                        Ok("SetFillStyle", {FILLCOLOR});
                        const std::vector<uint32_t> plain = Draw(target, s, angle, anchor, what);
                        Area shape, edged;
                        for (int i = 0; i < kSide * kSide; i++) {
                            const uint32_t c = plain[size_t(i)];
                            for (auto [area, in] : {std::pair{&shape, c == kRed}, {&edged, c == kRed || c == kWhite}}) {
                                if (!in) continue;
                                area->count++;
                                area->x0 = std::min(area->x0, i % kSide);
                                area->y0 = std::min(area->y0, i / kSide);
                                area->x1 = std::max(area->x1, i % kSide);
                                area->y1 = std::max(area->y1, i / kSide);
                            }
                        }
                        ASSERT_GT(shape.count, 0) << what;
                        // The edge lies around the whole shape on the
                        // image's roads (a layer draws it as its border).
                        if (form.edge && s.outline && target != Target::kLayers) {
                            const int left = shape.x0 - edged.x0, right = edged.x1 - shape.x1;
                            const int top = shape.y0 - edged.y0, bottom = edged.y1 - shape.y1;
                            EXPECT_GE(std::min({left, right, top, bottom}), kEdgeSize - 2) << what;
                            EXPECT_LE(std::abs(left - right), 3) << what;
                            EXPECT_LE(std::abs(top - bottom), 3) << what;
                        }
                        for (const Fill& f : fills) {
                            ASSERT_EQ(h->Call("SetFillStyle", f.style).code, 0);
                            const std::string filledWhat = what + ", " + f.name;
                            const std::vector<uint32_t> filled = Draw(target, s, angle, anchor, filledWhat);
                            const bool texture = std::string(f.name) == "texture";
                            int unfilled = 0, moved = 0;
                            for (size_t i = 0; i < filled.size(); i++) {
                                if (s.outline && plain[i] == kRed && !IsFillColour(filled[i], texture)) unfilled++;
                                if ((plain[i] == kNavy) != (filled[i] == kNavy)) moved++;
                                if ((plain[i] == kWhite || plain[i] == kBlack) && filled[i] != plain[i]) moved++;
                            }
                            EXPECT_EQ(unfilled, 0) << filledWhat;
                            EXPECT_EQ(moved, 0) << filledWhat;
                        }
                    }
                }
            }
        }
    }
}

// A gradient's rectangle reaching out of its bitmap is laid over the
// whole rectangle and written only inside the bitmap.
TEST_F(TurnedFillTest, AGradientReachingOutOfItsBitmapWritesOnlyInside) {
    vlGradient g{};
    InitGradientDefaults(&g);
    g.startColor = kFrom;
    g.endColor = kTo;
    g.angle = 30;
    vlBitMap* whole = Bitmap(16, 8, kNavy);
    DrawGradient(whole, 0, 0, 16, 8, &g);
    for (auto [x, y] : {std::pair{-3, 4}, {-20, 0}, {5, -6}, {-3, -3}}) {
        vlBitMap* b = Bitmap(10, 8, kNavy);
        DrawGradient(b, x, y, 16, 8, &g);
        for (int32_t py = 0; py < 8; py++) {
            for (int32_t px = 0; px < 10; px++) {
                const bool inside = px >= x && px < x + 16 && py >= y && py < y + 8;
                EXPECT_EQ(Pixel(b, px, py), inside ? Pixel(whole, px - x, py - y) : kNavy)
                    << x << ", " << y << ": " << px << ", " << py;
            }
        }
    }
}

}  // namespace
