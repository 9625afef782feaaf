// Chunk names, resolving names against linked files, the link database and
// file references.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/core_test_util.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/project.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "player/applet.h"
#include "support/tempdir.h"
#include "vm/auxlib.h"

namespace {

// Wraps MakeChunkFileName() with a buffer large enough for the cases below. A zero return becomes
// "<no fit>", so a refused name cannot be mistaken for an empty one.
std::string Chunk(const char* name, int64_t base, uint64_t size, uint64_t offset, const char* container,
                  uint64_t token = 0) {
    char out[1024];
    if (!MakeChunkFileName(name, out, sizeof(out), base, size, offset, container, token)) return "<no fit>";
    return out;
}

TEST(ChunkNames, AreBuiltWithTheirDisplayName) {
    EXPECT_EQ(Chunk("gfx/title.png", 800, 42, 0, "Work:game"), ":::chunk800:42*title.png/Work:game");
    // The number after ":::chunk" is base plus offset, here 800 + 600 = 1400. The container
    // follows the separating slash unchanged, so an absolute path gives two slashes in a row.
    EXPECT_EQ(Chunk("gfx/title.png", 800, 42, 600, "/a/b"), ":::chunk1400:42*title.png//a/b");
    EXPECT_EQ(Chunk("RAM:x/y\\z.png", 0, 1, 0, "c"), ":::chunk0:1*z.png/c");
    EXPECT_EQ(Chunk("DH0:pic", 0, 1, 0, "c"), ":::chunk0:1*pic/c");
    EXPECT_EQ(Chunk("p", 0, 1, 0, "c"), ":::chunk0:1*p/c");
    // A chunk name keeps its own display name.
    EXPECT_EQ(Chunk(":::chunk5:6*inner.bin/x/y", 10, 6, 0, "z"), ":::chunk10:6*inner.bin/z");
    // Memory windows carry the window table's token, never an address.
    EXPECT_EQ(Chunk("mem.png", -1, 300, 7, "ignored", 0x1f), ":::chunkS7:300*mem.png/1f");
    // A name that does not fit is refused, not cut.
    char small[16];
    // The full name ":::chunk0:1*a.png/container" needs 27 characters and a terminator, far more
    // than 16 bytes. The buffer is left as an empty string, not as a cut name that might open
    // something else.
    EXPECT_EQ(MakeChunkFileName("a.png", small, sizeof(small), 0, 1, 0, "container"), 0);
    EXPECT_STREQ(small, "");
}

TEST(ChunkNames, DisplayNamesAndParsing) {
    EXPECT_STREQ(GetDisplayFileName("RAM:x/y\\z.png"), "z.png");
    EXPECT_STREQ(GetDisplayFileName("DH0:pic"), "pic");
    EXPECT_STREQ(GetDisplayFileName("q"), "q");
    EXPECT_STREQ(GetDisplayFileName("plain"), "plain");
    EXPECT_STREQ(GetDisplayFileName(":::chunk1:2*shown.png/RAM:x/y.vla"), "shown.png");
    // Display names are limited to 255 characters, so the 400 characters between "*" and "/" are
    // cut here, unlike a whole chunk name, which is refused when it does not fit.
    const std::string longName = ":::chunk1:2*" + std::string(400, 'n') + "/c";
    EXPECT_EQ(std::strlen(GetDisplayFileName(longName.c_str())), 255u);

    char path[64];
    int64_t offset = 0, size = 0;
    // The first slash after "*" ends the display name. Later slashes belong to the container path,
    // which therefore comes back whole.
    EXPECT_EQ(ParseChunkName(":::chunk1400:42*title.png/Work:game/x", path, sizeof(path), &offset, &size), 1);
    EXPECT_EQ(offset, 1400);
    EXPECT_EQ(size, 42);
    EXPECT_STREQ(path, "Work:game/x");
    // For a memory name the path receives the token text, and the offset is reported as 0 although
    // the name says 9.
    EXPECT_EQ(ParseChunkName(":::chunkS9:5*m/1f", path, sizeof(path), &offset, &size), 1);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(path, "1f");
    // An ordinary name also counts as success. Offset and size of -1 tell the caller that it is no
    // chunk.
    EXPECT_EQ(ParseChunkName("dh0:plain", path, sizeof(path), &offset, &size), 1);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(size, -1);
    EXPECT_STREQ(path, "dh0:plain");
    std::strcpy(path, "kept");
    // 64 characters need 65 bytes with the terminator. On this failure the caller's buffer keeps
    // its former content.
    EXPECT_EQ(ParseChunkName(std::string(64, 'x').c_str(), path, sizeof(path), &offset, &size), 0);
    EXPECT_STREQ(path, "kept");
}

// A memory window name opens through the file layer and reads the block.
TEST(ChunkNames, MemoryWindowNameOpens) {
    static const char data[] = "memory bytes";
    const uint64_t token = RegisterMemoryWindow(data, sizeof(data) - 1);
    ASSERT_NE(token, 0u);
    char name[256];
    // The offset 1 appears only in the name; reading still begins at the window's first byte. The
    // size 6 limits the read below to "memory", although 16 bytes are requested.
    ASSERT_TRUE(MakeChunkFileName("x.bin", name, sizeof(name), -1, 6, 1, nullptr, token));
    vlFile* f = FileOpen(name, VL_MODE_READ);
    ASSERT_NE(f, nullptr) << name;
    char buf[16] = {};
    EXPECT_EQ(FileRead(f, buf, 16), 6);
    EXPECT_STREQ(buf, "memory");
    FileClose(f);
    // The window is given up only after the file reading from it has been closed.
    UnregisterMemoryWindow(token);
}

// Fixture that puts a project and a player configuration into the VM registry, which is how
// ResolveLinkedFile() reaches the link list and the script path without taking them as arguments.
class LinkedFilesTest : public coretest::CoreVmTest {
protected:
    void SetUp() override {
        CoreVmTest::SetUp();
        ASSERT_EQ(InitRuntime(), 0);
        config = std::make_unique<vlPlayerConfig>();
        project = std::make_unique<vlProjectSettings>();
        SetRegistryPointer(L, "applet", project.get());
        SetRegistryPointer(L, "clargs", config.get());
        // AppletOffset is a global added to each linked offset, so it is reset before and after a
        // test to keep one test's value out of the next.
        AppletOffset = 0;
    }
    void TearDown() override {
        // The list is freed while the project that holds it still exists, and the runtime is shut
        // down before the base class ends its part.
        FreeLinkedFiles(project.get());
        AppletOffset = 0;
        CleanupRuntime();
        CoreVmTest::TearDown();
    }

