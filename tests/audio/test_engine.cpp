// The audio engine on the virtual clock: pass counting and sound events of
// samples, the sound server's pool, the streaming of musics and modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/modbuilder.h"
#include "audio/modplayer.h"
#include "audio/soundfiles.h"
#include "audio/stream.h"
#include "host/audio.h"
#include "host/timer.h"
#include "support/audiocapture.h"
#include "vm/errcodes.h"

namespace {

struct Event {
    int32_t kind;
    vlObjectId id;
    int32_t time;
    int32_t starts;
};

std::vector<Event> TakeAll() {
    std::vector<Event> out;
    Event e{};
    while (TakeSoundEvent(&e.kind, &e.id, &e.time, &e.starts)) out.push_back(e);
    return out;
}

// Frames whose left side sounds.
size_t Sounding(const std::vector<int16_t>& pcm) {
    size_t n = 0;
    for (size_t i = 0; i < pcm.size() / 2; ++i) n += pcm[2 * i] != 0;
    return n;
}

// The first and last sounding frame.
std::pair<size_t, size_t> Span(const std::vector<int16_t>& pcm) {
    size_t first = SIZE_MAX, last = 0;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        if (pcm[2 * i] == 0) continue;
        first = std::min(first, i);
        last = i;
    }
    return {first, last};
}

class AudioEngineTest : public ::testing::Test {
protected:
    // The handlers are off at the start whatever test ran before in this
    // process (the sound library's tests leave theirs set).
    void SetUp() override {
        HandlersOff();
        ASSERT_EQ(0, StartAudioTasks());
        ASSERT_EQ(0, EnsureAudioOpen(64));
    }
    void TearDown() override {
        HandlersOff();
        StallSoundServerForTesting(false);
        StopAudioTasks();
        for (vlSampleData* d : samples) FreeSampleData(d);
    }
    static void HandlersOff() {
        for (const char* n : {"onsampleloop", "onsampleend", "onmusicend", "onvideoend"}) SetSoundEventHandler(n, 0);
    }
    // A sample of constant value 1000, 16-bit mono.
    vlSampleData* Sample(uint32_t frames, uint32_t rate) {
        auto* pcm = static_cast<int16_t*>(std::malloc(frames * 2));
        for (uint32_t i = 0; i < frames; ++i) pcm[i] = 1000;
        vlSampleData* d = nullptr;
        EXPECT_EQ(0, CreateSampleObject(pcm, frames, rate, 4, &d, nullptr));
        samples.push_back(d);
        return d;
    }
    void Play(vlSampleData* d, int32_t time, int32_t times, int32_t number = 1) {
        ASSERT_EQ(0, PlaySampleOnChannel(d, vlObjectId{number, nullptr}, 4, d->frames * 2, d->rate, 64, 128, time,
                                         times));
        StartPreparedChannels();
    }
    std::vector<int16_t> Finish() {
        StopAudioTasks();
        return capture.Read();
    }

    vltest::AudioCapture capture;
    std::vector<vlSampleData*> samples;
};

TEST_F(AudioEngineTest, TimeOptionPlaysWholePassesAndAShortenedLastOne) {
    vlSampleData* d = Sample(44100, 44100);
    SetSoundEventHandler("onsampleend", 1);
    Play(d, 2500, 0);
    EXPECT_EQ(3, AudioChannels[0].passes);
    EXPECT_EQ(22050, AudioChannels[0].lastPassFrames);
    EXPECT_EQ(500, AudioChannels[0].lastPassMs);
    AdvanceAudioForTesting(2600);
    std::vector<Event> events = TakeAll();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(kSoundEventSampleEnd, events[0].kind);
    EXPECT_EQ(3, events[0].starts);
    EXPECT_EQ(2500, events[0].time);
    EXPECT_EQ(kChannelFree, AudioChannels[0].state.load());
    EXPECT_EQ(120000u, Sounding(Finish()));  // 2.5 s at 48000 Hz
}

