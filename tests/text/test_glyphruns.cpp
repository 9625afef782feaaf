// Styled glyph runs rendered into images, checked pixel by pixel against
// the topaz glyphs drawn on their own (and FreeType's for anti-aliasing).

#include <functional>

#include "textlib_fixture.h"

namespace {

// Renders short styled texts into an image and compares it with a picture worked out from the bare
// glyphs, which RenderText draws into a separate plane. Font and style are set first, then the
// text is laid out and drawn, then the pixels are read back. The image's offsets say where its top
// left corner lies relative to the text origin, so a comparison first maps an image pixel back to
// glyph coordinates. Monochrome text is read through the one-bit mask, anti-aliased or translucent
// text through the alpha plane. The constants are style bits for SetFontStyle.
constexpr int32_t kEdge = 64, kShadow = 32;

// Holds the one image a test renders into. Each Render replaces it and TearDown releases the last
// one, so a test may render repeatedly without freeing anything itself.
class GlyphRunTest : public TextLibTest {
protected:
    void TearDown() override {
        // The image goes first, while the library set up by the base fixture still exists.
        FreeTextImage(&image);
        TextLibTest::TearDown();
    }

    // The text rendered through the general path into `image`.
    void Render(const std::string& text, int32_t align = TEXTALIGN_LEFT) {
        // On the first call this gets the zeroed image; later it releases the previous result
        // before DrawTextGeneral fills the struct again.
        FreeTextImage(&image);
        vlTextLayerState s = StateFor(text, 0, align);
        ASSERT_EQ(DrawTextGeneral(vm, &s, TEXTOBJ_TEXTOBJECT, 0, nullptr, nullptr, 0, &image), 0);
        ASSERT_NE(image.bitmap, nullptr);
    }

    // The glyphs of topaz for the text, as drawn by the engine alone.
    std::function<bool(int, int)> Glyphs(const std::string& text) {
        // The plane is shared because the returned std::function must be copyable and outlives
        // this call; the lambda's copy keeps the pixels alive. Topaz cells are 8 pixels wide, so
        // "AB" gets 16 columns plus 8 spare ones, and 9 rows.
        auto plane = std::make_shared<texttest::Plane>(int32_t(text.size()) * 8 + 8, 9, false);
        RenderText(DefaultFont(), plane->get(), nullptr, 0, 0, text.data(), int32_t(text.size()), 1, 0, nullptr,
                   RENDERMODE_PLANE);
        const int32_t w = int32_t(text.size()) * 8;
        // Coordinates outside the text count as empty instead of reading beyond the plane. The
        // edge, shadow and shear checks rely on this, as they probe positions such as glyph(-2,
        // -2).
        return [plane, w](int x, int y) { return x >= 0 && y >= 0 && x < w && y < 9 && plane->Bit(x, y) != 0; };
    }

    uint32_t Pixel(int x, int y) const { return ReadVLPixel(image.bitmap, x, y, 0); }
    int MaskBit(int x, int y) const {
        // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 and is shifted
        // down by 5. Rows are bytesPerRow apart, which need not equal the width in bytes.
        return (image.mask->memory[y * image.mask->bytesPerRow + x / 8] >> (7 - x % 8)) & 1;
    }
    // One whole byte per pixel here, unlike the mask, so x is not divided.
    uint8_t Alpha(int x, int y) const { return image.alpha->memory[y * image.alpha->bytesPerRow + x]; }

    vlTextImage image{};
};

TEST_F(GlyphRunTest, NormalTextIsAMaskedBitmap) {
    Ok("SetFontColor", {0x00FF00});
    Render("AB");
    EXPECT_NE(image.mask, nullptr);
    EXPECT_EQ(image.alpha, nullptr);
    EXPECT_EQ(image.xOffset, 0);
    EXPECT_EQ(image.yOffset, 0);
    EXPECT_EQ(image.height, 9);
    // Two cells of 8 pixels; the 9 rows above are one more than the 8-pixel line pitch.
    EXPECT_EQ(image.width, 16);
    const auto glyph = Glyphs("AB");
    int ink = 0;
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            EXPECT_EQ(MaskBit(x, y), glyph(x, y) ? 1 : 0) << x << "," << y;
            if (glyph(x, y)) {
                EXPECT_EQ(Pixel(x, y), 0x00FF00u);
            }
            ink += glyph(x, y);
        }
    }
    // Without this the comparison would also pass if both the image and the reference were blank.
    EXPECT_GT(ink, 10);
}

