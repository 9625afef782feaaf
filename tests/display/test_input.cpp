// The event library's input queries and blocking waits on a headless
// display window fed with injected host input.
//
// A wait sleeps in the main wait and then handles the system messages; the
// tests put a scripted user in front of the message translation: each pass
// first carries out the user's next action (which queues input and so wakes
// the next wait at once), then translates. A user with nothing left to do
// stops the run, so a wait that misses its end comes back instead of hanging.

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "display_fixture.h"
#include "events/eventqueue.h"
#include "events/inputwait.h"
#include "host/window.h"
#include "platform/attrs.h"
#include "vm/state.h"
#include "vm/vmapi.h"

namespace {

using vlhost::HostInjectButton;
using vlhost::HostInjectKey;
using vlhost::HostWindow;

class InputTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        vm = vmOpen();
        ASSERT_NE(vm, nullptr);
        display = Open(NewDisplay(1, 0, 320, 200));
        win = Win(display);
        CurrentDisplay = display;
        translate = OSMessageHandler;
        ASSERT_NE(translate, nullptr);
        OSMessageHandler = &ScriptedPass;
        current = this;
    }

    void TearDown() override {
        current = nullptr;
        CurrentDisplay = nullptr;
        vmClose(vm);
        DisplayTest::TearDown();
    }

    using Action = std::function<void()>;

    static int ScriptedPass(vlState* L) {
        InputTest* t = current;
        t->passes++;
        if (t->next < t->user.size())
            t->user[t->next++]();
        else {
            t->ranOut = true;
            AbortRequested.store(1);
        }
        return t->translate(L);
    }

    // Runs a wait command against the scripted user; a key argument is
    // pushed when given. Returns the command's result.
    int RunWait(int (*command)(vlState*), std::vector<Action> actions, const char* key = nullptr) {
        user = std::move(actions);
        next = 0;
        passes = 0;
        ranOut = false;
        vmSetTop(vm, 0);
        if (key) vmPushString(vm, key);
        // Something for the first wait to wake up for.
        vlhost::HostInjectMouseMove(win, 1, 1);
        const int result = command(vm);
        vmSetTop(vm, 0);
        return result;
    }

    // One pass of the message translation outside any wait.
    void Pass() { translate(vm); }

    Action Button(int button, bool down) {
        return [this, button, down] { HostInjectButton(win, button, down, 5, 6); };
    }
    Action Key(int scancode, bool down) {
        return [this, scancode, down] { HostInjectKey(win, scancode, down); };
    }
    Action Move(int x, int y) {
        return [this, x, y] { vlhost::HostInjectMouseMove(win, x, y); };
    }

    vlState* vm = nullptr;
    vlDisplay* display = nullptr;
    HostWindow* win = nullptr;
    int (*translate)(vlState*) = nullptr;
    std::vector<Action> user;
    size_t next = 0;
    int passes = 0;
    bool ranOut = false;
    static InputTest* current;
};

InputTest* InputTest::current = nullptr;

struct ButtonWait {
    const char* name;
    int (*command)(vlState*);
    int button;
    int other;
};

const ButtonWait kButtonWaits[] = {
    {"left", WaitLeftMouseCmd, vlhost::HOST_BUTTON_LEFT, vlhost::HOST_BUTTON_RIGHT},
    {"right", WaitRightMouseCmd, vlhost::HOST_BUTTON_RIGHT, vlhost::HOST_BUTTON_MIDDLE},
    {"middle", WaitMidMouseCmd, vlhost::HOST_BUTTON_MIDDLE, vlhost::HOST_BUTTON_LEFT},
};

TEST_F(InputTest, ButtonWaitsEndAtTheReleaseOfTheirButtonAndFlushTheQueue) {
    for (const ButtonWait& w : kButtonWaits) {
        SCOPED_TRACE(w.name);
        // An event from before the wait goes with the others.
        PostEvent(display, VL_EVENT_KEY, 1, 0, 'x', nullptr);
        EXPECT_EQ(RunWait(w.command, {Move(3, 3), Button(w.other, true), Button(w.other, false), Button(w.button, true),
                                      Move(9, 9), Button(w.button, false)}),
                  0);
        EXPECT_FALSE(ranOut);
        EXPECT_EQ(passes, 6);
        EXPECT_EQ(EventCount, 0);
        EXPECT_EQ(AbortRequested.load(), 0);
    }
}

TEST_F(InputTest, AButtonHeldAtTheCallOnlyWaitsForItsRelease) {
    for (const ButtonWait& w : kButtonWaits) {
        SCOPED_TRACE(w.name);
        HostInjectButton(win, w.button, true, 5, 6);
        Pass();
        EXPECT_EQ(RunWait(w.command, {Move(2, 2), Button(w.button, false)}), 0);
        EXPECT_FALSE(ranOut);
        EXPECT_EQ(passes, 2);
        EXPECT_EQ(EventCount, 0);
    }
}

