// Tables: key rules, sizes, rehash, traversal.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vm_fixture.h"
#include "vm/gc.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vstring.h"

namespace {

// Drives the VM's tables through their C++ functions and reads array, node and flags directly, so
// the tests depend on the exact layout as well as on the results. Stores go through a slot that
// TableSet or TableSetInt returns and the caller then fills; reads return a pointer that is
// compared with the shared absent value. Calls expected to raise run under RunProtected, which
// turns the error into a status. The fixture's helpers work on its current state L. The allocator
// tests instead open states of their own, after installing a counting allocator that they take out
// again at the end.
template <typename F>
int RawProtected(vlState* L, F f) {
    // The callback is a plain function pointer and cannot capture, so the callable travels as the
    // void* argument. It lives in this frame, which outlasts the protected call.
    return RunProtected(
        L, [](vlState* S, void* d) { (*static_cast<F*>(d))(S); }, &f);
}

class TableTest : public vmtest::FreshVm {
protected:

    vlValue S(const std::string& s) {
        vlValue v;
        SetString(&v, InternString(L, s.data(), s.size()));
        return v;
    }
    // TableSet finds or creates the slot and the number is written afterwards. A NaN key raises
    // inside TableSet, so such a store belongs under RawProtected.
    void Put(vlTable* t, vlValue key, double value) { SetNumber(TableSet(L, t, &key), value); }
    // Storing nil is how a key is removed. The node keeps its key until a later insertion rebuilds
    // the table.
    void PutNil(vlTable* t, vlValue key) { SetNil(TableSet(L, t, &key)); }
    const vlValue* Get(vlTable* t, vlValue key) { return TableGet(t, &key); }

    // Every (key, value) of a traversal, keys rendered as text.
    std::vector<std::pair<std::string, double>> Traverse(vlTable* t) {
        std::vector<std::pair<std::string, double>> out;
        // The two slots from the stack top upwards serve as scratch for key and value. The top
        // itself is not moved, so nothing may be pushed while the loop runs.
        vlValue* slot = L->top;
        SetNil(slot);
        // A nil key asks for the first entry. Each call replaces slot[0] with the next key and
        // slot[1] with its value, so the key just returned is the position for the following call;
        // 0 means the end.
        while (TableNext(L, t, slot)) {
            std::string k;
            if (slot[0].tt == VL_TNUMBER) {
                char buf[VL_NUMBUF_SIZE];
                FormatNumber(slot[0].v.n, buf);
                k = std::string("#") + buf;
            } else if (slot[0].tt == VL_TSTRING) {
                k = StrValue(&slot[0])->data();
            } else if (slot[0].tt == VL_TBOOLEAN) {
                k = slot[0].v.b ? "true" : "false";
            } else {
                k = "?";
            }
            // A value that is not a number is recorded as -1, so tests that look at values should
            // store numbers.
            out.emplace_back(k, slot[1].tt == VL_TNUMBER ? slot[1].v.n : -1);
        }
        return out;
    }

};

}  // namespace

TEST_F(TableTest, NewTableParts) {
    vlTable* t = NewTable(L, 0, 0);
    EXPECT_EQ(t->type, VL_TTABLE);
    EXPECT_EQ(t->flags, 255);
    EXPECT_EQ(t->sizearray, 0);
    EXPECT_EQ(t->lsizenode, 0);
    // A table without a hash part points at one node shared through the global state. That node
    // counts as size 1, hence lsizenode 0.
    EXPECT_EQ(t->node, &L->G->dummynode);
    EXPECT_EQ(t->metatable, TableValue(&L->G->defaultMeta));
    EXPECT_TRUE(vmtest::RecordedByPage(L, t));

    vlTable* u = NewTable(L, 5, 3);
    EXPECT_EQ(u->sizearray, 5);
    // The last argument of NewTable is an exponent, not a count: 3 asks for 2^3 = 8 nodes.
    EXPECT_EQ(SizeNode(u), 8);
    EXPECT_EQ(u->lastfree, u->node + 7);
    for (int i = 0; i < 5; i++) EXPECT_EQ(u->array[i].tt, VL_TNIL);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(u->node[i].key.tt, VL_TNIL);
        EXPECT_EQ(u->node[i].next, nullptr);
    }

    auto before = L->G->nblocks;
    // An exponent of 25 is refused, and the byte count must then be the same as before the call:
    // the refusal may leave nothing allocated.
    EXPECT_EQ(RawProtected(L, [](vlState* S) { NewTable(S, 0, 25); }), ERR_TABLEOVERFLOW);
    EXPECT_EQ(L->G->nblocks, before);
}

