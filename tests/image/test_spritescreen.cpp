// Sprites on screen: showing, stepping, moving and removing them, the
// rectangles that are redrawn, and how drawing, clearing, clip regions,
// layers, double buffering and BGPic changes meet them.

#include <functional>
#include <string>

#include "display/compose_moments.h"
#include "display/safeblt.h"
#include "host/video.h"
#include "platform/position.h"
#include "image/bgpic.h"
#include "sprite_fixture.h"
#include "support/bmpfile.h"

namespace {

constexpr uint32_t kNavy = 0x000080, kRed = 0xFF0000, kGreen = 0x00FF00;

class SpriteScreenTest : public SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        d = OpenCurrent(200, 150, kNavy);
    }
    // A one-frame sprite of one colour; with a mask (all visible) when
    // masked.
    void SolidSprite(int32_t number, int32_t w, int32_t h, uint32_t colour, bool masked = false) {
        Ok("CreateBrush", {98, w, h, colour});
        if (masked) Ok("SetBrushTransparency", {98, 0x123456});
        Ok("CreateSprite", {number, VL_OBJ_BRUSH, 98});
        Ok("FreeBrush", {98});
    }
    int32_t Shown() const { return CountScreenSprites(d->bgpic); }
    vlDisplay* d = nullptr;
};

TEST_F(SpriteScreenTest, FramesStepAndOnlyChangesAreRedrawn) {
    CellSprite(1, 3);
    LogRedraws();
    // The first call shows frame 1, each repeat the next, after the last
    // the first again; each redraws the sprite's rectangle.
    for (int k : {0, 1, 2, 0}) {
        Ok("DisplaySprite", {1, 10, 10});
        EXPECT_EQ(WindowPixel(d, 20, 20), Cell(k));
    }
    EXPECT_EQ(redraws, std::vector<Box>(4, Box{10, 10, 32, 32}));
    // The same position and frame redraw nothing; nor does frame 0 of a
    // one-frame sprite where it is. (What a change redraws is composed
    // when the picture is next seen.)
    redraws.clear();
    Ok("DisplaySprite", {1, 10, 10, 1});
    SolidSprite(2, 8, 8, kRed);
    Ok("DisplaySprite", {2, 150, 100});
    Compose();
    redraws.clear();
    Ok("DisplaySprite", {2, 150, 100});
    Compose();
    EXPECT_TRUE(redraws.empty());
    // An overlapping move redraws the box of both rectangles, a far one the
    // old and then the new rectangle.
    Ok("DisplaySprite", {1, 20, 20, 1});
    Compose();
    EXPECT_EQ(redraws, (std::vector<Box>{{10, 10, 42, 42}}));
    redraws.clear();
    Ok("DisplaySprite", {1, 100, 100, 1});
    Compose();
    EXPECT_EQ(redraws, (std::vector<Box>{{20, 20, 32, 32}, {100, 100, 32, 32}}));
    EXPECT_EQ(WindowPixel(d, 25, 25), kNavy);
    EXPECT_EQ(WindowPixel(d, 110, 110), Cell(0));

    // Frames run from 1 to the count.
    EXPECT_EQ(h->Call("DisplaySprite", {1, 0, 0, -1}).code, ERR_ANIMFRAME);
    EXPECT_EQ(h->Call("DisplaySprite", {1, 0, 0, 4}).code, ERR_ANIMFRAME);
    Ok("DisplaySprite", {1, 100, 100, 3});
    EXPECT_EQ(WindowPixel(d, 110, 110), Cell(2));
    // A sprite that exists but is not shown, and one that does not exist.
    SolidSprite(3, 4, 4, kRed);
    const vltest::Result r = h->Call("RemoveSprite", {3});
    EXPECT_EQ(r.code, ERR_SPRITEONSCREEN);
    EXPECT_EQ(r.message, "Sprite 3 is not on screen!");
    EXPECT_EQ(h->Call("DisplaySprite", {9, 0, 0}).code, ERR_FINDSPRITE);
    Ok("RemoveSprite", {1});
    EXPECT_EQ(WindowPixel(d, 110, 110), kNavy);
    EXPECT_EQ(Shown(), 1);
}

