// End to end through the player: an applet opens a 640 x 480 display and
// hands over to the test's body, which makes buttons with the script's own
// commands and drives them with host input injected into the display's
// window; the message translation, the queue and WaitEvent or CheckEvent
// deliver it, and the callbacks (native functions) log what they were
// called for.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "applet_script.h"
#include "command_calls.h"
#include "core/fields.h"
#include "core/project.h"
#include "display/buttons.h"
#include "display/display.h"
#include "events/eventlib.h"
#include "host/window.h"
#include "display/layer.h"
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

// Native callback behind the logged handlers. Its name travels as the closure's one upvalue, which
// vmPushUpvalues puts on top of the stack; the message table is argument 1, and its "action" field
// gives the second half of the entry. A button made with {"onmouseup", "f"} so logs "f:OnMouseUp".
// A name or action that does not convert to a string becomes "?" or an empty text instead of a
// null pointer in the string code. Returning 0 hands no results to the dispatcher.
int Logger(vlState* L) {
    vmPushUpvalues(L);
    const std::string who = vmToString(L, -1) != nullptr ? vmToString(L, -1) : "?";
    vmPushString(L, "action");
    vmGetTable(L, 1);
    const char* action = vmToString(L, -1);
    gLog.push_back(who + ":" + (action != nullptr ? action : ""));
    return 0;
}

// A callback that logs under the name.
void PushLogger(vlState* L, const char* name) {
    // The name has to be on top of the stack when the closure is made, because the 1 below takes
    // that one value as the upvalue Logger reads back.
    vmPushString(L, name);
    vmPushNativeClosure(L, Logger, 1);
}

// A callbacks table {key = logger named name, ...}.
void PushCallbacks(vlState* L, std::vector<std::pair<const char*, const char*>> entries) {
    // The table stays on top of the stack as the next argument of the command being built. An
    // empty list still leaves an empty table, which MakeButton refuses with ERR_WRONGUSAGE.
    vmNewTable(L);
    for (const auto& [key, name] : entries) {
        vmPushString(L, key);
        PushLogger(L, name);
        // Key and closure lie above the table here, so it is at -3; the store pops both and leaves
        // the table on top for the next round.
        vmRawSet(L, -3);
    }
}

using commandcalls::Command;
using commandcalls::Numbers;

// Looked up anew at each call, so the input goes to the display that is current at that moment. A
// test that aims at another display has to take that display's window itself.
vlhost::HostWindow* Window() { return CurrentDisplay->window->window; }

// Injects one button change and pumps the host messages at once, which only gets the event as far
// as the queue. The callbacks run later, in the test's WaitEvent or CheckEvent, so the log does
// not change here.
void Press(vlState* L, int x, int y, bool down) {
    vlhost::HostInjectButton(Window(), HOST_BUTTON_LEFT, down, x, y);
    HandleOSMessages(L);
}

// The pointer is moved first so that press and release happen where it already is. Both are queued
// before any callback runs, so a callback on the press may remove a button whose release is
// already waiting.
void Click(vlState* L, int x, int y) {
    vlhost::HostInjectMouseMove(Window(), x, y);
    Press(L, x, y, true);
    Press(L, x, y, false);
}

// Leaves the enter and leave callbacks to be run by the dispatching command that follows.
void Move(vlState* L, int x, int y) {
    vlhost::HostInjectMouseMove(Window(), x, y);
    HandleOSMessages(L);
}

// Runs CheckEvent until a pass makes no callback (each callback is one
// step).
void Drain(vlState* L) {
    // A growing log is the only sign of a callback here, so a handler that should be seen must
    // write to gLog. The bound turns endless callbacks into a failure: at most 63 logging passes
    // may come before the quiet one. The log is not cleared, so the entries add up over several
    // drains.
    for (int i = 0; i < 64; i++) {
        const size_t before = gLog.size();
        ASSERT_EQ(Command(L, "checkevent"), 0);
        if (gLog.size() == before) return;
    }
    // Ends Drain only; the test that called it carries on with the failure recorded.
    FAIL() << "the dispatcher kept calling";
}

// Runs the body inside a player showing a 640 x 480 display.
void RunWithPlayer(const std::function<void(vlState*)>& body) {
    // The directory has to outlive the run, since the player works from it until RunInPlayer
    // returns. Clearing the log here gives each run an empty start, also when one test runs the
    // player twice.
    vltest::TempDir temp("vlbuttonsrun");
    gLog.clear();
    commandcalls::RunInPlayer(temp.path(), "buttons.vla", body);
}

