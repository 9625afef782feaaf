// The families that move, scale or cut whole pictures: their steps, the
// rectangles their frames draw, PUZZLE's order, SCROLL's hand-over to the
// move engine, the shared masked blits, and scaling failures.

#include <algorithm>
#include <set>

#include "fx/scroll.h"
#include "fx/whole.h"
#include "fx_fixture.h"
#include "image/moveobject.h"
#include "platform/platform.h"
#include "platform/position.h"

namespace {

using vltest::Table;
using Frames = std::vector<std::vector<Piece>>;

class MovingTest : public FXTest {
protected:
    // The effect bringing in a width x height BGPic over another on a
    // display of its own; the step after set-up into *step.
    Frames Pieces(int32_t width, int32_t height, Table options, int32_t* step = nullptr, bool capture = false) {
        Scene(width, height, {}, ++displays);
        PictureBGPic(200 + displays, width, height, 2);
        rec.Clear();
        rec.capture = capture;
        int32_t seen = 0;
        rec.onFrame = [&seen](const vlFXContext* fx) { seen = fx->speed; };
        const vltest::Result r = h->Call("DisplayTransitionFX", {200 + displays, options});
        rec.onFrame = nullptr;
        EXPECT_EQ(r.code, 0) << r.message;
        if (step != nullptr) *step = seen;
        return rec.pieces;
    }
    uint32_t Old(int32_t x, int32_t y) const { return Colour(1, x, y) & 0xFFFFFFu; }
    uint32_t New(int32_t x, int32_t y) const { return Colour(2, x, y) & 0xFFFFFFu; }

    int32_t displays = 0;
};

// The tile order as the walk finds it: down from the draw, then up from it.
std::vector<int32_t> WalkOrder(int32_t n) {
    std::vector<int32_t> order(static_cast<size_t>(n), -1);
    std::vector<bool> taken(static_cast<size_t>(n), false);
    for (int32_t j = 0; j < n; j++) {
        int32_t t = int32_t(drand48() * double(n));
        const int32_t first = t;
        while (taken[size_t(t)]) {
            if (t > 0) {
                t--;
            } else {
                for (t = first + 1; taken[size_t(t)]; t++) {
                }
            }
        }
        taken[size_t(t)] = true;
        order[size_t(j)] = t;
    }
    return order;
}

TEST_F(MovingTest, PuzzleOrderIsTheWalksPermutation) {
    for (int32_t n : {1, 2, 7, 336, 5000}) {
        srand48(n);
        const std::vector<int32_t> want = WalkOrder(n);
        srand48(n);
        std::vector<int32_t> got(static_cast<size_t>(n));
        ASSERT_EQ(FXPuzzleOrder(got.data(), n), 0);
        EXPECT_EQ(got, want) << n;
        std::sort(got.begin(), got.end());
        for (int32_t i = 0; i < n; i++) ASSERT_EQ(got[size_t(i)], i);
    }
}

TEST_F(MovingTest, PuzzleTiles) {
    int32_t step = 0;
    const Frames frames = Pieces(640, 480, Table{{"type", 82}}, &step);
    EXPECT_EQ(step, 32);
    ASSERT_EQ(frames.size(), 336u);  // 21 x 16
    std::set<std::pair<int32_t, int32_t>> tiles;
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].w, 32);
        tiles.insert({f[0].x, f[0].y});
    }
    EXPECT_EQ(tiles.size(), 336u);
    EXPECT_TRUE(tiles.count({640, 480}));  // wholly outside
    // SLOWSPEED on 100 columns: 100 / 30 = 3, raised to 5.
    Pieces(100, 20, Table{{"type", 82}, {"speed", VL_SLOWSPEED}}, &step);
    EXPECT_EQ(step, 5);
    // The seed fixes the order.
    const auto orderWith = [&](const char* seed) {
        setenv(VL_RANDOM_SEED_VAR, seed, 1);
        SeedRandomGenerators();
        return Pieces(60, 40, Table{{"type", 82}, {"speed", 10}});
    };
    const Frames a = orderWith("5");
    EXPECT_EQ(orderWith("5"), a);
    EXPECT_NE(orderWith("6"), a);
}

