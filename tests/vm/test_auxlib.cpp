// Argument checkers, registration, constants and labels, registry values,
// references, named metatables and the string buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "call_test_util.h"
#include "vm/auxlib.h"
#include "vm/vmapi.h"

namespace {

// An argument of a test frame.
struct Arg {
    // The kind decides which one of the fields below AuxTest::Value reads. The others keep their
    // defaults, so NilA and TabA need to give the kind alone.
    enum Kind { kNil, kNum, kStr, kTable, kLight } kind;
    double n = 0;
    const char* s = nullptr;
    void* p = nullptr;
};
// These helpers fill Arg in field order: kind, n, s, p. StrA therefore has to pass a 0 for n, and
// PtrA a 0 and a null s, to reach their own field. Reordering the fields of Arg means changing all
// of them.
Arg NilA() { return {Arg::kNil}; }
Arg NumA(double n) { return {Arg::kNum, n}; }
Arg StrA(const char* s) { return {Arg::kStr, 0, s}; }
Arg TabA() { return {Arg::kTable}; }
Arg PtrA(void* p) { return {Arg::kLight, 0, nullptr, p}; }

// The body run inside the native frame of AuxTest::InFrame.
std::function<void(vlState*)>* gBody = nullptr;
// A native function is a plain function pointer and cannot carry a capturing lambda, so the body
// is reached through gBody. Returning 0 tells the caller that there are no results, whatever the
// body left on the stack.
int RunBody(vlState* L) {
    (*gBody)(L);
    return 0;
}

// The string is built from pointer and length, so embedded zero bytes survive the comparison. A
// value that is no string yields the placeholder text, which makes an expectation fail, or an
// inequality hold, instead of building a std::string from null.
std::string TopString(vlState* L, int index = -1) {
    const char* s = vmToString(L, index);
    const size_t len = vmStrLen(L, index);
    return s != nullptr ? std::string(s, len) : std::string("<not a string>");
}

class AuxTest : public calltest::VmTest {
protected:
    // ErrorArgument outlives a single test, so it is cleared here to keep a raise in one test from
    // showing up in the next.
    void SetUp() override {
        VmTest::SetUp();
        ErrorArgument = 0;
    }

    // Turns a test argument into a VM value. Strings and tables are created in the VM state, so
    // this needs SetUp to have run.
    vlValue Value(const Arg& a) {
        switch (a.kind) {
            case Arg::kNil: return Nil();
            case Arg::kNum: return Num(a.n);
            case Arg::kStr: return Str(a.s);
            case Arg::kTable: return NewTableValue();
            case Arg::kLight: {
                vlValue v;
                SetLightPtr(&v, a.p);
                return v;
            }
        }
        // Reached only if kind holds none of the enumerators; it gives every path a return value.
        return Nil();
    }