// MakeButton(id, SIMPLEBUTTON, x, y, w, h, callbacks).
int MakeSimple(vlState* L, double id, double x, double y, double w, double h,
               std::vector<std::pair<const char*, const char*>> callbacks) {
    // The 0 after the id is the button type, and the callbacks table comes last. The command's
    // error code is handed back, so callers compare with 0 for success or with the ERR_ value they
    // expect.
    return Command(L, "makebutton", [&] {
        Numbers(L, {id, 0, x, y, w, h});
        PushCallbacks(L, callbacks);
    });
}

// Covers the centring sum, the inclusive far edges, and the rule that a release counts only for a
// button that also took the press.
TEST(ButtonsRun, ACentredButtonSpansItsRectangleAndTakesClicksOnItsCorner) {
    RunWithPlayer([](vlState* L) {
        ASSERT_EQ(MakeSimple(L, 1, VL_CENTER, VL_CENTER, 100, 50, {{"onmouseup", "f"}}), 0);
        const vlBGPicButton* b = CurrentBGPic->buttons;
        ASSERT_NE(b, nullptr);
        // On 640 x 480 a 100 x 50 button starts at (640 - 100) / 2 = 270 and (480 - 50) / 2 = 215.
        // The far corner belongs to the button, so it is 270 + 100 - 1 = 369 and 215 + 50 - 1 =
        // 264.
        EXPECT_EQ(b->x1, 270);
        EXPECT_EQ(b->y1, 215);
        EXPECT_EQ(b->x2, 369);
        EXPECT_EQ(b->y2, 264);
        Click(L, 369, 264);
        // WaitEvent is used where a callback is due. Where none is due, as for the click one pixel
        // further right, the test drains with CheckEvent, which comes back without an event.
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, std::vector<std::string>{"f:OnMouseUp"});
        gLog.clear();
        Click(L, 370, 264);
        Drain(L);
        EXPECT_TRUE(gLog.empty());
        // The press was taken without a down callback; a press elsewhere
        // released on the button calls nothing.
        Press(L, 10, 10, true);
        // Brings the pointer onto the button with the mouse button still down. The release then
        // hits it, but its down flag was not set by the press at (10, 10), so OnMouseUp stays
        // silent.
        Move(L, 300, 230);
        Press(L, 300, 230, false);
        Drain(L);
        EXPECT_TRUE(gLog.empty());
    });
}

// Button 1 covers 0 to 99 and button 2 covers 50 to 149 on both axes, so (60, 60) lies in both.
// The newer button stands first in the list and takes the press; its down flag then decides who
// gets the release.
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
        // Both buttons are under the pointer, yet only A carries a down flag from the press at
        // (10, 10), so the search passes over B although B comes first.
        Press(L, 60, 60, false);
        Drain(L);
        EXPECT_EQ(gLog, (std::vector<std::string>{"A:OnMouseDown", "A:OnMouseUp"}));
    });
}

// A spans x 0 to 49 and B x 50 to 99, so a single move from 10 to 60 changes two buttons at once.
// Each WaitEvent makes one of the two callbacks, the leave before the enter.
TEST(ButtonsRun, MovingFromButtonToButtonReportsTheLeaveThenTheEnterOnePerStep) {
    RunWithPlayer([](vlState* L) {
        // Both handlers log under the same name; the action in the entry tells enter from leave.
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
        // No input came in between: this second step finishes the move that the first one began.
        // The log was not cleared, so both entries are compared in order.
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, (std::vector<std::string>{"A:OnMouseOut", "B:OnMouseOver"}));
        Drain(L);
        EXPECT_EQ(gLog.size(), 2u);
        gLog.clear();
        // Held on B: A reports nothing; leaving B and coming back does.
        Press(L, 60, 10, true);
        // The pointer is over A now, but B holds the press, so A's enter is held back and B's
        // leave is the only entry.
        Move(L, 10, 10);
        Drain(L);
        EXPECT_EQ(gLog, std::vector<std::string>{"B:OnMouseOut"});
        Move(L, 60, 10);
        Drain(L);
        EXPECT_EQ(gLog, (std::vector<std::string>{"B:OnMouseOut", "B:OnMouseOver"}));
    });
}

