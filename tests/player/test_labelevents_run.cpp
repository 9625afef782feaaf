// End to end through the player: label events. An applet with labels
// opens a 640 x 480 display; its main code calls the test's steps (native
// functions) between WaitEvent and CheckEvent, and its labels log that
// they ran and Return. Input is injected into the display's window and goes
// through the message translation and the queue.

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "applet_script.h"
#include "display/display.h"
#include "events/inputwait.h"
#include "events/labelevents.h"
#include "host/window.h"
#include "navy_display.h"
#include "platform/displayrec.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "player_run.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

namespace {

std::vector<std::string> gLog;
std::map<int, std::function<void(vlState*)>> gSteps;

int Step(vlState* L) {
    const int n = int(vmToNumber(L, 1));
    gLog.push_back("step" + std::to_string(n));
    if (auto it = gSteps.find(n); it != gSteps.end()) it->second(L);
    return 0;
}

int Mark(vlState* L) {
    const char* text = vmToString(L, 1);
    gLog.push_back(text != nullptr ? text : "?");
    return 0;
}

// The command's error code; its first result, when it has one, in *result.
int Command(vlState* L, const char* name, std::initializer_list<double> numbers, const char* text = nullptr,
            double* result = nullptr) {
    const int top = vmGetTop(L);
    vmPushString(L, name);
    vmGetTable(L, VL_GLOBALSINDEX);
    for (double v : numbers) vmPushNumber(L, v);
    if (text != nullptr) vmPushString(L, text);
    const int code = vmProtectedCall(L, vmGetTop(L) - top - 1, 1, 0);
    if (result != nullptr) *result = vmToNumber(L, -1);
    vmSetTop(L, top);
    return code;
}

vlhost::HostWindow* Window() { return CurrentDisplay->window->window; }

void Click(vlState* L, int x, int y) {
    vlhost::HostInjectMouseMove(Window(), x, y);
    vlhost::HostInjectButton(Window(), vlhost::HOST_BUTTON_LEFT, true, x, y);
    vlhost::HostInjectButton(Window(), vlhost::HOST_BUTTON_LEFT, false, x, y);
    HandleOSMessages(L);
}

void Move(vlState* L, int x, int y) {
    vlhost::HostInjectMouseMove(Window(), x, y);
    HandleOSMessages(L);
}

void Key(vlState* L, int scancode) {
    vlhost::HostInjectKey(Window(), scancode, true);
    vlhost::HostInjectKey(Window(), scancode, false);
    HandleOSMessages(L);
}

// An applet's main code written as lines of these pieces; labels are
// counted in instructions from the start.
class Program {
public:
    void Add(const std::string& code) {
        for (size_t p = 0; p < code.size();) {
            const size_t end = code.find('\n', p);
            if (code.compare(p, 8, "        ") == 0) count_++;
            p = end == std::string::npos ? code.size() : end + 1;
        }
        text_ += code;
    }
    void StepCall(int n) { Add(StepCode(n)); }
    static std::string StepCode(int n) { return Call("teststep", {"#" + std::to_string(n)}); }
    void Wait() { Add(Call("waitevent", {})); }
    void Check() { Add(Call("checkevent", {})); }
    // A label whose code logs its name, runs code and returns to the jump.
    void Label(const std::string& name, const std::string& code = "") {
        labels_.push_back({name, count_});
        Add(Call("mark", {"\"" + name + "\""}) + code + "        RETURN    r0 0 1\n");
    }
    void End() { Add("        RETURN    r0 1\n"); }

    std::string text_ = ".line 1\n";
    int32_t count_ = 0;
    std::vector<std::pair<std::string, int32_t>> labels_;
};

void RunProgram(const Program& p, std::vector<vlpack::PreloadNode> preload = {}) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vltest::TempDir temp("vllabelrun");
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + p.text_, "labels.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    preload.push_back(DisplayNode(640, 480, kNavy));
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    b.Labels(p.labels_);
    b.Preload(preload);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    const std::string path = temp.path() + "/labels.vla";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
    gLog.clear();
    {
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", path.c_str()}), 0);
        vmPushString(run.vm, "teststep");
        vmPushNativeClosure(run.vm, Step, 0);
        vmSetTable(run.vm, VL_GLOBALSINDEX);
        vmPushString(run.vm, "mark");
        vmPushNativeClosure(run.vm, Mark, 0);
        vmSetTable(run.vm, VL_GLOBALSINDEX);
        EXPECT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    }
    gSteps.clear();
    unsetenv("VANTALOOM_HEADLESS");
}

