// The tools as programs: every one answers --help on standard output,
// refuses an unknown option with its usage on standard error, never takes
// an option-like word for a file name, and names a file it cannot read or
// write instead of dying; vlrun keeps standard output for the program's
// own output.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not exit (a signal)
    std::string out, err;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class ToolCommandLine : public ::testing::Test {
protected:
    // Runs the program in the test's directory; its outputs go to files
    // outside it, so the directory holds only what the program made.
    Outcome Run(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {}) {
        const std::string outPath = outputs.path() + "/out", errPath = outputs.path() + "/err";
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (chdir(dir.c_str()) != 0 || out < 0 || err < 0) _exit(126);
            dup2(out, 1);
            dup2(err, 2);
            for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Outcome o;
        if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
        o.out = ReadText(outPath);
        o.err = ReadText(errPath);
        return o;
    }

    void Write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }

    vltest::TempDir work{"vltoolcli"}, outputs{"vltoolcliout"};
    const std::string& dir = work.path();
};

struct Tool {
    const char* name;
    const char* path;
};

const Tool kTools[] = {{"vlasm", VL_VLASM_PATH},
                       {"vlpack", VL_VLPACK_PATH},
                       {"vlrun", VL_VLRUN_PATH},
                       {"vltune", VL_VLTUNE_PATH},
                       {"vldisplay", VL_VLDISPLAY_PATH}};

TEST_F(ToolCommandLine, HelpOnStandardOutputAndUnknownOptionsRefused) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::string usage = std::string("usage: ") + tool.name;
        for (const char* help : {"--help", "-h"}) {
            const Outcome o = Run(tool.path, {help});
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out.rfind(usage, 0), 0u) << o.out;
            EXPECT_EQ(o.err, "");
        }
        const Outcome o = Run(tool.path, {"--frobnicate"});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("unknown option --frobnicate"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(usage), std::string::npos) << o.err;
    }
    EXPECT_EQ(Entries(dir), (std::set<std::string>{".", ".."}));
}

