// The player's own vector back end: the six functions of a vector plug-in
// over Cairo. Paths are read by the path walk (vector/pathwalk.h) and
// handed to Cairo as moves, lines, curves and arcs under a scale; fill
// rule, caps, joins, dashes and anti-aliasing map to Cairo's settings, and
// coverage goes into an A8 surface over the caller's plane.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vector/backend.h"
#include "vector/pathwalk.h"
#include "vector/rasterwork.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Cairo keeps device coordinates in 24.8 fixed point: what goes to it
// stays well inside that.
constexpr double kCairoRange = 4194304.0;
// Cairo's largest image surface is 32767 pixels a side: larger planes are
// drawn in tiles.
constexpr int32_t kTile = 16384;
// The most segments a path may have to be drawn; a larger one is measured
// by the points it bends towards and not drawn (Cairo would take seconds
// and gigabytes for it).
constexpr uint64_t kMaxSegments = uint64_t{1} << 20;

class CairoSink : public vlPathSink {
public:
    explicit CairoSink(cairo_t* cr) : cr_(cr) {}
    void Move(double x, double y) override { cairo_move_to(cr_, x, y); }
    void Line(double x, double y) override { cairo_line_to(cr_, x, y); }
    void Curve(double x1, double y1, double x2, double y2, double x3, double y3) override {
        cairo_curve_to(cr_, x1, y1, x2, y2, x3, y3);
    }
    void Arc(double cx, double cy, double rx, double ry, double start, double sweep) override {
        // An ellipse is a unit circle under a scale.
        cairo_save(cr_);
        cairo_translate(cr_, cx, cy);
        cairo_scale(cr_, rx, ry);
        const double a0 = start * kPi / 180.0, a1 = (start + sweep) * kPi / 180.0;
        if (sweep >= 0.0) cairo_arc(cr_, 0.0, 0.0, 1.0, a0, a1);
        else cairo_arc_negative(cr_, 0.0, 0.0, 1.0, a0, a1);
        cairo_restore(cr_);
    }
    void NewSubPath() override { cairo_new_sub_path(cr_); }
    void Close() override { cairo_close_path(cr_); }

private:
    cairo_t* cr_;
};

void ApplyStyle(cairo_t* cr, const vlPathStyleBlock* s, int32_t filled, int32_t lineWidth) {
    cairo_set_antialias(cr, s->antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    if (filled) {
        cairo_set_fill_rule(cr, s->fillRule == VL_FILLRULE_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        return;
    }
    cairo_set_line_width(cr, std::max(lineWidth, 1));
    cairo_set_line_cap(cr, s->cap == VL_CAP_ROUND    ? CAIRO_LINE_CAP_ROUND
                           : s->cap == VL_CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, s->join == VL_JOIN_ROUND   ? CAIRO_LINE_JOIN_ROUND
                            : s->join == VL_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
    if (UsableDashes(s)) cairo_set_dash(cr, s->dashes, s->dashCount, s->dashOffset);
}

// How far a stroke of the width can reach beyond the path's points: a
// miter at Cairo's limit of 10.
double StrokeReach(int32_t filled, int32_t lineWidth) { return filled ? 0.0 : 5.0 * std::max(lineWidth, 1) + 1.0; }

int32_t GetPathExtents(vlPathExtentsCall* c) {
    c->x1 = c->y1 = c->x2 = c->y2 = 0.0;
    vlPathBounds b;
    const vlPathWalk walk = PathControlBounds(c->path, &b);
    if (!walk.finite || !std::isfinite(c->offsetX) || !std::isfinite(c->offsetY)) {
        c->x1 = c->y1 = c->x2 = c->y2 = std::numeric_limits<double>::quiet_NaN();
        return 0;
    }
    if (b.empty) return 1;
    double x1, y1, x2, y2;
    // Measuring an outline builds the stroke, whose edges may be too many
    // (tiny dashes along a long path).
    const auto strokeTooLarge = [&] {
        const vlRasterJob job{c->path, c->style, c->filled, c->lineWidth, {1.0, 0.0, 0.0, 1.0, 0.0, 0.0},
                              b.x1, b.y1, 0, 0, 1};
        return !c->filled && !RasterWorkWithin(job, kMaxRasterWork);
    };
    if (b.x2 - b.x1 > kCairoRange || b.y2 - b.y1 > kCairoRange || walk.segments > kMaxSegments || strokeTooLarge()) {
        // Too large for Cairo: the box of every point the path bends
        // towards, with the stroke's reach.
        const double reach = StrokeReach(c->filled, c->lineWidth);
        x1 = b.x1 - reach;
        y1 = b.y1 - reach;
        x2 = b.x2 + reach;
        y2 = b.y2 + reach;
    } else {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairo_create(surface);
        // Measured near Cairo's origin, wherever the path lies.
        cairo_translate(cr, -b.x1, -b.y1);
        ApplyStyle(cr, c->style, c->filled, c->lineWidth);
        CairoSink sink(cr);
        WalkPath(c->path, &sink);
        // A filled area's box is the path's (without the area Cairo's
        // fill extents would tessellate first); an outline's comes from the
        // stroke.
        if (c->filled) cairo_path_extents(cr, &x1, &y1, &x2, &y2);
        else cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
        const bool failed = cairo_status(cr) != CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        if (failed) {
            c->x1 = c->y1 = c->x2 = c->y2 = std::numeric_limits<double>::quiet_NaN();
            return 0;
        }
        // Nothing to ink.
        if (x1 >= x2 || y1 >= y2) return 1;
    }
    c->x1 = x1 + c->offsetX;
    c->y1 = y1 + c->offsetY;
    c->x2 = x2 + c->offsetX;
    c->y2 = y2 + c->offsetY;
    return 1;
}

// One tile of the plane: x0, y0 its corner, w x h its size.
bool DrawTile(const vlPathDrawCall* c, const cairo_matrix_t& matrix, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    // Straight into the plane when its rows suit Cairo, else through a
    // surface of Cairo's own.
    const bool direct = c->bytesPerRow % 4 == 0 && c->bytesPerRow >= stride;
    uint8_t* origin = c->plane + size_t(y0) * size_t(c->bytesPerRow) + size_t(x0);
    cairo_surface_t* surface = direct ? cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_A8, w, h, c->bytesPerRow)
                                      : cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -x0, -y0);
    cairo_transform(cr, &matrix);
    cairo_translate(cr, -c->originX, -c->originY);
    ApplyStyle(cr, c->style, c->filled, c->lineWidth);
    // The colour's top byte is a transparency.
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, double(255 - (c->colour >> 24)) / 255.0);
    CairoSink sink(cr);
    WalkPath(c->path, &sink);
    if (c->filled) cairo_fill(cr);
    else cairo_stroke(cr);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (ok && !direct) {
        const uint8_t* from = cairo_image_surface_get_data(surface);
        const int fromStride = cairo_image_surface_get_stride(surface);
        for (int32_t y = 0; y < h; ++y) {
            std::memcpy(origin + size_t(y) * size_t(c->bytesPerRow), from + size_t(y) * size_t(fromStride), size_t(w));
        }
    }
    cairo_surface_destroy(surface);
    return ok;
}

