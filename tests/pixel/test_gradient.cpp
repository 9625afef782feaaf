// The gradient engine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pixel/gradient.h"
#include "pixel/internal.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

vlGradient TwoColour(int32_t type, uint32_t start, uint32_t end, int32_t angle = 0) {
    vlGradient g{};
    g.type = type;
    g.startColor = start;
    g.endColor = end;
    g.angle = angle;
    g.centerX = g.centerY = 0.5;
    g.balance = 0.5;
    return g;
}

vlGradient List(int32_t type, std::initializer_list<std::pair<uint32_t, double>> stops, int32_t angle = 0) {
    vlGradient g = TwoColour(type, 0, 0, angle);
    for (auto [colour, position] : stops) g.colors[g.colorCount++] = {colour, position};
    return g;
}

// A w x h area drawn at (x, y) of an image of random bytes.
struct Canvas {
    vlPixelFormat format;
    int32_t x, y, w, h;
    Image img;
    Canvas(vlPixelFormat f, int32_t width, int32_t height, int32_t ox = 0, int32_t oy = 0, int32_t spare = 0)
        : format(f), x(ox), y(oy), w(width), h(height), img(BytesPerPixel(f), ox + width + spare, oy + height + 1) {}
    void Draw(const vlGradient& g) {
        const vlGradientParams p{img.data(), BytesPerPixel(format), format, x, y, w, h, img.rowLength, &g};
        DrawGradientPixels(&p);
    }
    uint32_t At(int32_t i, int32_t j) {
        uint8_t rgb[3];
        GetPixelRGB(img.At(x + i, y + j), format, rgb);
        return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    }
    uint32_t Red(int32_t i, int32_t j) { return At(i, j) >> 16; }
    std::vector<uint32_t> Area() {
        std::vector<uint32_t> v;
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i) v.push_back(At(i, j));
        return v;
    }
    uint32_t Blue(int32_t i, int32_t j) { return At(i, j) & 0xFF; }
};

TEST(Gradient, TwoColourLinearByAngle) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        struct Case {
            int32_t angle;
            uint32_t red[3][3];  // [row][column]
        };
        const Case cases[] = {
            {0, {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}}},
            {90, {{0, 85, 170}, {0, 85, 170}, {0, 85, 170}}},
            {180, {{255, 255, 255}, {170, 170, 170}, {85, 85, 85}}},
            {270, {{255, 170, 85}, {255, 170, 85}, {255, 170, 85}}},
            {-90, {{255, 170, 85}, {255, 170, 85}, {255, 170, 85}}},
            {360, {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}}},
        };
        for (const Case& k : cases) {
            Canvas c(PIXFMT_BGRA32, 3, 3, 1, 1, 2);
            c.Draw(TwoColour(LINEAR, 0x000000, 0xFF0000, k.angle));
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(c.At(i, j), k.red[j][i] << 16) << "angle " << k.angle << " at " << i << "," << j;
        }
        // At 45 degrees the top-left pixel has the start colour exactly.
        Canvas d(PIXFMT_RGB24, 7, 5);
        d.Draw(TwoColour(LINEAR, 0x102030, 0xF0E0D0, 45));
        EXPECT_EQ(d.At(0, 0), 0x102030u);
        EXPECT_NE(d.At(6, 4), 0x102030u);
    }
}

TEST(Gradient, EveryFormatStoresTheColourWithAlphaZero) {
    for (vlPixelFormat f : kAllFormats) {
        SCOPED_TRACE(FormatName(f));
        const int bpp = BytesPerPixel(f);
        for (const vlGradient& g : {TwoColour(LINEAR, 0xFF8040, 0xFF8040), List(RADIAL, {{0xFF8040, 0}, {0xFF8040, 1}})}) {
            Canvas c(f, 3, 2);
            std::fill(c.img.bytes.begin(), c.img.bytes.end(), 0xFF);
            c.Draw(g);
            std::vector<uint8_t> want(bpp);
            const uint8_t rgb[3] = {0xFF, 0x80, 0x40};
            PutPixelRGB(want.data(), f, rgb);  // truncated channels, alpha 0
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(std::vector<uint8_t>(c.img.At(i, j), c.img.At(i, j) + bpp), want) << i << "," << j;
        }
    }
    // BGR16 keeps all five red bits, in the low bits of the pixel.
    Canvas c(PIXFMT_BGR16, 1, 1);
    c.Draw(TwoColour(LINEAR, 0xFF0000, 0xFF0000));
    EXPECT_EQ(vlpixel::LoadPixel16(c.img.At(0, 0)), 0x001Fu);
}

