// The distortion warp: ApplyDistortion, DistortBitmapSet, the ellipse
// filter and bilinear resampling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "coord_picture.h"
#include "pixel/byteorder.h"
#include "pixel/distort.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// ---------------------------------------------------------------------------
// The kernel on buffers of its own.

struct WarpCase {
    // Members initialise in declaration order, whatever the constructor's list says. bpp has to
    // stand before src and dst, which are built from it, and both images before the strides
    // computed from their rowLength. Moving a field here can make one be read before it has a
    // value.
    vlPixelFormat f;
    int bpp;
    int32_t w, h;
    Image src;
    std::vector<uint8_t> srcMask, srcAlpha;
    int32_t srcMaskBpr, srcAlphaBpr;
    int32_t W, H, ox, oy;
    Image dst;
    std::vector<uint8_t> dstMask, dstAlpha;
    int32_t dstMaskBpr, dstAlphaBpr;

    // Both images get rows up to three pixels longer than their width, so a kernel that steps by
    // width instead of rowLength goes wrong. Mask rows round up to 2 bytes and alpha rows to 4: a
    // rowLength of 17 gives (32 >> 3) & ~1 = 4 mask bytes and (17 + 3) & ~3 = 20 alpha bytes.
    WarpCase(vlPixelFormat format, int32_t width, int32_t height, int32_t outW, int32_t outH, int32_t outX,
             int32_t outY)
        : f(format), bpp(BytesPerPixel(format)), w(width), h(height), src(bpp, width + Rand(0, 3), height),
          srcMaskBpr(((src.rowLength + 15) >> 3) & ~1), srcAlphaBpr((src.rowLength + 3) & ~3), W(outW), H(outH),
          ox(outX), oy(outY), dst(bpp, outW + Rand(0, 3), outH), dstMaskBpr(((dst.rowLength + 15) >> 3) & ~1),
          dstAlphaBpr((dst.rowLength + 3) & ~3) {
        srcMask = RandomMask(static_cast<size_t>(srcMaskBpr) * h);
        srcAlpha = RandomPlane(static_cast<size_t>(srcAlphaBpr) * h);
        // The output planes start at 0, which means transparent, so a set bit or a nonzero alpha
        // byte can only come from the kernel.
        dstMask.assign(static_cast<size_t>(dstMaskBpr) * H, 0);
        dstAlpha.assign(static_cast<size_t>(dstAlphaBpr) * H, 0);
    }

    // Runs the kernel with the coefficients; which planes the source has
    // and which the output gets.
    int Run(vlDistortMethod method, const std::vector<double>& c, int smooth, bool withMask, bool withAlpha,
            bool outMask, const std::vector<double>& args = {}) {
        vlDistortGeometry sg = {w, h, 0, 0, src.data(), src.rowLength};
        vlDistortGeometry dg = {W, H, 0, 0, dst.data(), dst.rowLength};
        vlDistortParams p = {};
        p.method = method;
        p.argCount = static_cast<int32_t>(args.size());
        p.args = args.data();
        p.src = &sg;
        p.dst = &dg;
        // The coefficients are handed over to DistortBitmapSet, which is expected to leave the
        // pointer null. They therefore come from the host's allocator rather than from c itself,
        // and each run needs a fresh copy.
        p.coefficients = static_cast<double*>(vlPixelHost.AllocMemory(c.size() * sizeof(double), 0));
        std::copy(c.begin(), c.end(), p.coefficients);
        p.outWidth = W, p.outHeight = H, p.outXOffset = ox, p.outYOffset = oy;
        p.smooth = smooth;
        p.srcMask = withMask ? srcMask.data() : nullptr;
        p.srcAlpha = withAlpha ? srcAlpha.data() : nullptr;
        // Exactly one output plane is offered: the mask when outMask is set, otherwise the alpha
        // plane. The plane that is not offered keeps the zeros it had.
        p.dstMask = outMask ? dstMask.data() : nullptr;
        p.dstAlpha = outMask ? nullptr : dstAlpha.data();
        p.srcMaskBytesPerRow = srcMaskBpr, p.dstMaskBytesPerRow = dstMaskBpr;
        p.srcAlphaBytesPerRow = srcAlphaBpr, p.dstAlphaBytesPerRow = dstAlphaBpr;
        p.bytesPerPixel = bpp;
        p.format = f;
        DistortBitmapSet(&p);
        // A pointer still set here would mean that the block was not taken over, and nothing in
        // this helper would release it.
        EXPECT_EQ(p.coefficients, nullptr);
        return p.result;
    }

    // The highest bit of a byte is its leftmost pixel: x = 10 reads byte 1 of the row with the
    // mask 0x80 >> 2 = 0x20.
    bool DstBit(int32_t x, int32_t y) const {
        return dstMask[static_cast<size_t>(y) * dstMaskBpr + (x >> 3)] & (0x80 >> (x & 7));
    }
    bool SrcBit(int32_t x, int32_t y) const {
        return srcMask[static_cast<size_t>(y) * srcMaskBpr + (x >> 3)] & (0x80 >> (x & 7));
    }
    // Looks at all bpp bytes, so in a 32-bit format the fourth byte has to be 0 as well, not just
    // the three colours.
    bool Black(int32_t x, int32_t y) {
        const uint8_t* p = dst.At(x, y);
        return std::all_of(p, p + bpp, [](uint8_t b) { return b == 0; });
    }
};

// Everything a run writes, to compare paths.
std::vector<uint8_t> Written(const WarpCase& c) {
    // The pixels must stay first: NearestPathsAgree restores the image from the front of this
    // vector. Whole buffers are taken, padding included, so a stray write beyond the width of a
    // row shows up as a difference too.
    std::vector<uint8_t> all = c.dst.bytes;
    all.insert(all.end(), c.dstMask.begin(), c.dstMask.end());
    all.insert(all.end(), c.dstAlpha.begin(), c.dstAlpha.end());
    return all;
}

