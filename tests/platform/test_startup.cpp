#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/sigthread.h"
#include "host/task.h"
#include "host/timer.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "platform/requester.h"
#include "platform/timers.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// Every fallible step of the start-up, in order, with the code it reports.
TEST(PlatformStartup, ShutdownIsCleanAfterAFailureAtEachStep) {
    const int expected[] = {ERR_MSGPORT, ERR_MEM,    ERR_OPENLIB, ERR_CREATEPORT,
                            ERR_SIGNAL,  ERR_ADDTASK, ERR_SIGNAL,  ERR_ADDTASK,
                            ERR_SIGNAL,  ERR_ADDTASK};
    const int steps = static_cast<int>(sizeof expected / sizeof expected[0]);
    for (int step = 1; step <= steps + 1; ++step) {
        SCOPED_TRACE(step);
        PlatformFailStepForTesting = step;
        int rc = InitPlatform();
        if (step <= steps) {
            EXPECT_EQ(rc, expected[step - 1]);
        } else {
            EXPECT_EQ(rc, 0) << "a step past the last fails nothing";
            EXPECT_TRUE(WaitTaskRunning());
            EXPECT_TRUE(RequesterTaskRunning());
        }
        if (rc == ERR_OPENLIB) {
            EXPECT_STREQ(ErrorStringBuffer, "timer.device");
        }
        ShutdownPlatform();
        EXPECT_EQ(vlhost::LiveProcessCount(), 0);
        EXPECT_FALSE(WaitTaskRunning());
        EXPECT_FALSE(RequesterTaskRunning());
        EXPECT_EQ(vlhost::TimerPendingCount(), 0u);
    }
    PlatformFailStepForTesting = 0;
    // Everything was given back: the main task can have all its free bits.
    vlhost::Task* me = vlhost::CurrentTask();
    int bits = 0;
    int taken[16];
    while (bits < 16 && (taken[bits] = me->AllocSignal()) >= 0) ++bits;
    for (int i = 0; i < bits; ++i) me->FreeSignal(taken[i]);
    EXPECT_EQ(bits, 16);
}

TEST(PlatformStartup, StartsAndStopsRepeatedly) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(InitPlatform(), 0);
        EXPECT_TRUE(WaitTaskRunning());
        EXPECT_EQ(vlPlatform.mainTask, vlhost::CurrentTask());
        ShutdownPlatform();
    }
    EXPECT_EQ(vlhost::LiveProcessCount(), 0);
}

// The ending's steps: every one that changes the disk comes before the
// signal thread stops, and one stops it.
TEST(PlatformEnding, EveryDiskStepComesBeforeTheSignalsStop) {
    size_t stop = PlatformEndingStepCount, lastDisk = 0, stops = 0;
    for (size_t i = 0; i < PlatformEndingStepCount; i++) {
        const vlPlatformEndingStep& step = PlatformEndingSteps[i];
        SCOPED_TRACE(step.name);
        EXPECT_FALSE(step.disk && step.stopsSignals);
        if (step.disk) lastDisk = i;
        if (step.stopsSignals) {
            stop = i;
            stops++;
        }
    }
    EXPECT_EQ(stops, 1u);
    EXPECT_LT(lastDisk, stop);
}

// In a process of its own: the ending runs once for each of its steps, and
// an ending signal arrives as that step begins. It is taken at every step,
// also after the signal thread stops (the player leaves the signals
// blocked then), so the process never ends half-way; T: is removed each
// time.
void EndWithASignalAtEachStep() {
    vlhost::LeaveSignalsBlockedAtStop(true);
    static size_t signalAt;
    PlatformEndingStepHookForTesting = [](size_t step) {
        if (step == signalAt) kill(getpid(), SIGTERM);
    };
    for (signalAt = 0; signalAt < PlatformEndingStepCount; signalAt++) {
        if (InitPlatform() != 0) _exit(10);
        char name[VL_PATH_SIZE];
        MakeTempFileName(name, sizeof name);
        const std::string folder = std::filesystem::path(name).parent_path().string();
        for (int i = 0; i < 200; i++) MakeTempFileName(name, sizeof name);
        ShutdownPlatform();
        if (std::filesystem::exists(folder)) _exit(11);
    }
    std::fputs("ended at every step\n", stderr);
    _exit(0);
}

TEST(PlatformEnding, ASignalDuringAnyStepIsTaken) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWithASignalAtEachStep(), ::testing::ExitedWithCode(0), "ended at every step");
}

TEST(PlatformMemory, ClearedBlocksAndSizesThatDoNotFit) {
    auto* p = static_cast<unsigned char*>(AllocMemory(4096, 1));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0);
    FreeMemory(p);
    FreeMemory(nullptr);
    EXPECT_EQ(AllocMemoryArray(SIZE_MAX / 2, 3, 0), nullptr);
    EXPECT_EQ(AllocMemory(SIZE_MAX, 0), nullptr);
    void* q = AllocMemoryArray(10, 8, 1);
    EXPECT_NE(q, nullptr);
    FreeMemory(q);
}

TEST(PlatformServices, ProgramPathAndTemporaryNames) {
    char path[1024];
    GetProgramPath(path, sizeof path);
    EXPECT_NE(std::strstr(path, "platform_tests"), nullptr) << path;
    char a[1024], b[1024];
    MakeTempFileName(a, sizeof a);
    MakeTempFileName(b, sizeof b);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(a[0], '/');
}

}  // namespace
