// The system library's clipboard, icon, catalog and program-information
// commands and OpenURL.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/catalog.h"
#include "libs/syslib_internal.h"
#include "platform/fsops.h"
#include "platform/gateways.h"
#include "platform/icon.h"
#include "platform/locale.h"
#include "platform/picture.h"
#include "support/deadline.h"
#include "sys_fixture.h"
#include "vm/errcodes.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// Exercises the clipboard, icon, catalog, locale and URL commands through the inherited harness h,
// with real files in a temporary directory. MakePicture writes a PNG without icon fields, the
// tests add them with SetIconData or SetIconProperties, and GetIconProperties reads them back. The
// locale and URL tests change environment variables of the whole process, so they unset LC_ALL and
// restore PATH before they end. Every change of LC_ALL is followed by CloseUserLocale, so that the
// next query sees the new setting.
class SysInfo : public SysLibPlatform {
protected:
    std::string Path(const std::string& name) { return dir.path() + "/" + name; }
    // A picture file "<name>.info" without icon fields.
    std::string MakePicture(const std::string& name) {
        const uint32_t pixels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
        // EXPECT and not ASSERT, since a fatal assertion can only stand in a function returning
        // void. The path goes back without ".info", which the callers add where they want to test
        // it.
        EXPECT_EQ(SaveARGBAsPNG((Path(name) + ".info").c_str(), pixels, 2, 2, 0), 0);
        return Path(name);
    }
    vltest::TempDir dir{"vlsysinfo"};
};

TEST_F(SysInfo, ClipboardCommands) {
    // 0 stands for an empty clipboard and 1 for text, as the next peek shows.
    EXPECT_EQ(h.Call("PeekClipboard")[0].num(), 0);
    ASSERT_TRUE(h.Call("SetClipboard", {1, "Hello"}).ok());
    EXPECT_EQ(h.Call("PeekClipboard")[0].num(), 1);
    const vltest::Result got = h.Call("GetClipboard");
    ASSERT_TRUE(got.ok()) << got.message;
    EXPECT_EQ(got.values, (std::vector<Value>{1, "Hello"}));
    ASSERT_TRUE(h.Call("ClearClipboard").ok());
    // After clearing, GetClipboard still reports type 1 with an empty text and raises no error.
    EXPECT_EQ(h.Call("GetClipboard").values, (std::vector<Value>{1, ""}));
    // Without the brush library no brush is found.
    EXPECT_EQ(h.Call("SetClipboard", {2, 1}).code, ERR_FINDBRUSH);
    EXPECT_EQ(h.Call("SetClipboard", {3, "x"}).code, ERR_WRONGUSAGE);
}

TEST_F(SysInfo, ToolTypesAreParsedAsWritten) {
    const std::string icon = MakePicture("parsed");
    // SetIconData gets no count, so the null pointer at the end closes the list. An empty and a
    // blank text are among the entries to see that they are dropped.
    const char* const texts[] = {"(word)",    "  KEY = some value  ", "QUOTED=\"a (b) c \"", "",
                                 "   ",       "(OFF=1)",              "Plain",                 "SPA CED=x)",
                                 nullptr};
    ASSERT_EQ(SetIconData(icon.c_str(), 3, nullptr, texts), 0);
    // The suffix is recognised in any letter case: ".INFO" leads to the file ending in ".info".
    const vltest::Result r = h.Call("GetIconProperties", {icon + ".INFO"});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0].num(), 3);
    auto entry = [](const char* key, const char* value, int enabled) {
        return Table{{"key", key}, {"value", value}, {"enabled", enabled}};
    };
    // Eight texts give six entries. Parentheses around an entry disable it, and blanks around key
    // and value are cut. Quotes protect the value, so "a (b) c " keeps its last blank and its
    // parentheses. In "SPA CED=x)" the blank in the key goes, and so does the closing parenthesis,
    // without disabling the entry.
    EXPECT_EQ(r[1], (List{entry("word", "", 0), entry("KEY", "some value", 1), entry("QUOTED", "a (b) c ", 1),
                          entry("OFF", "1", 0), entry("Plain", "", 1), entry("SPACED", "x", 1)}));
    EXPECT_EQ(r[2].str(), "") << "no default tool for a tool icon";
}

