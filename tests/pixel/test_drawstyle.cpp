// Polygon fill into 1-bit planes and the draw-style routines.
#include <gtest/gtest.h>

#include <string>

#include "pixel/drawstyle.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

// A plane as rows of '#' (set) and '.' (clear), columns 0..width-1.
std::vector<std::string> Rows(const std::vector<uint8_t>& plane, int32_t bpr, int32_t width, int32_t height) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < height; ++y) {
        std::string r;
        // Column x sits in byte x >> 3 of its row, with the leftmost pixel in the high bit: x = 10
        // reads byte 1 under mask 0x20.
        for (int32_t x = 0; x < width; ++x)
            r += (plane[static_cast<size_t>(y) * bpr + (x >> 3)] & (0x80 >> (x & 7))) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

// The points are x, y pairs, so half their count is the number of corners. The filler is told
// neither the width nor the height of the plane, so callers must keep each point within 8 * bpr
// columns and height rows.
std::vector<uint8_t> Fill(std::vector<int32_t> points, int32_t bpr = 2, int32_t height = 8, uint8_t start = 0) {
    std::vector<uint8_t> plane(static_cast<size_t>(bpr) * height, start);
    // Scratch space for the filler, one entry per corner.
    std::vector<int32_t> crossings(points.size() / 2);
    FillPolygonPlane(plane.data(), bpr, crossings.data(), points.data(), static_cast<int32_t>(points.size() / 2));
    return plane;
}

TEST(FillPolygonPlane, ShapesOnEveryPath) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // Both ends of a span and both the first and last rows belong to the shape: corners at 0
        // and 4 fill five columns and five rows, and row 5 stays clear.
        EXPECT_EQ(Rows(Fill({0, 0, 4, 0, 4, 4, 0, 4}), 2, 7, 6),
                  (std::vector<std::string>{"#####..", "#####..", "#####..", "#####..", "#####..", "......."}));
        // The slanted edges show the rounding. On row 1 the left edge crosses at 1.5 and the right
        // at 2.5, which round up to columns 2 and 3; on row 3 they cross at 0.5 and 3.5, giving
        // columns 1 to 4.
        EXPECT_EQ(Rows(Fill({2, 0, 4, 4, 0, 4}), 2, 6, 6),
                  (std::vector<std::string>{"..#...", "..##..", ".###..", ".####.", "#####.", "......"}));
        // One point, or all points on one row: nothing.
        EXPECT_EQ(Fill({3, 3}), std::vector<uint8_t>(16, 0));
        EXPECT_EQ(Fill({1, 2, 6, 2, 9, 2}), std::vector<uint8_t>(16, 0));
        // Bits are only set: what the plane held stays.
        const auto kept = Fill({0, 0, 4, 0, 4, 4, 0, 4}, 2, 8, 0x01);
        // Columns 0 to 4 are the bits 0xF8; together with the 0x01 already there they make 0xF9.
        // Byte 1 covers columns 8 to 15 and row 7 lies below the square, so both keep 0x01 alone.
        EXPECT_EQ(kept[0], 0xF9);
        EXPECT_EQ(kept[1], 0x01);
        EXPECT_EQ(kept[2 * 7], 0x01);
    }
}

TEST(FillPolygonPlane, FastPathEqualsScalar) {
    for (int trial = 0; trial < 300; ++trial) {
        // The row size is rounded up to whole 16-bit words: width 16 gives 2 bytes, width 17 gives
        // 4.
        const int32_t width = Rand(1, 120), height = Rand(1, 40), bpr = ((width + 15) >> 3) & ~1;
        std::vector<int32_t> points;
        // One and two corners are drawn as well, and random corners often make edges that cross
        // each other, so degenerate and self-crossing outlines are compared too.
        const int n = Rand(1, 12);
        for (int i = 0; i < n; ++i) {
            points.push_back(Rand(0, width - 1));
            points.push_back(Rand(0, height - 1));
        }
        // The plane starts with random bits, so paths that treat bits already set differently
        // cannot agree by accident.
        std::vector<uint8_t> plane = RandomMask(static_cast<size_t>(bpr) * height);
        std::vector<int32_t> crossings(n);
        ExpectPathsAgree(plane, [&] { FillPolygonPlane(plane.data(), bpr, crossings.data(), points.data(), n); },
                         "FillPolygonPlane");
    }
}

