// Prototypes, closures and upvalues, and the line that
// RaiseError records for a script frame.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "vm_fixture.h"
#include "vm/func.h"
#include "vm/gc.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/vstring.h"

namespace {

// Runs any callable, capturing lambdas included, through RunProtected's plain function pointer:
// the lambda passed on captures nothing and gets the address of f as its void argument. f lives in
// this frame until RunProtected returns, so the pointer stays valid for the whole call. The result
// is 0 on a normal return, else the code that was raised.
template <typename F>
int RawProtected(vlState* L, F f) {
    return RunProtected(
        L, [](vlState* S, void* d) { (*static_cast<F*>(d))(S); }, &f);
}

class FuncTest : public vmtest::FreshVm {
protected:

    // A prototype with the given local-variable records.
    vlProto* ProtoWithLocals(std::initializer_list<vlLocalVarInfo> locals) {
        // The records keep the order they are given in, which is the order GetLocalName counts
        // them in.
        vlProto* p = NewProto(L);
        p->locvars = NewVector<vlLocalVarInfo>(L, locals.size());
        p->sizelocvars = int32_t(locals.size());
        int i = 0;
        for (const vlLocalVarInfo& lv : locals) p->locvars[i++] = lv;
        return p;
    }
    vlString* Name(const char* s) { return InternText(L, s); }

    // Open upvalues are chained through the next field of the object header, so the walk is the
    // same as for the object list.
    int OpenCount() {
        int n = 0;
        for (vlGCHeader* o = L->openupval; o != nullptr; o = o->next) n++;
        return n;
    }

};

}  // namespace

TEST_F(FuncTest, NewProtoIsEmptyAndLinked) {
    vlProto* p = NewProto(L);
    EXPECT_EQ(p->type, VL_TPROTO);
    EXPECT_EQ(p->marks, 0);
    // A new prototype goes to the head of the object list; FreeProtoReleasesItsArrays relies on
    // this to unlink two of them at once.
    EXPECT_EQ(L->G->rootgc, static_cast<vlGCHeader*>(p));
    EXPECT_EQ(p->k, nullptr);
    EXPECT_EQ(p->code, nullptr);
    EXPECT_EQ(p->p, nullptr);
    EXPECT_EQ(p->lineinfo, nullptr);
    EXPECT_EQ(p->locvars, nullptr);
    EXPECT_EQ(p->upvalues, nullptr);
    EXPECT_EQ(p->source, nullptr);
    EXPECT_EQ(p->sizek + p->sizecode + p->sizep + p->sizelineinfo + p->sizelocvars + p->sizeupvalues, 0);
    EXPECT_EQ(p->nups + p->numparams + p->is_vararg + p->maxstacksize, 0);
    EXPECT_EQ(p->linedefined, 0);
}

TEST_F(FuncTest, FreeProtoReleasesItsArrays) {
    auto before = L->G->nblocks;
    vlProto* p = NewProto(L);
    p->code = NewVector<vlInstruction>(L, 10);
    // FreeProto is given no lengths, so each size field must equal the length just allocated for
    // its array, or the nblocks comparison at the end fails.
    p->sizecode = 10;
    p->k = NewVector<vlValue>(L, 3);
    p->sizek = 3;
    p->lineinfo = NewVector<int32_t>(L, 10);
    p->sizelineinfo = 10;
    p->p = NewVector<vlProto*>(L, 1);
    p->sizep = 1;
    p->p[0] = NewProto(L);
    p->upvalues = NewVector<vlString*>(L, 2);
    p->sizeupvalues = 2;
    p->locvars = NewVector<vlLocalVarInfo>(L, 4);
    p->sizelocvars = 4;
    // Unlink both from the object list and free them by hand.
    vlProto* inner = p->p[0];
    ASSERT_EQ(L->G->rootgc, static_cast<vlGCHeader*>(inner));
    // inner was made after p, so the list starts inner, p, and then the older objects; stepping
    // over two links drops both.
    L->G->rootgc = inner->next->next;
    // Freeing p releases the array that points to inner but not inner itself, so inner needs a
    // call of its own.
    FreeProto(L, inner);
    FreeProto(L, p);
    EXPECT_EQ(L->G->nblocks, before);
}

