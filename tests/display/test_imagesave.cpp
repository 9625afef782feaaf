// Image saving: the BMP writer, PNG, JPEG, ILBM, saver plug-ins,
// SaveSnapshot and IsPicture. ImageMagick, cjpeg and ilbmtoppm read back
// what we write.

#include "display/imagesave.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "graphics_fixture.h"
#include "pixel/quantize.h"
#include "plugins/plugin.h"
#include "support/bmpfile.h"
#include "support/netpbm.h"
#include "support/runcapture.h"

namespace {

using vltest::Table;

// A file that cannot be opened gives an empty vector rather than an error, so callers check the
// size before they index into it.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The pixels ImageMagick reads from a file, as RGBA bytes.
std::vector<uint8_t> MagickRGBA(const std::string& path) {
    // The raw pixels land beside the picture, in the test's own temporary directory.
    const std::string raw = path + ".rgba";
    // Depth 8 gives four bytes per pixel in the order red, green, blue, alpha, so pixel i starts
    // at byte i * 4, top row first. The path stands in single quotes and so must not contain one
    // itself.
    const std::string command = "/usr/bin/convert '" + path + "' -depth 8 'rgba:" + raw + "' 2>/dev/null";
    // A failed conversion gives an empty vector, which the size checks in the tests turn into a
    // failure.
    if (std::system(command.c_str()) != 0) return {};
    return ReadBytes(raw);
}

class ImageSaveTest : public GraphicsTest {
protected:
    std::string File(const char* name) { return temp.path() + "/" + name; }
    // Calls SaveImage with no mask flag and quality 90; tests that need another quality or a mask
    // call SaveImage themselves. The colour count goes in as the limit and comes back as the count
    // used, so a local 256 serves callers that pass no pointer.
    int Save(int32_t format, const std::vector<uint32_t>& pixels, int32_t w, int32_t h, const std::string& file,
             int32_t key = -1, int alpha = 0, int32_t* colors = nullptr) {
        int32_t c = 256;
        return SaveImage(format, pixels.data(), w, h, file.c_str(), 0, key, alpha, 90, colors ? colors : &c, 0);
    }
};

TEST_F(ImageSaveTest, BMPLayout) {
    ASSERT_EQ(Save(IMGFMT_BMP, {0x00123456}, 1, 1, File("one.bmp")), 0);
    const std::vector<uint8_t> one = ReadBytes(File("one.bmp"));
    // 54 header bytes plus one row: 3 bytes of pixel, padded to 4.
    ASSERT_EQ(one.size(), 58u);
    // Only the first 30 bytes are spelled out. The remaining 24 are zero by initialisation, so the
    // test also demands zero for compression, image size, resolution and palette counts.
    const uint8_t header[54] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                1, 0, 24, 0};
    EXPECT_TRUE(std::equal(header, header + 54, one.begin()));
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + 54, one.end()), (std::vector<uint8_t>{0x56, 0x34, 0x12, 0}));

    // 4 x 2: rows of 12 bytes, the bottom row first.
    std::vector<uint32_t> pixels = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    ASSERT_EQ(Save(IMGFMT_BMP, pixels, 4, 2, File("four.bmp")), 0);
    const std::vector<uint8_t> four = ReadBytes(File("four.bmp"));
    // Four pixels of 3 bytes make 12, already a multiple of 4, so there is no padding: 54 + 2 * 12
    // = 78.
    ASSERT_EQ(four.size(), 78u);
    EXPECT_EQ(four[2], 78);
    EXPECT_EQ(four[54], 0x00);  // (0, 1) is red: blue, green, red
    EXPECT_EQ(four[56], 0xFF);
    // The top row is stored second, at 54 + 12 = 66, and its first byte is the blue of 0x010203.
    EXPECT_EQ(four[66], 0x03);  // (0, 0)
    // ImageMagick reads the same pixels back.
    const std::vector<uint8_t> rgba = MagickRGBA(File("four.bmp"));
    ASSERT_EQ(rgba.size(), 32u);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(rgba[i * 4], uint8_t(pixels[i] >> 16)) << i;
        EXPECT_EQ(rgba[i * 4 + 1], uint8_t(pixels[i] >> 8)) << i;
        EXPECT_EQ(rgba[i * 4 + 2], uint8_t(pixels[i])) << i;
    }
}