// Random affine and perspective maps, sampled nearest, have to write the same bytes whichever path
// does the work. Sizes start at 1 x 1, and the output window may begin up to 20 pixels left of the
// source or 5 right of its edge, so empty, partial and full rows all can occur.
TEST(DistortBitmapSet, NearestPathsAgree) {
    for (int round = 0; round < 60; ++round)
        for (int bpp : {2, 3, 4}) {
            const vlPixelFormat f = FormatOfDepth(bpp);
            const int32_t w = Rand(1, 40), h = Rand(1, 30);
            WarpCase c(f, w, h, Rand(1, 60), Rand(1, 20), Rand(-20, 5), Rand(-10, 5));
            const bool perspective = Rand(0, 1);
            // The inverse map from output to source, one row each for u and v: u = k0 x + k1 y +
            // k2 and v = k3 x + k4 y + k5. The factors reach 2 in size, the cross terms 1, and the
            // shifts are whole pixels up to 20.
            std::vector<double> k = {Rand(-20, 20) / 10.0, Rand(-10, 10) / 10.0, Rand(-20, 20) / 1.0,
                                     Rand(-10, 10) / 10.0, Rand(-20, 20) / 10.0, Rand(-20, 20) / 1.0};
            // The third row is the divisor. With a slope of up to 0.05 per pixel and a constant of
            // 1 or -1, its zero often falls inside the output: -0.05 x + 1 vanishes at x = 20.
            if (perspective) k.insert(k.end(), {Rand(-50, 50) / 1000.0, Rand(-50, 50) / 1000.0, Rand(0, 1) ? 1.0 : -1.0});
            const bool withMask = Rand(0, 1), withAlpha = Rand(0, 1), outMask = Rand(0, 1);
            std::vector<uint8_t> all = Written(c);
            ExpectPathsAgree(all, [&] {
                // Each run must begin from the same state. The planes are cleared and the pixels
                // reloaded from all, since c still holds what the run before it wrote; the result
                // then goes back into all for the comparison.
                std::fill(c.dstMask.begin(), c.dstMask.end(), 0);
                std::fill(c.dstAlpha.begin(), c.dstAlpha.end(), 0);
                c.dst.bytes.assign(all.begin(), all.begin() + static_cast<ptrdiff_t>(c.dst.bytes.size()));
                // A failing ASSERT leaves only the lambda, not the test.
                ASSERT_EQ(c.Run(perspective ? DISTORT_PERSPECTIVE : DISTORT_AFFINE, k, 0, withMask, withAlpha, outMask), 0);
                all = Written(c);
            }, perspective ? "nearest perspective" : "nearest affine");
            // Ends the loops after the first bad case, which the ASSERT inside the lambda cannot
            // do, and keeps one fault from being reported for the remaining rounds.
            if (HasFailure()) return;
        }
}

// Points past the horizon have a negative divisor, yet dividing by it can still give a position
// inside the source. They have to come out transparent and black instead of showing a second,
// mirrored image.
TEST(DistortBitmapSet, BeyondAPerspectiveHorizonIsTransparentBlack) {
    // w = 0.02 x + 1: the horizon at x = -50, the near band |w| < 0.01.
    const std::vector<double> c = {1, 0, 0, 0, 1, 0, 0.02, 0, 1};
    for (int smooth : {0, 1}) {
        WarpCase k(PIXFMT_BGRA32, 60, 20, 120, 20, -80, 0);
        // With the low bit of every byte set, no source pixel can satisfy Black, so a black output
        // pixel proves that nothing was drawn there.
        for (auto& b : k.src.bytes) b = static_cast<uint8_t>(b | 1);  // no black source pixel
        // The nearest run asks for an output mask and the smooth run for an alpha plane, which is
        // why the transparency check below picks its plane by smooth.
        ASSERT_EQ(k.Run(DISTORT_PERSPECTIVE, c, smooth, false, false, !smooth), 0);
        int drawn = 0;
        for (int32_t j = 0; j < 20; ++j)
            for (int32_t i = 0; i < 120; ++i) {
                // The output starts at x = -80 and pixels are taken at their centres, so column 0
                // stands at -79.5 with a divisor of -0.59, and column 29 at -50.5 with -0.01.
                const double x = i - 80 + 0.5, wv = 0.02 * x + 1;
                if (wv <= -0.01) {
                    EXPECT_TRUE(k.Black(i, j)) << i;
                    EXPECT_EQ(smooth ? k.dstAlpha[static_cast<size_t>(j) * k.dstAlphaBpr + i] != 0 : k.DstBit(i, j), false);
                } else if (wv > 0.1 && x / wv > 1 && x / wv < 58) {
                    // The columns from 81 on qualify: x = 1.5 gives u = 1.5 / 1.03, about 1.46.
                    // That makes 39 columns of 20 rows, 780 pixels, far above the 100 asked for
                    // below, which only guards against a loop that checks nothing.
                    ++drawn;
                    EXPECT_FALSE(k.Black(i, j)) << i;
                }
            }
        EXPECT_GT(drawn, 100);
    }
}

// The inverse of this mapping is normally the root of a quadratic in v. With a = 0 the usual
// formula would divide by zero, so the linear case needs its own route, and with b = 0 as well
// there is no solution.
TEST(DistortBitmapSet, BilinearForwardWithoutAQuadraticTerm) {
    // x = u, y = v: a = 0, so v = (c0 Y - c4 X) / b.
    WarpCase k(PIXFMT_RGB24, 9, 7, 9, 7, 0, 0);
    ASSERT_EQ(k.Run(DISTORT_BILINEARFORWARD, {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0}, 0, false, false, true), 0);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            // Centre (x + 0.5, y + 0.5) maps to itself, so nearest sampling must return the very
            // same pixel with its mask bit set.
            EXPECT_EQ(std::memcmp(k.dst.At(x, y), k.src.At(x, y), 3), 0);
            EXPECT_TRUE(k.DstBit(x, y));
        }
    // b = 0 everywhere: nothing maps.
    WarpCase none(PIXFMT_RGB24, 9, 7, 9, 7, 0, 0);
    // Only the value at index 8 differs from the run above, 0 instead of 1. A mapping without any
    // solution is not an error: the result is still 0 and the output is merely empty.
    ASSERT_EQ(none.Run(DISTORT_BILINEARFORWARD, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0, false, false, true), 0);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_TRUE(none.Black(x, y) && !none.DstBit(x, y));
}

