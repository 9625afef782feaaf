// End to end: the built VantaloomPlayer, headless, runs an applet that
// shows brushes and parts of its display's BGPic on a navy 64 x 48 display
// and saves a SNAPDISPLAY BMP after each step; the pictures are checked
// pixel by pixel. One brush is preloaded from a PNG with alpha.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "pixel/scale.h"
#include "pixel/swirl.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/picture.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kYellow = 0xFFFF00;
// Navy and red blended at 128 / 256.
constexpr uint32_t kHalfRed = ((0xFF * 128) >> 8) << 16 | (0x80 - ((0x80 * 128) >> 8));

std::string Snapshot(int n) { return Call("savesnapshot", {"\"c" + std::to_string(n) + ".bmp\"", "#1"}); }
std::string Clear() { return Call("displaybgpicpart", {"#-1", "#0", "#0", "#64", "#48"}); }

struct Rect {
    int x, y, w, h;
    uint32_t colour;
};

// Assembles the program, packs it with the preload nodes as dir/file and
// runs the player headless on it; what the player printed.
std::string RunApplet(const std::string& dir, const std::string& file, const std::string& program,
                      const std::vector<vlpack::PreloadNode>& preload) {
    std::string output;
    EXPECT_EQ(AssembleAndRun(dir, file, program, preload, &output), 0) << output;
    return output;
}

// Every pixel of the w x h picture is navy but where a rectangle lies (the
// later rectangle on top).
void ExpectRects(const std::vector<uint32_t>& pixels, int w, int h, const std::vector<Rect>& rects) {
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t want = kNavy;
            for (const Rect& r : rects) {
                if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) want = r.colour;
            }
            ASSERT_EQ(pixels[size_t(y) * size_t(w) + size_t(x)], want) << x << "," << y;
        }
    }
}

TEST(BrushRun, BrushesOnANavyDisplay) {
    vltest::TempDir temp("vlbrushrun");
    const std::string& dir = temp.path();
    // 2 x 1: opaque red, then red at alpha 128.
    const uint32_t png[] = {0xFFFF0000u, 0x80FF0000u};
    ASSERT_EQ(SaveARGBAsPNG((dir + "/alpha.png").c_str(), png, 2, 1, 1), 0);

    std::string program = ".line 1\n";
    program += Call("createbrush", {"#1", "#8", "#8", "#16711680"});
    program += Call("createbrush", {"#3", "#16", "#8", "#65280"});
    program += Call("writebrushpixel", {"#3", "#4", "#0", "#16776960"});
    int n = 0;
    auto step = [&](const std::string& draw) {
        program += Clear() + draw + Snapshot(++n);
    };
    step(Call("displaybrush", {"#1", "#4", "#4"}));
    step(Call("displaybrush", {"#1", "#4", "#4", "{scalex #2}"}));
    step(Call("displaybrush", {"#1", "#4", "#4", "{anchorx #0.5}"}));
    step(Call("displaybrush", {"#1", "#4", "#4", "{transparency \"50%\"}"}));
    step(Call("displaybrush", {"#1", "#20", "#20", "{rotate #90}"}));
    step(Call("displaybrush", {"#1", "#4", "#4", "{scalex #2}", "#0"}));
    step(Call("displaybrush", {"#2", "#10", "#10"}));
    step(Call("displaybrushpart", {"#3", "#-100000", "#0", "#0", "#0", "#8", "#8"}));
    step(Call("displaybrush", {"#1", "#0", "#0"}) + Call("displaybgpicpart", {"#-1", "#0", "#0", "#4", "#8"}));
    step(Call("displaybrush", {"#1", "#20", "#20"}) +
         Call("displaybgpicpart", {"#-1", "#0", "#0", "#4", "#4", "#20", "#20"}));
    step(Call("displaybrush", {"#1", "#4", "#4"}) +
         Call("displaybgpicpart", {"#-1", "#0", "#0", "#16", "#16", "#40", "#20", "{layers #1}"}));
    program += "        RETURN    r0 1\n";

    vlpack::PreloadNode brush;
    brush.kind = 1;
    brush.id = 2;
    brush.name = "alpha.png";
    brush.value1 = -1;
    brush.value2 = 1;  // with its alpha channel
    brush.line = 1;
    brush.record = vlpack::ImageRecord{}.Bytes(1, vlpack::Version{});
    EXPECT_EQ(RunApplet(dir, "brush.vla", program, {brush, NavyDisplayNode()}), "");

    // What each snapshot holds besides navy.
    const std::vector<std::vector<Rect>> expected = {
        {{4, 4, 8, 8, kRed}},
        {{4, 4, 16, 8, kRed}},
        {{0, 4, 8, 8, kRed}},
        {{4, 4, 8, 8, kHalfRed}},
        {},  // the quarter turn: checked by count below
        {{4, 4, 8, 8, kRed}},  // a table that is not the last argument is no draw-tag table
        {{10, 10, 1, 1, kRed}, {11, 10, 1, 1, kHalfRed}},
        {{0, 0, 1, 1, kYellow}, {1, 0, 7, 1, kGreen}, {0, 1, 8, 7, kGreen}},
        {{4, 0, 4, 8, kRed}},
        {{24, 20, 4, 4, kRed}, {20, 24, 8, 4, kRed}},
        {{4, 4, 8, 8, kRed}, {44, 24, 8, 8, kRed}},  // the part as shown, brush and all
    };
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("snapshot " + std::to_string(i + 1));
        int w = 0, h = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(ReadBmp(dir + "/c" + std::to_string(i + 1) + ".bmp", &w, &h, &pixels));
        ASSERT_EQ(w, kNavyWidth);
        ASSERT_EQ(h, kNavyHeight);
        if (i == 4) {
            int red = 0;
            for (uint32_t p : pixels) red += p == kRed ? 1 : 0;
            EXPECT_EQ(red, 64);
            continue;
        }
        ExpectRects(pixels, w, h, expected[i]);
    }
}

}  // namespace

