// Window input turned into events, table-driven by injected input.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "host/keymap.h"
#include "host/window.h"
#include "platform/desktop.h"
#include "platform/winoutput.h"
#include "plugins/plugin.h"

namespace {

using namespace vlhost;

// Feeds made-up keyboard, mouse, resize, drop and window input to a display's host window and
// checks what the program gets to see of it. Injected input waits until HandleOSMessages works
// through it, so a test can inject a whole sequence, make one pass and compare the list from
// TakeEvents with the expected one. The pass returns 1 when the run should stop and 0 otherwise,
// and it also updates the display's own record of keys, buttons, position and activity. Hiding and
// showing use request fields in the window record, which CarryOutHideShow acts on.
constexpr uint32_t kKey = VL_EVENT_KEY;

void Tap(HostWindow* w, int scancode) {
    HostInjectKey(w, scancode, true);
    HostInjectKey(w, scancode, false);
}

class OSMessages : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        d = Open(NewDisplay(1));
        InstallOSMessageHandler();
        TakeEvents();  // nothing from opening
    }
    // Hiding closes the host window inside it and showing makes a new one, so fetch it through
    // Win(d) again after either.
    vlDisplay* d = nullptr;
};

// One row of the key table: setup runs on freshly reset quit switches, then input is injected, and
// stops tells whether the pass must return 1.
struct KeyCase {
    const char* name;
    std::function<void(HostWindow*)> input;
    std::function<void()> setup;
    std::vector<SeenEvent> events;
    bool stops;
};

TEST_F(OSMessages, KeysBecomeKeyEventsAndQuitRules) {
    const std::vector<KeyCase> cases = {
        {"esc", [](HostWindow* w) { Tap(w, SDL_SCANCODE_ESCAPE); }, [] {},
         {{kKey, 1, 0, 275}, {kKey, 0, 0, 275}}, false},
        {"esc with the quit switch", [](HostWindow* w) { Tap(w, SDL_SCANCODE_ESCAPE); },
         [] { vlPlatform.quitOnEsc = 1; }, {{kKey, 1, 0, 275}, {kKey, 0, 0, 275}}, true},
        {"ctrl-c stops",
         [](HostWindow* w) {
             // Neither Ctrl nor the C typed with it reaches the program as an event, and the next
             // case shows that this holds even when the switch is off and the run goes on.
             HostInjectKey(w, SDL_SCANCODE_LCTRL, true);
             Tap(w, SDL_SCANCODE_C);
             HostInjectKey(w, SDL_SCANCODE_LCTRL, false);
         },
         [] {}, {}, true},
        {"ctrl-c with its quit switch off",
         [](HostWindow* w) {
             HostInjectKey(w, SDL_SCANCODE_LCTRL, true);
             Tap(w, SDL_SCANCODE_C);
             HostInjectKey(w, SDL_SCANCODE_LCTRL, false);
         },
         [] { vlPlatform.quitOnCtrlC = 0; }, {}, false},
        {"shift gives the capital and its qualifier",
         [](HostWindow* w) {
             HostInjectKey(w, SDL_SCANCODE_LSHIFT, true);
             Tap(w, SDL_SCANCODE_A);
             HostInjectKey(w, SDL_SCANCODE_LSHIFT, false);
         },
         [] {}, {{kKey, 1, QUAL_LSHIFT, 'A'}, {kKey, 0, QUAL_LSHIFT, 'A'}}, false},
        {"keys without a character come from the key table",
         [](HostWindow* w) {
             HostInjectKey(w, SDL_SCANCODE_SPACE, true);
             HostInjectKey(w, SDL_SCANCODE_F1, true);
             HostInjectKey(w, SDL_SCANCODE_UP, true);
             HostInjectKey(w, SDL_SCANCODE_RETURN, true);
         },
         [] {}, {{kKey, 1, 0, 276}, {kKey, 1, 0, 261}, {kKey, 1, 0, 256}, {kKey, 1, 0, 274}}, false},
        {"command-h: the press is a key, the release hides",
         [](HostWindow* w) {
             // The H release turns into the hide, so the list has a hide event where a key release
             // would stand. The release of Command comes after that and must add nothing.
             HostInjectKey(w, SDL_SCANCODE_LGUI, true);
             Tap(w, SDL_SCANCODE_H);
             HostInjectKey(w, SDL_SCANCODE_LGUI, false);
         },
         [] {}, {{kKey, 1, QUAL_LCOMMAND, 'h'}, {VL_EVENT_HIDE, 0, 0, 0}}, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The switches and the abort flag outlive a case, so they are put back first; setup runs
        // afterwards because it may change a switch.
        vlPlatform.quitOnEsc = 0;
        vlPlatform.quitOnCtrlC = 1;
        AbortRequested.store(0);
        c.setup();
        c.input(Win(d));
        EXPECT_EQ(HandleOSMessages(nullptr), c.stops ? 1 : 0);
        EXPECT_EQ(TakeEvents(), c.events);
        if (d->state != DISPSTATE_OPEN) {  // hidden: bring it back for the next case
            d->window->showRequest = 1;
            CarryOutHideShow(nullptr, d);
            ASSERT_EQ(d->state, DISPSTATE_OPEN);
        }
    }
}

TEST_F(OSMessages, CommandHHidesTheDisplayAndNoHideKeepsIt) {
    // The right Command key hides as the left one does. The window record stays when the host
    // window goes, which is why showRequest can still be set in it afterwards.
    HostInjectKey(Win(d), SDL_SCANCODE_RGUI, true);
    Tap(Win(d), SDL_SCANCODE_H);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(d->state, DISPSTATE_MINIMIZED);
    EXPECT_EQ(d->window->window, nullptr);

    d->window->showRequest = 1;
    CarryOutHideShow(nullptr, d);
    ASSERT_EQ(d->state, DISPSTATE_OPEN);
    d->flags |= DISPF_NOHIDE;
    TakeEvents();
    HostInjectKey(Win(d), SDL_SCANCODE_RGUI, true);
    Tap(Win(d), SDL_SCANCODE_H);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    // Without the hide, the release is an ordinary key.
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{kKey, 1, QUAL_RCOMMAND, 'h'}, {kKey, 0, QUAL_RCOMMAND, 'h'}}));
}

