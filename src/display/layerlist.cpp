// The layer list of a BGPic, layer names and groups, the rectangle helpers,
// the layer-command guard, switching layers on and off, and freeing layer
// states.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/textutil.h"
#include "display/buttons.h"
#include "display/clipregion.h"
#include "display/asyncdraw.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layerchain.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/layerwalk.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/protect.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Layers hang in a linked list in their BGPic, bottom layer first, and a position is simply the
// count from 1 along that list. Script arguments resolve here to a layer, a position or the
// members of a group, with layer names taking precedence over group names. The three variables
// below form one growing array of rectangles that AppendLayerRect fills and that is emptied by
// setting its count to 0. Reordering and freeing also call InvalidateLayerBoxes. Freeing works
// from single image sets up through a layer's states to a whole BGPic and clears the pointers that
// stay behind.
vlDamageRect* LayerRefreshRects = nullptr;
int32_t LayerRefreshCount = 0;
int32_t LayerRefreshCapacity = 0;

vlLayer* FirstLayer(vlBGPic* bgpic) {
    if (bgpic == nullptr || IsListEmpty(&bgpic->layers)) return nullptr;
    return LayerFromNode(bgpic->layers.head);
}

vlLayer* NextLayer(vlLayer* layer) {
    vlMinNode* n = layer->node.succ;
    // The list ends in a sentinel whose succ is null, and that node is no layer. The layer passed
    // in must still be linked, so a loop that frees layers has to fetch the next one first.
    return n->succ != nullptr ? LayerFromNode(n) : nullptr;
}

vlLayer* GetLayerByIndex(vlBGPic* bgpic, int32_t n) {
    if (n < 1) return nullptr;
    for (vlLayer* l = FirstLayer(bgpic); l != nullptr; l = NextLayer(l)) {
        if (--n == 0) return l;
    }
    return nullptr;
}

int32_t CountLayers(vlBGPic* bgpic) {
    int32_t n = 0;
    for (vlLayer* l = FirstLayer(bgpic); l != nullptr; l = NextLayer(l)) n++;
    return n;
}

// Searches the current BGPic alone and compares addresses; a layer of another BGPic gives -1.
int32_t GetLayerPos(const vlLayer* layer) {
    int32_t n = 1;
    for (vlLayer* l = FirstLayer(CurrentBGPic); l != nullptr; l = NextLayer(l), n++) {
        if (l == layer) return n;
    }
    return -1;
}

// A quick filter for FindLayerByName. Bytes are folded to upper case so that names differing only
// in case, which Stricmp treats as equal, also get equal keys; a key without folding would hide
// such layers.
uint32_t LayerNameKey(const char* name) {
    if (name == nullptr) return 0;
    // FNV-1a over the folded bytes.
    uint32_t h = 2166136261u;
    // Read as unsigned bytes, so that characters above 127 are not sign-extended. The
    // multiplication wraps at 32 bits, which is well defined for unsigned values.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; p++)
        h = (h ^ ToUpperLatin1(*p)) * 16777619u;
    return h;
}

vlLayer* FindLayerByName(vlBGPic* bgpic, const char* name, int32_t* position) {
    *position = 0;
    if (bgpic == nullptr) return nullptr;
    const uint32_t key = LayerNameKey(name);
    // The keys sit in the line the walk reads; only a layer whose key
    // matches has its name read.
    size_t k = 0;
    // k is the index from 0 of the node at hand, and it is stepped as the walk leaves that node.
    // At the third layer it is 2, which is reported as position 3.
    for (vlMinNode* n = bgpic->layers.head; n->succ != nullptr; n = NextWalkNode(n, k++)) {
        vlLayer* l = LayerFromNode(n);
#ifdef VL_CHECK_LAYER_NAMES
        // Catches code that changes a name without renewing its key; such a layer could no longer
        // be found by name.
        if (l->nameKey != LayerNameKey(l->name)) {
            std::fprintf(stderr, "layer %zu: its name key does not match its name\n", k + 1);
            std::abort();
        }
#endif
        // Different names can share a key, so the comparison of the names decides. The null test
        // is needed because a missing name has a key too, namely 0.
        if (l->nameKey == key && l->name != nullptr && Stricmp(l->name, name) == 0) {
            *position = int32_t(k + 1);
            return l;
        }
    }
    return nullptr;
}

