// Table-field getters, percent strings, constant names, result fields,
// script calls by name, runtime attributes, the runtime's start and
// clean-up, and the export lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/indexasker.h"
#include "support/harness.h"
#include "vm/protect.h"

namespace {

using vltest::AllocFailure;
using vltest::Harness;
using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// Entries with a string give text, and the others give their number. The long name has exactly 64
// characters, and ConstantNames reaches it by index 4, so the order of the entries matters.
const vlConstantEntry kConstants[] = {
    {"DISPLAY", nullptr, 21},
    {"CENTER", nullptr, VL_POS_CENTER},
    {"VERSION", "5.3", 0},
    {"_X$!", nullptr, 7},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL", nullptr, 64},
    {nullptr, nullptr, 0},
};

// Fixture for the field tests. Getters that raise must run inside h.Protected, which turns the
// raised code into a return value the test can compare.
class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override { h.RegisterConstants(kConstants); }

    // Runs a getter on the table {key = value} given as argument 1; the code
    // it raised (0 when none).
    int OnField(const Value& value, const std::function<void(vlState*)>& f) {
        // The value sits under the key "x", which is why the error texts checked below name "x".
        return h.Protected({Table{{"x", value}}}, f);
    }
    static std::string Text(int code) { return Harness::ErrorText(code); }

    // Each test gets its own harness, and with it a VM whose constants SetUp has just registered.
    Harness h;
};

// ---------------------------------------------------------------------------
// Plain fields

TEST_F(FieldsTest, NumberIntUIntAndStringFields) {
    const Table t{{"n", 2.75}, {"big", 3e10}, {"neg", -3e10}, {"nan", std::numeric_limits<double>::quiet_NaN()},
                  {"color", 4294967295.0}, {"s", "hello world"}, {"num", 12}, {"tab", Table{}}};
    EXPECT_EQ(h.Protected({t}, [](vlState* L) {
                  double d = 0;
                  int32_t i = 0;
                  uint32_t u = 0;
                  int present = 0;
                  EXPECT_EQ(GetTableNumberField(L, 1, "n", &d, &present), 1);
                  EXPECT_EQ(d, 2.75);
                  EXPECT_EQ(present, 1);
                  // Integer getters cut the fraction, so 2.75 becomes 2.
                  EXPECT_EQ(GetTableIntField(L, 1, "n", &i, nullptr), 1);
                  EXPECT_EQ(i, 2);
                  // Values beyond the 32-bit range are held at its limits instead of wrapping.
                  // Not-a-number comes out as the lower limit.
                  EXPECT_EQ(GetTableIntField(L, 1, "big", &i, nullptr), 1);
                  EXPECT_EQ(i, INT32_MAX);
                  EXPECT_EQ(GetTableIntField(L, 1, "neg", &i, nullptr), 1);
                  EXPECT_EQ(i, INT32_MIN);
                  EXPECT_EQ(GetTableIntField(L, 1, "nan", &i, nullptr), 1);
                  EXPECT_EQ(i, INT32_MIN);
                  // This value is above INT32_MAX, so the signed getter would clamp it. The
                  // unsigned one keeps all 32 bits.
                  EXPECT_EQ(GetTableUIntField(L, 1, "color", &u, nullptr), 1);
                  EXPECT_EQ(u, 0xFFFFFFFFu);

                  // Six bytes leave room for five characters and the terminator.
                  char buffer[6] = "?????";
                  EXPECT_EQ(GetTableStringField(L, 1, "s", buffer, sizeof buffer, nullptr), 1);
                  EXPECT_STREQ(buffer, "hello");   // cut to the buffer
                  // A number is accepted where a string is wanted and arrives as its text.
                  EXPECT_EQ(GetTableStringField(L, 1, "num", buffer, sizeof buffer, nullptr), 1);
                  EXPECT_STREQ(buffer, "12");

                  // Absent: outputs untouched, 0.
                  d = -1, i = -1, present = 0;
                  // A missing field is no error. The return value 0 reports it, and present keeps
                  // its old value as well, so a caller must set its defaults beforehand.
                  EXPECT_EQ(GetTableNumberField(L, 1, "none", &d, &present), 0);
                  EXPECT_EQ(GetTableIntField(L, 1, "none", &i, &present), 0);
                  EXPECT_EQ(GetTableStringField(L, 1, "none", buffer, sizeof buffer, &present), 0);
                  EXPECT_EQ(d, -1);
                  EXPECT_EQ(i, -1);
                  EXPECT_EQ(present, 0);
                  EXPECT_STREQ(buffer, "12");
                  // The getters take back everything they push, so the table is still the only
                  // value on the stack.
                  EXPECT_EQ(vmGetTop(L), 1);
              }),
              0);

    // A field of the wrong type raises instead of returning. The key is kept for the message,
    // which is read after the protected call has ended.
    EXPECT_EQ(h.Protected({t}, [](vlState* L) {
                  double d;
                  GetTableNumberField(L, 1, "s", &d, nullptr);
              }),
              ERR_NUMTABLEARG);
    EXPECT_EQ(Text(ERR_NUMTABLEARG), "Number expected in table argument \"s\"!");
    EXPECT_EQ(h.Protected({t}, [](vlState* L) {
                  char b[4];
                  GetTableStringField(L, 1, "tab", b, sizeof b, nullptr);
              }),
              ERR_STRTABLEARG);
    EXPECT_EQ(Text(ERR_STRTABLEARG), "String expected in table argument \"tab\"!");
}

