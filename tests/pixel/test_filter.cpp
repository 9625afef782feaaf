// Convolution filters: kernel widths, weights, padded copies, the filters
// against a model in every format, every path against the plain one, and
// ApplyImageFilter's cases and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pixel/avx2_filter.h"
#include "pixel/byteorder.h"
#include "pixel/filter.h"
#include "pixel/wideblur.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

TEST(FilterKernels, WidthsAtRadiusZeroAndAbove) {
    struct Case {
        double sigma;
        int64_t width;
    };
    for (const Case c : {Case{0.5, 3}, Case{1.0, 7}, Case{1.5, 9}, Case{2.0, 11}, Case{3.0, 15}}) {
        EXPECT_EQ(GaussKernelWidth1D(0, c.sigma), c.width) << c.sigma;
        EXPECT_EQ(GaussKernelWidth2D(0, c.sigma), c.width) << c.sigma;
    }
    EXPECT_EQ(GaussKernelWidth1D(0, 0), 1);
    EXPECT_EQ(GaussKernelWidth1D(1.2, 0), 5);
    EXPECT_EQ(GaussKernelWidth2D(2.7, 9), 7);
    EXPECT_EQ(GaussKernelWidth1D(10, 1), 21);
    // Radii whose widths overflow 32 bits, or any integer.
    EXPECT_EQ(GaussKernelWidth1D(3e9, 1), 6000000001);
    EXPECT_EQ(GaussKernelWidth2D(1e300, 1), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(GaussKernelWidth1D(INFINITY, 1), std::numeric_limits<int64_t>::max());
    // The searches end for any sigma.
    EXPECT_EQ(GaussKernelWidth1D(0, NAN), 3);
    EXPECT_EQ(GaussKernelWidth2D(0, NAN), 3);
    EXPECT_GT(GaussKernelWidth1D(0, 1e9), 3);
    EXPECT_EQ(GaussKernelWidth2D(0, -2), 3);
}

TEST(FilterKernels, WeightsToFiveDecimals) {
    auto expectNear = [](const std::vector<double>& got, const std::vector<double>& want, const char* what) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.000005) << what << " " << i;
    };
    std::vector<double> w(3);
    BlurWeights(3, 1.0, w.data());
    expectNear(w, {0.27852, 0.44296, 0.27852}, "blur 3");
    w.resize(7);
    BlurWeights(7, 1.0, w.data());
    expectNear(w, {0.00579, 0.05992, 0.24192, 0.38474, 0.24192, 0.05992, 0.00579}, "blur 7");
    w.resize(9);
    const double c = -0.06238, e = -0.10284;
    SquareWeights('s', 3, 1.0, w.data());
    expectNear(w, {c, e, c, e, 1.66088, e, c, e, c}, "sharpen");
    SquareWeights('e', 3, 1.0, w.data());
    expectNear(w, {0, 0, -1.39221, 0, 3.78442, 0, -1.39221, 0, 0}, "emboss");
    SquareWeights('g', 3, 1.0, w.data());
    expectNear(w, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, "edge");
    w.resize(25);
    SquareWeights('g', 5, 1.0, w.data());
    EXPECT_EQ(w[12], 24.0);
    // A blur with a zero sigma samples with sigma 1 but divides by the
    // zero: the weights are not numbers (only a radius above 0 gets here).
    w.resize(3);
    BlurWeights(3, NAN, w.data());
    EXPECT_TRUE(std::isnan(w[1]));
}

TEST(FilterKernels, SumsSaturateAndTruncate) {
    EXPECT_EQ(vlpixel::SumToByte(254.9), 254);
    EXPECT_EQ(vlpixel::SumToByte(255.0), 255);
    EXPECT_EQ(vlpixel::SumToByte(1e300), 255);
    EXPECT_EQ(vlpixel::SumToByte(0.99), 0);
    EXPECT_EQ(vlpixel::SumToByte(-3.5), 0);
    EXPECT_EQ(vlpixel::SumToByte(NAN), 0);
}

