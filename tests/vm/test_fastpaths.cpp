// The interpreter's handlers for operands of known kinds, its script-call
// and return paths and its dispatch by hook mode, against the general path
// of every instruction: each program runs as loaded and with the general
// paths alone (SetGeneralOps), without a hook, with a line hook and with a
// count hook, and must give the same results, the same error with the same
// text and line, and the same hook events every time.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "test_execute_util.h"
#include "vm/meta.h"

namespace {

using exectest::Arg;
using exectest::ArgCount;
using exectest::PushNumber;

struct Outcome {
    int status = 0;
    std::vector<std::string> results;
    std::string errorString;
    int line = -1;
    std::vector<int> events;   // hook events: line numbers, -1 for a count event

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "status " << o.status << ", results {";
    for (const std::string& r : o.results) *os << " " << r;
    *os << " }, error string \"" << o.errorString << "\" on line " << o.line << ", events {";
    for (int e : o.events) *os << " " << e;
    *os << " }";
}

std::vector<int>* gEvents = nullptr;

void RecordingHook(vlState*, vlDebugInfo* ar, int* code) {
    gEvents->push_back(ar->event == VL_HOOKEVENT_LINE ? ar->currentline : -1);
    *code = 0;
}

std::string Describe(const vlValue& v) {
    char text[64];
    switch (v.tt) {
    case VL_TNIL: return "nil";
    case VL_TNUMBER: std::snprintf(text, sizeof text, "%.17g", v.v.n); return text;
    case VL_TSTRING: return "\"" + std::string(StrValue(&v)->data(), StrValue(&v)->len) + "\"";
    default: return TypeName(v.tt);
    }
}

int gIndexCalls = 0;

class FastPathTest : public exectest::ExecTest {
protected:
    // The globals the programs use: objects whose fields and methods come
    // from handlers, a userdata with methods, a store that counts what its
    // "__newindex" handler sees, operands with arithmetic and equality
    // handlers, and a globals table whose missing names read as 9.
    void Install() {
        const vlValue index = StringValue("__index");
        vlTable* cls = NewTable(L, 0, 2);
        const vlValue x = StringValue("x");
        SetNumber(TableSet(L, cls, &x), 5);
        const vlValue m = StringValue("m");
        *TableSet(L, cls, &m) = NativeValue([](vlState* S) {
            PushNumber(S, 7 + ArgCount(S) * 10 + Arg(S, 0)->tt);
            return 1;
        });
        vlTable* classMeta = NewTable(L, 0, 1);
        SetTable(TableSet(L, classMeta, &index), cls);

        vlTable* obj = NewTable(L, 0, 0);
        SetNumber(TableSetInt(L, obj, 0), 3);
        obj->metatable = classMeta;
        SetGlobal("obj", TableOf(obj));

        vlUserdata* ud = NewUserdata(L, 8);
        ud->metatable = classMeta;
        vlValue udv;
        SetUserdata(&udv, ud);
        SetGlobal("ud", udv);

        vlTable* fnMeta = NewTable(L, 0, 1);
        *TableSet(L, fnMeta, &index) = NativeValue([](vlState* S) {
            gIndexCalls++;
            PushNumber(S, 42);
            return 1;
        });
        vlTable* fobj = NewTable(L, 0, 0);
        fobj->metatable = fnMeta;
        SetGlobal("fobj", TableOf(fobj));

        vlTable* sinkMeta = NewTable(L, 0, 1);
        const vlValue newindex = StringValue("__newindex");
        *TableSet(L, sinkMeta, &newindex) = NativeValue([](vlState* S) {
            vlValue key;
            SetString(&key, InternText(S, "count"));
            vlValue* count = TableSet(S, TableValue(&S->globals), &key);
            SetNumber(count, (count->tt == VL_TNUMBER ? count->v.n : 0) + 1);
            return 0;
        });
        vlTable* sink = NewTable(L, 0, 0);
        sink->metatable = sinkMeta;
        SetGlobal("sink", TableOf(sink));

        vlTable* opMeta = NewTable(L, 0, 2);
        const vlValue add = StringValue("__add");
        *TableSet(L, opMeta, &add) = NativeValue([](vlState* S) {
            PushNumber(S, 100);
            return 1;
        });
        const vlValue eq = StringValue("__eq");
        *TableSet(L, opMeta, &eq) = NativeValue([](vlState* S) {
            PushNumber(S, 1);
            return 1;
        });
        for (const char* name : {"opa", "opb"}) {
            vlTable* t = NewTable(L, 0, 0);
            t->metatable = opMeta;
            SetGlobal(name, TableOf(t));
        }

        // Two hundred more globals: the globals table is rebuilt and its
        // keys move to other nodes.
        SetGlobal("grow", NativeValue([](vlState* S) {
            for (int n = 0; n < 200; n++) {
                vlValue key;
                SetString(&key, InternText(S, ("grown" + std::to_string(n)).c_str()));
                SetNumber(TableSet(S, TableValue(&S->globals), &key), n);
            }
            return 0;
        }));

        vlTable* globalsMeta = NewTable(L, 0, 1);
        *TableSet(L, globalsMeta, &index) = NativeValue([](vlState* S) {
            PushNumber(S, 9);
            return 1;
        });
        Globals()->metatable = globalsMeta;
    }

