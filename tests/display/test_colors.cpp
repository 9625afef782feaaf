// The colour, pen and frame-rate commands of the graphics library.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "display/colors.h"
#include "graphics_fixture.h"
#include "host/timer.h"

namespace {

using vltest::Value;

// Runs as a table, one command per row. A row with code 0 must give exactly one value equal to the
// result; in a row that expects an error the result column is ignored.
TEST_F(GraphicsTest, ColourCommands) {
    struct Case {
        const char* command;
        std::vector<Value> args;
        double result;
        int code;
    };
    // RGB packs without clamping: 255, 128, 0 gives 0xFF8000, while a red of 256 carries into bit
    // 24 and gives 0x1000000. The MixRGB rows fit a division by 256 with the fraction dropped: 255
    // * 128 / 256 = 127.5 gives 0x7F, and a ratio of 127 gives 126.5, so 0x7E.
    const Case cases[] = {
        {"RGB", {255, 128, 0}, 16744448, 0},
        {"RGB", {256, 0, 0}, 16777216, 0},
        {"ARGB", {255, 0xFF0000}, 4294901760.0, 0},
        {"Red", {0x123456}, 0x12, 0},
        {"Green", {0x123456}, 0x34, 0},
        {"Blue", {0xFF123456u}, 0x56, 0},
        {"MixRGB", {0x000000, 0xFFFFFF, 128}, 0x7F7F7F, 0},
        {"MixRGB", {0xFFFFFF, 0x000000, 128}, 0x7F7F7F, 0},
        {"MixRGB", {1, 0, 1}, 0, 0},
        {"MixRGB", {0x000000, 0xFFFFFF, "50%"}, 0x7E7E7E, 0},  // 127.5 taken as 127
        {"MixRGB", {0x000000, 0xFFFFFF, 127}, 0x7E7E7E, 0},
        {"MixRGB", {0, 0, 256}, 0, ERR_WRONGUSAGE},
        {"MixRGB", {0, 0, -1}, 0, ERR_WRONGUSAGE},
        {"RGB", {1, 2}, 0, ERR_MISSINGPARAMTR},
        {"Red", {1, 2}, 0, ERR_TOOMANYARGS},
        {"DumpVideoTime", {}, -1, 0},
        {"GetPen", {300}, 4294967295.0, 0},  // no palette
        {"GetPen", {3, 1}, 4294967295.0, 0},
    };
    for (const Case& c : cases) {
        vltest::Result r = h->Call(c.command, std::vector<Value>(c.args));
        EXPECT_EQ(r.code, c.code) << c.command << ": " << r.message;
        if (c.code == 0) {
            // Stops the test on a wrong count, before values[0] is read from what may be an empty
            // list.
            ASSERT_EQ(r.values.size(), 1u) << c.command;
            EXPECT_EQ(r.values[0], c.result) << c.command;
        }
    }
}

TEST_F(GraphicsTest, GetPenReadsTheBGPicPalette) {
    vlDisplay* d = OpenCurrent(8, 8, 0);
    auto* palette = static_cast<uint32_t*>(AllocMemory(256 * 4, 1));
    palette[255] = 0xFF00AA11;
    palette[0] = 0x123456;
    d->bgpic->palette = palette;  // freed with the BGPic
    // Pen numbers are clamped to the 256 entries: 300 reads entry 255 and -4 reads entry 0. The
    // top byte of an entry is dropped, so 0xFF00AA11 comes back as 0x00AA11.
    EXPECT_EQ(h->Call("GetPen", {300}).values[0], 0x00AA11);
    EXPECT_EQ(h->Call("GetPen", {-4}).values[0], 0x123456);
}

TEST_F(GraphicsTest, GetRealColorByTheBackBuffersDepth) {
    vlDisplay* d = OpenCurrent(8, 8, 0);
    EXPECT_EQ(h->Call("GetRealColor", {0xFFFFFF}).values[0], 0xFFFFFF);
    // The display's own buffer is set aside while test buffers take its place, and must be back
    // before tear-down, or the display would keep a pointer to a freed bitmap.
    vlBitMap* saved = d->backBuffer;
    // Five bits keep 255 as 31, and 31 << 3 is 0xF8; the six green bits of RGB16 give 63 << 2,
    // 0xFC. The lost low bits stay zero.
    const struct {
        vlPixelFormat format;
        double colour;
    } cases[] = {{PIXFMT_RGB15, 0xF8F8F8}, {PIXFMT_BGR15PC, 0xF8F8F8}, {PIXFMT_RGB16, 0xF8FCF8}, {PIXFMT_RGB24, 0xFFFFFF}};
    for (const auto& c : cases) {
        d->backBuffer = AllocVLBitMapInFormat(8, 8, c.format);
        EXPECT_EQ(h->Call("GetRealColor", {0xFFFFFF}).values[0], c.colour) << c.format;
        FreeVLBitMap(d->backBuffer);
    }
    d->backBuffer = saved;
}

TEST_F(GraphicsTest, RandomColoursComeFromTheTable) {
    EXPECT_EQ(RandomColorEntry(4), 0xAA2200u);
    EXPECT_EQ(RandomColorEntry(0), 0xCCCCCCu);
    EXPECT_EQ(RandomColorEntry(VL_RANDOM_COLORS - 1), 0xCC00FFu);
    // Seeding twice replays one drand48 sequence, so GetRandomColor must draw exactly once per
    // call and scale the same way. As drand48 stays below 1, the index never reaches
    // VL_RANDOM_COLORS.
    srand48(4711);
    std::vector<double> expected;
    for (int i = 0; i < 20; i++) expected.push_back(RandomColorEntry(int32_t(drand48() * VL_RANDOM_COLORS)));
    srand48(4711);
    for (double e : expected) EXPECT_EQ(h->Call("GetRandomColor").values[0], e);
}

TEST_F(GraphicsTest, FrameRateLimit) {
    OpenCurrent(8, 8, 0);
    // Read before a limit is set, since the refresh rate depends on the host and is compared again
    // at the end.
    const double refresh = h->Call("GetFPSLimit").values[0].num();
    EXPECT_GT(refresh, 0);
    Ok("SetFPSLimit", {25});
    EXPECT_EQ(h->Call("GetFPSLimit").values[0], 25);
    Ok("SetFPSLimit", {-5});  // as 0: every display gets its refresh rate back
    EXPECT_EQ(h->Call("GetFPSLimit").values[0], refresh);
}

// The platform on the virtual clock, which a helper thread moves while a
// frame wait is armed.
class VirtualClockGraphics : public GraphicsTest {
protected:
    void SetUp() override {
        // The clock is switched before the base set-up and back only after the base tear-down, so
        // the fixture's whole life runs on virtual time.
        vlhost::VirtualClockOn();
        GraphicsTest::SetUp();
    }
    void TearDown() override {
        GraphicsTest::TearDown();
        vlhost::VirtualClockOff();
    }
    uint64_t TimedVWait() {
        return TimeOnVirtualClock([&] { Ok("VWait"); });
    }
};

TEST_F(VirtualClockGraphics, VWaitPacesAtTheLimit) {
    OpenCurrent(8, 8, 0);
    Ok("SetFPSLimit", {25});
    // The first wait has no earlier limited frame to be measured from, so its time is thrown away.
    TimedVWait();
    // Each later frame ends 40 ms after the one before.
    for (int i = 0; i < 3; i++) {
        const uint64_t took = TimedVWait();
        // In microseconds: 25 frames a second are 40000 apart, with 100 allowed below and 300
        // above.
        EXPECT_GE(took, 39900u);
        EXPECT_LE(took, 40300u);
    }
}

}  // namespace
