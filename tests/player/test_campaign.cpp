// The composition campaign as a program (player/campaign/campaign.cpp),
// run on a stand-in player, a shell script that saves what the test asks
// of each way of composing: the campaign must fail on every kind of
// difference, keep what it needs to run the applet again, and hold a
// window to its display only where nothing stands between them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace {

std::string RunCampaign(const std::string& args, int* status) {
    std::string output;
    FILE* p = popen((std::string(VL_CAMPAIGN_PATH) + " " + args + " 2>&1").c_str(), "r");
    if (p == nullptr) return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, got);
    const int s = pclose(p);
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return output;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A picture of w x h pixels (0xRRGGBB, top row first) as SaveSnapshot
// writes it.
void WriteBmp(const std::string& path, int w, int h, const std::vector<uint32_t>& pixels) {
    const int row = (w * 3 + 3) / 4 * 4;
    std::string b = "BM";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) b += char(v >> (8 * i));
    };
    auto u16 = [&](uint32_t v) {
        b += char(v);
        b += char(v >> 8);
    };
    u32(uint32_t(54 + row * h));
    u32(0);
    u32(54);
    u32(40);
    u32(uint32_t(w));
    u32(uint32_t(h));
    u16(1);
    u16(24);
    for (uint32_t v : {0u, uint32_t(row * h), 0u, 0u, 0u, 0u}) u32(v);
    for (int y = h - 1; y >= 0; y--) {
        for (int x = 0; x < w; x++) {
            const uint32_t c = pixels[size_t(y * w + x)];
            b += char(c);
            b += char(c >> 8);
            b += char(c >> 16);
        }
        b += std::string(size_t(row - w * 3), '\0');
    }
    WriteText(path, b);
}

class CampaignTest : public ::testing::Test {
protected:
    // A stand-in player that runs the shell lines in its applet's
    // directory; $WAY is "immediate" or "deferred".
    std::string Player(const std::string& lines) {
        const std::string path = dir + "/player.sh";
        WriteText(path, "#!/bin/sh\nWAY=${VL_TEST_COMPOSITION:-deferred}\n" + lines + "\n");
        chmod(path.c_str(), 0700);
        return path;
    }

    vltest::TempDir temp{"vlcampaign"};
    const std::string& dir = temp.path();
};