TEST(FilterKernels, PaddedCopiesRepeatTheEdges) {
    // 5 x 2 pixels, k 3: rows of 12 pixels of which 8 are written.
    for (int bpp : {4, 3, 2, 1}) {
        Image src(bpp, 7, 2);
        std::vector<uint8_t> pad(static_cast<size_t>(12) * 5 * bpp, 0xEE);
        int32_t rowLength = 0;
        void* out = bpp == 4   ? PadCopy32(src.data(), 5, 2, 7, 3, pad.data(), &rowLength)
                    : bpp == 3 ? PadCopy24(src.data(), 5, 2, 7, 3, pad.data(), &rowLength)
                    : bpp == 2 ? PadCopy16(src.data(), 5, 2, 7, 3, pad.data(), &rowLength)
                               : static_cast<void*>(PadCopy8(src.data(), 5, 2, 7, 3, pad.data(), &rowLength));
        ASSERT_EQ(out, pad.data());
        ASSERT_EQ(rowLength, bpp == 1 ? 8 : 12);
        for (int py = 0; py < 5; ++py)
            for (int px = 0; px < rowLength; ++px) {
                const uint8_t* at = pad.data() + (static_cast<size_t>(py) * rowLength + px) * bpp;
                if (px >= 8) {
                    EXPECT_EQ(at[0], 0xEE) << bpp << " wrote past w + k";
                    continue;
                }
                const int sx = std::clamp(px - 1, 0, 4), sy = std::clamp(py - 1, 0, 1);
                EXPECT_EQ(std::memcmp(at, src.At(sx, sy), static_cast<size_t>(bpp)), 0)
                    << bpp << " " << px << "," << py;
            }
    }
    // Allocated through the platform when no buffer is given; sizes that
    // cannot be had give none.
    Image src(4, 5, 2);
    int32_t rowLength = 0;
    void* made = PadCopy32(src.data(), 5, 2, 5, 3, nullptr, &rowLength);
    ASSERT_NE(made, nullptr);
    vlPixelHost.FreeMemory(made);
    EXPECT_EQ(PadCopy32(src.data(), 5, 2, 5, int64_t{1} << 40, nullptr, &rowLength), nullptr);
    EXPECT_EQ(PadCopy8(src.data(), 5, 2, 5, INT32_MAX - 2, nullptr, &rowLength), nullptr);
}

// ---------------------------------------------------------------------------
// The model: the filters on channel values read with GetPixelRGB and
// written with PutPixelRGB, with coordinates clamped into the rectangle.

int ModelByte(double v) { return v > 255 ? 255 : v >= 0 ? static_cast<int>(v) : 0; }

struct Planes {
    int32_t w, h;
    std::vector<int> v[3];
    int channels;
};

Planes ReadColour(vlPixelFormat f, const uint8_t* first, int32_t w, int32_t h, int32_t rowLength) {
    Planes p{w, h, {}, 3};
    const int bpp = BytesPerPixel(f);
    for (auto& c : p.v) c.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t rgb[3];
            GetPixelRGB(first + (static_cast<size_t>(y) * rowLength + x) * bpp, f, rgb);
            for (int c = 0; c < 3; ++c) p.v[c][static_cast<size_t>(y) * w + x] = rgb[c];
        }
    return p;
}

// What the format keeps of the values: stored and read back.
void Quantise(vlPixelFormat f, Planes& p) {
    if (p.channels == 1) return;
    std::vector<uint8_t> px(4);
    for (size_t i = 0; i < p.v[0].size(); ++i) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(p.v[0][i]), static_cast<uint8_t>(p.v[1][i]),
                                static_cast<uint8_t>(p.v[2][i])};
        uint8_t back[3];
        PutPixelRGB(px.data(), f, rgb);
        GetPixelRGB(px.data(), f, back);
        for (int c = 0; c < 3; ++c) p.v[c][i] = back[c];
    }
}

