// vltune OUT: writes the examples' demo tune, a Protracker module, to OUT.

#include <cstdio>
#include <vector>

#include "tune.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vltune OUT.mod\n");
        return 2;
    }
    const std::vector<uint8_t> module = vltune::DemoTune();
    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(module.data(), 1, module.size(), f) == module.size();
    if (std::fclose(f) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
