// Whole-file zlib streams: round trips, the layout, and damaged input.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dos_fixture.h"
#include "libs/compress.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the packed file layout, a four-byte magic, four zero bytes and then a zlib stream, from
// both sides. The first tests call DeflateFile and InflateFile directly on files in a temporary
// directory and compare bytes, sizes and error codes; the later ones run the script commands
// CompressFile and DecompressFile through the harness, and the last maps zlib results to error
// codes. Test data comes from seeded generators, so each run sees the same bytes. The directory
// reference is initialised from the temporary directory object, so that object has to be declared
// before it.
class CompressTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return dir + "/" + name; }
    std::string Write(const char* name, const Bytes& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller gets the path and opens it.
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return Path(name);
    }
    // A file that cannot be opened gives an empty vector rather than a failure, so a size or
    // content check has to follow.
    Bytes Read(const std::string& path) const {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    vltest::TempDir tempDir{"vlcompresstest"};
    const std::string& dir = tempDir.path();
};

// The same size and seed give the same bytes. Each 512-byte stretch has 256 random bytes, then 256
// copies of its own index: bytes 256 to 511 are 0, bytes 768 to 1023 are 1.
Bytes Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Half noise, half runs, so the stream is neither trivial nor incompressible.
    for (size_t i = 0; i < n; i++) b[i] = i % 512 < 256 ? uint8_t(rng()) : uint8_t(i / 512);
    return b;
}

TEST_F(CompressTest, RoundTripsKeepEveryByte) {
    // The empty file, a single byte, the sizes just around 16384, and one that spans several times
    // that amount.
    for (size_t size : {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(100000)}) {
        SCOPED_TRACE(size);
        const Bytes data = Random(size, unsigned(size));
        const std::string source = Write("in", data);
        // Both start at values the calls must replace: packed output has at least its 8 header
        // bytes, so 0 is wrong for written, and 1 is wrong for inflated when the source is empty.
        uint64_t written = 0, inflated = 1;
        ASSERT_EQ(DeflateFile("VLPK", source.c_str(), Path("packed").c_str(), &written), 0);
        const Bytes packed = Read(Path("packed"));
        EXPECT_EQ(written, packed.size());
        // Stops the test here on a short file, since the next lines step 8 bytes into it.
        ASSERT_GE(packed.size(), 8u);
        EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 8), (Bytes{'V', 'L', 'P', 'K', 0, 0, 0, 0}));

        // The stream is plain zlib.
        Bytes check(size + 1);
        // On entry this is the buffer's capacity, on return the number of bytes produced. The one
        // spare byte lets a stream that is a byte too long show up as a wrong size.
        uLongf checkSize = uLongf(check.size());
        ASSERT_EQ(uncompress(check.data(), &checkSize, packed.data() + 8, uLong(packed.size() - 8)), Z_OK);
        EXPECT_EQ(checkSize, size);

        ASSERT_EQ(InflateFile("VLPK", Path("packed").c_str(), Path("out").c_str(), 0, &inflated), 0);
        EXPECT_EQ(inflated, size);
        EXPECT_EQ(Read(Path("out")), data);
    }
}

TEST_F(CompressTest, InflateFindsTheLayoutAtItsOffsetAndIgnoresTrailingBytes) {
    const Bytes data = Random(40000, 7);
    ASSERT_EQ(DeflateFile("VLZ\0", Write("in", data).c_str(), Path("packed").c_str(), nullptr), 0);
    // 123 bytes of filler put the magic at offset 123 and the zlib stream at 131; the seven bytes
    // added at the end follow the stream's trailer.
    Bytes file(123, 0xEE);
    const Bytes packed = Read(Path("packed"));
    file.insert(file.end(), packed.begin(), packed.end());
    file.insert(file.end(), {0, 'E', 'O', 'F', 1, 2, 3});
    uint64_t size = 0;
    ASSERT_EQ(InflateFile("VLZ\0", Write("joined", file).c_str(), Path("out").c_str(), 123, &size), 0);
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(Read(Path("out")), data);
}

