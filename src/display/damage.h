// Damage rectangles: the rectangles of a display's picture that drawing
// changed and that must still be shown (while the display double-buffers)
// or recomposed (while a BGPic with layers is selected for drawing).
//
// A rectangle list is an array of vlDamageRect (inclusive bounds) with a
// count and a capacity. An entry whose x1 is VL_DAMAGE_MERGED was merged
// into another one and is skipped by every consumer.
//
// Main task only.
#pragma once

#include <cstdint>

#include "platform/displayrec.h"

// The x1 of an entry merged away.
constexpr int32_t VL_DAMAGE_MERGED = 100000;
// The size of a display's damage list while it double-buffers or while a
// BGPic with layers is selected for drawing.
constexpr int32_t VL_DAMAGE_CAPACITY = 1024;

// Records the w x h rectangle at (x, y) in the display's damage list. A
// rectangle from the origin (or above and left of it) that covers the
// current BGPic's own size marks the whole picture damaged: the count
// becomes the capacity, and further rectangles are ignored until the list
// is emptied. A full list ignores the rectangle too. Nothing without a list.
void AddDamageRect(vlDisplay* display, int32_t x, int32_t y, int32_t w, int32_t h);

// 1 when the display's damage list stands for the whole picture.
inline int DamageListFull(const vlDisplay* display) {
    return display->damage != nullptr && display->damageCount == display->damageCapacity;
}

// Overlapping, or no gap wider than one pixel on either axis (so also
// corner to corner).
inline bool DamageRectsTouch(const vlDamageRect& a, const vlDamageRect& b) {
    return int64_t{b.x1} - a.x2 <= 1 && int64_t{a.x1} - b.x2 <= 1 && int64_t{b.y1} - a.y2 <= 1 &&
           int64_t{a.y1} - b.y2 <= 1;
}

// Merges touching and overlapping rectangles of the list in place, in one
// pass over all ordered pairs: rectangles that overlap, or whose gaps are
// at most one pixel on both axes (so also corner to corner), become their
// union in the earlier-visited entry, and the other entry is marked
// VL_DAMAGE_MERGED. The count does not change. One pass may leave two live
// rectangles that would now merge.
void MergeDamageRects(vlDamageRect* rects, int32_t count);
