// Making BGPics: from files with fills behind their transparent parts, plain
// colours, textures, gradients and brushes; BGPics back to brushes; and
// ScaleBGPic, which draws re-renderable pictures again at the new size.

#include <cstdio>
#include <string>
#include <vector>

#include "image/brush_fixture.h"
#include "image/fill.h"
#include "plugins/imagehandle.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;

class BGPicMakeTest : public BrushTest {
protected:
    void TearDown() override {
        AppletStartedFlag = 0;
        BrushTest::TearDown();
    }

    static vlBGPic* BGPic(int32_t number) {
        vlBGPic* b = nullptr;
        FindBGPic(nullptr, {number, nullptr}, &b, 0);
        return b;
    }

    // The second set's pixels as 0xRRGGBB, row by row.
    static std::vector<uint32_t> Pixels(const vlBGPic* b) {
        uint32_t* p = ReadBitMapARGB(b->second.bitmap, b->secondWidth, b->secondHeight);
        std::vector<uint32_t> out(p, p + size_t(b->secondWidth) * size_t(b->secondHeight));
        FreeMemory(p);
        for (uint32_t& v : out) v &= 0xFFFFFFu;
        return out;
    }
    static uint32_t PixelAt(const vlBGPic* b, int32_t x, int32_t y) {
        return Pixels(b)[size_t(y) * size_t(b->secondWidth) + size_t(x)];
    }
};

