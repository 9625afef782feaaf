// The colour and squeezing families: FADE, BLEND and CROSSFADE (steps,
// the colour, the mix, the layer's alpha and fades), CRUSH and FLIPCOIN
// (odd steps, the turning line, the background, failed scaling).

#include <algorithm>
#include <cstdlib>

#include "fx_fixture.h"
#include "pixel/pixelpairs.h"
#include "platform/bitmap.h"
#include "platform/platform.h"

namespace {

using vltest::Table;

constexpr int32_t kW = 48, kH = 36;

class ColourTest : public FXTest {
protected:
    // The effect bringing in a new BGPic (number 200 + n, seed 2) over
    // display n's picture; the step after set-up into *step.
    vltest::Result Bring(int32_t n, Table options, int32_t* step = nullptr) {
        Scene(kW, kH, {}, n);
        PictureBGPic(200 + n, kW, kH, 2);
        const int32_t number = 200 + n;
        int32_t seen = 0;
        rec.Clear();
        rec.onFrame = [&seen](const vlFXContext* fx) { seen = fx->speed; };
        vltest::Result r = h->Call("DisplayTransitionFX", {number, options});
        rec.onFrame = nullptr;
        if (step != nullptr) *step = seen;
        return r;
    }
    static uint32_t Old(int32_t x, int32_t y) { return Colour(1, x, y) & 0xFFFFFFu; }
    static uint32_t New(int32_t x, int32_t y) { return Colour(2, x, y) & 0xFFFFFFu; }
};

TEST_F(ColourTest, NamedSpeedsGiveStepTen) {
    int32_t n = 0;
    for (int32_t effect : {FX_FADE, FX_BLEND, FX_CROSSFADE}) {
        for (int32_t speed : {VL_NORMALSPEED, VL_FASTSPEED, VL_SLOWSPEED}) {
            int32_t step = 0;
            ASSERT_EQ(Bring(++n, Table{{"type", effect}, {"speed", speed}}, &step).code, 0);
            EXPECT_EQ(step, 10) << effect << " " << speed;
        }
    }
    // Large steps are cut: 255 for the fades, 120 for the cross-fade.
    int32_t step = 0;
    ASSERT_EQ(Bring(++n, Table{{"type", FX_FADE}, {"speed", 900}}, &step).code, 0);
    EXPECT_EQ(step, 255);
    ASSERT_EQ(Bring(++n, Table{{"type", FX_CROSSFADE}, {"speed", 900}}, &step).code, 0);
    EXPECT_EQ(step, 120);
}

TEST_F(ColourTest, CrossFadeFramesMixByTheEngineRule) {
    MakeBGPic(2, kW, kH, 0xFFFFFF);
    MakeBGPic(3, kW, kH, 0x000000);
    Scene(kW, kH, {}, 1);
    Ok("DisplayBGPic", {2});
    rec.Clear();
    ASSERT_EQ(h->Call("DisplayTransitionFX", {3, Table{{"type", FX_CROSSFADE}, {"speed", 10}}}).code, 0);
    // a = 10, 20, ..., 250, then 255.
    ASSERT_EQ(rec.frames.size(), 26u);
    EXPECT_EQ(rec.frames[0][0], 0xF5F5F5u);
    EXPECT_EQ(rec.frames[0][size_t(kW) * kH - 1], 0xF5F5F5u);
    EXPECT_EQ(rec.frames[24][0], 0x050505u);
    EXPECT_EQ(rec.frames.back(), std::vector<uint32_t>(size_t(kW) * kH, 0));
}

TEST_F(ColourTest, FadeShowsOnlyTheColourAtItsMiddleFrame) {
    // A step dividing 255: frame 17 is v = 255.
    ASSERT_EQ(Bring(1, Table{{"type", FX_FADE}, {"speed", 15}, {"parameter", 0x12AB34}}).code, 0);
    ASSERT_EQ(rec.frames.size(), 35u);
    EXPECT_EQ(rec.frames[16], std::vector<uint32_t>(size_t(kW) * kH, 0x12AB34u));
    // Before the colour the old picture is tinted, after it the new one.
    EXPECT_NE(rec.frames[15][0], 0x12AB34u);
    EXPECT_EQ(rec.frames.back()[kW + 1], New(1, 1));
    // Through a brush's mask: the colour inside its shape, the old picture
    // elsewhere.
    PictureBrush(1, 20, 14, 3, Planes::Mask);
    vlDisplay* d = Scene(kW, kH, {}, 2);
    const std::vector<uint32_t> before = Window(d);
    rec.Clear();
    ASSERT_EQ(h->Call("DisplayBrushFX", {1, 5, 7, Table{{"type", FX_FADE}, {"speed", 15}, {"parameter", 0x12AB34}}}).code,
              0);
    int inside = 0;
    for (int32_t y = 0; y < kH; y++) {
        for (int32_t x = 0; x < kW; x++) {
            const size_t i = size_t(y) * kW + size_t(x);
            const bool shape = x >= 5 && x < 25 && y >= 7 && y < 21 && ((x - 5) / 3 + (y - 7) / 3) % 2 == 0;
            EXPECT_EQ(rec.frames[16][i], shape ? 0x12AB34u : before[i]) << x << ", " << y;
            inside += shape ? 1 : 0;
        }
    }
    EXPECT_GT(inside, 0);
}

TEST_F(ColourTest, FadesRandomColourComesFromTheSeededGenerator) {
    for (const char* seed : {"5", "6"}) {
        setenv(VL_RANDOM_SEED_VAR, seed, 1);
        SeedRandomGenerators();
        const uint32_t want = uint32_t(std::rand()) % (1u << 24);
        SeedRandomGenerators();
        ASSERT_EQ(Bring(std::atoi(seed), Table{{"type", FX_FADE}, {"speed", 15}}).code, 0);
        EXPECT_EQ(rec.frames[16][0], want) << seed;
    }
}

TEST_F(ColourTest, BlendsFirstFrameShowsTheNewPicture) {
    ASSERT_EQ(Bring(1, Table{{"type", FX_BLEND}, {"speed", 1}, {"parameter", 0}}).code, 0);
    // Tinted towards black by 1/256: each channel at most 1 below.
    for (int32_t x : {0, 7, 40}) {
        const uint32_t got = rec.frames[0][size_t(3) * kW + size_t(x)], want = New(x, 3);
        for (int shift : {0, 8, 16}) {
            const int32_t g = int32_t(got >> shift & 255), w = int32_t(want >> shift & 255);
            EXPECT_TRUE(g == w || g == w - 1) << x;
        }
    }
}

// In layer mode the layer's effect alpha is the new picture's alpha times
// the level, and the shadow and border fade with it.
TEST_F(ColourTest, LayerCrossFadeScalesTheAlphaAndTheFades) {
    PictureBrush(2, 12, 9, 4, Planes::Alpha);
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "shown");
        Scene(kW, kH, {}, hide ? 2 : 1);
        Ok("EnableLayers");
        Ok("DisplayBrush", {2, 5, 5});
        if (!hide) Ok("HideLayer", {1});
        rec.Clear();
        int checked = 0;
        rec.onFrame = [&checked, hide](const vlFXContext* fx) {
            const int32_t a = std::min(255, fx->speed * fx->frame);
            const int32_t level = hide ? 255 - a : a;
            const vlLayer* l = fx->layer;
            ASSERT_NE(l->back->effectAlpha, nullptr);
            for (int32_t x : {0, 5, 11}) {
                const int32_t source = fx->newAlpha->memory[x];
                EXPECT_EQ(l->back->effectAlpha->memory[x], level * source / 255) << fx->frame << " " << x;
            }
            EXPECT_EQ(l->borderFade, uint32_t(level + 1));
            EXPECT_EQ(l->shadowFade, uint32_t(level + 1));
            checked++;
        };
        const char* command = hide ? "HideLayerFX" : "ShowLayerFX";
        ASSERT_EQ(h->Call(command, {1, Table{{"type", FX_CROSSFADE}, {"speed", 40}, {"forcerealtimelayers", 1}}}).code,
                  0);
        rec.onFrame = nullptr;
        EXPECT_EQ(checked, 7);
        EXPECT_EQ(Layer(1)->hidden, hide ? 1u : 0u);
    }
}

