// Drawing paths: RenderPath measures a path through the vector back end,
// fills an image with the draw style's fill, lets the back end draw the
// path's coverage into its alpha plane, adds edge and shadow, and puts the
// result on the current output or into a VECTORPATH (49) layer. Around it:
// DrawPath, the shapes the draw library draws through paths (ForcePathUse)
// and the border image of a path layer.
//
// Where the pixels go: the path point p lands on the output at
// X0 + M (p - Q0), M the transform's matrix, Q0 a path point and X0 the
// output point it lands on. For DrawPath, Q0 is the top-left of the
// path's measured box and X0 the resolved position less the anchor's
// share of the inner size under M; a layer keeps, beside the origin,
// where the origin lies in its image, so its border follows its shape.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"
#include "pixel/drawstyle.h"
#include "vector/backend.h"

struct vlState;
struct vlLayer;
struct vlLayerArea;
struct vlLayerState;
struct vlBitMap;
struct vlPlane;
struct vlDrawTransform;
struct vlDrawTags;
struct vlShapePathCall;

// What a path is drawn with. On the stack of a DrawPath the buffer and the
// dash array are the path's and the global style's; a path layer owns deep
// copies of both.
struct vlPathState {
    uint8_t* buffer;
    uint32_t size;  // bytes of a copied buffer: the segments and the end marker
    vlPathStyle style;
    vlDrawStyle drawStyle;
    uint32_t colour;  // 0xTTRRGGBB
    // The top-left of the first measured box (path coordinates), and where
    // that point lies in the rendered image.
    double originX, originY;
    double imageOriginX, imageOriginY;
    // Set for a new drawing: the path's own coordinates count from the
    // position given; cleared by the first rendering.
    int32_t placeAtOrigin;
};

// A deep copy (buffer and dashes); NULL when out of memory.
vlPathState* CopyPathState(const vlPathState* state);
void FreePathState(vlPathState* state);

// RenderPath's flags (those of the object display core).
constexpr uint32_t VL_PATHRENDER_NODRAW = 1;       // nothing drawn directly
constexpr uint32_t VL_PATHRENDER_LAYERADDED = 2;   // handed to AddLayer
constexpr uint32_t VL_PATHRENDER_REBUILD = 8;      // the layer machinery rebuilds a layer at its insert position
constexpr uint32_t VL_PATHRENDER_RELAYOUT = 16;    // an existing layer is laid out again
constexpr uint32_t VL_PATHRENDER_DISPLAYPASS = 64; // (with 16) a layer-scaled display's pass

// The pixels instead of a drawing (the border of a path layer): the caller
// says where the path lies (the output point x0, y0 on which the path point
// q0x, q0y lands) and whether the filled area joins the coverage; the
// image, its alpha plane and its top-left come back.
struct vlPathImage {
    double x0, y0, q0x, q0y;
    int32_t withFill;
    vlBitMap* bitmap;
    vlPlane* alpha;
    int32_t x, y, width, height;
};

// Renders the state (see above). x and y may be special positions;
// transform and tags may be NULL (the defaults, the draw tags at argument
// tagIndex when it is not 0); layer and area only with flag 16, the insert
// position in layer's place with flag 8. 0, ERR_EMPTYPATH,
// ERR_VECGFXPLUGIN, ERR_DRAWPATH (the back end failed, or the measured box
// is not finite), ERR_MEM (also an image beyond the largest bitmap), or the
// errors of the draw tags, the output's preparation and AddLayer. Nothing
// is drawn or added on an error.
int RenderPath(vlState* vm, vlLayer* layer, vlLayerArea* area, int32_t x, int32_t y, vlPathState* state,
               vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags, vlPathImage* out, int tagIndex);
// DrawPath's body: the path with the global styles and the colour.
int DrawPathById(vlState* vm, vlObjectId id, int32_t x, int32_t y, uint32_t colour, int tagIndex);
// The draw library's shape through a temporary path (ForcePathUse).
int DrawShapeAsPath(vlState* vm, const vlShapePathCall* call);
// The border image of a path layer in the state: the path stroked 2 x
// size wide (with its filled area when it is filled) in the colour, at
// the layer's transform and the display's layer factors.
int MakePathLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t size,
                        int32_t* insetX, int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** bitmap,
                        vlPlane** mask, vlPlane** alpha);

// The coverage plane that plain fills drawn straight onto the display keep
// between drawings (zero between them), up to kMaxKeptCoverage bytes:
// freed with the paths; whether all its bytes are zero (a test's check).
constexpr size_t kMaxKeptCoverage = size_t{4} << 20;
void FreeKeptCoveragePlane();
bool KeptCoveragePlaneIsClean();

int DrawPathCmd(vlState* vm);