// Returns 0 for an unknown name, which cannot be mistaken for a position, as those start at 1.
int32_t FindLayerPos(vlBGPic* bgpic, const char* name) {
    int32_t position = 0;
    FindLayerByName(bgpic, name, &position);
    return position;
}

// Accepts a position or a layer name, but no group name. A number is returned unchecked and *layer
// may be null for it, so callers test the range; an unknown name or another type raises and does
// not return.
int32_t GetLayerArgAndLayer(vlState* vm, int index, vlBGPic* bgpic, vlLayer** layer) {
    switch (vmType(vm, index)) {
        case VL_TNUMBER: {
            const int32_t position = TruncInt32NaNMin(vmToNumber(vm, index));
            if (layer != nullptr) *layer = GetLayerByIndex(bgpic, position);
            return position;
        }
        case VL_TSTRING: {
            const char* name = vmToString(vm, index);
            int32_t position = 0;
            vlLayer* found = FindLayerByName(bgpic, name, &position);
            if (found != nullptr) {
                if (layer != nullptr) *layer = found;
                return position;
            }
            SetErrorString(name);
            RaiseError(vm, ERR_FINDLAYER);
        }
        default: SetErrorArg(index); RaiseError(vm, ERR_STRORNUM);
    }
}

int32_t GetLayerArg(vlState* vm, int index, vlBGPic* bgpic) { return GetLayerArgAndLayer(vm, index, bgpic, nullptr); }

// Reports errors by its return value and does not raise. *member goes in as the number of the
// wanted group member and comes out as the next one, or -1 when there is none; callers start it at
// 0.
int GetLayerSpec(vlState* vm, int index, vlBGPic* bgpic, vlLayer** out, int32_t* member, int32_t* group) {
    *out = nullptr;
    *group = 0;
    int32_t position = 0;
    const int type = vmType(vm, index);
    if (type == VL_TNUMBER) {
        position = TruncInt32NaNMin(vmToNumber(vm, index));
    } else if (type == VL_TSTRING) {
        const char* name = vmToString(vm, index);
        // Layer names are tried first, and a group is looked for when no layer has that name.
        position = FindLayerPos(bgpic, name);
        if (position == 0) {
            // A group: its members in list order, numbered from 0.
            const int32_t wanted = *member;
            int32_t number = 0;
            for (vlLayer* l = FirstLayer(bgpic); l != nullptr; l = NextLayer(l)) {
                // An empty group name means that the layer is in no group, so it must not match.
                if (l->groupName[0] == '\0' || Stricmp(l->groupName, name) != 0) continue;
                if (number++ != wanted) continue;
                *out = l;
                *group = 1;
                *member = -1;
                // Looks ahead for one more member, so the caller knows when to stop and need not
                // run into an error to find the end.
                for (vlLayer* m = NextLayer(l); m != nullptr; m = NextLayer(m)) {
                    if (m->groupName[0] != '\0' && Stricmp(m->groupName, name) == 0) {
                        *member = wanted + 1;
                        break;
                    }
                }
                return 0;
            }
            // Reached when the group has no member of the wanted number, which includes a name no
            // layer or group has.
            SetErrorString(name);
            return ERR_FINDLAYER;
        }
    } else {
        SetErrorArg(index);
        return ERR_STRORNUM;
    }
    *member = -1;
    *out = GetLayerByIndex(bgpic, position);
    return *out != nullptr ? 0 : ERR_LAYERRANGE;
}

int LayerIsUncovered(vlBGPic* bgpic, vlLayer* layer) {
    (void)bgpic;
    const vlLayerState* s = layer->back;
    for (vlLayer* l = NextLayer(layer); l != nullptr; l = NextLayer(l)) {
        if (l->hidden || l->heldBack) continue;
        const vlLayerState* o = l->back;
        // Edges that merely touch do not count: a layer from 0 with width 10 and one starting at
        // 10 fail the test 10 < 10. A single shared pixel counts as cover, whatever the upper
        // layer's transparency. The right and bottom edges are summed in 64 bits against overflow.
        if (o->shownX < int64_t{s->shownX} + s->shownWidth && s->shownX < int64_t{o->shownX} + o->shownWidth &&
            o->shownY < int64_t{s->shownY} + s->shownHeight && s->shownY < int64_t{o->shownY} + o->shownHeight)
            return 0;
    }
    return 1;
}

