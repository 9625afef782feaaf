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

#include "libs/compress.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CompressTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return dir + "/" + name; }
    std::string Write(const char* name, const Bytes& bytes) const {
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return Path(name);
    }
    Bytes Read(const std::string& path) const {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    vltest::TempDir tempDir{"vlcompresstest"};
    const std::string& dir = tempDir.path();
};

Bytes Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Half noise, half runs, so the stream is neither trivial nor incompressible.
    for (size_t i = 0; i < n; i++) b[i] = i % 512 < 256 ? uint8_t(rng()) : uint8_t(i / 512);
    return b;
}

TEST_F(CompressTest, RoundTripsKeepEveryByte) {
    for (size_t size : {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(100000)}) {
        SCOPED_TRACE(size);
        const Bytes data = Random(size, unsigned(size));
        const std::string source = Write("in", data);
        uint64_t written = 0, inflated = 1;
        ASSERT_EQ(DeflateFile("VLPK", source.c_str(), Path("packed").c_str(), &written), 0);
        const Bytes packed = Read(Path("packed"));
        EXPECT_EQ(written, packed.size());
        ASSERT_GE(packed.size(), 8u);
        EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 8), (Bytes{'V', 'L', 'P', 'K', 0, 0, 0, 0}));

        // The stream is plain zlib.
        Bytes check(size + 1);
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

    Bytes corrupt = packed;
    for (size_t i = 20; i < 40; i++) corrupt[i] ^= 0xA5;
    Bytes badHeader = packed;
    badHeader[8] = 0x00;  // not a zlib header
    struct Case {
        const char* what;
        Bytes bytes;
        int code;
    };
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
    EXPECT_EQ(std::string(ErrorStringBuffer), missing);
    EXPECT_EQ(DeflateFile("VLPK", missing.c_str(), Path("out").c_str(), nullptr), ERR_READFILE);
    const std::string unwritable = Path("no/such/dir");
    EXPECT_EQ(DeflateFile("VLPK", Path("in").c_str(), unwritable.c_str(), nullptr), ERR_WRITEFILE);
    EXPECT_EQ(std::string(ErrorStringBuffer), unwritable);
    EXPECT_EQ(InflateFile("VLPK", Path("packed").c_str(), unwritable.c_str(), 0, nullptr), ERR_WRITEFILE);
}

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
