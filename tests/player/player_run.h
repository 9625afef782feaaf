// One run of the player in the test process: its records and VM, set up
// by InitPlayer with the given arguments and shut down when it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "player/startup.h"
#include "vm/auxlib.h"
#include "vm/state.h"

inline vlAppletMarkerRecord Marker(uint32_t offset) {
    vlAppletMarkerRecord m{};
    for (int i = 0; i < 4; i++) m.offset[i] = uint8_t(offset >> (24 - 8 * i));
    return m;
}

class PlayerRun {
public:
    PlayerRun() {
        config = static_cast<vlPlayerConfig*>(AllocMemory(sizeof(vlPlayerConfig), 1));
        project = static_cast<vlProjectSettings*>(AllocMemory(sizeof(vlProjectSettings), 1));
        vm = vmOpen();
    }
    ~PlayerRun() { ShutdownPlayer(code, vm, config, project); }

    int Init(std::vector<const char*> args, uint32_t markerOffset = 0xDEADC0DE) {
        args.insert(args.begin(), "VantaloomPlayer");
        const vlAppletMarkerRecord marker = Marker(markerOffset);
        return InitPlayer(vm, config, project, &marker, int(args.size()), const_cast<char**>(args.data()));
    }

    vlState* vm;
    vlPlayerConfig* config;
    vlProjectSettings* project;
    int code = 0;
};
