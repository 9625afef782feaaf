// FreeType faces: the built-in faces, the sizing rule, measuring, pixels
// equal to FreeType's own rendering placed by the pen rule, the glyph
// caches, kerning and scaling.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_GLYPH_H
#include FT_MODULE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "text/builtinfonts.h"
#include "text/freetypefont.h"
#include "text/text_fixture.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using texttest::Bitmap;
using texttest::FontTest;
using texttest::Plane;

vlFreeTypeFont* RecordOf(vlFont* font) { return static_cast<vlFreeTypeFont*>(font->engineData); }

int CachedGlyphs(vlFont* font) {
    int n = 0;
    for (const auto& e : RecordOf(font)->aaCache) n += e.glyph != nullptr;
    for (const auto& e : RecordOf(font)->monoCache) n += e.glyph != nullptr;
    return n;
}

TEST_F(FontTest, BuiltinFacesByNameInAnyCase) {
    struct Case {
        const char* asked;
        const char* name;
    };
    for (const Case& c : {Case{"Bitstream Vera Sans", "Bitstream Vera Sans"},
                          Case{"bitstream vera sans mono", "Bitstream Vera Sans Mono"},
                          Case{"BITSTREAM VERA SERIF", "Bitstream Vera Serif"}}) {
        vlFont* font = Open(c.asked, 16, FONTENGINE_INBUILT);
        ASSERT_NE(font, nullptr) << c.asked;
        EXPECT_STREQ(font->name, c.name);  // "Roman" is a regular style
        EXPECT_EQ(font->engine, FONTKIND_FREETYPE);
        EXPECT_EQ(font->scalable, 1);
        EXPECT_EQ(font->antiAlias, 1);
        EXPECT_EQ(font->height, 16);
        EXPECT_NE(GetFontFace(font), nullptr);
        Close(font);
    }
    EXPECT_EQ(kBuiltinFaces[0].size, 65932u);
    EXPECT_EQ(kBuiltinFaces[1].size, 49224u);
    EXPECT_EQ(kBuiltinFaces[2].size, 60280u);
    // The library keeps only the modules the player uses, and the TrueType
    // interpreter is version 35.
    FT_Library library = FreeTypeLibrary();
    for (const char* kept : {"truetype", "type1", "cff", "t1cid", "psaux", "psnames", "pshinter", "raster1", "sfnt",
                             "smooth"})
        EXPECT_NE(FT_Get_Module(library, kept), nullptr) << kept;
    for (const char* gone : {"autofitter", "pcf", "bdf", "pfr", "type42", "winfonts", "sdf", "ot-svg"})
        EXPECT_EQ(FT_Get_Module(library, gone), nullptr) << gone;
    FT_UInt version = 0;
    EXPECT_EQ(FT_Property_Get(library, "truetype", "interpreter-version", &version), 0);
    EXPECT_EQ(version, TT_INTERPRETER_VERSION_35);
}

// Glyphs that reach 80 pixels above the baseline and 20 below at 100 ppem:
// T = 100, so at 30 the nominal size is 30 and the face is set to 29.
TEST_F(FontTest, SizingRule) {
    const std::string hundred = texttest::kFixtures + "/faces/hundred.ttf";
    vlFont* font = Open(hundred.c_str(), 30, FONTENGINE_INBUILT);
    ASSERT_NE(font, nullptr) << ErrorStringBuffer;
    EXPECT_STREQ(font->name, "Hundred");
    EXPECT_EQ(RecordOf(font)->pixelSize, 30);
    EXPECT_EQ(GetFontFace(font)->size->metrics.x_ppem, 29);
    EXPECT_EQ(font->height, 30);
    EXPECT_EQ(font->unscaledHeight, 30);

    int err = 0;
    const std::string noGlyphs = texttest::kFixtures + "/faces/noglyphs.ttf";
    EXPECT_EQ(Open(noGlyphs.c_str(), 30, FONTENGINE_INBUILT, 1, 0, &err), nullptr);
    EXPECT_EQ(err, ERR_OPENFONT);
    // Sizes whose face would be below one pixel, or beyond FreeType's, and
    // files that are not there.
    for (int32_t size : {0, 1, -5, 100000000}) {
        EXPECT_EQ(Open(hundred.c_str(), size, FONTENGINE_INBUILT, 1, 0, &err), nullptr) << size;
        EXPECT_EQ(err, ERR_OPENFONT);
    }
    EXPECT_NE(Open(hundred.c_str(), 2, FONTENGINE_INBUILT), nullptr);
    EXPECT_EQ(Open("/nowhere/x.ttf", 20, FONTENGINE_INBUILT, 1, 0, &err), nullptr);
    EXPECT_EQ(Open("No Such Face", 20, FONTENGINE_INBUILT, 1, 0, &err), nullptr);
    EXPECT_STREQ(ErrorStringBuffer, "Cannot open font No Such Face with size 20!");
}

