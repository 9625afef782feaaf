/*
 * Keeps the shared drawing style and does the integer geometry for drawing shapes: filling
 * polygons into a 1-bit plane, sizing shadows, transforming points and clipping segments and
 * rectangles. FillPolygonPlane finds the polygon's rows and hands them to an active-edge fill or,
 * on the scalar path or with too many points, to a plain one. Both get their columns from
 * PolygonCrossing, which keeps their results equal. The style helpers change the caller's style,
 * tags and colour in place, and ApplyStyleFlags uses up the flags it handles.
 */
#include "pixel/drawstyle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/path.h"
#include "vm/numconv.h"

namespace {

// Starts all zero, so its line width and sizes lie below the minimums of ClampDrawStyle until they
// are set or clamped.
vlDrawStyle gDrawStyle = {};



// Sets the bits of columns first..last (both included) of a 1-bit row.
void SetBitSpan(uint8_t* row, int32_t first, int32_t last) {
    if (last < first) return;
    const int32_t b0 = first >> 3, b1 = last >> 3;
    // The leftmost column is the top bit of a byte. Columns 3 to 12 give head 0x1F in byte 0 and
    // tail 0xF8 in byte 1; within a single byte the two masks are ANDed.
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (first & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - (last & 7)));
    if (b0 == b1) {
        row[b0] |= head & tail;
        return;
    }
    row[b0] |= head;
    if (b1 > b0 + 1) std::memset(row + b0 + 1, 0xFF, static_cast<size_t>(b1 - b0 - 1));
    row[b1] |= tail;
}

void SortAscending(int32_t* v, int32_t n) {
    for (int32_t i = 1; i < n; ++i) {
        const int32_t key = v[i];
        int32_t j = i - 1;
        while (j >= 0 && v[j] > key) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = key;
    }
}

// The edge from point a to point b with its lower end first, or false for
// a horizontal edge.
struct Edge {
    // Once MakeEdge has returned true, y0 < y1 holds strictly, so PolygonCrossing never divides by
    // zero.
    int32_t x0, y0, x1, y1;
};
bool MakeEdge(const int32_t* points, int32_t a, int32_t b, Edge* e) {
    int32_t xa = points[2 * a], ya = points[2 * a + 1], xb = points[2 * b], yb = points[2 * b + 1];
    if (ya == yb) return false;
    if (yb < ya) {
        std::swap(xa, xb);
        std::swap(ya, yb);
    }
    *e = {xa, ya, xb, yb};
    return true;
}

// Does the edge cross row y? On the polygon's last row its lower end
// counts too, so the bottom row is filled.
inline bool Crosses(const Edge& e, int64_t y, int64_t maxY) {
    // The lower end is left out so that a vertex where one edge ends and the next goes on
    // downwards counts once, not twice, which would upset the pairing of crossings.
    return (e.y0 <= y && y < e.y1) || (y == maxY && e.y0 < y && y == e.y1);
}

// Even-odd fill: a row's sorted crossings are taken in pairs and both end columns are set. The
// crossings array needs room for count entries. Nothing is clipped here, so the points must lie
// inside the plane.
void FillPolygonScalar(uint8_t* plane, int32_t bytesPerRow, int32_t* crossings, const int32_t* points,
                       int32_t count, int32_t minY, int32_t maxY) {
    for (int64_t y = minY; y <= maxY; ++y) {
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i) {
            Edge e;
            // Point 0 is joined to the last point, which closes the polygon without a repeated
            // point.
            if (!MakeEdge(points, i == 0 ? count - 1 : i - 1, i, &e) || !Crosses(e, y, maxY)) continue;
            crossings[n++] = vlpixel::PolygonCrossing(e.x0, e.y0, e.x1, e.y1, static_cast<int32_t>(y));
        }
        SortAscending(crossings, n);
        uint8_t* row = plane + y * bytesPerRow;
        for (int32_t k = 0; k + 1 < n; k += 2)
            for (int32_t x = crossings[k]; x <= crossings[k + 1]; ++x)
                row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
}

