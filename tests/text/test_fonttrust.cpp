// Fonts the player finds on its own may lie in folders others share: the
// current folder (the applet's at the start, /tmp say), "Fonts" in it, and
// FONTS: beside the player (wherever an appended applet sits). There a font
// is read only when nobody but the user or root can have put it there, as
// catalogs and plug-ins are: the folder and the file belong to the user or
// to root, neither group nor others may write to them, and the file is a
// regular file, not a link; the size and otag files read through a
// contents file too. A refusal is said once per path on standard error and
// the font does not open. Folders the script named (AddFontPath) are its
// own choice. The tests run as root (the user); uid 12345 plays another.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fsops.h"
#include "support/deadline.h"
#include "support/fontfixtures.h"
#include "text/builtinfonts.h"
#include "text/fontscan.h"
#include "text/text_fixture.h"
#include "vm/vmhost.h"

namespace {

using texttest::FontTest;
namespace fs = std::filesystem;

constexpr uid_t kOther = 12345;

// A font of 8 pixels: "A" and "B".
vltest::AmigaFont EightPixels() {
    vltest::AmigaFont f;
    f.glyphs = {std::vector<std::string>(8, "#......#"), std::vector<std::string>(8, "########"),
                std::vector<std::string>(8, "#.#.#.#.")};
    return f;
}

class FontTrustTest : public FontTest {
protected:
    void SetUp() override { saved = ChangeDir(dir.c_str()); }
    void TearDown() override {
        FreeMemory(ChangeDir(saved));
        FreeMemory(saved);
        FreeAvailableFontList();
        FreeFontPathList();
        SetAssign("FONTS", "");
        FontTest::TearDown();
    }
    // A bitmap font "Nice Font" of size 8 in folder, and an outline one
    // "Nice Outline" whose otag file names Vera.
    void PutFonts(const std::string& folder) {
        fs::create_directories(folder + "/Nice Font");
        vltest::WriteBytes(folder + "/Nice Font.font", vltest::ContentsFile({{"Nice Font/8", 8}}));
        vltest::WriteBytes(folder + "/Nice Font/8", EightPixels().SizeFile());
        vltest::WriteBytes(folder + "/Nice Outline.font", vltest::ContentsFile({}, 0x0F03));
        vltest::WriteBytes(folder + "/vera.ttf", std::vector<uint8_t>(kVeraSans, kVeraSans + sizeof kVeraSans));
        vltest::WriteBytes(folder + "/Nice Outline.otag", vltest::OTagFile("ft2", folder + "/vera.ttf"));
        fs::copy_file(texttest::kFixtures + "/scan/foo-regular.ttf", folder + "/nice-face.ttf");
    }
    static void Own(const std::string& path, uid_t uid) { ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path; }

