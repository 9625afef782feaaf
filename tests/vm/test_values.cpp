// Values, interned strings, the VM state, allocation and the conversions
// between strings and numbers.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "vm_fixture.h"
#include "vm/gc.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vstring.h"

namespace {

// An allocator that counts the live bytes and can fail the n-th request.
struct CountingAlloc {
    // Sum of the sizes handed out, kept from the oldSize and newSize the caller passes. A caller
    // that reports a wrong oldSize therefore shows up as a mismatch with nblocks or as a rest
    // other than zero after the close.
    size_t live = 0;
    // Counts allocations and reallocations but not frees, so an index names the same request
    // however many blocks are released in between.
    long requests = 0;
    long failAt = -1;      // index of the request that fails, -1: none
    bool failAll = false;
};

// Follows the realloc contract: a newSize of 0 frees the block, anything else allocates or
// resizes. A refused request returns NULL and leaves both the old block and the live count as they
// were.
void* CountingAllocFn(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* c = static_cast<CountingAlloc*>(ud);
    if (newSize == 0) {
        std::free(block);
        c->live -= oldSize;
        return nullptr;
    }
    // The number is taken before the decision to fail, so a refused request uses one up too. With
    // failAt = 2 the third request fails and the fourth goes through again.
    long index = c->requests++;
    if (c->failAll || index == c->failAt) return nullptr;
    void* nb = std::realloc(block, newSize);
    // Growing a block from 16 to 64 bytes adds 48. When realloc fails the old block is still
    // allocated, so the count must not move.
    if (nb != nullptr) c->live = c->live - oldSize + newSize;
    return nb;
}

// Routes VM allocation through a counter for one scope. It has to be declared before vmOpen and
// outlive vmClose, or blocks would be allocated and freed under different allocators and the count
// would mean nothing.
struct AllocGuard {
    // Its address is registered as the allocator's user data, so the guard must stay where it was
    // constructed.
    CountingAlloc counter;
    AllocGuard() { SetAllocFunction(CountingAllocFn, &counter); }
    ~AllocGuard() { SetAllocFunction(nullptr, nullptr); }
};

using ValuesTest = vmtest::FreshVm;

// Runs a callable with captures through the plain function pointer interface: the lambda without
// captures converts to a pointer, and the address of f travels as the void* argument. f is a
// parameter and so lives until RunProtected returns. Results come back through reference captures;
// if an error is raised, assignments after that point never happen.
template <typename F>
int RawProtected(vlState* L, F f) {
    return RunProtected(
        L, [](vlState* S, void* d) { (*static_cast<F*>(d))(S); }, &f);
}

// Builds the text from the stored length, since the constructor for C text would stop at the first
// embedded zero byte.
std::string StringText(const vlString* s) { return std::string(s->data(), s->len); }

}  // namespace

// ---------------------------------------------------------------------------
// The VM state

TEST(ValuesState, OpenCloseAccountsEveryByte) {
    AllocGuard guard;
    vlState* L = vmOpen();
    ASSERT_NE(L, nullptr);
    // Both records are counted from the start, every other block through
    // ReallocBlock with its exact size.
    EXPECT_EQ(size_t(L->G->nblocks), guard.counter.live);
    // Equality holds only if the threshold is set after the last allocation of the opening; a
    // later one would raise nblocks and leave the threshold behind.
    EXPECT_EQ(L->G->GCthreshold, 4 * L->G->nblocks);
    vmClose(L);
    EXPECT_EQ(guard.counter.live, 0u);
}

// A first, undisturbed opening counts the requests; then each index in turn is made to fail. This
// relies on every opening issuing the same sequence of requests.
TEST(ValuesState, OpenFailsCleanlyAtEveryAllocation) {
    AllocGuard guard;
    long total;
    {
        guard.counter.requests = 0;
        vlState* L = vmOpen();
        ASSERT_NE(L, nullptr);
        // Read before the close, so that requests made while closing could not inflate the total.
        total = guard.counter.requests;
        vmClose(L);
    }
    // Keeps the loop below from passing without doing anything, as it would if the counter were
    // not hooked up and total stayed 0.
    ASSERT_GT(total, 10);
    for (long k = 0; k < total; k++) {
        // failAt is compared with the running index, so counting has to restart at 0 for k to mean
        // the k-th request of this opening.
        guard.counter.requests = 0;
        guard.counter.failAt = k;
        vlState* L = vmOpen();
        EXPECT_EQ(L, nullptr) << "failing request " << k;
        EXPECT_EQ(guard.counter.live, 0u) << "failing request " << k;
        // The check above does not abort the test, so a state that opened after all is closed here
        // and its bytes do not spill into the next round.
        if (L != nullptr) vmClose(L);
    }
}

