// The built VantaloomPlayer, run as a separate process on applets made
// here: output, silent ends, error reports, export mode, breaks, preloaded
// objects and an applet appended to the program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"
#include "support/xvfb.h"
#include "navy_display.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Outcome {
    int status = -1;  // exit value, or -1 when the program did not exit normally
    std::string out, err;
};

class Player : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // Assembles the main chunk and writes an applet of it: version 5.3, the
    // script range of "main.vl" (lines 1 to 100, source "main"), the
    // preload nodes, then the bytecode.
    void MakeApplet(const std::string& name, const std::string& source,
                    const std::vector<vlpack::PreloadNode>& nodes = {}) {
        const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + source, name);
        ASSERT_TRUE(chunk.ok) << chunk.error;
        vlpack::AppletBuilder b;
        b.SetVersion(5, 3);
        b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
        if (!nodes.empty()) b.Preload(nodes);
        WriteFile(Path(name), b.Finish(chunk.bytes));
    }

    // Runs program in the test's directory with the arguments. during, when
    // given, runs while the program runs, with its process id.
    Outcome Run(const std::vector<std::string>& args, const std::string& program = VL_PLAYER_PATH,
                const std::function<void(pid_t)>& during = nullptr) {
        const std::string outPath = Path("stdout.txt"), errPath = Path("stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        Outcome o;
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return o;
        }
        if (during) during(pid);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the player did not end";
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
        o.out = ReadFile(outPath);
        o.err = ReadFile(errPath);
        return o;
    }

    vltest::TempDir tempDir{"vlplayer"};
    const std::string& dir = tempDir.path();
};

// Prints "hello", then calls a function that does not exist on line 3.
const char kHelloThenError[] = R"(
.line 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "hello"
        CALL      r0 2 1
.line 3
        GETGLOBAL r0 "nosuchthing"
        CALL      r0 1 1
        RETURN    r0 1
)";

const char kHello[] = R"(
.line 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "hello"
        CALL      r0 2 1
        RETURN    r0 1
)";

const char kBanner[] = "\x1b[1mVantaloomPlayer 5.3\x1b[0m [MorphOS]";

