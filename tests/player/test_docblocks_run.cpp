// The code blocks of README.md and tools/README.md, taken from the files
// themselves: every block that can run runs here as the text gives it
// (build/release/ standing for this build), every other one is held to the
// file it shows or named with the reason it cannot run. A block the table
// below does not know fails, so a new one is run or named too.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"

namespace docblocks {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spill(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Blanks collapsed, the comment after ";" dropped.
std::string Instruction(const std::string& line) {
    std::string s = line.substr(0, line.find(';'));
    std::string out;
    std::istringstream in(s);
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

const std::string kRoot = std::string(VL_EXAMPLES_DIR) + "/..";
// The build directory the text's build/release/ stands for.
const std::string kBuild = [] {
    const std::string player = VL_PLAYER_PATH, tail = "src/player/VantaloomPlayer";
    return player.substr(0, player.size() - tail.size());
}();

struct Block {
    std::string file;  // relative to the checkout
    int line;          // of the opening fence
    std::string text;  // without the fences
    std::string firstLine() const { return text.substr(0, text.find('\n')); }
};

std::vector<Block> BlocksOf(const std::string& file) {
    std::vector<Block> blocks;
    const std::vector<std::string> lines = Lines(Slurp(kRoot + "/" + file));
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind("```", 0) != 0) continue;
        Block b{file, int(i + 1), ""};
        for (i++; i < lines.size() && lines[i].rfind("```", 0) != 0; i++) b.text += lines[i] + "\n";
        blocks.push_back(b);
    }
    return blocks;
}

struct Outcome {
    int status = -1;  // the exit status; -1: no normal exit
    std::string out, err;
};

// Whether process pid is the player (not the bash before it) and a SIGTERM
// now reaches the thread that waits for it: one thread waits in
// rt_sigtimedwait (system call 128) and every other one blocks the signal.
// Before that, at the very start, the default action would still end it.
bool TakesSigterm(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    char exe[4096] = {};
    const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0 || std::string(exe, size_t(n)).find("VantaloomPlayer") == std::string::npos) return false;
    DIR* tasks = opendir((proc + "/task").c_str());
    if (tasks == nullptr) return false;
    int waiting = 0, open = 0;
    while (const dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        const std::string task = proc + "/task/" + t->d_name;
        if (Slurp(task + "/syscall").rfind("128 ", 0) == 0) {
            waiting++;
            continue;
        }
        bool blocked = false;
        for (const std::string& l : Lines(Slurp(task + "/status"))) {
            if (l.rfind("SigBlk:", 0) == 0) blocked = (std::stoull(Trim(l.substr(7)), nullptr, 16) >> (SIGTERM - 1)) & 1;
        }
        open += !blocked;
    }
    closedir(tasks);
    return waiting > 0 && open == 0;
}