TEST_F(TableTest, AbsentValueIsShared) {
    vlTable* t = NewTable(L, 2, 1);
    // The address is compared, not the type: the absent value is itself nil, so only its address
    // tells a key that was never stored from one that holds nil.
    EXPECT_EQ(Get(t, S("missing")), &vlAbsentValue);
    EXPECT_EQ(TableGetStr(t, InternText(L, "missing")), &vlAbsentValue);
    EXPECT_EQ(TableGetInt(t, 7), &vlAbsentValue);
    // An array slot is always present, possibly nil.
    const vlValue* a = TableGetInt(t, 2);
    EXPECT_NE(a, &vlAbsentValue);
    EXPECT_EQ(a->tt, VL_TNIL);
    EXPECT_EQ(vlAbsentValue.tt, VL_TNIL);
}

// A nil key is stored as the number 0. Traversal has to hand it back as 0 too, because a nil in
// the slot would mean starting again from the first entry.
TEST_F(TableTest, NilKeyIsNumberZero) {
    vlTable* t = NewTable(L, 0, 0);
    Put(t, Nil(), 5);
    const vlValue* v = Get(t, Num(0));
    ASSERT_EQ(v->tt, VL_TNUMBER);
    EXPECT_EQ(v->v.n, 5);
    EXPECT_EQ(TableGetInt(t, 0)->v.n, 5);
    EXPECT_EQ(Get(t, Nil())->v.n, 5);

    vlValue* slot = L->top;
    SetNil(slot);
    ASSERT_EQ(TableNext(L, t, slot), 1);
    EXPECT_EQ(slot[0].tt, VL_TNUMBER);
    EXPECT_EQ(slot[0].v.n, 0);
    EXPECT_FALSE(std::signbit(slot[0].v.n));
    EXPECT_EQ(slot[1].v.n, 5);
    EXPECT_EQ(TableNext(L, t, slot), 0);
}

TEST_F(TableTest, NaNKeys) {
    vlTable* t = NewTable(L, 0, 2);
    Put(t, Num(1.5), 1);
    // Reading with NaN is harmless and finds nothing; only a store with it raises.
    EXPECT_EQ(Get(t, Num(std::nan(""))), &vlAbsentValue);
    // Any line other than -1 would do here: it makes the reset to -1 by the raised error visible
    // below.
    CurrentScriptLine = 12;
    int status = RawProtected(L, [&](vlState* S) {
        vlValue k = Num(std::nan(""));
        TableSet(S, t, &k);
    });
    EXPECT_EQ(status, ERR_TABLEINDEX);
    EXPECT_EQ(CurrentScriptLine, -1);
    EXPECT_EQ(Get(t, Num(1.5))->v.n, 1);
}

