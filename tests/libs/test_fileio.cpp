// Typed reads and writes on file objects, text lines and the FileLines
// iterator. The expected bytes of the typed writes were made once with
// Python's struct module (">B", ">H", ">i", ">d").

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "libs/doslib.h"
#include "libs/fileio.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

using vltest::Nil;
using Bytes = std::vector<uint8_t>;

constexpr int kRead = VL_DOS_MODE_READ;
constexpr int kWrite = VL_DOS_MODE_WRITE;

// Fixture whose tests run once for each mode in the suite's Values list, with the same
// expectations for both. A new harness and a new temporary directory belong to each test, so file
// names and file numbers can be reused freely between tests.
class FileIOTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Init(InitDosLib), 0);
        // The mode is set before a test opens anything, so the whole body runs under the chosen
        // mode.
        ASSERT_TRUE(h.Call("SetIOMode", {GetParam()}).ok());
    }
    void TearDown() override {
        CleanupDosLib(h.vm());
    }
    std::string Path(const char* name) const { return dir + "/" + name; }
    void Put(const char* name, const std::string& bytes) const {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // it. The bytes are therefore in the file before a command opens it.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    void Put(const char* name, const Bytes& bytes) const {
        // Goes through an iterator pair, so zero bytes in the list reach the file too.
        Put(name, std::string(bytes.begin(), bytes.end()));
    }
    // Reads the file with the standard library, not with the commands under test. The empty braces
    // make the end-of-stream iterator.
    Bytes Contents(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Opens name as file 1.
    void Open(const char* name, int mode) {
        // A failed assertion here leaves Open but not the calling test, which then goes on without
        // file 1.
        auto r = h.Call("OpenFile", {1, Path(name), mode});
        ASSERT_TRUE(r.ok()) << r.message;
    }
    // Every line the FileLines iterator gives for the file, run to its end.
    std::vector<std::string> Lines(const char* name) {
        std::vector<std::string> lines;
        // Calls the command function directly with the path on the stack. The iterator it returns
        // stays on top of the stack, and the loop calls a copy of it, stores the text and pops the
        // result. At the end the nil is still there and has to be popped before the iterator can
        // be copied again.
        const int code = h.Protected({Path(name)}, [&](vlState* L) {
            ASSERT_EQ(FileLinesCommand(L), 1);
            // The bound turns an iterator that never gives nil into a failed comparison instead of
            // an endless loop. A case must therefore expect fewer than 100 lines.
            for (int guard = 0; guard < 100; guard++) {
                vmPushValue(L, -1);
                vmCall(L, 0, 1);
                if (vmType(L, -1) == VL_TNIL) break;
                // Pointer and length are both taken, so a zero byte inside a piece would show up
                // in the comparison instead of cutting the text short.
                lines.emplace_back(vmToString(L, -1), vmStrLen(L, -1));
                vmSetTop(L, -2);
            }
            // Called again after the end it still gives nothing.
            vmSetTop(L, -2);
            vmPushValue(L, -1);
            vmCall(L, 0, 1);
            EXPECT_EQ(vmType(L, -1), VL_TNIL);
        });
        EXPECT_EQ(code, 0);
        return lines;
    }

    vltest::Harness h;
    vltest::TempDir tempDir{"vlfileiotest"};
    // Has to stay below tempDir: members are initialised in the order of their declaration, and
    // this one is taken from it.
    const std::string& dir = tempDir.path();
};

INSTANTIATE_TEST_SUITE_P(IOModes, FileIOTest, ::testing::Values(VL_IO_BUFFERED, VL_IO_UNBUFFERED),
                         [](const auto& info) { return info.param == 0 ? "Buffered" : "Unbuffered"; });

// One write: the command, the number passed to it and the bytes it must append to the file.
struct TypedCase {
    const char* command;
    double value;
    Bytes bytes;
};

