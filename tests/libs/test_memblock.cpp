// Memory blocks: big-endian Peek and Poke, the range checks (offsets and
// counts near the 32-bit limits included), FillMem, CopyMem, transfers
// through file objects and DumpMem's text.

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "libs/doslib.h"
#include "libs/memblock.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

using vltest::Nil;

// Fixture with the file and the memory block library in one harness, because ReadMem and WriteMem
// need objects of both. TearDown removes the blocks and files that a test left behind.
class MemBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Init(InitDosLib), 0);
        ASSERT_EQ(h.Init(InitMemBlockLib), 0);
    }
    void TearDown() override {
        FreeAllMemBlocks(h.vm());
        CleanupDosLib(h.vm());
    }
    // Block id with size bytes 0, 1, 2, ...
    void Make(int id, int size) {
        ASSERT_TRUE(h.Call("AllocMem", {id, size}).ok());
        // In these small blocks a byte's value equals its offset, so a misplaced copy or write can
        // be read off the expected string.
        for (int i = 0; i < size; i++) ASSERT_TRUE(h.Call("Poke", {id, i, i, VL_MEMTYPE_BYTE}).ok());
    }
    // Looks into the block directly instead of using Peek, so that a matching mistake in Poke and
    // Peek cannot cancel out. A failed lookup gives a text that no test expects as contents.
    std::string BlockBytes(int id) {
        vlObjectId oid{id, nullptr};
        vlMemBlock* block;
        if (FindMemBlock(&oid, &block) != 0) return "<none>";
        return std::string(reinterpret_cast<char*>(block->bytes), size_t(block->size));
    }
    std::string Path(const char* name) const { return tempDir.path() + "/" + name; }

    vltest::Harness h;
    vltest::TempDir tempDir{"vlmemblocktest"};
};

// Without a type, Poke and Peek work on four bytes. 0x12345678 is stored as 12 34 56 78, so the
// short at offset 2 is 0x5678.
TEST_F(MemBlockTest, PokeAndPeekAreBigEndian) {
    Make(1, 8);
    ASSERT_TRUE(h.Call("Poke", {1, 0, 0x12345678}).ok());
    EXPECT_EQ(h.Call("Peek", {1, 0, VL_MEMTYPE_BYTE})[0], 0x12);
    EXPECT_EQ(h.Call("Peek", {1, 2, VL_MEMTYPE_SHORT})[0], 0x5678);
    EXPECT_EQ(h.Call("Peek", {1, 0})[0], 0x12345678);
    // Values read back unsigned; writes keep the low bits of the pattern.
    ASSERT_TRUE(h.Call("Poke", {1, 4, -1}).ok());
    EXPECT_EQ(h.Call("Peek", {1, 4, VL_MEMTYPE_INTEGER})[0], 4294967295.0);
    ASSERT_TRUE(h.Call("Poke", {1, 4, 0x1abcd, VL_MEMTYPE_SHORT}).ok());
    ASSERT_TRUE(h.Call("Poke", {1, 6, 0x1ff, VL_MEMTYPE_BYTE}).ok());
    // The short keeps abcd of 0x1abcd and the byte keeps ff of 0x1ff. The last ff remains from the
    // -1 written before.
    EXPECT_EQ(BlockBytes(1).substr(4), "\xab\xcd\xff\xff");
    ASSERT_TRUE(h.Call("Poke", {1, 0, 0xfedcba98u}).ok());   // colour-style unsigned value
    EXPECT_EQ(h.Call("Peek", {1, 0})[0], double(0xfedcba98u));
}