TEST_F(ValuesTest, NewStateShape) {
    EXPECT_EQ(L->type, VL_TTHREAD);
    EXPECT_EQ(L->allowhook, 1);
    EXPECT_EQ(L->stacksize, 45);
    // Six of the 45 slots lie from stack_last onwards, held back from ordinary use.
    EXPECT_EQ(L->stack_last, L->stack + 39);
    EXPECT_EQ(L->size_ci, 8);
    EXPECT_EQ(L->end_ci, L->base_ci + 8);
    EXPECT_EQ(L->ci, L->base_ci);
    EXPECT_EQ(L->ci->state, VL_CI_NATIVE);
    // Slot 0 holds nil and the usable part starts behind it, which is why base and top are stack +
    // 1. The first frame then spans 20 slots, from 1 up to 21.
    EXPECT_EQ(L->stack[0].tt, VL_TNIL);
    EXPECT_EQ(L->base, L->stack + 1);
    EXPECT_EQ(L->top, L->stack + 1);
    EXPECT_EQ(L->ci->base, L->stack + 1);
    EXPECT_EQ(L->ci->top, L->stack + 21);
    EXPECT_EQ(L->errorJmp, nullptr);

    vlGlobalState* g = L->G;
    EXPECT_EQ(g->mainthread, L);
    ASSERT_EQ(g->defaultMeta.tt, VL_TTABLE);
    vlTable* meta = TableValue(&g->defaultMeta);
    // The default metatable is its own metatable, so following metatable links from it never
    // arrives at a null pointer.
    EXPECT_EQ(meta->metatable, meta);
    EXPECT_EQ(meta->sizearray, 0);
    // An empty hash part points at the one node inside the global state instead of a block of its
    // own. That node is shared, so it must stay nil and must not be freed with a table.
    EXPECT_EQ(meta->node, &g->dummynode);

    ASSERT_EQ(L->globals.tt, VL_TTABLE);
    vlTable* globals = TableValue(&L->globals);
    EXPECT_EQ(globals->sizearray, 0);
    EXPECT_EQ(SizeNode(globals), 16);
    EXPECT_EQ(globals->metatable, meta);
    EXPECT_EQ(globals->flags, 255);

    ASSERT_EQ(g->registry.tt, VL_TTABLE);
    vlTable* reg = TableValue(&g->registry);
    EXPECT_EQ(reg->sizearray, 4);
    EXPECT_EQ(SizeNode(reg), 16);

    EXPECT_EQ(g->strt.size, 64);
    EXPECT_EQ(g->strt.nuse, 24u);   // 23 event names and "not enough memory"
    EXPECT_EQ(g->dummynode.key.tt, VL_TNIL);
    EXPECT_EQ(g->dummynode.value.tt, VL_TNIL);
    EXPECT_EQ(g->dummynode.next, nullptr);
    EXPECT_EQ(g->GCthreshold, 4 * g->nblocks);
    ASSERT_NE(g->panic, nullptr);
    // The default handler merely returns; ending the process is left to the code that called it,
    // as the panic test below shows.
    EXPECT_EQ(g->panic(L), 0);
}

TEST_F(ValuesTest, MetamethodNamesAreInternedAndFixed) {
    // The order is part of the contract, because tmname is indexed by position: other tests here
    // rely on 0 being __index and 2 being __gc. The list must grow together with
    // VL_NUM_METAMETHODS, which bounds the loop.
    static const char* const names[] = {
        "__index", "__newindex", "__gc",  "__mode", "__eq",  "__add",  "__sub",    "__mul",
        "__div",   "__divint",   "__mod", "__lsh",  "__rsh", "__or",   "__and",    "__xor",
        "__pow",   "__unm",      "__not", "__lt",   "__le",  "__concat", "__call",
    };
    for (int i = 0; i < VL_NUM_METAMETHODS; i++) {
        vlString* s = L->G->tmname[i];
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->data(), names[i]);
        EXPECT_TRUE(s->marks & VL_MARK_FIXED);
        // Interning the same text has to return this very object, so a key made from script text
        // and the name held in tmname are one pointer.
        EXPECT_EQ(InternText(L, names[i]), s);
    }
    ASSERT_NE(L->G->memerrmsg, nullptr);
    EXPECT_STREQ(L->G->memerrmsg->data(), "not enough memory");
    EXPECT_TRUE(L->G->memerrmsg->marks & VL_MARK_FIXED);
}

TEST_F(ValuesTest, NewThreadSharesGlobalsAndIsPushed) {
    const ptrdiff_t before = L->top - L->stack;   // a collection check may move the stack
    vlState* T = vmNewThread(L);
    ASSERT_EQ(L->top - L->stack, before + 1);
    ASSERT_EQ(L->stack[before].tt, VL_TTHREAD);
    EXPECT_EQ(ThreadValue(&L->stack[before]), T);
    EXPECT_EQ(T->G, L->G);
    EXPECT_EQ(T->type, VL_TTHREAD);
    EXPECT_EQ(T->globals.tt, VL_TTABLE);
    EXPECT_EQ(TableValue(&T->globals), TableValue(&L->globals));
    EXPECT_EQ(T->stacksize, 45);
    EXPECT_EQ(T->size_ci, 8);
    EXPECT_EQ(T->base, T->stack + 1);
    EXPECT_EQ(T->ci->top, T->stack + 21);
    // The new thread becomes the head of the list of collectable objects.
    EXPECT_EQ(L->G->rootgc, static_cast<vlGCHeader*>(T));
    // Closing through the second thread closes the whole VM (the main one).
    vmClose(T);
    // That close released L as well, so the pointer held by the fixture must not be used again.
    L = nullptr;
}

TEST(ValuesState, ClosingFreesEverythingCreated) {
    AllocGuard guard;
    vlState* L = vmOpen();
    ASSERT_NE(L, nullptr);
    // The table starts with room for 3 array and 2 hash entries and receives 100 of each kind of
    // key, so both parts have to be enlarged and their old blocks given back.
    vlTable* t = NewTable(L, 3, 2);
    for (int i = 0; i < 100; i++) {
        std::string key = "key" + std::to_string(i);
        vlValue k;
        SetString(&k, InternString(L, key.data(), key.size()));
        SetNumber(TableSet(L, t, &k), i);
        SetNumber(TableSetInt(L, t, i), i);
    }
    NewUserdata(L, 37);
    vlState* T = vmNewThread(L);
    PushFormatted(T, "%s %d", "thread", 5);
    // Compared while the VM is still open too, which separates a wrong byte count from a block
    // forgotten by the close.
    EXPECT_EQ(size_t(L->G->nblocks), guard.counter.live);
    vmClose(L);
    EXPECT_EQ(guard.counter.live, 0u);
}

