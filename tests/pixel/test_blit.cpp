// Software blits: copy, convert, mask, template, fill, ARGB arrays.
#include <gtest/gtest.h>

#include <array>

#include "pixel/blit.h"
#include "pixel/byteorder.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

const vlPixelFormat k32Formats[] = {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32};

uint32_t ReadValue(const uint8_t* p, int bpp) {
    return bpp == 4 ? vlpixel::LoadPixel32(p) : bpp == 3 ? vlpixel::LoadPixel24(p) : vlpixel::LoadPixel16(p);
}

// Source and destination images around one random rectangle.
struct BlitCase {
    Rect r;
    int32_t srcX, srcY;
    Image src, dst;
    BlitCase(int bpp, int maxWidth = 45)
        : r(RandomRect(maxWidth)), srcX(Rand(0, 12)), srcY(Rand(0, 2)),
          src(bpp, srcX + r.width + Rand(0, 9), srcY + r.height + Rand(0, 1)),
          dst(bpp, RowLengthFor(r), r.y + r.height + Rand(0, 1)) {}
    vlBlitParams Blit() {
        vlBlitParams p = {};
        p.src = src.data();
        p.dst = dst.data();
        p.srcX = srcX, p.srcY = srcY, p.dstX = r.x, p.dstY = r.y;
        p.width = r.width, p.height = r.height;
        p.srcRowLength = src.rowLength, p.dstRowLength = dst.rowLength;
        return p;
    }
};

// ---------------------------------------------------------------------------
// Every path gives the scalar bytes, and nothing outside the rectangle
// changes, at every depth, for random geometry.

TEST(SoftwareBlits, PathsAgreeOnCopies) {
    for (int round = 0; round < 300; ++round) {
        for (int bpp : {2, 3, 4}) {
            BlitCase c(bpp, round % 10 == 0 ? 300 : 45);
            const auto before = c.dst.bytes;
            vlBlitParams p = c.Blit();
            if (bpp == 4 && round % 2) {
                p.convert = 1;
                p.srcFormat = k32Formats[Rand(0, 3)];
                p.dstFormat = k32Formats[Rand(0, 3)];
            }
            ExpectPathsAgree(c.dst.bytes, [&] {
                if (bpp == 4) BltPixels32(&p);
                else if (bpp == 3) BltPixels24(&p);
                else BltPixels16(&p);
            }, "BltPixels");
            ExpectOutsideUnchanged(before, c.dst, c.r, "BltPixels");
            if (bpp == 4 && !p.convert) {
                // The copy around the cache: the same bytes, whatever the
                // rows' alignment (the scalar path is the plain copy).
                const auto copied = c.dst.bytes;
                c.dst.bytes = before;
                ExpectPathsAgree(c.dst.bytes, [&] { StreamPixels32(&p); }, "StreamPixels32");
                EXPECT_TRUE(c.dst.bytes == copied) << "StreamPixels32";
            }
            // The copy itself: pixel for pixel (whole words without conversion).
            if (!p.convert) {
                for (int32_t y = 0; y < c.r.height; ++y)
                    ASSERT_EQ(std::memcmp(c.dst.At(c.r.x, c.r.y + y), c.src.At(c.srcX, c.srcY + y),
                                          static_cast<size_t>(c.r.width) * bpp), 0);
            }
        }
    }
}

