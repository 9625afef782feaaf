// Virtual files over ranges and strings, whole files as strings, the CRC-32
// and MD5 digests against Python's values, and ApplyPatch.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "core/linkedfiles.h"
#include "core/project.h"
#include "dos_fixture.h"
#include "support/deadline.h"

namespace {

using dostest::Fixture;
using dostest::Global;
using dostest::LcgBytes;
using vltest::List;
using vltest::Nil;
using vltest::Table;

constexpr int kRead = VL_DOS_MODE_READ;
constexpr int kWrite = VL_DOS_MODE_WRITE;
constexpr int kReadWrite = VL_DOS_MODE_READWRITE;

// System reads that fail.
ssize_t FailingRead(int, void*, size_t) { return -1; }
const vlhost::SysIO kFailingReads = {FailingRead, vlhost::RealSysIO.write, vlhost::RealSysIO.seek};

class VirtualFileTest : public dostest::DosDataTest {
protected:
    // Opens name for reading as file 1 and reads n bytes of it.
    vltest::Result OpenAndRead(const std::string& name, int n) {
        const vltest::Result r = h.Call("OpenFile", {1, name});
        if (!r.ok()) return r;
        return h.Call("ReadString", {1, n});
    }
};

TEST_F(VirtualFileTest, RangesOfFilesAndLinkedFiles) {
    Put("container", "headerPAYLOADtrailer");
    vltest::Result r = h.Call("DefineVirtualFile", {Path("container"), 6, 7, "dir/payload.txt"});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0], ":::chunk6:7*payload.txt/" + Path("container"));
    EXPECT_EQ(OpenAndRead(r[0].str(), 7)[0], "PAYLOAD");

    // A linked file's range counts from its start and must lie inside it.
    auto* project = new vlProjectSettings{};
    const std::string linked = Path("data.txt");
    ASSERT_EQ(AddLinkedFileName(project, linked.c_str(), 0, nullptr), 0);
    project->linkedFiles->offset = 6;
    project->linkedFiles->size = 7;
    std::snprintf(project->linkedFiles->containerPath, VL_PROJECT_PATH_SIZE, "%s", Path("container").c_str());
    SetRegistryPointer(h.vm(), "applet", project);

    r = h.Call("DefineVirtualFile", {linked, 1, 3, "inner"});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0], ":::chunk7:3*inner/" + Path("container"));
    EXPECT_EQ(OpenAndRead(r[0].str(), 3)[0], "AYL");
    // A window into that window.
    r = h.Call("DefineVirtualFile", {r[0], 1, 2, "innermost"});
    EXPECT_EQ(OpenAndRead(r[0].str(), 2)[0], "YL");
    EXPECT_TRUE(h.Call("DefineVirtualFile", {linked, 0, 7, "whole"}).ok());

    const struct {
        const char* what;
        std::vector<vltest::Value> args;
    } refused[] = {
        {"past the linked file's end", {linked, 5, 3, "x"}},
        {"offset past the end", {linked, 8, 1, "x"}},
        {"length 0", {Path("container"), 0, 0, "x"}},
        {"negative length", {Path("container"), 0, -1, "x"}},
        {"negative offset", {Path("container"), -1, 4, "x"}},
        {"empty file name", {"", 0, 4, "x"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(h.Call("DefineVirtualFile", c.args).code, ERR_WRONGUSAGE);
    }
    SetRegistryPointer(h.vm(), "applet", nullptr);
    FreeLinkedFiles(project);
    delete project;
}

TEST_F(VirtualFileTest, StringFilesOpenUntilUndefined) {
    const std::string data("hello\0world", 11);
    vltest::Result r = h.Call("DefineVirtualFileFromString", {data, "greeting.txt"});
    ASSERT_TRUE(r.ok()) << r.message;
    const std::string name = r[0].str();
    EXPECT_EQ(name.rfind(":::chunkS", 0), 0u) << name;
    EXPECT_NE(name.find(":11*greeting.txt/"), std::string::npos) << name;
    EXPECT_EQ(OpenAndRead(name, 11)[0], data);
    EXPECT_EQ(h.Call("FileToString", {name})[0], data);
    ASSERT_TRUE(h.Call("CloseFile", {1}).ok());

    // A name that looks like one but was never handed out opens nothing
    // and undefines nothing; nor does a name whose numbers were changed.
    const std::string tail = name.substr(name.find('/'));
    const std::string reference = name.substr(9, name.find(':', 9) - 9);
    for (const std::string& forged :
         {":::chunkS" + reference + ":11*x/ffff", ":::chunkS" + reference + ":10*x" + tail,
          ":::chunkS" + std::to_string(std::stoi(reference) + 1) + ":11*x" + tail, std::string(":::chunkS")}) {
        SCOPED_TRACE(forged);
        EXPECT_EQ(h.Call("UndefineVirtualStringFile", {forged}).code, ERR_WRONGUSAGE);
    }
    EXPECT_EQ(h.Call("OpenFile", {2, ":::chunkS" + reference + ":11*x/ffff"}).code, ERR_READFILE);

    // A file opened before the name is undefined reads nothing more once its
    // string may be gone.
    ASSERT_TRUE(h.Call("OpenFile", {3, name}).ok());
    ASSERT_TRUE(h.Call("UndefineVirtualStringFile", {name}).ok());
    vmSetGCThreshold(h.vm(), 0);
    EXPECT_EQ(h.Call("ReadString", {3, 5}).code, ERR_READ);
    EXPECT_EQ(h.Call("OpenFile", {1, name}).code, ERR_READFILE);
    EXPECT_EQ(h.Call("UndefineVirtualStringFile", {name}).code, ERR_WRONGUSAGE);

    EXPECT_EQ(h.Call("UndefineVirtualStringFile", {":::chunk0:4*x/y"}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("DefineVirtualFileFromString", {"", "empty"}).code, ERR_WRONGUSAGE);
    // A string file has no ranges.
    r = h.Call("DefineVirtualFileFromString", {data, "again"});
    EXPECT_EQ(h.Call("DefineVirtualFile", {r[0], 0, 2, "part"}).code, ERR_WRONGUSAGE);
    // The clean-up releases what is still defined.
}

TEST_F(VirtualFileTest, FileToStringAndBack) {
    const std::string big = LcgBytes(9, 40000);
    for (const std::string& data : {std::string(), std::string("a\0b", 3), big}) {
        SCOPED_TRACE(data.size());
        ASSERT_TRUE(h.Call("StringToFile", {data, Path("f")}).ok());
        EXPECT_EQ(Contents("f"), data);
        const vltest::Result r = h.Call("FileToString", {Path("f")});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0], data);
        EXPECT_EQ(r[1], data.size());
    }

    vltest::Result r = h.Call("FileToString", {Path("missing")});
    EXPECT_EQ(r.code, ERR_READFILE);
    EXPECT_EQ(r.message, "Cannot read file missing !");
    // A directory never opens.
    EXPECT_EQ(h.Call("FileToString", {dir}).code, ERR_READFILE);
    r = h.Call("StringToFile", {"x", Path("no/such/dir")});
    EXPECT_EQ(r.code, ERR_WRITEFILE);
    EXPECT_EQ(r.message, "Cannot write to file " + Path("no/such/dir") + " !");

    // Failing system calls are errors, not short results.
    vlhost::SetSysIO(&dostest::kLimitedIO);
    dostest::gWriteLimit = 0;
    EXPECT_EQ(h.Call("StringToFile", {big, Path("f")}).code, ERR_WRITE);
    EXPECT_EQ(h.Call("StringToFile", {"small", Path("f")}).code, ERR_WRITE);
    Put("f", big);
    vlhost::SetSysIO(&kFailingReads);
    EXPECT_EQ(h.Call("FileToString", {Path("f")}).code, ERR_READ);
}

