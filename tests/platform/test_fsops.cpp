// File-system operations, environment variables and date texts, on real
// files in a private directory per test.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/sigthread.h"
#include "platform/envdate.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "support/deadline.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
    return n;
}

class FsTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownFileSystem(); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // Whether this file system keeps user extended attributes.
    bool HasUserXattrs() const {
        Write("xattr-probe", "");
        const bool ok = setxattr(Path("xattr-probe").c_str(), "user.probe", "1", 1, 0) == 0;
        std::filesystem::remove(Path("xattr-probe"));
        return ok;
    }
    vltest::TempDir tempDir{"vlfstest"};
    const std::string& dir = tempDir.path();
};

TEST_F(FsTest, DirectoryScan) {
    Write("a.txt", "hello");
    Write("b.bin", std::string(70000, 'x'));
    std::filesystem::create_directory(Path("sub"));
    const vlLock lock = LockPath(dir.c_str(), 0);
    ASSERT_NE(lock, 0);
    vlFileInfoBlock* block = nullptr;
    ASSERT_EQ(ExamineLock(lock, &block), 0);
    std::map<std::string, std::pair<int32_t, int64_t>> seen;
    const char* name;
    int32_t isDir;
    vlFileInfo info;
    while (NextDirEntry(lock, block, &name, &isDir, &info) == 1) {
        EXPECT_EQ(isDir, info.directory);
        seen[name] = {isDir, info.directory ? 0 : info.size};
    }
    FreeFileInfo(block);
    UnLockPath(lock);
    const std::map<std::string, std::pair<int32_t, int64_t>> expected = {
        {"a.txt", {0, 5}}, {"b.bin", {0, 70000}}, {"sub", {1, 0}}};
    EXPECT_EQ(seen, expected);

    // A file is not a directory to scan; a name that does not exist has no
    // lock.
    const vlLock file = LockPath(Path("a.txt").c_str(), 0);
    ASSERT_NE(file, 0);
    EXPECT_EQ(ExamineLock(file, &block), ERR_NOTADIR);
    EXPECT_EQ(block, nullptr);
    EXPECT_STREQ(ErrorStringBuffer, Path("a.txt").c_str());
    char full[1024];
    EXPECT_EQ(NameFromLockBuf(file, full, sizeof full), 1);
    EXPECT_EQ(Path("a.txt"), full);
    UnLockPath(file);
    EXPECT_EQ(LockPath(Path("missing").c_str(), 0), 0);
}

TEST_F(FsTest, ProtectionBitsAndComments) {
    Write("f", "x");
    const bool xattrs = HasUserXattrs();
    const struct {
        uint32_t set;
        uint32_t expected;   // as read back
        bool needsXattrs;
    } cases[] = {
        {FILEATTR_NORMAL | FILEATTR_READ_USR, 15, false},   // NORMAL: everything allowed
        {FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_DELETE_USR, 7, false},
        {FILEATTR_WRITE_USR | FILEATTR_DELETE_USR | FILEATTR_ARCHIVE, 2 + 4 + 32, true},
        {FILEATTR_READ_USR | FILEATTR_EXECUTE_USR, 1 + 8, true},  // delete protected
        {15 | FILEATTR_PURE | FILEATTR_SCRIPT, 15 + 16 + 64, true},
    };
    for (const auto& c : cases) {
        if (c.needsXattrs && !xattrs) continue;
        ASSERT_EQ(SetProtectionBits(Path("f").c_str(), c.set), 1) << c.set;
        const vlLock lock = LockPath(Path("f").c_str(), 0);
        vlFileInfo info;
        ASSERT_EQ(ExaminePath(lock, &info), 0);
        UnLockPath(lock);
        EXPECT_EQ(info.attributes, c.expected) << c.set;
    }
    struct stat st;
    ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IRWXU, mode_t(S_IRWXU));
    if (!xattrs) GTEST_SKIP() << "no user extended attributes here";

    // A delete-protected file stays.
    ASSERT_EQ(SetProtectionBits(Path("f").c_str(), FILEATTR_READ_USR | FILEATTR_WRITE_USR), 1);
    EXPECT_EQ(DeletePath(Path("f").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(Path("f")));

    EXPECT_EQ(SetFileComment(Path("f").c_str(), "a comment"), 1);
    const vlLock lock = LockPath(Path("f").c_str(), 0);
    vlFileInfo info;
    ASSERT_EQ(ExaminePath(lock, &info), 0);
    EXPECT_STREQ(info.comment, "a comment");
    UnLockPath(lock);
    EXPECT_EQ(SetProtectionBits(Path("f").c_str(), 15), 1);
    EXPECT_EQ(DeletePath(Path("f").c_str()), 1);
}