TEST_F(Player, ScriptOutputBannerAndProgressLines) {
    MakeApplet("app.vla", kHello);
    const std::string progress = "Opening script app.vla...done\nCompiling script...done\nLoading applet "
                                 "app.vla...done\nPreparing display...done\nAnd Action!\n";
    // On the debug device everything goes to standard output.
    Outcome o = Run({"-QUIET", "-DEBUGDEVICE", "@stdout", "app.vla"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "hello\n");
    EXPECT_EQ(o.err, "");

    o = Run({"-DEBUGDEVICE", "@stdout", "app.vla"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind(kBanner, 0), 0u) << o.out;
    EXPECT_NE(o.out.find("\n \n" + progress + "hello\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(o.out.size() - progress.size() - 6), progress + "hello\n");

    // Without it the console is the terminal's error stream until the
    // first display is open; the console is closed then and the script's
    // output goes to standard output.
    o = Run({"app.vla"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "hello\n");
    EXPECT_EQ(o.err.rfind(kBanner, 0), 0u) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - progress.size()), progress) << o.err;

    // QUIET opens no console: nothing but the script's output is shown.
    o = Run({"app.vla", "-quiet"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "hello\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(Player, EndsSilentlyWithoutAScript) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-QUIET"}, {"-FOO", "-BAR"}}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

// Every error report ends the program with status 1.
TEST_F(Player, ErrorReports) {
    MakeApplet("app.vla", kHelloThenError);
    WriteFile(Path("text.vla"), {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    vlpack::AppletBuilder unknown;
    unknown.Raw({33});
    WriteFile(Path("unknown.vla"), unknown.Finish({}));
    vlpack::AppletBuilder newer;
    newer.SetVersion(5, 4);
    WriteFile(Path("newer.vla"), newer.Finish({}));
    // A plug-in command that returns a negative number that is no label jump.
    MakeApplet("negative.vla", R"(
.line 2
        GETGLOBAL r0 "testlib"
        GETTABLE  r0 r0 "negative"
        CALL      r0 1 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "after"
        CALL      r0 2 1
        RETURN    r0 1
)");
    const std::string plugins = std::string(VL_TEST_PLUGIN_DIR) + "/good";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        // An error in the main chunk names the script file and its line.
        {{"-QUIET", "-DEBUGDEVICE", "@stdout", "app.vla"}, "hello\nmain.vl:3: Function nosuchthing() not found!\n"},
        // Errors outside script code have no location.
        {{"-QUIET", "-DEBUGDEVICE", "@stdout", "missing.vla"}, "Error: File " + Path("missing.vla") + " does not exist!\n"},
        {{"-QUIET", "-DEBUGDEVICE", "@stdout", "text.vla"}, "Error: text.vla is no Vantaloom applet!\n"},
        {{"-QUIET", "-DEBUGDEVICE", "@stdout", "unknown.vla"}, "Error: Unknown section in applet!\n"},
        {{"-QUIET", "-DEBUGDEVICE", "@stdout", "newer.vla"}, "Error: This applet requires at least Vantaloom 5.4!\n"},
        {{"-QUIET", "-DEBUGDEVICE", "@stdout", "-COMPILE", "out.vla", "app.vla"},
         "Error: Compilation is not possible with VantaloomPlayer!\n"},
        {{"-QUIET", "-DEBUGDEVICE", "@stdout", "-PLUGINDIR", plugins, "negative.vla"},
         "main.vl:2: Internal limit encountered! Contact the author...\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 1) << c.args.back();
        EXPECT_EQ(o.out, c.out) << c.args.back();
    }

    // An open progress line is ended with "failed" first.
    Outcome o = Run({"-DEBUGDEVICE", "@stdout", "text.vla"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("Opening script text.vla...failed\nError: text.vla is no Vantaloom applet!\n"),
              std::string::npos)
        << o.out;

    // Without a debug device the error requester shows the message with the
    // command that failed; so it does for option errors, which end the
    // start-up before DEBUGDEVICE is taken.
    o = Run({"-QUIET", "app.vla"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "hello\n");
    EXPECT_NE(o.err.find("Function nosuchthing() not found!"), std::string::npos) << o.err;
    o = Run({"-QUIET", "-PLUGINDIR", plugins, "negative.vla"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Internal limit encountered!"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Negative"), std::string::npos) << o.err;
    o = Run({"-DEBUGDEVICE", "@stdout", "app.vla", "extra.vla"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("Wrong arguments specified!"), std::string::npos) << o.err;
}

// An applet packed by vlpack with a script range: an error reports the
// range's file and line.
TEST_F(Player, ErrorsInAnAppletOfVlpackNameTheRangesFile) {
    const std::string source = std::string(".source \"main\"\n") + kHelloThenError;
    WriteFile(Path("main.vlasm"), std::vector<uint8_t>(source.begin(), source.end()));
    Outcome packed = Run({"--range", "1:100:0:main.vl", "-o", "packed.vla", "main.vlasm"}, VL_VLPACK_PATH);
    ASSERT_EQ(packed.status, 0) << packed.err;
    const Outcome o = Run({"-QUIET", "-DEBUGDEVICE", "@stdout", "packed.vla"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "hello\nmain.vl:3: Function nosuchthing() not found!\n");
}

// An applet packed from a .vlasm source without --range: vlpack records
// the source's lines under every source name its functions run under, so
// an error in the main chunk, in a nested function (its parent's source
// or its own) or while a preloaded object is made reads "FILE:LINE:" with
// the source's name and the `.line` of the failing statement.
TEST_F(Player, ErrorsInAnAppletPackedFromVlasmNameTheSourceAndLine) {
    // The main chunk calls a function that fails on line 7.
    const auto nested = [](const std::string& functionSource) {
        return "\n.function fails\n" + functionSource + R"(
  .line 7
        GETGLOBAL r0 "nosuchthing"
        CALL      r0 1 1
        RETURN    r0 1
.end
.line 2
        CLOSURE   r0 fails
        CALL      r0 1 1
        RETURN    r0 1
)";
    };
    const struct {
        const char* what;
        std::string source;
        std::vector<std::string> pack;
        const char* report;
    } cases[] = {
        {"main chunk", kHelloThenError, {}, "hello\nmain.vlasm:3: Function nosuchthing() not found!\n"},
        {"nested function", nested(""), {}, "main.vlasm:7: Function nosuchthing() not found!\n"},
        {"nested function of its own source", nested("  .source \"inner\""), {},
         "main.vlasm:7: Function nosuchthing() not found!\n"},
        {"preloaded object", kHello, {"--preload", "brush:1@2:missing.png"},
         "main.vlasm:2: Cannot read file missing.png !\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = ".source \"main\"\n" + c.source;
        WriteFile(Path("main.vlasm"), std::vector<uint8_t>(source.begin(), source.end()));
        std::vector<std::string> pack = c.pack;
        pack.insert(pack.end(), {"-o", "packed.vla", "main.vlasm"});
        const Outcome packed = Run(pack, VL_VLPACK_PATH);
        ASSERT_EQ(packed.status, 0) << packed.err;
        const Outcome o = Run({"-QUIET", "-DEBUGDEVICE", "@stdout", "packed.vla"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, c.report);
    }
    // Without a debug device the report on standard error names them too.
    const Outcome o = Run({"-QUIET", "packed.vla"});
    EXPECT_NE(o.err.find("File: main.vlasm (current line: 2"), std::string::npos) << o.err;
}

TEST_F(Player, ExportModeWritesTheListsWithoutLoadingAnApplet) {
    const Outcome o = Run({"-QUIET", "-EXPORTCOMMANDS", "commands.txt", "-PRIVATE2", "constants.txt",
                           "-EXPORTPLUGINS", "plugins.txt", "no-such-applet.vla"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const std::string commands = ReadFile(Path("commands.txt"));
    EXPECT_EQ(commands.rfind("::string\n", 0), 0u);
    size_t at = 0;
    for (const char* library : {"::math\n", "::graphics\n", "::dos\n", "::system\n", "::display\n", "::memblock\n",
                                "::arexx\n", "::end\n"}) {
        const size_t next = commands.find(library, at);
        ASSERT_NE(next, std::string::npos) << library;
        at = next;
    }
    EXPECT_NE(commands.find("\nDebugPrint\n"), std::string::npos);
    const std::string constants = ReadFile(Path("constants.txt"));
    EXPECT_NE(constants.find("err_mem\n"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("plugins.txt")), "::end\n");
}

// Named no applet at all, the export options still write their lists.
TEST_F(Player, ExportModeNeedsNoApplet) {
    const Outcome o = Run({"-QUIET", "-EXPORTCOMMANDS", "commands.txt", "-EXPORTCONSTANTS", "constants.txt"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(ReadFile(Path("commands.txt")).rfind("::string\n", 0), 0u);
    EXPECT_NE(ReadFile(Path("constants.txt")).find("err_mem\n"), std::string::npos);
}

// "--help" prints the usage and the options the player acts on, among
// them those the README names; the compiler's are not offered.
TEST_F(Player, HelpListsTheOptions) {
    const Outcome o = Run({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.rfind("Usage: VantaloomPlayer APPLET [options]\n", 0), 0u) << o.out;
    for (const char* option : {"\n  -QUIET ", "\n  -DEBUGDEVICE <dev> ", "\n  -NOSOUND ", "\n  -PLUGINDIR <dir> ",
                               "\n  -EXPORTCOMMANDS <file> ", "\n  -EXPORTCONSTANTS <file> ",
                               "\n  -BACKFILL <mode> "}) {
        EXPECT_NE(o.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(o.out.find("-COMPILE"), std::string::npos);
    EXPECT_EQ(o.out.find("-PRIVATE"), std::string::npos);
    // Anywhere else on the line it is an option for the script.
    const Outcome other = Run({"-QUIET", "--help", "none.vla"});
    EXPECT_EQ(other.out.find("Usage:"), std::string::npos);
}

TEST_F(Player, BreaksEndTheRunWithoutAReport) {
    // Prints "ready", then loops for ever.
    MakeApplet("loop.vla", R"(
.line 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ready"
        CALL      r0 2 1
.line 2
again:  JMP again
        RETURN    r0 1
)");
    const Outcome o = Run({"-QUIET", "-DEBUGDEVICE", "@stdout", "loop.vla"}, VL_PLAYER_PATH, [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ReadFile(Path("stdout.txt")) != "ready\n" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGINT);
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "ready\n");
    EXPECT_EQ(o.err, "");

    // End sets the same flag.
    MakeApplet("end.vla", R"(
.line 1
        GETGLOBAL r0 "end"
        CALL      r0 1 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "after End"
        CALL      r0 2 1
        RETURN    r0 1
)");
    const Outcome e = Run({"-QUIET", "-DEBUGDEVICE", "@stdout", "end.vla"});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "");
}

TEST_F(Player, PreloadedObjects) {
    vlpack::PreloadNode display;
    display.kind = 10;
    display.id = 1;
    display.hasName = false;
    display.name = "";
    display.record = vlpack::DisplayRecord{}.Bytes(vlpack::Version{});

    WriteFile(Path("data.txt"), {'h', 'i'});
    vlpack::PreloadNode onDisk;
    onDisk.kind = 8;
    onDisk.id = 1;
    onDisk.name = "data.txt";
    vlpack::PreloadNode linked = onDisk;
    linked.id = 2;
    linked.name = "linked.txt";
    linked.linkedData = {'l', 'i', 'n', 'k'};

    vlpack::PreloadNode plugin;
    plugin.kind = 12;
    plugin.name = "foo";
    plugin.value1 = 1;
    plugin.value2 = 2;

    vlpack::PreloadNode brush;
    brush.kind = 1;
    brush.name = "title.png";
    brush.line = 7;
    brush.record = vlpack::ImageRecord{}.Bytes(1, vlpack::Version{});

    const struct {
        const char* file;
        std::vector<vlpack::PreloadNode> nodes;
        const char* out;
        int status;
    } cases[] = {
        // Displays are created through their command; the main chunk runs
        // after.
        {"display.vla", {display}, "hello\n", 0},
        // Files are opened by the dos library: from disk, and linked into
        // the applet (read through a window into the applet file).
        {"files.vla", {onDisk, linked}, "hello\n", 0},
        // A plug-in object needs its plug-in, and none is installed.
        {"plugin.vla", {plugin}, "Error: This program requires foo.vlp 1.2!\n", 1},
        // A brush whose file is missing stops the applet at its declaring
        // line; the script does not run.
        {"brush.vla", {brush}, "main.vl:7: Cannot read file title.png !\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        MakeApplet(c.file, kHello, c.nodes);
        const Outcome o = Run({"-QUIET", "-DEBUGDEVICE", "@stdout", c.file});
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
    }
}

// Writes a nested table holding a function, compresses and decompresses
// the file, reads the table back and prints its name, its number, the
// function's result for 20 and the decompressed size.
const char kSavedTable[] = R"(
.function f
  .params 1
        MUL       r1 r0 #2
        ADD       r1 r1 #1
        RETURN    r1 2
.end
.line 1
        NEWTABLE  r0
        SETTABLE  r0 "name" "saved"
        NEWTABLE  r1
        SETTABLE  r1 "n" #5
        CLOSURE   r2 f
        SETTABLE  r1 "f" r2
        SETTABLE  r0 "inner" r1
.line 2
        GETGLOBAL r1 "openfile"
        LOADK     r2 #1
        LOADK     r3 "table.bin"
        LOADK     r4 #1006
        CALL      r1 4 1
        GETGLOBAL r1 "writetable"
        LOADK     r2 #1
        MOVE      r3 r0
        CALL      r1 3 1
        GETGLOBAL r1 "closefile"
        LOADK     r2 #1
        CALL      r1 2 1
.line 3
        GETGLOBAL r1 "compressfile"
        LOADK     r2 "table.bin"
        LOADK     r3 "table.pak"
        CALL      r1 3 1
        GETGLOBAL r1 "decompressfile"
        LOADK     r2 "table.pak"
        LOADK     r3 "table2.bin"
        CALL      r1 3 2
.line 4
        GETGLOBAL r2 "openfile"
        LOADK     r3 #2
        LOADK     r4 "table2.bin"
        CALL      r2 3 1
        GETGLOBAL r2 "readtable"
        LOADK     r3 #2
        CALL      r2 2 2
        GETGLOBAL r3 "closefile"
        LOADK     r4 #2
        CALL      r3 2 1
.line 5
        GETGLOBAL r3 "debugprint"
        GETTABLE  r4 r2 "name"
        GETTABLE  r5 r2 "inner"
        GETTABLE  r6 r5 "f"
        LOADK     r7 #20
        CALL      r6 2 2
        GETTABLE  r5 r5 "n"
        MOVE      r7 r1
        CALL      r3 5 1
        RETURN    r0 1
)";

TEST_F(Player, SavesATableWithAFunctionThroughACompressedFile) {
    MakeApplet("saved.vla", kSavedTable);
    setenv("VANTALOOM_HEADLESS", "1", 1);
    const Outcome o = Run({"-QUIET", "-DEBUGDEVICE", "@stdout", "saved.vla"});
    unsetenv("VANTALOOM_HEADLESS");
    EXPECT_EQ(o.status, 0);
    const std::string table = ReadFile(Path("table.bin"));
    ASSERT_EQ(table.rfind("VLT0", 0), 0u);
    EXPECT_EQ(ReadFile(Path("table2.bin")), table);
    EXPECT_EQ(ReadFile(Path("table.pak")).rfind(std::string("VLPK\0\0\0\0", 8), 0), 0u);
    EXPECT_EQ(o.out, "saved 5 41 " + std::to_string(table.size()) + "\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(Player, AnAppendedAppletRunsQuietly) {
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + kHello, "appended");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    const std::string player = ReadFile(VL_PLAYER_PATH);
    std::vector<uint8_t> program;
    std::string error;
    ASSERT_TRUE(vlpack::AppendToProgram(std::vector<uint8_t>(player.begin(), player.end()), applet, &program, &error))
        << error;
    const std::string path = Path("game");
    WriteFile(path, program);
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);

    // No banner and no progress line, even without QUIET; once the display
    // is open, script output goes to standard output.
    Outcome o = Run({}, path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "hello\n");
    EXPECT_EQ(o.err, "");
    o = Run({"-DEBUGDEVICE", "@stdout"}, path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "hello\n");
    EXPECT_EQ(o.err, "");
}

// The player on a real X server: an applet that preloads display 1 (64 x
// 48, navy) opens it as a window there, and the window shows the picture.
TEST_F(Player, TheFirstDisplayOpensOnAnXServer) {
    if (!vltest::XvfbAvailable()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb or ImageMagick's import is not installed (apt-get install xvfb "
                        "imagemagick); the player's window was not checked on an X server";
    }
    vltest::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb did not start; the window was not checked";

    // Waits for events until the break.
    MakeApplet("navy.vla", R"(
.line 1
again:  GETGLOBAL r0 "waitevent"
        CALL      r0 1 1
        JMP again
        RETURN    r0 1
)",
               {NavyDisplayNode()});
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // SDL's X11 back end keeps a session-bus connection for the life of the
    // process, which the leak checker of a sanitized build would report;
    // the headless runs check the player's own memory.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan != nullptr ? asan : "";
    setenv("ASAN_OPTIONS", (asanBefore.empty() ? "detect_leaks=0" : asanBefore + ":detect_leaks=0").c_str(), 1);
    const char* headless = std::getenv("VANTALOOM_HEADLESS");
    const std::string wasHeadless = headless != nullptr ? headless : "";
    unsetenv("VANTALOOM_HEADLESS");
    const std::string shot = Path("screen.ppm");
    int navy = 0, width = 0;
    const Outcome o = Run({"-QUIET", "navy.vla"}, VL_PLAYER_PATH, [&](pid_t pid) {
        // The window maps asynchronously: look again until the whole
        // picture shows, for a bounded while.
        const auto until = std::chrono::steady_clock::now() + vltest::kXvfbWait;
        while (navy != kNavyWidth * kNavyHeight && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int w = 0, h = 0;
            const std::vector<uint8_t> rgb = vltest::Screenshot(server.display(), shot, &w, &h);
            if (rgb.empty()) continue;
            width = w;
            navy = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) navy += vltest::ScreenshotPixel(rgb, w, x, y) == kNavy;
        }
        kill(pid, SIGINT);
    });
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    if (asan != nullptr) setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    if (!wasHeadless.empty()) setenv("VANTALOOM_HEADLESS", wasHeadless.c_str(), 1);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(width, 320);
    // Exactly the 64 x 48 picture is navy on the screen.
    EXPECT_EQ(navy, kNavyWidth * kNavyHeight) << "the navy picture was not on the X server's screen within "
                                              << vltest::kXvfbWait.count() << " s";
}

}  // namespace
