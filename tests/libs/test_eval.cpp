// The expression evaluator: operators and their priorities, the integer
// and bit conversions, keywords and variables, errors, and its limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "libs/eval.h"
#include "libs/strlib.h"
#include "support/harness.h"
#include "vm/errcodes.h"

namespace {

struct EvalResult {
    int code;
    double value;
};

EvalResult Evaluate(const std::string& text, const char* names = nullptr, const double* values = nullptr) {
    double v = -12345;
    const int code = EvalExpression(text.data(), text.size(), names, values, &v);
    return {code, v};
}

struct ValueCase {
    const char* text;
    double value;
};

TEST(EvalExpression, ValuesOfExpressions) {
    const ValueCase cases[] = {
        // priorities and associativity
        {"2^3^2", 512}, {"-2^2", -4}, {"2+3*4", 14}, {"(2+3)*4", 20}, {"10-4-3", 3}, {"64/4/2", 8},
        {"2*-3", -6}, {"- - 3", 3}, {"1+2 = 3", 1}, {"1 | 2 & 3", 3}, {"6 & 3 ~ 1", 3},
        // integer quotient and remainder: truncation toward zero, sign of the left operand
        {"7 \\ 2", 3}, {"-7 \\ 2", -3}, {"7 \\ -2", -3}, {"-7 % 3", -1}, {"7 % -3", 1}, {"5 % -1", 0},
        {"-2147483648 \\ -1", 2147483648.0}, {"7.9 \\ 2.9", 3}, {"1e12 \\ 1", 2147483647},
        // bits and shifts on the unsigned 32-bit form
        {"~0", 4294967295.0}, {"~-1", 0}, {"1 << 32", 0}, {"1 << 31", 2147483648.0}, {"-1 >> 28", 15},
        {"1 << 33", 0}, {"1 << 64", 1}, {"1 << -1", 0}, {"3000000000 | 0", 3000000000.0},
        {"5000000000 | 0", 4294967295.0}, {"-1 & 255", 255}, {"5 ~ 1", 4}, {"-2.5 | 0", 4294967294.0},
        // comparisons and the logical operators
        {"1 = 1", 1}, {"1 <> 1", 0}, {"2 <= 2", 1}, {"3 >= 4", 0}, {"1 < 2", 1}, {"1 > 2", 0},
        {"3 > 2 and 5", 5}, {"0 and 5", 0}, {"0 or 5", 5}, {"4 or 5", 4}, {"not 0", 1}, {"not 7", 0},
        {"1 AND 2", 2}, {"0 Or 3", 3}, {"NOT 0", 1}, {"1 or 0 and 0", 1},
        // numbers as the script number reader takes them
        {"$FF + 1", 256}, {"0x10", 16}, {"$-2", -2}, {"1.5e3", 1500}, {"  \t7  ", 7}, {"2.", 2},
    };
    for (const ValueCase& c : cases) {
        const EvalResult r = Evaluate(c.text);
        EXPECT_EQ(r.code, 0) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

struct ErrorCase {
    const char* text;
    int code;
};

TEST(EvalExpression, ErrorsStopTheEvaluation) {
    const ErrorCase cases[] = {
        {"1/0", ERR_ZERODIVISION}, {"1 \\ 0", ERR_ZERODIVISION}, {"1 % 0.5", ERR_ZERODIVISION},
        {"0 and 1/0", ERR_ZERODIVISION},   // both operands are evaluated
        {"1 .. 2", ERR_WRONGOPCST}, {"(1+2", ERR_UNMPARENTHESES}, {"(1 2)", ERR_UNMPARENTHESES},
        {"x+1", ERR_VALUEEXPECTED}, {"", ERR_VALUEEXPECTED}, {"1+", ERR_VALUEEXPECTED},
        {"-", ERR_VALUEEXPECTED}, {"()", ERR_VALUEEXPECTED}, {"%3", ERR_VALUEEXPECTED},
        {"1 2", ERR_SYNTAXERROR}, {"1)", ERR_SYNTAXERROR}, {"$G", ERR_SYNTAXERROR}, {"0xZ", ERR_SYNTAXERROR},
        {"1 \n", ERR_SYNTAXERROR},
        // "<<" directly followed by a digit is no keyword: "<" and a stray "<"
        {"1<<2", ERR_VALUEEXPECTED}, {"1<=2", ERR_VALUEEXPECTED},
        // a keyword glued to a letter is no keyword either
        {"1 andy 2", ERR_SYNTAXERROR}, {"notx", ERR_VALUEEXPECTED},
    };
    for (const ErrorCase& c : cases) {
        const EvalResult r = Evaluate(c.text);
        EXPECT_EQ(r.code, c.code) << c.text;
        EXPECT_EQ(r.value, -12345) << c.text;   // the result is not touched
    }
}

TEST(EvalExpression, KeywordsAreTakenOnlyBeforeANonWordCharacter) {
    EXPECT_EQ(Evaluate("1 << 2").value, 4);
    EXPECT_EQ(Evaluate("(1)<<(2)").value, 4);
    EXPECT_EQ(Evaluate("16>>(2)").value, 4);
    EXPECT_EQ(Evaluate("not(0)").value, 1);
}

TEST(EvalExpression, VariablesMatchWholeNamesInListOrder) {
    // "x" comes first but is not the start of "xy": a letter follows it.
    static const char names[] = "x\0xy\0Big_$!\0";
    const double values[] = {2, 3, 10};
    EXPECT_EQ(Evaluate("xy*x", names, values).value, 6);
    EXPECT_EQ(Evaluate("XY + X", names, values).value, 5);
    EXPECT_EQ(Evaluate("big_$! - 1", names, values).value, 9);
    EXPECT_EQ(Evaluate("x1", names, values).code, ERR_VALUEEXPECTED);   // followed by a digit
    EXPECT_EQ(Evaluate("z", names, values).code, ERR_VALUEEXPECTED);
}

TEST(EvalExpression, EndsAtTheFirstZeroByteAndNeverReadsPastTheText) {
    EXPECT_EQ(Evaluate(std::string("1+2\0garbage", 11)).value, 3);
    // Texts cut right after an operator, inside a keyword or a number: the
    // buffer holds exactly these bytes (ASan reports any read beyond).
    for (const char* text : {"1 an", "1 <", "$", "0x", "1 o", "(", "1.5e", "n"}) {
        const std::string exact(text);
        auto* copy = new char[exact.size()];
        std::memcpy(copy, exact.data(), exact.size());
        double v;
        EXPECT_NE(EvalExpression(copy, exact.size(), nullptr, nullptr, &v), 0) << text;
        delete[] copy;
    }
}

TEST(EvalExpression, DeepNestingIsRefusedNotOverflowed) {
    const std::string ok = std::string(150, '(') + "1" + std::string(150, ')');
    EXPECT_EQ(Evaluate(ok).value, 1);
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(Evaluate(deep).code, ERR_COMPLEXEXPR);
    EXPECT_EQ(Evaluate(std::string(100000, '-') + "1").code, ERR_COMPLEXEXPR);
    std::string powers = "2";
    for (int i = 0; i < 50000; i++) powers += "^1";
    EXPECT_EQ(Evaluate(powers).code, ERR_COMPLEXEXPR);
    // Left-associative chains are a loop, not a recursion.
    std::string sum = "0";
    for (int i = 0; i < 50000; i++) sum += "+1";
    EXPECT_EQ(Evaluate(sum).value, 50000);
}

TEST(EvalExpression, NaNAndInfinityFollowDefinedConversions) {
    // inf - inf is NaN: the bit operators read NaN as 0.
    EXPECT_EQ(Evaluate("(1e400 - 1e400) | 0").value, 0);
    EXPECT_EQ(Evaluate("1e400 | 0").value, 4294967295.0);
    EXPECT_EQ(Evaluate("-1e400 | 0").value, 2147483648.0);
    EXPECT_EQ(Evaluate("1e400 \\ 1").value, 2147483647);
    EXPECT_EQ(Evaluate("1 << (1e400 - 1e400)").value, 1);
    EXPECT_TRUE(std::isnan(Evaluate("(1e400 - 1e400) + 1").value));
}

}  // namespace

// ---------------------------------------------------------------------------
// The command and its options

namespace {

using vltest::Harness;
using vltest::List;
using vltest::Table;
using vltest::Value;

Table Var(const char* name, Value value) { return Table{{"name", name}, {"value", value}}; }

class EvalCommandTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(h.Init(InitStringLib), 0); }
    Harness h;
};

TEST_F(EvalCommandTest, ResultsAndReturnedErrors) {
    EXPECT_EQ(h.Call("Eval", {"2+3*4"})[0], 14);
    EXPECT_EQ(h.Call("Eval", {"xy*x", Table{{"variables", List{Var("x", 2), Var("xy", 3)}}}})[0], 6);
    EXPECT_EQ(h.Call("Eval", {"1 + a", Table{{"variables", List{Var("A", "41")}}}})[0], 42);
    // An absent value is 0; entries after the first nil are not read.
    EXPECT_EQ(h.Call("Eval", {"a + 1", Table{{"variables", List{Table{{"name", "a"}}}}}})[0], 1);
    EXPECT_EQ(h.Call("Eval", {"5", Table{}})[0], 5);
    EXPECT_EQ(h.Call("Eval", {"5", Table{{"variables", List{}}}})[0], 5);

    const vltest::Result r = h.Call("Eval", {"1/0"});
    EXPECT_EQ(r.code, ERR_ZERODIVISION);
    EXPECT_EQ(r.message, "Division by zero!");
    EXPECT_EQ(h.Call("Eval", {"(1+2"}).code, ERR_UNMPARENTHESES);
    EXPECT_EQ(h.Call("Eval", {"x+1"}).code, ERR_VALUEEXPECTED);
    EXPECT_EQ(h.Call("Eval", {std::string(1000, '(') + "1"}).code, ERR_COMPLEXEXPR);
}

TEST_F(EvalCommandTest, VariableNamesAreChecked) {
    struct Case {
        Value entry;
        int code;
    };
    const Case cases[] = {
        {Var("1x", 1), ERR_WRONGUSAGE},
        {Var(std::string(65, 'a').c_str(), 1), ERR_WRONGUSAGE},
        {Var("a-b", 1), ERR_WRONGUSAGE},
        {Var("", 1), ERR_WRONGUSAGE},
        {Table{{"value", 1}}, ERR_WRONGUSAGE},
        {Table{{"name", 5}, {"value", 1}}, ERR_WRONGUSAGE},
        {Var("x", "abc"), ERR_NUMTABLEARG},
        {Var("x", true), ERR_NUMTABLEARG},
        {Value("x"), ERR_TABEXPECTED},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h.Call("Eval", {"1", Table{{"variables", List{Var("ok", 1), c.entry}}}});
        EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.entry);
    }
    EXPECT_EQ(h.Call("Eval", {"1", Table{{"variables", List{Var("x", "abc")}}}}).message,
              "Number expected in table argument \"value\"!");
    // The longest name, and every character a name may hold.
    const std::string longest = "_" + std::string(63, 'z');
    EXPECT_EQ(h.Call("Eval", {longest + "+1", Table{{"variables", List{Var(longest.c_str(), 1)}}}})[0], 2);
    EXPECT_EQ(h.Call("Eval", {"A9_$!", Table{{"variables", List{Var("a9_$!", 7)}}}})[0], 7);
    EXPECT_EQ(h.Call("Eval", {"1", 2}).code, ERR_TABEXPECTED);
    EXPECT_EQ(h.Call("Eval", {}).code, ERR_MISSINGPARAMTR);
}

TEST_F(EvalCommandTest, ManyVariables) {
    // Every name ends with its terminator in the names buffer, and the
    // list ends with an empty name: the last variable is still found.
    List vars;
    std::string sum = "0";
    for (int i = 0; i < 200; i++) {
        const std::string name = "v" + std::to_string(i);
        vars.fields.push_back({Value(i), Var(name.c_str(), i)});
        sum += "+" + name;
    }
    EXPECT_EQ(h.Call("Eval", {sum, Table{{"variables", vars}}})[0], 199 * 200 / 2);
}

}  // namespace
