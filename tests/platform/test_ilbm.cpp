// IFF ILBM: the writer read back by netpbm's ilbmtoppm, its layout (row
// padding, the pad byte, ByteRun1 runs, the size limit), the reader against
// ilbmtoppm on ppmtoilbm's files and on test-built ones, ByteRun1's edge
// cases and the chunk search.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/ilbm.h"
#include "platform/platform.h"
#include "support/netpbm.h"
#include "support/runcapture.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t BE32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void PutBE(Bytes& b, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

void PutText(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

std::vector<uint32_t> RandomColours(size_t n, uint32_t seed, uint32_t mask = 0xFFFFFF) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (auto& c : v) c = rng() & mask;
    return v;
}

// An ILBM built by the test: BMHD, CMAP, an optional CAMG and the BODY bytes
// as given; optional chunks before and after.
Bytes Ilbm(int w, int h, int depth, int masking, int compression, const std::vector<uint32_t>& palette,
           uint32_t camg, const Bytes& body) {
    Bytes b;
    PutText(b, "FORM");
    PutBE(b, 0, 4);
    PutText(b, "ILBM");
    PutText(b, "BMHD");
    PutBE(b, 20, 4);
    PutBE(b, uint32_t(w), 2);
    PutBE(b, uint32_t(h), 2);
    PutBE(b, 0, 4);
    b.insert(b.end(), {uint8_t(depth), uint8_t(masking), uint8_t(compression), 0, 0, 0, 1, 1});
    PutBE(b, uint32_t(w), 2);
    PutBE(b, uint32_t(h), 2);
    if (!palette.empty()) {
        PutText(b, "CMAP");
        PutBE(b, uint32_t(palette.size() * 3), 4);
        for (uint32_t c : palette) PutBE(b, c, 3);
        if (palette.size() % 2 != 0) b.push_back(0);
    }
    if (camg != 0) {
        PutText(b, "CAMG");
        PutBE(b, 4, 4);
        PutBE(b, camg, 4);
    }
    PutText(b, "BODY");
    PutBE(b, uint32_t(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) b.push_back(0);
    const uint32_t size = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; i++) b[size_t(4 + i)] = uint8_t(size >> (24 - 8 * i));
    return b;
}

// The plane rows of pens (and a mask row after each row's planes), each
// plane row as one ByteRun1 literal run when packed.
Bytes PlaneRows(int w, int h, int depth, const Bytes& pens, bool packed, const Bytes* mask = nullptr) {
    const int rowBytes = (w + 15) / 16 * 2;
    Bytes body;
    auto put = [&](const Bytes& row) {
        if (packed) body.push_back(uint8_t(row.size() - 1));
        body.insert(body.end(), row.begin(), row.end());
    };
    for (int y = 0; y < h; y++) {
        for (int p = 0; p < depth; p++) {
            Bytes row(size_t(rowBytes), 0);
            for (int x = 0; x < w; x++) {
                if ((pens[size_t(y * w + x)] >> p) & 1) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
            put(row);
        }
        if (mask != nullptr) put(Bytes(mask->begin() + y * rowBytes, mask->begin() + (y + 1) * rowBytes));
    }
    return body;
}

class IlbmTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownFileLayer(); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::string Write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return Path(name);
    }

    Bytes Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // ilbmtoppm's colours of a file.
    std::vector<uint32_t> Netpbm(const std::string& name, int32_t* w, int32_t* h) const {
        vltest::Pnm pnm;
        EXPECT_TRUE(vltest::RunPnm({"/usr/bin/ilbmtoppm", Path(name)}, &pnm)) << name;
        *w = pnm.width;
        *h = pnm.height;
        return pnm.colours;
    }

    vltest::TempDir temp{"vlilbmtest"};
    const std::string& dir = temp.path();
};

