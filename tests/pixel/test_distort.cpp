// The distortion methods' coefficients and output geometry, and the
// linear algebra behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "pixel/distort.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// One run of the generator over a w x h source.
struct Generated {
    // After a refused run only the result and the method are filled in; the coefficients stay
    // empty and the geometry 0.
    int result = 0;
    vlDistortMethod method{};
    std::vector<double> c;
    int32_t width = 0, height = 0, x = 0, y = 0;
};

// Builds the parameters, runs the generator and copies what it returns into plain values, so that
// a test has nothing to free. It also checks, for each refused run, that no coefficients were
// handed out and that the output geometry was left alone.
Generated Generate(int32_t method, std::vector<double> args, int32_t w = 100, int32_t h = 50) {
    vlDistortGeometry src = {}, dst = {};
    src.width = w, src.height = h;
    vlDistortParams p = {};
    p.method = static_cast<vlDistortMethod>(method);
    p.argCount = static_cast<int32_t>(args.size());
    p.args = args.data();
    p.src = &src;
    p.dst = &dst;
    // The value -7 marks fields that were not written; the failure branch looks for it again.
    p.outWidth = p.outHeight = p.outXOffset = p.outYOffset = -7;
    GenerateDistortCoefficients(&p);
    Generated g;
    g.result = p.result;
    // The method is read back because the generator may replace it: a perspective with too few
    // points, for example, comes back as affine.
    g.method = p.method;
    if (p.result) {
        EXPECT_EQ(p.coefficients, nullptr);
        EXPECT_EQ(p.outWidth, -7) << "the geometry is not written on failure";
        EXPECT_EQ(p.outXOffset, -7);
        return g;
    }
    // Indexed by the method that came back, not by the one asked for. Methods that return as
    // another one, such as the two projections, have no length of their own here, and the
    // polynomial's length depends on its order.
    static const size_t counts[] = {0, 6, 0, 0, 9, 0, 11, 8, 0, 5, 8, 8, 10, 10, 1};
    // A polynomial starts with its order and its term count, followed by one list of terms for u
    // and one for v. Order 2 has 6 terms, so 2 + 2 * 6 = 14 numbers.
    size_t n = p.method == DISTORT_POLYNOMIAL ? 2 + 2 * static_cast<size_t>(p.coefficients[1])
                                              : counts[p.method];
    g.c.assign(p.coefficients, p.coefficients + n);
    g.width = p.outWidth, g.height = p.outHeight, g.x = p.outXOffset, g.y = p.outYOffset;
    // The caller owns the coefficients and has to give them back through the host. The vector
    // above must be filled before this, since p.coefficients is not valid afterwards.
    vlPixelHost.FreeMemory(p.coefficients);
    return g;
}

// The 16 numbers that map the corners of a w x h source onto the points.
std::vector<double> Corners(int32_t w, int32_t h, std::initializer_list<double> to) {
    // The corners run top left, top right, bottom right, bottom left. The list in "to" must name
    // the target points in the same order and hold all eight numbers, as the loop reads them
    // without checking the length.
    const double from[8] = {0, 0, static_cast<double>(w), 0, static_cast<double>(w), static_cast<double>(h),
                            0, static_cast<double>(h)};
    std::vector<double> args;
    auto t = to.begin();
    for (int k = 0; k < 4; ++k) {
        // Each point takes four numbers, source x and y, then destination x and y. With 3, 2 as
        // the first target the list begins 0, 0, 3, 2.
        args.push_back(from[2 * k]);
        args.push_back(from[2 * k + 1]);
        args.push_back(*t++);
        args.push_back(*t++);
    }
    return args;
}

