// File-system operations, environment variables and date texts, on real
// files in a private directory per test.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "host/sigthread.h"
#include "platform/envdate.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/platform.h"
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
    for (int i = 0; i < 500 && !std::filesystem::exists(Path("async-done")); i++) usleep(10000);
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

// A forced end (host/sigthread.h) removes T: from the signal thread while
// the main task may be making files in it.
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

}  // namespace
