// The debug interface (frames, descriptions, locals, naming registers) and
// the error raisers.

#include <functional>
#include <string>
#include <vector>

#include "call_test_util.h"
#include "vm/meta.h"

namespace {

using calltest::VmTest;

// A native that runs whatever the test puts here, inside its own frame.
std::function<void(vlState*)> gInspect;
// gInspect must be set before this runs, since calling an empty std::function throws
// std::bad_function_call. The lambda sees the VM with this native's own frame on top, so level 0
// is Inspect and level 1 is whatever called it.
int Inspect(vlState* L) {
    gInspect(L);
    return 0;
}

// Building a std::string from a null pointer is undefined, so null becomes a visible marker that
// the case tables can also expect.
std::string Text(const char* s) { return s != nullptr ? s : "<null>"; }

class DebugTest : public VmTest {
protected:
    // The lambdas capture locals of their test by reference, so the one left by an earlier test is
    // dropped before it could touch dead variables.
    void SetUp() override {
        VmTest::SetUp();
        gInspect = nullptr;
    }
    // Calls Inspect from slot `slot` (the stack top when null).
    void CallInspect(vlValue* slot = nullptr) {
        if (slot == nullptr) slot = Push(inspect_);
        *slot = inspect_;
        // With the top directly above the function, the call has no arguments. Anything that stood
        // above the slot is given up.
        L->top = slot + 1;
        // The slot is kept as an offset because the stack may move before the call is made. The
        // lambda turns it back into a pointer only at the moment of use.
        const ptrdiff_t at = SaveStack(L, slot);
        ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, at), 0); }), 0);
    }
    // Zeroed until MakeInspect runs, so a test calls that before CallInspect or SetGlobal use the
    // value.
    vlValue inspect_{};
    void MakeInspect() { inspect_ = Native(Inspect); }
};

// ---------------------------------------------------------------------------
// Frames

TEST_F(DebugTest, GetStackCountsLostTailCalls) {
    MakeInspect();
    const vlValue s = Script("RETURN r0 1\n");
    EnterScriptFrame(s, {});                       // frame 1: the caller
    vlCallInfo* tailing = EnterScriptFrame(s, {});   // frame 2: lost two tail calls
    // Set by hand, so no real tail call is needed to get a frame that stands for two lost levels.
    tailing->tailcalls = 2;
    std::vector<int> found;   // frame index per level, -1 when none
    gInspect = [&](vlState* L) {
        for (int level = 0; level <= 5; level++) {
            vlDebugInfo ar{};
            // A marker outside the expected results: if vmGetStack reported success without
            // filling i_ci, -7 would show up in the list.
            ar.i_ci = -7;
            found.push_back(vmGetStack(L, level, &ar) ? ar.i_ci : -1);
        }
    };
    CallInspect();
    // Level 0 is Inspect in frame 3 and level 1 is the tailing frame 2. Its two lost calls take
    // levels 2 and 3, both reported as index 0. Level 4 is then frame 1, and level 5 does not
    // exist, because the base frame is not counted.
    EXPECT_EQ(found, (std::vector<int>{3, 2, 0, 0, 1, -1}));
}

TEST_F(DebugTest, NoLevelAtTheBaseFrame) {
    // No call has been entered, so only the base frame exists and even level 0 is refused.
    vlDebugInfo ar{};
    EXPECT_EQ(vmGetStack(L, 0, &ar), 0);
}

TEST_F(DebugTest, InfoOfANativeFrame) {
    MakeInspect();
    SetGlobal("probe", inspect_);
    vlDebugInfo ar{};
    int status = 0;
    const vlValue* pushed = nullptr;
    gInspect = [&](vlState* L) {
        ASSERT_EQ(vmGetStack(L, 0, &ar), 1);
        status = vmGetInfo(L, "Slunf", &ar);
        // The letter f pushes the function itself. It is compared here, while Inspect's frame is
        // still live and the slot still belongs to it.
        pushed = L->top - 1;
        EXPECT_EQ(pushed->v.gc, inspect_.v.gc);
    };
    CallInspect();
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(ar.source, "=[C]");
    EXPECT_STREQ(ar.short_src, "[C]");
    EXPECT_STREQ(ar.what, "C");
    EXPECT_EQ(ar.linedefined, -1);
    EXPECT_EQ(ar.currentline, -1);
    EXPECT_EQ(ar.nups, 0);
    // Called from native code: named through the globals table.
    EXPECT_EQ(Text(ar.name), "probe");
    EXPECT_STREQ(ar.namewhat, "global");
}

