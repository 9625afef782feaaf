// Video and picture frames: the YUV converters, the overlay copies and the
// HAM decoder.
#include <gtest/gtest.h>

#include <array>

#include "pixel/byteorder.h"
#include "pixel/video.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

// The studio-range equations, written out again with 64-bit sums.
std::array<int, 3> Expected(int y, int u, int v) {
    auto clamp = [](int64_t x) { return static_cast<int>(x < 0 ? 0 : x > 255 ? 255 : x); };
    return {clamp((1904000LL * y + 2609823LL * v - 363703744LL) / 1635200),
            clamp((3827562LL * y - 1287801LL * u - 2672387LL * v + 447306710LL) / 3287200),
            clamp((952000LL * y + 1649289LL * u - 225932192LL) / 817600)};
}

// The bytes a colour has in memory in each format, from the layouts.
std::vector<uint8_t> Layout(vlPixelFormat f, int r, int g, int b) {
    auto be16 = [](uint32_t w) { return std::vector<uint8_t>{uint8_t(w >> 8), uint8_t(w)}; };
    auto le16 = [](uint32_t w) { return std::vector<uint8_t>{uint8_t(w), uint8_t(w >> 8)}; };
    const uint32_t r5 = r >> 3, g5 = g >> 3, g6 = g >> 2, b5 = b >> 3;
    switch (f) {
    case PIXFMT_RGB15: return be16(r5 << 10 | g5 << 5 | b5);
    case PIXFMT_BGR15: return be16(b5 << 10 | g5 << 5 | r5);
    case PIXFMT_RGB15PC: return le16(r5 << 10 | g5 << 5 | b5);
    case PIXFMT_BGR15PC: return le16(b5 << 10 | g5 << 5 | r5);
    case PIXFMT_RGB16: return be16(r5 << 11 | g6 << 5 | b5);
    case PIXFMT_BGR16: return be16(b5 << 11 | g6 << 5 | r5);
    case PIXFMT_RGB16PC: return le16(r5 << 11 | g6 << 5 | b5);
    case PIXFMT_BGR16PC: return le16(b5 << 11 | g6 << 5 | r5);
    case PIXFMT_RGB24: return {uint8_t(r), uint8_t(g), uint8_t(b)};
    case PIXFMT_BGR24: return {uint8_t(b), uint8_t(g), uint8_t(r)};
    case PIXFMT_ARGB32: return {0, uint8_t(r), uint8_t(g), uint8_t(b)};
    case PIXFMT_BGRA32: return {uint8_t(b), uint8_t(g), uint8_t(r), 0};
    case PIXFMT_RGBA32: return {uint8_t(r), uint8_t(g), uint8_t(b), 0};
    default: return {0, uint8_t(b), uint8_t(g), uint8_t(r)};  // ABGR32
    }
}

// A frame of three planes with spare bytes at the row ends.
struct Frame {
    int32_t width, height;
    std::vector<uint8_t> y, u, v;
    int32_t rowBytes[3];
    const uint8_t* planes[3];
    Frame(int32_t w, int32_t h, int32_t spareY = 0, int32_t spareC = 0) : width(w), height(h) {
        rowBytes[0] = w + spareY;
        rowBytes[1] = rowBytes[2] = (w + 1) / 2 + spareC;
        const int32_t ch = (h + 1) / 2;
        y = RandomBytes(static_cast<size_t>(rowBytes[0]) * h);
        u = RandomBytes(static_cast<size_t>(rowBytes[1]) * ch);
        v = RandomBytes(static_cast<size_t>(rowBytes[2]) * ch);
        planes[0] = y.data(), planes[1] = u.data(), planes[2] = v.data();
    }
    uint8_t& Y(int x, int row) { return y[static_cast<size_t>(row) * rowBytes[0] + x]; }
    uint8_t& U(int cx, int cy) { return u[static_cast<size_t>(cy) * rowBytes[1] + cx]; }
    uint8_t& V(int cx, int cy) { return v[static_cast<size_t>(cy) * rowBytes[2] + cx]; }
    vlYUVFrameParams Params(void* dst, int32_t dstRowLength, vlPixelFormat f, int32_t dw = 0, int32_t dh = 0) {
        vlYUVFrameParams p = {};
        p.planes = planes;
        p.rowBytes = rowBytes;
        p.dst = dst;
        p.srcWidth = width, p.srcHeight = height, p.dstWidth = dw, p.dstHeight = dh;
        p.dstRowLength = dstRowLength;
        p.format = f;
        p.bytesPerPixel = BytesPerPixel(f);
        return p;
    }
};