TEST_F(AudioEngineTest, PassArithmeticLeftOpenCases) {
    vlSampleData* d = Sample(100, 44100);  // a pass of 2.27 ms
    vlSampleData* tiny = Sample(20, 44100);  // shorter than a millisecond
    struct Case {
        vlSampleData* sample;
        int32_t time, passes, lastFrames;
    } cases[] = {
        {d, 4, 2, 76},   // 176 frames: a pass and 76 frames
        {d, 5, 3, 20},   // 220 frames: two passes and 20 frames
        {d, 9, 4, 96},   // 396 frames: three passes and 96 frames
        {tiny, 1, 3, 4},  // pass ms 0: 44 frames in frames, two passes of 20 and 4
        {tiny, 0, 1, 1},  // no time still plays one frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        ASSERT_EQ(0, PlaySampleOnChannel(c.sample, vlObjectId{1, nullptr}, 4, 0, c.sample->rate, 64, 128, c.time, 0));
        EXPECT_EQ(c.passes, AudioChannels[0].passes);
        EXPECT_EQ(c.lastFrames, AudioChannels[0].lastPassFrames);
        ResetPlayTags();
        ClearChannelRecord(&AudioChannels[0]);
    }
}

TEST_F(AudioEngineTest, TimesTwoLoopsAndEnds) {
    vlSampleData* d = Sample(4410, 44100);  // 100 ms
    SetSoundEventHandler("OnSampleLoop", 1);
    SetSoundEventHandler("OnSampleEnd", 1);
    Play(d, -1, 2, 7);
    AdvanceAudioForTesting(250);
    std::vector<Event> e = TakeAll();
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(kSoundEventSampleLoop, e[0].kind);
    EXPECT_EQ(1, e[0].starts);
    EXPECT_EQ(0, e[0].time);
    EXPECT_EQ(7, e[0].id.number);
    EXPECT_EQ(kSoundEventSampleLoop, e[1].kind);
    EXPECT_EQ(2, e[1].starts);
    EXPECT_EQ(100, e[1].time);
    EXPECT_EQ(kSoundEventSampleEnd, e[2].kind);
    EXPECT_EQ(2, e[2].starts);
    EXPECT_EQ(200, e[2].time);
    EXPECT_EQ(9600u, Sounding(Finish()));
}

