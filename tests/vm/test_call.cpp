// The call machinery: the native result convention, the routing of returned
// error codes, frames and their limits, variable arguments, protected calls,
// stack growth, the call trace and hooks.

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "call_test_util.h"

namespace {

using calltest::VmTest;

// ---------------------------------------------------------------------------
// Natives shared by the tests

std::vector<vlValue> gArgs;   // what the last recording native received

// Copies the running frame's arguments, from base up to top, into gArgs. The vector keeps the
// values of an earlier call if this handler never runs, so tests that check its contents clear it
// first.
int RecordArgs(vlState* L) {
    gArgs.assign(L->base, L->top);
    return 0;
}

int ReturnsNothing(vlState*) { return 0; }
int Fails1000(vlState*) { return 1000; }

// Pushes 1 to n and returns n, so a handler can return the call itself as its result count. The
// last value pushed equals n, which lets tests tell from a result which stack slot it came from.
// CheckStack comes first because the loop writes straight to L->top.
int PushNumbers(vlState* L, int n) {
    CheckStack(L, n);
    for (int i = 1; i <= n; i++) SetNumber(L->top++, i);
    return n;
}

// ---------------------------------------------------------------------------
// Result convention

struct ResultCase {
    const char* what;
    int pushed;     // values the handler pushes
    int returns;    // its return value
    int code;       // what CallValue reports
    int results;    // results left with nresults -1
};

// A native receives nothing but the state, so the test parameter reaches CaseHandler through this
// pointer. It must be set before the call.
const ResultCase* gCase = nullptr;

int CaseHandler(vlState* L) {
    PushNumbers(L, gCase->pushed);
    return gCase->returns;
}

class ResultConventionTest : public VmTest, public ::testing::WithParamInterface<ResultCase> {};

// Runs each case with -1, which keeps however many results the handler gave, and with 2, where
// surplus results are cut and missing ones become nil.
TEST_P(ResultConventionTest, CallValueReportsCodeAndResults) {
    const ResultCase& c = GetParam();
    gCase = &c;
    const vlValue fn = Native(CaseHandler);
    for (int wanted : {-1, 2}) {
        SCOPED_TRACE(wanted);
        // The function's position is kept as an offset, since a call may reallocate the stack and
        // leave a plain pointer dangling. Each later use turns it back into a pointer with
        // RestoreStack.
        const ptrdiff_t func = SaveStack(L, Push(fn));
        // No case expects -99, so a CallValue that was left before storing its code would show up
        // in the comparison.
        int code = -99;
        ASSERT_EQ(Protected([&] { code = CallValue(L, RestoreStack(L, func), wanted); }), 0);
        EXPECT_EQ(code, c.code);
        const vlValue* f = RestoreStack(L, func);
        if (wanted == -1) {
            ASSERT_EQ(L->top - f, c.results);
            if (c.results > 0) {
                // PushNumbers pushed 1 to c.pushed, so the last result must equal c.pushed. With 5
                // pushed and 2 returned the results are 4 and 5, not 1 and 2.
                EXPECT_EQ(f[c.results - 1].v.n, c.pushed);   // the topmost values
            }
        } else {
            ASSERT_EQ(L->top - f, 2);
            for (int i = 0; i < 2; i++) {
                if (i < c.results) {
                    // Results start at pushed - results + 1. For "topmost" that is 5 - 2 + 1 = 4,
                    // giving 4 and 5. For "max" it is 999 - 999 + 1 = 1, so the first two of the
                    // 999 results, 1 and 2, are kept.
                    EXPECT_EQ(f[i].v.n, c.pushed - c.results + 1 + i);
                } else {
                    EXPECT_EQ(f[i].tt, VL_TNIL);
                }
            }
        }
        // Drops the results so that the second round starts from the same slot as the first.
        L->top = RestoreStack(L, func);
    }
    // The handler's frame has to be popped for error codes and faulty results too, not just for
    // normal returns.
    EXPECT_EQ(L->ci, L->base_ci);
}

INSTANTIATE_TEST_SUITE_P(
    Returns, ResultConventionTest,
    ::testing::Values(ResultCase{"none", 0, 0, 0, 0},                 //
                      ResultCase{"topmost", 5, 2, 0, 2},              //
                      ResultCase{"max", 999, 999, 0, 999},            //
                      ResultCase{"code1000", 3, 1000, 1000, 0},       //
                      // a negative result that is no label jump: faulty
                      ResultCase{"codeMinus3", 0, -3, ERR_INTERNAL, 0},
                      ResultCase{"codeIntMin", 0, INT_MIN, ERR_INTERNAL, 0},
                      ResultCase{"resume", 1, -1, 0, 0},              // label-jump requests
                      ResultCase{"repeat", 1, -2, 0, 0},              // give nil to native callers
                      ResultCase{"beyondFrame", 1, 3, ERR_INTERNAL, 0}),
    [](const ::testing::TestParamInfo<ResultCase>& i) { return std::string(i.param.what); });

TEST_F(VmTest, ResultCountMayCoverTheArguments) {
    // Results are counted against the values in the frame, the arguments
    // included: a handler may hand its argument back.
    const ptrdiff_t func = SaveStack(L, Push(Native([](vlState*) { return 1; })));
    // The handler pushes nothing, yet its result count of 1 is valid because this argument lies in
    // the frame. The 5 ends up in the slot that held the function.
    Push(Num(5));
    int code = -1;
    ASSERT_EQ(Protected([&] { code = CallValue(L, RestoreStack(L, func), 1); }), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(RestoreStack(L, func)->v.n, 5);
}

// PrepareCall runs a native handler at once and reports a label-jump request separately from the
// error code. CallValue turns the same -2 into nil for its caller, as the "repeat" case shows. The
// three pushed values must not count as results.
TEST_F(VmTest, LabelJumpRequestReachesTheInterpretersCaller) {
    const ptrdiff_t func = SaveStack(L, Push(Native([](vlState* L) {
        PushNumbers(L, 3);
        return -2;
    })));
    int code = -1, request = 0;
    vlValue* first = nullptr;
    ASSERT_EQ(Protected([&] { first = PrepareCall(L, RestoreStack(L, func), &code, &request); }), 0);
    EXPECT_EQ(request, -2);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(first, L->top);          // no results
    EXPECT_TRUE(L->ci->state & VL_CI_NATIVE);   // the frame is popped by FinishCall
    // One result is wanted but first equals the top, so there is nothing to copy and the
    // function's slot is filled with nil.
    FinishCall(L, 1, first);
    EXPECT_EQ(RestoreStack(L, func)->tt, VL_TNIL);
    EXPECT_EQ(L->ci, L->base_ci);
}

// ---------------------------------------------------------------------------
// Routing of returned codes

struct Routing {
    // The first three fields record what the callback saw. answer is the code it returns, and
    // callFailingCommand makes it call the value in failing and keep that call's code in
    // nestedCode.
    int calls = 0;
    int seen = 0;
    int inHandler = 0;
    int answer = 0;
    bool callFailingCommand = false;
    int nestedCode = 0;
    vlValue failing{};
};
Routing gRouting;

int FakeCallErrorHandler(vlState* L, int code) {
    gRouting.calls++;
    gRouting.seen = code;
    // The flag is copied while the callback runs, because it is cleared again by the time the test
    // can look.
    gRouting.inHandler = InErrorHandler;
    if (gRouting.callFailingCommand) {
        // A command failing inside the callback is not routed again.
        *L->top = gRouting.failing;
        L->top++;
        // Asking for 0 results leaves the stack as it was before the push. If this failure were
        // routed too, the callback would be entered a second time and calls would reach 2.
        gRouting.nestedCode = CallValue(L, L->top - 1, 0);
    }
    return gRouting.answer;
}

class ErrorRoutingTest : public VmTest {
protected:
    // The base SetUp runs first, then the record is reset because gRouting is shared by the tests.
    // The fake callback ignores ErrorHandlerRef. Its value matters only in that -1 means no
    // callback is registered.
    void SetUp() override {
        VmTest::SetUp();
        gRouting = Routing{};
        vlHostInterface host{};
        host.CallErrorHandler = FakeCallErrorHandler;
        vmSetHostInterface(&host);
        ErrorHandlerRef = 3;
    }
    // Calls a command returning 1000 for one result; returns CallValue's code.
    int CallFailing(vlValue* result = nullptr) {
        const ptrdiff_t func = SaveStack(L, Push(Native(Fails1000)));
        int code = -1;
        EXPECT_EQ(Protected([&] { code = CallValue(L, RestoreStack(L, func), 1); }), 0);
        // The result is copied out before the top is lowered, as its slot is free for reuse from
        // then on.
        if (result != nullptr) *result = *RestoreStack(L, func);
        L->top = RestoreStack(L, func);
        return code;
    }
};

// answer is still 0 from SetUp, so the command's 1000 is replaced by 0 and the caller sees
// success. The requested result is still filled in, with nil.
TEST_F(ErrorRoutingTest, CallbackReturningNormallyDropsTheCode) {
    vlValue result;
    EXPECT_EQ(CallFailing(&result), 0);
    EXPECT_EQ(gRouting.calls, 1);
    EXPECT_EQ(gRouting.seen, 1000);
    EXPECT_EQ(gRouting.inHandler, 1);
    EXPECT_EQ(InErrorHandler, 0);
    EXPECT_EQ(result.tt, VL_TNIL);     // the command gives no results
}

// The callback's return value takes the place of the command's code. It is not fed back into the
// callback, so the call count stays at 1.
TEST_F(ErrorRoutingTest, CodeRaisedByTheCallbackReplacesTheCommandsCode) {
    gRouting.answer = ERR_WRONGUSAGE;
    EXPECT_EQ(CallFailing(), ERR_WRONGUSAGE);
    EXPECT_EQ(gRouting.calls, 1);
}

// Each condition is tried alone: CallbackNesting goes back to 0 before the reference is set to -1.
// In both cases the 1000 reaches the caller unchanged.
TEST_F(ErrorRoutingTest, NotUsedInsideCallbacksOrWithoutCallback) {
    CallbackNesting = 1;
    EXPECT_EQ(CallFailing(), 1000);
    CallbackNesting = 0;
    ErrorHandlerRef = -1;
    EXPECT_EQ(CallFailing(), 1000);
    EXPECT_EQ(gRouting.calls, 0);
}

// The outer failure is dropped because answer is 0, while the nested call gets its raw 1000 back.
// A call count of 1 shows that the nested code did not enter the callback.
TEST_F(ErrorRoutingTest, CommandFailingInsideTheCallbackIsNotRoutedAgain) {
    gRouting.callFailingCommand = true;
    gRouting.failing = Native(Fails1000);
    EXPECT_EQ(CallFailing(), 0);
    EXPECT_EQ(gRouting.calls, 1);
    EXPECT_EQ(gRouting.nestedCode, 1000);
}

// Here the callback leaves by throwing, so the flag cannot be cleared by code that follows a
// normal return. If it stayed set, later failures would be taken for nested ones and no longer be
// routed.
TEST_F(ErrorRoutingTest, CallbackThatThrowsLeavesTheFlagClear) {
    vlHostInterface host{};
    host.CallErrorHandler = [](vlState* L, int) -> int { ThrowError(L, ERR_MEM); };
    vmSetHostInterface(&host);
    const ptrdiff_t func = SaveStack(L, Push(Native(Fails1000)));
    EXPECT_EQ(Protected([&] { CallValue(L, RestoreStack(L, func), 0); }), ERR_MEM);
    EXPECT_EQ(InErrorHandler, 0);
}

int gSeenLastError = -1;
int RecordLastError(vlState*) {
    // Reads the code from inside the handler, since the test is about what a running command sees,
    // not what remains after the call.
    gSeenLastError = LastErrorCode;
    return 0;
}

// A call resets LastErrorCode before its handler runs, so a command starts with 0. The function
// registered as GetLastErrorHandler is exempt, as otherwise it could report nothing but 0.
TEST_F(VmTest, LastErrorCodeIsClearedExceptForGetLastError) {
    const vlValue fn = Native(RecordLastError);
    LastErrorCode = 1055;
    ASSERT_EQ(Protected([&] { CallValue(L, Push(fn), 0); }), 0);
    EXPECT_EQ(gSeenLastError, 0);

    // The first call cleared the code, so it has to be set again for the second half.
    LastErrorCode = 1055;
    GetLastErrorHandler = RecordLastError;
    ASSERT_EQ(Protected([&] { CallValue(L, Push(fn), 0); }), 0);
    EXPECT_EQ(gSeenLastError, 1055);
}

struct Handled {
    int calls = 0;
    int code = 0;
    bool handlerFrameCurrent = false;
};
Handled gHandled;

TEST_F(VmTest, CheckedCallHandsTheCodeToHandleCommandErrorInTheHandlersFrame) {
    gHandled = Handled{};
    vlHostInterface host{};
    host.HandleCommandError = [](vlState* L, int code) {
        gHandled.calls++;
        gHandled.code = code;
        // Checks that the failing command's frame, the first one above the base frame, is still
        // current when the host is told. Popping it earlier would leave the host looking at the
        // caller.
        gHandled.handlerFrameCurrent = (L->ci->state & VL_CI_NATIVE) && L->ci == L->base_ci + 1;
        return 0;   // exit-on-error off: the script goes on
    };
    vmSetHostInterface(&host);
    const ptrdiff_t func = SaveStack(L, Push(Native(Fails1000)));
    // HandleCommandError returned 0, so the checked call carries on as if the command had
    // succeeded without results: the wanted slot becomes nil and the frame is popped.
    ASSERT_EQ(Protected([&] { CallValueChecked(L, RestoreStack(L, func), 1); }), 0);
    EXPECT_EQ(gHandled.calls, 1);
    EXPECT_EQ(gHandled.code, 1000);
    EXPECT_TRUE(gHandled.handlerFrameCurrent);
    EXPECT_EQ(RestoreStack(L, func)->tt, VL_TNIL);
    EXPECT_EQ(L->ci, L->base_ci);

    // By default the code ends the protected call.
    vmSetHostInterface(nullptr);
    L->top = RestoreStack(L, func);
    // With no host interface set, the same 1000 leaves the protected call as its status and is
    // also stored in LastErrorCode.
    EXPECT_EQ(Protected([&] { CallValueChecked(L, Push(Native(Fails1000)), 0); }), 1000);
    EXPECT_EQ(LastErrorCode, 1000);
}

// A command can fail by returning a code or by raising one, and both come back as the return
// value. They differ in the stack: a returned code still delivers the requested nil, while a
// raised one gives no results.
TEST_F(VmTest, ProtectedCallValueReportsThrownAndReturnedCodes) {
    EXPECT_EQ(ProtectedCallValue(L, Push(Native(Fails1000)), 1), 1000);
    EXPECT_EQ(L->top[-1].tt, VL_TNIL);
    L->top--;
    // An error that is raised does not bring the top back, so the test remembers it and restores
    // it by hand.
    const ptrdiff_t top = SaveStack(L, L->top);
    EXPECT_EQ(ProtectedCallValue(L, Push(Native([](vlState* L) -> int { RaiseError(L, ERR_WRONGUSAGE); })), 0),
              ERR_WRONGUSAGE);
    EXPECT_EQ(L->ci, L->base_ci);
    L->top = RestoreStack(L, top);
    EXPECT_EQ(ProtectedCallValue(L, Push(Native(ReturnsNothing)), 0), 0);
}

// ---------------------------------------------------------------------------
// The "__call" handler

TEST_F(VmTest, CallHandlerGetsTheCalledValueFirst) {
    // The metatable is attached directly. When the table is called, its "__call" entry runs
    // instead, with the table moved in as the first argument, so a call with 1 and 2 arrives as
    // three arguments.
    const vlValue t = NewTableValue();
    vlTable* mt = NewTable(L, 0, 0);
    TableValue(&t)->metatable = mt;
    const vlValue key = Str("__call");
    *TableSet(L, mt, &key) = Native(RecordArgs);
    gArgs.clear();
    const ptrdiff_t func = SaveStack(L, Push(t));
    Push(Num(1));
    Push(Num(2));
    ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, func), 0); }), 0);
    ASSERT_EQ(gArgs.size(), 3u);
    EXPECT_EQ(gArgs[0].v.gc, t.v.gc);
    EXPECT_EQ(gArgs[1].v.n, 1);
    EXPECT_EQ(gArgs[2].v.n, 2);
    // No results were wanted, so the top returns to the slot of the called value. The extra
    // argument leaves nothing behind.
    EXPECT_EQ(L->top, RestoreStack(L, func));
}

