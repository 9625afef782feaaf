// The operator tables run as bytecode: the interpreter's inline number paths
// and its general paths must give the results and errors the operator
// routines give, with the operands in registers and as constants.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "operator_cases.h"
#include "test_execute_util.h"

namespace {

using namespace vl_operator_cases;
using exectest::ExecTest;

std::string Escaped(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string NumberLiteral(double n) {
    uint64_t bits;
    std::memcpy(&bits, &n, sizeof bits);
    char buf[40];
    std::snprintf(buf, sizeof buf, "#bits:0x%016" PRIX64, bits);
    return buf;
}

// The operand as an RK constant; empty for a table, which has none.
std::string ConstantOperand(const vlOperandSpec& s) {
    switch (s.kind) {
    case vlOperandSpec::Nil: return "nil";
    case vlOperandSpec::Number: return NumberLiteral(s.number);
    case vlOperandSpec::String: return Escaped(s.text);
    case vlOperandSpec::Table: return "";
    }
    return "";
}

// Loads the operand into register r.
std::string LoadOperand(const vlOperandSpec& s, int r) {
    const std::string reg = "r" + std::to_string(r);
    switch (s.kind) {
    case vlOperandSpec::Nil: return "LOADNIL " + reg + " " + reg + "\n";
    case vlOperandSpec::Table: return "NEWTABLE " + reg + "\n";
    default: return "LOADK " + reg + " " + ConstantOperand(s) + "\n";
    }
}

bool IsCompare(vlOpcode op) { return op == OP_EQ || op == OP_LT || op == OP_LE; }
bool IsUnary(vlOpcode op) { return op == OP_UNM || op == OP_BNOT || op == OP_NOT; }

// The program computing the case into a number; with `constants` the two
// operands of a binary operator are RK constants where they can be.
std::string OperatorProgram(const vlOperatorCase& c, bool constants) {
    std::string text = LoadOperand(c.b, 0) + LoadOperand(c.c, 1);
    std::string rb = "r0", rc = "r1";
    if (constants && !IsUnary(c.op)) {
        if (c.b.kind != vlOperandSpec::Table) rb = ConstantOperand(c.b);
        if (c.c.kind != vlOperandSpec::Table) rc = ConstantOperand(c.c);
    }
    const std::string name = vlOpNames[c.op];
    if (IsCompare(c.op)) {
        text += name + " 1 " + rb + " " + rc + "\n";
        text += "JMP yes\nLOADK r2 #0\nRETURN r2 2\nyes: LOADK r2 #1\nRETURN r2 2\n";
    } else if (IsUnary(c.op)) {
        text += name + " r2 r0\nRETURN r2 2\n";
    } else {
        text += name + " r2 " + rb + " " + rc + "\nRETURN r2 2\n";
    }
    return text;
}

std::string Describe(const vlOperatorCase& c) {
    auto one = [](const vlOperandSpec& s) -> std::string {
        switch (s.kind) {
        case vlOperandSpec::Nil: return "nil";
        case vlOperandSpec::Number: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g", s.number);
            return buf;
        }
        case vlOperandSpec::String: return Escaped(s.text);
        case vlOperandSpec::Table: return "{}";
        }
        return "";
    };
    return std::string(vlOpNames[c.op]) + " " + one(c.b) + " " + one(c.c);
}

TEST_F(ExecTest, OperatorCasesGiveTheOperatorRoutinesResults) {
    for (const vlOperatorCase& c : kCases) {
        for (bool constants : {false, true}) {
            SCOPED_TRACE(Describe(c) + (constants ? " (constants)" : " (registers)"));
            const int status = Run(OperatorProgram(c, constants));
            if (c.error != 0) {
                EXPECT_EQ(status, c.error);
                continue;
            }
            ASSERT_EQ(status, 0);
            ASSERT_EQ(results.size(), 1u);
            ASSERT_EQ(Type(0), VL_TNUMBER);
            EXPECT_TRUE(SameNumber(Num(0), c.expected)) << "got " << Num(0) << ", expected " << c.expected;
        }
    }
}

TEST_F(ExecTest, ConcatCasesGiveTheConcatenationResults) {
    for (const vlConcatCase& c : kConcatCases) {
        std::string text;
        for (int j = 0; j < c.count; j++) text += LoadOperand(c.items[j], j);
        text += "CONCAT r" + std::to_string(c.count) + " r0 r" + std::to_string(c.count - 1) + "\n";
        text += "RETURN r" + std::to_string(c.count) + " 2\n";
        SCOPED_TRACE(text);
        const int status = Run(text);
        if (c.error != 0) {
            EXPECT_EQ(status, c.error);
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(Str(0), std::string(c.expected));
    }
}

// A long string built piece by piece by CONCAT, with numbers and nil among
// the pieces, is the text built here; the operand registers are the
// compiler's temporaries, and the digit in one of them is left a number.
TEST_F(ExecTest, ConcatBuildsLongStringsPieceByPiece) {
    ASSERT_EQ(Run(R"(
        LOADK     r0 ""
        LOADK     r1 #-1
        LOADK     r2 #2999
        LOADK     r3 #1
        JMP       test
body:   MOVE      r4 r0
        MOD       r5 r1 #10
        LOADK     r6 "-"
        LOADNIL   r7 r7
        CONCAT    r0 r4 r7
test:   FORLOOP   r1 body
        MOVE      r1 r5
        RETURN    r0 3
)"),
              0);
    std::string expected;
    for (int i = 0; i < 3000; i++) expected += std::to_string(i % 10) + "-";
    EXPECT_EQ(Str(0), expected);
    EXPECT_EQ(Num(1), 9);
}

}  // namespace