TEST(Gradient, ColourListLinear) {
    // A 1-pixel-high area at angle 0: the line has length 0, so every
    // pixel gets the first stop.
    Canvas flat(PIXFMT_BGRA32, 5, 1);
    flat.Draw(List(LINEAR, {{0xFF0000, 0}, {0x0000FF, 1}}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(flat.At(i, 0), 0xFF0000u);

    // The line spans the area at every angle: from red in the first column
    // to blue in the last one (within the last step of the walk) of a wide
    // area at 90 degrees, half-way in the middle, the reverse at 270, the
    // same for a tall area.
    auto expectRamp = [](Canvas& c, int32_t first, int32_t last, int32_t j) {
        EXPECT_EQ(c.At(first, j), 0xFF0000u) << j;
        EXPECT_GE(c.Blue(last, j), 254u) << j;
        EXPECT_EQ(c.Red(last, j), 0u) << j;
        EXPECT_NEAR(c.Red(c.w / 2, j), 128, 2) << j;
    };
    Canvas wide(PIXFMT_BGRA32, 300, 100);
    wide.Draw(List(LINEAR, {{0xFF0000, 0}, {0x0000FF, 1}}, 90));
    for (int j : {0, 50, 99}) expectRamp(wide, 0, 299, j);
    wide.Draw(List(LINEAR, {{0xFF0000, 0}, {0x0000FF, 1}}, 270));
    expectRamp(wide, 299, 0, 40);
    Canvas tall(PIXFMT_BGRA32, 100, 300);
    tall.Draw(List(LINEAR, {{0xFF0000, 0}, {0x0000FF, 1}}, 90));
    expectRamp(tall, 0, 99, 7);
    // At 0 degrees the line runs from row 0 to row h - 1.
    wide.Draw(List(LINEAR, {{0xFF0000, 0}, {0x00FF00, 0.5}, {0x0000FF, 1}}, 0));
    EXPECT_GE(wide.Red(150, 0), 250u);
    EXPECT_GE(wide.Blue(150, 99), 250u);
    EXPECT_GT((wide.At(150, 49) >> 8) & 0xFF, 240u);
    // At 45 degrees from the top-left corner to the bottom-right one.
    Canvas square(PIXFMT_BGRA32, 50, 50);
    square.Draw(List(LINEAR, {{0xFF0000, 0}, {0x0000FF, 1}}, 45));
    EXPECT_EQ(square.At(0, 0), 0xFF0000u);
    EXPECT_GE(square.Blue(49, 49), 254u);
    EXPECT_EQ(square.At(49, 0), square.At(0, 49));
    // Past the last stop the colour repeats: stops only up to 0.5.
    wide.Draw(List(LINEAR, {{0xFF0000, 0}, {0x0000FF, 0.5}}, 0));
    for (int j : {50, 70, 99}) EXPECT_EQ(wide.At(3, j), 0x0000FFu) << j;
}

TEST(Gradient, Radial) {
    // 2 x 2: every pixel lies sqrt(0.5) from the centre, half the radius.
    Canvas c(PIXFMT_ARGB32, 2, 2);
    c.Draw(TwoColour(RADIAL, 0x000000, 0xFFFFFF));
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) EXPECT_EQ(c.At(i, j), 0x7F7F7Fu);

    // Border 1.0 acts as 0.99; the outer colour fills what is cut off.
    Canvas a(PIXFMT_BGRA32, 40, 30), b(PIXFMT_BGRA32, 40, 30), d(PIXFMT_BGRA32, 40, 30);
    vlGradient g = TwoColour(RADIAL, 0xFFFFFF, 0x000000);
    g.border = 1.0;
    a.Draw(g);
    g.border = 0.99;
    b.Draw(g);
    g.border = 0.9;
    d.Draw(g);
    EXPECT_EQ(a.Area(), b.Area());
    EXPECT_NE(b.Area(), d.Area());
    EXPECT_EQ(a.At(0, 0), 0u);

    // A centre off the middle, and the outer colour repeated beyond R.
    g = List(RADIAL, {{0xFF0000, 0}, {0x0000FF, 0.5}});
    g.centerX = 0.0;
    g.centerY = 0.0;
    Canvas e(PIXFMT_RGB24, 20, 20);
    e.Draw(g);
    EXPECT_GT(e.Red(0, 0), 240u);
    EXPECT_EQ(e.At(19, 19), 0x0000FFu);

    // A 65536-pixel row: the squares of width and height no longer fit in
    // 32 bits, and the centre still has the start colour.
    Canvas row(PIXFMT_BGRA32, 65536, 1);
    row.Draw(TwoColour(RADIAL, 0xFF0000, 0x0000FF));
    EXPECT_EQ(row.At(32768, 0), 0xFF0000u);
    EXPECT_GT(row.Blue(0, 0), 250u);
    EXPECT_GT(row.Red(16384, 0), 120u);
    EXPECT_LT(row.Red(16384, 0), 135u);
}

TEST(Gradient, Conical) {
    Canvas c(PIXFMT_BGRA32, 9, 9);
    vlGradient g = TwoColour(CONICAL, 0xFF0000, 0x0000FF, 0);
    g.balance = 0.25;
    c.Draw(g);
    EXPECT_EQ(c.At(4, 0), 0xFF0000u);  // straight above the centre: t = 16384
    EXPECT_EQ(c.At(8, 4), 0x0000FFu);  // on the ray to the right: t = 65536
    // Either side of that ray is the end colour, approached from t = 0 and
    // from t = 65536.
    EXPECT_GT(c.Blue(8, 3), 200u);
    EXPECT_GT(c.Blue(8, 5), 200u);
    EXPECT_LT(c.Blue(4, 8), c.Blue(8, 5));  // below: three quarters round, nearer the start colour at 0.25

    // Large angles turn as far as their remainder.
    Canvas m(PIXFMT_BGRA32, 21, 17), n(PIXFMT_BGRA32, 21, 17);
    g = TwoColour(CONICAL, 0xFF0000, 0x0000FF, 40);
    m.Draw(g);
    g.angle = 40 + 360 * 111;
    n.Draw(g);
    for (int j = 0; j < 17; ++j)
        for (int i = 0; i < 21; ++i)
            for (int shift : {0, 16}) {
                const int a = (m.At(i, j) >> shift) & 0xFF, b = (n.At(i, j) >> shift) & 0xFF;
                EXPECT_LE(std::abs(a - b), 1) << i << "," << j;
            }
}

TEST(Gradient, SegmentLookup) {
    const vlColorStop stops[] = {{0, 0xFFFF, 0, 0}, {32768, 0, 0, 0xFFFF}};
    vlGradientCache cache{};
    cache.stops = stops;
    cache.count = 2;
    cache.spread = GRADIENT_SPREAD_PAD;
    GradientColorAt(&cache, 50000);  // past the last stop: its colour
    EXPECT_EQ(cache.leftRB, 0x0000FFu);
    EXPECT_EQ(cache.rightRB, 0x0000FFu);
    EXPECT_EQ(cache.leftPosition, 32768);
    EXPECT_EQ(cache.rightPosition, INT32_MAX);
    EXPECT_EQ(cache.step, 0);
    GradientColorAt(&cache, -5);  // before the first
    EXPECT_EQ(cache.leftPosition, INT32_MIN);
    EXPECT_EQ(cache.leftRB, 0xFF0000u);
    EXPECT_EQ(cache.rightRB, 0xFF0000u);
    GradientColorAt(&cache, 100);
    EXPECT_EQ(cache.step, ((1 << 24) + 16384) / 32768);

    // Reflect: 1.25 mirrors to 0.75, in the segment from the last stop
    // back to the first one's mirror image.
    const vlColorStop ends[] = {{0, 0xFFFF, 0, 0}, {65536, 0, 0, 0xFFFF}};
    cache.stops = ends;
    cache.spread = GRADIENT_SPREAD_REFLECT;
    GradientColorAt(&cache, 65536 + 16384);
    EXPECT_EQ(cache.leftPosition, 65536);
    EXPECT_EQ(cache.rightPosition, 131072);
    EXPECT_EQ(cache.leftRB, 0x0000FFu);
    EXPECT_EQ(cache.rightRB, 0xFF0000u);
    GradientColorAt(&cache, -16384);  // -0.25 mirrors to 0.25
    EXPECT_EQ(cache.leftPosition, -65536);
    EXPECT_EQ(cache.rightPosition, 0);
    EXPECT_EQ(cache.leftRB, 0x0000FFu);
}

TEST(Gradient, NothingForOtherStylesDepthsOrSizes) {
    Canvas c(PIXFMT_BGRA32, 4, 4);
    const auto before = c.img.bytes;
    for (int32_t type : {0, 1, 5, -2}) c.Draw(TwoColour(type, 0xFFFFFF, 0));
    vlGradient g = TwoColour(LINEAR, 0xFFFFFF, 0);
    for (int32_t bpp : {0, 1, 5}) {
        const vlGradientParams p{c.img.data(), bpp, PIXFMT_BGRA32, 0, 0, 4, 4, 4, &g};
        DrawGradientPixels(&p);
    }
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, -1}}) {
        const vlGradientParams p{c.img.data(), 4, PIXFMT_BGRA32, 0, 0, w, h, 4, &g};
        DrawGradientPixels(&p);
    }
    EXPECT_EQ(c.img.bytes, before);
}

