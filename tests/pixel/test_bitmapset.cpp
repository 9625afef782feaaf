// Bitmap sets: copy, flip, draw with alpha, and the plane helpers.
#include <gtest/gtest.h>

#include "pixel/alpha.h"
#include "pixel/bitmapset.h"
#include "pixel/byteorder.h"
#include "pixel/effects.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// The leftmost pixel is the high bit of its byte: x = 0 tests 0x80 of byte 0, and x = 9 tests 0x40
// of byte 1. There is no range check, so callers keep x and y inside the plane.
bool BitAt(const FakePlane& p, int32_t x, int32_t y) {
    return p.memory[static_cast<size_t>(y) * p.bytesPerRow + (x >> 3)] & (0x80 >> (x & 7));
}


// ---------------------------------------------------------------------------
// Copy

TEST(CopyBitmapSet, CopiesEveryPartInEveryFormat) {
    for (vlPixelFormat f : kAllFormats) {
        SetPlatform platform(f);
        TestSet s(f, 29, 7, 33);
        // The part copied spans columns 5 to 23 and rows 2 to 5, inside the 29 by 7 set. Column 5
        // is not on a byte boundary, so the mask bits have to be shifted on their way to column 0
        // of the new mask.
        const int32_t sx = 5, sy = 2, w = 19, h = 4;
        vlBitMap* nb = nullptr;
        vlPlane *nm = nullptr, *na = nullptr;
        ASSERT_EQ(CopyBitmapSet(s.B(), s.M(), s.A(), sx, sy, w, h, 1, &nb, &nm, &na), 0);
        ASSERT_TRUE(nb && nm && na);
        EXPECT_EQ(platform.displayableMade, 1);
        FakeBitmap* b = SetPlatform::Bitmap(nb);
        const int bpp = BytesPerPixel(f);
        // The new mask covers the new bitmap's row length.
        EXPECT_EQ(SetPlatform::Plane(nm)->bytesPerRow, ((b->rowLength + 15) >> 3) & ~1);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                ASSERT_EQ(std::memcmp(b->At(x, y), s.bitmap.At(sx + x, sy + y), bpp), 0) << FormatName(f);
                ASSERT_EQ(BitAt(*SetPlatform::Plane(nm), x, y), BitAt(s.mask, sx + x, sy + y));
                // New alpha rows are padded to a multiple of four bytes, 20 for the 19 columns
                // copied, while the source keeps its own bytesPerRow. The two indexes therefore
                // use different strides.
                ASSERT_EQ(SetPlatform::Plane(na)->memory[static_cast<size_t>(y) * ((w + 3) & ~3) + x],
                          s.alpha.memory[static_cast<size_t>(sy + y) * s.alpha.bytesPerRow + sx + x]);
            }
    }
}

// The new planes hold nothing but what was copied: their bits and bytes
// past the copied width are clear (transparent), never what the memory
// held before. A turned layer samples its image up to those columns, and
// shows whatever they hold.
TEST(CopyBitmapSet, TheNewPlanesAreClearBeyondTheCopiedWidth) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGRA32, 29, 7, 33);
    vlBitMap* nb = nullptr;
    vlPlane *nm = nullptr, *na = nullptr;
    const int32_t w = 19, h = 4;
    ASSERT_EQ(CopyBitmapSet(s.B(), s.M(), s.A(), 5, 2, w, h, 0, &nb, &nm, &na), 0);
    const FakePlane& mask = *SetPlatform::Plane(nm);
    const FakePlane& alpha = *SetPlatform::Plane(na);
    for (int32_t y = 0; y < h; ++y) {
        // This runs to the last bit of the row, not just to the end of the last byte used. Copying
        // whole bytes would carry source columns from 24 on into these bits.
        for (int32_t x = w; x < mask.bytesPerRow * 8; ++x) EXPECT_EQ(BitAt(mask, x, y), 0) << x << ", " << y;
        for (int32_t x = w; x < alpha.bytesPerRow; ++x)
            EXPECT_EQ(alpha.memory[static_cast<size_t>(y) * alpha.bytesPerRow + x], 0) << x << ", " << y;
    }
}

