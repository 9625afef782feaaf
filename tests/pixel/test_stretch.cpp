// Contrast stretch, charcoal and blurred alpha masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "pixel/effects.h"
#include "pixel/stretch.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "support/deadline.h"
#include "support/peakmemory.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

int ModelLuma(const uint8_t* rgb) { return static_cast<int>(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]); }

// The stretch as defined, pixel by pixel through GetPixelRGB and
// PutPixelRGB.
void ModelStretch(vlPixelFormat f, Image& img, int32_t w, int32_t h, int32_t black, int32_t white) {
    uint32_t hist[256] = {};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t rgb[3];
            GetPixelRGB(img.At(x, y), f, rgb);
            ++hist[ModelLuma(rgb)];
        }
    int low = 0, high = 0;
    uint64_t sum = 0;
    for (int i = 0; i < 256; ++i)
        if ((sum += hist[i]) > static_cast<uint32_t>(black)) {
            low = i;
            break;
        }
    const uint32_t rest = static_cast<uint32_t>(w * h - white);
    sum = 0;
    for (int i = 255; i >= 1; --i)
        if ((sum += hist[i]) > rest) {
            high = i;
            break;
        }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t rgb[3];
            GetPixelRGB(img.At(x, y), f, rgb);
            for (auto& c : rgb)
                if (low != high)
                    c = c < low ? 0 : c > high ? 255 : static_cast<uint8_t>(255.0 * (c - low) / (high - low));
            PutPixelRGB(img.At(x, y), f, rgb);
        }
}

TEST(NormalizePixels, FollowsTheModelInEveryFormatOnEveryPath) {
    for (int round = 0; round < 6; ++round)
        for (vlPixelFormat f : kAllFormats) {
            const int bpp = BytesPerPixel(f);
            const int32_t w = Rand(1, round < 3 ? 20 : 300), h = Rand(1, 6);
            Image img(bpp, w + Rand(0, 5), h);
            // A narrow range of greys now and then, so that the map stretches.
            if (Rand(0, 1))
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < img.rowLength; ++x) {
                        const uint8_t v = static_cast<uint8_t>(Rand(60, 90)),
                                      rgb[3] = {v, v, static_cast<uint8_t>(v + 3)};
                        PutPixelRGB(img.At(x, y), f, rgb);
                    }
            const int32_t black = Rand(-2, w * h + 2), white = Rand(-2, w * h + 2);
            Image want = img;
            ModelStretch(f, want, w, h, black, white);
            vlNormalizeParams p = {img.data(), w, h, img.rowLength, black, white, f, bpp};
            ExpectPathsAgree(img.bytes, [&] { NormalizePixels(&p); }, "stretch");
            ASSERT_EQ(img.bytes, want.bytes) << FormatName(f) << " black " << black << " white " << white;
        }
}

