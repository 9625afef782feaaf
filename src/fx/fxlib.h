// The transitionfx library: the commands that show a BGPic, a part of one,
// a brush, a text object or a layer with a transition effect, hide or
// remove a layer with one, clear the display and pick a random effect, and
// the constants that name the 139 effects.
//
// Main task only.
#pragma once

#include "vm/auxlib.h"
#include "vm/object.h"

struct vlFXContext;

extern const vlCommandEntry vlTransitionFXCommands[];
// 145 entries: ids 0..139 but 113, four second names of SCROLL effects,
// RANDOMEFFECT and RANDOMPARAMETER.
extern const vlConstantEntry vlTransitionFXConstants[];

// Registers the commands, the library's name "transitionfx" and the
// constants. 0 or ERR_MEM.
int InitTransitionFXLib(vlState* vm);

// Reads the options table at index into the block: "type", "speed",
// "parameter", "undolevel", "dx", "dy", "layers", "forcerealtimelayers",
// "async", "noborderfade" (non-numbers raise ERR_NUMTABLEARG naming the
// key); absent keys keep what the block holds.
void ParseFXOptions(vlState* vm, int index, vlFXContext* options);

int DisplayTransitionFXCmd(vlState* vm);
int DisplayBGPicPartFXCmd(vlState* vm);
int DisplayBrushFXCmd(vlState* vm);
int DisplayTextObjectFXCmd(vlState* vm);
int ShowLayerFXCmd(vlState* vm);
int HideLayerFXCmd(vlState* vm);
int RemoveLayerFXCmd(vlState* vm);
int UndoFXCmd(vlState* vm);
int ClearScreenCmd(vlState* vm);
int GetRandomFXCmd(vlState* vm);