// Fails the first, second and third request made while a thread is created. ERR_MEM is expected
// each time, so the protected call must issue at least three requests.
TEST(ValuesState, FailedThreadCreationLeaksNothing) {
    AllocGuard guard;
    for (long k = 0; k < 3; k++) {
        vlState* L = vmOpen();
        ASSERT_NE(L, nullptr);
        // The counter keeps running across the openings, so the index is relative: after 60
        // requests, k = 2 makes number 62 fail.
        guard.counter.failAt = guard.counter.requests + k;
        int status = RunProtected(L, [](vlState* S, void*) { vmNewThread(S); }, nullptr);
        // Disarmed at once, so that an index not reached during the thread creation cannot strike
        // in a later step.
        guard.counter.failAt = -1;
        EXPECT_EQ(status, ERR_MEM) << k;
        // The state outlives the failure, and the parts of the half-built thread must already be
        // gone from both counts.
        EXPECT_EQ(size_t(L->G->nblocks), guard.counter.live);
        vmClose(L);
        EXPECT_EQ(guard.counter.live, 0u);
    }
}

TEST(ValuesState, ThrowOutsideProtectedCallPanicsAndExits) {
    // The statement runs in a child process, since the exit would otherwise end the whole test
    // program. The pattern is matched against the child's stderr.
    EXPECT_EXIT(
        {
            vlState* L = vmOpen();
            L->G->panic = [](vlState*) {
                // The handler returns normally, yet the process must still exit with status 1: a
                // return from panic does not resume the failed code.
                std::fputs("panic ran\n", stderr);
                return 0;
            };
            ThrowError(L, ERR_MEM);
        },
        ::testing::ExitedWithCode(1), "panic ran");
}

// ---------------------------------------------------------------------------
// Allocation

TEST_F(ValuesTest, HugeRequestRaisesMemWithoutChangingTheCount) {
    auto before = L->G->nblocks;
    // An arbitrary marker that differs from -1, so the check below proves the raise itself wrote
    // the variable.
    CurrentScriptLine = 77;
    // Neither NULL nor a real block, so the later comparison shows that the error skipped the
    // assignment and did not merely return NULL.
    void* result = reinterpret_cast<void*>(1);
    int status = RawProtected(L, [&](vlState* S) { result = ReallocBlock(S, nullptr, 0, size_t(4294967293u)); });
    EXPECT_EQ(status, ERR_MEM);
    EXPECT_EQ(result, reinterpret_cast<void*>(1));
    EXPECT_EQ(L->G->nblocks, before);
    EXPECT_EQ(CurrentScriptLine, -1);   // raised from a native frame
    // The protected call must unlink its jump record on the error path as well, or a later error
    // would jump into a frame that has ended.
    EXPECT_EQ(L->errorJmp, nullptr);

    // One byte less is merely a large request; without a state a refused
    // request gives NULL.
    EXPECT_EQ(ReallocBlock(nullptr, nullptr, 0, size_t(4294967293u)), nullptr);
}

TEST_F(ValuesTest, OverflowingVectorSizeRaisesMem) {
    auto before = L->G->nblocks;
    int status = RawProtected(L, [](vlState* S) { NewVector<vlValue>(S, SIZE_MAX / 8); });
    EXPECT_EQ(status, ERR_MEM);
    EXPECT_EQ(L->G->nblocks, before);
    // Sizes saturate instead of wrapping. The sum SIZE_MAX - 1 + 5 would wrap to 3 and yield a
    // tiny block; clamped to SIZE_MAX, it stays a request that is bound to be refused.
    EXPECT_EQ(VectorBytes(SIZE_MAX / 2, 4), SIZE_MAX);
    EXPECT_EQ(VectorBytes(10, 16), 160u);
    EXPECT_EQ(AddBytes(SIZE_MAX - 1, 5), SIZE_MAX);
}

TEST(ValuesAlloc, FailedReallocationKeepsBlockAndCount) {
    AllocGuard guard;
    vlState* L = vmOpen();
    ASSERT_NE(L, nullptr);
    char* block = static_cast<char*>(ReallocBlock(L, nullptr, 0, 16));
    std::memcpy(block, "0123456789abcdef", 16);
    auto before = L->G->nblocks;
    // Refuses every allocation whatever its index, while frees still pass.
    guard.counter.failAll = true;
    char* result = nullptr;
    int status = RawProtected(L, [&](vlState* S) { result = static_cast<char*>(ReallocBlock(S, block, 16, 64)); });
    EXPECT_EQ(status, ERR_MEM);
    // Still the initial NULL, because the error left the lambda before the assignment. The only
    // pointer to the data is therefore block, which the caller goes on owning.
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(L->G->nblocks, before);
    EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
    // Without a state the answer is NULL.
    EXPECT_EQ(ReallocBlock(nullptr, nullptr, 0, 8), nullptr);
    guard.counter.failAll = false;
    // Freed with its old size of 16, since the resize to 64 never took effect; passing 64 would
    // take too much off the count.
    ReallocBlock(L, block, 16, 0);
    EXPECT_EQ(L->G->nblocks, before - 16);
    // Freeing NULL does nothing.
    EXPECT_EQ(ReallocBlock(L, nullptr, 0, 0), nullptr);
    EXPECT_EQ(L->G->nblocks, before - 16);
    vmClose(L);
    EXPECT_EQ(guard.counter.live, 0u);
}