TEST_F(InputTest, WaitKeyDownWaitsForAPressAndReleaseOfItsKey) {
    struct Case {
        const char* key;
        int scancode;
    } cases[] = {{"a", SDL_SCANCODE_A}, {"f1", SDL_SCANCODE_F1}, {"ESC", SDL_SCANCODE_ESCAPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(RunWait(WaitKeyDownCmd,
                          {Key(SDL_SCANCODE_B, true), Key(SDL_SCANCODE_B, false), Key(c.scancode, true),
                           Key(c.scancode, false)},
                          c.key),
                  0);
        EXPECT_FALSE(ranOut);
        EXPECT_EQ(passes, 4);
        EXPECT_EQ(EventCount, 0);
    }
}

TEST_F(InputTest, AKeyHeldAtTheCallMustBeReleasedAndTypedAgain) {
    HostInjectKey(win, SDL_SCANCODE_A, true);
    Pass();
    EXPECT_EQ(RunWait(WaitKeyDownCmd, {Key(SDL_SCANCODE_A, false), Key(SDL_SCANCODE_A, true), Key(SDL_SCANCODE_A, false)},
                      "a"),
              0);
    EXPECT_FALSE(ranOut);
    EXPECT_EQ(passes, 3);
}

// A press and its release that one pass handles together, as typed text
// and a fast click come, end the wait; so do they when the key or button
// was down at the call and the pass also brings its release.
TEST_F(InputTest, APressAndReleaseInOnePassEndTheWait) {
    auto together = [](std::vector<Action> steps) -> Action {
        return [steps] {
            for (const Action& step : steps) step();
        };
    };
    auto settle = [this] {
        Pass();
        RemoveEvents(nullptr, -1, 1);
        AbortRequested.store(0);
    };
    for (const ButtonWait& w : kButtonWaits) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(RunWait(w.command, {together({Button(w.button, true), Button(w.button, false)})}), 0);
        EXPECT_FALSE(ranOut);
        EXPECT_EQ(EventCount, 0);
        HostInjectButton(win, w.button, true, 5, 6);
        settle();
        EXPECT_EQ(RunWait(w.command, {together({Button(w.button, false), Button(w.button, true)})}), 0);
        EXPECT_FALSE(ranOut) << "held at the call: its release, whatever follows";
        HostInjectButton(win, w.button, false, 5, 6);
        settle();
    }
    EXPECT_EQ(RunWait(WaitKeyDownCmd, {[this] { vlhost::HostInjectText(win, "ba"); }}, "a"), 0);
    EXPECT_FALSE(ranOut) << "typed";
    EXPECT_EQ(EventCount, 0);

    // Held at the call: its release, a press and a release; the release
    // alone is not enough.
    const Action again = together({Key(SDL_SCANCODE_A, false), Key(SDL_SCANCODE_A, true), Key(SDL_SCANCODE_A, false)});
    HostInjectKey(win, SDL_SCANCODE_A, true);
    settle();
    EXPECT_EQ(RunWait(WaitKeyDownCmd, {again}, "a"), 0);
    EXPECT_FALSE(ranOut) << "held, then typed again";
    HostInjectKey(win, SDL_SCANCODE_A, true);
    settle();
    EXPECT_EQ(RunWait(WaitKeyDownCmd, {Key(SDL_SCANCODE_A, false)}, "a"), 0);
    EXPECT_TRUE(ranOut) << "held, then only released";
    AbortRequested.store(0);

    // A key held when the window loses the focus goes up with it: that is
    // its release, and typing it again ends the wait.
    HostInjectKey(win, SDL_SCANCODE_A, true);
    settle();
    const Action focus = together({[this] { vlhost::HostInjectWindowEvent(win, vlhost::HostInputKind::Deactivate); },
                                   [this] { vlhost::HostInjectWindowEvent(win, vlhost::HostInputKind::Activate); }});
    EXPECT_EQ(RunWait(WaitKeyDownCmd, {focus, [this] { vlhost::HostInjectText(win, "a"); }}, "a"), 0);
    EXPECT_FALSE(ranOut) << "held, the focus lost, then typed";
    AbortRequested.store(0);
}

