// The bytecode assembler and disassembler. Chunks are read back here with a
// small reader of their own, so that the assembler's output is checked
// against the format rather than against the disassembler.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "vlasm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles under the name "t", which shows up at the start of error messages. Googletest's ASSERT
// macros need a void function, so a refusal is recorded with EXPECT and the caller carries on with
// whatever bytes came back.
Bytes Asm(const std::string& text) {
    vlasm::AsmResult r = vlasm::Assemble(text, "t");
    EXPECT_TRUE(r.ok) << r.error << "\n--- in ---\n" << text;
    return r.bytes;
}

// One entry of a constant table. Type 3 fills bits, type 4 fills str, and other types leave both
// at their defaults. Numbers are kept as raw bits, so the defaulted comparison tells -0 from 0 and
// finds a NaN equal to itself, which comparing doubles would not do.
struct Const {
    uint8_t type;
    uint64_t bits;
    std::string str;   // stored bytes, terminator included
    bool operator==(const Const&) const = default;
};

// A function as read back, with its fields in the order in which they are stored. Nested functions
// are held by value, so a copy of a Func carries its whole tree.
struct Func {
    std::string source;
    int32_t lineDefined;
    uint8_t upvalues, params, vararg, frameSize;
    std::vector<int32_t> lines;
    // Name with its terminator, first instruction index, and the index at which the local ends.
    std::vector<std::tuple<std::string, int32_t, int32_t>> locals;
    std::vector<std::string> upnames;
    std::vector<Const> consts;
    std::vector<Func> children;
    std::vector<uint32_t> code;
};

// Reads a well-formed chunk and remembers where every multi-byte number is.
struct Chunk {
    Bytes b;
    size_t pos = 0;
    // Decides how Num puts bytes together, so it must be set before the first call of Num. A
    // nonzero order byte means little-endian, not just 1.
    bool little = false;
    std::vector<std::pair<size_t, size_t>> numbers;   // offset, width
    Func main;

    // Reads everything at once. The header is 21 bytes: signature at 0 to 3, byte order at 4,
    // eight size bytes at 5 to 12 and the test number at 13 to 20. Signature and sizes are stepped
    // over unchecked, because the tests override them.
    explicit Chunk(Bytes bytes) : b(std::move(bytes)) {
        pos = 4;
        little = U8() != 0;
        pos += 8;
        // The value is dropped, but the call moves pos on and records offset 13 with width 8,
        // which the byte-order test needs in order to reverse the test number too.
        Num(8);
        Read(main);
        // Whatever is left means that a count or a width was misread, even if no single read ran
        // short.
        EXPECT_EQ(pos, b.size()) << "bytes after the main function";
    }
    uint8_t U8() {
        // Throwing ends the whole nested read at once, and googletest reports the exception as a
        // failure of the running test.
        if (pos >= b.size()) throw std::runtime_error("short chunk");
        return b[pos++];
    }
    // Reads n bytes as an unsigned number in the chunk's byte order. Big-endian 00 00 01 2C gives
    // 1 << 8 plus 0x2C, which is 300. Multi-byte numbers must be read through here, since each
    // call adds one entry to numbers.
    uint64_t Num(size_t n) {
        if (b.size() - pos < n) throw std::runtime_error("short chunk");
        numbers.emplace_back(pos, n);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(b[pos + i]) << (little ? 8 * i : 8 * (n - 1 - i));
        pos += n;
        return v;
    }
    int32_t I32() { return int32_t(uint32_t(Num(4))); }
    // A string is a 4-byte length and that many bytes, with any terminator counted in. Source "t"
    // is stored as length 2, 't', 0, and no source as length 0. The text bytes don't go into
    // numbers, because byte order leaves them alone.
    std::string Str() {
        uint32_t n = uint32_t(Num(4));
        if (b.size() - pos < n) throw std::runtime_error("short chunk");
        std::string s(b.begin() + long(pos), b.begin() + long(pos + n));
        pos += n;
        return s;
    }
    // Reads one function and, through recursion, the functions nested in it. Nothing in the chunk
    // labels its sections, so these statements must keep the stored order. A count of zero or less
    // leaves its list empty.
    void Read(Func& f) {
        f.source = Str();
        f.lineDefined = I32();
        f.upvalues = U8();
        f.params = U8();
        f.vararg = U8();
        f.frameSize = U8();
        for (int32_t n = I32(); n > 0; --n) f.lines.push_back(I32());
        for (int32_t n = I32(); n > 0; --n) {
            std::string name = Str();
            // Read in a statement of its own: C++ leaves the order of argument evaluation open, so
            // two reads inside one call could swap start and end.
            int32_t start = I32();
            f.locals.emplace_back(name, start, I32());
        }
        for (int32_t n = I32(); n > 0; --n) f.upnames.push_back(Str());
        for (int32_t n = I32(); n > 0; --n) {
            // The type byte comes first and decides what follows: eight bytes for 3, a string for
            // 4, nothing for others such as nil, which is 0, or an unknown type.
            Const k{U8(), 0, {}};
            if (k.type == 3) k.bits = Num(8);
            if (k.type == 4) k.str = Str();
            f.consts.push_back(k);
        }
        for (int32_t n = I32(); n > 0; --n) {
            // The child is added first and filled in place. The reference stays good during the
            // recursion, because the nested call appends to the child's own lists and not to this
            // one.
            f.children.emplace_back();
            Read(f.children.back());
        }
        for (int32_t n = I32(); n > 0; --n) f.code.push_back(uint32_t(Num(4)));
    }
};

