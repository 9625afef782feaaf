// Drawing paths without layers: where a path lands, exact pixels without
// anti-aliasing, the coverage of an anti-aliased circle, edges and
// shadows, the stroke settings (caps, joins, dashes) and the fill rule,
// and hostile paths.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "vector/pathrender.h"
#include "vector_fixture.h"

namespace {

using vltest::Table;

class PathRenderTest : public VectorTest {
protected:
    // Draws path 1 at (0, 0), where its own coordinates say, on a clear
    // display.
    void DrawAtOrigin(uint32_t colour = kRed) {
        Clear();
        Ok("DrawPath", {1, 0, 0, colour});
    }
    // Path 1: a line of the points.
    void Polyline(std::initializer_list<std::pair<double, double>> points) {
        Ok("StartPath", {1});
        bool first = true;
        for (const auto& [x, y] : points) {
            Ok(first ? "MoveTo" : "LineTo", {1, x, y});
            first = false;
        }
    }
};

TEST_F(PathRenderTest, FilledPathsLandWhereTheirPointsSay) {
    Ok("SetFillStyle", {FILLCOLOR});
    // The same 50 x 30 area as a box and as a closed outline.
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 10, 10, 50, 30});
    Ok("StartPath", {2});
    Ok("MoveTo", {2, 10, 10});
    Ok("LineTo", {2, 60, 10});
    Ok("LineTo", {2, 60, 40});
    Ok("LineTo", {2, 10, 40});
    Ok("ClosePath", {2});
    for (int id : {1, 2}) {
        Clear();
        Ok("DrawPath", {id, 100, 50, kRed});
        const Area a = Of(kRed);
        EXPECT_EQ(a.x0, 110) << id;
        EXPECT_EQ(a.y0, 60) << id;
        EXPECT_EQ(a.x1, 159) << id;
        EXPECT_EQ(a.y1, 89) << id;
        // Without anti-aliasing every pixel is the colour or the background.
        EXPECT_EQ(a.count, 50 * 30) << id;
        EXPECT_EQ(Of(kNavy).count + a.count, kWidth * kHeight) << id;
    }
    // Special positions take the path's box as the object.
    Clear();
    Ok("DrawPath", {1, -100000, -100000, kRed});
    EXPECT_EQ(Of(kRed).x0, (kWidth - 50) / 2 + 10);
}

TEST_F(PathRenderTest, EmptyPathsDrawNothing) {
    Ok("StartPath", {1});
    EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed}).code, ERR_EMPTYPATH);
    EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed}).message, "Cannot draw empty path!");
    // A point alone measures nothing.
    Ok("MoveTo", {1, 5, 5});
    Ok("SetFillStyle", {FILLCOLOR});
    EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed}).code, ERR_EMPTYPATH);
    EXPECT_EQ(Of(kNavy).count, kWidth * kHeight);
    EXPECT_EQ(h->Call("DrawPath", {5, 0, 0}).code, ERR_FINDPATH);
}

TEST_F(PathRenderTest, AntialiasedCircleCoversItsArea) {
    Ok("SetFillStyle", {FILLCOLOR});
    Ok("SetFormStyle", {kAntialias});
    Ok("StartPath", {1});
    Ok("AddCircleToPath", {1, 80, 80, 80});
    Ok("DrawPath", {1, 20, 20, kRed});
    // On navy the red channel is the coverage.
    double covered = 0.0;
    int partial = 0;
    for (const uint32_t p : Window()) {
        const uint32_t red = p >> 16;
        covered += red / 255.0;
        partial += red != 0 && red != 255;
    }
    const double area = 3.14159265358979 * 80 * 80;
    EXPECT_NEAR(covered, area, area * 0.01);
    EXPECT_GT(partial, 100);
    const Area a = Of(kNavy, true);
    EXPECT_EQ(a.x0, 20);
    EXPECT_EQ(a.y0, 20);
    EXPECT_EQ(a.x1, 179);
    EXPECT_EQ(a.y1, 179);
}

