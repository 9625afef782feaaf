// The display window test on a real X server: a private Xvfb, the SDL back
// end, and a screenshot taken by ImageMagick's import (support/xvfb.h).
// Skipped when Xvfb or import is missing or the server does not start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fields.h"
#include "display/display.h"
#include "events/eventqueue.h"
#include "host/hotkey.h"
#include "host/task.h"
#include "host/video.h"
#include "host/window.h"
#include "platform/bitmap.h"
#include "platform/desktop.h"
#include "platform/eventpost.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "support/sdl_xvfb.h"
#include "vm/vmhost.h"

namespace {

TEST(XvfbWindow, ARedSquareBlittedToADisplayShowsOnTheXServer) {
    if (!vltest::XvfbAvailable()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb or ImageMagick's import is not installed (apt-get install xvfb "
                        "x11-apps imagemagick); the SDL window path was not checked on an X server";
    }
    vltest::Xvfb server;
    if (const std::string why = vltest::StartSdlOnXvfb(server); !why.empty()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: " << why << "; the SDL path was not checked";
    }
    ASSERT_EQ(CreateEventQueueLock(), 0);
    ASSERT_EQ(AllocEventQueue(), 0);
    ASSERT_EQ(InitDisplayList(), 0);

    vlDisplay d{};
    InitDisplayDefaults(&d);
    d.number = 1;
    d.flags = DISPF_BORDERLESS;
    d.x = 40;
    d.y = 30;
    d.width = 64;
    d.height = 48;
    LinkDisplay(&d);
    ASSERT_EQ(AllocPlatformWindow(nullptr, &d), 0);
    SetupWindowGadgets(&d);
    ASSERT_EQ(OpenDisplayWindowOS(&d, 1, nullptr, nullptr), 0);
    d.state = DISPSTATE_OPEN;

    vlBitMap* bm = AllocVLBitMapPlain(64, 48);
    ASSERT_NE(bm, nullptr);
    RectFill(bm, 0, 0, 64, 48, 0x000000);
    RectFill(bm, 16, 12, 16, 16, 0xFF0000);
    BlitToDisplay(bm, 0, 0, &d, 0, 0, 64, 48, 0, 0, 0);

    const std::string shot = std::filesystem::temp_directory_path() / ("vlxvfb-" + std::to_string(getpid()) + ".ppm");
    // The window maps and draws asynchronously: present and look again
    // until the square shows (a bounded number of tries, not a time limit).
    bool red = false, black = false;
    for (int attempt = 0; attempt < 50 && !(red && black); attempt++) {
        HandleOSMessages(nullptr);
        // Every present uploads only what changed; mark the picture again
        // so that a present before the window mapped is not lost.
        d.window->drawLock.Lock();
        d.window->window->MarkDirty(0, 0, 64, 48);
        d.window->drawLock.Unlock();
        vlhost::HostPresentAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int w = 0, h = 0;
        std::vector<uint8_t> rgb = vltest::Screenshot(server.display(), shot, &w, &h);
        if (rgb.empty()) continue;
        auto at = [&](int x, int y) { return vltest::ScreenshotPixel(rgb, w, x, y); };
        red = at(40 + 24, 30 + 20) == 0xFF0000u;
        black = at(40 + 2, 30 + 2) == 0x000000u && at(40 + 15, 30 + 20) == 0x000000u;
    }
    if (!getenv("VL_KEEP_SHOT")) std::filesystem::remove(shot);
    EXPECT_TRUE(red) << "the red square is not on the X server's screen";
    EXPECT_TRUE(black);

    FreeVLBitMap(bm);
    CloseDisplayWindow(&d);
    FreeDisplayPlatformData(&d);
    UnlinkDisplay(&d);
    FreeDisplayList();
    FreeWindowPort();
    OSMessageHandler = nullptr;
    FreeEventQueue();
    DeleteEventQueueLock();
    vltest::StopSdlOnXvfb();
}

TEST(XvfbWindow, TheHotKeyPressedOnTheServerPostsAHotKeyEvent) {
    if (!vltest::OnPath("Xvfb") || !vltest::OnPath("xdotool")) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb or xdotool is not installed (apt-get install xvfb xdotool); the "
                        "global hot key was not checked on an X server";
    }
    vltest::Xvfb server;
    if (const std::string why = vltest::StartSdlOnXvfb(server); !why.empty()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: " << why << "; the hot key was not checked";
    }
    ASSERT_EQ(CreateEventQueueLock(), 0);
    ASSERT_EQ(AllocEventQueue(), 0);
    ASSERT_EQ(InitDisplayList(), 0);
    vlDisplay d{};
    InitDisplayDefaults(&d);
    d.number = 1;
    LinkDisplay(&d);

    SetCommodityHotKey("control alt h");
    ASSERT_EQ(CreateCommodity(MakeBroker("Game", "", "", "", &d)), 0);
    EXPECT_EQ(HotKeyGrabbed(), 1);
    // The press goes through the server as the keyboard's would, to no
    // window of ours: only the grab brings it to the player.
    const std::string press = "xdotool key ctrl+alt+h";
    EXPECT_EQ(std::system(press.c_str()), 0);
    std::vector<uint32_t> kinds;
    for (int attempt = 0; attempt < 100 && kinds.empty(); attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        HandleDesktopMessages();
        LockEventQueue();
        for (int32_t i = 0; i < EventCount; i++) kinds.push_back(EventQueue[i].kind);
        UnlockEventQueue();
    }
    EXPECT_EQ(kinds, std::vector<uint32_t>{VL_EVENT_HOTKEY});

    ShutdownWindowLayer();
    EXPECT_EQ(HotKeyGrabbed(), 0);
    SetCommodityHotKey("");
    UnlinkDisplay(&d);
    FreeDisplayList();
    FreeEventQueue();
    DeleteEventQueueLock();
    vltest::StopSdlOnXvfb();
}

}  // namespace