// The table index counts the pushed key: a table on the top is -2.
TEST_F(FieldsTest, TableIndexIsResolvedAfterTheKeyIsPushed) {
    EXPECT_EQ(h.Protected([](vlState* L) {
                  vmNewTable(L);
                  SetTableIntField(L, "w", 320);
                  // The 99 puts the table at -2, and the key that the getter pushes moves it to
                  // -3. The caller has to give the index as it will be after that push.
                  vmPushNumber(L, 99);   // something else on top
                  int32_t w = 0;
                  EXPECT_EQ(GetTableIntField(L, -3, "w", &w, nullptr), 1);
                  EXPECT_EQ(w, 320);
                  EXPECT_EQ(vmGetTop(L), 2);
              }),
              0);
}

// ---------------------------------------------------------------------------
// Percent strings

TEST_F(FieldsTest, IntOrPercentField) {
    struct Case {
        Value value;
        int allowOver100;
        int32_t result;   // when code is 0
        int code;
    };
    // Percentages come back as negative numbers: "12.7%" gives -12, the same as the plain number
    // -12.7. The fraction is cut before the range check, so "-0.5%" and "100.9%" pass as 0 and
    // 100, while "-5%" fails even with allowOver100. Without a percent sign, trailing text is
    // ignored, as in "30px".
    const Case cases[] = {
        {25, 0, 25, 0},
        {12.7, 0, 12, 0},
        {-12.7, 0, -12, 0},
        {"12.7%", 0, -12, 0},
        {"-0.5%", 0, 0, 0},
        {"50%", 0, -50, 0},
        {"0%", 0, 0, 0},
        {"100%", 0, -100, 0},
        {"100.9%", 0, -100, 0},
        {"150%", 0, 0, ERR_PERCENTFORMATSTR},
        {"150%", 1, -150, 0},
        {"-5%", 1, 0, ERR_PERCENTFORMATSTR},
        {"30", 0, 30, 0},
        {"30px", 0, 30, 0},
        {"  7.9%", 0, -7, 0},
        {"1e2%", 0, -100, 0},
        {"abc", 0, 0, ERR_PERCENTFORMATSTR},
        {"%", 0, 0, ERR_PERCENTFORMATSTR},
        {"", 0, 0, ERR_PERCENTFORMATSTR},
        {true, 0, 0, ERR_NUMTABLEARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        int32_t out = 12345;
        const int code = OnField(c.value, [&](vlState* L) {
            // This check counts only when the getter returns. In the failing cases the raise
            // leaves the lambda first.
            EXPECT_EQ(GetTableIntOrPercentField(L, 1, "x", c.allowOver100, &out, nullptr), 1);
        });
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(out, c.result);
        }
        if (c.code == ERR_PERCENTFORMATSTR) {
            EXPECT_EQ(Text(code), "Invalid percent format in table argument \"x\"!");
        }
    }
}

// Covers the getter that turns a percentage into a share of a total, so here the caller receives
// the finished value instead of a negative code.
TEST_F(FieldsTest, NumberOrPercentField) {
    struct Case {
        Value value;
        double total;
        int allowOver100;
        double result;
        int fraction;
        int code;
    };
    // With a total of 0 there is nothing to scale, so the bare fraction is returned and flagged:
    // "50%" gives 0.5 and 1. The range check sees the truncated value but the result uses the full
    // one: "-0.5%" is checked as 0 and yields 200 * -0.005 = -1.
    const Case cases[] = {
        {"50%", 640, 0, 320, 0, 0},
        {"50%", 0, 0, 0.5, 1, 0},
        {"33.3%", 1000, 0, 333, 0, 0},   // computed in floating point
        {"12.5%", 3, 0, 0.375, 0, 0},
        {"100.5%", 200, 0, 201, 0, 0},   // the range check takes the truncated value
        {"150%", 200, 0, 0, 0, ERR_PERCENTFORMAT},
        {"150%", 200, 1, 300, 0, 0},
        {"-1%", 200, 1, 0, 0, ERR_PERCENTFORMAT},
        {"-0.5%", 200, 0, -1, 0, 0},
        {"nan%", 200, 1, 0, 0, ERR_PERCENTFORMAT},
        {"80", 200, 0, 80, 0, 0},
        {12.25, 200, 0, 12.25, 0, 0},
        {"abc", 200, 0, 0, 0, ERR_PERCENTFORMAT},
        {true, 200, 0, 0, 0, ERR_STRORNUM},
        {Table{}, 200, 0, 0, 0, ERR_STRORNUM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        double out = -7;
        int fraction = 9;
        // Cleared so that the -1 checked below must come from the getter in this run.
        ErrorArgument = 0;
        const int code = OnField(c.value, [&](vlState* L) {
            GetTableNumberOrPercentField(L, 1, "x", c.total, c.allowOver100, &out, &fraction, nullptr);
        });
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            EXPECT_DOUBLE_EQ(out, c.result);
            EXPECT_EQ(fraction, c.fraction);
        } else {
            // A field has no argument number of its own, so the errors of this getter carry -1.
            EXPECT_EQ(ErrorArgument, -1);
        }
    }
    EXPECT_EQ(Text(ERR_PERCENTFORMAT), "Invalid percent format in argument -1!");
}

