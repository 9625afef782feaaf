// Amiga bitmap font files read by the own engine: entries, spacing and
// kerning, colour fonts (pending while preloading), every malformed field
// refused without leaks, and fonts linked into an applet behind their
// header.

#include <cstring>
#include <string>
#include <vector>

#include "core/fields.h"
#include "core/project.h"
#include "platform/platform.h"
#include "support/fontfixtures.h"
#include "text/bitmapfont.h"
#include "text/freetypefont.h"
#include "text/systemfont.h"
#include "text/text_fixture.h"
#include "vlpack.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using texttest::Bitmap;
using texttest::FontTest;
using texttest::Plane;
using vltest::AmigaFont;

// Digits are palette indexes of a Depth 2 font.
AmigaFont Colour() {
    AmigaFont f;
    f.style = 0x40;
    f.ySize = 2;
    f.baseline = 1;
    f.xSize = 4;
    f.loChar = 'A';
    f.hiChar = 'A';
    f.glyphs = {{"0123", "3210"}, {"1111", "1111"}};
    return f;
}

class BitmapFontTest : public FontTest {
protected:
    vltest::TempDir temp{"vlbitmapfont"};
    const std::string& dir = temp.path();

    // Foo.font with its entries and Foo/<size> files.
    std::string Install(const std::vector<uint8_t>& contents, const std::vector<std::pair<int, std::vector<uint8_t>>>& sizes) {
        std::filesystem::create_directories(dir + "/Foo");
        vltest::WriteBytes(dir + "/Foo.font", contents);
        for (const auto& [size, bytes] : sizes) vltest::WriteBytes(dir + "/Foo/" + std::to_string(size), bytes);
        return dir + "/Foo";
    }

    // Loads into a fresh record; NULL (and nothing left of the engine)
    // when it does not open.
    vlFont* Load(const std::string& path, int32_t size) {
        auto* font = static_cast<vlFont*>(AllocMemory(sizeof(vlFont), 1));
        font->scaleX = font->scaleY = 1.0;
        if (LoadBitmapFont(path.c_str(), size, font, nullptr)) {
            opened.push_back(font);
            return font;
        }
        EXPECT_EQ(font->engineData, nullptr);
        EXPECT_EQ(font->glyphBitmap, nullptr);
        EXPECT_EQ(font->pendingPixels, nullptr);
        FreeMemory(font);
        return nullptr;
    }
    void TearDown() override {
        AppletStartedFlag = 0;
        FontTest::TearDown();
    }
};

TEST_F(BitmapFontTest, EntriesAndSizes) {
    const std::string path = Install(vltest::ContentsFile({{"::incomplete", 6}, {"Foo/6", 6}, {"Foo/9", 9}}),
                                     {{6, vltest::ProportionalFont().SizeFile()}});
    vlFont* font = Load(path, 6);  // ".font" is added
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->engine, FONTKIND_BITMAP);
    EXPECT_EQ(font->height, 6);
    EXPECT_EQ(font->baseline, 4);
    EXPECT_EQ(font->size, 6);
    EXPECT_EQ(std::string(font->name), path);
    EXPECT_NE(Load(path + ".font", 6), nullptr);
    EXPECT_EQ(Load(path, 7), nullptr);  // no entry
    EXPECT_EQ(Load(path, 9), nullptr);  // an entry without its file
    // Only "::incomplete": nothing.
    vltest::WriteBytes(dir + "/Foo.font", vltest::ContentsFile({{"::incomplete", 6}}));
    EXPECT_EQ(Load(path, 6), nullptr);
}

// Each character advances by its kerning plus its spacing, and the kerning
// moves the glyph before it is drawn.
TEST_F(BitmapFontTest, SpacingAndKerning) {
    const AmigaFont source = vltest::ProportionalFont();
    vlFont* font = Load(Install(vltest::ContentsFile({{"Foo/6", 6}}), {{6, source.SizeFile()}}), 6);
    ASSERT_NE(font, nullptr);
    struct Case {
        std::string text;
        int32_t width, minX, maxX;
    };
    // A: +1, 3 wide, +4; B: -1, 5 wide, +6; C: +2, 2 wide, +3; others: the
    // not-defined glyph, +0, 4 wide, +5.
    for (const Case& c : {Case{"AB", 10, 0, 9}, Case{"B", 5, -1, 4}, Case{"Cz", 10, 0, 9}, Case{"", 0, 0, -1}}) {
        const vlTextExtent e = Measure(font, c.text);
        EXPECT_EQ(e.width, c.width) << c.text;
        EXPECT_EQ(e.minX, c.minX) << c.text;
        EXPECT_EQ(e.maxX, c.maxX) << c.text;
        EXPECT_EQ(e.minY, -4);
        EXPECT_EQ(e.maxY, 1);
    }
    Bitmap bitmap(20, 8);
    const vlTextClip clip = {0, 0, 20, 8};
    RenderText(font, bitmap.get(), nullptr, 2, 1, "AB", 2, 0, 0, &clip, 0xFFFFFF);
    auto expected = [&](int x, int y) {
        // A at 2 + 1, B at 2 + 5 - 1.
        const int ax = x - 3, bx = x - 6, gy = y - 1;
        if (gy < 0 || gy >= 6) return false;
        if (ax >= 0 && ax < 3 && source.glyphs[0][size_t(gy)][size_t(ax)] == '#') return true;
        return bx >= 0 && bx < 5 && source.glyphs[1][size_t(gy)][size_t(bx)] == '#';
    };
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 20; x++) EXPECT_EQ(bitmap.At(x, y), expected(x, y) ? 0xFFFFFFu : 0u) << x << "," << y;
}