void ModelFilter(int op, Planes& p, vlPixelFormat f, const std::vector<double>& w, int64_t k) {
    const int64_t half = k / 2;
    auto at = [&](const std::vector<int>& v, int64_t x, int64_t y) {
        return v[static_cast<size_t>(std::clamp<int64_t>(y, 0, p.h - 1) * p.w + std::clamp<int64_t>(x, 0, p.w - 1))];
    };
    auto pass = [&](auto sample) {
        for (int c = 0; c < p.channels; ++c) {
            std::vector<int> out(p.v[c].size());
            for (int32_t y = 0; y < p.h; ++y)
                for (int32_t x = 0; x < p.w; ++x)
                    out[static_cast<size_t>(y) * p.w + x] = ModelByte(sample(p.v[c], x, y));
            p.v[c] = out;
        }
    };
    if (op == 'b') {
        pass([&](const std::vector<int>& v, int32_t x, int32_t y) {
            double s = 0;
            for (int64_t i = 0; i < k; ++i) s += w[i] * at(v, x + i - half, y);
            return s;
        });
        Quantise(f, p);
        pass([&](const std::vector<int>& v, int32_t x, int32_t y) {
            double s = 0;
            for (int64_t i = 0; i < k; ++i) s += w[i] * at(v, x, y + i - half);
            return s;
        });
    } else {
        pass([&](const std::vector<int>& v, int32_t x, int32_t y) {
            double s = 0;
            for (int64_t t = 0; t < k * k; ++t) s += w[t] * at(v, x + t % k - half, y + t / k - half);
            return s;
        });
    }
}

// A picture with its alpha plane in one buffer (so that one copy restores
// both), of random geometry; its contents random, in flat blocks, or in
// two neighbouring levels, so that sums fall on whole numbers too.
struct FilterCase {
    vlPixelFormat f;
    int bpp;
    int32_t w, h, rowLength, planeBpr;
    size_t planeAt;
    std::vector<uint8_t> bytes;

    FilterCase(vlPixelFormat format, int32_t width, int32_t height)
        : f(format), bpp(BytesPerPixel(format)), w(width), h(height), rowLength(width + Rand(0, 5)),
          planeBpr((width + 3) & ~3) {
        planeAt = static_cast<size_t>(rowLength) * h * bpp;
        bytes = RandomBytes(planeAt + static_cast<size_t>(planeBpr) * h);
        const int style = Rand(0, 3);
        if (style == 1) Blocks();
        if (style == 2) TwoLevels();
    }
    uint8_t* Pixels() { return bytes.data(); }
    uint8_t* Plane() { return bytes.data() + planeAt; }
    void Blocks() {
        for (int b = 0; b < 6; ++b) {
            const int32_t x0 = Rand(0, w - 1), y0 = Rand(0, h - 1), bw = Rand(1, w), bh = Rand(1, h);
            const uint8_t v = static_cast<uint8_t>(Rand(0, 3) == 0 ? 255 : Rand(0, 255));
            std::vector<uint8_t> px(static_cast<size_t>(bpp));
            for (auto& c : px) c = Rand(0, 1) ? v : static_cast<uint8_t>(Rand(0, 255));
            for (int32_t y = y0; y < std::min(h, y0 + bh); ++y)
                for (int32_t x = x0; x < std::min(w, x0 + bw); ++x) {
                    std::memcpy(Pixels() + (static_cast<size_t>(y) * rowLength + x) * bpp, px.data(), px.size());
                    Plane()[static_cast<size_t>(y) * planeBpr + x] = v;
                }
        }
    }
    void TwoLevels() {
        const uint8_t a = static_cast<uint8_t>(Rand(0, 254));
        for (auto& b : bytes) b = static_cast<uint8_t>(a + Rand(0, 1) * 8);
    }
    vlFilterParams Params(int op, double radius, double sigma, bool pixels, bool plane) {
        vlFilterParams p = {};
        p.pixels = pixels ? Pixels() : nullptr;
        p.width = w;
        p.height = h;
        p.rowLength = rowLength;
        p.format = f;
        p.bytesPerPixel = pixels ? bpp : 0;
        p.alpha = plane ? Plane() : nullptr;
        p.alphaBytesPerRow = planeBpr;
        p.radius = radius;
        p.sigma = sigma;
        p.op = op;
        return p;
    }
};

