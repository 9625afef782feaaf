/*
 * Turns a shape record into integer outlines and the numbers that size and place its image.
 * LayoutPrimitive drives the work: it takes the shape's outline from BuildShapeOutline, puts an
 * edge outline around it, adds the shadow's margins and derives the image size and offsets. Curved
 * shapes leave the builder already turned by the matrix, while polygons and plain boxes are turned
 * afterwards by TransformOutline. The outlines live in the shared ShapeIntBuffers and
 * ShapeDoubleBuffers, so the result of one layout lasts only until the next. The last two
 * functions read polygon points and a rotation from script arguments.
 */
#include "image/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "display/drawtags.h"
#include "image/drawstate.h"
#include "pixel/drawstyle.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Room for the point table of one polygon: 999 points given, the closing
// point, one spare.
constexpr int32_t kPolygonRoom = 1000;

// Outline arithmetic stays within 64 bits (radii and sizes are checked
// first); script points may be anything, so their conversion saturates.
int64_t Nearest(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }
// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2.
int32_t NearestInt(double v) { return TruncInt32NaNMin(std::floor(v + 0.5)); }

// The matrix applied to an integer vector in doubles, truncated per
// coordinate.
void Turn(const double m[4], int64_t vx, int64_t vy, int64_t* ox, int64_t* oy) {
    *ox = static_cast<int64_t>(m[0] * double(vx) + m[2] * double(vy));
    *oy = static_cast<int64_t>(m[1] * double(vx) + m[3] * double(vy));
}

// The shift that makes a shape of the w x h box centred on Q turn about the
// anchor instead of the box centre.
void AnchorShift(const double m[4], int64_t qx, int64_t qy, int64_t w, int64_t h, double anchorX, double anchorY,
                 int64_t* sx, int64_t* sy) {
    *sx = *sy = 0;
    // Under the identity matrix every centre of turning gives the same result, so no shift is
    // needed.
    if (IsIdentityMatrix(m)) return;
    // Q is turned once about the anchor and once about the box centre; the difference is the
    // shift. With m = {0, 1, -1, 0}, a 100 x 50 box, Q = (50, 25) and anchor (0, 0), the first
    // gives (-25, 50) and the second leaves (50, 25), so the shift is (-75, 25). Both centres are
    // cut to whole pixels.
    const int64_t ax = static_cast<int64_t>(double(w) * anchorX), ay = static_cast<int64_t>(double(h) * anchorY);
    const int64_t hx = static_cast<int64_t>(double(w) * 0.5), hy = static_cast<int64_t>(double(h) * 0.5);
    int64_t px, py, cx, cy;
    Turn(m, qx - ax, qy - ay, &px, &py);
    Turn(m, qx - hx, qy - hy, &cx, &cy);
    *sx = (px + ax) - (cx + hx);
    *sy = (py + ay) - (cy + hy);
}

// Appends point first when the last point differs from it; the count.
int32_t CloseOn(double* points, int32_t n, int32_t first) {
    // Needs at least one point, and room in the array for one more.
    if (points[2 * (n - 1)] == points[2 * first] && points[2 * (n - 1) + 1] == points[2 * first + 1]) return n;
    points[2 * n] = points[2 * first];
    points[2 * n + 1] = points[2 * first + 1];
    return n + 1;
}

// The arrays hold x, y pairs, so twice count values are converted.
void RoundPoints(const double* in, int32_t count, int32_t* out) {
    for (int32_t i = 0; i < 2 * count; ++i) out[i] = NearestInt(in[i]);
}

// The bounds of count points (x, y pairs).
void PointBounds(const int32_t* p, int32_t count, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    *x0 = *y0 = INT32_MAX;
    *x1 = *y1 = INT32_MIN;
    // With no points the bounds stay inverted (minimum INT32_MAX, maximum INT32_MIN); a caller
    // that can have none must handle that itself.
    for (int32_t i = 0; i < count; ++i) {
        *x0 = std::min(*x0, p[2 * i]);
        *x1 = std::max(*x1, p[2 * i]);
        *y0 = std::min(*y0, p[2 * i + 1]);
        *y1 = std::max(*y1, p[2 * i + 1]);
    }
}

