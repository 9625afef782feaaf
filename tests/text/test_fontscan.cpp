// The font scan and the lookup: display names and alias nodes, weights and
// slants from style words, names that are too long, version tags, bitmap
// sizes, collections and resource forks (also malformed ones), and faces
// of collections extracted into temporary files.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fsops.h"
#include "support/deadline.h"
#include "support/fontfixtures.h"
#include "text/fontscan.h"
#include "text/freetypefont.h"
#include "text/text_fixture.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using texttest::FontTest;
namespace fs = std::filesystem;

const vlAvailableFont* Node(const char* name) {
    for (const vlAvailableFont* n = AvailableFontList; n != nullptr; n = n->next)
        if (std::string(n->name) == name) return n;
    return nullptr;
}

std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(GetAssignDir("T"))) names.push_back(e.path().string());
    return names;
}

class FontScanTest : public FontTest {
protected:
    void SetUp() override {
        for (const char* f : {"foo-regular.ttf", "foo-bolditalic.ttf", "foo-condensed.ttf", "longname.ttf",
                              "truetag.ttf", "pair.ttc"})
            fs::copy_file(texttest::kFixtures + "/scan/" + f, dir + "/" + f);
        vltest::WriteBytes(dir + "/Bmp.font", vltest::ContentsFile({{"Bmp/8", 8}, {"Bmp/9", 9}, {"Bmp/8", 8}, {"Bmp/11", 11}}));
        vltest::WriteBytes(dir + "/Outl.font", vltest::ContentsFile({}, 0x0F03));
        vltest::WriteBytes(dir + "/Odd.font", vltest::ContentsFile({}, 0x1234));
        vltest::WriteBytes(dir + "/fork.dfont", vltest::ResourceFork({Fixture("fork-one.ttf"), Fixture("fork-two.ttf")}));
        // Skipped: a name of five characters, a directory, another ending.
        fs::copy_file(texttest::kFixtures + "/scan/foo-regular.ttf", dir + "/a.ttf");
        fs::create_directory(dir + "/sub.ttf");
        vltest::WriteBytes(dir + "/notes.txt", {1, 2, 3});
        ASSERT_EQ(AddFontPathDirectory(dir.c_str()), 0);
    }
    static std::vector<uint8_t> Fixture(const char* name) {
        return vltest::ReadBytes(texttest::kFixtures + "/faces/" + name);
    }
    vltest::TempDir temp{"vlfontscan"};
    const std::string& dir = temp.path();
};

TEST_F(FontScanTest, NamesWeightsAndSlants) {
    ScanAvailableFonts(0);
    struct Case {
        const char* name;
        const char* family;
        int32_t weight, slant;
    };
    for (const Case& c : {Case{"Foo Regular", "Foo", 80, 0}, Case{"Foo", "Foo", 80, 0},
                          Case{"Foo Bold Italic", "Foo", 200, 100}, Case{"Foo Condensed", "Foo", 80, 0},
                          Case{"Truetag Regular", "Truetag", 80, 0}, Case{"Pair Two Regular", "Pair Two", 80, 0},
                          Case{"Fork Two Bold", "Fork Two", 200, 0}, Case{"Fcfam", "Fcfam", 80, 0}}) {
        const vlAvailableFont* n = Node(c.name);
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_STREQ(n->family, c.family);
        EXPECT_EQ(n->weight, c.weight) << c.name;
        EXPECT_EQ(n->slant, c.slant) << c.name;
        EXPECT_EQ(n->bitmap, 0);
    }
    EXPECT_EQ(Node("Foo Regular")->path, dir + "/foo-regular.ttf");
    EXPECT_EQ(Node("Fcfam")->path, texttest::kFixtures + "/fc/fcfam.ttf");  // through fontconfig
    // No alias for a style that is not a regular one; nothing of 600 bytes.
    EXPECT_EQ(Node("Fork Two"), nullptr);
    for (const vlAvailableFont* n = AvailableFontList; n != nullptr; n = n->next)
        EXPECT_LT(std::string(n->family).size(), 512u) << n->path;

    const vlAvailableFont* bitmap = Node("Bmp");
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->bitmap, 1);
    EXPECT_EQ(std::vector<uint8_t>(bitmap->sizes, bitmap->sizes + bitmap->sizeCount), (std::vector<uint8_t>{8, 9, 11}));
    ASSERT_NE(Node("Outl"), nullptr);
    EXPECT_EQ(Node("Outl")->bitmap, 0);
    EXPECT_EQ(Node("Outl")->sizeCount, 0);
    EXPECT_EQ(Node("Odd"), nullptr);

    // The list is built once; a listing scan has no aliases.
    const vlAvailableFont* first = AvailableFontList;
    ScanAvailableFonts(1);
    EXPECT_EQ(AvailableFontList, first);
    FreeAvailableFontList();
    ScanAvailableFonts(1);
    EXPECT_NE(Node("Foo Regular"), nullptr);
    EXPECT_EQ(Node("Foo"), nullptr);
}