TEST_F(DebugTest, InfoOfAScriptFrameAndItsLine) {
    MakeInspect();
    const vlValue s = Script(".source \"=lines\"\n.line 10\nLOADNIL r0 r0\n.line 11\nLOADNIL r0 r0\nRETURN r0 1\n");
    for (auto [after, line] : {std::pair{-1, -1}, {0, 10}, {1, 11}}) {
        EnterScriptFrame(s, {}, after);
        vlDebugInfo ar{};
        gInspect = [&](vlState* L) {
            ASSERT_EQ(vmGetStack(L, 1, &ar), 1);
            ASSERT_EQ(vmGetInfo(L, "Sl", &ar), 1);
        };
        CallInspect();
        EXPECT_EQ(ar.currentline, line) << after;
        EXPECT_STREQ(ar.source, "=lines");
        EXPECT_STREQ(ar.short_src, "lines");
        EXPECT_STREQ(ar.what, "main");
        EXPECT_EQ(ar.linedefined, 0);
        // Leaves the script frame again, so the frames do not pile up from one round to the next.
        FinishCall(L, 0, nullptr);
    }
    // Without line information every instruction is on line 0.
    const vlValue bare = Script("LOADNIL r0 r0\nRETURN r0 1\n");
    EnterScriptFrame(bare, {}, 0);
    EXPECT_EQ(FrameLine(L->ci), 0);
}

TEST_F(DebugTest, InfoOfAFunctionOnTheStack) {
    // A non-zero linedefined is what sets this function apart from the main function of the
    // previous test, whose line is 0 and whose kind is "main".
    const vlValue s = Script(".source \"@Work:scripts/game.vl\"\n.linedefined 5\n.upval a\n.upval b\nRETURN r0 1\n");
    vlDebugInfo ar{};
    Push(s);
    const ptrdiff_t before = L->top - L->stack;   // pushes may move the stack
    EXPECT_EQ(vmGetInfo(L, ">Sux", &ar), 0);   // unknown letter: 0, the rest served
    EXPECT_EQ(L->top - L->stack, before - 1);              // popped
    EXPECT_STREQ(ar.what, "Vantaloom");
    EXPECT_EQ(ar.linedefined, 5);
    EXPECT_STREQ(ar.short_src, "Work:scripts/game.vl");
    EXPECT_EQ(ar.nups, 2);

    Push(s);
    // The > takes the function off the stack and f pushes it back, so the depth ends where it was
    // after the push. The letter l has no frame to look at and gives -1.
    EXPECT_EQ(vmGetInfo(L, ">lf", &ar), 1);
    EXPECT_EQ(L->top - L->stack, before);                  // replaced by itself
    EXPECT_EQ(L->top[-1].v.gc, s.v.gc);
    EXPECT_EQ(ar.currentline, -1);              // no frame

    Push(Num(1));
    EXPECT_EQ(Protected([&] { vmGetInfo(L, ">S", &ar); }), ERR_FUNCEXPECTED);
}

TEST_F(DebugTest, InfoOfALostTailCall) {
    vlDebugInfo ar{};
    // Index 0 is what vmGetStack hands out for a lost tail call, so the query can be made
    // directly, without building the frames.
    ar.i_ci = 0;
    const ptrdiff_t before = L->top - L->stack;   // the push may move the stack
    EXPECT_EQ(vmGetInfo(L, "Slunf", &ar), 1);
    EXPECT_STREQ(ar.what, "tail");
    EXPECT_STREQ(ar.source, "=(tail call)");
    EXPECT_STREQ(ar.short_src, "(tail call)");
    EXPECT_EQ(ar.currentline, -1);
    EXPECT_EQ(ar.linedefined, -1);
    EXPECT_EQ(ar.nups, 0);
    EXPECT_STREQ(ar.name, "");
    EXPECT_STREQ(ar.namewhat, "");
    // The letter f pushes a value here too, nil in place of the function that is gone, so a caller
    // can pop one slot in either case.
    ASSERT_EQ(L->top - L->stack, before + 1);
    EXPECT_EQ(L->stack[before].tt, VL_TNIL);
}

// ---------------------------------------------------------------------------
// Naming

struct CallerCase {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* what;
    const char* code;          // the call is instruction 1, from register 0
    const char* global;        // a global that also holds the called function
    // The text "<null>" expects a null name, as Text maps it.
    const char* name;
    const char* kind;
};

