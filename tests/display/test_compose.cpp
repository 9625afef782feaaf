// Composition put off to the moment the picture is seen: each moment shows
// exactly what composing every change at once shows, what is recorded is
// composed once, and the line hook's pump composes at most once a frame.

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "display/compose.h"
#include "events/dispatch.h"
#include "host/timer.h"
#include "host/video.h"
#include "image/drawlib.h"
#include "layeradd_fixture.h"
#include "platform/wait.h"

namespace {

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

    // Display 1 with layers on, a half-transparent brush shown twice and
    // an opaque one, and moves of two of the three layers: with the
    // composition put off they are recorded, not yet shown.
    void Scene() {
        d = LayersDisplay(kW, kH, kNavy);
        SolidBrush(1, 8, 8, 0xFF0000, 128);
        SolidBrush(2, 6, 6, 0x00FF00);
        Ok("DisplayBrush", {1, 10, 10});
        Ok("DisplayBrush", {1, 14, 12});
        Ok("DisplayBrush", {2, 30, 20});
        Ok("TranslateLayer", {1, 3, 2});
        Ok("TranslateLayer", {3, -12, -6});
        Ok("TranslateLayer", {2, 1, 0});
    }
    void EndScene() {
        Ok("FreeDisplay", {1});
        Ok("FreeBrush", {1});
        Ok("FreeBrush", {2});
        d = nullptr;
    }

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
    struct Moment {
        const char* name;
        std::function<std::string(ComposeTest*)> see;
    };
    const auto window = [](ComposeTest* t) {
        const std::vector<uint32_t> p = RawWindow(t->d);
        return std::string(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(uint32_t));
    };
    const Moment moments[] = {
        {"VWait", [&](ComposeTest* t) { t->Ok("VWait"); return window(t); }},
        {"CheckEvent",
         [&](ComposeTest* t) {
             WaitEventCore(t->vm, 0);
             vmSetTop(t->vm, 0);
             return window(t);
         }},
        {"an event pump", [&](ComposeTest* t) { HandleOSMessages(t->vm); return window(t); }},
        {"the line hook's pump a frame later",
         [&](ComposeTest* t) {
             t->d->composedUs = vlhost::NowUs() - 100000;
             PumpEventsLineHook(t->vm, nullptr, nullptr);
             return window(t);
         }},
        {"ReadPixel",
         [&](ComposeTest* t) {
             t->Ok("ReadPixel", {12, 12});
             return window(t);
         }},
        {"SaveSnapshot of the window",
         [&](ComposeTest* t) {
             t->Ok("SaveSnapshot", {snapshot.c_str(), 0});
             return FileBytes(snapshot);
         }},
        {"SelectBrush (the output goes elsewhere)",
         [&](ComposeTest* t) {
             t->Ok("SelectBrush", {2});
             std::string seen = window(t);
             t->Ok("EndSelect");
             return seen;
         }},
        {"EndSelect of the BGPic selected with its layers",
         [&](ComposeTest* t) {
             t->Ok("SelectBGPic", {Value()});
             t->Ok("TranslateLayer", {2, 0, 3});
             t->Ok("EndSelect");
             return window(t);
         }},
        {"a draw straight onto the display",
         [&](ComposeTest* t) {
             t->d->layersOn = 0;
             t->Ok("DisplayBrush", {2, 12, 12});
             t->d->layersOn = 1;
             return window(t);
         }},
        {"CloseDisplay",
         [&](ComposeTest* t) {
             t->Ok("CloseDisplay", {1});
             const std::vector<uint32_t> p = RawBackBuffer(t->d);
             return std::string(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(uint32_t));
         }},
    };
    for (const Moment& m : moments) {
        std::string seen[2];
        for (int immediate : {1, 0}) {
            SetImmediateComposition(immediate);
            Scene();
            seen[immediate] = m.see(this);
            EndScene();
        }
        EXPECT_EQ(seen[0], seen[1]) << m.name;
        EXPECT_FALSE(seen[0].empty()) << m.name;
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

}  // namespace
