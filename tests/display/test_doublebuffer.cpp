// Double buffering: what Flip copies and shows (damage rectangles, the
// whole buffer, an auto-scaled display), its frame wait, the end that keeps
// the last frame, and the refusals of BeginDoubleBuffer.

#include <fstream>
#include <functional>
#include <iterator>

#include "display/asyncdraw.h"
#include "display/damage.h"
#include "display/doublebuffer.h"
#include "display/imagesave.h"
#include "image/brush_fixture.h"
#include "pixel/path.h"
#include "platform/winoutput.h"
#include "support/bmpfile.h"

namespace {

using vlhost::HostClearPresentLog;
using vlhost::HostPresentAll;
using vlhost::HostPresentLog;

constexpr uint32_t kNavy = 0x000080, kRed = 0xFF0000;

// The rectangles the window update copied, as {sx, sy, dx, dy, w, h}: a
// satellite hears of every blit into the window.
struct BlitLog {
    std::vector<std::vector<int32_t>> blits;
    static void Record(vlSatellite*, int32_t op, const void* message, void* user, const void*) {
        if (op != VL_SAT_BLIT) return;
        auto* m = static_cast<const vlSatBlitMessage*>(message);
        static_cast<BlitLog*>(user)->blits.push_back({m->sx, m->sy, m->dx, m->dy, m->width, m->height});
    }
};

class DoubleBufferTest : public BrushTest {
protected:
    void TearDown() override {
        VideoOnDisplayHook = nullptr;
        for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) d->satellites = nullptr;
        BrushTest::TearDown();
    }

    // An open current display of w x h in navy, with a satellite logging
    // its window blits, and red brush 1 of 4 x 4.
    vlDisplay* Start(int32_t w, int32_t h, vltest::Table extra = {}, int32_t number = 1) {
        vlDisplay* d = OpenCurrent(w, h, kNavy, extra, number);
        satellite = {nullptr, BlitLog::Record, &log, 0};
        d->satellites = &satellite;
        Ok("CreateBrush", {1, 4, 4, kRed});
        return d;
    }
    // Flip without waiting, and what it copied to the window.
    std::vector<std::vector<int32_t>> Flip0() {
        log.blits.clear();
        Ok("Flip", {0});
        return log.blits;
    }

    BlitLog log;
    vlSatellite satellite{};
};

TEST_F(DoubleBufferTest, FlipShowsOnlyTheMergedDamage) {
    vlDisplay* d = Start(64, 48);
    Ok("BeginDoubleBuffer");
    EXPECT_EQ(d->outputKind, VL_OUTPUT_BRUSH);
    EXPECT_EQ(CurrentBGPic, d->doubleBufferBGPic);
    EXPECT_EQ(d->outputBitmap, d->doubleBufferBitmap);
    EXPECT_EQ(CurrentBGPic->secondWidth, 64);

    Ok("DisplayBrush", {1, 2, 2});
    Ok("DisplayBrush", {1, 6, 2});  // touches the first: one rectangle
    Ok("DisplayBrush", {1, 30, 30});
    // Drawn into the buffer: the window still shows the old picture.
    EXPECT_EQ(WindowPixel(d, 3, 3), kNavy);
    // A change the drawing code did not record is not shown.
    RectFill(d->doubleBufferBitmap, 50, 10, 2, 2, kRed);
    HostPresentAll();
    HostClearPresentLog();

    EXPECT_EQ(Flip0(), (std::vector<std::vector<int32_t>>{{2, 2, 2, 2, 8, 4}, {30, 30, 30, 30, 4, 4}}));
    EXPECT_EQ(d->damageCount, 0);
    EXPECT_EQ(WindowPixel(d, 9, 5), kRed);
    EXPECT_EQ(WindowPixel(d, 33, 33), kRed);
    EXPECT_EQ(WindowPixel(d, 20, 20), kNavy);
    EXPECT_EQ(WindowPixel(d, 50, 10), kNavy);
    HostPresentAll();
    ASSERT_EQ(HostPresentLog().size(), 1u);

    // Nothing drawn since: nothing copied, nothing uploaded.
    HostClearPresentLog();
    EXPECT_TRUE(Flip0().empty());
    HostPresentAll();
    EXPECT_TRUE(HostPresentLog().empty());
    Ok("EndDoubleBuffer");
}