TEST(FillPolygonPlane, CrossingsOfLongEdges) {
    // The crossing is rounded to the nearest pixel; edges longer and
    // taller than 46340 pixels (their product past 2^31) still cross where
    // they are.
    EXPECT_EQ(vlpixel::PolygonCrossing(0, 0, 4, 4, 2), 2);
    EXPECT_EQ(vlpixel::PolygonCrossing(0, 0, 3, 2, 1), 2);   // 1.5 rounds up
    EXPECT_EQ(vlpixel::PolygonCrossing(5, 0, 0, 4, 1), 4);   // 3.75
    // The product 60000 x 50000 is 3,000,000,000, beyond the signed 32-bit limit of 2,147,483,647,
    // so the crossing needs wider arithmetic than its arguments.
    EXPECT_EQ(vlpixel::PolygonCrossing(0, 0, 60000, 60000, 50000), 50000);
    // The same with x falling as y grows: 60000 - 50000 = 10000, with a negative product on the
    // way.
    EXPECT_EQ(vlpixel::PolygonCrossing(60000, 0, 0, 60000, 50000), 10000);
}

TEST(DrawStyle, ShadowMarginsAndExtents) {
    struct Margins {
        int32_t amount, direction, left, top, right, bottom;
    };
    // The amount goes to the side or sides the shadow falls on, and the others get 0. Directions
    // outside the known set, here 9 and -1, give no margin at all.
    const Margins cases[] = {
        {5, SHDWSOUTHEAST, 0, 0, 5, 5}, {5, SHDWNORTH, 0, 5, 0, 0},     {5, SHDWNORTHEAST, 0, 5, 5, 0},
        {5, SHDWEAST, 0, 0, 5, 0},      {5, SHDWSOUTH, 0, 0, 0, 5},     {5, SHDWSOUTHWEST, 5, 0, 0, 5},
        {5, SHDWWEST, 5, 0, 0, 0},      {5, SHDWNORTHWEST, 5, 5, 0, 0}, {5, 9, 0, 0, 0, 0},
        {5, -1, 0, 0, 0, 0},            {0, SHDWSOUTHEAST, 0, 0, 0, 0},
    };
    for (const Margins& k : cases) {
        // The outputs start at -1, so a side that should be 0 must really be written.
        int32_t l = -1, t = -1, r = -1, b = -1;
        GetShadowMargins(k.amount, k.direction, &l, &t, &r, &b);
        EXPECT_EQ((std::vector<int32_t>{l, t, r, b}), (std::vector<int32_t>{k.left, k.top, k.right, k.bottom}))
            << "direction " << k.direction;
    }
    // A caller may pass null for margins it does not want; nothing is checked here beyond the call
    // returning.
    GetShadowMargins(5, SHDWSOUTHEAST, nullptr, nullptr, nullptr, nullptr);

    struct Extent {
        int32_t direction, width, height;
    };
    // Only the size grows, whichever side the shadow is on: east adds 4 to the width, north and
    // south add 4 to the height, a diagonal adds to both. The unknown directions 8 and -3 leave 10
    // x 10.
    for (const Extent& k : {Extent{SHDWEAST, 14, 10}, Extent{SHDWSOUTH, 10, 14}, Extent{SHDWNORTHWEST, 14, 14},
                            Extent{SHDWNORTH, 10, 14}, Extent{8, 10, 10}, Extent{-3, 10, 10}}) {
        int32_t w = 10, h = 10;
        AddShadowExtent(k.direction, 4, &w, &h);
        EXPECT_EQ(w, k.width) << k.direction;
        EXPECT_EQ(h, k.height) << k.direction;
    }
}

