// SCROLL's hand-over to the move engine: the effect fills the engine's
// embedded-move record (image/moveobject.h) and starts it through
// FXRunMoveObject, which is the engine's RunEmbeddedMove; a test may put a
// stand-in engine there. With NULL a SCROLL effect ends at its first frame
// with the object at its place (a hidden or removed layer gone at once),
// as a finished move leaves it.
//
// Main task only.
#pragma once

#include "image/moveobject.h"

// RunMoveObject's embedded mode. 0 or an ERR code.
extern int (*FXRunMoveObject)(vlMoveContext* move);
