// The picture loader: header sniffing of the six formats (malformed headers
// included), decoding compared with ImageMagick's pixels, palettes and
// transparent colours of ILBM pictures, and the refusals.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/file.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "support/ilbmfixture.h"
#include "support/peakmemory.h"
#include "support/runcapture.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct BytesSource final : vlPictureSource {
    const Bytes& b;
    explicit BytesSource(const Bytes& bytes) : b(bytes) {}
    size_t ReadAt(uint64_t offset, void* out, size_t count) override {
        if (offset >= b.size()) return 0;
        const size_t n = std::min<size_t>(count, b.size() - size_t(offset));
        std::memcpy(out, b.data() + offset, n);
        return n;
    }
    uint64_t Size() override { return b.size(); }
};

void Put(Bytes& b, std::initializer_list<int> v) {
    for (int x : v) b.push_back(uint8_t(x));
}
void PutText(Bytes& b, const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }
void BE16(Bytes& b, uint32_t v) { Put(b, {int(v >> 8 & 0xFF), int(v & 0xFF)}); }
void BE32(Bytes& b, uint32_t v) { Put(b, {int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}); }
void LE16(Bytes& b, uint32_t v) { Put(b, {int(v & 0xFF), int(v >> 8 & 0xFF)}); }
void LE32(Bytes& b, uint32_t v) { Put(b, {int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }

Bytes Png(uint32_t w, uint32_t h, int colourType) {
    Bytes b;
    Put(b, {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13});
    PutText(b, "IHDR");
    BE32(b, w);
    BE32(b, h);
    Put(b, {8, colourType, 0, 0, 0});
    return b;
}

void LE16Into(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v & 0xFF);
    b[at + 1] = uint8_t(v >> 8 & 0xFF);
}
void LE32Into(Bytes& b, size_t at, uint32_t v) {
    LE16Into(b, at, v & 0xFFFF);
    LE16Into(b, at + 2, v >> 16);
}

Bytes Bmp(int32_t w, int32_t h) {
    Bytes b;
    PutText(b, "BM");
    b.resize(18);
    LE32(b, uint32_t(w));
    LE32(b, uint32_t(h));
    b.resize(64);
    return b;
}

// SOI, APP0 "JFIF", optional extra segments, then the frame marker.
Bytes Jpeg(int frameMarker, uint32_t w, uint32_t h, bool jfif = true) {
    Bytes b;
    Put(b, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    PutText(b, jfif ? "JFIF" : "ABCD");
    Put(b, {0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    Put(b, {0xFF, 0xDB, 0, 4, 0, 0});       // a short table segment
    Put(b, {0xFF, 0xFF, 0xFF, frameMarker, 0, 11, 8});  // fill bytes, frame
    BE16(b, h);
    BE16(b, w);
    Put(b, {1, 1, 0x11, 0});
    return b;
}

Bytes Tiff(bool big, uint16_t widthType, uint32_t w, uint32_t h) {
    Bytes b;
    auto u16 = [&](uint32_t v) { big ? BE16(b, v) : LE16(b, v); };
    auto u32 = [&](uint32_t v) { big ? BE32(b, v) : LE32(b, v); };
    PutText(b, big ? "MM" : "II");
    u16(42);
    u32(8);
    u16(3);
    // ImageDescription, then width (SHORT or LONG, left-justified), height.
    u16(0x10E), u16(2), u32(1), u32(0);
    u16(0x100), u16(widthType), u32(1);
    if (widthType == 3) u16(w), u16(0);
    else u32(w);
    u16(0x101), u16(3), u32(1), u16(h), u16(0);
    u32(0);
    return b;
}

// A little-endian grey TIFF of w x h samples of `bits`, uncompressed, in
// one strip or (tw and th not 0) in tiles of tw x th, the first strip or
// tile holding `data` zero bytes.
Bytes GreyTiff(uint32_t w, uint32_t h, uint32_t bits, uint32_t tw, uint32_t th, uint32_t data) {
    Bytes b;
    PutText(b, "II");
    LE16(b, 42);
    LE32(b, 8);
    const bool tiled = tw != 0;
    LE16(b, tiled ? 10 : 9);
    const uint32_t dataAt = 8 + 2 + (tiled ? 10 : 9) * 12 + 4;
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
        LE16(b, tag), LE16(b, type), LE32(b, 1);
        if (type == 3) LE16(b, value), LE16(b, 0);
        else LE32(b, value);
    };
    entry(256, 4, w), entry(257, 4, h), entry(258, 3, bits), entry(259, 3, 1), entry(262, 3, 1);
    if (tiled) {
        entry(277, 3, 1), entry(322, 4, tw), entry(323, 4, th), entry(324, 4, dataAt), entry(325, 4, data);
    } else {
        entry(273, 4, dataAt), entry(277, 3, 1), entry(278, 4, h), entry(279, 4, data);
    }
    LE32(b, 0);
    b.resize(b.size() + data, 0);
    return b;
}

// A GIF header of a w x h screen, then an extension and the descriptor of
// an image of imageW x imageH (none when 0).
Bytes Gif(uint32_t w, uint32_t h, uint32_t imageW = 0, uint32_t imageH = 0) {
    Bytes b;
    PutText(b, "GIF89a");
    LE16(b, w);
    LE16(b, h);
    Put(b, {0, 0, 0});
    if (imageW == 0) return b;
    Put(b, {'!', 0xF9, 4, 0, 0, 0, 0, 0, ','});
    LE16(b, 0);
    LE16(b, 0);
    LE16(b, imageW);
    LE16(b, imageH);
    Put(b, {0, 2, 2, 0x44, 0x01, 0, ';'});
    return b;
}

// An uncompressed ILBM: depth planes, palette colours, pens row by row.
Bytes Ilbm(int w, int h, int depth, const std::vector<uint32_t>& palette, const std::vector<uint8_t>& pens,
           int masking = 0, int transparentIndex = 0, uint32_t camg = 0) {
    Bytes body;
    const int rowBytes = ((w + 15) / 16) * 2;
    for (int y = 0; y < h; y++) {
        for (int p = 0; p < depth; p++) {
            Bytes row(size_t(rowBytes), 0);
            for (int x = 0; x < w; x++) {
                if ((pens[size_t(y * w + x)] >> p) & 1) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
            body.insert(body.end(), row.begin(), row.end());
        }
    }
    Bytes chunks;
    PutText(chunks, "ILBM");
    PutText(chunks, "BMHD");
    BE32(chunks, 20);
    BE16(chunks, uint32_t(w));
    BE16(chunks, uint32_t(h));
    BE16(chunks, 0);
    BE16(chunks, 0);
    Put(chunks, {depth, masking, 0, 0});
    BE16(chunks, uint32_t(transparentIndex));
    Put(chunks, {1, 1});
    BE16(chunks, uint32_t(w));
    BE16(chunks, uint32_t(h));
    PutText(chunks, "CMAP");
    BE32(chunks, uint32_t(palette.size() * 3));
    for (uint32_t c : palette) Put(chunks, {int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF)});
    if (palette.size() % 2 != 0) Put(chunks, {0});
    if (camg != 0) {
        PutText(chunks, "CAMG");
        BE32(chunks, 4);
        BE32(chunks, camg);
    }
    PutText(chunks, "BODY");
    BE32(chunks, uint32_t(body.size()));
    chunks.insert(chunks.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) Put(chunks, {0});
    Bytes b;
    PutText(b, "FORM");
    BE32(b, uint32_t(chunks.size()));
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

TEST(PictureSniff, Formats) {
    struct Case {
        const char* what;
        Bytes bytes;
        vlPictureFormat format;
        int32_t width, height, alpha;
    };
    Bytes zeroSegment = Jpeg(0xC0, 5, 6);
    zeroSegment[22] = 0, zeroSegment[23] = 0;  // the table segment's length becomes 0
    Bytes pastEnd = Jpeg(0xC0, 5, 6);
    pastEnd[22] = 0xF0;  // a segment longer than the file
    Bytes truncatedPng = Png(9, 9, 6);
    truncatedPng.resize(truncatedPng.size() - 4);
    Bytes badIfd = Tiff(false, 3, 4, 4);
    badIfd[4] = 0xF0;  // the directory lies past the end
    Bytes manyEntries = Tiff(true, 3, 4, 4);
    manyEntries[9] = 0xFF;  // 255 entries in a file that holds 3
    Bytes cutFrame = Jpeg(0xC0, 5, 6);
    cutFrame.resize(cutFrame.size() - 8);
    Bytes ilbmNoBmhd = Ilbm(4, 2, 1, {0, 0xFFFFFF}, Bytes(8, 1));
    std::memcpy(ilbmNoBmhd.data() + 12, "XXXX", 4);
    const Case cases[] = {
        {"png rgba", Png(640, 480, 6), VL_PICFMT_PNG, 640, 480, 1},
        {"png rgb", Png(3, 70000, 2), VL_PICFMT_PNG, 3, 70000, 0},
        {"png cut before the colour type", truncatedPng, VL_PICFMT_NONE, 0, 0, 0},
        {"png zero width", Png(0, 5, 2), VL_PICFMT_NONE, 0, 0, 0},
        {"bmp top-down", Bmp(33, 12), VL_PICFMT_BMP, 33, 12, 0},
        {"bmp bottom-up", Bmp(33, -12), VL_PICFMT_BMP, 33, 12, 0},
        {"bmp most negative height", Bmp(1, INT32_MIN), VL_PICFMT_NONE, 0, 0, 0},
        {"jpeg baseline", Jpeg(0xC0, 320, 200), VL_PICFMT_JPEG, 320, 200, 0},
        {"jpeg progressive", Jpeg(0xC2, 17, 9), VL_PICFMT_JPEG, 17, 9, 0},
        {"jpeg without JFIF or Exif", Jpeg(0xC0, 5, 6, false), VL_PICFMT_NONE, 0, 0, 0},
        {"jpeg zero-length segment", zeroSegment, VL_PICFMT_NONE, 0, 0, 0},
        {"jpeg segment past the end", pastEnd, VL_PICFMT_NONE, 0, 0, 0},
        {"jpeg cut in the frame", cutFrame, VL_PICFMT_NONE, 0, 0, 0},
        {"tiff little-endian short", Tiff(false, 3, 300, 20), VL_PICFMT_TIFF, 300, 20, 0},
        {"tiff big-endian short", Tiff(true, 3, 300, 20), VL_PICFMT_TIFF, 300, 20, 0},
        {"tiff big-endian long", Tiff(true, 4, 70000, 20), VL_PICFMT_TIFF, 70000, 20, 0},
        {"tiff directory past the end", badIfd, VL_PICFMT_NONE, 0, 0, 0},
        {"tiff more entries than the file holds", manyEntries, VL_PICFMT_NONE, 0, 0, 0},
        // A GIF's size is its first image's, which a still picture is.
        {"gif", Gif(640, 400, 640, 400), VL_PICFMT_GIF, 640, 400, 0},
        {"gif image other than its screen", Gif(7, 6, 300, 4), VL_PICFMT_GIF, 300, 4, 0},
        {"gif without an image", Gif(640, 400), VL_PICFMT_NONE, 0, 0, 0},
        // Stray bytes before the image are passed over, as the GIF reader
        // passes them over.
        {"gif with stray bytes before its image", [] {
             Bytes b = Gif(7, 6, 3, 2);
             b.insert(b.begin() + 13, 0x38);
             return b;
         }(), VL_PICFMT_GIF, 3, 2, 0},
        {"ilbm", Ilbm(20, 3, 2, {0, 1, 2, 3}, Bytes(60, 1)), VL_PICFMT_ILBM, 20, 3, 0},
        {"ilbm without BMHD", ilbmNoBmhd, VL_PICFMT_NONE, 0, 0, 0},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, VL_PICFMT_NONE, 0, 0, 0},
        {"empty", Bytes{}, VL_PICFMT_NONE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        BytesSource s(c.bytes);
        int32_t w = 0, h = 0, a = 0;
        EXPECT_EQ(SniffPictureSize(&s, &w, &h, &a), c.format) << c.what;
        if (c.format == VL_PICFMT_NONE) continue;
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
        EXPECT_EQ(a, c.alpha) << c.what;
    }
}

class PictureTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownFileLayer(); }

    std::string Write(const char* name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     std::streamsize(bytes.size()));
        return path;
    }

    vltest::TempDir temp{"vlpicturetest"};
    const std::string& dir = temp.path();
};

TEST_F(PictureTest, RefusalsAndErrors) {
    vlPictureData* pic = nullptr;
    int32_t w = 0, h = 0, a = 0;
    const std::string missing = dir + "/missing.png";
    EXPECT_EQ(LoadPicture(missing.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), ERR_READFILE);
    EXPECT_EQ(std::string(ErrorStringBuffer), missing);
    EXPECT_EQ(LoadPicture(missing.c_str(), nullptr, -1, 0, nullptr, nullptr, nullptr, &w, &h, &a), ERR_LOADPICTURE2);

    const std::string text = Write("notes.txt", Bytes{'n', 'o', 'p', 'e'});
    EXPECT_EQ(LoadPicture(text.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), ERR_LOADPICTURE2);
    EXPECT_EQ(std::string(ErrorStringBuffer), text);

    // A header announcing a huge picture is refused before decoding.
    const std::string huge = Write("huge.png", Png(100000, 100000, 6));
    EXPECT_EQ(LoadPicture(huge.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), ERR_MEM);
    EXPECT_EQ(LoadPicture(huge.c_str(), nullptr, -1, 0, nullptr, nullptr, nullptr, &w, &h, &a), 0);
    EXPECT_EQ(w, 100000);
}

// Loads the picture, which must leave no picture and take none of the
// memory a reader would allocate for it: the code.
int LoadWithoutAllocating(const std::string& path) {
    vlPictureData* pic = nullptr;
    int32_t w = 0, h = 0, a = 0;
    int code = 0;
    EXPECT_LT(vltest::PeakMemoryGrowth([&] {
                  code = LoadPicture(path.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a);
              }),
              100 << 20);
    EXPECT_EQ(pic, nullptr);
    return code;
}

// The file's picture is the format's error, loaded from a file and (an
// ILBM: the clipboard holds no other) from the clipboard, with nothing
// made and none of the memory a reader would take for it.
void ExpectRefusedFromFileAndClipboard(const std::string& dir, const Bytes& file) {
    const std::string path = dir + "/refused.iff";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    EXPECT_EQ(LoadWithoutAllocating(path), ERR_LOADPICTURE2);
    if (file[8] != 'I') return;
    vlFile* clip = FileOpen(":::clipboard", VL_MODE_WRITE);
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(FileWrite(clip, file.data(), int32_t(file.size())), int32_t(file.size()));
    FileClose(clip);
    vlClipboardData data{};
    int32_t type = 0;
    int code = 0;
    EXPECT_LT(vltest::PeakMemoryGrowth([&] { code = ClipboardRead(nullptr, &data, &type); }), 100 << 20);
    EXPECT_EQ(code, ERR_LOADPICTURE2);
    EXPECT_EQ(type, VL_CLIPBOARD_IMAGE);
    EXPECT_EQ(data.bitmap, nullptr);
}

TEST_F(PictureTest, BodiesThatCannotFillTheirPictureAreRefused) {
    // A body too short for the picture its header announces, even packed
    // as densely as ByteRun1 packs (2 bytes give 128), is the format's
    // error, from a file and from the clipboard, before anything is made.
    auto runs = [](size_t count, uint8_t value) {
        Bytes b;
        for (size_t i = 0; i < count; i++) b.insert(b.end(), {0x81, value});  // 128 times the value
        return b;
    };
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"ByteRun1, 16385 x 13312 in 212 bytes", vltest::IffPicture("ILBM", 16385, 13312, 8, 1, runs(75, 0))},
        {"chunky, 16000 x 16000", vltest::IffPicture("PBM ", 16000, 16000, 8, 1, runs(64, 0))},
        {"uncompressed, one byte short", vltest::IffPicture("ILBM", 64, 64, 4, 0, Bytes(8 * 4 * 64 - 1, 0x55))},
    };
    EXPECT_EQ(cases[0].file.size(), 212u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedFromFileAndClipboard(dir, c.file);
    }
    ShutdownClipboard();
    // The bound is exact: packed at its densest the body fills the picture
    // (plane 0 all set: every pixel takes colour 1); one run less does not.
    Bytes densest;
    for (int row = 0; row < 64; row++)
        for (int plane = 0; plane < 4; plane++) densest.insert(densest.end(), {0x81, uint8_t(plane == 0 ? 0xFF : 0)});
    const std::string path = Write("dense.iff", vltest::IffPicture("ILBM", 1024, 64, 4, 1, densest));
    vlPictureData* pic = nullptr;
    int32_t w = 0, h = 0, a = 0;
    ASSERT_EQ(LoadPicture(path.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(pic->pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(pic->pixels[1024 * 64 - 1], 0xFFFFFFFFu);
    FreeImageData(pic);
    densest.resize(densest.size() - 2);
    const std::string shorter = Write("short.iff", vltest::IffPicture("ILBM", 1024, 64, 4, 1, densest));
    EXPECT_EQ(LoadPicture(shorter.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), ERR_LOADPICTURE2);
}

TEST_F(PictureTest, HeadersTheReadersCannotTakeAreRefusedBeforeAnyReaderSeesThem) {
    // Plane counts and compressions no ILBM reader decodes; every body here
    // fills its picture, unpacked. The system's reader crashes on 9 to 31
    // planes with a CMAP and makes a picture of nothing for 0 planes.
    auto unpacked = [](const char* type, int planes, int compression) {
        const size_t rows = 16 * size_t(type[0] == 'P' ? 1 : planes);
        return vltest::IffPicture(type, 64, 16, planes, compression, Bytes(rows * (type[0] == 'P' ? 64 : 8), 0x55));
    };
    Bytes runs;
    for (int i = 0; i < 75; i++) runs.insert(runs.end(), {0x81, 0});
    // A second BMHD of 19 bytes before the body, announcing 65535 x 65535
    // of 24 planes: the system's reader takes 20 bytes for it.
    Bytes twoHeaders = unpacked("ILBM", 4, 0);
    const Bytes shortHeader = {'B', 'M', 'H', 'D', 0, 0, 0, 19, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 24, 0, 1, 0,
                               0, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    twoHeaders.insert(twoHeaders.end() - 8 - 8 * 4 * 16, shortHeader.begin(), shortHeader.end());
    twoHeaders[7] = uint8_t(twoHeaders.size() - 8);
    twoHeaders[6] = uint8_t((twoHeaders.size() - 8) >> 8);
    // A header of 64 x 0 (nothing to fill), a CAMG running far past the end
    // of the file, then a deep picture with a CMAP: the checks reach no
    // body, the system's reader, its seek refused, reads on after the
    // CAMG's value.
    Bytes pastTheEnd = vltest::IffPicture("ILBM", 64, 0, 8, 1, {});
    pastTheEnd.resize(12 + 8 + 20);
    Put(pastTheEnd, {'C', 'A', 'M', 'G', 0x59, 0x59, 0x42, 0x36, 0, 0, 0, 0});
    const Bytes deep = unpacked("ILBM", 24, 0);
    pastTheEnd.insert(pastTheEnd.end(), deep.begin() + 12, deep.end());
    pastTheEnd[7] = uint8_t(pastTheEnd.size() - 8);
    pastTheEnd[6] = uint8_t((pastTheEnd.size() - 8) >> 8);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"0 planes, compression 7, 16385 x 13312 in 212 bytes", vltest::IffPicture("ILBM", 16385, 13312, 0, 7, runs)},
        {"a second header of 19 bytes", twoHeaders},
        {"no body before the end of the file", pastTheEnd},
        {"9 planes", unpacked("ILBM", 9, 0)},
        {"10 planes", unpacked("ILBM", 10, 0)},
        {"16 planes", unpacked("ILBM", 16, 1)},
        {"31 planes", unpacked("ILBM", 31, 0)},
        {"8 planes, compression 2", unpacked("ILBM", 8, 2)},
        {"24 planes, compression 255", unpacked("ILBM", 24, 255)},
        {"chunky, 0 planes", unpacked("PBM ", 0, 0)},
        {"chunky, compression 2", unpacked("PBM ", 8, 2)},
    };
    EXPECT_EQ(cases[0].file.size(), 212u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedFromFileAndClipboard(dir, c.file);
    }
    ShutdownClipboard();
    // What the readers take still loads, deep pictures with a CMAP (which
    // the system's reader crashes on) included: every other pixel has all
    // its bits set.
    for (const Bytes& file :
         {unpacked("ILBM", 8, 0), unpacked("ILBM", 24, 0), unpacked("ILBM", 32, 0), unpacked("PBM ", 8, 0)}) {
        vlPictureData* pic = nullptr;
        int32_t w = 0, h = 0, a = 0;
        const std::string path = Write("readable.iff", file);
        ASSERT_EQ(LoadPicture(path.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), 0);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 16);
        if (file[28] == 24 || file[28] == 32) {
            EXPECT_EQ(a, file[28] == 32 ? 1 : 0);
            EXPECT_EQ(pic->pixels[0], file[28] == 32 ? 0u : 0xFF000000u);
            EXPECT_EQ(pic->pixels[64 * 16 - 1], 0xFFFFFFFFu);
        }
        FreeImageData(pic);
    }
}

