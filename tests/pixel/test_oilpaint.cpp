// Oil paint: window sizes, the winner among equal counts, every path
// against the plain one, failures.
#include <gtest/gtest.h>

#include "pixel/effects.h"
#include "pixel/oilpaint.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

int LumaOf(vlPixelFormat f, const uint8_t* px) {
    uint8_t rgb[3];
    GetPixelRGB(px, f, rgb);
    return Luma(rgb[0], rgb[1], rgb[2]);
}

int RunOil(vlPixelFormat f, uint8_t* pixels, int32_t w, int32_t h, int32_t rowLength, double radius) {
    vlOilPaintParams p = {pixels, w, h, rowLength, f, radius};
    switch (BytesPerPixel(f)) {
    case 4: return OilPaintPixels32(&p);
    case 3: return OilPaintPixels24(&p);
    default: return OilPaintPixels16(&p);
    }
}

TEST(OilPaint, EveryPathEqualsThePlainOne) {
    for (double radius : {0.0, 1.2, 3.0, 5.5})
        for (int round = 0; round < 2; ++round)
            for (vlPixelFormat f : kAllFormats) {
                const int bpp = BytesPerPixel(f);
                const int32_t w = Rand(1, 30), h = Rand(1, 9);
                Image img(bpp, w + Rand(0, 4), h);
                // Few luminances, so that counts tie; random pixels now and then.
                if (Rand(0, 2)) {
                    std::vector<std::vector<uint8_t>> palette(static_cast<size_t>(Rand(2, 5)));
                    for (auto& c : palette) c = RandomBytes(static_cast<size_t>(bpp));
                    for (size_t i = 0; i < img.bytes.size(); i += static_cast<size_t>(bpp)) {
                        const auto& c = palette[static_cast<size_t>(Rand(0, static_cast<int>(palette.size()) - 1))];
                        std::copy(c.begin(), c.end(), img.bytes.begin() + static_cast<ptrdiff_t>(i));
                    }
                }
                ExpectPathsAgree(img.bytes, [&] { ASSERT_EQ(RunOil(f, img.data(), w, h, img.rowLength, radius), 0); },
                                 "oil paint");
            }
}

// The definition itself, for windows of any size: every position of the
// k x k window visited in order, coordinates held at the edges, counts
// exact. Returns the painted copy of the w x h rectangle.
std::vector<uint8_t> OilByDefinition(vlPixelFormat f, Image& img, int32_t w, int32_t h, int64_t half) {
    const int bpp = BytesPerPixel(f);
    std::vector<uint8_t> out = img.bytes;
    std::vector<int64_t> count(256);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            std::fill(count.begin(), count.end(), 0);
            int64_t best = 0;
            const uint8_t* chosen = nullptr;
            for (int64_t r = -half; r <= half; ++r) {
                const int32_t sy = static_cast<int32_t>(std::clamp<int64_t>(y + r, 0, h - 1));
                for (int64_t c = -half; c <= half; ++c) {
                    const uint8_t* px = img.At(static_cast<int32_t>(std::clamp<int64_t>(x + c, 0, w - 1)), sy);
                    if (++count[static_cast<size_t>(LumaOf(f, px))] > best) {
                        best = count[static_cast<size_t>(LumaOf(f, px))];
                        chosen = px;
                    }
                }
            }
            std::copy(chosen, chosen + bpp, out.begin() + (img.At(x, y) - img.data()));
        }
    return out;
}

