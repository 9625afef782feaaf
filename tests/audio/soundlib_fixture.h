// The sound library in a harness VM: the event, dos and memblock libraries
// beside it, the platform started, the audio device on the virtual clock
// with its WAV capture, and the library's hooks installed as the player's
// start-up installs them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/soundlib.h"
#include "audio/soundlib_internal.h"
#include "events/dispatch.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "host/audio.h"
#include "libs/doslib.h"
#include "libs/memblock.h"
#include "platform/platform.h"
#include "plugins/plugin.h"
#include "plugins/plugin_api.h"
#include "support/audiocapture.h"
#include "support/harness.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

// Advances the clock from a second thread while the main task waits or
// runs commands, so the mixer, the streaming process and the sound server
// run at the same time as the library.
class Advancer {
public:
    explicit Advancer(uint32_t ms) : thread_([this, ms] {
        for (uint32_t t = 0; t < ms && !stop_; t += 5) AdvanceAudioForTesting(5);
    }) {}
    ~Advancer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SoundLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallEventSystem();
        InstallSoundLib();
        ASSERT_EQ(InitPlatform(), 0);
        vmPushValue(h.vm(), VL_GLOBALSINDEX);
        ASSERT_EQ(h.Init(InitEventLib), 0);
        vmSetTop(h.vm(), -2);
        ASSERT_EQ(h.Init(InitDosLib), 0);
        ASSERT_EQ(h.Init(InitMemBlockLib), 0);
        ASSERT_EQ(h.Init(InitSoundLib), 0);
        SoundSetAttrHook(h.vm(), 4, 64);
    }
    void TearDown() override {
        FreeEventHandlers(h.vm());
        FreeSoundLib(h.vm());
        FreeAllMemBlocks(h.vm());
        CleanupDosLib(h.vm());
        ShutdownPlatform();
        vlhost::AudioFailOpenForTesting(false);
        MusicBufferSpaceHook = nullptr;
        TakeSoundEventHook = nullptr;
        ClearCurrentMusicHook = nullptr;
        SetPluginSampleServices(nullptr);
        AbortRequested.store(0);
    }

    vlSample* Sample(int32_t number) {
        const vlObjectId id{number, nullptr};
        vlSample* s = nullptr;
        EXPECT_EQ(0, FindSample(&id, &s));
        return s;
    }
    vlMusic* Music(int32_t number) {
        const vlObjectId id{number, nullptr};
        vlMusic* m = nullptr;
        EXPECT_EQ(0, FindMusic(&id, &m));
        return m;
    }
    // A 16-bit mono sample of frames values, all 1000.
    void MakeSample(int32_t number, int32_t frames, int32_t rate = 48000) {
        vltest::Table values{};
        for (int32_t i = 0; i < frames; ++i) values.fields.push_back({vltest::Value(i), vltest::Value(1000)});
        ASSERT_EQ(0, h.Call("CreateSample", {number, values, rate, 1}).code);
    }
    int ChannelsIn(int32_t state) {
        int n = 0;
        for (const vlAudioChannel& c : AudioChannels) n += c.state.load() == state;
        return n;
    }
    int Run(const std::string& source) { return h.RunMain(source); }

    // Where the capture's left side holds want in a row, each value within
    // tolerance, both sides alike; SIZE_MAX when nowhere.
    static size_t Find(const std::vector<int16_t>& pcm, const std::vector<int16_t>& want, int tolerance = 0) {
        const size_t frames = pcm.size() / 2;
        for (size_t at = 0; at + want.size() <= frames; ++at) {
            size_t i = 0;
            while (i < want.size() && std::abs(pcm[2 * (at + i)] - want[i]) <= tolerance &&
                   pcm[2 * (at + i) + 1] == pcm[2 * (at + i)]) {
                ++i;
            }
            if (i == want.size()) return at;
        }
        return SIZE_MAX;
    }
    static bool Holds(const std::vector<int16_t>& pcm, const std::vector<int16_t>& want) {
        return Find(pcm, want) != SIZE_MAX;
    }

    vltest::AudioCapture capture;
    vltest::Harness h;
};