TEST(DrawStyle, TransformPoints) {
    const double identity[4] = {1, 0, 0, 1};
    std::vector<int32_t> pts = {10, 20, 14, 25, 12, 21};
    int32_t minX = 0, minY = 0, w = 0, h = 0;
    // With the flag at 1 the points are moved so that the box starts at 0, 0, while minX and minY
    // report where it was. The size counts both end pixels: x from 10 to 14 is 5 wide, y from 20
    // to 25 is 6 high.
    TransformPoints(identity, 0, 0, pts.data(), 3, 1, &minX, &minY, &w, &h, 1.0, 1.0);
    EXPECT_EQ(pts, (std::vector<int32_t>{0, 0, 4, 5, 2, 1}));
    EXPECT_EQ((std::vector<int32_t>{minX, minY, w, h}), (std::vector<int32_t>{10, 20, 5, 6}));

    // A quarter turn about the scaled centre (5, 5) = (10, 10) x 0.5:
    // (dx, dy) becomes (-dy, dx).
    const double quarter[4] = {0, 1, -1, 0};
    pts = {8, 5, 5, 9};
    // Only the centre is scaled, not the points. (8, 5) lies (3, 0) from the centre and turns to
    // (0, 3), giving (5, 8); (5, 9) lies (0, 4) away and turns to (-4, 0), giving (1, 5). With the
    // flag at 0 the points keep their place instead of moving to the origin.
    TransformPoints(quarter, 10, 10, pts.data(), 2, 0, &minX, &minY, &w, &h, 0.5, 0.5);
    EXPECT_EQ(pts, (std::vector<int32_t>{5, 8, 1, 5}));
    EXPECT_EQ((std::vector<int32_t>{minX, minY, w, h}), (std::vector<int32_t>{1, 5, 5, 4}));
    // Halving truncates toward zero.
    const double half[4] = {0.5, 0, 0, 0.5};
    pts = {3, -3};
    // 1.5 becomes 1 and -1.5 becomes -1, where rounding down would give -2. The four box outputs
    // may be null.
    TransformPoints(half, 0, 0, pts.data(), 1, 0, nullptr, nullptr, nullptr, nullptr, 1.0, 1.0);
    EXPECT_EQ(pts, (std::vector<int32_t>{1, -1}));

    // With no points the box keeps its starting limits, minimum 100000 and maximum -100000, so the
    // size comes out as -100000 - 100000 + 1 = -199999. A negative size is how a caller can tell
    // the box is empty.
    TransformPoints(identity, 0, 0, nullptr, 0, 1, &minX, &minY, &w, &h, 1.0, 1.0);
    EXPECT_EQ((std::vector<int32_t>{minX, minY, w, h}), (std::vector<int32_t>{100000, 100000, -199999, -199999}));
    // Points beyond the empty box's limits are boxed all the same.
    pts = {150000, 200000, 150010, 200004};
    TransformPoints(identity, 0, 0, pts.data(), 2, 0, &minX, &minY, &w, &h, 1.0, 1.0);
    EXPECT_EQ((std::vector<int32_t>{minX, minY, w, h}), (std::vector<int32_t>{150000, 200000, 11, 5}));
}