class CallerNameTest : public DebugTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(CallerNameTest, CalledFunctionIsNamedFromTheCallingInstruction) {
    const CallerCase& c = GetParam();
    MakeInspect();
    if (c.global != nullptr) SetGlobal(c.global, inspect_);
    EnterScriptFrame(Script(c.code), {}, 1);
    // Copies made inside the lambda, because the vlDebugInfo there ends with it.
    std::string name, kind;
    gInspect = [&](vlState* L) {
        vlDebugInfo ar{};
        ASSERT_EQ(vmGetStack(L, 0, &ar), 1);
        ASSERT_EQ(vmGetInfo(L, "n", &ar), 1);
        name = Text(ar.name);
        kind = ar.namewhat;
    };
    // Register 0 is the one the calling instruction names as its function, so the native has to
    // sit exactly there for the lookup to describe it.
    CallInspect(L->base);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(kind, c.kind);
}

// In viaGlobals and none, register 0 comes from LOADK, which yields no name. The lookup then
// searches the globals for the function itself: it finds "found" in the first case and nothing in
// the second, leaving a null name and an empty kind.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CallerNameTest,
    ::testing::Values(
        CallerCase{"global", "GETGLOBAL r0 \"probe\"\nCALL r0 1 1\nRETURN r0 1\n", nullptr, "probe", "global"},
        CallerCase{"local", ".local f r0\nLOADNIL r0 r0\nCALL r0 1 1\nRETURN r0 1\n", nullptr, "f", "local"},
        CallerCase{"method", "SELF r0 r1 \"draw\"\nCALL r0 2 1\nRETURN r0 1\n", nullptr, "draw", "method"},
        CallerCase{"field", "GETTABLE r0 r1 \"cb\"\nCALL r0 1 1\nRETURN r0 1\n", nullptr, "cb", "field"},
        CallerCase{"tailcall", "GETGLOBAL r0 \"tc\"\nTAILCALL r0 1 0\nRETURN r0 0\n", nullptr, "tc", "global"},
        // The instruction's name wins over a global holding the function.
        CallerCase{"instructionFirst", "GETGLOBAL r0 \"alias\"\nCALL r0 1 1\nRETURN r0 1\n", "real", "alias",
                   "global"},
        CallerCase{"viaGlobals", "LOADK r0 #1\nCALL r0 1 1\nRETURN r0 1\n", "found", "found", "global"},
        CallerCase{"none", "LOADK r0 #1\nCALL r0 1 1\nRETURN r0 1\n", nullptr, "<null>", ""}),
    [](const ::testing::TestParamInfo<CallerCase>& i) { return std::string(i.param.what); });

TEST_F(DebugTest, ValueNamesOfRegisters) {
    const vlValue s = Script(R"(
.local x r0
        LOADNIL   r0 r0
        GETGLOBAL r1 "foo"
        GETTABLE  r2 r0 "fld"
        SELF      r3 r0 "meth"
        MOVE      r5 r1
        LOADK     r6 #1
        GETTABLE  r7 r0 r6
        RETURN    r0 1
)");
    // Instruction 7 is the RETURN, so all the registers have been set by then.
    vlCallInfo* ci = EnterScriptFrame(s, {}, 7);
    struct Expect {
        int reg;
        const char* kind;
        const char* name;
    };
    // Register 5 gets its name through the MOVE from register 1. Register 6 holds a plain constant
    // and has no name. Register 7 was read with a key held in a register, not a constant string,
    // so the kind is known but the name is "?".
    for (const Expect& e : {Expect{0, "local", "x"}, Expect{1, "global", "foo"}, Expect{2, "field", "fld"},
                            Expect{3, "method", "meth"}, Expect{5, "global", "foo"}, Expect{6, nullptr, nullptr},
                            Expect{7, "field", "?"}}) {
        const char* name = "unset";
        const char* kind = GetValueName(ci, e.reg, &name);
        EXPECT_EQ(Text(kind), Text(e.kind)) << e.reg;
        if (e.kind != nullptr) {
            EXPECT_EQ(Text(name), e.name) << e.reg;
        }
    }
    // Earlier in the code, a register is not yet set.
    ci->savedpc = ProtoOf(s)->code + 2;   // running GETGLOBAL r1
    // The saved pc points one past the running instruction, so code + 2 means instruction 1, whose
    // result is not yet in register 1.
    const char* name = nullptr;
    EXPECT_EQ(GetValueName(ci, 1, &name), nullptr);
    // Native frames name nothing.
    EXPECT_EQ(GetValueName(L->base_ci, 0, &name), nullptr);
}