    // Runs body inside a native function called with args, under a
    // protected call; returns the status (0 or the code raised).
    int InFrame(const std::vector<Arg>& args, std::function<void(vlState*)> body) {
        // The body is a by-value parameter of this function, so the pointer stays good for the
        // whole call. There is a single gBody, so a body must not call InFrame itself: the inner
        // call would replace the pointer and then clear it.
        gBody = &body;
        const vlValue fn = Native(RunBody);
        std::vector<vlValue> values;
        for (const Arg& a : args) values.push_back(Value(a));
        Push(fn);
        // The function's position is kept as an offset, not as a pointer, because the stack may
        // move when it grows during the pushes or the call. RestoreStack turns the offset back
        // into a current address.
        const ptrdiff_t at = SaveStack(L, L->top - 1);
        // The arguments go directly above the function, so args[0] becomes argument 1 of the
        // native frame.
        for (const vlValue& v : values) Push(v);
        const int status = Protected([&] { CallValue(L, RestoreStack(L, at), 0); });
        // The top is set back to the function's slot after a raise as well, so function, arguments
        // and leftovers are gone and a test can call InFrame repeatedly without the stack growing.
        L->top = RestoreStack(L, at);
        gBody = nullptr;
        return status;
    }
};

// ---------------------------------------------------------------------------
// Argument checkers

struct NumberCase {
    const char* what;
    std::vector<Arg> args;
    // A plain function pointer, so only lambdas without captures fit; the unary plus in the case
    // table does that conversion explicitly.
    double (*check)(vlState*);
    int code;       // 0: returns want
    int32_t arg;    // ErrorArgument after a raise
    // Held as double for both families of checkers. The integer lambdas widen their 32-bit result,
    // which a double holds exactly, so the comparison can be exact.
    double want;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST_F(AuxTest, NumberCheckersConvertOrRaiseWithTheArgumentNumber) {
    // The argument number is fixed inside each lambda. The defaults 7 and -9 are not the wanted
    // result of any converting row, so getting one of them shows that the default path was taken.
    auto num1 = [](vlState* S) { return CheckNumber(S, 1); };
    auto num2 = [](vlState* S) { return CheckNumber(S, 2); };
    auto opt1 = [](vlState* S) { return OptNumber(S, 1, 7); };
    auto opt2 = [](vlState* S) { return OptNumber(S, 2, 7); };
    auto int1 = [](vlState* S) { return double(CheckInteger(S, 1)); };
    auto oint2 = [](vlState* S) { return double(OptInteger(S, 2, -9)); };
    auto oint1 = [](vlState* S) { return double(OptInteger(S, 1, -9)); };
    // The integer rows fix the conversion. Fractions are cut toward zero, so -1.5 gives -1. Values
    // from 2^31 to below 2^32 wrap to the negative number with the same 32 bits: 4278190080 -
    // 4294967296 = -16777216. From 2^32 up the result stays at -1, and everything below -2^31, as
    // well as NaN, gives -2147483648. For the number rows, a nil that is present reads as 0, while
    // an absent argument raises or takes the default.
    const std::vector<NumberCase> cases = {
        {"nil is 0", {NilA()}, +num1, 0, 0, 0},
        {"absent", {NilA()}, +num2, ERR_NUMEXPECTED, 2, 0},
        {"hex string", {StrA("$10")}, +num1, 0, 0, 16},
        {"decimal string", {StrA(" -2.5 ")}, +num1, 0, 0, -2.5},
        {"table", {TabA()}, +num1, ERR_NUMEXPECTED, 1, 0},
        {"text", {StrA("abc")}, +num1, ERR_NUMEXPECTED, 1, 0},
        {"opt nil is 0, not the default", {NilA()}, +opt1, 0, 0, 0},
        {"opt absent", {NilA()}, +opt2, 0, 0, 7},
        {"opt bad", {StrA("x")}, +opt1, ERR_NUMEXPECTED, 1, 0},
        {"int alpha colour", {NumA(4278190080.0)}, +int1, 0, 0, -16777216},
        {"int 2^31", {NumA(2147483648.0)}, +int1, 0, 0, -2147483648.0},
        {"int 2^32-0.5", {NumA(4294967295.5)}, +int1, 0, 0, -1},
        {"int 2^32", {NumA(4294967296.0)}, +int1, 0, 0, -1},
        {"int 5e9", {NumA(5e9)}, +int1, 0, 0, -1},
        {"int +inf", {NumA(kInf)}, +int1, 0, 0, -1},
        {"int below 2^31", {NumA(2147483647.9)}, +int1, 0, 0, 2147483647},
        {"int -1.5", {NumA(-1.5)}, +int1, 0, 0, -1},
        {"int -0.5", {NumA(-0.5)}, +int1, 0, 0, 0},
        {"int -2^31-0.5", {NumA(-2147483648.5)}, +int1, 0, 0, -2147483648.0},
        {"int -3e9", {NumA(-3e9)}, +int1, 0, 0, -2147483648.0},
        {"int -inf", {NumA(-kInf)}, +int1, 0, 0, -2147483648.0},
        {"int NaN", {NumA(kNaN)}, +int1, 0, 0, -2147483648.0},
        {"int string", {StrA("0x10")}, +int1, 0, 0, 16},
        {"int bad", {TabA()}, +int1, ERR_NUMEXPECTED, 1, 0},
        {"opt int absent", {NilA()}, +oint2, 0, 0, -9},
        {"opt int nil", {NilA()}, +oint1, 0, 0, 0},
        {"opt int bad", {NilA(), TabA()}, +oint2, ERR_NUMEXPECTED, 2, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the argument number left by an earlier raise cannot
        // satisfy a later one.
        ErrorArgument = 0;
        // No row wants -12345, so a check that never assigned its result cannot pass as a success.
        double got = -12345;
        const int status = InFrame(c.args, [&](vlState* S) { got = c.check(S); });
        EXPECT_EQ(status, c.code);
        // After a raise the assignment to got never happened, so only the argument number is worth
        // checking.
        if (c.code != 0) {
            EXPECT_EQ(ErrorArgument, c.arg);
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST_F(AuxTest, StringCheckersConvertInPlace) {
    // Argument 1 is nil, argument 2 a number, and argument 3 does not exist. The steps in the body
    // depend on each other, because a conversion rewrites the slot for the checks after it.
    EXPECT_EQ(InFrame({NilA(), NumA(12)},
                      [](vlState* S) {
                          // Starts at 99 so that the 0 expected next proves the length was written
                          // and not just left alone.
                          size_t len = 99;
                          EXPECT_STREQ(CheckString(S, 1, &len), "");
                          EXPECT_EQ(len, 0u);
                          EXPECT_EQ(vmType(S, 1), VL_TSTRING);   // the slot now holds ""
                          EXPECT_STREQ(CheckString(S, 2, &len), "12");
                          EXPECT_EQ(len, 2u);
                          EXPECT_EQ(vmType(S, 2), VL_TSTRING);
                          EXPECT_STREQ(CheckString(S, 2, nullptr), "12");
                          // For an absent argument the default is returned along with its own
                          // length: 3 for "def", and 0 with a null result for a null default.
                          EXPECT_STREQ(OptString(S, 3, "def", &len), "def");
                          EXPECT_EQ(len, 3u);
                          EXPECT_EQ(OptString(S, 3, nullptr, &len), nullptr);
                          EXPECT_EQ(len, 0u);
                          // The default is ignored once the argument exists, here as the string
                          // that the earlier CheckString left in the slot.
                          EXPECT_STREQ(OptString(S, 2, "def", &len), "12");
                      }),
              0);
    // Only one argument is passed, so argument 2 is absent. That raises, unlike the present nil
    // above, which became an empty string.
    EXPECT_EQ(InFrame({StrA("a")}, [](vlState* S) { CheckString(S, 2, nullptr); }), ERR_STREXPECTED);
    EXPECT_EQ(ErrorArgument, 2);
    // Being optional covers absence only: an argument that is present but cannot be converted
    // still raises.
    EXPECT_EQ(InFrame({TabA()}, [](vlState* S) { OptString(S, 1, "x", nullptr); }), ERR_STREXPECTED);
    EXPECT_EQ(ErrorArgument, 1);
}

TEST_F(AuxTest, TypeCheckersRaiseByTheWantedType) {
    // Only its address matters, as a recognisable non-null pointer for the light pointer row.
    int payload = 0;
    struct TypeCase {
        const char* what;
        Arg arg;
        int type;   // -1: CheckUserdata
        int code;
    };
    // CheckType compares tags without converting, so "5" is refused as a number although
    // CheckNumber would take a numeric string. Number, string, table and function have error codes
    // of their own; the light pointer and boolean rows show other wanted types raising
    // ERR_UDEXPECTED.
    const std::vector<TypeCase> cases = {
        {"numeric string is no number", StrA("5"), VL_TNUMBER, ERR_NUMEXPECTED},
        {"number is no string", NumA(5), VL_TSTRING, ERR_STREXPECTED},
        {"nil is no table", NilA(), VL_TTABLE, ERR_TABEXPECTED},
        {"table is no function", TabA(), VL_TFUNCTION, ERR_FUNCEXPECTED},
        {"other tags", NilA(), VL_TLIGHTPTR, ERR_UDEXPECTED},
        {"boolean wanted", NumA(1), VL_TBOOLEAN, ERR_UDEXPECTED},
        {"table", TabA(), VL_TTABLE, 0},
        {"number", NumA(1), VL_TNUMBER, 0},
        {"null light pointer", PtrA(nullptr), -1, ERR_UDEXPECTED},
        {"number is no userdata", NumA(1), -1, ERR_UDEXPECTED},
        {"light pointer", PtrA(&payload), -1, 0},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorArgument = 0;
        // The leading nil moves the value under test to argument 2, so the expected ErrorArgument
        // of 2 cannot be met by a checker that reports a fixed 1.
        const int status = InFrame({NilA(), c.arg}, [&](vlState* S) {
            if (c.type < 0) {
                // Of the rows with type -1, only the one carrying the address of payload gets as
                // far as this comparison; the other two raise inside CheckUserdata.
                EXPECT_EQ(CheckUserdata(S, 2), &payload);
            } else {
                EXPECT_EQ(CheckType(S, 2, c.type), c.type);
            }
        });
        EXPECT_EQ(status, c.code);
        if (c.code != 0) {
            EXPECT_EQ(ErrorArgument, 2);
        }
    }
    EXPECT_EQ(InFrame({NumA(1)}, [](vlState* S) { CheckTable(S, 1); }), ERR_TABEXPECTED);
    EXPECT_EQ(InFrame({NumA(1)}, [](vlState* S) { CheckFunction(S, 1); }), ERR_FUNCEXPECTED);
    EXPECT_EQ(InFrame({TabA()}, [](vlState* S) { EXPECT_EQ(CheckTable(S, 1), VL_TTABLE); }), 0);
    // Full userdata is accepted as well as a light pointer, and the result is the address of its
    // block, the same one vmNewUserdata returned. The relative index -1 works too.
    EXPECT_EQ(InFrame({}, [](vlState* S) {
                  void* p = vmNewUserdata(S, 8);
                  EXPECT_EQ(CheckUserdata(S, -1), p);
              }),
              0);
}

TEST_F(AuxTest, FieldCheckersNameTheField) {
    // The field forms take a stack index and a field name that is used for the error only. Index
    // -1 is the nil argument on top, which reads as 0, and index 1 wraps like CheckInteger.
    EXPECT_EQ(InFrame({NumA(4278190080.0), StrA("x"), NilA()},
                      [](vlState* S) {
                          EXPECT_EQ(CheckTableInteger(S, 1, "color"), -16777216);
                          EXPECT_EQ(CheckTableNumber(S, -1, "w"), 0);
                          size_t len = 0;
                          EXPECT_STREQ(CheckTableString(S, 2, &len, "t"), "x");
                          EXPECT_EQ(len, 1u);
                      }),
              0);
    // A value that no checker here would set, to show below that the field forms report through
    // ErrorStringBuffer and leave the argument number alone.
    ErrorArgument = 77;
    EXPECT_EQ(InFrame({TabA()}, [](vlState* S) { CheckTableNumber(S, -1, "width"); }), ERR_NUMTABLEARG);
    EXPECT_STREQ(ErrorStringBuffer, "width");
    EXPECT_EQ(ErrorArgument, 77);   // untouched by the field forms
    EXPECT_EQ(InFrame({StrA("z")}, [](vlState* S) { CheckTableInteger(S, -1, "height"); }), ERR_NUMTABLEARG);
    EXPECT_STREQ(ErrorStringBuffer, "height");
    EXPECT_EQ(InFrame({TabA()}, [](vlState* S) { CheckTableString(S, -1, nullptr, "title"); }), ERR_STRTABLEARG);
    EXPECT_STREQ(ErrorStringBuffer, "title");
}

TEST_F(AuxTest, CallbackFormsReportInsteadOfRaising) {
    // Arguments 1 to 3 are a table, a numeric string and a number; index 4 is absent. The whole
    // body must end with status 0, because these forms hand the error code back through err and do
    // not raise.
    EXPECT_EQ(InFrame({TabA(), StrA("3"), NumA(5)},
                      [](vlState* S) {
                          // Starts at -1, a value neither outcome stores, so the first check shows
                          // that err was written. Later checks alternate between failure and 0,
                          // which shows that success clears an earlier code.
                          int err = -1;
                          EXPECT_EQ(ToNumberCallback(S, 1, &err), 0);
                          EXPECT_EQ(err, ERR_NUMCALLBACK);
                          EXPECT_EQ(ToNumberCallback(S, 2, &err), 3);
                          EXPECT_EQ(err, 0);
                          EXPECT_EQ(ToNumberCallback(S, 4, &err), 0);   // absent
                          EXPECT_EQ(err, ERR_NUMCALLBACK);
                          size_t len = 0;
                          EXPECT_EQ(ToStringCallback(S, 1, &len, &err), nullptr);
                          EXPECT_EQ(err, ERR_STRCALLBACK);
                          EXPECT_STREQ(ToStringCallback(S, 3, &len, &err), "5");
                          EXPECT_EQ(err, 0);
                          EXPECT_EQ(len, 1u);
                          // The length pointer may be null here, even on the failing path.
                          EXPECT_EQ(ToStringCallback(S, 4, nullptr, &err), nullptr);
                          EXPECT_EQ(err, ERR_STRCALLBACK);
                      }),
              0);
}

// ---------------------------------------------------------------------------
// Registration

int CommandA(vlState*) { return 0; }
// Neither command is ever called; the tests tell them apart by address, to see which entry ended
// up under a name.
int CommandB(vlState*) { return 0; }

// Returns its two upvalues.
int ReturnUpvalues(vlState* S) {
    // Copies both upvalues to the stack in order, so the caller finds upvalue 1 below upvalue 2.
    vmPushValue(S, VL_UPVALUEINDEX(1));
    vmPushValue(S, VL_UPVALUEINDEX(2));
    return 2;
}

std::string LongName(size_t n) { return std::string(n, 'N'); }

TEST_F(AuxTest, CommandsAreStoredUnderLowerCasedNames) {
    // The entry with a null name ends the list.
    const vlCommandEntry commands[] = {{"LoadBrush", CommandA}, {"FREEBRUSH", CommandB}, {nullptr, nullptr}};
    const int top = vmGetTop(L);
    vmNewTable(L);
    // With a null library name the commands go into the table on top of the stack, which stays
    // there.
    RegisterCommandTable(L, nullptr, commands, 0);
    ASSERT_EQ(vmGetTop(L), top + 1);
    ASSERT_EQ(vmType(L, -1), VL_TTABLE);
    vmPushString(L, "loadbrush");
    // A raw get replaces the pushed key with the value found. Each lookup therefore leaves one
    // more value above the table, and the index moves from -2 to -3 to -4.
    vmRawGet(L, -2);
    EXPECT_EQ(vmToNativeFunction(L, -1), CommandA);
    vmPushString(L, "freebrush");
    vmRawGet(L, -3);
    EXPECT_EQ(vmToNativeFunction(L, -1), CommandB);
    // The raw lookup does not fold case, so nil here shows that the mixed-case spelling was not
    // stored beside the lower-cased one.
    vmPushString(L, "LoadBrush");
    vmRawGet(L, -4);
    EXPECT_EQ(vmType(L, -1), VL_TNIL);
    vmSetTop(L, top);
}

TEST_F(AuxTest, CommandsGoIntoTheLibraryTable) {
    const vlCommandEntry first[] = {{"LoadBrush", CommandA}, {nullptr, nullptr}};
    const vlCommandEntry second[] = {{"FreeBrush", CommandB}, {nullptr, nullptr}};
    const int top = vmGetTop(L);
    RegisterCommandTable(L, "brush", first, 0);
    ASSERT_EQ(vmGetTop(L), top + 1);
    vmPushString(L, "brush");
    vmRawGet(L, VL_GLOBALSINDEX);
    EXPECT_TRUE(vmRawEqual(L, -1, -2));   // the library table stays pushed
    vmSetTop(L, top);

    // The stack was cleared before this call, so the table can only be found again through its
    // global name. Both commands being present afterwards shows that it was extended, not
    // replaced.
    RegisterCommandTable(L, "brush", second, 0);   // the existing table is reused
    vmPushString(L, "loadbrush");
    vmRawGet(L, -2);
    EXPECT_EQ(vmToNativeFunction(L, -1), CommandA);
    vmPushString(L, "freebrush");
    vmRawGet(L, -3);
    EXPECT_EQ(vmToNativeFunction(L, -1), CommandB);
    vmSetTop(L, top);
}

TEST_F(AuxTest, CommandsGetCopiesOfTheUpvalues) {
    const vlCommandEntry commands[] = {{"One", ReturnUpvalues}, {"Two", ReturnUpvalues}, {nullptr, nullptr}};
    const int top = vmGetTop(L);
    // The order of the pushes sets the numbering: 7 becomes upvalue 1 and "up" upvalue 2 of every
    // command.
    vmPushNumber(L, 7);
    vmPushString(L, "up");
    RegisterCommandTable(L, "lib", commands, 2);
    ASSERT_EQ(vmGetTop(L), top + 1);   // upvalues popped, library table left
    for (const char* name : {"one", "two"}) {
        SCOPED_TRACE(name);
        vmPushString(L, name);
        // The library table is addressed by its absolute index, since the stack height changes
        // within each round.
        vmRawGet(L, top + 1);
        EXPECT_EQ(Protected([&] { vmCall(L, 0, 2); }), 0);
        EXPECT_EQ(vmToNumber(L, -2), 7);
        EXPECT_EQ(TopString(L), "up");
        vmSetTop(L, top + 1);
    }
    vmSetTop(L, top);
}

TEST_F(AuxTest, CommandRegistrationHonoursNewindex) {
    const vlCommandEntry commands[] = {{"LoadBrush", CommandA}, {nullptr, nullptr}};
    const int top = vmGetTop(L);
    vmNewTable(L);   // proxy: receives the stores
    vmNewTable(L);   // target
    vmNewTable(L);   // its metatable
    vmPushString(L, "__newindex");
    // At this point the stack holds the proxy at top + 1, the target at top + 2 and the metatable
    // at top + 3. vmSetMetatable then pops the metatable, which leaves the target on top, where
    // RegisterCommandTable expects it.
    vmPushValue(L, top + 1);
    vmRawSet(L, -3);
    vmSetMetatable(L, top + 2);
    RegisterCommandTable(L, nullptr, commands, 0);
    // Raw gets ignore metatables, so they show where the store really went: nothing in the target,
    // the command in the proxy.
    vmPushString(L, "loadbrush");
    vmRawGet(L, top + 2);
    EXPECT_EQ(vmType(L, -1), VL_TNIL);
    vmPushString(L, "loadbrush");
    vmRawGet(L, top + 1);
    EXPECT_EQ(vmToNativeFunction(L, -1), CommandA);
    vmSetTop(L, top);
}

// Names of more than 127 characters do not fit the work area: they are
// refused everywhere, so they are never stored and never found.
TEST_F(AuxTest, OverlongNamesAreRefusedNotCut) {
    // 127 and 128 sit on either side of the limit. All three names repeat one character, so a name
    // cut to 127 would collide with the one that fits.
    const std::string fits = LongName(127), tooLong = LongName(128), huge = LongName(5000);
    // The names that are too long carry CommandB. Cutting them would overwrite the first entry,
    // and the loop below would then find CommandB under the single key.
    const vlCommandEntry commands[] = {
        {fits.c_str(), CommandA}, {tooLong.c_str(), CommandB}, {huge.c_str(), CommandB}, {nullptr, nullptr}};
    const int top = vmGetTop(L);
    vmNewTable(L);
    RegisterCommandTable(L, nullptr, commands, 0);
    int keys = 0;
    // The walk starts from a nil key. Each step leaves key and value on the stack; only the value
    // is dropped, because the next vmNext needs the key to go on.
    vmPushNil(L);
    while (vmNext(L, -2)) {
        keys++;
        EXPECT_EQ(vmToNativeFunction(L, -1), CommandA);
        vmSetTop(L, -2);
    }
    EXPECT_EQ(keys, 1);
    vmSetTop(L, top);

    // The differing numbers serve the same purpose as the two commands above: a cut name would
    // turn the 1 into a 2.
    const vlConstantEntry constants[] = {{fits.c_str(), nullptr, 1}, {tooLong.c_str(), nullptr, 2}, {nullptr, nullptr, 0}};
    RegisterConstants(L, constants, 0);
    double number = 0;
    EXPECT_EQ(LookupConstant(L, fits.c_str(), nullptr, &number), 1);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(LookupConstant(L, tooLong.c_str(), nullptr, &number), 0);
    EXPECT_EQ(LookupConstant(L, huge.c_str(), nullptr, &number), 0);

    // Were the second label cut, it would replace index 4 with 5 under the name that fits.
    AddLabel(L, fits.c_str(), 4);
    AddLabel(L, tooLong.c_str(), 5);
    EXPECT_EQ(GetLabel(L, fits.c_str()), 4);
    EXPECT_EQ(GetLabel(L, tooLong.c_str()), -1);
    // A refused reference returns -1 and uses up no index, so the next accepted one still gets 0.
    EXPECT_EQ(AddLabelRef(L, huge.c_str(), 1), -1);
    EXPECT_EQ(AddLabelRef(L, fits.c_str(), 1), 0);
    EXPECT_EQ(vmGetTop(L), top);
}

// ---------------------------------------------------------------------------
// Constants and labels

TEST_F(AuxTest, ConstantsAreFoundCaseInsensitivelyLibraryFirst) {
    // An entry with a text is a text constant; one with a null text is a number constant. A null
    // name ends the list.
    const vlConstantEntry library[] = {
        {"BLACK", nullptr, 0}, {"Title", "hello", 0}, {"ALPHA", nullptr, 4278190080.0}, {nullptr, nullptr, 0}};
    const vlConstantEntry user[] = {{"Black", nullptr, 5}, {"MyText", "mine", 0}, {nullptr, nullptr, 0}};
    const int top = vmGetTop(L);
    // Start values that no constant has, so that outputs left untouched can be told from outputs
    // written.
    const char* text = "unset";
    double number = -1;
    EXPECT_EQ(LookupConstant(L, "Black", &text, &number), 0);   // no tables yet
    RegisterConstants(L, library, 0);
    // The last argument picks the table: 0 fills "constants", 1 fills "userconstants". The two
    // stay separate, so a user constant cannot overwrite a library one of the same name.
    RegisterConstants(L, user, 1);
    EXPECT_EQ(vmGetTop(L), top);

    // Both tables hold "black". The result is the library's 0 and not the user's 5, and the text
    // pointer is reset to null to mark a number constant.
    EXPECT_EQ(LookupConstant(L, "Black", &text, &number), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(LookupConstant(L, "alpha", nullptr, &number), 1);
    EXPECT_EQ(number, 4278190080.0);
    number = -1;
    EXPECT_EQ(LookupConstant(L, "TITLE", &text, &number), 1);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(number, -1);   // a text constant leaves the number alone
    // The library has no such name, so the search goes on to the user constants. Either output
    // pointer may be null.
    EXPECT_EQ(LookupConstant(L, "mytext", &text, nullptr), 1);
    EXPECT_STREQ(text, "mine");
    // Naming a single table reaches the user's value of 5, which LookupConstant hides behind the
    // library's.
    EXPECT_EQ(LookupConstantIn(L, "BLACK", &text, &number, "userconstants"), 1);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(LookupConstant(L, "White", &text, &number), 0);

    // Any other value counts as found, with no outputs.
    vmPushString(L, "constants");
    vmRawGet(L, VL_REGISTRYINDEX);
    // The key is written in lower case because this raw store bypasses the folding that
    // registration does, while lookups fold the name they are given.
    vmPushString(L, "odd");
    vmPushBoolean(L, 1);
    vmRawSet(L, -3);
    vmSetTop(L, top);
    text = "unset";
    number = -1;
    EXPECT_EQ(LookupConstant(L, "ODD", &text, &number), 1);
    EXPECT_STREQ(text, "unset");
    EXPECT_EQ(number, -1);
    EXPECT_EQ(vmGetTop(L), top);
}

TEST_F(AuxTest, LabelsAndLabelRefs) {
    const int top = vmGetTop(L);
    EXPECT_EQ(GetLabel(L, "Start"), -1);   // no label table yet
    AddLabel(L, "Start", 12);
    AddLabel(L, "end", 40);
    EXPECT_EQ(GetLabel(L, "START"), 12);
    EXPECT_EQ(GetLabel(L, "End"), 40);
    EXPECT_EQ(GetLabel(L, "middle"), -1);

    // Puts a string that looks like a number straight into the label table. It shows that GetLabel
    // goes by the stored type and does not convert.
    vmPushString(L, "labels");
    vmRawGet(L, VL_REGISTRYINDEX);
    vmPushString(L, "text");
    vmPushString(L, "12");
    vmRawSet(L, -3);
    vmSetTop(L, top);
    EXPECT_EQ(GetLabel(L, "text"), -1);   // only numbers are label indices

    // The result is the index of the new entry, counted from 0, not the position passed in.
    EXPECT_EQ(AddLabelRef(L, "OnClick", 5), 0);
    EXPECT_EQ(AddLabelRef(L, "Next", 9), 1);
    EXPECT_EQ(vmGetTop(L), top);
    // The table keeps its count in "n" and its entries from index 0 up. Each entry is a table with
    // the lower-cased "name" and the "pc" that was passed in.
    vmPushString(L, "labelrefs");
    vmRawGet(L, VL_REGISTRYINDEX);
    vmPushString(L, "n");
    vmRawGet(L, -2);
    EXPECT_EQ(vmToNumber(L, -1), 2);
    vmRawGetI(L, -2, 0);
    vmPushString(L, "name");
    vmRawGet(L, -2);
    EXPECT_EQ(TopString(L), "onclick");
    vmPushString(L, "pc");
    vmRawGet(L, -3);
    EXPECT_EQ(vmToNumber(L, -1), 5);
    vmSetTop(L, top);
}

TEST_F(AuxTest, RegistryValues) {
    const int top = vmGetTop(L);
    // Only the address is used, as a pointer to store and compare.
    int object = 0;
    // Values never set read as 0, an empty string and null, so callers need no separate check for
    // presence.
    EXPECT_EQ(GetRegistryNumber(L, "beginline"), 0);
    EXPECT_STREQ(GetRegistryString(L, "script"), "");
    EXPECT_EQ(GetRegistryPointer(L, "applet"), nullptr);
    SetRegistryNumber(L, "beginline", 42);
    SetRegistryString(L, "script", ":none:");
    SetRegistryPointer(L, "applet", &object);
    EXPECT_EQ(GetRegistryNumber(L, "beginline"), 42);
    EXPECT_STREQ(GetRegistryString(L, "script"), ":none:");
    // A registry value stored as a number can also be read as a string.
    EXPECT_STREQ(GetRegistryString(L, "beginline"), "42");
    EXPECT_EQ(GetRegistryPointer(L, "applet"), &object);
    EXPECT_EQ(vmGetTop(L), top);
}

// ---------------------------------------------------------------------------
// References

TEST_F(AuxTest, ReferencesCountFromThreeAndReuseFreedNumbers) {
    const int top = vmGetTop(L);
    vmPushString(L, "a");
    // The value to reference is taken from the top of the stack and popped. Numbers start at 3
    // because slots 1 and 2 of the table are reserved: 1 for the free list and 2, in the registry,
    // for the sizes table.
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), 3);
    vmPushString(L, "b");
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), 4);
    vmPushString(L, "c");
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), 5);
    EXPECT_EQ(vmGetTop(L), top);

