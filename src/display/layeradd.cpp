// Adding and removing layers, and the layers commands InsertLayer,
// RemoveLayer, Undo and FreeLayers.

#include "display/layeradd.h"

#include "core/errors.h"
#include "display/asyncdraw.h"
#include "display/buttons.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layerchain.h"
#include "display/layerfilters.h"
#include "display/layergeometry.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

// Layers sit in the current BGPic's list from bottom to top, and what is added or removed here
// goes through AddLayer and DeleteLayer or, for a whole BGPic, FreeBGPicLayers. AddLayer fills a
// record around a state its caller prepared, links it, renders it if it is transformed or scaled,
// and may take over from the layer it replaces. DeleteLayer takes the bounds, records the area to
// redraw, then unlinks and frees. The commands read their arguments, call LayerCommandGuard before
// they touch the list, and refuse to remove a layer that an asynchronous draw uses as its source.
int (*InsertTextObjectLayerHook)(vlState* vm, vlObjectId id, int32_t x, int32_t y, int32_t position,
                                 uint32_t flags) = nullptr;

namespace {

// The most layers one RemoveLayer takes.
constexpr int kMaxRemoved = 256;

// The comparison is exact, so a matrix that differs from identity only by a rounding error counts
// as a transform and makes AddLayer render the layer.
bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

// The display's layer scaling applies to a new layer of the BGPic: the
// display shows the BGPic, or a running transition effect is bringing it
// in.
bool ScalesNewLayers(const vlDisplay* d, const vlBGPic* b) {
    // With both factors at 1.0 scaling would change nothing, so the extra render is spared.
    if (d == nullptr || !d->layerScale || d->scaleWidth == 0 || d->scaleHeight == 0) return false;
    if (d->scaleFactorX == 1.0 && d->scaleFactorY == 1.0) return false;
    return d->bgpic == b || FindPendingAsyncDraw() == b;
}

bool HasEffects(const vlLayer* l) {
    return HasActiveFilter(l->filters) || l->transparency != 0 || l->shadowOn || l->borderOn;
}

// Places a new layer in the list by insert position.
void LinkLayer(vlBGPic* b, vlLayer* l, int32_t position) {
    // Cached layer boxes depend on the order of the list, so each change of the list here is
    // paired with this call.
    InvalidateLayerBoxes();
    const int32_t count = CountLayers(b);
    // Positions count from 1 at the bottom. With three layers, position 1 goes to the head, 2 goes
    // right after the first layer, and 0, -1, 4 or more end up at the tail, which is the top. On
    // an empty list even position 1 takes the tail branch.
    if (position == 1 && count > 0) {
        AddHead(&b->layers, &l->node);
    } else if (position >= 2 && position <= count) {
        InsertNode(&b->layers, &l->node, &GetLayerByIndex(b, position - 1)->node);
    } else {
        AddTail(&b->layers, &l->node);
    }
}

// The layer must already be out of the list, or never have been in it, since nothing here unlinks
// the node. Its name and script data go with it, so data handed to another layer must be detached
// first.
void FreeLayerRecord(vlState* vm, vlLayer* l) {
    InvalidateLayerBoxes();
    FreeLayerStates(vm, l);
    FreeMemory(l->name);
    FreeObjectDataList(vm, &l->data);
    FreeMemory(l);
}

// The objects pending free that a deleted layer of the type may have held
// last.
void FlushAfterDelete(vlState* vm, int32_t type) {
    // This must run after the layer record is freed, because until then the layer may still hold
    // the object. Types without a case here trigger no flush.
    switch (type) {
        case VL_OBJ_BRUSH:
        case VL_OBJ_BRUSHPART: FlushPendingFrees(vm, VL_FLUSH_BRUSHES); break;
        case VL_OBJ_ANIM: FlushPendingFrees(vm, VL_FLUSH_ANIMS); break;
        case VL_OBJ_TEXTOBJECT: FlushPendingFrees(vm, VL_FLUSH_TEXTOBJECTS); break;
        case VL_OBJ_BGPICPART: FlushPendingFrees(vm, VL_FLUSH_BGPICS); break;
        default: break;
    }
}

// The n-th layer from the top with the type and creation id, or NULL.
vlLayer* FindLayerOfObject(vlBGPic* b, int32_t type, vlObjectId id, int32_t n) {
    // The walk runs from the tail, the top layer, downwards and ends at the list header, whose
    // pred is null. Given brush 1, brush 2, brush 1 from bottom to top, n = 1 returns the top
    // layer and n = 2 the bottom one. The match uses the creation id, both number and handle.
    if (b == nullptr || IsListEmpty(&b->layers)) return nullptr;
    for (vlMinNode* node = b->layers.tailPred; node->pred != nullptr; node = node->pred) {
        vlLayer* l = LayerFromNode(node);
        if (l->type != type || l->creation.number != id.number || l->creation.handle != id.handle) continue;
        if (--n == 0) return l;
    }
    return nullptr;
}

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

}  // namespace

