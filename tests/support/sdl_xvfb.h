// The platform with SDL's X11 back end on a private Xvfb server, for the
// tests that need a real X server. SDL's X11 back end keeps a session-bus
// connection and what hangs off it for the life of the process; they are
// not the player's, so the leak checker (when linked in) does not look at
// what is allocated while SDL runs. The headless tests check the same code
// for leaks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/video.h"
#include "platform/platform.h"
#include "support/xvfb.h"
#include "vm/vmhost.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace vltest {

// Starts the platform and SDL on the server. "" when they run, else why
// not (everything is undone then); a platform that does not start is a
// failure of the test as well.
inline std::string StartSdlOnXvfb(const Xvfb& server) {
    if (server.display().empty()) return "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("VANTALOOM_HEADLESS");
    if (InitPlatform() != 0) {
        ADD_FAILURE() << "InitPlatform failed";
        return "the platform did not start";
    }
    if (__lsan_disable) __lsan_disable();
    if (vlhost::HostVideoInit(vlhost::HostVideoBackend::Sdl)) return "";
    if (__lsan_enable) __lsan_enable();
    ShutdownPlatform();
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    return "SDL could not use the Xvfb server";
}

// Ends what StartSdlOnXvfb started.
inline void StopSdlOnXvfb() {
    vlhost::HostVideoShutdown();
    if (__lsan_enable) __lsan_enable();
    ShutdownPlatform();
    vlPlatform = vlPlatformState{};
    AbortRequested.store(0);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
}

}  // namespace vltest
