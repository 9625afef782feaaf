// Brushes from files and other objects: LoadBrush's options, preloading
// with the image cache, conversions, copies, borders and shadows, pixel
// tables, the screen, and colour replacement.

#include <cstdio>
#include <cstdlib>

#include "image/brush_fixture.h"
#include "pixel/stretch.h"
#include "plugins/imagehandle.h"
#include "support/deadline.h"
#include "support/peakmemory.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;

// An 8 x 6 picture: colour from the position, alpha 40 x column.
std::vector<uint32_t> Picture() {
    std::vector<uint32_t> p(48);
    for (uint32_t y = 0; y < 6; y++) {
        for (uint32_t x = 0; x < 8; x++) p[y * 8 + x] = (x * 30) << 24 | (x * 16) << 16 | (y * 32) << 8 | 0x40;
    }
    return p;
}

class BrushLoadTest : public BrushTest {
protected:
    void SetUp() override {
        BrushTest::SetUp();
        png = WritePng("pic.png", Picture(), 8, 6, 1);
    }
    void TearDown() override {
        AppletStartedFlag = 0;
        BrushTest::TearDown();
    }

    // Runs ImageMagick's convert with the arguments; the output's path.
    std::string Convert(const std::string& args, const std::string& name) {
        const std::string path = temp.path() + "/" + name;
        const std::string command = "convert " + args + " " + path + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    std::string png;
};

TEST_F(BrushLoadTest, LoadBrushOptions) {
    // Whole picture with its alpha channel.
    Ok("LoadBrush", {1, png, Table{{"loadalpha", 1}}});
    vlBrush* b = Brush(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 8);
    EXPECT_EQ(b->height, 6);
    EXPECT_EQ(b->source, nullptr);
    EXPECT_EQ(b->keyColor, 0xFFFFFFFFu);
    std::vector<uint32_t> expected = Picture();
    for (uint32_t& p : expected) p &= 0xFFFFFF;
    EXPECT_EQ(Pixels(b), expected);
    EXPECT_EQ(AlphaAt(b, 5, 3), 150);

    struct Case {
        const char* name;
        vltest::Value options;
        int code;
        int32_t width, height;
    } cases[] = {
        {"loadalpha with transparency", Table{{"loadalpha", 1}, {"transparency", 0xFF0000}}, ERR_MASKNALPHA, 0, 0},
        {"globalalpha with transparency", Table{{"globalalpha", 10}, {"transparency", 0}}, ERR_MASKNALPHA, 0, 0},
        {"x at the width", Table{{"x", 8}}, ERR_COORDSRANGE, 0, 0},
        {"y at the height", Table{{"y", 6}}, ERR_COORDSRANGE, 0, 0},
        {"negative x", Table{{"x", -1}}, ERR_NEGCOORDS, 0, 0},
        {"width past the edge", Table{{"x", 5}, {"width", 10}, {"height", 2}}, 0, 3, 2},
        {"to the edges", Table{{"x", 2}, {"y", 1}}, 0, 6, 5},
        {"half width", Table{{"scalewidth", "50%"}}, 0, 4, 6},
        {"scaled both ways", Table{{"scalewidth", 16}, {"scaleheight", "200%"}}, 0, 16, 12},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h->Call("LoadBrush", {2, png, c.options});
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.message;
        if (c.code != 0) {
            // The id was freed before the load.
            EXPECT_EQ(Brush(2), nullptr) << c.name;
            continue;
        }
        ASSERT_NE(Brush(2), nullptr) << c.name;
        EXPECT_EQ(Brush(2)->width, c.width) << c.name;
        EXPECT_EQ(Brush(2)->height, c.height) << c.name;
        EXPECT_EQ(Brush(2)->sourceRowLength, c.width) << c.name;
    }
    // The part kept.
    Ok("LoadBrush", {2, png, Table{{"x", 5}, {"y", 4}}});
    EXPECT_EQ(Ok("ReadBrushPixel", {2, 1, 1})[0], double(expected[5 * 8 + 6]));

    // Global alpha: clamped, applied over the loaded plane or as a new one.
    Ok("LoadBrush", {3, png, Table{{"globalalpha", 300}}});
    EXPECT_EQ(AlphaAt(Brush(3), 0, 0), 255);
    Ok("LoadBrush", {3, png, Table{{"globalalpha", -5}}});
    EXPECT_EQ(AlphaAt(Brush(3), 7, 5), 0);
    Ok("LoadBrush", {3, png, Table{{"globalalpha", 128}, {"loadalpha", 1}}});
    EXPECT_EQ(AlphaAt(Brush(3), 5, 0), 150 * 128 / 255);

    // A failed load with an explicit id leaves the id free.
    const vltest::Result r = h->Call("LoadBrush", {1, temp.path() + "/missing.png"});
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(Brush(1), nullptr);
    // A transparency as the third argument.
    Ok("LoadBrush", {4, png, int(expected[9])});
    EXPECT_EQ(Brush(4)->keyColor, expected[9]);
    EXPECT_EQ(Ok("ReadBrushPixel", {4, 1, 1})[1], 0);
    EXPECT_EQ(Ok("ReadBrushPixel", {4, 2, 1})[1], 1);
    // An automatic id returns the handle.
    EXPECT_NE(Ok("LoadBrush", {Nil, png})[0].id().handle, nullptr);
}

TEST_F(BrushLoadTest, KeyColoursAndPalettes) {
    // A palette picture with a transparent colour: with the five-argument
    // form asking for a free key colour, the file's key becomes the
    // brush's and its pixels are hidden.
    const std::string gif = Convert("-size 4x2 xc:red -fill blue -draw \"point 1,0\" -transparent blue", "key.gif");
    Ok("LoadBrush", {1, gif, -1, -1, 1});
    vlBrush* b = Brush(1);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->keyColor, 0xFFFFFFFFu);
    ASSERT_NE(b->mask, nullptr);
    EXPECT_EQ(Ok("ReadBrushPixel", {1, 1, 0})[1], 0);
    EXPECT_EQ(Ok("ReadBrushPixel", {1, 0, 0})[1], 1);
    EXPECT_EQ(Ok("ReadBrushPixel", {1, 0, 0})[0], 0xFF0000);
    // With four arguments the palette parameters are not read.
    Ok("LoadBrush", {2, gif, -1, -1});
    EXPECT_EQ(Brush(2)->mask, nullptr);

