// Layer style: every property of an existing layer changes through one
// road, a table of named keys applied to one layer or to every layer of a
// group. The general keys (transform, size, rotation, anchor, position,
// transparency, filters, tint, hidden, shadow, border, clip region, z)
// are read here; the keys of a layer's own kind (its object, text, shape
// or path) by the kind's style entries (vlLayerProvider), which also draw
// the restyled layer anew in its place. SetLayerStyle takes such tables;
// the one-line commands build them; SetLayerShadow and SetLayerBorder
// write the settings directly.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlLayer;
struct vlLayerProvider;

// The style entries of a layer type: the image kinds' own (brushes, brush
// parts, BGPic parts), else those of the type's registered provider; NULL
// when the type has neither.
const vlLayerProvider* LayerStyleKind(int32_t type);

// Applies one style table (at a positive stack index) to one layer (with
// group set only the general keys). pendingFree collects the VL_FLUSH_*
// bits of objects an "id" let go. The areas to redraw go to the
// pending-refresh list (the display's damage list while a BGPic is
// selected with its layers). 0 or an ERR code; a failing key leaves the
// layer as it was, except "clipregion", "nocliptransform" and "z", which
// take effect as soon as they are read.
int ApplyLayerStyle(vlState* vm, vlLayer* layer, int tableIndex, int group, uint32_t* pendingFree);

// The pairs (layer argument, table) at arguments (1, 2), (3, 4), ... up to
// argCount: the layer-command guard, each table applied to the layers its
// layer argument selects, then (unless noRefresh) the collected areas
// redrawn and the objects let go freed. 0 or the first error.
int SetLayerStyleCore(vlState* vm, int argCount, int noRefresh);

int SetLayerStyleCmd(vlState* vm);
int SetLayerFilterCmd(vlState* vm);
int SetLayerAnchorCmd(vlState* vm);
int TransformLayerCmd(vlState* vm);
int RotateLayerCmd(vlState* vm);
int ScaleLayerCmd(vlState* vm);
int SetLayerTintCmd(vlState* vm);
int SetLayerTransparencyCmd(vlState* vm);
int SetLayerShadowCmd(vlState* vm);
int SetLayerBorderCmd(vlState* vm);