    // Freed numbers are handed out last in, first out. After freeing 3 and then 5, the next
    // references get 5 and 3, and only then does counting go on with 6.
    FreeReference(L, VL_REGISTRYINDEX, 3);
    FreeReference(L, VL_REGISTRYINDEX, 5);
    vmRawGetI(L, VL_REGISTRYINDEX, 5);
    EXPECT_NE(TopString(L), "c");   // the freed value is no longer held
    vmSetTop(L, top);

    vmPushString(L, "d");
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), 5);   // last freed first
    vmPushString(L, "e");
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), 3);
    vmPushString(L, "f");
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), 6);
    vmRawGetI(L, VL_REGISTRYINDEX, 3);
    EXPECT_EQ(TopString(L), "e");
    // "n" holds the highest number given out. Taking 5 and 3 from the free list did not change it;
    // only the new 6 did.
    vmPushString(L, "n");
    vmRawGet(L, VL_REGISTRYINDEX);
    EXPECT_EQ(vmToNumber(L, -1), 6);
    vmSetTop(L, top);

    // Nil gets no slot: the result is -1, yet the value is popped like any other.
    vmPushNil(L);
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), -1);
    EXPECT_EQ(vmGetTop(L), top);
    vmPushString(L, "g");
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), 7);   // nil consumed no number
    vmSetTop(L, top);
}