TEST_F(CampaignTest, ASeedNamesOneApplet) {
    int status = 0;
    const std::string a = RunCampaign("--print --seed 7", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(a.find("SaveSnapshot("), std::string::npos);
    EXPECT_EQ(RunCampaign("--print --seed 7", &status), a);
    EXPECT_NE(RunCampaign("--print --seed 8", &status), a);
}

// Each way the two runs can part, and runs that agree.
TEST_F(CampaignTest, EveryDifferenceFailsAndIsKeptWithTheWayToRunItAgain) {
    const struct {
        const char* name;
        const char* lines;
        const char* reported;  // nullptr: the runs agree
    } cases[] = {
        {"agree", "echo 'L5 = 1'; echo x > s1w.bmp", nullptr},
        {"printed", "echo \"L5 = $WAY\"", "printed line 1: deferred \"L5 = deferred\", immediate \"L5 = immediate\""},
        {"pictures", "echo $WAY > s1w.bmp", "s1w.bmp: the bytes differ"},
        {"files", "[ $WAY = immediate ] && echo > c1.bmp; true", "c1.bmp: saved immediate only"},
        {"status", "[ $WAY = deferred ] && exit 3; true", "deferred: exit status 3"},
        {"crash", "kill -SEGV $$", "immediate: exit status 139"},
        {"sanitizer", "echo '==1==ERROR: AddressSanitizer: heap-use-after-free on address' >&2",
         "deferred: ==1==ERROR: AddressSanitizer: heap-use-after-free on address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/" + c.name;
        int status = 0;
        const std::string report =
            RunCampaign("--player " + Player(c.lines) + " --seed 3 --out " + out, &status);
        struct stat st;
        if (c.reported == nullptr) {
            EXPECT_EQ(status, 0) << report;
            EXPECT_NE(report.find("1 applets run both ways, 0 failed"), std::string::npos) << report;
            EXPECT_NE(stat(out.c_str(), &st), 0);
            continue;
        }
        EXPECT_EQ(status, 1) << report;
        EXPECT_NE(report.find("seed 3 FAILED"), std::string::npos) << report;
        EXPECT_NE(report.find(c.reported), std::string::npos) << report;
        EXPECT_NE(report.find("--seed 3"), std::string::npos) << report;
        for (const char* kept : {"/seed-3/applet.vlasm", "/seed-3/applet.vla", "/seed-3/deferred/stdout.txt",
                                 "/seed-3/immediate/stderr.txt"}) {
            EXPECT_EQ(stat((out + kept).c_str(), &st), 0) << kept;
        }
    }
}

// A window is held to the display snapshot after it, but not while a
// selection gathers the drawing or its refresh may be suspended, nor while
// another display is open; on an auto-scaled display the window shows the
// display's picture scaled.
TEST_F(CampaignTest, AWindowIsHeldToItsDisplayWhereNothingStandsBetween) {
    constexpr uint32_t R = 0xFF0000, N = 0x000080;
    WriteBmp(dir + "/display.bmp", 4, 1, {R, R, N, N});
    WriteBmp(dir + "/stale.bmp", 4, 1, {R, R, N, R});
    const std::vector<uint32_t> scaled = {R, R, R, R, N, N, N, N, R, R, R, R, N, N, N, N};
    std::vector<uint32_t> stale = scaled;
    stale[15] = R;
    WriteBmp(dir + "/scaled.bmp", 8, 2, scaled);
    WriteBmp(dir + "/stalescaled.bmp", 8, 2, stale);
    const std::string snapshots = "SaveSnapshot(\"w.bmp\", 0)\nSaveSnapshot(\"d.bmp\", 1)\n";
    const std::string autoScale = "SetDisplayAttributes({scalemode = 1, scalewidth = 8, scaleheight = 2})\n";
    const struct {
        const char* window;
        std::string before;
        const char* reported;  // nullptr: not held, or held and alike
    } cases[] = {
        {"stale", "", "w.bmp against d.bmp, 1 pixels differ, within x 3..3, y 0..0"},
        {"display", "", nullptr},
        {"stale", "SelectBrush(1)\n", nullptr},
        {"stale", "SelectBrush(1)\nEndSelect()\n", "1 pixels differ"},
        {"stale", "BeginRefresh(1)\n", nullptr},
        {"stale", "BeginRefresh(1)\nEndRefresh()\n", "1 pixels differ"},
        // EndRefresh after a change of display resumes another display.
        {"stale", "BeginRefresh(1)\nSelectDisplay(2)\nEndRefresh()\nSelectDisplay(1)\n", nullptr},
        {"stale", "BeginDoubleBuffer()\nEndDoubleBuffer()\n", nullptr},
        {"stale", "job1 = MoveBrush(1, 0, 0, 9, 9, {async = 1})\n", nullptr},
        {"stale", "job1 = MoveBrush(1, 0, 0, 9, 9, {async = 1})\nFinishAsyncDraw(job1)\n", "1 pixels differ"},
        {"stale", "job1 = MoveBrush(1, 0, 0, 9, 9, {async = 1})\nCancelAsyncDraw(job1)\n", nullptr},
        {"stale", "OpenDisplay(2, 1)\n", nullptr},
        {"stale", "OpenDisplay(2, 1)\nCloseDisplay(2)\n", "1 pixels differ"},
        {"scaled", autoScale, nullptr},
        {"stalescaled", autoScale, "1 pixels of the window are not the display's scaled, within x 7..7, y 1..1"},
        {"stalescaled", "SetDisplayAttributes({scalemode = 1, scalewidth = 8, scaleheight = 2, smoothscale = 1})\n",
         nullptr},
        {"stalescaled", "SetDisplayAttributes({scalemode = 2, scalewidth = 8, scaleheight = 2})\n", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window + (" after " + c.before));
        const std::string script = dir + "/script" + std::to_string(++n) + ".txt";
        WriteText(script, "display 1: 4 x 1 at 0, 0, colour 128\n" + c.before + snapshots);
        const std::string player =
            Player("cp " + dir + "/" + c.window + ".bmp w.bmp; cp " + dir + "/display.bmp d.bmp");
        int status = 0;
        const std::string report =
            RunCampaign("--player " + player + " --script " + script + " --out " + dir + "/out" + std::to_string(n),
                        &status);
        EXPECT_EQ(status, c.reported != nullptr ? 1 : 0) << report;
        if (c.reported != nullptr) {
            EXPECT_NE(report.find(std::string("deferred: the window is not what the display composes: ")),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find(c.reported), std::string::npos) << report;
        }
    }
}

}  // namespace