// Moves the points so that their smallest coordinates are 0: the minimum
// removed and the extent + 1.
void Normalise(int32_t* p, int32_t count, int32_t* minX, int32_t* minY, int32_t* w, int32_t* h) {
    int32_t x0, y0, x1, y1;
    PointBounds(p, count, &x0, &y0, &x1, &y1);
    // An empty outline gets minimum 0 and extent 1 x 1; without this the inverted bounds would
    // overflow in the subtraction below.
    if (count == 0) x0 = y0 = x1 = y1 = 0;
    for (int32_t i = 0; i < count; ++i) {
        p[2 * i] -= x0;
        p[2 * i + 1] -= y0;
    }
    *minX = x0;
    *minY = y0;
    *w = x1 - x0 + 1;
    *h = y1 - y0 + 1;
}

// The polygon's points offset outward by e (mitred corners), closed and
// normalised into out; *insetX/*insetY are where the polygon's own origin
// lies in it. Collinear corners give the bounding box grown by e.
int32_t OffsetPolygon(const int32_t* p, int32_t count, int32_t e, double* scratch, int32_t* out, int32_t* insetX,
                      int32_t* insetY) {
    // Twice the signed area by the shoelace sum. Only its sign is used: it tells the winding
    // direction, and so which side of a corner is outside. Doubles keep the products from
    // overflowing.
    double area = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = (i + 1) % count;
        area += double(p[2 * i]) * double(p[2 * j + 1]) - double(p[2 * j]) * double(p[2 * i + 1]);
    }
    const bool positive = area > 0.0;
    // The distinct corners, without the closing repetitions.
    int32_t m = 0;
    // Repeated corners would give an edge of length zero, and the division by its length below
    // would fail. The scratch values came from int32_t, so casting them back is exact.
    for (int32_t i = 0; i < count; ++i) {
        if (m > 0 && p[2 * i] == int32_t(scratch[2 * (m - 1)]) && p[2 * i + 1] == int32_t(scratch[2 * (m - 1) + 1]))
            continue;
        scratch[2 * m] = p[2 * i];
        scratch[2 * m + 1] = p[2 * i + 1];
        ++m;
    }
    while (m > 1 && scratch[2 * (m - 1)] == scratch[0] && scratch[2 * (m - 1) + 1] == scratch[1]) --m;

    // Fewer than three distinct corners enclose nothing, so there is no corner to mitre.
    bool straight = m < 3;
    int32_t n = 0;
    for (int32_t i = 0; i < m && !straight; ++i) {
        const double px = scratch[2 * i], py = scratch[2 * i + 1];
        const int32_t q = (i + m - 1) % m, s = (i + 1) % m;
        // u and v are unit vectors from the two neighbours towards the corner, so u + v points
        // outward at a convex corner and inward at a reflex one; sign turns the latter round.
        double ux = px - scratch[2 * q], uy = py - scratch[2 * q + 1];
        double vx = px - scratch[2 * s], vy = py - scratch[2 * s + 1];
        const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
        ux /= lu;
        uy /= lu;
        vx /= lv;
        vy /= lv;
        const double cross = vy * ux - vx * uy;
        // Nearly parallel edges would send the mitre length towards infinity. One such corner is
        // enough to give the whole polygon the bounding box instead.
        if (std::fabs(cross) < 0.001) {
            straight = true;
            break;
        }
        const double dot = ux * vx + uy * vy;
        const double sign = ((!positive && cross > 0.0) || (positive && cross < 0.0)) ? 1.0 : -1.0;
        // The root is the sine of the corner's angle, which makes both edges move by exactly e.
        // For the square (0,0), (10,0), (10,10), (0,10) with e = 2, the first corner has u =
        // (0,-1), v = (-1,0), dot 0 and k = 2, and moves to (-2,-2).
        const double k = sign * double(e) / std::sqrt(1.0 - dot * dot);
        out[2 * n] = NearestInt(px + k * (ux + vx));
        out[2 * n + 1] = NearestInt(py + k * (uy + vy));
        ++n;
    }
    if (straight) {
        int32_t x0, y0, x1, y1;
        PointBounds(p, count, &x0, &y0, &x1, &y1);
        const int32_t box[8] = {x0 - e, y0 - e, x1 + e, y0 - e, x1 + e, y1 + e, x0 - e, y1 + e};
        std::memcpy(out, box, sizeof box);
        n = 4;
    }
    // The closing point is added here, so out needs room for one point more than the distinct
    // corners, and for at least five because of the box.
    out[2 * n] = out[0];
    out[2 * n + 1] = out[1];
    ++n;
    int32_t w, h;
    // Normalise reports the smallest coordinate, -2 in the square above; its negative, 2, is where
    // the polygon's origin now lies.
    Normalise(out, n, insetX, insetY, &w, &h);
    *insetX = -*insetX;
    *insetY = -*insetY;
    return n;
}

}  // namespace