TEST_F(OSMessages, AFailedShowLeavesTheDisplayHiddenWithoutAWindow) {
    d->window->hideRequest = 1;
    CarryOutHideShow(nullptr, d);
    ASSERT_EQ(d->state, DISPSTATE_MINIMIZED);
    // The screen the display names has gone meanwhile.
    std::strcpy(d->pubScreen, "GONE.1");
    d->window->hideRequest = 0;
    d->window->showRequest = 1;
    CarryOutHideShow(nullptr, d);
    // A failed show must not mark the display open, since code that relies on the open state would
    // then reach for a window that is null.
    EXPECT_EQ(d->state, DISPSTATE_MINIMIZED);
    EXPECT_EQ(d->window->window, nullptr);
    // Output and input to the hidden display touch no window.
    FillDisplayRect(d, 0, 0, 4, 4, 0xFF0000);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);

    d->pubScreen[0] = '\0';
    d->window->showRequest = 1;
    CarryOutHideShow(nullptr, d);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_NE(d->window->window, nullptr);
}

TEST_F(OSMessages, KeyReleaseMatchesItsPressAcrossAKeymapChange) {
    // The press gives 'z' under the old keymap. Its release arrives under the new one, where this
    // key means 'y', but must still be reported as 'z', or keyStates['z'] would stay 1 with no key
    // down. The full stroke after it gives 'y' twice.
    HostInjectKey(Win(d), SDL_SCANCODE_Z, true);
    ASSERT_TRUE(HostSetKeymap("de"));  // Y and Z exchange places
    HostInjectKey(Win(d), SDL_SCANCODE_Z, false);
    Tap(Win(d), SDL_SCANCODE_Z);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(TakeEvents(),
              (std::vector<SeenEvent>{{kKey, 1, 0, 'z'}, {kKey, 0, 0, 'z'}, {kKey, 1, 0, 'y'}, {kKey, 0, 0, 'y'}}));
    EXPECT_EQ(d->keyStates['z'], 0);
    EXPECT_EQ(d->keyStates['y'], 0);

    HostInjectKey(Win(d), SDL_SCANCODE_Z, true);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(d->keyStates['y'], 1);
    // Losing the keyboard forgets every held key.
    HostInjectWindowEvent(Win(d), HostInputKind::Deactivate);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(d->keyStates['y'], 0);
    EXPECT_EQ(d->active, 0u);
}

