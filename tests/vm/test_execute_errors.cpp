// Errors raised by the interpreter (code, error string and line), the
// checks against malformed code, codes returned by natives, GOSUB and label
// jumps.

#include <string>

#include "test_execute_util.h"

namespace {

using exectest::ExecTest;
using exectest::PushNumber;

struct ErrorCase {
    const char* name;
    const char* program;
    int code;
    const char* errorString;   // nullptr: not checked
    int line;
};

// Every program has its faulty instruction on line 3.
const ErrorCase kErrorCases[] = {
    {"missing string field", ".line 1\nNEWTABLE r0\n.line 3\nGETTABLE r1 r0 \"x\"\nRETURN r0 1",
     ERR_FIELDINIT, "\"x\"", 3},
    {"missing number field", ".line 1\nNEWTABLE r0\n.line 3\nGETTABLE r1 r0 #5\nRETURN r0 1",
     ERR_FIELDINIT, "5", 3},
    {"missing fraction field", ".line 1\nNEWTABLE r0\n.line 3\nGETTABLE r1 r0 #2.5\nRETURN r0 1",
     ERR_FIELDINIT, "2.5", 3},
    {"index of undefined global", ".line 1\nGETGLOBAL r0 \"t\"\n.line 3\nGETTABLE r1 r0 \"x\"\nRETURN r0 1",
     ERR_TABLEDECLA, "t{}", 3},
    {"call of undefined global", ".line 1\nGETGLOBAL r0 \"foo\"\n.line 3\nCALL r0 1 1\nRETURN r0 1",
     ERR_FUNCDECLA, "foo()", 3},
    {"loop index not a number", ".line 1\nLOADK r0 \"1\"\nLOADK r1 #2\nLOADK r2 #1\n.line 3\nFORLOOP r0 0\nRETURN r0 1",
     ERR_VALUEEXPECTED, nullptr, 3},
    {"loop limit a table", ".line 1\nLOADK r0 #1\nNEWTABLE r1\nLOADK r2 #1\n.line 3\nFORLOOP r0 0\nRETURN r0 1",
     ERR_VALUEEXPECTED, nullptr, 3},
    {"loop step not numeric", ".line 1\nLOADK r0 #1\nLOADK r1 #2\nLOADK r2 \"x\"\n.line 3\nFORLOOP r0 0\nRETURN r0 1",
     ERR_VALUEEXPECTED, nullptr, 3},
    {"return without gosub", ".line 1\nLOADK r0 #1\n.line 3\nRETURN r0 1 1\nRETURN r0 1",
     ERR_RETWOGOSUB, nullptr, 3},
    // Any C other than 0 ends a subroutine; B is then unused, so a large B
    // reads nothing beyond the frame.
    {"gosub return with c 2", ".line 1\nLOADK r0 #1\n.line 3\nRETURN r0 300 2\nRETURN r0 1",
     ERR_RETWOGOSUB, nullptr, 3},
    {"list into a non-table", ".line 1\nLOADK r0 #1\n.line 3\nSETLIST r0 0\nRETURN r0 1",
     ERR_TABEXPECTED, nullptr, 3},
    {"open list into a non-table", ".line 1\nLOADNIL r0 r0\n.line 3\nSETLISTO r0 0\nRETURN r0 1",
     ERR_TABEXPECTED, nullptr, 3},
    {"method name not a string", ".line 1\nNEWTABLE r1\n.line 3\nSELF r2 r1 #1\nRETURN r0 1",
     ERR_STRINGEXPECTED, nullptr, 3},
    {"division by zero", ".line 1\nLOADK r0 #0\n.line 3\nDIV r1 r0 r0\nRETURN r0 1",
     ERR_ZERODIVISION, nullptr, 3},
    {"compare number with string", ".line 1\nLOADK r0 #0\n.line 3\nLT 1 r0 \"a\"\nJMP 0\nRETURN r0 1",
     ERR_NUMSTRCMP, nullptr, 3},
};

TEST_F(ExecTest, ErrorsCarryCodeTextAndLine) {
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.name);
        ErrorStringBuffer[0] = '\0';
        CurrentScriptLine = -1;
        EXPECT_EQ(Run(c.program), c.code);
        if (c.errorString != nullptr) {
            EXPECT_STREQ(ErrorStringBuffer, c.errorString);
        }
        EXPECT_EQ(CurrentScriptLine, c.line);
    }
}

