// Writes the bytes of every chunk fixture into a directory: the seed corpus
// of the chunk-loader fuzz target.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "vlasm.h"
#include "vm/chunk_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_chunk_corpus OUTDIR\n");
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    int failures = 0;
    for (const ChunkFixture& f : kChunkFixtures) {
        vlasm::AsmResult r = vlasm::Assemble(f.text, f.name);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.error.c_str());
            failures++;
            continue;
        }
        std::ofstream out(dir / f.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
    }
    return failures == 0 ? 0 : 1;
}
