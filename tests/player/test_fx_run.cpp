// End to end: the built VantaloomPlayer, headless, runs packed applets that
// bring in a gradient BGPic with HLINES and, under a fixed random seed,
// with RANDOMEFFECT, with moving effects, and after a red ClearScreen with
// CROSSFADE and DISSOLVE, saving the display after each; a bad effect id
// stops an applet with its error.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/tempdir.h"
#include "vlasm.h"

namespace {

// Builds small applets as assembler text, runs each in a separate player process and judges it by
// the BMP files or the output it leaves. Pack assembles the text and writes an applet with a navy
// display, RunSeeded runs it, and Snapshot loads a saved picture. In the picture tests the applet
// also shows a BGPic without an effect, and the snapshot of that is the reference each effect must
// match pixel for pixel. So only the end of a transition is checked, not its frames. Pack has to
// come before RunSeeded, and the snapshots can be read only after the run.
void Pack(const std::string& dir, const std::string& file, const std::string& program) {
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n.line 1\n" + program, file);
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, file, chunk.bytes, {NavyDisplayNode()});
}

// Runs the applet with the random seed set; the exit status, the output.
int RunSeeded(const std::string& dir, const std::string& applet, std::string* output) {
    // The shell joins stderr to stdout, so error text lands in the same string as debug output.
    // The folder and player path stand in single quotes and so must not contain one.
    const std::string command = "cd '" + dir + "' && VANTALOOM_RANDOM_SEED=2024 VANTALOOM_HEADLESS=1 '" +
                                VL_PLAYER_PATH + "' -QUIET -DEBUGDEVICE @stdout " + applet + " 2>&1 </dev/null";
    FILE* player = popen(command.c_str(), "r");
    if (player == nullptr) return -1;
    char buffer[4096];
    // Reads up to end of file before pclose, so the player cannot block on a full pipe. Text is
    // appended, so callers pass an empty string.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player)) > 0;) output->append(buffer, got);
    // This is a wait status, not the bare exit code: 0 means a normal exit with 0, while exit code
    // 1 arrives as 256.
    return pclose(player);
}

std::vector<uint32_t> Snapshot(const std::string& path) {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(ReadBmp(path, &w, &h, &pixels)) << path;
    EXPECT_EQ(w, kNavyWidth);
    EXPECT_EQ(h, kNavyHeight);
    return pixels;
}

// Two gradient BGPics of the same pixels.
std::string Gradients() {
    std::string s;
    // The colours are decimal: 16711680 is 0xFF0000 and 255 is 0x0000FF. 64 by 48 is the size of
    // the navy display, so the picture covers it.
    for (const char* id : {"#2", "#3"})
        s += Call("creategradientbgpic", {id, "#2", "#16711680", "#255", "#64", "#48", "#30"});
    return s;
}

TEST(FXRun, AppletsBringInABGPicWithEffects) {
    vltest::TempDir temp("vlfxrun");
    const std::string& dir = temp.path();
    const std::string program =
        Gradients() + Call("displaytransitionfx", {"#2", "#36"}) + Call("savesnapshot", {"\"hlines.bmp\"", "#1"}) +
        Call("displaytransitionfx", {"#3", "#140"}) + Call("savesnapshot", {"\"random.bmp\"", "#1"}) +
        Call("displaybgpic", {"#2"}) + Call("savesnapshot", {"\"plain.bmp\"", "#1"}) + "        RETURN    r0 1\n";
    Pack(dir, "fx.vla", program);
    std::string output;
    ASSERT_EQ(RunSeeded(dir, "fx.vla", &output), 0) << output;
    const std::vector<uint32_t> plain = Snapshot(dir + "/plain.bmp");
    // Guards the comparisons below, since two empty vectors would compare equal.
    ASSERT_EQ(plain.size(), size_t(kNavyWidth * kNavyHeight));
    // Differing corners show that a gradient was drawn; a flat display would otherwise match
    // itself in all three files.
    EXPECT_NE(plain[0], plain.back());
    EXPECT_EQ(Snapshot(dir + "/hlines.bmp"), plain);
    EXPECT_EQ(Snapshot(dir + "/random.bmp"), plain);
}