// A list of rectangles copies as BltPixels of each in turn, on every path:
// random rectangles that overlap, bands of columns sharing their rows
// (copied row by row across the band), rows mostly shared, and a source
// that is the destination itself; the same into two destinations at once,
// also where the caller vouches that the source shares no memory with them.
TEST(SoftwareBlits, RectListsCopyAsEachRectangleInTurn) {
    // kBands: columns side by side from left to right, each in one of a
    // few bands of rows (stripes wiped in from two sides); now and then a
    // column steps back over the last one, or a band of its own.
    enum Kind { kRandom, kColumns, kSharedRows, kSameBuffer, kBands };
    for (int round = 0; round < 150; ++round) {
        const Kind kind = Kind(round % 5);
        for (int bpp : {2, 3, 4}) {
            // Columns over rows wider than a page (4 KB), whatever the
            // pixel size: the copy fetches the next rows' lines as it goes.
            // Now and then the columns and bands are hundreds of rows tall,
            // and one copy after another goes down or up their rows; in
            // some of those rounds a single column or two.
            const bool tall = (kind == kColumns || kind == kBands) && (round / 5) % 3 == 0;
            const int32_t W = kind == kColumns ? 2100 : 70, H = tall ? 300 : 40;
            Image src(bpp, W + Rand(0, 5), H), dst(bpp, W + Rand(0, 5), H);
            const int32_t count = tall && round % 2 == 0 ? Rand(1, 2) : Rand(0, 150);
            const int32_t bandTop = tall ? Rand(0, H - 256) : Rand(0, H / 2);
            const int32_t bandHeight = tall ? Rand(256, H - bandTop) : Rand(1, H - bandTop);
            const int32_t columnWidth = Rand(0, 1) ? 1 : Rand(1, 8);
            std::vector<vlBlitRect> rects;
            const int32_t bands = Rand(1, 5);
            int32_t bandTops[5], bandHeights[5];
            for (int32_t b = 0; b < 5; ++b) {
                bandTops[b] = tall ? Rand(0, H - 256) : Rand(0, H - 1);
                bandHeights[b] = tall ? Rand(256, H - bandTops[b]) : Rand(1, H - bandTops[b]);
            }
            for (int32_t i = 0, at = 0; kind == kBands && i < count; ++i) {
                vlBlitRect r{};
                r.width = columnWidth;
                at = Rand(0, 9) == 0 ? std::max(0, at - Rand(1, 3)) : at + Rand(0, 2);
                if (at + r.width > W) break;
                const int32_t b = Rand(0, 19) == 0 ? 4 : i % bands;
                r.dstX = r.srcX = at;
                r.dstY = bandTops[b];
                r.height = bandHeights[b];
                r.srcY = Rand(0, H - r.height);
                rects.push_back(r);
                at += r.width;
            }
            for (int32_t i = 0; kind != kBands && i < count; ++i) {
                vlBlitRect r{};
                r.width = kind == kColumns ? columnWidth : Rand(0, 12);
                r.height = kind == kColumns ? bandHeight : kind == kSharedRows ? Rand(1, bandHeight) : Rand(0, 12);
                r.dstX = Rand(0, W - r.width);
                r.dstY = kind == kColumns || kind == kSharedRows ? bandTop : Rand(0, H - r.height);
                r.srcX = kind == kColumns ? r.dstX : Rand(0, W - r.width);
                r.srcY = Rand(0, H - r.height);
                rects.push_back(r);
            }
            Image& from = kind == kSameBuffer ? dst : src;
            // The reference: each rectangle by the scalar copy, in order.
            std::vector<uint8_t> expected;
            {
                PathGuard guard;
                PixelSetPath(vlPixelPath::Scalar);
                Image ref = dst;
                Image& refFrom = kind == kSameBuffer ? ref : src;
                for (const vlBlitRect& r : rects) {
                    vlBlitParams p = {refFrom.data(), ref.data(), r.srcX, r.srcY, r.dstX, r.dstY, r.width, r.height,
                                      refFrom.rowLength, ref.rowLength, 0, PIXFMT_ARGB32, PIXFMT_ARGB32};
                    if (bpp == 4) BltPixels32(&p);
                    else if (bpp == 3) BltPixels24(&p);
                    else BltPixels16(&p);
                }
                expected = ref.bytes;
            }
            const Image start = dst;
            ExpectPathsAgree(dst.bytes, [&] {
                BltPixelRects(from.data(), from.rowLength, dst.data(), dst.rowLength, bpp, rects.data(),
                              static_cast<int32_t>(rects.size()));
            }, "BltPixelRects");
            EXPECT_TRUE(dst.bytes == expected) << "kind " << kind << " bpp " << bpp;

            // Into two destinations at once: the first as above, the second
            // (at an odd offset and row length) with the bytes the first
            // ends with at each rectangle's place, untouched elsewhere.
            const int32_t x2 = Rand(0, 7), y2 = Rand(0, 3);
            const Image secondStart(bpp, W + x2 + Rand(0, 5), H + y2);
            Image expected2 = secondStart;
            for (const vlBlitRect& r : rects) {
                for (int32_t y = 0; y < r.height; ++y)
                    std::memcpy(expected2.At(r.dstX + x2, r.dstY + y2 + y),
                                expected.data() + (size_t(r.dstY + y) * dst.rowLength + r.dstX) * bpp,
                                size_t(r.width) * bpp);
            }
            Image first = start, second = secondStart;
            Image& twiceFrom = kind == kSameBuffer ? first : src;
            std::vector<uint8_t> both;
            ExpectPathsAgree(both, [&] {
                first = start;
                second = secondStart;
                BltPixelRectsTwice(twiceFrom.data(), twiceFrom.rowLength, first.data(), first.rowLength,
                                   second.data(), second.rowLength, x2, y2, bpp, rects.data(),
                                   static_cast<int32_t>(rects.size()));
                both = first.bytes;
                both.insert(both.end(), second.bytes.begin(), second.bytes.end());
            }, "BltPixelRectsTwice");
            EXPECT_TRUE(first.bytes == expected) << "kind " << kind << " bpp " << bpp;
            EXPECT_TRUE(second.bytes == expected2.bytes) << "kind " << kind << " bpp " << bpp;

            // The same where the caller knows the source apart from both.
            if (kind == kSameBuffer) continue;
            ExpectPathsAgree(both, [&] {
                first = start;
                second = secondStart;
                BltPixelRectsApart(src.data(), src.rowLength, first.data(), first.rowLength, second.data(),
                                   second.rowLength, x2, y2, bpp, rects.data(), static_cast<int32_t>(rects.size()));
                both = first.bytes;
                both.insert(both.end(), second.bytes.begin(), second.bytes.end());
            }, "BltPixelRectsApart");
            EXPECT_TRUE(first.bytes == expected) << "kind " << kind << " bpp " << bpp;
            EXPECT_TRUE(second.bytes == expected2.bytes) << "kind " << kind << " bpp " << bpp;
        }
    }
}