TEST_F(FontTest, SizingPassRunsOncePerFace) {
    const uint64_t before = FreeTypeSizingPasses;
    vlFont* a = Open("Bitstream Vera Sans", 16, FONTENGINE_INBUILT);
    vlFont* b = Open("Bitstream Vera Sans", 48, FONTENGINE_INBUILT);
    vlFont* c = Open("Bitstream Vera Serif", 16, FONTENGINE_INBUILT);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(FreeTypeSizingPasses - before, 2u);
    // The result kept is the face's: sizes stay in proportion.
    EXPECT_NEAR(RecordOf(b)->pixelSize, 3 * RecordOf(a)->pixelSize, 2);
    Close(a);
    Close(b);
    Close(c);
}

TEST_F(FontTest, EmptyAndBlankMeasurements) {
    vlFont* font = Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT);
    ASSERT_NE(font, nullptr);
    const vlTextExtent empty = Measure(font, "");
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 20);
    const vlTextExtent blanks = Measure(font, "   ");
    const vlTextExtent one = Measure(font, " ");
    EXPECT_GT(one.width, 0);
    EXPECT_EQ(blanks.width, 3 * one.width);
    for (const vlTextExtent& e : {empty, blanks}) {
        EXPECT_EQ(e.minX, 0);
        EXPECT_EQ(e.minY, 0);
        EXPECT_EQ(e.maxX, 0);
        EXPECT_EQ(e.maxY, 0);
    }
    // Ink: above the baseline negative, one past the last row and column.
    const vlTextExtent h = Measure(font, "Hg");
    EXPECT_LT(h.minY, 0);
    EXPECT_GT(h.maxY, 0);
    EXPECT_GE(h.maxX, h.width - 2);
    // UTF-8 and ISO 8859-1 spell e-acute differently; invalid UTF-8 is
    // taken byte by byte.
    EXPECT_EQ(Measure(font, "\xc3\xa9", 0, ENCODING_UTF8).width, Measure(font, "\xe9").width);
    EXPECT_EQ(Measure(font, "\xe9", 0, ENCODING_UTF8).width, Measure(font, "\xe9").width);
}

// ---------------------------------------------------------------------------
// Pixels

