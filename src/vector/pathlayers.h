// Path layers: with layers on, DrawPath leaves a VECTORPATH (49) layer
// that keeps a deep copy of its path state, so the layers library can draw
// the path again at any transform and build its border from the path's
// outline. Also the path kind's part of the layer-style road: reading and
// listing the path keys, and drawing a restyled path layer anew.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlLayer;
struct vlPathState;
struct vlDrawTransform;
struct vlDrawTags;

// Registers the VECTORPATH kind with the layers library.
void RegisterPathLayerKind();

// The path keys of a layer style table at tableIndex, into a path state
// (a working copy): "id" (a path: its segments replace the state's),
// "color", "linejoin", "linecap", "fillrule", "dashoffset" and "dashes" (a
// list of numbers from index 0; an empty table switches dashing off).
// *changed becomes 1 when any was present. 0, the lookup errors of "id",
// ERR_TABEXPECTED2 or ERR_NUMTABLEARG for "dashes", or ERR_MEM; a failed
// key leaves the state as it was.
int ApplyPathLayerKeys(vlState* vm, int tableIndex, vlPathState* state, int* changed);
// Sets "color", "linejoin", "linecap", "fillrule", "dashoffset" and
// "dashes" of the state in the table on the stack top.
void PushPathLayerKeys(vlState* vm, const vlPathState* state);
// Draws the state anew as the layer at its own position (the layer is
// replaced at its place in the list, with the requested position x, y and
// the transform and tags given); the caller refreshes the areas. 0 or
// RenderPath's error; the old layer stays on an error.
int RebuildPathLayer(vlState* vm, vlLayer* layer, vlPathState* state, int32_t x, int32_t y,
                     vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags);