// The same fill through an active edge list: each row looks only at the
// edges that span it, kept in the order of their last crossing, so the
// row's crossings (the same numbers) arrive nearly sorted; spans are set a
// byte at a time. Bits are only set, so the order of the spans is free.
constexpr int32_t kMaxFastEdges = 1024;

// Returns false before touching the plane when there are too many points for the fixed arrays, so
// the caller can still run the other fill.
bool FillPolygonFast(uint8_t* plane, int32_t bytesPerRow, const int32_t* points, int32_t count, int32_t minY,
                     int32_t maxY) {
    if (count > kMaxFastEdges) return false;
    Edge edges[kMaxFastEdges];
    int32_t n = 0;
    // A horizontal edge does not advance n, so the next edge reuses its slot.
    for (int32_t i = 0; i < count; ++i)
        if (MakeEdge(points, i == 0 ? count - 1 : i - 1, i, &edges[n])) ++n;
    // Sorted by first row, the edges can be taken up with one index that only moves forward.
    std::sort(edges, edges + n, [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    struct Active {
        const Edge* e;
        int32_t x;
    };
    Active active[kMaxFastEdges];
    int32_t nActive = 0, next = 0;
    for (int64_t y = minY; y <= maxY; ++y) {
        while (next < n && edges[next].y0 <= y) active[nActive++] = {&edges[next++], 0};
        // Every edge left crosses this row.
        int32_t kept = 0;
        // Drops finished edges and recomputes the column of the others. Since kept never exceeds
        // k, compacting in place overwrites no entry still to be read.
        for (int32_t k = 0; k < nActive; ++k) {
            const Edge* e = active[k].e;
            if (!Crosses(*e, y, maxY)) continue;
            active[kept++] = {e, vlpixel::PolygonCrossing(e->x0, e->y0, e->x1, e->y1, static_cast<int32_t>(y))};
        }
        nActive = kept;
        for (int32_t i = 1; i < nActive; ++i) {
            const Active key = active[i];
            int32_t j = i - 1;
            while (j >= 0 && active[j].x > key.x) {
                active[j + 1] = active[j];
                --j;
            }
            active[j + 1] = key;
        }
        uint8_t* row = plane + y * bytesPerRow;
        for (int32_t k = 0; k + 1 < nActive; k += 2) SetBitSpan(row, active[k].x, active[k + 1].x);
    }
    return true;
}

}  // namespace

namespace vlpixel {
// Rounds by adding a half before truncating: from (0, 0) to (10, 4), row 1 gives 10 / 4 = 2.5,
// then 3. The quotient is single precision, so computing it differently in one fill could shift
// columns.
int32_t PolygonCrossing(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t y) {
    // The product in 64 bits: in 32 it overflows for edges longer and
    // taller than 46340 pixels.
    const int64_t product = (int64_t{x1} - x0) * (int64_t{y} - y0);
    const float q = static_cast<float>(product) / static_cast<float>(int64_t{y1} - y0);
    return TruncInt32NaNZero(static_cast<double>(q) + 0.5 + x0);
}
}  // namespace vlpixel

vlDrawStyle* GetDrawStyle() { return &gDrawStyle; }

void FillPolygonPlane(uint8_t* plane, int32_t bytesPerRow, int32_t* crossings, const int32_t* points,
                      int32_t count) {
    // The crossings array is required even when the fast fill, which does not use it, is taken.
    if (!plane || !crossings || !points || count < 1) return;
    int32_t minY = points[1], maxY = points[1];
    for (int32_t i = 1; i < count; ++i) {
        minY = std::min(minY, points[2 * i + 1]);
        maxY = std::max(maxY, points[2 * i + 1]);
    }
    if (PixelGetPath() != vlPixelPath::Scalar &&
        FillPolygonFast(plane, bytesPerRow, points, count, minY, maxY))
        return;
    FillPolygonScalar(plane, bytesPerRow, crossings, points, count, minY, maxY);
}

// Size 5 towards the southeast gives right 5 and bottom 5, the others 0. The range tests rely on
// the direction constants running clockwise from north to northwest. An unknown direction,
// negative ones included, gives no margins.
void GetShadowMargins(int32_t amount, int32_t direction, int32_t* left, int32_t* top, int32_t* right,
                      int32_t* bottom) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    const uint32_t d = static_cast<uint32_t>(direction);
    if (amount != 0 && d <= SHDWNORTHWEST) {
        if (d >= SHDWSOUTHWEST) l = amount;
        if (d == SHDWNORTH || d == SHDWNORTHEAST || d == SHDWNORTHWEST) t = amount;
        if (d >= SHDWNORTHEAST && d <= SHDWSOUTHEAST) r = amount;
        if (d >= SHDWSOUTHEAST && d <= SHDWSOUTHWEST) b = amount;
    }
    if (left) *left = l;
    if (top) *top = t;
    if (right) *right = r;
    if (bottom) *bottom = b;
}