TEST(SoftwareBlits, PathsAgreeOnMasksTemplatesAndFills) {
    for (int round = 0; round < 300; ++round) {
        for (int bpp : {2, 3, 4}) {
            BlitCase c(bpp, round % 10 == 0 ? 300 : 45);
            const int32_t maskBpr = ((c.src.rowLength + 15) >> 3) & ~1;
            auto mask = RandomMask(static_cast<size_t>(maskBpr) * c.src.rows);
            const auto before = c.dst.bytes;

            vlMaskBlitParams m = {};
            m.src = c.src.data();
            m.dst = c.dst.data();
            m.mask = mask.data();
            m.srcX = c.srcX, m.srcY = c.srcY, m.dstX = c.r.x, m.dstY = c.r.y;
            m.width = c.r.width, m.height = c.r.height;
            m.srcRowLength = c.src.rowLength, m.maskBytesPerRow = maskBpr, m.dstRowLength = c.dst.rowLength;
            m.mode = Rand(0, 3);
            ExpectPathsAgree(c.dst.bytes, [&] {
                if (bpp == 4) BltMask32(&m);
                else if (bpp == 3) BltMask24(&m);
                else BltMask16(&m);
            }, "BltMask");
            ExpectOutsideUnchanged(before, c.dst, c.r, "BltMask");

            vlTemplateParams t = {};
            t.templ = mask.data();
            t.dst = c.dst.data();
            t.templX = c.srcX, t.templY = c.srcY, t.dstX = c.r.x, t.dstY = c.r.y;
            t.width = c.r.width, t.height = c.r.height;
            t.templBytesPerRow = maskBpr, t.dstRowLength = c.dst.rowLength;
            t.value = RandWord();
            ExpectPathsAgree(c.dst.bytes, [&] {
                if (bpp == 4) BltTemplate32(&t);
                else if (bpp == 3) BltTemplate24(&t);
                else BltTemplate16(&t);
            }, "BltTemplate");
            ExpectOutsideUnchanged(before, c.dst, c.r, "BltTemplate");

            // Fill values with all bytes equal take another road.
            const uint32_t value = round % 3 == 0 ? 0x5A5A5A5A : RandWord();
            ExpectPathsAgree(c.dst.bytes, [&] {
                if (bpp == 4) RectFill32(c.dst.data(), c.dst.rowLength, c.r.x, c.r.y, c.r.width, c.r.height, value);
                else if (bpp == 3) RectFill24(c.dst.data(), c.dst.rowLength, c.r.x, c.r.y, c.r.width, c.r.height, value);
                else RectFill16(c.dst.data(), c.dst.rowLength, c.r.x, c.r.y, c.r.width, c.r.height, value);
            }, "RectFill");
            ExpectOutsideUnchanged(before, c.dst, c.r, "RectFill");
        }
    }
}