TEST_F(DoubleBufferTest, AFullDamageListFlipsTheWholeBuffer) {
    vlDisplay* d = Start(64, 48);
    Ok("CreateBrush", {2, 64, 48, kRed});
    const std::vector<std::vector<int32_t>> whole{{0, 0, 0, 0, 64, 48}};
    Ok("BeginDoubleBuffer");
    // 1024 rectangles between two flips.
    for (int i = 0; i < VL_DAMAGE_CAPACITY; i++) AddDamageRect(d, (i % 32) * 2, (i / 32) * 2, 1, 1);
    EXPECT_TRUE(DamageListFull(d));
    EXPECT_EQ(Flip0(), whole);
    // One rectangle covering the BGPic; the brush drawn after it is not
    // recorded on its own.
    Ok("DisplayBrush", {2, 0, 0});
    Ok("DisplayBrush", {1, 10, 10});
    EXPECT_EQ(Flip0(), whole);
    EXPECT_EQ(WindowPixel(d, 63, 47), kRed);
    Ok("EndDoubleBuffer");
}

// Every pixel of a whole flip reaches the window and the work bitmap, at a
// width whose rows do not start on any boundary, on both pixel paths; a
// later flip of a small rectangle shows it over the whole frame kept.
TEST_F(DoubleBufferTest, AWholeFlipCopiesEveryPixel) {
    constexpr int32_t w = 77, h = 45;
    vlDisplay* d = Start(w, h);
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PixelSetPath(path);
        Ok("BeginDoubleBuffer");
        std::vector<uint32_t> frame(size_t(w) * h);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                frame[size_t(y) * w + x] = next() & 0xFFFFFF;
                WriteVLPixel(d->doubleBufferBitmap, x, y, frame[size_t(y) * w + x], 0);
            }
        }
        AddDamageRect(d, 0, 0, w, h);
        Flip0();
        // The frame as drawn; after the second flip with the brush drawn
        // over it (the buffer itself may hold an older frame until it is
        // drawn into again).
        auto expectShown = [&](const char* when) {
            for (int32_t y = 0; y < h; y++) {
                for (int32_t x = 0; x < w; x++) {
                    const uint32_t want = frame[size_t(y) * w + x];
                    ASSERT_EQ(WindowPixel(d, x, y), want) << when << " at " << x << ", " << y;
                    ASSERT_EQ(Pixel(d->workBitmap, x, y) & 0xFFFFFF, want) << when << " at " << x << ", " << y;
                }
            }
        };
        expectShown("whole");
        Ok("DisplayBrush", {1, 40, 20});
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) frame[size_t(y) * w + x] = Pixel(d->doubleBufferBitmap, x, y) & 0xFFFFFF;
        }
        Flip0();
        expectShown("rectangle");
        Ok("EndDoubleBuffer");
    }
    PixelSetPath(PixelBestPath());
}

TEST_F(DoubleBufferTest, AnAutoScaledDisplayScalesAndShowsEveryFlipWhole) {
    vlDisplay* d = Start(4, 2, {{"scalemode", 1}, {"scalewidth", "200%"}, {"scaleheight", 8}});
    ASSERT_EQ(d->scaleWidth, 8);
    Ok("CreateBrush", {2, 1, 1, kRed});
    Ok("BeginDoubleBuffer");
    Ok("DisplayBrush", {2, 3, 1});
    const std::vector<std::vector<int32_t>> scaled{{0, 0, 0, 0, 8, 8}};
    EXPECT_EQ(Flip0(), scaled);
    // The pixel (3, 1) covers (6..7, 4..7) of the window; the rest is black.
    EXPECT_EQ(WindowPixel(d, 6, 4), kRed);
    EXPECT_EQ(WindowPixel(d, 7, 7), kRed);
    EXPECT_EQ(WindowPixel(d, 5, 4), 0u);
    EXPECT_EQ(WindowPixel(d, 6, 3), 0u);
    EXPECT_EQ(Flip0(), scaled);  // also with nothing drawn

    // The end keeps the frame in the back buffer the scaled window shows.
    Ok("EndDoubleBuffer");
    EXPECT_EQ(Pixel(d->backBuffer, 3, 1) & 0xFFFFFF, kRed);
    EXPECT_EQ(Pixel(d->backgroundCopy, 3, 1) & 0xFFFFFF, kRed);
}