TEST_F(ExecTest, LongFieldNameIsCutToTheErrorStringBuffer) {
    Load("NEWTABLE r0\nGETGLOBAL r1 \"key\"\nGETTABLE r1 r0 r1\nRETURN r0 1");
    SetGlobal("key", StringValue(std::string(3000, 'k')));
    ASSERT_EQ(Call(0), ERR_FIELDINIT);
    const std::string text = ErrorStringBuffer;
    ASSERT_EQ(text.size(), VL_ERRORSTRING_SIZE - 1);
    EXPECT_EQ(text.front(), '"');
    EXPECT_EQ(text.back(), '"');
    EXPECT_EQ(text.find_first_not_of('k', 1), text.size() - 1);
}

// A missing field of a table whose "__index" table lacks it too is an
// uninitialised field.
TEST_F(ExecTest, MissingFieldBehindIndexTableIsAnError) {
    vlTable* mt = NewTable(L, 0, 1);
    const vlValue index = StringValue("__index");
    SetTable(TableSet(L, mt, &index), NewTable(L, 0, 0));
    vlTable* t = NewTable(L, 0, 0);
    t->metatable = mt;
    vlValue v;
    SetTable(&v, t);
    SetGlobal("t", v);
    EXPECT_EQ(Run("GETGLOBAL r0 \"t\"\nGETTABLE r0 r0 \"x\"\nRETURN r0 1"), ERR_FIELDINIT);
    EXPECT_STREQ(ErrorStringBuffer, "\"x\"");
}

// ---------------------------------------------------------------------------
// Codes returned by natives

int gHandledCode = 0;
int ContinueOnError(vlState*, int code) {
    gHandledCode = code;
    return 0;
}

TEST_F(ExecTest, CodesFromNativesGoToTheHost) {
    SetNative("fails", [](vlState*) { return int(ERR_WRONGUSAGE); });
    InstallNext();
    const char* callProgram = R"(
        LOADK     r0 #1
        GETGLOBAL r1 "fails"
        CALL      r1 1 3
        RETURN    r0 4
)";
    const char* loopProgram = R"(
        LOADK     r0 #0
        GETGLOBAL r1 "fails"
        LOADNIL   r2 r3
        JMP       test
body:   ADD       r0 r0 #1
test:   TFORLOOP  r1 0 1
        JMP       body
        RETURN    r0 2
)";
    // The default host raises the code as the error of the call.
    EXPECT_EQ(Run(callProgram), ERR_WRONGUSAGE);
    EXPECT_EQ(Run(loopProgram), ERR_WRONGUSAGE);

    // A host that lets the script go on: the call gives nil results.
    vlHostInterface host{};
    host.HandleCommandError = ContinueOnError;
    vmSetHostInterface(&host);
    gHandledCode = 0;
    ASSERT_EQ(Run(callProgram), 0);
    EXPECT_EQ(gHandledCode, ERR_WRONGUSAGE);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(Num(0), 1);
    EXPECT_EQ(Type(1), VL_TNIL);
    EXPECT_EQ(Type(2), VL_TNIL);

    gHandledCode = 0;
    ASSERT_EQ(Run(loopProgram), 0);
    EXPECT_EQ(gHandledCode, ERR_WRONGUSAGE);
    EXPECT_EQ(Num(0), 0);   // the failed iterator ended the loop
}

// ---------------------------------------------------------------------------
// GOSUB

// GOSUB sub nests until r0 reaches the global depth, then every level
// returns.
constexpr const char* kNestedGosubs = R"(
        LOADK     r0 #0
        GETGLOBAL r1 "depth"
        GOSUB     sub
        RETURN    r0 2
sub:    ADD       r0 r0 #1
        LT        1 r0 r1
        JMP       deeper
        RETURN    r0 1 1
deeper: GOSUB     sub
        RETURN    r0 1 1
)";

TEST_F(ExecTest, GosubStackHolds4096Returns) {
    SetGlobal("depth", NumberValue(VL_MAX_GOSUB));
    ASSERT_EQ(Run(kNestedGosubs), 0);
    EXPECT_EQ(Num(0), VL_MAX_GOSUB);
    EXPECT_EQ(GosubStack.count, 0);

    SetGlobal("depth", NumberValue(VL_MAX_GOSUB + 1));
    EXPECT_EQ(Run(kNestedGosubs), ERR_INTERNAL);
    // The protected call dropped the returns of the frames it abandoned.
    EXPECT_EQ(GosubStack.count, 0);
}