TEST(DistortCoefficients, PerspectiveOfTheCornersOntoThemselves) {
    const Generated g = Generate(DISTORT_PERSPECTIVE, Corners(100, 50, {0, 0, 100, 0, 100, 50, 0, 50}));
    ASSERT_EQ(g.result, 0);
    EXPECT_EQ(g.method, DISTORT_PERSPECTIVE);
    // In the identity x keeps factor 1 in the first row, y keeps factor 1 in the second, and both
    // divisor terms are 0. The ninth number is 1.
    const double want[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(g.c[static_cast<size_t>(k)], want[k], 1e-9) << k;
    EXPECT_EQ(g.c[8], 1);
    // The output gets a margin of one pixel on each side: it starts at -1 and measures 100 + 2 by
    // 50 + 2.
    EXPECT_EQ(g.x, -1);
    EXPECT_EQ(g.y, -1);
    EXPECT_EQ(g.width, 102);
    EXPECT_EQ(g.height, 52);
}

// The counts 4, 8 and 12 are one, two and three points, too few for the four that a perspective or
// bilinear map needs. The three methods must then return the affine method with the very same
// coefficients and geometry, compared without tolerance.
TEST(DistortCoefficients, FewerThanSixteenNumbersAreAffine) {
    const std::vector<double> points = {0, 0, 10, 5, 100, 0, 95, 12, 0, 50, 3, 60};
    for (size_t count : {4u, 8u, 12u}) {
        const std::vector<double> args(points.begin(), points.begin() + static_cast<ptrdiff_t>(count));
        const Generated affine = Generate(DISTORT_AFFINE, args);
        ASSERT_EQ(affine.result, 0) << count;
        for (int32_t m : {DISTORT_PERSPECTIVE, DISTORT_BILINEARFORWARD, DISTORT_BILINEARREVERSE}) {
            const Generated g = Generate(m, args);
            ASSERT_EQ(g.result, 0);
            EXPECT_EQ(g.method, DISTORT_AFFINE);
            EXPECT_EQ(g.c, affine.c) << m << " with " << count;
            EXPECT_EQ(std::tie(g.width, g.height, g.x, g.y), std::tie(affine.width, affine.height, affine.x, affine.y));
        }
    }
}

TEST(DistortCoefficients, AffineFits) {
    // One point: a shift.
    const Generated shift = Generate(DISTORT_AFFINE, {0, 0, 10, 5});
    ASSERT_EQ(shift.result, 0);
    // The coefficients lead from the output back to the source, so a shift by (10, 5) appears as
    // -10 and -5: output point (10, 5) gives 10 - 10 = 0 and 5 - 5 = 0.
    EXPECT_EQ(shift.c, (std::vector<double>{1, 0, -10, 0, 1, -5}));
    // The shifted source covers 10 to 110 and 5 to 55. The margin of one pixel makes that 102 by
    // 52 from (9, 4).
    EXPECT_EQ(std::tie(shift.width, shift.height, shift.x, shift.y), std::make_tuple(102, 52, 9, 4));
    // Two points: a rotation, uniform scale and shift; (0, 0) -> (5, 5)
    // and (10, 0) -> (5, 25) turn by 90 degrees and scale by 2.
    const Generated two = Generate(DISTORT_AFFINE, {0, 0, 5, 5, 10, 0, 5, 25});
    ASSERT_EQ(two.result, 0);
    // Checked on the second point: (5, 25) gives x = 0 * 5 + 0.5 * 25 - 2.5 = 10 and y = -0.5 * 5
    // + 0 * 25 + 2.5 = 0, its source.
    const double rot[6] = {0, 0.5, -2.5, -0.5, 0, 2.5};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(two.c[static_cast<size_t>(k)], rot[k], 1e-12) << k;
    // Many points of an exact affine map: the map's inverse comes back.
    std::vector<double> args;
    // Three points would fix an affine map. Seven that agree exactly leave the fit no error to
    // spread, so it must return the map itself. The source point is computed from the destination
    // point, the direction in which the coefficients work.
    for (int k = 0; k < 7; ++k) {
        const double x = Rand(-50, 150), y = Rand(-50, 150);
        args.insert(args.end(), {0.5 * x - 0.25 * y + 3, 0.1 * x + 2 * y - 7, x, y});
    }
    const Generated many = Generate(DISTORT_AFFINE, args);
    ASSERT_EQ(many.result, 0);
    const double map[6] = {0.5, -0.25, 3, 0.1, 2, -7};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(many.c[static_cast<size_t>(k)], map[k], 1e-9) << k;
    // Every point the same: a singular fit.
    EXPECT_EQ(Generate(DISTORT_AFFINE, {1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}).result, ERR_WRONGUSAGE);
}

TEST(DistortCoefficients, ProjectionsAndScaleRotateTranslate) {
    // AFFINEPROJECTION: the inverse of the forward map.
    const Generated a = Generate(DISTORT_AFFINEPROJECTION, {2, 0, 0, 4, 10, 20});
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.method, DISTORT_AFFINE);
    // Doubles compare 0.0 and -0.0 as equal, so the sign of the zeros is not tested.
    EXPECT_EQ(a.c, (std::vector<double>{0.5, -0.0, -5, -0.0, 0.25, -5}));
    // A 100 x 50 source scaled by 2 and 4 is 200 x 200, plus the margin, starting one pixel before
    // (10, 20).
    EXPECT_EQ(std::tie(a.width, a.height, a.x, a.y), std::make_tuple(202, 202, 9, 19));
    EXPECT_EQ(Generate(DISTORT_AFFINEPROJECTION, {1, 2, 2, 4, 0, 0}).result, ERR_WRONGUSAGE) << "zero determinant";
    // PERSPECTIVEPROJECTION: the inverse, scaled.
    const std::vector<double> f = {1.2, 0.1, 5, -0.2, 0.9, 3, 0.001, 0.002};
    const Generated p = Generate(DISTORT_PERSPECTIVEPROJECTION, f);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.method, DISTORT_PERSPECTIVE);
    double back[8];
    // Inverting a second time must give back the numbers put in. That works although each inverse
    // is known only up to a factor, because both are scaled to a ninth number of 1.
    InvertPerspective(p.c.data(), back);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(back[k], f[static_cast<size_t>(k)], 1e-12) << k;
    EXPECT_EQ(p.c[8], 1);
    // The second row is twice the first, so the matrix has no inverse.
    EXPECT_EQ(Generate(DISTORT_PERSPECTIVEPROJECTION, {1, 2, 0, 2, 4, 0, 0, 0}).result, ERR_WRONGUSAGE);
    // SCALEROTATETRANSLATE: 90 degrees about the centre (50, 25).
    const Generated r = Generate(DISTORT_SCALEROTATETRANSLATE, {90});
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.method, DISTORT_AFFINE);
    // The centre has to stay where it is: (50, 25) gives x = 25 + 25 = 50 and y = -50 + 75 = 25.
    const double want[6] = {0, 1, 25, -1, 0, 75};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.c[static_cast<size_t>(k)], want[k], 1e-12) << k;
    // X, Y, Sx, Sy, angle, NX, NY.
    const Generated s = Generate(DISTORT_SCALEROTATETRANSLATE, {10, 20, 2, 4, 0, 30, 40});
    ASSERT_EQ(s.result, 0);
    // The point (30, 40) must lead back to (10, 20): 0.5 * 30 - 5 = 10 and 0.25 * 40 + 10 = 20.
    EXPECT_EQ(s.c, (std::vector<double>{0.5, 0, -5, -0.0, 0.25, 10}));
    for (auto args : {std::vector<double>{0, 30}, {10, 20, 0, 1, 30}, {10, 20, 1, 1e-7, 30}})
        EXPECT_EQ(Generate(DISTORT_SCALEROTATETRANSLATE, args).result, ERR_WRONGUSAGE) << "scale " << args[2];
}