TEST(CopyBitmapSet, AMaskAloneGivesWidthSizedRowsAndNoBitmap) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGRA32, 40, 3, 40);
    // Starting from a non-null pointer shows that the copy stores null for a part without a
    // source. na below is primed the same way, whereas nm starts null and must be filled.
    vlBitMap* nb = reinterpret_cast<vlBitMap*>(&s);  // must be overwritten with none
    vlPlane *nm = nullptr, *na = reinterpret_cast<vlPlane*>(&s);
    ASSERT_EQ(CopyBitmapSet(nullptr, s.M(), nullptr, 3, 1, 9, 2, 0, &nb, &nm, &na), 0);
    EXPECT_EQ(nb, nullptr);
    EXPECT_EQ(na, nullptr);
    ASSERT_NE(nm, nullptr);
    // With no bitmap to follow, the row is sized from the width: (9 + 15) >> 3 is 3, and clearing
    // the low bit gives 2. The source mask's 40 columns play no part.
    EXPECT_EQ(SetPlatform::Plane(nm)->bytesPerRow, 2);  // 9 bits: one 16-bit word
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(BitAt(*SetPlatform::Plane(nm), x, y), BitAt(s.mask, 3 + x, 1 + y));
    EXPECT_EQ(platform.bitmaps.size(), 0u);
}

TEST(CopyBitmapSet, DisplayableFallsBackToPlainAndPartsNobodyReceivesAreNotMade) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGRA32, 12, 4, 12);
    platform.failAllocAt = 0;  // the displayable bitmap fails, the plain one works
    vlBitMap* nb = nullptr;
    ASSERT_EQ(CopyBitmapSet(s.B(), s.M(), s.A(), 0, 0, 12, 4, 1, &nb, nullptr, nullptr), 0);
    EXPECT_EQ(platform.plainMade, 1);
    EXPECT_EQ(platform.Alive(), 1u);  // the bitmap only: no mask or alpha plane left unowned
    // -1 switches the forced failure off, so the second copy runs with its allocations intact.
    platform.failAllocAt = -1;
    vlPlane* na = nullptr;
    ASSERT_EQ(CopyBitmapSet(s.B(), s.M(), s.A(), 0, 0, 12, 4, 0, nullptr, nullptr, &na), 0);
    // One is the bitmap from the first copy, which is never freed here, and the other is the new
    // alpha plane. A third would be a bitmap or mask made for a null receiver.
    EXPECT_EQ(platform.Alive(), 2u);
    EXPECT_EQ(platform.bitmaps.size(), 1u);
}

TEST(CopyBitmapSet, EachFailingAllocationLeavesNothing) {
    SetPlatform platform;
    TestSet s(PIXFMT_RGB16, 21, 5, 24);
    vlBitMap* nb = nullptr;
    vlPlane *nm = nullptr, *na = nullptr;
    // Plain bitmap, mask, alpha plane: the third failing (the alpha plane)
    // leaves neither the bitmap nor the mask behind.
    const int allocations = ExpectEachAllocationFailureIsClean(
        platform, [&] { return CopyBitmapSet(s.B(), s.M(), s.A(), 1, 1, 17, 3, 0, &nb, &nm, &na); }, "CopyBitmapSet");
    EXPECT_EQ(allocations, 3);
    // These are the bitmap, mask and alpha plane of the run that succeeded. A larger number would
    // mean that one of the failing runs had left something alive.
    EXPECT_EQ(platform.Alive(), 3u);
}

// ---------------------------------------------------------------------------
// Flip