TEST_F(ImageSaveTest, PNGWithAndWithoutAlpha) {
    // The third pixel has alpha 0 but a blue of 0xFF: with alpha saved, that colour must survive
    // although the pixel is invisible.
    const std::vector<uint32_t> pixels = {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFF123456, 0xFFFFFFFF, 0x40000000};
    for (int alpha : {0, 1}) {
        const std::string file = File(alpha ? "alpha.png" : "plain.png");
        ASSERT_EQ(Save(IMGFMT_PNG, pixels, 3, 2, file, -1, alpha), 0);
        const std::vector<uint8_t> rgba = MagickRGBA(file);
        ASSERT_EQ(rgba.size(), 24u);
        for (size_t i = 0; i < 6; i++) {
            EXPECT_EQ(rgba[i * 4], uint8_t(pixels[i] >> 16)) << i;
            EXPECT_EQ(rgba[i * 4 + 2], uint8_t(pixels[i])) << i;
            // Saved without alpha, the picture must read as opaque even where the source's top
            // byte is 0x80, 0x40 or 0.
            EXPECT_EQ(rgba[i * 4 + 3], alpha ? uint8_t(pixels[i] >> 24) : 255) << i;
        }
    }
    // IsPicture sees the alpha channel.
    vltest::Result r = h->Call("IsPicture", {File("alpha.png")});
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.values[0], true);
    EXPECT_EQ(r.values[1]["width"], 3);
    EXPECT_EQ(r.values[1]["height"], 2);
    EXPECT_EQ(r.values[1]["alpha"], 1);
    EXPECT_EQ(r.values[1]["vector"], 0);
}

TEST_F(ImageSaveTest, IsPictureOfAText) {
    std::ofstream(File("text.txt")) << "no picture here\n";
    // A file that is no picture is not an error: the call succeeds, returns false and still fills
    // the table, with zeros.
    vltest::Result r = h->Call("IsPicture", {File("text.txt")});
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.values[0], false);
    EXPECT_EQ(r.values[1]["width"], 0);
    EXPECT_EQ(r.values[1]["height"], 0);
    EXPECT_EQ(r.values[1]["alpha"], 0);
    EXPECT_EQ(r.values[1]["vector"], 0);
}

TEST_F(ImageSaveTest, Failures) {
    EXPECT_EQ(Save(7, {0}, 1, 1, File("seven")), ERR_UNKNOWNIMGOUT);
    // Two failures must stay distinct for each format. The missing directory stops the file from
    // being created, while /dev/full opens normally and then refuses the data for want of space.
    for (int32_t format : {IMGFMT_BMP, IMGFMT_PNG, IMGFMT_JPEG, IMGFMT_GIF, IMGFMT_ILBM}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(Save(format, {0}, 1, 1, File("missing/dir.img")), ERR_WRITEFILE);
        // The error text names the path of the failed save, so it is fetched before the next save.
        EXPECT_EQ(h->ErrorText(ERR_WRITEFILE), "Cannot write to file " + File("missing/dir.img") + " !");
        // A write that fails is reported.
        EXPECT_EQ(Save(format, std::vector<uint32_t>(64 * 64, 0x123456), 64, 64, "/dev/full"), ERR_WRITE);
    }
    // ILBM keeps its width in 16 bits, so 70000 exceeds the largest possible value, 65535.
    EXPECT_EQ(Save(IMGFMT_ILBM, std::vector<uint32_t>(70000), 70000, 1, File("wide.iff")), ERR_WRONGUSAGE);
}