// Each refused call returns its error code and leaves no button behind, so the list holds just the
// one button with id 3 when it is inspected further down.
TEST(ButtonsRun, CommandsCheckTheirArgumentsAndTheirTarget) {
    RunWithPlayer([](vlState* L) {
        // Three ways to be refused with ERR_WRONGUSAGE: no callback at all, a width of zero, and,
        // in the call made by hand, the type 5.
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
        // With one id there may be only one button: a null next shows that the old record left the
        // list, and x1 = 20 that the later one stayed.
        EXPECT_EQ(CurrentBGPic->buttons->next, nullptr);
        EXPECT_EQ(CurrentBGPic->buttons->x1, 20);
        // EnableButton and DisableButton clear the presses, not "over".
        vlBGPicButton* b = CurrentBGPic->buttons;
        // The flags are set by hand so that clearing them can be seen. The record stays in place
        // through both commands, which is why b can be read after each of them.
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
        // Called by hand because the handle it returns is needed. Nil as the id asks for an
        // automatic one; with the type, position, size and callbacks table that makes 1 + 5 + 1 =
        // 7 arguments and one result.
        vmPushString(L, "makebutton");
        vmGetTable(L, VL_GLOBALSINDEX);
        vmPushNil(L);
        Numbers(L, {0, 0, 0, 5, 5});
        PushCallbacks(L, {{"onmouseup", "f"}});
        ASSERT_EQ(vmProtectedCall(L, 7, 1, 0), 0);
        // The new button is at the head of the list, and the returned value is the very pointer
        // kept in its id, so a script can name the button by passing the value back.
        EXPECT_EQ(vmToPointer(L, -1), static_cast<const void*>(CurrentBGPic->buttons->id.handle));
        // The handle lies at top + 1, the first slot above the saved height. It is copied as the
        // argument, and the stack is cut back to that height afterwards.
        ASSERT_EQ(Command(L, "deletebutton", [&] { vmPushValue(L, top + 1); }), 0);
        vmSetTop(L, top);
        // With the automatic button gone, the one with id 3 is the head again, so the right record
        // was deleted.
        EXPECT_EQ(CurrentBGPic->buttons, b);
    });
}

TEST(ButtonsRun, HitsMapWindowPositionsWithTheFactorsOfTheEventsDisplay) {
    RunWithPlayer([](vlState* L) {
        ASSERT_EQ(MakeSimple(L, 1, 10, 10, 10, 10, {{"onmouseup", "f"}}), 0);
        vlBGPicButton* b = CurrentBGPic->buttons;
        // A copy of the display record with its own factors, so the hit test can be given a
        // display that differs from the current one without touching the real window.
        vlDisplay scaled = *CurrentDisplay;
        scaled.scaleFactorX = scaled.scaleFactorY = 2.0;
        scaled.pictureOffsetX = scaled.pictureOffsetY = 0;
        // The current display is unscaled; the event's display decides.
        for (int p : {20, 39}) EXPECT_EQ(ButtonHitTest(L, &scaled, p, p, b), 1) << p;
        // The button covers picture pixels 10 to 19. At factor 2, window positions 20 and 39 map
        // to 10 and 19 and hit, while 19 maps to 9 and 40 to 20, one pixel outside on either side.
        for (int p : {19, 40}) EXPECT_EQ(ButtonHitTest(L, &scaled, p, p, b), 0) << p;
        EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, 39, 39, b), 0);
        // Driven through the window as well.
        CurrentDisplay->scaleFactorX = CurrentDisplay->scaleFactorY = 2.0;
        // At factor 2 this lands on picture pixel 19, the button's last one; unscaled it would
        // miss, as the direct hit test above shows.
        Click(L, 39, 39);
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, std::vector<std::string>{"f:OnMouseUp"});
        // The real display record was changed, so its factors go back before the player carries on
        // with it.
        CurrentDisplay->scaleFactorX = CurrentDisplay->scaleFactorY = 1.0;
    });
}

// MakeButton(id, LAYERBUTTON, layer, exact, hiddenToo, callbacks).
int MakeLayerButton(vlState* L, double id, double layer, double exact, double hiddenToo,
                    std::vector<std::pair<const char*, const char*>> callbacks) {
    // The 1 after the id selects the layer type. There are no coordinates: the hit area comes from
    // the layer, so the button follows where the layer shows.
    return Command(L, "makebutton", [&] {
        Numbers(L, {id, 1, layer, exact, hiddenToo});
        PushCallbacks(L, callbacks);
    });
}