TEST_F(OSMessages, ButtonsWheelAndMovesAreReportedInsideTheDisplay) {
    HostInjectButton(Win(d), HOST_BUTTON_LEFT, true, 5, 6);
    HostInjectButton(Win(d), HOST_BUTTON_LEFT, false, 5, 6);
    HostInjectButton(Win(d), HOST_BUTTON_RIGHT, true, 7, 8);
    HostInjectButton(Win(d), HOST_BUTTON_MIDDLE, true, 9, 10);
    // A turn of 1 gives one wheel-up event; the turn of -2 below gives two separate wheel-down
    // events at the same spot, not one event with a count.
    HostInjectWheel(Win(d), 1, 1, 2);
    HostInjectWheel(Win(d), -2, 3, 4);
    HostInjectMouseMove(Win(d), 11, 12);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{VL_EVENT_LEFTBUTTON, 5, 6, 1},
                                                    {VL_EVENT_LEFTBUTTON, 5, 6, 0},
                                                    {VL_EVENT_RIGHTBUTTON, 7, 8, 1},
                                                    {VL_EVENT_MIDBUTTON, 9, 10, 1},
                                                    {VL_EVENT_WHEELUP, 1, 2, 0},
                                                    {VL_EVENT_WHEELDOWN, 3, 4, 0},
                                                    {VL_EVENT_WHEELDOWN, 3, 4, 0}}));
    EXPECT_EQ(d->leftButton, 0);
    EXPECT_EQ(d->rightButton, 1);
    EXPECT_EQ(d->middleButton, 1);
    EXPECT_EQ(d->pointerMoved, 1u);

    // With its quit switch a held left button stops the run.
    vlPlatform.quitOnLeftClick = 1;
    HostInjectButton(Win(d), HOST_BUTTON_LEFT, true, 5, 6);
    EXPECT_EQ(HandleOSMessages(nullptr), 1);
}

TEST_F(OSMessages, AClickIntoTheBackfillDisplayOnlyActivatesTheFirstOrdinaryOne) {
    vlDisplay* backfill = NewDisplay(100, DISPF_BORDERLESS);
    backfill->private1 = 1;
    // private1 is set after NewDisplay has put the display in the list, so it is taken out and
    // linked again to let LinkDisplay see the flag.
    UnlinkDisplay(backfill);
    LinkDisplay(backfill);
    Open(backfill);
    TakeEvents();
    HostInjectButton(Win(backfill), HOST_BUTTON_LEFT, true, 1, 1);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_TRUE(Win(d)->active());
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{VL_EVENT_ACTIVE, 0, 0, 0}}));
    EXPECT_EQ(backfill->leftButton, 0);
}

TEST_F(OSMessages, ABurstOfResizesGivesOneEventAndOneRelayout) {
    // The stub below captures nothing, so what it records has to be static, and it is cleared in
    // case the test runs more than once in a process.
    static std::vector<std::pair<int32_t, int32_t>> layouts;
    layouts.clear();
    DisplayServices.openDisplayCore = [](vlState*, vlDisplay* disp, int32_t x, int32_t y, int32_t w, int32_t h,
                                         int32_t, uint32_t, int32_t, int32_t) {
        // A resize by the user must leave the window where it is, so the relayout asks to keep
        // both coordinates.
        EXPECT_EQ(x, VL_KEEPPOSITION);
        EXPECT_EQ(y, VL_KEEPPOSITION);
        disp->width = w;
        disp->height = h;
        layouts.push_back({w, h});
        return 0;
    };
    HostInjectUserResize(Win(d), 100, 80);
    HostInjectUserResize(Win(d), 120, 90);
    HostInjectUserResize(Win(d), 130, 95);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{VL_EVENT_RESIZED, 0, 0, 0}}));
    EXPECT_EQ(layouts, (std::vector<std::pair<int32_t, int32_t>>{{130, 95}}));

    // The program's own resize is reported but not laid out again.
    d->width = 60;
    d->height = 40;
    ChangeWindowSize(d);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{VL_EVENT_RESIZED, 0, 0, 0}}));
    EXPECT_EQ(layouts.size(), 1u);
}

TEST_F(OSMessages, MovesCloseAndActivation) {
    HostInjectWindowEvent(Win(d), HostInputKind::Activate);
    HostInjectUserMove(Win(d), 33, 44);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{VL_EVENT_ACTIVE, 0, 0, 0}, {VL_EVENT_MOVED, 0, 0, 0}}));
    EXPECT_EQ(d->x, 33);
    EXPECT_EQ(d->y, 44);
    EXPECT_EQ(d->active, 1u);

    // The same close request is tried both ways: with a handler installed it becomes an event and
    // the run goes on, without one the pass returns 1.
    d->closeHandlerInstalled = 1;
    HostInjectWindowEvent(Win(d), HostInputKind::CloseRequest);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{VL_EVENT_CLOSE, 0, 0, 0}}));
    d->closeHandlerInstalled = 0;
    HostInjectWindowEvent(Win(d), HostInputKind::CloseRequest);
    EXPECT_EQ(HandleOSMessages(nullptr), 1);
}