TEST(FlipBitmap, UpsideDownExchangesOuterRowsAndTwiceRestores) {
    for (vlPixelFormat f : kAllFormats) {
        SetPlatform platform;
        TestSet s(f, 13, 3, 16);
        // The whole set is copied, so bitmap, mask and alpha can be compared with their old
        // contents after the flip changes them in place.
        TestSet before = s;
        ASSERT_EQ(FlipBitmap(s.B(), s.M(), s.A(), 13, 3, 0), 0);
        const int bpp = BytesPerPixel(f);
        for (int32_t y = 0; y < 3; ++y) {
            // Rows trade places around the middle: 0 with 2, while row 1 is its own partner and
            // must come through unchanged.
            const int32_t from = 2 - y;
            // The first 13 pixels move; the spare ones do not.
            EXPECT_EQ(std::memcmp(s.bitmap.At(0, y), before.bitmap.At(0, from), 13 * bpp), 0) << FormatName(f);
            EXPECT_EQ(std::memcmp(s.bitmap.At(13, y), before.bitmap.At(13, y), 3 * bpp), 0);
            // Planes move whole rows.
            EXPECT_TRUE(std::equal(s.mask.memory.begin() + y * s.mask.bytesPerRow,
                                   s.mask.memory.begin() + (y + 1) * s.mask.bytesPerRow,
                                   before.mask.memory.begin() + from * s.mask.bytesPerRow));
            EXPECT_TRUE(std::equal(s.alpha.memory.begin() + y * s.alpha.bytesPerRow,
                                   s.alpha.memory.begin() + (y + 1) * s.alpha.bytesPerRow,
                                   before.alpha.memory.begin() + from * s.alpha.bytesPerRow));
        }
        // A second flip must restore the padding of both planes too, since whole vectors are
        // compared and not just the 13 columns used.
        ASSERT_EQ(FlipBitmap(s.B(), s.M(), s.A(), 13, 3, 0), 0);
        EXPECT_EQ(s.bitmap.pixels, before.bitmap.pixels);
        EXPECT_EQ(s.mask.memory, before.mask.memory);
        EXPECT_EQ(s.alpha.memory, before.alpha.memory);
        // Left to right twice restores too.
        ASSERT_EQ(FlipBitmap(s.B(), s.M(), s.A(), 13, 3, 1), 0);
        // The direction is -5 here and 1 above. The pair restores the set just when both mirror
        // left to right, so a test for exactly 1 in the code would fail.
        ASSERT_EQ(FlipBitmap(s.B(), s.M(), s.A(), 13, 3, -5), 0);
        EXPECT_EQ(s.bitmap.pixels, before.bitmap.pixels);
        EXPECT_EQ(s.mask.memory, before.mask.memory);
        EXPECT_EQ(s.alpha.memory, before.alpha.memory);
        EXPECT_EQ(platform.Alive(), 0u);  // the row buffer was freed
    }
}

TEST(FlipBitmap, MirroredMaskRows) {
    struct Case {
        // The high byte of in and out is the first byte in memory, so the bits read from left to
        // right as the pixels do. In 0xC07F pixels 0 and 1 are set and move to 8 and 7; with the
        // seven trailing ones kept, the row becomes 0x01FF.
        uint16_t in, out;  // the row's first two bytes, the width 9
    };
    // Bits 0 and 8 set stay; 1100 0000 0 becomes 0000 0001 1; the 7 bits
    // past the width keep their values.
    const Case cases[] = {{0x8080, 0x8080}, {0xC000, 0x0180}, {0xC07F, 0x01FF}, {0x00FF, 0x807F}};
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (const Case& c : cases) {
            SetPlatform platform;
            // FlipBitmap is given a bitmap in every call here, so one of matching width goes
            // along, though the check is on the mask alone.
            FakeBitmap bm(PIXFMT_RGB24, 3, 9, 1, 12);
            FakePlane mask;
            mask.bytesPerRow = 2;
            mask.memory = {static_cast<uint8_t>(c.in >> 8), static_cast<uint8_t>(c.in)};
            ASSERT_EQ(FlipBitmap(bm.AsBitMap(), reinterpret_cast<vlPlane*>(&mask), nullptr, 9, 1, 1), 0);
            EXPECT_EQ((mask.memory[0] << 8) | mask.memory[1], c.out) << std::hex << c.in;
        }
    }
}

