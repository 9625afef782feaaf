// Directory objects and listings, file attributes, existence and size
// tests, MakeDirectory and the wildcard patterns.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dostree_fixture.h"
#include "libs/dosdir.h"

namespace {

namespace fs = std::filesystem;
using vltest::List;
using vltest::Nil;
using vltest::Table;

// Drives the dos library's directory commands from a script harness and checks their results,
// error codes and effects on the real file system. The fixture tests lay out files and directories
// under dir, call a command by name, and then look at the returned values or at the tree itself.
// Linked files join in under their script name or in the ":::chunk" form that ResolveLinkedFile
// gives. The pattern test at the end needs no tree: it calls MatchPatternList directly and sets up
// a harness of its own for the script command.
class DosDirTest : public dostest::DosTreeTest {};

TEST_F(DosDirTest, ReadDirectoryListsSortsAndKeepsOtherIndices) {
    Put("b", "2");
    Put("a", "1");
    MakeDir("c");
    // Both tables start with entries the listing has no business touching. With two files the
    // command writes 0 to 2, the last being the empty closing name, so 10 and "x" must survive;
    // the one directory takes 0 and 1, so -1 must.
    h.SetGlobal("files", Table{{10, "keep"}, {"x", 1}});
    h.SetGlobal("dirs", Table{{-1, "keep"}});
    // The command fills the caller's tables in place and returns just the two counts, files first.
    // The tables are therefore passed as globals and read back through h.Global.
    vltest::Result r = Run("ReadDirectory", {dir, dostest::Global{"files"}, dostest::Global{"dirs"}});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(h.Global("files"), (Table{{0, "a"}, {1, "b"}, {2, ""}, {10, "keep"}, {"x", 1}}));
    EXPECT_EQ(h.Global("dirs"), (Table{{0, "c"}, {1, ""}, {-1, "keep"}}));

    // Without sorting the names arrive as the directory gives them; the
    // counts and the closing entries are the same.
    r = Run("ReadDirectory", {dir, dostest::Global{"files"}, dostest::Global{"dirs"}, 0});
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(h.Global("files")[2], "");

    // Three different causes keep three different codes: nothing at the path, something there that
    // is no directory, and an argument that is no table.
    EXPECT_EQ(Run("ReadDirectory", {Path("missing"), Table{}, Table{}}).code, ERR_LOCK2);
    EXPECT_EQ(Run("ReadDirectory", {Path("a"), Table{}, Table{}}).code, ERR_NOTADIR);
    EXPECT_EQ(Run("ReadDirectory", {dir, 1, Table{}}).code, ERR_TABEXPECTED);
}

TEST_F(DosDirTest, DirectoryObjectsScanToTheEndAndStayThere) {
    Put("f", "12345");
    // Nil asks for an automatic id, which comes back as the first result and must be used for
    // every later call on this object.
    vltest::Result r = h.Call("OpenDirectory", {Nil, dir});
    ASSERT_TRUE(r.ok()) << r.message;
    const vlObjectId id = r[0].id();
    r = h.Call("NextDirectoryEntry", {id});
    ASSERT_EQ(r.values.size(), 1u);
    // No order is promised for a scan, but f is the one entry put here. The empty results below
    // also show that "." and ".." are not reported.
    EXPECT_EQ(r[0]["name"], "f");
    EXPECT_EQ(r[0]["type"], 0);
    EXPECT_EQ(r[0]["size"], 5);
    EXPECT_EQ(r[0]["flags"], 7);  // read, write, delete; not executable
    // The text has a fixed width: "05-Jul-2013 10:00:00" is 11 characters of date, a blank and 8
    // of time, 20 in all.
    EXPECT_EQ(r[0]["time"].str().size(), 20u);
    // The end is no error but a call without results, and asking again must neither restart the
    // scan nor fail.
    for (int i = 0; i < 3; i++) EXPECT_TRUE(h.Call("NextDirectoryEntry", {id}).values.empty());
    EXPECT_TRUE(h.Call("CloseDirectory", {id}).ok());
    // A closed automatic id is reported with ERR_FINDARRAY, while an unknown number, as with 4
    // below, gives ERR_FINDDIR and a message naming the number.
    EXPECT_EQ(h.Call("NextDirectoryEntry", {id}).code, ERR_FINDARRAY);

    // Numbered: a second open of the number replaces the first.
    ASSERT_TRUE(h.Call("OpenDirectory", {3, dir}).ok());
    ASSERT_TRUE(h.Call("OpenDirectory", {3, dir}).ok());
    EXPECT_EQ(h.Call("NextDirectoryEntry", {3})[0]["name"], "f");
    r = h.Call("CloseDirectory", {4});
    EXPECT_EQ(r.code, ERR_FINDDIR);
    EXPECT_EQ(r.message, "Could not find directory handle 4!");
}

TEST_F(DosDirTest, OpenDirectoryOfAFileOrALinkedFileFails) {
    Put("plain", "x");
    vltest::Result r = h.Call("OpenDirectory", {1, Path("plain")});
    EXPECT_EQ(r.code, ERR_NOTADIR);  // the scan's own code
    EXPECT_EQ(h.Call("OpenDirectory", {1, Path("missing")}).code, ERR_LOCK2);
    // The script's name is taken as it stands; its linked ":::chunk" form
    // is no directory.
    const std::string linked = Link("data/linked.txt", "abc");
    const std::string chunk = ResolveLinkedFile(h.vm(), linked.c_str(), 0, nullptr);
    r = h.Call("OpenDirectory", {1, chunk});
    EXPECT_EQ(r.code, ERR_NOTADIR);
    // The message shows the file's own name from the chunk text, without offset, size or
    // container.
    EXPECT_EQ(r.message, "linked.txt is not a directory!");
    // All three opens above failed, so no directory object may remain in the library's list.
    EXPECT_EQ(DosDirectoryList, nullptr);
}

TEST_F(DosDirTest, GetFileAttributesOfLinkedAndRealFiles) {
    const std::string linked = Link("data/linked.txt", "abcdef");
    vltest::Result r = h.Call("GetFileAttributes", {linked});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0]["virtual"], 1);
    // A linked file answers with the script's name as given, not with the container it is stored
    // in; its size is the six bytes of "abcdef".
    EXPECT_EQ(r[0]["path"], linked);
    EXPECT_EQ(r[0]["size"], 6);
    EXPECT_EQ(r[0]["flags"], 15);
    EXPECT_EQ(r[0]["time"], "16-Sep-1982 00:00:00");

    Put("real.txt", "xyz");
    // The delete flag is left out on purpose, so the attributes must read back as 3, not as the 7
    // that an ordinary file shows in the scan test.
    ASSERT_TRUE(SetProtectionBits(Path("real.txt").c_str(), FILEATTR_READ_USR | FILEATTR_WRITE_USR));
    r = h.Call("GetFileAttributes", {Path("real.txt")});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0]["virtual"], 0);
    // Real files come back with symbolic links resolved. Comparing with the plain path would fail
    // wherever the temporary directory is itself reached through a link.
    EXPECT_EQ(r[0]["path"], fs::canonical(Path("real.txt")).string());
    EXPECT_EQ(r[0]["type"], 0);
    EXPECT_EQ(r[0]["size"], 3);
    EXPECT_EQ(r[0]["flags"], 3);
    EXPECT_EQ(r[0]["comment"], "");

    r = h.Call("GetFileAttributes", {dir});
    EXPECT_EQ(r[0]["type"], 1);
    // A directory has no size field at all; a script can tell this from an empty file, whose size
    // is 0.
    EXPECT_TRUE(r[0]["size"].IsNil());
    EXPECT_EQ(h.Call("GetFileAttributes", {Path("missing")}).code, ERR_LOCK2);
}

