// The plot context: the styled pixel, lines, anti-aliased lines and
// coverage buffers put through the plotter.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <utility>

#include "pixel/internal.h"
#include "pixel/plot.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

// A context as the draw library's shape renderer fills it for a solid
// colour: the pixel from ColorToPixel, the components from the colour's
// bytes, or at 2 bytes per pixel from its RGB16 form.
vlPlotContext SolidContext(vlPixelFormat f, void* dst, int32_t rowLength, uint32_t colour, int32_t opacity) {
    vlPlotContext c{};
    c.dst = dst;
    c.dstRowLength = rowLength;
    c.bytesPerPixel = BytesPerPixel(f);
    c.format = f;
    c.colour = colour;
    c.pixel = ColorToPixel(colour, f);
    if (c.bytesPerPixel == 2) {
        const uint32_t p = ColorToPixel(colour, PIXFMT_RGB16);
        c.red = static_cast<int32_t>((p >> 8) & 0xF8);
        c.green = static_cast<int32_t>((p >> 3) & 0xFC);
        c.blue = static_cast<int32_t>((p << 3) & 0xF8);
    } else {
        c.red = static_cast<int32_t>((colour >> 16) & 0xFF);
        c.green = static_cast<int32_t>((colour >> 8) & 0xFF);
        c.blue = static_cast<int32_t>(colour & 0xFF);
    }
    c.opacity = c.baseOpacity = opacity;
    c.lineWidth = 1;
    return c;
}

// The blend of one pixel by the formats' own converters: the old pixel's
// channels (widened) mixed with the new ones by old + ((new - old) x a >> 8)
// and stored back, alpha 0 at 32 bits.
std::vector<uint8_t> ModelBlend(vlPixelFormat f, const uint8_t* old, const uint8_t now[3], int a) {
    const int bpp = BytesPerPixel(f);
    uint8_t oc[3], rc[3];
    GetPixelRGB(old, f, oc);
    for (int k = 0; k < 3; ++k) {
        const int mixed = oc[k] * 256 + (now[k] - oc[k]) * a;  // floor of the shifted form
        rc[k] = static_cast<uint8_t>(mixed >= 0 ? mixed / 256 : -((-mixed + 255) / 256));
    }
    std::vector<uint8_t> out(old, old + bpp);
    PutPixelRGB(out.data(), f, rc);
    return out;
}

std::vector<uint8_t> Bytes(const uint8_t* p, int n) { return std::vector<uint8_t>(p, p + n); }

