// The system library on a started platform layer with the virtual clock,
// for the timer, date, clipboard, icon and information tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "host/task.h"
#include "host/timer.h"
#include "libs/syslib.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/tempdir.h"

class SysLibPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
        vlhost::VirtualClockOn();
        ASSERT_EQ(InitPlatform(), 0);
        ASSERT_EQ(h.Init(InitSystemLib), 0);
    }
    void TearDown() override {
        StopClock();
        CleanupSystemLib(h.vm());
        ShutdownPlatform();
        vlhost::VirtualClockOff();
        AbortRequested.store(0);
        unsetenv("XDG_RUNTIME_DIR");
    }

    // A thread that moves the virtual clock on in steps of 1 ms while a
    // timed wait is pending, so a wait of n ms takes exactly n ms of
    // virtual time and no time passes while the script works.
    void StartClock() {
        running = true;
        clock = std::thread([this] {
            while (running) {
                if (vlhost::TimerPendingCount() == 0) {
                    std::this_thread::yield();
                    continue;
                }
                vlhost::VirtualClockAdvance(1000);
            }
        });
    }
    void StopClock() {
        running = false;
        if (clock.joinable()) clock.join();
    }
    static uint64_t NowMs() { return vlhost::NowUs() / 1000; }

    vltest::TempDir runtimeDir{"vlsyslib"};
    vltest::Harness h;
    std::atomic<bool> running{false};
    std::thread clock;
};
