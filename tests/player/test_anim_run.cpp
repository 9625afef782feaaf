// End to end: the built VantaloomPlayer, headless, runs an applet that
// preloads a gifsicle-made GIF (ARGB frames until the display opens, then
// bitmaps), loads an ffmpeg-made MPEG-4 AVI through the system's readers,
// saves frame 3 of both through GetAnimFrame and SaveBrush, draws into
// frame 5 of the GIF through SelectAnim, and shows frame 3 of a sprite
// loaded from the GIF and of one made from its anim. Frames are compared
// with ImageMagick's coalesced GIF frames and ffmpeg's BGRA output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pixels 0xRRGGBB of raw bytes, bytesPerPixel apart, red at red.
std::vector<uint32_t> RawPixels(const std::vector<uint8_t>& raw, int bytesPerPixel, int red, int blue) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i + size_t(bytesPerPixel) <= raw.size(); i += size_t(bytesPerPixel)) {
        out.push_back(uint32_t(raw[i + size_t(red)]) << 16 | uint32_t(raw[i + 1]) << 8 | raw[i + size_t(blue)]);
    }
    return out;
}

// The GIF (40 x 30, five frames, later ones optimised to changed
// rectangles with transparency) and the AVI (64 x 48, six frames).
void MakeFixtures(const std::string& dir) {
    std::string frames;
    for (int i = 1; i <= 5; i++) {
        const std::string f = dir + "/f" + std::to_string(i) + ".gif";
        ASSERT_EQ(Shell("convert -size 40x30 xc:'rgb(" + std::to_string(i * 40) + "," + std::to_string(200 - i * 30) +
                        ",90)' -fill white -draw 'rectangle " + std::to_string(i * 5) + ",5 " +
                        std::to_string(i * 5 + 8) + ",15' " + f),
                  0);
        frames += " " + f;
    }
    ASSERT_EQ(Shell("gifsicle --delay 7 --loopcount" + frames + " -O2 > " + dir + "/anim.gif"), 0);
    ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 6 -c:v mpeg4 -q:v 3 " +
                    dir + "/clip.avi"),
              0);
    ASSERT_EQ(Shell("convert " + dir + "/anim.gif -coalesce -delete 0,1,3,4 -depth 8 rgb:" + dir + "/gif3.rgb"), 0);
    ASSERT_EQ(Shell("ffmpeg -loglevel error -i " + dir + "/clip.avi -vf 'select=eq(n\\,2)' -frames:v 1 -pix_fmt bgra "
                    "-f rawvideo " + dir + "/avi3.bgra"),
              0);
}

