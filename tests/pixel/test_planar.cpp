// Bit planes into pixels: PlanarToChunky against a bit loop of its own, and
// the palette and HAM converters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/planar.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

// Column 0 is the highest bit of its byte. Column 9, for example, is in byte 1 and is shifted down
// by 6.
int Bit(const uint8_t* row, int32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

TEST(Planar, PlanarToChunkyAgainstBitLoop) {
    struct Case {
        int32_t width, height, depth;
    };
    // Widths of 1, 21, 37 and 70 end inside a byte, while 64 fills its row of plane data exactly.
    // Depth 24 takes the other branch below, because its planes and its output are laid out
    // differently.
    for (const Case c : {Case{1, 1, 1}, Case{37, 5, 1}, Case{21, 3, 5}, Case{64, 4, 8}, Case{70, 3, 8},
                         Case{1, 2, 24}, Case{37, 3, 24}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.depth);
        // Plane rows are padded to whole 16-bit words: 1 column takes 2 bytes and 37 columns take
        // 6.
        const int32_t bpr = (c.width + 15) / 16 * 2;
        const std::vector<uint8_t> planes = RandomBytes(size_t(bpr) * size_t(c.height) * size_t(c.depth));
        if (c.depth <= 8) {
            // Plane-major; the destination is ORed into, so its old bits stay.
            std::vector<uint8_t> old = RandomBytes(size_t(c.width) * size_t(c.height));
            // The low depth bits start at zero so that they can only come from the planes. Depth 5
            // keeps the random bits under 0xE0, and depth 8 keeps none.
            for (auto& b : old) b &= uint8_t(~((1u << c.depth) - 1));
            std::vector<uint8_t> out = old;
            // 12345 matches no real row size here. The check reads rows exactly width bytes apart,
            // so it holds only if this argument has no effect at these depths.
            PlanarToChunky(planes.data(), c.width, c.height, c.depth, bpr, out.data(), 12345);
            for (int32_t y = 0; y < c.height; y++) {
                for (int32_t x = 0; x < c.width; x++) {
                    int v = 0;
                    for (int p = 0; p < c.depth; p++) {
                        // All rows of plane 0 come first, then those of plane 1, and plane p
                        // supplies bit p. With 21 x 3 x 5 and 4 bytes per row, row 1 of plane 2
                        // starts at (2 * 3 + 1) * 4 = 28.
                        v |= Bit(planes.data() + (size_t(p) * c.height + y) * bpr, x) << p;
                    }
                    ASSERT_EQ(out[size_t(y) * c.width + x], old[size_t(y) * c.width + x] | v) << x << "," << y;
                }
            }
        } else {
            // Row-interleaved; words 0x00RRGGBB rows dstRowBytes apart (spare
            // words untouched).
            const int32_t stride = c.width * 4 + 8;
            std::vector<uint8_t> out(size_t(stride) * c.height, 0xEE);
            PlanarToChunky(planes.data(), c.width, c.height, 24, bpr, out.data(), stride);
            for (int32_t y = 0; y < c.height; y++) {
                for (int32_t x = 0; x < c.width; x++) {
                    uint32_t want = 0;
                    for (int k = 0; k < 24; k++) {
                        const uint32_t bit = Bit(planes.data() + (size_t(y) * 24 + k) * bpr, x);
                        // The first eight planes are red, then green, then blue, each lowest bit
                        // first: plane 0 lands on bit 16, plane 9 on bit 9 and plane 23 on bit 7.
                        want |= bit << ((2 - k / 8) * 8 + k % 8);
                    }
                    uint32_t got;
                    std::memcpy(&got, out.data() + size_t(y) * stride + size_t(x) * 4, 4);
                    ASSERT_EQ(got, want) << x << "," << y;
                }
                for (int i = 0; i < 8; i++) ASSERT_EQ(out[size_t(y) * stride + c.width * 4 + i], 0xEE);
            }
        }
    }
    // Other depths do nothing.
    std::vector<uint8_t> out(16, 7);
    const std::vector<uint8_t> planes(64, 0xFF);
    for (int32_t depth : {0, 9, 16, 32}) PlanarToChunky(planes.data(), 8, 2, depth, 2, out.data(), 8);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 7));
}

TEST(Planar, PaletteAndHAM) {
    std::vector<uint32_t> palette(256);
    // The low byte grows by 3 per entry, so no two of these entries are equal and a wrong index
    // shows up. Entry 5 is 0x173E65.
    for (uint32_t i = 0; i < 256; i++) palette[i] = (i * 0x010203u + 0x123456u) & 0xFFFFFF;
    palette[0] = 0x777777;  // HAM rows still start from black
    // ChunkyToARGB: a plain lookup.
    const std::vector<uint8_t> indexes = RandomBytes(13 * 3);
    std::vector<uint32_t> out(indexes.size());
    ChunkyToARGB(indexes.data(), out.data(), palette.data(), 13, 3);
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], palette[indexes[i]]);

    struct Case {
        const char* name;
        void (*convert)(const uint8_t*, uint32_t*, const uint32_t*, int32_t, int32_t);
        std::vector<uint8_t> row;  // every row
        std::vector<uint32_t> want;
    };
    // The top two bits of an index choose the action: 00 loads a palette entry, 01 sets blue, 10
    // red and 11 green, while the other two channels carry over from the pixel to the left. HAM6
    // has four value bits, shifted up by 4 (15 gives 0xF0); HAM8 has six, shifted up by 2 (63
    // gives 0xFC).
    const Case cases[] = {
        // Blue 15, red 1, green 8 from black; then entry 5; its blue to 0.
        {"HAM6", HAM6ToARGB, {0x1F, 0x21, 0x38, 0x05, 0x10},
         {0x0000F0, 0x1000F0, 0x1080F0, palette[5], palette[5] & 0xFFFF00}},
        // Blue 63, red 1, green 32 from black; entry 63; its red to 0.
        {"HAM8", HAM8ToARGB, {0x7F, 0x81, 0xE0, 0x3F, 0x80},
         {0x0000FC, 0x0400FC, 0x0480FC, palette[63], palette[63] & 0x00FFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t w = int32_t(c.row.size());
        std::vector<uint8_t> two = c.row;
        // The same row twice shows that nothing carries over between rows. If the last HAM6 pixel,
        // 0x173E00, leaked into row 1, that row would start with 0x173EF0 instead of 0x0000F0.
        two.insert(two.end(), c.row.begin(), c.row.end());
        std::vector<uint32_t> got(two.size());
        c.convert(two.data(), got.data(), palette.data(), w, 2);
        for (int32_t y = 0; y < 2; y++) {
            for (int32_t x = 0; x < w; x++) EXPECT_EQ(got[size_t(y * w + x)], c.want[size_t(x)]) << x << "," << y;
        }
    }
}

}  // namespace
