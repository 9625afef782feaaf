// End to end: the built VantaloomPlayer, headless, runs an applet that
// saves its navy display with a brush on it and the brush itself as JPEG,
// ILBM and PNG (and BMP, the reference), loads ppmtoilbm's HAM6 and HAM8
// pictures as brushes, puts a brush on the clipboard and takes it off, takes
// an ILBM put on the clip as a brush, and writes every format to /dev/full.
// cjpeg, djpeg, ilbmtoppm, pngcheck and ImageMagick read what it wrote.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/netpbm.h"
#include "support/runcapture.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"
#include "vm/errcodes.h"

namespace {

std::string Print(const std::string& row) {
    return "        GETGLOBAL r0 \"debugprint\"\n        LOADK     r1 \"" + row +
           "\"\n        GETGLOBAL r2 \"getlasterror\"\n        CALL      r2 1 2\n        CALL      r0 3 1\n";
}

// GetClipboard; prints "<row> <kind>" and saves the new brush as BMP.
std::string ClipToBmp(const std::string& row, const std::string& bmp) {
    return "        GETGLOBAL r0 \"getclipboard\"\n        CALL      r0 1 3\n"
           "        GETGLOBAL r2 \"debugprint\"\n        LOADK     r3 \"" + row + "\"\n        MOVE      r4 r0\n"
           "        CALL      r2 3 1\n        GETGLOBAL r2 \"savebrush\"\n        MOVE      r3 r1\n"
           "        LOADK     r4 \"" + bmp + "\"\n        CALL      r2 3 1\n";
}

std::vector<uint32_t> MagickRGB(const std::string& path) {
    std::string rgba;
    EXPECT_TRUE(vltest::RunCapture({"/usr/bin/convert", path, "-depth", "8", "rgba:-"}, &rgba)) << path;
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + i;
        EXPECT_EQ(p[3], 255) << path;
        out.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return out;
}

TEST(CodecsRun, SnapshotsBrushesHamPicturesAndTheClipboard) {
    vltest::TempDir temp("vlcodecsrun");
    const std::string& dir = temp.path();
    auto path = [&](const std::string& name) { return dir + "/" + name; };
    auto tool = [&](const std::vector<std::string>& args, const std::string& out) {
        std::string bytes;
        ASSERT_TRUE(vltest::RunCapture(args, &bytes)) << args[0];
        std::ofstream(path(out), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    std::mt19937 rng(3);
    std::vector<uint32_t> noise(29 * 13), few(29 * 13);
    for (auto& c : noise) c = rng() & 0xFFFFFF;
    for (auto& c : few) c = (rng() % 6) * 0x2A1B0Cu;
    ASSERT_TRUE(vltest::WritePPM(path("noise.ppm"), 29, 13, noise));
    ASSERT_TRUE(vltest::WritePPM(path("few.ppm"), 29, 13, few));
    tool({"/usr/bin/ppmtoilbm", "-ham6", path("noise.ppm")}, "ham6.iff");
    tool({"/usr/bin/ppmtoilbm", "-ham8", path("noise.ppm")}, "ham8.iff");
    tool({"/usr/bin/ppmtoilbm", path("few.ppm")}, "few.iff");

    std::string program = ".line 1\n" + Call("exitonerror", {"#0"});
    program += Call("createbrush", {"#1", "#24", "#16", "#16711680"});
    program += Call("writebrushpixel", {"#1", "#0", "#0", "#0"});
    program += Call("writebrushpixel", {"#1", "#1", "#0", "#65280"});
    program += Call("writebrushpixel", {"#1", "#5", "#7", "#1193046"});
    program += Call("displaybrush", {"#1", "#4", "#4"});
    const std::map<std::string, int> formats = {{"bmp", 0}, {"png", 1}, {"jpg", 2}, {"iff", 4}};
    for (const auto& [ext, format] : formats) {
        program += Call("savesnapshot", {"\"snap." + ext + "\"", "#1", "#" + std::to_string(format)}) + Print("snap");
        program += Call("savebrush", {"#1", "\"brush." + ext + "\"", "#0", "#" + std::to_string(format)}) +
                   Print("brush");
    }
    for (const char* ham : {"ham6", "ham8"}) {
        program += Call("loadbrush", {ham[3] == '6' ? "#3" : "#4", "\"" + std::string(ham) + ".iff\""}) + Print(ham);
        program += Call("savebrush", {ham[3] == '6' ? "#3" : "#4", "\"" + std::string(ham) + ".bmp\""});
    }
    program += Call("setclipboard", {"#2", "#1"}) + Print("setclipboard");
    program += ClipToBmp("clip", "clip.bmp");
    // An ILBM put on the clip by the script through the pseudo file.
    program += "        GETGLOBAL r0 \"stringtofile\"\n        GETGLOBAL r1 \"filetostring\"\n"
               "        LOADK     r2 \"few.iff\"\n        CALL      r1 2 2\n        LOADK     r2 \":::clipboard\"\n"
               "        CALL      r0 3 1\n";
    program += ClipToBmp("fewclip", "few.bmp");
    for (int format : {0, 1, 2, 3, 4}) {
        program += Call("savesnapshot", {"\"/dev/full\"", "#1", "#" + std::to_string(format)}) +
                   Print("full" + std::to_string(format));
    }
    program += "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "codecs.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "codecs.vla", chunk.bytes, {NavyDisplayNode()});
    std::string output;
    ASSERT_EQ(RunHeadlessPlayer(dir, "codecs.vla", &output), 0) << output;
    std::string expected;
    for (size_t i = 0; i < formats.size(); i++) expected += "snap 0\nbrush 0\n";
    expected += "ham6 0\nham8 0\nsetclipboard 0\nclip 2\nfewclip 2\n";
    for (int format = 0; format < 5; format++) {
        expected += "full" + std::to_string(format) + " " + std::to_string(ERR_WRITE) + "\n";
    }
    EXPECT_EQ(output, expected);

    for (const char* name : {"snap", "brush"}) {
        SCOPED_TRACE(name);
        const std::string base = path(name);
        int w = 0, h = 0;
        std::vector<uint32_t> bmp;
        ASSERT_TRUE(ReadBmp(base + ".bmp", &w, &h, &bmp));
        // JPEG: cjpeg's bytes of the same pixels at the default quality 90,
        // which djpeg reads.
        ASSERT_TRUE(vltest::WritePPM(base + ".ppm", w, h, bmp));
        std::string cjpeg, jpeg;
        ASSERT_TRUE(vltest::RunCapture({"/usr/bin/cjpeg", "-quality", "90", base + ".ppm"}, &cjpeg));
        ASSERT_TRUE(vltest::RunCapture({"/bin/cat", base + ".jpg"}, &jpeg));
        EXPECT_EQ(jpeg, cjpeg);
        vltest::Pnm djpeg;
        ASSERT_TRUE(vltest::RunPnm({"/usr/bin/djpeg", base + ".jpg"}, &djpeg));
        EXPECT_EQ(djpeg.width, w);
        EXPECT_EQ(djpeg.height, h);
        // ILBM: ilbmtoppm's colours.
        vltest::Pnm ilbm;
        ASSERT_TRUE(vltest::RunPnm({"/usr/bin/ilbmtoppm", base + ".iff"}, &ilbm));
        EXPECT_EQ(ilbm.colours, bmp);
        // PNG: pngcheck and ImageMagick.
        std::string check;
        EXPECT_TRUE(vltest::RunCapture({"/usr/bin/pngcheck", base + ".png"}, &check)) << check;
        EXPECT_EQ(MagickRGB(base + ".png"), bmp);
    }

    // HAM brushes: HAM8 is ilbmtoppm's; HAM6 ilbmtoppm's in every high
    // nibble, the loader widening a changed channel by repeating it.
    for (const char* ham : {"ham6", "ham8"}) {
        SCOPED_TRACE(ham);
        int w = 0, h = 0;
        std::vector<uint32_t> bmp;
        ASSERT_TRUE(ReadBmp(path(std::string(ham) + ".bmp"), &w, &h, &bmp));
        vltest::Pnm netpbm;
        ASSERT_TRUE(vltest::RunPnm({"/usr/bin/ilbmtoppm", path(std::string(ham) + ".iff")}, &netpbm));
        ASSERT_EQ(bmp.size(), netpbm.colours.size());
        for (size_t i = 0; i < bmp.size(); i++) {
            if (ham[3] == '8') ASSERT_EQ(bmp[i], netpbm.colours[i]) << i;
            else ASSERT_EQ(bmp[i] & 0xF0F0F0, netpbm.colours[i] & 0xF0F0F0) << i;
        }
    }

    // The clipboard: the brush came back; the ILBM on the clip became one.
    int w = 0, h = 0;
    std::vector<uint32_t> brush, clip, fewClip;
    ASSERT_TRUE(ReadBmp(path("brush.bmp"), &w, &h, &brush));
    ASSERT_TRUE(ReadBmp(path("clip.bmp"), &w, &h, &clip));
    EXPECT_EQ(clip, brush);
    ASSERT_TRUE(ReadBmp(path("few.bmp"), &w, &h, &fewClip));
    EXPECT_EQ(fewClip, few);
}

}  // namespace