// The capacity doubles from a minimum of 4 until it reaches half the limit, then jumps to the
// limit, and close to the limit the given error is raised. GrowVector updates count itself, so the
// caller only has to store the returned pointer.
TEST_F(ValuesTest, GrowVectorRule) {
    int count = 0;
    int* v = static_cast<int*>(GrowVector(L, nullptr, &count, sizeof(int), 100, ERR_MAXLOCALS));
    EXPECT_EQ(count, 4);
    v = static_cast<int*>(GrowVector(L, v, &count, sizeof(int), 100, ERR_MAXLOCALS));
    EXPECT_EQ(count, 8);
    // With the limit at 20 the half is 10; a count of 8 is still below it, so the ordinary
    // doubling to 16 applies.
    v = static_cast<int*>(GrowVector(L, v, &count, sizeof(int), 20, ERR_MAXLOCALS));
    EXPECT_EQ(count, 16);
    FreeVector(L, v, size_t(count));

    count = 10;
    // The block is allocated with exactly count elements, because the old size handed to the
    // allocator is derived from count.
    v = static_cast<int*>(ReallocBlock(L, nullptr, 0, 10 * sizeof(int)));
    v = static_cast<int*>(GrowVector(L, v, &count, sizeof(int), 20, ERR_MAXLOCALS));
    EXPECT_EQ(count, 20);   // half the limit reached: the limit itself
    FreeVector(L, v, size_t(count));

    count = 16;
    v = static_cast<int*>(ReallocBlock(L, nullptr, 0, 16 * sizeof(int)));
    // The result is not stored: the call is expected to raise, and v and count must go on
    // describing the old block so that it can be freed with 16 elements.
    int status = RawProtected(L, [&](vlState* S) { GrowVector(S, v, &count, sizeof(int), 20, ERR_MAXLOCALS); });
    EXPECT_EQ(status, ERR_MAXLOCALS);   // within 4 of the limit
    EXPECT_EQ(count, 16);
    FreeVector(L, v, 16);
}

TEST_F(ValuesTest, ScratchBuffer) {
    // A null buffer of size 0 is the empty state, and FreeScratch returns to it, so the same
    // buffer can be reserved again.
    vlScratchBuffer b{nullptr, 0};
    char* p = ReserveScratch(L, &b, 5);
    EXPECT_EQ(b.size, 32u);
    std::memcpy(p, "hello", 5);
    // 20 bytes fit into the 32 already there, so the size stays. The pointer is fetched anew after
    // each reservation because a larger one may move the buffer.
    p = ReserveScratch(L, &b, 20);
    EXPECT_EQ(b.size, 32u);
    // Above the minimum of 32 the buffer gets exactly the size asked for, and the old contents
    // move along.
    p = ReserveScratch(L, &b, 100);
    EXPECT_EQ(b.size, 100u);
    EXPECT_EQ(std::memcmp(p, "hello", 5), 0);
    FreeScratch(L, &b);
    EXPECT_EQ(b.buffer, nullptr);
    EXPECT_EQ(b.size, 0u);
}

TEST(ValuesHelpers, IntLog2) {
    EXPECT_EQ(IntLog2(0), -1);
    // x has 64 bits so that x * 3 + 1 can pass the 32-bit limit and end the loop instead of
    // wrapping. For 13 the reference loop stops at 3, since 13 >> 3 is 1 and 13 >> 4 is 0.
    for (uint64_t x = 1; x <= 0xFFFFFFFFull; x = x * 3 + 1) {
        int expected = 0;
        while ((x >> (expected + 1)) != 0) expected++;
        EXPECT_EQ(IntLog2(uint32_t(x)), expected) << x;
    }
    for (int b = 0; b < 32; b++) {
        EXPECT_EQ(IntLog2(uint32_t(1) << b), b);
        // The largest number with the same top bit: for b = 3 both 8 and 15 must give 3.
        EXPECT_EQ(IntLog2((uint32_t(1) << b) | ((uint32_t(1) << b) - 1)), b);
    }
}

// The byte keeps a mantissa in its low three bits and an exponent e above them, and stands for
// mantissa << e. Halving rounds up at each step, so 100 is stored as 7 with e = 4 and reads back
// as 112.
TEST(ValuesHelpers, IntToFloatByte) {
    for (unsigned x = 0; x < 8; x++) EXPECT_EQ(IntToFloatByte(x), int(x));
    EXPECT_EQ(IntToFloatByte(8), (1 << 3) | 4);     // 8 -> 4, e = 1
    EXPECT_EQ(IntToFloatByte(15), (2 << 3) | 4);    // 15 -> 8 -> 4, e = 2
    EXPECT_EQ(IntToFloatByte(17), (2 << 3) | 5);    // 17 -> 9 -> 5
    EXPECT_EQ(IntToFloatByte(100), (4 << 3) | 7);   // 100 -> 50 -> 25 -> 13 -> 7
    // The encoded size is never smaller than the request.
    for (unsigned x = 0; x < 100000; x += 7) {
        int fb = IntToFloatByte(x);
        // Decodes the byte again; a size rounded down here would make whoever sizes a block by it
        // come out short.
        EXPECT_GE(uint64_t(fb & 7) << (fb >> 3), x);
    }
}

