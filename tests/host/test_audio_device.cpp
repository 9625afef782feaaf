// The audio device on the virtual clock, read back through its WAV capture:
// the mixing law, combined starts, queued sounds, pitch and the hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/audio.h"
#include "host/sigthread.h"
#include "host/timer.h"
#include "support/audiocapture.h"

namespace {

using namespace vlhost;

// The law for one channel at 48000 Hz (no interpolation needed).
int16_t Law(int64_t v, int32_t volume, int32_t weight, int32_t master) {
    // Volume and weight are fractions of 0x10000, so a shift of 16 brings their product back to
    // one gain in the same scale: half volume at full weight gives 0x8000.
    int64_t gain = (static_cast<int64_t>(volume) * weight) >> 16;
    // The shift takes out 16 bits of gain and 19 of master, since 8192 * 64 is 2^19 and stands for
    // unity. A full-scale value needs about 50 bits before the shift, hence the 64-bit arithmetic;
    // negative results round down, not toward zero.
    int64_t out = (v * gain * master) >> 35;
    return static_cast<int16_t>(std::clamp<int64_t>(out, -32768, 32767));
}
// The centre, 0x8000, gives both sides the full weight rather than half each. Moving off it fades
// the far side alone: at 0x4000 the left stays at 0x10000 and the right drops to 0x8000.
int32_t LeftWeight(int32_t p) { return std::min(0x10000, 2 * (0x10000 - p)); }
int32_t RightWeight(int32_t p) { return std::min(0x10000, 2 * p); }

// The counters are atomic because the mixer thread raises them while the test thread reads them.
// The two plain fields have to be set before the log is handed to Open. Calls are counted from 1,
// so silenceAfter = 0 queues no silence.
struct HookLog {
    std::atomic<int> calls{0};
    std::atomic<int> offMixer{0};
    int silenceAfter = 0;  // queue silence at this call
    int channel = 0;
};

// The thread is checked before the channel filter, so a call for any channel on the wrong thread
// shows up in offMixer, while calls counts the watched channel alone.
void CountingHook(void* user, int channel) {
    auto* log = static_cast<HookLog*>(user);
    if (!AudioOnMixerThread()) log->offMixer++;
    if (channel != log->channel) return;
    int n = ++log->calls;
    // This queues silence behind the pass that has just started instead of cutting it off. The
    // pass still plays to its end, and the hook comes once more when the silence begins, so
    // silenceAfter = 3 ends with four calls.
    if (n == log->silenceAfter) AudioSetSound(channel, kAudioNoSound, 0, 0, false);
}

// The capture is a member, so it exists before a test body opens the device, and Open insists on
// the virtual sink. Tests then load and start sounds, and Run moves the clock and returns the
// samples, left and right interleaved.
class AudioDeviceTest : public ::testing::Test {
protected:
    void Open(HookLog* log = nullptr) {
        // CountingHook follows its user pointer without a check, so it is installed only together
        // with a log.
        ASSERT_EQ(0, AudioOpen(log != nullptr ? CountingHook : nullptr, log));
        ASSERT_EQ(AudioSink::kVirtual, AudioCurrentSink());
    }
    // Plays ms milliseconds and closes the device; the captured frames.
    std::vector<int16_t> Run(uint32_t ms) {
        VirtualClockAdvance(ms * 1000ull);
        // Brings the mixing up to the advanced clock before the device closes. The file is read
        // last because its header is completed by the close.
        AudioSyncVirtual();
        AudioClose();
        return capture.Read();
    }
    // The defaults give an unaltered copy of a mono sound: the output's own rate, full volume and
    // centre pan. With next = -1 nothing is queued, and the sound repeats until it is silenced or
    // stopped.
    static AudioStart Start(int channel, int slot, uint32_t hz = 48000, int32_t volume = 0x10000,
                            int32_t pan = 0x8000, int next = -1) {
        return AudioStart{channel, hz, volume, pan, slot, 0, 0, next};
    }
    // An ASSERT may leave a test with the device open, and the next AudioOpen would then return
    // -1. After Run this is a second close, which has to be harmless.
    void TearDown() override { AudioClose(); }

