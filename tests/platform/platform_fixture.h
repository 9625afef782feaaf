// A started platform layer on the virtual clock, and a private directory
// for socket ports, for the platform tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/task.h"
#include "host/timer.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "vm/vmhost.h"

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vlplatformtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        socketBase = tmpl;
        setenv("XDG_RUNTIME_DIR", socketBase.c_str(), 1);
        vlhost::VirtualClockOn();
        ASSERT_EQ(InitPlatform(), 0);
    }
    void TearDown() override {
        ShutdownPlatform();
        vlhost::VirtualClockOff();
        AbortRequested.store(0);
        EXPECT_EQ(vlhost::LiveProcessCount(), 0);
        std::filesystem::remove_all(socketBase);
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::string socketBase;
};