TEST_F(TableTest, FractionalKeysHashIntegralKeysAreIntegers) {
    vlTable* t = NewTable(L, 0, 0);
    Put(t, Num(1.0), 10);
    Put(t, Num(2.0), 20);
    Put(t, Num(1.5), 15);
    // Keys 1 and 2 fill an array part of 2. The key 1.5 has no array index and needs a node, so
    // the hash part must have grown beyond the single shared node.
    EXPECT_EQ(t->sizearray, 2);
    EXPECT_GT(SizeNode(t), 1);
    bool inHash = false;
    for (int i = 0; i < SizeNode(t); i++)
        if (t->node[i].key.tt == VL_TNUMBER && t->node[i].key.v.n == 1.5) inHash = true;
    EXPECT_TRUE(inHash);

    // Storing to 2.0 again must reach array[1], the slot for key 2, and not create a second entry
    // in the hash part.
    Put(t, Num(2.0), 20);
    EXPECT_EQ(t->array[1].tt, VL_TNUMBER);
    EXPECT_EQ(t->array[1].v.n, 20);
    EXPECT_EQ(TableGetInt(t, 2)->v.n, 20);

    // -0 and 0 are one key; it is stored as 0.
    Put(t, Num(-0.0), 7);
    EXPECT_EQ(Get(t, Num(0.0))->v.n, 7);
    Put(t, Num(0.0), 8);
    EXPECT_EQ(Get(t, Num(-0.0))->v.n, 8);
    int zeros = 0;
    for (int i = 0; i < SizeNode(t); i++) {
        if (t->node[i].key.tt == VL_TNUMBER && t->node[i].key.v.n == 0) {
            zeros++;
            EXPECT_FALSE(std::signbit(t->node[i].key.v.n));
        }
    }
    EXPECT_EQ(zeros, 1);

    // Integral numbers beyond the 32-bit range are ordinary hash keys.
    Put(t, Num(1e12), 3);
    EXPECT_EQ(Get(t, Num(1e12))->v.n, 3);
    Put(t, Num(-5), 4);
    EXPECT_EQ(TableGetInt(t, -5)->v.n, 4);
}

TEST_F(TableTest, KeysZeroToNineGiveArray16AndHash2) {
    vlTable* t = NewTable(L, 0, 0);
    for (int k = 0; k <= 9; k++) Put(t, Num(k), k * 10);
    // Array sizes are powers of two. Keys 1 to 9 leave slots 10 to 16 nil, while key 0 lies
    // outside the array range and is the one hash key, which gets 2 nodes.
    EXPECT_EQ(t->sizearray, 16);
    EXPECT_EQ(SizeNode(t), 2);
    for (int k = 1; k <= 9; k++) {
        ASSERT_EQ(t->array[k - 1].tt, VL_TNUMBER);
        EXPECT_EQ(t->array[k - 1].v.n, k * 10);
    }
    for (int k = 10; k <= 16; k++) EXPECT_EQ(t->array[k - 1].tt, VL_TNIL);
    int zeroNodes = 0;
    for (int i = 0; i < 2; i++)
        if (t->node[i].key.tt == VL_TNUMBER && t->node[i].key.v.n == 0 && t->node[i].value.tt != VL_TNIL)
            zeroNodes++;
    EXPECT_EQ(zeroNodes, 1);
    EXPECT_EQ(TableGetInt(t, 0)->v.n, 0);
}

TEST_F(TableTest, MainPositionRules) {
    vlTable* t = NewTable(L, 0, 1);   // 2 nodes: every number has node 0
    for (double n : {0.0, 1.0, 2.0, -3.5, 1e300, 12345.0}) {
        vlValue k = Num(n);
        EXPECT_EQ(MainPosition(t, &k), t->node);
    }
    vlTable* u = NewTable(L, 0, 4);   // 16 nodes: numbers modulo 15
    for (double n : {0.0, 1.0, 2.0, -3.5, 1e300, 12345.0}) {
        // The number hash adds 1.0, sums the two 32-bit halves of the result and takes the
        // remainder by nodes - 1. For n = 0 the halves of 1.0 sum to 0x3FF00000, which leaves 3,
        // so node 3. Adding 1.0 also gives 0 and -0 the same position.
        double m = n + 1.0;
        uint32_t halves[2];
        std::memcpy(halves, &m, 8);
        vlValue k = Num(n);
        EXPECT_EQ(MainPosition(u, &k), u->node + (halves[0] + halves[1]) % 15u);
    }
    vlValue s = S("hello");
    // Strings use the low bits of their stored hash, so the node count must be a power of two for
    // the mask to work.
    EXPECT_EQ(MainPosition(u, &s), u->node + (StrValue(&s)->hash & 15u));
    vlValue b;
    SetBoolean(&b, 1);
    EXPECT_EQ(MainPosition(u, &b), u->node + 1);
    SetBoolean(&b, 0);
    EXPECT_EQ(MainPosition(u, &b), u->node + 0);
    vlValue p;
    // The address is only hashed and never followed. Its low half is 100, and 100 % 15 gives node
    // 10.
    SetLightPtr(&p, reinterpret_cast<void*>(uintptr_t(0x1234567800000000ull + 100)));
    EXPECT_EQ(MainPosition(u, &p), u->node + (100u % 15u));   // low 32 bits
}