TEST(SoftwareBlits, PathsAgreeOnARGBArrays) {
    for (int round = 0; round < 200; ++round) {
        for (vlPixelFormat f : kAllFormats) {
            const int bpp = BytesPerPixel(f);
            const Rect r = RandomRect(round % 10 == 0 ? 300 : 45);
            const int32_t srcX = Rand(0, 5), srcY = Rand(0, 2), srcRow = srcX + r.width + Rand(0, 5);
            std::vector<uint32_t> argb(static_cast<size_t>(srcRow) * (srcY + r.height));
            for (auto& w : argb) w = RandWord();
            Image dst(bpp, RowLengthFor(r), r.y + r.height);
            const auto before = dst.bytes;
            vlPixelArrayParams p = {};
            p.src = argb.data();
            p.dst = dst.data();
            p.srcX = srcX, p.srcY = srcY, p.dstX = r.x, p.dstY = r.y, p.width = r.width, p.height = r.height;
            p.srcRowLength = srcRow, p.dstRowLength = dst.rowLength, p.dstFormat = f;
            ExpectPathsAgree(dst.bytes, [&] {
                if (bpp == 4) ARGBToPixels32(&p);
                else if (bpp == 3) ARGBToPixels24(&p);
                else ARGBToPixels16(&p);
            }, "ARGBToPixels");
            ExpectOutsideUnchanged(before, dst, r, "ARGBToPixels");
            // Each pixel: the word for ARGB32, else the colour in the format
            // (alpha 0, channels cut to the format's bits).
            for (int32_t y = 0; y < r.height; ++y)
                for (int32_t x = 0; x < r.width; ++x) {
                    const uint32_t w = argb[static_cast<size_t>(srcY + y) * srcRow + srcX + x];
                    const uint32_t want = f == PIXFMT_ARGB32 ? w : ColorToPixel(w, f);
                    ASSERT_EQ(ReadValue(dst.At(r.x + x, r.y + y), bpp), want) << FormatName(f);
                }
        }
    }
}

// Pixels read into ARGB words with the plane's bytes as alpha (a pointer's
// image): every path gives the scalar words, which follow the definition;
// a word outside the rectangle is never written.
TEST(SoftwareBlits, PathsAgreeOnPixelsIntoARGBWords) {
    for (int round = 0; round < 200; ++round) {
        for (vlPixelFormat f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32, PIXFMT_RGB24}) {
            const int32_t w = Rand(1, round % 10 == 0 ? 300 : 45), h = Rand(1, 4);
            const int32_t srcRow = w + Rand(0, 5), planeRow = w + Rand(0, 7), dstRow = w + Rand(0, 3);
            const std::vector<uint8_t> src = RandomBytes(size_t(srcRow) * h * 4);
            const std::vector<uint8_t> plane = RandomPlane(size_t(planeRow) * h);
            const bool weighted = round % 4 != 3;
            const uint32_t key = round % 3 == 0 ? 0 : RandWord() & 0xFFFFFF;
            std::vector<uint8_t> out(size_t(dstRow) * h * 4, 0xEE);
            const auto run = [&] {
                PixelsToARGBWords32(src.data(), srcRow * 4, f, weighted ? plane.data() : nullptr, planeRow, key,
                                    reinterpret_cast<uint32_t*>(out.data()), dstRow, w, h);
            };
            ExpectPathsAgree(out, run, "PixelsToARGBWords32");
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < dstRow; ++x) {
                    uint32_t got;
                    std::memcpy(&got, out.data() + (size_t(y) * dstRow + x) * 4, 4);
                    if (x >= w) {
                        ASSERT_EQ(got, 0xEEEEEEEEu);
                        continue;
                    }
                    const uint32_t a = weighted ? plane[size_t(y) * planeRow + x] : 0;
                    const uint32_t pixel = vlpixel::LoadPixel32(src.data() + (size_t(y) * srcRow + x) * 4);
                    const uint32_t colour = (f == PIXFMT_RGB24 ? pixel : Pixel32ToARGB(f, pixel)) & 0xFFFFFF;
                    ASSERT_EQ(got, colour | a << 24 | (a == 0 ? key : 0u)) << FormatName(f) << " " << x << "," << y;
                }
            }
        }
    }
}