// The filter is set up from the four derivatives of the mapping. For a pure scale, A and C are
// each a derivative squared plus 1, and F is their product, so the cases can be worked out by
// hand. The flags small and large decide whether the ellipse is worth scanning.
TEST(EllipseFilter, FlagsAndShape) {
    vlEllipseFilter f = {};
    vlDistortGeometry g = {100, 50, 0, 0, nullptr, 0};
    f.src = &g;
    // The source area, 100 x 50, is set by hand because SetupEllipseFilter compares the size of
    // its scan with it. It is large enough here that the cases up to the sheared one are not
    // limited by it.
    f.area = 5000;
    SetupEllipseFilter(&f, 1, 0, 0, 1);  // undistorted: F = 4
    EXPECT_EQ(f.small, 1);
    EXPECT_EQ(f.large, 0);
    // 2 squared plus 1 is 5 on both axes. A and C are then stored scaled by 1024 / F, here 5 x
    // 1024 / 25 = 204.8, while the limits stay in source pixels: sqrt(5) + 1, about 3.24.
    SetupEllipseFilter(&f, 2, 0, 0, 2);  // A = C = 5, F = 25
    EXPECT_EQ(f.small, 0);
    EXPECT_EQ(f.large, 0);
    EXPECT_DOUBLE_EQ(f.A, 5 * 1024 / 25.0);
    EXPECT_DOUBLE_EQ(f.C, 5 * 1024 / 25.0);
    EXPECT_EQ(f.B, 0);
    EXPECT_DOUBLE_EQ(f.vLimit, std::sqrt(5.0) + 1);
    EXPECT_DOUBLE_EQ(f.uWidth, std::sqrt(5.0) + 1);
    SetupEllipseFilter(&f, 1, 1, 0, 1);  // a shear: B = -2, slope 1 / A
    EXPECT_EQ(f.small, 0);
    // With A = 2 and B = -2 the slope is 0.5, the sideways drift of the ellipse's middle from one
    // row to the next.
    EXPECT_DOUBLE_EQ(f.slope, 2 / (2 * 2.0));
    // (2000 x 2000 + 1) x (1 + 1) is about 8 million, beyond the limit by the stretch in one
    // direction alone.
    SetupEllipseFilter(&f, 2000, 0, 0, 1);  // F above 10^6
    EXPECT_EQ(f.large, 1);
    // Derivatives that are not finite give a NaN or infinite F: bilinear.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        // Comparisons with a NaN are false, so a plain test for F above the limit would let it
        // through as an ordinary ellipse. The flag has to be set for it as well. The bad value is
        // tried in two places because different terms then carry it.
        SetupEllipseFilter(&f, bad, 0, 0, 1);
        EXPECT_EQ(f.large, 1) << bad;
        SetupEllipseFilter(&f, 1, 0, bad, 0);
        EXPECT_EQ(f.large, 1) << bad;
    }
    // A scan above 20 times the source area.
    f.area = 2;
    // A = C = 10 makes F only 100, far below the limit on F, so the flag can come only from the
    // size of the scan against 20 x 2 = 40 pixels.
    SetupEllipseFilter(&f, 3, 0, 0, 3);
    EXPECT_EQ(f.large, 1);
}

// Positions given to ResamplePixel count from pixel to pixel: 1 is column 1 itself, with no half
// added for the centre. The result is four doubles, red, green, blue and alpha, not rounded.
TEST(ResamplePixel, InterpolatesAndDropsWhatLiesOutside) {
    WarpCase k(PIXFMT_RGB24, 4, 3, 1, 1, 0, 0);
    const uint8_t colours[3][4] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // Green and blue are red plus 1 and plus 2, so the three channels differ and a swapped
            // order would show in out[0].
            const uint8_t rgb[3] = {colours[y][x], static_cast<uint8_t>(colours[y][x] + 1), static_cast<uint8_t>(colours[y][x] + 2)};
            PutPixelRGB(k.src.At(x, y), k.f, rgb);
        }
    vlDistortGeometry g = {4, 3, 0, 0, k.src.data(), k.src.rowLength};
    // Only src is filled in; the ellipse fields stay 0, as these calls are to interpolate between
    // neighbours.
    vlEllipseFilter f = {};
    f.src = &g;
    const vlResampleSource s = {nullptr, nullptr, 0, 0, 3, PIXFMT_RGB24};
    double out[4];
    // A quarter of the way from column 1 to column 2 and halfway between rows 0 and 1: the upper
    // row gives 22.5, the lower 62.5, and their mean is 42.5.
    ResamplePixel(&s, &f, out, 1.25, 0.5);
    EXPECT_DOUBLE_EQ(out[0], 0.5 * (0.75 * 20 + 0.25 * 30) + 0.5 * (0.75 * 60 + 0.25 * 70));
    EXPECT_DOUBLE_EQ(out[3], 255);
    // Half outside on the left: the outside neighbours count as 0.
    ResamplePixel(&s, &f, out, -0.5, 0);
    // Half the weight falls on column -1, which adds nothing, and half on the red value 10. Alpha
    // drops in the same measure, 255 / 2, so the colour comes out already weighted by the
    // coverage.
    EXPECT_DOUBLE_EQ(out[0], 5);
    EXPECT_DOUBLE_EQ(out[3], 127.5);
    // At -1.5 both neighbouring columns are outside, and 4 is the first column beyond a width of
    // 4. NaN and infinity must be caught before the position is turned into an integer, a
    // conversion C++ leaves undefined for them.
    for (double x : {-1.5, 4.0, double{NAN}, double{INFINITY}}) {
        ResamplePixel(&s, &f, out, x, 1);
        EXPECT_TRUE(out[0] == 0 && out[1] == 0 && out[2] == 0 && out[3] == 0) << x;
    }
    // A clear mask bit makes the whole pixel 0.
    std::vector<uint8_t> mask(2 * 3, 0xFF);
    mask[0] = 0x7F;  // (0, 0) out
    // The mask comes second and its 2 bytes per row fourth; the first and third entries describe
    // the alpha plane, absent here.
    const vlResampleSource masked = {nullptr, mask.data(), 0, 2, 3, PIXFMT_RGB24};
    ResamplePixel(&masked, &f, out, 0, 0);
    EXPECT_TRUE(out[0] == 0 && out[3] == 0);
    ResamplePixel(&masked, &f, out, 0.5, 0);
    // The masked pixel gives neither colour nor alpha, so half of its neighbour's 20 remains. The
    // sum is not divided by the alpha of 127.5 to bring the colour back to 20.
    EXPECT_DOUBLE_EQ(out[0], 10);
    EXPECT_DOUBLE_EQ(out[3], 127.5);
}

// ---------------------------------------------------------------------------
// ApplyDistortion

struct Output {
    // The starting values are ones that a successful call must replace, so a result or size that
    // was never written does not pass for a good one.
    int rc = -1;
    vlBitMap* bitmap = nullptr;
    vlPlane *mask = nullptr, *alpha = nullptr;
    int32_t width = -1, height = -1;
};

// A null plane tells ApplyDistortion that the source has none. The caller needs a live
// SetPlatform, since its fakes stand behind the returned handles that Bits, Bit and Byte look
// into.
Output Apply(TestSet& s, bool mask, bool alpha, int32_t method, const std::vector<double>& args, int smooth) {
    Output o;
    o.rc = ApplyDistortion(s.B(), mask ? s.M() : nullptr, alpha ? s.A() : nullptr, s.bitmap.width, s.bitmap.height,
                           method, static_cast<int32_t>(args.size()), args.data(), smooth, &o.bitmap, &o.mask,
                           &o.alpha, &o.width, &o.height);
    return o;
}

FakeBitmap* Bits(const Output& o) { return SetPlatform::Bitmap(o.bitmap); }
bool Bit(const FakePlane* p, int32_t x, int32_t y) {
    return p->memory[static_cast<size_t>(y) * p->bytesPerRow + (x >> 3)] & (0x80 >> (x & 7));
}
uint8_t Byte(const FakePlane* p, int32_t x, int32_t y) { return p->memory[static_cast<size_t>(y) * p->bytesPerRow + x]; }

