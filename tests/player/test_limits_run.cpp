// End to end: scripts and tiny files that ask for pictures larger than any
// picture may be (2^28 pixels) or that their bytes cannot fill. The built
// player, headless, answers with the error straight away, and its peak
// resident memory (the kernel's count for the child process) stays small.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/ilbmfixture.h"
#include "support/tempdir.h"
#include "vlasm.h"

extern char** environ;

namespace {

struct Measured {
    std::string output;
    long peakKiB = 0;
};

// Runs the player headless on the applet in dir (the working directory);
// what it printed and its peak resident memory.
Measured RunMeasured(const std::string& dir, const std::string& applet) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) env.emplace_back(*e);
    env.emplace_back("VANTALOOM_HEADLESS=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string player = VL_PLAYER_PATH;
    const char* argv[] = {"VantaloomPlayer", "-QUIET", applet.c_str(), nullptr};
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int none = open("/dev/null", O_RDONLY);
        if (none < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(none, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        execve(player.c_str(), const_cast<char**>(argv), envp.data());
        _exit(127);
    }
    close(out[1]);
    Measured m;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) m.output.append(buffer, size_t(got));
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) m.peakKiB = usage.ru_maxrss;
    return m;
}

std::string Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::vector<uint8_t> Runs(size_t count) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < count; i++) b.insert(b.end(), {0x81, 0});  // 128 zeros
    return b;
}

TEST(LimitsRun, PicturesBeyondTheLimitsFailAtOnceAndSmall) {
    vltest::TempDir temp("vllimitsrun");
    const std::string& dir = temp.path();
    // 212 bytes announcing 16385 x 13312 pixels in 8 planes.
    Write(dir + "/big.iff", vltest::IffPicture("ILBM", 16385, 13312, 8, 1, Runs(75)));
    Write(dir + "/big.pbm", vltest::IffPicture("PBM ", 16000, 16000, 8, 1, Runs(64)));
    const std::string kMem = "Out of memory!", kFormat = "is in an unknown/unsupported format!";
    const struct {
        const char* name;
        std::string program;
        std::string message;
    } cases[] = {
        {"a brush of 65536 x 65536", Call("createbrush", {"#2", "#65536", "#65536"}), kMem},
        {"a brush just over the limit", Call("createbrush", {"#2", "#16385", "#16384"}), kMem},
        {"a brush with an alpha channel", Call("createbrush", {"#2", "#20000", "#20000", "#0", "{alphachannel #1}"}),
         kMem},
        {"a BGPic of 50000 x 50000", Call("createbgpic", {"#2", "#50000", "#50000"}), kMem},
        {"a display of 50000 x 50000",
         Call("createdisplay", {"#2", "{width #50000 height #50000}"}) + Call("opendisplay", {"#2"}), kMem},
        {"a circle of radius 16000", Call("circle", {"#0", "#0", "#16000"}), kMem},
        {"an ILBM file", Call("loadbrush", {"#2", "\"big.iff\""}), "\"big.iff\" " + kFormat},
        {"a chunky IFF file", Call("loadbgpic", {"#2", "\"big.pbm\""}), "\"big.pbm\" " + kFormat},
        {"an ILBM clip",
         Call("openfile", {"#1", "\":::clipboard\"", "#1006"}) +
             "        GETGLOBAL r0 \"writestring\"\n"
             "        LOADK     r1 #1\n"
             "        GETGLOBAL r2 \"filetostring\"\n"
             "        LOADK     r3 \"big.iff\"\n"
             "        CALL      r2 2 2\n"
             "        CALL      r0 3 1\n" +
             Call("closefile", {"#1"}) + Call("getclipboard", {}),
         kFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vlasm::AsmResult chunk =
            vlasm::Assemble(".source \"main\"\n" + c.program + "        RETURN    r0 1\n", "limits.vla");
        ASSERT_TRUE(chunk.ok) << chunk.error;
        WriteApplet(dir, "limits.vla", chunk.bytes, {NavyDisplayNode()});
        const Measured run = RunMeasured(dir, "limits.vla");
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_GT(run.peakKiB, 0);
        EXPECT_LT(run.peakKiB, 100 * 1024) << run.output;
    }
}

}  // namespace
