// CopyFile and DeleteFile on small trees: what they copy and delete, their
// questions and status calls, patterns, and the cases they refuse so that
// nothing outside the named tree changes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dostree_fixture.h"
#include "libs/dosdir.h"
#include "libs/dospath.h"

namespace {

namespace fs = std::filesystem;
using dostest::Global;
using vltest::Nil;
using vltest::Table;

class DosCopyTest : public dostest::DosTreeTest {
protected:
    // src: a.txt, b.bin, docs/c.txt, docs/deep/d.txt, empty/ with
    // comments, dates and protections of their own.
    void MakeSource() {
        PutTree("src/a.txt", "alpha");
        PutTree("src/b.bin", dostest::LcgBytes(7, 40000));
        PutTree("src/docs/c.txt", "gamma");
        PutTree("src/docs/deep/d.txt", "delta");
        MakeDir("src/empty");
        ASSERT_TRUE(h.Call("SetFileAttributes", {Path("src/a.txt"), Table{{"comment", "first"},
                                                                          {"time", "05-Jul-2013 10:00:00"}}})
                        .ok());
        ASSERT_TRUE(h.Call("SetFileAttributes",
                           {Path("src/docs"), Table{{"comment", "the docs"}, {"time", "01-Jan-2001 12:30:00"}}})
                        .ok());
        ASSERT_TRUE(SetProtectionBits(Path("src/b.bin").c_str(),
                                      FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_DELETE_USR |
                                          FILEATTR_EXECUTE_USR | FILEATTR_ARCHIVE));
    }

