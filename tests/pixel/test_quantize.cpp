// Colour quantisation and monochrome pictures.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "pixel/byteorder.h"
#include "pixel/quantize.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// An RGB24 picture of width x height colours 0xRRGGBB.
struct Rgb24 {
    // Row length counts pixels, not bytes, and includes the spare ones at the end of a row; the
    // spare pixels stay zero, since nothing sets them unless x runs past the width.
    int32_t width, height, rowLength;
    std::vector<uint8_t> bytes;
    Rgb24(int32_t w, int32_t h, int32_t spare = 0)
        : width(w), height(h), rowLength(w + spare), bytes(static_cast<size_t>(w + spare) * h * 3) {}
    void Set(int32_t x, int32_t y, uint32_t c) {
        uint8_t* p = &bytes[(static_cast<size_t>(y) * rowLength + x) * 3];
        p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    }
    uint32_t Get(int32_t x, int32_t y) const {
        const uint8_t* p = &bytes[(static_cast<size_t>(y) * rowLength + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// What one reduction gives back. The count goes in as the wanted number of colours and comes out
// as the number of palette entries used.
struct Result {
    int ok = 0;
    int32_t count = 0;
    std::vector<uint8_t> map;
    std::vector<uint32_t> palette;
};

// Runs the reduction on an RGB24 picture with outputs prefilled with 0xEE bytes, so a test can
// tell an entry that was written from one left alone. The map has no spare columns: its rows are
// width long even where the picture's are longer.
Result Quantize(const Rgb24& pic, int32_t wanted, int32_t transparent = -1, int reserve = 0, int dither = 0) {
    Result r;
    r.count = wanted;
    r.map.assign(static_cast<size_t>(pic.width) * pic.height, 0xEE);
    r.palette.assign(256, 0xEEEEEEEE);
    r.ok = ReduceColors(pic.bytes.data(), PIXFMT_RGB24, 3, pic.width, pic.height, pic.rowLength, r.map.data(),
                        r.palette.data(), &r.count, transparent, reserve, dither);
    return r;
}

// The weighted distance of the mapping from a cell's centre.
int32_t CellDistance(uint32_t colour, uint32_t entry) {
    // A cell keeps 5 bits of red, 6 of green and 5 of blue, so it is 8, 4 and 8 values wide;
    // adding half the width to its lowest value gives the centre.
    const int32_t rc = ((colour >> 16 & 0xFF) >> 3) * 8 + 4, gc = ((colour >> 8 & 0xFF) >> 2) * 4 + 2,
                  bc = ((colour & 0xFF) >> 3) * 8 + 4;
    // The factors 2, 3 and 1 apply before squaring, so an equal difference weighs 4 in red, 9 in
    // green and 1 in blue.
    const int32_t dr = 2 * (rc - int32_t(entry >> 16 & 0xFF)), dg = 3 * (gc - int32_t(entry >> 8 & 0xFF)),
                  db = bc - int32_t(entry & 0xFF);
    return dr * dr + dg * dg + db * db;
}

TEST(QuantizeTest, OneColourOneEntry) {
    // The two spare pixels per row are black, so reading past the width would bring in a second
    // colour and spoil the count of 1.
    Rgb24 pic(7, 5, 2);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) pic.Set(x, y, 0x6497CB);
    for (int dither : {0, 1}) {
        const Result r = Quantize(pic, 256, -1, 0, dither);
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.count, 1);
        // Red 100 is in cell 12, centre 12 * 8 + 4 = 100; green 151 in cell 37, centre 37 * 4 + 2
        // = 150; blue 203 in cell 25, centre 25 * 8 + 4 = 204. The entry is therefore close to the
        // input colour but not equal to it.
        EXPECT_EQ(r.palette[0], 0x6496CCu);  // the cell's centre
        EXPECT_EQ(r.palette[1], 0xEEEEEEEEu);
        EXPECT_EQ(r.map, std::vector<uint8_t>(35, 0));
    }
}

TEST(QuantizeTest, TransparentAndReservedEntries) {
    // Every pixel transparent: the empty box is white, the transparent
    // colour follows it, every index points there.
    Rgb24 pic(4, 3);
    for (int i = 0; i < 12; ++i) pic.Set(i % 4, i / 4, 0x123456);
    Result r = Quantize(pic, 16, 0x123456);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.palette[0], 0xFFFFFFu);
    EXPECT_EQ(r.palette[1], 0x123456u);
    EXPECT_EQ(r.map, std::vector<uint8_t>(12, 1));

    // Some transparent pixels, dithered too: they get the entry after the
    // boxes, the others boxes' entries.
    pic.Set(1, 1, 0xF00000), pic.Set(2, 2, 0x00F000);
    for (int dither : {0, 1}) {
        r = Quantize(pic, 8, 0x123456, 0, dither);
        // Two boxes, one for each opaque colour, plus the transparent entry: fewer than the 8
        // wanted.
        ASSERT_EQ(r.count, 3);
        EXPECT_EQ(r.palette[2], 0x123456u);
        // Map positions 5 and 10 are the opaque pixels (1, 1) and (2, 2). They are compared with
        // themselves here, so this line tests just the ten transparent ones.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r.map[i], i == 5 || i == 10 ? r.map[i] : 2) << i;
        EXPECT_NE(r.map[5], r.map[10]);
        EXPECT_LT(r.map[5], 2);
    }

    // Reserve without a transparent colour, 255 colours found: 256
    // entries, the last black. (256 wanted is lowered to 255 boxes.)
    Rgb24 many(255, 1);
    // Red steps by 8 and green by 4, one cell width each, so no two of the 255 colours share a
    // cell. Pixel 33, for example, has red 8 and green 104.
    for (int i = 0; i < 255; ++i) many.Set(i, 0, uint32_t((i % 32) * 8) << 16 | uint32_t((i / 32) * 4 + 100) << 8);
    r = Quantize(many, 256, -1, 1);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.count, 256);
    EXPECT_EQ(r.palette[255], 0u);
    std::vector<uint8_t> sorted = r.map;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, unique moves one copy of each index to the front, and the length of that part
    // is the number of different indices used.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), 255);  // one box per colour
}

