/*
 * Covers the life of software bitmaps and of mask and alpha planes: allocation and row padding,
 * locking, borrowed memory and reading through platform attributes. The row length of a bitmap
 * follows from its width, and a mask made for a bitmap follows that row length, so the expected
 * numbers build on each other. New bitmaps take the current format in vlBitmaps, while existing
 * ones keep the format they were made with. The last test runs the pixel engine on these
 * allocators once InstallBitmapServices has been called.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/frame.h"
#include "pixel/plane.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

// Restores the player's own format after a test changed it.
class Bitmaps : public ::testing::Test {
protected:
    // The order matters: while the setting is 2, screen format 0 is refused with ERR_PIXELFORMAT.
    // With the setting back at 0 the second call succeeds and restores BGRA32.
    void TearDown() override {
        SetSoftwareBitmaps(0);
        ASSERT_EQ(SetSoftwareFormatFromScreen(0), 0);
    }
};

TEST_F(Bitmaps, RowLengthIsTheWidthCutToFourPlusFourAndTheStorageHoldsEveryRow) {
    // 1920 x 1080: a block of several megabytes, on large pages where the
    // system has them.
    struct Case {
        // The row length is (width & ~3) + 4: 103 gives 100 + 4 = 104, and 104 gives 108. A row
        // therefore has at least one spare pixel, and width 0 still gets 4.
        int32_t width, rowLength, height;
    } cases[] = {{100, 104, 3}, {103, 104, 3}, {104, 108, 3},     {1, 4, 3},
                 {0, 4, 3},     {65536, 65540, 3}, {1920, 1924, 1080}};
    for (const Case& c : cases) {
        vlBitMap* b = AllocVLBitMapPlain(c.width, c.height);
        ASSERT_NE(b, nullptr) << c.width;
        EXPECT_EQ(b->rowLength, c.rowLength) << c.width;
        EXPECT_EQ(b->bytesPerPixel, 4);
        EXPECT_EQ(b->format, PIXFMT_BGRA32);
        EXPECT_EQ(b->displayable, 0);
        // Every byte of height x row length pixels is there (the sanitizer
        // would catch a short block).
        std::memset(b->storage, 0x5A, static_cast<size_t>(c.rowLength) * 4 * c.height);
        FreeVLBitMap(b);
    }
    // A large picture's storage is refused as any block is when memory is
    // short.
    AllocMemoryFailsForTesting = [](size_t size) { return size == 1924u * 4u * 1080u; };
    // The hook refuses just the one size 1924 * 4 * 1080 = 8311680, the storage of this picture,
    // so other blocks are still granted and the allocation has to handle a failure of its storage
    // alone.
    EXPECT_EQ(AllocVLBitMapPlain(1920, 1080), nullptr);
    // The hook is global; left in place it would go on refusing blocks of that size.
    AllocMemoryFailsForTesting = nullptr;
    vlBitMap* d = AllocVLBitMapDisplayable(100, 10);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->displayable, 0);  // the player's own memory is never displayable
    EXPECT_EQ(BothDisplayable(d, d), 0);
    FreeVLBitMap(d);
}

TEST_F(Bitmaps, SizesOutsideZeroTo65536AreRefused) {
    // The limits themselves are valid: 0 and 65536 are allocated as widths in the test above.
    const int32_t bad[][2] = {{65537, 1}, {1, 65537}, {-1, 1}, {1, -1}, {INT32_MIN, INT32_MIN}};
    for (const auto& s : bad) EXPECT_EQ(AllocVLBitMap(s[0], s[1], 0), nullptr) << s[0] << "x" << s[1];
}

// True for n 0 as well, which the planes of width 0 rely on.
bool AllZero(const uint8_t* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

TEST_F(Bitmaps, PlaneRowsArePaddedMasksTo16BitsAlphaTo4Bytes) {
    // Mask rows are ((width + 15) >> 4) * 2 bytes: 17 gives 2 words, 4 bytes, and 33 gives 3
    // words, 6 bytes. Alpha rows are the width rounded up to a multiple of 4, so 17 gives 20.
    // Width 0 gives empty rows but still a valid plane.
    struct Case {
        int32_t width, maskBytes, alphaBytes;
    } cases[] = {{17, 4, 20}, {16, 2, 16}, {1, 2, 4}, {33, 6, 36}, {0, 0, 0}, {65536, 8192, 65536}};
    for (const Case& c : cases) {
        vlPlane* m = AllocMaskBitMap(nullptr, c.width, 2, 1);
        vlPlane* a = AllocAlphaBitMap(c.width, 2, 1);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(a, nullptr);
        // Read the way the rest of the program reads them; 65536 would wrap
        // to 0 in a 16-bit field.
        EXPECT_EQ(GetPlatformAttr(m, PATTR_MASK_ROWBYTES), c.maskBytes) << c.width;
        EXPECT_EQ(GetPlatformAttr(a, PATTR_ALPHA_ROWBYTES), c.alphaBytes) << c.width;
        EXPECT_EQ(GetPlatformAttrPtr(m, PATTR_MASK_PLANE), m->memory);
        EXPECT_EQ(GetPlatformAttrPtr(a, PATTR_ALPHA_PLANE), a->memory);
        // Cleared when asked.
        EXPECT_TRUE(AllZero(a->memory, c.alphaBytes * 2)) << c.width;
        EXPECT_TRUE(AllZero(m->memory, c.maskBytes * 2)) << c.width;
        FreeMaskBitMap(m);
        FreeAlphaBitMap(a);
    }
    // Negative sizes, and a product too large for 32 bits, give null and no plane.
    EXPECT_EQ(AllocMaskBitMap(nullptr, -1, 1, 0), nullptr);
    EXPECT_EQ(AllocAlphaBitMap(1, -1, 0), nullptr);
    EXPECT_EQ(AllocAlphaBitMap(INT32_MAX, INT32_MAX, 0), nullptr);
    // Freeing null is allowed, so callers need not test for a failed allocation first.
    FreeMaskBitMap(nullptr);
    FreeAlphaBitMap(nullptr);
}

TEST_F(Bitmaps, AMaskOfABitmapCoversItsRowLengthAndTallPlanesKeepTheirRowCount) {
    // Width 100 gives a row length of 104, which is 13 bytes of mask, padded to 14. The width of 1
    // passed for the mask is ignored.
    vlBitMap* b = AllocVLBitMapPlain(100, 5);
    vlPlane* m = AllocMaskBitMap(b, 1, 5, 0);  // the bitmap decides the width
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bytesPerRow, 14);  // 104 pixels
    EXPECT_EQ(m->bytesPerRow, GetPlatformAttr(b, PATTR_MASK_BYTESPERROW));
    EXPECT_EQ(m->rows, 5);
    FreeMaskBitMap(m);
    FreeVLBitMap(b);

    // A row count of 65536 would become 0 in a 16-bit field.
    vlPlane* tall = AllocMaskBitMap(nullptr, 16, 65536, 1);
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(tall->rows, 65536);
    FreeMaskBitMap(tall);
}

TEST_F(Bitmaps, BorrowedHeadersLeaveTheirMemoryAlone) {
    // The memory lives on the stack: freeing it would be caught.
    uint8_t memory[64] = {};
    vlPlane* h1 = AllocMaskHeader(memory, 8);
    vlPlane* h2 = AllocPlaneHeader(memory, 123, 456, 16);
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(h1->depth, kPlaneDepthBorrowed);
    EXPECT_EQ(h2->bytesPerRow, 16);
    EXPECT_EQ(GetPlatformAttrPtr(h2, PATTR_ALPHA_PLANE), memory);
    // The headers were allocated, so they are still given to the free functions; the borrowed
    // depth marks memory that must not be freed with them.
    FreeMaskBitMap(h1);
    FreeAlphaBitMap(h2);

    // A header owned by the caller is filled in place, with nothing allocated and so nothing to
    // free.
    vlPlane own = {};
    InitBorrowedPlaneHeader(&own, memory, 4);
    EXPECT_EQ(own.memory, memory);
    EXPECT_EQ(own.bytesPerRow, 4);
    EXPECT_EQ(own.depth, kPlaneDepthBorrowed);

    vlBitMap* b = AllocVLBitMapPlain(40, 3);
    // The row length of 44 pixels needs 3 words of 16 bits, hence 6 bytes.
    vlPlane* s = InitScratchBitMap(memory, b, 0, 3);
    EXPECT_EQ(s->bytesPerRow, 6);  // row length 44
    EXPECT_EQ(s->rows, 3);
    // The same header comes back with new contents, so a pointer kept from the earlier call now
    // describes the new plane. It is not freed here.
    EXPECT_EQ(SetScratchPlane(memory + 8, 2), s);
    EXPECT_EQ(s->memory, memory + 8);
    EXPECT_EQ(s->bytesPerRow, 2);
    FreeVLBitMap(b);
}

TEST_F(Bitmaps, LockDescribesTheStorage) {
    vlBitMap* b = AllocVLBitMapPlain(10, 7);
    vlBitMapLock lock;
    // The fill makes sure that each field checked below was written by the lock and was not 0 or
    // right by chance.
    std::memset(&lock, 0xEE, sizeof lock);
    ASSERT_EQ(LockVLBitMap(b, &lock), 1);
    EXPECT_EQ(lock.base, b->storage);
    EXPECT_EQ(lock.handle, 1u);
    EXPECT_EQ(lock.format, PIXFMT_BGRA32);
    EXPECT_EQ(lock.bytesPerPixel, 4);
    EXPECT_EQ(lock.rowLength, 12);
    EXPECT_EQ(lock.width, 10);
    EXPECT_EQ(lock.height, 7);
    UnLockVLBitMap(&lock);
    FreeVLBitMap(b);

    // Filled again, so the 0 in the handle shows that a failed lock writes it too.
    std::memset(&lock, 0xEE, sizeof lock);
    EXPECT_EQ(LockVLBitMap(nullptr, &lock), 0);
    EXPECT_EQ(lock.handle, 0u);
}

TEST_F(Bitmaps, ScreenFormatsMapAndTheFormatIsFixedPerBitmap) {
    // In these samples a screen format from 1 to 13 maps to the number one below it, and those
    // outside that range give -1.
    const int32_t map[][2] = {{0, -1}, {1, 0}, {5, 4}, {12, 11}, {13, 12}, {14, -1}, {-1, -1}};
    for (const auto& m : map) EXPECT_EQ(SystemToVLPixelFormat(m[0]), m[1]) << m[0];
    EXPECT_EQ(ConversionPixelFormat(PIXFMT_RGB16), PIXFMT_RGB16);

    // Only the value 2 takes the screen's format; otherwise BGRA32.
    SetSoftwareBitmaps(1);
    ASSERT_EQ(SetSoftwareFormatFromScreen(5), 0);
    EXPECT_EQ(vlBitmaps.format, PIXFMT_BGRA32);
    SetSoftwareBitmaps(2);
    EXPECT_EQ(SetSoftwareFormatFromScreen(0), ERR_PIXELFORMAT);
    EXPECT_EQ(SetSoftwareFormatFromScreen(14), ERR_PIXELFORMAT);
    // Allocated after two refused formats and later found to be BGRA32, which shows that a refusal
    // leaves the current format as it was.
    vlBitMap* wide = AllocVLBitMapPlain(8, 2);
    ASSERT_EQ(SetSoftwareFormatFromScreen(5), 0);
    EXPECT_EQ(vlBitmaps.format, PIXFMT_RGB16);
    EXPECT_EQ(vlBitmaps.bytesPerPixel, 2);
    EXPECT_EQ(vlBitmaps.conversionFormat, PIXFMT_RGB16);
    vlBitMap* narrow = AllocVLBitMapPlain(8, 2);

    // A bitmap made before the change still locks as what it is.
    vlBitMapLock lock = {};
    // The current format is RGB16 by now; the lock must report the bitmap's own format and not the
    // current one.
    ASSERT_TRUE(LockVLBitMap(wide, &lock));
    EXPECT_EQ(lock.bytesPerPixel, 4);
    EXPECT_EQ(lock.format, PIXFMT_BGRA32);
    ASSERT_TRUE(LockVLBitMap(narrow, &lock));
    EXPECT_EQ(lock.bytesPerPixel, 2);
    EXPECT_EQ(lock.format, PIXFMT_RGB16);
    EXPECT_EQ(GetPlatformAttr(narrow, PATTR_BITMAP_BITS), 16);
    // A bitmap like another takes the model's format (the current one
    // without a model).
    vlBitMap* like = AllocVLBitMapLike(wide, 5, 3);
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->format, PIXFMT_BGRA32);
    EXPECT_EQ(like->bytesPerPixel, 4);
    EXPECT_EQ(like->width, 5);
    vlBitMap* current = AllocVLBitMapLike(nullptr, 5, 3);
    EXPECT_EQ(current->format, PIXFMT_RGB16);
    FreeVLBitMap(like);
    FreeVLBitMap(current);
    FreeVLBitMap(wide);
    FreeVLBitMap(narrow);

    ASSERT_EQ(SetSoftwareFormatFromScreen(10), 0);
    EXPECT_EQ(vlBitmaps.bytesPerPixel, 3);  // BGR24
}

TEST_F(Bitmaps, NoSystemBlitCapabilitiesAndNothingToEmbed) {
    EXPECT_EQ(GetBlitCaps(BLITCAP_ALPHA | BLITCAP_KEEPALPHA), 0u);
    EXPECT_EQ(GetBlitCaps(0xFFFFFFFFu), 0u);
    vlBitMap* b = AllocVLBitMapPlain(4, 4);
    vlPlane* m = AllocMaskBitMap(b, 4, 4, 1);
    // The 7s show that both results are written even though there is nothing to embed.
    int maskDone = 7, alphaDone = 7;
    EmbedAlphaInBitMap(b, m, nullptr, &maskDone, &alphaDone);
    EXPECT_EQ(maskDone, 0);
    EXPECT_EQ(alphaDone, 0);
    EXPECT_EQ(b->alpha, 0);
    FreeMaskBitMap(m);
    FreeVLBitMap(b);
}

TEST_F(Bitmaps, BitmapAttributes) {
    // Width 33 gives a row length of 32 + 4 = 36, and a mask row of 3 words, 6 bytes.
    vlBitMap* b = AllocVLBitMapPlain(33, 9);
    struct Case {
        uint32_t number;
        int32_t value;
    } cases[] = {
        {PATTR_BITMAP_WIDTH, 33},     {PATTR_BITMAP_WIDTH2, 33},      {PATTR_BITMAP_ROWLENGTH_3, 36},
        {PATTR_BITMAP_ROWLENGTH_4, 36},       {PATTR_BITMAP_ROWLENGTH, 36},   {PATTR_MASK_BYTESPERROW, 6},
        {PATTR_BITMAP_HEIGHT, 9},     {PATTR_BITMAP_BITS, 32},        {PATTR_BITMAP_DISPLAYABLE, 0},
        {PATTR_BITMAP_ALPHA, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GetPlatformAttr(b, c.number), c.value) << c.number;
    SetPlatformAttr(b, PATTR_BITMAP_ALPHA, 1);
    EXPECT_EQ(GetPlatformAttr(b, PATTR_BITMAP_ALPHA), 1);
    SetPlatformAttr(nullptr, PATTR_BITMAP_ALPHA, 1);  // nothing
    EXPECT_EQ(GetPlatformAttrPtr(nullptr, PATTR_MASK_PLANE), nullptr);
    FreeVLBitMap(b);

    vlPlane* a = AllocAlphaBitMap(8, 1, 0);
    EXPECT_EQ(GetPlatformAttrPtr(a, PATTR_BITMAP_WIDTH), nullptr);  // only the plane memory is a pointer
    FreeAlphaBitMap(a);
}

TEST_F(Bitmaps, ThePixelEngineWorksThroughTheInstalledServices) {
    InstallBitmapServices();
    vlBitMap* like = vlPixelHost.AllocVLBitMapLike(nullptr, 2, 2);
    ASSERT_NE(like, nullptr);
    FreeVLBitMap(like);
    // Width 5 gives a row length of 8, so each row has 5 picture pixels and 3 spare ones.
    vlBitMap* b = AllocVLBitMapPlain(5, 3);
    std::memset(b->storage, 0xFF, static_cast<size_t>(b->rowLength) * 4 * 3);
    // Spare pixels only: columns 5 to 7 of every row.
    ClearBitmap32(b, 1);
    const uint8_t* p = static_cast<const uint8_t*>(b->storage);
    // Pixel 4 is the last of the picture and stays; pixel 5 is the first spare one. The third
    // check reads byte 95, the last byte of the 96 in the storage.
    EXPECT_EQ(p[4 * 4], 0xFF);
    EXPECT_EQ(p[5 * 4], 0x00);
    EXPECT_EQ(p[(2 * 8 + 7) * 4 + 3], 0x00);

    // A key mask allocated and filled through the layer: white is the key.
    vlPlane* m = MakeKeyMaskBitmap(b, 5, 3, 0xFFFFFF);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bytesPerRow, 2);
    EXPECT_EQ(m->rows, 3);
    // 0xF8 selects the top five bits, the row's five pixels. They are all white, so as key pixels
    // their mask bits are 0; the bits after them are not checked.
    EXPECT_EQ(m->memory[0] & 0xF8, 0x00);
    FreeMaskBitMap(m);
    FreeVLBitMap(b);
}

}  // namespace
