// Mask and alpha plane operations.
#include <gtest/gtest.h>

#include "pixel/byteorder.h"
#include "pixel/plane.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

// The leftmost column is the high bit of its byte, so column 10 is tested with 0x20 in byte 1 of
// its row.
bool Bit(const std::vector<uint8_t>& plane, int32_t bpr, int32_t x, int32_t y) {
    return (plane[static_cast<size_t>(y) * bpr + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

TEST(PlaneOps, InvertFillAndScale) {
    auto plane = RandomBytes(4 * 3);
    const auto before = plane;
    InvertPlane(plane.data(), 3, 4);
    for (size_t i = 0; i < plane.size(); ++i) EXPECT_EQ(plane[i], static_cast<uint8_t>(~before[i]));
    InvertPlane(plane.data(), 3, 4);
    EXPECT_EQ(plane, before);

    std::vector<uint8_t> a(8 * 4, 7);
    // The rectangle starts at column 2, row 1 and is 5 wide and 2 high in rows of 8 bytes. It
    // therefore covers columns 2 to 6 of rows 1 and 2, and the 7s around it must survive.
    FillAlphaRect(a.data(), 2, 1, 5, 2, 8, 0x1C8);  // low byte C8
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(a[8 * y + x], (x >= 2 && x < 7 && y >= 1 && y < 3) ? 0xC8 : 7) << x << "," << y;

    std::vector<uint8_t> src(256), dst(256, 1);
    for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(i);
    ScaleAlphaBytes(src.data(), dst.data(), 128, 64, 4);
    // The division truncates: 1 becomes 0, 3 becomes 1, 200 becomes 100 and 255 becomes 128. A
    // factor of 255 gives back each byte unchanged, as the next call checks.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(dst[i], i * 128 / 255) << i;
    ScaleAlphaBytes(src.data(), dst.data(), 255, 64, 4);
    EXPECT_EQ(dst, src);
}

// Every factor of 0 to 255 (and some beyond) over every byte value, in
// place and apart, on lengths that leave a tail: every path gives the
// scalar bytes.
TEST(PlaneOps, ScaleAlphaPathsAgree) {
    std::vector<uint8_t> all(256 * 3 + 5);
    // Multiplying by the odd number 7 makes each run of 256 bytes contain all byte values, and i /
    // 256 shifts the sequence from run to run. The total of 773 bytes is the row length passed
    // below.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + i / 256);
    for (int32_t factor = -2; factor <= 260; ++factor) {
        std::vector<uint8_t> dst(all.size(), 0xCC), inPlace = all;
        ExpectPathsAgree(dst, [&] { ScaleAlphaBytes(all.data(), dst.data(), factor, 773, 1); }, "apart");
        ExpectPathsAgree(inPlace, [&] { ScaleAlphaBytes(inPlace.data(), inPlace.data(), factor, 773, 1); }, "in place");
        // Equality also shows that the in-place bytes were scaled just once per result, since a
        // second pass with a factor such as 128 would shrink them again.
        ASSERT_EQ(dst, inPlace) << factor;
        if (HasFailure()) return;
    }
}

TEST(PlaneOps, ExpandMaskToAlpha) {
    // Mask bits read from column 5 on: 0x04 of byte 0 first.
    const uint8_t mask[2 * 2] = {0x05, 0x80, 0x00, 0x00};
    std::vector<uint8_t> a(8 * 2, 9);
    // Five columns from mask column 5 go to plane column 1, so plane column = mask column - 4.
    // Clear bits leave the 9s alone, which is why row 1 does not change, and the value 0x3FF is
    // stored as its low byte 0xFF.
    vlExpandMaskParams p = {mask, 5, 0, 2, a.data(), 1, 0, 8, 5, 2, 0x3FF};
    ExpandMaskToAlpha(&p);
    // Columns 5, 7, 8 are set: plane bytes 1, 3, 4 of row 0.
    const std::vector<uint8_t> want = {9, 0xFF, 9, 0xFF, 0xFF, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(a, want);
}

TEST(PlaneOps, ThresholdOneBitWithoutSource) {
    const int32_t w = 21, h = 3, bpr = 4;
    std::vector<uint8_t> map = RandomBytes(static_cast<size_t>(w) * h);
    // A map byte is shown when it is below the threshold. None is below 0 and all are below 256,
    // so the result does not depend on the random map, and invert swaps the two outcomes. Without
    // a source, a shown bit is set.
    for (auto [threshold, invert, allSet] : {std::tuple{0, 0, false}, std::tuple{256, 0, true},
                                             std::tuple{0, 1, true}, std::tuple{256, 1, false}}) {
        std::vector<uint8_t> dst = RandomBytes(static_cast<size_t>(bpr) * h);
        const auto before = dst;
        vlThresholdParams p = {nullptr, dst.data(), w, h, 0, bpr, map.data(), 0, invert};
        ThresholdAlpha(&p, threshold);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) ASSERT_EQ(Bit(dst, bpr, x, y), allSet) << threshold << " " << invert;
            // A row of 4 bytes holds 32 bits but the picture has 21 columns, so bits 21 to 31
            // share bytes with the picture or follow it and must keep their old values.
            for (int x = w; x < 32; ++x) ASSERT_EQ(Bit(dst, bpr, x, y), Bit(before, bpr, x, y));  // beyond the width
        }
    }
}

TEST(PlaneOps, ThresholdRevealsByMapOrder) {
    const int32_t w = 9, h = 2;
    std::vector<uint8_t> map(static_cast<size_t>(w) * h);
    // The 18 map values run from 0 to 221 without wrapping. At threshold 100 the first eight (up
    // to 91) are shown; column 8 of row 0 (104) and all of row 1 are hidden, or the reverse with
    // invert.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 13);
    // 8-bit: shown bytes take the source, hidden ones 0.
    std::vector<uint8_t> src = RandomBytes(12 * h), dst(12 * h, 0xEE);
    for (int invert : {0, 1}) {
        // Source and destination rows are 12 bytes apart, but the map has no gaps: its rows are w
        // bytes apart, here 9.
        vlThresholdParams p = {src.data(), dst.data(), w, h, 12, 12, map.data(), 1, invert};
        ThresholdAlpha(&p, 100);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool shown = (map[static_cast<size_t>(y) * w + x] < 100) != (invert != 0);
                ASSERT_EQ(dst[12 * y + x], shown ? src[12 * y + x] : 0);
            }
    }
    // 1-bit with a source: shown bits copy the source.
    std::vector<uint8_t> bsrc = RandomBytes(2 * h), bdst(2 * h, 0);
    // Nine columns need a second byte in each row, so the last column checks the step into a new
    // byte. A hidden bit or a clear source bit both give 0.
    vlThresholdParams q = {bsrc.data(), bdst.data(), w, h, 2, 2, map.data(), 0, 0};
    ThresholdAlpha(&q, 100);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(Bit(bdst, 2, x, y), map[static_cast<size_t>(y) * w + x] < 100 && Bit(bsrc, 2, x, y));
}

// The threshold's vector rows (32 pixels at a time) give the scalar bytes
// for every mode, at the ends of the threshold range and between, on rows
// of every length; the bits past the width stay.
TEST(PlaneOps, ThresholdPathsAgree) {
    for (int round = 0; round < 200; ++round) {
        const int32_t w = Rand(1, 150), h = Rand(1, 4);
        const int byteMode = Rand(0, 1), invert = Rand(0, 1);
        // Byte mode is run only with a source. In 1-bit mode about half the rounds pass none,
        // which covers the case where shown bits are simply set.
        const bool withSource = byteMode || Rand(0, 1);
        const int32_t thresholds[] = {-5, 0, 1, 100, 255, 256, 300, Rand(0, 256)};
        const int32_t threshold = thresholds[round % 8];
        const int32_t bpr = byteMode ? w + Rand(0, 3) : (w + 7) / 8 + Rand(0, 2);
        std::vector<uint8_t> map = RandomBytes(static_cast<size_t>(w) * h);
        std::vector<uint8_t> src = byteMode ? RandomPlane(static_cast<size_t>(bpr) * h)
                                            : RandomMask(static_cast<size_t>(bpr) * h);
        std::vector<uint8_t> dst = RandomBytes(static_cast<size_t>(bpr) * h);
        vlThresholdParams p = {withSource ? src.data() : nullptr, dst.data(), w, h, bpr, bpr, map.data(), byteMode,
                               invert};
        ExpectPathsAgree(dst, [&] { ThresholdAlpha(&p, threshold); }, "ThresholdAlpha");
    }
}

// The reveal of whole pixels takes each pixel from the shown or the hidden
// picture by the map, whatever the destination held, on every path: pixel
// sizes 1 to 4, rows of every length starting at odd places, gaps between
// rows, the ends of the threshold range, maps with long runs of one value
// (whole groups shown or hidden), and the destination being the hidden
// picture itself.
TEST(PlaneOps, ThresholdSelectPicksEachPixel) {
    for (int round = 0; round < 240; ++round) {
        // The pixel size changes each round and the threshold every fourth, so 32 rounds pair each
        // size with each of the eight threshold slots. The in-place choice follows a period of 3
        // and the long-run maps a period of 5, so they mix with these pairs.
        const int32_t bpp = 1 + round % 4, w = Rand(1, 90), h = Rand(1, 4);
        const int32_t thresholds[] = {-5, 0, 1, 128, 255, 256, 300, Rand(0, 256)};
        const int32_t threshold = thresholds[(round / 4) % 8], invert = Rand(0, 1);
        const bool inPlace = round % 3 == 0;
        // Rows of w pixels starting 0 to 3 pixels into rows with a gap.
        const ptrdiff_t bpr = ptrdiff_t{w + Rand(0, 5)} * bpp + Rand(0, 3);
        const ptrdiff_t off = ptrdiff_t{Rand(0, 3)} * bpp + Rand(0, 1);
        // One more row's worth of bytes follows the last pixel row. These bytes, the gaps and the
        // first off bytes are all compared with their old values below, so a write outside the
        // picture is noticed.
        const size_t size = size_t(bpr * h + off + w * bpp);
        std::vector<uint8_t> map = RandomBytes(size_t(w) * h);
        // Runs of 40 equal bytes: 0, 97, 194, then 291 wrapped to 35.
        if (round % 5 == 0)
            for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t(i / 40 * 97);
        const std::vector<uint8_t> shown = RandomBytes(size), hidden = RandomBytes(size);
        // In place, dst is a copy of hidden. The separate hidden vector keeps the original bytes
        // for the comparison, even though the call overwrites the picture it reads from.
        std::vector<uint8_t> dst = inPlace ? hidden : RandomBytes(size);
        const std::vector<uint8_t> before = dst;
        vlThresholdSelectParams p = {map.data(), shown.data() + off, hidden.data() + off, nullptr,
                                     bpr, bpr, bpr, w, h, bpp, invert};
        // The pointers are taken from dst again at each run, so they stay right even if the vector
        // got new storage between runs.
        const auto run = [&] {
            p.dst = dst.data() + off;
            if (inPlace) p.hidden = p.dst;
            ThresholdSelect(&p, threshold);
        };
        ExpectPathsAgree(dst, run, "ThresholdSelect");
        for (size_t i = 0; i < size; ++i) {
            // Turns a byte index back into a pixel position. Bytes before off give a negative
            // position and gap bytes give x >= w, so both count as outside. The map is looked up
            // only when inside is true, because its index would be out of range otherwise.
            const ptrdiff_t at = ptrdiff_t(i) - off, y = at / bpr, x = (at - y * bpr) / bpp;
            const bool inside = at >= 0 && y < h && x < w;
            const bool show = inside && (map[size_t(y * w + x)] < threshold) != (invert != 0);
            ASSERT_EQ(dst[i], !inside ? before[i] : show ? shown[i] : hidden[i])
                << "byte " << i << " bpp " << bpp << " w " << w << " threshold " << threshold;
        }
    }
}

TEST(PlaneOps, AndMaskPlanes) {
    const int32_t w = 37, h = 3;
    const int32_t clipBpr = 8, bitBpr = 8, byteBpr = 48;
    for (int round = 0; round < 50; ++round) {
        const bool allOnes = round == 0;
        std::vector<uint8_t> clip = allOnes ? std::vector<uint8_t>(clipBpr * 6, 0xFF) : RandomMask(clipBpr * 6);
        // x and y are never less than the clip origin ox, oy, so the clip offset is 0 to 9 columns
        // and 0 to 2 rows. The furthest clip bit read is column 45 of row 4, within the 64 x 6
        // bits allocated.
        const int32_t ox = Rand(0, 4), oy = Rand(0, 1), x = ox + Rand(0, 9), y = oy + Rand(0, 2);
        const int32_t dx = Rand(0, 7), dy = Rand(0, 1);
        // 1-bit mode, with and without a second mask.
        for (bool withSecond : {true, false}) {
            std::vector<uint8_t> second = RandomMask(bitBpr * 5), dst = RandomBytes(bitBpr * 5);
            const auto before = dst;
            vlMaskAndParams p = {clip.data(), dst.data(), withSecond ? second.data() : nullptr,
                                 ox, oy, dx, dy, x, y, w, h, nullptr, 0, bitBpr, clipBpr, 0};
            AndMaskPlanes(&p);
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 64; ++c) {
                    const bool inside = r >= dy && r < dy + h && c >= dx && c < dx + w;
                    bool want = Bit(before, bitBpr, c, r);
                    if (inside) {
                        // The clip is read relative to its origin, but the second mask at the
                        // destination's own position. With ox 2, x 5 and dx 1, destination column
                        // 4 takes clip column 3 + 3 = 6 and second-mask column 4. The old
                        // destination bit plays no part inside the rectangle.
                        want = Bit(clip, clipBpr, x - ox + (c - dx), y - oy + (r - dy)) &&
                               (!withSecond || Bit(second, bitBpr, c, r));
                        // With a clip of all ones the result must be the second mask itself, or
                        // all set without one. This checks the expectation independently of the
                        // clip offsets.
                        if (allOnes) {
                            EXPECT_EQ(want, withSecond ? Bit(second, bitBpr, c, r) : true);
                        }
                    }
                    ASSERT_EQ(Bit(dst, bitBpr, c, r), want) << c << "," << r;
                }
        }
        // Byte mode.
        std::vector<uint8_t> bsrc = RandomBytes(byteBpr * 5), bdst = RandomBytes(byteBpr * 5);
        const auto before = bdst;
        // Byte mode passes a byte source where the 1-bit calls pass null. A set clip bit copies
        // the source byte from the destination's position and a clear one writes 0.
        vlMaskAndParams p = {clip.data(), bdst.data(), nullptr, ox, oy, dx, dy, x, y, w, h,
                             bsrc.data(), byteBpr, 0, clipBpr, byteBpr};
        AndMaskPlanes(&p);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < byteBpr; ++c) {
                const size_t at = static_cast<size_t>(r) * byteBpr + c;
                const bool inside = r >= dy && r < dy + h && c >= dx && c < dx + w;
                const uint8_t want = !inside ? before[at]
                                     : Bit(clip, clipBpr, x - ox + (c - dx), y - oy + (r - dy)) ? bsrc[at]
                                                                                                : 0;
                ASSERT_EQ(bdst[at], want);
            }
    }
}

