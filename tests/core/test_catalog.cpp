// Catalogs: text and IFF catalog files written into a private directory,
// the search for them by language, malformed files, and the player's
// messages taken from a catalog.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog.h"
#include "core/errors.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "support/deadline.h"
#include "support/tempdir.h"
#include "vm/vmhost.h"

namespace {

namespace fs = std::filesystem;

// Bytes go out from the highest to the lowest whatever the host's byte order: 18 becomes 00 00 00
// 12 in hex.
void PutBE32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char((v >> shift) & 0xFF));
}

// The size field counts the body alone, not the header or the pad byte. "deutsch" gives size 7 and
// 15 bytes, and one zero brings the chunk to 16. The next chunk therefore starts at an even offset
// again, which keeps STRS where the reader looks for it.
std::string Chunk(const char* id, const std::string& body) {
    std::string c = id;
    PutBE32(&c, uint32_t(body.size()));
    c += body;
    if (c.size() % 2) c.push_back('\0');
    return c;
}

// One STRS entry: id, the stated length, the text, zeros up to a multiple of
// 4.
std::string Entry(int32_t id, const std::string& text, std::optional<uint32_t> statedLength = std::nullopt) {
    std::string e;
    PutBE32(&e, uint32_t(id));
    // Stating another length changes only this field; the text and its padding stay as they are.
    // The malformed cases depend on that to claim more bytes than follow.
    PutBE32(&e, statedLength.value_or(uint32_t(text.size())));
    // With 8 bytes of header, the padding depends on the text alone: "one" makes 11 bytes and gets
    // one zero, while "Eins" makes 12 and gets none, so the next entry's id follows its last
    // letter directly.
    e += text;
    while (e.size() % 4) e.push_back('\0');
    return e;
}

// An IFF catalog with FVER and LANG chunks before STRS, whose body is
// strsBody as given (its chunk length is not used by the reader).
std::string IffCatalog(const std::string& strsBody, const char* firstChunk = "FVER") {
    // The type CTLG belongs to the FORM body and is counted in its size. Together with the 8-byte
    // FORM header it puts the first chunk at offset 12.
    std::string body = "CTLG";
    // The version string keeps the file above the size under which a file starting with FORM is
    // read as text. Passing another firstChunk changes only the chunk's id, so a refusal then
    // comes from the id alone.
    body += Chunk(firstChunk, std::string("$VER: test.catalog 1.0 (14.12.2026), a version string long enough that "
                                          "every catalog here is larger than 100 bytes") + '\0');
    body += Chunk("LANG", "deutsch");
    body += "STRS";
    PutBE32(&body, uint32_t(strsBody.size()));
    body += strsBody;
    std::string file = "FORM";
    // Counts everything after the 8-byte FORM header. Tests that later cut or insert bytes leave
    // this number as it was, so in their files it no longer fits the real length.
    PutBE32(&file, uint32_t(body.size()));
    return file + body;
}

// Gives each test a private current directory and a German user locale, so that relative paths
// such as "Catalogs/german" lead into the temporary directory. Tests that need another language
// call SetLocale again.
class CatalogTest : public ::testing::Test {
protected:
    // The variables that choose the message language. All three are cleared, so the environment of
    // whoever runs the tests cannot change which catalog directory is searched.
    static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (const char* v : kVars) {
            // The value is copied into a string before unsetenv, which may invalidate the pointer
            // from getenv. A variable that was not set gets no entry, so TearDown can tell it from
            // one set to an empty string.
            if (const char* value = getenv(v)) saved[v] = value;
            unsetenv(v);
        }
        // The search also looks below the current directory, so this must come before any catalog
        // is opened. The returned name of the previous directory belongs to the caller and is
        // released with FreeMemory.
        char* previous = ChangeDir(dir.c_str());
        ASSERT_NE(previous, nullptr);
        FreeMemory(previous);
        SetLocale("de_DE.UTF-8");
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT does not reach its CatalogClose; this keeps its
        // catalog from supplying messages to the tests after it.
        UseCatalogForMessages(nullptr);
        ShutdownFileSystem();
        for (const char* v : kVars) {
            auto it = saved.find(v);
            if (it != saved.end()) setenv(v, it->second.c_str(), 1);
            else unsetenv(v);
        }
        CloseUserLocale();
    }

    // LC_ALL takes precedence over the other locale variables. It has to be set before
    // OpenUserLocale, which picks up the new language.
    static void SetLocale(const char* name) {
        setenv("LC_ALL", name, 1);
        OpenUserLocale();
    }

    // Writes bytes to path (relative to the test's directory).
    void Write(const std::string& path, const std::string& bytes) {
        const fs::path p = fs::path(dir) / path;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the caller can open the file at once. An existing file is replaced, and binary mode
        // keeps CR and LF as given.
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Every call overwrites the same file, so a loop can load one case after another. The result,
    // which is null for a refused file, is the caller's to release with FreeCatalogData.
    vlCatalogData* Load(const std::string& bytes) {
        Write("file.catalog", bytes);
        return LoadCatalogFile(FileOpen((dir + "/file.catalog").c_str(), VL_MODE_READ));
    }

    std::map<std::string, std::string> saved;
    vltest::TempDir tempDir{"vlcatalogtest"};
    // Refers to a string inside tempDir, so it must stay declared after it: members are
    // initialized in the order of their declaration.
    const std::string& dir = tempDir.path();
};