TEST_F(FsTest, CreateRenameDeleteAndDates) {
    EXPECT_EQ(CreateDirPath(Path("d").c_str()), 0);
    EXPECT_EQ(CreateDirPath(Path("d").c_str()), ERR_CREATEDIR);
    Write("one", "1");
    Write("two", "2");
    EXPECT_EQ(RenamePath(Path("one").c_str(), Path("two").c_str()), 0);  // never replaces
    EXPECT_EQ(RenamePath(Path("one").c_str(), Path("d/one").c_str()), 1);
    EXPECT_EQ(DeletePath(Path("d").c_str()), 0);  // not empty
    EXPECT_EQ(DeletePath(Path("d/one").c_str()), 1);
    EXPECT_EQ(DeletePath(Path("d").c_str()), 1);

    vlDateTime when = {30, 45, 13, 29, 1, 2080};  // 29 February 2080 13:45:30
    vlDateStamp stamp;
    ASSERT_EQ(SetFileDateText(&when, &stamp), 1);
    ASSERT_EQ(SetFileDateStamp(Path("two").c_str(), &stamp), 1);
    const vlLock lock = LockPath(Path("two").c_str(), 0);
    vlFileInfo info;
    ASSERT_EQ(ExaminePath(lock, &info), 0);
    UnLockPath(lock);
    EXPECT_EQ(info.date.days, stamp.days);
    EXPECT_EQ(info.date.minute, stamp.minute);
    EXPECT_EQ(info.date.tick, stamp.tick);
    vlDateTime back;
    FormatFileDate(&info.date, &back);
    EXPECT_EQ(std::memcmp(&back, &when, sizeof when), 0);
}

TEST(FsDates, StampsAndTexts) {
    const struct {
        int32_t days;
        int32_t year, month, day;
    } cases[] = {
        {0, 1978, 0, 1},
        {8034, 1999, 11, 31},
        {8035, 2000, 0, 1},
        {36524, 2077, 11, 31},
        {36525, 2078, 0, 1},
        {44559, 2099, 11, 31},
    };
    for (const auto& c : cases) {
        const vlDateStamp stamp = {c.days, 61, 50 * 7};
        vlDateTime t;
        FormatFileDate(&stamp, &t);
        EXPECT_EQ(t.year, c.year) << c.days;
        EXPECT_EQ(t.month, c.month) << c.days;
        EXPECT_EQ(t.day, c.day) << c.days;
        EXPECT_EQ(t.hours, 1);
        EXPECT_EQ(t.minutes, 1);
        EXPECT_EQ(t.seconds, 7);
        vlDateStamp again;
        ASSERT_EQ(SetFileDateText(&t, &again), 1);
        EXPECT_EQ(again.days, c.days);
    }
    const vlDateTime bad[] = {
        {0, 0, 0, 29, 1, 2100},   // 2100 is no leap year
        {0, 0, 0, 31, 3, 2020},   // 31 April
        {0, 0, 24, 1, 0, 2020},
        {0, 0, 0, 1, 12, 2020},
        {0, 0, 0, 31, 11, 1977},  // before the stamps begin
    };
    vlDateStamp stamp;
    for (const vlDateTime& t : bad) EXPECT_EQ(SetFileDateText(&t, &stamp), 0) << t.day << "." << t.month << "." << t.year;

    // Texts carry the year in full. Noon UTC keeps the day in any zone.
    setenv("TZ", "UTC", 1);
    tzset();
    char a[16], b[16];
    FormatDateText(3471336000LL, 0, a, b);  // 2080-01-01 12:00:00 UTC, a Monday
    EXPECT_STREQ(a, "01-Jan-2080");
    FormatDateText(3471336000LL, 1, a, b);
    EXPECT_STREQ(a, "01-01-2080");
    EXPECT_STREQ(b, "12:00:00");
    FormatDateText(3471336000LL, 3, a, b);
    EXPECT_STREQ(a, "Monday");
    unsetenv("TZ");
    tzset();
}