TEST(PlaneOps, MergeModes) {
    struct Case {
        int mode;
        uint8_t s, d, value, want;
    };
    // Modes 1, 3 and 6 act where s is not 0, writing s, 255 or the value. Mode 4 writes the value
    // scaled by s, so 128 * 100 / 255 gives 50, and keeps d where s is 0. Mode 5 writes 255 - s
    // where both bytes are nonzero. Mode 7 writes s where d is not 0, and mode 8 writes only an s
    // of 255. Modes 9 and -1 copy like mode 0.
    const Case cases[] = {
        {0, 0, 200, 9, 0},     {0, 7, 200, 9, 7},       {1, 0, 200, 9, 200},   {1, 7, 200, 9, 7},
        {2, 0, 200, 9, 200},   {2, 55, 200, 9, 200},    {3, 0, 200, 9, 200},   {3, 1, 200, 9, 255},
        {4, 255, 9, 128, 128}, {4, 0, 9, 128, 9},       {4, 100, 9, 128, 50},  {5, 55, 0, 9, 0},
        {5, 55, 1, 9, 200},    {5, 0, 1, 9, 1},         {6, 3, 1, 0x77, 0x77}, {6, 0, 1, 0x77, 1},
        {7, 0, 255, 9, 0},     {7, 44, 0, 9, 0},        {7, 44, 3, 9, 44},     {8, 254, 3, 9, 3},
        {8, 255, 3, 9, 255},   {9, 5, 200, 9, 5},       {-1, 0, 200, 9, 0},
    };
    for (const Case& c : cases) {
        // The case sits at column 2 of row 1 in both planes; the rest stays.
        std::vector<uint8_t> src(8 * 3, 0x11), dst(8 * 3, 0x22);
        // The source byte sits one column to the right of its target, so swapped offsets would
        // pick up the 0x11 background instead.
        src[8 + 3] = c.s;
        dst[8 + 2] = c.d;
        vlMergeAlphaParams p = {src.data(), 3, 1, dst.data(), 2, 1, 1, 1, 8, 8, c.mode, c.value};
        MergeAlphaPlanes(&p);
        EXPECT_EQ(dst[8 + 2], c.want) << "mode " << c.mode << " s " << int{c.s} << " d " << int{c.d};
        // With the one merged byte put back, the whole plane must equal its fill, so a write
        // anywhere else fails.
        dst[8 + 2] = 0x22;
        EXPECT_EQ(dst, std::vector<uint8_t>(8 * 3, 0x22));
    }
}