TEST_F(ColourTest, SqueezesEndExactlyOnTheNewPictureWithOddSteps) {
    PictureBGPic(2, kW, kH, 2);
    vlDisplay* d = Scene(kW, kH, {}, 99);
    Ok("DisplayBGPic", {2});
    const std::vector<uint32_t> target = Window(d);
    int32_t n = 0;
    for (int32_t effect = 120; effect <= 127; effect++) {
        for (int32_t speed : {7, 13}) {
            ASSERT_EQ(Bring(++n, Table{{"type", effect}, {"speed", speed}}).code, 0);
            EXPECT_EQ(rec.frames.back(), target) << effect << " " << speed;
            EXPECT_EQ(Window(Display(n)), target);
        }
    }
}

TEST_F(ColourTest, FlipCoinTurnsOnALineOfTheOldPicture) {
    // VFLIPCOIN with step 4 on 36 rows: frame 9 is the turning point.
    ASSERT_EQ(Bring(1, Table{{"type", 124}, {"speed", 4}}).code, 0);
    const std::vector<uint32_t>& turn = rec.frames[8];
    const int32_t line = (kH - 1) / 2;
    for (int32_t y = 0; y < kH; y++) {
        for (int32_t x = 0; x < kW; x++) {
            const uint32_t p = turn[size_t(y) * kW + size_t(x)];
            // Parameter -1: black around the line.
            if (y != line) {
                EXPECT_EQ(p, 0u) << x << ", " << y;
            }
        }
    }
    // The line is one row of the old picture.
    const uint32_t first = turn[size_t(line) * kW];
    int32_t row = -1;
    for (int32_t y = 0; y < kH; y++)
        if (Old(0, y) == first) row = y;
    ASSERT_GE(row, 0);
    for (int32_t x = 0; x < kW; x++) EXPECT_EQ(turn[size_t(line) * kW + size_t(x)], Old(x, row));
    // A colour parameter fills the background.
    ASSERT_EQ(Bring(2, Table{{"type", 126}, {"speed", 4}, {"parameter", 0x00FF00}}).code, 0);
    EXPECT_EQ(rec.frames[8][0], 0x00FF00u);
}