TEST_F(SpriteScreenTest, TheLaterSpriteStaysOnTop) {
    SolidSprite(1, 20, 20, kRed);
    SolidSprite(2, 20, 20, kGreen);
    Ok("DisplaySprite", {1, 10, 10});
    Ok("DisplaySprite", {2, 20, 20});
    EXPECT_EQ(WindowPixel(d, 25, 25), kGreen);
    Ok("DisplaySprite", {1, 12, 12});
    EXPECT_EQ(WindowPixel(d, 25, 25), kGreen);
    EXPECT_EQ(WindowPixel(d, 15, 15), kRed);
    // Special positions resolve for the sprite's size.
    Ok("DisplaySprite", {1, VL_POS_CENTER, VL_POS_BOTTOM});
    EXPECT_EQ(WindowPixel(d, 90, 130), kRed);
    EXPECT_EQ(WindowPixel(d, 90, 129), kNavy);
}

TEST_F(SpriteScreenTest, RemoveSpritesCanKeepTheirLook) {
    SolidSprite(1, 20, 20, kRed);
    Ok("DisplaySprite", {1, 10, 10});
    Ok("RemoveSprites", {1});
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(WindowPixel(d, 15, 15), kRed);
    // Restoring the background keeps the image there; a recomposition from
    // the BGPic does not.
    RestoreBGRect(vm, 0, 0, d, 0, 0, 50, 50);
    EXPECT_EQ(WindowPixel(d, 15, 15), kRed);
    Ok("Cls");
    EXPECT_EQ(WindowPixel(d, 15, 15), kNavy);
    // Without keep the sprites go from the screen.
    Ok("DisplaySprite", {1, 10, 10});
    Ok("RemoveSprites");
    EXPECT_EQ(WindowPixel(d, 15, 15), kNavy);
    // A locked sprite stops the removal before anything changes.
    Ok("DisplaySprite", {1, 10, 10});
    Sprite(1)->lockCount = 1;
    EXPECT_EQ(h->Call("RemoveSprites").code, ERR_LOCKEDOBJ);
    EXPECT_EQ(h->Call("RemoveSprite", {1}).code, ERR_LOCKEDOBJ);
    EXPECT_EQ(Shown(), 1);
    Sprite(1)->lockCount = 0;
}

TEST_F(SpriteScreenTest, DrawingStaysUnderSprites) {
    SolidSprite(1, 20, 20, kGreen, true);
    SolidSprite(2, 20, 20, kGreen);
    Ok("DisplaySprite", {1, 10, 10});
    Ok("DisplaySprite", {2, 60, 10});
    // A box across both is drawn under them, through the central blit.
    Ok("SetFillStyle", {1});
    Ok("Box", {0, 0, 100, 50, kRed});
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);
    EXPECT_EQ(WindowPixel(d, 15, 15), kGreen);
    EXPECT_EQ(WindowPixel(d, 65, 15), kGreen);
    EXPECT_EQ(h->Call("ReadPixel", {15, 15})[0], kRed);
    // Plot under a set mask bit draws nothing; under a frame without a
    // mask it draws.
    Ok("Plot", {12, 12, 0xFFFF00});
    EXPECT_EQ(WindowPixel(d, 12, 12), kGreen);
    EXPECT_EQ(h->Call("ReadPixel", {12, 12})[0], kRed);
    Ok("Plot", {62, 12, 0xFFFF00});
    EXPECT_EQ(WindowPixel(d, 62, 12), 0xFFFF00u);
    // Cls takes the sprites off the display.
    Ok("Cls");
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(WindowPixel(d, 15, 15), kNavy);
}

