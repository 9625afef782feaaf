// The PNG writer: pngcheck passes its files, their header says RGB or RGBA,
// ImageMagick reads the pixels back (rows with spare bytes skipped), and
// write errors are reported.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/platform.h"
#include "platform/png.h"
#include "support/runcapture.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"

namespace {

// Random pixels go through WritePNG into a temporary directory, and external tools judge the
// resulting file, so the writer is not checked against its own reading code. Each job carries its
// inputs and brings the result back in its error field. The failure test reuses one job, changing
// only the field that should provoke the next error.
class PngTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownFileLayer(); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    vltest::TempDir temp{"vlpngtest"};
    // Refers to the string held by temp, so temp must be declared first.
    const std::string& dir = temp.path();
};

TEST_F(PngTest, RGBAndRGBAFilesReadBack) {
    const int32_t w = 29, h = 7, stride = w + 3;  // rows of 3 spare words
    std::mt19937 rng(5);
    std::vector<uint32_t> pixels(size_t(stride) * h);
    for (auto& p : pixels) p = rng();
    for (uint32_t alpha : {0u, 1u}) {
        SCOPED_TRACE(alpha);
        const std::string path = Path(alpha ? "rgba.png" : "rgb.png");
        // The pitch is in bytes: 32 words a row make 128, of which the picture uses 116.
        vlPNGJob job{path.c_str(), pixels.data(), stride * 4, w, h, alpha, -1};
        WritePNG(&job);
        ASSERT_EQ(job.error, 0);
        std::string out;
        EXPECT_TRUE(vltest::RunCapture({"/usr/bin/pngcheck", path}, &out)) << out;
        // IHDR: bit depth 8, colour type 2 or 6, no interlace.
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        // The 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC) take 33
        // bytes, so the fixed offsets below stay in range.
        ASSERT_GT(file.size(), 33u);
        EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
        EXPECT_EQ(file[24], 8);
        EXPECT_EQ(file[25], alpha ? 6 : 2);
        EXPECT_EQ(file[28], 0);
        std::string rgba;
        ASSERT_TRUE(vltest::RunCapture({"/usr/bin/convert", path, "-depth", "8", "rgba:-"}, &rgba));
        ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * w + x) * 4;
                const uint32_t got = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                // An RGB file drops the random top byte and convert supplies 255, so 0x12345678 is
                // expected back as 0xFF345678.
                const uint32_t want = pixels[size_t(y) * stride + x] | (alpha ? 0 : 0xFF000000u);
                ASSERT_EQ(got, want) << x << "," << y;
            }
        }
    }
}

TEST_F(PngTest, WriteErrors) {
    const uint32_t pixels[4] = {1, 2, 3, 4};
    const std::string noDir = Path("missing/a.png");
    vlPNGJob job{noDir.c_str(), pixels, 8, 2, 2, 0, 0};
    WritePNG(&job);
    EXPECT_EQ(job.error, ERR_WRITEFILE);
    // This device opens normally but fails writes as if the disk were full, unlike the missing
    // directory above.
    job.fileName = "/dev/full";
    WritePNG(&job);
    EXPECT_EQ(job.error, ERR_WRITE);
    const std::string zero = Path("zero.png");
    job.fileName = zero.c_str();
    job.width = 0;
    WritePNG(&job);
    EXPECT_EQ(job.error, ERR_MEM);
    // A refused empty picture must not leave a file behind.
    EXPECT_FALSE(std::ifstream(Path("zero.png")).good());
}

}  // namespace
