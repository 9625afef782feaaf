// SCROLL's hand-over to the move engine: the record of one embedded move
// and the hook through which the move engine takes it. The move engine
// lives below this layer: when it arrives, the player's start-up sets
// FXRunMoveObject to its embedded entry (or this layer calls it directly,
// the record moves into its header and the hook goes). Until then the hook
// is NULL and a SCROLL effect ends at its first frame with the object at
// its place (a hidden or removed layer gone at once), as a finished move
// leaves it.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlLayer;
struct vlMoveContext;

using vlMoveStepProc = int (*)(vlMoveContext* move, int32_t* done);
using vlMoveFreeProc = void (*)(vlMoveContext* move, int32_t how);

// A move the effect runs itself, frame by frame ("embedded"): the effect
// fills the object and the path; the engine resolves the positions, the
// speed and the effect number and installs its step and free routines.
struct vlMoveContext {
    vlState* vm;
    int32_t objectType;  // VL_OBJ_NOOBJECT: the image below or the layer
    int32_t embedded;    // 1: install the routines, do not move yet
    vlLayer* layer;      // moved itself when set
    vlBitMap* bitmap;    // else the image moved, with its planes
    vlPlane* mask;
    vlPlane* alpha;
    int32_t width, height;
    int32_t startX, startY;  // special positions allowed (LEFTOUT ...)
    int32_t endX, endY;
    int32_t speed;   // as the script gave it
    int32_t effect;  // the move's effect number
    uint32_t flags;  // 64: a BGPic on a display with layers
    vlMoveStepProc step;
    vlMoveFreeProc free;
    void* engine;  // the engine's own state
};

// RunMoveObject's embedded mode, filled by the move engine. 0 or an ERR
// code.
extern int (*FXRunMoveObject)(vlMoveContext* move);
