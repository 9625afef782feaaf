// Videos played on a display: pictures on time, their sound in the
// capture, the end, stopping, and the engine's operations.
#include <chrono>
#include <thread>

#include "media/video_fixture.h"

namespace {

// The sound of each of the first frames of Clip, in order, in the capture
// (interleaved stereo).
void ExpectEachFramesSound(const std::vector<int16_t>& pcm, int frames) {
    size_t at = 0;
    for (int f = 0; f < frames; ++f) {
        const auto want = static_cast<int16_t>((f + 1) * 4 * 256);
        while (at < pcm.size() / 2 && pcm[2 * at] != want) ++at;
        EXPECT_LT(at, pcm.size() / 2) << "frame " << f << "'s sound";
    }
}

TEST_F(VideoTest, ACDXLWithSoundPlaysOnTime) {
    SetSoundEventHandler("onvideoend", 1);
    vlVideoHandle* v = Open(Clip(8, 800));  // 12.8 frames a second, 10240 Hz
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(Play(v), 0);
    EXPECT_EQ(VideoGetState(v), kVideoPlaying);
    std::vector<int> appeared(8, -1);
    int endedAt = -1;
    Run(v, 900, [&](int t) {
        const int f = FrameOf(Pixel(8, 4));
        if (f >= 0 && f < 8 && appeared[f] < 0) appeared[f] = t;
        if (endedAt < 0 && VideoGetState(v) == kVideoEnded) endedAt = t;
    });
    // Frame n at n / fps (the refresh process looks every millisecond).
    for (int f = 0; f < 8; ++f) EXPECT_NEAR(appeared[f], f * 1000 / 12.8, 2.5) << f;
    // The end after the last picture, by the time its sound played.
    EXPECT_GT(endedAt, appeared[7]);
    EXPECT_LE(endedAt, 8 * 1000 / 12.8 + 3);
    EXPECT_EQ(VideoGetState(v), kVideoEnded);
    int32_t kind = 0, time = 0, starts = 0;
    vlObjectId object{};
    ASSERT_EQ(TakeSoundEvent(&kind, &object, &time, &starts), 1);
    EXPECT_EQ(kind, kSoundEventVideoEnd);
    EXPECT_EQ(object.number, 7);
    EXPECT_EQ(TakeSoundEvent(&kind, &object, &time, &starts), 0);  // once
    VideoStop(v, display);
    StopAudioTasks();
    ExpectEachFramesSound(capture->Read(), 8);
}

// On the real clock (the null sink mixing in real time, the processes
// racing the mixer as in a plain run): every frame's sound plays in order,
// and the mixer never reads a half the audio feeder is still filling, which
// ThreadSanitizer reports as a race.
TEST_F(VideoTest, ACDXLWithSoundPlaysOnTheRealClock) {
    vlhost::VirtualClockOff();
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vlVideoHandle* v = Open(Clip(8, 800));  // 625 ms
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(Play(v), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (VideoGetState(v) != kVideoEnded && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(VideoGetState(v), kVideoEnded);
    VideoStop(v, display);
    StopAudioTasks();
    unsetenv("VANTALOOM_HEADLESS");
    ExpectEachFramesSound(capture->Read(), 8);
}

// With sound the clock is the half that started last plus the time since.
// The mixer stamps a start at its frame in the block it mixes, up to a block
// ahead of now: a start still ahead is no time yet, not the whole half.
TEST_F(VideoTest, AHalfStampedAheadOfNowHasPlayedNothingYet) {
    auto e = std::make_unique<vlVideoEngine>();
    e->playSound = 1;
    e->halfMedia[1] = 0.4;
    e->halfSeconds[1] = 0.1;
    const uint64_t now = vlhost::NowUs();
    e->halfStarted = (now + 3000) << 1 | 1;
    EXPECT_DOUBLE_EQ(MasterClock(e.get()), 0.4);
    e->halfStarted = (now - 30000) << 1 | 1;
    EXPECT_DOUBLE_EQ(MasterClock(e.get()), 0.43);
}

TEST_F(VideoTest, StoppingSilencesTheChannelAtOnce) {
    vlVideoHandle* v = Open(Clip(20, 800));
    ASSERT_EQ(Play(v), 0);
    Run(v, 300);
    const size_t stoppedAt = 300 * 48;
    VideoStop(v, display);
    EXPECT_EQ(VideoGetState(v), kVideoStopped);
    AdvanceAudioForTesting(50);
    StopAudioTasks();
    const std::vector<int16_t> pcm = capture->Read();
    ASSERT_GE(pcm.size() / 2, stoppedAt);
    bool sounded = false;
    for (size_t i = 0; i < stoppedAt; ++i) sounded = sounded || pcm[2 * i] != 0;
    EXPECT_TRUE(sounded);
    for (size_t i = stoppedAt + 48; i < pcm.size() / 2; ++i) ASSERT_EQ(pcm[2 * i], 0) << i;
}

TEST_F(VideoTest, ANoSoundVideoRunsThreeProcessesOnTheSystemClock) {
    vlVideoHandle* v = Open(Clip(6, 0));
    ASSERT_EQ(Play(v), 0);
    vlVideoEngine* e = VideoEngineOf(v);
    EXPECT_NE(e->reader, nullptr);
    EXPECT_NE(e->decoder, nullptr);
    EXPECT_NE(e->refresh, nullptr);
    EXPECT_EQ(e->feeder, nullptr);
    Run(v, 100);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), 1);
    // The clock is the time of the picture on screen plus the time since.
    const uint32_t at = VideoGetPosition(v);
    Run(v, 10);
    EXPECT_EQ(VideoGetPosition(v), at + 10);
    EXPECT_NEAR(at, 100, 2);
}

TEST_F(VideoTest, FilesNoDriverTakesAreRefusedByName) {
    const std::string path = capture->dir() + "/notavideo.bin";
    vltest::WriteFile(path, std::vector<uint8_t>(4000, 7));
    vlVideoHandle* v = nullptr;
    EXPECT_EQ(VideoOpen(path.c_str(), &v, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_LOADVIDEO);
    EXPECT_STREQ(ErrorStringBuffer, path.c_str());
    EXPECT_EQ(VideoProbe(path.c_str()), 0);
    // The system's video support opens nothing, not even a CDXL.
    const std::string good = capture->dir() + "/good.cdxl";
    vltest::WriteFile(good, vltest::CdxlBytes(Clip(2, 0)));
    VideoDriverMode = 0;
    EXPECT_EQ(VideoOpen(good.c_str(), &v, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_LOADVIDEO);
    EXPECT_STREQ(ErrorStringBuffer, good.c_str());
    VideoDriverMode = 1;
    EXPECT_EQ(VideoOpen(path.c_str(), &v, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_LOADVIDEO);
    EXPECT_EQ(VideoProbe(good.c_str()), 1);
}

}  // namespace
