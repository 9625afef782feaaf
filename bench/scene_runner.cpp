// Runs one scene of bench/pygame_compare.py in the player: assembles the
// vlasm program given, packs it into an applet whose display 1 has the size
// given, and runs it as the player does (InitPlayer, RunPlayer,
// ShutdownPlayer), headless, with the host's frame wait turned into a
// present without waiting, so that VWait and Flip cost what they cost and
// the process's CPU time is the scene's.
//
//     scene_runner scene.vlasm WIDTH HEIGHT

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/video.h"
#include "platform/platform.h"
#include "player/applet.h"
#include "player/startup.h"
#include "vlasm.h"
#include "vlpack.h"
#include "vm/state.h"
#include "vm/vmapi.h"

namespace {

bool Pack(const std::string& source, const std::string& name, int32_t width, int32_t height, const std::string& out) {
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
    const std::vector<uint8_t> bytes = b.Finish(chunk.bytes);
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: scene_runner scene.vlasm WIDTH HEIGHT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char dirTemplate[] = "/tmp/vlscenerunnerXXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) return 2;
    const std::string applet = std::string(dir) + "/scene.vla";
    if (!Pack(source, "scene.vlasm", std::atoi(argv[2]), std::atoi(argv[3]), applet)) return 2;
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vlhost::HostSetFrameSyncNoWait(true);

    auto* config = static_cast<vlPlayerConfig*>(AllocMemory(sizeof(vlPlayerConfig), 1));
    auto* project = static_cast<vlProjectSettings*>(AllocMemory(sizeof(vlProjectSettings), 1));
    vlState* vm = vmOpen();
    std::string path = applet;
    char* args[] = {const_cast<char*>("VantaloomPlayer"), const_cast<char*>("-QUIET"), path.data(), nullptr};
    int code = InitPlayer(vm, config, project, &AppletMarker, 3, args);
    if (code == 0) code = RunPlayer(vm, config, project);
    code = ShutdownPlayer(code, vm, config, project);
    unlink(applet.c_str());
    rmdir(dir);
    return code;
}