TEST(FsEnv, Variables) {
    const std::string longValue(100, 'v');
    EXPECT_EQ(SetEnvVar("VL_TEST_VAR", longValue.c_str()), 0);
    char* v = GetEnvVar("VL_TEST_VAR");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(longValue, v);
    FreeMemory(v);
    EXPECT_EQ(UnsetEnvVar("VL_TEST_VAR"), 0);
    EXPECT_EQ(GetEnvVar("VL_TEST_VAR"), nullptr);
    EXPECT_EQ(UnsetEnvVar("VL_TEST_VAR"), ERR_UNSETENV);
    EXPECT_EQ(SetEnvVar("BAD=NAME", "x"), ERR_SETENV);
}

TEST_F(FsTest, AssignsAndTheCurrentDirectory) {
    const size_t descriptors = OpenDescriptors();
    // T: is private to the run.
    const char* t = GetAssignDir("T");
    ASSERT_NE(t, nullptr);
    struct stat st;
    ASSERT_EQ(stat(t, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    vlFile* f = FileOpen("t:note", VL_MODE_WRITE);  // any case
    ASSERT_NE(f, nullptr);
    FileClose(f);
    EXPECT_TRUE(std::filesystem::exists(std::string(t) + "/note"));

    ASSERT_EQ(SetAssign("PROGDIR", dir.c_str()), 1);
    EXPECT_EQ(SetAssign("Work", dir.c_str()), 0);
    Write("data", "abc");
    f = FileOpen("PROGDIR:data", VL_MODE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->length, 3);
    FileClose(f);

    // Relative names follow the player's current directory; the process's
    // stays where it was.
    const std::string processDir = std::filesystem::current_path().string();
    char* previous = ChangeDir(dir.c_str());
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(processDir, previous);
    FreeMemory(previous);
    EXPECT_EQ(std::filesystem::current_path().string(), processDir);
    // "Work:" is no assign: an ordinary name in the current directory.
    f = FileOpen("Work:x", VL_MODE_WRITE);
    ASSERT_NE(f, nullptr);
    FileClose(f);
    EXPECT_TRUE(std::filesystem::exists(Path("Work:x")));
    char full[1024];
    GetFullPath("sub/y", full, sizeof full);
    EXPECT_EQ(Path("sub/y"), full);
    GetFullPath("RAM:y", full, sizeof full);
    EXPECT_STREQ(full, "RAM:y");
    GetFullPath("/abs", full, sizeof full);
    EXPECT_STREQ(full, "/abs");

    std::filesystem::create_directory(Path("inner"));
    previous = ChangeDir("inner");
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(dir, previous);
    FreeMemory(previous);
    Write("inner/z", "zz");
    f = FileOpen("z", VL_MODE_READ);
    ASSERT_NE(f, nullptr);
    FileClose(f);
    EXPECT_EQ(ChangeDir("missing"), nullptr);
    // Each replaced directory was let go; shut-down lets go of the last.
    ShutdownFileSystem();
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(FsTest, VolumeInformation) {
    int64_t freeBytes = -1, usedBytes = -1;
    EXPECT_EQ(QueryVolumeInfo(dir.c_str(), &freeBytes, &usedBytes), 0);
    EXPECT_GE(freeBytes, 0);
    EXPECT_GT(freeBytes + usedBytes, 0);
    EXPECT_EQ(QueryVolumeInfo(Path("missing").c_str(), &freeBytes, &usedBytes), ERR_LOCK);
    char name[1024];
    EXPECT_EQ(QueryVolumeName(dir.c_str(), name, sizeof name), 0);
    EXPECT_EQ(dir, name);
    EXPECT_EQ(QueryVolumeName(Path("missing").c_str(), name, sizeof name), ERR_LOCK);
}

TEST_F(FsTest, CommandsRunWithoutAShell) {
    std::filesystem::create_directory(Path("my dir"));
    const std::string script = Path("my dir/run me.sh");
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > args.txt\npwd >> args.txt\nexit 3\n";
    }
    chmod(script.c_str(), 0755);
    char* previous = ChangeDir(dir.c_str());
    FreeMemory(previous);
    int status = -1;
    // A shell would expand the "$HOME" and run the "; touch"; here they are
    // only arguments.
    ASSERT_EQ(ExecuteCommand(script.c_str(), "one \"two words\" $HOME;touch x", 0, &status), 0);
    EXPECT_EQ(status, 3);
    std::ifstream in(Path("args.txt"));
    const std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "[one]\n[two words]\n[$HOME;touch]\n[x]\n" + dir + "\n");
    EXPECT_FALSE(std::filesystem::exists(Path("x")));

    // Relative program paths resolve in the player's current directory.
    ASSERT_EQ(ExecuteCommand("my dir/run me.sh", nullptr, 0, &status), 0);
    EXPECT_EQ(status, 3);
    ASSERT_EQ(ExecuteCommand("false", nullptr, 0, &status), 0);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(ExecuteCommand(Path("missing").c_str(), nullptr, 0, &status), 0);
    EXPECT_EQ(status, 127);
    ASSERT_EQ(ExecuteCommand("touch", "async-done", 1, nullptr), 0);
    for (int i = 0; i < 6000 && !std::filesystem::exists(Path("async-done")); i++) usleep(10000);
    EXPECT_TRUE(std::filesystem::exists(Path("async-done")));
}

TEST(FsTemp, TemporaryFilesAreGoneAfterTheRun) {
    ASSERT_EQ(InitPlatform(), 0);
    char a[1024], b[1024];
    MakeTempFileName(a, sizeof a);
    MakeTempFileName(b, sizeof b);
    ASSERT_NE(a[0], '\0');
    EXPECT_STRNE(a, b);
    EXPECT_TRUE(std::filesystem::exists(a));  // created, not only named
    const std::string runDir = std::filesystem::path(a).parent_path().string();
    EXPECT_EQ(runDir, GetAssignDir("T"));
    vlFile* f = FileOpen(a, VL_MODE_WRITE);
    ASSERT_NE(f, nullptr);
    FileWrite(f, "temp", 4);
    FileClose(f);
    ShutdownPlatform();
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(runDir));
}

