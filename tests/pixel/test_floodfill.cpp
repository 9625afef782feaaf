// Flood fill.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "pixel/byteorder.h"
#include "pixel/floodfill.h"
#include "pixel_test_util.h"
#include "set_fake.h"

using namespace pxtest;
using namespace vlpixel;

namespace {

// A picture of pixel values at 2, 3 or 4 bytes.
struct Picture {
    int bpp;
    int32_t w, h, rowLength;
    std::vector<uint8_t> bytes;
    Picture(int bytesPerPixel, int32_t width, int32_t height, int32_t spare = 0)
        : bpp(bytesPerPixel), w(width), h(height), rowLength(width + spare),
          bytes(size_t(width + spare) * height * bytesPerPixel) {}
    uint8_t* At(int32_t x, int32_t y) { return &bytes[(size_t(y) * rowLength + x) * bpp]; }
    uint32_t Get(int32_t x, int32_t y) {
        return bpp == 4 ? LoadPixel32(At(x, y)) : bpp == 3 ? LoadPixel24(At(x, y)) : LoadPixel16(At(x, y));
    }
    void Set(int32_t x, int32_t y, uint32_t v) {
        if (bpp == 4) StorePixel32(At(x, y), v);
        else if (bpp == 3) StorePixel24(At(x, y), v);
        else StorePixel16(At(x, y), v);
    }
    vlFloodFillParams Params(uint32_t border, uint32_t fill, int32_t x0 = 0, int32_t y0 = 0, int32_t fw = 0,
                             int32_t fh = 0) {
        vlFloodFillParams p = {};
        p.pixels = bytes.data();
        p.width = fw ? fw : w, p.height = fh ? fh : h;
        p.rowLength = rowLength;
        p.border = border, p.fill = fill;
        p.x0 = x0, p.y0 = y0;
        return p;
    }
    int Fill(const vlFloodFillParams& p, int32_t x, int32_t y, uint32_t mask = 0xFFFFFFFF) {
        return bpp == 4 ? FloodFill32(&p, x, y, mask) : bpp == 3 ? FloodFill24(&p, x, y) : FloodFill16(&p, x, y);
    }
};

// Draws a picture from rows of characters, one value per character.
Picture Draw(int bpp, const std::vector<std::string>& rows, const std::map<char, uint32_t>& values) {
    Picture pic(bpp, int32_t(rows[0].size()), int32_t(rows.size()), 2);
    for (int32_t y = 0; y < pic.h; ++y)
        for (int32_t x = 0; x < pic.w; ++x) pic.Set(x, y, values.at(rows[y][x]));
    return pic;
}
std::vector<std::string> Read(Picture& pic, const std::map<uint32_t, char>& names) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < pic.h; ++y) {
        rows.emplace_back();
        for (int32_t x = 0; x < pic.w; ++x) rows.back() += names.at(pic.Get(x, y));
    }
    return rows;
}

// The fill exactly as the recursive definition reads (small pictures only).
void ReferenceFill(Picture& pic, const vlFloodFillParams& p, int32_t x, int32_t y, uint32_t mask) {
    auto v = [&](int32_t cx, int32_t cy) { return pic.Get(cx, cy) & mask; };
    const uint32_t fill = p.fill & mask & (pic.bpp == 4 ? 0xFFFFFFFF : pic.bpp == 3 ? 0xFFFFFF : 0xFFFF);
    std::function<void(int32_t, int32_t)> fillAt = [&](int32_t cx, int32_t cy) {
        if (cx < p.x0 || v(cx, cy) == p.border) return;
        int32_t xl = cx, xr = cx;
        pic.Set(cx, cy, p.fill);
        while (xl - 1 >= p.x0 && v(xl - 1, cy) != p.border) pic.Set(--xl, cy, p.fill);
        while (xr + 1 < p.x0 + p.width && v(xr + 1, cy) != p.border) pic.Set(++xr, cy, p.fill);
        for (int32_t dy : {-1, 1}) {
            const int32_t ny = cy + dy;
            if (ny < p.y0 || ny > p.y0 + p.height - 1) continue;
            bool ready = true;
            for (int32_t c = xl; c <= xr; ++c) {
                const uint32_t value = v(c, ny);
                if (value == p.border || value == fill) ready = true;
                else if (ready) {
                    fillAt(c, ny);
                    ready = false;
                }
            }
        }
    };
    fillAt(x, y);
}