TEST_F(VmTest, CallingAValueWithoutHandlerRaisesFunctionNotFound) {
    // Covers a number, a table without a metatable and nil, none of which has a "__call" entry to
    // fall back on.
    for (const vlValue& v : {Num(5), NewTableValue(), Nil()}) {
        // Emptied in each round so that the text compared below must come from this error and not
        // from the previous one.
        ErrorStringBuffer[0] = '\0';
        EXPECT_EQ(Protected([&] { CallValue(L, Push(v), 0); }), ERR_FUNCDECLA);
        // The backslash keeps the two question marks and the parenthesis from forming a trigraph,
        // which would stand for an opening bracket.
        EXPECT_STREQ(ErrorStringBuffer, "?\?()");   // called from native code: no name
    }
}

// ---------------------------------------------------------------------------
// Script frames and variable arguments

TEST_F(VmTest, ScriptFrameIsEnteredWithNilSlotsUpToItsTop) {
    const vlValue s = Script(".params 1\n.framesize 6\nRETURN r0 1\n");
    // Leftovers above the top must not leak into the new frame.
    CheckStack(L, 20);
    // Fills slots above the top without moving it. Any slot the new frame fails to clear would
    // then show 99 instead of nil.
    for (int i = 0; i < 20; i++) SetNumber(L->top + i, 99);
    // Three arguments go to a function with one parameter and six slots. Slots 0 to 2 keep the
    // arguments and slots 3 to 5 must be set to nil.
    vlCallInfo* ci = EnterScriptFrame(s, {Num(1), Num(2), Num(3)});
    EXPECT_EQ(ci, L->base_ci + 1);
    EXPECT_EQ(ci->state, VL_CI_SAVEDPC);
    EXPECT_EQ(ci->savedpc, ProtoOf(s)->code);
    EXPECT_EQ(ci->tailcalls, 0);
    EXPECT_EQ(ci->top, ci->base + 6);
    EXPECT_EQ(L->base, ci->base);
    EXPECT_EQ(L->top, ci->top);
    EXPECT_EQ(ci->base[0].v.n, 1);
    EXPECT_EQ(ci->base[1].v.n, 2);   // extra arguments stay where the frame has room
    EXPECT_EQ(ci->base[2].v.n, 3);
    for (int i = 3; i < 6; i++) EXPECT_EQ(ci->base[i].tt, VL_TNIL) << i;
    FinishCall(L, 0, nullptr);
    EXPECT_EQ(L->ci, L->base_ci);
}

