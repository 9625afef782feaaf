// End to end, one class of fault at a time: where a window may come to
// differ from its display (jobs of one display ended from another, size
// changes in a row, effects drawn with layers off under kept layers), the
// built VantaloomPlayer runs a table of cases in one applet, and each
// window snapshot (#SNAPWINDOW) must be what its display composes
// (#SNAPDISPLAY) and what the same case gives where nothing could differ.
// CTest runs the suites with the composition put off and with every area
// composed at once; the player's output must stay empty (a sanitizer
// report would land there). docs/ARCHITECTURE.md lists the classes'
// members ("Damage, double buffering and asynchronous drawing").

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "statement_applet.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"

namespace composedclasses {

constexpr uint32_t kRed = 0xFF0000, kCyan = 0x00FFFF, kGreen = 0x00FF00, kGrey = 0x808080;

std::string N(int64_t n) { return "#" + std::to_string(n); }
std::string Q(const std::string& s) { return "\"" + s + "\""; }
std::string Snap(const std::string& file, int type) { return Call("savesnapshot", {Q(file), N(type)}); }
// The window, then the display's picture.
std::string Snaps(const std::string& name) { return Snap(name + "_w.bmp", 0) + Snap(name + "_d.bmp", 1); }
// A global's value as an argument (a job's handle).
std::string Global(const std::string& name, int reg) {
    return "        GETGLOBAL r" + std::to_string(reg) + " " + Q(name) + "\n";
}
// name(args..., the global job) with the job's handle as the last argument.
std::string CallWithJob(const std::string& name, const std::vector<std::string>& args,
                        const std::string& job = "job") {
    std::string s = Call(name, args);
    // Call loaded the arguments into r1..; the job goes after them.
    const int reg = int(args.size()) + 1;
    const size_t call = s.rfind("        CALL");
    return s.substr(0, call) + Global(job, reg) + "        CALL      r0 " + std::to_string(reg + 1) + " 1\n";
}
// job = name(args...).
std::string StartJob(const std::string& name, const std::vector<std::string>& args, const std::string& job = "job") {
    std::string s = Call(name, args);
    const size_t call = s.rfind("        CALL");
    return s.substr(0, call) + "        CALL      r0 " + std::to_string(args.size() + 1) + " 2\n        SETGLOBAL r0 " +
           Q(job) + "\n";
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    bool operator==(const Picture& o) const { return w == o.w && h == o.h && px == o.px; }
};

// How two pictures differ, in words.
void PrintTo(const Picture& p, std::ostream* os) { *os << p.w << " x " << p.h; }
std::string Difference(const Picture& a, const Picture& b) {
    if (a.w != b.w || a.h != b.h) return "sizes differ";
    int n = 0, x0 = a.w, y0 = a.h, x1 = -1, y1 = -1;
    for (int y = 0; y < a.h; y++) {
        for (int x = 0; x < a.w; x++) {
            if (a.at(x, y) == b.at(x, y)) continue;
            n++;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    return std::to_string(n) + " pixels differ, x " + std::to_string(x0) + ".." + std::to_string(x1) + ", y " +
           std::to_string(y0) + ".." + std::to_string(y1);
}

Picture Load(const std::string& dir, const std::string& file) {
    Picture p;
    EXPECT_TRUE(ReadBmp(dir + "/" + file, &p.w, &p.h, &p.px)) << file;
    return p;
}

// Runs the lines (exit on error off: a case that fails says so in the
// output, which must stay empty) on a w x h navy display 1.
bool RunLines(const std::string& dir, const std::string& name, int w, int h, const std::string& lines) {
    std::string output;
    const int status = AssembleAndRun(dir, name + ".vla",
                                      ".line 1\n" + Call("exitonerror", {"#0"}) + lines + "        RETURN    r0 1\n",
                                      {NavyDisplayNode(w, h)}, &output);
    EXPECT_EQ(status, 0) << name << ": " << output;
    EXPECT_EQ(output, "") << name;
    return status == 0 && output.empty();
}

// The pixels where the window differs from the display's picture shown at
// scale times its size; -1 when the sizes do not fit.
int Differences(const Picture& window, const Picture& display, int scale) {
    if (window.w != display.w * scale || window.h != display.h * scale) return -1;
    int n = 0;
    for (int y = 0; y < window.h; y++) {
        for (int x = 0; x < window.w; x++) n += window.at(x, y) != display.at(x / scale, y / scale);
    }
    return n;
}

// ---------------------------------------------------------------------------
// Jobs of one display ended from another. A job's finish and free
// callbacks draw its last state and refresh its areas: ended while another
// display is current (FinishAsyncDraw, CancelAsyncDraw, a new BGPic on the
// current display, which ends every job), they must reach the job's own
// display as when it is ended there.

struct JobCase {
    const char* name;
    std::string display;  // CreateDisplay's table
    bool layerScaled;
    std::string start;  // shows what the job works on and starts it as "job"
    int frames;         // AsyncDrawFrame calls before the end
    int layer = 0;      // the layer the job draws into, or 0
};

struct Ending {
    const char* name;
    // From display 1 (the job's display k current again afterwards), and
    // from display k itself; layer: the job's layer.
    std::string (*fromOther)(int k, int layer);
    std::string (*fromOwn)(int k, int layer);
    bool needsLayer = false;
};

std::string Select(int k) { return Call("selectdisplay", {N(k)}); }

const std::vector<Ending>& Endings() {
    static const std::vector<Ending> endings = {
        {"finish", [](int k, int) { return Select(1) + CallWithJob("finishasyncdraw", {}) + Select(k); },
         [](int k, int) { return Select(1) + Select(k) + CallWithJob("finishasyncdraw", {}); }},
        {"cancel", [](int k, int) { return Select(1) + CallWithJob("cancelasyncdraw", {}) + Select(k); },
         [](int k, int) { return Select(1) + Select(k) + CallWithJob("cancelasyncdraw", {}); }},
        // A new BGPic on display 1 ends every job, display k's too.
        {"newbgpic", [](int k, int) { return Select(1) + Call("displaybgpic", {"#11"}) + Select(k); },
         [](int k, int) {
             return Select(1) + Select(k) + CallWithJob("cancelasyncdraw", {}) + Select(1) +
                    Call("displaybgpic", {"#11"}) + Select(k);
         }},
        // A removing effect of the job's layer, finished from display 1,
        // ends the job with it.
        {"removed",
         [](int k, int layer) {
             return StartJob("removelayerfx", {N(layer), "{type #0 speed #8 parameter #4 async #1}"}, "removal") +
                    Select(1) + CallWithJob("finishasyncdraw", {}, "removal") + Select(k);
         },
         [](int k, int layer) {
             return StartJob("removelayerfx", {N(layer), "{type #0 speed #8 parameter #4 async #1}"}, "removal") +
                    Select(1) + Select(k) + CallWithJob("finishasyncdraw", {}, "removal");
         },
         true},
    };
    return endings;
}

const std::vector<JobCase>& JobCases() {
    const std::string layers = "{width #248 height #168 x #0 y #0 layers #1}";
    const std::string plain = "{width #248 height #168 x #0 y #0}";
    const std::string layerScaled = "{width #200 height #150 x #0 y #0 scalemode #2 scalewidth #376 scaleheight #216}";
    const std::string twoLayers = Call("displaybrush", {"#5", "#102", "#7"}) + Call("displaybrush", {"#1", "#20", "#30"});
    static const std::vector<JobCase> cases = {
        {"showblend", layers, false, twoLayers + StartJob("showlayerfx", {"#1", "{type #117 speed #39 parameter #3 async #1}"}), 0, 1},
        {"hidefade", layers, false, twoLayers + StartJob("hidelayerfx", {"#1", "{type #116 speed #18 parameter #4 async #1}"}), 2, 1},
        {"removestripes", layers, false, twoLayers + StartJob("removelayerfx", {"#2", "{type #0 speed #8 parameter #4 async #1}"}), 2},
        {"scrollscaled", layerScaled, true, StartJob("displaybrushfx", {"#1", "#150", "#21", "{type #47 speed #40 parameter #1 async #1}"}), 2},
        {"movelayer", layers, false, twoLayers + StartJob("movelayer", {"#2", "#0", "#0", "#150", "#100", "{speed #10 async #1}"}), 3, 2},
        {"brushfx", plain, false, StartJob("displaybrushfx", {"#5", "#40", "#40", "{type #0 speed #8 parameter #4 async #1}"}), 2},
        {"movebrush", plain, false, StartJob("movebrush", {"#1", "#0", "#0", "#100", "#80", "{speed #10 async #1}"}), 2},
    };
    return cases;
}

// Every case on a display of its own (k = 2, 3, ...), closed after its
// snapshots; the jobs are ended from display 1 or from their own display.
std::string JobScenes(bool fromOwn) {
    std::string s = Call("createbrush", {"#5", "#64", "#64", N(0x49E4CF)}) +
                    Call("createbrush", {"#1", "#32", "#56", N(kRed)}) +
                    Call("createbgpic", {"#11", "#160", "#120", N(kGrey)});
    int k = 2;
    for (const JobCase& c : JobCases()) {
        for (const Ending& e : Endings()) {
            if (e.needsLayer && c.layer == 0) continue;
            s += Call("createdisplay", {N(k), c.display}) + Call("opendisplay", {N(k)}) + c.start;
            for (int i = 0; i < c.frames; i++) s += CallWithJob("asyncdrawframe", {});
            s += fromOwn ? e.fromOwn(k, c.layer) : e.fromOther(k, c.layer);
            s += Call("vwait", {}) + Snaps(std::string(c.name) + "_" + e.name) + Call("closedisplay", {N(k)});
            // Display 1 takes its first BGPic back for the next case.
            s += Select(1) + Call("displaybgpic", {"#1"}) + Select(k);
            k++;
        }
    }
    return s;
}

TEST(ComposedJobsOfOtherDisplays, EndedFromAnotherDisplayTheyShowWhatTheyShowEndedOnTheirOwn) {
    vltest::TempDir own("vlclassesown"), other("vlclassesother");
    ASSERT_TRUE(RunLines(own.path(), "own", 160, 120, JobScenes(true)));
    ASSERT_TRUE(RunLines(other.path(), "other", 160, 120, JobScenes(false)));
    for (const JobCase& c : JobCases()) {
        for (const Ending& e : Endings()) {
            if (e.needsLayer && c.layer == 0) continue;
            const std::string name = std::string(c.name) + "_" + e.name;
            SCOPED_TRACE(name);
            const Picture window = Load(other.path(), name + "_w.bmp"), display = Load(other.path(), name + "_d.bmp");
            const Picture ownWindow = Load(own.path(), name + "_w.bmp"), ownDisplay = Load(own.path(), name + "_d.bmp");
            EXPECT_TRUE(window == ownWindow) << Difference(window, ownWindow);
            EXPECT_TRUE(display == ownDisplay) << Difference(display, ownDisplay);
            // A layer-scaled display's picture is its BGPic at its own size.
            if (!c.layerScaled) {
                EXPECT_EQ(Differences(window, display, 1), 0);
            }
        }
    }
}

// A frame of another display's job is refused, and the job goes on as it
// was: its own display ends it as if nothing had been asked.
TEST(ComposedJobsOfOtherDisplays, AFrameOfAnotherDisplaysJobIsRefused) {
    vltest::TempDir temp("vlclassesframe");
    const std::string start = Call("createbrush", {"#5", "#64", "#64", N(0x49E4CF)}) +
                              Call("createdisplay", {"#2", "{width #248 height #168 x #0 y #0}"}) +
                              Call("opendisplay", {"#2"}) +
                              StartJob("displaybrushfx", {"#5", "#40", "#40", "{type #0 speed #8 parameter #4 async #1}"}) +
                              CallWithJob("asyncdrawframe", {});
    const std::string end = Select(2) + CallWithJob("finishasyncdraw", {}) + Call("vwait", {}) + Snaps("frame");
    std::string output;
    const int status =
        AssembleAndRun(temp.path(), "refused.vla",
                       ".line 1\n" + Call("exitonerror", {"#0"}) + start + Select(1) +
                           CallWithJob("asyncdrawframe", {}) +
                           "        GETGLOBAL r0 \"debugprint\"\n        GETGLOBAL r1 \"getlasterror\"\n"
                           "        CALL      r1 1 2\n        CALL      r0 2 1\n" +
                           end + "        RETURN    r0 1\n",
                       {NavyDisplayNode(160, 120)}, &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::to_string(ERR_ADFWRONGDISP)), std::string::npos) << output;
    vltest::TempDir own("vlclassesframeown");
    ASSERT_TRUE(RunLines(own.path(), "own", 160, 120, start + end));
    EXPECT_TRUE(Load(temp.path(), "frame_w.bmp") == Load(own.path(), "frame_w.bmp"));
    EXPECT_TRUE(Load(temp.path(), "frame_d.bmp") == Load(own.path(), "frame_d.bmp"));
}

// ---------------------------------------------------------------------------
// Size changes in a row. Each size change of the window is reported back
// by the window system, later; a report of the display's own size needs
// no new layout, however many come and whenever the event pass reads
// them. Laid out again, the picture was rebuilt from the BGPic, and what
// was drawn after the changes was lost (more or less of it, as the pass
// came sooner or later).

TEST(ComposedResizesInARow, WhatIsDrawnAfterThemStays) {
    const std::string resize1 = Call("changedisplaysize", {"#120", "#152"});
    const std::string resize2 = Call("changedisplaysize", {"#272", "#152"});
    const std::string attributes = Call("setdisplayattributes", {"{width #200 height #100}"}) +
                                   Call("setdisplayattributes", {"{width #272 height #152}"});
    const std::string autoScale = Call("setdisplayattributes", {"{scalemode #1 scalewidth #320 scaleheight #240}"});
    const struct {
        const char* name;
        std::string changes;
        bool layers;
        int scale;  // of the window over the picture at the end
    } cases[] = {
        {"two", resize1 + resize2, false, 1},
        {"twolayers", resize1 + resize2, true, 1},
        {"three", resize1 + Call("changedisplaysize", {"#300", "#200"}) + resize2, false, 1},
        {"attributes", attributes, false, 1},
        {"sizeandmove", resize1 + Call("movedisplay", {"#10", "#10"}) + resize2, false, 1},
        {"samesize", Call("changedisplaysize", {"#160", "#120"}) + resize2, false, 1},
        // Automatic scaling: new scale sizes change the window; a new
        // picture size keeps it.
        {"scalesizes", autoScale + Call("setdisplayattributes", {"{scalewidth #480 scaleheight #360}"}) +
                           Call("setdisplayattributes", {"{scalewidth #320 scaleheight #240}"}),
         false, 2},
    };
    vltest::TempDir temp("vlclassesresize");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lines = Call("createbrush", {"#4", "#40", "#30", N(kRed)}) +
                                  (c.layers ? Call("enablelayers", {}) : "") + c.changes +
                                  Call("displaybrush", {"#4", "#20", "#40"}) + Call("vwait", {}) + Call("vwait", {}) +
                                  Snaps(c.name);
        if (!RunLines(temp.path(), c.name, 160, 120, lines)) continue;
        const Picture window = Load(temp.path(), std::string(c.name) + "_w.bmp");
        const Picture display = Load(temp.path(), std::string(c.name) + "_d.bmp");
        ASSERT_GT(display.w, 40);
        EXPECT_EQ(display.at(30, 50), kRed) << "the brush drawn after the changes";
        EXPECT_EQ(Differences(window, display, c.scale), 0);
    }
}

// ---------------------------------------------------------------------------
// Effects drawn with layers off under layers that DisableLayers keeps. A
// plain effect draws into the background copy, like DisplayBrush with
// layers off; every road it takes (pieces put off to the frame's end,
// pieces through the central blit, whole pictures, fills of the frame,
// pictures drawn in place, the old picture and a masked picture composed
// over what lay there first, frames kept in the back buffer of an
// auto-scaled display) must show the kept layers over what it drew, and
// take no layer into the background. Its last frame is then what a plain
// DisplayBrush shows.

TEST(ComposedEffectsUnderKeptLayers, EveryRoadShowsTheLayersOverWhatItDrew) {
    // The effects by the roads they take for a brush: pieces (stripes),
    // stretched and scrolled pictures, the old picture (flow, crossfade),
    // shapes blended through a mask (clock wipe), fills and pictures drawn
    // in place (fade through a colour, dissolve).
    const int effects[] = {0, 47, 55, 70, 97, 115, 116, 139};
    // A translucent red layer kept over the navy background, and a cyan
    // brush that lies partly under it; with a hole, the brush is composed
    // over what lay there first.
    const std::string setup =
        Call("createbrush", {"#6", "#64", "#64", N(kRed)}) + Call("enablelayers", {}) +
        Call("displaybrush", {"#6", "#100", "#60", "{transparency #100}"}) + Call("disablelayers", {}) +
        Call("createbrush", {"#3", "#60", "#90", N(kNavy)}) + Call("setfillstyle", {"#1"});
    const std::string holed = Call("createbrush", {"#2", "#40", "#64", N(kCyan)}) + Call("selectbrush", {"#2"}) +
                              Call("box", {"#4", "#4", "#16", "#30", N(kGreen)}) + Call("endselect", {}) +
                              Call("setbrushtransparency", {"#2", N(kGreen)});
    const std::string whole = Call("createbrush", {"#2", "#40", "#64", N(kCyan)});
    // Under the brush the background is navy again before each case, and
    // the window the display's picture again after it.
    const std::string reset = Call("displaybrush", {"#3", "#125", "#70"}) + Call("vwait", {});
    const std::string again = Call("beginrefresh", {"#1"}) + Call("endrefresh", {});
    for (const int scale : {1, 2}) {
        for (const bool hole : {false, true}) {
            const std::string variant = std::string(hole ? "holed" : "whole") + std::to_string(scale);
            SCOPED_TRACE(variant);
            vltest::TempDir temp("vlclassesfx" + variant);
            std::string lines = (scale == 2 ? Call("setdisplayattributes",
                                                   {"{scalemode #1 scalewidth #480 scaleheight #360}"})
                                            : "") +
                                setup + (hole ? holed : whole) + reset +
                                Call("displaybrush", {"#2", "#133", "#80"}) + Call("vwait", {}) + Snaps("plain");
            for (const int e : effects) {
                lines += reset + again +
                         Call("displaybrushfx", {"#2", "#133", "#80",
                                                 "{type " + N(e) + " speed #1000 parameter " + N(kRed) + "}"}) +
                         Call("vwait", {}) + Snaps("fx" + std::to_string(e)) + again;
            }
            if (!RunLines(temp.path(), "fx", 240, 180, lines)) continue;
            const Picture plain = Load(temp.path(), "plain_d.bmp");
            EXPECT_EQ(Differences(Load(temp.path(), "plain_w.bmp"), plain, scale), 0);
            for (const int e : effects) {
                SCOPED_TRACE(e);
                const std::string name = "fx" + std::to_string(e);
                const Picture display = Load(temp.path(), name + "_d.bmp");
                EXPECT_EQ(Differences(Load(temp.path(), name + "_w.bmp"), display, scale), 0);
                EXPECT_EQ(display, plain) << "the effect's last frame is the brush drawn under the layer";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Cases written as the campaign's statements, several in one applet: each
// case ends with its window's and its display's snapshot, "<case>_w.bmp"
// and "<case>_d.bmp", and the window must show the display's picture
// (scaled by scale), and with somethingShows hold more than one colour.
// The applets run side by side; the output of each must stay empty.
struct StatementCase {
    std::string name;
    std::string statements;
};

std::string SnapStatements(const std::string& name) {
    return "VWait()\nSaveSnapshot(\"" + name + "_w.bmp\", 0)\nSaveSnapshot(\"" + name + "_d.bmp\", 1)\n";
}

struct CaseApplet {
    std::string name;
    std::vector<StatementCase> cases;
    int scale;
};

void ExpectWindowsShowTheirDisplays(const std::string& tempName, const std::vector<CaseApplet>& applets,
                                    bool somethingShows) {
    vltest::TempDir temp(tempName);
    std::vector<std::unique_ptr<statementapplet::StatementApplet>> runs;
    for (const CaseApplet& a : applets) {
        std::string text;
        for (const StatementCase& c : a.cases) text += c.statements + SnapStatements(c.name);
        runs.push_back(std::make_unique<statementapplet::StatementApplet>(temp.path(), a.name, text));
    }
    for (size_t i = 0; i < applets.size(); i++) {
        const CaseApplet& a = applets[i];
        const statementapplet::Outcome run = runs[i]->Finish();
        EXPECT_EQ(run.status, 0) << a.name << ": " << run.output;
        EXPECT_EQ(run.output, "") << a.name;
        for (const StatementCase& c : a.cases) {
            SCOPED_TRACE(c.name);
            const Picture window = Load(temp.path(), c.name + "_w.bmp"), display = Load(temp.path(), c.name + "_d.bmp");
            if (somethingShows) {
                EXPECT_GT(std::set<uint32_t>(display.px.begin(), display.px.end()).size(), 1u);
            }
            EXPECT_EQ(Differences(window, display, a.scale), 0)
                << (a.scale == 1 ? Difference(window, display) : std::string("scaled"));
        }
    }
}

// ---------------------------------------------------------------------------
// Layers hidden while their jobs draw them, and jobs that end. Every road
// by which a job's frame reaches the window (docs/ARCHITECTURE.md, "Where a
// window could come to differ from its display") must leave what the
// display composes: a hidden layer is left out of it, and a job that ends
// refreshes nothing where its last frame completed. Each case hides the
// layer between frames and lets the job complete, or finishes or cancels
// it. Composing leaves a hidden layer out, and the frames that went
// straight to the window showed it there: the pieces of stripes, curtains
// and the like put off to the frame's end, the one copy that refreshes an
// opaque layer nothing covers (also into the back buffer of an
// auto-scaled display), the whole picture of a frame of a whole-picture
// effect.

std::vector<StatementCase> HiddenLayerCases() {
    const std::string setup = "FreeLayers(0)\nDisplayBrush(1, 30, 30)\nHideLayer(1)\n";
    const auto show = [&](const std::string& name, const std::string& options, const std::string& steps) {
        return StatementCase{name, setup + "job = ShowLayerFX(1, {" + options + ", async = 1})\n" + steps};
    };
    // Two frames, the layer hidden, a frame that completes the job (at
    // these speeds), and the job finished; or ended otherwise.
    const std::string completed =
        "AsyncDrawFrame(job)\nAsyncDrawFrame(job)\nHideLayer(1)\nAsyncDrawFrame(job)\nFinishAsyncDraw(job)\n";
    const std::string cancelled =
        "AsyncDrawFrame(job)\nAsyncDrawFrame(job)\nHideLayer(1)\nAsyncDrawFrame(job)\nCancelAsyncDraw(job)\n";
    const std::string inTwo = "AsyncDrawFrame(job)\nHideLayer(1)\nAsyncDrawFrame(job)\nFinishAsyncDraw(job)\n";
    const std::string seek = "AsyncDrawFrame(job)\nHideLayer(1)\nAsyncDrawFrame(job, 3)\nFinishAsyncDraw(job)\n";
    return {
        // Pieces put off and shown straight from the new picture (the
        // whole-picture effects of a layer run as stripes).
        show("stripes", "type = 0, speed = 20", completed),
        show("bars", "type = 30, speed = 20", completed),
        show("zoom", "type = 118, speed = 20", completed),
        show("coin", "type = 124, speed = 20", completed),
        // The whole frame refreshed by one copy: whole-picture effects of
        // an emulated BGPic.
        show("emulatedzoom", "type = 118, speed = 40, bgpicemu = 1, bgpic = 11", completed),
        show("emulatedgate", "type = 74, speed = 10, bgpicemu = 1, bgpic = 11", inTwo),
        // A part of a BGPic brought in as a layer.
        {"part", "FreeLayers(0)\njob = DisplayBGPicPartFX(12, 0, 0, 60, 50, {type = 24, speed = 10, async = 1})\n" +
                     completed},
        // Composed refreshes: a see-through layer, a masked brush, a fade,
        // a scroll's embedded move, a seek, a move; a job ended before
        // its last frame, or cancelled.
        {"seethrough", "FreeLayers(0)\nDisplayBrush(1, 30, 30, {transparency = 100})\nHideLayer(1)\n"
                       "job = ShowLayerFX(1, {type = 0, speed = 20, async = 1})\n" + completed},
        {"masked", "FreeLayers(0)\nDisplayBrush(2, 30, 30)\nHideLayer(1)\n"
                   "job = ShowLayerFX(1, {type = 0, speed = 20, async = 1})\n" + completed},
        show("fade", "type = 116, speed = 40", completed),
        show("scroll", "type = 47, speed = 40", completed),
        show("seek", "type = 55, speed = 20", seek),
        {"move", "FreeLayers(0)\nDisplayBrush(1, 30, 30)\njob = MoveLayer(1, 30, 30, 120, 60, {speed = 20, async = 1})\n" +
                     inTwo},
        show("finished", "type = 0, speed = 4", completed),
        show("cancelled", "type = 0, speed = 20", cancelled),
    };
}

TEST(ComposedLayersHiddenUnderTheirJobs, TheWindowShowsWhatTheDisplayComposes) {
    // A red brush, a brush with a hole, a grey BGPic and a gradient one.
    const std::string objects =
        "EnableLayers()\nCreateBrush(1, 60, 40, 16711680)\nCreateBrush(2, 60, 40, 65280, {mask = 1})\n"
        "SetMaskMode(1)\nSelectMask(2)\nBox(15, 10, 30, 20)\nEndSelect()\nSetMaskMode(0)\n"
        "CreateBGPic(11, 240, 180, 8421504)\nCreateGradientBGPic(12, 2, 255, 65535, 200, 150)\n";
    std::vector<StatementCase> cases = HiddenLayerCases();
    cases.front().statements = objects + cases.front().statements;
    // The same on an auto-scaled display, whose frames go into the back
    // buffer and are shown from it.
    std::vector<StatementCase> scaled = HiddenLayerCases();
    for (StatementCase& c : scaled) c.name += "_scaled";
    scaled.front().statements = objects + "SetDisplayAttributes({scalemode = 1, scalewidth = 640, scaleheight = 480})\n" +
                                scaled.front().statements;
    // The layers end hidden: the display shows its background alone.
    ExpectWindowsShowTheirDisplays("vlclasseshidden", {{"plain", cases, 1}, {"scaled", scaled, 2}}, false);
}

// ---------------------------------------------------------------------------
// A drawn layer (a shape, a text, a path) selected for drawing becomes a
// brush layer of its pixels, turned or scaled again from them under its
// transform: its box and edge pixels may change. Ended with nothing
// drawn, the selection refreshed only the new box, and the window kept
// what the old shape showed outside it.

TEST(ComposedLayerSelections, ADrawnLayerTurnedIntoABrushLayerIsShownAnew) {
    const std::string scaled = "{scalex = 0.5, scaley = 0.75}";
    const std::string turned = "{rotate = 33}";
    const std::vector<std::pair<std::string, std::string>> shapes = {
        {"arc", "Arc(40, 40, 30, 20, 10, 300, 16776960, " + scaled + ")"},
        {"turnedarc", "Arc(40, 40, 30, 20, 10, 300, 16776960, " + turned + ")"},
        {"box", "Box(30, 30, 50, 37, 16776960, " + scaled + ")"},
        {"circle", "Circle(30, 30, 25, 65280, " + turned + ")"},
        {"ellipse", "Ellipse(30, 30, 31, 17, 65535, " + scaled + ")"},
        {"polygon", "Polygon(30, 30, {[0] = 0, [1] = 0, [2] = 50, [3] = 9, [4] = 21, [5] = 40}, 3, 16711935, " +
                        turned + ")"},
        {"line", "Line(20, 20, 90, 61, 16777215, {thickness = 3, rotate = 20})"},
        {"textout", "TextOut(30, 30, \"Wq edge\", {rotate = 21, scalex = 1.5})"},
        {"textobject", "DisplayTextObject(1, 30, 30, " + turned + ")"},
        {"path", "StartPath(1)\nMoveTo(1, 0, 0)\nLineTo(1, 40, 10)\nLineTo(1, 10, 33)\nClosePath(1)\n"
                 "DrawPath(1, 30, 30, 16744448, " + turned + ")"},
    };
    std::vector<StatementCase> cases;
    std::string first = "EnableLayers()\nCreateTextObject(1, \"Vantaloom\")\n";
    for (const auto& [name, draw] : shapes) {
        cases.push_back({name, first + "FreeLayers(0)\n" + draw + "\nSelectLayer(1)\nEndSelect()\n"});
        first.clear();
    }
    ExpectWindowsShowTheirDisplays("vlclassesselect", {{"select", cases, 1}}, true);
}

// What is drawn into the selected layer shows at EndSelect, not before:
// the new brush layer shown anew when it was made is composed before the
// drawing goes into it, whether composing is put off or not.
TEST(ComposedLayerSelections, WhatIsDrawnIntoTheNewBrushLayerWaitsForEndSelect) {
    vltest::TempDir temp("vlclassesselectdrawn");
    statementapplet::StatementApplet applet(
        temp.path(), "drawn",
        "EnableLayers()\nArc(60, 40, 32, 12, 125, 220, 8138570)\nVWait()\nSaveSnapshot(\"before.bmp\", 0)\n"
        "SelectLayer(1)\nCls(65535)\nSaveSnapshot(\"during.bmp\", 0)\nEndSelect()\nVWait()\n"
        "SaveSnapshot(\"after.bmp\", 0)\n");
    const statementapplet::Outcome run = applet.Finish();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const Picture before = Load(temp.path(), "before.bmp"), during = Load(temp.path(), "during.bmp");
    EXPECT_TRUE(during == before) << Difference(during, before);
    EXPECT_FALSE(Load(temp.path(), "after.bmp") == before) << "the drawing shows after EndSelect";
}

}  // namespace composedclasses