TEST_F(ImageSaveTest, JPEGAndILBMReadBackByTheOracles) {
    // 33 x 17 is one more than a multiple of 16 both ways, so JPEG has partial blocks at the right
    // and bottom, and ILBM rows need padding bits.
    std::vector<uint32_t> pixels(33 * 17);
    // The odd multiplier keeps the low 24 bits distinct, so the 561 pixels have 561 colours, too
    // many for a 256-entry palette.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
    // JPEG: cjpeg's bytes for the same colours at the same quality.
    ASSERT_TRUE(vltest::WritePPM(File("in.ppm"), 33, 17, pixels));
    int32_t colors = 256;
    ASSERT_EQ(SaveImage(IMGFMT_JPEG, pixels.data(), 33, 17, File("out.jpg").c_str(), 0, -1, 0, 75, &colors, 0), 0);
    std::string cjpeg;
    ASSERT_TRUE(vltest::RunCapture({"/usr/bin/cjpeg", "-quality", "75", File("in.ppm")}, &cjpeg));
    const std::vector<uint8_t> jpeg = ReadBytes(File("out.jpg"));
    // The whole file is compared, so the encoder's tables and settings must match cjpeg's, not
    // merely the decoded colours.
    EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), cjpeg);
    // ILBM: ilbmtoppm's colours.
    ASSERT_EQ(Save(IMGFMT_ILBM, pixels, 33, 17, File("out.iff")), 0);
    vltest::Pnm pnm;
    ASSERT_TRUE(vltest::RunPnm({"/usr/bin/ilbmtoppm", File("out.iff")}, &pnm));
    ASSERT_EQ(pnm.colours.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); i++) ASSERT_EQ(pnm.colours[i], pixels[i] & 0xFFFFFF) << i;
}

// Colours at the centres of the quantiser's cells come through it exactly.
constexpr uint32_t kRed = 0xFC0204, kGreen = 0x04FE04, kBlue = 0x0402FC, kWhite = 0xFCFEFC, kDark = 0x040204;

