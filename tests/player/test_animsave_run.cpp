// End to end: the built VantaloomPlayer, headless, runs an applet that
// loads a GIF of up to 255 colours a frame, saves it with SaveAnim as a
// GIF and as a Motion JPEG AVI, loads both back and saves their frames
// through GetAnimFrame and SaveBrush, and does the same with the frames of
// an IFF ANIM written by the test ANIM writer. GIF frames must come back
// exactly, AVI frames as djpeg decodes the file's chunks, IFF frames as
// their sources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "applet_script.h"
#include "media/animiff_fixture.h"
#include "media/avi_fixture.h"
#include "navy_display.h"
#include "support/tempdir.h"

namespace {

constexpr int kW = 15, kH = 17;

// Frame k's 255 colours, all centres of the colour reduction's cells (so
// a saved GIF keeps them), no two alike.
std::vector<uint32_t> GifFrame(int k) {
    std::vector<uint32_t> out;
    for (int i = 0; i < kW * kH; i++) {
        const uint32_t r = uint32_t((i + k * 7) % 32), g = uint32_t(i / 32 + k * 8), b = uint32_t((i * 3 + k) % 32);
        out.push_back((r * 8 + 4) << 16 | (g * 4 + 2) << 8 | (b * 8 + 4));
    }
    return out;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

TEST(AnimSaveRun, SavesGifAndAviAndReadsAnIffAnim) {
    vltest::TempDir temp("vlanimsaverun");
    const std::string& dir = temp.path();
    std::string frames;
    for (int k = 0; k < 3; k++) {
        const std::string f = dir + "/f" + std::to_string(k) + ".ppm";
        animiff::WritePpm(f, GifFrame(k), kW, kH);
        frames += " " + f;
    }
    ASSERT_EQ(avitest::Shell("convert -delay 10" + frames + " " + dir + "/src.gif"), 0);

    // The IFF ANIM: a film of 4 frames in 8 colours, deltas of method 5.
    const int32_t w = 24, h = 12, depth = 3;
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 8; i++) palette.push_back(0x203040u * (i + 1) & 0xFFFFFF);
    const auto film = animiff::FilmPens(w, h, depth, 4, w);
    std::vector<animiff::Bytes> planes;
    for (const auto& p : film) planes.push_back(animiff::ToPlanes(p, w, h, depth));
    std::vector<animiff::Bytes> deltas;
    for (size_t k = 1; k < planes.size(); k++)
        deltas.push_back(animiff::DeltaForm(animiff::Anhd{5, 1, 0, 3},
                                            animiff::EncodeDelta(5, 0, 1, planes[k - 1], planes[k], w, h, depth)));
    const std::vector<animiff::ChunkEntry> first = {{"BMHD", animiff::Bmhd(w, h, depth, 0)},
                                                    {"CMAP", animiff::Cmap(palette)},
                                                    {"BODY", animiff::Body(planes[0], w, h, depth)}};
    animiff::WriteAll(dir + "/film.anim", animiff::AnimFile(first, {}, deltas));

    std::string program = ".line 1\n";
    program += Call("loadanim", {"#1", Quote("src.gif")});
    program += Call("saveanim", {"#1", Quote("out.gif")});
    program += Call("saveanim", {"#1", Quote("out.avi"), "#1"});
    program += Call("loadanim", {"#2", Quote("out.gif")});
    program += Call("loadanim", {"#3", Quote("out.avi")});
    program += Call("loadanim", {"#4", Quote("film.anim")});
    for (int k = 1; k <= 3; k++) {
        const std::string n = std::to_string(k);
        program += Call("getanimframe", {"#1" + n, "#" + n, "#2"}) + Call("savebrush", {"#1" + n, Quote("g" + n + ".bmp")});
        program += Call("getanimframe", {"#2" + n, "#" + n, "#3"}) + Call("savebrush", {"#2" + n, Quote("a" + n + ".bmp")});
    }
    for (int k = 1; k <= 4; k++) {
        const std::string n = std::to_string(k);
        program += Call("getanimframe", {"#3" + n, "#" + n, "#4"}) + Call("savebrush", {"#3" + n, Quote("i" + n + ".bmp")});
    }
    program += "        RETURN    r0 1\n";
    std::string output;
    ASSERT_EQ(AssembleAndRun(dir, "animsave.vla", program, {NavyDisplayNode(64, 48)}, &output), 0) << output;

    const avitest::Bytes avi = avitest::ReadAll(dir + "/out.avi");
    const auto chunks = avitest::Named(avitest::Walk(avi), "01dc");
    ASSERT_EQ(chunks.size(), 3u);
    int bw = 0, bh = 0;
    std::vector<uint32_t> got;
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(ReadBmp(dir + "/g" + std::to_string(k) + ".bmp", &bw, &bh, &got));
        ASSERT_EQ(bw, kW);
        EXPECT_EQ(got, GifFrame(k - 1));
        avitest::Bytes jpeg = avitest::Data(avi, chunks[size_t(k - 1)]);
        std::memcpy(jpeg.data() + 6, "JFIF", 4);
        ASSERT_TRUE(ReadBmp(dir + "/a" + std::to_string(k) + ".bmp", &bw, &bh, &got));
        EXPECT_EQ(got, avitest::Djpeg(dir, jpeg));
    }
    for (int k = 1; k <= 4; k++) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(ReadBmp(dir + "/i" + std::to_string(k) + ".bmp", &bw, &bh, &got));
        std::vector<uint32_t> expected;
        for (uint8_t p : film[size_t(k - 1)]) expected.push_back(palette[p]);
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
