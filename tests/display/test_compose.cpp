// Composition put off to the moment the picture is seen: each moment shows
// exactly what composing every change at once shows, what is recorded is
// composed once, and the line hook's pump composes at most once a frame.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "compose_moments.h"
#include "display/compose.h"
#include "host/video.h"
#include "image/drawlib.h"
#include "layeradd_fixture.h"

namespace compose_test {

using vltest::Value;

constexpr uint32_t kNavy = 0x000080;
constexpr int32_t kW = 64, kH = 48;

class ComposeTest : public LayerCommandsTest {
protected:
    void SetUp() override {
        LayerCommandsTest::SetUp();
        ASSERT_EQ(h->Init(InitDrawLib), 0);
        vmSetTop(vm, 0);
        vlhost::HostSetFrameSyncNoWait(true);
    }
    void TearDown() override {
        vlhost::HostSetFrameSyncNoWait(false);
        SetImmediateComposition(vltest::ImmediateCompositionWanted());
        LayerCommandsTest::TearDown();
    }

    // A new display with layers on, a half-transparent brush shown twice
    // and an opaque one, and moves of the three layers: with the
    // composition put off they are recorded, not yet shown.
    void Scene() {
        d = OpenCurrent(kW, kH, kNavy, {}, ++number);
        d->layersOn = 1;
        if (number == 1) {
            SolidBrush(1, 8, 8, 0xFF0000, 128);
            SolidBrush(2, 6, 6, 0x00FF00);
        }
        Ok("DisplayBrush", {1, 10, 10});
        Ok("DisplayBrush", {1, 14, 12});
        Ok("DisplayBrush", {2, 30, 20});
        Ok("VWait");
        // The back buffer holds the whole composition too, so that it can
        // be compared after the window is gone.
        RedrawDisplay(vm, d, 0);
        Ok("TranslateLayer", {1, 3, 2});
        Ok("TranslateLayer", {3, 12, 6});
        Ok("TranslateLayer", {2, 1, 0});
    }
    // Out of the way of the next display's window.
    void EndScene() {
        if (d->state == DISPSTATE_OPEN) Ok("CloseDisplay", {number});
        d = nullptr;
    }

    int32_t number = 0;

    // The window's pixels as they are, nothing composed first.
    static std::vector<uint32_t> RawWindow(vlDisplay* display) {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < kH; y++) {
            for (int32_t x = 0; x < kW; x++) out.push_back(display->window->window->ReadPixel(x, y) & 0xFFFFFF);
        }
        return out;
    }
    static std::vector<uint32_t> RawBackBuffer(vlDisplay* display) {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < kH; y++) {
            for (int32_t x = 0; x < kW; x++) out.push_back(ReadVLPixel(display->backBuffer, x, y, 0) & 0xFFFFFF);
        }
        return out;
    }
    static std::string FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Each moment the picture is seen or read, after layer changes: what the
// window (or what the moment reads) shows with the composition put off is
// what composing every change at once showed.
TEST_F(ComposeTest, EveryMomentTheCompositionIsSeenShowsWhatComposingAtOnceShows) {
    const std::string snapshot = temp.path() + "/snap.bmp";
    const std::function<std::string()> window = [this]() {
        const std::vector<uint32_t> p = RawWindow(d);
        return std::string(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(uint32_t));
    };
    std::vector<SeenMoment> moments = EventSideMoments(vm, d, [this]() { Ok("VWait"); }, window);
    moments.insert(moments.end(), {
        {"ReadPixel",
         [&]() {
             Ok("ReadPixel", {12, 12});
             return window();
         }},
        {"SaveSnapshot of the window",
         [&]() {
             Ok("SaveSnapshot", {snapshot.c_str(), 0});
             return FileBytes(snapshot);
         }},
        {"SelectBrush (the output goes elsewhere)",
         [&]() {
             Ok("SelectBrush", {2});
             std::string seen = window();
             Ok("EndSelect");
             return seen;
         }},
        {"EndSelect of the BGPic selected with its layers",
         [&]() {
             Ok("SelectBGPic", {Value()});
             Ok("TranslateLayer", {2, 0, 3});
             Ok("EndSelect");
             return window();
         }},
        {"a draw straight onto the display",
         [&]() {
             d->layersOn = 0;
             Ok("DisplayBrush", {2, 12, 12});
             d->layersOn = 1;
             return window();
         }},
        {"CloseDisplay",
         [&]() {
             Ok("CloseDisplay", {number});
             const std::vector<uint32_t> p = RawBackBuffer(d);
             return std::string(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(uint32_t));
         }},
    });
    for (const SeenMoment& m : moments) {
        std::string seen[2];
        for (int immediate : {1, 0}) {
            SetImmediateComposition(immediate);
            Scene();
            seen[immediate] = m.see();
            EndScene();
        }
        EXPECT_FALSE(seen[0].empty()) << m.name;
        size_t differ = 0;
        for (size_t i = 0; i < std::min(seen[0].size(), seen[1].size()); i++) differ += seen[0][i] != seen[1][i];
        EXPECT_TRUE(seen[0] == seen[1]) << m.name << ": " << differ << " bytes differ";
    }
}