// FreeType's own rendering of the same glyphs, placed by the pen rule, from
// a library of its own.
class Reference {
public:
    Reference(int32_t nominal) : nominal_(nominal) {
        FT_Init_FreeType(&library_);
        FT_UInt version = TT_INTERPRETER_VERSION_35;
        FT_Property_Set(library_, "truetype", "interpreter-version", &version);
        FT_New_Memory_Face(library_, kVeraSans, sizeof kVeraSans, 0, &face_);
        FT_Set_Pixel_Sizes(face_, FT_UInt(nominal - 1), 0);
    }
    ~Reference() {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    // Calls put(x, y, bitmap) for each glyph's bitmap at its top-left.
    template <typename Put>
    void Draw(const std::string& text, bool aa, int32_t x, int32_t baselineY, Put put) {
        int64_t pen = x;
        for (size_t i = 0; i < text.size(); i++) {
            const FT_UInt index = FT_Get_Char_Index(face_, uint8_t(text[i]));
            const FT_UInt next = i + 1 < text.size() ? FT_Get_Char_Index(face_, uint8_t(text[i + 1])) : 0;
            FT_Vector k = {0, 0};
            if (i + 1 < text.size() && index != 0 && next != 0)
                FT_Get_Kerning(face_, index, next, FT_KERNING_UNSCALED, &k);
            ASSERT_EQ(FT_Load_Glyph(face_, index, FT_LOAD_NO_AUTOHINT), 0);
            ASSERT_EQ(FT_Render_Glyph(face_->glyph, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO), 0);
            const FT_GlyphSlot g = face_->glyph;
            put(pen + g->bitmap_left, int64_t{baselineY} - g->bitmap_top, g->bitmap);
            const int64_t e = int64_t{g->metrics.horiAdvance} * 1024 / face_->size->metrics.x_ppem +
                              int64_t{k.x} * 65536 / face_->units_per_EM;
            pen += e * nominal_ / 65536;
        }
    }

private:
    int32_t nominal_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

TEST_F(FontTest, PixelsEqualFreeTypesOwn) {
    const std::string text = "AVoW Tj\xe9,";
    for (int32_t size : {16, 48}) {
        vlFont* font = Open("Bitstream Vera Sans", size, FONTENGINE_INBUILT);
        ASSERT_NE(font, nullptr);
        Reference reference(RecordOf(font)->pixelSize);
        const int32_t w = size * 8, h = size * 2, x = 3, y = 5;
        for (bool aa : {false, true}) {
            const uint32_t style = aa ? uint32_t(TEXTSTYLE_ANTIALIAS) : 0u;
            // Twice: rendered, then from the cache.
            for (int pass = 0; pass < 2; pass++) {
                Plane plane(w, h, aa);
                RenderText(font, plane.get(), nullptr, x, y, text.data(), int32_t(text.size()), style, 0, nullptr,
                           RENDERMODE_PLANE);
                Plane expected(w, h, aa);
                reference.Draw(text, aa, x, y + font->baseline, [&](int64_t gx, int64_t gy, const FT_Bitmap& b) {
                    ASSERT_TRUE(expected.Put(gx, gy, b.buffer, b.pitch, b.width, b.rows));
                });
                EXPECT_TRUE(plane.SameInk(expected)) << "size " << size << (aa ? " anti-aliased" : " mono") << " pass " << pass;

                // In a colour: the mono glyphs' pixels take it; anti-aliased
                // full coverage takes it, none keeps the background.
                Bitmap bitmap(w, h, 0x000000);
                RenderText(font, bitmap.get(), nullptr, x, y, text.data(), int32_t(text.size()), style, 0, nullptr,
                           0x33CC99);
                for (int32_t py = 0; py < h; py++)
                    for (int32_t px = 0; px < w; px++) {
                        const int v = aa ? expected.Byte(px, py) : expected.Bit(px, py) * 255;
                        if (v == 255) {
                            ASSERT_EQ(bitmap.At(px, py), 0x33CC99u) << px << "," << py;
                        } else if (v == 0) {
                            ASSERT_EQ(bitmap.At(px, py), 0u) << px << "," << py;
                        }
                    }
            }
        }
        Close(font);
    }
}

TEST_F(FontTest, ClippedToTheRectangleAndThePlane) {
    vlFont* font = Open("Bitstream Vera Sans", 30, FONTENGINE_INBUILT);
    ASSERT_NE(font, nullptr);
    Plane full(120, 40, true);
    RenderText(font, full.get(), nullptr, -10, -6, "WWWW", 4, TEXTSTYLE_ANTIALIAS, 0, nullptr, RENDERMODE_PLANE);
    Plane clipped(120, 40, true);
    const vlTextClip clip = {5, 3, 20, 10};
    RenderText(font, clipped.get(), nullptr, -10, -6, "WWWW", 4, TEXTSTYLE_ANTIALIAS, 0, &clip, RENDERMODE_PLANE);
    int inside = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 120; x++) {
            const bool in = x >= 5 && x < 25 && y >= 3 && y < 13;
            EXPECT_EQ(clipped.Byte(x, y), in ? full.Byte(x, y) : 0) << x << "," << y;
            inside += in && full.Byte(x, y) != 0;
        }
    EXPECT_GT(inside, 0);
    // A clip larger than the plane still keeps to the plane.
    Plane small(8, 4, false);
    const vlTextClip huge = {-1000, -1000, 4000, 4000};
    RenderText(font, small.get(), nullptr, -3, -20, "MMMM", 4, 0, 0, &huge, RENDERMODE_PLANE);
    Bitmap bitmap(6, 6, 0);
    RenderText(font, bitmap.get(), nullptr, -3, -20, "MMMM", 4, TEXTSTYLE_ANTIALIAS, 0, &huge, 0xFFFFFF);
}

// ---------------------------------------------------------------------------
// Large glyphs

// A glyph too large to render whole is drawn only where the clip and the
// destination show it, and there as FreeType draws the whole glyph: the
// same ink in a plane, the same pixels in a colour and the same
// measurements, anti-aliased and monochrome, cut at every edge, in bold,
// slanted, under a scale, from a face whose outlines overlap, and from one
// whose glyphs reach far beyond its em.
TEST_F(FontTest, LargeGlyphsAreDrawnWhereTheyShowAsFreeTypeDrawsThemWhole) {
    const struct {
        std::string font;
        int32_t size;
        std::string text;
        int32_t encoding;
        uint32_t style;
        double scale;
    } cases[] = {
        {"Bitstream Vera Sans", 90, "AVoWgj\xe9", ENCODING_ISO8859_1, 0, 1.0},
        {"Bitstream Vera Sans", 90, "Wg", ENCODING_ISO8859_1, TEXTSTYLE_BOLD, 1.0},
        {"Bitstream Vera Serif", 90, "Qf", ENCODING_ISO8859_1, TEXTSTYLE_ITALIC, 1.0},
        {"Bitstream Vera Sans", 60, "Wa", ENCODING_ISO8859_1, 0, 1.7},
        {texttest::kFixtures + "/faces/overlap.ttf", 90, "AB", ENCODING_ISO8859_1, 0, 1.0},
        {texttest::kFixtures + "/faces/hostile.otf", 16, "a\xc4\x80" "a", ENCODING_UTF8, 0, 1.0},
    };
    constexpr int32_t w = 160, h = 100;
    const vlTextClip clip = {30, 20, 90, 50};
    for (const auto& c : cases) {
        vlFont* font = Open(c.font.c_str(), c.size, FONTENGINE_INBUILT, 0);
        ASSERT_NE(font, nullptr) << c.font;
        if (c.scale != 1.0) ScaleFont(font, c.scale, c.scale * 0.8);
        if (c.font.find("overlap") != std::string::npos) {
            const FT_Face face = GetFontFace(font);
            ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 'A'), FT_LOAD_NO_AUTOHINT), 0);
            ASSERT_NE(face->glyph->outline.flags & FT_OUTLINE_OVERLAP, 0);
        }
        for (const uint32_t style : {c.style | TEXTSTYLE_ANTIALIAS, c.style}) {
            for (const auto& [x, y, cut] : {std::tuple{-40, -35, false}, std::tuple{20, 10, false},
                                            std::tuple{110, 60, false}, std::tuple{-10, 0, true}}) {
                SCOPED_TRACE(c.font + " " + std::to_string(c.size) + " at " + std::to_string(x) + "," +
                             std::to_string(y) + (cut ? " clipped" : "") +
                             (style & TEXTSTYLE_ANTIALIAS ? " anti-aliased" : " monochrome"));
                const vlTextClip* within = cut ? &clip : nullptr;
                FreeTypeWholeGlyphBytes = UINT64_MAX;
                const texttest::DrawnText whole(font, c.text, style, c.encoding, x, y, within, w, h);
                FreeTypeWholeGlyphBytes = 0;
                const uint64_t renders = FreeTypeGlyphRenders;
                const texttest::DrawnText parts(font, c.text, style, c.encoding, x, y, within, w, h);
                FreeTypeWholeGlyphBytes = kWholeGlyphBytes;
                EXPECT_EQ(FreeTypeGlyphRenders, renders);  // none rendered whole
                parts.ExpectSame(whole, style & TEXTSTYLE_ANTIALIAS ? 0 : 2);
            }
        }
        Close(font);
    }
}

