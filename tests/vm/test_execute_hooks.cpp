// Line and count hooks as the interpreter runs them, and the abort flag.

#include <string>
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

}  // namespace