// A plain fill of the colour goes onto the display without an image of the
// colour where the blit allows (SafeBltColour); where it does not (here a
// clip region the size of the display) the image is made and placed: the
// same pixels on both roads.
TEST_F(PathRenderTest, PlainFillsLandTheSameWithOrWithoutTheirImage) {
    Ok("SetFormStyle", {kAntialias});
    Ok("StartPath", {1});
    Ok("AddCircleToPath", {1, 30, 30, 30});
    Ok("StartPath", {2});
    Ok("MoveTo", {2, 0, 0});
    Ok("LineTo", {2, 70, 50});
    Ok("LineTo", {2, 10, 90});
    const struct {
        int32_t path, fill, x, y;
        uint32_t colour;
    } cases[] = {
        {1, FILLCOLOR, 20, 30, kRed},
        {1, FILLCOLOR, -25, 170, 0x8000FF00},  // over two edges, the colour's transparency in its top byte
        {2, FILLNONE, 100, 40, 0x00FFFF},
    };
    Ok("CreateClipRegion", {1, VL_OBJ_BOX, 0, 0, kWidth, kHeight});
    for (const auto& c : cases) {
        std::vector<uint32_t> roads[2], under;
        for (const bool clipped : {false, true}) {
            Clear();
            Ok("SetFillStyle", {FILLCOLOR});
            Ok("DrawPath", {1, 60, 60, 0x3040F0});  // something to blend over
            under = Window();
            Ok("SetFillStyle", {c.fill});
            if (clipped) Ok("SetClipRegion", {1});
            Ok("DrawPath", {c.path, c.x, c.y, c.colour});
            if (clipped) Ok("SetClipRegion", {0});
            roads[clipped] = Window();
        }
        EXPECT_EQ(roads[0], roads[1]) << c.path << " at " << c.x << "," << c.y;
        EXPECT_NE(roads[0], under) << "drawn";
    }
}

// Plain fills drawn straight onto the display share one coverage plane,
// which each drawing leaves zero: paths of other shapes and sizes in a row,
// partly or wholly off the display, refused by the work bound, or placed
// through their image (a clip region), land the same pixels as each on a
// new plane.
TEST_F(PathRenderTest, TheSharedCoveragePlaneIsLeftClean) {
    Ok("SetFormStyle", {kAntialias});
    Ok("SetFillStyle", {FILLCOLOR});
    Ok("StartPath", {1});
    Ok("AddCircleToPath", {1, 60, 60, 60});
    Ok("StartPath", {2});  // wider and flatter than the circle
    Ok("MoveTo", {2, 0, 0});
    Ok("LineTo", {2, 150, 20});
    Ok("LineTo", {2, 30, 45});
    Ok("ClosePath", {2});
    Ok("StartPath", {3});  // narrower and taller
    Ok("AddBoxToPath", {3, 0, 0, 5, 90});
    Ok("StartPath", {4});  // beyond the drawing work
    Ok("MoveTo", {4, 0, 0});
    uint32_t seed = 1;
    for (int32_t i = 0; i < 16384; i++) {
        seed = seed * 1103515245u + 12345u;
        Ok("LineTo", {4, int32_t((seed >> 8) % 200u), i % 2 != 0 ? 180 : 0});
    }
    Ok("ClosePath", {4});
    Ok("CreateClipRegion", {1, VL_OBJ_BOX, 0, 0, kWidth, kHeight});
    const struct {
        int32_t path, x, y;
        uint32_t colour;
        bool clipped;
        int code;
    } steps[] = {
        {1, 20, 30, kRed, false, 0},         {2, 50, 100, 0x00FF00, false, 0}, {1, -40, 150, 0x0000FF, false, 0},
        {4, 0, 0, kRed, false, ERR_DRAWPATH}, {3, 200, -20, 0xFFFF00, false, 0}, {2, 10, 10, 0x00FFFF, true, 0},
        {1, 300, 20, kRed, false, 0},         {3, 100, 60, 0xFF00FF, false, 0},  {2, 100, 90, kWhite, false, 0},
    };
    std::vector<std::vector<uint32_t>> runs[2];
    for (const bool fresh : {false, true}) {
        Clear();
        for (const auto& step : steps) {
            if (fresh) FreeKeptCoveragePlane();
            if (step.clipped) Ok("SetClipRegion", {1});
            EXPECT_EQ(h->Call("DrawPath", {step.path, step.x, step.y, step.colour}).code, step.code) << step.path;
            if (step.clipped) Ok("SetClipRegion", {0});
            EXPECT_TRUE(KeptCoveragePlaneIsClean()) << "after path " << step.path << " at " << step.x << ","
                                                    << step.y;
            runs[fresh].push_back(Window());
        }
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); i++) EXPECT_EQ(runs[0][i], runs[1][i]) << "step " << i;
}

