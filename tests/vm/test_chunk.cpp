// Chunk loader and writer: the fixture table (every loader error and every
// verifier refusal, plus the accepted edge cases), byte orders, the
// write-read-write round trip, premature ends and hostile counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/chunk_fixtures.h"
#include "vm/chunk_test_util.h"
#include "vm/call.h"
#include "vm/func.h"

using namespace chunktest;

namespace {

class ChunkTest : public ChunkVm {};
class ChunkFixtureTest : public ChunkVm, public ::testing::WithParamInterface<ChunkFixture> {};

TEST_P(ChunkFixtureTest, LoadGivesExpectedStatus) {
    const ChunkFixture& f = GetParam();
    std::vector<uint8_t> bytes = Asm(f.text);
    // Whole, in single bytes and in odd blocks: the block structure must
    // not matter.
    for (std::vector<size_t> sizes : {std::vector<size_t>{1u << 20}, {1}, {3, 7, 2, 5}}) {
        SCOPED_TRACE(sizes.size() == 1 ? "block " + std::to_string(sizes[0]) : std::string("odd blocks"));
        const ptrdiff_t top = L->top - L->stack;   // loading may move the stack
        EXPECT_EQ(Load(L, bytes, sizes), f.expected);
        if (f.expected == 0) {
            ASSERT_EQ(L->top - L->stack, top + 1);
            EXPECT_NE(TopProto(L), nullptr);
        } else {
            EXPECT_EQ(L->top - L->stack, top) << "nothing is pushed on an error";
        }
        L->top = L->stack + top;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ChunkFixtureTest, ::testing::ValuesIn(kChunkFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST_F(ChunkTest, BothByteOrdersGiveTheSamePrototypes) {
    std::vector<uint8_t> big = Asm(kRichProgram);
    std::vector<uint8_t> little = Asm(std::string(".byteorder 1\n") + kRichProgram);
    ASSERT_EQ(big.size(), little.size());
    ASSERT_NE(big, little);
    ASSERT_EQ(Load(L, big), 0);
    ASSERT_EQ(Load(L, little), 0);
    vlProto* fromBig = AsScript(ClosureValue(L->top - 2))->p;
    vlProto* fromLittle = TopProto(L);
    ExpectSameProto(fromBig, fromLittle);
    // Spot-check decoded values, so that two equally wrong decodings fail.
    EXPECT_EQ(fromBig->k[0].tt, VL_TNUMBER);
    EXPECT_EQ(fromBig->k[0].v.n, 1.5);
    EXPECT_EQ(StringText(StrValue(&fromBig->k[2])), std::string("with\0zero", 9));
    EXPECT_EQ(fromBig->code[0], CreateABx(OP_LOADK, 0, 0));
    EXPECT_EQ(fromBig->lineinfo[4], 2);
    EXPECT_EQ(fromBig->p[0]->linedefined, 7);
}

TEST_F(ChunkTest, WriteReadWriteIsByteIdentical) {
    for (const char* text : {"RETURN r0 1", kRichProgram}) {
        std::vector<uint8_t> bytes = Asm(text);
        ASSERT_EQ(Load(L, bytes), 0);
        Written w;
        ASSERT_EQ(DumpFunction(L, L->top - 1, Collect, &w), 0);
        EXPECT_EQ(w.bytes, bytes);
        // A little-endian chunk is written back big-endian.
        ASSERT_EQ(Load(L, Asm(std::string(".byteorder 1\n") + text)), 0);
        Written fromLittle;
        ASSERT_EQ(DumpFunction(L, L->top - 1, Collect, &fromLittle), 0);
        EXPECT_EQ(fromLittle.bytes, bytes);
    }
}

TEST_F(ChunkTest, NestedFunctionsInheritTheSource) {
    ASSERT_EQ(Load(L, Asm(kRichProgram)), 0);
    vlProto* p = TopProto(L);
    ASSERT_EQ(p->sizep, 2);
    EXPECT_EQ(StringText(p->source), "rich");
    EXPECT_EQ(p->p[0]->source, p->source);
    EXPECT_EQ(p->p[0]->p[0]->source, p->source);
    EXPECT_EQ(StringText(p->p[1]->source), "other source");
}

TEST_F(ChunkTest, WriterBlocks) {
    std::vector<uint8_t> bytes = Asm(kRichProgram);
    ASSERT_EQ(Load(L, bytes), 0);
    Written w;
    ASSERT_EQ(DumpFunction(L, L->top - 1, Collect, &w), 0);
    // Signature, byte order, eight size bytes, test number.
    std::vector<size_t> header(w.blocks.begin(), w.blocks.begin() + 11);
    EXPECT_EQ(header, (std::vector<size_t>{4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 8}));
    EXPECT_EQ(w.bytes[4], 0);
    // The main code array goes out last, in one block.
    EXPECT_EQ(w.blocks.back(), size_t(TopProto(L)->sizecode) * 4);
    for (size_t size : w.blocks) EXPECT_NE(size, 0u);
}

int NativeNop(vlState*) { return 0; }

TEST_F(ChunkTest, WritingANativeFunctionFails) {
    vlNativeClosure* c = NewNativeClosure(L, 0);
    c->f = NativeNop;
    vlValue fn;
    SetClosure(&fn, c);
    Written w;
    EXPECT_EQ(DumpFunction(L, &fn, Collect, &w), ERR_NOVLFUNC);
    EXPECT_TRUE(w.blocks.empty());
}

TEST_F(ChunkTest, StringRecords) {
    ASSERT_EQ(Load(L, Asm(".source raw\"\\0\"\n.const \"\"\nRETURN r0 1")), 0);
    vlProto* p = TopProto(L);
    ASSERT_NE(p->source, nullptr);
    EXPECT_EQ(p->source->len, 0u);
    EXPECT_EQ(StrValue(&p->k[0])->len, 0u);
    // The last byte of the record is dropped whatever it holds.
    ASSERT_EQ(Load(L, Asm(".source raw\"ab\\x01\"\nRETURN r0 1")), 0);
    EXPECT_EQ(StringText(TopProto(L)->source), "ab");
    // No string at all: the main function has no source.
    ASSERT_EQ(Load(L, Asm("RETURN r0 1")), 0);
    EXPECT_EQ(TopProto(L)->source, nullptr);
}

TEST_F(ChunkTest, MainFunctionWithUpvaluesGetsClosedNilUpvalues) {
    ASSERT_EQ(Load(L, Asm(".upval x\n.upval y\nGETUPVAL r0 u1\nSETUPVAL r0 u0\nRETURN r0 2")), 0);
    vlScriptClosure* cl = AsScript(ClosureValue(L->top - 1));
    ASSERT_EQ(cl->nupvalues, 2);
    for (int i = 0; i < 2; i++) {
        vlUpvalue* uv = cl->upvals()[i];
        ASSERT_NE(uv, nullptr);
        EXPECT_EQ(uv->v, &uv->value) << "closed";
        EXPECT_EQ(uv->value.tt, VL_TNIL);
    }
}

TEST_F(ChunkTest, MainFunctionWithUpvaluesRuns) {
    // A function written out of its enclosing one still runs on its own:
    // its upvalues start as nil and keep what it stores.
    ASSERT_EQ(Load(L, Asm(".upval x\nGETUPVAL r0 u0\nEQ 1 r0 nil\nJMP set\nRETURN r0 2\n"
                          "set: LOADK r0 #7\nSETUPVAL r0 u0\nGETUPVAL r1 u0\nRETURN r1 2")),
              0);
    const ptrdiff_t at = L->top - 1 - L->stack;   // the call may move the stack
    ASSERT_EQ(CallValue(L, L->stack + at, 1), 0);
    vlValue* fn = L->stack + at;
    ASSERT_EQ(L->top, fn + 1);
    EXPECT_EQ(fn->tt, VL_TNUMBER);
    EXPECT_EQ(fn->v.n, 7.0);
}

// ---------------------------------------------------------------------------
// Premature ends and counts that promise more than the input holds.

TEST_F(ChunkTest, ZeroSizeBlockEndsTheChunk) {
    std::vector<uint8_t> bytes = Asm("RETURN r0 1");
    ASSERT_EQ(Load(L, bytes, {30, 0, 1u << 20}), ERR_UNEXPECTEDEOF);
    ASSERT_EQ(Load(L, bytes, {60, 0, 1}), ERR_UNEXPECTEDEOF);
    EXPECT_EQ(Load(L, bytes, {61, 0}), 0);
}

// The minimal chunk up to one of its counts, that count claiming 2^31 - 1
// elements, then 1000 well-formed elements and the end of the input.
std::vector<uint8_t> ClaimHugeCount(size_t countOffset, const std::vector<uint8_t>& element) {
    std::vector<uint8_t> minimal = Asm("RETURN r0 1");
    std::vector<uint8_t> bytes(minimal.begin(), minimal.begin() + countOffset);
    bytes.insert(bytes.end(), {0x7F, 0xFF, 0xFF, 0xFF});
    for (int i = 0; i < 1000; i++) bytes.insert(bytes.end(), element.begin(), element.end());
    return bytes;
}

TEST_F(ChunkTest, HugeCountsFailAtTheEndOfInputWithoutBigAllocations) {
    std::vector<uint8_t> minimal = Asm("RETURN r0 1");
    std::vector<uint8_t> function(minimal.begin() + 21, minimal.end());   // a whole record
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> element;
    } cases[] = {
        {"lines", 33, {0, 0, 0, 9}},
        {"locals", 37, {0, 0, 0, 2, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"consts", 45, {VL_TNIL}},
        {"functions", 49, function},
        {"code", 53, {0, 0, 0, OP_RETURN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t before = L->G->nblocks;
        EXPECT_EQ(Load(L, ClaimHugeCount(c.offset, c.element), {4093}), ERR_UNEXPECTEDEOF);
        // What the failed load left for the collector is small: its
        // arrays hold the elements that arrived, not the count.
        EXPECT_LT(int64_t(L->G->nblocks) - int64_t(before), 1024 * 1024);
    }
}

TEST_F(ChunkTest, HugeStringLengthFailsWithoutBigAllocation) {
    std::vector<uint8_t> bytes = Asm(".source \"abc\"\nRETURN r0 1");
    ASSERT_EQ(bytes[24], 4);   // big-endian length of the source record
    bytes[21] = bytes[22] = bytes[23] = bytes[24] = 0xFF;
    uint32_t before = L->G->nblocks;
    EXPECT_EQ(Load(L, bytes), ERR_UNEXPECTEDEOF);
    EXPECT_LT(int64_t(L->G->nblocks) - int64_t(before), 64 * 1024);
}

TEST_F(ChunkTest, LargeArraysLoadExactly) {
    // Enough elements to pass several growth steps of the incremental reader.
    std::string text = ".line 1\n";
    for (int i = 0; i < 1000; i++) text += "LOADK r0 #" + std::to_string(i) + "\n";
    text += "RETURN r0 1\n";
    std::vector<uint8_t> bytes = Asm(text);
    ASSERT_EQ(Load(L, bytes, {5}), 0);
    vlProto* p = TopProto(L);
    EXPECT_EQ(p->sizecode, 1001);
    EXPECT_EQ(p->sizelineinfo, 1001);
    ASSERT_EQ(p->sizek, 1000);
    EXPECT_EQ(p->k[999].v.n, 999.0);
    Written w;
    ASSERT_EQ(DumpFunction(L, L->top - 1, Collect, &w), 0);
    EXPECT_EQ(w.bytes, bytes);
}

std::string NestedProgram(int depth) {
    std::string text;
    for (int i = 0; i < depth; i++) text += ".function f" + std::to_string(i) + "\n";
    for (int i = 0; i < depth; i++) text += "RETURN r0 1\n.end\n";
    return text + "RETURN r0 1\n";
}

TEST_F(ChunkTest, NestingDepthIsCapped) {
    EXPECT_EQ(Load(L, Asm(NestedProgram(200))), 0);
    EXPECT_EQ(Load(L, Asm(NestedProgram(201))), ERR_BADBYTECODE);
}

}  // namespace
