// The event library end to end: assembled script code installs handlers,
// events are posted to the queue, and WaitEvent / CheckEvent deliver them.

#include "test_events_fixture.h"

#include <chrono>
#include <thread>

#include "events/callbacks.h"
#include "events/inputwait.h"
#include "host/port.h"
#include "host/video.h"
#include "host/window.h"
#include "platform/output.h"
#include "platform/wait.h"
#include "platform/window.h"

namespace {

using vltest::Nil;

// Checks what a script sees of the event library and what state the library keeps between calls. A
// test runs script text built by Function and Install to hook handlers to the current display,
// then supplies events by PostEvent, by host injection or by setting display fields. WaitEvent or
// CheckEvent then makes at most one callback and describes it in the table r[0], while script
// globals such as "count" show what the handler did. Work left over after a callback stays in the
// queue and in EventState, so the order of calls within a test matters.
TEST_F(EventTest, KeyHandlerReceivesOnKeyDownWithItsKeyAndUserdata) {
    ASSERT_EQ(Run(Function("onkey", kCountBody) + Install({{"onkeydown", "onkey"}}, "u")), 0);
    PostEvent(display, VL_EVENT_KEY, 1, 0, 'a', nullptr);
    PostEvent(display, VL_EVENT_KEY, 0, 0, 'a', nullptr);  // no onkeyup: consumed silently
    auto r = h.Call("WaitEvent");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r[0]["action"], "OnKeyDown");
    EXPECT_EQ(r[0]["key"], "a");
    EXPECT_EQ(r[0]["id"], 1);
    EXPECT_EQ(r[0]["userdata"], "u");
    EXPECT_EQ(r[0]["triggered"], 1);
    EXPECT_EQ(r[0]["nresults"], 0);
    EXPECT_EQ(Number("count"), 1);
    auto none = h.Call("CheckEvent");
    // Only the key release was left. With no callback made the table still has these four fields,
    // and the release is gone from the queue.
    EXPECT_EQ(none[0], (vltest::Table{{"action", ""}, {"id", 0}, {"nresults", 0}, {"triggered", 0}}));
    EXPECT_EQ(EventCount, 0);
}

TEST_F(InjectedEventTest, AnInjectedKeyReachesOnKeyDown) {
    ASSERT_EQ(Run(Function("onkey", kCountBody) + Install({{"onkeydown", "onkey"}})), 0);
    // Enters through the host window instead of PostEvent, so the translation from window input to
    // a queued key event is covered too.
    vlhost::HostInjectText(window, "q");
    auto r = h.Call("WaitEvent");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r[0]["action"], "OnKeyDown");
    EXPECT_EQ(r[0]["key"], "q");
}

TEST_F(InjectedEventTest, ACloseRequestWithoutHandlerEndsTheRun) {
    ASSERT_EQ(Run(Function("f", kCountBody) + Install({{"closewindow", "f"}})), 0);
    vlhost::HostInjectWindowEvent(window, vlhost::HostInputKind::CloseRequest);
    EXPECT_EQ(h.Call("WaitEvent")[0]["action"], "CloseWindow");
    // With a handler installed, the close request is the script's business and must not abort the
    // run.
    EXPECT_EQ(AbortRequested.load(), 0);
    // The number 0 takes the handler out, so the next close request has nobody to answer it.
    h.Call("InstallEventHandler", {vltest::Table{{"closewindow", 0}}});
    vlhost::HostInjectWindowEvent(window, vlhost::HostInputKind::CloseRequest);
    auto r = h.Call("WaitEvent");
    // The ended run shows as a WaitEvent without a result table, and "count" staying at 1 shows
    // that the removed handler was not called again.
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(h.Global("count"), 1);
}