TEST_F(ColourTest, AFailedScalingEndsCrushAndFlipCoin) {
    PictureBGPic(3, kW, kH, 2);
    PictureBrush(4, 30, 24, 6);
    for (int32_t effect : {120, 124}) {
        for (int n = 1; n <= 2; n++) {
            SCOPED_TRACE(testing::Message() << effect << " " << n);
            Scene(kW, kH, {}, effect + n);
            Ok("EnableLayers");
            Ok("DisplayBrush", {4, 5, 5});
            Ok("HideLayer", {1});
            static int countdown = 0;
            countdown = n;
            rec.Clear();
            rec.onFrame = [](const vlFXContext* fx) {
                if (fx->frame == 2) AllocMemoryFailsForTesting = [](size_t) { return --countdown == 0; };
            };
            const vltest::Result r =
                h->Call("ShowLayerFX", {1, Table{{"type", effect}, {"bgpicemu", 1}, {"bgpic", 3}}});
            AllocMemoryFailsForTesting = nullptr;
            rec.onFrame = nullptr;
            EXPECT_EQ(r.code, ERR_MEM);
            EXPECT_EQ(rec.frames.size(), 2u);
            EXPECT_EQ(Layer(1)->back->effectBitmap, nullptr);
            EXPECT_EQ(Brush(4)->lock, 0u);
        }
    }
}

