// Argument-count checks, command errors, the error location, script lines,
// the library-name registry, and the progress and error reports, run
// through a VM with native commands and assembled scripts.

#include <gtest/gtest.h>

#include <string>

#include "core/textutil.h"
#include "core_test_util.h"

namespace {

using coretest::CoreTest;
using coretest::CoreVmTest;
using coretest::gMessages;

// Hands back its code as a result instead of raising it, so the failure takes the path of returned
// codes. The argument 7 is stored apart from the code and turns up later in the text "Could not
// find brush 7!".
int FailBrush(vlState*) {
    SetErrorArg(7);
    return ERR_FINDBRUSH;
}

// CheckArgs with the bounds in its two upvalues.
int CheckBounds(vlState* L) {
    // The bounds travel as upvalues so that one native can serve every row of the matrix.
    // SetCheckBounds pushes min first and max second, and that order must match the indexes read
    // here.
    CheckArgs(L, int(vmToNumber(L, VL_UPVALUEINDEX(1))), int(vmToNumber(L, VL_UPVALUEINDEX(2))));
    return 0;
}

// Supplies the spellings for the error location: scripts call "failcmd" and "check", and the tests
// expect "FailCmd" and "Check" back. The null pair ends the list.
const vlCommandEntry kTestCommands[] = {
    {"FailCmd", FailBrush},
    {"Check", CheckBounds},
    {nullptr, nullptr},
};

// Fixture whose VM has one failing native under a listed name and the same native under an
// unlisted one. The "check" global is added per case by SetCheckBounds.
class ErrorVmTest : public CoreVmTest {
protected:
    void SetUp() override {
        CoreVmTest::SetUp();
        ASSERT_EQ(RegisterLibraryName(kTestCommands, "test"), 0);
        // Check is left out here because it needs its two upvalues, which a plain command entry
        // does not carry.
        const vlCommandEntry fail[] = {{"FailCmd", FailBrush}, {nullptr, nullptr}};
        RegisterCommands(fail);
        vmPushString(L, "unknownnative");   // a native no library lists
        // This is the same function that is listed as FailCmd, yet LocationNames expects "?" for
        // it. The name therefore comes from the global that was called, not from the function
        // pointer.
        vmPushNativeClosure(L, FailBrush, 0);
        vmSetTable(L, VL_GLOBALSINDEX);
    }
    // Replaces the global "check" with a fresh closure. The name is pushed first because
    // vmSetTable takes the key from below the value, and the closure takes both numbers off the
    // stack as its upvalues.
    void SetCheckBounds(int min, int max) {
        vmPushString(L, "check");
        vmPushNumber(L, min);
        vmPushNumber(L, max);
        vmPushNativeClosure(L, CheckBounds, 2);
        vmSetTable(L, VL_GLOBALSINDEX);
    }
};

// ---------------------------------------------------------------------------
// CheckArgs

TEST_F(ErrorVmTest, CheckArgsMatrix) {
    struct Case {
        int min, max, args, status;
    };
    // A max of 0 sets no upper limit once min is above 0: {2, 0} accepts 5 arguments, while {0, 0}
    // rejects even one. A max of -1 leaves the count open in both of its rows.
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 0, 1, ERR_TOOMANYARGS},
        {2, 0, 5, 0},
        {2, 0, 1, ERR_MISSINGPARAMTR},
        {2, 3, 1, ERR_MISSINGPARAMTR},
        {2, 3, 2, 0},
        {2, 3, 3, 0},
        {2, 3, 4, ERR_TOOMANYARGS},
        {1, -1, 9, 0},
        {0, -1, 0, 0},
        {0, 2, 3, ERR_TOOMANYARGS},
    };
    for (const Case& c : cases) {
        SetCheckBounds(c.min, c.max);
        // A location recorded earlier is kept by later errors, so without this reset a failing
        // case would be judged by the previous case's location.
        ResetErrorLocation();
        std::string script = ".source \"args.vl\"\n.line 7\nGETGLOBAL r0 \"check\"\n";
        for (int i = 1; i <= c.args; i++) script += "LOADK r" + std::to_string(i) + " #" + std::to_string(i) + "\n";
        // The second operand of CALL is the argument count plus one: two arguments give "CALL r0 3
        // 1", none give "CALL r0 1 1". The arguments sit in the registers right after the function
        // in r0.
        script += "CALL r0 " + std::to_string(c.args + 1) + " 1\nRETURN r0 1\n";
        EXPECT_EQ(Run(script), c.status) << c.min << " " << c.max << " " << c.args;
        if (c.status != 0) {
            // Raised at once, with the command and the calling line.
            EXPECT_STREQ(CurrentCommandName, "Check");
            EXPECT_EQ(CurrentScriptLine, 7);
            EXPECT_EQ(LastErrorCode, 0);   // not a returned code
            EXPECT_EQ(AbortRequested.load(), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// HandleCommandError

constexpr const char* kFailingScript = R"(
.source "matrix.vl"
.line 3
        GETGLOBAL r0 "failcmd"
        CALL      r0 1 1
.line 4
        LOADK     r1 #1
        SETGLOBAL r1 "after"
        RETURN    r0 1
)";

// Runs the same failing script under each mix of flags. The global "after" is written on the line
// behind the failing call, so it tells whether the script went on.
TEST_F(ErrorVmTest, CommandErrorMatrix) {
    struct Case {
        int exitOnError, nesting;
        const char* presetName;
        int presetLine;
        int status;       // of the protected call
        double after;     // the global set after the failing call; -999 unset
        int abort;
        const char* name;
        int line;
    };
    const Case cases[] = {
        // Exit on error: the code ends the protected call; only outside
        // callbacks does it end the run.
        {1, 0, "----", -1, ERR_FINDBRUSH, -999, 1, "FailCmd", 3},
        {1, 1, "----", -1, ERR_FINDBRUSH, -999, 0, "FailCmd", 3},
        // A location recorded already is kept.
        {1, 0, "Earlier", 9, ERR_FINDBRUSH, -999, 1, "Earlier", 9},
        // Exit on error off: the script goes on; outside callbacks the
        // location is cleared, inside nothing changes.
        {0, 0, "prev", 5, 0, 1, 0, "----", -1},
        {0, 1, "prev", 5, 0, 1, 0, "prev", 5},
    };
    for (const Case& c : cases) {
        // All of this is global state that the run reads or changes, so every case sets it anew.
        // Otherwise the abort request of the first case, for one, would still stand in the second.
        ExitOnErrorFlag = c.exitOnError;
        CallbackNesting = c.nesting;
        AbortRequested = 0;
        LastErrorCode = 0;
        // The name "----" with line -1 stands for an empty location, which the failure may fill.
        // Any other preset counts as recorded already.
        std::strcpy(CurrentCommandName, c.presetName);
        CurrentScriptLine = c.presetLine;
        SetGlobalNumber("after", 0);
        // Setting the global to nil removes it, so a 1 written by an earlier case cannot pass for
        // this one's result.
        vmPushString(L, "after");
        vmPushNil(L);
        vmSetTable(L, VL_GLOBALSINDEX);

        const std::string where = std::to_string(c.exitOnError) + "/" + std::to_string(c.nesting) + "/" + c.presetName;
        EXPECT_EQ(Run(kFailingScript), c.status) << where;
        EXPECT_EQ(GlobalNumber("after"), c.after) << where;
        // The code is stored in all the cases, even where the script goes on and the protected
        // call returns 0.
        EXPECT_EQ(LastErrorCode, ERR_FINDBRUSH) << where;
        EXPECT_EQ(AbortRequested.load(), c.abort) << where;
        EXPECT_STREQ(CurrentCommandName, c.name) << where;
        EXPECT_EQ(CurrentScriptLine, c.line) << where;
    }
    // The last case leaves the nesting count at 1, and the count is global, so it is put back by
    // hand.
    CallbackNesting = 0;
}

// Shows that code and argument are kept separately until GetErrorText joins them, after the
// protected call has already ended.
TEST_F(ErrorVmTest, CommandErrorTextUsesTheErrorArgument) {
    ASSERT_EQ(Run(kFailingScript), ERR_FINDBRUSH);
    char text[VL_ERRORTEXT_SIZE];
    EXPECT_STREQ(GetErrorText(LastErrorCode, text), "Could not find brush 7!");
    EXPECT_STREQ(ScriptNameBuffer, "matrix.vl");
}

// ---------------------------------------------------------------------------
// Error location

TEST_F(ErrorVmTest, LocationNames) {
    struct Case {
        const char* what;
        const char* script;
        int status;
        const char* name;
        int line;
        const char* scriptName;
    };
    const Case cases[] = {
        {"native in a command table", R"(
.source "loc.vl"
.line 3
        GETGLOBAL r0 "failcmd"
        CALL      r0 1 1
        RETURN    r0 1
)", ERR_FINDBRUSH, "FailCmd", 3, "loc.vl"},
        {"native no table lists", R"(
.source "loc.vl"
.line 3
        GETGLOBAL r0 "unknownnative"
        CALL      r0 1 1
        RETURN    r0 1
)", ERR_FINDBRUSH, "?", 3, "loc.vl"},
        {"named script function", R"(
.source "loc.vl"
.function f
  .linedefined 10
  .line 11
        NEWTABLE  r0
        ADD       r0 r0 #1
        RETURN    r0 1
.end
.line 3
        CLOSURE   r0 f
        SETGLOBAL r0 "myfunc"
        GETGLOBAL r1 "myfunc"
        CALL      r1 1 1
        RETURN    r0 1
)", ERR_WRONGOP, "myfunc", 11, "loc.vl"},
        {"script function with an empty name", R"(
.source "loc.vl"
.function f
  .linedefined 10
  .line 12
        NEWTABLE  r0
        ADD       r0 r0 #1
        RETURN    r0 1
.end
.line 3
        CLOSURE   r0 f
        SETGLOBAL r0 ""
        GETGLOBAL r1 ""
        CALL      r1 1 1
        RETURN    r0 1
)", ERR_WRONGOP, "anonymous", 12, "loc.vl"},
        {"script function without a name", R"(
.source "loc.vl"
.function f
  .linedefined 10
  .line 13
        NEWTABLE  r0
        ADD       r0 r0 #1
        RETURN    r0 1
.end
.line 3
        CLOSURE   r0 f
        CALL      r0 1 1
        RETURN    r0 1
)", ERR_WRONGOP, "<<unnamed>>", 13, "loc.vl"},
        {"main chunk", R"(
.source "loc.vl"
.line 6
        NEWTABLE  r0
        ADD       r0 r0 #1
        RETURN    r0 1
)", ERR_WRONGOP, "----", 6, "loc.vl"},
        {"innermost named source", R"(
.source "=hidden"
.function f
  .source "inner.vl"
  .linedefined 20
  .line 21
        GETGLOBAL r0 "unknownnative"
        CALL      r0 1 1
        RETURN    r0 1
.end
.line 3
        CLOSURE   r0 f
        CALL      r0 1 1
        RETURN    r0 1
)", ERR_FINDBRUSH, "?", 21, "inner.vl"},
    };
    for (const Case& c : cases) {
        ResetErrorLocation();
        // Nearly all cases expect "loc.vl", so a buffer left from the previous case would hide a
        // name that was not recorded.
        std::strcpy(ScriptNameBuffer, "?");
        // A returned code outside callbacks can raise this request, as the matrix above shows, so
        // each script starts with it cleared.
        AbortRequested = 0;
        EXPECT_EQ(Run(c.script), c.status) << c.what;
        EXPECT_STREQ(CurrentCommandName, c.name) << c.what;
        EXPECT_EQ(CurrentScriptLine, c.line) << c.what;
        EXPECT_STREQ(ScriptNameBuffer, c.scriptName) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Library names

TEST_F(CoreTest, LibraryNamesInRegistrationOrder) {
    // Only names are looked up here, so null functions will do.
    const vlCommandEntry first[] = {{"LoadBrush", nullptr}, {nullptr, nullptr}};
    const vlCommandEntry second[] = {{"LOADBRUSH", nullptr}, {"FreeBrush", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(FindCommandName("loadbrush"), nullptr);
    ASSERT_EQ(RegisterLibraryName(first, "brush"), 0);
    // The temporary string is gone after this statement, yet its name is compared at the end of
    // the test. The registry must therefore hold its own copy, which is cut to 63 characters.
    ASSERT_EQ(RegisterLibraryName(second, std::string(100, 'x').c_str()), 0);
    // Both lists contain this name, and the spelling of the list registered first wins.
    EXPECT_STREQ(FindCommandName("loadbrush"), "LoadBrush");
    EXPECT_STREQ(FindCommandName("FREEBRUSH"), "FreeBrush");
    EXPECT_EQ(FindCommandName("freebgpic"), nullptr);
    ASSERT_NE(LibraryNames, nullptr);
    EXPECT_STREQ(LibraryNames->name, "brush");
    ASSERT_NE(LibraryNames->next, nullptr);
    EXPECT_EQ(std::string(LibraryNames->next->name), std::string(63, 'x'));
}

// ---------------------------------------------------------------------------
// Script ranges and lines

TEST_F(CoreVmTest, ScriptRangesOfOneFileInPiecesCountOn) {
    ASSERT_EQ(AddScriptRange("A", 1, 10, "app"), 0);
    ASSERT_EQ(AddScriptRange("B", 11, 20, "app"), 0);
    ASSERT_EQ(AddScriptRange("a", 21, 30, "app"), 0);   // the same file, ignoring case
    std::vector<int32_t> offsets;
    // The offset continues the count when a file comes back after an include: the first piece of
    // "A" runs from 1 to 10, which gives 10 - 1 = 9 for the second piece.
    for (const vlScriptRange* r = ScriptRanges; r != nullptr; r = r->next) offsets.push_back(r->lineOffset);
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 0, 9}));

    SetRegistryString(L, "script", ":none:");
    std::strcpy(ScriptNameBuffer, "app");
    ErrorLocationFlag = 1;
    struct Case {
        int chunkLine;
        int fileLine;
        const char* file;
    };
    const Case cases[] = {
        {1, 1, "A"},   {10, 10, "A"}, {11, 1, "B"},     {15, 5, "B"},
        {21, 10, "a"}, {25, 14, "a"}, {31, -1, "---"}, {0, -1, "---"},
    };
    for (const Case& c : cases) {
        CurrentScriptLine = c.chunkLine;
        EXPECT_EQ(GetScriptLine(L), c.fileLine) << c.chunkLine;
        char text[VL_ERRORTEXT_SIZE];
        const char* file = nullptr;
        int32_t line = 0;
        GetErrorInfo(L, ERR_MEM, text, &file, &line);
        EXPECT_STREQ(text, "Out of memory!");
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(file, c.file) << c.chunkLine;
        EXPECT_EQ(line, c.fileLine);
    }

    // Only ranges of the innermost script's source id count.
    CurrentScriptLine = 25;
    std::strcpy(ScriptNameBuffer, "other");
    EXPECT_EQ(GetScriptLine(L), -1);
    std::strcpy(ScriptNameBuffer, "?app");
    EXPECT_EQ(GetScriptLine(L), -1);

    // Without location the file and line are not asked.
    ErrorLocationFlag = 0;
    char text[VL_ERRORTEXT_SIZE];
    // The start values differ from the expected ones, which proves that both outputs are written
    // as null and 0 instead of being left alone.
    const char* file = "unset";
    int32_t line = 5;
    GetErrorInfo(L, ERR_MEM, text, &file, &line);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
    EXPECT_STREQ(GetErrorInfo(nullptr, ERR_MEM, text, nullptr, nullptr), "Out of memory!");
}

// Here the registry names a script file, so lines are counted from its "beginline" value instead
// of the way the previous test does it.
TEST_F(CoreVmTest, ScriptRunFromSourceCountsItsIncludedLines) {
    ASSERT_EQ(AddScriptRange("Main.vl", 1, 10, ""), 0);
    ASSERT_EQ(AddScriptRange("inc.vl", 11, 20, ""), 0);
    ASSERT_EQ(AddScriptRange("MAIN.VL", 21, 30, ""), 0);
    SetRegistryString(L, "script", "main.vl");
    SetRegistryNumber(L, "beginline", 3.9);
    CurrentScriptLine = 25;
    // The fraction of 3.9 is dropped: 25 + 1 - 3 is 23, and the two nines bring it to 41.
    EXPECT_EQ(GetScriptLine(L), 25 + 1 - 3 + 9 + 9);
    ErrorLocationFlag = 1;
    char text[VL_ERRORTEXT_SIZE];
    const char* file = nullptr;
    GetErrorInfo(L, ERR_MEM, text, &file, nullptr);
    // The reported name has the registry's spelling, not "Main.vl" or "MAIN.VL" from the ranges.
    // The line output may be null.
    EXPECT_STREQ(file, "main.vl");
}

// ---------------------------------------------------------------------------
// Reports

class ReportTest : public CoreVmTest {
protected:
    void SetUp() override {
        CoreVmTest::SetUp();
        ASSERT_EQ(AddScriptRange("Work:games/main.vl", 1, 50, "app"), 0);
        SetRegistryString(L, "script", ":none:");
        std::strcpy(ScriptNameBuffer, "app");
        CurrentScriptLine = 14;
        ErrorArgument = 7;
    }
    // Returns what the report wrote to stderr and passes the chosen button back through answer.
    // Capturing has to start before the call, or the text would go to the console.
    std::string Requester(const char* message, int plain, int buttons, int* answer) {
        testing::internal::CaptureStderr();
        *answer = ShowRuntimeError(L, message, plain, buttons);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(ReportTest, ConsoleReport) {
    char out[VL_ERRORTEXT_SIZE + 64];
    ErrorLocationFlag = 1;
    EXPECT_STREQ(FormatErrorReport(L, ERR_FINDBRUSH, out, sizeof(out)),
                 "Work:games/main.vl:14: Could not find brush 7!\n");
    CurrentScriptLine = 99;
    EXPECT_STREQ(FormatErrorReport(L, ERR_FINDBRUSH, out, sizeof(out)), "---:-1: Could not find brush 7!\n");
    ErrorLocationFlag = 0;
    EXPECT_STREQ(FormatErrorReport(L, ERR_FINDBRUSH, out, sizeof(out)), "Error: Could not find brush 7!\n");
    // Twelve bytes hold eleven characters and the terminator, so the text stops after "Coul".
    char small[12];
    EXPECT_STREQ(FormatErrorReport(L, ERR_FINDBRUSH, small, sizeof(small)), "Error: Coul");
}

TEST_F(ReportTest, RequesterTexts) {
    int answer = -1;
    ErrorLocationFlag = 1;
    // The requester shows the file name without its path, where the console report prints
    // "Work:games/main.vl" whole.
    EXPECT_EQ(Requester("Could not find brush 7!", 0, 2, &answer),
              "VantaloomPlayer: Could not find brush 7!\nFile: main.vl (current line: 14)\n");
    EXPECT_EQ(answer, 2);

    std::strcpy(CurrentCommandName, "DisplayBrush");
    EXPECT_EQ(Requester("Could not find brush 7!", 0, 2, &answer),
              "VantaloomPlayer: Could not find brush 7!\n"
              "File: main.vl (current line: 14 - In function: DisplayBrush)\n");

    // Plain, or without location: the message alone, printed as text.
    EXPECT_EQ(Requester("100%s done%n", 1, 0, &answer), "VantaloomPlayer: 100%s done%n\n");
    EXPECT_EQ(answer, 0);
    ErrorLocationFlag = 0;
    EXPECT_EQ(Requester("msg", 0, 2, &answer), "VantaloomPlayer: msg\n");
}

TEST_F(ReportTest, RequesterShowsTheEmbeddedNameOfALinkedScript) {
    FreeScriptRanges();
    ASSERT_EQ(AddScriptRange(":::chunk100:2000*game.vl/Work:game.vla", 1, 50, "app"), 0);
    ErrorLocationFlag = 1;
    int answer = 0;
    // The shown name is the part between the asterisk and the slash, not the "game.vla" that
    // follows it.
    EXPECT_EQ(Requester("m", 0, 2, &answer), "VantaloomPlayer: m\nFile: game.vl (current line: 14)\n");
}

// ---------------------------------------------------------------------------
// Progress output

TEST_F(CoreTest, ProgressLines) {
    // The path is cut to its last part before it goes into the text. The final 1 adds the three
    // dots, and the closing word with its line end comes from PrintDone.
    PrintProgressMessage(GetMessageText(MSG_LOADINGAPPLET), "Work:dir/game.vla", 1);
    PrintDone();
    PrintProgressMessage("Opening script %s", ":::chunk5:10*intro.vl/Work:game.vla", 0);
    PrintFailed();
    // The name itself contains %s and %n and must come out as plain text.
    PrintProgressMessage("Loading plugin %s", "LIBS:Vantaloom/100%s%n.vlp", 1);
    PrintSkipped();
    // With a null name the first argument is printed as it stands, so "Plain %s" keeps its %s.
    PrintProgressMessage(GetMessageText(MSG_COMPILING), nullptr, 1);
    PrintProgressMessage("Plain %s", nullptr, 0);
    EXPECT_EQ(gMessages,
              "Loading applet game.vla...done\n"
              "Opening script intro.vlfailed\n"
              "Loading plugin 100%s%n.vlp...skipped\n"
              "Compiling script..."
              "Plain %s");

    gMessages.clear();
    ConsoleOutputOff = 1;
    PrintProgressMessage("Loading applet %s", "x", 1);
    PrintDone();
    PrintFailed();
    PrintSkipped();
    EXPECT_EQ(gMessages, "");
}

TEST_F(CoreTest, ProgressLineStaysInsideItsBuffer) {
    const std::string format(2000, 'f');
    PrintProgressMessage(format.c_str(), nullptr, 1);
    // The three dots and the terminator take four bytes, so the text is cut to make room and the
    // dots survive.
    EXPECT_EQ(gMessages, std::string(VL_ERRORTEXT_SIZE - 4, 'f') + "...");
}

// ---------------------------------------------------------------------------
// Host interface

TEST_F(CoreTest, HostInterfaceUsesTheCoreAndKeepsTheRest) {
    EXPECT_EQ(vlHost.HandleCommandError, &HandleCommandError);
    EXPECT_EQ(vlHost.UpdateErrorLocation, &UpdateErrorLocation);
    EXPECT_EQ(vlHost.CallErrorHandler, &DefaultCallErrorHandler);
    // The core installs its own handlers, but the message function set by the test stays in place.
    // The other core tests rely on that to fill gMessages.
    EXPECT_EQ(vlHost.ShowMessage, &coretest::CaptureMessage);
    std::string name = "LoadBRUSH\xDE\xC9";
    // Works in place on single bytes. C9 becomes E9 as in Latin-1, while DE stays as it is.
    vlHost.StrLower(name.data());
    EXPECT_EQ(name, "loadbrush\xDE\xE9");
}

}  // namespace
