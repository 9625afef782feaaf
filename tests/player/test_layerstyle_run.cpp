// End to end: the built VantaloomPlayer, headless, styles a brush layer key
// by key (anchor, rotation, scale, transparency, tint, shadow, border and a
// blur filter) and takes the keys off again in reverse, saving the picture
// with SaveSnapshot after every step; and shows that each one-line layer
// command draws the picture of its style table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

constexpr int kSize = 200;

// Builds the table written as "{key value ...}" into register reg; a value
// may be a table itself, built in the registers after reg. Keys are names,
// or numbers for list entries; values are vlasm operands.
std::string BuildTable(const std::string& text, size_t* p, int reg) {
    std::string s = "        NEWTABLE  r" + std::to_string(reg) + "\n";
    ++*p;  // '{'
    while (*p < text.size() && text[*p] != '}') {
        if (text[*p] == ' ') {
            ++*p;
            continue;
        }
        const size_t keyEnd = text.find(' ', *p);
        std::string key = text.substr(*p, keyEnd - *p);
        key = std::isdigit(static_cast<unsigned char>(key[0])) ? "#" + key : "\"" + key + "\"";
        *p = keyEnd + 1;
        std::string value;
        if (text[*p] == '{') {
            s += BuildTable(text, p, reg + 1);
            value = "r" + std::to_string(reg + 1);
        } else {
            const size_t valueEnd = text.find_first_of(" }", *p);
            value = text.substr(*p, valueEnd - *p);
            *p = valueEnd;
        }
        s += "        SETTABLE  r" + std::to_string(reg) + " " + key + " " + value + "\n";
    }
    ++*p;  // '}'
    return s;
}

// A command line (names are lower case in bytecode); arguments from r1 on,
// tables built as above in registers after the last argument.
std::string Cmd(std::string name, const std::vector<std::string>& args) {
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string s = "        GETGLOBAL r0 \"" + name + "\"\n";
    const int scratch = int(args.size()) + 1;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string reg = "r" + std::to_string(i + 1);
        if (!args[i].empty() && args[i][0] == '{') {
            size_t p = 0;
            s += BuildTable(args[i], &p, scratch);
            s += "        MOVE      " + reg + " r" + std::to_string(scratch) + "\n";
        } else {
            s += "        LOADK     " + reg + " " + args[i] + "\n";
        }
    }
    return s + "        CALL      r0 " + std::to_string(args.size() + 1) + " 1\n";
}

std::string Snapshot(const std::string& name) { return Cmd("SaveSnapshot", {"\"" + name + "\"", "#1"}); }

// Brush 1: 40 x 20, red with a white 10 x 4 box drawn inside (in the
// current fill style), so that a blur shows.
std::string RedBrush() {
    return Cmd("CreateBrush", {"#1", "#40", "#20", "#16711680"}) + Cmd("SelectBrush", {"#1"}) +
           Cmd("Box", {"#5", "#5", "#10", "#4", "#16777215"}) + Cmd("EndSelect", {});
}

// Brush 1 shown as layer 1 at (60, 90).
std::string FreshLayer() {
    return Cmd("FreeLayers", {"#0"}) + Cmd("DisplayBrush", {"#1", "#60", "#90"});
}

int RunApplet(const std::string& dir, const std::string& lines, std::string* output) {
    return AssembleAndRun(dir, "styles.vla", ".line 1\n" + lines + "        RETURN    r0 1\n",
                          {DisplayNode(kSize, kSize, 0)}, output);
}

struct Picture {
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * kSize + size_t(x)]; }
    // The box and count of the pixels in the colour (or, with other, of
    // every pixel not in it).
    struct Area {
        int count = 0, x0 = kSize, y0 = kSize, x1 = -1, y1 = -1;
    };
    Area Of(uint32_t colour, bool other = false) const {
        Area a;
        for (int y = 0; y < kSize; y++) {
            for (int x = 0; x < kSize; x++) {
                if ((at(x, y) == colour) == other) continue;
                a.count++;
                a.x0 = std::min(a.x0, x);
                a.y0 = std::min(a.y0, y);
                a.x1 = std::max(a.x1, x);
                a.y1 = std::max(a.y1, y);
            }
        }
        return a;
    }
    bool operator==(const Picture& o) const { return pixels == o.pixels; }
    // How many pixels have some blue.
    int Blue() const {
        int n = 0;
        for (uint32_t p : pixels) n += (p & 0xFF) != 0;
        return n;
    }
};

