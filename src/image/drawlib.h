// The draw library ("draw"): its command and constant tables, registration
// and clean-up. The style and the library's tables are image/drawstate.h;
// pixels and the plot context image/drawpixels.h; lines image/drawlines.h;
// plain boxes image/drawboxes.h.
//
// Main task only.
#pragma once

#include "vm/auxlib.h"

struct vlState;

extern const vlCommandEntry vlDrawCommands[];

// Registration (the globals table need not be on the stack): the style's
// defaults, the tables and scratch outlines, the command and constant
// tables. 0, or ERR_MEM (what was allocated stays for CleanupDrawLib).
int InitDrawLib(vlState* vm);
// Frees the tables and scratch outlines. Returns 0.
int CleanupDrawLib();
