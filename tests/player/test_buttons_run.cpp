// End to end through the player: an applet opens a 640 x 480 display and
// hands over to the test's body, which makes buttons with the script's own
// commands and drives them with host input injected into the display's
// window; the message translation, the queue and WaitEvent or CheckEvent
// deliver it, and the callbacks (native functions) log what they were
// called for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "applet_script.h"
#include "core/project.h"
#include "display/buttons.h"
#include "display/display.h"
#include "events/eventlib.h"
#include "host/window.h"
#include "image/bgpic.h"
#include "navy_display.h"
#include "platform/displayrec.h"
#include "platform/output.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "player_run.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

namespace {

using vlhost::HOST_BUTTON_LEFT;

// What the callbacks saw: "<name>:<action>" per call.
std::vector<std::string> gLog;
std::function<void(vlState*)> gBody;

int Logger(vlState* L) {
    vmPushUpvalues(L);
    const std::string who = vmToString(L, -1) != nullptr ? vmToString(L, -1) : "?";
    vmPushString(L, "action");
    vmGetTable(L, 1);
    const char* action = vmToString(L, -1);
    gLog.push_back(who + ":" + (action != nullptr ? action : ""));
    return 0;
}

int Body(vlState* L) {
    gBody(L);
    return 0;
}

// A callback that logs under the name.
void PushLogger(vlState* L, const char* name) {
    vmPushString(L, name);
    vmPushNativeClosure(L, Logger, 1);
}

// A callbacks table {key = logger named name, ...}.
void PushCallbacks(vlState* L, std::vector<std::pair<const char*, const char*>> entries) {
    vmNewTable(L);
    for (const auto& [key, name] : entries) {
        vmPushString(L, key);
        PushLogger(L, name);
        vmRawSet(L, -3);
    }
}

// Calls the global command with the arguments the pusher pushes; the
// command's error code (0 when it ran cleanly).
int Command(vlState* L, const char* name, const std::function<void()>& args = {}) {
    const int top = vmGetTop(L);
    vmPushString(L, name);
    vmGetTable(L, VL_GLOBALSINDEX);
    const int base = vmGetTop(L);
    if (args) args();
    const int code = vmProtectedCall(L, vmGetTop(L) - base, 0, 0);
    vmSetTop(L, top);
    return code;
}

void Numbers(vlState* L, std::initializer_list<double> values) {
    for (double v : values) vmPushNumber(L, v);
}

vlhost::HostWindow* Window() { return CurrentDisplay->window->window; }

void Press(vlState* L, int x, int y, bool down) {
    vlhost::HostInjectButton(Window(), HOST_BUTTON_LEFT, down, x, y);
    HandleOSMessages(L);
}

void Click(vlState* L, int x, int y) {
    vlhost::HostInjectMouseMove(Window(), x, y);
    Press(L, x, y, true);
    Press(L, x, y, false);
}

void Move(vlState* L, int x, int y) {
    vlhost::HostInjectMouseMove(Window(), x, y);
    HandleOSMessages(L);
}

// Runs CheckEvent until a pass makes no callback (each callback is one
// step).
void Drain(vlState* L) {
    for (int i = 0; i < 64; i++) {
        const size_t before = gLog.size();
        ASSERT_EQ(Command(L, "checkevent"), 0);
        if (gLog.size() == before) return;
    }
    FAIL() << "the dispatcher kept calling";
}

// Runs the body inside a player showing a 640 x 480 display.
void RunWithPlayer(const std::function<void(vlState*)>& body) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vltest::TempDir temp("vlbuttonsrun");
    const std::string program = ".line 1\n" + Call("testbody", {}) + "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "buttons.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(temp.path(), "buttons.vla", chunk.bytes, {DisplayNode(640, 480, kNavy)});
    gLog.clear();
    gBody = body;
    {
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", (temp.path() + "/buttons.vla").c_str()}), 0);
        vmPushString(run.vm, "testbody");
        vmPushNativeClosure(run.vm, Body, 0);
        vmSetTable(run.vm, VL_GLOBALSINDEX);
        EXPECT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    }
    gBody = nullptr;
    unsetenv("VANTALOOM_HEADLESS");
}

// MakeButton(id, SIMPLEBUTTON, x, y, w, h, callbacks).
int MakeSimple(vlState* L, double id, double x, double y, double w, double h,
               std::vector<std::pair<const char*, const char*>> callbacks) {
    return Command(L, "makebutton", [&] {
        Numbers(L, {id, 0, x, y, w, h});
        PushCallbacks(L, callbacks);
    });
}

TEST(ButtonsRun, ACentredButtonSpansItsRectangleAndTakesClicksOnItsCorner) {
    RunWithPlayer([](vlState* L) {
        ASSERT_EQ(MakeSimple(L, 1, VL_CENTER, VL_CENTER, 100, 50, {{"onmouseup", "f"}}), 0);
        const vlBGPicButton* b = CurrentBGPic->buttons;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->x1, 270);
        EXPECT_EQ(b->y1, 215);
        EXPECT_EQ(b->x2, 369);
        EXPECT_EQ(b->y2, 264);
        Click(L, 369, 264);
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, std::vector<std::string>{"f:OnMouseUp"});
        gLog.clear();
        Click(L, 370, 264);
        Drain(L);
        EXPECT_TRUE(gLog.empty());
        // The press was taken without a down callback; a press elsewhere
        // released on the button calls nothing.
        Press(L, 10, 10, true);
        Move(L, 300, 230);
        Press(L, 300, 230, false);
        Drain(L);
        EXPECT_TRUE(gLog.empty());
    });
}

