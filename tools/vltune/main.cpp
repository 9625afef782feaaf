// vltune OUT.mod: writes the examples' demo tune, a Protracker module, to OUT.mod.

#include <string>
#include <vector>

#include "toolcli.h"
#include "tune.h"

namespace {

// Takes one output path, builds the whole module in memory and only then writes the file.
const char kUsage[] =
    "usage: vltune OUT.mod\n"
    "  writes the examples' demo tune, a Protracker module, to OUT.mod\n"
    "  --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    // A status of 0 or more ends the run with that exit code; a negative one means there is a path
    // to write to.
    if (const int status = vltool::SingleFileArgument("vltune", kUsage, argc, argv, "output file", &out); status >= 0)
        return status;
    const std::vector<uint8_t> module = vltune::DemoTune();
    std::string error;
    if (!vltool::WriteFile(out, module.data(), module.size(), &error)) return vltool::FileError("vltune", out, error);
    return 0;
}
