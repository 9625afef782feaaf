// Anim playback on the virtual clock: PlayAnim direct and as a layer,
// synchronous and as an async job; PlayAnimDisk; DisplayAnimFrame; the
// refusals; composing masked and alpha frames over the saved background.

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "anim_fixture.h"
#include "display/asyncdraw.h"
#include "host/timer.h"
#include "platform/platform.h"

namespace {

using vltest::Table;
constexpr uint32_t kNavy = 0x000080;
constexpr int32_t kDefaultSpeed = -4;

class AnimPlay : public AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        d = OpenCurrent(200, 100, kNavy);
        // Anim 1: three frames of 20 x 10 in Cell(0..2).
        CellBrush(50, 20, 10, 3, 1);
        Ok("CreateAnim", {1, 50, 20, 10, 3, 3});
        vlhost::VirtualClockOn();
    }

    // AsyncDrawFrame until the job reports done or n calls; after each call
    // the window's pixel (x, y), then the clock moves by stepUs.
    std::vector<uint32_t> Steps(const vltest::Value& job, int n, int x, int y, uint64_t stepUs) {
        std::vector<uint32_t> seen;
        for (int i = 0; i < n; i++) {
            const vltest::Result r = h->Call("AsyncDrawFrame", {job});
            EXPECT_EQ(r.code, 0);
            if (r.code != 0) break;
            seen.push_back(WindowPixel(d, x, y));
            if (!r.values.empty() && r.values[0].boolean) break;
            vlhost::VirtualClockAdvance(stepUs);
        }
        return seen;
    }

    // An in-memory anim of w x h frames in the colours, each with the alpha
    // level (-1: none) or mask (0 or 1 for every bit; -1 none).
    void PlaneAnim(int32_t number, int32_t w, int32_t h, const std::vector<uint32_t>& colours,
                   const std::vector<int>& alphas, const std::vector<int>& masks) {
        vlFrameArrays f{};
        ASSERT_EQ(AllocFrameArrays(&f, int32_t(colours.size())), 0);
        for (size_t i = 0; i < colours.size(); i++) {
            f.bitmaps[i] = AllocVLBitMapPlain(w, h);
            RectFill(f.bitmaps[i], 0, 0, w, h, colours[i]);
            if (alphas[i] >= 0) {
                f.alphas[i] = AllocAlphaBitMap(w, h, 1);
                std::memset(f.alphas[i]->memory, alphas[i], size_t(f.alphas[i]->bytesPerRow) * size_t(h));
            }
            if (masks[i] >= 0) {
                f.masks[i] = AllocMaskBitMap(f.bitmaps[i], w, h, 1);
                std::memset(f.masks[i]->memory, masks[i] ? 0xFF : 0, size_t(f.masks[i]->bytesPerRow) * size_t(h));
            }
        }
        vlObjectId id{number, nullptr};
        vlAnim* a = nullptr;
        ASSERT_EQ(AddAnimRecord(&id, w, h, int32_t(colours.size()), f.argb, f.bitmaps, f.masks, f.alphas, -1, 0, 0,
                                0, &a),
                  0);
        a->frameDelays = static_cast<int32_t*>(AllocMemoryArray(colours.size(), sizeof(int32_t), 0));
        for (size_t i = 0; i < colours.size(); i++) a->frameDelays[i] = -1;
    }

    // A synchronous command, with the virtual clock moving while it waits.
    vltest::Result Sync(std::string_view command, std::initializer_list<vltest::Value> args) {
        vltest::Result r;
        TimeOnVirtualClock([&] { r = h->Call(command, args); });
        return r;
    }

    std::vector<uint32_t> WindowRect(int x0, int y0, int w, int h) {
        std::vector<uint32_t> out;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) out.push_back(WindowPixel(d, x, y));
        return out;
    }

    void TearDown() override {
        if (vlhost::VirtualClockActive()) vlhost::VirtualClockOff();
        AnimTest::TearDown();
    }

    vlDisplay* d = nullptr;
};