    // Both trees hold the same entries with the same contents, comments,
    // dates and protection.
    void ExpectSameTree(const std::string& a, const std::string& b) {
        const std::vector<std::string> entries = Listing(a);
        ASSERT_EQ(entries, Listing(b));
        std::vector<std::string> all = entries;
        all.push_back("");  // the tops themselves
        for (std::string e : all) {
            SCOPED_TRACE(e);
            if (e.find("->") != std::string::npos) continue;
            if (!e.empty() && e.back() == '/') e.pop_back();
            const std::string pa = Path(a) + (e.empty() ? "" : "/" + e);
            const std::string pb = Path(b) + (e.empty() ? "" : "/" + e);
            vltest::Result ra = h.Call("GetFileAttributes", {pa});
            vltest::Result rb = h.Call("GetFileAttributes", {pb});
            for (const char* field : {"type", "size", "flags", "time", "comment"}) EXPECT_EQ(ra[0][field], rb[0][field]) << field;
            if (fs::is_regular_file(pa)) {
                EXPECT_EQ(Contents(fs::relative(pa, dir).string()), Contents(fs::relative(pb, dir).string()));
            }
        }
    }
};

TEST_F(DosCopyTest, CopyFileCopiesATreeFileByFile) {
    MakeSource();
    ASSERT_TRUE(h.Call("CopyFile", {Path("src"), Path("copy")}).ok());
    ExpectSameTree("src", "copy");
    EXPECT_EQ(h.Call("GetFileAttributes", {Path("copy/docs")})[0]["comment"], "the docs");
    // Into an existing directory, with a new name for a single file.
    ASSERT_TRUE(h.Call("CopyFile", {Path("src/a.txt"), Path("copy/docs"), "renamed.txt"}).ok());
    EXPECT_EQ(Contents("copy/docs/renamed.txt"), "alpha");
    EXPECT_EQ(h.Call("GetFileAttributes", {Path("copy/docs/renamed.txt")})[0]["time"], "05-Jul-2013 10:00:00");
}

// A write the disk refuses (a full disk) while DecompressFile writes is
// ERR_WRITE, and the file that was there stays as it was: refused in the
// middle of a long output, and at the last write-out of one so short that
// every write before it went into the file layer's buffer.
TEST_F(DosCopyTest, AWriteTheDiskRefusesIsAnErrorAndTheOldFileStays) {
    for (const size_t bytes : {size_t{100000}, size_t{100}}) {
        SCOPED_TRACE(bytes);
        PutTree("src/big.bin", dostest::LcgBytes(3, bytes));
        PutTree("packed/big.bin", "old");
        ASSERT_TRUE(h.Call("CompressFile", {Path("src/big.bin"), Path("src/big.pak")}).ok());
        vlhost::SetSysIO(&dostest::kLimitedIO);
        dostest::gWriteLimit = 0;
        EXPECT_EQ(h.Call("DecompressFile", {Path("src/big.pak"), Path("packed/big.bin")}).code, ERR_WRITE);
        vlhost::SetSysIO(nullptr);
        dostest::gWriteLimit = -1;
        EXPECT_EQ(Contents("packed/big.bin"), "old");
    }
}

TEST_F(DosCopyTest, DeleteFileKeepsTheDirectoryOnlyWithASeparator) {
    MakeSource();
    const std::vector<std::string> before = Listing("");
    ASSERT_TRUE(h.Call("DeleteFile", {Path("missing")}).ok());
    EXPECT_EQ(Listing(""), before);

    ASSERT_TRUE(h.Call("CopyFile", {Path("src"), Path("one")}).ok());
    ASSERT_TRUE(h.Call("DeleteFile", {Path("one/")}).ok());
    EXPECT_TRUE(fs::is_directory(Path("one")));
    EXPECT_TRUE(Listing("one").empty());
    ASSERT_TRUE(h.Call("DeleteFile", {Path("one")}).ok());
    EXPECT_FALSE(Exists("one"));
    ASSERT_TRUE(h.Call("DeleteFile", {Path("src/a.txt")}).ok());
    EXPECT_FALSE(Exists("src/a.txt"));

    // A path that is only a separator would name the current directory.
    for (const char* root : {"/", "\\"}) EXPECT_EQ(h.Call("DeleteFile", {root}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("DeleteFile", {""}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("DeleteFile", {Path("src/b.bin"), Nil, Nil, "*.bin"}).code, ERR_NODIRPATTERN);
}

TEST_F(DosCopyTest, ProtectedFilesAreSkippedOrUnprotectedByTheAnswer) {
    PutTree("t/keep", "k");
    PutTree("t/plain", "p");
    const uint32_t noDelete = FILEATTR_READ_USR | FILEATTR_WRITE_USR;
    ASSERT_TRUE(SetProtectionBits(Path("t/keep").c_str(), noDelete));

    // No callback: skipped silently; the directory then cannot go.
    EXPECT_EQ(h.Call("DeleteFile", {Path("t")}).code, ERR_DELETEFILE);
    EXPECT_TRUE(Exists("t/keep"));
    EXPECT_FALSE(Exists("t/plain"));

    DefineRecorder("cb");
    gAnswer = {0};  // "skip" to the unprotect question
    ASSERT_TRUE(Run("DeleteFile", {Path("t/"), Global{"cb"}, "ud"}).ok());
    EXPECT_TRUE(Exists("t/keep"));
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0]["action"], "1");
    EXPECT_EQ(gCalls[0]["file"], fs::canonical(Path("t/keep")).string());
    EXPECT_EQ(gCalls[0]["userdata"], "ud");

    gCalls.clear();
    gAnswer = {1, 0};  // unprotect, then go on with the status call
    ASSERT_TRUE(Run("DeleteFile", {Path("t/"), Global{"cb"}}).ok());
    EXPECT_FALSE(Exists("t/keep"));
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1]["action"], "0");
    EXPECT_EQ(gCalls[1].count("userdata"), 0u);

    // CopyFile over a write-protected target asks too.
    PutTree("s/f", "new");
    PutTree("d/f", "old");
    ASSERT_TRUE(SetProtectionBits(Path("d/f").c_str(), FILEATTR_READ_USR | FILEATTR_DELETE_USR));
    ASSERT_TRUE(h.Call("CopyFile", {Path("s/f"), Path("d")}).ok());
    EXPECT_EQ(Contents("d/f"), "old");
    gCalls.clear();
    gAnswer = {2, 2, 0};  // overwrite: yes; unprotect: yes; status: go on
    ASSERT_TRUE(Run("CopyFile", {Path("s/f"), Path("d"), Nil, Global{"cb"}}).ok());
    EXPECT_EQ(Contents("d/f"), "new");
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0]["action"], "1");
    EXPECT_EQ(gCalls[0]["source"], fs::canonical(Path("s/f")).string());
    EXPECT_EQ(gCalls[1]["action"], "2");
    EXPECT_EQ(gCalls[1]["destination"], fs::canonical(Path("d")).string() + "/f");
    EXPECT_EQ(gCalls[2]["action"], "0");
}