TEST_F(SysInfo, IconPropertiesRoundTrip) {
    const std::string icon = MakePicture("project");
    // Optional fields are left out on purpose: a missing value is read back as "" and a missing
    // enabled as 1. The plain text in fourth place ends the list, so "D" is not stored.
    const Value types = List{Table{{"key", "A"}, {"value", "1"}}, Table{{"key", "B"}, {"enabled", 0}},
                             Table{{"key", "C"}, {"value", "x y"}, {"enabled", 1}}, "stops here",
                             Table{{"key", "D"}}};
    ASSERT_TRUE(h.Call("SetIconProperties", {icon, 4, types, "MultiView"}).ok());
    vltest::Result r = h.Call("GetIconProperties", {icon});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0].num(), 4);
    EXPECT_EQ(r[1], (List{Table{{"key", "A"}, {"value", "1"}, {"enabled", 1}},
                          Table{{"key", "B"}, {"value", ""}, {"enabled", 0}},
                          Table{{"key", "C"}, {"value", "x y"}, {"enabled", 1}}}));
    EXPECT_EQ(r[2].str(), "MultiView");
    // The picture stays a loadable PNG.
    int32_t w = 0;
    int32_t hgt = 0;
    // Proves that adding the icon fields left the image part of the file readable; width and
    // height are all that is asked for.
    EXPECT_EQ(LoadPicture((icon + ".info").c_str(), nullptr, -1, 0, nullptr, nullptr, nullptr, &w, &hgt, nullptr), 0);
    EXPECT_EQ(w, 2);

    // A tool icon keeps no default tool; no third argument: no tool types.
    ASSERT_TRUE(h.Call("SetIconProperties", {icon + ".info", 3, Nil, "MultiView"}).ok());
    r = h.Call("GetIconProperties", {icon});
    EXPECT_EQ(r.values, (std::vector<Value>{3, List{}, ""}));

    // Long tool types are kept whole.
    const std::string longValue(100000, 'v');
    // 100000 characters would show a fixed-size buffer anywhere on the way into the file or back.
    ASSERT_TRUE(h.Call("SetIconProperties", {icon, 3, List{Table{{"key", "LONG"}, {"value", longValue}}}}).ok());
    r = h.Call("GetIconProperties", {icon});
    EXPECT_EQ(r[1][0]["value"].str().size(), longValue.size());
}

