// Collision of boxes, brushes, shown sprites and layers, and the pixel test
// under it.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "display/collision.h"
#include "image/sprite_fixture.h"

namespace {

constexpr uint32_t kNavy = 0x000080, kRed = 0xFF0000;

class CollisionTest : public SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        d = OpenCurrent(120, 100, kNavy);
        // Brushes 1 and 2 plain 10 x 10; brush 3 20 x 20 with only its left
        // half visible.
        Ok("CreateBrush", {1, 10, 10, kRed});
        Ok("CreateBrush", {2, 10, 10, kRed});
        Ok("CreateBrush", {3, 20, 20, kRed});
        Ok("SetBrushTransparency", {3, 0x123456});
        for (int y = 0; y < 20; y++) {
            for (int x = 0; x < 20; x++) SetBit(Brush(3)->mask, x, y, x < 10);
        }
    }
    int Collide(std::initializer_list<vltest::Value> args) {
        const vltest::Result r = h->Call("Collision", args);
        return r.code != 0 ? r.code : int(r[0].num());
    }
    vlDisplay* d = nullptr;
};

TEST_F(CollisionTest, BoxesBrushesAndSprites) {
    Ok("CreateSprite", {1, VL_OBJ_BRUSH, 3});
    Ok("CreateSprite", {2, VL_OBJ_BRUSH, 1});
    Ok("DisplaySprite", {1, 40, 40});
    struct Case {
        std::vector<vltest::Value> args;
        int expected;
    } cases[] = {
        {{VL_OBJ_BOX, 0, 0, 10, 10, 10, 0, 10, 10}, 0},  // touching
        {{VL_OBJ_BOX, 0, 0, 10, 10, 9, 9, 10, 10}, 1},   // one pixel
        {{VL_OBJ_BRUSH, 1, 0, 0, 2, 9, 0}, 1},           // boxes decide
        {{VL_OBJ_BRUSH, 1, 0, 0, 2, 10, 0}, 0},
        {{VL_OBJ_BRUSH, 3, 0, 0, 1, 9, 0}, 1},           // column 9 is visible
        {{VL_OBJ_BRUSH, 3, 0, 0, 1, 10, 0}, 0},          // only cleared bits under it
        {{46, 3, 0, 0, 12, 0, 5, 5}, 0},
        {{46, 3, 0, 0, 8, 15, 5, 5}, 1},
        {{46, 4, 0, 0, 8, 15, 5, 5}, ERR_FINDBRUSH},
        {{48, 1, 52, 40, 8, 8}, 0},  // the sprite's frame carries the mask
        {{48, 1, 45, 55, 2, 2}, 1},
        {{VL_OBJ_SPRITE, 1, 2}, ERR_SPRITEONSCREEN},
        {{VL_OBJ_BGPIC, 1}, ERR_WRONGUSAGE},
        {{VL_OBJ_LAYER, 1, 1}, ERR_NOLAYERS},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h->Call("Collision", std::vector<vltest::Value>(c.args));
        EXPECT_EQ(r.code != 0 ? r.code : int(r[0].num()), c.expected) << r.message;
    }
    Ok("DisplaySprite", {2, 49, 50});
    EXPECT_EQ(Collide({VL_OBJ_SPRITE, 1, 2}), 1);
    Ok("DisplaySprite", {2, 50, 50});
    EXPECT_EQ(Collide({VL_OBJ_SPRITE, 1, 2}), 0);
}

TEST_F(CollisionTest, APixelIsSolidOnlyWhereEveryPlaneSaysSo) {
    // A side with both a mask (all set) and an alpha plane (0 in its left
    // half) against a plain box.
    vlPlane* mask = Mask(8, 8, true);
    vlPlane* alpha = Alpha(8, 8, 255);
    for (int y = 0; y < 8; y++) std::memset(alpha->memory + y * alpha->bytesPerRow, 0, 4);
    const vlCollisionImage both{0, 0, 8, 8, mask, alpha, 0, 0, nullptr};
    EXPECT_EQ(TestPixelCollision(both, {0, 0, 4, 8, nullptr, nullptr, 0, 0, nullptr}), 0);
    EXPECT_EQ(TestPixelCollision(both, {3, 0, 2, 1, nullptr, nullptr, 0, 0, nullptr}), 1);
    // Plane offsets say where the box starts in the planes.
    EXPECT_EQ(TestPixelCollision({0, 0, 4, 8, nullptr, alpha, 4, 0, nullptr}, {0, 0, 1, 1, nullptr, nullptr, 0, 0, nullptr}), 1);
}

