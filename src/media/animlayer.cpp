// The anim layer kind and ModifyLayerFrames' frame count change.

#include "media/animlayer.h"

#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/objects.h"
#include "display/layer.h"
#include "display/layergeometry.h"
#include "display/layerstyle.h"
#include "image/animload.h"
#include "image/bgpic.h"
#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "media/anim.h"
#include "platform/pblit.h"
#include "platform/bitmap.h"
#include "platform/objectrec.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

namespace {

// Gives the layer machinery its anim operations: reading and writing style entries, rebuilding,
// creating blank anims and reaching one frame's bitmap, mask and alpha. Frame count changes and
// requests for a drawable frame first go through PrivateAnimOf, which leaves layer->source naming
// an anim of that layer's own with pendingFree set. Frame numbers are zero-based inside and
// one-based in style tables. A layer's frame and frame count are held in its oldState, front and
// back states, which have to agree. InstallAnimLayers makes all of this reachable by registering
// the table and the hook.
int CopyAnimRecord(vlState* vm, void* record, vlObjectId* id) {
    return DuplicateAnim(vm, static_cast<vlAnim*>(record), id);
}

// The layer's anim, made a private copy unless it already is one that no
// other layer shows. ERR_ANIMDISK for a disk anim (its frames cannot be
// changed).
int PrivateAnimOf(vlState* vm, vlLayer* layer, vlAnim** out) {
    vlAnim* a = nullptr;
    // Pending anims must be found too: a private copy is itself marked pendingFree below, and a
    // second change to the same layer has to find it again.
    if (const int err = FindAnim(vm, layer->source, &a, VL_FINDANIM_PENDING); err != 0) return err;
    if (a->fromDisk) return ERR_ANIMDISK;
    void* record = a;
    // The record goes in by address and is read back, because it may name a new copy afterwards;
    // the pointer found above must not be used past this call.
    if (const int err = PrivatizeLayerSource(vm, layer, VL_OBJ_ANIM, &record, a->pendingFree, CopyAnimRecord);
        err != 0)
        return err;
    a = static_cast<vlAnim*>(record);
    // It lives as long as a layer shows it.
    a->pendingFree = 1;
    *out = a;
    return 0;
}

// Writes all three states together, since a state left with the old count could keep a frame index
// beyond the new end.
void SetStatesFrame(vlLayer* layer, int32_t frame, int32_t count) {
    for (vlLayerState* s : {layer->oldState, layer->front, layer->back}) {
        s->frame = frame;
        s->frameCount = count;
    }
}

// Follows the displayed frame by its bitmap pointer, not its index, because frames inserted or
// removed before it shift the index. If index 2 is shown and two frames go in ahead of it, the
// same pointer turns up at index 4 and the states are set to 4.
int ModifyAnimLayerFrames(vlState* vm, vlLayer* layer, int32_t frames, int32_t position) {
    vlAnim* a = nullptr;
    if (const int err = PrivateAnimOf(vm, layer, &a); err != 0) return err;
    const int32_t shown = layer->oldState->frame;
    // Stays null when the shown index is out of range or its slot is empty; the search below then
    // matches nothing and the layer falls back to frame 0.
    const vlBitMap* image = shown >= 0 && shown < a->frameCount ? a->frameBitmaps[shown] : nullptr;
    if (const int err = ChangeAnimFrameCount(vm, layer->source, frames, position, 1); err != 0) return err;
    for (int32_t i = 0; i < a->frameCount; i++) {
        if (image != nullptr && a->frameBitmaps[i] == image) {
            SetStatesFrame(layer, i, a->frameCount);
            return 0;
        }
    }
    // The frame shown went: the first one is shown.
    SetStatesFrame(layer, 0, a->frameCount);
    // Only this path goes on to the positioning call, because the picture changes here; when the
    // shown bitmap survived, renumbering the states is enough.
    return SetLayerPositionAndFrame(vm, layer, VL_LAYER_KEEP, VL_LAYER_KEEP, 1, 0);
}

// Returns the frame's own bitmap and planes, not copies, so drawing into them changes the layer's
// anim directly. A negative frame means the one the layer shows, and mask and alpha may come out
// null. The outputs are written only when 0 is returned.
int PrivateFrame(vlState* vm, vlLayer* layer, int32_t frame, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                 int32_t* width, int32_t* height) {
    vlAnim* a = nullptr;
    if (const int err = PrivateAnimOf(vm, layer, &a); err != 0) return err;
    if (frame < 0) frame = layer->oldState->frame;
    if (frame < 0 || frame >= a->frameCount) return ERR_ANIMFRAME;
    if (a->frameBitmaps[frame] == nullptr) return ERR_LOCKBMAP;
    *bitmap = a->frameBitmaps[frame];
    *mask = a->frameMasks[frame];
    *alpha = a->frameAlphas[frame];
    *width = a->width;
    *height = a->height;
    return 0;
}

// Hands out the addresses of the mask and alpha slots, so that a plane can be added or replaced in
// the anim itself. A failed lookup or a bad frame leaves both outputs untouched, so the caller has
// to preset them. Unlike PrivateFrame it makes no private copy.
void FramePlaneSlots(vlState* vm, vlLayer* layer, int32_t frame, vlPlane*** maskSlot, vlPlane*** alphaSlot) {
    vlAnim* a = nullptr;
    if (FindAnim(vm, layer->source, &a, VL_FINDANIM_PENDING) != 0 || a->fromDisk) return;
    if (frame < 0) frame = layer->oldState->frame;
    if (frame < 0 || frame >= a->frameCount) return;
    *maskSlot = &a->frameMasks[frame];
    *alphaSlot = &a->frameAlphas[frame];
}

// ---------------------------------------------------------------------------
// Style entries

// "id" (an anim) and "frame" (from 1; 0 the next, wrapping; -1 the last).
int ReadAnimStyle(vlState* vm, vlLayerStyleWork* work, int table, int* present) {
    vlLayerState* s = work->state;
    vlAnim* a = nullptr;
    vlObjectId id{};
    if (GetTableIdField(vm, table, "id", &id, nullptr)) {
        if (const int err = FindAnim(vm, id, &a, 0); err != 0) return err;
        work->source = ObjectIdOf(a);
        work->pendingFree |= VL_FLUSH_ANIMS;
        s->requestedWidth = a->width;
        s->requestedHeight = a->height;
        // The frame number carries over to the new anim where it exists there: index 3 stays 3 in
        // an anim of 5 frames, while index 7 becomes 0. A layer converted from another kind starts
        // at 0.
        if (work->converting || s->frame >= a->frameCount) s->frame = 0;
        *present = 1;
    } else if (work->converting) {
        // A layer being converted has no anim yet, so "id" is required.
        return ERR_MISSINGPARAMTR;
    } else if (const int err = FindAnim(vm, work->source, &a, VL_FINDANIM_PENDING); err != 0) {
        return err;
    }
    if (work->converting) s->partX = s->partY = 0;
    s->frameCount = a->frameCount;
    int32_t frame = 0;
    int given = 0;
    GetTableIntField(vm, table, "frame", &frame, &given);
    if (given) {
        // With 5 frames, 1 to 5 select indices 0 to 4, 0 steps from index 4 to 0, and -1 selects
        // index 4; 6 and -2 are refused.
        if (frame < -1 || frame > a->frameCount) return ERR_ANIMFRAME;
        if (frame == 0) {
            s->frame = s->frame + 1 >= a->frameCount ? 0 : s->frame + 1;
        } else if (frame == -1) {
            s->frame = a->frameCount - 1;
        } else {
            s->frame = frame - 1;
        }
        *present = 1;
    }
    // Read last, so that the delay belongs to the frame finally chosen, also when neither key was
    // given.
    s->frameDelay = GetAnimFrameDelay(a, s->frame);
    return 0;
}

void PushAnimStyle(vlState* vm, const vlLayer* layer, const vlLayerState* s) {
    SetTableIntField(vm, "frame", s->frame + 1);
    SetTableIdField(vm, "id", layer->source);
}

int RebuildAnimLayer(vlState* vm, vlLayerStyleWork* work, int32_t position, int32_t x, int32_t y,
                     vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    // The position travels as an integer cast to a pointer; it is not an address.
    return DisplayObjectCore(vm, reinterpret_cast<void*>(intptr_t{position}), nullptr, VL_OBJ_ANIM, work->source,
                             work->state->frame, 0, 0, x, y, 0, 0, 0, 0, transform, tags, nullptr, nullptr,
                             VL_SHOW_REBUILD | flags);
}

// CreateLayer with "frames": an anim of blank frames, shown as a layer
// that owns it.
int CreateBlankAnim(vlState* vm, const vlBlankLayer* blank) {
    const int32_t w = blank->width, h = blank->height, n = blank->frames;
    if (w > kMaxBitMapSize || h > kMaxBitMapSize) return ERR_MEM;
    // Owns the frames until AddAnimRecord takes them; each failure before that has to release the
    // whole set.
    vlFrameArrays f{};
    if (const int err = AllocFrameArrays(&f, n); err != 0) return err;
    f.width = w;
    f.height = h;
    for (int32_t i = 0; i < n; i++) {
        f.bitmaps[i] = AllocVLBitMapPlain(w, h);
        if (f.bitmaps[i] == nullptr) {
            FreeFrameArrays(&f);
            return ERR_MEM;
        }
        RectFill(f.bitmaps[i], 0, 0, w, h, blank->colour);
        if (blank->mask) {
            f.masks[i] = AllocMaskBitMap(f.bitmaps[i], w, h, 1);
            if (f.masks[i] == nullptr) {
                FreeFrameArrays(&f);
                return ERR_MEM;
            }
            // Sets every mask bit, so the frame starts fully visible; with clear the plane stays
            // as allocated. The size_t casts keep the product out of 32-bit arithmetic.
            if (!blank->clear) std::memset(f.masks[i]->memory, 0xFF, size_t(f.masks[i]->bytesPerRow) * size_t(h));
        }
        if (blank->alpha) {
            f.alphas[i] = AllocAlphaBitMap(w, h, 1);
            if (f.alphas[i] == nullptr) {
                FreeFrameArrays(&f);
                return ERR_MEM;
            }
            if (!blank->clear) std::memset(f.alphas[i]->memory, 0xFF, size_t(f.alphas[i]->bytesPerRow) * size_t(h));
        }
    }
    auto* delays = static_cast<int32_t*>(AllocMemoryArray(size_t(n), sizeof(int32_t), 0));
    if (delays == nullptr) {
        FreeFrameArrays(&f);
        return ERR_MEM;
    }
    // -1 marks a frame without a delay of its own, the same filler AddAnimFromFrames uses.
    for (int32_t i = 0; i < n; i++) delays[i] = -1;
    vlObjectId id = AutomaticObjectId();
    vlAnim* a = nullptr;
    if (AddAnimRecord(&id, w, h, n, f.argb, f.bitmaps, f.masks, f.alphas, blank->mask ? 0xAFC0DE : -1,
                      blank->alpha ? 1 : 0, 0, 0, &a) != 0) {
        FreeMemory(delays);
        FreeFrameArrays(&f);
        return ERR_MEM;
    }
    a->frameDelays = delays;
    if (const int err = DisplayObjectCore(vm, nullptr, nullptr, VL_OBJ_ANIM, id, 0, 0, 0, blank->x, blank->y, 0, 0, 0,
                                          blank->tagArgument, nullptr, nullptr, nullptr, nullptr, 0);
        err != 0) {
        // The record holds the frames and delays by now, so it is removed by id instead of freeing
        // f again.
        FreeAnimById(vm, id, 0);
        return err;
    }
    a->pendingFree = 1;
    return 0;
}

const char* const kAnimKeyNames[] = {"id", "frame"};

vlLayerProvider MakeAnimKind() {
    vlLayerProvider k{};
    k.readStyle = ReadAnimStyle;
    k.pushStyle = PushAnimStyle;
    k.rebuild = RebuildAnimLayer;
    k.createBlank = CreateBlankAnim;
    k.privateImage = PrivateFrame;
    k.planeSlots = FramePlaneSlots;
    k.styleKeys = KeyList(kAnimKeyNames);
    return k;
}

// Filled by a call during static initialisation, so InstallAnimLayers must not run from another
// file's static initialiser. The table is registered by address and has to outlive its
// registration.
const vlLayerProvider kAnimKind = MakeAnimKind();

}  // namespace

void InstallAnimLayers() {
    RegisterLayerProvider(VL_OBJ_ANIM, &kAnimKind);
    ModifyAnimLayerFramesHook = ModifyAnimLayerFrames;
}

void RemoveAnimLayers() {
    RegisterLayerProvider(VL_OBJ_ANIM, nullptr);
    ModifyAnimLayerFramesHook = nullptr;
}
