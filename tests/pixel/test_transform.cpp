// The affine transform: bounds, TransformPixels and TransformBitmapSet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/byteorder.h"
#include "pixel/transform.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// The linear part of a transform: x' = m[0] x + m[2] y and y' = m[1] x + m[3] y. The struct lets a
// matrix be returned and copied, which a bare array can't be.
struct Matrix {
    double m[4];
};
Matrix Rotation(double degrees, double scaleX = 1, double scaleY = 1) {
    const double a = degrees * M_PI / 180;
    // The source is scaled along its own axes first and turned afterwards. With y running down, 90
    // degrees gives {0, 1, -1, 0} up to rounding, so the x axis turns to point down: clockwise on
    // screen.
    return {{scaleX * std::cos(a), scaleX * std::sin(a), -scaleY * std::sin(a), scaleY * std::cos(a)}};
}

// A source set and a destination for TransformPixels.
struct Case : KernelImages {
    int32_t w, h, W = 0, H = 0;
    // The matrix followed by its translation, which shifts the result so that its bounds start at
    // (0, 0).
    double six[6];
    bool withMask, withAlpha;

    Case(vlPixelFormat format, int32_t width, int32_t height, const Matrix& m, bool mask, bool alpha)
        : KernelImages(format, width, height), w(width), h(height), withMask(mask), withAlpha(alpha) {
        double minX, minY;
        GetTransformedBitmapBounds(m.m, w, h, &W, &H, &minX, &minY);
        // Bounds can round to nothing, as when a picture 1 pixel wide is scaled by 0.3. One pixel
        // is kept so that there is a destination to check.
        W = std::max(W, 1), H = std::max(H, 1);
        for (int k = 0; k < 4; ++k) six[k] = m.m[k];
        // For 4 x 2 turned by 90 degrees the leftmost corner lies at x = -2, so six[4] is 2 and
        // the centre of the source's first pixel, (0.5, 0.5), lands at (1.5, 0.5).
        six[4] = -minX, six[5] = -minY;
        // Needs the final W and H, so it follows the bounds.
        MakeDestination(W, H, true);
    }
    vlTransformParams Params(int smooth) {
        // Both destination planes are handed over whichever source plane is in use, so the checks
        // can see what happens to the other one. The pointers lead into this Case's buffers; tests
        // that run it again refill those in place to keep them valid.
        vlTransformParams p = {};
        p.src = src.At(sx, sy);
        p.dst = dst.data();
        p.srcMask = withMask ? SrcMaskRow() : nullptr;
        p.dstMask = dstMask.data();
        p.srcAlpha = withAlpha ? SrcAlphaAt() : nullptr;
        p.dstAlpha = dstAlpha.data();
        p.srcX = sx, p.srcY = sy;
        p.srcWidth = w, p.srcHeight = h, p.srcRowLength = src.rowLength;
        p.dstWidth = W, p.dstHeight = H, p.dstRowLength = dst.rowLength;
        p.srcMaskBytesPerRow = srcMaskBpr, p.dstMaskBytesPerRow = dstMaskBpr;
        p.srcAlphaBytesPerRow = srcAlphaBpr, p.dstAlphaBytesPerRow = dstAlphaBpr;
        p.matrix = six;
        p.smooth = smooth;
        p.format = f;
        p.bytesPerPixel = bpp;
        return p;
    }
    // The source point of a destination point (the kernel's formula).
    void Inverse(double X, double Y, double& ox, double& oy) const {
        // Solves the two equations of the transform by determinants. In the 90 degree turn of 4 x
        // 2, six is {0, 1, -1, 0, 2, 0} and det is 1, so (1.5, 0.5) goes back to (0.5, 0.5). The
        // determinant must not be 0.
        const double det = six[0] * six[3] - six[2] * six[1];
        ox = (six[3] * (X - six[4]) - six[2] * (Y - six[5])) / det;
        oy = (six[0] * (Y - six[5]) - six[1] * (X - six[4])) / det;
    }
};

// Unsure pixels are skipped by the checks, because rounding could put them on either side of an
// edge.
enum class Cover { Out, In, Unsure };

// Whether a destination pixel's centre maps inside the source; Unsure
// within 1e-6 of an edge, where the kernel's tolerance decides.
Cover Covered(const Case& c, int32_t X, int32_t Y) {
    double sx, sy;
    c.Inverse(X + 0.5, Y + 0.5, sx, sy);
    auto near = [](double v, double edge) { return std::fabs(v - edge) < 1e-6; };
    // Each coordinate is compared with the whole line through an edge, so a point far outside but
    // level with an edge is Unsure too. This must come before the test below, whose answer means
    // little that close to an edge.
    if (near(sx, 0) || near(sx, c.w) || near(sy, 0) || near(sy, c.h)) return Cover::Unsure;
    return sx >= 0 && sx < c.w && sy >= 0 && sy < c.h ? Cover::In : Cover::Out;
}

