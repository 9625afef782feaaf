// HAM pictures through the picture loader: ppmtoilbm's HAM6 and HAM8 files
// against ilbmtoppm, from a file and from memory, and the refusals.
//
// The loader decodes HAM with its own rules (DecodeHAM): HAM8 keeps a
// changed channel's two low bits, as ilbmtoppm does, so the pixels are
// ilbmtoppm's; HAM6 widens a changed channel's 4 bits by repeating them,
// where ilbmtoppm keeps the old low 4 bits, so there the high nibbles are
// ilbmtoppm's and every low nibble repeats its high one.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "support/netpbm.h"
#include "support/runcapture.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"

namespace {

class PictureHamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(11);
        std::vector<uint32_t> colours(45 * 9);
        for (auto& c : colours) c = rng() & 0xFFFFFF;
        ASSERT_TRUE(vltest::WritePPM(Path("in.ppm"), 45, 9, colours));
    }
    void TearDown() override { ShutdownFileLayer(); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // ppmtoilbm's file with the options, and ilbmtoppm's colours of it.
    std::string Made(const std::string& name, const std::string& option, vltest::Pnm* netpbm) {
        std::string out;
        EXPECT_TRUE(vltest::RunCapture({"/usr/bin/ppmtoilbm", option, Path("in.ppm")}, &out));
        std::ofstream(Path(name), std::ios::binary).write(out.data(), std::streamsize(out.size()));
        EXPECT_TRUE(vltest::RunPnm({"/usr/bin/ilbmtoppm", Path(name)}, netpbm));
        return Path(name);
    }

    vltest::TempDir temp{"vlhamtest"};
    const std::string& dir = temp.path();
};

TEST_F(PictureHamTest, HamPicturesFromFilesAndMemory) {
    for (int bits : {6, 8}) {
        SCOPED_TRACE(bits);
        vltest::Pnm netpbm;
        const std::string path = Made("ham.iff", bits == 6 ? "-ham6" : "-ham8", &netpbm);
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        const uint64_t token = RegisterMemoryWindow(bytes.data(), bytes.size());
        char memory[64];
        ASSERT_TRUE(MakeMemoryName(token, memory, sizeof memory));
        for (const char* name : {path.c_str(), static_cast<const char*>(memory)}) {
            SCOPED_TRACE(name);
            vlPictureData* pic = nullptr;
            uint32_t* palette = nullptr;
            int32_t transparent = 0, w = 0, h = 0, a = 1;
            ASSERT_EQ(LoadPicture(name, nullptr, -1, 1, &pic, &palette, &transparent, &w, &h, &a), 0);
            ASSERT_EQ(w, netpbm.width);
            ASSERT_EQ(h, netpbm.height);
            EXPECT_EQ(a, 0);
            EXPECT_EQ(transparent, -1);
            ASSERT_NE(palette, nullptr);
            for (size_t i = 0; i < netpbm.colours.size(); i++) {
                const uint32_t p = pic->pixels[i];
                ASSERT_EQ(p >> 24, 0xFFu) << i;
                if (bits == 8) {
                    ASSERT_EQ(p & 0xFFFFFF, netpbm.colours[i]) << i;
                } else {
                    ASSERT_EQ(p & 0xF0F0F0, netpbm.colours[i] & 0xF0F0F0) << i;
                    ASSERT_EQ((p >> 4) & 0x0F0F0F, p & 0x0F0F0F) << i;
                }
            }
            FreeImageData(pic);
            FreeMemory(palette);
        }
        // The size alone.
        int32_t w = 0, h = 0, a = 1;
        ASSERT_EQ(LoadPicture(memory, nullptr, -1, 0, nullptr, nullptr, nullptr, &w, &h, &a), 0);
        EXPECT_EQ(w, netpbm.width);
        EXPECT_EQ(h, netpbm.height);
        UnregisterMemoryWindow(token);
    }
}

TEST_F(PictureHamTest, ShortBodyIsRefused) {
    vltest::Pnm netpbm;
    const std::string path = Made("ham.iff", "-ham6", &netpbm);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Unpacked and cut after 100 bytes, the BODY cannot fill 45 x 9 pixels
    // of 6 planes (324 bytes).
    bytes[0x1E] = 0;  // BMHD compression
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_NE(text.find("BODY"), std::string::npos);
    bytes.resize(text.find("BODY") + 8 + 100);
    std::ofstream(Path("short.iff"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    vlPictureData* pic = nullptr;
    int32_t w = 0, h = 0, a = 0;
    EXPECT_EQ(LoadPicture(Path("short.iff").c_str(), nullptr, -1, 0, &pic, nullptr, nullptr, &w, &h, &a),
              ERR_LOADPICTURE2);
    EXPECT_EQ(pic, nullptr);
}

}  // namespace
