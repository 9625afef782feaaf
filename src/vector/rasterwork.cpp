#include "vector/rasterwork.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <queue>
#include <vector>

#include "vector/pathwalk.h"

namespace {

// Cairo flattens curves until they lie within a tenth of a pixel.
constexpr double kTolerance = 0.1;
constexpr double kHalfTurn = std::numbers::pi;  // radians
// The cost of an edge, of an edge's row (fifteen sub-rows under
// anti-aliasing) and of a pair of edges that may cross, in work units
// (bench/vector_bench.cpp measures them).
constexpr double kEdgeCost = 40.0, kRowCost = 200.0, kPairCost = 10.0;
// Cairo's stroker makes each dash a polygon of its own: about a
// microsecond, also when the outline is only measured.
constexpr double kDashCost = 1000.0;
// The parts whose boxes are compared: beyond this many the path is over
// the limit (the comparison's memory stays a few tens of MB).
constexpr size_t kMaxPieces = size_t{1} << 21;

// A part of the path in the plane (a line, a curve or an arc, or a stretch
// of one), as the box of its edges.
struct Piece {
    int32_t x1, y1, x2, y2;
    double edges;
};

int32_t Row(double v, int32_t height) { return int32_t(std::clamp(v, -1.0, double(height))); }

class WorkSink : public vlPathSink {
public:
    // Bounding, the sink gives a number at least the work without placing
    // the parts: each counts its edges through every row of the plane and
    // every pair of edges counts.
    WorkSink(const vlRasterJob& job, double limit, bool bounding) : job_(job), limit_(limit), bounding_(bounding) {
        const double* m = job.m;
        scale_ = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]);
        stroked_ = job.filled == 0;
        if (stroked_) {
            const double width = double(std::max(job.lineWidth, 1)) * scale_;
            strokeWidth_ = width;
            reach_ = width / 2.0 * (job.style->join == VL_JOIN_MITER ? 10.0 : 1.0) + 1.0;
            // A join or a cap: a half turn of a round one, a few edges else.
            const bool round = job.style->join == VL_JOIN_ROUND || job.style->cap == VL_CAP_ROUND;
            joinEdges_ = round ? ArcEdges(width / 2.0, kHalfTurn) : 3.0;
            if (UsableDashes(job.style)) {
                for (int32_t i = 0; i < job.style->dashCount; ++i) dashPeriod_ += job.style->dashes[i];
                dashesPerPeriod_ = job.style->dashCount;
                // Dashes finer than the tolerance Cairo draws as a fainter
                // solid line.
                if (dashPeriod_ * scale_ < kTolerance) dashPeriod_ = 0.0;
            }
        }
    }

    void Move(double x, double y) override {
        curX_ = startX_ = x;
        curY_ = startY_ = y;
        open_ = true;
    }
    void Line(double x, double y) override {
        if (!open_) {
            Move(x, y);
            return;
        }
        LinePiece(curX_, curY_, x, y);
        curX_ = x;
        curY_ = y;
    }
    void Curve(double x1, double y1, double x2, double y2, double x3, double y3) override {
        if (!open_) Move(x1, y1);
        double px[4], py[4];
        const double ux[4] = {curX_, x1, x2, x3}, uy[4] = {curY_, y1, y2, y3};
        double length = 0.0;
        for (int i = 0; i < 4; ++i) {
            Device(ux[i], uy[i], &px[i], &py[i]);
            if (i > 0) length += std::hypot(ux[i] - ux[i - 1], uy[i] - uy[i - 1]);
        }
        // Halving a curve quarters its control points' distance from the
        // chord: the pieces are at most twice the square root of that
        // distance in tolerances.
        const double deviation = std::max(Distance(px[1], py[1], px[0], py[0], px[3], py[3]),
                                          Distance(px[2], py[2], px[0], py[0], px[3], py[3]));
        const double edges = 1.0 + std::floor(2.0 * std::sqrt(deviation / kTolerance));
        const auto at = [](const double* v, double t) {
            const double u = 1.0 - t;
            return u * u * u * v[0] + 3.0 * u * u * t * v[1] + 3.0 * u * t * t * v[2] + t * t * t * v[3];
        };
        const auto slope = [](const double* v, double t) {
            const double u = 1.0 - t;
            return 3.0 * (u * u * (v[1] - v[0]) + 2.0 * u * t * (v[2] - v[1]) + t * t * (v[3] - v[2]));
        };
        // Each part is the box of its own control points.
        const int parts = Parts(edges, length);
        for (int k = 0; k < parts; ++k) {
            const double t0 = double(k) / parts, t1 = double(k + 1) / parts, third = (t1 - t0) / 3.0;
            const double qx[4] = {at(px, t0), at(px, t0) + third * slope(px, t0), at(px, t1) - third * slope(px, t1),
                                  at(px, t1)};
            const double qy[4] = {at(py, t0), at(py, t0) + third * slope(py, t0), at(py, t1) - third * slope(py, t1),
                                  at(py, t1)};
            const double rows = std::fabs(qy[1] - qy[0]) + std::fabs(qy[2] - qy[1]) + std::fabs(qy[3] - qy[2]);
            Add(*std::min_element(qx, qx + 4), *std::min_element(qy, qy + 4), *std::max_element(qx, qx + 4),
                *std::max_element(qy, qy + 4), edges / parts, rows, length / parts, k == 0);
        }
        curX_ = x3;
        curY_ = y3;
    }
    void Arc(double cx, double cy, double rx, double ry, double start, double sweep) override {
        const double a0 = start * kHalfTurn / 180.0, turn = sweep * kHalfTurn / 180.0;
        const double sx = cx + rx * std::cos(a0), sy = cy + ry * std::sin(a0);
        if (open_) {
            LinePiece(curX_, curY_, sx, sy);
        } else {
            startX_ = sx;
            startY_ = sy;
            open_ = true;
        }
        const double radius = std::max(rx, ry), length = std::fabs(turn) * radius;
        const double edges = ArcEdges(radius * scale_, std::fabs(turn));
        // At least eight parts a turn; each is the box of its ends and its
        // middle, widened by how far the arc bulges between them.
        const int parts = std::max(Parts(edges, length), int(std::ceil(std::fabs(turn) / (kHalfTurn / 4.0))));
        if (bounding_) {
            for (int k = 0; k < parts; ++k) Add(0.0, 0.0, 0.0, 0.0, edges / parts, 0.0, length / parts, k == 0);
            curX_ = cx + rx * std::cos(a0 + turn);
            curY_ = cy + ry * std::sin(a0 + turn);
            return;
        }
        const double step = turn / parts, bulge = radius * scale_ * (1.0 - std::cos(step / 2.0)) + 1.0;
        // A part's end is the next one's start (the same angle, k + 1):
        // its point is worked out once.
        double endX = 0.0, endY = 0.0;
        for (int k = 0; k < parts; ++k) {
            double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
            for (int i = 0; i < 3; ++i) {
                double x = endX, y = endY;
                if (k == 0 || i > 0) {
                    const double a = a0 + step * (k + i / 2.0);
                    Device(cx + rx * std::cos(a), cy + ry * std::sin(a), &x, &y);
                }
                x1 = i == 0 ? x : std::min(x1, x);
                y1 = i == 0 ? y : std::min(y1, y);
                x2 = i == 0 ? x : std::max(x2, x);
                y2 = i == 0 ? y : std::max(y2, y);
                endX = x, endY = y;
            }
            Add(x1 - bulge, y1 - bulge, x2 + bulge, y2 + bulge, edges / parts, 2.0 * (y2 - y1 + 2.0 * bulge),
                length / parts, k == 0);
        }
        curX_ = cx + rx * std::cos(a0 + turn);
        curY_ = cy + ry * std::sin(a0 + turn);
    }
    void NewSubPath() override { open_ = false; }
    void Close() override {
        if (!open_) return;
        LinePiece(curX_, curY_, startX_, startY_);
        curX_ = startX_;
        curY_ = startY_;
    }
    // Once over the limit the walk may skip the glyphs.
    bool WantsGlyphs() const override { return !over_; }

    // The work: the edges and rows so far, then the pairs. A path whose
    // work stays within the limit even with every pair of its edges counted
    // (most paths: a circle of radius 200 has about 300 edges) is not swept
    // for the overlapping ones; that bound is its work.
    double Total() {
        if (over_) return limit_ + 1.0;
        const double linear = Linear(), everyPair = edges_ * edges_ / 2.0 * kPairCost;
        if (linear + everyPair <= limit_ || bounding_) return linear + everyPair;
        return linear + Pairs();
    }

