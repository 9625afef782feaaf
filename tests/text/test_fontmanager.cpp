// The font manager: code points, engine numbers, the font services' life,
// contents files on the font path, and the plug-in tables' font slots.

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "plugins/plugin.h"
#include "plugins/plugin_api.h"
#include "support/fontfixtures.h"
#include "text/builtinfonts.h"
#include "text/fontscan.h"
#include "text/freetypefont.h"
#include "text/text_fixture.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using texttest::FontTest;

struct Decoded {
    int result;
    std::vector<uint32_t> codes;
    int allocated;
};

Decoded Decode(const std::string& text, int32_t encoding = ENCODING_UTF8) {
    uint32_t buffer[VL_CODEPOINT_BUFFER / 4];
    uint32_t* codes = nullptr;
    size_t count = 0;
    int allocated = -1;
    Decoded d;
    d.result = DecodeUTF8(text.data(), text.size(), encoding, buffer, sizeof buffer, &codes, &count, &allocated);
    if (d.result == 0) {
        d.codes.assign(codes, codes + count);
        d.allocated = allocated;
        EXPECT_EQ(allocated != 0, codes != buffer);
        if (allocated) FreeCodePoints(codes);
    }
    return d;
}

TEST(DecodeUTF8, Sequences) {
    struct Case {
        std::string text;
        std::vector<uint32_t> codes;  // empty with ok false: invalid
        bool ok;
    };
    const Case cases[] = {
        {"\x41\xc3\xa9", {0x41, 0xE9}, true},
        {"\xa9", {}, false},                          // a continuation byte first
        {"\xe2\x82\xac", {0x20AC}, true},
        {"\xf0\x9f\x98\x80", {0x1F600}, true},
        {"\xf8\x88\x80\x80\x80", {0x200000}, true},   // five bytes are accepted
        {"\xc0\x81", {0x01}, true},                   // overlong forms decode as they are
        {"\xed\xa0\x80", {0xD800}, true},             // and so do surrogates
        {"\xc3\xe9", {0xE9}, true},                   // bit 6 of a continuation is not looked at
        {"\xc3", {}, false},                          // cut off
        {"\xc3\x41", {}, false},                      // a continuation without bit 7
        {"\xfc\x80\x80\x80\x80\x80", {}, false},      // six-byte lead
        {"\xff", {}, false},
        {"", {}, true},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.text);
        EXPECT_EQ(d.result == 0, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(d.codes, c.codes) << c.text;
        }
    }
    // ISO 8859-1: at once, nothing decoded.
    EXPECT_NE(Decode("abc", ENCODING_ISO8859_1).result, 0);
}

TEST(DecodeUTF8, LongTextsAllocate) {
    const Decoded shortText = Decode(std::string(256, 'a'));
    EXPECT_EQ(shortText.allocated, 0);
    // 300 bytes need 1200 bytes of code points: more than the 1024 given.
    uint32_t buffer[VL_CODEPOINT_BUFFER / 4];
    uint32_t* codes = nullptr;
    size_t count = 0;
    int allocated = 0;
    const std::string text(300, 'x');
    ASSERT_EQ(DecodeUTF8(text.data(), text.size(), ENCODING_UTF8, buffer, sizeof buffer, &codes, &count, &allocated), 0);
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(count, 300u);
    EXPECT_NE(codes, buffer);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(malloc_usable_size(codes), 1200u);
#else
    EXPECT_GE(malloc_usable_size(codes), 1200u);
#endif
    FreeCodePoints(codes);
    // An invalid long text leaves nothing allocated (the sanitizers watch).
    EXPECT_NE(Decode(std::string(300, 'x') + "\x80").result, 0);
}

TEST_F(FontTest, EngineNumbers) {
    for (int32_t engine : {1, 2, 3, 5, -1}) {
        int err = 0;
        EXPECT_EQ(Open("Bitstream Vera Sans", 12, engine, 1, 0, &err), nullptr) << engine;
        EXPECT_EQ(err, ERR_OPENFONT);
        EXPECT_STREQ(ErrorStringBuffer, "Cannot open font Bitstream Vera Sans with size 12!");
    }
    // The error's own text is the one in the error string.
    char text[1024];
    EXPECT_STREQ(GetErrorText(ERR_OPENFONT, text), "Cannot open font Bitstream Vera Sans with size 12!");
}

