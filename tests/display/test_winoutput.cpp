// Output into display windows and to satellites, and frame pacing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "display_fixture.h"
#include "pixel/blit.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/screen.h"
#include "platform/winoutput.h"

namespace {

using namespace vlhost;

// Colours as the window shows them (its alpha bytes are not shown).
constexpr uint32_t kRed = 0xFF0000u;
constexpr uint32_t kBlack = 0x000000u;

uint32_t Rgb(HostWindow* w, int x, int y) { return w->ReadPixel(x, y) & 0xFFFFFFu; }

// Records what a satellite receives.
struct SatLog {
    std::vector<int32_t> ops;
    std::vector<std::vector<int32_t>> words;  // the message's 32-bit words (blits: positions only)
};

void RecordOutput(vlSatellite*, int32_t op, const void* message, void* user, const void*) {
    auto* log = static_cast<SatLog*>(user);
    log->ops.push_back(op);
    std::vector<int32_t> w;
    if (op == VL_SAT_BLIT) {
        auto* m = static_cast<const vlSatBlitMessage*>(message);
        w = {m->sx, m->sy, m->dx, m->dy, m->width, m->height};
    } else {
        const size_t n = op == VL_SAT_PIXEL ? 3 : 5;
        w.assign(static_cast<const int32_t*>(message), static_cast<const int32_t*>(message) + n);
    }
    log->words.push_back(w);
}

class WindowOutput : public DisplayTest {
protected:
    // A black bitmap with a red 8 x 8 square at (4, 4).
    vlBitMap* RedSquare(int32_t w = 32, int32_t h = 24) {
        vlBitMap* bm = AllocVLBitMapPlain(w, h);
        EXPECT_NE(bm, nullptr);
        RectFill(bm, 0, 0, w, h, 0x000000);
        RectFill(bm, 4, 4, 8, 8, 0xFF0000);
        return bm;
    }
};

TEST_F(WindowOutput, ABlitRedSquareReadsBackAndUploadsOncePerFrame) {
    vlDisplay* d = Open(NewDisplay(1));
    d->contentLeft = 2;  // the picture starts 2 pixels into the window
    vlBitMap* bm = RedSquare();
    HostPresentAll();
    HostClearPresentLog();
    for (int i = 0; i < 5; i++) BlitToDisplay(bm, 0, 0, d, 10 + i, 10, 32, 24, 0, 0, 0);
    FillDisplayRect(d, 0, 0, 2, 2, 0x00FF00);
    HostWindow* w = Win(d);
    EXPECT_EQ(Rgb(w, 2 + 14 + 4, 14), kRed);
    EXPECT_EQ(Rgb(w, 2 + 14 + 11, 21), kRed);
    EXPECT_EQ(Rgb(w, 2 + 14 + 12, 21), kBlack);
    EXPECT_EQ(w->ReadPixel(2, 0), 0xFF00FF00u);

    HostPresentAll();
    HostPresentAll();  // nothing new: no upload
    std::vector<HostPresentRecord> log = HostPresentLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].windowId, w->id());
    FreeVLBitMap(bm);
}

