// Text on displays: the direct path against the general path, placement
// with position constants, the window update, a colour font opened while
// preloading that draws once the first display is open, and text drawn
// into a selected brush and into the double buffer.

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "image/brush.h"
#include "support/fontfixtures.h"
#include "textlib_fixture.h"

namespace {

using vltest::Table;

class PrintTest : public TextLibTest {
protected:
    std::vector<uint32_t> Snapshot(vlDisplay* d) {
        std::vector<uint32_t> pixels;
        pixels.reserve(size_t(d->backgroundCopy->width) * size_t(d->backgroundCopy->height));
        for (int y = 0; y < d->backgroundCopy->height; y++)
            for (int x = 0; x < d->backgroundCopy->width; x++) pixels.push_back(Picture(d, x, y));
        return pixels;
    }
};

// Channel differences of at most tolerance, and some ink.
::testing::AssertionResult SamePixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
    int ink = 0;
    for (size_t i = 0; i < a.size(); i++) {
        ink += a[i] != 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
            if (d > tolerance)
                return ::testing::AssertionFailure() << "pixel " << i << ": " << std::hex << a[i] << " against " << b[i];
        }
    }
    if (ink == 0) return ::testing::AssertionFailure() << "no ink";
    return ::testing::AssertionSuccess();
}

TEST_F(PrintTest, TheDirectPathDrawsWhatTheGeneralPathDraws) {
    struct Case {
        const char* what;
        const char* font;  // nullptr: topaz
        int32_t size;
        uint32_t style;
        const char* text;
        bool print;
        int tolerance;
        bool direct;  // Print of several lines always wraps at the margin: general path
    };
    const Case cases[] = {
        {"topaz", nullptr, 8, 1, "Hello, world!", false, 0, true},
        {"topaz lines", nullptr, 8, 1, "ab\r\ncd\nefg", false, 0, true},
        {"topaz Print at the cursor", nullptr, 8, 1, "one two", true, 0, true},
        {"topaz Print of lines", nullptr, 8, 1, "one\ntwo", true, 0, false},
        {"Sans 16", ":::default_sans", 16, 1, "Sans text, jumpy", false, 0, true},
        {"Sans 16 anti-aliased", ":::default_sans", 16, 16, "Sans text, jumpy", false, 1, true},
        {"Serif Print anti-aliased", ":::default_serif", 20, 16, "Qy Wg", true, 1, true},
    };
    vlDisplay* d = OpenDisplay(320, 100, 0x000000);
    for (const Case& c : cases) {
        if (c.font != nullptr)
            Ok("SetFont", {c.font, c.size});
        else
            Ok("SetFont", {"topaz", 8});
        Ok("SetFontStyle", {int32_t(c.style)});
        Ok("SetFontColor", {0xFFD080});
        RectFill(d->backgroundCopy, 0, 0, 320, 100, 0x102030);
        Ok("Locate", {24, 16});
        const int64_t before = DirectTextDraws;
        if (c.print)
            Ok("Print", {c.text});
        else
            Ok("TextOut", {12, 30, c.text});
        EXPECT_EQ(DirectTextDraws, before + (c.direct ? 1 : 0)) << c.what;
        const std::vector<uint32_t> direct = Snapshot(d);
        const int32_t cursorX = d->cursorX, cursorY = d->cursorY;

        RectFill(d->backgroundCopy, 0, 0, 320, 100, 0x102030);
        vlTextLayerState s = StateFor(c.text);
        s.encoding = 0;
        if (c.print) {
            s.cursorX = 24;
            s.cursorY = 16;
            s.leftMargin = 0;
            s.wrapWidth = 320;
            d->cursorX = 24;
            d->cursorY = 16;
        } else {
            s.requestedX = 12;
            s.requestedY = 30;
        }
        ASSERT_EQ(DrawTextGeneral(vm, &s, c.print ? TEXTOBJ_PRINT : TEXTOBJ_TEXTOUT, 0, nullptr, nullptr, 0, nullptr), 0) << c.what;
        EXPECT_TRUE(SamePixels(direct, Snapshot(d), c.tolerance)) << c.what;
        if (c.print) {
            EXPECT_EQ(d->cursorX, cursorX) << c.what;
            EXPECT_EQ(d->cursorY, cursorY) << c.what;
        }
    }
    // The window shows what was drawn.
    int shown = 0;
    for (int y = 16; y < 40; y++) {
        for (int x = 24; x < 80; x++) {
            if (Picture(d, x, y) == 0x102030u) continue;
            EXPECT_EQ(WindowPixel(d, x, y), Picture(d, x, y)) << x << "," << y;
            shown++;
        }
    }
    EXPECT_GT(shown, 0);
}