    // Appends an entry and then fills in the last node of the list. Use a new name each time: if
    // nothing were appended, the previous last entry would be overwritten. A failed ASSERT leaves
    // only this helper, not the calling test.
    void Add(const char* name, uint32_t offset, uint32_t size, const char* container = "Work:game") {
        ASSERT_EQ(AddLinkedFileName(project.get(), name, 0, nullptr), 0);
        vlLinkedFile* f = project->linkedFiles;
        while (f->next != nullptr) f = f->next;
        f->offset = offset;
        f->size = size;
        std::strcpy(f->containerPath, container);
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const vlLinkedFile* f = project->linkedFiles; f != nullptr; f = f->next) out.push_back(f->name);
        return out;
    }

    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        // Binary mode keeps "\r\n" and a missing final newline exactly as given. The temporary
        // stream is destroyed at the end of the statement, so the file is closed before its path
        // is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    vltest::TempDir tempDir{"vllinkedtest"};
    // Refers to a string inside tempDir and so must be declared after it, because members are
    // initialised in declaration order.
    const std::string& dir = tempDir.path();
    std::unique_ptr<vlPlayerConfig> config;
    std::unique_ptr<vlProjectSettings> project;
};

TEST_F(LinkedFilesTest, NamesResolveToTheirLinkedFile) {
    Add("gfx/title.png", 800, 42);
    Add("::font:Arial", 900, 10);
    Add("Fonts/deco.ttf", 1000, 5);
    Add("abc", 1100, 3);
    Add("::FONT:xyz", 1200, 4);
    Add("other.bin", 1300, 6, "");  // no container: the applet path of the command line
    std::strcpy(config->scriptPath, "/games/app.vla");
    AppletOffset = 600;

    struct Case {
        const char* name;
        int fontMode;
        const char* result;  // nullptr: the name itself
        // Becomes 1 only for a "::font:" entry. A TrueType file found in font mode is ordinary
        // data and gives 0.
        int linked;
    };
    const Case cases[] = {
        {"GFX\\Title.PNG", 0, ":::chunk1400:42*title.png/Work:game", 0},
        {"gfx/title.png", 1, nullptr, 0},  // a font lookup never finds data files
        {"arial.font", 1, ":::chunk1500:10*Arial/Work:game", 1},
        {"Arial", 1, ":::chunk1500:10*Arial/Work:game", 1},
        {"Arial", 0, nullptr, 0},  // nor a data lookup fonts
        {"FONTS\\DECO.TTF", 1, ":::chunk1600:5*deco.ttf/Work:game", 0},  // TrueType: a data file
        {"xyz", 1, ":::chunk1800:4*xyz/Work:game", 1},  // short: no ending test
        {"abc", 1, nullptr, 0},
        {"other.bin", 0, ":::chunk1900:6*other.bin//games/app.vla", 0},
        {"missing.png", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " font mode " + std::to_string(c.fontMode));
        // Starts at -1 so that a flag left unwritten fails both kinds of case.
        int linked = -1;
        const char* result = ResolveLinkedFile(L, c.name, c.fontMode, &linked);
        if (c.result == nullptr) {
            // Compares pointers, not text: an unresolved name must come back as the very pointer
            // that was passed in.
            EXPECT_EQ(result, c.name);
        } else {
            EXPECT_STREQ(result, c.result);
        }
        EXPECT_EQ(linked, c.linked);
    }

    // With no applet record nothing resolves.
    SetRegistryPointer(L, "applet", nullptr);
    // "abc" is in the list and would otherwise become a chunk name. The call also shows that the
    // flag pointer may be null.
    EXPECT_STREQ(ResolveLinkedFile(L, "abc", 0, nullptr), "abc");
}

