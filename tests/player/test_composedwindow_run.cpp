// End to end: the built VantaloomPlayer, headless, changes displays with
// layers on them (their size and scaling after selections, Cls, a new
// BGPic, refresh suspended, layers selected for drawing, text at the
// picture's edge) and the window it shows (SaveSnapshot #SNAPWINDOW) must
// be what the display composes (#SNAPDISPLAY, scaled as the window scales
// it) or the picture known to be right. CTest runs the suite with the
// composition put off and with every area composed at once; the player's
// output must stay empty (a sanitizer report would land there).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/tempdir.h"

namespace composedwindow {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

std::string N(int64_t n) { return "#" + std::to_string(n); }
std::string Snap(const std::string& file, int type) { return Call("savesnapshot", {"\"" + file + "\"", N(type)}); }
// The window, then the display's picture.
std::string Snaps(const std::string& name) { return Snap(name + "_w.bmp", 0) + Snap(name + "_d.bmp", 1); }

struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Picture Load(const std::string& dir, const std::string& file) {
    Picture p;
    EXPECT_TRUE(ReadBmp(dir + "/" + file, &p.w, &p.h, &p.px)) << file;
    return p;
}

// Runs the lines on display 1 (w x h, navy); false when the player failed
// or said anything.
bool RunScene(const std::string& dir, const std::string& name, int w, int h, const std::string& lines) {
    std::string output;
    const int status = AssembleAndRun(dir, name + ".vla", ".line 1\n" + lines + "        RETURN    r0 1\n",
                                      {NavyDisplayNode(w, h)}, &output);
    EXPECT_EQ(status, 0) << name << ": " << output;
    EXPECT_EQ(output, "") << name;
    return status == 0 && output.empty();
}

// The pixels where the window differs from the display's picture shown at
// scale times its size (each pixel a scale x scale block); -1 when the
// sizes do not fit.
int Differences(const std::string& dir, const std::string& name, int scale) {
    const Picture window = Load(dir, name + "_w.bmp"), display = Load(dir, name + "_d.bmp");
    if (window.w != display.w * scale || window.h != display.h * scale) return -1;
    int n = 0;
    for (int y = 0; y < window.h; y++) {
        for (int x = 0; x < window.w; x++) n += window.at(x, y) != display.at(x / scale, y / scale);
    }
    return n;
}

// The pixels of a picture that differ from want(x, y).
template <class Want>
int Wrong(const Picture& p, Want want) {
    int n = 0;
    for (int y = 0; y < p.h; y++) {
        for (int x = 0; x < p.w; x++) n += p.at(x, y) != uint32_t(want(x, y));
    }
    return n;
}

bool Inside(int x, int y, int x0, int y0, int w, int h) { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }

// Runs the lines on a 160 x 120 display 1 in a folder of their own, then
// takes the window and the display's picture: the pixels where they differ
// (scale as in Differences), or -2 when the player failed.
int SceneDifferences(const std::string& name, const std::string& lines, int scale) {
    vltest::TempDir temp("vlcomposed" + name);
    if (!RunScene(temp.path(), name, 160, 120, lines + Snaps(name))) return -2;
    return Differences(temp.path(), name, scale);
}

// Automatic scaling to twice the picture's size.
std::string AutoScaleTwice() {
    return Call("setdisplayattributes", {"{scalemode #1 scalewidth #320 scaleheight #240}"});
}
// Brush 1, 20 x 15 green.
std::string GreenBrush() { return Call("createbrush", {"#1", "#20", "#15", N(kGreen)}); }

// A gradient BGPic shown with layers on; with layer, brush 1 (20 x 15
// green) as layer 1 over it.
std::string Gradient(bool layer) {
    std::string s = Call("creategradientbgpic", {"#4", "#2", N(kRed), N(kBlue), "#160", "#120"}) +
                    Call("displaybgpic", {"#4"}) + Call("enablelayers", {}) + GreenBrush();
    if (layer) s += Call("displaybrush", {"#1", "#10", "#10"});
    return s + Call("vwait", {});
}

// A new picture size or scaling after a selection of any kind (ended, or
// still going on), with a layer change still to be composed, or with no
// layer yet: the window shows the whole new picture, nothing of the old,
// also once a layer is added.
TEST(ComposedWindowRun, ASizeOrScaleChangeAfterASelectionShowsTheNewPicture) {
    const std::string resize = Call("changedisplaysize", {"#200", "#150"});
    const std::string autoScale = AutoScaleTwice();
    const struct {
        const char* name;
        std::string select;
        bool endedFirst;
        std::string change;
        int scale;
        bool layer;
    } cases[] = {
        {"brush", Call("selectbrush", {"#2"}), true, resize, 1, true},
        {"mask", Call("selectmask", {"#2"}), true, resize, 1, true},
        {"alpha", Call("selectalphachannel", {"#2"}), true, resize, 1, true},
        {"layer", Call("selectlayer", {"#1"}), true, resize, 1, true},
        {"bgpic", Call("selectbgpic", {"#3", "#0"}), true, resize, 1, true},
        {"active", Call("selectbrush", {"#2"}), false, resize, 1, true},
        {"autoscale", Call("selectbrush", {"#2"}), true, autoScale, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pending = c.layer ? Call("translatelayer", {"#1", "#5", "#5"}) : "";
        std::string lines = Call("createbrush", {"#2", "#8", "#8", N(kRed)}) +
                            Call("createbgpic", {"#3", "#16", "#16", N(kBlue)}) + Gradient(c.layer);
        if (!c.endedFirst) lines += pending;
        lines += c.select;
        if (c.endedFirst) lines += Call("endselect", {}) + pending;
        lines += c.change;
        if (!c.endedFirst) lines += Call("endselect", {});
        // A layer added after the change is composed into what was shown.
        lines += Call("displaybrush", {"#1", "#60", "#50"}) + Call("vwait", {});
        EXPECT_EQ(SceneDifferences(c.name, lines, c.scale), 0);
    }
}

// A scale change while a selection holds the double buffer of an
// auto-scaled display: the picture shown afterwards has the new size.
TEST(ComposedWindowRun, AScaleChangeWithTheDoubleBufferHeldByASelection) {
    vltest::TempDir temp("vlcomposeddouble");
    const std::string& dir = temp.path();
    const std::string lines =
        AutoScaleTwice() + Call("createbrush", {"#2", "#8", "#8", N(kBlue)}) + Call("begindoublebuffer", {}) +
        Call("box", {"#10", "#10", "#50", "#40", N(kRed)}) + Call("flip", {}) + Call("selectbrush", {"#2"}) +
        Call("setdisplayattributes", {"{scalewidth #480 scaleheight #360}"}) + Call("endselect", {}) +
        Call("box", {"#60", "#60", "#20", "#20", N(kGreen)}) + Call("flip", {}) + Snaps("double");
    ASSERT_TRUE(RunScene(dir, "double", 160, 120, lines));
    // The display's picture is the double buffer's work bitmap at the new
    // scale size.
    EXPECT_EQ(Differences(dir, "double", 1), 0);
    const Picture window = Load(dir, "double_w.bmp");
    EXPECT_EQ(window.w, 480);
    EXPECT_EQ(window.h, 360);
}

// Layer scaling asked for while the display double-buffers, or while a
// selection holds its double buffer, is refused (layers cannot come on
// then) and leaves the display as it was: a picture drawn afterwards and
// flipped is shown unscaled, and no layer is left behind.
TEST(ComposedWindowRun, LayerScalingWhileDoubleBufferingIsRefused) {
    const std::string printError = "        GETGLOBAL r0 \"debugprint\"\n        GETGLOBAL r1 \"getlasterror\"\n"
                                   "        CALL      r1 1 0\n        CALL      r0 0 1\n";
    const std::string layerScale = Call("setdisplayattributes", {"{scalemode #2 scalewidth #176 scaleheight #280}"});
    const struct {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"doublebuffer", "", ""},
        {"selection", Call("createbrush", {"#2", "#8", "#8", N(kBlue)}) + Call("selectbrush", {"#2"}),
         Call("endselect", {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir temp(std::string("vlcomposedrefused") + c.name);
        const std::string lines = Call("exitonerror", {"#0"}) + Call("begindoublebuffer", {}) + c.before +
                                  layerScale + printError + c.after +
                                  Call("box", {"#0", "#0", "#160", "#120", N(kNavy)}) +
                                  Call("textout", {"#20", "#-60000", "\"Lorem ipsum\""}) +
                                  Call("box", {"#10", "#10", "#30", "#20", N(kGreen)}) + Call("flip", {}) +
                                  Call("enddoublebuffer", {}) + Snaps("refused");
        std::string output;
        const int status = AssembleAndRun(temp.path(), "refused.vla", ".line 1\n" + lines + "        RETURN    r0 1\n",
                                          {NavyDisplayNode(160, 120)}, &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "1229\n") << "ERR_ENDDOUBLEBUFFER, and nothing else said";
        EXPECT_EQ(Differences(temp.path(), "refused", 1), 0) << "the window shows the display unscaled";
    }
}

// A display that scales its layers: the window shows the layers rendered
// at the scale size, and the display's picture is the BGPic at its own
// size with its layers as they are unscaled, whether the scale size is
// larger or smaller than the picture.
TEST(ComposedWindowRun, SnapshotsOfALayerScaledDisplay) {
    vltest::TempDir temp("vlcomposedlayersnap");
    const std::string& dir = temp.path();
    const struct {
        const char* name;
        int scaleW, scaleH;
    } cases[] = {{"larger", 320, 240}, {"smaller", 80, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lines =
            Call("setdisplayattributes", {"{scalemode #2 scalewidth " + N(c.scaleW) + " scaleheight " + N(c.scaleH) +
                                          "}"}) +
            GreenBrush() + Call("displaybrush", {"#1", "#40", "#30"}) + Call("vwait", {}) + Snaps(c.name);
        if (!RunScene(dir, c.name, 160, 120, lines)) continue;
        const Picture window = Load(dir, std::string(c.name) + "_w.bmp");
        const Picture display = Load(dir, std::string(c.name) + "_d.bmp");
        EXPECT_EQ(window.w, c.scaleW);
        EXPECT_EQ(window.h, c.scaleH);
        ASSERT_EQ(display.w, 160);
        ASSERT_EQ(display.h, 120);
        EXPECT_EQ(Wrong(display, [](int x, int y) { return Inside(x, y, 40, 30, 20, 15) ? kGreen : kNavy; }), 0);
        // The window: the same picture at the scale (away from the edges
        // of the scaled brush, where rounding decides).
        const double fx = c.scaleW / 160.0, fy = c.scaleH / 120.0;
        int wrong = 0;
        for (int y = 0; y < window.h; y++) {
            for (int x = 0; x < window.w; x++) {
                const int sx = int(x / fx), sy = int(y / fy);
                if (Inside(sx, sy, 39, 29, 22, 17) && !Inside(sx, sy, 41, 31, 18, 13)) continue;
                wrong += window.at(x, y) != display.at(sx, sy);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A window that reaches past the screen's right and bottom edges: its
// snapshot is what it shows, as the display composes it.
TEST(ComposedWindowRun, SnapshotOfAWindowPastTheScreensEdge) {
    const std::string lines = Call("setdisplayattributes", {"{x #1850 y #1000}"}) +
                              Call("box", {"#100", "#60", "#50", "#50", N(kGreen)}) + Call("vwait", {});
    EXPECT_EQ(SceneDifferences("pastedge", lines, 1), 0);
}

// Cls takes the layers off an auto-scaled display: a later composition
// shows none of them.
TEST(ComposedWindowRun, ClsOnAnAutoScaledDisplayLeavesNoLayerBehind) {
    const std::string lines = AutoScaleTwice() + Call("enablelayers", {}) + GreenBrush() +
                              Call("createbrush", {"#2", "#10", "#10", N(kRed)}) +
                              Call("displaybrush", {"#1", "#10", "#10"}) + Call("displaybrush", {"#1", "#100", "#80"}) +
                              Call("vwait", {}) + Call("cls", {}) + Call("displaybrush", {"#2", "#60", "#60"}) +
                              Call("vwait", {});
    EXPECT_EQ(SceneDifferences("cls", lines, 2), 0);
}

// The window after lines run on a w x h display 1 (ASSERTs inside).
Picture WindowAfter(const std::string& dir, const std::string& name, int w, int h, const std::string& lines) {
    if (!RunScene(dir, name, w, h, lines + Snap(name + ".bmp", 0))) return {};
    return Load(dir, name + ".bmp");
}

// A transformed, tinted layer on a display whose layer scaling is turned
// on and back off (or back to the picture's own size): the layer shows
// tinted once, as on a display that never scaled.
TEST(ComposedWindowRun, ALayerKeepsItsLookWhenLayerScalingEnds) {
    vltest::TempDir temp("vlcomposedscaleback");
    const std::string& dir = temp.path();
    const std::string layer = GreenBrush() + Call("enablelayers", {}) +
                              Call("displaybrush", {"#1", "#30", "#40", "{scalex #1.75}"}) +
                              Call("setlayertint", {"#1", N(0x804000), "#172"});
    const std::string layerScale = Call("setdisplayattributes", {"{scalemode #2 scalewidth #72 scaleheight #216}"});
    const struct {
        const char* name;
        std::string back;
    } cases[] = {
        {"off", Call("setdisplayattributes", {"{scalemode #0}"})},
        {"ownsize", Call("setdisplayattributes", {"{scalemode #2 scalewidth #160 scaleheight #120}"})},
        {"autoscale", Call("setdisplayattributes", {"{scalemode #1 scalewidth #160 scaleheight #120}"})},
    };
    const Picture never = WindowAfter(dir, "never", 160, 120, layer + Call("vwait", {}));
    ASSERT_EQ(never.w, 160);
    EXPECT_GT(Wrong(never, [](int, int) { return kNavy; }), 0) << "the layer is shown";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture back = WindowAfter(dir, c.name, 160, 120, layer + layerScale + c.back + Call("vwait", {}));
        ASSERT_EQ(back.px.size(), never.px.size());
        EXPECT_EQ(Wrong(back, [&](int x, int y) { return never.at(x, y); }), 0);
    }
}

// Layer scaling switched on while a mask is selected, and a new picture
// size on a layer-scaled display whose scale size was its size: the window
// afterwards is that of a display set up so from the start.
TEST(ComposedWindowRun, LayerScalingAfterAChangeShowsWhatItShowsFromTheStart) {
    vltest::TempDir temp("vlcomposedlayerscaling");
    const std::string& dir = temp.path();
    const std::string layerScale = Call("setdisplayattributes", {"{scalemode #2 scalewidth #320 scaleheight #240}"});
    const std::string drawing = GreenBrush() + Call("displaybrush", {"#1", "#20", "#90"}) +
                                Call("line", {"#10", "#10", "#150", "#60", N(kRed)}) + Call("vwait", {});
    const std::string brush2 = Call("createbrush", {"#2", "#8", "#8", N(kBlue)});
    const std::string masked = brush2 + Call("selectmask", {"#2"}) + layerScale + Call("endselect", {});
    const Picture selected = WindowAfter(dir, "selected", 160, 120, masked + drawing);
    const Picture direct = WindowAfter(dir, "direct", 160, 120, brush2 + layerScale + drawing);
    ASSERT_EQ(direct.w, 320);
    ASSERT_EQ(selected.px.size(), direct.px.size());
    EXPECT_EQ(Wrong(selected, [&](int x, int y) { return direct.at(x, y); }), 0) << "a mask selected";
    const std::string ownSize = Call("setdisplayattributes", {"{scalemode #2 scalewidth #160 scaleheight #120}"});
    const Picture resized =
        WindowAfter(dir, "resized", 160, 120, ownSize + drawing + Call("changedisplaysize", {"#200", "#100"}));
    const Picture made = WindowAfter(dir, "made", 200, 100, ownSize + drawing);
    ASSERT_EQ(made.w, 160);
    ASSERT_EQ(resized.px.size(), made.px.size());
    EXPECT_EQ(Wrong(resized, [&](int x, int y) { return made.at(x, y); }), 0) << "a new picture size";
}

// A layer-scaled display shows a new BGPic, and then its first one again,
// at its scale with their layers.
TEST(ComposedWindowRun, DisplayBGPicOnALayerScaledDisplayShowsItScaled) {
    vltest::TempDir temp("vlcomposedlayerscale");
    const std::string& dir = temp.path();
    const std::string lines =
        Call("setdisplayattributes", {"{scalemode #2 scalewidth #320 scaleheight #240}"}) +
        Call("createbgpic", {"#2", "#160", "#120", N(kBlue)}) + GreenBrush() +
        Call("displaybrush", {"#1", "#10", "#10"}) + Call("vwait", {}) + Call("displaybgpic", {"#2"}) +
        Call("displaybrush", {"#1", "#30", "#30"}) + Call("vwait", {}) + Snap("second.bmp", 0) +
        Call("displaybgpic", {"#1"}) + Call("vwait", {}) + Snap("first.bmp", 0);
    ASSERT_TRUE(RunScene(dir, "layerscale", 160, 120, lines));
    const Picture second = Load(dir, "second.bmp"), first = Load(dir, "first.bmp");
    ASSERT_EQ(second.w, 320);
    ASSERT_EQ(second.h, 240);
    EXPECT_EQ(Wrong(second, [](int x, int y) { return Inside(x, y, 60, 60, 40, 30) ? kGreen : kBlue; }), 0);
    ASSERT_EQ(first.w, 320);
    ASSERT_EQ(first.h, 240);
    EXPECT_EQ(Wrong(first, [](int x, int y) { return Inside(x, y, 20, 20, 40, 30) ? kGreen : kNavy; }), 0);
}

// EndSelect of a layer whose border or shadow reaches past its image,
// turned, after drawing into its mask as well; and of a turned drawn layer,
// which the selection made a brush layer, without drawing: the window
// shows all of the layer as it is now.
TEST(ComposedWindowRun, EndSelectOfAStyledOrTurnedLayerShowsItWhole) {
    // Brush 1: 40 x 20 green, its left 10 columns invisible until the
    // drawing fills them.
    const std::string maskedBrush = Call("createbrush", {"#1", "#40", "#20", N(kGreen)}) +
                                    Call("selectbrush", {"#1"}) + Call("box", {"#0", "#0", "#10", "#20", "#0"}) +
                                    Call("endselect", {}) + Call("setbrushtransparency", {"#1", "#0"});
    const std::string drawIntoMask = Call("selectlayer", {"#1", "#1"}) +
                                     Call("box", {"#0", "#0", "#10", "#20", N(kBlue)}) + Call("endselect", {});
    const struct {
        const char* name;
        std::string layer;
        std::string select;
    } cases[] = {
        {"border",
         maskedBrush + Call("displaybrush", {"#1", "#40", "#40"}) +
             Call("setlayerborder", {"#1", "#1", N(kRed), "#3"}) + Call("rotatelayer", {"#1", "#90"}),
         drawIntoMask},
        {"shadow",
         maskedBrush + Call("displaybrush", {"#1", "#40", "#40"}) + Call("setlayershadow", {"#1", "#1"}) +
             Call("rotatelayer", {"#1", "#90"}),
         drawIntoMask},
        {"drawn", Call("box", {"#40", "#40", "#40", "#20", N(kGreen)}) + Call("rotatelayer", {"#1", "#30"}),
         Call("selectlayer", {"#1"}) + Call("endselect", {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lines = Call("enablelayers", {}) + c.layer + Call("vwait", {}) + c.select + Call("vwait", {});
        EXPECT_EQ(SceneDifferences(c.name, lines, 1), 0);
    }
}

// SelectLayer and EndSelect, with nothing drawn, of the layer of a text
// object that was scaled or turned itself (and the layer turned or tinted
// too): the layer becomes a brush layer of its own picture, and the
// display looks as it did.
TEST(ComposedWindowRun, SelectingALayerOfATransformedTextObjectKeepsItsLook) {
    vltest::TempDir temp("vlcomposedtextselect");
    const struct {
        const char* name;
        std::string change, tags;
    } cases[] = {
        {"turned", Call("rotatetextobject", {"#2", "#300"}), ""},
        {"turnedtwice", Call("rotatetextobject", {"#2", "#300"}), "{rotate #333 tint #218 tintcolor #2907542}"},
        {"scaled", Call("scaletextobject", {"#2", "#100", "#50"}), ""},
        {"scaledturned", Call("scaletextobject", {"#2", "#100", "#50"}), "{rotate #30}"},
        {"layerturned", "", "{rotate #333 tint #218}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> show = {"#2", "#40", "#60"};
        if (!c.tags.empty()) show.push_back(c.tags);
        const std::string lines = Call("createtextobject", {"#2", "\"Vantaloom\"", "{color #16711935}"}) +
                                  Call("enablelayers", {}) + c.change + Call("displaytextobject", show) +
                                  Call("vwait", {}) + Snap(std::string(c.name) + "_a.bmp", 1) +
                                  Call("selectlayer", {"#1", "#0"}) + Call("endselect", {}) + Call("vwait", {}) +
                                  Snaps(c.name);
        if (!RunScene(temp.path(), c.name, 160, 120, lines)) continue;
        const Picture before = Load(temp.path(), std::string(c.name) + "_a.bmp");
        const Picture after = Load(temp.path(), std::string(c.name) + "_d.bmp");
        ASSERT_EQ(before.px.size(), after.px.size());
        EXPECT_EQ(Wrong(after, [&](int x, int y) { return before.at(x, y); }), 0);
        EXPECT_EQ(Differences(temp.path(), c.name, 1), 0);
    }
}

// BeginRefresh right after a layer was added: the window holds the layer
// while refreshing is suspended (and at the end of the applet when
// EndRefresh never comes).
TEST(ComposedWindowRun, BeginRefreshShowsWhatWasAddedBefore) {
    const std::string lines = Call("enablelayers", {}) + GreenBrush() + Call("displaybrush", {"#1", "#10", "#10"}) +
                              Call("beginrefresh", {"#1"}) + Call("vwait", {});
    EXPECT_EQ(SceneDifferences("refresh", lines, 1), 0);
}

// SelectLayer on a turned drawn layer not yet composed: while the
// selection lasts the window shows the layer as it looked before, as it
// does when the layer was composed before the selection.
TEST(ComposedWindowRun, SelectLayerShowsAPendingLayerAsItWas) {
    vltest::TempDir temp("vlcomposedselectlayer");
    const std::string& dir = temp.path();
    const std::string scene =
        Call("box", {"#40", "#40", "#40", "#20", N(kGreen)}) + Call("rotatelayer", {"#1", "#30"});
    const std::string lines = Call("enablelayers", {}) + scene + Call("vwait", {}) + Call("selectlayer", {"#1"}) +
                              Call("vwait", {}) + Snap("composed.bmp", 0) + Call("endselect", {}) +
                              Call("freelayers", {"#0"}) + scene + Call("selectlayer", {"#1"}) + Call("vwait", {}) +
                              Snap("pending.bmp", 0) + Call("endselect", {});
    ASSERT_TRUE(RunScene(dir, "selectlayer", 160, 120, lines));
    const Picture composed = Load(dir, "composed.bmp"), pending = Load(dir, "pending.bmp");
    EXPECT_GT(Wrong(composed, [](int, int) { return kNavy; }), 0) << "the layer is shown";
    ASSERT_EQ(pending.px.size(), composed.px.size());
    EXPECT_EQ(Wrong(pending, [&](int x, int y) { return composed.at(x, y); }), 0);
}

// Text on an auto-scaled display, over a layer at the picture's right edge
// (added with it, or after it was composed) and with layers off: the
// window shows it as the display composes it.
TEST(ComposedWindowRun, TextOnAnAutoScaledDisplayIsShown) {
    vltest::TempDir temp("vlcomposedtext");
    const std::string& dir = temp.path();
    const std::string layer = Call("enablelayers", {}) + Call("createbrush", {"#1", "#40", "#30", N(kGreen)}) +
                              Call("displaybrush", {"#1", "#130", "#40"});
    const std::string text = Call("textout", {"#140", "#50", "\"Hello World\""});
    const struct {
        const char* name;
        std::string lines;
    } cases[] = {
        {"layers", layer + text},
        {"composed", layer + Call("vwait", {}) + text},
        {"nolayers", Call("textout", {"#10", "#50", "\"Hello World\""})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!RunScene(dir, c.name, 160, 120, AutoScaleTwice() + c.lines + Call("vwait", {}) + Snaps(c.name))) continue;
        EXPECT_EQ(Differences(dir, c.name, 2), 0);
        const Picture display = Load(dir, std::string(c.name) + "_d.bmp");
        EXPECT_GT(std::count(display.px.begin(), display.px.end(), kWhite), 0) << "the text is drawn";
    }
}

// Text on a display that scales its layers, alone and over a layer still
// to be composed: the window shows all of it, from its place at the
// display's scale on.
TEST(ComposedWindowRun, TextOnALayerScaledDisplayIsShownAtItsScale) {
    vltest::TempDir temp("vlcomposedlayertext");
    const std::string& dir = temp.path();
    const std::string layerScale = Call("setdisplayattributes", {"{scalemode #2 scalewidth #320 scaleheight #240}"});
    const std::string text = Call("textout", {"#10", "#20", "\"Hello\""});
    const struct {
        const char* name;
        std::string lines;
    } cases[] = {
        {"alone", text},
        {"over", Call("circle", {"#14", "#24", "#6", N(kGreen)}) + text},
    };
    int alone = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("layerscale_") + c.name;
        if (!RunScene(dir, name, 160, 120, layerScale + c.lines + Call("vwait", {}) + Snap(name + ".bmp", 0))) continue;
        const Picture window = Load(dir, name + ".bmp");
        int count = 0, x0 = window.w, y0 = window.h;
        for (int y = 0; y < window.h; y++) {
            for (int x = 0; x < window.w; x++) {
                if (window.at(x, y) != kWhite) continue;
                count++;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
            }
        }
        EXPECT_GT(count, 0) << "the text is shown";
        EXPECT_GE(x0, 20);
        EXPECT_GE(y0, 40);
        // The layer below changes nothing of the text.
        if (alone < 0) alone = count;
        EXPECT_EQ(count, alone);
    }
}

// Layers stay in place when layers are switched off, and the display's
// picture keeps them over the background. A draw with layers off under a
// layer (a brush plain, scaled and faded, a box, a line, a point, a
// circle; on a display as it is and scaled twice) shows them over what it
// drew, as the display composes it.
TEST(ComposedWindowRun, DrawsWithLayersOffShowKeptLayersOverThem) {
    vltest::TempDir temp("vlcomposedlayersoff");
    const std::string& dir = temp.path();
    const std::string layer = Call("enablelayers", {}) + GreenBrush() + Call("displaybrush", {"#1", "#10", "#10"}) +
                              Call("vwait", {}) + Call("disablelayers", {}) +
                              Call("createbrush", {"#2", "#8", "#30", N(kRed)});
    const struct {
        const char* name;
        std::string draw;
    } draws[] = {
        {"brush", Call("displaybrush", {"#2", "#12", "#5"})},
        {"fadedbrush", Call("displaybrush", {"#2", "#12", "#5", "{scalex #2 transparency #96}"})},
        {"box", Call("box", {"#12", "#5", "#8", "#30", N(kRed)})},
        {"line", Call("line", {"#5", "#5", "#40", "#30", N(kRed)})},
        {"plot", Call("plot", {"#15", "#12", N(kRed)})},
        {"circle", Call("circle", {"#12", "#8", "#6", N(kRed)})},
        {"text", Call("textout", {"#12", "#8", "\"Hello\""})},
    };
    for (const int scale : {1, 2}) {
        for (const auto& c : draws) {
            const std::string name = std::string(c.name) + std::to_string(scale);
            SCOPED_TRACE(name);
            const std::string lines = (scale == 2 ? AutoScaleTwice() : "") + layer + c.draw + Call("vwait", {});
            if (!RunScene(dir, name, 160, 120, lines + Snaps(name))) continue;
            EXPECT_EQ(Differences(dir, name, scale), 0);
            EXPECT_EQ(Load(dir, name + "_w.bmp").at(15 * scale, 12 * scale), kGreen) << "the layer is on top";
        }
    }
}

// A new picture size composes the whole picture again. With an alpha
// channel selected then, the layers are composed as always: blended, and
// without drawing into the selected plane.
TEST(ComposedWindowRun, ComposingDuringASelectionOfAnAlphaChannelBlendsTheLayers) {
    const std::string lines =
        Call("setdisplayattributes", {"{width #200 height #60}"}) + Call("enablelayers", {}) + GreenBrush() +
        Call("createshadowbrush", {"#3", "#1", N(0xFFFF00), "#2"}) + Call("displaybrush", {"#3", "#10", "#10"}) +
        Call("selectalphachannel", {"#3"}) + Call("changedisplaysize", {"#112", "#128"}) + Call("vwait", {}) +
        Call("endselect", {});
    EXPECT_EQ(SceneDifferences("plane", lines, 1), 0);
}

// A turned brush layer (whole, or a part reaching past the brush) copied
// with ConvertToBrush on a layer-scaled display: the display's scaled
// pass leaves the layer its own turned image, so the copy is what the
// same layer gives on a display that does not scale.
TEST(ComposedWindowRun, ConvertToBrushOfATurnedLayerIgnoresLayerScaling) {
    vltest::TempDir temp("vlcomposedconvert");
    const std::string& dir = temp.path();
    const std::string layerScale = Call("setdisplayattributes", {"{scalemode #2 scalewidth #80 scaleheight #300}"});
    const struct {
        const char* name;
        std::string layer;
    } cases[] = {
        {"brush", Call("displaybrush", {"#1", "#30", "#20", "{rotate #45}"})},
        {"part", Call("displaybrushpart", {"#1", "#12", "#0", "#40", "#10", "#30", "#20", "{rotate #45}"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lines = Call("enablelayers", {}) + GreenBrush() + c.layer +
                                  Call("converttobrush", {"#22", "#1", "#90"}) +
                                  Call("savebrush", {"#90", "\"copy.bmp\"", "#0"});
        ASSERT_TRUE(RunScene(dir, std::string("scaled_") + c.name, 160, 120, layerScale + lines));
        const Picture scaled = Load(dir, "copy.bmp");
        ASSERT_TRUE(RunScene(dir, std::string("plain_") + c.name, 160, 120, lines));
        const Picture unscaled = Load(dir, "copy.bmp");
        ASSERT_GT(unscaled.w, 0);
        ASSERT_EQ(scaled.w, unscaled.w);
        ASSERT_EQ(scaled.h, unscaled.h);
        EXPECT_EQ(Wrong(scaled, [&](int x, int y) { return unscaled.at(x, y); }), 0);
    }
}

// Swapping a layer with one that lies wholly off the picture moves it over
// or under the layers between them: its area shows the new order.
TEST(ComposedWindowRun, ALayerSwappedWithOneOffThePictureShowsItsNewPlace) {
    vltest::TempDir temp("vlcomposedswap");
    const std::string& dir = temp.path();
    for (const char* command : {"layertofront", "swaplayers"}) {
        SCOPED_TRACE(command);
        const std::vector<std::string> args =
            std::string(command) == "swaplayers" ? std::vector<std::string>{"#1", "#3"} : std::vector<std::string>{"#1"};
        const std::string lines = Call("enablelayers", {}) + GreenBrush() + Call("displaybrush", {"#1", "#10", "#10"}) +
                                  Call("box", {"#15", "#15", "#20", "#20", N(kRed)}) +
                                  Call("createlayer", {"#80", "#-5", "#10", "#5", "{color #128}"}) +
                                  Call(command, args) + Snaps(command);
        if (!RunScene(dir, command, 160, 120, lines)) continue;
        EXPECT_EQ(Differences(dir, command, 1), 0);
        EXPECT_EQ(Load(dir, std::string(command) + "_w.bmp").at(20, 20), kGreen) << "the brush is on top";
    }
}

// A shape layer drawn again under an asynchronous effect (a tint of a
// circle on a display that scales its layers): the job takes the images
// of the new geometry, not the caches the change drops.
TEST(ComposedWindowRun, AShapeLayerDrawnAgainUnderAnAsyncEffectIsFollowed) {
    const std::string frame = "        GETGLOBAL r0 \"asyncdrawframe\"\n        MOVE      r1 r20\n        CALL      r0 2 1\n";
    std::string lines = Call("enablelayers", {}) + Call("circle", {"#60", "#30", "#12", N(0x2FFE19)}) +
                        "        GETGLOBAL r0 \"showlayerfx\"\n        LOADK     r1 #1\n        NEWTABLE  r2\n"
                        "        SETTABLE  r2 \"type\" #55\n        SETTABLE  r2 \"speed\" #7\n"
                        "        SETTABLE  r2 \"async\" #1\n        CALL      r0 3 2\n        MOVE      r20 r0\n" +
                        frame +
                        Call("setdisplayattributes", {"{scalemode #2 scalewidth #320 scaleheight #240}"}) +
                        Call("setlayertint", {"#1", N(0xC2F4ED), "#189"});
    lines += frame + frame + "        GETGLOBAL r0 \"finishasyncdraw\"\n        MOVE      r1 r20\n        CALL      r0 2 1\n";
    vltest::TempDir temp("vlcomposedshapejob");
    EXPECT_TRUE(RunScene(temp.path(), "shapejob", 160, 120, lines));
}

// Freeing a display's picture frees the layers it holds, and they free the
// pictures that only they still showed: each once, whatever order the
// list holds them in.
TEST(ComposedWindowRun, PicturesFreedThroughTheLayersOfAnotherAreFreedOnce) {
    const std::string lines =
        Call("createbgpic", {"#11", "#144", "#240", N(0x107C31)}) +
        Call("creategradientbgpic", {"#12", "#3", N(0xBBA0FF), N(kBlue), "#104", "#176"}) +
        Call("createdisplay", {"#2", "{width #240 height #200 layers #1 scalemode #2 scalewidth #128 scaleheight #112}"}) +
        Call("opendisplay", {"#2"}) + Call("displaybgpicpart", {"#12", "#55", "#31", "#36", "#66", "#208", "#38"}) +
        Call("displaybgpicpart", {"#11", "#24", "#4", "#88", "#16", "#216", "#196"}) +
        Call("scalebgpic", {"#12", "#111", "#230"}) + Call("selectlayer", {"#2"}) + Call("endselect", {}) +
        Call("cls", {N(0x808080)});
    vltest::TempDir temp("vlcomposedfreeonce");
    EXPECT_TRUE(RunScene(temp.path(), "freeonce", 160, 120, lines));
}

// A layer that a removing effect takes away at its end ends the other
// jobs that draw into it (a move of the layer): they are cancelled, and
// their handles are gone.
TEST(ComposedWindowRun, ALayerRemovedByAnEffectEndsTheJobsMovingIt) {
    const auto job = [](const std::string& command, int reg) {
        return "        GETGLOBAL r0 \"" + command + "\"\n        MOVE      r1 r" + std::to_string(reg) +
               "\n        CALL      r0 2 1\n";
    };
    const std::string lines =
        Call("enablelayers", {}) + Call("creategradientbgpic", {"#12", "#4", N(kWhite), N(0xAEBDE3), "#104", "#80"}) +
        Call("displaybgpicpart", {"#12", "#17", "#29", "#46", "#45"}) +
        "        GETGLOBAL r0 \"removelayerfx\"\n        LOADK     r1 #1\n        NEWTABLE  r2\n"
        "        SETTABLE  r2 \"type\" #20\n        SETTABLE  r2 \"speed\" #35\n        SETTABLE  r2 \"parameter\" #2\n"
        "        SETTABLE  r2 \"async\" #1\n        CALL      r0 3 2\n        MOVE      r20 r0\n"
        "        GETGLOBAL r0 \"movelayer\"\n        LOADK     r1 #1\n        LOADK     r2 #287\n"
        "        LOADK     r3 #131\n        LOADK     r4 #-3\n        LOADK     r5 #46\n        NEWTABLE  r6\n"
        "        SETTABLE  r6 \"speed\" #18\n        SETTABLE  r6 \"async\" #1\n        CALL      r0 7 2\n"
        "        MOVE      r21 r0\n" +
        job("asyncdrawframe", 20) + job("asyncdrawframe", 20) + job("asyncdrawframe", 20) + job("asyncdrawframe", 21);
    vltest::TempDir temp("vlcomposedremovedjobs");
    std::string output;
    const int status = AssembleAndRun(temp.path(), "removed.vla", ".line 1\n" + lines + "        RETURN    r0 1\n",
                                      {NavyDisplayNode(160, 120)}, &output);
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("Requested object not found!"), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}

}  // namespace composedwindow
