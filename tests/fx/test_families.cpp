// The in-place families frame by frame: the pieces each frame of an effect
// draws on a BGPic of a chosen size (in the picture's coordinates).

#include <algorithm>

#include "fx_fixture.h"

namespace {

using vltest::Table;
using Frames = std::vector<std::vector<Piece>>;

class FamilyTest : public FXTest {
protected:
    // The pieces of the effect bringing in a width x height BGPic over
    // another, on a display of its own.
    Frames Pieces(int32_t width, int32_t height, Table options) {
        Scene(width, height, {}, ++displays);
        PictureBGPic(200 + displays, width, height, 2);
        rec.Clear();
        rec.capture = false;
        const vltest::Result r = h->Call("DisplayTransitionFX", {200 + displays, options});
        EXPECT_EQ(r.code, 0) << r.message;
        return rec.pieces;
    }

    static Frames Rows(int32_t w, std::initializer_list<std::pair<int32_t, int32_t>> bands) {
        Frames f;
        for (auto [first, last] : bands) f.push_back({{0, first, w, last - first + 1}});
        return f;
    }

    int32_t displays = 0;
};

TEST_F(FamilyTest, Reveals) {
    // Step 9 on 100 rows: ten bands of ten from the bottom.
    Frames want;
    for (int32_t top = 90; top >= 0; top -= 10) want.push_back({{0, top, 20, 10}});
    EXPECT_EQ(Pieces(20, 100, Table{{"type", 33}, {"speed", 9}}), want);
    // A step above half the rows: half, the last band flush with the edge.
    EXPECT_EQ(Pieces(20, 100, Table{{"type", 32}, {"speed", 60}}), Rows(20, {{0, 50}, {49, 99}}));
    // Above half the columns: one column a frame.
    want.clear();
    for (int32_t x = 0; x < 100; x++) want.push_back({{x, 0, 1, 10}});
    EXPECT_EQ(Pieces(100, 10, Table{{"type", 30}, {"speed", 60}}), want);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(Pieces(100, 10, Table{{"type", 31}, {"speed", 60}}), want);
}

// Which pixels the pieces so far cover, frame by frame.
struct Coverage {
    int32_t w, h;
    std::vector<uint8_t> on;
    Coverage(int32_t width, int32_t height) : w(width), h(height), on(size_t(width) * size_t(height)) {}
    // Adds the frame; false when a piece reaches pixels covered before.
    bool Add(const std::vector<Piece>& frame) {
        bool fresh = true;
        for (const Piece& p : frame) {
            for (int32_t y = std::max(p.y, 0); y < std::min(p.y + p.h, h); y++) {
                for (int32_t x = std::max(p.x, 0); x < std::min(p.x + p.w, w); x++) {
                    uint8_t& c = on[size_t(y) * size_t(w) + size_t(x)];
                    fresh &= c == 0;
                    c = 1;
                }
            }
        }
        return fresh;
    }
    // The box of the covered pixels, and whether they fill it.
    Piece Box(bool* solid) const {
        int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
        size_t count = 0;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                if (!on[size_t(y) * size_t(w) + size_t(x)]) continue;
                count++;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
        *solid = count == size_t(x1 - x0 + 1) * size_t(y1 - y0 + 1);
        return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
};

TEST_F(FamilyTest, RectanglesKeepThePicturesShape) {
    const Frames frames = Pieces(640, 480, Table{{"type", 38}});
    // NORMALSPEED: 640 / 70 = 9 pixels more a frame.
    ASSERT_EQ(frames.size(), size_t(FXFrameCount(640 - 9, 9, 0)));
    Coverage c(640, 480);
    for (size_t f = 0; f + 1 < frames.size(); f++) {
        EXPECT_TRUE(c.Add(frames[f])) << "frame " << f << " draws twice";
        bool solid = false;
        const Piece box = c.Box(&solid);
        const int32_t L = 9 * int32_t(f + 1);
        const int32_t small = int32_t(L * 0.75 + 1.0);
        EXPECT_TRUE(solid) << f;
        EXPECT_EQ(box.w, L + (640 - L) % 2) << f;
        // 4:3, one pixel more when the rest cannot be halved.
        EXPECT_EQ(box.h, small + (480 - small) % 2) << f;
        EXPECT_EQ(box.x, (640 - L) / 2) << f;
        EXPECT_EQ(box.y, (480 - small) / 2) << f;
    }
    c.Add(frames.back());
    bool solid = false;
    EXPECT_EQ(c.Box(&solid), (Piece{0, 0, 640, 480}));
    EXPECT_TRUE(solid);
    // The corner anchors start in their corners.
    EXPECT_EQ(Pieces(640, 480, Table{{"type", 46}})[0], std::vector<Piece>{(Piece{0, 0, 9, 7})});
    EXPECT_EQ(Pieces(640, 480, Table{{"type", 42}})[0], std::vector<Piece>{(Piece{631, 473, 9, 7})});
    // RECTBACK closes in from the anchor: SOUTHEAST leaves the top-left
    // corner for last, and every pixel is drawn once.
    const Frames back = Pieces(64, 48, Table{{"type", 92}, {"speed", 5}});
    Coverage b(64, 48);
    for (const auto& f : back) EXPECT_TRUE(b.Add(f));
    EXPECT_EQ(b.Box(&solid), (Piece{0, 0, 64, 48}));
    EXPECT_TRUE(solid);
    EXPECT_EQ(back.back(), std::vector<Piece>{(Piece{0, 0, 4, 4})});
}

TEST_F(FamilyTest, DiagonalAddsASquareAFrame) {
    const Frames frames = Pieces(640, 480, Table{{"type", 83}, {"speed", 1}});
    ASSERT_EQ(frames.size(), 1120u);
    for (size_t f = 0; f < frames.size(); f++) {
        ASSERT_EQ(frames[f].size(), std::min<size_t>(f + 1, 481)) << f;
        EXPECT_EQ(frames[f][0], (Piece{int32_t(std::min<size_t>(f, 1119)), 0, 1, 1})) << f;
    }
}

TEST_F(FamilyTest, LinesInterlace) {
    EXPECT_EQ(Pieces(7, 4, Table{{"type", 36}}), Rows(7, {{0, 0}, {2, 2}, {3, 3}, {3, 3}, {1, 1}}));
    // HLINES2 on an odd height: the odd line starts at H - 2.
    const Frames two = Pieces(7, 5, Table{{"type", 35}});
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[0], (std::vector<Piece>{{0, 0, 7, 1}, {0, 3, 7, 1}}));
    EXPECT_EQ(two[3], (std::vector<Piece>{{0, 4, 7, 1}, {0, 0, 7, 1}}));
    EXPECT_EQ(Pieces(6, 3, Table{{"type", 34}})[0], (std::vector<Piece>{{0, 0, 1, 3}, {5, 0, 1, 3}}));
}

TEST_F(FamilyTest, CurtainsStepRules) {
    // Opening: a quarter of the width at most, from the middle.
    Frames open = Pieces(20, 6, Table{{"type", 24}, {"speed", 15}});
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0], (std::vector<Piece>{{9, 0, 6, 6}, {5, 0, 6, 6}}));
    EXPECT_EQ(open[1], (std::vector<Piece>{{14, 0, 6, 6}, {0, 0, 6, 6}}));
    // Closing with a step above half: one column from each edge a frame.
    Frames close = Pieces(20, 6, Table{{"type", 25}, {"speed", 15}});
    ASSERT_EQ(close.size(), 11u);
    for (int32_t f = 0; f < 10; f++)
        EXPECT_EQ(close[size_t(f)], (std::vector<Piece>{{f, 0, 1, 6}, {19 - f, 0, 1, 6}})) << f;
    // Normal speed on 100 rows: bands of two, both ends covered.
    Frames rows = Pieces(8, 100, Table{{"type", 27}});
    EXPECT_EQ(rows.size(), 26u);
    EXPECT_EQ(rows[0], (std::vector<Piece>{{0, 0, 8, 2}, {0, 98, 8, 2}}));
    EXPECT_EQ(rows.back(), (std::vector<Piece>{{0, 50, 8, 2}, {0, 48, 8, 2}}));
}

