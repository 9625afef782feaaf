// End to end: the commands that write a whole file from a name, run by the
// built VantaloomPlayer over files that already hold something, on a
// medium with room, on one whose file-size limit stops every write early
// (no privileges needed), and on a full 1 MiB tmpfs (where mounting is
// permitted). With room each target gets its new bytes and keeps its mode;
// on the full media every command fails and every old file keeps its bytes
// and mode, and nothing else is left beside them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "applet_script.h"
#include "libs/compress.h"
#include "player_process.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

namespace fs = std::filesystem;

constexpr mode_t kMode = 0640;  // of every old target, and of the copy's source
constexpr size_t kBig = 256 * 1024;
constexpr int kBrush = 300, kDisplayWidth = 400, kDisplayHeight = 300;

// One command writing over full/<target>; prefix: what its new bytes begin
// with ("" when the target is to stay as it is on every medium).
struct Row {
    const char* target;
    std::string script;
    std::string prefix;
};

// x = x * 1103515245 + 12345 modulo 2^31, bits 16..23: bytes that do not
// compress.
std::string Noise(uint32_t seed, size_t n) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
        c = char(seed >> 16);
    }
    return out;
}

std::string LE(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; i++) s += char(v >> (8 * i));
    return s;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
}

std::string Print(const std::string& row) {
    return "        GETGLOBAL r0 \"debugprint\"\n        LOADK     r1 \"" + row +
           "\"\n        GETGLOBAL r2 \"getlasterror\"\n        CALL      r2 1 2\n        CALL      r0 3 1\n";
}

class SafeSaveRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Path("in/links"));
        fs::create_directories(Path("full"));
        fs::create_directories(Path("plugins"));
        const std::string big = Noise(1, kBig);
        WriteAll(Path("in/big.bin"), big, kMode);
        ASSERT_EQ(DeflateFile("VLPK", Path("in/big.bin").c_str(), Path("in/big.vlpk").c_str(), nullptr), 0);
        fs::create_symlink("somewhere", Path("in/links/a.txt"));
        // A picture of noise, so that no format makes it small.
        const uint32_t row = kBrush * 3;
        WriteAll(Path("in/noise.bmp"),
                 "BM" + LE(54 + row * kBrush, 4) + LE(0, 4) + LE(54, 4) + LE(40, 4) + LE(kBrush, 4) + LE(kBrush, 4) +
                     LE(1, 2) + LE(24, 2) + std::string(24, '\0') + Noise(2, row * kBrush),
                 0644);
        WriteAll(Path("in/sound.wav"),
                 "RIFF" + LE(36 + kBig, 4) + "WAVEfmt " + LE(16, 4) + LE(1, 2) + LE(1, 2) + LE(22050, 4) +
                     LE(44100, 4) + LE(2, 2) + LE(16, 2) + "data" + LE(kBig, 4) + big,
                 0644);
        // Copies, in a folder only the user can write to: the player loads
        // no plug-in that is a link or that others could have put there.
        const std::string plugins = VL_TEST_PLUGIN_DIR;
        fs::permissions(Path("plugins"), fs::perms::owner_all);
        fs::copy_file(plugins + "/imagesaver/testimagesaver.vlp", Path("plugins/testimagesaver.vlp"));
        fs::copy_file(plugins + "/sound/testsample.vlp", Path("plugins/testsample.vlp"));

        rows = {
            {"copied.bin", Call("copyfile", {"\"in/big.bin\"", "\"full\"", "\"copied.bin\""}), big.substr(0, 64)},
            // A link in the tree over a file, and every question answered
            // with "skip".
            {"a.txt",
             "        GETGLOBAL r0 \"copyfile\"\n        LOADK     r1 \"in/links\"\n        LOADK     r2 \"full\"\n"
             "        LOADNIL   r3 r3\n        GETGLOBAL r4 \"skip\"\n        CALL      r0 5 1\n",
             ""},
            {"string.txt",
             "        GETGLOBAL r0 \"stringtofile\"\n        GETGLOBAL r1 \"filetostring\"\n"
             "        LOADK     r2 \"in/big.bin\"\n        CALL      r1 2 2\n        LOADK     r2 \"full/string.txt\"\n"
             "        CALL      r0 3 1\n",
             big.substr(0, 64)},
            {"packed.vlpk", Call("compressfile", {"\"in/big.bin\"", "\"full/packed.vlpk\""}),
             std::string("VLPK\0\0\0\0", 8)},
            {"unpacked.bin", Call("decompressfile", {"\"in/big.vlpk\"", "\"full/unpacked.bin\""}), big.substr(0, 64)},
            {"brush.bmp", Call("savebrush", {"#1", "\"full/brush.bmp\""}), "BM" + LE(54 + row * kBrush, 4)},
            {"brush.png", Call("savebrush", {"#1", "\"full/brush.png\"", "#0", "#1"}), "\x89PNG"},
            {"brush.gif", Call("savebrush", {"#1", "\"full/brush.gif\"", "#0", "#3"}), "GIF89a"},
            {"brush.jpg", Call("savebrush", {"#1", "\"full/brush.jpg\"", "#0", "#2"}), "\xFF\xD8\xFF"},
            {"brush.iff", Call("savebrush", {"#1", "\"full/brush.iff\"", "#0", "#4"}), "FORM"},
            // The test plug-in's image saver writes the request as text.
            {"brush.txt", Call("savebrush", {"#1", "\"full/brush.txt\"", "#0", "#160"}),
             std::to_string(kBrush) + " " + std::to_string(kBrush) + " "},
            {"snap.bmp", Call("savesnapshot", {"\"full/snap.bmp\"", "#1"}),
             "BM" + LE(54 + kDisplayWidth * 3 * kDisplayHeight, 4)},
            {"sound.wav", Call("savesample", {"#1", "\"full/sound.wav\""}), "RIFF" + LE(36 + kBig, 4) + "WAVE"},
            {"sound.txt", Call("savesample", {"#1", "\"full/sound.txt\"", "#150"}), std::to_string(kBig) + " "},
            {"anim.gif", Call("saveanim", {"#1", "\"full/anim.gif\""}), "GIF89a"},
            {"anim.avi", Call("saveanim", {"#1", "\"full/anim.avi\"", "#1"}), "RIFF"},
        };
        std::string body;
        for (const Row& r : rows) body += r.script + Print(r.target);
        WriteSaveApplet("save.vla", body);
    }

    // An applet that loads the brush, the sample and the anim, then runs
    // body.
    void WriteSaveApplet(const std::string& name, const std::string& body) {
        const std::string source =
            ".function skip\n.params 1\n        LOADK     r1 #0\n        RETURN    r1 2\n.end\n\n.line 1\n"
            "        CLOSURE   r0 skip\n        SETGLOBAL r0 \"skip\"\n" +
            Call("exitonerror", {"#0"}) + Call("loadbrush", {"#1", "\"in/noise.bmp\""}) + Print("loadbrush") +
            Call("loadsample", {"#1", "\"in/sound.wav\""}) + Print("loadsample") +
            Call("createanim", {"#1", "#1", "#100", "#100", "#4", "#2"}) + Print("createanim") + body +
            "        RETURN    r0 1\n";
        const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + source, name);
        ASSERT_TRUE(chunk.ok) << chunk.error;
        vlpack::DisplayRecord record;
        record.width = kDisplayWidth;
        record.height = kDisplayHeight;
        record.color = 0x000080;
        vlpack::PreloadNode display;
        display.kind = 10;
        display.id = 1;
        display.record = record.Bytes(vlpack::Version{});
        WriteApplet(dir, name, chunk.bytes, {display});
    }

    void TearDown() override {
        if (mounted) {
            EXPECT_EQ(umount(Path("full").c_str()), 0) << std::strerror(errno);
        }
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // Every target with old bytes of its own and kMode.
    void PutOldTargets() {
        for (const Row& r : rows) WriteAll(Path("full/") + r.target, OldBytes(r.target), kMode);
    }
    static std::string OldBytes(const std::string& target) { return "old " + target + " " + Noise(3, 8000); }

    // Runs the player (after the shell commands in limits); the code each
    // row's command left, by target.
    std::map<std::string, std::string> RunPlayer(const std::string& limits) {
        std::string output;
        const std::string command = limits + "cd '" + dir + "' && VANTALOOM_HEADLESS=1 '" + VL_PLAYER_PATH +
                                    "' -QUIET -DEBUGDEVICE @stdout -PLUGINDIR plugins save.vla 2>&1 </dev/null";
        FILE* player = popen(command.c_str(), "r");
        if (player == nullptr) return {};
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player)) > 0;) output.append(buffer, got);
        EXPECT_EQ(pclose(player), 0) << output;
        std::map<std::string, std::string> codes;
        for (size_t start = 0; start < output.size();) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            const std::string line = output.substr(start, end - start);
            const size_t blank = line.find(' ');
            if (blank != std::string::npos) codes[line.substr(0, blank)] = line.substr(blank + 1);
            start = end + 1;
        }
        EXPECT_EQ(codes["loadbrush"], "0") << output;
        EXPECT_EQ(codes["loadsample"], "0") << output;
        EXPECT_EQ(codes["createanim"], "0") << output;
        return codes;
    }

    // What full/<target> holds: "file <mode> old" (the old bytes), "... new"
    // (bytes that begin with the row's prefix), "... other <size>", "link"
    // or "missing".
    std::string State(const Row& r) const {
        const std::string path = Path("full/") + r.target;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return "missing";
        if (!S_ISREG(st.st_mode)) return "link";
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
        const std::string bytes = ReadAll(path);
        const std::string what = bytes == OldBytes(r.target) ? "old"
                                 : !r.prefix.empty() && bytes.compare(0, r.prefix.size(), r.prefix) == 0
                                     ? "new"
                                     : "other " + std::to_string(bytes.size());
        return "file " + std::string(mode) + " " + what;
    }

    // Every row's state and code as the lines "target state code"; nothing
    // but the targets (and extra) lies in full/.
    void ExpectRows(const std::map<std::string, std::string>& codes, bool full, const std::set<std::string>& extra) {
        std::string expected, found;
        std::set<std::string> names = extra;
        for (const Row& r : rows) {
            names.insert(r.target);
            // On a full medium every command fails, but the skipped link.
            const bool fails = full && !r.prefix.empty();
            const bool replaced = !full && !r.prefix.empty();
            expected += std::string(r.target) + (replaced ? " file 640 new" : " file 640 old") +
                        (fails ? " error\n" : " 0\n");
            const auto code = codes.find(r.target);
            const std::string c = code == codes.end() ? "none" : code->second == "0" ? "0" : "error";
            found += std::string(r.target) + " " + State(r) + " " + c + "\n";
        }
        EXPECT_EQ(found, expected);
        std::set<std::string> listed;
        for (const auto& e : fs::directory_iterator(Path("full"))) listed.insert(e.path().filename().string());
        EXPECT_EQ(listed, names);
    }

    vltest::TempDir temp{"vlsafesave"};
    const std::string& dir = temp.path();
    std::vector<Row> rows;
    bool mounted = false;
};

