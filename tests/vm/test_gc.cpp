// Garbage collector: what is freed and what survives, weak tables, dead
// keys, finalisers with resurrection and errors, closing the VM, the pool
// pages' sweep against the object list's, the resizing after a collection
// and the threshold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "call_test_util.h"
#include "vm/gc.h"
#include "vm/meta.h"
#include "vm/vmapi.h"
#include "vm/vstring.h"

namespace {

using calltest::VmTest;

// Whether an object is still on one of the collector's lists. Only
// addresses are compared, so freed objects are never read.
bool OnList(vlGCHeader* list, const void* o) {
    for (; list != nullptr; list = list->next) {
        if (list == o) return true;
    }
    return false;
}

bool IsLive(vlState* L, const void* o) {
    vlGlobalState* g = L->G;
    if (OnList(g->rootgc, o) || OnList(g->rootudata, o) || OnList(g->tmudata, o)) return true;
    if (OnList(g->permanent, o) || vmtest::PermanentOnPage(L, o)) return true;
    if (vmtest::RecordedByPage(L, o)) return true;
    for (int i = 0; i < g->strt.size; i++) {
        if (g->strt.slots[i] != 0 && StringInSlot(g->strt.slots[i]) == o) return true;
    }
    return false;
}

// Finaliser bookkeeping shared with the native handlers.
struct FinalizerLog {
    std::vector<void*> calls;   // the userdata each handler call received
    int failOn = -1;            // call index that raises
};
FinalizerLog gLog;

int RecordingFinalizer(vlState* L) {
    gLog.calls.push_back(UserdataValue(L->base));
    if (int(gLog.calls.size()) - 1 == gLog.failOn) return ERR_WRONGUSAGE;
    return 0;
}

// Stores its userdata in the global "saved": the object comes back to life.
int ResurrectingFinalizer(vlState* L) {
    gLog.calls.push_back(UserdataValue(L->base));
    vlValue key;
    SetString(&key, InternText(L, "saved"));
    *TableSet(L, TableValue(&L->globals), &key) = *L->base;
    return 0;
}

struct ThresholdSeen {
    uint64_t threshold = 0;
    uint64_t nblocks = 0;
};
ThresholdSeen gSeen;

int ThresholdFinalizer(vlState* L) {
    gSeen.threshold = L->G->GCthreshold;
    gSeen.nblocks = L->G->nblocks;
    return 0;
}

class GcTest : public VmTest {
protected:
    void SetUp() override {
        gLog = FinalizerLog{};
        VmTest::SetUp();
    }

    int Collect() { return Protected([&] { RunCollection(L); }); }

    // Every string of the string table is reached from the slot where its
    // lookup begins without a free slot in between, and the count is right.
    void ExpectEveryStringFromItsSlot() {
        const vlStringTable& tb = L->G->strt;
        const uint32_t mask = uint32_t(tb.size - 1);
        uint32_t counted = 0;
        for (uint32_t i = 0; i <= mask; i++) {
            if (tb.slots[i] == 0) continue;
            counted++;
            const vlString* s = StringInSlot(tb.slots[i]);
            EXPECT_EQ(tb.slots[i] & ~VL_STRING_ADDRESS_MASK, StringSlotTag(s->hash));
            for (uint32_t j = StringHomeSlot(&tb, s->hash); j != i; j = (j + 1) & mask)
                EXPECT_NE(tb.slots[j], 0u) << "a free slot before string " << i;
        }
        EXPECT_EQ(counted, tb.nuse);
    }

    // A fresh table that nothing refers to yet.
    vlTable* Fresh() { return NewTable(L, 0, 0); }

    static vlValue TableVal(vlTable* t) {
        vlValue v;
        SetTable(&v, t);
        return v;
    }

    void SetField(vlTable* t, const vlValue& k, const vlValue& v) { *TableSet(L, t, &k) = v; }
    const vlValue* Field(vlTable* t, const vlValue& k) { return TableGet(t, &k); }

    // A metatable holding one field (anchored by whatever uses it).
    vlTable* MetaWith(vlString* name, const vlValue& v) {
        vlTable* mt = NewTable(L, 0, 0);
        vlValue k;
        SetString(&k, name);
        SetField(mt, k, v);
        return mt;
    }

    vlTable* WeakTable(const char* mode) {
        vlTable* t = NewTable(L, 0, 2);
        Anchor(TableVal(t));
        t->metatable = MetaWith(L->G->tmname[VL_TM_MODE], Str(mode));
        return t;
    }