bool Bit(const std::vector<uint8_t>& plane, int32_t bpr, int32_t x, int32_t y) {
    return (plane[static_cast<size_t>(y) * bpr + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

// ---------------------------------------------------------------------------
// PlotStyledPixel

TEST(PlotStyledPixel, ReplaceAndBlendInEveryFormat) {
    for (vlPixelFormat f : kAllFormats) {
        SCOPED_TRACE(FormatName(f));
        const int bpp = BytesPerPixel(f);
        for (int trial = 0; trial < 20; ++trial) {
            const uint32_t colour = RandWord() & 0xFFFFFF;
            Image img(bpp, 4, 2);
            const auto before = Bytes(img.At(1, 1), bpp);
            // Opacity 255 stores the exact pixel value.
            vlPlotContext c = SolidContext(f, img.data(), 4, colour, 255);
            PlotStyledPixel(&c, 1, 1);
            std::vector<uint8_t> expect(bpp);
            if (bpp == 4) expect = {uint8_t(c.pixel >> 24), uint8_t(c.pixel >> 16), uint8_t(c.pixel >> 8), uint8_t(c.pixel)};
            else if (bpp == 3) expect = {uint8_t(c.pixel >> 16), uint8_t(c.pixel >> 8), uint8_t(c.pixel)};
            else expect = {uint8_t(c.pixel >> 8), uint8_t(c.pixel)};
            EXPECT_EQ(Bytes(img.At(1, 1), bpp), expect);

            // Any other opacity blends the components in.
            std::memcpy(img.At(1, 1), before.data(), bpp);
            const int a = Rand(0, 254);
            c.opacity = a;
            PlotStyledPixel(&c, 1, 1);
            const uint8_t now[3] = {uint8_t(c.red), uint8_t(c.green), uint8_t(c.blue)};
            EXPECT_EQ(Bytes(img.At(1, 1), bpp), ModelBlend(f, before.data(), now, a)) << "opacity " << a;
        }
    }
}

TEST(PlotStyledPixel, OpacityZeroAndTheAlphaPlane) {
    for (vlPixelFormat f : kAllFormats) {
        SCOPED_TRACE(FormatName(f));
        const int bpp = BytesPerPixel(f);
        Image img(bpp, 4, 1);
        const auto before = Bytes(img.At(2, 0), bpp);
        std::vector<uint8_t> mask(2, 0);
        vlPlotContext c = SolidContext(f, img.data(), 4, 0x123456, 0);
        c.mask = mask.data();
        c.maskBytesPerRow = 2;
        // Opacity 0 keeps the colour channels (a 32-bit pixel loses its
        // alpha byte, as every blend does) but the mask bit is still set.
        PlotStyledPixel(&c, 2, 0);
        uint8_t oc[3], nc[3];
        GetPixelRGB(before.data(), f, oc);
        GetPixelRGB(img.At(2, 0), f, nc);
        EXPECT_EQ(Bytes(nc, 3), Bytes(oc, 3));
        EXPECT_TRUE(Bit(mask, 2, 2, 0));

        // With an alpha plane the colour is replaced at any opacity and
        // the alpha byte receives the opacity.
        std::vector<uint8_t> alpha(4, 9);
        c.alpha = alpha.data();
        c.alphaBytesPerRow = 4;
        c.opacity = 77;
        PlotStyledPixel(&c, 1, 0);
        uint8_t rc[3];
        GetPixelRGB(img.At(1, 0), f, rc);
        uint8_t want[3];
        const uint8_t full[3] = {0x12, 0x34, 0x56};
        std::vector<uint8_t> tmp(bpp);
        PutPixelRGB(tmp.data(), f, full);
        GetPixelRGB(tmp.data(), f, want);
        EXPECT_EQ(Bytes(rc, 3), Bytes(want, 3));
        EXPECT_EQ(alpha, (std::vector<uint8_t>{9, 77, 9, 9}));
    }
}

TEST(PlotStyledPixel, BlendedArgb32HasAlphaZeroReplacedKeepsThePixel) {
    uint8_t px[4] = {0xFF, 0x10, 0x20, 0x30};
    vlPlotContext c = SolidContext(PIXFMT_ARGB32, px, 1, 0x000000, 128);
    PlotStyledPixel(&c, 0, 0);
    EXPECT_EQ(Bytes(px, 4), (std::vector<uint8_t>{0x00, 0x08, 0x10, 0x18}));
    c.pixel = 0xFF405060;  // a caller's pixel with alpha: replace keeps it
    c.opacity = 255;
    PlotStyledPixel(&c, 0, 0);
    EXPECT_EQ(Bytes(px, 4), (std::vector<uint8_t>{0xFF, 0x40, 0x50, 0x60}));
}

TEST(PlotStyledPixel, MaskModes) {
    struct Case {
        uint32_t mode;
        bool fromClear, fromSet;  // the bit after one plot
    };
    const Case cases[] = {{MASKVISIBLE, true, true},      {MASKINVISIBLE, false, false}, {MASKVANILLACOPY, true, true},
                          {MASKXOR, true, false},         {MASKAND, false, true},        {MASKOR, true, true},
                          {6, false, true},               {0xFFFFFFFF, false, true}};
    for (const Case& k : cases) {
        for (bool start : {false, true}) {
            std::vector<uint8_t> mask(2, start ? 0xFF : 0x00);
            vlPlotContext c{};
            c.mask = mask.data();
            c.maskBytesPerRow = 2;
            c.maskMode = k.mode;
            c.opacity = 255;
            PlotStyledPixel(&c, 9, 0);
            EXPECT_EQ(Bit(mask, 2, 9, 0), start ? k.fromSet : k.fromClear) << "mode " << k.mode;
            EXPECT_EQ(mask[0], start ? 0xFF : 0x00) << "other bits untouched";
            if (k.mode == MASKXOR) {
                PlotStyledPixel(&c, 9, 0);
                EXPECT_EQ(Bit(mask, 2, 9, 0), start) << "XOR twice restores";
            }
        }
    }
}

TEST(PlotStyledPixel, ClipRectangleAndClipMask) {
    Image img(4, 8, 8);
    std::vector<uint8_t> mask(8, 0), alpha(64, 0);
    // Clip mask of the 4 x 4 clip rectangle at (2, 3): only column 1 of
    // row 0 is clear.
    std::vector<uint8_t> clipMask = {0xB0, 0xF0, 0xF0, 0xF0};
    vlPlotContext c = SolidContext(PIXFMT_BGRA32, img.data(), 8, 0xABCDEF, 200);
    c.mask = mask.data();
    c.maskBytesPerRow = 1;
    c.alpha = alpha.data();
    c.alphaBytesPerRow = 8;
    c.clipOn = 1;
    c.clipX = 2, c.clipY = 3, c.clipWidth = 4, c.clipHeight = 4;
    c.clipMask = clipMask.data();
    c.clipMaskBytesPerRow = 1;
    const auto before = img.bytes;
    const std::pair<int, int> dropped[] = {{1, 3}, {6, 3}, {2, 2}, {2, 7}, {3, 3}};  // outside, outside, ..., mask bit 0
    for (auto [x, y] : dropped) PlotStyledPixel(&c, x, y);
    EXPECT_EQ(img.bytes, before);
    EXPECT_EQ(mask, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(alpha, std::vector<uint8_t>(64, 0));
    PlotStyledPixel(&c, 5, 6);  // inside, bit set
    EXPECT_NE(img.bytes, before);
    EXPECT_TRUE(Bit(mask, 1, 5, 6));
    EXPECT_EQ(alpha[6 * 8 + 5], 200);
}

TEST(PlotStyledPixel, PlanesOnlyWithoutDestination) {
    std::vector<uint8_t> mask(2, 0), alpha(16, 0);
    vlPlotContext c{};
    c.mask = mask.data();
    c.maskBytesPerRow = 2;
    c.alpha = alpha.data();
    c.alphaBytesPerRow = 16;
    c.opacity = 31;
    c.bytesPerPixel = 4;  // no destination: no colour even so
    PlotStyledPixel(&c, 12, 0);
    EXPECT_TRUE(Bit(mask, 2, 12, 0));
    EXPECT_EQ(alpha[12], 31);
}

TEST(PlotStyledPixel, TextureWithItsOwnRowLength) {
    for (vlPixelFormat f : {PIXFMT_RGB16, PIXFMT_BGR24, PIXFMT_RGB24, PIXFMT_BGRA32, PIXFMT_ARGB32}) {
        SCOPED_TRACE(FormatName(f));
        const int bpp = BytesPerPixel(f);
        Image dst(bpp, 8, 3), tex(bpp, 3, 3);  // the texture's rows are 3 pixels long
        if (bpp == 4) tex.At(2, 1)[vlpixel::ChannelOffsets32(f).a] = 0xFF;  // alpha byte of the texture pixel is kept
        vlPlotContext c = SolidContext(f, dst.data(), 8, 0, 255);
        c.texture = tex.data();
        c.textureRowLength = 3;
        PlotStyledPixel(&c, 2, 1);
        EXPECT_EQ(Bytes(dst.At(2, 1), bpp), Bytes(tex.At(2, 1), bpp));

        // Blending takes the texture pixel's channels.
        const auto before = Bytes(dst.At(1, 2), bpp);
        c.opacity = 100;
        PlotStyledPixel(&c, 1, 2);
        uint8_t now[3];
        GetPixelRGB(tex.At(1, 2), f, now);
        EXPECT_EQ(Bytes(dst.At(1, 2), bpp), ModelBlend(f, before.data(), now, 100));
    }
}

// ---------------------------------------------------------------------------
// Lines

// The pixels a drawer plots, recorded through the mask plane of a
// planes-only context, with the opacity each one got in the alpha plane.
struct Recorder {
    static constexpr int32_t kSize = 32, kOrigin = 8;  // coordinates -8..23
    std::vector<uint8_t> mask = std::vector<uint8_t>(kSize * kSize / 8, 0);
    std::vector<uint8_t> alpha = std::vector<uint8_t>(kSize * kSize, 0);
    vlPlotContext c{};
    Recorder() {
        c.mask = mask.data() + kOrigin * (kSize / 8) + kOrigin / 8;
        c.maskBytesPerRow = kSize / 8;
        c.alpha = alpha.data() + kOrigin * kSize + kOrigin;
        c.alphaBytesPerRow = kSize;
        c.maskMode = MASKXOR;  // a pixel plotted twice would vanish
        c.lineWidth = 1;
        c.opacity = c.baseOpacity = 255;
    }
    std::set<std::pair<int, int>> Pixels() const {
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (Bit(mask, kSize / 8, x, y)) s.insert({x - kOrigin, y - kOrigin});
        return s;
    }
    int Opacity(int x, int y) const { return alpha[(y + kOrigin) * kSize + x + kOrigin]; }
};

using PixelSet = std::set<std::pair<int, int>>;

TEST(DrawStyledLine, BresenhamAndSpans) {
    struct Case {
        int x1, y1, x2, y2, width;
        PixelSet want;
    };
    const Case cases[] = {
        {10, 10, 10, 10, 1, {{10, 10}}},
        {10, 10, 10, 10, 5, {{10, 10}}},  // a point is one pixel whatever the width
        {0, 0, 4, 2, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {4, 2, 0, 0, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {0, 0, 4, 2, 3,
         {{0, -1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3},
          {4, 1}, {4, 2}, {4, 3}}},
        {0, 0, 0, 3, 1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {0, 0, 0, 2, 4, {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {-2, 2}, {-1, 2}, {0, 2}, {1, 2}}},
        {2, 0, 0, 4, 1, {{2, 0}, {1, 1}, {1, 2}, {0, 3}, {0, 4}}},  // y-major, minor moves toward the other end
        {0, 0, 3, 3, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},          // width 0 spans one pixel
    };
    for (const Case& k : cases) {
        Recorder r;
        r.c.lineWidth = k.width;
        DrawStyledLine(&r.c, k.x1, k.y1, k.x2, k.y2);
        EXPECT_EQ(r.Pixels(), k.want) << k.x1 << "," << k.y1 << " - " << k.x2 << "," << k.y2 << " W " << k.width;
    }
}

TEST(DrawAALine, WeightsAndTheMendedNeighbour) {
    Recorder r;
    DrawAALine(&r.c, 0, 0, 4, 0);
    EXPECT_EQ(r.Pixels(), (PixelSet{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));  // row 1 untouched
    for (int x = 0; x <= 4; ++x) EXPECT_EQ(r.Opacity(x, 0), 255);
    EXPECT_EQ(r.Opacity(2, 1), 0);

    // Half a pixel per step: weights 255 - 128 and 128 below; 45 degrees
    // is y-major; a point takes the base opacity.
    Recorder h;
    DrawAALine(&h.c, 0, 0, 4, 2);
    EXPECT_EQ(h.Pixels(), (PixelSet{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {4, 2}}));
    EXPECT_EQ(h.Opacity(1, 0), 127);
    EXPECT_EQ(h.Opacity(1, 1), 128);
    Recorder d;
    DrawAALine(&d.c, 3, 3, 0, 0);
    EXPECT_EQ(d.Pixels(), (PixelSet{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    Recorder p;
    p.c.baseOpacity = 90;
    DrawAALine(&p.c, 5, 6, 5, 6);
    EXPECT_EQ(p.Pixels(), (PixelSet{{5, 6}}));
    EXPECT_EQ(p.Opacity(5, 6), 90);
    // Weights scale with the base opacity.
    Recorder s;
    s.c.baseOpacity = 100;
    DrawAALine(&s.c, 0, 0, 4, 2);
    EXPECT_EQ(s.Opacity(1, 0), 127 * 100 / 255);
    EXPECT_EQ(s.Opacity(0, 0), 100);
}

TEST(DrawAALine, StaysInsideOnTheLastRowAndColumn) {
    // Exact-size buffers: ASan reports any write past them.
    for (vlPixelFormat f : {PIXFMT_RGB16, PIXFMT_RGB24, PIXFMT_BGRA32}) {
        const int bpp = BytesPerPixel(f);
        std::vector<uint8_t> pixels(6 * 4 * bpp, 0), alpha(6 * 4, 0), mask(4 * 1, 0);
        for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
            PathGuard guard;
            PixelSetPath(path);
            vlPlotContext c = SolidContext(f, pixels.data(), 6, 0xFFFFFF, 255);
            DrawAALine(&c, 0, 3, 5, 3);  // the last row
            DrawAALine(&c, 5, 0, 5, 3);  // the last column
            c.alpha = alpha.data();
            c.alphaBytesPerRow = 6;
            c.mask = mask.data();
            c.maskBytesPerRow = 1;
            DrawAALine(&c, 5, 3, 0, 3);
            DrawAALine(&c, 5, 3, 5, 0);
        }
        EXPECT_EQ(alpha[3 * 6 + 2], 255);
    }
}

TEST(BltCoverageMask, WeightsHardModeAndSkippedZeros) {
    const uint8_t cov[2 * 4] = {255, 1, 0, 128, /* row 1 */ 0, 64, 0, 0};
    Recorder r;
    r.c.maskMode = MASKVISIBLE;
    r.c.baseOpacity = 128;
    BltCoverageMask(cov, 2, 3, &r.c, 3, 2, 4, 0);  // the fourth column is outside the width
    EXPECT_EQ(r.Pixels(), (PixelSet{{2, 3}, {3, 3}, {3, 4}}));
    EXPECT_EQ(r.Opacity(2, 3), 128);
    EXPECT_EQ(r.Opacity(3, 3), 0);
    EXPECT_EQ(r.Opacity(3, 4), 64 * 128 / 255);
    EXPECT_EQ(r.c.opacity, 64 * 128 / 255);  // the last plot's

    Recorder h;
    h.c.maskMode = MASKVISIBLE;
    h.c.opacity = 200;
    BltCoverageMask(cov, 0, 0, &h.c, 4, 2, 4, 1);
    EXPECT_EQ(h.Pixels(), (PixelSet{{0, 0}, {1, 0}, {3, 0}, {1, 1}}));
    for (auto [x, y] : h.Pixels()) EXPECT_EQ(h.Opacity(x, y), 200);
}

// ---------------------------------------------------------------------------
// Every path gives the scalar result

struct DrawCase {
    vlPixelFormat format;
    int32_t w, h, rowLength;
    Image img;
    vlPlotContext c;
    DrawCase(vlPixelFormat f, int32_t width, int32_t height)
        : format(f), w(width), h(height), rowLength(width + Rand(0, 5)), img(BytesPerPixel(f), rowLength, height),
          c(SolidContext(f, img.data(), rowLength, RandWord() & 0xFFFFFF, Rand(0, 2) ? 255 : Rand(0, 255))) {
        c.baseOpacity = Rand(0, 1) ? 255 : Rand(0, 255);
        c.lineWidth = Rand(0, 3) ? 1 : Rand(-1, 7);
        if (Rand(0, 2) == 0) {
            c.clipOn = 1;
            c.clipX = Rand(0, w / 2);
            c.clipY = Rand(0, h / 2);
            c.clipWidth = Rand(0, w - c.clipX);
            c.clipHeight = Rand(0, h - c.clipY);
        } else if (Rand(0, 1)) {
            c.clipOn = 1, c.clipX = 0, c.clipY = 0, c.clipWidth = w, c.clipHeight = h;
        }
    }
    // A point whose spans stay inside the image without clip.
    std::pair<int32_t, int32_t> Point() const {
        const int32_t margin = c.clipOn ? 0 : 8;
        return {Rand(c.clipOn ? -20 : margin, c.clipOn ? w + 20 : w - 1 - margin),
                Rand(c.clipOn ? -20 : margin, c.clipOn ? h + 20 : h - 1 - margin)};
    }
};

// Runs draw on a copy of the case for every path and expects the scalar
// bytes and context.
template <typename Draw>
void ExpectDrawPathsAgree(DrawCase& k, Draw&& draw, const char* what) {
    PathGuard guard;
    const std::vector<uint8_t> start = k.img.bytes;
    const vlPlotContext startContext = k.c;
    PixelSetPath(vlPixelPath::Scalar);
    draw(k.c);
    const std::vector<uint8_t> expected = k.img.bytes;
    const vlPlotContext expectedContext = k.c;
    for (vlPixelPath path : {vlPixelPath::Portable, vlPixelPath::Avx2}) {
        PixelSetPath(path);
        if (PixelGetPath() != path) continue;
        k.img.bytes = start;
        k.c = startContext;
        draw(k.c);
        EXPECT_TRUE(k.img.bytes == expected) << what << " " << FormatName(k.format) << " differs on path "
                                             << static_cast<int>(path);
        EXPECT_EQ(k.c.opacity, expectedContext.opacity) << what;
    }
}

TEST(PlotPaths, LinesEqualTheScalarOnes) {
    for (int trial = 0; trial < 300; ++trial) {
        const vlPixelFormat f = kAllFormats[Rand(0, 13)];
        DrawCase k(f, Rand(17, 60), Rand(17, 40));
        std::vector<std::array<int32_t, 4>> lines;
        for (int n = 0; n < 8; ++n) {
            auto [x1, y1] = k.Point();
            auto [x2, y2] = k.Point();
            if (n == 0) x2 = x1;  // vertical, horizontal and single points too
            if (n == 1) y2 = y1;
            if (n == 2) x2 = x1, y2 = y1;
            lines.push_back({x1, y1, x2, y2});
        }
        ExpectDrawPathsAgree(k, [&](vlPlotContext& c) {
            for (auto& l : lines) DrawStyledLine(&c, l[0], l[1], l[2], l[3]);
        }, "DrawStyledLine");
        k.c.lineWidth = 1;
        ExpectDrawPathsAgree(k, [&](vlPlotContext& c) {
            for (auto& l : lines) DrawAALine(&c, l[0], l[1], l[2], l[3]);
        }, "DrawAALine");
    }
}

TEST(PlotPaths, CoverageEqualsTheScalarOne) {
    for (int trial = 0; trial < 300; ++trial) {
        const vlPixelFormat f = kAllFormats[Rand(0, 13)];
        DrawCase k(f, Rand(1, 90), Rand(1, 12));
        const int32_t cw = Rand(1, k.w), ch = Rand(1, k.h), stride = cw + Rand(0, 9);
        const auto cov = RandomPlane(static_cast<size_t>(stride) * ch);
        const int32_t x0 = k.c.clipOn ? Rand(-5, k.w - 1) : Rand(0, k.w - cw), y0 = k.c.clipOn ? Rand(-3, k.h - 1) : Rand(0, k.h - ch);
        const int hard = Rand(0, 1);
        if (Rand(0, 3) == 0) k.c.opacity = Rand(0, 1) ? 0 : 255;
        ExpectDrawPathsAgree(k, [&](vlPlotContext& c) { BltCoverageMask(cov.data(), x0, y0, &c, cw, ch, stride, hard); },
                             "BltCoverageMask");
    }
}

}  // namespace