// Out-of-range numbers go to the nearest limit, while an unknown direction or fill style is
// replaced by a fixed default. ApplyStyleFlags then turns style fields into draw tags and takes
// them out of the style, so that they are not drawn twice.
TEST(DrawStyle, ClampsAndStyleFlags) {
    vlDrawStyle style{};
    style.shadowSize = 100;
    style.edgeSize = 0;
    style.shadowDirection = 8;
    style.fillStyle = 7;
    style.lineWidth = -4;
    ClampDrawStyle(&style);
    EXPECT_EQ(style.shadowSize, 64);
    EXPECT_EQ(style.edgeSize, 1);
    EXPECT_EQ(style.shadowDirection, static_cast<int32_t>(SHDWSOUTHEAST));
    EXPECT_EQ(style.fillStyle, FILLNONE);
    EXPECT_EQ(style.lineWidth, 1);
    // The values above tested directions and fills past the top of the range; these test below
    // zero.
    style.shadowDirection = -1;
    style.fillStyle = -1;
    ClampDrawStyle(&style);
    EXPECT_EQ(style.shadowDirection, static_cast<int32_t>(SHDWSOUTHEAST));
    EXPECT_EQ(style.fillStyle, FILLNONE);
    EXPECT_EQ(GetDrawStyle(), GetDrawStyle());

    int32_t levels[4] = {-5, 0, 100, 250};
    ClampPercent4(levels);
    EXPECT_EQ((std::vector<int32_t>(levels, levels + 4)), (std::vector<int32_t>{0, 0, 100, 100}));

    // Edge, shadow, a wide FILLNONE stroke and the colour's transparency
    // byte move into the tags.
    vlDrawStyle s{};
    s.formFlags = EDGE | SHADOW | ANTIALIAS;
    s.edgeColour = 0x0093DD;
    s.edgeSize = 3;
    s.shadowColour = 0x40000000;
    s.shadowSize = 6;
    s.shadowDirection = SHDWWEST;
    s.fillStyle = FILLNONE;
    s.lineWidth = 5;
    vlDrawTags tags{};
    uint32_t colour = 0x80FF8000;
    // The colour's top byte 0x80 becomes transparency 128 and is cleared from the colour. The
    // FILLNONE stroke of width 5 becomes a border of size 2 in that cleared colour, overriding the
    // edge's 3 and 0x0093DD, and the line width drops to 1. EDGE and SHADOW are cleared from the
    // flags, while ANTIALIAS stays.
    ApplyStyleFlags(&s, &tags, &colour);
    EXPECT_EQ(s.formFlags, static_cast<uint32_t>(ANTIALIAS));
    EXPECT_EQ(s.lineWidth, 1);
    EXPECT_EQ(tags.border.on, 1);
    EXPECT_EQ(tags.border.size, 2);  // the stroke replaces the edge
    EXPECT_EQ(tags.border.colour, 0xFF8000u);
    EXPECT_EQ(tags.shadow.on, 1);
    EXPECT_EQ(tags.shadow.colour, 0x40000000u);
    EXPECT_EQ(tags.shadow.size, 6);
    EXPECT_EQ(tags.shadow.direction, static_cast<int32_t>(SHDWWEST));
    EXPECT_EQ(tags.transparency, 128);
    EXPECT_EQ(tags.needsRedraw, 1);
    EXPECT_EQ(colour, 0xFF8000u);

    // With a fill other than FILLNONE the wide line is left alone, so the border takes the edge's
    // own size and colour and lineWidth stays 5.
    vlDrawStyle edgeOnly{};
    edgeOnly.formFlags = EDGE;
    edgeOnly.edgeColour = 0x123456;
    edgeOnly.edgeSize = 3;
    edgeOnly.fillStyle = FILLCOLOR;
    edgeOnly.lineWidth = 5;
    vlDrawTags t2{};
    uint32_t opaque = 0x00ABCDEF;
    ApplyStyleFlags(&edgeOnly, &t2, &opaque);
    EXPECT_EQ((std::vector<int32_t>{t2.border.on, t2.border.size, t2.shadow.on, t2.transparency, edgeOnly.lineWidth}),
              (std::vector<int32_t>{1, 3, 0, 0, 5}));
    EXPECT_EQ(t2.border.colour, 0x123456u);
    EXPECT_EQ(opaque, 0x00ABCDEFu);

    vlDrawTags t3{};
    vlDrawStyle plain{};
    // A FILLNONE stroke one pixel wide with no flags and an opaque colour asks for nothing extra,
    // so no redraw is requested.
    plain.fillStyle = FILLNONE;
    plain.lineWidth = 1;
    ApplyStyleFlags(&plain, &t3, &opaque);
    EXPECT_EQ(t3.needsRedraw, 0);
}