TEST(NormalizePixels, Cases) {
    SetPlatform platform;
    // Greys 50..200 (and their luma) stretch from 0 to 255.
    {
        FakeBitmap bm(PIXFMT_RGB24, 3, 151, 2, 151);
        for (int32_t y = 0; y < 2; ++y)
            for (int x = 0; x < 151; ++x) std::memset(bm.At(x, y), 50 + x, 3);
        ASSERT_EQ(NormalizeBitmap(bm.AsBitMap(), 151, 2, nullptr), 0);
        EXPECT_EQ(bm.At(0, 1)[0], 0);
        EXPECT_EQ(bm.At(150, 1)[1], 255);
        for (int x = 1; x < 151; ++x) EXPECT_LE(bm.At(x - 1, 0)[0], bm.At(x, 0)[0]);
    }
    for (vlPixelFormat f : kAllFormats) {
        // One colour: low equals high, nothing changes but the 32-bit fourth
        // byte; an empty rectangle changes nothing at all.
        const int bpp = BytesPerPixel(f);
        FakeBitmap bm(f, bpp, 4, 3, 5);
        std::vector<uint8_t> px(static_cast<size_t>(bpp));
        const uint8_t rgb[3] = {200, 40, 90};
        PutPixelRGB(px.data(), f, rgb);
        if (bpp == 4) px[(f == PIXFMT_ARGB32 || f == PIXFMT_ABGR32) ? 0 : 3] = 0x7F;
        for (size_t i = 0; i < bm.pixels.size(); i += px.size()) std::memcpy(&bm.pixels[i], px.data(), px.size());
        const auto start = bm.pixels;
        ASSERT_EQ(NormalizeBitmap(bm.AsBitMap(), 0, 3, nullptr), 0);
        EXPECT_EQ(bm.pixels, start);
        ASSERT_EQ(NormalizeBitmap(bm.AsBitMap(), 4, 3, nullptr), 0);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                std::vector<uint8_t> want = px;
                if (bpp == 4 && x < 4) want[(f == PIXFMT_ARGB32 || f == PIXFMT_ABGR32) ? 0 : 3] = 0;
                EXPECT_EQ(std::vector<uint8_t>(bm.At(x, y), bm.At(x, y) + bpp), want) << FormatName(f) << " " << x;
            }
    }
    // A black count above the pixel count never is exceeded: low 0.
    {
        FakeBitmap bm(PIXFMT_RGB24, 3, 3, 1, 3);
        const uint8_t v[3] = {100, 150, 30};
        for (int x = 0; x < 3; ++x) std::memset(bm.At(x, 0), v[x], 3);
        ASSERT_EQ(ContrastStretchBitmap(bm.AsBitMap(), 3, 1, 99, 3, nullptr), 0);
        // high is the brightest luma, low 0: 255 x c / high.
        const int high = Luma(150, 150, 150);
        EXPECT_EQ(bm.At(0, 0)[0], static_cast<int>(255.0 * 100 / high));
        EXPECT_EQ(bm.At(1, 0)[0], 255);
        EXPECT_EQ(bm.At(2, 0)[0], static_cast<int>(255.0 * 30 / high));
    }
    // Locks: a failed one changes nothing, a held one is not released.
    {
        FakeBitmap bm(PIXFMT_BGRA32, 4, 2, 2, 2);
        bm.pixels = RandomBytes(bm.pixels.size());
        const auto start = bm.pixels;
        bm.lockFails = true;
        EXPECT_EQ(NormalizeBitmap(bm.AsBitMap(), 2, 2, nullptr), ERR_LOCKBMAP);
        EXPECT_EQ(ContrastStretchBitmap(bm.AsBitMap(), 2, 2, 0, 4, nullptr), ERR_LOCKBMAP);
        EXPECT_EQ(bm.pixels, start);
        vlBitMapLock held = {bm.pixels.data(), 1, PIXFMT_BGRA32, 4, 2, 2, 2};
        EXPECT_EQ(NormalizeBitmap(bm.AsBitMap(), 2, 2, &held), 0);
        EXPECT_NE(bm.pixels, start);
        EXPECT_EQ(bm.unlocks, 0);
    }
}

TEST(CharcoalBitmap, FlatGreyTurnsWhite) {
    SetPlatform platform;
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (vlPixelFormat f : kAllFormats) {
            const int bpp = BytesPerPixel(f);
            FakeBitmap bm(f, bpp, 6, 5, 7);
            const uint8_t rgb[3] = {128, 128, 128};
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 7; ++x) PutPixelRGB(bm.At(x, y), f, rgb);
            FakePlane plane;
            plane.bytesPerRow = 8;
            plane.memory.assign(40, 255);
            ASSERT_EQ(CharcoalBitmap(bm.AsBitMap(), reinterpret_cast<vlPlane*>(&plane), 6, 5, 1.0, 1.0), 0);
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 6; ++x) {
                    uint8_t got[3];
                    GetPixelRGB(bm.At(x, y), f, got);
                    const int white = bpp == 2 ? 248 : 255;
                    EXPECT_EQ(got[0], white) << FormatName(f);
                    EXPECT_EQ(got[2], white) << FormatName(f);
                }
            // The filters ran over the plane too: the edge filter cleared it.
            EXPECT_EQ(plane.memory[9], 0);
            EXPECT_EQ(plane.memory[7], 255);  // row end
            EXPECT_EQ(bm.locks, 1);
            EXPECT_EQ(bm.unlocks, 1);
        }
    }
}

TEST(CharcoalBitmap, FailuresStopAtTheirStep) {
    SetPlatform platform;
    TestSet set(PIXFMT_ARGB32, 9, 6);
    const auto start = set.bitmap.pixels;
    set.bitmap.lockFails = true;
    EXPECT_EQ(CharcoalBitmap(set.B(), set.A(), 9, 6, 1, 1), ERR_LOCKBMAP);
    EXPECT_EQ(set.bitmap.pixels, start);
    set.bitmap.lockFails = false;
    // The edge filter's memory fails: the picture is grey and nothing more.
    platform.failAllocAt = 0;
    EXPECT_EQ(CharcoalBitmap(set.B(), set.A(), 9, 6, 1, 1), ERR_MEM);
    platform.failAllocAt = -1;
    FakeBitmap expected(PIXFMT_ARGB32, 4, 9, 6, set.bitmap.rowLength);
    expected.pixels = start;
    GrayPixels32(expected.pixels.data(), 9, 6, PIXFMT_ARGB32, set.bitmap.rowLength, 0);
    EXPECT_EQ(set.bitmap.pixels, expected.pixels);
    EXPECT_EQ(set.bitmap.locks, set.bitmap.unlocks);
    EXPECT_EQ(platform.Alive(), 0u);
}