TEST(ValuesHelpers, RawEqualValuesAndTypeNames) {
    vlValue a, b;
    SetNil(&a);
    SetNil(&b);
    EXPECT_TRUE(RawEqualValues(&a, &b));
    SetNumber(&a, 0.0);
    SetNumber(&b, -0.0);
    // Numbers compare by value and not by bit pattern, so the two zeros are equal.
    EXPECT_TRUE(RawEqualValues(&a, &b));
    SetNumber(&a, std::nan(""));
    // The same object is passed twice on purpose: a shortcut for identical pointers would wrongly
    // report NaN as equal to itself.
    EXPECT_FALSE(RawEqualValues(&a, &a));
    SetBoolean(&a, 1);
    SetBoolean(&b, 1);
    EXPECT_TRUE(RawEqualValues(&a, &b));
    SetBoolean(&b, 0);
    EXPECT_FALSE(RawEqualValues(&a, &b));
    SetNumber(&b, 1);
    EXPECT_FALSE(RawEqualValues(&a, &b));   // different tags
    int x, y;
    SetLightPtr(&a, &x);
    SetLightPtr(&b, &x);
    EXPECT_TRUE(RawEqualValues(&a, &b));
    SetLightPtr(&b, &y);
    EXPECT_FALSE(RawEqualValues(&a, &b));

    EXPECT_STREQ(TypeName(-1), "no value");
    EXPECT_STREQ(TypeName(0), "nil");
    EXPECT_STREQ(TypeName(1), "boolean");
    EXPECT_STREQ(TypeName(2), "userdata");
    EXPECT_STREQ(TypeName(3), "number");
    EXPECT_STREQ(TypeName(4), "string");
    EXPECT_STREQ(TypeName(5), "table");
    EXPECT_STREQ(TypeName(6), "function");
    // Tags 2 and 7 share one name, so a type name cannot be turned back into a tag.
    EXPECT_STREQ(TypeName(7), "userdata");
    EXPECT_STREQ(TypeName(8), "thread");
}

// ---------------------------------------------------------------------------
// Interning

TEST_F(ValuesTest, InterningGivesOneObjectPerByteSequence) {
    vlString* a = InternText(L, "Name");
    vlString* b = InternString(L, "Name", 4);
    vlString* c = InternText(L, "name");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a->len, 4u);
    // A zero byte follows the text without being counted in len, which lets data() be used as C
    // text.
    EXPECT_EQ(a->data()[4], '\0');
    EXPECT_EQ(a->type, VL_TSTRING);
    EXPECT_EQ(a->neverKey, 1);
    EXPECT_EQ(a->hash, HashBytes("Name", 4));

    // Embedded zero bytes count.
    vlString* z1 = InternString(L, "a\0b", 3);
    vlString* z2 = InternString(L, "a\0c", 3);
    vlString* z3 = InternString(L, "a", 1);
    // The length has to be given here: read as C text, these bytes would end after the first
    // character and yield the same string as z3.
    vlString* z4 = InternString(L, "a\0b", 3);
    EXPECT_NE(z1, z2);
    EXPECT_NE(z1, z3);
    EXPECT_EQ(z1, z4);
    EXPECT_EQ(z1->len, 3u);
    EXPECT_EQ(StringText(z1), std::string("a\0b", 3));

    vlString* e1 = InternString(L, "", 0);
    EXPECT_EQ(e1, InternText(L, ""));
    EXPECT_EQ(e1->len, 0u);
}

// The hash is seeded with the length, so no bytes give 0. For "a" the result is 1 ^ 129 = 128.
TEST(ValuesStrings, HashRule) {
    EXPECT_EQ(HashBytes("", 0), 0u);
    // h = 1; h ^= (1 << 5) + (1 >> 2) + 'a'
    EXPECT_EQ(HashBytes("a", 1), 1u ^ (32u + 0u + 97u));
    // Long strings are sampled every (len >> 5) + 1 bytes from the end:
    // with 100 bytes every 4th, so byte 0 is never read.
    std::string s1(100, 'x'), s2(100, 'x');
    // With 100 bytes the step is (100 >> 5) + 1 = 4, which visits bytes 99, 95 and so on down to
    // 3. A change at byte 0 goes unnoticed, while one at byte 99 alters the hash.
    s2[0] = 'y';
    EXPECT_EQ(HashBytes(s1.data(), 100), HashBytes(s2.data(), 100));
    s2[99] = 'y';
    EXPECT_NE(HashBytes(s1.data(), 100), HashBytes(s2.data(), 100));
}

// Both strings land in the same slot with the same hash and length, so the lookup has to compare
// the bytes before it returns an existing object.
TEST_F(ValuesTest, SameHashDifferentBytesAreDifferentStrings) {
    std::string s1(100, 'x'), s2(100, 'x');
    s2[0] = 'y';
    vlString* a = InternString(L, s1.data(), s1.size());
    vlString* b = InternString(L, s2.data(), s2.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_EQ(InternString(L, s2.data(), s2.size()), b);
}

// The table of 64 slots holds up to 52 strings (four fifths, rounded up).
TEST_F(ValuesTest, StringTableGrowsWhenCountFirstExceedsFourFifths) {
    vlStringTable& tb = L->G->strt;
    ASSERT_EQ(tb.size, 64);
    int i = 0;
    // A new state already holds 24 strings, so 28 more bring the table to 52, the last count that
    // still fits 64 slots (64 * 4 / 5 = 51.2, rounded up).
    while (tb.nuse < 52) {
        std::string s = "grow" + std::to_string(i++);
        InternString(L, s.data(), s.size());
        EXPECT_EQ(tb.size, 64);
    }
    InternText(L, "grow0");   // already there: no new string
    EXPECT_EQ(tb.size, 64);
    InternText(L, "one more");
    EXPECT_EQ(tb.nuse, 53u);
    EXPECT_EQ(tb.size, 128);
    // Every string is still found after the rebuild.
    for (int j = 0; j < i; j++) {
        std::string s = "grow" + std::to_string(j);
        vlString* again = InternString(L, s.data(), s.size());
        EXPECT_EQ(StringText(again), s);
    }
    // An unchanged count proves that the lookups above found the old objects; a string lost in the
    // rebuild would have been created again.
    EXPECT_EQ(tb.nuse, 53u);
    EXPECT_STREQ(InternText(L, "__index")->data(), "__index");
    // The rebuild relinks the string objects without copying them, so pointers taken earlier stay
    // valid.
    EXPECT_EQ(InternText(L, "__index"), L->G->tmname[0]);
}

TEST_F(ValuesTest, NewUserdata) {
    vlUserdata* u = NewUserdata(L, 24);
    EXPECT_EQ(u->type, VL_TUSERDATA);
    EXPECT_EQ(u->marks, VL_MARK_FINALIZE);
    EXPECT_EQ(u->len, 24u);
    EXPECT_EQ(u->metatable, TableValue(&L->G->defaultMeta));
    EXPECT_EQ(L->G->rootudata, static_cast<vlGCHeader*>(u));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(u->data()) % 8, 0u);
    std::memset(u->data(), 0xAB, 24);
    vlUserdata* u2 = NewUserdata(L, 0);
    // New userdata goes to the head of its list, and a length of 0 still makes a separate object.
    EXPECT_EQ(u2->next, static_cast<vlGCHeader*>(u));
}