constexpr const char* kDefault = "<default>";

// The text of id, or "" for the default text.
std::string Text(const vlCatalogData* cat, int32_t id) {
    // The comparison is by address, so only the default pointer itself counts as missing. The
    // brackets keep an empty text apart from a missing one: "[]" against "".
    const char* text = GetCatalogEntry(cat, id, kDefault);
    return text == kDefault ? std::string("") : "[" + std::string(text) + "]";
}

// ---------------------------------------------------------------------------
// Text catalogs

TEST_F(CatalogTest, TextCatalogLines) {
    struct Case {
        std::string file;
        int32_t id;
        const char* text;  // NULL: the default text
    };
    // In a text catalog the id is the line number from 0, and a negative id gives the first line.
    // The escapes are those of C++ source: "end\\\nnext" is a backslash followed by a real line
    // end in the file, and the two lines become one because that line end is dropped.
    const Case cases[] = {
        {"Hallo\nWelt\n", 0, "Hallo"},
        {"Hallo\nWelt\n", -3, "Hallo"},
        {"Hallo\nWelt\n", 1, "Welt"},
        {"Hallo\nWelt\n", 2, nullptr},
        {"Hallo\nWelt", 1, "Welt"},
        {"Hallo\nWelt", 2, nullptr},
        {"Hallo\r\nWelt\r\n", 1, "Welt"},   // CR LF reads as LF
        {"Hallo\r\nWelt\r\n", 2, nullptr},
        {"a\n\nc\n", 1, ""},                // an empty line is a text
        {"a\n\nc\n", 2, "c"},
        {"one\\ntwo\\tthree\\rfour", 0, "one\ntwo\tthree\rfour"},
        {"back\\\\slash", 0, "back\\slash"},
        {"\\qdropped", 0, "\\dropped"},     // any other escaped byte is dropped
        {"one\rXtwo", 1, "two"},            // a lone CR swallows the byte after it
        {"end\\\nnext", 0, "end\\next"},    // a backslash swallows the line end
        {"end\\", 0, "end\\"},              // at the end of the file: nothing to swallow
        {"end\r", 0, "end"},
        {"end\r", 1, nullptr},
        {"", 0, nullptr},                   // an empty file has no lines
        {"\n", 0, ""},
    };
    for (const Case& c : cases) {
        vlCatalogData* cat = Load(c.file);
        ASSERT_NE(cat, nullptr) << c.file;
        EXPECT_EQ(Text(cat, c.id), c.text ? "[" + std::string(c.text) + "]" : "") << c.file << " id " << c.id;
        FreeCatalogData(cat);
    }
}

TEST_F(CatalogTest, SmallFormFileIsATextCatalog) {
    vlCatalogData* cat = Load("FORM0016CTLGFVER\nsecond");
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(cat->iff, 0);
    EXPECT_EQ(Text(cat, 1), "[second]");
    FreeCatalogData(cat);
}

// ---------------------------------------------------------------------------
// IFF catalogs

