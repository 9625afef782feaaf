// End to end through the player: a sprite preloaded from a PNG as a grid of
// three frames (source pixels until the first display opens) is shown,
// stepped and moved on a navy display; each step is presented by VWait
// and saved by SaveSnapshot, and the host's present log shows the
// rectangles each step put on the window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "applet_script.h"
#include "host/video.h"
#include "navy_display.h"
#include "platform/picture.h"
#include "player_run.h"
#include "support/bmpfile.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

constexpr uint32_t kFrames[] = {0xFF0000, 0x00FF00, 0xFFFF00};

TEST(SpriteRun, APreloadedSpriteStepsAndMoves) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vltest::TempDir temp("vlspriterun");
    const std::string& dir = temp.path();
    // 96 x 32: three 32 x 32 frames in a row.
    std::vector<uint32_t> png(96 * 32);
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 96; x++) png[size_t(y) * 96 + size_t(x)] = 0xFF000000u | kFrames[x / 32];
    }
    ASSERT_EQ(SaveARGBAsPNG((dir + "/frames.png").c_str(), png.data(), 96, 32, 0), 0);

    std::string program = ".line 1\n";
    int n = 0;
    auto step = [&](std::vector<std::string> args) {
        program += Call("displaysprite", args) + Call("vwait", {}) +
                   Call("savesnapshot", {"\"" + dir + "/c" + std::to_string(++n) + ".bmp\"", "#1"});
    };
    for (int i = 0; i < 4; i++) step({"#7", "#10", "#10"});  // frames 1, 2, 3, 1
    step({"#7", "#10", "#10", "#1"});                        // unchanged: nothing presented
    step({"#7", "#20", "#20", "#1"});
    step({"#7", "#100", "#80", "#1"});
    program += "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "sprite.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;

    vlpack::PreloadNode sprite;
    sprite.kind = 7;
    sprite.id = 7;
    sprite.name = dir + "/frames.png";
    sprite.line = 1;
    vlpack::ImageRecord grid;
    grid.width = 32;
    grid.height = 32;
    grid.frames = 3;
    grid.framesPerRow = 3;
    sprite.record = grid.Bytes(7, vlpack::Version{});
    WriteApplet(dir, "sprite.vla", chunk.bytes, {sprite, NavyDisplayNode(160, 120)});

    vlhost::HostClearPresentLog();
    {
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", (dir + "/sprite.vla").c_str()}), 0);
        ASSERT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    }
    const std::vector<vlhost::HostPresentRecord> log = vlhost::HostPresentLog();
    unsetenv("VANTALOOM_HEADLESS");

    // Frames 1, 2, 3, 1; the last three steps show frame 1.
    const uint32_t expected[] = {kFrames[0], kFrames[1], kFrames[2], kFrames[0], kFrames[0], kFrames[0], kFrames[0]};
    const int at[][2] = {{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}, {20, 20}, {100, 80}};
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i + 1);
        const std::vector<uint8_t> bmp = vltest::ReadFileBytes(dir + "/c" + std::to_string(i + 1) + ".bmp");
        ASSERT_GT(bmp.size(), 54u);
        EXPECT_EQ(vltest::BMPPixel(bmp, at[i][0], at[i][1]), expected[i]);
        EXPECT_EQ(vltest::BMPPixel(bmp, at[i][0] + 31, at[i][1] + 31), expected[i]);
        EXPECT_EQ(vltest::BMPPixel(bmp, at[i][0] + 32, at[i][1] + 32), kNavy);
        if (i == 6) {
            EXPECT_EQ(vltest::BMPPixel(bmp, 25, 25), kNavy);
        }
    }
    // The last presents: the three later frames at (10, 10), nothing for
    // the unchanged step, the box of both rectangles for the short move,
    // and both rectangles (one upload) for the far one.
    ASSERT_GE(log.size(), 5u);
    const std::vector<vlhost::HostPresentRecord> last(log.end() - 5, log.end());
    const int rects[][4] = {{10, 10, 32, 32}, {10, 10, 32, 32}, {10, 10, 32, 32}, {10, 10, 42, 42}, {20, 20, 112, 92}};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(last[size_t(i)].rect.x, rects[i][0]);
        EXPECT_EQ(last[size_t(i)].rect.y, rects[i][1]);
        EXPECT_EQ(last[size_t(i)].rect.w, rects[i][2]);
        EXPECT_EQ(last[size_t(i)].rect.h, rects[i][3]);
    }
}

}  // namespace
