// Move lists: AddMove, DoMove and ClearMove.

#include "display/movelist.h"

#include <algorithm>

#include "core/errors.h"
#include "display/asyncdraw.h"
#include "display/damage.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/object.h"
#include "vm/vmapi.h"

// Head of a singly linked list. AddMoveCmd appends at its tail; ClearMoveCmd and FreeAllMoveLists
// take nodes out.
vlObjectHeader* MoveListList = nullptr;

namespace {

vlMoveList* FirstList() { return static_cast<vlMoveList*>(MoveListList); }

vlMoveList* FindList(vlObjectId id) {
    for (vlMoveList* l = FirstList(); l != nullptr; l = static_cast<vlMoveList*>(l->next)) {
        // Both parts must match: a list made with a number has a null handle, and one made with
        // nil has number 0 and its own handle.
        if (l->number == id.number && l->handle == id.handle) return l;
    }
    return nullptr;
}

// The list the id names for DoMove and ClearMove.
int LookUp(vlObjectId id, vlMoveList** out) {
    *out = FindList(id);
    if (*out != nullptr) return 0;
    // A handle that matches no list gets the general error; for a number, the number is recorded
    // so that the message can name it.
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDMOVE;
}

// Only x1 marks an entry without an area; the other three coordinates then mean nothing and must
// not be read.
void NoArea(vlMoveList* list, int32_t i) { list->x1[i] = VL_MOVE_NOAREA; }

// Whether the rectangle reaches into the current BGPic.
bool OnPicture(int32_t x, int32_t y, int32_t w, int32_t h) {
    const vlBGPic* b = CurrentBGPic;
    if (b == nullptr || w <= 0 || h <= 0) return false;
    // The sums are made in 64 bits so that large positions cannot overflow. With x = -10, a width
    // of 10 ends at 0 and is outside, while 11 reaches one column in.
    return int64_t{x} + w > 0 && int64_t{y} + h > 0 && x < b->displayedWidth && y < b->displayedHeight;
}

void SetArea(vlMoveList* list, int32_t i, int32_t x, int32_t y, int32_t w, int32_t h) {
    // A rectangle wholly off the picture needs no redraw and leaves the entry's area as it was.
    if (!OnPicture(x, y, w, h)) return;
    list->x1[i] = x;
    list->y1[i] = y;
    // The corners are inclusive: x = 10 and w = 5 give x2 = 14. A sum beyond the int32 range is
    // held at its limit.
    list->x2[i] = SaturateInt32(int64_t{x} + w - 1);
    list->y2[i] = SaturateInt32(int64_t{y} + h - 1);
}

void Bounds(vlState* vm, vlLayer* l, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    GetLayerBounds(vm, l, l->back, x, y, w, h);
}

// Records the layer's bounds as the entry's area; done.
void TakeBounds(vlState* vm, vlLayer* l, vlMoveList* list, int32_t i) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    Bounds(vm, l, &x, &y, &w, &h);
    SetArea(list, i, x, y, w, h);
    list->done[i] = 1;
}

// Compares the object the layer was created from, not the layer's position.
bool Matches(const vlLayer* l, vlObjectId id) {
    return l->creation.number == id.number && l->creation.handle == id.handle;
}

// A frame for an anim layer through the style road, which rebuilds it: the
// layer at its position afterwards.
int SetFrame(vlState* vm, vlLayer** l, int32_t frame) {
    // The position must be read before the rebuild, as the old layer pointer may not be valid
    // after it. Callers must go on with the replaced pointer.
    const int32_t pos = GetLayerPos(*l);
    if (const int err = SetLayerPositionAndFrame(vm, *l, VL_LAYER_KEEP, VL_LAYER_KEEP, frame, 1); err != 0)
        return err;
    *l = GetLayerByIndex(CurrentBGPic, pos);
    return *l != nullptr ? 0 : ERR_LAYERRANGE;
}