TEST_F(AuxTest, FreeingTheReservedSlotsIsHarmless) {
    const int top = vmGetTop(L);
    GetSizesTable(L);   // slot 2 exists
    vmSetTop(L, top);
    vmPushString(L, "a");
    ASSERT_EQ(MakeReference(L, VL_REGISTRYINDEX), 3);
    // Covers zero, both reserved slots, negative numbers and the smallest 32-bit value. If one of
    // them were linked into the free list, slot 1 would be set and a later MakeReference would
    // hand that number out.
    for (int ref : {0, 1, 2, -1, -2, INT32_MIN}) FreeReference(L, VL_REGISTRYINDEX, ref);
    vmRawGetI(L, VL_REGISTRYINDEX, 1);
    EXPECT_EQ(vmType(L, -1), VL_TNIL);   // the free list is still empty
    vmRawGetI(L, VL_REGISTRYINDEX, 2);
    EXPECT_EQ(vmType(L, -1), VL_TTABLE);
    vmSetTop(L, top);
    // The next number is 4, a fresh one, so none of the refused numbers was queued for reuse.
    vmPushString(L, "b");
    EXPECT_EQ(MakeReference(L, VL_REGISTRYINDEX), 4);
    vmRawGetI(L, VL_REGISTRYINDEX, 3);
    EXPECT_EQ(TopString(L), "a");
    vmSetTop(L, top);
}