TEST(QuantizeTest, CountsAndSizes) {
    // The 1200 random colours fall into far more than 256 different cells, so the limit on the
    // count decides the palette size and not the picture.
    Rgb24 pic(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) pic.Set(x, y, RandWord() & 0xFFFFFF);
    // 300 wanted: lowered to 256 in the caller's variable.
    Result r = Quantize(pic, 300);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.count, 256);
    r = Quantize(pic, 300, 0x000000);
    EXPECT_EQ(r.count, 256);  // 255 boxes and the transparent colour
    // Fewer distinct cells than wanted: a shorter palette.
    Rgb24 three(3, 1);
    three.Set(0, 0, 0xFF0000), three.Set(1, 0, 0x00FF00), three.Set(2, 0, 0x0000FF);
    r = Quantize(three, 16);
    EXPECT_EQ(r.count, 3);
    // A wanted count below 1 fails, as does a format outside the fourteen.
    for (int32_t wanted : {0, -5}) {
        r = Quantize(pic, wanted);
        EXPECT_EQ(r.ok, 0);
        // A refused count leaves the prefilled palette as it was.
        EXPECT_EQ(r.palette[0], 0xEEEEEEEEu);
    }
    int32_t count = 4;
    uint32_t palette[256];
    std::vector<uint8_t> map(1200);
    // The map has room for all 40 x 30 pixels and the other arguments are valid, so the format
    // alone is the reason for the failure.
    EXPECT_EQ(ReduceColors(pic.bytes.data(), static_cast<vlPixelFormat>(14), 4, 40, 30, 40, map.data(), palette,
                           &count, -1, 0, 0),
              0);
}

TEST(QuantizeTest, ErrorLimits) {
    // One entry for each error from -255 to 255, with error e stored at index e + 255.
    int32_t table[511];
    FillErrorLimitTable(table);
    // Errors up to 16 pass unchanged, from there to 48 they grow at half the rate, and beyond that
    // they stay at 32. So 46 gives 16 + 30 / 2 = 31, and 47 gives 31 too because the half is
    // dropped. Negative errors mirror this, rounding toward zero.
    const std::map<int, int> cases = {{0, 0}, {1, 1}, {15, 15}, {16, 16}, {17, 16}, {18, 17}, {20, 18},
                                      {46, 31}, {47, 31}, {48, 32}, {100, 32}, {255, 32}};
    for (auto [e, want] : cases) {
        EXPECT_EQ(table[e + 255], want) << e;
        EXPECT_EQ(table[-e + 255], -want) << -e;
    }
}