// A new picture size while double buffering on an auto-scaled display
// gives it a new work bitmap at the scale size: black, like the first, and
// shown so, until the next Flip (the old frame's memory, handed out again,
// showed the old frame and the allocator's pointers).
TEST_F(DoubleBufferTest, ANewPictureSizeShowsABlackWorkBitmapUntilTheNextFlip) {
    vlDisplay* d = Start(4, 2, {{"scalemode", 1}, {"scalewidth", "200%"}, {"scaleheight", 8}});
    Ok("CreateBrush", {2, 4, 2, kRed});
    Ok("BeginDoubleBuffer");
    Ok("DisplayBrush", {2, 0, 0});
    Flip0();
    ASSERT_EQ(WindowPixel(d, 0, 0), kRed);
    for (const vltest::Table& size : {vltest::Table{{"width", 6}, {"height", 3}}, vltest::Table{{"width", 4}}}) {
        Ok("SetDisplayAttributes", {size});
        ASSERT_EQ(d->scaleWidth, 8);
        ASSERT_NE(d->workBitmap, nullptr);
        for (int32_t y = 0; y < 8; y++) {
            for (int32_t x = 0; x < 8; x++) {
                EXPECT_EQ(Pixel(d->workBitmap, x, y) & 0xFFFFFF, 0u) << x << ", " << y;
                EXPECT_EQ(WindowPixel(d, x, y), 0u) << x << ", " << y;
            }
        }
        Ok("DisplayBrush", {2, 0, 0});
        Flip0();
        EXPECT_EQ(WindowPixel(d, 0, 0), kRed);
    }
}

// A whole Flip on an unscaled display leaves the last frame in the work
// bitmap alone (the double buffer holds an older one until it is needed):
// switching to automatic scaling, which gives a new work bitmap, keeps the
// frame, and EndDoubleBuffer makes it the background.
TEST_F(DoubleBufferTest, ScalingAfterAWholeFlipKeepsTheLastFrame) {
    vlDisplay* d = Start(4, 2);
    Ok("BeginDoubleBuffer");
    RectFill(d->doubleBufferBitmap, 0, 0, 4, 2, kRed);
    AddDamageRect(d, 0, 0, 4, 2);
    Flip0();
    Ok("SetDisplayAttributes", {vltest::Table{{"scalemode", 1}, {"scalewidth", 8}, {"scaleheight", 4}}});
    ASSERT_EQ(d->scaleWidth, 8);
    Ok("EndDoubleBuffer");
    for (int32_t y = 0; y < 2; y++) {
        for (int32_t x = 0; x < 4; x++) EXPECT_EQ(Pixel(d->backgroundCopy, x, y) & 0xFFFFFF, kRed) << x << ", " << y;
    }
}

TEST_F(DoubleBufferTest, ASnapshotIsWhatTheDisplayShows) {
    // While double buffering SNAPDISPLAY saves the last Flip (black before
    // the first), never drawing that was not flipped; an auto-scaled
    // display shows it at the scale size, and so does the snapshot.
    Ok("CreateBrush", {2, 1, 1, kRed});
    Ok("CreateBrush", {3, 1, 1, 0x00FF00});
    const struct {
        const char* name;
        vltest::Table scaling;
        bool flipped;
        int32_t w, h;
        int32_t redX0, redY0, redX1, redY1;  // the red square; none when x1 < x0
    } cases[] = {
        {"before the first Flip", {}, false, 4, 2, 0, 0, -1, -1},
        {"drawn after a Flip", {}, true, 4, 2, 3, 1, 3, 1},
        {"auto-scaled, before the first Flip", {{"scalemode", 1}, {"scalewidth", "200%"}, {"scaleheight", 8}}, false,
         8, 8, 0, 0, -1, -1},
        {"auto-scaled, drawn after a Flip", {{"scalemode", 1}, {"scalewidth", "200%"}, {"scaleheight", 8}}, true, 8,
         8, 6, 4, 7, 7},
    };
    int32_t display = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(4, 2, c.scaling, display++);
        Ok("BeginDoubleBuffer");
        Ok("DisplayBrush", {2, 3, 1});
        if (c.flipped) Flip0();
        Ok("DisplayBrush", {3, 0, 0});  // never flipped
        const std::string file = temp.path() + "/snap.bmp";
        Ok("SaveSnapshot", {file, SNAPDISPLAY});
        const std::vector<uint8_t> bmp = vltest::ReadFileBytes(file);
        ASSERT_GE(bmp.size(), 54u);
        ASSERT_EQ(int32_t(vltest::LE32(bmp, 18)), c.w);
        ASSERT_EQ(int32_t(vltest::LE32(bmp, 22)), c.h);
        for (int32_t y = 0; y < c.h; y++)
            for (int32_t x = 0; x < c.w; x++) {
                const bool red = x >= c.redX0 && x <= c.redX1 && y >= c.redY0 && y <= c.redY1;
                EXPECT_EQ(vltest::BMPPixel(bmp, x, y), red ? kRed : 0u) << x << ", " << y;
            }
        Ok("EndDoubleBuffer");
    }
}