// The range is tested before the cast, since converting a double beyond the int range is
// undefined. With last = 6, -1 gives 0 and 7 gives 6.
int Clamp(double v, int last) { return v < 0 ? 0 : v > last ? last : static_cast<int>(v); }

// Checks every destination pixel, mask bit and alpha byte against the
// model; returns the number of pixels drawn.
int ExpectTransformedAsModelled(Case& c, int smooth, const std::vector<uint8_t>& dstBefore, const char* what) {
    // Counts the pixels whose centre lies inside the source, including those left blank because
    // their neighbours are masked out. The checks use EXPECT because ASSERT needs a function that
    // returns void.
    int drawn = 0;
    for (int32_t Y = 0; Y < c.H; ++Y)
        for (int32_t X = 0; X < c.dst.rowLength; ++X) {
            const uint8_t* got = c.dst.At(X, Y);
            const uint8_t* before = dstBefore.data() + (static_cast<size_t>(Y) * c.dst.rowLength + X) * c.bpp;
            // Spare pixels past the width count as outside: their bytes must not change, but they
            // have no mask bit or alpha byte to check.
            const Cover cover = X < c.W ? Covered(c, X, Y) : Cover::Out;
            if (cover == Cover::Unsure) continue;
            if (cover == Cover::Out) {
                EXPECT_EQ(std::memcmp(got, before, c.bpp), 0) << what << " drew outside at " << X << "," << Y;
                if (X < c.W) {
                    EXPECT_FALSE(c.DstBit(X, Y)) << what << " mask outside at " << X << "," << Y;
                    EXPECT_EQ(c.DstAlpha(X, Y), 0);
                }
                // Stops at the first wrong pixel, so that one error doesn't print a message for
                // each pixel after it.
                if (::testing::Test::HasFailure()) return drawn;
                continue;
            }
            // Sampled at the pixel's centre: nearest the pixel holding it,
            // smoothing between the four pixels whose centres surround it.
            double sx, sy;
            c.Inverse(X + 0.5, Y + 0.5, sx, sy);
            const int px = Clamp(std::floor(sx), c.w - 1), py = Clamp(std::floor(sy), c.h - 1);
            // Shifted by half a pixel, so that whole numbers fall on pixel centres and the
            // fraction is the distance from the left or upper centre.
            const double u = sx - 0.5, v = sy - 0.5;
            // With u = 2.25 the columns are 2 and 3 and fx is 0.25. With u = -0.25 both columns
            // are held at 0, so the weights no longer matter and the border colour carries on
            // outwards.
            const int x0 = Clamp(std::floor(u), c.w - 1), y0 = Clamp(std::floor(v), c.h - 1);
            const int x1 = Clamp(std::floor(u) + 1, c.w - 1), y1 = Clamp(std::floor(v) + 1, c.h - 1);
            const double fx = u - std::floor(u), fy = v - std::floor(v);
            // Blends along the rows, then between them, and rounds to nearest: 100 and 200 with fx
            // = 0.25 and fy = 0 give 125.5, cut to 125.
            auto mix = [&](double tl, double tr, double bl, double br) {
                return static_cast<int>((1 - fy) * ((1 - fx) * tl + fx * tr) + fy * ((1 - fx) * bl + fx * br) + 0.5);
            };
            // Begins with the old bytes, because a pixel with no usable neighbour keeps them, as
            // do bytes that PutPixelRGB doesn't write.
            std::vector<uint8_t> want(before, before + c.bpp);
            bool wantBit = true;
            int wantAlpha = 0;
            if (!smooth) {
                // Nearest sampling copies the pixel even where the source mask is clear; the
                // destination mask then hides it.
                want.assign(c.src.At(c.sx + px, c.sy + py), c.src.At(c.sx + px, c.sy + py) + c.bpp);
                if (c.withAlpha) wantAlpha = c.SrcAlpha(px, py);
                else if (c.withMask) wantBit = c.SrcBit(px, py);
            } else {
                const int nx[4] = {x0, x1, x0, x1}, ny[4] = {y0, y0, y1, y1};
                int first = -1;
                bool valid[4];
                for (int k = 0; k < 4; ++k) {
                    // The mask limits the neighbours just when there is no alpha plane; otherwise
                    // all four count.
                    valid[k] = c.withAlpha || !c.withMask || c.SrcBit(nx[k], ny[k]);
                    if (valid[k] && first < 0) first = k;
                }
                if (first < 0) {
                    // With four masked-out neighbours there is no colour to blend, so the pixel
                    // keeps its bytes and its mask bit is clear.
                    wantBit = false;
                } else {
                    uint8_t rgb[4][3], out[3];
                    for (int k = 0; k < 4; ++k) {
                        // A masked-out neighbour lends its weight to the first usable one, in the
                        // order top left, top right, bottom left, bottom right. If just the top
                        // left is masked out, the top right's colour stands in for it, so the
                        // hidden colour can't bleed into the edge.
                        const int use = valid[k] ? k : first;
                        GetPixelRGB(c.src.At(c.sx + nx[use], c.sy + ny[use]), c.f, rgb[k]);
                    }
                    for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<uint8_t>(mix(rgb[0][ch], rgb[1][ch], rgb[2][ch], rgb[3][ch]));
                    PutPixelRGB(want.data(), c.f, out);
                    // Alpha is blended from the same four pixels and weights as the colours.
                    if (c.withAlpha) wantAlpha = mix(c.SrcAlpha(x0, y0), c.SrcAlpha(x1, y0), c.SrcAlpha(x0, y1), c.SrcAlpha(x1, y1));
                    else if (c.withMask) wantBit = c.SrcBit(px, py);
                }
            }
            ++drawn;
            EXPECT_EQ(std::vector<uint8_t>(got, got + c.bpp), want) << what << " pixel " << X << "," << Y;
            if (c.withAlpha) {
                EXPECT_EQ(c.DstAlpha(X, Y), wantAlpha) << what << " alpha";
                // An alpha plane takes the place of the mask, so the mask bit stays clear even for
                // drawn pixels.
                EXPECT_FALSE(c.DstBit(X, Y)) << what << " a mask bit beside an alpha plane";
            } else {
                EXPECT_EQ(c.DstBit(X, Y), wantBit) << what << " mask " << X << "," << Y;
            }
            if (::testing::Test::HasFailure()) return drawn;
        }
    return drawn;
}