    vltest::AudioCapture capture;
};

// A forced end (host/sigthread.h) finishes the capture from the signal
// thread while the main task may be closing the device: whichever comes
// first writes the header, the other finds nothing left to do, and the
// file is whole either way.
TEST_F(AudioDeviceTest, AForcedEndAndACloseFinishTheCaptureOnce) {
    Open();
    // The clock counts microseconds: 50000 are 50 ms, at 48 frames a millisecond 2400 frames of
    // two samples.
    VirtualClockAdvance(50000);
    AudioSyncVirtual();
    std::thread forcedEnd([] { RunForcedEndSteps(); });
    AudioClose();
    forcedEnd.join();
    EXPECT_EQ(capture.Read().size(), 2u * 2400u);  // Read checks the header's sizes
}

TEST_F(AudioDeviceTest, MixingLawTable) {
    static const int16_t mono[4] = {1000, -2000, 32767, -32768};
    static const int8_t mono8[4] = {10, -20, 127, -128};
    static const int16_t stereo[8] = {1000, -3000, 2000, 4000, -32768, 32767, 7, -7};
    struct Case {
        const char* name;
        const void* data;
        uint32_t type;
        int32_t volume, pan, masterScale;
    };
    const Case cases[] = {
        {"mono centre", mono, kSoundMono16, 0x10000, 0x8000, 64},
        {"mono left", mono, kSoundMono16, 0x10000, 0, 64},
        {"mono right", mono, kSoundMono16, 0x10000, 0x10000, 64},
        {"mono quarter left", mono, kSoundMono16, 0x10000, 0x4000, 64},
        {"8-bit values", mono8, kSoundMono8, 0x10000, 0x8000, 64},
        {"stereo", stereo, kSoundStereo16, 0x10000, 0x8000, 64},
        {"half volume", mono, kSoundMono16, 0x8000, 0x8000, 64},
        {"master 30", mono, kSoundMono16, 0x10000, 0x8000, 30},
        {"stereo master 30 right", stereo, kSoundStereo16, 0xC000, 0xC000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens and closes the device itself and so brings its own capture. Its output
        // begins with the sound's first frame at index 0.
        vltest::AudioCapture cap;
        ASSERT_EQ(0, AudioOpen(nullptr, nullptr));
        int32_t master = 8192 * c.masterScale;
        AudioSetMaster(master);
        ASSERT_TRUE(AudioLoadSound(5, c.data, c.type, 4, false));
        AudioStart s = Start(0, 5, 48000, c.volume, c.pan);
        AudioPlay(&s, 1);
        VirtualClockAdvance(1000);
        AudioSyncVirtual();
        AudioClose();
        std::vector<int16_t> out = cap.Read();
        ASSERT_EQ(96u, out.size());
        for (int i = 0; i < 48; ++i) {
            int f = i % 4;  // the sound repeats
            int64_t l, r;
            // 8-bit samples are widened to the 16-bit range before the law applies: 127 becomes
            // 32512 and -128 becomes -32768.
            if (c.type == kSoundMono8) l = r = static_cast<int64_t>(mono8[f]) * 256;
            else if (c.type == kSoundMono16) l = r = mono[f];
            else l = stereo[2 * f], r = stereo[2 * f + 1];
            // Pan works on a stereo sound as a balance: each side is scaled by its own weight and
            // nothing crosses over to the other side.
            ASSERT_EQ(Law(l, c.volume, LeftWeight(c.pan), master), out[2 * i]) << "frame " << i;
            ASSERT_EQ(Law(r, c.volume, RightWeight(c.pan), master), out[2 * i + 1]) << "frame " << i;
        }
    }
    // One full channel at MASTERVOLUME 64 plays at unity, 30 at 30/64.
    EXPECT_EQ(1000, Law(1000, 0x10000, 0x10000, 8192 * 64));
    // 1000 * 30 / 64 is 468.75, which the shift cuts to 468.
    EXPECT_EQ(468, Law(1000, 0x10000, 0x10000, 8192 * 30));
}

TEST_F(AudioDeviceTest, ChannelsSumAndSaturate) {
    static const int16_t loud[1] = {30000};
    Open();
    ASSERT_TRUE(AudioLoadSound(3, loud, kSoundMono16, 1, false));
    AudioStart s[2] = {Start(0, 3), Start(1, 3, 48000, 0x10000, 0)};
    AudioPlay(s, 2);
    std::vector<int16_t> out = Run(1);
    EXPECT_EQ(32767, out[0]);  // 60000 saturates
    EXPECT_EQ(30000, out[1]);  // the second channel is all left
}

TEST_F(AudioDeviceTest, CombinedStartLandsOnOneFrame) {
    static const int16_t a[1] = {1000};
    static const int16_t b[1] = {2000};
    Open();
    ASSERT_TRUE(AudioLoadSound(3, a, kSoundMono16, 1, false));
    ASSERT_TRUE(AudioLoadSound(4, b, kSoundMono16, 1, false));
    // Three milliseconds of silence come first, so a start at frame 144 cannot be confused with
    // the beginning of the capture.
    VirtualClockAdvance(3000);
    AudioSyncVirtual();
    // One sound is hard left and the other hard right, so each side shows the onset of one channel
    // alone. Both sounds are a single repeated frame, a constant level from the onset on.
    AudioStart s[2] = {Start(2, 3, 48000, 0x10000, 0), Start(6, 4, 48000, 0x10000, 0x10000)};
    AudioPlay(s, 2);
    std::vector<int16_t> out = Run(2);
    EXPECT_EQ(5 * 48u, out.size() / 2);  // 48 frames per virtual millisecond
    size_t firstLeft = 0, firstRight = 0;
    while (firstLeft < out.size() / 2 && out[2 * firstLeft] == 0) ++firstLeft;
    while (firstRight < out.size() / 2 && out[2 * firstRight + 1] == 0) ++firstRight;
    EXPECT_EQ(firstLeft, firstRight);
    EXPECT_EQ(144u, firstLeft);  // the block after the first 3 ms
    EXPECT_EQ(1000, out[2 * firstLeft]);
    EXPECT_EQ(2000, out[2 * firstRight + 1]);
}

TEST_F(AudioDeviceTest, QueuedSoundFollowsWithoutGap) {
    std::vector<int16_t> a(100, 1000), b(30, -500);
    Open();
    ASSERT_TRUE(AudioLoadSound(10, a.data(), kSoundMono16, 100, false));
    ASSERT_TRUE(AudioLoadSound(11, b.data(), kSoundMono16, 30, false));
    AudioStart s = Start(0, 10, 48000, 0x10000, 0x8000, 11);
    AudioPlay(&s, 1);
    std::vector<int16_t> out = Run(5);
    // Sound 11 takes over at frame 100 and then repeats itself: the 140 frames left of the 5 ms
    // hold four passes of 30 and part of a fifth.
    for (int i = 0; i < 240; ++i) ASSERT_EQ(i < 100 ? 1000 : -500, out[2 * i]) << "frame " << i;
}

TEST_F(AudioDeviceTest, HalfRateSoundLastsTwiceItsFramesAndInterpolates) {
    std::vector<int16_t> ramp(100);
    // The ramp starts at 100 rather than 0, so every sounding frame is nonzero and can be counted.
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(100 * (i + 1));
    HookLog log;
    log.silenceAfter = 1;  // one pass, then silence
    Open(&log);
    ASSERT_TRUE(AudioLoadSound(3, ramp.data(), kSoundMono16, 100, false));
    // At half the output rate output frame i reads the sound at i / 2: frame 198 falls on the last
    // value, 10000, and frame 199 half a step beyond it.
    AudioStart s = Start(0, 3, 24000);
    AudioPlay(&s, 1);
    std::vector<int16_t> out = Run(10);
    int sounding = 0;
    for (size_t i = 0; i < out.size() / 2; ++i) sounding += out[2 * i] != 0;
    EXPECT_EQ(200, sounding);
    EXPECT_EQ(100, out[0]);
    EXPECT_EQ(150, out[2]);   // halfway between frames 0 and 1
    EXPECT_EQ(10000, out[2 * 198]);
    EXPECT_EQ(10000, out[2 * 199]);  // the last frame is held, not mixed with what follows
    EXPECT_EQ(2, log.calls.load());
}

TEST_F(AudioDeviceTest, HookRunsAtEveryPassAndOnceAtTheSilence) {
    std::vector<int16_t> pass(48, 700);
    HookLog log;
    log.silenceAfter = 3;  // the third start queues silence after itself
    Open(&log);
    ASSERT_TRUE(AudioLoadSound(3, pass.data(), kSoundMono16, 48, false));
    AudioStart s = Start(0, 3);
    AudioPlay(&s, 1);
    // The three passes of 48 frames last 3 ms; the other 17 ms would reveal a further pass or a
    // further hook call.
    std::vector<int16_t> out = Run(20);
    EXPECT_EQ(4, log.calls.load());  // three passes and the silence
    EXPECT_EQ(0, log.offMixer.load());
    int sounding = 0;
    for (size_t i = 0; i < out.size() / 2; ++i) sounding += out[2 * i] != 0;
    EXPECT_EQ(3 * 48, sounding);
}

TEST_F(AudioDeviceTest, UnloadSilencesAndStopCallsNoHook) {
    std::vector<int16_t> a(10, 100);
    HookLog log;
    Open(&log);
    ASSERT_TRUE(AudioLoadSound(3, a.data(), kSoundMono16, 10, false));
    // Slots 0 and 1024 lie outside the accepted numbers, and a sound without frames is refused
    // even for a slot that is in range.
    EXPECT_FALSE(AudioLoadSound(0, a.data(), kSoundMono16, 10, false));
    EXPECT_FALSE(AudioLoadSound(1024, a.data(), kSoundMono16, 10, false));
    EXPECT_FALSE(AudioLoadSound(4, a.data(), kSoundMono16, 0, false));
    AudioStart s[2] = {Start(0, 3), Start(1, 3)};
    AudioPlay(s, 2);
    VirtualClockAdvance(1000);
    AudioSyncVirtual();
    // Taken after the sync, when the mixing has caught up with the clock, so the count stands
    // still until the clock moves again in Run.
    int before = log.calls.load();
    AudioStopChannel(1);
    AudioUnloadSound(3);
    std::vector<int16_t> out = Run(2);
    EXPECT_EQ(before, log.calls.load());
    // The first 48 frames were mixed before the unload; from there on the left side has to be
    // silent.
    for (size_t i = 48; i < out.size() / 2; ++i) ASSERT_EQ(0, out[2 * i]);
}

// A full-scale step up and down (a stereo sound's right side the other
// way round) played at 750 Hz, so 64 output frames lie between two of its
// frames: every output frame lies between its two neighbours times the
// gain, also where the neighbours are further apart than 16 bits hold.
class AudioStepTest : public AudioDeviceTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AudioStepTest, InterpolationStaysBetweenNeighbours) {
    static const int8_t mono8[3] = {-128, 127, -128};
    static const int16_t mono16[3] = {-32768, 32767, -32768};
    static const int8_t stereo8[6] = {-128, 127, 127, -128, -128, 127};
    static const int16_t stereo16[6] = {-32768, 32767, 32767, -32768, -32768, 32767};
    const uint32_t type = GetParam();
    const void* data = type == kSoundMono8 ? static_cast<const void*>(mono8)
                       : type == kSoundMono16 ? static_cast<const void*>(mono16)
                       : type == kSoundStereo8 ? static_cast<const void*>(stereo8)
                                               : static_cast<const void*>(stereo16);
    const bool stereo = type == kSoundStereo8 || type == kSoundStereo16;
    // Gives a source sample in 16-bit scale, with stereo frames read as left, right pairs. The
    // result is 64 bits wide because neighbours lie up to 65535 apart.
    auto value = [&](int frame, int side) -> int64_t {
        const int i = stereo ? 2 * frame + side : frame;
        return type == kSoundMono8 || type == kSoundStereo8 ? int64_t(static_cast<const int8_t*>(data)[i]) * 256
                                                            : static_cast<const int16_t*>(data)[i];
    };
    const int32_t volume = 0xC000;
    Open();
    ASSERT_TRUE(AudioLoadSound(5, data, type, 3, false));
    AudioStart s = Start(0, 5, 750, volume);
    AudioPlay(&s, 1);
    std::vector<int16_t> out = Run(4);  // one pass: 3 × 64 frames
    ASSERT_EQ(2u * 192, out.size());
    for (int i = 0; i < 192; ++i) {
        const int frame = i / 64;
        for (int side = 0; side < 2; ++side) {
            // The last frame has no successor and is held. There a equals b, both bounds coincide
            // and the output must match exactly.
            const int64_t a = value(frame, side), b = value(std::min(frame + 1, 2), side);
            // Law never falls as its input rises, so the bounds of the two neighbours hold for
            // every value between them. At volume 0xC000 a step from -32768 to 32767 must stay
            // within -24576 and 24575.
            const int16_t low = Law(std::min(a, b), volume, 0x10000, kAudioUnityMaster);
            const int16_t high = Law(std::max(a, b), volume, 0x10000, kAudioUnityMaster);
            ASSERT_LE(low, out[2 * i + side]) << "frame " << i << " side " << side;
            ASSERT_GE(high, out[2 * i + side]) << "frame " << i << " side " << side;
        }
    }
}

std::string TypeName(const ::testing::TestParamInfo<uint32_t>& info) {
    static const char* const names[] = {"Mono8", "Mono16", "Stereo8", "Stereo16"};
    // The parameter's value is the index, so the four sound type constants have to be 0 to 3 in
    // the order of these names.
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Types, AudioStepTest,
                         ::testing::Values(kSoundMono8, kSoundMono16, kSoundStereo8, kSoundStereo16), TypeName);

TEST(AudioDeviceOpen, FailingOpenAndRealTimeNullSink) {
    AudioFailOpenForTesting(true);
    EXPECT_EQ(-1, AudioOpen(nullptr, nullptr));
    EXPECT_FALSE(AudioIsOpen());
    // The switch outlives the failed open and would make the following opens fail too.
    AudioFailOpenForTesting(false);
    setenv("VANTALOOM_HEADLESS", "1", 1);
    ASSERT_EQ(0, AudioOpen(nullptr, nullptr));
    EXPECT_EQ(AudioSink::kNullRealTime, AudioCurrentSink());
    // A second open is refused while the device is open.
    EXPECT_EQ(-1, AudioOpen(nullptr, nullptr));
    AudioClose();
    unsetenv("VANTALOOM_HEADLESS");
}

}  // namespace

