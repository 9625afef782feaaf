// End to end: the built VantaloomPlayer, headless, runs an applet that
// creates, copies, scales, turns and shows text objects in topaz, without
// and with layers, and saves its display; the golden picture is drawn here
// from the topaz glyphs (doubled by hand, turned by the pixel engine). A
// second applet reads a line typed into its window and prints it.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "platform/bitmap.h"
#include "display/drawtags.h"
#include "platform/pblit.h"
#include "support/tempdir.h"
#include "text/font.h"
#include "vlasm.h"

namespace {

constexpr int kWidth = 160, kHeight = 80;
constexpr uint32_t kWhite = 0xFFFFFF, kYellow = 0xFFFF00;

// Assembles the program and packs it with the display as dir/file.
void Pack(const std::string& dir, const std::string& file, const std::string& program) {
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, file);
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, file, chunk.bytes, {NavyDisplayNode(kWidth, kHeight)});
}

using Ink = std::vector<std::vector<bool>>;

// A topaz text as a text object holds it (as wide as its characters, one
// pixel taller than the font): the pixels that are ink.
Ink TopazInk(const char* text) {
    vlFont* topaz = nullptr;
    EXPECT_EQ(GetDefaultFont(&topaz), 0);
    const int w = int(std::strlen(text)) * 8, h = 9;
    vlBitMap* b = AllocVLBitMap(w, h, 0);
    RectFill(b, 0, 0, w, h, 0);
    RenderText(topaz, b, nullptr, 0, 0, text, int32_t(std::strlen(text)), 1, 0, nullptr, 0xFFFFFF);
    Ink ink(size_t(h), std::vector<bool>(size_t(w), false));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ink[size_t(y)][size_t(x)] = ReadVLPixel(b, x, y, 0) != 0;
    FreeVLBitMap(b);
    return ink;
}

// The ink turned by the pixel engine about its top-left corner.
Ink Turned(const Ink& ink, double degrees) {
    InstallBitmapServices();  // the pixel engine's planes and locks
    const int h = int(ink.size()), w = int(ink[0].size());
    vlBitMap* b = AllocVLBitMap(w, h, 0);
    vlPlane* mask = AllocMaskBitMap(b, w, h, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (ink[size_t(y)][size_t(x)]) mask->memory[size_t(y) * size_t(mask->bytesPerRow) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    vlDrawTransform t{};
    SetupTransformMatrix(&t, 0, 0, w, h, 1.0, 1.0, degrees);
    const double anchor[2] = {0.0, 0.0};
    vlBitMap* tb = nullptr;
    vlPlane* tm = nullptr;
    int32_t x = 0, y = 0, tw = 0, th = 0;
    EXPECT_EQ(ComputeTransformedSize(nullptr, VL_TRANSFORM_RASTER, nullptr, b, mask, nullptr, 0, 0, 0, 0, w, h, anchor,
                                     t.matrix, 0, &tb, &tm, nullptr, &x, &y, &tw, &th),
              0);
    Ink out(size_t(th), std::vector<bool>(size_t(tw), false));
    for (int j = 0; j < th; j++)
        for (int i = 0; i < tw; i++)
            out[size_t(j)][size_t(i)] = (tm->memory[size_t(j) * size_t(tm->bytesPerRow) + size_t(i / 8)] >> (7 - i % 8)) & 1;
    FreeVLBitMap(b);
    FreeMaskBitMap(mask);
    FreeVLBitMap(tb);
    FreeMaskBitMap(tm);
    return out;
}

// Puts the ink into the picture at (x, y), each pixel scale x scale.
void Put(std::vector<uint32_t>* picture, const Ink& ink, int x, int y, uint32_t colour, int scale = 1) {
    const int h = int(ink.size()), w = int(ink[0].size());
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            if (!ink[size_t(j)][size_t(i)]) continue;
            for (int dy = 0; dy < scale; dy++)
                for (int dx = 0; dx < scale; dx++)
                    (*picture)[size_t(y + j * scale + dy) * kWidth + size_t(x + i * scale + dx)] = colour;
        }
    }
}