// ---------------------------------------------------------------------------
// Blurred alpha masks

struct MaskResult {
    int32_t width = 0, height = 0, bytesPerRow = 0;
    std::vector<uint8_t> bytes;
};

MaskResult Take(SetPlatform& platform, vlPlane* plane, int32_t width, int32_t height) {
    MaskResult r;
    if (!plane) return r;
    r.width = width;
    r.height = height;
    r.bytesPerRow = SetPlatform::Plane(plane)->bytesPerRow;
    r.bytes = SetPlatform::Plane(plane)->memory;
    EXPECT_EQ(r.bytes.size(), static_cast<size_t>(r.bytesPerRow) * height);
    vlPixelHost.FreeAlphaBitMap(plane);
    EXPECT_EQ(platform.Alive(), 0u);
    return r;
}

TEST(MakeBlurredAlphaMask, SizesShapesAndFlags) {
    SetPlatform platform;
    // A shape of a few pixels: alpha bytes 1..255 and mask bits in the
    // same 3 x 2 block (rows 2 and 3, columns 4 to 6), nothing elsewhere.
    TestSet shape(PIXFMT_BGRA32, 12, 10);
    std::fill(shape.alpha.memory.begin(), shape.alpha.memory.end(), 0);
    std::fill(shape.mask.memory.begin(), shape.mask.memory.end(), 0);
    for (int y = 2; y < 4; ++y)
        for (int x = 4; x < 7; ++x) {
            shape.alpha.memory[static_cast<size_t>(y) * shape.alpha.bytesPerRow + x] = static_cast<uint8_t>(40 * x + y);
            shape.mask.memory[static_cast<size_t>(y) * shape.mask.bytesPerRow + (x >> 3)] |= 0x80 >> (x & 7);
        }
    // Radius 2.7: a margin of 2 on every side.
    vlPlane* plane = MakeBlurredAlphaMask(shape.A(), nullptr, 1, 2, 8, 6, 255, 0, 0, 2.7, 0.9);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(SetPlatform::Plane(plane)->bytesPerRow, 12);
    EXPECT_EQ(SetPlatform::Plane(plane)->memory.size(), 12u * 10);
    vlPixelHost.FreeAlphaBitMap(plane);

    auto values = [](const MaskResult& r) {
        std::vector<int> seen(256);
        for (uint8_t b : r.bytes) seen[b] = 1;
        return seen;
    };
    auto onlyZeroAnd255 = [&](const MaskResult& r) {
        auto seen = values(r);
        return std::count(seen.begin() + 1, seen.end() - 1, 1) == 0 && seen[0] && seen[255];
    };
    // Binarised without a second blur: only 0 and 255, for every shape.
    for (int kind = 0; kind < 3; ++kind) {
        vlPlane* a = kind == 0 ? shape.A() : nullptr;
        vlPlane* m = kind == 1 ? shape.M() : nullptr;
        const auto r = Take(platform, MakeBlurredAlphaMask(a, m, 2, 1, 7, 5, 90, 1, 0, 3, 1), 13, 11);
        EXPECT_TRUE(onlyZeroAnd255(r)) << kind;
        // The second blur runs only for shapes from an alpha plane.
        const auto twice = Take(platform, MakeBlurredAlphaMask(a, m, 2, 1, 7, 5, 90, 1, 1, 3, 1), 13, 11);
        EXPECT_EQ(onlyZeroAnd255(twice), kind != 0) << kind;
        // Without binarising, the second-blur flag does nothing.
        const auto soft = Take(platform, MakeBlurredAlphaMask(a, m, 2, 1, 7, 5, 90, 0, 0, 3, 1), 13, 11);
        const auto softTwice = Take(platform, MakeBlurredAlphaMask(a, m, 2, 1, 7, 5, 90, 0, 1, 3, 1), 13, 11);
        EXPECT_EQ(soft.bytes, softTwice.bytes);
        EXPECT_FALSE(onlyZeroAnd255(soft));
    }
    // The shape is stamped with the level at the margin: a rectangle of 90
    // blurred with a small radius keeps 90 at its middle and 0 far off.
    const auto r = Take(platform, MakeBlurredAlphaMask(nullptr, nullptr, 0, 0, 9, 9, 90, 0, 0, 1, 0.3), 11, 11);
    EXPECT_GE(r.bytes[5 * 12 + 5], 89);  // 90 x the weights' sum, truncated
    EXPECT_LE(r.bytes[5 * 12 + 5], 90);
    EXPECT_EQ(r.bytes[0], 0);
    // From a mask: the level where the bits are set.
    FakePlane mask;
    mask.bytesPerRow = 2;
    mask.memory = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const auto fromMask =
        Take(platform,
             MakeBlurredAlphaMask(nullptr, reinterpret_cast<vlPlane*>(&mask), 0, 0, 16, 4, 255, 0, 0, 0.5, 0.1), 16, 4);
    EXPECT_GE(fromMask.bytes[8], 250);
    EXPECT_EQ(fromMask.bytes[3 * 16 + 8], 0);
}