    // An unanchored userdata whose "__gc" handler is f.
    vlUserdata* Finalizable(vlCFunction f, size_t size = 16) {
        vlUserdata* u = NewUserdata(L, size);
        u->metatable = MetaWith(L->G->tmname[VL_TM_GC], Native(f));
        return u;
    }
};

// ---------------------------------------------------------------------------
// Reachability

TEST_F(GcTest, UnreachableObjectsAreFreedAndReachableOnesKept) {
    // What the roots reach: the registry, the globals, a thread's stack
    // and globals, a userdata's metatable, a closure's upvalues, a native
    // function without upvalues.
    vlTable* kept = Fresh();
    Anchor(TableVal(kept));
    SetField(kept, Num(1), Str("kept string"));
    vlTable* viaGlobal = Fresh();
    SetGlobal("g", TableVal(viaGlobal));
    vmNewThread(L);                                // pushed on the stack
    vlState* thread = ThreadValue(L->top - 1);
    vlTable* onThreadStack = Fresh();
    SetTable(thread->top++, onThreadStack);
    vlTable* udMeta = Fresh();
    vlUserdata* ud = NewUserdata(L, 8);
    ud->metatable = udMeta;
    SetField(kept, Num(2), [&] { vlValue v; SetUserdata(&v, ud); return v; }());
    vlNativeClosure* nc = NewNativeClosure(L, 1);
    vlTable* inUpvalue = Fresh();
    SetTable(&nc->upvalue()[0], inUpvalue);
    SetField(kept, Num(3), [&] { vlValue v; SetClosure(&v, nc); return v; }());
    vlNativeClosure* bare = NewNativeClosure(L, 0);   // marked without being traversed
    SetField(kept, Num(4), [&] { vlValue v; SetClosure(&v, bare); return v; }());
    ASSERT_EQ(Collect(), 0);
    const uint64_t keptBytes = L->G->nblocks;

    // Garbage of every kind.
    std::vector<void*> garbage;
    for (int i = 0; i < 20; i++) garbage.push_back(Fresh());
    garbage.push_back(InternText(L, "garbage string"));
    garbage.push_back(NewUserdata(L, 100));
    garbage.push_back(NewNativeClosure(L, 2));
    garbage.push_back(NewNativeClosure(L, 0));
    vmNewThread(L);
    garbage.push_back(ThreadValue(--L->top));
    vlTable* weak = NewTable(L, 0, 0);             // an unreachable weak table
    weak->metatable = MetaWith(L->G->tmname[VL_TM_MODE], Str("kv"));
    garbage.push_back(weak);
    garbage.push_back(weak->metatable);
    ASSERT_GT(L->G->nblocks, keptBytes);

    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(L->G->nblocks, keptBytes);
    for (void* o : garbage) EXPECT_FALSE(IsLive(L, o));
    for (const void* o : {static_cast<const void*>(kept), static_cast<const void*>(viaGlobal),
                          static_cast<const void*>(thread), static_cast<const void*>(onThreadStack),
                          static_cast<const void*>(udMeta), static_cast<const void*>(ud),
                          static_cast<const void*>(nc), static_cast<const void*>(bare),
                          static_cast<const void*>(inUpvalue)}) {
        EXPECT_TRUE(IsLive(L, o));
    }
    EXPECT_EQ(std::string(StrValue(Field(kept, Num(1)))->data()), "kept string");
    // Between collections no reached mark is left anywhere.
    for (vlGCHeader* o = L->G->rootgc; o != nullptr; o = o->next) EXPECT_EQ(o->marks & VL_MARK_REACHED, 0);
    EXPECT_EQ(L->marks & VL_MARK_REACHED, 0);
    for (const vlPoolClass& c : L->G->pool->cls) {
        for (vlPoolPage* page = c.all; page != nullptr; page = page->allNext) {
            for (uint64_t word : page->reached) EXPECT_EQ(word, 0u);
        }
    }
}

TEST_F(GcTest, StaleSlotsAboveTheTopAreClearedAndKeepNothing) {
    vlTable* stale = Fresh();
    SetTable(L->top + 3, stale);                   // within the frame's limit
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(L->top[3].tt, VL_TNIL);
    EXPECT_FALSE(IsLive(L, stale));
}

// The script keeps values only in registers of suspended frames and in an
// upvalue that is open during the collection and closed after it.
//
//   function outer()
//     local t = {x = {n = 42}}; local u = {m = 7}
//     local function inner() return t.x end
//     mid()                      -- collects while outer waits
//     return inner().n, u.m, inner
//   end
//   local a, b, f = outer(); collect(); return a, b, f().n
TEST_F(GcTest, SuspendedFramesAndUpvaluesKeepTheirValues) {
    SetGlobal("collect", Native([](vlState* S) -> int {
                  RunCollection(S);
                  return 0;
              }));
    const vlValue main = Script(R"(
.function outer
  .function inner
    .upval t from local r0
    GETUPVAL r0 u0
    GETTABLE r0 r0 "x"
    RETURN   r0 2
  .end
  .function mid
    GETGLOBAL r0 "collect"
    CALL      r0 1 1
    RETURN    r0 1
  .end
  NEWTABLE r0
  NEWTABLE r1
  SETTABLE r1 "n" #42
  SETTABLE r0 "x" r1
  NEWTABLE r2
  SETTABLE r2 "m" #7
  CLOSURE  r1 inner
  CLOSURE  r3 mid
  CALL     r3 1 1
  MOVE     r3 r1
  CALL     r3 1 2
  GETTABLE r3 r3 "n"
  GETTABLE r4 r2 "m"
  MOVE     r5 r1
  RETURN   r3 4
.end
  CLOSURE   r0 outer
  CALL      r0 1 4
  GETGLOBAL r3 "collect"
  CALL      r3 1 1
  MOVE      r3 r2
  CALL      r3 1 2
  GETTABLE  r3 r3 "n"
  RETURN    r0 5
)");
    vlValue* f = Push(main);
    const ptrdiff_t at = SaveStack(L, f);
    ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, at), 4); }), 0);
    const vlValue* r = RestoreStack(L, at);
    EXPECT_EQ(r[0].v.n, 42);
    EXPECT_EQ(r[1].v.n, 7);
    EXPECT_EQ(r[2].tt, VL_TFUNCTION);
    EXPECT_EQ(r[3].v.n, 42);
}

// A closure shares an open upvalue of a thread that is then dropped: the
// table in the thread's slot is reached through that closure alone, and
// it is still there (with its field) once the thread's end closes the
// upvalue and new tables have taken every freed slot.
TEST_F(GcTest, AnOpenUpvalueOfADroppedThreadKeepsItsValue) {
    vmNewThread(L);
    vlState* thread = ThreadValue(L->top - 1);
    vlTable* held = NewTable(L, 0, 0);
    SetTable(thread->top++, held);
    SetNumber(TableSetInt(L, held, 1), 42);
    vlScriptClosure* sharer = NewScriptClosure(L, 1, &L->globals);
    sharer->upvals()[0] = FindUpvalue(thread, thread->top - 1);
    SetClosure(L->top - 1, sharer);   // in the thread's place: the thread is garbage
    RunCollection(L);
    for (int i = 0; i < 2000; i++) SetNumber(TableSetInt(L, NewTable(L, 0, 0), 1), -1);
    RunCollection(L);
    vlUpvalue* uv = sharer->upvals()[0];
    ASSERT_EQ(uv->v, &uv->value);
    ASSERT_EQ(uv->value.tt, VL_TTABLE);
    EXPECT_EQ(TableValue(&uv->value), held);
    EXPECT_EQ(TableGetInt(held, 1)->v.n, 42);
}

// One table holding 20 000 tables, each with a table of its own: marking
// has them all pending at once, many times the first size of its stack,
// which grows while objects are on it. Every table stays, with its field,
// in this collection and the next (which starts from the kept stack), and
// the garbage made between them goes.
TEST_F(GcTest, AWideHeapGrowsTheMarkingStackAndKeepsEveryTable) {
    constexpr int kTables = 20000;
    const vlValue key = Num(0);
    vlTable* wide = NewTable(L, kTables, 0);
    Anchor(TableVal(wide));
    for (int i = 1; i <= kTables; i++) {
        vlTable* t = NewTable(L, 1, 0);
        SetTable(TableSetInt(L, wide, i), t);
        vlTable* inner = NewTable(L, 0, 1);
        SetTable(TableSetInt(L, t, 1), inner);
        SetNumber(TableSet(L, inner, &key), i);
    }
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(Collect(), 0);
        const uint64_t live = L->G->nblocks;
        std::vector<void*> garbage;
        for (int i = 0; i < 50; i++) garbage.push_back(Fresh());
        ASSERT_EQ(Collect(), 0);
        EXPECT_EQ(L->G->nblocks, live);
        for (void* o : garbage) EXPECT_FALSE(IsLive(L, o));
        for (int i = 1; i <= kTables; i++) {
            vlTable* inner = TableValue(TableGetInt(TableValue(TableGetInt(wide, i)), 1));
            ASSERT_EQ(Field(inner, key)->v.n, i) << i;
        }
    }
}