TEST(FXRun, MovingEffectsEndOnTheNewPicture) {
    vltest::TempDir temp("vlfxrun");
    const std::string& dir = temp.path();
    // BGPic 4 differs from 2 and 3; each effect starts from it.
    const std::string other = Call("creategradientbgpic", {"#4", "#2", "#255", "#65280", "#64", "#48", "#30"});
    std::string program = Gradients() + other;
    const std::pair<const char*, const char*> runs[] = {{"#78", "push"}, {"#118", "zoomin"}, {"#82", "puzzle"}};
    for (const auto& [effect, name] : runs) {
        // Going back to BGPic 4 matters from the second round on: the display would otherwise
        // still show BGPic 2, and an effect that did nothing would pass.
        program += Call("displaybgpic", {"#4"}) + Call("displaytransitionfx", {"#2", effect}) +
                   Call("savesnapshot", {"\"" + std::string(name) + ".bmp\"", "#1"});
    }
    // BGPic 3 has the pixels of 2 but was never a transition's target here, which makes it an
    // independent reference.
    program += Call("displaybgpic", {"#3"}) + Call("savesnapshot", {"\"plain.bmp\"", "#1"}) + "        RETURN    r0 1\n";
    Pack(dir, "moving.vla", program);
    std::string output;
    ASSERT_EQ(RunSeeded(dir, "moving.vla", &output), 0) << output;
    const std::vector<uint32_t> plain = Snapshot(dir + "/plain.bmp");
    ASSERT_EQ(plain.size(), size_t(kNavyWidth * kNavyHeight));
    for (const auto& [effect, name] : runs) EXPECT_EQ(Snapshot(dir + "/" + name + ".bmp"), plain) << name;
}

TEST(FXRun, FadesAndDissolveEndOnTheirPictures) {
    vltest::TempDir temp("vlfxrun");
    const std::string& dir = temp.path();
    // ClearScreen(#FADE, $FF0000), then BGPic 2 with CROSSFADE; red again,
    // then BGPic 2 with DISSOLVE (its reveal map from the seeded generator).
    std::string program = Gradients();
    for (const auto& [effect, name] : {std::pair{"#115", "crossfade"}, std::pair{"#139", "dissolve"}}) {
        // Red is restored before each effect, so DISSOLVE does not start from the picture
        // CROSSFADE left.
        program += Call("clearscreen", {"#116", "#16711680"}) +
                   Call("savesnapshot", {"\"red-" + std::string(name) + ".bmp\"", "#1"}) +
                   Call("displaytransitionfx", {"#2", effect}) +
                   Call("savesnapshot", {"\"" + std::string(name) + ".bmp\"", "#1"});
    }
    program += Call("displaybgpic", {"#3"}) + Call("savesnapshot", {"\"plain.bmp\"", "#1"}) + "        RETURN    r0 1\n";
    Pack(dir, "fades.vla", program);
    std::string output;
    ASSERT_EQ(RunSeeded(dir, "fades.vla", &output), 0) << output;
    const std::vector<uint32_t> plain = Snapshot(dir + "/plain.bmp");
    ASSERT_EQ(plain.size(), size_t(kNavyWidth * kNavyHeight));
    for (const char* name : {"crossfade", "dissolve"}) {
        const std::vector<uint32_t> red = Snapshot(dir + "/red-" + name + ".bmp");
        // The mask drops the top byte and compares the colour alone. ASSERT stops at the first
        // wrong pixel instead of reporting up to 3072.
        for (uint32_t p : red) ASSERT_EQ(p & 0xFFFFFFu, 0xFF0000u) << name;
        EXPECT_EQ(Snapshot(dir + "/" + name + ".bmp"), plain) << name;
    }
}

TEST(FXRun, ABadEffectIdStopsTheApplet) {
    vltest::TempDir temp("vlfxrun");
    const std::string& dir = temp.path();
    const std::string program = Gradients() + ".line 7\n" + Call("displaytransitionfx", {"#2", "#141"}) +
                                Call("debugprint", {"\"not reached\""}) + "        RETURN    r0 1\n";
    Pack(dir, "bad.vla", program);
    std::string output;
    EXPECT_NE(RunSeeded(dir, "bad.vla", &output), 0);
    // Comparing the whole output also proves that the applet stopped, as "not reached" would show
    // up here.
    EXPECT_EQ(output, "main.vl:7: Wrong usage/parameters for this command!\nRead the documentation!\n");
}

}  // namespace