// The frame has two slots for four arguments. Its top must be base + 2 and not base + 4, so the
// last two lie outside the frame.
TEST_F(VmTest, ArgumentsBeyondTheFrameAreDropped) {
    const vlValue s = Script(".framesize 2\nRETURN r0 1\n");
    vlCallInfo* ci = EnterScriptFrame(s, {Num(1), Num(2), Num(3), Num(4)});
    EXPECT_EQ(L->top, ci->base + 2);
}

// The one fixed parameter stays in slot 0 and the rest move into a table in slot 1. The table
// counts from 0 and holds their number under "n": 10 and 11 become entries 0 and 1, with "n" equal
// to 2.
TEST_F(VmTest, VarargFunctionGetsItsExtraArgumentsAsATable) {
    const vlValue s = Script(".params 1\n.vararg\nRETURN r0 1\n");
    const vlValue a = Str("a");
    vlCallInfo* ci = EnterScriptFrame(s, {a, Num(10), Num(11)});
    EXPECT_EQ(ci->base[0].v.gc, a.v.gc);
    ASSERT_EQ(ci->base[1].tt, VL_TTABLE);
    vlTable* t = TableValue(&ci->base[1]);
    EXPECT_EQ(TableGetInt(t, 0)->v.n, 10);
    EXPECT_EQ(TableGetInt(t, 1)->v.n, 11);
    EXPECT_EQ(TableGetInt(t, 2)->tt, VL_TNIL);
    EXPECT_EQ(TableGetStr(t, InternText(L, "n"))->v.n, 2);
    FinishCall(L, 0, nullptr);

    // Too few arguments: nil for the fixed ones and an empty table.
    ci = EnterScriptFrame(s, {});
    EXPECT_EQ(ci->base[0].tt, VL_TNIL);
    ASSERT_EQ(ci->base[1].tt, VL_TTABLE);
    EXPECT_EQ(TableGetStr(TableValue(&ci->base[1]), InternText(L, "n"))->v.n, 0);
}

