// Layer geometry, z order and frames: refreshing layer areas, moving
// layers across their three states, reordering, showing and hiding, and
// the frame commands of anim layers.

#include "display/layergeometry.h"

#include <algorithm>
#include <cstdlib>

#include "core/errors.h"
#include "display/asyncdraw.h"
#include "display/damage.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layerchain.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

// Scripted layer changes run through here: a command checks its arguments and LayerCommandGuard,
// resolves the layer on CurrentBGPic and hands over to a shared worker. Position changes end in
// MoveLayerState, which shifts the old, front and back states together; order changes relink the
// BGPic's list. The workers update the states or the list first and report the touched area
// afterwards, so a redraw finds the new arrangement. AddRectToRefresh picks the target for a
// reported area, while ShowOrHide gathers areas in the pending list shared with layerlist.cpp and
// redraws them at its end.
int (*ModifyAnimLayerFramesHook)(vlState* vm, vlLayer* layer, int32_t frames, int32_t position) = nullptr;

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }
int32_t OptIntArg(vlState* vm, int n, int32_t def) { return TruncInt32NaNMin(OptNumber(vm, n, def)); }

// The layer-command guard, then the layer a position or name argument
// names on the current BGPic.
int GuardedLayerArg(vlState* vm, int index, vlLayer** out) {
    *out = nullptr;
    // The guard has to come first: GetLayerArg raises for a name it cannot find, and with layers
    // off the script should get the guard's error instead.
    if (const int err = LayerCommandGuard(); err != 0) return err;
    *out = WalkToLayer(CurrentBGPic, GetLayerArg(vm, index, CurrentBGPic));
    // GetLayerArg passes a number through without a range check, so a position outside the list
    // shows up here as a null layer.
    return *out != nullptr ? 0 : ERR_LAYERRANGE;
}

// Calls f on every layer the argument selects (one layer, or each member
// of a group in list order). 0 or GetLayerSpec's error.
template <typename F>
int ForEachSelected(vlState* vm, int index, F f) {
    // The cursor GetLayerSpec reads and advances. For a group of three it runs 0, 1, 2 and then
    // -1, which ends the loop; a single layer gives -1 at once. Each round counts the members from
    // the start of the list again, so f must not change the layer order or the group names.
    int32_t member = 0;
    do {
        vlLayer* l = nullptr;
        int32_t group = 0;
        if (const int err = GetLayerSpec(vm, index, CurrentBGPic, &l, &member, &group); err != 0) return err;
        f(l, group != 0);
    } while (member != -1);
    return 0;
}

void ShownBox(const vlLayerState* s, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    *x = s->shownX;
    *y = s->shownY;
    *w = s->shownWidth;
    *h = s->shownHeight;
}

// 1 when the rectangle shares a pixel with the current BGPic.
bool ReachesBGPic(int32_t x, int32_t y, int32_t w, int32_t h) {
    const vlBGPic* b = CurrentBGPic;
    if (b == nullptr || w < 1 || h < 1) return false;
    // The sums are 64 bits wide because a layer may sit at the edge of the 32-bit range. A
    // rectangle ending just before the picture does not count: x -10 with width 10 gives 0, which
    // is not above 0.
    return x < b->displayedWidth && y < b->displayedHeight && int64_t{x} + w > 0 && int64_t{y} + h > 0;
}

// One axis of a move in one state: the requested position, the anchored
// one and the shown one keep their distances (each held inside the 32-bit
// range, so a layer moved far away stays far away).
void MoveAxis(int32_t requested, double anchor, int32_t size, int32_t* req, int32_t* anchored, int32_t* shown) {
    // The distance must be taken before either value is overwritten. With anchored 100, shown 90,
    // anchor 0.5 and size 40, a request for 300 gives offset 10, anchored 300 - 20 = 280 and shown
    // 270.
    const int64_t offset = int64_t{*anchored} - *shown;
    *req = requested;
    *anchored = SaturateInt32(int64_t{requested} - TruncInt32NaNZero(anchor * size));
    *shown = SaturateInt32(*anchored - offset);
}

