// End to end: the built VantaloomPlayer, headless, runs an applet that
// uses a timer, a wait, a requester answered from the answers file and the
// clipboard, and prints what they gave.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

const char kScript[] = R"(
.line 1
        GETGLOBAL r0 "starttimer"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "wait"
        LOADK     r1 #5
        CALL      r0 2 1
        GETGLOBAL r0 "stringrequest"
        LOADK     r1 "Hello"
        LOADK     r2 "Your name?"
        CALL      r0 3 3
        GETGLOBAL r2 "setclipboard"
        LOADK     r3 #1
        MOVE      r4 r0
        CALL      r2 3 1
        GETGLOBAL r2 "getclipboard"
        CALL      r2 1 3
        GETGLOBAL r4 "gettimer"
        LOADK     r5 #1
        CALL      r4 2 2
        GETGLOBAL r5 "debugprint"
        MOVE      r6 r2
        MOVE      r7 r3
        MOVE      r8 r1
        MOVE      r9 r4
        CALL      r5 5 1
        GETGLOBAL r0 "getprograminfo"
        CALL      r0 1 4
        GETGLOBAL r3 "getfileargument"
        CALL      r3 1 2
        GETGLOBAL r4 "getcommandline"
        CALL      r4 1 3
        GETTABLE  r4 r4 #0
        GETTABLE  r4 r4 "param"
        GETGLOBAL r6 "debugprint"
        MOVE      r7 r0
        MOVE      r8 r1
        MOVE      r9 r3
        MOVE      r10 r5
        MOVE      r11 r4
        CALL      r6 6 1
        RETURN    r0 1
)";

TEST(SysLibRun, TimerRequesterAndClipboardInAHeadlessRun) {
    vltest::TempDir tempDir{"vlsyslibrun"};
    const std::string dir = tempDir.path();
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + kScript, "run.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    std::ofstream(dir + "/run.vla", std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
    std::ofstream(dir + "/answers.txt") << "Alice\n";

    const std::string command = "cd " + dir + " && VANTALOOM_HEADLESS=1 VANTALOOM_REQUESTER_ANSWERS=answers.txt timeout 60 " +
                                std::string(VL_PLAYER_PATH) + " -QUIET -DEBUGDEVICE @stdout run.vla -level 7 > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    std::ifstream out(dir + "/out.txt");
    std::ifstream err(dir + "/err.txt");
    const std::string output{std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
    const std::string errors{std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << errors;
    // "1 Alice 1 <ms>": the clip's kind and text, the requester's confirmation,
    // and the timer after a wait of 5 ticks (100 ms).
    std::istringstream words(output);
    std::string kind, text, confirmed;
    double ms = 0;
    words >> kind >> text >> confirmed >> ms;
    EXPECT_EQ(kind, "1") << output << errors;
    EXPECT_EQ(text, "Alice");
    EXPECT_EQ(confirmed, "1");
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 30000);
    // The program information: an applet named on the command line, and
    // the one argument the player handed on.
    std::string type, file, argument, count, param;
    words >> type >> file >> argument >> count >> param;
    EXPECT_EQ(type, "1") << output;
    EXPECT_EQ(file, "run.vla");
    EXPECT_EQ(argument, "run.vla");
    EXPECT_EQ(count, "1");
    EXPECT_EQ(param, "7");
}

}  // namespace
