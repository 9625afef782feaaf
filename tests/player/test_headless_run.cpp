// The built VantaloomPlayer headless: a display as large as the virtual
// screen, a screen size that is no size, the sound capture when the
// terminal goes away (SIGHUP), an ending signal while the run is blocked
// in an open, typed input read line by line, and the port and RAM:
// folders when another user took their names first.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "player_process.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

class HeadlessRun : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    void MakeApplet(const std::string& name, const std::string& source,
                    const std::vector<vlpack::PreloadNode>& nodes = {}) {
        const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + source, name);
        ASSERT_TRUE(chunk.ok) << chunk.error;
        ::WriteApplet(dir, name, chunk.bytes, nodes);
    }

    // Runs the applet to its end with the variable set (and unset again
    // after); its exit status, its standard output in *out.
    int Run(const std::string& applet, const char* variable, const std::string& value, std::string* out) {
        setenv(variable, value.c_str(), 1);
        PlayerProcess player(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", applet});
        unsetenv(variable);
        const int status = player.Finish();
        *out = player.output();
        return status;
    }

    vltest::TempDir tempDir{"vlheadlessrun"};
    const std::string& dir = tempDir.path();
};

const char kOpened[] = R"(
.line 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "opened"
        CALL      r0 2 1
        RETURN    r0 1
)";

TEST_F(HeadlessRun, ADisplayAsLargeAsTheScreenOpens) {
    struct Case {
        const char* screen;  // VANTALOOM_SCREEN, "" for the default
        int width, height;
    };
    for (const Case& c : {Case{"", 1920, 1080}, Case{"800x600", 800, 600}}) {
        MakeApplet("full.vla", kOpened, {NavyDisplayNode(c.width, c.height)});
        std::string out;
        EXPECT_EQ(Run("full.vla", "VANTALOOM_SCREEN", c.screen, &out), 0) << c.screen;
        EXPECT_EQ(out, "opened\n") << c.screen;
    }
}

TEST_F(HeadlessRun, AScreenSizeThatIsNoSizeStopsTheRunAndSaysSo) {
    MakeApplet("small.vla", kOpened);
    for (const char* screen : {"big", "800", "800x", "x600", "0x600", "800x600x32", "800*600", "40000x600"}) {
        std::string out;
        EXPECT_EQ(Run("small.vla", "VANTALOOM_SCREEN", screen, &out), 1) << screen;
        EXPECT_NE(out.find(std::string("VANTALOOM_SCREEN=") + screen + " (not WIDTHxHEIGHT"), std::string::npos)
            << screen << ": " << out;
        EXPECT_EQ(out.find("opened"), std::string::npos) << screen;
    }
}

// The end of an applet that says "ready" and runs until it is stopped.
const std::string kReadyUntilStopped = R"(
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ready"
        CALL      r0 2 1
.line 2
again:  JMP again
        RETURN    r0 1
)";

// Opens the sound device, says "ready" and runs until it is stopped.
const std::string kSoundUntilStopped = R"(
.line 1
        GETGLOBAL r0 "issound"
        CALL      r0 1 1
)" + kReadyUntilStopped;

TEST_F(HeadlessRun, EveryEndingSignalLeavesAWholeSoundCapture) {
    MakeApplet("sound.vla", kSoundUntilStopped);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
        const std::string capture = Path("capture.wav");
        setenv("VANTALOOM_AUDIO_CAPTURE", capture.c_str(), 1);
        PlayerProcess player(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", "sound.vla"});
        unsetenv("VANTALOOM_AUDIO_CAPTURE");
        ASSERT_TRUE(player.WaitFor("ready\n")) << sig;
        // Some sound is mixed before the signal comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        player.Signal(sig);
        EXPECT_EQ(player.Finish(), 0) << sig;
        std::ifstream in(capture, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 44u) << sig;
        const auto u32 = [&](size_t o) {
            return uint32_t(uint8_t(bytes[o])) | uint32_t(uint8_t(bytes[o + 1])) << 8 |
                   uint32_t(uint8_t(bytes[o + 2])) << 16 | uint32_t(uint8_t(bytes[o + 3])) << 24;
        };
        EXPECT_EQ(u32(4), bytes.size() - 8) << sig;
        EXPECT_EQ(u32(40), bytes.size() - 44) << sig;
    }
}