TEST_F(DosDirTest, SetFileAttributesReadsTheTimeTextStrictly) {
    Put("f", "x");
    const std::string f = Path("f");
    // The month is matched without regard to case, and reads back as "Jul" whatever the script
    // wrote.
    ASSERT_TRUE(h.Call("SetFileAttributes", {f, Table{{"time", "05-jul-2013 10:00:00"}, {"comment", "hello"}}}).ok());
    vltest::Result r = h.Call("GetFileAttributes", {f});
    EXPECT_EQ(r[0]["time"], "05-Jul-2013 10:00:00");
    EXPECT_EQ(r[0]["comment"], "hello");

    // Apart from the empty text, each entry breaks the accepted form in one place, so a failure
    // points at one check. "31-Jun" has a day that some months do have, and can be refused just by
    // knowing that June ends at 30.
    const char* refused[] = {
        "5-Jul-2013 10:00:00",    // one-digit day, 19 characters
        "05-Jul-2013 10:00:0",    // 19 characters
        "05-Jul-2013 10:00:00 ",  // 21 characters
        "05-Jux-2013 10:00:00",   // no month
        "32-Jul-2013 10:00:00",   // day
        "31-Jun-2013 10:00:00",   // no such date
        "05-Jul-2013 24:00:00",   // hour
        "05-Jul-2013 10:60:00",   // minute
        "05-Jul-2013 10:00:60",   // second
        "05/Jul-2013 10:00:00",   // separator
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        r = h.Call("SetFileAttributes", {f, Table{{"time", text}, {"comment", "changed"}}});
        EXPECT_EQ(r.code, ERR_INVALIDDATE);
    }
    // The comment after a refused time is not reached, nor the date applied.
    r = h.Call("GetFileAttributes", {f});
    EXPECT_EQ(r[0]["comment"], "hello");
    EXPECT_EQ(r[0]["time"], "05-Jul-2013 10:00:00");

    // Flags: write protection shows in the attributes and the mode.
    ASSERT_TRUE(h.Call("SetFileAttributes", {f, Table{{"flags", FILEATTR_READ_USR | FILEATTR_DELETE_USR}}}).ok());
    EXPECT_EQ(h.Call("GetFileAttributes", {f})[0]["flags"], FILEATTR_READ_USR | FILEATTR_DELETE_USR);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // Write was not among the flags, so the owner's bits drop to read alone. The mask leaves group
    // and others out of the comparison.
    EXPECT_EQ(st.st_mode & 0700, 0400u);

    // The attribute table is empty, so nothing would be changed, yet the name is still checked. A
    // chunk name is a window into a container and cannot take attributes.
    EXPECT_EQ(h.Call("SetFileAttributes", {Path("missing"), Table{}}).code, ERR_LOCK2);
    const std::string linked = Link("l.txt", "abc");
    const std::string chunk = ResolveLinkedFile(h.vm(), linked.c_str(), 0, nullptr);
    EXPECT_EQ(h.Call("SetFileAttributes", {chunk, Table{}}).code, ERR_WRONGUSAGE);
}