const std::map<char, uint32_t> kColours = {{'.', 0xFFFFFF}, {'#', 0x000000}, {'r', 0xFF0000}, {'b', 0x0000FF}};
const std::map<uint32_t, char> kNames = {{0xFFFFFF, '.'}, {0x000000, '#'}, {0xFF0000, 'r'}, {0x0000FF, 'b'}};

TEST(FloodFillTest, Shapes) {
    // RGB24, so that the values are the colours.
    const std::vector<std::string> start = {
        "..........",
        ".#######..",
        ".#..r..#..",
        ".#.r...#..",
        ".#.....#..",
        ".####.##..",
        "....#.#...",
        "....###...",
    };
    // Inside the outline, dots included; the gap at the bottom leads into
    // the pocket below, which is filled too.
    Picture pic = Draw(3, start, kColours);
    ASSERT_EQ(pic.Fill(pic.Params(0x000000, 0x0000FF), 3, 3), 1);
    EXPECT_EQ(Read(pic, kNames), (std::vector<std::string>{
                                     "..........",
                                     ".#######..",
                                     ".#bbbbb#..",
                                     ".#bbbbb#..",
                                     ".#bbbbb#..",
                                     ".####b##..",
                                     "....#b#...",
                                     "....###...",
                                 }));
    // A start on the border changes nothing.
    Picture again = Draw(3, start, kColours);
    ASSERT_EQ(again.Fill(again.Params(0x000000, 0x0000FF), 1, 1), 1);
    EXPECT_EQ(Read(again, kNames), start);

    // Areas touching only at a corner stay apart.
    Picture corners = Draw(3, {"..#", "..#", "##.", "#..", "#.."}, kColours);
    ASSERT_EQ(corners.Fill(corners.Params(0x000000, 0xFF0000), 0, 0), 1);
    EXPECT_EQ(Read(corners, kNames), (std::vector<std::string>{"rr#", "rr#", "##.", "#..", "#.."}));

    // The fill area bounds the fill: only columns 2..6, rows 1..3.
    Picture open = Draw(3, {".......", ".......", ".......", ".......", "......."}, kColours);
    ASSERT_EQ(open.Fill(open.Params(0x000000, 0xFF0000, 2, 1, 5, 3), 3, 2), 1);
    EXPECT_EQ(Read(open, kNames), (std::vector<std::string>{".......", "..rrrrr", "..rrrrr", "..rrrrr", "......."}));
}

TEST(FloodFillTest, CompareMask) {
    // ARGB32 with mask 0x00FFFFFF: pixels that differ from the border only
    // in alpha are border.
    Picture pic(4, 5, 1);
    const uint32_t values[5] = {0x00FFFFFF, 0x80FFFFFF, 0x7F000000, 0x00FFFFFF, 0x00FFFFFF};
    for (int x = 0; x < 5; ++x) pic.Set(x, 0, values[x]);
    ASSERT_EQ(pic.Fill(pic.Params(0x00000000, 0x000000FF), 0, 0, 0x00FFFFFF), 1);
    EXPECT_EQ(pic.Get(1, 0), 0x000000FFu);
    EXPECT_EQ(pic.Get(2, 0), 0x7F000000u);
    EXPECT_EQ(pic.Get(3, 0), 0x00FFFFFFu);

    // A fill value with alpha that the mask clears: filled pixels still
    // read as filled, so the fill ends.
    Picture square(4, 6, 6);
    for (int i = 0; i < 36; ++i) square.Set(i % 6, i / 6, 0x00808080);
    ASSERT_EQ(square.Fill(square.Params(0x00000000, 0xFF0000FF), 2, 2, 0x00FFFFFF), 1);
    for (int i = 0; i < 36; ++i) ASSERT_EQ(square.Get(i % 6, i / 6), 0xFF0000FFu) << i;
}

