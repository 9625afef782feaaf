// The draw style and the draw tags as far as the engine reads and writes
// them, the polygon fill into 1-bit planes, and the small routines the
// display, graphics, layers, draw and vector-path code share for styled
// shapes: shadow margins and extents, point transformation for rotated
// layers, clamping of style records and corner levels, and clipping of
// segments and rectangles. None of them allocates or fails.
#pragma once

#include <cstdint>

#include "pixel/gradient.h"

// Shadow directions.
enum : uint32_t {
    SHDWNORTH = 0,
    SHDWNORTHEAST = 1,
    SHDWEAST = 2,
    SHDWSOUTHEAST = 3,
    SHDWSOUTH = 4,
    SHDWSOUTHWEST = 5,
    SHDWWEST = 6,
    SHDWNORTHWEST = 7,
};

// Fill styles of the draw style.
enum : int32_t {
    FILLNONE = 0,  // outline only
    FILLCOLOR = 1,
    FILLGRADIENT = 2,
    FILLTEXTURE = 3,
};

// Form flags of the draw style that the style routines read.
enum : uint32_t {
    ANTIALIAS = 16,
    SHADOW = 32,
    EDGE = 64,
};

// The global draw style that the draw library's style commands set and
// every shape copies when it is drawn; a shape layer keeps its own copy.
// Colours are 0xTTRRGGBB with TT a transparency level. The field order is
// the record's.
struct vlDrawStyle {
    int32_t fillStyle;        // FILLNONE .. FILLTEXTURE
    uint32_t formFlags;       // ANTIALIAS, SHADOW, EDGE among others
    vlGradient gradient;      // for FILLGRADIENT
    struct {
        int32_t number;
        void* handle;
    } textureBrush;           // the brush's object id, looked up when drawing
    int32_t edgeSize;         // 1..64
    uint32_t edgeColour;
    int32_t shadowSize;       // 1..64
    int32_t shadowDirection;  // SHDWNORTH .. SHDWNORTHWEST
    uint32_t shadowColour;
    int32_t lineWidth;        // at least 1
    int32_t textureOffsetX, textureOffsetY;
};

// One filter slot of the draw tags and of a layer: the slot index is the
// filter's number in the graphics library's catalogue.
struct vlFilterSlot {
    uint8_t active;
    uint8_t priority;
    int32_t ints[4];    // integer arguments, and numbers of 255, in argument order
    float floats[4];    // float arguments, in argument order
};

constexpr int VL_FILTER_SLOTS = 20;
constexpr int VL_FILTER_TINT = 16;  // colour ints[0], level ints[1]

// The draw tags of an image or shape drawn with a draw-tag table (the
// graphics library parses them, display/drawtags.h). The field order is
// the record's.
struct vlDrawTags {
    char name[256];
    int32_t hidden;
    int32_t insertPosition;
    int32_t transparency;  // 0 opaque .. 255 invisible
    struct {
        int32_t on;
        uint32_t colour;  // 0xAARRGGBB
        int32_t size;
        int32_t direction;
        double radius;
        double sigma;
    } shadow;
    struct {
        int32_t on;
        uint32_t colour;
        int32_t size;
    } border;
    vlFilterSlot filters[VL_FILTER_SLOTS];
    int32_t needsRedraw;  // the tags ask for more than a plain copy
};

// The global draw style.
vlDrawStyle* GetDrawStyle();

// Scan-fills the polygon of count points (pairs x, y; count >= 1) into the
// 1-bit plane whose row 0 starts at plane: on every row from the smallest
// to the largest y, the edges' crossings (rounded to the nearest pixel) are
// sorted and the bits from each odd crossing to the next are set, both
// included; the bottom row is filled too. Bits are only set. crossings is
// scratch space for count integers. Every point must lie inside the plane.
void FillPolygonPlane(uint8_t* plane, int32_t bytesPerRow, int32_t* crossings, const int32_t* points,
                      int32_t count);

// The margins a shadow of amount pixels in a direction adds around a box;
// all 0 for amount 0 or a direction above 7. Any output may be NULL.
void GetShadowMargins(int32_t amount, int32_t direction, int32_t* left, int32_t* top, int32_t* right,
                      int32_t* bottom);

// Grows a size by a shadow: the height for a north or south part, the
// width for an east or west part. A direction above 7 changes nothing.
void AddShadowExtent(int32_t direction, int32_t amount, int32_t* width, int32_t* height);

// Maps the points in place by the 2x2 matrix {m0, m1, m2, m3} about the
// centre scaled by (scaleX, scaleY): x = cx' + trunc(dx m0 + dy m2),
// y = cy' + trunc(dx m1 + dy m3). Gives their bounding box (an empty list:
// min 100000, size -199999) and, with toOrigin, moves them so that its
// top-left corner is (0, 0). Any output may be NULL.
void TransformPoints(const double matrix[4], int32_t cx, int32_t cy, int32_t* points, int32_t count, int toOrigin,
                     int32_t* minX, int32_t* minY, int32_t* width, int32_t* height, double scaleX, double scaleY);

// Moves the decorations of a style copy into the tags of a shape drawn as
// a layer: EDGE becomes the border, SHADOW the shadow, a FILLNONE stroke
// wider than 1 a border of half its width in the colour (the copy's width
// becoming 1), and the colour's transparency byte the tags' transparency
// (the colour keeping its low 24 bits). Each sets the needs-redraw flag.
void ApplyStyleFlags(vlDrawStyle* style, vlDrawTags* tags, uint32_t* colour);

// Limits each of the four corner levels to 0..100.
void ClampPercent4(int32_t levels[4]);

// Clips the segment (a1, b1)-(a2, b2) to low <= a <= high, moving end
// points outside along the segment: 0 (nothing changed) when it lies wholly
// on one side, else 1.
int ClipSegmentToRange(int32_t* a1, int32_t* b1, int32_t* a2, int32_t* b2, int32_t low, int32_t high);

// Restores the style limits: line width at least 1, edge and shadow size
// 1..64, a shadow direction above 7 becomes SHDWSOUTHEAST, a fill style
// above 3 becomes FILLNONE (both compared unsigned).
void ClampDrawStyle(vlDrawStyle* style);

// Cuts the rectangle to the bounds and records in cut[0..3] whether its
// left, right, top and bottom were cut. The size may end up 0 or below.
void ClipRectToBounds(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t boundsX, int32_t boundsY,
                      int32_t boundsWidth, int32_t boundsHeight, int32_t cut[4]);

namespace vlpixel {
// The crossing of the edge (x0, y0)-(x1, y1), y0 < y1, with row y: the
// nearest pixel to x0 + (x1 - x0)(y - y0)/(y1 - y0), divided in single
// precision. Shared by both fill paths.
int32_t PolygonCrossing(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t y);
}  // namespace vlpixel