TEST(DistortCoefficients, PerspectiveAndBilinearFits) {
    // Points of a known projective map come back (to rounding).
    const double c[8] = {0.9, 0.05, 4, -0.1, 1.1, -2, 0.0005, -0.0008};
    std::vector<double> args;
    for (int k = 0; k < 6; ++k) {
        const double x = Rand(0, 100), y = Rand(0, 50), w = c[6] * x + c[7] * y + 1;
        args.insert(args.end(), {(c[0] * x + c[1] * y + c[2]) / w, (c[3] * x + c[4] * y + c[5]) / w, x, y});
    }
    const Generated p = Generate(DISTORT_PERSPECTIVE, args);
    ASSERT_EQ(p.result, 0);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(p.c[static_cast<size_t>(k)], c[k], 1e-9) << k;
    // A bilinear map, reverse and forward.
    const double b[8] = {1.5, 0.2, 0.01, 3, -0.3, 0.8, 0.002, -1};
    // Both lists hold the same pairs with source and destination swapped. The reverse map is
    // fitted from output to source and the forward map from source to output, so both fits must
    // return b.
    std::vector<double> rev, fwd;
    for (int k = 0; k < 5; ++k) {
        const double x = Rand(0, 100), y = Rand(0, 50);
        const double u = b[0] * x + b[1] * y + b[2] * x * y + b[3], v = b[4] * x + b[5] * y + b[6] * x * y + b[7];
        rev.insert(rev.end(), {u, v, x, y});
        fwd.insert(fwd.end(), {x, y, u, v});
    }
    const Generated r = Generate(DISTORT_BILINEARREVERSE, rev);
    ASSERT_EQ(r.result, 0);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(r.c[static_cast<size_t>(k)], b[k], 1e-9) << k;
    const Generated f = Generate(DISTORT_BILINEARFORWARD, fwd);
    ASSERT_EQ(f.result, 0);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(f.c[static_cast<size_t>(k)], b[k], 1e-9) << k;
    // Undoing a bilinear map means solving a quadratic equation. The three numbers after the eight
    // fitted ones are parts of that solution worked out in advance, with a as the quadratic
    // factor; here it is about 0.01 * 0.8 - 0.2 * 0.002 = 0.0076.
    const double a = f.c[2] * f.c[5] - f.c[1] * f.c[6];
    EXPECT_EQ(f.c[8], f.c[0] * f.c[5] - f.c[1] * f.c[4]);
    EXPECT_EQ(f.c[9], 4 * a);
    EXPECT_EQ(f.c[10], 1 / (2 * a));
    EXPECT_EQ(std::tie(f.width, f.height, f.x, f.y), std::make_tuple(100, 50, 0, 0)) << "the source's size";
}