// Until the picture is seen the window keeps the last picture shown; the
// moves' areas, merged, are composed once each.
TEST_F(ComposeTest, MovesAreShownAtTheNextFrameEachAreaComposedOnce) {
    SetImmediateComposition(0);
    Scene();
    // The last composed picture still shows layer 3 at its first place.
    EXPECT_EQ(RawWindow(d)[size_t(22 * kW + 32)], 0x00FF00u);
    RedrawLog().clear();
    Ok("VWait");
    EXPECT_EQ(RawWindow(d)[size_t(22 * kW + 32)], kNavy);
    // Layers 1 and 2 moved over areas that touch: one rectangle for both;
    // layer 3's area apart.
    ASSERT_EQ(RedrawLog().size(), 2u);
    EXPECT_EQ(d->composeCount, 0);
    // Nothing left: the next frame composes nothing.
    RedrawLog().clear();
    Ok("VWait");
    EXPECT_TRUE(RedrawLog().empty());
    EndScene();

    // Composed at once, each move composes its own area when it is made.
    SetImmediateComposition(1);
    RedrawLog().clear();
    Scene();
    EXPECT_EQ(RawWindow(d)[size_t(22 * kW + 32)], kNavy);
    EXPECT_GE(RedrawLog().size(), 3u);
    EndScene();
}

// Areas that touch but lie mostly apart are not composed as their
// bounding box; where they overlap, each pixel is composed once all the
// same, and the picture is what composing each change at once gives.
TEST_F(ComposeTest, OverlappingAreasAreComposedOncePerPixel) {
    constexpr int32_t kSide = 200;
    std::vector<uint32_t> seen[2];
    for (int immediate : {1, 0}) {
        SetImmediateComposition(immediate);
        d = OpenCurrent(kSide, kSide, kNavy, {}, ++number);
        d->layersOn = 1;
        if (number == 1) {
            SolidBrush(1, 70, 70, 0xFF0000, 128);
            SolidBrush(2, 70, 70, 0x00FF00);
        }
        Ok("DisplayBrush", {1, 10, 10});
        Ok("DisplayBrush", {2, 50, 50});
        Ok("VWait");
        RedrawLog().clear();
        // Old and new places of each: (10, 10)-(80, 80) and (50, 50)-(120,
        // 120), overlapping in a 31 x 31 square; their box would add 2 x 40
        // x 40 pixels that neither covers.
        Ok("TranslateLayer", {1, 1, 1});
        Ok("TranslateLayer", {2, 1, 1});
        Ok("VWait");
        if (!immediate) {
            std::vector<uint8_t> covered(size_t(kSide) * kSide, 0);
            int64_t composed = 0;
            for (const RedrawnRect& r : RedrawLog()) {
                composed += int64_t{r.w} * r.h;
                for (int32_t y = r.y; y < r.y + r.h; y++) {
                    for (int32_t x = r.x; x < r.x + r.w; x++) covered[size_t(y) * kSide + size_t(x)]++;
                }
            }
            EXPECT_GT(RedrawLog().size(), 1u);
            EXPECT_EQ(composed, 2 * 71 * 71 - 31 * 31);
            EXPECT_EQ(*std::max_element(covered.begin(), covered.end()), 1);
        }
        for (int32_t y = 0; y < kSide; y++) {
            for (int32_t x = 0; x < kSide; x++) seen[immediate].push_back(d->window->window->ReadPixel(x, y));
        }
        EndScene();
    }
    EXPECT_TRUE(seen[0] == seen[1]);
}

// After a draw straight onto the window, areas are composed as they were
// recorded, not merged into larger ones, which would compose over what
// the draw put there.
TEST_F(ComposeTest, AfterADirectDrawAreasAreComposedAsRecorded) {
    SetImmediateComposition(0);
    Scene();
    Ok("VWait");
    d->layersOn = 0;
    Ok("DisplayBrush", {2, 0, 40});  // the window only: layers off
    d->layersOn = 1;
    EXPECT_EQ(d->composeForeign, 1u);
    Ok("TranslateLayer", {1, 1, 0});
    Ok("TranslateLayer", {3, 1, 0});
    EXPECT_EQ(d->composeCount, 2);
    RedrawLog().clear();
    Ok("VWait");
    EXPECT_EQ(RedrawLog().size(), 2u);
    EXPECT_EQ(RawWindow(d)[size_t(42 * kW + 2)], 0x00FF00u);
    // A whole redraw makes the window the composition again.
    RedrawDisplay(vm, d, 0);
    EXPECT_EQ(d->composeForeign, 0u);
    EndScene();
}

// The line hook's pump, while a script computes, composes at most once a
// display frame.
TEST_F(ComposeTest, TheLineHookPumpComposesAtMostOnceAFrame) {
    SetImmediateComposition(0);
    Scene();
    d->composedUs = vlhost::NowUs();
    PumpEventsLineHook(vm, nullptr, nullptr);
    EXPECT_GT(d->composeCount, 0);
    d->composedUs = vlhost::NowUs() - 1000000 / 60 - 1000;
    PumpEventsLineHook(vm, nullptr, nullptr);
    EXPECT_EQ(d->composeCount, 0);
    EndScene();
}

}  // namespace compose_test