// Synchronous runs: every frame once with no delay (the last one stays);
// DEFAULTSPEED paces with the frames' own delays, a speed with n x 20 ms.
TEST_F(AnimPlay, SynchronousRunsPaceAndLeaveTheLastFrame) {
    uint64_t took = TimeOnVirtualClock([&] { Ok("PlayAnim", {1, 0, 0}); });
    EXPECT_EQ(WindowPixel(d, 5, 5), Cell(2) & 0xFFFFFF);
    EXPECT_EQ(WindowPixel(d, 25, 5), kNavy);
    EXPECT_LT(took, 150000u);

    const std::string gif = WriteGif("seven.gif", 8, 6, {0x112233, 0x445566}, {70, 70});
    Ok("LoadAnim", {2, gif});
    took = TimeOnVirtualClock([&] { Ok("PlayAnim", {2, 100, 0, kDefaultSpeed}); });
    EXPECT_GE(took, 140000u);
    EXPECT_LT(took, 140000u + 150000u);
    EXPECT_EQ(WindowPixel(d, 101, 1), 0x445566u);

    // Speed 3 (60 ms), twice through PlayAnimDisk; no anim is left.
    const vlAnim* before = FirstAnim();
    took = TimeOnVirtualClock([&] { Ok("PlayAnimDisk", {gif, 0, 50, 0, 3, -1, 2}); });
    EXPECT_GE(took, 4 * 60000u);
    EXPECT_LT(took, 4 * 60000u + 150000u);
    EXPECT_EQ(WindowPixel(d, 1, 51), 0x445566u);
    int count = 0;
    for (const vlAnim* a = FirstAnim(); a != nullptr; a = NextAnim(a)) count++;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(FirstAnim(), before);
}

// An async job loops at 100 ms per frame until cancelled and holds the
// anim's lock meanwhile.
TEST_F(AnimPlay, AsyncJobLoopsUntilCancelledAndHoldsTheLock) {
    const vltest::Result r = Ok("PlayAnim", {1, 0, 0, Table{{"speed", 5}, {"times", 0}, {"async", 1}}});
    ASSERT_EQ(r.values.size(), 1u);
    const vltest::Value job = r[0];
    const std::vector<uint32_t> seen = Steps(job, 10, 5, 5, 50000);
    std::vector<uint32_t> want;
    for (int k : {0, 0, 1, 1, 2, 2, 0, 0, 1, 1}) want.push_back(Cell(k) & 0xFFFFFF);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(h->Call("FreeAnim", {1}).code, ERR_LOCKEDOBJ);
    EXPECT_EQ(h->Call("ScaleAnim", {1, 40, 20}).code, ERR_LOCKEDOBJ);
    Ok("CancelAsyncDraw", {job});
    EXPECT_EQ(Anim(1)->lockCount, 0);
    Ok("FreeAnim", {1});
}

// Clipping at the left edge; refusals of the output.
TEST_F(AnimPlay, AreaAndOutputRefusals) {
    // 100 x 10: its left half in Cell(0), its right half in Cell(1).
    CellBrush(51, 50, 10, 2, 1);
    Ok("CreateAnim", {2, 51, 100, 10, 1, 1});
    EXPECT_EQ(Sync("PlayAnim", {2, -50, 0}).code, 0);
    EXPECT_EQ(WindowPixel(d, 0, 0), Cell(1) & 0xFFFFFF);
    EXPECT_EQ(WindowPixel(d, 49, 9), Cell(1) & 0xFFFFFF);
    EXPECT_EQ(WindowPixel(d, 50, 0), kNavy);
    EXPECT_EQ(Sync("PlayAnim", {2, -100, 0}).code, ERR_WRONGUSAGE);

    struct Refusal {
        const char* name;
        std::function<void()> on, off;
        int code;
    };
    const std::vector<Refusal> cases = {
        {"brush selected", [&] { Ok("SelectBrush", {50}); }, [&] { Ok("EndSelect"); }, ERR_SELECTBRUSH},
        {"double buffer", [&] { Ok("BeginDoubleBuffer"); }, [&] { Ok("EndDoubleBuffer"); }, ERR_ENDDOUBLEBUFFER},
        {"missing anim", [] {}, [] {}, ERR_FINDANIM},
    };
    for (const Refusal& c : cases) {
        c.on();
        EXPECT_EQ(Sync("PlayAnim", {c.code == ERR_FINDANIM ? 9 : 1, 0, 0}).code, c.code) << c.name;
        c.off();
    }
    // The anim selected for drawing is shown instead: the selection ends.
    Ok("SelectAnim", {1, 2});
    EXPECT_EQ(Sync("PlayAnim", {1, 0, 0}).code, 0);
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(WindowPixel(d, 5, 5), Cell(2) & 0xFFFFFF);
}

