#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/task.h"
#include "host/timer.h"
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
