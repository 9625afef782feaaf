// The sound library's music commands over sound files and modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/modbuilder.h"
#include "audio/soundfiles.h"
#include "audio/soundlib_fixture.h"
#include "host/task.h"
#include "platform/platform.h"

namespace {

using vltest::Nil;
using vltest::Table;

// Adds two generators of music files to the sound library fixture. Both write into the capture
// directory and return the path, which the tests hand to OpenMusic under an id of their own
// choice. The contents are made so that a position can be recognised: by sample value in the WAV,
// by row and song position in the module.
class MusicLibTest : public SoundLibTest {
protected:
    // A 16-bit mono WAV of seconds at 48000 Hz whose frame i holds i % 30000.
    std::string Wave(const char* name, int seconds) {
        std::vector<int16_t> v(size_t(48000 * seconds));
        // The modulus keeps the ramp inside int16_t, but values repeat after 30000 frames: frame
        // 48000 holds 18000, and so does frame 18000.
        for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(i % 30000);
        const std::string path = capture.dir() + "/" + name;
        soundtest::WriteFile(path, soundtest::Wave(1, 48000, 16, soundtest::LE16Samples(v)));
        return path;
    }
    // Effect 0xF with 1 sets speed 1, so a row lasts a single tick and a 64-row pattern passes in
    // 64 ticks. Both patterns set it on row 0, so the speed also holds after a jump straight to
    // any of the four song positions. The sample loops over its whole 2000 bytes and keeps
    // sounding between notes.
    std::string Module(const char* name) {
        modtest::ModuleBuilder b;
        b.Sample(1).data = modtest::Constant(2000, 50);
        b.Sample(1).loopLength = 2000;
        b.order = {0, 1, 0, 1};
        for (int row = 0; row < 64; row += 8) b.Set(0, row, 0, {428, 1, 0xF, 1});
        b.Set(1, 0, 0, {428, 1, 0xF, 1});
        const std::string path = capture.dir() + "/" + name;
        soundtest::WriteFile(path, b.Build());
        return path;
    }
};

// The error depends on the state. With nothing started, StopMusic and ResumeMusic report wrong
// usage; naming an open music that is not the current one gives ERR_MUSNOTPLYNG; resuming one that
// was stopped instead of paused gives ERR_MUSNOTPAUSED. Id 3 was never opened. The final
// CloseMusic hits a music that is still playing and must also clear currentMusic.
TEST_F(MusicLibTest, PlayStopPauseResume) {
    const std::string a = Wave("a.wav", 2), b = Wave("b.wav", 2);
    ASSERT_EQ(0, h.Call("OpenMusic", {1, a.c_str()}).code);
    ASSERT_EQ(0, h.Call("OpenMusic", {2, b.c_str()}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("StopMusic").code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("ResumeMusic").code);
    EXPECT_EQ(0, h.Call("PlayMusic", {1}).code);
    EXPECT_EQ(true, h.Call("IsMusicPlaying", {1})[0]);
    EXPECT_EQ(ERR_MUSNOTPLYNG, h.Call("StopMusic", {2}).code);
    EXPECT_EQ(0, h.Call("PlayMusic", {2}).code);  // stops the first
    EXPECT_EQ(false, h.Call("IsMusicPlaying", {1})[0]);
    EXPECT_EQ(true, h.Call("IsMusicPlaying", {2})[0]);
    EXPECT_EQ(0, h.Call("StopMusic").code);
    EXPECT_EQ(ERR_MUSNOTPAUSED, h.Call("ResumeMusic", {2}).code);
    EXPECT_EQ(0, h.Call("PlayMusic", {2}).code);
    AdvanceAudioForTesting(100);
    EXPECT_EQ(0, h.Call("PauseMusic").code);
    EXPECT_EQ(false, h.Call("IsMusicPlaying", {2})[0]);
    EXPECT_EQ(0, h.Call("ResumeMusic").code);
    EXPECT_EQ(true, h.Call("IsMusicPlaying", {2})[0]);
    EXPECT_EQ(ERR_FINDMUSIC, h.Call("PlayMusic", {3}).code);
    EXPECT_EQ(0, h.Call("CloseMusic", {2}).code);
    EXPECT_EQ(nullptr, SoundLib.currentMusic.load());
}

TEST_F(MusicLibTest, VolumeOptionIsUnclampedAndSetMusicVolumeClamps) {
    ASSERT_EQ(0, h.Call("OpenMusic", {1, Wave("a.wav", 1).c_str()}).code);
    EXPECT_EQ(0, h.Call("PlayMusic", {1, Table{{"volume", 100}}}).code);
    // The channel is found by its stream state, as the test does not fix which one the music gets.
    // The -1 survives if none is streaming, and the assertion then stops the test before it
    // indexes AudioChannels.
    int channel = -1;
    for (int i = 0; i < kEngineChannels; ++i) {
        if (AudioChannels[i].state.load() == kChannelStream) channel = i;
    }
    ASSERT_GE(channel, 0);
    EXPECT_EQ(100, AudioChannels[channel].volume);
    EXPECT_EQ(0, h.Call("SetMusicVolume", {1, 100}).code);
    EXPECT_EQ(64, Music(1)->volume);
    // A percentage is taken of the maximum 64, so 50% gives 32.
    EXPECT_EQ(0, h.Call("SetMusicVolume", {1, "50%"}).code);
    EXPECT_EQ(32, Music(1)->volume);
}

TEST_F(MusicLibTest, SeekChecksAndModules) {
    const std::string wav = Wave("a.wav", 1), mod = Module("song.mod");
    ASSERT_EQ(0, h.Call("OpenMusic", {1, wav.c_str()}).code);
    ASSERT_EQ(0, h.Call("OpenMusic", {2, mod.c_str()}).code);
    EXPECT_EQ(ERR_SEEKFORMAT, h.Call("SeekMusic", {2, 0}).code);
    // Positions are in milliseconds and the file lasts one second, so 1000 is the first value
    // refused and 999 the last accepted. The music need not be playing to be sought.
    EXPECT_EQ(ERR_SEEKRANGE, h.Call("SeekMusic", {1, 1000}).code);
    EXPECT_EQ(ERR_SEEKRANGE, h.Call("SeekMusic", {1, -1}).code);
    EXPECT_EQ(0, h.Call("SeekMusic", {1, 999}).code);

    auto r = h.Call("IsMusic", {mod.c_str()});
    EXPECT_EQ(true, r[0]);
    EXPECT_EQ("Protracker", r[1]);
    // The signature alone: a file too short to be played is a module too.
    std::vector<uint8_t> tag(1084, 0);
    std::memcpy(tag.data() + 1080, "M.K.", 4);
    soundtest::WriteFile(capture.dir() + "/tag.mod", tag);
    r = h.Call("IsMusic", {(capture.dir() + "/tag.mod").c_str()});
    EXPECT_EQ(true, r[0]);
    EXPECT_EQ("Protracker", r[1]);
    r = h.Call("IsMusic", {wav.c_str()});
    EXPECT_EQ(true, r[0]);
    EXPECT_EQ("RIFF WAVE", r[1]);
    r = h.Call("IsMusic", {(capture.dir() + "/none").c_str()});
    EXPECT_EQ(false, r[0]);
    EXPECT_EQ("Unknown", r[1]);

    EXPECT_EQ(-1, h.Call("GetSongPosition")[0]);
    EXPECT_EQ(0, h.Call("PlayMusic", {2}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("PlaySubsong", {-1}).code);
    EXPECT_EQ(0, h.Call("PlaySubsong", {3}).code);  // jumps to song position 3
    // The position is read after the audio has moved on, so that the mixer has taken up the jump.
    // At speed 1 the advance must also stay well below the 64 ticks of a pattern, or the song
    // would have left position 3.
    AdvanceAudioForTesting(30);
    EXPECT_EQ(3, h.Call("GetSongPosition")[0]);
    EXPECT_EQ(0, h.Call("PlaySubsong", {1}).code);
    AdvanceAudioForTesting(30);
    EXPECT_EQ(1, h.Call("GetSongPosition")[0]);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("PlaySubsong", {2, 1}).code);  // a stream has one subsong
}

TEST_F(MusicLibTest, SeekContinuesAtTheTarget) {
    const std::string wav = Wave("a.wav", 2);
    const std::string mp3 = capture.dir() + "/a.mp3", raw = capture.dir() + "/a.raw";
    const std::string sweep = capture.dir() + "/sweep.wav";
    // The steps run in this order because each reads the file the one before it wrote.
    // --no-gapless keeps the encoder's padding in the reference decode, so frame numbers count
    // from the first decoded frame.
    const bool tools = soundtest::Run("sox -n -r 48000 -b 16 -c 1 " + sweep + " synth 2 sine 300-3000") &&
                       soundtest::Run("lame --quiet -b 128 " + sweep + " " + mp3) &&
                       soundtest::Run("mpg123 -q --no-gapless -O " + raw + " " + mp3);
    ASSERT_EQ(0, h.Call("OpenMusic", {1, wav.c_str()}).code);
    ASSERT_EQ(0, h.Call("PlayMusic", {1}).code);
    AdvanceAudioForTesting(100);
    ASSERT_EQ(0, h.Call("SeekMusic", {1, 1000}).code);
    AdvanceAudioForTesting(200);
    std::vector<int16_t> mpeg;
    if (tools) {
        ASSERT_EQ(0, h.Call("OpenMusic", {2, mp3.c_str()}).code);
        ASSERT_EQ(0, h.Call("PlayMusic", {2}).code);
        AdvanceAudioForTesting(100);
        ASSERT_EQ(0, h.Call("SeekMusic", {2, 1000}).code);
        AdvanceAudioForTesting(200);
        const soundtest::Bytes b = soundtest::ReadFile(raw);
        for (size_t i = 0; i + 1 < b.size(); i += 2) mpeg.push_back(int16_t(b[i] | b[i + 1] << 8));
    }
    // The capture is read once the audio tasks have stopped, so nothing is still being written to
    // it.
    StopAudioTasks();
    const std::vector<int16_t> pcm = capture.Read();
    std::vector<int16_t> want(4800);
    // 1000 ms at 48000 Hz is frame 48000, so the expected run goes from 18000 to 22799. The same
    // run lies at frame 18000, 375 ms into the file; playback before the seek has to stay short of
    // that for a match to prove the seek.
    for (size_t i = 0; i < want.size(); ++i) want[i] = int16_t((48000 + i) % 30000);
    EXPECT_TRUE(Holds(pcm, want));
    // The skip comes after the WAV check, which therefore runs even without the tools.
    if (!tools) GTEST_SKIP() << "sox, lame or mpg123 is missing";
    ASSERT_GT(mpeg.size(), 48000u + 4800u);
    // The decoder continues at the target frame; after a seek it rounds a
    // value one step apart from a straight decode here and there.
    EXPECT_NE(SIZE_MAX, Find(pcm, std::vector<int16_t>(mpeg.begin() + 48000, mpeg.begin() + 48000 + 4800), 1));
}

TEST_F(MusicLibTest, WaitPatternPositionReturnsAtTheRow) {
    ASSERT_EQ(0, h.Call("OpenMusic", {1, Module("song.mod").c_str()}).code);
    ASSERT_EQ(0, h.Call("PlayMusic", {1}).code);
    {
        // The wait blocks this thread, so the clock must be moved from elsewhere meanwhile. The
        // scope ends the Advancer before the row is read below; if the song ran on past row 63,
        // the row would start again from 0 and the comparison could fail.
        Advancer clock(5000);
        EXPECT_EQ(0, h.Call("WaitPatternPosition", {20}).code);
    }
    EXPECT_GE(h.Call("GetPatternPosition")[0].num(), 20);
}

TEST_F(MusicLibTest, WaitSongPositionOnASoundFileEndsOnlyAtABreak) {
    ASSERT_EQ(0, h.Call("OpenMusic", {1, Wave("a.wav", 1).c_str()}).code);
    ASSERT_EQ(0, h.Call("PlayMusic", {1, 0}).code);
    // A sound file never reaches a song position, so the break signal has to end the wait. Audio
    // is advanced before it, to let the wait begin, and after it, so that time still passes while
    // the break is noticed. The command returns 0 all the same, and the break shows in
    // AbortRequested.
    std::thread breaker([] {
        for (int i = 0; i < 40; ++i) AdvanceAudioForTesting(5);
        vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
        for (int i = 0; i < 40; ++i) AdvanceAudioForTesting(5);
    });
    EXPECT_EQ(0, h.Call("WaitSongPosition", {1}).code);
    breaker.join();
    EXPECT_EQ(1, AbortRequested.load());
}

}  // namespace

namespace {

// The music commands while the mixer, the streaming process and the sound
// server run: a looping sound file and a module started, sought, paused,
// resumed, stopped and reopened by the main task.
TEST_F(MusicLibTest, MusicCommandsWhileTheDeviceRuns) {
    SetSoundEventHandler("onmusicend", 1);
    const std::string wav = Wave("a.wav", 1), mod = Module("song.mod");
    ASSERT_EQ(0, h.Call("OpenMusic", {1, wav.c_str()}).code);
    ASSERT_EQ(0, h.Call("OpenMusic", {2, mod.c_str()}).code);
    {
        Advancer clock(3000);
        for (int i = 0; i < 150; ++i) {
            SCOPED_TRACE(i);
            // Even rounds use the sound file, odd ones the module.
            const int id = 1 + i % 2;
            ASSERT_EQ(0, h.Call("PlayMusic", {id, 0}).code);
            if (id == 1) {
                // The remainder stays below 900 and so inside the one-second file: round 130 seeks
                // to 910 % 900 = 10.
                ASSERT_EQ(0, h.Call("SeekMusic", {1, i * 7 % 900}).code);
            } else {
                h.Call("GetPatternPosition");
            }
            ASSERT_EQ(0, h.Call("SetMusicVolume", {id, i % 65}).code);
            ASSERT_EQ(0, h.Call("PauseMusic").code);
            ASSERT_EQ(0, h.Call("ResumeMusic").code);
            ASSERT_EQ(true, h.Call("IsMusicPlaying", {id})[0]);
            // In the other rounds the music is left playing, so the next PlayMusic has to replace
            // it.
            if (i % 3 == 0) {
                ASSERT_EQ(0, h.Call("StopMusic").code);
            }
            // These rounds are even, so music 1 was the one just played. In rounds 0, 60 and 120
            // it has been stopped above; in round 20, for example, it is closed while still
            // playing.
            if (i % 20 == 0) {
                ASSERT_EQ(0, h.Call("CloseMusic", {1}).code);
                ASSERT_EQ(0, h.Call("OpenMusic", {1, wav.c_str()}).code);
            }
            int32_t kind = 0, time = 0, starts = 0;
            vlObjectId ended{};
            // Empties the queue of music end events, which the handler set at the top turns on, so
            // that they do not pile up over the rounds.
            while (TakeSoundEvent(&kind, &ended, &time, &starts) != 0) {
            }
        }
    }
    // Round 149 played the module and did not stop it, so this closes the current music.
    EXPECT_EQ(0, h.Call("CloseMusic", {2}).code);
    EXPECT_EQ(0, h.Call("CloseMusic", {1}).code);
    EXPECT_EQ(nullptr, SoundLib.currentMusic.load());
}

}  // namespace
