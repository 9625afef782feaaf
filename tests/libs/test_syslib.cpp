// System library core: constants, error handling, version, debug output.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libs/strlib.h"
#include "libs/syslib.h"
#include "support/harness.h"

namespace {

using vltest::Harness;
using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// Outcome of one Run: a status of 0 means the chunk ended normally, any other value is the error
// code that ended it. On failure values stays empty, so check status before indexing it.
struct ScriptResult {
    int status = 0;
    std::vector<Value> values;
};

// Each test gets its own VM with the string and system libraries opened in it. Single commands go
// through h.Call, which reports code, message and results; Run executes a whole chunk, needed
// where commands must act on each other, as with an installed callback or GetLastError. Both use
// h's VM, so what a chunk installs or stores in a global can be checked by later h.Call and
// h.Global lines.
class SysLib : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-opened VM.
        ASSERT_EQ(h.Init(InitStringLib), 0);
        ASSERT_EQ(h.Init(InitSystemLib), 0);
    }
    // The member h is destroyed only after TearDown, so the clean-up still has a live VM to work
    // on.
    void TearDown() override { CleanupSystemLib(h.vm()); }

    // Runs an assembled main function as the applet's main chunk runs.
    ScriptResult Run(const std::string& source) {
        ScriptResult r;
        const vlasm::AsmResult chunk = vlasm::Assemble(source, "script");
        // Run returns a value, and ASSERT macros work only in void functions; a failed check here
        // is recorded and the code goes on.
        EXPECT_TRUE(chunk.ok) << chunk.error;
        vlState* L = h.vm();
        // The stack height before loading marks where the chunk's results start, since VL_MULTRET
        // leaves their number open: they fill base + 1 up to the new top.
        const int base = vmGetTop(L);
        vlChunkBlock reader{chunk.bytes.data(), chunk.bytes.size()};
        EXPECT_EQ(vmLoad(L, ChunkReader, &reader, "=script"), 0);
        // The protected call turns a script error into a status, so tests can check errors that
        // end the whole chunk.
        r.status = vmProtectedCall(L, 0, VL_MULTRET, 0);
        if (r.status == 0) {
            for (int i = base + 1; i <= vmGetTop(L); i++) r.values.push_back(h.ToValue(i));
        }
        // Drops whatever the call left, on success or failure, so the stack is level again for the
        // next Run or h.Call.
        vmSetTop(L, base);
        return r;
    }

    Harness h;
};

// The script's RaiseOnError callback: stores its four arguments in the
// global "got"; the main chunk installs it, then calls Error("boom").
constexpr const char* kCallbackScript = R"(
.source "cb"
.function handler
  .params 4
  NEWTABLE r4
  SETTABLE r4 #0 r0
  SETTABLE r4 #1 r1
  SETTABLE r4 #2 r2
  SETTABLE r4 #3 r3
  SETGLOBAL r4 "got"
  RETURN r0 1
.end
.line 1
  GETGLOBAL r0 "raiseonerror"
  CLOSURE r1 handler
  CALL r0 2 1
.line 2
  GETGLOBAL r0 "error"
  LOADK r1 "boom"
  CALL r0 2 2
  LOADK r1 "after"
  RETURN r0 3
)";

