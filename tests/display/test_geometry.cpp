// The geometry routines, one table per routine family.

#include <gtest/gtest.h>

#include <vector>

#include "display/display.h"
#include "display/geometry.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

// A position is a constant plus an offset, measured inside a reference length. With size 100 in
// 640, the centre is (640 - 100) / 2 = 270, so an offset of 20 gives 290, and the right edge less
// 10 gives 530. Offsets up to 4999 still belong to their constant; 5000 comes back unchanged.
TEST(Geometry, ResolvePositions) {
    struct Case {
        int32_t v, size, reference;
        // A fraction of the object's own size, added to a resolved constant: 270 + 0.5 * 100 =
        // 320. A plain coordinate such as 17 ignores it.
        double anchor;
        bool vertical;
        int32_t expected;
    } cases[] = {
        {VL_POS_CENTER + 20, 100, 640, 0, false, 290},
        {VL_POS_RIGHT - 10, 100, 640, 0, false, 530},
        {VL_POS_LEFTOUT, 100, 640, 0, false, -100},
        {VL_POS_RIGHTOUT, 100, 640, 0, false, 640},
        {VL_POS_LEFT + 4999, 100, 640, 0, false, 4999},
        {VL_POS_CENTER + 5000, 100, 640, 0, false, VL_POS_CENTER + 5000},  // no position's offset
        {VL_POS_CENTER, 100, 640, 0.5, false, 320},
        {VL_POS_CENTER, 100, 641, 0, false, 270},  // 270.5 cut
        {VL_POS_TOP, 100, 641, 0, false, VL_POS_TOP},  // a vertical position
        {VL_POS_BOTTOM, 50, 480, 0, true, 430},
        {VL_POS_TOPOUT - 3, 50, 480, 0, true, -53},
        {VL_POS_BOTTOMOUT, 50, 480, 0, true, 480},
        {17, 50, 480, 0.5, true, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " in " << c.reference);
        // The two resolvers know different constants, so the flag decides which rows resolve and
        // which pass through.
        const int32_t got = c.vertical ? ResolveYPos(c.v, c.size, c.reference, c.anchor)
                                       : ResolveXPos(c.v, c.size, c.reference, c.anchor);
        EXPECT_EQ(got, c.expected);
    }
}

// With reference 0 the length comes from CurrentBGPic: (200 - 50) / 2 = 75.
TEST(Geometry, ReferenceZeroIsTheCurrentBGPic) {
    vlBGPic picture{};
    picture.secondWidth = 200;
    picture.secondHeight = 100;
    CurrentBGPic = &picture;
    EXPECT_EQ(ResolveXPos(VL_POS_CENTER, 50, 0, 0), 75);
    vlClipRegion clip{};
    clip.x = 10;
    clip.y = 20;
    clip.width = 60;
    clip.height = 30;
    // Once attached, the region replaces the picture's size and its origin is added: 10 + 60 - 50
    // = 20 across, 20 + (30 - 10) / 2 = 30 down.
    picture.clipRegion = &clip;
    EXPECT_EQ(ResolveXPos(VL_POS_RIGHT, 50, 0, 0), 20);
    EXPECT_EQ(ResolveYPos(VL_POS_CENTER, 10, 0, 0), 30);
    // The global points at a local of this test, so it must be cleared before that local goes out
    // of scope.
    CurrentBGPic = nullptr;
}