struct FilterOp {
    int op;
    double radius, sigma;
};

// The width and weights ConvolvePixels builds for the op on a w x h
// picture (a blur no wider than the picture can use).
std::vector<double> WeightsOf(const FilterOp& o, int32_t width, int32_t height, int64_t& k) {
    if (o.op == 'b') {
        k = std::min(GaussKernelWidth1D(o.radius, o.sigma), 2 * int64_t{std::max(width, height)} - 1);
        std::vector<double> w(static_cast<size_t>(k));
        BlurWeights(k, o.sigma, w.data());
        return w;
    }
    k = o.op == 'g' ? GaussKernelWidth1D(o.radius, 0.5) : GaussKernelWidth2D(o.radius, o.sigma);
    std::vector<double> w(static_cast<size_t>(k * k));
    SquareWeights(o.op, k, o.sigma, w.data());
    return w;
}

const FilterOp kOps[] = {{'b', 0, 1.0}, {'b', 1.5, 0.8}, {'b', 4, 2.5}, {'s', 0, 1.0}, {'s', 1, 0.7},
                         {'e', 0, 1.0}, {'e', 1, 2.0},   {'g', 0, 1.0}, {'g', 1, 1.0}};

TEST(ConvolvePixels, EveryFilterFollowsTheModelInEveryFormat) {
    for (int round = 0; round < 2; ++round)
        for (const FilterOp& o : kOps)
            for (vlPixelFormat f : kAllFormats) {
                FilterCase fc(f, Rand(1, 23), Rand(1, 9));
                int64_t k;
                const auto w = WeightsOf(o, fc.w, fc.h, k);
                Planes colour = ReadColour(f, fc.Pixels(), fc.w, fc.h, fc.rowLength);
                Planes alpha{fc.w, fc.h, {}, 1};
                for (int32_t y = 0; y < fc.h; ++y)
                    for (int32_t x = 0; x < fc.w; ++x)
                        alpha.v[0].push_back(fc.Plane()[static_cast<size_t>(y) * fc.planeBpr + x]);
                const bool runs = o.op == 'b' || (k <= fc.w && k <= fc.h);
                if (runs) {
                    ModelFilter(o.op, colour, f, w, k);
                    ModelFilter(o.op, alpha, f, w, k);
                }
                const auto before = fc.bytes;
                vlFilterParams p = fc.Params(o.op, o.radius, o.sigma, true, true);
                ASSERT_EQ(ConvolvePixels(&p), 0);
                for (int32_t y = 0; y < fc.h; ++y)
                    for (int32_t x = 0; x < fc.rowLength; ++x) {
                        const size_t at = (static_cast<size_t>(y) * fc.rowLength + x) * fc.bpp;
                        std::vector<uint8_t> want(before.begin() + at, before.begin() + at + fc.bpp);
                        if (x < fc.w && runs) {
                            const size_t i = static_cast<size_t>(y) * fc.w + x;
                            const uint8_t rgb[3] = {static_cast<uint8_t>(colour.v[0][i]),
                                                    static_cast<uint8_t>(colour.v[1][i]),
                                                    static_cast<uint8_t>(colour.v[2][i])};
                            PutPixelRGB(want.data(), f, rgb);
                        }
                        ASSERT_EQ(std::vector<uint8_t>(fc.bytes.begin() + at, fc.bytes.begin() + at + fc.bpp), want)
                            << char(o.op) << " radius " << o.radius << " " << FormatName(f) << " at " << x << "," << y;
                    }
                for (int32_t y = 0; y < fc.h; ++y)
                    for (int32_t x = 0; x < fc.planeBpr; ++x) {
                        const size_t at = fc.planeAt + static_cast<size_t>(y) * fc.planeBpr + x;
                        const int want = x < fc.w && runs ? alpha.v[0][static_cast<size_t>(y) * fc.w + x] : before[at];
                        ASSERT_EQ(fc.bytes[at], want) << char(o.op) << " alpha at " << x << "," << y;
                    }
            }
}