TEST_F(BGPicMakeTest, CreateBGPic) {
    EXPECT_EQ(h->Call("CreateBGPic", {1, 0, 100}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("CreateBGPic", {1, 100, -1}).code, ERR_WRONGUSAGE);
    const vltest::Result r = Ok("CreateBGPic", {Nil, 6, 4, 0x112233});
    ASSERT_EQ(r.values.size(), 1u);
    Ok("CreateBGPic", {1, 3, 2});
    vlBGPic* b = BGPic(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, VL_BGPIC_RASTER);
    EXPECT_EQ(b->fill.fillOnly, 1);
    EXPECT_EQ(b->fill.style, FILLCOLOR);
    EXPECT_EQ(Pixels(b), std::vector<uint32_t>(6, 0u));
    // An explicit id replaces the BGPic of that id.
    Ok("CreateBGPic", {1, 2, 2, 0xFF0000});
    EXPECT_EQ(Pixels(BGPic(1)), std::vector<uint32_t>(4, 0xFF0000u));
}

TEST_F(BGPicMakeTest, GradientsAndTheirErrors) {
    // Style 1 with a colour list: LINEAR at 90 degrees from the list, the
    // start and end colours unused.
    Ok("CreateGradientBGPic", {1, 1, 0x00FF00, 0x00FF00, 300, 100, 0, Table{{"colors", List{0xFF0000, 0, 0x0000FF, 1}}}});
    vlBGPic* b = BGPic(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, VL_BGPIC_RERENDERABLE);
    EXPECT_EQ(b->fill.style, FILLGRADIENT);
    EXPECT_EQ(b->fill.gradient.type, LINEAR);
    EXPECT_EQ(b->fill.gradient.angle, 90);
    EXPECT_EQ(PixelAt(b, 0, 50), 0xFF0000u);
    EXPECT_GE(PixelAt(b, 299, 50), 0x0000FEu);
    EXPECT_LE(PixelAt(b, 299, 50), 0x0000FFu);
    // The picture is the gradient drawn at its size.
    vlBitMap* expected = AllocVLBitMapPlain(300, 100);
    DrawGradient(expected, 0, 0, 300, 100, &b->fill.gradient);
    uint32_t* p = ReadBitMapARGB(expected, 300, 100);
    std::vector<uint32_t> want(p, p + 300 * 100);
    for (uint32_t& v : want) v &= 0xFFFFFFu;
    FreeMemory(p);
    FreeVLBitMap(expected);
    EXPECT_EQ(Pixels(b), want);

    List many;
    for (int i = 0; i < 65; i++) {
        many.fields.push_back({2 * i, 0xFF0000});
        many.fields.push_back({2 * i + 1, i / 64.0});
    }
    struct Case {
        std::vector<vltest::Value> args;
        int code;
    };
    const Case cases[] = {
        {{2, 2, 0, 0xFF, 10, 10, 0, Table{{"colors", List{0xFF0000, 0}}}}, ERR_WRONGUSAGE},
        {{2, 2, 0, 0xFF, 10, 10, 0, Table{{"colors", many}}}, ERR_INTERNAL},
        {{2, RADIAL, 0, 0xFF, 10, 10, 0, Table{{"centerx", 1.5}}}, ERR_WRONGUSAGE},
        {{2, 2, 0, 0xFF, 0, 10}, ERR_BADDIMENSIONS},
        // No current BGPic: the size defaults to 0.
        {{2, 2, 0, 0xFF}, ERR_BADDIMENSIONS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h->Call("CreateGradientBGPic", std::vector<vltest::Value>(c.args)).code, c.code);
        EXPECT_EQ(BGPic(2), nullptr);
    }
    // The rainbow form is the same command.
    Ok("CreateRainbowBGPic", {3, CONICAL, 0xFF0000, 0x0000FF, 16, 16, 45, Table{{"centerx", 0.25}}});
    EXPECT_EQ(BGPic(3)->fill.gradient.centerX, 0.25);
}

TEST_F(BGPicMakeTest, ScaleBGPic) {
    // A gradient scaled to twice its size is drawn again at that size.
    Ok("CreateGradientBGPic", {1, LINEAR, 0xFF0000, 0x0000FF, 50, 20, 30});
    Ok("CreateGradientBGPic", {2, LINEAR, 0xFF0000, 0x0000FF, 100, 40, 30});
    Ok("ScaleBGPic", {1, 100, 40});
    EXPECT_EQ(BGPic(1)->secondWidth, 100);
    EXPECT_EQ(BGPic(1)->displayedHeight, 40);
    EXPECT_EQ(Pixels(BGPic(1)), Pixels(BGPic(2)));

    // "50%" and KEEPASPRAT halve it.
    Ok("CreateBGPic", {3, 40, 20, 0x00FF00});
    Ok("ScaleBGPic", {3, "50%", VL_KEEPASPRAT});
    EXPECT_EQ(BGPic(3)->secondWidth, 20);
    EXPECT_EQ(BGPic(3)->secondHeight, 10);
    EXPECT_EQ(Pixels(BGPic(3)), std::vector<uint32_t>(200, 0x00FF00u));
    // Its own size changes nothing.
    vlBitMap* before = BGPic(3)->second.bitmap;
    EXPECT_TRUE(Ok("ScaleBGPic", {3, 20, 10}).values.empty());
    EXPECT_EQ(BGPic(3)->second.bitmap, before);
    EXPECT_EQ(h->Call("ScaleBGPic", {3, VL_KEEPASPRAT, VL_KEEPASPRAT}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("ScaleBGPic", {9, 10, 10}).code, ERR_FINDBGPIC);
    BGPic(3)->lockCount = 1;
    EXPECT_EQ(h->Call("ScaleBGPic", {3, 10, 10}).code, ERR_LOCKEDOBJ);
    BGPic(3)->lockCount = 0;

    // One a display shows is refused.
    Ok("CreateDisplay", {1, Table{{"bgpic", 3}}});
    EXPECT_EQ(h->Call("ScaleBGPic", {3, 10, 10}).code, ERR_SCALEBGPIC);
    EXPECT_EQ(BGPic(3)->secondWidth, 20);
}

TEST_F(BGPicMakeTest, LoadBGPicWithFills) {
    // Left pixel opaque red, right pixel transparent.
    const std::string png = WritePng("a.png", {0xFFFF0000u, 0x00000000u, 0x80FFFFFFu, 0xFFFF0000u}, 2, 2, 1);
    Ok("LoadBGPic", {1, png, Table{{"loadalpha", 1}}});
    vlBGPic* plain = BGPic(1);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain->second.alpha, nullptr);
    EXPECT_EQ(plain->kind, VL_BGPIC_RASTER);

    // FILLCOLOR: the picture blended over the colour, opaque.
    Ok("LoadBGPic", {2, png, Table{{"loadalpha", 1}, {"fillstyle", FILLCOLOR}, {"fillcolor", 0x0000FF}}});
    vlBGPic* filled = BGPic(2);
    EXPECT_EQ(filled->second.alpha, nullptr);
    EXPECT_EQ(filled->second.mask, nullptr);
    EXPECT_EQ(PixelAt(filled, 0, 0), 0xFF0000u);
    EXPECT_EQ(PixelAt(filled, 1, 0), 0x0000FFu);
    const uint32_t half = PixelAt(filled, 0, 1);
    EXPECT_NEAR(int(half >> 16), 128, 2);
    EXPECT_NEAR(int(half & 0xFF), 255, 1);

    // FILLTEXTURE: the brush tiled at its own size behind the picture.
    const std::string keyed = WritePng("k.png", std::vector<uint32_t>(16, 0xFF00FF00u), 4, 4, 0);
    Ok("CreateBrush", {5, 2, 2, 0xFFFF00});
    Ok("WriteBrushPixel", {5, 1, 1, 0x00FFFF});
    Ok("LoadBGPic", {3, keyed, Table{{"transparency", 0x00FF00}, {"fillstyle", FILLTEXTURE}, {"texturebrush", 5}}});
    vlBGPic* tiled = BGPic(3);
    EXPECT_EQ(tiled->second.mask, nullptr);
    EXPECT_NE(tiled->fill.textureBitmap, nullptr);
    EXPECT_EQ(PixelAt(tiled, 0, 0), 0xFFFF00u);
    EXPECT_EQ(PixelAt(tiled, 3, 3), 0x00FFFFu);
    EXPECT_EQ(PixelAt(tiled, 2, 1), 0xFFFF00u);

    struct Case {
        std::vector<vltest::Value> args;
        int code;
    };
    const Case cases[] = {
        {{4, png, Table{{"fillstyle", 4}}}, ERR_WRONGUSAGE},
        {{4, png, Table{{"loadalpha", 1}, {"transparency", 0}}}, ERR_MASKNALPHA},
        {{4, png, Table{{"loadalpha", 1}, {"fillstyle", FILLTEXTURE}, {"texturebrush", 77}}}, ERR_FINDBRUSH},
        {{4, png, 0, List{0xFF0000, "red"}}, ERR_NUMTABLEARG},
        {{4, temp.path() + "/missing.png"}, ERR_READFILE},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h->Call("LoadBGPic", std::vector<vltest::Value>(c.args));
        EXPECT_EQ(r.code, c.code) << r.message;
        EXPECT_EQ(BGPic(4), nullptr);
    }
    // The palette form: the third argument is not read.
    Ok("LoadBGPic", {4, png, "ignored", List{0xFF0000, 0x00FF00, -1}});
    EXPECT_NE(BGPic(4), nullptr);

    // While the applet's objects are made, the bitmaps wait for the first
    // display.
    AppletStartedFlag = 1;
    Ok("LoadBGPic", {6, png, Table{{"loadalpha", 1}, {"fillstyle", FILLCOLOR}, {"fillcolor", 0x0000FF}}});
    AppletStartedFlag = 0;
    vlBGPic* waiting = BGPic(6);
    EXPECT_EQ(waiting->second.bitmap, nullptr);
    EXPECT_NE(waiting->source, nullptr);
    ASSERT_EQ(RerenderSourcedBGPics(vm), 0);
    EXPECT_EQ(Pixels(waiting), Pixels(BGPic(2)));
}

TEST_F(BGPicMakeTest, TexturesAndBrushes) {
    Ok("CreateBrush", {1, 2, 1, 0xFF0000});
    Ok("WriteBrushPixel", {1, 1, 0, 0x0000FF});
    Ok("CreateTexturedBGPic", {1, 1, 5, 2, 1, 0});
    vlBGPic* b = BGPic(1);
    EXPECT_EQ(b->kind, VL_BGPIC_RERENDERABLE);
    EXPECT_EQ(b->fill.fillOnly, 1);
    EXPECT_EQ(Pixels(b), (std::vector<uint32_t>{0x0000FF, 0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000,
                                                 0x0000FF, 0xFF0000, 0x0000FF}));
    // Drawn again from its own texture copy when scaled, also after the
    // brush is gone.
    Ok("FreeBrush", {1});
    Ok("ScaleBGPic", {1, 3, 1});
    EXPECT_EQ(Pixels(BGPic(1)), (std::vector<uint32_t>{0x0000FF, 0xFF0000, 0x0000FF}));
    EXPECT_EQ(h->Call("CreateTexturedBGPic", {2, 1, 4, 4}).code, ERR_FINDBRUSH);
    EXPECT_EQ(h->Call("CreateTexturedBGPic", {2, 1, 0, 4}).code, ERR_BADDIMENSIONS);

    // Brush -> BGPic -> brush keeps pixels, mask and key colour.
    const std::string png = WritePng("m.png", {0xFF00FF00u, 0xFF123456u, 0xFF00FF00u, 0xFFABCDEFu}, 2, 2, 0);
    Ok("LoadBrush", {2, png, 0x00FF00});
    Ok("BrushToBGPic", {2, 5});
    vlBGPic* fromBrush = BGPic(5);
    ASSERT_NE(fromBrush, nullptr);
    EXPECT_NE(fromBrush->second.mask, nullptr);
    EXPECT_EQ(fromBrush->keyColor, 0x00FF00);
    const vltest::Result r = Ok("BGPicToBrush", {5, Nil});
    ASSERT_EQ(r.values.size(), 1u);
    Ok("BGPicToBrush", {5, 3});
    EXPECT_EQ(BrushTest::Pixels(Brush(3)), BrushTest::Pixels(Brush(2)));
    EXPECT_EQ(Brush(3)->keyColor, 0x00FF00u);
    EXPECT_EQ(Ok("ReadBrushPixel", {3, 0, 0})[1], 0);
    EXPECT_EQ(Ok("ReadBrushPixel", {3, 1, 0})[1], 1);
    EXPECT_EQ(h->Call("BrushToBGPic", {9, 6}).code, ERR_FINDBRUSH);
    EXPECT_EQ(h->Call("BGPicToBrush", {9, 6}).code, ERR_FINDBGPIC);
}

// Vector images from the test image plug-in: 10 x 5 units, rendered at any
// size (pixel = x << 12 | y).
class VectorBGPicTest : public BGPicMakeTest {
protected:
    void SetUp() override {
        BGPicMakeTest::SetUp();
        vec = LoadVectorImagePlugins(temp.path());
    }
    void TearDown() override {
        FreeAllBGPics(vm);
        FreeAllBrushes(vm);
        FreePlugins();
        BGPicMakeTest::TearDown();
    }
    std::string vec;
};

TEST_F(VectorBGPicTest, VectorBGPicsAreDrawnAgain) {
    Ok("LoadBGPic", {1, vec});
    vlBGPic* b = BGPic(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, VL_BGPIC_RERENDERABLE);
    EXPECT_NE(b->source, nullptr);
    EXPECT_EQ(b->secondWidth, 10);
    // At its own size it converts to a vector brush sharing the source.
    Ok("BGPicToBrush", {1, 1});
    EXPECT_EQ(Brush(1)->imageType, VL_BRUSH_VECTOR);
    EXPECT_EQ(Brush(1)->source, b->source);
    // Four times its size stays sharp: rendered again, not enlarged.
    Ok("ScaleBGPic", {1, 40, 20});
    EXPECT_EQ(PixelAt(b, 39, 19), 39u << 12 | 19u);
    EXPECT_EQ(PixelAt(b, 1, 0), 1u << 12);
    EXPECT_EQ(h->Call("BGPicToBrush", {1, 2}).code, ERR_TFVBGPICBRUSH);
    // And back: the vector brush gives a re-renderable BGPic.
    Ok("BrushToBGPic", {1, 2});
    EXPECT_EQ(BGPic(2)->kind, VL_BGPIC_RERENDERABLE);
    EXPECT_EQ(BGPic(2)->source, Brush(1)->source);
    Ok("LoadBrush", {3, vec, Table{{"scalewidth", 20}, {"scaleheight", 10}}});
    EXPECT_EQ(h->Call("BrushToBGPic", {3, 4}).code, ERR_TFVBRUSHBGPIC);
}

}  // namespace
