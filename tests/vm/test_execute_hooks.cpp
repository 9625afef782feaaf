// Line and count hooks as the interpreter runs them, and the abort flag.

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_execute_util.h"

namespace {

using exectest::ExecTest;

std::vector<std::pair<int, int>> gEvents;   // (event, line)

void Recorder(vlState*, vlDebugInfo* ar, int* code) {
    gEvents.emplace_back(ar->event, ar->currentline);
    *code = 0;
}

std::vector<int> Lines() {
    std::vector<int> lines;
    for (const auto& e : gEvents) {
        if (e.first == VL_HOOKEVENT_LINE) lines.push_back(e.second);
    }
    return lines;
}

// Lines 2..4 are a loop of three iterations; line 5 calls f, whose body is
// on line 10.
constexpr const char* kLoopProgram = R"(
.function f
  .line 10
  RETURN    r0 1
.end
.line 1
        LOADK     r0 #0
        LOADK     r1 #0
.line 2
        LOADK     r2 #3
        LOADK     r3 #1
        JMP       test
.line 3
body:   ADD       r0 r0 r1
.line 4
test:   FORLOOP   r1 body
.line 5
        CLOSURE   r4 f
        CALL      r4 1 1
.line 6
        RETURN    r0 2
)";

// The hook fires on each new line, on every backward jump (each loop
// iteration, even on the same line) and on a function's first
// instruction. The first instruction after installing the hook only
// initialises the hook positions.
TEST_F(ExecTest, LineHookFiresOnNewLinesAndBackwardJumps) {
    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE, 0);
    ASSERT_EQ(Run(kLoopProgram), 0);
    EXPECT_EQ(Num(0), 6);
    EXPECT_EQ(Lines(), (std::vector<int>{2, 4, 3, 4, 3, 4, 3, 4, 5, 10, 6}));

    // A backward jump onto the line being run fires too.
    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE, 0);
    ASSERT_EQ(Run(R"(
.line 7
        LOADK     r0 #0
        LOADK     r1 #0
        LOADK     r2 #2
        LOADK     r3 #1
        JMP       test
body:   ADD       r0 r0 r1
test:   FORLOOP   r1 body
        RETURN    r0 2
)"), 0);
    EXPECT_EQ(Lines(), (std::vector<int>{7, 7}));
}

// Returning into a loop body on the line of the call gives no event; the
// called function's lines do, every time it is entered.
TEST_F(ExecTest, LineHookAcrossCallsInALoop) {
    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE, 0);
    ASSERT_EQ(Run(R"(
.function f
  .line 10
  LOADK     r0 #1
  .line 11
  RETURN    r0 2
.end
.line 1
        CLOSURE   r4 f
        LOADK     r0 #0
        LOADK     r1 #0
        LOADK     r2 #2
        LOADK     r3 #1
        JMP       test
.line 2
body:   MOVE      r5 r4
        CALL      r5 1 2
        ADD       r0 r0 r5
.line 3
test:   FORLOOP   r1 body
.line 4
        RETURN    r0 2
)"), 0);
    EXPECT_EQ(Num(0), 2);
    EXPECT_EQ(Lines(), (std::vector<int>{3, 2, 10, 11, 3, 2, 10, 11, 3, 4}));
}

// A hook that installs itself anew: the next instruction only initialises
// the hook positions, whatever its line.
TEST_F(ExecTest, LineHookReinstalledFromTheHook) {
    gEvents.clear();
    vmSetHook(
        L,
        [](vlState* S, vlDebugInfo* ar, int* code) {
            Recorder(S, ar, code);
            if (gEvents.size() == 2) vmSetHook(S, vmGetHook(S), VL_HOOKMASK_LINE, 0);
        },
        VL_HOOKMASK_LINE, 0);
    ASSERT_EQ(Run(kLoopProgram), 0);
    // The 3 of the first jump back is lost to the initialisation.
    EXPECT_EQ(Lines(), (std::vector<int>{2, 4, 4, 3, 4, 3, 4, 5, 10, 6}));
}

