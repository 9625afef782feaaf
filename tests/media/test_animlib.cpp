// The anim library's commands, as one table of cases on a GIF, a still
// picture of 4 x 2 coloured cells and a brush of 5 x 1 cells; then the
// GetAttribute rows and the hooks other libraries reach anims through.

#include <gtest/gtest.h>

#include <functional>

#include "anim_fixture.h"
#include "display/graphicslib.h"
#include "image/imagecache.h"

namespace {

// Placeholders in the table's arguments for the fixtures' file names.
const char* const kGIF = "@gif";
const char* const kPicture = "@picture";
constexpr int32_t kBrush = 50;  // 80 x 16, five cells of 16 x 16
// Each GIF frame has its own colour, so one pixel is enough to tell which frame a command
// delivered. Entry i of both arrays belongs to frame i + 1 in the commands, which count frames
// from 1.
constexpr uint32_t kGifColours[] = {0x102030, 0x405060, 0x708090};
constexpr int32_t kGifDelays[] = {100, 200, 300};

// Every test starts with an open 64 x 48 display, the three-frame GIF, the PNG of cells and brush
// 50. No anim exists yet, so the tests are free to use numbers from 1 up.
class AnimLib : public AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        OpenCurrent(64, 48, 0);
        gif = WriteGif("three.gif", 8, 6, {kGifColours[0], kGifColours[1], kGifColours[2]},
                       {kGifDelays[0], kGifDelays[1], kGifDelays[2]});
        // 64 x 32: cells of 16 x 16, cell k (row by row) in Cell(k).
        std::vector<uint32_t> png(64 * 32);
        for (int y = 0; y < 32; y++) {
            // The cell index is row * 4 + column. Pixel (20, 20) lies in row 1, column 1 and gets
            // Cell(5); pixel (40, 20) gets Cell(6). The top byte 0xFF makes every pixel opaque.
            for (int x = 0; x < 64; x++) png[size_t(y) * 64 + size_t(x)] = 0xFF000000u | Cell((y / 16) * 4 + x / 16);
        }
        picture = WritePng("cells.png", png, 64, 32, 0);
        // The five cells lie in one row, so a cut of six 16-pixel frames in a row needs 96 pixels
        // and runs past the brush's 80. The table uses that for its ERR_BRUSHSIZE case.
        CellBrush(kBrush, 16, 16, 5, 1);
    }

    // Placeholders become the fixtures' names and the brush.
    std::vector<vltest::Value> Args(std::vector<vltest::Value> args) {
        // Only a whole argument that equals a placeholder is replaced. A placeholder inside an
        // options table would reach the command unchanged.
        for (vltest::Value& v : args) {
            if (v == vltest::Value(kGIF)) v = gif;
            if (v == vltest::Value(kPicture)) v = picture;
        }
        return args;
    }

    std::string gif, picture;
};

struct Step {
    const char* command;
    std::vector<vltest::Value> args;
    // The code the command must return. A step that names an error fails the test if the command
    // succeeds or returns a different error.
    int code = 0;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // Runs after the last step, while the case's anims and brushes still exist. Left empty, the
    // return codes are the whole test.
    std::function<void()> check = {};
};

// Frame colours of anim 1, each frame's pixel (0, 0).
std::vector<uint32_t> Frames(int32_t number) {
    std::vector<uint32_t> out;
    vlAnim* a = nullptr;
    // A freed anim that a layer still shows stays in the list with its number, so pending ones are
    // passed over and only the live holder of the number counts.
    for (vlAnim* x = FirstAnim(); x != nullptr; x = NextAnim(x)) {
        if (x->number == number && !x->pendingFree) a = x;
    }
    // An unknown number gives an empty list, which no expected frame list equals.
    if (a == nullptr) return out;
    for (int32_t i = 0; i < a->frameCount; i++) {
        // A frame without a bitmap adds the marker 0xDEAD rather than being left out, so the list
        // always has one entry per frame and later frames keep their index.
        out.push_back(a->frameBitmaps[i] != nullptr ? ReadVLPixel(a->frameBitmaps[i], 0, 0, 0) & 0xFFFFFF : 0xDEAD);
    }
    return out;
}

