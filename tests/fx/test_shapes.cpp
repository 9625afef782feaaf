// SPIRAL, SWISS and QUADRECT: steps, the pieces of their frames, the dry
// run's count and the second pair.

#include <algorithm>

#include "fx_fixture.h"

namespace {

using vltest::Table;
using Frames = std::vector<std::vector<Piece>>;

class ShapeTest : public FXTest {
protected:
    // The effect bringing in a width x height BGPic over another on a
    // display of its own; the step after set-up into *step.
    Frames Pieces(int32_t width, int32_t height, Table options, int32_t* step = nullptr) {
        Scene(width, height, {}, ++displays);
        PictureBGPic(200 + displays, width, height, 2);
        rec.Clear();
        int32_t seen = 0;
        int32_t first = -1;
        rec.onFrame = [&seen, &first](const vlFXContext* fx) {
            seen = fx->speed;
            if (first < 0) first = fx->frame;
        };
        const vltest::Result r = h->Call("DisplayTransitionFX", {200 + displays, options});
        rec.onFrame = nullptr;
        EXPECT_EQ(r.code, 0) << r.message;
        // The dry run left the frame index at 0: the first frame was frame 0.
        EXPECT_EQ(first, 1);
        if (step != nullptr) *step = seen;
        return rec.pieces;
    }
    static bool Has(const std::vector<Piece>& pieces, const Piece& p) {
        return std::find(pieces.begin(), pieces.end(), p) != pieces.end();
    }
    int32_t displays = 0;
};

TEST_F(ShapeTest, SpiralMovesItsStepWhateverTheSize) {
    for (auto [w, h] : {std::pair{48, 36}, std::pair{120, 90}}) {
        int32_t step = 0;
        const Frames f = Pieces(w, h, Table{{"type", 105}, {"speed", VL_FASTSPEED}}, &step);
        EXPECT_EQ(step, 15);
        const int32_t c = w / 7 + 1;
        ASSERT_GE(f.size(), 3u);
        EXPECT_EQ(f[0], std::vector<Piece>{(Piece{w - c, 0, c, 15})});
        EXPECT_EQ(f[1], std::vector<Piece>{(Piece{w - c, 15, c, 15})});
        // State 0's last piece lies at row h - 1.
        bool last = false;
        for (const auto& frame : f) last |= Has(frame, {w - c, h - 1, c, 15});
        EXPECT_TRUE(last) << w;
        // The dry run's count is the frames drawn.
        EXPECT_EQ(int32_t(f.size()), int32_t(rec.frames.size()));
    }
}

TEST_F(ShapeTest, SwissGrowsSquareCornersOnASquarePicture) {
    int32_t step = 0;
    const Frames f = Pieces(40, 40, Table{{"type", 106}, {"speed", 4}}, &step);
    ASSERT_EQ(step, 4);
    // The first frame draws the top-left corner as a 4 x 4 block.
    EXPECT_TRUE(Has(f[0], {0, 0, 4, 4}));
    EXPECT_TRUE(Has(f[0], {36, 36, 4, 4}));
    // p = 8: the blocks grow by an L to 8 x 8.
    EXPECT_TRUE(Has(f[1], {4, 0, 4, 8}));
    EXPECT_TRUE(Has(f[1], {0, 4, 8, 4}));
    // p reaches 20 on the fifth frame, which draws the whole picture.
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f.back(), std::vector<Piece>{(Piece{0, 0, 40, 40})});
}

TEST_F(ShapeTest, QuadRectStartsItsSecondPairFromOneStep) {
    int32_t step = 0;
    const Frames f = Pieces(48, 36, Table{{"type", 107}, {"speed", 5}}, &step);
    ASSERT_EQ(step, 5);
    // p = 25 >= 24 on frame 5 (index 4): the second pair starts there and
    // the next frame draws 5-wide rectangles in the top-right quarter.
    const int32_t hw2 = 24, hh2 = 18, rw = 5, rh = (5 * 36 + 47) / 48;
    ASSERT_GT(f.size(), 6u);
    EXPECT_TRUE(Has(f[5], {hw2 + (hw2 - rw) / 2, (hh2 - rh) / 2, rw / 2 + 1, rh}));
    // Its opposite rectangle lies in the bottom-left quarter.
    EXPECT_TRUE(Has(f[5], {(hw2 - rw) / 2, (hh2 - rh) / 2 + hh2, rw / 2 + 1, rh}));
    // The frame before filled the first pair's quarters.
    EXPECT_TRUE(std::any_of(f[4].begin(), f[4].end(), [](const Piece& p) { return p.x == 0 && p.y == 0 && p.h == 18; }));
    EXPECT_EQ(f.back(), std::vector<Piece>{(Piece{0, 0, 48, 36})});
}

TEST_F(ShapeTest, StarGrowsByAHundredAndEndsAtFourWidths) {
    int32_t step = 0;
    // Asked for 500: the step is 100 and the first star 110 wide.
    const Frames f = Pieces(400, 100, Table{{"type", FX_STAR}, {"speed", 500}}, &step);
    EXPECT_EQ(step, 100);
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0][0].x, 145);
    EXPECT_EQ(f[0][0].w, 110);
    EXPECT_EQ(f[1][0].w, 210);
    // Widths 110, 210, ..., 1510 and then 1610 >= 1600, the done frame.
    EXPECT_EQ(f.size(), 16u);
    EXPECT_EQ(f.back(), std::vector<Piece>{(Piece{0, 0, 400, 100})});
}