TEST(ConvolvePixels, EveryPathEqualsThePlainOne) {
    for (int round = 0; round < 3; ++round)
        for (const FilterOp& o : kOps)
            for (vlPixelFormat f : kAllFormats) {
                // Rows long enough for the widest vector blocks now and then.
                FilterCase fc(f, Rand(0, 3) == 0 ? Rand(60, 150) : Rand(1, 40), Rand(1, 12));
                const int parts = Rand(1, 3);  // pixels, plane or both
                vlFilterParams p = fc.Params(o.op, o.radius, o.sigma, parts & 1, parts & 2);
                ExpectPathsAgree(fc.bytes, [&] { ASSERT_EQ(ConvolvePixels(&p), 0); }, "filter");
            }
}

// Single-precision estimates near a step of the truncation and flat areas
// are settled exactly: long rows of one or two levels.
TEST(ConvolvePixels, NearlyWholeSumsAgreeOnEveryPath) {
    for (const FilterOp& o : kOps)
        for (int level : {0, 1, 100, 254, 255}) {
            FilterCase fc(PIXFMT_RGBA32, 131, 9);
            for (size_t i = 0; i < fc.bytes.size(); ++i)
                fc.bytes[i] = static_cast<uint8_t>(Rand(0, 9) == 0 ? std::min(255, level + 1) : level);
            vlFilterParams p = fc.Params(o.op, o.radius, o.sigma, true, true);
            ExpectPathsAgree(fc.bytes, [&] { ASSERT_EQ(ConvolvePixels(&p), 0); }, "nearly flat");
        }
}

// Wide blurs go through a transform whose estimate is settled exactly
// wherever it cannot tell the byte: the same bytes as the direct sums, at
// odd sizes in every depth, for random pictures and for those whose sums
// fall on or next to whole numbers (flat blocks, two levels, one level with
// far outliers, a shape on an empty plane as shadows have, one colour).
TEST(ConvolvePixels, TheTransformGivesTheDirectSumsBytes) {
    const struct {
        int32_t w, h;
        double radius, sigma;
    } cases[] = {
        {97, 61, 96, 32},  {61, 97, 60, 20},   {203, 3, 202, 67.3}, {3, 150, 149, 49.7},
        {1, 90, 89, 29.7}, {77, 1, 76, 25.3},  {45, 45, 44, 3},     {130, 70, 40, 2.5},
        // The line and one side's reach fill the points exactly, and need
        // one point more than a power of two.
        {100, 100, 28, 9.3}, {100, 100, 29, 9.7},
    };
    for (const auto& c : cases)
        for (int style = 0; style < 7; ++style)
            for (vlPixelFormat f : {PIXFMT_RGB15, PIXFMT_RGB16PC, PIXFMT_BGR24, PIXFMT_RGBA32}) {
                SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " radius " << c.radius << " sigma "
                                                << c.sigma << " style " << style << " " << FormatName(f));
                FilterCase fc(f, c.w, c.h);
                const uint8_t level = static_cast<uint8_t>(Rand(0, 255));
                if (style == 1) fc.Blocks();
                if (style == 2) fc.TwoLevels();
                if (style >= 3) std::fill(fc.bytes.begin(), fc.bytes.end(), style == 4 ? 0 : level);
                if (style == 3)  // far outliers, whose weights are tiny
                    for (int i = 0; i < 5; ++i) fc.bytes[static_cast<size_t>(Rand(0, int(fc.bytes.size()) - 1))] ^= 1;
                if (style == 4) {  // a shape on an empty plane
                    for (int32_t y = c.h / 3; y < std::max(1, c.h * 2 / 3); ++y)
                        for (int32_t x = c.w / 3; x < std::max(1, c.w * 2 / 3); ++x) {
                            std::memset(fc.Pixels() + (static_cast<size_t>(y) * fc.rowLength + x) * fc.bpp, level,
                                        static_cast<size_t>(fc.bpp));
                            fc.Plane()[static_cast<size_t>(y) * fc.planeBpr + x] = level;
                        }
                }
                const int parts = style == 6 ? 2 : Rand(1, 3);  // pixels, plane or both
                vlFilterParams p = fc.Params('b', c.radius, c.sigma, parts & 1, parts & 2);
                const std::vector<uint8_t> start = fc.bytes;
                {
                    PathGuard guard;
                    PixelSetPath(vlPixelPath::Scalar);
                    ASSERT_EQ(ConvolvePixels(&p), 0);
                }
                const std::vector<uint8_t> direct = fc.bytes;
                fc.bytes = start;
                int64_t k;
                const std::vector<double> weights = WeightsOf({'b', c.radius, c.sigma}, c.w, c.h, k);
                ASSERT_TRUE(vlpixel::WideBlur(&p, k, weights.data()));
                EXPECT_TRUE(fc.bytes == direct);
                // And through the filter's own choice.
                fc.bytes = start;
                ASSERT_EQ(ConvolvePixels(&p), 0);
                EXPECT_TRUE(fc.bytes == direct);
            }
}