TEST_F(VmTest, VarargPaddingGrowsTheStackFirst) {
    const vlValue s = Script(".params 200\n.vararg\nRETURN r0 1\n");
    // The function sits in the last usable slot with no arguments: its 200
    // missing parameters do not fit above it.
    vlValue* f = L->stack_last - 1;
    *f = s;
    // The top now equals stack_last, so there is no usable slot left above the function.
    L->top = f + 1;
    int code = 0, request = 0;
    ASSERT_EQ(Protected([&] { PrepareCall(L, f, &code, &request); }), 0);
    // The padding moves the stack, so f must not be used after the call. The new frame is reached
    // through L->ci instead. Its 200 nil parameters fill slots 0 to 199 and the vararg table
    // follows in slot 200.
    vlCallInfo* ci = L->ci;
    for (int i = 0; i < 200; i++) ASSERT_EQ(ci->base[i].tt, VL_TNIL) << i;
    ASSERT_EQ(ci->base[200].tt, VL_TTABLE);
    EXPECT_LE(ci->top, L->stack_last);
}

// ---------------------------------------------------------------------------
// Frame and depth limits

struct ErrorLocations {
    int calls = 0;
};
ErrorLocations gLocations;

class LimitTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        gLocations = ErrorLocations{};
        vlHostInterface host{};
        // Counts the errors raised with a location. The limit tests use it to tell those from
        // errors thrown at once, which do not call it.
        host.UpdateErrorLocation = [](vlState*) { gLocations.calls++; };
        vmSetHostInterface(&host);
    }
    // Enters script frames (without running them) until one fails.
    int EnterFramesUntilError(const vlValue& s, int* entered) {
        // The loop ends only by an error thrown from PrepareCall. The counter is raised after the
        // call, so the attempt that fails is not counted.
        return Protected([&] {
            for (;;) {
                Push(s);
                int code = 0, request = 0;
                PrepareCall(L, L->top - 1, &code, &request);
                ++*entered;
            }
        });
    }
};

TEST_F(LimitTest, FrameArrayHoldsAtMost4096Frames) {
    const vlValue s = Script("RETURN r0 1\n");
    int entered = 0;
    EXPECT_EQ(EnterFramesUntilError(s, &entered), ERR_STACK);
    // The base frame takes one of the 4096 entries, which leaves room for 4095 script frames.
    EXPECT_EQ(entered, VL_MAX_CALLS - 1);   // plus the base frame
    EXPECT_EQ(gLocations.calls, 1);          // raised with location
    // The protected call restored the frame and cut the array back.
    EXPECT_EQ(L->ci, L->base_ci);
    EXPECT_EQ(L->base, L->base_ci->base);
    EXPECT_EQ(L->size_ci, VL_MAX_CALLS);
    EXPECT_EQ(L->end_ci, L->base_ci + VL_MAX_CALLS);

    // The thread is usable again.
    const ptrdiff_t func = SaveStack(L, Push(Native([](vlState* L) { return PushNumbers(L, 1); })));
    ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, func), 1); }), 0);
    EXPECT_EQ(RestoreStack(L, func)->v.n, 1);
    // The same count in a second run shows that the first overflow left no frames behind and did
    // not lower or raise the limit.
    entered = 0;
    L->top = RestoreStack(L, func);
    EXPECT_EQ(EnterFramesUntilError(s, &entered), ERR_STACK);
    EXPECT_EQ(entered, VL_MAX_CALLS - 1);
}