TEST_F(ImageSaveTest, GIFReadBackByImageMagick) {
    std::vector<uint32_t> few;  // 200 colours
    for (uint32_t i = 0; i < 200; i++) {
        // Eight reds, five greens and five blues give 200 combinations, each in the middle of a
        // cell 8 wide in red and blue and 4 wide in green. For i = 47 red is 8 * 21 + 4 = 172,
        // green 2 and blue 8 * 6 + 4 = 52.
        few.push_back(0xFF000000u | (8 * (i % 8 * 3) + 4) << 16 | (4 * (i / 8 % 5 * 10) + 2) << 8 | (8 * (i / 40 * 6) + 4));
    }
    std::vector<uint32_t> many;  // 1024 colours
    for (uint32_t i = 0; i < 1024; i++) many.push_back(0xFF000000u | (i * 2654435761u >> 8));
    const uint32_t key = 0x123456;
    struct Case {
        const char* name;
        std::vector<uint32_t> pixels;
        int32_t width, height;
        int hasMask;
        int32_t key;
        int32_t colours;  // the count the save reports
    };
    // Below the limit the expected count is one more than the visible colours: 200 give 201, the
    // five left by the mask give 6, and red, dark and green give 4. The 1024 colours are cut to
    // the limit of 256.
    const Case cases[] = {
        {"200 colours", few, 20, 10, 0, -1, 201},
        {"1024 colours", many, 32, 32, 0, -1, 256},
        // Where a mask hid them the pixels have the key colour: transparent.
        {"masked", {kRed, key, kGreen, key, kBlue, kWhite, key, kDark}, 4, 2, 1, key, 6},
        // Without a mask the key colour is a colour like any other.
        {"unmasked", {kRed, kDark, kGreen, kDark}, 2, 2, 0, kDark, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = File("picture.gif");
        int32_t colors = 256;
        ASSERT_EQ(SaveImage(IMGFMT_GIF, c.pixels.data(), c.width, c.height, file.c_str(), c.hasMask, c.key, 0, 90,
                            &colors, 0),
                  0);
        EXPECT_EQ(colors, c.colours);
        // What the quantiser makes of the picture: its own colours where it
        // has few enough.
        const size_t n = c.pixels.size();
        std::vector<uint8_t> pens(n);
        uint32_t palette[256];
        int32_t count = 256;
        // Repeats the reduction with the same limit and key, so the saved file can be compared
        // with its palette. The key counts only when there is a mask; otherwise -1 is passed.
        ASSERT_TRUE(ReduceColors(c.pixels.data(), PIXFMT_BGRA32, 4, c.width, c.height, c.width, pens.data(), palette,
                                 &count, c.hasMask ? c.key : -1, c.hasMask ? 0 : 1, 0));
        const std::vector<uint8_t> rgba = MagickRGBA(file);
        ASSERT_EQ(rgba.size(), n * 4);
        for (size_t i = 0; i < n; i++) {
            const bool hidden = c.hasMask && (c.pixels[i] & 0xFFFFFF) == uint32_t(c.key);
            // Below 256 colours nothing may be lost, so the source pixel itself is expected; at
            // the limit it is the palette entry of the pixel's pen.
            const uint32_t want = c.colours < 256 ? c.pixels[i] & 0xFFFFFF : palette[pens[i]];
            EXPECT_EQ(rgba[i * 4 + 3], hidden ? 0 : 255) << i;
            // The colour behind a transparent pixel does not matter, only its alpha.
            if (hidden) continue;
            EXPECT_EQ(uint32_t(rgba[i * 4]) << 16 | uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2], want) << i;
        }
    }
    int32_t colors = 256;
    // Scattered colours compress badly, unlike the single flat colour in Failures, so this save
    // has far more data to write.
    EXPECT_EQ(SaveImage(IMGFMT_GIF, many.data(), 32, 32, "/dev/full", 0, -1, 0, 90, &colors, 0), ERR_WRITE);
}

TEST_F(ImageSaveTest, BitMapToARGB) {
    vlBitMap* b = Bitmap(3, 1, 0x112233);
    vlPlane* mask = Mask(3, 1, true);
    SetBit(mask, 1, 0, false);
    // With a key, the hidden pixel is replaced by the key colour and the top byte stays 0. The
    // caller owns the returned buffer and releases it with FreeMemory.
    uint32_t* keyed = BitMapToARGB(b, 3, 1, mask, nullptr, 0x00ABCDEF, 0);
    EXPECT_EQ(keyed[0], 0x112233u);
    EXPECT_EQ(keyed[1], 0x00ABCDEFu);
    FreeMemory(keyed);
    // Here the mask becomes alpha instead: 0xFF where visible, 0 where hidden, with the hidden
    // pixel's colour kept.
    uint32_t* masked = BitMapToARGB(b, 3, 1, mask, nullptr, -1, 1);
    EXPECT_EQ(masked[0], 0xFF112233u);
    EXPECT_EQ(masked[1], 0x00112233u);
    FreeMemory(masked);
    vlPlane* alpha = Alpha(3, 1, 0);
    alpha->memory[2] = 0x80;
    // Where alpha is 0 the given colour is ORed into the pixel: green 0x22 | 0x0F = 0x2F. The
    // pixel with alpha 0x80 keeps its colour.
    uint32_t* blended = BitMapToARGB(b, 3, 1, nullptr, alpha, 0x000F00, 0);
    EXPECT_EQ(blended[0], 0x00112F33u);
    EXPECT_EQ(blended[2], 0x80112233u);
    FreeMemory(blended);
    // With neither mask nor alpha the pixels come out opaque.
    uint32_t* plain = BitMapToARGB(b, 3, 1, nullptr, nullptr, -1, 0);
    EXPECT_EQ(plain[1], 0xFF112233u);
    FreeMemory(plain);
}