TEST_F(FuncTest, Closures) {
    auto before = L->G->nblocks;
    vlScriptClosure* sc = NewScriptClosure(L, 3, &L->globals);
    EXPECT_EQ(sc->type, VL_TFUNCTION);
    EXPECT_EQ(sc->isNative, 0);
    EXPECT_EQ(sc->nupvalues, 3);
    EXPECT_EQ(sc->p, nullptr);
    EXPECT_EQ(sc->globals.tt, VL_TTABLE);
    EXPECT_EQ(TableValue(&sc->globals), TableValue(&L->globals));
    // The upvalue slots start out null; whoever makes the closure has to fill them.
    for (int i = 0; i < 3; i++) EXPECT_EQ(sc->upvals()[i], nullptr);
    // nblocks grows by the size of the object, not by one per allocation.
    EXPECT_EQ(L->G->nblocks, before + SizeScriptClosure(3));

    vlNativeClosure* nc = NewNativeClosure(L, 2);
    EXPECT_EQ(nc->type, VL_TFUNCTION);
    EXPECT_EQ(nc->isNative, 1);
    EXPECT_EQ(nc->nupvalues, 2);
    EXPECT_EQ(nc->f, nullptr);
    EXPECT_EQ(nc->upvalue()[0].tt, VL_TNIL);
    EXPECT_EQ(nc->upvalue()[1].tt, VL_TNIL);
    EXPECT_EQ(L->G->nblocks, before + SizeScriptClosure(3) + SizeNativeClosure(2));
    // Closures are found through a record in their page. That record has to be dropped before a
    // free by hand, or it would still name the freed block.
    EXPECT_TRUE(vmtest::RecordedByPage(L, nc));
    EXPECT_TRUE(vmtest::RecordedByPage(L, sc));

    // Unlink and free by hand: the sizes come from kind and count.
    vmtest::ForgetRecordedObject(nc);
    vmtest::ForgetRecordedObject(sc);
    FreeClosure(L, nc);
    FreeClosure(L, sc);
    EXPECT_EQ(L->G->nblocks, before);

    vlNativeClosure* none = NewNativeClosure(L, 0);
    EXPECT_EQ(none->nupvalues, 0);
}

// The slots are asked for in the order 3, 7, 5, so the list is extended when empty, at its head
// and in the middle. Asking again for a slot must return the upvalue that is already open, since
// that sharing lets two closures see one variable.
TEST_F(FuncTest, FindUpvalueSharesAndOrders) {
    vlValue* s = L->stack;
    vlUpvalue* a = FindUpvalue(L, s + 3);
    vlUpvalue* b = FindUpvalue(L, s + 7);
    vlUpvalue* c = FindUpvalue(L, s + 5);
    EXPECT_EQ(FindUpvalue(L, s + 5), c);
    EXPECT_EQ(FindUpvalue(L, s + 3), a);
    EXPECT_EQ(FindUpvalue(L, s + 7), b);
    EXPECT_EQ(a->type, VL_TUPVAL);
    EXPECT_EQ(a->marks, VL_MARK_REACHED);
    EXPECT_EQ(a->v, s + 3);
    // Highest slot first; open upvalues are not in the object list.
    ASSERT_EQ(OpenCount(), 3);
    EXPECT_EQ(L->openupval, static_cast<vlGCHeader*>(b));
    EXPECT_EQ(b->next, static_cast<vlGCHeader*>(c));
    EXPECT_EQ(c->next, static_cast<vlGCHeader*>(a));
    // An open upvalue's next field links it into the thread's open list, so it cannot be in the
    // object list as well.
    for (vlGCHeader* o = L->G->rootgc; o != nullptr; o = o->next) {
        EXPECT_NE(o, static_cast<vlGCHeader*>(a));
        EXPECT_NE(o, static_cast<vlGCHeader*>(b));
        EXPECT_NE(o, static_cast<vlGCHeader*>(c));
    }
    for (const vlUpvalue* uv : {a, b, c}) EXPECT_FALSE(vmtest::RecordedByPage(L, uv));

    // Both "closures" see writes through the shared upvalue while open.
    SetNumber(s + 5, 1);
    EXPECT_EQ(c->v->v.n, 1);
    SetNumber(c->v, 2);
    EXPECT_EQ(s[5].v.n, 2);
}

