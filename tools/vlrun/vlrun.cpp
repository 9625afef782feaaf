// vlrun: loads a bytecode chunk (binary, or vlasm text when the file name
// ends in ".vlasm") into a fresh VM and runs its main function. Until the
// command libraries exist, the program sees one global function,
// DebugPrint, which prints its arguments.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vlasm.h"
#include "vm/call.h"
#include "vm/chunk.h"
#include "vm/func.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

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

// DebugPrint(...): writes its arguments separated by blanks and a line end.
int DebugPrint(vlState* L) {
    std::string line;
    for (vlValue* v = L->base; v < L->top; v++) {
        if (v != L->base) line += ' ';
        char num[VL_NUMBUF_SIZE];
        switch (v->tt) {
        case VL_TNIL: line += "Nil"; break;
        case VL_TNUMBER: line.append(num, size_t(FormatNumber(v->v.n, num))); break;
        case VL_TSTRING: line.append(StrValue(v)->data(), StrValue(v)->len); break;
        default: line += TypeName(v->tt); break;
        }
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

void RegisterGlobal(vlState* L, const char* name, vlCFunction f) {
    vlNativeClosure* c = NewNativeClosure(L, 0);
    c->f = f;
    vlValue key;
    SetString(&key, InternText(L, name));
    SetClosure(TableSet(L, TableValue(&L->globals), &key), c);
}

void RegisterGlobals(vlState* L, void*) { RegisterGlobal(L, "debugprint", DebugPrint); }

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
    status = RunProtected(L, RegisterGlobals, nullptr);
    if (status == 0) status = ProtectedCallValue(L, L->top - 1, 0);
    if (status != 0) {
        std::fprintf(stderr, "%s:%d: error %d %s\n", path.c_str(), CurrentScriptLine, status, ErrorStringBuffer);
        vmClose(L);
        return 1;
    }
    vmClose(L);
    return 0;
}
