/*
 * Exercises metatable handlers in the VM: finding them, remembering that they are absent,
 * following them for reads and writes, and calling them for arithmetic, comparison and
 * concatenation. Tests build tables and userdata through the C++ API, attach metatables by hand
 * and call the VM functions directly. The first fixture mostly uses tables and plain numbers as
 * handlers, so the lookup rules show without a call; the second adds native closures that copy
 * their arguments into the global gArgs. Operations expected to raise run inside Protected or
 * ProtectedCallCore, which return the error code. A handler call may move the stack, so slots read
 * afterwards are found again by offset.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vm_fixture.h"
#include "vm/arith.h"
#include "vm/call.h"
#include "vm/func.h"
#include "vm/meta.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace {

// The helpers here bypass handlers: Set and Raw touch only the table they are given, so a test can
// arrange a table that has "__newindex" and later see which table a write really reached.
class MetaTest : public vmtest::FreshVm {
protected:
    static vlValue Val(vlTable* t) {
        vlValue v;
        SetTable(&v, t);
        return v;
    }
    static vlValue Val(vlUserdata* u) {
        vlValue v;
        SetUserdata(&v, u);
        return v;
    }

    // TableSet returns the slot for the key, which the assignment then fills. The store also
    // clears the absence bits in the table's flags, so a handler added this way is seen by the
    // next lookup.
    void Set(vlTable* t, std::string_view key, const vlValue& v) {
        const vlValue k = Str(key);
        *TableSet(L, t, &k) = v;
    }
    // Returns a pointer into the table, or &vlAbsentValue when the key was never stored. Comparing
    // with that address tells a missing key from one whose value is nil.
    const vlValue* Raw(vlTable* t, std::string_view key) {
        const vlValue k = Str(key);
        return TableGet(t, &k);
    }

    // Gives t a metatable of its own and returns it.
    vlTable* GiveMeta(vlTable* t) {
        // A fresh metatable replaces the one NewTable supplied, so handlers stored in it affect
        // this table alone.
        vlTable* mt = NewTable(L, 0, 0);
        t->metatable = mt;
        return mt;
    }
    vlTable* GiveMeta(vlUserdata* u) {
        vlTable* mt = NewTable(L, 0, 0);
        u->metatable = mt;
        return mt;
    }

    // tables[0..count-1], each one's metatable handing `event` on to the next.
    std::vector<vlTable*> Chain(int count, const char* event) {
        // count tables give count - 1 links: Chain(101, ...) runs the second loop for i = 0 to 99
        // and needs 100 hops from front to back. The last table gets no handler, so the chain ends
        // there.
        std::vector<vlTable*> tables;
        for (int i = 0; i < count; i++) tables.push_back(NewTable(L, 0, 0));
        for (int i = 0; i + 1 < count; i++) Set(GiveMeta(tables[i]), event, Val(tables[i + 1]));
        return tables;
    }

    // The returned pointer is valid only until the stack moves. Tests that read the slot after a
    // handler call turn it into an offset from L->stack first.
    vlValue* Push(const vlValue& v) {
        vlValue* slot = L->top;
        *slot = v;
        IncrementTop(L);
        return slot;
    }

};

// ---------------------------------------------------------------------------
// Lookup and the absence cache

TEST_F(MetaTest, EventNamesAreInterned) {
    // This loop only proves that the interned strings match vlMetamethodNames. A name table out of
    // step with the enum would still pass, which is why three positions are compared with literal
    // names below.
    for (int e = 0; e < VL_NUM_METAMETHODS; e++) {
        ASSERT_NE(L->G->tmname[e], nullptr);
        EXPECT_EQ(std::string_view(L->G->tmname[e]->data(), L->G->tmname[e]->len), vlMetamethodNames[e]);
    }
    EXPECT_STREQ(vlMetamethodNames[VL_TM_SHL], "__lsh");
    EXPECT_STREQ(vlMetamethodNames[VL_TM_BNOT], "__not");
    EXPECT_STREQ(vlMetamethodNames[VL_TM_CALL], "__call");
}

TEST_F(MetaTest, GetMetamethodOnlyForTablesAndUserdata) {
    vlTable* t = NewTable(L, 0, 0);
    // Plain numbers serve as handlers because lookup returns whatever is stored under the event
    // name; whether it can be called matters only later.
    Set(GiveMeta(t), "__add", Num(5));
    vlUserdata* u = NewUserdata(L, 8);
    Set(GiveMeta(u), "__sub", Num(6));

    const vlValue tv = Val(t), uv = Val(u);
    EXPECT_EQ(GetMetamethod(L, &tv, VL_TM_ADD)->v.n, 5);
    EXPECT_EQ(GetMetamethod(L, &tv, VL_TM_SUB)->tt, VL_TNIL);
    EXPECT_EQ(GetMetamethod(L, &uv, VL_TM_SUB)->v.n, 6);

    const vlValue plain = Val(NewTable(L, 0, 0));   // default metatable
    EXPECT_EQ(GetMetamethod(L, &plain, VL_TM_ADD)->tt, VL_TNIL);
    vlValue nil;
    SetNil(&nil);
    const vlValue others[] = {nil, Num(1), Str("__add")};
    // A value that is neither table nor userdata yields the shared absent object itself, hence the
    // comparison by address. The string "__add" is included to show that its content plays no
    // part.
    for (const vlValue& o : others) EXPECT_EQ(GetMetamethod(L, &o, VL_TM_ADD), &vlAbsentValue);
}

TEST_F(MetaTest, AbsenceBitSetByFailedLookupClearedByStore) {
    vlTable* t = NewTable(L, 0, 0);
    vlTable* mt = GiveMeta(t);
    EXPECT_EQ(mt->flags, 255);   // a new table has no handlers
    // With flags at 255 each cached event counts as absent. An unrelated store resets them to 0,
    // so the next lookup has to search the table and can set its own bit.
    Set(mt, "unrelated", Num(1));
    EXPECT_EQ(mt->flags, 0);

    EXPECT_EQ(FastMetamethod(L, mt, VL_TM_EQ), nullptr);
    EXPECT_EQ(mt->flags, 1u << VL_TM_EQ);

    // A set bit answers without looking into the table.
    Set(mt, "__eq", Num(3));
    // Sets the bit by hand after the handler was stored, so that cache and table disagree. Getting
    // nullptr then proves the bit is consulted before the table.
    mt->flags = uint8_t(1u << VL_TM_EQ);
    EXPECT_EQ(FastMetamethod(L, mt, VL_TM_EQ), nullptr);

    // Any store clears the bits; the handler is then found.
    Set(mt, "other", Num(2));
    // The store under "other" has cleared the bit, so the search runs and finds the 3 stored
    // earlier. A successful lookup sets no bit, which leaves flags at 0.
    const vlValue* h = FastMetamethod(L, mt, VL_TM_EQ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->v.n, 3);
    EXPECT_EQ(mt->flags, 0);
}

TEST_F(MetaTest, IndexHandlerSetAfterAFailedLookupTakesEffect) {
    vlTable* t = NewTable(L, 0, 0);
    vlTable* mt = GiveMeta(t);
    // Clears the initial 255, so the "__index" bit checked after the first read must come from
    // that read and not from table creation.
    Set(mt, "unrelated", Num(0));
    const vlValue tv = Val(t), key = Str("x");

    EXPECT_EQ(GetTableValue(L, &tv, &key, 0), &vlAbsentValue);
    EXPECT_NE(mt->flags & (1u << VL_TM_INDEX), 0u);

    vlTable* u = NewTable(L, 0, 0);
    Set(u, "x", Num(7));
    // This store has to clear the bit left by the failed read. If the bit stayed set, the second
    // read would still report the key as absent instead of reaching u and finding 7.
    Set(mt, "__index", Val(u));
    const vlValue* r = GetTableValue(L, &tv, &key, 0);
    EXPECT_EQ(r->tt, VL_TNUMBER);
    EXPECT_EQ(r->v.n, 7);
}

// ---------------------------------------------------------------------------
// Reading through "__index"

TEST_F(MetaTest, IndexChainsThroughTables) {
    vlTable* t = NewTable(L, 0, 0);
    vlTable* u = NewTable(L, 0, 0);
    Set(GiveMeta(t), "__index", Val(u));
    Set(u, "x", Num(5));
    Set(t, "own", Num(1));
    Set(u, "own", Num(2));
    Set(t, "stored_nil", vlValue{});   // present key, nil value
    Set(u, "stored_nil", Num(3));

    const vlValue tv = Val(t);
    const vlValue x = Str("x"), own = Str("own"), storedNil = Str("stored_nil"), missing = Str("y");
    EXPECT_EQ(GetTableValue(L, &tv, &x, 0)->v.n, 5);
    EXPECT_EQ(GetTableValue(L, &tv, &own, 0)->v.n, 1);       // a raw value wins
    EXPECT_EQ(GetTableValue(L, &tv, &storedNil, 0)->v.n, 3); // a stored nil falls back
    EXPECT_EQ(GetTableValue(L, &tv, &missing, 0), &vlAbsentValue);
    // For keys that t itself lacks, the fallback entry point must agree with the full read: 5 from
    // u for "x", the absent value for "y".
    EXPECT_EQ(GetIndexFallback(L, &tv, &x, 0)->v.n, 5);
    EXPECT_EQ(GetIndexFallback(L, &tv, &missing, 0), &vlAbsentValue);

    // A table whose metatable has no "__index" ends in the absent value.
    const vlValue uv = Val(u);
    EXPECT_EQ(GetIndexFallback(L, &uv, &missing, 0), &vlAbsentValue);
}

TEST_F(MetaTest, IndexThroughUserdata) {
    vlUserdata* ud = NewUserdata(L, 0);
    vlTable* u = NewTable(L, 0, 0);
    Set(u, "x", Num(9));
    Set(GiveMeta(ud), "__index", Val(u));
    const vlValue udv = Val(ud), x = Str("x"), y = Str("y");
    EXPECT_EQ(GetTableValue(L, &udv, &x, 0)->v.n, 9);
    EXPECT_EQ(GetTableValue(L, &udv, &y, 0), &vlAbsentValue);
}

TEST_F(MetaTest, IndexingAValueWithoutHandlerRaisesTableNotFound) {
    const vlValue key = Str("x");
    // Covers a number, a string and a userdata without "__index" or "__newindex". Reading and
    // writing must both fail with the same code.
    const vlValue values[] = {Num(1), Str("s"), Val(NewUserdata(L, 0))};
    for (const vlValue& v : values) {
        EXPECT_EQ(Protected([&] { GetTableValue(L, &v, &key, 0); }), ERR_TABLEDECLA) << v.tt;
        EXPECT_STREQ(ErrorStringBuffer, "??{}");   // no script variable held it
        EXPECT_EQ(Protected([&] { SetTableValue(L, &v, &key, &key); }), ERR_TABLEDECLA) << v.tt;
    }
    // A chain that reaches such a value fails the same way.
    vlTable* t = NewTable(L, 0, 0);
    // t lacks "x", so the read moves on to the handler, the number 4. Indexing that number is what
    // raises the error.
    Set(GiveMeta(t), "__index", Num(4));
    const vlValue tv = Val(t);
    EXPECT_EQ(Protected([&] { GetTableValue(L, &tv, &key, 0); }), ERR_TABLEDECLA);
}

TEST_F(MetaTest, IndexChainHopLimit) {
    const vlValue key = Str("k");
    // 100 hops still read...
    std::vector<vlTable*> ok = Chain(101, "__index");
    Set(ok.back(), "k", Num(100));
    const vlValue okHead = Val(ok.front());
    // Protected returns the error code, so the result leaves the lambda through r. The ASSERT
    // stops the test before r is dereferenced if the read failed and left it null.
    const vlValue* r = nullptr;
    ASSERT_EQ(Protected([&] { r = GetTableValue(L, &okHead, &key, 0); }), 0);
    EXPECT_EQ(r->v.n, 100);

    // ...the 101st does not.
    std::vector<vlTable*> tooLong = Chain(102, "__index");
    Set(tooLong.back(), "k", Num(101));
    const vlValue longHead = Val(tooLong.front());
    EXPECT_EQ(Protected([&] { GetTableValue(L, &longHead, &key, 0); }), ERR_INTERNAL1);
    // Reads and writes that exceed the limit raise the same code; the buffer text tells them
    // apart, "#1" for this read and "#2" for the write.
    EXPECT_STREQ(ErrorStringBuffer, "#1");
}

TEST_F(MetaTest, IndexCyclesEndWithInternalLimit) {
    // No table in these loops holds "k", so no read can end early. The hop limit is what turns an
    // endless walk into an error.
    const vlValue key = Str("k");

    // A table whose "__index" table points back to the first.
    vlTable* a = NewTable(L, 0, 0);
    vlTable* b = NewTable(L, 0, 0);
    Set(GiveMeta(a), "__index", Val(b));
    Set(GiveMeta(b), "__index", Val(a));
    const vlValue av = Val(a);
    EXPECT_EQ(Protected([&] { GetTableValue(L, &av, &key, 0); }), ERR_INTERNAL1);
    // Entering through the fallback function must be bounded as well, not only the full read.
    EXPECT_EQ(Protected([&] { GetIndexFallback(L, &av, &key, 0); }), ERR_INTERNAL1);

    // Two userdata pointing at each other.
    vlUserdata* u1 = NewUserdata(L, 0);
    vlUserdata* u2 = NewUserdata(L, 0);
    Set(GiveMeta(u1), "__index", Val(u2));
    Set(GiveMeta(u2), "__index", Val(u1));
    const vlValue u1v = Val(u1);
    EXPECT_EQ(Protected([&] { GetTableValue(L, &u1v, &key, 0); }), ERR_INTERNAL1);

    // A metatable that is its own "__index".
    vlTable* s = NewTable(L, 0, 0);
    vlTable* smt = GiveMeta(s);
    // From s the first hop lands on smt, and each later hop leads from smt back to smt, the
    // shortest possible cycle.
    smt->metatable = smt;
    Set(smt, "__index", Val(smt));
    const vlValue sv = Val(s);
    EXPECT_EQ(Protected([&] { GetTableValue(L, &sv, &key, 0); }), ERR_INTERNAL1);
}

// ---------------------------------------------------------------------------
// Writing through "__newindex"

TEST_F(MetaTest, NewindexTableTakesMissingFieldsOnly) {
    vlTable* t = NewTable(L, 0, 0);
    vlTable* u = NewTable(L, 0, 0);
    Set(GiveMeta(t), "__newindex", Val(u));
    Set(t, "x", Num(1));

    const vlValue tv = Val(t), x = Str("x"), y = Str("y"), two = Num(2), three = Num(3);
    ASSERT_EQ(Protected([&] { SetTableValue(L, &tv, &x, &two); }), 0);
    EXPECT_EQ(Raw(t, "x")->v.n, 2);                 // existing field: written in place
    EXPECT_EQ(Raw(u, "x"), &vlAbsentValue);

    ASSERT_EQ(Protected([&] { SetTableValue(L, &tv, &y, &three); }), 0);
    EXPECT_EQ(Raw(u, "y")->v.n, 3);                 // missing field: handed on
    // Only the type is checked, because t may hold the key with a nil value after the write. For u
    // above, the address check is stricter: "x" must never have been stored there.
    EXPECT_EQ(Raw(t, "y")->tt, VL_TNIL);
}

TEST_F(MetaTest, SetTableValueWithoutHandlerStoresRaw) {
    vlTable* t = NewTable(L, 0, 0);
    const vlValue tv = Val(t), key = Str("x"), v = Num(8);
    ASSERT_EQ(Protected([&] { SetTableValue(L, &tv, &key, &v); }), 0);
    EXPECT_EQ(Raw(t, "x")->v.n, 8);

    // NaN does not compare equal even to itself, so a value stored under it could never be found
    // again. The raw store refuses it as a key.
    const vlValue nan = Num(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(Protected([&] { SetTableValue(L, &tv, &nan, &v); }), ERR_TABLEINDEX);
}

TEST_F(MetaTest, NewindexChainHopLimit) {
    const vlValue key = Str("k"), v = Num(1);
    // 100 hops still write...
    std::vector<vlTable*> ok = Chain(101, "__newindex");
    // No table in the chain holds "k", so the write is handed on 100 times and lands in the last
    // of the 101 tables.
    const vlValue okHead = Val(ok.front());
    ASSERT_EQ(Protected([&] { SetTableValue(L, &okHead, &key, &v); }), 0);
    EXPECT_EQ(Raw(ok.back(), "k")->v.n, 1);

    // ...the 101st does not.
    std::vector<vlTable*> tooLong = Chain(102, "__newindex");
    const vlValue longHead = Val(tooLong.front());
    EXPECT_EQ(Protected([&] { SetTableValue(L, &longHead, &key, &v); }), ERR_INTERNAL1);
    EXPECT_STREQ(ErrorStringBuffer, "#2");
    // The limit must strike before the write reaches table 102. The address check shows that not
    // even an empty slot was made there.
    EXPECT_EQ(Raw(tooLong.back(), "k"), &vlAbsentValue);
}

TEST_F(MetaTest, NewindexCyclesEndWithInternalLimit) {
    const vlValue key = Str("k"), v = Num(1);
    vlUserdata* u1 = NewUserdata(L, 0);
    vlUserdata* u2 = NewUserdata(L, 0);
    Set(GiveMeta(u1), "__newindex", Val(u2));
    Set(GiveMeta(u2), "__newindex", Val(u1));
    const vlValue u1v = Val(u1);
    EXPECT_EQ(Protected([&] { SetTableValue(L, &u1v, &key, &v); }), ERR_INTERNAL1);

    // A metatable that is its own "__newindex": every hop stores a new key
    // into the very table the handler slot lives in, which rehashes it.
    vlTable* s = NewTable(L, 0, 0);
    vlTable* smt = GiveMeta(s);
    smt->metatable = smt;
    // The first hop goes from s to smt and later hops stay on smt, so the write never finds a
    // table willing to keep the value and runs into the limit.
    Set(smt, "__newindex", Val(smt));
    const vlValue sv = Val(s);
    EXPECT_EQ(Protected([&] { SetTableValue(L, &sv, &key, &v); }), ERR_INTERNAL1);
}

// ---------------------------------------------------------------------------
// Handlers that are not functions, and handler selection

TEST_F(MetaTest, EqualityHandlerMustBeShared) {
    vlTable* shared = NewTable(L, 0, 0);
    vlTable* m1 = NewTable(L, 0, 0);
    vlTable* m2 = NewTable(L, 0, 0);
    vlTable* m3 = NewTable(L, 0, 0);
    vlTable* none = NewTable(L, 0, 0);
    // m1 and m2 hold the very same table object as handler, while m3 gets a different one. What
    // counts is the identity of the handler, not its content.
    Set(m1, "__eq", Val(shared));
    Set(m2, "__eq", Val(shared));
    Set(m3, "__eq", Val(NewTable(L, 0, 0)));
    // Clears the initial absence bits of this metatable, so the VL_TM_EQ bit tested further down
    // can only come from the failed equality lookup.
    Set(none, "other", Num(1));

    const vlValue* h = GetEqualityMetamethod(L, m1, m2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TableValue(h), shared);
    EXPECT_NE(GetEqualityMetamethod(L, m1, m1), nullptr);
    EXPECT_EQ(GetEqualityMetamethod(L, m1, m3), nullptr);
    EXPECT_EQ(GetEqualityMetamethod(L, m1, none), nullptr);
    EXPECT_NE(none->flags & (1u << VL_TM_EQ), 0u);
    EXPECT_EQ(GetEqualityMetamethod(L, none, m1), nullptr);

    // Different handlers: simply not equal, no error and no call.
    vlTable* a = NewTable(L, 0, 0);
    vlTable* b = NewTable(L, 0, 0);
    a->metatable = m1;
    b->metatable = m3;
    const vlValue av = Val(a), bv = Val(b);
    // Starting at -1 lets the later check for 0 prove that ValuesEqual delivered an answer.
    int eq = -1;
    ASSERT_EQ(Protected([&] { eq = ValuesEqual(L, &av, &bv); }), 0);
    EXPECT_EQ(eq, 0);
}

TEST_F(MetaTest, OrderNeedsTheSameHandlerOnBothSides) {
    vlTable* a = NewTable(L, 0, 0);
    vlTable* b = NewTable(L, 0, 0);
    Set(GiveMeta(a), "__lt", Num(1));
    Set(GiveMeta(b), "__lt", Num(2));
    vlTable* c = NewTable(L, 0, 0);
    const vlValue av = Val(a), bv = Val(b), cv = Val(c);
    // -1 means that no common handler was found, which keeps it apart from a real answer of 0 or
    // 1. Here the handlers are 1 and 2; in the next two lines one side has none.
    EXPECT_EQ(CallOrderMetamethod(L, &av, &bv, VL_TM_LT), -1);
    EXPECT_EQ(CallOrderMetamethod(L, &cv, &av, VL_TM_LT), -1);
    EXPECT_EQ(CallOrderMetamethod(L, &av, &cv, VL_TM_LT), -1);
    EXPECT_EQ(Protected([&] { LessThan(L, &av, &bv, 1); }), ERR_WRONGOP);
    // Neither table has "__le", so LessEqual falls back to "__lt", meets the same mismatch of 1
    // and 2 and raises as LessThan does.
    EXPECT_EQ(Protected([&] { LessEqual(L, &av, &bv); }), ERR_WRONGOP);
}

TEST_F(MetaTest, ArithHandlerMustBeAFunction) {
    vlTable* a = NewTable(L, 0, 0);
    Set(GiveMeta(a), "__add", Val(NewTable(L, 0, 0)));
    vlValue* ra = Push(vlValue{});
    const vlValue av = Val(a), one = Num(1);
    EXPECT_EQ(Protected([&] { Arith(L, ra, &av, &one, VL_TM_ADD); }), ERR_WRONGOP);
    EXPECT_EQ(Protected([&] { Arith(L, ra, &one, &av, VL_TM_ADD); }), ERR_WRONGOP);
    // 0 reports that no handler was called. The function itself raises nothing; Arith is what
    // turns the 0 into ERR_WRONGOP.
    EXPECT_EQ(CallBinaryMetamethod(L, &av, &one, ra, VL_TM_ADD), 0);

    // The first operand's handler, when present, hides the second's: here
    // the second has a function handler that must not be reached.
    vlTable* b = NewTable(L, 0, 0);
    vlNativeClosure* fn = NewNativeClosure(L, 0);
    fn->f = [](vlState*) { return 0; };
    vlValue fv;
    SetClosure(&fv, fn);
    Set(GiveMeta(b), "__add", fv);
    const vlValue bv = Val(b);
    // Selection stops at a's table handler although it cannot be called. Had the search gone on to
    // b, its closure would have run and the result would not be 0.
    EXPECT_EQ(CallBinaryMetamethod(L, &av, &bv, ra, VL_TM_ADD), 0);
    EXPECT_EQ(Protected([&] { Arith(L, ra, &av, &bv, VL_TM_ADD); }), ERR_WRONGOP);
}

// ---------------------------------------------------------------------------
// Handler functions, called through the call machinery.

std::vector<vlValue> gArgs;   // the arguments the last handler saw

// Copies the frame's slots from base up to top. Handlers must call this first: once a result is
// pushed it would be recorded as an argument too. The copies also stay readable after the stack
// has moved.
void RecordArgs(vlState* L) { gArgs.assign(L->base, L->top); }

int Returns42(vlState* L) {
    RecordArgs(L);
    // A handler leaves its result at L->top, raises top by one and returns 1 as the number of
    // results.
    SetNumber(L->top, 42);
    L->top++;
    return 1;
}
int ReturnsNothing(vlState* L) {
    RecordArgs(L);
    return 0;
}
int ReturnsZero(vlState* L) {
    RecordArgs(L);
    SetNumber(L->top, 0);
    L->top++;
    return 1;
}
int ReturnsEmptyString(vlState* L) {
    RecordArgs(L);
    SetString(L->top, InternString(L, "", 0));
    L->top++;
    return 1;
}
int GrowsTheStack(vlState* L) {
    RecordArgs(L);
    // Asking for 1000 more slots forces the reallocation while the operation that called the
    // handler is still under way. L->top is read again afterwards, so the result goes into the new
    // stack.
    CheckStack(L, 1000);   // moves the stack
    SetNumber(L->top, 7);
    L->top++;
    return 1;
}

// Adds handlers that can really be called. What they received is checked through gArgs after the
// operation has returned.
class MetaCallTest : public MetaTest {
protected:
    void SetUp() override {
        MetaTest::SetUp();
        // gArgs is global and outlives each test. Without this, a handler that never ran could go
        // unnoticed behind arguments left by an earlier test.
        gArgs.clear();
    }

    // Each call makes a new closure, so two calls with the same function give two different
    // handlers. Tests that need a shared handler must call this once and store the value twice.
    vlValue Fn(vlCFunction f) {
        vlNativeClosure* c = NewNativeClosure(L, 0);
        c->f = f;
        vlValue v;
        SetClosure(&v, c);
        return v;
    }
};

TEST_F(MetaCallTest, ArithUsesTheSecondOperandsHandlerWithOperandsAsGiven) {
    vlTable* t = NewTable(L, 0, 0);
    Set(GiveMeta(t), "__sub", Fn(Returns42));
    // The string "5" has no "__sub" handler and the table cannot be a number, so the handler comes
    // from the second operand. The string must still arrive first and unconverted.
    vlValue* b = Push(Str("5"));
    vlValue* c = Push(Val(t));
    vlValue* ra = Push(vlValue{});
    // The handler call may move the stack: positions are kept as offsets.
    const ptrdiff_t raAt = ra - L->stack, topBefore = L->top - L->stack;
    ASSERT_EQ(Protected([&] { Arith(L, ra, b, c, VL_TM_SUB); }), 0);
    EXPECT_EQ(L->stack[raAt].v.n, 42);
    ASSERT_EQ(gArgs.size(), 2u);
    EXPECT_EQ(gArgs[0].tt, VL_TSTRING);   // not converted
    EXPECT_EQ(gArgs[1].v.gc, t);
    // The handler and its arguments were pushed above the operands. Top must return to its old
    // place once the result is in its slot.
    EXPECT_EQ(L->top - L->stack, topBefore);
}

TEST_F(MetaCallTest, UnaryHandlersGetNilAsSecondOperand) {
    vlTable* t = NewTable(L, 0, 0);
    vlTable* mt = GiveMeta(t);
    Set(mt, "__unm", Fn(Returns42));
    Set(mt, "__not", Fn(ReturnsZero));
    // The handler calls may move the stack: positions are kept as offsets.
    const ptrdiff_t b = Push(Val(t)) - L->stack;
    const ptrdiff_t ra = Push(vlValue{}) - L->stack;
    // The operand is passed in both positions, so a nil in gArgs[1] shows that the second argument
    // is replaced for unary events and not just copied through.
    ASSERT_EQ(Protected([&] { Arith(L, L->stack + ra, L->stack + b, L->stack + b, VL_TM_UNM); }), 0);
    EXPECT_EQ(L->stack[ra].v.n, 42);
    ASSERT_EQ(gArgs.size(), 2u);
    EXPECT_EQ(gArgs[1].tt, VL_TNIL);
    ASSERT_EQ(Protected([&] { Arith(L, L->stack + ra, L->stack + b, L->stack + b, VL_TM_BNOT); }), 0);
    // The same slot held 42 from the first call, so reading 0 proves that the "__not" handler ran
    // and its result was stored.
    EXPECT_EQ(L->stack[ra].v.n, 0);
}

TEST_F(MetaCallTest, ResultSlotIsFoundAgainAfterTheStackMoved) {
    vlTable* t = NewTable(L, 0, 0);
    Set(GiveMeta(t), "__mul", Fn(GrowsTheStack));
    Push(Val(t));
    Push(Num(2));
    Push(vlValue{});
    // The three pushes fill base + 0 with the table, base + 1 with the number 2 and base + 2 with
    // the result slot.
    const ptrdiff_t raIndex = 2;
    const vlValue* oldStack = L->stack;
    ASSERT_EQ(Protected([&] { Arith(L, L->base + raIndex, L->base, L->base + 1, VL_TM_MUL); }), 0);
    // Guards the test itself: if the stack had not moved, the checks below would pass without
    // showing that the result slot was found again.
    EXPECT_NE(L->stack, oldStack);
    EXPECT_EQ(L->base[raIndex].tt, VL_TNUMBER);
    EXPECT_EQ(L->base[raIndex].v.n, 7);
}

TEST_F(MetaCallTest, ConcatHandlerGetsTheConvertedFirstOperand) {
    vlTable* t = NewTable(L, 0, 0);
    Set(GiveMeta(t), "__concat", Fn(Returns42));
    Push(Num(1));
    Push(Val(t));
    ASSERT_EQ(Protected([&] { ConcatValues(L, 2, 1); }), 0);
    ASSERT_EQ(gArgs.size(), 2u);
    ASSERT_EQ(gArgs[0].tt, VL_TSTRING);
    // Concatenation differs from arithmetic here: the number 1 reaches the handler as the string
    // "1". The result 42 then replaces the first operand at base[0].
    EXPECT_EQ(std::string_view(StrValue(&gArgs[0])->data()), "1");
    EXPECT_EQ(L->base[0].v.n, 42);
}

TEST_F(MetaCallTest, IndexFunctionReturningNothingGivesNil) {
    vlTable* t = NewTable(L, 0, 0);
    Set(GiveMeta(t), "__index", Fn(ReturnsNothing));
    vlValue* tv = Push(Val(t));
    const vlValue key = Str("x");
    const vlValue* r = nullptr;
    ASSERT_EQ(Protected([&] { r = GetTableValue(L, tv, &key, 0); }), 0);
    // A handler that ran and returned nothing gives a nil of its own, not the shared absent value,
    // so a caller can tell it from a plain miss.
    ASSERT_NE(r, &vlAbsentValue);
    EXPECT_EQ(r->tt, VL_TNIL);
    ASSERT_EQ(gArgs.size(), 2u);
    EXPECT_EQ(gArgs[0].v.gc, t);
    EXPECT_EQ(gArgs[1].v.gc, key.v.gc);
}

TEST_F(MetaCallTest, CodeReturnedByAHandlerIsNotDropped) {
    // The default host raises a command's code as the error of the call.
    vlTable* t = NewTable(L, 0, 0);
    vlTable* mt = GiveMeta(t);
    // 1055 is meant as an error code here, not as a number of results. It must come out as the
    // result of the protected call for both the read and the write.
    Set(mt, "__index", Fn([](vlState*) { return 1055; }));
    Set(mt, "__newindex", Fn([](vlState*) { return 1055; }));
    const vlValue tv = Val(t);
    const vlValue key = Str("x");
    // Unwinds out of the handler's frame, so the frames must be restored.
    auto restoring = [&](auto f) {
        // The lambda handed over captures nothing, so it can convert to a function pointer; the
        // real work travels as &f through the void pointer. f is a by-value parameter and lives
        // until the call returns. The top to restore is given as an offset.
        return ProtectedCallCore(L, [](vlState*, void* d) { (*static_cast<decltype(f)*>(d))(); }, &f,
                                 L->top - L->stack, 0);
    };
    EXPECT_EQ(restoring([&] { GetTableValue(L, &tv, &key, 0); }), 1055);
    EXPECT_EQ(restoring([&] { SetTableValue(L, &tv, &key, &key); }), 1055);
    // The handler's frame was active when the error was raised. Being back at base_ci shows that
    // it was unwound.
    EXPECT_EQ(L->ci, L->base_ci);
    EXPECT_EQ(LastErrorCode, 1055);
    // The code is kept in a global, so it is reset to keep it from leaking into later tests.
    LastErrorCode = 0;
}

TEST_F(MetaCallTest, NewindexFunctionGetsTableKeyAndValue) {
    vlTable* t = NewTable(L, 0, 0);
    Set(GiveMeta(t), "__newindex", Fn(ReturnsNothing));
    vlValue* tv = Push(Val(t));
    const vlValue key = Str("x"), v = Num(3);
    const ptrdiff_t topBefore = L->top - L->stack;   // the handler call may move the stack
    ASSERT_EQ(Protected([&] { SetTableValue(L, tv, &key, &v); }), 0);
    ASSERT_EQ(gArgs.size(), 3u);
    EXPECT_EQ(gArgs[2].v.n, 3);
    // With a function as handler the write is only reported to it. t itself must not receive the
    // value.
    EXPECT_EQ(Raw(t, "x")->tt, VL_TNIL);
    EXPECT_EQ(L->top - L->stack, topBefore);
}

TEST_F(MetaCallTest, SharedEqHandlerDecides) {
    // Each closure is created once and stored in both metatables below, because equality calls a
    // handler only when both sides have the same one.
    const vlValue zero = Fn(ReturnsZero), empty = Fn(ReturnsEmptyString);
    vlTable* a = NewTable(L, 0, 0);
    vlTable* b = NewTable(L, 0, 0);
    vlTable* ma = GiveMeta(a);
    vlTable* mb = GiveMeta(b);
    Push(empty);   // reachable across the collection checks of the handler calls
    // The handler calls may move the stack: positions are kept as offsets.
    const ptrdiff_t av = Push(Val(a)) - L->stack;
    const ptrdiff_t bv = Push(Val(b)) - L->stack;
    int eq = -1;

    Set(ma, "__eq", zero);
    Set(mb, "__eq", zero);
    ASSERT_EQ(Protected([&] { eq = ValuesEqual(L, L->stack + av, L->stack + bv); }), 0);
    EXPECT_EQ(eq, 0);

    Set(ma, "__eq", empty);   // any non-number result is true
    // Both metatables must change together. With only one replaced the handlers would differ, and
    // the answer would be 0 without any call.
    Set(mb, "__eq", empty);
    ASSERT_EQ(Protected([&] { eq = ValuesEqual(L, L->stack + av, L->stack + bv); }), 0);
    EXPECT_EQ(eq, 1);
}

TEST_F(MetaCallTest, LessEqualFallsBackToNegatedLessThan) {
    const vlValue lt = Fn(ReturnsZero);
    vlTable* a = NewTable(L, 0, 0);
    vlTable* b = NewTable(L, 0, 0);
    Set(GiveMeta(a), "__lt", lt);
    Set(GiveMeta(b), "__lt", lt);
    // Plain pointers are enough here, since these slots are not read again after the call.
    vlValue* av = Push(Val(a));
    vlValue* bv = Push(Val(b));
    int le = -1;
    ASSERT_EQ(Protected([&] { le = LessEqual(L, av, bv); }), 0);
    // a <= b is worked out as not (b < a). The handler returns 0 for b < a, so the negated answer
    // is 1, and the recorded arguments confirm the swapped order.
    EXPECT_EQ(le, 1);
    ASSERT_EQ(gArgs.size(), 2u);
    EXPECT_EQ(gArgs[0].v.gc, b);   // __lt(b, a)
    EXPECT_EQ(gArgs[1].v.gc, a);
}

}  // namespace
