// Move lists: a script records layer changes (move this brush there, hide
// that layer, step this anim layer, insert, remove, undo) with AddMove and
// carries them all out with DoMove, which changes every layer without
// drawing, merges the changed areas and redraws each merged area once.
// The lists are objects of type MOVELIST in one list of the layers
// library.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlLayer;

constexpr int32_t VL_MOVELIST_ENTRIES = 512;
// An entry's area x1 when it has none: outside every coordinate.
constexpr int32_t VL_MOVE_NOAREA = 100000;

struct vlMoveList : vlObjectHeader {
    int32_t entryType[VL_MOVELIST_ENTRIES];  // the operation (an object type)
    vlObjectId target[VL_MOVELIST_ENTRIES];  // a layer entry's number is a layer position
    int32_t x[VL_MOVELIST_ENTRIES];
    int32_t y[VL_MOVELIST_ENTRIES];  // or an UNDO entry's level
    int32_t done[VL_MOVELIST_ENTRIES];
    int32_t parameter[VL_MOVELIST_ENTRIES];  // show/hide switch, frame or insert position
    int32_t x1[VL_MOVELIST_ENTRIES], y1[VL_MOVELIST_ENTRIES];  // the changed area, inclusive
    int32_t x2[VL_MOVELIST_ENTRIES], y2[VL_MOVELIST_ENTRIES];
    int32_t count;
};

extern vlObjectHeader* MoveListList;

// Moves the layer of entry i to its x and y; with layerEntry the entry's
// parameter shows (0) or hides (1) it, else it is shown. The entry's area
// becomes what changed on the BGPic, and it is done.
void MoveListLayerStep(vlState* vm, vlLayer* layer, vlMoveList* list, int32_t i, int layerEntry);
// Shut-down: every list.
void FreeAllMoveLists(vlState* vm);

int AddMoveCmd(vlState* vm);
int DoMoveCmd(vlState* vm);
int ClearMoveCmd(vlState* vm);
