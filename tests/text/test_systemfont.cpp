// System fonts: contents files found under rewritten names, system-drawn
// bitmap fonts and their companions, outline fonts through the built-in
// "ft2" glyph engine (the measure cache, kerning, italic as the engine's
// shear, scaling, pixels), otag files that do not open, and families that
// fontconfig knows.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/fontfixtures.h"
#include "text/bitmapfont.h"
#include "text/builtinfonts.h"
#include "text/freetypefont.h"
#include "text/glyphengine.h"
#include "text/systemfont.h"
#include "text/text_fixture.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using texttest::Bitmap;
using texttest::FontTest;
using texttest::Plane;
using vltest::AmigaFont;

// A monospaced font of the given height: "A" and "B" 6 wide, the
// not-defined glyph a box.
AmigaFont Mono(int height) {
    AmigaFont f;
    f.ySize = height;
    f.baseline = height - 3;
    f.xSize = 7;
    f.loChar = 'A';
    f.hiChar = 'B';
    std::vector<std::string> a(size_t(height), "#....#"), b(size_t(height), "######"), box(size_t(height), "#....#");
    a[0] = "######";
    box.front() = box.back() = "######";
    f.glyphs = {a, b, box};
    return f;
}

class SystemFontTest : public FontTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir + "/Foo");
        vltest::WriteBytes(dir + "/Foo.font", vltest::ContentsFile({{"Foo/12", 12}, {"Foo/11", 11}}));
        vltest::WriteBytes(dir + "/Foo/12", Mono(12).SizeFile());
        vltest::WriteBytes(dir + "/Foo/11", Mono(10).SizeFile());  // not the size it claims
        AmigaFont colour = Mono(2);
        colour.style = 0x40;
        colour.glyphs = {{"0123", "3210"}, {"11", "11"}, {"22", "22"}};
        std::filesystem::create_directories(dir + "/Col");
        vltest::WriteBytes(dir + "/Col.font", vltest::ContentsFile({{"Col/2", 2}}));
        vltest::WriteBytes(dir + "/Col/2", colour.SizeFile());

        vera = dir + "/vera.ttf";
        vltest::WriteBytes(vera, std::vector<uint8_t>(kVeraSans, kVeraSans + sizeof kVeraSans));
        Outline("Foo oblique", vltest::OTagFile("ft2", vera));
        Outline("Half", vltest::OTagFile("ft2", vera, 1u << 16 | 2));  // y-size factor 1/2
        Outline("Bullet", vltest::OTagFile("bullet", vera));
        Outline("Nofile", vltest::OTagFile("ft2", dir + "/missing.ttf"));
        ASSERT_EQ(AddFontPathDirectory(dir.c_str()), 0);
    }
    void Outline(const std::string& name, const std::vector<uint8_t>& otag) {
        vltest::WriteBytes(dir + "/" + name + ".font", vltest::ContentsFile({}, 0x0F03));
        vltest::WriteBytes(dir + "/" + name + ".otag", otag);
    }
    vlFont* Native(const char* name, int32_t size, int* err = nullptr) {
        return Open(name, size, FONTENGINE_NATIVE, 1, 0, err);
    }
    vltest::TempDir temp{"vlsystemfont"};
    const std::string& dir = temp.path();
    std::string vera;
};

TEST_F(SystemFontTest, BitmapFontsAreDrawnByTheirCompanion) {
    vlFont* font = Native("Foo regular", 12);  // found as "Foo"
    ASSERT_NE(font, nullptr) << ErrorStringBuffer;
    EXPECT_EQ(font->engine, FONTKIND_BITMAP);
    EXPECT_EQ(font->systemDrawn, 1);
    EXPECT_STREQ(font->name, "Foo regular");
    ASSERT_NE(font->companion, nullptr);
    EXPECT_EQ(font->companion->engine, FONTKIND_BITMAP);
    EXPECT_EQ(font->companion->systemDrawn, 0);
    EXPECT_EQ(font->height, 12);
    EXPECT_EQ(font->baseline, 9);
    EXPECT_EQ(font->scalable, 0);
    // The system's extent: maxY is the font's height - 1.
    const vlTextExtent e = Measure(font, "AB");
    EXPECT_EQ(e.width, 14);
    EXPECT_EQ(e.minX, 0);
    EXPECT_EQ(e.maxX, 13);
    EXPECT_EQ(e.minY, -9);
    EXPECT_EQ(e.maxY, 11);
    EXPECT_EQ(GetFontKerning(font, "AB", 0, 0), 0);
    // Drawn as the companion draws.
    Bitmap a(20, 14), b(20, 14);
    const vlTextClip clip = {0, 0, 20, 14};
    RenderText(font, a.get(), nullptr, 1, 1, "AB?", 3, 0, 0, &clip, 0xFF0000);
    RenderText(font->companion, b.get(), nullptr, 1, 1, "AB?", 3, 0, 0, &clip, 0xFF0000);
    for (int y = 0; y < 14; y++)
        for (int x = 0; x < 20; x++) ASSERT_EQ(a.At(x, y), b.At(x, y));
    EXPECT_EQ(a.At(1, 1), 0xFF0000u);

    // Only the exact size opens: 13 has no entry, 11's file is of another
    // height.
    int err = 0;
    for (int32_t size : {13, 11}) {
        EXPECT_EQ(Native("Foo", size, &err), nullptr) << size;
        EXPECT_EQ(err, ERR_OPENFONT);
    }
    // A colour font is the own engine's.
    vlFont* colour = Native("Col", 2);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->engine, FONTKIND_COLORBITMAP);
    EXPECT_EQ(colour->systemDrawn, 0);
}