// The generator's answer for a distortion of a width x height source: its
// result, the output size, and where output pixel (0, 0) stands (its
// centre is at (x + 0.5, y + 0.5)).
struct Generated {
    int result;
    int32_t width, height, x, y;
};
// Runs only the step that fits the mapping and chooses the output rectangle. The coefficients are
// released here because no DistortBitmapSet follows to take them over.
Generated Generate(int32_t method, const std::vector<double>& args, int32_t width, int32_t height) {
    vlDistortGeometry g = {width, height, 0, 0, nullptr, 0};
    vlDistortParams p = {};
    p.method = static_cast<vlDistortMethod>(method);
    p.argCount = static_cast<int32_t>(args.size());
    p.args = args.data();
    p.src = &g;
    GenerateDistortCoefficients(&p);
    vlPixelHost.FreeMemory(p.coefficients);
    return {p.result, p.outWidth, p.outHeight, p.outXOffset, p.outYOffset};
}

// A source mask always leads to an output mask, even if there is an alpha plane too or the warp is
// smooth. A lone alpha plane leads to alpha. With neither, the nearest warp makes a mask and the
// smooth one an alpha plane, as its edges can be partly covered.
TEST(ApplyDistortion, TheOutputsTransparencyAndFormat) {
    // The platform's format differs from that of the set on purpose, so the format check below can
    // tell which one the output follows.
    SetPlatform platform(PIXFMT_BGRA32);
    TestSet s(PIXFMT_RGB24, 20, 12);
    const std::vector<double> args = {0, 0, 2, 1};
    struct Case {
        bool mask, alpha;
        int smooth;
        bool outMask;
    };
    const Case cases[] = {{false, false, 0, true}, {false, false, 1, false}, {true, false, 0, true},
                          {true, false, 1, true},  {false, true, 0, false},  {false, true, 1, false},
                          {true, true, 1, true}};
    for (const Case& k : cases) {
        const Output o = Apply(s, k.mask, k.alpha, DISTORT_AFFINE, args, k.smooth);
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.mask != nullptr, k.outMask) << k.mask << k.alpha << k.smooth;
        EXPECT_EQ(o.alpha != nullptr, !k.outMask) << k.mask << k.alpha << k.smooth;
        EXPECT_EQ(Bits(o)->format, PIXFMT_RGB24) << "the source's format";
        // The source is 20 x 12 and is only shifted; the output gains one pixel on each side,
        // giving 22 x 14.
        EXPECT_EQ(o.width, 22);
        EXPECT_EQ(o.height, 14);
        if (o.mask) {
            EXPECT_EQ(SetPlatform::Plane(o.mask)->bytesPerRow, ((Bits(o)->rowLength + 15) >> 3) & ~1);
        }
    }
}

TEST(ApplyDistortion, IdentityNearestIsTheSourceInATransparentFrame) {
    for (vlPixelFormat f : kAllFormats)
        for (int withMask : {0, 1}) {
            // A fresh platform for each combination keeps the fakes of one case out of the next.
            SetPlatform platform;
            TestSet s(f, 13, 6);
            const Output o = Apply(s, withMask, false, DISTORT_AFFINE, {0, 0, 0, 0}, 0);
            ASSERT_EQ(o.rc, 0);
            ASSERT_EQ(o.width, 15);
            ASSERT_EQ(o.height, 8);
            const FakePlane* m = SetPlatform::Plane(o.mask);
            const int bpp = s.bitmap.bytesPerPixel;
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 15; ++x) {
                    const uint8_t* got = Bits(o)->At(x, y);
                    // The frame is the one-pixel border that the output adds around the mapped
                    // area. Its centres lie outside the source, so both colour and mask must be 0,
                    // and source pixel (0, 0) lands at (1, 1).
                    if (x == 0 || y == 0 || x == 14 || y == 7) {
                        EXPECT_TRUE(std::all_of(got, got + bpp, [](uint8_t b) { return b == 0; })) << x << "," << y;
                        EXPECT_FALSE(Bit(m, x, y));
                        continue;
                    }
                    // Checked whether or not the mask bit is set: the nearest warp copies the
                    // pixel bytes whole even where the source mask makes them transparent.
                    EXPECT_EQ(std::memcmp(got, s.bitmap.At(x - 1, y - 1), static_cast<size_t>(bpp)), 0)
                        << FormatName(f) << " " << x << "," << y;
                    const bool srcBit = s.mask.memory[static_cast<size_t>(y - 1) * s.mask.bytesPerRow + ((x - 1) >> 3)] &
                                        (0x80 >> ((x - 1) & 7));
                    EXPECT_EQ(Bit(m, x, y), withMask ? srcBit : true);
                }
        }
}

// Smoothly, the identity samples each pixel at its own place: the bilinear
// path with fractions 0 gives the channels as read and written by the
// format rules (32-bit alpha bytes 0), in every format.
TEST(ApplyDistortion, IdentitySmoothWritesEveryFormat) {
    // planes is 0 for no source plane, 1 for a mask and 2 for an alpha plane.
    for (vlPixelFormat f : kAllFormats)
        for (int planes : {0, 1, 2}) {
            SetPlatform platform;
            TestSet s(f, 11, 5);
            const Output o = Apply(s, planes == 1, planes == 2, DISTORT_AFFINE, {0, 0, 0, 0}, 1);
            ASSERT_EQ(o.rc, 0);
            const int bpp = s.bitmap.bytesPerPixel;
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 11; ++x) {
                    const bool masked = planes == 1 && !(s.mask.memory[static_cast<size_t>(y) * s.mask.bytesPerRow + (x >> 3)] &
                                                         (0x80 >> (x & 7)));
                    // A masked pixel keeps these zeros: unlike the nearest warp, the smooth one
                    // gives no colour to what is masked out.
                    std::vector<uint8_t> want(static_cast<size_t>(bpp), 0);
                    if (!masked) {
                        uint8_t rgb[3];
                        // The expected value goes through the channels and not through a copy of
                        // the bytes, because bits that belong to no channel are lost on the way.
                        // An alpha plane does not alter the colour: the full value is expected
                        // whatever the alpha byte.
                        GetPixelRGB(s.bitmap.At(x, y), f, rgb);
                        PutPixelRGB(want.data(), f, rgb);
                    }
                    const uint8_t* got = Bits(o)->At(x + 1, y + 1);
                    ASSERT_EQ(std::vector<uint8_t>(got, got + bpp), want) << FormatName(f) << " " << x << "," << y;
                    const int32_t ox = x + 1, oy = y + 1;
                    if (planes == 1) {
                        ASSERT_EQ(Bit(SetPlatform::Plane(o.mask), ox, oy), !masked);
                    } else {
                        // Without an alpha plane the source counts as opaque, hence 255.
                        const uint8_t a = planes == 2 ? s.alpha.memory[static_cast<size_t>(y) * s.alpha.bytesPerRow + x] : 255;
                        ASSERT_EQ(Byte(SetPlatform::Plane(o.alpha), ox, oy), a);
                    }
                }
        }
}