// The glyph caches of all faces together keep to their budget; the glyphs
// beyond it are rendered again each time they are drawn.
TEST_F(FontTest, GlyphCachesKeepToTheirBudget) {
    std::string all;
    for (int code = 33; code <= 255; code++) all += char(code);
    vlFont* sans = Open("Bitstream Vera Sans", 700, FONTENGINE_INBUILT);
    vlFont* serif = Open("Bitstream Vera Serif", 700, FONTENGINE_INBUILT);
    ASSERT_TRUE(sans && serif);
    std::vector<vlTextExtent> first;
    for (vlFont* font : {sans, serif})
        for (uint32_t style : {uint32_t(TEXTSTYLE_ANTIALIAS), 0u}) first.push_back(Measure(font, all, style));
    uint64_t held = 0;
    for (vlFont* font : {sans, serif}) {
        for (const auto* cache : {RecordOf(font)->aaCache, RecordOf(font)->monoCache})
            for (int i = 0; i < 256; i++)
                if (cache[i].glyph != nullptr) {
                    const FT_Bitmap& b = reinterpret_cast<FT_BitmapGlyph>(cache[i].glyph)->bitmap;
                    held += uint64_t(b.rows) * uint64_t(b.pitch);
                }
    }
    EXPECT_LE(held, kGlyphCacheBudget);
    EXPECT_GT(held, kGlyphCacheBudget / 2);
    EXPECT_LE(FreeTypeCachedGlyphBytes, kGlyphCacheBudget);
    const uint64_t renders = FreeTypeGlyphRenders;
    size_t k = 0;
    for (vlFont* font : {sans, serif})
        for (uint32_t style : {uint32_t(TEXTSTYLE_ANTIALIAS), 0u}) {
            const vlTextExtent again = Measure(font, all, style);
            EXPECT_EQ(std::tie(again.width, again.minX, again.minY, again.maxX, again.maxY),
                      std::tie(first[k].width, first[k].minX, first[k].minY, first[k].maxX, first[k].maxY));
            k++;
        }
    EXPECT_GT(FreeTypeGlyphRenders, renders);
    ReleaseGlyphCache(sans);
    ReleaseGlyphCache(serif);
    EXPECT_EQ(FreeTypeCachedGlyphBytes, 0u);
}