// Narrow writes keep the low bits: 300 is 0x12c, so WriteChr stores 0x2c. WriteInt drops the
// fraction towards zero, so -7.9 becomes -7, which is ff ff ff f9. The rows are written one after
// another into a single file, so a new row changes the expected position as well as the contents.
const TypedCase kTypedWrites[] = {
    {"WriteChr", 300, {0x2c}},
    {"WriteChr", -1, {0xff}},
    {"WriteShort", -1, {0xff, 0xff}},
    {"WriteShort", 0x1234, {0x12, 0x34}},
    {"WriteInt", -1, {0xff, 0xff, 0xff, 0xff}},
    {"WriteInt", 305419896, {0x12, 0x34, 0x56, 0x78}},
    {"WriteInt", -2147483648.0, {0x80, 0x00, 0x00, 0x00}},
    // Out of the 32-bit range: saturated; NaN gives the lowest value.
    {"WriteInt", 4294967295.0, {0x7f, 0xff, 0xff, 0xff}},
    {"WriteInt", -1e12, {0x80, 0x00, 0x00, 0x00}},
    {"WriteInt", std::numeric_limits<double>::quiet_NaN(), {0x80, 0x00, 0x00, 0x00}},
    {"WriteInt", -7.9, {0xff, 0xff, 0xff, 0xf9}},
    {"WriteFloat", 1.5, {0x3f, 0xf8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"WriteFloat", -0.0, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"WriteFloat", 3.141592653589793, {0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18}},
    {"WriteFloat", 5e-324, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
    {"WriteFloat", 1e300, {0x7e, 0x37, 0xe4, 0x3c, 0x88, 0x00, 0x75, 0x9c}},
};

// Collects the expected bytes while writing, so a command that writes too few or too many bytes
// shifts all that follows and fails the final comparison.
TEST_P(FileIOTest, TypedWritesAreBigEndian) {
    Open("typed", kWrite);
    Bytes all;
    for (const auto& c : kTypedWrites) {
        auto r = h.Call(c.command, {1, c.value});
        ASSERT_TRUE(r.ok()) << c.command << " " << c.value << ": " << r.message;
        all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    }
    // The rows add up to 74 bytes: 2 from WriteChr, 4 from WriteShort, 28 from WriteInt and 40
    // from WriteFloat.
    EXPECT_EQ(h.Call("FilePos", {1})[0], double(all.size()));
    // Contents opens the file through a stream of its own, so the file is closed first; bytes
    // still held in a buffer would be missing there.
    ASSERT_TRUE(h.Call("CloseFile", {1}).ok());
    EXPECT_EQ(Contents("typed"), all);
}

// ReadChr and ReadShort give unsigned values and ReadInt a signed one: ff ff reads as 65535, but
// ff ff ff ff as -1.
TEST_P(FileIOTest, TypedReadsOfForeignBytes) {
    const struct {
        const char* command;
        Bytes bytes;
        double value;
    } cases[] = {
        {"ReadChr", {0xff}, 255},
        {"ReadShort", {0xff, 0xff}, 65535},
        {"ReadShort", {0x12, 0x34}, 0x1234},
        {"ReadInt", {0xff, 0xff, 0xff, 0xff}, -1},
        {"ReadInt", {0x80, 0x00, 0x00, 0x00}, -2147483648.0},
        {"ReadInt", {0x7f, 0xff, 0xff, 0xff}, 2147483647},
        {"ReadFloat", {0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18}, 3.141592653589793},
        {"ReadFloat", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 5e-324},
    };
    Bytes all;
    // All cases share one file of 33 bytes, so a read that takes the wrong number of bytes also
    // spoils the cases after it.
    for (const auto& c : cases) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    Put("foreign", all);
    Open("foreign", kRead);
    for (const auto& c : cases) {
        auto r = h.Call(c.command, {1});
        ASSERT_TRUE(r.ok()) << c.command << ": " << r.message;
        EXPECT_EQ(r[0], c.value) << c.command;
    }
    EXPECT_EQ(h.Call("Eof", {1})[0], 1);
}

// The values include a negative zero, a subnormal number, the largest finite double and infinity.
TEST_P(FileIOTest, FloatsRoundTripBitForBit) {
    const double values[] = {-0.0, 0.1, -1e-310, 1.7976931348623157e308, std::numeric_limits<double>::infinity()};
    Open("f", VL_DOS_MODE_READWRITE);
    for (double v : values) ASSERT_TRUE(h.Call("WriteFloat", {1, v}).ok());
    // The file is open for both directions, so the position stands behind the last write and must
    // go back to 0 before reading.
    ASSERT_TRUE(h.Call("Seek", {1, 0}).ok());
    for (double v : values) {
        auto r = h.Call("ReadFloat", {1});
        ASSERT_TRUE(r.ok());
        // Compares bit patterns because -0.0 == 0.0 holds for doubles, so a lost sign would pass a
        // plain comparison.
        EXPECT_EQ(std::bit_cast<uint64_t>(r[0].num()), std::bit_cast<uint64_t>(v)) << v;
    }
}

// From position 4 of 6 bytes just two are left. ReadInt needs 4 and ReadFloat 8, so both must fail
// and leave the position at 4, which lets the later ReadShort still get those two bytes.
TEST_P(FileIOTest, ReadsStopAtTheSize) {
    Put("six", "abcdef");
    Open("six", kRead);
    ASSERT_TRUE(h.Call("Seek", {1, 4}).ok());
    for (const char* command : {"ReadInt", "ReadFloat"}) {
        auto r = h.Call(command, {1});
        EXPECT_EQ(r.code, ERR_READRANGE) << command;
        EXPECT_EQ(r.message, "Cannot read beyond end of file!");
        EXPECT_EQ(h.Call("FilePos", {1})[0], 4) << command;
    }
    EXPECT_EQ(h.Call("ReadString", {1, 3}).code, ERR_READRANGE);
    // A length of 0 succeeds and gives an empty string.
    EXPECT_EQ(h.Call("ReadString", {1, 0})[0], "");
    // The first byte is the high one: 0x65 and 0x66 give 0x6566, or 25958. This read also uses up
    // the file, so the next two calls fail at its end.
    EXPECT_EQ(h.Call("ReadShort", {1})[0], ('e' << 8) | 'f');
    EXPECT_EQ(h.Call("ReadChr", {1}).code, ERR_READRANGE);
    EXPECT_EQ(h.Call("ReadLine", {1}).code, ERR_READRANGE);
}

TEST_P(FileIOTest, AccessIsChecked) {
    Put("r", "12345678");
    Open("r", kRead);
    for (const char* command : {"WriteChr", "WriteShort", "WriteInt", "WriteFloat", "WriteLine", "WriteString"}) {
        // The text "1" serves as a number for the typed commands and as text for the other two, so
        // one loop covers all six.
        auto r = h.Call(command, {1, "1"});
        EXPECT_EQ(r.code, ERR_READONLY) << command;
        EXPECT_EQ(r.message, "File was opened in read-only mode!");
    }
    ASSERT_TRUE(h.Call("OpenFile", {2, Path("w"), kWrite}).ok());
    // File 2 is new and empty, yet the error is ERR_WRITEONLY and not ERR_READRANGE: the mode is
    // judged before the size.
    for (const char* command : {"ReadChr", "ReadShort", "ReadInt", "ReadFloat", "ReadLine"}) {
        auto r = h.Call(command, {2});
        EXPECT_EQ(r.code, ERR_WRITEONLY) << command;
        EXPECT_EQ(r.message, "File was opened in write-only mode!");
    }
    EXPECT_EQ(h.Call("ReadString", {2, 1}).code, ERR_WRITEONLY);
    // Number 3 was never opened.
    EXPECT_EQ(h.Call("ReadInt", {3}).code, ERR_FINDFILE);
    EXPECT_EQ(h.Call("WriteInt", {3, 1}).code, ERR_FINDFILE);
}

TEST_P(FileIOTest, WriteStringLengths) {
    // The length is checked before the file is looked up.
    EXPECT_EQ(h.Call("WriteString", {9, "abc", 4}).code, ERR_STRTOOSHORT);
    EXPECT_EQ(h.Call("WriteString", {9, "abc", -1}).code, ERR_STRTOOSHORT);
    EXPECT_EQ(h.Call("WriteString", {9, "abc", 4}).message, "Specified length exceeds string length!");
    // Three writes make five bytes: "ab" from the length 2, then x, zero and y from a string
    // without a given length, and nothing from the length 0.
    Open("s", kWrite);
    ASSERT_TRUE(h.Call("WriteString", {1, "abc", 2}).ok());
    ASSERT_TRUE(h.Call("WriteString", {1, std::string("x\0y", 3)}).ok());
    ASSERT_TRUE(h.Call("WriteString", {1, "", 0}).ok());
    ASSERT_TRUE(h.Call("CloseFile", {1}).ok());
    EXPECT_EQ(Contents("s"), (Bytes{'a', 'b', 'x', 0, 'y'}));
}

// Four of the five bytes are asked for, and both zeros come back as data. A negative length is
// refused with ERR_MEM.
TEST_P(FileIOTest, ReadStringKeepsZeroBytes) {
    Put("z", std::string("a\0b\0c", 5));
    Open("z", kRead);
    EXPECT_EQ(h.Call("ReadString", {1, 4})[0], std::string("a\0b\0", 4));
    EXPECT_EQ(h.Call("FilePos", {1})[0], 4);
    EXPECT_EQ(h.Call("ReadString", {1, -1}).code, ERR_MEM);
}

TEST_P(FileIOTest, WriteLineEndsAtZeroByte) {
    Open("l", kWrite);
    ASSERT_TRUE(h.Call("WriteLine", {1, "one"}).ok());
    ASSERT_TRUE(h.Call("WriteLine", {1, ""}).ok());
    ASSERT_TRUE(h.Call("WriteLine", {1, std::string("cut\0here", 8)}).ok());
    // Asked while the file is still open: 4 bytes for "one", 1 for the empty line and 4 for "cut",
    // line feeds included.
    EXPECT_EQ(h.Call("FileLength", {1})[0], 9);
    ASSERT_TRUE(h.Call("CloseFile", {1}).ok());
    EXPECT_EQ(Contents("l"), (Bytes{'o', 'n', 'e', '\n', '\n', 'c', 'u', 't', '\n'}));
}

// A line feed ends a line, and carriage returns are dropped wherever they stand, so "a\rb" reads
// as "ab". In "\r\n\r" the last byte is still unread after the first line and gives a second,
// empty one. Zero bytes stay in the text.
TEST_P(FileIOTest, ReadLineEndings) {
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"abc\r\ndef", {"abc", "def"}},
        {"a\rb", {"ab"}},
        {"\n", {""}},
        {"\n\nx\n", {"", "", "x"}},
        {"\r\n\r", {"", ""}},
        {"mac\rstyle\r", {"macstyle"}},
        {std::string("nul\0in\n", 7), {std::string("nul\0in", 6)}},
        {std::string(3000, 'x') + "\ny", {std::string(3000, 'x'), "y"}},
    };
    for (const auto& c : cases) {
        Put("lines", c.bytes);
        Open("lines", kRead);
        double position = 0;
        for (const auto& line : c.lines) {
            auto r = h.Call("ReadLine", {1});
            ASSERT_TRUE(r.ok()) << r.message;
            EXPECT_EQ(r[0], line);
            const double now = h.Call("FilePos", {1})[0].num();
            // Even an empty line must move the position past its line feed.
            EXPECT_GT(now, position);
            position = now;
        }
        EXPECT_EQ(h.Call("ReadLine", {1}).code, ERR_READRANGE) << c.bytes.size();
        // After the last line all bytes have been used up, dropped carriage returns included.
        EXPECT_EQ(position, double(c.bytes.size()));
    }
}