// The comparison is exact: a matrix that is off by a rounding error counts as turned and takes the
// longer road through the layout.
bool IsIdentityMatrix(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

// Entry i of the tables holds (360 - i) degrees.
double SinDeg(int32_t degrees) { return DrawSinTable[360 - degrees]; }
// The angle must be within 0..360; BuildArcPoints reduces its angles before calling.
double CosDeg(int32_t degrees) { return DrawCosTable[360 - degrees]; }

// Degrees between two points of an arc, finer as the radius grows. Each step divides 90, so
// quarter arcs and full turns land exactly on their ends; a new value should keep that.
int32_t ArcStep(int32_t radius) {
    if (radius <= 2) return 90;
    if (radius <= 9) return 30;
    if (radius <= 14) return 18;
    return 5;
}

// Centre and radii are 16.16 fixed point, angles are degrees counted anticlockwise on a screen
// whose y grows downward. The result counts all entries written, including the two bound entries
// and the pie's centre. The order of start and end does not matter.
int32_t BuildArcPoints(const double m[4], int32_t start, int32_t end, double* points, int32_t step, int pie,
                       int withBounds, int64_t cx, int64_t cy, int64_t rx, int64_t ry, double anchorX,
                       double anchorY, int64_t grown) {
    const int64_t CX = cx / 65536, CY = cy / 65536, RX = rx / 65536, RY = ry / 65536;
    int64_t sx, sy;
    // For an edge outline, grown is taken off the centre and the radii, so the shift is computed
    // from the inner shape's box and the edge turns about the same anchor as the shape.
    AnchorShift(m, CX - grown, CY - grown, 2 * (RX - grown) + 1, 2 * (RY - grown) + 1, anchorX, anchorY, &sx, &sy);

    // Whole turns are added or taken in one step (the same as turn by turn).
    int64_t s0 = std::min(start, end), e0 = std::max(start, end);
    // A range across zero ends with a negative start: -30..30 becomes 330..390 here and -30..30
    // again in the next step. That keeps it in one piece, and the sampling below accepts negative
    // angles.
    if (s0 < 0) {
        const int64_t turns = (-s0 + 359) / 360;
        s0 += 360 * turns;
        e0 += 360 * turns;
    }
    if (e0 > 360) {
        const int64_t turns = (e0 - 360 + 359) / 360;
        s0 -= 360 * turns;
        e0 -= 360 * turns;
    }
    // More than one whole turn would trace the same points again, so it becomes a single full
    // turn.
    if (e0 - s0 > 360) {
        s0 = 0;
        e0 = 360;
    }
    start = int32_t(s0);
    end = int32_t(e0);

    const double frx = double(rx), fry = double(ry);
    // One point of the turned ellipse in whole pixels: rounded to the nearest 1/65536, then the
    // shift drops the fraction downward. The sine is subtracted because y grows downward, so 90
    // degrees is the top.
    auto at = [&](int32_t angle, int64_t* x, int64_t* y) {
        angle %= 360;
        if (angle < 0) angle += 360;
        const double c = CosDeg(angle), s = SinDeg(angle);
        *x = Nearest(double(cx) + m[0] * frx * c - m[2] * fry * s) >> 16;
        *y = Nearest(double(cy) + m[1] * frx * c - m[3] * fry * s) >> 16;
    };

    int32_t n = 0;
    // These are the bounds of the whole turned ellipse, not of the arc's part. As they stay in the
    // point list, normalising it later keeps a partial arc at its place within the full ellipse.
    if (withBounds) {
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (int32_t t = 0;; t += step) {
            int64_t x, y;
            at(t, &x, &y);
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
            if (t >= 360) break;
        }
        points[0] = double(x0);
        points[1] = double(y0);
        points[2] = double(x1);
        points[3] = double(y1);
        n = 2;
    }
    const int32_t first = n;
    // Running up to end + step with the angle capped at end makes the last point fall exactly on
    // end. From 0 to 12 by 5 the angles are 0, 5, 10 and 12; from 0 to 10 they are 0, 5 and 10.
    for (int32_t t = start; t < end + step; t += step) {
        int64_t x, y;
        at(std::min(t, end), &x, &y);
        // Small radii put neighbouring angles on the same pixel, so repeats are dropped. Comparing
        // only after first keeps the bound entries out of it.
        if (n > first && points[2 * (n - 1)] == double(x) && points[2 * (n - 1) + 1] == double(y)) continue;
        points[2 * n] = double(x);
        points[2 * n + 1] = double(y);
        ++n;
    }
    // A full turn gets no centre point, as that would draw a line from the rim to the middle.
    if (pie && end - start <= 359) {
        points[2 * n] = double(CX);
        points[2 * n + 1] = double(CY);
        ++n;
    }
    // A tiny arc can collapse to one point; it is repeated so that the outline has at least two.
    while (n - first < 2) {
        points[2 * n] = points[2 * (n - 1)];
        points[2 * n + 1] = points[2 * (n - 1) + 1];
        ++n;
    }
    // The bound entries are shifted too, so that they still enclose the arc.
    for (int32_t i = 0; i < n; ++i) {
        points[2 * i] += double(sx);
        points[2 * i + 1] += double(sy);
    }
    return n;
}

// w and h are the size of the outline wanted: the record's own for the shape, or that plus twice
// the edge size for the edge, with grown then holding the edge size. The result is the number of
// points written, 0 for an unknown type.
int32_t BuildShapeOutline(const vlDrawPrimitive* r, int32_t w, int32_t h, double* points, int32_t grown) {
    const double* m = r->transform->matrix;
    const double ax = r->transform->anchorX, ay = r->transform->anchorY;
    switch (r->type) {
    case VL_SHAPE_BOX: {
        // The plain box is left unturned, since LayoutPrimitive turns it afterwards. Its far
        // corners are at w - 1 and h - 1, the last pixels inside.
        if (r->corners[0] == 0 && r->corners[1] == 0 && r->corners[2] == 0 && r->corners[3] == 0) {
            const double box[10] = {0, 0, double(w - 1), 0, double(w - 1), double(h - 1), 0, double(h - 1), 0, 0};
            std::memcpy(points, box, sizeof box);
            return 5;
        }
        // A corner level is a percentage of half the shorter side. For 200 x 80 the half is 40, so
        // level 50 gives radius 20, while level 0 takes one percent, 0.4, which is cut to 0 and
        // makes a sharp corner.
        const int32_t half = std::min(w, h) / 2;
        const int64_t bx = static_cast<int64_t>(double(w) * 0.5), by = static_cast<int64_t>(double(h) * 0.5);
        // Corner a (top-left), b (bottom-left), c (bottom-right), d (top-right).
        static const int32_t kArcs[4][2] = {{90, 180}, {180, 270}, {270, 360}, {0, 90}};
        int32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            const int32_t level = r->corners[k];
            const int32_t radius = level > 0 ? static_cast<int32_t>(double(half) * std::min(level, 100) / 100.0)
                                             : static_cast<int32_t>(double(half) * 0.01);
            const int64_t cx0 = (k == 0 || k == 1) ? radius : w - 1 - radius;
            const int64_t cy0 = (k == 0 || k == 3) ? radius : h - 1 - radius;
            int64_t tx, ty;
            // Each corner's centre is turned about the box centre first, and its arc is then built
            // around the turned centre.
            Turn(m, cx0 - bx, cy0 - by, &tx, &ty);
            const int64_t cx = bx + tx, cy = by + ty;
            if (radius == 0) {
                points[2 * n] = double(cx);
                points[2 * n + 1] = double(cy);
                ++n;
                continue;
            }
            // Anchor 0.5, 0.5 makes the shift inside BuildArcPoints zero. The anchor is applied
            // once below for all corners together; applying it per arc would pull the corners
            // apart.
            n += BuildArcPoints(m, kArcs[k][0], kArcs[k][1], points + 2 * n, ArcStep(radius), 0, 0, cx * 65536,
                                cy * 65536, int64_t(radius) * 65536, int64_t(radius) * 65536, 0.5, 0.5);
        }
        int64_t sx, sy;
        AnchorShift(m, bx - grown, by - grown, int64_t{w} - 2 * grown, int64_t{h} - 2 * grown, ax, ay, &sx, &sy);
        for (int32_t i = 0; i < n; ++i) {
            points[2 * i] += double(sx);
            points[2 * i + 1] += double(sy);
        }
        return n;
    }
    case VL_SHAPE_CIRCLE:
    case VL_SHAPE_ELLIPSE: {
        // Halving drops the odd pixel, so a width of 2 * r + 1 gives radius r.
        const int64_t rx = w / 2, ry = h / 2;
        const int32_t n = BuildArcPoints(m, 0, 360, points, ArcStep(int32_t(std::max(rx, ry))), 0, 0, rx * 65536,
                                         ry * 65536, rx * 65536, ry * 65536, ax, ay, grown);
        return CloseOn(points, n, 0);
    }
    case VL_SHAPE_POLYGON:
        // Polygon points are copied as they are: size, matrix and grown play no part here, because
        // LayoutPrimitive turns and offsets polygons itself.
        std::memcpy(points, r->points, sizeof(double) * 2 * size_t(r->pointCount));
        return r->pointCount;
    case VL_SHAPE_ARC: {
        // Angles are 0 and above; raise one by whole turns to pass the other.
        int64_t start = r->startAngle, end = r->endAngle;
        // From 0 to 90, clockwise keeps the span 0..90; the other direction raises start to 360
        // and covers 90..360, the remaining 270 degrees. Negating the angles below converts these
        // clockwise angles to the anticlockwise ones of BuildArcPoints.
        if (r->clockwise) {
            if (end < start) end += 360 * ((start - end + 359) / 360);
        } else {
            if (start < end) start += 360 * ((end - start + 359) / 360);
        }
        // Only the angles modulo whole turns and their difference matter.
        const int64_t base = std::min(start, end) / 360 * 360;
        start -= base;
        end -= base;
        const int64_t rx = w / 2, ry = h / 2;
        // Entry 2 is the first point after the two bound entries.
        const int32_t n = BuildArcPoints(m, int32_t(-start), int32_t(-end), points,
                                         ArcStep(int32_t(std::max(rx, ry))), 1, 1, rx * 65536, ry * 65536, rx * 65536,
                                         ry * 65536, ax, ay, grown);
        return CloseOn(points, n, 2);
    }
    default:
        return 0;
    }
}

