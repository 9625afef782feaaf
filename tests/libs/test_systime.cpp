// Timers, waits and dates of the system library, on the virtual clock and
// a fixed wall clock.

#include <stdlib.h>
#include <time.h>

#include <thread>

#include "libs/syslib_internal.h"
#include "platform/platform.h"
#include "sys_fixture.h"
#include "vm/errcodes.h"

namespace {

using vltest::Nil;
using vltest::Value;

// The virtual clock makes readings exact to the millisecond. Work moves it by hand as if a script
// had been busy; tests whose waits must run to their end call StartClock first.
class Timers : public SysLibPlatform {
protected:
    // The clock counts in microseconds.
    void Work(uint64_t ms) { vlhost::VirtualClockAdvance(ms * 1000); }
    double Read(const Value& id) {
        const vltest::Result r = h.Call("GetTimer", {id});
        EXPECT_TRUE(r.ok()) << r.message;
        return r[0].num();
    }
};

TEST_F(Timers, StartPauseResumeAndResetAsOneTable) {
    ASSERT_TRUE(h.Call("StartTimer", {1}).ok());
    Work(300);
    EXPECT_EQ(Read(1), 300);
    // Starting timer 1 again restarts it instead of making a second one.
    ASSERT_TRUE(h.Call("StartTimer", {1}).ok());
    EXPECT_EQ(Read(1), 0);
    // The count shows that the second start reused the number 1 instead of leaving the old timer
    // behind.
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_TIMER), 1);
    Work(100);

    // Each row carries on from the state the row before left, so their order matters. The timer
    // stands at 100 when the first pause comes; both pauses hold it there through 100 ms of work,
    // then the resumed timer reaches 130 and 150.
    struct Step {
        const char* command;
        uint64_t workAfter;
        double reading;
    };
    const Step steps[] = {
        {"PauseTimer", 50, 100},   // paused: the reading stands
        {"PauseTimer", 50, 100},   // pausing again changes nothing
        {"ResumeTimer", 30, 130},  // grows again from where it stood
        {"ResumeTimer", 20, 150},  // resuming a running timer changes nothing
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(h.Call(s.command, {1}).ok()) << s.command;
        Work(s.workAfter);
        EXPECT_EQ(Read(1), s.reading) << s.command;
    }
    ASSERT_TRUE(h.Call("PauseTimer", {1}).ok());
    // The second argument is the reading to start from, 0 if left out; 7 ms of work then give
    // 1507.
    ASSERT_TRUE(h.Call("ResetTimer", {1, 1500}).ok());
    EXPECT_EQ(Read(1), 1500);
    Work(7);
    EXPECT_EQ(Read(1), 1507) << "ResetTimer unpauses";
    ASSERT_TRUE(h.Call("ResetTimer", {1}).ok());
    EXPECT_EQ(Read(1), 0);

    // An automatic timer is a light pointer; StopTimer frees it.
    const vltest::Result made = h.Call("StartTimer", {Nil});
    // Nil asks for a timer without a number of its own; the returned pointer is then the only
    // handle to it.
    ASSERT_TRUE(made.ok());
    ASSERT_EQ(made[0].kind, Value::Kind::Pointer);
    Work(3);
    EXPECT_EQ(Read(made[0]), 3);
    ASSERT_TRUE(h.Call("StopTimer", {made[0]}).ok());
    // A stopped timer gives a different error by kind of id: ERR_FINDARRAY for a pointer,
    // ERR_FINDTIMER for a number.
    EXPECT_EQ(h.Call("GetTimer", {made[0]}).code, ERR_FINDARRAY);
    ASSERT_TRUE(h.Call("StopTimer", {1}).ok());
    const vltest::Result missing = h.Call("GetTimer", {1});
    EXPECT_EQ(missing.code, ERR_FINDTIMER);
    EXPECT_EQ(missing.message, "Could not find timer 1!");
}

