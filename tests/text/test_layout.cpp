// Format tags, words, lines, wrapping, tabs and alignment: texts laid out
// with topaz (8 x 8 cells), compared run by run.

#include "textlib_fixture.h"

namespace {

using Rows = std::vector<TextLibTest::RunRow>;
using vltest::Table;

// Lays out tagged texts and compares the resulting runs by text, position and style bits, which
// are the constants below ORed together. Layout of the fixture returns the error code and fills
// the rows; where a test also needs colours, moved words or tab decisions, it reads them from the
// vlTextLayout. Some tests call LayoutText directly, to set fields of the state such as break and
// tab tables. The last two go through the script commands Print and TextOut and check the cursor,
// error codes and a message.
constexpr uint32_t N = 1, B = 2, I = 4, U = 8, SH = 32, ED = 64;

TEST_F(TextLibTest, TagsBecomeRuns) {
    struct Case {
        std::string text;
        Rows runs;
    };
    // The length is given because construction from a plain literal would stop at the NUL and
    // leave "ab".
    const std::string nul("ab\0cd", 5);
    // Doubled brackets stand for literal ones, and blanks inside a tag are ignored. A run's x is
    // the width of the text before it: "bold" is 4 * 8 = 32. An empty text still gives one run, a
    // single blank, and CR LF counts as one line break.
    const Case cases[] = {
        {"[b]bold[/b] plain", {{"bold", 0, 0, N | B}, {" plain", 32, 0, N}}},
        {"[[b]]", {{"[b]", 0, 0, N}}},
        {"a]]b", {{"a]b", 0, 0, N}}},
        {"[ B ]x[ / b ]y", {{"x", 0, 0, N | B}, {"y", 8, 0, N}}},
        {"[i]a[u]b[/i]c[/u]", {{"a", 0, 0, N | I}, {"b", 8, 0, N | I | U}, {"c", 16, 0, N | U}}},
        {"[shadow]s[/shadow][edge]e", {{"s", 0, 0, N | SH}, {"e", 8, 0, N | ED}}},
        {"", {{" ", 0, 0, N}}},
        {"a\r\nb", {{"a", 0, 0, N}, {"b", 0, 8, N}}},
        {"a\tb", {{"a b", 0, 0, N}}},  // tabs are blanks outside Print
        {nul, {{nul, 0, 0, N}}},  // a NUL is a character of the text
    };
    for (const Case& c : cases) {
        Rows rows;
        EXPECT_EQ(Layout(c.text, &rows), 0) << c.text;
        EXPECT_EQ(rows, c.runs) << c.text;
    }
}

TEST_F(TextLibTest, TagErrors) {
    struct Case {
        const char* text;
        int code;
    };
    // A closing colour tag needs an open one, so the third [/color] after two openings fails.
    // Surplus arguments are reported as a missing closing bracket, just like a tag that never
    // ends. Colours take numbers or numeric constants; a string constant, a quoted string and a
    // bare word each fail with their own or a shared code.
    const Case cases[] = {
        {"[x]", ERR_UNKTEXTFMT},
        {"[bold]", ERR_UNKTEXTFMT},
        {"abc[b", ERR_SQBRACKETCLOSE},
        {"[color=1", ERR_SQBRACKETCLOSE},
        {"a]b", ERR_TEXTSYNTAX},
        {"[/color]", ERR_TEXTSYNTAX},
        {"[color=1]a[color=2]b[/color][/color][/color]", ERR_TEXTSYNTAX},
        {"[color]", ERR_TEXTARG},
        {"[shadow=0,100]", ERR_WRONGUSAGE},
        {"[shadow=0,0]", ERR_WRONGUSAGE},
        {"[edge=0,9]", ERR_WRONGUSAGE},
        {"[color=#SANS]", ERR_VALUEEXPECTED},
        {"[color=\"red\"]", ERR_VALUEEXPECTED},
        {"[color=#NOSUCHCONSTANT]", ERR_FINDCST},
        {"[color=red]", ERR_SYNTAXERROR},
        {"[edge=1,2,3,4]", ERR_SQBRACKETCLOSE},
    };
    for (const Case& c : cases) {
        Rows rows;
        EXPECT_EQ(Layout(c.text, &rows), c.code) << c.text;
    }
}

TEST_F(TextLibTest, TagValues) {
    // Changes the edge defaults to values no tag below uses, so a row shows whether a tag replaced
    // them or left them alone.
    Ok("SetFontStyle", {int(ED), 0x123456, 3});
    struct Case {
        const char* text;
        uint32_t colour, shadowColour, edgeColour;
        int32_t distance, edge;
        uint32_t direction;
    };
    // The value forms are $ and 0x for hexadecimal, % for binary (%101 is 5), plain decimal and #
    // for constants. Arguments left out keep their defaults: distance 4 and direction 3 for the
    // shadow. A direction is cut to its low byte, so 300 becomes 44.
    const Case cases[] = {
        {"[color=$FF0000]x", 0xFF0000, 0, 0x123456, 4, 3, 3},
        {"[color=%101]x", 5, 0, 0x123456, 4, 3, 3},
        {"[color=0x10]x", 16, 0, 0x123456, 4, 3, 3},
        {"[color=255]x", 255, 0, 0x123456, 4, 3, 3},
        {"[color=#SHDWWEST]x", 6, 0, 0x123456, 4, 3, 3},
        {"[shadow=$FF, 10, 300]x", 0xFFFFFF, 0xFF, 0x123456, 10, 3, 300 & 0xFF},
        {"[shadow=$FF]x", 0xFFFFFF, 0xFF, 0x123456, 4, 3, 3},
        {"[edge]x", 0xFFFFFF, 0, 0x123456, 4, 3, 3},
        {"[edge=1, 8]x", 0xFFFFFF, 0, 1, 4, 8, 3},
    };
    for (const Case& c : cases) {
        Rows rows;
        vlTextLayout layout;
        ASSERT_EQ(Layout(c.text, &rows, 0, TEXTALIGN_LEFT, &layout), 0) << c.text;
        // Also guards the access to runs[0] below.
        ASSERT_EQ(layout.runs.size(), 1u) << c.text;
        const vlTextState& s = layout.runs[0].style;
        EXPECT_EQ(s.color, c.colour) << c.text;
        EXPECT_EQ(s.shadowColor, c.shadowColour) << c.text;
        EXPECT_EQ(s.edgeColor, c.edgeColour) << c.text;
        EXPECT_EQ(s.shadowDistance, c.distance) << c.text;
        EXPECT_EQ(s.edgeSize, c.edge) << c.text;
        EXPECT_EQ(s.shadowDirection, c.direction) << c.text;
    }
}

TEST_F(TextLibTest, ColourTagsRestoreInOrder) {
    Rows rows;
    vlTextLayout layout;
    ASSERT_EQ(Layout("a[color=$FF0000]b[color=$0000FF]c[/color]d[/color]e", &rows, 0, TEXTALIGN_LEFT, &layout), 0);
    // The rows carry no colours, so these are read from the runs. Closing the inner tag brings
    // back the outer red and not the initial white, so colours nest like a stack.
    std::vector<uint32_t> colours;
    for (const vlTextRun& r : layout.runs) colours.push_back(r.style.color);
    EXPECT_EQ(colours, (std::vector<uint32_t>{0xFFFFFF, 0xFF0000, 0x0000FF, 0xFF0000, 0xFFFFFF}));
}

TEST_F(TextLibTest, WrappingAndWordWrapTables) {
    Rows rows;
    // One word wider than the wrap width stays on its line.
    ASSERT_EQ(Layout("aaaaaaaaaaaaaaaaaaa", &rows, 100), 0);
    EXPECT_EQ(rows, (Rows{{"aaaaaaaaaaaaaaaaaaa", 0, 0, N}}));
    // Two 56-pixel words do not fit 100 together.
    vlTextLayout layout;
    // With the blank they need 56 + 8 + 56 = 120 pixels. `moved` records the index of the word
    // that went to the next line, counted from 0.
    ASSERT_EQ(Layout("aaaaaaa bbbbbbb", &rows, 100, TEXTALIGN_LEFT, &layout), 0);
    EXPECT_EQ(rows, (Rows{{"aaaaaaa ", 0, 0, N}, {"bbbbbbb", 0, 8, N}}));
    EXPECT_EQ(layout.moved, (std::vector<int32_t>{1}));
    // A NUL separates words as a blank does.
    ASSERT_EQ(Layout(std::string("aaaaaaa\0bbbbbbb", 15), &rows, 100, TEXTALIGN_LEFT, &layout), 0);
    EXPECT_EQ(rows, (Rows{{std::string("aaaaaaa\0", 8), 0, 0, N}, {"bbbbbbb", 0, 8, N}}));
    EXPECT_EQ(layout.moved, (std::vector<int32_t>{1}));
    // A word split by a tag moves even from the start of its line.
    ASSERT_EQ(Layout("aaaaaaa[b]aaaaaaa[/b]", &rows, 100), 0);
    EXPECT_EQ(rows, (Rows{{"aaaaaaa", 0, 8, N}, {"aaaaaaa", 56, 8, N | B}}));
    // The part of a run before a moved word stays behind.
    ASSERT_EQ(Layout("aa [b]bbb[/b]bbbbbbbbbbbb", &rows, 100), 0);
    EXPECT_EQ(rows, (Rows{{"aa ", 0, 0, N}, {"bbb", 0, 8, N | B}, {"bbbbbbbbbbbb", 24, 8, N}}));

    // A table breaks before the words it names, whatever the widths.
    vlTextLayerState s = StateFor("a b c");
    // Names word 1, which is "b". Only the first entry counts, as wordWrapCount is 1, so "b c"
    // stays together. The state just points at the array, which must therefore live until
    // LayoutText returns.
    int32_t table[2] = {1, 0};
    s.wordWrap = table;
    s.wordWrapCount = 1;
    ASSERT_EQ(LayoutText(vm, &s, 0, 0, &layout), 0);
    ASSERT_EQ(layout.runs.size(), 2u);
    EXPECT_EQ(std::string(layout.runs[0].text, size_t(layout.runs[0].length)), "a ");
    EXPECT_EQ(std::string(layout.runs[1].text, size_t(layout.runs[1].length)), "b c");
    EXPECT_EQ(layout.runs[1].y, 8);
}

TEST_F(TextLibTest, TrailingBlanksAndAlignment) {
    Rows rows;
    // Trailing blanks stay in a left-aligned run but are cut for other alignments, where they
    // would shift the visible text. Underlined text loses them even on the left, as the line would
    // be drawn under them.
    ASSERT_EQ(Layout("ab  ", &rows, 0, TEXTALIGN_LEFT), 0);
    EXPECT_EQ(rows, (Rows{{"ab  ", 0, 0, N}}));
    ASSERT_EQ(Layout("ab  ", &rows, 0, TEXTALIGN_RIGHT), 0);
    EXPECT_EQ(rows, (Rows{{"ab", 0, 0, N}}));
    ASSERT_EQ(Layout("[u]ab  ", &rows, 0, TEXTALIGN_LEFT), 0);
    EXPECT_EQ(rows, (Rows{{"ab", 0, 0, N | U}}));
    ASSERT_EQ(Layout("ab\n  ", &rows, 0, TEXTALIGN_CENTER), 0);
    EXPECT_EQ(rows, (Rows{{"ab", 0, 0, N}}));  // the blank line's run is dropped

    // CENTER of "ab" over "abcd": the short line moves by half the
    // difference of the right edges.
    vlTextLayout layout;
    vlTextLayerState s = StateFor("ab\nabcd", 0, TEXTALIGN_CENTER);
    ASSERT_EQ(LayoutText(vm, &s, 0, 0, &layout), 0);
    vlTextImage image{};
    ASSERT_EQ(RenderTextRuns(0, 0, 0, TEXTALIGN_CENTER, 1, layout.First(), &image), 0);
    // The right edges are 16 and 32, so the short line moves by 8.
    EXPECT_EQ(layout.runs[0].x, 8);
    EXPECT_EQ(layout.runs[1].x, 0);
    EXPECT_EQ(image.width, 32);
    // The second line starts at 8 and its image part is 9 rows high.
    EXPECT_EQ(image.height, 17);
    s.align = TEXTALIGN_RIGHT;
    // Laid out afresh, so that the positions of the centred pass are not carried into this one.
    // The full difference now applies: 32 - 16 = 16.
    ASSERT_EQ(LayoutText(vm, &s, 0, 0, &layout), 0);
    ASSERT_EQ(RenderTextRuns(0, 0, 0, TEXTALIGN_RIGHT, 1, layout.First(), &image), 0);
    EXPECT_EQ(layout.runs[0].x, 16);
}

TEST_F(TextLibTest, PrintTabsAndTheCursor) {
    vlDisplay* d = OpenDisplay();
    Ok("AddTab", {40});
    vlTextLayerState s = StateFor("a\tb\tc");
    s.tabCount = 1;
    s.tabStops[0] = 40;
    s.wrapWidth = 640;
    vlTextLayout layout;
    // With 1 as the fourth argument tabs jump to stops as in Print. "a" ends at 8 and the next
    // stop is 40; "b" ends at 48, past the only stop.
    ASSERT_EQ(LayoutText(vm, &s, 0, 1, &layout), 0);
    ASSERT_EQ(layout.runs.size(), 3u);
    EXPECT_EQ(layout.runs[1].x, 40);
    EXPECT_EQ(layout.runs[2].x, 0);  // no stop beyond 48: the tab breaks the line
    EXPECT_EQ(layout.runs[2].y, 8);
    // One entry per tab: the index of the stop it reached, or -1 where it broke the line.
    EXPECT_EQ(layout.tabs, (std::vector<int32_t>{0, -1}));

    // A stored tab table is replayed.
    int32_t replay[2] = {-1, 0};
    s.tabTable = replay;
    s.tabTableCount = 2;
    ASSERT_EQ(LayoutText(vm, &s, 0, 1, &layout), 0);
    EXPECT_EQ(layout.runs[1].y, 8);
    EXPECT_EQ(layout.runs[2].x, 40);

    Ok("Print", {"a", "b"});
    // The arguments are joined by a blank, so "a b" takes 3 * 8 = 24 pixels. The cursor stays
    // behind the text on the same line.
    EXPECT_EQ(d->cursorX, 24);
    EXPECT_EQ(d->cursorY, 0);
    Ok("NPrint", {"c"});
    // "c" follows on the same line, and the line break comes after it, hence y = 8 and not 16.
    EXPECT_EQ(d->cursorX, 0);
    EXPECT_EQ(d->cursorY, 8);
    Ok("Print", {"x\tz"});
    // The display uses the stop from AddTab, so "z" starts at 40 and ends at 48.
    EXPECT_EQ(d->cursorX, 48);
    Ok("SetMargins", {16, 200});
    Ok("Locate", {40, 16});
    Ok("Print", {"ab\ncd"});
    // Only the first line starts at the located position; the second returns to the left margin,
    // giving 16 + 2 * 8 = 32.
    EXPECT_EQ(d->cursorX, 32);
    EXPECT_EQ(d->cursorY, 24);
    Ok("Print", {1, true});
    // Six more characters: the number, a blank and four for the boolean.
    EXPECT_EQ(d->cursorX, 32 + 8 * 6);
}

TEST_F(TextLibTest, TextOutArgumentsAndTables) {
    OpenDisplay();
    EXPECT_EQ(h->Call("TextOut", {0, 0, "a", -90000, -1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("TextOut", {0, 0, "a", Table{{"encoding", 2}}}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("TextOut", {0, 0, "a", Table{{"wordwrap", -5}}}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("TextOut", {0, 0, "[x]"}).code, ERR_UNKTEXTFMT);
    // A valid table is accepted, so the refusal below is about the size and not about the option.
    Ok("TextOut", {0, 0, "a b c", Table{{"wordwraptable", vltest::List{1}}}});
    // 32767 entries, one more than a table may hold.
    vltest::Table big;
    for (int i = 0; i < 32767; i++) big.fields.push_back({i, i});
    EXPECT_EQ(h->Call("TextOut", std::vector<vltest::Value>{0, 0, "a", vltest::Table{{"wordwraptable", big}}}).code,
              ERR_INTERNAL);

    // Setting the style succeeds with a font that cannot be anti-aliased; the error appears only
    // when text is drawn.
    Ok("SetFontStyle", {16});
    EXPECT_EQ(h->Call("TextOut", {0, 0, "a"}).code, ERR_ANTIALIAS);
    EXPECT_EQ(h->Call("TextOut", {0, 0, "a"}).message, "This font type does not support anti-aliased output!");
}

}  // namespace