TEST_F(BitmapFontTest, ColourFontPendingWhilePreloading) {
    const AmigaFont source = Colour();
    const std::string path = Install(vltest::ContentsFile({{"Foo/2", 2}}), {{2, source.SizeFile()}});
    const uint32_t palette[4] = {kColorFontKey, 0xFF0000, 0x00FF00, 0x0000FF};

    AppletStartedFlag = 1;
    vlFont* pending = Load(path, 2);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->engine, FONTKIND_COLORBITMAP);
    EXPECT_EQ(pending->glyphBitmap, nullptr);
    EXPECT_EQ(pending->glyphMask, nullptr);
    ASSERT_NE(pending->pendingPixels, nullptr);
    EXPECT_EQ(pending->pendingWidth, source.Modulo() * 8);
    EXPECT_EQ(pending->pendingHeight, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(pending->pendingPixels[y * pending->pendingWidth + x], palette[source.glyphs[0][size_t(y)][size_t(x)] - '0']);
    // Nothing to draw from yet.
    Bitmap nothing(8, 2, 0x123456);
    RenderText(pending, nothing.get(), nullptr, 0, 0, "A", 1, 0, 0, nullptr, 0);
    EXPECT_EQ(nothing.At(1, 0), 0x123456u);

    AppletStartedFlag = 0;
    vlFont* font = Load(path, 2);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->engine, FONTKIND_COLORBITMAP);
    EXPECT_EQ(font->pendingPixels, nullptr);
    ASSERT_NE(font->glyphBitmap, nullptr);
    ASSERT_NE(font->glyphMask, nullptr);
    // In a colour: the glyph's own colours, the key transparent.
    Bitmap bitmap(8, 2, 0x123456);
    const vlTextClip clip = {0, 0, 8, 2};
    RenderText(font, bitmap.get(), nullptr, 1, 0, "A", 1, 0, 0, &clip, 0xFFFFFF);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            const int index = source.glyphs[0][size_t(y)][size_t(x)] - '0';
            EXPECT_EQ(bitmap.At(x + 1, y), index == 0 ? 0x123456u : palette[index]) << x << "," << y;
        }
    // Into a bitmap and its mask: the mask takes the glyph's shape.
    Bitmap target(8, 2, 0);
    Plane mask(8, 2, false);
    RenderText(font, target.get(), mask.get(), 0, 0, "A", 1, 0, 0, nullptr, RENDERMODE_PLANE);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(mask.Bit(x, y), source.glyphs[0][size_t(y)][size_t(x)] != '0' ? 1 : 0) << x << "," << y;
}

