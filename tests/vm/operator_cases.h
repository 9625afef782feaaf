// What the operators do with values, as data: one table of operator cases
// and one of concatenation cases. The operator routines are tested with them
// directly, and the same tables can be run as bytecode through the
// interpreter, which must give the same results and errors.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "vm/errcodes.h"
#include "vm/opcodes.h"

// One operand: nil, a number, a string (may hold zero bytes), or a fresh
// empty table with the default metatable.
struct vlOperandSpec {
    // Selects the member that counts: number for Number, text for String, neither for Nil and
    // Table. Nil comes first and so has the value zero, which makes a value-initialised operand a
    // nil; the unused places in vlConcatCase::items rely on that.
    enum Kind : uint8_t { Nil, Number, String, Table } kind;
    double number;
    // A view with its own length, because strings here may hold zero bytes. "\0x"sv is two bytes
    // long, while the same literal without the suffix would be measured up to its first zero and
    // come out empty.
    std::string_view text;
};

// Also fills the unused c operand of the unary operators.
constexpr vlOperandSpec OpNil() { return {vlOperandSpec::Nil, 0.0, {}}; }
constexpr vlOperandSpec OpNum(double n) { return {vlOperandSpec::Number, n, {}}; }
// Takes a view so that a literal with the sv suffix keeps its full length; the bytes are not
// copied and must outlive the table, as literals do.
constexpr vlOperandSpec OpStr(std::string_view s) { return {vlOperandSpec::String, 0.0, s}; }
// Holds no table, only the request for one. Two of these become two different tables, which is why
// OP_EQ of OpTable() and OpTable() expects 0.
constexpr vlOperandSpec OpTable() { return {vlOperandSpec::Table, 0.0, {}}; }

// op is one of OP_ADD .. OP_POW, OP_UNM, OP_BNOT, OP_NOT, OP_EQ, OP_LT, OP_LE
// (EQ, LT, LE and NOT give the numbers 0 and 1; the unary operators ignore
// c). The result is `expected` when `error` is 0, else the ERR code.
struct vlOperatorCase {
    // Decides which routine a runner has to call: the arithmetic and bitwise operators share one,
    // while the comparisons and NOT have their own.
    vlOpcode op;
    vlOperandSpec b;
    vlOperandSpec c;
    // Only a placeholder of 0.0 in a case built with Raises, so look at error before comparing it.
    double expected;
    int error;
};

// A case that must finish without an error. The expected value is a double even for the
// comparisons, so one check serves the whole table.
constexpr vlOperatorCase Gives(vlOpcode op, vlOperandSpec b, vlOperandSpec c, double expected) {
    return {op, b, c, expected, 0};
}
// A case that must raise the given code. The code has to be non-zero, since 0 would turn the row
// into one that expects the result 0.0.
constexpr vlOperatorCase Raises(vlOpcode op, vlOperandSpec b, vlOperandSpec c, int error) {
    return {op, b, c, 0.0, error};
}

// Results are compared exactly: the sign of zero counts, and NaN matches NaN.
inline bool SameNumber(double a, double b) {
    // NaN is handled first because it is unequal to itself under ==. If just one side is NaN the
    // result is false.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // 0.0 == -0.0 holds, so the sign bit is compared as well. Without it the case -1 * nil, which
    // expects -0.0, would also accept 0.0.
    return a == b && std::signbit(a) == std::signbit(b);
}