TEST(PlaneOps, AlphaToMaskModes) {
    // Alpha bytes 255, 0, 128 at columns 0 to 2 onto mask bits at 3 to 5.
    const uint8_t alpha[4] = {255, 0, 128, 255};
    struct Case {
        int mode;
        uint8_t maskIn, maskOut;  // bits of columns 0..7
    };
    // Only alpha 255 counts as opaque; 128 acts like 0. Columns 3 to 5 are bits 0x10, 0x08 and
    // 0x04, so modes 0 and 2 turn 0x0C into 0x10, mode 1 writes the inverse, mode 3 flips the
    // opaque bit and mode 5 only sets it. Mode 4 leaves the mask as it was.
    const Case cases[] = {
        {0, 0x0C, 0x10}, {2, 0x0C, 0x10}, {0, 0xFF, 0xF3}, {1, 0x00, 0x0C}, {1, 0xFF, 0xEF},
        {3, 0x1C, 0x0C}, {3, 0x00, 0x10}, {4, 0x5A, 0x5A}, {5, 0x00, 0x10}, {5, 0x0C, 0x1C},
        {6, 0x00, 0x00}, {-1, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        uint8_t mask[2] = {c.maskIn, 0x33};
        // Alpha column and row, mask column and row, then width and height. The fourth alpha byte,
        // also 255, lies past the width and must not reach mask bit 0x02.
        const int32_t rect[6] = {0, 0, 3, 0, 3, 1};
        AlphaToMask(alpha, mask, 4, 2, c.mode, rect);
        EXPECT_EQ(mask[0], c.maskOut) << "mode " << c.mode;
        EXPECT_EQ(mask[1], 0x33);
    }
    // Mode 3 twice restores the mask.
    auto plane = RandomPlane(40 * 4);
    plane[1] = 255;  // at least one opaque byte inside the rectangle, whatever the random runs
    auto mask = RandomBytes(6 * 4);
    const auto before = mask;
    // The mask side starts at the last bit of a byte and ends at column 43, so both ends of each
    // row share a byte with bits that must stay.
    const int32_t rect[6] = {1, 0, 7, 1, 37, 3};
    AlphaToMask(plane.data(), mask.data(), 40, 6, 3, rect);
    EXPECT_NE(mask, before);
    AlphaToMask(plane.data(), mask.data(), 40, 6, 3, rect);
    EXPECT_EQ(mask, before);
}

// Columns of the widest bitmap reach bytes far beyond 16 bits of offset.
TEST(PlaneOps, WidestPlanes) {
    const int32_t w = 65536, maskBpr = w / 8;
    std::vector<uint8_t> alpha(static_cast<size_t>(w) * 2, 0), mask(static_cast<size_t>(maskBpr) * 2, 0);
    // The only opaque pixel is the last column of row 1, at offset 131071. An offset cut to 16
    // bits would land in the wrong row or byte, and the count of zero bytes below would catch a
    // stray write.
    alpha[w + w - 1] = 255;
    const int32_t rect[6] = {0, 0, 0, 0, w, 2};
    AlphaToMask(alpha.data(), mask.data(), w, maskBpr, 0, rect);
    EXPECT_EQ(mask.back(), 0x01);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), static_cast<long>(mask.size()) - 1);
    std::vector<uint8_t> plane(static_cast<size_t>(w) * 2, 0);
    vlExpandMaskParams p = {mask.data(), 0, 0, maskBpr, plane.data(), 0, 0, w, w, 2, 77};
    ExpandMaskToAlpha(&p);
    EXPECT_EQ(plane.back(), 77);
    // A rectangle one column wide and two rows high at the right edge replaces the 77 just
    // expanded there.
    FillAlphaRect(plane.data(), w - 1, 0, 1, 2, w, 5);
    EXPECT_EQ(plane[w - 1], 5);
    EXPECT_EQ(plane.back(), 5);
}