// ---------------------------------------------------------------------------
// Locals

TEST_F(DebugTest, GetAndSetLocals) {
    const vlValue s = Script(".local x r0\n.local \"(for index)\" r1\nLOADNIL r0 r1\nRETURN r0 1\n");
    vlCallInfo* ci = EnterScriptFrame(s, {Num(5), Num(6)}, 0);
    vlDebugInfo ar{};
    // Frames are identified by their distance from the base frame, the same index vmGetStack
    // stores.
    ar.i_ci = int32_t(ci - L->base_ci);
    const ptrdiff_t top = L->top - L->stack;   // pushes may move the stack

    // A successful read pushes the value, which the test pops again; a failed one pushes nothing.
    // Locals are numbered from 1, so 0 is refused like 3.
    EXPECT_STREQ(vmGetLocal(L, &ar, 1), "x");
    ASSERT_EQ(L->top - L->stack, top + 1);
    EXPECT_EQ(L->top[-1].v.n, 5);
    L->top--;
    EXPECT_STREQ(vmGetLocal(L, &ar, 2), "(for index)");
    L->top--;
    EXPECT_EQ(vmGetLocal(L, &ar, 3), nullptr);
    EXPECT_EQ(vmGetLocal(L, &ar, 0), nullptr);
    EXPECT_EQ(L->top - L->stack, top);

    Push(Num(9));
    EXPECT_STREQ(vmSetLocal(L, &ar, 1), "x");
    EXPECT_EQ(ci->base[0].v.n, 9);
    Push(Num(7));
    EXPECT_EQ(vmSetLocal(L, &ar, 2), nullptr);   // internal names are not written
    EXPECT_EQ(ci->base[1].v.n, 6);
    Push(Num(7));
    EXPECT_EQ(vmSetLocal(L, &ar, 3), nullptr);
    EXPECT_EQ(L->top - L->stack, top);           // the value is popped in every case

    // Before the first instruction no local is active; native frames have none.
    ci->savedpc = ProtoOf(s)->code;
    EXPECT_EQ(vmGetLocal(L, &ar, 1), nullptr);
    // Here index 0 reaches the base frame, which is native and has no local records.
    ar.i_ci = 0;
    EXPECT_EQ(vmGetLocal(L, &ar, 1), nullptr);
}

TEST_F(DebugTest, LocalRecordsBeyondTheFrameAreNotServed) {
    // The records come from the chunk; these name registers the one-slot
    // frame does not have.
    const vlValue s = Script(".framesize 1\n.local a 0 2\n.local b 0 2\n.local c 0 2\nLOADNIL r0 r0\nRETURN r0 1\n");
    vlCallInfo* ci = EnterScriptFrame(s, {}, 0);
    vlDebugInfo ar{};
    ar.i_ci = int32_t(ci - L->base_ci);
    const ptrdiff_t top = L->top - L->stack;   // pushes may move the stack
    EXPECT_STREQ(vmGetLocal(L, &ar, 1), "a");
    L->top--;
    EXPECT_EQ(vmGetLocal(L, &ar, 3), nullptr);
    EXPECT_EQ(L->top - L->stack, top);
    // The third local would be register 2, beyond the single slot, so the value lying there is
    // remembered to show that the refused write leaves its type alone.
    const vlValue above = ci->top[1];
    Push(Num(9));
    EXPECT_EQ(vmSetLocal(L, &ar, 3), nullptr);
    EXPECT_EQ(ci->top[1].tt, above.tt);
    EXPECT_EQ(L->top - L->stack, top);
}

// ---------------------------------------------------------------------------
// Raisers

struct NamedCase {
    const char* what;
    const char* code;          // register 0 holds the value; instruction 1 uses it
    const char* expected;
};

class NamedErrorTest : public DebugTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(NamedErrorTest, CallOfANonFunctionNamesTheVariable) {
    const NamedCase& c = GetParam();
    EnterScriptFrame(Script(c.code), {}, 1);
    // The value is replaced after the frame is set up. The name in the message therefore comes
    // from the code that loads the register, not from what it holds.
    SetNumber(L->base, 3);             // not a function
    int code = 0, request = 0;
    EXPECT_EQ(Protected([&] { PrepareCall(L, L->base, &code, &request); }), ERR_FUNCDECLA);
    EXPECT_STREQ(ErrorStringBuffer, c.expected);
}