// Unlinks node and puts it right after predecessor (the list's head
// sentinel: at the head).
void PutAfter(vlMinList* list, vlMinNode* node, vlMinNode* predecessor) {
    // A first node's pred is the list itself, cast to a node, and InsertNode is given null for
    // that place. SwapLayerPositions has already removed the node when it calls this.
    InsertNode(list, node, predecessor == reinterpret_cast<vlMinNode*>(list) ? nullptr : predecessor);
}

// Works in two passes over the selection. The first changes nothing and measures the common box,
// because a group's distance can be known only once every member has been seen; the second sets
// the flag and moves. Hiding keeps both coordinates, so its move comes down to a refresh.
int ShowOrHide(vlState* vm, int hide) {
    const int32_t xArg = hide ? VL_LAYER_KEEP : OptIntArg(vm, 2, VL_LAYER_KEEP);
    const int32_t yArg = hide ? VL_LAYER_KEEP : OptIntArg(vm, 3, VL_LAYER_KEEP);
    if (const int err = LayerCommandGuard(); err != 0) return err;
    vlBGPic* b = CurrentBGPic;
    // The union of the anchored rectangles of what is selected.
    int32_t ux = 0, uy = 0, uw = 0, uh = 0;
    int n = 0;
    bool group = false;
    if (const int err = ForEachSelected(vm, 1,
                                        [&](vlLayer* l, bool inGroup) {
                                            const vlLayerState* s = l->oldState;
                                            // The first layer seeds the box. Starting the union
                                            // from the zero rectangle would pull the origin into
                                            // it, and the group would then be placed by a box that
                                            // is too large.
                                            if (n++ == 0) {
                                                ux = s->anchoredX;
                                                uy = s->anchoredY;
                                                uw = s->requestedWidth;
                                                uh = s->requestedHeight;
                                            } else {
                                                UnionRect(&ux, &uy, &uw, &uh, s->anchoredX, s->anchoredY,
                                                          s->requestedWidth, s->requestedHeight);
                                            }
                                            group = inGroup;
                                        });
        err != 0)
        return err;
    // A group moves as one box; a single layer by its own size and anchor.
    const int64_t groupDx = group && xArg != VL_LAYER_KEEP ? int64_t{ResolveXPos(xArg, uw, 0, 0.0)} - ux : 0;
    const int64_t groupDy = group && yArg != VL_LAYER_KEEP ? int64_t{ResolveYPos(yArg, uh, 0, 0.0)} - uy : 0;
    b->layersChanged = 1;
    // With a BGPic as output the areas go straight into the display's damage list. Otherwise they
    // wait in the pending list until the whole selection has moved, so that no redraw catches a
    // group half moved. Setting the count to 0 empties the list and keeps its memory.
    const bool collect = CurrentDisplay->outputKind != VL_OUTPUT_BGPIC;
    if (collect) LayerRefreshCount = 0;
    // The result can be ignored: the first pass ran over the same selection without an error, and
    // neither the order nor the group names have changed since.
    ForEachSelected(vm, 1, [&](vlLayer* l, bool) {
        // MoveLayerState does not look at this flag and refreshes a hidden layer's area too, which
        // is how a layer disappears from the picture.
        l->hidden = hide ? 1 : 0;
        const vlLayerState* s = l->oldState;
        int32_t x = xArg, y = yArg;
        if (group) {
            // Built on the requested position, not the anchored one, because MoveLayerState takes
            // a requested position and subtracts the anchor offset itself.
            x = x != VL_LAYER_KEEP ? SaturateInt32(s->requestedX + groupDx) : x;
            y = y != VL_LAYER_KEEP ? SaturateInt32(s->requestedY + groupDy) : y;
        } else {
            if (x != VL_LAYER_KEEP) x = ResolveXPos(x, s->requestedWidth, 0, l->anchorX);
            if (y != VL_LAYER_KEEP) y = ResolveYPos(y, s->requestedHeight, 0, l->anchorY);
        }
        MoveLayerTo(vm, l, x, y, 0, 0, collect);
    });
    if (collect) RedrawPendingRects(vm);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Refreshing

void AddRectToRefresh(vlState* vm, int32_t x, int32_t y, int32_t w, int32_t h) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return;
    if (d->outputKind == VL_OUTPUT_DISPLAY) {
        RedrawRect(vm, x, y, w, h);
    } else if (d->outputKind == VL_OUTPUT_BGPIC) {
        // This list belongs to the display and is separate from LayerRefreshRects, so emptying the
        // pending list in ShowOrHide drops nothing from it.
        AppendLayerRect(&d->damage, &d->damageCount, &d->damageCapacity, x, y, w, h, 1);
    }
}

