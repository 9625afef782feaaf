// The number-to-integer family: NaN, infinities, the edges of each range
// and fractions on both sides of zero, for every rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vm/numconv.h"

namespace {

// Feeds one list of doubles to each conversion rule and compares the answers with hand-written
// columns, so a row shows where the rules part ways: over NaN, over fractions and over values past
// the top of the target type. The 64-bit test does the same with two rules, then checks the
// narrowing from 64 to 32 bits.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^31 and 2^63 are the first values too big for int32_t and int64_t. A double holds both exactly,
// and 2^31 - 0.5 as well.
constexpr double k2p31 = 2147483648.0, k2p32 = 4294967296.0, k2p63 = 9223372036854775808.0;

TEST(NumberConversions, ThirtyTwoBitRules) {
    struct Case {
        double v;
        // The rounding rule sends ties to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5
        // gives -2.
        int32_t truncNaNMin, truncNaNZero, round, wrapping;
        // view is wrapping read as unsigned, so -2 appears as 4294967294. bits differs from view
        // for NaN alone, which gives 0.
        uint32_t view, bits;
    };
    const Case cases[] = {
        // v            trunc min    trunc zero   round        wrapping     unsigned view  bits
        {kNaN, INT32_MIN, 0, INT32_MIN, INT32_MIN, 2147483648u, 0},
        {kInf, INT32_MAX, INT32_MAX, INT32_MAX, -1, 4294967295u, 4294967295u},
        {-kInf, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 2147483648u, 2147483648u},
        {0.0, 0, 0, 0, 0, 0, 0},
        {-0.0, 0, 0, 0, 0, 0, 0},
        {2.5, 2, 2, 2, 2, 2, 2},
        {3.5, 3, 3, 4, 3, 3, 3},
        {-2.5, -2, -2, -2, -2, 4294967294u, 4294967294u},
        {-2.7, -2, -2, -3, -2, 4294967294u, 4294967294u},
        {2147483646.9, 2147483646, 2147483646, INT32_MAX, 2147483646, 2147483646u, 2147483646u},
        {k2p31 - 0.5, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 2147483647u, 2147483647u},
        {k2p31, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, 2147483648u, 2147483648u},
        {k2p32 - 1, INT32_MAX, INT32_MAX, INT32_MAX, -1, 4294967295u, 4294967295u},
        {k2p32, INT32_MAX, INT32_MAX, INT32_MAX, -1, 4294967295u, 4294967295u},
        {-k2p31, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 2147483648u, 2147483648u},
        {-k2p31 - 0.5, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 2147483648u, 2147483648u},
        {-1e300, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 2147483648u, 2147483648u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(TruncInt32NaNMin(c.v), c.truncNaNMin);
        EXPECT_EQ(TruncInt32NaNZero(c.v), c.truncNaNZero);
        EXPECT_EQ(RoundInt32NaNMin(c.v), c.round);
        // The clamp is at the unsigned top, not the signed one: 2^31 becomes INT32_MIN, while 2^32
        // and infinity stop at 4294967295, which reads as -1.
        EXPECT_EQ(TruncInt32Wrapping(c.v), c.wrapping);
        EXPECT_EQ(TruncUInt32View(c.v), c.view);
        EXPECT_EQ(TruncBits32NaNZero(c.v), c.bits);
    }
}

TEST(NumberConversions, SixtyFourBitRulesAndSaturation) {
    struct Case {
        double v;
        int64_t nanMin, nanZero;
    };
    const Case cases[] = {
        {kNaN, INT64_MIN, 0},
        {kInf, INT64_MAX, INT64_MAX},
        {-kInf, INT64_MIN, INT64_MIN},
        {-7.9, -7, -7},
        {4294967296.5, 4294967296, 4294967296},
        {9.2e18, 9200000000000000000, 9200000000000000000},
        {k2p63, INT64_MAX, INT64_MAX},
        {-k2p63, INT64_MIN, INT64_MIN},
        {1e19, INT64_MAX, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(TruncInt64NaNMin(c.v), c.nanMin);
        EXPECT_EQ(TruncInt64NaNZero(c.v), c.nanZero);
    }
    // The operand is widened first, because INT32_MAX + 1 computed in int would overflow, which is
    // undefined.
    EXPECT_EQ(SaturateInt32(int64_t{INT32_MAX} + 1), INT32_MAX);
    EXPECT_EQ(SaturateInt32(INT64_MIN), INT32_MIN);
    EXPECT_EQ(SaturateInt32(-5), -5);
}

}  // namespace