// Two timers cover two ways of freeing: 5 is stopped while it still has data, 6 is left for the
// fixture's clean-up.
TEST_F(Timers, StopAndCleanUpFreeTheObjectData) {
    for (int id : {5, 6}) {
        ASSERT_TRUE(h.Call("StartTimer", {id}).ok());
        ASSERT_TRUE(h.Call("SetObjectData", {53, id, "name", vltest::Table{{"x", 1}}}).ok());
    }
    // Starting timer 6 again makes it a new timer without the old data.
    ASSERT_TRUE(h.Call("StartTimer", {6}).ok());
    EXPECT_EQ(h.Call("GetObjectData", {53, 6, "name"})[0], Nil);
    // Data is attached again because the restart dropped the old; otherwise the clean-up would
    // have none to free.
    ASSERT_TRUE(h.Call("SetObjectData", {53, 6, "name", "text"}).ok());
    ASSERT_TRUE(h.Call("StopTimer", {5}).ok());
    // Timer 6 and its data go with the clean-up; ASan reports a leak if not.
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_TIMER), 1);
}

TEST_F(Timers, WaitTimerReturnsAtOnceWhenLateAndPacesALoop) {
    ASSERT_TRUE(h.Call("StartTimer", {2}).ok());
    Work(150);
    // The timer reads 150, already beyond the 100 waited for, so the call returns without the
    // clock moving.
    uint64_t start = NowMs();
    ASSERT_TRUE(h.Call("WaitTimer", {2, 100}).ok());
    EXPECT_EQ(NowMs(), start) << "already past: no wait";
    EXPECT_EQ(Read(2), 0) << "and restarted";

    StartClock();
    // The reset and the start time fall together, so the timer and the test measure from the same
    // moment.
    ASSERT_TRUE(h.Call("ResetTimer", {2}).ok());
    start = NowMs();
    for (int step = 1; step <= 5; step++) {
        // The 15 ms of work count towards the 40, so WaitTimer adds only the other 25. As it
        // restarts the timer each time, step 5 ends at exactly 200.
        Work(15);
        ASSERT_TRUE(h.Call("WaitTimer", {2, 40}).ok());
        EXPECT_EQ(NowMs() - start, uint64_t(step) * 40) << "step " << step;
    }
    // Without the reset the next wait measures from the same start.
    ASSERT_TRUE(h.Call("WaitTimer", {2, 40, 0}).ok());
    // The last restart was at 200, so waiting for a reading of 40 ends at 240.
    EXPECT_EQ(NowMs() - start, 240u);
    StopClock();

    ASSERT_TRUE(h.Call("PauseTimer", {2}).ok());
    // A paused timer's reading stands still and would never reach the goal, so the wait is
    // refused.
    EXPECT_EQ(h.Call("WaitTimer", {2, 40}).code, ERR_WRONGUSAGE);
}

TEST_F(Timers, WaitTurnsUnitsIntoMilliseconds) {
    StartClock();
    struct Case {
        std::vector<Value> args;
        uint64_t ms;
    };
    // Without a unit the count is in steps of 20 ms, so 50 gives 1000. Unit 0 means seconds and
    // unit 1 milliseconds; the unknown unit 7 acts like milliseconds. Zero and negative times do
    // not wait.
    const Case cases[] = {
        {{0}, 0}, {{-5}, 0}, {{50}, 1000}, {{2, 0}, 2000}, {{250, 1}, 250}, {{3, 7}, 3},
    };
    for (const Case& c : cases) {
        const uint64_t start = NowMs();
        ASSERT_TRUE(h.Call("Wait", c.args).ok());
        EXPECT_EQ(NowMs() - start, c.ms) << c.args[0].num();
    }
}

TEST_F(Timers, ABreakEndsTheWaitsWithUserAbort) {
    ASSERT_TRUE(h.Call("StartTimer", {3}).ok());
    for (const char* command : {"Wait", "WaitTimer"}) {
        // The first round moves the clock on by 60001 ms. Without this reset the timer would
        // already be past 60000 and WaitTimer would return before the break.
        ASSERT_TRUE(h.Call("ResetTimer", {3}).ok());
        // The clock is not started here, so only the break can end the wait. The thread holds its
        // signal back until a timer request is pending, which makes sure that the command is
        // already waiting.
        std::thread breaker([] {
            vlhost::TimerWaitPending(1);
            vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
        });
        const vltest::Result r = std::string(command) == "Wait" ? h.Call("Wait", {100}) : h.Call("WaitTimer", {3, 60000});
        // Joined before any check, since destroying a thread that is still joinable ends the
        // program.
        breaker.join();
        EXPECT_EQ(r.code, ERR_USERABORT) << command;
        // The abort request stays set after the command ends and would otherwise carry over into
        // the next round.
        AbortRequested.store(0);
        // Let the abandoned wait's request end.
        vlhost::VirtualClockAdvance(uint64_t(60001) * 1000);
    }
}