TEST_F(CompressTest, DamagedInputGivesItsError) {
    const Bytes data = Random(30000, 3);
    ASSERT_EQ(DeflateFile("VLPK", Write("in", data).c_str(), Path("packed").c_str(), nullptr), 0);
    const Bytes packed = Read(Path("packed"));

    // A wrong magic is refused before the destination is touched.
    EXPECT_EQ(InflateFile("VLZ\0", Path("packed").c_str(), Path("none").c_str(), 0, nullptr), ERR_PAKFORMAT);
    EXPECT_FALSE(std::filesystem::exists(Path("none")));

    // Bytes 20 to 39 of the file are bytes 12 to 31 of the stream, past its two-byte header, so
    // the damage hits compressed data. XOR with a nonzero value is sure to change each of them.
    Bytes corrupt = packed;
    for (size_t i = 20; i < 40; i++) corrupt[i] ^= 0xA5;
    Bytes badHeader = packed;
    badHeader[8] = 0x00;  // not a zlib header
    struct Case {
        const char* what;
        Bytes bytes;
        int code;
    };
    // Losing only the last byte cuts into the checksum that ends a zlib stream, so that case fails
    // although its compressed data is complete.
    const Case cases[] = {
        {"cut inside the stream", Bytes(packed.begin(), packed.begin() + long(packed.size() / 2)), ERR_ZLIBDATA},
        {"cut before the trailer ends", Bytes(packed.begin(), packed.end() - 1), ERR_ZLIBDATA},
        {"header only", Bytes(packed.begin(), packed.begin() + 8), ERR_ZLIBDATA},
        {"corrupt data", corrupt, ERR_ZLIBDATA},
        {"bad zlib header", badHeader, ERR_ZLIBDATA},
        {"shorter than the magic", Bytes{'V', 'L'}, ERR_PAKFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InflateFile("VLPK", Write("bad", c.bytes).c_str(), Path("out").c_str(), 0, nullptr), c.code);
    }

    const std::string missing = Path("missing");
    EXPECT_EQ(InflateFile("VLPK", missing.c_str(), Path("out").c_str(), 0, nullptr), ERR_READFILE);
    // The error text is a shared buffer holding the path that failed, so it is compared before the
    // next call can replace it.
    EXPECT_EQ(std::string(ErrorStringBuffer), missing);
    EXPECT_EQ(DeflateFile("VLPK", missing.c_str(), Path("out").c_str(), nullptr), ERR_READFILE);
    // The parent directories do not exist, so the destination cannot be created, while the sources
    // "in" and "packed" are still there from above.
    const std::string unwritable = Path("no/such/dir");
    EXPECT_EQ(DeflateFile("VLPK", Path("in").c_str(), unwritable.c_str(), nullptr), ERR_WRITEFILE);
    EXPECT_EQ(std::string(ErrorStringBuffer), unwritable);
    EXPECT_EQ(InflateFile("VLPK", Path("packed").c_str(), unwritable.c_str(), 0, nullptr), ERR_WRITEFILE);
}

// CompressFile and DecompressFile as script commands: each case runs one
// command on a source file and checks the code, the size and the
// destination's bytes.
using CompressCommands = dostest::DosDataTest;