// Without dithering every pixel gets the entry nearest to its cell's
// centre (lowest index on a tie), whatever the inverse map's pruning
// skipped; so the pixels of one cell share one index.
TEST(QuantizeTest, PlainMappingIsNearestToTheCell) {
    for (int32_t wanted : {2, 7, 16, 64, 256}) {
        Rgb24 pic(61, 23, 3);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 61; ++x) {
                // Clusters, so that boxes and cells both matter.
                const uint32_t base = (RandWord() % 6) * 0x2A3B4C;
                pic.Set(x, y, (base + (RandWord() & 0x1F1F1F)) & 0xFFFFFF);
            }
        // Blue 0x0C has bit 2 set already, so OR with 0 to 7 gives only 12 to 15. All four values
        // shift down to blue cell 1, and red and green are fixed.
        for (int x = 0; x < 10; ++x) pic.Set(x, 0, 0x40800C | uint32_t(x & 7));  // one cell
        const Result r = Quantize(pic, wanted);
        ASSERT_EQ(r.ok, 1);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 61; ++x) {
                const uint32_t c = pic.Get(x, y);
                int32_t best = 0;
                // A full search through the palette serves as the reference. The strict comparison
                // keeps the earlier entry when two are equally far away.
                for (int32_t i = 1; i < r.count; ++i)
                    if (CellDistance(c, r.palette[i]) < CellDistance(c, r.palette[best])) best = i;
                // The map is indexed by the width of 61, while the picture's own rows are 64
                // pixels long.
                ASSERT_EQ(r.map[y * 61 + x], best) << wanted << " colours, pixel " << x << "," << y;
            }
        EXPECT_EQ(std::count(r.map.begin(), r.map.begin() + 10, r.map[0]), 10);
    }
}

TEST(QuantizeTest, DitheredRampToTwoColours) {
    Rgb24 ramp(256, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) ramp.Set(x, y, uint32_t(x) * 0x010101);
    const Result r = Quantize(ramp, 2, -1, 0, 1);
    ASSERT_EQ(r.count, 2);
    // The dark entry comes first, which the counts of 0 and 1 below rely on.
    EXPECT_LT(r.palette[0], r.palette[1]);
    for (int y = 0; y < 4; ++y) {
        const uint8_t* row = &r.map[y * 256];
        EXPECT_EQ(std::count(row, row + 16, 0), 16) << y;
        EXPECT_EQ(std::count(row + 240, row + 256, 1), 16) << y;
        // The 64 columns around mid grey must hold both entries in quantity: between 9 and 55
        // pixels of the lighter one in each row.
        const auto ones = std::count(row + 96, row + 160, 1);
        EXPECT_GT(ones, 8) << y;
        EXPECT_LT(ones, 56) << y;
    }
}

// Every format reads like GetPixelRGB: the same colours in an RGB24 copy
// quantise to the same map and palette, dithered or not.
TEST(QuantizeTest, EveryFormatReadsLikeGetPixelRGB) {
    for (vlPixelFormat f : kAllFormats) {
        const int bpp = BytesPerPixel(f);
        // The source rows carry 4 spare random pixels while the RGB24 copy has none, so equal
        // results also show that the row length is honoured for each pixel size.
        const int32_t w = 19, h = 7, rowLength = 23;
        const auto pixels = RandomBytes(static_cast<size_t>(rowLength) * h * bpp);
        Rgb24 copy(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t rgb[3] = {1, 2, 3};
                GetPixelRGBQ(&pixels[(static_cast<size_t>(y) * rowLength + x) * bpp], f, rgb);
                copy.Set(x, y, uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]);
            }
        for (int dither : {0, 1}) {
            const Result want = Quantize(copy, 12, -1, 0, dither);
            Result got;
            got.count = 12;
            got.map.assign(w * h, 0xEE);
            got.palette.assign(256, 0xEEEEEEEE);
            got.ok = ReduceColors(pixels.data(), f, bpp, w, h, rowLength, got.map.data(), got.palette.data(),
                                  &got.count, -1, 0, dither);
            EXPECT_EQ(got.ok, 1);
            EXPECT_EQ(got.count, want.count) << FormatName(f);
            EXPECT_EQ(got.map, want.map) << FormatName(f);
            EXPECT_EQ(got.palette, want.palette) << FormatName(f);
        }
    }
    uint8_t rgb[3] = {7, 8, 9};
    const uint8_t pixel[4] = {1, 2, 3, 4};
    GetPixelRGBQ(pixel, static_cast<vlPixelFormat>(14), rgb);
    // An unknown format leaves the output alone, so the sum is still 7 + 8 + 9.
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 24);
}