// The colour of a converted 32-bit BGRA pixel.
std::array<int, 3> BGRA(const uint8_t* p) { return {p[2], p[1], p[0]}; }

TEST(YUVTest, StudioRangeColoursAndClamping) {
    struct Case {
        int y, u, v;
        std::array<int, 3> rgb;
    } cases[] = {
        {16, 128, 128, {0, 0, 0}}, {235, 128, 128, {255, 255, 255}}, {81, 90, 240, {254, 0, 0}},
        // Raw results beyond 0 .. 255 clamp: red 481 and -222, green 432
        // and -171, blue 534 and -276.
        {255, 0, 255, {255, 225, 20}}, {0, 0, 0, {0, 136, 0}}, {255, 0, 0, {74, 255, 20}},
        {0, 255, 255, {184, 0, 238}}, {255, 255, 255, {255, 125, 255}},
    };
    for (const Case& c : cases) {
        Frame frame(2, 2);
        for (int i = 0; i < 4; ++i) frame.Y(i & 1, i >> 1) = static_cast<uint8_t>(c.y);
        frame.U(0, 0) = static_cast<uint8_t>(c.u), frame.V(0, 0) = static_cast<uint8_t>(c.v);
        EXPECT_EQ(Expected(c.y, c.u, c.v), c.rgb) << c.y << "," << c.u << "," << c.v;
        std::vector<uint8_t> out(16);
        const vlYUVFrameParams p = frame.Params(out.data(), 2, PIXFMT_BGRA32);
        YUVToPixels(&p);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(BGRA(&out[4 * i]), c.rgb) << c.y << "," << c.u << "," << c.v;
    }
}

// All 2^24 (Y, U, V) triples, on every path: a 4096 x 4096 frame whose
// 2 x 2 blocks run through every (U, V) 64 times with four new Y values
// each time.
TEST(YUVTest, EveryTripleOnEveryPath) {
    constexpr int32_t kSide = 4096;
    Frame frame(kSide, kSide);
    for (int32_t row = 0; row < kSide; ++row)
        for (int32_t x = 0; x < kSide; ++x)
            frame.Y(x, row) = static_cast<uint8_t>((((x >> 9) * 8 + (row >> 9)) * 4 + (row & 1) * 2 + (x & 1)) & 0xFF);
    for (int32_t cy = 0; cy < kSide / 2; ++cy)
        for (int32_t cx = 0; cx < kSide / 2; ++cx) {
            frame.U(cx, cy) = static_cast<uint8_t>(cx);
            frame.V(cx, cy) = static_cast<uint8_t>(cy);
        }
    std::vector<std::array<uint8_t, 3>> table(size_t{1} << 24);
    for (int y = 0; y < 256; ++y)
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v) {
                const auto e = Expected(y, u, v);
                table[(size_t(y) << 16) | (u << 8) | v] = {uint8_t(e[0]), uint8_t(e[1]), uint8_t(e[2])};
            }
    PathGuard guard;
    std::vector<uint8_t> out(size_t{kSide} * kSide * 4);
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, vlPixelPath::Avx2}) {
        PixelSetPath(path);
        if (PixelGetPath() != path) continue;
        const vlYUVFrameParams p = frame.Params(out.data(), kSide, PIXFMT_BGRA32);
        YUVToPixels(&p);
        int wrong = 0;
        for (int32_t row = 0; row < kSide && wrong < 5; ++row)
            for (int32_t x = 0; x < kSide && wrong < 5; ++x) {
                const size_t key =
                    (size_t(frame.Y(x, row)) << 16) | (frame.U(x / 2, row / 2) << 8) | frame.V(x / 2, row / 2);
                const uint8_t* px = &out[(size_t(row) * kSide + x) * 4];
                const auto& e = table[key];
                if (px[2] != e[0] || px[1] != e[1] || px[0] != e[2] || px[3] != 0) {
                    ADD_FAILURE() << "path " << int(path) << " Y,U,V " << (key >> 16) << ","
                                  << ((key >> 8) & 255) << "," << (key & 255);
                    ++wrong;
                }
            }
    }
}

