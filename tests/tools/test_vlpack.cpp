// The applet packer library: section layout, the pool of names and
// elsewhere-stored data, the compressed form and appending to a program.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "vlpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a big-endian 32-bit word, the order of the counts, lengths and offsets checked below. The
// range is not tested: at + 3 must lie inside b.
uint32_t U32At(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(VlpackBuilder, WritesSectionsInOrderAndPoolsTheirNames) {
    vlpack::AppletBuilder b;
    b.SetVersion(5, 2);
    b.Preload({{4, 9, "boom.wav", true, {'D', 'A', 'T', 'A'}, -1, 0, 3, {}}});
    b.Linked({{"far.bin", {'F', 'A', 'R'}, true}});
    const Bytes code = {0x1B, 'V', 'L', 'B'};
    const Bytes a = b.Finish(code);

    EXPECT_EQ(Bytes(a.begin(), a.begin() + 7), (Bytes{'V', 'L', 'A', 0, 10, 5, 2}));
    // The header takes seven bytes. Each section then opens with a one-byte id and a four-byte
    // count or length, so its content begins five bytes further on.
    size_t at = 7;
    EXPECT_EQ(a[at], 2);
    EXPECT_EQ(U32At(a, at + 1), 1u);
    const size_t node = at + 5;
    EXPECT_EQ(a[node], 4);
    EXPECT_EQ(U32At(a, node + 1), 9u);
    // Offsets count from the applet's first byte, not from the section or the pool, so they index
    // a directly.
    const uint32_t nameAt = U32At(a, node + 5), nameLength = U32At(a, node + 9);
    const uint32_t dataAt = U32At(a, node + 13), dataSize = U32At(a, node + 17);
    // The stored length includes the closing NUL: eight letters give 9.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[nameAt]), nameLength), std::string("boom.wav", 9));
    EXPECT_EQ(Bytes(a.begin() + dataAt, a.begin() + dataAt + dataSize), (Bytes{'D', 'A', 'T', 'A'}));
    EXPECT_EQ(U32At(a, node + 29), 3u);  // line

    at = node + 33;
    EXPECT_EQ(a[at], 26);
    EXPECT_EQ(U32At(a, at + 1), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&a[at + 9]), "far.bin");
    // This name lies in the section itself, not in the pool: seven letters and a NUL make the 8.
    const size_t sizeField = at + 9 + 8;
    EXPECT_EQ(U32At(a, sizeField), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(a, sizeField + 4), 3u);
    const uint32_t farAt = U32At(a, sizeField + 8);
    EXPECT_EQ(Bytes(a.begin() + farAt, a.begin() + farAt + 3), (Bytes{'F', 'A', 'R'}));

    // Three words end the entry. The section began at 45, its size field is at 62, and the
    // bytecode section starts at 74.
    at = sizeField + 12;
    EXPECT_EQ(a[at], 1);
    EXPECT_EQ(U32At(a, at + 1), code.size());
    EXPECT_EQ(Bytes(a.begin() + at + 5, a.begin() + at + 9), code);
    EXPECT_GE(nameAt, at + 5 + code.size());  // the pool follows the bytecode section
}

TEST(VlpackBuilder, RecordsFollowTheVersion) {
    vlpack::DisplayRecord d;
    d.title = "T";
    const size_t base = 4 * 10 + 4 + 4 + 2 + 1;  // fixed fields, two empty region lists, the title
    // The expected sizes are 51 bytes at 4.6, 70 at 4.7, 88 at 5.0 and 91 at 5.3.
    EXPECT_EQ(d.Bytes({4, 6}).size(), base);
    EXPECT_EQ(d.Bytes({4, 7}).size(), base + 1 + 4 + 2 + 12);
    EXPECT_EQ(d.Bytes({5, 0}).size(), base + 19 + 18);
    EXPECT_EQ(d.Bytes({5, 3}).size(), base + 19 + 18 + 2 + 1);
    EXPECT_EQ(vlpack::ImageRecord{}.Bytes(1, {5, 3}).size(), 10u + 1 + 12);
    EXPECT_EQ(vlpack::ImageRecord{}.Bytes(2, {2, 9}).size(), 0u);
    EXPECT_EQ(vlpack::ImageRecord{}.Bytes(7, {0, 0}).size(), 12u);
}

TEST(VlpackCompressed, IsMagicReservedWordAndZlibStream) {
    const Bytes applet = {'V', 'L', 'A', 0, 1, 0, 0, 0, 0};
    const Bytes z = vlpack::Compress(applet);
    ASSERT_GT(z.size(), 8u);
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 8), (Bytes{'V', 'L', 'Z', 0, 0, 0, 0, 0}));
    Bytes back(64);
    // On entry size is the room in back; uncompress sets it to the unpacked length.
    uLongf size = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &size, z.data() + 8, uLong(z.size() - 8)), Z_OK);
    back.resize(size);
    EXPECT_EQ(back, applet);
}

TEST(VlpackAppend, PatchesTheMarkerOfTheProgram) {
    Bytes program(2000, 0x11);
    const char maker[] = "Kelvrin Dunmarsh Entertainment";
    const size_t at = 777;
    std::memset(&program[at], 0, 420);
    std::memcpy(&program[at], maker, sizeof(maker) - 1);
    const uint8_t words[12] = {0xDE, 0xAD, 0xC0, 0xDE, 0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A};
    // The maker text fills 30 bytes, and two zeros separate it from these words at offset 32.
    std::memcpy(&program[at + 32], words, sizeof(words));
    // The maker text alone, without the words after it, is not a marker.
    std::memcpy(&program[100], maker, sizeof(maker) - 1);
    // The bare text at 100 comes first, so a search matching the text alone would return 100, not
    // 777.
    ASSERT_EQ(vlpack::FindMarker(program), int64_t(at));

    const Bytes applet = {'V', 'L', 'A', 0, 1, 0, 0, 0, 0};
    Bytes out;
    std::string error;
    ASSERT_TRUE(vlpack::AppendToProgram(program, applet, &out, &error)) << error;
    EXPECT_EQ(out.size(), program.size() + applet.size());
    // The marker's first word now holds the applet's offset, 2000, which is the program's old
    // length.
    EXPECT_EQ(U32At(out, at + 32), program.size());
    EXPECT_EQ(Bytes(out.begin() + long(program.size()), out.end()), applet);

    EXPECT_FALSE(vlpack::AppendToProgram(Bytes(500, 0), applet, &out, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