TEST(DistortCoefficients, Polynomial) {
    // Order 2 through points of a quadratic map.
    std::vector<double> args = {2};
    for (int k = 0; k < 8; ++k) {
        const double x = Rand(0, 40), y = Rand(0, 40);
        args.insert(args.end(), {1 + 2 * x - y + 0.01 * x * y + 0.02 * x * x, 3 - x + 0.5 * y + 0.03 * y * y, x, y});
    }
    const Generated g = Generate(DISTORT_POLYNOMIAL, args);
    ASSERT_EQ(g.result, 0);
    ASSERT_EQ(g.c.size(), 14u);
    EXPECT_EQ(g.c[0], 2);
    EXPECT_EQ(g.c[1], 6);
    // The factors stand in the order 1, x, y, xy, xx, yy, the same order that PolyBasis uses.
    // Terms missing from the map must come back as 0.
    const double u[6] = {1, 2, -1, 0.01, 0.02, 0}, v[6] = {3, -1, 0.5, 0, 0, 0.03};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(g.c[2 + static_cast<size_t>(k)], u[k], 1e-8) << k;
        EXPECT_NEAR(g.c[8 + static_cast<size_t>(k)], v[k], 1e-8) << k;
    }
    // Too few points, an order with no terms, an incomplete last group.
    std::vector<double> few(args.begin(), args.begin() + 21);
    EXPECT_EQ(Generate(DISTORT_POLYNOMIAL, few).result, ERR_WRONGUSAGE);
    args[0] = 2.5;
    EXPECT_EQ(Generate(DISTORT_POLYNOMIAL, args).result, ERR_WRONGUSAGE);
    // The order is made valid again first, so that only the number count can cause the refusals
    // that follow. Each round adds one more number, leaving a last point of one, two and then
    // three numbers.
    args[0] = 2;
    for (int extra = 1; extra <= 3; ++extra) {
        args.push_back(1);
        EXPECT_EQ(Generate(DISTORT_POLYNOMIAL, args).result, ERR_WRONGUSAGE) << extra;
    }
}