TEST_F(ShapeTest, ShapesEndOnThePictureAlsoWhenNarrow) {
    // SUN's ellipse is at least 3 x 3, so a picture two rows high is still
    // covered; STAR and CLOCKWIPE end as well.
    for (int32_t effect : {FX_SUN, FX_STAR, FX_CLOCKWIPE}) {
        vlDisplay* d = Scene(40, 2, {}, ++displays);
        PictureBGPic(200 + displays, 40, 2, 2);
        rec.Clear();
        ASSERT_EQ(h->Call("DisplayTransitionFX", {200 + displays, Table{{"type", effect}}}).code, 0) << effect;
        const std::vector<uint32_t> window = Window(d);
        for (int32_t x = 0; x < 40; x++) EXPECT_EQ(window[size_t(x)], Colour(2, x, 0) & 0xFFFFFFu) << effect;
    }
}

TEST_F(ShapeTest, ShapesEndWithTheWholeBrushShownOrHidden) {
    // A polygon whose points share a row or a column fills nothing, and a
    // small picture's hand passes several corners in one move: the done
    // frame shows the whole brush, or hides the whole layer, in plain and
    // in layer mode, at the normal speed and in one frame.
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{20, 1}, {1, 20}, {2, 2}, {5, 3}, {20, 14}};
    enum Run { Plain, Shown, Hidden };
    for (int32_t i = 0; i < 5; i++) {
        const int32_t brush = 10 + i;
        PictureBrush(brush, sizes[i].w, sizes[i].h, 3);
        for (int32_t effect : {FX_SUN, FX_STAR, FX_CLOCKWIPE}) {
            for (const int32_t speed : {VL_NORMALSPEED, 1000}) {
                for (const Run run : {Plain, Shown, Hidden}) {
                    SCOPED_TRACE(::testing::Message() << sizes[i].w << "x" << sizes[i].h << ", effect " << effect
                                                      << ", speed " << speed << ", run " << int(run));
                    const auto scene = [&] {
                        vlDisplay* d = Scene(30, 24, {}, ++displays);
                        if (run != Plain) {
                            Ok("EnableLayers");
                            Ok("DisplayBrush", {brush, 4, 5});
                            if (run == Shown) Ok("HideLayer", {1});
                        }
                        return d;
                    };
                    vlDisplay* t = scene();
                    if (run == Plain) {
                        Ok("DisplayBrush", {brush, 4, 5});
                    } else {
                        Ok(run == Shown ? "ShowLayer" : "HideLayer", {1});
                    }
                    const std::vector<uint32_t> target = Window(t);
                    vlDisplay* d = scene();
                    const Table options{{"type", effect}, {"speed", speed}, {"forcerealtimelayers", 1}};
                    const vltest::Result r = run == Plain    ? Effect("DisplayBrushFX", {brush, 4, 5, options})
                                             : run == Shown ? Effect("ShowLayerFX", {1, options})
                                                            : Effect("HideLayerFX", {1, options});
                    ASSERT_EQ(r.code, 0) << r.message;
                    EXPECT_EQ(Window(d), target);
                }
            }
        }
    }
}

TEST_F(ShapeTest, AClockWipeMovePastSeveralCornersDrawsWhatItSwept) {
    vlDisplay* d = Scene(30, 24, {}, ++displays);
    PictureBrush(10, 20, 14, 3);
    // Step 30 on 20 x 14: the second move runs from (40, 0) round three
    // corners to (6, 0) on the top edge; that frame shows the lower left.
    rec.Clear();
    ASSERT_EQ(h->Call("DisplayBrushFX", {10, 4, 5, Table{{"type", FX_CLOCKWIPE}, {"speed", 30}}}).code, 0);
    ASSERT_EQ(rec.frames.size(), 3u);
    EXPECT_EQ(rec.frames[1][size_t(5 + 13) * 30 + 4], Colour(3, 0, 13) & 0xFFFFFFu);
    EXPECT_EQ(rec.frames[1][size_t(5 + 7) * 30 + 4], Colour(3, 0, 7) & 0xFFFFFFu);
    EXPECT_EQ(Window(d)[size_t(5) * 30 + 4], Colour(3, 0, 0) & 0xFFFFFFu);
}

TEST_F(ShapeTest, RollBandsAreAtLeastTwentyLines) {
    Scene(40, 30, {}, ++displays);
    PictureBrush(1, 40, 30, 2);
    Ok("EnableLayers");
    Ok("DisplayBrush", {1, 0, 0});
    Ok("HideLayer", {1});
    rec.Clear();
    ASSERT_EQ(h->Call("ShowLayerFX", {1, Table{{"type", 84}, {"speed", VL_SLOWSPEED}, {"forcerealtimelayers", 1}}})
                  .code,
              0);
    const Frames& f = rec.pieces;
    // SLOWSPEED: one line a frame, D frames.
    ASSERT_EQ(f.size(), 30u);
    // The first band starts above row 0 and is cut to the picture; nothing
    // lies flat yet.
    const auto band = [](const std::vector<Piece>& frame) {
        for (const Piece& p : frame)
            if (!(p == Piece{0, 0, 40, 30})) return p;
        return Piece{};
    };
    EXPECT_EQ(band(f[0]).y, 0);
    EXPECT_GT(band(f[0]).h, 0);
    EXPECT_LE(band(f[0]).h, 2);
    // At P = 19 the band's 20 lines all lie in the picture.
    EXPECT_TRUE(Has(f[18], {0, 0, 40, 20})) << ::testing::PrintToString(f[18]);
}

}  // namespace
