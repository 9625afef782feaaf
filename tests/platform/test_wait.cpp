#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
    EXPECT_EQ(HandleOSMessages(nullptr), 1);
}

TEST_F(MainWait, SigtermAndSighupAreQuitRequests) {
    for (const int sig : {SIGTERM, SIGHUP}) {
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
    EXPECT_EQ(WaitSignals(nullptr, 1u << extra), 1u << extra);
    vlPlatform.mainTask->FreeSignal(extra);
}

}  // namespace