// Fixes the wall clock and the time zone, so the date texts do not depend on when or where the
// tests run.
class Dates : public SysLibPlatform {
protected:
    void SetUp() override {
        SysLibPlatform::SetUp();
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ.
        tzset();
    }
    void TearDown() override {
        vlhost::SetWallClockForTesting(0);
        SysLibPlatform::TearDown();
    }
    // The wall clock at a UTC time.
    static void At(int year, int month, int day, int hour, int minute, int second) {
        // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, and
        // the added quarter of a second checks that fractions do not show in the results.
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        vlhost::SetWallClockForTesting(uint64_t(timegm(&t)) * 1000000 + 250000);
    }
};

TEST_F(Dates, TextsAndNumbersAtAFixedTime) {
    At(2026, 12, 14, 9, 5, 0);
    EXPECT_EQ(h.Call("GetDate")[0].str(), "14-Dec-2026");
    EXPECT_EQ(h.Call("GetDate", {1})[0].str(), "14-Dec-2026 09:05:00");
    EXPECT_EQ(h.Call("GetTime")[0].str(), "09:05");
    EXPECT_EQ(h.Call("GetTime", {1})[0].str(), "09:05:00");
    EXPECT_EQ(h.Call("GetWeekday")[0].str(), "Monday");
    // Indexed by the kind passed to GetDateNum. Kind 3 packs the time as hours, minutes and
    // seconds: 09:05:00 becomes 90500, without the leading zero.
    const double expected[] = {2026, 12, 14, 90500, 0};
    for (int kind = 0; kind < 5; kind++) EXPECT_EQ(h.Call("GetDateNum", {kind})[0].num(), expected[kind]) << kind;

    // A one-digit day is padded to two in the text.
    At(1999, 3, 7, 23, 59, 58);
    EXPECT_EQ(h.Call("GetDate", {1})[0].str(), "07-Mar-1999 23:59:58");
    EXPECT_EQ(h.Call("GetDateNum", {0})[0].num(), 1999);
}

TEST_F(Dates, CompareDatesAsOneTable) {
    // A result of 0 means equal dates, 1 that the first is later and 2 that the second is.
    struct Case {
        const char* a;
        const char* b;
        int dateOnly;
        int result;  // -1: ERR_INVALIDDATE
    };
    // The length must fit the mode exactly: 20 characters with a time, 11 for a date only.
    // "9:05:00" without its zero makes 19 and is refused. The New Year rows would come out wrong
    // if days or month names were compared as plain text.
    const Case cases[] = {
        {"14-Dec-2026 09:05:00", "14-Dec-2026 09:05:00", 0, 0},
        {"01-Jan-2027 00:00:00", "31-Dec-2026 23:59:59", 0, 1},
        {"31-Dec-2026 23:59:59", "01-Jan-2027 00:00:00", 0, 2},
        {"01-jan-2100 00:00:00", "31-DEC-2099 23:59:59", 0, 1},  // month names in any case, past 2099
        {"15-Mar-1985 10:00:00", "15-Mar-1985 09:59:59", 0, 1},
        {"14-Dec-2026", "14-Dec-2026", 1, 0},
        {"14-Dec-2026", "15-Dec-2026", 1, 2},
        {"14-Dec-2026 23:00:00", "14-Dec-2026 01:00:00", 0, 1},
        {"14-Dec-2026 9:05:00", "14-Dec-2026 09:05:00", 0, -1},   // 19 characters
        {"14-Dez-2026 09:05:00", "14-Dec-2026 09:05:00", 0, -1},  // no such month
        {"14-Dec-2026 09:05:00", "14-Dec-2026 09:05:00", 1, -1},  // date only wants 11
        {"14-Dec-2026", "14-Dec-2026", 0, -1},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h.Call("CompareDates", {c.a, c.b, c.dateOnly});
        if (c.result < 0) {
            EXPECT_EQ(r.code, ERR_INVALIDDATE) << c.a << " / " << c.b;
        } else {
            ASSERT_TRUE(r.ok()) << c.a << " / " << c.b << ": " << r.message;
            EXPECT_EQ(r[0].num(), c.result) << c.a << " / " << c.b;
        }
    }
}

}  // namespace