TEST(YUVTest, EveryFormatsBytesAndMismatchedSizes) {
    const int Y = 120, U = 60, V = 200;
    const auto rgb = Expected(Y, U, V);
    for (vlPixelFormat f : kAllFormats) {
        const int bpp = BytesPerPixel(f);
        for (int path : {0, 2}) {
            PathGuard guard;
            PixelSetPath(static_cast<vlPixelPath>(path));
            // Wide enough for the vector rows.
            Frame frame(34, 2);
            std::fill(frame.y.begin(), frame.y.end(), Y);
            std::fill(frame.u.begin(), frame.u.end(), U);
            std::fill(frame.v.begin(), frame.v.end(), V);
            std::vector<uint8_t> out(34 * 2 * 4 + 4, 0xEE);
            const vlYUVFrameParams p = frame.Params(out.data(), 34, f);
            YUVToPixels(&p);
            const auto want = Layout(f, rgb[0], rgb[1], rgb[2]);
            for (int i = 0; i < 68; ++i)
                ASSERT_EQ(std::vector<uint8_t>(out.begin() + bpp * i, out.begin() + bpp * (i + 1)), want)
                    << FormatName(f) << " pixel " << i;
            EXPECT_EQ(out[68 * bpp], 0xEE) << FormatName(f);
        }
        // A format that does not match the bytes per pixel writes nothing.
        Frame frame(4, 2);
        std::vector<uint8_t> out(64, 0xEE);
        for (int32_t bpp : {1, 2, 3, 4, 5}) {
            if (bpp == BytesPerPixel(f)) continue;
            vlYUVFrameParams p = frame.Params(out.data(), 4, f, 4, 2);
            p.bytesPerPixel = bpp;
            YUVToPixels(&p);
            YUVToPixelsScaled(&p);
        }
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE)) << FormatName(f);
    }
    Frame frame(4, 2);
    std::vector<uint8_t> out(64, 0xEE);
    vlYUVFrameParams p = frame.Params(out.data(), 4, static_cast<vlPixelFormat>(14), 4, 2);
    p.bytesPerPixel = 4;
    YUVToPixels(&p);
    YUVToPixelsScaled(&p);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
}

TEST(YUVTest, LastRowOfAnEvenFrameReadsTheLastChromaRow) {
    Frame frame(6, 4);
    std::fill(frame.y.begin(), frame.y.end(), 128);
    std::fill(frame.u.begin(), frame.u.end(), 128);
    std::fill(frame.v.begin(), frame.v.end(), 128);
    for (int cx = 0; cx < 3; ++cx) frame.V(cx, 1) = 240;  // chroma row 1 = height / 2 - 1
    const auto grey = Expected(128, 128, 128), reddish = Expected(128, 128, 240);
    for (bool scaled : {false, true}) {
        std::vector<uint8_t> out(6 * 4 * 4);
        const vlYUVFrameParams p = frame.Params(out.data(), 6, PIXFMT_BGRA32, 6, 4);
        scaled ? YUVToPixelsScaled(&p) : YUVToPixels(&p);
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(BGRA(&out[(row * 6 + 5) * 4]), row < 2 ? grey : reddish) << "row " << row << " scaled " << scaled;
    }
}

