// The playback processes' timing rules, with the test video driver
// (tests/plugins/testplugins/testvideo.cpp): stamps, repeats, jumps, the
// sound as the clock, late pictures, seeks, and a sound that cannot be
// decoded.
#include "media/tv_fixture.h"

namespace {

class TimingTest : public TvVideoTest {
protected:
    static int Shown(uint32_t rgb) { return (rgb & 0xFF0000) == 0 && (rgb & 0xFF) == 0xFF ? int(rgb >> 8 & 0xFF) : -1; }
    // When each picture first appeared (ms), over ms milliseconds.
    std::vector<int> Appearances(vlVideoHandle* v, int pictures, int ms) {
        std::vector<int> at(size_t(pictures), -1);
        Run(v, ms, [&](int t) {
            const int n = Shown(Pixel(8, 4));
            if (n >= 0 && n < pictures && at[size_t(n)] < 0) at[size_t(n)] = t;
        });
        return at;
    }
};

TEST_F(TimingTest, PicturesWithoutStampsPlayAtTheFrameDuration) {
    // 0.1 s a picture; a repeat of 2 lasts one duration more.
    vlVideoHandle* v = OpenTv({Picture(0), Picture(1, -1, -1, 2), Picture(2), Picture(3)}, 0.1);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(VideoGetFormatInfo(v), "Vantaloom test video");
    ASSERT_EQ(Play(v), 0);
    const std::vector<int> at = Appearances(v, 4, 500);
    EXPECT_NEAR(at[0], 0, 2.5);
    EXPECT_NEAR(at[1], 100, 2.5);
    EXPECT_NEAR(at[2], 300, 2.5);
    EXPECT_NEAR(at[3], 400, 2.5);
}

TEST_F(TimingTest, JumpsAndStepsBackKeepTheLastDelay) {
    vlVideoHandle* v = OpenTv({Picture(0, 0.0), Picture(1, 0.1), Picture(2, 20.1), Picture(3, 20.15),
                               Picture(4, 19.0), Picture(5, 19.05)});
    ASSERT_EQ(Play(v), 0);
    const std::vector<int> at = Appearances(v, 6, 500);
    EXPECT_NEAR(at[1], 100, 2.5);
    EXPECT_NEAR(at[2], 200, 2.5);  // a jump of 20 s: the last delay again
    EXPECT_NEAR(at[3], 250, 2.5);
    EXPECT_NEAR(at[4], 300, 2.5);  // backwards: the last delay again
    EXPECT_NEAR(at[5], 350, 2.5);
}

// 8000 Hz mono sound in 0.1 s packets from `from`, for `seconds`.
std::vector<TvPacket> SoundFrom(double from, double seconds) {
    std::vector<TvPacket> out;
    for (double t = 0; t < seconds - 1e-9; t += 0.1) out.push_back(TimingTest::Sound(from + t, 800));
    return out;
}

TEST_F(TimingTest, SoundAheadShowsPicturesAtOnceAndPicturesAheadWait) {
    // The sound starts 1 s into the stream, the pictures at 0: they are
    // behind and come at once.
    std::vector<TvPacket> packets = SoundFrom(1.0, 2.0);
    for (int n = 0; n < 8; ++n) packets.insert(packets.begin() + n * 2, Picture(n, 0.1 * n));
    vlVideoHandle* v = OpenTv(packets, 0.0, 8000, 1);
    ASSERT_EQ(Play(v), 0);
    std::vector<int> at = Appearances(v, 8, 500);
    // The pictures timed before the channel started keep their times (up to
    // 0.2 s); every later one is due at once (paced, the last would come at
    // 0.7 s).
    EXPECT_LE(at[7], 205);
    VideoStop(v, display);

    // Pictures 1 s ahead of the sound: twice their delay.
    packets = SoundFrom(0.0, 3.0);
    for (int n = 0; n < 8; ++n) packets.insert(packets.begin() + n * 2, Picture(n, 1.0 + 0.1 * n));
    v = OpenTv(packets, 0.0, 8000, 1);
    ASSERT_EQ(Play(v), 0);
    at = Appearances(v, 8, 1000);
    EXPECT_NEAR(at[3] - at[2], 200, 3);
    EXPECT_NEAR(at[4] - at[3], 200, 3);
}

TEST_F(TimingTest, LatePicturesAreDroppedButOneASecondIsShown) {
    vlVideoHandle* v = OpenTv(Pictures(200, 0.05));
    ASSERT_EQ(Play(v), 0);
    Run(v, 60);
    // The refresh process cannot show anything for 2 s.
    vlVideoEngine* e = VideoEngineOf(v);
    LockSemaphore(e->outputLock);
    for (int i = 0; i < 2000; ++i) vlhost::VirtualClockAdvance(1000);
    UnlockSemaphore(e->outputLock);
    std::vector<int> seen;
    int lastChange = 0;
    int longest = 0;
    Run(v, 3000, [&](int t) {
        const int n = Shown(Pixel(8, 4));
        if (seen.empty() || n != seen.back()) {
            seen.push_back(n);
            longest = std::max(longest, t - lastChange);
            lastChange = t;
        }
    });
    // Late pictures went without being shown, yet a new one came at least
    // every second until the video caught up.
    EXPECT_LT(seen.size(), 60u);
    EXPECT_LE(longest, 1002);
    EXPECT_EQ(VideoGetState(v), kVideoPlaying);
}

// The last picture comes late (the clock jumps while it waits for its
// time, as under a loaded machine): no picture follows to take its place,
// and what the display keeps after the end is that picture.
TEST_F(TimingTest, TheLastPictureIsShownHoweverLateItComes) {
    vlVideoHandle* v = OpenTv(Pictures(4, 0.05));
    ASSERT_EQ(Play(v), 0);
    Run(v, 120);
    ASSERT_EQ(Shown(Pixel(8, 4)), 2);
    // 0.7 s at once: the last picture, due at 0.15 s, is half a second
    // past its successor's time, and the one before was shown within the
    // second.
    vlhost::VirtualClockAdvance(700000);
    Run(v, 200);
    EXPECT_EQ(Shown(Pixel(8, 4)), 3);
}

TEST_F(TimingTest, ASeekWhilePlayingDecodesNothingReadBefore) {
    vlVideoHandle* v = OpenTv(Pictures(100, 0.1));
    ASSERT_EQ(Play(v), 0);
    Run(v, 150);
    const size_t before = Decoded().size();
    WhileClockRuns(v, [&] { VideoSeek(v, 5000); });
    Run(v, 100);
    const std::vector<int32_t> log = Decoded();
    ASSERT_GT(log.size(), before);
    for (size_t i = before; i < log.size(); ++i) EXPECT_GE(log[i], 50) << "packet " << log[i] << " after the seek";
    EXPECT_GE(Shown(Pixel(8, 4)), 50);
}

// The decoder is still in a seek's flush when the video is stopped, and
// leaves it only once the reader has ended; then it wakes the refresh
// process. Stopped one after another (the refresh process first, then the
// reader), that process's task was freed by then.
TEST_F(TimingTest, AStopFreesNoTaskTheDecoderStillWakesAfterASeek) {
    vlVideoHandle* v = OpenTv(Pictures(100, 0.1));
    ASSERT_EQ(Play(v), 0);
    Run(v, 150);
    vlVideoEngine* e = VideoEngineOf(v);
    const auto setGate = DriverFunction<void (*)(bool (*)(void*), void*)>("SetFlushGate");
    const auto waiting = DriverFunction<bool (*)()>("FlushWaiting");
    // Open once the reader (process 0) has ended.
    setGate([](void* engine) { return static_cast<vlVideoEngine*>(engine)->rest[0].task.load() == nullptr; }, e);
    VideoSeek(v, 5000);
    // The decoder does not rest in the flush: the clock goes on without it.
    for (int ms = 0; ms < 5000 && !waiting(); ++ms) AdvanceVideoForTesting(v, 1, 20);
    ASSERT_TRUE(waiting());
    VideoStop(v, display);
    EXPECT_FALSE(waiting());
    setGate(nullptr, nullptr);
    EXPECT_EQ(VideoGetState(v), kVideoStopped);
}

TEST_F(TimingTest, ASoundThatCannotBeDecodedLetsThePicturesPlayOn) {
    std::vector<TvPacket> packets = SoundFrom(0.0, 1.0);
    packets[3].kind = 2;  // fails for good at 0.3 s
    for (int n = 0; n < 10; ++n) packets.insert(packets.begin() + n * 2, Picture(n, 0.1 * n));
    vlVideoHandle* v = OpenTv(packets, 0.0, 8000, 1);
    ASSERT_EQ(Play(v), 0);
    const std::vector<int> at = Appearances(v, 10, 1200);
    for (int n = 0; n < 10; ++n) EXPECT_NEAR(at[size_t(n)], 100 * n, 4) << n;
    EXPECT_EQ(VideoGetState(v), kVideoEnded);
    vlVideoEngine* e = VideoEngineOf(v);
    EXPECT_EQ(e->audioDead.load(), 1);
    StopAudioTasks();
    // The channel went quiet when the decoding failed (about 0.3 s in).
    const std::vector<int16_t> pcm = capture->Read();
    for (size_t i = 600 * 48; i < pcm.size() / 2; ++i) ASSERT_EQ(pcm[2 * i], 0) << i;
}

// The feeder that would answer a seek's sound flush is gone once the sound
// failed for good: a seek does not wait for it (each waited its whole two
// seconds after the first).
TEST_F(TimingTest, SeeksAfterTheSoundFailedDoNotWaitForIt) {
    // More pictures than the reader queues ahead (13108 of them) after
    // every target, so the stream's end, which ends the waits by itself,
    // is not reached.
    std::vector<TvPacket> packets = SoundFrom(0.0, 1.0);
    packets[3].kind = 2;
    for (int n = 0; n < 15000; ++n) packets.push_back(Picture(n & 255, 0.01 * n));
    vlVideoHandle* v = OpenTv(packets, 0.0, 8000, 1);
    ASSERT_EQ(Play(v), 0);
    Run(v, 600);
    ASSERT_EQ(VideoEngineOf(v)->audioDead.load(), 1);
    for (uint32_t target : {2000, 4000, 6000}) {
        const double before = TimeNowSeconds();
        WhileClockRuns(v, [&] { VideoSeek(v, target); });
        EXPECT_LT(TimeNowSeconds() - before, 0.5) << "the seek to " << target;
    }
    EXPECT_EQ(VideoGetState(v), kVideoPlaying);
}

TEST_F(TimingTest, ForcedModesGiveEqualYUVPictures) {
    std::vector<TvPacket> packets;
    for (int n = 0; n < 3; ++n) {
        TvPacket p = Picture(n, 0.1 * n);
        p.value = uint32_t(120 + 20 * n) << 16 | 90 << 8 | 200;
        packets.push_back(p);
    }
    vlVideoHandle* v = OpenTv(packets, 0.0, 0, 0, 1);
    std::vector<uint32_t> pictures[2];
    for (int mode : {0, 1}) {
        VideoOutputMode = mode;
        ASSERT_EQ(Play(v, 0, 0, 40, 20), 0);
        EXPECT_EQ(VideoEngineOf(v)->outputKind, mode);
        Run(v, 150);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) pictures[mode].push_back(Pixel(x, y));
        VideoStop(v, display);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_NE(pictures[0][0], 0u);
}

}  // namespace