// Rows that overlap are copied pixel by pixel from left to right on every
// path (a copy one pixel to the right repeats the first pixel).
TEST(SoftwareBlits, OverlappingRowsCopyLeftToRight) {
    for (int bpp : {2, 3, 4}) {
        Image img(bpp, 40, 1);
        const std::vector<uint8_t> first(img.At(0, 0), img.At(0, 0) + bpp);
        vlBlitParams p = {};
        p.src = img.data();
        p.dst = img.data();
        p.dstX = 1;
        p.width = 30;
        p.height = 1;
        p.srcRowLength = p.dstRowLength = 40;
        ExpectPathsAgree(img.bytes, [&] {
            if (bpp == 4) BltPixels32(&p);
            else if (bpp == 3) BltPixels24(&p);
            else BltPixels16(&p);
        }, "overlapping BltPixels");
        for (int x = 0; x <= 30; ++x) EXPECT_EQ(std::memcmp(img.At(x, 0), first.data(), bpp), 0) << x;
    }
}

// ---------------------------------------------------------------------------
// Worked cases

TEST(SoftwareBlits, EmptyRectanglesTouchNothing) {
    for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-2, 3}, std::pair{3, -1}}) {
        for (int bpp : {2, 3, 4}) {
            BlitCase c(bpp);
            const auto before = c.dst.bytes;
            std::vector<uint8_t> mask(64, 0xFF);
            std::vector<uint32_t> argb(64, 0x12345678);
            vlBlitParams b = c.Blit();
            b.width = w, b.height = h;
            vlMaskBlitParams m = {c.src.data(), c.dst.data(), mask.data(), 0, 0, 0, 0, w, h, c.src.rowLength, 8,
                                  c.dst.rowLength, 0};
            vlTemplateParams t = {mask.data(), c.dst.data(), 0, 0, 0, 0, w, h, 8, c.dst.rowLength, 0};
            vlPixelArrayParams a = {argb.data(), c.dst.data(), 0, 0, 0, 0, w, h, 8, c.dst.rowLength,
                                    bpp == 4 ? PIXFMT_ARGB32 : bpp == 3 ? PIXFMT_RGB24 : PIXFMT_RGB16};
            if (bpp == 4) {
                BltPixels32(&b), BltMask32(&m), BltTemplate32(&t), ARGBToPixels32(&a);
                RectFill32(c.dst.data(), c.dst.rowLength, 0, 0, w, h, 0);
            } else if (bpp == 3) {
                BltPixels24(&b), BltMask24(&m), BltTemplate24(&t), ARGBToPixels24(&a);
                RectFill24(c.dst.data(), c.dst.rowLength, 0, 0, w, h, 0);
            } else {
                BltPixels16(&b), BltMask16(&m), BltTemplate16(&t), ARGBToPixels16(&a);
                RectFill16(c.dst.data(), c.dst.rowLength, 0, 0, w, h, 0);
            }
            EXPECT_EQ(c.dst.bytes, before);
        }
        std::vector<uint8_t> plane(16, 0x33);
        ExtractAlpha32(std::vector<uint32_t>(16, 0xFF000000).data(), w, h, 4, plane.data(), 4);
        EXPECT_EQ(plane, std::vector<uint8_t>(16, 0x33));
    }
}

TEST(SoftwareBlits, ConvertingCopyKeepsDestinationAlpha) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // Plain copy keeps the alpha byte.
        std::vector<uint8_t> src(16 * 4), dst(16 * 4, 0xFF);
        for (int i = 0; i < 16; ++i) vlpixel::StorePixel32(&src[4 * i], 0x80FF4020);  // ARGB32: A80 R FF G40 B20
        vlBlitParams p = {src.data(), dst.data(), 0, 0, 0, 0, 16, 1, 16, 16, 0, PIXFMT_ARGB32, PIXFMT_BGRA32};
        BltPixels32(&p);
        EXPECT_EQ(vlpixel::LoadPixel32(&dst[0]), 0x80FF4020u);
        // ARGB32 to BGRA32 onto alpha FF: B, G, R in the first three bytes, FF kept.
        std::fill(dst.begin(), dst.end(), 0xFF);
        p.convert = 1;
        BltPixels32(&p);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(vlpixel::LoadPixel32(&dst[4 * i]), 0x2040FFFFu);
    }
}

