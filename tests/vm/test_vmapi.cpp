// The native interface: index resolution, queries and conversions, pushes,
// tables and metatables, upvalues, calls, loading and collector control.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "call_test_util.h"
#include "vm/chunk.h"
#include "vm/gc.h"
#include "vm/plugin_vm_table.h"
#include "vm/vmapi.h"

namespace {

// Tests built on this fixture push values on L, call the interface and then usually check vmGetTop
// as well as the result, because a function's stack effect is part of its contract. Native
// functions run in their own frame and cannot use the fixture, so they hand back what they saw
// through file-level variables such as gSeen, gErrfuncInside and gNativeArg.
class VmApiTest : public calltest::VmTest {
protected:
    // Reading a nil or a number this way turns the slot itself into a string, so check a slot's
    // type before calling this. The length comes from vmStrLen, which keeps embedded zero bytes,
    // and "<null>" tells a null result from an empty string.
    std::string StringAt(int index) {
        const char* s = vmToString(L, index);
        return s != nullptr ? std::string(s, vmStrLen(L, index)) : std::string("<null>");
    }
};

// ---------------------------------------------------------------------------
// Index resolution

enum class Expect { Number, Text, Registry, Globals, Nil, Absent };

// The number is compared only in Number rows and the text only in Text rows. Other rows carry 0
// and nullptr as fillers.
struct IndexCase {
    int index;
    Expect expect;
    double number;
    const char* text;
};

// Inside a native closure with upvalues 10 and "up2", called with the
// arguments 1, "two" and nil.
constexpr IndexCase kIndexCases[] = {
    {1, Expect::Number, 1, nullptr},
    {2, Expect::Text, 0, "two"},
    {3, Expect::Nil, 0, nullptr},
    {4, Expect::Absent, 0, nullptr},
    {100, Expect::Absent, 0, nullptr},
    {-1, Expect::Nil, 0, nullptr},
    {-2, Expect::Text, 0, "two"},
    {-3, Expect::Number, 1, nullptr},
    {VL_REGISTRYINDEX, Expect::Registry, 0, nullptr},
    {VL_GLOBALSINDEX, Expect::Globals, 0, nullptr},
    {VL_UPVALUEINDEX(1), Expect::Number, 10, nullptr},
    {VL_UPVALUEINDEX(2), Expect::Text, 0, "up2"},
    {VL_UPVALUEINDEX(3), Expect::Absent, 0, nullptr},
    {VL_UPVALUEINDEX(5000), Expect::Absent, 0, nullptr},
};

// What one index looked like from inside the native frame. The text is a copy because the test
// compares it after that frame and its arguments are gone.
struct Seen {
    int type;
    double number;
    std::string text;
    const void* pointer;
};
std::vector<Seen> gSeen;
double gReplacedUpvalue;

// Records one entry per row in table order, so gSeen[i] belongs to kIndexCases[i]. It only
// collects, and the test does the comparing once the call has returned.
int InspectIndices(vlState* L) {
    gSeen.clear();
    for (const IndexCase& c : kIndexCases) {
        // Braced initializers are evaluated left to right, so the type is read before the number
        // and pointer queries touch the slot.
        Seen s{vmType(L, c.index), vmToNumber(L, c.index), "", vmToPointer(L, c.index)};
        // Only strings are read as text. vmToString would convert a number in its slot, and index
        // 1 is the same slot as -3, so a later row would then find a string where it expects a
        // number.
        if (s.type == VL_TSTRING) s.text = vmToString(L, c.index);
        gSeen.push_back(s);
    }
    // Writes through an upvalue pseudo-index reach the closure.
    vmPushNumber(L, 77);
    // Pops 77 into the first upvalue. This has to follow the loop, where a row still expects that
    // upvalue to be 10.
    vmReplace(L, VL_UPVALUEINDEX(1));
    vmPushValue(L, VL_UPVALUEINDEX(1));
    gReplacedUpvalue = vmToNumber(L, -1);
    return 0;
}

// The two upvalues are pushed first because creating the closure pops them. The three arguments
// then go above the closure, where vmCall expects them.
TEST_F(VmApiTest, IndicesResolveToFrameSlotsPseudoTablesAndUpvalues) {
    vmPushNumber(L, 10);
    vmPushString(L, "up2");
    vmPushNativeClosure(L, InspectIndices, 2);
    vmPushNumber(L, 1);
    vmPushString(L, "two");
    vmPushNil(L);
    ASSERT_EQ(vmCall(L, 3, 0), 0);
    ASSERT_EQ(gSeen.size(), std::size(kIndexCases));
    for (size_t i = 0; i < gSeen.size(); i++) {
        const IndexCase& c = kIndexCases[i];
        const Seen& s = gSeen[i];
        // All rows share the assertions below, so a failure has to name the index it came from.
        SCOPED_TRACE(c.index);
        switch (c.expect) {
        case Expect::Number:
            EXPECT_EQ(s.type, VL_TNUMBER);
            EXPECT_EQ(s.number, c.number);
            break;
        case Expect::Text:
            EXPECT_EQ(s.type, VL_TSTRING);
            EXPECT_EQ(s.text, c.text);
            break;
        case Expect::Registry:
            EXPECT_EQ(s.type, VL_TTABLE);
            // The registry and the globals are both tables, so only the identity of the object
            // tells them apart.
            EXPECT_EQ(s.pointer, L->G->registry.v.gc);
            break;
        case Expect::Globals:
            EXPECT_EQ(s.type, VL_TTABLE);
            EXPECT_EQ(s.pointer, L->globals.v.gc);
            break;
        case Expect::Nil: EXPECT_EQ(s.type, VL_TNIL); break;
        // Absent is not the same as nil. With three arguments, index 3 holds a pushed nil and
        // reports VL_TNIL, while index 4 is beyond the top and reports VL_TNONE.
        case Expect::Absent:
            EXPECT_EQ(s.type, VL_TNONE);
            EXPECT_EQ(s.number, 0);
            EXPECT_EQ(s.pointer, nullptr);
            break;
        }
    }
    EXPECT_EQ(gReplacedUpvalue, 77);
    // Outside a native closure an upvalue pseudo-index is absent.
    EXPECT_EQ(vmType(L, VL_UPVALUEINDEX(1)), VL_TNONE);
    EXPECT_EQ(vmGetTop(L), 0);
}

TEST_F(VmApiTest, StackManipulation) {
    for (int i = 1; i <= 5; i++) vmPushNumber(L, i);
    // Spells the stack from bottom to top, one character a slot: the digit of a number, or an
    // underscore for anything else. It works for the values 0 to 9 only.
    auto order = [&] {
        std::string s;
        for (int i = 1; i <= vmGetTop(L); i++)
            s += vmType(L, i) == VL_TNUMBER ? char('0' + int(vmToNumber(L, i))) : '_';
        return s;
    };
    vmInsert(L, 2);          // 5 moves to slot 2
    EXPECT_EQ(order(), "15234");
    vmRemove(L, 1);
    EXPECT_EQ(order(), "5234");
    // Negative indices count down from the top. In 5234, -1 is 4, -2 is 3 and -3 is 2, so a copy
    // of the 2 is pushed.
    vmPushValue(L, -3);
    EXPECT_EQ(order(), "52342");
    // Replace pops the top value and writes it over the given slot: the copied 2 overwrites the 5,
    // which turns 52342 into 2234.
    vmReplace(L, 1);
    EXPECT_EQ(order(), "2234");
    // A negative argument n sets the top to top + n + 1, so -2 takes four values to three. The
    // other tests use vmSetTop(L, -2) as their way to pop one value.
    vmSetTop(L, -2);         // pops one
    EXPECT_EQ(order(), "223");
    vmSetTop(L, 5);          // new slots nil
    EXPECT_EQ(order(), "223__");
    vmSetTop(L, -1);         // leaves it
    EXPECT_EQ(vmGetTop(L), 5);
    vmSetTop(L, 0);
    EXPECT_EQ(vmGetTop(L), 0);
}

// ---------------------------------------------------------------------------
// Queries and conversions

TEST_F(VmApiTest, NilReadsAsZeroAndEmptyTextAbsentAsNothing) {
    // The string check comes last in this group because it rewrites slot 1. Queries placed after
    // it would no longer be looking at nil.
    vmPushNil(L);
    vmPushNumber(L, 5);
    EXPECT_EQ(vmIsNumber(L, 1), 1);
    EXPECT_EQ(vmToNumber(L, 1), 0);
    EXPECT_EQ(vmIsString(L, 1), 0);
    EXPECT_EQ(vmToBoolean(L, 1), 0);
    EXPECT_EQ(StringAt(1), "");
    EXPECT_EQ(vmType(L, 1), VL_TSTRING);   // converted in place

    // Two values are on the stack, so index 3 is just past the top. The reads must neither fail
    // nor create the slot, hence the final check that the top is still 2.
    EXPECT_EQ(vmType(L, 3), VL_TNONE);
    EXPECT_STREQ(vmTypeName(L, vmType(L, 3)), "no value");
    EXPECT_EQ(vmIsNumber(L, 3), 0);
    EXPECT_EQ(vmToNumber(L, 3), 0);
    EXPECT_EQ(vmToString(L, 3), nullptr);
    EXPECT_EQ(vmStrLen(L, 3), 0u);
    EXPECT_EQ(vmToBoolean(L, 3), 0);
    EXPECT_EQ(vmGetTop(L), 2);
}

TEST_F(VmApiTest, ToStringConvertsNumbersInPlace) {
    // The figures pin the number format. 0.1 must not come out as 0.10000000000000001, which full
    // 17-digit precision would give, and 1e15 must already be in exponent form.
    const struct {
        double n;
        const char* text;
    } cases[] = {{3, "3"}, {0.1, "0.1"}, {1e15, "1e+15"}, {-2.5, "-2.5"}};
    for (const auto& c : cases) {
        vmPushNumber(L, c.n);
        EXPECT_EQ(StringAt(-1), c.text);
        EXPECT_EQ(vmType(L, -1), VL_TSTRING) << c.text;
        vmSetTop(L, -2);
    }
    vmPushNumber(L, 12345);
    EXPECT_EQ(vmStrLen(L, -1), 5u);        // converts as well
    EXPECT_EQ(vmType(L, -1), VL_TSTRING);

    // A table has no text form, so both queries report nothing and the slot keeps its type, unlike
    // the number above.
    vmNewTable(L);
    EXPECT_EQ(vmToString(L, -1), nullptr);
    EXPECT_EQ(vmStrLen(L, -1), 0u);
    EXPECT_EQ(vmType(L, -1), VL_TTABLE);   // unchanged
}

TEST_F(VmApiTest, ToBooleanCountsOnlyNilAndFalseAsFalse) {
    // Zero and the empty string count as true here, unlike zero in C. A pushed boolean is true for
    // any nonzero argument, as 42 shows.
    vmPushNumber(L, 0);
    vmPushString(L, "");
    vmPushBoolean(L, 0);
    vmPushBoolean(L, 42);
    EXPECT_EQ(vmToBoolean(L, 1), 1);
    EXPECT_EQ(vmToBoolean(L, 2), 1);
    EXPECT_EQ(vmToBoolean(L, 3), 0);
    EXPECT_EQ(vmToBoolean(L, 4), 1);
}

// Says yes without looking at its operands, so when two distinct tables compare equal the answer
// can only have come from this handler.
int EqualityHandler(vlState* L) {
    vmPushBoolean(L, 1);
    return 1;
}

TEST_F(VmApiTest, EqualityNeedsTheSameTagsAndHonoursHandlers) {
    vmPushNil(L);
    vmPushNumber(L, 0);
    EXPECT_EQ(vmEqual(L, 1, 2), 0);        // the interpreter would say equal
    EXPECT_EQ(vmRawEqual(L, 1, 2), 0);
    EXPECT_EQ(vmEqual(L, 1, 5), 0);        // absent
    vmSetTop(L, 0);

    // Two tables sharing a metatable whose "__eq" says yes.
    vmNewTable(L);
    vmNewTable(L);
    // The third table becomes the metatable of the first two.
    vmNewTable(L);
    vmPushString(L, "__eq");
    vmPushNativeClosure(L, EqualityHandler, 0);
    vmRawSet(L, 3);
    // vmSetMetatable pops the metatable, so it is needed twice: the copy goes to table 1 and the
    // original in slot 3 goes to table 2. That leaves just the two tables for the final top check.
    vmPushValue(L, 3);
    vmSetMetatable(L, 1);
    vmSetMetatable(L, 2);
    EXPECT_EQ(vmEqual(L, 1, 2), 1);
    EXPECT_EQ(vmRawEqual(L, 1, 2), 0);
    EXPECT_EQ(vmRawEqual(L, 1, 1), 1);
    EXPECT_EQ(vmGetTop(L), 2);
}

TEST_F(VmApiTest, CompareValuesTakesACaseFlag) {
    vmPushString(L, "abc");
    vmPushString(L, "ABD");
    // The result says whether the first value sorts before the second. With flag 0 case is ignored
    // and "abc" comes before "abd". With flag 1 the bytes decide, and 'A' (65) comes before 'a'
    // (97), so the answers swap.
    EXPECT_EQ(CompareValues(L, 1, 2, 0), 1);
    EXPECT_EQ(CompareValues(L, 2, 1, 0), 0);
    EXPECT_EQ(CompareValues(L, 1, 2, 1), 0);   // upper case sorts first
    EXPECT_EQ(CompareValues(L, 2, 1, 1), 1);
    EXPECT_EQ(CompareValues(L, 1, 3, 1), 0);   // absent
    // Slot 3, absent in the check above and answered with 0, holds a number from here on. The
    // mixed comparison at the end therefore pairs a string with a number and raises.
    vmPushNumber(L, 1);
    vmPushNumber(L, 2);
    EXPECT_EQ(CompareValues(L, 3, 4, 0), 1);
    EXPECT_EQ(CompareValues(L, 4, 3, 0), 0);
    // Mixed types raise as the interpreter's comparison does.
    EXPECT_NE(Protected([&] { CompareValues(L, 1, 3, 0); }), 0);
}

TEST_F(VmApiTest, PointersUserdataAndThreads) {
    int marker = 0;
    vmPushLightPointer(L, &marker);
    void* payload = vmNewUserdata(L, 24);
    std::memset(payload, 0xAB, 24);        // the payload is writable
    vlState* thread = vmNewThread(L);
    vmNewTable(L);
    vmPushNumber(L, 1);
    EXPECT_EQ(vmToUserdata(L, 1), &marker);
    // A light pointer yields the pointer itself, while a full userdata yields the address of its
    // payload, the same one vmNewUserdata returned.
    EXPECT_EQ(vmToPointer(L, 1), &marker);
    EXPECT_EQ(vmToUserdata(L, 2), payload);
    EXPECT_EQ(vmToPointer(L, 2), payload);
    EXPECT_EQ(vmIsUserdata(L, 1) + vmIsUserdata(L, 2), 2);
    EXPECT_EQ(vmToThread(L, 3), thread);
    EXPECT_EQ(vmToPointer(L, 3), thread);
    // L->top points one past the last value. With five values pushed, top[-1] is the number in
    // slot 5 and top[-2] is the table in slot 4.
    EXPECT_EQ(vmToPointer(L, 4), L->top[-2].v.gc);
    EXPECT_EQ(vmToPointer(L, 5), nullptr);
    EXPECT_EQ(vmToUserdata(L, 5), nullptr);
    EXPECT_EQ(vmToThread(L, 4), nullptr);
    EXPECT_EQ(thread->globals.v.gc, L->globals.v.gc);   // shares the globals
}

// ---------------------------------------------------------------------------
// Stack room

TEST_F(VmApiTest, CheckStackLimitsAFrameTo2048Slots) {
    // The limit covers the values already in the frame plus the request: 48 + 2000 = 2048 is
    // granted and 48 + 2001 = 2049 is refused. The last row asks for the largest 32-bit int.
    const struct {
        int values;
        int request;
        int ok;
    } cases[] = {{0, 2048, 1}, {0, 2049, 0}, {48, 2000, 1}, {48, 2001, 0}, {0, 0x7fffffff, 0}};
    for (const auto& c : cases) {
        // Shrinks the frame or fills it with nils, so each row starts with exactly its own count
        // of values.
        vmSetTop(L, c.values);
        EXPECT_EQ(vmCheckStack(L, c.request), c.ok) << c.values << " + " << c.request;
    }
    // The room granted is real and the frame's top covers it.
    vmSetTop(L, 0);
    ASSERT_EQ(vmCheckStack(L, 2048), 1);
    EXPECT_GE(L->ci->top, L->top + 2048);
    // Filling every granted slot shows that the space exists. The values run from 0 to 2047, so
    // the last one read back is 2047, and the full frame then refuses even one more slot.
    for (int i = 0; i < 2048; i++) vmPushNumber(L, i);
    EXPECT_EQ(vmToNumber(L, -1), 2047);
    EXPECT_EQ(vmCheckStack(L, 1), 0);
}

// ---------------------------------------------------------------------------
// Pushing

TEST_F(VmApiTest, PushStringsAndFormats) {
    // A null C string is pushed as nil, not as an empty string, so the push still adds one value.
    vmPushString(L, nullptr);
    EXPECT_EQ(vmType(L, -1), VL_TNIL);
    vmPushString(L, "text");
    EXPECT_EQ(StringAt(-1), "text");
    // The explicit length carries the string past its embedded zero. The expected value needs a
    // length too, because building it from the literal alone would stop at "a".
    vmPushLString(L, "a\0b", 3);
    EXPECT_EQ(StringAt(-1), std::string("a\0b", 3));
    // The formatted text is returned and also left on the stack, which is why four values are
    // counted next.
    EXPECT_STREQ(vmPushFString(L, "%s=%d", "n", 12), "n=12");
    EXPECT_EQ(vmGetTop(L), 4);
    PushStringNoGC(L, "x");
    NewTableNoGC(L);
    EXPECT_EQ(vmType(L, -2), VL_TSTRING);
    EXPECT_EQ(vmType(L, -1), VL_TTABLE);
}

TEST_F(VmApiTest, ConcatJoinsTheTopValues) {
    // Joining no values pushes an empty string, so the call adds one slot. Joining one value
    // leaves it as it is, and joining more replaces them with a single result.
    vmConcat(L, 0);
    EXPECT_EQ(vmGetTop(L), 1);
    EXPECT_EQ(StringAt(1), "");
    vmPushString(L, "a");
    vmPushNumber(L, 1.5);
    vmPushNil(L);
    vmPushString(L, "z");
    vmConcat(L, 1);                        // nothing
    EXPECT_EQ(vmGetTop(L), 5);
    // The number joins as its text and the nil adds nothing, giving "a1.5z". Four values become
    // one, so the top goes from 5 to 2.
    vmConcat(L, 4);
    EXPECT_EQ(vmGetTop(L), 2);
    EXPECT_EQ(StringAt(2), "a1.5z");
}

// Returns the closure's upvalues followed by their count, so a closure with two upvalues gives
// three results. The returned n + 1 tells the caller how many values to take from the top.
int PushUpvaluesTwice(vlState* L) {
    const int n = vmPushUpvalues(L);
    vmPushNumber(L, n);
    return n + 1;
}

TEST_F(VmApiTest, NativeClosuresHoldUpvalues) {
    vmPushString(L, "first");
    vmPushNumber(L, 2);
    vmPushNativeClosure(L, PushUpvaluesTwice, 2);
    EXPECT_EQ(vmGetTop(L), 1);             // the upvalues were popped
    EXPECT_EQ(vmIsNativeFunction(L, 1), 1);
    EXPECT_EQ(vmToNativeFunction(L, 1), &PushUpvaluesTwice);

    // Upvalues of a native closure have the empty string as their name. A null return therefore
    // means that there is no such upvalue, while "" means it was found.
    const char* name = vmGetUpvalue(L, 1, 1);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(StringAt(-1), "first");
    vmPushNumber(L, 9);
    EXPECT_STREQ(vmSetUpvalue(L, 1, 2), "");
    EXPECT_EQ(vmGetUpvalue(L, 1, 3), nullptr);
    EXPECT_EQ(vmSetUpvalue(L, 1, 3), nullptr);   // nothing popped
    // The closure and "first" remain. The successful set popped the 9, the failed get pushed
    // nothing, and the failed set left "first" in place.
    EXPECT_EQ(vmGetTop(L), 2);
    vmSetTop(L, 1);

    // VL_MULTRET keeps every result. The call consumes the closure, so the results start at slot
    // 1: "first", the replaced 9 and the count 2.
    ASSERT_EQ(vmCall(L, 0, VL_MULTRET), 0);
    ASSERT_EQ(vmGetTop(L), 3);
    EXPECT_EQ(StringAt(1), "first");
    EXPECT_EQ(vmToNumber(L, 2), 9);
    EXPECT_EQ(vmToNumber(L, 3), 2);
}

TEST_F(VmApiTest, ScriptClosureUpvaluesAndGlobals) {
    // Upvalues of a script closure report their declared names and are numbered from 1, so 0 and 3
    // are both out of range. Only beta is set, and alpha still reads as nil.
    Push(Script(".upval alpha\n.upval beta\nRETURN r0 1\n"));
    EXPECT_EQ(vmIsNativeFunction(L, 1), 0);
    EXPECT_EQ(vmToNativeFunction(L, 1), nullptr);
    vmPushString(L, "v");
    EXPECT_STREQ(vmSetUpvalue(L, 1, 2), "beta");
    EXPECT_STREQ(vmGetUpvalue(L, 1, 2), "beta");
    EXPECT_EQ(StringAt(-1), "v");
    EXPECT_STREQ(vmGetUpvalue(L, 1, 1), "alpha");
    EXPECT_EQ(vmType(L, -1), VL_TNIL);
    EXPECT_EQ(vmGetUpvalue(L, 1, 0), nullptr);
    EXPECT_EQ(vmGetUpvalue(L, 1, 3), nullptr);
    vmSetTop(L, 1);

    // Function globals: the closure's own table; the thread's for others.
    vmGetFunctionGlobals(L, 1);
    EXPECT_EQ(vmToPointer(L, -1), L->globals.v.gc);
    vmNewTable(L);
    // Setting the table as the function's globals pops it, but the closure in slot 1 then refers
    // to it. The pointer can still be compared after that.
    const void* own = vmToPointer(L, -1);
    EXPECT_EQ(vmSetFunctionGlobals(L, 1), 1);
    vmGetFunctionGlobals(L, 1);
    EXPECT_EQ(vmToPointer(L, -1), own);
    vmPushNumber(L, 1);
    vmGetFunctionGlobals(L, -1);
    EXPECT_EQ(vmToPointer(L, -1), L->globals.v.gc);
    vmNewTable(L);
    // Six values are on the stack here, so -3 is slot 4, the number 1. The new table is popped
    // even though the call reports 0, which leaves five.
    EXPECT_EQ(vmSetFunctionGlobals(L, -3), 0);   // not a script closure; popped
    EXPECT_EQ(vmGetTop(L), 5);
}

// ---------------------------------------------------------------------------
// Tables and metatables

int IndexHandler(vlState* L) {
    vmPushString(L, "from handler");
    return 1;
}

int NewIndexHandler(vlState* L) {
    // (table, key, value): store under "seen" raw instead.
    vmPushString(L, "seen");
    // A raw set takes the value from the top and the key from just below it, so "seen" is pushed
    // before the copy of the value.
    vmPushValue(L, 3);
    // The raw write matters: "seen" is not in the table yet, so vmSetTable would call this same
    // handler again.
    vmRawSet(L, 1);
    return 0;
}

TEST_F(VmApiTest, TableAccessWithAndWithoutHandlers) {
    vmNewTable(L);                         // 1: t
    vmNewTable(L);                         // 2: its metatable
    vmPushString(L, "__index");
    vmPushNativeClosure(L, IndexHandler, 0);
    vmRawSet(L, 2);
    vmPushString(L, "__newindex");
    vmPushNativeClosure(L, NewIndexHandler, 0);
    vmRawSet(L, 2);
    // A copy is attached because vmSetMetatable pops its argument, and slot 2 must stay filled for
    // the vmSetTop(L, 2) resets below.
    vmPushValue(L, 2);
    ASSERT_EQ(vmSetMetatable(L, 1), 1);

    vmPushString(L, "k");
    vmGetTable(L, 1);
    EXPECT_EQ(StringAt(-1), "from handler");
    // The raw read shows that the handler's answer was only returned and never stored under the
    // key.
    vmPushString(L, "k");
    vmRawGet(L, 1);
    EXPECT_EQ(vmType(L, -1), VL_TNIL);
    vmSetTop(L, 2);

    vmPushString(L, "k");
    vmPushNumber(L, 5);
    vmSetTable(L, 1);                      // goes to the handler
    vmPushString(L, "seen");
    vmRawGet(L, 1);
    EXPECT_EQ(vmToNumber(L, -1), 5);
    // The key that was assigned is still missing, since the handler stored the value under "seen"
    // instead.
    vmPushString(L, "k");
    vmRawGet(L, 1);
    EXPECT_EQ(vmType(L, -1), VL_TNIL);
    vmSetTop(L, 2);

    vmPushString(L, "k");
    vmPushNumber(L, 6);
    vmRawSet(L, 1);
    vmPushNumber(L, 7);
    vmRawSetI(L, 1, 3);
    vmRawGetI(L, 1, 3);
    EXPECT_EQ(vmToNumber(L, -1), 7);
    vmPushString(L, "k");
    vmGetTable(L, 1);                      // present: no handler
    EXPECT_EQ(vmToNumber(L, -1), 6);
    EXPECT_EQ(vmGetTop(L), 4);
}

TEST_F(VmApiTest, NextWalksEveryEntry) {
    vmNewTable(L);
    for (int i = 1; i <= 3; i++) {
        vmPushNumber(L, i * 10);
        vmRawSetI(L, 1, i);
    }
    vmPushString(L, "name");
    vmPushNumber(L, 1000);
    vmRawSet(L, 1);

    double keys = 0, values = 0;
    int steps = 0;
    // A nil key starts the walk. Each step pops the previous key and pushes the next key and its
    // value, so inside the loop the table, key and value make three. At the end the key is popped
    // and nothing is pushed.
    vmPushNil(L);
    while (vmNext(L, 1)) {
        EXPECT_EQ(vmGetTop(L), 3);
        // The string key is left out of the sum, so the keys give 1 + 2 + 3 = 6. The values give
        // 10 + 20 + 30 + 1000 = 1060. Sums are used so that the order of the walk does not matter.
        if (vmType(L, -2) == VL_TNUMBER) keys += vmToNumber(L, -2);
        values += vmToNumber(L, -1);
        steps++;
        vmSetTop(L, -2);                   // keep the key
    }
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(keys, 6);
    EXPECT_EQ(values, 1060);
    EXPECT_EQ(vmGetTop(L), 1);             // the last key was popped
}

// Room made at once is the size the table would have grown to, and the
// keys and strings then go in without a rebuild: the parts stay where they
// are, a collection in between does not shrink the string table, and
// nothing held before is lost.
TEST_F(VmApiTest, ReservedRoomTakesKeysAndStringsWithoutARebuild) {
    auto key = [](int i) { return "key" + std::to_string(i); };
    auto fill = [&](int index, int from, int to) {
        for (int i = from; i < to; i++) {
            vmPushString(L, key(i).c_str());
            vmPushNumber(L, i);
            vmRawSet(L, index);
        }
    };
    vmNewTable(L);                         // 1: grown key by key
    vmNewTable(L);                         // 2: room made first
    for (int i = 1; i <= 4; i++) {
        vmPushNumber(L, i * 10);
        vmRawSetI(L, 2, i);
    }
    fill(1, 0, 603);
    // Three keys go in before the reservation, so it also has to carry existing entries over. With
    // the 600 reserved, the total matches the 603 keys of table 1.
    fill(2, 0, 3);
    auto* reserved = static_cast<const vlTable*>(vmToPointer(L, 2));
    vmReserveKeys(L, 2, 600);
    // Taken after the reservation, which may move the nodes. From here on the address must not
    // change, and that is how the test detects a rebuild.
    const vlNode* nodes = reserved->node;
    EXPECT_EQ(reserved->lsizenode, static_cast<const vlTable*>(vmToPointer(L, 1))->lsizenode);
    vmReserveKeys(L, 2, 10);               // room enough: left as it is
    fill(2, 3, 603);
    EXPECT_EQ(reserved->node, nodes);
    for (int i = 0; i < 603; i++) {
        vmPushString(L, key(i).c_str());
        vmRawGet(L, 2);
        EXPECT_EQ(vmToNumber(L, -1), i) << key(i);
        vmSetTop(L, -2);
    }
    for (int i = 1; i <= 4; i++) {
        vmRawGetI(L, 2, i);
        EXPECT_EQ(vmToNumber(L, -1), i * 10);
        vmSetTop(L, -2);
    }
    vmSetTop(L, 0);

    vlStringTable* strings = &L->G->strt;
    vmPushString(L, "held");               // anchored on the stack
    const vlString* held = InternString(L, "held", 4);
    vmReserveStrings(L, 2000);
    const int size = strings->size;
    const uint64_t* slots = strings->slots;
    // The table counts as full at four fifths of its size. The size chosen must fit the strings in
    // use plus 2000, and half of it must not. With a size of 4096, for example, 4096 - 819 = 3277
    // would be enough for up to 1277 strings in use, while half of it offers only 2048 - 409 =
    // 1639.
    EXPECT_GE(size - size / 5, int(strings->nuse) + 2000);
    EXPECT_LT(size / 2 - size / 10, int(strings->nuse) + 2000);
    vmSetGCThreshold(L, 0);                // a collection with the table nearly empty
    EXPECT_EQ(strings->size, size);
    for (int i = 0; i < 2000; i++) {
        vmPushString(L, ("text" + std::to_string(i)).c_str());
        // Drops each new string at once and keeps only "held" in slot 1, so the stack does not
        // grow over the 2000 rounds.
        vmSetTop(L, 1);
    }
    EXPECT_EQ(strings->slots, slots);
    // Interning the same text yields the same object as long as it is alive, so an equal pointer
    // shows that "held" survived both the reservation and the collection.
    EXPECT_EQ(InternString(L, "held", 4), held);
}

TEST_F(VmApiTest, MetatablesHideTheDefaultOne) {
    vmNewTable(L);
    // A table without a metatable of its own internally points to the shared default one. The
    // query must report that as none and push nothing.
    EXPECT_EQ(vmGetMetatable(L, 1), 0);
    EXPECT_EQ(vmGetTop(L), 1);
    vmNewTable(L);
    const void* mt = vmToPointer(L, 2);
    EXPECT_EQ(vmSetMetatable(L, 1), 1);
    ASSERT_EQ(vmGetMetatable(L, 1), 1);
    EXPECT_EQ(vmToPointer(L, -1), mt);
    vmSetTop(L, 1);
    // Nil is accepted as a metatable and removes the table's own one. Internally the default comes
    // back rather than a null pointer.
    vmPushNil(L);
    EXPECT_EQ(vmSetMetatable(L, 1), 1);
    EXPECT_EQ(vmGetMetatable(L, 1), 0);
    EXPECT_EQ(TableValue(L->base)->metatable, TableValue(&L->G->defaultMeta));   // restored

    vmNewUserdata(L, 4);
    vmNewTable(L);
    EXPECT_EQ(vmSetMetatable(L, 2), 1);
    EXPECT_EQ(vmGetMetatable(L, 2), 1);
    vmSetTop(L, 2);

    vmPushNumber(L, 1);
    vmNewTable(L);
    EXPECT_EQ(vmSetMetatable(L, 3), 0);    // popped all the same
    EXPECT_EQ(vmGetMetatable(L, 3), 0);
    EXPECT_EQ(vmGetMetatable(L, 9), 0);    // absent
    // The table, the userdata and the number remain: the refused set still consumed its metatable,
    // and the failed queries pushed nothing.
    EXPECT_EQ(vmGetTop(L), 3);
}

// ---------------------------------------------------------------------------
// Calls

int ReturnsCode1234(vlState*) { return 1234; }

// The two values pushed before the error stay on the stack, which lets a test see that the top is
// not reset. No return statement follows because RaiseError does not come back.
int RaisesWrongUsage(vlState* L) {
    vmPushNumber(L, 1);
    vmPushNumber(L, 2);
    RaiseError(L, ERR_WRONGUSAGE);
}

int32_t gErrfuncInside;

// Calls RaisesWrongUsage from a nested native frame.
int CallsARaiser(vlState* L) {
    // Keeps the error function offset as it stands during the call, since the protected call puts
    // the old one back before the test can look.
    gErrfuncInside = L->errfunc;
    // Changes the flag on purpose. The test expects 1 afterwards, so it passes only if the
    // protected call restores the flag.
    L->allowhook = 0;
    vmPushNativeClosure(L, RaisesWrongUsage, 0);
    vmCall(L, 0, 0);
    return 0;
}

TEST_F(VmApiTest, CallsReportAReturnedCode) {
    // The function pushes nothing and returns 1234, which the caller receives as a status instead
    // of a result count. The one result asked for is filled with nil.
    vmPushNativeClosure(L, ReturnsCode1234, 0);
    EXPECT_EQ(vmCall(L, 0, 1), 1234);
    EXPECT_EQ(vmGetTop(L), 1);             // one nil result
    EXPECT_EQ(vmType(L, 1), VL_TNIL);
    vmSetTop(L, 0);
    vmPushNativeClosure(L, ReturnsCode1234, 0);
    EXPECT_EQ(vmProtectedCall(L, 0, 1, 0), 1234);
    EXPECT_EQ(vmGetTop(L), 1);
    EXPECT_EQ(vmType(L, 1), VL_TNIL);
}

TEST_F(VmApiTest, ProtectedCallRestoresTheThreadAfterAThrownError) {
    vmPushNumber(L, 0);                    // 1: the error function slot
    const vlCallInfo* ci = L->ci;
    // Saved as an offset from the start of the stack rather than as a pointer, so the comparison
    // still holds if the stack is reallocated during the call.
    const ptrdiff_t base = SaveStack(L, L->base);
    // The call below names index 1 as its error function, and slot 1 lies at L->base, so this is
    // the offset expected inside the call.
    const ptrdiff_t errfunc = SaveStack(L, L->base);
    const uint16_t depth = L->nCcalls;
    const int32_t outerErrfunc = L->errfunc;

    vmPushNativeClosure(L, CallsARaiser, 0);
    vmPushNumber(L, 5);
    EXPECT_EQ(vmProtectedCall(L, 1, 0, 1), ERR_WRONGUSAGE);
    EXPECT_EQ(gErrfuncInside, errfunc);    // recorded for the call only
    EXPECT_EQ(L->errfunc, outerErrfunc);
    EXPECT_EQ(L->ci, ci);
    EXPECT_EQ(SaveStack(L, L->base), base);
    EXPECT_EQ(L->nCcalls, depth);
    EXPECT_EQ(L->allowhook, 1);
    EXPECT_GT(vmGetTop(L), 1);             // left where the error was thrown

    // The caller resets the top and goes on.
    vmSetTop(L, 1);
    // Ordinary pushes, a concat and a second protected call show that the thread is still usable
    // after the unwinding.
    vmPushString(L, "a");
    vmPushString(L, "b");
    vmConcat(L, 2);
    EXPECT_EQ(StringAt(-1), "ab");
    vmPushNativeClosure(L, ReturnsCode1234, 0);
    EXPECT_EQ(vmProtectedCall(L, 0, 0, 0), 1234);
}

void* gNativeArg;

TEST_F(VmApiTest, ProtectedNativeCallPassesOneLightPointer) {
    int marker = 0;
    vmPushNumber(L, 1);
    EXPECT_EQ(vmProtectedNativeCall(
                  L,
                  [](vlState* L) -> int {
                      // Records the argument only if the frame holds exactly one light pointer,
                      // and null otherwise. One later comparison thus checks the count, the type
                      // and the address.
                      gNativeArg = vmGetTop(L) == 1 && vmType(L, 1) == VL_TLIGHTPTR ? vmToUserdata(L, 1) : nullptr;
                      // Returns a result that nobody asked for, so the top check afterwards can
                      // show that it was discarded.
                      vmPushNumber(L, 3);
                      return 1;
                  },
                  &marker),
              0);
    EXPECT_EQ(gNativeArg, &marker);
    EXPECT_EQ(vmGetTop(L), 1);             // no results
    EXPECT_EQ(vmProtectedNativeCall(L, RaisesWrongUsage, nullptr), ERR_WRONGUSAGE);
    vmSetTop(L, 1);
    EXPECT_EQ(vmProtectedNativeCall(L, ReturnsCode1234, nullptr), 1234);
    EXPECT_EQ(L->ci, L->base_ci);
}

// ---------------------------------------------------------------------------
// Loading and writing chunks

int CollectChunk(vlState*, const void* block, size_t size, void* data) {
    auto* out = static_cast<std::vector<uint8_t>*>(data);
    // Each block is appended, so a chunk written in several pieces still ends up whole.
    out->insert(out->end(), static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + size);
    return 0;
}

TEST_F(VmApiTest, LoadAcceptsBytecodeOnly) {
    const char* text = "print(\"hello\")\n";
    vlChunkBlock block{text, std::strlen(text)};
    EXPECT_EQ(vmLoad(L, ChunkReader, &block, "script"), ERR_BADSIGNATURE);
    // A refused load leaves nothing behind, neither a function nor a message.
    EXPECT_EQ(vmGetTop(L), 0);
    ASSERT_TRUE(InterpreterRuns()) << "the interpreter does not run script code";

    // Written by DumpTopFunction, read back under no name, it runs the same.
    Push(Script("LOADK r0 #41\nLOADK r1 #1\nADD r0 r0 r1\nRETURN r0 2\n"));
    std::vector<uint8_t> chunk;
    ASSERT_EQ(DumpTopFunction(L, 1, CollectChunk, &chunk), 0);
    vlChunkBlock reader{chunk.data(), chunk.size()};
    ASSERT_EQ(vmLoad(L, ChunkReader, &reader, nullptr), 0);
    // The original stays in slot 1 and the reloaded copy is in slot 2. The call runs the copy, and
    // 41 + 1 gives the 42 read from the top.
    ASSERT_EQ(vmGetTop(L), 2);
    EXPECT_EQ(vmProtectedCall(L, 0, 1, 0), 0);
    EXPECT_EQ(vmToNumber(L, -1), 42);

    vmPushNativeClosure(L, ReturnsCode1234, 0);
    // Cleared so that an empty buffer afterwards proves that the refused dump of a native function
    // never wrote a block.
    chunk.clear();
    EXPECT_EQ(DumpTopFunction(L, -1, CollectChunk, &chunk), ERR_NOVLFUNC);
    EXPECT_TRUE(chunk.empty());
}

// ---------------------------------------------------------------------------
// Collector control

TEST_F(VmApiTest, ThresholdFiguresAreKilobytes) {
#ifdef VL_GC_STRESS
    GTEST_SKIP() << "every collection check collects and sets its own threshold";
#endif
    vlGlobalState* g = L->G;
    EXPECT_EQ(vmGetGCCount(L), uint32_t(g->nblocks >> 10));
    // 4194303 KB is 4294966272 bytes, the last whole kilobyte figure below 2^32. One more would be
    // exactly 2^32, and from there on the threshold is pinned to 4294967295.
    vmSetGCThreshold(L, 4194303);          // the largest exact figure
    EXPECT_EQ(g->GCthreshold, uint64_t{4194303} << 10);
    EXPECT_EQ(vmGetGCThreshold(L), 4194303u);
    vmSetGCThreshold(L, 0x400000);         // no automatic collection
    EXPECT_EQ(g->GCthreshold, 4294967295u);
    vmSetGCThreshold(L, 0xffffffffu);
    EXPECT_EQ(g->GCthreshold, 4294967295u);
    // Counts beyond what 32 bits of KB can show saturate.
    g->GCthreshold = uint64_t{1} << 45;
    // 2^45 bytes are 2^35 KB, which does not fit the 32-bit result, so the largest value is
    // returned instead of a truncated one.
    EXPECT_EQ(vmGetGCThreshold(L), 4294967295u);
    g->GCthreshold = 4294967295u;
}

TEST_F(VmApiTest, ZeroThresholdCollectsAtOnce) {
    // Garbage: a table that nothing refers to.
    vmNewTable(L);
    for (int i = 1; i <= 200; i++) {
        vmPushNumber(L, i);
        vmRawSetI(L, 1, i);
    }
    // Removes the only reference to the table, and the collection below can then free it. The byte
    // count is read after this, so a drop can only come from the collection.
    vmSetTop(L, 0);
    const uint64_t before = L->G->nblocks;
    vmSetGCThreshold(L, 0);
    EXPECT_LT(L->G->nblocks, before);      // the table was freed
    EXPECT_NE(L->G->GCthreshold, 0u);      // the collection set the next threshold
}

// ---------------------------------------------------------------------------
// The plug-in table

template <typename F>
const void* Fn(F* f) {
    // Gives functions with different signatures one common type, so they fit in a single array and
    // can be compared by address.
    return reinterpret_cast<const void*>(f);
}

// The position of each function is the contract here. An entry inserted in the middle would shift
// all later slots and fail from that point on. A nullptr in the list means that the slot is
// expected to be empty in this table.
TEST(PluginVmTable, SlotsHoldTheirFunctionsInOrder) {
    const void* const expected[] = {
        Fn(vmGetTop), Fn(vmSetTop), Fn(vmPushValue), Fn(vmRemove), Fn(vmInsert), Fn(vmReplace),     // 0-5
        Fn(vmIsNativeFunction), Fn(vmIsNumber), Fn(vmIsString), Fn(vmIsUserdata), Fn(vmType),      // 6-10
        Fn(vmEqual), Fn(vmRawEqual), Fn(CompareValues),                                             // 11-13
        Fn(vmToNumber), Fn(vmToString), Fn(vmStrLen), Fn(vmToNativeFunction), Fn(vmToUserdata),
        Fn(vmToPointer),                                                                            // 14-19
        Fn(vmPushNil), Fn(vmPushNumber), Fn(vmPushLString), Fn(vmPushString), Fn(vmPushLightPointer),
        Fn(vmPushNativeClosure),                                                                    // 20-25
        Fn(vmGetTable), Fn(vmRawGet), Fn(vmRawGetI), Fn(vmNewTable), Fn(vmGetFunctionGlobals),      // 26-30
        Fn(vmSetTable), Fn(vmRawSet), Fn(vmRawSetI), Fn(vmSetFunctionGlobals),                      // 31-34
        Fn(vmProtectedCall), Fn(vmNext), Fn(vmConcat),                                              // 35-37
        Fn(vmPushUpvalues), Fn(vmGetUpvalue), Fn(vmSetUpvalue),                                     // 38-40
        Fn(vmNewUserdata), Fn(vmSetMetatable), Fn(vmGetMetatable),                                  // 41-43
        nullptr,                                                                                    // 44 PluginRaiseError
        Fn(CheckString), Fn(OptString), Fn(CheckNumber), Fn(OptNumber), Fn(CheckInteger),
        Fn(OptInteger),                                                                             // 45-50
        Fn(CheckTable), Fn(CheckFunction), Fn(CheckType),                                           // 51-53
        Fn(MakeReference), Fn(FreeReference),                                                       // 54-55
        nullptr,                                                                                    // 56 PluginGetObjectId
        Fn(NewNamedMetatable), Fn(GetNamedMetatable), Fn(CheckUserdataType),                        // 57-59
        Fn(BufferInit), Fn(BufferPrepare), Fn(BufferAddLString), Fn(BufferAddString),
        Fn(BufferAddValue), Fn(BufferPushResult),                                                   // 60-65
        Fn(FindStringInList),                                                                       // 66
        Fn(vmCheckStack),                                                                           // 67
        nullptr,                                                                                    // 68 PluginGetFileArg
        nullptr,                                                                                    // 69 PluginGetNewObjectId
    };
    static_assert(std::size(expected) == VL_SCRIPT_FUNC_SLOTS);
    const void* slots[VL_SCRIPT_FUNC_SLOTS];
    // Copies the struct of function pointers into a plain array so that its members can be checked
    // by slot number. This relies on one pointer per slot with nothing in between.
    std::memcpy(slots, &vlScriptFuncs, sizeof slots);
    for (size_t i = 0; i < VL_SCRIPT_FUNC_SLOTS; i++) EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
}

}  // namespace