TEST_F(PathRenderTest, EdgeAndShadowNeedAFill) {
    constexpr uint32_t kEdgeColour = 0x00FF00, kShadowColour = 0xFFFF00;
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 20, 20, 40, 30});
    // Outlined: the edge and the shadow draw nothing.
    DrawAtOrigin();
    const std::vector<uint32_t> plain = Window();
    Ok("SetFormStyle", {kEdge, kEdgeColour, 3});
    Ok("SetFormStyle", {kShadow, kShadowColour, 5, 3});
    DrawAtOrigin();
    EXPECT_EQ(Window(), plain);
    // Filled: an edge of 3 around the box, the shadow 5 to the south-east.
    Ok("SetFillStyle", {FILLCOLOR});
    DrawAtOrigin();
    const Area red = Of(kRed), edge = Of(kEdgeColour), shadow = Of(kShadowColour);
    EXPECT_EQ(red.x0, 20);
    EXPECT_EQ(red.x1, 59);
    EXPECT_EQ(edge.x0, 17);
    EXPECT_EQ(edge.y0, 17);
    EXPECT_EQ(edge.x1, 62);
    EXPECT_EQ(shadow.x1, 62 + 5);
    EXPECT_EQ(shadow.y1, 52 + 5);
    EXPECT_EQ(WindowPixel(d, 65, 55), kShadowColour);
    EXPECT_EQ(WindowPixel(d, 18, 18), kEdgeColour);
}

TEST_F(PathRenderTest, CapsJoinsAndDashesShapeTheStroke) {
    Ok("SetLineWidth", {10});
    Polyline({{20, 20}, {100, 20}});
    struct Cap {
        int32_t cap;
        int32_t x0, x1;
        bool corner;  // the pixel at the outer corner of the start
    } caps[] = {{VL_CAP_BUTT, 20, 99, true}, {VL_CAP_SQUARE, 15, 104, true}, {VL_CAP_ROUND, 15, 104, false}};
    for (const Cap& c : caps) {
        Ok("SetLineCap", {c.cap});
        DrawAtOrigin();
        const Area a = Of(kRed);
        EXPECT_EQ(a.x0, c.x0) << c.cap;
        EXPECT_EQ(a.x1, c.x1) << c.cap;
        EXPECT_EQ(a.y0, 15) << c.cap;
        EXPECT_EQ(a.y1, 24) << c.cap;
        EXPECT_EQ(WindowPixel(d, c.x0, 15) == kRed, c.corner) << c.cap;
    }
    Ok("SetLineCap", {VL_CAP_BUTT});
    Ok("SetDash", {0, 10, 10});
    DrawAtOrigin();
    EXPECT_EQ(WindowPixel(d, 25, 20), kRed);
    EXPECT_EQ(WindowPixel(d, 35, 20), kNavy);
    EXPECT_EQ(WindowPixel(d, 45, 20), kRed);
    // An offset moves the pattern along.
    Ok("SetDash", {5, 10, 10});
    DrawAtOrigin();
    EXPECT_EQ(WindowPixel(d, 25, 20), kNavy);
    EXPECT_EQ(WindowPixel(d, 35, 20), kRed);
    Ok("SetDash", {0, -1});
    DrawAtOrigin();
    EXPECT_EQ(Of(kRed).count, 80 * 10);

    // A sharp corner: the miter reaches furthest, the bevel least.
    Polyline({{20, 100}, {60, 60}, {100, 100}});
    int32_t top[3];
    for (int32_t join : {VL_JOIN_MITER, VL_JOIN_ROUND, VL_JOIN_BEVEL}) {
        Ok("SetLineJoin", {join});
        DrawAtOrigin();
        top[join] = Of(kRed).y0;
    }
    EXPECT_LT(top[VL_JOIN_MITER], top[VL_JOIN_ROUND]);
    EXPECT_LT(top[VL_JOIN_ROUND], top[VL_JOIN_BEVEL]);
    EXPECT_NEAR(top[VL_JOIN_MITER], 60 - 5 * std::sqrt(2.0), 1.0);
}

TEST_F(PathRenderTest, FillRules) {
    Ok("SetFillStyle", {FILLCOLOR});
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 10, 10, 60, 60});
    Ok("AddBoxToPath", {1, 30, 30, 20, 20});
    DrawAtOrigin();
    EXPECT_EQ(WindowPixel(d, 40, 40), kRed);
    Ok("SetFillRule", {VL_FILLRULE_EVENODD});
    DrawAtOrigin();
    EXPECT_EQ(WindowPixel(d, 40, 40), kNavy);
    EXPECT_EQ(WindowPixel(d, 20, 20), kRed);
}