// Pass 1: the entries that name their layer by position, and the ones
// that change the list.
int FirstPass(vlState* vm, vlMoveList* list) {
    // Entries run in the order they were added, and each position is looked up when its entry is
    // reached. After removing layer 2, a later entry for layer 2 means the former layer 3.
    for (int32_t i = 0; i < list->count; i++) {
        const int32_t type = list->entryType[i];
        vlLayer* l = nullptr;
        switch (type) {
            case VL_OBJ_LAYER:
            case VL_OBJ_HIDELAYER:
            case VL_OBJ_REMOVELAYER:
            case VL_OBJ_NEXTFRAME2:
                l = GetLayerByIndex(CurrentBGPic, list->target[i].number);
                if (l == nullptr) return ERR_LAYERRANGE;
                break;
            // Entries of other types stay undone and are left to the later passes.
            default: break;
        }
        int32_t x = 0, y = 0, w = 0, h = 0;
        switch (type) {
            case VL_OBJ_LAYER: MoveListLayerStep(vm, l, list, i, 1); break;
            case VL_OBJ_INSERTBRUSH: {
                vlLayer* added = nullptr;
                if (const int err = InsertLayerCore(vm, list->parameter[i], VL_OBJ_BRUSH, list->target[i],
                                                    list->x[i], list->y[i], 1, 0, &added);
                    err != 0)
                    return err;
                TakeBounds(vm, added, list, i);
                break;
            }
            case VL_OBJ_HIDELAYER:
                // The area is recorded before the layer is hidden, so that the place it leaves is
                // redrawn.
                TakeBounds(vm, l, list, i);
                l->hidden = 1;
                break;
            case VL_OBJ_NEXTFRAME2:
                // The type is checked before SetFrame, so a layer that is not an anim is left
                // untouched.
                if (l->type != VL_OBJ_ANIM) return ERR_WRONGUSAGE;
                if (const int err = SetFrame(vm, &l, list->parameter[i]); err != 0) return err;
                MoveListLayerStep(vm, l, list, i, 0);
                break;
            case VL_OBJ_REMOVELAYER:
                // A layer that an async draw still uses is not deleted; the error ends the pass,
                // and the entries before it stay carried out.
                if (IsAsyncDrawSource(l)) return ERR_REMADLAYER;
                // The area comes from the deletion itself, because the layer cannot be asked for
                // its bounds afterwards.
                DeleteLayer(vm, l, 1, &x, &y, &w, &h, 0);
                SetArea(list, i, x, y, w, h);
                list->done[i] = 1;
                break;
            case VL_OBJ_UNDO:
                if (const int err = LayerCommandGuard(); err != 0) return err;
                // For an undo entry, parameter holds the object type, target the object and y the
                // level, as AddMoveCmd stored them.
                if (const int err = RemoveLayerOfObject(vm, list->parameter[i], list->target[i], list->y[i], 1, &x, &y,
                                                        &w, &h);
                    err != 0)
                    return err;
                SetArea(list, i, x, y, w, h);
                list->done[i] = 1;
                break;
            default: break;
        }
    }
    return 0;
}

// Pass 2: the entries that name an object, at the lowest layer showing it.
int SecondPass(vlState* vm, vlMoveList* list) {
    for (vlLayer* l = FirstLayer(CurrentBGPic); l != nullptr; l = NextLayer(l)) {
        for (int32_t i = 0; i < list->count; i++) {
            // With the layers in the outer loop, an entry goes to the first match and is then
            // done. If a brush is on layers 2 and 4, two entries for it both act on layer 2.
            if (list->done[i] || !Matches(l, list->target[i])) continue;
            const int32_t type = list->entryType[i];
            if ((type == VL_OBJ_BRUSH || type == VL_OBJ_TEXTOBJECT) && l->type == type) {
                MoveListLayerStep(vm, l, list, i, 0);
            } else if (type == VL_OBJ_HIDEBRUSH && l->type == VL_OBJ_BRUSH) {
                TakeBounds(vm, l, list, i);
                l->hidden = 1;
            } else if (type == VL_OBJ_NEXTFRAME && l->type == VL_OBJ_ANIM) {
                // SetFrame replaces l, so the remaining entries and the step to the next layer go
                // on from the rebuilt one.
                if (const int err = SetFrame(vm, &l, list->parameter[i]); err != 0) return err;
                MoveListLayerStep(vm, l, list, i, 0);
            }
        }
    }
    return 0;
}