// Grows a size by the sum of the margins GetShadowMargins gives, but takes direction before amount
// and needs both pointers.
void AddShadowExtent(int32_t direction, int32_t amount, int32_t* width, int32_t* height) {
    const uint32_t d = static_cast<uint32_t>(direction);
    if (d > SHDWNORTHWEST) return;
    if (d != SHDWEAST && d != SHDWWEST) *height += amount;    // a north or south part
    if (d != SHDWNORTH && d != SHDWSOUTH) *width += amount;   // an east or west part
}

// Applies the matrix about the centre, in place: with matrix 0, 1, -1, 0 and centre (10, 10),
// point (14, 10) becomes (10, 14). The scales apply to the centre only, not to the points.
void TransformPoints(const double matrix[4], int32_t cx, int32_t cy, int32_t* points, int32_t count, int toOrigin,
                     int32_t* minX, int32_t* minY, int32_t* width, int32_t* height, double scaleX, double scaleY) {
    const int64_t ccx = TruncInt32NaNZero(cx * scaleX), ccy = TruncInt32NaNZero(cy * scaleY);
    // The box starts empty, and an empty list reports these values; the
    // first point replaces them, so points beyond them are boxed too.
    int32_t x0 = 100000, y0 = 100000, x1 = -100000, y1 = -100000;
    for (int32_t i = 0; i < count; ++i) {
        const double dx = static_cast<double>(points[2 * i] - ccx), dy = static_cast<double>(points[2 * i + 1] - ccy);
        const int32_t x = SaturateInt32(ccx + TruncInt32NaNZero(dx * matrix[0] + dy * matrix[2]));
        const int32_t y = SaturateInt32(ccy + TruncInt32NaNZero(dx * matrix[1] + dy * matrix[3]));
        points[2 * i] = x;
        points[2 * i + 1] = y;
        x0 = i == 0 ? x : std::min(x0, x);
        y0 = i == 0 ? y : std::min(y0, y);
        x1 = i == 0 ? x : std::max(x1, x);
        y1 = i == 0 ? y : std::max(y1, y);
    }
    // The shift comes after the box is complete, and minX and minY still report the position
    // before it.
    if (toOrigin) {
        for (int32_t i = 0; i < count; ++i) {
            points[2 * i] = SaturateInt32(int64_t{points[2 * i]} - x0);
            points[2 * i + 1] = SaturateInt32(int64_t{points[2 * i + 1]} - y0);
        }
    }
    if (minX) *minX = x0;
    if (minY) *minY = y0;
    // Both border columns count, so x from 3 to 7 is 5 wide; an empty list gives -199999.
    if (width) *width = SaturateInt32(int64_t{x1} + 1 - x0);
    if (height) *height = SaturateInt32(int64_t{y1} + 1 - y0);
}