// The state with its bitmap, mask and alpha passes to this function whatever the outcome: on an
// error it is freed here, so the caller must not free it again. The return value is 0 or an error
// code.
int AddLayer(vlState* vm, int32_t type, vlObjectId id, int32_t x, int32_t y, int32_t width, int32_t height,
             vlDrawTransform* transform, vlDrawTags* tags, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha,
             vlLayerState* state, int32_t insertPosition, uint32_t flags) {
    state->bitmap = bitmap;
    state->mask = mask;
    state->alpha = alpha;
    vlBGPic* b = CurrentBGPic;
    auto* l = b != nullptr ? static_cast<vlLayer*>(AllocMemory(sizeof(vlLayer), 1)) : nullptr;
    // A null record means either no current BGPic or no memory, and the return value tells the two
    // apart. The state is freed directly because no layer owns it yet.
    if (l == nullptr) {
        FreeLayerState(vm, type, state);
        return b != nullptr ? ERR_MEM : ERR_NOLAYERS;
    }
    l->type = type;
    // All three pointers start out on the same state, so until one of them is changed, a write
    // through any of them shows in the others.
    l->oldState = l->front = l->back = state;
    bool linked = false;
    vlLayer* old = nullptr;  // the layer replaced
    // Undoes whatever has been done so far: old is set only once the script data and clip region
    // have moved, and linked only once the node is in the list. Both are handed back and cleared
    // here before the new record is freed, so that they belong to the old layer alone.
    auto fail = [&](int err) {
        if (old != nullptr) {
            // The replaced layer stays as it was.
            old->data = l->data;
            l->data = nullptr;
            old->oldState->clipRegion = state->clipRegion;
            state->clipRegion = nullptr;
        }
        if (linked) RemoveNode(&l->node);
        FreeLayerRecord(vm, l);
        return err;
    };

    // The state and the draw tags.
    state->shownX = x;
    state->shownY = y;
    state->shownWidth = width;
    state->shownHeight = height;
    state->anchoredX = state->requestedX;
    state->anchoredY = state->requestedY;
    // Without tags only the shadow and border come from the defaults; transparency, filters, name,
    // hiding and position are then left alone.
    const vlDrawTags& effects = tags != nullptr ? *tags : DefaultDrawTags;
    if (tags != nullptr) {
        l->transparency = uint32_t(tags->transparency);
        for (int i = 0; i < VL_FILTER_SLOTS; i++) l->filters[i] = tags->filters[i];
        l->pixelMovingFilter = HasPixelMovingFilter(l->filters);
        if (tags->hidden) flags |= VL_ADDLAYER_HIDDEN;
        if (tags->name[0] != '\0') {
            if (const int err = SetLayerNameInternal(l, tags->name); err != 0) return fail(err);
        }
        // A position in the tags overrides the parameter. It is capped at one past the current
        // count and the capped value is written back for the caller: with three layers, 10 becomes
        // 4.
        if (tags->insertPosition > 0) {
            const int32_t limit = CountLayers(b) + 1;
            if (tags->insertPosition > limit) tags->insertPosition = limit;
            insertPosition = tags->insertPosition;
        }
    }
    l->shadowOn = effects.shadow.on;
    l->shadowColour = effects.shadow.colour;
    l->shadowSize = effects.shadow.size;
    l->shadowDirection = effects.shadow.direction;
    l->shadowRadius = effects.shadow.radius;
    l->shadowSigma = effects.shadow.sigma;
    l->borderOn = effects.border.on;
    l->borderColour = effects.border.colour;
    l->borderSize = effects.border.size;

    const vlDisplay* d = CurrentDisplay;
    l->hidden = (flags & VL_ADDLAYER_HIDDEN) ? 1 : 0;
    // Set for a visible layer added while the display's own BGPic is the selected output.
    l->heldBack = !l->hidden && d != nullptr && d->outputKind == VL_OUTPUT_BGPIC && b == d->bgpic ? 1 : 0;
    if (!(flags & VL_ADDLAYER_REPLACE)) state->clipRegion = b->clipRegion;
    b->layersChanged = 1;

    // The transform and the anchor.
    if (transform != nullptr) {
        l->transform = *transform;
        l->anchorX = transform->anchorX;
        l->anchorY = transform->anchorY;
        // Positions move back by the anchor's share of the requested size, cut to whole pixels.
        // With anchorX 0.5, a requested width of 101 and shownX 200, dx is 50 and shownX becomes
        // 150. The sums are done in 64 bits and saturate instead of wrapping. Lines keep their
        // coordinates.
        if (type != VL_OBJ_LINE) {
            const int32_t dx = TruncInt32NaNZero(l->anchorX * state->requestedWidth);
            const int32_t dy = TruncInt32NaNZero(l->anchorY * state->requestedHeight);
            state->shownX = SaturateInt32(int64_t{state->shownX} - dx);
            state->anchoredX = SaturateInt32(int64_t{state->anchoredX} - dx);
            state->shownY = SaturateInt32(int64_t{state->shownY} - dy);
            state->anchoredY = SaturateInt32(int64_t{state->anchoredY} - dy);
        }
    } else {
        CopyDefaultDrawTransform(&l->transform);
    }
    l->source = l->creation = id;

    // Its place.
    const bool replace = (flags & VL_ADDLAYER_REPLACE) && insertPosition != -1;
    LinkLayer(b, l, insertPosition);
    linked = true;
    // Linking at the old layer's position pushes that layer up by one, so it is now the direct
    // successor. At the top there is none, and old stays null.
    if (replace) old = NextLayer(l);
    if (old != nullptr) {
        // The successor carries on what scripts bound to the old layer.
        l->noClipTransform = old->noClipTransform;
        l->data = old->data;
        old->data = nullptr;
        state->clipRegion = old->oldState->clipRegion;
        old->oldState->clipRegion = nullptr;
        flags |= VL_ADDLAYER_CALLERREFRESH;
    }

    // Rendering.
    bool refresh = false;
    // A transform takes precedence over display scaling, so a layer is rendered at most once here.
    // A replacing layer has had the caller-refresh flag set above, so refresh stays false for it.
    if (!IsIdentity(l->transform.matrix)) {
        if (const int err = RenderLayer(vm, l, VL_RENDER_NOREFRESH); err != 0) return fail(err);
        flags &= ~VL_ADDLAYER_DISPLAYSCALE;
        refresh = !(flags & VL_ADDLAYER_CALLERREFRESH);
    } else if ((flags & VL_ADDLAYER_DISPLAYSCALE) && ScalesNewLayers(d, b)) {
        const uint32_t mode = (flags & VL_ADDLAYER_CALLERREFRESH)
                                  ? VL_RENDER_DISPLAY | VL_RENDER_NOREFRESH | VL_RENDER_INPLACE
                                  : VL_RENDER_DISPLAY | VL_RENDER_INPLACE;
        if (const int err = RenderLayer(vm, l, mode); err != 0) return fail(err);
    }
    if (old != nullptr) {
        // A job drawing into the old layer follows it to the new one.
        if (const int32_t err = BroadcastAsyncDraw(ADC_LAYERREPLACED, old); err != 0) {
            // One job could not: the old layer stays, and the jobs that
            // followed come back to it, now the layer linked before the new.
            RemoveNode(&l->node);
            // Order matters: the new layer is moved to just after the old one, so that the second
            // broadcast, sent for the new layer, leads the jobs back to the old. Only then does
            // fail unlink and free the new layer.
            InsertNode(&b->layers, &l->node, &old->node);
            InvalidateLayerBoxes();
            BroadcastAsyncDraw(ADC_LAYERREPLACED, l);
            return fail(err);
        }
        old = nullptr;  // from here the new layer stands
        // The button has to move before the deletion, since DeleteLayer removes the buttons that
        // belong to the layer it deletes.
        RebindLayerButton(b, NextLayer(l), l);
        DeleteLayer(vm, NextLayer(l), 1, nullptr, nullptr, nullptr, nullptr, 0);
    }

    // A layer below others, a transformed one, or one with effects is put
    // on the screen here; a plain layer on top was drawn by its caller.
    const bool belowTop = !replace && NextLayer(l) != nullptr;
    if (!l->hidden && (belowTop || refresh || HasEffects(l))) AddLayerToRefresh(vm, l);
    return 0;
}