// Runs a command line with bash in dir, headless, build/release/ standing
// for this build. endByTerm: the command (a player that waits for a click)
// is sent SIGTERM once it has taken the signal over, which ends a run with
// status 0.
Outcome RunLine(const std::string& dir, std::string line, bool endByTerm = false) {
    for (size_t at; (at = line.find("build/release/")) != std::string::npos;) line.replace(at, 14, kBuild);
    const std::string outPath = dir + "/.out", errPath = dir + "/.err";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (chdir(dir.c_str()) != 0 || out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("VANTALOOM_HEADLESS", "1", 1);
        const std::string command = "exec " + line;
        execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Outcome o;
    int status = 0;
    bool signalled = !endByTerm;
    // A safety net far beyond what a run takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "did not end: " << line;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (!signalled && TakesSigterm(pid)) {
            kill(pid, SIGTERM);
            signalled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    o.out = Slurp(outPath);
    o.err = Slurp(errPath);
    return o;
}

// Every command line of a block, run in dir, one after the other.
void RunEachLine(const Block& b, const std::string& dir) {
    for (const std::string& raw : Lines(b.text)) {
        const std::string line = Trim(raw.substr(0, raw.find(" #")));
        if (line.empty()) continue;
        // A player with nothing to end it waits for a click.
        const bool waits = line.find("VantaloomPlayer") != std::string::npos && line.find("-snapshot") == std::string::npos;
        const Outcome o = RunLine(dir, line, waits);
        EXPECT_EQ(o.status, 0) << b.file << ":" << b.line << ": " << line << "\n" << o.out << o.err;
    }
}

const std::string kButton = Slurp(kRoot + "/examples/button.vlasm");

// What each block is: its first line (trimmed) and how it is checked.
struct Known {
    std::string file, firstLine;
    std::function<void(const Block&, const std::string& dir)> check;  // NULL: cannot run
    const char* whyNot;
};

const std::vector<Known>& Table() {
    static const std::vector<Known> table = {
        {"README.md", "bash scripts/run-example.sh", nullptr,
         "the quick start: installs packages and builds the Release configuration; the examples suite runs its "
         "applets as it does"},
        {"README.md", "bash scripts/test.sh", nullptr, "the test command itself"},
        // The script the button example stands for, line by line as its
        // header gives it.
        {"README.md", "1  ; The display shows a background picture: 320 x 200, blue to black.",
         [](const Block& b, const std::string&) {
             const std::regex numbered(R"(^\s*(\d+)  (.*)$)"), header(R"(^;\s+(\d+)  (.*)$)");
             std::set<std::pair<int, std::string>> lines;
             for (const std::string& l : Lines(kButton)) {
                 std::smatch m;
                 if (std::regex_match(l, m, header)) lines.insert({std::stoi(m[1]), Trim(m[2])});
             }
             for (const std::string& l : Lines(b.text)) {
                 std::smatch m;
                 ASSERT_TRUE(std::regex_match(l, m, numbered)) << l;
                 EXPECT_TRUE(lines.count({std::stoi(m[1]), Trim(m[2])})) << "not in examples/button.vlasm: " << l;
             }
         },
         nullptr},
        // A statement's instructions, as the example has them.
        {"README.md", ".line 21",
         [](const Block& b, const std::string&) {
             std::vector<std::string> file, shown;
             for (const std::string& l : Lines(kButton)) file.push_back(Instruction(l));
             for (const std::string& l : Lines(b.text)) shown.push_back(Instruction(l));
             EXPECT_NE(std::search(file.begin(), file.end(), shown.begin(), shown.end()), file.end())
                 << "not in examples/button.vlasm:\n" << b.text;
         },
         nullptr},
        // Pack and run a copy of the example; headless, with -snapshot.
        {"README.md", "build/release/tools/vlpack/vlpack -o mine.vla mine.vlasm",
         [](const Block& b, const std::string& dir) {
             Spill(dir + "/mine.vlasm", kButton);
             RunEachLine(b, dir);
         },
         nullptr},
        {"README.md", "build/release/src/player/VantaloomPlayer mine.vla -snapshot mine.png",
         [](const Block& b, const std::string& dir) {
             Spill(dir + "/mine.vlasm", kButton);
             ASSERT_EQ(RunLine(dir, "build/release/tools/vlpack/vlpack -o mine.vla mine.vlasm").status, 0);
             RunEachLine(b, dir);
             EXPECT_EQ(Slurp(dir + "/mine.png").substr(0, 4), "\x89PNG");
         },
         nullptr},
        // The report of the example with PlaySample misspelt, its loop
        // calling p_Play instead of waiting for a click.
        {"README.md", "VantaloomPlayer: Function playsampel() not found!",
         [](const Block& b, const std::string& dir) {
             std::string mine = kButton;
             for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"playsample\"", "\"playsampel\""},
                                            {"\"waitevent\"", "\"p_play\""}}) {
                 const size_t at = mine.find(from);
                 ASSERT_NE(at, std::string::npos) << from;
                 mine.replace(at, from.size(), to);
             }
             Spill(dir + "/mine.vlasm", mine);
             ASSERT_EQ(RunLine(dir, "build/release/tools/vlpack/vlpack -o mine.vla mine.vlasm").status, 0);
             Outcome o = RunLine(dir, "build/release/src/player/VantaloomPlayer mine.vla");
             EXPECT_EQ(o.status, 1);
             EXPECT_NE(o.err.find(b.text), std::string::npos) << o.err;
             // And the one line of -DEBUGDEVICE @stdout the text gives.
             std::smatch m;
             const std::string readme = Slurp(kRoot + "/README.md");
             ASSERT_TRUE(std::regex_search(readme, m, std::regex("-DEBUGDEVICE @stdout` it is one line[^`]*`([^`]+)`")));
             o = RunLine(dir, "build/release/src/player/VantaloomPlayer mine.vla -DEBUGDEVICE @stdout");
             EXPECT_EQ(o.status, 1);
             EXPECT_NE(o.out.find(m[1].str() + "\n"), std::string::npos) << o.out;
         },
         nullptr},

        // tools/README.md
        {"tools/README.md", "vlasm [-o out.vlb] [--little] in.vlasm    assemble (default output: in.vlb)", nullptr,
         "a synopsis; the tools suite runs every form, and the options are held to --help below"},
        {"tools/README.md", "vlasm::AsmResult r = vlasm::Assemble(text, \"name\");   // r.ok, r.bytes, r.error \"name:line: msg\"",
         nullptr, "C++ calls of the library; the tools suite makes them"},
        {"tools/README.md", "; hello: DebugPrint(\"Hello, world!\")",
         [](const Block& b, const std::string& dir) {
             Spill(dir + "/hello.vlasm", b.text);
             const Outcome o = RunLine(dir, "build/release/tools/vlrun/vlrun hello.vlasm");
             EXPECT_EQ(o.status, 0) << o.err;
             EXPECT_EQ(o.out, "Hello, world!\n") << o.err;
         },
         nullptr},
        {"tools/README.md", "LOADK    r0 #0          ; i = 0", nullptr,
         "a fragment: `...` stands for the loop's body"},
        {"tools/README.md", ".function counter               ; returns a closure that counts",
         [](const Block& b, const std::string& dir) {
             Spill(dir + "/counter.vlasm", b.text);
             EXPECT_EQ(RunLine(dir, "build/release/tools/vlasm/vlasm -o counter.vlb counter.vlasm").status, 0);
             const Outcome d = RunLine(dir, "build/release/tools/vlasm/vlasm -d counter.vlb");
             EXPECT_EQ(d.status, 0) << d.err;
             // The capture word follows the CLOSURE, as the comment says.
             EXPECT_TRUE(std::regex_search(d.out, std::regex(R"(CLOSURE +r1 +\S+[^\n]*\n\s*MOVE +r?0 +r?0)"))) << d.out;
             const Outcome r = RunLine(dir, "build/release/tools/vlrun/vlrun counter.vlasm");
             EXPECT_EQ(r.status, 0) << r.err;
         },
         nullptr},
        {"tools/README.md", "vlpack [options] -o OUT INPUT             INPUT: a chunk file, or .vlasm source", nullptr,
         "a synopsis; its options are held to --help below"},
        {"tools/README.md", "vlpack::AppletBuilder b;                 // writes \"VLA\\0\"", nullptr,
         "C++ calls of the library; the tools suite makes them"},
        {"tools/README.md", "vlrun PROGRAM.vlasm | CHUNK.vlb", nullptr, "a synopsis; the first program above runs vlrun"},
        {"tools/README.md", "vldisplay",
         [](const Block& b, const std::string& dir) {
             const Outcome o = RunLine(dir, "build/release/tools/vldisplay/" + Trim(b.text));
             EXPECT_EQ(o.status, 0) << o.err;
             EXPECT_EQ(o.out, "headless\n") << "VANTALOOM_HEADLESS is set";
         },
         nullptr},
        {"tools/README.md", "vltune OUT.mod",
         [](const Block& b, const std::string& dir) {
             const Outcome o = RunLine(dir, "build/release/tools/vltune/" + Trim(b.text));
             EXPECT_EQ(o.status, 0) << o.err;
             EXPECT_EQ(Slurp(dir + "/OUT.mod").substr(1080, 4), "M.K.");
         },
         nullptr},
    };
    return table;
}