private:
    static double Distance(double x, double y, double ax, double ay, double bx, double by) {
        const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        double t = len2 > 0.0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
    }
    // The edges of an arc of radius r (device pixels) through turn
    // radians: the chords that keep within the tolerance, and a few more
    // for the splines Cairo makes of it first.
    static double ArcEdges(double r, double turn) {
        return std::ceil(turn * std::sqrt(std::max(r, 0.0) / kTolerance)) + 4.0;
    }
    // The dashes along a length of the path.
    double Dashes(double length) const {
        return dashPeriod_ > 0.0 ? (std::floor(length / dashPeriod_) + 1.0) * double(dashesPerPeriod_) : 0.0;
    }
    // The parts a piece is cut into, about 4 edges (or dashes) each and at
    // most 64, so that a long dashed line or a big curve is not one box of
    // all its edges.
    int Parts(double edges, double length) const {
        return int(std::clamp(std::ceil((edges + Dashes(length)) / 4.0), 1.0, 64.0));
    }

    void Device(double x, double y, double* dx, double* dy) const {
        const double* m = job_.m;
        const double ux = x - job_.originX, uy = y - job_.originY;
        *dx = m[0] * ux + m[2] * uy + m[4];
        *dy = m[1] * ux + m[3] * uy + m[5];
    }
    void LinePiece(double x1, double y1, double x2, double y2) {
        double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
        Device(x1, y1, &ax, &ay);
        Device(x2, y2, &bx, &by);
        const double length = std::hypot(x2 - x1, y2 - y1);
        const int parts = Parts(1.0, length);
        for (int k = 0; k < parts; ++k) {
            const double t0 = double(k) / parts, t1 = double(k + 1) / parts;
            const double px = ax + (bx - ax) * t0, qx = ax + (bx - ax) * t1;
            const double py = ay + (by - ay) * t0, qy = ay + (by - ay) * t1;
            Add(std::min(px, qx), std::min(py, qy), std::max(px, qx), std::max(py, qy), 1.0 / parts, std::fabs(qy - py),
                length / parts, k == 0);
        }
    }
    // A part of a piece: `edges` flattened edges spanning `rows` rows in
    // all, `length` of the path (for the dashes); the first part of a piece
    // carries the join before it.
    void Add(double x1, double y1, double x2, double y2, double edges, double rows, double length, bool first) {
        if (over_) return;
        if (stroked_) {
            // Both sides of the stroke, the join or cap before the piece,
            // and for each dash two caps and its sides' ends.
            const double dashes = Dashes(length), joins = first ? 1.0 : 0.0;
            edges = 2.0 * edges + joins * joinEdges_ + dashes * (2.0 * joinEdges_ + 2.0);
            rows = 2.0 * rows + (joins + 2.0 * dashes) * strokeWidth_;
            dashes_ += dashes;
            // Half the width along the piece; a miter may reach further at
            // the join.
            const double reach = first ? reach_ : strokeWidth_ / 2.0 + 1.0;
            x1 -= reach;
            y1 -= reach;
            x2 += reach;
            y2 += reach;
        } else {
            x1 -= 1.0;
            y1 -= 1.0;
            x2 += 1.0;
            y2 += 1.0;
        }
        edges_ += edges;
        const int32_t h = job_.height;
        if (bounding_) {
            // No piece adds more rows, and the pieces kept are at most
            // those counted.
            if (h > 0) {
                rows_ += edges * (double(h) + 1.0);
                if (++counted_ >= kMaxPieces) over_ = true;
            }
        } else if (h > 0 && y2 >= 0.0 && y1 < double(h)) {
            // Cairo steps an edge only through the plane's rows.
            rows_ += std::min(rows, edges * (std::min(y2, double(h)) - std::max(y1, 0.0) + 1.0));
            if (pieces_.size() >= kMaxPieces) {
                over_ = true;
                return;
            }
            const auto column = [](double v) { return int32_t(std::clamp(v, -2147483647.0, 2147483647.0)); };
            pieces_.push_back({column(std::floor(x1)), Row(std::floor(y1), h), column(std::ceil(x2)),
                               Row(std::ceil(y2), h), edges});
        }
        if (Linear() > limit_) over_ = true;
    }
    double Linear() const {
        return (edges_ * kEdgeCost + dashes_ * kDashCost) * double(std::max(job_.tiles, 1)) +
               (job_.height > 0 ? rows_ * kRowCost : 0.0);
    }
    // The pairs of parts whose boxes overlap, weighted by their edges, in a
    // sweep over x with the parts' rows in two Fenwick trees (weights by top
    // row and by bottom row). Parts that follow each other on the path meet
    // at their ends without crossing: their pair is left out.
    double Pairs() {
        if (job_.height <= 0 || pieces_.empty()) return 0.0;
        double pairs = 0.0;
        for (size_t i = 1; i < pieces_.size(); ++i) {
            const Piece& a = pieces_[i - 1];
            const Piece& b = pieces_[i];
            if (a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2) pairs -= a.edges * b.edges;
        }
        std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.x1 < b.x1; });
        const size_t n = size_t(job_.height) + 3;
        std::vector<double> byTop(n, 0.0), byBottom(n, 0.0);
        const auto add = [n](std::vector<double>& tree, int32_t row, double w) {
            for (size_t i = size_t(row + 2); i < n; i += i & (~i + 1)) tree[i] += w;
        };
        // The weight of the rows up to and including row.
        const auto upTo = [](const std::vector<double>& tree, int32_t row) {
            double s = 0.0;
            for (size_t i = size_t(row + 2); i > 0; i -= i & (~i + 1)) s += tree[i];
            return s;
        };
        using Open = std::pair<int32_t, size_t>;  // right edge, part
        std::priority_queue<Open, std::vector<Open>, std::greater<>> open;
        const double linear = Linear();
        for (size_t i = 0; i < pieces_.size(); ++i) {
            const Piece& p = pieces_[i];
            while (!open.empty() && open.top().first < p.x1) {
                const Piece& q = pieces_[open.top().second];
                add(byTop, q.y1, -q.edges);
                add(byBottom, q.y2, -q.edges);
                open.pop();
            }
            // Open pieces that start at or above p's bottom and end at or
            // below its top.
            const double overlapping = upTo(byTop, p.y2) - upTo(byBottom, p.y1 - 1);
            pairs += p.edges * overlapping;
            if (linear + pairs * kPairCost > limit_) return pairs * kPairCost;
            add(byTop, p.y1, p.edges);
            add(byBottom, p.y2, p.edges);
            open.push({p.x2, i});
        }
        return std::max(pairs, 0.0) * kPairCost;
    }

    const vlRasterJob& job_;
    const double limit_;
    const bool bounding_;
    size_t counted_ = 0;
    double scale_ = 1.0;
    bool stroked_ = false;
    double strokeWidth_ = 0.0, reach_ = 0.0, joinEdges_ = 0.0, dashPeriod_ = 0.0;
    int32_t dashesPerPeriod_ = 0;
    bool open_ = false;
    double curX_ = 0.0, curY_ = 0.0, startX_ = 0.0, startY_ = 0.0;
    double edges_ = 0.0, rows_ = 0.0, dashes_ = 0.0;
    bool over_ = false;
    std::vector<Piece> pieces_;
};

}  // namespace

bool UsableDashes(const vlPathStyleBlock* s) {
    if (s->dashCount <= 0 || s->dashes == nullptr || !std::isfinite(s->dashOffset)) return false;
    bool any = false;
    for (int32_t i = 0; i < s->dashCount; ++i) {
        const double d = s->dashes[i];
        if (!std::isfinite(d) || d < 0.0) return false;
        any = any || d > 0.0;
    }
    return any;
}

uint64_t RasterWork(const vlRasterJob& job, uint64_t limit) {
    WorkSink sink(job, double(limit), false);
    WalkPath(job.path, &sink);
    const double work = sink.Total();
    return work > double(limit) ? limit + 1 : uint64_t(work);
}

bool RasterWorkWithin(const vlRasterJob& job, uint64_t limit) {
    // The bound first: most paths are far within the limit, and it needs
    // no point of an arc's parts (a circle's sines and cosines were most
    // of its estimate). Every term of the bound is at least the work's, so
    // a bound within the limit is a work within it.
    WorkSink bound(job, double(limit), true);
    WalkPath(job.path, &bound);
    if (bound.Total() <= double(limit)) return true;
    return RasterWork(job, limit) <= limit;
}