TEST_F(GlyphRunTest, ATransparentColourMakesAnAlphaPlane) {
    // The top byte is transparency, not opacity: 0x80 leaves 255 - 128 = 127 as the alpha of an
    // inked pixel.
    Ok("SetFontColor", {0x80FFFFFFu});
    Render("AB");
    EXPECT_EQ(image.mask, nullptr);
    ASSERT_NE(image.alpha, nullptr);
    const auto glyph = Glyphs("AB");
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) EXPECT_EQ(Alpha(x, y), glyph(x, y) ? 127 : 0) << x << "," << y;
}

TEST_F(GlyphRunTest, EdgeAndShadowGrowTheImage) {
    Ok("SetFontColor", {0xFFFFFF});
    Ok("SetFontStyle", {kEdge, 0xFF0000, 2});
    Render("A");
    EXPECT_EQ(image.xOffset, -2);
    EXPECT_EQ(image.yOffset, -2);
    // The edge of 2 adds 2 pixels on both sides, so 8 becomes 12 and 9 becomes 13.
    EXPECT_EQ(image.width, 8 + 4);
    EXPECT_EQ(image.height, 9 + 4);
    auto glyph = Glyphs("A");
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            const int gx = x - 2, gy = y - 2;
            bool near = false;
            // A pixel belongs to the edge if any glyph pixel lies in the 5 x 5 square around it,
            // so corners count in full and the edge is square, not round.
            for (int i = -2; i <= 2; i++)
                for (int j = -2; j <= 2; j++) near = near || glyph(gx + i, gy + j);
            // The glyph covers its own edge, and pixels outside both keep colour 0 as well as a
            // clear mask bit.
            const uint32_t want = glyph(gx, gy) ? 0xFFFFFF : near ? 0xFF0000 : 0;
            EXPECT_EQ(Pixel(x, y), want) << x << "," << y;
            EXPECT_EQ(MaskBit(x, y), near ? 1 : 0) << x << "," << y;
        }
    }

    // SHADOW south-west 4: room at the left and the bottom only.
    Ok("SetFontStyle", {1});
    Ok("SetFontStyle", {kShadow, 0x0000FF, 4, 5});
    Render("A");
    EXPECT_EQ(image.xOffset, -4);
    EXPECT_EQ(image.yOffset, 0);
    EXPECT_EQ(image.width, 12);
    EXPECT_EQ(image.height, 13);
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            // The text starts at column 4 of the image, and its shadow 4 left and 4 down from
            // there, at column 0 and row 4. Where they overlap the text wins.
            const uint32_t want = glyph(x - 4, y) ? 0xFFFFFF : glyph(x, y - 4) ? 0x0000FF : 0;
            EXPECT_EQ(Pixel(x, y), want) << x << "," << y;
        }
    }

    // Both: the shadow has the edged outline.
    Ok("SetFontStyle", {kEdge, 0xFF0000, 1});
    Render("A");
    EXPECT_EQ(image.xOffset, -5);
    EXPECT_EQ(image.yOffset, -1);
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            const int tx = x - 5, ty = y - 1;       // text
            // A shadow pixel comes from the glyph pixel 4 to the right and 4 up, so the offset is
            // undone by adding to x and subtracting from y.
            const int sx = tx + 4, sy = ty - 4;     // shadow's glyph
            bool nearText = false, nearShadow = false;
            for (int i = -1; i <= 1; i++) {
                for (int j = -1; j <= 1; j++) {
                    nearText = nearText || glyph(tx + i, ty + j);
                    nearShadow = nearShadow || glyph(sx + i, sy + j);
                }
            }
            // The order of the choices is the stacking order: text over its edge, and both over
            // the shadow.
            const uint32_t want = glyph(tx, ty) ? 0xFFFFFF : nearText ? 0xFF0000 : nearShadow ? 0x0000FF : 0;
            EXPECT_EQ(Pixel(x, y), want) << x << "," << y;
        }
    }
}

