// Libraries linked to be loaded at their first use: the first call of each
// function goes through the binder, which must hand the function every
// argument as the caller passed it; later calls jump straight through.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/lazylink.h"

extern "C" {
struct vlLazyTargetQuad {
    long v[4];
};
long vlLazyTargetInts(long a, long b, long c, long d, long e, long f, long g, long h);
double vlLazyTargetDoubles(double a, double b, double c, double d, double e, double f, double g, double h, long n);
double vlLazyTargetSum(int count, ...);
vlLazyTargetQuad vlLazyTargetQuadOf(long a, double x);
long vlLazyTargetTwice(long a);
long vlLazyMissingFunction(long a);
}

VL_LAZY_LIBRARY(vlLazyTestTarget, VL_LAZY_TARGET_PATH)
VL_LAZY_FUNCTION(vlLazyTestTarget, vlLazyTargetInts);
VL_LAZY_FUNCTION(vlLazyTestTarget, vlLazyTargetDoubles);
VL_LAZY_FUNCTION(vlLazyTestTarget, vlLazyTargetSum);
VL_LAZY_FUNCTION(vlLazyTestTarget, vlLazyTargetQuadOf);
VL_LAZY_FUNCTION(vlLazyTestTarget, vlLazyTargetTwice);

VL_LAZY_LIBRARY(vlLazyTestMissing, "libvl-lazy-missing.so.0")
VL_LAZY_FUNCTION(vlLazyTestMissing, vlLazyMissingFunction);

namespace {

// Each function's first call binds it; the second jumps straight through.
// Eight integers (two on the stack), eight doubles and an integer, a
// variadic call with doubles (%al counts the vector registers), and a
// structure returned through memory (the hidden pointer in %rdi).
TEST(LazyLink, FirstAndLaterCallsGetEveryArgument) {
    for (int call = 0; call < 2; call++) {
        SCOPED_TRACE(call);
        EXPECT_EQ(vlLazyTargetInts(1, 2, 3, 4, 5, 6, 7, 8), 204);
        EXPECT_EQ(vlLazyTargetDoubles(0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 3), 0.5 + 3.0 + 7.5 + 14.0 + 22.5 + 33.0 +
                                                                                    45.5 + 60.0 + 27.0);
        EXPECT_EQ(vlLazyTargetSum(3, 1.0, 2.0, 3.0), 123.0);
        const vlLazyTargetQuad q = vlLazyTargetQuadOf(21, 2.5);
        EXPECT_EQ(q.v[0], 21);
        EXPECT_EQ(q.v[1], 42);
        EXPECT_EQ(q.v[2], 10);
        EXPECT_EQ(q.v[3], -21);
    }
    EXPECT_EQ(vlLazyTestTarget.state.load(), 1);
}

// Threads that make the first call at the same time all get the function.
TEST(LazyLink, FirstCallsFromSeveralThreads) {
    std::vector<long> results(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); i++) {
        threads.emplace_back([&results, i] { results[i] = vlLazyTargetTwice(long(i) + 100); });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < results.size(); i++) EXPECT_EQ(results[i], 2 * (long(i) + 100)) << i;
}

// A library that cannot be had: the place where its use begins learns it
// (said once on standard error, with the file's name); a call that gets
// past such a place ends the program with the same message.
TEST(LazyLink, MissingLibraryIsNamed) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vlhost::LoadLazyLibrary(&vlLazyTestMissing));
    EXPECT_FALSE(vlhost::LoadLazyLibrary(&vlLazyTestMissing));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("Cannot open libvl-lazy-missing.so.0: "), 0u) << said;
    EXPECT_EQ(said.find("Cannot open", 1), std::string::npos) << said;

    // The suite has run threads: the dying child is started afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vlLazyMissingFunction(1), "Cannot open libvl-lazy-missing.so.0");
}

}  // namespace