// ---------------------------------------------------------------------------
// Caches, kerning, scaling

TEST_F(FontTest, GlyphCache) {
    vlFont* font = Open("Bitstream Vera Sans", 24, FONTENGINE_INBUILT);
    ASSERT_NE(font, nullptr);
    Bitmap bitmap(100, 40);
    const vlTextClip clip = {0, 0, 100, 40};
    auto renders = [&](const char* text, int32_t encoding, uint32_t style) {
        const uint64_t before = FreeTypeGlyphRenders;
        RenderText(font, bitmap.get(), nullptr, 0, 0, text, int32_t(std::strlen(text)), style, encoding, &clip, 0xFFFFFF);
        return FreeTypeGlyphRenders - before;
    };
    // Code 233 (e acute) is rendered once, then drawn from the cache; bold,
    // italic and codes above 255 are rendered every time.
    EXPECT_EQ(renders("\xe9", 0, 0), 1u);
    EXPECT_EQ(renders("\xe9", 0, 0), 0u);
    EXPECT_EQ(renders("\xc3\xa9", ENCODING_UTF8, 0), 0u);
    EXPECT_EQ(renders("\xe9", 0, TEXTSTYLE_ANTIALIAS), 1u);  // the other cache
    EXPECT_EQ(renders("\xe9", 0, TEXTSTYLE_BOLD), 1u);
    EXPECT_EQ(renders("\xe9", 0, TEXTSTYLE_BOLD), 1u);
    EXPECT_EQ(renders("\xe9", 0, TEXTSTYLE_ITALIC | TEXTSTYLE_ANTIALIAS), 1u);
    EXPECT_EQ(renders("\xc4\x81", ENCODING_UTF8, 0), 1u);  // U+0101
    EXPECT_EQ(renders("\xc4\x81", ENCODING_UTF8, 0), 1u);
    EXPECT_EQ(CachedGlyphs(font), 2);
    // Bold is wider.
    EXPECT_GT(Measure(font, "\xe9", TEXTSTYLE_BOLD).width, Measure(font, "\xe9").width);
    ReleaseGlyphCache(font);
    EXPECT_EQ(CachedGlyphs(font), 0);
    // Without the cache nothing is kept.
    vlFont* uncached = Open("Bitstream Vera Sans", 24, FONTENGINE_INBUILT, 0);
    Measure(uncached, "abc");
    EXPECT_EQ(CachedGlyphs(uncached), 0);
}