// FreeType starts with the first outline face, not with the default
// (bitmap) font.
TEST_F(FontTest, ServicesOpenOnFirstUseAndCloseAtShutdown) {
    EXPECT_FALSE(FontServicesOpen());
    EXPECT_EQ(DefaultFont(), nullptr);
    vlFont* font = nullptr;
    ASSERT_EQ(GetDefaultFont(&font), 0);
    EXPECT_TRUE(FontServicesOpen());
    EXPECT_EQ(FreeTypeLibrary(), nullptr);
    vlFont* again = nullptr;
    EXPECT_EQ(GetDefaultFont(&again), 0);
    EXPECT_EQ(again, font);
    FreeAllFonts();
    EXPECT_FALSE(FontServicesOpen());
    EXPECT_EQ(DefaultFont(), nullptr);
    // Opening a font starts them again, and this one FreeType.
    EXPECT_NE(Open("Bitstream Vera Sans", 10, FONTENGINE_INBUILT), nullptr);
    EXPECT_TRUE(FontServicesOpen());
    EXPECT_NE(DefaultFont(), nullptr);
    EXPECT_NE(FreeTypeLibrary(), nullptr);
}

// Contents files are looked for on the font path, as given, in "Fonts/" and
// in "FONTS:"; ".font" is added unless the name has it.
TEST_F(FontTest, ContentsFilesOnTheFontPath) {
    vltest::TempDir first("vlfontpath"), second("vlfontpath");
    vltest::WriteBytes(first.path() + "/Aa.font", vltest::ContentsFile({}));
    vltest::WriteBytes(second.path() + "/Aa.font", vltest::ContentsFile({}));
    vltest::WriteBytes(second.path() + "/Bb.font", vltest::ContentsFile({}));
    ASSERT_EQ(AddFontPathDirectory(first.path().c_str()), 0);
    ASSERT_EQ(AddFontPathDirectory(second.path().c_str()), 0);
    char out[VL_FONTNAME_SIZE];
    EXPECT_EQ(MakeFontFileName("Aa", out), 1);
    EXPECT_EQ(std::string(out), first.path() + "/Aa.font");
    EXPECT_EQ(MakeFontFileName("Bb.font", out), 1);
    EXPECT_EQ(std::string(out), second.path() + "/Bb.font");
    EXPECT_EQ(MakeFontFileName((second.path() + "/Bb").c_str(), out), 1);
    EXPECT_EQ(MakeFontFileName("Cc", out), 0);
    EXPECT_STREQ(out, "FONTS:Cc.font");
    FreeFontPathList();
    EXPECT_EQ(MakeFontFileName("Aa", out), 0);
}

// ---------------------------------------------------------------------------
// The plug-in tables

TEST_F(FontTest, PluginTablesReachTheFontServices) {
    const vlPluginAPI* api = GetPluginAPI();
    // Table 9: Sans, Sans Mono, Serif.
    const uint32_t sizes[3] = {65932, 49224, 60280};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(api->builtinFonts->size[i], sizes[i]);
        ASSERT_NE(api->builtinFonts->data[i], nullptr);
        EXPECT_EQ(std::memcmp(api->builtinFonts->data[i], "\x00\x01\x00\x00", 4), 0);
    }
    EXPECT_EQ(api->builtinFonts->data[0], kVeraSans);
    EXPECT_EQ(api->builtinFonts->data[1], kVeraSansMono);
    EXPECT_EQ(api->builtinFonts->data[2], kVeraSerif);

    // A plug-in loaded from the test plug-ins finds a fixture font.
    vltest::TempDir fonts("vlpluginfonts");
    std::filesystem::copy_file(texttest::kFixtures + "/scan/foo-regular.ttf", fonts.path() + "/foo-regular.ttf");
    ASSERT_EQ(AddFontPathDirectory(fonts.path().c_str()), 0);
    uint32_t caps = 0;
    vlPluginHandle* handle = nullptr;
    const std::string file = std::string(VL_TEST_PLUGIN_DIR) + "/fonts/testfont.vlp";
    ASSERT_EQ(LoadPlugin(file.c_str(), &caps, &handle), 0) << ErrorStringBuffer;
    auto builtin = reinterpret_cast<void (*)(int, const void**, uint32_t*)>(GetPluginFunction(handle, "TestBuiltinFont"));
    auto find = reinterpret_cast<int (*)(const char*, char*, size_t, int64_t*, int64_t*, int32_t*)>(
        GetPluginFunction(handle, "TestFindFont"));
    ASSERT_TRUE(builtin && find);
    const void* data = nullptr;
    uint32_t size = 0;
    builtin(1, &data, &size);
    EXPECT_EQ(data, kVeraSansMono);
    EXPECT_EQ(size, 49224u);
    char path[1024];
    int64_t offset = -1, length = -1;
    int32_t temporary = -1;
    ASSERT_EQ(find("Foo Regular", path, sizeof path, &offset, &length, &temporary), 1);
    EXPECT_EQ(std::string(path), fonts.path() + "/foo-regular.ttf");
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(temporary, 0);
    EXPECT_EQ(find("Foo", path, sizeof path, &offset, &length, &temporary), 1);
    EXPECT_EQ(find("Bar", path, sizeof path, &offset, &length, &temporary), 0);
    UnloadPlugin(handle);
}

}  // namespace
