// The layer walks behind private copies and pending frees, the flush that
// frees what no layer uses any more, and the small walks over every
// layer of every BGPic kept with them.

#include "image/layerwalk.h"

#include "display/asyncdraw.h"
#include "display/clipregion.h"
#include "display/layer.h"
#include "image/bgpic.h"
#include "image/brush.h"

void (*FlushAnimFreesHook)(vlState* vm) = nullptr;
void (*FlushTextObjectFreesHook)(vlState* vm) = nullptr;

namespace {

// A layer shows an object when it holds the object's id pair and its type
// is the object's, or a brush part of a brush, or (for any other kind) a
// layer whose states are already gone.
bool Shows(const vlLayer* l, int32_t type, vlObjectId id) {
    if (l->source.number != id.number || l->source.handle != id.handle) return false;
    if (l->type == type) return true;
    if (type == VL_OBJ_BRUSH) return l->type == VL_OBJ_BRUSHPART;
    return l->type == VL_OBJ_NOOBJECT;
}

// Calls f on every layer of every BGPic, bottom first, until it answers
// true; true then.
template <typename F>
bool AnyLayer(F f) {
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) {
        for (vlLayer* l = FirstLayer(b); l != nullptr; l = NextLayer(l)) {
            if (f(l)) return true;
        }
    }
    return false;
}

}  // namespace

int ForEachLayerOfObject(vlState* vm, int32_t type, vlObjectId id, vlDuplicateForLayers duplicate, void* record,
                         void** copyOut) {
    if (!AnyLayer([&](const vlLayer* l) { return Shows(l, type, id); })) return 0;
    // A job drawing into such a layer may read the object's own images (an
    // effect's new picture), which the command is about to change or free:
    // it takes copies of its own first, or the command fails with nothing
    // changed yet.
    int32_t refused = 0;
    AnyLayer([&](vlLayer* l) {
        if (Shows(l, type, id) && IsAsyncDrawSource(l)) refused = BroadcastAsyncDraw(ADC_OWNSOURCE, l);
        return refused != 0;
    });
    if (refused != 0) return refused;
    vlObjectId copy = PrivateCopyId();
    if (const int err = duplicate(vm, record, &copy); err != 0) return err;
    AnyLayer([&](vlLayer* l) {
        if (Shows(l, type, id)) l->source = {0, copy.handle};
        return false;
    });
    *copyOut = copy.handle;
    return 0;
}

int IsObjectUsedByLayers(int32_t type, vlObjectId id, const void* except) {
    if (type == VL_OBJ_CLIPREGION) {
        return AnyLayer([&](const vlLayer* l) { return l->oldState != nullptr && l->oldState->clipRegion == id.handle; });
    }
    return AnyLayer([&](const vlLayer* l) { return l != except && Shows(l, type, id); });
}

int DetachObjectFromLayers(int32_t type, vlObjectId id, void* record) {
    if (type == VL_OBJ_CLIPREGION) return IsObjectUsedByLayers(type, {0, record}, nullptr);
    bool any = false;
    AnyLayer([&](vlLayer* l) {
        if (Shows(l, type, id)) {
            l->source = {0, record};
            any = true;
        }
        return false;
    });
    return any ? 1 : 0;
}

void FlushPendingFrees(vlState* vm, uint32_t flags) {
    if (flags & VL_FLUSH_BRUSHES) FlushBrushFrees(vm);
    if ((flags & VL_FLUSH_ANIMS) && FlushAnimFreesHook != nullptr) FlushAnimFreesHook(vm);
    if ((flags & VL_FLUSH_TEXTOBJECTS) && FlushTextObjectFreesHook != nullptr) FlushTextObjectFreesHook(vm);
    if (flags & VL_FLUSH_BGPICS) FlushBGPicFrees(vm);
    FlushClipRegionFrees(vm);
}

void ClearClipRegionRefs(const vlClipRegion* region) {
    AnyLayer([&](vlLayer* l) {
        for (vlLayerState* s : {l->oldState, l->front, l->back}) {
            if (s != nullptr && s->clipRegion == region) s->clipRegion = nullptr;
        }
        return false;
    });
}

int32_t CountBGPicLayers() {
    int32_t n = 0;
    AnyLayer([&](const vlLayer*) {
        n++;
        return false;
    });
    return n;
}
