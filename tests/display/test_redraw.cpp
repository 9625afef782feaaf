// The whole-display redraw, the window update and the display's alpha
// channel.

#include "displaylib_fixture.h"

namespace {

using vltest::Table;

TEST_F(DisplayLibTest, RedrawHonoursASuspendedRefresh) {
    Ok("CreateDisplay", {1, Table{{"width", 16}, {"height", 8}, {"color", 0x000080}}});
    Ok("OpenDisplay", {1});
    vlDisplay* d = Display(1);
    // The fill goes into the background copy only, so from here on the copy is red while the
    // window still shows navy, and the window's pixel tells whether a redraw took place.
    RectFill(d->backgroundCopy, 0, 0, 16, 8, 0xFF0000);
    d->refreshSuspended = 1;
    RedrawDisplay(vm, d, 0);
    EXPECT_EQ(WindowPixel(d, 3, 3), 0x000080u);
    // UPD_FORCE draws in spite of the suspension, which is still set here.
    RedrawDisplay(vm, d, UPD_FORCE);
    EXPECT_EQ(WindowPixel(d, 3, 3), 0xFF0000u);
}

TEST_F(DisplayLibTest, AnAutoScaledDisplayIsShownAtItsScaleSize) {
    Ok("CreateDisplay", {1, Table{{"width", 4}, {"height", 2}, {"color", 0x00FF00}, {"scalemode", 1},
                                  {"scalewidth", "200%"}, {"scaleheight", 8}}});
    vlDisplay* d = Display(1);
    // A width of 4 at 200% gives 8, while the height is given outright as 8 for a picture 2 high,
    // so the axes scale by 2 and by 4.
    EXPECT_EQ(d->width, 8);  // the window's size
    EXPECT_EQ(d->height, 8);
    EXPECT_EQ(d->bgpic->secondWidth, 4);
    Ok("OpenDisplay", {1});
    EXPECT_EQ(d->window->window->width(), 8);
    EXPECT_EQ(WindowPixel(d, 7, 7), 0x00FF00u);
}

TEST_F(DisplayLibTest, BorderStripsAreCleared) {
    Ok("CreateDisplay", {1, Table{{"width", 16}, {"height", 8}, {"color", 0xFFFFFF}}});
    Ok("OpenDisplay", {1});
    vlDisplay* d = Display(1);
    // Columns 0 and 1 and row 7 of the 16 x 8 window are to turn black. Each pair of checks reads
    // the inner edge of a strip and the first pixel beyond it.
    d->stripLeft = 2;
    d->stripBottom = 1;
    ClearDisplayBorders(d);
    EXPECT_EQ(WindowPixel(d, 1, 0), 0u);
    EXPECT_EQ(WindowPixel(d, 2, 0), 0xFFFFFFu);
    EXPECT_EQ(WindowPixel(d, 15, 7), 0u);
    EXPECT_EQ(WindowPixel(d, 15, 6), 0xFFFFFFu);
}

TEST_F(DisplayLibTest, AlphaIntoTheBytesOfEachFormat) {
    vlBGPic* b = MakeBGPic(5, 2, 1, 0);
    vlPlane* alpha = AllocAlphaBitMap(2, 1, 1);
    alpha->memory[0] = 0x11;
    alpha->memory[1] = 0x22;
    b->displayed.alpha = alpha;
    vlDisplay d{};
    InitDisplayDefaults(&d);
    d.bgpic = b;
    // The alpha byte's place in each 32-bit format.
    const struct {
        vlPixelFormat format;
        int at;
    } cases[] = {{PIXFMT_ARGB32, 0}, {PIXFMT_ABGR32, 0}, {PIXFMT_BGRA32, 3}, {PIXFMT_RGBA32, 3}};
    // The format is a global, so it is kept here and put back for the tests that follow.
    const vlPixelFormat before = vlBitmaps.format;
    for (const auto& c : cases) {
        vlBitmaps.format = c.format;
        vlBitMap* bitmap = AllocVLBitMapPlain(2, 1);
        ASSERT_NE(bitmap, nullptr);
        std::memset(bitmap->storage, 0, size_t(bitmap->rowLength) * 4);
        CopyDisplayAlphaToBitmap(&d, bitmap);
        const auto* bytes = static_cast<const uint8_t*>(bitmap->storage);
        for (int i = 0; i < 4; i++) EXPECT_EQ(bytes[i], i == c.at ? 0x11 : 0) << c.format << " byte " << i;
        // The second pixel starts at byte 4, so its alpha lies at byte 4 for ARGB and at byte 7
        // for BGRA.
        EXPECT_EQ(bytes[4 + c.at], 0x22) << c.format;
        FreeVLBitMap(bitmap);
    }
    vlBitmaps.format = before;
    // A bitmap of another depth is left alone.
    vlBitmaps.format = PIXFMT_RGB16;
    // The pixel size changes along with the format, since the clearing below counts on two bytes
    // for each pixel.
    vlBitmaps.bytesPerPixel = 2;
    vlBitMap* small = AllocVLBitMapPlain(2, 1);
    std::memset(small->storage, 0, size_t(small->rowLength) * 2);
    CopyDisplayAlphaToBitmap(&d, small);
    EXPECT_EQ(static_cast<const uint8_t*>(small->storage)[1], 0);
    FreeVLBitMap(small);
    vlBitmaps.format = before;
    vlBitmaps.bytesPerPixel = 4;
}

}  // namespace
