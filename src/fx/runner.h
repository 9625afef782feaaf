// The effect runner: turns one request of the transitionfx library into a
// finished transition on the current display. It works out the old and the
// new picture for the kind of object, picks the step routine of the effect
// id and drives it frame by frame, either waiting for each display frame or
// as an asynchronous drawing job (display/asyncdraw.h) that the script
// steps with AsyncDrawFrame. Effects on layers are drawn straight onto the
// display (plain mode) or through the layer's effect images and the layer
// system (layer mode); the layer's states are restored when the effect
// ends or is cancelled.
//
// Main task only.
#pragma once

#include <cstdint>

#include "fx/context.h"

struct vlDisplay;

// Runs the effect of the options block (the caller keeps it). Returns the
// number of results pushed (0, or 1 for an asynchronous effect: its job's
// handle as a light pointer) or an ERR code. When it returns 0 with
// `restart` set in the block, the command clears it and calls again (the
// BGPic's size changed under a synchronous effect).
int RunTransitionFX(vlFXContext* options);

// Brings the effect to frame n: drawn directly by a random-access routine,
// else replayed from the first frame; with n the current frame and force 0
// the layer's effect images are rebuilt from the progress so far and the
// new picture (the picture changed, the progress did not). 0 or an ERR code.
int FXSeekFrame(vlFXContext* fx, int32_t n, int32_t force);

// Frames go to the display's back buffer, shown once each, while the
// display is auto-scaled; otherwise they are drawn and shown as they go.
// Set up with the effect, and again before each asynchronous frame, since
// the display's scaling may change between frames.
void FXFollowDisplayScaling(vlFXContext* fx, const vlDisplay* d);

// The callbacks of an effect's asynchronous job.
int FXAsyncDrawFrame(void* fx, int32_t* done);
void FXFinishLayerEffect(void* fx, int32_t completed);
void FXFreeContext(void* fx, int32_t how);
int32_t FXAsyncEvent(int32_t code, void* data, void* fx);

// Layer mode: the layer's back state gets the effect's images (ERR_MEM);
// they go again, and the end actions run, with FXRestoreLayerStates.
int FXPrepareLayerBuffers(vlFXContext* fx);
void FXRestoreLayerStates(vlFXContext* fx);
