// vlrun: loads a bytecode chunk (binary, or vlasm text when the file name
// ends in ".vlasm") into a fresh VM and runs its main function. The program
// sees the string, math and system command libraries; message output
// (DebugPrint among others) goes to standard output, the load summary and
// an error ("FILE:LINE: error CODE: TEXT") to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "libs/mathlib.h"
#include "libs/strlib.h"
#include "libs/syslib.h"
#include "toolcli.h"
#include "vlasm.h"
#include "vm/call.h"
#include "vm/chunk.h"
#include "vm/func.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace {

const char kUsage[] =
    "usage: vlrun PROGRAM.vlasm | CHUNK.vlb\n"
    "  runs the program with the string, math and system libraries; its output\n"
    "  goes to standard output, the load summary and any error to standard error\n"
    "  --help   this text\n";

struct Counts {
    int functions = 0, instructions = 0, constants = 0;
};

void Count(const vlProto* p, Counts& c) {
    c.functions++;
    c.instructions += p->sizecode;
    c.constants += p->sizek;
    for (int i = 0; i < p->sizep; i++) Count(p->p[i], c);
}

void PrintMessage(const char* text) { std::fputs(text, stdout); }

// Registers the libraries in the start-up's order.
void RegisterLibraries(vlState* L, void* result) {
    int code = InitStringLib(L);
    if (code == 0) code = InitMathLib(L);
    if (code == 0) code = InitSystemLib(L);
    *static_cast<int*>(result) = code;
}

bool EndsWith(const std::string& s, const char* suffix) {
    std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    if (const int status = vltool::SingleFileArgument("vlrun", kUsage, argc, argv, "program", &path); status >= 0)
        return status;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!vltool::ReadFile(path, &bytes, &error)) return vltool::FileError("vlrun", path, error);
    if (EndsWith(path, ".vlasm")) {
        auto r = vlasm::Assemble(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.error.c_str());
            return 1;
        }
        bytes = std::move(r.bytes);
    }

    InstallCoreHostInterface();
    vlHostInterface host = vlHost;
    host.ShowMessage = PrintMessage;
    vmSetHostInterface(&host);
    vlState* L = vmOpen();
    if (!L || InitRuntime() != 0) {
        std::fprintf(stderr, "vlrun: out of memory\n");
        return 1;
    }
    vlChunkBlock reader{bytes.data(), bytes.size()};
    vlInputStream z;
    StreamInit(&z, ChunkReader, &reader, path.c_str());
    int status = ProtectedLoad(L, &z);
    if (status != 0) {
        char text[VL_ERRORTEXT_SIZE];
        std::fprintf(stderr, "%s: load failed with error %d: %s\n", path.c_str(), status,
                     GetErrorText(status, text, sizeof text));
        vmClose(L);
        CleanupRuntime();
        return 1;
    }
    // The program's own output alone goes to standard output.
    Counts c;
    Count(AsScript(ClosureValue(L->top - 1))->p, c);
    std::fprintf(stderr, "%s: loaded and verified %d function(s), %d instruction(s), %d constant(s)\n", path.c_str(),
                 c.functions, c.instructions, c.constants);
    int registered = 0;
    status = RunProtected(L, RegisterLibraries, &registered);
    if (status == 0) status = registered;
    // The libraries live for the whole run, as in the player.
    if (status == 0) status = vmMakePermanent(L);
    if (status == 0) status = ProtectedCallValue(L, L->top - 1, 0);
    std::fflush(stdout);
    if (status != 0) {
        char text[VL_ERRORTEXT_SIZE];
        std::fprintf(stderr, "%s:%d: error %d: %s\n", path.c_str(), CurrentScriptLine, status,
                     GetErrorText(status, text, sizeof text));
        CleanupSystemLib(L);
        vmClose(L);
        CleanupRuntime();
        return 1;
    }
    CleanupSystemLib(L);
    vmClose(L);
    CleanupRuntime();
    return 0;
}