// Text drawn through the general path is made only where the display can
// show it, and there with the pixels of the whole image: edges and
// shadows, anti-aliased and not, an underline and emulated bold and
// italic, cut on every side.
TEST_F(PrintTest, TextIsMadeOnlyWhereTheDisplayShowsIt) {
    constexpr int32_t W = 160, H = 100;
    vlDisplay* d = OpenDisplay(W, H, 0x000000);
    const struct {
        const char* font;
        int32_t size;
        int32_t style;
        int32_t edge, shadow;
        const char* text;
    } cases[] = {
        {":::default_sans", 30, 16, 2, 0, "Wg"},
        {":::default_sans", 30, 16, 0, 4, "Wg"},
        {":::default_serif", 30, 16, 1, 3, "Qf"},
        {":::default_sans", 30, 1, 2, 3, "Wg"},
        {"topaz", 8, 2 | 4 | 8, 1, 2, "Ag_x"},
        {"topaz", 8, 4 | 8, 0, 0, "jAg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " style " + std::to_string(c.style));
        Ok("SetFont", {c.font, c.size});
        Ok("SetFontStyle", {1});
        Ok("SetFontStyle", {c.style});
        if (c.edge != 0) Ok("SetFontStyle", {64, 0xFF0000, c.edge});
        if (c.shadow != 0) Ok("SetFontStyle", {32, 0x0000FF, c.shadow, 3});
        Ok("SetFontColor", {0xFFD080});
        RectFill(d->backgroundCopy, 0, 0, W, H, 0x102030);
        const int64_t before = TextImagePixels;
        Ok("TextOut", {40, 30, c.text});
        const int64_t wholeMade = TextImagePixels - before;
        const std::vector<uint32_t> whole = Snapshot(d);
        for (const auto& [dx, dy] : {std::pair{-44, -34}, std::pair{100, 62}, std::pair{-44, 62}}) {
            RectFill(d->backgroundCopy, 0, 0, W, H, 0x102030);
            const int64_t made = TextImagePixels;
            Ok("TextOut", {40 + dx, 30 + dy, c.text});
            EXPECT_LT(TextImagePixels - made, wholeMade) << dx << "," << dy;
            int ink = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const int sx = x - dx, sy = y - dy;
                    if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
                    const uint32_t want = whole[size_t(sy) * W + size_t(sx)];
                    ink += want != 0x102030;
                    ASSERT_EQ(Picture(d, x, y), want) << x << "," << y << " moved by " << dx << "," << dy;
                }
            EXPECT_GT(ink, 0);
        }
    }
}

TEST_F(PrintTest, PositionConstantsAndTheWindow) {
    vlDisplay* d = OpenDisplay(640, 200, 0x000000);
    Ok("SetFontColor", {0x00FF00});
    Ok("TextOut", {-100000, -60000, "ab"});  // #CENTER, #BOTTOM
    texttest::Plane glyphs(24, 9, false);
    RenderText(DefaultFont(), glyphs.get(), nullptr, 0, 0, "ab", 2, 1, 0, nullptr, RENDERMODE_PLANE);
    const int x0 = (640 - 16) / 2, y0 = 200 - 9;
    int ink = 0;
    for (int y = 0; y < 9; y++) {
        for (int x = 0; x < 16; x++) {
            const uint32_t want = glyphs.Bit(x, y) ? 0x00FF00u : 0u;
            EXPECT_EQ(Picture(d, x0 + x, y0 + y), want) << x << "," << y;
            EXPECT_EQ(WindowPixel(d, x0 + x, y0 + y), want) << x << "," << y;
            ink += glyphs.Bit(x, y);
        }
    }
    EXPECT_GT(ink, 0);
    // Anchors place the image by a fraction of its size.
    RectFill(d->backgroundCopy, 0, 0, 640, 200, 0);
    Ok("TextOut", {100, 50, "ab", Table{{"anchorx", 1}, {"anchory", 1}}});
    for (int y = 0; y < 9; y++) {
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(Picture(d, 84 + x, 41 + y), glyphs.Bit(x, y) ? 0x00FF00u : 0u) << x << "," << y;
    }
    // An offset from a constant moves the text.
    Ok("TextOut", {-90000 + 3, 0, "ab"});  // #LEFT + 3
    EXPECT_EQ(Picture(d, 3 + 1, 1), glyphs.Bit(1, 1) ? 0x00FF00u : 0u);
}

