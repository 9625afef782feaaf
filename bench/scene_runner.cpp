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

#include "applet_run.h"
#include "host/video.h"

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
    if (!PackDisplayApplet(source, "scene.vlasm", std::atoi(argv[2]), std::atoi(argv[3]), {}, applet)) return 2;
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vlhost::HostSetFrameSyncNoWait(true);
    const int code = RunAppletAsPlayer(applet);
    unlink(applet.c_str());
    rmdir(dir);
    return code;
}
