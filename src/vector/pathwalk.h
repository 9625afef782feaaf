// Reading a path buffer: a walk over its segments that resolves relative
// coordinates, tracks the current point and hands the path to a sink as
// moves, lines, curves, elliptical arcs and closes (boxes and text become
// those too), and the in-place move of a buffer's coordinates. The player's
// own vector back end is built on it.
//
// A walk reads up to the end marker; an unknown opcode ends it as well.
// Relative coordinates count from the pen, which starts at (0, 0) and
// stays where it is across a new sub-path. Text is laid out from the pen as
// the top-left corner of its line.
#pragma once

#include <cstdint>

struct vlPathBounds {
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    bool empty = true;
    void Add(double x, double y);
};

class vlPathSink {
public:
    virtual ~vlPathSink() = default;
    virtual void Move(double x, double y) = 0;
    virtual void Line(double x, double y) = 0;
    virtual void Curve(double x1, double y1, double x2, double y2, double x3, double y3) = 0;
    // An elliptical arc about (cx, cy) with radii above 0, from angle start
    // through sweep (degrees, clockwise on the screen when positive); with
    // a current point a line joins it to the arc's start.
    virtual void Arc(double cx, double cy, double rx, double ry, double start, double sweep) = 0;
    virtual void NewSubPath() = 0;
    virtual void Close() = 0;
    // True when text is wanted as glyph outlines; otherwise a text run
    // comes as its box.
    virtual bool WantsGlyphs() const { return true; }
    virtual void TextBox(double, double, double, double) {}
};

// The result of a walk.
struct vlPathWalk {
    double penX = 0.0, penY = 0.0;  // the current point at the end
    bool finite = true;             // false when a coordinate was not finite
    uint64_t segments = 0;
};

// Walks the buffer (sink may be NULL: only the pen is followed).
vlPathWalk WalkPath(const void* buffer, vlPathSink* sink);
// The box of every point the path touches or bends towards (control
// points, the whole ellipse of an arc, a text line's box): the path's ink
// lies inside it. empty when the path has no point.
vlPathWalk PathControlBounds(const void* buffer, vlPathBounds* bounds);
// Moves every absolute coordinate of the buffer by (dx, dy) in place; a
// relative move, line or curve before the first absolute one counts from
// (0, 0) and moves too. Text laid out before any point stays at (0, 0).
void TranslatePathBuffer(void* buffer, double dx, double dy);

// The vector font of the player's back end: the face, read without its
// size or transform.
struct vlVectorFace;
vlVectorFace* NewVectorFace(void* ftFace);
void FreeVectorFace(vlVectorFace* face);
