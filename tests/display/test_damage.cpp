// Damage rectangles: recording into a display's list and merging in place.

#include <gtest/gtest.h>

#include <vector>

#include "display/damage.h"
#include "display/display.h"
#include "image/bgpic.h"

// Found by argument lookup: the record lives in the global namespace.
static bool operator==(const vlDamageRect& a, const vlDamageRect& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

static std::ostream& operator<<(std::ostream& out, const vlDamageRect& r) {
    return out << "{" << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2 << "}";
}

namespace {

TEST(DamageRects, MergeTable) {
    constexpr int32_t M = VL_DAMAGE_MERGED;
    struct Case {
        const char* name;
        std::vector<vlDamageRect> in, out;
    };
    const Case cases[] = {
        {"touching side by side", {{0, 0, 9, 9}, {10, 0, 20, 9}}, {{0, 0, 20, 9}, {M, 0, 20, 9}}},
        {"one free column between", {{0, 0, 9, 9}, {11, 0, 20, 9}}, {{0, 0, 9, 9}, {11, 0, 20, 9}}},
        {"corner to corner", {{0, 0, 9, 9}, {10, 10, 19, 19}}, {{0, 0, 19, 19}, {M, 10, 19, 19}}},
        {"one free row between", {{0, 0, 9, 9}, {0, 11, 9, 20}}, {{0, 0, 9, 9}, {0, 11, 9, 20}}},
        {"overlapping, later entry first", {{5, 5, 30, 8}, {0, 0, 9, 9}}, {{0, 0, 30, 9}, {M, 0, 9, 9}}},
        // Entry 0 swallows entry 2 and then, grown, is swallowed by entry 1.
        {"a chain in one pass", {{0, 0, 4, 4}, {20, 0, 24, 4}, {5, 0, 19, 4}},
         {{M, 0, 19, 4}, {0, 0, 24, 4}, {M, 0, 19, 4}}},
        {"merged-away entries are skipped", {{M, 0, 9, 9}, {0, 0, 9, 9}}, {{M, 0, 9, 9}, {0, 0, 9, 9}}},
        // One pass only: entry 1 grows next to entry 0 after entry 0 was done.
        {"no second pass", {{0, 0, 4, 4}, {5, 10, 10, 14}, {8, 0, 12, 9}},
         {{0, 0, 4, 4}, {5, 0, 12, 14}, {M, 0, 12, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vlDamageRect> rects = c.in;
        MergeDamageRects(rects.data(), int32_t(rects.size()));
        ASSERT_EQ(rects.size(), c.out.size());
        for (size_t i = 0; i < rects.size(); i++) {
            if (c.out[i].x1 == M) {
                EXPECT_EQ(rects[i].x1, M) << i;
            } else {
                EXPECT_EQ(rects[i], c.out[i]) << i;
            }
        }
    }
}

TEST(DamageRects, AddRecordsUntilTheWholePictureIsDamaged) {
    vlBGPic canvas{};
    canvas.secondWidth = 64;
    canvas.secondHeight = 48;
    vlDamageRect list[4]{};
    vlDisplay d{};
    d.damage = list;
    d.damageCapacity = 4;
    vlBGPic* const saved = CurrentBGPic;
    CurrentBGPic = &canvas;

    AddDamageRect(&d, 3, 4, 10, 5);
    ASSERT_EQ(d.damageCount, 1);
    EXPECT_EQ(list[0], (vlDamageRect{3, 4, 12, 8}));
    EXPECT_FALSE(DamageListFull(&d));
    // Wide but not from the origin, and from the origin but too narrow, are
    // plain rectangles.
    AddDamageRect(&d, 1, 0, 64, 48);
    AddDamageRect(&d, 0, 0, 63, 48);
    EXPECT_EQ(d.damageCount, 3);

    AddDamageRect(&d, -5, 0, 80, 48);
    EXPECT_TRUE(DamageListFull(&d));
    AddDamageRect(&d, 1, 1, 2, 2);
    EXPECT_EQ(d.damageCount, 4);
    EXPECT_EQ(list[3], (vlDamageRect{}));

    // A list filled by small rectangles ignores the next one too.
    d.damageCount = 0;
    for (int i = 0; i < 5; i++) AddDamageRect(&d, i, i, 1, 1);
    EXPECT_EQ(d.damageCount, 4);
    EXPECT_EQ(list[3], (vlDamageRect{3, 3, 3, 3}));

    // No list: nothing recorded.
    vlDisplay none{};
    AddDamageRect(&none, 0, 0, 1, 1);
    EXPECT_EQ(none.damageCount, 0);
    CurrentBGPic = saved;
}

}  // namespace
