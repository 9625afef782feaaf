// The anim library ("anim"): registration and the hooks it fills in the
// layers below. The anim records are anim.h's, the file front end
// animfile.h's.
//
// Main task only.
#pragma once

#include "core/objects.h"

struct vlState;

// The anim stream list (vlAnimStream, media/animsave.h).
extern vlObjectHeader* AnimStreamList;

// Registers the commands, the DEINTERLACE constants and the anim and anim
// stream lists. 0 or an ERR code.
int InitAnimLib(vlState* vm);
// Fills the hooks of the layers below: selection, object display,
// GetAttribute, sprite sources, pending frees, the first display, and the
// common loader's readers and anim target. Called at start-up before the
// libraries are registered.
void InstallAnimLib();
