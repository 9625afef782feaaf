// Damage rectangles.

#include "display/damage.h"

#include <algorithm>

#include "display/display.h"
#include "image/bgpic.h"

// Collects drawn areas as rectangles with inclusive corners, then folds neighbours together in
// place so that fewer live entries remain to be handled.
void AddDamageRect(vlDisplay* display, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (display == nullptr || display->damage == nullptr) return;
    const vlBGPic* const canvas = CurrentBGPic;
    if (canvas != nullptr && x <= 0 && y <= 0 && w >= canvas->secondWidth && h >= canvas->secondHeight) {
        // Full by count alone: no entry is written, so the entries then say nothing about what was
        // drawn.
        display->damageCount = display->damageCapacity;
        return;
    }
    if (display->damageCount >= display->damageCapacity) return;
    // 64-bit sums: a rectangle near the int32 range must not wrap.
    const int64_t x2 = int64_t{x} + w - 1, y2 = int64_t{y} + h - 1;
    vlDamageRect& r = display->damage[display->damageCount++];
    r = {x, y, int32_t(std::clamp<int64_t>(x2, INT32_MIN, INT32_MAX)),
         int32_t(std::clamp<int64_t>(y2, INT32_MIN, INT32_MAX))};
}

void MergeDamageRects(vlDamageRect* rects, int32_t count) {
    if (rects == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        vlDamageRect& a = rects[i];
        if (a.x1 == VL_DAMAGE_MERGED) continue;
        // Starts at 0 rather than i + 1, because a grown entry may now touch an earlier live one.
        for (int32_t j = 0; j < count; ++j) {
            vlDamageRect& b = rects[j];
            if (j == i || b.x1 == VL_DAMAGE_MERGED || !DamageRectsTouch(a, b)) continue;
            // Example: x 0..9 and x 10..19 on the same rows become x 0..19.
            a = {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
            b.x1 = VL_DAMAGE_MERGED;
        }
    }
}
