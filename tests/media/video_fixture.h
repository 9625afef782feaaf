// A video engine over a started platform on the virtual clock, with the
// audio device's WAV capture, headless windows and the display library:
// display 1 (64 x 48) is open. Videos are CDXL files the tests write.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "display/compose.h"
#include "display/display.h"
#include "display/displaylib.h"
#include "events/eventqueue.h"
#include "host/audio.h"
#include "host/timer.h"
#include "host/video.h"
#include "host/window.h"
#include "image/bgpic.h"
#include "media/cdxlfixture.h"
#include "media/videoengine.h"
#include "media/videointernal.h"
#include "platform/displayrec.h"
#include "platform/osmsg.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "plugins/plugin.h"
#include "plugins/plugin_api.h"
#include "support/audiocapture.h"
#include "support/harness.h"
#include "support/install.h"
#include "vm/errcodes.h"

inline const auto* const kVideoLayersInstalled = vltest::InstallBeforeTests([] {
    InstallEventSystem();
    InstallPluginHost();
});

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<vltest::AudioCapture>();
        setenv("XDG_RUNTIME_DIR", capture->dir().c_str(), 1);
        ASSERT_EQ(InitPlatform(), 0);
        ASSERT_TRUE(vlhost::HostVideoInit(vlhost::HostVideoBackend::Headless));
        vlhost::HostHeadlessConfig config;
        config.screenWidth = 1024;
        config.screenHeight = 768;
        vlhost::HostHeadlessConfigure(config);
        h = std::make_unique<vltest::Harness>();
        vm = h->vm();
        MainVMState = vm;
        InstallDisplayLib();
        InstallVideoEngine();
        ASSERT_EQ(h->Init(InitDisplayLib), 0);
        ASSERT_EQ(h->Init(InitBGPicLib), 0);
        vmSetTop(vm, 0);
        Ok("CreateDisplay", {1, vltest::Table{{"width", 64}, {"height", 48}, {"color", 0x000000}}});
        Ok("OpenDisplay", {1});
        display = Display(1);
        VideoDriverMode = -1;
        VideoOutputMode = -1;
    }

    void TearDown() override {
        for (vlVideoHandle* v : handles) VideoClose(v);
        handles.clear();
        StopAudioTasks();
        CleanupDisplayLib(vm);
        FreeAllBGPics(vm);
        h.reset();
        MainVMState = nullptr;
        DisplayServices = {};
        SatelliteServices = {};
        VideoRefreshHook = nullptr;
        VideoOnDisplayHook = nullptr;
        StopDisplayVideosHook = nullptr;
        SwapVideoSoundHook = nullptr;
        SuspendVideosHook = nullptr;
        ResumeVideosHook = nullptr;
        BuildVideoMaskHook = nullptr;
        SetSoundEventHandler("onvideoend", 0);
        FreeWindowPort();
        OSMessageHandler = nullptr;
        OwnScreenOpen = 0;
        vlhost::HostVideoShutdown();
        ShutdownPlatform();
        vlPlatform = vlPlatformState{};
        AbortRequested.store(0);
        unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(vlhost::LiveProcessCount(), 0) << "a video process was left behind";
        capture.reset();
    }

    vltest::Result Ok(std::string_view command, std::initializer_list<vltest::Value> args = {}) {
        vltest::Result r = h->Call(command, args);
        EXPECT_EQ(r.code, 0) << command << ": " << r.message;
        return r;
    }
    vlDisplay* Display(int32_t number) {
        vlDisplay* d = nullptr;
        EXPECT_EQ(FindDisplay({number, nullptr}, &d), 0);
        return d;
    }

    // A CDXL of frames pictures, 16 x 8, one pen: frame f's colour is
    // 0xRRGGFF with R and G the two nibbles of f (Colour(f)); with sound,
    // every sample of frame f is (f + 1) x 4 (16-bit: that x 256).
    static vltest::CdxlSpec Clip(int frames, int audioSize, uint32_t chunk = 12000) {
        vltest::CdxlSpec s;
        s.planes = 1;
        s.palette = {0, 0};
        s.frames = frames;
        s.audioSize = audioSize;
        s.chunkSize = chunk;
        s.pen = [](int, int, int) { return 1; };
        s.framePalette = [](int f) { return std::vector<uint16_t>{0, static_cast<uint16_t>(((f & 15) << 8) | (((f >> 4) & 15) << 4) | 15)}; };
        s.sample = [](int f, int) { return static_cast<int8_t>((f + 1) * 4); };
        return s;
    }
    static uint32_t Colour(int f) { return (uint32_t((f & 15) * 17) << 16) | (uint32_t(((f >> 4) & 15) * 17) << 8) | 0xFF; }
    // The frame whose colour is there, or -1.
    static int FrameOf(uint32_t rgb) {
        if ((rgb & 0xFF) != 0xFF) return -1;
        return static_cast<int>(((rgb >> 16) & 0xFF) / 17 + (((rgb >> 8) & 0xFF) / 17) * 16);
    }

    vlVideoHandle* Open(const vltest::CdxlSpec& s, const std::string& name = "clip.cdxl") {
        const std::string path = capture->dir() + "/" + name;
        vltest::WriteFile(path, vltest::CdxlBytes(s));
        vlVideoHandle* v = nullptr;
        EXPECT_EQ(VideoOpen(path.c_str(), &v, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        if (v != nullptr) handles.push_back(v);
        return v;
    }
    int Play(vlVideoHandle* v, int32_t x = 8, int32_t y = 4, int32_t w = 16, int32_t hgt = 8, vlDisplay* d = nullptr) {
        return VideoPlay(v, vlObjectId{7, nullptr}, d ? d : display, x, y, w, hgt, 64, 0);
    }
    // The display's picture pixel as 0xRRGGBB.
    uint32_t Pixel(int32_t x, int32_t y, vlDisplay* d = nullptr) {
        d = d ? d : display;
        // Seen as the user sees it: what the layers left pending composed.
        if (MainVMState != nullptr) ComposeAllDisplays(MainVMState, 0);
        return d->window->window->ReadPixel(x + d->contentLeft, y + d->contentTop) & 0xFFFFFF;
    }
    // Moves the clock ms milliseconds, calling each(ms so far) after each.
    void Run(vlVideoHandle* v, int ms, const std::function<void(int)>& each = nullptr) {
        for (int t = 1; t <= ms; ++t) {
            AdvanceVideoForTesting(v, 1);
            if (each) each(t);
        }
    }
    // Runs fn on this thread while another moves the clock (for the calls
    // that wait on the processes), a millisecond at a time as Run does. When
    // fn keeps a process waiting (a resize holds the picture lock), pass a
    // short idleTimeoutMs so that process does not hold the clock up; the
    // clock may then run ahead of a slow process and make its pictures late.
    void WhileClockRuns(vlVideoHandle* v, const std::function<void()>& fn, int idleTimeoutMs = 10000) {
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done) AdvanceVideoForTesting(v, 1, idleTimeoutMs);
        });
        fn();
        done = true;
        clock.join();
        WaitVideoIdleForTesting(v);
    }

    std::unique_ptr<vltest::AudioCapture> capture;
    std::unique_ptr<vltest::Harness> h;
    vlState* vm = nullptr;
    vlDisplay* display = nullptr;
    std::vector<vlVideoHandle*> handles;
};
