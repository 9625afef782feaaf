// The built VantaloomPlayer ended by signals, on the real file system: the
// ending's disk steps (T: above all) run with the signals still taken, so
// that more signals during them never end the process half-way; and a long
// file operation sees the break, so that the run ends well within the
// forced end's bound. The times from the first signal to the end are
// printed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "applet_script.h"
#include "player_process.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

namespace fs = std::filesystem;

class EndingRun : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(Path("tmp")); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    void MakeApplet(const std::string& name, const std::string& source) {
        const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n.line 1\n" + source, name);
        ASSERT_TRUE(chunk.ok) << chunk.error;
        ::WriteApplet(dir, name, chunk.bytes, {});
    }

    // Runs the applet with T: in tmp/.
    std::unique_ptr<PlayerProcess> Start(const std::string& applet) {
        setenv("TMPDIR", Path("tmp").c_str(), 1);
        auto player = std::make_unique<PlayerProcess>(dir, std::vector<std::string>{"-QUIET", "-DEBUGDEVICE",
                                                                                    "@stdout", applet});
        unsetenv("TMPDIR");
        return player;
    }

    // Whether T: is gone: what a removal leaves is removed by a process of
    // its own after the run, so it is waited for (at most a minute).
    bool TemporaryFolderGone() const {
        for (int i = 0; i < 6000; i++) {
            if (fs::is_empty(Path("tmp"))) return true;
            usleep(10000);
        }
        return false;
    }

    static double SecondsSince(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }

    vltest::TempDir tempDir{"vlendingrun"};
    const std::string& dir = tempDir.path();
};

// Makes 2000 files in T: and says "ready"; then ends (end) or runs until
// it is stopped.
std::string FilesInT(bool end) {
    return R"(
        LOADK     r0 #0
        LOADK     r1 #2000
        LOADK     r2 #1
        JMP       test
body:   GETGLOBAL r4 "stringtofile"
        LOADK     r5 "x"
        LOADK     r6 "T:f"
        MOVE      r7 r0
        CONCAT    r6 r6 r7
        CALL      r4 3 1
test:   FORLOOP   r0 body
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ready"
        CALL      r0 2 1
)" + std::string(end ? "        RETURN    r0 1\n" : "again:  JMP       again\n        RETURN    r0 1\n");
}

// However the ending begins (the applet's own end or a first signal),
// signals that keep coming during it, as fast as they can be sent, are
// taken: the run ends with status 0 and T: goes.
TEST_F(EndingRun, SignalsDuringTheEndingNeverEndItHalfWay) {
    MakeApplet("end.vla", FilesInT(true));
    MakeApplet("wait.vla", FilesInT(false));
    struct Case {
        const char* what;
        int first;  // 0: the applet ends by itself
        int more;
    };
    for (const Case c : {Case{"its own end, then SIGTERM", 0, SIGTERM}, Case{"SIGTERM, then SIGTERM", SIGTERM, SIGTERM},
                         Case{"SIGHUP, then SIGHUP", SIGHUP, SIGHUP}, Case{"SIGINT, then SIGTERM", SIGINT, SIGTERM}}) {
        SCOPED_TRACE(c.what);
        auto player = Start(c.first == 0 ? "end.vla" : "wait.vla");
        ASSERT_TRUE(player->WaitFor("ready\n")) << player->output();
        const auto start = std::chrono::steady_clock::now();
        if (c.first != 0) player->Signal(c.first);
        while (!player->Ended() && SecondsSince(start) < 30) {
            player->Signal(c.more);
            usleep(500);
        }
        const double seconds = SecondsSince(start);
        std::printf("[ %s: ended %.2f s after the first signal ]\n", c.what, seconds);
        EXPECT_EQ(player->Finish(), 0) << player->output();
        EXPECT_TRUE(TemporaryFolderGone());
    }
}

// CopyFile of a tree of folders into T:, then SIGTERM: the copy sees the
// break, the run ends with status 0 before the copy would have, and T:
// goes. Into a folder of its own, what is left shows the copy stopped.
TEST_F(EndingRun, ALongCopySeesTheBreak) {
    // 30 folders of 50.
    constexpr size_t kFolders = 30 + 30 * 50;
    for (int i = 0; i < 30 * 50; i++) fs::create_directories(Path("src/d" + std::to_string(i / 50) + "/" + std::to_string(i)));
    struct Case {
        const char* target;
        std::string watched;  // the folder the copy fills
    };
    for (const Case& c : {Case{"T:copy", ""}, Case{"out", Path("out")}}) {
        SCOPED_TRACE(c.target);
        MakeApplet("copy.vla", Call("debugprint", {"\"copying\""}) +
                                   Call("copyfile", {"\"src\"", std::string("\"") + c.target + "\""}) +
                                   Call("debugprint", {"\"copied\""}) + "        RETURN    r0 1\n");
        auto player = Start("copy.vla");
        ASSERT_TRUE(player->WaitFor("copying\n")) << player->output();
        // Some of the copy is made before the signal comes.
        const auto copying = [&] {
            if (!c.watched.empty()) return fs::exists(c.watched) && !fs::is_empty(c.watched);
            for (const auto& t : fs::directory_iterator(Path("tmp")))
                if (fs::exists(t.path() / "copy") && !fs::is_empty(t.path() / "copy")) return true;
            return false;
        };
        for (int i = 0; i < 3000 && !copying(); i++) usleep(1000);
        const auto start = std::chrono::steady_clock::now();
        player->Signal(SIGTERM);
        while (!player->Ended() && SecondsSince(start) < 30) usleep(1000);
        const double seconds = SecondsSince(start);
        std::printf("[ CopyFile into %s: ended %.2f s after SIGTERM ]\n", c.target, seconds);
        EXPECT_EQ(player->Finish(), 0) << player->output();
        EXPECT_EQ(player->output(), "copying\n");
        // It ended before the copy did (below); how soon is the machine's
        // business, printed above.
        EXPECT_TRUE(TemporaryFolderGone());
        if (!c.watched.empty()) {
            size_t copied = 0;
            for (const auto& e : fs::recursive_directory_iterator(c.watched)) copied += e.is_directory();
            EXPECT_LT(copied, kFolders) << "the copy went on to its end";
        }
    }
}

}  // namespace
