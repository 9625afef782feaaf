// Default values of the preload kind records that more than one place
// fills: the applet reader, the preload list and the bgpic library.
#pragma once

#include "core/project.h"
#include "image/fill.h"  // InitGradientDefaults

// The default display: every field 0 except the title "Vantaloom", x and y
// centred, 640 x 480, colour fill (colour 0) and the default gradient.
void InitDisplayDescription(vlDisplayDescription* description);
