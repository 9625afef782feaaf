// Shape geometry: outlines of curved-corner boxes, arcs and polygons, the
// layout of edges and shadows around them, and the point-table reader.

#include <algorithm>
#include <utility>
#include <vector>

#include "image/draw_fixture.h"
#include "image/shapes.h"

namespace {

using Points = std::vector<std::pair<int, int>>;
using vltest::List;

// Builds shape records by hand and feeds them straight to the geometry code, so no shape is drawn
// and no pixels are read here. Record() makes a record that points at the fixture's own style and
// transform; a test sets the style fields it needs, then either flattens the record with Outline()
// or hands it to LayoutPrimitive(). Outline tests look for chosen points and a point count, layout
// tests compare sizes and offsets, and the last test reads point tables through the script state.
class ShapeGeometryTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        CopyDefaultDrawTransform(&transform);
        // A copy, so a test can change fill, flags and sizes without touching the style that
        // Style() returns.
        style = Style();
    }
    // Radii are half the size rounded down, which fits the 2r + 1 sizes of round shapes: a width
    // of 21 gives radius 10 and 41 gives 20. Corners, angles and points start as zero or null and
    // are filled in by the test that needs them.
    vlDrawPrimitive Record(int32_t type, int32_t w, int32_t h) {
        vlDrawPrimitive r{};
        r.type = type;
        r.width = w;
        r.height = h;
        r.radiusX = w / 2;
        r.radiusY = h / 2;
        // The record keeps addresses, not copies: a later change to the fixture's style also shows
        // in records already made.
        r.style = &style;
        r.transform = &transform;
        return r;
    }
    // Points come back as x, y pairs in one array of doubles. They are cut to whole numbers, not
    // rounded, so expected points must be given as truncated values.
    static Points Outline(const vlDrawPrimitive& r) {
        // Static storage is overwritten by the next call; the result is therefore copied into its
        // own vector.
        static double points[2 * VL_SHAPE_POINTS];
        const int32_t n = BuildShapeOutline(&r, r.width, r.height, points);
        Points out;
        for (int32_t i = 0; i < n; i++) out.emplace_back(int(points[2 * i]), int(points[2 * i + 1]));
        return out;
    }
    // Exact match at any position, so the order of the outline's points is not checked through
    // this.
    static bool Has(const Points& p, int x, int y) { return std::find(p.begin(), p.end(), std::make_pair(x, y)) != p.end(); }

    vlDrawTransform transform{};
    vlDrawStyle style{};
};

TEST_F(ShapeGeometryTest, OutlinesOfBoxesAndArcs) {
    struct Case {
        const char* name;
        int32_t type, w, h;
        int32_t corners[4];
        int32_t start, end, clockwise;
        size_t count;
        // Points that must and must not occur in the outline. In the arcs the centre tells a pie
        // from a full ellipse, and the leftmost or rightmost point tells which way round the arc
        // ran.
        Points has, hasNot;
    } cases[] = {
        // Half of 3 is 1: every corner has radius 1, two points a quarter
        // turn apart.
        {"3 x 200 box, levels 100", VL_SHAPE_BOX, 3, 200, {100, 100, 100, 100}, 0, 0, 0, 8,
         {{1, 0}, {0, 1}, {0, 198}, {1, 199}, {2, 198}, {2, 1}}, {}},
        // Corner a curves by 200 (19 points at 5 degrees); b, c and d by one
        // percent of 200.
        {"400 x 400 box, a = 100", VL_SHAPE_BOX, 400, 400, {100, 0, 0, 0}, 0, 0, 0, 19 + 3 * 2,
         {{200, 0}, {0, 200}, {0, 397}, {2, 399}, {397, 399}, {399, 397}, {399, 2}, {397, 0}}, {{0, 399}}},
        {"plain box", VL_SHAPE_BOX, 10, 5, {0, 0, 0, 0}, 0, 0, 0, 5, {{0, 0}, {9, 0}, {9, 4}, {0, 4}}, {}},
        // Two bound entries, 21 points at 18 degrees, closed on itself.
        {"arc 0..360", VL_SHAPE_ARC, 21, 21, {}, 0, 360, 1, 2 + 21, {{20, 10}, {10, 0}}, {{10, 10}}},
        {"arc 0..359 closes the pie", VL_SHAPE_ARC, 21, 21, {}, 0, 359, 1, 2 + 21 + 1 + 1, {{10, 10}}, {}},
        // 20 degrees about 0 at 5-degree steps, the centre, the closing point.
        {"arc 350..10 clockwise", VL_SHAPE_ARC, 41, 41, {}, 350, 10, 1, 2 + 5 + 1 + 1, {{40, 20}, {20, 20}},
         {{0, 20}}},
        {"arc 350..10 counter-clockwise", VL_SHAPE_ARC, 41, 41, {}, 350, 10, 0, 2 + 69 + 1 + 1,
         {{0, 20}, {20, 20}}, {{40, 20}}},
    };
    for (const Case& c : cases) {
        vlDrawPrimitive r = Record(c.type, c.w, c.h);
        std::copy(std::begin(c.corners), std::end(c.corners), r.corners);
        r.startAngle = c.start;
        r.endAngle = c.end;
        r.clockwise = c.clockwise;
        const Points p = Outline(r);
        EXPECT_EQ(p.size(), c.count) << c.name;
        for (const auto& [x, y] : c.has) EXPECT_TRUE(Has(p, x, y)) << c.name << ": " << x << ", " << y;
        for (const auto& [x, y] : c.hasNot) EXPECT_FALSE(Has(p, x, y)) << c.name << ": " << x << ", " << y;
        if (c.type == VL_SHAPE_ARC) {
            // The bounds span the whole ellipse; the outline is closed.
            EXPECT_EQ(p[0], std::make_pair(0, 0)) << c.name;
            EXPECT_EQ(p[1], std::make_pair(c.w - 1, c.h - 1)) << c.name;
            // The first two entries are bounds, so the outline proper starts at index 2, and that
            // is the point the last one must repeat.
            EXPECT_EQ(p.back(), p[2]) << c.name;
        }
    }
}