TEST(TransformPixels, FollowsTheModelInEveryFormatOnEveryPath) {
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (int round = 0; round < 3; ++round)
            for (vlPixelFormat f : kAllFormats)
                for (int smooth : {0, 1}) {
                    const Matrix m = Rotation(Rand(0, 359) + Rand(0, 9) / 10.0, Rand(5, 25) / 10.0, Rand(5, 25) / 10.0);
                    // 0 gives neither plane, 1 a mask and 2 an alpha plane; the two are never
                    // given together.
                    const int planes = Rand(0, 2);
                    Case c(f, Rand(1, 23), Rand(1, 17), m, planes == 1, planes == 2);
                    // Kept because the model needs the old bytes for pixels outside the picture
                    // and for those it leaves undrawn.
                    const auto before = c.dst.bytes;
                    vlTransformParams p = c.Params(smooth);
                    TransformPixels(&p);
                    ExpectTransformedAsModelled(c, smooth, before, FormatName(f));
                    if (HasFailure()) return;
                }
    }
}

// Pictures larger than the kernel's bands of rows and tiles of columns:
// every pixel is still drawn once, as modelled, however a turn runs.
TEST(TransformPixels, LargePicturesFollowTheModelAcrossBandsAndTiles) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (const double degrees : {30.0, 75.0, 90.0, 200.0})
            for (vlPixelFormat f : {PIXFMT_BGRA32, PIXFMT_RGB24})
                for (int smooth : {0, 1}) {
                    const int planes = Rand(0, 2);
                    // At 30 degrees a picture of 150 x 90 becomes about 183 x 153: 165 x 81 after
                    // scaling, then widened by the turn.
                    Case c(f, 150 + Rand(0, 9), 90 + Rand(0, 9), Rotation(degrees, 1.1, 0.9), planes == 1,
                           planes == 2);
                    const auto before = c.dst.bytes;
                    vlTransformParams p = c.Params(smooth);
                    TransformPixels(&p);
                    ExpectTransformedAsModelled(c, smooth, before, FormatName(f));
                    if (HasFailure()) return;
                }
    }
}

