// vldisplay: prints "window" when the player's windows will be seen, and
// "headless" when they will not: the player chooses headless (the
// environment names no display, or VANTALOOM_HEADLESS=1), or SDL can reach
// no display and starts a driver that shows nothing (with DISPLAY naming
// no X server, SDL falls back to its off-screen driver).

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/video.h"
#include "toolcli.h"

namespace {

const char kUsage[] =
    "usage: vldisplay\n"
    "  prints \"window\" when the player's windows will be seen on a display,\n"
    "  \"headless\" when they will not\n"
    "  --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return vltool::Usage("vldisplay", kUsage, true);
        const std::string reason = vltool::IsOption(arg) ? "unknown option " + arg : "no argument expected: " + arg;
        return vltool::Usage("vldisplay", kUsage, false, reason);
    }
    bool seen = false;
    if (vlhost::HostVideoBackendFromEnvironment() == vlhost::HostVideoBackend::Sdl) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            const char* driver = SDL_GetCurrentVideoDriver();
            seen = driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    std::puts(seen ? "window" : "headless");
    return 0;
}