TEST_F(LinkedFilesTest, FileArgumentsAndTableFieldsResolve) {
    Add("data.txt", 10, 4);
    Add("::font:Sans", 20, 4);
    vmPushString(L, "DATA.TXT");
    EXPECT_STREQ(ResolveFileArg(L, 1, 0, nullptr), ":::chunk10:4*data.txt/Work:game");
    vmSetTop(L, 0);

    vmNewTable(L);
    vmPushString(L, "file");
    vmPushString(L, "data.txt");
    vmSetTable(L, -3);
    vmPushString(L, "font");
    vmPushString(L, "sans.font");
    vmSetTable(L, -3);
    char* name = nullptr;
    size_t length = 0;
    int present = 0, linked = -1;
    // Without font mode the text is taken unchanged.
    ASSERT_EQ(GetTableFileField(L, -1, "file", 0, &linked, &name, &length, &present), 1);
    EXPECT_STREQ(name, "data.txt");
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(present, 1);
    // The returned text belongs to the caller, who releases it with FreeMemory().
    FreeMemory(name);
    ASSERT_EQ(GetTableFileField(L, -1, "font", 1, &linked, &name, &length, &present), 1);
    EXPECT_STREQ(name, ":::chunk20:4*Sans/Work:game");
    EXPECT_EQ(linked, 1);
    FreeMemory(name);
    present = 0;
    EXPECT_EQ(GetTableFileField(L, -1, "absent", 1, &linked, &name, &length, &present), 0);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(vmGetTop(L), 1);
}

