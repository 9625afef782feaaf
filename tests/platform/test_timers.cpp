/*
 * Checks interval and timeout nodes, time arithmetic, timed waits and the fire task on a virtual
 * clock that moves only when a test advances it. The node tests add nodes, advance the clock and
 * walk the list as the dispatcher would, comparing which keys fired. Where the main task itself
 * blocks, a second thread has to move the clock or send the signal. That thread first waits until
 * the timer request is pending, because time advanced before then would not count for it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/timers.h"
#include "platform/wait.h"
#include "platform_fixture.h"
#include "vm/errcodes.h"

namespace {

// Drives the node list through TimerNodeOp. As the tests use it, operation 0 adds an interval, 1
// adds a timeout, 2 removes an interval and 4 changes an interval's period; times are in
// milliseconds.
class Timers : public PlatformTest {
protected:
    // Keys the check reported as fired in one dispatcher pass over the list.
    std::vector<uint64_t> Pass() {
        std::vector<uint64_t> fired;
        // Null starts at the head of the list, and each call returns the node to pass next, or
        // null at the end. The loop tests afterwards because null is also the starting value.
        vlTimerNode* n = nullptr;
        do {
            int32_t kind;
            uint64_t key[2];
            n = CheckTimerNode(n, &kind, key);
            // A node that is not due reports VL_TIMER_NONE. Only the first key word is kept, so
            // the keys of a test must differ there.
            if (kind != VL_TIMER_NONE) fired.push_back(key[0]);
        } while (n);
        return fired;
    }
    void AdvanceMs(uint64_t ms) { vlhost::VirtualClockAdvance(ms * 1000); }
    size_t NodeCount() {
        size_t n = 0;
        for (vlTimerNode* p = TimerNodeList; p; p = p->next) ++n;
        return n;
    }
    using Keys = std::vector<uint64_t>;
    const uint64_t k1[2] = {1, 0};
    const uint64_t k2[2] = {2, 0};
};

TEST_F(Timers, IntervalServedALittleLateKeepsItsSchedule) {
    ASSERT_EQ(TimerNodeOp(0, k1, 100), 0);
    AdvanceMs(99);
    EXPECT_EQ(Pass(), Keys{});
    // Due at 100 and served at 130, the interval stays due at 200: nothing fires at 199, and it
    // fires at 200.
    AdvanceMs(31);  // served 30 ms late
    EXPECT_EQ(Pass(), Keys{1});
    AdvanceMs(69);
    EXPECT_EQ(Pass(), Keys{}) << "the next wait is 70 ms, not a full period";
    AdvanceMs(1);
    EXPECT_EQ(Pass(), Keys{1});
}

TEST_F(Timers, IntervalThatFellBehindFiresOnceAndRestartsFromNow) {
    ASSERT_EQ(TimerNodeOp(0, k1, 1000), 0);
    // At 2500 the firings due at 1000 and 2000 have both passed. One firing is reported and the
    // next is due at 3500, a full period from now, not at 3000.
    AdvanceMs(2500);
    EXPECT_EQ(Pass(), Keys{1});
    EXPECT_EQ(Pass(), Keys{}) << "missed periods never fire twice";
    AdvanceMs(999);
    EXPECT_EQ(Pass(), Keys{});
    AdvanceMs(1);
    EXPECT_EQ(Pass(), Keys{1});
}

TEST_F(Timers, TimeoutFiresOnceAndGoes) {
    ASSERT_EQ(TimerNodeOp(1, k2, 500), 0);
    ASSERT_EQ(TimerNodeOp(0, k1, 200), 0);
    AdvanceMs(500);
    // The keys come in the order they were added, not in the order they fell due: the interval was
    // due at 200, the timeout only at 500.
    EXPECT_EQ(Pass(), (Keys{2, 1}));
    EXPECT_EQ(NodeCount(), 1u);
    EXPECT_EQ(FindTimerNode(VL_TIMER_TIMEOUT, k2, nullptr), nullptr);
    AdvanceMs(10000);
    EXPECT_EQ(Pass(), Keys{1});
}

TEST_F(Timers, NewPeriodAppliesFromTheNextFiringAndOnlyToIntervals) {
    ASSERT_EQ(TimerNodeOp(0, k1, 100), 0);
    ASSERT_EQ(TimerNodeOp(1, k2, 1000), 0);
    // The running wait still ends at 100; the new period counts from there, so the next firing is
    // at 400.
    ASSERT_EQ(TimerNodeOp(4, k1, 300), 0);
    ASSERT_EQ(TimerNodeOp(4, k2, 5), 0);  // a timeout's key: nothing
    EXPECT_EQ(FindTimerNode(VL_TIMER_TIMEOUT, k2, nullptr)->periodUs, 1000000u);
    AdvanceMs(100);
    EXPECT_EQ(Pass(), Keys{1}) << "the running wait keeps its delay";
    AdvanceMs(299);
    EXPECT_EQ(Pass(), Keys{});
    AdvanceMs(1);
    EXPECT_EQ(Pass(), Keys{1});
}

TEST_F(Timers, PeriodsOfZeroOrBelowBecomeOneMillisecond) {
    ASSERT_EQ(TimerNodeOp(0, k1, 0), 0);
    ASSERT_EQ(TimerNodeOp(0, k2, -5), 0);
    EXPECT_EQ(Pass(), Keys{}) << "no period fires at once, over and over";
    AdvanceMs(1);
    EXPECT_EQ(Pass(), (Keys{1, 2}));
    EXPECT_EQ(Pass(), Keys{});
    // The smallest 32-bit value has to be raised to 1 ms before the change to microseconds, where
    // a 32-bit product would overflow.
    ASSERT_EQ(TimerNodeOp(4, k1, INT32_MIN), 0);
    EXPECT_EQ(FindTimerNode(VL_TIMER_INTERVAL, k1, nullptr)->periodUs, 1000u);
}

TEST_F(Timers, RemovingAndAddingTheSameKeyInsideTheHandlerLeavesOneNode) {
    ASSERT_EQ(TimerNodeOp(0, k1, 100), 0);
    AdvanceMs(100);
    vlTimerNode* n = nullptr;
    int32_t kind;
    uint64_t key[2];
    // Takes a single step instead of a whole pass, so that the changes happen between the firing
    // and the next check, where a handler would run.
    n = CheckTimerNode(n, &kind, key);
    ASSERT_EQ(kind, VL_TIMER_INTERVAL);
    // The handler of the firing removes its interval and adds it again.
    ASSERT_EQ(TimerNodeOp(2, key, 0), 0);
    ASSERT_EQ(TimerNodeOp(0, key, 100), 0);
    EXPECT_EQ(NodeCount(), 1u);
    EXPECT_EQ(TimerNodeOp(2, k2, 0), 0) << "removing what does not exist is no error";
    // An operation number without a meaning returns 0 and leaves the list alone.
    EXPECT_EQ(TimerNodeOp(7, k1, 0), 0);
    EXPECT_EQ(NodeCount(), 1u);
}

TEST_F(Timers, FiringNodeEndsTheMainWait) {
    ASSERT_EQ(TimerNodeOp(1, k1, 50), 0);
    AdvanceMs(50);
    // The time is already up, so the port's signal is pending and the wait returns without a
    // second thread.
    uint32_t got = WaitSignals(nullptr, 0);
    EXPECT_TRUE(got & vlPlatform.mainTimerPort->sigMask());
    EXPECT_EQ(Pass(), Keys{1});
}

TEST_F(Timers, SystemTimeArithmeticCarriesAndBorrows) {
    vlTimeVal a = {10, 900000}, b = {1, 200000};
    // 900000 + 200000 carries one second: 10 + 1 + 1 = 12 and 100000 remain. The subtraction
    // borrows it back.
    TimerAddTime(&a, &b);
    EXPECT_EQ(a.seconds, 12u);
    EXPECT_EQ(a.microseconds, 100000u);
    TimerSubTime(&a, &b);
    EXPECT_EQ(a.seconds, 10u);
    EXPECT_EQ(a.microseconds, 900000u);
    // The result is -1 when the first time is the earlier one.
    EXPECT_EQ(TimerCmpTime(&b, &a), -1);
    EXPECT_EQ(TimerCmpTime(&a, &b), 1);
    EXPECT_EQ(TimerCmpTime(&a, &a), 0);

    vlTimeVal before, after;
    TimerGetSysTime(&before);
    AdvanceMs(1500);
    TimerGetSysTime(&after);
    TimerSubTime(&after, &before);
    EXPECT_EQ(after.seconds, 1u);
    EXPECT_EQ(after.microseconds, 500000u);
}

TEST_F(Timers, WaitTimeoutEndsExactlyWhenItsTimeIsUp) {
    // Nobody advances the clock here, so a wait of 0 or less must return by itself or the test
    // would hang.
    EXPECT_EQ(WaitTimeout(nullptr, 0), 0);
    EXPECT_EQ(WaitTimeout(nullptr, -20), 0);

    std::thread clock([] {
        vlhost::TimerWaitPending(1);
        vlhost::VirtualClockAdvance(99999);
        // The wait task's request is still running a microsecond early.
        EXPECT_EQ(vlhost::TimerPendingCount(), 1u);
        vlhost::VirtualClockAdvance(1);
    });
    EXPECT_EQ(WaitTimeout(nullptr, 100), 0);
    clock.join();
    EXPECT_EQ(vlhost::TimerPendingCount(), 0u);
}

TEST_F(Timers, WaitTimeoutStopsOnABreakAndTheNextWaitStartsAfresh) {
    std::thread other([] {
        vlhost::TimerWaitPending(1);
        vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    });
    EXPECT_EQ(WaitTimeout(nullptr, 60000), ERR_USERABORT);
    other.join();
    EXPECT_EQ(AbortRequested.load(), 1);
    AbortRequested.store(0);
    // The interrupted wait's request still runs; when it completes, its
    // end must not end the next wait.
    const uint32_t done = 1u << vlPlatform.waitDoneSignal;
    // Completes the abandoned 60000 ms request. Its end is taken and signalled again, so a stale
    // bit is certain to be set when the next wait starts.
    vlhost::VirtualClockAdvance(60000000);
    vlPlatform.mainTask->Wait(done);
    vlPlatform.mainTask->Signal(done);  // as if nobody had taken it
    uint64_t start = vlhost::NowUs();
    std::thread clock([] {
        vlhost::TimerWaitPending(1);
        vlhost::VirtualClockAdvance(10000);
    });
    EXPECT_EQ(WaitTimeout(nullptr, 10), 0);
    // A wait ended by the stale bit would show 0 here instead of the full 10 ms.
    EXPECT_EQ(vlhost::NowUs() - start, 10000u);
    clock.join();
}

TEST_F(Timers, FireTaskRunsWhileASlotWantsItAndTicksEvery20ms) {
    EXPECT_EQ(StartFireTask(nullptr, 0), 0);
    // The second slot shares the running task, so the process count rises by one and not by two.
    EXPECT_EQ(StartFireTask(nullptr, 1), 0);
    EXPECT_TRUE(FireTaskRunning());
    EXPECT_EQ(vlhost::LiveProcessCount(), 3) << "the wait task, the requester task and one fire task";

    const uint32_t wake = 1u << vlPlatform.wakeUpSignal;
    for (int tick = 0; tick < 3; ++tick) {
        vlhost::TimerWaitPending(1);
        vlhost::VirtualClockAdvance(19999);
        // SetSignal with an empty mask reads the pending bits without changing them; one
        // microsecond before the tick the wake-up bit is still clear.
        EXPECT_EQ(vlPlatform.mainTask->SetSignal(0, 0) & wake, 0u);
        vlhost::VirtualClockAdvance(1);
        EXPECT_EQ(vlPlatform.mainTask->Wait(wake), wake);
    }

    // Slot 1 still wants the task, so it ends only with the second stop.
    StopFireTask(nullptr, 0);
    EXPECT_TRUE(FireTaskRunning());
    StopFireTask(nullptr, 1);
    EXPECT_FALSE(FireTaskRunning());
    EXPECT_EQ(vlhost::LiveProcessCount(), 2) << "the wait task and the requester task";
}

}  // namespace
