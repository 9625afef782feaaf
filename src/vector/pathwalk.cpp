/*
 * Turns a packed byte buffer of path segments into calls on a sink in one forward pass, with
 * absolute coordinates throughout. WalkPath decodes the segments and passes them to a Walker,
 * which keeps the pen, the open flag and the sub-path's start that relative, joined and closed
 * segments depend on. Boxes are broken into lines and arcs, and text goes through FreeType either
 * as outlines or as one box, as the sink asks. PathControlBounds is the same walk with a sink that
 * only grows a box. TranslatePathBuffer steps over the same byte layout and rewrites it in place,
 * so the segment sizes in both loops must agree.
 */
#include "vector/pathwalk.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "text/font.h"
#include "vector/path.h"
#include "vlplugin.h"

// Borrows the FreeType face: FreeVectorFace releases this wrapper alone, so the face has to
// outlive it and is closed elsewhere.
struct vlVectorFace {
    FT_Face face;
};

vlVectorFace* NewVectorFace(void* ftFace) {
    if (ftFace == nullptr) return nullptr;
    auto* f = static_cast<vlVectorFace*>(AllocMemory(sizeof(vlVectorFace), 1));
    if (f != nullptr) f->face = static_cast<FT_Face>(ftFace);
    return f;
}

void FreeVectorFace(vlVectorFace* face) { FreeMemory(face); }

void vlPathBounds::Add(double x, double y) {
    // The first point sets both corners; otherwise the default (0, 0) would count as a point of
    // the box.
    if (empty) {
        x1 = x2 = x;
        y1 = y2 = y;
        empty = false;
        return;
    }
    x1 = std::min(x1, x);
    y1 = std::min(y1, y);
    x2 = std::max(x2, x);
    y2 = std::max(y2, y);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// These readers copy bytes because fields need not be aligned: an arc's doubles begin 4 bytes
// after its opcode.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t I32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
double F64(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
void AddF64(uint8_t* p, double d) {
    const double v = F64(p) + d;
    std::memcpy(p, &v, 8);
}

// The number of bytes of a text field that starts at p.
size_t TextField(const uint8_t* p) { return PathTextSize(std::strlen(reinterpret_cast<const char*>(p))); }

// A glyph outline handed to the sink in path coordinates.
struct GlyphOutline {
    vlPathSink* sink;
    double scale, penX, baseline;
    double lastX = 0.0, lastY = 0.0;
    double X(const FT_Vector* v) const { return penX + double(v->x) * scale; }
    // Font units grow upwards and path coordinates downwards, hence the subtraction from the
    // baseline.
    double Y(const FT_Vector* v) const { return baseline - double(v->y) * scale; }
};

int OutlineMove(const FT_Vector* to, void* user) {
    auto* g = static_cast<GlyphOutline*>(user);
    // FreeType announces no end of a contour, so each new one closes the one before, and WalkText
    // closes the last. The first contour of a text closes with nothing open, which a sink has to
    // accept.
    g->sink->Close();
    g->lastX = g->X(to);
    g->lastY = g->Y(to);
    g->sink->Move(g->lastX, g->lastY);
    return 0;
}
int OutlineLine(const FT_Vector* to, void* user) {
    auto* g = static_cast<GlyphOutline*>(user);
    g->lastX = g->X(to);
    g->lastY = g->Y(to);
    g->sink->Line(g->lastX, g->lastY);
    return 0;
}
int OutlineConic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* g = static_cast<GlyphOutline*>(user);
    const double cx = g->X(control), cy = g->Y(control), x = g->X(to), y = g->Y(to);
    // Raises the quadratic curve to the same cubic one: each control point lies two thirds of the
    // way from an end point to the quadratic's control. With x from 0 by 3 to 9 the controls are 2
    // and 5. This is why lastX and lastY are kept by every callback.
    g->sink->Curve(g->lastX + 2.0 / 3.0 * (cx - g->lastX), g->lastY + 2.0 / 3.0 * (cy - g->lastY),
                   x + 2.0 / 3.0 * (cx - x), y + 2.0 / 3.0 * (cy - y), x, y);
    g->lastX = x;
    g->lastY = y;
    return 0;
}
int OutlineCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* g = static_cast<GlyphOutline*>(user);
    g->lastX = g->X(to);
    g->lastY = g->Y(to);
    g->sink->Curve(g->X(c1), g->Y(c1), g->X(c2), g->Y(c2), g->lastX, g->lastY);
    return 0;
}
const FT_Outline_Funcs kOutlineFuncs = {OutlineMove, OutlineLine, OutlineConic, OutlineCubic, 0, 0};

