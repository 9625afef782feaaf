// End to end: the table of what a drawing job holds (docs/ARCHITECTURE.md,
// "Transition effects"), row by row. Each row is a short applet, written as
// the composition campaign's statements, that starts a job (an asynchronous
// effect or move, an anim played in the background, or a synchronous effect
// whose event pump handles a resize that is pending) and then changes or
// frees what the job draws from. The built player runs it headless: no
// sanitizer report, exactly the errors the row expects (the change
// refused with the object's lock error, or the layer's), and, where the job
// follows the change, the same display and window pictures as a reference
// applet that shows the outcome without the job.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "statement_applet.h"
#include "support/tempdir.h"

namespace {

using statementapplet::Difference;
using statementapplet::Outcome;
using Applet = statementapplet::StatementApplet;

struct Row {
    const char* name;
    // Statements, one a line.
    const char* script;
    // What the applet prints: "<statement>: error <code>" lines.
    const char* expected;
    // Statements whose pictures the row's must equal, or NULL.
    const char* reference;
};

// The objects of the rows: two brushes of other sizes and colours, a
// BGPic, a text object and an anim of two frames.
#define BRUSHES "CreateBrush(1, 30, 20, 16711680)\nCreateBrush(2, 20, 44, 65280)\n"
#define BGPIC "CreateBGPic(11, 184, 136, 255)\n"
#define TEXT "CreateTextObject(1, \"Jobs\")\n"
#define ANIM "CreateBrush(9, 64, 32, 16776960)\nCreateAnim(1, 9, 32, 32, 2, 2)\n"
// A text object's layer brought in by an effect and filtered while it
// runs: the job takes the filtered image (a cache of the layer's) as its
// new picture. Then a style command, and frames after it; the reference
// shows the layer so styled without the job.
#define SHARPEN "SetLayerFilter(1, {[0] = {name = \"sharpen\"}})\n"
#define FILTERED_JOB(effect, before, command)                                                        \
    "EnableLayers()\n" TEXT "job = DisplayTextObjectFX(1, 20, 20, {type = " effect                    \
    ", speed = 4, async = 1})\nAsyncDrawFrame(job)\n" before SHARPEN command "\nAsyncDrawFrame(job)\n" \
    "AsyncDrawFrame(job)\nFinishAsyncDraw(job)"
#define FILTERED_REFERENCE(before, command) \
    "EnableLayers()\n" TEXT "DisplayTextObject(1, 20, 20)\n" before SHARPEN command
#define FILTERED_ROW(name, effect, before, command) \
    {name, FILTERED_JOB(effect, before, command), "", FILTERED_REFERENCE(before, command)}
// A scale mode switch whose resize the next wait or event pump handles.
#define LAYERSCALE "SetDisplayAttributes({scalemode = 2, scalewidth = 376, scaleheight = 216})\n"

const Row kRows[] = {
    // The object an effect or a move shows itself is locked while it runs.
    {"DisplayBrushFXBrush",
     BRUSHES "job = DisplayBrushFX(1, 20, 20, {type = 0, speed = 1000, parameter = 1, async = 1})\nAsyncDrawFrame(job)\n"
             "ScaleBrush(1, 80, 30)\nRotateBrush(1, 45)\nFreeBrush(1)\nAsyncDrawFrame(job)\nAsyncDrawFrame(job)",
     "ScaleBrush(1, 80, 30): error 1314\nRotateBrush(1, 45): error 1314\nFreeBrush(1): error 1314",
     BRUSHES "DisplayBrush(1, 20, 20)"},
    {"DisplayBrushFXBrushAsALayer",
     "EnableLayers()\n" BRUSHES "job = DisplayBrushFX(1, 20, 20, {type = 116, speed = 18, async = 1})\n"
     "AsyncDrawFrame(job)\nScaleBrush(1, 80, 30)\nFreeBrush(1)\nFinishAsyncDraw(job)",
     "ScaleBrush(1, 80, 30): error 1314\nFreeBrush(1): error 1314",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 20, 20)"},
    {"DisplayTextObjectFXTextObject",
     TEXT "job = DisplayTextObjectFX(1, 20, 20, {type = 0, speed = 1000, parameter = 1, async = 1})\nAsyncDrawFrame(job)\n"
          "ScaleTextObject(1, 80, 30)\nRotateTextObject(1, 45)\nFreeTextObject(1)\nAsyncDrawFrame(job)\n"
          "AsyncDrawFrame(job)",
     "ScaleTextObject(1, 80, 30): error 1314\nRotateTextObject(1, 45): error 1314\nFreeTextObject(1): error 1314",
     TEXT "DisplayTextObject(1, 20, 20)"},
    {"DisplayBGPicPartFXBGPic",
     BGPIC "job = DisplayBGPicPartFX(11, 0, 0, 50, 50, {type = 0, speed = 1000, parameter = 1, async = 1})\nAsyncDrawFrame(job)\n"
           "ScaleBGPic(11, 20, 20)\nFreeBGPic(11)\nAsyncDrawFrame(job)\nAsyncDrawFrame(job)",
     "ScaleBGPic(11, 20, 20): error 1314\nFreeBGPic(11): error 1314", BGPIC "DisplayBGPicPart(11, 0, 0, 50, 50)"},
    {"MoveBrushBrush",
     "EnableLayers()\n" BRUSHES "job = MoveBrush(1, 0, 0, 200, 100, {speed = 1000, async = 1})\nAsyncDrawFrame(job)\n"
     "ScaleBrush(1, 80, 30)\nFreeBrush(1)\nAsyncDrawFrame(job)",
     "ScaleBrush(1, 80, 30): error 1314\nFreeBrush(1): error 1314",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 200, 100)"},
    {"MoveTextObjectTextObject",
     TEXT "job = MoveTextObject(1, 0, 0, 100, 100, {speed = 5, async = 1})\nAsyncDrawFrame(job)\n"
          "ScaleTextObject(1, 80, 30)\nRotateTextObject(1, 45)\nFreeTextObject(1)\nFinishAsyncDraw(job)",
     "ScaleTextObject(1, 80, 30): error 1314\nRotateTextObject(1, 45): error 1314\nFreeTextObject(1): error 1314",
     nullptr},
    {"PlayAnimAnim",
     "EnableLayers()\n" ANIM "job = PlayAnim(1, 10, 10, {async = 1, times = 0})\nAsyncDrawFrame(job)\n"
     "ScaleAnim(1, 50, 50)\nFreeAnim(1)\nCancelAsyncDraw(job)",
     "ScaleAnim(1, 50, 50): error 1314\nFreeAnim(1): error 1314", nullptr},
    {"MoveAnimAnim",
     "EnableLayers()\n" ANIM "job = MoveAnim(1, 0, 0, 100, 100, {speed = 5, async = 1})\nAsyncDrawFrame(job)\n"
     "ScaleAnim(1, 50, 50)\nFreeAnim(1)\nFinishAsyncDraw(job)",
     "ScaleAnim(1, 50, 50): error 1314\nFreeAnim(1): error 1314", nullptr},
    {"EmulatedBGPic",
     "EnableLayers()\n" BRUSHES BGPIC "DisplayBrush(1, 100, 21)\nHideLayer(1)\n"
     "job = ShowLayerFX(1, {type = 0, speed = 4, async = 1, bgpicemu = 1, bgpic = 11})\nAsyncDrawFrame(job)\n"
     "FreeBGPic(11)\nAsyncDrawFrame(job)\nFinishAsyncDraw(job)",
     "FreeBGPic(11): error 1314", nullptr},

    // The layer a job draws into cannot be removed, nor the layers
    // switched, while the job lives.
    {"LayerRemoved",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nDisplayBrush(2, 200, 150)\n"
     "job = HideLayerFX(1, {type = 0, speed = 4, parameter = 1, async = 1})\n"
     "AsyncDrawFrame(job)\nRemoveLayer(1)\nFreeLayers()\nFinishAsyncDraw(job)",
     "RemoveLayer(1): error 1372\nFreeLayers(): error 1372",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nDisplayBrush(2, 200, 150)\nHideLayer(1)"},
    {"MovedLayerRemoved",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 0, 0)\njob = MoveLayer(1, 0, 0, 100, 100, {speed = 1000, async = 1})\n"
     "RemoveLayer(1)\nAsyncDrawFrame(job)\nAsyncDrawFrame(job)",
     "RemoveLayer(1): error 1372", "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 100)"},
    {"LayersSwitched",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nDisplayBrush(2, 200, 150)\n"
     "job = HideLayerFX(1, {type = 116, speed = 18, async = 1})\nAsyncDrawFrame(job)\nDisableLayers()\n"
     "FinishAsyncDraw(job)",
     "DisableLayers(): error 1329",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nDisplayBrush(2, 200, 150)\nHideLayer(1)"},

    // A layer effect reads the image of the object its layer shows. A
    // change gives the layer a private copy of the object, and the job a
    // copy of its own first: its picture goes on as without the change.
    {"FadedLayersBrushScaled",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 46, 63)\n"
     "job = HideLayerFX(1, {type = 116, speed = 18, parameter = 4, async = 1})\nScaleBrush(1, 46, 48)\n"
     "AsyncDrawFrame(job)\nAsyncDrawFrame(job)",
     "",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 46, 63)\n"
     "job = HideLayerFX(1, {type = 116, speed = 18, parameter = 4, async = 1})\nAsyncDrawFrame(job)\n"
     "AsyncDrawFrame(job)"},
    {"BlendedLayersBrushTurned",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 46, 63)\n"
     "job = RemoveLayerFX(1, {type = 117, speed = 18, parameter = 4, async = 1})\nAsyncDrawFrame(job)\n"
     "RotateBrush(1, 30)\nAsyncDrawFrame(job)",
     "",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 46, 63)\n"
     "job = RemoveLayerFX(1, {type = 117, speed = 18, parameter = 4, async = 1})\nAsyncDrawFrame(job)\n"
     "AsyncDrawFrame(job)"},
    {"StripedLayersBrushFreed",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 46, 63)\nHideLayer(1)\n"
     "job = ShowLayerFX(1, {type = 0, speed = 4, parameter = 1, async = 1})\nAsyncDrawFrame(job)\nFreeBrush(1)\n"
     "AsyncDrawFrame(job)",
     "",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 46, 63)\nHideLayer(1)\n"
     "job = ShowLayerFX(1, {type = 0, speed = 4, parameter = 1, async = 1})\nAsyncDrawFrame(job)\nAsyncDrawFrame(job)"},
    {"FadedLayersTextObjectScaled",
     "EnableLayers()\n" TEXT "DisplayTextObject(1, 20, 20)\n"
     "job = HideLayerFX(1, {type = 116, speed = 18, parameter = 4, async = 1})\nScaleTextObject(1, 80, 30)\n"
     "AsyncDrawFrame(job)\nAsyncDrawFrame(job)",
     "",
     "EnableLayers()\n" TEXT "DisplayTextObject(1, 20, 20)\n"
     "job = HideLayerFX(1, {type = 116, speed = 18, parameter = 4, async = 1})\nAsyncDrawFrame(job)\n"
     "AsyncDrawFrame(job)"},
    {"BlendedLayersTextObjectTurned",
     "EnableLayers()\n" TEXT "DisplayTextObject(1, 20, 20)\n"
     "job = RemoveLayerFX(1, {type = 117, speed = 18, parameter = 4, async = 1})\nAsyncDrawFrame(job)\n"
     "RotateTextObject(1, 45)\nFreeTextObject(1)\nAsyncDrawFrame(job)",
     "",
     "EnableLayers()\n" TEXT "DisplayTextObject(1, 20, 20)\n"
     "job = RemoveLayerFX(1, {type = 117, speed = 18, parameter = 4, async = 1})\nAsyncDrawFrame(job)\n"
     "AsyncDrawFrame(job)"},
    {"FadedLayersAnimScaled",
     "EnableLayers()\n" ANIM "DisplayAnimFrame(1, 10, 10, 1)\n"
     "job = HideLayerFX(1, {type = 116, speed = 18, parameter = 4, async = 1})\nAsyncDrawFrame(job)\n"
     "ScaleAnim(1, 50, 50)\nAsyncDrawFrame(job)",
     "",
     "EnableLayers()\n" ANIM "DisplayAnimFrame(1, 10, 10, 1)\n"
     "job = HideLayerFX(1, {type = 116, speed = 18, parameter = 4, async = 1})\nAsyncDrawFrame(job)\n"
     "AsyncDrawFrame(job)"},

    // A style that rebuilds the layer replaces it: the job goes on with the
    // replacement, the SCROLL effect's move too.
    {"FadedLayerReplaced",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nHideLayer(1)\n"
     "job = ShowLayerFX(1, {type = 116, speed = 18, async = 1})\nAsyncDrawFrame(job)\n"
     "SetLayerStyle(1, {id = 2})\nAsyncDrawFrame(job)\nFinishAsyncDraw(job)",
     "", "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nSetLayerStyle(1, {id = 2})"},
    {"ScrolledBrushReplaced",
     BRUSHES "EnableLayers()\njob = DisplayBrushFX(1, 250, 21, {type = 47, speed = 40, async = 1})\n"
             "SetLayerStyle(1, {id = 2})\nAsyncDrawFrame(job)\nFinishAsyncDraw(job)",
     "", BRUSHES "EnableLayers()\nDisplayBrush(1, 250, 21)\nSetLayerStyle(1, {id = 2})"},
    {"ScrolledPartReplaced",
     "EnableLayers()\n" BRUSHES "DisplayBrushPart(2, 0, 0, 100, 21, 20, 20)\n"
     "job = HideLayerFX(1, {type = 47, speed = 20, async = 1})\nAsyncDrawFrame(job)\n"
     "SetLayerStyle(1, {party = 6})\nAsyncDrawFrame(job)\nCancelAsyncDraw(job)",
     "", "EnableLayers()\n" BRUSHES "DisplayBrushPart(2, 0, 6, 100, 21, 20, 20)"},
    {"ScrolledLayerRetyped",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nHideLayer(1)\n"
     "job = ShowLayerFX(1, {type = 50, speed = 20, async = 1})\nAsyncDrawFrame(job)\n"
     "SetLayerStyle(1, {type = 3, id = 2})\nAsyncDrawFrame(job)\nFinishAsyncDraw(job)",
     "", "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nSetLayerStyle(1, {id = 2})"},
    {"MovedBrushReplaced",
     "EnableLayers()\n" BRUSHES "job = MoveBrush(1, 0, 0, 200, 100, {speed = 100, async = 1})\nAsyncDrawFrame(job)\n"
     "SetLayerStyle(1, {id = 2})\nAsyncDrawFrame(job)\nAsyncDrawFrame(job)",
     "", "EnableLayers()\n" BRUSHES "DisplayBrush(1, 200, 100)\nSetLayerStyle(1, {id = 2})"},

    // Every style command that frees the layer's caches (its filtered and
    // transformed images, its shadow and border) while a job draws from
    // them: the job's picture is a copy of its own, and its frames go on.
    FILTERED_ROW("FilteredLayerBordered", "0", "", "SetLayerBorder(1, 1, 16776960, 3)"),
    FILTERED_ROW("TurnedFilteredLayerBordered", "0", "RotateLayer(1, 30)\n", "SetLayerBorder(1, 1, 16776960, 3)"),
    FILTERED_ROW("FilteredLayerBorderKeys", "83", "", "SetLayerStyle(1, {border = 1, bordersize = 3})"),
    FILTERED_ROW("FilteredLayerMovedAndFiltered", "0", "",
                 "SetLayerStyle(1, {x = 40, filters = {[0] = {name = \"blur\"}}})"),
    FILTERED_ROW("FilteredLayerShadowed", "0", "", "SetLayerShadow(1, 1, 16776960, 3, 4, 3)"),
    FILTERED_ROW("FilteredLayerFilteredAgain", "0", "", "SetLayerFilter(1, {[0] = {name = \"blur\"}})"),
    FILTERED_ROW("FilteredLayerTinted", "0", "", "SetLayerTint(1, 16711680, 128)"),
    FILTERED_ROW("FilteredLayerTurned", "0", "", "RotateLayer(1, 30)"),
    FILTERED_ROW("FilteredLayerScaled", "0", "", "ScaleLayer(1, 80, 40)"),
    FILTERED_ROW("FilteredLayerTransformed", "0", "", "TransformLayer(1, 1.5, 0.25, 0, 1)"),
    FILTERED_ROW("TurnedFilteredLayerAnchored", "0", "RotateLayer(1, 30)\n", "SetLayerAnchor(1, 0.5, 0.5)"),

    // The display's scaling and size: the jobs follow.
    {"FadedLayerRescaled",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nHideLayer(1)\n"
     "job = ShowLayerFX(1, {type = 116, speed = 18, async = 1})\nAsyncDrawFrame(job)\n" LAYERSCALE
     "AsyncDrawFrame(job)\nChangeDisplaySize(200, 150)\nAsyncDrawFrame(job)\nFinishAsyncDraw(job)",
     "", "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\n" LAYERSCALE "ChangeDisplaySize(200, 150)"},
    {"StripedBrushAutoScaled",
     BRUSHES "job = DisplayBrushFX(1, 20, 20, {type = 0, speed = 1000, parameter = 1, async = 1})\n"
             "SetDisplayAttributes({scalemode = 1, scalewidth = 376, scaleheight = 216})\nAsyncDrawFrame(job)\n"
             "AsyncDrawFrame(job)",
     "",
     BRUSHES "SetDisplayAttributes({scalemode = 1, scalewidth = 376, scaleheight = 216})\nDisplayBrush(1, 20, 20)"},
    {"DisplayFreed",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nHideLayer(1)\n"
     "job = ShowLayerFX(1, {type = 116, speed = 18, async = 1})\nAsyncDrawFrame(job)\n"
     "CreateDisplay(2, {width = 100, height = 100, layers = 1})\nOpenDisplay(2)\nFreeDisplay(1)\n"
     "SelectDisplay(1)\nFinishAsyncDraw(job)\nCloseDisplay(2)",
     "FreeDisplay(1): error 1380", "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)"},
    {"NewPictureEndsTheJobs",
     "EnableLayers()\n" BRUSHES BGPIC "DisplayBrush(1, 100, 21)\n"
     "job = HideLayerFX(1, {type = 116, speed = 18, async = 1})\nAsyncDrawFrame(job)\nDisplayBGPic(11)\n"
     "AsyncDrawFrame(job)",
     "AsyncDrawFrame(job): error 1041", nullptr},
    {"FadedLayerDisplayClosed",
     "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)\nHideLayer(1)\n"
     "job = ShowLayerFX(1, {type = 116, speed = 18, async = 1})\nAsyncDrawFrame(job)\nCloseDisplay(1)\n"
     "OpenDisplay(1)\nAsyncDrawFrame(job)\nFinishAsyncDraw(job)",
     "", "EnableLayers()\n" BRUSHES "DisplayBrush(1, 100, 21)"},

    // A synchronous effect whose event pump handles a pending resize of a
    // layer-scaled display: the layer is laid out again at the new scale,
    // and the effect starts again from it. So do moves.
    {"SyncBrushEffectResized",
     BRUSHES BGPIC "DisplayBGPic(11)\n" LAYERSCALE "DisplayBrushFX(1, 10, 35, {type = 0, speed = 80, parameter = 1})",
     "", BRUSHES BGPIC "DisplayBGPic(11)\n" LAYERSCALE "DisplayBrush(1, 10, 35)"},
    {"SyncTextObjectEffectResized",
     TEXT BGPIC "DisplayBGPic(11)\n" LAYERSCALE "DisplayTextObjectFX(1, 10, 35, {type = 0, speed = 80, parameter = 1})",
     "", TEXT BGPIC "DisplayBGPic(11)\n" LAYERSCALE "DisplayTextObject(1, 10, 35)"},
    {"SyncLayerEffectResized",
     BRUSHES BGPIC "DisplayBGPic(11)\nEnableLayers()\nDisplayBrush(1, 10, 35)\nHideLayer(1)\n" LAYERSCALE
                   "ShowLayerFX(1, {type = 0, speed = 80, parameter = 1})",
     "", BRUSHES BGPIC "DisplayBGPic(11)\nEnableLayers()\nDisplayBrush(1, 10, 35)\n" LAYERSCALE},
    {"SyncShadowedLayerFadeResized",
     BRUSHES BGPIC "DisplayBGPic(11)\nEnableLayers()\nDisplayBrush(1, 10, 35, {shadow = 1})\nDisplayBrush(2, 100, 60)\n"
                   LAYERSCALE
                   "HideLayerFX(1, {type = 116, speed = 80, parameter = 1})",
     "",
     BRUSHES BGPIC "DisplayBGPic(11)\nEnableLayers()\nDisplayBrush(1, 10, 35, {shadow = 1})\nDisplayBrush(2, 100, 60)\n"
                   "HideLayer(1)\n" LAYERSCALE},
    {"SyncScrollResized",
     BRUSHES BGPIC "DisplayBGPic(11)\n" LAYERSCALE "DisplayBrushFX(1, 10, 35, {type = 47, speed = 80})",
     "", BRUSHES BGPIC "DisplayBGPic(11)\n" LAYERSCALE "DisplayBrush(1, 10, 35)"},
    {"SyncMoveResized",
     BRUSHES BGPIC "DisplayBGPic(11)\nEnableLayers()\n" LAYERSCALE "MoveBrush(1, 0, 0, 100, 50, {speed = 20})",
     "", BRUSHES BGPIC "DisplayBGPic(11)\nEnableLayers()\n" LAYERSCALE "DisplayBrush(1, 100, 50)"},
};