// The hook is removed while a function runs and installed again by a
// native that runs another function: when the first one goes on, the
// position it reached without the hook is its reference, not the one it
// had before the hook went away.
TEST_F(ExecTest, LineHookOffAndOnAgainDuringACall) {
    gEvents.clear();
    SetNative("off", [](vlState* S) {
        vmSetHook(S, nullptr, 0, 0);
        return 0;
    });
    SetNative("on", [](vlState* S) {
        vmSetHook(S, Recorder, VL_HOOKMASK_LINE, 0);
        CallValue(S, S->base, 0);
        return 0;
    });
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE, 0);
    ASSERT_EQ(Run(R"(
.function g
  .line 10
  LOADK     r0 #1
  .line 11
  RETURN    r0 1
.end
.line 1
        GETGLOBAL r0 "off"
        CALL      r0 1 1
.line 2
        LOADK     r1 #2
.line 3
        GETGLOBAL r0 "on"
        CLOSURE   r1 g
        CALL      r0 2 1
        LOADK     r1 #3
.line 4
        RETURN    r0 1
)"), 0);
    EXPECT_EQ(Lines(), (std::vector<int>{11, 4}));
}

// A run begun without hooks goes on in the interpreter's line form once a
// native it calls installs a line hook: at the next instruction in
// sequence, or at the target of a jump, whose line event it keeps.
TEST_F(ExecTest, LineHookInstalledByANativeMidRun) {
    SetNative("on", [](vlState* S) {
        vmSetHook(S, Recorder, VL_HOOKMASK_LINE, 0);
        return 0;
    });
    SetNative("every2", [](vlState* S) {
        vmSetPeriodicLineHook(S, Recorder, 2);
        return 0;
    });
    // Lines 2 and 3 are a loop of three iterations, after a call of the
    // native that installs the hook.
    auto loopAfter = [](const std::string& native) {
        return R"(
.line 1
        GETGLOBAL r0 ")" + native + R"("
        CALL      r0 1 1
.line 2
        LOADK     r1 #0
        LOADK     r2 #3
        LOADK     r3 #1
        JMP       test
.line 3
body:   ADD       r4 r1 r1
.line 2
test:   FORLOOP   r1 body
.line 4
        RETURN    r0 1
)";
    };
    struct Case {
        std::string program;
        std::vector<int> lines;
    };
    const Case cases[] = {
        // The loop's events after the one instruction that sets the hook's
        // positions up.
        {loopAfter("on"), {3, 2, 3, 2, 3, 2, 4}},
        // The first instruction after the call is a jump to another line.
        {R"(
.line 1
        GETGLOBAL r0 "on"
        CALL      r0 1 1
        JMP       skip
.line 3
        LOADK     r1 #7
.line 5
skip:   LOADK     r1 #1
.line 6
        RETURN    r0 1
)",
         {5, 6}},
        // A periodic hook counts from its installation.
        {loopAfter("every2"), {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        gEvents.clear();
        vmSetHook(L, nullptr, 0, 0);
        ASSERT_EQ(Run(c.program), 0);
        EXPECT_EQ(Lines(), c.lines);
    }
}

// Without line information only the jumps back and the first instruction
// of a function fire, with line 0.
TEST_F(ExecTest, LineHookWithoutLineInformation) {
    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE, 0);
    ASSERT_EQ(Run(R"(
.function f
  RETURN    r0 1
.end
        CLOSURE   r4 f
        LOADK     r0 #0
        LOADK     r1 #0
        LOADK     r2 #2
        LOADK     r3 #1
        JMP       test
body:   ADD       r0 r0 r1
test:   FORLOOP   r1 body
        CALL      r4 1 1
        RETURN    r0 2
)"), 0);
    EXPECT_EQ(Num(0), 3);
    EXPECT_EQ(Lines(), (std::vector<int>{0, 0, 0}));
}

