// Math library: edge cases of every command family, run through the harness
// as a script would call them.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "libs/mathlib.h"
#include "support/harness.h"

namespace {

using vltest::Harness;
using vltest::Value;

// One row of a table. The expected failure goes into error; while that is not 0, want is ignored,
// which is why such rows carry a plain 0 there.
struct Case {
    const char* command;
    std::vector<Value> args;
    Value want;   // the first result; a number equal to ERR_* means that error
    int error = 0;
};

// Fixture with the math library alone. Most checks are rows for RunCases; results that need a
// tolerance, a second result or a repeated call are checked in the test bodies.
class MathLib : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(h.Init(InitMathLib), 0); }

    // Runs the rows in order and uses EXPECT throughout, so one wrong row does not hide the ones
    // after it.
    void RunCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            auto r = h.Call(c.command, c.args);
            // Spells out the call with its arguments, since a failure would otherwise point to the
            // same source line for all rows.
            std::string what = std::string(c.command) + "(";
            for (size_t i = 0; i < c.args.size(); i++) what += (i ? ", " : "") + ::testing::PrintToString(c.args[i]);
            what += ")";
            if (c.error != 0) {
                EXPECT_EQ(r.code, c.error) << what;
            } else {
                EXPECT_EQ(r.code, 0) << what << ": " << r.message;
                // Compares the first result alone; a command with two results, such as FrExp,
                // needs its own check.
                EXPECT_EQ(r[0], c.want) << what;
            }
        }
    }

    Harness h;
};

// Int cuts towards zero and saturates at the 32-bit limits. Round takes halves to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4. Cast keeps the low bits of the width its third
// argument selects: 0x18000 becomes 0x8000, read as -32768 when the second argument is 1. Wrap
// excludes the upper bound, as 10 gives 0, and moves the value by one span at most: 25 - 10 = 15.
TEST_F(MathLib, RoundingCastsAndConversions) {
    RunCases({
        {"Int", {-2.7}, -2},
        {"Int", {2.7}, 2},
        {"Int", {1e12}, 2147483647},
        {"Int", {-1e12}, -2147483648.0},
        {"Int", {"12.9"}, 12},   // numeric text converts like a number
        {"Int", {vltest::Nil}, 0},
        {"Round", {2.5}, 2},
        {"Round", {3.5}, 4},
        {"Round", {-2.5}, -2},
        {"Round", {0.5}, 0},
        {"Round", {1.5}, 2},
        {"Round", {-0.4}, 0},
        {"Round", {1e20}, 2147483647},
        {"Frac", {-2.75}, -0.75},
        {"Frac", {3.25}, 0.25},
        {"Sgn", {-3}, -1},
        {"Sgn", {0}, 0},
        {"Sgn", {0.1}, 1},
        {"Cast", {255, 1, 7}, -1},
        {"Cast", {255, 0, 7}, 255},
        {"Cast", {0x18000, 1, 6}, -32768},
        {"Cast", {-1, 0, 6}, 65535},
        {"Cast", {-1, 0, 1}, 4294967295.0},
        {"Cast", {4294967295.0, 1, 1}, -1},
        {"Cast", {1, 1, 2}, 0, ERR_WRONGUSAGE},
        {"Limit", {5, 1, 3}, 3},
        {"Limit", {-5, 1, 3}, 1},
        {"Limit", {2, 1, 3}, 2},
        {"Wrap", {11, 0, 10}, 1},
        {"Wrap", {-1, 0, 10}, 9},
        {"Wrap", {25, 0, 10}, 15},
        {"Wrap", {10, 0, 10}, 0},
        {"Min", {3, -1, 7}, -1},
        {"Max", {3, -1, 7}, 7},
        {"Min", {3}, 0, ERR_MISSINGPARAMTR},
    });
}