TEST_F(TableTest, SetClearsAbsentFlagsSetIntDoesNot) {
    vlTable* t = NewTable(L, 4, 2);
    EXPECT_EQ(t->flags, 255);
    SetNumber(TableSetInt(L, t, 2), 1);
    // Key 100 is past the array part of 4 and goes to a node, yet the flags still stay: an integer
    // key cannot be a name such as "__index".
    SetNumber(TableSetInt(L, t, 100), 1);
    EXPECT_EQ(t->flags, 255);
    Put(t, S("__index"), 1);
    EXPECT_EQ(t->flags, 0);
    t->flags = 255;
    Put(t, S("__index"), 2);   // existing key: still cleared
    EXPECT_EQ(t->flags, 0);
}

TEST_F(TableTest, RemovingKeysDoesNotShrinkNextInsertionRehashes) {
    vlTable* t = NewTable(L, 0, 0);
    for (int k = 1; k <= 8; k++) Put(t, Num(k), k);
    for (int i = 0; i < 20; i++) Put(t, S("s" + std::to_string(i)), i);
    int asize = t->sizearray;
    int hsize = SizeNode(t);
    EXPECT_EQ(asize, 8);
    EXPECT_EQ(hsize, 32);   // 20 string keys: the smallest power of two above
    for (int k = 1; k <= 8; k++) PutNil(t, Num(k));
    for (int i = 0; i < 20; i++) PutNil(t, S("s" + std::to_string(i)));
    EXPECT_EQ(t->sizearray, asize);
    EXPECT_EQ(SizeNode(t), hsize);
    EXPECT_TRUE(Traverse(t).empty());
    // Removed keys keep their nodes; a read gives a stored nil, not absent.
    EXPECT_NE(Get(t, S("s3")), &vlAbsentValue);

    // Insert fresh keys until one finds no free node: then the table is
    // rebuilt to the sizes of what is left.
    int n = 0;
    // Both sizes are watched because 16 to 31 fresh keys would give 32 nodes again, and then only
    // the array part dropping to 0 would show the rebuild. The bound of 100 stops a loop that
    // never sees one.
    while (SizeNode(t) == hsize && t->sizearray == asize) {
        Put(t, S("fresh" + std::to_string(n)), n);
        n++;
        ASSERT_LT(n, 100);
    }
    EXPECT_EQ(t->sizearray, 0);
    // The size is the smallest power of two above the count: 13 keys would give 1 << (3 + 1) = 16
    // nodes.
    EXPECT_EQ(SizeNode(t), 1 << (IntLog2(uint32_t(n)) + 1));
    for (int i = 0; i < n; i++) EXPECT_EQ(Get(t, S("fresh" + std::to_string(i)))->v.n, i);
    // The rebuild carries over live entries only, so the removed key has turned from a stored nil
    // into an absent one.
    EXPECT_EQ(Get(t, S("s3")), &vlAbsentValue);
}

TEST_F(TableTest, ArrayShrinksWhenMostlyEmpty) {
    vlTable* t = NewTable(L, 0, 0);
    for (int k = 1; k <= 64; k++) Put(t, Num(k), k);
    EXPECT_EQ(t->sizearray, 64);
    for (int k = 2; k <= 64; k++) PutNil(t, Num(k));
    EXPECT_EQ(t->sizearray, 64);
    // Key 1000 needs a node and the hash part is the shared empty node: the
    // rebuild counts keys 1 and 1000 and shrinks the array part to 1.
    Put(t, Num(1000), 1);
    EXPECT_EQ(t->sizearray, 1);
    // Key 1000 is alone in the hash part, and one key gets 2 nodes.
    EXPECT_EQ(SizeNode(t), 2);
    EXPECT_EQ(TableGetInt(t, 1)->v.n, 1);
    EXPECT_EQ(TableGetInt(t, 1000)->v.n, 1);
}