// All accesses at the offsets below cover four bytes of a 16-byte block, so 12 is the last offset
// that fits.
TEST_F(MemBlockTest, RangeChecksHoldNearTheLimits) {
    Make(1, 16);
    Make(2, 16);
    const std::string before = BlockBytes(1);
    const double kIntMax = INT_MAX, kUIntMax = UINT_MAX;
    // 13 is the first offset that fails, as 13 + 4 = 17. The large ones would pass a check done in
    // 32 bits: 4294967292 + 4 wraps to 0, and 4294967296 cut to 32 bits is 0 itself. 1e19 does not
    // fit a signed 64-bit integer either.
    const double offsets[] = {-1, 13, 16, kIntMax, kIntMax - 1, kIntMax - 3, kIntMax + 1.0, kUIntMax,
                              kUIntMax - 3, kUIntMax + 1.0, -kIntMax - 1, 1e19, -1e19};
    for (double o : offsets) {
        SCOPED_TRACE(o);
        EXPECT_EQ(h.Call("Peek", {1, o}).code, ERR_MEMRANGE);
        EXPECT_EQ(h.Call("Peek", {1, o, VL_MEMTYPE_STRING, 4}).code, ERR_MEMRANGE);
        EXPECT_EQ(h.Call("Poke", {1, o, 0x41414141}).code, ERR_MEMRANGE);
        // Three characters and the terminating zero make the four bytes here.
        EXPECT_EQ(h.Call("Poke", {1, o, "AAA", VL_MEMTYPE_STRING}).code, ERR_MEMRANGE);
        EXPECT_EQ(h.Call("FillMem", {1, 0x41, 4, o}).code, ERR_MEMRANGE);
        // The bad offset is tried in block 1 as the target, and in the next line as the source.
        EXPECT_EQ(h.Call("CopyMem", {2, 1, 4, 0, o}).code, ERR_MEMRANGE);
        EXPECT_EQ(h.Call("CopyMem", {1, 2, 4, o, 0}).code, ERR_MEMRANGE);
        // DumpMem tells a negative offset apart as wrong usage, unlike the other commands in this
        // loop.
        EXPECT_EQ(h.Call("DumpMem", {1, 4, o}).code, o < 0 ? ERR_WRONGUSAGE : ERR_MEMRANGE);
    }
    // Counts that, added to an offset, would wrap in 32 bits.
    const double counts[] = {17, kIntMax, kIntMax - 2, kUIntMax, kUIntMax - 1, kUIntMax + 1.0, 1e19};
    // Offset 4 is valid in itself, so the count must cause the error. 17 is larger than the block;
    // 4294967294 + 4 would wrap to 2 and seem to fit.
    for (double c : counts) {
        SCOPED_TRACE(c);
        EXPECT_EQ(h.Call("Peek", {1, 4, VL_MEMTYPE_STRING, c}).code, ERR_MEMRANGE);
        EXPECT_EQ(h.Call("FillMem", {1, 0x41, c, 4}).code, ERR_MEMRANGE);
        EXPECT_EQ(h.Call("CopyMem", {2, 1, c, 0, 4}).code, ERR_MEMRANGE);
        EXPECT_EQ(h.Call("DumpMem", {1, c, 4}).code, ERR_MEMRANGE);
    }
    // None of the refused calls may have written a part of its data before failing.
    EXPECT_EQ(BlockBytes(1), before);
    // A dumped row starts with its offset in eight digits, so these zeros would appear in the
    // messages.
    EXPECT_TRUE(h.Messages().find("00000") == std::string::npos) << "nothing was dumped";

    // The last places that fit.
    EXPECT_TRUE(h.Call("Peek", {1, 12}).ok());
    EXPECT_TRUE(h.Call("Peek", {1, 14, VL_MEMTYPE_SHORT}).ok());
    EXPECT_EQ(h.Call("Peek", {1, 15, VL_MEMTYPE_SHORT}).code, ERR_MEMRANGE);
    EXPECT_TRUE(h.Call("Peek", {1, 15, VL_MEMTYPE_BYTE}).ok());
    EXPECT_EQ(h.Call("Peek", {1, 16, VL_MEMTYPE_BYTE}).code, ERR_MEMRANGE);
    EXPECT_EQ(h.Call("Peek", {1, 12, VL_MEMTYPE_STRING, 4})[0], "\x0c\x0d\x0e\x0f");
    EXPECT_EQ(h.Call("Peek", {1, 16}).message, "Memory access out of range!");
}