// ---------------------------------------------------------------------------
// ApplyImageFilter

// A picture of one colour (alpha byte 0xFF) with an opaque plane.
struct Flat {
    FakeBitmap bm;
    FakePlane plane;
    Flat(vlPixelFormat f, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b)
        : bm(f, BytesPerPixel(f), w, h, w + 1) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w + 1; ++x) {
                const uint8_t rgb[3] = {r, g, b};
                PutPixelRGB(bm.At(x, y), f, rgb);
                if (bm.bytesPerPixel == 4) bm.At(x, y)[(f == PIXFMT_ARGB32 || f == PIXFMT_ABGR32) ? 0 : 3] = 0xFF;
            }
        plane.bytesPerRow = (w + 3) & ~3;
        plane.memory.assign(static_cast<size_t>(plane.bytesPerRow) * h, 255);
    }
    vlPlane* P() { return reinterpret_cast<vlPlane*>(&plane); }
};

TEST(ApplyImageFilter, Cases) {
    SetPlatform platform;
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // Radius 0 blurs with sigma 1.0 and width 7, whatever sigma is
        // given.
        for (double sigma : {1.0, 0.0, 5.0}) {
            TestSet set(PIXFMT_RGB24, 15, 4, 15);
            std::vector<double> w(7);
            BlurWeights(7, 1.0, w.data());
            Planes want = ReadColour(PIXFMT_RGB24, set.bitmap.pixels.data(), 15, 4, 15);
            ModelFilter('b', want, PIXFMT_RGB24, w, 7);
            ASSERT_EQ(ApplyImageFilter('b', set.B(), nullptr, 15, 4, nullptr, 0, sigma), 0);
            EXPECT_EQ(ReadColour(PIXFMT_RGB24, set.bitmap.pixels.data(), 15, 4, 15).v[1], want.v[1]) << sigma;
        }
        // A radius above 0 with sigma 0 changes nothing.
        {
            TestSet set(PIXFMT_BGRA32, 9, 5);
            const auto pixels = set.bitmap.pixels;
            const auto plane = set.alpha.memory;
            EXPECT_EQ(ApplyImageFilter('b', set.B(), set.A(), 9, 5, nullptr, 2, 0), 0);
            EXPECT_EQ(set.bitmap.pixels, pixels);
            EXPECT_EQ(set.alpha.memory, plane);
        }
        // Edge at radius 0 is 3 x 3: one colour becomes 0, the 32-bit fourth
        // byte too, and an opaque plane becomes transparent.
        for (vlPixelFormat f : kAllFormats) {
            Flat flat(f, 4, 3, 200, 100, 50);
            ASSERT_EQ(ApplyImageFilter('g', flat.bm.AsBitMap(), flat.P(), 3, 3, nullptr, 0, 1.0), 0);
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(std::count(flat.bm.At(x, 1), flat.bm.At(x, 1) + flat.bm.bytesPerPixel, 0),
                          flat.bm.bytesPerPixel) << FormatName(f);
            EXPECT_NE(flat.bm.At(3, 1)[1], 0);  // beyond the width
            EXPECT_EQ(flat.plane.memory[4], 0);
            EXPECT_EQ(flat.plane.memory[3], 255);  // row end
            // 2 x 2 is narrower than the kernel: nothing changes.
            Flat small(f, 2, 2, 200, 100, 50);
            const auto before = small.bm.pixels;
            ASSERT_EQ(ApplyImageFilter('g', small.bm.AsBitMap(), small.P(), 2, 2, nullptr, 0, 1.0), 0);
            EXPECT_EQ(small.bm.pixels, before);
        }
        // Sharpen, emboss and edge wider than the rectangle change nothing;
        // the blur clamps at the borders.
        for (int op : {'s', 'e', 'g', 'b'}) {
            TestSet set(PIXFMT_RGB16, 6, 4);
            const auto pixels = set.bitmap.pixels;
            ASSERT_EQ(ApplyImageFilter(op, set.B(), set.A(), 6, 4, nullptr, 2.5, 1.0), 0);
            EXPECT_EQ(set.bitmap.pixels == pixels, op != 'b') << char(op);
        }
        // Sharpening white beside black saturates both ways.
        {
            FakeBitmap bm(PIXFMT_RGB24, 3, 6, 3, 6);
            for (int y = 0; y < 3; ++y) std::memset(bm.At(3, y), 255, 9);
            ASSERT_EQ(ApplyImageFilter('s', bm.AsBitMap(), nullptr, 6, 3, nullptr, 0, 1.0), 0);
            EXPECT_EQ(bm.At(2, 1)[0], 0);
            EXPECT_EQ(bm.At(3, 1)[0], 255);
        }
        // A plane alone is filtered alone; with neither nothing happens.
        {
            FakePlane plane;
            plane.bytesPerRow = 8;
            plane.memory.assign(24, 255);
            plane.memory[9] = 0;
            EXPECT_EQ(ApplyImageFilter('b', nullptr, reinterpret_cast<vlPlane*>(&plane), 5, 3, nullptr, 1, 1.0), 0);
            EXPECT_GT(plane.memory[9], 0);
            EXPECT_LT(plane.memory[10], 255);
            EXPECT_EQ(plane.memory[5], 255);  // row end
            EXPECT_EQ(ApplyImageFilter('b', nullptr, nullptr, 5, 3, nullptr, 1, 1.0), 0);
        }
        // Other op letters and empty rectangles change nothing.
        {
            TestSet set(PIXFMT_ARGB32, 9, 5);
            const auto pixels = set.bitmap.pixels;
            EXPECT_EQ(ApplyImageFilter('x', set.B(), set.A(), 9, 5, nullptr, 1, 1.0), 0);
            EXPECT_EQ(ApplyImageFilter('b', set.B(), set.A(), 0, 5, nullptr, 1, 1.0), 0);
            EXPECT_EQ(set.bitmap.pixels, pixels);
        }
    }
}