TEST(FlipBitmap, BothWaysIsAHalfTurn) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGR24, 11, 5, 12);
    TestSet before = s;
    ASSERT_EQ(FlipBitmap(s.B(), nullptr, nullptr, 11, 5, 1), 0);
    ASSERT_EQ(FlipBitmap(s.B(), nullptr, nullptr, 11, 5, 0), 0);
    // Mirroring takes x to 10 - x and flipping takes y to 4 - y, so both together turn the image
    // by 180 degrees. The spare twelfth column is left out of the comparison.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 11; ++x)
            ASSERT_EQ(std::memcmp(s.bitmap.At(x, y), before.bitmap.At(10 - x, 4 - y), 3), 0) << x << "," << y;
}

TEST(FlipBitmap, PathsAgreeOnRandomSets) {
    for (int round = 0; round < 200; ++round)
        for (int bpp : {2, 3, 4}) {
            const int32_t w = Rand(1, round % 10 == 0 ? 300 : 40), h = Rand(1, 6);
            const int32_t rowLength = w + Rand(0, 5);
            // Mask rows are sized from the row length and sometimes get an extra word, while alpha
            // rows are sized from the width and get up to three odd bytes. Strides wider than the
            // picture catch code that derives them from w.
            const int32_t maskBpr = (((rowLength + 15) >> 3) & ~1) + 2 * Rand(0, 1);
            const int32_t alphaBpr = ((w + 3) & ~3) + Rand(0, 3);
            // Pixels, mask and alpha share one vector, so a single comparison covers all three
            // with their padding, and a write that strays from one part into the next shows as a
            // difference.
            std::vector<uint8_t> all = RandomBytes(static_cast<size_t>(rowLength) * h * bpp);
            // Both offsets are fixed before the inserts below make the vector grow. Pointers are
            // taken later, inside the lambda, since growing may move the storage.
            const size_t maskAt = all.size(), alphaAt = maskAt + static_cast<size_t>(maskBpr) * h;
            auto more = RandomMask(static_cast<size_t>(maskBpr) * h);
            all.insert(all.end(), more.begin(), more.end());
            more = RandomPlane(static_cast<size_t>(alphaBpr) * h);
            all.insert(all.end(), more.begin(), more.end());
            // Scratch space for one mask row. It stays outside the compared vector, so the paths
            // may leave different contents in it.
            std::vector<uint8_t> buffer(static_cast<size_t>(maskBpr));
            // Drawn once outside the lambda, so that the runs being compared flip the same way.
            const int32_t direction = Rand(0, 1);
            ExpectPathsAgree(all, [&] {
                vlFlipParams p = {all.data(), w, h, rowLength, all.data() + maskAt, maskBpr, all.data() + alphaAt,
                                  alphaBpr, direction, bpp, buffer.data()};
                FlipPixels(&p);
            }, "FlipPixels");
        }
}

TEST(FlipBitmap, Failures) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGRA32, 8, 2, 8);
    TestSet before = s;
    platform.failAllocAt = 0;  // the mask mirror's row buffer
    // Here the row buffer is requested before any lock is taken, which is why the lock count below
    // is still 0 and there is nothing to unlock.
    EXPECT_EQ(FlipBitmap(s.B(), s.M(), nullptr, 8, 2, 1), ERR_MEM);
    EXPECT_EQ(s.bitmap.locks, 0);
    // The forced allocation failure was used up by the call above. This call therefore gets its
    // buffer and fails at the lock, where the buffer has to be freed on the way out.
    s.bitmap.lockFails = true;
    EXPECT_EQ(FlipBitmap(s.B(), s.M(), s.A(), 8, 2, 1), ERR_LOCKBMAP);
    EXPECT_EQ(platform.Alive(), 0u);  // the buffer was freed
    EXPECT_EQ(s.bitmap.pixels, before.bitmap.pixels);
    EXPECT_EQ(s.mask.memory, before.mask.memory);
    EXPECT_EQ(s.alpha.memory, before.alpha.memory);
}

// ---------------------------------------------------------------------------
// Draw with alpha

