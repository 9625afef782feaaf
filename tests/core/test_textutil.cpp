// Case tables, compares, UTF-8 conversion, path helpers, lists and
// byte-order I/O.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/textutil.h"

namespace {

// Checks the text and byte helpers of core/textutil.h, mostly by running tables of inputs and
// expected results through one function at a time. Bytes spells out non-ASCII strings, so the
// expectations do not depend on the encoding of the source. The list tests embed nodes in Item and
// read every list in both directions. The byte-order tests replace a real file with MemFile, whose
// FileGetC and FilePutC supply the bytes.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(char(c));
    return s;
}

// Reduces a compare result to -1, 0 or 1, since most cases fix only the order and not the size of
// the difference.
int Sign(int v) { return (v > 0) - (v < 0); }

// ---------------------------------------------------------------------------
// Case tables

TEST(CaseTables, PairsAndSelfMappedBytes) {
    struct Case {
        int byte, upper, lower;
    };
    // Paired letters lie 0x20 apart, in ASCII as well as in the upper half: 0xE4 maps to 0xC4 and
    // back. Bytes without a partner map to themselves in both tables.
    const Case cases[] = {
        {'a', 'A', 'a'},   {'Z', 'Z', 'z'},   {'@', '@', '@'},   {'[', '[', '['},
        {0xE4, 0xC4, 0xE4}, {0xC4, 0xC4, 0xE4}, {0xE0, 0xC0, 0xE0}, {0xFD, 0xDD, 0xFD},
        {0xDF, 0xDF, 0xDF},   // sharp s has no capital
        {0xDE, 0xDE, 0xDE},   // thorn: no pair in either direction
        {0xFE, 0xFE, 0xFE},
        {0xFF, 0xFF, 0xFF}, {0xB5, 0xB5, 0xB5}, {0xD7, 0xD7, 0xD7}, {0xF7, 0xF7, 0xF7}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaseToUpper[c.byte], c.upper) << std::hex << c.byte;
        EXPECT_EQ(CaseToLower[c.byte], c.lower) << std::hex << c.byte;
    }
}

TEST(CaseTables, LowerUndoesUpperForEveryLetter) {
    // Going through all 256 bytes also catches two letters that share one capital, because the
    // capital can lead back to only one of them.
    for (int c = 0; c < 256; c++) {
        if (CaseToUpper[c] != c) {
            EXPECT_EQ(CaseToLower[CaseToUpper[c]], c) << c;
        }
        // The same round trip from the other side, so a capital whose small letter does not map
        // back is found as well.
        if (CaseToLower[c] != c) {
            EXPECT_EQ(CaseToUpper[CaseToLower[c]], c) << c;
        }
    }
}

TEST(CaseTables, Latin1ToUTF8PairsSpanC280ToC3BF) {
    // The row is the byte minus 0x80, since ASCII needs no conversion.
    EXPECT_EQ(Latin1ToUTF8Pairs[0][0], 0xC2);
    EXPECT_EQ(Latin1ToUTF8Pairs[0][1], 0x80);
    // For 0xE9 the top two bits give 0xC0 + 3 = 0xC3 and the low six bits give 0x80 + 0x29 = 0xA9.
    EXPECT_EQ(Latin1ToUTF8Pairs[0xE9 - 0x80][0], 0xC3);
    EXPECT_EQ(Latin1ToUTF8Pairs[0xE9 - 0x80][1], 0xA9);
    EXPECT_EQ(Latin1ToUTF8Pairs[127][0], 0xC3);
    EXPECT_EQ(Latin1ToUTF8Pairs[127][1], 0xBF);
}

// ---------------------------------------------------------------------------
// Compares and lower-casing

TEST(Stricmp, Cases) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // Bytes without a case partner are compared as they are, so 0xDE and 0xFE differ. 0xDF is not
    // expanded to "SS" and sorts after it, because 0xDF is greater than 'S'.
    const Case cases[] = {
        {"BRUSH", "brush", 0},
        {"a", "B", -1},
        {"b", "A", 1},
        {Bytes({0xE9}), Bytes({0xC9}), 0},
        {Bytes({0xDE}), Bytes({0xFE}), -1},
        {Bytes({0xDF}), "SS", 1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"", "x", -1},
        {"x1", "X2", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(Stricmp(c.a.c_str(), c.b.c_str())), c.sign) << c.a << " / " << c.b;
        // Swapping the arguments must flip the sign, which sorting code depends on.
        EXPECT_EQ(Sign(Stricmp(c.b.c_str(), c.a.c_str())), -c.sign) << c.b << " / " << c.a;
    }
    // The difference of the mapped bytes, compared as unsigned.
    EXPECT_EQ(Stricmp(Bytes({0xE9}).c_str(), "a"), 0xC9 - 'A');
}