TEST_F(ValuesTest, UserdataWithGcHandlerGoesToTheFinalizerList) {
    vlTable* mt = NewTable(L, 0, 0);
    vlValue k;
    SetString(&k, L->G->tmname[2]);
    // The stored value is only true, not a function: a __gc entry that is present is enough to
    // send the object to the finalizer list.
    SetBoolean(TableSet(L, mt, &k), 1);
    vlUserdata* plain = NewUserdata(L, 8);
    vlUserdata* withGc = NewUserdata(L, 8);
    withGc->metatable = mt;
    size_t dead = SeparateUserdata(L, 1);
    // Only the object with a handler is counted, header and payload together; the plain one adds
    // nothing.
    EXPECT_EQ(dead, sizeof(vlUserdata) + 8);
    EXPECT_EQ(L->G->tmudata, static_cast<vlGCHeader*>(withGc));
    // Without a handler there is nothing to run, so the flag is dropped and the object stays in
    // its list.
    EXPECT_EQ(plain->marks & VL_MARK_FINALIZE, 0);
    CallFinalizers(L);
    EXPECT_EQ(L->G->tmudata, nullptr);
    // After its turn the object goes back to the head of the ordinary list with the flag cleared,
    // since it is not freed by the finalizer step itself.
    EXPECT_EQ(L->G->rootudata, static_cast<vlGCHeader*>(withGc));
    EXPECT_EQ(withGc->marks & VL_MARK_FINALIZE, 0);
}

// ---------------------------------------------------------------------------
// String to number

namespace {

// One row of the conversion table. value counts only when ok is 1; for refused text the output
// must stay untouched.
struct NumberCase {
    const char* text;
    int ok;
    double value;
};

const double kInf = std::numeric_limits<double>::infinity();

// Hexadecimal takes $ or a lowercase 0x, no leading space and no sign, and sticks at 4294967295.
// Decimal text may have white space on both sides; an exponent too large gives infinity and one
// too small gives 0. Words such as inf and nan, which strtod accepts, are refused.
const NumberCase kNumberCases[] = {
    {"$FF", 1, 255},
    {"0xff", 1, 255},
    {"$80000000", 1, 2147483648.0},
    {"$1FFFFFFFF", 1, 4294967295.0},
    {"0XFF", 0, 0},
    {"$", 0, 0},
    {"0x ", 0, 0},
    {"12a", 0, 0},
    {"", 0, 0},
    {" 12 ", 1, 12},
    {"0X1F", 0, 0},
    {"inf", 0, 0},
    {"-inf", 0, 0},
    {"nan", 0, 0},
    {"infinity", 0, 0},
    {"0x1p3", 0, 0},
    {"0x1.8", 0, 0},
    {"1e", 0, 0},
    {"1e+", 0, 0},
    {".", 0, 0},
    {"-", 0, 0},
    {"+.", 0, 0},
    {"1.", 1, 1},
    {".5", 1, 0.5},
    {"-.5", 1, -0.5},
    {"+7", 1, 7},
    {"-2.5e3", 1, -2500},
    {"1E+5", 1, 1e5},
    {"2e-3", 1, 0.002},
    {"00012", 1, 12},
    {"\t\n 3.25\r\n\v\f", 1, 3.25},
    {"1 2", 0, 0},
    {"1,5", 0, 0},
    {"1e400", 1, kInf},
    {"-1e400", 1, -kInf},
    {"1e-400", 1, 0},
    {"0x", 0, 0},
    {"0x10", 1, 16},
    {"0xABCdef", 1, 11259375},
    {"0xFFFFFFFF", 1, 4294967295.0},
    {"0x100000000", 1, 4294967295.0},
    {"$00000000000FF", 1, 255},
    {"$ff \t", 1, 255},
    {"$ 1", 0, 0},
    {" $ff", 0, 0},
    {"0x-1", 0, 0},
    {"$-1", 0, 0},
    {"0x1G", 0, 0},
    {"0x0x5", 0, 0},
    {"123456789012345678901234567890", 1, 1.2345678901234568e29},
    {"0.1", 1, 0.1},
};

}  // namespace

TEST(ValuesNumbers, StringToNumberCases) {
    for (const NumberCase& c : kNumberCases) {
        // A value that no row expects, so a failed conversion that writes to out is noticed.
        double out = -12345.0;
        int ok = ConvertStringToNumber(c.text, &out);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
        // The value is compared only when both sides agree on success; a wrong status has already
        // been reported above.
        if (ok && c.ok) {
            EXPECT_EQ(out, c.value) << '"' << c.text << '"';
        }
        if (!ok) {
            EXPECT_EQ(out, -12345.0) << '"' << c.text << '"';
        }
    }
}