TEST_F(MemBlockTest, TextsAndTheirTerminator) {
    ASSERT_TRUE(h.Call("AllocMem", {1, 4}).ok());
    ASSERT_TRUE(h.Call("Poke", {1, 0, "abc", VL_MEMTYPE_STRING}).ok());
    EXPECT_EQ(BlockBytes(1), std::string("abc\0", 4));
    // Text and terminator need four bytes; from offset 1 just three are left. The same text fitted
    // exactly at offset 0.
    EXPECT_EQ(h.Call("Poke", {1, 1, "abc", VL_MEMTYPE_STRING}).code, ERR_MEMRANGE);
    // With a given length the bytes come back as they are, the zero included.
    EXPECT_EQ(h.Call("Peek", {1, 0, VL_MEMTYPE_STRING, 4})[0], std::string("abc\0", 4));
    EXPECT_EQ(h.Call("Peek", {1, 0, VL_MEMTYPE_STRING, -1}).code, ERR_WRONGUSAGE);

    // Length 0: the printable text (tab, line feed and carriage return
    // included) up to the first other control byte or the block's end.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("a\tb\nc\rd\x01z", 9), "a\tb\nc\rd"},
        {std::string("Gr\xfc\xdf""e\x7f", 6), "Gr\xfc\xdf""e"},
        // The no-break space is no graphic character of the locale.
        {std::string("\xa1\xff\xa0x", 4), "\xa1\xff"},
        {std::string("\x1b[0m", 4), ""},
        {"whole", "whole"},
    };
    for (const auto& c : cases) {
        // The same id is allocated again for each case, with a block that has exactly the size of
        // the bytes, so "whole" has to stop at the block's end.
        ASSERT_TRUE(h.Call("AllocMem", {2, int(c.bytes.size())}).ok());
        for (size_t i = 0; i < c.bytes.size(); i++) {
            // The cast makes 0xfc arrive as 252, also where char is signed.
            ASSERT_TRUE(h.Call("Poke", {2, i, uint8_t(c.bytes[i]), VL_MEMTYPE_BYTE}).ok());
        }
        EXPECT_EQ(h.Call("Peek", {2, 0, VL_MEMTYPE_STRING})[0], c.text);
    }
    // The last case left a block of 5 bytes, so offset 5 is just behind its end.
    EXPECT_EQ(h.Call("Peek", {2, 5, VL_MEMTYPE_STRING}).code, ERR_MEMRANGE);
    EXPECT_EQ(h.Call("Peek", {2, 0, 2}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("Poke", {2, 0, 1, 5}).code, ERR_WRONGUSAGE);
}