struct FrameJob {
    vlValue fn;
    int entered;
};

// Does the same as EnterFramesUntilError, but as a plain function with a data pointer, the form
// RunProtected takes. It asks for stack space itself before each push.
void EnterFramesForever(vlState* L, void* d) {
    auto* job = static_cast<FrameJob*>(d);
    for (;;) {
        CheckStack(L, 1);
        *L->top++ = job->fn;
        int code = 0, request = 0;
        PrepareCall(L, L->top - 1, &code, &request);
        job->entered++;
    }
}

TEST_F(LimitTest, FramesBeyondTheLimitAreForErrorHandlingOnly) {
    // Without the restoring protected call the array stays doubled...
    FrameJob job{Script("RETURN r0 1\n"), 0};
    // RunProtected catches the error but leaves the frames and the enlarged array in place, which
    // makes the space beyond the normal limit visible.
    EXPECT_EQ(RunProtected(L, EnterFramesForever, &job), ERR_STACK);
    EXPECT_EQ(job.entered, VL_MAX_CALLS - 1);
    EXPECT_EQ(L->size_ci, 2 * VL_MAX_CALLS);
    EXPECT_EQ(gLocations.calls, 1);
    // ...and once that one is full too, the error is thrown at once.
    job.entered = 0;
    EXPECT_EQ(RunProtected(L, EnterFramesForever, &job), ERR_STACK);
    // The second run goes on from 4096 used frames, the base frame included. It adds another 4096
    // before the doubled array of 8192 is full.
    EXPECT_EQ(job.entered, VL_MAX_CALLS);
    EXPECT_EQ(gLocations.calls, 1);
    // The thread is still deep in abandoned frames, so the base frame is made current again by
    // hand, and base and top are set to match it.
    L->ci = L->base_ci;
    L->base = L->ci->base;
    L->top = L->base;
}

int gDeepest = 0;

// Calls itself through CallValue, so each level adds to nCcalls. There is no stop condition: the
// depth limit ends the recursion by throwing, and the return is not reached in these tests.
int RecursesThroughCallValue(vlState* L) {
    if (L->nCcalls > gDeepest) gDeepest = L->nCcalls;
    *L->top = L->base[-1];   // itself
    L->top++;
    CallValue(L, L->top - 1, 0);
    return 0;
}

TEST_F(LimitTest, NativeDepth200RaisesAndNestingWorksAgainAfterwards) {
    const vlValue fn = Native(RecursesThroughCallValue);
    for (int round = 0; round < 2; round++) {
        gDeepest = 0;
        gLocations.calls = 0;
        EXPECT_EQ(Protected([&] { CallValue(L, Push(fn), 0); }), ERR_STACK);
        // The call that would bring the depth to 200 raises before its handler runs, so the
        // deepest handler sees 199.
        EXPECT_EQ(gDeepest, 199);
        EXPECT_EQ(gLocations.calls, 1);
        // The throw skips the decrements of all nested calls, so the protected call has to restore
        // the count. Without that the second round would hit the limit too early.
        EXPECT_EQ(L->nCcalls, 0);
        EXPECT_EQ(L->ci, L->base_ci);
    }
}

TEST_F(LimitTest, DepthsBeyond200AreForErrorHandlingUpTo224) {
    const vlValue fn = Native(ReturnsNothing);
    // The limit raises when the depth arrives at 200. A call that starts at 200 is already past
    // that point and goes through. From 223 the depth reaches 224, which still works, and from 224
    // it fails.
    L->nCcalls = 200;                  // as while an error is being handled
    EXPECT_EQ(Protected([&] { CallValue(L, Push(fn), 0); }), 0);
    EXPECT_EQ(L->nCcalls, 200);
    L->nCcalls = 223;
    EXPECT_EQ(Protected([&] { CallValue(L, Push(fn), 0); }), 0);
    L->nCcalls = 224;
    EXPECT_EQ(Protected([&] { CallValue(L, Push(fn), 0); }), ERR_STACK);
    EXPECT_EQ(gLocations.calls, 0);    // thrown at once
    // The protected call restores the depth it found on entry, here 224, and not 0.
    EXPECT_EQ(L->nCcalls, 224);
    L->nCcalls = 0;
}

// ---------------------------------------------------------------------------
// Protected calls

vlUpvalue* gUpvalue = nullptr;

// Disturbs what a protected call has to put right: it turns hooks off, leaves an upvalue open,
// forces the stack to move, raises the top by 100 values and then throws, so none of this is
// undone on the way out.
int MessesUpAndRaises(vlState* L) {
    L->allowhook = 0;
    gUpvalue = FindUpvalue(L, L->base);   // the argument, above the caller's top
    CheckStack(L, 3000);                   // moves the stack
    for (int i = 0; i < 100; i++) SetNumber(L->top++, i);
    RaiseError(L, ERR_WRONGOP);
}

TEST_F(VmTest, ProtectedCallRestoresTheThread) {
    Push(Num(1));
    const ptrdiff_t base = SaveStack(L, L->base);
    const ptrdiff_t oldtop = SaveStack(L, L->top);
    // Differs from the 42 passed below, so the test can tell the outer value from the one valid
    // during the call.
    L->errfunc = 7;
    vlRecoveryPoint* chain = L->errorJmp;
    // The callback is a lambda passed as a plain function pointer and cannot capture anything, so
    // input and output travel through this struct and the void pointer.
    struct Job {
        vlValue fn;
        int errfuncInside;
    } job{Native(MessesUpAndRaises), 0};
    const int status = ProtectedCallCore(
        L,
        [](vlState* L, void* d) {
            auto* j = static_cast<Job*>(d);
            j->errfuncInside = L->errfunc;
            vlValue* f = L->top;
            f[0] = j->fn;
            // This argument is what the upvalue later holds. That it equals the 42 passed as error
            // function is a coincidence; the two are checked separately.
            SetNumber(f + 1, 42);
            L->top = f + 2;
            CallValue(L, f, 0);
        },
        &job, oldtop, 42);
    EXPECT_EQ(status, ERR_WRONGOP);
    EXPECT_EQ(job.errfuncInside, 42);   // recorded for the call only
    EXPECT_EQ(L->errfunc, 7);
    EXPECT_EQ(L->errorJmp, chain);
    EXPECT_EQ(L->ci, L->base_ci);
    // Compared as offsets, because the stack has moved and the old address of the base no longer
    // means anything.
    EXPECT_EQ(SaveStack(L, L->base), base);
    EXPECT_EQ(L->nCcalls, 0);
    EXPECT_EQ(L->allowhook, 1);
    EXPECT_EQ(L->stack_last, L->stack + L->stacksize - VL_STACK_HEADROOM);
    // The abandoned frame's upvalue is closed with its value.
    ASSERT_NE(gUpvalue, nullptr);
    // An open upvalue points into the stack. Once closed it points to its own value field, which
    // must have received the 42 before the stack slot was given up.
    EXPECT_EQ(gUpvalue->v, &gUpvalue->value);
    EXPECT_EQ(gUpvalue->value.v.n, 42);
    EXPECT_EQ(L->openupval, nullptr);
    // The top stays where the error was thrown.
    EXPECT_GT(SaveStack(L, L->top), oldtop + 100);
    L->top = RestoreStack(L, oldtop);
    L->errfunc = 0;
}