TEST_F(FontTest, Kerning) {
    vlFont* font = Open("Bitstream Vera Sans", 40, FONTENGINE_INBUILT);
    ASSERT_NE(font, nullptr);
    // "AV" is -131 units of 2048 in Vera Sans, scaled to the nominal size
    // and truncated toward zero.
    const int64_t n = RecordOf(font)->pixelSize;
    const int32_t expected = int32_t(-((131 * 65536 / 2048) * n / 65536));
    EXPECT_EQ(GetFontKerning(font, "AV", 0, 0), expected);
    EXPECT_LT(expected, 0);
    EXPECT_EQ(GetFontKerning(font, "AVA", 0, 0), 0);
    EXPECT_EQ(GetFontKerning(font, "A", 0, 0), 0);
    EXPECT_EQ(GetFontKerning(font, "oo", 0, 0), 0);
    // The pair's kerning is in the measured width, not the scale factors.
    EXPECT_LT(Measure(font, "AV").width, Measure(font, "A").width + Measure(font, "V").width);
    const std::string hundred = texttest::kFixtures + "/faces/hundred.ttf";
    vlFont* unkerned = Open(hundred.c_str(), 30, FONTENGINE_INBUILT);
    EXPECT_EQ(GetFontKerning(unkerned, "AV", 0, 0), 0);
}

TEST_F(FontTest, Scaling) {
    vlFont* font = Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT);
    ASSERT_NE(font, nullptr);
    const int32_t height = font->height, baseline = font->baseline;
    const vlTextExtent plain = Measure(font, "Hello");
    EXPECT_GT(CachedGlyphs(font), 0);

    ScaleFont(font, 2.0, 2.0);
    EXPECT_EQ(CachedGlyphs(font), 0);
    EXPECT_EQ(font->height, 40);
    EXPECT_EQ(font->scaleX, 2.0);
    EXPECT_GT(font->baseline, baseline * 2 - 3);
    EXPECT_LT(font->baseline, baseline * 2 + 3);
    const vlTextExtent scaled = Measure(font, "Hello");
    EXPECT_NEAR(scaled.width, 2 * plain.width, 5);
    EXPECT_LT(scaled.minY, plain.minY * 2 + 3);  // the glyphs are transformed

    ScaleFont(font, 1.0, 1.0);
    EXPECT_EQ(font->height, height);
    EXPECT_EQ(font->baseline, baseline);
    EXPECT_EQ(font->unscaledBaseline, baseline);
    const vlTextExtent again = Measure(font, "Hello");
    EXPECT_EQ(again.width, plain.width);
    EXPECT_EQ(again.minY, plain.minY);
}

}  // namespace