// A sprite shown on a display that is not the current one is refused to
// FlipSprite and ScaleSprite as on the current one: its node keeps the
// size it was shown at, and Plot reads its mask over that box.
TEST_F(SpriteScreenTest, ASpriteShownOnAnotherDisplayCannotBeChanged) {
    SolidSprite(1, 64, 48, kRed, true);
    Ok("DisplaySprite", {1, 100, 80});
    OpenCurrent(100, 100, kGreen, {}, 2);
    EXPECT_EQ(h->Call("ScaleSprite", {1, 2, 2}).code, ERR_MODIFYSPRITE);
    EXPECT_EQ(h->Call("FlipSprite", {1, 1}).code, ERR_MODIFYSPRITE);
    EXPECT_EQ(Sprite(1)->width, 64);
    Ok("SelectDisplay", {1});
    Ok("Plot", {160, 125, 0xFFFFFF});
    EXPECT_EQ(WindowPixel(d, 160, 125), kRed);
    EXPECT_EQ(WindowPixel(d, 99, 125), kNavy);
    // Off every screen it can be changed again.
    Ok("RemoveSprite", {1});
    Ok("SelectDisplay", {2});
    Ok("ScaleSprite", {1, 2, 2});
    EXPECT_EQ(Sprite(1)->width, 2);
}

TEST_F(SpriteScreenTest, AFreedClipRegionLeavesItsNodesUnclipped) {
    SolidSprite(1, 20, 20, kRed);
    Ok("CreateClipRegion", {1, VL_OBJ_BOX, 0, 0, 15, 15});
    Ok("SetClipRegion", {1});
    Ok("DisplaySprite", {1, 10, 10});
    EXPECT_EQ(WindowPixel(d, 12, 12), kRed);
    EXPECT_EQ(WindowPixel(d, 20, 20), kNavy);
    LogRedraws();
    Ok("FreeClipRegion", {1});
    Compose();
    EXPECT_EQ(redraws, (std::vector<Box>{{10, 10, 20, 20}}));
    EXPECT_EQ(WindowPixel(d, 20, 20), kRed);
}

TEST_F(SpriteScreenTest, RefusalsOfSpritesAndOfWhatExcludesThem) {
    SolidSprite(1, 8, 8, kRed);
    Ok("CreateBrush", {5, 4, 4, kRed});
    struct Case {
        const char* setUp;
        int expected;
    } cases[] = {{"layers", ERR_LAYERSOFF}, {"SelectBrush", ERR_SELECTBRUSH}, {"SelectMask", ERR_SELECTMASK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setUp);
        if (std::string(c.setUp) == "layers") d->layersOn = 1;
        else Ok(c.setUp, {5});
        EXPECT_EQ(h->Call("DisplaySprite", {1, 0, 0}).code, c.expected);
        EXPECT_EQ(h->Call("RemoveSprites").code, c.expected);
        d->layersOn = 0;
        h->Call("EndSelect");
    }
    Ok("DisplaySprite", {1, 0, 0});
    EXPECT_EQ(h->Call("EnableLayers").code, ERR_NOSPRITES);
    EXPECT_EQ(h->Call("BeginDoubleBuffer").code, ERR_NOSPRITES);
}

TEST_F(SpriteScreenTest, CompositionsOfTheDisplayIncludeSprites) {
    SolidSprite(1, 20, 20, kRed);
    Ok("DisplaySprite", {1, 10, 10});
    // A part of the BGPic as shown, with its layers and sprites.
    Ok("DisplayBGPicPart", {-1, 10, 10, 20, 20, 100, 100, 1});
    EXPECT_EQ(WindowPixel(d, 105, 105), kRed);
    const std::string path = temp.path() + "/snap.bmp";
    Ok("SaveSnapshot", {path, 1});
    const std::vector<uint8_t> bmp = vltest::ReadFileBytes(path);
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(vltest::BMPPixel(bmp, 15, 15), kRed);
    EXPECT_EQ(vltest::BMPPixel(bmp, 5, 5), kNavy);
}

TEST_F(SpriteScreenTest, AnotherBGPicOrAFreedBGPicDropsTheNodes) {
    SolidSprite(1, 20, 20, kRed);
    Ok("CreateBGPic", {2, 200, 150, kGreen});
    Ok("CreateBGPic", {3, 200, 150, kNavy});
    Ok("DisplayBGPic", {3});
    Ok("DisplaySprite", {1, 10, 10});
    vlBGPic* three = d->bgpic;
    Ok("DisplayBGPic", {2});
    EXPECT_EQ(WindowPixel(d, 15, 15), kGreen);
    EXPECT_EQ(CountScreenSprites(three), 1);  // kept while not shown
    Ok("DisplayBGPic", {3});
    EXPECT_EQ(CountScreenSprites(three), 0);
    EXPECT_EQ(WindowPixel(d, 15, 15), kNavy);
    Ok("DisplaySprite", {1, 10, 10});
    Ok("DisplayBGPic", {2});
    Ok("FreeBGPic", {3});  // its node goes with it (no leak)
    Ok("FreeSprite", {1});
}

