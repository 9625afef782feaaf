// Paths, renaming, volumes, the current directory, temporary files, the
// environment and external programs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dostree_fixture.h"
#include "libs/dospath.h"
#include "platform/displayrec.h"

namespace {

namespace fs = std::filesystem;
using vltest::Nil;

// A program that writes each of its arguments on a line of its own into
// the file args.txt beside itself; with the argument "wait" it first waits
// until a file "go" appears there.
const char kRecorder[] = R"(#!/bin/sh
here=$(dirname "$0")
if [ "$1" = wait ]; then
  while [ ! -e "$here/go" ]; do sleep 0.02; done
fi
for a in "$@"; do printf '%s\n' "$a"; done > "$here/args.tmp"
mv "$here/args.tmp" "$here/args.txt"
)";

// Tests the dos library's path, volume, environment and program commands, with helpers for
// programs that run outside the test process. A started program can report back through files
// alone, so MakeRecorder installs the kRecorder script and the tests read the args.txt it leaves
// beside itself. After Execute the file is expected at once; after Run the test polls with
// WaitFor. Linked programs are copied out to a temporary file first, and the tests follow that
// copy through DosTempFileList until CleanupDosLib removes it.
class DosPathTest : public dostest::DosTreeTest {
protected:
    std::string MakeRecorder(const std::string& name) {
        PutTree(name, kRecorder);
        // The script is started directly as a program, so it needs its execute bits.
        chmod(Path(name).c_str(), 0755);
        return Path(name);
    }
    // Waits up to 20 s for a file that a started program writes.
    bool WaitFor(const std::string& name) {
        // Finding the file is enough to read it: the recorder writes args.tmp and renames it when
        // complete, so args.txt never appears half written.
        for (int i = 0; i < 2000 && !Exists(name); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Exists(name);
    }
};

TEST_F(DosPathTest, PathPartsAsOneTable) {
    // 1000 + 1 + 999 characters, 2000 in all. A part of 999 is longer than common file systems
    // allow for a name, but these commands work on the text and need no such file.
    const std::string longPath = std::string(1000, 'd') + "/" + std::string(999, 'f');
    const std::string chunk = ":::chunk12:34*shown.txt//some/container";
    const struct {
        std::string path;
        std::string filePart;
        std::string pathPart;
    } cases[] = {
        {"DH0:dir/file.txt", "file.txt", "DH0:dir/"},
        {"DH0:file.txt", "file.txt", ""},  // no such volume: a colon is part of the name
        {"RAM:file.txt", "file.txt", "RAM:"},
        {"file.txt", "file.txt", ""},
        {"/abs/x", "x", "/abs/"},
        {"dir/", "", "dir/"},
        {"a\\b\\c.txt", "c.txt", "a\\b\\"},
        {"/x", "x", "/"},
        {"", "", ""},
        {longPath, std::string(999, 'f'), std::string(1000, 'd') + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        EXPECT_EQ(h.Call("FilePart", {c.path})[0], c.filePart);
        EXPECT_EQ(h.Call("PathPart", {c.path})[0], c.pathPart);
    }
    // For a chunk name the file part is the shown name between "*" and the next slash, not the
    // last part of the container's path. It has no directory a script could use, so PathPart
    // refuses it.
    EXPECT_EQ(h.Call("FilePart", {chunk})[0], "shown.txt");
    EXPECT_EQ(h.Call("PathPart", {chunk}).code, ERR_WRONGUSAGE);

    // A slash is inserted unless the directory is empty or already ends in a colon, a slash or a
    // backslash.
    const struct {
        std::string directory, name, joined;
    } joins[] = {
        {"RAM:", "file", "RAM:file"},
        {"dir", "file", "dir/file"},
        {"dir/", "file", "dir/file"},
        {"dir\\", "file", "dir\\file"},
        {"", "file", "file"},
        {std::string(1000, 'd'), std::string(999, 'f'), longPath},
    };
    for (const auto& j : joins) {
        SCOPED_TRACE(j.directory.substr(0, 40));
        EXPECT_EQ(h.Call("FullPath", {j.directory, j.name})[0], j.joined);
    }
}

TEST_F(DosPathTest, RenameKeepsTheOldDirectory) {
    PutTree("work/a.txt", "a");
    // This directory exists so that a real move to other/b.txt would succeed; the checks below
    // would then find the file in the wrong place.
    MakeDir("other");
    // Of the new name just the last part counts, so "other/b.txt" renames work/a.txt to
    // work/b.txt.
    ASSERT_TRUE(h.Call("Rename", {Path("work/a.txt"), "other/b.txt"}).ok());
    EXPECT_EQ(Contents("work/b.txt"), "a");
    EXPECT_FALSE(Exists("other/b.txt"));
    EXPECT_EQ(h.Call("Rename", {Path("work/missing"), "c"}).code, ERR_RENAME);
    EXPECT_EQ(h.Call("Rename", {"", "c"}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("Rename", {Path("work/b.txt"), ""}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("Rename", {":::chunk0:1*x/y", "c"}).code, ERR_WRONGUSAGE);
}

TEST_F(DosPathTest, VolumesAndTheCurrentDirectory) {
    struct statvfs sv;
    ASSERT_EQ(statvfs(dir.c_str(), &sv), 0);
    // statvfs counts blocks in units of f_frsize, so both figures must be multiplied by it to give
    // bytes.
    const double unit = double(sv.f_frsize);
    const double freeBytes = double(sv.f_bfree) * unit;
    const double usedBytes = double(sv.f_blocks - sv.f_bfree) * unit;
    // The figures move with other writers on the disk; a few MB either way.
    EXPECT_NEAR(h.Call("GetVolumeInfo", {dir, 0})[0].num(), usedBytes, 64.0 * 1024 * 1024);
    EXPECT_NEAR(h.Call("GetVolumeInfo", {dir, 1})[0].num(), freeBytes, 64.0 * 1024 * 1024);
    EXPECT_EQ(h.Call("GetVolumeInfo", {"", 1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("GetVolumeInfo", {Path("missing"), 1}).code, ERR_LOCK);
    EXPECT_EQ(h.Call("GetVolumeName", {dir})[0], fs::canonical(dir).string());
    EXPECT_EQ(h.Call("GetVolumeName", {""}).code, ERR_WRONGUSAGE);

    MakeDir("here");
    ASSERT_TRUE(h.Call("ChangeDirectory", {Path("here")}).ok());
    EXPECT_EQ(h.Call("GetCurrentDirectory")[0], fs::canonical(Path("here")).string());
    Put("here/rel", "r");
    // The relative name is found because the process itself has changed directory, not merely a
    // path remembered by the library.
    EXPECT_EQ(h.Call("FileSize", {"rel"})[0], 1);
    vltest::Result r = h.Call("ChangeDirectory", {Path("missing")});
    EXPECT_EQ(r.code, ERR_LOCK2);
    EXPECT_EQ(r.message, "Error locking " + Path("missing") + "!");
    // A failed change must leave the earlier directory in force.
    EXPECT_EQ(h.Call("GetCurrentDirectory")[0], fs::canonical(Path("here")).string());
}

TEST_F(DosPathTest, EnvironmentVariables) {
    vltest::Result r = h.Call("GetEnv", {"VANTALOOM_TEST_MISSING"});
    // A missing variable reads as an empty string; the second result, 0 here, is what tells it
    // from one that is set but empty.
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(r[1], 0);
    ASSERT_TRUE(h.Call("SetEnv", {"VANTALOOM_TEST_VAR", "a value"}).ok());
    r = h.Call("GetEnv", {"VANTALOOM_TEST_VAR"});
    EXPECT_EQ(r[0], "a value");
    EXPECT_EQ(r[1], 1);
    ASSERT_TRUE(h.Call("UnsetEnv", {"VANTALOOM_TEST_VAR"}).ok());
    EXPECT_EQ(h.Call("GetEnv", {"VANTALOOM_TEST_VAR"})[1], 0);
    // The system separates name and value with "=", so a name containing one cannot be set.
    EXPECT_EQ(h.Call("SetEnv", {"A=B", "x"}).code, ERR_SETENV);
}

TEST_F(DosPathTest, TempFileNamesArePrivateAndGoAtShutdown) {
    vltest::Result r = h.Call("GetTempFileName");
    ASSERT_TRUE(r.ok()) << r.message;
    const std::string name = r[0].str();
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link under this name would not pass for a
    // regular file.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);  // made already, so nobody else can
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Neither group nor others may have any access to the file.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_NE(h.Call("GetTempFileName")[0], name);
    CleanupDosLib(h.vm());
    EXPECT_NE(lstat(name.c_str(), &st), 0);
}

TEST_F(DosPathTest, ExecuteHandsArgumentsOverWithoutAShell) {
    const std::string program = MakeRecorder("with space/rec.sh");
    // The program's path contains a blank and must be quoted. The rest of the line would make a
    // shell run touch and id; here each blank-separated word has to arrive unchanged, and the
    // quoted pair as one argument without its quotes.
    ASSERT_TRUE(h.Call("Execute", {"\"" + program + "\" one ;touch " + Path("hacked") + " $(id) `id` \"two words\""}).ok());
    // Execute waits: the file is there at once.
    ASSERT_TRUE(Exists("with space/args.txt"));
    EXPECT_EQ(Contents("with space/args.txt"),
              "one\n;touch\n" + Path("hacked") + "\n$(id)\n`id`\ntwo words\n");
    EXPECT_FALSE(Exists("hacked"));

    EXPECT_EQ(h.Call("Execute", {""}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("Execute", {"\"unclosed"}).code, ERR_WRONGUSAGE);
    // A program that does not exist is no script error, in contrast to a command line that cannot
    // be split.
    EXPECT_TRUE(h.Call("Execute", {Path("no-such-program")}).ok());
}

TEST_F(DosPathTest, AnEmptyProgramNameIsAnError) {
    // Blanks before the name, blanks alone, a quoted empty name: there is no
    // program to start, which the script must hear about.
    const std::string program = MakeRecorder("rec.sh");
    // In the first line the name ends at the leading blank and is therefore empty; the program
    // after it must not be taken as the name instead.
    for (const std::string& line : {"  " + program + " x", std::string("   "), "\"\" " + program + " x"}) {
        for (const char* command : {"Run", "Execute"}) {
            SCOPED_TRACE(std::string(command) + " '" + line + "'");
            EXPECT_EQ(h.Call(command, {line}).code, ERR_WRONGUSAGE);
        }
    }
    EXPECT_FALSE(Exists("args.txt"));
}

TEST_F(DosPathTest, RunReturnsAtOnceAndClearsKeyStatesOnRequest) {
    const std::string program = MakeRecorder("rec.sh");
    auto display = std::make_unique<vlDisplay>();
    CurrentDisplay = display.get();
    display->keyStates[5] = 1;
    display->leftButton = 1;
    // The 0 asks Run to leave the key and button states alone. Without that argument, as in the
    // second call below, they are cleared.
    ASSERT_TRUE(h.Call("Run", {program + " wait x", 0}).ok());
    // This cannot fail by timing: the recorder writes nothing until the test creates "go".
    EXPECT_FALSE(Exists("args.txt"));  // still waiting for "go"
    EXPECT_EQ(display->keyStates[5], 1);
    EXPECT_EQ(display->leftButton, 1);
    Put("go", "");
    ASSERT_TRUE(WaitFor("args.txt"));
    EXPECT_EQ(Contents("args.txt"), "wait\nx\n");

    // The old output must go first, or WaitFor would be satisfied by the previous run.
    fs::remove(Path("args.txt"));
    ASSERT_TRUE(h.Call("Run", {program + " y"}).ok());
    EXPECT_EQ(display->keyStates[5], 0);
    EXPECT_EQ(display->leftButton, 0);
    EXPECT_TRUE(WaitFor("args.txt"));
    // The display belongs to this test and is freed when it returns, so the global pointer must
    // not outlive it.
    CurrentDisplay = nullptr;
}

TEST_F(DosPathTest, LinkedProgramsAreCopiedOutOnce) {
    const std::string out = Path("linked-out");
    MakeDir("linked-out");
    // The linked copy runs from T:, so it records into the directory given.
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$0\" >> \"$1/runs.txt\"\n";
    // The script appends its own path, "$0", to runs.txt, so the file shows which copy each run
    // was started from.
    const std::string name = Link("tools/Tool.sh", script);
    ASSERT_TRUE(h.Call("Execute", {name + " " + out}).ok());
    ASSERT_TRUE(h.Call("Run", {"\"" + name + "\" " + out}).ok());
    ASSERT_NE(DosTempFileList, nullptr);
    EXPECT_EQ(DosTempFileList->next, nullptr);  // one copy for both runs
    const std::string copy = DosTempFileList->name;
    // The copy keeps the extension of the linked name.
    EXPECT_EQ(copy.substr(copy.size() - 3), ".sh");
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // The copy may be read, written and run by its owner and by nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string both = copy + "\n" + copy + "\n";
    // Execute has finished its run, but the program started by Run may still be working, so the
    // test polls until the same path stands there twice.
    for (int i = 0; i < 2000 && Contents("linked-out/runs.txt") != both; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Contents("linked-out/runs.txt"), both);
    CleanupDosLib(h.vm());
    EXPECT_NE(stat(copy.c_str(), &st), 0);
}

TEST_F(DosPathTest, AFailedCopyOfALinkedProgramIsNotKept) {
    // A linked file whose container is shorter than the window.
    const std::string name = Link("tools/broken.sh", "#!/bin/sh\n");
    vlLinkedFile* f = project_->linkedFiles;
    // The container has far fewer than 1000 bytes, so copying the window out runs into the end of
    // the file.
    f->size = 1000;
    vltest::Result r = h.Call("Execute", {name});
    EXPECT_EQ(r.code, ERR_READFILE);
    EXPECT_EQ(DosTempFileList, nullptr);
    const char* tdir = GetAssignDir("T");
    ASSERT_NE(tdir, nullptr);
    // A copy left behind would carry the extension .sh, so finding no extension in T: shows that
    // the partial file was deleted as well.
    for (const auto& e : fs::directory_iterator(tdir)) EXPECT_EQ(e.path().extension(), "") << e.path();
    // Mended, it is copied afresh.
    f->size = 10;
    EXPECT_TRUE(h.Call("Execute", {name}).ok());
    EXPECT_NE(DosTempFileList, nullptr);
}

}  // namespace