// TextOut at every kind of position: the plain text (the direct path where
// it may go) and the same text behind tags that change nothing (the
// general path) give the same pixels, also for a font whose ink reaches
// above and below its lines, and the window shows all of the ink.
TEST_F(PrintTest, EveryPositionLooksTheSameOnBothPaths) {
    constexpr int32_t kCenter = -100000, kLeft = -90000, kRight = -80000, kTop = -70000, kBottom = -60000;
    constexpr uint32_t kBack = 0x102030;
    constexpr int kWidth = 240;
    AddNativeVera();
    struct Font {
        const char* name;
        int32_t size;
        uint32_t style;
        const char* text;
        int tolerance;
    };
    const Font fonts[] = {
        {"topaz", 8, 1, "Hello,\nworld", 0},
        {":::default_sans", 16, 16, "Sans, jumpy", 1},
        {"Vera Native", 32, 1, "\xC5gjp\nQ\xC5", 0},
        {"Vera Native", 32, 16, "\xC5gjp\n\xC5", 1},
    };
    // -20300 is #BOTTOMOUT - 300: a position, not a plain coordinate.
    const int32_t xs[] = {12, kLeft, kCenter, kRight - 5};
    const int32_t ys[] = {17, kTop, kCenter, kBottom, kTop + 20, kCenter + 40, kBottom - 3, -20300};
    vlDisplay* d = OpenDisplay(kWidth, 330, kBack);
    for (const Font& f : fonts) {
        Ok("SetFont", {f.name, f.size});
        Ok("SetFontStyle", {int32_t(f.style)});
        Ok("SetFontColor", {0xFFD080});
        for (const int32_t x : xs) {
            for (const int32_t y : ys) {
                const std::string what = std::string(f.name) + " " + std::to_string(f.style) + " at " +
                                         std::to_string(x) + ", " + std::to_string(y);
                std::vector<uint32_t> drawn[2];
                for (int general = 0; general < 2; general++) {
                    RectFill(d->backgroundCopy, 0, 0, kWidth, 330, kBack);
                    const int64_t before = DirectTextDraws;
                    Ok("TextOut", {x, y, std::string(general ? "[b][/b]" : "") + f.text});
                    // The direct path takes every y; an x position leaves
                    // the text to the general path.
                    const bool direct = !general && x == 12;
                    EXPECT_EQ(DirectTextDraws, before + (direct ? 1 : 0)) << what;
                    drawn[general] = Snapshot(d);
                    for (int py = 0; py < 330; py++) {
                        for (int px = 0; px < kWidth; px++) {
                            if (drawn[general][size_t(py * kWidth + px)] == kBack) continue;
                            ASSERT_EQ(WindowPixel(d, px, py), Picture(d, px, py)) << what << ": " << px << "," << py;
                        }
                    }
                }
                for (std::vector<uint32_t>& v : drawn)
                    std::replace(v.begin(), v.end(), kBack, 0u);
                EXPECT_TRUE(SamePixels(drawn[0], drawn[1], f.tolerance)) << what;
            }
        }
    }
}