TEST_F(DosCopyTest, ALinkInTheTreeReplacesAFileOnlyAsAFileWould) {
    // A link of the source tree over a file of the copy: the overwrite
    // question, the protection rules, and nothing lost unless the answers
    // let it go.
    const uint32_t readOnly = FILEATTR_READ_USR | FILEATTR_DELETE_USR;
    const uint32_t normal = readOnly | FILEATTR_WRITE_USR;
    const struct {
        const char* name;
        uint32_t protection;  // of the file the link would replace
        bool callback;
        std::vector<double> answers;
        std::vector<std::string> actions;  // of the callback's calls
        bool replaced;
    } rows[] = {
        {"no callback, read-only target", readOnly, false, {}, {}, false},
        {"skip the overwrite", normal, true, {0}, {"1"}, false},
        {"abort at the overwrite", normal, true, {-1}, {"1"}, false},
        {"overwrite, but keep the protection", readOnly, true, {1, 0}, {"1", "2"}, false},
        {"overwrite and unprotect", readOnly, true, {1, 1}, {"1", "2"}, true},
    };
    DefineRecorder("cb");
    int i = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string s = "s" + std::to_string(++i), d = "d" + std::to_string(i);
        MakeDir(s);
        fs::create_symlink("elsewhere", Path(s + "/a.txt"));
        PutTree(d + "/a.txt", "data");
        ASSERT_TRUE(SetProtectionBits(Path(d + "/a.txt").c_str(), row.protection));
        gCalls.clear();
        gAnswer = row.answers;
        if (row.callback) ASSERT_TRUE(Run("CopyFile", {Path(s), Path(d), Nil, Global{"cb"}}).ok());
        else ASSERT_TRUE(h.Call("CopyFile", {Path(s), Path(d)}).ok());
        std::vector<std::string> actions;
        for (dostest::CallRecord& c : gCalls) actions.push_back(c["action"]);
        EXPECT_EQ(actions, row.actions);
        if (!gCalls.empty()) {
            EXPECT_EQ(gCalls[0]["source"], fs::canonical(Path(s)).string() + "/a.txt");
            EXPECT_EQ(gCalls[0]["destination"], fs::canonical(Path(d)).string() + "/a.txt");
        }
        EXPECT_EQ(fs::is_symlink(Path(d + "/a.txt")), row.replaced);
        if (row.replaced) {
            EXPECT_EQ(fs::read_symlink(Path(d + "/a.txt")), "elsewhere");
        } else {
            EXPECT_EQ(Contents(d + "/a.txt"), "data");
            EXPECT_EQ(h.Call("GetFileAttributes", {Path(d + "/a.txt")})[0]["flags"], double(row.protection));
        }
    }
}

TEST_F(DosCopyTest, StatusCallsCountTheBytesAndCanStop) {
    PutTree("s/big", dostest::LcgBytes(3, 40000));
    PutTree("s/zero", "");
    DefineRecorder("cb");
    ASSERT_TRUE(Run("CopyFile", {Path("s/big"), Path("d"), Nil, Global{"cb"}}).ok());
    ASSERT_EQ(gCalls.size(), 3u);
    const char* copied[] = {"16384", "32768", "40000"};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(gCalls[i]["action"], "0");
        EXPECT_EQ(gCalls[i]["copied"], copied[i]);
        EXPECT_EQ(gCalls[i]["filesize"], "40000");
    }
    EXPECT_EQ(Contents("d/big"), Contents("s/big"));
    gCalls.clear();
    ASSERT_TRUE(Run("CopyFile", {Path("s/zero"), Path("d"), Nil, Global{"cb"}}).ok());
    EXPECT_TRUE(gCalls.empty());
    EXPECT_TRUE(Exists("d/zero"));

    // A status answer of 1 stops at once, without an error, and the partly
    // written target goes.
    gAnswer = {1};
    ASSERT_TRUE(Run("CopyFile", {Path("s/big"), Path("e"), Nil, Global{"cb"}}).ok());
    EXPECT_EQ(gCalls.size(), 1u);
    EXPECT_FALSE(Exists("e/big"));
    gCalls.clear();
    ASSERT_TRUE(Run("DeleteFile", {Path("s"), Global{"cb"}}).ok());
    EXPECT_EQ(gCalls.size(), 1u);
    EXPECT_TRUE(Exists("s"));

    // A status result that is no number.
    h.SetGlobal("ud", "x");
    DefineFunction("text", ".params 1\nLOADK r0 \"no\"\nRETURN r0 2\n");
    EXPECT_EQ(Run("CopyFile", {Path("s/big"), Path("f"), Nil, Global{"text"}}).code, ERR_NUMCALLBACK);
    EXPECT_FALSE(Exists("f/big"));
}