TEST(ValuesNumbers, StringToNumberDetails) {
    double out = 1;
    ASSERT_EQ(ConvertStringToNumber("-0", &out), 1);
    EXPECT_TRUE(std::signbit(out));
    // The counted form ends at the first zero byte, as the text form does.
    ASSERT_EQ(ConvertStringToNumber("12\0ab", 5, &out), 1);
    EXPECT_EQ(out, 12);
    // Only the first three bytes count, "12" and a space, so the x behind them must not spoil the
    // conversion.
    EXPECT_EQ(ConvertStringToNumber("12 x", 3, &out), 1);
    EXPECT_EQ(out, 12);
    EXPECT_EQ(ConvertStringToNumber("0x", 2, &out), 0);
    EXPECT_EQ(ConvertStringToNumber("0x1", 3, &out), 1);
    EXPECT_EQ(out, 1);
    // Hexadecimal results are never negative.
    ASSERT_EQ(ConvertStringToNumber("$FFFFFFFF", &out), 1);
    EXPECT_EQ(out, 4294967295.0);
}

TEST(ValuesNumbers, FormatNumberMatchesPrintf) {
    struct Case {
        double n;
        const char* text;
    };
    // %.14g changes to exponent form when the exponent reaches 14 or falls below -4: hence 1e14
    // gives "1e+14" and 1e-5 gives "1e-05", while 0.0001 stays plain.
    const Case cases[] = {
        {0, "0"},          {-0.0, "-0"},     {1, "1"},
        {0.1, "0.1"},      {1e15, "1e+15"},  {1e14, "1e+14"},
        {123456789012345.0, "1.2345678901234e+14"},
        {1e100, "1e+100"}, {1e-5, "1e-05"},  {0.0001, "0.0001"},
        {3.14159265358979, "3.1415926535898"}, {-2.5, "-2.5"},
        {1.0 / 3, "0.33333333333333"}, {4294967295.0, "4294967295"},
        {kInf, "inf"},     {-kInf, "-inf"},  {std::nan(""), "nan"},
    };
    char buf[VL_NUMBUF_SIZE];
    for (const Case& c : cases) {
        int len = FormatNumber(c.n, buf);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(len, int(std::strlen(c.text)));
        char ref[64];
        std::snprintf(ref, sizeof ref, "%.14g", c.n);
        // The literal pins the expected text, and the printf result guards against a mistake in
        // the table itself.
        EXPECT_STREQ(buf, ref);
    }
    // How a NaN with the sign bit set is printed depends on the C library, so there is no literal
    // for it, only agreement with printf.
    double nn = -std::nan("");
    FormatNumber(nn, buf);
    char ref[64];
    std::snprintf(ref, sizeof ref, "%.14g", nn);
    EXPECT_STREQ(buf, ref);
    // The longest renderings fit the buffer.
    EXPECT_LT(FormatNumber(-1.2345678901234e-308, buf), int(VL_NUMBUF_SIZE));
    EXPECT_STREQ(buf, "-1.2345678901234e-308");
}

// Integers of up to 14 digits take a road of their own to text; it must
// agree with "%.14g" everywhere, at its edges most of all.
TEST(ValuesNumbers, FormatNumberOfIntegersMatchesPrintf) {
    // 99999999999999 is the largest integer of 14 digits, and 1e14 already needs the exponent
    // form. -0.0 would lose its sign if it went through an integer type, and the values with a
    // fraction must not be taken for integers.
    const double cases[] = {0, -0.0, 9, 10, -10, 99999999999999.0, -99999999999999.0, 1e14, -1e14,
                            4294967296.0, 1e13 + 1, 0.5, -12345.5, 1e15};
    char buf[VL_NUMBUF_SIZE];
    char ref[64];
    auto check = [&](double n) {
        const int len = FormatNumber(n, buf);
        std::snprintf(ref, sizeof ref, "%.14g", n);
        EXPECT_STREQ(buf, ref) << n;
        EXPECT_EQ(len, int(std::strlen(ref)));
    };
    for (double n : cases) check(n);
    for (double p = 10; p <= 1e15; p *= 10) {   // every digit count's edges
        check(p - 1);
        check(p);
        check(-p);
    }
    // The sequence 1, 4, 13, 40 and so on stays below 2^53, so every term is an exact integer in a
    // double.
    for (double n = 1; n < 1e15; n = n * 3 + 1) {
        check(n);
        check(-n);
    }
}

TEST(ValuesNumbers, ConversionsIgnoreTheProcessLocale) {
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* chosen = nullptr;
    // Locale names and installed locales differ between systems, so several spellings are tried,
    // and the decimal point is checked as well as the name.
    for (const char* name : candidates) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                chosen = name;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        // A candidate may have been activated without having a comma. The locale belongs to the
        // whole process, so it is reset before skipping and does not leak into later tests.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    char probe[32];
    // Shows that the C library really prints a comma now; otherwise the checks below would pass
    // without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "locale " << chosen << " active";

    double out = 0;
    EXPECT_EQ(ConvertStringToNumber("1.5", &out), 1);
    EXPECT_EQ(out, 1.5);
    EXPECT_EQ(ConvertStringToNumber("1,5", &out), 0);
    EXPECT_EQ(ConvertStringToNumber(" -2.25e1 ", &out), 1);
    EXPECT_EQ(out, -22.5);
    EXPECT_EQ(ConvertStringToNumber("$FF", &out), 1);
    EXPECT_EQ(out, 255);
    char buf[VL_NUMBUF_SIZE];
    FormatNumber(1.5, buf);
    EXPECT_STREQ(buf, "1.5");
    FormatNumber(-0.001234, buf);
    EXPECT_STREQ(buf, "-0.001234");
    FormatNumber(1e20, buf);
    EXPECT_STREQ(buf, "1e+20");

    vlState* L = vmOpen();
    ASSERT_NE(L, nullptr);
    // %f in formatted pushes has to be as independent of the locale as FormatNumber.
    EXPECT_STREQ(PushFormatted(L, "%f|%d", 2.75, 3), "2.75|3");
    vmClose(L);
    std::setlocale(LC_ALL, "C");
}

