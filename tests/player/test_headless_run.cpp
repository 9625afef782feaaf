// The built VantaloomPlayer headless: a display as large as the virtual
// screen, a screen size that is no size, the sound capture when the
// terminal goes away (SIGHUP), and typed input read line by line.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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
        vlpack::AppletBuilder b;
        b.SetVersion(5, 3);
        b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
        if (!nodes.empty()) b.Preload(nodes);
        const std::vector<uint8_t> bytes = b.Finish(chunk.bytes);
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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

// Opens the sound device, says "ready" and runs until it is stopped.
const char kSoundUntilStopped[] = R"(
.line 1
        GETGLOBAL r0 "issound"
        CALL      r0 1 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ready"
        CALL      r0 2 1
.line 2
again:  JMP again
        RETURN    r0 1
)";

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
        kill(player.pid(), sig);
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

}  // namespace