// Nearest sampling takes the source pixel holding the mapped centre:
// column k holds k <= u < k + 1. A shift by 0.9 leaves output column 0
// (u = -0.4) transparent, where truncating u - 0.5 toward zero copied
// source column 0 twice; a shift by 0.5 lands centres on pixel edges (the
// left one belongs to the pixel, the right one does not).
TEST(ApplyDistortion, NearestTakesThePixelHoldingTheCentre) {
    SetPlatform platform;
    TestSet s(PIXFMT_ARGB32, 6, 4);
    const struct {
        double shift;
        // The list also fixes the output's width. For a shift of 0.5, column 0 maps to u = 0 and
        // takes source column 0, while column 6 maps to u = 6, already outside a width of 6, so
        // seven columns are enough.
        std::vector<int32_t> columns;  // the source column of each output column, -1 transparent
    } cases[] = {
        {0.9, {-1, 0, 1, 2, 3, 4, 5, -1}},
        {0.5, {0, 1, 2, 3, 4, 5, -1}},
        {1, {-1, 0, 1, 2, 3, 4, 5, -1}},
        {-0.4, {-1, 0, 1, 2, 3, 4, 5, -1}},
    };
    for (const auto& k : cases) {
        const Output o = Apply(s, false, false, DISTORT_AFFINE, {0, 0, k.shift, 0}, 0);
        ASSERT_EQ(o.rc, 0);
        ASSERT_EQ(o.width, static_cast<int32_t>(k.columns.size())) << k.shift;
        for (int32_t i = 0; i < o.width; ++i) {
            const int32_t from = k.columns[static_cast<size_t>(i)];
            // Output row 1 is compared with source row 0, since there is no vertical shift and row
            // 0 is the transparent frame.
            EXPECT_EQ(Bit(SetPlatform::Plane(o.mask), i, 1), from >= 0) << k.shift << " column " << i;
            if (from >= 0) {
                EXPECT_EQ(std::memcmp(Bits(o)->At(i, 1), s.bitmap.At(from, 0), 4), 0) << k.shift << " column " << i;
            }
        }
    }
}

TEST(ApplyDistortion, BarrelsDefaultCentreSamplesItself) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGR16, 100, 50);
    for (int smooth : {0, 1}) {
        // The four coefficients add up to 1, and with no further arguments the centre is the
        // default one. The centre is the one point a barrel distortion leaves in place, whatever
        // the coefficients.
        const Output o = Apply(s, false, false, DISTORT_BARREL, {0.3, -0.2, 0.1, 0.8}, smooth);
        ASSERT_EQ(o.rc, 0);
        // The size stays that of the source, without the extra frame of the other methods, so (49,
        // 24) is the same pixel on both sides.
        ASSERT_EQ(o.width, 100);
        if (!smooth) {
            EXPECT_EQ(std::memcmp(Bits(o)->At(49, 24), s.bitmap.At(49, 24), 2), 0);
            continue;
        }
        // The channels are compared, not the raw bytes, since a smooth pixel is put together anew
        // from its channels. Any share of a neighbour would show here, so the pixel's centre has
        // to fall on the centre of the distortion.
        uint8_t want[3], got[3];
        GetPixelRGB(s.bitmap.At(49, 24), PIXFMT_BGR16, want);
        GetPixelRGB(Bits(o)->At(49, 24), PIXFMT_BGR16, got);
        EXPECT_EQ(std::memcmp(want, got, 3), 0);
    }
}

// Methods given the points of one shift, (u, v) = (x - 2.25, y + 1.75):
// each output pixel copies the source pixel holding its centre so mapped,
// where that lies inside, nearest.
TEST(ApplyDistortion, EveryFittingMethodFollowsAShift) {
    // The fractions are chosen so that mapped centres lie a quarter pixel past an edge: 0.5 - 2.25
    // = -1.75 and 0.5 + 1.75 = 2.25. The tiny errors of a fitted mapping then cannot move a sample
    // into the next pixel.
    const double du = -2.25, dv = 1.75;
    std::vector<double> points;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {30.0, 2.0}, {5.0, 20.0}, {28.0, 24.0}, {13.0, 9.0}})
        points.insert(points.end(), {x + du, y + dv, x, y});
    // Four points make the first 16 values. The polynomial takes its order, 1, in front of the
    // points.
    std::vector<double> four(points.begin(), points.begin() + 16), polynomial = {1};
    polynomial.insert(polynomial.end(), points.begin(), points.end());
    struct Case {
        int32_t method;
        std::vector<double> args;
    };
    const Case cases[] = {{DISTORT_AFFINE, {du, dv, 0, 0}}, {DISTORT_AFFINE, points}, {DISTORT_PERSPECTIVE, four},
                          {DISTORT_BILINEARREVERSE, four}, {DISTORT_BILINEARFORWARD, four},
                          {DISTORT_POLYNOMIAL, polynomial}, {DISTORT_SHEPARDS, {du, dv, 0, 0}},
                          {DISTORT_SCALEROTATETRANSLATE, {0, 0, 1, 0, 2.25, -1.75}}};
    SetPlatform platform;
    TestSet s(PIXFMT_BGR24, 32, 24);
    for (const Case& k : cases) {
        const Output o = Apply(s, false, false, k.method, k.args, 0);
        ASSERT_EQ(o.rc, 0) << k.method;
        const Generated at = Generate(k.method, k.args, 32, 24);
        int drawn = 0;
        for (int32_t j = 0; j < o.height; ++j)
            for (int32_t i = 0; i < o.width; ++i) {
                // Generate supplies the place of output pixel (0, 0), which ApplyDistortion does
                // not return and without which i and j cannot be tied to the source.
                const double u = i + at.x + 0.5 + du, v = j + at.y + 0.5 + dv;
                const uint8_t* got = Bits(o)->At(i, j);
                const bool in = u >= 0 && u < 32 && v >= 0 && v < 24;
                ASSERT_EQ(Bit(SetPlatform::Plane(o.mask), i, j), in) << k.method << " at " << i << "," << j;
                if (!in) continue;
                ++drawn;
                ASSERT_EQ(std::memcmp(got, s.bitmap.At(static_cast<int32_t>(u), static_cast<int32_t>(v)), 3), 0)
                    << k.method << " at " << i << "," << j;
            }
        // The whole source has 32 x 24 = 768 pixels; this bound makes sure that the comparisons
        // above really took place.
        EXPECT_GT(drawn, 400) << k.method;
    }
}