// Returns 1 when the layer was relinked and 0 when it stayed. A position of 0, a negative one or
// one beyond the last layer puts it at the end of the list, on top.
int MoveLayerToPos(vlLayer* layer, int32_t position) {
    vlBGPic* b = CurrentBGPic;
    if (b == nullptr) return 0;
    vlMinList* list = &b->layers;
    InvalidateLayerBoxes();
    if (position == 1) {
        if (list->head == &layer->node) return 0;
        RemoveNode(&layer->node);
        AddHead(list, &layer->node);
        return 1;
    }
    if (position == 0 && list->tailPred == &layer->node) return 0;
    if (position > 0) {
        const int32_t old = GetLayerPos(layer);
        vlLayer* target = GetLayerByIndex(b, position);
        if (target != nullptr) {
            if (target == layer) return 0;
            // Taken before the layer is unlinked, when positions still count it. In A B C D,
            // moving B to 4 puts it behind D, giving A C D B; moving D to 2 puts it behind B's
            // predecessor A, giving A D B C.
            vlMinNode* after = position > old ? &target->node : target->node.pred;
            RemoveNode(&layer->node);
            // The head sentinel as predecessor means the head.
            InsertNode(list, &layer->node, after == reinterpret_cast<vlMinNode*>(list) ? nullptr : after);
            return 1;
        }
    }
    RemoveNode(&layer->node);
    AddTail(list, &layer->node);
    return 1;
}

int SetLayerNameInternal(vlLayer* layer, const char* name) {
    if (std::strlen(name) > size_t(VL_LAYER_NAME_MAX)) return ERR_NAMETOOLONG;
    // The layer's own name is about to go; its group name still counts.
    for (vlLayer* l = FirstLayer(CurrentBGPic); l != nullptr; l = NextLayer(l)) {
        // Layer and group names share one name space. GetLayerSpec tries layer names first, so a
        // layer named like a group would make that group unreachable.
        if ((l != layer && l->name != nullptr && Stricmp(l->name, name) == 0) || Stricmp(l->groupName, name) == 0) {
            return ERR_NAMEUSED;
        }
    }
    const size_t length = std::strlen(name);
    // Copied before the old name is freed: a failed allocation leaves the layer as it was, and the
    // new name may even point into the old one.
    auto* copy = static_cast<char*>(AllocMemory(length + 1, 0));
    if (copy == nullptr) return ERR_MEM;
    std::memcpy(copy, name, length + 1);
    FreeMemory(layer->name);
    // The key has to change together with the name, or FindLayerByName would pass the layer over.
    SetLayerNameField(layer, copy);
    return 0;
}

int PrivatizeLayerSource(vlState* vm, vlLayer* layer, int32_t type, void** record, int32_t pendingFree,
                         int (*copy)(vlState* vm, void* record, vlObjectId* id)) {
    // With pendingFree set and no other layer using the object, the layer goes on with it and no
    // copy is made.
    if (pendingFree && !IsObjectUsedByLayers(type, layer->source, layer)) return 0;
    vlObjectId id = PrivateCopyId();
    // When the copy fails, both the layer's source and *record still name the old object. On
    // success the source has number 0 and is known by its handle alone.
    if (const int err = copy(vm, *record, &id); err != 0) return err;
    layer->source = {0, id.handle};
    *record = id.handle;
    return 0;
}

// ---------------------------------------------------------------------------
// Rectangles

int RectsOverlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                 int32_t by2) {
    // Takes inclusive corners, unlike the helpers below that take sizes: 0 to 9 and 9 to 20
    // overlap, 0 to 9 and 10 to 20 do not.
    return ax2 >= bx1 && ay1 <= by2 && ay2 >= by1 && ax1 <= bx2;
}

// x -5 with width 20 becomes x 0 with width 15. A rectangle wholly outside ends with a width or
// height of 0 or less (x 120 in a width of 100 leaves at most -20), so callers must test for that.
void ClipRectToSize(int32_t width, int32_t height, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*w > width - *x) *w = width - *x;
    if (*h > height - *y) *h = height - *y;
}