TEST_F(AuxTest, TableCountFromNThenSizesThenCounting) {
    const int top = vmGetTop(L);
    vmNewTable(L);
    const int t = vmGetTop(L);
    // "n" nil counts as 0: references of a fresh table start at 3, the
    // count lives in "n"; a relative table index survives the push.
    vmPushNumber(L, 1);
    // With the value on top, the table sits at -2. MakeReference has to resolve that index before
    // its own pushes shift it.
    EXPECT_EQ(MakeReference(L, -2), 3);
    EXPECT_EQ(GetTableCount(L, t), 3);
    vmPushString(L, "n");
    vmRawGet(L, t);
    EXPECT_EQ(vmToNumber(L, -1), 3);
    vmSetTop(L, t);

    // A negative "n" moves the count to the sizes table.
    vmPushString(L, "n");
    // The raw store puts -1 into "n" without going through SetTableCount, which selects the sizes
    // table for the calls that follow.
    vmPushNumber(L, -1);
    vmRawSet(L, t);
    EXPECT_EQ(GetTableCount(L, t), 0);
    // The new count goes to the sizes table, keyed by the table itself, and "n" keeps its -1. The
    // two lookups below check each half.
    SetTableCount(L, t, 9);
    EXPECT_EQ(GetTableCount(L, t), 9);
    vmPushString(L, "n");
    vmRawGet(L, t);
    EXPECT_EQ(vmToNumber(L, -1), -1);
    GetSizesTable(L);
    vmPushValue(L, t);
    vmRawGet(L, -2);
    EXPECT_EQ(vmToNumber(L, -1), 9);
    vmSetTop(L, t);

    // Neither usable: the consecutive items are counted.
    vmPushNil(L);
    vmRawSetI(L, t, 3);   // drop the reference made above
    GetSizesTable(L);
    vmPushValue(L, t);
    // Replaces the stored 9 with a boolean. "n" is still -1, so neither place holds a usable count
    // and GetTableCount has to count the items.
    vmPushBoolean(L, 1);
    vmRawSet(L, -3);
    vmSetTop(L, t);
    // Items 4 to 6 and then 2 leave gaps at 1 and 3. The count stops at the first nil: 0 without
    // item 1, 2 once item 1 is there, and 6 when item 3 closes the last gap.
    for (int i = 4; i <= 6; i++) {
        vmPushNumber(L, i);
        vmRawSetI(L, t, i);
    }
    vmPushNumber(L, 2);
    vmRawSetI(L, t, 2);
    EXPECT_EQ(GetTableCount(L, t), 0);   // t[1] is nil
    vmPushNumber(L, 1);
    vmRawSetI(L, t, 1);
    EXPECT_EQ(GetTableCount(L, t), 2);
    vmPushNumber(L, 3);
    vmRawSetI(L, t, 3);
    EXPECT_EQ(GetTableCount(L, t), 6);
    EXPECT_EQ(vmGetTop(L), t);
    vmSetTop(L, top);
}

