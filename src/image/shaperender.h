// Drawing a shape record: its image (a bitmap with a 1-bit mask, or an
// 8-bit alpha plane for transparent and anti-aliased shapes) rendered from
// the outlines of image/shapes.h through the pixel engine's coverage masks
// and plot context, then blitted onto the current output or, with layers
// on, handed to a new shape layer that keeps a copy of the shape. Also the
// anti-aliased compositor, the texture fill and the record builders that
// the shape commands and the layer machinery call.
//
// Main task only.
#pragma once

#include <cstdint>

#include "image/shapes.h"
#include "pixel/drawstyle.h"

struct vlState;
struct vlBitMap;
struct vlPlane;

// Flags of DrawPrimitive and the record builders (handed on to AddLayer
// with VL_PRIM_LAYERADDED).
constexpr uint32_t VL_PRIM_HIDDEN = 1;      // the new layer starts hidden; nothing is drawn
constexpr uint32_t VL_PRIM_LAYERADDED = 2;  // added for AddLayer
constexpr uint32_t VL_PRIM_REBUILD = 8;     // the record comes from a layer and replaces it
constexpr uint32_t VL_PRIM_RELAYOUT = 16;   // the image goes to the record's existing layer
constexpr uint32_t VL_PRIM_DISPLAYPASS = 64;  // (with 16) a layer-scaled display's pass

// What a shape layer keeps to render its shape again: the style copy (its
// edge and shadow moved into the layer's tags), the line, the colour and
// the shape's own fields. The points (polygons) follow the record in the
// same allocation, so one free releases both.
struct vlShapeState {
    vlDrawStyle style;
    int32_t lineX1, lineY1, lineX2, lineY2;
    int32_t lineThickness;
    uint32_t colour;
    int32_t corners[4];
    int32_t radiusX, radiusY;
    int32_t startAngle, endAngle;
    int32_t clockwise;
    double* points;
    int32_t pointCount;
    uint32_t spare;
    // Requested position and nominal size.
    int32_t x, y, width, height;
};

// A copy of the shape state with its points in the same allocation (one
// FreeMemory releases both); NULL when out of memory.
vlShapeState* CopyShapeState(const vlShapeState* state);

// Draws the record (see the flags). With layers on (and not into a
// selection) the shape becomes a layer: the style's edge, shadow, wide
// stroke and the colour's transparency move into the tags as the layer's
// own effects, and a turned or scaled shape is inserted without planes for
// the layer machinery to render. With VL_PRIM_RELAYOUT the record's layer
// (a vlLayer) gets the image in its back state and its layerState (the
// vlLayerArea the image replaces) is refreshed; with VL_PRIM_REBUILD the
// matrix is rebuilt from the transform's scale and rotation and the new
// layer replaces the one at the record's insert position. 0 or an ERR
// code; nothing is drawn on failure.
int DrawPrimitive(vlState* vm, vlDrawPrimitive* record, uint32_t flags);

// The shape's image alone: the record (whose style is the one to draw
// with) is laid out, given its margins and rendered into a new bitmap with
// a 1-bit mask, or an 8-bit alpha plane when a part is transparent or
// anti-aliased; the record's image fields then place it (before the anchor
// moves it). The planes are the caller's. 0, ERR_MEM or the texture
// brush's lookup error, with nothing made.
int RenderPrimitiveImage(vlState* vm, vlDrawPrimitive* record, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha);

// Hands the planes (owned from here on, freed on failure; all NULL for a
// layer the layer machinery renders) at (x, y) of width x height and a
// copy of the shape state to a new shape layer of the current BGPic, whose
// requested position and size are the state's. 0 or an ERR code.
int InsertPrimitiveLayer(vlState* vm, int32_t type, int32_t x, int32_t y, int32_t width, int32_t height,
                         vlDrawTransform* transform, vlDrawTags* tags, vlBitMap* bitmap, vlPlane* mask,
                         vlPlane* alpha, const vlShapeState* state, int32_t insertPosition, uint32_t flags);

// After a new shape layer took the planes: a plain layer on top (not
// hidden, replacing none, without effects) is also drawn at once from
// them at (x, y); one with effects is shown by the layers library, and a
// BGPic selected with its layers shows its layers when the selection ends.
// 0 or the drawing's error.
int ShowNewShapeLayer(vlState* vm, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t x, int32_t y,
                      int32_t width, int32_t height, vlDrawTags* tags, uint32_t flags);

// Fills the rectangle of the bitmap with the style's texture brush, scaled
// by the matrix's diagonal when it is not 1, tiled from the texture
// offsets. 0 or the brush lookup's error.
int FillTexture(vlState* vm, vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                const vlDrawStyle* style, const vlDrawTransform* transform);

// One part of an anti-aliased shape: its coverage (an 8-bit plane of
// width x height) at (x, y) of the image, its colour 0xRRGGBB and
// transparency.
struct vlCompositePart {
    vlPlane* coverage;
    int32_t x, y, width, height;
    uint32_t colour;
    int32_t transparency;
};
// Paints shadow (when on), edge (when on) and shape into the image in that
// order, each in its colour through its coverage (the shape from the fill
// image when there is one), and merges each coverage into the alpha plane:
// as it is for an opaque part, scaled by the opacity otherwise.
void ShapeComposite(vlBitMap* bitmap, vlPlane* alpha, int32_t imageWidth, int32_t imageHeight,
                    const vlCompositePart* shadow, const vlCompositePart* edge, const vlCompositePart& shape,
                    vlBitMap* fillImage);

// Rasterises the filled polygon (count points) anti-aliased into a
// coverage of width x height and merges it into the alpha plane of that
// size: as it is when opaque, scaled by 255 - transparency otherwise.
// 0 or ERR_MEM.
int RasterizeIntoAlpha(vlPlane* alpha, int32_t width, int32_t height, const int32_t* points, int32_t count,
                       int32_t transparency);

// The record builders: fill a record and draw it. The builders of circles,
// ellipses and arcs refuse radii below 1 (and arcs negative angles) with
// ERR_WRONGUSAGE; an arc with equal angles draws nothing. With
// VL_PRIM_RELAYOUT layer and state are the layer to lay out again and the
// area its image replaces (DrawPrimitive); with VL_PRIM_REBUILD layer
// carries the insert position.
// Boxes: width or height below 1 is ERR_WRONGUSAGE; the levels are
// clamped to 0..100; a plain box takes the plain-box road.
int DrawBoxRecord(vlState* vm, void* layer, void* state, vlDrawStyle* style, int32_t x, int32_t y, int32_t width,
                  int32_t height, uint32_t colour, const int32_t levels[4], vlDrawTransform* transform,
                  vlDrawTags* tags, uint32_t flags);
int DrawPolygonRecord(vlState* vm, void* layer, void* state, vlDrawStyle* style, int32_t x, int32_t y, int32_t width,
                      int32_t height, double* points, int32_t count, uint32_t colour, vlDrawTransform* transform,
                      vlDrawTags* tags, uint32_t flags);
int DrawEllipseRecord(vlState* vm, void* layer, void* state, vlDrawStyle* style, int32_t type, int32_t x, int32_t y,
                      int32_t radiusX, int32_t radiusY, uint32_t colour, vlDrawTransform* transform, vlDrawTags* tags,
                      uint32_t flags);
int DrawArcRecord(vlState* vm, void* layer, void* state, vlDrawStyle* style, int32_t x, int32_t y, int32_t radiusX,
                  int32_t radiusY, int32_t start, int32_t end, uint32_t colour, int32_t clockwise,
                  vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags);