TEST(TransformPixels, PathsAgreeOnRandomMatrices) {
    for (int round = 0; round < 120; ++round)
        for (int bpp : {2, 3, 4}) {
            // The cast relies on the format values 10 to 13 being four-byte formats.
            const vlPixelFormat f = bpp == 2 ? PIXFMT_RGB15 : bpp == 3 ? PIXFMT_BGR24 : static_cast<vlPixelFormat>(Rand(10, 13));
            Matrix m = Rotation(Rand(0, 3599) / 10.0, Rand(3, 30) / 10.0, Rand(3, 30) / 10.0);
            // Changing m[2] alone tilts the y axis, so the picture's sides no longer meet at right
            // angles, which scaling and turning can't produce.
            if (Rand(0, 3) == 0) m.m[2] += Rand(-10, 10) / 10.0;  // sheared
            const int planes = Rand(0, 2);
            Case c(f, Rand(1, 60), Rand(1, 20), m, planes == 1, planes == 2);
            const int smooth = Rand(0, 1);
            // The three outputs are joined in one buffer so that a single comparison covers
            // pixels, mask and alpha.
            std::vector<uint8_t> all = c.dst.bytes;
            all.insert(all.end(), c.dstMask.begin(), c.dstMask.end());
            all.insert(all.end(), c.dstAlpha.begin(), c.dstAlpha.end());
            const auto start = all;
            ExpectPathsAgree(all, [&] {
                // The kernel writes into the Case's own buffers, not into all, so each path has to
                // begin by restoring them. Without this, pixels left alone by one path would show
                // what the path before had drawn.
                auto it = start.begin();
                std::copy(it, it + static_cast<ptrdiff_t>(c.dst.bytes.size()), c.dst.bytes.begin());
                it += static_cast<ptrdiff_t>(c.dst.bytes.size());
                std::copy(it, it + static_cast<ptrdiff_t>(c.dstMask.size()), c.dstMask.begin());
                it += static_cast<ptrdiff_t>(c.dstMask.size());
                std::copy(it, start.end(), c.dstAlpha.begin());
                vlTransformParams p = c.Params(smooth);
                TransformPixels(&p);
                // Gathers the results in the same order as the starting bytes, since the
                // comparison goes by position.
                all = c.dst.bytes;
                all.insert(all.end(), c.dstMask.begin(), c.dstMask.end());
                all.insert(all.end(), c.dstAlpha.begin(), c.dstAlpha.end());
            }, smooth ? "smooth transform" : "nearest transform");
        }
}

// Nearest sampling of 32-bit pixels steps its points in fixed point and
// must still take the pixel the double formula takes: a table of turns
// (exact multiples of 90 degrees, whose points land on whole numbers,
// among them), sizes and scales, with and without an alpha plane,
// against the scalar path.
TEST(TransformPixels, SteppedNearestRowsTakeTheFormulasPixels) {
    struct Shape {
        int32_t w, h;
        double scaleX, scaleY;
    };
    // The scales set the step through the source: at 1/3 neighbouring pixels lie 3 source pixels
    // apart, at 2.5 a source pixel is repeated 2 or 3 times. The long sides let small errors in a
    // fixed-point step add up.
    const Shape shapes[] = {{256, 256, 1, 1}, {61, 17, 2.5, 2.5}, {300, 97, 0.5, 0.5}, {130, 200, 1 / 3.0, 0.75},
                            {33, 257, 1, 0.25}, {9, 9, 7.5, 3}};
    const double angles[] = {0, 0.5, 15, 30, 44.9, 45, 75, 89.99, 90, 135, 180, 200.7, 270, 333.3};
    for (const Shape& shape : shapes)
        for (const double degrees : angles)
            for (const bool alpha : {false, true}) {
                Case c(Rand(0, 1) ? PIXFMT_BGRA32 : PIXFMT_RGBA32, shape.w, shape.h,
                       Rotation(degrees, shape.scaleX, shape.scaleY), false, alpha);
                std::vector<uint8_t> all = c.dst.bytes;
                all.insert(all.end(), c.dstAlpha.begin(), c.dstAlpha.end());
                const auto start = all;
                const std::string what = std::to_string(shape.w) + "x" + std::to_string(shape.h) + " scaled " +
                                         std::to_string(shape.scaleX) + " by " + std::to_string(degrees) +
                                         (alpha ? " degrees with alpha" : " degrees");
                ExpectPathsAgree(all, [&] {
                    // Each path starts from the same pixels and alpha bytes, as the kernel leaves
                    // those outside the picture's colours untouched.
                    std::copy(start.begin(), start.begin() + static_cast<ptrdiff_t>(c.dst.bytes.size()),
                              c.dst.bytes.begin());
                    std::copy(start.begin() + static_cast<ptrdiff_t>(c.dst.bytes.size()), start.end(),
                              c.dstAlpha.begin());
                    vlTransformParams p = c.Params(0);
                    TransformPixels(&p);
                    all = c.dst.bytes;
                    all.insert(all.end(), c.dstAlpha.begin(), c.dstAlpha.end());
                }, what.c_str());
                // Ends the loops after the first shape that differs, whose name is in the message.
                if (HasFailure()) return;
            }
}