TEST_F(EventTest, KeyTexts) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {{272, "        "}, {274, "\n"}, {273, "\n"}, {276, " "}, {275, "ESC"},
                 {290, "F16"},      {'A', "A"},  {0xE4, "\xE4"}};
    for (const Case& c : cases) {
        char text[32];
        KeyEventText(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST_F(EventTest, InstallEventHandlerKeepsRemovesAndRefuses) {
    ASSERT_EQ(Run(Function("f", kCountBody) + Install({{"onmouseup", "f"}}, "first") + Install({{"onmouseup", "f"}})),
              0);
    // Without a second argument the earlier userdata stays.
    PostEvent(display, VL_EVENT_LEFTBUTTON, 5, 6, 0, nullptr);
    auto r = h.Call("CheckEvent");
    EXPECT_EQ(r[0]["action"], "OnMouseUp");
    EXPECT_EQ(r[0]["userdata"], "first");
    // A number removes the handler; a mixed-case key is not a handler name.
    h.Call("InstallEventHandler", {vltest::Table{{"onmouseup", 0}}});
    // -1 marks an empty slot. The userdata goes with the function, so a handler installed later
    // does not inherit "first".
    EXPECT_EQ(display->handlers[VL_HANDLER_ONMOUSEUP].function, -1);
    EXPECT_EQ(display->handlers[VL_HANDLER_ONMOUSEUP].userData, -1);
    // Written out by hand to pass the key "OnKeyDown". The script still runs without an error: an
    // unknown name is ignored, and the slot stays at -1.
    ASSERT_EQ(Run("GETGLOBAL r0 \"installeventhandler\"\nNEWTABLE r1\nGETGLOBAL r2 \"f\"\n"
                  "SETTABLE r1 \"OnKeyDown\" r2\nCALL r0 2 1\nRETURN r0 1"),
              0);
    EXPECT_EQ(display->handlers[VL_HANDLER_ONKEYDOWN].function, -1);
    // The value must be a function or something that removes the handler. A string is neither, and
    // an argument that is no table at all gives a different error.
    EXPECT_EQ(h.Call("InstallEventHandler", {vltest::Table{{"onkeyup", "text"}}}).code, ERR_FUNCEXPECTED);
    EXPECT_EQ(h.Call("InstallEventHandler", {5}).code, ERR_TABEXPECTED);
}

TEST_F(EventTest, CloseHandlerFlagFollowsTheCloseWindowSlot) {
    ASSERT_EQ(Run(Function("f", kCountBody) + Install({{"closewindow", "f"}})), 0);
    // The display keeps its own flag beside the handler slot, and installing or removing the
    // handler has to update both.
    EXPECT_EQ(display->closeHandlerInstalled, 1u);
    PostEvent(display, VL_EVENT_CLOSE, 0, 0, 0, nullptr);
    EXPECT_EQ(h.Call("CheckEvent")[0]["action"], "CloseWindow");
    // false removes a handler just as a number does.
    h.Call("InstallEventHandler", {vltest::Table{{"closewindow", false}}});
    EXPECT_EQ(display->closeHandlerInstalled, 0u);
}

TEST_F(EventTest, WindowMouseHandlerRunsBeforeTheSecondStageAndBreakEndsIt) {
    ASSERT_EQ(Run(Function("down", kCountBody) + Function("key", kCountBody) +
                  Install({{"onmousedown", "down"}, {"onkeydown", "key"}})),
              0);
    // The click carries an allocated block, which the library has to release even when the click's
    // second stage never runs.
    PostEvent(display, VL_EVENT_LEFTBUTTON, 1, 2, 1, AllocMemory(8, 1));
    PostEvent(display, VL_EVENT_KEY, 1, 0, 'x', nullptr);
    EXPECT_EQ(h.Call("CheckEvent")[0]["action"], "OnMouseDown");
    // The click is only half done: the window's handler has run, and the next call would go on
    // with the second stage instead of fetching a new event.
    EXPECT_EQ(EventState->resume, uint32_t(VL_RESUME_SECONDSTAGE));
    // Breaking now frees the click's data and starts a new cycle; the key
    // event stays queued.
    EXPECT_EQ(h.Call("BreakEventHandler").code, 0);
    EXPECT_EQ(EventState->resume, uint32_t(VL_RESUME_NEWCYCLE));
    EXPECT_EQ(h.Call("CheckEvent")[0]["action"], "OnKeyDown");
}

TEST_F(EventTest, CallbackResultsComeBackInTheTable) {
    // The operand of RETURN is one more than the number of values, so 3 returns the two values in
    // r1 and r2.
    ASSERT_EQ(Run(Function("f", "LOADK r1 #5\nLOADK r2 \"x\"\nRETURN r1 3") + Install({{"activewindow", "f"}})), 0);
    PostEvent(display, VL_EVENT_ACTIVE, 0, 0, 0, nullptr);
    auto r = h.Call("WaitEvent");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r[0]["nresults"], 2);
    EXPECT_EQ(r[0]["results"], (vltest::List{5, "x"}));
}

TEST_F(EventTest, WaitEventInsideACallbackIsRefused) {
    const std::string body = "GETGLOBAL r1 \"waitevent\"\nCALL r1 1 1\nRETURN r0 1";
    ASSERT_EQ(Run(Function("f", body) + Install({{"showwindow", "f"}})), 0);
    PostEvent(display, VL_EVENT_SHOW, 0, 0, 0, nullptr);
    // The refusal is raised by the inner call and travels out through the handler, so the outer
    // WaitEvent reports it.
    EXPECT_EQ(h.Call("WaitEvent").code, ERR_WRONGUSAGE);
    // The nesting count has to come back to 0 on the error path as well; left at 1, it would make
    // later waits fail, as the next lines show.
    EXPECT_EQ(CallbackNesting, 0);
    h.SetCallbackNesting(1);
    EXPECT_EQ(h.Call("CheckEvent").code, ERR_WRONGUSAGE);
    h.SetCallbackNesting(0);
}

TEST_F(EventTest, WaitEventMakesOneCallbackPerCallAndResumes) {
    ASSERT_EQ(Run(Function("f", kCountBody) + Install({{"movewindow", "f"}, {"sizewindow", "f"}})), 0);
    // The events carry no position or size. The handler's table takes x from the display, which is
    // why "last" shows 30 below.
    display->x = 30;
    display->width = 200;
    PostEvent(display, VL_EVENT_MOVED, 0, 0, 0, nullptr);
    PostEvent(display, VL_EVENT_RESIZED, 0, 0, 0, nullptr);
    PostEvent(display, VL_EVENT_MOVED, 0, 0, 0, nullptr);
    // The two moves are neither merged nor reordered: three events need three calls, in posting
    // order.
    const char* expected[] = {"MoveWindow", "SizeWindow", "MoveWindow"};
    for (int i = 0; i < 3; i++) {
        auto r = h.Call("WaitEvent");
        ASSERT_EQ(r.code, 0) << r.message;
        EXPECT_EQ(r[0]["action"], expected[i]);
        EXPECT_EQ(Number("count"), i + 1);
    }
    EXPECT_EQ(h.Global("last")["x"], 30);
    EXPECT_EQ(h.Call("CheckEvent")[0]["triggered"], 0);
}

TEST_F(EventTest, OldEventsArePurgedUnseen) {
    ASSERT_EQ(Run(Function("f", kCountBody) + Install({{"hidewindow", "f"}})), 0);
    EXPECT_EQ(h.Call("SetEventTimeout", {100}).code, 0);
    PostEvent(display, VL_EVENT_HIDE, 0, 0, 0, nullptr);
    // The timeout is in milliseconds and the clock in microseconds, so this is 101 ms, just over
    // the limit of 100. The second event below is exactly 100 ms old and is still delivered.
    vlhost::VirtualClockAdvance(101000);
    EXPECT_EQ(h.Call("CheckEvent")[0]["triggered"], 0);
    PostEvent(display, VL_EVENT_HIDE, 0, 0, 0, nullptr);
    vlhost::VirtualClockAdvance(100000);
    EXPECT_EQ(h.Call("CheckEvent")[0]["action"], "HideWindow");
}

TEST_F(EventTest, AMouseMoveIsReportedOnceAndOnlyWhileFresh) {
    ASSERT_EQ(Run(Function("f", kCountBody) + Install({{"onmousemove", "f"}})), 0);
    // A mouse move is not queued. It is a flag on the display with the time of the last move, so
    // several moves between two calls would be reported as one.
    auto move = [this] {
        vlTimeVal now;
        TimerGetSysTime(&now);
        display->pointerMoved = 1;
        display->lastMoveSeconds = now.seconds;
        display->lastMoveMicros = now.microseconds;
    };
    move();
    EXPECT_EQ(h.Call("CheckEvent")[0]["action"], "OnMouseMove");
    EXPECT_EQ(h.Call("CheckEvent")[0]["triggered"], 0);  // the cycle's end cleared the flag
    move();
    // 1501 ms is too old to report. After the timeout is raised to 10000 ms, a move 9000 ms old is
    // delivered, so moves obey the same setting as queued events.
    vlhost::VirtualClockAdvance(1501000);
    EXPECT_EQ(h.Call("CheckEvent")[0]["triggered"], 0);
    EXPECT_EQ(h.Call("SetEventTimeout", {10000}).code, 0);
    move();
    vlhost::VirtualClockAdvance(9000000);
    EXPECT_EQ(h.Call("CheckEvent")[0]["action"], "OnMouseMove");
    EXPECT_EQ(Number("count"), 2);
}

TEST_F(EventTest, PluginEventKindsReachTheirHandlers) {
    // 0 means refused: the name is built in or already registered. Letter case does not make a
    // name new, as "ongadget" shows, and a refusal uses up no number, so the kinds given out are
    // 23 and then 24.
    EXPECT_EQ(RegisterPluginEvent("OnKeyDown", nullptr, 0), 0);
    EXPECT_EQ(RegisterPluginEvent("OnUserMessage", nullptr, 0), 0);
    // Adds fields to the table on top of the stack. After a key and a value are pushed the table
    // is at -3, and vmRawSet pops both, so the stack ends as it began.
    auto fields = [](vlState* vm, uint32_t kind, void* data) {
        vmPushString(vm, "kind");
        vmPushNumber(vm, kind);
        vmRawSet(vm, -3);
        vmPushString(vm, "value");
        vmPushNumber(vm, *static_cast<int*>(data));
        vmRawSet(vm, -3);
    };
    EXPECT_EQ(RegisterPluginEvent("OnGadget", fields, 0), 23);
    EXPECT_EQ(RegisterPluginEvent("ongadget", nullptr, 0), 0);
    EXPECT_EQ(RegisterPluginEvent("OnOther", nullptr, 0), 24);
    ASSERT_EQ(Run(Function("f", kCountBody) + Install({{"ongadget", "f"}})), 0);
    // Static storage, so the library must not free it: the data of a plug-in event stays with
    // whoever posted it.
    static int value = 42;
    PluginPostEvent(23, &value);
    PluginPostEvent(24, &value);                    // no handler: dropped, its data untouched
    PostEvent(nullptr, VL_EVENT_CLOSE, 0, 0, 0, nullptr);  // built-in kind without a display: dropped
    auto r = h.Call("WaitEvent");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r[0]["action"], "OnGadget");
    EXPECT_EQ(r[0]["kind"], 23);
    EXPECT_EQ(r[0]["value"], 42);
    EXPECT_EQ(h.Call("CheckEvent")[0]["triggered"], 0);
    EXPECT_EQ(value, 42);
}

