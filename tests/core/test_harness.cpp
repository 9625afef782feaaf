// The command test harness, and through it the command-error decision and
// the argument-count check as scripts meet them.

#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using vltest::Harness;
using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// Returns its arguments.
int Echo(vlState* L) { return vmGetTop(L); }

// A result table built with the result-field setters.
int Describe(vlState* L) {
    vmNewTable(L);
    SetTableStringField(L, "name", "box");
    SetTableIntField(L, "width", -640);
    // All 32 bits are set, so the field must read back as 4294967295; stored as a signed value it
    // would come back as -1.
    SetTableUIntField(L, "color", 0xFFFFFFFFu);
    SetTableNumberField(L, "scale", 0.25);
    return 1;
}

// The 7 set here has to show up in the message as "Could not find brush 7!". The test passes 3 as
// the script argument, so the text can only have come from SetErrorArg.
int FailBrush(vlState*) {
    SetErrorArg(7);
    return ERR_FINDBRUSH;
}

// Takes the file name from argument 2, so callers must put something in front of it.
int FailRead(vlState* L) {
    SetErrorString(CheckString(L, 2, nullptr));
    return ERR_READFILE;
}

int NeedTwo(vlState* L) {
    CheckArgs(L, 2, 3);
    return 0;
}

int NeedNone(vlState* L) {
    CheckArgs(L, 0, 0);
    return 0;
}

// The maximum of 0 lies below the minimum of 2 and sets no upper limit: five arguments pass, one
// is too few. A zero maximum alone does not mean this, since NeedNone's 0, 0 must reject a single
// argument.
int NoBound(vlState* L) {
    CheckArgs(L, 2, 0);
    return 0;
}

// Errors are reported under the names in this table, not the C++ function names: a failure in
// FailRead is recorded as "LoadBrush". The null entry ends the list.
const vlCommandEntry kCommands[] = {
    {"Echo", Echo},         {"Describe", Describe}, {"FindBrush", FailBrush}, {"LoadBrush", FailRead},
    {"NeedTwo", NeedTwo},   {"NeedNone", NeedNone}, {"NoBound", NoBound},     {nullptr, nullptr},
};

// A text entry carries a string and a numeric one has a null pointer there.
const vlConstantEntry kConstants[] = {
    {"CENTER", nullptr, VL_POS_CENTER},
    {"GREETING", "hello", 0},
    {nullptr, nullptr, 0},
};

class HarnessTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so exit-on-error and nesting settings do not carry
    // over from one test to the next.
    void SetUp() override { h.Register(kCommands, "test", kConstants); }
    Harness h;
};

TEST_F(HarnessTest, ArgumentsReachTheCommandAndResultsComeBack) {
    int marker = 0;
    const std::vector<Value> args = {
        1.5, "text", Nil, true, &marker, Table{{"x", 10}, {"name", "a"}, {1, List{1, 2}}}, vlObjectId{7, nullptr},
    };
    // The lower-case name must find the "Echo" entry.
    const vltest::Result r = h.Call("echo", args);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.values, args);
    EXPECT_EQ(r[4].ptr(), &marker);
    EXPECT_EQ(r[5]["name"], "a");
    // The 1 picks the entry stored under key 1, the list {1, 2}; the 0 then picks that list's
    // first element.
    EXPECT_EQ(r[5][1][0], 1);
    EXPECT_EQ(r[6].id(), (vlObjectId{7, nullptr}));
    // Seven values came back, so index 9 is past the end and reads as nil.
    EXPECT_TRUE(r[9].IsNil());
}

TEST_F(HarnessTest, ResultTablesCompareByFields) {
    const vltest::Result r = h.Call("Describe");
    ASSERT_TRUE(r.ok());
    // Fields are listed in a different order than Describe sets them, since order must not affect
    // equality.
    EXPECT_EQ(r[0], (Table{{"width", -640}, {"name", "box"}, {"color", 4294967295.0}, {"scale", 0.25}}));
    // A table holding only some of the fields is not equal.
    EXPECT_NE(r[0], (Table{{"width", -640}}));
}

TEST_F(HarnessTest, ConstantsAndGlobalsAreReachable) {
    double number = 0;
    const char* text = nullptr;
    ASSERT_EQ(LookupConstant(h.vm(), "center", &text, &number), 1);
    EXPECT_EQ(number, VL_POS_CENTER);
    ASSERT_EQ(LookupConstant(h.vm(), "Greeting", &text, nullptr), 1);
    EXPECT_STREQ(text, "hello");
    h.SetGlobal("answer", 42);
    EXPECT_EQ(h.Global("answer"), 42);
    EXPECT_EQ(h.Global("echo").kind, Value::Kind::Function);
}