TEST(ButtonsRun, LayerButtonsHitTheirLayerAndGoWithIt) {
    RunWithPlayer([](vlState* L) {
        // Layers must be on before drawing, because only then does the circle become layer 1,
        // which the button refers to.
        ASSERT_EQ(Command(L, "enablelayers"), 0);
        ASSERT_EQ(Command(L, "circle", [&] { Numbers(L, {100, 100, 50, 0xFFFFFF}); }), 0);
        vlLayer* layer = GetLayerByIndex(CurrentBGPic, 1);
        ASSERT_NE(layer, nullptr);
        const vlLayerState* s = layer->back;
        // The box is read from the layer's state instead of being worked out from the radius, so
        // the probes fit whatever box the circle got.
        const int cx = s->shownX + s->shownWidth / 2, cy = s->shownY + s->shownHeight / 2;
        const int corner = s->shownX + 1;
        ASSERT_EQ(MakeLayerButton(L, 1, 1, 1, 0, {{"onmouseup", "f"}}), 0);
        // Layer 1 already has button 1 and does not take a second one, even under another id;
        // layer 9 does not exist and gives a different error.
        EXPECT_EQ(MakeLayerButton(L, 2, 1, 0, 0, {{"onmouseup", "g"}}), ERR_WRONGUSAGE);
        EXPECT_EQ(MakeLayerButton(L, 2, 9, 0, 0, {{"onmouseup", "g"}}), ERR_LAYERRANGE);
        vlBGPicButton* b = CurrentBGPic->buttons;
        ASSERT_NE(b, nullptr);
        // Exact: the ring's pixels only (the circle is drawn unfilled);
        // else the whole box.
        EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, cx, s->shownY, b), 1);
        EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, cx, cy, b), 0);
        EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, corner, s->shownY + 1, b), 0);
        // The flag is switched on the record itself, so the same button and the same points show
        // the difference: the hollow centre and the box corner now hit, and one pixel left of the
        // box still misses.
        b->exact = 0;
        EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, cx, cy, b), 1);
        EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, corner, s->shownY + 1, b), 1);
        EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, s->shownX - 1, cy, b), 0);
        b->exact = 1;
        // The button is exact again, so the click goes to the ring's topmost pixel in the middle
        // column; the centre would miss.
        Click(L, cx, s->shownY);
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, std::vector<std::string>{"f:OnMouseUp"});
        // Hidden: only with hiddenToo.
        layer->hidden = 1;
        EXPECT_FALSE(ButtonEligible(b));
        // The layer is still hidden here, so this flag alone makes the button eligible again.
        b->hiddenToo = 1;
        EXPECT_TRUE(ButtonEligible(b));
        layer->hidden = 0;
        // Removing the layer deletes its button.
        ASSERT_EQ(Command(L, "removelayer", [&] { Numbers(L, {1}); }), 0);
        EXPECT_EQ(CurrentBGPic->buttons, nullptr);
    });
}

// A callback that frees every layer, its own button's among them.
int FreeLayersCallback(vlState* L) {
    // Logs first, since the call below destroys the button whose callback is running. A successful
    // protected call gives 0, which also serves as this function's count of results.
    gLog.push_back("free");
    vmPushString(L, "freelayers");
    vmGetTable(L, VL_GLOBALSINDEX);
    return vmProtectedCall(L, 0, 0, 0);
}

// The dispatcher must not touch the button again after the callback returns, because the record is
// gone by then. Both handlers free the layers, so whichever runs first leaves nothing for the
// other.
TEST(ButtonsRun, ALayerButtonMayFreeItsLayerInItsOwnCallback) {
    RunWithPlayer([](vlState* L) {
        ASSERT_EQ(Command(L, "enablelayers"), 0);
        ASSERT_EQ(Command(L, "box", [&] { Numbers(L, {10, 10, 50, 50, 0xFFFFFF}); }), 0);
        ASSERT_EQ(Command(L, "makebutton", [&] {
                      Numbers(L, {1, 1, 1, 0, 0});
                      vmNewTable(L);
                      for (const char* key : {"onmousedown", "onmouseover"}) {
                          vmPushString(L, key);
                          vmPushNativeClosure(L, FreeLayersCallback, 0);
                          vmRawSet(L, -3);
                      }
                  }),
                  0);
        Move(L, 20, 20);
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(CurrentBGPic->buttons, nullptr);
        // The event state keeps button pointers between steps. They have to be null after the
        // deletion, or the next pass would go on from a freed record.
        EXPECT_EQ(EventState->buttonCursor, nullptr);
        EXPECT_EQ(EventState->hitButton, nullptr);
        Click(L, 20, 20);
        Drain(L);
        // One entry only: the move ran the enter callback, and the click afterwards found no
        // button whose onmousedown could log again.
        EXPECT_EQ(gLog, std::vector<std::string>{"free"});
    });
}

// A callback that deletes button 2.
int DeleteButtonTwoCallback(vlState* L) {
    // Uses the script's own command from inside a callback, so the list changes while the
    // dispatcher is between two of its buttons.
    gLog.push_back("delete");
    vmPushString(L, "deletebutton");
    vmGetTable(L, VL_GLOBALSINDEX);
    vmPushNumber(L, 2);
    return vmProtectedCall(L, 1, 0, 0);
}