// Globals because FreeVictim is a plain function called by the script machine and has no other way
// to reach the two displays.
vlDisplay* gFirst = nullptr;
vlDisplay* gVictim = nullptr;

// What the display code does when a script frees a display.
int FreeVictim(vlState*) {
    // Comes first, while the pointer is still valid: events must lose their reference, and the
    // list and CurrentDisplay must let go of the display, before it is deleted.
    ForgetDisplayEvents(gVictim);
    gFirst->next = gVictim->next;
    if (CurrentDisplay == gVictim) CurrentDisplay = gFirst;
    delete gVictim;
    // Lets a test see that the handler really ran.
    gVictim = nullptr;
    return 0;
}

// A second display after the first, and a script function "freedisplay"
// that frees it; kFreeVictimBody calls that function.
void LinkAVictimAndItsFreer(vltest::Harness& h, vlDisplay* first, vlDisplay* victim) {
    gFirst = first;
    gVictim = victim;
    first->next = victim;
    // Name, then function, then the store into the globals; the lower-case name must match the one
    // kFreeVictimBody looks up.
    vmPushString(h.vm(), "freedisplay");
    vmPushNativeClosure(h.vm(), FreeVictim, 0);
    vmSetTable(h.vm(), VL_GLOBALSINDEX);
}
const char* const kFreeVictimBody = "GETGLOBAL r1 \"freedisplay\"\nCALL r1 1 1\nRETURN r0 1";

