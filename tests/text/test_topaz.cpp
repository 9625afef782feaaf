// The built-in topaz font: its table, its measurements, the glyphs each
// byte draws (into planes and in a colour, clipped), and its life as the
// default font.

#include <cstring>
#include <string>

#include "text/bitmapfont.h"
#include "text/text_fixture.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using texttest::Bitmap;
using texttest::FontTest;
using texttest::Plane;

int StripBit(int cell, int x, int y) { return (TopazStrip[y * kTopazModulo + cell] >> (7 - x)) & 1; }

// The cell each byte draws, as the table says.
int CellOf(int byte) {
    if (byte < 32 || (byte >= 128 && byte <= 159)) return 96;
    if (byte == 160) return 0;
    if (byte == 173) return 13;
    if (byte <= 127) return byte - 32;
    return byte <= 172 ? byte - 161 + 97 : byte - 174 + 109;
}

vlFont* Topaz() {
    vlFont* font = nullptr;
    EXPECT_EQ(GetDefaultFont(&font), 0);
    return font;
}

TEST_F(FontTest, TopazTableAndMeasurements) {
    vlFont* font = Topaz();
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->name, "topaz");
    EXPECT_EQ(font->engine, FONTKIND_BITMAP);
    EXPECT_EQ(font->height, 8);
    EXPECT_EQ(font->baseline, 6);
    EXPECT_EQ(font->antiAlias, 0);
    EXPECT_EQ(font->scalable, 0);

    // Every cell but 191 has ink; "A" keeps row 0 free and stands on row 6.
    for (int cell = 1; cell < 191; cell++) {
        int ink = 0;
        for (int y = 0; y < 8; y++) ink += TopazStrip[y * kTopazModulo + cell];
        EXPECT_NE(ink, 0) << "cell " << cell;
    }
    for (int y = 0; y < 8; y++) EXPECT_EQ(TopazStrip[y * kTopazModulo + 191], 0);
    for (int y = 0; y < 8; y++) EXPECT_EQ(TopazStrip[y * kTopazModulo + 33] != 0, y >= 1 && y <= 6) << y;

    struct Case {
        std::string text;
        int32_t width, minX, maxX;
    };
    for (const Case& c : {Case{"AB", 16, 0, 15}, Case{"", 0, 0, -1}, Case{"x\x01\xff", 24, 0, 23}}) {
        const vlTextExtent e = Measure(font, c.text);
        EXPECT_EQ(e.width, c.width) << c.text;
        EXPECT_EQ(e.minX, c.minX) << c.text;
        EXPECT_EQ(e.maxX, c.maxX) << c.text;
        EXPECT_EQ(e.minY, -6);
        EXPECT_EQ(e.maxY, 1);
        EXPECT_EQ(e.height, 8);
    }
    EXPECT_EQ(GetFontKerning(font, "AV", 0, 0), 0);
}

// Every byte 0..255 drawn into a plane gives exactly the bits of its cell.
TEST_F(FontTest, TopazEveryByteDrawsItsCell) {
    vlFont* font = Topaz();
    Plane plane(256 * 8, 8, false);
    std::string text(256, '\0');
    for (int i = 0; i < 256; i++) text[size_t(i)] = char(i);
    ASSERT_EQ(RenderText(font, plane.get(), nullptr, 0, 0, text.data(), 256, 0, 0, nullptr, RENDERMODE_PLANE), 0);
    for (int byte = 0; byte < 256; byte++) {
        const int cell = CellOf(byte);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(plane.Bit(byte * 8 + x, y), StripBit(cell, x, y)) << "byte " << byte << " at " << x << "," << y;
    }
    // The soft hyphen is the hyphen, 160 the blank.
    for (int y = 0; y < 8; y++) {
        EXPECT_EQ(plane.Bit(173 * 8 + 1, y), plane.Bit(45 * 8 + 1, y));
        for (int x = 0; x < 8; x++) EXPECT_EQ(plane.Bit(160 * 8 + x, y), 0);
    }
}

