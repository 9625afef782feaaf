// End to end through the player: a brush glides with BOUNCE (blocking), a
// move list of 20 brushes is carried out, one of its layers moved away and
// the list run again, and a text object glides as a layer; each stage is
// saved by SaveSnapshot.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "player_run.h"
#include "support/bmpfile.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
uint32_t Colour(int k) { return 0x00FF00u + uint32_t(k); }

TEST(MoveRun, BounceAMoveListTwiceAndATextObject) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vltest::TempDir temp("vlmoverun");
    const std::string& dir = temp.path();
    std::string program = ".line 1\n";
    int n = 0;
    auto snap = [&] { program += Call("savesnapshot", {"\"" + dir + "/m" + std::to_string(++n) + ".bmp\"", "#1"}); };
    auto num = [](int v) { return "#" + std::to_string(v); };
    program += Call("createbrush", {"#1", "#20", "#10", num(int(kRed))});
    program += Call("movebrush", {"#1", "#0", "#100", "#300", "#100", "#-1", "#1"});
    snap();
    program += Call("enablelayers", {});
    for (int k = 2; k < 22; k++) {
        program += Call("createbrush", {num(k), "#10", "#10", num(int(Colour(k)))});
        program += Call("addmove", {"#5", "#3", num(k), num(20 * (k - 2)), "#150"});
    }
    program += Call("domove", {"#5"});
    snap();
    program += Call("movelayer", {"#1", "#0", "#150", "#0", "#200", "#25"});
    snap();
    program += Call("domove", {"#5"});
    snap();
    program += Call("createtextobject", {"#30", "\"Hi\""});
    program += Call("movetextobject", {"#30", "#0", "#0", "#400", "#20", "#50"});
    snap();
    program += "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "move.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "move.vla", chunk.bytes, {NavyDisplayNode(640, 240)});
    {
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", (dir + "/move.vla").c_str()}), 0);
        ASSERT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    }
    unsetenv("VANTALOOM_HEADLESS");
    std::vector<std::vector<uint8_t>> shots;
    for (int i = 1; i <= n; i++) {
        shots.push_back(vltest::ReadFileBytes(dir + "/m" + std::to_string(i) + ".bmp"));
        ASSERT_GT(shots.back().size(), 54u) << i;
    }
    // The bounce ended exactly on its target, with nothing left behind.
    EXPECT_EQ(vltest::BMPPixel(shots[0], 300, 100), kRed);
    EXPECT_EQ(vltest::BMPPixel(shots[0], 319, 109), kRed);
    for (int x : {299, 320, 460, 220}) EXPECT_EQ(vltest::BMPPixel(shots[0], x, 105), kNavy) << x;
    // The list's brushes in a row; layer 1 moved down; back in the row.
    for (int k = 2; k < 22; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(vltest::BMPPixel(shots[1], 20 * (k - 2) + 5, 155), Colour(k));
        EXPECT_EQ(vltest::BMPPixel(shots[3], 20 * (k - 2) + 5, 155), Colour(k));
    }
    EXPECT_EQ(vltest::BMPPixel(shots[2], 5, 155), kNavy);
    EXPECT_EQ(vltest::BMPPixel(shots[2], 5, 205), Colour(2));
    EXPECT_EQ(vltest::BMPPixel(shots[3], 5, 205), kNavy);
    // The text object ended at (400, 20): something drawn there, nothing
    // left at its start.
    int drawn = 0;
    for (int y = 20; y < 40; y++)
        for (int x = 400; x < 430; x++) drawn += vltest::BMPPixel(shots[4], x, y) != kNavy;
    EXPECT_GT(drawn, 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 30; x++) EXPECT_EQ(vltest::BMPPixel(shots[4], x, y), kNavy) << x << "," << y;
}

}  // namespace