// Opens the sound device, leaves a note in T:, says "ready" and then
// blocks in the open of the FIFO "planted" that nobody opens from the other
// side: reading it with FileToString (kind 'r') or writing it with
// StringToFile ('w').
std::string BlockedInAnOpen(char kind) {
    const std::string open = kind == 'r' ? R"(
        GETGLOBAL r0 "filetostring"
        LOADK     r1 "planted"
        CALL      r0 2 1
)"
                                         : R"(
        GETGLOBAL r0 "stringtofile"
        LOADK     r1 "text"
        LOADK     r2 "planted"
        CALL      r0 3 1
)";
    return R"(
.line 1
        GETGLOBAL r0 "issound"
        CALL      r0 1 1
        GETGLOBAL r0 "stringtofile"
        LOADK     r1 "note"
        LOADK     r2 "T:note"
        CALL      r0 3 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ready"
        CALL      r0 2 1
.line 2
)" + open + R"(
        RETURN    r0 1
)";
}

// The main task blocked in an open() of a FIFO (another user can make one
// in /tmp under a name an applet uses) gets no signal bit; an ending
// signal still ends the run in time, with the usual ending on disk: the
// sound capture whole, T: removed, exit status 0.
TEST_F(HeadlessRun, AnEndingSignalEndsARunBlockedInAnOpen) {
    const std::string tmp = Path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(Path("planted").c_str(), 0600), 0);
    struct Case {
        char kind;
        int signal;
    };
    for (const Case c : {Case{'r', SIGTERM}, Case{'w', SIGHUP}, Case{'r', SIGINT}}) {
        SCOPED_TRACE(std::string(1, c.kind) + " " + strsignal(c.signal));
        MakeApplet("blocked.vla", BlockedInAnOpen(c.kind));
        const std::string capture = Path("capture.wav");
        setenv("VANTALOOM_AUDIO_CAPTURE", capture.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        PlayerProcess player(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", "blocked.vla"});
        unsetenv("VANTALOOM_AUDIO_CAPTURE");
        unsetenv("TMPDIR");
        ASSERT_TRUE(player.WaitFor("ready\n")) << player.output();
        // The run goes on into the open and some sound is mixed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_FALSE(std::filesystem::is_empty(tmp)) << "T: is made before the open";
        const auto signalled = std::chrono::steady_clock::now();
        player.Signal(c.signal);
        const int status = player.Finish(std::chrono::seconds(20));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        std::printf("[ ended %.2f s after %s ]\n", seconds, strsignal(c.signal));
        // It ended, which the open it is blocked in would never let it do;
        // how soon (the grace period is 1 s) is the machine's business,
        // printed above.
        ASSERT_EQ(status, 0) << player.output();
        std::ifstream in(capture, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 44u);
        const auto u32 = [&](size_t o) {
            return uint32_t(uint8_t(bytes[o])) | uint32_t(uint8_t(bytes[o + 1])) << 8 |
                   uint32_t(uint8_t(bytes[o + 2])) << 16 | uint32_t(uint8_t(bytes[o + 3])) << 24;
        };
        EXPECT_EQ(u32(4), bytes.size() - 8);
        EXPECT_EQ(u32(40), bytes.size() - 44);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "T: is removed";
    }
}

// Reads three lines with InKeyStr and prints each between brackets.
const char kThreeLines[] = R"(
.line 1
        LOADK     r0 #3
again:  GETGLOBAL r1 "inkeystr"
        LOADK     r2 #0
        CALL      r1 2 2
        GETGLOBAL r2 "debugprint"
        LOADK     r3 "["
        MOVE      r4 r1
        LOADK     r5 "]"
        CALL      r2 4 1
        SUB       r0 r0 #1
        LT        1 #0 r0
        JMP       again
        RETURN    r0 1
)";