// ---------------------------------------------------------------------------
// Formatted pushes and chunk ids

TEST_F(ValuesTest, PushFormatted) {
    vlValue* top = L->top;
    const char* s = PushFormatted(L, "%s=%d (%f) %c%% end", "x", 42, 0.5, 'Z');
    EXPECT_STREQ(s, "x=42 (0.5) Z% end");
    ASSERT_EQ(L->top, top + 1);
    ASSERT_EQ(top->tt, VL_TSTRING);
    // The returned pointer is the text inside the pushed string, not a copy, so it is good only as
    // long as that string is alive.
    EXPECT_EQ(StrValue(top)->data(), s);
    EXPECT_EQ(StrValue(top), InternText(L, "x=42 (0.5) Z% end"));

    EXPECT_STREQ(PushFormatted(L, "plain"), "plain");
    EXPECT_STREQ(PushFormatted(L, ""), "");
    EXPECT_STREQ(PushFormatted(L, "%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_STREQ(PushFormatted(L, "%f", 1e15), "1e+15");
    EXPECT_STREQ(PushFormatted(L, "%f", 1.0 / 3), "0.33333333333333");
    EXPECT_STREQ(PushFormatted(L, "%d", -7), "-7");
    EXPECT_STREQ(PushFormatted(L, "a%c", 0), "a");
    EXPECT_STREQ(PushFormatted(L, "100%"), "100%");
    // One push above and eight here: each call leaves exactly one value, with no intermediate
    // pieces left on the stack.
    EXPECT_EQ(L->top, top + 9);
}

// The first character selects the form: = takes the rest literally and cuts its end, @ keeps the
// end of a long path, and anything else is quoted as source text, of which only the first line is
// shown.
TEST(ValuesChunkId, Forms) {
    char out[VL_IDSIZE];
    FormatChunkId(out, "=stdin", VL_IDSIZE);
    EXPECT_STREQ(out, "stdin");
    std::string longName(100, 'n');
    FormatChunkId(out, ("=" + longName).c_str(), VL_IDSIZE);
    EXPECT_EQ(std::string(out), std::string(59, 'n'));

    FormatChunkId(out, "@script.vl", VL_IDSIZE);
    EXPECT_STREQ(out, "script.vl");
    std::string path;
    // Cycling letters make a cut at the wrong place visible, which a run of one letter would hide.
    for (int i = 0; i < 100; i++) path += char('a' + i % 26);
    FormatChunkId(out, ("@" + path).c_str(), VL_IDSIZE);
    EXPECT_EQ(std::string(out), "..." + path.substr(100 - 52));
    FormatChunkId(out, ("@" + path.substr(0, 52)).c_str(), VL_IDSIZE);
    EXPECT_EQ(std::string(out), path.substr(0, 52));
    // 52 characters are the most a path may have in full. With 53, the first one is dropped and
    // three dots go in front, giving 55 characters.
    FormatChunkId(out, ("@" + path.substr(0, 53)).c_str(), VL_IDSIZE);
    EXPECT_EQ(std::string(out), "..." + path.substr(1, 52));

    FormatChunkId(out, "print(1)", VL_IDSIZE);
    EXPECT_STREQ(out, "[string \"print(1)\"]");
    FormatChunkId(out, "line1\nline2", VL_IDSIZE);
    EXPECT_STREQ(out, "[string \"line1...\"]");
    FormatChunkId(out, path.substr(0, 43).c_str(), VL_IDSIZE);
    EXPECT_EQ(std::string(out), "[string \"" + path.substr(0, 43) + "\"]");
    // 43 characters still fit between the quotes; the 44th is replaced by three dots.
    FormatChunkId(out, path.substr(0, 44).c_str(), VL_IDSIZE);
    EXPECT_EQ(std::string(out), "[string \"" + path.substr(0, 43) + "...\"]");
    FormatChunkId(out, "", VL_IDSIZE);
    EXPECT_STREQ(out, "[string \"\"]");
}

// Tries each form at every size from 0 to 80, including sizes too small for the brackets, quotes
// and dots, where a plain subtraction of their length from the unsigned size would wrap.
TEST(ValuesChunkId, NeverWritesPastSize) {
    std::string huge(100000, 'q');
    const std::string sources[] = {"=" + huge, "@" + huge, huge, huge + "\nmore", "=", "@", "", "short\n"};
    for (const std::string& src : sources) {
        for (size_t size = 0; size <= 80; size++) {
            char buf[128];
            // No source contains this byte, and it is below 0x80, so the comparison holds whether
            // char is signed or not.
            std::memset(buf, 0x5A, sizeof buf);
            FormatChunkId(buf, src.c_str(), size);
            // For size 0 this covers the whole buffer: not even a terminator may be written.
            for (size_t i = size; i < sizeof buf; i++) ASSERT_EQ(buf[i], 0x5A) << "size " << size;
            if (size > 0) {
                EXPECT_LT(std::strlen(buf), size);
            }
        }
    }
}