TEST_F(VmTest, ProtectedCallDropsGosubReturnsOfAbandonedFrames) {
    // GosubStack is global, so its state is put back at the end of the test.
    const vlGosubStack saved = GosubStack;
    GosubStack.count = 2;
    GosubStack.entries[0] = vlGosubEntry{nullptr, nullptr, 0};
    // The two entries belong to different frames: the one with 0 to the base frame, the one with 1
    // to the frame of the native called below. The error abandons that frame, so only the first
    // entry may survive.
    GosubStack.entries[1] = vlGosubEntry{nullptr, nullptr, 1};
    EXPECT_EQ(Protected([&] {
                  Push(Native([](vlState* L) -> int { RaiseError(L, ERR_WRONGOP); }));
                  CallValue(L, L->top - 1, 0);
              }),
              ERR_WRONGOP);
    EXPECT_EQ(GosubStack.count, 1);
    EXPECT_EQ(GosubStack.entries[0].frame, 0);
    GosubStack = saved;
}

// ---------------------------------------------------------------------------
// Stack growth

TEST_F(VmTest, GrowStackDoublesOrAddsWhatIsAsked) {
    ASSERT_EQ(L->stacksize, VL_BASIC_STACK);
    EXPECT_EQ(L->stack_last, L->stack + VL_BASIC_STACK - VL_STACK_HEADROOM);
    // A request of 10 is below the current size, so the size doubles from 45 to 90.
    GrowStack(L, 10);
    EXPECT_EQ(L->stacksize, 90);
    EXPECT_EQ(L->stack_last, L->stack + 90 - VL_STACK_HEADROOM);
    // A request of 91 exceeds the size of 90, so doubling is not used. The size grows by the
    // request and 5 more, to 186. The slots added must be nil.
    GrowStack(L, 91);
    EXPECT_EQ(L->stacksize, 90 + 91 + 5);
    for (int i = 0; i < L->stacksize; i++) EXPECT_EQ(L->stack[i].tt, VL_TNIL) << i;
}

// Positions are stored as distances from the start of the stack, the only form that can be
// compared across a move.
struct Moved {
    bool ok = false;
    ptrdiff_t baseBefore = 0, baseAfter = 0, ciTopBefore = 0, ciTopAfter = 0;
    ptrdiff_t outerBefore = 0, outerAfter = 0;
    bool upvalueFollows = false;
    double upvalueValue = 0;
};
Moved gMoved;

int GrowsTheStack(vlState* L) {
    vlUpvalue* uv = FindUpvalue(L, L->base);
    // Kept only to compare addresses afterwards. The memory it points to may be gone after
    // CheckStack, so it must not be read.
    const vlValue* old = L->stack;
    gMoved.baseBefore = L->base - L->stack;
    gMoved.ciTopBefore = L->ci->top - L->stack;
    gMoved.outerBefore = L->base_ci->base - L->stack;
    CheckStack(L, 5000);
    gMoved.ok = L->stack != old && L->stack_last - L->top > 5000;
    gMoved.baseAfter = L->base - L->stack;
    gMoved.ciTopAfter = L->ci->top - L->stack;
    gMoved.outerAfter = L->base_ci->base - L->stack;
    // The upvalue is still open here, so its pointer must have been redirected to the slot's new
    // place. Reading through the old one would reach the former stack.
    gMoved.upvalueFollows = uv->v == L->base;
    gMoved.upvalueValue = uv->v->v.n;
    // Closed while the frame still exists, so that no open upvalue refers to a slot the return is
    // about to reuse.
    CloseUpvalues(L, L->base);
    return 1;                          // its argument
}

TEST_F(VmTest, StackGrowthMovesFramesAndOpenUpvalues) {
    gMoved = Moved{};
    const ptrdiff_t func = SaveStack(L, Push(Native(GrowsTheStack)));
    Push(Num(8));
    ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, func), 1); }), 0);
    EXPECT_TRUE(gMoved.ok);
    EXPECT_EQ(gMoved.baseAfter, gMoved.baseBefore);
    EXPECT_EQ(gMoved.ciTopAfter, gMoved.ciTopBefore);
    EXPECT_EQ(gMoved.outerAfter, gMoved.outerBefore);
    EXPECT_TRUE(gMoved.upvalueFollows);
    EXPECT_EQ(gMoved.upvalueValue, 8);
    EXPECT_EQ(RestoreStack(L, func)->v.n, 8);
}

// ---------------------------------------------------------------------------
// Call trace

std::vector<std::string> gShown;

class CallTraceTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        gShown.clear();
        vlHostInterface host{};
        // Each message is stored as its own string, so the tests check how the trace is split into
        // pieces as well as its text.
        host.ShowMessage = [](const char* text) { gShown.emplace_back(text); };
        vmSetHostInterface(&host);
        CallTraceFlag = 1;
    }
    // The assertion inside needs a function returning void. If it fails it leaves this helper, not
    // the calling test.
    void Call(const vlValue& fn, std::initializer_list<vlValue> args) {
        const ptrdiff_t func = SaveStack(L, Push(fn));
        for (const vlValue& a : args) Push(a);
        ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, func), 0); }), 0);
    }
};

