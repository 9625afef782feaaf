// End to end: the built VantaloomPlayer, headless, runs an applet whose
// test plug-in asks through the plug-in requester table; the answers come
// from the file named by VANTALOOM_REQUESTER_ANSWERS, or none at all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

// The first CALL leaves its result count open and the second takes an open argument count, so
// debugprint gets whatever askuser returns. That needs r1 directly after r0, since the results
// land where r0's arguments start.
const char kAskUser[] = R"(
.line 1
        GETGLOBAL r0 "debugprint"
        GETGLOBAL r1 "askuser"
        CALL      r1 1 0
        CALL      r0 0 1
        RETURN    r0 1
)";

class RequesterRun : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    void SetUp() override {
        const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + kAskUser, "ask.vla");
        ASSERT_TRUE(chunk.ok) << chunk.error;
        vlpack::AppletBuilder b;
        b.SetVersion(5, 3);
        b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
        const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
        // The temporary stream closes at the end of this statement, so the applet is complete on
        // disk before Run starts the player.
        std::ofstream(Path("ask.vla"), std::ios::binary)
            .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
    }

    // Runs the player headless; its exit status. env: more variables.
    int Run(const std::string& env) {
        const std::string plugins = std::string(VL_TEST_PLUGIN_DIR) + "/requester";
        // env stands before timeout, so the shell sets its variables for timeout, which hands them
        // on to the player. A run that hangs ends after 60 seconds with a nonzero status.
        const std::string command = "VANTALOOM_HEADLESS=1 " + env + " timeout 60 " + std::string(VL_PLAYER_PATH) +
                                    " -QUIET -DEBUGDEVICE @stdout -PLUGINDIR " + plugins +
                                    " ask.vla > out.txt 2> err.txt";
        const int status = std::system(("cd " + dir + " && " + command).c_str());
        output = Read("out.txt");
        errors = Read("err.txt");
        // -1 stands for a shell that did not exit normally, and matches no status the tests
        // expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    vltest::TempDir tempDir{"vlrequesterrun"};
    // Bound to tempDir's path, so tempDir has to be declared first.
    const std::string& dir = tempDir.path();
    std::string output, errors;
};

TEST_F(RequesterRun, APluginsRequestersTakeTheAnswersFile) {
    std::ofstream(Path("answers.txt")) << "/data/pics/sunset.png\n/srv/music\nNo\n";
    // One line answers one request: each path comes back after a 1, and No as the 2 at the end.
    ASSERT_EQ(Run("VANTALOOM_REQUESTER_ANSWERS=answers.txt"), 0) << output << errors;
    EXPECT_EQ(output, "1 /data/pics/sunset.png 1 /srv/music 2\n") << errors;
}

TEST_F(RequesterRun, WithoutAnswersEveryRequestIsCancelledAtOnce) {
    ASSERT_EQ(Run(""), 0) << output << errors;
    // Five values joined by single blanks: 0, empty, 0, empty, 0. The empty strings make the
    // double blanks.
    EXPECT_EQ(output, "0  0  0\n") << errors;
}

TEST_F(RequesterRun, AMissingAnswersFileStopsTheStart) {
    EXPECT_EQ(Run("VANTALOOM_REQUESTER_ANSWERS=missing.txt"), 1);
    EXPECT_NE(errors.find("missing.txt"), std::string::npos) << output << errors;
}

}  // namespace