TEST_F(PathRenderTest, PathsBeyondTheDrawingWorkAreRefused) {
    // Lines between random columns of the top and the bottom edge all
    // cross each other: a thousand are drawn; 16384, filled or stroked, and
    // 4096 such curves would hold the player for many seconds and are
    // refused with nothing drawn; so is an outline of three million dashes.
    uint32_t seed = 1;
    const auto random = [&seed](int32_t n) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(n));
    };
    const auto crossing = [&](int32_t count, bool curves) {
        Ok("StartPath", {1});
        Ok("MoveTo", {1, 0, 0});
        for (int32_t i = 0; i < count; i++) {
            const int32_t y = i % 2 != 0 ? 180 : 0;
            if (curves) {
                Ok("CurveTo", {1, random(200), random(180), random(200), random(180), random(200), y});
            } else {
                Ok("LineTo", {1, random(200), y});
            }
        }
        Ok("ClosePath", {1});
    };
    const auto refused = [&](const char* what) {
        Clear();
        EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed}).code, ERR_DRAWPATH) << what;
        EXPECT_EQ(Of(kNavy).count, kWidth * kHeight) << what;
    };
    Ok("SetFillStyle", {FILLCOLOR});
    crossing(1000, false);
    DrawAtOrigin();
    EXPECT_GT(Of(kRed).count, 10000);
    crossing(16384, false);
    refused("filled lines");
    Ok("SetFillStyle", {FILLNONE});
    refused("stroked lines");
    Ok("SetFillStyle", {FILLCOLOR});
    crossing(4096, true);
    refused("filled curves");
    // Twenty passes of 60000 pixels in dashes of 0.2 and gaps of 0.2.
    Ok("SetFillStyle", {FILLNONE});
    Ok("SetDash", {0, 0.2, 0.2});
    Ok("StartPath", {1});
    Ok("MoveTo", {1, 0, 0});
    for (int32_t i = 1; i <= 20; i++) Ok("LineTo", {1, i % 2 != 0 ? 60000 : 0, i % 2 != 0 ? 5 : 0});
    refused("dashes");
}

TEST_F(PathRenderTest, HostilePaths) {
    Ok("SetFillStyle", {FILLCOLOR});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> points;
        int code;
    } cases[] = {
        {"beyond every bitmap", {{0, 0}, {1e300, 0}, {1e300, 10}}, ERR_MEM},
        {"not a number", {{0, 0}, {nan, 0}, {10, 10}}, ERR_DRAWPATH},
        {"infinite", {{0, 0}, {std::numeric_limits<double>::infinity(), 5}, {10, 10}}, ERR_DRAWPATH},
        {"far away", {{1e12, 1e12}, {1e12 + 50, 1e12}, {1e12, 1e12 + 50}}, 0},
        {"wider than a bitmap", {{0, 0}, {70000, 0}, {0, 10}}, ERR_MEM},
    };
    for (const Case& c : cases) {
        Ok("StartPath", {1});
        bool first = true;
        for (const auto& [x, y] : c.points) {
            Ok(first ? "MoveTo" : "LineTo", {1, x, y});
            first = false;
        }
        Clear();
        EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed}).code, c.code) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(Of(kNavy).count, kWidth * kHeight) << c.name;
        }
    }

    // Ten million segments, made by doubling: too many to draw.
    Ok("StartPath", {1});
    Ok("MoveTo", {1, 0, 0});
    Ok("LineTo", {1, 100, 50});
    Ok("LineTo", {1, 0, 100});
    Ok("StartPath", {2});
    Ok("ClosePath", {2});
    for (int n = 1; n < 10000000; n *= 2) {
        Ok("CopyPath", {2, 3});
        Ok("AppendPath", {2, 3});
    }
    Ok("AppendPath", {1, 2});
    Ok("FreePath", {2});
    Ok("FreePath", {3});
    EXPECT_GT(Path(1)->write - Path(1)->buffer, 10000000 * 4);
    Clear();
    EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed}).code, ERR_DRAWPATH);
    EXPECT_EQ(Of(kNavy).count, kWidth * kHeight);
    // Measured by the points it reaches.
    const vltest::Result box = h->Call("GetPathExtents", {1});
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[2], 100);

    // Scaled beyond every bitmap, whatever the factor: the size limit's
    // error, nothing drawn.
    Polyline({{0, 0}, {40, 0}, {40, 30}});
    for (const double scale : {1e5, 1e18, 1e300}) {
        Clear();
        EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed, Table{{"scalex", scale}}}).code, ERR_MEM) << scale;
        EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed, Table{{"scaley", scale}, {"rotate", 30}}}).code, ERR_MEM)
            << scale;
        EXPECT_EQ(Of(kNavy).count, kWidth * kHeight) << scale;
    }

    // A text of a megabyte is wider than any bitmap.
    Ok("SetFont", {":::default_sans", 12});
    Ok("StartPath", {1});
    Ok("AddTextToPath", {1, std::string(1 << 20, 'x')});
    EXPECT_EQ(h->Call("DrawPath", {1, 0, 0, kRed}).code, ERR_MEM);
}

