// The text library's registration, the text style, measuring and the
// per-display geometry commands.

#include "textlib_fixture.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "core/fields.h"
#include "display/graphicslib.h"
#include "platform/requester.h"
#include "text/fontscan.h"
#include "vm/auxlib.h"

namespace {

using vltest::Nil;
using vltest::Table;

// Style bits, combined with | in one call. The NORMAL bit is set in every style the cases below
// expect, so BOLD and then ITALIC reads back as 1 | 2 | 4.
constexpr int32_t kNormal = 1, kBold = 2, kItalic = 4, kShadow = 32, kEdge = 64;

TEST_F(TextLibTest, RegistersFortyNineConstantsAndTheDefaultStyle) {
    int count = 0;
    // The constant table ends at an entry with a null name, which the loop doesn't count. Adding
    // or removing a constant means changing the 49 below.
    for (const vlConstantEntry* c = vlTextConstants; c->name != nullptr; c++) count++;
    EXPECT_EQ(count, 49);
    const char* text = nullptr;
    double number = -1;
    // LookupConstant fills the text for a string constant and the number for a numeric one, so one
    // call serves both kinds. A return of 1 means the name was found, and ASSERT stops the test
    // before a text that was not set is compared.
    ASSERT_EQ(LookupConstant(vm, "SANS", &text, &number), 1);
    EXPECT_STREQ(text, ":::default_sans");
    ASSERT_EQ(LookupConstant(vm, "FONTWEIGHT_ULTRABLACK", &text, &number), 1);
    EXPECT_EQ(number, 215);
    const vlTextState* s = GetTextState();
    EXPECT_EQ(s->style, 1u);
    EXPECT_EQ(s->color, 0xFFFFFFu);
    EXPECT_EQ(s->edgeColor, 0x0093DDu);
    EXPECT_EQ(s->shadowDistance, 4);
    EXPECT_EQ(s->shadowDirection, 3u);
    EXPECT_EQ(s->edgeSize, 2);
    ASSERT_NE(s->font, nullptr);
    EXPECT_STREQ(s->font->name, "topaz");
    EXPECT_EQ(GetCurrentFont(), DefaultFont());
}

TEST_F(TextLibTest, SetFontStyleCases) {
    struct Case {
        const char* what;
        // The inner lists run in order as separate calls on the same state, which lets a row show
        // what an earlier call leaves for a later one.
        std::vector<std::vector<vltest::Value>> calls;  // each call's arguments
        int code;                                        // of the last call
        uint32_t style;
        uint32_t shadowColor;
        int32_t distance;
        uint32_t direction;
        uint32_t edgeColor;
        int32_t edge;
    };
    // The limits show in the numbers: a shadow distance of 100 becomes 64 and one of 0 becomes 1,
    // an edge size of 0 becomes 1, and a direction of 9 or -1 leaves the 3 that was set before. In
    // the ERR_TOOMANYARGS rows every setting keeps its earlier value, so a refused call changes
    // nothing.
    const Case cases[] = {
        {"styles accumulate", {{kBold}, {kItalic}}, 0, 1 | 2 | 4, 0, 4, 3, 0x0093DD, 2},
        {"NORMAL resets", {{kBold}, {kNormal | kBold}}, 0, 1, 0, 4, 3, 0x0093DD, 2},
        {"SHADOW with colour", {{kShadow, 0xFF0000}}, 0, 1 | 32, 0xFF0000, 4, 3, 0x0093DD, 2},
        {"SHADOW with all three, clamped", {{kShadow, 0xFF0000, 100, 9}}, 0, 1 | 32, 0xFF0000, 64, 3, 0x0093DD, 2},
        {"SHADOW direction negative", {{kShadow, 1, 0, -1}}, 0, 1 | 32, 1, 1, 3, 0x0093DD, 2},
        {"SHADOW alone keeps the settings", {{kShadow, 5, 7, 6}, {kShadow}}, 0, 1 | 32, 5, 7, 6, 0x0093DD, 2},
        {"EDGE colour and size", {{kEdge, 0xFF, 3}}, 0, 1 | 64, 0, 4, 3, 0xFF, 3},
        {"EDGE size clamped to 1", {{kEdge, 0, 0}}, 0, 1 | 64, 0, 4, 3, 0, 1},
        {"EDGE with three values reads nothing", {{kEdge, 0xFF, 3, 7}}, 0, 1 | 64, 0, 4, 3, 0x0093DD, 2},
        {"BOLD with a value", {{kBold, 1}}, ERR_TOOMANYARGS, 1, 0, 4, 3, 0x0093DD, 2},
        {"SHADOW|EDGE with a value", {{kShadow | kEdge, 1}}, ERR_TOOMANYARGS, 1, 0, 4, 3, 0x0093DD, 2},
        {"five arguments", {{kShadow, 1, 2, 3, 4}}, ERR_TOOMANYARGS, 1, 0, 4, 3, 0x0093DD, 2},
    };
    for (const Case& c : cases) {
        // The text state outlives a case, so each one first writes the shadow and edge settings
        // explicitly. Those two calls also switch SHADOW and EDGE on, and the last NORMAL takes
        // the bits away again, leaving style 1.
        Ok("SetFontStyle", {kNormal});
        Ok("SetFontStyle", {kShadow, 0, 4, 3});
        Ok("SetFontStyle", {kEdge, 0x0093DD, 2});
        Ok("SetFontStyle", {kNormal});
        vltest::Result r;
        // Only the last result survives the loop, so an error in an earlier call of a row would
        // show only through the state checked below.
        for (const auto& args : c.calls) r = h->Call("SetFontStyle", args);
        EXPECT_EQ(r.code, c.code) << c.what;
        const vlTextState* s = GetTextState();
        EXPECT_EQ(s->style, c.style) << c.what;
        EXPECT_EQ(s->shadowColor, c.shadowColor) << c.what;
        EXPECT_EQ(s->shadowDistance, c.distance) << c.what;
        EXPECT_EQ(s->shadowDirection, c.direction) << c.what;
        EXPECT_EQ(s->edgeColor, c.edgeColor) << c.what;
        EXPECT_EQ(s->edgeSize, c.edge) << c.what;
    }
}

TEST_F(TextLibTest, MeasuringWithTopaz) {
    EXPECT_EQ(Ok("TextWidth", {""})[0], 0);
    // Topaz is 8 pixels wide per character, so three characters make 24.
    EXPECT_EQ(Ok("TextWidth", {"abc"})[0], 24);
    EXPECT_EQ(Ok("TextHeight", {"x"})[0], 8);
    EXPECT_EQ(h->Call("TextHeight").code, ERR_MISSINGPARAMTR);
    EXPECT_EQ(h->Call("TextWidth", {"a", 2}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("TextExtent", {"a", -1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("GetKerningPair", {"a", "b", 3}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SetDefaultEncoding", {2}).code, ERR_WRONGUSAGE);
    // Encodings are checked before they are stored: 2 was refused above, while 1 is taken and can
    // be read back.
    Ok("SetDefaultEncoding", {1});
    EXPECT_EQ(GetDefaultEncoding(), 1);
    // An empty string has no pair to look up and gives 0, not an error.
    EXPECT_EQ(Ok("GetKerningPair", {"", "b"})[0], 0);
    EXPECT_EQ(Ok("GetKerningPair", {"a", "b"})[0], 0);

    // Measured before any style is set, because the expectations below are differences from this
    // plain extent.
    const vltest::Value plain = Ok("TextExtent", {"ab"})[0];
    EXPECT_EQ(plain["width"], 16);
    EXPECT_EQ(plain["height"], 8);
    // EDGE 2 grows every side by 2; SHADOW SW 4 the left and bottom.
    Ok("SetFontStyle", {kEdge, 0xFF, 2});
    // This adds to EDGE and does not replace it, so both effects count: the left side moves by 2 +
    // 4 = 6 and the right by 2, the top by 2 and the bottom by 2 + 4 = 6.
    Ok("SetFontStyle", {kShadow, 0, 4, 5});
    const vltest::Value grown = Ok("TextExtent", {"ab"})[0];
    EXPECT_EQ(grown["minx"], plain["minx"].num() - 6);
    EXPECT_EQ(grown["maxx"], plain["maxx"].num() + 2);
    EXPECT_EQ(grown["miny"], plain["miny"].num() - 2);
    EXPECT_EQ(grown["maxy"], plain["maxy"].num() + 6);
    // The width is the text's advance and leaves the effects out: the box from minx to maxx grew
    // by 8, yet this is still 2 * 8.
    EXPECT_EQ(grown["width"], 16);
}

TEST_F(TextLibTest, KerningOfAFreeTypeFont) {
    Ok("SetFont", {":::default_sans", 40});
    // Vera Sans kerns "AV" tighter than "AA".
    EXPECT_LT(Ok("GetKerningPair", {"A", "V"})[0].num(), 0);
    // A pair without an adjustment gives 0, so the result is an offset between the two letters and
    // not a width.
    EXPECT_EQ(Ok("GetKerningPair", {"A", "A"})[0], 0);
}

TEST_F(TextLibTest, TabStopsMarginsAndTheCursor) {
    vlDisplay* d = OpenDisplay();
    // The same value that SetMargins clamps a right margin of 100000 to further down.
    EXPECT_EQ(d->rightMargin, 639);

    // Stops are stored in ascending order and duplicates are kept, so 50, 10, 50 is stored as 10,
    // 50, 50.
    Ok("AddTab", {50, 10, 50});
    ASSERT_EQ(d->tabCount, 3);
    EXPECT_EQ(d->tabStops[0], 10);
    EXPECT_EQ(d->tabStops[1], 50);
    EXPECT_EQ(d->tabStops[2], 50);
    // The arguments are checked and inserted one at a time with no rollback: 5 is stored, -1 ends
    // the command and 7 is not reached, which takes the count from 3 to 4.
    EXPECT_EQ(h->Call("AddTab", {5, -1, 7}).code, ERR_NEGCOORDS);
    EXPECT_EQ(d->tabCount, 4);  // the 5 went in before the failure
    Ok("ResetTabs");
    EXPECT_EQ(d->tabCount, 0);
    // The display holds 32 stops. Filling it exactly makes the next AddTab fail without touching
    // the count.
    for (int i = 0; i < 32; i++) Ok("AddTab", {i});
    EXPECT_EQ(h->Call("AddTab", {100}).code, ERR_INTERNAL);
    EXPECT_EQ(d->tabCount, 32);

    // Moves the cursor off the origin first, since otherwise the test could not tell that
    // SetMargins puts it back to 0, 0.
    Ok("Locate", {30, 40});
    Ok("SetMargins", {-5, 100000});
    EXPECT_EQ(d->leftMargin, 0);
    EXPECT_EQ(d->rightMargin, 639);
    EXPECT_EQ(d->cursorX, 0);
    EXPECT_EQ(d->cursorY, 0);
    // The left margin has to be smaller than the right one; equal values are refused. The check
    // comes after clamping, so 700 and 800 fail too, although they are in order as given.
    EXPECT_EQ(h->Call("SetMargins", {100, 100}).code, ERR_WRONGUSAGE);
    // A left margin beyond the output meets the clamped right one.
    EXPECT_EQ(h->Call("SetMargins", {700, 800}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(d->leftMargin, 0);
    EXPECT_EQ(d->rightMargin, 639);

    // An x beyond the right margin falls back to the left edge, while y is taken as it is, even
    // when negative as in the next call.
    Ok("Locate", {700, 20});
    EXPECT_EQ(d->cursorX, 0);
    EXPECT_EQ(d->cursorY, 20);
    Ok("Locate", {300, -5});
    EXPECT_EQ(d->cursorX, 300);
    EXPECT_EQ(d->cursorY, -5);
    // The special coordinates that stand for a centred or bottom position are refused here, each
    // on its own axis.
    EXPECT_EQ(h->Call("Locate", {-100000, 0}).code, ERR_NOCOORDCST);
    EXPECT_EQ(h->Call("Locate", {0, -60000}).code, ERR_NOCOORDCST);
    Ok("Locate", {0, -80000});  // RIGHT is no y constant
}

// ---------------------------------------------------------------------------
// The font cache

TEST_F(TextLibTest, TheFontCacheSharesFonts) {
    Ok("SetFont", {":::default_sans", 12});
    // The cache goes by the font's real name and not by the alias that was asked for, which is why
    // the alias and the written-out name below lead to the same pointer.
    vlFont* sans = GetCurrentFont();
    EXPECT_STREQ(sans->name, "Bitstream Vera Sans");
    EXPECT_STREQ(sans->cacheName, "Bitstream Vera Sans");
    // BOLD is set only to show that SetFont puts the style back to NORMAL, even when it returns a
    // font that is already cached.
    Ok("SetFontStyle", {kBold});
    Ok("SetFont", {":::default_sans", 12});
    EXPECT_EQ(GetCurrentFont(), sans);
    EXPECT_EQ(GetTextState()->style, 1u);
    // Lower case is enough to find the cached font, and naming the engine explicitly does not make
    // a second one.
    Ok("SetFont", {"bitstream vera sans", 12, Table{{"engine", 4}}});
    EXPECT_EQ(GetCurrentFont(), sans);
    // With cache 0 a matching cached font is passed over and a separate one is opened.
    Ok("SetFont", {":::default_sans", 12, Table{{"cache", 0}}});
    EXPECT_NE(GetCurrentFont(), sans);

    // The .font suffix, upper case and the bitmap alias all have to end at the one default font.
    Ok("SetFont", {"topaz.font", 8});
    EXPECT_EQ(GetCurrentFont(), DefaultFont());
    Ok("SetFont", {"TOPAZ", 8});
    EXPECT_EQ(GetCurrentFont(), DefaultFont());
    Ok("SetFont", {":::default_bitmap", 8});
    EXPECT_EQ(GetCurrentFont(), DefaultFont());
    int nodes = 0;
    // The comparison adds 1 for each node with this name. One node in total means that none of the
    // requests above added another.
    for (vlCachedFont* n = FontCache; n != nullptr; n = n->next) nodes += std::string(n->name) == "topaz";
    EXPECT_EQ(nodes, 1);

    const vltest::Result path = h->Call("SetFont", {"fonts/my.font", 8});
    EXPECT_EQ(path.code, ERR_FONTPATH);
    EXPECT_EQ(path.message, "Font specification must not be a file!");
    // With the FreeType engine a path is a file to open; this one is
    // missing, so it is tried natively and fails as a font.
    EXPECT_NE(h->Call("SetFont", {"fonts/my.font", 8, Table{{"engine", 4}}}).code, ERR_FONTPATH);
    // A name FreeType cannot open is retried natively: topaz.
    Ok("SetFont", {"topaz", 8, Table{{"engine", 4}}});
    EXPECT_EQ(GetCurrentFont(), DefaultFont());
}

// The vector-graphics library's clean-up releases the data it made for
// every cached font once, the fonts that FONT objects name included.
std::map<vlFont*, int> vectorReleases;
// Takes the place of the release hook during the test below and counts its calls per font. It
// clears vectorFont itself, because the test expects the field to be null after a release.
void CountVectorRelease(vlFont* font) {
    vectorReleases[font]++;
    font->vectorFont = nullptr;
}

TEST_F(TextLibTest, FreeAllFontVectorDataReachesEveryCachedFontOnce) {
    FreeAllFontVectorData();  // nothing installed: nothing to free
    std::vector<vlFont*> fonts;
    // Mixes cached requests with uncached ones, which get a node in FontCache as well. The
    // pointers are used after later SetFont calls, so the test relies on the cache keeping each
    // font alive when it is no longer current.
    for (const auto& [name, size, cache] : {std::tuple{":::default_sans", 12, 1}, {":::default_sans", 12, 0},
                                            {":::default_serif", 10, 1}, {"topaz", 8, 1},
                                            {"topaz", 8, 0}}) {
        Ok("SetFont", {name, size, Table{{"cache", cache}}});
        fonts.push_back(GetCurrentFont());
    }
    Ok("OpenFont", {1, ":::default_serif", 10});
    // Any pointer that is not null marks a font as having data. The font's own address will do,
    // since the counting hook only clears the field. This runs after OpenFont so that the object's
    // font is marked too.
    for (vlCachedFont* n = FontCache; n != nullptr; n = n->next) n->font->vectorFont = n->font;

    vectorReleases.clear();
    // The hook is a global, so the old one is kept and put back before the checks; later tests
    // must not end up calling the counter.
    void (*const before)(vlFont*) = FreeFontVectorData;
    FreeFontVectorData = CountVectorRelease;
    FreeAllFontVectorData();
    FreeFontVectorData = before;
    // Indexing the map adds a missing font with a count of 0, so a font that was skipped fails
    // here and does not go unnoticed.
    for (vlFont* f : fonts) EXPECT_EQ(vectorReleases[f], 1) << f->name;
    for (vlCachedFont* n = FontCache; n != nullptr; n = n->next) {
        EXPECT_EQ(vectorReleases[n->font], 1) << n->name;
        EXPECT_EQ(n->font->vectorFont, nullptr) << n->name;
    }
    // Two nodes may name one font, so the set counts fonts and not nodes. Equal sizes then mean
    // that no font outside the cache was released.
    std::set<vlFont*> cached;
    for (vlCachedFont* n = FontCache; n != nullptr; n = n->next) cached.insert(n->font);
    EXPECT_EQ(vectorReleases.size(), cached.size());
}

TEST_F(TextLibTest, FontObjects) {
    Ok("OpenFont", {1, ":::default_serif", 10});
    vlFontObject* first = nullptr;
    ASSERT_EQ(FindFont({1, nullptr}, &first), 0);
    // Keeps the font and not the object, because the next OpenFont with number 1 replaces the
    // object. The font itself stays in the cache.
    vlFont* serif = first->font;
    Ok("OpenFont", {1, ":::default_mono", 10});
    vlFontObject* second = nullptr;
    ASSERT_EQ(FindFont({1, nullptr}, &second), 0);
    EXPECT_STREQ(second->font->cacheName, "Bitstream Vera Sans Mono");
    // Counts the list's nodes: reusing a number must not leave the replaced object behind.
    int objects = 0;
    for (vlObjectHeader* o = FontObjectList; o != nullptr; o = o->next) objects++;
    EXPECT_EQ(objects, 1);

    // Nil asks for an automatic id, which comes back as a pointer and serves in place of a number
    // in the later calls.
    const vltest::Result automatic = Ok("OpenFont", {Nil, ":::default_serif", 10});
    ASSERT_EQ(automatic[0].kind, vltest::Value::Kind::Pointer);
    Ok("UseFont", {automatic[0].ptr()});
    EXPECT_EQ(GetCurrentFont(), serif);  // the cache's font again

    // Closing the current font's object leaves the font working.
    Ok("CloseFont", {automatic[0].ptr()});
    // An unknown pointer id gives ERR_FINDARRAY, while an unknown number, as below, gives
    // ERR_FINDFONT2.
    EXPECT_EQ(h->Call("UseFont", {automatic[0].ptr()}).code, ERR_FINDARRAY);
    OpenDisplay();
    Ok("Print", {"still here"});

    const vltest::Result missing = h->Call("UseFont", {7});
    EXPECT_EQ(missing.code, ERR_FINDFONT2);
    EXPECT_EQ(missing.message, "Could not find font 7!");
    EXPECT_EQ(h->Call("CloseFont", {7}).code, ERR_FINDFONT2);

    Ok("FreeGlyphCache", {0});
    // With a first argument of 1 the command needs a font number: without one it fails with
    // ERR_NUMEXPECTED, and 9 names no open font.
    Ok("FreeGlyphCache", {1, 1});
    EXPECT_EQ(h->Call("FreeGlyphCache", {1}).code, ERR_NUMEXPECTED);
    EXPECT_EQ(h->Call("FreeGlyphCache", {1, 9}).code, ERR_FINDFONT2);
}

TEST_F(TextLibTest, AvailableFontsAndFontPaths) {
    const std::string dir = texttest::kFixtures + "/fc";
    Ok("AddFontPath", {dir});
    ASSERT_NE(FontPathList, nullptr);
    EXPECT_EQ(FontPathList->next, nullptr);
    // A path that is already listed is not added again, and "/." at the end still counts as the
    // same directory, so the list keeps a single node.
    Ok("AddFontPath", {dir});
    Ok("AddFontPath", {dir + "/."});
    EXPECT_EQ(FontPathList->next, nullptr);

    const vltest::Result r = Ok("GetAvailableFonts");
    bool found = false;
    std::vector<std::string> names;
    for (const vltest::Field& f : r[0].fields) {
        names.push_back(f.value["name"].str());
        // The family is not a string for every font, so its kind is tested before its text is
        // read.
        if (f.value["family"].kind == vltest::Value::Kind::String && f.value["family"].str() == "Fcfam") {
            found = true;
            EXPECT_EQ(f.value["name"].str(), "Fcfam Regular");  // listed once, by its full name
            EXPECT_EQ(f.value["bitmap"], 0);
            EXPECT_EQ(f.value["sizes"].size(), 0u);
        }
    }
    EXPECT_TRUE(found);
    // Sorting puts equal names side by side, and adjacent_find then finds any duplicate.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(AvailableFontList, nullptr);  // dropped again
    // Lookups still find the regular face by its family alone.
    int64_t offset = 0, length = 0;
    int32_t temporary = 0;
    // Works although the list of available fonts was just seen to be null, so the lookup does not
    // depend on it.
    EXPECT_NE(FindFontFile("Fcfam", -1, -1, 0, &offset, &length, &temporary), nullptr);

    const vltest::Result missing = h->Call("AddFontPath", {dir + "/nothing"});
    EXPECT_EQ(missing.code, ERR_LOCK2);
    EXPECT_EQ(missing.message, "Error locking " + dir + "/nothing!");
}

TEST_F(TextLibTest, FontAttributesForTheGraphicsLibrary) {
    // Opened outside the shared cache entries, so the values below come from a font made by this
    // call.
    Ok("SetFont", {":::default_sans", 20, Table{{"cache", 0}}});
    vlFont* f = GetCurrentFont();
    ASSERT_NE(FontAttributeHook, nullptr);
    EXPECT_EQ(FontAttributeHook(vm, 30, f), f->baseline);
    EXPECT_EQ(FontAttributeHook(vm, 31, f), f->height - f->baseline);
    EXPECT_EQ(FontAttributeHook(vm, 33, f), 20);
    EXPECT_EQ(FontAttributeHook(vm, 34, f), 1);
    EXPECT_EQ(FontAttributeHook(vm, 35, f), 1);
    EXPECT_EQ(FontAttributeHook(vm, 36, f), 0);
    const int top = vmGetTop(vm);
    // This attribute is a string: the hook pushes it on the VM stack and returns 0. The caller has
    // to take it off again, hence the saved top.
    EXPECT_EQ(FontAttributeHook(vm, 32, f), 0);
    ASSERT_EQ(vmGetTop(vm), top + 1);
    EXPECT_STREQ(vmToString(vm, -1), "Bitstream Vera Sans");
    vmSetTop(vm, top);
    EXPECT_EQ(FontAttributeHook(vm, 34, DefaultFont()), 0);
}

TEST_F(TextLibTest, ListRequesterLaysOutInTheDefaultFont) {
    // The current font does not matter: the window uses the default font.
    Ok("SetFont", {":::default_sans", 20});
    vlFont* topaz = DefaultFont();
    ASSERT_NE(topaz, GetCurrentFont());
    // The byte E9 is one character in ISO 8859-1 but no valid UTF-8 here, so the text also shows
    // which encoding the requester measures with.
    const std::string body = "Choose\xE9 one of them, please, from the list below";
    vlTextExtent e{};
    MeasureText(topaz, body.data(), int32_t(body.size()), TEXTSTYLE_NORMAL, ENCODING_ISO8859_1, &e);
    int32_t height = 0;
    EXPECT_EQ(TextPixelWidth(body.data(), body.size(), &height), e.width);
    EXPECT_EQ(height, topaz->height);
    // The second line is short, so the width follows the first: 48 characters of 8 pixels are 384,
    // plus 70 makes 454. With a font height of 8 the total height is 16 + 244 + 26 + 18 = 304, and
    // a button is 14 high.
    const vlListLayout l = ComputeListLayout((body + "\nx").c_str(), 4, 22, 4, 4);
    EXPECT_EQ(l.width, e.width + 70);
    EXPECT_EQ(l.height, 2 * topaz->height + 244 + 26 + 2 * (topaz->height + 1));
    EXPECT_EQ(l.buttonHeight, topaz->height + 6);
}

}  // namespace