// The count is in bytes. For the wide types, both count and offset must be multiples of the width:
// for integers, 6 bytes or an offset of 2 are refused although both lie inside the block.
TEST_F(MemBlockTest, FillMemWidthsAndAlignment) {
    Make(1, 16);
    const std::string before = BlockBytes(1);
    EXPECT_EQ(h.Call("FillMem", {1, 7, 6, 0, VL_MEMTYPE_INTEGER}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("FillMem", {1, 7, 8, 2, VL_MEMTYPE_INTEGER}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("FillMem", {1, 7, 3, 0, VL_MEMTYPE_SHORT}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("FillMem", {1, 7, 2, 1, VL_MEMTYPE_SHORT}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("FillMem", {1, 7, 2, 0, VL_MEMTYPE_STRING}).code, ERR_WRONGUSAGE);
    // A count of zero or less is accepted and does nothing.
    EXPECT_TRUE(h.Call("FillMem", {1, 7, 0}).ok());
    EXPECT_TRUE(h.Call("FillMem", {1, 7, -5}).ok());
    EXPECT_EQ(BlockBytes(1), before);

    ASSERT_TRUE(h.Call("FillMem", {1, 0x11223344, 8, 0, VL_MEMTYPE_INTEGER}).ok());
    ASSERT_TRUE(h.Call("FillMem", {1, 0xabcd, 4, 8, VL_MEMTYPE_SHORT}).ok());
    // Takes the low byte ee of 0x1ee for offsets 12 to 14. Byte 15 keeps the 0f from Make, which
    // shows that the fill stops at its count.
    ASSERT_TRUE(h.Call("FillMem", {1, 0x1ee, 3, 12}).ok());
    EXPECT_EQ(BlockBytes(1), std::string("\x11\x22\x33\x44\x11\x22\x33\x44\xab\xcd\xab\xcd\xee\xee\xee\x0f", 16));
}

TEST_F(MemBlockTest, CopyMemBetweenBlocks) {
    Make(1, 8);
    ASSERT_TRUE(h.Call("AllocMem", {2, 8}).ok());
    ASSERT_TRUE(h.Call("FillMem", {2, 0, 8}).ok());
    // Source and target may not be the same block, even where the range would fit.
    EXPECT_EQ(h.Call("CopyMem", {1, 1, 4}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CopyMem", {1, 2, 4, -1}).code, ERR_MEMRANGE);
    // The source offset comes before the target offset: bytes 5, 6 and 7 of block 1 go to offsets
    // 1 to 3 of block 2.
    ASSERT_TRUE(h.Call("CopyMem", {1, 2, 3, 5, 1}).ok());
    EXPECT_EQ(BlockBytes(2), std::string("\0\x05\x06\x07\0\0\0\0", 8));
    ASSERT_TRUE(h.Call("CopyMem", {9, 2, 0}).ok());   // nothing to copy, nothing looked up

    auto r = h.Call("CopyMem", {9, 2, 4});
    EXPECT_EQ(r.code, ERR_FINDMEMBLK);
    EXPECT_EQ(r.message, "Could not find memory block 9!");
    int unused = 0;
    // An unknown pointer is reported with ERR_FINDARRAY, an unknown number with ERR_FINDMEMBLK.
    EXPECT_EQ(h.Call("CopyMem", {1, &unused, 4}).code, ERR_FINDARRAY);
}

TEST_F(MemBlockTest, AllocationAndIds) {
    ASSERT_TRUE(h.Call("AllocMem", {1, 16}).ok());
    ASSERT_TRUE(h.Call("AllocMem", {1, 16}).ok());
    // Allocating under a used id replaces the block, so two calls leave one object.
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_MEMORY), 1);
    EXPECT_EQ(BlockBytes(1).size(), 16u);

    // With Nil instead of an id, the command returns a handle, which then stands for the block in
    // later calls and in the object list, where the id part is 0.
    auto r = h.Call("AllocMem", {Nil, 4});
    ASSERT_TRUE(r.ok());
    void* handle = r[0].ptr();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(h.Call("Poke", {handle, 0, 77}).ok());
    EXPECT_EQ(h.Call("Peek", {handle, 0})[0], 77);
    ASSERT_NE(FindObjectById(VL_OBJ_MEMORY, {0, handle}), nullptr);
    EXPECT_EQ(FindObjectById(VL_OBJ_MEMORY, {0, handle})->handle, handle);

    // A block of size 0 can be made, but it has no byte to read.
    ASSERT_TRUE(h.Call("AllocMem", {3, 0}).ok());
    EXPECT_EQ(h.Call("Peek", {3, 0, VL_MEMTYPE_BYTE}).code, ERR_MEMRANGE);
    EXPECT_EQ(h.Call("AllocMem", {4, -1}).code, ERR_MEM);

    ASSERT_TRUE(h.Call("FreeMem", {handle}).ok());
    EXPECT_EQ(h.Call("FreeMem", {handle}).code, ERR_FINDARRAY);
    ASSERT_TRUE(h.Call("FreeMem", {1}).ok());
    EXPECT_EQ(h.Call("Peek", {1, 0}).code, ERR_FINDMEMBLK);
    // Block 3 is the one that remains: 1 and the handle's block are freed, and 4 was never made.
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_MEMORY), 1);
}

// 20 bytes fill one row of 16 and leave four for a second. Bytes that are not printable, 0xa0
// included, appear as dots in the text column, while the space stays a space.
TEST_F(MemBlockTest, DumpMemText) {
    ASSERT_TRUE(h.Call("AllocMem", {1, 20}).ok());
    const std::string bytes = std::string("ABCDEFGHIJKLMNOP") + "\xa0 \n\x01";
    for (size_t i = 0; i < bytes.size(); i++) {
        ASSERT_TRUE(h.Call("Poke", {1, i, uint8_t(bytes[i]), VL_MEMTYPE_BYTE}).ok());
    }
    // Messages are collected over the whole test, so the old length marks where this dump begins.
    size_t start = h.Messages().size();
    ASSERT_TRUE(h.Call("DumpMem", {1}).ok());
    EXPECT_EQ(h.Messages().substr(start),
              "00000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n"
              "00000010: a0 20 0a 01 " + std::string(12 * 3, ' ') + ". ..\n");

    start = h.Messages().size();
    // Rows start at the given offset and not at a multiple of 16. The 13 unused places are padded
    // with three spaces each, which keeps the text column aligned.
    ASSERT_TRUE(h.Call("DumpMem", {1, 3, 17}).ok());
    EXPECT_EQ(h.Messages().substr(start), "00000011: 20 0a 01 " + std::string(13 * 3, ' ') + " ..\n");

    // The default count is the whole block, so it fits only from offset 0.
    EXPECT_EQ(h.Call("DumpMem", {1, 0, 4}).code, ERR_MEMRANGE);
    EXPECT_EQ(h.Call("DumpMem", {1, 0, -1}).code, ERR_WRONGUSAGE);
}

// Adds the mode parameter to the block fixture in a class of its own, so that the tests without
// file access are not run twice.
class MemBlockFileTest : public MemBlockTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(IOModes, MemBlockFileTest, ::testing::Values(VL_IO_BUFFERED, VL_IO_UNBUFFERED),
                         [](const auto& info) { return info.param == 0 ? "Buffered" : "Unbuffered"; });

TEST_P(MemBlockFileTest, ReadAndWriteThroughFileObjects) {
    ASSERT_TRUE(h.Call("SetIOMode", {GetParam()}).ok());
    Make(1, 16);
    ASSERT_TRUE(h.Call("OpenFile", {1, Path("f"), VL_DOS_MODE_READWRITE}).ok());
    // Count comes before offset: bytes 4 to 11 are written first, then with the default offset
    // bytes 0 and 1, which makes the 10 bytes checked below.
    ASSERT_TRUE(h.Call("WriteMem", {1, 1, 8, 4}).ok());
    ASSERT_TRUE(h.Call("WriteMem", {1, 1, 2}).ok());
    EXPECT_EQ(h.Call("FileLength", {1})[0], 10);
    EXPECT_TRUE(h.Call("WriteMem", {1, 1, 0}).ok());

    ASSERT_TRUE(h.Call("AllocMem", {2, 12}).ok());
    ASSERT_TRUE(h.Call("FillMem", {2, 0xee, 12}).ok());
    ASSERT_TRUE(h.Call("Seek", {1, 0}).ok());
    // Ten bytes go to offset 1 of a 12-byte block, so the ee at either end must survive.
    ASSERT_TRUE(h.Call("ReadMem", {1, 2, 10, 1}).ok());
    EXPECT_EQ(BlockBytes(2), std::string("\xee\x04\x05\x06\x07\x08\x09\x0a\x0b\x00\x01\xee", 12));
    EXPECT_EQ(h.Call("FilePos", {1})[0], 10);

    // Nothing is read past the file's size, and the block stays as it was.
    ASSERT_TRUE(h.Call("Seek", {1, 8}).ok());
    // Two bytes are left from position 8, and four are asked for. The call fails as a whole
    // instead of reading the two.
    EXPECT_EQ(h.Call("ReadMem", {1, 2, 4}).code, ERR_READRANGE);
    EXPECT_EQ(h.Call("FilePos", {1})[0], 8);
    // Here the file has enough bytes, but 11 + 2 exceeds the block's 12.
    EXPECT_EQ(h.Call("ReadMem", {1, 2, 2, 11}).code, ERR_MEMRANGE);
    EXPECT_EQ(h.Call("ReadMem", {1, 2, 2, -1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("WriteMem", {1, 2, 1, double(UINT_MAX)}).code, ERR_MEMRANGE);
    EXPECT_EQ(h.Call("WriteMem", {1, 2, double(INT_MAX), 1}).code, ERR_MEMRANGE);
    EXPECT_EQ(BlockBytes(2), std::string("\xee\x04\x05\x06\x07\x08\x09\x0a\x0b\x00\x01\xee", 12));

    // Lookup order and access.
    EXPECT_EQ(h.Call("ReadMem", {5, 9, 1}).code, ERR_FINDFILE);
    EXPECT_EQ(h.Call("WriteMem", {5, 9, 1}).code, ERR_FINDMEMBLK);
    ASSERT_TRUE(h.Call("OpenFile", {2, Path("w"), VL_DOS_MODE_WRITE}).ok());
    ASSERT_TRUE(h.Call("OpenFile", {3, Path("f"), VL_DOS_MODE_READ}).ok());
    EXPECT_EQ(h.Call("ReadMem", {2, 1, 1}).code, ERR_WRITEONLY);
    EXPECT_EQ(h.Call("WriteMem", {3, 1, 1}).code, ERR_READONLY);
}

}  // namespace