TEST_F(SystemFontTest, OutlineFontsByRewrittenNames) {
    // "Foo regular oblique" is looked up as "Foo oblique".
    for (const char* name : {"Foo oblique", "Foo regular oblique", "Foo plain oblique", "Foo Book Oblique"}) {
        vlFont* font = Native(name, 20);
        ASSERT_NE(font, nullptr) << name;
        EXPECT_EQ(font->engine, FONTKIND_OUTLINE);
        EXPECT_STREQ(font->name, name);
        EXPECT_EQ(font->scalable, 1);
        EXPECT_EQ(font->antiAlias, 1);
        EXPECT_EQ(font->height, 20);
        EXPECT_GT(font->baseline, 10);
        EXPECT_LT(font->baseline, 20);
    }
    int err = 0;
    for (const char* name : {"Foo italic", "Foo regular italic", "Bullet", "Nofile", "Nothing at all"}) {
        EXPECT_EQ(Native(name, 20, &err), nullptr) << name;
        EXPECT_EQ(err, ERR_OPENFONT);
    }
    // The y-size factor scales the point height.
    vlFont* half = Native("Half", 40);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(static_cast<vlOutlineFont*>(half->engineData)->pointHeight, 20);
    EXPECT_EQ(half->height, 40);
}

// Otag files are checked before anything of them is used.
TEST_F(SystemFontTest, MalformedOTagFiles) {
    const std::vector<uint8_t> good = vltest::OTagFile("ft2", vera);
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(good);
    vltest::PutU32(bad.back(), 0, 0x80001002);  // not the file identifier
    bad.push_back(good);
    vltest::PutU32(bad.back(), 4, uint32_t(good.size() + 1));  // the wrong size
    bad.push_back(good);
    vltest::PutU32(bad.back(), 12, uint32_t(good.size()));  // the engine name past the end
    bad.push_back(good);
    vltest::PutU32(bad.back(), 8, 0x80001011);  // no engine tag
    bad.push_back({0x80, 0x00});
    for (size_t i = 0; i < bad.size(); i++) {
        Outline("Bad", bad[i]);
        int err = 0;
        EXPECT_EQ(Native("Bad", 20, &err), nullptr) << i;
        EXPECT_EQ(err, ERR_OPENFONT);
    }
    Outline("Bad", good);
    EXPECT_NE(Native("Bad", 20), nullptr);
}

TEST_F(SystemFontTest, MeasureCacheContinuesTheLastText) {
    vlFont* font = Native("Foo oblique", 24);
    ASSERT_NE(font, nullptr);
    // Glyphs loaded; measuring renders none.
    const uint64_t rendered = GlyphEngineMapsMade;
    auto loads = [&](const std::string& text, uint32_t style = TEXTSTYLE_NORMAL) {
        const uint64_t before = GlyphEngineGlyphsLoaded;
        Measure(font, text, style);
        return GlyphEngineGlyphsLoaded - before;
    };
    EXPECT_EQ(loads("Hello"), 5u);
    EXPECT_EQ(loads("Hello world"), 6u);  // six characters more
    EXPECT_EQ(loads("Hello world!"), 1u);
    EXPECT_EQ(loads("Hello"), 5u);        // not a continuation
    // Another style or encoding is measured afresh.
    EXPECT_EQ(loads("Hello world", TEXTSTYLE_BOLD), 11u);
    const uint64_t before = GlyphEngineGlyphsLoaded;
    Measure(font, "Hello world!", TEXTSTYLE_BOLD, ENCODING_UTF8);
    EXPECT_EQ(GlyphEngineGlyphsLoaded - before, 12u);
    // After a scale change the whole text again.
    EXPECT_EQ(loads("Hello"), 5u);
    ScaleFont(font, 2.0, 2.0);
    EXPECT_EQ(loads("Hello world"), 11u);
    // A text with a NUL continues only where all of its bytes match.
    Measure(font, "x");
    const std::string tu("T\0U", 3), tvw("T\0VW", 4);
    const int32_t fresh = Measure(font, tvw).width;
    Measure(font, tu);
    EXPECT_EQ(Measure(font, tvw).width, fresh);
    Measure(font, tu);
    EXPECT_EQ(loads(tu + "V"), 1u);
    // A long text is not kept.
    const std::string longText(1100, 'x');
    loads(longText.c_str());
    EXPECT_EQ(loads((longText + "x").c_str()), 1101u);
    EXPECT_EQ(GlyphEngineMapsMade, rendered);
}