TEST_F(WindowOutput, SatellitesGetEveryOperationUnlessForeignOrKeptOut) {
    vlDisplay* d = Open(NewDisplay(1));
    SatLog plain, foreign;
    vlSatellite second{nullptr, RecordOutput, &foreign, 1};
    vlSatellite first{&second, RecordOutput, &plain, 0};
    d->satellites = &first;
    vlBitMap* bm = RedSquare();

    BlitToDisplay(bm, 1, 2, d, 3, 4, 5, 6, 0, 0, 0);
    FillDisplayRect(d, 1, 2, 3, 4, 0x123456);
    DrawLineDisplay(d, 0, 0, 5, 3, 0xABCDEF);
    WriteDisplayPixel(d, 7, 8, 0x010203);
    BlitToDisplay(bm, 0, 0, d, 0, 0, 4, 4, 0, 0, VL_BLIT_NOSATELLITES);
    EXPECT_EQ(plain.ops, (std::vector<int32_t>{VL_SAT_BLIT, VL_SAT_RECT, VL_SAT_LINE, VL_SAT_PIXEL}));
    EXPECT_EQ(plain.words, (std::vector<std::vector<int32_t>>{{1, 2, 3, 4, 5, 6},
                                                               {1, 2, 3, 4, 0x123456},
                                                               {0, 0, 5, 3, 0xABCDEF},
                                                               {7, 8, 0x010203}}));
    EXPECT_TRUE(foreign.ops.empty());
    // The line reaches its last point.
    EXPECT_EQ(Win(d)->ReadPixel(5, 3), 0xFFABCDEFu);

    // A closed display: no window output, the satellites still hear of it.
    CloseDisplayWindow(d);
    d->state = DISPSTATE_CLOSED;
    plain = {};
    BlitToDisplay(bm, 0, 0, d, 0, 0, 8, 8, 0, 0, 0);
    EXPECT_EQ(plain.ops, std::vector<int32_t>{VL_SAT_BLIT});
    d->satellites = nullptr;
    FreeVLBitMap(bm);
}

TEST_F(WindowOutput, AScaledRefreshLandsAtThePictureOrigin) {
    vlDisplay* d = Open(NewDisplay(1));
    vlBitMap* bm = RedSquare(16, 16);
    // The red square (4..11) doubled: 8..23.
    BlitToDisplay(bm, 0, 0, d, 30, 30, 16, 16, 32, 32, 0);
    EXPECT_EQ(Rgb(Win(d), 7, 7), kBlack);
    EXPECT_EQ(Rgb(Win(d), 8, 8), kRed);
    EXPECT_EQ(Rgb(Win(d), 23, 23), kRed);
    EXPECT_EQ(Rgb(Win(d), 24, 24), kBlack);
    // Another size replaces the cache.
    BlitToDisplay(bm, 0, 0, d, 0, 0, 16, 16, 8, 8, 0);
    EXPECT_EQ(Rgb(Win(d), 2, 2), kRed);
    EXPECT_EQ(Rgb(Win(d), 1, 1), kBlack);
    FreeVLBitMap(bm);
}

// The pixels a satellite receives with a blit, row after row.
struct SatPixels {
    std::vector<uint8_t> bytes;
    int32_t width = 0, height = 0, format = -1;
};
void RecordPixels(vlSatellite*, int32_t op, const void* message, void* user, const void*) {
    if (op != VL_SAT_BLIT) return;
    auto* m = static_cast<const vlSatBlitMessage*>(message);
    auto* out = static_cast<SatPixels*>(user);
    const int bpp = PixelFormatBytes(static_cast<vlPixelFormat>(m->pixelFormat));
    out->bytes.clear();
    for (int32_t y = 0; y < m->height; ++y) {
        const auto* row = static_cast<const uint8_t*>(m->storage) + (static_cast<size_t>(m->sy + y) * m->rowLength + m->sx) * bpp;
        out->bytes.insert(out->bytes.end(), row, row + static_cast<size_t>(m->width) * bpp);
    }
    out->width = m->width, out->height = m->height, out->format = m->pixelFormat;
}