// The kernel families: DISSOLVE's reveal map, PIXELZOOM's frames.
TEST_F(ColourTest, DissolveRevealsEachPixelOnceTheThresholdPassesItsMapByte) {
    setenv(VL_RANDOM_SEED_VAR, "9", 1);
    SeedRandomGenerators();
    std::vector<int32_t> map(size_t(kW) * kH);
    for (int32_t& m : map) m = std::rand() % 255;
    SeedRandomGenerators();
    ASSERT_EQ(Bring(1, Table{{"type", FX_DISSOLVE}, {"speed", 8}}).code, 0);
    // t = 8, 16, ..., 248, then the done frame at 256.
    ASSERT_EQ(rec.frames.size(), 32u);
    for (size_t f = 0; f < 32; f++) {
        const int32_t t = 8 * int32_t(f + 1);
        int wrong = 0;
        for (int32_t y = 0; y < kH; y++) {
            for (int32_t x = 0; x < kW; x++) {
                const size_t i = size_t(y) * kW + size_t(x);
                const bool shown = f == 31 || map[i] < t;
                wrong += rec.frames[f][i] == (shown ? New(x, y) : Old(x, y)) ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << "frame " << f + 1;
    }
}

TEST_F(ColourTest, PixelZoomTakesItsFramesWhateverTheSpeed) {
    int32_t n = 0;
    for (int32_t speed : {VL_FASTSPEED, VL_SLOWSPEED, 7}) {
        ASSERT_EQ(Bring(++n, Table{{"type", 132}, {"speed", speed}}).code, 0);
        ASSERT_EQ(rec.frames.size(), 25u);
        // The 24th frame is the new picture unpixelated, the first one in
        // blocks of 24.
        EXPECT_EQ(rec.frames[23], rec.frames[24]);
        EXPECT_EQ(rec.frames[0][size_t(5) * kW + 20], New(0, 0));
        EXPECT_EQ(rec.frames[0][size_t(30) * kW + 30], New(24, 24));
        ASSERT_EQ(Bring(++n, Table{{"type", 133}, {"speed", speed}}).code, 0);
        ASSERT_EQ(rec.frames.size(), 49u);
        // The old picture in blocks of 2 first, the new one at the end.
        EXPECT_EQ(rec.frames[0][size_t(3) * kW + 3], Old(2, 2));
        EXPECT_EQ(rec.frames[47], rec.frames[48]);
    }
}

// STRUDEL and WATER bring in a picture equal to the old one, so a frame
// differs from it only by the kernel's displacement.
TEST_F(ColourTest, StrudelAndWaterAreStrongestInTheMiddle) {
    struct Case {
        int32_t effect, speed;
        size_t frames, strongest;
    };
    const Case cases[] = {{FX_STRUDEL, 8, 90, 44}, {FX_WATER1, VL_NORMALSPEED, 50, 24}, {FX_WATER1, VL_FASTSPEED, 20, 9}};
    int32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        vlDisplay* d = Scene(96, 72, {}, ++n);
        const std::vector<uint32_t> before = Window(d);
        PictureBGPic(300 + n, 96, 72, 1);
        rec.Clear();
        ASSERT_EQ(h->Call("DisplayTransitionFX", {300 + n, Table{{"type", c.effect}, {"speed", c.speed}}}).code, 0);
        ASSERT_EQ(rec.frames.size(), c.frames);
        std::vector<int> moved;
        for (const auto& f : rec.frames) {
            int m = 0;
            for (size_t i = 0; i < f.size(); i++) m += f[i] != before[i] ? 1 : 0;
            moved.push_back(m);
        }
        // The swirl's angle peaks at one frame; the ripples' amplitude does,
        // but their phase moves, so the count peaks within two frames of it.
        const int32_t peak = int32_t(std::max_element(moved.begin(), moved.end()) - moved.begin());
        EXPECT_LE(std::abs(peak - int32_t(c.strongest)), c.effect == FX_STRUDEL ? 0 : 2);
        EXPECT_EQ(moved.back(), 0);
        EXPECT_GT(moved[c.strongest], 1000);
    }
}

// WATER1, WATER3 and STRUDEL bringing in a BGPic read the old and the new
// picture as pixel pairs where the pixel engine reads them, made at the
// first frame from the effect's own copies; without room for the pairs
// they read the two pictures, frame for frame alike. WATER2 and WATER4,
// which gain nothing from pairs, never ask for them.
TEST_F(ColourTest, WaterAndStrudelDrawTheSameFramesWithoutRoomForPixelPairs) {
    static size_t pairBytes = 0;
    static int asked = 0;
    pairBytes = PixelPairsBytes(kW, kH);
    struct Case {
        int32_t effect;
        bool pairs;
    };
    const Case cases[] = {{FX_WATER1, true}, {FX_WATER1 + 1, false}, {FX_WATER1 + 2, true}, {FX_WATER1 + 3, false},
                          {FX_STRUDEL, true}};
    int32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        std::vector<std::vector<uint32_t>> frames[2];
        for (const bool room : {true, false}) {
            asked = 0;
            AllocMemoryFailsForTesting = room ? [](size_t size) { return size == pairBytes && ++asked < 0; }
                                              : [](size_t size) { return size == pairBytes && ++asked > 0; };
            const vltest::Result r = Bring(++n, Table{{"type", c.effect}, {"speed", 10}});
            AllocMemoryFailsForTesting = nullptr;
            ASSERT_EQ(r.code, 0) << r.message;
            // Asked for once, by the first frame, where the engine reads
            // them.
            EXPECT_EQ(asked, c.pairs && PixelPairsRead(4, vlBitmaps.format) ? 1 : 0);
            frames[room ? 0 : 1] = rec.frames;
        }
        ASSERT_GT(frames[0].size(), 5u);
        EXPECT_TRUE(frames[0] == frames[1]);
    }
}