// The record a hook receives names the event, the line and the frame;
// vmGetInfo completes it.
TEST_F(ExecTest, HookRecordIsCompletedByGetInfo) {
    struct Seen {
        int line;
        int infoLine;
        std::string what;
        std::string source;
    };
    static std::vector<Seen> seen;
    seen.clear();
    vmSetHook(
        L,
        [](vlState* S, vlDebugInfo* ar, int* code) {
            *code = 0;
            EXPECT_EQ(ar->event, VL_HOOKEVENT_LINE);
            EXPECT_EQ(ar->i_ci, int(S->ci - S->base_ci));
            const int line = ar->currentline;
            ASSERT_EQ(vmGetInfo(S, "Sl", ar), 1);
            seen.push_back({line, ar->currentline, ar->what, ar->short_src});
        },
        VL_HOOKMASK_LINE, 0);
    ASSERT_EQ(Run(kLoopProgram), 0);
    ASSERT_EQ(seen.size(), 11u);
    for (const Seen& e : seen) EXPECT_EQ(e.infoLine, e.line);
    EXPECT_EQ(seen[0].what, "main");
    EXPECT_EQ(seen[9].line, 10);   // in f
    EXPECT_EQ(seen[9].source, seen[0].source);
}

// Straight-line code of 10 instructions with a count of 3: events after
// instructions 3, 6 and 9; those instructions get no line event.
TEST_F(ExecTest, CountHookFiresEveryNInstructions) {
    const char* program = R"(
.line 1
        LOADK     r0 #1
.line 2
        MOVE      r1 r0
.line 3
        MOVE      r1 r0
.line 4
        MOVE      r1 r0
.line 5
        MOVE      r1 r0
.line 6
        MOVE      r1 r0
.line 7
        MOVE      r1 r0
.line 8
        MOVE      r1 r0
.line 9
        MOVE      r1 r0
.line 10
        RETURN    r0 2
)";
    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_COUNT, 3);
    ASSERT_EQ(Run(program), 0);
    EXPECT_EQ(gEvents, (std::vector<std::pair<int, int>>{{3, -1}, {3, -1}, {3, -1}}));

    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_COUNT | VL_HOOKMASK_LINE, 3);
    ASSERT_EQ(Run(program), 0);
    EXPECT_EQ(gEvents, (std::vector<std::pair<int, int>>{
                           {2, 2}, {3, -1}, {2, 4}, {2, 5}, {3, -1}, {2, 7}, {2, 8}, {3, -1}, {2, 10}}));
}

// A hook that stores a code stops the run with it.
TEST_F(ExecTest, HookCodeIsThrown) {
    vmSetHook(L, [](vlState*, vlDebugInfo*, int* code) { *code = ERR_USERABORT; }, VL_HOOKMASK_COUNT, 5);
    EXPECT_EQ(Run("loop: JMP loop\nRETURN r0 1"), ERR_USERABORT);
}

// ---------------------------------------------------------------------------
// Abort