// Every field that would take a reader outside the file, the strip or its
// tables is refused, and nothing stays allocated (the sanitizers watch).
TEST_F(BitmapFontTest, MalformedSizeFilesAreRefused) {
    namespace a = vltest::amiga;
    struct Patch {
        const char* what;
        bool colour;
        size_t at;
        int bytes;  // 1, 2 or 4; 0: cut the file at `at`
        uint32_t value;
    };
    const Patch patches[] = {
        {"header id", false, a::kFileId, 2, 0x0F81},
        {"height 0", false, a::kYSize, 2, 0},
        {"modulo 0", false, a::kModulo, 2, 0},
        {"loChar above hiChar", false, a::kLoChar, 1, 'Z'},
        {"strip outside", false, a::kCharData, 4, 0x10000},
        {"strip too long", false, a::kYSize, 2, 0x4000},
        {"location table outside", false, a::kCharLoc, 4, 0xFFFFFFF0},
        {"spacing table outside", false, a::kCharSpace, 4, 0x7FFFFFFF},
        {"kerning table outside", false, a::kCharKern, 4, 400},
        {"cell left of the strip", false, 0, 4, 0xFFFF0003},
        {"cell right of the strip", false, 0, 4, 0x000F0003},
        {"file cut in the header", false, 120, 0, 0},
        {"file cut in the tables", false, 0, 0, 0},
        {"depth 9", true, a::kDepth, 1, 9},
        {"plane outside", true, a::kPlaneData + 4, 4, 0x1000},
        {"colour table outside", true, a::kColorTable, 4, 0x1000},
        {"colour words outside", true, 0, 4, 0x1000},
        {"strip wider than a bitmap", true, a::kModulo, 2, 8200},
    };
    for (const Patch& p : patches) {
        const AmigaFont source = p.colour ? Colour() : vltest::ProportionalFont();
        std::vector<uint8_t> bytes = source.SizeFile();
        size_t at = p.at;
        // Patches at 0 name a place found in the file.
        auto stored = [&](size_t field) { return a::kHunk + (size_t(bytes[field]) << 24 | size_t(bytes[field + 1]) << 16 | size_t(bytes[field + 2]) << 8 | bytes[field + 3]); };
        if (at == 0 && p.bytes == 4 && !p.colour) at = stored(a::kCharLoc);
        if (at == 0 && p.bytes == 4 && p.colour) at = stored(a::kColorTable) + 4;
        if (p.bytes == 0) bytes.resize(at != 0 ? at : bytes.size() - 3);
        else if (p.bytes == 1) bytes.at(at) = uint8_t(p.value);
        else if (p.bytes == 2) vltest::PutU16(bytes, at, p.value);
        else vltest::PutU32(bytes, at, p.value);
        const int size = source.ySize;
        const std::string path = Install(vltest::ContentsFile({{"Foo/" + std::to_string(size), size}}), {{size, bytes}});
        EXPECT_EQ(Load(path, size), nullptr) << p.what;
    }
}

TEST_F(BitmapFontTest, MalformedContentsFilesAreRefused) {
    const std::vector<uint8_t> sizeFile = vltest::ProportionalFont().SizeFile();
    std::vector<uint8_t> outline = vltest::ContentsFile({{"Foo/6", 6}}, 0x0F03);
    std::vector<uint8_t> unknown = vltest::ContentsFile({{"Foo/6", 6}}, 0x1234);
    std::vector<uint8_t> overcounted = vltest::ContentsFile({{"Foo/7", 7}});
    vltest::PutU16(overcounted, 2, 900);
    overcounted.resize(overcounted.size() + 100);  // a piece of an entry
    std::vector<uint8_t> unterminated = vltest::ContentsFile({{std::string(300, 'x'), 6}});
    for (const auto& contents : {outline, unknown, overcounted, unterminated, std::vector<uint8_t>{0x0F}})
        EXPECT_EQ(Load(Install(contents, {{6, sizeFile}}), 6), nullptr);
    // The tagged form reads the same.
    EXPECT_NE(Load(Install(vltest::ContentsFile({{"Foo/6", 6}}, 0x0F02), {{6, sizeFile}}), 6), nullptr);
}

// ---------------------------------------------------------------------------
// Fonts linked into an applet

class LinkedFontTest : public BitmapFontTest {
protected:
    // Packs an applet whose linked font "Foo" holds the header and then the
    // font's data (a contents file whose entry refers to the size file,
    // linked as "Foo/6", by its offset in the applet); writes it after
    // `prefix` bytes of something else and returns the font's chunk name.
    std::string Pack(const std::vector<uint8_t>& header, const std::vector<uint8_t>* outline, size_t prefix = 0) {
        const std::vector<uint8_t> sizeFile = vltest::ProportionalFont().SizeFile();
        auto applet = [&](const std::string& entryName) {
            std::vector<uint8_t> data = header;
            const std::vector<uint8_t> font =
                outline != nullptr ? *outline : vltest::ContentsFile({{entryName, 6}});
            data.insert(data.end(), font.begin(), font.end());
            vlpack::AppletBuilder b;
            b.Linked({{"::font:Foo", data, false}, {"Foo/6", sizeFile, false}});
            return std::pair(b.Finish({0}), data);
        };
        // The size file's offset does not depend on the entry's text (the
        // entry is 260 bytes either way): find it, then write it in.
        auto [first, unused] = applet("?");
        const size_t sizeAt = Find(first, sizeFile);
        auto [bytes, data] = applet(":::chunk" + std::to_string(sizeAt) + ":" + std::to_string(sizeFile.size()) + "*Foo6/");
        EXPECT_EQ(Find(bytes, sizeFile), sizeAt);
        std::vector<uint8_t> file(prefix, 0xA5);
        file.insert(file.end(), bytes.begin(), bytes.end());
        appletPath = dir + "/applet.vla";
        vltest::WriteBytes(appletPath, file);
        return ":::chunk" + std::to_string(prefix + Find(bytes, data)) + ":" + std::to_string(data.size()) +
               "*Foo.font/" + appletPath;
    }
    static size_t Find(const std::vector<uint8_t>& in, const std::vector<uint8_t>& what) {
        return size_t(std::search(in.begin(), in.end(), what.begin(), what.end()) - in.begin());
    }
    vlFont* OpenLinked(const std::string& name, int32_t engine, int* err) {
        return Open(name.c_str(), 6, engine, 1, 1, err);
    }
    std::string appletPath;
};