// Many sprites, shown, moved, removed (most of them, so that the index
// packs) and shown again: the picture is the sprites drawn in the order
// they were first shown, and each is found by its id.
TEST_F(SpriteScreenTest, ManySpritesAreDrawnInTheirOrderAndFoundByTheirIds) {
    constexpr int32_t kCount = 150;
    const auto colour = [](int32_t n) { return (uint32_t(n) * 0x010305u & 0xFFFFFFu) | 0x101010u; };
    for (int32_t n = 1; n <= kCount; n++) {
        Ok("CreateBrush", {98, 8 + n % 5, 6 + n % 7, colour(n)});
        Ok("CreateSprite", {n, VL_OBJ_BRUSH, 98});
    }
    Ok("FreeBrush", {98});
    const auto place = [](int32_t n, int32_t step) {
        return std::pair<int32_t, int32_t>{(n * 37 + step * 3) % 190 - 4, (n * 53 + step) % 144 - 3};
    };
    std::vector<int32_t> shown;
    for (int32_t n = 1; n <= kCount; n++) {
        Ok("DisplaySprite", {n, place(n, 0).first, place(n, 0).second});
        shown.push_back(n);
    }
    // Every other sprite moves; then all but every fourth go, in an order
    // that is not the list's; then some come back, at the end of the list.
    for (int32_t n = 2; n <= kCount; n += 2) Ok("DisplaySprite", {n, place(n, 1).first, place(n, 1).second});
    std::vector<int32_t> moved(size_t(kCount) + 1, 0);
    for (int32_t n = 2; n <= kCount; n += 2) moved[size_t(n)] = 1;
    for (int32_t k = 0; k < kCount; k++) {
        const int32_t n = (k * 7) % kCount + 1;
        if (n % 4 == 0) continue;
        Ok("RemoveSprite", {n});
        shown.erase(std::find(shown.begin(), shown.end(), n));
    }
    for (int32_t n = 3; n <= kCount; n += 12) {
        Ok("DisplaySprite", {n, place(n, 2).first, place(n, 2).second});
        moved[size_t(n)] = 2;
        shown.push_back(n);
    }
    ASSERT_EQ(Shown(), int32_t(shown.size()));
    // The picture expected: navy, then each shown sprite's box in order.
    std::vector<uint32_t> expected(200 * 150, kNavy);
    for (int32_t n : shown) {
        const auto [x, y] = place(n, moved[size_t(n)]);
        for (int32_t py = std::max(y, 0); py < std::min(y + 6 + n % 7, 150); py++) {
            for (int32_t px = std::max(x, 0); px < std::min(x + 8 + n % 5, 200); px++)
                expected[size_t(py * 200 + px)] = colour(n);
        }
    }
    int32_t wrong = 0;
    for (int32_t y = 0; y < 150; y++) {
        for (int32_t x = 0; x < 200; x++) wrong += WindowPixel(d, x, y) != expected[size_t(y * 200 + x)];
    }
    EXPECT_EQ(wrong, 0);
    for (int32_t n = 1; n <= kCount; n++) {
        vlScreenSprite* node = nullptr;
        const bool on = std::find(shown.begin(), shown.end(), n) != shown.end();
        EXPECT_EQ(FindScreenSprite({n, nullptr}, &node), on ? 0 : ERR_SPRITEONSCREEN) << n;
        if (on && node != nullptr) {
            EXPECT_EQ(node->x, place(n, moved[size_t(n)]).first) << n;
        }
    }
}