// A file a script names may be a pipe, the script's choice: FileToString
// reads it to its end and StringToFile writes into it, each once the other
// side has opened it.
TEST_F(VirtualFileTest, PipesAScriptNamesAreReadAndWritten) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    const std::string data = LcgBytes(5, 100000);  // more than a pipe holds
    std::string got;
    // The other side, in a thread of its own; a write after the reader has
    // gone gives EPIPE, not the signal.
    std::thread peer([&] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const int fd = open(Path("pipe").c_str(), O_WRONLY | O_CLOEXEC);
        for (size_t done = 0; fd >= 0 && done < data.size();) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        if (fd >= 0) close(fd);
    });
    vltest::Result r;
    vltest::FinishesWithin(std::chrono::seconds(20), "FileToString of a pipe",
                           [&] { r = h.Call("FileToString", {Path("pipe")}); });
    close(open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // a peer still in its open goes on
    peer.join();
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0], data);
    EXPECT_EQ(r[1], data.size());

    peer = std::thread([&] {
        const int fd = open(Path("pipe").c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
        if (fd >= 0) close(fd);
    });
    vltest::FinishesWithin(std::chrono::seconds(20), "StringToFile into a pipe",
                           [&] { r = h.Call("StringToFile", {data, Path("pipe")}); });
    close(open(Path("pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    peer.join();
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(got, data);
}

// The digests of files against Python's zlib.crc32 and hashlib.md5
// (fixtures/dos/digests.txt).
TEST_F(VirtualFileTest, DigestsMatchPython) {
    Put("empty", "");
    EXPECT_EQ(h.Call("CRC32", {Path("empty")})[0], 0);
    EXPECT_EQ(h.Call("MD5", {Path("empty")})[0], "d41d8cd98f00b204e9800998ecf8427e");

    std::istringstream lines(Fixture("digests.txt"));
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        unsigned seed, size;
        uint32_t crc;
        char md5[33];
        ASSERT_EQ(std::sscanf(line.c_str(), "%u %u %" SCNu32 " %32s", &seed, &size, &crc, md5), 4) << line;
        SCOPED_TRACE(line);
        Put("data", LcgBytes(seed, size));
        EXPECT_EQ(h.Call("CRC32", {Path("data")})[0], crc);
        EXPECT_EQ(h.Call("MD5", {Path("data")})[0], md5);
        cases++;
    }
    EXPECT_GT(cases, 0);

    for (const char* command : {"CRC32", "MD5"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(h.Call(command, {""}).code, ERR_WRONGUSAGE);
        const vltest::Result r = h.Call(command, {Path("missing")});
        EXPECT_EQ(r.code, ERR_READFILE);
        EXPECT_EQ(r.message, "Cannot read file missing !");
        EXPECT_EQ(h.Call(command, {dir}).code, ERR_READFILE);
        vlhost::SetSysIO(&kFailingReads);
        EXPECT_EQ(h.Call(command, {Path("data")}).code, ERR_READ);
        vlhost::SetSysIO(nullptr);
    }
}

// Collects the progress values of ApplyPatch's callback in the global
// list "seen".
const char kCollectProgress[] = R"(
.params 1
        GETGLOBAL r1 "seen"
        GETGLOBAL r2 "count"
        GETTABLE  r3 r0 "progress"
        SETTABLE  r1 r2 r3
        ADD       r2 r2 #1
        SETGLOBAL r2 "count"
        RETURN    r0 1
)";

class PatchTest : public VirtualFileTest {
protected:
    void SetUp() override {
        VirtualFileTest::SetUp();
        DefineFunction("collect", kCollectProgress);
    }

    // Opens patch, source and output as files 1, 2 and 3.
    void OpenPatchFiles(const std::string& patch, const std::string& source) {
        Put("patch", patch);
        Put("source", source);
        ASSERT_TRUE(h.Call("OpenFile", {1, Path("patch")}).ok());
        ASSERT_TRUE(h.Call("OpenFile", {2, Path("source")}).ok());
        ASSERT_TRUE(h.Call("OpenFile", {3, Path("output"), kWrite}).ok());
    }
};

TEST_F(PatchTest, SourcesLongerAndShorterThanThePatch) {
    const std::string patch = LcgBytes(1, 300);
    for (size_t sourceSize : {size_t(400), size_t(300), size_t(120), size_t(0)}) {
        SCOPED_TRACE(sourceSize);
        const std::string source = LcgBytes(2, sourceSize);
        OpenPatchFiles(patch, source);
        const vltest::Result r = h.Call("ApplyPatch", {1, 2, 3});
        ASSERT_TRUE(r.ok()) << r.message;

        std::string expected(300, '\0');
        for (size_t i = 0; i < 300; i++) {
            expected[i] = char(i < sourceSize ? patch[i] ^ source[i] : ~patch[i]);
        }
        // The records count what was read and written.
        EXPECT_EQ(h.Call("FilePos", {1})[0], 300);
        EXPECT_EQ(h.Call("FilePos", {2})[0], std::min<size_t>(300, sourceSize));
        EXPECT_EQ(h.Call("FilePos", {3})[0], 300);
        EXPECT_EQ(h.Call("FileLength", {3})[0], 300);
        ASSERT_TRUE(h.Call("CloseFile", {3}).ok());
        EXPECT_EQ(Contents("output"), expected);

        // Patching the source with the output gives the patch back.
        OpenPatchFiles(expected, source);
        ASSERT_TRUE(h.Call("ApplyPatch", {1, 2, 3}).ok());
        ASSERT_TRUE(h.Call("CloseFile", {3}).ok());
        EXPECT_EQ(Contents("output"), patch);
    }
}

TEST_F(PatchTest, ProgressRisesToAHundredEachValueOnce) {
    OpenPatchFiles(LcgBytes(3, 300), "");
    h.SetGlobal("seen", Table{});
    h.SetGlobal("count", 0);
    ASSERT_TRUE(Run("ApplyPatch", {1, 2, 3, Global{"collect"}}).ok());
    const vltest::Value seen = h.Global("seen");
    ASSERT_GE(seen.size(), 99u);
    for (size_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[int(i)], int(i) + 1);
    EXPECT_LE(seen.size(), 100u);

    // Without a callback it runs silently; nil counts as none.
    OpenPatchFiles(LcgBytes(3, 300), "");
    EXPECT_TRUE(h.Call("ApplyPatch", {1, 2, 3}).ok());
    EXPECT_EQ(h.Call("FilePos", {3})[0], 300);
    OpenPatchFiles(LcgBytes(3, 300), "");
    EXPECT_TRUE(h.Call("ApplyPatch", {1, 2, 3, Nil}).ok());
    EXPECT_EQ(h.Call("FilePos", {3})[0], 300);
    EXPECT_EQ(h.Call("ApplyPatch", {1, 2, 3, 5}).code, ERR_FUNCEXPECTED);
    // An empty patch does nothing.
    OpenPatchFiles("", "abc");
    EXPECT_TRUE(h.Call("ApplyPatch", {1, 2, 3}).ok());
    EXPECT_EQ(h.Call("FilePos", {2})[0], 0);
}

TEST_F(PatchTest, FailuresEndThePatch) {
    // A callback that fails ends ApplyPatch with its error, after the bytes
    // up to its first call (3 of 300).
    DefineFunction("failing", R"(
        GETGLOBAL r0 "nosuchcommand"
        CALL      r0 1 1
        RETURN    r0 1
)");
    OpenPatchFiles(LcgBytes(4, 300), "");
    EXPECT_EQ(Run("ApplyPatch", {1, 2, 3, Global{"failing"}}).code, ERR_FUNCDECLA);
    EXPECT_EQ(h.Call("FilePos", {3})[0], 3);

    // A callback that closes a file the patch works on.
    DefineFunction("closing", R"(
        GETGLOBAL r0 "closefile"
        LOADK     r1 #3
        CALL      r0 2 1
        RETURN    r0 1
)");
    OpenPatchFiles(LcgBytes(4, 300), "");
    EXPECT_EQ(Run("ApplyPatch", {1, 2, 3, Global{"closing"}}).code, ERR_FINDFILE);

    // A patch read from where it stands, with fewer bytes left than its
    // size.
    OpenPatchFiles(LcgBytes(4, 300), "");
    ASSERT_TRUE(h.Call("Seek", {1, 100}).ok());
    EXPECT_EQ(h.Call("ApplyPatch", {1, 2, 3}).code, ERR_READRANGE);
    EXPECT_EQ(h.Call("FilePos", {3})[0], 200);

    // Failed writes.
    OpenPatchFiles(LcgBytes(4, 20000), "");
    vlhost::SetSysIO(&dostest::kLimitedIO);
    dostest::gWriteLimit = 0;
    EXPECT_EQ(h.Call("ApplyPatch", {1, 2, 3}).code, ERR_WRITE);
    EXPECT_EQ(h.Call("FilePos", {3})[0], VL_FILE_BUFSIZE);
    vlhost::SetSysIO(nullptr);

    // Access modes and missing files, in the order patch, source, output.
    OpenPatchFiles("ab", "cd");
    EXPECT_EQ(h.Call("ApplyPatch", {1, 2, 2}).code, ERR_READONLY);
    EXPECT_EQ(h.Call("ApplyPatch", {3, 2, 3}).code, ERR_WRITEONLY);
    EXPECT_EQ(h.Call("ApplyPatch", {1, 7, 8}).code, ERR_FINDFILE);
    EXPECT_EQ(h.Call("ApplyPatch", {1, 2, 8}).code, ERR_FINDFILE);
    EXPECT_EQ(h.Call("ApplyPatch", {1, 2}).code, ERR_MISSINGPARAMTR);
    ASSERT_TRUE(h.Call("OpenFile", {4, Path("both"), kReadWrite}).ok());
    EXPECT_TRUE(h.Call("ApplyPatch", {1, 2, 4}).ok());
}

}  // namespace
