// The video library's commands on CDXL files the tests write: their
// errors, the life of a video, videos and the display code, shut-down.
#include "image/bgpic.h"
#include "media/videolib_fixture.h"

namespace {

// Walks one video through stopped, playing and paused, and then through fields changed by hand.
// The order matters: the rows of a table share the same video, so a row that succeeds changes the
// state the next ones start from.
TEST_F(VideoLibTest, CommandErrors) {
    vlVideo* v = OpenVideo(1, Clip(30, 800));
    ASSERT_NE(v, nullptr);
    // Stopped.
    struct Row {
        const char* command;
        std::vector<vltest::Value> args;
        int code;
    };
    const int32_t duration = v->duration;
    // Both ends of the ranges are tried. Seek positions run from 0 to duration - 1, so -1 and
    // duration fail while duration - 1 passes. Frame numbers run from 1 to 30 for this clip, so 0
    // and 31 fail. In GetVideoFrame a fourth argument of 1 takes the second one as a time, and 2
    // is refused as a mode. An unknown number gives ERR_FINDVIDEO, but a pointer that belongs to
    // no video gives ERR_FINDARRAY.
    const Row stopped[] = {
        {"PauseVideo", {1}, ERR_VIDNOTPLAYING},
        {"ResumeVideo", {1}, ERR_VIDNOTPAUSED},
        {"SeekVideo", {1, duration}, ERR_SEEKRANGE},
        {"SeekVideo", {1, -1}, ERR_SEEKRANGE},
        {"SeekVideo", {1, duration - 1}, 0},
        {"SetVideoSize", {1, 0, 10}, ERR_BADDIMENSIONS},
        {"GetVideoFrame", {nullptr, 0, 1}, ERR_VIDEOFRAME},
        {"GetVideoFrame", {nullptr, 31, 1}, ERR_VIDEOFRAME},
        {"GetVideoFrame", {nullptr, 1, 1, 2}, ERR_WRONGUSAGE},
        {"GetVideoFrame", {nullptr, duration, 1, 1}, ERR_SEEKRANGE},
        {"DumpVideo", {1, 0, 0, nullptr, 5}, ERR_WRONGUSAGE},
        {"PlayVideo", {7}, ERR_FINDVIDEO},
        {"CloseVideo", {vltest::Value(static_cast<void*>(v + 1))}, ERR_FINDARRAY},
    };
    for (const Row& r : stopped) EXPECT_EQ(h->Call(r.command, r.args).code, r.code) << r.command;
    EXPECT_NE(h->Call("StopVideo", {7}).message.find("Could not find video 7!"), std::string::npos);
    // The accepted row above left the video one step before its end, so it goes back to 0 before
    // it is played.
    Ok("SeekVideo", {1, 0});
    // Playing, then paused.
    Ok("PlayVideo", {1, 8, 4});
    Run(v->engine, 50);
    const Row playing[] = {
        {"PlayVideo", {1}, ERR_VIDPLAYING},
        {"ResumeVideo", {1}, ERR_VIDNOTPAUSED},
        {"GetVideoFrame", {nullptr, 1, 1}, ERR_FGRABVIDSTATE},
        {"DumpVideo", {1}, ERR_WRONGUSAGE},
    };
    for (const Row& r : playing) EXPECT_EQ(h->Call(r.command, r.args).code, r.code) << r.command;
    // The clock is virtual and stands still unless something advances it. Pausing waits on the
    // video's processes, so another thread has to move the clock or the call would not return.
    WhileClockRuns(v->engine, [&] { Ok("PauseVideo", {1}); });
    EXPECT_EQ(Code("PlayVideo", {1}), ERR_VIDPAUSED);
    EXPECT_EQ(Code("PauseVideo", {1}), ERR_VIDNOTPLAYING);
    EXPECT_EQ(Code("GetVideoFrame", {nullptr, 1, 1}), ERR_FGRABVIDSTATE);
    Ok("StopVideo", {1});
    // Seeking: not seekable, and a duration of 0.
    v->seekable = 0;
    // The format check applies even to position 0, which is within range for a seekable video.
    EXPECT_EQ(Code("SeekVideo", {1, 0}), ERR_SEEKFORMAT);
    EXPECT_EQ(Code("GetVideoFrame", {nullptr, 0, 1, 1}), ERR_SEEKFORMAT);
    v->seekable = 1;
    // With a duration of 0 there is no upper bound to check against, so a position of 99999 is
    // accepted.
    v->duration = 0;
    Ok("SeekVideo", {1, 99999});
    Ok("SeekVideo", {1, 0});
    // Where the display cannot show a video.
    Ok("CreateBrush", {1, 8, 8});
    // While a brush is selected as the output, PlayVideo is refused. EndSelect must come before
    // the mask check, or the brush error could hide it.
    Ok("SelectBrush", {1});
    EXPECT_EQ(Code("PlayVideo", {1}), ERR_SELECTBRUSH);
    Ok("EndSelect", {});
    vlPlane* mask = AllocMaskBitMap(nullptr, 64, 48, 0);
    // The mask is planted straight into the displayed picture, and taken out again before it is
    // freed so that the display does not keep a dangling pointer.
    display->bgpic->displayed.mask = mask;
    EXPECT_EQ(Code("PlayVideo", {1}), ERR_VIDEOTRANS);
    display->bgpic->displayed.mask = nullptr;
    FreeMaskBitMap(mask);
    // None of the refused plays may have left the video half started.
    EXPECT_EQ(VideoState(v), kVideoStopped);
}

TEST_F(VideoLibTest, GetAttributeOfAVideo) {
    OpenVideo(1, Clip(30, 800));
    OpenVideo(2, Clip(4, 0), "short.cdxl");
    Ok("SeekVideo", {1, 400});
    struct Row {
        int32_t attribute;
        vltest::Value value;
    };
    // Clip makes pictures of 16 x 8. At 12.8 pictures a second, 30 of them last 2343.75 ms, which
    // the cast cuts to 2343. The 400 is the position set by the seek above.
    const Row rows[] = {
        {0, 16}, {1, 8}, {11, 30}, {14, int32_t(30 / 12.8 * 1000)}, {18, 400}, {19, "CDXL"}, {72, 1}, {75, 1},
    };
    for (const Row& r : rows) {
        const vltest::Result got = Ok("GetAttribute", {50, 1, r.attribute});
        if (r.value.kind == vltest::Value::Kind::String) EXPECT_EQ(got[0].string, r.value.string) << r.attribute;
        else EXPECT_EQ(got[0].number, r.value.number) << r.attribute;
    }
    // Two videos are open here, and number 3 was never opened.
    EXPECT_EQ(Ok("GetAttribute", {50, 0, 60})[0].number, 2);
    EXPECT_EQ(Code("GetAttribute", {50, 3, 0}), ERR_FINDVIDEO);
}

// Follows one video number from replacement through play, pause, end and replay to closing. Later
// steps rely on the state left by earlier ones.
TEST_F(VideoLibTest, Lifecycle) {
    vlVideo* first = OpenVideo(1, Clip(20, 800));
    Ok("PlayVideo", {1});
    Run(first->engine, 20);
    // The number in use: the old video is stopped and closed first.
    vlVideo* v = OpenVideo(1, Clip(6, 0), "other.cdxl");
    EXPECT_EQ(FirstVideo(), v);
    EXPECT_EQ(NextVideo(v), nullptr);
    EXPECT_EQ(IsVideoOnDisplay(display), 0);
    // Position and size set while stopped are the next play's.
    Ok("SetVideoPosition", {1, 20, 10});
    // Percentages refer to the clip's own size: 50% of 16 is 8, and 200% of 8 is 16.
    Ok("SetVideoSize", {1, "50%", "200%"});
    EXPECT_EQ(v->width, 8);
    EXPECT_EQ(v->height, 16);
    Ok("PlayVideo", {1});
    vlVideoEngine* e = VideoEngineOf(v->engine);
    EXPECT_EQ(e->x, 20);
    EXPECT_EQ(e->y, 10);
    EXPECT_EQ(e->outputWidth, 8);
    EXPECT_EQ(e->outputHeight, 16);
    // Paused is not playing. IsVideo and IsVideoPlaying answer the
    // numbers 1 and 0, not booleans.
    const vltest::Value one(1), zero(0);
    EXPECT_EQ(Ok("IsVideo", {Write(Clip(6, 0), "probe.cdxl")})[0], one);
    const std::string text = capture->dir() + "/text.txt";
    vltest::WriteFile(text, std::vector<uint8_t>(100, 'x'));
    EXPECT_EQ(Ok("IsVideo", {text})[0], zero);
    Run(v->engine, 30);
    EXPECT_EQ(Ok("IsVideoPlaying", {1})[0], one);
    WhileClockRuns(v->engine, [&] { Ok("PauseVideo", {1}); });
    EXPECT_EQ(Ok("IsVideoPlaying", {1})[0], zero);
    Ok("ResumeVideo", {1});
    // Ended, it plays again from the start.
    Run(v->engine, 600);
    ASSERT_EQ(VideoState(v), kVideoEnded);
    EXPECT_EQ(Ok("IsVideoPlaying", {1})[0], zero);
    Ok("PlayVideo", {1});
    // A picture stays for about 78 ms, so after 2 ms a restarted play must still show frame 0.
    Run(v->engine, 2);
    EXPECT_EQ(FrameOf(Pixel(20, 10)), 0);
    // The volume: a percentage of 64, clamped.
    const std::pair<vltest::Value, int32_t> volumes[] = {{"50%", 32}, {100, 64}, {-5, 0}};
    for (const auto& [value, want] : volumes) {
        Ok("SetVideoVolume", {1, value});
        EXPECT_EQ(v->volume, want);
        EXPECT_EQ(e->volume, want);
    }
    Ok("CloseVideo", {1});
    EXPECT_EQ(FirstVideo(), nullptr);
}

TEST_F(VideoLibTest, DisplaysRefuseToGoUnderAVideo) {
    Ok("CreateDisplay", {2, vltest::Table{{"width", 64}, {"height", 48}}});
    Ok("OpenDisplay", {2});
    Ok("SelectDisplay", {1});
    vlVideo* v = OpenVideo(1, Clip(30, 0));
    Ok("PlayVideo", {1, 8, 4});
    Run(v->engine, 20);
    const vltest::Table replacement{{"width", 32}, {"height", 32}};
    // The first pass has the video playing, the second paused; a paused video holds its display
    // just as firmly.
    for (bool paused : {false, true}) {
        if (paused) WhileClockRuns(v->engine, [&] { Ok("PauseVideo", {1}); });
        // These two commands take no display number and act on the current display, so display 1
        // must be selected here. The commands after them name display 1 while display 2 is
        // current.
        EXPECT_EQ(Code("HideDisplay", {}), ERR_VIDATTACHED);
        EXPECT_EQ(Code("BeginDoubleBuffer", {}), ERR_VIDATTACHED);
        Ok("SelectDisplay", {2});
        EXPECT_EQ(Code("FreeDisplay", {1}), ERR_VIDATTACHED);
        EXPECT_EQ(Code("CloseDisplay", {1}), ERR_VIDATTACHED);
        // Creating a display under a number in use would replace display 1, so it is refused as
        // well.
        EXPECT_EQ(Code("CreateDisplay", {1, replacement}), ERR_VIDATTACHED);
        const vlPluginObjectId id{1, nullptr};
        EXPECT_EQ(AttachDisplaySatellite(&id, nullptr, nullptr, nullptr), nullptr);
        Ok("SelectDisplay", {1});
    }
    Ok("StopVideo", {1});
    Ok("SelectDisplay", {2});
    // The same command failed in the loop, so its success now shows that the video was what held
    // the display.
    Ok("CloseDisplay", {1});
}

TEST_F(VideoLibTest, DrawingBesideAPlayingVideo) {
    vlVideo* v = OpenVideo(1, Clip(30, 0));
    Ok("PlayVideo", {1, 8, 4});
    Run(v->engine, 20);
    const int shown = FrameOf(Pixel(10, 6));
    ASSERT_GE(shown, 0);
    // The video covers x 8 to 23 and y 4 to 11. The plot at 10,6 and the box fall inside it, the
    // plot at 2,2 falls outside, and the line crosses it and comes out on the right.
    Ok("Plot", {10, 6, 0xFF0000});
    Ok("Plot", {2, 2, 0xFF0000});
    Ok("Line", {0, 7, 40, 7, 0x00FF00});
    Ok("Box", {12, 5, 4, 4, 0x0000FF});
    // FrameOf gives -1 for a colour whose blue byte is not 0xFF, so a red or green point drawn
    // over the video would not match the frame.
    EXPECT_EQ(FrameOf(Pixel(10, 6)), shown);
    EXPECT_EQ(FrameOf(Pixel(20, 7)), shown);
    EXPECT_EQ(FrameOf(Pixel(13, 6)), shown);
    // Beside it the drawing shows.
    EXPECT_EQ(Pixel(2, 2), 0xFF0000u);
    EXPECT_EQ(Pixel(30, 7), 0x00FF00u);
    // The points a video covers, playing, paused and ended.
    EXPECT_EQ(VideoAtPoint(display, 8, 4), 1);
    EXPECT_EQ(VideoAtPoint(display, 23, 11), 1);
    // The right and bottom edges are exclusive: 8 + 16 = 24 and 4 + 8 = 12 are the first points
    // outside.
    EXPECT_EQ(VideoAtPoint(display, 24, 11), 0);
    EXPECT_EQ(VideoAtPoint(display, 8, 12), 0);
    WhileClockRuns(v->engine, [&] { Ok("PauseVideo", {1}); });
    EXPECT_EQ(VideoAtPoint(display, 8, 4), 1);
    Ok("ResumeVideo", {1});
    // The 30 pictures last about 2344 ms, so this reaches the end. An ended video keeps its area
    // until StopVideo.
    Run(v->engine, 2500);
    ASSERT_EQ(VideoState(v), kVideoEnded);
    EXPECT_EQ(VideoAtPoint(display, 8, 4), 1);
    Ok("StopVideo", {1});
    EXPECT_EQ(VideoAtPoint(display, 8, 4), 0);
}

TEST_F(VideoLibTest, VideosFollowADisplaysScale) {
    Ok("CreateDisplay",
       {2, vltest::Table{{"width", 64}, {"height", 48}, {"scalemode", 1}, {"scalewidth", 128}, {"scaleheight", 96}}});
    Ok("OpenDisplay", {2});
    vlDisplay* d = Display(2);
    ASSERT_DOUBLE_EQ(d->scaleFactorX, 2.0);
    vlVideo* v = OpenVideo(1, Clip(60, 0));
    Ok("PlayVideo", {1, 5, 3});
    vlVideoEngine* e = VideoEngineOf(v->engine);
    // Position and size are both scaled from the values given to PlayVideo and cut to whole
    // pixels. At factor 2, position 5,3 and size 16 x 8 become 10,6 and 32 x 16.
    const auto expect = [&](double fx, double fy) {
        EXPECT_EQ(e->x, int32_t(5 * fx));
        EXPECT_EQ(e->y, int32_t(3 * fy));
        EXPECT_EQ(e->outputWidth, int32_t(16 * fx));
        EXPECT_EQ(e->outputHeight, int32_t(8 * fy));
    };
    expect(2.0, 2.0);
    Run(v->engine, 20);
    // The window keeps its width of 128 while the display shrinks to 32, so the horizontal factor
    // rises to 128 / 32 = 4.
    WhileClockRuns(v->engine, [&] { Ok("ChangeDisplaySize", {32, 32}); }, 20);
    expect(d->scaleFactorX, d->scaleFactorY);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 4.0);
    // A user resize of the window.
    WhileClockRuns(v->engine, [&] { ASSERT_EQ(ResizeDisplayCore(vm, d, 0, 0, 96, 64, 0, d->smoothScale, 0, 0), 0); }, 20);
    expect(d->scaleFactorX, d->scaleFactorY);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 3.0);
    // Position and size set while it plays follow the scale too.
    WhileClockRuns(v->engine, [&] { Ok("SetVideoSize", {1, 8, 4}); }, 20);
    // The new width of 8 times the current factor of 3.
    EXPECT_EQ(e->outputWidth, 24);
    Ok("StopVideo", {1});
    Ok("SelectDisplay", {1});
}