// The header is parsed as text, so an error code added there but forgotten in the constant table
// is caught. The map sorts by code, which gives the ascending order that the second half compares
// against.
TEST_F(SysLib, EveryErrorCodeConstantMatchesTheErrorTable) {
    // The names and codes as the error table declares them.
    std::ifstream in(std::string(VL_TEST_DATA_DIR) + "/../src/vm/errcodes.h");
    ASSERT_TRUE(in) << "cannot read the error table";
    std::map<int, std::string> table;
    std::string line;
    while (std::getline(in, line)) {
        // Rows of the enumeration: "    ERR_NAME = 1234,".
        std::istringstream words(line);
        std::string name, equals, value;
        // Extraction splits at blanks, so a row must read as name, equals sign and number in
        // separate words; comments and other lines drop out here. rfind with position 0 tests only
        // the start of the name.
        if (!(words >> name >> equals >> value) || name.rfind("ERR_", 0) != 0 || equals != "=") continue;
        if (value.empty() || value.back() != ',') continue;
        // stoi stops at the comma, so "1234," gives 1234. If two names shared a code, the later
        // one would replace the earlier in the map.
        table[std::stoi(value)] = name;
    }
    // If the header's layout changed and few rows matched, the loop below would pass with little
    // checked; this lower bound prevents that.
    ASSERT_GT(table.size(), 500u);
    for (const auto& [code, name] : table) {
        // Both outputs start with values the lookup has to replace; a null string afterwards marks
        // the constant as numeric.
        double number = -1;
        const char* string = "x";
        EXPECT_EQ(LookupConstant(h.vm(), name.c_str(), &string, &number), 1) << name;
        EXPECT_EQ(string, nullptr) << name;
        EXPECT_EQ(number, code) << name;
    }
    // The constant table holds exactly those error rows, in ascending order,
    // after the general constants.
    size_t general = 0;
    while (std::strncmp(vlSystemConstants[general].name, "ERR_", 4) != 0) general++;
    // general is now the count of rows before the first ERR_ name and also that row's index.
    // Adding a general constant means raising this number.
    EXPECT_EQ(general, 125u);
    auto expected = table.begin();
    size_t rows = 0;
    for (const vlConstantEntry* e = vlSystemConstants + general; e->name != nullptr; e++, rows++) {
        // Stops before the end iterator is dereferenced when the constant table has more rows than
        // the header; the count after the loop catches the opposite case.
        ASSERT_NE(expected, table.end());
        EXPECT_EQ(e->name, expected->second);
        EXPECT_EQ(e->number, expected->first);
        ++expected;
    }
    EXPECT_EQ(rows, table.size());
}

TEST_F(SysLib, GeneralConstants) {
    // Constants can be strings as well as numbers. Scripts write the name with a leading #, while
    // LookupConstant in the test above gets it without. The lower-case last case below shows that
    // GetConstant ignores case.
    EXPECT_EQ(h.Call("GetConstant", {"#AMIGAICON_NONE"})[0], "::none");
    struct {
        const char* name;
        double value;
    } cases[] = {{"#LANGUAGE_UNKNOWN", 18}, {"#COUNTRY_UNKNOWN", 38}, {"#COUNTRY_UKRAINE", 37},
                 {"#PLUGINCAPS_SAVESAMPLE", 512}, {"#WORD", 6}, {"#LIGHTUSERDATA", 9},
                 {"#FILETYPEFLAGS_FPS", 8}, {"#HKEY_CURRENT_USER", 4}, {"#ERR_NONE", 0},
                 {"#err_beginrefresh", 1511}};
    for (const auto& c : cases) EXPECT_EQ(h.Call("GetConstant", {c.name})[0], c.value) << c.name;
}

