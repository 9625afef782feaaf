// End to end: the built VantaloomPlayer, headless, runs an applet that
// shows brushes and parts of its display's BGPic on a navy 64 x 48 display
// and saves a SNAPDISPLAY BMP after each step; the pictures are checked
// pixel by pixel. One brush is preloaded from a PNG with alpha. A second
// applet draws boxes and pixels beside a brush.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "navy_display.h"
#include "platform/picture.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kYellow = 0xFFFF00;
// Navy and red blended at 128 / 256.
constexpr uint32_t kHalfRed = ((0xFF * 128) >> 8) << 16 | (0x80 - ((0x80 * 128) >> 8));

// A call of a global command with the arguments written as vlasm operands
// (a table is "{key value ...}", built in its argument's register).
std::string Call(const std::string& name, const std::vector<std::string>& args) {
    std::string s = "        GETGLOBAL r0 \"" + name + "\"\n";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string reg = "r" + std::to_string(i + 1);
        const std::string& a = args[i];
        if (!a.empty() && a[0] == '{') {
            s += "        NEWTABLE  " + reg + "\n";
            size_t p = 1;
            while (p < a.size() && a[p] != '}') {
                const size_t keyEnd = a.find(' ', p);
                const size_t valueEnd = a.find_first_of(" }", keyEnd + 1);
                s += "        SETTABLE  " + reg + " \"" + a.substr(p, keyEnd - p) + "\" " +
                     a.substr(keyEnd + 1, valueEnd - keyEnd - 1) + "\n";
                p = a[valueEnd] == ' ' ? valueEnd + 1 : valueEnd;
            }
        } else {
            s += "        LOADK     " + reg + " " + a + "\n";
        }
    }
    return s + "        CALL      r0 " + std::to_string(args.size() + 1) + " 1\n";
}

std::string Snapshot(int n) { return Call("savesnapshot", {"\"c" + std::to_string(n) + ".bmp\"", "#1"}); }
std::string Clear() { return Call("displaybgpicpart", {"#-1", "#0", "#0", "#64", "#48"}); }

// The pixels (0xRRGGBB, top row first) of a 24-bit bottom-up BMP file.
bool ReadBmp(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    auto u32 = [&](size_t o) {
        return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8 | uint32_t(uint8_t(b[o + 2])) << 16 |
               uint32_t(uint8_t(b[o + 3])) << 24;
    };
    const uint32_t offset = u32(10);
    *width = int(u32(18));
    *height = int(u32(22));
    const int bpp = uint8_t(b[28]);
    if (bpp != 24 || *width <= 0 || *height <= 0) return false;
    const size_t row = (size_t(*width) * 3 + 3) / 4 * 4;
    if (b.size() < offset + row * size_t(*height)) return false;
    pixels->assign(size_t(*width) * size_t(*height), 0);
    for (int y = 0; y < *height; y++) {
        const size_t base = offset + row * size_t(*height - 1 - y);
        for (int x = 0; x < *width; x++) {
            const size_t p = base + size_t(x) * 3;
            (*pixels)[size_t(y) * size_t(*width) + size_t(x)] =
                uint32_t(uint8_t(b[p + 2])) << 16 | uint32_t(uint8_t(b[p + 1])) << 8 | uint8_t(b[p]);
        }
    }
    return true;
}

// Packs the program (ended by a return) with the preload nodes into
// dir/name.vla and runs it with the player, headless; the player's output
// (its exit status is checked).
std::string RunApplet(const std::string& dir, const std::string& name, std::string program,
                      const std::vector<vlpack::PreloadNode>& preload) {
    program += "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, name + ".vla");
    EXPECT_TRUE(chunk.ok) << chunk.error;
    if (!chunk.ok) return "not assembled";
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    b.Preload(preload);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    std::ofstream(dir + "/" + name + ".vla", std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));

    const std::string command = "cd '" + dir + "' && VANTALOOM_HEADLESS=1 '" + VL_PLAYER_PATH +
                                "' -QUIET -DEBUGDEVICE @stdout " + name + ".vla 2>&1 </dev/null";
    FILE* player = popen(command.c_str(), "r");
    EXPECT_NE(player, nullptr);
    if (player == nullptr) return "not started";
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player)) > 0;) output.append(buffer, got);
    EXPECT_EQ(pclose(player), 0) << output;
    return output;
}

struct Rect {
    int x, y, w, h;
    uint32_t colour;
};

// The pixels of snapshot n, a picture of the navy display's size; none
// when it cannot be read or has another size.
std::vector<uint32_t> SnapshotPixels(const std::string& dir, size_t n) {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!ReadBmp(dir + "/c" + std::to_string(n) + ".bmp", &w, &h, &pixels) || w != kNavyWidth || h != kNavyHeight)
        return {};
    return pixels;
}

// Every pixel is navy but those of the rectangles (the last one listed
// wins).
void ExpectPicture(const std::vector<uint32_t>& pixels, const std::vector<Rect>& rects) {
    const int w = kNavyWidth;
    for (int y = 0; y < kNavyHeight; y++) {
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
    vlpack::PreloadNode brush;
    brush.kind = 1;
    brush.id = 2;
    brush.name = "alpha.png";
    brush.value1 = -1;
    brush.value2 = 1;  // with its alpha channel
    brush.line = 1;
    brush.record = vlpack::ImageRecord{}.Bytes(1, vlpack::Version{});
    EXPECT_EQ(RunApplet(dir, "brush", program, {brush, NavyDisplayNode()}), "");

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
        const std::vector<uint32_t> pixels = SnapshotPixels(dir, i + 1);
        ASSERT_FALSE(pixels.empty());
        if (i == 4) {
            int red = 0;
            for (uint32_t p : pixels) red += p == kRed ? 1 : 0;
            EXPECT_EQ(red, 64);
            continue;
        }
        ExpectPicture(pixels, expected[i]);
    }
}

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
    EXPECT_EQ(RunApplet(dir, "draw", program, {NavyDisplayNode()}), "");

    constexpr uint32_t kWhite = 0xFFFFFF;
    const std::vector<std::vector<Rect>> expected = {
        {{4, 4, 8, 8, kRed}, {20, 20, 10, 1, kGreen}, {20, 25, 10, 1, kGreen}, {20, 20, 1, 6, kGreen},
         {29, 20, 1, 6, kGreen}},
        {{4, 4, 8, 8, kRed}, {20, 20, 10, 6, kGreen}, {1, 1, 1, 1, kWhite}, {40, 2, 11, 1, kWhite}},
        {},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("snapshot " + std::to_string(i + 1));
        const std::vector<uint32_t> pixels = SnapshotPixels(dir, i + 1);
        ASSERT_FALSE(pixels.empty());
        ExpectPicture(pixels, expected[i]);
    }
}

}  // namespace