// A count of -1 acts as 63. Shl and Shr then give 0, while Sar goes on filling with the sign, so
// -16 ends at -1. Rotations of 32 bits repeat after 32 steps, but the narrow ones do not repeat at
// their width: with 16 bits, a count of 16 gives the value back and 31 gives 0. In 8 bits, 0x81
// rotated left by 1 is 0x02 with the top bit brought round, so 3.
TEST_F(MathLib, ShiftsAndRotationsAtEveryWidth) {
    // Counts 0, 31, 32, 63 and 64 at every width: a shift never reaches the
    // operand's width, so each has a defined value.
    RunCases({
        {"Shl", {1, 0}, 1},
        {"Shl", {1, 31}, 2147483648.0},
        {"Shl", {1, 32}, 0},
        {"Shl", {1, 63}, 0},
        {"Shl", {1, 64}, 1},   // only the low 6 bits count
        {"Shl", {1, -1}, 0},
        {"Shr", {-1, 28}, 15},
        {"Shr", {-1, 0}, 4294967295.0},
        {"Shr", {-1, 31}, 1},
        {"Shr", {-1, 32}, 0},
        {"Shr", {-1, 63}, 0},
        {"Shr", {0x80000000u, 64}, 2147483648.0},
        {"Sar", {-16, 2}, -4},
        {"Sar", {-16, 0}, -16},
        {"Sar", {-16, 31}, -1},
        {"Sar", {-16, 32}, -1},
        {"Sar", {-16, 63}, -1},
        {"Sar", {-16, 64}, -16},
        {"Sar", {16, 63}, 0},
        {"Rol", {0x80000001u, 1}, 3},
        {"Rol", {0x80000001u, 0}, 2147483649.0},
        {"Rol", {0x80000001u, 31}, 3221225472.0},
        {"Rol", {0x80000001u, 32}, 2147483649.0},
        {"Rol", {0x80000001u, 63}, 3221225472.0},
        {"Rol", {0x80000001u, 64}, 2147483649.0},
        {"Rol", {0x8001, 1, 6}, 3},
        {"Rol", {0x8001, 0, 6}, 0x8001},
        {"Rol", {0x8001, 16, 6}, 0x8001},
        {"Rol", {0x8001, 31, 6}, 0},
        {"Rol", {0x8001, 32, 6}, 0},
        {"Rol", {0x8001, 63, 6}, 0},
        {"Rol", {0x8001, 64, 6}, 0x8001},   // 64 counts as a shift by 0
        {"Rol", {0x81, 1, 7}, 3},
        {"Rol", {0x81, 8, 7}, 0x81},
        {"Rol", {0x81, 31, 7}, 0},
        {"Rol", {0x81, 256 + 1, 7}, 3},   // the count's low 8 bits
        {"Ror", {1, 1}, 2147483648.0},
        {"Ror", {1, 0}, 1},
        {"Ror", {1, 31}, 2},
        {"Ror", {1, 32}, 1},
        {"Ror", {1, 63}, 2},
        {"Ror", {1, 64}, 1},
        {"Ror", {1, 1, 7}, 128},
        {"Ror", {1, 0, 7}, 1},
        {"Ror", {0x80, 8, 7}, 0x80},
        {"Ror", {0x80, 31, 7}, 0},
        {"Ror", {0x80, 32, 7}, 0},
        {"Ror", {0x80, 63, 7}, 0},
        {"Ror", {0x80, 64, 7}, 0x80},
        {"Ror", {1, 1, 6}, 0x8000},
        {"Ror", {0x8000, 31, 6}, 0},
        {"Ror", {0x8000, 32, 6}, 0},
        {"Ror", {0x8000, 64, 6}, 0x8000},
        {"Ror", {1, 1, 2}, 0, ERR_WRONGUSAGE},
        {"Rol", {1, 1, 2}, 0, ERR_WRONGUSAGE},
    });
}

// Bits are numbered from 0 to 31, and another number is an error here instead of being masked as
// the shift counts are. Results are unsigned, so clearing bit 0 of -1 gives 4294967294.
TEST_F(MathLib, BitCommands) {
    RunCases({
        {"BitTest", {5, 2}, 1},
        {"BitTest", {5, 1}, 0},
        {"BitSet", {0, 31}, 2147483648.0},
        {"BitSet", {0, 32}, 0, ERR_WRONGUSAGE},
        {"BitSet", {0, -1}, 0, ERR_WRONGUSAGE},
        {"BitClear", {-1, 0}, 4294967294.0},
        {"BitClear", {1, 32}, 0, ERR_WRONGUSAGE},
        {"BitXor", {0xF0, 0xFF}, 0x0F},
        {"BitXor", {-1, 0}, 4294967295.0},
        {"BitComplement", {0}, 4294967295.0},
        {"BitComplement", {-1}, 0},
    });
}