TEST(ApplyImageFilter, LocksAndRadii) {
    SetPlatform platform;
    TestSet set(PIXFMT_BGR24, 12, 7);
    const auto pixels = set.bitmap.pixels;
    set.bitmap.lockFails = true;
    EXPECT_EQ(ApplyImageFilter('b', set.B(), set.A(), 12, 7, nullptr, 1, 1.0), ERR_LOCKBMAP);
    EXPECT_EQ(set.bitmap.pixels, pixels);
    // A held lock is used and not released.
    vlBitMapLock held = {set.bitmap.pixels.data(), 1, PIXFMT_BGR24, 3, set.bitmap.rowLength, 12, 7};
    EXPECT_EQ(ApplyImageFilter('s', set.B(), nullptr, 12, 7, &held, 0, 1.0), 0);
    EXPECT_NE(set.bitmap.pixels, pixels);
    EXPECT_EQ(set.bitmap.unlocks, 0);
    set.bitmap.lockFails = false;
    // A negative or NaN radius is 0 (with sigma 1.0).
    auto filtered = [&](double radius, double sigma) {
        set.bitmap.pixels = pixels;
        EXPECT_EQ(ApplyImageFilter('e', set.B(), nullptr, 12, 7, nullptr, radius, sigma), 0);
        return set.bitmap.pixels;
    };
    const auto atZero = filtered(0, 1.0);
    EXPECT_EQ(filtered(-3, 40), atZero);
    EXPECT_EQ(filtered(NAN, 1e9), atZero);
    EXPECT_EQ(set.bitmap.locks, set.bitmap.unlocks);
}