TEST_F(IlbmTest, WriterLayoutAndNetpbmReadsIt) {
    struct Row {
        const char* name;
        int32_t width, height;
        std::vector<uint32_t> pixels;
        int code;
        std::function<void(const Bytes&)> check;  // of the file written
    };
    auto body = [](const Bytes& file) { return Bytes(file.begin() + 48, file.begin() + 48 + BE32(file, 44)); };
    const Row rows[] = {
        // Random colours and alpha; rows not a multiple of 16 pixels.
        {"random", 37, 5, RandomColours(37 * 5, 1, 0xFFFFFFFF), 0,
         [](const Bytes& file) {
             EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FORM");
             EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "ILBMBMHD");
             EXPECT_EQ(file[28], 24);  // planes
             EXPECT_EQ(file[30], 1);   // ByteRun1
             EXPECT_EQ(std::string(file.begin() + 40, file.begin() + 44), "BODY");
         }},
        // Width 1: plane rows of 2 bytes, the pixel in the top bit.
        {"width 1", 1, 3, {0xFFFFFF, 0x808080, 0x010203}, 0,
         [&](const Bytes& file) {
             const Bytes b = body(file);
             // Every plane row of two equal bytes or not: 24 x 3 rows
             // unpacked must give 0 in bits 1 to 15.
             size_t at = 0, rowsSeen = 0;
             while (at < b.size()) {
                 const int8_t n = int8_t(b[at++]);
                 Bytes row;
                 if (n >= 0) {
                     row.assign(b.begin() + long(at), b.begin() + long(at) + n + 1);
                     at += size_t(n) + 1;
                 } else {
                     row.assign(size_t(1 - n), b[at++]);
                 }
                 ASSERT_EQ(row.size(), 2u);
                 EXPECT_EQ(row[0] & 0x7F, 0);
                 EXPECT_EQ(row[1], 0);
                 rowsSeen++;
             }
             EXPECT_EQ(rowsSeen, 24u * 3);
         }},
        // An odd BODY (one literal plane row of 3 bytes, 23 runs of 2): a
        // zero pad byte that the FORM size counts and the BODY size does not.
        {"odd body", 1, 1, {0x010000}, 0,
         [](const Bytes& file) {
             const uint32_t bodySize = BE32(file, 44);
             ASSERT_EQ(bodySize % 2, 1u);
             EXPECT_EQ(file.size(), 48 + bodySize + 1);
             EXPECT_EQ(file.back(), 0);
             EXPECT_EQ(BE32(file, 4), 40 + bodySize + 1);
         }},
        // A plane row of 200 equal bytes: runs of 128 and 72.
        {"runs", 1600, 2, std::vector<uint32_t>(1600 * 2, 0xFFFFFF), 0,
         [&](const Bytes& file) {
             Bytes want;
             for (int i = 0; i < 24 * 2; i++) want.insert(want.end(), {uint8_t(1 - 128), 0xFF, uint8_t(1 - 72), 0xFF});
             EXPECT_EQ(body(file), want);
             EXPECT_EQ(BE32(file, 4), 40 + want.size());
         }},
        {"width 70000", 70000, 1, std::vector<uint32_t>(70000), ERR_WRONGUSAGE, nullptr},
        {"height 70000", 1, 70000, std::vector<uint32_t>(70000), ERR_WRONGUSAGE, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = std::string(r.name) + ".iff";
        ASSERT_EQ(WriteILBM(Path(name).c_str(), r.pixels.data(), r.width, r.height), r.code);
        if (r.code != 0) {
            EXPECT_FALSE(std::ifstream(Path(name)).good());
            continue;
        }
        const Bytes file = Read(name);
        EXPECT_EQ(BE32(file, 4) + 8, file.size());
        r.check(file);
        int32_t w = 0, h = 0;
        const std::vector<uint32_t> netpbm = Netpbm(name, &w, &h);
        ASSERT_EQ(w, r.width);
        ASSERT_EQ(h, r.height);
        for (size_t i = 0; i < netpbm.size(); i++) ASSERT_EQ(netpbm[i], r.pixels[i] & 0xFFFFFF) << i;
    }
}

TEST_F(IlbmTest, WriteErrors) {
    const uint32_t pixels[4] = {1, 2, 3, 4};
    const std::string noDir = Path("missing/a.iff");
    EXPECT_EQ(WriteILBM(noDir.c_str(), pixels, 2, 2), ERR_WRITEFILE);
    EXPECT_EQ(std::string(ErrorStringBuffer), noDir);
    // A full device: every byte refused, the error reported.
    EXPECT_EQ(WriteILBM("/dev/full", pixels, 2, 2), ERR_WRITE);
}