// main calls middle (same activation), middle calls the native nest, which
// runs inner in an activation of its own; inner calls stop, which sets the
// abort flag. Nothing after that runs, every activation ends without
// results, and the thread is back at its base frame.
TEST_F(ExecTest, AbortEndsEveryActivation) {
    SetNative("stop", [](vlState*) {
        AbortRequested.store(1);
        return 0;
    });
    SetNative("nest", [](vlState* S) {
        CallValue(S, S->base, 0);
        return 0;
    });
    ASSERT_EQ(Run(R"(
.function middle
  .function inner
    .upval kept from local r0
    GETGLOBAL r0 "stop"
    CALL      r0 1 1
    LOADK     r0 #1
    SETGLOBAL r0 "after_inner"
    RETURN    r0 1
  .end
  LOADK     r0 #5
  GETGLOBAL r1 "nest"
  CLOSURE   r2 inner
  CALL      r1 2 1
  LOADK     r1 #1
  SETGLOBAL r1 "after_middle"
  RETURN    r1 1
.end
        LOADK     r0 #4
        CLOSURE   r1 middle
        CALL      r1 1 2
        LOADK     r2 #1
        SETGLOBAL r2 "after_main"
        RETURN    r0 3
)"), 0);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(GetGlobal("after_inner").tt, VL_TNIL);
    EXPECT_EQ(GetGlobal("after_middle").tt, VL_TNIL);
    EXPECT_EQ(GetGlobal("after_main").tt, VL_TNIL);
    EXPECT_EQ(L->ci, L->base_ci);
    EXPECT_EQ(L->nCcalls, 0);
    EXPECT_EQ(L->openupval, nullptr);

    // Every further run ends at its first instruction.
    ASSERT_EQ(Run("LOADK r0 #1\nSETGLOBAL r0 \"later\"\nRETURN r0 2"), 0);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(GetGlobal("later").tt, VL_TNIL);
}

// ---------------------------------------------------------------------------
// Line stops
//
// The interpreter stops only at line starts and after jumps when a line
// hook alone is installed, and runs its test at every instruction when a
// count hook is installed too; both must give the line sequence the hook
// always saw, on a program that jumps in every way the interpreter can.

// Lines 1..20 of the main function run, in order: a two-line loop with a
// test that jumps into the middle of the next line; a skip by LOADBOOL and
// a test whose jump lands on its own line after an instruction of another
// line; a GOSUB whose return resumes on the line of the GOSUB; a label jump
// requested by the native `jumpto`; a tail call; a protected call of a
// function that fails in the middle of a line; closures whose capture words
// carry other lines; a generic for loop. Subroutines: lines 70 and 71.
constexpr const char* kTourProgram = R"(
.function tail
  .params 1
  .line 30
        ADD       r0 r0 #1
  .line 31
        RETURN    r0 2
.end
.function caller
  .params 1
  .line 20
        GETGLOBAL r1 "tail"
        MOVE      r2 r0
  .line 21
        TAILCALL  r1 2 0
        RETURN    r1 0
.end
.function bad
  .line 40
        LOADK     r0 #1
        NEWTABLE  r1
  .line 41
        ADD       r0 r0 r1
  .line 42
        RETURN    r0 1
.end
.function maker
  .function inner
    .upval v from local r0
    .line 55
        GETUPVAL  r0 u0
        RETURN    r0 2
  .end
  .lines 50 50 51 51 52 53 52 54
        LOADK     r0 #1
        CLOSURE   r1 inner
        MOVE      r2 r1
        CLOSURE   r3 inner
        MOVE      r4 r3
        RETURN    r1 2
.end
.line 1
        LOADK     r0 #0
        CLOSURE   r6 tail
        SETGLOBAL r6 "tail"
.line 2
        LOADK     r1 #0
        LOADK     r2 #3
        LOADK     r3 #1
        JMP       t1
.line 3
b1:     ADD       r0 r0 r1
        LT        1 r1 #2
        JMP       mid
.line 4
        ADD       r0 r0 #10
mid:    ADD       r0 r0 #100
.line 2
t1:     FORLOOP   r1 b1
.line 5
        LOADBOOL  r5 1 1
.line 6
        LOADBOOL  r5 0 0
.line 5
        ADD       r0 r0 r5
.line 7
        TEST      r5 r5 1
        JMP       over
.line 8
        ADD       r0 r0 #1000
.line 7
over:   ADD       r0 r0 #1
.line 9
        GOSUB     sub
        ADD       r0 r0 #2
.line 10
        GETGLOBAL r6 "jumpto"
        CALL      r6 1 1
        ADD       r0 r0 #2
.line 11
        CLOSURE   r6 caller
        LOADK     r7 #5
        CALL      r6 2 2
.line 12
        ADD       r0 r0 r6
.line 13
        GETGLOBAL r6 "try"
        CLOSURE   r7 bad
        CALL      r6 2 1
        ADD       r0 r0 #5
.line 14
        CLOSURE   r6 maker
        CALL      r6 1 2
.line 15
        CALL      r6 1 2
        ADD       r0 r0 r6
.line 16
        NEWTABLE  r1
        SETTABLE  r1 #0 #7
        SETTABLE  r1 #1 #8
        LOADNIL   r3 r3
        TFORPREP  r1 tfortest
.line 17
tforbody:
        ADD       r0 r0 r4
.line 16
tfortest:
        TFORLOOP  r1 0 1
        JMP       tforbody
.line 18
        RETURN    r0 2
.line 70
sub:    ADD       r0 r0 #3
        RETURN    r0 0 1
.line 71
label:  LOADK     r9 "label"
        RETURN    r0 0 1
)";