// Work memory that cannot be had leaves everything as it was: each
// allocation in turn fails, and radii whose kernels do not fit in memory.
TEST(ApplyImageFilter, MemoryFailuresChangeNothing) {
    SetPlatform platform;
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // A wide blur too, whose transform has memory of its own.
        for (const auto& [op, w, h, radius, sigma] :
             {std::tuple{'b', 11, 6, 1, 1.0}, {'s', 11, 6, 1, 1.0}, {'b', 300, 12, 299, 100.0}}) {
            TestSet set(PIXFMT_RGB15PC, w, h);
            const auto pixels = set.bitmap.pixels;
            const auto plane = set.alpha.memory;
            const int made = ExpectEachAllocationFailureIsClean(
                platform,
                [&] {
                    const int rc = ApplyImageFilter(op, set.B(), set.A(), w, h, nullptr, radius, sigma);
                    if (rc) {
                        EXPECT_EQ(set.bitmap.pixels, pixels);
                        EXPECT_EQ(set.alpha.memory, plane);
                    }
                    return rc;
                },
                "filter");
            EXPECT_GE(made, 2);
        }
        EXPECT_EQ(platform.Alive(), 0u);
    }
}

// The blur's kernel never grows beyond what can reach the picture: any
// larger radius gives exactly the picture of the largest useful one,
// max(width, height) - 1, on every path (a radius of 10^7 once sized a
// kernel of 20 million taps for a 40 x 30 brush).
TEST(ApplyImageFilter, ARadiusBeyondThePictureBlursAsTheLargestUsefulOne) {
    SetPlatform platform;
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (const auto& [w, h] : {std::pair{11, 6}, {3, 17}, {1, 1}}) {
            const double useful = std::max(w, h) - 1;
            EXPECT_EQ(UsefulBlurRadius(1e9, w, h), useful);
            EXPECT_EQ(UsefulBlurRadius(useful / 2, w, h), useful / 2);
            TestSet model(PIXFMT_ARGB32, w, h);
            const TestSet original = model;
            ASSERT_EQ(ApplyImageFilter('b', model.B(), model.A(), w, h, nullptr, useful, 1.5), 0);
            for (double radius : {useful + 0.5, 1e7, 1e19, 1e300, static_cast<double>(INFINITY)}) {
                TestSet set = original;
                ASSERT_EQ(ApplyImageFilter('b', set.B(), set.A(), w, h, nullptr, radius, 1.5), 0) << radius;
                EXPECT_EQ(set.bitmap.pixels, model.bitmap.pixels) << w << " x " << h << " radius " << radius;
                EXPECT_EQ(set.alpha.memory, model.alpha.memory) << w << " x " << h << " radius " << radius;
            }
        }
        EXPECT_EQ(platform.Alive(), 0u);
    }
}

}  // namespace
