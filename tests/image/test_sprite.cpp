// Sprite records: frames cut from brushes, loaded from pictures, taken
// from text objects and linked from other sprites; copies, flips, scales,
// freeing, and hostile sizes.

#include <cstdio>
#include <string>
#include <vector>

#include "image/objectdisplay.h"
#include "pixel/bitmapset.h"
#include "pixel/scale.h"
#include "platform/picture.h"
#include "sprite_fixture.h"

namespace {

// Runs sprite commands through the script harness and then checks the sprite records, their frames
// and masks, and in places the window's pixels. Sprites are addressed by number: a test makes a
// source such as a brush or picture, turns it into a sprite with Ok, and looks the record up again
// with Sprite. Refused commands go through Call, so that their error code can be compared. Within
// a test the steps build on each other, since later commands use, replace or delete sprites made
// earlier.
constexpr uint32_t kNavy = 0x000080, kRed = 0xFF0000;

class SpriteRecordTest : public SpriteTest {
protected:
    void TearDown() override {
        // The hook is a global that the text object test points at its own lambda, so it is
        // cleared here to keep it from reaching the next test.
        TextObjectImageHook = nullptr;
        SpriteTest::TearDown();
    }
    // Stays null in tests that open no display; only those that show sprites or read window pixels
    // need it.
    vlDisplay* d = nullptr;
};

TEST_F(SpriteRecordTest, CreateSpriteCutsFramesFromABrush) {
    CellBrush(1, 32, 32, 2, 3);  // 64 x 96
    Ok("CreateSprite", {1, VL_OBJ_BRUSH, 1, 32, 32, 5, 2, 0, 0});
    const vlSprite* s = Sprite(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frameCount, 5);
    EXPECT_EQ(s->width, 32);
    // Frames count from 1 and cells from 0, row by row: with two cells in a row, frame 5 is
    // Cell(4), the left cell of the third row. Pixel (31, 31) is a frame's last, so a cut that is
    // off by one shows up.
    for (int k = 0; k < 5; k++) EXPECT_EQ(FramePixel(s, k + 1, 31, 31), Cell(k)) << k;
    // The whole brush as one frame.
    Ok("CreateSprite", {2, VL_OBJ_BRUSH, 1});
    EXPECT_EQ(Sprite(2)->frameCount, 1);
    EXPECT_EQ(Sprite(2)->height, 96);
    EXPECT_EQ(FramePixel(Sprite(2), 1, 63, 95), Cell(5));
    // An automatic id comes back as the handle.
    const vltest::Result r = Ok("CreateSprite", {nullptr, VL_OBJ_BRUSH, 1});
    // An assertion, not an expectation, because r[0] is read next.
    ASSERT_EQ(r.values.size(), 1u);
    vlSprite* automatic = nullptr;
    ASSERT_EQ(FindSprite(r[0].id(), &automatic, 0), 0);
    EXPECT_EQ(automatic->frameCount, 1);

    // All cases aim at the unused number 3, so a refused call that still left a record behind is
    // caught right after its own case.
    struct Case {
        std::vector<vltest::Value> args;
        int expected;
    } cases[] = {
        {{3, VL_OBJ_BRUSH, 1, 32, 32, 5, 3, 0, 0}, ERR_BRUSHSIZE},  // 3 x 32 > 64
        {{3, VL_OBJ_BRUSH, 1, 32, 32}, ERR_WRONGUSAGE},
        {{3, VL_OBJ_BRUSH, 1, 32, 0, 5, 2}, ERR_WRONGUSAGE},
        {{3, VL_OBJ_BRUSH, 1, 32, 32, 2, 2, -1, 0}, ERR_NEGCOORDS},
        {{3, VL_OBJ_BRUSH, 1, 32, 32, 2, 0, 1, 0}, ERR_BRUSHSIZE},  // all in one row, one pixel over
        {{3, VL_OBJ_BRUSH, 7}, ERR_FINDBRUSH},
        {{3, VL_OBJ_BGPIC, 1}, ERR_WRONGUSAGE},
        {{3, VL_OBJ_ANIM, 1}, ERR_WRONGUSAGE},  // no anim library
        {{3, VL_OBJ_ANIM, 1, 2}, ERR_TOOMANYARGS},
        {{3, VL_OBJ_TEXTOBJECT, 1, 2}, ERR_TOOMANYARGS},
        {{3, VL_OBJ_SPRITE, 9}, ERR_FINDSPRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        vltest::Result e = h->Call("CreateSprite", std::vector<vltest::Value>(c.args));
        EXPECT_EQ(e.code, c.expected);
        EXPECT_EQ(Sprite(3), nullptr);
    }
    // A number already taken is replaced.
    Ok("CreateSprite", {1, VL_OBJ_BRUSH, 1, 16, 16, 1, 1, 0, 0});
    // Sprite 1 had five frames before, so a count of 1 shows the old record is gone.
    EXPECT_EQ(Sprite(1)->frameCount, 1);
}

TEST_F(SpriteRecordTest, LinkedSpritesBorrowTheirSourcesFrames) {
    d = OpenCurrent(100, 80, kNavy);
    CellBrush(99, 32, 32, 8, 1);
    Ok("CreateSprite", {1, VL_OBJ_BRUSH, 99, 32, 32, 4, 4, 0, 0});
    // The cut starts at x = 128, which is 4 x 32, so this sprite holds Cell(4) to Cell(7), while
    // sprite 1 holds Cell(0) to Cell(3).
    Ok("CreateSprite", {2, VL_OBJ_BRUSH, 99, 32, 32, 4, 4, 128, 0});
    Ok("CreateSprite", {3, VL_OBJ_SPRITE, 1, 2});
    const vlSprite* linked = Sprite(3);
    EXPECT_EQ(linked->frameCount, 8);
    // Frames of the sources are numbered on in link order: frame 6 lies past the four of sprite 1,
    // so it is frame 2 of sprite 2, Cell(5).
    EXPECT_EQ(FramePixel(linked, 6, 0, 0), Cell(5));  // frame 2 of the second
    Ok("CreateSprite", {4, VL_OBJ_BRUSH, 99, 16, 16, 1, 1, 0, 0});
    // Sprite 3 is itself linked and so cannot serve as a source; the next call fails because 32 x
    // 32 and 16 x 16 frames do not mix.
    EXPECT_EQ(h->Call("CreateSprite", {5, VL_OBJ_SPRITE, 3}).code, ERR_SPRITELINK);
    EXPECT_EQ(h->Call("CreateSprite", {5, VL_OBJ_SPRITE, 1, 4}).code, ERR_WRONGSPRITESIZE);

    // Copies: never onto the source's own number; a linked one links the
    // same sources.
    EXPECT_EQ(h->Call("CopySprite", {3, 3}).code, ERR_WRONGUSAGE);
    Ok("CopySprite", {3, 5});
    ASSERT_NE(Sprite(5)->links, nullptr);
    // The copy has a link array of its own, but the entries point to the same source records.
    EXPECT_NE(Sprite(5)->links, linked->links);
    EXPECT_EQ(Sprite(5)->links[1], Sprite(2));
    Ok("CopySprite", {1, 6});
    EXPECT_EQ(FramePixel(Sprite(6), 4, 0, 0), Cell(3));
    // A sprite with its own frames is copied in depth, unlike a linked one.
    EXPECT_NE(Sprite(6)->bitmaps[0], Sprite(1)->bitmaps[0]);

    // Linked either way: no flip, no scale.
    for (int n : {1, 2, 3}) {
        EXPECT_EQ(h->Call("FlipSprite", {n, 0}).code, ERR_MODIFYSPRITE2) << n;
        EXPECT_EQ(h->Call("ScaleSprite", {n, 10, 10}).code, ERR_MODIFYSPRITE2) << n;
    }

    // Freeing a source deletes every sprite linked to it and takes them off
    // every screen, also a second display's.
    Ok("DisplaySprite", {3, 0, 0, 6});
    // Opening makes the new display current, so sprite 5 appears there while sprite 3 stays on the
    // first one.
    vlDisplay* second = OpenCurrent(100, 80, kNavy, {}, 2);
    Ok("DisplaySprite", {5, 10, 10});
    EXPECT_EQ(WindowPixel(second, 20, 20), Cell(0));
    // Both linked sprites use sprite 2 and go with it; sprite 1, their other source, remains. The
    // pointer held in linked is dead from here on.
    Ok("FreeSprite", {2});
    EXPECT_EQ(Sprite(3), nullptr);
    EXPECT_EQ(Sprite(5), nullptr);
    EXPECT_NE(Sprite(1), nullptr);
    EXPECT_EQ(CountScreenSprites(second->bgpic), 0);
    EXPECT_EQ(CountScreenSprites(d->bgpic), 0);
    EXPECT_EQ(WindowPixel(second, 20, 20), kNavy);
    EXPECT_EQ(WindowPixel(d, 5, 5), kNavy);
    // A copy onto one of the copied sprite's own sources: replacing it
    // deletes the copied sprite, which is then not found.
    Ok("CreateSprite", {7, VL_OBJ_SPRITE, 1, 6});
    EXPECT_EQ(h->Call("CopySprite", {7, 6}).code, ERR_FINDSPRITE);
    EXPECT_EQ(Sprite(7), nullptr);
    EXPECT_EQ(Sprite(6), nullptr);
}

TEST_F(SpriteRecordTest, FlipAndScaleAsTheEngineDoes) {
    d = OpenCurrent(100, 80, kNavy);
    Ok("CreateBrush", {1, 6, 4, 0});
    vlBrush* b = BrushTest::Brush(1);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 6; x++) WriteVLPixel(b->bitmap, x, y, Pattern(x, y), 0);
    }
    // Making one of the pattern's colours transparent gives the sprite a mask, so the mask
    // comparisons below have something to read.
    Ok("SetBrushTransparency", {1, int(Pattern(1, 0))});
    Ok("CreateSprite", {1, VL_OBJ_BRUSH, 1});
    for (int direction : {0, 1}) {
        SCOPED_TRACE(direction);
        vlBitMap* bitmap = nullptr;
        vlPlane* mask = nullptr;
        // The expected result comes from applying the engine's own functions to the brush's bitmap
        // and mask, which the test then has to free itself.
        ASSERT_EQ(CopyBitmapSet(b->bitmap, b->mask, nullptr, 0, 0, 6, 4, 0, &bitmap, &mask, nullptr), 0);
        ASSERT_EQ(FlipBitmap(bitmap, mask, nullptr, 6, 4, direction), 0);
        // A fresh copy replaces sprite 2 in each round, so the second flip does not start from the
        // result of the first.
        Ok("CopySprite", {1, 2});
        Ok("FlipSprite", {2, direction});
        const vlSprite* s = Sprite(2);
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 6; x++) {
                EXPECT_EQ(FramePixel(s, 1, x, y), ReadVLPixel(bitmap, x, y, 0));
                EXPECT_EQ(Bit(s->masks[0], x, y), Bit(mask, x, y));
            }
        }
        FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
    }
    // Scaling: every frame as the engine scales it; its own size changes
    // nothing.
    const vlBitMap* before = Sprite(1)->bitmaps[0];
    Ok("ScaleSprite", {1, 6, 4});
    // The same pointer proves that the frame was not even reallocated.
    EXPECT_EQ(Sprite(1)->bitmaps[0], before);
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    // 250% of 6 x 4 is 15 x 10; the command below gets only the width and derives the height from
    // the aspect ratio.
    ASSERT_EQ(ScaleBitmapSet(b->bitmap, b->mask, nullptr, 0, 0, nullptr, 6, 4, 15, 10, 0, &bitmap, &mask, nullptr), 0);
    Ok("ScaleSprite", {1, "250%", VL_KEEPASPRAT});
    const vlSprite* s = Sprite(1);
    ASSERT_EQ(s->width, 15);
    ASSERT_EQ(s->height, 10);
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 15; x++) {
            EXPECT_EQ(FramePixel(s, 1, x, y), ReadVLPixel(bitmap, x, y, 0));
            EXPECT_EQ(Bit(s->masks[0], x, y), Bit(mask, x, y));
        }
    }
    FreeVLBitMap(bitmap);
    FreeMaskBitMap(mask);
    // A shown sprite cannot change, also when it is locked; a locked one
    // that is not shown is refused by its lock.
    Ok("DisplaySprite", {1, 0, 0});
    Sprite(1)->lockCount = 1;
    EXPECT_EQ(h->Call("FlipSprite", {1, 0}).code, ERR_MODIFYSPRITE);
    EXPECT_EQ(h->Call("ScaleSprite", {1, 3, 3}).code, ERR_MODIFYSPRITE);
    Sprite(2)->lockCount = 1;
    EXPECT_EQ(h->Call("FlipSprite", {2, 0}).code, ERR_LOCKEDOBJ);
    EXPECT_EQ(h->Call("FreeSprite", {2}).code, ERR_LOCKEDOBJ);
    Sprite(1)->lockCount = Sprite(2)->lockCount = 0;
}

