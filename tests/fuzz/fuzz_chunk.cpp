// Fuzz target of the chunk loader: any byte string either loads or fails
// with an error code; one that loads writes out and loads again, and writing
// that second function gives the same bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vm/chunk.h"
#include "vm/protect.h"
#include "vm/state.h"

namespace {

// Hands the input out in small blocks of odd, changing sizes so that every
// field can straddle a block boundary.
struct OddBlockReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t turn = 0;

    static const char* Read(vlState*, void* self, size_t* size) {
        auto* r = static_cast<OddBlockReader*>(self);
        static constexpr size_t kSizes[] = {1, 3, 7, 5, 13, 9, 11};
        size_t want = kSizes[r->turn++ % (sizeof kSizes / sizeof kSizes[0])];
        size_t n = r->size - r->pos < want ? r->size - r->pos : want;
        *size = n;
        if (n == 0) return nullptr;
        const char* block = reinterpret_cast<const char*>(r->data + r->pos);
        r->pos += n;
        return block;
    }
};

int Collect(vlState*, const void* block, size_t size, void* out) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(out);
    const auto* b = static_cast<const uint8_t*>(block);
    bytes->insert(bytes->end(), b, b + size);
    return 0;
}

int Load(vlState* L, const uint8_t* data, size_t size) {
    OddBlockReader reader{data, size};
    vlInputStream z;
    StreamInit(&z, &OddBlockReader::Read, &reader, "=fuzz");
    return ProtectedLoad(L, &z);
}

struct DumpJob {
    const vlValue* fn;
    std::vector<uint8_t>* out;
    int result;
};

// Writes the function on the stack top; the writer may allocate, so it runs
// protected like every other VM work.
std::vector<uint8_t> DumpTop(vlState* L) {
    std::vector<uint8_t> out;
    DumpJob job{L->top - 1, &out, -1};
    int status = RunProtected(
        L, [](vlState* S, void* data) {
            auto* j = static_cast<DumpJob*>(data);
            j->result = DumpFunction(S, j->fn, Collect, j->out);
        },
        &job);
    if (status != 0 || job.result != 0) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlState* L = vmOpen();
    if (L == nullptr) return 0;
    vlValue* top = L->top;
    if (Load(L, data, size) == 0) {
        std::vector<uint8_t> first = DumpTop(L);
        if (Load(L, first.data(), first.size()) != 0) std::abort();
        std::vector<uint8_t> second = DumpTop(L);
        if (first != second) std::abort();
    } else if (L->top != top) {
        std::abort();   // a failed load pushes nothing
    }
    vmClose(L);
    return 0;
}
