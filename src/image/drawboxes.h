// Plain boxes: axis-aligned boxes without curved corners drawn as
// rectangle fills (shadow box, edge box, the box itself; a one-pixel frame
// for FILLNONE), straight into the display or the selected object when
// nothing forces an image, else through an image placed like a shape's.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlDrawStyle;
struct vlDrawTransform;
struct vlDrawTags;
struct vlLayer;
struct vlLayerArea;

// 1 when a box with these corner levels (already clamped to 0..100), this
// transform and this style takes the plain-box road: all levels 0, the
// identity matrix, not anti-aliased and not a FILLNONE outline wider than
// one pixel.
int TakesPlainBoxRoad(const int32_t levels[4], const vlDrawTransform* transform, const vlDrawStyle* style);

// The plain-box road of the Box command: the width x height box at (x, y)
// (special positions resolved with the transform's anchor, where the
// anchor lands) in the colour 0xTTRRGGBB with the style's fill, edge and
// shadow, with the tags' effects. flags as DrawPrimitive's (1: nothing
// drawn). With layers on (and not into a selection) the box becomes a BOX
// layer (DrawPlainBoxLayer). Width or height below 1: ERR_WRONGUSAGE. 0 or
// an ERR code.
int DrawPlainBoxShape(vlState* vm, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                      const vlDrawStyle* style, vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags);

// The plain-box road with layers: the box's image (edge and shadow moved
// into the tags as the layer's effects unless the box comes from a layer)
// becomes a BOX layer at the insert position (flags as DrawPrimitive's,
// with VL_PRIM_REBUILD replacing the layer there), or with
// VL_PRIM_RELAYOUT the image of the layer, refreshing the area it
// replaces. A plain layer on top is also drawn at once. 0 or an ERR code.
int DrawPlainBoxLayer(vlState* vm, vlLayer* layer, vlLayerArea* area, int32_t position, int32_t x, int32_t y,
                      int32_t width, int32_t height, uint32_t colour, const vlDrawStyle* style,
                      vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags);

// The rectangle filled (or its four one-pixel sides): the bitmap in the
// colour, the mask visible, the alpha plane 255 - transparency. Absent
// planes are skipped.
void DrawRectFrame(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, vlPlane* mask,
                   vlPlane* alpha, uint32_t colour, int32_t transparency, int filled);

// The one-pixel frame of a rectangle whose sides cut[0..3] (left, right,
// top, bottom) were cut by clipping and are not drawn. Opaque: each side at
// full length; with a transparency every frame pixel is tinted exactly
// once. With no bitmap while the output is the display the frame goes into
// the display's window. The mask gets the sides by the mask mode, the
// alpha plane the alpha value.
void DrawClippedFrame(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t x, int32_t y, int32_t width,
                      int32_t height, const int32_t cut[4], uint32_t colour, int32_t transparency, int32_t alphaValue,
                      int32_t maskMode);