// A radius far beyond the shape makes a large plane that is mostly empty
// and blurs it with a kernel as wide: the blur costs about the plane, not
// the plane times the kernel (radius 2000 on a 10 x 10 shape once took
// 54 s, 8000 half an hour, with a row ring four times the plane). The
// planes of shadows and borders are those of the direct sums.
TEST(MakeBlurredAlphaMask, WideRadiiCostThePlaneNotThePlaneTimesTheKernel) {
    SetPlatform platform;
    TestSet shape(PIXFMT_BGRA32, 12, 10);
    for (int binarise = 0; binarise < 2; ++binarise) {
        vlPlane* plane = nullptr;
        int64_t memory = 0;
        vltest::FinishesWithin(std::chrono::seconds(60), "a blurred mask of radius 2000", [&] {
            memory = vltest::PeakMemoryGrowth([&] {
                plane = MakeBlurredAlphaMask(shape.A(), nullptr, 1, 0, 10, 10, 200, binarise, 1, 2000, 2000 / 3.0);
            });
        });
        ASSERT_NE(plane, nullptr);
        EXPECT_EQ(SetPlatform::Plane(plane)->memory.size(), 4012u * 4010);
        EXPECT_LT(memory, 32 << 20) << binarise;  // the plane holds 16 MB
        vlPixelHost.FreeAlphaBitMap(plane);
    }
    for (int binarise = 0; binarise < 2; ++binarise) {
        std::vector<uint8_t> planes[2];
        for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
            PathGuard guard;
            PixelSetPath(path);
            planes[path == vlPixelPath::Scalar] =
                Take(platform, MakeBlurredAlphaMask(shape.A(), nullptr, 2, 1, 9, 6, 200, binarise, 1, 120, 40), 249,
                     246)
                    .bytes;
        }
        EXPECT_EQ(planes[0], planes[1]) << binarise;
    }
}

TEST(MakeBlurredAlphaMask, RadiiAndFailures) {
    SetPlatform platform;
    TestSet shape(PIXFMT_RGB16, 12, 10);
    // A negative or NaN radius adds no margin (and blurs as radius 0).
    for (double radius : {-5.0, static_cast<double>(NAN)}) {
        vlPlane* plane = MakeBlurredAlphaMask(shape.A(), nullptr, 0, 0, 12, 10, 255, 0, 0, radius, 1);
        ASSERT_NE(plane, nullptr);
        EXPECT_EQ(SetPlatform::Plane(plane)->memory.size(), 12u * 10);
        vlPixelHost.FreeAlphaBitMap(plane);
    }
    // Planes beyond 32 bits or the platform's sizes cannot be had.
    EXPECT_EQ(MakeBlurredAlphaMask(nullptr, nullptr, 0, 0, 12, 10, 255, 0, 0, 3e9, 1), nullptr);
    EXPECT_EQ(MakeBlurredAlphaMask(nullptr, nullptr, 0, 0, 12, 10, 255, 0, 0, 1e300, 1), nullptr);
    EXPECT_EQ(MakeBlurredAlphaMask(nullptr, nullptr, 0, 0, 12, 10, 255, 0, 0, 70000, 1), nullptr);
    // Each allocation in turn fails: none, and nothing left behind.
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (int n = 0;; ++n) {
            platform.failAllocAt = n;
            vlPlane* plane = MakeBlurredAlphaMask(shape.A(), nullptr, 0, 0, 12, 10, 255, 1, 1, 4, 1);
            const bool failed = platform.failAllocAt < 0;
            platform.failAllocAt = -1;
            if (!failed) {
                ASSERT_NE(plane, nullptr);
                vlPixelHost.FreeAlphaBitMap(plane);
                EXPECT_GE(n, 5);  // the plane and two blurs' memory
                break;
            }
            EXPECT_EQ(plane, nullptr) << n;
            EXPECT_EQ(platform.Alive(), 0u) << n;
        }
    }
}

}  // namespace
