// End to end: the built VantaloomPlayer, headless, runs an applet that
// draws into selected brushes, a selected BGPic, selected masks in every
// mask mode and selected alpha channels at three alpha intensities, and
// saves what it made with SaveSnapshot and SaveBrush; the pictures are
// checked pixel by pixel.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "platform/picture.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kMagenta = 0xFF00FF;

std::string N(int64_t n) { return "#" + std::to_string(n); }
std::string S(const std::string& s) { return "\"" + s + "\""; }

// The pixels of a picture file the player wrote, as 0xAARRGGBB.
std::vector<uint32_t> LoadArgb(const std::string& path, int32_t* w, int32_t* h) {
    vlPictureData* picture = nullptr;
    int32_t alpha = 0;
    std::vector<uint32_t> out;
    if (LoadPicture(path.c_str(), nullptr, -1, 0, &picture, nullptr, nullptr, w, h, &alpha) != 0) return out;
    out.assign(picture->pixels, picture->pixels + size_t(*w) * size_t(*h));
    FreeImageData(picture);
    return out;
}

TEST(SelectRun, DrawingIntoSelectedObjects) {
    vltest::TempDir temp("vlselectrun");
    const std::string& dir = temp.path();
    const int kModes = 6;
    const int kPlainSource = 14, kMaskedSource = 12;
    const int intensities[] = {255, 64, -1};

    std::string p = ".line 1\n";
    auto call = [&](const std::string& name, const std::vector<std::string>& args) { p += Call(name, args); };
    auto drawInto = [&](const char* select, int target, int source, int x, int y) {
        call(select, {N(target)});
        call("displaybrush", {N(source), N(x), N(y)});
        call("endselect", {});
    };
    auto clear = [&] { call("displaybgpicpart", {"#-1", "#0", "#0", "#64", "#48"}); };
    // 1. A brush drawn into, then shown.
    call("createbrush", {"#1", "#8", "#8", N(kGreen)});
    call("createbrush", {"#2", "#2", "#2", N(kRed)});
    drawInto("selectbrush", 1, 2, 3, 3);
    call("displaybrush", {"#1", "#10", "#10"});
    call("savesnapshot", {S("c1.bmp"), "#1"});
    call("savebrush", {"#1", S("b1.bmp")});
    // 2. A BGPic at twice its size: a selection without drawing, then one
    // with a brush drawn at its corner; its part shown each time.
    call("createbgpic", {"#5", "#16", "#16", N(kGreen)});
    call("scalebgpic", {"#5", "#32", "#32"});
    call("selectbgpic", {"#5", "#0"});
    call("endselect", {});
    clear();
    call("displaybgpicpart", {"#5", "#0", "#0", "#32", "#32", "#0", "#0"});
    call("savesnapshot", {S("c2.bmp"), "#1"});
    call("selectbgpic", {"#5", "#0"});
    call("displaybrush", {"#2", "#0", "#0"});
    call("endselect", {});
    clear();
    call("displaybgpicpart", {"#5", "#0", "#0", "#32", "#32", "#0", "#0"});
    call("savesnapshot", {S("c3.bmp"), "#1"});
    // 3. Masks. Brush 10 is 8 x 4, columns 0-3 blue and invisible, 4-7
    // yellow; sources: plain 4 x 4, and 4 x 4 with columns 0-1 visible.
    call("createbrush", {"#11", "#4", "#4", N(kBlue)});
    call("createbrush", {"#13", "#2", "#4", N(kBlue)});
    call("createbrush", {N(kMaskedSource), "#4", "#4", N(kYellow)});
    drawInto("selectbrush", kMaskedSource, 13, 2, 0);
    call("setbrushtransparency", {N(kMaskedSource), N(kBlue)});
    call("createbrush", {N(kPlainSource), "#4", "#4", N(kYellow)});
    for (int mode = 0; mode < kModes; mode++) {
        for (int source : {kPlainSource, kMaskedSource}) {
            call("createbrush", {"#10", "#8", "#4", N(kYellow)});
            drawInto("selectbrush", 10, 11, 0, 0);
            call("setbrushtransparency", {"#10", N(kBlue)});
            call("setmaskmode", {N(mode)});
            drawInto("selectmask", 10, source, 2, 0);
            call("savebrush", {"#10", S("m" + std::to_string(mode) + "_" + std::to_string(source) + ".bmp"),
                               N(kMagenta)});
        }
    }
    call("setmaskmode", {"#0"});
    // 4. Alpha channels. Source 21 is 4 x 4 red, alpha 200 in columns 0-1
    // and 255 elsewhere; brush 20, 8 x 4 without planes, takes it at x 2.
    call("createbrush", {"#21", "#4", "#4", N(kRed)});
    call("createbrush", {"#22", "#2", "#4", N(kRed)});
    call("setalphaintensity", {"#200"});
    drawInto("selectalphachannel", 21, 22, 0, 0);
    for (int i = 0; i < 3; i++) {
        call("createbrush", {"#20", "#8", "#4", N(kRed)});
        call("setalphaintensity", {N(intensities[i])});
        drawInto("selectalphachannel", 20, 21, 2, 0);
        call("savebrush", {"#20", S("a" + std::to_string(i) + ".png"), "#-1", "#1"});
    }
    p += "        RETURN    r0 1\n";

    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + p, "select.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "select.vla", chunk.bytes, {NavyDisplayNode()});
    std::string output;
    ASSERT_EQ(RunHeadlessPlayer(dir, "select.vla", &output), 0) << output;
    EXPECT_EQ(output, "");

    // Pictures: expected colour of each pixel by a function of x, y.
    auto check = [&](const std::string& file, int wantW, int wantH, auto want) {
        SCOPED_TRACE(file);
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        ASSERT_TRUE(ReadBmp(dir + "/" + file, &w, &h, &px));
        ASSERT_EQ(w, wantW);
        ASSERT_EQ(h, wantH);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) ASSERT_EQ(px[size_t(y * w + x)], uint32_t(want(x, y))) << x << "," << y;
        }
    };
    auto inside = [](int x, int y, int x0, int y0, int w, int h) { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; };
    check("c1.bmp", 64, 48, [&](int x, int y) {
        return inside(x, y, 13, 13, 2, 2) ? kRed : inside(x, y, 10, 10, 8, 8) ? kGreen : kNavy;
    });
    check("b1.bmp", 8, 8, [&](int x, int y) { return inside(x, y, 3, 3, 2, 2) ? kRed : kGreen; });
    check("c2.bmp", 64, 48, [&](int x, int y) { return inside(x, y, 0, 0, 32, 32) ? kGreen : kNavy; });
    check("c3.bmp", 64, 48, [&](int x, int y) {
        return inside(x, y, 0, 0, 4, 4) ? kRed : inside(x, y, 0, 0, 32, 32) ? kGreen : kNavy;
    });
    // Visible columns of brush 10 after each mask mode, by source. Before:
    // 4-7; the plain source covers 2-5 as all set, the masked one sets 2-3.
    const uint8_t visible[kModes][2] = {
        {0xFC, 0xFC},  // MASKVISIBLE: target | source
        {0xC0, 0xF0},  // MASKINVISIBLE: target & ~source
        {0xFC, 0xCC},  // MASKVANILLACOPY: the source inside 2-5
        {0xCC, 0xFC},  // MASKXOR
        {0xF0, 0xC0},  // MASKAND: a plain rectangle changes nothing
        {0xFC, 0xFC},  // MASKOR
    };
    for (int mode = 0; mode < kModes; mode++) {
        for (int s = 0; s < 2; s++) {
            const std::string file =
                "m" + std::to_string(mode) + "_" + std::to_string(s == 0 ? kPlainSource : kMaskedSource) + ".bmp";
            check(file, 8, 4, [&](int x, int) {
                // Bit x of the byte, column 0 the least significant.
                if (!((visible[mode][s] >> x) & 1)) return kMagenta;
                return x < 4 ? kBlue : kYellow;
            });
        }
    }
    // Alpha of brush 20 by column: 255 at first; the source's columns 2-5
    // take the intensity, or with -1 the source's own alpha.
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(intensities[i]);
        int32_t w = 0, h = 0;
        const std::vector<uint32_t> px = LoadArgb(dir + "/a" + std::to_string(i) + ".png", &w, &h);
        ASSERT_EQ(w, 8);
        ASSERT_EQ(h, 4);
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 8; x++) {
                uint32_t alpha = 255;
                if (x >= 2 && x < 6) alpha = intensities[i] >= 0 ? uint32_t(intensities[i]) : (x < 4 ? 200u : 255u);
                EXPECT_EQ(px[size_t(y * 8 + x)], alpha << 24 | kRed) << x << "," << y;
            }
        }
    }
}

}  // namespace