TEST(AnimRun, PreloadedGIFAndAnAVIThroughTheSystemReaders) {
    vltest::TempDir temp("vlanimrun");
    const std::string& dir = temp.path();
    MakeFixtures(dir);
    if (HasFatalFailure()) return;

    std::string program = ".line 1\n";
    program += Call("loadanim", {"#2", "\"clip.avi\""});
    program += Call("getanimframe", {"#10", "#3", "#1"}) + Call("savebrush", {"#10", "\"gif3.bmp\""});
    program += Call("getanimframe", {"#11", "#3", "#2"}) + Call("savebrush", {"#11", "\"avi3.bmp\""});
    // A plot into frame 5 changes that frame only.
    program += Call("selectanim", {"#1", "#5"}) + Call("plot", {"#0", "#0", "#255"}) + Call("endselect", {});
    program += Call("getanimframe", {"#12", "#5", "#1"}) + Call("savebrush", {"#12", "\"gif5.bmp\""});
    program += Call("getanimframe", {"#13", "#3", "#1"}) + Call("savebrush", {"#13", "\"gif3b.bmp\""});
    // Sprites: read from the GIF, and made from its anim.
    program += Call("loadsprite", {"#3", "\"anim.gif\""}) + Call("createsprite", {"#4", "#4", "#1"});
    program += Call("displaysprite", {"#3", "#0", "#0", "#3"}) + Call("displaysprite", {"#4", "#50", "#0", "#3"});
    program += Call("savesnapshot", {"\"sprites.bmp\"", "#1"});
    program += R"(        GETGLOBAL r0 "debugprint"
        GETGLOBAL r1 "getattribute"
        LOADK     r2 #4
        LOADK     r3 #2
        LOADK     r4 #11
        CALL      r1 4 2
        GETGLOBAL r2 "getattribute"
        LOADK     r3 #4
        LOADK     r4 #1
        LOADK     r5 #37
        LOADK     r6 #2
        CALL      r2 5 2
        CALL      r0 3 1
        RETURN    r0 1
)";
    vlpack::PreloadNode gif;
    gif.kind = 2;
    gif.id = 1;
    gif.name = dir + "/anim.gif";
    gif.line = 1;
    gif.record = vlpack::ImageRecord{}.Bytes(2, vlpack::Version{});
    std::string output;
    ASSERT_EQ(AssembleAndRun(dir, "anim.vla", program, {gif, NavyDisplayNode(160, 120)}, &output), 0) << output;
    // Six frames in the AVI; the GIF's delay of 7 hundredths.
    EXPECT_NE(output.find("6 70"), std::string::npos) << output;

    const std::vector<uint32_t> gif3 = RawPixels(ReadBytes(dir + "/gif3.rgb"), 3, 0, 2);
    const std::vector<uint32_t> avi3 = RawPixels(ReadBytes(dir + "/avi3.bgra"), 4, 2, 0);
    ASSERT_EQ(gif3.size(), 40u * 30u);
    ASSERT_EQ(avi3.size(), 64u * 48u);
    int w = 0, h = 0;
    std::vector<uint32_t> got;
    ASSERT_TRUE(ReadBmp(dir + "/gif3.bmp", &w, &h, &got));
    ASSERT_EQ(w * h, 40 * 30);
    EXPECT_EQ(got, gif3);
    ASSERT_TRUE(ReadBmp(dir + "/gif3b.bmp", &w, &h, &got));
    EXPECT_EQ(got, gif3);
    ASSERT_TRUE(ReadBmp(dir + "/avi3.bmp", &w, &h, &got));
    ASSERT_EQ(w * h, 64 * 48);
    EXPECT_EQ(got, avi3);
    ASSERT_TRUE(ReadBmp(dir + "/gif5.bmp", &w, &h, &got));
    EXPECT_EQ(got[0], 0x0000FFu);
    // Both sprites show the GIF's frame 3.
    ASSERT_TRUE(ReadBmp(dir + "/sprites.bmp", &w, &h, &got));
    ASSERT_EQ(w, 160);
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) {
            ASSERT_EQ(got[size_t(y) * 160 + size_t(x)], gif3[size_t(y) * 40 + size_t(x)]) << x << "," << y;
            ASSERT_EQ(got[size_t(y) * 160 + size_t(x) + 50], gif3[size_t(y) * 40 + size_t(x)]) << x << "," << y;
        }
    }
}