TEST_F(AudioEngineTest, NoHandlerAndStoppedSampleQueueNothing) {
    vlSampleData* d = Sample(441, 44100);
    Play(d, -1, 2);
    AdvanceAudioForTesting(50);
    EXPECT_TRUE(TakeAll().empty());
    SetSoundEventHandler("onsampleend", 1);
    Play(d, -1, 0);
    AdvanceAudioForTesting(25);
    EXPECT_TRUE(IsSampleOnChannel(d));
    StopSampleChannels(d);
    EXPECT_FALSE(IsSampleOnChannel(d));
    AdvanceAudioForTesting(25);
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(AudioEngineTest, PlayPosition) {
    vlSampleData* d = Sample(4410, 44100);
    int32_t ms = -1, pass = -1;
    GetSamplePlayPosition(d, &ms, &pass);
    EXPECT_EQ(-1, ms);
    EXPECT_EQ(-1, pass);
    Play(d, -1, 0);
    AdvanceAudioForTesting(130);
    GetSamplePlayPosition(d, &ms, &pass);
    EXPECT_EQ(2, pass);  // the second pass plays
    EXPECT_EQ(30, ms);  // the pass began on the frame of 100 ms
}

TEST_F(AudioEngineTest, SoundSlotsRunOutAtThe1022ndSample) {
    std::vector<vlSampleData*> made;
    int err = 0;
    for (int i = 0; i < 1022 && err == 0; ++i) {
        void* pcm = std::calloc(2, 1);
        vlSampleData* d = nullptr;
        err = CreateSampleObject(pcm, 1, 8000, 4, &d, nullptr);
        if (err == 0) made.push_back(d);
        else std::free(pcm);
    }
    EXPECT_EQ(ERR_LOADSOUND, err);
    EXPECT_EQ(1021u, made.size());
    // A failed re-registration keeps the old data registered.
    void* fresh = std::calloc(4, 1);
    uint32_t slot = made[0]->soundSlot;
    EXPECT_EQ(ERR_LOADSOUND, ReplaceSampleData(made[0], 5, fresh, 1, 44100));
    EXPECT_EQ(slot, made[0]->soundSlot);
    EXPECT_EQ(8000u, made[0]->rate);
    std::free(fresh);
    for (vlSampleData* d : made) FreeSampleData(d);
    // Codes other than 2 to 5 would be played as the wrong layout.
    vlSampleData* d = nullptr;
    uint8_t pcm[4] = {};
    EXPECT_EQ(ERR_LOADSOUND, CreateSampleObject(pcm, 2, 8000, 0, &d, nullptr));
    EXPECT_EQ(ERR_LOADSOUND, CreateSampleObject(pcm, 2, 8000, 6, &d, nullptr));
}

TEST_F(AudioEngineTest, StalledServerDropsLoopMessagesAndTheMixerGoesOn) {
    vlSampleData* d = Sample(48, 48000);  // one pass a millisecond
    SetSoundEventHandler("onsampleloop", 1);
    StallSoundServerForTesting(true);
    Play(d, -1, 0);
    AdvanceAudioForTesting(1100);
    EXPECT_EQ(1100u * 48, vlhost::AudioFramesMixed());
    StopSampleChannels(d);
    EXPECT_EQ(0, HookMessagesFreeForTesting());
    EXPECT_TRUE(TakeAll().empty());
    StallSoundServerForTesting(false);
    AdvanceAudioForTesting(1);
    std::vector<Event> e = TakeAll();
    ASSERT_EQ(1024u, e.size());
    EXPECT_EQ(1, e[0].starts);
    EXPECT_EQ(1024, e[1023].starts);
    EXPECT_EQ(1024, HookMessagesFreeForTesting());
}

// A script that takes no events while a short sample loops: the queue
// stops at its bound, dropping the newest, and takes events again once the
// script has taken some.
TEST_F(AudioEngineTest, TheEventQueueStopsAtItsBound) {
    for (size_t i = 1; i <= kMaxSoundEvents + 100; i++)
        QueueSoundEvent(kSoundEventSampleLoop, vlObjectId{int32_t(i), nullptr}, 10, 1, 0);
    Event first{};
    ASSERT_EQ(1, TakeSoundEvent(&first.kind, &first.id, &first.time, &first.starts));
    EXPECT_EQ(1, first.id.number);
    QueueSoundEvent(kSoundEventSampleEnd, vlObjectId{-1, nullptr}, 10, 2, 5);
    QueueSoundEvent(kSoundEventSampleEnd, vlObjectId{-2, nullptr}, 10, 2, 5);
    const std::vector<Event> events = TakeAll();
    ASSERT_EQ(kMaxSoundEvents, events.size());
    for (size_t i = 0; i + 1 < events.size(); i++) ASSERT_EQ(int32_t(i + 2), events[i].id.number);
    EXPECT_EQ(-1, events.back().id.number) << "the one that found room";
    EXPECT_EQ(15, events.back().time);
    QueueSoundEvent(kSoundEventSampleLoop, vlObjectId{7, nullptr}, 10, 1, 0);
    EXPECT_EQ(1u, TakeAll().size());
}

// The end event's time is the time asked for, also when a pass is not a
// whole number of milliseconds.
TEST_F(AudioEngineTest, TheEndEventReportsTheTimeAsked) {
    SetSoundEventHandler("onsampleend", 1);
    struct Case {
        uint32_t frames, rate;
        int32_t time;
    } cases[] = {
        {441, 44100, 25},   // 10 ms: two passes and 5 ms
        {80, 44100, 10},    // 1.81 ms: passes of 1 ms counted, 5.5 passes played
        {100, 44100, 9},    // 2.27 ms
        {4800, 48000, 300}, // a whole number of passes
        {480, 48000, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate) + ", time " +
                     std::to_string(c.time));
        Play(Sample(c.frames, c.rate), c.time, 0);
        AdvanceAudioForTesting(uint32_t(c.time) + 50);
        const std::vector<Event> events = TakeAll();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(kSoundEventSampleEnd, events[0].kind);
        EXPECT_EQ(c.time, events[0].time);
    }
}

TEST_F(AudioEngineTest, MusicInfoOfAStream) {
    vlMusicStream s{};
    s.kind = kReaderWAVE;
    s.bits = 16;
    s.channels = 2;
    s.flags = 3;
    s.bytesPerFrame = 4;
    s.rate = 44100;
    s.frames = 88200;
    s.dataBytes = 88200 * 4;
    s.position = 22050;
    const char* name = nullptr;
    EXPECT_EQ(1376, GetMusicInfo(5, kMusicStream, &s, nullptr));
    EXPECT_EQ(2000, GetMusicInfo(0, kMusicStream, &s, nullptr));
    EXPECT_EQ(500, GetMusicInfo(1, kMusicStream, &s, nullptr));
    EXPECT_EQ(5, GetMusicInfo(3, kMusicStream, &s, nullptr));
    GetMusicInfo(2, kMusicStream, &s, &name);
    EXPECT_STREQ("RIFF WAVE", name);
    EXPECT_EQ(0, GetMusicInfo(9, kMusicStream, &s, nullptr));
    EXPECT_EQ(-1, GetMusicInfo(0, kMusicModule, &s, nullptr));
    EXPECT_EQ(48000, GetMusicInfo(4, kMusicModule, &s, nullptr));
    EXPECT_EQ(-1, GetMusicInfo(0, 3, &s, nullptr));
}

