// vltune OUT.mod: writes the examples' demo tune, a Protracker module, to OUT.mod.

#include <string>
#include <vector>

#include "toolcli.h"
#include "tune.h"

namespace {

const char kUsage[] =
    "usage: vltune OUT.mod\n"
    "  writes the examples' demo tune, a Protracker module, to OUT.mod\n"
    "  --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return vltool::Usage("vltune", kUsage, true);
        if (vltool::IsOption(arg)) return vltool::Usage("vltune", kUsage, false, "unknown option " + arg);
        if (!out.empty()) return vltool::Usage("vltune", kUsage, false, "one output file only");
        out = arg;
    }
    if (out.empty()) return vltool::Usage("vltune", kUsage, false, "no output file");
    const std::vector<uint8_t> module = vltune::DemoTune();
    std::string error;
    if (!vltool::WriteFile(out, module.data(), module.size(), &error)) return vltool::FileError("vltune", out, error);
    return 0;
}
