// End to end: scripts and tiny files that ask for pictures larger than any
// picture may be (2^28 pixels) or that their bytes cannot fill, and anim
// files whose frames need far more than their budget. The built player,
// headless, answers with the error straight away, and its peak resident
// memory (the kernel's count for its process) stays small.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "applet_script.h"
#include "media/animbudget_fixture.h"
#include "navy_display.h"
#include "support/fontfixtures.h"
#include "support/ilbmfixture.h"
#include "support/tempdir.h"
#include "vlasm.h"

namespace {

struct Measured {
    std::string output;
    long peakKiB = 0;
};

// Runs the player headless on the applet in dir (the working directory)
// through the peak-memory launcher; what it printed and its peak resident
// memory.
Measured RunMeasured(const std::string& dir, const std::string& applet) {
    // A run that does not end within its minute is killed.
    const std::string command = "VANTALOOM_HEADLESS=1 timeout -s KILL 60 '" + std::string(VL_PEAKRSS_PATH) + "' '" +
                                dir + "' '" + VL_PLAYER_PATH + "' -QUIET " + applet + " 2>&1 </dev/null";
    Measured m;
    FILE* player = popen(command.c_str(), "r");
    if (player == nullptr) return m;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player)) > 0;) m.output.append(buffer, got);
    pclose(player);
    const size_t at = m.output.rfind("peak-kib ");
    if (at != std::string::npos) m.peakKiB = std::strtol(m.output.c_str() + at + 9, nullptr, 10);
    return m;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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

// Anim files of a few hundred KB whose frames need gigabytes: LoadAnim
// ends with "Out of memory!" before reading a frame. Each run's time and
// peak are printed.
TEST(LimitsRun, AnimFilesBeyondTheirBudgetFailAtOnceAndSmall) {
    vltest::TempDir temp("vlanimlimits");
    const std::string& dir = temp.path();
    for (const animbudget::OversizedFile& c : animbudget::OversizedFiles()) {
        SCOPED_TRACE(c.name);
        Write(dir + "/big.anim", c.bytes);
        const vlasm::AsmResult chunk = vlasm::Assemble(
            ".source \"main\"\n" + Call("loadanim", {"#2", "\"big.anim\""}) + "        RETURN    r0 1\n",
            "anims.vla");
        ASSERT_TRUE(chunk.ok) << chunk.error;
        WriteApplet(dir, "anims.vla", chunk.bytes, {NavyDisplayNode()});
        const auto start = std::chrono::steady_clock::now();
        const Measured run = RunMeasured(dir, "anims.vla");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.2f s, peak %ld KiB\n", c.name, seconds, run.peakKiB);
        EXPECT_NE(run.output.find("Out of memory!"), std::string::npos) << run.output;
        EXPECT_GT(run.peakKiB, 0);
        EXPECT_LT(run.peakKiB, 100 * 1024) << run.output;
    }
}

// Text whose glyphs are far larger than the 800 x 600 screen draws only
// what the screen shows, anti-aliased and monochrome, through FreeType's
// faces and through the system fonts' outline engine: the built-in sans at
// 10000 and 20000, a CFF face of 16 units per em whose glyphs reach 100
// units around the origin and 30 000 units from it, and outline fonts
// (contents and otag files beside the applet) of that face and of a
// TrueType face at 30000; and the sans with an edge and a shadow, whose
// text image is made only where the screen shows it. The run ends at once
// and small.
TEST(LimitsRun, TextFarLargerThanTheScreenStaysSmall) {
    vltest::TempDir temp("vllimitstext");
    const std::string& dir = temp.path();
    for (const char* face : {"faces/hostile.otf", "fc/fcfam.ttf"}) {
        std::ifstream from(std::string(VL_FONT_FIXTURE_DIR) + "/" + face, std::ios::binary);
        std::ofstream(dir + "/" + std::filesystem::path(face).filename().string(), std::ios::binary) << from.rdbuf();
    }
    for (const auto& [name, file] : {std::pair{"Far", "hostile.otf"}, std::pair{"Box", "fcfam.ttf"}}) {
        Write(dir + "/" + name + ".font", vltest::ContentsFile({}, 0x0F03));
        Write(dir + "/" + name + ".otag", vltest::OTagFile("ft2", dir + "/" + file));
    }
    std::string huge, far;
    for (int i = 0; i < 300; i++) {
        huge += "\\xc4\\x80";
        far += "\\xc4\\x81";
    }
    const std::string letters = "\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\"";
    const std::string freetype = "{engine #4}", system = "{engine #0}";
    const std::string antialias = Call("setfontstyle", {"#16"}), mono = Call("setfontstyle", {"#1"});
    const std::string edged = antialias + Call("setfontstyle", {"#64", "#0xFF0000", "#3"});
    const std::string shadowed = antialias + Call("setfontstyle", {"#32", "#0xFF0000", "#3", "#3"});
    const struct {
        const char* name;
        std::string font;
        const char* size;
        std::string engine;
        std::string style;
        std::string text;
    } cases[] = {
        {"Sans at 10000", "\":::default_sans\"", "#10000", freetype, antialias, letters},
        {"Sans at 20000", "\":::default_sans\"", "#20000", freetype, antialias, letters},
        {"Sans at 20000, monochrome", "\":::default_sans\"", "#20000", freetype, mono, letters},
        {"300 glyphs of 12.5 em at 1000", "\"hostile.otf\"", "#1000", freetype, antialias, "\"" + huge + "\""},
        {"300 glyphs of 1 875 em at 16", "\"hostile.otf\"", "#16", freetype, antialias, "\"" + far + "\""},
        {"300 glyphs of 1 875 em at 16, monochrome", "\"hostile.otf\"", "#16", freetype, mono, "\"" + far + "\""},
        {"an outline font at 30000", "\"Box\"", "#30000", system, antialias, letters},
        {"an outline font at 30000, monochrome", "\"Box\"", "#30000", system, mono, letters},
        {"an outline font of 300 glyphs of 1 875 em at 16", "\"Far\"", "#16", system, antialias, "\"" + far + "\""},
        {"an outline font of 300 glyphs of 1 875 em at 16, monochrome", "\"Far\"", "#16", system, mono,
         "\"" + far + "\""},
        {"Sans at 10000 with an edge", "\":::default_sans\"", "#10000", freetype, edged, "\"AB\""},
        {"Sans at 10000 with a shadow", "\":::default_sans\"", "#10000", freetype, shadowed, "\"AB\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = Call("setfont", {c.font, c.size, c.engine}) + c.style +
                                    Call("setdefaultencoding", {"#1"}) + Call("textout", {"#0", "#0", c.text}) +
                                    Call("debugprint", {"\"drawn\""});
        const vlasm::AsmResult chunk =
            vlasm::Assemble(".source \"main\"\n" + program + "        RETURN    r0 1\n", "text.vla");
        ASSERT_TRUE(chunk.ok) << chunk.error;
        WriteApplet(dir, "text.vla", chunk.bytes, {DisplayNode(800, 600, 0)});
        const auto start = std::chrono::steady_clock::now();
        const Measured run = RunMeasured(dir, "text.vla");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.2f s, peak %ld KiB\n", c.name, seconds, run.peakKiB);
        EXPECT_NE(run.output.find("drawn"), std::string::npos) << run.output;
        EXPECT_GT(run.peakKiB, 0);
        EXPECT_LT(run.peakKiB, 150 * 1024) << run.output;
    }
}

}  // namespace