TEST(DrawBitmapWithAlpha, ThroughAPlane) {
    for (vlPixelFormat f : kAllFormats) {
        SetPlatform platform;
        TestSet src(f, 20, 6, 20), dst(f, 24, 8, 24);
        const auto start = dst.bitmap.pixels;
        // Level 255: the plain alpha blit through the unchanged plane.
        FakeBitmap expected = dst.bitmap;
        vlAlphaBlitParams p = {src.bitmap.pixels.data(), 2, 1, 2, 1, 20, expected.pixels.data(), 5, 3, 24, 15, 4,
                               src.alpha.memory.data(), src.alpha.bytesPerRow, f};
        const int bpp = BytesPerPixel(f);
        if (bpp == 4) BltAlphaPixels32(&p);
        else if (bpp == 3) BltAlphaPixels24(&p);
        else BltAlphaPixels16(&p);
        ASSERT_EQ(DrawBitmapWithAlpha(dst.B(), src.B(), src.M(), 5, 3, 2, 1, 15, 4, 255, src.A(), 20, 6), 0);
        EXPECT_EQ(dst.bitmap.pixels, expected.pixels) << FormatName(f);
        // Level 0 changes nothing.
        dst.bitmap.pixels = start;
        // Level 0 scales all weights to 0, and weight 0 keeps the destination's bytes exactly.
        ASSERT_EQ(DrawBitmapWithAlpha(dst.B(), src.B(), src.M(), 5, 3, 2, 1, 15, 4, 0, src.A(), 20, 6), 0);
        EXPECT_EQ(dst.bitmap.pixels, start);
        EXPECT_EQ(platform.Alive(), 0u);  // the scaled plane was freed
        EXPECT_EQ(src.bitmap.locks, src.bitmap.unlocks);
        EXPECT_EQ(dst.bitmap.locks, dst.bitmap.unlocks);
    }
}

TEST(DrawBitmapWithAlpha, WithoutAPlaneMixesWhereTheMaskIsSet) {
    for (vlPixelFormat f : {PIXFMT_RGB15PC, PIXFMT_BGR24, PIXFMT_ARGB32, PIXFMT_RGBA32}) {
        SetPlatform platform;
        TestSet src(f, 20, 6, 20), dst(f, 24, 8, 24);
        const auto start = dst.bitmap.pixels;
        // Level 255 copies the source's colour where the bit is set.
        ASSERT_EQ(DrawBitmapWithAlpha(dst.B(), src.B(), src.M(), 5, 3, 2, 1, 15, 4, 255, nullptr, 0, 0), 0);
        const int bpp = BytesPerPixel(f);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                const bool inside = x >= 5 && x < 20 && y >= 3 && y < 7;
                // Destination (5, 3) shows source (2, 1), so the offsets are 3 and 2. The test of
                // inside must come first: for pixels left of or above the rectangle, x - 3 or y -
                // 2 can be negative and BitAt would read outside the mask.
                const bool on = inside && BitAt(src.mask, x - 3, y - 2);
                uint8_t got[3], want[3];
                GetPixelRGB(dst.bitmap.At(x, y), f, got);
                if (on) GetPixelRGB(src.bitmap.At(x - 3, y - 2), f, want);
                // Drawn pixels are compared as colours, because mixing does not promise the
                // source's alpha byte. Pixels left alone are compared as raw bytes and must not
                // change at all.
                if (on) ASSERT_EQ(std::memcmp(got, want, 3), 0) << FormatName(f) << " " << x << "," << y;
                else ASSERT_EQ(std::memcmp(dst.bitmap.At(x, y), start.data() + (y * 24 + x) * bpp, bpp), 0);
            }
        // Without a mask every pixel mixes.
        dst.bitmap.pixels = start;
        ASSERT_EQ(DrawBitmapWithAlpha(dst.B(), src.B(), nullptr, 0, 0, 0, 0, 20, 6, 255, nullptr, 0, 0), 0);
        uint8_t got[3], want[3];
        // (19, 5) is the last pixel of the 20 by 6 area, so reaching it shows that the full width
        // and height were drawn.
        GetPixelRGB(dst.bitmap.At(19, 5), f, got);
        GetPixelRGB(src.bitmap.At(19, 5), f, want);
        EXPECT_EQ(std::memcmp(got, want, 3), 0);
    }
}