// Lays a UTF-8 text out from the pen in font units scaled to the size:
// the line (ascender to descender) is size pixels high, its top at the
// pen. The face's own size and transform are left as the text library set
// them.
void WalkText(const vlVectorFace* vf, int32_t size, const char* text, vlPathSink* sink, double* penX, double penY) {
    if (vf == nullptr || size <= 0) return;
    FT_Face face = vf->face;
    // The descender is normally negative, so the difference is the full line height. Ascender 800,
    // descender -200 and size 20 give 1000 units, a scale of 0.02 and a baseline 16 below the pen.
    // A face without a usable line height falls back to its em size.
    const double line = double(face->ascender) - double(face->descender);
    const double units = line > 0 ? line : double(face->units_per_EM);
    if (!(units > 0)) return;
    const double scale = size / units;
    const double baseline = penY + double(face->ascender) * scale;
    const vlCodePoints codes(text, std::strlen(text), ENCODING_UTF8);
    if (!codes.ok()) return;
    const bool glyphs = sink != nullptr && sink->WantsGlyphs();
    FT_Matrix matrix;
    FT_Vector delta;
    if (glyphs) {
        // Loading a glyph applies the face's transform to its outline, so the identity is set for
        // the loop and the saved one put back after it. The loop must not return early, or the
        // face would keep the identity.
        FT_Get_Transform(face, &matrix, &delta);
        FT_Set_Transform(face, nullptr, nullptr);
    }
    const double startX = *penX;
    double lastPen = startX;
    FT_UInt previous = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        const FT_UInt index = FT_Get_Char_Index(face, codes[i]);
        // Index 0 is the missing glyph; no kerning is applied on either side of it.
        if (previous != 0 && index != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kern{};
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_UNSCALED, &kern) == 0) *penX += double(kern.x) * scale;
        }
        previous = index;
        // The pen before the last glyph is kept because that glyph's ink may reach beyond its
        // advance; the text box below needs it.
        lastPen = *penX;
        if (glyphs) {
            // A glyph that fails to load draws nothing and adds no advance; the rest of the text
            // still follows.
            if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) continue;
            if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
                GlyphOutline g{sink, scale, *penX, baseline};
                FT_Outline_Decompose(&face->glyph->outline, &kOutlineFuncs, &g);
                sink->Close();
            }
            *penX += double(face->glyph->metrics.horiAdvance) * scale;
        } else {
            // Measuring needs just the advance, in the same unscaled font units as the metrics
            // above, so the pen ends alike in both modes.
            FT_Fixed advance = 0;
            if (FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) == 0) *penX += double(advance) * scale;
        }
    }
    if (glyphs) FT_Set_Transform(face, &matrix, &delta);
    if (sink != nullptr && !glyphs && codes.size() > 0) {
        // Every glyph lies in the face's box at its pen.
        sink->TextBox(std::min(startX, startX + double(face->bbox.xMin) * scale),
                      baseline - double(face->bbox.yMax) * scale,
                      std::max(*penX, lastPen + double(face->bbox.xMax) * scale),
                      baseline - double(face->bbox.yMin) * scale);
    }
}