// The a coordinates are clipped to low..high, both inclusive, and each b follows along the line,
// so either axis can be clipped by swapping the arguments. The result is 0 when nothing of the
// segment lies in range, and the ends are then left as given.
TEST(DrawStyle, ClipSegmentToRange) {
    struct Case {
        int32_t a1, b1, a2, b2, low, high;
        int result;
        int32_t ra1, rb1, ra2, rb2;
    };
    // In the first row b runs 10 ahead of a, so cutting a at 0 and 5 gives b 10 and 15. The second
    // row is the same line reversed: the ends keep their order and are not sorted.
    const Case cases[] = {
        {-10, 0, 10, 20, 0, 5, 1, 0, 10, 5, 15},
        {10, 20, -10, 0, 0, 5, 1, 5, 15, 0, 10},
        {1, 1, 4, 9, 0, 5, 1, 1, 1, 4, 9},          // inside: unchanged
        {-3, 1, -1, 9, 0, 5, 0, -3, 1, -1, 9},      // both below
        {6, 1, 60, 9, 0, 5, 0, 6, 1, 60, 9},        // both above
        {-2, 0, 2, -3, 0, 5, 1, 0, -1, 2, -3},      // -1.5 truncates toward zero
        {0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0},          // to a single column
    };
    for (const Case& k : cases) {
        int32_t a1 = k.a1, b1 = k.b1, a2 = k.a2, b2 = k.b2;
        EXPECT_EQ(ClipSegmentToRange(&a1, &b1, &a2, &b2, k.low, k.high), k.result);
        EXPECT_EQ((std::vector<int32_t>{a1, b1, a2, b2}), (std::vector<int32_t>{k.ra1, k.rb1, k.ra2, k.rb2}))
            << k.a1 << "," << k.b1 << " - " << k.a2 << "," << k.b2;
    }
}

TEST(DrawStyle, ClipRectToBounds) {
    struct Case {
        int32_t x, y, w, h;
        int32_t rx, ry, rw, rh;
        int32_t cut[4];  // left, right, top, bottom
    };
    // The right and bottom bounds are exclusive: x = 90 with width 20 would reach 110, so 10
    // columns remain below 100. A cut on the left moves x and takes the same amount off the width:
    // from -5, width 20 becomes 15.
    const Case cases[] = {
        {10, 10, 20, 20, 10, 10, 20, 20, {0, 0, 0, 0}},
        {-5, 10, 20, 20, 0, 10, 15, 20, {1, 0, 0, 0}},
        {90, 10, 20, 20, 90, 10, 10, 20, {0, 1, 0, 0}},
        {10, -5, 20, 20, 10, 0, 20, 15, {0, 0, 1, 0}},
        {10, 95, 20, 20, 10, 95, 20, 5, {0, 0, 0, 1}},
        {-10, -10, 200, 200, 0, 0, 100, 100, {1, 1, 1, 1}},
        {-50, 10, 20, 20, 0, 10, -30, 20, {1, 0, 0, 0}},  // wholly outside: the caller tests the width
    };
    for (const Case& k : cases) {
        // The cut flags start at 9, so each of them must be written, the zeros included.
        int32_t x = k.x, y = k.y, w = k.w, h = k.h, cut[4] = {9, 9, 9, 9};
        ClipRectToBounds(&x, &y, &w, &h, 0, 0, 100, 100, cut);
        EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{k.rx, k.ry, k.rw, k.rh}));
        EXPECT_EQ((std::vector<int32_t>(cut, cut + 4)), (std::vector<int32_t>(k.cut, k.cut + 4)));
    }
}

}  // namespace