    static vlValue TableOf(vlTable* t) {
        vlValue v;
        SetTable(&v, t);
        return v;
    }

    // One run in a fresh VM: general paths alone or not, with a hook mask.
    Outcome RunOnce(const char* program, bool general, int hookmask) {
        vmClose(L);
        vmtest::ResetVmProcessState();
        L = vmOpen();
        EXPECT_NE(L, nullptr);
        Install();
        Outcome out;
        gEvents = &out.events;
        gIndexCalls = 0;
        if (hookmask != 0) vmSetHook(L, RecordingHook, hookmask, 1);
        SetGeneralOps(general);
        out.status = Run(program);
        SetGeneralOps(false);
        gEvents = nullptr;
        for (const vlValue& v : results) out.results.push_back(Describe(v));
        out.results.push_back("index calls " + std::to_string(gIndexCalls));
        out.errorString = ErrorStringBuffer;
        out.line = CurrentScriptLine;
        return out;
    }

    // Runs the program every way; returns the outcome of the first run.
    Outcome RunEveryWay(const char* program) {
        Outcome first;
        int n = 0;
        for (int hookmask : {0, int(VL_HOOKMASK_LINE), int(VL_HOOKMASK_COUNT)}) {
            const Outcome fast = RunOnce(program, false, hookmask);
            const Outcome general = RunOnce(program, true, hookmask);
            EXPECT_EQ(fast, general) << "hook mask " << hookmask;
            Outcome plain = fast;
            plain.events.clear();
            if (n++ == 0) first = plain;
            else EXPECT_EQ(plain, first) << "hook mask " << hookmask;
        }
        return first;
    }
};

struct Case {
    const char* name;
    const char* program;
    int status;
    std::vector<std::string> results;   // without the index call count
};

const Case kCases[] = {
    {"constant keys through index handlers", R"(
.line 1
        GETGLOBAL r0 "obj"
        GETTABLE  r1 r0 "x"          ; from the class, through "__index"
        GETTABLE  r2 r0 #0           ; its own
.line 2
        GETGLOBAL r3 "fobj"
        GETTABLE  r3 r3 "y"          ; a handler function's answer
        GETGLOBAL r4 "fobj"
        LOADK     r5 "z"
        GETTABLE  r4 r4 r5
        RETURN    r1 5
)", 0, {"5", "3", "42", "42"}},
    {"missing constant key through an index table", R"(
.line 1
        GETGLOBAL r0 "obj"
.line 3
        GETTABLE  r1 r0 "absent"
        RETURN    r0 1
)", ERR_FIELDINIT, {}},
    {"method calls on a userdata", R"(
.line 1
        GETGLOBAL r0 "ud"
        SELF      r1 r0 "m"
        CALL      r1 2 2
        GETGLOBAL r2 "obj"
        SELF      r2 r2 "m"
        CALL      r2 2 2
.line 2
        SELF      r3 r0 "absent"
        RETURN    r1 4
)", 0, {"24", "22", "nil"}},
    {"missing method on a userdata", R"(
.line 1
        GETGLOBAL r0 "ud"
        SELF      r1 r0 "absent"
.line 4
        CALL      r1 2 1
        RETURN    r0 1
)", ERR_FUNCDECLA, {}},
    {"stores through a newindex handler", R"(
.line 1
        GETGLOBAL r0 "sink"
        SETTABLE  r0 "a" #1          ; new: the handler
        LOADK     r1 "b"
        SETTABLE  r0 r1 #2
        SETTABLE  r0 #4 r1
        NEWTABLE  r2
        SETTABLE  r2 "a" #1          ; no handler: stored
        SETTABLE  r2 "a" #5          ; existing: overwritten
        SETTABLE  r2 #1 #6
        SETTABLE  r2 #1.5 #7
.line 2
        GETGLOBAL r3 "count"
        GETTABLE  r4 r2 "a"
        GETTABLE  r5 r2 #1
        GETTABLE  r6 r2 #1.5
        RETURN    r3 5
)", 0, {"3", "5", "6", "7"}},
    {"arithmetic on strings and handlers", R"(
.line 1
        ADD       r0 "10" #1
        LOADK     r1 "$10"
        MUL       r2 r1 #2
        SUB       r3 #1 r1
        GETGLOBAL r4 "opa"
        ADD       r4 r4 #1
        DIVINT    r5 #7 #2
        MOD       r6 #-7 r0
        SHL       r7 #1 #31
        POW       r8 #2 #10
        RETURN    r0 10
)", 0, {"11", "\"$10\"", "32", "-15", "100", "3", "-7", "2147483648", "1024"}},
    {"division by zero", R"(
.line 1
        LOADK     r0 #0
.line 5
        DIV       r1 #1 r0
        RETURN    r0 1
)", ERR_ZERODIVISION, {}},
    {"comparisons of every kind", R"(
.line 1
        LOADK     r0 #0
        GETGLOBAL r1 "opa"
        GETGLOBAL r2 "opb"
        EQ        1 r1 r2            ; "__eq"
        JMP       1
        ADD       r0 r0 #1
        LT        1 "a" "b"
        JMP       1
        ADD       r0 r0 #10
        LE        0 #2 #1
        JMP       1
        ADD       r0 r0 #100
        LT        1 r0 #1000
        JMP       1
        ADD       r0 r0 #1000
.line 6
        LT        1 r0 "a"
        JMP       0
        RETURN    r0 2
)", ERR_NUMSTRCMP, {}},
    {"deep calls growing the stack", R"(
.function deep
  .params 1
  .framesize 250
        LT        1 r0 #1
        JMP       done
        SUB       r1 r0 #1
        GETGLOBAL r2 "deep"
        MOVE      r3 r1
        CALL      r2 2 2
        ADD       r2 r2 r0
        RETURN    r2 2
done:   RETURN    r0 2
.end
.line 1
        CLOSURE   r0 deep
        SETGLOBAL r0 "deep"
.line 2
        LOADK     r1 #60
        CALL      r0 2 2
        RETURN    r0 2
)", 0, {"1830"}},
    {"runaway recursion", R"(
.function again
.line 7
        GETGLOBAL r0 "again"
        CALL      r0 1 2
        RETURN    r0 2
.end
.line 1
        CLOSURE   r0 again
        SETGLOBAL r0 "again"
        CALL      r0 1 2
        RETURN    r0 2
)", ERR_STACK, {}},
    {"closures capturing the loop variable", R"(
.function getv
  .upval v from local r4
        GETUPVAL  r0 u0
        RETURN    r0 2
.end
.line 1
        NEWTABLE  r0
        LOADK     r1 #-1
        LOADK     r2 #3
        LOADK     r3 #1
        JMP       test
.line 2
body:   MOVE      r4 r1
        MUL       r4 r4 #10
        CLOSURE   r5 getv
        SETTABLE  r0 r1 r5
        CLOSE     r4
.line 3
test:   FORLOOP   r1 body
        GETTABLE  r6 r0 #0
        CALL      r6 1 2
        GETTABLE  r7 r0 #1
        CALL      r7 1 2
        GETTABLE  r8 r0 #2
        CALL      r8 1 2
        GETTABLE  r9 r0 #3
        CALL      r9 1 2
        RETURN    r6 5
)", 0, {"0", "10", "20", "30"}},
    {"closures sharing upvalues below the head of the open list", R"(
.function make
  .function sum
    .upval a from local r1
    .upval b from local r0
        GETUPVAL  r0 u0
        GETUPVAL  r1 u1
        ADD       r0 r0 r1
        RETURN    r0 2
  .end
  .function bump
    .upval b from local r0
        GETUPVAL  r0 u0
        ADD       r0 r0 #100
        SETUPVAL  r0 u0
        RETURN    r0 1
  .end
  .function inner
    .upval a from local r1
    .function leaf
      .upval a from upval u0
        GETUPVAL  r0 u0
        RETURN    r0 2
    .end
        CLOSURE   r0 leaf
        RETURN    r0 2
  .end
        LOADK     r0 #1
        LOADK     r1 #20
        CLOSURE   r2 sum             ; r1 opens first, then r0 below it
        CLOSURE   r3 bump            ; r0's upvalue, not the newest
        CLOSURE   r4 inner           ; r1's upvalue, the newest
        MOVE      r5 r3
        CALL      r5 1 1
        MOVE      r5 r4
        CALL      r5 1 2
        MOVE      r6 r2
        CALL      r6 1 2
        RETURN    r2 6
.end
.line 1
        CLOSURE   r0 make
        CALL      r0 1 6
.line 2
        MOVE      r5 r1
        CALL      r5 1 1
        MOVE      r5 r0
        CALL      r5 1 2
        MOVE      r6 r3
        CALL      r6 1 2
        RETURN    r4 4
)", 0, {"121", "221", "20"}},
    {"results wanted and given", R"(
.function none
        RETURN    r0 1
.end
.function three
  .params 1
        ADD       r1 r0 #1
        ADD       r2 r0 #2
        RETURN    r0 4
.end
.function open
  .params 1
        GETGLOBAL r1 "three"
        MOVE      r2 r0
        CALL      r1 2 0             ; all its results
        RETURN    r1 0               ; returned as they are
.end
.function tail
  .params 1
        GETGLOBAL r1 "three"
        MOVE      r2 r0
        TAILCALL  r1 2 0
        RETURN    r1 0
.end
.line 1
        CLOSURE   r0 none
        SETGLOBAL r0 "none"
        CLOSURE   r0 three
        SETGLOBAL r0 "three"
        CLOSURE   r0 open
        SETGLOBAL r0 "open"
        CLOSURE   r0 tail
        SETGLOBAL r0 "tail"
.line 2
        GETGLOBAL r0 "none"
        CALL      r0 1 3             ; two wanted, none given
        GETGLOBAL r2 "three"
        LOADK     r3 #10
        CALL      r2 2 2             ; one wanted of three
        GETGLOBAL r3 "tail"
        LOADK     r4 #30
        CALL      r3 2 3             ; two wanted of three, through a tail call
        GETGLOBAL r5 "open"
        LOADK     r6 #20
        CALL      r5 2 0
        RETURN    r0 0
)", 0, {"nil", "nil", "10", "30", "31", "20", "21", "22"}},
    {"one result to callers wanting none, one, three and all", R"(
.function one
  .params 1
        ADD       r0 r0 #1
        RETURN    r0 2
.end
.line 1
        CLOSURE   r0 one
        SETGLOBAL r0 "one"
.line 2
        GETGLOBAL r0 "one"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "one"
        LOADK     r1 #10
        CALL      r0 2 4
        GETGLOBAL r3 "one"
        LOADK     r4 #20
        CALL      r3 2 0
        RETURN    r0 0
)", 0, {"11", "nil", "nil", "21"}},
    {"numeric loops with converted operands", R"(
.line 1
        LOADK     r0 #0
        LOADK     r1 #-1
        LOADK     r2 "3"
        LOADK     r3 "1"
        JMP       test
.line 2
body:   ADD       r0 r0 r1
.line 3
test:   FORLOOP   r1 body
        RETURN    r0 3
)", 0, {"6", "3"}},
    {"a global read again by the same instruction as the globals change", R"(
.function read
        GETGLOBAL r0 "g"
        RETURN    r0 2
.end
.line 1
        CLOSURE   r0 read
        LOADK     r1 #1
        SETGLOBAL r1 "g"
        MOVE      r1 r0
        CALL      r1 1 2
        MOVE      r2 r0
        CALL      r2 1 2
.line 2
        GETGLOBAL r3 "grow"
        CALL      r3 1 1
        MOVE      r3 r0
        CALL      r3 1 2
.line 3
        LOADNIL   r4 r4
        SETGLOBAL r4 "g"
        MOVE      r4 r0
        CALL      r4 1 2
.line 4
        LOADK     r5 #2
        SETGLOBAL r5 "g"
        MOVE      r5 r0
        CALL      r5 1 2
        RETURN    r1 6
)", 0, {"1", "1", "1", "9", "2"}},
    {"keys joined just before the table access", R"(
.line 1
        NEWTABLE  r0
        LOADK     r1 "k"
        LOADK     r2 #7
        CONCAT    r1 r1 r2          ; into the empty table
        SETTABLE  r0 r1 #70
        LOADK     r1 "k"
        LOADK     r2 #7
        CONCAT    r1 r1 r2          ; read back
        GETTABLE  r1 r0 r1
.line 2
        GETGLOBAL r5 "obj"
        LOADK     r2 "x"
        LOADK     r3 ""
        CONCAT    r2 r2 r3
        GETTABLE  r2 r5 r2          ; through "__index"
        GETGLOBAL r5 "ud"
        LOADK     r3 "x"
        LOADK     r4 ""
        CONCAT    r3 r3 r4
        GETTABLE  r3 r5 r3          ; a userdata: no table to fetch from
.line 3
        GETGLOBAL r6 "sink"
        LOADK     r4 "a"
        LOADK     r5 #1
        CONCAT    r4 r4 r5
        SETTABLE  r6 r4 #3          ; through the newindex handler
        GETGLOBAL r4 "count"
        LOADK     r5 "k"
        LOADK     r6 "0123456789012345678901234567890123456789012345678901234567890123456789"
        CONCAT    r5 r5 r6          ; a long key: the general join
        SETTABLE  r0 r5 #71
        LOADK     r5 "k"
        LOADK     r6 "0123456789012345678901234567890123456789012345678901234567890123456789"
        CONCAT    r5 r5 r6
        GETTABLE  r5 r0 r5
        RETURN    r1 6
)", 0, {"70", "5", "5", "1", "71"}},
    {"a key joined from a table", R"(
.line 1
        NEWTABLE  r0
        GETGLOBAL r1 "obj"
        LOADK     r2 "k"
.line 5
        CONCAT    r1 r1 r2          ; a table has no text
        GETTABLE  r1 r0 r1
        RETURN    r1 2
)", ERR_CONCAT, {}},
    {"globals read through the globals' handler", R"(
.line 1
        GETGLOBAL r0 "undefined"
        GETGLOBAL r1 "obj"
        GETTABLE  r1 r1 "x"
        RETURN    r0 3
)", 0, {"9", "5"}},
};