TEST_F(WindowOutput, AScaledRefreshIsTheEnginesScalingInEverySoftwareDepth) {
    const vlBitmapState saved = vlBitmaps;
    for (vlPixelFormat f : {PIXFMT_RGB16PC, PIXFMT_BGR15, PIXFMT_RGB24, PIXFMT_BGRA32, PIXFMT_ABGR32}) {
        vlBitmaps.format = vlBitmaps.conversionFormat = f;
        vlBitmaps.bytesPerPixel = PixelFormatBytes(f);
        const int bpp = vlBitmaps.bytesPerPixel;
        vlBitMap* bm = AllocVLBitMapPlain(21, 13);
        ASSERT_NE(bm, nullptr);
        auto* pixels = static_cast<uint8_t*>(bm->storage);
        for (size_t i = 0; i < static_cast<size_t>(bm->rowLength) * 13 * bpp; ++i) pixels[i] = static_cast<uint8_t>(i * 37 + i / 7);
        // A closed display's satellites still get the scaled picture.
        vlDisplay* d = NewDisplay(static_cast<int32_t>(f) + 2);
        SatPixels got;
        vlSatellite sat{nullptr, RecordPixels, &got, 0};
        d->satellites = &sat;
        for (uint32_t mode : {0u, 1u}) {
            d->scaleMode = mode;
            // The source's top-left 17 x 11 to 40 x 25.
            BlitToDisplay(bm, 3, 2, d, 5, 5, 17, 11, 40, 25, 0);
            std::vector<uint8_t> want(static_cast<size_t>(40) * 25 * bpp);
            std::vector<int32_t> tables[4];
            for (auto& t : tables) t.resize(41);
            vlScaleParams p = {};
            p.src = pixels, p.dst = want.data();
            p.srcWidth = 17, p.srcHeight = 11, p.dstWidth = 40, p.dstHeight = 25;
            p.srcRowLength = bm->rowLength, p.dstRowLength = 40;
            p.smooth = static_cast<int32_t>(mode), p.format = f, p.bytesPerPixel = bpp;
            p.colFrac = tables[0].data(), p.colStep = tables[1].data(), p.rowFrac = tables[2].data(), p.rowStep = tables[3].data();
            ScalePixels(&p);
            EXPECT_EQ(got.width, 40);
            EXPECT_EQ(got.height, 25);
            EXPECT_EQ(got.format, f);
            EXPECT_EQ(got.bytes, want) << "format " << f << " mode " << mode;
        }
        d->satellites = nullptr;
        FreeVLBitMap(bm);
        FreeScaledOutputCache();
    }
    vlBitmaps = saved;

    // Into a window (32 bits): the same picture at the content origin.
    vlDisplay* d = Open(NewDisplay(1));
    d->scaleMode = 1;
    vlBitMap* bm = RedSquare(16, 16);
    BlitToDisplay(bm, 0, 0, d, 0, 0, 16, 16, 24, 24, 0);
    EXPECT_EQ(Rgb(Win(d), 12, 12), kRed);
    EXPECT_EQ(Rgb(Win(d), 1, 1), kBlack);
    // Smoothing mixes the square's edge with the black around it.
    const uint32_t edge = Rgb(Win(d), 5, 12);
    EXPECT_GT(edge >> 16, 0u);
    EXPECT_LT(edge >> 16, 255u);
    FreeVLBitMap(bm);
}

// Runs WaitFrameSync on the main task while another thread moves the
// virtual clock in 100 us steps whenever a wait is armed; returns the time
// it took in us.
uint64_t TimedFrameSync(vlDisplay* d) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done.load()) {
            if (TimerPendingCount() > 0)
                VirtualClockAdvance(100);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    const uint64_t start = NowUs();
    WaitFrameSync(nullptr, d);
    const uint64_t took = NowUs() - start;
    done.store(true);
    clock.join();
    return took;
}