// Assembles and reads back in one step. The function is returned by value, as the Chunk that holds
// it is gone when the call ends.
Func Main(const std::string& text) { return Chunk(Asm(text)).main; }

std::string Z(const char* s) { return std::string(s) + '\0'; }   // a stored string record
Const Num(uint64_t bits) { return {3, bits, {}}; }
// Takes the bytes exactly as stored, so a normal string is Str(Z("a")) and a raw one without
// terminator is Str("a").
Const Str(const std::string& stored) { return {4, 0, stored}; }
constexpr uint64_t kOne = 0x3FF0000000000000ull;

// ---------------------------------------------------------------------------

TEST(VlasmBytes, SmallChunksMatchHandWrittenBytes) {
    // The default header: signature, order byte 0 for big-endian, eight sizes and the test number.
    // Both expected chunks below start with it.
    const Bytes header = {0x1B, 0x56, 0x4C, 0x42, 0x00, 0x04, 0x04, 0x04, 0x06, 0x08, 0x09,
                          0x09, 0x08, 0x41, 0x7D, 0xF5, 0xE7, 0x68, 0x93, 0x09, 0xB6};
    Bytes minimal = header;
    Bytes record = {
        0, 0, 0, 0,                    // source: none
        0, 0, 0, 0,                    // line defined
        0, 0, 0, 1,                    // upvalues, params, vararg, frame size
        0, 0, 0, 0,                    // line info
        0, 0, 0, 0,                    // locals
        0, 0, 0, 0,                    // upvalue names
        0, 0, 0, 0,                    // constants
        0, 0, 0, 0,                    // nested functions
        0, 0, 0, 1, 0x00, 0x00, 0x80, 0x22,   // RETURN r0 1
    };
    minimal.insert(minimal.end(), record.begin(), record.end());
    // The source length stays 0 although Asm passes the name "t": that name is not stored in the
    // chunk, and a source needs the .source directive.
    EXPECT_EQ(Asm("RETURN r0 1"), minimal);

    Bytes withConst = header;
    Bytes record2 = {
        0, 0, 0, 2, 't', 0,            // source "t"
        0, 0, 0, 9,                    // line defined 9
        0, 2, 1, 3,                    // upvalues, 2 params, vararg, frame size
        0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 5,
        0, 0, 0, 0,
        0, 0, 0, 0,
        0, 0, 0, 1, 3, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,   // #1
        0, 0, 0, 0,
        0, 0, 0, 2, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x22,
    };
    withConst.insert(withConst.end(), record2.begin(), record2.end());
    EXPECT_EQ(Asm(".source \"t\"\n.linedefined 9\n.params 2\n.vararg\n.line 5\nLOADK r0 #1\nRETURN r0 1"), withConst);
}

TEST(VlasmEncode, OperandFormats) {
    struct Case {
        const char* text;
        uint32_t word;
    };
    // The words hold the opcode in bits 0-5, C in 6-14, B in 15-23 and A in 24-31. For ADD r0 r249
    // k0 that is 249 << 15, 250 << 6 and opcode 11, together 0x007CBE8B. LOADK puts one 18-bit
    // value in place of B and C; JMP uses the 24 bits from bit 6, with 8388607 added so that the
    // field is never negative.
    const Case cases[] = {
        {"MOVE r1 r2", 0x01010000},
        {"move 255 511 511", 0xFFFFFFC0},       // raw values fill every bit
        {"LOADK r0 k5", 0x00000141},
        {"LOADK r3 262143", 0x03FFFFC1},
        {"ADD r0 r249 k0", 0x007CBE8B},         // RK: 249 is a register, 250 constant 0
        {"SUB r7 k261 511", 0x07FFFFCC},
        {"EQ 1 r2 k3", 0x01013F5C},
        {"LOADBOOL r3 1 1", 0x03008042},
        {"NEWTABLE r0 0x19 4", 0x000C810A},
        {"SETLIST r0 33", 0x00000866},
        {"GETUPVAL r4 u3", 0x04018004},
        {"CLOSURE r2 7", 0x020001E9},
        {"JMP 0", 0x1FFFFFDB},
        {"JMP -1", 0x1FFFFF9B},
        {"JMP 8388608", 0x3FFFFFDB},
        {"JMP -8388607", 0x0000001B},
        {"GOSUB 0", 0x9FFFFFDB},                // jump mode 2 in bits 30-31
        {"JMP 0 gosub", 0x9FFFFFDB},
        {"JMP -8388607 3", 0xC000001B},
        {"FORLOOP r0 0", 0x007FFFE3},           // sBx field 131071 means 0
        {"TFORPREP r1 -131071", 0x01000025},
        {"FORLOOP r2 131072", 0x02FFFFE3},
        {"RETURN r0 0 1", 0x00000062},
        {"TFORLOOP r5 0 2", 0x050000A4},
        {".word 0xFC000000", 0xFC000000},
    };
    for (const Case& c : cases) {
        Func f = Main(c.text);
        // Stops the test here, since the next line would index a word that isn't there. A wrong
        // word, by contrast, lets the remaining cases run.
        ASSERT_EQ(f.code.size(), 1u) << c.text;
        EXPECT_EQ(f.code[0], c.word) << c.text << std::hex << " got 0x" << f.code[0];
    }
}

