// Stand-ins for the graphics services that the display code calls but that
// are not written yet. EVERY ENTRY HERE GOES AWAY WHEN ITS REAL DEFINITION
// LANDS: the entry is deleted from this file in the same change.

#include "display/display.h"
#include "display/safeblt.h"

