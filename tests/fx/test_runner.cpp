// The effect runner: the effect chosen, plain or layer mode, its errors,
// the pictures it prepares, the layers it leaves, the locks it releases,
// size changes under a run, and effects as asynchronous jobs.

#include "display/layerchain.h"
#include "fx_fixture.h"
#include "host/video.h"
#include "image/select.h"
#include "platform/osmsg.h"

namespace {

using vltest::Table;

class RunnerTest : public FXTest {
protected:
    void SetUp() override {
        FXTest::SetUp();
        PictureBrush(1, 10, 8, 3);
        PictureBrush(2, 12, 9, 4, Planes::Alpha);
        PictureBrush(3, 8, 6, 5, Planes::Mask);
        Ok("CreateTextObject", {1, "Fx"});
    }

    // Display n of 48 x 36 with layers on and the brush (1 unless told) as
    // layer 1 at (5, 5), hidden unless shown.
    vlDisplay* LayerScene(int32_t n, bool shown = false, vltest::Table extra = {}, int32_t brush = 1) {
        vlDisplay* d = Scene(48, 36, extra, n);
        Ok("EnableLayers");
        Ok("DisplayBrush", {brush, 5, 5});
        if (!shown) Ok("HideLayer", {1});
        return d;
    }
    // Jumps either way to frames of a synchronous run.
    void ExpectSeeks(vlDisplay* d, const vltest::Value& job, const std::vector<std::vector<uint32_t>>& frames) {
        const size_t count = frames.size();
        for (size_t n : {count - 2, size_t(2), size_t(3), count / 2, size_t(1), count}) {
            Ok("AsyncDrawFrame", {job, int32_t(n)});
            EXPECT_EQ(Window(d), frames[n - 1]) << "frame " << n;
        }
    }
    int32_t Chosen(std::string_view command, std::initializer_list<vltest::Value> args) {
        const vltest::Result r = Effect(command, args);
        EXPECT_EQ(r.code, 0) << command << ": " << r.message;
        return rec.chosen.empty() ? -1 : rec.chosen.back();
    }
};

TEST_F(RunnerTest, TheEffectChosen) {
    LayerScene(1, true);
    PictureBGPic(3, 48, 36, 2);
    struct Case {
        const char* command;
        std::vector<vltest::Value> args;
        int32_t want;
    };
    const Case cases[] = {
        {"DisplayBrushFX", {1, 0, 0, 78}, 0},
        {"ShowLayerFX", {1, 78}, 0},
        {"ShowLayerFX", {1, Table{{"type", 78}, {"bgpicemu", 1}, {"bgpic", 3}}}, 78},
        {"HideLayerFX", {1, 78}, 0},
        {"HideLayerFX", {1, 38}, 88},
        {"HideLayerFX", {1, 96}, 46},
        {"RemoveLayerFX", {1, 30}, 31},
        {"HideLayerFX", {1, 33}, 32},
        {"HideLayerFX", {1, 24}, 25},
        {"HideLayerFX", {1, 27}, 26},
        {"HideLayerFX", {1, 36}, 36},
    };
    for (const Case& c : cases) {
        Ok("ShowLayer", {1});
        rec.Clear();
        const vltest::Result r = h->Call(c.command, c.args);
        ASSERT_EQ(r.code, 0) << c.command << ": " << r.message;
        ASSERT_EQ(rec.chosen.size(), 1u) << c.command;
        EXPECT_EQ(rec.chosen[0], c.want) << c.command << " " << c.args[1];
        if (CountLayers(CurrentBGPic) == 0) Ok("DisplayBrush", {1, 5, 5});
    }
    // On a BGPic a whole-picture effect runs as itself; 113 is
    // RANDOMEFFECT, the same draw from the same seed.
    Scene(48, 36, {}, 2);
    PictureBGPic(4, 48, 36, 2);
    PictureBGPic(5, 48, 36, 2);
    EXPECT_EQ(Chosen("DisplayTransitionFX", {4, 78}), 78);
    SeedRandomGenerators();
    const int32_t random = Chosen("DisplayTransitionFX", {5, 140});
    SeedRandomGenerators();
    EXPECT_EQ(Chosen("DisplayTransitionFX", {4, 113}), random);
    EXPECT_NE(random, 113);
    // A random effect for a brush is never a whole-picture one.
    for (int i = 0; i < 60; i++) {
        const int32_t e = Chosen("DisplayBrushFX", {3, 0, 0, 140, 30});
        EXPECT_FALSE(IsWholePictureEffect(e)) << e;
        EXPECT_NE(e, 113);
    }
}

// Under a fixed seed RANDOMEFFECT draws the same effect and that effect
// the same frames (FADE's colour, DISSOLVE's map, PUZZLE's order).
TEST_F(RunnerTest, ARandomEffectRepeatsFrameForFrame) {
    int32_t display = 10;
    for (const char* seed : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
        setenv(VL_RANDOM_SEED_VAR, seed, 1);
        std::vector<std::vector<uint32_t>> first;
        int32_t chosen = -1;
        for (int run = 0; run < 2; run++) {
            Scene(48, 36, {}, ++display);
            PictureBGPic(200 + display, 48, 36, 2);
            SeedRandomGenerators();
            const int32_t e = Chosen("DisplayTransitionFX", {200 + display, 140});
            if (run == 0) {
                first = rec.frames;
                chosen = e;
            } else {
                EXPECT_EQ(e, chosen) << seed;
                EXPECT_EQ(rec.frames, first) << seed << ": effect " << e;
            }
        }
    }
}

TEST_F(RunnerTest, PlainOrLayerMode) {
    struct Case {
        const char* what;
        std::function<void(vlLayer*)> setUp;
        const char* command;
        Table options;
        int32_t mode;
    };
    const Case cases[] = {
        {"nothing asks for it", nullptr, "ShowLayerFX", Table{{"type", 30}}, 0},
        {"forcerealtimelayers", nullptr, "ShowLayerFX", Table{{"type", 30}, {"forcerealtimelayers", 1}}, 1},
        {"bgpicemu", nullptr, "ShowLayerFX", Table{{"type", 30}, {"bgpicemu", 1}, {"bgpic", 2}}, 1},
        {"transparency", [](vlLayer* l) { l->transparency = 100; }, "ShowLayerFX", Table{{"type", 30}}, 1},
        {"shadow", [](vlLayer* l) { l->shadowOn = 1; }, "ShowLayerFX", Table{{"type", 30}}, 1},
        {"border", [](vlLayer* l) { l->borderOn = 1; }, "ShowLayerFX", Table{{"type", 30}}, 1},
        {"pixel-moving filter", [](vlLayer* l) { l->pixelMovingFilter = 1; }, "ShowLayerFX", Table{{"type", 30}}, 1},
        {"hiding with STRETCHRIGHT", nullptr, "HideLayerFX", Table{{"type", 56}}, 1},
        {"hiding with a reveal", nullptr, "HideLayerFX", Table{{"type", 30}}, 0},
        {"showing with STRETCHRIGHT", nullptr, "ShowLayerFX", Table{{"type", 56}}, 0},
    };
    int32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool hiding = std::string_view(c.command) == "HideLayerFX";
        LayerScene(++n, hiding);
        PictureBGPic(2, 48, 36, 2);
        vlLayer* l = Layer(1);
        if (c.setUp) c.setUp(l);
        InvalidateLayerBoxes();
        const vltest::Result r = Effect(c.command, {1, c.options});
        ASSERT_EQ(r.code, 0) << r.message;
        ASSERT_FALSE(rec.modes.empty());
        EXPECT_EQ(rec.modes[0], c.mode);
        FreeBGPicById(vm, {2, nullptr}, 0);
    }
    // A layer above that overlaps; one that does not.
    for (const auto& [x, mode] : {std::pair{12, 1}, std::pair{30, 0}}) {
        LayerScene(++n);
        Ok("DisplayBrush", {3, x, 5});
        ASSERT_EQ(Effect("ShowLayerFX", {1, 30}).code, 0);
        EXPECT_EQ(rec.modes[0], mode) << x;
    }
    // A clip region on the layer's state; an auto-scaled display.
    LayerScene(++n);
    Ok("CreateClipRegion", {1, int32_t(VL_OBJ_BOX), 0, 0, 30, 30});
    Ok("SetClipRegion", {1});
    Ok("DisplayBrush", {1, 20, 20});
    Ok("HideLayer", {2});
    ASSERT_EQ(Effect("ShowLayerFX", {2, 30}).code, 0);
    EXPECT_EQ(rec.modes[0], 1);
    LayerScene(++n, false, Table{{"scalemode", 1}, {"scalewidth", 96}, {"scaleheight", 72}});
    ASSERT_EQ(Effect("ShowLayerFX", {1, 30}).code, 0);
    EXPECT_EQ(rec.modes[0], 1);
}