TEST_F(ShapeGeometryTest, LayoutOfEdgesAndShadows) {
    struct Case {
        const char* name;
        int32_t type, w, h;
        int32_t fill;
        uint32_t flags;
        int32_t edge, shadow, direction;
        // An edgeCount of -1 means that there must be an edge outline, but its number of points is
        // left open. The south-east circle is 21 + 2 * 2 + 4 = 29 wide and sits 2 in, as only the
        // edge lies to its left.
        int32_t imageW, imageH, offsetX, offsetY, edgeCount;
    } cases[] = {
        {"circle", VL_SHAPE_CIRCLE, 21, 21, FILLCOLOR, 0, 0, 0, 3, 21, 21, 0, 0, 0},
        // The edge adds its size on every side, the shadow on the sides it
        // points to.
        {"circle, edge 2, shadow 4 south-east", VL_SHAPE_CIRCLE, 21, 21, FILLCOLOR, EDGE | SHADOW, 2, 4, 3, 29, 29, 2,
         2, -1},
        {"box, shadow 4 north-west", VL_SHAPE_BOX, 10, 6, FILLCOLOR, SHADOW, 0, 4, 7, 14, 10, 4, 4, 0},
        {"box, shadow 3 east", VL_SHAPE_BOX, 10, 6, FILLCOLOR, SHADOW, 0, 3, 2, 13, 6, 0, 0, 0},
        // Outline shapes never get an edge or a shadow.
        {"outline circle ignores edge and shadow", VL_SHAPE_CIRCLE, 21, 21, FILLNONE, EDGE | SHADOW, 2, 4, 3, 21, 21,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        style.fillStyle = c.fill;
        style.formFlags = 1 | c.flags;
        style.edgeSize = c.edge;
        style.shadowSize = c.shadow;
        style.shadowDirection = c.direction;
        vlDrawPrimitive r = Record(c.type, c.w, c.h);
        // A place other than 0 shows that the image moves left and up by the offset while the
        // shape stays put: with an offset of 2 the image starts at 98, 48.
        r.x = 100;
        r.y = 50;
        int32_t iw, ih, ns, ne;
        int32_t *shape, *edge;
        LayoutPrimitive(&r, &iw, &ih, &shape, &ns, &edge, &ne);
        EXPECT_EQ(iw, c.imageW) << c.name;
        EXPECT_EQ(ih, c.imageH) << c.name;
        EXPECT_EQ(r.shapeOffsetX, c.offsetX) << c.name;
        EXPECT_EQ(r.shapeOffsetY, c.offsetY) << c.name;
        EXPECT_EQ(r.imageX, 100 - c.offsetX) << c.name;
        EXPECT_EQ(r.imageY, 50 - c.offsetY) << c.name;
        if (c.edgeCount >= 0) {
            EXPECT_EQ(ne, c.edgeCount) << c.name;
        } else {
            EXPECT_GT(ne, 0) << c.name;
        }
    }
}

TEST_F(ShapeGeometryTest, PolygonEdges) {
    style.fillStyle = FILLCOLOR;
    style.formFlags = 1 | EDGE;
    style.edgeSize = 3;
    struct Case {
        const char* name;
        // Coordinates in x, y pairs with the first point repeated at the end, so the square has
        // five points.
        std::vector<double> points;
        int32_t w, h;
        // Expected edge in image coordinates. The collinear case is 11 x 1, grown by 3 on each
        // side to 17 x 7, hence corners at 16 and 6.
        Points edge;
    } cases[] = {
        // Three points on a line: the bounding box grown by the edge.
        {"collinear", {0, 0, 5, 0, 10, 0, 0, 0}, 11, 1, {{0, 0}, {16, 0}, {16, 6}, {0, 6}, {0, 0}}},
        // A square's sides move 3 further out (mitred corners).
        {"square", {0, 0, 10, 0, 10, 10, 0, 10, 0, 0}, 11, 11, {{0, 0}, {16, 0}, {16, 16}, {0, 16}, {0, 0}}},
    };
    // Not const, so that data() gives a writable double pointer; the record borrows the case's
    // storage.
    for (Case& c : cases) {
        vlDrawPrimitive r = Record(VL_SHAPE_POLYGON, c.w, c.h);
        r.points = c.points.data();
        r.pointCount = int32_t(c.points.size() / 2);
        int32_t iw, ih, ns, ne;
        int32_t *shape, *edge;
        LayoutPrimitive(&r, &iw, &ih, &shape, &ns, &edge, &ne);
        Points got;
        for (int32_t i = 0; i < ne; i++) got.emplace_back(edge[2 * i], edge[2 * i + 1]);
        // Compares whole lists, so the starting corner, the direction and the closing point count
        // too.
        EXPECT_EQ(got, c.edge) << c.name;
        // The polygon sits inside its edge at the edge's size.
        EXPECT_EQ(r.shapeOffsetX, 3) << c.name;
        EXPECT_EQ(r.shapeOffsetY, 3) << c.name;
        // The third edge point is the bottom right corner; coordinates start at 0, so the width is
        // its x plus 1, 17 in both cases.
        EXPECT_EQ(iw, c.edge[2].first + 1) << c.name;
    }
}

TEST_F(ShapeGeometryTest, PointTables) {
    struct Case {
        const char* name;
        vltest::Value table;
        int32_t count;
        // Sizes count both end points: x from -5 to 5 gives 5 + 5 + 1 = 11. The minimums are those
        // of the table before its points are moved.
        int code, points, w, h, minX, minY;
    } cases[] = {
        {"open triangle is closed", List{10, 10, 20, 10, 15, 20}, 3, 0, 4, 11, 11, 10, 10},
        {"closed polygon is not closed twice", List{10, 10, 20, 10, 15, 20, 10, 10}, 4, 0, 4, 11, 11, 10, 10},
        {"count 0 reads up to the first missing x", List{-5, 0, 5, 0, 0, 7}, 0, 0, 4, 11, 8, -5, 0},
        {"a text is no number", List{10, 10, "a", 10}, 2, ERR_NUMTABLEARG, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The code starts at -1, which no case expects, so a callback that did not run cannot pass
        // for success.
        int code = -1, n = 0, w = 0, hgt = 0, mx = 0, my = 0;
        double first[2] = {-1, -1};
        ASSERT_EQ(h->Protected({c.table}, [&](vlState* L) {
            double* p = nullptr;
            // The table is argument 1 of the protected call. The point array is released by the
            // caller, so its first point is copied out beforehand.
            code = ParsePolygonArg(L, 1, c.count, &n, &p, &w, &hgt, &mx, &my);
            if (p != nullptr) {
                first[0] = p[0];
                first[1] = p[1];
            }
            FreeMemory(p);
        }),
                  0);
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code != 0) {
            // On failure the error text names the kind of table, and the sizes are not compared.
            EXPECT_STREQ(ErrorStringBuffer, "polygon") << c.name;
            continue;
        }
        EXPECT_EQ(n, c.points) << c.name;
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(hgt, c.h) << c.name;
        EXPECT_EQ(mx, c.minX) << c.name;
        EXPECT_EQ(my, c.minY) << c.name;
        // Points are moved so that the smallest coordinates are 0 (each
        // table starts at its top-left point).
        EXPECT_EQ(first[0], 0.0) << c.name;
        EXPECT_EQ(first[1], 0.0) << c.name;
    }
}

}  // namespace