TEST_F(WindowOutput, FrameSyncPacesAtTheLimitOnTheVirtualClock) {
    vlDisplay* d = Open(NewDisplay(1));
    struct Case {
        const char* name;
        bool limit;
        int32_t rate;
        uint64_t sinceLastUs;
        uint64_t minUs, maxUs;
    };
    const Case cases[] = {
        // 25 frames a second on a 60 Hz monitor, called 10 ms after the
        // last frame: the vertical blank, then until 40 ms have passed.
        {"limit below the monitor", true, 25, 10000, 30000, 30300},
        // Above the monitor's rate no vertical blank is waited for.
        {"limit above the monitor", true, 125, 0, 8000, 8300},
        // Without the limit only the vertical blank.
        {"no limit", false, 25, 0, 0, 17000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vlPlatform.fpsLimit = c.limit;
        d->window->refreshRate = c.rate;
        d->window->monitorRefreshRate = 60;
        d->window->lastFrameUs = NowUs();
        VirtualClockAdvance(c.sinceLastUs);
        const uint64_t took = TimedFrameSync(d);
        EXPECT_GE(took, c.minUs);
        EXPECT_LE(took, c.maxUs);
    }
}

TEST_F(WindowOutput, GrabsReadOnlyThePlayersWindows) {
    HostHeadlessConfig cfg = HostHeadlessSettings();
    vlDisplay* d = NewDisplay(1, DISPF_BORDERLESS);
    d->x = 100;
    d->y = 50;
    Open(d);
    FillDisplayRect(d, 0, 0, 64, 48, 0xFF0000);
    vlBitMap* grab = GrabScreenBitMap(98, 48, 8, 8, 0, nullptr);
    ASSERT_NE(grab, nullptr);
    vlBitMapLock lock{};
    ASSERT_TRUE(LockVLBitMap(grab, &lock));
    auto* px = static_cast<uint32_t*>(lock.base);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0u);                            // no window of ours there
    EXPECT_EQ(px[2 * lock.rowLength + 2] & 0xFFFFFF, 0xFF0000u);  // the display's first pixel
    UnLockVLBitMap(&lock);
    FreeVLBitMap(grab);
    // Past the screen's edge no window of ours is there: black.
    grab = GrabScreenBitMap(cfg.screenWidth - 4, 0, 8, 8, 0, nullptr);
    ASSERT_NE(grab, nullptr);
    ASSERT_TRUE(LockVLBitMap(grab, &lock));
    px = static_cast<uint32_t*>(lock.base);
    EXPECT_EQ(px[6] & 0xFFFFFF, 0u);
    UnLockVLBitMap(&lock);
    FreeVLBitMap(grab);
    // A screen that does not exist: nothing.
    EXPECT_EQ(GrabScreenBitMap(0, 0, 8, 8, 0, "NOSUCH.1"), nullptr);
}

}  // namespace

namespace {

// A 40 x 30 bitmap in the software format whose every pixel differs.
vlBitMap* Gradient() {
    vlBitMap* bm = AllocVLBitMapPlain(40, 30);
    if (bm == nullptr) return nullptr;
    for (int32_t y = 0; y < 30; y++)
        for (int32_t x = 0; x < 40; x++) RectFill(bm, x, y, 1, 1, uint32_t(x * 6) << 16 | uint32_t(y * 8) << 8 | 0x40);
    return bm;
}

// The window's pixels and the satellites' messages that refresh() leaves
// on a display first filled green.
template <typename F>
std::pair<std::vector<uint32_t>, std::vector<std::vector<int32_t>>> ShownAfter(vlDisplay* d, F refresh) {
    HostWindow* w = d->window->window;
    SatLog log;
    vlSatellite sat{nullptr, RecordOutput, &log, 0};
    d->satellites = &sat;
    FillDisplayRect(d, -1, 0, 65, 48, 0x00FF00);
    log = {};
    refresh();
    d->satellites = nullptr;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < w->height(); y++)
        for (int x = 0; x < w->width(); x++) pixels.push_back(Rgb(w, x, y));
    return {pixels, log.words};
}