TEST_F(FamilyTest, BarsGrowColumnsThenRows) {
    // The counter c: bars of c + 1 columns, then c - 7 rows.
    const auto shapes = [](const Frames& frames, int32_t width) {
        std::vector<int32_t> out;
        for (const auto& f : frames) out.push_back(f[0].w == width ? f[0].h + 7 : f[0].w - 1);
        return out;
    };
    EXPECT_EQ(shapes(Pieces(64, 48, Table{{"type", 28}, {"speed", -2}}), 64),
              (std::vector<int32_t>{0, 3, 6, 9, 12, 15, 18, 21, 23}));
    const Frames one = Pieces(70, 40, Table{{"type", 28}, {"speed", 1}});
    EXPECT_EQ(shapes(one, 70), (std::vector<int32_t>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 23}));
    // The columns beyond the last full band, and the rows below, whole.
    EXPECT_EQ(one[0].back(), (Piece{64, 0, 6, 40}));
    EXPECT_EQ(one.back().back(), (Piece{0, 32, 70, 8}));
}

TEST_F(FamilyTest, QuartersRevealTheOddColumn) {
    const Frames frames = Pieces(21, 40, Table{{"type", 29}});
    ASSERT_FALSE(frames.empty());
    Coverage c(21, 40);
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), 4u);
        EXPECT_EQ(f[2].x + f[2].w, 21);
        c.Add(f);
    }
    bool solid = false;
    EXPECT_EQ(c.Box(&solid), (Piece{0, 0, 21, 40}));
    EXPECT_TRUE(solid);
}