// The side marked VL_KEEPASPRAT is worked out from the other one and rounded to nearest: 640 * 100
// / 480 = 133.3 gives 133.
TEST(Geometry, KeepAspect) {
    struct Case {
        int32_t ownW, ownH, w, h;
        int code;
        int32_t outW, outH;
    } cases[] = {
        {640, 480, VL_KEEPASPRAT, 100, 0, 133, 100},
        {640, 480, 100, VL_KEEPASPRAT, 0, 100, 75},
        {3, 2, VL_KEEPASPRAT, 1, 0, 2, 1},  // 1.5 rounds up
        {640, 480, 30, 40, 0, 30, 40},
        {640, 480, VL_KEEPASPRAT, VL_KEEPASPRAT, ERR_WRONGUSAGE, VL_KEEPASPRAT, VL_KEEPASPRAT},
        {0, 480, VL_KEEPASPRAT, 100, ERR_BADDIMENSIONS, VL_KEEPASPRAT, 100},
        {640, 480, 0, VL_KEEPASPRAT, ERR_BADDIMENSIONS, 0, VL_KEEPASPRAT},
    };
    for (const Case& c : cases) {
        // Both sides are in-out arguments. The error rows expect their own input back, which pins
        // that a refusal leaves the two values untouched.
        int32_t w = c.w, h = c.h;
        EXPECT_EQ(ResolveKeepAspect(c.ownW, c.ownH, &w, &h), c.code) << c.ownW << "x" << c.ownH;
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

// The table holds cosines by degree from index 0 and sines from index 360, scaled by 1024 and cut
// towards zero: cos 1 is 1023.8 and is stored as 1023.
TEST(Geometry, EllipsePointsAndTheTable) {
    const int32_t* t = SineCosineTable();
    EXPECT_EQ(t[60], 512);        // cos 60
    EXPECT_EQ(t[360 + 30], 512);  // sin 30
    EXPECT_EQ(t[120], -512);
    EXPECT_EQ(t[1], 1023);
    EXPECT_EQ(t[360 + 89], 1023);
    EXPECT_EQ(t[90], 0);
    std::vector<vlPoint> points(400);
    // The radii also give the centre, here (10, 5), and y grows downwards. A full turn yields one
    // point per degree with both ends included, hence 361.
    EXPECT_EQ(EllipsePoints(points.data(), 10, 5, 0, 360), 361);
    EXPECT_EQ(points[0].x, 20);
    EXPECT_EQ(points[0].y, 5);
    EXPECT_EQ(points[90].x, 10);
    EXPECT_EQ(points[90].y, 10);
    // A partial arc has 91 points for 0 to 90 degrees, then the centre, then the start point
    // again: 93 in all. The buffer has to have room for those two extra points.
    EXPECT_EQ(EllipsePoints(points.data(), 10, 5, 0, 90), 93);
    EXPECT_EQ(points[91].x, 10);  // the centre closes the slice
    EXPECT_EQ(points[91].y, 5);
    EXPECT_EQ(points[92].x, points[0].x);
}

TEST(Geometry, TransformedBoundsAndBlitClipping) {
    const double identity[4] = {1, 0, 0, 1};
    int32_t x = 0, y = 0, w = 0, h = 0;
    GetTransformedBounds(7, 9, 1, 1, identity, &x, &y, &w, &h, 0.5, 0.5);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{7, 9, 1, 1}));
    // A quarter turn about the top-left corner puts the 4 rows left of it.
    const double turn[4] = {0, 1, -1, 0};
    // The matrix maps (x, y) to (-y, x), so the 10 x 4 box spans -4 to 0 across and 0 to 10 down.
    GetTransformedBounds(0, 0, 10, 4, turn, &x, &y, &w, &h, 0, 0);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{-4, 0, 4, 10}));

    // Cutting the left or top edge moves source and destination together: at dx -5, sx becomes 5,
    // dx 0 and the width 15.
    struct Case {
        bool clip;
        int32_t sx, sy, dx, dy, w, h;
        std::vector<int32_t> expected;  // sx, sy, dx, dy, w, h
    } cases[] = {
        {false, 0, 0, -5, -2, 20, 10, {5, 2, 0, 0, 15, 8}},
        {false, 0, 0, 90, 45, 20, 10, {0, 0, 90, 45, 10, 5}},  // the destination's 100 x 50
        {false, 25, 0, 0, 0, 20, 10, {25, 0, 0, 0, 5, 10}},    // the source's 30 x 40
        {true, 0, 0, 5, 5, 20, 20, {5, 3, 10, 8, 15, 12}},     // the region 10, 8, 30 x 12
        {true, 0, 0, 50, 5, 5, 5, {0, 3, 50, 8, -10, 2}},      // wholly outside: negative
    };
    vlClipRegion region{};
    region.x = 10;
    region.y = 8;
    region.width = 30;
    region.height = 12;
    for (const Case& c : cases) {
        int32_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, cw = c.w, ch = c.h;
        // All six values are changed in place. In the last row the region ends at x 40 and the
        // blit starts at 50, so the width comes out as 40 - 50 = -10; a caller has to take a size
        // of zero or less as nothing to draw.
        ClipBlitRect(c.clip ? &region : nullptr, &sx, &sy, &dx, &dy, &cw, &ch, 30, 40, 100, 50, 1);
        EXPECT_EQ((std::vector<int32_t>{sx, sy, dx, dy, cw, ch}), c.expected);
    }
}