TEST_F(InputTest, WaitKeyDownRefusesKeysItCannotWaitFor) {
    for (const char* key : {"", "LSHIFT", "F17", "\x01"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(RunWait(WaitKeyDownCmd, {}, key), ERR_WRONGUSAGE);
        EXPECT_EQ(passes, 0);
    }
}

TEST_F(InputTest, WithoutACurrentDisplayTheWaitsReturnAtOnce) {
    CurrentDisplay = nullptr;
    for (auto command : {WaitLeftMouseCmd, WaitRightMouseCmd, WaitMidMouseCmd}) {
        EXPECT_EQ(RunWait(command, {}), 0);
        EXPECT_EQ(passes, 0);
    }
    EXPECT_EQ(RunWait(WaitKeyDownCmd, {}, "a"), 0);
    EXPECT_EQ(passes, 0);
}

TEST_F(InputTest, ABreakEndsTheWaitAndFlushesTheQueue) {
    const std::vector<std::pair<const char*, int (*)(vlState*)>> waits = {{"button", WaitLeftMouseCmd},
                                                                         {"key", WaitKeyDownCmd}};
    for (const auto& [name, command] : waits) {
        SCOPED_TRACE(name);
        AbortRequested.store(0);
        Action ctrlC = [] { vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C); };
        EXPECT_EQ(RunWait(command, {Button(vlhost::HOST_BUTTON_LEFT, true), Key(SDL_SCANCODE_A, true), ctrlC, [] {}},
                          command == WaitKeyDownCmd ? "a" : nullptr),
                  0);
        EXPECT_FALSE(ranOut);
        EXPECT_EQ(AbortRequested.load(), 1);
        EXPECT_EQ(EventCount, 0);
        HostInjectButton(win, vlhost::HOST_BUTTON_LEFT, false, 0, 0);
        HostInjectKey(win, SDL_SCANCODE_A, false);
        Pass();
        RemoveEvents(nullptr, -1, 1);
    }
    AbortRequested.store(0);
}

TEST_F(InputTest, WhileMouseDownWaitsForTheReleaseAndKeepsTheEvents) {
    EXPECT_EQ(RunWait(WhileMouseDownCmd, {}), 0);  // not held: at once
    EXPECT_EQ(passes, 0);
    HostInjectButton(win, vlhost::HOST_BUTTON_RIGHT, true, 5, 6);
    Pass();
    RemoveEvents(nullptr, -1, 1);
    EXPECT_EQ(RunWait(WhileRightMouseDownCmd, {Move(4, 4), Button(vlhost::HOST_BUTTON_RIGHT, false)}), 0);
    EXPECT_FALSE(ranOut);
    EXPECT_EQ(passes, 2);
    const auto events = TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (SeenEvent{VL_EVENT_RIGHTBUTTON, 5, 6, 0}));
}

// The mouse commands through injected input: the window's position inside
// the display, mapped to picture pixels.
double CallNumber(vlState* vm, int (*command)(vlState*)) {
    vmSetTop(vm, 0);
    EXPECT_EQ(command(vm), 1);
    const double v = vmToNumber(vm, -1);
    vmSetTop(vm, 0);
    return v;
}

TEST_F(InputTest, MouseFollowsTheWindowAndMapsToPicturePixels) {
    vlhost::HostInjectMouseMove(win, 101, 40);
    EXPECT_EQ(GetPlatformAttr(display, PATTR_MOUSE_X), 101);
    EXPECT_EQ(GetPlatformAttr(display, PATTR_MOUSE_Y), 40);
    EXPECT_EQ(CallNumber(vm, MouseXCmd), 101);
    display->scaleFactorX = 2.0;
    display->scaleFactorY = 0.5;
    display->pictureOffsetY = 10;
    EXPECT_EQ(CallNumber(vm, MouseXCmd), 50);
    EXPECT_EQ(CallNumber(vm, MouseYCmd), 60);
    // Outside the picture: below 0.
    vlhost::HostInjectMouseMove(win, 101, 4);
    EXPECT_EQ(CallNumber(vm, MouseYCmd), -12);
}

TEST_F(InputTest, MouseOfAClosedDisplayIsItsStoredPosition) {
    vlhost::HostInjectMouseMove(win, 30, 31);
    CloseDisplayWindow(display);
    display->state = DISPSTATE_CLOSED;
    SetDisplayMousePos(display, 12, 13);
    EXPECT_EQ(CallNumber(vm, MouseXCmd), 12);
    EXPECT_EQ(CallNumber(vm, MouseYCmd), 13);
    CurrentDisplay = nullptr;
    EXPECT_EQ(CallNumber(vm, MouseXCmd), 0);
}

// The platform's shut-down takes the window port along: the layer forgets
// its ports there, so a port left behind is a leak, which the leak checker
// of the sanitizer build reports. The layer then starts again for the
// tear-down.
TEST_F(InputTest, ShutdownFreesTheWindowPort) {
    ASSERT_NE(vlPlatform.windowPort, nullptr);
    CloseDisplayWindow(display);
    display->state = DISPSTATE_CLOSED;
    OSMessageHandler = nullptr;
    ShutdownPlatform();
    ASSERT_EQ(InitPlatform(), 0);
}

}  // namespace
