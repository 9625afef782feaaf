// Shape layers: with layers on, boxes, circles, ellipses, lines, polygons
// and arcs stay layers of the BGPic (types BOX, CIRCLE, ELLIPSE, LINE,
// POLYGON, ARC). Each state record carries a copy of the shape state
// (vlShapeState, image/shaperender.h) as its content, so the layers library
// can draw the shape again at any transform, and the shape's border is
// drawn from its outline rather than from its pixels.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/fields.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlLayer;
struct vlShapeState;
struct vlDrawStyle;

// Registers the six shape kinds with the layers library.
void RegisterShapeLayerKinds();

// The border image of a shape of the type and nominal size width x height
// with the shape state's fields and style, drawn at the layer's transform
// and the current display's layer factors: a filled shape's outline grown
// by size on every side, an unfilled shape's outline stroked wide enough
// to reach size beyond it (at least 2 pixels), anti-aliased when the style
// is, in the colour (0xAARRGGBB, AA a transparency). *insetX, *insetY: how
// far the image reaches left of and above the shape's own image; the
// image's size and planes (a mask, or an alpha plane when anti-aliased or
// transparent) are the caller's. 0 or ERR_MEM with nothing made.
int MakePrimitiveBorder(const vlLayer* layer, int32_t type, int32_t width, int32_t height, const vlShapeState* shape,
                        uint32_t colour, int32_t size, int32_t* insetX, int32_t* insetY, int32_t* outW,
                        int32_t* outH, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha);

// The form and fill keys of a shape or path layer's style table at
// tableIndex, into the layer's style copy: "formstyle" (NORMAL alone sets
// the flags to NORMAL; else SHADOW and EDGE switch layer->shadowOn and
// layer->borderOn on and the other bits are added), "formstyleclear" (the
// same switching off, the bits removed), "fillstyle", "gradientstyle",
// "gradientangle", "gradientstartcolor" and "gradientendcolor" (either
// empties the colour list), with FILLGRADIENT the gradient's centre,
// balance, border and colour keys, and "texturebrush", "texturex",
// "texturey". *styleChanged: a key was found (a form value of only SHADOW
// and EDGE bits does not count); *switchesChanged: a switch was set. 0 or
// the gradient reader's error.
int ParseShapeStyleOptions(vlState* vm, vlLayer* layer, int tableIndex, vlDrawStyle* style, int* styleChanged,
                           int* switchesChanged);
// Sets "formstyle", "fillstyle", "gradientstyle", "gradientangle",
// "gradientstartcolor", "gradientendcolor", "texturebrush", "texturex"
// and "texturey" in the table on the stack top.
void PushShapeStyle(vlState* vm, const vlDrawStyle* style);
// The keys ParseShapeStyleOptions reads besides the gradient keys
// (GradientKeys, image/fill.h), for FreezeTableArg (core/fields.h).
extern const vlKeyList ShapeStyleKeys;
