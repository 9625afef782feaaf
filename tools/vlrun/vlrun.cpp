// vlrun: loads a bytecode chunk (binary, or vlasm text when the file name
// ends in ".vlasm") into a fresh VM and reports what it loaded.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vlasm.h"
#include "vm/chunk.h"
#include "vm/state.h"

namespace {

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    bool done;
};

const char* ReadAll(vlState*, void* data, size_t* size) {
    auto* r = static_cast<MemoryReader*>(data);
    if (r->done) {
        *size = 0;
        return nullptr;
    }
    r->done = true;
    *size = r->bytes->size();
    return reinterpret_cast<const char*>(r->bytes->data());
}

struct Counts {
    int functions = 0, instructions = 0, constants = 0;
};

void Count(const vlProto* p, Counts& c) {
    c.functions++;
    c.instructions += p->sizecode;
    c.constants += p->sizek;
    for (int i = 0; i < p->sizep; i++) Count(p->p[i], c);
}

bool EndsWith(const std::string& s, const char* suffix) {
    std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vlrun <chunk.vlb | program.vlasm>\n");
        return 2;
    }
    std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vlrun: cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (EndsWith(path, ".vlasm")) {
        auto r = vlasm::Assemble(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.error.c_str());
            return 1;
        }
        bytes = std::move(r.bytes);
    }

    vlState* L = vmOpen();
    if (!L) {
        std::fprintf(stderr, "vlrun: out of memory\n");
        return 1;
    }
    MemoryReader reader{&bytes, false};
    vlInputStream z;
    StreamInit(&z, ReadAll, &reader, path.c_str());
    int status = ProtectedLoad(L, &z);
    if (status != 0) {
        std::fprintf(stderr, "%s: load failed with error %d\n", path.c_str(), status);
        vmClose(L);
        return 1;
    }
    Counts c;
    Count(AsScript(ClosureValue(L->top - 1))->p, c);
    std::printf("%s: loaded and verified %d function(s), %d instruction(s), %d constant(s)\n", path.c_str(),
                c.functions, c.instructions, c.constants);
    vmClose(L);
    return 0;
}