TEST(QuantizeTest, EachAllocationFailingLeavesNothing) {
    SetPlatform platform;
    Rgb24 pic(33, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 33; ++x) pic.Set(x, y, RandWord() & 0xFFFFFF);
    for (int dither : {0, 1}) {
        // Each round makes a later allocation fail, counting from 0, until n passes the last one
        // and the run succeeds; that round ends the loop.
        for (int n = 0;; ++n) {
            platform.failAllocAt = n;
            const Result r = Quantize(pic, 32, 0x010203, 0, dither);
            // A negative value after the call is the sign that the planned failure took place. It
            // has to be read before the next line switches failures off.
            const bool failed = platform.failAllocAt < 0;
            platform.failAllocAt = -1;
            EXPECT_EQ(platform.Alive(), 0u) << n;
            if (!failed) {
                EXPECT_EQ(r.ok, 1);
                // Success at n means n allocations were made, so this asks for at least four and
                // keeps the loop from passing without having tested any failure.
                EXPECT_GE(n, 4);
                break;
            }
            EXPECT_EQ(r.ok, 0) << n;
            // On failure the caller's count, map and palette all keep their values from before the
            // call.
            EXPECT_EQ(r.count, 32) << n;
            EXPECT_EQ(r.map, std::vector<uint8_t>(33 * 9, 0xEE)) << n;
            EXPECT_EQ(r.palette, std::vector<uint32_t>(256, 0xEEEEEEEE)) << n;
        }
    }
}

// The colour sums pass 32 bits from about 8.4 million pixels of red 255.
TEST(QuantizeTest, LargeOneColourSums) {
    // These are 9,437,184 pixels; at red 255 they add up to 2,406,481,920, above the signed 32-bit
    // maximum of 2,147,483,647.
    const int32_t w = 4096, h = 2304;
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < bgra.size() / 4; ++i) {
        // Green and blue run through all 2048 cells.
        bgra[4 * i + 0] = uint8_t((i & 31) << 3);
        // Blue takes 32 values and green 64, so the pattern repeats after 2048 pixels and each
        // cell gets 4608 of them. No single cell has a large sum; only adding the cells of the one
        // box together does.
        bgra[4 * i + 1] = uint8_t(((i >> 5) & 63) << 2);
        bgra[4 * i + 2] = 255;
    }
    std::vector<uint8_t> map(static_cast<size_t>(w) * h);
    uint32_t palette[256];
    int32_t count = 1;
    ASSERT_EQ(ReduceColors(bgra.data(), PIXFMT_BGRA32, 4, w, h, w, map.data(), palette, &count, -1, 0, 0), 1);
    EXPECT_EQ(count, 1);
    // Red 255 is in cell 31, whose centre is 31 * 8 + 4 = 252. A sum that wrapped around would
    // give another average.
    EXPECT_EQ(palette[0] >> 16, 252u);
}

TEST(MonochromeTest, WriteMonoPixels) {
    // Any index other than 0 means white, not just 1, hence the 2 and the 255.
    const uint8_t map[6] = {0, 1, 2, 0, 255, 0};
    for (vlPixelFormat f : kAllFormats) {
        const int bpp = BytesPerPixel(f);
        Image img(bpp, 4, 2);
        const auto before = img.bytes;
        if (bpp == 4) WriteMonoPixels32(img.data(), 3, 2, f, 4, map);
        else if (bpp == 3) WriteMonoPixels24(img.data(), 3, 2, f, 4, map);
        else WriteMonoPixels16(img.data(), 3, 2, f, 4, map);
        // White is 0xFF in each byte, at 2 bytes per pixel too, whatever the channel widths. Only
        // the alpha byte of a 32-bit pixel stays 0, and it comes first or last depending on the
        // format.
        std::vector<uint8_t> white(bpp, 0xFF);
        if (f == PIXFMT_ARGB32 || f == PIXFMT_ABGR32) white[0] = 0;
        if (f == PIXFMT_BGRA32 || f == PIXFMT_RGBA32) white[3] = 0;
        for (int i = 0; i < 6; ++i) {
            const uint8_t* px = img.At(i % 3, i / 3);
            EXPECT_EQ(std::vector<uint8_t>(px, px + bpp), map[i] ? white : std::vector<uint8_t>(bpp, 0))
                << FormatName(f) << " " << i;
        }
        EXPECT_EQ(std::memcmp(img.At(3, 0), &before[3 * bpp], bpp), 0);  // beyond the width
    }
}