TEST(TextObjectRun, TextObjectsWithoutAndWithLayersMatchTheGoldenPicture) {
    vltest::TempDir temp("vltextobjectrun");
    const std::string& dir = temp.path();
    const std::string program =
        Call("createtextobject", {"#1", "\"Hi\""}) + Call("displaytextobject", {"#1", "#4", "#4"}) +
        Call("copytextobject", {"#1", "#2"}) + Call("scaletextobject", {"#2", "\"200%\"", "#100000"}) +
        Call("displaytextobject", {"#2", "#4", "#20"}) + Call("copytextobject", {"#1", "#3"}) +
        Call("rotatetextobject", {"#3", "#540"}) + Call("displaytextobject", {"#3", "#40", "#4"}) +
        Call("enablelayers", {}) + Call("setfontcolor", {"#16776960"}) +
        Call("createtextobject", {"#4", "\"ab\""}) + Call("displaytextobject", {"#4", "#40", "#40"}) +
        Call("displaytextobject", {"#2", "#80", "#20"}) +
        Call("displaytextobject", {"#4", "#80", "#50", "{scalex #2 scaley #2}"}) +
        Call("savesnapshot", {"\"display.bmp\"", "#1"}) + "        RETURN    r0 1\n";
    Pack(dir, "textobjects.vla", program);
    std::string output;
    ASSERT_EQ(RunHeadlessPlayer(dir, "textobjects.vla", &output), 0) << output;
    int w = 0, h = 0;
    std::vector<uint32_t> picture;
    ASSERT_TRUE(ReadBmp(dir + "/display.bmp", &w, &h, &picture));
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);

    std::vector<uint32_t> golden(size_t(kWidth) * kHeight, kNavy);
    const auto hi = TopazInk("Hi"), ab = TopazInk("ab");
    Put(&golden, hi, 4, 4, kWhite);
    Put(&golden, hi, 4, 20, kWhite, 2);
    Put(&golden, Turned(hi, 180), 40, 4, kWhite);
    Put(&golden, ab, 40, 40, kYellow);
    Put(&golden, hi, 80, 20, kWhite, 2);
    Put(&golden, ab, 80, 50, kYellow, 2);
    int differing = 0;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            const uint32_t got = picture[size_t(y) * kWidth + size_t(x)], want = golden[size_t(y) * kWidth + size_t(x)];
            if (got != want && differing++ < 10) ADD_FAILURE() << x << "," << y << ": " << std::hex << got << " not " << want;
        }
    }
    EXPECT_EQ(differing, 0);
    FreeAllFonts();
}

TEST(TextObjectRun, AnAppletReadsATypedLine) {
    vltest::TempDir temp("vllineinputrun");
    const std::string& dir = temp.path();
    const std::string program = "        GETGLOBAL r0 \"inkeystr\"\n        LOADK     r1 #0\n        CALL      r0 2 2\n"
                                "        GETGLOBAL r1 \"debugprint\"\n        LOADK     r2 \"typed:\"\n"
                                "        MOVE      r3 r0\n        CALL      r1 3 1\n        RETURN    r0 1\n";
    Pack(dir, "typed.vla", program);
    std::ofstream(dir + "/keys.txt") << "hello worle\bd\n";
    const std::string command = "cd '" + dir + "' && VANTALOOM_HEADLESS=1 VANTALOOM_TYPED_INPUT=keys.txt timeout 60 '" +
                                VL_PLAYER_PATH + "' -QUIET -DEBUGDEVICE @stdout typed.vla 2>&1 </dev/null";
    FILE* player = popen(command.c_str(), "r");
    ASSERT_NE(player, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player)) > 0;) output.append(buffer, got);
    EXPECT_EQ(pclose(player), 0) << output;
    EXPECT_EQ(output, "typed: hello world\n");
}

}  // namespace