TEST(DistortCoefficients, Arc) {
    const Generated none = Generate(DISTORT_ARC, {}), ninety = Generate(DISTORT_ARC, {90});
    ASSERT_EQ(none.result, 0);
    EXPECT_EQ(none.c, ninety.c);
    EXPECT_EQ(std::tie(none.width, none.height, none.x, none.y), std::tie(ninety.width, ninety.height, ninety.x, ninety.y));
    // 90 degrees of a 100 x 50 source: the middle row keeps its length.
    const double angle = M_PI / 2, radius = 100 / angle + 49 / 2.0;
    EXPECT_DOUBLE_EQ(none.c[0], -M_PI / 2);
    // The number of source columns in a full turn: 100 columns fill a quarter turn, so this is
    // 400.
    EXPECT_DOUBLE_EQ(none.c[1], 2 * M_PI * 100 / angle);
    EXPECT_DOUBLE_EQ(none.c[2], radius);
    // Source rows per unit of radius: 50 rows over a radius range of 49.
    EXPECT_DOUBLE_EQ(none.c[3], 50 / 49.0);
    EXPECT_DOUBLE_EQ(none.c[4], 49.5);
    // A rotation of 90 degrees turns -pi/2 to 0; 270 wraps to about pi.
    EXPECT_NEAR(Generate(DISTORT_ARC, {60, 90}).c[0], 0, 1e-15);
    // 270 - 90 is 180 degrees, where rounding decides between pi and -pi; hence the absolute
    // value.
    EXPECT_NEAR(std::fabs(Generate(DISTORT_ARC, {60, 270}).c[0]), M_PI, 1e-12);
    // Top and bottom radius.
    const Generated radii = Generate(DISTORT_ARC, {180, 0, 80, 30});
    ASSERT_EQ(radii.result, 0);
    EXPECT_EQ(radii.c[2], 80);
    // The radii 80 and 30 are 50 apart, so the 50 rows map one to one.
    EXPECT_EQ(radii.c[3], 50 / 50.0);
    // A full turn's output is the square around the outer radius.
    const Generated full = Generate(DISTORT_ARC, {360, 0, 40});
    ASSERT_EQ(full.result, 0);
    // The outer radius of 40 gives a square of 80, plus a pixel on each side: 82 from -41.
    EXPECT_EQ(std::tie(full.width, full.height, full.x, full.y), std::make_tuple(82, 82, -41, -41));
    struct Refused {
        std::vector<double> args;
        int32_t h;
    };
    const Refused refused[] = {
        {{-10}, 50},         {{0}, 50},          {{90, 0, 0}, 50},  {{90, 0, -5}, 50},
        {{90}, 1},           {{90, 0, 60, 60}, 50},  // no rows per unit of radius (mended)
        {{0.0000015}, 50},   // an output far beyond 32 bits
        {{NAN}, 50},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(Generate(DISTORT_ARC, r.args, 100, r.h).result, ERR_WRONGUSAGE)
            << (r.args.empty() ? 0 : r.args[0]) << " on " << r.h << " rows";
}

TEST(DistortCoefficients, PolarAndDepolar) {
    struct Case {
        std::vector<double> args;
        double rmax;  // -1: refused
    };
    // The numbers are the largest radius, the smallest radius, the centre x and y, and then the
    // two angles. A largest radius of 0 or -1 is not taken as a length but picks the distance to
    // the nearest edge or the farthest corner, here sqrt(3125), about 55.9.
    const Case cases[] = {
        {{}, 25},                  // the nearest edge from the centre (50, 25)
        {{0}, 25},
        {{-1}, std::sqrt(50.0 * 50 + 25 * 25)},  // the farthest corner
        {{-2}, -1},
        {{0, 0, 0, 25}, -1},       // a centre on the border: radius 0
        {{30, 31}, -1},            // Rmin above Rmax
        {{30, -1}, -1},
        {{30, 0, 60, 20}, 30},
        {{30, 0, 60}, -1},         // three numbers
    };
    for (const Case& k : cases) {
        const Generated g = Generate(DISTORT_POLAR, k.args);
        if (k.rmax < 0) {
            EXPECT_EQ(g.result, ERR_WRONGUSAGE) << k.args.size();
            continue;
        }
        ASSERT_EQ(g.result, 0);
        EXPECT_DOUBLE_EQ(g.c[0], k.rmax);
    }
    // Defaults: from -pi around the full circle; with fewer than two
    // numbers the output is centred on the origin.
    const Generated d = Generate(DISTORT_POLAR, {});
    EXPECT_EQ(d.c[2], 0);
    EXPECT_EQ(d.c[3], 0);
    EXPECT_DOUBLE_EQ(d.c[4], -M_PI);
    EXPECT_DOUBLE_EQ(d.c[5], M_PI);
    // Source columns per radian, the full width spread over a full turn. The next number is source
    // rows per unit of radius, 50 / 25 = 2.
    EXPECT_DOUBLE_EQ(d.c[6], 100 / (2 * M_PI));
    EXPECT_DOUBLE_EQ(d.c[7], 50 / 25.0);
    // Twice the radius of 25 plus the margin is 52, and half of that lies on each side of the
    // origin.
    EXPECT_EQ(std::tie(d.width, d.height, d.x, d.y), std::make_tuple(52, 52, -26, -26));
    // From = to is a full circle.
    const Generated same = Generate(DISTORT_POLAR, {20, 0, 50, 25, 45, 45});
    // Equal angles would leave no range, so the end moves on by a full turn: 45 degrees becomes
    // 405.
    EXPECT_DOUBLE_EQ(same.c[5], 45 * M_PI / 180 + 2 * M_PI);
    EXPECT_EQ(Generate(DISTORT_POLAR, {20, 0, 50, 25, 10, 20, 0}).result, ERR_WRONGUSAGE) << "seven numbers";
    // DEPOLAR: the output from the radii and angles.
    const Generated dp = Generate(DISTORT_DEPOLAR, {20, 5, 50, 25, 0, 90, 1, 2});
    ASSERT_EQ(dp.result, 0);
    EXPECT_EQ(std::tie(dp.width, dp.height, dp.x, dp.y), std::make_tuple(12, 15, 0, 0));
    // Here the factors run the other way from the polar ones, as radians per output column and
    // radius per output row. A quarter turn is shared among 12 columns, and the radius range 20 -
    // 5 = 15 among 15 rows gives 1.
    EXPECT_DOUBLE_EQ(dp.c[6], (M_PI / 2) / 12);
    EXPECT_DOUBLE_EQ(dp.c[7], 1);
    // To below from: no columns (mended), nine numbers.
    EXPECT_EQ(Generate(DISTORT_DEPOLAR, {20, 5, 50, 25, 90, 0}).result, ERR_WRONGUSAGE);
    EXPECT_EQ(Generate(DISTORT_DEPOLAR, {20, 5, 50, 25, 0, 90, 1, 2, 3}).result, ERR_WRONGUSAGE);
}

TEST(DistortCoefficients, Barrel) {
    for (size_t n : {0u, 3u, 5u, 7u, 9u, 11u})
        EXPECT_EQ(Generate(DISTORT_BARREL, std::vector<double>(n, 0.1)).result, ERR_WRONGUSAGE) << n;
    // s = 2 / min(100, 50) = 0.04.
    const Generated g = Generate(DISTORT_BARREL, {1, 2, 3, 4});
    ASSERT_EQ(g.result, 0);
    const double s = 0.04;
    // The four factors belong to the third, second, first and zeroth power of the radius and are
    // scaled by s cubed, s squared, s and 1. Given only once, they serve both x and y. The default
    // centre is the middle of the pixel grid, (100 - 1) / 2 and (50 - 1) / 2.
    const double want[10] = {1 * s * s * s, 2 * s * s, 3 * s, 4, 1 * s * s * s, 2 * s * s, 3 * s, 4, 49.5, 24.5};
    for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(g.c[static_cast<size_t>(k)], want[k]) << k;
    EXPECT_EQ(std::tie(g.width, g.height, g.x, g.y), std::make_tuple(100, 50, 0, 0));
    // With six numbers the last two are the centre, taken over unscaled.
    const Generated centred = Generate(DISTORT_BARRELINVERSE, {1, 2, 3, 4, 7, 8});
    EXPECT_EQ(centred.c[8], 7);
    EXPECT_EQ(centred.c[9], 8);
    // With ten numbers x and y have four factors each and the centre comes last.
    const Generated both = Generate(DISTORT_BARREL, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_DOUBLE_EQ(both.c[4], 5 * s * s * s);
    EXPECT_EQ(both.c[7], 8);
    EXPECT_EQ(both.c[8], 9);
    EXPECT_EQ(both.c[9], 10);
}

TEST(DistortCoefficients, MethodsAndCountsRefused) {
    struct Case {
        int32_t method;
        size_t count;
    };
    const Case cases[] = {
        {0, 4},  {15, 4},  {-1, 4},  {DISTORT_AFFINE, 0},  {DISTORT_AFFINE, 5},  {DISTORT_AFFINEPROJECTION, 5},
        {DISTORT_AFFINEPROJECTION, 7}, {DISTORT_SCALEROTATETRANSLATE, 0}, {DISTORT_SCALEROTATETRANSLATE, 8},
        {DISTORT_PERSPECTIVE, 18}, {DISTORT_PERSPECTIVE, 3}, {DISTORT_PERSPECTIVEPROJECTION, 9},
        {DISTORT_BILINEARREVERSE, 17}, {DISTORT_POLAR, 3}, {DISTORT_POLAR, 7}, {DISTORT_DEPOLAR, 9},
        {DISTORT_SHEPARDS, 0}, {DISTORT_SHEPARDS, 6}, {DISTORT_POLYNOMIAL, 0},
    };
    for (const Case& k : cases) {
        std::vector<double> args(k.count);
        // The values run 1, 2, 3, 4, 5 and start again. None is zero or negative, so a refusal
        // points to the method or the count and not to a bad radius, scale or angle.
        for (size_t i = 0; i < k.count; ++i) args[i] = 1 + static_cast<double>(i % 5);
        EXPECT_EQ(Generate(k.method, args).result, ERR_WRONGUSAGE) << k.method << " with " << k.count;
    }
    EXPECT_EQ(Generate(DISTORT_SHEPARDS, {1, 2, 3, 4}).c, std::vector<double>{0});
    EXPECT_EQ(Generate(DISTORT_AFFINE, {0, 0, 0, 0}, 0, 5).result, ERR_WRONGUSAGE) << "an empty source";
    // An output beyond 32 bits, and one that is not finite.
    EXPECT_EQ(Generate(DISTORT_AFFINE, {0, 0, 1e12, 0}).result, ERR_WRONGUSAGE);
    EXPECT_EQ(Generate(DISTORT_AFFINE, {0, 0, NAN, 0}).result, ERR_WRONGUSAGE);
    // As a double, 1e-300 * 1e-300 underflows to 0, so the determinant vanishes although both
    // scales are nonzero.
    EXPECT_EQ(Generate(DISTORT_AFFINEPROJECTION, {1e-300, 0, 0, 1e-300, 0, 0}).result, ERR_WRONGUSAGE);
}

TEST(DistortCoefficients, AllocationFailuresLeaveNothing) {
    SetPlatform platform;
    const std::vector<double> perspective = Corners(100, 50, {3, 2, 90, 5, 97, 48, 1, 45});
    const std::vector<double> two = {0, 0, 5, 5, 10, 0, 5, 25};
    struct Case {
        int32_t method;
        const std::vector<double>* args;
        int allocations;  // of a successful run, the coefficients kept
    };
    // coefficients, matrix (pointer array and rows), three work arrays.
    const Case cases[] = {{DISTORT_PERSPECTIVE, &perspective, 1 + 9 + 3}, {DISTORT_AFFINE, &two, 1 + 4 + 3}};
    // Lets the first allocation fail, then the second, and so on, until a run gets through with no
    // failure. The n reached then is the number of allocations a successful run makes, 13 and 8.
    for (const Case& k : cases)
        for (int n = 0;; ++n) {
            const size_t before = platform.Alive();
            platform.failAllocAt = n;
            const Generated g = Generate(k.method, *k.args);
            // A negative value after the run shows that the planned failure took place. If n is
            // beyond the last allocation, the value is still n.
            const bool failed = platform.failAllocAt < 0;
            // Cleared in either case, so that a failure not yet used up cannot hit a later
            // allocation.
            platform.failAllocAt = -1;
            // This holds for the successful run as well, because Generate has already freed the
            // coefficients by then.
            EXPECT_EQ(platform.Alive(), before) << k.method << " allocation " << n;
            if (!failed) {
                EXPECT_EQ(g.result, 0);
                EXPECT_EQ(n, k.allocations);
                break;
            }
            EXPECT_EQ(g.result, ERR_MEM) << k.method << " allocation " << n;
        }
}

// ---------------------------------------------------------------------------
// Linear algebra

TEST(DistortAlgebra, GaussJordanSolvesAndInverts) {
    SetPlatform platform;
    const int32_t n = 5;
    double** m = AllocMatrix(n, n);
    ASSERT_NE(m, nullptr);
    std::vector<std::vector<double>> a(n, std::vector<double>(n));
    // Adding 30 makes the diagonal entry the largest of its row, at least 21 against at most 9.
    // The copy in a is needed because the solver overwrites m.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t k = 0; k < n; ++k) m[j][k] = a[static_cast<size_t>(j)][static_cast<size_t>(k)] = Rand(-9, 9) + (j == k) * 30;
    // The right-hand sides are computed from chosen solutions, x for the first and 1 to 5 for the
    // second, so the expected results are known in advance.
    std::vector<double> x = {1, -2, 3, 0.5, 4}, b1(n), b2(n);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t k = 0; k < n; ++k) {
            b1[static_cast<size_t>(j)] += a[static_cast<size_t>(j)][static_cast<size_t>(k)] * x[static_cast<size_t>(k)];
            b2[static_cast<size_t>(j)] += a[static_cast<size_t>(j)][static_cast<size_t>(k)] * (k + 1);
        }
    double* vectors[2] = {b1.data(), b2.data()};
    // Both right-hand sides are solved in one call and replaced in place by their solutions. The
    // return value is 1 on success and 0 for a singular matrix.
    ASSERT_EQ(GaussJordanSolve(m, vectors, n, 2), 1);
    for (int32_t k = 0; k < n; ++k) {
        EXPECT_NEAR(b1[static_cast<size_t>(k)], x[static_cast<size_t>(k)], 1e-12);
        EXPECT_NEAR(b2[static_cast<size_t>(k)], k + 1, 1e-12);
    }
    // The matrix holds the inverse.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t k = 0; k < n; ++k) {
            double sum = 0;
            // The inverse times the saved original must be the identity.
            for (int32_t l = 0; l < n; ++l) sum += m[j][l] * a[static_cast<size_t>(l)][static_cast<size_t>(k)];
            EXPECT_NEAR(sum, j == k ? 1 : 0, 1e-12);
        }
    FreeMatrix(m, n);
    EXPECT_EQ(platform.Alive(), 0u);
    // A zero row: singular, and the work arrays are gone.
    double** z = AllocMatrix(3, 3);
    const double rows[3][3] = {{1, 2, 3}, {0, 0, 0}, {4, 5, 7}};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) z[j][k] = rows[j][k];
    std::vector<double> v(3, 1);
    double* vz[1] = {v.data()};
    // The matrix stays with the caller after a failed solve and is freed below; anything then
    // still alive would be a work array of the solver.
    EXPECT_EQ(GaussJordanSolve(z, vz, 3, 1), 0);
    FreeMatrix(z, 3);
    EXPECT_EQ(platform.Alive(), 0u);
    // Each allocation of AllocMatrix failing leaves nothing.
    for (int fail = 0; fail < 4; ++fail) {
        // A matrix of three rows takes four allocations, the pointer array and one for each row.
        // When a later one fails, those already made have to be given back.
        platform.failAllocAt = fail;
        EXPECT_EQ(AllocMatrix(3, 2), nullptr);
        EXPECT_EQ(platform.Alive(), 0u);
    }
    platform.failAllocAt = -1;
}

