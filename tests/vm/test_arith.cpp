/*
 * Checks the operator routines for arithmetic, comparison, conversion and concatenation by calling
 * them directly, without bytecode. Operands described as data are pushed onto the stack of a fresh
 * VM, and a routine that may raise an error runs inside Protected, which hands the error back as a
 * code. The result is then read from its stack slot. The table loops set the top back to the base
 * before a case, so slot positions are the same for all cases and old operands do not pile up. The
 * later concatenation tests also watch the string table and the block count, which makes their
 * order of steps matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

#include "operator_cases.h"
#include "vm/numconv.h"
#include "vm_fixture.h"
#include "vm/arith.h"
#include "vm/func.h"
#include "vm/meta.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vstring.h"

namespace {

using namespace vl_operator_cases;

class ArithTest : public vmtest::FreshVm {
protected:

    // Returns a pointer into the VM stack, which holds only as long as the stack is not moved. The
    // tests push a handful of values and keep such pointers across further pushes.
    vlValue* Push(const vlOperandSpec& s) {
        vlValue* slot = L->top;
        switch (s.kind) {
        case vlOperandSpec::Nil: SetNil(slot); break;
        case vlOperandSpec::Number: SetNumber(slot, s.number); break;
        case vlOperandSpec::String: SetString(slot, InternString(L, s.text.data(), s.text.size())); break;
        case vlOperandSpec::Table: SetTable(slot, NewTable(L, 0, 0)); break;
        }
        // The value is stored first and the top moved afterwards, so the live part of the stack
        // never includes an unset slot.
        IncrementTop(L);
        return slot;
    }

    vlValue* PushString(std::string_view s) { return Push(OpStr(s)); }

    // The view points into the VM's string and is good only while that string is alive. The slot
    // must already be known to hold a string, hence the tag checks before most calls.
    std::string_view Text(const vlValue* v) {
        return {StrValue(v)->data(), StrValue(v)->len};
    }

};

// Used for failure messages only. An operator added to the case table without a line here still
// runs but shows up as "?".
const char* OpName(vlOpcode op) {
    switch (op) {
    case OP_ADD: return "ADD";
    case OP_SUB: return "SUB";
    case OP_MUL: return "MUL";
    case OP_DIV: return "DIV";
    case OP_DIVINT: return "DIVINT";
    case OP_MOD: return "MOD";
    case OP_SHL: return "SHL";
    case OP_SHR: return "SHR";
    case OP_BOR: return "BOR";
    case OP_BAND: return "BAND";
    case OP_BXOR: return "BXOR";
    case OP_POW: return "POW";
    case OP_UNM: return "UNM";
    case OP_BNOT: return "BNOT";
    case OP_NOT: return "NOT";
    case OP_EQ: return "EQ";
    case OP_LT: return "LT";
    case OP_LE: return "LE";
    default: return "?";
    }
}

std::string Describe(const vlOperandSpec& s) {
    std::ostringstream out;
    switch (s.kind) {
    case vlOperandSpec::Nil: out << "nil"; break;
    // With 17 digits two different doubles print differently. The default of six would show
    // 2147483647.5 and 2147483648 both as 2.14748e+09.
    case vlOperandSpec::Number: out.precision(17); out << s.number; break;
    case vlOperandSpec::String:
        out << '"';
        for (char ch : s.text) {
            // Plain char may be signed; without this step byte 0xE9 would be negative and print as
            // ffffffe9.
            const auto u = static_cast<unsigned char>(ch);
            // The width applies to one output only and so is set again for each escaped byte, and
            // the base is put back to decimal afterwards.
            if (u < 32 || u >= 127) out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << unsigned(u) << std::dec;
            else out << ch;
        }
        out << '"';
        break;
    case vlOperandSpec::Table: out << "{}"; break;
    }
    return out.str();
}

std::string Describe(const vlOperatorCase& c) {
    return std::string(OpName(c.op)) + " " + Describe(c.b) + " " + Describe(c.c);
}

// ---------------------------------------------------------------------------
// Integer views

TEST(IntegerViews, CornerValues) {
    struct Case {
        double n;
        int32_t i;
        uint32_t u;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The signed view truncates toward zero and clamps at both ends, with NaN going to INT32_MIN.
    // The unsigned view does the same up to 4294967295 for positive numbers, but takes negative
    // ones and NaN through the signed view: -1.5 becomes -1 and then 4294967295, and -1e300
    // becomes INT32_MIN and then 2147483648.
    const Case cases[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {0.5, 0, 0},
        {-0.9, 0, 0},
        {-1.0, -1, 4294967295u},
        {-1.5, -1, 4294967295u},
        {2147483647.0, 2147483647, 2147483647u},
        {2147483647.5, 2147483647, 2147483647u},
        {2147483648.0, 2147483647, 2147483648u},
        {3000000000.7, 2147483647, 3000000000u},
        {4294967295.5, 2147483647, 4294967295u},
        {4294967296.0, 2147483647, 4294967295u},
        {1e300, 2147483647, 4294967295u},
        {-2147483648.0, INT32_MIN, 2147483648u},
        {-2147483648.9, INT32_MIN, 2147483648u},
        {-2147483649.0, INT32_MIN, 2147483648u},
        {-1e300, INT32_MIN, 2147483648u},
        {inf, 2147483647, 4294967295u},
        {-inf, INT32_MIN, 2147483648u},
        {nan, INT32_MIN, 2147483648u},
        {-nan, INT32_MIN, 2147483648u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TruncInt32NaNMin(c.n), c.i) << c.n;
        EXPECT_EQ(TruncUInt32View(c.n), c.u) << c.n;
    }
}

// ---------------------------------------------------------------------------
// The operator table

TEST_F(ArithTest, OperatorCases) {
    for (const vlOperatorCase& c : kCases) {
        SCOPED_TRACE(Describe(c));
        L->top = L->base;
        vlValue* b = Push(c.b);
        vlValue* cv = Push(c.c);
        // The result gets a slot of its own, so writing it cannot disturb an operand; sharing a
        // slot is tested separately below.
        vlValue* ra = Push(OpNil());
        const int code = Protected([&] {
            switch (c.op) {
            case OP_EQ: SetNumber(ra, ValuesEqual(L, b, cv)); break;
            case OP_LT: SetNumber(ra, LessThan(L, b, cv, 1)); break;
            case OP_LE: SetNumber(ra, LessEqual(L, b, cv)); break;
            case OP_NOT: SetNumber(ra, IsFalse(b) ? 1 : 0); break;
            case OP_UNM: Arith(L, ra, b, cv, VL_TM_UNM); break;
            case OP_BNOT: Arith(L, ra, b, cv, VL_TM_BNOT); break;
            // Relies on opcodes and metamethod events having the same order from ADD on: OP_SUB is
            // one past OP_ADD and must map to VL_TM_ADD + 1. An operator inserted into just one of
            // the two lists would shift those after it.
            default: Arith(L, ra, b, cv, VL_TM_ADD + (c.op - OP_ADD)); break;
            }
        });
        EXPECT_EQ(code, c.error);
        // After an error the result slot has no meaning, so it is read only if success was both
        // expected and reached.
        if (c.error == 0 && code == 0) {
            ASSERT_EQ(ra->tt, VL_TNUMBER);
            EXPECT_TRUE(SameNumber(ra->v.n, c.expected)) << "got " << ra->v.n << ", want " << c.expected;
        }
    }
}

TEST_F(ArithTest, ResultSlotMayBeAnOperand) {
    // The result slot may be one of the operands (R(A) = R(B) in bytecode).
    vlValue* a = PushString("20");
    // The left operand is the string "20", so its slot changes type as well: the conversion must
    // be finished before 42 is stored over it.
    vlValue* b = Push(OpNum(22));
    ASSERT_EQ(Protected([&] { Arith(L, a, a, b, VL_TM_ADD); }), 0);
    ASSERT_EQ(a->tt, VL_TNUMBER);
    EXPECT_EQ(a->v.n, 42);
}

// ---------------------------------------------------------------------------
// Comparisons

TEST_F(ArithTest, CompareStringsOrdersAcrossZeroBytes) {
    struct Case {
        std::string_view a, b;
        int sign;
    };
    const Case cases[] = {
        {"", "", 0},
        {"abc", "abc", 0},
        {"a\0b"sv, "a\0b"sv, 0},
        {"", "a", -1},
        {"a", "", 1},
        {"abc", "abd", -1},
        {"\x80", "\x7f", 1},         // bytes are unsigned
        {"a\0"sv, "a", 1},            // equal up to b's end: a is longer
        {"a", "a\0"sv, -1},
        {"a\0b"sv, "a\0c"sv, -1},     // decided in the second segment
        {"a\0\0"sv, "a\0"sv, 1},
        {"a\0\xff"sv, "a\x01"sv, -1}, // the zero byte decides first
    };
    for (const Case& c : cases) {
        L->top = L->base;
        const vlValue* a = PushString(c.a);
        const vlValue* b = PushString(c.b);
        const int r = CompareStrings(StrValue(a), StrValue(b));
        // Only the sign of the comparison is tested, so any positive result counts as 1 and any
        // negative one as -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << Describe(OpStr(c.a)) << " vs " << Describe(OpStr(c.b));
    }
}

TEST_F(ArithTest, LessThanIgnoresLatin1CaseUnlessExact) {
    struct Case {
        std::string_view a, b;
        // The results with the last argument of LessThan at 0 and at 1. For "abc" and "ABD",
        // folding compares abc with abd and gives 1, while the exact order puts 'a' (97) after 'A'
        // (65) and gives 0.
        int folded, exact;
    };
    const Case cases[] = {
        {"abc", "ABD", 1, 0},
        {"ABD", "abc", 0, 1},
        {"abc", "ABC", 0, 0},
        {"ABC", "abc", 0, 1},
        {"\xe9", "\xc9", 0, 0},     // e acute and E acute fold together
        {"\xc9", "\xe9", 0, 1},
        {"\xde", "\xfe", 1, 1},     // thorn: 0xFE is not folded
        {"\xd7", "\xf7", 1, 1},     // the multiplication and division signs stay apart
        {"\xdf", "\xff", 1, 1},
        {"a\0b"sv, "A\0C"sv, 1, 0}, // folding applies in every segment
        {"a", "a\0"sv, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(OpStr(c.a)) + " < " + Describe(OpStr(c.b)));
        L->top = L->base;
        const vlValue* a = PushString(c.a);
        const vlValue* b = PushString(c.b);
        // Starts at -1, which is neither answer, so a result that was never written cannot pass as
        // one.
        int folded = -1, exact = -1;
        ASSERT_EQ(Protected([&] {
                      folded = LessThan(L, a, b, 0);
                      exact = LessThan(L, a, b, 1);
                  }),
                  0);
        EXPECT_EQ(folded, c.folded);
        EXPECT_EQ(exact, c.exact);
    }
}

TEST_F(ArithTest, BooleansAndLightPointersCompare) {
    vlValue t, f, t2, p1, p2, n;
    SetBoolean(&t, 1);
    SetBoolean(&f, 0);
    SetBoolean(&t2, 1);
    // The two locals serve only as two different addresses; what they hold is not looked at.
    SetLightPtr(&p1, &t);
    SetLightPtr(&p2, &f);
    SetNumber(&n, 1);
    int eq1 = -1, eq2 = -1, eq3 = -1;
    ASSERT_EQ(Protected([&] {
                  eq1 = ValuesEqual(L, &t, &t2);
                  eq2 = ValuesEqual(L, &t, &f);
                  eq3 = ValuesEqual(L, &p1, &p2);
              }),
              0);
    EXPECT_EQ(eq1, 1);
    EXPECT_EQ(eq2, 0);
    EXPECT_EQ(eq3, 0);
    // Booleans compare with each other for equality, but not with a number, and they have no order
    // at all.
    EXPECT_EQ(Protected([&] { ValuesEqual(L, &t, &n); }), ERR_WRONGOP);
    EXPECT_EQ(Protected([&] { LessThan(L, &t, &f, 1); }), ERR_WRONGOP);
    EXPECT_TRUE(IsFalse(&f));
    EXPECT_FALSE(IsFalse(&t));
}

// ---------------------------------------------------------------------------
// Conversions

TEST_F(ArithTest, ValueToNumber) {
    vlValue scratch;
    vlValue* num = Push(OpNum(2.5));
    // A number is returned as the same pointer and scratch stays unused. The other convertible
    // values are written to scratch, so a result from there lasts only until the next conversion.
    EXPECT_EQ(ValueToNumber(num, &scratch), num);

    const vlValue* r = ValueToNumber(Push(OpNil()), &scratch);
    ASSERT_EQ(r, &scratch);
    EXPECT_TRUE(SameNumber(r->v.n, 0.0));

    r = ValueToNumber(PushString("$FF"), &scratch);
    ASSERT_EQ(r, &scratch);
    EXPECT_EQ(r->v.n, 255);

    // Null is the only sign of failure here; no error is raised, which is why these calls need no
    // Protected.
    EXPECT_EQ(ValueToNumber(PushString("abc"), &scratch), nullptr);
    EXPECT_EQ(ValueToNumber(Push(OpTable()), &scratch), nullptr);
}

TEST_F(ArithTest, ValueToStringConvertsInPlace) {
    vlValue* nil = Push(OpNil());
    vlValue* big = Push(OpNum(1e14));
    vlValue* tenth = Push(OpNum(0.1));
    vlValue* str = PushString("x");
    vlValue* table = Push(OpTable());
    // Copies taken before the calls, since a conversion works on the slot itself and would leave
    // nothing to compare with.
    const vlValue tableBefore = *table;
    const vlValue strBefore = *str;

    ASSERT_EQ(ValueToString(L, nil), 1);
    ASSERT_EQ(nil->tt, VL_TSTRING);
    EXPECT_EQ(Text(nil), "");
    ASSERT_EQ(ValueToString(L, big), 1);
    EXPECT_EQ(Text(big), "1e+14");
    ASSERT_EQ(ValueToString(L, tenth), 1);
    EXPECT_EQ(Text(tenth), "0.1");
    EXPECT_EQ(ValueToString(L, str), 1);
    EXPECT_TRUE(RawEqualValues(str, &strBefore));
    // A refused value gives 0 and must stay as it was.
    EXPECT_EQ(ValueToString(L, table), 0);
    EXPECT_TRUE(RawEqualValues(table, &tableBefore));
}

// ---------------------------------------------------------------------------
// Concatenation

TEST_F(ArithTest, ConcatCases) {
    for (const vlConcatCase& c : kConcatCases) {
        std::string what;
        for (int i = 0; i < c.count; i++) what += Describe(c.items[i]) + " ";
        SCOPED_TRACE(what);
        L->top = L->base;
        vlValue* first = nullptr;
        for (int i = 0; i < c.count; i++) {
            vlValue* slot = Push(c.items[i]);
            // The joined string replaces the first operand, so this is the slot to check
            // afterwards.
            if (i == 0) first = slot;
        }
        // ConcatValues takes the position of the last operand counted from the base, not a
        // pointer: three operands starting at the base end at 2.
        const int last = int(L->top - L->base) - 1;
        const int code = Protected([&] { ConcatValues(L, c.count, last); });
        EXPECT_EQ(code, c.error);
        if (c.error == 0 && code == 0) {
            ASSERT_EQ(first->tt, VL_TSTRING);
            EXPECT_EQ(Text(first), c.expected);
            // The result is the interned string of those bytes.
            EXPECT_EQ(StrValue(first), InternString(L, c.expected.data(), c.expected.size()));
        }
    }
}

// ConcatValues leaves string forms behind in the operand slots: 7, nil and 8 end up as "78", ""
// and "8". ConcatResult is tested below for not doing this.
TEST_F(ArithTest, ConcatConvertsOperandsInTheirSlots) {
    vlValue* a = Push(OpNum(7));
    vlValue* b = Push(OpNil());
    vlValue* c = Push(OpNum(8));
    ASSERT_EQ(Protected([&] { ConcatValues(L, 3, 2); }), 0);
    EXPECT_EQ(Text(a), "78");
    ASSERT_EQ(b->tt, VL_TSTRING);
    EXPECT_EQ(Text(b), "");
    ASSERT_EQ(c->tt, VL_TSTRING);
    EXPECT_EQ(Text(c), "8");
}

TEST_F(ArithTest, ConcatOnlyTouchesItsRun) {
    vlValue* outside = Push(OpNum(1));
    vlValue* a = PushString("x");
    Push(OpNum(2));
    // Two operands ending at position 2 are slots 1 and 2, so the number in slot 0 must keep its
    // type.
    ASSERT_EQ(Protected([&] { ConcatValues(L, 2, 2); }), 0);
    EXPECT_EQ(Text(a), "x2");
    EXPECT_EQ(outside->tt, VL_TNUMBER);
}

// The total length is summed in 64 bits: two pieces whose 32-bit sum wraps
// below the limit must still be refused before anything is allocated.
TEST_F(ArithTest, ConcatRefusesResultsBeyondTheLimit) {
    // Twice this plus the one byte of "a" is 8589934581, which does not fit 32 bits.
    constexpr uint32_t kHuge = 4294967290u;
    // Allocated outside the VM with room for little more than the header, so nothing may read the
    // characters its length promises.
    auto* fake = static_cast<vlString*>(std::calloc(1, sizeof(vlString) + 2));
    ASSERT_NE(fake, nullptr);
    fake->type = VL_TSTRING;
    fake->len = kHuge;   // only the length is read before the check
    vlValue* f1 = Push(OpNil());
    vlValue* f2 = Push(OpNil());
    SetString(f1, fake);
    SetString(f2, fake);
    PushString("a");
    EXPECT_EQ(Protected([&] { ConcatValues(L, 3, 2); }), ERR_INTERNAL);
    // Takes the slots that point to the block off the live stack before the block is freed.
    L->top = L->base;
    std::free(fake);
}

// ConcatResult, the CONCAT instruction's concatenation, gives every result
// ConcatValues gives, interned, and leaves the joined numbers and nils as
// they were in their slots; a number is interned on its own only when it
// is the whole result.
TEST_F(ArithTest, ConcatResultJoinsWithoutConvertingTheOperands) {
    for (const vlConcatCase& c : kConcatCases) {
        L->top = L->base;
        vlValue* slots[4];
        for (int i = 0; i < c.count; i++) slots[i] = Push(c.items[i]);
        // The stack was just emptied, so the last operand is at count - 1.
        const int code = Protected([&] { ConcatResult(L, c.count, c.count - 1); });
        EXPECT_EQ(code, c.error) << c.expected;
        if (c.error != 0 || code != 0) continue;
        ASSERT_EQ(slots[0]->tt, VL_TSTRING);
        EXPECT_EQ(Text(slots[0]), c.expected);
        EXPECT_EQ(StrValue(slots[0]), InternString(L, c.expected.data(), c.expected.size()));
    }
    // Searches the string table by content. InternString cannot be used for this question, because
    // asking it would create the string.
    auto interned = [&](std::string_view text) {
        const vlStringTable& st = L->G->strt;
        for (int i = 0; i < st.size; i++) {
            const vlString* o = st.slots[i] != 0 ? StringInSlot(st.slots[i]) : nullptr;
            if (o != nullptr && std::string_view(o->data(), o->len) == text) return true;
        }
        return false;
    };
    L->top = L->base;
    vlValue* a = PushString("x");
    vlValue* b = Push(OpNum(7));
    vlValue* n = Push(OpNil());
    vlValue* d = Push(OpNum(0.5));
    ASSERT_EQ(Protected([&] { ConcatResult(L, 4, 3); }), 0);
    EXPECT_EQ(Text(a), "x70.5");
    EXPECT_EQ(b->tt, VL_TNUMBER);
    EXPECT_EQ(n->tt, VL_TNIL);
    EXPECT_EQ(d->tt, VL_TNUMBER);
    // The joined text contains 0.5, but no separate string for it may have been made on the way.
    EXPECT_FALSE(interned("0.5"));
    L->top = L->base;
    Push(OpNum(-0.0));
    // The nil adds no characters, so the number alone is the whole result, including the sign of
    // its zero.
    Push(OpNil());
    ASSERT_EQ(Protected([&] { ConcatResult(L, 2, 1); }), 0);
    EXPECT_EQ(Text(L->base), "-0");
    L->top = L->base;
}

// A handler still gets the first operand converted.
TEST_F(ArithTest, ConcatResultHandsTheHandlerTheConvertedFirstOperand) {
    vlTable* meta = NewTable(L, 0, 0);
    vlNativeClosure* h = NewNativeClosure(L, 0);
    // A lambda without captures, since the closure stores a plain function pointer. It reports
    // what it saw through its result, 42 for the string "1" and 0 otherwise, then pushes that
    // value and returns the number of results.
    h->f = [](vlState* S) {
        const bool converted = S->base[0].tt == VL_TSTRING && std::string_view(StrValue(S->base)->data()) == "1";
        SetNumber(S->top, converted ? 42 : 0);
        S->top++;
        return 1;
    };
    const vlValue name = Str("__concat");
    SetClosure(TableSet(L, meta, &name), h);
    vlTable* t = NewTable(L, 0, 0);
    t->metatable = meta;
    L->top = L->base;
    Push(OpNum(1));
    // Stored by hand because Push with OpTable() would create another table without this handler.
    SetTable(L->top, t);
    IncrementTop(L);
    ASSERT_EQ(Protected([&] { ConcatResult(L, 2, 1); }), 0);
    EXPECT_EQ(L->base[0].tt, VL_TNUMBER);
    EXPECT_EQ(L->base[0].v.n, 42);
    L->top = L->base;
}

// Results longer than the scratch size are built in a string of their own:
// a new one is interned, and one that exists already is found and the new
// block given back, so the byte count is as before.
TEST_F(ArithTest, LongConcatResultsAreInternedOnce) {
    // Together with "tail12" this makes 306 bytes, enough to leave the short path.
    const std::string left(300, 'a');
    L->top = L->base;
    PushString(left);
    PushString("tail");
    Push(OpNum(12));
    ASSERT_EQ(Protected([&] { ConcatResult(L, 3, 2); }), 0);
    vlString* first = StrValue(L->base);
    EXPECT_EQ(Text(L->base), left + "tail12");
    EXPECT_EQ(first, InternString(L, (left + "tail12").data(), left.size() + 6));

    // Taken after the first result exists, so the later difference counts only new strings.
    const uint32_t strings = L->G->strt.nuse;
    L->top = L->base + 1;   // the result stays alive in slot 0
    PushString(left);
    // The same 306 bytes cut at another place: "tail1" and 2 instead of "tail" and 12. The result
    // must therefore be the very string found in slot 0.
    PushString("tail1");
    Push(OpNum(2));
    const uint64_t pushed = L->G->nblocks;
    // Position 3 and not 2, because slot 0 holds the earlier result and the three operands fill
    // slots 1 to 3.
    ASSERT_EQ(Protected([&] { ConcatValues(L, 3, 3); }), 0);
    EXPECT_EQ(StrValue(L->base + 1), first);
    EXPECT_EQ(L->G->strt.nuse, strings + 2);   // "tail1" and "2" (converted in its slot)
    L->top = L->base + 1;
    PushString(left);
    PushString("tail1");
    Push(OpNum(2));
    // Read after the operands are in place, so any difference across the next call comes from the
    // concatenation itself. It has to be zero, as the block built for a result that already exists
    // is given back.
    const uint64_t again = L->G->nblocks;
    ASSERT_EQ(Protected([&] { ConcatResult(L, 3, 3); }), 0);
    EXPECT_EQ(StrValue(L->base + 1), first);
    EXPECT_EQ(L->G->nblocks, again);
    EXPECT_GE(again, pushed);
    L->top = L->base;
}

}  // namespace
