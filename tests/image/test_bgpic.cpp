// BGPic records: freeing (at once, or pending while a display shows one),
// copying with every separate set, the pictures made from ARGB pixels and
// fills, and the rebuild of pictures that waited for the first display.

#include <vector>

#include "display/displaylib_fixture.h"
#include "image/fill.h"
#include "pixel/bitmapset.h"
#include "plugins/imagehandle.h"

namespace {

using vltest::Table;

class BGPics : public DisplayLibTest {
protected:
    static int Count() {
        int n = 0;
        for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) n++;
        return n;
    }
};

TEST_F(BGPics, FreeBGPic) {
    vltest::Result r = h->Call("FreeBGPic", {7});
    EXPECT_EQ(r.code, ERR_FINDBGPIC);
    EXPECT_EQ(r.message, "Could not find BGPic 7!");
    MakeBGPic(1, 8, 8, 0);
    EXPECT_EQ(h->Call("FreeBGPic", {1}).code, 0);
    EXPECT_EQ(Count(), 0);

    // Shown by a display: it leaves the id space and stays with the display.
    vlBGPic* shown = MakeBGPic(2, 8, 8, 0xFF0000);
    EXPECT_EQ(h->Call("CreateDisplay", {1, Table{{"bgpic", 2}}}).code, 0);
    vlDisplay* d = nullptr;
    ASSERT_EQ(FindDisplay({1, nullptr}, &d), 0);
    r = h->Call("FreeBGPic", {2});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(d->bgpic, shown);
    EXPECT_EQ(shown->pendingFree, 1);
    EXPECT_EQ(shown->handle, shown);
    EXPECT_EQ(h->Call("FreeBGPic", {2}).code, ERR_FINDBGPIC);
    FlushBGPicFrees(vm);
    EXPECT_EQ(Count(), 1);
    // Once no display shows it, the next flush frees it.
    CleanupDisplayLib(vm);
    FlushBGPicFrees(vm);
    EXPECT_EQ(Count(), 0);

    // A locked one is refused.
    MakeBGPic(3, 4, 4, 0)->lockCount = 1;
    EXPECT_EQ(h->Call("FreeBGPic", {3}).code, ERR_LOCKEDOBJ);
}