void UnionRect(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t x2, int32_t y2, int32_t w2, int32_t h2) {
    // Both far edges are needed before x and y are lowered. Spans 10 to 30 and 25 to 55 give x 10
    // and width 45. An empty rectangle is not skipped; its corner still widens the box.
    const int64_t right = std::max<int64_t>(int64_t(*x) + *w, int64_t(x2) + w2);
    const int64_t bottom = std::max<int64_t>(int64_t(*y) + *h, int64_t(y2) + h2);
    *x = std::min(*x, x2);
    *y = std::min(*y, y2);
    *w = SaturateInt32(right - *x);
    *h = SaturateInt32(bottom - *y);
}

// Stores inclusive corners: x 10 with width 5 becomes 10 to 14. When the list is full and may not
// grow, or memory runs out, the rectangle is dropped without notice. Growing moves the array, so
// pointers into it do not outlast a call.
void AppendLayerRect(vlDamageRect** rects, int32_t* count, int32_t* capacity, int32_t x, int32_t y, int32_t w,
                     int32_t h, int mayGrow) {
    if (*count >= *capacity) {
        if (!mayGrow) return;
        auto* grown = static_cast<vlDamageRect*>(
            AllocMemoryArray(size_t(*capacity) + 1024, sizeof(vlDamageRect), 0));
        if (grown == nullptr) return;
        if (*count > 0) std::memcpy(grown, *rects, size_t(*count) * sizeof(vlDamageRect));
        FreeMemory(*rects);
        *rects = grown;
        *capacity += 1024;
    }
    (*rects)[(*count)++] = {x, y, SaturateInt32(int64_t{x} + w - 1), SaturateInt32(int64_t{y} + h - 1)};
}

// ---------------------------------------------------------------------------
// Guard and switching

int LayerCommandGuard() {
    const vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return ERR_NOLAYERS;
    // A selected brush, mask or alpha channel is reported even when layers are off, so the script
    // learns which selection is in the way. Other output kinds depend on layersOn alone.
    switch (d->outputKind) {
        case VL_OUTPUT_BRUSH:
            // Drawing into an anim also has the brush output kind; the selected type tells the two
            // apart for the message.
            if (d->selectionBGPic != nullptr && d->selectionBGPic->selectedType == VL_OBJ_ANIM) return ERR_SELECTANIM;
            return ERR_SELECTBRUSH;
        case VL_OUTPUT_MASK: return ERR_SELECTMASK;
        case VL_OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
        default: break;
    }
    return d->layersOn ? 0 : ERR_NOLAYERS;
}

int LayerScalingInForce(const vlDisplay* d) {
    // One factor other than 1.0 is enough, so 1.0 by 2.0 counts as scaling. The display must also
    // be showing the current BGPic.
    return d != nullptr && d->layerScale && d->scaleWidth != 0 && d->scaleHeight != 0 &&
           !(d->scaleFactorX == 1.0 && d->scaleFactorY == 1.0) && d->bgpic == CurrentBGPic;
}

int EnableLayersInternal(vlState*, vlDisplay* d) {
    // Switching on twice succeeds before any of the checks below can refuse it.
    if (d->layersOn) return 0;
    if (CountAsyncDrawJobs(d) != 0) return ERR_LAYERSWITCH;
    if (d->doubleBuffer || d->parkedDoubleBuffer) return ERR_ENDDOUBLEBUFFER;
    if (d->outputKind != VL_OUTPUT_DISPLAY) return ERR_LAYERSON;
    // A BGPic that still holds sprites cannot switch to layers.
    if (d->bgpic != nullptr && !IsListEmpty(&d->bgpic->sprites)) return ERR_NOSPRITES;
    d->layersOn = 1;
    return 0;
}