// A loop that makes a table and a new string per step: the collection
// checks at NEWTABLE and CONCAT keep the heap near its live size.
TEST_F(GcTest, GarbageOfARunningScriptIsCollectedAsItRuns) {
    const vlValue main = Script(R"(
  LOADK    r0 #0
  LOADK    r1 #5000
  LOADK    r2 #1
  JMP      test
body:
  NEWTABLE r5
  LOADK    r3 "s"
  MOVE     r4 r0
  CONCAT   r6 r3 r4
  SETTABLE r5 "x" r6
test:
  FORLOOP  r0 body
  RETURN   r0 1
)");
    ASSERT_EQ(Collect(), 0);
    const uint64_t before = L->G->nblocks;
    vlValue* f = Push(main);
    const ptrdiff_t at = SaveStack(L, f);
    ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, at), 0); }), 0);
    // Without collections: 5000 tables and strings, several hundred KB,
    // and a string table of 8192 buckets.
    EXPECT_LT(L->G->nblocks, 2 * before + 64 * 1024);
    EXPECT_LE(L->G->strt.size, 512);
}

// ---------------------------------------------------------------------------
// Weak tables

TEST_F(GcTest, WeakTablesLoseTheEntriesOfUnreachedObjects) {
    struct Case {
        const char* mode;
        bool weakKeys, weakValues;
    } cases[] = {{"k", true, false}, {"v", false, true}, {"kv", true, true}, {"", false, false}};
    vlTable* anchored = Fresh();
    Anchor(TableVal(anchored));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        vlTable* w = WeakTable(c.mode);
        vlTable* objKey = Fresh();
        vlTable* objVal = Fresh();
        vlTable* valOfString = Fresh();
        vlTable* keyOfNumber = Fresh();
        vlTable* inArray = Fresh();
        SetField(w, TableVal(objKey), TableVal(objVal));
        SetField(w, Str("skey"), TableVal(valOfString));
        SetField(w, TableVal(keyOfNumber), Num(7));
        SetField(w, Str("alive"), TableVal(anchored));
        // A string made here and held by the weak table only.
        SetField(w, TableVal(anchored), Str("only in the weak table " + std::string(c.mode)));
        SetTable(TableSetInt(L, w, 1), inArray);
        ASSERT_EQ(Collect(), 0);

        EXPECT_EQ(Field(w, TableVal(objKey))->tt == VL_TTABLE, !c.weakKeys && !c.weakValues);
        EXPECT_EQ(Field(w, Str("skey"))->tt == VL_TTABLE, !c.weakValues);
        EXPECT_EQ(Field(w, TableVal(keyOfNumber))->tt == VL_TNUMBER, !c.weakKeys);
        EXPECT_EQ(TableGetInt(w, 1)->tt == VL_TTABLE, !c.weakValues);
        // A strong key or value is marked even when its entry goes.
        EXPECT_EQ(IsLive(L, objKey), !c.weakKeys);
        EXPECT_EQ(IsLive(L, objVal), !c.weakValues);
        EXPECT_EQ(IsLive(L, valOfString), !c.weakValues);
        EXPECT_EQ(IsLive(L, keyOfNumber), !c.weakKeys);
        EXPECT_EQ(IsLive(L, inArray), !c.weakValues);
        // Reached objects and strings always stay.
        EXPECT_EQ(TableValue(Field(w, Str("alive"))), anchored);
        const vlValue* s = Field(w, TableVal(anchored));
        ASSERT_EQ(s->tt, VL_TSTRING);
        EXPECT_EQ(std::string(StrValue(s)->data()), "only in the weak table " + std::string(c.mode));
    }
}