namespace vl_operator_cases {

using namespace std::string_view_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Its sign and payload do not matter to the checks, since SameNumber matches any NaN with any
// other.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The first value above the int32 range. As a double it can be negated and combined with fractions
// exactly: k2p31 - 0.5 is 2147483647.5, which must truncate to 2147483647.
constexpr double k2p31 = 2147483648.0;
// The first value above the uint32 range, which the uint32 view clamps to 4294967295.
constexpr double k2p32 = 4294967296.0;

constexpr vlOperatorCase kCases[] = {
    // Conversions of the operands.
    Gives(OP_ADD, OpNil(), OpNum(1), 1),
    Gives(OP_ADD, OpStr("10"), OpNum(1), 11),
    Gives(OP_MUL, OpStr("$10"), OpNum(2), 32),
    Gives(OP_ADD, OpStr(" 12 "), OpNum(1), 13),
    Gives(OP_SUB, OpNum(1), OpStr("0x10"), -15),
    Raises(OP_ADD, OpStr("0x"), OpNum(1), ERR_WRONGOP),
    Raises(OP_ADD, OpStr("$"), OpNum(1), ERR_WRONGOP),
    Raises(OP_SUB, OpStr("12a"), OpNum(1), ERR_WRONGOP),
    Raises(OP_ADD, OpNum(1), OpStr(""), ERR_WRONGOP),
    Raises(OP_ADD, OpTable(), OpNum(1), ERR_WRONGOP),
    Raises(OP_POW, OpNum(1), OpTable(), ERR_WRONGOP),
    Gives(OP_POW, OpNum(2), OpNum(10), 1024),
    Gives(OP_POW, OpNil(), OpNil(), 1),
    Gives(OP_MUL, OpNum(-1), OpNil(), -0.0),

    // Division.
    Gives(OP_DIV, OpNum(7), OpNum(2), 3.5),
    Raises(OP_DIV, OpNum(7), OpNum(0), ERR_ZERODIVISION),
    Raises(OP_DIV, OpNum(7), OpNum(-0.0), ERR_ZERODIVISION),
    Raises(OP_DIV, OpNum(7), OpNil(), ERR_ZERODIVISION),
    Gives(OP_DIV, OpNum(7), OpNum(0.5), 14),
    Gives(OP_DIVINT, OpNum(7), OpNum(2), 3),
    Gives(OP_DIVINT, OpNum(-7), OpNum(2), -3),
    Gives(OP_DIVINT, OpNum(7.9), OpNum(-2.9), -3),
    Raises(OP_DIVINT, OpNum(7), OpNum(0.5), ERR_ZERODIVISION),
    Raises(OP_DIVINT, OpNum(7), OpNum(-0.9), ERR_ZERODIVISION),
    Gives(OP_MOD, OpNum(-7), OpNum(3), -1),
    Gives(OP_MOD, OpNum(7), OpNum(-3), 1),
    Raises(OP_MOD, OpNum(7), OpNum(0.9), ERR_ZERODIVISION),
    // The quotient that does not fit 32 bits: its exact value, remainder 0.
    Gives(OP_DIVINT, OpNum(-k2p31), OpNum(-1), k2p31),
    Gives(OP_MOD, OpNum(-k2p31), OpNum(-1), 0),

    // The int32 view, seen through DIVINT by 1.
    Gives(OP_DIVINT, OpNum(0.0), OpNum(1), 0),
    Gives(OP_DIVINT, OpNum(-0.0), OpNum(1), 0),
    Gives(OP_DIVINT, OpNum(0.5), OpNum(1), 0),
    Gives(OP_DIVINT, OpNum(-0.9), OpNum(1), 0),
    Gives(OP_DIVINT, OpNum(k2p31 - 0.5), OpNum(1), 2147483647),
    Gives(OP_DIVINT, OpNum(k2p31), OpNum(1), 2147483647),
    Gives(OP_DIVINT, OpNum(k2p32), OpNum(1), 2147483647),
    Gives(OP_DIVINT, OpNum(-k2p31 - 1), OpNum(1), -2147483648.0),
    Gives(OP_DIVINT, OpNum(kInf), OpNum(1), 2147483647),
    Gives(OP_DIVINT, OpNum(-kInf), OpNum(1), -2147483648.0),
    Gives(OP_DIVINT, OpNum(kNaN), OpNum(1), -2147483648.0),
    Gives(OP_DIVINT, OpNum(-5), OpNum(kNaN), 0),   // NaN's view is INT32_MIN, not 0

    // The uint32 view, seen through BOR with 0.
    Gives(OP_BOR, OpNum(0.0), OpNum(0), 0),
    Gives(OP_BOR, OpNum(-0.0), OpNum(0), 0),
    Gives(OP_BOR, OpNum(0.5), OpNum(0), 0),
    Gives(OP_BOR, OpNum(-0.9), OpNum(0), 0),
    Gives(OP_BOR, OpNum(-1), OpNum(0), 4294967295.0),
    Gives(OP_BOR, OpNum(k2p31 - 0.5), OpNum(0), 2147483647),
    Gives(OP_BOR, OpNum(k2p31), OpNum(0), k2p31),
    Gives(OP_BOR, OpNum(4294967295.5), OpNum(0), 4294967295.0),
    Gives(OP_BOR, OpNum(k2p32), OpNum(0), 4294967295.0),
    Gives(OP_BOR, OpNum(-k2p31 - 1), OpNum(0), k2p31),
    Gives(OP_BOR, OpNum(kInf), OpNum(0), 4294967295.0),
    Gives(OP_BOR, OpNum(-kInf), OpNum(0), k2p31),
    Gives(OP_BOR, OpNum(kNaN), OpNum(0), k2p31),

    // Shifts and bitwise operators.
    Gives(OP_SHR, OpNum(-1), OpNum(28), 15),
    Gives(OP_SHL, OpNum(1), OpNum(31), k2p31),
    Gives(OP_SHL, OpNum(1), OpNum(32), 0),
    Gives(OP_SHL, OpNum(1), OpNum(63), 0),
    Gives(OP_SHL, OpNum(1), OpNum(64), 1),
    Gives(OP_SHL, OpNum(1), OpNum(65), 2),
    Gives(OP_SHL, OpNum(1), OpNum(-1), 0),
    Gives(OP_SHL, OpNum(3), OpNum(-64), 3),
    Gives(OP_SHL, OpNum(3), OpNum(kNaN), 3),
    Gives(OP_SHL, OpNum(1), OpNum(kInf), 0),
    Gives(OP_SHL, OpNum(4294967295.0), OpNum(4), 4294967280.0),
    Gives(OP_SHR, OpNum(k2p31), OpNum(31), 1),
    Gives(OP_SHR, OpNum(4294967295.0), OpNum(32), 0),
    Gives(OP_SHR, OpNum(4294967295.0), OpNum(-1), 0),
    Gives(OP_BAND, OpNum(-1), OpNum(255), 255),
    Gives(OP_BAND, OpStr("$FF"), OpStr("0x0f"), 15),
    Gives(OP_BXOR, OpNum(255), OpNum(15), 240),
    Gives(OP_BOR, OpNum(k2p31), OpNum(1), k2p31 + 1),
    Gives(OP_BOR, OpNil(), OpNum(-2), 4294967294.0),

    // Unary operators.
    Gives(OP_UNM, OpNum(5), OpNil(), -5),
    Gives(OP_UNM, OpNil(), OpNil(), -0.0),
    Gives(OP_UNM, OpStr("5"), OpNil(), -5),
    Raises(OP_UNM, OpStr("x"), OpNil(), ERR_WRONGOP),
    Raises(OP_UNM, OpTable(), OpNil(), ERR_WRONGOP),
    Gives(OP_BNOT, OpNum(0), OpNil(), 4294967295.0),
    Gives(OP_BNOT, OpNil(), OpNil(), 4294967295.0),
    Gives(OP_BNOT, OpNum(-1), OpNil(), 0),
    Gives(OP_BNOT, OpStr("$F"), OpNil(), 4294967280.0),
    Raises(OP_BNOT, OpTable(), OpNil(), ERR_WRONGOP),
    Gives(OP_NOT, OpNil(), OpNil(), 1),
    Gives(OP_NOT, OpNum(0), OpNil(), 1),
    Gives(OP_NOT, OpNum(-0.0), OpNil(), 1),
    Gives(OP_NOT, OpStr(""), OpNil(), 1),
    Gives(OP_NOT, OpStr("\0x"sv), OpNil(), 1),
    Gives(OP_NOT, OpStr("0"), OpNil(), 0),
    Gives(OP_NOT, OpNum(kNaN), OpNil(), 0),
    Gives(OP_NOT, OpTable(), OpNil(), 0),

    // Equality.
    Gives(OP_EQ, OpNil(), OpNil(), 1),
    Gives(OP_EQ, OpNil(), OpNum(0), 1),
    Gives(OP_EQ, OpNum(-0.0), OpNil(), 1),
    Gives(OP_EQ, OpNil(), OpNum(1), 0),
    Gives(OP_EQ, OpNil(), OpStr(""), 1),
    Gives(OP_EQ, OpStr("\0a"sv), OpNil(), 1),
    Gives(OP_EQ, OpNil(), OpStr("a"), 0),
    Gives(OP_EQ, OpNil(), OpTable(), 0),
    Gives(OP_EQ, OpNum(0), OpNum(-0.0), 1),
    Gives(OP_EQ, OpNum(kNaN), OpNum(kNaN), 0),
    Gives(OP_EQ, OpStr("abc"), OpStr("abc"), 1),
    Gives(OP_EQ, OpStr("abc"), OpStr("ABC"), 0),
    Gives(OP_EQ, OpStr("a\0b"sv), OpStr("a\0c"sv), 0),
    Gives(OP_EQ, OpTable(), OpTable(), 0),
    Raises(OP_EQ, OpNum(0), OpStr(""), ERR_NUMSTRCMP),
    Raises(OP_EQ, OpStr("1"), OpNum(1), ERR_NUMSTRCMP),
    Raises(OP_EQ, OpTable(), OpNum(1), ERR_WRONGOP),
    Raises(OP_EQ, OpStr("x"), OpTable(), ERR_WRONGOP),

    // Order.
    Gives(OP_LT, OpNum(1), OpNum(2), 1),
    Gives(OP_LT, OpNum(kNaN), OpNum(1), 0),
    Gives(OP_LE, OpNum(kNaN), OpNum(kNaN), 0),
    Gives(OP_LT, OpStr("abc"), OpStr("abd"), 1),
    Gives(OP_LT, OpStr("B"), OpStr("a"), 1),
    Gives(OP_LT, OpStr("a"), OpStr("\xe9"), 1),
    Gives(OP_LT, OpStr("a"), OpStr("a\0"sv), 1),
    Gives(OP_LT, OpStr("a\0"sv), OpStr("a"), 0),
    Gives(OP_LT, OpStr("a\0b"sv), OpStr("a\0c"sv), 1),
    Gives(OP_LT, OpStr("a\0\xff"sv), OpStr("a\x01"sv), 1),
    Gives(OP_LE, OpStr("a\0b"sv), OpStr("a\0b"sv), 1),
    Gives(OP_LE, OpStr("b"), OpStr("a"), 0),
    Gives(OP_LT, OpNil(), OpNum(1), 1),
    Gives(OP_LT, OpNil(), OpNum(-1), 0),
    Gives(OP_LT, OpNum(-1), OpNil(), 1),
    Gives(OP_LT, OpNum(0), OpNil(), 0),
    Gives(OP_LT, OpNil(), OpNil(), 0),
    Gives(OP_LE, OpNil(), OpNil(), 1),
    Gives(OP_LE, OpNil(), OpNum(0), 1),
    Gives(OP_LE, OpNil(), OpNum(-1), 0),
    Gives(OP_LE, OpNum(0), OpNil(), 1),
    Gives(OP_LE, OpNum(1), OpNil(), 0),
    Gives(OP_LT, OpNil(), OpStr("a"), 0),
    Gives(OP_LT, OpStr("a"), OpNil(), 0),
    Gives(OP_LE, OpNil(), OpStr(""), 0),
    Gives(OP_LE, OpStr(""), OpNil(), 0),
    Raises(OP_LT, OpNil(), OpTable(), ERR_WRONGOP),
    Raises(OP_LE, OpTable(), OpNil(), ERR_WRONGOP),
    Raises(OP_LT, OpNum(1), OpStr("2"), ERR_NUMSTRCMP),
    Raises(OP_LE, OpStr("2"), OpNum(1), ERR_NUMSTRCMP),
    Raises(OP_LT, OpTable(), OpNum(1), ERR_WRONGOP),
    Raises(OP_LT, OpTable(), OpTable(), ERR_WRONGOP),
    Raises(OP_LE, OpTable(), OpTable(), ERR_WRONGOP),
};

// Concatenation of two to four operands, left to right; the result is
// `expected` when `error` is 0.
struct vlConcatCase {
    // Places after the last operand are value-initialised to nil and look just like a real nil
    // operand, so a runner must stop at count and not at the first nil.
    vlOperandSpec items[4];
    // At most 4, the size of items. The case "a", "", "b", nil has count 4 because its trailing
    // nil really is joined.
    int count;
    // Compared by length and bytes, so a result may hold zeros: "a\0b" and "c\0" join to five
    // bytes. It is empty in the cases that raise an error.
    std::string_view expected;
    int error;
};

// Nil adds nothing to the text and numbers appear with up to 14 significant digits: 1.0 / 3 gives
// 0.33333333333333, and 1e14, which needs 15 digits, turns into 1e+14. The long cases vary the
// length on either side: 64 characters plus the 5 of -12.5 make 69, 65 plus 64 make 129, and
// -99999999999999 with its 15 characters plus 64 makes 79. A table on either side of a string
// raises ERR_CONCAT, also when it stands in the middle of three operands.
constexpr vlConcatCase kConcatCases[] = {
    {{OpStr("a"), OpNil(), OpNum(1)}, 3, "a1", 0},
    {{OpNum(1), OpNum(2)}, 2, "12", 0},
    {{OpNum(1e14), OpStr("")}, 2, "1e+14", 0},
    {{OpNum(0.1), OpNum(1.0 / 3)}, 2, "0.10.33333333333333", 0},
    {{OpNum(-0.0), OpStr("x")}, 2, "-0x", 0},
    {{OpNum(k2p31), OpNil()}, 2, "2147483648", 0},
    {{OpNil(), OpNil()}, 2, "", 0},
    {{OpStr("x"), OpStr("")}, 2, "x", 0},
    {{OpStr(""), OpStr("x")}, 2, "x", 0},
    {{OpStr("a"), OpStr(""), OpStr("b"), OpNil()}, 4, "ab", 0},
    {{OpStr("a\0b"sv), OpStr("c\0"sv)}, 2, "a\0bc\0"sv, 0},
    {{OpNum(1), OpStr("-"), OpNum(2), OpStr("-")}, 4, "1-2-", 0},
    {{OpTable(), OpStr("a")}, 2, {}, ERR_CONCAT},
    {{OpStr("a"), OpTable()}, 2, {}, ERR_CONCAT},
    // Short two-operand results take a road of their own: its edges.
    {{OpStr("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"), OpNum(-12.5)}, 2, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef-12.5", 0},
    {{OpStr("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef!"), OpStr("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")}, 2, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef!0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 0},
    {{OpNum(-99999999999999.0), OpStr("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")}, 2, "-999999999999990123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 0},
    {{OpNum(1e300), OpNum(-1e-300)}, 2, "1e+300-1e-300", 0},
    {{OpStr("a"), OpTable(), OpStr("b")}, 3, {}, ERR_CONCAT},
};

}  // namespace vl_operator_cases