// Masked and alpha frames are composed over the background saved at the
// start, never over the frame before; a turned anim draws the turned frame.
TEST_F(AnimPlay, MaskedAlphaAndTransformedFrames) {
    // A red frame fully visible, then a green one fully masked out.
    PlaneAnim(3, 10, 10, {0xFF0000, 0x00FF00}, {-1, -1}, {1, 0});
    EXPECT_EQ(Sync("PlayAnim", {3, 10, 10}).code, 0);
    EXPECT_EQ(WindowPixel(d, 12, 12), kNavy);
    // Half-transparent white over navy, twice: still one blend.
    PlaneAnim(4, 10, 10, {0xFFFFFF, 0xFFFFFF}, {128, 128}, {-1, -1});
    EXPECT_EQ(Sync("PlayAnim", {4, 30, 10}).code, 0);
    const uint32_t got = WindowPixel(d, 32, 12);
    auto near = [](uint32_t a, uint32_t b) { return a > b ? a - b <= 1 : b - a <= 1; };
    EXPECT_TRUE(near(got >> 16, 128 * 255 / 255) && near((got >> 8) & 0xFF, 128) &&
                near(got & 0xFF, (255 * 128 + 128 * 127) / 255))
        << std::hex << got;

    // {rotate = 30} draws what DisplayAnimFrame draws for the last frame.
    EXPECT_EQ(Sync("PlayAnim", {1, 60, 20, Table{{"rotate", 30}}}).code, 0);
    const std::vector<uint32_t> played = WindowRect(50, 10, 50, 50);
    Ok("Cls");
    Ok("DisplayAnimFrame", {1, 60, 20, 3, Table{{"rotate", 30}}});
    EXPECT_EQ(played, WindowRect(50, 10, 50, 50));
    EXPECT_NE(played, std::vector<uint32_t>(played.size(), kNavy));
}

// Alpha frames played on the display itself are composed in its background
// copy: window and background copy get, frame by frame, what composing in
// the work bitmap and blitting it gives (the road a clip region holding the
// whole picture takes), also where the area is cut at the edges.
TEST_F(AnimPlay, AlphaFramesInTheBackgroundCopyAsThroughTheWorkBitmap) {
    PlaneAnim(5, 40, 30, {0xFF8040, 0x2080FF}, {0, 0}, {-1, -1});
    for (int k = 0; k < 2; k++) {
        vlPlane* a = Anim(5)->frameAlphas[k];
        for (int32_t y = 0; y < 30; y++) {
            for (int32_t x = 0; x < 40; x++)
                a->memory[y * a->bytesPerRow + x] = uint8_t(x < 10 ? 0 : x < 20 ? 255 : x * 13 + y * 7 + k * 50);
        }
    }
    CellBrush(52, 10, 10, 4, 2);
    std::vector<uint32_t> seen[2];
    for (int clipped : {0, 1}) {
        if (clipped) {
            Ok("CreateClipRegion", {1, VL_OBJ_BOX, 0, 0, 200, 100});
            Ok("SetClipRegion", {1});
        }
        for (const auto& at : {std::pair{-7, -5}, std::pair{170, 80}, std::pair{50, 20}}) {
            // The same background under each run: cells over navy.
            Ok("Cls");
            Ok("DisplayBrush", {52, at.first + 5, at.second + 3});
            const vltest::Value job =
                Ok("PlayAnim", {5, at.first, at.second, Table{{"speed", 0}, {"times", 1}, {"async", 1}}})[0];
            for (int frame = 0; frame < 2; frame++) {
                ASSERT_EQ(h->Call("AsyncDrawFrame", {job}).code, 0);
                for (uint32_t p : WindowRect(0, 0, 200, 100)) seen[clipped].push_back(p);
                for (int32_t y = 0; y < 100; y++) {
                    for (int32_t x = 0; x < 200; x++) seen[clipped].push_back(ReadVLPixel(d->backgroundCopy, x, y, 0));
                }
            }
            Ok("CancelAsyncDraw", {job});
        }
    }
    ASSERT_EQ(seen[0].size(), seen[1].size());
    EXPECT_TRUE(seen[0] == seen[1]);
}

