// The engine's operations on a playing, paused, ended or stopped video,
// and where its pictures go: the window, satellites, suspension, redraws
// and the video mask; its channel beside samples.
#include "display/displaylib.h"
#include "media/video_fixture.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

namespace {

// 12.8 frames a second: frame f is due at f x 78.125 ms.
int FrameAt(double ms) { return static_cast<int>(ms / 1000.0 * 12.8); }

// A CDXL states no frame duration: every picture is shown in turn, none
// skipped for one taken as late, from the start and after a resume.
TEST_F(VideoTest, PausingReturnsOnceTheDecodedPicturesWereShown) {
    vlVideoHandle* v = Open(Clip(30, 0));
    ASSERT_EQ(Play(v), 0);
    std::vector<int> seen;
    const auto watch = [&](int) {
        const int f = FrameOf(Pixel(8, 4));
        if (f >= 0 && (seen.empty() || seen.back() != f)) seen.push_back(f);
    };
    Run(v, 100, watch);
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
    WhileClockRuns(v, [&] { VideoPause(v); });
    EXPECT_EQ(VideoGetState(v), kVideoPaused);
    vlVideoEngine* e = VideoEngineOf(v);
    ASSERT_NE(e->pauseSnapshot, nullptr);
    const int paused = FrameOf(e->pauseSnapshot[0] & 0xFFFFFF);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), paused);
    Run(v, 300);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), paused);
    // Resumed, it goes on from there, picture after picture, also after a
    // second pause at once: each pause shows its last picture with the ring
    // emptying.
    VideoResume(v);
    WhileClockRuns(v, [&] { VideoPause(v); });
    const int again = FrameOf(Pixel(8, 4));
    EXPECT_EQ(again, paused + 1);
    VideoResume(v);
    seen = {again};
    Run(v, 400, watch);
    ASSERT_GE(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], again + int(i)) << i;
}

TEST_F(VideoTest, ASeekWhileStoppedIsWhereTheNextPlayStarts) {
    vlVideoHandle* v = Open(Clip(30, 800));
    VideoSeek(v, 400);
    EXPECT_EQ(VideoGetPosition(v), 400u);
    ASSERT_EQ(Play(v), 0);
    Run(v, 2);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), FrameAt(400));
    Run(v, 80);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), FrameAt(400) + 1);
}

TEST_F(VideoTest, StoppingAStoppedVideoRewindsAndKeepsAPendingSeek) {
    vlVideoHandle* v = Open(Clip(30, 0));
    VideoSeek(v, 600);
    VideoStop(v, display);
    EXPECT_EQ(VideoGetPosition(v), 0u);
    ASSERT_EQ(Play(v), 0);
    Run(v, 2);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), FrameAt(600));
}

TEST_F(VideoTest, ASeekWhilePausedShowsTheTargetAndResumesThere) {
    vlVideoHandle* v = Open(Clip(30, 800));
    ASSERT_EQ(Play(v), 0);
    Run(v, 100);
    WhileClockRuns(v, [&] { VideoPause(v); });
    VideoSeek(v, 1000);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), FrameAt(1000));
    EXPECT_EQ(VideoGetPosition(v), 1000u);
    VideoResume(v);
    // From there on (the sound queued before the seek plays out first).
    int last = FrameAt(1000);
    Run(v, 600, [&](int) {
        const int f = FrameOf(Pixel(8, 4));
        EXPECT_GE(f, last);
        last = f;
    });
    EXPECT_GE(last, FrameAt(1000) + 4);
}

TEST_F(VideoTest, ASeekWhilePlayingDiscardsWhatWasRead) {
    vlVideoHandle* v = Open(Clip(60, 800));
    ASSERT_EQ(Play(v), 0);
    Run(v, 100);
    WhileClockRuns(v, [&] { VideoSeek(v, 3000); });
    Run(v, 150);
    const int f = FrameOf(Pixel(8, 4));
    EXPECT_GE(f, FrameAt(3000));
    EXPECT_LE(f, FrameAt(3000) + 3);
}

TEST_F(VideoTest, AResizeRedrawsThePausedAndTheEndedPicture) {
    vlVideoHandle* v = Open(Clip(150, 0));
    ASSERT_EQ(Play(v), 0);
    Run(v, 100);
    WhileClockRuns(v, [&] { VideoPause(v); });
    const int paused = FrameOf(Pixel(8, 4));
    VideoSetRect(v, display, 8, 4, 32, 16, 0);
    RedrawDisplay(vm, display, 2);
    EXPECT_EQ(FrameOf(Pixel(8 + 31, 4 + 15)), paused);
    VideoResume(v);
    // Playing on at the new size, a picture every 78 ms.
    Run(v, 200);
    EXPECT_GT(FrameOf(Pixel(8 + 31, 4 + 15)), paused);
    // Resized while playing: the ring is emptied first (its pictures are
    // lost), then it plays on.
    WhileClockRuns(v, [&] { VideoSetRect(v, display, 20, 20, 8, 4, 0); }, 20);
    RedrawDisplay(vm, display, 2);
    EXPECT_EQ(VideoEngineOf(v)->outputWidth, 8);
    int later = -1;
    Run(v, 1000, [&](int) { later = std::max(later, FrameOf(Pixel(20, 20))); });
    EXPECT_GT(later, paused + 1);
    EXPECT_EQ(FrameOf(Pixel(8 + 31, 4 + 15)), -1);

    vlVideoHandle* w = Open(Clip(3, 0), "short.cdxl");
    VideoStop(v, display);
    ASSERT_EQ(Play(w), 0);
    Run(w, 400);
    ASSERT_EQ(VideoGetState(w), kVideoEnded);
    VideoSetRect(w, display, 0, 0, 48, 40, 1);
    RedrawDisplay(vm, display, 2);
    EXPECT_EQ(FrameOf(Pixel(0, 0)), 2);
    EXPECT_EQ(FrameOf(Pixel(47, 39)), 2);
}

