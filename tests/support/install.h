// Fills the hooks of the layers above the runtime core that a suite links
// (InstallEventSystem, InstallPluginHost, ...) once before its first test,
// as the player's start-up does before it starts the core. A suite's
// fixture header registers it once for the whole program:
//
//     inline const auto* const kLayersInstalled = vltest::InstallBeforeTests([] { InstallEventSystem(); });
#pragma once

#include <gtest/gtest.h>

namespace vltest {

inline ::testing::Environment* InstallBeforeTests(void (*install)()) {
    class Installer : public ::testing::Environment {
    public:
        explicit Installer(void (*install)()) : install_(install) {}
        void SetUp() override { install_(); }

    private:
        void (*install_)();
    };
    return ::testing::AddGlobalTestEnvironment(new Installer(install));
}

}  // namespace vltest
