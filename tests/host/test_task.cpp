#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/port.h"
#include "host/sigthread.h"
#include "host/task.h"
#include "host/timer.h"
#include "host/video.h"

namespace {

using vlhost::CurrentTask;
using vlhost::Task;

TEST(Task, SignalSentBeforeTheWaitIsNotLost) {
    Task* me = CurrentTask();
    int bit = me->AllocSignal();
    ASSERT_GE(bit, vlhost::FIRST_FREE_SIGNAL);
    std::thread other([&] { me->Signal(1u << bit); });
    other.join();
    // The bit arrived while nobody waited; the wait returns at once.
    EXPECT_EQ(me->Wait(1u << bit), 1u << bit);
    EXPECT_EQ(me->SetSignal(0, 0) & (1u << bit), 0u) << "the wait clears what it returns";
    me->FreeSignal(bit);
}

TEST(Task, WaitTakesOnlyTheBitsAskedFor) {
    Task* me = CurrentTask();
    int a = me->AllocSignal(), b = me->AllocSignal();
    me->Signal((1u << a) | (1u << b));
    EXPECT_EQ(me->Wait(1u << a), 1u << a);
    EXPECT_EQ(me->SetSignal(0, 1u << b), 1u << b) << "the other bit stays set";
    EXPECT_EQ(me->Wait(0), 0u) << "an empty mask never sleeps";
    me->FreeSignal(a);
    me->FreeSignal(b);
}

TEST(Task, SignalBitsRunOutAndComeBack) {
    Task t("t");
    int bits[16];
    for (int& b : bits) {
        b = t.AllocSignal();
        ASSERT_GE(b, vlhost::FIRST_FREE_SIGNAL);
    }
    EXPECT_EQ(t.AllocSignal(), -1);
    t.FreeSignal(bits[3]);
    EXPECT_EQ(t.AllocSignal(), bits[3]);
}

// A sleeper that counts its wake-ups, standing for a window system's event
// wait: every Signal() must reach the sleeper in use.
class CountingSleeper : public vlhost::Sleeper {
public:
    explicit CountingSleeper(std::atomic<int>* wakes) : wakes_(wakes) {}
    void Sleep() override { inner_.Sleep(); }
    void Wake() override {
        wakes_->fetch_add(1);
        inner_.Wake();
    }

private:
    std::atomic<int>* wakes_;
    vlhost::CondVarSleeper inner_;
};

TEST(Task, OtherThreadsWakeThroughThePluggedSleeper) {
    std::atomic<int> wakes{0};
    Task* me = CurrentTask();
    me->SetSleeper(std::make_unique<CountingSleeper>(&wakes));
    int bit = me->AllocSignal();
    std::thread other([&] { me->Signal(1u << bit); });
    EXPECT_EQ(me->Wait(1u << bit), 1u << bit);
    other.join();
    EXPECT_GE(wakes.load(), 1);
    me->SetSleeper(nullptr);
    me->FreeSignal(bit);
}

// Video replaces the main task's sleeper when it starts and stops, while
// the signal thread (a real SIGINT) and the timer thread signal the task:
// no wake may reach a sleeper that was replaced (ThreadSanitizer and
// AddressSanitizer see it), and every wait still ends.
TEST(Task, SleeperIsReplacedWhileOtherThreadsSignal) {
    Task* me = CurrentTask();
    ASSERT_TRUE(vlhost::StartSignalThread(me));
    ASSERT_TRUE(vlhost::TimerDeviceOpen());
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    ASSERT_NE(port, nullptr);
    vlhost::TimerRequest timer;
    vlhost::TimerInit(&timer, port);
    vlhost::TimerSend(&timer, 100);

    std::atomic<bool> stop{false};
    std::thread breaker([&] {
        while (!stop.load()) {
            kill(getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const uint32_t timerBit = port->sigMask();
    int breaks = 0, timers = 0;
    for (int round = 0; round < 300; round++) {
        ASSERT_TRUE(vlhost::HostVideoInit(vlhost::HostVideoBackend::Headless));
        const uint32_t got = me->Wait(vlhost::SIGF_CTRL_C | timerBit);
        if (got & vlhost::SIGF_CTRL_C) breaks++;
        if (vlhost::TimerCheck(&timer)) {
            while (port->Get() != nullptr) {
            }
            timers++;
            vlhost::TimerSend(&timer, 100);
        }
        vlhost::HostVideoShutdown();
        // Asleep on the condition-variable sleeper: only a break ends this
        // wait. Which of the two waits a break reaches first is up to the
        // scheduler (under ThreadSanitizer signals arrive late), so both count.
        if (me->Wait(vlhost::SIGF_CTRL_C) & vlhost::SIGF_CTRL_C) breaks++;
    }
    stop.store(true);
    breaker.join();
    vlhost::TimerAbort(&timer);
    vlhost::TimerWait(&timer);
    vlhost::MsgPort::Delete(port);
    vlhost::TimerDeviceClose();
    vlhost::StopSignalThread();
    me->SetSignal(0, vlhost::SIGF_CTRL_C);
    EXPECT_GT(breaks, 0);
    EXPECT_GT(timers, 0);
}

// A program started to ignore SIGHUP (nohup) goes on when its terminal
// closes: the signal thread leaves SIGHUP alone then.
TEST(Task, SighupIgnoredAtTheStartStaysIgnored) {
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
    Task* me = CurrentTask();
    me->SetSignal(0, vlhost::SIGF_CTRL_C | vlhost::SIGF_QUIT);
    ASSERT_TRUE(vlhost::StartSignalThread(me));
    // sigwait takes the lower-numbered SIGHUP first, had it been taken.
    kill(getpid(), SIGHUP);
    kill(getpid(), SIGINT);
    EXPECT_EQ(me->Wait(vlhost::SIGF_CTRL_C | vlhost::SIGF_QUIT), vlhost::SIGF_CTRL_C);
    vlhost::StopSignalThread();
    sigaction(SIGHUP, &before, nullptr);
    constexpr uint32_t kEnding = vlhost::SIGF_CTRL_C | vlhost::SIGF_QUIT;
    EXPECT_EQ(me->SetSignal(0, kEnding) & kEnding, 0u);
}

// The forced end, each case in a child process of its own (it ends the
// process): after an ending signal the main task, here blocked where no
// signal bit reaches it, has the grace period to stop the signal thread.
// When it has not, the steps run on the signal thread and the process ends
// with the run's status; a stop within the grace period ends nothing.
void ForcedEndChild(bool stopInTime) {
    vlhost::AddForcedEndStep(+[] { std::fputs("the step ran\n", stderr); });
    vlhost::SetForcedEndStatus(3);
    // A stop in time has a grace period of 2 s for the few steps between
    // the signal and the stop, however slow the machine; it then waits
    // past that grace.
    vlhost::SetForcedEnd(stopInTime ? 2000 : 300);
    Task* me = CurrentTask();
    if (!vlhost::StartSignalThread(me)) _exit(10);
    kill(getpid(), SIGTERM);
    if (me->Wait(vlhost::SIGF_QUIT) != vlhost::SIGF_QUIT) _exit(11);
    if (stopInTime) {
        vlhost::StopSignalThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        std::fputs("ended by the main task\n", stderr);
        _exit(7);
    }
    for (;;) pause();
}

TEST(ForcedEnd, EndsTheProcessAfterTheGraceOnlyWhenTheMainTaskHasNotEnded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ForcedEndChild(false), ::testing::ExitedWithCode(3), "the step ran");
    EXPECT_EXIT(ForcedEndChild(true), ::testing::ExitedWithCode(7), "^ended by the main task\n$");
}

// The main task runs on, unblocked, while the forced end's slow step (a
// large T: say) runs: it is held as the forced end begins, so what it would
// do then (report an error, fail the run's status) never happens, and the
// process ends with the status the run had. Second signals change nothing.
void ForcedEndOfARunningTask() {
    vlhost::AddForcedEndStep(+[] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::fputs("the step ran\n", stderr);
    });
    vlhost::SetForcedEndStatus(0);
    vlhost::SetForcedEnd(300);
    Task* me = CurrentTask();
    if (!vlhost::StartSignalThread(me)) _exit(10);
    kill(getpid(), SIGTERM);
    if (me->Wait(vlhost::SIGF_QUIT) != vlhost::SIGF_QUIT) _exit(11);
    for (int i = 0; i < 20; i++) kill(getpid(), i % 2 ? SIGHUP : SIGTERM);
    // Short sleeps: ThreadSanitizer hands a thread its signals in calls
    // such as these.
    while (!vlhost::ForcedEndBegun()) usleep(100);
    vlhost::SetForcedEndStatus(1);
    std::fputs("the main task went on\n", stderr);
    for (;;) usleep(1000);
}

TEST(ForcedEnd, HoldsTheMainTaskSoThatNothingItDoesAfterwardsCounts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ForcedEndOfARunningTask(), ::testing::ExitedWithCode(0), "^the step ran\n$");
}

// Once stopped with the signals left blocked, an ending signal waits until
// the process ends on its own; otherwise the mask is as it was before.
void StopAndSignal(bool leave) {
    vlhost::LeaveSignalsBlockedAtStop(leave);
    if (!vlhost::StartSignalThread(CurrentTask())) _exit(10);
    vlhost::StopSignalThread();
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) kill(getpid(), sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _exit(5);
}

TEST(SignalThread, SignalsStayBlockedAfterAStopThatLeavesThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StopAndSignal(true), ::testing::ExitedWithCode(5), "");
    // Which of the three ends it is the system's (and ThreadSanitizer's,
    // which hands a thread its signals later, in an order of its own).
    EXPECT_EXIT(StopAndSignal(false),
                [](int status) {
                    return WIFSIGNALED(status) &&
                           (WTERMSIG(status) == SIGHUP || WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM);
                },
                "");
}

TEST(Semaphore, NestedLocksNeedAsManyUnlocks) {
    vlhost::Semaphore sem;
    sem.Lock();
    sem.Lock();
    EXPECT_TRUE(sem.HeldByCurrentTask());
    sem.Unlock();
    EXPECT_TRUE(sem.HeldByCurrentTask()) << "one Unlock of two Locks keeps it";
    bool taken = true;
    std::thread([&] { taken = sem.TryLock(); }).join();
    EXPECT_FALSE(taken);

    std::atomic<bool> released{false};
    std::atomic<bool> gotItAfterRelease{false};
    std::thread waiter([&] {
        sem.Lock();
        gotItAfterRelease = released.load();
        sem.Unlock();
    });
    released = true;
    sem.Unlock();
    waiter.join();
    EXPECT_TRUE(gotItAfterRelease.load());
    EXPECT_FALSE(sem.HeldByCurrentTask());
}

TEST(Semaphore, UnlockByANonOwnerIsIgnored) {
    vlhost::Semaphore sem;
    sem.Lock();
    std::thread([&] { sem.Unlock(); }).join();
    EXPECT_TRUE(sem.HeldByCurrentTask());
    sem.Unlock();
}

TEST(Port, RepliesGoToTheReplyPortOrFreeAnAbandonedMessage) {
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    vlhost::MsgPort* reply = vlhost::MsgPort::Create();
    vlhost::Message a{};
    a.replyPort = reply;
    port->Put(&a);
    EXPECT_EQ(port->Get(), &a);
    vlhost::ReplyMsg(&a);
    EXPECT_EQ(reply->WaitMsg(), &a);
    EXPECT_EQ(a.type, vlhost::NT_REPLYMSG);
    EXPECT_FALSE(vlhost::AbandonReply(&a, nullptr)) << "a replied message stays the sender's";
    EXPECT_TRUE(reply->Remove(&a));

    static int freed;
    freed = 0;
    vlhost::Message b{};
    b.replyPort = reply;
    port->Put(&b);
    EXPECT_TRUE(vlhost::AbandonReply(&b, [](vlhost::Message*) { ++freed; }));
    vlhost::ReplyMsg(port->Get());
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(reply->Empty());
    vlhost::MsgPort::Delete(port);
    vlhost::MsgPort::Delete(reply);
}

TEST(Port, PublicNamesAreUniqueAndGoWithThePort) {
    vlhost::MsgPort* p = vlhost::MsgPort::Create();
    vlhost::MsgPort* q = vlhost::MsgPort::Create();
    ASSERT_TRUE(vlhost::AddPublicPort(p, "HostTestPort"));
    EXPECT_FALSE(vlhost::AddPublicPort(q, "HostTestPort"));
    vlhost::Message m{};
    EXPECT_TRUE(vlhost::PutToPublicPort("HostTestPort", &m));
    EXPECT_EQ(p->Get(), &m);
    vlhost::MsgPort::Delete(p);
    EXPECT_FALSE(vlhost::PublicPortExists("HostTestPort"));
    EXPECT_FALSE(vlhost::PutToPublicPort("HostTestPort", &m));
    vlhost::MsgPort::Delete(q);
}

TEST(Process, RunsWithItsOwnTaskAndPort) {
    struct Shared {
        vlhost::Task* seen = nullptr;
        vlhost::Message* got = nullptr;
    } shared;
    vlhost::Process* p = vlhost::Process::Start(
        "worker",
        [](void* arg) {
            auto* s = static_cast<Shared*>(arg);
            s->seen = vlhost::CurrentTask();
            vlhost::MsgPort* own = s->seen->processPort();
            s->got = own->WaitMsg();
            own->Get();
        },
        &shared);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vlhost::LiveProcessCount(), 1);
    vlhost::Message m{};
    p->task()->processPort()->Put(&m);
    vlhost::Task* task = p->task();
    vlhost::Process::Join(p);
    EXPECT_EQ(shared.seen, task);
    EXPECT_EQ(shared.got, &m);
    EXPECT_EQ(vlhost::LiveProcessCount(), 0);
}

}  // namespace
