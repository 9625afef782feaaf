// vlasm [-o out.vlb] [--little] in.vlasm   assemble
// vlasm -d in.vlb                          disassemble to standard output
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "vlasm.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: vlasm [-o out.vlb] [--little] in.vlasm\n"
                 "       vlasm -d in.vlb\n");
    return 2;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output;
    bool disassemble = false;
    vlasm::AsmOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-d") {
            disassemble = true;
        } else if (arg == "--little") {
            options.byteOrder = 1;
        } else if (arg == "-o") {
            if (++i >= argc) return Usage();
            output = argv[i];
        } else if (arg.starts_with("-") && arg != "-") {
            return Usage();
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage();
        }
    }
    if (input.empty() || (disassemble && (!output.empty() || options.byteOrder != 0))) return Usage();

    std::string data;
    if (!ReadFile(input, data)) {
        std::fprintf(stderr, "%s: cannot read the file\n", input.c_str());
        return 1;
    }

    if (disassemble) {
        vlasm::DisResult d = vlasm::Disassemble(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        if (!d.ok) {
            std::fprintf(stderr, "%s: %s\n", input.c_str(), d.error.c_str());
            return 1;
        }
        std::fwrite(d.text.data(), 1, d.text.size(), stdout);
        return 0;
    }

    vlasm::AsmResult r = vlasm::Assemble(data, input, options);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    if (output.empty()) {
        size_t slash = input.find_last_of('/');
        size_t dot = input.find_last_of('.');
        output = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? input.substr(0, dot) : input;
        output += ".vlb";
    }
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write the file\n", output.c_str());
        return 1;
    }
    return 0;
}