TEST_F(IlbmTest, ReaderEqualsNetpbm) {
    // A picture of 20 colours (5 planes), random colours and two HAM
    // palettes whose colours have the bits a HAM change clears at 0, so
    // that netpbm's HAM (which keeps the old low bits) gives the same.
    std::mt19937 rng(7);
    const std::vector<uint32_t> twenty = RandomColours(20, 3);
    std::vector<uint32_t> few(41 * 7);
    for (auto& c : few) c = twenty[rng() % 20];
    ASSERT_TRUE(vltest::WritePPM(Path("few.ppm"), 41, 7, few));
    ASSERT_TRUE(vltest::WritePPM(Path("many.ppm"), 41, 7, RandomColours(41 * 7, 4)));
    std::vector<uint32_t> map16 = RandomColours(16, 5, 0xF0F0F0), map64 = RandomColours(64, 6, 0xFCFCFC);
    map16[0] = map64[0] = 0;
    ASSERT_TRUE(vltest::WritePPM(Path("map16.ppm"), 16, 1, map16));
    ASSERT_TRUE(vltest::WritePPM(Path("map64.ppm"), 64, 1, map64));
    struct Made {
        const char* name;
        std::vector<std::string> options;
        const char* input;
    };
    const Made made[] = {
        {"palette", {}, "few.ppm"},
        {"palette unpacked", {"-nocompress"}, "few.ppm"},
        {"ham6", {"-ham6", "-mapfile", Path("map16.ppm")}, "many.ppm"},
        {"ham8", {"-maxplanes", "8", "-ham8", "-mapfile", Path("map64.ppm")}, "many.ppm"},
        {"deep", {"-24force"}, "many.ppm"},
        {"deep unpacked", {"-24force", "-nocompress"}, "many.ppm"},
    };
    std::vector<std::string> names;
    for (const Made& m : made) {
        std::vector<std::string> args{"/usr/bin/ppmtoilbm"};
        args.insert(args.end(), m.options.begin(), m.options.end());
        args.push_back(Path(m.input));
        std::string out;
        ASSERT_TRUE(vltest::RunCapture(args, &out)) << m.name;
        Write(std::string(m.name) + ".iff", Bytes(out.begin(), out.end()));
        names.push_back(std::string(m.name) + ".iff");
    }
    // Test-built: a mask plane after each row (packed and not), and extra
    // half-brite (32 colours and their halves).
    const int w = 21, h = 4, rowBytes = 4;
    Bytes pens(size_t(w * h)), mask(size_t(rowBytes * h));
    for (auto& p : pens) p = uint8_t(rng() % 8);
    for (auto& m : mask) m = uint8_t(rng());
    const std::vector<uint32_t> eight = RandomColours(8, 8);
    Write("mask.iff", Ilbm(w, h, 3, 1, 1, eight, 0, PlaneRows(w, h, 3, pens, true, &mask)));
    Write("mask unpacked.iff", Ilbm(w, h, 3, 1, 0, eight, 0, PlaneRows(w, h, 3, pens, false, &mask)));
    for (auto& p : pens) p = uint8_t(rng() % 64);
    Write("ehb.iff", Ilbm(w, h, 6, 0, 1, RandomColours(32, 9), 0x80, PlaneRows(w, h, 6, pens, true)));
    names.insert(names.end(), {"mask.iff", "mask unpacked.iff", "ehb.iff"});

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        int32_t nw = 0, nh = 0, rw = 0, rh = 0;
        const std::vector<uint32_t> netpbm = Netpbm(name, &nw, &nh);
        uint32_t* pixels = nullptr;
        ASSERT_EQ(ReadILBM(Path(name).c_str(), &rw, &rh, &pixels, 0), 0);
        ASSERT_EQ(rw, nw);
        ASSERT_EQ(rh, nh);
        for (size_t i = 0; i < netpbm.size(); i++) ASSERT_EQ(pixels[i], netpbm[i]) << i;
        FreeMemory(pixels);
        // Header only: the size, nothing allocated.
        rw = rh = 0;
        pixels = reinterpret_cast<uint32_t*>(uintptr_t{1});
        ASSERT_EQ(ReadILBM(Path(name).c_str(), &rw, &rh, &pixels, 1), 0);
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(rw, nw);
        EXPECT_EQ(rh, nh);
    }
}