TEST_F(EventTest, AHandlerThatFreesItsDisplayLeavesNothingDangling) {
    LinkAVictimAndItsFreer(h, display, MakeDisplay(2));
    // Install works on the current display, so the victim has to be current for the handlers to
    // become its own.
    CurrentDisplay = gVictim;
    ASSERT_EQ(Run(Function("f", kFreeVictimBody) +
                  Function("g", kCountBody) + Install({{"onmousedown", "f"}, {"closewindow", "g"}})),
              0);
    CurrentDisplay = display;
    PostEvent(gVictim, VL_EVENT_LEFTBUTTON, 1, 1, 1, AllocMemory(8, 1));
    PostEvent(gVictim, VL_EVENT_CLOSE, 0, 0, 0, nullptr);
    EXPECT_EQ(h.Call("WaitEvent")[0]["action"], "OnMouseDown");
    // The event being delivered is cleared too, not just those in the queue; its second stage
    // would otherwise use the deleted display.
    EXPECT_EQ(EventState->current.display, nullptr);
    // The click's second stage and the close event of the freed display are
    // dropped without reading it.
    EXPECT_EQ(h.Call("CheckEvent")[0]["triggered"], 0);
    // "count" was never created, so the close handler of the freed display did not run.
    EXPECT_EQ(h.Global("count"), Nil);
    EXPECT_EQ(display->next, nullptr);
}

