// HSL and HSV: the conversions, modulate, contrast and sepia.
#include <gtest/gtest.h>

#include <cmath>

#include "pixel/hsl.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "support/deadline.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// The channels are ints, so the stream operator prints them as numbers in a failure message, where
// uint8_t would print as characters.
struct RGB {
    int r, g, b;
    bool operator==(const RGB&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RGB& c) { return os << c.r << "," << c.g << "," << c.b; }

TEST(ColourSpaces, Conversions) {
    double h, s, v;
    // The largest channel is 200 and the smallest 50, a spread of 150. Hue is (100 - 50) / 150 of
    // a sixth of a turn, which is 1/18, and saturation is 150 / 200.
    RGBToHSV(200, 100, 50, &h, &s, &v);
    EXPECT_DOUBLE_EQ(h, 1.0 / 18);
    EXPECT_DOUBLE_EQ(s, 0.75);
    EXPECT_DOUBLE_EQ(v, 200.0 / 255);
    // Black has neither a spread nor a largest channel to divide by, so hue and saturation must
    // come out as 0 instead of NaN.
    RGBToHSV(0, 0, 0, &h, &s, &v);
    EXPECT_EQ(h + s + v, 0.0);
    RGBToHSV(128, 128, 128, &h, &s, &v);
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(s, 0.0);
    EXPECT_DOUBLE_EQ(v, 128.0 / 255);
    RGBToHSV(255, 255, 255, &h, &s, &v);
    EXPECT_EQ(v, 1.0);
    // Ties go to red, then green; a negative hue turns once.
    RGBToHSV(255, 255, 0, &h, &s, &v);
    EXPECT_DOUBLE_EQ(h, 1.0 / 6);
    // Red is largest, so the hue is (0 - 1) / 255 of a sixth, just below zero. Adding one turn
    // brings it into 0..1.
    RGBToHSV(255, 0, 1, &h, &s, &v);
    EXPECT_DOUBLE_EQ(h, 1.0 - 1.0 / (6 * 255.0));

    double l;
    RGBToHSL(255, 0, 0, &h, &s, &l);
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(s, 1.0);
    EXPECT_EQ(l, 0.5);
    // Lightness is the mean of the largest and smallest channel, (200 + 50) / 2 = 125. Below one
    // half, the saturation is the spread over their sum, 150 / 250 = 0.6.
    RGBToHSL(200, 100, 50, &h, &s, &l);
    EXPECT_DOUBLE_EQ(l, 125.0 / 255);
    EXPECT_DOUBLE_EQ(s, 0.6);
    uint8_t r, g, b;
    HSLToRGB(&r, &g, &b, h, s, l);
    EXPECT_EQ((RGB{r, g, b}), (RGB{200, 99, 49}));  // truncation, not rounding
    RGBToHSV(200, 100, 50, &h, &s, &v);
    HSVToRGB(&r, &g, &b, h, s, v);
    EXPECT_EQ((RGB{r, g, b}), (RGB{200, 100, 50}));
    // Hues outside 0..1 wrap; out-of-range results are held.
    HSVToRGB(&r, &g, &b, 1.0 + 2.0 / 3, 1, 1);
    // One and two thirds of a turn is the same hue as two thirds, which is blue.
    EXPECT_EQ((RGB{r, g, b}), (RGB{0, 0, 255}));
    // Minus two thirds wraps upwards to one third, which is green.
    HSLToRGB(&r, &g, &b, -2.0 / 3, 1, 0.5);
    EXPECT_EQ((RGB{r, g, b}), (RGB{0, 255, 0}));
    // With saturation 0 each channel is the value itself. 7.5 x 255 is 1912.5, far beyond a byte,
    // so it has to be held at 255 before the narrowing.
    HSVToRGB(&r, &g, &b, 0, 0, 7.5);
    EXPECT_EQ((RGB{r, g, b}), (RGB{255, 255, 255}));
    HSLToRGB(&r, &g, &b, 0, 0, -1);
    EXPECT_EQ((RGB{r, g, b}), (RGB{0, 0, 0}));
}

// One pixel of a format with the channels, the 32-bit alpha byte 0xFF.
std::vector<uint8_t> PixelOf(vlPixelFormat f, RGB c) {
    std::vector<uint8_t> px(static_cast<size_t>(BytesPerPixel(f)));
    const uint8_t rgb[3] = {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
    PutPixelRGB(px.data(), f, rgb);
    // The alpha byte comes first in ARGB and ABGR and last in the other 32-bit formats. It is set
    // after the channels are written, and it starts non-zero so that a kernel clearing it can be
    // noticed.
    if (px.size() == 4) px[(f == PIXFMT_ARGB32 || f == PIXFMT_ABGR32) ? 0 : 3] = 0xFF;
    return px;
}
RGB ChannelsOf(vlPixelFormat f, const uint8_t* px) {
    uint8_t rgb[3];
    GetPixelRGB(px, f, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// A row of 13 equal pixels (vector groups and a tail) through a kernel;
// the last pixel's channels.
template <typename Run>
RGB Through(vlPixelFormat f, RGB c, Run run) {
    std::vector<uint8_t> row;
    for (int i = 0; i < 13; ++i) {
        const auto px = PixelOf(f, c);
        row.insert(row.end(), px.begin(), px.end());
    }
    // The kernel works in place on a single row, so the width of 13 also serves as the row length
    // in the callers' lambdas.
    run(row.data(), 13);
    // The last pixel starts one pixel before the end, at byte 36 of 39 in a 24-bit format.
    // Thirteen is odd, so this pixel falls outside groups of 2, 4 or 8 and shows the tail's
    // result.
    return ChannelsOf(f, row.data() + row.size() - static_cast<size_t>(BytesPerPixel(f)));
}

TEST(ColourSpaceEffects, WorkedValues) {
    // The expected colours are literals, so a mistake shared by all the paths fails here, which a
    // comparison of one path with another could not reveal.
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (vlPixelFormat f :
             {PIXFMT_RGB24, PIXFMT_BGR24, PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
            auto contrast = [f](RGB c, int sign) {
                return Through(f, c, [&](uint8_t* p, int n) {
                    if (BytesPerPixel(f) == 4) ContrastPixels32(p, n, 1, n, f, sign);
                    else ContrastPixels24(p, n, 1, n, f, sign);
                });
            };
            // The step moves the value halfway towards a sine curve. 200 / 255 is 0.784, the curve
            // gives 0.890 there, and half the gap added makes 0.837, or 213.4, cut to 213.
            // Subtracting the same half gap gives 186.6, hence 186 below.
            EXPECT_EQ(contrast({200, 200, 200}, 1), (RGB{213, 213, 213})) << FormatName(f);
            EXPECT_EQ(contrast({200, 200, 200}, -1), (RGB{186, 186, 186}));
            // Near the middle the curve almost meets the straight line, so the step is about 0.14
            // of a level. 128.14 is cut to 128, but 127.86 is cut to 127.
            EXPECT_EQ(contrast({128, 128, 128}, 1), (RGB{128, 128, 128}));
            EXPECT_EQ(contrast({128, 128, 128}, -1), (RGB{127, 127, 127}));
            for (int sign : {1, -1}) {
                // Both ends are fixed points: the sine curve gives exactly 1 at 1 and 0 at 0, so
                // there is no gap to add or subtract.
                EXPECT_EQ(contrast({255, 255, 255}, sign), (RGB{255, 255, 255}));
                EXPECT_EQ(contrast({0, 0, 0}, sign), (RGB{0, 0, 0}));
            }
            auto modulate = [f](RGB c, int bright, int sat, int hue) {
                return Through(f, c, [&](uint8_t* p, int n) {
                    vlModulateParams m = {p, n, 1, n, f, bright, sat, hue};
                    if (BytesPerPixel(f) == 4) ModulatePixels32(&m);
                    else ModulatePixels24(&m);
                });
            };
            EXPECT_EQ(modulate({128, 128, 128}, 150, 100, 100), (RGB{192, 192, 192})) << FormatName(f);
            // Without saturation only the lightness of pure red is left, 0.5. That is 127.5, cut
            // to 127.
            EXPECT_EQ(modulate({255, 0, 0}, 100, 0, 100), (RGB{127, 127, 127}));
            // Hue 100 means no turn and a change of 100 is half a turn. 200 and 0 therefore turn
            // by +0.5 and -0.5 and must both land on the same cyan.
            EXPECT_EQ(modulate({255, 0, 0}, 100, 100, 200), (RGB{0, 254, 255}));
            EXPECT_EQ(modulate({255, 0, 0}, 100, 100, 0), (RGB{0, 254, 255}));
            auto sepia = [f](RGB c, int t) {
                return Through(f, c, [&](uint8_t* p, int n) {
                    if (BytesPerPixel(f) == 4) SepiaPixels32(p, n, 1, n, f, t);
                    else SepiaPixels24(p, n, 1, n, f, t);
                });
            };
            // With luma 0 and depth 128, red is 255 - 128 = 127 and green is 255 - 128 x 7 / 6 =
            // 105.67, cut to 105. Blue would be 0 but is raised to the floor of 128 / 7, which is
            // 18.
            EXPECT_EQ(sepia({0, 0, 0}, 128), (RGB{127, 105, 18})) << FormatName(f);
            // The luma lies above both the red and the green threshold, so those saturate. Blue is
            // 255 - 128 / 6 = 233.67, cut to 233.
            EXPECT_EQ(sepia({255, 255, 255}, 128), (RGB{255, 255, 233}));
            EXPECT_EQ(sepia({0, 0, 0}, 0), (RGB{255, 255, 0}));
        }
        // 32-bit results have alpha 0.
        std::vector<uint8_t> px = PixelOf(PIXFMT_ARGB32, {10, 20, 30});
        ContrastPixels32(px.data(), 1, 1, 1, PIXFMT_ARGB32, 1);
        EXPECT_EQ(px[0], 0);
    }
}

// The kernels follow the conversions for every colour: random pixels in
// every format on every path, against the public conversions.
TEST(ColourSpaceEffects, KernelsFollowTheConversionsInEveryFormatOnEveryPath) {
    for (int round = 0; round < 4; ++round)
        for (vlPixelFormat f : kAllFormats) {
            const int bpp = BytesPerPixel(f);
            const int32_t w = Rand(1, 40), h = Rand(1, 4);
            // The row length may exceed the width by up to three pixels. The whole buffer is
            // compared at the end, so a kernel that writes beyond the width fails.
            Image img(bpp, w + Rand(0, 3), h);
            const int kind = Rand(0, 2);
            const int sign = Rand(0, 1) ? 1 : -1;
            const int t = Rand(0, 255);
            vlModulateParams m = {img.data(), w, h, img.rowLength, f, Rand(0, 300), Rand(0, 300), Rand(-400, 900)};
            // Hue runs from -400 to 900 here, which gives turns from -2.5 to 4, so the wrapping is
            // needed in both directions and more than once.
            const double turn = (m.hue * 0.01 - 1.0) * 0.5;
            auto run = [&] {
                if (kind == 0) {
                    if (bpp == 4) ModulatePixels32(&m);
                    else if (bpp == 3) ModulatePixels24(&m);
                    else ModulatePixels16(&m);
                } else if (kind == 1) {
                    if (bpp == 4) ContrastPixels32(img.data(), w, h, img.rowLength, f, sign);
                    else if (bpp == 3) ContrastPixels24(img.data(), w, h, img.rowLength, f, sign);
                    else ContrastPixels16(img.data(), w, h, img.rowLength, f, sign);
                } else {
                    if (bpp == 4) SepiaPixels32(img.data(), w, h, img.rowLength, f, t);
                    else if (bpp == 3) SepiaPixels24(img.data(), w, h, img.rowLength, f, t);
                    else SepiaPixels16(img.data(), w, h, img.rowLength, f, t);
                }
            };
            // The copy is taken before any kernel runs, because they overwrite img. The parameters
            // and the lambda hold pointers into img, so its buffer must stay where it is.
            Image want = img;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t c[3];
                    GetPixelRGB(want.At(x, y), f, c);
                    double hh, s, v;
                    if (kind == 0) {
                        RGBToHSL(c[0], c[1], c[2], &hh, &s, &v);
                        // The hue turned step by step, as the definition does.
                        hh += turn;
                        while (hh < 0) hh += 1;
                        while (hh > 1) hh -= 1;
                        // Brightness and saturation may reach 300 percent and are passed on
                        // unclamped, so HSLToRGB has to hold the resulting channels in range.
                        HSLToRGB(&c[0], &c[1], &c[2], hh, m.saturation * 0.01 * s, m.brightness * 0.01 * v);
                    } else if (kind == 1) {
                        RGBToHSV(c[0], c[1], c[2], &hh, &s, &v);
                        v = v + (0.5 * sign) * (0.5 * (std::sin(3.141592653589793 * (v - 0.5)) + 1) - v);
                        HSVToRGB(&c[0], &c[1], &c[2], hh, s, std::clamp(v, 0.0, 1.0));
                    } else {
                        const double i = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
                        auto byte = [](double x) { return static_cast<uint8_t>(std::clamp(x, 0.0, 255.0)); };
                        // Each channel has its own threshold: the depth for red, 7/6 of it for
                        // green and 1/6 of it for blue. Up to the threshold, red and green rise
                        // with the luma and reach 255 exactly there.
                        c[0] = i > t ? 255 : byte(i + 255 - t);
                        c[1] = i > t * 7 / 6.0 ? 255 : byte(i + 255 - t * 7 / 6.0);
                        c[2] = i < t / 6.0 ? 0 : byte(i - t / 6.0);
                        // The test uses the exact seventh but the stored floor is cut to a whole
                        // number. At depth 128 a blue of 18 is below 18.29 and is stored as 18
                        // again.
                        for (int k : {1, 2})
                            if (c[k] < t / 7.0) c[k] = static_cast<uint8_t>(t / 7);
                    }
                    PutPixelRGB(want.At(x, y), f, c);
                }
            // The paths are compared with one another first. This must leave a result in
            // img.bytes, since the next line checks that buffer against the model.
            ExpectPathsAgree(img.bytes, run, "colour space effect");
            ASSERT_EQ(img.bytes, want.bytes) << "kind " << kind << " " << FormatName(f);
        }
}

TEST(ColourSpaceEffects, FarHueTurnsWrapQuickly) {
    std::vector<uint8_t> px = PixelOf(PIXFMT_RGB24, {200, 30, 90});
    const auto start = px;
    // 2^31 - 1 percent: ten million turns, folded into one step.
    vlModulateParams m = {px.data(), 1, 1, 1, PIXFMT_RGB24, 100, 100, INT32_MAX};
    ModulatePixels24(&m);
    double h, s, l;
    RGBToHSL(200, 30, 90, &h, &s, &l);
    // The turn is about 10737417.735. Taking away its floor once leaves the fraction, the same hue
    // that step-by-step wrapping would reach, without millions of subtractions.
    double turned = h + (INT32_MAX * 0.01 - 1.0) * 0.5;
    turned -= std::floor(turned);
    uint8_t c[3];
    HSLToRGB(&c[0], &c[1], &c[2], turned, s, l);
    EXPECT_EQ(std::vector<uint8_t>(c, c + 3), px);
    // No colour is expected for the far negative turn. The call has to come back, which exercises
    // the wrap from below zero.
    m.hue = INT32_MIN;
    px = start;
    ModulatePixels24(&m);
}

TEST(ColourSpaceWrappers, LocksAndFactors) {
    SetPlatform platform;
    FakeBitmap bm(PIXFMT_BGRA32, 4, 3, 2, 4);
    for (size_t i = 0; i < bm.pixels.size(); i += 4) {
        const auto px = PixelOf(PIXFMT_BGRA32, {128, 128, 128});
        std::copy(px.begin(), px.end(), bm.pixels.begin() + static_cast<ptrdiff_t>(i));
    }
    const auto start = bm.pixels;
    // Modulate takes factors; (1, 1, 1) never locks.
    bm.lockFails = true;
    // Success although the lock is set to fail shows that the neutral factors return before
    // locking. The next call differs in brightness alone and does meet the failure.
    EXPECT_EQ(ModulateBitmap(bm.AsBitMap(), 3, 2, 1.0, 1.0, 1.0), 0);
    EXPECT_EQ(ModulateBitmap(bm.AsBitMap(), 3, 2, 1.5, 1.0, 1.0), ERR_LOCKBMAP);
    EXPECT_EQ(ContrastBitmap(bm.AsBitMap(), 3, 2, 1, 1, nullptr), ERR_LOCKBMAP);
    EXPECT_EQ(SepiaBitmap(bm.AsBitMap(), 3, 2, 100), ERR_LOCKBMAP);
    EXPECT_EQ(bm.pixels, start);
    // The fake does not count failed attempts, so no unlock may follow them either.
    EXPECT_EQ(bm.locks, 0);
    bm.lockFails = false;
    EXPECT_EQ(ModulateBitmap(bm.AsBitMap(), 3, 2, 1.5, 1.0, 1.0), 0);
    EXPECT_EQ(ChannelsOf(PIXFMT_BGRA32, bm.At(2, 1)), (RGB{192, 192, 192}));
    EXPECT_EQ(ChannelsOf(PIXFMT_BGRA32, bm.At(3, 1)), (RGB{128, 128, 128}));  // beyond the width
    // A whole percent divided by 100 reaches the kernels as that percent
    // (0.57 x 100 is 56.99999999999999 in doubles).
    for (int32_t p = 0; p <= 300; p++) {
        // At 100 percent the wrapper returns without touching the bitmap, while the kernel would
        // still rewrite the pixels and clear their alpha, so the two would differ.
        if (p == 100) continue;
        bm.pixels = start;
        // A percent cut to 56 instead of 57 would show: 57 percent of 128 is 72.96, stored as 72,
        // while 56 percent is 71.68, stored as 71.
        ASSERT_EQ(ModulateBitmap(bm.AsBitMap(), 3, 2, p / 100.0, p / 100.0, 1.0), 0);
        std::vector<uint8_t> want = start;
        // The model has width 3 in rows of 4, like the bitmap, so comparing all the bytes also
        // proves that the fourth column is left alone.
        const vlModulateParams m = {want.data(), 3, 2, 4, PIXFMT_BGRA32, p, p, 100};
        ModulatePixels32(&m);
        ASSERT_EQ(bm.pixels, want) << p;
    }
    // Negative factors count as 0: black.
    bm.pixels = start;
    EXPECT_EQ(ModulateBitmap(bm.AsBitMap(), 3, 2, -2.0, 1.0, 1.0), 0);
    EXPECT_EQ(ChannelsOf(PIXFMT_BGRA32, bm.At(0, 0)), (RGB{0, 0, 0}));
    // Contrast with no repeats still locks and unlocks; three repeats lower
    // 200 below 186 (one step's result).
    for (size_t i = 0; i < bm.pixels.size(); i += 4) {
        const auto px = PixelOf(PIXFMT_BGRA32, {200, 200, 200});
        std::copy(px.begin(), px.end(), bm.pixels.begin() + static_cast<ptrdiff_t>(i));
    }
    const auto light = bm.pixels;
    const int locks = bm.locks;
    EXPECT_EQ(ContrastBitmap(bm.AsBitMap(), 3, 2, 0, 0, nullptr), 0);
    EXPECT_EQ(bm.pixels, light);
    EXPECT_EQ(bm.locks, locks + 1);
    EXPECT_EQ(bm.unlocks, bm.locks);
    // The fourth argument gives the direction, 0 for less contrast, and the fifth the number of
    // steps. Light greys darken towards the middle with each step.
    EXPECT_EQ(ContrastBitmap(bm.AsBitMap(), 3, 2, 0, 3, nullptr), 0);
    EXPECT_LT(ChannelsOf(PIXFMT_BGRA32, bm.At(0, 0)).r, 186);
    EXPECT_EQ(ChannelsOf(PIXFMT_BGRA32, bm.At(3, 0)).r, 200);
    // A held lock is used and kept.
    vlBitMapLock held = {bm.pixels.data(), 1, PIXFMT_BGRA32, 4, 4, 3, 2};
    EXPECT_EQ(ContrastBitmap(bm.AsBitMap(), 3, 2, 1, 1, &held), 0);
    // Had the call released the caller's lock, the unlocks would now outnumber the locks.
    EXPECT_EQ(bm.unlocks, bm.locks);
    // Sepia: the kernel, the stretch and one contrast step. One colour:
    // the stretch leaves it, so it is the contrast of the sepia tone.
    bm.pixels = start;
    EXPECT_EQ(SepiaBitmap(bm.AsBitMap(), 3, 2, 300), 0);  // as 255
    // The bitmap holds one colour throughout, so a single pixel is enough as a model. The order
    // matters: the contrast step works on the sepia tone, not on the grey.
    std::vector<uint8_t> want = PixelOf(PIXFMT_BGRA32, {128, 128, 128});
    SepiaPixels32(want.data(), 1, 1, 1, PIXFMT_BGRA32, 255);
    ContrastPixels32(want.data(), 1, 1, 1, PIXFMT_BGRA32, 1);
    EXPECT_EQ(std::vector<uint8_t>(bm.At(1, 1), bm.At(1, 1) + 4), want);
}

// Contrast steps stop at the first one that changes nothing: the result is
// that of every step taken one by one, and a count of 2^31 - 1 (which once
// ran for minutes) takes no longer than the steps that change something.
TEST(ColourSpaceWrappers, ContrastStepsStopWhereTheyChangeNothing) {
    SetPlatform platform;
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (vlPixelFormat f : kAllFormats)
            for (int32_t sign : {1, -1}) {
                const int bpp = BytesPerPixel(f);
                FakeBitmap bm(f, bpp, 37, 11, 40);
                bm.pixels = RandomBytes(bm.pixels.size());
                std::vector<uint8_t> want = bm.pixels;
                // These 200 steps are the reference for both counts below. For the huge count that
                // holds only if the picture has settled by then, so a lower number here could make
                // the test fail.
                for (int step = 0; step < 200; ++step) {
                    if (bpp == 4) ContrastPixels32(want.data(), 37, 11, 40, f, sign);
                    else if (bpp == 3) ContrastPixels24(want.data(), 37, 11, 40, f, sign);
                    else ContrastPixels16(want.data(), 37, 11, 40, f, sign);
                }
                const std::vector<uint8_t> start = bm.pixels;
                for (int32_t count : {200, INT32_MAX}) {
                    // The wrapper works in place, so each count must begin from the same untouched
                    // pixels.
                    bm.pixels = start;
                    vltest::FinishesWithin(std::chrono::seconds(60), "contrast steps", [&] {
                        // An ASSERT inside the lambda leaves just the lambda, so the pixels are
                        // still compared afterwards.
                        ASSERT_EQ(ContrastBitmap(bm.AsBitMap(), 37, 11, sign > 0, count, nullptr), 0);
                    });
                    ASSERT_EQ(bm.pixels, want) << FormatName(f) << " sign " << sign << " count " << count;
                }
            }
    }
    // The copy of a row the steps compare with cannot be had: nothing
    // changes.
    FakeBitmap bm(PIXFMT_RGB24, 3, 5, 4, 8);
    bm.pixels = RandomBytes(bm.pixels.size());
    const std::vector<uint8_t> start = bm.pixels;
    // Position 0 makes the very next allocation fail, which is the row copy. It has to be
    // requested before any pixel is changed, or the bitmap could not still equal its start.
    platform.failAllocAt = 0;
    EXPECT_EQ(ContrastBitmap(bm.AsBitMap(), 5, 4, 1, 9, nullptr), ERR_MEM);
    EXPECT_EQ(bm.pixels, start);
    // The failing call must release its lock as well, and it may not leave any memory behind.
    EXPECT_EQ(bm.unlocks, bm.locks);
    EXPECT_EQ(platform.Alive(), 0u);
}

}  // namespace