// An offset counts from the instruction after the jump, so it is target - (index + 1). The JMP at
// 0 to fwd at 3 gives 2, the FORLOOP at 2 back to top gives -3, and the GOSUB at 4 to top gives
// -5.
TEST(VlasmEncode, LabelsBecomeOffsetsBothWays) {
    Func f = Main(R"(
top:    JMP     fwd             ; 0
        MOVE    r0 r1           ; 1
        FORLOOP r0 top          ; 2
fwd:    TFORPREP r0 end         ; 3
        GOSUB   top             ; 4
        RETURN  r0 1            ; 5
end:
)");
    ASSERT_EQ(f.code.size(), 6u);
    // Undo the bias of the two jump formats. The 24-bit mask also drops the mode in bits 30-31, so
    // a GOSUB decodes like a plain JMP.
    auto offset = [](uint32_t w) { return int((w >> 6) & 0xFFFFFF) - 8388607; };
    auto sbx = [](uint32_t w) { return int((w >> 6) & 0x3FFFF) - 131071; };
    EXPECT_EQ(offset(f.code[0]), 2);
    EXPECT_EQ(sbx(f.code[2]), -3);
    EXPECT_EQ(sbx(f.code[3]), 2);     // a label after the last instruction is the code size
    EXPECT_EQ(offset(f.code[4]), -5);
    // Resolving a label must fill in the offset without disturbing GOSUB's mode 2.
    EXPECT_EQ(f.code[4] >> 30, 2u);
}

TEST(VlasmConstants, InlineConstantsAreAddedOnceAndExplicitOnesAlways) {
    // Inline constants are looked up before they are added, and the first match wins: after the
    // explicit duplicate k3, #1 still gives k1. The lookup compares what is stored, so #1 and #1.0
    // are one constant while "a", "a\0" and raw"a" are three.
    Func f = Main(R"(
        LOADK    r0 "a"         ; k0
        ADD      r0 r0 #1       ; k1
        ADD      r0 #1.0 "a"    ; both reused
        LOADK    r0 nil         ; k2
.const #1                       ; k3: explicit, a duplicate
        LOADK    r0 #1          ; still k1
        SUB      r0 #-0 #0      ; k4, k5: compared by bits
        LOADK    r0 "a\0"       ; k6: another string
        LOADK    r0 raw"a"      ; k7: same text, other terminator
        GETTABLE r0 r0 #nan     ; k8
        GETTABLE r0 r0 #bits:0x7FF8000000000000
)");
    std::vector<Const> want = {Str(Z("a")),        Num(kOne), {0, 0, {}}, Num(kOne),
                               Num(0x8000000000000000ull), Num(0), Str(Z("a") + '\0'), Str("a"),
                               Num(0x7FF8000000000000ull)};
    EXPECT_EQ(f.consts, want);
    // The mask keeps C and the opcode. C is 251, that is 250 + 1 for k1.
    EXPECT_EQ(f.code[1] & 0x7FFF, (251u << 6) | 11);
    // B is 251 for #1.0, found as k1, and C is 250 for "a", found as k0.
    EXPECT_EQ(f.code[2], (11u | 251u << 15 | 250u << 6));
    EXPECT_EQ(f.code[4], 0x00000041u);     // LOADK r0 k1
    // #nan and the same value written as bits must end up as one constant, k8, so the two words
    // are equal.
    EXPECT_EQ(f.code[9], f.code[8]);
}