// Bitmaps in 2-, 3- and 4-byte formats reach the window as the same
// colours: each lock is read in its own format.
TEST_F(WindowOutput, BlitsReadTheSourceInItsOwnFormat) {
    vlDisplay* d = Open(NewDisplay(1));
    d->contentLeft = 1;
    for (const vlPixelFormat format :
         {PIXFMT_BGRA32, PIXFMT_ARGB32, PIXFMT_RGBA32, PIXFMT_RGB24, PIXFMT_BGR24, PIXFMT_RGB16, PIXFMT_BGR15PC}) {
        SCOPED_TRACE(format);
        SetSoftwareBitmaps(2);
        ASSERT_EQ(SetSoftwareFormatFromScreen(format + 1), 0);
        // A red square at (4, 4) and a blue pixel at the bottom-right corner
        // on black, in colours that every format holds.
        vlBitMap* bm = AllocVLBitMapPlain(40, 30);
        ASSERT_NE(bm, nullptr);
        ASSERT_EQ(bm->format, format);
        RectFill(bm, 0, 0, 40, 30, 0x000000);
        RectFill(bm, 4, 4, 8, 8, 0xF80000);
        RectFill(bm, 39, 29, 1, 1, 0x0000F8);
        FillDisplayRect(d, -1, 0, 65, 48, 0x00FF00);
        BlitToDisplay(bm, 0, 0, d, 2, 3, 40, 30, 0, 0, 0);
        HostWindow* w = Win(d);
        EXPECT_EQ(Rgb(w, 1 + 2 + 4, 3 + 4), 0xF80000u);
        EXPECT_EQ(Rgb(w, 1 + 2 + 11, 3 + 11), 0xF80000u);
        EXPECT_EQ(Rgb(w, 1 + 2 + 12, 3 + 11), kBlack);
        EXPECT_EQ(Rgb(w, 1 + 2 + 39, 3 + 29), 0x0000F8u);
        EXPECT_EQ(Rgb(w, 1 + 2 + 40, 3 + 29), 0x00FF00u);
        EXPECT_EQ(Rgb(w, 1 + 1, 3 + 4), 0x00FF00u);
        // A part cut by the window's edges.
        FillDisplayRect(d, -1, 0, 65, 48, 0x00FF00);
        BlitToDisplay(bm, 0, 0, d, -5, 40, 40, 30, 0, 0, 0);
        EXPECT_EQ(Rgb(w, 0, 44), 0xF80000u);  // column 4 of the source
        EXPECT_EQ(Rgb(w, 0, 39), 0x00FF00u);
        EXPECT_EQ(Rgb(w, 7, 47), 0xF80000u);
        EXPECT_EQ(Rgb(w, 8, 47), kBlack);
        FreeVLBitMap(bm);
        SetSoftwareBitmaps(0);
        SetSoftwareFormatFromScreen(0);
    }
}

// A refresh of many rectangles leaves the window and tells the satellites
// what refreshing each rectangle in turn does: rectangles cut by the
// window's edges, one starting outside the source, an empty one, two that
// overlap, in the window's own format and in another.
TEST_F(WindowOutput, ARefreshOfManyRectanglesIsEachRectangleInTurn) {
    vlDisplay* d = Open(NewDisplay(1));
    d->contentLeft = 1;
    const vlBlitRect rects[] = {{0, 0, 2, 3, 5, 30},  {6, 1, 8, 3, 1, 29},   {10, 2, 60, 40, 9, 9},
                                {3, 3, -2, 0, 4, 4},  {45, 0, 0, 0, 4, 4},   {1, 1, 20, 20, 0, 5},
                                {4, 4, 30, 10, 8, 8}, {20, 20, 34, 14, 6, 6}};
    for (const vlPixelFormat format : {PIXFMT_BGRA32, PIXFMT_RGB24}) {
        SCOPED_TRACE(format);
        SetSoftwareBitmaps(2);
        ASSERT_EQ(SetSoftwareFormatFromScreen(format + 1), 0);
        vlBitMap* bm = Gradient();
        ASSERT_NE(bm, nullptr);
        const auto one = ShownAfter(d, [&] {
            for (const vlBlitRect& r : rects)
                BlitToDisplay(bm, r.srcX, r.srcY, d, r.dstX, r.dstY, r.width, r.height, 0, 0, 0);
        });
        const auto all = ShownAfter(d, [&] { BlitRectsToDisplay(bm, rects, int32_t(std::size(rects)), d, 0); });
        EXPECT_EQ(all.first, one.first);
        EXPECT_EQ(all.second, one.second);
        EXPECT_EQ(one.second.size(), 6u);  // the empty one and the one outside the source are left out
        // A long list (copied whole at once): columns side by side over a
        // band of rows, with the rectangles above among them.
        std::vector<vlBlitRect> many;
        for (int32_t i = 0; i < 150; i++) {
            if (i % 19 == 0) many.push_back(rects[(i / 19) % std::size(rects)]);
            many.push_back({i % 40, (i * 7) % 30, i % 60 - 1, 5 + (i / 60) * 10, 1 + i % 2, 9});
        }
        const auto oneByOne = ShownAfter(d, [&] {
            for (const vlBlitRect& r : many)
                BlitToDisplay(bm, r.srcX, r.srcY, d, r.dstX, r.dstY, r.width, r.height, 0, 0, 0);
        });
        const auto whole = ShownAfter(d, [&] { BlitRectsToDisplay(bm, many.data(), int32_t(many.size()), d, 0); });
        EXPECT_EQ(whole.first, oneByOne.first);
        EXPECT_EQ(whole.second, oneByOne.second);
        FreeVLBitMap(bm);
        SetSoftwareBitmaps(0);
        SetSoftwareFormatFromScreen(0);
    }
}