namespace {

// Red over navy in a layer of transparency 127: mixed at level 128 of 255.
constexpr uint32_t kLayerHalfRed = 0x80003F;

// The pixels of snapshot n of the applet run in dir.
std::vector<uint32_t> SnapshotPixels(const std::string& dir, int n) {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(ReadBmp(dir + "/c" + std::to_string(n) + ".bmp", &w, &h, &pixels)) << n;
    EXPECT_EQ(w * h, kNavyWidth * kNavyHeight);
    pixels.resize(size_t(kNavyWidth) * kNavyHeight);
    return pixels;
}

TEST(BrushRun, LayersOnANavyDisplay) {
    vltest::TempDir temp("vllayersrun");
    const std::string& dir = temp.path();
    std::string program = ".line 1\n";
    program += Call("enablelayers", {});
    program += Call("createbrush", {"#1", "#8", "#8", "#16711680"});
    program += Call("createbrush", {"#2", "#8", "#8", "#65280"});
    int n = 0;
    auto step = [&](const std::string& draw) { program += draw + Snapshot(++n); };
    step(Call("displaybrush", {"#1", "#4", "#4", "{transparency \"50%\"}"}));
    step(Call("hidelayer", {"#1"}));
    step(Call("showlayer", {"#1"}));
    step(Call("insertlayer", {"#1", "#3", "#2", "#8", "#8"}));
    step(Call("setlayerzpos", {"#1", "#0"}));
    step(Call("freelayers", {}));
    step(Call("displaybrush", {"#2", "#30", "#30"}) + Call("freelayers", {"#0"}));
    step(Call("displaybrush", {"#1", "#30", "#20", "{rotate #45}"}));
    step(Call("freelayers", {"#0"}) + Call("displaybrush", {"#1", "#10", "#10", "{shadow #1}"}));
    step(Call("freelayers", {"#0"}) +
         Call("displaybrush", {"#1", "#10", "#10", "{border #1 bordercolor #16776960}"}));
    step(Call("freelayers", {"#0"}) + Call("displaybrush", {"#1", "#4", "#4", "{transparency \"50%\"}"}) +
         Call("displaybgpicpart", {"#-1", "#0", "#0", "#16", "#16", "#40", "#20", "{layers #1}"}));
    step(Call("displaybgpicpart", {"#-1", "#0", "#0", "#16", "#16", "#0", "#0"}));
    program += "        RETURN    r0 1\n";

    EXPECT_EQ(RunApplet(dir, "layers.vla", program, {NavyDisplayNode()}), "");

    // Snapshots made of rectangles over navy, the later rectangle on top.
    const std::vector<std::pair<int, std::vector<Rect>>> flat = {
        {1, {{4, 4, 8, 8, kLayerHalfRed}}},
        {2, {}},  // hidden: the background exactly
        {3, {{4, 4, 8, 8, kLayerHalfRed}}},
        {5, {{4, 4, 8, 8, kLayerHalfRed}, {8, 8, 8, 8, kGreen}}},  // the green layer went on top
        {6, {{4, 4, 8, 8, kLayerHalfRed}, {8, 8, 8, 8, kGreen}}},  // freed, the look kept
        {7, {}},                                              // freed without keeping: the bare BGPic
        {10, {{8, 8, 12, 12, kYellow}, {10, 10, 8, 8, kRed}}},
        {11, {{4, 4, 8, 8, kLayerHalfRed}, {44, 24, 8, 8, kLayerHalfRed}}},  // the part composed with the layer
        {12, {{44, 24, 8, 8, kLayerHalfRed}}},                                // a bare part covers the layer
    };
    for (const auto& [number, rects] : flat) {
        SCOPED_TRACE("snapshot " + std::to_string(number));
        ExpectRects(SnapshotPixels(dir, number), kNavyWidth, kNavyHeight, rects);
    }
    // Inserted below the half-transparent red, the green shows through it.
    const std::vector<uint32_t> under = SnapshotPixels(dir, 4);
    EXPECT_EQ(under[5 * kNavyWidth + 5], kLayerHalfRed);
    EXPECT_EQ(under[14 * kNavyWidth + 14], kGreen);
    const uint32_t mixed = under[9 * kNavyWidth + 9];
    EXPECT_EQ(mixed & 0xFF, 0u);
    EXPECT_GT(mixed >> 16, 0x70u);
    EXPECT_GT((mixed >> 8) & 0xFF, 0x70u);
    // A quarter of a half turn covers the turned square's box.
    const std::vector<uint32_t> turned = SnapshotPixels(dir, 8);
    int left = kNavyWidth, right = -1, red = 0;
    for (int y = 0; y < kNavyHeight; y++) {
        for (int x = 0; x < kNavyWidth; x++) {
            if (turned[size_t(y) * kNavyWidth + size_t(x)] == kNavy) continue;
            red++;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    EXPECT_GE(right - left + 1, 11);
    EXPECT_GT(red, 60);
    // The shadow darkens its box south-east of the brush.
    const std::vector<uint32_t> shadow = SnapshotPixels(dir, 9);
    EXPECT_EQ(shadow[12 * kNavyWidth + 12], kRed);
    const uint32_t dark = shadow[20 * kNavyWidth + 20];
    EXPECT_EQ(dark >> 8, 0u);
    EXPECT_LT(dark & 0xFF, 0x80u);
    EXPECT_EQ(shadow[2 * kNavyWidth + 2], kNavy);
}

}  // namespace

namespace {

// The draw library on the same display: a brush, then a box as an outline
// (the default fill style) and filled, a plotted pixel, a line, and Cls, which
// shows the BGPic again.
TEST(BrushRun, BoxesBesideABrush) {
    vltest::TempDir temp("vldrawrun");
    const std::string& dir = temp.path();
    std::string program = ".line 1\n";
    program += Call("createbrush", {"#1", "#8", "#8", "#16711680"});
    program += Call("displaybrush", {"#1", "#4", "#4"});
    program += Call("box", {"#20", "#20", "#10", "#6", "#65280"});
    program += Snapshot(1);
    program += Call("setfillstyle", {"#1"});
    program += Call("box", {"#20", "#20", "#10", "#6", "#65280"});
    program += Call("plot", {"#1", "#1", "#16777215"});
    program += Call("line", {"#50", "#2", "#40", "#2", "#16777215"});
    program += Snapshot(2);
    program += Call("cls", {"#16711680"});
    program += Snapshot(3);
    program += "        RETURN    r0 1\n";
    EXPECT_EQ(RunApplet(dir, "draw.vla", program, {NavyDisplayNode()}), "");

    constexpr uint32_t kWhite = 0xFFFFFF;
    const std::vector<std::vector<Rect>> expected = {
        {{4, 4, 8, 8, kRed}, {20, 20, 10, 1, kGreen}, {20, 25, 10, 1, kGreen}, {20, 20, 1, 6, kGreen},
         {29, 20, 1, 6, kGreen}},
        {{4, 4, 8, 8, kRed}, {20, 20, 10, 6, kGreen}, {1, 1, 1, 1, kWhite}, {40, 2, 11, 1, kWhite}},
        {},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("snapshot " + std::to_string(i + 1));
        ExpectRects(SnapshotPixels(dir, int(i) + 1), kNavyWidth, kNavyHeight, expected[i]);
    }
}

}  // namespace

namespace {

// With layers on the draw library's shapes become layers: the same picture
// as without them, a box that hides and shows as a layer, and a circle
// turned by the older rotation argument drawn by the layers alone.
TEST(BrushRun, ShapeLayersOnANavyDisplay) {
    vltest::TempDir temp("vlshapelayersrun");
    const std::string& dir = temp.path();
    std::string program = ".line 1\n";
    program += Call("enablelayers", {});
    program += Call("createbrush", {"#1", "#8", "#8", "#16711680"});
    program += Call("displaybrush", {"#1", "#4", "#4"});
    program += Call("box", {"#20", "#20", "#10", "#6", "#65280"});
    program += Snapshot(1);
    program += Call("hidelayer", {"#2"}) + Snapshot(2) + Call("showlayer", {"#2"});
    program += Call("setfillstyle", {"#1"});
    program += Call("circle", {"#40", "#16", "#6", "#16711680", "#30"}) + Snapshot(3);
    program += Call("removelayer", {"#3"}) + Snapshot(4);
    program += "        RETURN    r0 1\n";
    EXPECT_EQ(RunApplet(dir, "shapes.vla", program, {NavyDisplayNode()}), "");

    const std::vector<Rect> brush = {{4, 4, 8, 8, kRed}};
    std::vector<Rect> withBox = brush;
    for (const Rect& side : std::vector<Rect>{
             {20, 20, 10, 1, kGreen}, {20, 25, 10, 1, kGreen}, {20, 20, 1, 6, kGreen}, {29, 20, 1, 6, kGreen}})
        withBox.push_back(side);
    for (const auto& [number, rects] : std::vector<std::pair<int, std::vector<Rect>>>{
             {1, withBox}, {2, brush}, {4, withBox}}) {
        SCOPED_TRACE("snapshot " + std::to_string(number));
        ExpectRects(SnapshotPixels(dir, number), kNavyWidth, kNavyHeight, rects);
    }
    // The turned circle: a disc of radius 6 beside the brush and the box,
    // which stay as they were.
    const std::vector<uint32_t> turned = SnapshotPixels(dir, 3);
    const std::vector<uint32_t> before = SnapshotPixels(dir, 1);
    int disc = 0, changed = 0;
    for (size_t i = 0; i < turned.size(); i++) {
        if (turned[i] == before[i]) continue;
        changed++;
        disc += turned[i] == kRed ? 1 : 0;
        EXPECT_GE(int(i % kNavyWidth), 32);
    }
    EXPECT_EQ(changed, disc);
    EXPECT_NEAR(disc, 130, 25);
}

// A brush shown as a layer, then swirled and scaled: the layer keeps the
// picture it had, and the brush shown again is the changed one, pixel for
// pixel what the pixel engine makes of the same brush.
TEST(BrushRun, ChangingABrushThatALayerShows) {
    vltest::TempDir temp("vlbrushfxrun");
    const std::string& dir = temp.path();
    // 16 x 8 red with a green column and two yellow pixels.
    struct Dot {
        int x, y;
        uint32_t colour;
    };
    std::vector<Dot> dots = {{2, 2, kYellow}, {13, 5, kYellow}};
    for (int y = 0; y < 8; y++) dots.push_back({8, y, kGreen});
    std::string program = ".line 1\n";
    program += Call("enablelayers", {});
    program += Call("createbrush", {"#1", "#16", "#8", "#16711680"});
    for (const Dot& d : dots) {
        program += Call("writebrushpixel",
                        {"#1", "#" + std::to_string(d.x), "#" + std::to_string(d.y), "#" + std::to_string(d.colour)});
    }
    program += Call("displaybrush", {"#1", "#4", "#4"}) + Snapshot(1);
    program += Call("swirlbrush", {"#1", "#90"}) + Call("scalebrush", {"#1", "#32", "#16"}) + Snapshot(2);
    program += Call("displaybrush", {"#1", "#24", "#24"}) + Snapshot(3);
    program += "        RETURN    r0 1\n";
    EXPECT_EQ(RunApplet(dir, "changed.vla", program, {NavyDisplayNode()}), "");

    // The same brush through the pixel engine.
    InstallBitmapServices();
    vlBitMap* brush = AllocVLBitMapPlain(16, 8);
    RectFill(brush, 0, 0, 16, 8, kRed);
    for (const Dot& d : dots) WriteVLPixel(brush, d.x, d.y, d.colour, 0);
    const std::vector<uint32_t> shown = SnapshotPixels(dir, 1);
    ExpectRects(shown, kNavyWidth, kNavyHeight, {{4, 4, 16, 8, kRed}, {12, 4, 1, 8, kGreen}, {6, 6, 1, 1, kYellow},
                                                 {17, 9, 1, 1, kYellow}});
    ASSERT_EQ(SwirlBitmap(brush, nullptr, nullptr, 16, 8, 90), 0);
    vlBitMap* scaled = nullptr;
    ASSERT_EQ(ScaleBitmapSet(brush, nullptr, nullptr, 0, 0, nullptr, 16, 8, 32, 16, 0, &scaled, nullptr, nullptr), 0);
    EXPECT_EQ(SnapshotPixels(dir, 2), shown);
    const std::vector<uint32_t> again = SnapshotPixels(dir, 3);
    for (int y = 0; y < kNavyHeight; y++) {
        for (int x = 0; x < kNavyWidth; x++) {
            const size_t i = size_t(y) * kNavyWidth + size_t(x);
            if (x >= 24 && x < 56 && y >= 24 && y < 40) {
                const uint32_t want = ReadVLPixel(scaled, x - 24, y - 24, 0) & 0xFFFFFF;
                ASSERT_EQ(again[i], want) << x << "," << y;
            } else {
                ASSERT_EQ(again[i], shown[i]) << x << "," << y;
            }
        }
    }
    // The swirl moved the green column.
    int green = 0;
    for (int y = 0; y < 16; y++) green += (ReadVLPixel(scaled, 16, y, 0) & 0xFFFFFF) == kGreen ? 1 : 0;
    EXPECT_LT(green, 16);
    FreeVLBitMap(scaled);
    FreeVLBitMap(brush);
}

}  // namespace