// An RK operand has nine bits and gives 0 to 249 to registers, which leaves 250 to 511 for
// constants: k261 is 250 + 261 = 511, the last that fits.
TEST(VlasmConstants, RkReachEndsAtConstant261) {
    std::string many;
    for (int i = 0; i < 262; ++i) many += ".const #" + std::to_string(i) + "\n";
    vlasm::AsmResult rk = vlasm::Assemble(many + "ADD r0 r0 #1000", "t");
    EXPECT_FALSE(rk.ok);
    EXPECT_EQ(rk.error, "t:263: ADD operand 3: constant #1000 is k262, out of RK range (k0..k261)");
    Func f = Main(many + "ADD r0 r0 #261\nLOADK r0 #1000");   // k261 fits RK; Bx reaches further
    EXPECT_EQ((f.code[0] >> 6) & 0x1FF, 511u);
    // The same k262 that ADD has to refuse fits LOADK, whose field is 18 bits wide.
    EXPECT_EQ((f.code[1] >> 6) & 0x3FFFF, 262u);
}

TEST(VlasmFunctions, ClosureEmitsCaptureWordsAndNestsDeeply) {
    // When the .upval lines say where they capture from, the assembler writes one word per upvalue
    // after the CLOSURE: MOVE for a local, GETUPVAL for an upvalue. Without "from", as in byhand,
    // the words are left to the program, which writes them itself here.
    Func f = Main(R"(
.function outer
  .linedefined 3
  .upval a from local r1
  .upval b from upval 0
  .function inner
    .upval x from upval u1
    GETUPVAL r0 u0
    RETURN   r0 2
  .end
  CLOSURE r0 inner
  RETURN  r0 2
.end
.function byhand
  .upval
  .upval
  RETURN r0 1
.end
        JMP     after           ; over the CLOSURE and its two capture words
        CLOSURE r2 outer
after:  CLOSURE r3 byhand
        GETUPVAL 0 5
        MOVE    0 9
        RETURN  r0 1
)");
    ASSERT_EQ(f.children.size(), 2u);
    const Func& outer = f.children[0];
    EXPECT_EQ(outer.upvalues, 2);
    EXPECT_EQ(outer.upnames, (std::vector<std::string>{Z("a"), Z("b")}));
    EXPECT_EQ(outer.lineDefined, 3);
    ASSERT_EQ(outer.children.size(), 1u);
    // Inside outer, inner captures its upvalue 1, so the word after the CLOSURE is GETUPVAL 0 1,
    // which is 1 << 15 plus opcode 4.
    EXPECT_EQ(outer.code, (std::vector<uint32_t>{0x00000029, 0x00008004, 0x00010022}));   // CLOSURE, GETUPVAL 0 1, RETURN
    EXPECT_EQ(f.children[1].upvalues, 2);
    // Bare .upval lines raise the upvalue count to 2 but store no names.
    EXPECT_TRUE(f.children[1].upnames.empty());
    ASSERT_EQ(f.code.size(), 8u);
    // Labels are placed after the capture words have been added: after is index 4, and 4 - (0 + 1)
    // is 3. Counting only the written lines would give 1 and jump into the middle of the closure.
    EXPECT_EQ(int((f.code[0] >> 6) & 0xFFFFFF) - 8388607, 3);
    EXPECT_EQ(f.code[1], 0x02000029u);   // CLOSURE r2 0
    EXPECT_EQ(f.code[2], 0x00008000u);   // MOVE 0 1
    EXPECT_EQ(f.code[3], 0x00000004u);   // GETUPVAL 0 0
    EXPECT_EQ(f.code[4], 0x03000069u);   // CLOSURE r3 1, nothing added
    EXPECT_EQ(f.code[5], 0x00028004u);
}

