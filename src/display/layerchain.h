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

// The layer at the position (1 the bottom) as GetLayerByIndex finds it;
// NULL below 1 or past the last.
vlLayer* WalkToLayer(vlBGPic* bgpic, int32_t position);

// Gives back the copy's memory.
void FreeLayerWalk();