TEST_F(OSMessages, TwoDroppedFilesGiveOneEventWithBothPaths) {
    // Only a window that takes drops (an AppWindow) gets them.
    d->handlers[VL_HANDLER_ONDROPFILE].function = 1;
    ASSERT_EQ(AddDisplayAppWindow(nullptr, d), 0);
    HostInjectDrop(Win(d), {"/tmp/a.png", "/tmp/b c.txt"}, 3, 4);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    std::vector<void*> data;
    EXPECT_EQ(TakeEvents(&data), (std::vector<SeenEvent>{{VL_EVENT_DROP, 3, 4, 0}}));
    ASSERT_EQ(data.size(), 1u);
    // Each path ends in a zero and one more zero ends the list: 10 + 1 + 12 + 1 + 1 = 25 bytes,
    // all of them compared.
    const char expected[] = "/tmp/a.png\0/tmp/b c.txt\0";  // and the literal's own zero
    EXPECT_EQ(std::memcmp(data[0], expected, sizeof expected), 0);
    // TakeEvents has handed over the block with the paths, so the test frees it, naming the event
    // type it belongs to.
    FreeEventData(VL_EVENT_DROP, data[0]);
}

TEST_F(OSMessages, CommandReturnTogglesTheMainDisplayAndPostsAfterTheSwitch) {
    static std::vector<int32_t> switches;
    static int32_t queuedAtSwitch;
    switches.clear();
    DisplayServices.switchDisplayMode = [](vlState*, int32_t mode, int32_t, int32_t) {
        switches.push_back(mode);
        // Notes how many events are queued at the moment of the switch. The mode event must come
        // later, so that a program reading it finds the switch done.
        queuedAtSwitch = EventCount;
        return 0;
    };
    auto commandReturn = [&](vlDisplay* disp) {
        HostInjectKey(Win(disp), SDL_SCANCODE_LGUI, true);
        Tap(Win(disp), SDL_SCANCODE_RETURN);
        HostInjectKey(Win(disp), SDL_SCANCODE_LGUI, false);
        return HandleOSMessages(nullptr);
    };
    EXPECT_EQ(commandReturn(d), 0);
    EXPECT_EQ(switches, std::vector<int32_t>{1});
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{kKey, 1, QUAL_LCOMMAND, 274}, {VL_EVENT_MODESWITCH, 0, 0, 0}}));
    EXPECT_EQ(queuedAtSwitch, 1);  // only the key press so far

    // The stub opens no screen, so the flag is set by hand; the same keys now ask for mode 0
    // instead of 1.
    OwnScreenOpen = 1;
    EXPECT_EQ(commandReturn(d), 0);
    EXPECT_EQ(switches, (std::vector<int32_t>{1, 0}));
    TakeEvents();

    // Not the main display any more, or not taking part: no switch.
    d->flags |= DISPF_NOMODESWITCH;
    EXPECT_EQ(commandReturn(d), 0);
    d->flags &= ~DISPF_NOMODESWITCH;
    Open(NewDisplay(2));
    EXPECT_EQ(commandReturn(d), 0);
    EXPECT_EQ(switches.size(), 2u);
}

TEST_F(OSMessages, InputOfAClosedWindowIsDroppedOthersStay) {
    vlDisplay* two = Open(NewDisplay(2));
    Tap(Win(d), SDL_SCANCODE_A);
    Tap(Win(two), SDL_SCANCODE_B);
    // Both strokes are already queued when the first window goes. Its input must be dropped, as it
    // refers to a window that no longer exists, without losing that of the second window.
    CloseDisplayWindow(d);
    d->state = DISPSTATE_CLOSED;
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{kKey, 1, 0, 'b'}, {kKey, 0, 0, 'b'}}));
}

TEST_F(OSMessages, WindowInputWakesTheMainWait) {
    ASSERT_NE(vlPlatform.windowPort, nullptr);
    Tap(Win(d), SDL_SCANCODE_A);
    // The input must raise the signal of the window port, otherwise a program sleeping in its main
    // wait would not notice the key until something else woke it.
    EXPECT_NE(WaitSignals(nullptr, 0) & vlPlatform.windowPort->sigMask(), 0u);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    EXPECT_EQ(TakeEvents().size(), 2u);
}

TEST_F(OSMessages, PluginHooksRunOnEveryPass) {
    static int calls = 0;
    calls = 0;
    ASSERT_EQ(AddPluginHook(0, [](void* data) { *static_cast<int*>(data) += 1; }, &calls, 0), 1);
    HandleOSMessages(nullptr);
    HandleOSMessages(nullptr);
    EXPECT_EQ(calls, 2);
    // The hook would otherwise stay registered and could run in the passes of later tests.
    FreePluginHooks();
}

}  // namespace