// Pass 3: a new layer on top for every object no layer shows.
int ThirdPass(vlState* vm, vlMoveList* list) {
    for (int32_t i = 0; i < list->count; i++) {
        if (list->done[i]) continue;
        const int32_t type = list->entryType[i];
        // Only these three types can create a layer. A VL_OBJ_HIDEBRUSH entry whose brush is on no
        // layer ends here with ERR_WRONGUSAGE, as does a type that no pass handles.
        if (type != VL_OBJ_BRUSH && type != VL_OBJ_TEXTOBJECT && type != VL_OBJ_NEXTFRAME) return ERR_WRONGUSAGE;
        const int32_t layerType = type == VL_OBJ_NEXTFRAME ? int32_t{VL_OBJ_ANIM} : type;
        vlLayer* added = nullptr;
        if (const int err = InsertLayerCore(vm, 0, layerType, list->target[i], list->x[i], list->y[i], 1, 0, &added);
            err != 0)
            return err;
        // Frame 1 needs no rebuild of the new layer. The bounds are taken after this step, since
        // SetFrame may have replaced the layer.
        if (type == VL_OBJ_NEXTFRAME && list->parameter[i] != 1) {
            if (const int err = SetFrame(vm, &added, list->parameter[i]); err != 0) return err;
        }
        TakeBounds(vm, added, list, i);
    }
    return 0;
}

// Merges the entries' areas and redraws each merged one.
void RedrawAreas(vlState* vm, vlMoveList* list) {
    // One slot per possible entry is enough, because AddMoveCmd refuses to fill a list beyond
    // VL_MOVELIST_ENTRIES.
    vlDamageRect rects[VL_MOVELIST_ENTRIES];
    int32_t n = 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (list->x1[i] != VL_MOVE_NOAREA) rects[n++] = {list->x1[i], list->y1[i], list->x2[i], list->y2[i]};
    }
    MergeDamageRects(rects, n);
    vlDisplay* d = CurrentDisplay;
    // When the output goes to a BGPic, the areas are only added to the display's damage list;
    // otherwise they are redrawn at once.
    if (d->outputKind == VL_OUTPUT_BGPIC) {
        for (int32_t i = 0; i < n; i++) {
            const vlDamageRect& r = rects[i];
            if (r.x1 == VL_DAMAGE_MERGED) continue;
            // Turns inclusive corners back into a size: 10 to 14 is a width of 5.
            AppendLayerRect(&d->damage, &d->damageCount, &d->damageCapacity, r.x1, r.y1, r.x2 - r.x1 + 1,
                            r.y2 - r.y1 + 1, 1);
        }
    } else {
        RedrawDamageRects(vm, rects, n);
    }
}

int32_t OptInt(vlState* vm, int index) { return TruncInt32NaNMin(OptNumber(vm, index, 0)); }

}  // namespace

// Moves one layer, sets its visibility and records what must be redrawn, taking the bounds both
// before and after the move.
void MoveListLayerStep(vlState* vm, vlLayer* layer, vlMoveList* list, int32_t i, int layerEntry) {
    int32_t ox = 0, oy = 0, ow = 0, oh = 0;
    Bounds(vm, layer, &ox, &oy, &ow, &oh);
    const vlLayerState* s = layer->oldState;
    int32_t x = list->x[i], y = list->y[i];
    // VL_LAYER_KEEP is passed on as it is; any other coordinate is first resolved with the layer's
    // requested size and anchor.
    if (x != VL_LAYER_KEEP) x = ResolveXPos(x, s->requestedWidth, 0, layer->anchorX);
    if (y != VL_LAYER_KEEP) y = ResolveYPos(y, s->requestedHeight, 0, layer->anchorY);
    MoveLayerTo(vm, layer, x, y, 1, 0, 0);
    int32_t nx = 0, ny = 0, nw = 0, nh = 0;
    Bounds(vm, layer, &nx, &ny, &nw, &nh);
    const int32_t sw = list->parameter[i];
    // Only a VL_OBJ_LAYER entry can hide: parameter 0 shows the layer, 1 hides it, and other
    // values leave it as it is. For the other types the layer is shown.
    if (!layerEntry || sw == 0) layer->hidden = 0;
    else if (sw == 1) layer->hidden = 1;
    if (!layer->hidden && OnPicture(nx, ny, nw, nh)) {
        // One rectangle covers the old and the new place: a layer 20 wide moved from x = 10 to 40
        // records 10 to 59.
        if (OnPicture(ox, oy, ow, oh)) UnionRect(&nx, &ny, &nw, &nh, ox, oy, ow, oh);
        SetArea(list, i, nx, ny, nw, nh);
    } else {
        // The layer is hidden or has left the picture, so only its old place needs a redraw.
        SetArea(list, i, ox, oy, ow, oh);
    }
    list->done[i] = 1;
}

void FreeAllMoveLists(vlState* vm) {
    while (vlMoveList* l = FirstList()) {
        // The head moves on before the node is freed, as next cannot be read afterwards.
        MoveListList = l->next;
        FreeObjectDataList(vm, &l->data);
        FreeMemory(l);
    }
}

