// DrawLineVL: a one-pixel line into a bitmap through the pixel engine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/path.h"
#include "pixel/plot.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

namespace {

// Checks DrawLineVL in each listed pixel format, first against DrawStyledLine on a copy of the
// same pixels, then against hand-worked results for lines that leave the bitmap. The format comes
// from global software-bitmap settings, so SetUp has to run before a test allocates its bitmap,
// and TearDown sets them back to 0 for the next test.
class DrawLine : public ::testing::TestWithParam<vlPixelFormat> {
protected:
    void SetUp() override {
        SetSoftwareBitmaps(2);
        // The argument is the format plus one, because 0 is the value TearDown passes to reset the
        // setting.
        ASSERT_EQ(SetSoftwareFormatFromScreen(GetParam() + 1), 0);
    }
    void TearDown() override {
        SetSoftwareBitmaps(0);
        SetSoftwareFormatFromScreen(0);
    }
};

INSTANTIATE_TEST_SUITE_P(Formats, DrawLine,
                         ::testing::Values(PIXFMT_BGRA32, PIXFMT_ARGB32, PIXFMT_RGB24, PIXFMT_BGR24, PIXFMT_RGB16,
                                           PIXFMT_BGR15PC));

std::vector<uint8_t> Storage(const vlBitMap* b) {
    const auto* p = static_cast<const uint8_t*>(b->storage);
    // The size uses rowLength, not width, so comparing two snapshots also covers the spare pixels
    // at the row ends.
    return std::vector<uint8_t>(p, p + static_cast<size_t>(b->rowLength) * b->height * b->bytesPerPixel);
}

TEST_P(DrawLine, EqualsDrawStyledLine) {
    vlBitMap* b = AllocVLBitMapPlain(21, 13);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->format, GetParam());
    const uint32_t colour = 0xC08040;
    const int32_t lines[][4] = {{2, 3, 17, 9}, {17, 9, 2, 3}, {5, 1, 6, 12}, {4, 4, 4, 4}, {0, 12, 20, 0}, {20, 2, 0, 2}};
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PixelSetPath(path);
        for (const auto& l : lines) {
            // A non-zero background lets a stray write of 0 show up in the comparison.
            std::memset(b->storage, 0x5A, Storage(b).size());
            std::vector<uint8_t> expected = Storage(b);
            // The context the draw library's renderer would build for an
            // opaque solid colour, on a copy of the pixels.
            vlPlotContext c{};
            c.dst = expected.data();
            c.dstRowLength = b->rowLength;
            c.bytesPerPixel = b->bytesPerPixel;
            c.format = b->format;
            c.colour = colour;
            c.pixel = ColorToPixel(colour, b->format);
            c.opacity = c.baseOpacity = 255;
            c.red = 0xC0, c.green = 0x80, c.blue = 0x40;
            c.lineWidth = 1;
            // The path is one global setting. The expected pixels come from the scalar path, and
            // the path under test has to be set again before DrawLineVL, or the second round would
            // compare scalar with scalar.
            PixelSetPath(vlPixelPath::Scalar);
            DrawStyledLine(&c, l[0], l[1], l[2], l[3]);
            PixelSetPath(path);
            DrawLineVL(b, l[0], l[1], l[2], l[3], colour);
            EXPECT_EQ(Storage(b), expected) << l[0] << "," << l[1] << " - " << l[2] << "," << l[3];
            EXPECT_EQ(ReadVLPixel(b, l[0], l[1], 0), ReadVLPixel(b, l[2], l[3], 0));  // both ends drawn
            EXPECT_NE(ReadVLPixel(b, l[0], l[1], 0), ReadVLPixel(b, 19, 12, 0));      // off every line
        }
    }
    // Later tests share this setting, so it is left at the best path.
    PixelSetPath(PixelBestPath());
    FreeVLBitMap(b);
}

TEST_P(DrawLine, PixelsOutsideTheBitmapAreDropped) {
    vlBitMap* b = AllocVLBitMapPlain(21, 13);
    ASSERT_NE(b, nullptr);
    std::memset(b->storage, 0, Storage(b).size());
    DrawLineVL(b, -40, 5, 60, 5, 0xFFFFFF);      // across the row and beyond both ends
    DrawLineVL(b, 7, -1000, 7, 1000, 0xFFFFFF);  // a column
    DrawLineVL(b, -50, -50, -10, -3, 0xFFFFFF);  // wholly outside
    DrawLineVL(nullptr, 0, 0, 5, 5, 0xFFFFFF);
    // Pixel (0,5) lies on the horizontal line, so it supplies this format's value for white.
    const uint32_t white = ReadVLPixel(b, 0, 5, 0);
    EXPECT_NE(white, 0u);
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x)
            EXPECT_EQ(ReadVLPixel(b, x, y, 0), (y == 5 || x == 7) ? white : 0u) << x << "," << y;
    // The spare pixels at the row ends stay as they were.
    const auto* p = static_cast<const uint8_t*>(b->storage);
    for (int32_t y = 0; y < b->height; ++y)
        for (size_t k = static_cast<size_t>(b->width) * b->bytesPerPixel;
             k < static_cast<size_t>(b->rowLength) * b->bytesPerPixel; ++k)
            EXPECT_EQ(p[static_cast<size_t>(y) * b->rowLength * b->bytesPerPixel + k], 0) << y;
    FreeVLBitMap(b);
}

}  // namespace
