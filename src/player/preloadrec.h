// Default values of the preload kind records that more than one place
// fills: the applet reader, the preload list and the bgpic library.
#pragma once

#include "core/project.h"

// The default display: every field 0 except the title "Vantaloom", x and y
// centred, 640 x 480, colour fill (colour 0) and the default gradient.
void InitDisplayDescription(vlDisplayDescription* description);
// Only the gradient part: LINEAR, centre x, centre y and balance 0.5,
// border 0; the other fields are left as they are.
void InitGradientDefaults(vlGradient* gradient);