// The same rules for a plain argument, with the result returned directly. The differences are the
// stricter range check and nil, which counts as 0.
TEST_F(FieldsTest, NumberOrPercentArgument) {
    struct Case {
        Value value;
        double total;
        int allowOver100;
        double result;
        int fraction;
        int code;
    };
    // The limits apply to the exact value here: "100.5%" fails unless more than 100 is allowed,
    // and "-0.5%" fails too, although the field version accepts both.
    const Case cases[] = {
        {"50%", 640, 0, 320, 0, 0},
        {"50%", 0, 0, 0.5, 1, 0},
        {"100%", 0, 0, 1, 1, 0},
        {"100.5%", 640, 0, 0, 0, ERR_PERCENTFORMAT},   // unrounded here
        {"100.5%", 200, 1, 201, 0, 0},
        {"-0.5%", 200, 0, 0, 0, ERR_PERCENTFORMAT},
        {Nil, 640, 0, 0, 0, 0},
        {7.5, 640, 0, 7.5, 0, 0},
        {"7.5", 640, 0, 7.5, 0, 0},
        {"x%", 640, 0, 0, 0, ERR_PERCENTFORMAT},
        {Table{}, 640, 0, 0, 0, ERR_STRORNUM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        double out = -7;
        int fraction = 9;
        // A dummy first argument puts the value at index 2, so a getter that reported a fixed
        // number would be noticed.
        const int code = h.Protected({1, c.value}, [&](vlState* L) {
            out = GetNumberOrPercentArg(L, 2, c.total, c.allowOver100, &fraction);
        });
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            EXPECT_DOUBLE_EQ(out, c.result);
            EXPECT_EQ(fraction, c.fraction);
        } else {
            EXPECT_EQ(ErrorArgument, 2);
        }
    }
    EXPECT_EQ(h.Protected({1, "100.5%"}, [](vlState* L) { GetNumberOrPercentArg(L, 2, 0, 0, nullptr); }),
              ERR_PERCENTFORMAT);
    EXPECT_EQ(Text(ERR_PERCENTFORMAT), "Invalid percent format in argument 2!");
    // A missing argument is an error of its own, unlike a nil that was passed.
    EXPECT_EQ(h.Protected({1}, [](vlState* L) { GetNumberOrPercentArg(L, 2, 0, 0, nullptr); }), ERR_NUMEXPECTED);
}

// ---------------------------------------------------------------------------
// Constant names