// Drawn in a colour: set bits take the colour, clear ones keep the
// background, and the clip rectangle and the bitmap's edges cut glyphs.
TEST_F(FontTest, TopazColourDrawingIsClipped) {
    vlFont* font = Topaz();
    struct Case {
        int32_t x, y;
        vlTextClip clip;
    };
    const Case cases[] = {
        {4, 3, {0, 0, 40, 20}},    // whole
        {4, 3, {7, 5, 11, 4}},     // cut on every side
        {-5, -2, {-10, -10, 100, 100}},  // past the bitmap's top-left corner
        {30, 15, {0, 0, 40, 20}},  // past its bottom-right corner
    };
    const char* text = "AB\x80g";
    for (const Case& c : cases) {
        Bitmap bitmap(40, 20, 0x102030);
        RenderText(font, bitmap.get(), nullptr, c.x, c.y, text, 4, 0, 0, &c.clip, 0xFFEEDD);
        for (int py = 0; py < 20; py++) {
            for (int px = 0; px < 40; px++) {
                const int gx = px - c.x, gy = py - c.y;
                const bool inClip = px >= c.clip.x && py >= c.clip.y && px < c.clip.x + c.clip.width &&
                                    py < c.clip.y + c.clip.height;
                int bit = 0;
                if (inClip && gx >= 0 && gx < 32 && gy >= 0 && gy < 8) bit = StripBit(CellOf(uint8_t(text[gx / 8])), gx % 8, gy);
                ASSERT_EQ(bitmap.At(px, py), bit ? 0xFFEEDDu : 0x102030u) << px << "," << py << " case " << c.x;
            }
        }
    }
}

// A plane receives only the bits that fall inside it.
TEST_F(FontTest, TopazIntoAPlaneStaysInsideIt) {
    vlFont* font = Topaz();
    Plane plane(16, 4, false);
    RenderText(font, plane.get(), nullptr, -4, -3, "MMMM", 4, 0, 0, nullptr, RENDERMODE_PLANE);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 16; x++) EXPECT_EQ(plane.Bit(x, y), StripBit(CellOf('M'), (x + 4) % 8, y + 3)) << x << "," << y;
    // Nothing was written past the plane's rows or its padded row.
    EXPECT_EQ(plane.get()->bytesPerRow, 2);
}

TEST_F(FontTest, TopazIsTheDefaultFontAndOutlivesClosing) {
    vlFont* topaz = Topaz();
    for (const char* name : {"topaz", "TOPAZ", "Topaz"}) {
        int err = -1;
        EXPECT_EQ(Open(name, 8, FONTENGINE_NATIVE, 1, 0, &err), topaz) << name;
        EXPECT_EQ(err, 0);
    }
    CloseFontObject(topaz);
    EXPECT_EQ(DefaultFont(), topaz);
    EXPECT_EQ(Measure(topaz, "AB").width, 16);
    // Another size is the system's business, which has none.
    int err = 0;
    EXPECT_EQ(Open("topaz", 9, FONTENGINE_NATIVE, 1, 0, &err), nullptr);
    EXPECT_EQ(err, ERR_OPENFONT);
    EXPECT_STREQ(ErrorStringBuffer, "Cannot open font topaz with size 9!");
    // A null font draws with the default font; scaling a bitmap font does
    // nothing.
    Plane plane(8, 8, false);
    RenderText(nullptr, plane.get(), nullptr, 0, 0, "A", 1, 0, 0, nullptr, RENDERMODE_PLANE);
    EXPECT_EQ(plane.Bit(3, 1), StripBit(33, 3, 1));
    ScaleFont(topaz, 2.0, 2.0);
    EXPECT_EQ(topaz->height, 8);
    EXPECT_EQ(topaz->scaleX, 1.0);
}

}  // namespace