TEST_F(AnimLib, CommandTable) {
    const uint32_t c0 = Cell(0), c1 = Cell(1), c2 = Cell(2), c3 = Cell(3), c4 = Cell(4), c5 = Cell(5);
    const std::vector<Case> cases = {
        {"a still picture is one frame",
         {{"LoadAnim", {1, kPicture}}},
         [&] {
             EXPECT_EQ(Anim(1)->frameCount, 1);
             EXPECT_EQ(Anim(1)->width, 64);
             EXPECT_EQ(AnimPixel(1, 1, 20, 20), Cell(5));
         }},
        {"a still picture cut into a grid row by row",
         {{"LoadAnim", {1, kPicture, vltest::Table{{"width", 16}, {"height", 16}, {"frames", 6}, {"fpr", 4}}}}},
         [&] { EXPECT_EQ(Frames(1), (std::vector<uint32_t>{c0, c1, c2, c3, c4, c5})); }},
        {"loadalpha with transparency",
         {{"LoadAnim", {1, kGIF, vltest::Table{{"loadalpha", 1}, {"transparency", 0}}}, ERR_MASKNALPHA}}},
        {"frames with fromdisk",
         {{"LoadAnim", {1, kPicture, vltest::Table{{"frames", 2}, {"fromdisk", 1}}}, ERR_WRONGUSAGE}}},
        {"frames per row 0 cuts one row",
         {{"CreateAnim", {1, kBrush, 16, 16, 5, 0}}},
         [&] { EXPECT_EQ(Frames(1), (std::vector<uint32_t>{c0, c1, c2, c3, c4})); }},
        {"a grid past the brush", {{"CreateAnim", {1, kBrush, 16, 16, 6, 0}, ERR_BRUSHSIZE}}},
        {"a grid whose width wraps in 32 bits",
         {{"CreateAnim", {1, kBrush, 0x7FFFFFF8, 16, 2, 2, 32}, ERR_BRUSHSIZE}},
         [&] { EXPECT_EQ(Anim(1), nullptr); }},
        {"CopyAnim onto itself", {{"LoadAnim", {1, kGIF}}, {"CopyAnim", {1, 1}, ERR_WRONGUSAGE}}},
        {"CopyAnim replaces anim 2",
         {{"LoadAnim", {1, kGIF}}, {"CreateAnim", {2, kBrush, 16, 16, 5, 0}}, {"CopyAnim", {1, 2}}},
         [&] {
             EXPECT_EQ(Frames(2), Frames(1));
             // Anim 2 had five frames cut from the brush. Equal colours show that the frames were
             // replaced, and the delay of 200 shows that the timing came along with them.
             EXPECT_EQ(Anim(2)->frameDelays[1], kGifDelays[1]);
         }},
        {"two black frames appended",
         {{"LoadAnim", {1, kGIF}}, {"ModifyAnimFrames", {1, 2}}},
         [&] {
             EXPECT_EQ(Frames(1),
                       (std::vector<uint32_t>{kGifColours[0], kGifColours[1], kGifColours[2], 0, 0}));
             // Index 3 is the first appended frame. It is stored with -1 and does not take over
             // the 300 of the frame before it.
             EXPECT_EQ(Anim(1)->frameDelays[3], -1);
         }},
        {"two black frames before frame 1",
         {{"LoadAnim", {1, kGIF}}, {"ModifyAnimFrames", {1, 2, 1}}},
         [&] {
             // The position counts from 1 and names the frame to insert before, so the old frame 1
             // moves to index 2 and the new frames take indexes 0 and 1.
             EXPECT_EQ(Frames(1),
                       (std::vector<uint32_t>{0, 0, kGifColours[0], kGifColours[1], kGifColours[2]}));
         }},
        {"removing every frame", {{"LoadAnim", {1, kGIF}}, {"ModifyAnimFrames", {1, -3}, ERR_WRONGUSAGE}}},
        {"removing frame 3",
         {{"LoadAnim", {1, kGIF}}, {"ModifyAnimFrames", {1, -1, 3}}},
         [&] { EXPECT_EQ(Frames(1), (std::vector<uint32_t>{kGifColours[0], kGifColours[1]})); }},
        {"removing past the end",
         {{"LoadAnim", {1, kGIF}}, {"ModifyAnimFrames", {1, -2, 3}, ERR_WRONGUSAGE}}},
        {"ScaleAnim of a disk anim changes what is delivered, not the file",
         {{"LoadAnim", {1, kGIF, vltest::Table{{"fromdisk", 1}}}},
          {"ScaleAnim", {1, 20, 10}},
          {"GetAnimFrame", {5, 2, 1}},
          {"LoadAnimFrame", {6, 2, kGIF}}},
         [&] {
             // Brush 5 comes from the scaled anim and has the new size, while brush 6 is read
             // straight from the file and keeps the GIF's 8 pixels.
             EXPECT_EQ(Brush(5)->width, 20);
             EXPECT_EQ(Brush(5)->height, 10);
             EXPECT_EQ(Pixels(Brush(5))[0], kGifColours[1]);
             EXPECT_EQ(Brush(6)->width, 8);
         }},
        {"ScaleAnim to the same size does nothing",
         {{"CreateAnim", {1, kBrush, 16, 16, 5, 0}}, {"ScaleAnim", {1, 16, 16}}},
         [&] { EXPECT_EQ(Anim(1)->smoothScale, 0); }},
        {"a negative delay without an anim", {{"SetAnimFrameDelay", {9, 1, -5}, ERR_WRONGUSAGE}}},
        {"delays: a brush cut has none, a GIF frame the file's",
         {{"CreateAnim", {1, kBrush, 16, 16, 5, 0}}, {"LoadAnim", {2, kGIF}}, {"SetAnimFrameDelay", {1, 9, 5},
                                                                                  ERR_ANIMFRAME}},
         [&] {
             EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_ANIM, 1, 37, 2})[0], 0);
             EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_ANIM, 2, 37, 3})[0], kGifDelays[2]);
         }},
        {"SelectAnim of a disk anim",
         {{"LoadAnim", {1, kGIF, vltest::Table{{"fromdisk", 1}}}}, {"SelectAnim", {1, 1}, ERR_ANIMDISK}}},
        {"a plot into a selected frame changes that frame only",
         {{"LoadAnim", {1, kGIF}}, {"SelectAnim", {1, 2}}, {"Plot", {0, 0, 0xFF00FF}}, {"EndSelect", {}}},
         [&] {
             // The plot goes to (0, 0), the very pixel that Frames reads. Frames 1 and 3 are
             // compared too, so a plot that spilled into a neighbour would show.
             EXPECT_EQ(Frames(1), (std::vector<uint32_t>{kGifColours[0], 0xFF00FF, kGifColours[2]}));
         }},
        {"the last frame of a file as a brush",
         {{"LoadAnimFrame", {vltest::Nil, -1, kGIF}}, {"LoadAnimFrame", {4, 0, kGIF}, ERR_ANIMFRAME}},
         [&] {
             // The brush was made with Nil in place of a number, so it can't be looked up by one;
             // it is found as the entry after brush 50. A failed ASSERT here leaves only this
             // lambda, and the case's cleanup still runs.
             ASSERT_NE(FirstBrush()->next, nullptr);
             EXPECT_EQ(Pixels(static_cast<vlBrush*>(FirstBrush()->next))[0], kGifColours[2]);
         }},
        {"an anim frame as a brush",
         {{"LoadAnim", {1, kGIF}}, {"ConvertToBrush", {VL_OBJ_ANIM, 1, 7, 2}},
          {"ConvertToBrush", {VL_OBJ_ANIM, 1, 8, 4}, ERR_ANIMFRAME}},
         [&] { EXPECT_EQ(Pixels(Brush(7))[0], kGifColours[1]); }},
        {"an unknown anim", {{"FreeAnim", {7}, ERR_FINDANIM}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& s : c.steps) {
            const vltest::Result r = h->Call(s.command, Args(s.args));
            // A wrong code leaves the whole test, so the remaining steps and cases do not run. The
            // trace names the case, and the message names the command.
            ASSERT_EQ(r.code, s.code) << s.command << ": " << r.message;
        }
        if (c.check) c.check();
        // The cases reuse the same anim and brush numbers, so whatever one leaves behind would
        // change the next.
        FreeAllAnims(vm);
        // Called without checking the result, as are the frees below: most cases have no selection
        // open and make only some of these brushes.
        h->Call("EndSelect", {});
        for (int32_t b : {4, 5, 6, 7, 8}) h->Call("FreeBrush", {b});
        // Keeps the head of the list, brush 50, which later cases still cut from, and frees
        // whatever follows it. Going by object id also reaches brushes made without a number. The
        // loop ends only when each FreeBrush really removes its brush.
        while (FirstBrush() != nullptr && FirstBrush()->next != nullptr) {
            h->Call("FreeBrush", {ObjectIdOf(FirstBrush()->next)});
        }
    }
    EXPECT_EQ(h->Call("FreeAnim", {7}).message, "Could not find anim 7!");
}