TEST(VlasmFunctions, FrameSizeCoversWhatTheCodeUses) {
    struct Case {
        const char* text;
        int frameSize;
    };
    // The frame size is one more than the highest register used, counting those an instruction
    // reaches without naming them. CALL r3 4 3 passes three arguments in r4 to r6, hence 7. CALL
    // r3 1 5 leaves four results in r3 to r6, also 7. With 0 for both counts just r3 is certain,
    // hence 4. CALL r249 5 1 would reach r253 but is held at 250.
    const Case cases[] = {
        {"RETURN r0 1", 1},
        {"JMP 0", 0},                          // JMP has no A register
        {"EQ 1 r0 r0", 2},                     // every A but JMP's must fit
        {"ADD r0 r4 k0", 5},
        {"ADD r0 300 r2", 3},                  // 300 names a constant
        {"CALL r3 4 3", 7},                    // arguments up to r6
        {"CALL r3 1 5", 7},                    // results up to r6
        {"CALL r3 0 0", 4},
        {"RETURN r2 4", 5},
        {"RETURN r2 9 1", 3},                  // GOSUB return: B unused
        {"SETLIST r0 33", 3},
        {"SELF r4 r0 \"m\"", 6},
        {"FORLOOP r1 0", 4},
        {"TFORPREP r1 0", 3},
        {"TFORLOOP r1 0 2", 9},                // results and the generator call
        {"LOADNIL r0 r7", 8},
        {"CONCAT r0 r1 r5", 6},
        {"MOVE 250 r3", 4},                    // raw out-of-range registers are left out
        {"CALL r249 5 1", 250},
        {".params 3\n.vararg\nRETURN r0 1", 4},
        {".framesize 9\nRETURN r0 1", 9},
        {".function f\n.upval x from local r6\nRETURN r0 1\n.end\nCLOSURE r0 f", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(Main(c.text).frameSize, c.frameSize) << c.text;
}

TEST(VlasmFunctions, LineInfoAndLocals) {
    Func f = Main(R"(
.function g
  .upval u from local r0
  RETURN r0 1
.end
.local a r0
        LOADK   r0 #1           ; line 0: before the first .line
.line 7
.local b r1
        CLOSURE r1 g            ; its capture word gets line 7 too
.line -2
.endlocal b
.local c
        MOVE    r0 r1
.local d 5 -1
        RETURN  r0 1
)");
    // One entry per stored word: LOADK, CLOSURE, its capture word, MOVE, RETURN. Negative line
    // numbers are kept as written.
    EXPECT_EQ(f.lines, (std::vector<int32_t>{0, 7, 7, -2, -2}));
    using L = std::tuple<std::string, int32_t, int32_t>;
    // A local starts at the index of the next instruction. b opens at 1 and closes at 3, after the
    // CLOSURE and its capture word. a and c are still open at the end and get the code size, 5. d
    // gives both ends itself, and they are stored unchecked.
    EXPECT_EQ(f.locals, (std::vector<L>{{Z("a"), 0, 5}, {Z("b"), 1, 3}, {Z("c"), 3, 5}, {Z("d"), 5, -1}}));
    EXPECT_TRUE(f.children[0].lines.empty());   // no .line: no line information

    // .lines stores its list as it stands, here three entries for a single instruction.
    EXPECT_EQ(Main(".lines 4 -5 6\nRETURN r0 1").lines, (std::vector<int32_t>{4, -5, 6}));
}

TEST(VlasmHeader, OverridesAndCounts) {
    // .count changes the number announced in front of a list, not what is written after it, so
    // damaged chunks can be made on purpose. Chunk can't read such a result, which is why the
    // checks below slice by offset.
    Bytes b = Asm(R"(
.signature "\x1bVLC"
.sizes 1 2 3 4 5 6 7 8
.testnumber 31415926.9
.linedefined -1
.count code 7
.count upvalnames 1
.const type 9
RETURN r0 1
.truncate 60
)");
    // The whole chunk would be 62 bytes; .truncate cuts the one code word, at 58 to 61, in half.
    ASSERT_EQ(b.size(), 60u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 21),
              (Bytes{0x1B, 'V', 'L', 'C', 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x41, 0x7D, 0xF5, 0xE7, 0x6E, 0x66, 0x66, 0x66}));
    // line defined -1, then upvalue names announced 1 with none written, the
    // valueless constant, and the code count 7 in front of one word.
    EXPECT_EQ(Bytes(b.begin() + 25, b.begin() + 29), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(b.begin() + 41, b.begin() + 45), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(Bytes(b.begin() + 45, b.begin() + 50), (Bytes{0, 0, 0, 1, 9}));
    EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 58), (Bytes{0, 0, 0, 7}));

    // Byte 13 is the first of the test number. It holds the lowest byte although .byteorder comes
    // after .testnumber, so the order is applied when the chunk is written and not line by line.
    EXPECT_EQ(Asm(".testnumber bits:0x0123456789ABCDEF\n.byteorder 1")[13], 0xEF);
}

// Every multi-byte number of a little-endian chunk is the byte reverse of the
// big-endian one; every other byte is the same, except the byte-order byte.
TEST(VlasmHeader, LittleEndianReversesEveryNumber) {
    // Has numbers at every level: header, lengths, counts, lines, a double, a nested function and
    // code. The strings are there because their lengths must be reversed while their text must
    // not.
    const std::string program = R"(
.source "order"
.linedefined 300
.line 1000
.local x r0
.upval up
.const "text"
.const #-2.5
.function f
  .params 1
  .line 70000
  RETURN r0 1
.end
        GETGLOBAL r0 "name"
        JMP       -5
        RETURN    r0 1
)";
    // Two different nonzero order bytes, each given both as a directive and as an option. The two
    // ways must produce equal chunks.
    for (uint8_t order : {1, 0x80}) {
        Bytes big = Asm(program);
        Bytes little = Asm(".byteorder " + std::to_string(order) + "\n" + program);
        vlasm::AsmResult flag = vlasm::Assemble(program, "t", vlasm::AsmOptions{order});
        EXPECT_EQ(flag.bytes, little);
        ASSERT_EQ(big.size(), little.size());
        // Reading the big-endian chunk collects where its numbers lie. The offsets hold for the
        // little-endian one as well, since byte order moves no field.
        Chunk fields(big);
        Bytes expect = big;
        // The order byte is stored as given: 0x80 stays 0x80 and is not turned into 1.
        expect[4] = order;
        for (auto [off, n] : fields.numbers) std::reverse(expect.begin() + long(off), expect.begin() + long(off + n));
        EXPECT_EQ(little, expect);
        // Swapped back by the reader, the instructions are the same, so byte order touches storage
        // and not meaning.
        EXPECT_EQ(Chunk(little).main.code, fields.main.code);
    }
}