// Drawing a rectangle's rows straight into the window between
// OpenWindowRows and CloseWindowRows leaves the window and tells the
// satellites what the refresh of that rectangle does; where the refresh
// would not copy it whole into the window (cut by the window's edges,
// outside the source, another format) Open declines.
TEST_F(WindowOutput, WindowRowsAreTheRefreshOfTheirRectangle) {
    vlDisplay* d = Open(NewDisplay(1));
    d->contentLeft = 1;
    const struct {
        vlBlitRect r;
        bool whole;
    } cases[] = {{{0, 0, 2, 3, 5, 20}, true},   {{3, 2, 10, 4, 27, 9}, true}, {{10, 2, 60, 40, 9, 9}, false},
                 {{3, 3, -2, 0, 4, 4}, false}, {{38, 0, 0, 0, 4, 4}, false}};
    for (const vlPixelFormat format : {PIXFMT_BGRA32, PIXFMT_RGB24}) {
        SetSoftwareBitmaps(2);
        ASSERT_EQ(SetSoftwareFormatFromScreen(format + 1), 0);
        vlBitMap* bm = Gradient();
        ASSERT_NE(bm, nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << format << " rect " << c.r.dstX << "," << c.r.dstY);
            const vlBlitRect& r = c.r;
            const auto refreshed =
                ShownAfter(d, [&] { BlitToDisplay(bm, r.srcX, r.srcY, d, r.dstX, r.dstY, r.width, r.height, 0, 0, 0); });
            bool opened = false;
            const auto drawn = ShownAfter(d, [&] {
                vlWindowRows rows{};
                opened = OpenWindowRows(bm, r.srcX, r.srcY, d, r.dstX, r.dstY, r.width, r.height, 0, &rows);
                if (!opened) {
                    BlitToDisplay(bm, r.srcX, r.srcY, d, r.dstX, r.dstY, r.width, r.height, 0, 0, 0);
                    return;
                }
                const auto* from = static_cast<const uint32_t*>(bm->storage);
                for (int32_t y = 0; y < r.height; y++) {
                    std::memcpy(rows.pixels + size_t(y) * rows.stride,
                                from + size_t(r.srcY + y) * size_t(bm->rowLength) + size_t(r.srcX),
                                size_t(r.width) * 4);
                }
                CloseWindowRows(&rows);
            });
            EXPECT_EQ(opened, c.whole && format == PIXFMT_BGRA32);
            EXPECT_EQ(drawn.first, refreshed.first);
            EXPECT_EQ(drawn.second, refreshed.second);
        }
        FreeVLBitMap(bm);
        SetSoftwareBitmaps(0);
        SetSoftwareFormatFromScreen(0);
    }
}