// While the applet's objects are made: "cache" keeps the picture, a later
// "cachedload" takes it, and the frames stay ARGB words until the first
// display opens.
TEST_F(AnimLib, CachedPicturesWhilePreloading) {
    // SetUp has already opened a display, so this flag is what puts LoadAnim into its preloading
    // behaviour. It must be back at 0 before the assertions, since a failed ASSERT leaves the test
    // at once.
    AppletStartedFlag = 1;
    Ok("LoadAnim", {1, picture, vltest::Table{{"cache", "cells"}}});
    // No such file is written, so the load can succeed only from the cache. The grid options apply
    // to the cached picture as well: two frames of 16 x 16, Cell(0) and Cell(1).
    Ok("LoadAnim", {2, "missing.png", vltest::Table{{"cachedload", "cells"}, {"width", 16}, {"height", 16},
                                                     {"frames", 2}}});
    EXPECT_EQ(h->Call("LoadAnim", {3, "missing.png", vltest::Table{{"cachedload", "none"}}}).code, ERR_CACHEERROR);
    AppletStartedFlag = 0;
    ASSERT_NE(Anim(2), nullptr);
    EXPECT_EQ(Anim(2)->frameBitmaps[1], nullptr);
    ASSERT_NE(Anim(2)->frameARGB[1], nullptr);
    // Called by hand here. It turns the stored words into bitmaps and drops the words, so a frame
    // holds one form before the call and the other after it.
    EXPECT_EQ(RebuildAnimBitmaps(), 0);
    EXPECT_EQ(Anim(2)->frameARGB[1], nullptr);
    EXPECT_EQ(AnimPixel(2, 2, 0, 0), Cell(1));
    EXPECT_EQ(AnimPixel(1, 1, 40, 20), Cell(6));
}