TEST_F(SpriteRecordTest, LoadSpriteFromAPicture) {
    d = OpenCurrent(100, 80, kNavy);
    // 4 x 2: red, green, blue, red / white, red, black, red.
    const std::vector<uint32_t> argb = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFF0000u,
                                        0xFFFFFFFFu, 0xFFFF0000u, 0xFF000000u, 0xFFFF0000u};
    const std::string path = WritePng("cells.png", argb, 4, 2, 0);
    // A number is the transparent colour.
    Ok("LoadSprite", {1, path, kRed});
    const vlSprite* s = Sprite(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->transparentColour, int32_t(kRed));
    ASSERT_NE(s->masks[0], nullptr);
    // A set mask bit means visible: the red pixels at (0, 0) and (1, 1) are clear, the green one
    // at (1, 0) is set.
    EXPECT_FALSE(Bit(s->masks[0], 0, 0));
    EXPECT_TRUE(Bit(s->masks[0], 1, 0));
    EXPECT_FALSE(Bit(s->masks[0], 1, 1));
    // A grid: 2 x 2 frames, two in a row.
    Ok("LoadSprite", {2, path, vltest::Table{{"width", 2}, {"height", 2}, {"frames", 2}, {"fpr", 2}}});
    EXPECT_EQ(Sprite(2)->frameCount, 2);
    // Frame 2 begins at x = 2 of the picture, where blue stands above black.
    EXPECT_EQ(FramePixel(Sprite(2), 2, 0, 0), 0x0000FFu);
    EXPECT_EQ(FramePixel(Sprite(2), 2, 0, 1), 0x000000u);
    EXPECT_EQ(h->Call("LoadSprite", {3, path, vltest::Table{{"loadalpha", 1}, {"transparency", 0}}}).code,
              ERR_MASKNALPHA);
    // A truncated file leaves no record.
    {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        std::vector<char> bytes(4096);
        // Shrinks the buffer to what was read, so that half of it is half of the file.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
        std::FILE* out = std::fopen((temp.path() + "/cut.png").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size() / 2, out);
        std::fclose(out);
    }
    EXPECT_NE(h->Call("LoadSprite", {3, temp.path() + "/cut.png"}).code, 0);
    EXPECT_EQ(Sprite(3), nullptr);
}

