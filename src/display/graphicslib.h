// The graphics library: registration of its commands and constants, its
// standing state (the stand-by output record, the draw-tag defaults, the
// mask mode and alpha intensity behind runtime attributes 5 and 7), its
// clean-up, and the helpers GetAttribute and the debug output use.
//
// The commands here are those of the colours, the central blit's refresh
// control, image saving and the draw-tag defaults; pointers, clip regions,
// asynchronous drawing and GetAttribute join the table with their own
// code.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"
#include "vm/auxlib.h"

struct vlState;
struct vlFont;

extern const vlCommandEntry vlGraphicsCommands[];
extern const vlConstantEntry vlGraphicsConstants[];

// Makes the stand-by output record and the draw-tag defaults, registers
// the commands and constants under "graphics" (the globals table on the
// stack top). 0 or ERR_MEM.
int InitGraphicsLib(vlState* vm);
// Frees the merge buffer and the stand-by record (the image cache is
// freed by its own code). 0.
int CleanupGraphicsLib(vlState* vm);

// Runtime attributes 5 (mask mode) and 7 (alpha intensity): 1 when
// handled. The get hook writes an int32_t through value.
int GraphicsSetAttrHook(vlState* vm, uint32_t tag, intptr_t value);
int GraphicsGetAttrHook(vlState* vm, uint32_t tag, intptr_t value);

// The text library's answer for an attribute of a font (ATTRFONTASCENDER 30
// to ATTRFONTAA 35): the value, or 0 with the name pushed for ATTRFONTNAME.
// NULL until the text library is installed; GetAttribute asks it.
extern int32_t (*FontAttributeHook)(vlState* vm, int32_t attribute, vlFont* font);

// The object census, one line per kind ("%-20s%d\n" as the fixed lines),
// then one per plug-in object type. Returns buffer.
char* FormatObjectCensus(char* buffer, size_t size);