TEST_F(GlyphRunTest, EmulatedBoldItalicAndUnderline) {
    const int32_t baseline = DefaultFont()->baseline;
    const auto glyph = Glyphs("H");
    Render("[b]H");
    // Bold is the glyph drawn twice, the second time one pixel further right, hence one extra
    // column.
    EXPECT_EQ(image.width, 9);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 9; x++) EXPECT_EQ(MaskBit(x, y), (glyph(x, y) || glyph(x - 1, y)) ? 1 : 0) << x << "," << y;

    Render("[i]H");
    // The shear: row r moves by floor((baseline - 1 - r) / 2); the image
    // starts at the largest left move.
    auto shift = [&](int r) {
        // Integer division rounds towards zero, so negative values need their own branch to get
        // the floor: v = -1 gives -1, v = -2 gives -1 and v = -3 gives -2.
        const int v = baseline - 1 - r;
        return v >= 0 ? v / 2 : -((1 - v) / 2);
    };
    // Row 7 lies lowest in the 8-pixel cell and so moves furthest left. If it does not move left
    // at all, the minimum with 0 keeps the offset at 0.
    const int left = -std::min(shift(7), 0);
    EXPECT_EQ(image.xOffset, -left);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < image.width; x++)
            EXPECT_EQ(MaskBit(x, y), glyph(x - left - shift(y), y) ? 1 : 0) << x << "," << y;
    // No column of the descender rows is lost.
    int lowInk = 0, lowGlyph = 0;
    for (int x = 0; x < image.width; x++) lowInk += MaskBit(x, 7);
    for (int x = 0; x < 8; x++) lowGlyph += glyph(x, 7);
    EXPECT_EQ(lowInk, lowGlyph);

    Render("[u]ab");
    // The line's distance below the baseline is a third of the descent but at least 1: a baseline
    // of 6 gives descent 2, t = 1 and row 7. Descents of 0 and 1 are handled apart and both end in
    // row 8, the image's last.
    const int32_t descent = 8 - baseline, t = std::max(descent / 3, 1);
    const int32_t row = descent == 0 ? baseline : descent == 1 ? baseline + 1 : baseline + t;
    for (int x = 0; x < 16; x++) EXPECT_EQ(MaskBit(x, row), 1) << x;
}