TEST(TransformPixels, Bounds) {
    struct BoundsCase {
        Matrix m;
        int32_t w, h, W, H;
    };
    // The sizes are rounded, with 10.5 going to 10 and 10.6 to 11. For {0, 1, -1, 0} and 4 x 2, x
    // runs from -2 to 0 and y from 0 to 4, giving 2 x 4. Huge sizes stop at INT32_MAX, and a NaN
    // makes its own axis 0 without touching the other.
    const BoundsCase cases[] = {
        {{{1, 0, 0, 1}}, 7, 5, 7, 5},      {{{10.5, 0, 0, 1}}, 1, 1, 10, 1}, {{{10.6, 0, 0, 1}}, 1, 1, 11, 1},
        {{{0, 1, -1, 0}}, 4, 2, 2, 4},     {{{2, 0, 0, 1}}, 6, 3, 12, 3},   {{{0, 0, 0, 0}}, 9, 9, 0, 0},
        {{{1e300, 0, 0, 1e300}}, 9, 9, INT32_MAX, INT32_MAX},
        {{{NAN, 0, 0, 1}}, 3, 3, 0, 3},
    };
    for (const auto& c : cases) {
        // Starts at -1, so a result left unset can't pass for an expected 0.
        int32_t W = -1, H = -1;
        double minX = 99, minY = 99;
        GetTransformedBitmapBounds(c.m.m, c.w, c.h, &W, &H, &minX, &minY);
        EXPECT_EQ(W, c.W) << c.m.m[0];
        EXPECT_EQ(H, c.H) << c.m.m[0];
    }
    int32_t W = 0;
    double minX = 0;
    // Outputs the caller doesn't want may be null.
    GetTransformedBitmapBounds(Rotation(90).m, 4, 2, &W, nullptr, &minX, nullptr);
    // Compared with a tolerance, because the cosine of 90 degrees comes out slightly off 0 in
    // floating point.
    EXPECT_NEAR(minX, -2, 1e-12);
}

TEST(TransformPixels, WorkedTransforms) {
    // The identity: a copy, every mask bit inside set.
    {
        Case c(PIXFMT_RGB24, 7, 5, {{1, 0, 0, 1}}, false, false);
        EXPECT_EQ(c.W, 7);
        EXPECT_EQ(c.H, 5);
        vlTransformParams p = c.Params(0);
        TransformPixels(&p);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                EXPECT_EQ(std::memcmp(c.dst.At(x, y), c.src.At(c.sx + x, c.sy + y), 3), 0);
                EXPECT_TRUE(c.DstBit(x, y));
            }
    }
    // 90 degrees of 4 x 2: 2 x 4, all eight pixels drawn.
    {
        Case c(PIXFMT_BGRA32, 4, 2, Rotation(90), false, false);
        ASSERT_EQ(c.W, 2);
        ASSERT_EQ(c.H, 4);
        vlTransformParams p = c.Params(0);
        TransformPixels(&p);
        // The mask bits are checked across the whole destination because rounding at 90 degrees
        // could otherwise drop a row or column at the rim.
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 2; ++x) EXPECT_TRUE(c.DstBit(x, y)) << x << "," << y;
    }
    // 45 degrees of a square: the corners stay transparent.
    for (int smooth : {0, 1}) {
        Case c(PIXFMT_ARGB32, 20, 20, Rotation(45), false, false);
        vlTransformParams p = c.Params(smooth);
        TransformPixels(&p);
        for (auto [x, y] : {std::pair{0, 0}, {c.W - 1, 0}, {0, c.H - 1}, {c.W - 1, c.H - 1}})
            EXPECT_FALSE(c.DstBit(x, y)) << x << "," << y;
        // The centre must be drawn, or a kernel that drew nothing would pass the check of the
        // corners.
        EXPECT_TRUE(c.DstBit(c.W / 2, c.H / 2));
    }
    // m0 = 2 doubles the width; smoothed colours lie between the two
    // source pixels whose centres surround the pixel's centre.
    {
        Case c(PIXFMT_RGB24, 6, 1, {{2, 0, 0, 1}}, false, false);
        EXPECT_EQ(c.W, 12);
        vlTransformParams p = c.Params(1);
        TransformPixels(&p);
        for (int32_t x = 0; x < 12; ++x) {
            // Pixel x has its centre at (x + 0.5) / 2 in the source, so for x = 3 it lies at 1.75,
            // between the centres of pixels 1 and 2, and s is 1. The maximum holds x = 0 at pixel
            // 0, and the minimum below holds the right neighbour at 5.
            const int s = std::max((x - 1) / 2, 0);
            for (int ch = 0; ch < 3; ++ch) {
                const int a = c.src.At(c.sx + s, c.sy)[ch], b = c.src.At(c.sx + std::min(s + 1, 5), c.sy)[ch];
                const int v = c.dst.At(x, 0)[ch];
                EXPECT_GE(v, std::min(a, b)) << x;
                EXPECT_LE(v, std::max(a, b)) << x;
            }
        }
    }
}