TEST(LabelEventsRun, AClickOnACreatedButtonRunsItsLabelAndGoesOnAfterTheWait) {
    gSteps[1] = [](vlState* L) {
        ASSERT_EQ(Command(L, "createbutton", {1, 10, 10, 109, 59}), 0);
        Click(L, 109, 59);
    };
    gSteps[2] = [](vlState* L) { Click(L, 110, 59); };
    gSteps[3] = [](vlState* L) {
        ASSERT_EQ(Command(L, "enableevent", {VL_LABEL_BUTTONCLICKALL, 0}), 0);
        Click(L, 109, 59);
    };
    gSteps[4] = [](vlState* L) {
        double code = 0;
        ASSERT_EQ(Command(L, "geteventcode", {}, nullptr, &code), 0);
        EXPECT_EQ(code, 1);
    };
    Program p;
    p.StepCall(1);
    p.Wait();
    p.StepCall(2);
    p.Check();
    p.StepCall(3);
    p.Wait();
    p.StepCall(4);
    p.End();
    p.Label("ONBUTTONCLICK1");
    p.Label("ONBUTTONCLICKALL");
    RunProgram(p);
    EXPECT_EQ(gLog, (std::vector<std::string>{"step1", "ONBUTTONCLICK1", "step2", "step3", "ONBUTTONCLICKALL",
                                              "step4"}));
}

TEST(LabelEventsRun, KeyDownsMatchTheirKeyInAnyCase) {
    gSteps[1] = [](vlState* L) {
        ASSERT_EQ(Command(L, "createkeydown", {2}, "esc"), 0);
        ASSERT_EQ(Command(L, "createkeydown", {3}, "a"), 0);
        Key(L, SDL_SCANCODE_ESCAPE);
    };
    gSteps[2] = [](vlState* L) { Key(L, SDL_SCANCODE_A); };
    gSteps[3] = [](vlState* L) {
        vlhost::HostInjectKey(Window(), SDL_SCANCODE_LSHIFT, true);
        Key(L, SDL_SCANCODE_A);
        vlhost::HostInjectKey(Window(), SDL_SCANCODE_LSHIFT, false);
        HandleOSMessages(L);
    };
    // The key is no longer held: WhileKeyDown comes back at once.
    gSteps[4] = [](vlState* L) { EXPECT_EQ(Command(L, "whilekeydown", {}), 0); };
    Program p;
    p.StepCall(1);
    p.Wait();
    p.StepCall(2);
    p.Wait();
    p.StepCall(3);
    p.Wait();
    p.StepCall(4);
    p.End();
    p.Label("ONKEYDOWN2");
    p.Label("ONKEYDOWN3");
    RunProgram(p);
    EXPECT_EQ(gLog, (std::vector<std::string>{"step1", "ONKEYDOWN2", "step2", "ONKEYDOWN3", "step3", "ONKEYDOWN3",
                                              "step4"}));
}

TEST(LabelEventsRun, AClickWithoutItsLabelReachesTheWindowsHandlers) {
    gSteps[1] = [](vlState* L) {
        ASSERT_EQ(Command(L, "createbutton", {1, 10, 10, 109, 59}), 0);
        vmPushString(L, "installeventhandler");
        vmGetTable(L, VL_GLOBALSINDEX);
        vmNewTable(L);
        vmPushString(L, "onmousedown");
        vmPushString(L, "down");
        vmPushNativeClosure(L, Mark, 1);
        vmRawSet(L, -3);
        ASSERT_EQ(vmProtectedCall(L, 1, 0, 0), 0);
        Click(L, 20, 20);
    };
    Program p;
    p.StepCall(1);
    p.Wait();
    p.StepCall(2);
    p.End();
    RunProgram(p);
    // Mark logs its first argument: the event table is no string.
    EXPECT_EQ(gLog, (std::vector<std::string>{"step1", "?", "step2"}));
}