TEST_F(RunnerTest, Errors) {
    vlDisplay* d = Scene(48, 36);
    PictureBGPic(2, 48, 36, 2);
    PictureBGPic(5, 48, 36, 2)->keyColor = 0x000000;
    vlBGPic* alpha = PictureBGPic(6, 48, 36, 2);
    alpha->unscaled.alpha = alpha->second.alpha = alpha->displayed.alpha = AllocAlphaBitMap(48, 36, 1);
    EXPECT_EQ(h->Call("ShowLayerFX", {1}).code, ERR_NOLAYERS);
    EXPECT_EQ(h->Call("DisplayTransitionFX", {5, 36}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("DisplayTransitionFX", {6, 36}).code, ERR_WRONGUSAGE);
    d->bgpic->keyColor = 0x000000;
    EXPECT_EQ(h->Call("DisplayTransitionFX", {2, 36}).code, ERR_WRONGUSAGE);
    d->bgpic->keyColor = -1;
    // Ids outside the catalogue change nothing.
    vlBGPic* shown = d->bgpic;
    for (int32_t id : {141, -1, 1000}) EXPECT_EQ(h->Call("DisplayTransitionFX", {2, id}).code, ERR_WRONGUSAGE) << id;
    EXPECT_EQ(d->bgpic, shown);
    // Each redirected output's code; the selected object itself is fine.
    struct Redirect {
        const char* select;
        std::vector<vltest::Value> args;
        int code;
    };
    const Redirect redirects[] = {
        {"SelectBrush", {2}, ERR_SELECTBRUSH},
        {"SelectMask", {3}, ERR_SELECTMASK},
        {"SelectAlphaChannel", {2}, ERR_SELECTALPHACHANNEL},
        {"SelectBGPic", {2, 0}, ERR_SELECTBRUSH},  // alone: an image like a brush
        {"SelectBrush", {1}, 0},
    };
    for (const Redirect& r : redirects) {
        Ok(r.select, r.args);
        EXPECT_EQ(h->Call("DisplayBrushFX", {1, 0, 0, 36}).code, r.code) << r.select;
        if (r.code != 0) Ok("EndSelect");
        EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY) << r.select;
    }
    // Double buffering ends first.
    Ok("BeginDoubleBuffer");
    ASSERT_EQ(h->Call("DisplayBrushFX", {1, 20, 20, 36}).code, 0);
    EXPECT_EQ(d->doubleBuffer, 0u);
    EXPECT_EQ(WindowPixel(d, 20, 20), Colour(3, 0, 0) & 0xFFFFFFu);
    // Layers.
    Ok("EnableLayers");
    Ok("DisplayBrush", {1, 5, 5});
    EXPECT_EQ(h->Call("ShowLayerFX", {2}).code, ERR_LAYERRANGE);
    EXPECT_EQ(h->Call("DisplayBrushFX", {1, 0, 0, 141}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(CountLayers(CurrentBGPic), 1);
    Ok("SelectBGPic", {vltest::Nil});
    EXPECT_EQ(h->Call("DisplayBrushFX", {1, 0, 0, 36}).code, ERR_SELECTBG);
    Ok("EndSelect");
    const vltest::Result job = Ok("HideLayerFX", {1, Table{{"type", 36}, {"async", 1}}});
    EXPECT_EQ(h->Call("ShowLayerFX", {1}).code, ERR_ALREADYASYNC);
    Ok("CancelAsyncDraw", {job[0]});
}

TEST_F(RunnerTest, AnAlphaBrushIsFlattenedOverTheOldPicture) {
    // What DisplayBrush leaves, on a twin display.
    vlDisplay* twin = Scene(48, 36, {}, 2);
    Ok("DisplayBrush", {2, 5, 7});
    const std::vector<uint32_t> target = Window(twin);
    vlDisplay* d = Scene(48, 36, {}, 1);
    ASSERT_EQ(Effect("DisplayBrushFX", {2, 5, 7, Table{{"type", 0}, {"parameter", 3}}}).code, 0);
    ASSERT_GT(rec.frames.size(), 2u);
    for (size_t f = 0; f < rec.frames.size(); f++) {
        EXPECT_EQ(rec.planes[f], 0);
        // Every stripe shows the brush blended over the old picture.
        for (const Piece& p : rec.onScreen[f])
            for (int32_t y = p.y; y < p.y + p.h && y < 36; y++)
                for (int32_t x = p.x; x < p.x + p.w; x++)
                    ASSERT_EQ(rec.frames[f][size_t(y) * 48 + size_t(x)], target[size_t(y) * 48 + size_t(x)]) << x << ", " << y;
    }
    EXPECT_EQ(Window(d), target);
    // Wholly off the display: its frames run, nothing is flattened or shown.
    const std::vector<uint32_t> before = Window(d);
    ASSERT_EQ(Effect("DisplayBrushFX", {2, 100, 50, Table{{"type", 0}, {"parameter", 3}}}).code, 0);
    EXPECT_EQ(rec.frames.size(), size_t(FXFrameCount(12 - 1, 1, 0)));
    for (int32_t p : rec.planes) EXPECT_EQ(p, 1);
    EXPECT_EQ(Window(d), before);
}

TEST_F(RunnerTest, HidingALayerInPlainModeOutsideTheBGPic) {
    Scene(40, 30);
    Ok("EnableLayers");
    Ok("DisplayBrush", {1, -6, -4});
    ASSERT_EQ(Effect("HideLayerFX", {1, 30}).code, 0);
    ASSERT_EQ(rec.modes[0], 0);
    ASSERT_EQ(rec.newPicture.size(), 80u);
    for (int32_t y = 0; y < 8; y++) {
        for (int32_t x = 0; x < 10; x++) {
            const uint32_t want = x < 6 || y < 4 ? 0 : Colour(1, x - 6, y - 4) & 0xFFFFFFu;
            EXPECT_EQ(rec.newPicture[size_t(y) * 10 + size_t(x)], want) << x << ", " << y;
        }
    }
    EXPECT_EQ(Layer(1)->hidden, 1u);
}

TEST_F(RunnerTest, WithLayersObjectsBecomeTheTopLayer) {
    vlDisplay* d = Scene(48, 36);
    Ok("EnableLayers");
    Ok("DisplayBrush", {3, 0, 0});
    ASSERT_EQ(Effect("DisplayBrushFX", {1, 3, 4, 36}).code, 0);
    ASSERT_EQ(CountLayers(CurrentBGPic), 2);
    EXPECT_EQ(Layer(2)->type, int32_t(VL_OBJ_BRUSH));
    EXPECT_EQ(Layer(2)->creation, (vlObjectId{1, nullptr}));
    EXPECT_EQ(Layer(2)->hidden, 0u);
    EXPECT_EQ(Layer(2)->back->shownX, 3);
    EXPECT_EQ(WindowPixel(d, 12, 11), Colour(3, 9, 7) & 0xFFFFFFu);
    ASSERT_EQ(Effect("DisplayTextObjectFX", {1, 20, 10, Table{{"type", 36}, {"async", 0}}}).code, 0);
    ASSERT_EQ(CountLayers(CurrentBGPic), 3);
    EXPECT_EQ(Layer(3)->type, int32_t(VL_OBJ_TEXTOBJECT));
    EXPECT_EQ(Layer(3)->hidden, 0u);
    ASSERT_EQ(Effect("DisplayBGPicPartFX", {101, 0, 0, 8, 8, Table{{"type", 36}, {"dx", 30}}}).code, 0);
    ASSERT_EQ(CountLayers(CurrentBGPic), 4);
    EXPECT_EQ(Layer(4)->type, int32_t(VL_OBJ_BGPICPART));
    EXPECT_EQ(WindowPixel(d, 37, 7), Colour(1, 7, 7) & 0xFFFFFFu);
}

TEST_F(RunnerTest, TheSourceIsUnlockedAfterTheEndAnErrorAndACancel) {
    LayerScene(1, true);
    vlBrush* brush = Brush(1);
    vlTextObject* text = nullptr;
    ASSERT_EQ(GetTextObject(vm, {1, nullptr}, &text, 0), 0);
    ASSERT_EQ(Effect("DisplayBrushFX", {1, 20, 2, 36}).code, 0);
    ASSERT_EQ(Effect("DisplayTextObjectFX", {1, 2, 20, 36}).code, 0);
    EXPECT_EQ(brush->lock, 0u);
    EXPECT_EQ(text->locked, 0u);
    const vltest::Result job = Ok("DisplayBrushFX", {1, 0, 20, Table{{"type", 36}, {"async", 1}}});
    EXPECT_EQ(brush->lock, 1u);
    EXPECT_EQ(h->Call("FreeBrush", {1}).code, ERR_LOCKEDOBJ);
    Ok("CancelAsyncDraw", {job[0]});
    EXPECT_EQ(brush->lock, 0u);
    // Every allocation of a run failing in turn: the error comes back and
    // the brush is free again.
    bool completed = false;
    int refused = 0;
    for (long n = 0; !completed; n++) {
        static long countdown;
        countdown = n;
        AllocMemoryFailsForTesting.store([](size_t) { return countdown-- == 0; });
        const vltest::Result r = h->Call("DisplayBrushFX", {1, 30, 20, Table{{"type", 30}, {"forcerealtimelayers", 1}}});
        AllocMemoryFailsForTesting.store(nullptr);
        completed = countdown >= 0;
        if (!completed) {
            EXPECT_TRUE(r.code == 0 || r.code == ERR_MEM) << n << ": " << r.code;
            refused += r.code == ERR_MEM ? 1 : 0;
        }
        EXPECT_EQ(brush->lock, 0u) << n;
    }
    EXPECT_GT(refused, 5);
}

TEST_F(RunnerTest, AResizeRestartsASynchronousEffectUnlessAutoScaled) {
    for (const bool layers : {false, true}) {
        SCOPED_TRACE(layers ? "with layers" : "without layers");
        vlDisplay* d = Scene(48, 36, Table{{"sizeable", 1}}, layers ? 2 : 1);
        if (layers) Ok("EnableLayers");
        rec.onFrame = [this, d](const vlFXContext*) {
            if (rec.chosen.size() == 1 && rec.modes.size() == 3) {
                vlhost::HostInjectUserResize(d->window->window, 60, 40);
                HandleOSMessages(vm);
            }
        };
        ASSERT_EQ(Effect("DisplayBrushFX", {1, 5, 7, 36}).code, 0);
        rec.onFrame = nullptr;
        EXPECT_EQ(rec.chosen.size(), 2u);
        EXPECT_EQ(d->bgpic->displayedWidth, 60);
        EXPECT_EQ(rec.modes.size(), 3u + 9u);
        EXPECT_EQ(WindowPixel(d, 14, 14), Colour(3, 9, 7) & 0xFFFFFFu);
        if (layers) {
            EXPECT_EQ(CountLayers(CurrentBGPic), 1);
        }
    }
    vlDisplay* scaled = Scene(48, 36, Table{{"sizeable", 1}, {"scalemode", 1}, {"scalewidth", 48}, {"scaleheight", 36}}, 3);
    rec.onFrame = [this, scaled](const vlFXContext*) {
        if (rec.modes.size() == 3) {
            vlhost::HostInjectUserResize(scaled->window->window, 96, 72);
            HandleOSMessages(vm);
        }
    };
    ASSERT_EQ(Effect("DisplayBrushFX", {1, 5, 7, 36}).code, 0);
    rec.onFrame = nullptr;
    EXPECT_EQ(rec.chosen.size(), 1u);
    EXPECT_EQ(rec.modes.size(), 9u);
    EXPECT_EQ(scaled->scaleWidth, 96);
}

// A synchronous layer effect on a display that scales its layers: the
// window is resized to another size between two frames (the test handles
// it at once, the effect does not hear of it), and back while the effect
// waits for its next frame. The picture has its size again when the
// effect looks, but its layer was laid out again twice and the effect's
// images went with the layer's state: the effect hears of the second
// layout, starts again from the layer as it is and ends showing the brush.
TEST_F(RunnerTest, ASynchronousLayerEffectStartsAgainWhenItsLayerIsLaidOutAgain) {
    vlDisplay* d = Scene(48, 36, Table{{"sizeable", 1}, {"scalemode", 2}, {"scalewidth", 48}, {"scaleheight", 36}}, 4);
    Ok("EnableLayers");
    // The effect's waits handle the window's input as the player's do.
    vlhost::Task* const main = vlPlatform.mainTask;
    vlPlatform.mainTask = vlhost::CurrentTask();
    rec.onFrame = [d, this](const vlFXContext*) {
        if (rec.chosen.size() == 1 && rec.modes.size() == 3) {
            vlhost::HostInjectUserResize(d->window->window, 96, 72);
            HandleOSMessages(vm);
            vlhost::HostInjectUserResize(d->window->window, 48, 36);
        }
    };
    const int code = Effect("DisplayBrushFX", {1, 5, 7, 36}).code;
    vlPlatform.mainTask = main;
    rec.onFrame = nullptr;
    ASSERT_EQ(code, 0);
    EXPECT_EQ(rec.chosen.size(), 2u);
    EXPECT_EQ(d->bgpic->displayedWidth, 48);
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    EXPECT_EQ(WindowPixel(d, 14, 14), Colour(3, 9, 7) & 0xFFFFFFu);
}

// An asynchronous effect on an auto-scaled display whose scaling is
// switched off between frames: from then on its frames are drawn and shown
// as on a display that does not scale (the back buffer it drew into while
// scaled is not the picture any more), and its end shows the brush over
// the picture.
TEST_F(RunnerTest, AnAsyncEffectFollowsAutoScalingSwitchedOff) {
    vlDisplay* d = Scene(104, 200, Table{{"scalemode", 1}, {"scalewidth", 112}, {"scaleheight", 272}});
    PictureBrush(4, 64, 64, 6);
    const vltest::Value job = Ok("DisplayBrushFX", {4, -8, 48, Table{{"type", 28}, {"speed", 7}, {"parameter", 4}, {"async", 1}}})[0];
    Ok("SetDisplayAttributes", {Table{{"scalemode", 0}}});
    Ok("AsyncDrawFrame", {job});
    // Outside the brush the window still shows the picture.
    const std::vector<uint32_t> frame = Window(d);
    ASSERT_EQ(frame.size(), 104u * 200u);
    int wrong = 0;
    for (int32_t y = 0; y < 200; y++) {
        for (int32_t x = 0; x < 104; x++) {
            if (x < 56 && y >= 48 && y < 112) continue;
            wrong += frame[size_t(y) * 104 + size_t(x)] != (Colour(1, x, y) & 0xFFFFFFu);
        }
    }
    EXPECT_EQ(wrong, 0);
    while (!Ok("AsyncDrawFrame", {job})[0].boolean) {
    }
    EXPECT_EQ(WindowPixel(d, 9, 60), Colour(6, 17, 12) & 0xFFFFFFu);
    EXPECT_EQ(WindowPixel(d, 80, 150), Colour(1, 80, 150) & 0xFFFFFFu);
}

TEST_F(RunnerTest, ALayerAddedDuringAnEmulatedTransitionTakesTheDisplaysScale) {
    Scene(40, 30, Table{{"scalemode", 2}, {"scalewidth", 80}, {"scaleheight", 60}});
    Ok("EnableLayers");
    Ok("DisplayBrush", {1, 0, 0});
    Ok("HideLayer", {1});
    PictureBGPic(2, 40, 30, 2);
    const auto added = [this] {
        Ok("SelectBGPic", {2});
        Ok("DisplayBrush", {3, 0, 0});
        vlBGPic* b = nullptr;
        EXPECT_EQ(FindBGPic(vm, {2, nullptr}, &b, 0), 0);
        const int32_t width = GetLayerByIndex(b, CountLayers(b))->back->shownWidth;
        Ok("EndSelect");
        return width;
    };
    EXPECT_EQ(added(), 8);
    const vltest::Result job = Ok("ShowLayerFX", {1, Table{{"type", 36}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", 2}}});
    EXPECT_EQ(added(), 16);
    Ok("CancelAsyncDraw", {job[0]});
}

TEST_F(RunnerTest, TheEmulatedBGPicCannotBeFreedWhileItsJobLives) {
    LayerScene(1);
    PictureBGPic(9, 48, 36, 2);
    vlBGPic* emulated = nullptr;
    ASSERT_EQ(FindBGPic(vm, {9, nullptr}, &emulated, 0), 0);
    // In-place, whole-picture and SCROLL effects each read it at every frame.
    for (const int32_t type : {36, 78, 47}) {
        SCOPED_TRACE(type);
        const Table options{{"type", type}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", 9}};
        for (const char* end : {"FinishAsyncDraw", "CancelAsyncDraw"}) {
            const vltest::Value job = Ok("ShowLayerFX", {1, options})[0];
            EXPECT_EQ(h->Call("FreeBGPic", {9}).code, ERR_LOCKEDOBJ);
            emulated->layersChanged = 1;
            Ok("AsyncDrawFrame", {job});
            EXPECT_EQ(h->Call("FreeBGPic", {9}).code, ERR_LOCKEDOBJ);
            Ok(end, {job});
            EXPECT_EQ(emulated->lockCount, 0) << end;
            Ok("HideLayer", {1});
        }
    }
    // A synchronous run and a refused one let it go too.
    ASSERT_EQ(Effect("ShowLayerFX", {1, Table{{"type", 36}, {"bgpicemu", 1}, {"bgpic", 9}}}).code, 0);
    EXPECT_EQ(emulated->lockCount, 0);
    EXPECT_EQ(h->Call("ShowLayerFX", {2, Table{{"type", 36}, {"bgpicemu", 1}, {"bgpic", 9}}}).code, ERR_LAYERRANGE);
    EXPECT_EQ(emulated->lockCount, 0);
    Ok("FreeBGPic", {9});
}

// The frames of a synchronous run of command (ShowLayerFX or HideLayerFX)
// of effect type on a masked brush layer of display 1 (hidden or shown
// before), and the same effect started as a job on display 2, both
// drawing the same random numbers (PUZZLE's order). The job's first frame
// is the synchronous run's first, and seeks either way reach the others.
class AsyncRunTest : public RunnerTest, public ::testing::WithParamInterface<int32_t> {
protected:
    vltest::Value StartBoth(std::string_view command, bool shown, std::vector<std::vector<uint32_t>>* frames,
                            vlDisplay** d) {
        const Table options{{"type", GetParam()}, {"parameter", 2}};
        PictureBrush(4, 30, 24, 6, Planes::Mask);
        LayerScene(1, shown, {}, 4);
        Table sync = options;
        sync.fields.push_back({"forcerealtimelayers", 1});
        SeedRandomGenerators();
        EXPECT_EQ(Effect(command, {1, sync}).code, 0);
        *frames = rec.frames;
        *d = LayerScene(2, shown, {}, 4);
        Table async = options;
        async.fields.push_back({"async", 1});
        SeedRandomGenerators();
        return Ok(command, {1, async})[0];
    }
};

class AsyncTest : public AsyncRunTest {};

TEST_P(AsyncTest, StepsAndSeeksEqualTheSynchronousFrames) {
    std::vector<std::vector<uint32_t>> frames;
    vlDisplay* d = nullptr;
    const vltest::Value job = StartBoth("ShowLayerFX", false, &frames, &d);
    ASSERT_GE(frames.size(), 4u);
    // One frame a call, then jumps either way.
    EXPECT_EQ(Ok("AsyncDrawFrame", {job})[0], false);
    EXPECT_EQ(Window(d), frames[0]);
    ExpectSeeks(d, job, frames);
    EXPECT_EQ(Ok("AsyncDrawFrame", {job})[0], true);
    EXPECT_EQ(Layer(1)->hidden, 0u);
    EXPECT_EQ(Layer(1)->back->effectBitmap, nullptr);
    EXPECT_EQ(Brush(4)->lock, 0u);
    EXPECT_EQ(Window(d), frames.back());
}

// Hiding a masked layer: a seek replays the effect from the whole layer
// as it began, seen through the brush's mask, never the pixels outside it.
class HideAsyncTest : public AsyncRunTest {};

TEST_P(HideAsyncTest, StepsAndSeeksEqualTheSynchronousFrames) {
    std::vector<std::vector<uint32_t>> frames;
    vlDisplay* d = nullptr;
    const vltest::Value job = StartBoth("HideLayerFX", true, &frames, &d);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(Ok("AsyncDrawFrame", {job})[0], false);
    EXPECT_EQ(Window(d), frames[0]);
    ExpectSeeks(d, job, frames);
    Ok("FinishAsyncDraw", {job});
    EXPECT_EQ(Layer(1)->hidden, 1u);
}

INSTANTIATE_TEST_SUITE_P(Hiding, HideAsyncTest, ::testing::Values(0, 36, 83, 105));

INSTANTIATE_TEST_SUITE_P(InPlace, AsyncTest, ::testing::Values(0, 14, 25, 28, 29, 30, 33, 35, 36, 38, 83, 92));
// Direct frames of the stretches, zooms, flows and strange pushes, and the
// replayed frames of PUZZLE, SPLIT and UPNDOWN.
INSTANTIATE_TEST_SUITE_P(Moving, AsyncTest,
                         ::testing::Values(55, 56, 57, 58, 59, 60, 61, 63, 65, 67, 69, 70, 71, 72, 73, 82, 99, 100, 108,
                                           109, 110));
// Direct frames of the rolls, the shapes, the fades and the kernel families.
INSTANTIATE_TEST_SUITE_P(Later, AsyncTest,
                         ::testing::Values(84, 85, 86, 87, 97, 98, 114, 115, 116, 117, 132, 133, 134, 137, 138, 139));

// The whole-picture effects on a layer shown with BGPic emulation: any
// frame reached by a seek is the synchronous run's frame.
class WholePictureAsyncTest : public RunnerTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(WholePictureAsyncTest, SeeksEqualTheSynchronousFrames) {
    PictureBGPic(3, 48, 36, 2);
    const Table options{{"type", GetParam()}, {"bgpicemu", 1}, {"bgpic", 3}};
    PictureBrush(4, 30, 24, 6);
    LayerScene(1, false, {}, 4);
    ASSERT_EQ(Effect("ShowLayerFX", {1, options}).code, 0);
    ASSERT_EQ(rec.chosen.back(), GetParam());
    const std::vector<std::vector<uint32_t>> frames = rec.frames;
    const size_t count = frames.size();
    ASSERT_GE(count, 4u);
    vlDisplay* d = LayerScene(2, false, {}, 4);
    Table async = options;
    async.fields.push_back({"async", 1});
    const vltest::Value job = Ok("ShowLayerFX", {1, async})[0];
    Ok("AsyncDrawFrame", {job});
    EXPECT_EQ(Window(d), frames[0]);
    ExpectSeeks(d, job, frames);
}

INSTANTIATE_TEST_SUITE_P(Moving, WholePictureAsyncTest,
                         ::testing::Values(74, 75, 76, 77, 78, 79, 80, 81, 101, 102, 103, 104, 111, 112, 118, 119, 128,
                                           129, 130, 131));
INSTANTIATE_TEST_SUITE_P(Later, WholePictureAsyncTest,
                         ::testing::Values(120, 121, 122, 123, 124, 125, 126, 127, 133));

TEST_F(RunnerTest, FinishingAndCancellingJobs) {
    // What the layer looks like shown, and hidden.
    vlDisplay* d = LayerScene(1, true);
    const std::vector<uint32_t> shown = Window(d);
    Ok("HideLayer", {1});
    const std::vector<uint32_t> hidden = Window(d);
    // Finishing ends the effect as it stands: the layer as it is.
    vltest::Value job = Ok("ShowLayerFX", {1, Table{{"type", 30}, {"async", 1}}})[0];
    for (int i = 0; i < 3; i++) Ok("AsyncDrawFrame", {job});
    Ok("FinishAsyncDraw", {job});
    EXPECT_EQ(Layer(1)->hidden, 0u);
    EXPECT_EQ(Window(d), shown);
    // A cancelled show leaves the layer hidden, a cancelled hide shown.
    Ok("HideLayer", {1});
    job = Ok("ShowLayerFX", {1, Table{{"type", 30}, {"async", 1}}})[0];
    for (int i = 0; i < 3; i++) Ok("AsyncDrawFrame", {job});
    Ok("CancelAsyncDraw", {job});
    EXPECT_EQ(Layer(1)->hidden, 1u);
    EXPECT_EQ(Window(d), hidden);
    Ok("ShowLayer", {1});
    job = Ok("HideLayerFX", {1, Table{{"type", 30}, {"async", 1}}})[0];
    for (int i = 0; i < 3; i++) Ok("AsyncDrawFrame", {job});
    Ok("CancelAsyncDraw", {job});
    EXPECT_EQ(Layer(1)->hidden, 0u);
    EXPECT_EQ(Window(d), shown);
    // RemoveLayerFX run to its end takes the layer away.
    job = Ok("RemoveLayerFX", {1, Table{{"type", 30}, {"async", 1}}})[0];
    while (!Ok("AsyncDrawFrame", {job})[0].boolean) {
    }
    EXPECT_EQ(CountLayers(CurrentBGPic), 0);
    EXPECT_EQ(Window(d), hidden);
}

TEST_F(RunnerTest, AJobsDisplayCannotBeFreedAndItsContextGoesOnce) {
    LayerScene(1);
    const vltest::Value job = Ok("DisplayBrushFX", {1, 20, 2, Table{{"type", 36}, {"async", 1}}})[0];
    EXPECT_EQ(Brush(1)->lock, 1u);
    Scene(20, 20, {}, 2);
    EXPECT_EQ(h->Call("FreeDisplay", {1}).code, ERR_ADFFREEDISP);
    EXPECT_EQ(Brush(1)->lock, 1u);
    // A new picture on its display ends the job (cancelled), once.
    SetCurrentDisplay(vm, Display(1), 1);
    PictureBGPic(2, 48, 36, 2);
    Ok("DisplayBGPic", {2});
    EXPECT_EQ(Brush(1)->lock, 0u);
    EXPECT_EQ(h->Call("AsyncDrawFrame", {job}).code, ERR_FINDARRAY);
    SetCurrentDisplay(vm, Display(2), 1);
    Ok("CloseDisplay", {1});
    Ok("FreeDisplay", {1});
}

}  // namespace