TEST_F(MovingTest, GatesAndPush) {
    // HOPENGATE on 35 rows, step 4: T = 18 rows go up, the middle row 17
    // with them.
    Pieces(20, 35, Table{{"type", 74}, {"speed", 4}}, nullptr, true);
    ASSERT_GE(rec.frames.size(), 2u);
    const std::vector<uint32_t>& f0 = rec.frames[0];
    EXPECT_EQ(f0[size_t(13) * 20], Old(0, 17));  // a - T + 17 = 14 - 18 + 17
    EXPECT_EQ(f0[size_t(21) * 20], Old(0, 18));  // the lower part at b = 17 + 4
    EXPECT_EQ(f0[size_t(14) * 20], New(0, 14));  // the gap
    // PUSHTOP on 640 x 480: the step and frame count come from 640, the
    // end from 480.
    int32_t step = 0;
    const Frames push = Pieces(640, 480, Table{{"type", 80}}, &step);
    EXPECT_EQ(step, 16);
    EXPECT_EQ(push.size(), 30u);
    EXPECT_EQ(push.back()[0], (Piece{0, 0, 640, 480}));
    // A PUSHLEFT frame draws both pictures at d = n x s.
    const Frames left = Pieces(50, 10, Table{{"type", 78}, {"speed", 7}});
    EXPECT_EQ(left[2], (std::vector<Piece>{{0, 0, 21, 10}, {21, 0, 29, 10}}));
}

TEST_F(MovingTest, PushPastItsEndShowsTheFinalState) {
    // PUSHTOP on a 30 x 24 layer: 30 frames counted, done after 24.
    PictureBGPic(3, 48, 36, 2);
    PictureBrush(4, 30, 24, 6);
    Scene(48, 36, {}, 1);
    Ok("EnableLayers");
    Ok("DisplayBrush", {4, 5, 5});
    Ok("HideLayer", {1});
    const Table options{{"type", 80}, {"bgpicemu", 1}, {"bgpic", 3}};
    ASSERT_EQ(Effect("ShowLayerFX", {1, options}).code, 0);
    ASSERT_EQ(rec.frames.size(), 24u);
    const std::vector<uint32_t> last = rec.frames.back();
    vlDisplay* d = Scene(48, 36, {}, 2);
    Ok("EnableLayers");
    Ok("DisplayBrush", {4, 5, 5});
    Ok("HideLayer", {1});
    Table async = options;
    async.fields.push_back({"async", 1});
    const vltest::Value job = Ok("ShowLayerFX", {1, async})[0];
    Ok("AsyncDrawFrame", {job, 28});
    EXPECT_EQ(Window(d), last);
}

TEST_F(MovingTest, FlowStepsAndFrames) {
    int32_t step = 0;
    Pieces(4, 100, Table{{"type", 70}, {"speed", VL_SLOWSPEED}}, &step);
    EXPECT_EQ(step, 1);
    // 6000 rows: 6000 / 120 = 50, at most 30 (a brush taller than the
    // display).
    PictureBrush(4, 4, 6000, 6);
    rec.onFrame = [&step](const vlFXContext* fx) { step = fx->speed; };
    Ok("DisplayBrushFX", {4, 0, 0, Table{{"type", 70}, {"speed", VL_SLOWSPEED}}});
    rec.onFrame = nullptr;
    EXPECT_EQ(step, 30);
    // A frame: the finished rows, then the boundary row repeated.
    Pieces(8, 40, Table{{"type", 70}, {"speed", 5}}, nullptr, true);
    const std::vector<uint32_t>& f = rec.frames[2];  // p = 15
    for (int32_t y = 0; y < 40; y++) EXPECT_EQ(f[size_t(y) * 8 + 3], New(3, std::min(y, 14))) << y;
    // HFLOWBOTTOM grows from the bottom.
    Pieces(8, 40, Table{{"type", 71}, {"speed", 5}}, nullptr, true);
    for (int32_t y = 0; y < 40; y++) EXPECT_EQ(rec.frames[0][size_t(y) * 8], New(0, std::max(y, 35))) << y;
}

// A move engine for the test: records the context, moves in three steps.
vlMoveContext seenMove{};
int stepsTaken = 0;
int FakeRunMove(vlMoveContext* m) {
    seenMove = *m;
    stepsTaken = 0;
    m->step = [](vlMoveContext*, int32_t* done) {
        *done = ++stepsTaken == 3;
        return 0;
    };
    m->free = [](vlMoveContext*, int32_t) {};
    return 0;
}