// The file's load is refused with code, and took no memory the size of the
// picture it claims, asked for or touched.
void ExpectRefusedWithoutItsPicture(const std::string& path, int code) {
    vlPictureData* pic = nullptr;
    int32_t w = 0, h = 0, a = 0;
    EXPECT_EQ(LoadPicture(path.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), code);
    EXPECT_EQ(pic, nullptr);
    EXPECT_LT(vltest::AddressSpaceGrowthInChild([&] {
                  LoadPicture(path.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a);
              }),
              64 << 20);
}

TEST_F(PictureTest, FilesTooShortForTheirPictureAreRefusedBeforeAnyReaderAllocates) {
    // A GIF whose logical screen is 1 x 1 and whose first image is w x h,
    // with a few bytes of LZW data.
    auto gif = [](uint32_t w, uint32_t h) {
        Bytes b = Gif(1, 1);
        Put(b, {0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // an extension on the way
        Put(b, {','});
        LE16(b, 0), LE16(b, 0), LE16(b, w), LE16(b, h);
        Put(b, {0, 2, 2, 0x44, 0x01, 0, ';'});
        return b;
    };
    auto withBytes = [](Bytes b, size_t size) {
        b.resize(size);
        return b;
    };
    Bytes bmp = Bmp(16000, 16000);
    LE32Into(bmp, 14, 40);
    LE16Into(bmp, 28, 24);
    Bytes rle = bmp;
    LE16Into(rle, 28, 8);
    LE32Into(rle, 30, 1);
    Bytes tiff = Tiff(false, 4, 16000, 16000);
    const struct {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"png, 16000 x 16000 in a header", Png(16000, 16000, 6), ERR_LOADPICTURE2},
        {"png, 1 bit at deflate's densest, a byte short", withBytes(Png(16000, 16000, 0), 16000 * 16000 / 8256),
         ERR_LOADPICTURE2},
        {"gif, a first image of no columns", gif(0, 7), ERR_LOADPICTURE2},
        {"gif, LZW codes of 116 bits", [&] {
             Bytes b = gif(7, 9);
             b[b.size() - 6] = 115;
             return b;
         }(),
         ERR_LOADPICTURE2},
        {"gif, a first image of 16000 x 16000", gif(16000, 16000), ERR_LOADPICTURE2},
        {"gif, a first image beyond the limit", gif(30000, 30000), ERR_MEM},
        // The reader passes over a stray byte where a block should begin
        // and takes the image after it, which the check sees too.
        {"gif, a stray byte before a first image of 16000 x 16000",
         [&] {
             Bytes b = gif(16000, 16000);
             b.insert(b.begin() + 13, 0x38);
             return b;
         }(),
         ERR_LOADPICTURE2},
        {"jpeg, 16000 x 16000", Jpeg(0xC0, 16000, 16000), ERR_LOADPICTURE2},
        {"jpeg without JFIF, beyond the limit", Jpeg(0xC0, 30000, 30000, false), ERR_MEM},
        {"jpeg without JFIF, 16000 x 16000", Jpeg(0xC2, 16000, 16000, false), ERR_LOADPICTURE2},
        {"bmp, 16000 x 16000 of 24 bits", bmp, ERR_LOADPICTURE2},
        {"bmp, RLE8", rle, ERR_LOADPICTURE2},
        {"tiff, 16000 x 16000", tiff, ERR_LOADPICTURE2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadWithoutAllocating(Write("short.pic", c.file)), c.code);
    }

    // The loader's TIFF reader holds a row or tile of samples beside the
    // picture: one beyond the limit, or more than the file could fill at
    // LZW's densest (4096 bytes for 12 bits), is refused before it is
    // asked for, touched or not.
    const struct {
        const char* name;
        Bytes file;
        int code;
    } buffers[] = {
        {"tiff, 1 x 1 in a tile beyond the limit", GreyTiff(1, 1, 8, 32768, 16400, 64), ERR_MEM},
        {"tiff, 1 x 1 in a tile of 16384 x 16384", GreyTiff(1, 1, 8, 16384, 16384, 64), ERR_LOADPICTURE2},
        {"tiff, a row of 2^28 16-bit samples", GreyTiff(1u << 28, 1, 16, 0, 0, 13000), ERR_LOADPICTURE2},
    };
    for (const auto& c : buffers) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("buffer.tif", c.file);
        ExpectRefusedWithoutItsPicture(path, c.code);
    }
}

