// A generous deadline for a call that a fault would make run on for
// minutes or for ever: the call runs on the test's own thread (its
// assertions work as anywhere), and when it has not returned in time the
// whole test program ends with a message, since a running call cannot be
// stopped. A test fails there instead of at the test runner's limit.
//
//     vltest::FinishesWithin(std::chrono::seconds(60), "10^9 steps", [&] { Run(1000000000); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vltest {

template <typename F>
void FinishesWithin(std::chrono::seconds limit, const char* what, F&& fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, limit, [&] { return done; })) {
            std::fprintf(stderr, "%s did not finish within %lld s\n", what, static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    });
    fn();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watch.join();
}

}  // namespace vltest