#undef BRUSHES
#undef BGPIC
#undef TEXT
#undef ANIM
#undef LAYERSCALE
#undef SHARPEN
#undef FILTERED_JOB
#undef FILTERED_REFERENCE
#undef FILTERED_ROW

// Rows are named by their name in the test's name and its messages.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class AsyncDrawTable : public ::testing::TestWithParam<Row> {};

TEST_P(AsyncDrawTable, RowHolds) {
    const Row& row = GetParam();
    vltest::TempDir temp("vljobtable");
    const std::string& dir = temp.path();
    Applet applet(dir, "row", row.script);
    std::unique_ptr<Applet> referenceApplet;
    if (row.reference != nullptr) referenceApplet = std::make_unique<Applet>(dir, "reference", row.reference);
    const Outcome run = applet.Finish();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, row.expected);
    if (referenceApplet == nullptr) return;
    const Outcome reference = referenceApplet->Finish();
    ASSERT_EQ(reference.status, 0) << reference.output;
    ASSERT_EQ(reference.output, "");
    // The reference shows something.
    ASSERT_GT(std::set<uint32_t>(reference.display.begin(), reference.display.end()).size(), 1u);
    EXPECT_EQ(Difference(run.display, run.width, run.height, reference.display, reference.width, reference.height),
              "")
        << "display";
    EXPECT_EQ(Difference(run.window, run.windowWidth, run.windowHeight, reference.window, reference.windowWidth,
                         reference.windowHeight),
              "")
        << "window";
}

INSTANTIATE_TEST_SUITE_P(Rows, AsyncDrawTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