TEST_F(GcTest, StringKeysOfWeakKeyTablesStay) {
    vlTable* w = WeakTable("k");
    for (int i = 0; i < 5; i++) SetField(w, Str("key" + std::to_string(i)), Num(i));
    ASSERT_EQ(Collect(), 0);
    ASSERT_EQ(Collect(), 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(Field(w, Str("key" + std::to_string(i)))->v.n, i);
}

TEST_F(GcTest, DeadKeysStayUntilTheNextRehash) {
    vlTable* w = WeakTable("k");
    vlTable* key = Fresh();
    SetField(w, TableVal(key), Num(1));
    SetField(w, Str("s"), Num(2));
    ASSERT_EQ(Collect(), 0);
    ASSERT_FALSE(IsLive(L, key));

    auto deadKeys = [&] {
        int n = 0;
        for (int i = 0; i < SizeNode(w); i++) {
            if (w->node[i].key.tt == VL_TNONE) {
                EXPECT_EQ(w->node[i].value.tt, VL_TNIL);
                n++;
            }
        }
        return n;
    };
    EXPECT_EQ(deadKeys(), 1);
    // The dead entry is invisible to traversal and lookups.
    vlValue it[2];
    SetNil(&it[0]);
    ASSERT_EQ(TableNext(L, w, it), 1);
    EXPECT_EQ(it[0].v.gc, Str("s").v.gc);
    EXPECT_EQ(TableNext(L, w, it), 0);

    // Filling the table until it rehashes drops the dead node.
    const int size = SizeNode(w);
    for (int i = 0; i < size; i++) SetField(w, Num(100 + i), Num(i));
    EXPECT_GT(SizeNode(w), size);
    EXPECT_EQ(deadKeys(), 0);
    EXPECT_EQ(Field(w, Str("s"))->v.n, 2);
}

// ---------------------------------------------------------------------------
// Finalisers

TEST_F(GcTest, FinalizerRunsOnceAndResurrectionKeepsTheObject) {
    vlUserdata* plain = Finalizable(RecordingFinalizer);
    vlUserdata* back = Finalizable(ResurrectingFinalizer);
    vlUserdata* noHandler = NewUserdata(L, 16);

    // First collection: both handlers run (newest first); the objects
    // outlive it, the one without a handler does not.
    ASSERT_EQ(Collect(), 0);
    ASSERT_EQ(gLog.calls.size(), 2u);
    EXPECT_EQ(gLog.calls[0], back);
    EXPECT_EQ(gLog.calls[1], plain);
    EXPECT_TRUE(IsLive(L, plain));
    EXPECT_TRUE(IsLive(L, back));
    EXPECT_FALSE(IsLive(L, noHandler));
    EXPECT_EQ(L->G->tmudata, nullptr);
    const vlValue saved = Str("saved");
    EXPECT_EQ(TableGet(TableValue(&L->globals), &saved)->v.gc, back);

    // Second collection: the unreached one is freed, the resurrected one
    // stays; no handler runs again.
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(gLog.calls.size(), 2u);
    EXPECT_FALSE(IsLive(L, plain));
    EXPECT_TRUE(IsLive(L, back));

    // Unreached again: freed without another call.
    SetGlobal("saved", Nil());
    const uint64_t before = L->G->nblocks;
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(gLog.calls.size(), 2u);
    EXPECT_FALSE(IsLive(L, back));
    EXPECT_LE(L->G->nblocks, before - (sizeof(vlUserdata) + 16));
}

TEST_F(GcTest, FinalizerErrorStopsNoOtherFinalizer) {
    vlUserdata* second = Finalizable(RecordingFinalizer);
    vlUserdata* first = Finalizable(RecordingFinalizer);   // newest: finalised first
    gLog.failOn = 0;
    // The first handler's error comes out once both have run.
    EXPECT_EQ(Collect(), ERR_WRONGUSAGE);
    ASSERT_EQ(gLog.calls.size(), 2u);
    EXPECT_EQ(gLog.calls[0], first);
    EXPECT_EQ(gLog.calls[1], second);
    EXPECT_EQ(L->G->tmudata, nullptr);
    EXPECT_EQ(L->G->callingFinalizers, 0);

    ASSERT_EQ(Collect(), 0);
    EXPECT_FALSE(IsLive(L, first));                // their handlers ran: freed now
    EXPECT_FALSE(IsLive(L, second));
    EXPECT_EQ(gLog.calls.size(), 2u);
}

// Finalisers that succeed ('g'), raise ('b') or allocate a finalisable
// object and collect inside their own run ('a'), in every order: each runs
// once and to its end, none inside another, an error stops no other, and
// the objects the allocating ones made are finalised in the same run.
std::string gKinds;                    // the kind of each object, by its first byte
std::vector<std::string> gEvents;      // "<kind><n> start" / "<kind><n> end"
vlTable* gKindMeta = nullptr;

int KindFinalizer(vlState* L) {
    auto* u = static_cast<vlUserdata*>(UserdataValue(L->base));
    const int n = *static_cast<const uint8_t*>(u->data());
    const char kind = gKinds[size_t(n)];
    const std::string name = std::string(1, kind) + std::to_string(n);
    gEvents.push_back(name + " start");
    if (kind == 'b') RaiseError(L, ERR_WRONGUSAGE);
    if (kind == 'a') {
        // A new finalisable object that nothing keeps, then a collection
        // due while this handler runs.
        vlUserdata* made = NewUserdata(L, 1);
        made->metatable = gKindMeta;
        *static_cast<uint8_t*>(made->data()) = uint8_t(gKinds.size());
        gKinds += 'g';
        RunCollection(L);
    }
    gEvents.push_back(name + " end");
    return 0;
}

TEST_F(GcTest, FinalizersNeverRunNestedAndEachRunsToItsEnd) {
    const char* const orders[] = {"ggba", "abgg", "baab", "aaaa", "bbgb", "agba", "b", "a"};
    for (const char* order : orders) {
        SCOPED_TRACE(order);
        gKinds = order;
        gEvents.clear();
        gKindMeta = MetaWith(L->G->tmname[VL_TM_GC], Native(KindFinalizer));
        Anchor(TableVal(gKindMeta));
        // Made last first, so that they are finalised in the order written.
        for (int i = int(gKinds.size()) - 1; i >= 0; i--) {
            vlUserdata* u = NewUserdata(L, 1);
            u->metatable = gKindMeta;
            *static_cast<uint8_t*>(u->data()) = uint8_t(i);
        }
        const bool fails = std::string(order).find('b') != std::string::npos;
        EXPECT_EQ(Collect(), fails ? ERR_WRONGUSAGE : 0);
        // Every object's handler ran once, each start followed by its own
        // end (or, for a raising one, by the next start).
        std::vector<std::string> expected;
        for (size_t n = 0; n < gKinds.size(); n++) {
            const std::string name = std::string(1, gKinds[n]) + std::to_string(n);
            expected.push_back(name + " start");
            if (gKinds[n] != 'b') expected.push_back(name + " end");
        }
        std::vector<std::string> seen = gEvents;
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
        for (size_t i = 0; i < gEvents.size(); i++) {
            if (gEvents[i].ends_with(" start") && gEvents[i][0] != 'b') {
                ASSERT_LT(i + 1, gEvents.size());
                EXPECT_EQ(gEvents[i + 1], gEvents[i].substr(0, gEvents[i].size() - 6) + " end");
            }
        }
        EXPECT_EQ(L->G->tmudata, nullptr);
        EXPECT_EQ(L->G->callingFinalizers, 0);
        ASSERT_EQ(Collect(), 0);
        EXPECT_EQ(gEvents.size(), seen.size()) << "no handler runs twice";
    }
    gKindMeta = nullptr;
}

// An allocator that counts the live bytes and can refuse every request.
struct CountingAlloc {
    size_t live = 0;
    bool failAll = false;
};

void* CountingAllocFn(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* c = static_cast<CountingAlloc*>(ud);
    if (newSize == 0) {
        std::free(block);
        c->live -= oldSize;
        return nullptr;
    }
    if (c->failAll) return nullptr;
    void* nb = std::realloc(block, newSize);
    if (nb != nullptr) c->live = c->live - oldSize + newSize;
    return nb;
}

struct AllocGuard {
    CountingAlloc counter;
    AllocGuard() { SetAllocFunction(CountingAllocFn, &counter); }
    ~AllocGuard() { SetAllocFunction(nullptr, nullptr); }
};

TEST(GcClose, CloseRunsEveryFinalizerDespiteErrorsAndFreesEverything) {
    vmtest::ResetVmProcessState();
    AllocGuard guard;
    vlState* L = vmOpen();
    ASSERT_NE(L, nullptr);
    gLog = FinalizerLog{};
    gLog.failOn = 1;
    vlNativeClosure* h = NewNativeClosure(L, 0);
    h->f = RecordingFinalizer;
    vlTable* mt = NewTable(L, 0, 0);
    vlValue k, v;
    SetString(&k, L->G->tmname[VL_TM_GC]);
    SetClosure(&v, h);
    *TableSet(L, mt, &k) = v;
    std::vector<void*> made;
    for (int i = 0; i < 4; i++) {
        vlUserdata* u = NewUserdata(L, 8);
        u->metatable = mt;
        made.push_back(u);
        // Reachable from the registry: only closing finalises them.
        SetUserdata(TableSetInt(L, TableValue(&L->G->registry), 100 + i), u);
    }
    vmClose(L);
    ASSERT_EQ(gLog.calls.size(), 4u);
    // Newest first; the second handler raised and the others still ran.
    for (int i = 0; i < 4; i++) EXPECT_EQ(gLog.calls[size_t(i)], made[size_t(3 - i)]);
    EXPECT_EQ(guard.counter.live, 0u);
    vmtest::ResetVmProcessState();
}

// The same heap, collected by the pool's pages and by the object list (a
// test allocator keeps every object on the list): tables in cycles, small
// closures and closures too large for the pool, closed upvalues, weak
// tables, and a dropped thread whose open upvalue a live closure shares.
// The bytes in use after every collection, and what the weak tables and
// the shared upvalue hold, come out the same both ways.
struct HeapTrace {
    std::vector<uint64_t> bytes;
    std::vector<int> weakEntries;
    double sharedValue = 0;
};

int CountEntries(vlTable* t) {
    int n = 0;
    for (int i = 0; i < SizeNode(t); i++) n += t->node[i].value.tt != VL_TNIL;
    return n;
}

HeapTrace CollectMixedHeap(vlState* L) {
    HeapTrace trace;
    vlTable* root = NewTable(L, 0, 0);
    SetTable(TableSetInt(L, TableValue(&L->G->registry), 100), root);
    vlTable* weak = NewTable(L, 0, 4);
    SetTable(TableSetInt(L, root, 1), weak);
    weak->metatable = NewTable(L, 0, 0);
    vlValue k, v;
    SetString(&k, L->G->tmname[VL_TM_MODE]);
    SetString(&v, InternText(L, "k"));
    *TableSet(L, weak->metatable, &k) = v;

    // A thread's open upvalue, shared by a closure that outlives the thread.
    vmNewThread(L);
    vlState* thread = ThreadValue(L->top - 1);
    SetNumber(thread->top++, 42);
    vlScriptClosure* sharer = NewScriptClosure(L, 1, &L->globals);
    sharer->upvals()[0] = FindUpvalue(thread, thread->top - 1);
    SetClosure(TableSetInt(L, root, 2), sharer);
    L->top--;                                     // the thread is garbage now

    for (int round = 0; round < 6; round++) {
        vlTable* prev = nullptr;
        for (int i = 0; i < 300; i++) {
            vlTable* t = NewTable(L, 1, 1);
            if (prev != nullptr) SetTable(TableSetInt(L, t, 1), prev);   // a chain, closed below
            prev = t;
            vlNativeClosure* small = NewNativeClosure(L, 1);
            SetTable(&small->upvalue()[0], t);
            vlNativeClosure* large = NewNativeClosure(L, 40);   // beyond the pool's sizes
            SetClosure(&large->upvalue()[39], small);
            vlScriptClosure* sc = NewScriptClosure(L, 1, &L->globals);
            SetClosure(L->top, large);
            sc->upvals()[0] = FindUpvalue(L, L->top);
            CloseUpvalues(L, L->top);
            vlValue key;
            SetClosure(&key, sc);
            SetNumber(TableSet(L, weak, &key), i);
            // Every seventh survives the round, through the root table.
            if (i % 7 == 0) SetClosure(TableSetInt(L, root, 1000 * round + i + 3), sc);
        }
        vlTable* first = prev;
        while (first->sizearray > 0 && first->array[0].tt == VL_TTABLE) first = TableValue(&first->array[0]);
        SetTable(TableSetInt(L, first, 1), prev);   // the cycle
        if (round % 2 == 0) SetTable(TableSetInt(L, root, 1000 * round + 999), prev);
        if (round == 3) SetNil(TableSetInt(L, root, 999));   // round 0's cycle dies late
        RunCollection(L);
        trace.bytes.push_back(L->G->nblocks);
        trace.weakEntries.push_back(CountEntries(weak));
    }
    trace.sharedValue = sharer->upvals()[0]->v->v.n;
    return trace;
}

TEST(GcPages, PagesAndTheObjectListFreeTheSameObjects) {
    vmtest::ResetVmProcessState();
    vlState* L = vmOpen();
    ASSERT_NE(L, nullptr);
    ASSERT_NE(L->G->pool, nullptr);
    const HeapTrace paged = CollectMixedHeap(L);
    vmClose(L);
    HeapTrace listed;
    {
        AllocGuard guard;
        L = vmOpen();
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(L->G->pool, nullptr);
        listed = CollectMixedHeap(L);
        vmClose(L);
        EXPECT_EQ(guard.counter.live, 0u);
    }
    EXPECT_EQ(paged.bytes, listed.bytes);
    EXPECT_EQ(paged.weakEntries, listed.weakEntries);
    EXPECT_EQ(paged.sharedValue, 42);
    EXPECT_EQ(listed.sharedValue, 42);
    vmtest::ResetVmProcessState();
}

// ---------------------------------------------------------------------------
// Resizing and the threshold

TEST_F(GcTest, StringTableHalvesPerCollectionDownToItsFloor) {
    vlStringTable& tb = L->G->strt;
    const vlValue keep = Str("kept across the rebuilds");
    Anchor(keep);
    for (int i = 0; tb.size < 512; i++) InternString(L, ("s" + std::to_string(i)).data(), ("s" + std::to_string(i)).size());
    ASSERT_EQ(tb.size, 512);
    const int expected[] = {256, 128, 64, 64};
    for (int size : expected) {
        ASSERT_EQ(Collect(), 0);
        EXPECT_EQ(tb.size, size);
        EXPECT_LT(tb.nuse, 64u);
    }
    ExpectEveryStringFromItsSlot();
    EXPECT_EQ(Str("kept across the rebuilds").v.gc, keep.v.gc);
    EXPECT_EQ(InternText(L, "__gc"), L->G->tmname[VL_TM_GC]);
}

// After doublings from a table with permanent strings every string is
// still found, none lost; the ordinary ones are collected and the permanent
// ones kept.
TEST_F(GcTest, StringTableGrowthKeepsEveryStringAndThePermanentOnes) {
    vlStringTable& tb = L->G->strt;
    ASSERT_EQ(Collect(), 0);           // what is left is reached, and made permanent
    ASSERT_EQ(vmMakePermanent(L), 0);
    const uint32_t permanent = tb.nuse;
    const int from = tb.size;
    std::vector<vlValue> kept;
    for (int i = 0; tb.size < 8 * from; i++) {
        kept.push_back(Str("grown " + std::to_string(i)));
        if (i % 3 == 0) Anchor(kept.back());
    }
    ExpectEveryStringFromItsSlot();
    for (const vlValue& v : kept) {
        const vlString* s = StrValue(&v);
        EXPECT_EQ(InternString(L, s->data(), s->len), s);
    }
    ASSERT_EQ(Collect(), 0);
    ExpectEveryStringFromItsSlot();
    EXPECT_EQ(tb.nuse, permanent + uint32_t(kept.size() + 2) / 3);
    EXPECT_EQ(InternText(L, "__gc"), L->G->tmname[VL_TM_GC]);
}

// Strings whose slots run together across the table's end, alternately
// dropped and kept: the sweep frees each dropped one once, moves the
// strings after it back, and leaves every kept one where a lookup finds
// it. A sweep that reached a moved string twice would free a kept one (and
// the sanitizer would see it used).
TEST_F(GcTest, SweepKeepsStringsThatMoveBackAcrossTheTablesEnd) {
    vlStringTable& tb = L->G->strt;
    std::vector<std::string> fillers;
    for (int i = 0; tb.size < 128; i++) {
        fillers.push_back("filler " + std::to_string(i));
        Str(fillers.back());
    }
    const uint32_t size = uint32_t(tb.size);
    // The fillers kept are those whose lookups begin clear of the end.
    for (const std::string& f : fillers) {
        if (StringHomeSlot(&tb, HashBytes(f.data(), f.size())) < size - 16) Anchor(Str(f));
    }
    ASSERT_EQ(Collect(), 0);
    ASSERT_EQ(vmMakePermanent(L), 0);
    ASSERT_EQ(tb.size, int(size));
    const uint32_t before = tb.nuse;
    // Texts whose lookups begin in the table's last eight slots.
    std::vector<const vlString*> dropped, kept;
    for (int i = 0; dropped.size() + kept.size() < 14; i++) {
        const std::string t = "wrap " + std::to_string(i);
        if (StringHomeSlot(&tb, HashBytes(t.data(), t.size())) + 8 < size) continue;
        const vlValue v = Str(t);
        if (dropped.size() == kept.size()) {
            dropped.push_back(StrValue(&v));
        } else {
            kept.push_back(StrValue(&v));
            Anchor(v);
        }
    }
    ASSERT_EQ(tb.size, int(size));
    // Dropped strings lie before the end and kept ones after it.
    auto at = [&](const std::vector<const vlString*>& set, uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; i++) {
            for (const vlString* s : set) {
                if (tb.slots[i] != 0 && StringInSlot(tb.slots[i]) == s) return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(at(dropped, size - 8, size));
    ASSERT_TRUE(at(kept, 0, 8));
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(Collect(), 0);
        ASSERT_EQ(tb.size, int(size));
        EXPECT_EQ(tb.nuse, before + uint32_t(kept.size()));
        ExpectEveryStringFromItsSlot();
        for (const vlString* s : kept) EXPECT_EQ(InternString(L, s->data(), s->len), s);
    }
}

// The strings too long for the pool are counted as they join the table and
// leave it: closing the VM reads the strings only when there are some.
TEST_F(GcTest, StringsOutsideThePoolAreCounted) {
    vlStringTable& tb = L->G->strt;
    const uint32_t before = tb.large;
    const std::string longest(VL_POOL_STRING_MAX, 'p');
    const std::string outside(VL_POOL_STRING_MAX + 1, 'o');
    Str(longest);
    const vlValue kept = Str(outside);
    Anchor(kept);
    Str(outside + "!");
    EXPECT_EQ(tb.large, before + 2);
    Str(outside);                      // found, not a new string
    EXPECT_EQ(tb.large, before + 2);
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(tb.large, before + 1);
}

// A recursion 300 calls deep leaves a large stack and frame array behind;
// each collection halves them while they are less than a quarter used.
TEST_F(GcTest, StackAndFrameArrayShrinkAfterDeepRecursion) {
    const vlValue main = Script(R"(
.function rec
  .params 1
  EQ        1 r0 #0
  JMP       done
  GETGLOBAL r1 "rec"
  SUB       r2 r0 #1
  CALL      r1 2 1
done:
  RETURN    r0 1
.end
  CLOSURE   r0 rec
  SETGLOBAL r0 "rec"
  LOADK     r1 #300
  CALL      r0 2 1
  RETURN    r0 1
)");
    vlValue* f = Push(main);
    const ptrdiff_t at = SaveStack(L, f);
    ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, at), 0); }), 0);
    L->top = RestoreStack(L, at);
    Push(Str("below the top"));
    // The collection check after the call may have halved them once.
    const int bigFrames = L->size_ci;
    const int bigStack = L->stacksize;
    ASSERT_GE(bigFrames, 256);
    ASSERT_GT(bigStack, 300);

    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(L->size_ci, bigFrames / 2);
    EXPECT_EQ(L->stacksize, bigStack / 2);
    for (int i = 0; i < 10; i++) ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(L->size_ci, 16);                     // not below twice the initial 8
    EXPECT_LE(L->stacksize, 90);
    EXPECT_GE(L->stacksize, VL_BASIC_STACK);
    EXPECT_EQ(L->stack_last, L->stack + L->stacksize - VL_STACK_HEADROOM);
    EXPECT_EQ(std::string(StrValue(L->top - 1)->data()), "below the top");
    // The shrunk thread still runs deep calls.
    f = Push(main);
    const ptrdiff_t again = SaveStack(L, f);
    EXPECT_EQ(Protected([&] { CallValue(L, RestoreStack(L, again), 0); }), 0);
}