TEST_F(CatalogTest, IffEntriesByIdFirstMatchWins) {
    // The entries are out of order and mix texts with and without a terminator, so a lookup can
    // rely neither on sorted ids nor on a zero in the file. Here a negative id is an ordinary id,
    // unlike in a text catalog.
    const std::string strs = Entry(1, "Eins") + Entry(5, std::string("F\xFCnf") + '\0') + Entry(3, "") +
                             Entry(1, "duplicate") + Entry(-7, "negative") + Entry(4, std::string("Vier") + '\0');
    vlCatalogData* cat = Load(IffCatalog(strs));
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(cat->iff, 1);
    EXPECT_EQ(Text(cat, 1), "[Eins]");  // four bytes, no terminator in the file
    EXPECT_EQ(Text(cat, 5), "[F\xFCnf]");
    EXPECT_EQ(Text(cat, 3), "[]");
    EXPECT_EQ(Text(cat, -7), "[negative]");
    EXPECT_EQ(Text(cat, 4), "[Vier]");
    EXPECT_EQ(Text(cat, 2), "");
    EXPECT_EQ(Text(cat, -1), "");
    FreeCatalogData(cat);
}

TEST_F(CatalogTest, IffEndMarkEndsTheEntries) {
    // The entry after the mark is well formed, so only the mark, id -1 with length 0, can be the
    // reason that id 2 is not found.
    vlCatalogData* cat = Load(IffCatalog(Entry(1, "one") + Entry(-1, "") + Entry(2, "after the mark")));
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(Text(cat, 1), "[one]");
    EXPECT_EQ(Text(cat, 2), "");
    FreeCatalogData(cat);
}

TEST_F(CatalogTest, FormFilesThatAreNoCatalogAreRefused) {
    const std::string entries = Entry(1, "one");
    std::string noStrs = IffCatalog(entries);
    // The replacement has the same length, so all offsets and sizes stay valid and only the id is
    // wrong.
    noStrs.replace(noStrs.find("STRS"), 4, "STRX");
    std::string oddStrs = IffCatalog(entries);
    // The chunks before STRS have even sizes, so one extra byte moves it from an even to an odd
    // offset.
    oddStrs.insert(oddStrs.find("STRS"), 1, 'x');  // only at an odd offset
    // With an empty body the file ends in the STRS id and its 4-byte size; cutting two bytes
    // leaves half of the size.
    std::string strsAtTheEnd = IffCatalog("");
    strsAtTheEnd.resize(strsAtTheEnd.size() - 2);  // the chunk header is cut
    const std::pair<const char*, std::string> cases[] = {
        {"first chunk not FVER", IffCatalog(entries, "LANG")},
        {"no STRS", noStrs},
        {"STRS at an odd offset", oddStrs},
        {"STRS header cut", strsAtTheEnd},
    };
    for (const auto& [what, bytes] : cases) {
        vlCatalogData* cat = Load(bytes);
        EXPECT_EQ(cat, nullptr) << what;
        // Does nothing for the expected null, and releases the data should a file be accepted
        // after all.
        FreeCatalogData(cat);
    }
}

TEST_F(CatalogTest, MalformedEntriesEndTheListWithoutReadingPastTheData) {
    const std::string good = Entry(1, "one") + Entry(2, "two");
    std::string cutHeader = IffCatalog(good + Entry(3, "three"));
    // The third entry takes 16 bytes: 8 of header, 5 of text, 3 of padding. Six are left here, the
    // id and half of the length.
    cutHeader.resize(cutHeader.size() - Entry(3, "three").size() + 6);
    std::string cutText = IffCatalog(good + Entry(3, "three"));
    // Removes the 3 padding bytes and the last letter, so 4 bytes of text remain where 5 are
    // stated.
    cutText.resize(cutText.size() - 4);
    std::string cutPadding = IffCatalog(good + Entry(3, "three"));
    cutPadding.resize(cutPadding.size() - 3);  // "three" complete, its padding cut
    // After the third header 8 bytes remain, so a stated length of 9 is the smallest that runs
    // past the end. The two huge lengths catch 32-bit arithmetic: 0xFFFFFFFF rounded up to a
    // multiple of 4 wraps to 0, and 0x80000000 is negative as a signed number.
    const struct {
        const char* what;
        std::string file;
        bool thirdFound;
    } cases[] = {
        {"entry header cut", cutHeader, false},
        {"text cut", cutText, false},
        {"padding cut", cutPadding, true},
        {"length one past the end", IffCatalog(good + Entry(3, "three", 9)), false},
        {"length 0xFFFFFFFF", IffCatalog(good + Entry(3, "three", 0xFFFFFFFFu)), false},
        {"length 0x80000000", IffCatalog(good + Entry(3, "three", 0x80000000u)), false},
        {"no end mark, ends with the file", IffCatalog(good + Entry(3, "three")), true},
    };
    for (const auto& c : cases) {
        vlCatalogData* cat = Load(c.file);
        // A broken entry does not cost the whole catalog: it still loads, and the entries before
        // the damage stay usable.
        ASSERT_NE(cat, nullptr) << c.what;
        EXPECT_EQ(Text(cat, 1), "[one]") << c.what;
        EXPECT_EQ(Text(cat, 2), "[two]") << c.what;
        EXPECT_EQ(Text(cat, 3), c.thirdFound ? "[three]" : "") << c.what;
        FreeCatalogData(cat);
    }
}