// A window that holds the whole picture still counts the repeated edge
// pixels, so the picture goes on changing beyond max(w, h) - 1, up to
// UsefulOilPaintRadius; any larger radius paints as that one, at the
// picture's cost (a radius of 8000 on a 13 x 10 brush once took 1.2 GB and
// 50 s, 10^300 gave ERR_MEM).
TEST(OilPaint, WindowsBeyondThePictureCountItsEdgesAsTheDefinitionDoes) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (const auto& [w, h] : {std::pair{1, 1}, {1, 4}, {5, 1}, {3, 2}, {6, 4}, {4, 7}})
            for (vlPixelFormat f : {PIXFMT_RGB16, PIXFMT_BGR24, PIXFMT_ARGB32}) {
                SCOPED_TRACE(testing::Message() << w << " x " << h << " " << FormatName(f));
                const int bpp = BytesPerPixel(f);
                // Few luminances, so that counts tie.
                std::vector<std::vector<uint8_t>> palette(static_cast<size_t>(Rand(2, 4)));
                for (auto& c : palette) c = RandomBytes(static_cast<size_t>(bpp));
                Image start(bpp, w + 1, h);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const auto& c = palette[static_cast<size_t>(Rand(0, static_cast<int>(palette.size()) - 1))];
                        std::copy(c.begin(), c.end(), start.At(x, y));
                    }
                const int64_t h0 = std::max(w, h) - 1;
                const double useful = UsefulOilPaintRadius(1e300, w, h);
                const int64_t cap = static_cast<int64_t>(useful);
                EXPECT_EQ(useful, static_cast<double>(cap));
                EXPECT_EQ(UsefulOilPaintRadius(static_cast<double>(h0), w, h), static_cast<double>(h0));
                for (int64_t half : {std::max<int64_t>(h0, 1), h0 + 1, h0 + 2, h0 + 5, (h0 + cap) / 2, cap - 1, cap}) {
                    Image img = start;
                    ASSERT_EQ(RunOil(f, img.data(), w, h, img.rowLength, static_cast<double>(half)), 0);
                    EXPECT_EQ(img.bytes, OilByDefinition(f, start, w, h, half)) << "half " << half;
                }
                Image model = start;
                ASSERT_EQ(RunOil(f, model.data(), w, h, model.rowLength, useful), 0);
                for (double radius : {useful + 0.5, 8000.0, 1e9, 1e300, static_cast<double>(INFINITY)}) {
                    Image img = start;
                    ASSERT_EQ(RunOil(f, img.data(), w, h, img.rowLength, radius), 0);
                    EXPECT_EQ(img.bytes, model.bytes) << "radius " << radius;
                }
            }
        // Any side a caller may name, without overflow: about 4 side^2.
        EXPECT_NEAR(UsefulOilPaintRadius(1e300, INT32_MAX, 1) / (4.0 * INT32_MAX * INT32_MAX), 1.0, 1e-8);
        // The repeated edges matter: greys of a 5 x 5 picture all different
        // but for the inner 3 x 3 and the top row's middle. A window of half
        // 4 holds it all and counts those ten 12 times at the centre, each
        // corner 9 times; the corners' counts grow fastest, 16 against 13 at
        // half 5, and the first corner takes the centre.
        Image img(3, 5, 5);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                const bool inner = (x > 0 && x < 4 && y > 0 && y < 4) || (x == 2 && y == 0);
                std::memset(img.At(x, y), inner ? 240 : 8 * (y * 5 + x), 3);
            }
        for (int64_t half : {4, 5, 9}) {
            Image painted = img;
            ASSERT_EQ(RunOil(PIXFMT_RGB24, painted.data(), 5, 5, 5, static_cast<double>(half)), 0);
            EXPECT_EQ(painted.At(2, 2)[0], half == 4 ? 240 : 0) << "half " << half;
        }
    }
}

// Colours of one luma that differ, for telling copied pixels apart.
std::vector<std::vector<uint8_t>> SameLuma(int luma, size_t n) {
    std::vector<std::vector<uint8_t>> found;
    for (int r = 0; r < 256 && found.size() < n; r += 7)
        for (int b = 0; b < 256 && found.size() < n; b += 13)
            for (int g = 0; g < 256; ++g)
                if (Luma(r, g, b) == luma) {
                    found.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
                    break;
                }
    return found;
}