void AddLayerToRefresh(vlState* vm, vlLayer* layer) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Covers the place where the layer is now. That is enough after a change of order; a move also
    // needs the area left behind, which MoveLayerState adds.
    GetLayerBounds(vm, layer, layer->back, &x, &y, &w, &h);
    AddRectToRefresh(vm, x, y, w, h);
}

void RedrawDamageRects(vlState* vm, const vlDamageRect* rects, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        // The corners are inclusive, so the size needs the added 1: x1 10 and x2 19 make a width
        // of 10.
        const vlDamageRect& r = rects[i];
        if (r.x1 == VL_DAMAGE_MERGED) continue;
        // RedrawRect skips what lies outside and clips the rest.
        RedrawRect(vm, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
    }
}

void RedrawPendingRects(vlState* vm) { RedrawDamageRects(vm, LayerRefreshRects, LayerRefreshCount); }

// ---------------------------------------------------------------------------
// Geometry

void SetLayerGeometry(vlState* vm, vlLayer* layer, vlLayerArea* oldArea, int32_t x, int32_t y, int32_t w, int32_t h,
                      vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, uint32_t) {
    // Changes go through the back pointer alone. Where the front or old pointer names the same
    // state, that one changes with it.
    vlLayerState* s = layer->back;
    // Must happen before the shown values below are overwritten, or the area the layer leaves
    // would be lost and stay on the screen.
    if (oldArea != nullptr && oldArea->width == -1) {
        oldArea->x = s->shownX;
        oldArea->y = s->shownY;
        oldArea->width = s->shownWidth;
        oldArea->height = s->shownHeight;
    }
    s->shownWidth = w;
    s->shownHeight = h;
    // The anchor offset comes from the requested size, not from w. With x 100, anchor 0.5 and a
    // requested width of 40 the left edge is 80, even when the image is 60 wide.
    s->shownX = SaturateInt32(int64_t{x} - TruncInt32NaNZero(layer->anchorX * s->requestedWidth));
    s->shownY = SaturateInt32(int64_t{y} - TruncInt32NaNZero(layer->anchorY * s->requestedHeight));
    UpdateLayerBox(layer);
    if (bitmap != nullptr) {
        // The comparisons let a caller hand back a plane the state already holds without losing
        // it. A new bitmap with a null mask drops the old mask, and with a null bitmap the whole
        // old set stays and the mask and alpha arguments are ignored.
        if (s->bitmap != nullptr && s->bitmap != bitmap) FreeVLBitMap(s->bitmap);
        if (s->mask != mask) FreeMaskBitMap(s->mask);
        if (s->alpha != alpha) FreeAlphaBitMap(s->alpha);
        s->bitmap = bitmap;
        s->mask = mask;
        s->alpha = alpha;
    }
    // The caches were made for the old image.
    FreeStateFilterCache(s);
    if (s->borderBitmap != nullptr) FreeVLBitMap(s->borderBitmap);
    FreeMaskBitMap(s->borderMask);
    FreeAlphaBitMap(s->borderAlpha);
    s->borderBitmap = nullptr;
    s->borderMask = s->borderAlpha = nullptr;
    FreeAlphaBitMap(s->shadowPlane);
    s->shadowPlane = nullptr;
    // A job drawing into the layer follows its new geometry itself, once
    // the old caches are gone: the images it takes may be new caches.
    if (IsAsyncDrawSource(layer)) BroadcastAsyncDraw(ADC_LAYERCHANGED, layer);
    // The state is complete by now, so leaving here skips the refresh and nothing else.
    if (layer->hidden || layer->heldBack || oldArea == nullptr || oldArea->noRefresh) return;
    // Works on copies, so the caller's oldArea still holds the old rectangle afterwards.
    int32_t ux = oldArea->x, uy = oldArea->y, uw = oldArea->width, uh = oldArea->height;
    UnionRect(&ux, &uy, &uw, &uh, s->shownX, s->shownY, w, h);
    AddRectToRefresh(vm, ux, uy, uw, uh);
}