TEST_F(SysInfo, IconErrors) {
    const std::string icon = MakePicture("errors");
    // The key is the one field that a tool type cannot leave out.
    EXPECT_EQ(h.Call("SetIconProperties", {icon, 3, List{Table{{"value", "1"}}}}).code, ERR_WRONGUSAGE);
    std::vector<Value> many;
    Value list = List{};
    // List indices start at 0. 255 entries are accepted and the 256th, added below, is refused
    // with ERR_INTERNAL.
    for (int i = 0; i < 255; i++) list.fields.push_back({i, Table{{"key", "K" + std::to_string(i)}}});
    EXPECT_TRUE(h.Call("SetIconProperties", {icon, 3, list}).ok());
    list.fields.push_back({255, Table{{"key", "ONE_TOO_MANY"}}});
    EXPECT_EQ(h.Call("SetIconProperties", {icon, 3, list}).code, ERR_INTERNAL);

    const std::string missing = Path("missing");
    vltest::Result r = h.Call("GetIconProperties", {missing + ".info"});
    EXPECT_EQ(r.code, ERR_READFILE);
    EXPECT_STREQ(ErrorStringBuffer, missing.c_str()) << "the path without \".info\"";
    // Properties can only be set on an existing picture; the command does not create one.
    EXPECT_EQ(h.Call("SetIconProperties", {missing, 3}).code, ERR_READFILE);
    // A file there that is no PNG is no icon.
    std::ofstream(Path("text.info")) << "not a picture";
    EXPECT_EQ(h.Call("GetIconProperties", {Path("text")}).code, ERR_READFILE);
    // A PNG without icon fields is no icon either (until it is given some).
    EXPECT_EQ(h.Call("GetIconProperties", {icon + "2"}).code, ERR_READFILE);
    // Nor is a FIFO, which is never waited on.
    ASSERT_EQ(mkfifo(Path("pipe.info").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until somebody writes to it, so the deadline
    // turns a hang into a failed test.
    vltest::FinishesWithin(std::chrono::seconds(20), "GetIconProperties of a FIFO",
                           [&] { EXPECT_EQ(h.Call("GetIconProperties", {Path("pipe")}).code, ERR_READFILE); });

    ASSERT_TRUE(h.Call("SetWBIcon", {"Work:thing.info"}).ok());
    EXPECT_STREQ(GetWBIconPath(), "Work:thing");
    const std::string longPath(2000, 'p');
    ASSERT_TRUE(h.Call("SetWBIcon", {longPath + ".Info"}).ok());
    // The path of 2000 characters has to come back uncut, less its suffix.
    EXPECT_EQ(std::string(GetWBIconPath()), longPath);
    ASSERT_TRUE(h.Call("SetWBIcon", {".info"}).ok());
    EXPECT_STREQ(GetWBIconPath(), ".info") << "shorter than 6 characters: kept";
}

TEST_F(SysInfo, Catalogs) {
    // No catalog: the defaults.
    ASSERT_TRUE(h.Call("OpenCatalog", {"nothing.catalog"}).ok());
    // The default text travels with each call, so opening a catalog that does not exist is no
    // error.
    EXPECT_EQ(h.Call("GetCatalogString", {1, "Default"})[0].str(), "Default");
    ASSERT_TRUE(h.Call("CloseCatalog").ok());

    setenv("LC_ALL", "de_DE.UTF-8", 1);
    CloseUserLocale();
    const int32_t language = QuerySystemLanguage();
    // The directory name is asked from the language just set, so the file lies where OpenCatalog
    // searches: Catalogs, language, file name.
    const std::string catalogs = dir.path() + "/Catalogs/" + CatalogLanguageDir(language, 0);
    std::filesystem::create_directories(catalogs);
    std::ofstream(catalogs + "/app.catalog") << "Erste\nZweite\nDritte\n";
    // PROGDIR is pointed at the temporary directory, which makes the Catalogs directory in it the
    // program's own.
    ASSERT_EQ(SetAssign("PROGDIR", dir.path().c_str()), 1);
    ASSERT_TRUE(h.Call("OpenCatalog", {"app.catalog", 2}).ok());
    const std::string second = h.Call("GetCatalogString", {2, "Second"})[0].str();
    // Number 2 is the second line if counting starts at 1 and the third if it starts at 0. Either
    // is accepted, as the check is only that a translated text arrives and not the default.
    EXPECT_TRUE(second == "Zweite" || second == "Dritte") << second;
    EXPECT_EQ(h.Call("GetCatalogString", {99, "Missing"})[0].str(), "Missing");
    ASSERT_TRUE(h.Call("CloseCatalog").ok());
    // Closing brings the defaults back, even for a number that was translated a moment ago.
    EXPECT_EQ(h.Call("GetCatalogString", {2, "Second"})[0].str(), "Second");
    unsetenv("LC_ALL");
    CloseUserLocale();
}

TEST_F(SysInfo, MemoryLanguageAndCountry) {
    EXPECT_EQ(h.Call("GetMemoryInfo", {2}).code, ERR_WRONGUSAGE);
    EXPECT_GT(h.Call("GetMemoryInfo", {1})[0].num(), 0);
    EXPECT_GT(h.Call("GetMemoryInfo", {0})[0].num(), 0);
    setenv("LC_ALL", "de_AT.UTF-8", 1);
    CloseUserLocale();
    // Language and country come from different halves of de_AT, so Austria is reported although
    // the language is plain German.
    EXPECT_EQ(h.Call("GetSystemLanguage")[0].num(), 1);   // LANGUAGE_GERMAN
    EXPECT_EQ(h.Call("GetSystemCountry")[0].num(), 34);   // COUNTRY_AUSTRIA
    unsetenv("LC_ALL");
    CloseUserLocale();
    // Without a command-line record: no file argument, no arguments.
    EXPECT_EQ(h.Call("GetFileArgument")[0].str(), "");
    EXPECT_EQ(h.Call("GetCommandLine").values, (std::vector<Value>{List{}, 0, 1}));
}

TEST_F(SysInfo, OpenURLStartsTheOpenerOnlyForWebAndMailAddresses) {
    // A stand-in opener on PATH records its arguments.
    const std::string bin = dir.path() + "/bin";
    std::filesystem::create_directories(bin);
    const std::string log = dir.path() + "/opened.txt";
    {
        // The inner block closes the script before it is run: its text is flushed by then, and
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log << "'\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    // With true the opener is really started; with false, at the end of the test, the URL is only
    // recorded.
    SetURLOpenerForTesting(true);

    // The blank, '&' and $(id) would be split or expanded if the URL passed through a shell, so
    // they must reach the log unchanged. The upper-case scheme shows that letter case does not
    // matter.
    const char* allowed[] = {"http://example.com/a b?x=1&y=$(id)", "HTTPS://example.org/", "ftp://ftp.example.net/f",
                             "mailto:someone@example.com"};
    for (const char* url : allowed) EXPECT_TRUE(h.Call("OpenURL", {url}).ok()) << url;
    for (const char* url : {"file:///etc/passwd", "-x", "javascript:alert(1)", "/usr/bin/xterm", "http://a\nb", ""}) {
        EXPECT_EQ(h.Call("OpenURL", {url}).code, ERR_BADURL) << url;
    }
    // The explicit length of 10 keeps the zero byte and the 'b' behind it in the argument.
    EXPECT_EQ(h.Call("OpenURL", {std::string("http://a\0b", 10)}).code, ERR_BADURL);
    std::string lines;
    // The opener runs on its own after OpenURL returns, so the log is polled until four lines have
    // arrived, for 500 waits of 10 ms or about 5 seconds at most.
    for (int wait = 0; wait < 500; wait++) {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        lines = s.str();
        if (std::count(lines.begin(), lines.end(), '\n') >= 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The started processes may write in any order, so the lines are compared as a multiset, which
    // still notices a URL opened twice.
    std::multiset<std::string> got;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) got.insert(line);
    std::multiset<std::string> expected;
    for (const char* url : allowed) expected.insert(std::string("1|") + url);
    EXPECT_EQ(got, expected);

    // No opener on PATH.
    setenv("PATH", bin.c_str(), 1);
    // PATH now names only this directory, so removing the script leaves no opener to find, not
    // even an installed one.
    std::filesystem::remove(bin + "/xdg-open");
    const vltest::Result none = h.Call("OpenURL", {"http://example.com/"});
    EXPECT_EQ(none.code, ERR_OPENLIB);
    setenv("PATH", oldPath.c_str(), 1);

    // Headless the URL is only recorded.
    SetURLOpenerForTesting(false);
    ASSERT_TRUE(h.Call("OpenURL", {"http://example.com/"}).ok());
    EXPECT_EQ(OpenedURLs(), std::vector<std::string>{"http://example.com/"});
}

}  // namespace