// ---------------------------------------------------------------------------
// Key masks

TEST(KeyMasks, BitmapMaskInEveryFormat) {
    FakePlatform platform;
    const uint32_t key = 0x4080C0;
    for (vlPixelFormat f : kAllFormats) {
        const int bpp = BytesPerPixel(f);
        // Rows hold 24 pixels but the bitmap is 19 wide, so columns 19 to 23 contain pixels that
        // must not show up in the mask.
        FakeBitmap bm(f, bpp, 19, 3, 24);
        const uint8_t keyRGB[3] = {0x40, 0x80, 0xC0};
        std::vector<bool> isKey;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool k = Rand(0, 2) == 0;
                uint8_t rgb[3] = {keyRGB[0], keyRGB[1], keyRGB[2]};
                if (!k) rgb[Rand(0, 2)] ^= 0x80;  // differs in a bit every format keeps
                PutPixelRGB(bm.At(x, y), f, rgb);
                // The alpha byte never counts.
                if (bpp == 4) bm.At(x, y)[(f == PIXFMT_ARGB32 || f == PIXFMT_ABGR32) ? 0 : 3] = Rand(0, 1) ? 0xFF : 0;
                isKey.push_back(k);
            }
        vlPlane* plane = MakeKeyMaskBitmap(bm.AsBitMap(), 19, 3, key);
        ASSERT_NE(plane, nullptr);
        auto* fp = reinterpret_cast<FakePlane*>(plane);
        EXPECT_EQ(fp->bytesPerRow, 4);  // covers the row length 24
        // A mask row of 4 bytes has 32 bits, all of them checked. A set bit means a pixel that is
        // not the key, and bits 19 to 31 must be clear whatever the pixels there are.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(Bit(fp->memory, 4, x, y), x < 19 && !isKey[static_cast<size_t>(y) * 24 + x])
                    << FormatName(f) << " " << x << "," << y;
        EXPECT_EQ(bm.locks, 1);
        EXPECT_EQ(bm.unlocks, 1);
    }
}

