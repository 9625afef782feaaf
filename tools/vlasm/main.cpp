// vlasm [-o OUT.vlb] [--little] IN.vlasm   assemble
// vlasm -d IN.vlb                          disassemble to standard output
#include <cstdio>
#include <string>
#include <vector>

#include "toolcli.h"
#include "vlasm.h"

namespace {

const char kUsage[] =
    "usage: vlasm [-o OUT.vlb] [--little] IN.vlasm   assemble (default output: IN.vlb)\n"
    "       vlasm -d IN.vlb                          disassemble to standard output\n"
    "  -o OUT.vlb   the chunk file to write\n"
    "  --little     little-endian unless the text says .byteorder\n"
    "  -d           disassemble a chunk file\n"
    "  --help       this text\n";

int Usage(bool asked, const std::string& reason = "") { return vltool::Usage("vlasm", kUsage, asked, reason); }

}  // namespace

int main(int argc, char** argv) {
    std::string input, output;
    bool disassemble = false;
    vlasm::AsmOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            return Usage(true);
        } else if (arg == "-d") {
            disassemble = true;
        } else if (arg == "--little") {
            // Zero stands for "no option given", so any other value also serves as the mark that
            // --little was used, which the -d check below relies on.
            options.byteOrder = 1;
        } else if (arg == "-o") {
            // The index moves first and is tested against argc before argv[i] is read, so a
            // trailing -o ends in the usage message. A following option is refused as a file name
            // too.
            if (++i >= argc || vltool::IsOption(argv[i])) return Usage(false, "-o needs a file name");
            output = argv[i];
        } else if (vltool::IsOption(arg)) {
            return Usage(false, "unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage(false, "one input file only");
        }
    }
    if (input.empty()) return Usage(false, "no input file");
    // Checked after the loop so that the options may come in any order.
    if (disassemble && (!output.empty() || options.byteOrder != 0)) return Usage(false, "-d takes no -o or --little");

    std::vector<uint8_t> data;
    std::string error;
    if (!vltool::ReadFile(input, &data, &error)) return vltool::FileError("vlasm", input, error);

    if (disassemble) {
        vlasm::DisResult d = vlasm::Disassemble(data);
        if (!d.ok) return vltool::FileError("vlasm", input, d.error);
        std::fwrite(d.text.data(), 1, d.text.size(), stdout);
        return 0;
    }

    // The view borrows the bytes of data without copying, so data must stay alive and unchanged
    // during the call. The input path is passed as the name that error messages start with.
    vlasm::AsmResult r =
        vlasm::Assemble(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), input, options);
    if (!r.ok) {
        // r.error already holds name, line and message, so it is printed without a further prefix.
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    if (output.empty()) {
        size_t slash = input.find_last_of('/');
        size_t dot = input.find_last_of('.');
        // A dot counts as an extension only after the last slash: "src/a.vlasm" becomes
        // "src/a.vlb", while "v1.2/prog" keeps its whole path and becomes "v1.2/prog.vlb".
        output = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? input.substr(0, dot) : input;
        output += ".vlb";
    }
    if (!vltool::WriteFile(output, r.bytes.data(), r.bytes.size(), &error))
        return vltool::FileError("vlasm", output, error);
    return 0;
}
