// End to end: the built VantaloomPlayer, headless, runs an applet that
// preloads a font, prints with tags and tabs, draws with the preloaded Sans,
// wraps topaz text and writes in a bitmap font linked into the applet, then
// saves its display with SaveSnapshot. The golden picture is drawn here from
// the topaz glyphs, FreeType's own rendering of the same texts and the
// linked font's glyph drawings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "support/bmpfile.h"
#include "support/fontfixtures.h"
#include "support/tempdir.h"
#include "text/font.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

constexpr int kWidth = 160, kHeight = 64;
constexpr uint32_t kBackground = 0x000080;

const char kTextApplet[] = R"(
.line 1
        GETGLOBAL r0 "addtab"
        LOADK     r1 #64
        CALL      r0 2 1
        GETGLOBAL r0 "print"
        LOADK     r1 "Hi[color=$FF0000]red[/color]\tb"
        CALL      r0 2 1
        GETGLOBAL r0 "usefont"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "textout"
        LOADK     r1 #0
        LOADK     r2 #12
        LOADK     r3 "Sans"
        CALL      r0 4 1
        GETGLOBAL r0 "setfont"
        LOADK     r1 ":::default_bitmap"
        LOADK     r2 #8
        CALL      r0 3 1
        GETGLOBAL r0 "textout"
        LOADK     r1 #80
        LOADK     r2 #40
        LOADK     r3 "ab cd"
        LOADK     r4 #-90000
        LOADK     r5 #20
        CALL      r0 6 1
        GETGLOBAL r0 "setfont"
        LOADK     r1 "Foo.font"
        LOADK     r2 #6
        CALL      r0 3 1
        GETGLOBAL r0 "textout"
        LOADK     r1 #2
        LOADK     r2 #40
        LOADK     r3 "ABCDA"
        CALL      r0 4 1
        GETGLOBAL r0 "savesnapshot"
        LOADK     r1 "display.bmp"
        LOADK     r2 #1
        CALL      r0 3 1
        RETURN    r0 1
)";

using vltest::BMPPixel;
using vltest::LE32;

// The linked font "Foo": proportional, with kerning; "D" has no glyph of
// its own and takes the last one.
vltest::AmigaFont LinkedFont() { return vltest::ProportionalFont(); }

// Links the font into the applet: "::font:Foo" holds the linked-font header
// (flags 0: the player's own engine) and the contents file, whose one entry
// names the size file, linked as "Foo/6", by its offset in the applet.
void LinkFont(vlpack::AppletBuilder* b, size_t sizeFileAt) {
    const std::vector<uint8_t> sizeFile = LinkedFont().SizeFile();
    const std::string entry = ":::chunk" + std::to_string(sizeFileAt) + ":" + std::to_string(sizeFile.size()) + "*Foo6/";
    // The header's flags word (0), then the contents file.
    std::vector<uint8_t> data = vltest::ContentsFile({{entry, 6}});
    data.insert(data.begin(), 4, uint8_t(0));
    b->Linked({{"::font:Foo", data, false}, {"Foo/6", sizeFile, false}});
}

// Draws text in the linked font from its glyph drawings: each glyph at the
// pen moved by its kerning, then the pen moves by its spacing.
void DrawLinkedText(vlBitMap* into, int x, int y, const std::string& text, uint32_t colour) {
    const vltest::AmigaFont f = LinkedFont();
    int pen = x;
    for (const char c : text) {
        const size_t i = (c >= f.loChar && c <= f.hiChar) ? size_t(c - f.loChar) : f.glyphs.size() - 1;
        pen += f.kerning[i];
        for (size_t row = 0; row < f.glyphs[i].size(); row++)
            for (size_t col = 0; col < f.glyphs[i][row].size(); col++)
                if (f.glyphs[i][row][col] == '#') WriteVLPixel(into, pen + int(col), y + int(row), colour, 0);
        pen += f.spacing[i];
    }
}

TEST(TextRun, PrintAndTextOutInAnAppletMatchTheGoldenPicture) {
    vltest::TempDir temp("vltextrun");
    const std::string& dir = temp.path();
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + kTextApplet, "text.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    vlpack::DisplayRecord record;
    record.width = kWidth;
    record.height = kHeight;
    record.color = kBackground;
    vlpack::PreloadNode display;
    display.kind = 10;
    display.id = 1;
    display.hasName = false;
    display.record = record.Bytes(vlpack::Version{});
    vlpack::PreloadNode font;
    font.kind = 9;
    font.id = 1;
    font.name = ":::default_sans";
    font.value1 = 12;
    b.Preload({font, display});
    // The size file's offset does not depend on the entry's text (the entry
    // is 260 bytes either way): pack once to find it, then for real.
    vlpack::AppletBuilder trial = b;
    LinkFont(&trial, 0);
    const std::vector<uint8_t> firstTry = trial.Finish(chunk.bytes);
    const std::vector<uint8_t> sizeFile = LinkedFont().SizeFile();
    const size_t sizeFileAt =
        size_t(std::search(firstTry.begin(), firstTry.end(), sizeFile.begin(), sizeFile.end()) - firstTry.begin());
    ASSERT_LT(sizeFileAt, firstTry.size());
    LinkFont(&b, sizeFileAt);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    std::ofstream(dir + "/text.vla", std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));

    const std::string command = "cd '" + dir + "' && VANTALOOM_HEADLESS=1 '" + VL_PLAYER_PATH +
                                "' -QUIET text.vla >stdout.txt 2>stderr.txt </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir + "/stderr.txt").rdbuf();
    const std::vector<uint8_t> picture = vltest::ReadFileBytes(dir + "/display.bmp");
    ASSERT_EQ(picture.size(), 54u + size_t(kHeight) * kWidth * 3);

    // The golden picture.
    vlBitMap* golden = AllocVLBitMap(kWidth, kHeight, 0);
    ASSERT_NE(golden, nullptr);
    RectFill(golden, 0, 0, kWidth, kHeight, kBackground);
    vlFont* topaz = nullptr;
    ASSERT_EQ(GetDefaultFont(&topaz), 0);
    auto draw = [&](vlFont* f, int x, int y, const char* text, uint32_t colour) {
        RenderText(f, golden, nullptr, x, y, text, int32_t(std::strlen(text)), 1, 0, nullptr, int32_t(colour));
    };
    draw(topaz, 0, 0, "Hi", 0xFFFFFF);
    draw(topaz, 16, 0, "red", 0xFF0000);
    draw(topaz, 64, 0, "b", 0xFFFFFF);  // the tab stop
    draw(topaz, 80, 40, "ab", 0xFFFFFF);
    draw(topaz, 80, 48, "cd", 0xFFFFFF);  // wrapped at 20 pixels
    vlFont* sans = nullptr;
    ASSERT_EQ(OpenFontObject("Bitstream Vera Sans", 12, 4, 1, 0, &sans), 0);
    draw(sans, 0, 12, "Sans", 0xFFFFFF);
    DrawLinkedText(golden, 2, 40, "ABCDA", 0xFFFFFF);

    int differing = 0, ink = 0;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            const uint32_t want = ReadVLPixel(golden, x, y, 0);
            ink += want != kBackground;
            if (BMPPixel(picture, x, y) != want && differing++ < 10)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << BMPPixel(picture, x, y) << " not " << want;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(ink, 100);
    CloseFontObject(sans);
    FreeVLBitMap(golden);
    FreeAllFonts();
}

}  // namespace
