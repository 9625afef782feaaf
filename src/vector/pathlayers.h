// Path layers: with layers on, DrawPath leaves a VECTORPATH (49) layer
// that keeps a deep copy of its path state, so the layers library can draw
// the path again at any transform and build its border from the path's
// outline. The kind's style entries read and list the path keys and the
// form-style keys, make a path layer of another layer ("type" with "id")
// and draw a restyled path layer anew in its place.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlPathState;

// Registers the VECTORPATH kind with the layers library.
void RegisterPathLayerKind();

// The path keys of a layer style table at tableIndex, into a path state
// (a working copy): "id" (a path: its segments replace the state's and
// are placed from the layer's position, as DrawPath places a path),
// "color", "linejoin", "linecap", "fillrule", "dashoffset" and "dashes" (a
// list of numbers from index 0; an empty table switches dashing off).
// *changed becomes 1 when any was present. 0, the lookup errors of "id",
// ERR_TABEXPECTED2 or ERR_NUMTABLEARG for "dashes", or ERR_MEM; a failed
// key leaves the state as it was.
int ApplyPathLayerKeys(vlState* vm, int tableIndex, vlPathState* state, int* changed);
// Sets "color", "linejoin", "linecap", "fillrule", "dashoffset" and
// "dashes" of the state in the table on the stack top.
void PushPathLayerKeys(vlState* vm, const vlPathState* state);
