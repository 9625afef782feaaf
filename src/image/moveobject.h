// The move engine and the moveobject library ("moveobject"): a brush, an
// anim, a sprite, a text object or a layer glides from one point to
// another in steps, with an optional path effect (bounce, smooth-out,
// damped, sine waves, curves). A move runs blocking (one step per display
// frame), as an asynchronous drawing job the script steps, or embedded in
// a transition effect that fills a vlMoveContext and calls the steps
// itself (SCROLL).
//
// Main task only.
#pragma once

#include <cstdint>

#include "vm/auxlib.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlLayer;
struct vlMoveContext;

// Path effects.
constexpr int32_t VL_MOVE_BOUNCE = 1;
constexpr int32_t VL_MOVE_SMOOTHOUT = 2;
constexpr int32_t VL_MOVE_DAMPED = 3;
constexpr int32_t VL_MOVE_SINE = 4;
constexpr int32_t VL_MOVE_BIGSINE = 5;
constexpr int32_t VL_MOVE_LOWERCURVE = 6;
constexpr int32_t VL_MOVE_UPPERCURVE = 7;

using vlMoveStepProc = int (*)(vlMoveContext* move, int32_t* done);
using vlMoveFreeProc = void (*)(vlMoveContext* move, int32_t how);

// A move a caller runs itself, frame by frame ("embedded"): the caller
// fills the object and the path; the engine resolves the positions, the
// speed and the effect number and installs its step and free routines.
// The record stays the caller's: the free routine releases only what the
// engine made.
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
    // Where the object is: the start once prepared, then after each step
    // (saturated to 32 bits).
    int32_t x, y;
};

// The embedded mode: prepares the move of the filled context and installs
// MovePathStep and FreeMoveContext in it; nothing moves yet. When start
// and end are one point, the start moves by -10, -10. 0 or ERR_MEM,
// ERR_WRONGUSAGE (a speed of 0 or below -3).
int RunEmbeddedMove(vlMoveContext* move);
// One step of a move; *done after the last. 0 or an ERR code.
int MovePathStep(vlMoveContext* move, int32_t* done);
// Releases the engine's part of a move (locks, work bitmaps, an owned
// frame); an embedded context itself stays its owner's.
void FreeMoveContext(vlMoveContext* move, int32_t how);
// An embedded move of a layer goes on with the layer that replaced it (its
// owner heard of the replacement, ADC_LAYERREPLACED), as a script's move
// job does: the next step moves the new layer from where the old one was.
void FollowMovedLayer(vlMoveContext* move, vlLayer* replacement);

extern const vlCommandEntry vlMoveObjectCommands[];

int InitMoveObjectLib(vlState* vm);

int MoveBrushCmd(vlState* vm);
int MoveTextObjectCmd(vlState* vm);
int MoveLayerCmd(vlState* vm);
int MoveAnimCmd(vlState* vm);
int MoveSpriteCmd(vlState* vm);