TEST_F(TableTest, TraversalOrderIsReproducible) {
    auto fill = [](vlState* S, vlTable* t) {
        for (int i = 0; i < 200; i++) {
            std::string s = "key" + std::to_string(i * 7);
            vlValue k;
            SetString(&k, InternString(S, s.data(), s.size()));
            SetNumber(TableSet(S, t, &k), i);
            vlValue n;
            // The keys are all different and mix whole numbers with fractions: i = 0 gives -100, i
            // = 1 gives -96.75 and i = 2 gives -93.5.
            SetNumber(&n, i * 3 - 100 + 0.25 * (i % 3));
            SetNumber(TableSet(S, t, &n), -i);
            if (i % 5 == 0) {
                SetNumber(&n, i * 3 - 100 + 0.25 * (i % 3));
                SetNil(TableSet(S, t, &n));
            }
        }
        vlValue b;
        SetBoolean(&b, 1);
        SetNumber(TableSet(S, t, &b), 1);
    };
    vlTable* t1 = NewTable(L, 0, 0);
    fill(L, t1);
    auto order1 = Traverse(t1);

    vlState* L2 = vmOpen();
    ASSERT_NE(L2, nullptr);
    // A different string-table history must not matter.
    for (int i = 0; i < 50; i++) PushFormatted(L2, "noise%d", i), L2->top--;
    vlTable* t2 = NewTable(L2, 0, 0);
    fill(L2, t2);
    // Traverse works on the member L, so the second state takes its place for this one call. It
    // must be swapped back before vmClose, or the fixture would lose its own state.
    std::swap(L, L2);
    auto order2 = Traverse(t2);
    std::swap(L, L2);
    vmClose(L2);

    EXPECT_EQ(order1, order2);
    // 200 string keys, 200 numeric keys less the 40 removed at every fifth i, and one boolean make
    // 361.
    EXPECT_EQ(order1.size(), 200u + (200u - 40u) + 1u);
}