TEST(MonochromeTest, MonochromeBitmap) {
    SetPlatform platform;
    // Fills the spare pixels of each row as well, so the whole bitmap holds one colour.
    auto plain = [](vlPixelFormat f, uint32_t colour) {
        TestSet set(f, 9, 5);
        const uint8_t rgb[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < set.bitmap.rowLength; ++x) PutPixelRGB(set.bitmap.At(x, y), f, rgb);
        return set;
    };
    auto colourAt = [](TestSet& s, int x, int y) {
        uint8_t rgb[3];
        GetPixelRGB(s.bitmap.At(x, y), s.bitmap.format, rgb);
        return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    };
    for (vlPixelFormat f : {PIXFMT_BGRA32, PIXFMT_RGB24, PIXFMT_RGB15}) {
        // A plain picture keeps the side of its luma, dithered or not:
        // white stays white, dark grey becomes black, light grey white.
        for (uint32_t colour : {0xFFFFFFu, 0x404040u, 0xC0C0C0u})
            for (int dither : {0, 1}) {
                // The conversion overwrites the bitmap in place, so each run needs a fresh one.
                TestSet s = plain(f, colour);
                ASSERT_EQ(MonochromeBitmap(s.B(), 9, 5, dither), 0);
                const uint32_t want = colour > 0x808080 ? 0xFFFFFF : 0;
                for (int i = 0; i < 45; ++i) {
                    const uint32_t got = colourAt(s, i % 9, i / 9);
                    // Any colour but black counts as white, so a format whose white reads back
                    // slightly below 0xFFFFFF passes too.
                    ASSERT_EQ(got == 0 ? 0u : 0xFFFFFFu, want) << FormatName(f) << " " << colour;
                }
            }
        // Two colours dithered: index 0 black, index 1 white.
        TestSet s = plain(f, 0x2040F0);
        const uint8_t red[3] = {0xF0, 0x10, 0x10};
        for (int x = 0; x < 4; ++x) PutPixelRGB(s.bitmap.At(x, 2), f, red);
        ASSERT_EQ(MonochromeBitmap(s.B(), 9, 5, 1), 0);
        const uint32_t first = colourAt(s, 0, 0), second = colourAt(s, 0, 2);
        EXPECT_NE(first, second);
        // Either of the two colours may be the one that turns black; together with the check
        // above, exactly one of them does.
        EXPECT_TRUE(first == 0 || second == 0);
    }
    // Failures: the map, then the quantiser's memory (pixels unchanged), a
    // lock; nothing is left behind.
    TestSet s = plain(PIXFMT_BGRA32, 0x808080);
    const auto before = s.bitmap.pixels;
    for (int n : {0, 1, 3}) {
        platform.failAllocAt = n;
        EXPECT_EQ(MonochromeBitmap(s.B(), 9, 5, 1), ERR_MEM) << n;
        platform.failAllocAt = -1;
        EXPECT_EQ(platform.Alive(), 0u);
        // Memory runs out before any pixel is written, so the picture survives and the same bitmap
        // can serve the next round.
        EXPECT_EQ(s.bitmap.pixels, before);
    }
    platform.failLockAt = 0;
    EXPECT_EQ(MonochromeBitmap(s.B(), 9, 5, 1), ERR_LOCKBMAP);
    EXPECT_EQ(platform.Alive(), 0u);
    // The counts cover the failed runs above as well, so no path through them may leave the bitmap
    // locked.
    EXPECT_EQ(s.bitmap.locks, s.bitmap.unlocks);
}

}  // namespace
