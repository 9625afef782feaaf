/*
 * Checks the timer device, first on a virtual clock that the tests move by hand, then on the real
 * one. A request is bound to a port by TimerInit, sent with a delay in microseconds, and comes
 * back as its msg on that port. The fixture turns the virtual clock on before it opens the device
 * and off after it closes it, and its tests share the one port.
 */
#include <gtest/gtest.h>

#include <thread>

#include "host/port.h"
#include "host/task.h"
#include "host/timer.h"

namespace {

class TimerDevice : public ::testing::Test {
protected:
    void SetUp() override {
        vlhost::VirtualClockOn();
        ASSERT_TRUE(vlhost::TimerDeviceOpen());
        port = vlhost::MsgPort::Create();
    }
    void TearDown() override {
        vlhost::MsgPort::Delete(port);
        vlhost::TimerDeviceClose();
        vlhost::VirtualClockOff();
    }
    vlhost::MsgPort* port = nullptr;
};

TEST_F(TimerDevice, CompletesExactlyAtItsDueTimeInDueOrder) {
    vlhost::TimerRequest late, early, same;
    vlhost::TimerInit(&late, port);
    vlhost::TimerInit(&early, port);
    vlhost::TimerInit(&same, port);
    uint64_t start = vlhost::NowUs();
    vlhost::TimerSend(&late, 5000);
    vlhost::TimerSend(&early, 3000);
    vlhost::TimerSend(&same, 5000);
    EXPECT_EQ(vlhost::TimerPendingCount(), 3u);

    // One microsecond short of early's 3000; the next step of 1 completes early while late still
    // has 2000 to go.
    vlhost::VirtualClockAdvance(2999);
    EXPECT_TRUE(port->Empty());
    vlhost::VirtualClockAdvance(1);
    EXPECT_TRUE(vlhost::TimerCheck(&early));
    EXPECT_FALSE(vlhost::TimerCheck(&late));
    vlhost::VirtualClockAdvance(10000);
    EXPECT_EQ(port->Get(), &early.msg);
    EXPECT_EQ(port->Get(), &late.msg) << "equal due times complete in send order";
    EXPECT_EQ(port->Get(), &same.msg);
    EXPECT_EQ(vlhost::NowUs(), start + 13000);
    EXPECT_FALSE(early.aborted);
}

TEST_F(TimerDevice, AbortAndZeroDelayCompleteAtOnce) {
    vlhost::TimerRequest r;
    vlhost::TimerInit(&r, port);
    vlhost::TimerSend(&r, 1000000);
    vlhost::TimerAbort(&r);
    EXPECT_TRUE(r.aborted);
    // TimerWait also takes the completed request off the port, which is why the port is empty
    // afterwards.
    vlhost::TimerWait(&r);
    EXPECT_TRUE(port->Empty());
    EXPECT_EQ(vlhost::TimerPendingCount(), 0u);

    vlhost::TimerSend(&r, 0);
    EXPECT_TRUE(vlhost::TimerCheck(&r));
    vlhost::TimerWait(&r);
    EXPECT_TRUE(port->Empty());
}

TEST_F(TimerDevice, DelayOfAnotherTaskEndsWhenTheClockGetsThere) {
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        vlhost::DelayUs(40000);
        done = true;
    });
    // The clock must not move before the sleeper's request is queued: its 40000 us would then
    // count from a later start, and the join would hang.
    vlhost::TimerWaitPending(1);
    vlhost::VirtualClockAdvance(39999);
    EXPECT_EQ(vlhost::TimerPendingCount(), 1u);
    vlhost::VirtualClockAdvance(1);
    sleeper.join();
    EXPECT_TRUE(done.load());
}

TEST(TimerDeviceReal, ServesRequestsByTheMonotonicClock) {
    ASSERT_TRUE(vlhost::TimerDeviceOpen());
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    vlhost::TimerRequest r;
    vlhost::TimerInit(&r, port);
    uint64_t start = vlhost::NowUs();
    vlhost::TimerSend(&r, 2000);
    vlhost::TimerWait(&r);
    EXPECT_GE(vlhost::NowUs() - start, 2000u);
    vlhost::MsgPort::Delete(port);
    vlhost::TimerDeviceClose();
}

}  // namespace
