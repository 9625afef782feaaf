// A started platform layer on the virtual clock, and a private directory
// for socket ports, for the platform tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "host/task.h"
#include "host/timer.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "support/tempdir.h"
#include "vm/vmhost.h"

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", socketBase.c_str(), 1);
        vlhost::VirtualClockOn();
        ASSERT_EQ(InitPlatform(), 0);
    }
    void TearDown() override {
        ShutdownPlatform();
        vlhost::VirtualClockOff();
        AbortRequested.store(0);
        EXPECT_EQ(vlhost::LiveProcessCount(), 0);
        unsetenv("XDG_RUNTIME_DIR");
    }
    vltest::TempDir socketDir{"vlplatformtest"};
    const std::string& socketBase = socketDir.path();
};
