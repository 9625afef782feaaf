// The water ripple: ISqrt, the ripple kernels (still and transition
// frames, blends, the alpha path, planes) and WaterRippleBitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "coord_picture.h"
#include "pixel/avx2_displace.h"
#include "pixel/path.h"
#include "pixel/pixelpairs.h"
#include "pixel/ripple.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// Checks fixed values first, then whole ranges. A negative argument gives -1 instead of a root.
// INT32_MAX gives 46340 because 46341 squared is 2147488281, which no longer fits in 31 bits.
TEST(ISqrt, IsTheFloorOfTheRoot) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 0},       {1, 1},         {255, 15},      {256, 16},
                                                 {65535, 255}, {65536, 256},   {INT32_MAX, 46340},
                                                 {-5, -1},     {INT32_MIN, -1}};
    for (auto [x, root] : cases) EXPECT_EQ(ISqrt(x), root) << x;
    // Covers every value below 2^24. The double root is a sound reference here, since each int32_t
    // is exact in a double and the root of k * k - 1 does not round up to k.
    for (int32_t x = 0; x < (1 << 24); ++x) {
        const auto want = static_cast<int32_t>(std::sqrt(static_cast<double>(x)));
        // A plain comparison with a break reports the first wrong value and stops, where an EXPECT
        // on each pass could print millions of failures.
        if (ISqrt(x) != want) {
            ADD_FAILURE() << "ISqrt(" << x << ") = " << ISqrt(x);
            break;
        }
    }
    // Above 2^24 only the two values on either side of each power of two are tried. The counter is
    // 64-bit and the largest value, 2^30 + 2, still fits the cast.
    for (int shift = 24; shift < 31; ++shift)
        for (int64_t x = (int64_t{1} << shift) - 2; x <= (int64_t{1} << shift) + 2; ++x)
            EXPECT_EQ(ISqrt(static_cast<int32_t>(x)), static_cast<int32_t>(std::sqrt(static_cast<double>(x)))) << x;
    // Squares and their neighbours near the top of the range.
    for (int64_t r = 46000; r <= 46340; ++r)
        for (int64_t x : {r * r - 1, r * r, r * r + 1})
            if (x <= INT32_MAX) {
                EXPECT_EQ(ISqrt(static_cast<int32_t>(x)), x < r * r ? r - 1 : r) << x;
            }
}

// ---------------------------------------------------------------------------
// A model of the displacement, written from its definition.

constexpr double kTwoPi = 6.28318530717959;

// The angle is summed step by step instead of computed as i * 0.001, because the two differ in
// their last bits. Point truncates its results, so even such a small difference could pick a
// neighbouring pixel.
std::vector<double> ModelSines() {
    std::vector<double> s(kRippleSineEntries);
    double angle = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i) angle += 0.001;
        s[i] = std::sin(angle);
    }
    return s;
}

// The angle reduced by one 2 pi step where one is enough, otherwise
// exactly in 128-bit arithmetic (stepping many times would gather a
// rounding error at every step).
double Reduced(double angle) {
    // From -2 pi to 4 pi a single step is enough, so plain double arithmetic is used. An angle of
    // exactly 2 pi stays 2 pi and does not become 0, so results lie in 0 to 2 pi with both ends
    // included and the sine table must have an entry 6283.
    if (angle <= 2 * kTwoPi && angle >= -kTwoPi) {
        while (angle > kTwoPi) angle -= kTwoPi;
        while (angle < 0) angle += kTwoPi;
        return angle;
    }
    const __float128 a = angle, turn = kTwoPi;
    __float128 k = a / turn;
    // Dropping the fraction toward zero leaves a remainder with the sign of the angle, and a
    // negative one then gets one turn added. For -20 the quotient -3.18 becomes -3, the remainder
    // is about -1.15, and the result is about 5.13.
    k = static_cast<__float128>(static_cast<int64_t>(k));  // toward zero
    __float128 r = a - k * turn;
    if (r < 0) r += turn;
    if (r > turn) r -= turn;
    auto out = static_cast<double>(r);
    // Subtracting turn by turn would stop at 2 pi, the first value not above 2 pi, so an exact
    // multiple above it must give 2 pi and not 0.
    if (angle > kTwoPi && out == 0) out = kTwoPi;
    return out;
}

// Gives the source pixel for each destination pixel. R is the ring radius and t the phase, taken
// off the angle in radians. The sines are held by reference, so the vector must outlive the model.
struct RippleModel {
    int32_t w, h, cx, cy, R, t;
    double wavelength, amplitude;
    const std::vector<double>& sines;