TEST_F(SystemFontTest, OutlineMeasuresKernsAndScales) {
    vlFont* font = Native("Foo oblique", 30);
    ASSERT_NE(font, nullptr);
    const vlTextExtent blank = Measure(font, " ");
    EXPECT_GT(blank.width, 0);
    EXPECT_EQ(blank.minX, 0);
    EXPECT_EQ(blank.maxY, 0);
    const vlTextExtent e = Measure(font, "Hg");
    EXPECT_LT(e.minY, 0);
    EXPECT_GT(e.maxY, 0);
    // "AV" is -131 units of 2048 in Vera Sans, in pixels at the size.
    const int32_t kern = -int32_t(int64_t{30} * (131 * 65536 / 2048) / 65536);
    EXPECT_EQ(GetFontKerning(font, "AV", 0, 0), kern);
    EXPECT_EQ(GetFontKerning(font, "AVA", 0, 0), 0);
    EXPECT_LT(Measure(font, "AV").width, Measure(font, "A").width + Measure(font, "V").width);

    const int32_t baseline = font->baseline;
    ScaleFont(font, 2.0, 3.0);
    EXPECT_EQ(font->height, 90);
    EXPECT_GT(font->baseline, 2 * baseline);
    const int32_t wide = Measure(font, "Hello").width;
    ScaleFont(font, 1.0, 1.0);
    EXPECT_EQ(font->height, 30);
    EXPECT_EQ(font->baseline, baseline);
    EXPECT_NEAR(wide, 2 * Measure(font, "Hello").width, 4);
}

// ITALIC is the engine's own shear: the stem of "l" leans right.
TEST_F(SystemFontTest, ItalicIsTheEnginesShear) {
    vlFont* font = Native("Foo oblique", 40);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetOutlineFontAttr(font, TEXTSTYLE_ITALIC), 1);
    EXPECT_EQ(GetOutlineFontAttr(font, TEXTSTYLE_BOLD), 1);
    EXPECT_EQ(GetOutlineFontAttr(font, TEXTSTYLE_UNDERLINED), 0);
    // A FreeType face obliques its glyphs itself.
    EXPECT_EQ(GetOutlineFontAttr(Open("Bitstream Vera Sans", 40, FONTENGINE_INBUILT), TEXTSTYLE_ITALIC), 1);
    auto lean = [&](uint32_t style) {
        Plane plane(80, 60, false);
        RenderText(font, plane.get(), nullptr, 20, 5, "l", 1, style, 0, nullptr, RENDERMODE_PLANE);
        auto leftmost = [&](int y) {
            for (int x = 0; x < 80; x++)
                if (plane.Bit(x, y)) return x;
            return -1;
        };
        int top = -1, bottom = -1;
        for (int y = 0; y < 60; y++) {
            if (leftmost(y) < 0) continue;
            if (top < 0) top = y;
            bottom = y;
        }
        return leftmost(top) - leftmost(bottom);
    };
    EXPECT_EQ(lean(TEXTSTYLE_NORMAL), 0);
    EXPECT_GT(lean(TEXTSTYLE_ITALIC), 5);
    EXPECT_GT(Measure(font, "l", TEXTSTYLE_BOLD).width, Measure(font, "l").width);
}