// 32 planes: red, green, blue and then the alpha byte, read a row at a
// time, with a mask row after each row's planes and rows reaching past the
// 16-pixel word.
TEST_F(IlbmTest, ThirtyTwoPlanesCarryTheAlphaByte) {
    constexpr int w = 19, h = 3, rowBytes = 4;
    std::vector<uint32_t> words(size_t(w * h));
    std::mt19937 rng(4);
    for (auto& word : words) word = uint32_t(rng());
    Bytes body;
    for (int y = 0; y < h; y++) {
        for (int p = 0; p <= 32; p++) {  // plane 32 is the mask row
            Bytes row(size_t(rowBytes), 0);
            for (int x = 0; x < w && p < 32; x++) {
                // Planes 0 to 23 give red, green and blue from bit 0; 24 to
                // 31 the alpha byte.
                const int bit = p < 24 ? 16 - p / 8 * 8 + p % 8 : p;
                if ((words[size_t(y * w + x)] >> bit) & 1) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
            body.insert(body.end(), row.begin(), row.end());
        }
    }
    Write("alpha.iff", Ilbm(w, h, 32, 1, 0, {}, 0, body));
    int32_t rw = 0, rh = 0;
    uint32_t* pixels = nullptr;
    ASSERT_EQ(ReadILBM(Path("alpha.iff").c_str(), &rw, &rh, &pixels, 0), 0);
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + w * h), words);
    FreeMemory(pixels);
}

TEST_F(IlbmTest, ByteRun1EdgesAndRefusals) {
    // 16 x 2, one plane, palette black and white.
    const std::vector<uint32_t> bw = {0x000000, 0xFFFFFF};
    struct Row {
        const char* name;
        Bytes body;
        Bytes row0, row1;  // the plane rows read
    };
    const Row rows[] = {
        {"plain", {0xFF, 0xF0, 0x01, 0x0F, 0x55}, {0xF0, 0xF0}, {0x0F, 0x55}},
        // -128 does nothing, anywhere.
        {"no-op", {0x80, 0xFF, 0xF0, 0x80, 0x01, 0x0F, 0x55, 0x80}, {0xF0, 0xF0}, {0x0F, 0x55}},
        // A run of 4 in a row of 2 is cut; the next row follows it.
        {"long run", {0xFD, 0xAA, 0x01, 0x0F, 0x55}, {0xAA, 0xAA}, {0x0F, 0x55}},
        {"long literal", {0x02, 0x12, 0x34, 0x56, 0xFF, 0x11}, {0x12, 0x34}, {0x11, 0x11}},
        // The file ends: the rest reads as 0.
        {"cut short", {0xFF, 0xF0, 0x00, 0x0F}, {0xF0, 0xF0}, {0x0F, 0x00}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes file = Ilbm(16, 2, 1, 0, 1, bw, 0, r.body);
        // The BODY size of the cut file claims one byte more than it holds.
        if (std::string(r.name) == "cut short") {
            file[file.size() - r.body.size() - 1] += 1;
        }
        const std::string path = Write("edge.iff", file);
        uint32_t* pixels = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_EQ(ReadILBM(path.c_str(), &w, &h, &pixels, 0), 0);
        for (int x = 0; x < 16; x++) {
            EXPECT_EQ(pixels[x], bw[(r.row0[size_t(x / 8)] >> (7 - x % 8)) & 1]) << x;
            EXPECT_EQ(pixels[16 + x], bw[(r.row1[size_t(x / 8)] >> (7 - x % 8)) & 1]) << x;
        }
        FreeMemory(pixels);
    }

    // The reader's refusals.
    auto load = [&](const Bytes& file) {
        const std::string path = Write("refused.iff", file);
        uint32_t* pixels = nullptr;
        int32_t w = 0, h = 0;
        const int code = ReadILBM(path.c_str(), &w, &h, &pixels, 0);
        EXPECT_EQ(pixels, nullptr);
        return code;
    };
    const std::string missing = Path("missing.iff");
    EXPECT_EQ(ReadILBM(missing.c_str(), nullptr, nullptr, nullptr, 0), ERR_READFILE);
    EXPECT_EQ(std::string(ErrorStringBuffer), missing);
    Bytes noBody = Ilbm(16, 2, 1, 0, 1, bw, 0, {});
    noBody.erase(noBody.end() - 8, noBody.end());
    EXPECT_EQ(load(noBody), ERR_LOADPICTURE2);
    Bytes noHeader = Ilbm(16, 2, 1, 0, 1, bw, 0, {0x03, 1, 2, 3, 4});
    std::memcpy(noHeader.data() + 12, "XXXX", 4);
    EXPECT_EQ(load(noHeader), ERR_LOADPICTURE2);
    EXPECT_EQ(load(Ilbm(16, 2, 12, 0, 1, bw, 0, Bytes(200))), ERR_LOADPICTURE2);  // 12 planes
    // Unpacked, 16 x 2 needs 4 bytes; ByteRun1 fills them from 2.
    EXPECT_EQ(load(Ilbm(16, 2, 1, 0, 0, bw, 0, {1, 2})), ERR_LOADPICTURE2);
    // 65535 x 65535 is beyond the picture limit; 16384 x 16383 x 8 planes
    // is within it but far beyond what 150 bytes can fill.
    EXPECT_EQ(load(Ilbm(65535, 65535, 24, 0, 1, {}, 0, Bytes(150))), ERR_MEM);
    EXPECT_EQ(load(Ilbm(16384, 16383, 8, 0, 1, bw, 0, Bytes(150))), ERR_LOADPICTURE2);
}

// The reference reader takes the first of a chunk given twice: a second
// CMAP before the BODY changes no colour.
TEST_F(IlbmTest, AChunkGivenTwiceIsTheFirstFound) {
    Bytes b = Ilbm(16, 1, 1, 0, 0, {0x000000, 0xFFFFFF}, 0, {0xF0, 0x0F});
    Bytes second;
    PutText(second, "CMAP");
    PutBE(second, 6, 4);
    PutBE(second, 0xFF0000, 3);
    PutBE(second, 0x00FF00, 3);
    b.insert(b.end() - 8 - 2, second.begin(), second.end());
    const uint32_t size = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; i++) b[size_t(4 + i)] = uint8_t(size >> (24 - 8 * i));
    const std::string path = Write("twice.iff", b);
    uint32_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(ReadILBM(path.c_str(), &w, &h, &pixels, 0), 0);
    for (int x = 0; x < 16; x++) EXPECT_EQ(pixels[x] & 0xFFFFFFu, (x < 4 || (x >= 12)) ? 0xFFFFFFu : 0u) << x;
    FreeMemory(pixels);
}