TEST_F(FuncTest, CloseUpvaluesCopiesAndLinks) {
    vlValue* s = L->stack;
    vlUpvalue* low = FindUpvalue(L, s + 2);
    vlUpvalue* mid = FindUpvalue(L, s + 4);
    vlUpvalue* high = FindUpvalue(L, s + 6);
    SetNumber(s + 2, 20);
    SetNumber(s + 4, 40);
    SetNumber(s + 6, 60);

    // The level is inclusive: slot 4 itself is closed along with slot 6 above it. As the list runs
    // from the highest slot down, the closed ones are a run at its head and low becomes the new
    // head.
    CloseUpvalues(L, s + 4);   // closes 4 and 6, keeps 2 open
    EXPECT_EQ(OpenCount(), 1);
    EXPECT_EQ(L->openupval, static_cast<vlGCHeader*>(low));
    // Closing copies the value into the upvalue and points v at the copy, so code that goes
    // through v works the same before and after.
    EXPECT_EQ(mid->v, &mid->value);
    EXPECT_EQ(high->v, &high->value);
    EXPECT_EQ(mid->value.v.n, 40);
    EXPECT_EQ(high->value.v.n, 60);
    EXPECT_EQ(mid->marks, VL_MARK_PAGED);   // unreached, recorded by its page
    EXPECT_EQ(mid->type, VL_TUPVAL);
    EXPECT_TRUE(vmtest::RecordedByPage(L, mid));
    EXPECT_TRUE(vmtest::RecordedByPage(L, high));
    EXPECT_FALSE(vmtest::RecordedByPage(L, low));

    // After closing, the register and the upvalue are independent.
    SetNumber(s + 4, 99);
    EXPECT_EQ(mid->v->v.n, 40);
    SetNumber(mid->v, 41);
    EXPECT_EQ(s[4].v.n, 99);
    // A new capture of the slot makes a fresh upvalue.
    vlUpvalue* again = FindUpvalue(L, s + 4);
    EXPECT_NE(again, mid);
    EXPECT_EQ(again->v, s + 4);
    EXPECT_EQ(low->v, s + 2);
    // Closing from the bottom of the stack empties the list, taking both the new upvalue on slot 4
    // and low on slot 2.
    CloseUpvalues(L, s);
    EXPECT_EQ(L->openupval, nullptr);
    EXPECT_EQ(low->value.v.n, 20);
}

// An allocator that records the blocks it frees.
void* RecordingFreesAllocFn(void* ud, void* block, size_t, size_t newSize) {
    // A new size of zero is a request to free; the address is noted before the block goes.
    if (newSize == 0) {
        static_cast<std::set<void*>*>(ud)->insert(block);
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, newSize);
}

TEST_F(FuncTest, OpenUpvaluesAreFreedWhenTheVmCloses) {
    // Open upvalues on the main thread and on a second thread: closing the
    // VM closes and frees every one of them.
    vmClose(L);
    std::set<void*> freed;
    SetAllocFunction(RecordingFreesAllocFn, &freed);
    L = vmOpen();
    std::vector<void*> open;
    // If the VM fails to open, the vector stays empty and the size check below reports it, after
    // the allocator has been put back.
    if (L != nullptr) {
        open.push_back(FindUpvalue(L, L->stack + 1));
        vlState* T = vmNewThread(L);
        // T has its own stack and its own open list, so closing the main thread's upvalues does
        // not reach these two.
        open.push_back(FindUpvalue(T, T->stack + 2));
        open.push_back(FindUpvalue(T, T->stack + 1));
        SetString(T->stack + 2, InternText(L, "kept"));
        // Addresses freed earlier may have been reused for the upvalues, so the set is emptied to
        // hold just what vmClose frees.
        freed.clear();
        vmClose(L);
        L = nullptr;
    }
    // This comes before the assertions because a failed ASSERT leaves the test, and the allocator
    // would keep a pointer to the local set.
    SetAllocFunction(nullptr, nullptr);
    ASSERT_EQ(open.size(), 3u);
    for (void* u : open) EXPECT_EQ(freed.count(u), 1u);
}

// The second argument counts, from 1, the locals active at the instruction given third. A record
// is active from its start up to but not including its end: at 3, a (0 to 10), b (2 to 5) and c (3
// to 10) are active, so number 3 is c and number 4 is null.
TEST_F(FuncTest, GetLocalName) {
    vlProto* p = ProtoWithLocals({
        {Name("a"), 0, 10},
        {Name("b"), 2, 5},
        {Name("c"), 3, 10},
        {Name("d"), 6, 8},
    });
    EXPECT_STREQ(GetLocalName(p, 1, 0), "a");
    EXPECT_EQ(GetLocalName(p, 2, 0), nullptr);
    EXPECT_STREQ(GetLocalName(p, 1, 3), "a");
    EXPECT_STREQ(GetLocalName(p, 2, 3), "b");
    EXPECT_STREQ(GetLocalName(p, 3, 3), "c");
    EXPECT_EQ(GetLocalName(p, 4, 3), nullptr);
    // At 5 b has ended; at 6 d is active.
    EXPECT_STREQ(GetLocalName(p, 2, 5), "c");
    EXPECT_STREQ(GetLocalName(p, 2, 6), "c");
    EXPECT_STREQ(GetLocalName(p, 3, 6), "d");
    // At 8 d has just ended, leaving a and c, so there is no third local.
    EXPECT_EQ(GetLocalName(p, 3, 8), nullptr);
    EXPECT_EQ(GetLocalName(p, 1, 10), nullptr);
    EXPECT_EQ(GetLocalName(p, 5, 3), nullptr);

    vlProto* empty = NewProto(L);
    EXPECT_EQ(GetLocalName(empty, 1, 0), nullptr);
}

