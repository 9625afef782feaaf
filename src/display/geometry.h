// Geometry shared by the drawing code: the bounding box of a transformed
// rectangle, clipping a blit rectangle, special positions (CENTER, LEFT,
// RIGHT, TOP, BOTTOM, the OUT positions, each with an offset) resolved into
// pixels, the keep-aspect size rule, one polygon-clipping pass, the points
// of an ellipse, and moving a clip region's origin into the picture.
//
// Pure arithmetic, except ClampRegionOrigin (allocates) and the position
// resolvers with a reference of 0 (read the current BGPic).
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "platform/position.h"

struct vlPlane;

// A clip region: limits drawing into a BGPic to a rectangle, optionally
// shaped by a 1-bit mask.
struct vlClipRegion : vlObjectHeader {
    int32_t x, y;  // top-left in BGPic pixels, never negative
    int32_t width, height;
    vlPlane* shape;  // bit set = inside, width x height; or NULL for the plain rectangle
    int32_t shapeBytesPerRow;
    int32_t pendingFree;
    int32_t locked;
    int32_t layerStateCopy;  // a private copy made for a layer state
};

// A point of a polygon or an ellipse.
struct vlPoint {
    int32_t x, y;
};

// The box of the w x h rectangle after the 2x2 matrix (a, b, c, d: (x, y)
// maps to (a x + c y, b x + d y)) turned it about its anchor point (w and h
// times the anchor fractions) placed at (x, y): the size of the image the
// transform makes, its position plus the anchor's whole pixels (which the
// caller takes off, as for an unturned image). Any out may be NULL.
void GetTransformedBounds(int32_t x, int32_t y, int32_t w, int32_t h, const double matrix[4], int32_t* outX,
                          int32_t* outY, int32_t* outWidth, int32_t* outHeight, double anchorX, double anchorY);

// Clips a blit: with a clip region and useClip to the region, else to the
// destination size (negative destination positions move the source
// position with them); then to the source. The rectangle may end empty or
// negative.
void ClipBlitRect(const vlClipRegion* clip, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w,
                  int32_t* h, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                  int32_t destinationHeight, int useClip);

// The pixel position of x for an object of the width in a reference width
// (0: the current BGPic's clip region, else its own width); the anchor
// (a fraction of the object) moves the object. Values that are no special
// position come back unchanged.
int32_t ResolveXPos(int32_t x, int32_t objectWidth, int32_t referenceWidth, double anchorX);
int32_t ResolveYPos(int32_t y, int32_t objectHeight, int32_t referenceHeight, double anchorY);

// Resolves VL_KEEPASPRAT in *width or *height from the other and the
// image's own aspect ratio (rounded half up). ERR_BADDIMENSIONS for a size
// of 0 or less, ERR_WRONGUSAGE for both KEEPASPRAT; else 0.
int ResolveKeepAspect(int32_t ownWidth, int32_t ownHeight, int32_t* width, int32_t* height);

// Edges of ClipPolygonEdge: the inside is x >= c, y >= c, x <= c, y <= c.
constexpr int32_t VL_EDGE_LEFT = 0;
constexpr int32_t VL_EDGE_TOP = 1;
constexpr int32_t VL_EDGE_RIGHT = 2;
constexpr int32_t VL_EDGE_BOTTOM = 3;

// One clipping pass of the n-point polygon against one edge at c: in has
// room for n + 1 points (the first is copied behind the last), out for 2n.
// Returns the output's point count.
int32_t ClipPolygonEdge(int32_t n, vlPoint* in, vlPoint* out, int32_t c, int32_t edge);

// The points of an ellipse filling the box 0..2rx x 0..2ry, one per whole
// degree from start to end (0 <= start <= end <= 360, clockwise on screen);
// unless the whole turn, the centre and the first point again close a pie
// slice. out has room for end - start + 3 points. Returns the count.
int32_t EllipsePoints(vlPoint* out, int32_t rx, int32_t ry, int32_t start, int32_t end);

// The table of cos(a) x 1024 (entries 0..359) and sin(a) x 1024 (360..719),
// truncated toward zero from the exact values.
const int32_t* SineCosineTable();

// A negative x or y is cut off the rectangle (and its shape). With a cut a
// new shape of the new size takes the old one from the cut on; without one
// the shape stays, or with copyAlways is copied. With freeOld the old shape
// is freed when replaced. 0, or ERR_MEM with the shape as it was.
int ClampRegionOrigin(int32_t* x, int32_t* y, int32_t* width, int32_t* height, vlPlane** shape, int copyAlways,
                      int freeOld);