// ---------------------------------------------------------------------------
// Finding catalogs

TEST_F(CatalogTest, OpenSearchesEnglishThenNativeDirectory) {
    // Both files exist at first, so the text shows which directory was taken. Removing the first
    // one then shows that the search goes on to the second.
    Write("Catalogs/german/App/app.catalog", "from german\n");
    Write("Catalogs/deutsch/App/app.catalog", "from deutsch\n");
    vlCatalogHandle* handle = CatalogOpen("App/app.catalog", 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->kind, VL_CATALOG_OWN);
    EXPECT_STREQ(CatalogGetString(handle, 0, kDefault), "from german");
    // EXPECT_EQ on two char pointers compares addresses: a missing line must return the caller's
    // own default, not a copy.
    EXPECT_EQ(CatalogGetString(handle, 1, kDefault), kDefault);
    CatalogClose(handle);

    fs::remove(dir + "/Catalogs/german/App/app.catalog");
    handle = CatalogOpen("App/app.catalog", 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(CatalogGetString(handle, 0, kDefault), "from deutsch");
    CatalogClose(handle);

    EXPECT_EQ(CatalogOpen("App/missing.catalog", 0), nullptr);
}

TEST_F(CatalogTest, ApplicationDirectoryComesFirst) {
    Write("Catalogs/deutsch/app.catalog", "current directory\n");
    Write("applet/Catalogs/german/app.catalog", "applet directory\n");
    // PROGDIR stands for the application's directory. The file below the current directory would
    // be found too, so the text tells which place was searched first.
    ASSERT_EQ(SetAssign("PROGDIR", (dir + "/applet").c_str()), 1);
    vlCatalogHandle* handle = CatalogOpen("app.catalog", 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(CatalogGetString(handle, 0, kDefault), "applet directory");
    CatalogClose(handle);
}

// A catalog may lie in a folder others share (the applet's folder, which
// is wherever an appended applet sits), so it is read only when nobody but
// the user or root can have put it there, never waited on, and no larger
// than a catalog can need. A refused one is said once on standard error
// and the search goes on. The tests run as root (the user); uid 12345
// plays another.
TEST_F(CatalogTest, PlantedCatalogsAreRefusedAndTheSearchGoesOn) {
    constexpr uid_t kOther = 12345;
    // Each case has an applet folder of its own: a refusal is said once
    // per path.
    std::string applet, folder, file;
    // An ASSERT in a lambda leaves only the lambda, so the test runs on after a failed chown, with
    // the failure recorded.
    const auto chownTo = [](const std::string& path, uid_t uid) { ASSERT_EQ(chown(path.c_str(), uid, uid), 0); };
    // Growing a file this way appends zeros without writing them. The line "planted" stays at the
    // front, so a file of the permitted size still gives that text.
    const auto resize = [&](off_t size) { ASSERT_EQ(truncate(file.c_str(), size), 0); };
    struct Case {
        const char* what;
        // The closures hold applet, folder and file by reference. The table can therefore be built
        // while these are still empty, and each call works on the paths of the current case.
        std::function<void()> plant;  // over the user's own catalog at file
        bool folderRefused;
        const char* reason;  // NULL: the catalog at file is read
    };
    const Case cases[] = {
        {"the user's own", [] {}, false, nullptr},
        {"read only", [&] { chmod(file.c_str(), 0444); }, false, nullptr},
        {"as large as the player's catalog can be", [&] { resize(VL_PLAYER_CATALOG_MAX_BYTES); }, false, nullptr},
        {"another user's file", [&] { chownTo(file, kOther); }, false, "it belongs to another user"},
        {"another user's folder", [&] { chownTo(folder, kOther); }, true, "it belongs to another user"},
        {"a file the group can write", [&] { chmod(file.c_str(), 0664); }, false,
         "its group or others can write to it"},
        {"a folder all can write", [&] { chmod(folder.c_str(), 01777); }, true,
         "its group or others can write to it"},
        {"a link to a catalog of the user's",
         [&] {
             // The target still belongs to the user and is readable, so the refusal can only come
             // from the link itself.
             fs::rename(file, applet + "/elsewhere.catalog");
             ASSERT_EQ(symlink((applet + "/elsewhere.catalog").c_str(), file.c_str()), 0);
         },
         false, "it is a symbolic link"},
        {"a FIFO",
         [&] {
             // Opening a FIFO for reading normally blocks until a writer appears, and none ever
             // does here. The deadline around CatalogOpen turns such a wait into a failure.
             fs::remove(file);
             ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
         },
         false, "it is not a regular file"},
        {"a sparse file of 1 GiB", [&] { resize(off_t(1) << 30); }, false, "it is larger than a catalog can be"},
        {"one byte more than the player's catalog can need",
         [&] { resize(off_t(VL_PLAYER_CATALOG_MAX_BYTES) + 1); }, false, "it is larger than a catalog can be"},
    };
    // The fallback for every refused case: it lies below the current directory, which is searched
    // after PROGDIR.
    Write("Catalogs/deutsch/Vantaloom/Vantaloom.catalog", "from the current directory\n");
    int n = 0;
    for (const Case& c : cases) {
        applet = dir + "/applet" + std::to_string(n++);
        folder = applet + "/Catalogs/german/Vantaloom";
        file = folder + "/Vantaloom.catalog";
        ASSERT_EQ(SetAssign("PROGDIR", applet.c_str()), 1);
        // Write takes a path relative to the test's directory, so the directory and the slash
        // after it are cut off.
        Write(file.substr(dir.size() + 1), "planted\n");
        c.plant();
        testing::internal::CaptureStderr();
        vlCatalogHandle* handle = nullptr;
        vltest::FinishesWithin(std::chrono::seconds(20), c.what, [&] {
            handle = CatalogOpen(VL_PLAYER_CATALOG, 0, VL_PLAYER_CATALOG_MAX_BYTES);
            // The second search meets the same refused path again. The captured output is compared
            // as a whole, so a repeated message would fail the case.
            CatalogClose(CatalogOpen(VL_PLAYER_CATALOG, 0, VL_PLAYER_CATALOG_MAX_BYTES));  // said once
        });
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(handle, nullptr) << c.what;
        EXPECT_STREQ(CatalogGetString(handle, 0, kDefault), c.reason ? "from the current directory" : "planted")
            << c.what;
        // The message names what was refused: the folder when its owner or mode is the reason,
        // otherwise the file. A catalog that is read must leave standard error empty.
        EXPECT_EQ(said, c.reason ? "Catalog " + (c.folderRefused ? folder : file) + " not read: " + c.reason + "\n"
                                 : std::string())
            << c.what;
        CatalogClose(handle);
        chmod(folder.c_str(), 0755);
    }
    // A script's catalog may be larger than the player's.
    Write("Catalogs/german/App/big.catalog", "big\n");
    // Exactly the limit that applies when CatalogOpen gets no third argument, so this size must
    // still be accepted.
    ASSERT_EQ(truncate((dir + "/Catalogs/german/App/big.catalog").c_str(), off_t(VL_CATALOG_MAX_BYTES)), 0);
    vlCatalogHandle* big = CatalogOpen("App/big.catalog", 0);
    EXPECT_STREQ(CatalogGetString(big, 0, kDefault), "big");
    CatalogClose(big);
}

TEST_F(CatalogTest, NoCatalogForEnglishOrAnUnknownLanguage) {
    // A catalog lies in every directory that might be tried, so a null result below comes from the
    // language and not from a missing file.
    for (const char* lang : {"english", "german", "deutsch", "unknown"})
        Write(std::string("Catalogs/") + lang + "/app.catalog", "text\n");
    for (const char* locale : {"en_GB.UTF-8", "C", "ja_JP.UTF-8"}) {
        SetLocale(locale);
        EXPECT_EQ(ReadCatalogFile("app.catalog", 0), nullptr) << locale;
        EXPECT_EQ(CatalogOpen("app.catalog", 0), nullptr) << locale;
    }
    SetLocale("ru_RU.UTF-8");  // Russian has a number but only the "unknown" directory
    vlCatalogData* cat = ReadCatalogFile("app.catalog", 0);
    ASSERT_NE(cat, nullptr);
    FreeCatalogData(cat);
}

TEST_F(CatalogTest, NullHandleAndDataGiveTheDefaultItself) {
    EXPECT_EQ(CatalogGetString(nullptr, 0, kDefault), kDefault);
    EXPECT_EQ(GetCatalogEntry(nullptr, 0, kDefault), kDefault);
    CatalogClose(nullptr);
    FreeCatalogData(nullptr);
}

TEST_F(CatalogTest, MakeCatalogPathJoinsBaseCatalogsLanguageAndName) {
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // escape. The directory name holds the single byte E7, not a UTF-8 sequence.
    Write("base/Catalogs/fran\xE7" "ais/x.catalog", "native\n");
    Write("base/Catalogs/french/x.catalog", "english\n");
    const std::string base = dir + "/base";
    // Language 4 has both directories: native 0 selects "french", native 1 the language's own name
    // for itself.
    for (int native = 0; native <= 1; native++) {
        vlFile* file = MakeCatalogPath(base.c_str(), "x.catalog", 4, native);
        ASSERT_NE(file, nullptr);
        vlCatalogData* cat = LoadCatalogFile(file);
        EXPECT_EQ(Text(cat, 0), native ? "[native]" : "[english]");
        FreeCatalogData(cat);
    }
    EXPECT_EQ(MakeCatalogPath(base.c_str(), "x.catalog", 18, 0), nullptr);
    EXPECT_EQ(MakeCatalogPath(std::string(1100, 'd').c_str(), "x.catalog", 4, 0), nullptr);
}

// ---------------------------------------------------------------------------
// The player's messages

TEST_F(CatalogTest, PlayerMessagesComeFromTheCatalogWhenPlaceholdersMatch) {
    // Error codes start at 1000, so the table is indexed by the code minus 1000. It gives the id
    // under which the catalog must hold the message.
    const int32_t readFileId = ErrorMessageIdTable[ERR_READFILE - 1000];
    const int32_t memId = ErrorMessageIdTable[ERR_MEM - 1000];
    const int32_t numId = ErrorMessageIdTable[ERR_NUMEXPECTED - 1000];
    // The built-in text for ERR_NUMEXPECTED takes a number. Filling "%s" with it would treat the
    // number as a string's address, so this entry is passed over and the built-in text is used.
    Write("Catalogs/german/Vantaloom/Vantaloom.catalog",
          IffCatalog(Entry(readFileId, std::string("Datei %s ist nicht lesbar!") + '\0') +
                     Entry(memId, std::string("Kein Speicher!") + '\0') +
                     Entry(numId, std::string("Zahl erwartet in %s!") + '\0')));  // wrong placeholder
    vlCatalogHandle* catalog = CatalogOpen("Vantaloom/Vantaloom.catalog", 0);
    ASSERT_NE(catalog, nullptr);
    UseCatalogForMessages(catalog);

    char buffer[VL_ERRORTEXT_SIZE];
    // Only the last part of the path reaches the message: "Work/gfx/title.png" is shown as
    // "title.png".
    SetErrorString("Work/gfx/title.png");
    EXPECT_STREQ(GetErrorText(ERR_READFILE, buffer), "Datei title.png ist nicht lesbar!");
    EXPECT_STREQ(GetErrorText(ERR_MEM, buffer), "Kein Speicher!");
    SetErrorArg(3);
    EXPECT_STREQ(GetErrorText(ERR_NUMEXPECTED, buffer), "Number expected in argument 3!");

    // Closing the catalog puts the built-in texts back.
    CatalogClose(catalog);
    EXPECT_STREQ(GetErrorText(ERR_MEM, buffer), "Out of memory!");
}

}  // namespace