// A forced end (host/sigthread.h) removes T: from the signal thread, also
// while the main task, when it could not be held, makes files in it.
TEST(FsTemp, AForcedEndRemovesTheRunsFolder) {
    ASSERT_EQ(InitPlatform(), 0);
    char name[1024];
    MakeTempFileName(name, sizeof name);
    ASSERT_NE(name[0], '\0');
    const std::string runDir = std::filesystem::path(name).parent_path().string();
    std::thread forcedEnd([] { vlhost::RunForcedEndSteps(); });
    for (int i = 0; i < 200; i++) MakeTempFileName(name, sizeof name);
    forcedEnd.join();
    EXPECT_FALSE(std::filesystem::exists(runDir));
    ShutdownPlatform();
}

// RemoveTree takes a tree of any shape with system calls alone, never
// leaves it through a link, passes over what cannot be removed instead of
// trying it again for ever, and stops at its deadline.
TEST_F(FsTest, RemoveTreeTakesATreeAndStopsAtItsDeadline) {
    namespace fs = std::filesystem;
    const auto past = []() -> int64_t { return vlhost::MonotonicMs() - 1; };
    // The file outside that links in the tree lead to.
    Write("outside", "kept");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;  // below the tree's top
        int64_t (*deadline)();
        int removed;  // RemoveTree's result
    };
    const Case cases[] = {
        {"nothing there", [](const std::string& t) { fs::remove(t); }, nullptr, 1},
        {"a file, not a folder",
         [](const std::string& t) {
             fs::remove(t);
             std::ofstream(t) << "x";
         },
         nullptr, 1},
        {"wide and deep",
         [](const std::string& t) {
             for (int i = 0; i < 300; i++) std::ofstream(t + "/f" + std::to_string(i)) << i;
             std::string deep = t;
             for (int i = 0; i < 200; i++) {
                 deep += "/d";
                 fs::create_directory(deep);
                 std::ofstream(deep + "/f") << i;
             }
         },
         nullptr, 1},
        {"folders no one may enter or write",
         [](const std::string& t) {
             fs::create_directories(t + "/a/b");
             std::ofstream(t + "/a/b/f") << "x";
             chmod((t + "/a/b").c_str(), 0);
             chmod((t + "/a").c_str(), 0500);
         },
         nullptr, 1},
        {"links to outside and special files",
         [&](const std::string& t) {
             fs::create_directory_symlink(dir, t + "/to-dir");
             fs::create_symlink(Path("outside"), t + "/to-file");
             mkfifo((t + "/fifo").c_str(), 0600);
         },
         nullptr, 1},
        {"a deadline that has passed",
         [](const std::string& t) {
             fs::create_directories(t + "/a");
             std::ofstream(t + "/a/f") << "x";
         },
         past, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = Path("tree");
        fs::create_directory(top);
        c.make(top);
        vltest::FinishesWithin(std::chrono::seconds(60), c.what,
                               [&] { EXPECT_EQ(RemoveTree(top.c_str(), c.deadline), c.removed); });
        EXPECT_EQ(fs::exists(fs::symlink_status(top)), c.removed == 0);
        std::ifstream kept(Path("outside"));
        std::string text;
        kept >> text;
        EXPECT_EQ(text, "kept");
        fs::remove_all(top);
    }
    // A file that cannot be removed (immutable, where the file system and
    // the user may make it so) ends the walk with 0, not a loop.
    const std::string top = Path("stuck");
    fs::create_directories(top + "/a");
    std::ofstream(top + "/a/f") << "x";
    std::ofstream(top + "/b") << "x";
    const int fd = open((top + "/a/f").c_str(), O_RDONLY);
    int flags = 0;
    const bool immutable = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (immutable) {
        vltest::FinishesWithin(std::chrono::seconds(60), "an immutable file",
                               [&] { EXPECT_EQ(RemoveTree(top.c_str(), nullptr), 0); });
        EXPECT_TRUE(fs::exists(top + "/a/f"));
        EXPECT_FALSE(fs::exists(top + "/b"));
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
    fs::remove_all(top);
}

// The entries a swap at RemoveTree's "owner" step exchanges (once).
char gOwnerSwapEntry[VL_PATH_SIZE];
char gOwnerSwapLink[VL_PATH_SIZE];
bool gOwnerSwapped = false;
void SwapAtOwnerStep(const char* step) {
    if (gOwnerSwapped || std::strcmp(step, "owner") != 0) return;
    gOwnerSwapped = renameat2(AT_FDCWD, gOwnerSwapEntry, AT_FDCWD, gOwnerSwapLink, RENAME_EXCHANGE) == 0;
}

// A folder RemoveTree cannot open is made the owner's through a descriptor
// of its own: a link to a file outside put in its place right then leaves
// that file as it was. Permissions do not bind the superuser, so as root
// the removal runs in a child process that is another user, who owns the
// tree and the file.
TEST_F(FsTest, RemoveTreeMakesAFolderTheOwnersThroughItsOwnDescriptor) {
    namespace fs = std::filesystem;
    const std::string top = Path("tree");
    fs::create_directories(top + "/locked");
    std::ofstream(top + "/locked/f") << "x";
    fs::create_directory(Path("side"));
    Write("outside", "kept");
    fs::create_symlink(Path("outside"), Path("side/link"));
    // Written and entered, not listed: the walk cannot open it, and a
    // rename may move it to another folder.
    ASSERT_EQ(chmod((top + "/locked").c_str(), 0300), 0);
    ASSERT_EQ(chmod(Path("outside").c_str(), 0640), 0);
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    if (geteuid() == 0) {
        for (const std::string& p : {dir, top, top + "/locked", top + "/locked/f", Path("side"), Path("outside"),
                                     Path("side/link")})
            ASSERT_EQ(lchown(p.c_str(), user, user), 0) << p;
    }
    std::snprintf(gOwnerSwapEntry, sizeof gOwnerSwapEntry, "%s", (top + "/locked").c_str());
    std::snprintf(gOwnerSwapLink, sizeof gOwnerSwapLink, "%s", Path("side/link").c_str());
    gOwnerSwapped = false;
    EntryStepHookForTesting = SwapAtOwnerStep;
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0))
            _exit(2);
        RemoveTree(top.c_str(), nullptr);
        _exit(gOwnerSwapped ? 0 : 3);
    }
    EntryStepHookForTesting = nullptr;
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (3: the step never came)";
    struct stat st;
    ASSERT_EQ(lstat(Path("outside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// What RemoveTree leaves goes to a process of its own, which the caller
// does not wait for.
TEST_F(FsTest, WhatIsLeftGoesToAProcessOfItsOwn) {
    namespace fs = std::filesystem;
    fs::create_directories(Path("later/a/b"));
    std::ofstream(Path("later/a/b/f")) << "x";
    PrepareRemoveTreeLater();
    ASSERT_EQ(RemoveTreeLater(Path("later").c_str()), 1);
    for (int i = 0; i < 3000 && fs::exists(Path("later")); i++) usleep(10000);
    EXPECT_FALSE(fs::exists(Path("later")));
}

// A forced end removes the new file of every save in flight, whichever road
// made it, and the old file keeps its bytes; the save then fails.
TEST_F(FsTest, AForcedEndRemovesTheNewFilesOfSavesInFlight) {
    namespace fs = std::filesystem;
    fs::create_directory(Path("walk"));
    const vlLock walk = LockPath(Path("walk").c_str(), 0);
    ASSERT_NE(walk, 0);
    char saverName[VL_PATH_SIZE];
    struct Road {
        const char* what;
        std::string target;  // "" when there is no old file
        std::function<vlFile*()> open;
    };
    const Road roads[] = {
        {"over a file", Path("old.txt"), [&] { return FileOpenReplace(Path("old.txt").c_str()); }},
        {"a new file", "", [&] { return FileOpenReplace(Path("new.txt").c_str()); }},
        {"an entry of a walk", Path("walk/entry.txt"), [&] { return FileOpenEntryReplace(walk, "entry.txt"); }},
        {"a saver's", Path("saver.txt"),
         [&] {
             vlFile* f = nullptr;
             return FileOpenForSaver(Path("saver.txt").c_str(), &f, saverName, sizeof saverName) ? f : nullptr;
         }},
    };
    for (const Road& r : roads)
        if (!r.target.empty()) std::ofstream(r.target) << "old bytes";
    const auto files = [&] {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
        return n;
    };
    const size_t before = files();
    // All in flight at once.
    std::vector<vlFile*> open;
    for (const Road& r : roads) {
        vlFile* f = r.open();
        ASSERT_NE(f, nullptr) << r.what;
        ASSERT_EQ(FileWrite(f, "new bytes", 9), 9) << r.what;
        open.push_back(f);
    }
    EXPECT_EQ(files(), before + std::size(roads));
    vlhost::RunForcedEndSteps();
    EXPECT_EQ(files(), before);
    for (size_t i = 0; i < open.size(); i++) {
        SCOPED_TRACE(roads[i].what);
        EXPECT_EQ(FileCommit(open[i], 1), 0);
        if (roads[i].target.empty()) continue;
        std::ifstream in(roads[i].target);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "old bytes");
    }
    EXPECT_FALSE(fs::exists(Path("new.txt")));
    EXPECT_EQ(files(), before);
    // A save after it is kept as ever.
    vlFile* f = FileOpenReplace(Path("old.txt").c_str());
    ASSERT_NE(f, nullptr);
    FileWrite(f, "newer", 5);
    EXPECT_EQ(FileCommit(f, 1), 1);
    UnLockPath(walk);
}

}  // namespace
