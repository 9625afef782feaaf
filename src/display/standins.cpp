// Stand-ins for the graphics services that the display code calls but that
// are not written yet. EVERY ENTRY HERE GOES AWAY WHEN ITS REAL DEFINITION
// LANDS: the entry is deleted from this file in the same change.

#include "display/display.h"
#include "display/safeblt.h"

// Layers: no BGPic has layers or sprites yet, so nothing is composed.
void Redraw(vlState*, vlDisplay*, vlBGPic*, vlBitMap*, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
int BGPicUsedByLayers(vlObjectId, vlBGPic*) { return 0; }
void FreeBGPicLayers(vlState*, vlBGPic*, int) {}
// Asynchronous drawing: no jobs exist yet.
int CountAsyncDrawJobs(const vlDisplay*) { return 0; }
// Sprites: none is shown yet.
int RectOverlapsSprites(vlBGPic*, int32_t, int32_t, int32_t, int32_t) { return 0; }