// The enter and leave pass goes on after a callback from the button after
// the one it called: that callback deletes it, and the pass goes on from
// the one after that.
TEST(ButtonsRun, AButtonsCallbackMayDeleteTheButtonThePassVisitsNext) {
    RunWithPlayer([](vlState* L) {
        // Newest first in the list: 1, 2, 3.
        ASSERT_EQ(MakeSimple(L, 3, 50, 0, 50, 50, {{"onmouseover", "three"}}), 0);
        ASSERT_EQ(MakeSimple(L, 2, 200, 0, 50, 50, {{"onmouseover", "two"}}), 0);
        // Made by hand because PushCallbacks can only attach loggers, and this handler has to
        // delete a button.
        ASSERT_EQ(Command(L, "makebutton", [&] {
                      Numbers(L, {1, 0, 0, 0, 50, 50});
                      vmNewTable(L);
                      vmPushString(L, "onmouseout");
                      vmPushNativeClosure(L, DeleteButtonTwoCallback, 0);
                      vmRawSet(L, -3);
                  }),
                  0);
        Move(L, 10, 10);
        Drain(L);
        // Leaves button 1 (x 0 to 49) for button 3 (x 50 to 99). The leave callback removes button
        // 2, the next in the list, and the pass must still reach button 3 to report its enter.
        Move(L, 60, 10);
        Drain(L);
        EXPECT_EQ(gLog, (std::vector<std::string>{"delete", "three:OnMouseOver"}));
        int count = 0;
        for (const vlBGPicButton* b = CurrentBGPic->buttons; b != nullptr; b = b->next) count++;
        // Buttons 1 and 3 remain linked, so taking out the middle one did not cut the list.
        EXPECT_EQ(count, 2);
    });
}

TEST(ButtonsRun, ABrushAsTargetRefusesButtonsAndManyButtonsStayUsable) {
    RunWithPlayer([](vlState* L) {
        const int32_t kind = CurrentDisplay->outputKind;
        // The target kind is switched for two calls only. Both commands check it before they look
        // for a button, so deleting the missing id 1 gives ERR_BGPICBUTTON and not ERR_FINDBUTTON.
        CurrentDisplay->outputKind = 3;
        EXPECT_EQ(MakeSimple(L, 1, 0, 0, 5, 5, {{"onmouseup", "f"}}), ERR_BGPICBUTTON);
        EXPECT_EQ(Command(L, "deletebutton", [&] { Numbers(L, {1}); }), ERR_BGPICBUTTON);
        CurrentDisplay->outputKind = kind;
        // 100000 automatically numbered buttons, then a click over them.
        PushCallbacks(L, {{"onmouseup", "f"}});
        // One callbacks table serves all the buttons: it stays at this index, and each call pushes
        // it again as its last argument.
        const int table = vmGetTop(L);
        for (int i = 0; i < 100000; i++) {
            ASSERT_EQ(Command(L, "makebutton", [&] {
                          vmPushNil(L);
                          Numbers(L, {0, double(i % 600), 0, 5, 5});
                          vmPushValue(L, table);
                      }),
                      0);
        }
        vmSetTop(L, table - 1);
        // The buttons are 5 wide and start at x = i % 600, so those starting at 0, 1 or 2 cover
        // the point. That is 3 * 167 = 501 stacked buttons, and the one WaitEvent must log a
        // single entry.
        Click(L, 2, 2);
        ASSERT_EQ(Command(L, "waitevent"), 0);
        EXPECT_EQ(gLog, std::vector<std::string>{"f:OnMouseUp"});
    });
}

}  // namespace

namespace {

// A table of integer fields on the stack.
void PushFields(vlState* L, std::initializer_list<std::pair<const char*, int32_t>> fields) {
    // Leaves the filled table on top of the stack, ready to be the next argument of a command.
    vmNewTable(L);
    for (const auto& [key, value] : fields) SetTableIntField(L, key, value);
}

// Each row builds layer 1 and button 1 afresh and frees them with another command. The numbers can
// be used again because the row before left neither layer nor button.
TEST(ButtonsRun, ALayerButtonGoesWithItsLayerWhicheverCommandFreesIt) {
    RunWithPlayer([](vlState* L) {
        ASSERT_EQ(Command(L, "enablelayers"), 0);
        const struct {
            const char* command;
            std::vector<double> args;
        } rows[] = {{"removelayer", {1}}, {"freelayers", {}}, {"cls", {}}};
        for (const auto& row : rows) {
            ASSERT_EQ(Command(L, "box", [&] { Numbers(L, {10, 10, 50, 50, 0xFFFFFF}); }), 0) << row.command;
            ASSERT_EQ(MakeLayerButton(L, 1, 1, 0, 0, {{"onmouseup", "f"}}), 0) << row.command;
            ASSERT_EQ(Command(L, row.command, [&] {
                          for (double v : row.args) vmPushNumber(L, v);
                      }),
                      0)
                << row.command;
            EXPECT_EQ(CurrentBGPic->buttons, nullptr) << row.command;
            EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 1), nullptr) << row.command;
        }
        // Nothing is left to call.
        Click(L, 20, 20);
        // The click falls inside the old boxes, so a button left over from one of the rows would
        // log here.
        Drain(L);
        EXPECT_TRUE(gLog.empty());
    });
}