TEST(TransformPixels, TurnsAndFlipsMovePixelsWhole) {
    // RGBW over YCMk: each turn by a multiple of 90 degrees and each flip
    // puts every source pixel exactly once into the new picture, nearest
    // and smoothed, with and without an alpha plane, on every path. Pixel
    // k of the source (k = its letter's place in "RGBWYCMk") has alpha
    // 30 k + 1.
    const std::string letters = "RGBWYCMk";
    const uint32_t colours[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x000000};
    // The colour channels of a colour as the format stores it.
    auto stored = [&](vlPixelFormat f, uint32_t c) {
        const uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        uint8_t pixel[4], back[3];
        // Storing and reading back gives the colour as this format can hold it, so 16-bit pixels
        // are compared after the same loss of bits.
        PutPixelRGB(pixel, f, rgb);
        GetPixelRGB(pixel, f, back);
        return std::vector<uint8_t>(back, back + 3);
    };
    const struct {
        const char* name;
        Matrix m;
        std::vector<std::string> rows;
    } cases[] = {
        {"180", Rotation(180), {"kMCY", "WBGR"}},
        {"-180", Rotation(-180), {"kMCY", "WBGR"}},
        {"90", Rotation(90), {"YR", "CG", "MB", "kW"}},
        {"270", Rotation(270), {"Wk", "BM", "GC", "RY"}},
        {"-90", Rotation(-90), {"Wk", "BM", "GC", "RY"}},
        {"360", Rotation(360), {"RGBW", "YCMk"}},
        {"mirrored", {{-1, 0, 0, 1}}, {"WBGR", "kMCY"}},
        {"upside down", {{1, 0, 0, -1}}, {"YCMk", "RGBW"}},
    };
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (vlPixelFormat f : {PIXFMT_BGRA32, PIXFMT_RGB24, PIXFMT_RGB16})
            for (int smooth : {0, 1})
                for (bool alpha : {false, true})
                    for (const auto& c : cases) {
                        SCOPED_TRACE(::testing::Message() << c.name << " " << FormatName(f) << " smooth " << smooth
                                                          << " alpha " << alpha);
                        Case t(f, 4, 2, c.m, false, alpha);
                        for (int k = 0; k < 8; ++k) {
                            const std::vector<uint8_t> rgb = stored(f, colours[k]);
                            PutPixelRGB(t.src.At(t.sx + k % 4, t.sy + k / 4), f, rgb.data());
                            // The plane covers the larger source image, so both offsets are added
                            // before indexing. The largest value, for k = 7, is 211 and fits a
                            // byte.
                            t.srcAlpha[size_t(t.sy + k / 4) * t.srcAlphaBpr + t.sx + k % 4] = uint8_t(30 * k + 1);
                        }
                        ASSERT_EQ(t.H, int32_t(c.rows.size()));
                        ASSERT_EQ(t.W, int32_t(c.rows[0].size()));
                        vlTransformParams p = t.Params(smooth);
                        // These turns and flips put pixel centres onto pixel centres, so smoothing
                        // gives one neighbour the whole weight and must match nearest sampling.
                        TransformPixels(&p);
                        for (int32_t Y = 0; Y < t.H; ++Y)
                            for (int32_t X = 0; X < t.W; ++X) {
                                // The expected letter's place gives both the colour and the alpha
                                // to look for. In the 90 degree case (1, 0) is R, so k = 0 and the
                                // alpha is 1.
                                const int k = int(letters.find(c.rows[Y][X]));
                                uint8_t got[3];
                                GetPixelRGB(t.dst.At(X, Y), f, got);
                                EXPECT_EQ(std::vector<uint8_t>(got, got + 3), stored(f, colours[k]))
                                    << X << "," << Y << " should be " << letters[k];
                                if (alpha) EXPECT_EQ(t.DstAlpha(X, Y), 30 * k + 1) << X << "," << Y;
                                else EXPECT_TRUE(t.DstBit(X, Y)) << X << "," << Y;
                            }
                        if (HasFailure()) return;
                    }
    }
}

TEST(TransformPixels, SmoothingLeavesMaskedOutColoursOut) {
    // Blue where the mask is set, red where it is clear.
    Case c(PIXFMT_BGRA32, 16, 12, Rotation(30, 1.7, 1.3), true, false);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            // The hidden pixels hold the one colour with red in it, so a trace of red in the
            // output shows that a masked-out neighbour was blended in.
            const uint8_t rgb[3] = {static_cast<uint8_t>(c.SrcBit(x, y) ? 0 : 255), 0,
                                    static_cast<uint8_t>(c.SrcBit(x, y) ? 255 : 0)};
            PutPixelRGB(c.src.At(c.sx + x, c.sy + y), c.f, rgb);
        }
    // Pixels that aren't drawn keep these zeros, which lets the red check below run over the whole
    // destination without asking what was covered.
    std::fill(c.dst.bytes.begin(), c.dst.bytes.end(), 0);
    vlTransformParams p = c.Params(1);
    TransformPixels(&p);
    int drawn = 0;
    for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x) {
            uint8_t rgb[3];
            GetPixelRGB(c.dst.At(x, y), c.f, rgb);
            EXPECT_EQ(rgb[0], 0) << x << "," << y;
            drawn += rgb[2] != 0;
        }
    // Red would also be 0 if nothing were drawn, so some blue pixels have to be found.
    EXPECT_GT(drawn, 50);
}

