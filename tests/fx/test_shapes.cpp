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

}  // namespace
