// End to end through the player: the commands that hold an object while
// they read a table argument (docs/ARCHITECTURE.md, "Script code inside a
// command"), row by row. Each row runs in a player of its own that shows a
// 640 x 480 display: it makes the objects, then calls the command with a
// table whose metatable's "__index" (a native function here, as a
// script's would run) frees, the first time it is asked for a key, what
// the command works on. The command must come out with an error or act on
// what is there after the read; under the sanitizers a row whose command
// kept its pointer reports the use of freed memory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "applet_script.h"
#include "command_calls.h"
#include "display/buttons.h"
#include "display/display.h"
#include "events/callbacks.h"
#include "events/eventlib.h"
#include "host/window.h"
#include "image/bgpic.h"
#include "navy_display.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "player_run.h"
#include "support/indexasker.h"
#include "support/tempdir.h"
#include "tune.h"
#include "vlasm.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

namespace scriptinside {

// What the "__index" of the row's table does, once: when it is first
// asked for gFreeOn, or for any key when that is NULL (a key the command
// reads after it has looked its object up, if it reads in place).
std::function<void(vlState*)> gFree;
// Compared by content in FreeOnce. The rows assign string literals, so the pointer outlives the
// row; RunWithPlayer sets it back to NULL, which lets the next row start with any key as its
// trigger.
const char* gFreeOn = nullptr;
// Scratch directory of the row that is running, set by RunWithPlayer before the player starts.
// DemoMusic writes its module there.
std::string gDir;

using commandcalls::Command;
using commandcalls::Numbers;

// A command with number arguments that must succeed.
void Run(vlState* L, const char* name, std::initializer_list<double> values) {
    // A failed ASSERT leaves this helper, not the row that called it: the failure is recorded
    // under the command's name and the row goes on with its next step.
    ASSERT_EQ(Command(L, name, [&] { Numbers(L, values); }), 0) << name;
}

// Called with the table at stack index 1 and the missing key at index 2. It returns no values, so
// apart from the freeing, the table looks as if it lacked the key.
int FreeOnce(vlState* L) {
    // A key that is not a string becomes NULL here. It then matches no gFreeOn that is set, but
    // still fires when gFreeOn is NULL.
    const char* key = vmType(L, 2) == VL_TSTRING ? vmToString(L, 2) : nullptr;
    if (gFreeOn != nullptr && (key == nullptr || std::strcmp(key, gFreeOn) != 0)) return 0;
    if (gFree) {
        // The function is moved out and gFree cleared before the call. The commands it runs could
        // lead back here, and a second pass must find nothing left to free. The explicit nullptr
        // is needed because a moved-from std::function has an unspecified state.
        const auto free = std::move(gFree);
        gFree = nullptr;
        free(L);
    }
    return 0;
}

// Stands in wherever a row needs a function value for an event handler. What the handler does is
// never checked, just where it ends up.
int DoNothing(vlState*) { return 0; }

// Pushes a table of the number fields whose "__index" runs gFree.
void PushHostile(vlState* L, std::initializer_list<std::pair<const char*, double>> fields = {}) {
    // The table stays on top of the stack, so a caller can go on adding fields to it with a key, a
    // value and vmRawSet at -3.
    vmNewTable(L);
    for (const auto& [key, value] : fields) {
        vmPushString(L, key);
        vmPushNumber(L, value);
        vmRawSet(L, -3);
    }
    // The fields above are stored raw and before the asker is set, so building the table cannot
    // set off gFree. A key stored this way is found in the table itself; FreeOnce hears of the
    // keys that are absent.
    vltest::SetIndexAsker(L, FreeOnce);
}

// Runs the body inside a player showing a 640 x 480 display, sound
// captured into a file.
void RunWithPlayer(const std::function<void(vlState*)>& body) {
    // Lives until this function returns, so the directory outlasts the player run that writes the
    // capture and reads the row's files.
    vltest::TempDir temp("vlscriptinside");
    gDir = temp.path();
    // Set before the player is started and unset after it, so the capture path does not carry over
    // to tests that run later in the same process.
    setenv("VANTALOOM_AUDIO_CAPTURE", (gDir + "/capture.wav").c_str(), 1);
    commandcalls::RunInPlayer(temp.path(), "inside.vla", body);
    // If a row's command never asked for the awaited key, its function is still stored here.
    // Dropping it keeps it from firing inside the next row.
    gFree = nullptr;
    gFreeOn = nullptr;
    unsetenv("VANTALOOM_AUDIO_CAPTURE");
}

// Display 2, open and current; the row's "__index" selects display 1 and
// closes and frees display 2.
void CurrentSecondDisplay(vlState* L) {
    // The size, 200 x 150, differs from the 640 x 480 of display 1, so the two displays cannot be
    // confused by their measures.
    ASSERT_EQ(Command(L, "createdisplay", [&] {
                  Numbers(L, {2});
                  vmNewTable(L);
                  vmPushString(L, "width");
                  vmPushNumber(L, 200);
                  vmRawSet(L, -3);
                  vmPushString(L, "height");
                  vmPushNumber(L, 150);
                  vmRawSet(L, -3);
              }),
              0);
    Run(L, "opendisplay", {2});
    Run(L, "selectdisplay", {2});
    // Display 1 is selected first, so that a display is current while 2 is closed and freed and
    // when the command resumes. The lambda captures nothing and uses the state it is handed, so it
    // can outlive this helper.
    gFree = [](vlState* l) {
        Run(l, "selectdisplay", {1});
        Run(l, "closedisplay", {2});
        Run(l, "freedisplay", {2});
    };
}

// Walks the live display list at the time of the call. The rows use it after their command instead
// of keeping a pointer from before, and get NULL if display 1 is gone.
const vlDisplay* DisplayOne() {
    for (const vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (d->number == 1) return d;
    }
    return nullptr;
}

// Samples 1 and 2 of eight frames.
void TwoSamples(vlState* L) {
    for (double id : {1, 2}) {
        // Frame i holds i * 10, so the eight frames run from 0 to 70. They are stored from index
        // 0, and 8000 is the rate passed after the table.
        ASSERT_EQ(Command(L, "createsample", [&] {
                      Numbers(L, {id});
                      vmNewTable(L);
                      for (int i = 0; i < 8; i++) {
                          vmPushNumber(L, i * 10);
                          vmRawSetI(L, -2, i);
                      }
                      Numbers(L, {8000});
                  }),
                  0);
    }
}

// Music 1: the demo module.
void DemoMusic(vlState* L) {
    // The module goes through a real file because openmusic takes a path. Each ASSERT returns
    // early, in which case gFree stays unset and the row's own expectation fails as well.
    const std::vector<uint8_t> tune = vltune::DemoTune();
    const std::string path = gDir + "/tune.mod";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(tune.data(), 1, tune.size(), f);
    std::fclose(f);
    ASSERT_EQ(Command(L, "openmusic", [&] {
                  Numbers(L, {1});
                  vmPushString(L, path.c_str());
              }),
              0);
    // Set last, once the music is open. The rows that call DemoMusic therefore set no gFree of
    // their own.
    gFree = [](vlState* l) { Run(l, "closemusic", {1}); };
}

// The name becomes part of the GoogleTest test name, so it has to be unique and made of letters,
// digits and underscores. The body runs inside the player, with the player's own state.
struct Row {
    const char* name;
    std::function<void(vlState*)> body;
};

// A row's position is its test parameter. A row added to the array becomes a test without any
// other change, since the range below is taken from the array's size.
const Row kRows[] = {
    {"MakeButtonOnAFreedBGPic",
     [](vlState* L) {
         Run(L, "createbgpic", {5, 320, 240, 0x405060});
         Run(L, "displaybgpic", {5});
         // BGPic 6 is created and shown before 5 is freed, so 5 is no longer the displayed one
         // when it goes and the command finds a current BGPic after the read.
         gFree = [](vlState* l) {
             Run(l, "createbgpic", {6, 320, 240, 0x102030});
             Run(l, "displaybgpic", {6});
             Run(l, "freebgpic", {5});
         };
         // Success is expected here because the command names no BGPic by number: it can carry on
         // with whichever one is current after the read. The raw onmouseup field gives it a
         // handler to install.
         EXPECT_EQ(Command(L, "makebutton", [&] {
                       Numbers(L, {1, VL_SIMPLEBUTTON, 10, 10, 50, 50});
                       PushHostile(L);
                       vmPushString(L, "onmouseup");
                       vmPushNativeClosure(L, DoNothing, 0);
                       vmRawSet(L, -3);
                   }),
                   0);
         // The button belongs to the BGPic shown when it was made.
         ASSERT_NE(CurrentBGPic, nullptr);
         EXPECT_EQ(CurrentBGPic->number, 6);
         EXPECT_NE(CurrentBGPic->buttons, nullptr);
     }},
    {"MakeButtonOnARemovedLayer",
     [](vlState* L) {
         // With layers enabled, the box becomes layer 1. The row depends on this, as removelayer 1
         // inside gFree must itself return 0.
         Run(L, "enablelayers", {});
         Run(L, "box", {10, 10, 50, 50, 0xFFFFFF});
         gFree = [](vlState* l) { Run(l, "removelayer", {1}); };
         EXPECT_EQ(Command(L, "makebutton", [&] {
                       Numbers(L, {1, VL_LAYERBUTTON, 1, 0, 0});
                       PushHostile(L);
                       vmPushString(L, "onmouseover");
                       vmPushNativeClosure(L, DoNothing, 0);
                       vmRawSet(L, -3);
                   }),
                   ERR_LAYERRANGE);
         // An error alone is not enough: no half-made button may be left in the list, where it
         // would refer to the removed layer.
         EXPECT_EQ(CurrentBGPic->buttons, nullptr);
         // The hover poll walks the buttons.
         vlhost::HostInjectMouseMove(CurrentDisplay->window->window, 20, 20);
         // The injected point 20, 20 lies within the box that was drawn from 10, 10. If a button
         // had been left behind, handling this move and the checkevent after it would reach it.
         HandleOSMessages(L);
         EXPECT_EQ(Command(L, "checkevent"), 0);
     }},
    {"InstallEventHandlerOnAFreedDisplay",
     [](vlState* L) {
         CurrentSecondDisplay(L);
         EXPECT_EQ(Command(L, "installeventhandler", [&] {
                       PushHostile(L);
                       vmPushString(L, "onmouseup");
                       vmPushNativeClosure(L, DoNothing, 0);
                       vmRawSet(L, -3);
                   }),
                   0);
         // Stored in the display current after the read.
         const vlDisplay* one = DisplayOne();
         ASSERT_NE(one, nullptr);
         // A slot whose function is -1 is empty. The sum must be exactly 1: 0 would mean the
         // handler went elsewhere or was lost, more would mean that other slots were touched.
         int installed = 0;
         for (int i = 0; i < VL_DISPLAY_SLOT_COUNT; i++) installed += one->handlers[i].function != -1 ? 1 : 0;
         EXPECT_EQ(installed, 1);
     }},
    {"CreateDisplayOfAFreedBGPic",
     [](vlState* L) {
         Run(L, "createbgpic", {7, 100, 80, 0x00FF00});
         gFree = [](vlState* l) { Run(l, "freebgpic", {7}); };
         // The "bgpic" field is stored in the table, so reading the number 7 sets off nothing.
         // Waiting for "title" frees BGPic 7 in the middle of the table read, and the command must
         // then report it as not found.
         gFreeOn = "title";
         EXPECT_EQ(Command(L, "createdisplay", [&] {
                       Numbers(L, {3});
                       PushHostile(L, {{"bgpic", 7}});
                   }),
                   ERR_FINDBGPIC);
     }},
    {"SetDisplayAttributesOfAFreedDisplay",
     [](vlState* L) {
         CurrentSecondDisplay(L);
         // The command takes no display number, so it succeeds on the display that is current
         // after the read. CurrentDisplay must be display 1 and not the freed one.
         EXPECT_EQ(Command(L, "setdisplayattributes", [&] { PushHostile(L, {{"x", 5}}); }), 0);
         EXPECT_EQ(CurrentDisplay, DisplayOne());
     }},
    {"ChangeDisplaySizeOfAFreedDisplay",
     [](vlState* L) {
         CurrentSecondDisplay(L);
         // The new size has to land on display 1, whose width goes from 640 to 300.
         EXPECT_EQ(Command(L, "changedisplaysize", [&] {
                       Numbers(L, {300, 200});
                       PushHostile(L);
                   }),
                   0);
         ASSERT_NE(DisplayOne(), nullptr);
         EXPECT_EQ(DisplayOne()->width, 300);
     }},
    {"SetLayerStyleOfARemovedLayer",
     [](vlState* L) {
         Run(L, "enablelayers", {});
         Run(L, "box", {10, 10, 50, 50, 0xFFFFFF});
         gFree = [](vlState* l) { Run(l, "removelayer", {1}); };
         // Layer 1 was the sole layer, so once it is removed the number 1 is out of range.
         EXPECT_EQ(Command(L, "setlayerstyle", [&] {
                       Numbers(L, {1});
                       PushHostile(L, {{"x", 30}});
                   }),
                   ERR_LAYERRANGE);
     }},
    {"SetLayerFilterWithAFilterEntryThatRemovesTheLayer",
     [](vlState* L) {
         Run(L, "enablelayers", {});
         Run(L, "box", {10, 10, 50, 50, 0xFFFFFF});
         gFree = [](vlState* l) { Run(l, "removelayer", {1}); };
         // The outer table is a plain one; the hostile table is its entry 0 and names the "invert"
         // filter. The layer thus disappears while a nested entry is read, later than the
         // command's first look at its arguments.
         EXPECT_EQ(Command(L, "setlayerfilter", [&] {
                       Numbers(L, {1});
                       vmNewTable(L);
                       PushHostile(L);
                       vmPushString(L, "name");
                       vmPushString(L, "invert");
                       vmRawSet(L, -3);
                       vmRawSetI(L, -2, 0);
                   }),
                   ERR_LAYERRANGE);
     }},
    {"DisplayBrushOfAFreedBrush",
     [](vlState* L) {
         Run(L, "createbrush", {1, 40, 30, 0xFF0000});
         gFree = [](vlState* l) { Run(l, "freebrush", {1}); };
         EXPECT_EQ(Command(L, "displaybrush", [&] {
                       Numbers(L, {1, 10, 10});
                       PushHostile(L);
                   }),
                   ERR_FINDBRUSH);
     }},
    {"DisplayBrushPartOfAFreedBrush",
     [](vlState* L) {
         Run(L, "createbrush", {1, 40, 30, 0xFF0000});
         gFree = [](vlState* l) { Run(l, "freebrush", {1}); };
         EXPECT_EQ(Command(L, "displaybrushpart", [&] {
                       Numbers(L, {1, 0, 0, 10, 10, 20, 20});
                       PushHostile(L);
                   }),
                   ERR_FINDBRUSH);
     }},
    {"DisplayBGPicPartOfAFreedBGPic",
     [](vlState* L) {
         Run(L, "createbgpic", {8, 100, 80, 0x00FF00});
         gFree = [](vlState* l) { Run(l, "freebgpic", {8}); };
         // Waits for a key of the options table instead of firing on the first one asked for, so
         // that BGPic 8 can go after earlier keys have been read.
         gFreeOn = "name";
         EXPECT_EQ(Command(L, "displaybgpicpart", [&] {
                       Numbers(L, {8, 0, 0, 20, 20, 10, 10});
                       PushHostile(L);
                   }),
                   ERR_FINDBGPIC);
     }},
    {"DisplayAnimFrameOfAFreedAnim",
     [](vlState* L) {
         Run(L, "createbrush", {9, 64, 32, 0xFFFF00});
         // Brush 9 is 64 x 32, which gives two 32 x 32 frames side by side. The anim exists before
         // gFree is set, and the command asks for frame 1.
         Run(L, "createanim", {1, 9, 32, 32, 2, 2});
         gFree = [](vlState* l) { Run(l, "freeanim", {1}); };
         EXPECT_EQ(Command(L, "displayanimframe", [&] {
                       Numbers(L, {1, 10, 10, 1});
                       PushHostile(L);
                   }),
                   ERR_FINDANIM);
     }},
    {"CreateLayerOnAFreedDisplay",
     [](vlState* L) {
         // Layers are enabled twice on purpose: here for display 1, and again below for display 2
         // once it is current. The new layer lands on display 1 after the read, so display 1 needs
         // them as well.
         Run(L, "enablelayers", {});
         CurrentSecondDisplay(L);
         Run(L, "enablelayers", {});
         gFreeOn = "name";
         EXPECT_EQ(Command(L, "createlayer", [&] {
                       Numbers(L, {0, 0, 20, 20});
                       PushHostile(L);
                   }),
                   0);
     }},
    {"DisplayTextObjectOfAFreedObject",
     [](vlState* L) {
         ASSERT_EQ(Command(L, "createtextobject", [&] {
                       Numbers(L, {1});
                       vmPushString(L, "Inside");
                   }),
                   0);
         gFree = [](vlState* l) { Run(l, "freetextobject", {1}); };
         EXPECT_EQ(Command(L, "displaytextobject", [&] {
                       Numbers(L, {1, 10, 10});
                       PushHostile(L);
                   }),
                   ERR_FINDTEXTOBJECT);
     }},
    {"PlayAnimOfAFreedAnim",
     [](vlState* L) {
         Run(L, "createbrush", {9, 64, 32, 0xFFFF00});
         Run(L, "createanim", {1, 9, 32, 32, 2, 2});
         gFree = [](vlState* l) { Run(l, "freeanim", {1}); };
         // "async" is stored in the table and cannot set off the freeing; "name" is absent, so
         // asking for it does.
         gFreeOn = "name";
         EXPECT_EQ(Command(L, "playanim", [&] {
                       Numbers(L, {1, 10, 10});
                       PushHostile(L, {{"async", 1}});
                   }),
                   ERR_FINDANIM);
     }},
    {"DrawPathOfAFreedPath",
     [](vlState* L) {
         // Three points, 0,0 then 60,10 then 30,50, give the path real contents to be drawn, and
         // so to be missed once it is freed.
         Run(L, "startpath", {1});
         Run(L, "moveto", {1, 0, 0});
         Run(L, "lineto", {1, 60, 10});
         Run(L, "lineto", {1, 30, 50});
         gFree = [](vlState* l) { Run(l, "freepath", {1}); };
         EXPECT_EQ(Command(L, "drawpath", [&] {
                       Numbers(L, {1, 10, 10, 0xFFFFFF});
                       PushHostile(L);
                   }),
                   ERR_FINDPATH);
     }},
    {"PlaySampleOfASampleFreedByALaterTable",
     [](vlState* L) {
         TwoSamples(L);
         gFree = [](vlState* l) { Run(l, "freesample", {1}); };
         // Sample 1 comes with a harmless table and sample 2 with the hostile one, which frees
         // sample 1. The command is already past its first sample when that one vanishes, so it
         // has to look samples up after all tables are read.
         EXPECT_EQ(Command(L, "playsample", [&] {
                       Numbers(L, {1});
                       vmNewTable(L);
                       Numbers(L, {2});
                       PushHostile(L);
                   }),
                   ERR_FINDSAMPLE);
     }},
    {"MixSampleOfASampleFreedByALaterTable",
     [](vlState* L) {
         TwoSamples(L);
         gFree = [](vlState* l) { Run(l, "freesample", {1}); };
         // The same trap as for playsample: the table after sample 2 frees sample 1, which was
         // named earlier in the argument list.
         EXPECT_EQ(Command(L, "mixsample", [&] {
                       Numbers(L, {3, 100, 8000, 0, 1});
                       vmNewTable(L);
                       Numbers(L, {2});
                       PushHostile(L);
                   }),
                   ERR_FINDSAMPLE);
     }},
    {"InsertSampleOfAFreedSample",
     [](vlState* L) {
         TwoSamples(L);
         gFree = [](vlState* l) { Run(l, "freesample", {1}); };
         EXPECT_EQ(Command(L, "insertsample", [&] {
                       Numbers(L, {1, 2, 0, 0});
                       PushHostile(L);
                   }),
                   ERR_FINDSAMPLE);
     }},
    {"FillMusicBufferFromAFreedSample",
     [](vlState* L) {
         TwoSamples(L);
         ASSERT_EQ(Command(L, "installeventhandler", [&] {
                       vmNewTable(L);
                       vmPushString(L, "fillmusicbuffer");
                       vmPushNativeClosure(L, DoNothing, 0);
                       vmRawSet(L, -3);
                   }),
                   0);
         Run(L, "createmusic", {1, 8000, 0});
         // The table's "id" field names sample 2 and is found without asking. The absent "loop"
         // key then frees that sample, after its number has been read.
         gFree = [](vlState* l) { Run(l, "freesample", {2}); };
         gFreeOn = "loop";
         // As inside the music's handler.
         InFillMusicBuffer = 1;
         // An EXPECT, not an ASSERT, so that a failure still reaches the line that clears
         // InFillMusicBuffer. Otherwise the player would go on as though it were inside the
         // handler.
         EXPECT_EQ(Command(L, "fillmusicbuffer", [&] {
                       Numbers(L, {1});
                       vmPushString(L, "sample");
                       Numbers(L, {4});
                       PushHostile(L, {{"id", 2}});
                   }),
                   ERR_FINDSAMPLE);
         InFillMusicBuffer = 0;
     }},
    {"PlayMusicOfAFreedMusic",
     [](vlState* L) {
         DemoMusic(L);
         EXPECT_EQ(Command(L, "playmusic", [&] {
                       Numbers(L, {1});
                       PushHostile(L);
                   }),
                   ERR_FINDMUSIC);
     }},
    {"PlaySubsongOfAFreedMusic",
     [](vlState* L) {
         DemoMusic(L);
         EXPECT_EQ(Command(L, "playsubsong", [&] {
                       Numbers(L, {0, 1});
                       PushHostile(L);
                   }),
                   ERR_FINDMUSIC);
     }},
};

// The parameter is an index into kRows, so the test body and the function that names the test look
// up the same row.
class ScriptInsideRun : public ::testing::TestWithParam<size_t> {};

TEST_P(ScriptInsideRun, AnIndexThatFreesWhatTheCommandWorksOnLeavesNothingDangling) {
    // A reference suffices, as kRows has static storage and outlives the player run.
    const Row& row = kRows[GetParam()];
    RunWithPlayer(row.body);
}

// Range excludes its end, so the last index is one less than the number of rows.
INSTANTIATE_TEST_SUITE_P(Rows, ScriptInsideRun, ::testing::Range(size_t{0}, std::size(kRows)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kRows[info.param].name; });

}  // namespace scriptinside
