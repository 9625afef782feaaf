// Displays with headless host windows over a started platform layer on the
// virtual clock, with the event queue, for the display and window tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "core/fields.h"
#include "display/display.h"
#include "events/eventqueue.h"
#include "host/task.h"
#include "host/timer.h"
#include "host/video.h"
#include "platform/osmsg.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "plugins/plugin.h"
#include "support/install.h"
#include "support/tempdir.h"
#include "vm/vmhost.h"

// The event system and the plug-in host are installed as the player's
// start-up installs them.
inline const auto* const kLayersInstalled = vltest::InstallBeforeTests([] {
    InstallEventSystem();
    InstallPluginHost();
});

// An event as the tests compare it.
struct SeenEvent {
    uint32_t kind;
    uint32_t a1, a2, a3;
    bool operator==(const SeenEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SeenEvent& e) {
    return os << "{" << e.kind << ", " << e.a1 << ", " << e.a2 << ", " << e.a3 << "}";
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        socketBase = temp.path();
        setenv("XDG_RUNTIME_DIR", socketBase.c_str(), 1);
        vlhost::VirtualClockOn();
        ASSERT_EQ(InitPlatform(), 0);
        ASSERT_TRUE(vlhost::HostVideoInit(vlhost::HostVideoBackend::Headless));
        ASSERT_EQ(CreateEventQueueLock(), 0);
        ASSERT_EQ(AllocEventQueue(), 0);
        ASSERT_EQ(InitDisplayList(), 0);
        vlhost::HostSetKeymap("us");
    }

    void TearDown() override {
        for (auto& d : displays) {
            CloseDisplayWindow(d.get());
            FreeDisplayPlatformData(d.get());
            UnlinkDisplay(d.get());
        }
        displays.clear();
        FreeDisplayList();
        FreeWindowPort();
        OSMessageHandler = nullptr;
        DisplayServices = {};
        OwnScreenOpen = 0;
        FreeEventQueue();
        DeleteEventQueueLock();
        vlhost::HostVideoShutdown();
        vlhost::HostSetKeymap("us");
        ShutdownPlatform();
        vlPlatform = vlPlatformState{};
        vlhost::VirtualClockOff();
        AbortRequested.store(0);
        unsetenv("XDG_RUNTIME_DIR");
    }

    // A linked display with its window record, not yet open.
    vlDisplay* NewDisplay(int32_t number, uint32_t flags = 0, int32_t width = 64, int32_t height = 48) {
        displays.push_back(std::make_unique<vlDisplay>());
        vlDisplay* d = displays.back().get();
        InitDisplayDefaults(d);
        d->number = number;
        d->flags = flags;
        d->x = 10;
        d->y = 20;
        d->width = width;
        d->height = height;
        LinkDisplay(d);
        EXPECT_EQ(AllocPlatformWindow(nullptr, d), 0);
        return d;
    }

    // Opens the display's window as the display code would.
    vlDisplay* Open(vlDisplay* d) {
        SetupWindowGadgets(d);
        EXPECT_EQ(OpenDisplayWindowOS(d, 0, nullptr, nullptr), 0);
        d->state = DISPSTATE_OPEN;
        return d;
    }

    vlhost::HostWindow* Win(vlDisplay* d) { return d->window->window; }

    // Takes every queued event, oldest first; data blocks go to *data.
    std::vector<SeenEvent> TakeEvents(std::vector<void*>* data = nullptr) {
        std::vector<SeenEvent> out;
        LockEventQueue();
        for (int32_t i = 0; i < EventCount; i++) {
            vlEvent& e = EventQueue[i];
            out.push_back({e.kind, e.args[0], e.args[1], e.args[2]});
            if (data) {
                data->push_back(e.data);
                e.data = nullptr;
            }
        }
        UnlockEventQueue();
        RemoveEvents(nullptr, -1, 1);
        return out;
    }

    std::vector<std::unique_ptr<vlDisplay>> displays;
    vltest::TempDir temp{"vldisplaytest"};
    std::string socketBase;
};
