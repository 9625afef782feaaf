// Straight lines of the draw library: DrawLinePrimitive, behind the Line
// command and the re-rendering of LINE layers.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlDrawStyle;
struct vlDrawTransform;
struct vlDrawTags;

// Thickness limits of a line.
constexpr int32_t VL_LINE_MAXTHICKNESS = 64;

// Draws the line from (x1, y1) to (x2, y2) (special positions resolved for
// an object of size 1 with the transform's anchor) in the colour
// 0xTTRRGGBB, thickness 1..64 (clamped), anti-aliased when the style says
// so, onto the current output. Thin opaque lines go straight into the
// display or the selected object; the rest through an image placed like a
// shape's, with the tags' effects. minX, minY: the caller's position of the
// line's box (the requested position of a LINE layer). With layers on (and
// not into a selection) the line becomes a LINE layer (a turned one without
// planes, for the layer machinery to render). flags as DrawPrimitive's (1
// hidden layer, no drawing; 8 replace the layer at the insert position that
// layer carries; 16 lay layer out again, area being the vlLayerArea its
// image replaces). 0 or an ERR code.
int DrawLinePrimitive(vlState* vm, void* layer, void* area, const vlDrawStyle* style, int32_t minX,
                      int32_t minY, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                      int32_t thickness, vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags);