TEST(Strnicmp, StopsAfterNBytes) {
    // The first five bytes, "LoadB" and "LOADB", are equal apart from case. The sixth is the first
    // to differ.
    EXPECT_EQ(Strnicmp("LoadBrush", "LOADBGPIC", 5), 0);
    EXPECT_GT(Strnicmp("LoadBrush", "LOADBGPIC", 6), 0);   // "r" after "G"
    // With a length of 0 nothing is compared, so even different strings count as equal.
    EXPECT_EQ(Strnicmp("a", "b", 0), 0);
    // The limit exceeds both strings, so the compare has to stop at the terminator.
    EXPECT_EQ(Strnicmp("ab", "AB", 10), 0);
    EXPECT_GT(Strnicmp("abc", "AB", 10), 0);
}

TEST(StrLower, MapsThroughTheTableInPlace) {
    // Of the four added bytes only 0xC9 has a small letter, 0xE9. The other three must come
    // through unchanged.
    std::string s = "LoadBRUSH_1" + Bytes({0xC9, 0xDE, 0xDF, 0xD7});
    char* p = s.data();
    EXPECT_EQ(StrLower(p), p);
    EXPECT_EQ(s, "loadbrush_1" + Bytes({0xE9, 0xDE, 0xDF, 0xD7}));
}

// ---------------------------------------------------------------------------
// UTF-8

TEST(UTF8, Latin1ToUTF8) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {Bytes({0xE9}), Bytes({0xC3, 0xA9})},
        {"a" + Bytes({0x80, 0xFF}) + "z", "a" + Bytes({0xC2, 0x80, 0xC3, 0xBF}) + "z"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The result is a new buffer that belongs to the caller and is released with free.
        char* out = Latin1ToUTF8(c.in.c_str());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), c.out);
        std::free(out);
    }
}

TEST(UTF8, UTF8ToLatin1) {
    struct Case {
        std::string in, out;
    };
    // A code point up to 0xFF becomes one byte. 0xC4 0x80 encodes U+0100, the first one past that
    // range, and already gives "?".
    const Case cases[] = {
        {"plain", "plain"},
        {Bytes({0xC2, 0xA1}), Bytes({0xA1})},
        {Bytes({0xC3, 0xA9}) + "t" + Bytes({0xC3, 0xA9}), Bytes({0xE9}) + "t" + Bytes({0xE9})},
        {"", ""},
        // Outside Latin-1: one "?" per code point.
        {"x" + Bytes({0xE2, 0x82, 0xAC}) + "y", "x?y"},
        {Bytes({0xF0, 0x9F, 0x98, 0x80}), "?"},
        {Bytes({0xC4, 0x80}), "?"},
        // No complete sequence: the bytes stay, and a lead byte at the end
        // never swallows the terminator.
        {Bytes({0xE9}) + "x", Bytes({0xE9}) + "x"},
        {"a" + Bytes({0xC3}), "a" + Bytes({0xC3})},
        {Bytes({0xA9, 0xC3, 'A'}), Bytes({0xA9, 0xC3, 'A'})},
    };
    for (const Case& c : cases) {
        // Room for the input and a terminator is enough, since no case grows in conversion. The
        // '#' filler makes bytes that were not written stand out.
        std::vector<char> out(c.in.size() + 1, '#');
        // The return value is the length of the input, not of the result. "x", three bytes and "y"
        // return 5 although the output "x?y" has 3.
        EXPECT_EQ(UTF8ToLatin1(c.in.c_str(), out.data()), c.in.size());
        EXPECT_EQ(std::string(out.data()), c.out);
    }
}

// ---------------------------------------------------------------------------
// Paths