int32_t DrawPath(vlPathDrawCall* c) {
    if (c->path == nullptr || c->plane == nullptr || c->width <= 0 || c->height <= 0 || c->bytesPerRow < c->width)
        return 0;
    static const vlPathMatrixBlock kIdentity = {{1.0, 0.0, 0.0, 1.0, 0.0, 0.0}};
    const double* m = (c->matrix != nullptr ? c->matrix : &kIdentity)->m;
    for (const double v : {m[0], m[1], m[2], m[3], m[4], m[5], c->offsetX, c->offsetY, c->originX, c->originY}) {
        if (!std::isfinite(v)) return 0;
    }
    vlPathBounds b;
    const vlPathWalk walk = PathControlBounds(c->path, &b);
    if (!walk.finite || walk.segments > kMaxSegments) return 0;
    if (b.empty) return 1;
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, m[0], m[1], m[2], m[3], m[4] - c->offsetX, m[5] - c->offsetY);
    // Every point must land inside Cairo's coordinates.
    const double reach = StrokeReach(c->filled, c->lineWidth);
    for (const double px : {b.x1 - reach, b.x2 + reach}) {
        for (const double py : {b.y1 - reach, b.y2 + reach}) {
            double dx = px - c->originX, dy = py - c->originY;
            cairo_matrix_transform_point(&matrix, &dx, &dy);
            if (!(std::fabs(dx) < kCairoRange && std::fabs(dy) < kCairoRange)) return 0;
        }
    }
    // A path whose drawing would take Cairo more than about a second is
    // not drawn.
    const int32_t tiles = ((c->width + kTile - 1) / kTile) * ((c->height + kTile - 1) / kTile);
    const vlRasterJob job{c->path,   c->style,  c->filled, c->lineWidth, {m[0], m[1], m[2], m[3], matrix.x0, matrix.y0},
                          c->originX, c->originY, c->width, c->height,   tiles};
    if (!RasterWorkWithin(job, kMaxRasterWork)) return 0;
    for (int32_t y = 0; y < c->height; y += kTile) {
        for (int32_t x = 0; x < c->width; x += kTile) {
            if (!DrawTile(c, matrix, x, y, std::min(kTile, c->width - x), std::min(kTile, c->height - y))) return 0;
        }
    }
    return 1;
}

int32_t TranslatePath(vlPathTranslateCall* c) {
    TranslatePathBuffer(c->path, c->dx, c->dy);
    return 1;
}

int32_t GetCurrentPoint(const void* path, const vlPathStyleBlock*, double* x, double* y) {
    const vlPathWalk w = WalkPath(path, nullptr);
    *x = w.penX;
    *y = w.penY;
    return 1;
}

void* CreateVectorFont(void* face) { return NewVectorFace(face); }
void FreeVectorFont(void* font) { FreeVectorFace(static_cast<vlVectorFace*>(font)); }

}  // namespace

const vlVectorBackEnd BuiltinVectorBackEnd = {GetPathExtents,  DrawPath,         TranslatePath,
                                              GetCurrentPoint, CreateVectorFont, FreeVectorFont};