TEST(DistortAlgebra, PolynomialTermsAndPerspectiveInverse) {
    // Whole orders n from 1 to 5 have (n + 1)(n + 2) / 2 terms, so order 3 has 10. Order 1.5 is a
    // case of its own, the three linear terms plus xy. A count of 0 means that the order is not
    // supported.
    const std::pair<double, uint32_t> counts[] = {{1, 3}, {1.5, 4}, {1.2, 3}, {2, 6},  {2.5, 0}, {3, 10},
                                                  {4, 15}, {5, 21}, {6, 0},   {0.5, 0}, {-1, 0}, {NAN, 0}};
    for (auto [order, terms] : counts) EXPECT_EQ(PolyTermCount(order), terms) << order;
    const double x = 1.5, y = -2;
    // The terms are sorted by degree, so each whole order uses the front part of this one list.
    const double basis[21] = {1,          x,          y,          x * y,          x * x,          y * y,
                              x * x * x,  x * x * y,  x * y * y,  y * y * y,      x * x * x * x,  x * x * x * y,
                              x * x * y * y, x * y * y * y, y * y * y * y, x * x * x * x * x, x * x * x * x * y,
                              x * x * x * y * y, x * x * y * y * y, x * y * y * y * y, y * y * y * y * y};
    // Products of 1.5 and -2 up to the fifth degree are exact in a double, so the comparison needs
    // no tolerance, whatever the order of multiplication.
    for (int32_t k = 0; k < 21; ++k) EXPECT_EQ(PolyBasis(k, x, y), basis[k]) << k;
    EXPECT_EQ(PolyBasis(21, x, y), 0.0);
    // The inverse times the matrix is the identity (scaled).
    const double c[8] = {1.1, 0.2, 3, -0.1, 0.9, -4, 0.001, 0.002};
    double inv[8];
    InvertPerspective(c, inv);
    const double M[3][3] = {{c[0], c[1], c[2]}, {c[3], c[4], c[5]}, {c[6], c[7], 1}};
    // The ninth number is not stored and stands for 1 in both matrices. The inverse is therefore
    // correct only up to a common factor.
    const double I[3][3] = {{inv[0], inv[1], inv[2]}, {inv[3], inv[4], inv[5]}, {inv[6], inv[7], 1}};
    double scale = 0;
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
            double sum = 0;
            for (int l = 0; l < 3; ++l) sum += I[j][l] * M[l][k];
            // The first cell visited is on the diagonal and supplies that factor; the other
            // diagonal cells must match it and the rest must be 0.
            if (j == 0 && k == 0) scale = sum;
            EXPECT_NEAR(sum, j == k ? scale : 0, 1e-12);
        }
}

}  // namespace