TEST(DrawBitmapWithAlpha, Failures) {
    SetPlatform platform;
    TestSet src(PIXFMT_BGRA32, 8, 2, 8), dst(PIXFMT_BGRA32, 8, 2, 8);
    const auto start = dst.bitmap.pixels;
    platform.failAllocAt = 0;
    EXPECT_EQ(DrawBitmapWithAlpha(dst.B(), src.B(), nullptr, 0, 0, 0, 0, 8, 2, 200, src.A(), 8, 2), ERR_MEM);
    // Round 0 makes the destination's lock fail and round 1 the source's. Both are tried through
    // the alpha plane and through the mask, and whichever bitmap did lock must be unlocked again,
    // hence the paired counts.
    for (int which = 0; which < 2; ++which) {
        (which ? src : dst).bitmap.lockFails = true;
        EXPECT_EQ(DrawBitmapWithAlpha(dst.B(), src.B(), nullptr, 0, 0, 0, 0, 8, 2, 200, src.A(), 8, 2), ERR_LOCKBMAP);
        EXPECT_EQ(DrawBitmapWithAlpha(dst.B(), src.B(), src.M(), 0, 0, 0, 0, 8, 2, 200, nullptr, 0, 0), ERR_LOCKBMAP);
        (which ? src : dst).bitmap.lockFails = false;
        EXPECT_EQ(src.bitmap.locks, src.bitmap.unlocks);
        EXPECT_EQ(dst.bitmap.locks, dst.bitmap.unlocks);
    }
    EXPECT_EQ(dst.bitmap.pixels, start);
    EXPECT_EQ(platform.Alive(), 0u);
    // Bitmaps of two depths are not mixed.
    FakeBitmap other(PIXFMT_RGB16, 2, 8, 2, 8);
    // Different depths are not reported as an error: both calls return 0 and leave dst's pixels as
    // they were. Callers cannot tell from the result that nothing was drawn.
    EXPECT_EQ(DrawBitmapWithAlpha(dst.B(), other.AsBitMap(), nullptr, 0, 0, 0, 0, 8, 2, 255, nullptr, 0, 0), 0);
    EXPECT_EQ(BltAlphaBitMap(other.AsBitMap(), 0, 0, dst.B(), 0, 0, 8, 2, src.A()), 0);
    EXPECT_EQ(dst.bitmap.pixels, start);
}

// ---------------------------------------------------------------------------
// Plane helpers

TEST(PlaneHelpers, ScaleAndMerge) {
    FakePlane a, b;
    a.bytesPerRow = b.bytesPerRow = 8;
    a.memory = {0, 1, 128, 255, 254, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // The filler 0xEE differs from the results expected below, so a byte that still holds it was
    // not written.
    b.memory.assign(16, 0xEE);
    SetPlatform platform;
    // One row at level 128 scales the first eight bytes. The plane has a second row, which must
    // keep its filler.
    ScaleAlphaPlane(reinterpret_cast<vlPlane*>(&a), reinterpret_cast<vlPlane*>(&b), 1, 128);
    EXPECT_EQ(b.memory[2], 64);   // 128 x 128 / 255
    EXPECT_EQ(b.memory[3], 128);  // 255 x 128 / 255
    EXPECT_EQ(b.memory[8], 0xEE);  // only the first row
    MergeAlphaChannel(reinterpret_cast<vlPlane*>(&a), 1, 0, reinterpret_cast<vlPlane*>(&b), 0, 1, 3, 1, 6, 99);
    // The merge covers three columns of row 1, starting at column 0. With 8 bytes per row these
    // are bytes 8 to 10, so byte 11 is the first one past it and keeps 0xEE.
    EXPECT_EQ(b.memory[8], 99);
    EXPECT_EQ(b.memory[11], 0xEE);
}

}  // namespace
