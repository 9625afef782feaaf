// The sound library's sample commands, its attribute hooks, sound-off mode
// and the plug-in sample table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/soundfiles.h"
#include "audio/soundlib_fixture.h"
#include "audio/modbuilder.h"
#include "core/fields.h"
#include "libs/syslib.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;

// PlaySample takes all the channels it needs or none. The test counts channel states after
// successes and after failures at different points, since a failing call must not keep a channel
// it had prepared.
TEST_F(SoundLibTest, PlaySampleTakesChannelsAndFailsCleanly) {
    MakeSample(1, 4800);
    // Two pairs of sample and options in one call take two of the eight channels, and the loop
    // below fills the other six.
    EXPECT_EQ(0, h.Call("PlaySample", {1, 0, 1, 0}).code);
    EXPECT_EQ(2, ChannelsIn(kChannelSample));
    for (int i = 0; i < 6; ++i) ASSERT_EQ(0, h.Call("PlaySample", {1, 0}).code);
    EXPECT_EQ(ERR_NOCHANNEL, h.Call("PlaySample", {1, 0}).code);  // a ninth
    // One StopSample ends every channel that plays the sample, not just the last one started.
    EXPECT_EQ(0, h.Call("StopSample", {1}).code);
    EXPECT_EQ(8, ChannelsIn(kChannelFree));

    // Seven busy: the first pair gets the last channel, the second fails;
    // the prepared channel is free again and usable.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(0, h.Call("PlaySample", {1, 0}).code);
    EXPECT_EQ(ERR_NOCHANNEL, h.Call("PlaySample", {1, 0, 1, 0}).code);
    EXPECT_EQ(0, ChannelsIn(kChannelPrepared));
    EXPECT_EQ(1, ChannelsIn(kChannelFree));
    EXPECT_EQ(0, h.Call("PlaySample", {1, 0}).code);
    EXPECT_EQ(8, ChannelsIn(kChannelSample));
    EXPECT_EQ(0, h.Call("StopSample", {1}).code);

    // A second pair naming no sample: nothing is left prepared.
    EXPECT_EQ(ERR_FINDSAMPLE, h.Call("PlaySample", {1, 1, 99, 1}).code);
    EXPECT_EQ(8, ChannelsIn(kChannelFree));
    // Nine arguments are four pairs and a sample left without its partner.
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("PlaySample", {1, 1, 1, 1, 1, 1, 1, 1, 1}).code);
}

// Channel 0 is inspected directly, so the sample is stopped after each play to make the next one
// start there again.
TEST_F(SoundLibTest, PlaySampleOptions) {
    MakeSample(1, 4800);  // 100 ms
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("PlaySample", {1, Table{{"time", 0}}}).code);
    EXPECT_EQ(ERR_LOWFREQ, h.Call("PlaySample", {1, Table{{"pitch", 255}}}).code);
    // Given both, the count wins: 500 ms would be 5 passes of this sample.
    EXPECT_EQ(0, h.Call("PlaySample", {1, Table{{"times", 3}, {"time", 500}}}).code);
    EXPECT_EQ(3, AudioChannels[0].passes);
    EXPECT_EQ(0, h.Call("StopSample", {1}).code);
    // 250 ms over passes of 100 ms is rounded up to 3 passes. The volume of 99 is cut to the
    // maximum of 64.
    EXPECT_EQ(0, h.Call("PlaySample", {1, Table{{"time", 250}, {"volume", 99}, {"panning", VL_POS_LEFT}}}).code);
    EXPECT_EQ(3, AudioChannels[0].passes);
    EXPECT_EQ(64, AudioChannels[0].volume);
    EXPECT_EQ(0, h.Call("StopSample", {1}).code);

    // times 0 loops until StopSample.
    EXPECT_EQ(0, h.Call("PlaySample", {1, 0}).code);
    // Four and a half passes later the sample must still be playing.
    AdvanceAudioForTesting(450);
    EXPECT_EQ(true, h.Call("IsSamplePlaying", {1})[0]);
    EXPECT_EQ(0, h.Call("StopSample", {1}).code);
    EXPECT_EQ(false, h.Call("IsSamplePlaying", {1})[0]);
}

