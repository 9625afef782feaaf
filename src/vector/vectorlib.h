// The "vectorgraphics" script library: its command and constant tables,
// its registration and clean-up, and the hooks through which the lower
// layers reach it (the draw library's path bridge, the text library's
// release of a font's vector data, the VECTORPATH layer kind).
//
// Main task only.
#pragma once

#include "vm/auxlib.h"

extern const vlCommandEntry vlVectorGraphicsCommands[];
extern const vlConstantEntry vlVectorGraphicsConstants[];

// Registration: the path style and
// the flags as at start, the command and constant tables, the path list.
// 0 or ERR_MEM.
int InitVectorGraphicsLib(vlState* vm);
// Clean-up at shut-down: every path, the dash array, and with a back end
// found every cached font's vector data.
void FreeAllPaths(vlState* vm);
// Fills the hooks of the layers below: ShapePathBridge (ForcePathUse),
// FreeFontVectorData and the VECTORPATH layer kind.
void InstallVectorLib();