// The mouse-move pass goes on from the display after the one whose handler
// it called: that handler frees the next display, and the pass must not
// visit it.
TEST_F(EventTest, AMouseMoveHandlerMayFreeTheDisplayThePassVisitsNext) {
    LinkAVictimAndItsFreer(h, display, MakeDisplay(2));
    ASSERT_EQ(Run(Function("f", kFreeVictimBody) +
                  Install({{"onmousemove", "f"}})),
              0);
    vlTimeVal now;
    TimerGetSysTime(&now);
    // Both displays get a fresh move, so the pass would have a reason to stop at the second one if
    // it were still linked.
    for (vlDisplay* moved : {display, gVictim}) {
        moved->pointerMoved = 1;
        moved->lastMoveSeconds = now.seconds;
        moved->lastMoveMicros = now.microseconds;
    }
    EXPECT_EQ(h.Call("CheckEvent")[0]["action"], "OnMouseMove");
    EXPECT_EQ(gVictim, nullptr);
    // The pass resumes after the first display and has to look up its successor now; a pointer
    // saved before the callback would lead to freed memory.
    EXPECT_EQ(h.Call("CheckEvent")[0]["triggered"], 0);
    EXPECT_EQ(display->next, nullptr);
}

TEST_F(EventTest, MessageSplitting) {
    struct Case {
        const char* text;
        const char* command;
        std::string args;
        const char* raw;
        int argc;
    } cases[] = {
        {"PLAY \"a b\" c", "PLAY", std::string("a b\0c", 5), "\"a b\" c", 2},
        {"QUIT", "QUIT", "", "", 0},
        {"X  y", "X", std::string("\0y", 2), " y", 2},
        {"SAY \"he said \"\"hi\"\"\"", "SAY", "he said \"hi\"", "\"he said \"\"hi\"\"\"", 1},
    };
    for (const Case& c : cases) {
        const vlSplitMessage m = SplitMessage(c.text);
        EXPECT_EQ(m.command, c.command) << c.text;
        EXPECT_EQ(m.args, c.args) << c.text;
        EXPECT_EQ(m.rawArgs, c.raw) << c.text;
        EXPECT_EQ(m.argc, c.argc) << c.text;
    }
}

