// End to end: the built VantaloomPlayer, headless, runs an applet that
// draws vector paths with the player's own back end (a filled box, an
// anti-aliased circle, an outline with edge and shadow set, dashed and
// capped strokes, mitred and bevelled corners, into a selected brush and
// while double buffering) and saves each picture with SaveSnapshot; and
// one that draws a path without segments.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/bmpfile.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

constexpr int kSize = 200;
constexpr const char* kWhite = "#16777215";
constexpr const char* kRedColour = "#16711680";

// A command line: names are lower case in bytecode.
std::string Cmd(std::string name, const std::vector<std::string>& args) {
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return Call(name, args);
}

std::string Snapshot(const std::string& name) { return Cmd("SaveSnapshot", {"\"" + name + "\"", "#1"}); }

// Runs the applet's lines; the player's exit status and output.
int RunApplet(const std::string& dir, const std::string& lines, std::string* output) {
    return AssembleAndRun(dir, "paths.vla", ".line 1\n" + lines + "        RETURN    r0 1\n",
                          {DisplayNode(kSize, kSize, 0)}, output);
}

struct Picture {
    std::vector<uint8_t> bmp;
    uint32_t at(int x, int y) const { return vltest::BMPPixel(bmp, x, y); }
    // The box and count of the pixels in the colour.
    struct Area {
        int count = 0, x0 = kSize, y0 = kSize, x1 = -1, y1 = -1;
    };
    Area Of(uint32_t colour) const {
        Area a;
        for (int y = 0; y < kSize; y++) {
            for (int x = 0; x < kSize; x++) {
                if (at(x, y) != colour) continue;
                a.count++;
                a.x0 = std::min(a.x0, x);
                a.y0 = std::min(a.y0, y);
                a.x1 = std::max(a.x1, x);
                a.y1 = std::max(a.y1, y);
            }
        }
        return a;
    }
};