// MoveAnim takes its frames from the anim library: a loaded GIF glides
// 20 pixels and stays at its end showing one of its frames.
TEST(AnimRun, MoveAnimGlidesALoadedGIF) {
    vltest::TempDir temp("vlmoveanimrun");
    const std::string& dir = temp.path();
    const char* colours[] = {"red", "lime", "blue"};
    std::string frames;
    for (const char* c : colours) {
        const std::string f = dir + "/" + c + ".gif";
        ASSERT_EQ(Shell(std::string("convert -size 8x6 xc:") + c + " " + f), 0);
        frames += " " + f;
    }
    ASSERT_EQ(Shell("gifsicle --delay 2" + frames + " > " + dir + "/rgb.gif"), 0);
    std::string program = ".line 1\n";
    program += Call("loadanim", {"#1", "\"rgb.gif\""});
    program += Call("moveanim", {"#1", "#0", "#0", "#20", "#0"});
    program += Call("savesnapshot", {"\"moved.bmp\"", "#1"});
    program += "        RETURN    r0 1\n";
    std::string output;
    ASSERT_EQ(AssembleAndRun(dir, "move.vla", program, {NavyDisplayNode()}, &output), 0) << output;
    int w = 0, h = 0;
    std::vector<uint32_t> got;
    ASSERT_TRUE(ReadBmp(dir + "/moved.bmp", &w, &h, &got));
    ASSERT_EQ(w, kNavyWidth);
    EXPECT_EQ(got[0], kNavy);
    const uint32_t shown = got[20];
    EXPECT_TRUE(shown == 0xFF0000u || shown == 0x00FF00u || shown == 0x0000FFu) << std::hex << shown;
    EXPECT_EQ(got[5 * size_t(w) + 27], shown);
    EXPECT_EQ(got[28], kNavy);
}

// PlayAnim plays a gifsicle-optimised GIF at its own delays and leaves its
// last frame (ImageMagick's coalesced frame); with layers on,
// DisplayAnimFrame, NextFrame and TranslateLayer show the frames they
// name where they name.
TEST(AnimRun, PlayAnimAndAnimLayers) {
    vltest::TempDir temp("vlplayanimrun");
    const std::string& dir = temp.path();
    MakeFixtures(dir);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Shell("convert " + dir + "/anim.gif -coalesce +adjoin -depth 8 rgb:" + dir + "/c%d.rgb"), 0);
    std::vector<std::vector<uint32_t>> coalesced;
    for (int i = 0; i < 5; i++) {
        coalesced.push_back(RawPixels(ReadBytes(dir + "/c" + std::to_string(i) + ".rgb"), 3, 0, 2));
        ASSERT_EQ(coalesced.back().size(), 40u * 30u);
    }
    std::string program = ".line 1\n";
    program += Call("loadanim", {"#1", "\"anim.gif\""});
    program += Call("playanim", {"#1", "#0", "#0", "#-4"}) + Call("savesnapshot", {"\"played.bmp\"", "#1"});
    program += Call("cls", {}) + Call("enablelayers", {});
    program += Call("displayanimframe", {"#1", "#10", "#10", "#2"}) + Call("savesnapshot", {"\"layer2.bmp\"", "#1"});
    program += Call("nextframe", {"#1"}) + Call("savesnapshot", {"\"layer3.bmp\"", "#1"});
    program += Call("translatelayer", {"#1", "#20", "#5"}) + Call("savesnapshot", {"\"moved.bmp\"", "#1"});
    program += "        RETURN    r0 1\n";
    std::string output;
    ASSERT_EQ(AssembleAndRun(dir, "play.vla", program, {NavyDisplayNode(100, 60)}, &output), 0) << output;

    // The 40 x 30 frame at (x, y) of a 100 x 60 snapshot, navy around it.
    auto expectFrame = [&](const char* file, const std::vector<uint32_t>& frame, int x0, int y0) {
        int w = 0, h = 0;
        std::vector<uint32_t> got;
        ASSERT_TRUE(ReadBmp(dir + "/" + file, &w, &h, &got)) << file;
        ASSERT_EQ(w, 100);
        ASSERT_EQ(h, 60);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const bool inside = x >= x0 && x < x0 + 40 && y >= y0 && y < y0 + 30;
                const uint32_t want = inside ? frame[size_t(y - y0) * 40 + size_t(x - x0)] : kNavy;
                ASSERT_EQ(got[size_t(y) * 100 + size_t(x)], want) << file << " " << x << "," << y;
            }
        }
    };
    expectFrame("played.bmp", coalesced[4], 0, 0);
    expectFrame("layer2.bmp", coalesced[1], 10, 10);
    expectFrame("layer3.bmp", coalesced[2], 10, 10);
    expectFrame("moved.bmp", coalesced[2], 30, 15);
}

}  // namespace
