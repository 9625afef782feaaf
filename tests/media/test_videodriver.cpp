// What a video driver hands back with a picture is held to the engine's
// buffers (tests/plugins/testplugins/testvideo.cpp): an RGB pitch wider
// than the buffer's rows, plane 0 left NULL, a YUV plane left NULL, a YUV
// pitch shorter than a row (its plane no longer than that pitch's rows). Such a
// picture is refused as a failed decode on every road that decodes one:
// playing, the seek of a paused video and the grab.
#include "media/tv_fixture.h"
#include "media/videograb.h"

namespace {

class DriverPictureTest : public TvVideoTest {};

TEST_F(DriverPictureTest, APictureOutsideTheBuffersIsRefusedOnEveryRoad) {
    struct Case {
        const char* what;
        uint32_t flags;  // bit 0 YUV, bits 2-3 the driver's fault
        bool shown;
    };
    const Case cases[] = {
        {"RGB, as it should be", 0, true},
        {"RGB, a pitch of width + 200 words", 1u << 2, false},
        {"RGB, plane 0 NULL", 2u << 2, false},
        {"YUV, as it should be", 1, true},
        {"YUV, a chroma plane NULL", 1 | 3u << 2, false},
        {"YUV, a luma pitch of half a row", 1 | 1u << 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vlVideoHandle* v = OpenTv({Picture(1, 0.0), Picture(2, 0.05), Picture(3, 0.1), Picture(4, 0.15)}, 0.05, 0, 0, c.flags);
        ASSERT_NE(v, nullptr);
        const uint32_t before = Pixel(8, 4);
        ASSERT_EQ(Play(v), 0);
        Run(v, 120);
        EXPECT_EQ(Pixel(8, 4) != before, c.shown);
        // A paused video's seek decodes the picture there at once.
        WhileClockRuns(v, [&] { VideoPause(v); });
        VideoSeek(v, 100);
        EXPECT_EQ(Pixel(8, 4) != before, c.shown);
        VideoStop(v, display);
        const uint32_t* pixels = nullptr;
        int32_t w = 0, hgt = 0, row = 0;
        EXPECT_EQ(VideoGrabFrame(v, 1, VL_GRAB_FRAME, 0, &pixels, &w, &hgt, &row), c.shown ? 0 : ERR_VIDEOFRAME);
    }
}

}  // namespace