TEST_F(TableTest, ClearingDuringTraversalVisitsEachOnce) {
    vlTable* t = NewTable(L, 0, 0);
    std::map<std::string, int> expected;
    for (int k = 0; k < 50; k++) Put(t, Num(k), k);
    for (int i = 0; i < 50; i++) Put(t, S("x" + std::to_string(i)), i);
    Put(t, Num(2.5), 1);
    auto all = Traverse(t);
    ASSERT_EQ(all.size(), 101u);

    std::map<std::string, int> seen;
    vlValue* slot = L->top;
    SetNil(slot);
    while (TableNext(L, t, slot)) {
        std::string k = slot[0].tt == VL_TSTRING ? StrValue(&slot[0])->data()
                                                 : "#" + std::to_string(slot[0].v.n);
        seen[k]++;
        // Storing nil under the key just returned keeps its node, so the next TableNext can still
        // find its place. Inserting a new key here could rebuild the table and change the order.
        SetNil(TableSet(L, t, &slot[0]));
    }
    EXPECT_EQ(seen.size(), 101u);
    for (auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
    EXPECT_TRUE(Traverse(t).empty());
}

TEST_F(TableTest, TraversalWithUnknownKeyRaises) {
    vlTable* t = NewTable(L, 0, 0);
    Put(t, S("a"), 1);
    Put(t, Num(3), 1);
    // Neither the string nor, further down, the number 99 was ever a key of this table, so
    // TableNext has no position to go on from and raises instead of ending quietly.
    int status = RawProtected(L, [&](vlState* S2) {
        vlValue* slot = S2->top;
        SetString(slot, InternText(S2, "never there"));
        TableNext(S2, t, slot);
    });
    EXPECT_EQ(status, ERR_INVNEXTKEY);
    status = RawProtected(L, [&](vlState* S2) {
        vlValue* slot = S2->top;
        SetNumber(slot, 99);
        TableNext(S2, t, slot);
    });
    EXPECT_EQ(status, ERR_INVNEXTKEY);
    // A removed key still works as a traversal position.
    PutNil(t, S("a"));
    status = RawProtected(L, [&](vlState* S2) {
        vlValue* slot = S2->top;
        SetString(slot, InternText(S2, "a"));
        TableNext(S2, t, slot);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TableTest, TraversalArrayFirstThenHash) {
    vlTable* t = NewTable(L, 4, 2);
    Put(t, S("b"), 2);
    SetNumber(TableSetInt(L, t, 3), 30);
    SetNumber(TableSetInt(L, t, 1), 10);
    auto order = Traverse(t);
    ASSERT_EQ(order.size(), 3u);
    // The array part comes first in index order, whatever the order of the stores: 3 was stored
    // before 1 and "b" before both. The nil slots 2 and 4 are skipped.
    EXPECT_EQ(order[0].first, "#1");
    EXPECT_EQ(order[1].first, "#3");
    EXPECT_EQ(order[2].first, "b");
}

TEST_F(TableTest, KeysOfEveryKindAgainstAReference) {
    // The fixed seed gives the same sequence on every run, so a failing step can be repeated.
    std::mt19937 rng(12345);
    vlTable* t = NewTable(L, 0, 0);
    std::map<std::string, double> ref;
    std::vector<vlTable*> objects;
    for (int i = 0; i < 10; i++) objects.push_back(NewTable(L, 0, 0));
    // Turns a number into a key and a name that stands for it in the reference map. The remainder
    // by 5 picks the kind: r = 1002 gives the string "s102", r = 301 the number 101.5 under the
    // name "f101". The leading letter keeps the kinds apart.
    auto keyOf = [&](int r, std::string* name) {
        vlValue k;
        switch (r % 5) {
            case 0: SetNumber(&k, r % 300); *name = "i" + std::to_string(r % 300); break;
            case 1: SetNumber(&k, (r % 200) + 0.5); *name = "f" + std::to_string(r % 200); break;
            case 2: k = S("s" + std::to_string(r % 300)); *name = "s" + std::to_string(r % 300); break;
            case 3: SetTable(&k, objects[r % 10]); *name = "t" + std::to_string(r % 10); break;
            default: SetBoolean(&k, r & 1); *name = (r & 1) ? "true" : "false"; break;
        }
        return k;
    };
    for (int step = 0; step < 20000; step++) {
        int r = int(rng() % 100000);
        std::string name;
        vlValue k = keyOf(r, &name);
        if (rng() % 3 == 0) {
            // The check avoids creating a node for a missing key just to store nil in it.
            if (TableGet(t, &k) != &vlAbsentValue) SetNil(TableSet(L, t, &k));
            ref.erase(name);
        } else {
            SetNumber(TableSet(L, t, &k), step);
            ref[name] = step;
        }
        if (step % 1000 == 999) {
            size_t live = 0;
            vlValue* slot = L->top;
            SetNil(slot);
            while (TableNext(L, t, slot)) live++;
            ASSERT_EQ(live, ref.size());
        }
    }
    // keyOf repeats after 600 values of r, so this range covers every key the random steps could
    // have used.
    for (int r = 0; r < 1500; r++) {
        std::string name;
        vlValue k = keyOf(r, &name);
        auto it = ref.find(name);
        const vlValue* v = TableGet(t, &k);
        if (it == ref.end()) {
            // Only the type is checked, since a key missing from the reference may be absent or
            // may still have a node holding nil.
            EXPECT_EQ(v->tt, VL_TNIL) << name;
        } else {
            ASSERT_EQ(v->tt, VL_TNUMBER) << name;
            EXPECT_EQ(v->v.n, it->second) << name;
        }
    }
}

TEST(TableAlloc, AccountingMatchesLiveBytes) {
    struct Counter {
        size_t live = 0;
    } counter;
    // The allocator goes in before vmOpen, so that the state's own blocks are counted from the
    // first one and the total can come back to 0 after vmClose.
    SetAllocFunction(
        [](void* ud, void* block, size_t oldSize, size_t newSize) -> void* {
            auto* c = static_cast<Counter*>(ud);
            if (newSize == 0) {
                std::free(block);
                c->live -= oldSize;
                return nullptr;
            }
            void* nb = std::realloc(block, newSize);
            // When realloc fails the old block is still alive, so the count moves only on success.
            if (nb) c->live = c->live - oldSize + newSize;
            return nb;
        },
        &counter);
    vlState* L = vmOpen();
    ASSERT_NE(L, nullptr);
    vlTable* t = NewTable(L, 0, 0);
    for (int i = 0; i < 5000; i++) {
        SetNumber(TableSetInt(L, t, i), i);
        // Key i / 2 was stored in this or an earlier round, so this removes an existing entry: i =
        // 9 clears key 4.
        if (i % 3 == 0) SetNil(TableSetInt(L, t, i / 2));
    }
    for (int i = 0; i < 5000; i += 2) SetNil(TableSetInt(L, t, i));
    for (int i = 0; i < 100; i++) {
        vlValue k;
        SetNumber(&k, i + 0.5);
        SetBoolean(TableSet(L, t, &k), 1);
    }
    // Despite its name nblocks counts bytes, and it must agree with what the allocator handed out.
    EXPECT_EQ(size_t(L->G->nblocks), counter.live);
    vmClose(L);
    EXPECT_EQ(counter.live, 0u);
    // The counter is a local of this test, so the allocator that points to it must not stay
    // installed.
    SetAllocFunction(nullptr, nullptr);
}

TEST(TableAlloc, FailedGrowthLeavesAConsistentTable) {
    struct Counter {
        size_t live = 0;
        long requests = 0;
        // Requests are numbered from 0, so -1 matches none and switches the failure off.
        long failAt = -1;
    } counter;
    SetAllocFunction(
        [](void* ud, void* block, size_t oldSize, size_t newSize) -> void* {
            auto* c = static_cast<Counter*>(ud);
            if (newSize == 0) {
                std::free(block);
                c->live -= oldSize;
                return nullptr;
            }
            // The count goes up even for the request that fails, so exactly one request is refused
            // and later ones succeed.
            if (c->requests++ == c->failAt) return nullptr;
            void* nb = std::realloc(block, newSize);
            if (nb) c->live = c->live - oldSize + newSize;
            return nb;
        },
        &counter);
    for (long k = 0; k < 80; k++) {
        vlState* L = vmOpen();
        ASSERT_NE(L, nullptr);
        vlTable* t = NewTable(L, 0, 0);
        // Fails the request k places after the next one: k = 0 hits the very next. Going through
        // 80 values of k moves the failure across the different steps of growth.
        counter.failAt = counter.requests + k;
        int done = 0;
        struct Job {
            vlTable* t;
            int* done;
        } job{t, &done};
        int status = RunProtected(
            L,
            [](vlState* S, void* d) {
                auto* j = static_cast<Job*>(d);
                for (int i = 0; i < 60; i++) {
                    vlValue key;
                    if (i % 2) {
                        SetNumber(&key, i);
                    } else {
                        // Even i use a string key and odd i a number, so both parts of the table
                        // grow. The string is popped as soon as it is copied into key, which keeps
                        // the stack level through the 60 rounds.
                        PushFormatted(S, "k%d", i);
                        key = *--S->top;
                    }
                    // done moves on only after the store has finished. If TableSet raises, it
                    // still names the keys known to be complete.
                    SetNumber(TableSet(S, j->t, &key), i);
                    *j->done = i + 1;
                }
            },
            &job);
        // Switched off before the checks, because InternText below may need memory itself.
        counter.failAt = -1;
        EXPECT_TRUE(status == 0 || status == ERR_MEM) << status;
        L->top = L->base;
        // Every key stored before the failure is still there.
        for (int i = 0; i < done; i++) {
            if (i % 2) {
                EXPECT_EQ(TableGetInt(t, i)->v.n, i) << "k=" << k;
            } else {
                char name[16];
                std::snprintf(name, sizeof name, "k%d", i);
                const vlValue* v = TableGetStr(t, InternText(L, name));
                ASSERT_EQ(v->tt, VL_TNUMBER) << "k=" << k;
                EXPECT_EQ(v->v.n, i);
            }
        }
        EXPECT_EQ(size_t(L->G->nblocks), counter.live);
        vmClose(L);
        EXPECT_EQ(counter.live, 0u);
    }
    SetAllocFunction(nullptr, nullptr);
}

// Past 2^14 nodes a rebuild fetches each string key's new node ahead of it:
// every key, string or number, kept or removed, must come through the
// rebuilds of a growing table as it went in.
TEST_F(TableTest, BigRebuildsKeepEveryKey) {
    vlTable* t = NewTable(L, 0, 0);
    // The table is kept on the stack, within the VM's reach, while tens of thousands of strings
    // are made.
    SetTable(L->top, t);
    IncrementTop(L);
    constexpr int kKeys = 40000;
    // Mirrors the removal in the loop below, where round i clears key i - 3: key 4 goes in round
    // 7.
    auto removed = [](int j) { return (j + 3) % 7 == 0 && j + 3 < kKeys; };
    for (int i = 0; i < kKeys; i++) {
        Put(t, S("key" + std::to_string(i)), i);
        if (i % 4 == 0) Put(t, Num(i + 0.5), -i);
        if (i % 7 == 0 && i >= 3) PutNil(t, S("key" + std::to_string(i - 3)));
    }
    // Makes sure the table really went past 2^14 nodes; otherwise the rebuilds under test would
    // not have happened.
    ASSERT_GE(t->lsizenode, 15);
    size_t strings = 0, numbers = 0, live = 0;
    // Traverse puts '#' in front of numbers and the string keys all begin with "key", so the first
    // character tells the two kinds apart.
    for (const auto& kv : Traverse(t)) (kv.first[0] == '#' ? numbers : strings)++;
    for (int i = 0; i < kKeys; i++) {
        const vlValue* v = Get(t, S("key" + std::to_string(i)));
        if (removed(i)) {
            EXPECT_EQ(v->tt, VL_TNIL) << i;
        } else {
            live++;
            ASSERT_EQ(v->tt, VL_TNUMBER) << i;
            EXPECT_EQ(v->v.n, i) << i;
        }
        if (i % 4 == 0) {
            const vlValue* n = Get(t, Num(i + 0.5));
            ASSERT_EQ(n->tt, VL_TNUMBER) << i;
            EXPECT_EQ(n->v.n, -i) << i;
        }
    }
    EXPECT_EQ(strings, live);
    EXPECT_EQ(numbers, size_t(kKeys / 4));
    L->top--;
}

// A string is known to be no table's key until it is first stored as one:
// the interpreter's read and the store then skip the nodes. Once it is a
// key of one table, every table looks it up, across rebuilds too.
TEST_F(TableTest, AStringIsLookedUpOnceItIsAKeyOfAnyTable) {
    vlTable* a = NewTable(L, 0, 0);
    SetTable(L->top, a);
    IncrementTop(L);
    vlTable* b = NewTable(L, 0, 0);
    SetTable(L->top, b);
    IncrementTop(L);
    const vlValue s = S("not a key yet");
    EXPECT_EQ(StrValue(&s)->neverKey, 1);
    EXPECT_EQ(RawGet(a, &s), &vlAbsentValue);
    Put(a, s, 1);
    // The mark belongs to the string, not to a table: a store into one table clears it for both.
    // The read from b below must therefore come out absent through b's own nodes.
    EXPECT_EQ(StrValue(&s)->neverKey, 0);
    ASSERT_EQ(RawGet(a, &s)->tt, VL_TNUMBER);
    EXPECT_EQ(RawGet(a, &s)->v.n, 1);
    EXPECT_EQ(RawGet(b, &s), &vlAbsentValue);
    Put(b, s, 2);
    std::vector<vlValue> keys;
    for (int i = 0; i < 3000; i++) {   // both tables rebuilt several times
        keys.push_back(S("k" + std::to_string(i)));
        // Each new string is read before its first store, when it is still marked as no table's
        // key.
        EXPECT_EQ(RawGet(b, &keys.back()), &vlAbsentValue);
        Put(i % 2 == 0 ? a : b, keys.back(), i);
    }
    EXPECT_EQ(RawGet(a, &s)->v.n, 1);
    EXPECT_EQ(RawGet(b, &s)->v.n, 2);
    for (int i = 0; i < 3000; i++) {
        const vlValue* v = RawGet(i % 2 == 0 ? a : b, &keys[size_t(i)]);
        ASSERT_EQ(v->tt, VL_TNUMBER) << i;
        EXPECT_EQ(v->v.n, i);
        // Even keys went into a and odd ones into b. Each must stay absent from the other table,
        // although its mark is cleared by now.
        EXPECT_EQ(RawGet(i % 2 == 0 ? b : a, &keys[size_t(i)]), &vlAbsentValue) << i;
    }
    L->top -= 2;
}