TEST_F(CallTraceTest, ShowsNameAndEachArgumentByType) {
    const vlValue foo = Native(ReturnsNothing);
    // The trace shows a name because the function is stored under a global. Without that the name
    // would be a question mark, as in the next test.
    SetGlobal("Foo", foo);
    Call(foo, {Num(1), Str("a"), Nil()});
    EXPECT_EQ(gShown, (std::vector<std::string>{"Now calling Foo()", " with arguments ", "#1=(NUMBER)1 ",
                                                "#2=(STRING)\"a\" ", "#3=(NIL) ", "\n"}));

    gShown.clear();
    Call(foo, {});
    // A call without arguments also leaves out the " with arguments " piece, so only the name and
    // the line end remain.
    EXPECT_EQ(gShown, (std::vector<std::string>{"Now calling Foo()", "\n"}));
}

TEST_F(CallTraceTest, OtherTypesAndNumberFormats) {
    const vlValue foo = Native(ReturnsNothing);
    const vlValue t = NewTableValue();
    vlValue b;
    SetBoolean(&b, 1);
    Call(foo, {Num(0.5), Num(1e20), Num(-3.25e-7), t, foo, b});
    char table[64], func[64];
    // The printed form of a pointer depends on the platform, so the expected text is built with
    // the same conversion and not written out.
    std::snprintf(table, sizeof table, "#4=(TABLE)%p ", static_cast<void*>(t.v.gc));
    std::snprintf(func, sizeof func, "#5=(FUNCPTR)%p ", static_cast<void*>(foo.v.gc));
    EXPECT_EQ(gShown, (std::vector<std::string>{"Now calling ?()", " with arguments ", "#1=(NUMBER)0.5 ",
                                                "#2=(NUMBER)1e+20 ", "#3=(NUMBER)-3.25e-07 ", table, func,
                                                "#6=(INTERNAL)1 ", "\n"}));
}

TEST_F(CallTraceTest, SilentWhenOffOrAborting) {
    const vlValue foo = Native(ReturnsNothing);
    CallTraceFlag = 0;
    Call(foo, {Num(1)});
    CallTraceFlag = 1;
    // The trace flag is on again here, so it is the abort request alone that must keep the second
    // call silent.
    AbortRequested = 1;
    Call(foo, {Num(1)});
    EXPECT_TRUE(gShown.empty());
}

// ---------------------------------------------------------------------------
// Hooks

struct HookEvent {
    int event;
    int frame;
    int line;
    // Lets whole event lists be compared with EXPECT_EQ. A failure then also covers extra, missing
    // and reordered events.
    bool operator==(const HookEvent&) const = default;
};
std::vector<HookEvent> gEvents;
int gHookCode = 0;
bool gHookSawRoom = false;

void RecordingHook(vlState* L, vlDebugInfo* ar, int* code) {
    gEvents.push_back({ar->event, ar->i_ci, ar->currentline});
    // True if hooks are off during the hook, the frame's top leaves exactly VL_MINSTACK slots and
    // the stack itself has more than that. Each event overwrites it, so tests see the answer of
    // the last one.
    gHookSawRoom = L->allowhook == 0 && L->ci->top - L->top == VL_MINSTACK && L->stack_last - L->top > VL_MINSTACK;
    *code = gHookCode;
}

class HookTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        gEvents.clear();
        gHookCode = 0;
        gHookSawRoom = false;
    }
};

TEST_F(HookTest, CallAndReturnOfANativeFunction) {
    vmSetHook(L, RecordingHook, VL_HOOKMASK_CALL | VL_HOOKMASK_RET, 0);
    const ptrdiff_t top = SaveStack(L, L->top);
    ASSERT_EQ(Protected([&] { CallValue(L, Push(Native(ReturnsNothing)), 0); }), 0);
    // The call event 0 comes before the return event 1. Both report frame 1, the first above the
    // base, and line -1 because a native function has no lines.
    EXPECT_EQ(gEvents, (std::vector<HookEvent>{{0, 1, -1}, {1, 1, -1}}));
    EXPECT_TRUE(gHookSawRoom);
    EXPECT_EQ(L->allowhook, 1);
    EXPECT_EQ(SaveStack(L, L->top), top);
}

TEST_F(HookTest, HooksDoNotNest) {
    vmSetHook(
        L,
        [](vlState* L, vlDebugInfo* ar, int* code) {
            // Records the event before calling the hooked function again. The inner call must not
            // trigger the hook, otherwise it would recurse without end. One recorded event proves
            // it did not.
            RecordingHook(L, ar, code);
            *L->top = L->ci->base[-1];   // calls the hooked function again
            L->top++;
            CallValue(L, L->top - 1, 0);
        },
        VL_HOOKMASK_CALL, 0);
    ASSERT_EQ(Protected([&] { CallValue(L, Push(Native(ReturnsNothing)), 0); }), 0);
    EXPECT_EQ(gEvents.size(), 1u);
}

TEST_F(HookTest, CodeStoredByTheHookIsThrown) {
    gArgs.clear();
    gHookCode = 1234;
    vmSetHook(L, RecordingHook, VL_HOOKMASK_CALL, 0);
    // The code stored by the hook ends the call as a thrown error. The call hook runs before the
    // handler, so RecordArgs must not have touched gArgs.
    EXPECT_EQ(ProtectedCallValue(L, Push(Native(RecordArgs)), 0), 1234);
    EXPECT_EQ(gArgs.size(), 0u);       // the handler did not run
    EXPECT_EQ(L->allowhook, 1);        // restored by the protected call
}

TEST_F(HookTest, ReturnFromAFrameWithLostTailCalls) {
    const vlValue s = Script("RETURN r0 1\n");
    vlCallInfo* ci = EnterScriptFrame(s, {});
    // Set by hand to stand for two frames replaced by tail calls. Leaving the frame must then give
    // one ordinary return event and one event 4 for each lost frame, those with frame index 0.
    ci->tailcalls = 2;
    vmSetHook(L, RecordingHook, VL_HOOKMASK_RET, 0);
    FinishCall(L, 0, nullptr);
    EXPECT_EQ(gEvents, (std::vector<HookEvent>{{1, 1, -1}, {4, 0, -1}, {4, 0, -1}}));
}