TEST_F(PrintTest, SeveralLinesArePlacedFromTheCursor) {
    vlDisplay* d = OpenDisplay(200, 60, 0x000000);
    Ok("SetMargins", {8, 199});
    Ok("Locate", {40, 16});
    Ok("Print", {"ab\ncd"});
    texttest::Plane ab(24, 9, false), cd(24, 9, false);
    RenderText(DefaultFont(), ab.get(), nullptr, 0, 0, "ab", 2, 1, 0, nullptr, RENDERMODE_PLANE);
    RenderText(DefaultFont(), cd.get(), nullptr, 0, 0, "cd", 2, 1, 0, nullptr, RENDERMODE_PLANE);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 16; x++) {
            // The first line at the cursor, the next at the left margin.
            EXPECT_EQ(Picture(d, 40 + x, 16 + y), ab.Bit(x, y) ? 0xFFFFFFu : 0u) << x << "," << y;
            EXPECT_EQ(Picture(d, 8 + x, 24 + y), cd.Bit(x, y) ? 0xFFFFFFu : 0u) << x << "," << y;
        }
    }
    EXPECT_EQ(d->cursorX, 24);
    EXPECT_EQ(d->cursorY, 24);
}

// A NUL is a character like any other: drawn as the font draws it (topaz's
// box for bytes it has no glyph for), measured as drawn, and no end of the
// text: NPrint still ends its line.
TEST_F(PrintTest, ANulIsDrawnAndMeasuredAndEndsNothing) {
    vlDisplay* d = OpenDisplay(200, 60, 0x000000);
    const std::string pq("P\0Q", 3), tu("T\0U", 3);
    texttest::Plane glyphs(72, 9, false);
    RenderText(DefaultFont(), glyphs.get(), nullptr, 0, 0, pq.data(), 3, 1, 0, nullptr, RENDERMODE_PLANE);
    RenderText(DefaultFont(), glyphs.get(), nullptr, 24, 0, "after", 5, 1, 0, nullptr, RENDERMODE_PLANE);
    Ok("NPrint", {pq});
    EXPECT_EQ(d->cursorX, 0);
    EXPECT_EQ(d->cursorY, 8);
    Ok("NPrint", {"after"});
    EXPECT_EQ(d->cursorY, 16);
    int ink = 0;
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 40; x++) {
            EXPECT_EQ(Picture(d, x, y), x < 24 && glyphs.Bit(x, y) ? 0xFFFFFFu : 0u) << x << "," << y;
            EXPECT_EQ(Picture(d, x, 8 + y), glyphs.Bit(24 + x, y) ? 0xFFFFFFu : 0u) << x << "," << 8 + y;
            ink += glyphs.Bit(x, y);
        }
    }
    EXPECT_GT(ink, 0);

    // TextWidth counts what TextOut draws, on both paths.
    const vltest::Result width = Ok("TextWidth", {tu});
    EXPECT_EQ(width[0], 24);
    for (const std::string& text : {tu, "[b][/b]" + tu}) {
        RectFill(d->backgroundCopy, 0, 0, 200, 60, 0);
        Ok("TextOut", {0, 30, text});
        int right = -1;
        for (int y = 30; y < 38; y++)
            for (int x = 0; x < 200; x++)
                if (Picture(d, x, y) != 0) right = std::max(right, x);
        EXPECT_GE(right, 16) << text;  // the "U"
        EXPECT_LT(right, width[0].num()) << text;
    }
}

TEST_F(PrintTest, WrappedTextOutAndPrintAtTheRightMargin) {
    vlDisplay* d = OpenDisplay(200, 60, 0x000000);
    Ok("TextOut", {0, 0, "aaaaaaa bbbbbbb", -90000, 100});
    EXPECT_NE(Picture(d, 1, 8 + 2), 0u);   // "b" starts the second line
    Ok("SetMargins", {0, 99});
    Ok("Print", {"aaaaaaa bbbbbbb"});
    EXPECT_EQ(d->cursorX, 56);
    EXPECT_EQ(d->cursorY, 8);
    Ok("NPrint", {"[color=$FF0000]red[/color] white"});
    // "white" no longer fits after the cursor: it wraps, then the line ends.
    EXPECT_EQ(d->cursorX, 0);
    EXPECT_EQ(d->cursorY, 24);
}