TEST(YUVTest, ScaledDoublingRepeatsTwoByTwoBlocks) {
    Frame frame(320, 240);
    std::vector<uint8_t> small(320 * 240 * 4), large(640 * 480 * 4);
    vlYUVFrameParams p = frame.Params(small.data(), 320, PIXFMT_BGRA32);
    YUVToPixels(&p);
    p = frame.Params(large.data(), 640, PIXFMT_BGRA32, 640, 480);
    YUVToPixelsScaled(&p);
    for (int row = 0; row < 480; ++row)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(std::memcmp(&large[(row * 640 + x) * 4], &small[((row / 2) * 320 + x / 2) * 4], 4), 0)
                << x << "," << row;
}

TEST(YUVTest, ScaledRowsHeldInsideTheFrame) {
    // One row stretched to 8194: the single-precision row sum reaches 1
    // before the last rows. The planes hold exactly one row, so a read past
    // it would be caught.
    Frame frame(3, 1);
    std::vector<uint8_t> out(size_t{8194} * 5 * 4);
    const vlYUVFrameParams p = frame.Params(out.data(), 5, PIXFMT_BGRA32, 5, 8194);
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Avx2}) {
        PathGuard guard;
        PixelSetPath(path);
        YUVToPixelsScaled(&p);
        for (int row = 1; row < 8194; ++row) ASSERT_EQ(std::memcmp(&out[row * 20], &out[0], 20), 0) << row;
    }
}

// Fast paths against the scalar one on random frames of odd sizes, spare
// row bytes and destination row lengths, both converters, every format.
TEST(YUVTest, FastPathsEqualScalar) {
    for (vlPixelFormat f : kAllFormats) {
        const int bpp = BytesPerPixel(f);
        for (int round = 0; round < 6; ++round) {
            Frame frame(Rand(1, 70), Rand(1, 9), Rand(0, 5), Rand(0, 3));
            const int32_t rowLength = frame.width + Rand(0, 5);
            Image out(bpp, rowLength, frame.height);
            ExpectPathsAgree(out.bytes, [&] {
                const vlYUVFrameParams p = frame.Params(out.data(), rowLength, f);
                YUVToPixels(&p);
            }, FormatName(f));
            for (int32_t dw : {Rand(1, 40), Rand(40, 700)}) {
                const int32_t dh = Rand(1, 12), dRow = dw + Rand(0, 5);
                Image scaled(bpp, dRow, dh);
                ExpectPathsAgree(scaled.bytes, [&] {
                    const vlYUVFrameParams p = frame.Params(scaled.data(), dRow, f, dw, dh);
                    YUVToPixelsScaled(&p);
                }, FormatName(f));
            }
        }
    }
}

