// End to end: the built VantaloomPlayer, headless, runs an applet that
// builds a tree, copies it with a callback that prints each status call,
// lists the copy and deletes both trees.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

// Assembles this program, packs it into a temporary folder, runs the player there through a shell,
// then checks the printed lines, exit status, error stream and folder. The order of the calls
// below fixes the order of the output, so another print needs the test's checks changed too. A
// CALL's second number is its arguments plus one, its third its results plus one: copyfile's 6 and
// 1 mean five arguments, nil included, and no results. The listed names pass through r8 and r9
// because r6 and r7 still hold the tables.
const char kTreeApplet[] = R"(
.function status
.params 1
        GETGLOBAL r1 "debugprint"
        GETTABLE  r2 r0 "action"
        GETGLOBAL r3 "filepart"
        GETTABLE  r4 r0 "source"
        CALL      r3 2 2
        GETTABLE  r4 r0 "copied"
        GETTABLE  r5 r0 "filesize"
        GETTABLE  r6 r0 "userdata"
        CALL      r1 6 1
        LOADK     r1 #0
        RETURN    r1 2
.end

.line 1
        CLOSURE   r0 status
        SETGLOBAL r0 "status"
        GETGLOBAL r0 "makedirectory"
        LOADK     r1 "tree/sub"
        CALL      r0 2 1
        GETGLOBAL r0 "stringtofile"
        LOADK     r1 "alpha"
        LOADK     r2 "tree/a.txt"
        CALL      r0 3 1
        GETGLOBAL r0 "stringtofile"
        LOADK     r1 "be"
        LOADK     r2 "tree/sub/b.txt"
        CALL      r0 3 1
        GETGLOBAL r0 "copyfile"
        LOADK     r1 "tree"
        LOADK     r2 "copy"
        LOADNIL   r3 r3
        GETGLOBAL r4 "status"
        LOADK     r5 "ud"
        CALL      r0 6 1
        NEWTABLE  r6
        NEWTABLE  r7
        GETGLOBAL r0 "readdirectory"
        LOADK     r1 "copy"
        MOVE      r2 r6
        MOVE      r3 r7
        CALL      r0 4 3
        GETGLOBAL r2 "debugprint"
        LOADK     r3 "listed"
        MOVE      r4 r0
        MOVE      r5 r1
        GETTABLE  r8 r6 #0
        GETTABLE  r9 r7 #0
        MOVE      r6 r8
        MOVE      r7 r9
        CALL      r2 6 1
        GETGLOBAL r0 "deletefile"
        LOADK     r1 "tree"
        CALL      r0 2 1
        GETGLOBAL r0 "deletefile"
        LOADK     r1 "copy/"
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "exists"
        GETGLOBAL r2 "exists"
        LOADK     r3 "tree"
        CALL      r2 2 2
        GETGLOBAL r3 "exists"
        LOADK     r4 "copy"
        CALL      r3 2 2
        CALL      r0 4 1
        RETURN    r0 1
)";

TEST(DosRun, AnAppletCopiesListsAndDeletesATree) {
    vltest::TempDir temp("vldosrun");
    const std::string& dir = temp.path();
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + kTreeApplet, "tree.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    // The unnamed stream dies at the end of this statement, which closes the file before the
    // player opens it.
    std::ofstream(dir + "/tree.vla", std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));

    // The applet's paths are relative, so the shell enters the temporary folder first. Errors get
    // their own file and stay out of the lines counted below.
    const std::string command = "cd '" + dir + "' && VANTALOOM_HEADLESS=1 '" + VL_PLAYER_PATH +
                                "' -QUIET -DEBUGDEVICE @stdout tree.vla 2>stderr.txt </dev/null";
    FILE* player = popen(command.c_str(), "r");
    ASSERT_NE(player, nullptr);
    std::string output;
    char buffer[4096];
    // Read to the end before pclose, or the player could block on a full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, player)) > 0;) output.append(buffer, n);
    EXPECT_EQ(pclose(player), 0);

    // The copy walks the tree in the directory's own order; compare the
    // status lines as a set.
    std::vector<std::string> lines;
    for (size_t start = 0; start < output.size();) {
        // Without a final newline this is npos: substr takes the rest and the loop ends.
        const size_t end = output.find('\n', start);
        lines.push_back(output.substr(start, end - start));
        start = end == std::string::npos ? output.size() : end + 1;
    }
    // Two status calls, the listing and the exists line; the indexing below needs all four.
    ASSERT_EQ(lines.size(), 4u) << output;
    std::vector<std::string> status(lines.begin(), lines.begin() + 2);
    std::sort(status.begin(), status.end());
    // "alpha" is 5 bytes and "be" 2, each copied in full; the folder sub prints no line.
    EXPECT_EQ(status, (std::vector<std::string>{"0 a.txt 5 5 ud", "0 b.txt 2 2 ud"}));
    // One file and one folder: b.txt lies inside sub and is not counted.
    EXPECT_EQ(lines[2], "listed 1 1 a.txt sub");
    EXPECT_EQ(lines[3], "exists 0 1");

    struct stat st;
    EXPECT_NE(stat((dir + "/tree").c_str(), &st), 0);
    // Deleting "copy/", with its slash, leaves the folder itself, while "tree" goes entirely.
    ASSERT_EQ(stat((dir + "/copy").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::ifstream err(dir + "/stderr.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "");
}

}  // namespace