// Every pair of 32-bit formats: the destination gets the source's red,
// green and blue and keeps its own alpha byte; other codes write nothing.
TEST(SoftwareBlits, ConvertingCopyBetweenAll32BitFormats) {
    const int alphaAt[] = {0, 3, 3, 0};  // ARGB32, BGRA32, RGBA32, ABGR32
    for (int si = 0; si < 4; ++si)
        for (int di = 0; di < 4; ++di) {
            Image src(4, 9, 1), dst(4, 9, 1);
            const auto before = dst.bytes;
            vlBlitParams p = {src.data(), dst.data(), 0, 0, 0, 0, 9, 1, 9, 9, 1, k32Formats[si], k32Formats[di]};
            BltPixels32(&p);
            for (int x = 0; x < 9; ++x) {
                uint8_t s[3], d[3];
                GetPixelRGB(src.At(x, 0), k32Formats[si], s);
                GetPixelRGB(dst.At(x, 0), k32Formats[di], d);
                EXPECT_TRUE(s[0] == d[0] && s[1] == d[1] && s[2] == d[2]) << si << "->" << di;
                EXPECT_EQ(dst.At(x, 0)[alphaAt[di]], before[4 * x + alphaAt[di]]);
            }
        }
    Image src(4, 9, 1), dst(4, 9, 1);
    const auto before = dst.bytes;
    vlBlitParams p = {src.data(), dst.data(), 0, 0, 0, 0, 9, 1, 9, 9, 1, PIXFMT_RGB24, PIXFMT_ARGB32};
    BltPixels32(&p);
    p.srcFormat = PIXFMT_ARGB32, p.dstFormat = static_cast<vlPixelFormat>(14);
    BltPixels32(&p);
    EXPECT_EQ(dst.bytes, before);
}

TEST(SoftwareBlits, MaskModes) {
    // Source ARGB32 pixel: alpha 80, pure red.
    struct Case {
        int mode;
        std::array<uint8_t, 4> stored;  // where the bit is set
    };
    const Case cases[] = {
        {0, {0x80, 0xFF, 0x00, 0x00}},  // copied whole
        {1, {0x00, 0x00, 0xFF, 0x00}},  // BGRA32, alpha 0
        {2, {0xFF, 0x00, 0x00, 0x00}},  // RGBA32, alpha 0
        {3, {0xEE, 0xEE, 0xEE, 0xEE}},  // unknown mode: nothing
        {-1, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (const Case& c : cases) {
            std::vector<uint8_t> src(20 * 4), dst(20 * 4, 0xEE);
            for (int i = 0; i < 20; ++i) vlpixel::StorePixel32(&src[4 * i], 0x80FF0000);
            const uint8_t mask[4] = {0xF0, 0xFF, 0x0F, 0};  // pixels 0-3, 8-15, 20-23 set
            vlMaskBlitParams m = {src.data(), dst.data(), mask, 0, 0, 0, 0, 20, 1, 20, 4, 20, c.mode};
            BltMask32(&m);
            for (int i = 0; i < 20; ++i) {
                const bool set = i < 4 || (i >= 8 && i < 16);
                const std::array<uint8_t, 4> got = {dst[4 * i], dst[4 * i + 1], dst[4 * i + 2], dst[4 * i + 3]};
                EXPECT_EQ(got, set ? c.stored : (std::array<uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xEE}))
                    << "mode " << c.mode << " pixel " << i;
            }
        }
    }
}

