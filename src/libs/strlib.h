// The string library: the first of the command libraries to be registered.
// Texts are byte strings (zero bytes allowed), character positions count
// from 0, and case-insensitive work goes through the Latin-1 case tables.
#pragma once

#include "vm/auxlib.h"
#include "vm/object.h"

// The NULL-terminated command table, in registration order.
extern const vlCommandEntry vlStringCommands[];

// Installs the commands into the globals and records the table under the
// library name "string". Returns 0 or ERR_MEM. The library has no
// constants and no state.
int InitStringLib(vlState* L);

struct vlTextState;

// Brings a text style into the limits that text layout relies on: shadow
// distance and edge size to 1..64, and a shadow direction outside 0..7
// (negative ones included, as the field is unsigned) to south-east. The text
// and layer code call it on their copy of the style before they lay out text.
void ClampTextSpacing(vlTextState* style);
