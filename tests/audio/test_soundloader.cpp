// The built sound-loader plug-in "testsound" (tests/plugins/testplugins):
// samples and musics in its own format load, play, seek and end through
// the plug-in's functions, as the player loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "audio/soundfiles.h"
#include "audio/soundlib_fixture.h"

namespace {

// Options word of the format: the stream cannot seek; read number n (from
// 1) is late by ms milliseconds.
constexpr uint32_t kNoSeek = 1;
constexpr uint32_t LateRead(uint32_t n, uint32_t ms) { return n << 8 | ms << 16; }

class SoundLoaderTest : public SoundLibTest {
protected:
    void SetUp() override {
        SoundLibTest::SetUp();
        ScanPluginDir(VL_TEST_PLUGIN_DIR "/sound", nullptr);
    }
    void TearDown() override {
        SoundLibTest::TearDown();
        FreePlugins();
    }

    // A file of the plug-in's format; 16-bit values little-endian.
    std::string Write(const char* name, uint32_t rate, uint16_t channels, uint16_t bits,
                      const std::vector<int16_t>& values, uint32_t options = 0) {
        soundtest::Bytes b;
        soundtest::Put(b, "VLTS");
        soundtest::PutLE32(b, rate);
        soundtest::PutLE16(b, channels);
        soundtest::PutLE16(b, bits);
        soundtest::PutLE32(b, uint32_t(values.size() / channels));
        soundtest::PutLE32(b, options);
        if (bits == 16) {
            const soundtest::Bytes pcm = soundtest::LE16Samples(values);
            b.insert(b.end(), pcm.begin(), pcm.end());
        } else {
            for (int16_t v : values) b.push_back(uint8_t(v));
        }
        const std::string path = capture.dir() + "/" + name;
        soundtest::WriteFile(path, b);
        return path;
    }
    // frames of mono 16-bit PCM at 48000 Hz: frame i holds i % 30000.
    static std::vector<int16_t> Ramp(size_t frames, size_t from = 0) {
        std::vector<int16_t> v(frames);
        for (size_t i = 0; i < frames; ++i) v[i] = int16_t((from + i) % 30000);
        return v;
    }
};

TEST_F(SoundLoaderTest, PluginIsLoadedAsASoundLoader) {
    vlPluginInfo* p = FirstLoadedPlugin();
    while (p != nullptr && (p->self.capabilities & VL_PLUGCAP_SOUND) == 0) p = NextLoadedPlugin(p);
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("testsound", p->self.moduleName);
}

TEST_F(SoundLoaderTest, SamplesLoadInEveryLayout) {
    struct Case {
        uint16_t channels, bits;
        std::vector<int16_t> values;
        int32_t format, length;
    };
    const Case cases[] = {
        {2, 16, {1, -2, 3, -4, 5, -6}, 5, 12},
        {1, 16, {-32768, 32767, 0}, 4, 6},
        {1, 8, {-3, 100, -128}, 2, 3},
        {2, 8, {1, -1, 2, -2}, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        const std::string file = Write("a.vlts", 22050, c.channels, c.bits, c.values);
        EXPECT_EQ(true, h.Call("IsSample", {file.c_str()})[0]);
        ASSERT_EQ(0, h.Call("LoadSample", {1, file.c_str()}).code);
        vltest::Table values{};
        for (size_t i = 0; i < c.values.size(); ++i)
            values.fields.push_back({vltest::Value(int32_t(i)), vltest::Value(int32_t(c.values[i]))});
        auto r = h.Call("GetSampleData", {1});
        EXPECT_EQ(values, r[0]);
        EXPECT_EQ(int32_t(c.values.size() / c.channels), r[1]);  // frames
        EXPECT_EQ(22050, Sample(1)->rate);
        EXPECT_EQ(c.format, Sample(1)->format);
        EXPECT_EQ(c.length, Sample(1)->length);
        ASSERT_EQ(0, h.Call("FreeSample", {1}).code);
    }
    // What the plug-in refuses still reaches the built-in readers.
    const std::string wav = capture.dir() + "/b.wav";
    soundtest::WriteFile(wav, soundtest::Wave(1, 8000, 16, soundtest::LE16Samples({7, 8})));
    ASSERT_EQ(0, h.Call("LoadSample", {2, wav.c_str()}).code);
    EXPECT_EQ(vltest::List({7, 8}), h.Call("GetSampleData", {2})[0]);
}

TEST_F(SoundLoaderTest, SampleAndMusicPlay) {
    const std::vector<int16_t> short_ = Ramp(480, 20000);
    ASSERT_EQ(0, h.Call("LoadSample", {1, Write("s.vlts", 48000, 1, 16, short_).c_str()}).code);
    ASSERT_EQ(0, h.Call("PlaySample", {1}).code);
    AdvanceAudioForTesting(20);

    const std::string music = Write("m.vlts", 48000, 1, 16, Ramp(48000));
    auto r = h.Call("IsMusic", {music.c_str()});
    EXPECT_EQ(true, r[0]);
    EXPECT_EQ("Vantaloom test sound", r[1]);
    ASSERT_EQ(0, h.Call("OpenMusic", {1, music.c_str()}).code);
    ASSERT_EQ(0, h.Call("PlayMusic", {1}).code);
    AdvanceAudioForTesting(200);
    ASSERT_EQ(0, h.Call("SeekMusic", {1, 500}).code);
    AdvanceAudioForTesting(200);
    EXPECT_EQ(true, h.Call("IsMusicPlaying", {1})[0]);
    // The plug-in's end flag ends the music after its last frame.
    AdvanceAudioForTesting(700);
    EXPECT_EQ(false, h.Call("IsMusicPlaying", {1})[0]);

    const std::string fixed = Write("n.vlts", 48000, 1, 16, Ramp(4800), kNoSeek);
    ASSERT_EQ(0, h.Call("OpenMusic", {2, fixed.c_str()}).code);
    EXPECT_EQ(ERR_SEEKFORMAT, h.Call("SeekMusic", {2, 10}).code);

    StopAudioTasks();
    const std::vector<int16_t> pcm = capture.Read();
    EXPECT_TRUE(Holds(pcm, short_));
    EXPECT_TRUE(Holds(pcm, Ramp(4800)));
    EXPECT_TRUE(Holds(pcm, Ramp(4800, 24000)));
}

// On the real clock (the null sink mixing in real time, the streaming
// process racing the mixer as in a plain run), with the refill of the
// third half late by more than two halves: the halves play in order, the
// one before the late one repeating until it is filled, and the mixer
// never reads a half the streaming process is writing, which
// ThreadSanitizer reports as a race (the mixer played the half queued
// before its refill, the last-but-one's sound, while it was rewritten).
TEST_F(SoundLoaderTest, AMusicWithALateRefillPlaysInOrderOnTheRealClock) {
    vlhost::VirtualClockOff();
    setenv("VANTALOOM_HEADLESS", "1", 1);
    // 12 blocks of a half each (1764 frames at 22050 Hz, 80 ms), block k
    // holding (k + 1) x 1000; read 1 fills the first half, read 3 the third.
    constexpr int kBlocks = 12, kHalf = 1764;
    std::vector<int16_t> values;
    for (int k = 0; k < kBlocks; ++k) values.insert(values.end(), kHalf, int16_t((k + 1) * 1000));
    const std::string music = Write("late.vlts", 22050, 1, 16, values, LateRead(3, 200));
    ASSERT_EQ(0, h.Call("OpenMusic", {1, music.c_str()}).code);
    ASSERT_EQ(0, h.Call("PlayMusic", {1}).code);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.Call("IsMusicPlaying", {1})[0] == vltest::Value(true) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(false, h.Call("IsMusicPlaying", {1})[0]);
    StopAudioTasks();
    unsetenv("VANTALOOM_HEADLESS");
    // Every block's sound, none going back, no silence between them.
    const std::vector<int16_t> pcm = capture.Read();
    std::vector<int16_t> heard;
    size_t first = SIZE_MAX, last = 0;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        if (pcm[2 * i] == 0) continue;
        if (first == SIZE_MAX) first = i;
        last = i;
        if (heard.empty() || heard.back() != pcm[2 * i]) heard.push_back(pcm[2 * i]);
    }
    std::vector<int16_t> blocks;
    for (int k = 0; k < kBlocks; ++k) blocks.push_back(int16_t((k + 1) * 1000));
    EXPECT_EQ(heard, blocks);
    ASSERT_NE(first, SIZE_MAX);
    for (size_t i = first; i <= last; ++i) ASSERT_NE(pcm[2 * i], 0) << "silence at frame " << i;
}

}  // namespace