TEST_F(CompressCommands, TableOfCases) {
    // The length is given because the literal contains zero bytes: 8 of header, 2 of zlib header,
    // 2 of an empty final block and 4 of checksum, which is 1 for no data.
    const std::string empty("VLPK\0\0\0\0\x78\x9c\x03\0\0\0\0\x01", 16);
    const std::string letters = dostest::Fixture("letters.vlpk");
    std::string letterText = dostest::LcgBytes(5, 16384);
    // Keeps the low two bits of each byte, leaving the letters a to d (a byte of 7 becomes 'd').
    // The text has to match what the stored fixture unpacks to, so seed, length and mapping belong
    // together with it.
    for (char& c : letterText) c = char('a' + (uint8_t(c) & 3));
    std::string corrupt = letters;
    for (size_t i = 100; i < 120; i++) corrupt[i] = char(corrupt[i] ^ 0x5A);
    const struct {
        const char* what;
        const char* command;
        std::string source;
        int code;
        std::string destination;   // when the command succeeds
    } cases[] = {
        // An empty file: the header and a zlib stream of no data, and back.
        {"empty", "CompressFile", "", 0, empty},
        {"empty back", "DecompressFile", empty, 0, ""},
        // 16384 bytes are compressed as one finishing block: exactly what
        // Python's zlib.compress gives.
        {"one block", "CompressFile", letterText, 0, letters},
        {"one block back", "DecompressFile", letters, 0, letterText},
        {"bytes after the stream", "DecompressFile", letters + "trailing bytes", 0, letterText},
        {"bad magic", "DecompressFile", "VLPX" + letters.substr(4), ERR_PAKFORMAT, ""},
        {"shorter than the magic", "DecompressFile", "VL", ERR_PAKFORMAT, ""},
        {"truncated", "DecompressFile", letters.substr(0, letters.size() / 2), ERR_ZLIBDATA, ""},
        {"trailer cut", "DecompressFile", letters.substr(0, letters.size() - 1), ERR_ZLIBDATA, ""},
        {"corrupted", "DecompressFile", corrupt, ERR_ZLIBDATA, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put("source", c.source);
        // Removes the previous case's output; otherwise the check that a bad magic creates no
        // destination would find the old file.
        std::filesystem::remove(Path("destination"));
        const vltest::Result r = h.Call(c.command, {Path("source"), Path("destination")});
        EXPECT_EQ(r.code, c.code) << r.message;
        if (c.code == 0) {
            EXPECT_EQ(Contents("destination"), c.destination);
            // The command returns the size of what it wrote: 16 for the packed empty file, 0 when
            // that is unpacked again.
            EXPECT_EQ(r[0], c.destination.size());
        } else if (c.code == ERR_PAKFORMAT) {
            EXPECT_FALSE(std::filesystem::exists(Path("destination")));
        }
    }

    // Random files round-trip.
    for (size_t size : {size_t(1), size_t(16383), size_t(16385), size_t(200000)}) {
        SCOPED_TRACE(size);
        // The size doubles as the seed, so each size gets its own repeatable data.
        const std::string data = dostest::LcgBytes(uint32_t(size), size);
        Put("data", data);
        const vltest::Result packed = h.Call("CompressFile", {Path("data"), Path("packed")});
        ASSERT_TRUE(packed.ok()) << packed.message;
        EXPECT_EQ(packed[0], Contents("packed").size());
        const vltest::Result unpacked = h.Call("DecompressFile", {Path("packed"), Path("unpacked")});
        ASSERT_TRUE(unpacked.ok()) << unpacked.message;
        EXPECT_EQ(unpacked[0], size);
        EXPECT_EQ(Contents("unpacked"), data);
    }

    const vltest::Result r = h.Call("CompressFile", {Path("missing"), Path("packed")});
    EXPECT_EQ(r.code, ERR_READFILE);
    // "packed" exists from the loop above, so the error comes from the absent destination argument
    // and not from the source.
    EXPECT_EQ(h.Call("DecompressFile", {Path("packed")}).code, ERR_MISSINGPARAMTR);
}

// A stream that wants a preset dictionary counts as bad data, and a buffer error shares the
// unknown code with 42, which is no zlib result.
TEST(ZlibResults, MapToTheirCodes) {
    EXPECT_EQ(ZlibResultToError(Z_VERSION_ERROR), ERR_ZLIBVERSION);
    EXPECT_EQ(ZlibResultToError(Z_BUF_ERROR), ERR_UNKNOWN);
    EXPECT_EQ(ZlibResultToError(Z_MEM_ERROR), ERR_MEM);
    EXPECT_EQ(ZlibResultToError(Z_DATA_ERROR), ERR_ZLIBDATA);
    EXPECT_EQ(ZlibResultToError(Z_NEED_DICT), ERR_ZLIBDATA);
    EXPECT_EQ(ZlibResultToError(Z_STREAM_ERROR), ERR_ZLIBSTREAM);
    EXPECT_EQ(ZlibResultToError(Z_ERRNO), ERR_ZLIBIO);
    EXPECT_EQ(ZlibResultToError(42), ERR_UNKNOWN);
}

}  // namespace