// Appends one entry to a list and moves nothing yet. A nil id makes a new list and returns its
// handle; an unused number makes a list under that number.
int AddMoveCmd(vlState* vm) {
    CheckArgs(vm, 2, 6);
    const bool fresh = vmType(vm, 1) == VL_TNIL;
    const vlObjectId id = fresh ? vlObjectId{} : GetObjectIdArg(vm, 1);
    const int32_t type = TruncInt32NaNMin(CheckNumber(vm, 2));
    vlBGPic* b = CurrentBGPic;
    // The entry, by type: target, x, y, parameter.
    vlObjectId target{};
    int32_t x = 0, y = 0, parameter = 0;
    switch (type) {
        case VL_OBJ_LAYER:
        case VL_OBJ_HIDELAYER:
        case VL_OBJ_REMOVELAYER:
        // These types name a layer by position, so only the number of the target is filled and its
        // handle stays null.
        case VL_OBJ_NEXTFRAME2: target.number = GetLayerArg(vm, 3, b); break;
        case VL_OBJ_UNDO:
            parameter = OptInt(vm, 3);
            target = GetObjectIdArg(vm, 4);
            y = OptInt(vm, 5);
            // A missing or zero level counts as 1.
            if (y == 0) y = 1;
            break;
        default: target = GetObjectIdArg(vm, 3); break;
    }
    if (type != VL_OBJ_UNDO) {
        x = OptInt(vm, 4);
        y = OptInt(vm, 5);
        // For an inserted brush the sixth argument is a layer position and is checked as one, but
        // only if given; without it the parameter is 0.
        if (type == VL_OBJ_INSERTBRUSH && vmGetTop(vm) >= 6) parameter = GetLayerArg(vm, 6, b);
        else parameter = OptInt(vm, 6);
    }
    vlMoveList* list = fresh ? nullptr : FindList(id);
    if (list == nullptr) {
        // Only a number can create a list on first use; a handle must belong to an existing one.
        if (!fresh && id.handle != nullptr) return ERR_FINDARRAY;
        list = static_cast<vlMoveList*>(AllocMemory(sizeof(vlMoveList), 1));
        if (list == nullptr) return ERR_MEM;
        list->type = VL_OBJ_MOVELIST;
        list->number = id.number;
        list->handle = fresh ? NewObjectHandle() : nullptr;
        vlObjectHeader** tail = &MoveListList;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = list;
    }
    // Tested before count is raised, so a full list stays unchanged.
    if (list->count == VL_MOVELIST_ENTRIES) return ERR_INTERNAL;
    const int32_t i = list->count++;
    list->entryType[i] = type;
    list->target[i] = target;
    list->x[i] = x;
    list->y[i] = y;
    list->parameter[i] = parameter;
    list->done[i] = 0;
    NoArea(list, i);
    if (!fresh) return 0;
    vmPushLightPointer(vm, list->handle);
    return 1;
}

int DoMoveCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    // The guard runs before the lookup, so a refused call changes nothing.
    if (const int err = LayerCommandGuard(); err != 0) return err;
    vlMoveList* list = nullptr;
    if (const int err = LookUp(id, &list); err != 0) return err;
    if (CurrentDisplay->bgpic != nullptr) CurrentDisplay->bgpic->layersChanged = 1;
    // Clearing the marks lets the same list be carried out again; it stays until ClearMoveCmd or
    // FreeAllMoveLists frees it.
    std::fill_n(list->done, list->count, 0);
    // The order matters: each pass takes only what the earlier ones left undone, and the first
    // error skips the passes after it.
    int err = FirstPass(vm, list);
    if (err == 0) err = SecondPass(vm, list);
    if (err == 0) err = ThirdPass(vm, list);
    // Also after an error: what was carried out reaches the screen.
    RedrawAreas(vm, list);
    return err;
}

int ClearMoveCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlMoveList* list = nullptr;
    if (const int err = LookUp(GetObjectIdArg(vm, 1), &list); err != 0) return err;
    // The list is unlinked before it is freed, so MoveListList holds no pointer to freed memory.
    for (vlObjectHeader** p = &MoveListList; *p != nullptr; p = &(*p)->next) {
        if (*p == list) {
            *p = list->next;
            break;
        }
    }
    FreeObjectDataList(vm, &list->data);
    FreeMemory(list);
    return 0;
}