TEST_F(FamilyTest, Stripes) {
    // Parameter 0: stripes one pixel high.
    for (const auto& f : Pieces(30, 10, Table{{"type", 0}, {"parameter", 0}})) {
        ASSERT_EQ(f.size(), 10u);
        for (const Piece& p : f) EXPECT_EQ(p.h, 1);
    }
    // 20 on 100 rows: five stripes, every second from the right.
    const Frames twenty = Pieces(50, 100, Table{{"type", 0}, {"parameter", 20}, {"speed", 10}});
    ASSERT_EQ(twenty.size(), 5u);
    EXPECT_EQ(twenty[1], (std::vector<Piece>{{10, 0, 10, 20}, {30, 20, 10, 20}, {10, 40, 10, 20}, {30, 60, 10, 20},
                                             {10, 80, 10, 20}}));
    // A speed above the width: two frames.
    EXPECT_EQ(Pieces(30, 8, Table{{"type", 3}, {"speed", 100}}).size(), 2u);
    EXPECT_EQ(Pieces(8, 30, Table{{"type", 10}, {"speed", 100}}).size(), 2u);
    // A one-pixel picture: a random thickness whose divisor exceeds it is
    // 1, and the step stays 1.
    for (const auto& [w, h, type] : {std::tuple{1, 6, 0}, std::tuple{6, 1, 7}}) {
        const Frames one = Pieces(w, h, Table{{"type", type}});
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0][0], (Piece{0, 0, 1, 1}));
    }
}

TEST_F(FamilyTest, Blinds) {
    // HBLINDS128 on 100 rows: one blind opening from the top.
    const Frames one = Pieces(10, 100, Table{{"type", 18}, {"speed", 16}});
    ASSERT_EQ(one.size(), 8u);
    for (size_t f = 0; f < one.size(); f++) EXPECT_EQ(one[f], std::vector<Piece>{(Piece{0, 16 * int32_t(f), 10, 16})});
    // HBLINDS8 at normal speed: a row a blind a frame, eight frames.
    const Frames eight = Pieces(10, 20, Table{{"type", 14}});
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight[3], (std::vector<Piece>{{0, 3, 10, 1}, {0, 11, 10, 1}, {0, 19, 10, 1}}));
    EXPECT_EQ(Pieces(20, 10, Table{{"type", 19}})[0], (std::vector<Piece>{{0, 0, 1, 10}, {8, 0, 1, 10}, {16, 0, 1, 10}}));
}

}  // namespace