// The escape in "?\?()" keeps the compiler from reading the two question marks and the parenthesis
// as a trigraph, which older C++ standards turn into a bracket.
INSTANTIATE_TEST_SUITE_P(
    Names, NamedErrorTest,
    ::testing::Values(NamedCase{"global", "GETGLOBAL r0 \"foo\"\nCALL r0 1 1\nRETURN r0 1\n", "foo()"},
                      NamedCase{"local", ".local f r0\nLOADNIL r0 r0\nCALL r0 1 1\nRETURN r0 1\n", "f()"},
                      NamedCase{"expression", "LOADK r0 #1\nCALL r0 1 1\nRETURN r0 1\n", "?\?()"}),
    [](const ::testing::TestParamInfo<NamedCase>& i) { return std::string(i.param.what); });

TEST_F(DebugTest, IndexingANonTableNamesTheVariable) {
    EnterScriptFrame(Script("GETGLOBAL r0 \"t\"\nGETTABLE r1 r0 \"x\"\nRETURN r0 1\n"), {}, 1);
    // Register 0 is passed by its address in the frame, which is how the raiser can trace it to
    // the GETGLOBAL of "t". Reading and writing must give the same message.
    SetNumber(L->base, 3);
    const vlValue key = Str("x");
    EXPECT_EQ(Protected([&] { GetTableValue(L, L->base, &key, 0); }), ERR_TABLEDECLA);
    EXPECT_STREQ(ErrorStringBuffer, "t{}");
    EXPECT_EQ(Protected([&] { SetTableValue(L, L->base, &key, &key); }), ERR_TABLEDECLA);
    EXPECT_STREQ(ErrorStringBuffer, "t{}");
}

TEST_F(DebugTest, NamedErrorOutsideTheFrameAndLongNames) {
    // A C++ local lies in no register, so there is no code to take a name from and the placeholder
    // is used.
    const vlValue outside = Num(1);
    EXPECT_EQ(Protected([&] { RaiseNamedError(L, &outside, ERR_FUNCDECLA, "()"); }), ERR_FUNCDECLA);
    EXPECT_STREQ(ErrorStringBuffer, "?\?()");

    const std::string longName(2000, 'g');
    EnterScriptFrame(Script("GETGLOBAL r0 \"" + longName + "\"\nCALL r0 1 1\nRETURN r0 1\n"), {}, 1);
    EXPECT_EQ(Protected([&] { RaiseNamedError(L, L->base, ERR_FUNCDECLA, "()"); }), ERR_FUNCDECLA);
    // The name alone overfills the buffer, so the message is cut to its size less one for the
    // terminator, and the "()" suffix is lost.
    EXPECT_EQ(std::string(ErrorStringBuffer), longName.substr(0, VL_ERRORSTRING_SIZE - 1));
}

// Global because the host hook is a lambda without captures.
int gLocationCalls = 0;

TEST_F(DebugTest, RaiseErrorRecordsLineAndLocation) {
    gLocationCalls = 0;
    vlHostInterface host{};
    host.UpdateErrorLocation = [](vlState*) { gLocationCalls++; };
    vmSetHostInterface(&host);

    // From a command: no script line.
    MakeInspect();
    gInspect = [](vlState* L) { RaiseError(L, ERR_WRONGUSAGE); };
    EnterScriptFrame(Script(".line 42\nGETGLOBAL r0 \"cmd\"\nCALL r0 1 1\nRETURN r0 1\n"), {}, 1);
    // A stale value, so that the -1 expected below must have been written by the raiser.
    CurrentScriptLine = 5;
    *L->base = inspect_;
    L->top = L->base + 1;
    EXPECT_EQ(Protected([&] { CallValue(L, L->base, 0); }), ERR_WRONGUSAGE);
    EXPECT_EQ(CurrentScriptLine, -1);
    EXPECT_EQ(gLocationCalls, 1);

    // From the script frame itself: the line of its running instruction.
    EXPECT_EQ(Protected([&] { RaiseError(L, ERR_WRONGOP); }), ERR_WRONGOP);
    EXPECT_EQ(CurrentScriptLine, 42);
    EXPECT_EQ(gLocationCalls, 2);
}

}  // namespace