TEST_F(EventTest, SendMessageQuotesItsArgumentsSoTheyArriveAsSent) {
    vlhost::MsgPort* other = vlhost::MsgPort::Create();
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(vlhost::AddPublicPort(other, "OTHER"));
    EXPECT_EQ(h.Call("SendMessage", {"OTHER", "LOAD", "a b", 5}).code, 0);
    EXPECT_EQ(h.Call("SendMessage", {"OTHER", "SAY", "x \"y\" z"}).code, 0);
    // The command goes out without quotes, so a space in it would make the receiver take WORDS for
    // an argument.
    EXPECT_EQ(h.Call("SendMessage", {"OTHER", "TWO WORDS"}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("SendMessage", {"NOSUCHPORT", "X"}).code, ERR_FINDPORT);
    auto* first = reinterpret_cast<vlhost::TextMessage*>(other->Get());
    ASSERT_NE(first, nullptr);
    // Each argument is quoted, the number 5 included, and arrives as text.
    EXPECT_STREQ(first->text, "LOAD \"a b\" \"5\"");
    vlhost::FreeTextMessage(first);
    auto* second = reinterpret_cast<vlhost::TextMessage*>(other->Get());
    ASSERT_NE(second, nullptr);
    // The receiving script gets the argument back whole.
    ASSERT_EQ(h.Call("CreatePort", {"ME"}).code, 0);
    // Forwards the sent message unchanged, so quoting and splitting are tested against each other.
    // It is not freed here, because the port has taken it over.
    ASSERT_TRUE(vlhost::PutToPublicPort("ME", &second->msg));
    ASSERT_EQ(Run(Function("f", kCountBody) + Install({{"onusermessage", "f"}})), 0);
    auto r = h.Call("CheckEvent");
    EXPECT_EQ(r[0]["action"], "OnUserMessage");
    EXPECT_EQ(r[0]["command"], "SAY");
    EXPECT_EQ(r[0]["args"], "x \"y\" z");
    EXPECT_EQ(r[0]["argc"], 1);
    DeleteNamedPort();
    // Taken off the public list before it is deleted, so the name OTHER never leads to a deleted
    // port.
    vlhost::RemovePublicPort(other);
    vlhost::MsgPort::Delete(other);
}

TEST_F(EventTest, KeyQueriesAndTheirErrors) {
    display->keyStates['a'] = 1;
    // keyStates is indexed by key code, and 275 is the code whose text is ESC. The name is matched
    // without regard to case, so "esc" finds it.
    display->keyStates[275] = 1;
    EXPECT_EQ(h.Call("IsKeyDown", {"a"})[0], 1);
    EXPECT_EQ(h.Call("IsKeyDown", {"esc"})[0], 1);
    EXPECT_EQ(h.Call("IsKeyDown", {"F1"})[0], 0);
    // An empty name, a function key above F16 and a control character are errors, not keys that
    // happen to be up.
    for (const char* bad : {"", "F17", "\x01"}) EXPECT_EQ(h.Call("IsKeyDown", {bad}).code, ERR_WRONGUSAGE) << bad;
    EXPECT_EQ(h.Call("WaitKeyDown", {"LSHIFT"}).code, ERR_WRONGUSAGE);
    display->leftButton = 1;
    EXPECT_EQ(h.Call("IsLeftMouse")[0], 1);
    EXPECT_EQ(h.Call("IsRightMouse")[0], 0);
    // Clears the mouse buttons as well as the keys.
    EXPECT_EQ(h.Call("ResetKeyStates").code, 0);
    EXPECT_EQ(h.Call("IsKeyDown", {"a"})[0], 0);
    EXPECT_EQ(h.Call("IsLeftMouse")[0], 0);
    EXPECT_EQ(h.Call("JoyFire", {1, 33}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CountJoysticks")[0], 0);
}

// The player's line hook hands system messages on when 10 ms have passed
// since it last did, and not sooner while no window has signalled; a break
// signal becomes the abort flag at its next call.
TEST_F(EventTest, ThePumpPassesSystemMessagesEveryTenMillisecondsAndTakesABreak) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    static int passed;
    passed = 0;
    // The handler is a global function pointer, so it is put back at the end; the replacement can
    // count only in a static because it captures nothing.
    int (*const saved)(vlState*) = OSMessageHandler;
    OSMessageHandler = [](vlState*) {
        passed++;
        return 0;
    };
    // Sleeps in real time, since the interval is not measured on the virtual clock; 12 ms is past
    // the 10 ms interval, so the first call is due.
    std::this_thread::sleep_for(milliseconds(12));
    const auto first = steady_clock::now();
    PumpEventsLineHook(h.vm(), nullptr, nullptr);
    EXPECT_EQ(passed, 1);
    PumpEventsLineHook(h.vm(), nullptr, nullptr);
    // Unless this thread was kept waiting past the interval meanwhile.
    if (steady_clock::now() - first < milliseconds(9)) {
        EXPECT_EQ(passed, 1);
    }
    std::this_thread::sleep_for(milliseconds(12));
    PumpEventsLineHook(h.vm(), nullptr, nullptr);
    // At least 2, because a delayed second call may already have counted.
    EXPECT_GE(passed, 2);

    ASSERT_NE(vlPlatform.mainTask, nullptr);
    vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    // The signal alone changes nothing; the hook has to run to turn it into the flag.
    EXPECT_EQ(AbortRequested.load(), 0);
    PumpEventsLineHook(h.vm(), nullptr, nullptr);
    EXPECT_EQ(AbortRequested.load(), 1);
    // With both arguments 0, SetSignal changes no bits and only reports them. The break must be
    // gone, or the next hook call would abort again.
    EXPECT_EQ(vlPlatform.mainTask->SetSignal(0, 0) & vlhost::SIGF_CTRL_C, 0u) << "the break is taken";
    OSMessageHandler = saved;
}

}  // namespace