// ---------------------------------------------------------------------------
// Text → chunk → text → chunk gives the same bytes, and the disassembly is a
// fixed point.

const char* const kRoundTrip[] = {
    "RETURN r0 1",
    "",
    R"(
; nested functions, captures, locals and line info
.source "deep"
.line 1
.local n r0
        LOADK    r0 #10
.function level1
  .linedefined 2
  .params 1
  .upval n from local r0
  .line 3
  .function level2
    .upval n from upval 0
    .vararg
    .function level3
      .upval n from upval u0
      .upval m from upval 0
      GETUPVAL r0 u1
      RETURN   r0 2
    .end
    CLOSURE r1 level3
    RETURN  r1 2
  .end
  CLOSURE r1 level2
  TAILCALL r1 1 0
  RETURN  r1 0
.end
        CLOSURE  r1 level1
.line 9
.local f r1
        MOVE     r2 r0
loop:   FORLOOP  r2 loop
        EQ       0 r2 "x"
        JMP      loop
        GOSUB    sub
        RETURN   r0 1
sub:    RETURN   r0 0 1
.endlocal f
)",
    // the other byte orders, odd strings, every kind of number constant
    R"(
.byteorder 1
.source raw"src\x7F"
.const raw""
.const raw"ab\x01"
.const "\0\xFF\n\t\r\\\"x"
.const #-0
.const #inf
.const #-inf
.const #nan
.const #bits:0x7FF0000000000001
.const #bits:0xFFF8000000000000
.const #1e300
.const #0.1
.const #5e-324
.const #-123456789.125
.const nil
.upval raw""
.upval "from"
.upval "with space"
        LOADK r0 k12
        RETURN r0 1
)",
    ".byteorder 0xFF\n.vararg 7\n.params 200\nRETURN r0 1",
    // raw overrides that keep the structure readable
    R"(
.signature "ABCD"
.sizes 0 0 0 0 0 0 0 0
.testnumber 31415926.9
.linedefined -7
.framesize 255
.upvalues 9
.count lines -1
.count locals -2
.count upvalnames -3
.count consts -4
.count functions -5
.count code -6
)",
    // explicit line arrays, locals that cannot be placed, upvalue-name counts
    R"(
.lines 5 -6 7
.local a 3 1
.local b -1 0
.local c 0 99
.function f
  .upval a
  .upvalues 3
  .lines
  .local x 0 0
  .local x 0 1
  .local x 1 1
  RETURN r0 1
.end
.function g
  .upvalues 2
  .local same
  .local same
  MOVE r0 r0
  .endlocal same
  .local other
  RETURN r0 1
.end
        RETURN r0 1
)",
    // every opcode, unused fields set, raw operands outside the usual ranges
    R"(
.line 1
        MOVE     r0 r1 7
        LOADK    r0 k900
        LOADBOOL r0 1 1
        LOADNIL  r0 r3 9
        GETUPVAL r0 u511
        GETGLOBAL r0 k0
        GETTABLE r0 r1 k3
        SETGLOBAL 250 262143
        SETUPVAL r0 u2 1
        SETTABLE r0 r1 r2
        NEWTABLE r0 0 3
        ADD r0 r1 r2
        SUB r0 k0 r2
        MUL r0 r1 k1
        DIV r0 r1 r2
        DIVINT r0 r1 r2
        MOD r0 r1 r2
        SHL r0 r1 r2
        SHR r0 r1 r2
        BOR r0 r1 r2
        BAND r0 r1 r2
        BXOR r0 r1 r2
        POW r0 r1 r2
        UNM r0 r1
        NOT 255 511 511
        BNOT r0 r1
        CONCAT r0 r1 r2
.line 2
        JMP 0
        JMP -8388607 3
        JMP 8388608 1
        EQ 1 r0 k2
        LT 0 r0 r1
        LE 7 r0 r1
        TEST r0 r1 1
        CALL r0 0 0
        TAILCALL r0 2 1
        FORLOOP r0 -131071
        TFORLOOP r0 5 1
        TFORPREP r0 131072
        SETLIST r0 65
        SETLISTO r0 0
        CLOSE r0 1 2
        CLOSURE r0 3
        SELF r0 r1 k0
        .word 0x0000002B
        .word 0xFFFFFFFF
        GOSUB -1
        RETURN r0 0 1
        RETURN r0 1
)",
};