TEST(KeyMasks, BitmapFailures) {
    FakePlatform platform;
    FakeBitmap locked(PIXFMT_ARGB32, 4, 4, 2, 4);
    locked.lockFails = true;
    EXPECT_EQ(MakeKeyMaskBitmap(locked.AsBitMap(), 4, 2, 0), nullptr);
    EXPECT_TRUE(platform.planes.empty());

    FakeBitmap bm(PIXFMT_ARGB32, 4, 4, 2, 4);
    // Making the plane fails although the bitmap can be locked. The call must return null and
    // still release its lock, which the unlock count shows.
    platform.failPlanes = true;
    EXPECT_EQ(MakeKeyMaskBitmap(bm.AsBitMap(), 4, 2, 0), nullptr);
    EXPECT_EQ(bm.unlocks, 1);
    platform.failPlanes = false;

    FakeBitmap odd(PIXFMT_ARGB32, 1, 4, 2, 4);  // one byte per pixel: no kernel
    vlPlane* plane = MakeKeyMaskBitmap(odd.AsBitMap(), 4, 2, 0x123456);
    ASSERT_NE(plane, nullptr);
    // With no kernel for this pixel size, the caller still gets a plane, with all its bits clear.
    const auto& mem = reinterpret_cast<FakePlane*>(plane)->memory;
    EXPECT_EQ(std::count(mem.begin(), mem.end(), 0), static_cast<long>(mem.size()));
    EXPECT_EQ(odd.unlocks, 1);
}