TEST(DocBlocks, EveryBlockRunsOrIsNamed) {
    std::set<const Known*> met;
    for (const char* file : {"README.md", "tools/README.md"}) {
        const std::vector<Block> blocks = BlocksOf(file);
        EXPECT_FALSE(blocks.empty()) << file;
        for (const Block& b : blocks) {
            SCOPED_TRACE(b.file + ":" + std::to_string(b.line));
            const Known* known = nullptr;
            for (const Known& k : Table()) {
                if (k.file == b.file && k.firstLine == Trim(b.firstLine())) known = &k;
            }
            if (known == nullptr) {
                ADD_FAILURE() << "a block this test does not know; run it here or name why it cannot run:\n" << b.text;
                continue;
            }
            met.insert(known);
            if (known->check) {
                vltest::TempDir work{"vldocblock"};
                known->check(b, work.path());
            }
        }
    }
    for (const Known& k : Table()) EXPECT_TRUE(met.count(&k)) << "no longer in " << k.file << ": " << k.firstLine;
}

// The options a synopsis of tools/README.md names are those the tool's
// --help names.
TEST(DocBlocks, SynopsesNameTheOptionsOfHelp) {
    const std::regex option(R"((?:^|[\s\[])(--?[a-z][a-z-]*))");
    const auto options = [&](const std::string& text, bool help) {
        std::set<std::string> names;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
            if (!help || (*it)[1] != "--help") names.insert((*it)[1]);
        }
        return names;
    };
    vltest::TempDir work{"vldocblock"};
    for (const char* tool : {"vlasm", "vlpack", "vlrun"}) {
        SCOPED_TRACE(tool);
        const std::string prefix = std::string(tool) + " ";
        std::string synopsis;
        for (const Block& b : BlocksOf("tools/README.md")) {
            if (b.firstLine().rfind(prefix, 0) == 0) synopsis = b.text;
        }
        ASSERT_FALSE(synopsis.empty());
        const Outcome help = RunLine(work.path(), "build/release/tools/" + std::string(tool) + "/" + tool + " --help");
        ASSERT_EQ(help.status, 0);
        EXPECT_EQ(options(synopsis, false), options(help.out, true)) << synopsis << help.out;
    }
}