// Files of the formats only the system's readers read, made here: PCX,
// PNM, XV thumbnails, QOI, WebP, ICO and CUR, and SVG.
Bytes Pcx(uint32_t w, uint32_t h, int bitsPerPixel, int planes, int encoding, const Bytes& data) {
    Bytes b;
    Put(b, {0x0A, 5, encoding, bitsPerPixel});
    LE16(b, 0), LE16(b, 0), LE16(b, w - 1), LE16(b, h - 1), LE16(b, 72), LE16(b, 72);
    b.resize(65);
    Put(b, {planes});
    LE16(b, ((w * uint32_t(bitsPerPixel) + 7) / 8 + 1) & ~1u);
    LE16(b, 1);
    b.resize(128);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Text(const std::string& text, const Bytes& data = {}) {
    Bytes b(text.begin(), text.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Xv(uint32_t w, uint32_t h, const Bytes& data) {
    return Text("P7 332\n#XVVERSION:Version 2.28\n#END_OF_COMMENTS\n" + std::to_string(w) + " " + std::to_string(h) +
                    " 255\n",
                data);
}

// QOI chunks after the header, then the stream's end.
Bytes Qoi(uint32_t w, uint32_t h, const Bytes& chunks) {
    Bytes b;
    PutText(b, "qoif");
    BE32(b, w);
    BE32(b, h);
    Put(b, {4, 0});
    b.insert(b.end(), chunks.begin(), chunks.end());
    Put(b, {0, 0, 0, 0, 0, 0, 0, 1});
    return b;
}

// An icon (type 1) or cursor (2) of one 32-bit w x h bitmap, with
// rowsGiven rows of its pixels and mask.
Bytes Icon(int type, int32_t w, int32_t h, int32_t rowsGiven) {
    Bytes b;
    LE16(b, 0), LE16(b, uint32_t(type)), LE16(b, 1);
    Put(b, {w & 0xFF, h & 0xFF, 0, 0});
    LE16(b, 1), LE16(b, 32);
    const uint32_t rowBytes = uint32_t(w) * 4 + (uint32_t(w) + 31) / 32 * 4;
    LE32(b, 40 + rowBytes * uint32_t(h));
    LE32(b, 22);
    LE32(b, 40), LE32(b, uint32_t(w)), LE32(b, uint32_t(h) * 2);
    LE16(b, 1), LE16(b, 32);
    b.resize(b.size() + 24);
    b.resize(b.size() + rowBytes * uint32_t(rowsGiven), 0x80);
    return b;
}

// Small WebP files made by Pillow: 64 x 48 lossless, 13 x 7 lossy, and
// 64 x 48 lossy with alpha in the extended form.
const Bytes kWebpLossless = {
    0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x4C, 0x17, 0x00,
    0x00, 0x00, 0x2F, 0x3F, 0xC0, 0x0B, 0x10, 0x07, 0x50, 0xE4, 0x2A, 0xD4, 0xA3, 0x80, 0x01, 0x20, 0x21, 0xFC,
    0x5F, 0x2F, 0x46, 0xF4, 0x3F, 0xF5, 0x03, 0x00};
const Bytes kWebpLossy = {
    0x52, 0x49, 0x46, 0x46, 0x3A, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x20, 0x2E,
    0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x0D, 0x00, 0x07, 0x00, 0x01, 0x40, 0x26, 0x25,
    0xA0, 0x02, 0x74, 0xBA, 0x01, 0xF8, 0x01, 0xF8, 0x00, 0x03, 0xC8, 0x00, 0xFE, 0xCB, 0xB7, 0xFF, 0xD3,
    0x45, 0x18, 0x53, 0x1F, 0x72, 0x6F, 0xFE, 0xEF, 0x36, 0x00, 0xC2, 0x5F, 0xF0, 0x80, 0x00};
const Bytes kWebpExtended = {
    0x52, 0x49, 0x46, 0x46, 0x74, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x58, 0x0A, 0x00,
    0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x41, 0x4C, 0x50, 0x48, 0x0A, 0x00,
    0x00, 0x00, 0x01, 0x07, 0x50, 0xC0, 0x88, 0x08, 0x44, 0x44, 0xFF, 0x03, 0x56, 0x50, 0x38, 0x20, 0x44, 0x00,
    0x00, 0x00, 0xD0, 0x03, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x00, 0x30, 0x00, 0x3E, 0x6D, 0x36, 0x98, 0x49, 0x24,
    0x23, 0x22, 0xA1, 0x22, 0xA8, 0x00, 0x80, 0x0D, 0x89, 0x67, 0x00, 0x76, 0x00, 0xFC, 0x00, 0x00, 0x33, 0xDF,
    0x5F, 0x11, 0x07, 0xD2, 0x00, 0x00, 0xFE, 0xAE, 0x17, 0xFF, 0xFE, 0x6C, 0x0A, 0xE6, 0xB9, 0xFA, 0x5B, 0xFF,
    0xFF, 0x67, 0x77, 0xE8, 0xCD, 0xFA, 0x77, 0x7F, 0x7C, 0xC6, 0x74, 0x6A, 0xB0, 0x50, 0x00, 0x00};

// The picture's size fields rewritten: a lossless picture's 14-bit fields
// after its signature byte, a lossy one's after its start code, an
// extended file's canvas (with its animation flag when animated).
Bytes WebpSized(Bytes b, uint32_t w, uint32_t h, bool animated = false) {
    if (std::memcmp(b.data() + 12, "VP8L", 4) == 0) {
        LE32Into(b, 21, (w - 1) | (h - 1) << 14 | (b[24] & 0xF0u) << 24);
    } else if (std::memcmp(b.data() + 12, "VP8 ", 4) == 0) {
        LE16Into(b, 26, w), LE16Into(b, 28, h);
    } else {
        if (animated) b[20] |= 0x02;
        LE32Into(b, 24, (w - 1) | ((h - 1) & 0xFF) << 24);
        LE16Into(b, 28, (h - 1) >> 8);
    }
    return b;
}

Bytes Svg(const char* attributes, const char* shapes = "") {
    return Text(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + attributes + ">" + shapes + "</svg>");
}

TEST_F(PictureTest, SystemReadersFormatsAreHeldToTheLimitAndTheirDataBeforeTheyAllocate) {
    // A run of 63 for two bytes, over and over (PCX).
    auto pcxRuns = [](size_t runs) {
        Bytes b;
        for (size_t i = 0; i < runs; i++) Put(b, {0xFF, 7});
        return b;
    };
    Bytes palette(769, 0);
    palette[0] = 0x0C;
    Bytes pcx8 = pcxRuns(1);  // 3 rows of 6 bytes: 18 bytes
    pcx8[0] = 0xC0 | 18;
    pcx8.insert(pcx8.end(), palette.begin(), palette.end());
    // 62 pixels a run byte (QOI), of the colour a stream starts from.
    auto qoiRuns = [](size_t runs) { return Bytes(runs, 0xFD); };
    const struct {
        const char* name;
        Bytes file;
        int32_t width, height;
    } loads[] = {
        {"pcx, 8 bits, runs", Pcx(5, 3, 8, 1, 1, pcx8), 5, 3},
        {"pcx, 4 planes of 1 bit, raw", Pcx(9, 2, 1, 4, 0, Bytes(2 * 4 * 2, 0x5A)), 9, 2},
        {"pbm, plain", Text("P1\n# a comment\n4 2\n0101\n1 0 1 0\n"), 4, 2},
        {"pgm, plain", Text("P2 2 1 255 12 34\n"), 2, 1},
        {"ppm, plain", Text("P3 1 2 255 1 2 3 4 5 6\n"), 1, 2},
        {"pbm", Text("P4\n9 2\n", {0xFF, 0x80, 0, 0}), 9, 2},
        {"pgm", Text("P5 3 2 15\n", {1, 2, 3, 4, 5, 6}), 3, 2},
        {"ppm", Text("P6 2 1 255\n", {1, 2, 3, 4, 5, 6}), 2, 1},
        {"pgm of 2-byte samples", Text("P5 2 1 1000\n", {3, 0xE8, 0xFF, 0xFF}), 2, 1},
        {"ppm of 2-byte samples", Text("P6 1 1 65535\n", {1, 2, 3, 4, 5, 6}), 1, 1},
        {"xv thumbnail", Xv(3, 2, Bytes(6, 0xE0)), 3, 2},
        {"qoi", Qoi(5, 3, {0xFE, 200, 30, 10, 0xC0 | 13}), 5, 3},
        // 4 runs of 62 fill 248 pixels: the bound is exact.
        {"qoi at its densest", Qoi(4 * 62, 1, qoiRuns(4)), 248, 1},
        {"webp, lossless", kWebpLossless, 64, 48},
        {"webp, lossy", kWebpLossy, 13, 7},
        {"webp, extended", kWebpExtended, 64, 48},
        {"ico", Icon(1, 4, 3, 3), 4, 3},
        {"cur", Icon(2, 5, 2, 2), 5, 2},
        {"svg", Svg("width=\"9\" height=\"5\""), 9, 5},
        {"svg sized by its shapes", Svg("", "<rect width=\"30\" height=\"40\"/>"), 30, 40},
    };
    for (const auto& c : loads) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("small.pic", c.file);
        vlPictureData* pic = nullptr;
        int32_t w = 0, h = 0, a = 0;
        ASSERT_EQ(LoadPicture(path.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        FreeImageData(pic);
        w = h = 0;
        EXPECT_EQ(LoadPicture(path.c_str(), nullptr, -1, 0, nullptr, nullptr, nullptr, &w, &h, &a), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }

    // Each file is a few bytes whose header claims a picture beyond the
    // limit (ERR_MEM) or more than the file can fill (ERR_LOADPICTURE2);
    // the system's reader made that picture before it failed (or, for QOI,
    // loaded it), 244 MB to 1.6 GB.
    Bytes cutLossless = WebpSized(kWebpLossless, 16384, 16384);
    cutLossless.resize(30);
    const struct {
        const char* name;
        Bytes file;
        int code;
    } refusals[] = {
        {"pcx beyond the limit", Pcx(20000, 20000, 8, 1, 1, pcxRuns(64)), ERR_MEM},
        {"pcx, runs for 16000 x 16000 of 8 bits", Pcx(16000, 16000, 8, 1, 1, pcxRuns(4000)), ERR_LOADPICTURE2},
        {"pcx, raw, 3 planes", Pcx(16000, 16000, 8, 3, 0, Bytes(4096, 0)), ERR_LOADPICTURE2},
        {"pbm, plain, 16000 x 16000", Text("P1 16000 16000\n0101"), ERR_LOADPICTURE2},
        {"pgm, plain, 16000 x 16000", Text("P2 16000 16000 255\n1 2 3 "), ERR_LOADPICTURE2},
        {"ppm, plain, 16000 x 16000", Text("P3 16000 16000 255\n1 2 3 "), ERR_LOADPICTURE2},
        {"pbm, 16000 x 16000", Text("P4 16000 16000\n", Bytes(100, 0)), ERR_LOADPICTURE2},
        {"pgm, 16000 x 16000", Text("P5 16000 16000 255\n", Bytes(100, 0)), ERR_LOADPICTURE2},
        {"ppm, 16000 x 16000", Text("P6 16000 16000 255\n", Bytes(100, 0)), ERR_LOADPICTURE2},
        {"ppm beyond the limit", Text("P6 100000 100000 255\n"), ERR_MEM},
        {"pgm of 2-byte samples, 16000 x 16000", Text("P5 16000 16000 65535\n", Bytes(100, 0)), ERR_LOADPICTURE2},
        {"pgm, a largest sample of 65536", Text("P5 2 1 65536\n", {0, 1, 0, 2}), ERR_LOADPICTURE2},
        {"ppm, a largest sample of 0", Text("P6 1 1 0\n", {0, 0, 0}), ERR_LOADPICTURE2},
        {"xv thumbnail, 16000 x 16000", Xv(16000, 16000, Bytes(100, 0)), ERR_LOADPICTURE2},
        {"xv thumbnail beyond the limit", Xv(100000, 100000, {}), ERR_MEM},
        {"qoi, 16000 x 16000", Qoi(16000, 16000, qoiRuns(4)), ERR_LOADPICTURE2},
        {"qoi, a run short of its densest", Qoi(4 * 62, 1, qoiRuns(3)), ERR_LOADPICTURE2},
        {"qoi beyond the limit", Qoi(16385, 16385, qoiRuns(4)), ERR_MEM},
        {"webp, lossless, its chunk cut", cutLossless, ERR_LOADPICTURE2},
        {"webp, lossy, 16383 x 16383 in 66 bytes", WebpSized(kWebpLossy, 16383, 16383), ERR_LOADPICTURE2},
        {"webp, animated", WebpSized(kWebpExtended, 16383, 16383, true), ERR_LOADPICTURE2},
        {"webp, extended beyond the limit", WebpSized(kWebpExtended, 20000, 20000, true), ERR_MEM},
        {"ico, 16000 x 16000", Icon(1, 16000, 16000, 0), ERR_LOADPICTURE2},
        {"cur beyond the limit", Icon(2, 20000, 20000, 0), ERR_MEM},
        // A vector picture fills any size: only the limit holds it, at the
        // size the reader decides, from the header or from the shapes.
        {"svg beyond the limit", Svg("width=\"20000\" height=\"20000\""), ERR_MEM},
        {"svg sized by its shapes beyond the limit", Svg("", "<rect width=\"20000\" height=\"20000\"/>"),
         ERR_MEM},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("claims.pic", c.file);
        int32_t w = 0, h = 0, a = 0;
        EXPECT_NE(LoadPicture(path.c_str(), nullptr, -1, 0, nullptr, nullptr, nullptr, &w, &h, &a), 0);
        ExpectRefusedWithoutItsPicture(path, c.code);
    }

    // A grey or colour PNM's size comes from its header, as for the formats
    // the sniffer knows; a plain sample that is no number fails the load.
    const std::string broken = Write("broken.ppm", Text("P3 1 2 255 1 2 3 4 x 6\n"));
    vlPictureData* pic = nullptr;
    int32_t w = 0, h = 0, a = 0;
    EXPECT_EQ(LoadPicture(broken.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), ERR_LOADPICTURE2);
    EXPECT_EQ(pic, nullptr);
    EXPECT_EQ(LoadPicture(broken.c_str(), nullptr, -1, 0, nullptr, nullptr, nullptr, &w, &h, &a), 0);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 2);
}

TEST_F(PictureTest, ReadHAMBitMapModes) {
    // Two rows of three pens, rows four bytes apart; opaque ARGB out.
    std::vector<uint32_t> palette(VL_PALETTE_COLOURS, 0);
    palette[0] = 0x123456, palette[1] = 0xA0B0C0, palette[0x7F] = 0x010203;
    const uint8_t pens[8] = {0x2F, 0x01, 0x1A, 0xEE, 0x7F, 0xBF, 0x01, 0xEE};
    struct Case {
        int mode;
        uint32_t want[6];
    } cases[] = {
        // HAM6 from entry 0 cut to nibbles: red 15 x 17, entry 1, blue
        // 0xAA; green 0xFF twice, entry 1.
        {6, {0xFFFF3355, 0xFFAABBCC, 0xFFAABBAA, 0xFF11FF55, 0xFF11FF55, 0xFFAABBCC}},
        // HAM8: entries 0x2F, 1, 0x1A; blue and red (63 << 2) | 2, entry 1.
        {8, {0xFF000000, 0xFFA0B0C0, 0xFF000000, 0xFF1234FE, 0xFFFE34FE, 0xFFA0B0C0}},
        {0, {0xFF000000, 0xFFA0B0C0, 0xFF000000, 0xFF010203, 0xFF000000, 0xFFA0B0C0}},
    };
    for (const Case& c : cases) {
        uint32_t* argb = ReadHAMBitMap(pens, 4, palette.data(), 3, 2, c.mode);
        ASSERT_NE(argb, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(argb, argb + 6), std::vector<uint32_t>(c.want, c.want + 6)) << c.mode;
        FreeMemory(argb);
    }
}

TEST_F(PictureTest, OneBitIlbmWithPenColour) {
    // Pens 1 0 1 1 / 0 0 1 0.
    const std::string path =
        Write("one.iff", Ilbm(4, 2, 1, {0x000000, 0xFFFFFF}, Bytes{1, 0, 1, 1, 0, 0, 1, 0}));
    vlPictureData* pic = nullptr;
    uint32_t* palette = nullptr;
    int32_t transparent = 0, w = 0, h = 0, a = 0;
    ASSERT_EQ(LoadPicture(path.c_str(), nullptr, 0xFF0000, 0, &pic, &palette, &transparent, &w, &h, &a), 0);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 2);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(transparent, 0);
    const uint32_t R = 0xFFFF0000u, K = 0xFF000000u;
    const uint32_t expected[8] = {R, K, R, R, K, K, R, K};
    for (int i = 0; i < 8; i++) EXPECT_EQ(pic->pixels[i], expected[i]) << i;
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette[1], 0xFF0000u);
    FreeMemory(palette);
    FreeImageData(pic);
}

TEST_F(PictureTest, TransparentIndexGetsAColourOfItsOwn) {
    std::vector<uint32_t> colours(16);
    for (uint32_t i = 0; i < 16; i++) colours[i] = 0xA8A8A8 + 15 * i;  // the first candidates are taken
    colours[5] = 0x102030;
    Bytes pens(16);
    for (int i = 0; i < 16; i++) pens[size_t(i)] = uint8_t(i);
    const std::string path = Write("sixteen.iff", Ilbm(16, 1, 4, colours, pens, 2, 3));
    vlPictureData* pic = nullptr;
    uint32_t* palette = nullptr;
    int32_t transparent = 0;
    ASSERT_EQ(LoadPicture(path.c_str(), nullptr, -1, 1, &pic, &palette, &transparent, nullptr, nullptr, nullptr), 0);
    // 0xA8A8A8 + 5 x 15 is the first candidate no entry holds.
    EXPECT_EQ(transparent, 0xA8A8A8 + 75);
    EXPECT_EQ(palette[3], uint32_t(transparent));
    EXPECT_EQ(pic->pixels[3], 0xFF000000u | uint32_t(transparent));
    FreeMemory(palette);
    FreeImageData(pic);

    // Without the flag there is no transparent colour.
    ASSERT_EQ(LoadPicture(path.c_str(), nullptr, -1, 0, &pic, nullptr, &transparent, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(transparent, -1);
    FreeImageData(pic);
}

TEST_F(PictureTest, CallerPaletteReplacesAndReceivesColours) {
    std::vector<uint32_t> colours = {0x111111, 0x222222, 0x333333, 0x444444, 0x555555};
    const std::string path = Write("five.iff", Ilbm(5, 1, 3, colours, Bytes{0, 1, 2, 3, 4}));
    uint32_t caller[256];
    std::fill(std::begin(caller), std::end(caller), 0xDEADBEEFu);
    caller[0] = 0xFF0000, caller[1] = 0x00FF00, caller[2] = 0x0000FF, caller[3] = 0xFFFFFFFFu;
    vlPictureData* pic = nullptr;
    int32_t transparent = 0;
    ASSERT_EQ(LoadPicture(path.c_str(), caller, 0x123456, 1, &pic, nullptr, &transparent, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(transparent, -1);
    const uint32_t expected[5] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF444444u, 0xFF555555u};
    for (int i = 0; i < 5; i++) EXPECT_EQ(pic->pixels[i], expected[i]) << i;
    EXPECT_EQ(caller[3], 0x444444u);
    EXPECT_EQ(caller[4], 0x555555u);
    EXPECT_EQ(caller[5], 0u);
    EXPECT_EQ(caller[255], 0u);
    FreeImageData(pic);
}

TEST_F(PictureTest, PixelsEqualImageMagicks) {
    using vltest::RunCapture;
    const std::string convert = "/usr/bin/convert";
    if (access(convert.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (apt-get install imagemagick): "
                        "decoding is not compared";
    }
    // A source with colour in both directions and a translucent corner.
    const std::string source = dir + "/source.png";
    std::string ignored;
    ASSERT_TRUE(RunCapture({convert, "-size", "13x7", "gradient:#ff2000-#0040ff", "(", "-size", "13x7",
                            "gradient:#00ff00-#ff00ff", "-rotate", "90", "-resize", "13x7!", ")", "-compose",
                            "Screen", "-composite", source},
                           &ignored));
    struct Case {
        const char* file;
        std::vector<std::string> options;
        bool alpha;
    };
    const Case cases[] = {
        {"rgb.png", {"-alpha", "off"}, false},
        {"rgba.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"}, true},
        {"palette.png", {"-alpha", "off", "-colors", "16", "-type", "Palette"}, false},
        {"bottomup.bmp", {"-alpha", "off", "-type", "TrueColor"}, false},
        {"palette.bmp", {"-alpha", "off", "-colors", "8", "-type", "Palette", "BMP3:"}, false},
        {"picture.gif", {"-alpha", "off", "-colors", "32"}, false},
        {"picture.tif", {"-alpha", "off", "-compress", "None"}, false},
        {"bigendian.tif", {"-alpha", "off", "-endian", "MSB", "-compress", "LZW"}, false},
        {"baseline.jpg", {"-alpha", "off", "-quality", "90"}, false},
        {"progressive.jpg", {"-alpha", "off", "-interlace", "Plane", "-quality", "85"}, false},
    };
    for (const Case& c : cases) {
        std::string target = dir + "/" + c.file;
        std::vector<std::string> args = {convert, source};
        std::string prefix;
        for (const std::string& o : c.options) {
            if (o.back() == ':') prefix = o;
            else args.push_back(o);
        }
        args.push_back("-depth");
        args.push_back("8");
        args.push_back(prefix + target);
        ASSERT_TRUE(RunCapture(args, &ignored)) << c.file;
        std::string rgba;
        ASSERT_TRUE(RunCapture({convert, target, "-depth", "8", "rgba:-"}, &rgba)) << c.file;
        ASSERT_EQ(rgba.size(), size_t(13 * 7 * 4)) << c.file;

        vlPictureData* pic = nullptr;
        int32_t w = 0, h = 0, a = 0;
        ASSERT_EQ(LoadPicture(target.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), 0) << c.file;
        ASSERT_EQ(w, 13);
        ASSERT_EQ(h, 7);
        EXPECT_EQ(a, c.alpha ? 1 : 0) << c.file;
        int32_t qw = 0, qh = 0, qa = 0;
        ASSERT_EQ(LoadPicture(target.c_str(), nullptr, -1, 0, nullptr, nullptr, nullptr, &qw, &qh, &qa), 0);
        EXPECT_EQ(qw, 13) << c.file;
        EXPECT_EQ(qh, 7) << c.file;
        int mismatches = 0;
        for (int i = 0; i < 13 * 7; i++) {
            const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + i * 4;
            const uint32_t want = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (pic->pixels[i] != want && mismatches++ < 3) {
                ADD_FAILURE() << c.file << " pixel " << i << std::hex << ": " << pic->pixels[i] << " != " << want;
            }
        }
        FreeImageData(pic);
    }
}

TEST_F(PictureTest, SavedPngReadsBack) {
    const uint32_t pixels[6] = {0x80FF0000u, 0xFF00FF00u, 0x000000FFu, 0xFFFFFFFFu, 0x40123456u, 0xFF000000u};
    const std::string path = dir + "/saved.png";
    ASSERT_EQ(SaveARGBAsPNG(path.c_str(), pixels, 3, 2, 1), 0);
    vlPictureData* pic = nullptr;
    int32_t w = 0, h = 0, a = 0;
    ASSERT_EQ(LoadPicture(path.c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a), 0);
    EXPECT_EQ(a, 1);
    for (int i = 0; i < 6; i++) EXPECT_EQ(pic->pixels[i], pixels[i]) << i;
    FreeImageData(pic);
}

// A picture loaded from a file and from memory (a clipboard picture's road):
// the code, and the pixels and palette of the first load.
struct Loaded {
    int code = -1;
    std::vector<uint32_t> pixels, palette;
};
Loaded LoadBothWays(const std::string& path, const Bytes& bytes) {
    Loaded result;
    for (int memory = 0; memory < 2; memory++) {
        char name[64];
        uint64_t token = 0;
        if (memory != 0) {
            token = RegisterMemoryWindow(bytes.data(), bytes.size());
            MakeMemoryName(token, name, sizeof name);
        }
        vlPictureData* pic = nullptr;
        uint32_t* palette = nullptr;
        int32_t w = 0, h = 0, a = 0;
        const int code = LoadPicture(memory != 0 ? name : path.c_str(), nullptr, -1, 0, &pic, &palette, nullptr, &w,
                                     &h, &a);
        if (memory != 0) UnregisterMemoryWindow(token);
        if (memory == 0) {
            result.code = code;
            if (code == 0) result.pixels.assign(pic->pixels, pic->pixels + size_t(w) * size_t(h));
            if (palette != nullptr) result.palette.assign(palette, palette + 256);
        } else {
            EXPECT_EQ(code, result.code) << "from memory";
            if (code == 0) {
                EXPECT_EQ(std::vector<uint32_t>(pic->pixels, pic->pixels + size_t(w) * size_t(h)), result.pixels);
            }
        }
        FreeMemory(palette);
        FreeImageData(pic);
    }
    return result;
}

// Chunks given twice: each reader gives one sane answer, the one its
// format's readers agree on, never both at once. An ILBM's later CMAP
// replaces the entries it gives (as the IFF ANIM reader takes it), so two
// 256-colour maps make a palette of 256, not 512 colours written into it.
TEST_F(PictureTest, RepeatedIlbmChunksGiveTheLaterOne) {
    std::vector<uint32_t> first(256), second(256);
    for (uint32_t i = 0; i < 256; i++) {
        first[i] = (0x010203u * i) & 0xFFFFFFu;
        second[i] = (0xFFFFFFu - 0x030201u * i) & 0xFFFFFFu;
    }
    Bytes pens(9 * 3);
    for (size_t i = 0; i < pens.size(); i++) pens[i] = uint8_t(i * 37 % 256);
    // The chunk inserted before the BODY of the picture given.
    auto withChunk = [](Bytes file, const char* id, const Bytes& data) {
        Bytes chunk;
        PutText(chunk, id);
        BE32(chunk, uint32_t(data.size()));
        chunk.insert(chunk.end(), data.begin(), data.end());
        if (data.size() % 2 != 0) chunk.push_back(0);
        size_t body = 12;
        while (std::memcmp(file.data() + body, "BODY", 4) != 0) {
            const uint32_t length = uint32_t(file[body + 4]) << 24 | uint32_t(file[body + 5]) << 16 |
                                    uint32_t(file[body + 6]) << 8 | file[body + 7];
            body += 8 + length + (length & 1);
        }
        file.insert(file.begin() + std::ptrdiff_t(body), chunk.begin(), chunk.end());
        const uint32_t size = uint32_t(file.size() - 8);
        for (int i = 0; i < 4; i++) file[4 + size_t(i)] = uint8_t(size >> (24 - 8 * i));
        return file;
    };
    auto cmap = [](const std::vector<uint32_t>& colours) {
        Bytes b;
        for (uint32_t c : colours) Put(b, {int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF)});
        return b;
    };
    std::vector<uint32_t> mixed = first;
    std::copy(second.begin(), second.begin() + 16, mixed.begin());
    std::vector<uint32_t> halfBrite = first;
    for (int i = 0; i < 32; i++) halfBrite[32 + size_t(i)] = (first[size_t(i)] >> 1) & 0x7F7F7Fu;
    Bytes small(6 * 2);
    for (size_t i = 0; i < small.size(); i++) small[i] = uint8_t(i * 5 % 64);
    const struct {
        const char* what;
        Bytes file;
        std::vector<uint32_t> palette;  // the colours the pens show
        const Bytes* pens;
    } cases[] = {
        {"two CMAPs of 256 colours, 8 planes, 9 x 3", withChunk(Ilbm(9, 3, 8, first, pens), "CMAP", cmap(second)),
         second, &pens},
        {"a CMAP of 256 colours, then one of 16", withChunk(Ilbm(9, 3, 8, first, pens), "CMAP",
                                                              cmap({second.begin(), second.begin() + 16})),
         mixed, &pens},
        {"a CMAP of 256 colours, then one of 766 bytes (255 colours and a byte)",
         withChunk(Ilbm(9, 3, 8, first, pens), "CMAP", Bytes(766, 0x7F)), [&] {
             std::vector<uint32_t> p(256, 0x7F7F7Fu);
             p[255] = first[255];
             return p;
         }(), &pens},
        {"a CAMG of interlace, then one of extra half-brite, 6 planes",
         withChunk(Ilbm(6, 2, 6, {first.begin(), first.begin() + 32}, small, 0, 0, 4), "CAMG", Bytes{0, 0, 0, 0x80}),
         halfBrite, &small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded got = LoadBothWays(Write("twice.iff", c.file), c.file);
        ASSERT_EQ(got.code, 0);
        ASSERT_EQ(got.pixels.size(), c.pens->size());
        for (size_t i = 0; i < c.pens->size(); i++) {
            EXPECT_EQ(got.pixels[i], 0xFF000000u | c.palette[(*c.pens)[i]]) << i;
        }
        ASSERT_EQ(got.palette.size(), 256u);
        for (size_t i = 0; i < 64; i++) EXPECT_EQ(got.palette[i], c.palette[i]) << i;
        if (c.pens == &pens) {
            for (size_t i = 0; i < 256; i++) EXPECT_EQ(got.palette[i], c.palette[i]) << i;
        }
    }
}

// A PNG chunk whose length runs past the end of the file is the format's
// error at once, whichever chunk it is: the system's reader ignores short
// reads and would skip it for ever. The same file with the chunk's own
// length loads.
TEST_F(PictureTest, PngChunksRunningPastTheEndAreRefusedAtOnce) {
    auto chunk = [](Bytes& b, const char* id, const Bytes& data) {
        BE32(b, uint32_t(data.size()));
        const size_t start = b.size();
        PutText(b, id);
        b.insert(b.end(), data.begin(), data.end());
        BE32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
    };
    // A 9 x 3 palette picture of 4 colours with the chunk where it belongs:
    // before the PLTE (gAMA, cHRM, sRGB) or after it.
    auto png = [&](const char* id, const Bytes& data) {
        const bool early = id != nullptr && (std::strcmp(id, "gAMA") == 0 || std::strcmp(id, "cHRM") == 0 ||
                                             std::strcmp(id, "sRGB") == 0);
        Bytes b;
        Put(b, {0x89, 'P', 'N', 'G', 13, 10, 26, 10});
        Bytes ihdr;
        BE32(ihdr, 9);
        BE32(ihdr, 3);
        Put(ihdr, {8, 3, 0, 0, 0});
        chunk(b, "IHDR", ihdr);
        if (early) chunk(b, id, data);
        chunk(b, "PLTE", Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
        if (id != nullptr && !early) chunk(b, id, data);
        Bytes rows;
        for (int y = 0; y < 3; y++) {
            rows.push_back(0);
            for (int x = 0; x < 9; x++) rows.push_back(uint8_t((x + y) % 4));
        }
        Bytes packed(compressBound(uLong(rows.size())));
        uLongf packedSize = packed.size();
        compress(packed.data(), &packedSize, rows.data(), uLong(rows.size()));
        packed.resize(packedSize);
        chunk(b, "IDAT", packed);
        chunk(b, "IEND", {});
        return b;
    };
    const struct {
        const char* id;
        Bytes data;
    } chunks[] = {
        {"tRNS", {0, 128}},
        {"gAMA", {0, 0, 0xB1, 0x8F}},
        {"cHRM", [] {
             Bytes b;  // the sRGB primaries and white point
             for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) BE32(b, v);
             return b;
         }()},
        {"sRGB", {0}},
        {"bKGD", {2}},
        {"pHYs", {0, 0, 11, 19, 0, 0, 11, 19, 1}},
        {"tIME", {7, 232, 1, 2, 3, 4, 5}},
        {"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}},
        {"zTXt", {'T', 'i', 't', 'l', 'e', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1}},
        {"oFFs", {0, 0, 0, 1, 0, 0, 0, 2, 0}},
        {"IDAT", {}},  // an empty IDAT before the real one
    };
    const Loaded plain = LoadBothWays(Write("plain.png", png(nullptr, {})), png(nullptr, {}));
    ASSERT_EQ(plain.code, 0);
    for (const auto& c : chunks) {
        SCOPED_TRACE(c.id);
        const Bytes good = png(c.id, c.data);
        const Loaded loaded = LoadBothWays(Write("good.png", good), good);
        ASSERT_EQ(loaded.code, 0);
        // (A tRNS gives the picture alpha.)
        ASSERT_EQ(loaded.pixels.size(), plain.pixels.size());
        for (size_t i = 0; i < plain.pixels.size(); i++) EXPECT_EQ(loaded.pixels[i] << 8, plain.pixels[i] << 8) << i;
        // The chunk's length becomes $00040004: it runs past the end.
        Bytes bad = good;
        size_t at = 8;
        while (std::memcmp(bad.data() + at + 4, c.id, 4) != 0) {
            at += 12 + (size_t(bad[at]) << 24 | size_t(bad[at + 1]) << 16 | size_t(bad[at + 2]) << 8 | bad[at + 3]);
        }
        bad[at] = 0, bad[at + 1] = 4, bad[at + 2] = 0, bad[at + 3] = 4;
        EXPECT_EQ(LoadBothWays(Write("bad.png", bad), bad).code, ERR_LOADPICTURE2);
    }
    // A file that ends before its IEND, the last chunk whole.
    Bytes cut = png(nullptr, {});
    cut.resize(cut.size() - 12);
    EXPECT_EQ(LoadBothWays(Write("cut.png", cut), cut).code, ERR_LOADPICTURE2);
}

}  // namespace
