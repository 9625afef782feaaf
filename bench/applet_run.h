// For the benchmarks that run whole applets: a vlasm program packed into
// an applet whose display 1 has a given size, and an applet run in this
// process as the player runs it (InitPlayer, RunPlayer, ShutdownPlayer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "player/applet.h"
#include "player/startup.h"
#include "vlasm.h"
#include "vlpack.h"
#include "vm/state.h"
#include "vm/vmapi.h"

// Assembles the program and writes the applet to out, with display 1 of
// width x height and the linked files. False (the assembler's message on
// stderr) when it cannot.
inline bool PackDisplayApplet(const std::string& source, const std::string& name, int32_t width, int32_t height,
                              const std::vector<vlpack::LinkedFile>& linked, const std::string& out) {
    const vlasm::AsmResult chunk = vlasm::Assemble(source, name);
    if (!chunk.ok) {
        std::fprintf(stderr, "%s\n", chunk.error.c_str());
        return false;
    }
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    vlpack::DisplayRecord display;
    display.width = width;
    display.height = height;
    vlpack::PreloadNode node;
    node.kind = 10;
    node.id = 1;
    node.hasName = false;
    node.record = display.Bytes(vlpack::Version{});
    b.Preload({node});
    if (!linked.empty()) b.Linked(linked);
    const std::vector<uint8_t> bytes = b.Finish(chunk.bytes);
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

// Runs the applet quietly; prepare (when given) runs after InitPlayer and
// may refuse the run by returning false. The player's exit code, -1 for a
// refused run.
inline int RunAppletAsPlayer(const std::string& applet, const std::function<bool(vlState*)>& prepare = nullptr) {
    auto* config = static_cast<vlPlayerConfig*>(AllocMemory(sizeof(vlPlayerConfig), 1));
    auto* project = static_cast<vlProjectSettings*>(AllocMemory(sizeof(vlProjectSettings), 1));
    vlState* vm = vmOpen();
    std::string path = applet;
    char* argv[] = {const_cast<char*>("VantaloomPlayer"), const_cast<char*>("-QUIET"), path.data(), nullptr};
    int code = InitPlayer(vm, config, project, &AppletMarker, 3, argv);
    if (code == 0) code = prepare == nullptr || prepare(vm) ? RunPlayer(vm, config, project) : -1;
    return ShutdownPlayer(code, vm, config, project);
}