TEST_F(LinkedFilesTest, LinkDatabasesAddEachNameOnce) {
    // Covers a blank line, a quoted name with spaces around it, a duplicate that differs only in
    // case, and a last line without a newline.
    std::string path = WriteFile("db", "gfx/a.png\r\n\r\n  \"My Music/song one.mod\"  \r\nGFX/A.PNG\nlast.bin");
    ASSERT_EQ(ReadLinkDatabase(project.get(), path.c_str(), 0), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"gfx/a.png", "My Music/song one.mod", "last.bin"}));

    FreeLinkedFiles(project.get());
    path = WriteFile("fonts", "arial.font\nArial\nHelvetica\n");
    ASSERT_EQ(ReadLinkDatabase(project.get(), path.c_str(), 1), 0);
    // "arial.font" and "Arial" are one font once the ending is dropped and case is ignored; the
    // first spelling stays.
    EXPECT_EQ(Names(), (std::vector<std::string>{"::font:arial", "::font:Helvetica"}));

    // AddLinkedFileName keeps the source path of the entries it adds.
    ASSERT_EQ(AddLinkedFileName(project.get(), "x.font", 1, "/src/x.font"), 0);
    EXPECT_STREQ(project->linkedFiles->next->next->name, "::font:x");
    EXPECT_STREQ(project->linkedFiles->next->next->sourcePath, "/src/x.font");

    EXPECT_EQ(ReadLinkDatabase(project.get(), WriteFile("empty", "").c_str(), 0), 0);

    struct Case {
        const char* text;
        int code;
    };
    // In order: a second word after an unquoted name, a line break inside quotes, a quote that is
    // never closed, and text directly after the closing quote.
    for (const Case& c : {Case{"one two\n", ERR_LFSYNTAX}, Case{"\"open\nname\"\n", ERR_LFSYNTAX},
                          Case{"\"unclosed", ERR_LFSYNTAX}, Case{"\"a\"b\n", ERR_LFSYNTAX}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadLinkDatabase(project.get(), WriteFile("bad", c.text).c_str(), 0), c.code);
    }
    const std::string missing = dir + "/missing";
    EXPECT_EQ(ReadLinkDatabase(project.get(), missing.c_str(), 0), ERR_READFILE);
    EXPECT_EQ(std::string(ErrorStringBuffer), missing);
}

TEST_F(LinkedFilesTest, FileReferencesToChunksAndRealPaths) {
    vlFileRef* chunk = OpenFileRef(":::chunk100:4711*pic.png/Work:game", 0);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->lock, 0);
    vlFileInfo info;
    // Filled with a nonzero pattern so that fields ExamineFileRef() leaves unwritten do not pass
    // as zeros.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(ExamineFileRef(chunk, &info), 0);
    EXPECT_EQ(info.directory, 0);
    EXPECT_EQ(info.size, 4711);
    EXPECT_EQ(info.attributes, 15u);
    EXPECT_STREQ(info.comment, "");
    vlDateTime date;
    // A chunk reference reports a fixed date, midnight on 16 August 1982, and takes its size from
    // the name.
    FormatFileDate(&info.date, &date);
    EXPECT_EQ(date.year, 1982);
    EXPECT_EQ(date.month, 8);
    EXPECT_EQ(date.day, 16);
    EXPECT_EQ(date.hours + date.minutes + date.seconds, 0);

    vlFileInfoBlock* block = nullptr;
    EXPECT_EQ(FileRefDirOp(chunk, &block), ERR_NOTADIR);
    EXPECT_STREQ(ErrorStringBuffer, ":::chunk100:4711*pic.png/Work:game");

    char here[1024], full[1024];
    // An empty path locks the current directory. A chunk has no path of its own, so its full name
    // is this directory plus the display name.
    vlLock cwd = LockPath("", 0);
    ASSERT_NE(cwd, 0);
    ASSERT_TRUE(NameFromLockBuf(cwd, here, sizeof(here)));
    UnLockPath(cwd);
    ASSERT_TRUE(NameFromFileRef(chunk, full, sizeof(full)));
    EXPECT_EQ(std::string(full), std::string(here) + "/pic.png");
    CloseFileRef(chunk);

    // A real path is locked; its directory can be scanned.
    WriteFile("f.txt", "12345");
    vlFileRef* real = OpenFileRef((dir + "/f.txt").c_str(), 0);
    ASSERT_NE(real, nullptr);
    ASSERT_EQ(ExamineFileRef(real, &info), 0);
    EXPECT_EQ(info.size, 5);
    ASSERT_TRUE(NameFromFileRef(real, full, sizeof(full)));
    EXPECT_EQ(std::string(full), dir + "/f.txt");
    CloseFileRef(real);

    vlFileRef* folder = OpenFileRef(dir.c_str(), 0);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(FileRefDirOp(folder, &block), 0);
    const char* name = nullptr;
    ASSERT_EQ(ReadFileRef(folder, block, &name, nullptr, nullptr), 1);
    EXPECT_STREQ(name, "f.txt");
    // A scan returns 1 for an entry and 0 at the end. The block obtained from FileRefDirOp() is
    // then freed before the reference is closed.
    EXPECT_EQ(ReadFileRef(folder, block, &name, nullptr, nullptr), 0);
    FreeFileInfo(block);
    CloseFileRef(folder);

    EXPECT_EQ(OpenFileRef((dir + "/none").c_str(), 0), nullptr);
}

}  // namespace