TEST(TransformPixels, AMatrixWithoutAnInverseDrawsNothing) {
    // The first matrix has determinant 1 * 4 - 2 * 2 = 0 and the second is all zeros; the others
    // have a determinant that isn't finite.
    for (const Matrix& m : {Matrix{{1, 2, 2, 4}}, Matrix{{0, 0, 0, 0}}, Matrix{{NAN, 0, 0, 1}},
                            Matrix{{INFINITY, 0, 0, 1}}}) {
        Case c(PIXFMT_RGB16, 5, 4, {{1, 0, 0, 1}}, false, false);
        // The Case is built with the identity to get a 5 x 4 destination, and the matrix is
        // swapped afterwards. Building it from these matrices would size the destination by their
        // own bounds.
        for (int k = 0; k < 4; ++k) c.six[k] = m.m[k];
        const auto before = c.dst.bytes;
        vlTransformParams p = c.Params(1);
        TransformPixels(&p);
        EXPECT_EQ(c.dst.bytes, before);
        // The destination mask must come out clear as well, so that the untouched pixels stay
        // hidden.
        EXPECT_EQ(std::count(c.dstMask.begin(), c.dstMask.end(), 0), static_cast<long>(c.dstMask.size()));
    }
}

// ---------------------------------------------------------------------------
// TransformBitmapSet


TEST(TransformBitmapSet, AnAlphaSourceGivesAnAlphaPlaneElseAMask) {
    SetPlatform platform(PIXFMT_RGB24);
    TestSet s(PIXFMT_RGB24, 14, 9);
    const Matrix m = Rotation(20);
    vlBitMap* nb = nullptr;
    vlPlane *nm = nullptr, *na = nullptr;
    int32_t W = 0, H = 0;
    // Takes the 11 x 7 part starting at (2, 1). The source has a mask and an alpha plane, and the
    // alpha plane wins: no mask is made.
    ASSERT_EQ(TransformBitmapSet(s.B(), s.M(), s.A(), 2, 1, 11, 7, m.m, 1, &nb, &nm, &na, &W, &H), 0);
    EXPECT_NE(na, nullptr);
    EXPECT_EQ(nm, nullptr);
    int32_t bw = 0, bh = 0;
    GetTransformedBitmapBounds(m.m, 11, 7, &bw, &bh, nullptr, nullptr);
    EXPECT_EQ(W, bw);
    EXPECT_EQ(H, bh);
    EXPECT_EQ(SetPlatform::Bitmap(nb)->width, W);
    // Neither plane: a mask set exactly where the image lies; the pixels
    // it hides are 0, whatever the new bitmap held (the fake platform
    // fills it with 0xA5).
    ASSERT_EQ(TransformBitmapSet(s.B(), nullptr, nullptr, 0, 0, 14, 9, m.m, 0, &nb, &nm, &na, &W, &H), 0);
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(na, nullptr);
    // Serves just for its geometry: it has the same size and matrix as the call above, so Covered
    // tells which pixels the image reaches.
    Case model(PIXFMT_RGB24, 14, 9, m, false, false);
    const FakePlane* plane = SetPlatform::Plane(nm);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const Cover cover = Covered(model, x, y);
            if (cover == Cover::Unsure) continue;
            // Mask bits run from the highest bit down: x = 10 is in byte 1 under 0x80 >> 2 = 0x20.
            EXPECT_EQ(static_cast<bool>(plane->memory[static_cast<size_t>(y) * plane->bytesPerRow + (x >> 3)] &
                                        (0x80 >> (x & 7))),
                      cover == Cover::In)
                << x << "," << y;
            if (cover == Cover::Out) {
                const uint8_t* px = SetPlatform::Bitmap(nb)->At(x, y);
                EXPECT_EQ(px[0] | px[1] | px[2], 0) << x << "," << y;
            }
        }
    // Each lock of the source bitmap must have been matched by an unlock over both calls.
    EXPECT_EQ(s.bitmap.locks, s.bitmap.unlocks);
}