TEST_F(FieldsTest, ConstantNames) {
    struct Case {
        const char* text;
        int code;
        int32_t length;
        const char* string;
        double number;
    };
    // Adds four characters to the 64-character name. Reading stops after 64, so the constant is
    // still found and "MNOP" is left unread.
    const std::string tooLong = "#" + std::string(kConstants[4].name) + "MNOP";
    // The length includes the number sign, so "#DISPLAY" gives 8, and parsing stops at the first
    // character that cannot belong to a name. Dollar and exclamation signs may follow but a dollar
    // cannot begin one. The whole name must match: "#DISPLAYX" does not fall back to DISPLAY.
    const Case cases[] = {
        {"#DISPLAY", 0, 8, nullptr, 21},
        {"#display + 1", 0, 8, nullptr, 21},
        {"#Center)", 0, 7, nullptr, VL_POS_CENTER},
        {"#VERSION", 0, 8, "5.3", 0},
        {"#_x$!", 0, 5, nullptr, 7},
        {tooLong.c_str(), 0, 65, nullptr, 64},   // 64 characters are read
        {"DISPLAY", ERR_WRONGUSAGE, 0, nullptr, 0},
        {"#1ABC", ERR_SYNTAXERROR, 0, nullptr, 0},
        {"#", ERR_SYNTAXERROR, 0, nullptr, 0},
        {"#$A", ERR_SYNTAXERROR, 0, nullptr, 0},
        {"#NOPE", ERR_FINDCST, 0, nullptr, 0},
        {"#DISPLAYX", ERR_FINDCST, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t length = -1;
        // A start value other than null proves that the call itself sets the string to null for
        // number constants.
        const char* string = "unset";
        double number = -1;
        EXPECT_EQ(ParseConstantName(h.vm(), c.text, &length, &string, &number), c.code);
        // After an error the outputs are not part of what is checked.
        if (c.code != 0) continue;
        EXPECT_EQ(length, c.length);
        if (c.string == nullptr) {
            EXPECT_EQ(string, nullptr);
            EXPECT_EQ(number, c.number);
        } else {
            EXPECT_STREQ(string, c.string);
        }
    }
}

// ---------------------------------------------------------------------------
// Layer, matrix and id-list fields

TEST_F(FieldsTest, LayerField) {
    int32_t out = 0;
    EXPECT_EQ(OnField(3.7, [&](vlState* L) { GetTableLayerField(L, 1, "x", &out, nullptr); }), 0);
    EXPECT_EQ(out, 3);
    // A string is taken as a layer name and looked up, and no such layer is found here. A value
    // that is neither number nor string, like true, is refused as wrong usage.
    EXPECT_EQ(OnField("title", [&](vlState* L) { GetTableLayerField(L, 1, "x", &out, nullptr); }), ERR_FINDLAYER);
    EXPECT_EQ(Text(ERR_FINDLAYER), "Cannot find layer \"title\" in current BGPic!");
    EXPECT_EQ(OnField(true, [&](vlState* L) { GetTableLayerField(L, 1, "x", &out, nullptr); }), ERR_WRONGUSAGE);
}

// The matrix needs four numbers in order, and the array is meant to change only when all four are
// good.
TEST_F(FieldsTest, MatrixField) {
    double m[4] = {9, 9, 9, 9};
    EXPECT_EQ(OnField(List{2, 0.5, -0.5, 3}, [&](vlState* L) {
                  EXPECT_EQ(GetTableMatrixField(L, 1, "x", m, nullptr), 1);
              }),
              0);
    EXPECT_EQ(std::vector<double>(m, m + 4), (std::vector<double>{2, 0.5, -0.5, 3}));

    EXPECT_EQ(OnField(List{1, 0, 0}, [&](vlState* L) { GetTableMatrixField(L, 1, "x", m, nullptr); }),
              ERR_MISSINGPARAMTR);
    EXPECT_EQ(OnField(List{1, "a", 0, 1}, [&](vlState* L) { GetTableMatrixField(L, 1, "x", m, nullptr); }),
              ERR_NUMTABLEARG);
    EXPECT_EQ(Text(ERR_NUMTABLEARG), "Number expected in table argument \"x\"!");
    EXPECT_EQ(OnField(5, [&](vlState* L) { GetTableMatrixField(L, 1, "x", m, nullptr); }), ERR_TABEXPECTED);
    // Still the values of the first call. The list {1, "a", 0, 1} begins with a valid 1, so
    // storing entries one by one would have turned the first 2 into 1.
    EXPECT_EQ(std::vector<double>(m, m + 4), (std::vector<double>{2, 0.5, -0.5, 3}));
}

// The list is read from the field "images", while the name passed in, "brushes", appears in the
// error text. This getter returns its code instead of raising, so the protected call yields 0 even
// for bad tables.
TEST_F(FieldsTest, IdListField) {
    int marker = 0;
    // The entries show the accepted kinds: 4.9 becomes the number 4, a pointer becomes an id with
    // 0 and that pointer, and "6" is read as 6.
    const Table t{{"images", List{4.9, &marker, "6", 8}}, {"bad", 1}};
    vlObjectId ids[4] = {};
    size_t count = 99;
    int code = -1;
    auto run = [&](const Value& table, vlObjectId* out, size_t capacity) {
        EXPECT_EQ(h.Protected({table}, [&](vlState* L) {
                      code = GetTableIdListField(L, 1, "brushes", out, capacity, &count);
                      EXPECT_EQ(vmGetTop(L), 1);
                  }),
                  0);
    };
    // Without an output array the call just counts, so a caller can size its buffer and call
    // again.
    run(t, nullptr, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count, 4u);

    // Never more than the room given.
    ids[3] = {-5, nullptr};
    run(t, ids, 3);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ids[0], (vlObjectId{4, nullptr}));
    EXPECT_EQ(ids[1], (vlObjectId{0, &marker}));
    EXPECT_EQ(ids[2], (vlObjectId{6, nullptr}));
    EXPECT_EQ(ids[3], (vlObjectId{-5, nullptr}));

    // A table without the field counts as an empty list.
    run(Table{}, ids, 4);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count, 0u);
    run(Table{{"images", 3}}, ids, 4);
    EXPECT_EQ(code, ERR_TABEXPECTED2);
    EXPECT_EQ(Text(code), "Subtable expected in table \"brushes\"!");
    run(Table{{"images", List{1, Table{}}}}, ids, 4);
    EXPECT_EQ(code, ERR_NUMCALLBACK);
    // The first entry was valid, but a list with one bad entry reports no ids at all.
    EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------------------
// Frozen option tables

// The "__index" of the freeze tests: counts its calls, answers "v:<key>",
// and raises for the key "raise".
int gFreezeIndexCalls = 0;
// Receives the table as argument 1 and the missing key as argument 2, the usual order for an index
// handler. The count shows how often a frozen table still asks.
int FreezeAnswerKey(vlState* L) {
    gFreezeIndexCalls++;
    const std::string key = vmToString(L, 2);
    if (key == "raise") RaiseError(L, ERR_WRONGUSAGE);
    vmPushString(L, ("v:" + key).c_str());
    return 1;
}

// Gives the table on the stack top that "__index".
void GiveFreezeIndex(vlState* L) { vltest::SetIndexAsker(L, FreezeAnswerKey); }