// The README's list of fuzz targets is the one tools/fuzz.sh takes.
TEST(DocBlocks, TheFuzzTargetsAreThoseOfTheScript) {
    const std::string readme = Slurp(kRoot + "/README.md");
    const size_t from = readme.find("- `tools/fuzz.sh TARGET");
    ASSERT_NE(from, std::string::npos);
    const std::string item = readme.substr(from, readme.find("\n- ", from + 1) - from);
    std::set<std::string> listed, taken;
    // The names in backquotes inside parentheses: "(`gif`, `jpeg`, `ilbm`)".
    const std::regex group(R"(\(([^)]*)\))"), named("`([a-z0-9]+)`");
    for (auto g = std::sregex_iterator(item.begin(), item.end(), group); g != std::sregex_iterator(); ++g) {
        const std::string inside = (*g)[1];
        for (auto it = std::sregex_iterator(inside.begin(), inside.end(), named); it != std::sregex_iterator(); ++it)
            listed.insert((*it)[1]);
    }
    std::smatch m;
    const std::string script = Slurp(kRoot + "/tools/fuzz.sh");
    ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(\ntargets=\(([^)]*)\))")));
    std::istringstream words(m[1].str());
    for (std::string w; words >> w;) taken.insert(w);
    EXPECT_EQ(listed, taken);
}

}  // namespace docblocks