// Mappings that move pixels whole keep every pixel once, in every format
// and on every path: the source pixel whose centre the mapping takes to an
// output pixel's centre is copied there (nearest) or comes out as it is
// (smooth, the bilinear weights 0 and 1), and nothing else is drawn. The
// fitted PERSPECTIVE of a brush onto its own or exchanged corners is off
// by rounding errors, which must not lose a row or column; smoothly only
// the exact projections are tried (where a fitted mapping's F lands just
// above 4 the EWA spreads every pixel over its neighbours).
TEST(ApplyDistortion, MappingsThatMovePixelsWholeKeepEveryPixel) {
    // Being constexpr, w and h can be used in the lambdas below without a capture. A lambda with a
    // capture would no longer convert to the function pointer type Forward.
    constexpr int32_t w = 12, h = 8;
    using Forward = std::pair<double, double> (*)(double u, double v);  // source point -> destination point
    const Forward identity = [](double u, double v) { return std::pair{u, v}; };
    const Forward mirror = [](double u, double v) { return std::pair{w - u, v}; };
    const Forward halfTurn = [](double u, double v) { return std::pair{w - u, h - v}; };
    // Source centre (0.5, 0.5) goes to (7.5, 0.5): the picture becomes h wide and w high.
    const Forward quarterTurn = [](double u, double v) { return std::pair{h - v, u}; };
    // Each source corner followed by where the mapping takes it.
    auto corners = [](Forward f) {
        std::vector<double> a;
        for (auto [u, v] : {std::pair{0.0, 0.0}, {double{w}, 0.0}, {double{w}, double{h}}, {0.0, double{h}}}) {
            const auto [x, y] = f(u, v);
            a.insert(a.end(), {u, v, x, y});
        }
        return a;
    };
    const struct {
        const char* name;
        int32_t method;
        // The projection methods take the forward mapping itself. The perspective one lists it row
        // by row with the shift third, the affine one column by column with the shift last. A
        // quarter turn, x = h - v and y = u, is thus {0, -1, h, 1, 0, 0, 0, 0} in the first and
        // {0, 1, -1, 0, h, 0} in the second.
        std::vector<double> args;
        Forward forward;
        bool smoothToo;
    } cases[] = {
        {"fitted identity", DISTORT_PERSPECTIVE, corners(identity), identity, false},
        {"fitted mirror", DISTORT_PERSPECTIVE, corners(mirror), mirror, false},
        {"fitted half turn", DISTORT_PERSPECTIVE, corners(halfTurn), halfTurn, false},
        {"fitted quarter turn", DISTORT_PERSPECTIVE, corners(quarterTurn), quarterTurn, false},
        {"projected identity", DISTORT_PERSPECTIVEPROJECTION, {1, 0, 0, 0, 1, 0, 0, 0}, identity, true},
        {"projected mirror", DISTORT_PERSPECTIVEPROJECTION, {-1, 0, w, 0, 1, 0, 0, 0}, mirror, true},
        {"projected quarter turn", DISTORT_PERSPECTIVEPROJECTION, {0, -1, h, 1, 0, 0, 0, 0}, quarterTurn, true},
        {"affine half turn", DISTORT_AFFINEPROJECTION, {-1, 0, 0, -1, w, h}, halfTurn, true},
        {"affine quarter turn", DISTORT_AFFINEPROJECTION, {0, 1, -1, 0, h, 0}, quarterTurn, true},
    };
    PathGuard guard;
    for (const auto& k : cases)
        for (vlPixelFormat f : kAllFormats)
            for (int smooth = 0; smooth <= (k.smoothToo ? 1 : 0); ++smooth)
                for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Avx2}) {
                    PixelSetPath(path);
                    if (PixelGetPath() != path) continue;  // not on this processor
                    SCOPED_TRACE(testing::Message() << k.name << ", " << FormatName(f) << (smooth ? ", smooth" : "")
                                                    << ", path " << static_cast<int>(path));
                    SetPlatform platform;
                    TestSet s(f, w, h);
                    const Output o = Apply(s, false, false, k.method, k.args, smooth);
                    ASSERT_EQ(o.rc, 0);
                    // The set is passed without planes, so the transparency is a mask for the
                    // nearest warp and an alpha plane for the smooth one.
                    auto drawn = [&](int32_t i, int32_t j) {
                        return smooth ? Byte(SetPlatform::Plane(o.alpha), i, j) != 0 : Bit(SetPlatform::Plane(o.mask), i, j);
                    };
                    int32_t count = 0;
                    for (int32_t j = 0; j < o.height; ++j)
                        for (int32_t i = 0; i < o.width; ++i) count += drawn(i, j);
                    // The loop below finds all 96 source pixels at 96 different places, so a count
                    // of exactly 96 leaves no room for any extra pixel.
                    EXPECT_EQ(count, w * h);
                    const Generated at = Generate(k.method, k.args, w, h);
                    const int bpp = s.bitmap.bytesPerPixel;
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            const auto [X, Y] = k.forward(x + 0.5, y + 0.5);
                            const auto i = static_cast<int32_t>(std::floor(X)) - at.x;
                            const auto j = static_cast<int32_t>(std::floor(Y)) - at.y;
                            // Must stop the test before the planes and pixels are read at i and j,
                            // which would otherwise reach outside the buffers.
                            ASSERT_TRUE(i >= 0 && i < o.width && j >= 0 && j < o.height) << x << "," << y;
                            std::vector<uint8_t> want(s.bitmap.At(x, y), s.bitmap.At(x, y) + bpp);
                            if (smooth) {
                                // The channels are read out before the pixel is overwritten, so
                                // want can be rebuilt in place the way the smooth warp writes it.
                                uint8_t rgb[3];
                                GetPixelRGB(want.data(), f, rgb);
                                PutPixelRGB(want.data(), f, rgb);
                                EXPECT_EQ(Byte(SetPlatform::Plane(o.alpha), i, j), 255) << x << "," << y;
                            } else {
                                EXPECT_TRUE(Bit(SetPlatform::Plane(o.mask), i, j)) << x << "," << y;
                            }
                            const uint8_t* got = Bits(o)->At(i, j);
                            ASSERT_EQ(std::vector<uint8_t>(got, got + bpp), want) << x << "," << y;
                        }
                }
}