// A mask or template whose x starts at 5 reads its first bit as 0x04 of
// byte 0 and its fourth as 0x80 of byte 1.
TEST(SoftwareBlits, MaskColumnsStartInsideAByte) {
    for (int bpp : {2, 3, 4}) {
        for (const uint8_t bits : {uint8_t{0x04}, uint8_t{0x80}}) {
            const uint8_t mask[4] = {static_cast<uint8_t>(bits == 0x04 ? 0x04 : 0), static_cast<uint8_t>(bits == 0x80 ? 0x80 : 0), 0, 0};
            const int expectSet = bits == 0x04 ? 0 : 3;
            Image src(bpp, 16, 1), dst(bpp, 16, 1);
            Image tdst = dst;
            const auto before = dst.bytes;
            vlMaskBlitParams m = {src.data(), dst.data(), mask, 5, 0, 0, 0, 8, 1, 16, 4, 16, 0};
            vlTemplateParams t = {mask, tdst.data(), 5, 0, 0, 0, 8, 1, 4, 16, 0x00ABCDEF};
            if (bpp == 4) BltMask32(&m), BltTemplate32(&t);
            else if (bpp == 3) BltMask24(&m), BltTemplate24(&t);
            else BltMask16(&m), BltTemplate16(&t);
            for (int i = 0; i < 8; ++i) {
                const uint8_t* want = i == expectSet ? src.At(5 + i, 0) : before.data() + i * bpp;
                EXPECT_EQ(std::memcmp(dst.At(i, 0), want, bpp), 0) << "bpp " << bpp << " pixel " << i;
                if (i == expectSet)
                    EXPECT_EQ(ReadValue(tdst.At(i, 0), bpp), bpp == 4 ? 0x00ABCDEFu : bpp == 3 ? 0xABCDEFu : 0xCDEFu);
                else
                    EXPECT_EQ(std::memcmp(tdst.At(i, 0), before.data() + i * bpp, bpp), 0);
            }
        }
    }
}

TEST(SoftwareBlits, FillStoresTheValueInMemoryOrder) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        std::vector<uint8_t> px(3 * 20, 0);
        RectFill24(px.data(), 20, 1, 0, 18, 1, 0xAA112233);
        EXPECT_EQ(px[0], 0);
        for (int i = 1; i < 19; ++i) {
            EXPECT_EQ(px[3 * i], 0x11);
            EXPECT_EQ(px[3 * i + 1], 0x22);
            EXPECT_EQ(px[3 * i + 2], 0x33);
        }
        EXPECT_EQ(px[57], 0);
        std::vector<uint8_t> p16(2 * 20, 0);
        RectFill16(p16.data(), 20, 0, 0, 20, 1, 0xFFFF1234);
        EXPECT_EQ(p16[0], 0x12);
        EXPECT_EQ(p16[39], 0x34);
        std::vector<uint8_t> p32(4 * 20, 0);
        RectFill32(p32.data(), 20, 0, 0, 20, 1, 0x11223344);
        EXPECT_EQ(vlpixel::LoadPixel32(&p32[76]), 0x11223344u);
        EXPECT_EQ(p32[76], 0x11);
    }
}

TEST(SoftwareBlits, ARGBArraysIntoSixteenBits) {
    const uint32_t words[2] = {0xFFFFFFFF, 0x00080400};  // red 8, green 4, blue 0
    uint8_t px[4] = {};
    vlPixelArrayParams p = {words, px, 0, 0, 0, 0, 2, 1, 2, 2, PIXFMT_RGB16};
    ARGBToPixels16(&p);
    EXPECT_EQ(vlpixel::LoadPixel16(px), 0xFFFFu);
    EXPECT_EQ(vlpixel::LoadPixel16(px + 2), (1u << 11) | (1u << 5));
    // A format of another depth writes nothing.
    const uint8_t before[4] = {px[0], px[1], px[2], px[3]};
    p.dstFormat = PIXFMT_RGB24;
    ARGBToPixels16(&p);
    EXPECT_EQ(std::memcmp(px, before, 4), 0);
}

TEST(SoftwareBlits, ExtractAlpha) {
    std::vector<uint32_t> argb(3 * 5);
    for (auto& w : argb) w = 0x7F000000 | (RandWord() & 0xFFFFFF);
    argb[5 + 2] = 0x01FFFFFF;
    std::vector<uint8_t> plane(4 * 3, 0xEE);
    ExtractAlpha32(argb.data(), 3, 3, 5, plane.data(), 4);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(plane[4 * y + x], (y == 1 && x == 2) ? 1 : 127);
        EXPECT_EQ(plane[4 * y + 3], 0xEE);
    }
}

}  // namespace