TEST_F(HarnessTest, FileErrorsShowTheFilePart) {
    const vltest::Result r = h.Call("LoadBrush", {1, "Work:gfx/x.png"});
    EXPECT_EQ(r.code, ERR_READFILE);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.message, "Cannot read file x.png !");
    EXPECT_EQ(r.command, "LoadBrush");
}

// A returned code with exit-on-error on and off, outside and inside a
// callback.
TEST_F(HarnessTest, CommandErrorMatrix) {
    struct Case {
        bool exitOnError;
        int nesting;
        bool raised, aborted;
        const char* command;   // the recorded location
    };
    // With exit-on-error on, the error is raised and located, and nesting decides whether it also
    // aborts. With it off, the location stays "----", yet the code and message are still filled
    // in.
    const Case cases[] = {
        {true, 0, true, true, "FindBrush"},
        {true, 1, true, false, "FindBrush"},
        {false, 0, false, false, "----"},
        {false, 1, false, false, "----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "exit " << c.exitOnError << " nesting " << c.nesting);
        h.SetExitOnError(c.exitOnError);
        h.SetCallbackNesting(c.nesting);
        const vltest::Result r = h.Call("FindBrush", {3});
        EXPECT_EQ(r.code, ERR_FINDBRUSH);
        EXPECT_EQ(r.raised, c.raised);
        EXPECT_EQ(r.aborted, c.aborted);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.message, "Could not find brush 7!");
        EXPECT_EQ(LastErrorCode, ERR_FINDBRUSH);
        // A dropped error leaves the call without results; the script goes on.
        EXPECT_TRUE(r.values.empty() || r.values[0].IsNil());
        // Runs after every case to show that the same VM still works and that the earlier error
        // does not leak into the next result.
        EXPECT_TRUE(h.Call("Echo", {5}).ok());
    }
}

// Counts raised by CheckArgs unwind at once, whatever exit-on-error says.
TEST_F(HarnessTest, ArgumentCountMatrix) {
    struct Case {
        const char* command;
        int args;
        int code;
    };
    const Case cases[] = {
        {"NeedNone", 0, 0},
        {"NeedNone", 1, ERR_TOOMANYARGS},
        {"NeedTwo", 1, ERR_MISSINGPARAMTR},
        {"NeedTwo", 2, 0},
        {"NeedTwo", 3, 0},
        {"NeedTwo", 4, ERR_TOOMANYARGS},
        {"NoBound", 5, 0},
        {"NoBound", 1, ERR_MISSINGPARAMTR},
    };
    for (bool exitOnError : {true, false}) {
        for (int nesting : {0, 1}) {
            h.SetExitOnError(exitOnError);
            h.SetCallbackNesting(nesting);
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << c.command << " with " << c.args << ", exit " << exitOnError
                                                  << " nesting " << nesting);
                const vltest::Result r = h.Call(c.command, std::vector<Value>(size_t(c.args), Value(1)));
                EXPECT_EQ(r.code, c.code);
                EXPECT_EQ(r.raised, c.code != 0);
                // Holds even with exit-on-error on and nesting 0, where a returned code does abort
                // in CommandErrorMatrix.
                EXPECT_FALSE(r.aborted);
                if (c.code == ERR_TOOMANYARGS) {
                    EXPECT_EQ(r.message, "Too many arguments for this function!");
                }
                if (c.code == ERR_MISSINGPARAMTR) {
                    EXPECT_EQ(r.message, "Not enough arguments!");
                }
                // The command name is recorded even with exit-on-error off, unlike for a dropped
                // returned code.
                if (c.code != 0) {
                    EXPECT_EQ(r.command, c.command);
                }
            }
        }
    }
}

TEST_F(HarnessTest, UnknownCommandRaisesTheVmError) {
    const vltest::Result r = h.Call("NoSuchCommand", {1});
    EXPECT_TRUE(r.raised);
    // Only a nonzero code is required, not a particular one.
    EXPECT_NE(r.code, 0);
}

TEST_F(HarnessTest, ProtectedRunsNativeCodeWithArguments) {
    double seen = 0;
    // Adds the first argument to the argument count, 12.5 + 2 = 14.5, so one number checks both.
    EXPECT_EQ(h.Protected({12.5, "x"}, [&](vlState* L) { seen = CheckNumber(L, 1) + vmGetTop(L); }), 0);
    EXPECT_EQ(seen, 14.5);
    EXPECT_EQ(h.Protected({Table{}}, [](vlState* L) { CheckNumber(L, 1); }), ERR_NUMEXPECTED);
    EXPECT_EQ(Harness::ErrorText(ERR_NUMEXPECTED), "Number expected in argument 1!");
}

}  // namespace