TEST(YUVTest, OverlayCopies) {
    // Both roads of CopyYUV420Planes: a frame with the overlay's row sizes
    // (one block per plane) and one with other row sizes (row pairs).
    for (bool blocks : {true, false}) {
        const int32_t w = 11, h = 7, P = 14;
        Frame frame(w, h, blocks ? P - w : 5, blocks ? P / 2 - (w + 1) / 2 : 2);
        ASSERT_EQ(frame.rowBytes[0] == P && frame.rowBytes[1] == P / 2, blocks);
        std::vector<uint8_t> overlay(size_t(P) * h + size_t(P / 2) * (h / 2) * 2 + 8, 0xEE);
        CopyYUV420Planes(overlay.data(), 2 * P, frame.planes, frame.rowBytes, w, h);
        std::vector<uint8_t> want(overlay.size(), 0xEE);
        const int yBytes = blocks ? P : w & ~1, cBytes = blocks ? P / 2 : w / 2;
        for (int row = 0; row < (h & ~1); ++row)
            std::memcpy(&want[row * P], &frame.y[row * frame.rowBytes[0]], yBytes);
        for (int c = 0; c < h / 2; ++c) {
            std::memcpy(&want[P * h + c * (P / 2)], &frame.u[c * frame.rowBytes[1]], cBytes);
            std::memcpy(&want[P * h + (P / 2) * (h / 2) + c * (P / 2)], &frame.v[c * frame.rowBytes[2]], cBytes);
        }
        EXPECT_EQ(overlay, want) << (blocks ? "blocks" : "rows");
    }
    // Rows of the overlay's Y size but narrower chroma rows go row by row:
    // a block copy would take the chroma at the wrong row size.
    {
        Frame frame(8, 4, 0, 0);  // Y rows 8 = P, chroma rows 4 = P / 2
        frame.rowBytes[1] = frame.rowBytes[2] = 3;  // narrower than P / 2 (the frame is 6 wide as chroma sees it)
        std::vector<uint8_t> overlay(8 * 4 + 4 * 2 * 2, 0xEE);
        CopyYUV420Planes(overlay.data(), 16, frame.planes, frame.rowBytes, 6, 4);
        EXPECT_EQ(overlay[8 * 4 + 4], frame.u[3]);  // U row 1 starts at byte 3 of the plane
    }

    const int32_t w = 9, h = 5, rowBytes = 23;
    const auto src = RandomBytes(size_t(w) * 2 * h);
    std::vector<uint8_t> overlay(size_t(rowBytes) * h, 0xEE), want(overlay);
    for (int row = 0; row < h; ++row) std::memcpy(&want[row * rowBytes], &src[row * w * 2], w * 2);
    CopyYUVPackedRows(overlay.data(), rowBytes, src.data(), w, h);
    EXPECT_EQ(overlay, want);
}

TEST(HAMTest, Decoding) {
    std::array<uint32_t, 256> palette{};
    for (int i = 0; i < 256; ++i) palette[i] = 0x010203u * static_cast<uint32_t>(i) ^ 0x5A3C1Fu;
    // One row of the bytes, or rows of width pixels rowBytes apart.
    auto decode = [&](const std::vector<uint8_t>& src, int mode, int32_t width = 0, int32_t rows = 1,
                      int32_t rowBytes = 0) {
        if (!width) width = rowBytes = static_cast<int32_t>(src.size());
        std::vector<uint32_t> out(size_t(width) * rows, 0xDEADBEEF);
        DecodeHAM(src.data(), out.data(), palette.data(), width, rows, rowBytes, mode);
        return out;
    };
    using Words = std::vector<uint32_t>;

    // HAM6: 0x2F after entry 0 = black sets red to 15 x 17.
    palette[0] = 0;
    EXPECT_EQ(decode({0x2F}, 6), Words{0xFF0000});
    // Entries are cut to four bits a channel and widened; then blue, red and
    // green in turn; each word the colour after its pixel.
    palette[0] = 0x12AB3C, palette[5] = 0x9F8E7D;
    EXPECT_EQ(decode({0x14, 0x05, 0x1A, 0x21, 0x3F}, 6), (Words{0x11AA44, 0x998877, 0x9988AA, 0x1188AA, 0x11FFAA}));

    // HAM8: 0x7F after (1, 2, 3) sets blue to (63 << 2) | 3, keeps red and
    // green and clears alpha; entries are taken unchanged.
    palette[0] = 0xFF010203;
    EXPECT_EQ(decode({0x7F}, 8), Words{0x000102FF});
    EXPECT_EQ(decode({0x00}, 8), Words{0xFF010203});
    EXPECT_EQ(decode({0x81, 0xC2, 0x05}, 8), (Words{0x00050203, 0x00050A03, palette[5]}));

    // The running colour starts again on every row; rows are rowBytes apart.
    palette[0] = 0;
    EXPECT_EQ(decode({0x2F, 0x1F, 0x99, 0x3F, 0x00, 0x99}, 6, 2, 2, 3), (Words{0xFF0000, 0xFF00FF, 0x00FF00, 0}));

    // Other modes look the bytes up.
    for (int mode : {0, 1, 7}) EXPECT_EQ(decode({0x00, 0x7F, 0xFF}, mode), (Words{0, palette[0x7F], palette[0xFF]}));
}

}  // namespace
