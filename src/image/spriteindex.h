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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/objectrec.h"

struct vlBGPic;
struct vlScreenSprite;

// The boxes and nodes of the entries, in list order; inclusive bounds,
// held at the 32-bit range (every box starts inside it, so a rectangle
// held the same way meets the boxes it met in 64 bits). An entry whose
// node left the list has a NULL node until the arrays are packed again.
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
// with inclusive bounds x0 .. x1, y0 .. y1 (entries without a node may be
// set too).
inline uint64_t SpriteBoxHits(const vlSpriteBoxes& b, size_t base, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const size_t n = b.count - base < 64 ? b.count - base : 64;
    uint64_t bits = 0;
    size_t j = 0;
#if defined(__SSE2__)
    // Four entries at a time: an entry misses when it starts after the
    // rectangle or ends before it, on either axis.
    const __m128i qx0 = _mm_set1_epi32(x0), qy0 = _mm_set1_epi32(y0), qx1 = _mm_set1_epi32(x1),
                  qy1 = _mm_set1_epi32(y1);
    const auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; j + 4 <= n; j += 4) {
        const size_t i = base + j;
        const __m128i miss = _mm_or_si128(
            _mm_or_si128(_mm_cmpgt_epi32(load(b.x0 + i), qx1), _mm_cmpgt_epi32(qx0, load(b.x1 + i))),
            _mm_or_si128(_mm_cmpgt_epi32(load(b.y0 + i), qy1), _mm_cmpgt_epi32(qy0, load(b.y1 + i))));
        bits |= uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(miss)) & 15) << j;
    }
#endif
    for (; j < n; j++) {
        const size_t i = base + j;
        const bool hit = (b.x0[i] <= x1) & (b.x1[i] >= x0) & (b.y0[i] <= y1) & (b.y1[i] >= y0);
        bits |= uint64_t(hit) << j;
    }
    return bits;
}

// The node with the id pair in the BGPic's list, or NULL.
vlScreenSprite* FindSpriteNode(vlBGPic* bgpic, vlObjectId id);

// For the list's writers: a node appended at the tail, a node whose
// position changed, a node about to leave the list, the whole list going.
void IndexAppendedSprite(vlBGPic* bgpic, vlScreenSprite* node);
void IndexMovedSprite(vlBGPic* bgpic, const vlScreenSprite* node);
void IndexRemovedSprite(vlBGPic* bgpic, const vlScreenSprite* node);
void FreeSpriteIndex(vlBGPic* bgpic);