TEST(KeyMasks, KernelsCompareTheWholeValue) {
    // 24 bits: the three bytes, first byte high; 16 bits: the key's low half.
    const uint8_t px24[6] = {0x11, 0x22, 0x33, 0x33, 0x22, 0x11};
    // The mask starts full here and empty in the two cases below, so the test sees both a key
    // pixel clearing its bit and another pixel setting its own. The result 0x7F also shows that
    // bits past the two pixels are kept.
    uint8_t mask = 0xFF;
    MakeKeyMask24(px24, &mask, 2, 1, 2, 0x112233, 2);
    EXPECT_EQ(mask, 0x7F);
    const uint8_t px16[4] = {0x12, 0x34, 0x34, 0x12};
    mask = 0;
    MakeKeyMask16(px16, &mask, 2, 1, 2, 0xFFFF1234, 2);
    EXPECT_EQ(mask, 0x40);
    const uint8_t px32[8] = {0xFF, 1, 2, 3, 0x00, 1, 2, 4};
    mask = 0;
    // The last argument limits the comparison to the low 24 bits, so the leading 0xFF of the first
    // pixel does not stop it from matching. The second pixel differs in its last byte and sets bit
    // 0x40.
    MakeKeyMask32(px32, &mask, 2, 1, 2, 0x00010203, 2, 0x00FFFFFF);
    EXPECT_EQ(mask, 0x40);
}