// Freezing asks the index handler once per listed key that is absent, stores the answers as plain
// fields and leaves no metatable. Later reads then give the same values without running script
// code.
TEST_F(FieldsTest, FrozenTablesHoldWhatIndexGaveForTheListedKeys) {
    static const char* const kKeys[] = {"a", "b", "own", "inner"};
    gFreezeIndexCalls = 0;
    EXPECT_EQ(h.Protected([&](vlState* L) {
                  // Tables that reach no metatable stay as they are.
                  vmNewTable(L);
                  // Puts a second table inside the first, so that nested tables are looked through
                  // as well before the outer one is left alone.
                  vmNewTable(L);
                  vmRawSetI(L, -2, 0);
                  // Keeps a second reference to the table, which lets the comparison below tell
                  // the same table from a copy.
                  vmPushValue(L, 1);
                  FreezeTableArg(L, 1, KeyList(kKeys));
                  EXPECT_EQ(vmRawEqual(L, 1, 2), 1);
                  // Empties the stack so that the next table is at index 1 again.
                  vmSetTop(L, 0);

                  // {own = 1, plain = {}, inner = <with __index>, self = <itself>}
                  vmNewTable(L);
                  SetTableIntField(L, "own", 1);
                  vmPushString(L, "plain");
                  vmNewTable(L);
                  vmRawSet(L, 1);
                  vmPushString(L, "inner");
                  vmNewTable(L);
                  GiveFreezeIndex(L);
                  vmRawSet(L, 1);
                  // The table contains itself, so the walk through nested tables must notice what
                  // it has visited or it would not end.
                  vmPushString(L, "self");
                  vmPushValue(L, 1);
                  vmRawSet(L, 1);
                  GiveFreezeIndex(L);
                  vmPushString(L, "plain");
                  vmRawGet(L, 1);  // 2: the plain table
                  FreezeTableArg(L, 1, KeyList(kKeys));
                  EXPECT_EQ(vmGetTop(L), 2);
                  // "a" and "b" of the outer table, all four of the inner
                  // one: each asked once.
                  EXPECT_EQ(gFreezeIndexCalls, 6);
                  // With no metatable left, a read of a missing key has nobody to ask, which is
                  // why "c" gives nil below.
                  EXPECT_EQ(vmGetMetatable(L, 1), 0);
                  auto field = [&](int table, const char* key) {
                      vmPushString(L, key);
                      vmGetTable(L, table);
                      const std::string v = vmType(L, -1) == VL_TSTRING ? vmToString(L, -1)
                                            : vmType(L, -1) == VL_TNUMBER ? "n" : vmType(L, -1) == VL_TNIL ? "nil" : "t";
                      // Setting the top to -2 drops just the value that was read.
                      vmSetTop(L, -2);
                      return v;
                  };
                  EXPECT_EQ(field(1, "a"), "v:a");
                  EXPECT_EQ(field(1, "b"), "v:b");
                  EXPECT_EQ(field(1, "own"), "n");
                  // A key outside the lists reads as absent.
                  EXPECT_EQ(field(1, "c"), "nil");
                  vmPushString(L, "plain");
                  vmRawGet(L, 1);
                  // The inner table had no metatable, so it must be the very one that was put at
                  // index 2 before freezing.
                  EXPECT_EQ(vmRawEqual(L, -1, 2), 1);
                  vmPushString(L, "self");
                  vmRawGet(L, 1);
                  // The reference to itself must lead to the frozen table, not back to one that
                  // still has the handler.
                  EXPECT_EQ(vmRawEqual(L, -1, 1), 1);
                  vmPushString(L, "inner");
                  vmRawGet(L, 1);
                  // A fixed index is needed because the reads below push keys, which would shift a
                  // negative one.
                  const int inner = vmGetTop(L);
                  EXPECT_EQ(vmGetMetatable(L, inner), 0);
                  EXPECT_EQ(field(inner, "own"), "v:own");
                  EXPECT_EQ(field(inner, "z"), "nil");
                  // The count has not moved since freezing, so none of the reads reached the
                  // handler.
                  EXPECT_EQ(gFreezeIndexCalls, 6);
              }),
              0);
    // An error of "__index" is the command's.
    static const char* const kRaise[] = {"raise"};
    EXPECT_EQ(h.Protected([&](vlState* L) {
                  vmNewTable(L);
                  GiveFreezeIndex(L);
                  FreezeTableArg(L, 1, KeyList(kRaise));
              }),
              ERR_WRONGUSAGE);
}

// ---------------------------------------------------------------------------
// Result fields

TEST_F(FieldsTest, ResultFields) {
    int marker = 0;
    EXPECT_EQ(h.Protected([&](vlState* L) {
                  // The setters take no index and write into the table on top of the stack, so the
                  // table has to stay there between calls.
                  vmNewTable(L);
                  SetTableStringField(L, "s", "text");
                  SetTableNumberField(L, "n", 0.5);
                  SetTableIntField(L, "i", INT32_MIN);
                  SetTableUIntField(L, "u", 0xFFFFFFFFu);
                  // An id with a pointer is stored as that pointer, and one without is stored as
                  // its number.
                  SetTableIdField(L, "auto", {0, &marker});
                  SetTableIdField(L, "num", {3, nullptr});
                  EXPECT_EQ(vmGetTop(L), 1);
                  // Both 32-bit limits fit exactly into the VM's floating-point numbers, so they
                  // can be compared for equality.
                  EXPECT_EQ(h.ToValue(1), (Table{{"s", "text"},
                                                 {"n", 0.5},
                                                 {"i", -2147483648.0},
                                                 {"u", 4294967295.0},
                                                 {"auto", static_cast<void*>(&marker)},
                                                 {"num", 3}}));
              }),
              0);
}