TEST(OilPaint, Cases) {
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // The window: a 3 x 3 block of one colour in a ring of another; the
        // centre keeps the block's colour with radius 0 (3 x 3) and takes
        // the ring's with radius 1.2 (5 x 5: 9 against 16).
        for (double radius : {0.0, 1.2}) {
            std::vector<uint8_t> img(25 * 3, 200);
            for (int y = 1; y < 4; ++y)
                for (int x = 1; x < 4; ++x) std::memset(&img[(y * 5 + x) * 3], 20, 3);
            ASSERT_EQ(RunOil(PIXFMT_RGB24, img.data(), 5, 5, 5, radius), 0);
            EXPECT_EQ(img[(2 * 5 + 2) * 3], radius == 0 ? 20 : 200) << radius;
        }
        // Two luminances four times each in the one window of a 3 x 3
        // picture's centre: P at 0, 2, 4, 7 and Q at 1, 3, 5, 8, R at 6. P's
        // fourth comes first: it wins, and its fourth occurrence is copied.
        // Equal luminance counts as one bin whatever the colour.
        {
            const auto p = SameLuma(100, 4), q = SameLuma(180, 4);
            ASSERT_EQ(p.size(), 4u);
            ASSERT_EQ(q.size(), 4u);
            const std::vector<uint8_t> rr = {5, 5, 5};
            const std::vector<uint8_t>* order[9] = {&p[0], &q[0], &p[1], &q[1], &p[2], &q[2], &rr, &p[3], &q[3]};
            std::vector<uint8_t> img;
            for (auto* c : order) img.insert(img.end(), c->begin(), c->end());
            ASSERT_EQ(RunOil(PIXFMT_RGB24, img.data(), 3, 3, 3, 0), 0);
            EXPECT_EQ(std::vector<uint8_t>(img.begin() + 12, img.begin() + 15), p[3]);
        }
        // All of one luminance in different colours: the last occurrence in
        // the window wins, the pixel to the bottom right (held at the edge).
        {
            const auto c = SameLuma(90, 12);
            ASSERT_EQ(c.size(), 12u);
            std::vector<uint8_t> img;
            for (const auto& px : c) img.insert(img.end(), px.begin(), px.end());
            const auto before = img;
            ASSERT_EQ(RunOil(PIXFMT_RGB24, img.data(), 4, 3, 4, 0), 0);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) {
                    const int sx = std::min(x + 1, 3), sy = std::min(y + 1, 2);
                    EXPECT_EQ(std::vector<uint8_t>(img.begin() + (y * 4 + x) * 3, img.begin() + (y * 4 + x) * 3 + 3),
                              std::vector<uint8_t>(before.begin() + (sy * 4 + sx) * 3,
                                                   before.begin() + (sy * 4 + sx) * 3 + 3));
                }
        }
        for (vlPixelFormat f : kAllFormats) {
            // One colour stays, the 32-bit fourth byte included; a 1 x 1
            // picture copies its pixel back.
            const int bpp = BytesPerPixel(f);
            Image img(bpp, 7, 4);
            for (size_t i = 0; i < img.bytes.size(); i += static_cast<size_t>(bpp))
                std::copy(img.bytes.begin(), img.bytes.begin() + bpp, img.bytes.begin() + static_cast<ptrdiff_t>(i));
            const auto before = img.bytes;
            ASSERT_EQ(RunOil(f, img.data(), 6, 4, 7, 2.0), 0);
            EXPECT_EQ(img.bytes, before) << FormatName(f);
            Image one(bpp, 1, 1);
            const auto single = one.bytes;
            ASSERT_EQ(RunOil(f, one.data(), 1, 1, 1, 4.0), 0);
            EXPECT_EQ(one.bytes, single);
            // The winner is the most frequent luminance of the window.
            Image any(bpp, 9, 6);
            const auto was = any.bytes;
            ASSERT_EQ(RunOil(f, any.data(), 9, 6, 9, 0), 0);
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 9; ++x) {
                    int count[256] = {}, top = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int sx = std::clamp(x + dx, 0, 8), sy = std::clamp(y + dy, 0, 5);
                            top = std::max(top, ++count[LumaOf(f, was.data() + (sy * 9 + sx) * bpp)]);
                        }
                    EXPECT_EQ(count[LumaOf(f, any.At(x, y))], top) << FormatName(f);
                }
        }
    }
}

TEST(OilPaintBitmap, LocksRadiiAndMemory) {
    SetPlatform platform;
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (double radius : {0.0, 4.0}) {
            TestSet set(PIXFMT_RGBA32, 11, 7);
            const auto start = set.bitmap.pixels;
            ExpectEachAllocationFailureIsClean(
                platform,
                [&] {
                    const int rc = OilPaintBitmap(set.B(), 11, 7, radius);
                    if (rc) {
                        EXPECT_EQ(set.bitmap.pixels, start);
                    }
                    return rc;
                },
                "oil paint");
            EXPECT_NE(set.bitmap.pixels, start);
            // A negative or NaN radius is 0.
            auto painted = [&](double r) {
                set.bitmap.pixels = start;
                EXPECT_EQ(OilPaintBitmap(set.B(), 11, 7, r), 0);
                return set.bitmap.pixels;
            };
            const auto atZero = painted(0);
            EXPECT_EQ(painted(-2), atZero);
            EXPECT_EQ(painted(NAN), atZero);
            // Beyond the largest useful radius nothing is allocated.
            set.bitmap.pixels = start;
            platform.failAllocAt = 0;
            EXPECT_EQ(OilPaintBitmap(set.B(), 11, 7, 1e300), 0);
            platform.failAllocAt = -1;
            const auto far = set.bitmap.pixels;
            EXPECT_EQ(far, painted(UsefulOilPaintRadius(1e300, 11, 7)));
            set.bitmap.lockFails = true;
            set.bitmap.pixels = start;
            EXPECT_EQ(OilPaintBitmap(set.B(), 11, 7, 1), ERR_LOCKBMAP);
            EXPECT_EQ(set.bitmap.pixels, start);
            EXPECT_EQ(set.bitmap.locks, set.bitmap.unlocks);
        }
    }
}

}  // namespace