TEST_F(DoubleBufferTest, EndKeepsTheLastFrameAsTheBackground) {
    vlDisplay* d = Start(16, 8);
    Ok("BeginDoubleBuffer");
    Ok("DisplayBrush", {1, 0, 0});
    Ok("EndDoubleBuffer");
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(d->outputBitmap, nullptr);
    EXPECT_EQ(d->doubleBuffer, 0u);
    EXPECT_EQ(d->workBitmap, nullptr);
    EXPECT_EQ(d->doubleBufferBitmap, nullptr);
    EXPECT_EQ(CurrentBGPic, d->bgpic);
    // Not shown yet; a redraw of the display shows the frame: the brush on
    // the black buffer.
    EXPECT_EQ(WindowPixel(d, 1, 1), kNavy);
    RedrawDisplay(vm, d, 0);
    EXPECT_EQ(WindowPixel(d, 1, 1), kRed);
    EXPECT_EQ(WindowPixel(d, 10, 5), 0u);

    EXPECT_EQ(h->Call("EndDoubleBuffer").code, ERR_NODOUBLEBUFFER);
    EXPECT_EQ(h->Call("Flip").code, ERR_NODOUBLEBUFFER);
    // A second begin reuses the kept records with fresh black buffers.
    vlBGPic* const canvas = d->doubleBufferBGPic;
    Ok("BeginDoubleBuffer");
    EXPECT_EQ(d->doubleBufferBGPic, canvas);
    EXPECT_EQ(Pixel(d->doubleBufferBitmap, 1, 1) & 0xFFFFFF, 0u);
    Ok("EndDoubleBuffer");
}

TEST_F(DoubleBufferTest, ANewBGPicEndsDoubleBufferingAndTheJobs) {
    vlDisplay* d = Start(16, 8);
    Ok("BeginDoubleBuffer");
    int frees = 0;
    ASSERT_EQ(CreateAsyncDraw(ADF_FX, nullptr, nullptr, nullptr, [](void* user, int32_t) { ++*static_cast<int*>(user); },
                              nullptr, &frees, nullptr),
              0);
    vlBGPic* picture = MakeBGPic(2, 32, 16, kRed);
    Ok("DisplayBGPic", {2});
    EXPECT_EQ(d->bgpic, picture);
    EXPECT_EQ(d->doubleBuffer, 0u);
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(d->workBitmap, nullptr);
    EXPECT_EQ(CurrentBGPic, picture);
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(AsyncDrawList, nullptr);
}

TEST_F(DoubleBufferTest, TheHardwareRequestGivesAPlainBuffer) {
    vlDisplay* d = Start(16, 8);
    Ok("BeginDoubleBuffer", {1});
    EXPECT_EQ(d->doubleBuffer, 1u);
    EXPECT_EQ(d->hardwareDoubleBuffer, 0u);
    Ok("EndDoubleBuffer");
}