TEST(GcShrink, ShrinkingIsCountedExactlyAndNeverFails) {
    vmtest::ResetVmProcessState();
    AllocGuard guard;
    vlState* L = vmOpen();
    ASSERT_NE(L, nullptr);
    auto collect = [&] {
        return RunProtected(L, [](vlState* S, void*) { RunCollection(S); }, nullptr);
    };
    auto grow = [&] {
        GrowStack(L, 1000);
        ReallocCallInfo(L, 64);
        for (int i = 0; L->G->strt.size < 256; i++) InternText(L, ("grow" + std::to_string(i)).c_str());
        ReserveScratch(L, &L->G->buff, 1000);
    };
    grow();
    const int stackBefore = L->stacksize;
    ASSERT_EQ(collect(), 0);
    EXPECT_EQ(L->stacksize, stackBefore / 2);
    EXPECT_EQ(L->size_ci, 32);
    EXPECT_EQ(L->G->strt.size, 128);
    EXPECT_EQ(L->G->buff.size, 500u);
    EXPECT_EQ(size_t(L->G->nblocks), guard.counter.live);

#ifndef VL_GC_STRESS   // there every stack check allocates
    // Without memory the collection still completes and keeps the sizes.
    guard.counter.failAll = true;
    ASSERT_EQ(collect(), 0);
    EXPECT_EQ(L->stacksize, stackBefore / 2);
    EXPECT_EQ(L->size_ci, 32);
    EXPECT_EQ(L->G->strt.size, 128);
    EXPECT_EQ(L->G->buff.size, 500u);
    EXPECT_EQ(size_t(L->G->nblocks), guard.counter.live);
    guard.counter.failAll = false;
#endif
    vmClose(L);
    EXPECT_EQ(guard.counter.live, 0u);
    vmtest::ResetVmProcessState();
}

