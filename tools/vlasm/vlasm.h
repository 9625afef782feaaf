// vlasm: a small text assembly for bytecode chunks, and its disassembler.
// The text format is documented in tools/README.md.
//
// The assembler writes chunk bytes itself (it does not use the VM), so that
// every malformed chunk a loader or verifier test needs can be described in
// one line of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlasm {

struct AsmResult {
    bool ok = false;
    std::vector<uint8_t> bytes;   // the chunk, when ok
    std::string error;            // "<name>:<line>: <message>", when not ok
};

struct AsmOptions {
    uint8_t byteOrder = 0;        // byte-order byte unless the text sets `.byteorder`
};

AsmResult Assemble(std::string_view source, std::string_view name = "<text>");
AsmResult Assemble(std::string_view source, std::string_view name, const AsmOptions& options);

struct DisResult {
    bool ok = false;
    std::string text;             // assembly that reassembles to the same bytes
    std::string error;            // "offset <n>: <message>", when not ok
};

DisResult Disassemble(const uint8_t* data, size_t size);
inline DisResult Disassemble(const std::vector<uint8_t>& bytes) { return Disassemble(bytes.data(), bytes.size()); }

// The source name of a chunk's main function (its `.source`); "" when it
// has none or the chunk is cut before it.
std::string SourceName(const uint8_t* data, size_t size);

// The source names a chunk's functions run under (a function without
// `.source` runs under its parent's; "" when the main function has none),
// in the order they first appear, each with the highest `.line` of its
// functions (0 when they have no line above 0). A chunk that cannot be
// read gives none.
struct SourceLines {
    std::string source;
    int32_t lastLine = 0;
};
std::vector<SourceLines> ScriptLines(const uint8_t* data, size_t size);
inline std::vector<SourceLines> ScriptLines(const std::vector<uint8_t>& bytes) {
    return ScriptLines(bytes.data(), bytes.size());
}

}  // namespace vlasm