TEST(Gradient, FastTwoColourPathEqualsScalar) {
    for (int trial = 0; trial < 300; ++trial) {
        const vlPixelFormat f = kAllFormats[Rand(0, 13)];
        const int32_t w = Rand(1, 60), h = Rand(1, 40);
        Canvas c(f, w, h, Rand(0, 3), Rand(0, 2), Rand(0, 3));
        const vlGradient g = TwoColour(LINEAR, RandWord() & 0xFFFFFF, RandWord() & 0xFFFFFF,
                                       Rand(0, 3) ? Rand(-720, 720) : 90 * Rand(-4, 4));
        ExpectPathsAgree(c.img.bytes, [&] { c.Draw(g); }, "two-colour LINEAR");
    }
    // A tall area (no colour table) and a large one, where 255 w h passes
    // 2^31.
    for (auto [w, h, angle] : {std::tuple{3, 9000, 200}, std::tuple{4096, 2100, 45}}) {
        Canvas c(PIXFMT_RGB16, w, h);
        const vlGradient g = TwoColour(LINEAR, 0x000000, 0xFFFFFF, angle);
        ExpectPathsAgree(c.img.bytes, [&] { c.Draw(g); }, "two-colour LINEAR, large");
        if (angle == 45) {
            EXPECT_EQ(c.At(0, 0), 0u);
            EXPECT_GT(c.Red(w - 1, h - 1), 240u);
        }
    }
}

