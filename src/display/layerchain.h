// Walking a BGPic's layer list fast. The nodes of the list walked last are
// kept in order; a walk takes the next node's address from that copy and
// checks it against the link it reads from the list, so the processor can
// fetch the layers ahead of the links instead of waiting on each link in
// turn (which is most of a walk when every rectangle of a frame passes a
// thousand layers). Whatever the copy holds, a walk visits exactly the
// list's nodes: a wrong entry is replaced by the link it was checked
// against. Walk with
//     size_t k = 0;
//     for (vlMinNode* n = list.head; n->succ != nullptr; n = NextWalkNode(n, k++))
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/textutil.h"
#include "display/boxhits.h"

struct vlBGPic;
struct vlLayer;

extern vlMinNode** LayerWalkNodes;
extern size_t LayerWalkCapacity;

// Records link as node k + 1 of the walk, growing the copy; returns link.
vlMinNode* RecordWalkNode(vlMinNode* link, size_t k);

// The node after n, which is node k of the walk (the head is node 0).
inline vlMinNode* NextWalkNode(vlMinNode* n, size_t k) {
    vlMinNode* const link = n->succ;
    if (k + 1 < LayerWalkCapacity) {
        vlMinNode* const guess = LayerWalkNodes[k + 1];
        // The comparison goes through a copy the compiler cannot see into,
        // or it would return the link it has found equal, and the walk would
        // wait on the link again.
        vlMinNode* check = guess;
        asm("" : "+r"(check));
        if (__builtin_expect(check == link, 1)) return guess;
    }
    return RecordWalkNode(link, k);
}

// Redraw's index of one list: its layers in order, each with the box
// outside which it draws nothing (x1, y1 exclusive): the shown box of the
// state Redraw reads (the front state for a BGPic's own size, else the
// back state), or everything for a layer with a shadow or a border or
// without that state. A redraw of a small rectangle then reads only the
// layers whose box meets it, instead of every layer of a long list. What
// is hidden, held back or empty is still decided from the layer itself.
// While valid, entry k is also the layer at position k + 1.
//
// The index is kept right by whatever changes what it copies: a change of
// a list's order or members, of a layer's state records or of its shadow
// or border switch calls InvalidateLayerBoxes (the next redraw rebuilds
// it); a new shown box of one layer calls UpdateLayerBox. Builds with
// VL_CHECK_LAYER_BOXES (the sanitizer builds) compare the index with the
// list at every use and abort on a difference.
struct vlLayerBoxes {
    const int32_t* x0;
    const int32_t* y0;
    const int32_t* x1;
    const int32_t* y1;
    vlLayer* const* layers;
    size_t count;
};

// Counts every rebuild and invalidation of the index: a walk over it
// that sees the count change has lost it.
extern uint64_t LayerBoxesSerial;

// The index of the BGPic's list for the state Redraw reads (ownSize: the
// front states), rebuilt when needed; false without memory (walk the list
// then).
bool GetLayerBoxes(vlBGPic* bgpic, bool ownSize, vlLayerBoxes* out);
void InvalidateLayerBoxes();
// The layer's box again after its state's shown box changed.
void UpdateLayerBox(vlLayer* layer);

// Bit j set: entry base + j (of at most 64 from base) meets the rectangle
// x <= .. < right, y <= .. < bottom.
inline uint64_t LayerBoxHits(const vlLayerBoxes& b, size_t base, int32_t x, int32_t y, int32_t right,
                             int32_t bottom) {
    return BoxHits(b.x0, b.y0, b.x1, b.y1, b.count, base, x, y, right, bottom);
}

// The layer at the position (1 the bottom) as GetLayerByIndex finds it;
// NULL below 1 or past the last.
vlLayer* WalkToLayer(vlBGPic* bgpic, int32_t position);

// Gives back the copy's and the index's memory.
void FreeLayerWalk();
