// The index of a BGPic's on-screen sprite list. With many sprites shown,
// walking the list was most of a frame: DisplaySprite looked its node up
// by id along the list, and every composition of a rectangle passed every
// node to find the few that meet it. The index keeps, in list order, each
// node's box in four coordinate arrays (scanned 64 entries at a time into
// a bit mask, as Redraw's layer index is) and a hash table from id pairs
// to nodes.
//
// The index is built from the list when it is first needed and kept right
// by the on-screen list's writers (image/spritescreen.cpp), which call the
// routines below around every change of the list or of a node's box.
// Without memory there is no index and the callers walk the list. Builds
// with VL_CHECK_SPRITE_INDEX (the sanitizer builds) compare the index with
// the list at every use and abort on a difference.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/boxhits.h"
#include "platform/objectrec.h"

struct vlBGPic;
struct vlScreenSprite;

// The boxes and nodes of the entries, in list order, as Redraw's layer
// index keeps them (display/boxhits.h: x1 and y1 one past the last column
// and row), held at the 32-bit range. An entry whose node left the list
// has a NULL node and meets nothing until the arrays are packed again.
struct vlSpriteBoxes {
    const int32_t* x0;
    const int32_t* y0;
    const int32_t* x1;
    const int32_t* y1;
    vlScreenSprite* const* nodes;
    size_t count;
};

// The index of the BGPic's list, built when needed (a list without nodes
// has none); false without one (walk the list then).
bool GetSpriteBoxes(vlBGPic* bgpic, vlSpriteBoxes* out);

// Bit j set: entry base + j (of at most 64 from base) meets the rectangle
// x <= .. < right, y <= .. < bottom.
inline uint64_t SpriteBoxHits(const vlSpriteBoxes& b, size_t base, int32_t x, int32_t y, int32_t right,
                              int32_t bottom) {
    return BoxHits(b.x0, b.y0, b.x1, b.y1, b.count, base, x, y, right, bottom);
}

// The node with the id pair in the BGPic's list, or NULL.
vlScreenSprite* FindSpriteNode(vlBGPic* bgpic, vlObjectId id);

// For the list's writers: a node appended at the tail, a node whose
// position changed, a node about to leave the list, the whole list going.
void IndexAppendedSprite(vlBGPic* bgpic, vlScreenSprite* node);
void IndexMovedSprite(vlBGPic* bgpic, const vlScreenSprite* node);
void IndexRemovedSprite(vlBGPic* bgpic, const vlScreenSprite* node);
void FreeSpriteIndex(vlBGPic* bgpic);