// The time option plays the time asked, within one pass, also for samples
// whose pass is not a whole number of milliseconds.
TEST_F(SoundLibTest, PlaySampleTimeCountsFrames) {
    struct Case {
        // The time becomes frames, rounded down, and the last pass is cut to what remains: 400 ms
        // at 55437 Hz is 22174 frames, or 221 passes of 100 and one of 74. When the division is
        // even, as in 14400 / 4800, the last pass is a full 4800 frames and not 0.
        int32_t frames, rate, time, passes, lastFrames;
    } cases[] = {
        {100, 55437, 400, 222, 74},     // a pass of 1.8 ms: 22174 frames
        {10000, 44100, 1000, 5, 4100},  // a pass of 226.76 ms
        {4800, 48000, 250, 3, 2400},
        {4800, 48000, 300, 3, 4800},    // a whole number of passes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        MakeSample(1, c.frames, c.rate);
        ASSERT_EQ(0, h.Call("PlaySample", {1, Table{{"time", c.time}}}).code);
        EXPECT_EQ(c.passes, AudioChannels[0].passes);
        EXPECT_EQ(c.lastFrames, AudioChannels[0].lastPassFrames);
        ASSERT_EQ(0, h.Call("StopSample", {1}).code);
        // The sample is freed so that the next case can make number 1 anew with other frames and
        // another rate.
        ASSERT_EQ(0, h.Call("FreeSample", {1}).code);
    }

    // Played through the mixer it ends after the time asked.
    MakeSample(1, 100, 55437);
    ASSERT_EQ(0, h.Call("PlaySample", {1, Table{{"time", 400}}}).code);
    // With the pass rounded to 2 ms, 200 passes would end at about 361 ms and fail this check.
    // Rounded down to 1 ms, 400 passes would last about 721 ms and fail the one after it.
    AdvanceAudioForTesting(380);
    EXPECT_EQ(true, h.Call("IsSamplePlaying", {1})[0]);
    AdvanceAudioForTesting(70);
    EXPECT_EQ(false, h.Call("IsSamplePlaying", {1})[0]);
}

// The rows run in order on one sample. A refused value must leave the field alone, so its row
// expects what the row before it had set, and moving a row changes these expectations.
TEST_F(SoundLibTest, VolumePanningPitch) {
    MakeSample(1, 100);
    struct Case {
        const char* command;
        vltest::Value value;
        int code;
        // A pointer to member picks the field of the sample that the command of the row should
        // have changed.
        int32_t vlSample::*field;
        int32_t expected;
    } cases[] = {
        {"SetPanning", VL_POS_CENTER, 0, &vlSample::panning, 128},
        {"SetPanning", 300, 0, &vlSample::panning, 255},
        {"SetPanning", VL_POS_RIGHT, 0, &vlSample::panning, 255},
        {"SetPanning", -5, 0, &vlSample::panning, 0},
        {"SetPanning", -1, ERR_LOWFREQ, &vlSample::panning, 0},
        {"SetVolume", "50%", 0, &vlSample::volume, 32},
        {"SetVolume", 100, 0, &vlSample::volume, 64},
        {"SetVolume", -1, ERR_LOWFREQ, &vlSample::volume, 64},
        {"SetPitch", 22050, 0, &vlSample::rate, 22050},
        {"SetPitch", 255, ERR_LOWFREQ, &vlSample::rate, 22050},
    };
    // Values out of range are mostly cut: panning 300 gives 255 and volume 100 gives 64, and "50%"
    // is half of 64. A value of -1 is refused for panning and for volume, although a panning of -5
    // becomes 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.expected));
        EXPECT_EQ(c.code, h.Call(c.command, {1, c.value}).code);
        EXPECT_EQ(c.expected, Sample(1)->*c.field);
    }
}