TEST_F(DosDirTest, SizesAndTestsOfMissingAndEmptyNames) {
    Put("five", "12345");
    Put("empty", "");
    // The commands treat a missing name differently: FileSize answers -1 and Exists answers 0,
    // both without an error, while IsDirectory fails with ERR_LOCK2. An empty name counts as
    // missing for the first two.
    const struct {
        const char* command;
        std::string name;
        int code;
        double value;
    } cases[] = {
        {"FileSize", Path("five"), 0, 5},
        {"FileSize", Path("empty"), 0, 0},
        {"FileSize", Path("missing"), 0, -1},
        {"FileSize", "", 0, -1},
        {"Exists", Path("five"), 0, 1},
        {"Exists", dir, 0, 1},
        {"Exists", Path("missing"), 0, 0},
        {"Exists", "", 0, 0},
        {"IsDirectory", dir, 0, 1},
        {"IsDirectory", Path("five"), 0, 0},
        {"IsDirectory", Path("missing"), ERR_LOCK2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.name);
        vltest::Result r = h.Call(c.command, {c.name});
        EXPECT_EQ(r.code, c.code);
        // The value column means nothing in rows that expect an error, so results are read for
        // successful calls alone.
        if (c.code == 0) {
            EXPECT_EQ(r[0], c.value);
        }
    }
    // A linked file exists under its script name, and its ":::chunk" form
    // always does.
    const std::string linked = Link("gone/linked.bin", "abc");
    EXPECT_EQ(h.Call("Exists", {linked})[0], 1);
}

