// Stand-ins for the layer services the image libraries call but that are
// not written yet. EVERY ENTRY HERE GOES AWAY WHEN ITS REAL DEFINITION
// LANDS: the entry is deleted from this file in the same change.

#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

// Layers: no BGPic has layers yet, so no layer shows or uses an object.
int ForEachLayerOfObject(vlState*, int32_t, vlObjectId, vlDuplicateForLayers, void*, void**) { return 0; }
int IsObjectUsedByLayers(int32_t, vlObjectId, const void*) { return 0; }
int DetachObjectFromLayers(int32_t, vlObjectId, void*) { return 0; }
// Layers cannot be switched on before the layers library exists; what a
// layer would have owned is freed.
int AddLayer(vlState*, int32_t, vlObjectId, int32_t, int32_t, int32_t, int32_t, vlDrawTransform*, vlDrawTags*,
             vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, void* payload, int32_t, uint32_t) {
    if (bitmap != nullptr) FreeVLBitMap(bitmap);
    FreeMaskBitMap(mask);
    FreeAlphaBitMap(alpha);
    FreeMemory(payload);
    return ERR_NOLAYERS;
}