std::vector<uint8_t> Header(uint32_t flags, int skip = -1) {
    std::vector<uint8_t> h;
    vltest::AppendU32(h, flags);
    if (skip >= 0) {
        vltest::AppendU32(h, uint32_t(skip));
        h.insert(h.end(), size_t(skip), 0xEE);
    }
    return h;
}

TEST_F(LinkedFontTest, FlagsZeroOpensWithTheOwnEngine) {
    int err = -1;
    vlFont* font = OpenLinked(Pack(Header(0), nullptr), FONTENGINE_NATIVE, &err);
    ASSERT_EQ(err, 0) << ErrorStringBuffer;
    EXPECT_EQ(font->engine, FONTKIND_BITMAP);
    EXPECT_EQ(font->systemDrawn, 0);
    EXPECT_STREQ(font->name, "Foo.font");
    EXPECT_EQ(Measure(font, "AB").width, 10);

    // An applet appended to something else: the offsets inside it count
    // from its own start.
    const uint32_t saved = AppletOffset;
    AppletOffset = 300;
    font = OpenLinked(Pack(Header(0), nullptr, 300), FONTENGINE_NATIVE, &err);
    AppletOffset = saved;
    ASSERT_EQ(err, 0) << ErrorStringBuffer;
    EXPECT_EQ(Measure(font, "AB").width, 10);
}

TEST_F(LinkedFontTest, FlagTwoOpensThroughTheSystemOnly) {
    // A bitmap font behind flag 2 is not the system's kind of linked font.
    int err = 0;
    EXPECT_EQ(OpenLinked(Pack(Header(2), nullptr), FONTENGINE_NATIVE, &err), nullptr);
    EXPECT_EQ(err, ERR_OPENFONT);

    const std::vector<uint8_t> ttf = vltest::ReadBytes(texttest::kFixtures + "/faces/hundred.ttf");
    vlFont* font = OpenLinked(Pack(Header(2), &ttf), FONTENGINE_NATIVE, &err);
    ASSERT_EQ(err, 0) << ErrorStringBuffer;
    EXPECT_EQ(font->engine, FONTKIND_OUTLINE);
    EXPECT_STREQ(font->name, "Foo.font");
    // Its temporary file holds exactly the font's bytes.
    const auto* rec = static_cast<const vlOutlineFont*>(font->engineData);
    const std::string temp = rec->tempPath;
    EXPECT_EQ(vltest::ReadBytes(temp), ttf);
    Close(font);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(LinkedFontTest, SkipBlockIsSteppedOver) {
    const std::vector<uint8_t> ttf = vltest::ReadBytes(texttest::kFixtures + "/faces/hundred.ttf");
    const std::string name = Pack(Header(6, 10), &ttf);
    int err = 0;
    vlFont* font = OpenLinked(name, FONTENGINE_NATIVE, &err);
    ASSERT_EQ(err, 0) << ErrorStringBuffer;
    // The data starts 18 bytes in and is 18 bytes shorter than the chunk.
    EXPECT_EQ(vltest::ReadBytes(static_cast<const vlOutlineFont*>(font->engineData)->tempPath), ttf);
    // The same through FreeType.
    vlFont* face = OpenLinked(name, FONTENGINE_INBUILT, &err);
    ASSERT_EQ(err, 0) << ErrorStringBuffer;
    EXPECT_EQ(face->engine, FONTKIND_FREETYPE);
    EXPECT_STREQ(face->name, "Hundred");

    // A skip block longer than the chunk opens nothing; an unreadable chunk
    // is ERR_READFILE.
    for (uint32_t skip : {0x7FFFFFF0u, uint32_t(ttf.size() + 1)}) {
        std::vector<uint8_t> h;
        vltest::AppendU32(h, 6);
        vltest::AppendU32(h, skip);
        EXPECT_EQ(OpenLinked(Pack(h, &ttf), FONTENGINE_NATIVE, &err), nullptr);
        EXPECT_EQ(err, ERR_OPENFONT);
    }
    EXPECT_EQ(OpenLinked(":::chunk0:10*Foo.font/" + dir + "/missing.vla", FONTENGINE_NATIVE, &err), nullptr);
    EXPECT_EQ(err, ERR_READFILE);
}

}  // namespace