    // Example: centre (10, 7), R 10, wavelength 20, amplitude 2, t 0, point (13, 11). Then d is 5,
    // the angle pi / 2 and the table index 1570, whose sine is just under 1. The scale is 0.5 * 2
    // * 20 / 5, just under 4, so the source lies just short of (25, 27) and truncates to (24, 26)
    // if the picture is that large.
    void Point(int32_t x, int32_t y, int32_t& nx, int32_t& ny) const {
        // The scale below divides by R, so a zero radius has to be answered before it.
        if (R == 0) {
            nx = x, ny = y;
            return;
        }
        const int64_t dx = x - cx, dy = y - cy;
        // The root is cut to an integer and then lowered while its square is too large, so d is
        // the floor of the distance. The squares are 64-bit so that they cannot overflow for
        // far-off centres.
        auto d = static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        while (int64_t{d} * d > dx * dx + dy * dy) --d;
        const double angle = Reduced(kTwoPi * d / wavelength - t);
        const double s = sines[static_cast<size_t>(angle / 0.001)];
        // Beyond the ring radius R - d is negative, so the displacement there changes direction
        // instead of stopping at zero.
        double scale = static_cast<double>(R - d) / R * (amplitude * s);
        // At the centre the division by d would give infinity, and infinity times dx = 0 is not a
        // number. Leaving the scale alone is harmless, as dx and dy are both 0.
        if (d != 0) scale = scale * (wavelength / d);
        // Truncates first and then clamps to 0 to n - 1, so -0.7 and -5 both give 0. The bounds
        // are compared as doubles, so a value too large for int32_t is not converted.
        auto hold = [](double v, int32_t n) {
            v = std::trunc(v);
            return v < 0 ? 0 : v >= n ? n - 1 : static_cast<int32_t>(v);
        };
        nx = hold(static_cast<double>(dx) * scale + x, w);
        ny = hold(static_cast<double>(dy) * scale + y, h);
    }
};

// A block over a picture with its own tables.
struct RippleCase {
    // The parameter block points into these two vectors. A copied RippleCase would still point at
    // the tables of the case it was copied from, so cases are built in place.
    std::vector<int32_t> distances;
    std::vector<double> sines = std::vector<double>(kRippleSineEntries);
    vlRippleParams p = {};

    RippleCase(int32_t w, int32_t h, int32_t cx, int32_t cy, double wavelength, double amplitude, int32_t phase)
        : distances(static_cast<size_t>(w) * h) {
        p.distances = distances.data();
        p.sines = sines.data();
        p.width = w, p.height = h, p.centreX = cx, p.centreY = cy;
        // The radius is the larger centre coordinate, not the distance to the farthest corner.
        // Points with d above R therefore do occur, and a centre of (0, 0) gives the R = 0 case.
        p.ringRadius = std::max(cx, cy);
        p.wavelength = wavelength, p.amplitude = amplitude, p.phase = phase, p.halfFrames = 1;
        // Comes last because the tables are filled through the pointers, size and centre set
        // above.
        InitRippleTables(&p);
    }
    // Leaves src null, and the kernels then displace dst in place. A test that wants a separate
    // source sets src afterwards, with the same row length unless it changes that too.
    void Picture(void* pixels, int32_t rowLength, vlPixelFormat f) {
        p.dst = pixels;
        p.srcRowLength = p.dstRowLength = rowLength;
        p.format = f;
    }
    // The result keeps a reference to modelSines, so pass a named vector and not a temporary. The
    // phase is a separate argument, while everything else is taken from the block.
    RippleModel Model(const std::vector<double>& modelSines, int32_t t) const {
        return {p.width, p.height, p.centreX, p.centreY, p.ringRadius, t, p.wavelength, p.amplitude, modelSines};
    }
};

// Any depth other than 4 or 3 goes to the 16-bit kernel. Frame -1 is a still frame using the
// block's own amplitude and phase; frames 0 to 2N belong to a transition and set the amplitude
// themselves.
int Ripple(int bpp, vlRippleParams* p, int32_t frame) {
    return bpp == 4 ? RipplePixels32(p, frame) : bpp == 3 ? RipplePixels24(p, frame) : RipplePixels16(p, frame);
}