namespace {

// SDL's dummy driver consumes like a sound card; a driver that does not
// exist leaves the null sink, so time still moves for the mixer.
TEST(AudioDeviceOpen, SdlSinkAndItsFallback) {
    // The headless variable would select the null sink and keep SDL from being tried.
    unsetenv("VANTALOOM_HEADLESS");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(0, vlhost::AudioOpen(nullptr, nullptr));
    EXPECT_EQ(vlhost::AudioSink::kSdl, vlhost::AudioCurrentSink());
    // This sink runs in real time, so the test polls for up to about two seconds; 4096 frames take
    // roughly 85 ms at 48000 Hz.
    for (int i = 0; i < 2000 && vlhost::AudioFramesMixed() < 4096; ++i) usleep(1000);
    EXPECT_GE(vlhost::AudioFramesMixed(), 4096u);
    vlhost::AudioClose();
    // Changed while the device is closed, since SDL looks at the variable when its audio starts.
    // The open that follows still returns 0; only the sink differs.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ASSERT_EQ(0, vlhost::AudioOpen(nullptr, nullptr));
    EXPECT_EQ(vlhost::AudioSink::kNullRealTime, vlhost::AudioCurrentSink());
    for (int i = 0; i < 2000 && vlhost::AudioFramesMixed() == 0; ++i) usleep(1000);
    EXPECT_GT(vlhost::AudioFramesMixed(), 0u);
    vlhost::AudioClose();
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
