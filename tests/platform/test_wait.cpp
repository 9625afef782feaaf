/*
 * Checks what ends the main task's wait: process signals, the wake-up bit, extra bits named by the
 * caller, and input on a descriptor. Signals may be sent before or during the wait, since a
 * pending bit is kept until a wait takes it. WaitReadable, by contrast, ends on such a bit but
 * leaves it for WaitSignals.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/wait.h"
#include "platform_fixture.h"

namespace {

using MainWait = PlatformTest;

TEST_F(MainWait, SigintDuringTheWaitSetsTheAbortFlag) {
    ASSERT_EQ(AbortRequested.load(), 0);
    std::thread raiser([] { kill(getpid(), SIGINT); });
    uint32_t got = WaitSignals(nullptr, 0);
    raiser.join();
    EXPECT_TRUE(got & vlhost::SIGF_CTRL_C);
    EXPECT_EQ(AbortRequested.load(), 1);
    // Reports 1 while the abort flag is set; without a break it returns 0.
    EXPECT_EQ(HandleOSMessages(nullptr), 1);
}

TEST_F(MainWait, SigtermAndSighupAreQuitRequests) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        // The round before left the flag at 1, which would hide a signal that fails to set it.
        AbortRequested.store(0);
        kill(getpid(), sig);
        uint32_t got = WaitSignals(nullptr, 0);
        EXPECT_TRUE(got & vlhost::SIGF_QUIT) << sig;
        EXPECT_EQ(AbortRequested.load(), 1) << sig;
    }
}

TEST_F(MainWait, WakeUpBeforeTheWaitIsNotLostAndExtraBitsCount) {
    SignalMainTask();
    uint32_t got = WaitSignals(nullptr, 0);
    EXPECT_EQ(got, 1u << vlPlatform.wakeUpSignal);
    EXPECT_EQ(AbortRequested.load(), 0);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);

    int extra = vlPlatform.mainTask->AllocSignal();
    std::thread([extra] { vlPlatform.mainTask->Signal(1u << extra); }).join();
    // The bit ends the wait because it is passed in the mask.
    EXPECT_EQ(WaitSignals(nullptr, 1u << extra), 1u << extra);
    vlPlatform.mainTask->FreeSignal(extra);
}

// The short wait on one descriptor ends with its input, with any signal
// the main wait serves (which stays for it) or after its time.
TEST_F(MainWait, WaitReadableEndsWithInputASignalOrItsTime) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(WaitReadable(nullptr, fds[0], 0, 5)) << "nothing came";
    std::thread writer([&] { EXPECT_EQ(write(fds[1], "x", 1), 1); });
    EXPECT_TRUE(WaitReadable(nullptr, fds[0], 0, 10000));
    writer.join();
    char c;
    // Empties the pipe; a byte left in it would make the descriptor readable in every wait below.
    ASSERT_EQ(read(fds[0], &c, 1), 1);

    int extra = vlPlatform.mainTask->AllocSignal();
    // The first round has the bit pending before the wait begins, the second sends it while the
    // wait is likely running.
    for (const bool before : {true, false}) {
        std::thread signaller([extra, before] {
            if (!before) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            vlPlatform.mainTask->Signal(1u << extra);
        });
        if (before) signaller.join();
        EXPECT_FALSE(WaitReadable(nullptr, fds[0], 1u << extra, 10000)) << before;
        if (!before) signaller.join();
        EXPECT_EQ(WaitSignals(nullptr, 1u << extra), 1u << extra) << "the signal stays for the main wait";
    }
    SignalMainTask();
    // The wake-up bit ends the wait although the caller's mask is 0.
    EXPECT_FALSE(WaitReadable(nullptr, fds[0], 0, 10000)) << "a signal of the main wait's own";
    EXPECT_EQ(WaitSignals(nullptr, 0), 1u << vlPlatform.wakeUpSignal);
    vlPlatform.mainTask->FreeSignal(extra);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