// Every pixel of the picture came from where the model says, and the spare
// pixels are untouched.
void ExpectDisplacedAsModelled(CoordPicture& pic, const std::vector<uint8_t>& before, const RippleModel& m,
                               const char* what) {
    for (int32_t y = 0; y < pic.height; ++y)
        for (int32_t x = 0; x < pic.rowLength; ++x) {
            // Columns from width to rowLength are row padding. They are compared with the bytes
            // saved before the call, so before must be copied before the kernel runs.
            if (x >= pic.width) {
                const size_t at = (static_cast<size_t>(y) * pic.rowLength + x) * pic.bpp;
                ASSERT_EQ(std::memcmp(pic.bytes.data() + at, before.data() + at, pic.bpp), 0) << what << " spare pixel";
                continue;
            }
            int32_t sx, sy, mx, my;
            pic.Source(x, y, sx, sy);
            m.Point(x, y, mx, my);
            // An ASSERT here leaves only this helper, at the first wrong pixel. The calling test
            // carries on with its next checks.
            ASSERT_EQ(sx, mx) << what << " at " << x << "," << y;
            ASSERT_EQ(sy, my) << what << " at " << x << "," << y;
        }
}

TEST(RipplePixels, StillFramesDisplaceAsModelledOnEveryPath) {
    const auto sines = ModelSines();
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, vlPixelPath::Avx2}) {
        PathGuard guard;
        PixelSetPath(path);
        for (int round = 0; round < 12; ++round)
            for (int bpp : {2, 3, 4}) {
                const int32_t w = Rand(1, 45), h = Rand(1, 30);
                // The centre may equal w or h, which is one past the last column or row, so
                // centres that fall on no pixel are covered too.
                const int32_t cx = Rand(0, w), cy = Rand(0, h), phase = Rand(-20, 20);
                RippleCase c(w, h, cx, cy, Rand(1, 40), Rand(-40, 40) / 10.0, phase);
                CoordPicture pic(bpp, w, h);
                const auto before = pic.bytes;
                c.Picture(pic.bytes.data(), pic.rowLength, FormatOfDepth(bpp));
                ASSERT_EQ(Ripple(bpp, &c.p, -1), 0);
                const char* names[] = {"still ripple, scalar", "still ripple, portable", "still ripple, AVX2"};
                // The label comes from the path in force, not the one asked for, so a message
                // names the code that really ran. The names must stay in the order of the enum
                // values.
                ExpectDisplacedAsModelled(pic, before, c.Model(sines, phase), names[static_cast<int>(PixelGetPath())]);
                // The block is left as the per-pixel road leaves it.
                EXPECT_EQ(c.p.cursor, c.distances.data() + c.distances.size());
                // The last pixel in row order is (w - 1, h - 1), so its source point is what the
                // block must hold after the call.
                int32_t lx, ly;
                c.Model(sines, phase).Point(w - 1, h - 1, lx, ly);
                EXPECT_EQ(c.p.displacedX, lx);
                EXPECT_EQ(c.p.displacedY, ly);
            }
    }
}

// Two cases where the general formula would divide by zero: the ring radius as a divisor, and the
// distance at the centre pixel.
TEST(RipplePixels, RingRadiusZeroAndTheCentreReadThemselves) {
    // Centre (0, 0): R = 0, no displacement whatever the amplitude.
    RippleCase zero(9, 7, 0, 0, 5, 3, 2);
    CoordPicture pic(4, 9, 7);
    const auto before = pic.bytes;
    zero.Picture(pic.bytes.data(), pic.rowLength, PIXFMT_ARGB32);
    ASSERT_EQ(RipplePixels32(&zero.p, -1), 0);
    EXPECT_EQ(pic.bytes, before);
    // The centre pixel (d = 0) reads itself at any amplitude and phase.
    for (int32_t phase : {0, 1, 3}) {
        RippleCase c(21, 15, 10, 7, 4, 2.5, phase);
        CoordPicture p2(3, 21, 15);
        c.Picture(p2.bytes.data(), p2.rowLength, PIXFMT_BGR24);
        ASSERT_EQ(RipplePixels24(&c.p, -1), 0);
        int32_t sx, sy;
        p2.Source(10, 7, sx, sy);
        EXPECT_EQ(sx, 10);
        EXPECT_EQ(sy, 7);
    }
}

TEST(RipplePixels, PhasesAreReducedExactly) {
    const auto sines = ModelSines();
    // A phase of 10^9 is one pass (stepping by 2 pi would loop 10^8 times
    // per pixel); the result is the exact remainder's.
    for (int32_t phase : {1000000000, -1000000000, 123456789}) {
        RippleCase c(40, 30, 20, 15, 7, 2, phase);
        CoordPicture pic(4, 40, 30);
        const auto before = pic.bytes;
        c.Picture(pic.bytes.data(), pic.rowLength, PIXFMT_BGRA32);
        ASSERT_EQ(RipplePixels32(&c.p, -1), 0);
        ExpectDisplacedAsModelled(pic, before, c.Model(sines, phase), "large phase");
    }
}