TEST_F(FontScanTest, Lookup) {
    int64_t offset = -1, length = -1;
    int32_t temporary = -1;
    // By display name, or by family with exactly the weight and slant.
    const char* path = FindFontFile("foo bold italic", -1, -1, 0, &offset, &length, &temporary);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir + "/foo-bolditalic.ttf");
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(temporary, 0);
    path = FindFontFile("Foo", 200, 100, 0, &offset, &length, &temporary);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir + "/foo-bolditalic.ttf");
    EXPECT_EQ(FindFontFile("Foo", 200, 0, 0, &offset, &length, &temporary), nullptr);
    // A bitmap font is never an answer.
    EXPECT_EQ(FindFontFile("Bmp", -1, -1, 0, &offset, &length, &temporary), nullptr);
    // A face of a resource fork is a window of the file.
    path = FindFontFile("Fork One Regular", -1, -1, 0, &offset, &length, &temporary);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir + "/fork.dfont");
    EXPECT_EQ(offset, 260);
    EXPECT_EQ(length, int64_t(Fixture("fork-one.ttf").size()));
    EXPECT_EQ(FindFontFile("Fork One Regular", -1, -1, 1, &offset, &length, &temporary), nullptr);
    vlFont* fork = Open("Fork Two Bold", 20, FONTENGINE_INBUILT);
    ASSERT_NE(fork, nullptr) << ErrorStringBuffer;
    EXPECT_STREQ(fork->name, "Fork Two Bold");
    vlFont* alias = Open("Fork One", 20, FONTENGINE_INBUILT);
    ASSERT_NE(alias, nullptr);
    EXPECT_STREQ(alias->name, "Fork One");
}

// The second face of a collection becomes a font file of its own, which
// FreeType opens and which goes when the face closes.
TEST_F(FontScanTest, CollectionFaceInATemporaryFile) {
    int64_t offset = -1, length = -1;
    int32_t temporary = 0;
    const char* path = FindFontFile("Pair Two Regular", -1, -1, 0, &offset, &length, &temporary);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(temporary, 1);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(length, 0);
    const std::string temp = path;
    EXPECT_EQ(temp.rfind(GetAssignDir("T"), 0), 0u) << temp;
    const std::vector<uint8_t> bytes = vltest::ReadBytes(temp);
    ASSERT_GE(bytes.size(), 12u);
    const uint32_t tables = uint32_t(bytes[4]) << 8 | bytes[5];
    ASSERT_GT(tables, 0u);
    ASSERT_GE(bytes.size(), 12u + 16u * tables);
    for (uint32_t i = 0; i < tables; i++) {
        const uint8_t* e = bytes.data() + 12 + 16 * i;
        const uint32_t at = uint32_t(e[8]) << 24 | uint32_t(e[9]) << 16 | uint32_t(e[10]) << 8 | e[11];
        const uint32_t size = uint32_t(e[12]) << 24 | uint32_t(e[13]) << 16 | uint32_t(e[14]) << 8 | e[15];
        EXPECT_GE(at, 12u + 16u * tables);
        EXPECT_LE(uint64_t(at) + size, bytes.size());
    }
    std::filesystem::remove(temp);
    EXPECT_EQ(FindFontFile("Pair One Regular", -1, -1, 1, &offset, &length, &temporary), nullptr);

    const std::vector<std::string> before = TempFiles();
    vlFont* font = Open("Pair Two", 18, FONTENGINE_INBUILT);
    ASSERT_NE(font, nullptr) << ErrorStringBuffer;
    EXPECT_STREQ(font->name, "Pair Two");
    const std::string held = static_cast<vlFreeTypeFont*>(font->engineData)->tempPath;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_GT(Measure(font, "Ab").width, 0);
    Close(font);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(TempFiles(), before);
}