// ---------------------------------------------------------------------------
// Records and script calls

TEST_F(FieldsTest, AppletAndClargsRecords) {
    EXPECT_EQ(GetAppletRecord(h.vm()), nullptr);
    // Just the addresses are compared, so plain integers can stand in for the records.
    int applet = 0, clargs = 0;
    SetRegistryPointer(h.vm(), "applet", &applet);
    SetRegistryPointer(h.vm(), "clargs", &clargs);
    EXPECT_EQ(static_cast<void*>(GetAppletRecord(h.vm())), &applet);
    EXPECT_EQ(static_cast<void*>(GetClargsRecord(h.vm())), &clargs);
    EXPECT_EQ(GetAppletRecord(nullptr), nullptr);   // no main state in this run
}

std::vector<Value> gProbeArgs;
// Native commands are plain functions and cannot capture the fixture, so Probe reaches the harness
// through this pointer. It must be set before a script call gets to Probe.
vltest::Harness* gHarness = nullptr;

// Records the arguments as they arrive and returns two results, one more than the test asks for,
// to show that the surplus is dropped.
int Probe(vlState* L) {
    gProbeArgs.clear();
    for (int i = 1; i <= vmGetTop(L); i++) gProbeArgs.push_back(gHarness->ToValue(i));
    vmPushNumber(L, 1);
    vmPushNumber(L, 2);
    return 2;
}

// Returns its code without raising, so the test can see that CallScriptFunction hands it back.
int ProbeFails(vlState*) { return ERR_FINDBRUSH; }

const vlCommandEntry kProbe[] = {{"Probe", Probe}, {"ProbeFails", ProbeFails}, {nullptr, nullptr}};

// Each argument is a kind followed by its value, except nil, which has no value. The INT after the
// others shows that the list is still read in step at its end.
TEST_F(FieldsTest, CallScriptFunctionPushesEachKind) {
    gHarness = &h;
    h.Register(kProbe);
    int marker = 0;
    const vlObjectId automatic{0, &marker}, numbered{12, nullptr};
    EXPECT_EQ(h.Protected([&](vlState* L) {
                  const int top = vmGetTop(L);
                  // The global is found although the case differs. The 1 is the number of results
                  // wanted and the 8 the number of arguments. Object ids are passed by address,
                  // and the pointer is cast because a variadic call converts nothing to the type
                  // that the reader expects.
                  EXPECT_EQ(CallScriptFunction(L, "PROBE", 1, 8, VL_SCRIPTARG_INT, -5, VL_SCRIPTARG_UINT, 0xFFFFFFFFu,
                                               VL_SCRIPTARG_STRING, "s", VL_SCRIPTARG_NIL, VL_SCRIPTARG_POINTER,
                                               static_cast<void*>(&marker), VL_SCRIPTARG_OBJECTID, &automatic,
                                               VL_SCRIPTARG_OBJECTID, &numbered, VL_SCRIPTARG_INT, 7),
                            0);
                  EXPECT_EQ(vmGetTop(L), top + 1);   // one result kept
                  // Probe pushed 1 and then 2, and the first result is the one kept.
                  EXPECT_EQ(vmToNumber(L, -1), 1);
                  EXPECT_EQ(CallScriptFunction(L, "ProbeFails", 0, 0), ERR_FINDBRUSH);
              }),
              0);
    void* p = &marker;
    // The unsigned value arrives as 4294967295 instead of -1, and the two ids arrive as a pointer
    // and as the number 12.
    EXPECT_EQ(gProbeArgs, (std::vector<Value>{-5, 4294967295.0, "s", Nil, p, p, 12, 7}));
    // Without a state there is nothing to call, and that counts as success.
    EXPECT_EQ(CallScriptFunction(nullptr, "probe", 0, 0), 0);
    // A global that is no function: the VM's own error, raised.
    EXPECT_NE(h.Protected([](vlState* L) { CallScriptFunction(L, "nothing", 0, 0); }), 0);
    // The harness ends with this test, so the global must not keep pointing at it.
    gHarness = nullptr;
}

// ---------------------------------------------------------------------------
// Runtime attributes

std::vector<std::string> gHookLog;
// Written by the set hook for tag 5 and read back by the get hook, so a value can be followed
// through both lists.
uint32_t gMaskMode = 0;