// The 16-bit copy of the distances holds the table's values, wherever the
// centre lies and on every path, and nothing past them; the farthest
// distance is the table's largest.
TEST(RipplePixels, TheShortDistancesCopyTheTable) {
    // Besides centres inside the picture there is one just past the corner (64, 9) and one well
    // outside it (-30, 70), where no pixel has distance 0.
    const std::tuple<int32_t, int32_t, int32_t, int32_t> cases[] = {
        {1, 1, 0, 0}, {37, 23, 18, 11}, {64, 9, 64, 9}, {50, 40, -30, 70}, {300, 200, 150, 100}};
    PathGuard guard;
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, vlPixelPath::Avx2}) {
        PixelSetPath(path);
        for (auto [w, h, cx, cy] : cases) {
            RippleCase c(w, h, cx, cy, 8, 1, 0);
            // One spare entry holds a marker. 0xBEEF is far larger than any distance in these
            // cases, so a write past the table shows.
            std::vector<uint16_t> shortDistances(c.distances.size() + 1, 0xBEEF);
            c.p.shortDistances = shortDistances.data();
            // The constructor filled the tables while shortDistances was still null. This second
            // call, made once the pointer is set, fills the 16-bit copy.
            InitRippleTables(&c.p);
            EXPECT_TRUE(std::equal(c.distances.begin(), c.distances.end(), shortDistances.begin()))
                << w << "x" << h << " centre " << cx << "," << cy;
            EXPECT_EQ(shortDistances.back(), 0xBEEF);
            // For the 50 x 40 picture with centre (-30, 70) the farthest pixel is (49, 0): dx is
            // 79, dy is -70, and the root of 11141 floors to 105.
            EXPECT_EQ(*std::max_element(c.distances.begin(), c.distances.end()), FarthestRippleDistance(w, h, cx, cy));
        }
    }
}

