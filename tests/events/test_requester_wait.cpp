// While a dialog is open the main task keeps handling window input: it is
// queued as events, no script callback runs, and the next WaitEvent takes
// it.
#include <gtest/gtest.h>

#include <thread>

#include "host/video.h"
#include "host/window.h"
#include "platform/osmsg.h"
#include "platform/requester.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "support/standindialog.h"
#include "test_events_fixture.h"

namespace {

class RequesterWaitTest : public InjectedEventTest {
protected:
    void SetUp() override {
        InjectedEventTest::SetUp();
        translate = OSMessageHandler;
        ASSERT_NE(translate, nullptr);
        OSMessageHandler = &Pass;
        current = this;
        SetDialogRoad(vlDialogRoad::Dialog);
    }
    void TearDown() override {
        SetDialogRoad(vlDialogRoad::Auto);
        current = nullptr;
        OSMessageHandler = translate;
        InjectedEventTest::TearDown();
    }

    // One message pass on the main task while the dialog waits: the user
    // types "q" once the dialog is up, and closes the dialog once the key is
    // queued.
    static int Pass(vlState* L) {
        RequesterWaitTest* t = current;
        if (!t->typed && t->dialog.Runs() >= 1) {
            vlhost::HostInjectText(t->window, "q");
            t->typed = true;
        }
        const int stop = t->translate(L);
        if (t->typed && !t->released && EventCount > 0) {
            t->callbacksWhileOpen = !(t->h.Global("count") == vltest::Nil);
            t->dialog.Release();
            t->released = true;
        }
        return stop;
    }

    vltest::StandInDialog dialog;
    int (*translate)(vlState*) = nullptr;
    bool typed = false, released = false, callbacksWhileOpen = true;
    static RequesterWaitTest* current;
};

RequesterWaitTest* RequesterWaitTest::current = nullptr;

TEST_F(RequesterWaitTest, InputIsQueuedWhileTheDialogWaitsAndReachesTheNextWaitEvent) {
    ASSERT_EQ(Run(Function("onkey", kCountBody) + Install({{"onkeydown", "onkey"}})), 0);
    dialog.Hold(1);
    dialog.Answer(1, "answer\n", 0);
    // Wakes the main wait once the dialog is up, so that a pass runs.
    std::thread wake([this] {
        if (dialog.WaitForRun(1)) vlPlatform.mainTask->Signal(1u << vlPlatform.wakeUpSignal);
    });
    char text[VL_STRINGREQ_BUFFER];
    const int code = RequestString(h.vm(), display, "", "", "", 0, 0, 0, text);
    wake.join();
    ASSERT_EQ(code, 0);
    EXPECT_STREQ(text, "answer");
    EXPECT_TRUE(released);
    EXPECT_FALSE(callbacksWhileOpen);
    EXPECT_TRUE(h.Global("count") == vltest::Nil);
    auto r = h.Call("WaitEvent");
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r[0]["action"], "OnKeyDown");
    EXPECT_EQ(r[0]["key"], "q");
    EXPECT_EQ(Number("count"), 1);
}

}  // namespace