TEST_F(MovingTest, ScrollHandsTheMoveToTheEngine) {
    FXRunMoveObject = FakeRunMove;
    PictureBrush(4, 30, 24, 6, Planes::Mask);
    vlDisplay* d = Scene(200, 100, {}, 1);
    ASSERT_EQ(Effect("DisplayBrushFX", {4, 100, 20, Table{{"type", 47}}}).code, 0);
    EXPECT_EQ(seenMove.embedded, 1);
    EXPECT_EQ(seenMove.objectType, VL_OBJ_NOOBJECT);
    EXPECT_EQ(seenMove.startX, VL_POS_LEFTOUT);
    EXPECT_EQ(seenMove.startY, 20);
    EXPECT_EQ(seenMove.endX, 100);
    EXPECT_EQ(seenMove.effect, 0);
    EXPECT_NE(seenMove.mask, nullptr);
    EXPECT_EQ(rec.frames.size(), 3u);
    // Hiding a layer moves it out through the top; it ends hidden, at its
    // place.
    Ok("EnableLayers");
    Ok("DisplayBrush", {4, 40, 30});
    ASSERT_EQ(Effect("HideLayerFX", {1, Table{{"type", 49}}}).code, 0);
    EXPECT_EQ(seenMove.layer, Layer(1));
    EXPECT_EQ(seenMove.startY, 30);
    EXPECT_EQ(seenMove.endX, 40);
    EXPECT_EQ(seenMove.endY, VL_POS_TOPOUT);
    EXPECT_EQ(Layer(1)->hidden, 1u);
    EXPECT_EQ(Layer(1)->back->requestedX, 40);
    EXPECT_EQ(Layer(1)->back->requestedY, 30);
    // No frame count: no frame to jump to.
    const vltest::Value job = Ok("ShowLayerFX", {1, Table{{"type", 49}, {"async", 1}}})[0];
    EXPECT_EQ(h->Call("AsyncDrawFrame", {job, 1}).code, ERR_ANIMFRAME);
    // Without a move engine the object is at its place after one frame.
    FXRunMoveObject = nullptr;
    Ok("CancelAsyncDraw", {job});
    ASSERT_EQ(Effect("ShowLayerFX", {1, Table{{"type", 50}}}).code, 0);
    EXPECT_EQ(rec.frames.size(), 1u);
    EXPECT_EQ(Layer(1)->hidden, 0u);
    const std::vector<uint32_t> shown = Window(d);
    Ok("HideLayer", {1});
    Ok("ShowLayer", {1});
    EXPECT_EQ(Window(d), shown);
    FXRunMoveObject = RunEmbeddedMove;
}

// With the move engine in place SCROLL glides: one frame per step, the
// picture moving in from the left by the speed each frame.
TEST_F(MovingTest, ScrollGlidesThroughTheMoveEngine) {
    ASSERT_EQ(FXRunMoveObject, RunEmbeddedMove);
    PictureBrush(4, 30, 24, 6);
    vlDisplay* d = Scene(200, 100, {}, 1);
    ASSERT_EQ(Effect("DisplayBrushFX", {4, 100, 20, Table{{"type", 47}, {"speed", 10}}}).code, 0);
    // From x -30 to 100 by 10: 13 frames.
    ASSERT_EQ(rec.frames.size(), 13u);
    const std::vector<uint32_t> done = Window(d);
    EXPECT_EQ(rec.frames.back(), done);
    for (size_t f = 0; f < 12; f++) {
        const int32_t x = -30 + 10 * int32_t(f + 1);
        for (int32_t dx : {5, 25}) {
            if (x + dx < 0) continue;
            EXPECT_EQ(rec.frames[f][size_t(30) * 200 + size_t(x + dx)], done[size_t(30) * 200 + size_t(100 + dx)])
                << f << " " << dx;
        }
    }
}