// The test image saver plug-in, scanned and set up as the player does.
class SaverPluginTest : public ImageSaveTest {
protected:
    void SetUp() override {
        ImageSaveTest::SetUp();
        ScanPluginDir((std::string(VL_TEST_PLUGIN_DIR) + "/imagesaver").c_str(), nullptr);
        vlPluginInfo* info = FirstLoadedPlugin();
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(SetupPlugin(vm, info), 0);
    }
    void TearDown() override {
        // The plug-ins were set up on the fixture's vm, so they go before the base class tears
        // down.
        FreePlugins();
        ImageSaveTest::TearDown();
    }
};

TEST_F(SaverPluginTest, RequestsAsSpecified) {
    const std::vector<uint32_t> pixels = {0x80FF0000, 0xFF00FF00, 0xFF00FF00, 0xFF0000FF};
    // ARGB with alpha to a saver that accepts alpha: flag bit 0.
    int32_t colors = 256;
    ASSERT_EQ(Save(160, pixels, 2, 2, File("argb.txt"), -1, 1, &colors), 0);
    // The saver writes its request as text, in the order of the variables read further down. The 8
    // is the bytes per row, two pixels of 4 bytes, and the 1 before 160 is the alpha flag.
    EXPECT_EQ(ReadText(File("argb.txt")), "2 2 8 0 90 0 0 1 160 0\n80ff0000 ff00ff00 ff00ff00 ff0000ff \n\n");
    ASSERT_EQ(Save(160, pixels, 2, 2, File("noalpha.txt"), -1, 0, &colors), 0);
    EXPECT_EQ(ReadText(File("noalpha.txt")).substr(0, 21), "2 2 8 0 90 0 0 0 160 ");
    // Palette pixels with a transparent pen: the last entry.
    colors = 16;
    // The key matches the last pixel, blue, once its top byte is ignored. Unlike the GIF case, the
    // key works here without a mask flag.
    ASSERT_EQ(Save(161, pixels, 2, 2, File("pal.txt"), 0x0000FF, 0, &colors), 0);
    std::istringstream pal(ReadText(File("pal.txt")));
    unsigned w, hh, bpr, flag, quality, count, pen, flags, format, hasPalette;
    pal >> w >> hh >> bpr >> flag >> quality >> count >> pen >> flags >> format >> hasPalette;
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(flags, 2u);
    EXPECT_EQ(format, 161u);
    EXPECT_EQ(hasPalette, 1u);
    EXPECT_EQ(pen, count - 1);
    unsigned pens[4];
    for (unsigned& p : pens) pal >> p;
    // The two green pixels must share a pen.
    EXPECT_EQ(pens[1], pens[2]);
    EXPECT_EQ(pens[3], pen);
    // A saver that reports failure.
    EXPECT_EQ(Save(160, std::vector<uint32_t>(13), 13, 1, File("fail.txt")), ERR_SAVEIMAGE);
    EXPECT_EQ(Save(162, pixels, 2, 2, File("none.txt")), ERR_UNKNOWNIMGOUT);
}

TEST_F(SaverPluginTest, SnapshotOptions) {
    OpenCurrent(2, 1, 0x000080);
    Ok("SaveSnapshot", {File("q75.txt"), SNAPDISPLAY, 160, 75});
    // A number as fourth argument is the quality.
    EXPECT_EQ(ReadText(File("q75.txt")).substr(0, 23), "2 1 8 0 75 0 0 0 160 0\n");
    Ok("SaveSnapshot", {File("c16.txt"), SNAPDISPLAY, 161, Table{{"colors", 16}}});
    std::istringstream in(ReadText(File("c16.txt")));
    unsigned w, hh, bpr, flag, quality, count;
    in >> w >> hh >> bpr >> flag >> quality >> count;
    // The table gave only colours, so the quality falls back to 90.
    EXPECT_EQ(quality, 90u);
    EXPECT_LE(count, 16u);
    EXPECT_GE(count, 1u);
}