    // A one-plane picture: pen 1 takes the given colour, pen 0 is the key.
    const std::string bw = temp.path() + "/bw.iff";
    {
        // FORM ILBM of 3 x 1, one plane, black and white, pens 0 0 1.
        static const uint8_t kIlbm[] = {
            'F', 'O', 'R', 'M', 0, 0, 0, 56, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D', 0, 0, 0, 20, 0, 3, 0, 1,
            0,   0,   0,   0,   1, 0, 0, 0,  0,   0,   1,   1,   0,   3,   0,   1,   'C', 'M', 'A', 'P', 0, 0,
            0,   6,   0,   0,   0, 255, 255, 255, 'B', 'O', 'D', 'Y', 0, 0, 0, 2, 0x20, 0};
        FILE* f = std::fopen(bw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(kIlbm, 1, sizeof(kIlbm), f);
        std::fclose(f);
    }
    Ok("LoadBrush", {3, bw, -1, 0x00FF00, 0});
    EXPECT_EQ(Ok("ReadBrushPixel", {3, 2, 0})[0], 0x00FF00);
    EXPECT_EQ(Ok("ReadBrushPixel", {3, 2, 0})[1], 1);
    EXPECT_EQ(Ok("ReadBrushPixel", {3, 0, 0})[1], 0);
}

// A picture of several megabytes gives its pages back while its rows
// become the brush (so that one at the pixel limit is held once): every
// pixel, mask bit and alpha byte still comes from the picture, for the
// whole picture and for a part read where it lies.
TEST_F(BrushLoadTest, LargePicturesSpentIntoTheirBrushKeepEveryPixel) {
    constexpr int32_t kW = 1200, kH = 1000;
    constexpr uint32_t kKey = 0x123456;
    auto at = [](int32_t x, int32_t y) -> uint32_t {
        if ((x + y) % 5 == 0) return 0xFF000000u | kKey;
        return uint32_t((x + y) & 255) << 24 | uint32_t(x * 7 + y) << 8 | uint32_t(y * 3);
    };
    std::vector<uint32_t> picture(size_t(kW) * size_t(kH));
    for (int32_t y = 0; y < kH; y++) {
        for (int32_t x = 0; x < kW; x++) picture[size_t(y) * kW + size_t(x)] = at(x, y);
    }
    const std::string big = WritePng("big.png", picture, kW, kH, 1);
    const struct {
        const char* name;
        Table options;
        int32_t x, y, width, height;
    } cases[] = {
        {"whole, keyed", Table{{"transparency", kKey}}, 0, 0, kW, kH},
        {"a part, keyed", Table{{"x", 100}, {"y", 200}, {"width", 700}, {"height", 600}, {"transparency", kKey}}, 100,
         200, 700, 600},
        {"a part with alpha", Table{{"x", 33}, {"y", 1}, {"loadalpha", 1}}, 33, 1, kW - 33, kH - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ok("LoadBrush", {1, big, c.options});
        const vlBrush* b = Brush(1);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->width, c.width);
        ASSERT_EQ(b->height, c.height);
        const std::vector<uint32_t> pixels = Pixels(b);
        int wrong = 0;
        for (int32_t y = 0; y < c.height; y++) {
            for (int32_t x = 0; x < c.width; x++) {
                const uint32_t want = at(c.x + x, c.y + y);
                bool ok = pixels[size_t(y) * size_t(c.width) + size_t(x)] == (want & 0xFFFFFF);
                if (b->mask != nullptr) {
                    const uint8_t byte = b->mask->memory[size_t(y) * size_t(b->mask->bytesPerRow) + size_t(x) / 8];
                    ok = ok && ((byte >> (7 - x % 8)) & 1) == ((want & 0xFFFFFF) != kKey ? 1 : 0);
                }
                if (b->alpha != nullptr) ok = ok && AlphaAt(b, x, y) == want >> 24;
                wrong += ok ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(b->mask != nullptr, !c.options["transparency"].IsNil());
    }
}

TEST_F(BrushLoadTest, PreloadedBrushesWaitForTheFirstDisplay) {
    AppletStartedFlag = 1;
    Ok("LoadBrush", {1, png, Table{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 2}, {"loadalpha", 1}}});
    Ok("LoadBrush", {2, png, Table{{"cache", "Pic.PNG"}, {"cachealpha", 1}}});
    Ok("LoadBrush", {3, temp.path() + "/not-read.png", Table{{"cachedload", "pic.png"}}});
    EXPECT_EQ(h->Call("LoadBrush", {4, png, Table{{"cachedload", "other"}}}).code, ERR_CACHEERROR);
    EXPECT_EQ(h->Call("LoadBrush", {4, png, Table{{"cachedload", "pic.png"}, {"loadalpha", 1}}}).code, 0);
    AppletStartedFlag = 0;
    vlBrush* part = Brush(1);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->bitmap, nullptr);
    EXPECT_NE(part->source, nullptr);
    // The cached load shares the decoded pixels; the cache entry kept the
    // alpha plane, the brush that made it none.
    ASSERT_NE(Brush(3), nullptr);
    EXPECT_EQ(Brush(3)->source, Brush(2)->source);
    EXPECT_EQ(Brush(2)->alpha, nullptr);
    EXPECT_NE(Brush(4)->alpha, nullptr);
    EXPECT_EQ(Brush(2)->source->references, 4);  // three brushes and the cache

    ASSERT_EQ(RerenderSourcedBrushes(vm, 0), 0);
    EXPECT_EQ(part->width, 3);
    EXPECT_EQ(part->height, 2);
    EXPECT_EQ(part->source, nullptr);
    std::vector<uint32_t> expected;
    const std::vector<uint32_t> picture = Picture();
    for (int y = 2; y < 4; y++) {
        for (int x = 1; x < 4; x++) expected.push_back(picture[size_t(y) * 8 + size_t(x)] & 0xFFFFFF);
    }
    EXPECT_EQ(Pixels(part), expected);
    EXPECT_EQ(AlphaAt(part, 2, 1), 90);
    EXPECT_EQ(Pixels(Brush(3)).size(), 48u);
    EXPECT_EQ(Brush(3)->source, nullptr);
}

TEST_F(BrushLoadTest, ImageCache) {
    vlImageHandle* image = AllocImageHandle(4, 2);
    ASSERT_NE(image, nullptr);
    vlPlane* alpha = AllocAlphaBitMap(4, 2, 0);
    std::memset(alpha->memory, 77, size_t(alpha->bytesPerRow) * 2);
    ASSERT_EQ(AddImageCache("pic.png", 4, 2, 5, image, nullptr, 6), 0);
    ASSERT_EQ(AddImageCache("alpha", 4, 2, 0, image, alpha, 0), 0);
    FreeAlphaBitMap(alpha);
    EXPECT_EQ(image->references, 3);

    int32_t w = 0, hgt = 0, flags = 0, extra = 0;
    vlImageHandle* got = nullptr;
    vlPlane* plane = reinterpret_cast<vlPlane*>(1);
    EXPECT_EQ(GetImageCache("Pic.PNG", 1, &w, &hgt, &flags, &got, &plane, &extra), ERR_CACHEERROR);
    ASSERT_EQ(GetImageCache("Pic.PNG", 0, &w, &hgt, &flags, &got, &plane, &extra), 0);
    EXPECT_EQ(got, image);
    EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(hgt, 2);
    EXPECT_EQ(flags, 5);
    EXPECT_EQ(extra, 6);
    ASSERT_EQ(GetImageCache("ALPHA", 1, nullptr, nullptr, nullptr, &got, &plane, nullptr), 0);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->memory[5], 77);
    FreeAlphaBitMap(plane);
    EXPECT_EQ(GetImageCache("missing", 0, nullptr, nullptr, nullptr, &got, nullptr, nullptr), ERR_CACHEERROR);
    // Ours, the two entries' and the two lookups'.
    EXPECT_EQ(image->references, 5);
    FreeImageCache();
    EXPECT_EQ(image->references, 3);