// A word that begins with '-' where a file name belongs is a command-line
// error, and no file of that name is made.
TEST_F(ToolCommandLine, OptionLikeWordsAreNeverFileNames) {
    Write("in.vlasm", "RETURN r0 1\n");
    const std::set<std::string> before = Entries(dir);
    const struct {
        const char* path;
        std::vector<std::string> args;
    } cases[] = {
        {VL_VLTUNE_PATH, {"-x.mod"}},
        {VL_VLTUNE_PATH, {"-"}},
        {VL_VLASM_PATH, {"-o", "--little", "in.vlasm"}},
        {VL_VLASM_PATH, {"in.vlasm", "-o"}},
        {VL_VLASM_PATH, {"-"}},
        {VL_VLPACK_PATH, {"-o", "--compress", "in.vlasm"}},
        {VL_VLPACK_PATH, {"--link", "-x", "-o", "out.vla", "in.vlasm"}},
        {VL_VLPACK_PATH, {"-o", "out.vla", "in.vlasm", "extra.vlasm"}},
        {VL_VLRUN_PATH, {"-"}},
        {VL_VLRUN_PATH, {"in.vlasm", "in.vlasm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + testing::PrintToString(c.args));
        const Outcome o = Run(c.path, c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("usage: "), std::string::npos) << o.err;
    }
    EXPECT_EQ(Entries(dir), before);
}

// A directory or a missing file where a file is read or written: the
// tool's name, the file and the reason, and exit status 1.
TEST_F(ToolCommandLine, FilesThatCannotBeReadOrWrittenAreNamed) {
    Write("in.vlasm", "RETURN r0 1\n");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    const struct {
        const char* path;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {VL_VLASM_PATH, {"sub"}, "vlasm: sub: Is a directory"},
        {VL_VLASM_PATH, {"-d", "sub"}, "vlasm: sub: Is a directory"},
        {VL_VLASM_PATH, {"missing.vlasm"}, "vlasm: missing.vlasm: No such file or directory"},
        {VL_VLASM_PATH, {"-o", "sub", "in.vlasm"}, "vlasm: sub: Is a directory"},
        {VL_VLPACK_PATH, {"-o", "x.vla", "sub"}, "vlpack: sub: Is a directory"},
        {VL_VLPACK_PATH, {"--link", "a=sub", "-o", "x.vla", "in.vlasm"}, "vlpack: sub: Is a directory"},
        {VL_VLPACK_PATH, {"--append", "sub", "-o", "x", "in.vlasm"}, "vlpack: sub: Is a directory"},
        {VL_VLPACK_PATH, {"--preload", "brush:1:b.png=missing.png", "-o", "x.vla", "in.vlasm"},
         "vlpack: missing.png: No such file or directory"},
        {VL_VLPACK_PATH, {"-o", "sub", "in.vlasm"}, "vlpack: sub: Is a directory"},
        {VL_VLRUN_PATH, {"sub"}, "vlrun: sub: Is a directory"},
        {VL_VLRUN_PATH, {"missing.vlasm"}, "vlrun: missing.vlasm: No such file or directory"},
        {VL_VLTUNE_PATH, {"sub"}, "vltune: sub: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + testing::PrintToString(c.args));
        const Outcome o = Run(c.path, c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, std::string(c.message) + "\n");
    }
    EXPECT_EQ(Entries(dir), (std::set<std::string>{".", "..", "in.vlasm", "sub"}));
}

// The program's output alone on standard output; the load summary and an
// error, with its text beside its number, on standard error.
TEST_F(ToolCommandLine, VlrunKeepsStandardOutputForTheProgram) {
    Write("hi.vlasm", R"(.line 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "hi"
        CALL      r0 2 1
.line 2
        GETGLOBAL r0 "nosuchcommand"
        CALL      r0 1 1
        RETURN    r0 1
)");
    const Outcome o = Run(VL_VLRUN_PATH, {"hi.vlasm"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "hi\n");
    EXPECT_EQ(o.err, "hi.vlasm: loaded and verified 1 function(s), 6 instruction(s), 3 constant(s)\n"
                     "hi.vlasm:2: error 1133: Function nosuchcommand() not found!\n");

    Write("bad.vlb", "\x1bVLB");
    const Outcome bad = Run(VL_VLRUN_PATH, {"bad.vlb"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("bad.vlb: load failed with error 1198: "), std::string::npos) << bad.err;
}

// vldisplay answers "window" only when the player's windows will be seen:
// not when the player runs headless, nor when DISPLAY names no X server
// (SDL then starts its off-screen driver).
TEST_F(ToolCommandLine, VldisplayTellsWhetherWindowsWillBeSeen) {
    // SDL's libraries keep memory to the end; its X and D-Bus clients read
    // the rest of the environment.
    const std::vector<std::string> base = {"ASAN_OPTIONS=detect_leaks=0", "DISPLAY=", "WAYLAND_DISPLAY=",
                                           "SDL_VIDEODRIVER=", "VANTALOOM_HEADLESS="};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    EXPECT_EQ(Run(VL_VLDISPLAY_PATH, {}, with({})).out, "headless\n");
    EXPECT_EQ(Run(VL_VLDISPLAY_PATH, {}, with({"DISPLAY=:4242"})).out, "headless\n");
    if (!vltest::XvfbAvailable()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb is not installed (apt-get install xvfb); a real display was not tried";
    }
    vltest::Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const std::string display = "DISPLAY=" + server.display();
    EXPECT_EQ(Run(VL_VLDISPLAY_PATH, {}, with({display})).out, "window\n");
    EXPECT_EQ(Run(VL_VLDISPLAY_PATH, {}, with({display, "VANTALOOM_HEADLESS=1"})).out, "headless\n");
}

}  // namespace