// Counts and lengths that do not fit the file end the scan of that file;
// an extraction that fails leaves no temporary file.
TEST_F(FontScanTest, MalformedCollectionsAndForks) {
    std::vector<uint8_t> ttc = vltest::ReadBytes(texttest::kFixtures + "/scan/pair.ttc");
    std::vector<uint8_t> huge = ttc;
    vltest::PutU32(huge, 8, 0x7FFFFFFF);  // face count
    vltest::WriteBytes(dir + "/huge.ttc", huge);
    std::vector<uint8_t> past = ttc;
    vltest::PutU32(past, 12, uint32_t(ttc.size() + 100));  // both faces past the end
    vltest::PutU32(past, 16, 0xFFFFFFF0);
    vltest::WriteBytes(dir + "/past.ttc", past);

    // A collection whose second face's first table lies beyond the file:
    // listed (its names read), but it cannot be extracted.
    std::vector<uint8_t> broken = ttc;
    const uint32_t face = uint32_t(broken[16]) << 24 | uint32_t(broken[17]) << 16 | uint32_t(broken[18]) << 8 | broken[19];
    vltest::PutU32(broken, face + 12 + 8, 0x7FFFFF00);
    vltest::WriteBytes(dir + "/broken.ttc", broken);

    std::vector<uint8_t> fork = vltest::ResourceFork({Fixture("fork-one.ttf")});
    vltest::PutU32(fork, 256, 0xFFFFFFF0);  // a length past the end
    vltest::WriteBytes(dir + "/long.dfont", fork);
    vltest::WriteBytes(dir + "/short.dfont", std::vector<uint8_t>(258, 0));

    ScanAvailableFonts(0);
    EXPECT_NE(Node("Pair Two Regular"), nullptr);
    for (const vlAvailableFont* n = AvailableFontList; n != nullptr; n = n->next) {
        const std::string p = n->path;
        EXPECT_EQ(p.find("huge.ttc"), std::string::npos);
        EXPECT_EQ(p.find("past.ttc"), std::string::npos);
        EXPECT_EQ(p.find("long.dfont"), std::string::npos);
        EXPECT_EQ(p.find("short.dfont"), std::string::npos);
    }

    // pair.ttc and broken.ttc give the same names; drop pair.ttc's so the
    // lookup meets the broken one.
    fs::remove(dir + "/pair.ttc");
    FreeAvailableFontList();
    const std::vector<std::string> before = TempFiles();
    int64_t offset = 0, length = 0;
    int32_t temporary = 0;
    EXPECT_EQ(FindFontFile("Pair Two Regular", -1, -1, 0, &offset, &length, &temporary), nullptr);
    EXPECT_EQ(TempFiles(), before);
    EXPECT_NE(FindFontFile("Pair One Regular", -1, -1, 0, &offset, &length, &temporary), nullptr);
    EXPECT_EQ(temporary, 1);
}

TEST_F(FontScanTest, DirectoryErrors) {
    EXPECT_EQ(ScanFontDirectory((dir + "/missing").c_str(), 0), ERR_LOCK2);
    EXPECT_EQ(std::string(ErrorStringBuffer), dir + "/missing");
    EXPECT_EQ(ScanFontDirectory((dir + "/notes.txt").c_str(), 0), ERR_NOTADIR);
    EXPECT_EQ(ScanFontDirectory(dir.c_str(), 0), 0);
    // The same font found twice is listed once.
    const vlAvailableFont* first = Node("Foo Regular");
    ScanFontDirectory(dir.c_str(), 0);
    int count = 0;
    for (const vlAvailableFont* n = AvailableFontList; n != nullptr; n = n->next)
        count += std::string(n->name) == "foo regular" || std::string(n->name) == "Foo Regular";
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Node("Foo Regular"), first);
}

// Font files are looked up by the player on its own: a FIFO under a font's
// name (planted beside an applet in a shared folder, or in FONTS: of an
// appended applet in /tmp) is passed over at once, never waited on.
TEST_F(FontScanTest, FifosNamedLikeFontsAreNeverWaitedOn) {
    for (const char* name : {"/Nice Font.font", "/nice-font.ttf"})
        ASSERT_EQ(mkfifo((dir + name).c_str(), 0644), 0) << name;
    char out[VL_FONTNAME_SIZE];
    vltest::FinishesWithin(std::chrono::seconds(20), "a look-up of Nice Font.font", [&] {
        EXPECT_EQ(MakeFontFileName("Nice Font", out), 0);
    });
    vltest::FinishesWithin(std::chrono::seconds(20), "a scan of the font folder", [&] {
        EXPECT_EQ(ScanFontDirectory(dir.c_str(), 0), 0);
    });
    EXPECT_NE(Node("Foo Regular"), nullptr);
    vltest::FinishesWithin(std::chrono::seconds(20), "a face opened by path", [&] {
        EXPECT_EQ(Open((dir + "/nice-font.ttf").c_str(), 20, FONTENGINE_INBUILT), nullptr);
    });
}

TEST(StyleWords, Table) {
    struct Case {
        const char* word;
        int32_t isSlant, value;
    };
    for (const Case& c : {Case{"thin", 0, 0}, Case{"ULTRA-LIGHT", 0, 40}, Case{"book", 0, 75}, Case{"Demi", 0, 180},
                          Case{"heavy", 0, 210}, Case{"Ultrablack", 0, 215}, Case{"oblique", 1, 110},
                          Case{"Roman", 1, 0}}) {
        const vlStyleWord* w = FindStyleWord(c.word, std::strlen(c.word));
        ASSERT_NE(w, nullptr) << c.word;
        EXPECT_EQ(w->isSlant, c.isSlant);
        EXPECT_EQ(w->value, c.value);
    }
    EXPECT_EQ(FindStyleWord("Condensed", 9), nullptr);
    EXPECT_EQ(FindStyleWord("Bol", 3), nullptr);
    for (const char* regular : {"Regular", "PLAIN", "normal", "Book", "roman"}) EXPECT_EQ(IsRegularStyleName(regular), 1);
    for (const char* other : {"Bold", "", "Regular Italic"}) EXPECT_EQ(IsRegularStyleName(other), 0);
}

}  // namespace