TEST(ButtonsRun, ExactHitsTakeTheSolidPixelsOfMaskedAndTurnedLayers) {
    RunWithPlayer([](vlState* L) {
        // Brush 1: a black left half, keyed out, and a red right half.
        ASSERT_EQ(Command(L, "setfillstyle", [&] { Numbers(L, {1}); }), 0);
        ASSERT_EQ(Command(L, "createbrush", [&] { Numbers(L, {1, 40, 40, 0xFF0000}); }), 0);
        // Drawing goes into the brush until EndSelect, so the black box becomes part of brush 1.
        // Layers are switched on only after that, and DisplayBrush then makes the brush layer 1.
        ASSERT_EQ(Command(L, "selectbrush", [&] { Numbers(L, {1}); }), 0);
        ASSERT_EQ(Command(L, "box", [&] { Numbers(L, {0, 0, 20, 40, 0x000000}); }), 0);
        ASSERT_EQ(Command(L, "endselect"), 0);
        ASSERT_EQ(Command(L, "setbrushtransparency", [&] { Numbers(L, {1, 0x000000}); }), 0);
        ASSERT_EQ(Command(L, "enablelayers"), 0);
        // Each row makes layer 1 in its own way and names two probe points. For the brush, x = 30
        // is in the red half and x = 5 in the keyed-out one. A solid position of -1 means the
        // middle of the box.
        const struct {
            const char* name;
            std::function<void()> make;
            // Inside the layer's box: a solid pixel and a clear one, from
            // the box's top-left corner.
            int solidX, solidY, clearX, clearY;
        } rows[] = {
            {"masked brush", [&] { ASSERT_EQ(Command(L, "displaybrush", [&] { Numbers(L, {1, 100, 100}); }), 0); },
             30, 20, 5, 20},
            // A bar turned by 45 degrees fills the middle of its box, not
            // its corners.
            {"turned box",
             [&] {
                 ASSERT_EQ(Command(L, "box", [&] { Numbers(L, {300, 100, 120, 16, 0xFFFFFF}); }), 0);
                 // Turned by 45 degrees, the 120 x 16 bar gets a box of about (120 + 16) * 0.707 =
                 // 96 pixels each way. The point (3, 3) is some 64 pixels from its middle, beyond
                 // the bar's half length of 60.
                 ASSERT_EQ(Command(L, "rotatelayer", [&] { Numbers(L, {1, 45}); }), 0);
             },
             -1, -1, 3, 3},
        };
        for (const auto& row : rows) {
            row.make();
            vlLayer* layer = GetLayerByIndex(CurrentBGPic, 1);
            // An ASSERT inside make() leaves only the lambda, so a failed drawing command would
            // otherwise run on into a null layer here.
            ASSERT_NE(layer, nullptr) << row.name;
            ASSERT_EQ(MakeLayerButton(L, 1, 1, 1, 0, {{"onmouseup", "f"}}), 0) << row.name;
            vlBGPicButton* b = CurrentBGPic->buttons;
            // The layer's images come up to date in the first hit test;
            // its box is where it shows.
            (void)ButtonHitTest(L, CurrentDisplay, 0, 0, b);
            // Read after the hit test above, because the shown position and size of a turned layer
            // are current only from then on.
            const vlLayerState* s = layer->back;
            const int sx = row.solidX < 0 ? s->shownX + s->shownWidth / 2 : s->shownX + row.solidX;
            const int sy = row.solidY < 0 ? s->shownY + s->shownHeight / 2 : s->shownY + row.solidY;
            const int cx = s->shownX + row.clearX, cy = s->shownY + row.clearY;
            EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, sx, sy, b), 1) << row.name;
            EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, cx, cy, b), 0) << row.name;
            // The same clear pixel hits once exactness is off, which proves that it lies inside
            // the box and was refused for its transparency alone.
            b->exact = 0;
            EXPECT_EQ(ButtonHitTest(L, CurrentDisplay, cx, cy, b), 1) << row.name;
            // Takes the button along and makes the next row's layer number 1 again.
            ASSERT_EQ(Command(L, "freelayers"), 0);
        }
    });
}