// The line events of the tour as the hook has always seen them (the first
// instruction after installing the hook only initialises its positions).
const std::vector<int> kTourLines = {2,  3,  4,  2,  3,  4,  2,  3,  4,  2,  5,  7,  9,  70,
                                     9,  10, 71, 10, 11, 20, 21, 30, 31, 12, 13, 40, 41, 14,
                                     50, 51, 52, 54, 15, 55, 16, 17, 16, 17, 16, 18};
constexpr double kTourResult = 362;

class LineStopTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        InstallNext();
        SetNative("try", [](vlState* S) {
            ProtectedCallValue(S, S->base, 0);
            return 0;
        });
        // A label jump to the instruction `LOADK r9 "label"` of the main
        // function, resuming after the call.
        SetNative("jumpto", [](vlState*) {
            GosubDisplacement = gLabelIndex - CallInstructionIndex;
            return -1;
        });
        gEvents.clear();
    }

    // Loads and runs the tour; its result must not depend on the hook.
    void RunTour() {
        Load(kTourProgram);
        const vlProto* p = AsScript(ClosureValue(L->top - 1))->p;
        gLabelIndex = -1;
        for (int i = 0; i < p->sizecode; i++) {
            const vlInstruction w = p->code[i];
            if (GetOpcode(w) == OP_LOADK && GetArgA(w) == 9) gLabelIndex = i;
        }
        ASSERT_GE(gLabelIndex, 0);
        ASSERT_EQ(Call(0), 0);
        EXPECT_EQ(Num(0), kTourResult);
    }

    static inline int gLabelIndex = -1;
};

TEST_F(LineStopTest, LineHookSeesTheSameLinesWithAndWithoutACountHook) {
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE, 0);
    RunTour();
    EXPECT_EQ(Lines(), kTourLines);

    // A count hook that never comes due makes the interpreter test every
    // instruction.
    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE | VL_HOOKMASK_COUNT, 1 << 30);
    RunTour();
    EXPECT_EQ(Lines(), kTourLines);

    gEvents.clear();
    vmSetHook(L, nullptr, 0, 0);
    RunTour();
    EXPECT_TRUE(gEvents.empty());
}

// The hook switches between testing every instruction and stopping at line
// starts while the tour runs: after the 5th event it adds a count hook,
// after the 15th and the 24th it installs the line hook alone again (each
// time the next instruction only initialises the positions, so the 10
// after the 15th event is lost).
TEST_F(LineStopTest, SwitchingHookKindsMidRun) {
    vmSetHook(
        L,
        [](vlState* S, vlDebugInfo* ar, int* code) {
            Recorder(S, ar, code);
            if (gEvents.size() == 5) vmSetHook(S, vmGetHook(S), VL_HOOKMASK_LINE | VL_HOOKMASK_COUNT, 1 << 30);
            if (gEvents.size() == 15 || gEvents.size() == 24) vmSetHook(S, vmGetHook(S), VL_HOOKMASK_LINE, 0);
        },
        VL_HOOKMASK_LINE, 0);
    RunTour();
    std::vector<int> expected = kTourLines;
    expected.erase(expected.begin() + 15);
    EXPECT_EQ(Lines(), expected);
}