// A picture shown as it is (a brush without planes) is not made into pixel
// pairs: what changes in it between frames shows from the next frame on,
// as if it had been so from the start.
TEST_F(ColourTest, WaterAndStrudelReadALiveNewPictureAtEachFrame) {
    int32_t n = 0;
    for (int32_t effect : {FX_WATER1, FX_STRUDEL}) {
        SCOPED_TRACE(effect);
        std::vector<std::vector<uint32_t>> frames[2];
        for (const bool changed : {true, false}) {
            Scene(kW, kH, {}, ++n);
            vlBrush* b = PictureBrush(7, 30, 24, 3);
            if (!changed) Paint(b->bitmap, 4);
            rec.Clear();
            rec.onFrame = [b, changed, this](const vlFXContext*) {
                if (changed && rec.frames.size() == 3) Paint(b->bitmap, 4);
            };
            const vltest::Result r = h->Call("DisplayBrushFX", {7, 6, 5, Table{{"type", effect}, {"speed", 10}}});
            rec.onFrame = nullptr;
            ASSERT_EQ(r.code, 0) << r.message;
            frames[changed ? 0 : 1] = rec.frames;
            Ok("FreeBrush", {7});
        }
        ASSERT_EQ(frames[0].size(), frames[1].size());
        ASSERT_GT(frames[0].size(), 5u);
        EXPECT_FALSE(frames[0][2] == frames[1][2]);
        for (size_t i = 3; i < frames[0].size(); i++) EXPECT_TRUE(frames[0][i] == frames[1][i]) << "frame " << i;
    }
}

// Any allocation of a run failing ends it with ERR_MEM (or the run does
// without it), with nothing leaked and the object's lock released.
TEST_F(ColourTest, ShortMemoryEndsTheFamiliesCleanly) {
    PictureBrush(4, 30, 24, 6, Planes::Alpha);
    int32_t n = 0;
    for (int32_t effect : {84, 97, 98, 105, 114, 115, 116, 132, 134, 138, 139}) {
        for (bool layered : {false, true}) {
            for (int fail = 1; fail <= 12; fail++) {
                SCOPED_TRACE(testing::Message() << effect << " " << layered << " " << fail);
                Scene(kW, kH, {}, ++n);
                Ok("EnableLayers");
                Ok("DisplayBrush", {4, 5, 5});
                Ok("HideLayer", {1});
                static int countdown = 0;
                countdown = fail;
                rec.Clear();
                AllocMemoryFailsForTesting = [](size_t) { return --countdown == 0; };
                Table options{{"type", effect}};
                if (layered) options.fields.push_back({"forcerealtimelayers", 1});
                const vltest::Result r = h->Call("ShowLayerFX", {1, options});
                AllocMemoryFailsForTesting = nullptr;
                EXPECT_TRUE(r.code == 0 || r.code == ERR_MEM) << r.code;
                EXPECT_EQ(Layer(1)->back->effectBitmap, nullptr);
                EXPECT_EQ(Brush(4)->lock, 0u);
            }
        }
    }
}

}  // namespace