// With a source mask the mask comes out set wherever the sampled alpha is
// above 0: compare with the same distortion of an alpha plane that is 255
// on the mask and 0 off it.
TEST(ApplyDistortion, AnEwaMaskIsSetWhereverAlphaIsAboveZero) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGRA32, 40, 30);
    // Both runs then describe the same transparency, one as bits and the other as bytes, and must
    // sample it alike.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            s.alpha.memory[static_cast<size_t>(y) * s.alpha.bytesPerRow + x] =
                (s.mask.memory[static_cast<size_t>(y) * s.mask.bytesPerRow + (x >> 3)] & (0x80 >> (x & 7))) ? 255 : 0;
    // Four corner pairs, source then destination: the 40 pixels of the top edge shrink to 25, so
    // an output pixel gathers several source pixels, some masked and some not.
    const std::vector<double> args = {0, 0, 5, 3, 40, 0, 30, 2, 40, 30, 33, 20, 0, 30, 2, 24};  // shrinks
    const Output masked = Apply(s, true, false, DISTORT_PERSPECTIVE, args, 1);
    const Output alpha = Apply(s, false, true, DISTORT_PERSPECTIVE, args, 1);
    ASSERT_EQ(masked.rc, 0);
    ASSERT_EQ(alpha.rc, 0);
    ASSERT_EQ(masked.width, alpha.width);
    int soft = 0;
    for (int32_t y = 0; y < masked.height; ++y)
        for (int32_t x = 0; x < masked.width; ++x) {
            const uint8_t a = Byte(SetPlatform::Plane(alpha.alpha), x, y);
            // Even the faintest coverage sets the bit; a threshold at half would fail on the
            // pixels that soft counts.
            EXPECT_EQ(Bit(SetPlatform::Plane(masked.mask), x, y), a != 0) << x << "," << y;
            soft += a != 0 && a != 255;
        }
    EXPECT_GT(soft, 50);
}

// Whether the distortion of a w x h source makes an output of 500 x 500
// pixels at most (or fails, with result as its error): random arguments
// can ask for anything up to the limit of 65536 x 65536, which the fake
// platform would make.
bool SmallOutput(int32_t method, const std::vector<double>& args, int32_t w, int32_t h, int& result) {
    const Generated g = Generate(method, args, w, h);
    result = g.result;
    // A failing distortion counts as small, because nothing is made for it and the caller can
    // still check the error. The product needs 64 bits: 65536 x 65536 does not fit in 32. The area
    // is what is limited, so 1000 x 250 passes.
    return g.result != 0 || int64_t{g.width} * g.height <= 250000;
}

// Every method with random arguments, smooth or not, with or without
// planes, at every depth: the sanitizers watch the buffers.
TEST(ApplyDistortion, RandomArgumentsStayInsideTheBuffers) {
    const int32_t methods[] = {DISTORT_AFFINE,      DISTORT_AFFINEPROJECTION, DISTORT_SCALEROTATETRANSLATE,
                               DISTORT_PERSPECTIVE, DISTORT_PERSPECTIVEPROJECTION, DISTORT_BILINEARFORWARD,
                               DISTORT_BILINEARREVERSE, DISTORT_POLYNOMIAL, DISTORT_ARC, DISTORT_POLAR,
                               DISTORT_DEPOLAR, DISTORT_BARREL, DISTORT_BARRELINVERSE, DISTORT_SHEPARDS};
    // Goes with methods entry by entry; the two lists must be changed together.
    const size_t counts[] = {8, 6, 5, 16, 8, 16, 20, 25, 4, 6, 8, 10, 6, 12};
    int made = 0;
    for (int round = 0; round < 6; ++round)
        for (size_t m = 0; m < std::size(methods); ++m)
            for (int bpp : {2, 3, 4}) {
                SetPlatform platform;
                TestSet s(FormatOfDepth(bpp), 32, 24);
                std::vector<double> args(counts[m]);
                for (size_t k = 0; k < args.size(); ++k) {
                    const bool point = k % 4 >= 2;  // destination coordinates
                    args[k] = point ? Rand(-10, 42) + Rand(0, 99) / 100.0 : Rand(-100, 100) / (Rand(0, 1) ? 10.0 : 1.0);
                }
                // An order of 2 has six terms and so needs six points: 1 + 6 x 4 gives the 25
                // arguments.
                if (methods[m] == DISTORT_POLYNOMIAL) args[0] = 2;
                if (methods[m] == DISTORT_ARC) args[0] = Rand(10, 400);
                if (methods[m] == DISTORT_POLAR || methods[m] == DISTORT_DEPOLAR) args[0] = Rand(5, 40);
                if (methods[m] == DISTORT_BARREL || methods[m] == DISTORT_BARRELINVERSE)
                    for (int k = 0; k < 3; ++k) args[static_cast<size_t>(k)] /= 100;
                int result;
                if (!SmallOutput(methods[m], args, 32, 24, result)) continue;
                const Output o = Apply(s, Rand(0, 1), Rand(0, 1), methods[m], args, Rand(0, 1));
                // Generate was run on the same arguments, so a difference means that
                // ApplyDistortion failed for a reason other than the mapping, or missed that one.
                EXPECT_EQ(o.rc, result) << methods[m];
                if (o.rc == 0) {
                    ++made;
                    EXPECT_EQ(Bits(o)->width, o.width);
                } else {
                    EXPECT_TRUE(o.rc == ERR_WRONGUSAGE || o.rc == ERR_MEM) << methods[m] << ": " << o.rc;
                }
            }
    // There are 6 x 14 x 3 = 252 attempts. Some are refused or too large, but if most were, the
    // buffers would hardly be exercised.
    EXPECT_GT(made, 150);
}

// The ellipse of a fitted filter always holds the unit disk, so an EWA
// pixel sums at least the four nearest points (with a total weight of at
// least 4 x 2^-2): the fallback for fewer samples is never needed, near
// the source's corners included. 1 x 1 outputs of random affine maps at
// positions around the top-left corner show it.
TEST(DistortBitmapSet, EwaPixelsSumAtLeastFourSamples) {
    int ewa = 0;
    for (int round = 0; round < 3000; ++round) {
        // With a single output pixel, whatever the counter gains during a run belongs to that
        // pixel alone.
        WarpCase k(PIXFMT_BGRA32, 8, 8, 1, 1, 0, 0);
        const std::vector<double> c = {Rand(-16, 16) / 10.0, Rand(-16, 16) / 10.0, Rand(-300, 300) / 100.0,
                                       Rand(-16, 16) / 10.0, Rand(-16, 16) / 10.0, Rand(-300, 300) / 100.0};
        // gWarpSamples keeps counting from run to run, so only the difference is of use.
        const int64_t before = vlpixel::gWarpSamples;
        ASSERT_EQ(k.Run(DISTORT_AFFINE, c, 1, false, false, false), 0);
        const int64_t samples = vlpixel::gWarpSamples - before;
        // 0 is allowed: the pixel may map too far outside, or not be handled by the ellipse scan
        // at all.
        ASSERT_TRUE(samples == 0 || samples >= 4) << samples;
        ewa += samples > 0;
    }
    // Shows that the scan ran often enough for the bound above to mean something.
    EXPECT_GT(ewa, 300);
}