TEST(Geometry, ClipPolygonEdge) {
    const std::vector<vlPoint> square = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    struct Case {
        // The clipping line's coordinate: the left edge keeps x from c upwards, the bottom edge
        // keeps y up to c.
        int32_t c, edge;
        std::vector<vlPoint> expected;
    } cases[] = {
        {0, VL_EDGE_LEFT, square},  // wholly inside
        {10, VL_EDGE_LEFT, {}},     // wholly outside
        {5, VL_EDGE_LEFT, {{5, 2}, {8, 2}, {8, 8}, {5, 8}}},
        {4, VL_EDGE_BOTTOM, {{2, 2}, {8, 2}, {8, 4}, {2, 4}}},
    };
    for (const Case& c : cases) {
        std::vector<vlPoint> in = square;
        in.resize(5);
        std::vector<vlPoint> out(8);
        const int32_t n = ClipPolygonEdge(4, in.data(), out.data(), c.c, c.edge);
        out.resize(size_t(n));
        // Stops here on a wrong count, since the loop below indexes both lists by the same i. The
        // order of the points is checked too, not just the set.
        ASSERT_EQ(out.size(), c.expected.size()) << "edge " << c.edge << " at " << c.c;
        for (size_t i = 0; i < out.size(); i++) {
            EXPECT_EQ(out[i].x, c.expected[i].x);
            EXPECT_EQ(out[i].y, c.expected[i].y);
        }
    }
}

TEST(Geometry, ClampRegionOriginCropsTheShape) {
    ASSERT_EQ(InitPlatform(), 0);
    // A 16 x 4 shape whose right half is set.
    vlPlane* shape = AllocMaskBitMap(nullptr, 16, 4, 1);
    MaskRectFill(shape, 8, 0, 8, 4, 0);
    int32_t x = -4, y = -1, w = 16, h = 4;
    // Starting at -4, -1, the region loses four columns and one row. The shape is cropped alike,
    // so its set half, columns 8 to 15, moves to 4 to 11.
    ASSERT_EQ(ClampRegionOrigin(&x, &y, &w, &h, &shape, 0, 1), 0);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 0, 12, 3}));
    EXPECT_EQ(ReadVLPixel(shape, 3, 0, 1), 0u);
    EXPECT_EQ(ReadVLPixel(shape, 4, 0, 1), 1u);
    EXPECT_EQ(ReadVLPixel(shape, 11, 2, 1), 1u);
    // Without a cut the shape stays, or is copied when asked.
    vlPlane* before = shape;
    // The origin is already 0, 0, so nothing is cut; the sixth argument then decides between
    // keeping the plane and copying it.
    ASSERT_EQ(ClampRegionOrigin(&x, &y, &w, &h, &shape, 0, 1), 0);
    EXPECT_EQ(shape, before);
    ASSERT_EQ(ClampRegionOrigin(&x, &y, &w, &h, &shape, 1, 1), 0);
    EXPECT_NE(shape, before);
    EXPECT_EQ(ReadVLPixel(shape, 4, 2, 1), 1u);
    FreeMaskBitMap(shape);
    // Without a shape only the rectangle moves.
    vlPlane* none = nullptr;
    // Just y is negative: two rows go, leaving a height of 3, while x and the width stay.
    x = 3, y = -2, w = 5, h = 5;
    ASSERT_EQ(ClampRegionOrigin(&x, &y, &w, &h, &none, 1, 1), 0);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{3, 0, 5, 3}));
    ShutdownPlatform();
}

}  // namespace