TEST_F(ExecTest, SubroutineReturnsOnlyInTheFrameThatTookTheGosub) {
    // The subroutine calls a function whose RETURN C=1 finds the pending
    // return of its caller's frame.
    EXPECT_EQ(Run(R"(
.function inner
  RETURN    r0 1 1
.end
        GOSUB     sub
        RETURN    r0 1
sub:    CLOSURE   r0 inner
        CALL      r0 1 1
        RETURN    r0 1 1
)"), ERR_RETWOGOSUB);

    // A function that returns with a GOSUB pending takes the pending return
    // with it: a later function in a frame of the same index must not
    // resume in the first one's code.
    ASSERT_EQ(Run("GOSUB sub\nsub: RETURN r0 1"), 0);
    EXPECT_EQ(GosubStack.count, 0);
    EXPECT_EQ(Run("LOADK r0 #1\nRETURN r0 1 1\nRETURN r0 2"), ERR_RETWOGOSUB);

    // The same for a frame that a tail call replaces.
    EXPECT_EQ(Run(R"(
.function f
  RETURN    r0 1 1
.end
        GOSUB     sub
sub:    CLOSURE   r0 f
        TAILCALL  r0 1 0
        RETURN    r0 0
)"), ERR_RETWOGOSUB);
}

// ---------------------------------------------------------------------------
// Label jumps requested by natives

struct JumpRequest {
    int label;      // instruction index to jump to
    int mode;       // -1 or -2
    int calls;      // calls so far
    int index;      // CallInstructionIndex seen at the first call
};
JumpRequest gJump;

// First call: requests the jump; later calls return the call count.
int Jumper(vlState* L) {
    gJump.calls++;
    if (gJump.calls == 1) {
        gJump.index = CallInstructionIndex;
        GosubDisplacement = gJump.label - CallInstructionIndex;
        return gJump.mode;
    }
    PushNumber(L, gJump.calls);
    return 1;
}

TEST_F(ExecTest, LabelJumpResumesAfterTheCall) {
    SetNative("jumper", Jumper);
    gJump = {6, -1, 0, 0};
    ASSERT_EQ(Run(R"(
        LOADK     r0 #0
        GETGLOBAL r1 "jumper"
        LOADK     r2 #99
        LOADK     r3 #99
        CALL      r1 1 3
        RETURN    r0 5
sub:    ADD       r0 r0 #1
        RETURN    r0 1 1
)"), 0);
    EXPECT_EQ(gJump.index, 5);
    EXPECT_EQ(gJump.calls, 1);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(Num(0), 1);          // the subroutine ran once
    EXPECT_EQ(Type(1), VL_TNIL);   // the call's results
    EXPECT_EQ(Type(2), VL_TNIL);
    EXPECT_EQ(Num(3), 99);
    EXPECT_EQ(GosubStack.count, 0);
}

// -2 from a command called without arguments: after the subroutine the
// instruction that loads the command runs again, and the command with it.
TEST_F(ExecTest, LabelJumpRepeatsTheCall) {
    SetNative("jumper", Jumper);
    gJump = {4, -2, 0, 0};
    ASSERT_EQ(Run(R"(
        LOADK     r0 #0
        GETGLOBAL r1 "jumper"
        CALL      r1 1 2
        RETURN    r0 3
sub:    ADD       r0 r0 #1
        LOADK     r1 #99
        RETURN    r0 1 1
)"), 0);
    EXPECT_EQ(gJump.index, 3);
    EXPECT_EQ(gJump.calls, 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(Num(0), 1);   // the subroutine ran once
    EXPECT_EQ(Num(1), 2);   // the second call's result
}

TEST_F(ExecTest, InvalidLabelJumpsAreRefused) {
    SetNative("jumper", Jumper);
    const char* program = R"(
        GETGLOBAL r0 "jumper"
        CALL      r0 1 1
        RETURN    r0 1
)";
    for (int label : {3, -1, 1000000}) {
        SCOPED_TRACE(label);
        gJump = {label, -1, 0, 0};
        EXPECT_EQ(Run(program), ERR_FUNCJMP);
        EXPECT_EQ(GosubStack.count, 0);
    }

    // From a function called inside the activation: label indexes count in
    // the main function's code, so the jump may not land in this one, even
    // at an index its code has.
    gJump = {0, -1, 0, 0};
    EXPECT_EQ(Run(R"(
.function f
  GETGLOBAL r0 "jumper"
  CALL      r0 1 1
  RETURN    r0 1
.end
        CLOSURE   r0 f
        CALL      r0 1 1
        RETURN    r0 1
)"), ERR_FUNCJMP);

    // Repeating a call that is the function's first instruction would
    // resume before the code.
    gJump = {1, -2, 0, 0};
    Load(".params 1\nCALL r0 1 1\nRETURN r0 1");
    exectest::PushValue(L, NativeValue(Jumper));
    EXPECT_EQ(Call(1), ERR_FUNCJMP);
}

}  // namespace
