// End to end: the built VantaloomPlayer, headless, runs an applet that
// uses a timer, a wait, a requester answered from the answers file and the
// clipboard, and prints what they gave; appended to the player, the same
// applet tells the program information of an appended applet.

#include <gtest/gtest.h>

#include <sys/stat.h>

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

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> BuildApplet() {
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + kScript, "run.vla");
    EXPECT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    return b.Finish(chunk.bytes);
}

// Runs the program headless in dir with one answer queued; its status,
// and its standard output and error in out and err.
int RunHeadless(const std::string& dir, const std::string& program, std::string* out, std::string* err) {
    std::ofstream(dir + "/answers.txt") << "Alice\n";
    const std::string command = "cd " + dir +
                                " && VANTALOOM_HEADLESS=1 VANTALOOM_REQUESTER_ANSWERS=answers.txt timeout 60 " + program +
                                " > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    *out = ReadAll(dir + "/out.txt");
    *err = ReadAll(dir + "/err.txt");
    return status;
}

TEST(SysLibRun, TimerRequesterAndClipboardInAHeadlessRun) {
    vltest::TempDir tempDir{"vlsyslibrun"};
    const std::string dir = tempDir.path();
    const std::vector<uint8_t> applet = BuildApplet();
    std::ofstream(dir + "/run.vla", std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
    std::string output, errors;
    const int status =
        RunHeadless(dir, std::string(VL_PLAYER_PATH) + " -QUIET -DEBUGDEVICE @stdout run.vla -level 7", &output, &errors);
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

// Appended to the player, the applet is the program itself: GetProgramInfo
// gives type 2 and the program's path, and no applet file was named.
TEST(SysLibRun, ProgramInformationOfAnAppendedApplet) {
    vltest::TempDir tempDir{"vlsyslibappended"};
    const std::string dir = tempDir.path();
    const std::string player = ReadAll(VL_PLAYER_PATH);
    std::vector<uint8_t> program;
    std::string error;
    ASSERT_TRUE(vlpack::AppendToProgram(std::vector<uint8_t>(player.begin(), player.end()), BuildApplet(), &program,
                                        &error))
        << error;
    const std::string path = dir + "/game";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    std::string output, errors;
    const int status = RunHeadless(dir, path + " -DEBUGDEVICE @stdout -level 7", &output, &errors);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << errors;
    const std::string info = output.substr(output.find('\n') + 1);
    // Type, program, the file argument (none), the argument count, "-level".
    EXPECT_EQ(info, "2 " + path + "  1 7\n") << errors;
}

}  // namespace