bool Finite(std::initializer_list<double> values) {
    for (const double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// The walk's state: the pen, whether a sub-path is open, and where it
// started.
struct Walker {
    vlPathSink* sink = nullptr;
    vlPathWalk result;
    bool open = false;
    double startX = 0.0, startY = 0.0;

    void MoveTo(double x, double y) {
        result.penX = startX = x;
        result.penY = startY = y;
        open = true;
        if (sink) sink->Move(x, y);
    }
    // A line or curve without a current point starts there.
    void Begin() {
        // Must run before the pen is set to the curve's end, since the move it sends is to the
        // curve's start.
        if (!open) MoveTo(result.penX, result.penY);
    }
    void LineTo(double x, double y) {
        // Without a current point the line becomes a move to its own end, and no line is drawn.
        if (!open) {
            MoveTo(x, y);
            return;
        }
        result.penX = x;
        result.penY = y;
        if (sink) sink->Line(x, y);
    }
    void ArcTo(double cx, double cy, double rx, double ry, double start, double end, int32_t clockwise) {
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        // An arc with a zero radius is dropped entirely: the pen and the open sub-path stay as
        // they were.
        if (rx == 0.0 || ry == 0.0) return;
        // The sweep is taken before start is reduced, as reducing start alone would change the
        // difference. Below a whole turn, one correction by 360 gives it the sign of the
        // direction: clockwise from 350 to 10 is -340, then 20; counter-clockwise from 10 to 350
        // is 340, then -20. Equal angles stay a sweep of 0.
        double sweep = end - start;
        const bool whole = std::fabs(sweep) >= 360.0;
        start = std::fmod(start, 360.0);
        if (whole) {
            sweep = clockwise ? 360.0 : -360.0;
        } else if (clockwise) {
            if (sweep < 0.0) sweep += 360.0;
        } else if (sweep > 0.0) {
            sweep -= 360.0;
        }
        if (whole) {
            // A whole ellipse is a closed sub-path of its own.
            if (sink) sink->NewSubPath();
            open = false;
        }
        const double a0 = start * kPi / 180.0, a1 = (start + sweep) * kPi / 180.0;
        // An arc that opens the sub-path makes its first point the place a close returns to. With
        // a sub-path already open, the sink joins the arc by a line and the start stays.
        if (!open) {
            startX = cx + rx * std::cos(a0);
            startY = cy + ry * std::sin(a0);
            open = true;
        }
        if (sink) sink->Arc(cx, cy, rx, ry, start, sweep);
        result.penX = cx + rx * std::cos(a1);
        result.penY = cy + ry * std::sin(a1);
        if (whole) Close();
    }
    void Close() {
        // The sub-path stays open with the pen at its start, so a line after a close continues
        // from there without a new move.
        if (!open) return;
        if (sink) sink->Close();
        result.penX = startX;
        result.penY = startY;
    }
    void Box(double x, double y, double w, double h, const int32_t corners[4]) {
        // A negative size is turned round to the same rectangle: x 10 with width -4 becomes x 6
        // with width 4. The corner must move before the sign changes.
        if (w < 0) x += w, w = -w;
        if (h < 0) y += h, h = -h;
        // A corner is a percentage of half the shorter side: 50 in a 40 by 20 box gives a radius
        // of 5. The clamp to 100 keeps two neighbouring corners from overlapping on a side.
        const double half = std::min(w, h) / 2.0;
        double r[4];
        for (int k = 0; k < 4; ++k) r[k] = half * std::clamp(corners[k], 0, 100) / 100.0;
        // Corners a top-left, b bottom-left, c bottom-right, d top-right;
        // round clockwise from the top edge.
        if (sink) sink->NewSubPath();
        open = false;
        MoveTo(x + r[0], y);
        LineTo(x + w - r[3], y);
        // Each edge ends exactly where its corner's arc begins, so the joining line has no length.
        // With y downwards, 270 degrees is the top and the angles grow clockwise.
        if (r[3] > 0) ArcTo(x + w - r[3], y + r[3], r[3], r[3], 270.0, 360.0, 1);
        LineTo(x + w, y + h - r[2]);
        if (r[2] > 0) ArcTo(x + w - r[2], y + h - r[2], r[2], r[2], 0.0, 90.0, 1);
        LineTo(x + r[1], y + h);
        if (r[1] > 0) ArcTo(x + r[1], y + h - r[1], r[1], r[1], 90.0, 180.0, 1);
        LineTo(x, y + r[0]);
        if (r[0] > 0) ArcTo(x + r[0], y + r[0], r[0], r[0], 180.0, 270.0, 1);
        Close();
    }
};

}  // namespace

vlPathWalk WalkPath(const void* buffer, vlPathSink* sink) {
    Walker w;
    w.sink = sink;
    const auto* at = static_cast<const uint8_t*>(buffer);
    if (at == nullptr) return w.result;
    vlPathWalk& r = w.result;
    // The continues inside the switch reach this increment, so segments also counts those skipped
    // for a non-finite value, but not the end marker. No length is passed in: the buffer has to
    // end in a marker.
    for (;; ++r.segments) {
        const uint32_t op = U32(at);
        at += 4;
        switch (op) {
            case VL_PATH_MOVE:
            case VL_PATH_LINE: {
                const bool rel = I32(at) != 0;
                double x = F64(at + 4), y = F64(at + 12);
                // The cursor passes the whole segment before the values are checked, so skipping a
                // non-finite one leaves the walk at the next opcode, with pen and sink untouched.
                at += 20;
                if (!Finite({x, y})) {
                    r.finite = false;
                    continue;
                }
                if (rel) x += r.penX, y += r.penY;
                if (op == VL_PATH_MOVE) w.MoveTo(x, y);
                else w.LineTo(x, y);
                continue;
            }
            case VL_PATH_CURVE: {
                const bool rel = I32(at) != 0;
                double p[6];
                for (int i = 0; i < 6; ++i) p[i] = F64(at + 4 + 8 * i);
                at += 52;
                if (!Finite({p[0], p[1], p[2], p[3], p[4], p[5]})) {
                    r.finite = false;
                    continue;
                }
                if (rel) {
                    // All three points count from the pen before the curve, not from one another.
                    for (int i = 0; i < 6; i += 2) p[i] += r.penX, p[i + 1] += r.penY;
                }
                w.Begin();
                r.penX = p[4];
                r.penY = p[5];
                if (sink) sink->Curve(p[0], p[1], p[2], p[3], p[4], p[5]);
                continue;
            }
            case VL_PATH_SUBPATH:
                if (sink) sink->NewSubPath();
                // Only the open flag is cleared; the pen stays, and relative coordinates go on
                // counting from it.
                w.open = false;
                continue;
            case VL_PATH_CLOSE: w.Close(); continue;
            case VL_PATH_ARC: {
                double a[6];
                for (int i = 0; i < 6; ++i) a[i] = F64(at + 8 * i);
                const int32_t clockwise = I32(at + 48);
                at += 52;
                if (!Finite({a[0], a[1], a[2], a[3], a[4], a[5]})) {
                    r.finite = false;
                    continue;
                }
                w.ArcTo(a[0], a[1], a[2], a[3], a[4], a[5], clockwise);
                continue;
            }
            case VL_PATH_BOX: {
                const double x = F64(at), y = F64(at + 8), bw = F64(at + 16), bh = F64(at + 24);
                int32_t corners[4];
                for (int k = 0; k < 4; ++k) corners[k] = I32(at + 32 + 4 * k);
                at += 48;
                if (!Finite({x, y, bw, bh})) {
                    r.finite = false;
                    continue;
                }
                w.Box(x, y, bw, bh, corners);
                continue;
            }
            case VL_PATH_TEXT: {
                vlVectorFace* face = nullptr;
                // The buffer holds the face as a raw pointer, so the face must live as long as the
                // path is walked.
                std::memcpy(&face, at, sizeof face);
                const int32_t size = I32(at + sizeof face);
                const char* text = reinterpret_cast<const char*>(at + sizeof face + 4);
                at += sizeof face + 4 + TextField(at + sizeof face + 4);
                if (sink) sink->NewSubPath();
                w.open = false;
                // The layout advances penX itself, even without a sink; penY stays at the top of
                // the line.
                WalkText(face, size, text, sink, &r.penX, r.penY);
                // What follows starts where the text ends.
                w.MoveTo(r.penX, r.penY);
                continue;
            }
            default: return r;
        }
    }
}

namespace {

class BoundsSink : public vlPathSink {
public:
    explicit BoundsSink(vlPathBounds* b) : b_(b) {}
    void Move(double x, double y) override { b_->Add(x, y); }
    void Line(double x, double y) override { b_->Add(x, y); }
    void Curve(double x1, double y1, double x2, double y2, double x3, double y3) override {
        // A cubic curve lies within the hull of its end and control points, so adding these
        // encloses it without solving for its extremes.
        b_->Add(x1, y1);
        b_->Add(x2, y2);
        b_->Add(x3, y3);
    }
    void Arc(double cx, double cy, double rx, double ry, double, double) override {
        // The angles are ignored: a quarter arc still adds its full ellipse, which can make the
        // box larger than the ink.
        b_->Add(cx - rx, cy - ry);
        b_->Add(cx + rx, cy + ry);
    }
    void NewSubPath() override {}
    void Close() override {}
    bool WantsGlyphs() const override { return false; }
    void TextBox(double x1, double y1, double x2, double y2) override {
        b_->Add(x1, y1);
        b_->Add(x2, y2);
    }

private:
    vlPathBounds* b_;
};

}  // namespace

// The box is not reset first: one that already holds points grows to take in this path too.
vlPathWalk PathControlBounds(const void* buffer, vlPathBounds* bounds) {
    BoundsSink sink(bounds);
    return WalkPath(buffer, &sink);
}

void TranslatePathBuffer(void* buffer, double dx, double dy) {
    auto* at = static_cast<uint8_t*>(buffer);
    if (at == nullptr) return;
    // True once a segment has taken the shift. Later relative segments then inherit it through the
    // pen and must not be moved again: shifted by 100 in x, a relative move to 5 becomes 105, and
    // a relative line of 10 after it stays 10 and ends at 115.
    bool anchored = false;
    auto moveXY = [&](uint8_t* p, int points) {
        for (int i = 0; i < points; ++i) {
            AddF64(p + 16 * i, dx);
            AddF64(p + 16 * i + 8, dy);
        }
    };
    for (;;) {
        const uint32_t op = U32(at);
        at += 4;
        switch (op) {
            case VL_PATH_MOVE:
            case VL_PATH_LINE:
            case VL_PATH_CURVE: {
                const int points = op == VL_PATH_CURVE ? 3 : 1;
                // A relative curve that comes first has all three points moved, since each counts
                // from the same pen at (0, 0).
                if (I32(at) == 0 || !anchored) moveXY(at + 4, points);
                anchored = true;
                at += 4 + 16 * points;
                continue;
            }
            case VL_PATH_SUBPATH:
            case VL_PATH_CLOSE: continue;
            case VL_PATH_ARC:
                // Only the centre moves; the radii, angles and direction after it do not depend on
                // position.
                moveXY(at, 1);
                anchored = true;
                at += 52;
                continue;
            case VL_PATH_BOX:
                moveXY(at, 1);
                anchored = true;
                at += 48;
                continue;
            case VL_PATH_TEXT:
                // Text stores no coordinates and follows the pen, so there is nothing to rewrite
                // and anchored keeps its value.
                at += sizeof(void*) + 4;
                at += TextField(at);
                continue;
            default: return;
        }
    }
}