TEST_F(VideoTest, OnlyTheVisiblePartIsDrawn) {
    vlVideoHandle* v = Open(Clip(4, 0));
    ASSERT_EQ(Play(v, -8, 40), 0);  // half off the left, the bottom 0 rows off
    Run(v, 2);
    EXPECT_EQ(FrameOf(Pixel(0, 40)), 0);
    EXPECT_EQ(FrameOf(Pixel(7, 47)), 0);
    EXPECT_EQ(Pixel(8, 40), 0u);
    VideoStop(v, display);
    ASSERT_EQ(Play(v, 100, 100), 0);  // wholly off
    Run(v, 100);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(FrameOf(Pixel(x, y)), x < 8 && y >= 40 ? 0 : -1);
}

// A satellite that keeps the colour of the video's first pixel from each
// blit it receives.
std::vector<uint32_t> satelliteSeen;
void SatelliteOutput(vlSatellite*, int32_t operation, const void* message, void*, const void*) {
    if (operation != VL_SAT_BLIT) return;
    const auto* m = static_cast<const vlSatBlitMessage*>(message);
    if (m->dx != 8 || m->dy != 4) return;
    const auto* px = static_cast<const uint32_t*>(m->storage);
    satelliteSeen.push_back(px[m->sy * m->rowLength + m->sx] & 0xFFFFFF);
}

TEST_F(VideoTest, SatellitesReceiveThePictures) {
    satelliteSeen.clear();
    vlSatellite node{nullptr, SatelliteOutput, nullptr, 0};
    display->satellites = &node;
    vlVideoHandle* v = Open(Clip(3, 0));
    ASSERT_EQ(Play(v), 0);
    for (int t = 0; t < 200; ++t) {
        Run(v, 1);
        FlushAllVideoFrames();  // the main task's refresh
    }
    VideoStop(v, display);
    display->satellites = nullptr;
    ASSERT_EQ(satelliteSeen.size(), 3u);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(FrameOf(satelliteSeen[static_cast<size_t>(f)]), f);
}

TEST_F(VideoTest, ClosingTheWindowSuspendsAndOpeningRestores) {
    vlVideoHandle* v = Open(Clip(30, 800));
    ASSERT_EQ(Play(v), 0);
    Run(v, 50);
    CloseDisplayWindow(display);
    EXPECT_EQ(VideoGetState(v), kVideoSuspended);
    EXPECT_EQ(IsVideoOnDisplay(display), 0);
    Run(v, 100);  // plays on without drawing
    ASSERT_EQ(OpenDisplayWindowOS(display, 0, nullptr, nullptr), 0);
    EXPECT_EQ(VideoGetState(v), kVideoPlaying);
    Run(v, 80);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), FrameAt(230));
}

TEST_F(VideoTest, OtherBlitsLeaveAPlayingVideoAlone) {
    vlVideoHandle* v = Open(Clip(30, 0));
    ASSERT_EQ(Play(v), 0);
    Run(v, 2);
    vlBitMap* red = AllocVLBitMapPlain(64, 48);
    RectFill(red, 0, 0, 64, 48, 0xFF0000);
    BlitToDisplay(red, 0, 0, display, 0, 0, 64, 48, 0, 0, 0);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), 0);
    EXPECT_EQ(FrameOf(Pixel(23, 11)), 0);
    EXPECT_EQ(Pixel(7, 4), 0xFF0000u);
    EXPECT_EQ(Pixel(24, 11), 0xFF0000u);
    // Paused, it is drawn again by the display's redraw.
    WhileClockRuns(v, [&] { VideoPause(v); });
    const int paused = FrameOf(Pixel(8, 4));
    BlitToDisplay(red, 0, 0, display, 0, 0, 64, 48, 0, 0, VL_BLIT_NOVIDEOMASK);
    EXPECT_EQ(Pixel(8, 4), 0xFF0000u);
    RedrawDisplay(vm, display, 2);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), paused);
    FreeVLBitMap(red);
}

TEST_F(VideoTest, ForcedModesGiveEqualPictures) {
    vlVideoHandle* v = Open(Clip(3, 0));
    std::vector<uint32_t> pictures[2];
    for (int mode : {0, 1}) {
        VideoOutputMode = mode;
        ASSERT_EQ(Play(v, 0, 0, 40, 20), 0);
        Run(v, 100);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) pictures[mode].push_back(Pixel(x, y));
        VideoStop(v, display);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(VideoTest, SamplesNeverTakeTheVideosChannel) {
    vlVideoHandle* v = Open(Clip(30, 800));
    ASSERT_EQ(Play(v), 0);
    Run(v, 20);
    const int video = VideoEngineOf(v)->channelIndex;
    EXPECT_EQ(AudioChannels[video].state.load(), kChannelVideo);
    std::vector<int> taken;
    int index = -1;
    while (vlAudioChannel* c = AllocAudioChannel(&index)) {
        c->state = kChannelPrepared;
        taken.push_back(index);
    }
    EXPECT_EQ(taken.size(), static_cast<size_t>(kEngineChannels - 1));
    for (int i : taken) {
        EXPECT_NE(i, video);
        ClearChannelRecord(&AudioChannels[i]);
    }
}

}  // namespace