TEST_F(DosDirTest, MakeDirectoryMakesEveryPartOrNamesTheBlocker) {
    ASSERT_TRUE(h.Call("MakeDirectory", {Path("a/b/c")}).ok());
    EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
    EXPECT_TRUE(h.Call("MakeDirectory", {Path("a/b/c/")}).ok());  // all there already
    // A backslash separates parts too, so this makes x inside the existing a.
    EXPECT_TRUE(h.Call("MakeDirectory", {Path("a\\x")}).ok());
    EXPECT_TRUE(fs::is_directory(Path("a/x")));

    Put("a/file", "x");
    vltest::Result r = h.Call("MakeDirectory", {Path("a/file/c")});
    EXPECT_EQ(r.code, ERR_CREATEDIR);
    // The message carries the whole path asked for, although it is the plain file in the middle
    // that stops the work.
    EXPECT_EQ(r.message, "Error creating directory " + Path("a/file/c") + " !");
    EXPECT_EQ(h.Call("MakeDirectory", {""}).code, ERR_WRONGUSAGE);

    // No length limit of its own: as deep as the system takes.
    std::string deep = dir;
    // Each part adds three characters, "/d0" to "/d9", so 400 parts add 1200 and take the path
    // past 1024.
    for (int i = 0; i < 400; i++) deep += "/d" + std::to_string(i % 10);
    ASSERT_GT(deep.size(), 1024u);
    EXPECT_TRUE(h.Call("MakeDirectory", {deep}).ok());
    EXPECT_TRUE(fs::is_directory(deep));
}

TEST(DosPatterns, MatchPatternTable) {
    // "#" stands for one digit, "?" for one character, and ";" separates alternatives. "*" has to
    // retry longer runs: for "abcbd" and "a*b?", letting it take nothing leaves "bd" unmatched,
    // and letting it take "bc" matches. In "a1b2" it must likewise pass the first digit for "*#"
    // to end on the 2. The "\xe9" rows match byte by byte, with no multi-byte decoding.
    const struct {
        const char* name;
        const char* pattern;
        int match;
    } cases[] = {
        {"file12.txt", "*.txt", 1},
        {"file12.txt", "file#.txt", 0},
        {"file12.txt", "file##.txt", 1},
        {"file12.txt", "*#", 0},
        {"file12", "*#", 1},
        {"a1b2", "*#", 1},
        {"b.iff", "[a-c]*", 1},
        {"b.iff", "[!a-c]*", 0},
        {"d.iff", "[!a-c]*", 1},
        {"x.png", "*.iff;*.png", 1},
        {"x.gif", "*.iff;*.png", 0},
        {"file12.txt", "*.TXT", 0},
        {"", "", 0},        // an empty first pattern matches nothing
        {"", "*", 1},
        {"", "**", 1},
        {"", "?", 0},
        {"a", "", 0},
        {"x.png", ";*.png", 0},
        {"x.png", "*.iff;;*.png", 0},  // an empty pattern ends the list
        {"x.png", "*.png;", 1},
        {"]", "[]]", 1},               // "]" first in a set is a member
        {"]", "[!]]", 0},
        {"a", "[!]]", 1},
        {"-", "[-a]", 1},              // a leading "-" is a member
        {"b", "[-a]", 0},
        {"5", "[0-9]", 1},
        {"-", "[9-0]", 1},             // not a range when x > y
        {"5", "[9-0]", 0},
        {"z", "[a-]", 0},              // "-" before the end is a member
        {"-", "[a-]", 1},
        {"[ab", "[ab", 1},             // an unclosed "[" matches itself
        {"a", "[ab", 0},
        {"abc", "a?c", 1},
        {"ac", "a?c", 0},
        {"aXbXc", "a*b*c", 1},
        {"abcbd", "a*b?", 1},
        {"\xe9t\xe9", "?t?", 1},
        {"\xe9", "[\xe0-\xef]", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        // MatchPatternList takes the pattern first, while the script command below takes the name
        // first.
        EXPECT_EQ(MatchPatternList(c.pattern, c.name), c.match);
    }
    vltest::Harness h;
    // Without the fixture the library has to be set up and cleaned up by hand here.
    ASSERT_EQ(h.Init(InitDosLib), 0);
    EXPECT_EQ(h.Call("MatchPattern", {"file12.txt", "*.txt"})[0], 1);
    EXPECT_EQ(h.Call("MatchPattern", {"file12.txt", "*.iff"})[0], 0);
    EXPECT_EQ(h.Call("MatchPattern", {"x"}).code, ERR_MISSINGPARAMTR);
    CleanupDosLib(h.vm());
}

}  // namespace