// The smooth warp of every method on every path gives the scalar bytes:
// random arguments, depths, planes; the outputs compared whole.
TEST(ApplyDistortion, SmoothPathsAgree) {
    const int32_t methods[] = {DISTORT_AFFINE,  DISTORT_PERSPECTIVE, DISTORT_BILINEARREVERSE, DISTORT_POLYNOMIAL,
                               DISTORT_ARC,     DISTORT_POLAR,       DISTORT_BARREL,          DISTORT_BARRELINVERSE,
                               DISTORT_DEPOLAR, DISTORT_SHEPARDS};
    const size_t counts[] = {12, 16, 16, 25, 4, 6, 10, 4, 8, 8};
    for (int round = 0; round < 8; ++round)
        for (size_t m = 0; m < std::size(methods); ++m)
            for (vlPixelFormat f : {PIXFMT_RGB15PC, PIXFMT_BGR24, PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_ABGR32}) {
                const int32_t w = Rand(8, 40), h = Rand(6, 30);
                std::vector<double> args(counts[m]);
                for (size_t k = 0; k < args.size(); ++k)
                    args[k] = k % 4 < 2 ? Rand(-5, w + 5) + Rand(0, 9) / 10.0 : Rand(-5, w + 5) + Rand(0, 9) / 10.0;
                if (methods[m] == DISTORT_POLYNOMIAL) args[0] = 2;
                if (methods[m] == DISTORT_ARC) args = {static_cast<double>(Rand(20, 300)), static_cast<double>(Rand(-90, 90))};
                if (methods[m] == DISTORT_POLAR || methods[m] == DISTORT_DEPOLAR) args[0] = Rand(5, 30), args[1] = Rand(0, 4);
                // Every fourth value, the constant term of the radius, is moved to around 1 (0.7
                // to 1.3), while the others stay within 0.3 of 0, so the picture keeps roughly its
                // scale.
                if (methods[m] == DISTORT_BARREL || methods[m] == DISTORT_BARRELINVERSE)
                    for (size_t k = 0; k < args.size(); ++k) args[k] = Rand(-30, 30) / 100.0 + (k % 4 == 3);
                const bool withMask = Rand(0, 1), withAlpha = Rand(0, 2) == 0;
                int result;
                if (!SmallOutput(methods[m], args, w, h, result)) continue;
                std::vector<std::vector<uint8_t>> outputs;
                PathGuard guard;
                // Scalar has to come first, as it is the reference in outputs[0] and the one that
                // advances the seed. If the processor lacks a path, another one stays in use and
                // the comparison holds all the same.
                for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, vlPixelPath::Avx2}) {
                    PixelSetPath(path);
                    SetPlatform platform;
                    TestSet s(f, w, h);
                    static uint32_t seed = 0;
                    // The seed changes once per case and not per path, so all three paths see the
                    // same source while each case gets a new one.
                    if (path == vlPixelPath::Scalar) ++seed;
                    std::mt19937 fill(seed);
                    // The set is made anew for each path, so its contents are overwritten from the
                    // seeded generator. Without this the runs would not be sure to start from
                    // equal bytes.
                    for (auto* v : {&s.bitmap.pixels, &s.mask.memory, &s.alpha.memory})
                        for (auto& b : *v) b = static_cast<uint8_t>(fill());
                    const Output o = Apply(s, withMask, withAlpha, methods[m], args, 1);
                    // The result leads the vector, so a path that fails where another succeeds
                    // counts as a difference.
                    std::vector<uint8_t> all = {static_cast<uint8_t>(o.rc)};
                    if (o.rc == 0) {
                        all.insert(all.end(), Bits(o)->pixels.begin(), Bits(o)->pixels.end());
                        const FakePlane* plane = SetPlatform::Plane(o.mask ? o.mask : o.alpha);
                        all.insert(all.end(), plane->memory.begin(), plane->memory.end());
                    }
                    outputs.push_back(all);
                }
                for (size_t k = 1; k < outputs.size(); ++k)
                    ASSERT_TRUE(outputs[k] == outputs[0]) << "method " << methods[m] << " " << FormatName(f) << " path " << k;
            }
}

TEST(ApplyDistortion, FailuresLeaveTheCallersSetAndMemory) {
    const std::vector<double> perspective = {0, 0, 3, 2, 24, 0, 20, 1, 24, 16, 22, 15, 0, 16, 1, 14};
    for (int smooth : {0, 1})
        for (int planes : {0, 1, 2}) {
            SetPlatform platform;
            TestSet s(PIXFMT_RGBA32, 24, 16);
            // Any nonnull address will do as a marker: it is only compared, never followed, and a
            // null written on failure would be noticed too.
            vlBitMap* nb = reinterpret_cast<vlBitMap*>(&s);  // must not be touched
            vlPlane *nm = s.M(), *na = s.A();
            int32_t w = -3, h = -3;
            // The lambda is called many times and has to leave everything as it found it. n is the
            // number of allocations met on the way, so the total checked at the end changes when
            // the code allocates once more or less.
            const int n = ExpectFailuresLeaveAlone(
                platform, {&s.bitmap.pixels, &s.mask.memory, &s.alpha.memory},
                [&] {
                    const int rc = ApplyDistortion(s.B(), planes == 1 ? s.M() : nullptr, planes == 2 ? s.A() : nullptr,
                                                   24, 16, DISTORT_PERSPECTIVE, 16, perspective.data(), smooth,
                                                   &nb, &nm, &na, &w, &h);
                    // On failure none of the five outputs may have been written, not even with
                    // null or 0.
                    if (rc) {
                        EXPECT_EQ(nb, reinterpret_cast<vlBitMap*>(&s));
                        EXPECT_EQ(nm, s.M());
                        EXPECT_EQ(na, s.A());
                        EXPECT_EQ(w, -3);
                        return rc;
                    }
                    // Both plane pointers are released, though only one plane is made. A
                    // successful call must therefore have replaced the other one too, or the
                    // caller's own plane would be freed here.
                    vlPixelHost.FreeVLBitMap(nb);
                    vlPixelHost.FreeMaskBitMap(nm);
                    vlPixelHost.FreeAlphaBitMap(na);
                    // The markers are put back after a success, since a later call that fails is
                    // compared with them again.
                    nb = reinterpret_cast<vlBitMap*>(&s), nm = s.M(), na = s.A(), w = h = -3;
                    return rc;
                },
                "ApplyDistortion");
            // Coefficients, matrix and work arrays (13), bitmap, plane, and
            // the filter when smooth.
            EXPECT_EQ(n, 13 + 2 + smooth);
        }
}

}  // namespace
