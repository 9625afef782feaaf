// The draw library's shape commands: Box, Circle, Ellipse, Arc, Polygon and
// Line. Each reads its arguments, the draw tags (or the older form where a
// number stands in their place) and hands the shape with the global draw
// style to the shape renderer (image/shaperender.h), the plain-box road or
// the line routine.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;

// The vector-path bridge of the shape commands: while forcePathUse answers
// non-zero, Box, Circle, Ellipse, Arc and Polygon are drawn as vector paths
// by draw. Empty until the vector-path library fills it (the flag is then
// always off).
struct vlShapePathCall {
    int32_t type;  // VL_SHAPE_*
    int32_t x, y;
    uint32_t colour;
    int tagArgument;  // stack index of the draw tags
    int32_t width, height;     // boxes
    int32_t corners[4];        // boxes
    int32_t radiusX, radiusY;  // circles (both the radius), ellipses, arcs
    int32_t startAngle, endAngle, clockwise;  // arcs
    const double* points;      // polygons
    int32_t pointCount;
};
struct vlShapePathBridge {
    int (*forcePathUse)();
    int (*draw)(vlState* vm, const vlShapePathCall* call);
};
extern vlShapePathBridge ShapePathBridge;

int BoxCmd(vlState* vm);
int CircleCmd(vlState* vm);
int EllipseCmd(vlState* vm);
int ArcCmd(vlState* vm);
int PolygonCmd(vlState* vm);
int LineCmd(vlState* vm);