void TransformOutline(const double m[4], int32_t w, int32_t h, int32_t* p, int32_t count, int32_t* minX,
                      int32_t* minY, int32_t* outW, int32_t* outH, double anchorX, double anchorY, int32_t originX,
                      int32_t originY) {
    // The point that stays fixed: the anchor within the w x h box, whose top-left corner lies at
    // the origin given. For an edge outline the origin is the inset, so edge and shape share one
    // centre of turning.
    const int64_t px = originX + static_cast<int64_t>(double(w) * anchorX),
                  py = originY + static_cast<int64_t>(double(h) * anchorY);
    for (int32_t i = 0; i < count; ++i) {
        int64_t tx, ty;
        Turn(m, p[2 * i] - px, p[2 * i + 1] - py, &tx, &ty);
        p[2 * i] = static_cast<int32_t>(px + tx);
        p[2 * i + 1] = static_cast<int32_t>(py + ty);
    }
    Normalise(p, count, minX, minY, outW, outH);
}

// Fills the record's layout fields and hands out pointers into the shared buffers, which the
// caller must not free and must use before the next layout. The edge pointer is set even when its
// count is 0.
void LayoutPrimitive(vlDrawPrimitive* r, int32_t* imageWidth, int32_t* imageHeight, int32_t** shapePoints,
                     int32_t* shapeCount, int32_t** edgePoints, int32_t* edgeCount) {
    const vlDrawStyle* st = r->style;
    vlPrimitiveStyle& b = r->block;
    // Clearing the block first leaves edge and shadow switched off unless the style turns them on
    // below; a shape without fill gets neither.
    b = {};
    b.fillStyle = st->fillStyle;
    r->edgeColour = r->shadowColour = 0;
    if (b.fillStyle != FILLNONE && (st->formFlags & EDGE)) {
        b.edgeSize = st->edgeSize;
        // The colour's top byte is the transparency, the lower three the RGB value.
        b.edgeTransparency = int32_t(st->edgeColour >> 24);
        r->edgeColour = st->edgeColour & 0xFFFFFF;
        b.edgeOn = b.edgeSize > 0;
    }
    if (b.fillStyle != FILLNONE && (st->formFlags & SHADOW)) {
        b.shadowSize = st->shadowSize;
        b.shadowTransparency = int32_t(st->shadowColour >> 24);
        b.shadowDirection = st->shadowDirection;
        r->shadowColour = st->shadowColour & 0xFFFFFF;
        b.shadowOn = b.shadowSize > 0;
    }
    r->antialias = (st->formFlags & ANTIALIAS) ? 1 : 0;

    const double* m = r->transform->matrix;
    const double ax = r->transform->anchorX, ay = r->transform->anchorY;
    const bool identity = IsIdentityMatrix(m);
    const int32_t w = r->width, h = r->height;
    const bool polygon = r->type == VL_SHAPE_POLYGON;
    const bool plainBox = r->type == VL_SHAPE_BOX && r->corners[0] == 0 && r->corners[1] == 0 &&
                          r->corners[2] == 0 && r->corners[3] == 0;
    int32_t* shape = ShapeIntBuffers[0];
    int32_t* edge = ShapeIntBuffers[1];
    double* scratch = ShapeDoubleBuffers[0];

    // The shape outline, and around it the edge outline.
    const int32_t e = b.edgeOn ? b.edgeSize : 0;
    int32_t nShape = 0, nEdge = 0, insetX = 0, insetY = 0;
    if (polygon) {
        nShape = r->pointCount;
        RoundPoints(r->points, nShape, shape);
        // The offset works on the rounded points, so the shape has to be rounded before its edge
        // is made.
        if (b.edgeOn) nEdge = OffsetPolygon(shape, nShape, e, scratch, edge, &insetX, &insetY);
    } else {
        if (b.edgeOn) {
            // The edge is the same shape built larger by e on each side. It must be rounded into
            // its own buffer before the shape is built, because both use the same scratch buffer.
            nEdge = BuildShapeOutline(r, w + 2 * e, h + 2 * e, scratch, e);
            RoundPoints(scratch, nEdge, edge);
            insetX = insetY = e;
        }
        nShape = BuildShapeOutline(r, w, h, scratch);
        RoundPoints(scratch, nShape, shape);
    }

    int32_t outlineW = w, outlineH = h;
    int32_t edgeW = w + 2 * e, edgeH = h + 2 * e;
    int32_t shapeTX = 0, shapeTY = 0, edgeTX = 0, edgeTY = 0;
    if (polygon && b.edgeOn) {
        int32_t mx, my;
        // OffsetPolygon has already moved the points to 0, so this only measures the edge's size.
        Normalise(edge, nEdge, &mx, &my, &edgeW, &edgeH);
    }
    if (!identity) {
        if (polygon || plainBox) {
            TransformOutline(m, w, h, shape, nShape, &shapeTX, &shapeTY, &outlineW, &outlineH, ax, ay);
            // The edge turns about the shape's anchor, so that it stays
            // around the shape at every angle and anchor.
            if (nEdge > 0) {
                TransformOutline(m, w, h, edge, nEdge, &edgeTX, &edgeTY, &edgeW, &edgeH, ax, ay, insetX, insetY);
            }
        } else {
            // The builder has already applied the matrix to these shapes; turning them again would
            // double the rotation, so they are only moved to 0 and measured.
            Normalise(shape, nShape, &shapeTX, &shapeTY, &outlineW, &outlineH);
            if (nEdge > 0) Normalise(edge, nEdge, &edgeTX, &edgeTY, &edgeW, &edgeH);
        }
        // Without an edge its box is made equal to the shape's, so that the offset formulas below
        // need no special case.
        if (nEdge == 0) {
            edgeW = outlineW;
            edgeH = outlineH;
            edgeTX = shapeTX;
            edgeTY = shapeTY;
        }
    }

    // The shadow's margins.
    int32_t west = 0, north = 0, east = 0, south = 0;
    if (b.shadowOn) GetShadowMargins(b.shadowSize, b.shadowDirection, &west, &north, &east, &south);

    r->outlineWidth = outlineW;
    r->outlineHeight = outlineH;
    r->edgeWidth = edgeW;
    r->edgeHeight = edgeH;
    r->transformOffsetX = shapeTX;
    r->transformOffsetY = shapeTY;
    if (identity) {
        // A 100 x 50 box with an edge of 3 and no shadow gives an image of 106 x 56 with the shape
        // at (3, 3).
        r->imageWidth = edgeW + west + east;
        r->imageHeight = edgeH + north + south;
        r->shapeOffsetX = west + insetX;
        r->shapeOffsetY = north + insetY;
    } else {
        r->imageWidth = std::max(outlineW, edgeW) + west + east;
        r->imageHeight = std::max(outlineH, edgeH) + north + south;
        // The edge's coordinates are the shape's plus the inset, so this is the distance from the
        // edge's smallest coordinate to the shape's. A 100 x 50 plain box with edge 3, anchor (0,
        // 0) and m = {0, 1, -1, 0} has both minima at x = -49, which gives 3 + -49 - -49 = 3.
        r->shapeOffsetX = west + insetX + shapeTX - edgeTX;
        r->shapeOffsetY = north + insetY + shapeTY - edgeTY;
    }
    // The unmoved position leaves out the displacement caused by the matrix, and imageX and imageY
    // include it. The sums are made in 64 bits and saturated, as a script may pass a position near
    // the int32_t limits.
    r->unmovedImageX = SaturateInt32(int64_t{r->x} - r->shapeOffsetX);
    r->unmovedImageY = SaturateInt32(int64_t{r->y} - r->shapeOffsetY);
    r->imageX = SaturateInt32(int64_t{r->x} + shapeTX - r->shapeOffsetX);
    r->imageY = SaturateInt32(int64_t{r->y} + shapeTY - r->shapeOffsetY);

    *imageWidth = r->imageWidth;
    *imageHeight = r->imageHeight;
    *shapePoints = shape;
    *shapeCount = nShape;
    *edgePoints = edge;
    *edgeCount = nEdge;
}