// Random pictures, second pictures, planes and frames, with some distances
// far beyond the fast paths' table: every path gives the scalar bytes.
TEST(RipplePixels, PathsAgree) {
    for (int round = 0; round < 40; ++round)
        for (vlPixelFormat f : kAllFormats) {
            const int bpp = BytesPerPixel(f);
            const int32_t w = Rand(1, 70), h = Rand(1, 12);
            // About a quarter of the rounds use a fractional wavelength, and the centre may lie up
            // to five pixels outside the picture.
            RippleCase c(w, h, Rand(-5, w + 5), Rand(-5, h + 5), Rand(1, 30) * (Rand(0, 3) ? 1.0 : 0.37),
                         Rand(-50, 50) / 10.0, Rand(-9, 9));
            // Half the rounds read a 16-bit copy of the distances, where
            // the ones poked in fit.
            const bool withShort = Rand(0, 1);
            // In about a third of the rounds, up to five distances are overwritten after the
            // tables are built. Negative values and values above 65535 are used only when no
            // 16-bit copy is read, since they would not survive the conversion.
            if (Rand(0, 2) == 0)
                for (int k = 0; k < 5; ++k)
                    c.distances[static_cast<size_t>(Rand(0, w * h - 1))] =
                        withShort ? Rand(4090, 65535) : Rand(0, 1) ? -Rand(1, 99) : Rand(4090, 99999);
            // Built after the overwriting so that both tables agree. Values that wrap here do no
            // harm, because the pointer is then null.
            std::vector<uint16_t> shortDistances(c.distances.begin(), c.distances.end());
            c.p.shortDistances = withShort ? shortDistances.data() : nullptr;
            const int32_t rowLength = w + Rand(0, 5);
            // Mask rows hold one bit per pixel, padded to 2 bytes, and alpha rows one byte per
            // pixel, padded to 4. A row length of 17 gives 4 mask bytes and 20 alpha bytes.
            const int32_t maskBpr = ((rowLength + 15) >> 3) & ~1, alphaBpr = (rowLength + 3) & ~3;
            const bool withSecond = Rand(0, 1), alphaPath = Rand(0, 3) == 0, withMask = Rand(0, 1),
                       withAlpha = Rand(0, 1), givenSource = Rand(0, 1), givenMask = Rand(0, 1);
            auto src = RandomBytes(static_cast<size_t>(rowLength) * h * bpp);
            auto second = RandomBytes(src.size());
            auto srcAlpha = RandomPlane(static_cast<size_t>(alphaBpr) * h);
            auto srcMask = RandomMask(static_cast<size_t>(maskBpr) * h);
            // Pixels, mask and alpha are joined in that order in one buffer, so one comparison
            // covers all three. The plane pointers below rely on this order.
            std::vector<uint8_t> all = RandomBytes(src.size());
            const size_t pixelBytes = all.size();
            auto mask = RandomMask(static_cast<size_t>(maskBpr) * h);
            auto alpha = RandomPlane(static_cast<size_t>(alphaBpr) * h);
            all.insert(all.end(), mask.begin(), mask.end());
            all.insert(all.end(), alpha.begin(), alpha.end());
            c.p.halfFrames = Rand(1, 6);
            c.p.amplitudeStep = Rand(-30, 30) / 10.0;
            c.p.fadeOut = Rand(0, 1);
            const int32_t frame = Rand(-1, 2 * c.p.halfFrames);
            // Half the 32-bit blends of a given source read the pictures as
            // pixel pairs, made on each path (a plane that does not match
            // them, or read the wrong way round, differs from the scalar
            // bytes, which read the pictures).
            const bool withPairs = bpp == 4 && withSecond && givenSource && Rand(0, 1);
            // Two 32-bit words per pixel, with rows packed to w and without the pictures' spare
            // pixels.
            std::vector<uint32_t> pairs(static_cast<size_t>(w) * h * 2);
            // Half the rounds copy each row on as well, to a copy whose rows
            // start anywhere on a 4-byte boundary.
            const bool withCopy = Rand(0, 1);
            const int32_t copyRow = w + Rand(0, 9);
            // The 32 extra bytes leave room for the start offset, which is at most 28.
            std::vector<uint8_t> copy(static_cast<size_t>(copyRow) * h * bpp + 32);
            uint8_t* const copyAt = copy.data() + 4 * Rand(0, 7);
            ExpectPathsAgree(all, [&] {
                // Refilled on every run, so a path that copies nothing cannot pass on the rows
                // left by the run before it.
                std::fill(copy.begin(), copy.end(), 0xEE);
                c.p.dst = all.data();
                c.p.dstRowLength = c.p.srcRowLength = c.p.secondRowLength = rowLength;
                c.p.format = f;
                c.p.src = givenSource ? src.data() : nullptr;
                c.p.second = withSecond ? second.data() : nullptr;
                c.p.srcAlpha = alphaPath ? srcAlpha.data() : nullptr;
                c.p.srcAlphaBytesPerRow = alphaBpr;
                c.p.dstMask = withMask ? all.data() + pixelBytes : nullptr;
                c.p.srcMask = withMask && givenMask ? srcMask.data() : nullptr;
                c.p.srcMaskBytesPerRow = c.p.dstMaskBytesPerRow = maskBpr;
                c.p.dstAlpha = withAlpha ? all.data() + pixelBytes + mask.size() : nullptr;
                c.p.dstAlphaBytesPerRow = alphaBpr;
                c.p.rowCopy = withCopy ? copyAt : nullptr;
                c.p.rowCopyLength = copyRow;
                if (withPairs) MakePixelPairs(pairs.data(), second.data(), rowLength, src.data(), rowLength, w, h);
                c.p.pairs = withPairs ? pairs.data() : nullptr;
                ASSERT_EQ(Ripple(bpp, &c.p, frame), 0);
                if (withCopy) ExpectRowsCopied(all.data(), rowLength, copyAt, copyRow, w, h, bpp);
            }, FormatName(f));
            // Stops at the first failing combination, as the remaining rounds would mostly bury
            // its message.
            if (HasFailure()) return;
        }
}