int DisableLayersInternal(vlState*, vlDisplay* d) {
    if (CountAsyncDrawJobs(d) != 0) return ERR_LAYERSWITCH;
    if (d->outputKind != VL_OUTPUT_DISPLAY) return ERR_LAYERSON;
    // Layer scaling has to be ended before layers can be switched off.
    if (d->layerScale) return ERR_NODISLAYERS;
    d->layersOn = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Freeing

namespace {

// Clears the caller's pointers as well, so a set freed twice is not released twice.
void FreeSet(vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha) {
    if (*bitmap != nullptr) FreeVLBitMap(*bitmap);
    FreeMaskBitMap(*mask);
    FreeAlphaBitMap(*alpha);
    *bitmap = nullptr;
    *mask = nullptr;
    *alpha = nullptr;
}

}  // namespace

void FreeStateFilterCache(vlLayerState* s) { FreeSet(&s->filteredBitmap, &s->filteredMask, &s->filteredAlpha); }

void FreeStateClipRegion(vlState* vm, vlLayerState* s) {
    vlClipRegion* region = s->clipRegion;
    s->clipRegion = nullptr;
    // The link is dropped in either case, but only a region marked as this state's own copy is
    // freed; another one belongs to someone else.
    if (region == nullptr || !region->layerStateCopy) return;
    FreeClipRegionContents(vm, region);
    FreeMemory(region);
}

// Releases what the state holds, not the state itself, which remains as an empty shell.
void FreeLayerStateBitmaps(vlState* vm, vlLayerState* s) {
    FreeSet(&s->bitmap, &s->mask, &s->alpha);
    FreeSet(&s->effectBitmap, &s->effectMask, &s->effectAlpha);
    FreeSet(&s->transformedBitmap, &s->transformedMask, &s->transformedAlpha);
    FreeStateFilterCache(s);
    FreeSet(&s->borderBitmap, &s->borderMask, &s->borderAlpha);
    FreeAlphaBitMap(s->shadowPlane);
    s->shadowPlane = nullptr;
    FreeStateClipRegion(vm, s);
}

void FreeLayerStates(vlState* vm, vlLayer* layer) {
    InvalidateLayerBoxes();
    vlLayerState* old = layer->oldState;
    vlLayerState* front = layer->front;
    vlLayerState* back = layer->back;
    // The three pointers may name one, two or three different states, and each state must be freed
    // once. With old and front equal and back separate, two are freed.
    if (old != nullptr) FreeLayerState(vm, layer->type, old);
    if (front != nullptr && front != old) FreeLayerState(vm, layer->type, front);
    if (back != nullptr && back != old && back != front) FreeLayerState(vm, layer->type, back);
    layer->oldState = layer->front = layer->back = nullptr;
}

int FreeLayerGlobals() {
    FreeMemory(LayerRefreshRects);
    LayerRefreshRects = nullptr;
    // The capacity goes to 0 with the count; otherwise the next append would write into memory
    // that is gone instead of allocating.
    LayerRefreshCount = LayerRefreshCapacity = 0;
    FreeLayerWalk();
    return 0;
}

void FreeBGPicLayers(vlState* vm, vlBGPic* bgpic, int flush) {
    InvalidateLayerBoxes();
    while (!IsListEmpty(&bgpic->layers)) {
        vlLayer* l = LayerFromNode(RemHead(&bgpic->layers));
        // Done while the layer's states and name still exist.
        DeleteLayerButtons(vm, bgpic, l);
        // A NOOBJECT layer's states are gone already.
        if (l->type != VL_OBJ_NOOBJECT) FreeLayerStates(vm, l);
        FreeMemory(l->name);
        FreeObjectDataList(vm, &l->data);
        FreeMemory(l);
    }
    // Comes after the last layer is gone, so this BGPic's layers no longer count as users of the
    // objects being flushed.
    if (flush) FlushPendingFrees(vm, VL_FLUSH_BRUSHES | VL_FLUSH_ANIMS | VL_FLUSH_TEXTOBJECTS | VL_FLUSH_BGPICS);
}

// Searches every BGPic, since one may be shown as a layer in another. With repointTo the layers
// found are switched to that object by handle and number 0; with null they are only counted.
int BGPicUsedByLayers(vlObjectId id, vlBGPic* repointTo) {
    int count = 0;
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) {
        for (vlLayer* l = FirstLayer(b); l != nullptr; l = NextLayer(l)) {
            // Number and handle must both match, because an object known by its handle has number
            // 0 and the number alone would not tell such objects apart.
            if (l->type != VL_OBJ_BGPICPART || l->source.number != id.number || l->source.handle != id.handle) continue;
            count++;
            if (repointTo != nullptr) l->source = {0, repointTo};
        }
    }
    return count;
}
