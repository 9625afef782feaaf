// Helpers of the loader and verifier tests: assembling, loading through a
// block reader, writing, and comparing prototypes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vlasm.h"
#include "vm_fixture.h"
#include "vm/chunk.h"
#include "vm/state.h"

namespace chunktest {

// An assembler error is recorded as a test failure but does not stop the caller, since a fatal
// assertion cannot be used in a function that returns a value. The bytes come back in either case.
inline std::vector<uint8_t> Asm(std::string_view text) {
    vlasm::AsmResult r = vlasm::Assemble(text, "fixture");
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// Hands out the bytes in blocks of the given sizes (the last size repeats).
// A size of 0 is handed out as such: it ends the chunk.
struct BlockReader {
    // Borrowed, so the vector must outlive the reader.
    const std::vector<uint8_t>* bytes;
    // Needs at least one entry, because Read clamps its index to the last one.
    std::vector<size_t> sizes;
    size_t pos = 0;
    size_t turn = 0;

    static const char* Read(vlState*, void* self, size_t* size) {
        auto* r = static_cast<BlockReader*>(self);
        // With sizes {3, 1} the calls ask for 3, 1, 1 and so on: turn keeps counting while the
        // index stays on the last entry.
        size_t want = r->sizes[std::min(r->turn++, r->sizes.size() - 1)];
        size_t n = std::min(want, r->bytes->size() - r->pos);
        *size = n;
        // Two ways to end with size 0: a requested empty block while bytes remain gives a non-null
        // pointer, and exhausted input gives null. The loader has to take both as the end.
        if (n == 0) return want == 0 && r->pos < r->bytes->size() ? "" : nullptr;
        const char* block = reinterpret_cast<const char*>(r->bytes->data() + r->pos);
        r->pos += n;
        return block;
    }
};

// The default block size of 1 MiB delivers an ordinary test chunk in one piece. The reader lives
// on this stack frame, which is enough because the stream is used only during the load.
inline int Load(vlState* L, const std::vector<uint8_t>& bytes, std::vector<size_t> sizes = {1u << 20}) {
    BlockReader reader{&bytes, std::move(sizes)};
    vlInputStream z;
    StreamInit(&z, &BlockReader::Read, &reader, "=test");
    return ProtectedLoad(L, &z);
}

// Needs a value on the stack. The native check comes before AsScript because only a script closure
// has a prototype.
inline vlProto* TopProto(vlState* L) {
    const vlValue* top = L->top - 1;
    if (top->tt != VL_TFUNCTION || ClosureValue(top)->isNative) return nullptr;
    return AsScript(ClosureValue(top))->p;
}

struct Written {
    std::vector<uint8_t> bytes;
    std::vector<size_t> blocks;   // size of each block handed to the writer
};

// Writer callback for which data must point to a Written. An empty block adds no bytes but is
// still counted in blocks.
inline int Collect(vlState*, const void* block, size_t size, void* data) {
    auto* w = static_cast<Written*>(data);
    const auto* b = static_cast<const uint8_t*>(block);
    w->bytes.insert(w->bytes.end(), b, b + size);
    w->blocks.push_back(size);
    return 0;
}

// A missing string gets a text of its own, so it does not compare equal to an empty one.
inline std::string StringText(const vlString* s) { return s ? std::string(s->data(), s->len) : std::string("<none>"); }

// Field-by-field equality of two prototype trees (strings by content).
inline void ExpectSameProto(const vlProto* a, const vlProto* b, const std::string& where = "main") {
    // Nested failures are reported with their path, such as main/0/1 for the second child of the
    // first child.
    SCOPED_TRACE(where);
    EXPECT_EQ(StringText(a->source), StringText(b->source));
    EXPECT_EQ(a->linedefined, b->linedefined);
    EXPECT_EQ(a->nups, b->nups);
    EXPECT_EQ(a->numparams, b->numparams);
    EXPECT_EQ(a->is_vararg, b->is_vararg);
    EXPECT_EQ(a->maxstacksize, b->maxstacksize);
    // The counts are fatal checks because the loops index both arrays by a's count.
    ASSERT_EQ(a->sizecode, b->sizecode);
    for (int i = 0; i < a->sizecode; i++) EXPECT_EQ(a->code[i], b->code[i]) << "code " << i;
    ASSERT_EQ(a->sizelineinfo, b->sizelineinfo);
    for (int i = 0; i < a->sizelineinfo; i++) EXPECT_EQ(a->lineinfo[i], b->lineinfo[i]);
    ASSERT_EQ(a->sizelocvars, b->sizelocvars);
    for (int i = 0; i < a->sizelocvars; i++) {
        EXPECT_EQ(StringText(a->locvars[i].name), StringText(b->locvars[i].name));
        EXPECT_EQ(a->locvars[i].startpc, b->locvars[i].startpc);
        EXPECT_EQ(a->locvars[i].endpc, b->locvars[i].endpc);
    }
    ASSERT_EQ(a->sizeupvalues, b->sizeupvalues);
    for (int i = 0; i < a->sizeupvalues; i++) EXPECT_EQ(StringText(a->upvalues[i]), StringText(b->upvalues[i]));
    ASSERT_EQ(a->sizek, b->sizek);
    for (int i = 0; i < a->sizek; i++) {
        ASSERT_EQ(a->k[i].tt, b->k[i].tt) << "constant " << i;
        if (a->k[i].tt == VL_TNUMBER) {
            // Compared by bits: == would reject equal NaNs and accept 0 for -0.
            EXPECT_EQ(0, std::memcmp(&a->k[i].v.n, &b->k[i].v.n, sizeof(double))) << "constant " << i;
        } else if (a->k[i].tt == VL_TSTRING) {
            EXPECT_EQ(StringText(StrValue(&a->k[i])), StringText(StrValue(&b->k[i])));
        }
    }
    ASSERT_EQ(a->sizep, b->sizep);
    for (int i = 0; i < a->sizep; i++) ExpectSameProto(a->p[i], b->p[i], where + "/" + std::to_string(i));
}

using ChunkVm = vmtest::FreshVm;

}  // namespace chunktest