// A periodic line hook runs at every n-th line event, counted from its
// installation; events while hooks are not allowed do not count.
TEST_F(LineStopTest, PeriodicLineHookRunsAtEveryNthEvent) {
    vmSetPeriodicLineHook(L, Recorder, 3);
    EXPECT_EQ(vmGetHook(L), &Recorder);
    EXPECT_EQ(vmGetHookMask(L), VL_HOOKMASK_LINE);
    EXPECT_EQ(vmGetHookCount(L), 0);
    RunTour();
    std::vector<int> expected;
    for (size_t i = 2; i < kTourLines.size(); i += 3) expected.push_back(kTourLines[i]);
    EXPECT_EQ(Lines(), expected);

    // vmSetHook installs an every-line hook again.
    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE, 0);
    RunTour();
    EXPECT_EQ(Lines(), kTourLines);
}

// The count of a periodic line hook goes on across a protected call whose
// function fails in the middle of a line: the events before the error
// count, whether the interpreter raises the error itself (a division or a
// remainder by zero) or an operation it calls out for does (adding a
// table).
TEST_F(LineStopTest, PeriodicCountGoesOnAcrossErrors) {
    for (const char* failing : {"DIV       r0 r0 #0", "MOD       r0 r0 #0", "NEWTABLE  r1\n        ADD       r0 r0 r1"}) {
        SCOPED_TRACE(failing);
        gEvents.clear();
        vmSetPeriodicLineHook(L, Recorder, 2);
        ASSERT_EQ(Run(std::string(R"(
.function bad
  .line 40
        LOADK     r0 #1
  .line 41
        )") + failing + R"(
  .line 42
        RETURN    r0 2
.end
.line 1
        GETGLOBAL r1 "try"
        CLOSURE   r2 bad
.line 2
        CALL      r1 2 1
.line 3
        LOADK     r0 #3
.line 4
        LOADK     r0 #4
.line 5
        RETURN    r0 2
)"),
                  0);
        EXPECT_EQ(Num(0), 4);
        // Of the events 2, 40, 41, 3, 4, 5 (the first instruction only
        // initialises the positions), every second.
        EXPECT_EQ(Lines(), (std::vector<int>{40, 3, 5}));
    }
}

// A count hook fires after every n-th instruction whatever the line hook
// does: with a count of 1 it counts the instructions of the tour, and a
// count of 7 fires that number divided by 7 times, with or without the
// line hook beside it.
TEST_F(LineStopTest, CountHookFiresAtItsCount) {
    vmSetHook(L, Recorder, VL_HOOKMASK_COUNT, 1);
    RunTour();
    const size_t executed = gEvents.size();
    ASSERT_GT(executed, kTourLines.size());

    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_COUNT, 7);
    RunTour();
    EXPECT_EQ(gEvents.size(), executed / 7);

    gEvents.clear();
    vmSetHook(L, Recorder, VL_HOOKMASK_COUNT | VL_HOOKMASK_LINE, 7);
    RunTour();
    size_t counts = 0;
    for (const auto& e : gEvents) counts += e.first == VL_HOOKEVENT_COUNT;
    EXPECT_EQ(counts, executed / 7);
}

// A loop step whose jump goes forward (here to the next instruction, on its
// own line) is no jump back: only a new line fires, as the slow path has
// it, with or without a count hook beside the line hook.
TEST_F(LineStopTest, LoopStepJumpingForwardOnItsOwnLineFiresNothing) {
    constexpr const char* kForward = R"(
.line 1
        LOADK     r0 #0
        LOADK     r1 #0
        LOADK     r2 #2
        LOADK     r3 #1
.line 2
        FORLOOP   r1 next
next:   ADD       r0 r0 r1
.line 3
        RETURN    r0 2
)";
    for (const int mask : {int(VL_HOOKMASK_LINE), VL_HOOKMASK_LINE | VL_HOOKMASK_COUNT}) {
        SCOPED_TRACE(mask);
        gEvents.clear();
        vmSetHook(L, Recorder, mask, 1 << 30);
        ASSERT_EQ(Run(kForward), 0);
        EXPECT_EQ(Num(0), 1);
        EXPECT_EQ(Lines(), (std::vector<int>{2, 3}));
    }
}