// The same pixels as the recursive definition, on small random pictures of
// few values (so that pixels of the fill value and borders abound), with
// fill areas inside the pictures.
TEST(FloodFillTest, EqualsTheRecursiveDefinition) {
    for (int bpp : {2, 3, 4}) {
        for (int round = 0; round < 200; ++round) {
            Picture pic(bpp, Rand(1, 24), Rand(1, 16), Rand(0, 3));
            const uint32_t values[4] = {0x1234, 0x0F0F, 0x00A1, 0x7777};
            for (int32_t y = 0; y < pic.h; ++y)
                for (int32_t x = 0; x < pic.w; ++x) pic.Set(x, y, values[Rand(0, 3) == 0 ? Rand(1, 3) : 0]);
            const int32_t x0 = Rand(0, pic.w - 1), y0 = Rand(0, pic.h - 1);
            const vlFloodFillParams p =
                pic.Params(values[1], values[Rand(2, 3)], x0, y0, Rand(1, pic.w - x0), Rand(1, pic.h - y0));
            const int32_t x = Rand(x0, x0 + p.width - 1), y = Rand(y0, y0 + p.height - 1);
            Picture want = pic;
            ReferenceFill(want, p, x, y, 0xFFFFFFFF);
            vlFloodFillParams q = p;
            q.pixels = pic.bytes.data();
            ASSERT_EQ(pic.Fill(q, x, y), 1);
            ASSERT_EQ(pic.bytes, want.bytes) << bpp << " round " << round;
        }
    }
}

// Winding corridors one pixel wide over 4096 x 4096: rings of wall with one
// gap each, on alternate sides, so the one corridor runs round every ring
// (a recursive fill would hold a frame for most of its rows).
TEST(FloodFillTest, WindingCorridorsOfALargePicture) {
    const int32_t side = 4096;
    Picture pic(2, side, side);
    const uint32_t wall = 0x0001, open = 0x7BEF, fill = 0xF800;
    size_t openCount = 0;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const int32_t ring = std::min(std::min(x, y), std::min(side - 1 - x, side - 1 - y));
            bool isWall = ring % 2 == 1;
            // The gap: on the top side for every other wall ring, on the bottom
            // for the others.
            const bool gap = (ring % 4 == 1 && y == ring) || (ring % 4 == 3 && y == side - 1 - ring);
            if (isWall && x == side / 2 && gap) isWall = false;
            pic.Set(x, y, isWall ? wall : open);
            openCount += !isWall;
        }
    ASSERT_EQ(pic.Fill(pic.Params(wall, fill), 0, 0), 1);
    size_t filled = 0;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) filled += pic.Get(x, y) == fill;
    EXPECT_EQ(filled, openCount);
}

// A stack that cannot grow ends the fill: 0, the pixels filled so far
// keep the fill value, nothing else changes.
TEST(FloodFillTest, RunStackThatCannotGrow) {
    FakePlatform platform;
    // A comb: one full row under many single-pixel teeth, more teeth than
    // the stack holds before it allocates.
    const int32_t teeth = VL_FLOODFILL_INLINE_RUNS * 3;
    Picture pic(4, teeth * 2, 6);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < pic.w; ++x) pic.Set(x, y, y < 5 && (x & 1) ? 0x00000000u : 0x00FFFFFFu);
    Picture complete = pic;
    ASSERT_EQ(complete.Fill(complete.Params(0, 0x00FF0000), 0, 5), 1);
    EXPECT_GT(platform.allocs, 0);

    platform.failAllocAfter = 0;
    ASSERT_EQ(pic.Fill(pic.Params(0, 0x00FF0000), 0, 5), 0);
    size_t filled = 0;
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < pic.w; ++x) {
            const uint32_t v = pic.Get(x, y);
            if (v == 0x00FF0000) {
                ++filled;
                ASSERT_EQ(complete.Get(x, y), v) << x << "," << y;
            } else {
                ASSERT_EQ(v, y < 5 && (x & 1) ? 0u : 0x00FFFFFFu) << x << "," << y;
            }
        }
    EXPECT_GE(filled, size_t(pic.w));  // the row at the bottom at least
    EXPECT_LT(filled, size_t(pic.w) * 6 - teeth * 5);
}

}  // namespace