// Moves style settings into the tags. Each flag is cleared once applied, so a second call does not
// apply it again.
void ApplyStyleFlags(vlDrawStyle* style, vlDrawTags* tags, uint32_t* colour) {
    if (style->formFlags & EDGE) {
        style->formFlags &= ~uint32_t{EDGE};
        tags->border.on = 1;
        tags->border.colour = style->edgeColour;
        tags->border.size = style->edgeSize;
        tags->needsRedraw = 1;
    }
    if (style->formFlags & SHADOW) {
        style->formFlags &= ~uint32_t{SHADOW};
        tags->shadow.on = 1;
        tags->shadow.colour = style->shadowColour;
        tags->shadow.size = style->shadowSize;
        tags->shadow.direction = style->shadowDirection;
        tags->needsRedraw = 1;
    }
    // An unfilled outline thicker than 1 becomes a border of half its width, 5 giving 2, and
    // replaces an edge border set above.
    if (style->fillStyle == FILLNONE && style->lineWidth > 1) {
        tags->border.on = 1;
        tags->border.size = style->lineWidth >> 1;
        tags->border.colour = *colour & 0xFFFFFF;
        tags->needsRedraw = 1;
        style->lineWidth = 1;
    }
    // Runs last because it strips the top byte; when that byte is 0, the transparency already in
    // the tags stays.
    if (*colour >> 24) {
        tags->transparency = static_cast<int32_t>(*colour >> 24);
        tags->needsRedraw = 1;
        *colour &= 0xFFFFFF;
    }
}

void ClampPercent4(int32_t levels[4]) {
    for (int i = 0; i < 4; ++i) levels[i] = std::clamp(levels[i], 0, 100);
}

// Clips along one axis: a is the limited coordinate and b follows it. Returns 0, with the ends
// unchanged, when both lie beyond the same limit.
int ClipSegmentToRange(int32_t* a1, int32_t* b1, int32_t* a2, int32_t* b2, int32_t low, int32_t high) {
    if ((*a1 < low && *a2 < low) || (*a1 > high && *a2 > high)) return 0;
    // Both ends move along the segment as it was.
    const double fa1 = *a1, fb1 = *b1, fa2 = *a2, fb2 = *b2;
    const double slope = fb2 - fb1, run = fa2 - fa1;
    // From (0, 0) to (10, 20) with low 5, the first end becomes (5, 10). An end is moved only when
    // the other is not beyond the same limit, so run is not 0 here.
    auto clip = [&](int32_t* a, int32_t* b) {
        if (*a >= low && *a <= high) return;
        const int32_t bound = *a < low ? low : high;
        *b = TruncInt32NaNZero(*b + (static_cast<double>(bound) - *a) * slope / run);
        *a = bound;
    };
    clip(a1, b1);
    clip(a2, b2);
    return 1;
}

void ClampDrawStyle(vlDrawStyle* style) {
    if (style->lineWidth < 1) style->lineWidth = 1;
    style->shadowSize = std::clamp(style->shadowSize, 1, 64);
    style->edgeSize = std::clamp(style->edgeSize, 1, 64);
    // The unsigned comparison catches negative values as well as those above the last constant.
    if (static_cast<uint32_t>(style->shadowDirection) > SHDWNORTHWEST) style->shadowDirection = SHDWSOUTHEAST;
    if (static_cast<uint32_t>(style->fillStyle) > FILLTEXTURE) style->fillStyle = FILLNONE;
}

// cut flags the trimmed sides in the order left, right, top, bottom. A rectangle wholly outside
// comes back with a zero or negative size, which the caller has to test.
void ClipRectToBounds(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t boundsX, int32_t boundsY,
                      int32_t boundsWidth, int32_t boundsHeight, int32_t cut[4]) {
    cut[0] = cut[1] = cut[2] = cut[3] = 0;
    int64_t rx = *x, ry = *y, rw = *w, rh = *h;
    if (rx < boundsX) {
        rw = rx + rw - boundsX;
        rx = boundsX;
        cut[0] = 1;
    }
    if (ry < boundsY) {
        rh = ry + rh - boundsY;
        ry = boundsY;
        cut[2] = 1;
    }
    // Uses the values already trimmed on the left: x -5, width 20 in bounds 0 to 10 becomes width
    // 15, then 10, with both sides flagged.
    if (rx + rw > int64_t{boundsX} + boundsWidth) {
        rw = int64_t{boundsX} + boundsWidth - rx;
        cut[1] = 1;
    }
    if (ry + rh > int64_t{boundsY} + boundsHeight) {
        rh = int64_t{boundsY} + boundsHeight - ry;
        cut[3] = 1;
    }
    *x = static_cast<int32_t>(rx);
    *y = static_cast<int32_t>(ry);
    *w = SaturateInt32(rw);
    *h = SaturateInt32(rh);
}