    vltest::TempDir temp{"vlfonttrust"};
    const std::string& dir = temp.path();
    char* saved = nullptr;
};

TEST_F(FontTrustTest, FontsFoundOnTheirOwnAreReadOnlyWhenNobodyElseCanHavePutThemThere) {
    struct Case {
        const char* what;
        const char* place;  // where the fonts lie: the current folder, "Fonts", "FONTS:" or "path" (AddFontPath)
        std::function<void(const std::string& folder)> plant;
        const char* font;    // the font the case is about
        const char* refused;  // the path refused, relative to the folder ("." the folder), NULL: read
        const char* reason;
    };
    const auto chmodOf = [](const char* name, mode_t mode) {
        return [=](const std::string& folder) { chmod((folder + "/" + name).c_str(), mode); };
    };
    const auto owned = [](const char* name) {
        return [=](const std::string& folder) { Own(folder + "/" + name, kOther); };
    };
    const auto none = [](const std::string&) {};
    const char* belongs = "it belongs to another user";
    const char* writable = "its group or others can write to it";
    const Case cases[] = {
        {"the user's own, beside the applet", ".", none, "Nice Font", nullptr, nullptr},
        {"the user's own, in Fonts", "Fonts", none, "Nice Font", nullptr, nullptr},
        {"the user's own, in FONTS:", "FONTS:", none, "Nice Font", nullptr, nullptr},
        {"the user's own outline", ".", none, "Nice Outline", nullptr, nullptr},
        {"read only", ".", chmodOf("Nice Font.font", 0444), "Nice Font", nullptr, nullptr},
        {"another user's, beside the applet", ".", owned("Nice Font.font"), "Nice Font", "Nice Font.font", belongs},
        {"another user's, in Fonts", "Fonts", owned("Nice Font.font"), "Nice Font", "Nice Font.font", belongs},
        {"another user's, in FONTS:", "FONTS:", owned("Nice Font.font"), "Nice Font", "Nice Font.font", belongs},
        {"another user's folder", "Fonts", owned("."), "Nice Font", ".", belongs},
        {"a folder all can write, as /tmp", ".", chmodOf(".", 01777), "Nice Font", ".", writable},
        {"a contents file the group can write", "FONTS:", chmodOf("Nice Font.font", 0664), "Nice Font",
         "Nice Font.font", writable},
        {"a link to a font of the user's",
         ".",
         [](const std::string& folder) {
             fs::rename(folder + "/Nice Font.font", folder + "/elsewhere.font");
             fs::create_symlink(folder + "/elsewhere.font", folder + "/Nice Font.font");
         },
         "Nice Font", "Nice Font.font", "it is a symbolic link"},
        {"another user's size file", ".", owned("Nice Font/8"), "Nice Font", "Nice Font/8", belongs},
        {"a size folder all can write", "Fonts", chmodOf("Nice Font", 0777), "Nice Font", "Nice Font", writable},
        {"another user's otag file", ".", owned("Nice Outline.otag"), "Nice Outline", "Nice Outline.otag",
         belongs},
        {"another user's, in a folder the script named", "path", owned("Nice Font.font"), "Nice Font", nullptr,
         nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case: a refusal is said once per path.
        const std::string current = dir + "/case" + std::to_string(n++);
        fs::create_directories(current);
        FreeMemory(ChangeDir(current.c_str()));
        const std::string place = c.place;
        std::string folder = current;
        if (place == "Fonts") folder = current + "/Fonts";
        if (place == "FONTS:") folder = current + "/player-fonts";
        if (place == "path") folder = current + "/named";
        PutFonts(folder);
        SetAssign("FONTS", place == "FONTS:" ? folder.c_str() : (current + "/no-fonts").c_str());
        if (place == "path") {
            ASSERT_EQ(AddFontPathDirectory(folder.c_str()), 0);
        }
        c.plant(folder);
        testing::internal::CaptureStderr();
        vlFont* font = Open(c.font, 8, FONTENGINE_NATIVE);
        vlFont* again = Open(c.font, 8, FONTENGINE_NATIVE);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(font != nullptr, c.refused == nullptr);
        EXPECT_EQ(again != nullptr, c.refused == nullptr);
        const std::string refused = c.refused == nullptr            ? ""
                                    : std::string(c.refused) == "." ? folder
                                                                    : folder + "/" + c.refused;
        EXPECT_EQ(said, c.refused ? "Font " + refused + " not read: " + c.reason + "\n" : "");
        FreeFontPathList();
        chmod(folder.c_str(), 0755);
    }
}

// The font file a trusted otag file names is its choice, held only to being
// a regular file: a FIFO there is passed over at once, never waited on.
TEST_F(FontTrustTest, TheFontFileAnOtagFileNamesIsNeverAFifoWaitedOn) {
    const std::string folder = dir + "/fifo";
    fs::create_directories(folder);
    FreeMemory(ChangeDir(folder.c_str()));
    PutFonts(folder);
    SetAssign("FONTS", (folder + "/no-fonts").c_str());
    fs::remove(folder + "/vera.ttf");
    ASSERT_EQ(mkfifo((folder + "/vera.ttf").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    vltest::FinishesWithin(std::chrono::seconds(20), "an outline font whose file is a FIFO",
                           [&] { EXPECT_EQ(Open("Nice Outline", 8, FONTENGINE_NATIVE), nullptr); });
    testing::internal::GetCapturedStderr();
}

// The same rule holds for the faces the scan finds in FONTS: and "Fonts",
// never for those in folders the script named.
TEST_F(FontTrustTest, TheScanListsFacesOfOthersOnlyFromFoldersTheScriptNamed) {
    struct Case {
        const char* what;
        const char* place;
        bool another;  // the face belongs to another user
        bool listed;
        const char* said;  // what is said, after the folder's path
    };
    const Case cases[] = {
        {"the user's own in Fonts", "Fonts", false, true, nullptr},
        {"the user's own in FONTS:", "FONTS:", false, true, nullptr},
        {"another user's in Fonts", "Fonts", true, false, "/nice-face.ttf not read: it belongs to another user"},
        {"another user's in FONTS:", "FONTS:", true, false, "/nice-face.ttf not read: it belongs to another user"},
        {"another user's in a folder the script named", "path", true, true, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string current = dir + "/scan" + std::to_string(n++);
        fs::create_directories(current);
        FreeMemory(ChangeDir(current.c_str()));
        const std::string place = c.place;
        const std::string folder =
            current + (place == "Fonts" ? "/Fonts" : place == "FONTS:" ? "/player-fonts" : "/named");
        fs::create_directories(folder);
        fs::copy_file(texttest::kFixtures + "/scan/foo-regular.ttf", folder + "/nice-face.ttf");
        if (c.another) Own(folder + "/nice-face.ttf", kOther);
        SetAssign("FONTS", place == "FONTS:" ? folder.c_str() : (current + "/no-fonts").c_str());
        if (place == "path") {
            ASSERT_EQ(AddFontPathDirectory(folder.c_str()), 0);
        }
        FreeAvailableFontList();
        testing::internal::CaptureStderr();
        ScanAvailableFonts(1);
        const std::string said = testing::internal::GetCapturedStderr();
        bool listed = false;
        for (const vlAvailableFont* f = AvailableFontList; f != nullptr; f = f->next)
            listed = listed || std::string(f->path).ends_with("nice-face.ttf");
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(said, c.said ? "Font " + folder + c.said + "\n" : "");
        FreeFontPathList();
    }
}

}  // namespace