TEST(VlasmRoundTrip, TextChunkTextChunkIsByteIdentical) {
    std::vector<std::string> programs(std::begin(kRoundTrip), std::end(kRoundTrip));
    std::ifstream example(std::string(VL_TEST_DATA_DIR) + "/../examples/hello.vlasm");
    ASSERT_TRUE(example) << "examples/hello.vlasm";
    programs.emplace_back(std::istreambuf_iterator<char>(example), std::istreambuf_iterator<char>());

    for (const std::string& text : programs) {
        Bytes first = Asm(text);
        vlasm::DisResult d = vlasm::Disassemble(first);
        ASSERT_TRUE(d.ok) << d.error << "\n--- in ---\n" << text;
        // Named "dis", so an error is seen to refer to a line of the disassembly printed with it
        // and not of the sample.
        vlasm::AsmResult again = vlasm::Assemble(d.text, "dis");
        ASSERT_TRUE(again.ok) << again.error << "\n--- disassembly ---\n" << d.text;
        EXPECT_EQ(again.bytes, first) << "--- disassembly ---\n" << d.text;
        // Byte equality alone would let the text drift. This asks that disassembling the second
        // chunk prints the same text again.
        EXPECT_EQ(vlasm::Disassemble(again.bytes).text, d.text);
    }
}

// Whatever the disassembler reads, it writes so that it assembles back to
// the same bytes: every single-byte change of the sample chunks either is
// refused with an error or survives the round trip.
TEST(VlasmRoundTrip, MutatedChunksRoundTripOrFailCleanly) {
    // Counts the changed chunks that could still be read. If the disassembler refused nearly
    // everything, the loop would pass without testing a round trip; the check at the end rules
    // that out.
    size_t readable = 0;
    for (const char* text : kRoundTrip) {
        const Bytes original = Asm(text);
        for (size_t i = 0; i < original.size(); ++i) {
            // Flips the lowest bit, the highest bit, or all eight. Small and large changes to
            // counts, lengths, type bytes and operands are tried this way.
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes b = original;
                b[i] ^= flip;
                vlasm::DisResult d = vlasm::Disassemble(b);
                // A refusal is an accepted outcome; the text is assembled again just for chunks
                // that were read.
                if (!d.ok) continue;
                ++readable;
                vlasm::AsmResult again = vlasm::Assemble(d.text, "dis");
                ASSERT_TRUE(again.ok) << again.error << "\n--- disassembly ---\n" << d.text;
                ASSERT_EQ(again.bytes, b) << "byte " << i << " ^ " << int(flip) << "\n" << d.text;
            }
        }
    }
    EXPECT_GT(readable, 1000u);
}