TEST(LabelEventsRun, RecordsAreRemovedModifiedAndClearedByTheirCommands) {
    gSteps[1] = [](vlState* L) {
        EXPECT_EQ(Command(L, "removebutton", {5}), 0);
        ASSERT_EQ(Command(L, "createbutton", {1, 10, 10, 20, 20}), 0);
        ASSERT_EQ(Command(L, "modifybutton", {1, 30, 30, 40, 40}), 0);
        int n = 0;
        for (const vlLabelEvent* r = LabelEventList; r != nullptr; r = r->next, n++) {
            EXPECT_EQ(r->x1, 30);
            EXPECT_EQ(r->y2, 40);
        }
        EXPECT_EQ(n, 3);
        ASSERT_EQ(Command(L, "createkeydown", {2}, "a"), 0);
        ASSERT_EQ(Command(L, "modifykeydown", {2}, "F1"), 0);
        const vlLabelEvent* key = LabelEventList->next->next->next;
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key->key, "F1");
        ASSERT_EQ(Command(L, "removebutton", {1}), 0);
        EXPECT_EQ(LabelEventList, key);
        ASSERT_EQ(Command(L, "removekeydown", {2}), 0);
        EXPECT_EQ(LabelEventList, nullptr);
        ASSERT_EQ(Command(L, "createbutton", {1, 10, 10, 20, 20}), 0);
        ASSERT_EQ(Command(L, "clearevents", {}), 0);
        EXPECT_EQ(LabelEventList, nullptr);
        // A 64 KB key text is kept as it is; an id of 2^31 makes a label
        // name like any other.
        ASSERT_EQ(Command(L, "createkeydown", {4}, std::string(65536, 'k').c_str()), 0);
        ASSERT_EQ(Command(L, "createbutton", {2147483648.0, 0, 0, 5, 5}), 0);
        Click(L, 2, 2);
        EXPECT_EQ(Command(L, "checkevent", {}), 0);
        ASSERT_EQ(Command(L, "clearevents", {}), 0);
        // Without a close handler in force the close gadget ends the run.
        CurrentDisplay->closeHandlerInstalled = 1;
        ASSERT_EQ(Command(L, "disableevent", {VL_LABEL_CLOSEWINDOW, 0}), 0);
        EXPECT_EQ(CurrentDisplay->closeHandlerInstalled, 0u);
    };
    Program p;
    p.StepCall(1);
    p.End();
    RunProgram(p);
    EXPECT_EQ(gLog, std::vector<std::string>{"step1"});
}

// Records are appended in constant time: a hundred thousand buttons are
// made well within a minute (walking the list for each took minutes), in
// the order they were made, also after the last one was removed.
TEST(LabelEventsRun, ManyButtonsAreAppendedInOrder) {
    gSteps[1] = [](vlState* L) {
        constexpr int kButtons = 100000;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int made = 0;
        for (; made < kButtons && std::chrono::steady_clock::now() < deadline; made++)
            ASSERT_EQ(Command(L, "createbutton", {double(made), 0, 0, 9, 9}), 0);
        ASSERT_EQ(made, kButtons) << "buttons made within a minute";
        // The last and a middle button go; two more come after the rest.
        ASSERT_EQ(Command(L, "removebutton", {kButtons - 1}), 0);
        ASSERT_EQ(Command(L, "removebutton", {5}), 0);
        ASSERT_EQ(Command(L, "createbutton", {kButtons - 1, 0, 0, 9, 9}), 0);
        ASSERT_EQ(Command(L, "createbutton", {5, 0, 0, 9, 9}), 0);
        // Each button's three records stay together.
        std::vector<int32_t> ids;
        int n = 0;
        for (const vlLabelEvent* r = LabelEventList; r != nullptr; r = r->next, n++) {
            if (n % 3 == 0) ids.push_back(r->id);
            ASSERT_EQ(r->id, ids.back());
        }
        std::vector<int32_t> expected;
        for (int i = 0; i < kButtons - 1; i++)
            if (i != 5) expected.push_back(i);
        expected.push_back(kButtons - 1);
        expected.push_back(5);
        EXPECT_EQ(ids, expected);
    };
    Program p;
    p.StepCall(1);
    p.End();
    RunProgram(p);
    EXPECT_EQ(gLog, std::vector<std::string>{"step1"});
}