// The engine's glyphs are FreeType's at the point size, placed by the
// outline pen rule.
TEST_F(SystemFontTest, OutlinePixels) {
    const int32_t size = 26;
    vlFont* font = Native("Foo oblique", size);
    ASSERT_NE(font, nullptr);
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_UInt version = TT_INTERPRETER_VERSION_35;
    FT_Property_Set(library, "truetype", "interpreter-version", &version);
    FT_Face face;
    FT_New_Memory_Face(library, kVeraSans, sizeof kVeraSans, 0, &face);
    FT_Set_Char_Size(face, 0, size * 64, 72, 72);
    const std::string text = "AVa g";
    for (bool aa : {false, true}) {
        const int32_t w = 200, h = 50, x = 4, y = 6;
        Plane plane(w, h, aa), expected(w, h, aa);
        RenderText(font, plane.get(), nullptr, x, y, text.data(), int32_t(text.size()),
                   aa ? uint32_t(TEXTSTYLE_ANTIALIAS) : 0u, 0, nullptr, RENDERMODE_PLANE);
        int64_t pen = x;
        for (size_t i = 0; i < text.size(); i++) {
            const FT_UInt index = FT_Get_Char_Index(face, uint8_t(text[i]));
            FT_Vector k = {0, 0};
            if (i + 1 < text.size()) FT_Get_Kerning(face, index, FT_Get_Char_Index(face, uint8_t(text[i + 1])), FT_KERNING_UNSCALED, &k);
            ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT), 0);
            ASSERT_EQ(FT_Render_Glyph(face->glyph, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO), 0);
            const FT_Bitmap& b = face->glyph->bitmap;
            ASSERT_TRUE(expected.Put(pen + face->glyph->bitmap_left, y + font->baseline - face->glyph->bitmap_top,
                                     b.buffer, b.pitch, b.width, b.rows));
            FT_Fixed units = 0;
            FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &units);
            const int64_t width = int64_t{units} * 65536 / face->units_per_EM;
            const int64_t kern = -int64_t{k.x} * 65536 / face->units_per_EM;
            pen += (width - kern) * size / 65536;
        }
        EXPECT_TRUE(plane.SameInk(expected)) << (aa ? "anti-aliased" : "mono");
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// A glyph too large to render whole is rendered only in the part that
// shows, with the pixels of the whole glyph (monochrome: up to two edge
// pixels, as FreeType's own bitmaps of other sizes differ), and measured
// with no glyph map rendered at all: plain, bold, slanted and scaled, cut
// by the clip and by the destination.
TEST_F(SystemFontTest, LargeGlyphsAreDrawnWhereTheyShow) {
    vlFont* font = Native("Foo oblique", 60);
    ASSERT_NE(font, nullptr);
    const vlTextClip clip = {30, 20, 90, 50};
    const std::string text = "AVoWgj\xe9";
    const std::pair<uint32_t, double> styles[] = {
        {TEXTSTYLE_NORMAL, 1.0}, {TEXTSTYLE_BOLD, 1.0}, {TEXTSTYLE_ITALIC, 1.0}, {TEXTSTYLE_NORMAL, 1.7}};
    for (const auto& [style, scale] : styles) {
        ScaleFont(font, scale, scale * 0.8);
        for (const uint32_t aa : {uint32_t(TEXTSTYLE_ANTIALIAS), 0u}) {
            for (const auto& [x, y, cut] : {std::tuple{-40, -35, false}, std::tuple{20, 10, false},
                                            std::tuple{110, 60, false}, std::tuple{-10, 0, true}}) {
                SCOPED_TRACE("style " + std::to_string(style | aa) + " scale " + std::to_string(scale) + " at " +
                             std::to_string(x) + "," + std::to_string(y) + (cut ? " clipped" : ""));
                const vlTextClip* within = cut ? &clip : nullptr;
                FreeTypeWholeGlyphBytes = UINT64_MAX;
                const texttest::DrawnText whole(font, text, style | aa, 0, x, y, within, 160, 100);
                FreeTypeWholeGlyphBytes = 0;
                const uint64_t maps = GlyphEngineMapsMade;
                const texttest::DrawnText parts(font, text, style | aa, 0, x, y, within, 160, 100);
                FreeTypeWholeGlyphBytes = kWholeGlyphBytes;
                EXPECT_EQ(GlyphEngineMapsMade, maps);  // none rendered whole
                parts.ExpectSame(whole, aa ? 0 : 2);
            }
        }
    }
}

// A name without a contents file is a fontconfig family; a substitute for
// an unknown family is no match.
TEST_F(SystemFontTest, FontconfigFamilies) {
    for (const char* name : {"Fcfam", "fcfam", "Fcfam Bold", "Fcfam Regular Italic"}) {
        vlFont* font = Native(name, 18);
        ASSERT_NE(font, nullptr) << name;
        EXPECT_EQ(font->engine, FONTKIND_OUTLINE);
        EXPECT_STREQ(font->name, name);
        EXPECT_GT(Measure(font, "Ab").width, 0);
    }
    int err = 0;
    for (const char* name : {"Nosuchfamily", "Fcfa", "Bold"}) {
        EXPECT_EQ(Native(name, 18, &err), nullptr) << name;
        EXPECT_EQ(err, ERR_OPENFONT);
    }
}

}  // namespace