// The steps build on each other: the flag must be on before a callback can go in, and the callback
// must come out before the flag can go off.
TEST_F(SysLib, RaiseOnErrorAndExitOnErrorMatrix) {
    // Exit-on-error off: no callback can be installed.
    h.SetExitOnError(false);
    EXPECT_EQ(h.Call("RaiseOnError", {Nil}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("ExitOnError", {1}).code, 0);
    EXPECT_EQ(ExitOnErrorFlag, 1);
    // With a callback installed, exit-on-error cannot be switched off.
    ScriptResult r = Run(kCallbackScript);
    ASSERT_EQ(r.status, 0);
    // A reference of -1 means that no callback is installed.
    EXPECT_NE(ErrorHandlerRef, -1);
    // The refusal goes to the installed callback, which handles it.
    EXPECT_EQ(h.Call("ExitOnError", {0}).code, 0);
    // The call above reported code 0 because the callback took the error; its first stored
    // argument proves that the refusal did happen.
    EXPECT_EQ(h.Global("got")[0], ERR_WRONGUSAGE);
    EXPECT_EQ(ExitOnErrorFlag, 1);
    // Passing Nil removes the callback, which frees the way for switching the flag off.
    EXPECT_EQ(h.Call("RaiseOnError", {Nil}).code, 0);
    EXPECT_EQ(ErrorHandlerRef, -1);
    EXPECT_EQ(h.Call("ExitOnError", {0}).code, 0);
    EXPECT_EQ(ExitOnErrorFlag, 0);
    // Off: a failing command only records its code.
    auto failed = h.Call("Assert", {0});
    EXPECT_EQ(failed.code, ERR_ASSERTFAILED);
    // code and raised are separate: here the code is set, yet the call itself was not ended by an
    // error.
    EXPECT_FALSE(failed.raised);
    // On without callback: the code ends the call.
    h.SetExitOnError(true);
    EXPECT_TRUE(h.Call("Assert", {0}).raised);
}

TEST_F(SysLib, CallbackReceivesCodeTextCommandAndLine) {
    // In the script, CALL r0 2 2 passes one argument and asks for one result, and RETURN r0 3
    // returns r0 and r1. The failed command leaves r0 nil and "after" sits in r1, so two values
    // come back.
    ScriptResult r = Run(kCallbackScript);
    ASSERT_EQ(r.status, 0);
    // The handled command gave no results; the script went on.
    EXPECT_EQ(r.values, (std::vector<Value>{Nil, "after"}));
    const Value got = h.Global("got");
    EXPECT_EQ(got[0], ERR_ERRORCALLED);
    EXPECT_EQ(got[1], "boom");
    EXPECT_EQ(got[2], "Error");
    // Only the kind of the line argument is checked, not its number.
    EXPECT_EQ(got[3].kind, Value::Kind::Number);
    // The nesting count and the command name must be back at their idle values once the callback
    // has returned.
    EXPECT_EQ(CallbackNesting, 0);
    EXPECT_STREQ(CurrentCommandName, "----");
}

// Assert fails first and starts the handler, which then calls Error itself. The chunk must end
// with the handler's code and text, not with ERR_ASSERTFAILED.
TEST_F(SysLib, ErrorInsideTheCallbackBecomesTheCommandsError) {
    const std::string script = R"(
.source "cb2"
.function handler
  .params 4
  GETGLOBAL r4 "error"
  LOADK r5 "inner"
  CALL r4 2 1
  RETURN r0 1
.end
  GETGLOBAL r0 "raiseonerror"
  CLOSURE r1 handler
  CALL r0 2 1
  GETGLOBAL r0 "assert"
  LOADK r1 #0
  CALL r0 2 1
  RETURN r0 1
)";
    ScriptResult r = Run(script);
    EXPECT_EQ(r.status, ERR_ERRORCALLED);
    EXPECT_STREQ(ErrorStringBuffer, "inner");
    // The count has to drop back even when the callback is left through an error instead of a
    // return.
    EXPECT_EQ(CallbackNesting, 0);
}

// The script switches exit-on-error off first; otherwise the failing Assert would end the chunk
// before GetLastError could be asked.
TEST_F(SysLib, GetLastErrorIsClearedByOtherCommands) {
    const std::string script = R"(
  GETGLOBAL r0 "exitonerror"
  LOADK r1 #0
  CALL r0 2 1
  GETGLOBAL r0 "assert"
  LOADK r1 #0
  CALL r0 2 1
  GETGLOBAL r0 "getlasterror"
  CALL r0 1 2
  GETGLOBAL r1 "getlasterror"
  CALL r1 1 2
  GETGLOBAL r2 "gettype"
  LOADK r3 #1
  CALL r2 2 1
  GETGLOBAL r2 "getlasterror"
  CALL r2 1 2
  RETURN r0 4
)";
    ScriptResult r = Run(script);
    ASSERT_EQ(r.status, 0);
    // The first two reads match, so reading does not clear the code; the successful GetType in
    // between resets it to 0 for the third.
    EXPECT_EQ(r.values, (std::vector<Value>{ERR_ASSERTFAILED, ERR_ASSERTFAILED, 0}));
}

TEST_F(SysLib, AssertErrorAndErrorNames) {
    // Assert hands back its argument when it passes. An empty string counts as true; 0 and Nil
    // fail.
    EXPECT_EQ(h.Call("Assert", {""})[0], "");
    EXPECT_EQ(h.Call("Assert", {1})[0], 1);
    EXPECT_EQ(h.Call("Assert", {0}).code, ERR_ASSERTFAILED);
    EXPECT_EQ(h.Call("Assert", {Nil}).code, ERR_ASSERTFAILED);
    auto e = h.Call("Error", {"x"});
    EXPECT_EQ(e.code, ERR_ERRORCALLED);
    EXPECT_EQ(e.message, "x");
    EXPECT_EQ(h.Call("GetErrorName", {1000})[0], "Out of memory!");
    EXPECT_EQ(h.Call("GetErrorName", {ERR_WRONGUSAGE})[0], Harness::ErrorText(ERR_WRONGUSAGE));
    // End is reported as an abort, apart from the error codes.
    EXPECT_TRUE(h.Call("End").aborted);
}

