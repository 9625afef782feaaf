// End to end: the built VantaloomPlayer, headless, runs applets whose navy
// 64 x 48 display 1 they save with SaveSnapshot: the display's picture and
// the window with its frame as BMP files; the display and a brush as GIF
// files, which ImageMagick reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "platform/picture.h"
#include "support/bmpfile.h"
#include "support/runcapture.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

const char kSnapshotApplet[] = R"(
.line 1
        GETGLOBAL r0 "savesnapshot"
        LOADK     r1 "display.bmp"
        LOADK     r2 #1
        CALL      r0 3 1
        GETGLOBAL r0 "savesnapshot"
        LOADK     r1 "window.bmp"
        LOADK     r2 #0
        LOADK     r3 #0
        CALL      r0 4 1
        RETURN    r0 1
)";

using vltest::BMPPixel;
using vltest::LE32;

TEST(GraphicsRun, SnapshotsOfANavyDisplay) {
    vltest::TempDir temp("vlgraphicsrun");
    const std::string& dir = temp.path();
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + kSnapshotApplet, "snap.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "snap.vla", chunk.bytes, {NavyDisplayNode()});

    const std::string command = "cd '" + dir + "' && VANTALOOM_HEADLESS=1 '" + VL_PLAYER_PATH +
                                "' -QUIET snap.vla >stdout.txt 2>stderr.txt </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir + "/stderr.txt").rdbuf();

    const std::vector<uint8_t> display = vltest::ReadFileBytes(dir + "/display.bmp");
    ASSERT_EQ(display.size(), 54u + 48 * 64 * 3);
    EXPECT_EQ(LE32(display, 18), 64u);
    EXPECT_EQ(LE32(display, 22), 48u);
    int navy = 0;
    for (int y = 0; y < kNavyHeight; y++) {
        for (int x = 0; x < kNavyWidth; x++) navy += BMPPixel(display, x, y) == kNavy;
    }
    EXPECT_EQ(navy, kNavyWidth * kNavyHeight);

    // The window: a headless window has no frame, so it shows the picture
    // alone.
    const std::vector<uint8_t> window = vltest::ReadFileBytes(dir + "/window.bmp");
    ASSERT_GT(window.size(), 54u);
    EXPECT_EQ(LE32(window, 18), 64u);
    EXPECT_EQ(LE32(window, 22), 48u);
    int inside = 0;
    for (int y = 0; y < kNavyHeight; y++) {
        for (int x = 0; x < kNavyWidth; x++) inside += BMPPixel(window, x, y) == kNavy;
    }
    EXPECT_EQ(inside, kNavyWidth * kNavyHeight);
}

}  // namespace

namespace {

// Where the quantiser puts a colour that it keeps apart from all others:
// the centre of its histogram cell.
uint32_t CellCentre(uint32_t c) {
    return ((c >> 16 & 0xFF) / 8 * 8 + 4) << 16 | ((c >> 8 & 0xFF) / 4 * 4 + 2) << 8 | ((c & 0xFF) / 8 * 8 + 4);
}

// ImageMagick's pixels of a file: 0xAARRGGBB.
std::vector<uint32_t> MagickPixels(const std::string& path) {
    std::string rgba;
    EXPECT_TRUE(vltest::RunCapture({"/usr/bin/convert", path, "-depth", "8", "rgba:-"}, &rgba)) << path;
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + i;
        pixels.push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return pixels;
}

TEST(GraphicsRun, SnapshotAndBrushAsGIF) {
    vltest::TempDir temp("vlgifrun");
    const std::string& dir = temp.path();
    // A brush of 32 x 16 colours, all different.
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 512; i++) many.push_back(0xFF000000u | (i * 2654435761u >> 8));
    ASSERT_EQ(SaveARGBAsPNG((dir + "/many.png").c_str(), many.data(), 32, 16, 0), 0);
    vlpack::PreloadNode brush;
    brush.kind = 1;
    brush.id = 2;
    brush.name = "many.png";
    brush.value1 = -1;
    brush.line = 1;
    brush.record = vlpack::ImageRecord{}.Bytes(1, vlpack::Version{});

    // A red brush with a black and a green pixel, saved and shown; the
    // display saved before and after the brush of many colours.
    std::string program = ".line 1\n";
    program += Call("createbrush", {"#1", "#8", "#8", "#16711680"});
    program += Call("writebrushpixel", {"#1", "#0", "#0", "#0"});
    program += Call("writebrushpixel", {"#1", "#1", "#0", "#65280"});
    program += Call("savebrush", {"#1", "\"brush.gif\"", "#0", "#3"});
    program += Call("savebrush", {"#1", "\"brush.bmp\""});
    program += Call("displaybrush", {"#1", "#4", "#4"});
    program += Call("savesnapshot", {"\"few.gif\"", "#1", "#3"});
    program += Call("savesnapshot", {"\"few.bmp\"", "#1"});
    program += Call("displaybrush", {"#2", "#10", "#10"});
    program += Call("savesnapshot", {"\"many.gif\"", "#1", "#3"});
    program += "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "gif.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "gif.vla", chunk.bytes, {brush, NavyDisplayNode()});
    std::string output;
    ASSERT_EQ(RunHeadlessPlayer(dir, "gif.vla", &output), 0) << output;
    EXPECT_EQ(output, "");

    // Few colours: ImageMagick reads the BMP's pixels, each kept apart
    // (black too: without a mask the masked colour is no transparency).
    for (const char* name : {"brush", "few"}) {
        SCOPED_TRACE(name);
        int w = 0, h = 0;
        std::vector<uint32_t> bmp;
        ASSERT_TRUE(ReadBmp(dir + "/" + name + ".bmp", &w, &h, &bmp));
        const std::vector<uint32_t> gif = MagickPixels(dir + "/" + name + ".gif");
        ASSERT_EQ(gif.size(), bmp.size());
        for (size_t i = 0; i < gif.size(); i++) ASSERT_EQ(gif[i], 0xFF000000u | CellCentre(bmp[i])) << i;
    }
    // More than 256 colours: 255 of them, every pixel opaque (the last
    // palette entry is kept free).
    const std::vector<uint32_t> gif = MagickPixels(dir + "/many.gif");
    ASSERT_EQ(gif.size(), size_t(kNavyWidth) * kNavyHeight);
    std::vector<uint32_t> distinct = gif;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), 255u);
    for (uint32_t p : gif) ASSERT_EQ(p >> 24, 0xFFu);
}

}  // namespace