TEST(Paths, GetFilePartEndsTheDirectory) {
    struct Case {
        const char* path;
        const char* directory;   // what a terminator at the result leaves
    };
    // The result normally points at the last separator, so cutting there drops it. After a volume,
    // or the leading "//", it points at the name itself and the prefix stays whole.
    const Case cases[] = {
        // Assigns are volumes, in any case.
        {"RAM:a/b.png", "RAM:a"},
        {"ram:x", "ram:"},
        {"PROGDIR:", "PROGDIR:"},
        {"Progdir:/x", "Progdir:"},
        {"T:a:b/c", "T:a:b"},
        // Any other colon is part of an ordinary name.
        {"Work:a/b.png", "Work:a"},
        {"DH0:x", ""},
        {"a/b:c", "a"},
        {"RAMDISK:x", ""},
        {"x/RAM:y", "x"},
        {"name", ""},
        {"/a/b", "/a"},
        {"//name", "//"},
        {"a\\b\\c", "a\\b"},
        {"dir/", "dir"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // A copy is needed because the terminator is written into the string.
        std::string s = c.path;
        *GetFilePart(s.data()) = '\0';
        EXPECT_EQ(std::string(s.c_str()), c.directory) << c.path;
    }
    const char* path = "/a/b";
    // Offset 2 is the second slash, not the "b" after it.
    EXPECT_EQ(GetFilePart(path), path + 2);
}

TEST(Paths, AddPart) {
    struct Case {
        const char* directory;
        const char* name;
        const char* joined;
    };
    // A slash is added unless the directory is empty, already ends in a slash or backslash, or is
    // just an assign such as "RAM:". "Work:" is an ordinary name and "RAM:a:" goes on past its
    // volume, so both get one. An empty name still adds the slash.
    const Case cases[] = {
        {"RAM:", "x", "RAM:x"},   {"libs:", "x", "libs:x"},    {"Work:", "x", "Work:/x"},
        {"RAM:a:", "x", "RAM:a:/x"}, {"Work:a", "x", "Work:a/x"}, {"", "x", "x"},
        {"a/", "x", "a/x"},       {"a\\", "x", "a\\x"},        {"a", "", "a/"},
    };
    for (const Case& c : cases) {
        char buffer[1024];
        std::strcpy(buffer, c.directory);
        EXPECT_EQ(AddPart(buffer, c.name, sizeof(buffer)), 1);
        EXPECT_STREQ(buffer, c.joined);
    }
}

TEST(Paths, AddPartRefusesAPathThatDoesNotFit) {
    // The size given to AddPart is that of the whole buffer, with the terminator included.
    char buffer[8] = "dir";
    EXPECT_EQ(AddPart(buffer, "abc", sizeof(buffer)), 1);   // "dir/abc" + terminator: 8 bytes
    EXPECT_STREQ(buffer, "dir/abc");
    std::strcpy(buffer, "dir");
    // One byte more than fits: 3 + 1 + 4 + 1 = 9. The call returns 0 and leaves the directory as
    // it was.
    EXPECT_EQ(AddPart(buffer, "abcd", sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "dir");
    EXPECT_EQ(AddPart(buffer, "", 3), 0);   // the directory itself does not fit
    EXPECT_STREQ(buffer, "dir");

    // 1023 characters and the terminator fill the buffer completely, so not even a separator can
    // be added.
    std::string big(1023, 'd');
    std::vector<char> path(big.begin(), big.end());
    path.push_back('\0');
    EXPECT_EQ(AddPart(path.data(), "x", path.size()), 0);
    EXPECT_EQ(std::string(path.data()), big);
}

// ---------------------------------------------------------------------------
// Lists

struct Item {
    // The node has to stay the first member, because Values casts a node pointer straight to an
    // Item pointer.
    vlMinNode node;
    int value;
};

std::vector<int> Values(vlMinList* list) {
    std::vector<int> v;
    // The end is recognised by a null succ, which belongs to the sentinel in the header and not to
    // an item. The walk back stops in the same way at a null pred.
    for (vlMinNode* n = list->head; n->succ != nullptr; n = n->succ) v.push_back(reinterpret_cast<Item*>(n)->value);
    // The backward links agree.
    std::vector<int> back;
    for (vlMinNode* n = list->tailPred; n->pred != nullptr; n = n->pred)
        back.insert(back.begin(), reinterpret_cast<Item*>(n)->value);
    EXPECT_EQ(v, back);
    return v;
}

TEST(Lists, EmptyHeaderPointsAtItself) {
    vlMinList list;
    InitMinList(&list);
    // The header doubles as two overlapping sentinel nodes that share the null tail field: head
    // and tail form the first, tail and tailPred the last. In an empty list they point at each
    // other.
    EXPECT_EQ(list.head, reinterpret_cast<vlMinNode*>(&list.tail));
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.tailPred, reinterpret_cast<vlMinNode*>(&list));
    EXPECT_TRUE(IsListEmpty(&list));
    EXPECT_EQ(RemHead(&list), nullptr);
}

TEST(Lists, Operations) {
    vlMinList list;
    InitMinList(&list);
    // The nodes live inside these items and the list only links them, so the items must outlive
    // its use.
    Item items[6];
    for (int i = 0; i < 6; i++) items[i].value = i;

    AddTail(&list, &items[1].node);
    AddTail(&list, &items[2].node);
    AddHead(&list, &items[0].node);
    EXPECT_EQ(Values(&list), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(IsListEmpty(&list));

    InsertNode(&list, &items[3].node, &items[1].node);            // after a node
    InsertNode(&list, &items[4].node, nullptr);                    // at the head
    // From 0, 1, 2 the three inserts give 0, 1, 3, 2, then 4 in front, then 5 at the end.
    InsertNode(&list, &items[5].node, list.tailPred->succ);        // the tail sentinel: at the end
    EXPECT_EQ(Values(&list), (std::vector<int>{4, 0, 1, 3, 2, 5}));

    // No list is passed: the neighbours' links are enough, even for the last node, whose successor
    // is the sentinel.
    RemoveNode(&items[3].node);
    RemoveNode(&items[5].node);   // the last node
    EXPECT_EQ(Values(&list), (std::vector<int>{4, 0, 1, 2}));

    EXPECT_EQ(RemHead(&list), &items[4].node);
    EXPECT_EQ(RemHead(&list), &items[0].node);
    EXPECT_EQ(RemHead(&list), &items[1].node);
    EXPECT_EQ(RemHead(&list), &items[2].node);
    EXPECT_EQ(RemHead(&list), nullptr);
    EXPECT_TRUE(IsListEmpty(&list));
    // Once emptied, the header is back in its initial state and can take nodes again.
    EXPECT_EQ(list.tailPred, reinterpret_cast<vlMinNode*>(&list));
}

// ---------------------------------------------------------------------------
// Byte order

struct MemFile {
    std::vector<uint8_t> bytes;
    // Moved only by reads. Writes append at the end, so one MemFile can be written first and then
    // read from the start.
    size_t pos = 0;
};

// The bytes are unsigned, so a stored 0xFF is returned as 255 and stays distinct from the -1 that
// marks the end.
int FileGetC(MemFile* f) { return f->pos < f->bytes.size() ? f->bytes[f->pos++] : -1; }
int FilePutC(MemFile* f, int c) {
    f->bytes.push_back(uint8_t(c));
    return c;
}

TEST(ByteOrder, Reads) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t be16, le16;
        uint32_t be32, le32;
    };
    // The 16-bit reads extend the sign and the 32-bit ones are unsigned. FF FE is 0xFFFE or -2 in
    // big-endian order, and 0xFEFF or -257 in little-endian order.
    const Case cases[] = {
        {{0xFF, 0xFE, 0, 0}, -2, -257, 0xFFFE0000u, 0x0000FEFFu},
        {{0, 0, 1, 2}, 0, 0, 258, 0x02010000u},
        {{2, 1, 0, 0}, 0x0201, 0x0102, 0x02010000u, 258},
        {{0x80, 0x00, 0x7F, 0xFF}, -32768, 128, 0x80007FFFu, 0xFF7F0080u},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 32767, -129, 0x7FFFFFFFu, 0xFFFFFF7Fu},
    };
    for (const Case& c : cases) {
        MemFile f{c.bytes};
        EXPECT_EQ(ReadBE16(&f), c.be16);
        // Every read starts from the same first byte, so the position is set back in between.
        f.pos = 0;
        EXPECT_EQ(ReadLE16(&f), c.le16);
        f.pos = 0;
        EXPECT_EQ(ReadBE32(&f), c.be32);
        f.pos = 0;
        EXPECT_EQ(ReadLE32(&f), c.le32);
        // Counted from 0 after the last rewind, so a 32-bit read must take exactly four bytes.
        EXPECT_EQ(f.pos, 4u);
    }
}