// An error in the middle of a line ends the run; the next run's events
// start afresh at its first line.
TEST_F(LineStopTest, ErrorsEndTheLineSequence) {
    vmSetHook(L, Recorder, VL_HOOKMASK_LINE, 0);
    EXPECT_EQ(Run(R"(
.line 1
        LOADK     r0 #1
.line 2
        NEWTABLE  r1
        ADD       r0 r0 r1
.line 3
        RETURN    r0 2
)"),
              ERR_WRONGOP);
    EXPECT_EQ(Lines(), (std::vector<int>{2}));
    gEvents.clear();
    EXPECT_EQ(Run(R"(
.line 5
        LOADK     r0 #1
.line 6
        RETURN    r0 2
)"),
              0);
    EXPECT_EQ(Lines(), (std::vector<int>{5, 6}));
}

// The abort flag is seen at the next fetch after whatever set it: a line
// hook that sets it lets the instruction it ran for run, and nothing after.
TEST_F(LineStopTest, AbortFromALineHookEndsTheRunAfterItsInstruction) {
    for (int period : {1, 2}) {
        SCOPED_TRACE(period);
        AbortRequested.store(0);
        vmSetPeriodicLineHook(
            L,
            [](vlState*, vlDebugInfo* ar, int* code) {
                *code = 0;
                if (ar->currentline == 3) AbortRequested.store(1);
            },
            period);
        EXPECT_EQ(Run(R"(
.line 1
        LOADK     r0 #1
.line 2
        LOADK     r1 #2
.line 3
        SETGLOBAL r0 "first"
        SETGLOBAL r1 "second"
.line 4
        SETGLOBAL r1 "third"
        RETURN    r0 1
)"),
                  0);
        EXPECT_EQ(GetGlobal("first").tt, VL_TNUMBER);
        EXPECT_EQ(GetGlobal("second").tt, VL_TNIL);
        EXPECT_EQ(GetGlobal("third").tt, VL_TNIL);
        SetGlobal("first", vlAbsentValue);
    }
}

// Set by another thread, the flag ends even a loop that calls nothing: a
// jump to itself and a numeric For loop (of 10^15 steps, hours), without
// hooks, with a line hook at every event and with the player's periodic
// one.
TEST_F(LineStopTest, AbortFromAnotherThreadEndsALoop) {
    constexpr const char* kJumpLoop = "loop:   JMP loop\n        RETURN r0 1";
    constexpr const char* kForLoop = R"(
.line 1
        LOADK     r0 #0
        LOADK     r1 #0
        LOADK     r2 #1000000000000000
        LOADK     r3 #1
        JMP       test
.line 2
body:   ADD       r0 r0 r3
.line 1
test:   FORLOOP   r1 body
        RETURN    r0 1
)";
    for (const int period : {0, 1, 256}) {
        for (const char* program : {kJumpLoop, kForLoop}) {
            SCOPED_TRACE(testing::Message() << "period " << period << ", " << (program == kJumpLoop ? "JMP" : "FORLOOP"));
            AbortRequested.store(0);
            if (period == 0) vmSetHook(L, nullptr, 0, 0);
            else vmSetPeriodicLineHook(L, [](vlState*, vlDebugInfo*, int* code) { *code = 0; }, period);
            std::thread setter([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                AbortRequested.store(1);
            });
            EXPECT_EQ(Run(program), 0);
            setter.join();
        }
    }
}

}  // namespace