TEST(VectorRun, PathsDrawnByTheBuiltInBackEnd) {
    vltest::TempDir temp("vlvectorrun");
    const std::string& dir = temp.path();
    std::string lines;
    // A filled box between (10, 10) and (60, 40), drawn at (100, 50).
    lines += Cmd("SetFillStyle", {"#1"});
    lines += Cmd("StartPath", {"#1"});
    lines += Cmd("AddBoxToPath", {"#1", "#10", "#10", "#50", "#30"});
    lines += Cmd("DrawPath", {"#1", "#100", "#50", kWhite});
    lines += Snapshot("box.bmp");
    // An anti-aliased circle of radius 80.
    lines += Cmd("Cls", {"#0"});
    lines += Cmd("SetFormStyle", {"#16"});
    lines += Cmd("StartPath", {"#2"});
    lines += Cmd("AddCircleToPath", {"#2", "#80", "#80", "#80"});
    lines += Cmd("DrawPath", {"#2", "#20", "#20", kWhite});
    lines += Snapshot("circle.bmp");
    // The box's outline with an edge and a shadow set: neither is drawn.
    lines += Cmd("Cls", {"#0"});
    lines += Cmd("SetFormStyle", {"#1"});
    lines += Cmd("SetFillStyle", {"#0"});
    lines += Cmd("SetFormStyle", {"#64", "#65280", "#3"});
    lines += Cmd("SetFormStyle", {"#32", "#16776960", "#5", "#3"});
    lines += Cmd("DrawPath", {"#1", "#0", "#0", kRedColour});
    lines += Snapshot("outline.bmp");
    // Strokes 10 wide: square-capped dashes of 10 with gaps of 20, and a
    // corner mitred at x 150 and bevelled at x 50.
    lines += Cmd("Cls", {"#0"});
    lines += Cmd("SetFormStyle", {"#1"});
    lines += Cmd("SetLineWidth", {"#10"});
    lines += Cmd("StartPath", {"#3"});
    lines += Cmd("MoveTo", {"#3", "#20", "#150"});
    lines += Cmd("LineTo", {"#3", "#100", "#150"});
    lines += Cmd("SetLineCap", {"#2"});
    lines += Cmd("SetDash", {"#0", "#10", "#20"});
    lines += Cmd("DrawPath", {"#3", "#0", "#0", kWhite});
    lines += Cmd("SetDash", {"#0", "#-1"});
    lines += Cmd("SetLineCap", {"#0"});
    lines += Cmd("StartPath", {"#4"});
    lines += Cmd("MoveTo", {"#4", "#120", "#130"});
    lines += Cmd("LineTo", {"#4", "#150", "#100"});
    lines += Cmd("LineTo", {"#4", "#180", "#130"});
    lines += Cmd("DrawPath", {"#4", "#0", "#0", kWhite});
    lines += Cmd("SetLineJoin", {"#2"});
    lines += Cmd("DrawPath", {"#4", "#-100", "#0", kWhite});
    lines += Snapshot("strokes.bmp");
    // Into a selected brush, then shown.
    lines += Cmd("Cls", {"#0"});
    lines += Cmd("SetFillStyle", {"#1"});
    lines += Cmd("CreateBrush", {"#5", "#80", "#60"});
    lines += Cmd("SelectBrush", {"#5"});
    lines += Cmd("DrawPath", {"#1", "#0", "#0", "#255"});
    lines += Cmd("EndSelect", {});
    lines += Cmd("DisplayBrush", {"#5", "#100", "#120"});
    lines += Snapshot("brush.bmp");
    // While double buffering: in the buffer, shown by Flip.
    lines += Cmd("BeginDoubleBuffer", {});
    lines += Cmd("DrawPath", {"#1", "#0", "#0", "#65535"});
    lines += Cmd("Flip", {});
    lines += Cmd("EndDoubleBuffer", {});
    lines += Snapshot("buffer.bmp");
    std::string output;
    ASSERT_EQ(RunApplet(dir, lines, &output), 0) << output;

    auto load = [&](const char* name) {
        Picture p{vltest::ReadFileBytes(dir + "/" + name)};
        EXPECT_EQ(p.bmp.size(), 54u + size_t(kSize) * kSize * 3) << name;
        return p;
    };
    const Picture box = load("box.bmp");
    Picture::Area a = box.Of(0xFFFFFF);
    EXPECT_EQ(a.x0, 110);
    EXPECT_EQ(a.y0, 60);
    EXPECT_EQ(a.x1, 159);
    EXPECT_EQ(a.y1, 89);
    EXPECT_EQ(a.count, 50 * 30);
    EXPECT_EQ(box.Of(0).count, kSize * kSize - 50 * 30);

    const Picture circle = load("circle.bmp");
    double covered = 0.0;
    for (int y = 0; y < kSize; y++) {
        for (int x = 0; x < kSize; x++) covered += (circle.at(x, y) & 0xFF) / 255.0;
    }
    const double area = 3.14159265358979 * 80 * 80;
    EXPECT_NEAR(covered, area, area * 0.01);

    const Picture outline = load("outline.bmp");
    EXPECT_EQ(outline.Of(0xFF0000).count + outline.Of(0).count, kSize * kSize);
    EXPECT_GT(outline.Of(0xFF0000).count, 140);

    const Picture strokes = load("strokes.bmp");
    EXPECT_EQ(strokes.at(16, 150), 0xFFFFFFu);  // the square cap before the first dash
    EXPECT_EQ(strokes.at(40, 150), 0u);         // the first gap
    EXPECT_EQ(strokes.at(55, 150), 0xFFFFFFu);  // the second dash
    EXPECT_EQ(strokes.at(150, 94), 0xFFFFFFu);  // the miter's point
    EXPECT_EQ(strokes.at(50, 94), 0u);          // cut off by the bevel
    EXPECT_EQ(strokes.at(50, 100), 0xFFFFFFu);

    const Picture brush = load("brush.bmp");
    a = brush.Of(0x0000FF);
    EXPECT_EQ(a.x0, 110);
    EXPECT_EQ(a.y0, 130);
    EXPECT_EQ(a.count, 50 * 30);

    const Picture buffer = load("buffer.bmp");
    a = buffer.Of(0x00FFFF);
    EXPECT_EQ(a.x0, 10);
    EXPECT_EQ(a.y0, 10);
    EXPECT_EQ(a.count, 50 * 30);
}

TEST(VectorRun, APathWithoutSegmentsEndsTheApplet) {
    vltest::TempDir temp("vlvectorrun");
    std::string lines = Cmd("StartPath", {"#1"});
    lines += Cmd("DrawPath", {"#1", "#0", "#0"});
    std::string output;
    EXPECT_NE(RunApplet(temp.path(), lines, &output), 0);
    EXPECT_NE(output.find("Cannot draw empty path!"), std::string::npos) << output;
}

}  // namespace
