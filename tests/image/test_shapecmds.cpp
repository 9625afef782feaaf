// The shape commands on a display without layers: their refusals, corner
// levels, point tables, anchors, transparency, texture fills, the older
// calling forms and the refusal of shapes beyond the largest bitmap.

#include <vector>

#include "image/draw_fixture.h"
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