// ---------------------------------------------------------------------------
// Colour replacement

TEST(ReplaceColors, ChainsByDepth) {
    // The table holds old and new values in turn and ends at 0xFFFFFFFF. In a chain, pixel 1
    // becomes 2 by the first pair and then 3 by the second; compared with its original value, it
    // stops at 2.
    const uint32_t pairs[] = {1, 2, 2, 3, 0xFFFFFFFF};
    // 32 and 16 bits follow the chain; 24 bits compare with the original.
    uint8_t p32[8];
    vlpixel::StorePixel32(p32, 1);
    vlpixel::StorePixel32(p32 + 4, 2);
    ReplaceColors32(2, 1, pairs, p32, 2, 0xFFFFFFFF);
    EXPECT_EQ(vlpixel::LoadPixel32(p32), 3u);
    EXPECT_EQ(vlpixel::LoadPixel32(p32 + 4), 3u);
    uint8_t p16[4];
    vlpixel::StorePixel16(p16, 1);
    vlpixel::StorePixel16(p16 + 2, 5);
    ReplaceColors16(2, 1, pairs, p16, 2);
    EXPECT_EQ(vlpixel::LoadPixel16(p16), 3u);
    EXPECT_EQ(vlpixel::LoadPixel16(p16 + 2), 5u);
    uint8_t p24[6];
    vlpixel::StorePixel24(p24, 1);
    vlpixel::StorePixel24(p24 + 3, 2);
    ReplaceColors24(2, 1, pairs, p24, 2);
    EXPECT_EQ(vlpixel::LoadPixel24(p24), 2u);
    EXPECT_EQ(vlpixel::LoadPixel24(p24 + 3), 3u);
    // The last matching pair wins at 24 bits.
    const uint32_t twice[] = {7, 8, 7, 9, 0xFFFFFFFF};
    // Both pairs match the original 7, so the 8 written by the first is replaced by 9.
    vlpixel::StorePixel24(p24, 7);
    ReplaceColors24(1, 1, twice, p24, 2);
    EXPECT_EQ(vlpixel::LoadPixel24(p24), 9u);
}

TEST(ReplaceColors, CompareMaskAndEmptyTable) {
    // BGRA32: the alpha byte is the last; the new word is stored whole.
    const uint32_t pairs[] = {0x11223300, 0x44556600, 0xFFFFFFFF};
    uint8_t px[12];
    vlpixel::StorePixel32(px, 0x112233FF);
    vlpixel::StorePixel32(px + 4, 0x11223300);
    vlpixel::StorePixel32(px + 8, 0x11223400);
    // The mask 0xFFFFFF00 leaves the last byte out of the comparison, so 0x112233FF matches
    // 0x11223300. Its alpha FF is then lost, because the new word brings its own 00. The third
    // pixel differs in a compared byte and stays.
    ReplaceColors32(3, 1, pairs, px, 3, 0xFFFFFF00);
    EXPECT_EQ(vlpixel::LoadPixel32(px), 0x44556600u);
    EXPECT_EQ(vlpixel::LoadPixel32(px + 4), 0x44556600u);
    EXPECT_EQ(vlpixel::LoadPixel32(px + 8), 0x11223400u);

    // The end marker comes first, so the 5, 1 and 2 behind it must not be read as replacements at
    // any of the three depths.
    const uint32_t empty[] = {0xFFFFFFFF, 5, 1, 2};
    for (int bpp : {2, 3, 4}) {
        Image img(bpp, 5, 2);
        const auto before = img.bytes;
        if (bpp == 4) ReplaceColors32(5, 2, empty, img.data(), 5, 0xFFFFFFFF);
        else if (bpp == 3) ReplaceColors24(5, 2, empty, img.data(), 5);
        else ReplaceColors16(5, 2, empty, img.data(), 5);
        EXPECT_EQ(img.bytes, before);
    }
}

}  // namespace