// Width, height, frame count, mask and alpha flags; frame delays of frames
// 1 to 5, and frames 0 and 6 out of range.
TEST_F(AnimLib, GetAttributeRows) {
    // Frame f has colour f and delay f * 10, so a row that is off by one frame gives a wrong
    // number.
    const std::string five = WriteGif("five.gif", 4, 3, {1, 2, 3, 4, 5}, {10, 20, 30, 40, 50});
    // The transparent colour is that of frame 1. It gives the anim a mask but no alpha, hence 1
    // for row 16 and 0 for row 17.
    Ok("LoadAnim", {1, five, vltest::Table{{"transparency", 0x000001}}});
    auto attr = [&](int32_t a, std::vector<vltest::Value> extra = {}) {
        std::vector<vltest::Value> args{VL_OBJ_ANIM, 1, a};
        for (auto& v : extra) args.push_back(v);
        return h->Call("GetAttribute", args);
    };
    EXPECT_EQ(attr(0)[0], 4);
    EXPECT_EQ(attr(1)[0], 3);
    EXPECT_EQ(attr(11)[0], 5);
    EXPECT_EQ(attr(16)[0], 1);
    EXPECT_EQ(attr(17)[0], 0);
    for (int32_t f = 1; f <= 5; f++) EXPECT_EQ(attr(37, {f})[0], f * 10) << f;
    EXPECT_EQ(attr(37, {0}).code, ERR_ANIMFRAME);
    EXPECT_EQ(attr(37, {6}).code, ERR_ANIMFRAME);
}

// A sprite from an anim takes copies of its frames; freeing an anim a
// layer shows keeps it pending until the layer goes.
TEST_F(AnimLib, SpritesAndLayersReachAnimsThroughTheHooks) {
    Ok("LoadAnim", {1, gif});
    Ok("CreateSprite", {2, VL_OBJ_ANIM, 1});
    // FramePixel counts frames from 1, so frame 3 is compared with entry 2 of the colours.
    EXPECT_EQ(FramePixel(Sprite(2), 3, 0, 0), kGifColours[2]);
    Ok("LoadSprite", {3, gif});
    EXPECT_EQ(Sprite(3)->frameCount, 3);
    EXPECT_EQ(FramePixel(Sprite(3), 2, 0, 0), kGifColours[1]);

    vlAnimFrameImage f{};
    // Unlike the commands, the hook counts frames from 0: index 1 is the second frame, and index 3
    // is already past the end of three frames.
    ASSERT_EQ(AnimFrameHook(vm, {1, nullptr}, 1, 0, &f), 0);
    // The hook hands out the anim's own bitmap, not a copy. With owned at 0 the bitmap still
    // belongs to the anim, and the caller must not free it.
    EXPECT_EQ(f.bitmap, Anim(1)->frameBitmaps[1]);
    EXPECT_EQ(f.owned, 0);
    EXPECT_EQ(f.delay, kGifDelays[1]);
    EXPECT_EQ(AnimFrameHook(vm, {1, nullptr}, 3, 0, &f), ERR_ANIMFRAME);
}

}  // namespace