TEST_F(GcTest, ThresholdIsTwiceTheBytesInUseLessTheFinalizable) {
    for (int i = 0; i < 50; i++) Fresh();
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(L->G->GCthreshold, 2 * L->G->nblocks);

    // With a userdata waiting for its handler, its bytes are left out;
    // the handler sees the threshold the collection set.
    Finalizable(ThresholdFinalizer, 1000);
    gSeen = ThresholdSeen{};
    ASSERT_EQ(Collect(), 0);
    ASSERT_NE(gSeen.nblocks, 0u);
    EXPECT_EQ(gSeen.threshold, 2 * gSeen.nblocks - (sizeof(vlUserdata) + 1000));
}

TEST_F(GcTest, CollectionCheckRunsAtTheThreshold) {
    vlTable* garbage = Fresh();
    L->G->GCthreshold = L->G->nblocks + 1;
    CheckCollection(L);
#ifndef VL_GC_STRESS
    EXPECT_TRUE(IsLive(L, garbage));               // below the threshold: nothing
#endif
    L->G->GCthreshold = L->G->nblocks;
    CheckCollection(L);
    EXPECT_FALSE(IsLive(L, garbage));
    EXPECT_EQ(L->G->GCthreshold, 2 * L->G->nblocks);
}


// ---------------------------------------------------------------------------
// Objects that live for the whole run