// The scan reads masks eight pixels at a time: sparse planes met at every
// offset, against the pixel-by-pixel meaning.
TEST_F(CollisionTest, EveryOffsetAgreesWithThePixelByPixelTest) {
    vlPlane* mask = Mask(37, 23, false);
    vlPlane* alpha = Alpha(30, 19, 0);
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int y = 0; y < 23; y++) {
        for (int x = 0; x < 37; x++) SetBit(mask, x, y, next() % 100 < 4);
    }
    for (int y = 0; y < 19; y++) {
        for (int x = 0; x < 30; x++) alpha->memory[y * alpha->bytesPerRow + x] = next() % 100 < 4 ? 9 : 0;
    }
    const vlCollisionImage a{3, 2, 37, 23, mask, nullptr, 0, 0, nullptr};
    int hits = 0;
    for (int by = -20; by <= 26; by++) {
        for (int bx = -30; bx <= 41; bx++) {
            // Plane offset 1: the box's first pixel is the plane's second.
            const vlCollisionImage b{bx, by, 29, 19, nullptr, alpha, 1, 0, nullptr};
            int expected = 0;
            for (int y = std::max(2, by); y < std::min(25, by + 19) && !expected; y++) {
                for (int x = std::max(3, bx); x < std::min(40, bx + 29); x++) {
                    if (Bit(mask, x - 3, y - 2) && alpha->memory[(y - by) * alpha->bytesPerRow + x - bx + 1] != 0) {
                        expected = 1;
                        break;
                    }
                }
            }
            hits += expected;
            ASSERT_EQ(TestPixelCollision(a, b), expected) << bx << ", " << by;
            ASSERT_EQ(TestPixelCollision(b, a), expected) << bx << ", " << by;
        }
    }
    EXPECT_GT(hits, 0);
}

TEST_F(CollisionTest, LayersCollideAsTheyAreShown) {
    Ok("CreateBrush", {5, 20, 20, kRed});
    Ok("EnableLayers");
    Ok("DisplayBrush", {1, 10, 10});
    Ok("DisplayBrush", {5, 60, 20, vltest::Table{{"rotate", 45}}});
    // Shaped clip region from brush 3's mask: only its left half.
    Ok("CreateClipRegion", {1, VL_OBJ_MASK, 3, 80, 70});
    Ok("SetClipRegion", {1});
    Ok("DisplayBrush", {5, 80, 70});
    const vlLayerState* turned = GetLayerByIndex(CurrentBGPic, 2)->back;
    ASSERT_GT(turned->shownWidth, 20);
    struct Case {
        std::vector<vltest::Value> args;
        int expected;
    } cases[] = {
        {{VL_OBJ_LAYER, 1, 2}, 0},
        {{47, 1, 19, 19, 1, 1}, 1},
        {{47, 1, 20, 20, 1, 1}, 0},
        {{47, 2, turned->shownX, turned->shownY, 1, 1}, 0},  // a corner the turn left empty
        {{47, 2, turned->shownX + turned->shownWidth / 2, turned->shownY + turned->shownHeight / 2, 1, 1}, 1},
        {{47, 3, 85, 75, 1, 1}, 1},  // on the shape's bits
        {{47, 3, 95, 75, 1, 1}, 0},  // inside the layer, off the shape
        {{47, 4, 0, 0, 1, 1}, ERR_LAYERRANGE},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h->Call("Collision", std::vector<vltest::Value>(c.args));
        EXPECT_EQ(r.code != 0 ? r.code : int(r[0].num()), c.expected) << r.message;
    }
    // On a display scaled 2 x 2 the box is scaled too: (6, 6, 2, 2) tests
    // (12, 12, 4, 4), which meets layer 1.
    d->scaleFactorX = d->scaleFactorY = 2.0;
    EXPECT_EQ(Collide({47, 1, 6, 6, 2, 2}), 1);
    EXPECT_EQ(Collide({47, 1, 3, 3, 2, 2}), 0);
    d->scaleFactorX = d->scaleFactorY = 1.0;
    EXPECT_EQ(Collide({47, 1, 6, 6, 2, 2}), 0);
}

}  // namespace