// The button holds a pointer to its layer record, so replacing the record must redirect that
// pointer, or the button would be lost or left with a dead layer.
TEST(ButtonsRun, ALayerRebuiltBySetLayerStyleKeepsItsButton) {
    RunWithPlayer([](vlState* L) {
        ASSERT_EQ(Command(L, "enablelayers"), 0);
        ASSERT_EQ(Command(L, "setfillstyle", [&] { Numbers(L, {1}); }), 0);
        ASSERT_EQ(Command(L, "box", [&] { Numbers(L, {10, 10, 50, 50, 0xFFFFFF}); }), 0);
        // Kept for comparing addresses only; the record must not be read through it after
        // SetLayerStyle.
        const vlLayer* before = GetLayerByIndex(CurrentBGPic, 1);
        ASSERT_EQ(MakeLayerButton(L, 1, 1, 1, 0, {{"onmouseup", "f"}}), 0);
        ASSERT_EQ(Command(L, "setlayerstyle", [&] {
                      Numbers(L, {1});
                      PushFields(L, {{"color", 0x00FF00}});
                  }),
                  0);
        vlLayer* after = GetLayerByIndex(CurrentBGPic, 1);
        // The colour is drawn anew: a new record in the old one's place.
        ASSERT_NE(after, before);
        ASSERT_NE(CurrentBGPic->buttons, nullptr);
        EXPECT_EQ(CurrentBGPic->buttons->layer, after);
        // The button is exact and (20, 20) lies well inside the box's edge, so the hit needs the
        // filled box of the new record.
        Click(L, 20, 20);
        Drain(L);
        EXPECT_EQ(gLog, std::vector<std::string>{"f:OnMouseUp"});
        ASSERT_EQ(Command(L, "removelayer", [&] { Numbers(L, {1}); }), 0);
        EXPECT_EQ(CurrentBGPic->buttons, nullptr);
    });
}

// A callback that shows BGPic 3 and frees BGPic 2, its own button's
// picture, in the order the test chose.
bool gFreeFirst = false;

// Runs while the dispatcher is still busy with a button of picture 2. Both orders end with picture
// 3 shown and picture 2 freed. Errors are gathered in one value and logged as "failed", which then
// spoils the test's comparison of the log.
int FreeOwnBGPicCallback(vlState* L) {
    gLog.push_back("free");
    const auto call = [&](const char* name, double id) {
        vmPushString(L, name);
        vmGetTable(L, VL_GLOBALSINDEX);
        vmPushNumber(L, id);
        return vmProtectedCall(L, 1, 0, 0);
    };
    int failed = gFreeFirst ? call("freebgpic", 2) : 0;
    failed |= call("displaybgpic", 3);
    if (!gFreeFirst) failed |= call("freebgpic", 2);
    if (failed != 0) gLog.push_back("failed");
    return 0;
}

TEST(ButtonsRun, ABGPicFreedInItsOwnButtonsCallbackLeavesNothingBehind) {
    // Freed while shown it goes when the display leaves it; else at once.
    for (const bool freeFirst : {true, false}) {
        // Set through a global because a native function has no captures to carry the choice.
        gFreeFirst = freeFirst;
        RunWithPlayer([](vlState* L) {
            for (double id : {2, 3}) ASSERT_EQ(Command(L, "createbgpic", [&] { Numbers(L, {id, 640, 480}); }), 0);
            ASSERT_EQ(Command(L, "displaybgpic", [&] { Numbers(L, {2}); }), 0);
            // Only the address is used later, to look for the picture among those still in the
            // list; the record itself is gone by then.
            const vlBGPic* two = CurrentBGPic;
            ASSERT_EQ(Command(L, "makebutton", [&] {
                          Numbers(L, {1, 0, 0, 0, 100, 100});
                          vmNewTable(L);
                          vmPushString(L, "onmousedown");
                          vmPushNativeClosure(L, FreeOwnBGPicCallback, 0);
                          vmRawSet(L, -3);
                          vmPushString(L, "onmouseover");
                          PushLogger(L, "over");
                          vmRawSet(L, -3);
                          vmPushString(L, "onmouseup");
                          PushLogger(L, "up");
                          vmRawSet(L, -3);
                          vmNewTable(L);  // user data, a reference to release
                      }),
                      0);
            Move(L, 20, 20);
            Drain(L);
            Press(L, 20, 20, true);
            // The release is queued before the drain, so it is already waiting when the press
            // callback destroys the button. It must be dropped: no "up" entry may follow "free".
            Press(L, 20, 20, false);
            Drain(L);
            for (const vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) EXPECT_NE(b, two);
            EXPECT_EQ(CurrentBGPic->buttons, nullptr);
            EXPECT_EQ(EventState->buttonCursor, nullptr);
            EXPECT_EQ(EventState->hitButton, nullptr);
            // The press made this button the held one, so this pointer must be cleared together
            // with the hit button and the pass cursor.
            EXPECT_EQ(EventState->heldButton, nullptr);
            EXPECT_EQ(gLog, (std::vector<std::string>{"over:OnMouseOver", "free"}));
        });
    }
}