// What a host's libraries leave before the script starts: a library table
// with a metatable of its own, tables without one (the default metatable)
// in it, a command, a native function with an upvalue, a weak-valued
// cache, and the globals "lib" and "g". Each way of writing into a table
// has a table of its own below, so that no other write hides a missed one.
struct Library {
    vlTable* lib;
    vlTable* bare;
    vlTable* more;
    vlTable* withMeta;
    vlTable* cache;
    vlNativeClosure* counter;
    vlNativeClosure* keeper;   // stores a string made as it runs in its upvalue
};

Library OpenLibrary(vlState* L) {
    Library l{};
    auto set = [&](vlTable* t, const char* name, const vlValue& v) {
        vlValue k;
        SetString(&k, InternText(L, name));
        *TableSet(L, t, &k) = v;
    };
    vlValue v;
    l.lib = NewTable(L, 0, 0);
    SetTable(&v, l.lib);
    set(TableValue(&L->globals), "lib", v);
    l.lib->metatable = NewTable(L, 0, 0);
    SetString(&v, InternText(L, "library"));
    set(l.lib->metatable, "name", v);
    l.bare = NewTable(L, 0, 0);
    SetTable(&v, l.bare);
    set(l.lib, "bare", v);
    l.more = NewTable(L, 0, 0);
    SetTable(&v, l.more);
    set(l.lib, "more", v);
    l.withMeta = NewTable(L, 0, 0);
    SetTable(&v, l.withMeta);
    set(l.lib, "withmeta", v);
    l.cache = NewTable(L, 0, 0);
    l.cache->metatable = NewTable(L, 0, 0);
    SetString(&v, InternText(L, "v"));
    set(l.cache->metatable, "__mode", v);
    SetTable(&v, l.cache);
    set(l.lib, "cache", v);
    l.counter = NewNativeClosure(L, 1);
    l.counter->f = [](vlState*) { return 0; };
    SetClosure(&v, l.counter);
    set(l.lib, "counter", v);
    l.keeper = NewNativeClosure(L, 1);
    l.keeper->f = [](vlState* S) {
        vmPushString(S, "kept by a command");
        vmReplace(S, VL_UPVALUEINDEX(1));
        return 0;
    };
    SetClosure(&v, l.keeper);
    set(l.lib, "keep", v);
    vlNativeClosure* cmd = NewNativeClosure(L, 0);
    cmd->f = [](vlState*) { return 0; };
    SetClosure(&v, cmd);
    set(l.lib, "cmd", v);
    SetNumber(&v, 0);
    set(l.lib, "x", v);
    set(l.bare, "x", v);
    set(TableValue(&L->globals), "g", v);
    return l;
}

// Fresh tables and strings that take the slots of whatever was freed.
void Churn(vlState* L, int round) {
    for (int i = 0; i < 400; i++) {
        vlTable* t = NewTable(L, 1, 1);
        SetNumber(TableSetInt(L, t, 1), i);
        InternText(L, ("churn " + std::to_string(round) + " " + std::to_string(i)).c_str());
    }
}

// A script stores fresh objects into the permanent tables: a table and a
// string made as it runs in place of existing fields of the library table
// and of a table without metatable, a closure into a global, a table and
// a string under new keys; a command it calls stores a string in its own
// upvalue.
constexpr const char* kStoreScript = R"(
.function f
  LOADK    r0 #9
  RETURN   r0 2
.end
  GETGLOBAL r0 "lib"
  GETTABLE  r1 r0 "bare"
  NEWTABLE  r2
  SETTABLE  r2 "n" #42
  SETTABLE  r0 "x" r2
  LOADK     r3 "made "
  LOADK     r4 #7
  CONCAT    r5 r3 r4
  SETTABLE  r1 "x" r5
  CLOSURE   r6 f
  SETGLOBAL r6 "g"
  GETTABLE  r1 r0 "more"
  NEWTABLE  r7
  SETTABLE  r7 "m" #5
  SETTABLE  r1 "y" r7
  LOADK     r3 "new "
  LOADK     r4 #8
  CONCAT    r5 r3 r4
  SETTABLE  r1 "z" r5
  GETTABLE  r1 r0 "keep"
  CALL      r1 1 1
  RETURN    r0 1
)";

TEST_F(GcTest, PermanentTablesKeepWhatTheScriptStoresInThem) {
    const Library lib = OpenLibrary(L);
    const vlValue main = Script(kStoreScript);
    ASSERT_EQ(vmMakePermanent(L), 0);
    for (const vlGCHeader* o : {static_cast<const vlGCHeader*>(lib.lib), static_cast<const vlGCHeader*>(lib.bare),
                                static_cast<const vlGCHeader*>(TableValue(&L->globals))}) {
        EXPECT_NE(o->marks & VL_MARK_PERMANENT, 0);
    }
    vlValue* f = Push(main);
    const ptrdiff_t at = SaveStack(L, f);
    ASSERT_EQ(Protected([&] { CallValue(L, RestoreStack(L, at), 0); }), 0);

    // Through the native interface: a metatable with a field, and the
    // upvalue of a native function.
    vlTable* meta = Fresh();
    SetField(meta, Str("__index"), TableVal(Fresh()));
    Push(TableVal(lib.withMeta));
    Push(TableVal(meta));
    ASSERT_EQ(vmSetMetatable(L, -2), 1);
    L->top--;
    vlValue fn;
    SetClosure(&fn, lib.counter);
    Push(fn);
    vlTable* up = Fresh();
    SetField(up, Num(1), Str("in the upvalue"));
    Push(TableVal(up));
    ASSERT_NE(vmSetUpvalue(L, -2, 1), nullptr);
    L->top--;

    for (int round = 0; round < 4; round++) {
        ASSERT_EQ(Collect(), 0);
        Churn(L, round);
    }
    const vlValue* x = Field(lib.lib, Str("x"));
    ASSERT_EQ(x->tt, VL_TTABLE);
    EXPECT_EQ(Field(TableValue(x), Str("n"))->v.n, 42);
    const vlValue* y = Field(lib.more, Str("y"));
    ASSERT_EQ(y->tt, VL_TTABLE);
    EXPECT_EQ(Field(TableValue(y), Str("m"))->v.n, 5);
    for (const auto& [t, key, text] : {std::tuple{lib.bare, "x", "made 7"}, std::tuple{lib.more, "z", "new 8"}}) {
        const vlValue* s = Field(t, Str(key));
        ASSERT_EQ(s->tt, VL_TSTRING);
        EXPECT_EQ(std::string(StrValue(s)->data()), text);
    }
    const vlValue* g = Field(TableValue(&L->globals), Str("g"));
    ASSERT_EQ(g->tt, VL_TFUNCTION);
    f = Push(*g);
    ASSERT_EQ(Protected([&] { CallValue(L, f, 1); }), 0);
    EXPECT_EQ(L->top[-1].v.n, 9);
    L->top--;
    ASSERT_EQ(lib.withMeta->metatable, meta);
    EXPECT_EQ(Field(meta, Str("__index"))->tt, VL_TTABLE);
    ASSERT_EQ(lib.keeper->upvalue()[0].tt, VL_TSTRING);
    EXPECT_EQ(std::string(StrValue(&lib.keeper->upvalue()[0])->data()), "kept by a command");
    ASSERT_EQ(lib.counter->upvalue()[0].tt, VL_TTABLE);
    EXPECT_EQ(std::string(StrValue(Field(up, Num(1)))->data()), "in the upvalue");
}

