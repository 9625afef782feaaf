// End to end: the built VantaloomPlayer, headless, runs an applet whose
// navy 64 x 48 display 1 it saves with SaveSnapshot, the display's picture
// and the window with its frame, as BMP files.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/bmpfile.h"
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

    // The window: the picture inside its frame (4, 22, 4, 4 headless),
    // which no window of ours covers.
    const std::vector<uint8_t> window = vltest::ReadFileBytes(dir + "/window.bmp");
    ASSERT_GT(window.size(), 54u);
    const int ww = int(LE32(window, 18)), wh = int(LE32(window, 22));
    EXPECT_EQ(ww, 64 + 8);
    EXPECT_EQ(wh, 48 + 26);
    int inside = 0, frame = 0;
    for (int y = 0; y < wh; y++) {
        for (int x = 0; x < ww; x++) {
            const bool picture = x >= 4 && x < 68 && y >= 22 && y < 70;
            const uint32_t p = BMPPixel(window, x, y);
            if (picture) inside += p == kNavy;
            else frame += p == 0;
        }
    }
    EXPECT_EQ(inside, kNavyWidth * kNavyHeight);
    EXPECT_EQ(frame, ww * wh - kNavyWidth * kNavyHeight);
}

}  // namespace