TEST_F(AuxTest, SizesTableIsItsOwnWeakKeyedMetatable) {
    const int top = vmGetTop(L);
    GetSizesTable(L);
    ASSERT_EQ(vmType(L, -1), VL_TTABLE);
    ASSERT_EQ(vmGetMetatable(L, -1), 1);
    // vmGetMetatable pushed the metatable above the table, and the two are the same object.
    EXPECT_TRUE(vmRawEqual(L, -1, -2));
    // The mode "k" makes the keys weak, so an entry in the sizes table does not keep the table it
    // counts alive.
    vmPushString(L, "__mode");
    vmRawGet(L, -2);
    EXPECT_EQ(TopString(L), "k");
    GetSizesTable(L);
    EXPECT_TRUE(vmRawEqual(L, -1, top + 1));   // made once
    vmSetTop(L, top);
}

// ---------------------------------------------------------------------------
// Named metatables

int MetaHandler(vlState* S) {
    // Yields 99 only when called with exactly one argument that is userdata, so the result also
    // proves what CallMetaField passed.
    vmPushNumber(S, vmGetTop(S) == 1 && vmType(S, 1) == VL_TUSERDATA ? 99 : -1);
    return 1;
}

TEST_F(AuxTest, NamedMetatablesIdentifyUserdata) {
    const int top = vmGetTop(L);
    // Returns 1 when the metatable is made and 0 when the name already exists; in both cases the
    // metatable is pushed.
    EXPECT_EQ(NewNamedMetatable(L, "brush"), 1);
    const int mt = vmGetTop(L);
    EXPECT_EQ(NewNamedMetatable(L, "brush"), 0);
    EXPECT_TRUE(vmRawEqual(L, -1, mt));
    GetNamedMetatable(L, "brush");
    EXPECT_TRUE(vmRawEqual(L, -1, mt));
    // The registry also maps the metatable back to its name, so the lookup works in both
    // directions.
    vmPushValue(L, mt);
    vmRawGet(L, VL_REGISTRYINDEX);
    EXPECT_EQ(TopString(L), "brush");
    vmSetTop(L, mt);
    vmPushString(L, "__call2");
    vmPushNativeClosure(L, MetaHandler, 0);
    vmRawSet(L, mt);

    void* brush = vmNewUserdata(L, 16);
    const int ud = vmGetTop(L);
    vmPushValue(L, mt);
    vmSetMetatable(L, ud);
    // The type is recognised by the metatable registered under the name. A mismatch gives null
    // without raising, and the stack is left as it was.
    EXPECT_EQ(CheckUserdataType(L, ud, "brush"), brush);
    EXPECT_EQ(CheckUserdataType(L, -1, "brush"), brush);
    EXPECT_EQ(CheckUserdataType(L, ud, "Brush"), nullptr);   // exact names
    EXPECT_EQ(CheckUserdataType(L, ud, "brus"), nullptr);
    EXPECT_EQ(vmGetTop(L), ud);

    NewNamedMetatable(L, "sprite");
    vmNewUserdata(L, 8);
    // The copy of the sprite metatable goes above the new userdata, which is then at -2;
    // vmSetMetatable pops the copy again.
    vmPushValue(L, -2);
    vmSetMetatable(L, -2);
    EXPECT_EQ(CheckUserdataType(L, -1, "brush"), nullptr);
    vmNewUserdata(L, 8);
    EXPECT_EQ(CheckUserdataType(L, -1, "brush"), nullptr);   // default metatable
    // A plain table with the brush metatable is still refused, so the check looks at the value's
    // type and not at the metatable alone.
    vmNewTable(L);
    vmPushValue(L, mt);
    vmSetMetatable(L, -2);
    EXPECT_EQ(CheckUserdataType(L, -1, "brush"), nullptr);   // not userdata
    vmSetTop(L, ud);

    // A missing field pushes nothing and returns 0; a field that exists is pushed. Callers must go
    // by the result before they pop.
    EXPECT_EQ(GetMetaField(L, ud, "missing"), 0);
    EXPECT_EQ(vmGetTop(L), ud);
    EXPECT_EQ(GetMetaField(L, ud, "__call2"), 1);
    EXPECT_EQ(vmToNativeFunction(L, -1), MetaHandler);
    vmSetTop(L, ud);
    EXPECT_EQ(CallMetaField(L, ud, "missing"), 0);
    EXPECT_EQ(vmGetTop(L), ud);
    // The object is given as -1, so its index has to be resolved before the handler is pushed. The
    // call leaves one result, and 99 confirms that the handler received just the userdata.
    EXPECT_EQ(Protected([&] { EXPECT_EQ(CallMetaField(L, -1, "__call2"), 1); }), 0);
    EXPECT_EQ(vmGetTop(L), ud + 1);
    EXPECT_EQ(vmToNumber(L, -1), 99);
    vmSetTop(L, top);
}