void MoveLayerState(vlState* vm, vlLayer* layer, int32_t minW, int32_t minH, int32_t x, int32_t y, int noRefresh,
                    uint32_t flags, int collect) {
    // Shadow and border can reach beyond the shown rectangle, so the full bounds are taken before
    // the move here and once more after it.
    const bool effects = layer->shadowOn || layer->borderOn;
    int32_t ex = 0, ey = 0, ew = 0, eh = 0;
    if (effects) GetLayerBounds(vm, layer, layer->back, &ex, &ey, &ew, &eh);
    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    ShownBox(layer->back, &ax, &ay, &aw, &ah);
    if (x != VL_LAYER_KEEP || y != VL_LAYER_KEEP) {
        vlLayerState* old = layer->oldState;
        // Relative moves saturate at the 32-bit range.
        const int32_t newX = (flags & VL_MOVE_RELATIVEX) ? SaturateInt32(int64_t{old->requestedX} + x)
                             : x != VL_LAYER_KEEP        ? x
                                                         : old->requestedX;
        const int32_t newY = (flags & VL_MOVE_RELATIVEY) ? SaturateInt32(int64_t{old->requestedY} + y)
                             : y != VL_LAYER_KEEP        ? y
                                                         : old->requestedY;
        // Measured from the old state after saturation, so the front state travels exactly as far.
        // With old at 100, front at 110 and a move to 150, dx is 50 and front goes to 160.
        const int64_t dx = int64_t{newX} - old->requestedX, dy = int64_t{newY} - old->requestedY;
        MoveAxis(newX, layer->anchorX, old->requestedWidth, &old->requestedX, &old->anchoredX, &old->shownX);
        MoveAxis(newY, layer->anchorY, old->requestedHeight, &old->requestedY, &old->anchoredY, &old->shownY);
        vlLayerState* front = layer->front;
        // Front may be the very state moved above; without this test it would travel twice the
        // distance.
        if (front != old) {
            MoveAxis(SaturateInt32(front->requestedX + dx), layer->anchorX, front->requestedWidth, &front->requestedX,
                     &front->anchoredX, &front->shownX);
            MoveAxis(SaturateInt32(front->requestedY + dy), layer->anchorY, front->requestedHeight, &front->requestedY,
                     &front->anchoredY, &front->shownY);
        }
        // A back state shared with front has moved with it. A separate one is placed anew from the
        // scale factors instead of being shifted, with 1.0 when there is no display.
        if (layer->back != front) {
            // Where the display pass puts a layer shown there: the window
            // must not tell a moved layer from a placed one.
            const vlDisplay* d = CurrentDisplay;
            PlaceScaledBackState(layer, d != nullptr ? d->scaleFactorX : 1.0, d != nullptr ? d->scaleFactorY : 1.0);
        }
        UpdateLayerBox(layer);
    }
    // The states have moved already; noRefresh holds back the area report alone.
    if (noRefresh) return;
    // The minimum applies to both the old and the new rectangle. A 50 x 20 layer with minW 80
    // refreshes 80 x 20 at the place it leaves and at the place it reaches.
    if (aw < minW) aw = minW;
    if (ah < minH) ah = minH;
    const vlLayerState* back = layer->back;
    UnionRect(&ax, &ay, &aw, &ah, back->shownX, back->shownY, std::max(back->shownWidth, minW),
              std::max(back->shownHeight, minH));
    if (effects) {
        // The bounds from before the move must go in now, because the next call reuses the same
        // variables for those after it.
        UnionRect(&ax, &ay, &aw, &ah, ex, ey, ew, eh);
        GetLayerBounds(vm, layer, layer->back, &ex, &ey, &ew, &eh);
        UnionRect(&ax, &ay, &aw, &ah, ex, ey, ew, eh);
    }
    if (collect) {
        AppendLayerRect(&LayerRefreshRects, &LayerRefreshCount, &LayerRefreshCapacity, ax, ay, aw, ah, 1);
    } else {
        AddRectToRefresh(vm, ax, ay, aw, ah);
    }
}