// An outline font whose ink reaches above and below its lines (Vera drawn
// at its point size): the image grows to the ink and holds all of it, the
// engine's own glyphs, also on a later line, anti-aliased, and with an edge
// around them.
TEST_F(GlyphRunTest, InkBeyondTheLineGrowsTheImage) {
    AddNativeVera();
    Ok("SetFont", {"Vera Native", 32});
    vlFont* font = GetCurrentFont();
    // The test needs the outline engine, so a font from another engine ends it here.
    ASSERT_EQ(font->engine, FONTKIND_OUTLINE);
    const int32_t h = font->height;
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        uint32_t style;
        int32_t edge;
    };
    // The hex escape stops at g, which is no hex digit, so the text is four bytes long. In the
    // edge case `style` only leaves the reference monochrome; the edge itself comes from `edge`.
    const Case cases[] = {
        {"one line", {"\xC5gjp"}, 1, 0},
        {"anti-aliased", {"\xC5gjp"}, 16, 0},
        {"second line", {"x", "\xC5gjp"}, 1, 0},
        {"edge", {"\xC5gjp"}, kEdge, 2},
    };
    for (const Case& c : cases) {
        // Styles add up between calls, so each case starts again from plain text.
        Ok("SetFontStyle", {1});
        if (c.edge != 0) Ok("SetFontStyle", {kEdge, 0xFF0000, c.edge});
        if (c.style & 16) Ok("SetFontStyle", {16});
        std::string text;
        for (const std::string& line : c.lines) text += (text.empty() ? "" : "\n") + line;
        Render(text);
        // The engine draws the lines into a roomy plane, origin (50, 50).
        const bool aa = (c.style & 16) != 0;
        // The margin of 50 leaves room for ink above and left of the origin, which a plane of the
        // text's own size would cut off.
        texttest::Plane glyphs(400, 200, aa);
        for (size_t k = 0; k < c.lines.size(); k++)
            RenderText(font, glyphs.get(), nullptr, 50, 50 + int32_t(k) * h, c.lines[k].data(),
                       int32_t(c.lines[k].size()), c.style, 0, nullptr, RENDERMODE_PLANE);
        // Gives coverage from 0 to 255 when anti-aliased and 0 or 1 otherwise, with everything
        // outside the plane empty.
        auto ink = [&](int x, int y) -> int {
            if (x < 0 || y < 0 || x >= 400 || y >= 200) return 0;
            return aa ? glyphs.Byte(x, y) : glyphs.Bit(x, y);
        };
        // Both limits are relative to the text origin, and bottom is one past the last inked row.
        // The start values lose against the first inked pixel found.
        int top = 200, bottom = 0;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 400; x++)
                if (ink(x, y)) top = std::min(top, y - 50), bottom = std::max(bottom, y - 50 + 1);
        const int32_t lines = int32_t(c.lines.size());
        // The case is one: the last line's ink reaches above its line and
        // below it.
        texttest::Plane last(400, 200, false);
        RenderText(font, last.get(), nullptr, 50, 50, c.lines.back().data(), int32_t(c.lines.back().size()), 1, 0,
                   nullptr, RENDERMODE_PLANE);
        int lastTop = 200;
        for (int y = 0; y < 200 && lastTop == 200; y++)
            for (int x = 0; x < 400; x++)
                if (last.Bit(x, y)) lastTop = y - 50;
        ASSERT_LT(lastTop, 0) << c.what;
        // A line of height h normally makes an image h + 1 rows high, as topaz gives 9 for 8, so
        // only ink below that forces growth.
        ASSERT_GT(bottom, (lines - 1) * h + h + 1) << c.what;
        // The image starts at the first line's top unless ink reaches higher; it never shrinks to
        // ink that begins lower.
        EXPECT_EQ(image.yOffset, std::min(top, 0) - c.edge) << c.what;
        EXPECT_EQ(image.yOffset + image.height, bottom + c.edge) << c.what;
        int seen = 0;
        for (int y = 0; y < image.height; y++) {
            for (int x = 0; x < image.width; x++) {
                // Image pixel to text position by the offsets, then to the reference plane by its
                // origin of 50.
                const int gx = 50 + image.xOffset + x, gy = 50 + image.yOffset + y;
                if (aa) {
                    EXPECT_EQ(Alpha(x, y), ink(gx, gy)) << c.what << " " << x << "," << y;
                } else {
                    bool near = false;
                    for (int i = -c.edge; i <= c.edge; i++)
                        for (int j = -c.edge; j <= c.edge; j++) near = near || ink(gx + i, gy + j);
                    EXPECT_EQ(MaskBit(x, y), near ? 1 : 0) << c.what << " " << x << "," << y;
                }
                seen += ink(gx, gy) != 0;
            }
        }
        int all = 0;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 400; x++) all += ink(x, y) != 0;
        // The loop above only looks inside the image. Equal totals show that no ink lies outside
        // it.
        EXPECT_EQ(seen, all) << c.what;
    }
}