TEST(LabelEventsRun, ButtonsAndKeyDownsFromThePreloadListWork) {
    gSteps[1] = [](vlState* L) {
        Click(L, 15, 15);
    };
    Program p;
    p.StepCall(1);
    p.Wait();
    p.End();
    p.Label("ONBUTTONCLICK4");
    vlpack::PreloadNode button;
    button.kind = 5;
    button.id = 4;
    button.line = 1;
    button.record = vlpack::ButtonRecord(10, 10, 20, 20);
    vlpack::PreloadNode key;
    key.kind = 6;
    key.id = 5;
    key.name = "x";
    key.line = 1;
    RunProgram(p, {button, key});
    EXPECT_EQ(gLog, (std::vector<std::string>{"step1", "ONBUTTONCLICK4"}));
}

TEST(LabelEventsRun, TheMouseOverLabelRunsAtEveryWaitWhileTheMouseRestsUntilABreak) {
    gSteps[1] = [](vlState* L) {
        ASSERT_EQ(Command(L, "createbutton", {1, 10, 10, 109, 59}), 0);
        Move(L, 20, 20);
    };
    gSteps[3] = [](vlState* L) {
        ASSERT_NE(CurrentOverRecord, nullptr);
        ASSERT_EQ(Command(L, "breakwhilemouseon", {}), 0);
        // The mouse is still on the button; without its record
        // WhileMouseOn does not wait.
        EXPECT_EQ(Command(L, "whilemouseon", {}), 0);
    };
    Program p;
    p.StepCall(1);
    p.Wait();
    p.StepCall(2);
    p.Wait();
    p.StepCall(3);
    p.End();
    p.Label("ONBUTTONOVER1");
    RunProgram(p);
    EXPECT_EQ(gLog, (std::vector<std::string>{"step1", "ONBUTTONOVER1", "step2", "ONBUTTONOVER1", "step3"}));
}

// WhileMouseOn inside the mouse-over label: a click on the button while it
// waits runs the click's label, after whose Return WhileMouseOn waits
// again, until that label has moved the mouse away.
TEST(LabelEventsRun, WhileMouseOnWaitsInItsLabelUntilTheMouseLeaves) {
    gSteps[1] = [](vlState* L) {
        ASSERT_EQ(Command(L, "createbutton", {1, 10, 10, 109, 59}), 0);
        Move(L, 20, 20);
    };
    gSteps[10] = [](vlState* L) { Click(L, 20, 20); };
    gSteps[11] = [](vlState*) { EXPECT_EQ(CurrentMouseX(), 200); };
    gSteps[12] = [](vlState* L) { Move(L, 200, 200); };
    Program p;
    p.StepCall(1);
    p.Wait();
    p.StepCall(2);
    p.End();
    p.Label("ONBUTTONOVER1", Program::StepCode(10) + Call("whilemouseon", {}) + Program::StepCode(11));
    p.Label("ONBUTTONCLICK1", Program::StepCode(12));
    RunProgram(p);
    EXPECT_EQ(gLog, (std::vector<std::string>{"step1", "ONBUTTONOVER1", "step10", "ONBUTTONCLICK1", "step12",
                                              "step11", "step2"}));
}

// WhileKeyDown in the key's label waits for the release that is still to
// be read.
TEST(LabelEventsRun, WhileKeyDownWaitsUntilTheKeyIsReleased) {
    gSteps[1] = [](vlState* L) {
        ASSERT_EQ(Command(L, "createkeydown", {3}, "a"), 0);
        vlhost::HostInjectKey(Window(), SDL_SCANCODE_A, true);
        HandleOSMessages(L);
    };
    gSteps[10] = [](vlState*) {
        ASSERT_LT(LastLabelKey, uint32_t(VL_DISPLAY_KEYSTATES));
        EXPECT_NE(CurrentDisplay->keyStates[LastLabelKey], 0);
        vlhost::HostInjectKey(Window(), SDL_SCANCODE_A, false);
    };
    gSteps[11] = [](vlState*) { EXPECT_EQ(CurrentDisplay->keyStates[LastLabelKey], 0); };
    Program p;
    p.StepCall(1);
    p.Wait();
    p.StepCall(2);
    p.End();
    p.Label("ONKEYDOWN3", Program::StepCode(10) + Call("whilekeydown", {}) + Program::StepCode(11));
    RunProgram(p);
    EXPECT_EQ(gLog, (std::vector<std::string>{"step1", "ONKEYDOWN3", "step10", "step11", "step2"}));
}

}  // namespace
