// The display library in a command harness over a started platform layer
// with headless host windows on a 1024 x 768 virtual screen (window frames
// 4, 22, 4, 4), the display and bgpic libraries registered and their hooks
// installed as the player's start-up does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "display/compose.h"
#include "display/displaylib.h"
#include "display_fixture.h"
#include "events/inputwait.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "plugins/plugin_api.h"
#include "support/harness.h"

namespace vltest {

// The composition the tests run with: put off (the player's), or at once
// when VL_TEST_COMPOSITION is "immediate" (CTest runs the layer suites a
// second time so, tests/support/discover_suites.cmake).
inline int ImmediateCompositionWanted() {
    const char* v = std::getenv("VL_TEST_COMPOSITION");
    return v != nullptr && std::string(v) == "immediate" ? 1 : 0;
}

}  // namespace vltest

class DisplayLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
        ASSERT_EQ(InitPlatform(), 0);
        ASSERT_TRUE(vlhost::HostVideoInit(vlhost::HostVideoBackend::Headless));
        vlhost::HostHeadlessConfig config;
        config.screenWidth = 1024;
        config.screenHeight = 768;
        config.borders = {4, 22, 4, 4};
        vlhost::HostHeadlessConfigure(config);
        h = std::make_unique<vltest::Harness>();
        vm = h->vm();
        MainVMState = vm;
        SetImmediateComposition(vltest::ImmediateCompositionWanted());
        InstallDisplayLib();
        ASSERT_EQ(h->Init(InitDisplayLib), 0);
        ASSERT_EQ(h->Init(InitBGPicLib), 0);
        vmSetTop(vm, 0);
    }

    void TearDown() override {
        CleanupDisplayLib(vm);
        FreeAllBGPics(vm);
        h.reset();
        MainVMState = nullptr;
        DisplayServices = {};
        ClearDisplayInputHook = nullptr;
        SatelliteServices = {};
        VideoOnDisplayHook = nullptr;
        FreeWindowPort();
        OSMessageHandler = nullptr;
        OwnScreenOpen = 0;
        vlhost::HostVideoShutdown();
        ShutdownPlatform();
        vlPlatform = vlPlatformState{};
        AbortRequested.store(0);
        unsetenv("XDG_RUNTIME_DIR");
    }

    // A command that must succeed.
    vltest::Result Ok(std::string_view command, std::initializer_list<vltest::Value> args = {}) {
        vltest::Result r = h->Call(command, args);
        EXPECT_EQ(r.code, 0) << command << ": " << r.message;
        return r;
    }

    vlDisplay* Display(int32_t number) {
        vlDisplay* d = nullptr;
        EXPECT_EQ(FindDisplay({number, nullptr}, &d), 0) << "display " << number;
        return d;
    }

    // A numbered BGPic of one colour, made as the creating commands would.
    vlBGPic* MakeBGPic(int32_t number, int32_t width, int32_t height, uint32_t colour) {
        vlBitMap* bitmap = AllocVLBitMapPlain(width, height);
        RectFill(bitmap, 0, 0, width, height, colour);
        vlBGPicFill fill{};
        fill.style = FILLCOLOR;
        fill.color = colour;
        fill.fillOnly = 1;
        vlObjectId id{number, nullptr};
        vlBGPic* b = nullptr;
        EXPECT_EQ(AddBGPicRecord(&id, VL_BGPIC_RASTER, width, height, width, nullptr, bitmap, nullptr, -1, nullptr,
                                 nullptr, &fill, &b),
                  0);
        return b;
    }

    // The window's pixel as 0xRRGGBB.
    static uint32_t WindowPixel(vlDisplay* d, int x, int y) {
        Compose();
        return d->window->window->ReadPixel(x, y) & 0xFFFFFFu;
    }

    // A test looking at pixels sees the pictures as the user would: what
    // the layers left pending is composed first.
    static void Compose() {
        if (MainVMState != nullptr) ComposeAllDisplays(MainVMState, 0);
    }

    // Takes every queued event, oldest first.
    static std::vector<SeenEvent> TakeEvents(std::vector<vlDisplay*>* displays = nullptr) {
        std::vector<SeenEvent> out;
        LockEventQueue();
        for (int32_t i = 0; i < EventCount; i++) {
            const vlEvent& e = EventQueue[i];
            out.push_back({e.kind, e.args[0], e.args[1], e.args[2]});
            if (displays) displays->push_back(e.display);
        }
        UnlockEventQueue();
        RemoveEvents(nullptr, -1, 1);
        return out;
    }

    vltest::TempDir temp{"vldisplaylib"};
    std::unique_ptr<vltest::Harness> h;
    vlState* vm = nullptr;
};
