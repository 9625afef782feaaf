// Shapes of the draw library (box, circle, ellipse, polygon, arc) as one
// record, and their geometry: the reader of polygon point tables, the
// outline generators (arcs and ellipses from the whole-degree tables,
// curved-corner boxes), the transform of outlines about the anchor, and the
// layout that derives from a record and its style the shape's outline, the
// outline of its edge and the geometry of its image (edge, shadow and their
// offsets). Rasterising and placing the image is image/shaperender.h.
//
// Outlines are built without allocation in the draw library's scratch
// buffers (image/drawstate.h). Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlDrawStyle;
struct vlDrawTransform;
struct vlDrawTags;

// Shape types; also the layer types of shape layers.
enum : int32_t {
    VL_SHAPE_BOX = 14,
    VL_SHAPE_CIRCLE = 15,
    VL_SHAPE_ELLIPSE = 16,
    VL_SHAPE_LINE = 17,
    VL_SHAPE_PLOT = 18,
    VL_SHAPE_POLYGON = 27,
    VL_SHAPE_ARC = 31,
};

// The largest side of a shape's image: a shape whose nominal or transformed
// size is larger is refused before any outline is built (the 16.16 outline
// values cannot hold its radii, and its image could not be allocated).
constexpr int32_t VL_SHAPE_MAX_SIDE = 65536;

// The style values the layout takes from the draw style.
struct vlPrimitiveStyle {
    int32_t fillStyle;
    int32_t edgeOn;
    int32_t edgeTransparency;
    int32_t edgeSize;
    int32_t shadowOn;
    int32_t shadowTransparency;
    int32_t shadowSize;
    int32_t shadowDirection;
};

// One shape drawing call, zero-filled by its builder. Fields marked
// "layout" are written by LayoutPrimitive (and the renderer's margins).
struct vlDrawPrimitive {
    int32_t type;
    int32_t x, y;                            // where the anchor lands (special positions allowed)
    int32_t unmovedImageX, unmovedImageY;    // layout: image position before the transform's offsets
    int32_t imageX, imageY;                  // layout: the image on the output
    int32_t shapeOffsetX, shapeOffsetY;      // layout: the shape outline inside the image
    int32_t transformOffsetX, transformOffsetY;  // layout: minimum removed from the transformed outline
    int32_t width, height;                   // nominal size
    int32_t outlineWidth, outlineHeight;     // layout
    int32_t edgeWidth, edgeHeight;           // layout
    int32_t imageWidth, imageHeight;         // layout
    int32_t radiusX, radiusY;
    int32_t startAngle, endAngle;            // whole degrees, 0 and above
    int32_t corners[4];                      // top-left, bottom-left, bottom-right, top-right, percent
    double* points;                          // polygons: x, y pairs
    int32_t pointCount;
    vlPrimitiveStyle block;                  // layout
    uint32_t colour;                         // 0xTTRRGGBB
    uint32_t edgeColour, shadowColour;       // layout: 0xRRGGBB
    int32_t antialias;                       // layout
    int32_t clockwise;
    vlDrawStyle* style;
    vlDrawTransform* transform;
    vlDrawTags* tags;
    void* layer;
    void* layerState;
    int32_t insertPosition;
};

// sin and cos of a whole number of degrees (0..360) from the draw
// library's tables, counter-clockwise on screen.
double SinDeg(int32_t degrees);
double CosDeg(int32_t degrees);

// The angle step of arcs and ellipses for the larger radius in pixels.
int32_t ArcStep(int32_t radius);

// The points of an arc of the ellipse about (cx, cy) with radii (rx, ry)
// (all 16.16) from start to end degrees (counter-clockwise on screen) under
// the matrix, turned about the anchor of the ellipse's box, or for an
// outline grown by grown pixels around a shape (an edge) about the anchor
// of the shape's box, so that the two stay concentric. With bounds
// entries 0 and 1 are the whole ellipse's smallest and largest corner;
// with pie an arc of 359 degrees or less ends at the centre. Returns the
// number of points written (at most 2 + 74 + 1).
int32_t BuildArcPoints(const double matrix[4], int32_t start, int32_t end, double* points, int32_t step, int pie,
                       int withBounds, int64_t cx, int64_t cy, int64_t rx, int64_t ry, double anchorX,
                       double anchorY, int64_t grown = 0);

// The outline of the record's shape for a w x h box, in points; the count
// (0 for a type without outline). An edge's outline is the shape's grown
// by grown pixels on every side: it turns about the shape's anchor.
int32_t BuildShapeOutline(const vlDrawPrimitive* record, int32_t width, int32_t height, double* points,
                          int32_t grown = 0);

// Turns integer points in place about the anchor of a w x h box whose
// origin lies at (originX, originY) among the points by the matrix, then
// moves them so that their smallest coordinates are 0: the minimum removed
// and the extent + 1.
void TransformOutline(const double matrix[4], int32_t width, int32_t height, int32_t* points, int32_t count,
                      int32_t* minX, int32_t* minY, int32_t* outWidth, int32_t* outHeight, double anchorX,
                      double anchorY, int32_t originX = 0, int32_t originY = 0);

// Fills the record's layout fields from its style and transform and gives
// the shape outline and the edge outline (edge count 0 without an edge) as
// integer points in the scratch buffers.
void LayoutPrimitive(vlDrawPrimitive* record, int32_t* imageWidth, int32_t* imageHeight, int32_t** shapePoints,
                     int32_t* shapeCount, int32_t** edgePoints, int32_t* edgeCount);

// Reads a point table at tableIndex: count points (0: up to the first
// point without x; 999 at most), closed, moved so that their smallest
// coordinates are 0. *points (AllocMemory, 1000 points) is the caller's.
// 0, ERR_MEM, ERR_NUMTABLEARG naming "polygon", ERR_INTERNAL at the
// 1000th point.
int ParsePolygonArg(vlState* vm, int tableIndex, int32_t count, int32_t* outCount, double** points,
                    int32_t* width, int32_t* height, int32_t* minX, int32_t* minY);

// The older calling form: when the call has exactly index arguments and
// the last is not a table, it is a rotation in degrees and the transform's
// matrix is rebuilt for w x h with scale 1.
void ApplyLegacyRotateArg(vlState* vm, int index, int32_t width, int32_t height, vlDrawTransform* transform);

// 1 for the identity matrix.
bool IsIdentityMatrix(const double matrix[4]);