TEST_F(SoundLibTest, CreateSampleFromValues) {
    // Format 2 is 8-bit stereo, and five values leave the last frame without its right half.
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CreateSample", {1, List{1, 2, 3, 4, 5}, 8000, 2}).code);
    // 200 does not fit a signed 8-bit value, and it is refused instead of being cut.
    EXPECT_EQ(ERR_SMPRANGE, h.Call("CreateSample", {1, List{1, 200}, 8000, 0}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CreateSample", {1, List{}, 8000, 0}).code);
    // The script's formats run from 0 to 3: 8-bit mono, 16-bit mono, 8-bit stereo, 16-bit stereo.
    // They are not the codes the file readers use for the same layouts.
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CreateSample", {1, List{1}, 8000, 4}).code);
    EXPECT_EQ(ERR_LOWFREQ, h.Call("CreateSample", {1, List{1}, 255, 0}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CreateSample", {1, Table{{"source", "disk"}}, 8000, 0, 1}).code);

    struct Case {
        int32_t format;
        vltest::Value values;
        int32_t frames;
    } cases[] = {
        {0, List{-128, 0, 127}, 3},
        {1, List{-32768, 1, 32767}, 3},
        {2, List{-1, 1, 5, -5}, 2},
        {3, List{-32768, 32767, "x", 7}, 2},  // a value that is no number counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // With Nil in place of a number the command makes up an id and returns it, and the data is
        // read back through that id.
        vltest::Value h1 = h.Call("CreateSample", {Nil, c.values, 8000, c.format})[0];
        auto r = h.Call("GetSampleData", {h1});
        vltest::Value expected = c.values;
        for (auto& f : expected.fields) {
            // Mirrors the rule for values that are no numbers, so the list that went in can be
            // compared with the one that comes out.
            if (f.value.kind != vltest::Value::Kind::Number) f.value = 0;
        }
        EXPECT_EQ(expected, r[0]);
        // The second result counts frames, not values: four stereo values are 2.
        EXPECT_EQ(c.frames, r[1]);
    }
}

// A sample can be made from raw bytes in a memory block or an open file. Both are read as
// big-endian unless swap is given, and both have their own errors for running out of bytes.
TEST_F(SoundLibTest, CreateSampleFromMemoryAndFile) {
    // Big-endian 16-bit values, as Poke writes them.
    ASSERT_EQ(0, h.Call("AllocMem", {1, 8}).code);
    // After the three pokes the block starts with the bytes 01 02 7F FE 80.
    ASSERT_EQ(0, h.Call("Poke", {1, 0, 0x0102, VL_MEMTYPE_SHORT}).code);
    ASSERT_EQ(0, h.Call("Poke", {1, 2, 0x7ffe, VL_MEMTYPE_SHORT}).code);
    ASSERT_EQ(0, h.Call("Poke", {1, 4, 0x80, VL_MEMTYPE_BYTE}).code);
    const std::string path = capture.dir() + "/raw.bin";
    soundtest::WriteFile(path, {0x01, 0x02, 0x7f, 0xfe});
    ASSERT_EQ(0, h.Call("OpenFile", {1, path.c_str()}).code);
    struct Case {
        Table source;
        int32_t format, frames;
        vltest::Value values;
    } cases[] = {
        {Table{{"source", "memory"}, {"id", 1}}, 1, 2, List{0x0102, 0x7ffe}},
        {Table{{"source", "memory"}, {"id", 1}, {"swap", true}}, 1, 2, List{0x0201, -0x0181}},
        {Table{{"source", "memory"}, {"id", 1}, {"offset", 4}}, 0, 1, List{-128}},
        {Table{{"source", "file"}, {"id", 1}}, 1, 1, List{0x0102}},
        {Table{{"source", "file"}, {"id", 1}, {"swap", true}}, 1, 1, List{-0x0181}},
    };
    // The rows must stay in this order, because the file keeps its position between calls. The
    // first file row reads 01 02 and the next one 7F FE, which swapped is 0xFE7F, or -0x0181.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.fields[0].value.num());
        ASSERT_EQ(0, h.Call("CreateSample", {2, c.source, 8000, c.format, c.frames}).code);
        EXPECT_EQ(c.values, h.Call("GetSampleData", {2})[0]);
    }
    // The two file rows used up all 4 bytes, so not even one more frame can be read.
    EXPECT_EQ(ERR_READ, h.Call("CreateSample", {2, Table{{"source", "file"}, {"id", 1}}, 8000, 1, 1}).code);
    ASSERT_EQ(0, h.Call("OpenFile", {3, (capture.dir() + "/out.bin").c_str(), VL_DOS_MODE_WRITE}).code);
    EXPECT_EQ(ERR_WRITEONLY, h.Call("CreateSample", {2, Table{{"source", "file"}, {"id", 3}}, 8000, 1, 1}).code);
    // Two 16-bit frames from offset 6 would end at byte 10 of an 8-byte block.
    EXPECT_EQ(ERR_MEMRANGE,
              h.Call("CreateSample", {2, Table{{"source", "memory"}, {"id", 1}, {"offset", 6}}, 8000, 1, 2}).code);
    EXPECT_EQ(ERR_WRONGUSAGE,
              h.Call("CreateSample", {2, Table{{"source", "memory"}, {"id", 1}, {"offset", -1}}, 8000, 1, 1}).code);
    // Without a frame count the command cannot tell how much to take from the source, unlike with
    // a list of values.
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CreateSample", {2, Table{{"source", "memory"}, {"id", 1}}, 8000, 1}).code);
}

std::vector<uint8_t> ReadAll(const std::string& path) { return soundtest::ReadFile(path); }

// Reads 4 bytes from position at, lowest first, so at + 3 must lie inside the data. The top byte
// is widened before its shift, as a byte of 0x80 or more would not fit a signed int there.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(SoundLibTest, SaveSampleWritesWave) {
    ASSERT_EQ(0, h.Call("CreateSample", {1, List{-128, 0, 127}, 8000, 0}).code);
    const std::string path = capture.dir() + "/three.wav";
    ASSERT_EQ(0, h.Call("SaveSample", {1, path.c_str()}).code);
    const auto b = ReadAll(path);
    // 44 bytes of header, 3 of data and a pad byte that keeps the length even.
    ASSERT_EQ(48u, b.size());
    // The outer length is the file less its first 8 bytes and includes the pad, while the data
    // length below is the bare 3.
    EXPECT_EQ(40u, LE32(b, 4));
    EXPECT_EQ(3u, LE32(b, 40));
    // Signed values are written with 128 added, the reverse of what the WAVE reader does: -128
    // becomes 0 and 127 becomes 255. The last 0 is the pad.
    EXPECT_EQ((std::vector<uint8_t>{0, 128, 255, 0}), std::vector<uint8_t>(b.begin() + 44, b.end()));
    EXPECT_EQ(ERR_UNKNOWNSMPOUT, h.Call("SaveSample", {1, path.c_str(), 7}).code);
    // A disk that takes only part of the file.
    EXPECT_EQ(ERR_WRITE, h.Call("SaveSample", {1, "/dev/full"}).code);
    EXPECT_EQ(ERR_WRITEFILE, h.Call("SaveSample", {1, (capture.dir() + "/no/such.wav").c_str()}).code);
}

// The header and the values of a saved file are checked with an independent reader, so an error
// made alike in the library's own writer and reader would still be seen.
TEST_F(SoundLibTest, SaveSampleAgreesWithSox) {
    if (!soundtest::Run("sox --version")) GTEST_SKIP() << "sox is not installed";
    struct Case {
        int32_t format;
        vltest::Value values;
        const char* info;
    } cases[] = {
        {0, List{-100, 0, 100, 5}, "Channels       : 1"},
        {1, List{-30000, 0, 30000, 5}, "Channels       : 1"},
        {2, List{-100, 100, 0, 5}, "Channels       : 2"},
        {3, List{-30000, 30000, 0, 5}, "Channels       : 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(0, h.Call("CreateSample", {1, c.values, 11025, c.format}).code);
        const std::string path = capture.dir() + "/s" + std::to_string(c.format) + ".wav";
        const std::string raw = path + ".raw";
        ASSERT_EQ(0, h.Call("SaveSample", {1, path.c_str()}).code);
        const std::string info = path + ".txt";
        ASSERT_TRUE(soundtest::Run("sox --i " + path + " > " + info + " 2>&1; true"));
        std::system(("sox --i " + path + " > " + info + " 2>&1").c_str());
        const auto text = ReadAll(info);
        const std::string s(text.begin(), text.end());
        EXPECT_NE(std::string::npos, s.find(c.info)) << s;
        EXPECT_NE(std::string::npos, s.find("Sample Rate    : 11025")) << s;
        // sox's own reading of the values, as signed 16-bit.
        ASSERT_TRUE(soundtest::Run("sox " + path + " -t raw -e signed -b 16 -L " + raw));
        const auto pcm = ReadAll(raw);
        // sox writes 2 bytes for each value, also for the 8-bit formats.
        ASSERT_EQ(c.values.size() * 2, pcm.size());
        // sox widens 8-bit values by 256, so -100 is expected as -25600. 16-bit values are
        // compared as they are.
        const int scale = c.format == 1 || c.format == 3 ? 1 : 256;
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(c.values.fields[i].value.num() * scale, double(int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8)));
        }
    }
}

TEST_F(SoundLibTest, CopySampleKeepsSettingsAndData) {
    ASSERT_EQ(0, h.Call("CreateSample", {1, List{1, 2, 3}, 8000, 0}).code);
    ASSERT_EQ(0, h.Call("SetVolume", {1, 20}).code);
    // SetObjectData and GetObjectData come from the system library, which has to be set up in the
    // same interpreter first.
    ASSERT_EQ(0, h.Init(InitSystemLib));
    ASSERT_EQ(0, h.Call("SetObjectData", {VL_OBJ_SAMPLE, 1, "name", "beep"}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CopySample", {1, 1}).code);
    vltest::Value copy = h.Call("CopySample", {1, Nil})[0];
    vlObjectId id = copy.id();
    vlSample* s = nullptr;
    ASSERT_EQ(0, FindSample(&id, &s));
    EXPECT_EQ(20, s->volume);
    // The copy must own its PCM, or changing or freeing one sample would reach into the other.
    EXPECT_NE(Sample(1)->pcm->data, s->pcm->data);
    EXPECT_EQ(List({1, 2, 3}), h.Call("GetSampleData", {copy})[0]);
    // Data that a script attached to the sample is copied along with the sound.
    EXPECT_EQ("beep", h.Call("GetObjectData", {VL_OBJ_SAMPLE, copy, "name"})[0]);
    EXPECT_EQ(ERR_FINDSAMPLE, h.Call("CopySample", {5, 6}).code);
}

// When the device cannot be opened the library switches to sound-off mode. Commands then succeed
// without doing anything, so a script goes on running on a machine without sound.
TEST_F(SoundLibTest, SoundOffAfterAFailedOpen) {
    vlhost::AudioFailOpenForTesting(true);
    auto r = h.Call("CreateSample", {1, List{1, 2}, 8000, 0});
    EXPECT_EQ(0, r.code);
    // No id comes back even though the call succeeded with code 0.
    EXPECT_EQ(0u, r.values.size());
    EXPECT_EQ(1, SoundLibSoundOff());
    for (const char* c : {"PlaySample", "FreeSample", "PlayMusic", "CloseMusic", "SeekMusic", "PauseMusic"}) {
        SCOPED_TRACE(c);
        // These three commands are called with one argument, the others with two. No object 1
        // exists here, so a code of 0 shows that the commands do not look for it.
        const bool one = std::strcmp(c, "FreeSample") == 0 || std::strcmp(c, "CloseMusic") == 0 ||
                         std::strcmp(c, "PauseMusic") == 0;
        EXPECT_EQ(0, (one ? h.Call(c, {1}) : h.Call(c, {1, 0})).code);
    }
    EXPECT_EQ(0, h.Call("StopMusic").code);
    EXPECT_EQ(false, h.Call("IsSound")[0]);
}

// Attribute 3 turns sound off before any command has run. The WAVE is a proper one, so nothing
// being created comes from the setting and not from the file.
TEST_F(SoundLibTest, NoSoundCreatesNothing) {
    SoundSetAttrHook(h.vm(), 3, 1);
    const std::string path = capture.dir() + "/a.wav";
    soundtest::WriteFile(path, soundtest::Wave(1, 8000, 16, soundtest::LE16Samples({1, 2, 3})));
    EXPECT_EQ(0u, h.Call("LoadSample", {Nil, path.c_str()}).values.size());
    EXPECT_EQ(0, h.Call("OpenMusic", {1, path.c_str()}).code);
    EXPECT_EQ(nullptr, SampleList);
    EXPECT_EQ(nullptr, MusicList);
    EXPECT_EQ(false, h.Call("IsSound")[0]);
    // With sound off the commands may not even try the device.
    EXPECT_EQ(0, AudioDeviceOpened());
}

// The library's shut-down forgets the event handlers the script had: the
// library run again (the player's next applet) queues no event for them.
TEST_F(SoundLibTest, FreeSoundLibForgetsTheEventHandlers) {
    // These attributes install the handlers. The check after the loop covers the one for video,
    // and the playing at the end of the test the ones for samples.
    for (uint32_t attribute : {13u, 14u, 19u, 24u}) SoundSetAttrHook(h.vm(), attribute, 1);
    EXPECT_EQ(1, VideoEndHandlerInstalled());
    FreeSoundLib(h.vm());
    // The tasks are started again after the shut-down, as they would be when the library is run a
    // second time.
    ASSERT_EQ(0, StartAudioTasks());
    SoundSetAttrHook(h.vm(), 4, 64);
    EXPECT_EQ(0, VideoEndHandlerInstalled());
    MakeSample(1, 48);  // 1 ms: a loop and an end within the wait
    // Two passes of 1 ms contain one loop and one end, the moments at which events would be queued
    // if the old handlers were still in place.
    ASSERT_EQ(0, h.Call("PlaySample", {1, 2}).code);
    AdvanceAudioForTesting(20);
    // Shows that the sample really ran to its end. Without this the empty queue checked next would
    // prove nothing.
    EXPECT_EQ(kEngineChannels, ChannelsIn(kChannelFree));
    EXPECT_EQ(0, TakeSoundEvent(nullptr, nullptr, nullptr, nullptr));
}

// The device is opened on demand by the first call that needs an answer, and asking again changes
// nothing.
TEST_F(SoundLibTest, IsSoundOpensTheDevice) {
    EXPECT_EQ(0, AudioDeviceOpened());
    EXPECT_EQ(true, h.Call("IsSound")[0]);
    EXPECT_EQ(1, AudioDeviceOpened());
    EXPECT_EQ(true, h.Call("IsSound")[0]);
    EXPECT_EQ(0, SoundLibSoundOff());
}

TEST_F(SoundLibTest, AttributeHookAnswersForSamplesAndModules) {
    ASSERT_EQ(0, h.Call("CreateSample", {1, List{1, 2, 3, 4}, 8000, 2}).code);
    // Asks the hook for one attribute of an object. The record goes in as an integer holding its
    // address, and the answers come back in its words. INTPTR_MIN stands for no answer, because 0
    // and -1 are real answers here.
    auto ask = [](uint32_t tag, vlObjectId id, intptr_t* second = nullptr) -> intptr_t {
        vlAttrObjectRecord r{};
        r.id = id;
        if (SoundGetAttrHook(nullptr, tag, reinterpret_cast<intptr_t>(&r)) == 0) return INTPTR_MIN;
        if (second != nullptr) *second = r.words[1];
        return r.words[0];
    };
    const vlObjectId one{1, nullptr};
    EXPECT_EQ(VL_SMP_STEREO8, ask(8, one));
    // A quarter of a millisecond, rounded down.
    EXPECT_EQ(0, ask(9, one));  // 2 frames at 8000 Hz
    EXPECT_EQ(8000, ask(10, one));
    EXPECT_EQ(2, ask(25, one));
    intptr_t pass = 0;
    // The sample is not playing, so both words of this answer are -1.
    EXPECT_EQ(-1, ask(17, one, &pass));
    EXPECT_EQ(-1, pass);
    EXPECT_EQ(INTPTR_MIN, ask(9, vlObjectId{2, nullptr}));
    EXPECT_EQ(INTPTR_MIN, ask(5, one));

    modtest::ModuleBuilder b;
    b.Sample(1).data = modtest::Constant(200, 50);
    const std::string path = capture.dir() + "/song.mod";
    soundtest::WriteFile(path, b.Build());
    // The music gets the same number as the sample, so from here on the tag alone decides which of
    // the two objects is meant.
    ASSERT_EQ(0, h.Call("OpenMusic", {1, path.c_str()}).code);
    EXPECT_EQ(-1, ask(15, one));
    EXPECT_EQ(48000, ask(21, one));
    EXPECT_EQ(-1, ask(20, one));
    intptr_t name = 0;
    ask(18, one, &name);
    // The second word is used as a pointer below, so a null has to end the test here.
    ASSERT_NE(0, name);
    EXPECT_STREQ("Protracker", reinterpret_cast<const char*>(name));
    EXPECT_EQ(VL_SMP_STEREO16, ask(22, one));
    EXPECT_EQ(0, ask(26, one));
    EXPECT_EQ(1, ask(27, one));
}

// Plug-ins get direct access to a sample's PCM through a handle instead of a copy.
TEST_F(SoundLibTest, PluginSampleTable) {
    ASSERT_EQ(0, h.Call("CreateSample", {1, List{1, 2, 3, 4}, 8000, 1}).code);
    const vlPluginAPI* api = GetPluginAPI();
    vlPluginSample d{};
    void* handle = api->samples->GetSampleForPlugin(1, 0, nullptr, &d);
    ASSERT_NE(nullptr, handle);
    // Four 16-bit values are 8 bytes, and in mono each of them is a frame.
    EXPECT_EQ(8u, d.length);
    EXPECT_EQ(4u, d.frames);
    EXPECT_EQ(16u, d.bits);
    EXPECT_EQ(3u, d.flags);
    static_cast<int16_t*>(d.data)[0] = 99;
    api->samples->FreeSampleHandle(handle);
    // The value written through the pointer is seen by the script, so the plug-in worked on the
    // sample's own data.
    EXPECT_EQ(List({99, 2, 3, 4}), h.Call("GetSampleData", {1})[0]);
    EXPECT_EQ(nullptr, api->samples->GetSampleForPlugin(2, 0, nullptr, &d));
    ASSERT_EQ(0, h.Call("PlaySample", {1, 0}).code);
    EXPECT_EQ(nullptr, api->samples->GetSampleForPlugin(1, 1, nullptr, &d));  // playing
}

}  // namespace

namespace {

// Files are judged by their content, and a loaded sample must report the same values, rate and
// size that were written.
TEST_F(SoundLibTest, LoadSampleAndIsSample) {
    const std::string wav = capture.dir() + "/a.wav", text = capture.dir() + "/a.txt";
    soundtest::WriteFile(wav, soundtest::Wave(2, 22050, 16, soundtest::LE16Samples({1, -2, 3, -4})));
    soundtest::WriteFile(text, {'h', 'i'});
    EXPECT_EQ(true, h.Call("IsSample", {wav.c_str()})[0]);
    EXPECT_EQ(false, h.Call("IsSample", {text.c_str()})[0]);
    EXPECT_EQ(ERR_READFILE, h.Call("LoadSample", {1, (capture.dir() + "/none.wav").c_str()}).code);
    vltest::Value id = h.Call("LoadSample", {vltest::Nil, wav.c_str()})[0];
    auto r = h.Call("GetSampleData", {id});
    EXPECT_EQ(vltest::List({1, -2, 3, -4}), r[0]);
    EXPECT_EQ(2, r[1]);
    vlObjectId oid = id.id();
    vlSample* s = nullptr;
    ASSERT_EQ(0, FindSample(&oid, &s));
    EXPECT_EQ(22050, s->rate);
    EXPECT_EQ(5, s->format);
    // The length is in bytes: 2 frames of 2 channels with 2 bytes each.
    EXPECT_EQ(8, s->length);
    EXPECT_EQ(0, h.Call("FreeSample", {id}).code);
    // An id that was returned for a Nil number and freed since fails with another error than a
    // plain number that names no sample.
    EXPECT_EQ(ERR_FINDARRAY, h.Call("FreeSample", {id}).code);
    EXPECT_EQ(ERR_FINDSAMPLE, h.Call("FreeSample", {1}).code);
}

// IsSample answers True exactly for the files LoadSample loads: sounds
// that hold no whole frame are no samples.
TEST_F(SoundLibTest, IsSampleAgreesWithLoadSample) {
    soundtest::IffOptions stereo;
    stereo.stereo = true;
    // In the refused rows the body is shorter than one frame, so the division leaves 0 frames: 1
    // byte where stereo needs 2, or 3 bytes where 16-bit stereo needs 4.
    struct Row {
        const char* name;
        soundtest::Bytes file;
        int load;  // LoadSample's code
    } rows[] = {
        {"wave", soundtest::Wave(1, 8000, 8, {1, 2}), 0},
        {"8svx", soundtest::Iff("8SVX", {1, 2}), 0},
        {"empty wave data", soundtest::Wave(1, 8000, 8, {}), ERR_STREAMASSAMPLE},
        {"empty 8svx body", soundtest::Iff("8SVX", {}), ERR_STREAMASSAMPLE},
        {"1-byte stereo body", soundtest::Iff("8SVX", {7}, stereo), ERR_STREAMASSAMPLE},
        {"half a 16-bit frame", soundtest::Wave(1, 8000, 16, {7}), ERR_STREAMASSAMPLE},
        {"a 16-bit stereo frame less a byte", soundtest::Wave(2, 8000, 16, {1, 2, 3}), ERR_STREAMASSAMPLE},
        {"half a 16sv frame", soundtest::Iff("16SV", {7}), ERR_STREAMASSAMPLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The name has no extension, so the reader has to be found from the bytes alone.
        const std::string path = capture.dir() + "/s";
        soundtest::WriteFile(path, row.file);
        EXPECT_EQ(row.load == 0, h.Call("IsSample", {path.c_str()})[0]);
        // Rows that succeed load into number 1 again and again, so a load must be able to replace
        // the sample already there.
        EXPECT_EQ(row.load, h.Call("LoadSample", {1, path.c_str()}).code);
    }
}

}  // namespace

namespace {

// The sample commands while the mixer and the sound server run: short
// passes end and loop all the time, with their events wanted, while the
// main task starts, changes, stops and frees the samples.
TEST_F(SoundLibTest, SampleCommandsWhileTheDeviceRuns) {
    SetSoundEventHandler("onsampleend", 1);
    SetSoundEventHandler("onsampleloop", 1);
    MakeSample(1, 240);  // 5 ms
    MakeSample(2, 96);
    {
        // The inner block bounds the life of the clock, so it is gone before the last stop and the
        // count of free channels.
        Advancer clock(3000);
        for (int i = 0; i < 300; ++i) {
            SCOPED_TRACE(i);
            // Sample 1 gets 1, 2 or 3 passes and ends by itself, while sample 2 loops until it is
            // stopped further down.
            const int code = h.Call("PlaySample", {1, 1 + i % 3, 2, 0}).code;
            // Running out of channels is allowed: at the low pitches set below, a pass of 240
            // frames takes up to 30 ms, so plays of sample 1 can pile up. Any other error is a
            // failure.
            ASSERT_TRUE(code == 0 || code == ERR_NOCHANNEL) << code;
            ASSERT_EQ(0, h.Call("SetVolume", {1, i % 65}).code);
            ASSERT_EQ(0, h.Call("SetPanning", {2, i % 256}).code);
            ASSERT_EQ(0, h.Call("SetPitch", {1, 8000 + 100 * i}).code);
            ASSERT_EQ(0, h.Call("SetMasterVolume", {i % 65}).code);
            // The answer depends on timing and is not checked. The call only has to run beside the
            // mixer.
            h.Call("IsSamplePlaying", {1});
            ASSERT_EQ(0, h.Call("StopSample", {2}).code);
            if (i % 10 == 0) {
                ASSERT_EQ(0, h.Call("StopSample", {1}).code);
            }
            if (i % 25 == 0) {
                ASSERT_EQ(0, h.Call("PlaySample", {2, 0}).code);
                // Frees the sample while it is looping, when the mixer may be reading it. It is
                // made again at once, because the next round plays number 2.
                ASSERT_EQ(0, h.Call("FreeSample", {2}).code);
                MakeSample(2, 96);
            }
            int32_t kind = 0, time = 0, starts = 0;
            vlObjectId id{};
            // The queue is emptied in each round. An event with a number other than 1 or 2 would
            // mean that a record was read after its sample had gone or while it was changing.
            while (TakeSoundEvent(&kind, &id, &time, &starts) != 0) {
                ASSERT_TRUE(id.number == 1 || id.number == 2) << id.number;
            }
        }
    }
    ASSERT_EQ(0, h.Call("StopSample", {1}).code);
    // Sample 2 was stopped in the last round and sample 1 just now, so a channel that is still
    // taken has been lost.
    EXPECT_EQ(kEngineChannels, ChannelsIn(kChannelFree));
}

}  // namespace