TEST_F(FuncTest, RaiseErrorRecordsTheScriptLine) {
    vlProto* p = NewProto(L);
    p->code = NewVector<vlInstruction>(L, 4);
    p->sizecode = 4;
    for (int i = 0; i < 4; i++) p->code[i] = 0;
    p->lineinfo = NewVector<int32_t>(L, 4);
    p->sizelineinfo = 4;
    for (int i = 0; i < 4; i++) p->lineinfo[i] = 100 + i;
    vlScriptClosure* cl = NewScriptClosure(L, 0, &L->globals);
    cl->p = p;

    // A script frame above the base frame: function in slot 1.
    vlCallInfo* saved = L->ci;
    SetClosure(L->stack + 1, cl);
    // The frame is built by hand in the slot after the base frame; nothing is executed, RaiseError
    // just reads these fields.
    vlCallInfo* ci = L->base_ci + 1;
    ci->base = L->stack + 2;
    ci->top = L->stack + 10;
    ci->state = VL_CI_SAVEDPC;
    ci->savedpc = p->code + 3;        // the next instruction: 2 is running
    ci->pc = nullptr;
    ci->tailcalls = 0;
    L->ci = ci;

    EXPECT_EQ(RawProtected(L, [](vlState* S) { RaiseError(S, ERR_WRONGOP); }), ERR_WRONGOP);
    EXPECT_EQ(CurrentScriptLine, 102);

    // While an activation runs, its pc variable is read.
    const vlInstruction* livePc = p->code + 1;
    ci->state = VL_CI_ACTIVE | VL_CI_SAVEDPC;
    ci->pc = &livePc;
    RawProtected(L, [](vlState* S) { RaiseError(S, ERR_WRONGOP); });
    EXPECT_EQ(CurrentScriptLine, 100);

    // Before the first instruction: -1; no line information: 0.
    livePc = p->code;
    RawProtected(L, [](vlState* S) { RaiseError(S, ERR_WRONGOP); });
    EXPECT_EQ(CurrentScriptLine, -1);
    livePc = p->code + 2;
    FreeVector(L, p->lineinfo, 4);
    // The array is gone, so the pointer and size are cleared to keep a later FreeProto from
    // releasing it again.
    p->lineinfo = nullptr;
    p->sizelineinfo = 0;
    RawProtected(L, [](vlState* S) { RaiseError(S, ERR_WRONGOP); });
    EXPECT_EQ(CurrentScriptLine, 0);

    // A native frame records -1.
    ci->state = VL_CI_NATIVE;
    RawProtected(L, [](vlState* S) { RaiseError(S, ERR_WRONGOP); });
    EXPECT_EQ(CurrentScriptLine, -1);

    // The handmade frame refers to the local livePc, so it must be off the call chain before the
    // test returns.
    L->ci = saved;
    SetNil(L->stack + 1);
}

TEST_F(FuncTest, NestedProtectedCallsRestoreTheChain) {
    int inner = -1;
    int outer = RawProtected(L, [&](vlState* S) {
        // The recovery point of the outer call; the inner call puts its own in front and has to
        // take it off again, even when it ends by a throw.
        vlRecoveryPoint* mine = S->errorJmp;
        inner = RawProtected(S, [](vlState* S2) { ThrowError(S2, ERR_STACK); });
        EXPECT_EQ(S->errorJmp, mine);
        // With the chain restored, this throw ends the outer call and not the finished inner one,
        // so the two statuses differ.
        ThrowError(S, ERR_INTERNAL);
    });
    EXPECT_EQ(inner, ERR_STACK);
    EXPECT_EQ(outer, ERR_INTERNAL);
    EXPECT_EQ(L->errorJmp, nullptr);
    EXPECT_EQ(RawProtected(L, [](vlState*) {}), 0);
}