// With layers the player adds one layer and only steps its frame.
TEST_F(AnimPlay, LayerModeStepsTheLayersFrame) {
    Ok("EnableLayers");
    EXPECT_EQ(Sync("PlayAnim", {1, 30, 40}).code, 0);
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    vlLayer* l = GetLayerByIndex(CurrentBGPic, 1);
    EXPECT_EQ(l->type, VL_OBJ_ANIM);
    EXPECT_EQ(l->oldState->frame, 2);
    EXPECT_EQ(l->oldState->requestedX, 30);
    EXPECT_EQ(l->oldState->requestedY, 40);
    EXPECT_EQ(WindowPixel(d, 31, 41), Cell(2) & 0xFFFFFF);

    const vltest::Value job = Ok("PlayAnim", {1, 0, 0, Table{{"speed", 0}, {"times", 2}, {"async", 1}}})[0];
    // Six frames, then the call that ends the job.
    EXPECT_EQ(Steps(job, 20, 1, 1, 0).size(), 7u);
    EXPECT_EQ(CountLayers(CurrentBGPic), 2);
    EXPECT_EQ(Anim(1)->lockCount, 0);
}

// Ctrl-C ends an endless synchronous run; the lock goes with it.
TEST_F(AnimPlay, BreakEndsAnEndlessRun) {
    std::thread breaker([] {
        while (vlhost::NowUs() == 0) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    });
    int code = 0;
    TimeOnVirtualClock([&] { code = h->Call("PlayAnim", {1, 0, 0, 5, 0}).code; });
    breaker.join();
    EXPECT_EQ(code, ERR_USERABORT);
    EXPECT_EQ(Anim(1)->lockCount, 0);
    AbortRequested.store(0);
}

// A disk anim whose file loses its end after it was opened: two frames
// play, then ERR_LOADFRAME ends the run with the lock released; a GIF cut
// before PlayAnimDisk opens it plays what the reader takes of it and
// leaves no anim behind.
TEST_F(AnimPlay, FramesThatCannotBeReadEndTheRun) {
    const std::string whole = WriteGif("four.gif", 8, 6, {0x111111, 0x222222, 0x333333, 0x444444}, {10, 10, 10, 10});
    std::vector<uint8_t> bytes = ReadFile(whole);
    // Cut inside the third image.
    size_t images = 0, cut = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == 0x2C && ++images == 3) {
            cut = i + 12;
            break;
        }
    }
    ASSERT_GT(cut, 0u);
    const std::string path = WriteFile("cut.gif", bytes);
    Ok("LoadAnim", {2, path, Table{{"fromdisk", 1}}});
    ASSERT_EQ(truncate(path.c_str(), off_t(cut)), 0);
    EXPECT_EQ(Sync("PlayAnim", {2, 0, 0}).code, ERR_LOADFRAME);
    EXPECT_EQ(WindowPixel(d, 1, 1), 0x222222u);
    EXPECT_EQ(Anim(2)->lockCount, 0);
    Ok("FreeAnim", {2});

    const vlAnim* before = FirstAnim();
    Sync("PlayAnimDisk", {path, 0, 0, 0, 0});
    EXPECT_EQ(FirstAnim(), before);
    EXPECT_EQ(NextAnim(FirstAnim()), nullptr);
}

}  // namespace
