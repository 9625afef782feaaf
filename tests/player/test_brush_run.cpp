// End to end: the built VantaloomPlayer, headless, runs an applet that
// shows brushes and parts of its display's BGPic on a navy 64 x 48 display
// and saves a SNAPDISPLAY BMP after each step; the pictures are checked
// pixel by pixel. One brush is preloaded from a PNG with alpha.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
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
    program += "        RETURN    r0 1\n";

    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "brush.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::PreloadNode brush;
    brush.kind = 1;
    brush.id = 2;
    brush.name = "alpha.png";
    brush.value1 = -1;
    brush.value2 = 1;  // with its alpha channel
    brush.line = 1;
    brush.record = vlpack::ImageRecord{}.Bytes(1, vlpack::Version{});
    WriteApplet(dir, "brush.vla", chunk.bytes, {brush, NavyDisplayNode()});

    std::string output;
    EXPECT_EQ(RunHeadlessPlayer(dir, "brush.vla", &output), 0) << output;
    EXPECT_EQ(output, "");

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
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                uint32_t want = kNavy;
                for (const Rect& r : expected[i]) {
                    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) want = r.colour;
                }
                ASSERT_EQ(pixels[size_t(y) * size_t(w) + size_t(x)], want) << x << "," << y;
            }
        }
    }
}

}  // namespace