TEST_F(DoubleBufferTest, RefusalsChangeNothing) {
    vlDisplay* d = Start(16, 8);
    vlPlane* alpha = Alpha(16, 8, 255);
    vlBGPic selection{};
    struct Case {
        const char* name;
        std::function<void()> set, undo;
        int code;
    };
    const Case cases[] = {
        {"BGPic with alpha", [&] { d->bgpic->second.alpha = alpha; }, [&] { d->bgpic->second.alpha = nullptr; },
         ERR_DBTRANSWIN},
        {"refresh suspended", [&] { Ok("BeginRefresh", {1}); }, [&] { d->refreshSuspended = 0; }, ERR_BEGINREFRESH},
        {"layers on", [&] { d->layersOn = 1; }, [&] { d->layersOn = 0; }, ERR_LAYERSOFF},
        {"a brush selected", [&] { d->outputKind = VL_OUTPUT_BRUSH, d->selectionBGPic = &selection; },
         [&] { d->outputKind = VL_OUTPUT_DISPLAY, d->selectionBGPic = nullptr; }, ERR_SELECTBRUSH},
        {"an anim selected",
         [&] {
             selection.selectedType = VL_OBJ_ANIM;
             d->outputKind = VL_OUTPUT_BRUSH, d->selectionBGPic = &selection;
         },
         [&] { d->outputKind = VL_OUTPUT_DISPLAY, d->selectionBGPic = nullptr; }, ERR_SELECTANIM},
        {"a mask selected", [&] { d->outputKind = VL_OUTPUT_MASK; }, [&] { d->outputKind = VL_OUTPUT_DISPLAY; },
         ERR_SELECTMASK},
        {"an alpha channel selected", [&] { d->outputKind = VL_OUTPUT_ALPHA; },
         [&] { d->outputKind = VL_OUTPUT_DISPLAY; }, ERR_SELECTALPHACHANNEL},
        {"a BGPic selected with its layers", [&] { d->outputKind = VL_OUTPUT_BGPIC; },
         [&] { d->outputKind = VL_OUTPUT_DISPLAY; }, ERR_SELECTBG},
        {"a video attached", [&] { VideoOnDisplayHook = [](vlDisplay*) { return 1; }; },
         [&] { VideoOnDisplayHook = nullptr; }, ERR_VIDATTACHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        const int32_t kind = d->outputKind;
        EXPECT_EQ(h->Call("BeginDoubleBuffer").code, c.code);
        EXPECT_EQ(d->outputKind, kind);
        EXPECT_EQ(d->doubleBuffer, 0u);
        EXPECT_EQ(d->workBitmap, nullptr);
        EXPECT_EQ(d->doubleBufferBitmap, nullptr);
        EXPECT_EQ(CurrentBGPic, d->bgpic);
        c.undo();
    }

    // Twice: the running double buffer stays as it was.
    Ok("BeginDoubleBuffer");
    vlBitMap* const buffer = d->doubleBufferBitmap;
    vlDamageRect* const damage = d->damage;
    AddDamageRect(d, 1, 1, 2, 2);
    EXPECT_EQ(h->Call("BeginDoubleBuffer").code, ERR_ENDDOUBLEBUFFER);
    EXPECT_EQ(d->doubleBufferBitmap, buffer);
    EXPECT_EQ(d->damage, damage);
    EXPECT_EQ(d->damageCount, 1);
    EXPECT_EQ(CurrentBGPic, d->doubleBufferBGPic);
    Ok("EndDoubleBuffer");
}

// The platform on the virtual clock, which a helper thread moves while a
// frame wait is armed.
class DoubleBufferClockTest : public DoubleBufferTest {
protected:
    void SetUp() override {
        vlhost::VirtualClockOn();
        DoubleBufferTest::SetUp();
    }
    void TearDown() override {
        DoubleBufferTest::TearDown();
        vlhost::VirtualClockOff();
    }
    // How long Flip takes on the virtual clock.
    uint64_t TimedFlip(std::initializer_list<vltest::Value> args) {
        return TimeOnVirtualClock([&] { Ok("Flip", args); });
    }
};

TEST_F(DoubleBufferClockTest, FlipWaitsOneFrameUnlessToldNot) {
    Start(16, 8);
    Ok("BeginDoubleBuffer");
    TimedFlip({});
    // Frames of a 60 Hz monitor: one wait, never two (the clock moves in
    // steps, so the wait may overshoot the frame a little).
    const uint64_t took = TimedFlip({});
    EXPECT_GT(took, 0u);
    EXPECT_LT(took, 2 * 16667u);
    EXPECT_EQ(TimedFlip({0}), 0u);
    Ok("EndDoubleBuffer");
}

}  // namespace