// The layer must belong to the current BGPic, where its buttons are looked up, and the pointer is
// invalid afterwards. With collect the area joins the shared refresh list, which the caller then
// has to redraw; noRefresh records no area at all.
void DeleteLayer(vlState* vm, vlLayer* l, int noRefresh, int32_t* x, int32_t* y, int32_t* w, int32_t* h,
                 int collect) {
    int32_t bx = 0, by = 0, bw = 0, bh = 0;
    const bool wantBounds = x != nullptr || y != nullptr || w != nullptr || h != nullptr;
    // Bounds need the layer's state, so they are taken before anything is freed, and skipped when
    // neither the caller nor a redraw wants them.
    if (wantBounds || !noRefresh) GetLayerBounds(vm, l, l->back, &bx, &by, &bw, &bh);
    if (x != nullptr) *x = bx;
    if (y != nullptr) *y = by;
    if (w != nullptr) *w = bw;
    if (h != nullptr) *h = bh;
    // Kept in a local because the flush at the end needs the type after the record is gone.
    const int32_t type = l->type;
    if (!noRefresh) {
        // Left out of a redraw that happens at once.
        l->type = VL_OBJ_NOOBJECT;
        if (collect) {
            AppendLayerRect(&LayerRefreshRects, &LayerRefreshCount, &LayerRefreshCapacity, bx, by, bw, bh, 1);
        } else {
            AddRectToRefresh(vm, bx, by, bw, bh);
        }
        l->type = type;
    }
    DeleteLayerButtons(vm, CurrentBGPic, l);
    RemoveNode(&l->node);
    FreeLayerRecord(vm, l);  // also out of the redraw index
    FlushAfterDelete(vm, type);
}