// Italic in a font whose engine slants the glyphs is that engine's glyph,
// slanted once: the image holds exactly what the engine draws, in
// monochrome as anti-aliased.
TEST_F(GlyphRunTest, EngineItalicIsNotShearedAgain) {
    AddNativeVera();
    struct Case {
        const char* font;
        uint32_t style;
        int32_t engine;
    };
    const Case cases[] = {
        {":::default_sans", 4, FONTKIND_FREETYPE},
        {":::default_sans", 4 | 16, FONTKIND_FREETYPE},
        {"Vera Native", 4, FONTKIND_OUTLINE},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.font) + " style " + std::to_string(c.style);
        Ok("SetFontStyle", {1});
        Ok("SetFont", {c.font, 40});
        Ok("SetFontStyle", {int32_t(c.style)});
        vlFont* font = GetCurrentFont();
        // A substitute font from another engine might get the emulated slant, and the case would
        // then prove nothing.
        ASSERT_EQ(font->engine, c.engine) << what;
        Render("lH");
        const bool aa = (c.style & 16) != 0;
        texttest::Plane glyphs(300, 200, aa);
        RenderText(font, glyphs.get(), nullptr, 50, 50, "lH", 2, c.style, 0, nullptr, RENDERMODE_PLANE);
        auto ink = [&](int x, int y) -> int {
            if (x < 0 || y < 0 || x >= 300 || y >= 200) return 0;
            return aa ? glyphs.Byte(x, y) : glyphs.Bit(x, y);
        };
        int seen = 0, all = 0, wrong = 0;
        for (int y = 0; y < image.height; y++) {
            for (int x = 0; x < image.width; x++) {
                const int v = ink(50 + image.xOffset + x, 50 + image.yOffset + y);
                // Mismatches are counted so that a failure gives one message per case. A second
                // shear would displace rows and show up here.
                wrong += (aa ? Alpha(x, y) : MaskBit(x, y)) != v;
                seen += v != 0;
            }
        }
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 300; x++) all += ink(x, y) != 0;
        EXPECT_GT(all, 0) << what;
        EXPECT_EQ(wrong, 0) << what;
        // Catches slanted ink cut off at the image's border, which the comparison inside the image
        // cannot see.
        EXPECT_EQ(seen, all) << what;
    }
}

TEST_F(GlyphRunTest, CenteredLines) {
    Render("ab\nabcd", TEXTALIGN_CENTER);
    const auto ab = Glyphs("ab");
    const auto abcd = Glyphs("abcd");
    EXPECT_EQ(image.width, 32);
    for (int x = 0; x < 32; x++) {
        // Only 8 rows are compared per line, because row 8 already belongs to the second one. "ab"
        // is 16 wide in 32, so it starts at (32 - 16) / 2 = 8.
        for (int y = 0; y < 8; y++) {
            EXPECT_EQ(MaskBit(x, y), ab(x - 8, y) ? 1 : 0) << x << "," << y;
            EXPECT_EQ(MaskBit(x, y + 8), abcd(x, y) ? 1 : 0) << x << "," << y + 8;
        }
    }
}