TEST(Gradient, FastWalkerPathsEqualScalar) {
    // Radial distances two at a time and the conical angle's estimate
    // (with the exact angle near integer positions) give the scalar bytes.
    auto unit = [] { return Rand(0, 4) == 0 ? Rand(0, 1) * 1.0 : Rand(0, 1000) / 1000.0; };
    for (int trial = 0; trial < 300; ++trial) {
        const vlPixelFormat f = kAllFormats[Rand(0, 13)];
        const bool big = trial % 50 == 0;
        Canvas c(f, big ? 301 : Rand(1, 80), big ? 201 : Rand(1, 60), Rand(0, 3), Rand(0, 2), Rand(0, 3));
        vlGradient g = TwoColour(Rand(LINEAR, CONICAL), RandWord() & 0xFFFFFF, RandWord() & 0xFFFFFF,
                                 Rand(0, 3) ? Rand(-720, 720) : 45 * Rand(-8, 8));
        if (Rand(0, 20) == 0) g.angle = Rand(0, 1) ? 400000 : -1000000000;  // beyond the estimate's turns
        g.centerX = unit();
        g.centerY = unit();
        g.balance = unit();
        g.border = unit();
        if (Rand(0, 1)) {
            // A comb of stops 1/256 apart, black and white in turn: over
            // its quarter of the range every unit of t shows in the colour.
            for (int i = 0; i < 64; ++i) g.colors[i] = {i % 2 ? 0xFFFFFFu : 0u, i / 256.0};
            g.colorCount = 64;
        } else if (g.type == LINEAR || Rand(0, 1)) {
            const int n = Rand(2, 6);
            for (int i = 0; i < n; ++i) g.colors[i] = {RandWord() & 0xFFFFFF, unit()};
            g.colorCount = n;
        }
        ExpectPathsAgree(c.img.bytes, [&] { c.Draw(g); }, "walker gradient");
    }
}

}  // namespace
