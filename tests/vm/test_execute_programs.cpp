// Assembled programs with known results: calls and returns, closures and
// upvalues, loops, table constructors, strings, globals and handlers.

#include <string>

#include "test_execute_util.h"

namespace {

using exectest::Arg;
using exectest::ArgCount;
using exectest::ExecTest;
using exectest::PushNumber;
using exectest::PushValue;

TEST_F(ExecTest, RecursiveFibonacci) {
    ASSERT_EQ(Run(R"(
.function fib
  .params 1
  LT        1 r0 #2
  JMP       small
  GETGLOBAL r1 "fib"
  SUB       r2 r0 #1
  CALL      r1 2 2
  GETGLOBAL r2 "fib"
  SUB       r3 r0 #2
  CALL      r2 2 2
  ADD       r1 r1 r2
  RETURN    r1 2
small:
  RETURN    r0 2
.end
        CLOSURE   r0 fib
        SETGLOBAL r0 "fib"
        LOADK     r1 #20
        CALL      r0 2 2
        RETURN    r0 2
)"), 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(Num(0), 6765);
    EXPECT_EQ(L->ci, L->base_ci);
}

// 10000 nested tail calls need no more frames than one: the frame array
// would overflow at 4096 otherwise.
TEST_F(ExecTest, TailCallsReplaceTheFrame) {
    ASSERT_EQ(Run(R"(
.function sum
  .params 2
  EQ        1 r0 #0
  JMP       done
  GETGLOBAL r2 "sum"
  SUB       r3 r0 #1
  ADD       r4 r1 r0
  TAILCALL  r2 3 0
  RETURN    r2 0
done:
  RETURN    r1 2
.end
        CLOSURE   r0 sum
        SETGLOBAL r0 "sum"
        LOADK     r1 #10000
        LOADK     r2 #0
        CALL      r0 3 2
        RETURN    r0 2
)"), 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(Num(0), 50005000);
}

TEST_F(ExecTest, OpenCallResultsFeedTheNextCallAndReturn) {
    SetNative("three", [](vlState* S) {
        PushNumber(S, 1);
        PushNumber(S, 2);
        PushNumber(S, 3);
        return 3;
    });
    SetNative("echo", [](vlState* S) { return ArgCount(S); });
    ASSERT_EQ(Run(R"(
        GETGLOBAL r0 "echo"
        LOADK     r1 #0
        GETGLOBAL r2 "three"
        CALL      r2 1 0
        CALL      r0 0 0
        RETURN    r0 0
)"), 0);
    ASSERT_EQ(results.size(), 4u);
    for (size_t j = 0; j < 4; j++) EXPECT_EQ(Num(j), double(j));

    // A native reached by TAILCALL returns through the calling frame.
    ASSERT_EQ(Run(R"(
        GETGLOBAL r0 "three"
        TAILCALL  r0 1 0
        RETURN    r0 0
)"), 0);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(Num(2), 3);
}

TEST_F(ExecTest, VariableArgumentsArriveInAZeroBasedTable) {
    ASSERT_EQ(Run(R"(
.function va
  .params 1
  .vararg
  GETTABLE  r2 r1 #0
  GETTABLE  r3 r1 #1
  GETTABLE  r4 r1 "n"
  MOVE      r1 r0
  RETURN    r1 5
.end
        CLOSURE   r0 va
        LOADK     r1 #10
        LOADK     r2 #20
        LOADK     r3 #30
        CALL      r0 4 5
        RETURN    r0 5
)"), 0);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(Num(0), 10);
    EXPECT_EQ(Num(1), 20);
    EXPECT_EQ(Num(2), 30);
    EXPECT_EQ(Num(3), 2);
}

// get and set share the upvalue of make's local: before make returns (the
// upvalue is open) and after (closed).
TEST_F(ExecTest, ClosuresShareOneUpvalue) {
    ASSERT_EQ(Run(R"(
.function make
  .function get
    .upval x from local r0
    GETUPVAL r0 u0
    RETURN   r0 2
  .end
  .function set
    .params 1
    .upval x from local r0
    SETUPVAL r0 u0
    RETURN   r0 1
  .end
  LOADK    r0 #1
  CLOSURE  r1 get
  CLOSURE  r2 set
  MOVE     r3 r2
  LOADK    r4 #5
  CALL     r3 2 1
  MOVE     r3 r1
  CALL     r3 1 2
  MOVE     r4 r0
  RETURN   r1 5
.end
        CLOSURE  r0 make
        CALL     r0 1 5
        MOVE     r4 r1
        LOADK    r5 #7
        CALL     r4 2 1
        MOVE     r4 r0
        CALL     r4 1 2
        RETURN   r2 4
)"), 0);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(Num(0), 5);   // get() while make runs
    EXPECT_EQ(Num(1), 5);   // make's local itself
    EXPECT_EQ(Num(2), 7);   // get() after set(7), make long returned
}

TEST_F(ExecTest, CloseGivesEveryLoopIterationAFreshVariable) {
    ASSERT_EQ(Run(R"(
.function getv
  .upval v from local r4
  GETUPVAL r0 u0
  RETURN   r0 2
.end
        NEWTABLE r0
        LOADK    r1 #-1
        LOADK    r2 #2
        LOADK    r3 #1
        JMP      test
body:   MOVE     r4 r1
        CLOSURE  r5 getv
        SETTABLE r0 r1 r5
        CLOSE    r4
test:   FORLOOP  r1 body
        GETTABLE r6 r0 #0
        CALL     r6 1 2
        GETTABLE r7 r0 #1
        CALL     r7 1 2
        GETTABLE r8 r0 #2
        CALL     r8 1 2
        RETURN   r6 4
)"), 0);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(Num(0), 0);
    EXPECT_EQ(Num(1), 1);
    EXPECT_EQ(Num(2), 2);
}

TEST_F(ExecTest, NumericLoops) {
    // 1..10 step 1; the index keeps its last value.
    ASSERT_EQ(Run(R"(
        LOADK   r0 #0
        LOADK   r1 #0
        LOADK   r2 #10
        LOADK   r3 #1
        JMP     test
body:   ADD     r0 r0 r1
test:   FORLOOP r1 body
        RETURN  r0 3
)"), 0);
    EXPECT_EQ(Num(0), 55);
    EXPECT_EQ(Num(1), 10);

    // 10 down to 1 step -3: 10, 7, 4, 1.
    ASSERT_EQ(Run(R"(
        LOADK   r0 #0
        LOADK   r1 #13
        LOADK   r2 #1
        LOADK   r3 #-3
        JMP     test
body:   ADD     r0 r0 r1
test:   FORLOOP r1 body
        RETURN  r0 2
)"), 0);
    EXPECT_EQ(Num(0), 22);

    // A nil step counts as 0: the loop goes on while the index is at or
    // above the limit (given as a numeric string), and both registers are
    // replaced by numbers.
    ASSERT_EQ(Run(R"(
        LOADK   r0 #0
        LOADK   r1 #5
        LOADK   r2 "3"
        LOADNIL r3 r3
        JMP     test
body:   ADD     r0 r0 #1
        LT      1 r0 #3
        JMP     test
        JMP     out
test:   FORLOOP r1 body
out:    RETURN  r0 5
)"), 0);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(Num(0), 3);
    EXPECT_EQ(Num(1), 5);
    EXPECT_EQ(Num(2), 3);
    EXPECT_EQ(Num(3), 0);

    // A NaN limit never lets the loop go on.
    ASSERT_EQ(Run(R"(
        LOADK   r0 #0
        LOADK   r1 #0
        LOADK   r2 #nan
        LOADK   r3 #1
        JMP     test
body:   ADD     r0 r0 #1
test:   FORLOOP r1 body
        RETURN  r0 2
)"), 0);
    EXPECT_EQ(Num(0), 0);
}

// The loop registers: R(A) the iterator, R(A+1) its state, R(A+2).. the
// loop variables; the registers from R(A+C+3) up are scratch for the
// iterator call, so running totals live below the loop.
TEST_F(ExecTest, GenericLoopOverNext) {
    InstallNext();
    const char* program = R"(
        LOADK    r0 #0
        LOADK    r1 #0
        NEWTABLE r2
        SETTABLE r2 #0 #10
        SETTABLE r2 #1 #20
        SETTABLE r2 "k" #30
        MOVE     r3 r2
        LOADNIL  r4 r5
        TFORPREP r3 test
body:   ADD      r0 r0 r6
        ADD      r1 r1 #1
test:   TFORLOOP r3 0 1
        JMP      body
        RETURN   r0 3
)";
    ASSERT_EQ(Run(program), 0);
    EXPECT_EQ(Num(0), 60);
    EXPECT_EQ(Num(1), 3);

    // "next" comes raw from the thread's globals, not from the running
    // function's own globals table (which has none).
    Load(program);
    SetTable(&AsScript(ClosureValue(L->top - 1))->globals, NewTable(L, 0, 0));
    ASSERT_EQ(Call(0), 0);
    EXPECT_EQ(Num(0), 60);
}

// A generic loop whose iterator is a script function: each step runs it in
// an activation of its own.
TEST_F(ExecTest, GenericLoopWithScriptIterator) {
    ASSERT_EQ(Run(R"(
.function countdown
  .params 2
  LT       1 r1 #1
  JMP      stop
  SUB      r2 r1 #1
  MOVE     r3 r1
  RETURN   r2 3
stop:
  LOADNIL  r2 r2
  RETURN   r2 2
.end
        LOADK    r0 #0
        CLOSURE  r1 countdown
        LOADNIL  r2 r2
        LOADK    r3 #4
        JMP      test
body:   ADD      r0 r0 r4
test:   TFORLOOP r1 0 1
        JMP      body
        RETURN   r0 2
)"), 0);
    EXPECT_EQ(Num(0), 4 + 3 + 2 + 1);
}

// Blocks of 32 items at zero-based indexes, several blocks, a short last
// block, and SETLISTO with the values an open call left.
TEST_F(ExecTest, ListConstructorsStoreBlocksOfThirtyTwo) {
    SetNative("forty", [](vlState* S) {
        for (int j = 0; j < 40; j++) PushNumber(S, 1000 + j);
        return 40;
    });
    std::string text = "NEWTABLE r0\n";
    auto block = [&](int first, int count) {
        for (int j = 1; j <= count; j++) {
            text += "LOADK r" + std::to_string(j) + " #" + std::to_string(first + j) + "\n";
        }
        text += "SETLIST r0 " + std::to_string(first + count - 1) + "\n";
    };
    block(0, 32);
    block(32, 32);
    block(64, 5);
    text += "GETGLOBAL r1 \"forty\"\nCALL r1 1 0\nSETLISTO r0 96\nRETURN r0 2\n";
    ASSERT_EQ(Run(text), 0);
    ASSERT_EQ(Type(0), VL_TTABLE);
    vlTable* t = TableValue(&results[0]);
    for (int j = 0; j < 69; j++) {
        const vlValue* v = TableGetInt(t, j);
        ASSERT_EQ(v->tt, VL_TNUMBER) << j;
        EXPECT_EQ(v->v.n, j + 1) << j;
    }
    for (int j = 69; j < 96; j++) EXPECT_EQ(TableGetInt(t, j)->tt, VL_TNIL) << j;
    for (int j = 0; j < 40; j++) EXPECT_EQ(TableGetInt(t, 96 + j)->v.n, 1000 + j) << j;
    EXPECT_EQ(TableGetInt(t, 136)->tt, VL_TNIL);
}

TEST_F(ExecTest, StringBuildingWithConcat) {
    ASSERT_EQ(Run(R"(
        LOADK   r0 ""
        LOADK   r1 #0
        LOADK   r2 #10
        LOADK   r3 #1
        JMP     test
body:   MOVE    r4 r0
        MOVE    r5 r1
        CONCAT  r0 r4 r5
test:   FORLOOP r1 body
        LOADK   r4 "<"
        MOVE    r5 r0
        LOADK   r6 ">"
        LOADNIL r7 r7
        LOADK   r8 #0.5
        CONCAT  r4 r4 r8
        RETURN  r4 2
)"), 0);
    EXPECT_EQ(Str(0), "<12345678910>0.5");
}

TEST_F(ExecTest, GlobalsAndHandlers) {
    // An undefined global reads as nil.
    ASSERT_EQ(Run("GETGLOBAL r0 \"undefined\"\nRETURN r0 2"), 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(Type(0), VL_TNIL);

    // The globals table's "__index" handler is asked for missing names:
    // a function for one result, a table indexed in turn.
    vlTable* mt = NewTable(L, 0, 1);
    const vlValue index = StringValue("__index");
    *TableSet(L, mt, &index) = NativeValue([](vlState* S) {
        PushValue(S, *Arg(S, 1));   // the name
        return 1;
    });
    Globals()->metatable = mt;
    ASSERT_EQ(Run("GETGLOBAL r0 \"who\"\nRETURN r0 2"), 0);
    EXPECT_EQ(Str(0), "who");

    vlTable* fallback = NewTable(L, 0, 1);
    const vlValue key = StringValue("x");
    SetNumber(TableSet(L, fallback, &key), 9);
    vlValue fb;
    SetTable(&fb, fallback);
    *TableSet(L, mt, &index) = fb;
    ASSERT_EQ(Run("GETGLOBAL r0 \"x\"\nGETGLOBAL r1 \"y\"\nRETURN r0 3"), 0);
    EXPECT_EQ(Num(0), 9);
    EXPECT_EQ(Type(1), VL_TNIL);

    // SETGLOBAL stores raw into a table without "__newindex".
    Globals()->metatable = TableValue(&L->G->defaultMeta);
    ASSERT_EQ(Run("LOADK r0 #4\nSETGLOBAL r0 \"stored\"\nRETURN r0 1"), 0);
    EXPECT_EQ(GetGlobal("stored").v.n, 4);
}

TEST_F(ExecTest, FieldReadsThroughIndexHandlers) {
    // obj has no field m; its metatable's "__index" table (the class)
    // has. SELF finds the method there and passes obj as first argument;
    // a handler function that returns nothing gives nil without error.
    vlTable* cls = NewTable(L, 0, 1);
    const vlValue m = StringValue("m");
    *TableSet(L, cls, &m) = NativeValue([](vlState* S) {
        PushValue(S, *TableGetInt(TableValue(Arg(S, 0)), 0));
        return 1;
    });
    vlTable* mt = NewTable(L, 0, 1);
    const vlValue index = StringValue("__index");
    SetTable(TableSet(L, mt, &index), cls);
    vlTable* obj = NewTable(L, 0, 0);
    SetNumber(TableSetInt(L, obj, 0), 42);
    obj->metatable = mt;
    vlValue v;
    SetTable(&v, obj);
    SetGlobal("obj", v);

    vlTable* mt2 = NewTable(L, 0, 1);
    *TableSet(L, mt2, &index) = NativeValue([](vlState*) { return 0; });
    vlTable* quiet = NewTable(L, 0, 0);
    quiet->metatable = mt2;
    SetTable(&v, quiet);
    SetGlobal("quiet", v);

    ASSERT_EQ(Run(R"(
        GETGLOBAL r0 "obj"
        SELF      r1 r0 "m"
        CALL      r1 2 2
        GETGLOBAL r2 "quiet"
        GETTABLE  r2 r2 "anything"
        SELF      r3 r0 "absent"
        RETURN    r1 4
)"), 0);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(Num(0), 42);
    EXPECT_EQ(Type(1), VL_TNIL);
    EXPECT_EQ(Type(2), VL_TNIL);   // a missing method is nil, not an error
}

TEST_F(ExecTest, NewTableAndLoadBool) {
    ASSERT_EQ(Run(R"(
        NEWTABLE r0 0x19 2
        LOADBOOL r1 1 1
        LOADBOOL r1 7 0
        LOADBOOL r2 0 0
        RETURN   r0 4
)"), 0);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(TableValue(&results[0])->sizearray, 8);
    EXPECT_EQ(Num(1), 1);    // the skip stepped over the second LOADBOOL
    EXPECT_EQ(Num(2), 0);
}

// NEWTABLE's sizes are hints: the largest request verified code may make
// allocates a few MB up front, and the table still takes any number of
// items as they arrive.
TEST_F(ExecTest, NewTableSizeHintsAreBounded) {
    const uint64_t before = L->G->nblocks;
    ASSERT_EQ(Run("NEWTABLE r0 193 24\nRETURN r0 2"), 0);
    ASSERT_EQ(results.size(), 1u);
    vlTable* t = TableValue(&results[0]);
    EXPECT_LT(L->G->nblocks - before, uint64_t{4} << 20);
    const int items = 200000;
    for (int k = 1; k <= items; k++) SetNumber(TableSetInt(L, t, k), k);
    for (int k = 0; k < 70000; k++) {
        vlValue key;
        SetNumber(&key, k + 0.5);
        SetNumber(TableSet(L, t, &key), k);
    }
    EXPECT_EQ(TableGetInt(t, items)->v.n, items);
    vlValue key;
    SetNumber(&key, 69999.5);
    EXPECT_EQ(TableGet(t, &key)->v.n, 69999);
}

// A word whose opcode is no instruction is stepped over (the verifier keeps
// such words out of loaded code, so the test plants one).
TEST_F(ExecTest, UnknownOpcodesAreSkipped) {
    Load("LOADK r0 #1\nADD r0 r0 #1\nRETURN r0 2");
    vlProto* p = AsScript(ClosureValue(L->top - 1))->p;
    p->code[1] = (p->code[1] & ~0x3Fu) | 43u;
    ASSERT_EQ(Call(0), 0);
    EXPECT_EQ(Num(0), 1);
}

}  // namespace
