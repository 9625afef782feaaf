// Stand-ins for the layer services the image libraries call but that are
// not written yet. EVERY ENTRY HERE GOES AWAY WHEN ITS REAL DEFINITION
// LANDS: the entry is deleted from this file in the same change.

#include "image/layerwalk.h"

// Layers: no BGPic has layers yet, so no layer shows or uses an object.
int ForEachLayerOfObject(vlState*, int32_t, vlObjectId, vlDuplicateForLayers, void*, void**) { return 0; }
int IsObjectUsedByLayers(int32_t, vlObjectId, const void*) { return 0; }
int DetachObjectFromLayers(int32_t, vlObjectId, void*) { return 0; }
