// Stand-ins for the graphics services that the display code calls but that
// are not written yet. EVERY ENTRY HERE GOES AWAY WHEN ITS REAL DEFINITION
// LANDS: the entry is deleted from this file in the same change.

#include "display/display.h"
#include "display/layergeometry.h"
#include "display/safeblt.h"
#include "vm/errcodes.h"

// Layer style: the style road that sets a layer's position and frame
// comes with the layer styles.
int SetLayerPositionAndFrame(vlState*, vlLayer*, int32_t, int32_t, int32_t, int) { return ERR_UNSUPPORTEDFEAT; }