TEST_F(SpriteRecordTest, ATextObjectGivesOneFrameOfItsImage) {
    // Static, so that the lambda can use it without a capture.
    static vlBitMap* image = nullptr;
    image = PatternBitmap(7, 3);
    TextObjectImageHook = [](vlState*, vlObjectId id, int, vlTextObjectImage* out) {
        // The cast gives both returns the type int, which the lambda's deduced return type
        // requires.
        if (id.number != 4) return int(ERR_FINDTEXTOBJECT);
        *out = {image, nullptr, nullptr, 7, 3, nullptr};
        return 0;
    };
    Ok("CreateSprite", {2, VL_OBJ_TEXTOBJECT, 4});
    const vlSprite* s = Sprite(2);
    ASSERT_EQ(s->frameCount, 1);
    ASSERT_EQ(s->width, 7);
    // The frame must be a copy, not the bitmap the hook handed out.
    EXPECT_NE(s->bitmaps[0], image);
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 7; x++) EXPECT_EQ(FramePixel(s, 1, x, y), Pattern(x, y));
    }
    EXPECT_EQ(h->Call("CreateSprite", {3, VL_OBJ_TEXTOBJECT, 5}).code, ERR_FINDTEXTOBJECT);
}

TEST_F(SpriteRecordTest, HostileSizesLeaveNoRecord) {
    Ok("CreateBrush", {1, 1, 1, kRed});
    // With 0 frames in a row all 100000 lie side by side, and with 1 they are stacked, so width
    // and height are each overrun on a 1 x 1 brush.
    EXPECT_EQ(h->Call("CreateSprite", {1, VL_OBJ_BRUSH, 1, 1, 1, 100000, 0, 0, 0}).code, ERR_BRUSHSIZE);
    EXPECT_EQ(h->Call("CreateSprite", {1, VL_OBJ_BRUSH, 1, 1, 1, 100000, 1, 0, 0}).code, ERR_BRUSHSIZE);
    EXPECT_EQ(FirstSprite(), nullptr);
    Ok("CreateBrush", {2, 65536, 2, kRed});
    Ok("CreateSprite", {2, VL_OBJ_BRUSH, 2});
    // The result would be 655360 x 20; the refusal must leave the old size in the record.
    EXPECT_EQ(h->Call("ScaleSprite", {2, "1000%", "1000%"}).code, ERR_MEM);
    EXPECT_EQ(Sprite(2)->width, 65536);
    EXPECT_EQ(Sprite(2)->height, 2);
}

}  // namespace
