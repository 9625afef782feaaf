// The graphics library's plane and pixel operations.

#include "display/planeops.h"

#include "graphics_fixture.h"
#include "image/fill.h"
#include "pixel/bitmapset.h"
#include "pixel/format.h"

namespace {

// Runs the plane and pixel operations on tiny bitmaps and planes and compares single bytes, bits
// and pixels with values worked out by hand. Alpha planes hold one byte a pixel and masks one bit,
// the highest bit being the leftmost pixel. Destinations mostly start with a known filler, so that
// a pixel written by mistake or left out shows up.
TEST_F(GraphicsTest, ScaleAlphaPlane) {
    vlPlane* src = Alpha(4, 2, 0);
    src->memory[0] = 255;
    src->memory[1] = 1;
    src->memory[5] = 200;
    // Factor 255 leaves the bytes as they are. With 128 the result is value * 128 / 255 with the
    // fraction dropped: 255 gives 128, 200 gives 100 (from 100.4) and 1 gives 0 (from 0.5).
    const struct {
        int32_t factor;
        uint8_t b0, b1, b5;
    } cases[] = {{255, 255, 1, 200}, {128, 128, 0, 100}};
    for (const auto& c : cases) {
        vlPlane* dst = Alpha(4, 2, 7);
        ScaleAlphaPlane(src, dst, 2, c.factor);
        EXPECT_EQ(dst->memory[0], c.b0);
        EXPECT_EQ(dst->memory[1], c.b1);
        EXPECT_EQ(dst->memory[5], c.b5);
    }
}

TEST_F(GraphicsTest, MasksAndAlphaPlanes) {
    vlPlane* mask = Mask(8, 1, false);
    mask->memory[0] = 0xAA;  // alternating, the first set
    vlPlane* alpha = Alpha(8, 1, 9);
    MaskToBytes(mask, 0, 0, alpha, 0, 0, 8, 1, 77);
    for (int x = 0; x < 8; x++) EXPECT_EQ(alpha->memory[x], x % 2 == 0 ? 77 : 0) << x;
    // MaskToAlphaPlane leaves the bytes under clear bits.
    vlPlane* other = Alpha(8, 1, 9);
    MaskToAlphaPlane(mask, 0, 0, other, 0, 0, 8, 1, 77);
    EXPECT_EQ(other->memory[0], 77);
    EXPECT_EQ(other->memory[1], 9);

    // Only 255 counts as set.
    vlPlane* a = Alpha(4, 1, 254);
    a->memory[2] = 255;
    // The mask starts out filled with before. Column 0 holds 254 and so counts as clear, column 2
    // holds 255 and counts as set; MASKXOR, for example, flips only the latter.
    const struct {
        int32_t mode;
        bool before;
        bool at0, at2;
    } cases[] = {{MASKVISIBLE, true, false, true},  {MASKINVISIBLE, false, true, false},
                 {MASKXOR, true, true, false},      {MASKOR, false, false, true},
                 {MASKAND, true, true, true},       {MASKVANILLACOPY, true, false, true}};
    for (const auto& c : cases) {
        vlPlane* m = Mask(4, 1, c.before);
        AlphaPlaneToMask(a, 0, 0, m, 0, 0, 4, 1, c.mode);
        EXPECT_EQ(Bit(m, 0, 0), c.at0) << c.mode;
        EXPECT_EQ(Bit(m, 2, 0), c.at2) << c.mode;
    }

    // Rectangles are cut to the planes: nothing is written past row 1.
    vlPlane* small = Alpha(4, 2, 0);
    FillAlphaPlaneRect(small, 2, 1, 100, 100, 5);
    EXPECT_EQ(small->memory[small->bytesPerRow + 3], 5);
    EXPECT_EQ(small->memory[small->bytesPerRow + 1], 0);
    // A target column of -1 cuts off the first source column, so the bytes 254, 255, 254 of
    // columns 1 to 3 land on columns 0 to 2, over zeros that let them through unchanged.
    MergeAlphaChannelClipped(a, 0, 0, small, -1, 0, 4, 1, 4, 1, 4, 2, 0, 0);
    EXPECT_EQ(small->memory[0], 254);  // source column 1
    EXPECT_EQ(small->memory[1], 255);

    vlPlane* copy = CopyAlphaBitMap(a, 4, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->memory[2], 255);
    FreeAlphaBitMap(copy);
    vlPlane* maskCopy = CopyMaskBitMap(nullptr, mask, 8, 1);
    ASSERT_NE(maskCopy, nullptr);
    EXPECT_EQ(maskCopy->memory[0], 0xAA);
    FreeMaskBitMap(maskCopy);
}

TEST_F(GraphicsTest, TileTextureFromAnOffset) {
    // A 10 x 10 texture whose pixels hold their column.
    std::vector<uint32_t> texture(100);
    for (int i = 0; i < 100; i++) texture[size_t(i)] = uint32_t(i % 10);
    std::vector<uint32_t> dst(25, 99);
    // Starting at -3, the row shows the last 3 texture columns, two whole tiles and 2 columns of a
    // third: 3 + 10 + 10 + 2 = 25 pixels.
    TileTexture(dst.data(), 0, 0, 25, 1, texture.data(), -3, 0, 10, 10, 1, 10);
    const std::vector<uint32_t> expected = {7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                            0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1};
    EXPECT_EQ(dst, expected);
}

TEST_F(GraphicsTest, AlphaBlitsAndTheirGuards) {
    // Sends the error messages to standard output, where the capture further down can collect
    // them.
    SetOutputTarget("@stdout");
    vlBitMap* src = Bitmap(2, 1, 0xFF0000);
    vlPlane* alpha = Alpha(2, 1, 255);
    alpha->memory[1] = 0;
    vlBitMap* dst = Bitmap(2, 1, 0x0000FF);
    BlendBitMap(src, 0, 0, dst, 0, 0, 2, 1, alpha);
    EXPECT_EQ(Pixel(dst, 0, 0), 0xFF0000u);
    EXPECT_EQ(Pixel(dst, 1, 0), 0x0000FFu);
    // A colour through a coverage plane.
    BltAlphaChannel(alpha, 0, 0, dst, 0, 0, 2, 1, 0x00FF00, 1, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(Pixel(dst, 0, 0), 0x00FF00u);
    EXPECT_EQ(Pixel(dst, 1, 0), 0x0000FFu);

    // A source of one byte a pixel is left alone.
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    vlBitMap narrow{2, 1, 8, 1, bytes, 0, 0, PIXFMT_RGB24};
    BlendBitMap(&narrow, 0, 0, dst, 0, 0, 2, 1, alpha);
    EXPECT_EQ(Pixel(dst, 0, 0), 0x00FF00u);

    // A null destination must give a message and a return, not a crash. BlendBitMap reports itself
    // as BLTALPHABITMAP.
    testing::internal::CaptureStdout();
    BlendBitMap(src, 0, 0, nullptr, 0, 0, 1, 1, alpha);
    BltAlphaChannel(alpha, 0, 0, nullptr, 0, 0, 1, 1, 0, 1, nullptr, 0, nullptr, 0, nullptr);
    vlGradient g{};
    DrawGradient(nullptr, 0, 0, 1, 1, &g);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR! BLTALPHABITMAP() CALLED WITH DST=NULL!\n"
              "ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n"
              "ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n");
    // Full red in 15 bits is 31 << 10 = 0x7C00; this format stores the two bytes exchanged, which
    // gives 0x007C.
    EXPECT_EQ(ColorToPixel(0xFF0000, PIXFMT_RGB15PC), 0x007Cu);
}

}  // namespace