// Finding no such layer counts as success: the result is 0 and the output variables are left
// untouched.
int RemoveLayerOfObject(vlState* vm, int32_t type, vlObjectId id, int32_t n, int noRefresh, int32_t* x, int32_t* y,
                        int32_t* w, int32_t* h) {
    vlLayer* l = FindLayerOfObject(CurrentBGPic, type, id, n);
    if (l == nullptr) return 0;
    if (IsAsyncDrawSource(l)) return ERR_REMADLAYER;
    DeleteLayer(vm, l, noRefresh, x, y, w, h, 0);
    return 0;
}

int InsertLayerCore(vlState* vm, int32_t position, int32_t type, vlObjectId id, int32_t x, int32_t y, int noRefresh,
                    int hidden, vlLayer** out) {
    if (out != nullptr) *out = nullptr;
    if (const int err = LayerCommandGuard(); err != 0) return err;
    if (position < 0) return ERR_INVINSERT;
    vlBGPic* b = CurrentBGPic;
    // Beyond the top (and on an empty list anything) is the top.
    const int32_t top = CountLayers(b) + 1;
    if (position == 0 || position > top) position = top;
    const uint32_t flags = VL_ADDLAYER_DISPLAYSCALE | VL_ADDLAYER_CALLERREFRESH | (hidden ? VL_ADDLAYER_HIDDEN : 0);
    int err = 0;
    switch (type) {
        case VL_OBJ_BRUSH: {
            vlBrush* brush = nullptr;
            if ((err = FindBrush(vm, id, &brush, 0)) != 0) return err;
            const int32_t w = brush->width, h = brush->height;
            err = InsertImageLayer(vm, VL_OBJ_BRUSH, id, 0, 0, ResolveXPos(x, w, 0, 0.0), ResolveYPos(y, h, 0, 0.0),
                                   w, h, nullptr, nullptr, nullptr, nullptr, nullptr, position, flags);
            break;
        }
        // The position travels in the first pointer argument, cast to an integer's width, with
        // VL_SHOW_INSERT passed along to go with it.
        case VL_OBJ_ANIM: {
            vlDrawTransform transform{};
            vlDrawTags tags{};
            InitDrawStyle(&transform, &tags);
            err = DisplayObjectCore(vm, reinterpret_cast<void*>(intptr_t(position)), nullptr, VL_OBJ_ANIM, id, 0, 0,
                                    0, x, y, 0, 0, 0, 0, &transform, &tags, nullptr, nullptr,
                                    VL_SHOW_REBUILD | VL_SHOW_INSERT | flags);
            break;
        }
        case VL_OBJ_TEXTOBJECT:
            // With no hook installed no text object can be found, so the error matches the kind of
            // id: one for handles, another that carries the number.
            if (InsertTextObjectLayerHook == nullptr) {
                if (id.handle != nullptr) return ERR_FINDARRAY;
                SetErrorArg(id.number);
                return ERR_FINDTEXTOBJECT;
            }
            err = InsertTextObjectLayerHook(vm, id, x, y, position, flags);
            break;
        default: return ERR_WRONGUSAGE;
    }
    if (err != 0) return err;
    // The insert calls return only an error code, so the new layer is fetched by the position it
    // was given.
    vlLayer* l = GetLayerByIndex(b, position);
    if (l == nullptr) return ERR_LAYERRANGE;
    if (!hidden && !noRefresh) AddLayerToRefresh(vm, l);
    if (out != nullptr) *out = l;
    return 0;
}