TEST_F(HeadlessRun, TypedInputGivesEachInKeyStrItsLine) {
    MakeApplet("lines.vla", kThreeLines);
    // A line far longer than the event queue holds, one past InKeyStr's
    // limit, and one with a carriage return before its line feed.
    std::string longLine;
    for (int i = 0; i < 300; i++) longLine += char('a' + i % 26);
    const std::string tooLong(1030, 'x');
    std::ofstream(Path("keys.txt")) << longLine << "\n" << tooLong << "\nlast\r\nnever read\n";
    std::string out;
    EXPECT_EQ(Run("lines.vla", "VANTALOOM_TYPED_INPUT", Path("keys.txt"), &out), 0) << out;
    EXPECT_EQ(out, "[ " + longLine + " ]\n[ " + std::string(1024, 'x') + " ]\n[ last ]\n");
}

// Holds the port "blocked", leaves a note in RAM: and runs until stopped.
const std::string kPortHolder = R"(
.line 1
        GETGLOBAL r0 "createport"
        LOADK     r1 "blocked"
        CALL      r0 2 1
        GETGLOBAL r0 "stringtofile"
        LOADK     r1 "from the first"
        LOADK     r2 "RAM:note"
        CALL      r0 3 1
)" + kReadyUntilStopped;

// Prints the note in RAM:, then asks for the port "blocked" too.
const char kSecondPlayer[] = R"(
.line 1
        GETGLOBAL r0 "filetostring"
        LOADK     r1 "RAM:note"
        CALL      r0 2 2
        GETGLOBAL r1 "debugprint"
        MOVE      r2 r0
        CALL      r1 2 1
.line 2
        GETGLOBAL r0 "createport"
        LOADK     r1 "blocked"
        CALL      r0 2 1
        RETURN    r0 1
)";

std::string SaidIn(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder the debug output says is used in place of expected ("" when
// it says nothing of it).
std::string UsedInstead(const std::string& said, const std::string& expected) {
    std::smatch m;
    const std::regex line("the folder " + expected + " is refused \\([^)]*\\); using (\\S+)");
    return std::regex_search(said, m, line) ? m[1].str() : "";
}

TEST_F(HeadlessRun, FoldersAnotherUserTookFirstGiveWayToTheUsersOwn) {
    // Without XDG_RUNTIME_DIR these are /tmp/vantaloom-<uid> and
    // /tmp/vantaloom-ram-<uid>; the same rules hold in the runtime folder.
    const std::string run = Path("run");
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    for (const char* name : {"/vantaloom", "/vantaloom-ram"}) {
        ASSERT_EQ(mkdir((run + name).c_str(), 0700), 0);
        ASSERT_EQ(chown((run + name).c_str(), 12345, 12345), 0);
    }
    MakeApplet("holder.vla", kPortHolder);
    MakeApplet("second.vla", kSecondPlayer);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    PlayerProcess holder(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", "holder.vla"}, "holder.err");
    ASSERT_TRUE(holder.WaitFor("ready\n")) << holder.output() << SaidIn(Path("holder.err"));
    PlayerProcess second(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", "second.vla"}, "second.err");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(second.Finish(), 1);
    holder.Signal(SIGTERM);
    EXPECT_EQ(holder.Finish(), 0);
    // The second player read the first one's note and found its port.
    EXPECT_EQ(second.output().rfind("from the first\n", 0), 0u) << second.output();
    EXPECT_NE(second.output().find("There is already a port with the name blocked!"), std::string::npos)
        << second.output();
    // Both said which folders they refused and used: the same ones.
    const std::string holderSaid = SaidIn(Path("holder.err")), secondSaid = SaidIn(Path("second.err"));
    for (const char* name : {"/vantaloom", "/vantaloom-ram"}) {
        const std::string used = UsedInstead(holderSaid, run + name);
        EXPECT_EQ(used.rfind(run + name + ".", 0), 0u) << holderSaid;
        EXPECT_EQ(UsedInstead(secondSaid, run + name), used) << secondSaid;
    }
}

}  // namespace