// A return of 1 claims the tag and ends the search, and 0 passes it on to the next hook. The log
// entry comes first, so refused tags are recorded too.
int FirstSetHook(vlState*, uint32_t tag, intptr_t value) {
    gHookLog.push_back("set1:" + std::to_string(tag));
    if (tag != 5) return 0;
    gMaskMode = uint32_t(value);
    return 1;
}
// Also accepts tag 5, but does not see it in these tests because the first hook claims it earlier.
int SecondSetHook(vlState*, uint32_t tag, intptr_t value) {
    gHookLog.push_back("set2:" + std::to_string(tag) + "=" + std::to_string(value));
    return tag == 3 || tag == 5;
}
// The value is the address of the caller's variable passed as an integer. It is written just for a
// known tag, so other outputs stay untouched.
int FirstGetHook(vlState*, uint32_t tag, intptr_t out) {
    gHookLog.push_back("get1:" + std::to_string(tag));
    if (tag != 5) return 0;
    *reinterpret_cast<uint32_t*>(out) = gMaskMode;
    return 1;
}
int SecondGetHook(vlState*, uint32_t tag, intptr_t out) {
    gHookLog.push_back("get2:" + std::to_string(tag));
    if (tag != 23) return 0;
    *reinterpret_cast<uint32_t*>(out) = 77;
    return 1;
}

TEST_F(FieldsTest, RuntimeAttributesOfTheCore) {
    uint32_t age = 0, exitOnError = 0, nesting = 9, location = 5;
    // The list is made of tag and value pairs and ends with a tag of 0. The result is the number
    // of tags that were recognised.
    EXPECT_EQ(GetRuntimeAttrs(nullptr, VL_RTATTR_EVENTAGE, &age, VL_RTATTR_EXITONERROR, &exitOnError, 0), 2);
    EXPECT_EQ(age, 1500u);
    EXPECT_EQ(exitOnError, 1u);

    EXPECT_EQ(SetRuntimeAttrs(nullptr, VL_RTATTR_EVENTAGE, 250, VL_RTATTR_CONSOLEOUTPUTOFF, 1,
                              VL_RTATTR_APPLETSTARTED, 1, VL_RTATTR_EXITONERROR, 0, VL_RTATTR_ERRORLOCATION, 1, 0),
              5);
    EXPECT_EQ(MaxEventAge, 250);
    EXPECT_EQ(ConsoleOutputOff, 1);
    EXPECT_EQ(AppletStartedFlag, 1);
    EXPECT_EQ(ExitOnErrorFlag, 0);
    EXPECT_EQ(ErrorLocationFlag, 1);

    // The nesting count moves by one whatever the value, and never below 0.
    EXPECT_EQ(SetRuntimeAttrs(h.vm(), VL_RTATTR_CALLBACKNESTING, 5, 0), 1);
    EXPECT_EQ(CallbackNesting, 1);
    // The count goes from 1 to 2 here, and the 0 in the next call takes it back to 1. Zero steps
    // down and any of the other values used steps up.
    SetRuntimeAttrs(h.vm(), VL_RTATTR_CALLBACKNESTING, 1, 0);
    SetRuntimeAttrs(h.vm(), VL_RTATTR_CALLBACKNESTING, 0, 0);
    GetRuntimeAttrs(h.vm(), VL_RTATTR_CALLBACKNESTING, &nesting, 0);
    EXPECT_EQ(nesting, 1u);
    // Two steps down from 1: the first reaches 0 and the second must stay there.
    SetRuntimeAttrs(h.vm(), VL_RTATTR_CALLBACKNESTING, 0, VL_RTATTR_CALLBACKNESTING, 0, 0);
    EXPECT_EQ(CallbackNesting, 0);

    // Tag 23 is read only through the hooks; none knows it here.
    EXPECT_EQ(GetRuntimeAttrs(nullptr, VL_RTATTR_ERRORLOCATION, &location, 0), 0);
    EXPECT_EQ(location, 5u);
    // No hook is registered in this test and the core does not know tag 3, so nothing is counted.
    EXPECT_EQ(SetRuntimeAttrs(nullptr, 3, 1, 0), 0);
}

// Tags that the core knows do not reach the hooks. The others are offered to the hooks in the
// order they were added, until one accepts.
TEST_F(FieldsTest, RuntimeAttributeHooksInRegistrationOrder) {
    gHookLog.clear();
    ASSERT_EQ(AddRuntimeAttrSetHook(FirstSetHook), 0);
    ASSERT_EQ(AddRuntimeAttrSetHook(SecondSetHook), 0);
    ASSERT_EQ(AddRuntimeAttrGetHook(FirstGetHook), 0);
    ASSERT_EQ(AddRuntimeAttrGetHook(SecondGetHook), 0);

    // Three of the four tags count: 5 goes to the first hook, 3 to the second, and 12 to the core,
    // which is why 12 is missing from the log. Both hooks refuse 99.
    EXPECT_EQ(SetRuntimeAttrs(nullptr, 5, 2, 3, -1, 12, 0, 99, 1, 0), 3);
    EXPECT_EQ(gHookLog, (std::vector<std::string>{"set1:5", "set1:3", "set2:3=-1", "set1:99", "set2:99=1"}));
    EXPECT_EQ(gMaskMode, 2u);
    EXPECT_EQ(ExitOnErrorFlag, 0);

    gHookLog.clear();
    uint32_t mask = 0, location = 0, unknown = 3, age = 0;
    // Again three of four: 5 and 23 come from the hooks and 1 from the core. Nobody knows 98, so
    // its variable keeps the 3.
    EXPECT_EQ(GetRuntimeAttrs(nullptr, 5, &mask, 23, &location, 98, &unknown, 1, &age, 0), 3);
    EXPECT_EQ(gHookLog, (std::vector<std::string>{"get1:5", "get1:23", "get2:23", "get1:98", "get2:98"}));
    EXPECT_EQ(mask, 2u);
    EXPECT_EQ(location, 77u);
    EXPECT_EQ(unknown, 3u);
    EXPECT_EQ(age, 1500u);

    {
        // Allocations fail while this object exists. The inner block ends that before the log is
        // used again.
        AllocFailure fail(0);
        EXPECT_EQ(AddRuntimeAttrSetHook(FirstSetHook), ERR_MEM);
    }
    gHookLog.clear();
    // Both hooks refuse tag 4, so each one logs it once. A hook left behind by the failed
    // registration would make a third entry.
    SetRuntimeAttrs(nullptr, 4, 1, 0);
    EXPECT_EQ(gHookLog.size(), 2u);   // still two hooks
}