// Each moment the picture is seen or read after sprites changed shows
// with the composition put off what composing every change at once
// showed; Collision, which reads the sprites themselves, answers alike.
TEST_F(SpriteScreenTest, EveryMomentTheSpritesAreSeenShowsWhatComposingAtOnceShows) {
    SolidSprite(1, 20, 20, kRed, true);
    CellSprite(2, 2, 16, 16);
    SolidSprite(3, 12, 30, kGreen);
    Ok("CreateBrush", {5, 30, 10, 0xFFFF00});
    vlhost::HostSetFrameSyncNoWait(true);
    const std::string snapshot = temp.path() + "/snap.bmp";
    const std::function<std::string()> window = [this]() {
        std::string bytes;
        for (int32_t y = 0; y < 150; y++) {
            for (int32_t x = 0; x < 200; x++) {
                const uint32_t p = d->window->window->ReadPixel(x, y) & 0xFFFFFFu;
                bytes.append(reinterpret_cast<const char*>(&p), sizeof p);
            }
        }
        return bytes;
    };
    int32_t number = 1;
    std::vector<SeenMoment> moments = EventSideMoments(vm, d, [this]() { Ok("VWait"); }, window);
    moments.insert(moments.end(), {
        {"ReadPixel",
         [&]() {
             const double value = h->Call("ReadPixel", {28, 28})[0].number;
             return std::to_string(value) + window();
         }},
        {"SaveSnapshot",
         [&]() {
             Ok("SaveSnapshot", {snapshot.c_str(), 0});
             const std::vector<uint8_t> bytes = vltest::ReadFileBytes(snapshot);
             return std::string(bytes.begin(), bytes.end());
         }},
        {"SelectBrush", [&]() { Ok("SelectBrush", {5}); std::string seen = window(); Ok("EndSelect"); return seen; }},
        {"a brush drawn under them", [&]() { Ok("DisplayBrush", {5, 20, 25}); return window(); }},
        {"a box drawn under them",
         [&]() {
             Ok("SetFillStyle", {1});
             Ok("Box", {15, 15, 40, 40, 0x808080});
             return window();
         }},
        {"Plot", [&]() { Ok("Plot", {26, 26, 0xFFFFFF}); return window(); }},
        {"Collision", [&]() { return std::to_string(h->Call("Collision", {VL_OBJ_SPRITE, 1, 2})[0].number); }},
        {"RemoveSprites keeping their look",
         [&]() {
             Ok("RemoveSprites", {1});
             RestoreBGRect(vm, 0, 0, d, 0, 0, 200, 150);
             return window();
         }},
        {"Cls", [&]() { Ok("Cls"); return window(); }},
        {"CloseDisplay",
         [&]() {
             Ok("CloseDisplay", {number});
             std::string bytes;
             for (int32_t y = 0; y < 150; y++) {
                 for (int32_t x = 0; x < 200; x++) {
                     const uint32_t p = ReadVLPixel(d->backBuffer, x, y, 0) & 0xFFFFFFu;
                     bytes.append(reinterpret_cast<const char*>(&p), sizeof p);
                 }
             }
             return bytes;
         }},
    });
    for (const SeenMoment& m : moments) {
        std::string seen[2];
        for (int immediate : {1, 0}) {
            SetImmediateComposition(immediate);
            d = OpenCurrent(200, 150, kNavy, {}, ++number);
            Ok("DisplaySprite", {1, 10, 10});
            Ok("DisplaySprite", {2, 30, 30});
            Ok("DisplaySprite", {3, 100, 20});
            // The back buffer holds the whole composition too, so that it
            // can be compared after the window is gone.
            RedrawDisplay(vm, d, 0);
            // Moves, a step, a removal: recorded, not yet shown.
            Ok("DisplaySprite", {1, 22, 18});
            Ok("DisplaySprite", {2, 31, 30});
            Ok("RemoveSprite", {3});
            Ok("DisplaySprite", {3, 150, 90});
            seen[immediate] = m.see();
            h->Call("RemoveSprites");
            if (d->state == DISPSTATE_OPEN) Ok("CloseDisplay", {number});
        }
        EXPECT_FALSE(seen[0].empty()) << m.name;
        EXPECT_TRUE(seen[0] == seen[1]) << m.name;

    }
    vlhost::HostSetFrameSyncNoWait(false);
}

}  // namespace