// Turned paths with every fill and form style share the shapes' fill
// step: the fill paints exactly the pixels the colour paints and never
// reaches out of its image.
TEST_F(PathRenderTest, TurnedFillsPaintWhatTheColourPaints) {
    constexpr uint32_t kFrom = 0x8301AA, kTo = 0xD121ED, kGreen = 0x00FF00, kBlack = 0;
    constexpr int32_t kSide = 96;
    Ok("CreateBrush", {5, 3, 2, kGreen});
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 0, 0, 18, 10});
    Ok("StartPath", {2});
    Ok("AddEllipseToPath", {2, 0, 0, 9, 5});
    auto draw = [&](int path, double angle, double anchor) {
        Clear();
        const vltest::Result r = h->Call(
            "DrawPath", {path, 48, 48, kRed, Table{{"rotate", angle}, {"anchorx", anchor}, {"anchory", anchor}}});
        EXPECT_EQ(r.code, 0) << r.message;
        Compose();
        auto* w = d->window->window;
        std::vector<uint32_t> out;
        for (int y = 0; y < kSide; y++) {
            for (int x = 0; x < kSide; x++) out.push_back(w->pixels()[size_t(y) * w->stride() + size_t(x)] & 0xFFFFFF);
        }
        return out;
    };
    auto isFill = [](uint32_t c, bool texture) {
        if (texture) return c == kGreen;
        for (int shift : {16, 8, 0}) {
            const uint32_t v = (c >> shift) & 0xFF, a = (kFrom >> shift) & 0xFF, b = (kTo >> shift) & 0xFF;
            if (v < std::min(a, b) || v > std::max(a, b)) return false;
        }
        return true;
    };
    const std::vector<vltest::Value> fills[] = {
        {FILLGRADIENT, 2, kFrom, kTo, 214}, {FILLGRADIENT, 3, kFrom, kTo, 0}, {FILLGRADIENT, 4, kFrom, kTo, 30},
        {FILLTEXTURE, 5}};
    for (int form = 0; form < 4; form++) {
        Ok("SetFormStyle", {kNormal});
        if (form == 1 || form == 3) Ok("SetFormStyle", {kEdge, kWhite, 4});
        if (form == 2 || form == 3) Ok("SetFormStyle", {kShadow, kBlack, 3, 3});
        if (form == 3) Ok("SetFormStyle", {kAntialias});
        for (int path : {1, 2}) {
            for (double angle : {0, 30, 45, 90, 91, 180, 270}) {
                for (double anchor : {0.0, 1.0}) {
                    const std::string what = "path " + std::to_string(path) + ", form " + std::to_string(form) +
                                             ", turned " + std::to_string(int(angle)) + ", anchor " +
                                             std::to_string(int(anchor));
                    Ok("SetFillStyle", {FILLCOLOR});
                    const std::vector<uint32_t> plain = draw(path, angle, anchor);
                    for (size_t f = 0; f < std::size(fills); f++) {
                        ASSERT_EQ(h->Call("SetFillStyle", fills[f]).code, 0);
                        const std::vector<uint32_t> filled = draw(path, angle, anchor);
                        int unfilled = 0, moved = 0;
                        for (size_t i = 0; i < filled.size(); i++) {
                            if (plain[i] == kRed && !isFill(filled[i], f == 3)) unfilled++;
                            if ((plain[i] == kNavy) != (filled[i] == kNavy)) moved++;
                            if ((plain[i] == kWhite || plain[i] == kBlack) && filled[i] != plain[i]) moved++;
                        }
                        EXPECT_EQ(unfilled, 0) << what << ", fill " << f;
                        EXPECT_EQ(moved, 0) << what << ", fill " << f;
                    }
                }
            }
        }
    }
}

}  // namespace