TEST(ButtonsRun, OverlappingButtonsShareThePressAndReleaseByTheirFlags) {
    RunWithPlayer([](vlState* L) {
        ASSERT_EQ(MakeSimple(L, 1, 0, 0, 100, 100, {{"onmousedown", "A"}, {"onmouseup", "A"}}), 0);
        ASSERT_EQ(MakeSimple(L, 2, 50, 50, 100, 100, {{"onmousedown", "B"}, {"onmouseup", "B"}}), 0);
        Click(L, 60, 60);
        Drain(L);
        EXPECT_EQ(gLog, (std::vector<std::string>{"B:OnMouseDown", "B:OnMouseUp"}));
        gLog.clear();
        // A press on A alone released in the overlap goes to A.
        Move(L, 10, 10);
        Press(L, 10, 10, true);
        Move(L, 60, 60);
        Press(L, 60, 60, false);
        Drain(L);
        EXPECT_EQ(gLog, (std::vector<std::string>{"A:OnMouseDown", "A:OnMouseUp"}));
    });
}

TEST(ButtonsRun, MovingFromButtonToButtonReportsTheLeaveThenTheEnterOnePerStep) {
    RunWithPlayer([](vlState* L) {
        const auto hover = [](const char* n) {
            return std::vector<std::pair<const char*, const char*>>{{"onmouseover", n}, {"onmouseout", n}};
        };
        ASSERT_EQ(MakeSimple(L, 1, 0, 0, 50, 50, hover("A")), 0);
        ASSERT_EQ(MakeSimple(L, 2, 50, 0, 50, 50, hover("B")), 0);
        Move(L, 10, 10);
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, std::vector<std::string>{"A:OnMouseOver"});
        gLog.clear();
        Move(L, 60, 10);
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, std::vector<std::string>{"A:OnMouseOut"});
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, (std::vector<std::string>{"A:OnMouseOut", "B:OnMouseOver"}));
        Drain(L);
        EXPECT_EQ(gLog.size(), 2u);
        gLog.clear();
        // Held on B: A reports nothing; leaving B and coming back does.
        Press(L, 60, 10, true);
        Move(L, 10, 10);
        Drain(L);
        EXPECT_EQ(gLog, std::vector<std::string>{"B:OnMouseOut"});
        Move(L, 60, 10);
        Drain(L);
        EXPECT_EQ(gLog, (std::vector<std::string>{"B:OnMouseOut", "B:OnMouseOver"}));
    });
}

TEST(ButtonsRun, CommandsCheckTheirArgumentsAndTheirTarget) {
    RunWithPlayer([](vlState* L) {
        EXPECT_EQ(MakeSimple(L, 1, 0, 0, 10, 10, {}), ERR_WRONGUSAGE);
        EXPECT_EQ(MakeSimple(L, 1, 0, 0, 0, 10, {{"onmouseup", "f"}}), ERR_WRONGUSAGE);
        EXPECT_EQ(Command(L, "makebutton", [&] {
                      Numbers(L, {1, 5, 0, 0, 10, 10});
                      PushCallbacks(L, {{"onmouseup", "f"}});
                  }),
                  ERR_WRONGUSAGE);
        EXPECT_EQ(Command(L, "deletebutton", [&] { Numbers(L, {7}); }), ERR_FINDBUTTON);
        EXPECT_EQ(Command(L, "enablebutton", [&] { Numbers(L, {7}); }), ERR_FINDBUTTON);
        // A second button with the same id replaces the first.
        ASSERT_EQ(MakeSimple(L, 3, 0, 0, 10, 10, {{"onmouseup", "f"}}), 0);
        ASSERT_EQ(MakeSimple(L, 3, 20, 20, 10, 10, {{"onmouseup", "f"}}), 0);
        ASSERT_NE(CurrentBGPic->buttons, nullptr);
        EXPECT_EQ(CurrentBGPic->buttons->next, nullptr);
        EXPECT_EQ(CurrentBGPic->buttons->x1, 20);
        // EnableButton and DisableButton clear the presses, not "over".
        vlBGPicButton* b = CurrentBGPic->buttons;
        b->down[0] = b->down[1] = b->down[2] = 1;
        b->over = 1;
        ASSERT_EQ(Command(L, "disablebutton", [&] { Numbers(L, {3}); }), 0);
        EXPECT_EQ(b->enabled, 0u);
        EXPECT_EQ(b->down[0] | b->down[1] | b->down[2], 0u);
        EXPECT_EQ(b->over, 1u);
        b->down[1] = 1;
        ASSERT_EQ(Command(L, "enablebutton", [&] { Numbers(L, {3}); }), 0);
        EXPECT_EQ(b->enabled, 1u);
        EXPECT_EQ(b->down[1], 0u);
        EXPECT_EQ(b->over, 1u);
        // An automatic id comes back as the handle and names the button.
        const int top = vmGetTop(L);
        vmPushString(L, "makebutton");
        vmGetTable(L, VL_GLOBALSINDEX);
        vmPushNil(L);
        Numbers(L, {0, 0, 0, 5, 5});
        PushCallbacks(L, {{"onmouseup", "f"}});
        ASSERT_EQ(vmProtectedCall(L, 7, 1, 0), 0);
        EXPECT_EQ(vmToPointer(L, -1), static_cast<const void*>(CurrentBGPic->buttons));
        ASSERT_EQ(Command(L, "deletebutton", [&] { vmPushValue(L, top + 1); }), 0);
        vmSetTop(L, top);
        EXPECT_EQ(CurrentBGPic->buttons, b);
    });
}

}  // namespace