class MusicStreamTest : public AudioEngineTest {
protected:
    // A 16-bit mono WAVE of frames frames of 1000 at 44100 Hz, opened as a music.
    vlMusicStream* Music(uint32_t frames) {
        std::string path = capture.dir() + "/music" + std::to_string(frames) + ".wav";
        soundtest::WriteFile(path, soundtest::Wave(1, 44100, 16, soundtest::LE16Samples(std::vector<int16_t>(frames, 1000))));
        int32_t kind = 0;
        void* engine = nullptr;
        EXPECT_EQ(0, OpenMusicFile(path.c_str(), 0, &kind, &engine, nullptr, nullptr));
        EXPECT_EQ(kMusicStream, kind);
        return static_cast<vlMusicStream*>(engine);
    }
};

TEST_F(MusicStreamTest, OneHalfPlaysOnceOrTwiceWithoutAGap) {
    for (int times : {1, 2}) {
        SCOPED_TRACE(times);
        StopAudioTasks();
        vltest::AudioCapture cap;
        ASSERT_EQ(0, StartAudioTasks());
        ASSERT_EQ(0, EnsureAudioOpen(64));
        SetSoundEventHandler("onmusicend", 1);
        vlMusicStream* s = Music(1764);
        ASSERT_EQ(0, StartMusicChannel(kMusicStream, s, vlObjectId{3, nullptr}, times, 1, 64));
        AdvanceAudioForTesting(200);
        std::vector<Event> e = TakeAll();
        ASSERT_EQ(1u, e.size());
        EXPECT_EQ(kSoundEventMusicEnd, e[0].kind);
        EXPECT_EQ(3, e[0].id.number);
        EXPECT_EQ(kChannelFree, AudioChannels[0].state.load());
        StopAudioTasks();
        std::vector<int16_t> pcm = cap.Read();
        auto span = Span(pcm);
        size_t frames = 1920u * static_cast<size_t>(times);  // 40 ms a half at 48000 Hz
        EXPECT_EQ(frames, Sounding(pcm));
        EXPECT_EQ(frames - 1, span.second - span.first);
        FreeMusicEngine(kMusicStream, s);
    }
}

TEST_F(MusicStreamTest, LastPassEndingMidHalfIsPaddedAndReportedAHalfLater) {
    SetSoundEventHandler("onmusicend", 1);
    vlMusicStream* s = Music(2764);  // a half and 1000 frames
    ASSERT_EQ(0, StartMusicChannel(kMusicStream, s, vlObjectId{4, nullptr}, 1, 1, 64));
    AdvanceAudioForTesting(79);
    EXPECT_TRUE(TakeAll().empty());  // the audio ended at 62.7 ms, its half at 80 ms
    AdvanceAudioForTesting(2);
    EXPECT_EQ(1u, TakeAll().size());
    EXPECT_EQ(0u, s->position);  // rewound
    std::vector<int16_t> pcm = Finish();
    EXPECT_EQ(3009u, Sounding(pcm));  // 2764 frames at 44100 Hz, resampled
    FreeMusicEngine(kMusicStream, s);
}

// The main task may free a music as soon as it is no longer the current
// one (at shut-down, say): by then the channel has let go of its stream.
bool StreamHeldWhenCleared = true;
int ClearedCount = 0;

TEST_F(MusicStreamTest, TheChannelLetsGoOfTheStreamBeforeTheMusicIsCleared) {
    void (*const saved)() = ClearCurrentMusicHook;
    ClearCurrentMusicHook = [] {
        StreamHeldWhenCleared = AudioChannels[0].stream != nullptr;
        ClearedCount++;
    };
    vlMusicStream* s = Music(1764);
    ASSERT_EQ(0, StartMusicChannel(kMusicStream, s, vlObjectId{3, nullptr}, 1, 1, 64));
    AdvanceAudioForTesting(200);
    ClearCurrentMusicHook = saved;
    EXPECT_EQ(1, ClearedCount);
    EXPECT_FALSE(StreamHeldWhenCleared);
    Finish();
    FreeMusicEngine(kMusicStream, s);
}

