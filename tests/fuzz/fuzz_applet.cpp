// Fuzz target of the applet reader: any file gives 0 or an error code,
// without reading outside what it was given, without looping and without
// leaking what it allocated once the records are freed the way the player
// frees them at shut-down.
//
// Each input is written to a file in a private directory and read with
// fresh configuration and project records and a fresh VM (labels and user
// constants go into it).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/project.h"
#include "core/scriptrange.h"
#include "fuzz/fuzz_file.h"
#include "platform/platform.h"
#include "player/applet.h"
#include "player/preload.h"
#include "vm/state.h"

namespace {

void SetUpOnce() {
    InstallCoreHostInterface();
    if (InitRuntime() != 0) std::abort();
    ConsoleOutputOff = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;

    const std::string& path = fuzzfile::WriteInput("fuzz.vla", data, size);

    auto* config = static_cast<vlPlayerConfig*>(AllocMemory(sizeof(vlPlayerConfig), 1));
    auto* project = static_cast<vlProjectSettings*>(AllocMemory(sizeof(vlProjectSettings), 1));
    vlState* vm = vmOpen();
    if (config == nullptr || project == nullptr || vm == nullptr) std::abort();
    AppletOffset = 0;
    PlatformFlags = 0;
    std::snprintf(config->scriptPath, sizeof(config->scriptPath), "%s", path.c_str());
    SetErrorString("");

    const int code = LoadApplet(vm, config, project);
    // A success hands over the bytecode; a failure may leave a part-read
    // project, which shut-down frees all the same.
    if (code == 0 && project->bytecode == nullptr) std::abort();

    FreeMemory(project->bytecode);
    FreeMemory(project->reserved);
    FreePreloadList(project);
    FreeLinkedFiles(project);
    FreeScriptRanges();
    FreeMemory(project);
    vmClose(vm);
    FreeTempFiles();
    FreeMemory(config);
    return 0;
}