TEST_F(IlbmTest, FindIFFChunkSearchesAgainFromTheStartButNeverPastBody) {
    Bytes b = Ilbm(16, 1, 1, 0, 0, {0, 0xFFFFFF}, 0, {0x12, 0x34});
    // Chunks before the header and after the BODY.
    Bytes before;
    PutText(before, "ANNO");
    PutBE(before, 2, 4);
    before.insert(before.end(), {'h', 'i'});
    b.insert(b.begin() + 12, before.begin(), before.end());
    PutText(b, "TAIL");
    PutBE(b, 0, 4);
    const std::string path = Write("chunks.iff", b);
    vlFile* f = FileOpen(path.c_str(), VL_MODE_READ);
    ASSERT_NE(f, nullptr);
    // From the start: BMHD, just after its id.
    ASSERT_EQ(FindIFFChunk(f, "BMHD"), 1);
    EXPECT_EQ(FileSeek(f, 0, VL_SEEK_CURRENT), 12 + 10 + 4);
    // ANNO lies behind: the second search finds it.
    ASSERT_EQ(FindIFFChunk(f, "ANNO"), 1);
    EXPECT_EQ(FileSeek(f, 0, VL_SEEK_CURRENT), 12 + 4);
    // TAIL lies after the BODY: never found.
    EXPECT_EQ(FindIFFChunk(f, "TAIL"), 0);
    FileSeek(f, 0, VL_SEEK_START);
    ASSERT_EQ(FindIFFChunk(f, "BODY"), 1);
    EXPECT_EQ(FileSeek(f, 0, VL_SEEK_CURRENT), int64_t(b.size() - 8 - 4 - 2));
    FileClose(f);
}

}  // namespace
