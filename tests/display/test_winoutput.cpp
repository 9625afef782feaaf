// Output into display windows and to satellites, and frame pacing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "display_fixture.h"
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
    // Outside the screen, or a screen that does not exist: nothing.
    EXPECT_EQ(GrabScreenBitMap(cfg.screenWidth - 4, 0, 8, 8, 0, nullptr), nullptr);
    EXPECT_EQ(GrabScreenBitMap(0, 0, 8, 8, 0, "NOSUCH.1"), nullptr);
}

}  // namespace
