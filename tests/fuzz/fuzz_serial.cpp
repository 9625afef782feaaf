// Fuzz target of ReadTable and ReadFunction: any file gives a table, a
// function or an error code, without reading outside the file, allocating
// more than it holds, recursing without bound or leaking. Whatever is read
// must write back (WriteTable, WriteFunction in the text form) and read
// again.
//
// Each input is written to a file in a private directory and read through
// the dos library's commands in a fresh VM.
//
// Built with VL_SERIAL_CORPUS_MAIN it is instead the generator of the seed
// corpus: a few tables and functions made by small programs, written by
// WriteTable and WriteFunction into the directory it is given.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "libs/doslib.h"
#include "vm/state.h"
#include "vm/vmapi.h"

#ifdef VL_SERIAL_CORPUS_MAIN
#include <filesystem>

#include "vlasm.h"
#else
#include "fuzz/fuzz_file.h"
#endif

namespace {

void SetUpOnce() {
    InstallCoreHostInterface();
    if (InitRuntime() != 0) std::abort();
    ConsoleOutputOff = 1;
}

vlState* OpenVm() {
    vlState* L = vmOpen();
    if (L == nullptr || InitDosLib(L) != 0) std::abort();
    return L;
}

void CloseVm(vlState* L) {
    CleanupDosLib(L);
    vmClose(L);
}

// Calls the command with the nargs values on the top of the stack, keeping
// nresults results. 0, or the code (the arguments are gone either way).
int Call(vlState* L, const char* command, int nargs, int nresults) {
    const int base = vmGetTop(L) - nargs;
    vmPushString(L, command);
    vmGetTable(L, VL_GLOBALSINDEX);
    vmInsert(L, base + 1);
    AbortRequested = 0;
    const int code = vmProtectedCall(L, nargs, nresults, 0);
    if (code != 0) vmSetTop(L, base);
    return code;
}

int OpenFile(vlState* L, int id, const std::string& path, int mode) {
    vmPushNumber(L, id);
    vmPushString(L, path.c_str());
    vmPushNumber(L, mode);
    return Call(L, "openfile", 3, 0);
}

int CloseFile(vlState* L, int id) {
    vmPushNumber(L, id);
    return Call(L, "closefile", 1, 0);
}

// Writes the value at index with `command` (and flag) into path.
int WriteValue(vlState* L, const char* command, int index, int flag, const std::string& path) {
    if (OpenFile(L, 1, path, VL_DOS_MODE_WRITE) != 0) std::abort();
    vmPushNumber(L, 1);
    vmPushValue(L, index);
    vmPushNumber(L, flag);
    const int code = Call(L, command, 3, 0);
    if (CloseFile(L, 1) != 0) std::abort();
    return code;
}

}  // namespace

#ifndef VL_SERIAL_CORPUS_MAIN

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    const std::string& path = fuzzfile::WriteInput("fuzz.vlt", data, size);

    vlState* L = OpenVm();
    if (OpenFile(L, 2, path, VL_DOS_MODE_READ) != 0) std::abort();
    vmPushNumber(L, 2);
    const bool table = Call(L, "readtable", 1, 1) == 0;
    if (!table) vmPushNil(L);
    vmPushNumber(L, 2);
    vmPushNumber(L, 0);
    if (Call(L, "seek", 2, 0) != 0) std::abort();
    vmPushNumber(L, 2);
    const bool function = Call(L, "readfunction", 1, 1) == 0;
    if (!function) vmPushNil(L);
    if (CloseFile(L, 2) != 0) std::abort();

    // What was read writes back and reads again.
    const int top = vmGetTop(L);
    struct {
        bool ok;
        int index;
        const char* write;
        const char* read;
    } const values[] = {{table, top - 1, "writetable", "readtable"}, {function, top, "writefunction", "readfunction"}};
    for (const auto& v : values) {
        if (!v.ok) continue;
        if (WriteValue(L, v.write, v.index, 1, path) != 0) std::abort();
        if (OpenFile(L, 2, path, VL_DOS_MODE_READ) != 0) std::abort();
        vmPushNumber(L, 2);
        if (Call(L, v.read, 1, 0) != 0) std::abort();
        if (CloseFile(L, 2) != 0) std::abort();
    }
    CloseVm(L);
    return 0;
}

#else

namespace {

// Programs that return the value of a seed, and how it is written.
struct Seed {
    const char* name;
    const char* command;
    int flag;
    const char* program;
};

const char kTableWithFunctions[] = R"(
.function twice
  .params 1
        MUL      r1 r0 #2
        RETURN   r1 2
.end
.function counter
  .params 1
  .function step
    .upval n from local r0
        GETUPVAL r0 u0
        ADD      r0 r0 #1
        SETUPVAL r0 u0
        RETURN   r0 2
  .end
        CLOSURE  r1 step
        RETURN   r1 2
.end
        NEWTABLE r0
        CLOSURE  r1 twice
        SETTABLE r0 "twice" r1
        CLOSURE  r1 counter
        SETTABLE r0 "counter" r1
        NEWTABLE r1
        SETTABLE r1 #1 "one"
        SETTABLE r1 "n" #-0.5
        SETTABLE r0 "inner" r1
        RETURN   r0 2
)";

const Seed kSeeds[] = {
    {"empty.vlt", "writetable", 0, "NEWTABLE r0\nRETURN r0 2\n"},
    {"list.vlt", "writetable", 0, "NEWTABLE r0\nSETTABLE r0 #0 \"a\"\nSETTABLE r0 #1 #2.5\nSETTABLE r0 #2 #1e300\nRETURN r0 2\n"},
    {"nested.vlt", "writetable", 0,
     "NEWTABLE r0\nNEWTABLE r1\nNEWTABLE r2\nSETTABLE r2 \"x\" #3\nSETTABLE r1 #7 r2\nSETTABLE r0 \"inner\" r1\n"
     "SETTABLE r0 \"text\" \"a\\0b\"\nRETURN r0 2\n"},
    {"functions.vlt", "writetable", 0, kTableWithFunctions},
    {"functions_text.vlt", "writetable", 1, kTableWithFunctions},
    {"function.vlf0", "writefunction", 0, "LOADK r0 #42\nRETURN r0 2\n"},
    {"function.vlf1", "writefunction", 1, "LOADK r0 #42\nRETURN r0 2\n"},
    {"closure.vlf0", "writefunction", 0, kTableWithFunctions},
    {"closure.vlf1", "writefunction", 1, kTableWithFunctions},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_serial_corpus OUTDIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    SetUpOnce();
    vlState* L = OpenVm();
    int failures = 0;
    for (const Seed& s : kSeeds) {
        const vlasm::AsmResult chunk = vlasm::Assemble(s.program, s.name);
        vlChunkBlock block{chunk.bytes.data(), chunk.bytes.size()};
        // The program itself is the function seeds' value; its result the
        // table seeds'.
        const bool table = std::strcmp(s.command, "writetable") == 0;
        int code = chunk.ok ? vmLoad(L, ChunkReader, &block, s.name) : -1;
        if (code == 0 && table) code = vmProtectedCall(L, 0, 1, 0);
        if (code == 0) code = WriteValue(L, s.command, vmGetTop(L), s.flag, (dir / s.name).string());
        if (code != 0) {
            std::fprintf(stderr, "%s: %s (%d)\n", s.name, chunk.ok ? "cannot write" : chunk.error.c_str(), code);
            failures++;
        }
        vmSetTop(L, 0);
    }
    CloseVm(L);
    CleanupRuntime();
    return failures == 0 ? 0 : 1;
}

#endif