int InsertLayerCmd(vlState* vm) {
    CheckArgs(vm, 5, 6);
    const int32_t position = IntArg(vm, 1);
    const int32_t type = IntArg(vm, 2);
    const vlObjectId id = GetObjectIdArg(vm, 3);
    const int32_t x = IntArg(vm, 4), y = IntArg(vm, 5);
    const int hidden = TruncInt32NaNMin(OptNumber(vm, 6, 0)) != 0;
    return InsertLayerCore(vm, position, type, id, x, y, 0, hidden, nullptr);
}

int RemoveLayerCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    if (const int err = LayerCommandGuard(); err != 0) return err;
    vlBGPic* b = CurrentBGPic;
    vlLayer* chosen[kMaxRemoved];
    int n = 0;
    int32_t member = 0;
    // Each call yields one layer and updates member, which becomes -1 with the last one. All
    // layers are gathered before any is deleted, so the lookups run against an unchanged list. A
    // 257th layer ends the command with nothing removed.
    do {
        vlLayer* l = nullptr;
        int32_t group = 0;
        if (const int err = GetLayerSpec(vm, 1, b, &l, &member, &group); err != 0) return err;
        if (n == kMaxRemoved) return ERR_INTERNAL;
        chosen[n++] = l;
    } while (member != -1);
    // Checked for the whole set before the first deletion, so a refusal leaves every chosen layer
    // in place.
    for (int i = 0; i < n; i++) {
        if (IsAsyncDrawSource(chosen[i])) return ERR_REMADLAYER;
    }
    // A selected BGPic collects each area in the display's damage list;
    // otherwise the areas are redrawn together.
    const bool selected = CurrentDisplay->outputKind == VL_OUTPUT_BGPIC;
    // The shared list is emptied first so that the redraw covers only the areas collected by this
    // command.
    if (!selected) LayerRefreshCount = 0;
    for (int i = 0; i < n; i++) DeleteLayer(vm, chosen[i], 0, nullptr, nullptr, nullptr, nullptr, !selected);
    if (!selected) RedrawPendingRects(vm);
    b->layersChanged = 1;
    return 0;
}

int UndoCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    // This runs before LayerCommandGuard, hence its own null check.
    if (CurrentBGPic != nullptr) CurrentBGPic->layersChanged = 1;
    const int32_t type = IntArg(vm, 1);
    // A missing or nil id becomes number 0 with no handle, and the search then looks for exactly
    // that. The level defaults to 1, the topmost match.
    const vlObjectId id = vmType(vm, 2) > VL_TNIL ? GetObjectIdArg(vm, 2) : vlObjectId{0, nullptr};
    const int32_t level = TruncInt32NaNMin(OptNumber(vm, 3, 1));
    const int noRefresh = TruncInt32NaNMin(OptNumber(vm, 4, 0)) != 0;
    if (const int err = LayerCommandGuard(); err != 0) return err;
    return RemoveLayerOfObject(vm, type, id, level, noRefresh, nullptr, nullptr, nullptr, nullptr);
}

int FreeLayersCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    // Keeping the layers' look is the default; only an explicit 0 drops it.
    const int keep = TruncInt32NaNMin(OptNumber(vm, 1, 1)) != 0;
    if (const int err = LayerCommandGuard(); err != 0) return err;
    vlBGPic* b = CurrentBGPic;
    // One layer in use as a source stops the command before any is freed.
    for (vlLayer* l = FirstLayer(b); l != nullptr; l = NextLayer(l)) {
        if (IsAsyncDrawSource(l)) return ERR_REMADLAYER;
    }
    vlDisplay* d = CurrentDisplay;
    const bool selected = d->outputKind == VL_OUTPUT_BGPIC;
    if (selected && b != d->bgpic) {
        // Another BGPic than the display's: nothing is shown.
        if (keep) return ERR_WRONGUSAGE;
        FreeBGPicLayers(vm, b, 1);
        return 0;
    }
    vlBGPic* shown = d->bgpic;
    const int32_t w = shown->displayedWidth, h = shown->displayedHeight;
    if (keep) {
        // The layers' look goes into the background copy, then they go.
        Redraw(vm, d, shown, d->backBuffer, 0, 0, w, h, VL_REDRAW_NOSPRITES);
        BltBitMap(d->backBuffer, 0, 0, d->backgroundCopy, 0, 0, w, h);
        FreeBGPicLayers(vm, b, 1);
        return 0;
    }
    FreeBGPicLayers(vm, b, 1);
    if (selected) {
        // The whole picture is marked as damaged instead of being drawn now.
        AppendLayerRect(&d->damage, &d->damageCount, &d->damageCapacity, 0, 0, w, h, 1);
        return 0;
    }
    // The bare picture, without what the layers baked into the background.
    Redraw(vm, d, shown, d->backBuffer, 0, 0, w, h, VL_REDRAW_NOSPRITES | VL_REDRAW_FROMDISPLAYED);
    BltBitMap(d->backBuffer, 0, 0, d->backgroundCopy, 0, 0, w, h);
    SafeBlt(vm, d->backBuffer, 0, 0, nullptr, 0, 0, w, h, w, h, w, h, BLIT_NOCLIP | BLIT_NOSPRITES, nullptr, nullptr,
            nullptr);
    return 0;
}