TEST_F(MovingTest, MaskToAlpha) {
    vlPlane* mask = AllocMaskBitMap(nullptr, 12, 2, 1);
    vlPlane* src = AllocAlphaBitMap(12, 2, 1);
    vlPlane* dst = AllocAlphaBitMap(12, 2, 1);
    mask->memory[0] = 0x81;  // bits 0 and 7 of row 0
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 12; x++) src->memory[size_t(y) * size_t(src->bytesPerRow) + size_t(x)] = uint8_t(10 + x);
    for (int32_t invert : {0, 1}) {
        MaskToAlpha(mask, dst, src, 12, 2, invert);
        for (int32_t y = 0; y < 2; y++) {
            for (int32_t x = 0; x < 12; x++) {
                const bool set = y == 0 && (x == 0 || x == 7);
                const uint8_t want = set != (invert != 0) ? uint8_t(10 + x) : 0;
                EXPECT_EQ(dst->memory[size_t(y) * size_t(dst->bytesPerRow) + size_t(x)], want) << x << "," << y;
            }
        }
    }
    FreeMaskBitMap(mask);
    FreeAlphaBitMap(src);
    FreeAlphaBitMap(dst);
}

TEST_F(MovingTest, BlitLayeredComposesOverTheOldPictureOpaque) {
    vlDisplay* d = Scene(20, 10, {}, 1);
    vlBitMap* oldPic = AllocVLBitMapPlain(20, 10);
    vlBitMap* newPic = AllocVLBitMapPlain(20, 10);
    vlBitMap* work = AllocVLBitMapPlain(20, 10);
    Paint(oldPic, 7);
    Paint(newPic, 8);
    vlPlane* mask = AllocMaskBitMap(nullptr, 20, 10, 1);
    MaskRectFill(mask, 0, 0, 3, 10, MASKMODE_COPY);  // columns 0-2 visible
    vlFXContext fx{};
    fx.vm = vm;
    fx.width = 20;
    fx.height = 10;
    FXBlitLayered(newPic, 1, 2, nullptr, 11, 3, 5, 4, 20, 10, 20, 10, BLIT_BACKGROUND, 0, oldPic, mask, work, nullptr,
                  &fx);
    const std::vector<uint32_t> win = Window(d);
    for (int32_t y = 0; y < 4; y++) {
        for (int32_t x = 0; x < 5; x++) {
            const int32_t sx = 1 + x, sy = 2 + y;
            const uint32_t want = (sx < 3 ? Colour(8, sx, sy) : Colour(7, sx, sy)) & 0xFFFFFFu;
            EXPECT_EQ(win[size_t(3 + y) * 20 + size_t(11 + x)], want) << x << "," << y;
        }
    }
    EXPECT_EQ(win[0], Colour(1, 0, 0) & 0xFFFFFFu);  // nothing else
    FreeMaskBitMap(mask);
    FreeVLBitMap(oldPic);
    FreeVLBitMap(newPic);
    FreeVLBitMap(work);
}

TEST_F(MovingTest, RoutinesWithoutDirectFramesIgnoreThem) {
    vlFXContext fx{};
    fx.mode = 2;
    fx.frame = 5;
    int32_t done = 0;
    for (auto step : {FXSplit, FXUpNDown, FXPuzzle}) {
        EXPECT_EQ(step(&fx, &done), 0);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(fx.frame, 5);
    }
}

TEST_F(MovingTest, ZoomStretchSlide) {
    int32_t step = 0;
    Pieces(300, 20, Table{{"type", 101}, {"speed", 50}}, &step);
    EXPECT_EQ(step, 30);
    // ZOOMIN fills black (parameter -1); ZOOMOUT never fills.
    Pieces(40, 30, Table{{"type", 118}, {"speed", 6}}, nullptr, true);
    EXPECT_EQ(rec.frames[0][0], 0u);
    for (const auto& f : rec.pieces)
        for (const Piece& p : f) EXPECT_TRUE(p.w >= 1 && p.h >= 1);
    Pieces(40, 30, Table{{"type", 119}, {"speed", 6}}, nullptr, true);
    for (const auto& f : rec.frames) EXPECT_EQ(std::count(f.begin(), f.end(), 0u), 0);
    // STRETCHRIGHT: s columns at the right edge first, growing leftwards.
    const Frames right = Pieces(90, 20, Table{{"type", 56}, {"speed", 7}});
    EXPECT_EQ(right[0], std::vector<Piece>{(Piece{83, 0, 7, 20})});
    EXPECT_EQ(right[1], std::vector<Piece>{(Piece{76, 0, 14, 20})});
    // SLIDELEFT, step 30 on 50 columns: the old picture left at x 30 (p =
    // 30) shows until the new one, at 2w - p, covers it.
    Pieces(50, 10, Table{{"type", 101}, {"speed", 30}}, nullptr, true);
    EXPECT_EQ(rec.frames[1][35], Old(5, 0));  // p = 60: the new one at 40
    EXPECT_EQ(rec.frames[1][45], New(5, 0));
    EXPECT_EQ(rec.frames[2][35], New(25, 0));  // p = 90: at 10
}