TEST_F(MusicStreamTest, PauseKeepsThePositionAndStopRewinds) {
    vlMusicStream* s = Music(44100);
    ASSERT_EQ(0, StartMusicChannel(kMusicStream, s, vlObjectId{5, nullptr}, 0, 1, 64));
    AdvanceAudioForTesting(100);
    int32_t pass = 0, position = -1;
    StopMusicChannel(kMusicStream, s, 1, &pass, &position);
    EXPECT_EQ(1, pass);
    EXPECT_GT(position, 4410);
    EXPECT_EQ(kChannelFree, AudioChannels[0].state.load());
    ASSERT_EQ(0, StartMusicChannel(kMusicStream, s, vlObjectId{5, nullptr}, 0, pass, 64));
    EXPECT_EQ(position, AudioChannels[0].startPosition);
    AdvanceAudioForTesting(10);
    StopMusicChannel(kMusicStream, s, 0, &pass, &position);
    EXPECT_EQ(0u, s->position);
    FreeMusicEngine(kMusicStream, s);
}

TEST_F(MusicStreamTest, ModulePauseResumesAndStopRestarts) {
    modtest::ModuleBuilder b;
    b.Sample(1).data = modtest::Constant(2000, 50);
    b.Sample(1).loopLength = 2000;
    b.order = {0, 0, 0};
    for (int row = 0; row < 64; row += 8) b.Set(0, row, 0, {428, 1, 0xF, 1});  // speed 1: fast rows
    std::string path = capture.dir() + "/song.mod";
    auto image = b.Build();
    soundtest::WriteFile(path, image);
    int32_t kind = 0;
    void* engine = nullptr;
    ASSERT_EQ(0, OpenMusicFile(path.c_str(), 0, &kind, &engine, nullptr, nullptr));
    ASSERT_EQ(kMusicModule, kind);
    auto* m = static_cast<vlModule*>(engine);
    ASSERT_EQ(0, StartMusicChannel(kMusicModule, m, vlObjectId{6, nullptr}, 1, 1, 64));
    AdvanceAudioForTesting(300);
    int32_t row = ModulePosition(kMusicModule, m, 1, 0);
    EXPECT_GT(row, 0);
    StopMusicChannel(kMusicModule, m, 1, nullptr, nullptr);
    EXPECT_EQ(-1, ModulePosition(kMusicModule, m, 1, 0));
    EXPECT_EQ(row, m->row);
    ASSERT_EQ(0, StartMusicChannel(kMusicModule, m, vlObjectId{6, nullptr}, 1, 1, 64));
    // The replayer goes on from its state (its first half is rendered at the
    // start), where a rewound one would be back at row 0 of position 0.
    EXPECT_GT(ModulePosition(kMusicModule, m, 1, 0), row);
    AdvanceAudioForTesting(20);
    StopMusicChannel(kMusicModule, m, 0, nullptr, nullptr);
    EXPECT_EQ(0, m->position);
    EXPECT_EQ(0, m->row);
    EXPECT_NE(nullptr, m->moduleData);
    FreeMusicEngine(kMusicModule, m);
}

TEST(AudioTasks, StopWithNoDeviceOpenedOnlyEndsTheProcesses) {
    ASSERT_EQ(0, StartAudioTasks());
    EXPECT_TRUE(AudioTasksRunning());
    StopAudioTasks();
    EXPECT_FALSE(AudioTasksRunning());
    EXPECT_FALSE(vlhost::AudioIsOpen());
    EXPECT_FALSE(AudioDeviceOpened());
}

}  // namespace

namespace {

TEST_F(MusicStreamTest, SeekAndReadThroughTheStreamingProcess) {
    vlMusicStream* s = Music(44100);
    EXPECT_EQ(0, SeekMusicEngine(kMusicStream, s, 250));
    EXPECT_EQ(11025u, s->position);
    EXPECT_EQ(250, GetMusicInfo(1, kMusicStream, s, nullptr));
    std::vector<int16_t> block(100);
    int end = 0;
    EXPECT_EQ(100, ReadStreamBlock(s, block.data(), 100, &end));
    EXPECT_EQ(0, end);
    EXPECT_EQ(1000, block[99]);
    EXPECT_EQ(11125u, s->position);
    // A seek of a playing music is done by the streaming process.
    ASSERT_EQ(0, StartMusicChannel(kMusicStream, s, vlObjectId{8, nullptr}, 0, 1, 64));
    AdvanceAudioForTesting(5);
    EXPECT_EQ(0, SeekMusicEngine(kMusicStream, s, 900));
    EXPECT_EQ(900, GetMusicInfo(1, kMusicStream, s, nullptr));
    StopMusicChannel(kMusicStream, s, 0, nullptr, nullptr);
    FreeMusicEngine(kMusicStream, s);
}

}  // namespace