// ---------------------------------------------------------------------------
// Start and clean-up

TEST_F(FieldsTest, InitAndCleanupRuntime) {
    // Leaves an old name in the buffer to show that the start resets it to "?".
    std::strcpy(ScriptNameBuffer, "script.vl");
    ASSERT_EQ(InitRuntime(), 0);
    EXPECT_STREQ(ScriptNameBuffer, "?");
    ASSERT_NE(LinkedNameBuffer, nullptr);

    static const vlCommandEntry none[] = {{nullptr, nullptr}};
    vlObjectHeader* list = nullptr;
    // One entry goes into each registry, so the null checks after the clean-up really have
    // something to prove.
    ASSERT_EQ(RegisterLibraryName(none, "lib"), 0);
    ASSERT_GE(RegisterCustomError("custom"), VL_FIRST_CUSTOM_ERROR);
    ASSERT_EQ(RegisterPluginObjectType(&list, "Gadget", nullptr, nullptr, 0), 0);
    ASSERT_EQ(AddRuntimeAttrSetHook(FirstSetHook), 0);
    ASSERT_EQ(AddRuntimeAttrGetHook(FirstGetHook), 0);
    CleanupRuntime();
    EXPECT_EQ(RuntimeAttrSetHooks, nullptr);
    EXPECT_EQ(RuntimeAttrGetHooks, nullptr);
    EXPECT_EQ(LibraryNames, nullptr);
    EXPECT_EQ(CustomErrorList, nullptr);
    EXPECT_EQ(ObjectListRegistry, nullptr);
    EXPECT_EQ(GetPluginTypeCount(), 0);
    EXPECT_EQ(LinkedNameBuffer, nullptr);
    CleanupRuntime();   // twice is harmless

    {
        AllocFailure fail(0);
        EXPECT_EQ(InitRuntime(), ERR_MEM);
    }
    // A start that ran out of memory must leave a state from which the next one can succeed.
    EXPECT_EQ(InitRuntime(), 0);
}

// ---------------------------------------------------------------------------
// Exports

std::string ReadFile(const std::string& path) {
    // Binary mode keeps line ends as they were written. A file that cannot be opened gives an
    // empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each library is written as its name after two colons, the number of commands, and then the names
// in table order. An end mark closes the file even when no library is registered.
TEST_F(FieldsTest, ExportCommands) {
    const std::string path = ::testing::TempDir() + "vl_export_commands.txt";
    ExportCommands(path.c_str());
    EXPECT_EQ(ReadFile(path), "::end\n");

    static const vlCommandEntry a[] = {{"LoadBrush", Probe}, {"FreeBrush", Probe}, {nullptr, nullptr}};
    static const vlCommandEntry b[] = {{nullptr, nullptr}};
    ASSERT_EQ(RegisterLibraryName(a, "brush"), 0);
    ASSERT_EQ(RegisterLibraryName(b, "empty"), 0);
    // A library without a command table is listed with a count of 0, like one whose table is
    // empty.
    ASSERT_EQ(RegisterLibraryName(nullptr, "none"), 0);
    // Writes to the same path as before, and the expected text has a single end mark, so the file
    // is replaced, not extended.
    ExportCommands(path.c_str());
    EXPECT_EQ(ReadFile(path), "::brush\n2\nLoadBrush\nFreeBrush\n::empty\n0\n::none\n0\n::end\n");
    std::remove(path.c_str());

    ExportCommands((::testing::TempDir() + "no/such/dir/x").c_str());   // nothing written, no failure
}

// Constants belong to a VM state, so this export needs one, unlike the command export. The names
// are written in lower case.
TEST_F(FieldsTest, ExportConstants) {
    const std::string path = ::testing::TempDir() + "vl_export_constants.txt";
    ExportConstants(h.vm(), path.c_str());
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The order of the names in the file is not something to rely on, so they are sorted before
    // comparing.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"_x$!", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl",
                                               "center", "display", "version"}));
    EXPECT_EQ(vmGetTop(h.vm()), 0);
    std::remove(path.c_str());

    // Without a constants table only an empty file.
    vlState* fresh = vmOpen();
    // A newly opened state has had no constants registered. The previous file was removed above,
    // so old names cannot be read back here.
    ExportConstants(fresh, path.c_str());
    vmClose(fresh);
    EXPECT_EQ(ReadFile(path), "");
    std::remove(path.c_str());
}

}  // namespace