TEST_F(PrintTest, AColourFontOpenedWhilePreloadingDrawsOnceTheDisplayOpens) {
    vltest::TempDir temp{"vlcolourfont"};
    vltest::AmigaFont font;
    font.style = 0x40;
    font.ySize = 2;
    font.baseline = 1;
    font.xSize = 4;
    font.loChar = 'A';
    font.hiChar = 'A';
    font.glyphs = {{"0123", "3210"}, {"1111", "1111"}};
    std::filesystem::create_directories(temp.path() + "/Foo");
    vltest::WriteBytes(temp.path() + "/Foo.font", vltest::ContentsFile({{"Foo/2", 2}}));
    vltest::WriteBytes(temp.path() + "/Foo/2", font.SizeFile());
    Ok("AddFontPath", {temp.path()});

    AppletStartedFlag = 1;
    Ok("OpenFont", {1, "Foo", 2});
    AppletStartedFlag = 0;
    vlFontObject* object = nullptr;
    ASSERT_EQ(FindFont({1, nullptr}, &object), 0);
    ASSERT_NE(object->font->pendingPixels, nullptr);

    vlDisplay* d = OpenDisplay(64, 16, 0x000000);
    ASSERT_EQ(FirstDisplayFontHook(), 0);  // what the first display's opening calls
    EXPECT_EQ(object->font->pendingPixels, nullptr);
    ASSERT_NE(object->font->glyphBitmap, nullptr);

    Ok("UseFont", {1});
    Ok("TextOut", {4, 4, "A"});
    // Index 0 is the key colour (transparent); 1 red, 2 green, 3 blue.
    EXPECT_EQ(Picture(d, 4, 4), 0u);
    EXPECT_EQ(Picture(d, 5, 4), 0xFF0000u);
    EXPECT_EQ(Picture(d, 6, 4), 0x00FF00u);
    EXPECT_EQ(Picture(d, 7, 4), 0x0000FFu);
    EXPECT_EQ(Picture(d, 4, 5), 0x0000FFu);
    // The same through the general path (a tag).
    RectFill(d->backgroundCopy, 0, 0, 64, 16, 0);
    Ok("TextOut", {4, 4, "[u]A[/u]"});
    EXPECT_EQ(Picture(d, 5, 4), 0xFF0000u);
    EXPECT_EQ(Picture(d, 7, 4), 0x0000FFu);
}

// The box of the pixels that differ from the colour: x, y, w, h.
std::array<int, 4> InkBox(vlDisplay* d, uint32_t background) {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < d->backgroundCopy->height; y++) {
        for (int x = 0; x < d->backgroundCopy->width; x++) {
            if (ReadVLPixel(d->backgroundCopy, x, y, 0) == background) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST_F(PrintTest, TransformedTextOut) {
    vlDisplay* d = OpenDisplay(200, 100, 0x000000);
    Ok("SetFont", {":::default_sans", 12});
    vlFont* font = GetCurrentFont();
    Ok("TextOut", {10, 10, "Hi!", Table{{"scalex", 2}, {"scaley", 3}}});
    EXPECT_EQ(font->scaleX, 1.0);  // the shared font is reset
    // FreeType's own glyphs under the same scale.
    texttest::Bitmap reference(200, 100, 0);
    ScaleFont(font, 2, 3);
    RenderText(font, reference.get(), nullptr, 10, 10, "Hi!", 3, 1, 0, nullptr, 0xFFFFFF);
    ScaleFont(font, 1, 1);
    int ink = 0;
    for (int y = 0; y < 100; y++) {
        for (int x = 0; x < 200; x++) {
            EXPECT_EQ(Picture(d, x, y), reference.At(x, y)) << x << "," << y;
            ink += reference.At(x, y) != 0;
        }
    }
    EXPECT_GT(ink, 100);

    // topaz cannot scale: the finished image turns.
    Ok("SetFont", {"topaz", 8});
    RectFill(d->backgroundCopy, 0, 0, 200, 100, 0);
    Ok("TextOut", {100, 50, "Wide"});
    const std::array<int, 4> flat = InkBox(d, 0);
    RectFill(d->backgroundCopy, 0, 0, 200, 100, 0);
    Ok("TextOut", {100, 50, "Wide", Table{{"rotate", 90}}});
    const std::array<int, 4> turned = InkBox(d, 0);
    // The engine's turn samples at integer positions: a quarter turn shows
    // one edge row twice and drops the other, so the long side may lose one.
    EXPECT_EQ(turned[2], flat[3]);
    EXPECT_NEAR(turned[3], flat[2], 1);

    // Transparency from the draw tags.
    RectFill(d->backgroundCopy, 0, 0, 200, 100, 0);
    Ok("TextOut", {0, 0, "H", Table{{"transparency", 128}}});
    const uint32_t seen = Picture(d, 1, 1) != 0 ? Picture(d, 1, 1) : Picture(d, 0, 1);
    EXPECT_GT(seen & 0xFF, 100u);
    EXPECT_LT(seen & 0xFF, 160u);
}

// ---------------------------------------------------------------------------
// Other outputs

class TextOutputTest : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        InstallBrushLib();
        ASSERT_EQ(h->Init(InitBrushLib), 0);
        vmSetTop(vm, 0);
    }
    void TearDown() override {
        FreeAllBrushes(vm);
        BrushServices = {};
        PrintTest::TearDown();
    }
    static vlBrush* Brush(int32_t number) {
        for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
            if (ObjectIdOf(b) == vlObjectId{number, nullptr}) return b;
        }
        return nullptr;
    }
};