TEST_F(HookTest, SetHookAndItsQueries) {
    // Set so the test can see that installing a hook clears it. The recorded positions then have
    // to be initialised again before line events are reported.
    L->hookinit = 1;
    EXPECT_EQ(vmSetHook(L, RecordingHook, VL_HOOKMASK_LINE | VL_HOOKMASK_COUNT, 7), 1);
    EXPECT_EQ(vmGetHook(L), RecordingHook);
    EXPECT_EQ(vmGetHookMask(L), VL_HOOKMASK_LINE | VL_HOOKMASK_COUNT);
    EXPECT_EQ(vmGetHookCount(L), 7);
    EXPECT_EQ(L->hookcount, 7);
    EXPECT_EQ(L->hookinit, 0);
    vmSetHook(L, RecordingHook, 0, 3);   // a mask of 0 removes the hook
    EXPECT_EQ(vmGetHook(L), nullptr);
    EXPECT_EQ(vmGetHookMask(L), 0);
    // A missing hook clears the mask just as a mask of 0 clears the hook, so the two are either
    // both set or both empty.
    vmSetHook(L, nullptr, VL_HOOKMASK_CALL, 3);
    EXPECT_EQ(vmGetHookMask(L), 0);
    // Without a hook nothing runs.
    ASSERT_EQ(Protected([&] { CallValue(L, Push(Native(ReturnsNothing)), 0); }), 0);
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(HookTest, InitHookPositionsReadsRunningFrames) {
    const vlValue s = Script("LOADNIL r0 r0\nLOADNIL r0 r0\nRETURN r0 1\n");
    vlCallInfo* ci = EnterScriptFrame(s, {});
    const vlInstruction* livePc = ProtoOf(s)->code + 2;
    ci->state = VL_CI_ACTIVE;
    // An active frame keeps its position in a variable outside the frame, reached through this
    // pointer. livePc stands for that variable and points to the third instruction, which
    // InitHookPositions must copy to savedpc.
    ci->pc = &livePc;
    InitHookPositions(L);
    EXPECT_EQ(ci->savedpc, livePc);
    EXPECT_EQ(L->hookinit, 1);
    EXPECT_EQ(L->base_ci->savedpc, nullptr);   // native frames are left alone
    // livePc is a local variable that is about to go out of scope, so the frame must not keep its
    // address.
    ci->pc = nullptr;
}

// ---------------------------------------------------------------------------
// Through the interpreter

class ScriptCallTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so these tests report this
        // one cause when script code cannot run.
        ASSERT_TRUE(InterpreterRuns()) << "the interpreter does not run script code";
    }
};

TEST_F(ScriptCallTest, VarargTableThroughACall) {
    // The fixed parameter takes r0, so r1 holds the table of extra arguments and is returned. Of
    // the arguments 5, 0 and 1, the 5 is the fixed one and the table gets 0 and 1.
    const vlValue s = Script(".params 1\n.vararg\nRETURN r1 2\n");
    const ptrdiff_t func = SaveStack(L, Push(s));
    Push(Num(5));
    Push(Num(0));
    Push(Num(1));
    ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, func), 1); }), 0);
    const vlValue* r = RestoreStack(L, func);
    ASSERT_EQ(r->tt, VL_TTABLE);
    vlTable* t = TableValue(r);
    EXPECT_EQ(TableGetInt(t, 0)->v.n, 0);
    EXPECT_EQ(TableGetInt(t, 1)->v.n, 1);
    EXPECT_EQ(TableGetStr(t, InternText(L, "n"))->v.n, 2);
}

// Looks up the global "s" at the time of the call and runs it through CallValue. The script calls
// the global "n", which is this handler again, so native and script code alternate until the depth
// limit throws.
int CallsScriptGlobal(vlState* L) {
    if (L->nCcalls > gDeepest) gDeepest = L->nCcalls;
    *L->top = *TableGetStr(TableValue(&L->globals), InternText(L, "s"));
    L->top++;
    CallValue(L, L->top - 1, 0);
    return 0;
}

TEST_F(ScriptCallTest, NativeToScriptDepthLimit) {
    SetGlobal("n", Native(CallsScriptGlobal));
    SetGlobal("s", Script("GETGLOBAL r0 \"n\"\nCALL r0 1 1\nRETURN r0 1\n"));
    vlValue n = Native(CallsScriptGlobal);
    for (int round = 0; round < 2; round++) {
        gDeepest = 0;
        EXPECT_EQ(Protected([&] { CallValue(L, Push(n), 0); }), ERR_STACK);
        // The limit is the same as for natives calling themselves: no handler runs at a depth of
        // 200.
        EXPECT_EQ(gDeepest, 199);
        EXPECT_EQ(L->nCcalls, 0);
        EXPECT_EQ(L->ci, L->base_ci);
    }
}

TEST_F(ScriptCallTest, LineAndCountHooks) {
    const vlValue s = Script(".line 1\nLOADNIL r0 r0\n.line 2\nLOADNIL r0 r0\nLOADNIL r0 r0\n.line 3\nRETURN r0 1\n");
    vmSetHook(L, RecordingHook, VL_HOOKMASK_LINE, 0);
    ASSERT_EQ(Protected([&] { CallValue(L, Push(s), 0); }), 0);
    std::vector<int> lines;
    for (const HookEvent& e : gEvents) {
        EXPECT_EQ(e.event, VL_HOOKEVENT_LINE);
        lines.push_back(e.line);
    }
    // The first instruction initialises the positions; then each new line.
    EXPECT_EQ(lines, (std::vector<int>{2, 3}));

    gEvents.clear();
    vmSetHook(L, RecordingHook, VL_HOOKMASK_COUNT, 2);
    ASSERT_EQ(Protected([&] { CallValue(L, Push(s), 0); }), 0);
    // Four instructions with a count of 2 give two events. Count events carry line -1 even though
    // the script has line information.
    EXPECT_EQ(gEvents, (std::vector<HookEvent>{{3, 1, -1}, {3, 1, -1}}));
}

}  // namespace
