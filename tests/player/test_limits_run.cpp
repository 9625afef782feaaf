// End to end: scripts and tiny files that ask for pictures larger than any
// picture may be (2^28 pixels) or that their bytes cannot fill, and anim
// files whose frames need far more than their budget. The built player,
// headless, answers with the error straight away, and its peak resident
// memory (the kernel's count for its process) stays small.

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // A run that does not end within ten minutes is killed: a safety net
    // only, for a load of a 1 GB picture took 25 s on a loaded machine.
    const std::string command = "VANTALOOM_HEADLESS=1 timeout -s KILL 600 '" + std::string(VL_PEAKRSS_PATH) + "' '" +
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
        // 10 x 10 frames with alpha planes hold 740 bytes each (records,
        // row padding, the allocator's own): 1.6 million are 1.18 GB.
        {"anim layer frames beyond 1 GB",
         Call("enablelayers", {}) +
             Call("createlayer", {"#0", "#0", "#10", "#10", "{frames #1600000 alphachannel #1}"}),
         kMem},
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr long kGiB = 1024 * 1024;  // in KiB
constexpr uint32_t kSide = 16384;  // a picture of 2^28 pixels

// The applet's code that prints a brush's pixel.
std::string PrintBrushPixel(int x, int y) {
    return "        GETGLOBAL r0 \"readbrushpixel\"\n"
           "        LOADK     r1 #1\n"
           "        LOADK     r2 #" + std::to_string(x) + "\n"
           "        LOADK     r3 #" + std::to_string(y) + "\n"
           "        CALL      r0 4 2\n"
           "        GETGLOBAL r1 \"debugprint\"\n"
           "        LOADK     r2 \"pixel\"\n"
           "        MOVE      r3 r0\n"
           "        CALL      r1 3 1\n";
}

void Put16LE(std::vector<uint8_t>* b, uint32_t v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}
void Put32LE(std::vector<uint8_t>* b, uint32_t v) {
    Put16LE(b, v & 0xFFFF);
    Put16LE(b, v >> 16);
}
void Put32BE(std::vector<uint8_t>* b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b->push_back(uint8_t(v >> shift));
}