// A frame's pieces copied into a picture and shown in the window in one
// pass: taken only where every rectangle lies whole inside the source, the
// picture and, moved by the offset, the window; then the picture, the
// window and the satellites get what the copy and the refresh of each
// rectangle give them. Else declined with nothing drawn.
TEST_F(WindowOutput, ACopyAndShowTakesOnlyRectanglesWhollyInside) {
    vlDisplay* d = Open(NewDisplay(1));
    d->contentLeft = 1;
    SetSoftwareBitmaps(2);
    ASSERT_EQ(SetSoftwareFormatFromScreen(PIXFMT_BGRA32 + 1), 0);
    vlBitMap* bm = Gradient();  // 40 x 30
    ASSERT_NE(bm, nullptr);
    const int32_t winW = Win(d)->width(), winH = Win(d)->height();
    const struct {
        vlBlitRect extra;  // joins two rectangles that fit
        int32_t showX, showY;
        bool taken;
    } cases[] = {
        {{1, 1, 1, 1, 2, 2}, 0, 0, true},
        {{38, 28, 30, 22, 2, 2}, 0, 0, true},  // at the far corners of the source and the picture
        {{1, 1, 1, 1, 2, 2}, winW - 33, winH - 23, true},
        {{-1, 0, 0, 0, 2, 2}, 0, 0, false},
        {{0, -1, 0, 0, 2, 2}, 0, 0, false},
        {{39, 0, 0, 0, 2, 2}, 0, 0, false},
        {{0, 29, 0, 0, 2, 2}, 0, 0, false},
        {{0, 0, -1, 0, 2, 2}, 0, 0, false},
        {{0, 0, 0, -1, 2, 2}, 0, 0, false},
        {{0, 0, 31, 0, 2, 2}, 0, 0, false},
        {{0, 0, 0, 23, 2, 2}, 0, 0, false},
        {{0, 0, 0, 0, 0, 2}, 0, 0, false},
        {{0, 0, 0, 0, 2, 0}, 0, 0, false},
        {{0, 0, 0, 0, 2, -3}, 0, 0, false},
        {{1, 1, 1, 1, 2, 2}, -2, -1, true},
        {{1, 1, 1, 1, 2, 2}, -3, 0, false},
        {{1, 1, 1, 1, 2, 2}, 0, -2, false},
        {{1, 1, 1, 1, 2, 2}, winW - 32, 0, false},
        {{1, 1, 1, 1, 2, 2}, 0, winH - 22, false},
        {{INT32_MAX, 0, 0, 0, 1, 1}, 0, 0, false},
        {{1, 0, 0, 0, INT32_MAX, 1}, 0, 0, false},
        {{0, 0, 0, INT32_MAX, 1, INT32_MAX}, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "extra " << c.extra.srcX << "," << c.extra.srcY << " " << c.extra.dstX
                                        << "," << c.extra.dstY << " " << c.extra.width << "x" << c.extra.height
                                        << " shown at " << c.showX << "," << c.showY);
        const vlBlitRect rects[] = {{0, 0, 2, 3, 5, 20}, c.extra, {3, 2, 10, 4, 22, 9}};
        vlBitMap* copy = AllocVLBitMapPlain(32, 24);
        vlBitMap* expected = AllocVLBitMapPlain(32, 24);
        ASSERT_TRUE(copy != nullptr && expected != nullptr);
        RectFill(copy, 0, 0, 32, 24, 0x000080);
        RectFill(expected, 0, 0, 32, 24, 0x000080);
        bool taken = false;
        const auto drawn = ShownAfter(d, [&] {
            taken = CopyRectsToDisplay(bm, copy, rects, int32_t(std::size(rects)), c.showX, c.showY, d, 0);
        });
        EXPECT_EQ(taken, c.taken);
        if (c.taken) BltBitMapRects(bm, expected, rects, int32_t(std::size(rects)));
        const auto refreshed = ShownAfter(d, [&] {
            if (!c.taken) return;
            for (const vlBlitRect& r : rects)
                BlitToDisplay(expected, r.dstX, r.dstY, d, r.dstX + c.showX, r.dstY + c.showY, r.width, r.height, 0,
                              0, 0);
        });
        for (int32_t y = 0; y < 24; y++) {
            const size_t at = size_t(y) * size_t(copy->rowLength) * 4;
            EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(copy->storage) + at,
                                     static_cast<uint8_t*>(expected->storage) + at, 32 * 4))
                << "row " << y;
        }
        EXPECT_EQ(drawn.first, refreshed.first);
        EXPECT_EQ(drawn.second, refreshed.second);
        FreeVLBitMap(copy);
        FreeVLBitMap(expected);
    }
    FreeVLBitMap(bm);
    SetSoftwareBitmaps(0);
    SetSoftwareFormatFromScreen(0);
}