    // A name beyond the key's 1023 characters is refused, never cut.
    const std::string longName(1024, 'a');
    EXPECT_EQ(AddImageCache(longName.c_str(), 4, 2, 0, image, nullptr, 0), ERR_CACHEERROR);
    ASSERT_EQ(AddImageCache(longName.substr(1).c_str(), 4, 2, 0, image, nullptr, 0), 0);
    EXPECT_EQ(GetImageCache((longName + "b").c_str(), 0, nullptr, nullptr, nullptr, &got, nullptr, nullptr),
              ERR_CACHEERROR);
    EXPECT_EQ(image->references, 4);
    FreeImageCache();
    for (int i = 0; i < 3; i++) ReleaseImageHandle(image);
}

TEST_F(BrushLoadTest, Conversions) {
    Ok("CreateBrush", {1, 5, 4, 0x123456, Table{{"mask", 1}}});
    Ok("WriteBrushPixel", {1, 2, 2, 0x123456, 0});
    EXPECT_EQ(h->Call("ConvertToBrush", {VL_OBJ_BRUSH, 5, 5}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("ConvertToBrush", {VL_OBJ_BRUSH, 7, 2}).code, ERR_FINDBRUSH);
    EXPECT_EQ(h->Call("ConvertToBrush", {VL_OBJ_SAMPLE, 1, 2}).code, ERR_WRONGUSAGE);
    Ok("ConvertToBrush", {VL_OBJ_BRUSH, 1, 2});
    EXPECT_EQ(Pixels(Brush(2)), Pixels(Brush(1)));
    EXPECT_EQ(Ok("ReadBrushPixel", {2, 2, 2})[1], 0);
    EXPECT_EQ(Brush(2)->keyColor, VL_BRUSH_CREATEDKEY);

    MakeBGPic(3, 6, 2, 0x00FF00);
    const vltest::Result r = Ok("GetBrushLink", {Nil, VL_OBJ_BGPIC, 3});
    vlBrush* fromBGPic = Brush(r[0].id());
    ASSERT_NE(fromBGPic, nullptr);
    EXPECT_EQ(Pixels(fromBGPic), std::vector<uint32_t>(12, 0x00FF00));
    EXPECT_EQ(h->Call("GetBrushLink", {4, VL_OBJ_BGPIC, 9}).code, ERR_FINDBGPIC);
}

TEST_F(BrushLoadTest, BordersAndShadows) {
    Ok("CreateBrush", {1, 100, 50, 0});
    Ok("CreateShadowBrush", {2, 1, 0x40FF0000u});
    vlBrush* shadow = Brush(2);
    EXPECT_EQ(shadow->width, 110);
    EXPECT_EQ(shadow->height, 60);
    EXPECT_EQ(Pixels(shadow), std::vector<uint32_t>(110 * 60, 0xFF0000));
    vlPlane* expected = MakeBlurredAlphaMask(nullptr, nullptr, 0, 0, 100, 50, 255 - 0x40, 0, 0, 5.0, 5.0 / 3.0);
    ASSERT_NE(expected, nullptr);
    for (int y = 0; y < 60; y += 7) {
        for (int x = 0; x < 110; x += 3) {
            EXPECT_EQ(AlphaAt(shadow, x, y), expected->memory[size_t(y) * size_t(expected->bytesPerRow) + size_t(x)]);
        }
    }
    FreeAlphaBitMap(expected);
    EXPECT_EQ(h->Call("CreateShadowBrush", {3, 1, 0, 0.5}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("CreateShadowBrush", {1, 1, 0}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("CreateShadowBrush", {3, 1, 0, 1e300}).code, ERR_MEM);
    EXPECT_EQ(h->Call("CreateShadowBrush", {3, 1, 0, 40000}).code, ERR_MEM);

    // A border of a masked brush is binarised; without mask or alpha it is
    // a filled rectangle.
    Ok("CreateBrush", {4, 20, 10, 0, Table{{"mask", 1}, {"clear", 1}}});
    for (int x = 5; x < 15; x++) Ok("WriteBrushPixel", {4, x, 5, 0, 255});
    Ok("CreateBorderBrush", {5, 4, 0x0000FF, 3});
    vlBrush* border = Brush(5);
    EXPECT_EQ(border->width, 26);
    bool onlyBinary = true, some = false;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 26; x++) {
            const uint8_t a = AlphaAt(border, x, y);
            onlyBinary = onlyBinary && (a == 0 || a == 255);
            some = some || a == 255;
        }
    }
    EXPECT_TRUE(onlyBinary);
    EXPECT_TRUE(some);
    Ok("CreateBorderBrush", {6, 1, 0x0000FF});
    EXPECT_EQ(Brush(6)->alpha, nullptr);
}

// The radius sets the new brush's size, and its blur costs about that
// brush, not the brush times the radius: 2000 around a 10 x 10 brush once
// blurred for 54 s (8000 for half an hour) with a row ring of 64 MB.
TEST_F(BrushLoadTest, WideShadowsAndBordersCostTheirBrush) {
    Ok("CreateBrush", {1, 10, 10, 0});
    Ok("CreateBrush", {2, 10, 10, 0, Table{{"alphachannel", 1}}});
    // A border needs a mask or alpha plane to take the shape of.
    for (const auto& [command, source] : {std::pair{"CreateShadowBrush", 1}, {"CreateBorderBrush", 2}}) {
        SCOPED_TRACE(command);
        int64_t memory = 0;
        vltest::FinishesWithin(std::chrono::seconds(60), command, [&] {
            memory = vltest::PeakMemoryGrowth([&] { Ok(command, {3, source, 0x40FF0000u, 2000}); });
        });
        EXPECT_EQ(Brush(3)->width, 4010);
        EXPECT_EQ(Brush(3)->height, 4010);
        EXPECT_LT(memory, 100 << 20);  // the brush holds 80 MB
        Ok("FreeBrush", {3});
    }
}

TEST_F(BrushLoadTest, RGBArrayToBrush) {
    const int before = Count();
    vltest::Result r = h->Call("RGBArrayToBrush", {1, List{1, 2, 3}, 2, 2});
    EXPECT_EQ(r.code, ERR_NOTENOUGHPIXELS);
    EXPECT_EQ(Count(), before);
    EXPECT_EQ(h->Call("RGBArrayToBrush", {1, List{1, "x", 3, 4}, 2, 2}).code, ERR_NUMCALLBACK);
    EXPECT_EQ(Count(), before);
    EXPECT_EQ(h->Call("RGBArrayToBrush", {1, List{1}, 0, 1}).code, ERR_BADDIMENSIONS);
    // Sizes no bitmap can have are refused before anything is made.
    EXPECT_EQ(h->Call("RGBArrayToBrush", {1, List{1}, 70000, 70000}).code, ERR_MEM);
    EXPECT_EQ(h->Call("CreateBrush", {1, 70000, 2}).code, ERR_MEM);
    EXPECT_EQ(Count(), before);

    const List pixels{0xFF112233u, 0x00445566u, 0x80778899u, 0x01AABBCCu};
    Ok("RGBArrayToBrush", {1, pixels, 2, 2});
    EXPECT_EQ(Pixels(Brush(1)), (std::vector<uint32_t>{0x112233, 0x445566, 0x778899, 0xAABBCC}));
    EXPECT_EQ(Brush(1)->mask, nullptr);
    EXPECT_EQ(Brush(1)->alpha, nullptr);
    Ok("RGBArrayToBrush", {2, pixels, 2, 2, VL_OBJ_MASK});
    EXPECT_EQ(Ok("ReadBrushPixel", {2, 1, 0})[1], 0);
    EXPECT_EQ(Ok("ReadBrushPixel", {2, 1, 1})[1], 1);
    Ok("RGBArrayToBrush", {3, pixels, 2, 2, VL_OBJ_ALPHACHANNEL, 1});
    EXPECT_EQ(AlphaAt(Brush(3), 0, 0), 0);
    EXPECT_EQ(AlphaAt(Brush(3), 0, 1), 0x7F);
    EXPECT_EQ(AlphaAt(Brush(3), 1, 1), 0xFE);
    // A brush replaced and then refused leaves nothing.
    EXPECT_EQ(h->Call("RGBArrayToBrush", {3, List{}, 1, 1}).code, ERR_NOTENOUGHPIXELS);
    EXPECT_EQ(Brush(3), nullptr);
}

TEST_F(BrushLoadTest, GrabDesktop) {
    Ok("GrabDesktop", {1, Table{{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}});
    EXPECT_EQ(Brush(1)->width, 30);
    EXPECT_EQ(Brush(1)->height, 40);
    // Cut at the screen's edge (1024 x 768).
    Ok("GrabDesktop", {2, Table{{"x", 1020}, {"width", 10}, {"height", 5}}});
    EXPECT_EQ(Brush(2)->width, 4);
    Ok("GrabDesktop", {3});
    EXPECT_EQ(Brush(3)->width, 1024);
    EXPECT_EQ(Brush(3)->height, 768);
    EXPECT_EQ(h->Call("GrabDesktop", {4, Table{{"x", -1}}}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("GrabDesktop", {4, Table{{"x", 1024}}}).code, ERR_WRONGUSAGE);
    const vltest::Result r = h->Call("GrabDesktop", {4, Table{{"pubscreen", "Nowhere"}}});
    EXPECT_EQ(r.code, ERR_PUBSCREEN);
    Ok("GrabDesktop", {4, Table{{"pubscreen", "workbench"}, {"width", 2}, {"height", 2}}});
}

TEST_F(BrushLoadTest, ReplaceColors) {
    Ok("RGBArrayToBrush", {1, List{0x112233, 0x445566, 0x112233, 0}, 2, 2});
    Ok("ReplaceColors", {1, List{}});
    EXPECT_EQ(Pixels(Brush(1)), (std::vector<uint32_t>{0x112233, 0x445566, 0x112233, 0}));
    // The alpha byte of the pixels plays no part.
    vlBitMapLock lock{};
    ASSERT_TRUE(LockVLBitMap(Brush(1)->bitmap, &lock));
    static_cast<uint8_t*>(lock.base)[3] = 0x5A;
    UnLockVLBitMap(&lock);
    Ok("ReplaceColors", {1, List{0xFF112233u, 0xABCDEF, 0x445566, 0x000001, -1, 5}});
    EXPECT_EQ(Pixels(Brush(1)), (std::vector<uint32_t>{0xABCDEF, 0x000001, 0xABCDEF, 0}));
    EXPECT_EQ(h->Call("ReplaceColors", {1, List{1}}).code, ERR_WRONGUSAGE);
    const vltest::Result r = h->Call("ReplaceColors", {1, List{1, "x"}});
    EXPECT_EQ(r.code, ERR_NUMTABLEARG);
    EXPECT_NE(r.message.find("colortable"), std::string::npos);
    EXPECT_EQ(h->Call("ReplaceColors", {9, List{1, 2}}).code, ERR_FINDBRUSH);
    EXPECT_EQ(h->Call("ReplaceColors", {9, List{}}).code, 0);
}

}  // namespace

namespace {

// Vector images from the test image plug-in: 10 x 5 units, rendered at
// any size (pixel = x << 12 | y, alpha set).
class VectorBrushTest : public BrushLoadTest {
protected:
    void SetUp() override {
        BrushLoadTest::SetUp();
        vec = LoadVectorImagePlugins(temp.path());
    }
    void TearDown() override {
        FreeAllBrushes(vm);
        FreeImageCache();
        FreePlugins();
        BrushLoadTest::TearDown();
    }
    std::string vec;
};

TEST_F(VectorBrushTest, VectorBrushes) {
    Ok("LoadBrush", {1, vec});
    vlBrush* b = Brush(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->imageType, VL_BRUSH_VECTOR);
    EXPECT_NE(b->source, nullptr);
    EXPECT_EQ(b->vectorResized, 0u);
    EXPECT_EQ(b->width, 10);
    EXPECT_EQ(Ok("ReadBrushPixel", {1, 9, 4})[0], double(9u << 12 | 4u));
    EXPECT_EQ(h->Call("WriteBrushPixel", {1, 0, 0, 0}).code, ERR_BRUSHTYPE);
    EXPECT_EQ(h->Call("ReplaceColors", {1, vltest::List{0, 1}}).code, ERR_BRUSHTYPE);
    EXPECT_EQ(h->Call("DisplayBrushPart", {1, 0, 0, 0, 0, 4, 4}).code, ERR_BRUSHTYPE);
    // No transparency and no parts for a vector image.
    EXPECT_EQ(h->Call("LoadBrush", {2, vec, Table{{"width", 5}}}).code, ERR_BRUSHTYPE);
    Ok("LoadBrush", {2, vec, Table{{"scalewidth", 20}, {"scaleheight", 10}}});
    EXPECT_EQ(Brush(2)->vectorResized, 1u);
    EXPECT_EQ(Brush(2)->width, 20);
    EXPECT_EQ(GetBrushBitmaps(vm, {2, nullptr}, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // A copy or a conversion is a raster brush.
    Ok("ConvertToBrush", {VL_OBJ_BRUSH, 2, 3});
    EXPECT_EQ(Brush(3)->imageType, VL_BRUSH_RASTER);
    EXPECT_EQ(Brush(3)->source, nullptr);
    Ok("CopyBrush", {2, 4});
    EXPECT_EQ(Brush(4)->imageType, VL_BRUSH_VECTOR);
    EXPECT_EQ(Brush(4)->source, Brush(2)->source);

    // Shown scaled, a vector brush is rendered again at the new size, not
    // enlarged: pixel (x, y) of the rendering is x << 12 | y.
    vlDisplay* d = OpenCurrent(64, 48, 0x000080);
    Ok("DisplayBrush", {1, 0, 0, Table{{"scalex", 2}, {"scaley", 2}}});
    EXPECT_EQ(WindowPixel(d, 19, 9), 19u << 12 | 9u);
    EXPECT_EQ(WindowPixel(d, 20, 0), 0x000080u);
}

}  // namespace