TEST_F(MovingTest, FoldCutInterleave) {
    int32_t step = 0;
    // CARDTOP on 36 rows, step 6: p = 18 takes the second row of the
    // table; the last frame is the whole new picture.
    Frames card = Pieces(10, 36, Table{{"type", 111}, {"speed", 6}}, nullptr, true);
    EXPECT_EQ(card[1], (std::vector<Piece>{{0, 0, 10, 12}, {0, 12, 10, 24}}));
    EXPECT_EQ(rec.frames[1][0], New(0, 12));  // new rows [p, 2p)
    EXPECT_EQ(rec.frames[2][0], New(0, 18));  // new rows [h - p, h)
    EXPECT_EQ(rec.frames[2][size_t(18) * 10], Old(0, 0));  // old rows [2p - h, p)
    EXPECT_EQ(card.back(), std::vector<Piece>{(Piece{0, 0, 10, 36})});
    // SPLIT's first frame: each half's two stripes at one place.
    const Frames split = Pieces(40, 10, Table{{"type", 108}, {"speed", 3}});
    EXPECT_EQ(split[0], (std::vector<Piece>{{10, 0, 3, 10}, {10, 0, 3, 10}, {30, 0, 3, 10}, {30, 0, 3, 10}}));
    // UPNDOWN never draws above row 0.
    for (const auto& f : Pieces(40, 10, Table{{"type", 110}, {"speed", 20}}))
        for (const Piece& p : f) EXPECT_GE(p.y, 0);
    // STRANGEPUSH: odd steps become even, 0 becomes 2.
    Pieces(40, 10, Table{{"type", 99}, {"speed", 3}}, &step);
    EXPECT_EQ(step, 4);
    Pieces(40, 10, Table{{"type", 99}, {"speed", 0}}, &step);
    EXPECT_EQ(step, 2);
    // TURNDOWNTOP on 35 rows: the second half unfolds the 18 rows from 17
    // (the last one too) into the band down to the row the frame is at.
    const Frames turn = Pieces(10, 35, Table{{"type", 128}, {"speed", 1}}, nullptr, true);
    ASSERT_EQ(rec.frames.size(), 35u);
    const std::vector<uint32_t>& f33 = rec.frames[33];  // p = 34
    EXPECT_EQ(turn[33], std::vector<Piece>{(Piece{0, 17, 10, 17})});
    EXPECT_EQ(f33[size_t(17) * 10], New(0, 17));
    EXPECT_EQ(f33[size_t(34) * 10], Old(0, 34));
    EXPECT_EQ(turn.back(), std::vector<Piece>{(Piece{0, 0, 10, 35})});
}

TEST_F(MovingTest, AFailedScalingEndsTheEffect) {
    PictureBrush(4, 30, 24, 6);
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        vlDisplay* d = Scene(48, 36, {}, n);
        Ok("EnableLayers");
        Ok("DisplayBrush", {4, 5, 5});
        Ok("HideLayer", {1});
        const std::vector<uint32_t> hidden = Window(d);
        static int countdown = 0;
        countdown = n;
        rec.Clear();
        rec.onFrame = [](const vlFXContext* fx) {
            if (fx->frame == 2) {
                AllocMemoryFailsForTesting = [](size_t) { return --countdown == 0; };
            }
        };
        const vltest::Result r = h->Call("ShowLayerFX", {1, Table{{"type", 61}, {"forcerealtimelayers", 1}}});
        AllocMemoryFailsForTesting = nullptr;
        rec.onFrame = nullptr;
        EXPECT_EQ(r.code, ERR_MEM);
        EXPECT_GE(rec.frames.size(), 2u);
        EXPECT_LT(rec.frames.size(), 10u);
        EXPECT_EQ(Layer(1)->hidden, 1u);
        EXPECT_EQ(Layer(1)->back->effectBitmap, nullptr);
        EXPECT_EQ(Brush(4)->lock, 0u);
        EXPECT_EQ(Window(d), hidden);
    }
}

}  // namespace