Picture Load(const std::string& dir, const std::string& name) {
    Picture p;
    int w = 0, h = 0;
    EXPECT_TRUE(ReadBmp(dir + "/" + name, &w, &h, &p.pixels)) << name;
    EXPECT_EQ(w, kSize) << name;
    EXPECT_EQ(h, kSize) << name;
    if (p.pixels.size() != size_t(kSize) * kSize) p.pixels.assign(size_t(kSize) * kSize, 0);
    return p;
}

constexpr uint32_t kRed = 0xFF0000;

TEST(LayerStyleRun, ABrushLayerStyledAndUnstyledKeyByKey) {
    vltest::TempDir temp("vllayerstylerun");
    const std::string& dir = temp.path();
    // The keys put on one by one, and the tables that take each off again.
    const struct {
        const char* on;
        const char* off;
    } steps[] = {
        {"{anchorx #0.5 anchory #0.5}", "{anchorx #0 anchory #0}"},
        {"{rotate #90}", "{rotate #0}"},
        {"{scalex #2}", "{scalex #1}"},
        {"{transparency #128}", "{transparency #0}"},
        {"{tint #128 tintcolor #65280}", "{tint #0}"},
        {"{shadow #1 shadowcolor #2164260608 shadowsize #6 shadowradius #2}", "{shadow #0}"},
        {"{border #1 bordercolor #255 bordersize #3}", "{border #0}"},
        {"{filters {0 {name \"blur\"}}}", "{filters {0 {name \"blur\" disable #1}}}"},
    };
    constexpr int kSteps = int(std::size(steps));
    std::string lines = Cmd("EnableLayers", {}) + RedBrush() +
                        Cmd("DisplayBrush", {"#1", "#60", "#90"}) + Snapshot("on0.bmp");
    for (int i = 0; i < kSteps; i++) {
        lines += Cmd("SetLayerStyle", {"#1", steps[i].on}) + Snapshot("on" + std::to_string(i + 1) + ".bmp");
    }
    for (int i = kSteps - 1; i >= 0; i--) {
        lines += Cmd("SetLayerStyle", {"#1", steps[i].off}) + Snapshot("off" + std::to_string(i) + ".bmp");
    }
    std::string output;
    ASSERT_EQ(RunApplet(dir, lines, &output), 0) << output;

    std::vector<Picture> on;
    for (int i = 0; i <= kSteps; i++) on.push_back(Load(dir, "on" + std::to_string(i) + ".bmp"));
    // Each key changes the picture; taking it off brings back the one before.
    for (int i = 0; i < kSteps; i++) {
        EXPECT_FALSE(on[i + 1] == on[i]) << steps[i].on;
        EXPECT_TRUE(Load(dir, "off" + std::to_string(i) + ".bmp") == on[i]) << steps[i].off;
    }
    const auto expectBox = [](const Picture::Area& a, int x0, int y0, int x1, int y1, const char* what) {
        EXPECT_NEAR(a.x0, x0, 1) << what;
        EXPECT_NEAR(a.y0, y0, 1) << what;
        EXPECT_NEAR(a.x1, x1, 1) << what;
        EXPECT_NEAR(a.y1, y1, 1) << what;
    };
    Picture::Area a = on[0].Of(kRed);
    const int red = a.count;
    EXPECT_GT(red, 40 * 20 - 10 * 4 - 1);
    expectBox(a, 60, 90, 99, 109, "plain");
    // The anchor moves the layer so that its centre sits at (60, 90).
    a = on[1].Of(kRed);
    EXPECT_EQ(a.count, red);
    expectBox(a, 40, 80, 79, 99, "anchored");
    // Turned a quarter about the centre: 20 wide, 40 high; twice as long
    // before the turn: 80 high. Both about the anchor point.
    const auto expectAbout = [](const Picture::Area& a, int w, int h, const char* what) {
        EXPECT_EQ(a.x1 - a.x0 + 1, w) << what;
        EXPECT_EQ(a.y1 - a.y0 + 1, h) << what;
        EXPECT_NEAR((a.x0 + a.x1 + 1) / 2.0, 60, 2) << what;
        EXPECT_NEAR((a.y0 + a.y1 + 1) / 2.0, 90, 2) << what;
    };
    expectAbout(on[2].Of(kRed), 20, 40, "turned");
    expectAbout(on[3].Of(kRed), 20, 80, "scaled");
    // Half transparent over black: half red.
    EXPECT_EQ(on[4].Of(kRed).count, 0);
    const uint32_t faded = on[4].at(60, 90);
    EXPECT_NEAR(int(faded >> 16), 0x80, 2);
    EXPECT_EQ(faded & 0xFFFF, 0u);
    // The tint brings in green.
    EXPECT_GT(on[5].at(60, 90) >> 8 & 0xFF, 0u);
    // The shadow reaches past the layer to the south-east, the border
    // around it; the blur spreads the whole.
    const Picture::Area tinted = on[5].Of(0, true), shadowed = on[6].Of(0, true), bordered = on[7].Of(0, true),
                        blurred = on[8].Of(0, true);
    EXPECT_GT(shadowed.x1, tinted.x1);
    EXPECT_GT(shadowed.y1, tinted.y1);
    EXPECT_LT(bordered.x0, shadowed.x0);
    EXPECT_LT(bordered.y0, shadowed.y0);
    EXPECT_GT(on[7].Blue(), on[6].Blue() + 100) << "the blue border";
    EXPECT_LE(blurred.x0, bordered.x0);
    EXPECT_GE(blurred.x1, bordered.x1);
}