TEST_F(GlyphRunTest, AntiAliasedEdgeOfEight) {
    Ok("SetFont", {":::default_sans", 40});
    Ok("SetFontStyle", {16});
    Ok("SetFontStyle", {kEdge, 0xFF0000, 1});
    // The tag's size of 8 overrides the 1 set by SetFontStyle, as the offsets of -8 show.
    vlTextLayerState s = StateFor("[edge=$FF0000, 8]I");
    ASSERT_EQ(DrawTextGeneral(vm, &s, TEXTOBJ_TEXTOBJECT, 0, nullptr, nullptr, 0, &image), 0);
    ASSERT_NE(image.alpha, nullptr);
    EXPECT_EQ(image.xOffset, -8);
    EXPECT_EQ(image.yOffset, -8);
    // FreeType's own coverage of the glyph, placed as the image places it.
    vlFont* font = GetCurrentFont();
    // Same size as the image, with the glyph's origin at (8, 8) to undo the offsets, so both share
    // one set of coordinates.
    texttest::Plane coverage(image.width, image.height, true);
    RenderText(font, coverage.get(), nullptr, 8, 8, "I", 1, 16, 0, nullptr, RENDERMODE_PLANE);
    int solid = 0, halo = 0;
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            if (coverage.Byte(x, y) == 255) {
                // Inside the glyph the text is opaque and white.
                EXPECT_EQ(Alpha(x, y), 255) << x << "," << y;
                EXPECT_EQ(Pixel(x, y), 0xFFFFFFu) << x << "," << y;
                solid++;
            }
        }
    }
    // Eight pixels left of the stem the edge is still opaque red: every
    // 17 x 17 sum there is far beyond 16 bits and nothing wrapped.
    for (int y = 0; y < image.height; y++) {
        int first = -1;
        for (int x = 0; x < image.width && first < 0; x++) {
            if (coverage.Byte(x, y) == 255) first = x;
        }
        // Rows without a fully covered pixel have no stem to measure from. The first and last 16
        // are left out too: 8 belong to the edge, and the window reaches 8 further.
        if (first < 0 || y < 16 || y > image.height - 17) continue;
        // The probe sits 4 pixels left of the stem, well inside the edge. A full window would sum
        // to 289 * 255 = 73695, more than the 65535 that 16 bits hold.
        EXPECT_GT(Alpha(first - 4, y), 200) << y;
        EXPECT_EQ(Pixel(first - 4, y), 0xFF0000u) << y;
        halo++;
    }
    EXPECT_GT(solid, 50);
    EXPECT_GT(halo, 5);
}

TEST_F(GlyphRunTest, LayerBordersFromMasksAndAlphaPlanes) {
    Render("A");
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(BuildBorderImage(image.bitmap, image.mask, nullptr, image.width, image.height, 0x00FF00, 2, &bitmap,
                               &mask, &alpha, &w, &h),
              0);
    // A border of 2 adds 2 * 2 + 1 = 5 to each dimension, one more than the border itself needs.
    EXPECT_EQ(w, 8 + 5);
    EXPECT_EQ(h, 9 + 5);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(alpha, nullptr);
    const auto glyph = Glyphs("A");
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            bool near = false;
            // The result starts 2 pixels up and left of the source, so source pixel (0, 0) covers
            // 0 to 4 in both directions. The last column, 12, would need glyph column 8 or beyond
            // and stays empty.
            for (int i = 0; i <= 4; i++)
                for (int j = 0; j <= 4; j++) near = near || glyph(x - i, y - j);
            EXPECT_EQ(ReadVLPixel(bitmap, x, y, 0), near ? 0x00FF00u : 0u) << x << "," << y;
        }
    }
    // The caller owns the returned bitmap and mask; there is no alpha plane to free because the
    // source had only a mask.
    FreeVLBitMap(bitmap);
    FreeMaskBitMap(mask);
}

TEST_F(GlyphRunTest, AnImageBeyondTheBitmapLimitIsRefused) {
    // A run far out (as a long text's last run would be) gives no 16-bit
    // wrap-around: the image would be wider than a bitmap can be.
    vlTextLayout layout;
    vlTextLayerState s = StateFor("ab");
    ASSERT_EQ(LayoutText(vm, &s, 0, 0, &layout), 0);
    // Cut to 16 bits, 70000 would become 4464 and look like a valid position. Moving the finished
    // run avoids laying out a huge text.
    layout.runs[0].x = 70000;
    EXPECT_EQ(RenderTextRuns(0, 0, 0, TEXTALIGN_LEFT, 0, layout.First(), &image), ERR_MEM);
    EXPECT_EQ(image.bitmap, nullptr);
    // Put back so that the next refusal can only come from y.
    layout.runs[0].x = 0;
    layout.runs[0].y = 70000;
    EXPECT_EQ(RenderTextRuns(0, 0, 0, TEXTALIGN_LEFT, 0, layout.First(), &image), ERR_MEM);
    // Within the limit the same run renders.
    layout.runs[0].y = 40000;
    ASSERT_EQ(RenderTextRuns(0, 0, 0, TEXTALIGN_LEFT, 0, layout.First(), &image), 0);
    EXPECT_EQ(image.height, 40009);
}

}  // namespace