// An RLE8 BMP of kSide x kSide: every row a run of 200 pixels of colour 1
// and one of 255 of colour 2 (0x604020), then the end of the line (of the
// picture after the last).
std::vector<uint8_t> Rle8Bmp() {
    std::vector<uint8_t> data;
    for (uint32_t y = 0; y < kSide; y++) data.insert(data.end(), {200, 1, 255, 2, 0, uint8_t(y + 1 < kSide ? 0 : 1)});
    std::vector<uint8_t> b = {'B', 'M'};
    const uint32_t offset = 14 + 40 + 256 * 4;
    Put32LE(&b, offset + uint32_t(data.size()));
    Put32LE(&b, 0);
    Put32LE(&b, offset);
    for (const uint32_t v : {40u, kSide, kSide}) Put32LE(&b, v);
    Put16LE(&b, 1);
    Put16LE(&b, 8);
    for (const uint32_t v : {1u, uint32_t(data.size()), 2835u, 2835u, 256u, 0u}) Put32LE(&b, v);
    for (uint32_t i = 0; i < 256; i++) b.insert(b.end(), {uint8_t(i * 16), uint8_t(i * 32), uint8_t(i * 48), 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A ByteRun1 BODY of kSide rows: each plane row runs of 128 bytes of the
// plane's byte.
std::vector<uint8_t> PlaneRuns(const std::vector<uint8_t>& planeBytes) {
    std::vector<uint8_t> body;
    for (uint32_t y = 0; y < kSide; y++) {
        for (const uint8_t byte : planeBytes) {
            for (uint32_t run = 0; run < kSide / 8 / 128; run++) body.insert(body.end(), {0x81, byte});
        }
    }
    return body;
}

// A PNG of kSide x kSide RGBA pixels of 0x112233, opaque.
std::vector<uint8_t> RgbaPng() {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        Put32BE(&png, uint32_t(data.size()));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        Put32BE(&png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
    };
    std::vector<uint8_t> header;
    Put32BE(&header, kSide);
    Put32BE(&header, kSide);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    std::vector<uint8_t> row(1 + size_t(kSide) * 4), packed;
    const uint8_t pixel[4] = {0x11, 0x22, 0x33, 0xFF};
    for (size_t x = 0; x < kSide; x++) std::memcpy(&row[1 + 4 * x], pixel, 4);
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(1 << 16);
    for (uint32_t y = 0; y <= kSide; y++) {
        z.next_in = row.data();
        z.avail_in = y < kSide ? uInt(row.size()) : 0;
        const int flush = y < kSide ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// Pictures of 2^28 pixels (1 GB at 4 bytes a pixel) hold their pixels
// once: the readers convert row by row and the brush or BGPic is made from
// pixels given back as they are read. Each load once held its picture
// twice or three times (2.1 GB for the first two files, 3.2 GB for the
// PNG). The peaks are the Release build's: the sanitizer's allocator keeps
// freed memory in quarantine and adds shadow memory, so its numbers say
// nothing about the player's.
TEST(LimitsRun, PicturesAtThePixelLimitAreHeldOnce) {
    if (kSanitized) GTEST_SKIP() << "peak memory is measured in the Release build";
    vltest::TempDir temp("vllimitspeak");
    const std::string& dir = temp.path();
    Write(dir + "/rle8.bmp", Rle8Bmp());
    Write(dir + "/one.iff", vltest::IffPicture("ILBM", kSide, kSide, 1, 1, PlaneRuns({0xF0})));
    std::vector<uint8_t> red(24, 0);
    std::fill(red.begin(), red.begin() + 8, 0xFF);
    Write(dir + "/deep.iff", vltest::IffPicture("ILBM", kSide, kSide, 24, 1, PlaneRuns(red)));
    Write(dir + "/rgba.png", RgbaPng());
    const struct {
        const char* name;
        std::string program;
        std::string printed;
    } cases[] = {
        {"an RLE8 BMP", Call("loadbrush", {"#1", "\"rle8.bmp\""}) + PrintBrushPixel(300, kSide - 1),
         "pixel 6307872"},  // 0x604020
        {"a one-plane ILBM", Call("loadbrush", {"#1", "\"one.iff\""}) + PrintBrushPixel(kSide - 5, kSide - 1),
         "pixel 16777215"},
        {"a deep ILBM as a BGPic",
         Call("loadbgpic", {"#2", "\"deep.iff\""}) + Call("debugprint", {"\"pixel loaded\""}), "pixel loaded"},
        {"an RGBA PNG", Call("loadbrush", {"#1", "\"rgba.png\""}) + PrintBrushPixel(kSide - 1, kSide - 1),
         "pixel 1122867"},  // 0x112233
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vlasm::AsmResult chunk =
            vlasm::Assemble(".source \"main\"\n" + c.program + "        RETURN    r0 1\n", "picture.vla");
        ASSERT_TRUE(chunk.ok) << chunk.error;
        WriteApplet(dir, "picture.vla", chunk.bytes, {NavyDisplayNode()});
        const Measured run = RunMeasured(dir, "picture.vla");
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
        EXPECT_GT(run.peakKiB, kGiB);
        EXPECT_LE(run.peakKiB, kGiB * 5 / 4) << run.output;
    }
}

// The frames of an anim layer are held together, so CreateLayer counts
// all that each one holds against 1 GB; what it lets through holds no
// more, the largest counts near the bound included (Release build, as
// above).
TEST(LimitsRun, AnimLayerFramesHoldNoMoreThanTheirBound) {
    if (kSanitized) GTEST_SKIP() << "peak memory is measured in the Release build";
    vltest::TempDir temp("vllimitsframes");
    const std::string& dir = temp.path();
    for (const char* options : {"{frames #1000000}", "{frames #1400000 alphachannel #1}"}) {
        SCOPED_TRACE(options);
        const vlasm::AsmResult chunk = vlasm::Assemble(
            ".source \"main\"\n" + Call("enablelayers", {}) +
                Call("createlayer", {"#0", "#0", "#10", "#10", options}) + Call("debugprint", {"\"made\""}) +
                "        RETURN    r0 1\n",
            "frames.vla");
        ASSERT_TRUE(chunk.ok) << chunk.error;
        WriteApplet(dir, "frames.vla", chunk.bytes, {NavyDisplayNode()});
        const Measured run = RunMeasured(dir, "frames.vla");
        EXPECT_NE(run.output.find("made"), std::string::npos) << run.output;
        EXPECT_LE(run.peakKiB, kGiB) << run.output;
    }
}

}  // namespace