TEST_F(GcTest, WhatIsDroppedFromAPermanentTableIsFreed) {
    const Library lib = OpenLibrary(L);
    ASSERT_EQ(vmMakePermanent(L), 0);
    vlTable* stored = Fresh();
    SetField(lib.lib, Str("x"), TableVal(stored));
    vlUserdata* u = Finalizable(RecordingFinalizer);
    vlValue uv;
    SetUserdata(&uv, u);
    SetField(lib.bare, Str("x"), uv);
    vlTable* cached = Fresh();
    SetField(lib.cache, Str("entry"), TableVal(cached));
    ASSERT_EQ(Collect(), 0);
    EXPECT_TRUE(IsLive(L, stored));
    EXPECT_TRUE(gLog.calls.empty());
    // The weak cache lets its entry go, the permanent tables what they no
    // longer hold.
    EXPECT_EQ(Field(lib.cache, Str("entry"))->tt, VL_TNIL);
    EXPECT_FALSE(IsLive(L, cached));

    SetField(lib.lib, Str("x"), Num(0));
    SetField(lib.bare, Str("x"), Num(0));
    ASSERT_EQ(Collect(), 0);
    EXPECT_FALSE(IsLive(L, stored));
    ASSERT_EQ(gLog.calls.size(), 1u);
    EXPECT_EQ(gLog.calls[0], u);
    ASSERT_EQ(Collect(), 0);
    EXPECT_FALSE(IsLive(L, u));
}

// The same run with and without the objects made permanent: the bytes in
// use and the threshold after every collection, and what the script and
// the weak cache hold, come out the same. Garbage left before the script
// starts goes at the first collection either way, and the string table
// grows and halves again with permanent strings in its chains.
struct PermanentTrace {
    std::vector<uint64_t> bytes;
    std::vector<uint64_t> thresholds;
    std::vector<int> cacheEntries;
    uint32_t strings = 0;
    bool garbageFreed = false;
};

PermanentTrace RunWithLibrary(vlState* L, bool permanent) {
    PermanentTrace trace;
    const Library lib = OpenLibrary(L);
    vlTable* garbage = NewTable(L, 0, 0);
    InternText(L, "garbage before the start");
    RunCollection(L);
    garbage = NewTable(L, 0, 0);
    const uint64_t bytes = L->G->nblocks;
    const uint64_t threshold = L->G->GCthreshold;
    if (permanent) {
        EXPECT_EQ(vmMakePermanent(L), 0);
        EXPECT_EQ(vmMakePermanent(L), 0);   // a second call changes nothing
    }
    EXPECT_EQ(L->G->nblocks, bytes);
    EXPECT_EQ(L->G->GCthreshold, threshold);
    for (int round = 0; round < 5; round++) {
        // Some strings live one round, in the library's table.
        for (int i = 0; i < 3000; i++) {
            vlValue k, v;
            SetNumber(&k, i);
            SetString(&v, InternText(L, ("round " + std::to_string(round) + " " + std::to_string(i)).c_str()));
            *TableSet(L, round % 2 == 0 ? lib.lib : lib.bare, &k) = v;
            vlTable* t = NewTable(L, 0, 0);
            if (i % 10 == 0) SetTable(TableSet(L, lib.cache, &k), t);
            if (i % 20 == 0) SetTable(TableSetInt(L, lib.lib, 100000 + 3000 * round + i), t);
        }
        vlTable* drop = round % 2 == 0 ? lib.bare : lib.lib;
        for (int i = 0; i < 3000; i++) SetNil(TableSetInt(L, drop, i));
        RunCollection(L);
        if (round == 0) trace.garbageFreed = !IsLive(L, garbage);
        trace.bytes.push_back(L->G->nblocks);
        trace.thresholds.push_back(L->G->GCthreshold);
        trace.cacheEntries.push_back(CountEntries(lib.cache));
    }
    for (int i = 0; i < 3000; i++) SetNil(TableSetInt(L, lib.lib, i));
    RunCollection(L);
    RunCollection(L);
    trace.bytes.push_back(L->G->nblocks);
    trace.strings = L->G->strt.nuse;
    vlValue cmd;
    SetString(&cmd, InternText(L, "cmd"));
    EXPECT_EQ(TableGet(lib.lib, &cmd)->tt, VL_TFUNCTION);
    return trace;
}

TEST(GcPermanent, PermanentObjectsChangeNothingACollectionFrees) {
    for (const bool pooled : {true, false}) {
        SCOPED_TRACE(pooled ? "pool" : "list");
        vmtest::ResetVmProcessState();
        std::optional<AllocGuard> guard;
        if (!pooled) guard.emplace();
        vlState* L = vmOpen();
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(L->G->pool != nullptr, pooled);
        const PermanentTrace plain = RunWithLibrary(L, false);
        vmClose(L);
        L = vmOpen();
        ASSERT_NE(L, nullptr);
        const PermanentTrace frozen = RunWithLibrary(L, true);
        vmClose(L);
        EXPECT_EQ(plain.bytes, frozen.bytes);
        EXPECT_EQ(plain.thresholds, frozen.thresholds);
        EXPECT_EQ(plain.cacheEntries, frozen.cacheEntries);
        EXPECT_EQ(plain.strings, frozen.strings);
        EXPECT_TRUE(plain.garbageFreed);
        EXPECT_TRUE(frozen.garbageFreed);
        // Closing frees the permanent objects too.
        if (guard) {
            EXPECT_EQ(guard->counter.live, 0u);
        }
        vmtest::ResetVmProcessState();
    }
}

}  // namespace
