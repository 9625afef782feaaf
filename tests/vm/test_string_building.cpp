// Building strings: the concatenation the CONCAT instruction uses (numbers
// written into the result as text, each piece copied once, long results
// built in their own string), number-to-text, and the byte count behind it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "operator_cases.h"
#include "test_execute_util.h"
#include "vm/arith.h"
#include "vm/meta.h"

namespace {

using namespace vl_operator_cases;
using exectest::ExecTest;

class StringBuildTest : public ExecTest {
protected:
    vlValue* Push(const vlOperandSpec& s) {
        vlValue* slot = L->top;
        switch (s.kind) {
        case vlOperandSpec::Nil: SetNil(slot); break;
        case vlOperandSpec::Number: SetNumber(slot, s.number); break;
        case vlOperandSpec::String: SetString(slot, InternString(L, s.text.data(), s.text.size())); break;
        case vlOperandSpec::Table: SetTable(slot, NewTable(L, 0, 0)); break;
        }
        IncrementTop(L);
        return slot;
    }
    static std::string_view Text(const vlValue* v) { return {StrValue(v)->data(), StrValue(v)->len}; }
};

// ConcatResult gives every result ConcatValues gives, interned, and leaves
// the joined numbers and nils as they were in their slots.
TEST_F(StringBuildTest, ConcatResultJoinsWithoutConvertingTheOperands) {
    for (const vlConcatCase& c : kConcatCases) {
        L->top = L->base;
        vlValue* slots[4];
        for (int i = 0; i < c.count; i++) slots[i] = Push(c.items[i]);
        const int code = Protected([&] { ConcatResult(L, c.count, c.count - 1); });
        EXPECT_EQ(code, c.error) << c.expected;
        if (c.error != 0 || code != 0) continue;
        ASSERT_EQ(slots[0]->tt, VL_TSTRING);
        EXPECT_EQ(Text(slots[0]), c.expected);
        EXPECT_EQ(StrValue(slots[0]), InternString(L, c.expected.data(), c.expected.size()));
    }
    L->top = L->base;
    vlValue* a = Push(OpStr("x"));
    vlValue* b = Push(OpNum(7));
    vlValue* n = Push(OpNil());
    vlValue* d = Push(OpNum(0.5));
    ASSERT_EQ(Protected([&] { ConcatResult(L, 4, 3); }), 0);
    EXPECT_EQ(Text(a), "x70.5");
    EXPECT_EQ(b->tt, VL_TNUMBER);
    EXPECT_EQ(n->tt, VL_TNIL);
    EXPECT_EQ(d->tt, VL_TNUMBER);
    // No string "7" or "0.5" of their own was made.
    auto interned = [&](const char* text) {
        const vlStringTable& st = L->G->strt;
        const size_t len = std::strlen(text);
        for (int i = 0; i < st.size; i++) {
            for (vlGCHeader* o = st.hash[i]; o != nullptr; o = o->next) {
                const auto* s = static_cast<vlString*>(o);
                if (s->len == len && std::memcmp(s->data(), text, len) == 0) return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(interned("0.5"));
    // A number that is the whole result is a string of its own.
    L->top = L->base;
    Push(OpNum(-0.0));
    Push(OpNil());
    ASSERT_EQ(Protected([&] { ConcatResult(L, 2, 1); }), 0);
    EXPECT_EQ(Text(L->base), "-0");
    EXPECT_TRUE(interned("-0"));
}

// A handler still sees the first operand converted.
TEST_F(StringBuildTest, ConcatResultHandsTheHandlerTheConvertedFirstOperand) {
    static vlValue seen[2];
    vlTable* meta = NewTable(L, 0, 0);
    vlValue mv;
    SetTable(&mv, meta);
    const vlValue name = StringValue("__concat");
    *TableSet(L, meta, &name) = NativeValue([](vlState* S) {
        seen[0] = S->base[0];
        seen[1] = S->base[1];
        SetNumber(S->top, 42);
        S->top++;
        return 1;
    });
    vlTable* t = NewTable(L, 0, 0);
    t->metatable = meta;
    L->top = L->base;
    Push(OpNum(1));
    vlValue* tv = L->top;
    SetTable(tv, t);
    IncrementTop(L);
    ASSERT_EQ(Protected([&] { ConcatResult(L, 2, 1); }), 0);
    ASSERT_EQ(seen[0].tt, VL_TSTRING);
    EXPECT_EQ(Text(&seen[0]), "1");
    EXPECT_EQ(seen[1].tt, VL_TTABLE);
    EXPECT_EQ(L->base[0].v.n, 42);
}

// Results longer than the scratch size are built in a string of their own:
// a new one is interned, and one that exists already is found and the new
// block given back, so the byte count is as before.
TEST_F(StringBuildTest, LongResultsAreInternedOnce) {
    const std::string left(300, 'a');
    const std::string right = "tail";
    L->top = L->base;
    Push(OpStr(left));
    Push(OpStr(right));
    Push(OpNum(12));
    ASSERT_EQ(Protected([&] { ConcatResult(L, 3, 2); }), 0);
    vlString* first = StrValue(L->base);
    EXPECT_EQ(Text(L->base), left + right + "12");
    EXPECT_EQ(first, InternString(L, (left + right + "12").data(), left.size() + right.size() + 2));

    const uint64_t before = L->G->nblocks;
    const uint32_t strings = L->G->strt.nuse;
    L->top = L->base + 1;   // keep the result alive in slot 0
    Push(OpStr(left));
    Push(OpStr(right + "1"));
    Push(OpNum(2));
    const uint64_t pushed = L->G->nblocks;
    ASSERT_EQ(Protected([&] { ConcatResult(L, 3, 3); }), 0);
    EXPECT_EQ(StrValue(L->base + 1), first);
    EXPECT_EQ(L->G->nblocks, pushed);
    EXPECT_EQ(L->G->strt.nuse, strings + 1);   // only "tail1" is new
    EXPECT_GE(pushed, before);
}

// The interpreter's CONCAT: a long string built piece by piece, with
// numbers and nil among the pieces, gives the same text as built here.
TEST_F(StringBuildTest, ConcatInstructionBuildsLongStrings) {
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
    // The operand registers are the compiler's temporaries: the digit is
    // left a number.
    EXPECT_EQ(Num(1), 9);
}

// Integers up to 14 digits take their own road to text; it must agree with
// "%.14g" everywhere, most of all at its edges.
TEST(NumberText, IntegersMatchPrintf) {
    const double cases[] = {0,   -0.0, 1,     -1,    9,     10,    -10,          99,  100,
                            12345678901234.0, -12345678901234.0, 99999999999999.0,
                            -99999999999999.0, 1e14, -1e14, 1e14 - 1, 4294967296.0, 2147483648.0,
                            1e13,  1e13 + 1, 0.5, -0.5, 12345.5, 1e15, 123456789012345.0};
    char buf[VL_NUMBUF_SIZE];
    char ref[64];
    for (double n : cases) {
        const int len = FormatNumber(n, buf);
        std::snprintf(ref, sizeof ref, "%.14g", n);
        EXPECT_STREQ(buf, ref) << n;
        EXPECT_EQ(len, int(std::strlen(ref)));
    }
    for (double n = 1; n < 1e14; n = n * 3 + 1) {
        FormatNumber(n, buf);
        std::snprintf(ref, sizeof ref, "%.14g", n);
        EXPECT_STREQ(buf, ref);
        FormatNumber(-n, buf);
        std::snprintf(ref, sizeof ref, "%.14g", -n);
        EXPECT_STREQ(buf, ref);
    }
}

}  // namespace