TEST_F(SafeSaveRun, WithRoomTheNewBytesLandAndTheModeStays) {
    PutOldTargets();
    ExpectRows(RunPlayer(""), false, {});
    EXPECT_TRUE(ReadAll(Path("full/copied.bin")) == ReadAll(Path("in/big.bin")));
    EXPECT_TRUE(ReadAll(Path("full/unpacked.bin")) == ReadAll(Path("in/big.bin")));
}

TEST_F(SafeSaveRun, AFileSizeLimitLosesNothing) {
    PutOldTargets();
    // Writes stop after 64 blocks (32 or 64 KiB, as the shell counts them);
    // SIGXFSZ ignored, so a write beyond fails with EFBIG instead.
    ExpectRows(RunPlayer("trap '' XFSZ; ulimit -f 64 && "), true, {});
}

TEST_F(SafeSaveRun, AFullTmpfsLosesNothing) {
    if (mount("tmpfs", Path("full").c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    }
    mounted = true;
    PutOldTargets();
    // Fill what is left, to the last page.
    const int fd = open(Path("full/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
    ExpectRows(RunPlayer(""), true, {"filler"});
}

// A forced end (the main task held where it is, here by a save slowed as
// a very slow disk would slow it) that comes while each command's new file
// is being written removes that file: the old one keeps its bytes and mode
// and nothing else is left beside it. The run ends with status 0 and says
// nothing the ending caused, also for a save into T:, which the forced end
// removes under it. Four players run at a time.
TEST_F(SafeSaveRun, AForcedEndDuringEverySaveLeavesNoNewFile) {
    PutOldTargets();
    fs::create_directory(Path("tmp"));
    std::vector<Row> saves;
    for (const Row& r : rows)
        if (!r.prefix.empty()) saves.push_back(r);
    saves.push_back({"T:string.txt", Call("stringtofile", {"\"text\"", "\"T:string.txt\""}), "text"});
    for (size_t i = 0; i < saves.size(); i++)
        WriteSaveApplet("slow" + std::to_string(i) + ".vla", Print("saving") + saves[i].script + Print("saved"));
    // A new file beside the target of a save (in T: for the last one).
    const auto newFileOf = [&](const Row& r) {
        const bool inT = std::string(r.target).rfind("T:", 0) == 0;
        const std::string name = "." + std::string(inT ? r.target + 2 : r.target) + ".";
        for (const auto& e : fs::recursive_directory_iterator(Path(inT ? "tmp" : "full")))
            if (e.path().filename().string().rfind(name, 0) == 0) return true;
        return false;
    };
    constexpr size_t kAtOnce = 4;
    for (size_t first = 0; first < saves.size(); first += kAtOnce) {
        const size_t end = std::min(saves.size(), first + kAtOnce);
        setenv("VL_TEST_SLOW_SAVES", "60000", 1);
        setenv("TMPDIR", Path("tmp").c_str(), 1);
        std::vector<std::unique_ptr<PlayerProcess>> players;
        for (size_t i = first; i < end; i++)
            players.push_back(std::make_unique<PlayerProcess>(
                dir,
                std::vector<std::string>{"-QUIET", "-DEBUGDEVICE", "@stdout", "-PLUGINDIR", "plugins",
                                         "slow" + std::to_string(i) + ".vla"},
                "slow" + std::to_string(i) + ".err"));
        unsetenv("VL_TEST_SLOW_SAVES");
        unsetenv("TMPDIR");
        std::vector<std::chrono::steady_clock::time_point> signalled;
        for (size_t i = first; i < end; i++) {
            PlayerProcess& p = *players[i - first];
            SCOPED_TRACE(saves[i].target);
            EXPECT_TRUE(p.WaitFor("saving 0\n")) << p.output();
            for (int wait = 0; wait < 10000 && !newFileOf(saves[i]); wait++) usleep(1000);
            EXPECT_TRUE(newFileOf(saves[i])) << "the save is under way";
            signalled.push_back(std::chrono::steady_clock::now());
            p.Signal(SIGTERM);
        }
        for (size_t i = first; i < end; i++) {
            PlayerProcess& p = *players[i - first];
            SCOPED_TRACE(saves[i].target);
            EXPECT_EQ(p.Finish(), 0);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled[i - first]).count();
            std::printf("[ %s: ended by %.2f s after SIGTERM ]\n", saves[i].target, seconds);
            EXPECT_EQ(p.output(), "loadbrush 0\nloadsample 0\ncreateanim 0\nsaving 0\n");
            EXPECT_EQ(ReadAll(Path("slow" + std::to_string(i) + ".err")), "");
        }
    }
    for (const Row& r : rows) EXPECT_EQ(State(r), "file 640 old") << r.target;
    std::set<std::string> listed, names;
    for (const Row& r : rows) names.insert(r.target);
    for (const auto& e : fs::directory_iterator(Path("full"))) listed.insert(e.path().filename().string());
    EXPECT_EQ(listed, names);
    // T: goes with the run, what is left of it soon after.
    for (int i = 0; i < 6000 && !fs::is_empty(Path("tmp")); i++) usleep(10000);
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

}  // namespace