TEST(LayerStyleRun, OneLineCommandsDrawTheirStyleTables) {
    vltest::TempDir temp("vllayercmdrun");
    const std::string& dir = temp.path();
    const struct {
        std::string command;
        std::vector<std::string> args;
        std::string table;
    } cases[] = {
        {"SetLayerFilter", {"#1", "{0 {name \"blur\"}}"}, "{filters {0 {name \"blur\"}}}"},
        {"SetLayerAnchor", {"#1", "#0.5", "#0.5"}, "{anchorx #0.5 anchory #0.5}"},
        {"TransformLayer", {"#1", "#1", "#0.5", "#0", "#1"}, "{transform {0 #1 1 #0.5 2 #0 3 #1}}"},
        {"RotateLayer", {"#1", "#30"}, "{rotate #30}"},
        {"ScaleLayer", {"#1", "#60", "#30"}, "{width #60 height #30}"},
        {"SetLayerTint", {"#1", "#65280", "#128"}, "{tintcolor #65280 tint #128}"},
        {"SetLayerLight", {"#1", "#65280", "#128"}, "{tintcolor #65280 tint #128}"},
        {"SetLayerTransparency", {"#1", "#100"}, "{transparency #100}"},
    };
    std::string lines = Cmd("EnableLayers", {}) + RedBrush() +
                        FreshLayer() + Snapshot("plain.bmp");
    for (size_t i = 0; i < std::size(cases); i++) {
        const std::string n = std::to_string(i);
        lines += FreshLayer() + Cmd(cases[i].command, cases[i].args) + Snapshot("command" + n + ".bmp");
        lines += FreshLayer() + Cmd("SetLayerStyle", {"#1", cases[i].table}) + Snapshot("table" + n + ".bmp");
    }
    std::string output;
    ASSERT_EQ(RunApplet(dir, lines, &output), 0) << output;
    const Picture plain = Load(dir, "plain.bmp");
    for (size_t i = 0; i < std::size(cases); i++) {
        const std::string n = std::to_string(i);
        const Picture command = Load(dir, "command" + n + ".bmp");
        EXPECT_FALSE(command == plain) << cases[i].command;
        EXPECT_TRUE(command == Load(dir, "table" + n + ".bmp")) << cases[i].command;
    }
}

}  // namespace