TEST_F(VideoLibTest, AnotherBGPicStopsTheDisplaysVideos) {
    Ok("CreateBGPic", {2, 64, 48, 0x123456});
    vlVideo* v = OpenVideo(1, Clip(30, 0));
    Ok("PlayVideo", {1, 8, 4});
    Run(v->engine, 20);
    ASSERT_GE(FrameOf(Pixel(8, 4)), 0);
    // Replacing the picture must stop the video, detach it from the display and leave none of its
    // pixels behind, which the last check reads from the new background colour.
    Ok("DisplayBGPic", {2});
    EXPECT_EQ(VideoState(v), kVideoStopped);
    EXPECT_EQ(v->display, nullptr);
    EXPECT_EQ(IsVideoOnDisplay(display), 0);
    EXPECT_EQ(Pixel(8, 4), 0x123456u);
}

TEST_F(VideoLibTest, ShutDownStopsAndFreesEveryVideo) {
    vlVideo* playing = OpenVideo(1, Clip(30, 800));
    vlVideo* paused = OpenVideo(2, Clip(30, 0), "two.cdxl");
    vlVideo* ended = OpenVideo(3, Clip(2, 0), "three.cdxl");
    // The short clip is played to its end first, so the 400 ms this takes do not use up the other
    // two videos.
    Ok("PlayVideo", {3, 40, 0});
    Run(ended->engine, 400);
    ASSERT_EQ(VideoState(ended), kVideoEnded);
    Ok("PlayVideo", {1, 0, 0});
    Ok("PlayVideo", {2, 0, 20});
    Run(playing->engine, 30);
    WhileClockRuns(paused->engine, [&] { Ok("PauseVideo", {2}); });
    StopAllVideos(vm);
    // Stopping leaves the video objects in place, so they can still be read here. After
    // FreeAllVideos the pointers are dead and just the list is examined.
    for (vlVideo* v : {playing, paused, ended}) {
        EXPECT_EQ(VideoState(v), kVideoStopped);
        EXPECT_EQ(v->display, nullptr);
    }
    FreeAllVideos(vm);
    EXPECT_EQ(FirstVideo(), nullptr);
}

}  // namespace