TEST_F(BGPics, CopyBGPicCopiesEverySeparateSet) {
    vlBGPic* source = MakeBGPic(1, 16, 12, 0x0000FF);
    source->unscaled.mask = AllocMaskBitMap(source->unscaled.bitmap, 16, 12, 1);
    source->second = source->displayed = source->unscaled;
    // A second and a displayed set of their own, each of its own size.
    ASSERT_EQ(CopyBitmapSet(source->unscaled.bitmap, source->unscaled.mask, nullptr, 0, 0, 8, 6, 0,
                            &source->second.bitmap, &source->second.mask, nullptr),
              0);
    source->secondWidth = 8;
    source->secondHeight = 6;
    source->displayed.bitmap = AllocVLBitMapPlain(32, 24);
    source->displayed.mask = nullptr;
    source->displayed.alpha = AllocAlphaBitMap(32, 24, 1);
    RectFill(source->displayed.bitmap, 0, 0, 32, 24, 0x00FF00);
    source->displayedWidth = 32;
    source->displayedHeight = 24;
    source->palette = static_cast<uint32_t*>(AllocMemory(256 * sizeof(uint32_t), 1));
    source->palette[3] = 0x123456;

    EXPECT_EQ(h->Call("CopyBGPic", {1, 1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("CopyBGPic", {4, 2}).code, ERR_FINDBGPIC);
    const vltest::Result r = h->Call("CopyBGPic", {1, vltest::Nil});
    ASSERT_EQ(r.code, 0);
    vlBGPic* copy = nullptr;
    ASSERT_EQ(FindBGPic(vm, r[0].id(), &copy, 0), 0);
    EXPECT_EQ(copy->handle, r[0].id().handle);
    for (const vlImageSet* s : {&copy->unscaled, &copy->second, &copy->displayed}) {
        for (const vlImageSet* t : {&source->unscaled, &source->second, &source->displayed}) {
            EXPECT_NE(s->bitmap, t->bitmap);
            EXPECT_TRUE(s->mask == nullptr || s->mask != t->mask);
            EXPECT_TRUE(s->alpha == nullptr || s->alpha != t->alpha);
        }
    }
    EXPECT_NE(copy->unscaled.mask, nullptr);
    EXPECT_NE(copy->second.mask, nullptr);
    EXPECT_NE(copy->displayed.alpha, nullptr);
    EXPECT_EQ((std::vector<int32_t>{copy->unscaledWidth, copy->secondWidth, copy->displayedWidth}),
              (std::vector<int32_t>{16, 8, 32}));
    EXPECT_EQ(copy->secondHeight, 6);
    EXPECT_EQ(ReadVLPixel(copy->displayed.bitmap, 31, 23, 0), 0x00FF00u);
    EXPECT_EQ(ReadVLPixel(copy->second.bitmap, 7, 5, 0), 0x0000FFu);
    ASSERT_NE(copy->palette, nullptr);
    EXPECT_NE(copy->palette, source->palette);
    EXPECT_EQ(copy->palette[3], 0x123456u);

    // An explicit id takes the place of the BGPic it names.
    MakeBGPic(2, 4, 4, 0);
    EXPECT_EQ(h->Call("CopyBGPic", {1, 2}).code, 0);
    vlBGPic* two = nullptr;
    ASSERT_EQ(FindBGPic(vm, {2, nullptr}, &two, 0), 0);
    EXPECT_EQ(two->unscaledWidth, 16);
    EXPECT_EQ(Count(), 3);
}

TEST_F(BGPics, ImagesFromPixelsAndFills) {
    const uint32_t pixels[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x00FF00};
    vlBGPicFill fill{};
    fill.style = FILLCOLOR;
    fill.color = 0xFFFFFF;
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    // A key colour gives a mask; with a fill behind it the result is one
    // opaque bitmap.
    ASSERT_EQ(MakeImageFromARGB(vm, pixels, nullptr, 0x00FF00, 2, 2, 2, &bitmap, &mask, &alpha), 0);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(ReadVLPixel(mask, 1, 0, 1), 0u);
    FreeVLBitMap(bitmap);
    FreeMaskBitMap(mask);
    ASSERT_EQ(MakeImageFromARGB(vm, pixels, &fill, 0x00FF00, 2, 2, 2, &bitmap, &mask, &alpha), 0);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(ReadVLPixel(bitmap, 0, 0, 0), 0xFF0000u);
    EXPECT_EQ(ReadVLPixel(bitmap, 1, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(ReadVLPixel(bitmap, 0, 1, 0), 0x0000FFu);
    FreeVLBitMap(bitmap);
    // Without pixels, the fill alone.
    ASSERT_EQ(MakeImageFromARGB(vm, nullptr, &fill, -1, 3, 3, 3, &bitmap, &mask, &alpha), 0);
    EXPECT_EQ(ReadVLPixel(bitmap, 2, 2, 0), 0xFFFFFFu);
    FreeVLBitMap(bitmap);
    // A texture fill needs its brush, and there is none.
    fill.style = FILLTEXTURE;
    fill.textureBrush = {6, nullptr};
    EXPECT_EQ(MakeImageFromARGB(vm, pixels, &fill, 0x00FF00, 2, 2, 2, &bitmap, &mask, &alpha), ERR_FINDBRUSH);
}

TEST_F(BGPics, TileTextureStartsAtItsOffset) {
    // A 10 x 10 texture whose column c holds c; width 25 from offset -3.
    std::vector<uint32_t> texture(100);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) texture[size_t(y * 10 + x)] = uint32_t(x);
    std::vector<uint32_t> out(25 * 2, 0xFFFFFFFF);
    TileTexture(out.data(), 0, 0, 25, 2, texture.data(), -3, 0, 10, 10, 1, 10);
    const std::vector<uint32_t> row(out.begin(), out.begin() + 25);
    EXPECT_EQ(row, (std::vector<uint32_t>{7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
    EXPECT_EQ(out[25 + 24], 1u);
}

TEST_F(BGPics, PicturesWaitingForTheFirstDisplayGetTheirBitmaps) {
    // As a display made while the applet's objects are created keeps its
    // picture: ARGB pixels in an image handle, no bitmaps.
    vlImageHandle* source = AllocImageHandle(4, 2);
    ASSERT_NE(source, nullptr);
    for (int i = 0; i < 8; i++) GetImagePixels(source)[i] = 0x000080;
    vlObjectId id{1, nullptr};
    vlBGPic* b = nullptr;
    ASSERT_EQ(AddBGPicRecord(&id, VL_BGPIC_RASTER, 4, 2, 4, source, nullptr, nullptr, -1, nullptr, nullptr, nullptr, &b),
              0);
    ASSERT_EQ(RerenderSourcedBGPics(vm), 0);
    EXPECT_EQ(b->source, nullptr);
    ASSERT_NE(b->unscaled.bitmap, nullptr);
    EXPECT_EQ(b->second.bitmap, b->unscaled.bitmap);
    EXPECT_EQ(b->displayed.bitmap, b->unscaled.bitmap);
    EXPECT_EQ(ReadVLPixel(b->unscaled.bitmap, 3, 1, 0), 0x000080u);
}

}  // namespace
