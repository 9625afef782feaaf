// The event library on a started platform layer with the virtual clock, one
// display record made current, and a way to run assembled script code in
// the harness's VM.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "events/dispatch.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "host/timer.h"
#include "host/video.h"
#include "host/window.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "support/harness.h"
#include "support/install.h"

// The event system is installed as the player's start-up installs it.
inline const auto* const kLayersInstalled = vltest::InstallBeforeTests([] { InstallEventSystem(); });

class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlhost::VirtualClockOn();
        ASSERT_EQ(InitPlatform(), 0);
        // The start-up registers each library with the globals table pushed.
        vmPushValue(h.vm(), VL_GLOBALSINDEX);
        ASSERT_EQ(h.Init(InitEventLib), 0);
        vmSetTop(h.vm(), -2);
        display = MakeDisplay(1);
        DisplayList = display;
        CurrentDisplay = display;
    }
    void TearDown() override {
        FreeEventHandlers(h.vm());
        RemoveEvents(nullptr, -1, 1);
        while (DisplayList != nullptr) {
            vlObjectHeader* next = DisplayList->next;
            delete static_cast<vlDisplay*>(DisplayList);
            DisplayList = next;
        }
        CurrentDisplay = nullptr;
        ShutdownPlatform();
        vlhost::VirtualClockOff();
        AbortRequested.store(0);
        SetEventAgeLimit(1500);
    }

    // A display record as the display code presets it: empty handler slots,
    // unscaled, open.
    static vlDisplay* MakeDisplay(int32_t number) {
        auto* d = new vlDisplay();
        d->type = 21;
        d->number = number;
        for (vlHandlerSlot& s : d->handlers) s = {-1, -1};
        d->scaleFactorX = d->scaleFactorY = 1.0;
        d->state = DISPSTATE_OPEN;
        return d;
    }

    int Run(const std::string& source) { return h.RunMain(source); }

    double Number(const char* global) { return h.Global(global).num(); }

    vltest::Harness h;
    vlDisplay* display = nullptr;
};

// Through the whole road: host input injected into a headless display
// window, translated by the platform layer, queued and delivered.
class InjectedEventTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        ASSERT_TRUE(vlhost::HostVideoInit(vlhost::HostVideoBackend::Headless));
        display->width = 320;
        display->height = 200;
        ASSERT_EQ(AllocPlatformWindow(h.vm(), display), 0);
        ASSERT_EQ(OpenDisplayWindowOS(display, 1, nullptr, nullptr), 0);
        window = display->window->window;
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        CloseDisplayWindow(display);
        FreeDisplayPlatformData(display);
        FreeWindowPort();
        vlhost::HostVideoShutdown();
        EventTest::TearDown();
    }
    vlhost::HostWindow* window = nullptr;
};

// Script text: a global function called name whose body follows (the event
// table is r0).
inline std::string Function(const std::string& name, const std::string& body) {
    return ".function " + name + "\n.params 1\n" + body + "\n.end\nCLOSURE r0 " + name + "\nSETGLOBAL r0 \"" +
           name + "\"\n";
}

// Script text: InstallEventHandler({key = global function}) for each pair.
inline std::string Install(std::initializer_list<std::pair<const char*, const char*>> handlers,
                           const char* userdata = nullptr) {
    std::string s = "GETGLOBAL r0 \"installeventhandler\"\nNEWTABLE r1\n";
    for (const auto& [key, fn] : handlers) {
        s += std::string("GETGLOBAL r2 \"") + fn + "\"\nSETTABLE r1 \"" + key + "\" r2\n";
    }
    if (userdata != nullptr) s += std::string("LOADK r2 \"") + userdata + "\"\nCALL r0 3 1\n";
    else s += "CALL r0 2 1\n";
    return s;
}

// A callback body that counts its calls in the global "count" and keeps
// its table in "last".
inline const char* kCountBody =
    "GETGLOBAL r1 \"count\"\nADD r1 r1 #1\nSETGLOBAL r1 \"count\"\nSETGLOBAL r0 \"last\"\nRETURN r0 1";