TEST_F(SysLib, VersionAndSystemInfo) {
    auto v = h.Call("GetVersion");
    // The whole table is compared, so an added or missing field fails as well as a changed value.
    EXPECT_EQ(v[0], (Table{{"application", "VantaloomPlayer"},
                           {"version", "5.3"},
                           {"version_date", "05.07.13"},
                           {"kernel", "5.3"},
                           {"kernel_date", "05.07.13"},
                           {"beta", 0},
                           {"platform", "Linux"},
                           {"cpu", "x86_64"},
                           {"plugins", Table{}}}));
    EXPECT_EQ(h.Call("GetSystemInfo")[0], Table{});
    EXPECT_EQ(h.Call("GetSystemInfo", {1})[0], Table{});
}

// DebugPrompt takes at most 16384 bytes of a line from standard input (the
// rest comes with the next prompt); the debug texts end at a zero byte.
TEST_F(SysLib, DebugPromptTakesALineInPiecesAndDebugTextsEndAtAZeroByte) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string input = std::string(20000, 'x') + "\nnext\n";
    // All 20006 bytes go in before anything reads; they fit a Linux pipe's default buffer, so the
    // write does not block.
    ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    // With the write end closed, the fourth prompt meets end of file and gives an empty string
    // instead of waiting for ever.
    close(fds[1]);
    // Keeps the real standard input open so that it can be put back after the loop.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    dup2(fds[0], 0);
    close(fds[0]);
    clearerr(stdin);
    std::vector<std::string> lines;
    for (int i = 0; i < 4; i++) {
        // The explicit length 6 keeps the zero byte inside the text; a plain literal would be cut
        // at it before the command saw it.
        const vltest::Result r = h.Call("DebugPrompt", {i == 0 ? std::string("ask\0ed", 6) : std::string()});
        lines.push_back(r.ok() ? r[0].str() : "<failed>");
    }
    dup2(saved, 0);
    close(saved);
    // Reaching the end of the pipe leaves the end-of-file mark on stdin, which would otherwise
    // outlast this test.
    clearerr(stdin);
    // The 20000 characters arrive as 16384 and 3616, and the newline is not part of the result.
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(16384, 'x'), std::string(20000 - 16384, 'x'), "next", ""}));
    EXPECT_EQ(h.Call("DebugPrint", {std::string("a\0b", 3)}).code, 0);
    EXPECT_EQ(h.Call("DebugStr", {std::string("c\0d", 3)}).code, 0);
    // The prompt's "ask" has no newline after it, so the "a" of DebugPrint follows directly.
    EXPECT_EQ(h.Messages(), "aska\nc\n");
}

TEST_F(SysLib, DebugOutputKeepsPercentSigns) {
    EXPECT_EQ(h.Call("DebugPrint", {1, "50% off"}).code, 0);
    EXPECT_EQ(h.Call("DebugStr", {"%d%%"}).code, 0);
    EXPECT_EQ(h.Call("DebugVal", {Nil}).code, 0);
    EXPECT_EQ(h.Messages(), "1 50% off\n%d%%\nNil\n");
    EXPECT_EQ(h.Call("DebugPrint").code, ERR_MISSINGPARAMTR);

    // Each percent sign is doubled, so three become six. The result is the caller's to free; null
    // means that there was nothing to escape, which includes the empty string.
    char* escaped = EscapePercent("a%b%%");
    ASSERT_NE(escaped, nullptr);
    EXPECT_STREQ(escaped, "a%%b%%%%");
    std::free(escaped);
    EXPECT_EQ(EscapePercent(""), nullptr);
    EXPECT_EQ(EscapePercent("plain"), nullptr);

    EXPECT_EQ(h.Call("DebugOutput", {1}).code, 0);
    EXPECT_EQ(CallTraceFlag, 1);
    // The trace flag is a global, so it is put back by hand before other tests run.
    CallTraceFlag = 0;
}

}  // namespace