TEST(ButtonsRun, AButtonOnASecondDisplayHitsWithThatDisplaysScaling) {
    RunWithPlayer([](vlState* L) {
        vlDisplay* first = CurrentDisplay;
        // Display 2 shows its 160 x 120 picture twice as large.
        ASSERT_EQ(Command(L, "createdisplay", [&] {
                      Numbers(L, {2});
                      // Scaling 160 x 120 up to 320 x 240 gives the factor 2 that the test checks
                      // before it relies on it.
                      PushFields(L, {{"width", 160}, {"height", 120}, {"scalewidth", 320}, {"scaleheight", 240}, {"scalemode", 1}});
                  }),
                  0);
        ASSERT_EQ(Command(L, "opendisplay", [&] { Numbers(L, {2}); }), 0);
        vlDisplay* second = CurrentDisplay;
        ASSERT_NE(second, first);
        ASSERT_EQ(second->scaleFactorX, 2.0);
        ASSERT_EQ(MakeSimple(L, 1, 10, 10, 10, 10, {{"onmouseup", "f"}}), 0);
        // Makes the unscaled display current again after the button was made on display 2, so the
        // two displays' factors would give different hits.
        ASSERT_EQ(Command(L, "selectdisplay", [&] { Numbers(L, {1}); }), 0);
        ASSERT_EQ(CurrentDisplay, first);
        // Taken from the second display directly, because Window() would give the window of the
        // current, first one.
        vlhost::HostWindow* window = second->window->window;
        const auto click = [&](int x, int y) {
            vlhost::HostInjectMouseMove(window, x, y);
            vlhost::HostInjectButton(window, HOST_BUTTON_LEFT, true, x, y);
            vlhost::HostInjectButton(window, HOST_BUTTON_LEFT, false, x, y);
            // One pump translates all three inputs of the click, and the drain after it runs
            // whatever they caused.
            HandleOSMessages(L);
            Drain(L);
        };
        // (20, 20)-(39, 39) of display 2's window is the button; the
        // current display's factors would put it at (10, 10)-(19, 19).
        for (int p : {19, 40}) {
            click(p, p);
            EXPECT_TRUE(gLog.empty()) << p;
        }
        for (int p : {20, 39}) {
            click(p, p);
            EXPECT_EQ(gLog, std::vector<std::string>{"f:OnMouseUp"}) << p;
            // The log would otherwise keep the first hit, and the comparison for the second
            // position would see two entries.
            gLog.clear();
        }
    });
}

TEST(ButtonsRun, DumpButtonsListsThePictureAndEveryButton) {
    RunWithPlayer([](vlState* L) {
        ASSERT_EQ(MakeSimple(L, 1, 5, 6, 10, 20, {{"onmouseup", "f"}}), 0);
        ASSERT_EQ(MakeSimple(L, 2, 0, 0, 1, 1, {{"onmouseup", "f"}}), 0);
        // Sends the dump to standard output, which is the stream the capture on the next line can
        // read back.
        SetOutputTarget("@stdout");
        testing::internal::CaptureStdout();
        ASSERT_EQ(Command(L, "dumpbuttons"), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        char head[160];
        // The picture's number, its address and the record size differ between runs or builds, so
        // the expected heading is made from the live values.
        std::snprintf(head, sizeof(head), "BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(vlBGPicButton): %d\nButtons: 2\n",
                      int(CurrentBGPic->number), static_cast<void*>(CurrentBGPic), int(sizeof(vlBGPicButton)));
        // The dump follows the list, newest first, so entry (1) is button 2. The far edges are
        // inclusive: the 1 x 1 button ends at 0, and the other at 5 + 10 - 1 = 14 and 6 + 20 - 1 =
        // 25.
        EXPECT_EQ(out, std::string(head) +
                           "(1) Type: 0 - X1: 0 - Y1: 0 - X2: 0 - Y2: 0\n"
                           "(2) Type: 0 - X1: 5 - Y1: 6 - X2: 14 - Y2: 25\n");
    });
}

}  // namespace