TEST_F(DosCopyTest, RefusedArgumentsAndPatterns) {
    MakeSource();
    EXPECT_EQ(h.Call("CopyFile", {Path("src"), Path("x"), "new"}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CopyFile", {Path("src/a.txt"), Path("x"), Nil, Nil, Nil, "*.txt"}).code, ERR_NODIRPATTERN);
    EXPECT_EQ(h.Call("CopyFile", {"", ""}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CopyFile", {Path("missing"), Path("x")}).code, ERR_LOCK2);
    EXPECT_FALSE(Exists("x"));

    // Directory flag 1: docs does not match *.txt and is not entered.
    ASSERT_TRUE(h.Call("CopyFile", {Path("src/"), Path("p1"), Nil, Nil, Nil, "*.txt"}).ok());
    EXPECT_EQ(Listing("p1"), (std::vector<std::string>{"a.txt"}));
    // Flag 0: every directory is entered and made, matching or not.
    ASSERT_TRUE(h.Call("CopyFile", {Path("src"), Path("p0"), Nil, Nil, Nil, "*.txt", 0}).ok());
    EXPECT_EQ(Listing("p0"), (std::vector<std::string>{"a.txt", "docs/", "docs/c.txt", "docs/deep/",
                                                       "docs/deep/d.txt", "empty/"}));

    ASSERT_TRUE(h.Call("CopyFile", {Path("src"), Path("q")}).ok());
    ASSERT_TRUE(h.Call("DeleteFile", {Path("q"), Nil, Nil, "*.txt"}).ok());
    EXPECT_EQ(Listing("q"), (std::vector<std::string>{"b.bin", "docs/", "docs/c.txt", "docs/deep/",
                                                      "docs/deep/d.txt", "empty/"}));
    ASSERT_TRUE(h.Call("DeleteFile", {Path("q"), Nil, Nil, "*.txt;d*;deep", 0}).ok());
    EXPECT_EQ(Listing("q"), (std::vector<std::string>{"b.bin", "empty/"}));
}

TEST_F(DosCopyTest, LinksInsideATreeAreNeverFollowed) {
    PutTree("outside/precious", "keep me");
    PutTree("tree/file", "f");
    fs::create_directory_symlink(Path("outside"), Path("tree/dirlink"));
    fs::create_symlink(Path("outside/precious"), Path("tree/filelink"));
    fs::create_directory_symlink("..", Path("tree/loop"));
    const std::vector<std::string> outside = Listing("outside");

    ASSERT_TRUE(h.Call("CopyFile", {Path("tree"), Path("copy")}).ok());
    EXPECT_EQ(Listing("copy"), Listing("tree"));
    EXPECT_TRUE(fs::is_symlink(Path("copy/dirlink")));
    EXPECT_EQ(fs::read_symlink(Path("copy/loop")), "..");

    ASSERT_TRUE(h.Call("DeleteFile", {Path("tree")}).ok());
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(Listing("outside"), outside);
    EXPECT_EQ(Contents("outside/precious"), "keep me");
    // A link named by the script goes itself.
    ASSERT_TRUE(h.Call("DeleteFile", {Path("copy/dirlink")}).ok());
    EXPECT_FALSE(Exists("copy/dirlink"));
    EXPECT_EQ(Listing("outside"), outside);
}

TEST_F(DosCopyTest, NamesInATreeReachNothingOutsideIt) {
    // Entry names that the path syntax would read otherwise: a backslash
    // for a separator, an assign, a ":::" name.
    PutTree("victim", "safe");
    PutTree("tree/..\\victim", "inside");
    PutTree("tree/T:", "t");
    PutTree("tree/RAM:/x", "r");
    PutTree("tree/:::chunk0:1*x/y", "c");
    ASSERT_TRUE(h.Call("CopyFile", {Path("tree"), Path("copy")}).ok());
    EXPECT_EQ(Listing("copy"), Listing("tree"));
    EXPECT_EQ(Contents("copy/..\\victim"), "inside");
    ASSERT_TRUE(h.Call("DeleteFile", {Path("tree")}).ok());
    ASSERT_TRUE(h.Call("DeleteFile", {Path("copy")}).ok());
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(Contents("victim"), "safe");

    // A FIFO in a tree is refused at once rather than waited on.
    PutTree("pipes/a", "a");
    ASSERT_EQ(mkfifo(Path("pipes/fifo").c_str(), 0600), 0);
    EXPECT_EQ(h.Call("CopyFile", {Path("pipes"), Path("pipes-copy")}).code, ERR_READFILE);
    ASSERT_TRUE(h.Call("DeleteFile", {Path("pipes")}).ok());
    EXPECT_FALSE(Exists("pipes"));
}

TEST_F(DosCopyTest, CopiesOntoThemselvesOrIntoTheirOwnTreeAreRefused) {
    MakeSource();
    const std::vector<std::string> before = Listing("");
    const std::string a = Contents("src/a.txt");
    EXPECT_EQ(h.Call("CopyFile", {Path("src/a.txt"), Path("src")}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CopyFile", {Path("src/a.txt"), Path("src/docs/.."), "a.txt"}).code, ERR_WRONGUSAGE);
    // A hard link is the same file too.
    ASSERT_EQ(link(Path("src/a.txt").c_str(), Path("hard").c_str()), 0);
    EXPECT_EQ(h.Call("CopyFile", {Path("src/a.txt"), dir, "hard"}).code, ERR_WRONGUSAGE);
    ASSERT_EQ(unlink(Path("hard").c_str()), 0);
    EXPECT_EQ(h.Call("CopyFile", {Path("src"), Path("src")}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CopyFile", {Path("src"), Path("src/docs/new/deeper")}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CopyFile", {Path("src/docs"), Path("src/docs/deep")}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(Listing(""), before);
    EXPECT_EQ(Contents("src/a.txt"), a);
    // A ":::chunk" window copies out, but never onto the file it lies in.
    Put("container", "HEADbody");
    const std::string window = ":::chunk4:4*part.txt/" + Path("container");
    ASSERT_TRUE(h.Call("CopyFile", {window, Path("out")}).ok());
    EXPECT_EQ(Contents("out/part.txt"), "body");
    EXPECT_EQ(h.Call("CopyFile", {window, dir, "container"}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(Contents("container"), "HEADbody");
    // Next to itself is fine.
    ASSERT_TRUE(h.Call("CopyFile", {Path("src/docs"), Path("src/docs-copy")}).ok());
    EXPECT_EQ(Listing("src/docs-copy"), Listing("src/docs"));
}

TEST_F(DosCopyTest, CallbacksRunInTheScannedDirectoryWhichIsRestored) {
    PutTree("t/sub/f", "x");
    PutTree("t/g", "y");
    char before[VL_PATH_SIZE];
    GetCurrentDirName(before, sizeof before);
    std::vector<std::string> seen;
    gHook = [&](const dostest::CallRecord&) {
        char here[VL_PATH_SIZE];
        GetCurrentDirName(here, sizeof here);
        seen.push_back(here);
    };
    DefineRecorder("cb");
    ASSERT_TRUE(Run("CopyFile", {Path("t"), Path("c"), Nil, Global{"cb"}}).ok());
    gHook = nullptr;
    const std::string t = fs::canonical(Path("t")).string();
    ASSERT_EQ(gCalls.size(), 2u);
    for (size_t i = 0; i < gCalls.size(); i++) {
        const std::string source = gCalls[i]["source"];
        EXPECT_EQ(seen[i], source.substr(0, source.rfind('/'))) << source;
    }
    char after[VL_PATH_SIZE];
    GetCurrentDirName(after, sizeof after);
    EXPECT_STREQ(after, before);

    // Also when the walk ends in an error.
    ASSERT_TRUE(SetProtectionBits(Path("t/sub/f").c_str(), FILEATTR_READ_USR));
    EXPECT_EQ(h.Call("DeleteFile", {Path("t")}).code, ERR_DELETEFILE);
    GetCurrentDirName(after, sizeof after);
    EXPECT_STREQ(after, before);
}

// The highest descriptor open now.
int HighestDescriptor() {
    int highest = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename()));
    return highest;
}

TEST_F(DosCopyTest, ADirectoryTheWalkCannotEnterIsNamed) {
    // Fewer and fewer descriptors left, until one is missing at each step
    // into t and t/sub: every error that names a directory names one of
    // them in full, never what an earlier error left behind.
    const std::string t = fs::canonical(dir).string() + "/t";
    const std::set<std::string> named = {"Could not examine " + t + "!", "Could not examine " + t + "/sub!"};
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int highest = HighestDescriptor();
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "CopyFile" : "DeleteFile");
        int examineErrors = 0;
        for (rlim_t limit = 0; limit < rlim_t(highest) + 16; limit++) {
            SCOPED_TRACE(limit);
            fs::remove_all(Path("c"));
            PutTree("t/sub/f", "x");
            SetErrorString("an earlier error");
            rlimit few = saved;
            few.rlim_cur = limit;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
            const vltest::Result r =
                copy ? h.Call("CopyFile", {Path("t"), Path("c")}) : h.Call("DeleteFile", {Path("t")});
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
            if (r.code == ERR_EXAMINE) {
                examineErrors++;
                EXPECT_EQ(named.count(r.message), 1u) << r.message;
            }
            if (r.ok() && (copy ? Exists("c/sub/f") : !Exists("t"))) break;
        }
        EXPECT_GT(examineErrors, 0);
    }
}

// A sub-directory the walk comes to when no descriptor is left is an
// error, not an entry gone meanwhile: the walk does not end as if it had
// done the whole tree. The first callback (for the file of whichever of
// d1 and d2 is walked first) takes the last descriptors, so the other
// cannot be locked.
TEST_F(DosCopyTest, ASubDirectoryTheWalkCannotLockIsAnError) {
    const std::string top = fs::canonical(dir).string();
    const std::set<std::string> named = {"Error locking " + top + "/s/d1!", "Error locking " + top + "/s/d2!"};
    struct Case {
        const char* command;
        std::vector<dostest::Arg> args;
    };
    const Case cases[] = {
        {"CopyFile", {Path("s"), Path("d"), Nil, Global{"cb"}}},
        {"DeleteFile", {Path("s/"), Global{"cb"}}},
    };
    DefineRecorder("cb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove_all(Path("d"));
        PutTree("s/d1/f", "1");
        PutTree("s/d2/f", "2");
        // Every descriptor below floor is taken, the player's current
        // directory too lies above it, so all the walk opens and closes
        // does; once the limit is floor, nothing it closes comes back.
        const int floor = HighestDescriptor() + 8;
        std::vector<int> taken;
        auto takeAllBelowFloor = [&] {
            int fd;
            while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) < floor) taken.push_back(fd);
            close(fd);
        };
        takeAllBelowFloor();
        FreeMemory(ChangeDir(dir.c_str()));
        takeAllBelowFloor();
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        gHook = [&](const dostest::CallRecord&) {
            rlimit few = saved;
            few.rlim_cur = rlim_t(floor);
            setrlimit(RLIMIT_NOFILE, &few);
        };
        const vltest::Result r = Run(c.command, c.args);
        gHook = nullptr;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        for (int fd : taken) close(fd);
        EXPECT_EQ(r.code, ERR_LOCK2);
        EXPECT_EQ(named.count(r.message), 1u) << r.message;
    }
}

}  // namespace
