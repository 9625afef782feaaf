/*
 * Runs workers through the child process calls of the platform layer: a parent creates one, waits
 * for it to report, then signals or stops it. What the worker saw travels back through a WorkerLog
 * handed over as user data, which the parent reads after StopChildProcess returns or after the
 * main task is woken. The two last tests need no worker and send a signal from a plain thread
 * before the wait begins, to show that it stays pending.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/process.h"
#include "platform_fixture.h"

namespace {

using ChildProcesses = PlatformTest;

// What the workers of these tests report back.
struct WorkerLog {
    // 99 is neither result the tests expect (0 for the signal, -1 for a stop), so a wait that
    // never returned shows up as a failure.
    std::atomic<int> waitResult{99};
    std::atomic<bool> heldAfterWait{false};
    std::atomic<bool> gotQuitMessage{false};
    vlSemaphore* semaphore = nullptr;
    std::atomic<vlSignal*> signal{nullptr};
};
void WaitingWorker() {
    vlChildProcess* me = ChildStartup(nullptr, 0);
    if (!me) return;
    auto* log = static_cast<WorkerLog*>(ChildGetUserData(me));
    vlSignal* sig = CreateSignalObject();
    log->signal = sig;
    LockSemaphore(log->semaphore);
    // Ready is reported with the semaphore already held, so a parent that locks it afterwards gets
    // it only once the wait has let it go.
    ChildSignalReady(me);
    // Blocked here until the parent stops the worker.
    log->waitResult = WaitSignalUnlocked(sig, log->semaphore, me);
    log->heldAfterWait = log->semaphore->HeldByCurrentTask();
    UnlockSemaphore(log->semaphore);
    // The stopped wait leaves the quit message in place, so it must still be there to fetch.
    log->gotQuitMessage = ChildGetMsg(me) != nullptr;
    DeleteSignalObject(sig);
    ChildExit(me, 0);
}

void FailingWorker() {
    vlChildProcess* me = ChildStartup(nullptr, 0);
    if (!me) return;
    // Its set-up fails: it reports so instead of ready.
    ChildExit(me, 0);
}

TEST_F(ChildProcesses, StoppingAWorkerThatWaitsUnlocked) {
    WorkerLog log;
    log.semaphore = CreateSemaphore();
    vlChildProcess* child =
        CreateChildProcess(WaitingWorker, "waiting worker", &log, vlPlatform.childReplyPort, 8192);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->ok, 1);
    // The worker sleeps with the semaphore released, so the parent can take it.
    LockSemaphore(log.semaphore);
    UnlockSemaphore(log.semaphore);
    StopChildProcess(child);
    EXPECT_EQ(log.waitResult.load(), -1);
    EXPECT_TRUE(log.heldAfterWait.load());
    EXPECT_TRUE(log.gotQuitMessage.load());
    EXPECT_EQ(vlhost::LiveProcessCount(), 2) << "only the wait task and the requester task are left";
    DeleteSemaphore(log.semaphore);
}

TEST_F(ChildProcesses, OwnSignalEndsTheUnlockedWaitWithZero) {
    static WorkerLog log;
    log.semaphore = CreateSemaphore();
    // The log is static and keeps its values when the test is repeated in one process, hence the
    // reset.
    log.waitResult = 99;
    auto worker = [] {
        vlChildProcess* me = ChildStartup(nullptr, 0);
        auto* l = static_cast<WorkerLog*>(ChildGetUserData(me));
        vlSignal* sig = CreateSignalObject();
        l->signal = sig;
        LockSemaphore(l->semaphore);
        ChildSignalReady(me);
        l->waitResult = WaitSignalUnlocked(sig, l->semaphore, me);
        UnlockSemaphore(l->semaphore);
        // The result is stored before this wake-up, so the parent can read it as soon as its own
        // wait ends.
        SignalMainTask();
        // Stays alive until the quit message comes, so that StopChildProcess still finds a worker
        // to stop.
        me->commandPort->WaitMsg();
        ChildGetMsg(me);
        DeleteSignalObject(sig);
        ChildExit(me, 0);
    };
    vlChildProcess* child = CreateChildProcess(worker, "signalled worker", &log, vlPlatform.childReplyPort, 0);
    ASSERT_NE(child, nullptr);
    SendSignal(log.signal.load());
    uint32_t wake = 1u << vlPlatform.wakeUpSignal;
    vlPlatform.mainTask->Wait(wake);
    EXPECT_EQ(log.waitResult.load(), 0);
    StopChildProcess(child);
    DeleteSemaphore(log.semaphore);
}

TEST_F(ChildProcesses, AFailingStartReturnsNothingAndLeavesNothing) {
    vlChildProcess* child = CreateChildProcess(FailingWorker, "failing worker", nullptr, vlPlatform.childReplyPort, 0);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(vlhost::LiveProcessCount(), 2) << "only the wait task and the requester task are left";
    EXPECT_TRUE(vlPlatform.childReplyPort->Empty());
}

TEST_F(ChildProcesses, SignalSentBeforeTheWaitIsNotLost) {
    vlSignal* sig = CreateSignalObject();
    ASSERT_NE(sig, nullptr);
    // The join makes sure the signal has been sent before the wait below starts.
    std::thread([sig] { SendSignal(sig); }).join();
    vlSemaphore* sem = CreateSemaphore();
    LockSemaphore(sem);
    EXPECT_EQ(WaitSignalUnlocked(sig, sem, nullptr), 0);
    EXPECT_TRUE(sem->HeldByCurrentTask());
    UnlockSemaphore(sem);
    DeleteSemaphore(sem);
    DeleteSignalObject(sig);
}

TEST_F(ChildProcesses, SignalMainTaskEndsTheMainWait) {
    std::thread([] { SignalMainTask(); }).join();
    uint32_t wake = 1u << vlPlatform.wakeUpSignal;
    EXPECT_EQ(vlPlatform.mainTask->Wait(wake), wake);
}

}  // namespace