TEST_F(FastPathTest, EveryProgramAnswersAlikeOnEveryPath) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome out = RunEveryWay(c.program);
        EXPECT_EQ(out.status, c.status);
        if (c.status == 0) {
            std::vector<std::string> results = out.results;
            results.pop_back();   // the index call count
            EXPECT_EQ(results, c.results);
        }
    }
}

// The line events with a line hook alone (dispatch through the marked op
// words and the jump tests) are those of the count hook's per-instruction
// rule, also when a jump stays on its line or lands on a marked word.
TEST_F(FastPathTest, LineEventsFollowTheLinesEveryWay) {
    const char* program = R"(
.line 1
        LOADK     r0 #0
        LOADK     r1 #-1
        LOADK     r2 #2
        LOADK     r3 #1
        JMP       test
.line 2
body:   ADD       r0 r0 r1
        EQ        0 r1 #1
        JMP       skip               ; a jump within line 2
.line 3
        ADD       r0 r0 #100
.line 2
skip:   ADD       r0 r0 #1
.line 4
test:   FORLOOP   r1 body
        RETURN    r0 2
)";
    const Outcome line = RunOnce(program, false, VL_HOOKMASK_LINE);
    EXPECT_EQ(line, RunOnce(program, true, VL_HOOKMASK_LINE));
    EXPECT_EQ(line.results[0], "106");
    // The first instruction after the hook was installed only sets the
    // hook up; i = 0: the EQ's jump stays on line 2; i = 1: the EQ skips
    // its JMP onto line 3; the loop's jump back starts line 2 every time.
    const std::vector<int> expected = {4, 2, 4, 2, 3, 2, 4, 2, 4};
    EXPECT_EQ(line.events, expected);
}