TEST(AuxList, FindStringInListComparesExactly) {
    // The list ends with a null pointer, and the result is the zero-based position. "linear" and
    // "Linear" are separate entries, so folding case would return 0 where 2 is expected.
    const char* const list[] = {"linear", "smooth", "Linear", nullptr};
    EXPECT_EQ(FindStringInList("linear", list), 0);
    EXPECT_EQ(FindStringInList("Linear", list), 2);
    EXPECT_EQ(FindStringInList("SMOOTH", list), -1);
    EXPECT_EQ(FindStringInList("", list), -1);
}

// ---------------------------------------------------------------------------
// String buffer

// The pieces between base and the top: fewer than 10, and none shorter than
// the one above it.
void ExpectPiecesInOrder(vlState* S, int base) {
    // Valid only when base was taken right after BufferInit and everything above it belongs to the
    // buffer. A failed assertion returns from this helper, not from the calling test.
    const int pieces = vmGetTop(S) - base;
    ASSERT_LE(pieces, 9);
    // Stops one below the top, because the topmost piece has none above it to compare with.
    for (int i = base + 1; i < vmGetTop(S); i++) {
        ASSERT_GE(vmStrLen(S, i), vmStrLen(S, i + 1)) << "piece " << i - base;
    }
}

TEST_F(AuxTest, BufferBuiltByteByByteKeepsFewPieces) {
    EXPECT_EQ(InFrame({}, [](vlState* S) {
                  std::string want;
                  vlBuffer b;
                  BufferInit(S, &b);
                  const int base = vmGetTop(S);
                  for (int i = 0; i < 20000; i++) {
                      // 7 and 26 share no factor, so the text runs through all 26 letters (a, h,
                      // o, v, c, ...) before it repeats. Most lost or misplaced chunks therefore
                      // change the result.
                      const char c = char('a' + (i * 7) % 26);
                      BufferAddLString(&b, &c, 1);
                      want += c;
                      // Checks every 97th byte, to keep the loop cheap, and each of the last 999,
                      // where the most text has been gathered.
                      if (i % 97 == 0 || i > 19000) ExpectPiecesInOrder(S, base);
                  }
                  // Joins the pieces and the rest of the area into one string, so exactly one
                  // value remains above base.
                  BufferPushResult(&b);
                  ASSERT_EQ(vmGetTop(S), base + 1);
                  EXPECT_EQ(TopString(S), want);
              }),
              0);
}

