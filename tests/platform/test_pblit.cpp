/*
 * Checks the drawing functions for bitmaps and one-bit planes against slow models that work out
 * each pixel on its own. A typical test paints known patterns, keeps a copy of the old contents,
 * runs one operation and compares pixel by pixel, taking the expected value from the old contents
 * or from the source place that a clipped copy names. The Blits tests run once for each of six
 * pixel formats. That format is shared state which decides how later bitmaps are allocated, so
 * whoever changes it must set it back. The remaining tests cover stored bytes, ARGB arrays, null
 * arguments, screen areas and mask modes, partly with random rectangles from fixed seeds.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixel/blit.h"
#include "platform/bitmap.h"
#include "platform/output.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

// Bitmaps of one format; the player's own format comes back afterwards.
void UseFormat(vlPixelFormat format) {
    SetSoftwareBitmaps(2);
    // The argument is the format number plus one, because 0 is what RestoreFormat passes to get
    // the player's own format back. A failed assertion here leaves only this helper, not the test
    // that called it.
    ASSERT_EQ(SetSoftwareFormatFromScreen(format + 1), 0);
}
// Bitmaps that already exist keep the format they were allocated with;
// BitmapsOfDifferentDepthsAreNotMixed relies on that.
void RestoreFormat() {
    SetSoftwareBitmaps(0);
    SetSoftwareFormatFromScreen(0);
}

// Every pixel's colour as ReadVLPixel reports it.
std::vector<uint32_t> Colours(vlBitMap* b) {
    std::vector<uint32_t> out;
    // Goes row by row, so the tests find pixel (x, y) at y * width + x.
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) out.push_back(ReadVLPixel(b, x, y, 0));
    return out;
}

// Neighbouring pixels get different colours, so a copy that is off by one place shows. The seed
// keeps source and destination apart: pixel (1, 0) is 0x1F3A57 with seed 0 and 0xBA9FF2 with seed
// 0xA5A5A5. Large coordinates may run into the high byte, which is no part of the colour.
void Paint(vlBitMap* b, uint32_t seed) {
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) WriteVLPixel(b, x, y, (x * 0x1F3A57u + y * 0x0B5C13u) ^ seed, 0);
}

// The leftmost pixel of a byte is its highest bit: x = 9 reads byte 1 and shifts by 6, which is
// mask 0x40. There is no range check, so the place must lie inside the plane.
bool PlaneBit(const vlPlane* p, int64_t x, int64_t y) {
    return (p->memory[y * p->bytesPerRow + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// The spare pixels between the width and the row length of every row.
std::vector<uint8_t> Spare(const vlBitMap* b) {
    std::vector<uint8_t> s;
    // Read from the storage itself, since ReadVLPixel reports 0 beyond the width. Rows are
    // rowLength pixels apart, not width.
    const auto* base = static_cast<const uint8_t*>(b->storage);
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = b->width; x < b->rowLength; ++x)
            for (int32_t k = 0; k < b->bytesPerPixel; ++k)
                s.push_back(base[(static_cast<size_t>(y) * b->rowLength + x) * b->bytesPerPixel + k]);
    return s;
}

// Source corner, destination corner and size of one copy. The fill tests use only the destination
// and the size.
struct Rect {
    int32_t sx, sy, dx, dy, w, h;
};

// Rectangles inside, across every edge of either side, empty and extreme.
const Rect kRects[] = {
    {1, 2, 3, 1, 5, 4},   {-2, -1, 0, 0, 6, 5},           {0, 0, -3, -2, 6, 5},
    {4, 3, 6, 5, 100, 100}, {0, 0, 0, 0, 13, 7},           {12, 6, 10, 8, 1, 1},
    {0, 0, 0, 0, 0, 5},   {0, 0, 0, 0, -4, 5},            {INT32_MIN, 0, INT32_MAX, 0, INT32_MAX, 3},
    {0, INT32_MAX, 0, 0, 3, INT32_MAX}, {-20, 0, 0, 0, 20, 3}, {10, 5, 0, 0, 8, 8},
};

// Where the pixel (x, y) of the destination comes from under a clipped
// copy, or false when the copy leaves it alone.
bool Source(const Rect& r, int64_t x, int64_t y, int64_t sw, int64_t sh, int64_t* sx, int64_t* sy) {
    // Worked out in 64 bits, because r.sy + j would overflow 32 bits for the rectangle whose
    // source row is INT32_MAX. With {1, 2, 3, 1, 5, 4} the destination pixel (3, 1) comes from (1,
    // 2); with {-2, -1, 0, 0, 6, 5} pixel (0, 0) would come from (-2, -1) and is left alone.
    const int64_t i = x - r.dx, j = y - r.dy;
    if (i < 0 || j < 0 || i >= r.w || j >= r.h) return false;
    *sx = r.sx + i;
    *sy = r.sy + j;
    // The caller may use the source place only when the result is true: here it may lie outside
    // the source, and after the earlier return it is not set at all.
    return *sx >= 0 && *sy >= 0 && *sx < sw && *sy < sh;
}

// TearDown also runs after a failed assertion, so one format's failure does not change the format
// for the tests that follow.
class Blits : public ::testing::TestWithParam<vlPixelFormat> {
protected:
    void SetUp() override { UseFormat(GetParam()); }
    void TearDown() override { RestoreFormat(); }
};

// Test names within a suite must be unique. Of the formats added to the list below, two without a
// case here would both be called "Other" and clash.
std::string FormatName(const ::testing::TestParamInfo<vlPixelFormat>& info) {
    switch (info.param) {
    case PIXFMT_BGRA32: return "BGRA32";
    case PIXFMT_ARGB32: return "ARGB32";
    case PIXFMT_RGB24: return "RGB24";
    case PIXFMT_BGR24: return "BGR24";
    case PIXFMT_RGB16: return "RGB16";
    case PIXFMT_BGR15PC: return "BGR15PC";
    default: return "Other";
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, Blits,
                         ::testing::Values(PIXFMT_BGRA32, PIXFMT_ARGB32, PIXFMT_RGB24, PIXFMT_BGR24, PIXFMT_RGB16,
                                           PIXFMT_BGR15PC),
                         FormatName);

TEST_P(Blits, RectFillFillsTheClippedRectangleOnly) {
    // Cut by the edges of the 11 x 7 bitmap, the second fill covers columns 0 to 2 of rows 0 and
    // 1, and the third columns 9 and 10 of rows 5 and 6. The last one ends at column -1 and covers
    // nothing.
    const Rect fills[] = {{0, 0, 2, 1, 4, 3}, {0, 0, -5, -5, 8, 7}, {0, 0, 9, 5, 100, 100},
                          {0, 0, 0, 0, 0, 9}, {0, 0, INT32_MIN, 0, INT32_MAX, 2}};
    for (const Rect& r : fills) {
        vlBitMap* b = AllocVLBitMapPlain(11, 7);
        Paint(b, 0);
        // The colour as this format stores it.
        WriteVLPixel(b, 0, 0, 0x123456, 0);
        // Read back instead of using 0x123456 itself, because 16-bit formats cannot keep all 24
        // bits of a colour.
        const uint32_t stored = ReadVLPixel(b, 0, 0, 0);
        // Paints over the sample pixel at (0, 0), so the old contents hold no pixel that already
        // has the fill colour from that write.
        Paint(b, 0);
        const std::vector<uint32_t> before = Colours(b);
        const std::vector<uint8_t> spare = Spare(b);
        RectFill(b, r.dx, r.dy, r.w, r.h, 0xFF123456);  // the high byte is ignored
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 11; ++x) {
                const bool inside = int64_t{x} >= r.dx && int64_t{x} < int64_t{r.dx} + r.w && y >= r.dy &&
                                    int64_t{y} < int64_t{r.dy} + r.h;
                EXPECT_EQ(ReadVLPixel(b, x, y, 0), inside ? stored : before[y * 11 + x])
                    << x << "," << y << " fill " << r.dx << "," << r.dy;
            }
        EXPECT_EQ(Spare(b), spare);
        FreeVLBitMap(b);
    }
}

TEST_P(Blits, BltBitMapCopiesTheClippedRectangle) {
    for (const Rect& r : kRects) {
        vlBitMap* src = AllocVLBitMapPlain(13, 7);
        // The two bitmaps differ in width and height, so clipping against the wrong one gives a
        // wrong picture.
        vlBitMap* dst = AllocVLBitMapPlain(11, 9);
        Paint(src, 0x0);
        Paint(dst, 0xA5A5A5);
        const std::vector<uint32_t> s = Colours(src), d = Colours(dst);
        const std::vector<uint8_t> spare = Spare(dst);
        BltBitMap(src, r.sx, r.sy, dst, r.dx, r.dy, r.w, r.h);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 11; ++x) {
                int64_t sx, sy;
                // Both sides of the choice come from copies taken before the blit, so a blit that
                // damaged its source could not hide it.
                const uint32_t want = Source(r, x, y, 13, 7, &sx, &sy) ? s[sy * 13 + sx] : d[y * 11 + x];
                ASSERT_EQ(ReadVLPixel(dst, x, y, 0), want) << x << "," << y << " rect " << r.sx << "," << r.sy;
            }
        EXPECT_EQ(Spare(dst), spare);
        FreeVLBitMap(src);
        FreeVLBitMap(dst);
    }
}

TEST_P(Blits, BltMaskCopiesWhereTheMaskAtTheSourceIsSet) {
    for (const Rect& r : kRects) {
        vlBitMap* src = AllocVLBitMapPlain(13, 7);
        vlBitMap* dst = AllocVLBitMapPlain(11, 9);
        vlPlane* mask = AllocMaskBitMap(src, 13, 7, 1);
        // For a plane the value is a drawing mode and not a colour: 2 sets the bit and 1 clears
        // it. Row 0 has columns 0, 4, 8 and 12 cleared. Columns 13 to 15 pad the row to a 16-bit
        // word and lie outside the source, so their bits must not matter.
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 16; ++x) WriteVLPixel(mask, x, y, (x * 3 + y) % 4 != 0 ? 2 : 1, 1);
        Paint(src, 0x0);
        Paint(dst, 0xA5A5A5);
        const std::vector<uint32_t> s = Colours(src), d = Colours(dst);
        BltMask(src, r.sx, r.sy, dst, r.dx, r.dy, r.w, r.h, mask);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 11; ++x) {
                int64_t sx, sy;
                // The mask is looked up at the source place, not at the destination, so it moves
                // along with the picture.
                const bool copied = Source(r, x, y, 13, 7, &sx, &sy) && PlaneBit(mask, sx, sy);
                ASSERT_EQ(ReadVLPixel(dst, x, y, 0), copied ? s[sy * 13 + sx] : d[y * 11 + x])
                    << x << "," << y << " rect " << r.sx << "," << r.sy;
            }
        FreeMaskBitMap(mask);
        FreeVLBitMap(src);
        FreeVLBitMap(dst);
    }
}

TEST_P(Blits, BltTemplateDrawsTheColourWhereTheTemplateIsSet) {
    for (const Rect& r : kRects) {
        // 32 bit columns (two 16-bit words) by 6 rows.
        vlPlane* t = AllocMaskBitMap(nullptr, 21, 6, 1);
        // Mode 0 sets and mode 1 clears: row 0 has columns 0, 3, 6 and so on set, row 1 has 1, 4,
        // 7 and so on.
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 32; ++x) WriteVLPixel(t, x, y, (x + 2 * y) % 3 == 0 ? 0 : 1, 1);
        vlBitMap* dst = AllocVLBitMapPlain(11, 9);
        WriteVLPixel(dst, 0, 0, 0x3366CC, 0);
        const uint32_t stored = ReadVLPixel(dst, 0, 0, 0);
        Paint(dst, 0xA5A5A5);
        const std::vector<uint32_t> d = Colours(dst);
        BltTemplate(t, r.sx, r.sy, dst, r.dx, r.dy, r.w, r.h, 0x3366CC);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 11; ++x) {
                int64_t tx, ty;
                // The template is clipped at its 32 stored columns and not at the 21 asked for,
                // because a plane's rows are whole words.
                const bool drawn = Source(r, x, y, 32, 6, &tx, &ty) && PlaneBit(t, tx, ty);
                ASSERT_EQ(ReadVLPixel(dst, x, y, 0), drawn ? stored : d[y * 11 + x])
                    << x << "," << y << " rect " << r.sx << "," << r.sy;
            }
        FreeMaskBitMap(t);
        FreeVLBitMap(dst);
    }
}

TEST_P(Blits, ArgbArraysGoInAndComeOutWithoutAlpha) {
    // 6 x 4 words with a row length of 8; the rectangle at (1, 1) goes to
    // (2, 0) of a 5 x 3 bitmap and is cut at its right edge.
    std::vector<uint32_t> argb(8 * 4);
    // The largest colour, 31 * 0x081018 = 0xF9F2E8, still fits below the alpha byte, so each word
    // has alpha 0xFF and a colour of its own.
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x081018);
    vlBitMap* b = AllocVLBitMapPlain(5, 3);
    RectFill(b, 0, 0, 5, 3, 0x000000);
    // The row distance of the array is given in bytes, hence 8 words times 4.
    WriteARGBToVLBitMap(argb.data(), 1, 1, 8 * 4, b, 2, 0, 6, 2);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            uint32_t want = 0;
            // Columns 2 to 4 of rows 0 and 1 are covered. Pixel (4, 1) comes from word (1 + 1) * 8
            // + (4 - 2 + 1) = 19.
            if (x >= 2 && y < 2) {
                // What the format keeps of the word's colour.
                vlBitMap* one = AllocVLBitMapPlain(1, 1);
                WriteVLPixel(one, 0, 0, argb[(y + 1) * 8 + (x - 2 + 1)], 0);
                want = ReadVLPixel(one, 0, 0, 0);
                FreeVLBitMap(one);
            }
            EXPECT_EQ(ReadVLPixel(b, x, y, 0), want) << x << "," << y;
        }
    uint32_t* back = ReadBitMapARGB(b, 7, 4);  // larger than the bitmap
    ASSERT_NE(back, nullptr);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(back[y * 7 + x], x < 5 && y < 3 ? ReadVLPixel(b, x, y, 0) : 0u) << x << "," << y;
    FreeMemory(back);
    // An empty size or a missing bitmap gives no array, so a caller has to expect null.
    EXPECT_EQ(ReadBitMapARGB(b, 0, 3), nullptr);
    EXPECT_EQ(ReadBitMapARGB(nullptr, 1, 1), nullptr);
    FreeVLBitMap(b);
}

// The bytes of a plane as alpha, read with the pixels (a pointer's image):
// the plane may end before the picture in either direction, and a picture
// larger than the bitmap gets words of colour 0 around it.
TEST_P(Blits, ArgbArraysTakeAPlanesBytesAsAlpha) {
    vlBitMap* b = AllocVLBitMapPlain(5, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) WriteVLPixel(b, x, y, 0x102030u * uint32_t(x + 4 * y + 1), 0);
    std::vector<uint8_t> bytes(4 * 4);
    // Each third byte is 0, so both the transparent and the visible case occur; the largest other
    // value, 14 * 17 = 238, fits a byte.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 3 == 0 ? 0 : uint8_t(i * 17);
    const uint32_t key = 0x0A0B0C;
    for (const int32_t rows : {2, 0}) {  // 0: as many as the picture
        // The plane has 4 bytes a row while the picture is 7 wide. The array holds 4 full rows,
        // which is what a row count of 0 makes the call read.
        vlPlane plane{4, rows, 0, 8, {}, bytes.data()};
        uint32_t* argb = ReadBitMapARGBWithAlpha(b, 7, 4, &plane, key);
        ASSERT_NE(argb, nullptr);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                const uint32_t colour = x < 5 && y < 3 ? ReadVLPixel(b, x, y, 0) : 0u;
                const uint32_t a = x < 4 && (rows == 0 || y < rows) ? bytes[size_t(y) * 4 + size_t(x)] : 0u;
                // Where alpha is 0 the key is merged into the colour by OR. With a format that
                // keeps all 24 bits, pixel (0, 1) has byte 4 * 17 = 0x44 and gives 0x4450A0F0.
                // Pixel (4, 0) lies beyond the plane and gives 0x50A0F0 | 0x0A0B0C = 0x5AABFC, and
                // pixel (5, 0), outside the bitmap, gives just the key.
                EXPECT_EQ(argb[y * 7 + x], colour | a << 24 | (a == 0 ? key : 0u)) << x << "," << y << " rows " << rows;
            }
        FreeMemory(argb);
    }
    FreeVLBitMap(b);
}

TEST_P(Blits, BitmapsOfDifferentDepthsAreNotMixed) {
    vlBitMap* here = AllocVLBitMapPlain(4, 4);
    RestoreFormat();
    // Picks a format with another pixel size: 2 bytes against 3, and 3 bytes against 2 or 4.
    UseFormat(here->bytesPerPixel == 3 ? PIXFMT_RGB16 : PIXFMT_RGB24);
    vlBitMap* other = AllocVLBitMapPlain(4, 4);
    vlPlane* mask = AllocMaskBitMap(other, 4, 4, 0);
    // With the whole mask set, only the difference in depth can keep BltMask from drawing.
    std::memset(mask->memory, 0xFF, static_cast<size_t>(mask->bytesPerRow) * 4);
    RectFill(other, 0, 0, 4, 4, 0xFFFFFF);
    RectFill(here, 0, 0, 4, 4, 0x000000);
    BltBitMap(other, 0, 0, here, 0, 0, 4, 4);
    BltMask(other, 0, 0, here, 0, 0, 4, 4, mask);
    EXPECT_EQ(ReadVLPixel(here, 3, 3, 0), 0u);
    FreeMaskBitMap(mask);
    FreeVLBitMap(other);
    FreeVLBitMap(here);
}

// Pixels are written as their values' bytes, first byte most significant.
TEST(PixelTransfer, WritesStoreThePixelValueInMemoryOrder) {
    // A 16-bit value goes high byte first: red in PIXFMT_RGB16 is 0xF800 and is stored as F8 00,
    // while PIXFMT_RGB16PC stores the same value as 00 F8.
    struct Case {
        vlPixelFormat format;
        uint32_t colour;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {PIXFMT_BGRA32, 0x112233, {0x33, 0x22, 0x11, 0x00}},
        {PIXFMT_ARGB32, 0x112233, {0x00, 0x11, 0x22, 0x33}},
        {PIXFMT_RGBA32, 0x112233, {0x11, 0x22, 0x33, 0x00}},
        {PIXFMT_RGB24, 0x112233, {0x11, 0x22, 0x33}},
        {PIXFMT_BGR24, 0x112233, {0x33, 0x22, 0x11}},
        {PIXFMT_RGB16, 0xFF0000, {0xF8, 0x00}},
        {PIXFMT_RGB16PC, 0xFF0000, {0x00, 0xF8}},
        {PIXFMT_RGB15, 0x0000FF, {0x00, 0x1F}},
    };
    for (const Case& c : cases) {
        UseFormat(c.format);
        vlBitMap* b = AllocVLBitMapPlain(3, 2);
        std::memset(b->storage, 0xEE, static_cast<size_t>(b->rowLength) * b->bytesPerPixel * 2);
        // The high byte 0xAB must not reach memory; the spare byte of the 32-bit formats is
        // expected to be 0.
        WriteVLPixel(b, 1, 1, 0xAB000000u | c.colour, 0);
        // Pixel (1, 1) lies one full row length plus one pixel into the storage.
        const auto* p = static_cast<const uint8_t*>(b->storage) + (b->rowLength + 1) * b->bytesPerPixel;
        EXPECT_EQ(std::vector<uint8_t>(p, p + b->bytesPerPixel), c.bytes) << c.format;
        EXPECT_EQ(p[b->bytesPerPixel], 0xEE) << c.format;  // the next pixel is untouched
        // Outside the image nothing is written and 0 is read.
        WriteVLPixel(b, 3, 0, 0, 0);
        WriteVLPixel(b, -1, 0, 0, 0);
        WriteVLPixel(b, 0, 2, 0, 0);
        // A write to x = 3 that was let through would put a 0 here, three pixels into the storage.
        EXPECT_EQ(static_cast<const uint8_t*>(b->storage)[3 * b->bytesPerPixel], 0xEE);
        EXPECT_EQ(ReadVLPixel(b, 3, 0, 0), 0u);
        EXPECT_EQ(ReadVLPixel(b, 0, -1, 0), 0u);
        FreeVLBitMap(b);
    }
    RestoreFormat();
    EXPECT_EQ(ReadVLPixel(nullptr, 0, 0, 0), 0u);
    WriteVLPixel(nullptr, 0, 0, 0, 0);
}

// Colours read back from each format's stored value; 5- and 6-bit
// channels keep zero low bits.
TEST(PixelTransfer, ReadDecodesEveryFormat) {
    // Bytes 12 34 are the value 0x1234. As RGB15 it splits into 4, 17 and 20, each shifted left by
    // 3, which gives 0x2088A0. As RGB15PC the bytes swap to 0x3412, which splits into 13, 0 and 18
    // and gives 0x680090.
    struct Case {
        vlPixelFormat format;
        std::vector<uint8_t> bytes;
        uint32_t colour;
    } cases[] = {
        {PIXFMT_RGB15, {0x12, 0x34}, 0x2088A0},   {PIXFMT_BGR15, {0x12, 0x34}, 0xA08820},
        {PIXFMT_RGB15PC, {0x12, 0x34}, 0x680090}, {PIXFMT_BGR15PC, {0x12, 0x34}, 0x900068},
        {PIXFMT_RGB16, {0x12, 0x34}, 0x1044A0},   {PIXFMT_BGR16, {0x12, 0x34}, 0xA04410},
        {PIXFMT_RGB16PC, {0x12, 0x34}, 0x308090}, {PIXFMT_BGR16PC, {0x12, 0x34}, 0x908030},
        {PIXFMT_RGB16, {0xFF, 0xFF}, 0xF8FCF8},   {PIXFMT_RGB24, {0x11, 0x22, 0x33}, 0x112233},
        {PIXFMT_BGR24, {0x11, 0x22, 0x33}, 0x332211}, {PIXFMT_ARGB32, {0xAA, 0x11, 0x22, 0x33}, 0x112233},
        {PIXFMT_BGRA32, {0x33, 0x22, 0x11, 0xAA}, 0x112233}, {PIXFMT_RGBA32, {0x11, 0x22, 0x33, 0xAA}, 0x112233},
    };
    for (const Case& c : cases) {
        UseFormat(c.format);
        vlBitMap* b = AllocVLBitMapPlain(2, 2);
        uint8_t* p = static_cast<uint8_t*>(b->storage) + (b->rowLength + 1) * b->bytesPerPixel;
        std::memcpy(p, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ReadVLPixel(b, 1, 1, 0), c.colour) << c.format;
        uint32_t* argb = ReadBitMapARGB(b, 2, 2);
        // Word 3 is pixel (1, 1) of the 2 x 2 picture. It must equal the colour alone, so the
        // spare byte 0xAA does not turn up as alpha.
        EXPECT_EQ(argb[3], c.colour) << c.format;
        FreeMemory(argb);
        FreeVLBitMap(b);
    }
    RestoreFormat();
}

TEST(PixelTransfer, GuardsReportANullDestinationAndDrawNothing) {
    SetOutputTarget("@stdout");
    vlBitMap* src = AllocVLBitMapPlain(4, 4);
    vlPlane* mask = AllocMaskBitMap(src, 4, 4, 1);
    testing::internal::CaptureStdout();
    RectFill(nullptr, 0, 0, 1, 1, 0);
    BltMask(src, 0, 0, nullptr, 0, 0, 1, 1, mask);
    BltBitMap(src, 0, 0, nullptr, 0, 0, 1, 1);
    BltTemplate(mask, 0, 0, nullptr, 0, 0, 1, 1, 0);
    // The messages are compared as one string, so they must come in the order of the calls and one
    // for each call.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR! RECTFILL() CALLED WITH DST=NULL!\n"
              "ERROR! BLTMASK() CALLED WITH DST=NULL!\n"
              "ERROR! BLTBITMAP() CALLED WITH DST=NULL!\n"
              "ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n");
    // A missing source, mask or template is no message, just nothing.
    testing::internal::CaptureStdout();
    BltBitMap(nullptr, 0, 0, src, 0, 0, 1, 1);
    BltMask(src, 0, 0, src, 0, 0, 1, 1, nullptr);
    BltTemplate(nullptr, 0, 0, src, 0, 0, 1, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // These tests have no fixture, so the target has to be closed here.
    CloseOutputTarget();
    FreeMaskBitMap(mask);
    FreeVLBitMap(src);
}

// Mask-bit logic: each mode against a per-bit model, at offsets that are
// not byte-aligned on either side and across the plane's edges.
TEST(MaskLogic, MaskBltTemplateCombinesBitsByMode) {
    // Any mode without a case of its own, here -1, 6 and 7, leaves the destination bit as it was.
    auto model = [](int32_t mode, bool d, bool s) {
        switch (mode) {
        case 0: case 5: return d || s;
        case 1: return d && !s;
        case 2: return s;
        case 3: return d != s;
        case 4: return d && s;
        default: return d;
        }
    };
    // The first rectangle goes from bit 3 to bit 5, so each byte is put together from two. The
    // third is cut to columns 13 to 31 of the source and to rows 3 to 5 of the destination.
    const Rect rects[] = {{3, 1, 5, 2, 19, 4}, {0, 0, 0, 0, 32, 5}, {13, 0, 1, 3, 40, 40},
                          {-4, 0, 0, 0, 9, 2}, {7, 2, 9, 1, 1, 1}, {0, 0, 0, 0, 0, 3}};
    for (int32_t mode = -1; mode <= 7; ++mode)
        for (const Rect& r : rects) {
            vlPlane* src = AllocMaskBitMap(nullptr, 30, 5, 1);  // 32 columns
            vlPlane* dst = AllocMaskBitMap(nullptr, 40, 6, 1);  // 48 columns
            for (int32_t i = 0; i < src->bytesPerRow * 5; ++i) src->memory[i] = static_cast<uint8_t>(i * 37 + 11);
            for (int32_t i = 0; i < dst->bytesPerRow * 6; ++i) dst->memory[i] = static_cast<uint8_t>(i * 91 + 5);
            std::vector<uint8_t> before(dst->memory, dst->memory + dst->bytesPerRow * 6);
            MaskBltTemplate(src, r.sx, r.sy, dst, r.dx, r.dy, r.w, r.h, mode);
            // Copies the plane's description but points it at the saved bytes, so PlaneBit can
            // read the old state. The saved bytes must live as long as this copy is used, and it
            // is not freed as a plane.
            vlPlane old = *dst;
            old.memory = before.data();
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 48; ++x) {
                    int64_t sx, sy;
                    const bool d = PlaneBit(&old, x, y);
                    const bool want = Source(r, x, y, 32, 5, &sx, &sy) ? model(mode, d, PlaneBit(src, sx, sy)) : d;
                    ASSERT_EQ(PlaneBit(dst, x, y), want) << "mode " << mode << " at " << x << "," << y;
                }
            FreeMaskBitMap(src);
            FreeMaskBitMap(dst);
        }
}

TEST(MaskLogic, MaskRectFillSetsClearsAndInverts) {
    // Unknown modes differ from MaskBltTemplate: a fill with mode 6 or 99 clears the bits, while
    // the template leaves them alone with mode 6.
    struct Case {
        int32_t mode;
        int expect;  // 1 set, 0 clear, -1 inverted, 2 unchanged
    } cases[] = {{0, 1}, {2, 1}, {5, 1}, {1, 0}, {6, 0}, {99, 0}, {3, -1}, {4, 2}};
    for (const Case& c : cases) {
        vlPlane* p = AllocMaskBitMap(nullptr, 24, 3, 0);
        for (int32_t i = 0; i < p->bytesPerRow * 3; ++i) p->memory[i] = static_cast<uint8_t>(0x5A ^ i);
        std::vector<uint8_t> before(p->memory, p->memory + p->bytesPerRow * 3);
        vlPlane old = *p;
        old.memory = before.data();
        MaskRectFill(p, 3, 1, 14, 5, c.mode);  // cut at the bottom
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                const bool inside = x >= 3 && x < 17 && y >= 1;
                const bool d = PlaneBit(&old, x, y);
                bool want = d;
                if (inside) want = c.expect == 2 ? d : c.expect == -1 ? !d : c.expect == 1;
                ASSERT_EQ(PlaneBit(p, x, y), want) << "mode " << c.mode << " at " << x << "," << y;
            }
        // Inverting the same rectangle twice has to bring back each byte, including the bits
        // around it.
        if (c.mode == 3) {
            MaskRectFill(p, 3, 1, 14, 5, 3);
            EXPECT_EQ(std::memcmp(p->memory, before.data(), before.size()), 0);
        }
        FreeMaskBitMap(p);
    }
}

// Random rectangles of every mode against the bits one by one: narrow
// ones within a byte, ones that start and end inside bytes, wide ones.
TEST(MaskLogic, MaskRectFillOfRandomRectangles) {
    // The fixed seed gives the same rectangles in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    auto rand = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 400; ++round) {
        const int32_t mode = rand(0, 7);
        vlPlane* p = AllocMaskBitMap(nullptr, 100, 9, 0);
        const int32_t bits = p->bytesPerRow * 8;
        for (int32_t i = 0; i < p->bytesPerRow * 9; ++i) p->memory[i] = static_cast<uint8_t>(rng());
        std::vector<uint8_t> before(p->memory, p->memory + p->bytesPerRow * 9);
        vlPlane old = *p;
        old.memory = before.data();
        // About half the widths are 0 to 9, so that many rectangles stay within one or two bytes.
        // Starts before the first column and widths past the last one test the clipping.
        const int32_t x = rand(-4, bits), y = rand(-2, 9), w = rand(0, 1) ? rand(0, 9) : rand(0, bits + 8),
                      h = rand(0, 11);
        MaskRectFill(p, x, y, w, h, mode);
        for (int32_t row = 0; row < 9; ++row)
            for (int32_t col = 0; col < bits; ++col) {
                const bool inside = col >= x && col < x + w && row >= y && row < y + h;
                const bool d = PlaneBit(&old, col, row);
                bool want = d;
                // Mode 4 changes nothing, 3 inverts, 0, 2 and 5 set, and what is left, 1, 6 and 7,
                // clears.
                if (inside && mode != 4) want = mode == 3 ? !d : mode == 0 || mode == 2 || mode == 5;
                ASSERT_EQ(PlaneBit(p, col, row), want) << "mode " << mode << " at " << col << "," << row;
            }
        FreeMaskBitMap(p);
    }
}

// A list of rectangles sets the bits MaskRectFill sets for each in turn:
// columns in two bands of rows taken in turn (each set as one row of
// bits), columns within one byte and across bytes, rectangles cut by the
// plane's edges, empty ones, and random ones between them (more bands than
// are open at a time).
TEST(MaskLogic, MaskRectsSetAsEachRectangleInTurn) {
    std::mt19937 rng(11);
    auto rand = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        const int32_t width = rand(1, 90), height = rand(1, 12);
        vlPlane* p = AllocMaskBitMap(nullptr, width, height, 0);
        vlPlane* q = AllocMaskBitMap(nullptr, width, height, 0);
        const int32_t bits = p->bytesPerRow * 8;
        // Both planes start with the same bytes. Joining two random numbers with AND leaves about
        // a quarter of the bits set, so most bits can show whether they were set.
        for (int32_t i = 0; i < p->bytesPerRow * height; ++i) p->memory[i] = q->memory[i] = uint8_t(rng() & rng());
        std::vector<vlBlitRect> rects;
        const int32_t count = rand(0, 60);
        // The narrow columns share one of two row ranges, so the list switches between the bands
        // while both are still in use.
        const int32_t bandTop[] = {rand(-2, height), rand(-2, height)};
        const int32_t bandHeight[] = {rand(0, height + 2), rand(0, height + 2)};
        for (int32_t i = 0; i < count; ++i) {
            vlBlitRect r{};
            const bool column = rand(0, 3) != 0;
            // About three quarters of the rectangles are columns, half of these one bit wide. The
            // others may be as wide as the plane or have a width of -1, which must draw nothing.
            r.width = column ? rand(0, 1) ? 1 : rand(0, 11) : rand(-1, bits + 4);
            const int band = rand(0, 1);
            r.height = column ? bandHeight[band] : rand(-1, height + 2);
            r.dstX = rand(-6, bits + 2);
            r.dstY = column ? bandTop[band] : rand(-3, height);
            rects.push_back(r);
        }
        // The reference plane is built one rectangle at a time with MaskRectFill, the other with a
        // single call for the whole list, which may be empty.
        for (const vlBlitRect& r : rects) MaskRectFill(q, r.dstX, r.dstY, r.width, r.height, MASKMODE_COPY);
        MaskRectsSet(p, rects.data(), static_cast<int32_t>(rects.size()));
        ASSERT_EQ(std::memcmp(p->memory, q->memory, size_t(p->bytesPerRow) * height), 0) << "round " << round;
        FreeMaskBitMap(p);
        FreeMaskBitMap(q);
    }
}

TEST(MaskLogic, SinglePlaneBits) {
    vlPlane* p = AllocMaskBitMap(nullptr, 16, 65536, 1);
    // The steps build on each other, so their order counts: mode 3 inverts the 1 left by mode 2 to
    // 0 and then back to 1, mode 4 leaves it, and mode 7 turns the 0 left by mode 6 into 1.
    struct Step {
        uint32_t mode;
        uint32_t bit;
    } steps[] = {{0, 1}, {1, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 1}, {6, 0}, {7, 1}, {5, 1}};
    for (const Step& s : steps) {
        WriteVLPixel(p, 9, 65535, s.mode, 1);
        EXPECT_EQ(ReadVLPixel(p, 9, 65535, 1), s.bit) << "mode " << s.mode;
    }
    // Rows are 2 bytes, so column 9 of the last row is in byte 65535 * 2 + 1 and is the second
    // highest bit there.
    EXPECT_EQ(p->memory[65535 * 2 + 1], 0x40);  // no other bit moved
    WriteVLPixel(p, 16, 0, 0, 1);               // outside: nothing
    WriteVLPixel(p, 0, 65536, 0, 1);
    EXPECT_EQ(ReadVLPixel(p, 16, 0, 1), 0u);
    EXPECT_EQ(p->memory[0], 0);
    FreeMaskBitMap(p);
}

TEST(PixelTransfer, CreateFromArgbWithAndWithoutAKeyMask) {
    // 5 x 2 words, row length 6: black, then colours whose alpha differs.
    const uint32_t argb[12] = {0xFF000000, 0x00000000, 0x00123456, 0xFF000001, 0x80000000, 0xDEAD,
                               0x00000000, 0x01000000, 0x00FFFFFF, 0xFF000000, 0x00010000, 0xBEEF};
    vlBitMap* b = nullptr;
    // An impossible pointer instead of null, so the test shows that the call stores a mask of its
    // own here.
    vlPlane* m = reinterpret_cast<vlPlane*>(1);
    ASSERT_EQ(CreateVLBitMapFromRGB(argb, 0x000000, 5, 2, 6, 1, &b, &m), 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(b->width, 5);
    EXPECT_EQ(ReadVLPixel(b, 2, 0, 0), 0x123456u);
    EXPECT_EQ(ReadVLPixel(b, 3, 1, 0), 0x000000u);
    EXPECT_EQ(m->bytesPerRow, 2);  // covers the row length 8
    // A bit is set where the colour without its alpha differs from the key: 0xFF000001 counts as
    // visible, 0x80000000 does not. Row 1 starts at word 6, and words 5 and 11 lie beyond the
    // width and are skipped.
    const bool bits[2][5] = {{false, false, true, true, false}, {false, false, true, false, true}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(PlaneBit(m, x, y), bits[y][x]) << x << "," << y;
    FreeMaskBitMap(m);
    FreeVLBitMap(b);

    // All black against the key black: nothing visible. The key's high
    // byte does not count.
    const uint32_t black[4] = {0xFF000000, 0, 0x7F000000, 0};
    // This key is negative as a signed number and still counts as a key, whereas -1 below means
    // that there is none.
    ASSERT_EQ(CreateVLBitMapFromRGB(black, static_cast<int32_t>(0xFF000000u), 4, 1, 4, 0, &b, &m), 0);
    EXPECT_EQ(m->memory[0] & 0xF0, 0);
    FreeMaskBitMap(m);
    FreeVLBitMap(b);

    // No key, or no place for the mask: no mask.
    ASSERT_EQ(CreateVLBitMapFromRGB(black, -1, 4, 1, 4, 0, &b, &m), 0);
    // The variable still points at the mask freed above, so the call must store null here and not
    // just leave it as it was.
    EXPECT_EQ(m, nullptr);
    FreeVLBitMap(b);
    ASSERT_EQ(CreateVLBitMapFromRGB(black, 0, 4, 1, 4, 0, &b, nullptr), 0);
    FreeVLBitMap(b);
}

TEST(PixelTransfer, OversizeBitmapsAreRefusedWithOutOfMemory) {
    // Only one word stands behind the pointer, so the size has to be refused before any pixel is
    // read.
    const uint32_t word = 0;
    const int32_t sizes[][2] = {{65537, 1}, {1, 65537}, {-1, 4}, {INT32_MAX, INT32_MAX}};
    for (const auto& s : sizes) {
        // Both results start as impossible pointers, because a refused call must set them to null
        // for a caller that frees them regardless.
        vlBitMap* b = reinterpret_cast<vlBitMap*>(1);
        vlPlane* m = reinterpret_cast<vlPlane*>(1);
        EXPECT_EQ(CreateVLBitMapFromRGB(&word, 0, s[0], s[1], 1, 1, &b, &m), ERR_MEM) << s[0] << "x" << s[1];
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(m, nullptr);
    }
    // The widest bitmap works, mask included.
    std::vector<uint32_t> row(65536, 0xFF00FF00);
    // All the other words have the key colour, so just the last column, the farthest one, may be
    // visible in the mask.
    row[65535] = 0x00FFFFFF;
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    ASSERT_EQ(CreateVLBitMapFromRGB(row.data(), 0x00FF00, 65536, 1, 65536, 0, &b, &m), 0);
    EXPECT_EQ(ReadVLPixel(b, 65535, 0, 0), 0xFFFFFFu);
    // 65536 bits fill 8192 bytes; the row is one 16-bit word longer than that.
    EXPECT_EQ(m->bytesPerRow, 8194);
    EXPECT_EQ(ReadVLPixel(m, 65534, 0, 1), 0u);
    EXPECT_EQ(ReadVLPixel(m, 65535, 0, 1), 1u);
    FreeMaskBitMap(m);
    FreeVLBitMap(b);
}

// Stands in for a real screen. The colour holds the position, column in the green byte and row in
// the blue, so a shifted area shows. Rows are packed at the requested width, and a null name is
// accepted like "Workbench".
int FakeScreen(const char* name, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* argb) {
    if (name && std::strcmp(name, "Workbench") != 0) return ERR_PUBSCREEN;
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i) argb[j * width + i] = static_cast<uint32_t>(((x + i) << 8) | (y + j));
    return 0;
}

TEST(PixelTransfer, ScreenAreasComeThroughTheInstalledReader) {
    vlBitMap* b = AllocVLBitMapPlain(4, 3);
    SetScreenReader(nullptr);
    // Without a reader a named screen is an error, while no name gives 0, the result for nothing
    // read; a successful read returns 1.
    EXPECT_EQ(ReadScreenToVLBitMap(b, 0, 0, 4, 3, "Workbench"), ERR_PUBSCREEN);
    EXPECT_EQ(ReadScreenToVLBitMap(b, 0, 0, 4, 3, nullptr), 0);
    SetScreenReader(FakeScreen);
    EXPECT_EQ(ReadScreenToVLBitMap(b, 0, 0, 4, 3, "Other"), ERR_PUBSCREEN);
    RectFill(b, 0, 0, 4, 3, 0);
    // Larger than the bitmap: the part that fits.
    EXPECT_EQ(ReadScreenToVLBitMap(b, 10, 20, 100, 2, "Workbench"), 1);
    // Pixel (3, 1) shows screen place (10 + 3, 20 + 1). Only two rows were asked for, so row 2
    // keeps the black from the fill.
    EXPECT_EQ(ReadVLPixel(b, 3, 1, 0), static_cast<uint32_t>((13 << 8) | 21));
    EXPECT_EQ(ReadVLPixel(b, 3, 2, 0), 0u);
    EXPECT_EQ(ReadScreenToVLBitMap(b, 0, 0, 1, 1, nullptr), 1);
    // The reader is shared by the whole process and is taken out again for the tests that follow.
    SetScreenReader(nullptr);
    EXPECT_EQ(ScaleVLBitMap(b, b, 4, 3, 2, 2), 0);
    FreeVLBitMap(b);
}

}  // namespace