TEST_F(TextOutputTest, PrintAndTextOutIntoASelectedBrushDrawWhatTheDisplayGets) {
    constexpr uint32_t kBack = 0x102030;
    vlDisplay* d = OpenDisplay(200, 60, kBack);
    Ok("CreateBrush", {1, 200, 60, kBack});
    auto draw = [&] {
        Ok("SetFont", {":::default_sans", 16});
        Ok("SetFontColor", {0xFFD080});
        Ok("SetFontStyle", {16});  // anti-aliased
        Ok("Locate", {10, 2});
        Ok("Print", {"Hi [b]there[/b],"});
        Ok("SetFontStyle", {1});
        Ok("TextOut", {20, 30, "Sans text, jumpy"});
        Ok("SetFont", {"topaz", 8});
        Ok("Print", {"topaz"});
    };
    Ok("SelectBrush", {1});
    draw();
    const int32_t cursorX = d->cursorX, cursorY = d->cursorY;
    Ok("EndSelect");
    vlBrush* brush = Brush(1);
    ASSERT_NE(brush, nullptr);
    std::vector<uint32_t> inBrush;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 200; x++) inBrush.push_back(ReadVLPixel(brush->bitmap, x, y, 0));
    // Nothing reached the display.
    for (const uint32_t p : Snapshot(d)) ASSERT_EQ(p, kBack);

    // The same calls on the display, where the tagged texts take the
    // general path.
    draw();
    EXPECT_TRUE(SamePixels(inBrush, Snapshot(d), 1));
    EXPECT_EQ(d->cursorX, cursorX);
    EXPECT_EQ(d->cursorY, cursorY);
}

TEST_F(TextOutputTest, TextWhileDoubleBufferingShowsAtTheFlip) {
    vlDisplay* d = OpenDisplay(200, 60, 0x000000);
    Ok("BeginDoubleBuffer");
    Ok("SetFontColor", {0x00FF00});
    const int64_t directBefore = DirectTextDraws;
    Ok("TextOut", {30, 20, "ab"});
    EXPECT_EQ(DirectTextDraws, directBefore);  // the buffer is no window
    texttest::Plane glyphs(24, 9, false);
    RenderText(DefaultFont(), glyphs.get(), nullptr, 0, 0, "ab", 2, 1, 0, nullptr, RENDERMODE_PLANE);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 16; x++) EXPECT_EQ(WindowPixel(d, 30 + x, 20 + y), 0u) << "before the flip";
    Ok("Flip", {0});
    int ink = 0;
    for (int y = 0; y < 9; y++) {
        for (int x = 0; x < 16; x++) {
            EXPECT_EQ(WindowPixel(d, 30 + x, 20 + y), glyphs.Bit(x, y) ? 0x00FF00u : 0u) << x << "," << y;
            ink += glyphs.Bit(x, y);
        }
    }
    EXPECT_GT(ink, 0);
    Ok("EndDoubleBuffer");
}

}  // namespace