TEST_F(ImageSaveTest, Snapshots) {
    vlDisplay* d = OpenCurrent(8, 4, 0x000080);
    Ok("SaveSnapshot", {File("display.bmp"), SNAPDISPLAY});
    std::vector<uint8_t> rgba = MagickRGBA(File("display.bmp"));
    ASSERT_EQ(rgba.size(), 8u * 4 * 4);
    EXPECT_EQ(rgba[2], 0x80);
    // The last pixel's blue sits two bytes before the end, ahead of its alpha.
    EXPECT_EQ(rgba[rgba.size() - 2], 0x80);

    // The window with its frame (4, 22, 4, 4): the frame reads black.
    Ok("SaveSnapshot", {File("window.bmp")});
    rgba = MagickRGBA(File("window.bmp"));
    const int ww = 8 + 8, wh = 4 + 26;
    ASSERT_EQ(rgba.size(), size_t(ww * wh * 4));
    // Reads the blue byte. The display's corners in the window are (4, 22) and (4 + 7, 22 + 3) =
    // (11, 25), so x = 12 is already the right frame.
    auto at = [&](int x, int y) { return rgba[size_t((y * ww + x) * 4 + 2)]; };
    EXPECT_EQ(at(4, 22), 0x80);
    EXPECT_EQ(at(11, 25), 0x80);
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(12, 25), 0);

    Ok("SaveSnapshot", {File("desktop.bmp"), SNAPDESKTOP});
    // A row of 1024 * 3 bytes is a multiple of 4 and needs no padding.
    EXPECT_EQ(ReadBytes(File("desktop.bmp")).size(), 54u + 1024 * 3 * 768);

    EXPECT_EQ(h->Call("SaveSnapshot", {File("x.bmp"), 3}).code, ERR_WRONGUSAGE);
    Ok("CloseDisplay", {1});
    // The closed display is made current explicitly, so the next call is refused for its closed
    // state.
    SetCurrentDisplay(vm, d, 1);
    EXPECT_EQ(h->Call("SaveSnapshot", {File("closed.bmp"), SNAPWINDOW}).code, ERR_CLOSEDDISPDRAW);
    // Surplus arguments are reported ahead of the closed display.
    EXPECT_EQ(h->Call("SaveSnapshot", {File("closed.bmp"), SNAPWINDOW, 0, 1, 2}).code, ERR_TOOMANYARGS);
}

// A window that shares rows but no column with the one saved (here to its
// right) adds nothing to the snapshot: each pixel is the display's or the
// black frame.
TEST_F(ImageSaveTest, ASnapshotBesideAnotherWindowHoldsOnlyItsOwn) {
    // The second window is 328 wide from x = 240 and ends before 600, where this one starts, while
    // their rows overlap. The one opened last is current and gets saved.
    OpenCurrent(100, 60, 0x00FF00, Table{{"x", 600}, {"y", 250}}, 2);
    OpenCurrent(320, 200, 0x000080, Table{{"x", 240}, {"y", 200}});
    Ok("SaveSnapshot", {File("window.bmp"), SNAPWINDOW});
    const std::vector<uint8_t> bmp = vltest::ReadFileBytes(File("window.bmp"));
    const int ww = 320 + 8, wh = 200 + 26;
    ASSERT_EQ(bmp.size(), 54u + size_t(wh) * size_t((ww * 3 + 3) / 4 * 4));
    // Mismatches are counted, so a broken snapshot gives one failure instead of up to 74128.
    int wrong = 0;
    for (int y = 0; y < wh; y++) {
        for (int x = 0; x < ww; x++) {
            const bool inside = x >= 4 && x < 324 && y >= 22 && y < 222;
            wrong += vltest::BMPPixel(bmp, x, y) != (inside ? 0x000080u : 0u);
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