void MoveLayerTo(vlState* vm, vlLayer* layer, int32_t x, int32_t y, int noRefresh, uint32_t flags, int collect) {
    MoveLayerState(vm, layer, 0, 0, x, y, noRefresh, flags, collect);
}

// ---------------------------------------------------------------------------
// Order

int SwapLayerPositions(vlState* vm, int32_t a, int32_t b) {
    vlBGPic* bgpic = CurrentBGPic;
    vlLayer* la = GetLayerByIndex(bgpic, a);
    vlLayer* lb = GetLayerByIndex(bgpic, b);
    if (la == nullptr || lb == nullptr) return ERR_LAYERRANGE;
    // The general case below would unlink the same node twice.
    if (la == lb) return 0;
    vlMinList* list = &bgpic->layers;
    vlMinNode* predA = la->node.pred;
    vlMinNode* predB = lb->node.pred;
    // Neighbours need their own case: the predecessor of one is the other, which is no longer in
    // the list once it is unlinked. Moving one behind the other is the whole swap.
    if (predB == &la->node) {
        RemoveNode(&la->node);
        PutAfter(list, &la->node, &lb->node);
    } else if (predA == &lb->node) {
        RemoveNode(&lb->node);
        PutAfter(list, &lb->node, &la->node);
    } else {
        RemoveNode(&la->node);
        RemoveNode(&lb->node);
        // The saved predecessors still stand in the list. From P A M B, removing both leaves P M;
        // A goes behind M and B behind P, which gives P B M A.
        PutAfter(list, &la->node, predB);
        PutAfter(list, &lb->node, predA);
    }
    bgpic->layersChanged = 1;
    InvalidateLayerBoxes();
    int32_t ax = 0, ay = 0, aw = 0, ah = 0, bx = 0, by = 0, bw = 0, bh = 0;
    GetLayerBounds(vm, la, la->back, &ax, &ay, &aw, &ah);
    GetLayerBounds(vm, lb, lb->back, &bx, &by, &bw, &bh);
    const bool aShows = ReachesBGPic(ax, ay, aw, ah), bShows = ReachesBGPic(bx, by, bw, bh);
    if (aShows && bShows) {
        UnionRect(&ax, &ay, &aw, &ah, bx, by, bw, bh);
        AddRectToRefresh(vm, ax, ay, aw, ah);
    } else if (std::abs(a - b) > 1) {
        // With one wholly off the picture the other still moves over or
        // under the layers between them; next to each other, nothing
        // visible changes.
        if (aShows) AddRectToRefresh(vm, ax, ay, aw, ah);
        if (bShows) AddRectToRefresh(vm, bx, by, bw, bh);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Commands

int TranslateLayerCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const int32_t dx = IntArg(vm, 2), dy = IntArg(vm, 3);
    vlLayer* l = nullptr;
    if (const int err = GuardedLayerArg(vm, 1, &l); err != 0) return err;
    MoveLayerTo(vm, l, dx, dy, 0, VL_MOVE_RELATIVEX | VL_MOVE_RELATIVEY, 0);
    return 0;
}

int HideLayerCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return ShowOrHide(vm, 1);
}

int ShowLayerCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    return ShowOrHide(vm, 0);
}

namespace {

// Exchanges the layer argument with the top layer, or without top with the
// bottom one.
int SwapWithEnd(vlState* vm, int top) {
    vlLayer* l = nullptr;
    if (const int err = GuardedLayerArg(vm, 1, &l); err != 0) return err;
    const int32_t position = GetLayerPos(l);
    // Positions count from 1 at the bottom, so the count is the top position. The two layers trade
    // places and the rest stay: bringing layer 2 of 5 to the front sends the former top layer to
    // position 2.
    const int32_t end = top ? CountLayers(CurrentBGPic) : 1;
    if (position == end) return 0;
    return SwapLayerPositions(vm, position, end);
}

}  // namespace

int LayerToBackCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return SwapWithEnd(vm, 0);
}

int LayerToFrontCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return SwapWithEnd(vm, 1);
}

int SwapLayersCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    if (const int err = LayerCommandGuard(); err != 0) return err;
    const int32_t a = GetLayerArg(vm, 1, CurrentBGPic);
    const int32_t b = GetLayerArg(vm, 2, CurrentBGPic);
    // Compares resolved positions, so a name and a number that mean the same layer are caught as
    // well.
    if (a == b) return ERR_WRONGUSAGE;
    return SwapLayerPositions(vm, a, b);
}

int SetLayerZPosCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vlLayer* l = nullptr;
    if (const int err = GuardedLayerArg(vm, 1, &l); err != 0) return err;
    // The target may also be a layer's name, which stands for that layer's position. 0 and
    // positions beyond the last one mean the top.
    const int32_t z = GetLayerArg(vm, 2, CurrentBGPic);
    if (z < 0 || z == GetLayerPos(l)) return ERR_WRONGUSAGE;
    // Returns 0 when nothing moved, for example for 0 with the layer already on top; then there is
    // nothing to redraw.
    if (MoveLayerToPos(l, z)) {
        CurrentBGPic->layersChanged = 1;
        AddLayerToRefresh(vm, l);
    }
    return 0;
}

int NextFrameCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    const int32_t x = OptIntArg(vm, 2, VL_LAYER_KEEP);
    const int32_t y = OptIntArg(vm, 3, VL_LAYER_KEEP);
    const int32_t frame = OptIntArg(vm, 4, 0);
    vlLayer* l = nullptr;
    if (const int err = GuardedLayerArg(vm, 1, &l); err != 0) return err;
    if (l->type != VL_OBJ_ANIM) return ERR_NOANMLAYER;
    return SetLayerPositionAndFrame(vm, l, x, y, frame, 0);
}

int ModifyLayerFramesCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const int32_t frames = IntArg(vm, 2);
    const int32_t position = OptIntArg(vm, 3, 0);
    vlLayer* l = nullptr;
    if (const int err = GuardedLayerArg(vm, 1, &l); err != 0) return err;
    if (l->type != VL_OBJ_ANIM) return ERR_NOANMLAYER;
    if (ModifyAnimLayerFramesHook == nullptr) {
        // No anim exists before the anim library.
        if (l->source.handle != nullptr) return ERR_FINDARRAY;
        // A source held by handle has been answered with ERR_FINDARRAY above; what is left is a
        // numbered source, whose number goes into the message.
        SetErrorArg(l->source.number);
        return ERR_FINDANIM;
    }
    return ModifyAnimLayerFramesHook(vm, l, frames, position);
}