// Mod takes the sign of the dividend: -7 is -2 * 3 - 1, so the result is -1. Rt separates a root
// of 0, a division by zero, from a negative root, which is wrong usage. Too few and too many
// arguments have error codes of their own.
TEST_F(MathLib, ArithmeticAndErrors) {
    RunCases({
        {"Div", {7, 2}, 3.5},
        {"Div", {1, 0}, 0, ERR_ZERODIVISION},
        {"Mod", {-7, 3}, -1},
        {"Mod", {7, -3}, 1},
        {"Mod", {7, 0}, 0, ERR_ZERODIVISION},
        {"Rt", {8, 0}, 0, ERR_ZERODIVISION},
        {"Rt", {8, -3}, 0, ERR_WRONGUSAGE},
        {"Log", {100, 10}, 2},
        {"Add", {1, 2}, 3},
        {"Sub", {1, 2}, -1},
        {"Mul", {3, 2}, 6},
        {"LdExp", {3, 4}, 48},
        {"Rad", {180}, 3.1415926535897931},
        {"Abs", {"x"}, 0, ERR_NUMEXPECTED},
        {"Sqrt", {}, 0, ERR_MISSINGPARAMTR},
        {"Sqrt", {1, 2}, 0, ERR_TOOMANYARGS},
    });
    // These results may differ from the exact value in the last bits, so they are compared with a
    // small tolerance instead of ==.
    EXPECT_DOUBLE_EQ(h.Call("Ld", {8})[0].num(), 3);
    EXPECT_DOUBLE_EQ(h.Call("Rt", {27, 3})[0].num(), 3);
    EXPECT_DOUBLE_EQ(h.Call("Deg", {3.1415926535897931})[0].num(), 180);
    EXPECT_TRUE(std::isnan(h.Call("Sqrt", {-1})[0].num()));   // no error: the function's own result
    EXPECT_EQ(h.Call("Ln", {0})[0], -HUGE_VAL);
    // FrExp gives a fraction and an exponent: 8 is 0.5 * 2^4. Zero has no such form and gives 0
    // for both.
    auto f = h.Call("FrExp", {8});
    EXPECT_EQ(f[0], 0.5);
    EXPECT_EQ(f[1], 4);
    auto z = h.Call("FrExp", {0});
    EXPECT_EQ(z[0], 0);
    EXPECT_EQ(z[1], 0);
}

TEST_F(MathLib, PiConstant) {
    double pi = 0;
    // Starts as a non-null pointer, so the check below proves that the lookup cleared it for a
    // numeric constant.
    const char* text = "x";
    ASSERT_EQ(LookupConstant(h.vm(), "pi", &text, &pi), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(pi, 3.1415926535897931);
}

TEST_F(MathLib, RandomNumbersStayInRangeAndFollowTheSeed) {
    // Has to be set before the seeding call, or the two runs below would have no common start.
    setenv(VL_RANDOM_SEED_VAR, "12345", 1);
    SeedRandomGenerators();
    std::vector<double> first;
    for (int i = 0; i < 200; i++) {
        auto r = h.Call("Rnd", {6});
        ASSERT_EQ(r.code, 0);
        const double v = r[0].num();
        // Rnd with 6 gives whole numbers from 0 to 5; the argument itself is excluded.
        EXPECT_TRUE(v >= 0 && v <= 5 && v == std::trunc(v)) << v;
        first.push_back(v);
        const double f = h.Call("RndF")[0].num();
        EXPECT_TRUE(f >= 0 && f < 1) << f;
    }
    SeedRandomGenerators();
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(h.Call("Rnd", {6})[0], first[size_t(i)]) << i;
        // The value is not used. The draw repeats the first loop's order of calls, so the
        // comparison holds even if both commands draw from one sequence.
        h.Call("RndF");
    }
    // The variable belongs to the whole process and would otherwise still be set for tests that
    // run later.
    unsetenv(VL_RANDOM_SEED_VAR);
    // With 1 the range holds nothing but 0. An argument of 0 also gives 0, while a negative one is
    // refused.
    EXPECT_EQ(h.Call("Rnd", {1})[0], 0);
    EXPECT_EQ(h.Call("Rnd", {0})[0], 0);
    EXPECT_EQ(h.Call("Rnd", {-1}).code, ERR_WRONGUSAGE);
}

}  // namespace