TEST(ByteOrder, ReadPastTheEndGivesFFBytes) {
    // Only one byte is there. The three reads past the end return -1, whose low eight bits are
    // 0xFF.
    MemFile f{{0x12}};
    EXPECT_EQ(ReadBE32(&f), 0x12FFFFFFu);
}

TEST(ByteOrder, Writes) {
    MemFile f;
    // Only the low 16 bits are written, so 0x12345678 leaves 56 78.
    WriteBE16(&f, 0x12345678u);
    WriteLE16(&f, 0xABCDu);
    WriteBE32(&f, 0x01020304u);
    WriteLE32(&f, 0x01020304u);
    WriteBE16(&f, uint32_t(-2));
    EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x56, 0x78, 0xCD, 0xAB, 1, 2, 3, 4, 4, 3, 2, 1, 0xFF, 0xFE}));
    f.pos = 0;
    EXPECT_EQ(ReadBE16(&f), 0x5678);
    // 0xABCD has its top bit set, so it is read back as the negative number -21555.
    EXPECT_EQ(ReadLE16(&f), int32_t(int16_t(0xABCD)));
    EXPECT_EQ(ReadBE32(&f), 0x01020304u);
    EXPECT_EQ(ReadLE32(&f), 0x01020304u);
    EXPECT_EQ(ReadBE16(&f), -2);
}

}  // namespace
