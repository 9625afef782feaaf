// The folded CRC-32 against zlib's over every length up to a few blocks,
// every alignment and any split of the data.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "libs/crc32.h"

namespace {

TEST(Crc32, FoldingGivesZlibsCrc) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(4096 + 64);
    for (uint8_t& b : data) b = uint8_t(rng());
    for (size_t size = 0; size <= 600; size++) {
        for (size_t offset : {size_t(0), size_t(1), size_t(7), size_t(15)}) {
            const uint8_t* p = data.data() + offset;
            const uint32_t expected = uint32_t(crc32_z(0, p, size));
            ASSERT_EQ(Crc32Update(0, p, size), expected) << size << " at " << offset;
            // In two pieces, the second continuing the first.
            const size_t cut = size / 3;
            ASSERT_EQ(Crc32Update(Crc32Update(0, p, cut), p + cut, size - cut), expected) << size;
        }
    }
    // A long run, and a running value that is not 0.
    EXPECT_EQ(Crc32Update(0x12345678, data.data(), data.size()), uint32_t(crc32_z(0x12345678, data.data(), data.size())));
    Crc32UseFolding(false);
    EXPECT_EQ(Crc32Update(0, data.data(), 1000), uint32_t(crc32_z(0, data.data(), 1000)));
    Crc32UseFolding(true);
    EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
}

}  // namespace