// The vector blend reads the two pictures with gathers when their pixels
// are numbered below 2^31 and one pixel at a time otherwise (told by the
// rows the points lie in), or their pixel pairs, with gathers or single
// loads: all give the same bytes, at scattered points, with equal and with
// different row lengths, at the weights 0 to 255.
TEST(RipplePixels, GatheredBlendGivesWhatSingleLoadsGive) {
    // The AVX2 functions are called directly, without the usual path choice, so the test must not
    // go on where that path is unavailable.
    if (PixelBestPath() != vlPixelPath::Avx2) GTEST_SKIP() << "no AVX2";
    PathGuard guard;
    for (int round = 0; round < 30; ++round) {
        // Switched on at the start of each round because the second half of the round switches
        // gathers off.
        PixelSetGathers(true);
        const int32_t w = Rand(1, 50), h = Rand(1, 20), n = Rand(1, 80);
        const int32_t srcRow = w + Rand(0, 4), blendRow = Rand(0, 1) ? srcRow : w + Rand(0, 4);
        const auto src = RandomBytes(static_cast<size_t>(srcRow) * h * 4);
        const auto blend = RandomBytes(static_cast<size_t>(blendRow) * h * 4);
        std::vector<int32_t> x(static_cast<size_t>(n)), y(x.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = Rand(0, w - 1), y[i] = Rand(0, h - 1);
        const int32_t weight = round % 5 == 0 ? 0 : round % 5 == 1 ? 255 : Rand(1, 254);
        const int alphaOffset = Rand(0, 1) * 3;
        std::vector<uint8_t> gathered(static_cast<size_t>(n) * 4, 0xEE), single = gathered;
        const int32_t a = vlpixel::avx2::MixPoints32(gathered.data(), src.data(), srcRow, blend.data(), blendRow,
                                                     x.data(), y.data(), n, weight, alphaOffset, h);
        // The same call with a row bound of INT32_MAX. Pixel numbers could then pass 2^31, so this
        // run uses single loads although gathers are on, and it becomes the reference for the
        // others.
        const int32_t b = vlpixel::avx2::MixPoints32(single.data(), src.data(), srcRow, blend.data(), blendRow,
                                                     x.data(), y.data(), n, weight, alphaOffset, INT32_MAX);
        std::vector<uint32_t> pairs(static_cast<size_t>(w) * h * 2);
        MakePixelPairs(pairs.data(), blend.data(), blendRow, src.data(), srcRow, w, h);
        std::vector<uint8_t> paired(gathered.size(), 0xEE);
        const int32_t c = vlpixel::avx2::MixPairs32(paired.data(), pairs.data(), w, x.data(), y.data(), n, weight,
                                                    alphaOffset);
        // From here gathers are off, so the pairs and the pictures, the latter with their true row
        // bound, are both read one pixel at a time.
        PixelSetGathers(false);
        std::vector<uint8_t> pairedSingly(gathered.size(), 0xEE), singly = pairedSingly;
        const int32_t d = vlpixel::avx2::MixPairs32(pairedSingly.data(), pairs.data(), w, x.data(), y.data(), n,
                                                    weight, alphaOffset);
        const int32_t e = vlpixel::avx2::MixPoints32(singly.data(), src.data(), srcRow, blend.data(), blendRow,
                                                     x.data(), y.data(), n, weight, alphaOffset, h);
        // Points are done in groups of eight and the number done is returned. For n = 19 that is
        // 16, and the last three pixels keep 0xEE in every buffer, so the comparisons below also
        // catch writes past the count.
        EXPECT_EQ(a, n / 8 * 8);
        for (const int32_t done : {b, c, d, e}) EXPECT_EQ(a, done);
        EXPECT_EQ(gathered, single) << "round " << round << " weight " << weight;
        EXPECT_EQ(paired, single) << "pairs, round " << round << " weight " << weight;
        EXPECT_EQ(pairedSingly, single) << "pairs one at a time, round " << round << " weight " << weight;
        EXPECT_EQ(singly, single) << "one at a time, round " << round << " weight " << weight;
        if (HasFailure()) return;
    }
}

// The kernel writes each frame's amplitude back to the block, where the test reads it. With N = 7
// and a step of 0.75 the peak is 5.25 at frame 7. The pixels are not checked.
TEST(RipplePixels, TransitionAmplitudeRisesToFrameNAndFallsBack) {
    RippleCase c(8, 6, 4, 3, 5, 0, 0);
    CoordPicture pic(2, 8, 6);
    c.Picture(pic.bytes.data(), pic.rowLength, PIXFMT_RGB16);
    c.p.halfFrames = 7;
    c.p.amplitudeStep = 0.75;
    std::vector<double> amplitude(15);
    for (int32_t n = 0; n <= 14; ++n) {
        ASSERT_EQ(RipplePixels16(&c.p, n), 0);
        amplitude[static_cast<size_t>(n)] = c.p.amplitude;
    }
    for (int32_t n = 0; n <= 14; ++n) EXPECT_EQ(amplitude[static_cast<size_t>(n)], amplitude[static_cast<size_t>(14 - n)]);
    EXPECT_EQ(std::max_element(amplitude.begin(), amplitude.end()) - amplitude.begin(), 7);
    EXPECT_EQ(amplitude[7], 7 * 0.75);
}

// The blend over a second picture, in every format: with no displacement
// (amplitude step 0) each pixel is q + ((p - q) x f >> 8) per channel of
// its own source and second pixels, f = n x 255 / 2N; frame 0 gives f = 0
// and frame 2N f = 255.
TEST(RipplePixels, BlendsOverTheSecondPicture) {
    for (vlPixelFormat f : kAllFormats)
        for (int32_t frame : {0, 3, 8}) {
            const int bpp = BytesPerPixel(f);
            // With 2N = 8, frame 3 gives 3 * 255 / 8 = 95, frame 0 gives 0 and frame 8 gives 255.
            const int32_t w = 11, h = 4, blendF = frame * 255 / 8;
            RippleCase c(w, h, 5, 2, 6, 0, 0);
            c.p.halfFrames = 4;
            c.p.amplitudeStep = 0;
            auto src = RandomBytes(static_cast<size_t>(w) * h * bpp), second = RandomBytes(src.size());
            auto dst = RandomBytes(src.size());
            c.Picture(dst.data(), w, f);
            c.p.src = src.data();
            c.p.second = second.data();
            c.p.secondRowLength = w;
            ASSERT_EQ(Ripple(bpp, &c.p, frame), 0);
            for (int32_t i = 0; i < w * h; ++i) {
                uint8_t p[3], q[3], want[3], got[3];
                GetPixelRGB(src.data() + i * bpp, f, p);
                GetPixelRGB(second.data() + i * bpp, f, q);
                // The shift rounds down for negative differences too. At weight 95, p = 200 over q
                // = 100 gives 100 + 37 = 137, and p = 100 over q = 200 gives 200 - 38 = 162. At
                // weight 255 the first pair gives 199, so the last frame is not quite the source.
                for (int k = 0; k < 3; ++k) want[k] = static_cast<uint8_t>(q[k] + (((p[k] - q[k]) * blendF) >> 8));
                // Starts as zeros and is compared as whole pixels, so bits that PutPixelRGB leaves
                // alone must be zero in the kernel's output as well.
                std::vector<uint8_t> expected(static_cast<size_t>(bpp));
                PutPixelRGB(expected.data(), f, want);
                EXPECT_EQ(std::vector<uint8_t>(dst.begin() + i * bpp, dst.begin() + (i + 1) * bpp), expected)
                    << FormatName(f) << " frame " << frame << " pixel " << i;
                GetPixelRGB(dst.data() + i * bpp, f, got);
                if (frame == 0) {
                    EXPECT_EQ(std::memcmp(got, q, 3), 0) << "f = 0 shows the second picture";
                }
            }
        }
}

// On this path colours are not mixed: a pixel is either copied whole or kept, and the fade shows
// only in the destination alpha.
TEST(RipplePixels, TheAlphaPathFadesThroughTheSourceAlpha) {
    for (int fadeOut : {0, 1}) {
        const int32_t w = 9, h = 5;
        RippleCase c(w, h, 4, 2, 6, 0, 0);
        c.p.halfFrames = 5;
        c.p.amplitudeStep = 0;  // every pixel reads itself
        c.p.fadeOut = fadeOut;
        CoordPicture src(4, w, h, 0);
        auto dst = RandomBytes(src.bytes.size());
        const auto before = dst;
        auto srcAlpha = RandomPlane(static_cast<size_t>(w) * h);
        // Random starting values, so the zeros expected below must have been written and not just
        // left over.
        auto dstAlpha = RandomBytes(srcAlpha.size());
        c.Picture(dst.data(), w, PIXFMT_ARGB32);
        c.p.src = src.bytes.data();
        c.p.srcAlpha = srcAlpha.data();
        c.p.srcAlphaBytesPerRow = c.p.dstAlphaBytesPerRow = w;
        c.p.dstAlpha = dstAlpha.data();
        // Frame 3 of 10 gives f = 76, or 255 - 76 = 179 when fading out.
        const int32_t frame = 3, f = 3 * 255 / 10;
        ASSERT_EQ(RipplePixels32(&c.p, frame), 0);
        for (size_t i = 0; i < srcAlpha.size(); ++i) {
            const uint32_t a = srcAlpha[i];
            if (a == 0) {
                EXPECT_EQ(dstAlpha[i], 0);
                EXPECT_EQ(std::memcmp(dst.data() + 4 * i, before.data() + 4 * i, 4), 0) << "kept pixel " << i;
            } else {
                EXPECT_EQ(std::memcmp(dst.data() + 4 * i, src.bytes.data() + 4 * i, 4), 0) << "copied pixel " << i;
                // For a source alpha of 200 the result is 200 * 76 / 255 = 59, or 140 when fading
                // out. A source alpha of 1 gives 0 here, yet its pixel is still copied, because
                // the choice rests on the source alpha.
                EXPECT_EQ(dstAlpha[i], a * static_cast<uint32_t>(fadeOut ? 255 - f : f) / 255) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// WaterRippleBitmap

struct RippleSet : CoordSet {
    using CoordSet::CoordSet;
    // With planes false the call is made without the mask and alpha, so only the pixels take part.
    int Run(int32_t wavelength, int32_t amplitude, int32_t phase, double fx, double fy, bool planes = true) {
        return WaterRippleBitmap(B(), M(planes), A(planes), w, h, wavelength, amplitude, phase, fx, fy);
    }
};

TEST(WaterRippleBitmap, AmplitudeZeroChangesNothing) {
    for (vlPixelFormat f : kAllFormats) {
        RippleSet s(f, 13, 9);
        const auto pixels = s.bitmap.pixels, mask = s.mask.memory, alpha = s.alpha.memory;
        ASSERT_EQ(s.Run(32, 0, 0, 0.5, 0.5), 0);
        EXPECT_EQ(s.bitmap.pixels, pixels) << FormatName(f);
        EXPECT_EQ(s.mask.memory, mask);
        EXPECT_EQ(s.alpha.memory, alpha);
        // Even a call that changes nothing must pair its one lock with one unlock and leave no
        // allocation alive.
        EXPECT_EQ(s.bitmap.locks, 1);
        EXPECT_EQ(s.bitmap.unlocks, 1);
        EXPECT_EQ(s.platform.Alive(), 0u);
    }
}

TEST(WaterRippleBitmap, ArgumentsAsDefined) {
    const auto sines = ModelSines();
    struct Case {
        int32_t wavelength, amplitude, phase;
        double fx, fy;
        int32_t cx, cy, modelWavelength;  // what the model runs with
    };
    const int32_t w = 37, h = 23;
    // Centres are the fraction, held to 0 to 1, times the size and cut to an integer: 0.25 * 37 =
    // 9.25 gives 9, 3.5 counts as 1 and gives 37, and -2.0 counts as 0.
    const Case cases[] = {
        {32, 1, 0, 0.5, 0.5, 18, 11, 32},   {9, 3, 2, 0.25, 0.75, 9, 17, 9},
        {0, 2, 1, 0.5, 0.5, 18, 11, 1},     {-4, 2, 1, 0.5, 0.5, 18, 11, 1},   // wavelength below 1 acts as 1
        {7, 2, 0, 1.0, 0.5, 37, 11, 7},     {7, 2, 0, 3.5, -2.0, 37, 0, 7},    // 1.0 is just past the last column
        {7, 2, 0, -0.5, 1.0, 0, 23, 7},     {11, -2, -5, 0.1, 0.9, 3, 20, 11},
        {7, 2, 0, std::nan(""), 0.5, 0, 11, 7},  // a fraction that is no number counts as 0
    };
    for (const Case& k : cases) {
        RippleSet s(PIXFMT_BGRA32, w, h);
        const auto before = s.bitmap.pixels;
        ASSERT_EQ(s.Run(k.wavelength, k.amplitude, k.phase, k.fx, k.fy, false), 0);
        const RippleModel m{w, h, k.cx, k.cy, std::max(k.cx, k.cy), k.phase, static_cast<double>(k.modelWavelength),
                            static_cast<double>(k.amplitude), sines};
        CoordPicture pic = s.Picture();
        ExpectDisplacedAsModelled(pic, before, m, "WaterRippleBitmap");
    }
}

TEST(WaterRippleBitmap, MaskAndAlphaStayInRegisterWithThePixels) {
    for (int bpp : {2, 3, 4}) {
        RippleSet s(FormatOfDepth(bpp), 31, 19);
        // Copied before the run, since the expected planes are the old contents moved by the same
        // displacement as the pixels.
        const auto mask = s.mask.memory, alpha = s.alpha.memory;
        ASSERT_EQ(s.Run(6, 3, 1, 0.4, 0.6), 0);
        // The returned count must exceed 100, so a run that found next to nothing to compare does
        // not pass.
        EXPECT_GT(s.ExpectPlanesFollowThePixels(mask, alpha), 100);
    }
}

TEST(WaterRippleBitmap, FailuresLeaveTheSetAsItWas) {
    for (int planes : {0, 1}) {
        RippleSet s(PIXFMT_RGB24, 17, 11);
        // The call may be repeated with a different allocation failing each time, so it must start
        // from the same set. This holds only if every allocation is made before the first pixel,
        // mask or alpha byte is written.
        const int n = ExpectFailuresLeaveAlone(
            s.platform, {&s.bitmap.pixels, &s.mask.memory, &s.alpha.memory},
            [&] { return s.Run(5, 2, 0, 0.5, 0.5, planes); }, "WaterRippleBitmap");
        // The two tables, then the snapshots of the pixels, mask and alpha.
        EXPECT_EQ(n, planes ? 5 : 3);
    }
}

}  // namespace