// Reads x, y pairs from table entries 0 upward: exactly count points, which must be at most 999,
// or up to the first missing x when count is 0. On success the caller owns the points and releases
// them with FreeMemory; on failure they are freed here and outPoints stays NULL.
int ParsePolygonArg(vlState* vm, int tableIndex, int32_t count, int32_t* outCount, double** outPoints,
                    int32_t* width, int32_t* height, int32_t* minX, int32_t* minY) {
    *outPoints = nullptr;
    auto* p = static_cast<double*>(AllocMemoryArray(size_t(kPolygonRoom) * 2, sizeof(double), 0));
    if (p == nullptr) return ERR_MEM;
    SetErrorString("polygon");
    double fx = 0.0, fy = 0.0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, n = 0;
    for (;; ++n) {
        if (count > 0 && n == count) break;
        if (count == 0) {
            vmRawGetI(vm, tableIndex, 2 * n);
            const bool present = vmType(vm, -1) != VL_TNIL;
            vmSetTop(vm, -2);
            if (!present) break;
            // Checked only once another point is known to exist, so exactly 999 points pass and a
            // slot remains for the closing one.
            if (n == kPolygonRoom - 1) {
                FreeMemory(p);
                return ERR_INTERNAL;
            }
        }
        for (int k = 0; k < 2; ++k) {
            vmRawGetI(vm, tableIndex, 2 * n + k);
            int err = 0;
            p[2 * n + k] = ToNumberCallback(vm, -1, &err);
            vmSetTop(vm, -2);
            if (err != 0) {
                FreeMemory(p);
                return ERR_NUMTABLEARG;
            }
        }
        const double x = p[2 * n], y = p[2 * n + 1];
        // The size comes from the rounded points, but the exact minimum is what gets subtracted.
        // With x values 10.4 and 20.6 the width is 21 - 10 + 1 = 12, minX is 10 and the stored
        // values are about 0 and 10.2.
        const int32_t ix = NearestInt(x), iy = NearestInt(y);
        if (n == 0) {
            fx = x;
            fy = y;
            x0 = x1 = ix;
            y0 = y1 = iy;
        } else {
            fx = std::min(fx, x);
            fy = std::min(fy, y);
            x0 = std::min(x0, ix);
            x1 = std::max(x1, ix);
            y0 = std::min(y0, iy);
            y1 = std::max(y1, iy);
        }
    }
    // The polygon is closed before the minimum is taken off, while first and last can still be
    // compared as given. An empty table skips this and succeeds with no points and a size of 1 x
    // 1.
    if (n > 0 && (p[2 * (n - 1)] != p[0] || p[2 * (n - 1) + 1] != p[1])) {
        p[2 * n] = p[0];
        p[2 * n + 1] = p[1];
        ++n;
    }
    for (int32_t i = 0; i < n; ++i) {
        p[2 * i] -= fx;
        p[2 * i + 1] -= fy;
    }
    *outCount = n;
    *outPoints = p;
    *width = SaturateInt32(int64_t{x1} - x0 + 1);
    *height = SaturateInt32(int64_t{y1} - y0 + 1);
    *minX = x0;
    *minY = y0;
    return 0;
}

// Acts only when the argument at index is the last one and not a table; otherwise the transform
// stays as it was.
void ApplyLegacyRotateArg(vlState* vm, int index, int32_t width, int32_t height, vlDrawTransform* transform) {
    if (vmGetTop(vm) != index || vmType(vm, index) == VL_TTABLE) return;
    // The remainder keeps its sign, so -450 becomes -90.
    const double degrees = std::fmod(CheckNumber(vm, index), 360.0);
    transform->rotate = degrees;
    SetupTransformMatrix(transform, width, height, width, height, 1.0, 1.0, degrees);
}