// Positions near the ends of the 32-bit range: the content offset and the
// line's extent are added in 64 bits, and nothing lands in the window.
TEST_F(WindowOutput, PositionsAtTheEndsOfTheIntegerRange) {
    vlDisplay* d = Open(NewDisplay(1));
    d->contentLeft = 2;
    d->contentTop = 2;
    FillDisplayRect(d, 0, 0, 64, 48, 0x000000);
    vlBitMap* bm = RedSquare();
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    FillDisplayRect(d, kMax - 1, kMax - 1, kMax, kMax, 0xFFFFFF);
    FillDisplayRect(d, kMin, kMin, 100, 100, 0xFFFFFF);
    WriteDisplayPixel(d, kMax - 1, kMax, 0xFFFFFF);
    BlitToDisplay(bm, 0, 0, d, kMax - 1, kMax - 1, 32, 24, 0, 0, 0);
    DrawLineDisplay(d, kMax, kMax - 1, kMax - 3, kMax, 0xFFFFFF);
    for (int y = 0; y < 48; y++) {
        for (int x = 0; x < 64; x++) ASSERT_EQ(Rgb(Win(d), x, y), kBlack) << x << ", " << y;
    }
    // A line over the whole range draws the window's part of it.
    DrawLineDisplay(d, kMin, 5, kMax, 5, 0xFFFFFF);
    DrawLineDisplay(d, 10, kMax, 10, kMin, 0xFFFFFF);
    for (int x = 0; x < 64; x++) EXPECT_EQ(Rgb(Win(d), x, 7), 0xFFFFFFu) << x;
    for (int y = 0; y < 48; y++) EXPECT_EQ(Rgb(Win(d), 12, y), 0xFFFFFFu) << y;
    FreeVLBitMap(bm);
}

// A line is clipped to the window before it is drawn, and the points inside
// are exactly those the same line gives a picture, whichever end it is
// drawn from: lines drawn right to left or upwards whose walk meets ties
// (a half-way step on the shorter axis) included.
TEST_F(WindowOutput, LinesAreClippedToTheWindowWithThePicturesPoints) {
    vlDisplay* d = Open(NewDisplay(1));
    d->contentLeft = 3;
    d->contentTop = 1;
    HostWindow* w = Win(d);
    vlBitMap* picture = AllocVLBitMapPlain(w->width(), w->height());
    ASSERT_NE(picture, nullptr);
    const int32_t lines[][4] = {
        {-20, -7, 80, 60},      {80, 60, -20, -7},     {5, -100, 40, 200},  {-3000, 11, 3000, 29},
        {63, -1, -1, 47},       {-1, 0, 64, 48},       {30, 30, 30, 30},    {10, 2, 50, 2},
        {-400000, -300000, 400000, 300017}, {-1000000, 47, 1000000, -1}, {0, -999999, 60, 999999},
        {-4, 52, 70, -9},       {61, -50, 2, 99},
        {60, 20, 0, 5},         {0, 5, 60, 20},        {60, 5, 0, 20},      {20, 46, 5, -14},
        {5, 44, 15, 4},         {116, 33, 0, 12},      {50, 40, 2, 28},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(testing::Message() << l[0] << ", " << l[1] << " to " << l[2] << ", " << l[3]);
        FillDisplayRect(d, -3, -1, 64, 48, 0x000000);
        DrawLineDisplay(d, l[0], l[1], l[2], l[3], 0xFFFFFF);
        RectFill(picture, 0, 0, w->width(), w->height(), 0x000000);
        DrawLineVL(picture, l[0] + 3, l[1] + 1, l[2] + 3, l[3] + 1, 0xFFFFFF);
        for (int y = 0; y < w->height(); y++) {
            for (int x = 0; x < w->width(); x++) {
                ASSERT_EQ(Rgb(w, x, y), ReadVLPixel(picture, x, y, 0) & 0xFFFFFFu) << x << ", " << y;
            }
        }
    }
    FreeVLBitMap(picture);
}

}  // namespace