// No pixel of a new set depends on what the allocator left in its
// bitmap: the set is made twice over different fills and compared.
TEST(TransformBitmapSet, NothingOfTheAllocatorsBytesIsLeft) {
    for (const vlPixelFormat f : {PIXFMT_RGB24, PIXFMT_BGRA32}) {
        SetPlatform platform(f);
        TestSet s(f, 23, 17);
        for (const double degrees : {0.0, 20.0, 75.0, 135.0, 270.0}) {
            for (const int smooth : {0, 1}) {
                const Matrix m = Rotation(degrees, 1.3, 0.8);
                std::vector<uint8_t> made[2];
                for (int k = 0; k < 2; ++k) {
                    // The two fills differ in each bit, so a byte left over from the allocator
                    // can't be equal in both sets.
                    platform.bitmapFill = k == 0 ? 0xA5 : 0x5A;
                    vlBitMap* nb = nullptr;
                    vlPlane *nm = nullptr, *na = nullptr;
                    ASSERT_EQ(TransformBitmapSet(s.B(), nullptr, nullptr, 1, 2, 21, 14, m.m, smooth, &nb, &nm, &na,
                                                 nullptr, nullptr),
                              0);
                    FakeBitmap* b = SetPlatform::Bitmap(nb);
                    // Rows are copied up to the width, so padding at the end of a row isn't
                    // compared.
                    for (int32_t y = 0; y < b->height; ++y)
                        made[k].insert(made[k].end(), b->At(0, y), b->At(b->width, y));
                }
                EXPECT_EQ(made[0], made[1]) << "format " << f << ", " << degrees << " degrees, smooth " << smooth;
            }
        }
    }
}

TEST(TransformBitmapSet, FailuresAndOversizedSets) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGRA32, 10, 10);
    const Matrix m = Rotation(33);
    vlBitMap* nb = nullptr;
    vlPlane *nm = nullptr, *na = nullptr;
    for (vlPlane* alpha : {s.A(), static_cast<vlPlane*>(nullptr)}) {
        const int n = ExpectEachAllocationFailureIsClean(
            platform, [&] { return TransformBitmapSet(s.B(), s.M(), alpha, 0, 0, 10, 10, m.m, 1, &nb, &nm, &na, nullptr, nullptr); },
            "TransformBitmapSet");
        // The count is the same with and without alpha, since exactly one plane is made either
        // way.
        EXPECT_EQ(n, 2);  // the bitmap and one plane
    }
    // Counted after the loop above, so what its runs left alive belongs to the starting point.
    const size_t alive = platform.Alive();
    for (int which = 0; which < 2; ++which) {
        // The two bitmaps are locked one after the other, so failing at 0 and at 1 covers each of
        // them, the second while the first is already locked.
        platform.failLockAt = which;
        EXPECT_EQ(TransformBitmapSet(s.B(), s.M(), nullptr, 0, 0, 10, 10, m.m, 0, &nb, &nm, &na, nullptr, nullptr),
                  ERR_LOCKBMAP);
        EXPECT_EQ(platform.Alive(), alive);
    }
    platform.failLockAt = -1;
    // Bounds past the integer range saturate; the allocation refuses the
    // size and nothing is left.
    const double huge[4] = {1e12, 0, 0, 1e12};
    int32_t W = 0, H = 0;
    GetTransformedBitmapBounds(huge, 10, 10, &W, &H, nullptr, nullptr);
    EXPECT_EQ(W, INT32_MAX);
    EXPECT_EQ(TransformBitmapSet(s.B(), s.M(), nullptr, 0, 0, 10, 10, huge, 0, &nb, &nm, &na, &W, &H), ERR_MEM);
    // Without a bitmap the mask alone still calls for a set of this size, so the call fails in the
    // same way.
    EXPECT_EQ(TransformBitmapSet(nullptr, s.M(), nullptr, 0, 0, 10, 10, huge, 0, &nb, &nm, &na, &W, &H), ERR_MEM);
    EXPECT_EQ(platform.Alive(), alive);
    // An empty picture (no bitmap, no planes) makes nothing.
    ASSERT_EQ(TransformBitmapSet(nullptr, nullptr, nullptr, 0, 0, 0, 0, m.m, 1, &nb, &nm, &na, &W, &H), 0);
    EXPECT_EQ(nb, nullptr);
    EXPECT_EQ(nm, nullptr);
    EXPECT_EQ(na, nullptr);
    EXPECT_EQ(platform.Alive(), alive);
    // A singular matrix: the set stays transparent.
    const double flat[4] = {1, 1, 1, 1};
    ASSERT_EQ(TransformBitmapSet(s.B(), nullptr, nullptr, 0, 0, 10, 10, flat, 1, &nb, &nm, &na, &W, &H), 0);
    EXPECT_EQ(W, 20);
    EXPECT_EQ(H, 20);
    const auto& mem = SetPlatform::Plane(nm)->memory;
    // A mask full of zeros hides the whole picture; this mask was made because no source alpha was
    // given.
    EXPECT_EQ(std::count(mem.begin(), mem.end(), 0), static_cast<long>(mem.size()));
}

}  // namespace