TEST(VlasmRoundTrip, DisassemblyReadsWell) {
    vlasm::DisResult d = vlasm::Disassemble(Asm(R"(
.function f
  .upval x from local r0
  RETURN r0 1
.end
loop:   GETGLOBAL r0 "print"
        CLOSURE   r1 f
        JMP       loop
        RETURN    r0 1
)"));
    ASSERT_TRUE(d.ok) << d.error;
    // Names that the chunk does not store are made up anew: loop becomes L0 and f becomes f0,
    // while the upvalue name x survives. The upvalue is printed without "from" and its capture
    // word as a plain MOVE; with "from", assembling the text would add that word a second time.
    EXPECT_EQ(d.text,
              ".framesize 2\n"
              ".const \"print\"\n"
              ".function f0\n"
              "  .framesize 1\n"
              "  .upval x\n"
              "      RETURN    r0 1\n"
              ".end\n"
              "L0:\n"
              "    GETGLOBAL r0 k0                 ; \"print\"\n"
              "    CLOSURE   r1 f0\n"
              "    MOVE      r0 r0                 ; upvalue 0\n"
              "    JMP       L0\n"
              "    RETURN    r0 1\n");
}

TEST(VlasmRoundTrip, UnreadableBytesNameTheOffset) {
    Bytes ok = Asm("LOADK r0 #1\nRETURN r0 1");
    struct Case {
        Bytes bytes;
        const char* error;
    };
    // The chunk is 74 bytes: 21 of header, 40 for a function with one instruction and no
    // constants, 9 for the constant and 4 for the second instruction. Two bytes fewer cut the word
    // that starts at 70, and the error names that start and not the end of the data.
    Bytes cut(ok.begin(), ok.end() - 2);
    Bytes extra = ok;
    extra.push_back(0);
    // The constant count stands at 45 to 48, so the type byte 7 is at 49.
    Bytes badType = Asm(".const type 7\nRETURN r0 1");
    const Case cases[] = {
        {{}, "offset 0: unexpected end of data in the signature"},
        {cut, "offset 70: unexpected end of data in the code"},
        {extra, "offset 74: 1 byte after the main function"},
        {badType, "offset 49: constant 0 has the unknown type byte 7"},
    };
    for (const Case& c : cases) {
        vlasm::DisResult d = vlasm::Disassemble(c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
    }
}

// ---------------------------------------------------------------------------

TEST(VlasmErrors, MessagesNameTheLineAndTheProblem) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The number after "t:" is the line of the text, blank lines included. Problems found late
    // still name the line that caused them: an undefined label its use, a function without .end
    // its opening line. The 61 bytes in the .truncate case are the size of the finished chunk,
    // although the directive comes first.
    const Case cases[] = {
        {"FOO r0", "t:1: unknown opcode 'FOO'"},
        {"\n\nMOVE r250 r0", "t:3: MOVE operand 1: register r250 out of range (r0..r249)"},
        {"MOVE r0 600", "t:1: MOVE operand 2: 600 out of range (0..511)"},
        {"MOVE 256 r0", "t:1: MOVE operand 1: 256 out of range (0..255)"},
        {"ADD r0 r1", "t:1: ADD takes 3 operands, got 2"},
        {"MOVE r0 r1 0 0", "t:1: MOVE takes 2 to 3 operands, got 4"},
        {"CALL r0 r1 1", "t:1: CALL operand 2: expected an integer, got 'r1'"},
        {"ADD r0 r0 k262", "t:1: ADD operand 3: constant k262 out of range (k0..k261)"},
        {"GETUPVAL r0 r1", "t:1: GETUPVAL operand 2: expected an upvalue, got 'r1'"},
        {"LOADK r0 #1x", "t:1: bad number '#1x'"},
        {"LOADK r0 1.5", "t:1: LOADK operand 2: expected a constant, got '1.5' (a number constant is written #1.5)"},
        {"LOADK r0 300000", "t:1: LOADK operand 2: 300000 out of range (0..262143)"},
        {"LOADK r0 \"abc", "t:1: unterminated string"},
        {"LOADK r0 \"a\\qb\"", "t:1: unknown escape '\\q' in string"},
        {"LOADK r0 \"\\x4\"", "t:1: \\x needs two hex digits"},
        {"JMP nowhere\nRETURN r0 1", "t:1: undefined label 'nowhere'"},
        {"JMP 8388609", "t:1: JMP operand 1: 8388609 out of range (-8388607..8388608)"},
        {"FORLOOP r0 -131072", "t:1: FORLOOP operand 2: -131072 out of range (-131071..131072)"},
        {"JMP 0 4", "t:1: JMP operand 2: 4 out of range (0..3)"},
        {"a: MOVE r0 r0\na: RETURN r0 1", "t:2: label 'a' already defined at line 1"},
        {"r1: RETURN r0 1", "t:1: label name 'r1' looks like an operand"},
        {"CLOSURE r0 missing", "t:1: unknown function 'missing'"},
        {"\n.function f\nRETURN r0 1", "t:2: function 'f' has no .end"},
        {".end", "t:1: .end without .function"},
        {".function f\n.end\n.function f\n.end", "t:3: function 'f' already defined at line 1"},
        {".function f\n.upval a from local r0\n.upval b\n.end", "t:3: either every .upval of a function says 'from' or none does"},
        {".upval a\n.upval\n", "t:2: either every .upval of a function has a name or none has"},
        {".local x r1", "t:1: .local x: the next local is r0, not r1"},
        {".endlocal y", "t:1: .endlocal: no open local y"},
        {".framesize 256", "t:1: .framesize: 256 out of range (0..255)"},
        {".framesize 3\n.framesize 4", "t:2: .framesize already given at line 1"},
        {".signature \"VLB\"", "t:1: .signature: expected a string of 4 bytes"},
        {".sizes 4 4 4", "t:1: .sizes takes 8 operands, got 3"},
        {".count stack 1", "t:1: .count: expected code, lines, locals, upvalnames, consts or functions; got 'stack'"},
        {".line 1\n.lines 1", "t:2: .lines cannot be combined with .line"},
        {".const 5", "t:1: .const: expected #number, a string, nil or type N; got '5'"},
        {".word 0x100000000", "t:1: .word: 4294967296 out of range (0..4294967295)"},
        {".truncate 1000\nRETURN r0 1", "t:1: .truncate 1000 is beyond the end of the chunk (61 bytes)"},
        {".bogus", "t:1: unknown directive '.bogus'"},
    };
    for (const Case& c : cases) {
        vlasm::AsmResult r = vlasm::Assemble(c.text, "t");
        EXPECT_FALSE(r.ok) << c.text;
        // Compares the whole message, so a change of wording in the assembler has to be made here
        // too. EXPECT lets the later cases run after a mismatch.
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

}  // namespace
