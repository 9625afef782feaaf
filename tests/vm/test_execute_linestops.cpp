// The line hook's events on programs that jump in every way the interpreter
// can: loops, forward jumps into the middle of a line, skips, GOSUB
// subroutines and label jumps, tail calls, closures whose capture words lie
// on other lines, generic for loops and errors. The interpreter stops only
// at line starts and after jumps when a line hook alone is installed, and
// runs its test at every instruction when a count hook is installed too;
// both must give the line sequence the hook always saw.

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

// Set by another thread, the flag ends even a loop that calls nothing.
TEST_F(LineStopTest, AbortFromAnotherThreadEndsALoop) {
    std::thread setter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        AbortRequested.store(1);
    });
    EXPECT_EQ(Run("loop:   JMP loop\n        RETURN r0 1"), 0);
    setter.join();
}

}  // namespace