TEST_F(AuxTest, BufferManySmallPiecesAreMerged) {
    EXPECT_EQ(InFrame({}, [](vlState* S) {
                  std::string want;
                  vlBuffer b;
                  BufferInit(S, &b);
                  const int base = vmGetTop(S);
                  for (int i = 0; i < 300; i++) {
                      // The pieces grow from 2 to 4 characters. After "9," the longer "10," would
                      // break the order, so the buffer has to merge them; without merging, 300
                      // pieces would far exceed the limit of 9.
                      const std::string piece = std::to_string(i) + ",";
                      BufferAddString(&b, piece.c_str());
                      want += piece;
                      BufferPrepare(&b);   // pushes the area as a piece of its own
                      ExpectPiecesInOrder(S, base);
                  }
                  // Filling the prepared area directly.
                  char* area = BufferPrepare(&b);
                  std::memcpy(area, "xyz", 3);
                  // Bytes written directly are not known to the buffer until p is moved past them;
                  // without this step "xyz" would be missing from the result.
                  b.p += 3;
                  want += "xyz";
                  BufferPushResult(&b);
                  ASSERT_EQ(vmGetTop(S), base + 1);
                  EXPECT_EQ(TopString(S), want);
              }),
              0);
}

TEST_F(AuxTest, BufferAddValue) {
    EXPECT_EQ(InFrame({}, [](vlState* S) {
                  const std::string big(3000, 'B');
                  std::string want;
                  vlBuffer b;
                  BufferInit(S, &b);
                  const int base = vmGetTop(S);
                  BufferAddString(&b, "head:");
                  vmPushNumber(S, 12);   // fits: copied into the area
                  BufferAddValue(&b);
                  // The value is taken off the stack once its text, "12", is in the area, so the
                  // height is back at base.
                  EXPECT_EQ(vmGetTop(S), base);
                  vmPushLString(S, big.data(), big.size());   // larger than the room left
                  BufferAddValue(&b);
                  want = "head:12" + big;
                  // The 7 bytes "head:12" come before 3000 others. As two pieces they would break
                  // the order, so passing here means they were merged.
                  ExpectPiecesInOrder(S, base);
                  vmPushLString(S, big.data(), 1000);   // fits again
                  BufferAddValue(&b);
                  // The 1000 bytes still in the area have to go out before this value, or the text
                  // would come out in the wrong order.
                  vmPushLString(S, big.data(), 1025);   // never fits, area not empty
                  BufferAddValue(&b);
                  want += big.substr(0, 1000) + big.substr(0, 1025);
                  ExpectPiecesInOrder(S, base);
                  BufferAddString(&b, ":tail");
                  want += ":tail";
                  BufferPushResult(&b);
                  ASSERT_EQ(vmGetTop(S), base + 1);
                  EXPECT_EQ(TopString(S), want);

                  // An empty area pushes no empty piece before a large value.
                  vlBuffer c;
                  // The result of the first buffer stays on the stack below, so this buffer needs
                  // a base of its own.
                  BufferInit(S, &c);
                  const int base2 = vmGetTop(S);
                  vmPushLString(S, big.data(), 2000);
                  BufferAddValue(&c);
                  // Exactly one value above the base: the large string itself. Flushing the empty
                  // area first would have made it two.
                  EXPECT_EQ(vmGetTop(S), base2 + 1);
                  BufferPushResult(&c);
                  EXPECT_EQ(vmStrLen(S, -1), 2000u);

                  // A buffer that received nothing still pushes one value, an empty string, so
                  // callers can rely on a result being there.
                  vlBuffer d;
                  BufferInit(S, &d);
                  BufferPushResult(&d);
                  EXPECT_EQ(TopString(S), "");
              }),
              0);
}

}  // namespace