// A long line comes in pieces of at most 1024 characters, so 3000 make 1024, 1024 and 952. Unlike
// ReadLine, the iterator ends a line's text at a zero byte and skips the rest: "a\0b\nc" gives "a"
// and "c". When a line fills one piece exactly, its line ending goes with that piece, so just the
// second line feed of "\r\n\n" makes an empty line.
TEST_P(FileIOTest, FileLinesPieces) {
    const std::string k1024(VL_FILELINES_PIECE, 'k');
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\n\nb", {"a", "", "b"}},
        {"", {}},
        {"one\n", {"one"}},
        {"abc\r\ndef\r\n", {"abc", "def"}},
        {std::string("a\0b\nc", 5), {"a", "c"}},
        {std::string(3000, 'x'), {std::string(1024, 'x'), std::string(1024, 'x'), std::string(952, 'x')}},
        // A line of exactly one piece is not followed by an empty line.
        {k1024 + "\nz", {k1024, "z"}},
        {k1024 + "\r\n\nz", {k1024, "", "z"}},
        {k1024 + "\n", {k1024}},
        {k1024 + "y\n", {k1024, "y"}},
    };
    for (const auto& c : cases) {
        Put("lines", c.bytes);
        EXPECT_EQ(Lines("lines"), c.lines) << c.bytes.size();
    }
}

TEST_P(FileIOTest, FileLinesOpensNamesAsGiven) {
    // The message carries the last part of the path, not the directory.
    auto r = h.Call("FileLines", {Path("missing")});
    EXPECT_EQ(r.code, ERR_READFILE);
    EXPECT_EQ(r.message, "Cannot read file missing !");
    // A loop left early: the file is closed when the iterator goes.
    Put("two", "1\n2\n");
    r = h.Call("FileLines", {Path("two")});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r[0].kind, vltest::Value::Kind::Function);
    // The iterator was never run to its end, and still no file object is left in the list.
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_FILE), 0);
}

}  // namespace