// A comparison that takes or skips its JMP answers the line test from the
// JMP's word: the same events as the general test of the jump, for a jump
// back on the test's own line, for a JMP on a line of its own (the word
// after it is marked, yet the test's skip stays on the test's line; a TEST,
// which tests its jump in the general way, alike), and without line
// information (a jump back is an event, on line 0).
TEST_F(FastPathTest, TestsTakeTheLineEventsOfTheirJumps) {
    // Two tests on line 2 whose JMPs lie on line 3: the first takes its
    // jump (r0 is 0, r1 nil), onto line 3; the second skips it (r0 is 1)
    // and stays on line 2, on a word marked as a line start after the JMP.
    const auto ownLineJmps = [](const std::string& taken, const std::string& skipped) {
        return R"(
.line 1
        LOADK     r0 #0
        LOADNIL   r1 r1
.line 2
        )" + taken + R"(
.line 3
        JMP       over
.line 2
        ADD       r0 r0 #10
.line 3
over:   ADD       r0 r0 #1
.line 2
        )" + skipped + R"(
.line 3
        JMP       done
.line 2
        ADD       r0 r0 #100
.line 4
done:   RETURN    r0 2
)";
    };
    struct JumpCase {
        const char* name;
        std::string program;
        std::string result;
        std::vector<int> events;
    };
    const JumpCase cases[] = {
        {"a jump back on the test's line", R"(
.line 1
        LOADK     r0 #0
.line 2
again:  ADD       r0 r0 #1
        LT        1 r0 #3
        JMP       again
.line 3
        RETURN    r0 2
)", "3", {2, 2, 2, 3}},
        {"a comparison's JMP on a line of its own", ownLineJmps("EQ        1 r0 #0", "EQ        1 r0 #5"), "101", {2, 3, 2, 4}},
        {"a TEST's JMP on a line of its own", ownLineJmps("TEST      r2 r1 0", "TEST      r2 r0 0"), "101", {2, 3, 2, 4}},
        {"no line information", R"(
.function count
  .params 1
again:  SUB       r0 r0 #1
        LT        1 #0 r0
        JMP       again
        RETURN    r0 2
.end
.line 1
        CLOSURE   r0 count
        LOADK     r1 #3
        CALL      r0 2 2
        RETURN    r0 2
)", "0", {0, 0, 0}},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome line = RunOnce(c.program.c_str(), false, VL_HOOKMASK_LINE);
        EXPECT_EQ(line, RunOnce(c.program.c_str(), true, VL_HOOKMASK_LINE));
        ASSERT_EQ(line.status, 0);
        EXPECT_EQ(line.results[0], c.result);
        EXPECT_EQ(line.events, c.events);
    }
}

}  // namespace
