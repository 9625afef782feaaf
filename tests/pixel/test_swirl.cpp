// The swirl: the kernels (normal mode with and without a background, the
// alpha mode, planes) and SwirlBitmap.
#include <gtest/gtest.h>

#include <cmath>

#include "coord_picture.h"
#include "pixel/pixelpairs.h"
#include "pixel/swirl.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// A model of the swirl, written from its definition.
struct SwirlModel {
    // Entry k holds the sine or cosine of about k thousandths of a radian. The model fills its own
    // tables, so an error in InitSwirlTables can't hide in both.
    std::vector<double> sines = std::vector<double>(kSwirlTableEntries),
                        cosines = std::vector<double>(kSwirlTableEntries);
    SwirlModel() {
        double a = 0;
        for (int32_t k = 0; k < kSwirlTableEntries; ++k) {
            // The angle is a running sum, not k * 0.001: repeated addition gathers rounding of its
            // own, which could move a truncated coordinate by one pixel in the exact comparisons
            // below.
            if (k) a += 0.001;
            sines[static_cast<size_t>(k)] = std::sin(a);
            cosines[static_cast<size_t>(k)] = std::cos(a);
        }
    }
    // The point pixel (x, y) of a w x h picture reads at kernel angle A.
    void Point(int32_t w, int32_t h, int32_t A, int32_t x, int32_t y, int32_t& X, int32_t& Y) const {
        // Angles past 359 fold about 360, so the turn unwinds again: 400 gives 320, 720 gives 0
        // and 1000 gives -280. Negative angles pass as they are.
        if (A > 359) A = 720 - A;
        const double a = A * M_PI / 180, xc = w / 2.0, yc = h / 2.0;
        // The shorter axis is stretched until the ellipse becomes a circle whose radius is half
        // the longer side. For 200 x 100 that is sx = 1, sy = 2 and r = 100.
        const double sx = w > h ? 1 : static_cast<double>(h) / w, sy = w > h ? static_cast<double>(w) / h : 1;
        const double r = std::max(xc, yc);
        const double dx = (x - xc) * sx, dy = (y - yc) * sy, d2 = dx * dx + dy * dy;
        // A point on the rim counts as outside and reads itself. In a 1 x 1 picture the pixel has
        // d2 = 0.5 against r * r = 0.25, so it stays.
        if (!(d2 < r * r)) {
            X = x, Y = y;
            return;
        }
        // The distance is cut to a whole number twice: d2 = 10.75 becomes n = 10 and then dist =
        // 3. The loop below steps back a root that floating point rounded up.
        const auto n = static_cast<int64_t>(d2);
        auto dist = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
        while (dist * dist > n) --dist;
        // The turn falls off with the square of f: the full angle at the centre, a quarter of it
        // halfway out (f = 0.5), nearing 0 at the rim.
        const double f = 1 - dist / r, theta = a * (f * f);
        double s, c;
        if (theta >= 0) {
            // The table is read without interpolation: theta = 0.2262 takes entry 226. The minimum
            // holds larger turns at the last entry.
            const auto k = std::min<int64_t>(static_cast<int64_t>(theta / 0.001), kSwirlTableEntries - 1);
            s = sines[static_cast<size_t>(k)], c = cosines[static_cast<size_t>(k)];
        } else {
            // A negative turn would give a negative index, so it is worked out directly and isn't
            // cut to thousandths.
            s = std::sin(theta), c = std::cos(theta);
        }
        // A point turned past an edge reads the border pixel: in a picture 50 wide, 50.3 gives 49
        // and -0.4 gives 0.
        auto hold = [](double v, int32_t count) {
            v = std::trunc(v);
            return v < 0 ? 0 : v >= count ? count - 1 : static_cast<int32_t>(v);
        };
        // The offset is turned while stretched, then each axis is divided by its own scale and
        // moved back from the centre. In 200 x 100 at 359 degrees, pixel (19, 50) has dist 81 and
        // theta 0.2262, and reads (21, 40).
        X = hold((c * dx - s * dy) / sx + xc, w);
        Y = hold((s * dx + c * dy) / sy + yc, h);
    }
};

const SwirlModel& Model() {
    static const SwirlModel m;
    return m;
}

// A block with its own tables over a picture.
struct SwirlCase {
    std::vector<double> sines = std::vector<double>(kSwirlTableEntries),
                        cosines = std::vector<double>(kSwirlTableEntries);
    // The constructor points these parameters into this object's own vectors, so a copy of a
    // SwirlCase would still use the first one's tables. Fields it doesn't set, such as src and
    // background, start as null.
    vlSwirlParams p = {};
    SwirlCase(void* pixels, int32_t w, int32_t h, int32_t rowLength, vlPixelFormat f) {
        p.sines = sines.data();
        p.cosines = cosines.data();
        InitSwirlTables(&p);
        p.dst = pixels;
        p.width = w, p.height = h;
        // One row length, in pixels, serves all three pictures, so a test that sets src or
        // background must lay it out like the destination.
        p.srcRowLength = p.backgroundRowLength = p.dstRowLength = rowLength;
        p.format = f;
    }
};

// A depth other than 4 or 3 falls to the 16-bit kernel. The format already set in p must have the
// same depth.
int Swirl(int bpp, vlSwirlParams* p, int32_t angle) {
    return bpp == 4 ? SwirlPixels32(p, angle) : bpp == 3 ? SwirlPixels24(p, angle) : SwirlPixels16(p, angle);
}

// Where every pixel came from, against the model; spare pixels untouched.
void ExpectSwirledAsModelled(CoordPicture& pic, const std::vector<uint8_t>& before, int32_t angle,
                             const char* what) {
    for (int32_t y = 0; y < pic.height; ++y)
        for (int32_t x = 0; x < pic.rowLength; ++x) {
            if (x >= pic.width) {
                const size_t at = (static_cast<size_t>(y) * pic.rowLength + x) * pic.bpp;
                ASSERT_EQ(std::memcmp(pic.bytes.data() + at, before.data() + at, pic.bpp), 0) << what << " spare";
                continue;
            }
            int32_t sx, sy, X, Y;
            // The pixels encode their starting coordinates, so the swirled picture itself tells
            // which point each one was read from.
            pic.Source(x, y, sx, sy);
            Model().Point(pic.width, pic.height, angle, x, y, X, Y);
            ASSERT_EQ(sx, X) << what << " angle " << angle << " at " << x << "," << y;
            ASSERT_EQ(sy, Y) << what << " angle " << angle << " at " << x << "," << y;
        }
}

TEST(SwirlPixels, SwirlsAsModelledOnEveryPath) {
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, vlPixelPath::Avx2}) {
        PathGuard guard;
        PixelSetPath(path);
        for (int round = 0; round < 12; ++round)
            for (int bpp : {2, 3, 4}) {
                // The range reaches each branch of the model: direct sines below 0, the table, the
                // fold past 359, and angles past 720 that fold below 0 (1100 gives -380).
                const int32_t w = Rand(1, 50), h = Rand(1, 30), angle = Rand(-800, 1100);
                CoordPicture pic(bpp, w, h);
                // Copied first, because the swirl writes over the pixels it reads.
                const auto before = pic.bytes;
                SwirlCase c(pic.bytes.data(), w, h, pic.rowLength, FormatOfDepth(bpp));
                ASSERT_EQ(Swirl(bpp, &c.p, angle), 0);
                ExpectSwirledAsModelled(pic, before, angle, "swirl");
            }
    }
}

TEST(SwirlPixels, TheCentreAndTheOutsideStay) {
    // Even sizes: (w / 2, h / 2) has distance 0 and maps to itself; outside
    // the ellipse every pixel keeps its place.
    for (auto [w, h] : {std::pair{20, 12}, {12, 20}, {16, 16}}) {
        CoordPicture pic(4, w, h);
        SwirlCase c(pic.bytes.data(), w, h, pic.rowLength, PIXFMT_ARGB32);
        ASSERT_EQ(SwirlPixels32(&c.p, 300), 0);
        int32_t sx, sy;
        pic.Source(w / 2, h / 2, sx, sy);
        EXPECT_EQ(sx, w / 2);
        EXPECT_EQ(sy, h / 2);
    }
    // 200 x 100: the full-width ellipse; y distances count double.
    CoordPicture pic(4, 200, 100);
    SwirlCase c(pic.bytes.data(), 200, 100, pic.rowLength, PIXFMT_BGRA32);
    ASSERT_EQ(SwirlPixels32(&c.p, 359), 0);
    int movedNearTheEnds = 0;
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            int32_t sx, sy;
            pic.Source(x, y, sx, sy);
            const double dx = x - 100.0, dy = (y - 50.0) * 2;
            if (dx * dx + dy * dy >= 100.0 * 100.0) {
                ASSERT_TRUE(sx == x && sy == y) << x << "," << y;
            } else if ((x < 20 || x > 180) && (sx != x || sy != y)) {
                ++movedNearTheEnds;
            }
        }
    // Shows that the ellipse spans the full width. A circle of radius 50 would reach from x = 50
    // to 150 and leave both ends still, yet pass the check of the outside pixels.
    EXPECT_GT(movedNearTheEnds, 20);
}

// Angle 400 swirls like 320 and fades with 400 x 255 / 720 = 141; the
// background blend in every format.
TEST(SwirlPixels, BlendsFromTheBackground) {
    for (vlPixelFormat f : kAllFormats)
        for (int32_t angle : {400, 320, -45, 0}) {
            const int bpp = BytesPerPixel(f);
            // The division cuts towards zero: 320 gives 113, -45 gives -15, and 0 gives 0, which
            // shows the background alone.
            const int32_t w = 23, h = 14, fade = angle * 255 / 720;
            auto src = RandomBytes(static_cast<size_t>(w) * h * bpp), back = RandomBytes(src.size());
            auto dst = RandomBytes(src.size());
            SwirlCase c(dst.data(), w, h, w, f);
            c.p.src = src.data();
            c.p.background = back.data();
            ASSERT_EQ(Swirl(bpp, &c.p, angle), 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    int32_t X, Y;
                    Model().Point(w, h, angle, x, y, X, Y);
                    // Both pictures are read at the same swirled point, so the background turns
                    // with the source rather than lying still beneath it.
                    const size_t from = (static_cast<size_t>(Y) * w + X) * bpp, at = (static_cast<size_t>(y) * w + x) * bpp;
                    uint8_t s[3], b[3], want[3];
                    GetPixelRGB(src.data() + from, f, s);
                    GetPixelRGB(back.data() + from, f, b);
                    // The shift rounds down for negative differences too: at fade 141, source 200
                    // over 100 gives 100 + 55 = 155, while 100 over 200 gives 200 - 56 = 144. At
                    // fade -15 a result can leave 0 to 255, and the cast keeps its low eight bits.
                    for (int k = 0; k < 3; ++k) want[k] = static_cast<uint8_t>(b[k] + (((s[k] - b[k]) * fade) >> 8));
                    std::vector<uint8_t> expected(static_cast<size_t>(bpp));
                    PutPixelRGB(expected.data(), f, want);
                    ASSERT_EQ(std::vector<uint8_t>(dst.begin() + static_cast<ptrdiff_t>(at),
                                                   dst.begin() + static_cast<ptrdiff_t>(at) + bpp),
                              expected)
                        << FormatName(f) << " angle " << angle << " at " << x << "," << y;
                }
        }
    EXPECT_EQ(400 * 255 / 720, 141);
}

TEST(SwirlPixels, TheAlphaModeFadesThroughTheSourceAlpha) {
    const int32_t w = 16, h = 10;
    for (int fadeOut : {0, 1}) {
        CoordPicture src(3, w, h, 0);
        auto dst = RandomBytes(src.bytes.size());
        const auto before = dst;
        auto srcAlpha = RandomPlane(static_cast<size_t>(w) * h);
        srcAlpha[0] = 255;
        auto dstAlpha = RandomBytes(srcAlpha.size());
        auto dstMask = RandomMask(static_cast<size_t>(w / 8) * h);
        const auto maskBefore = dstMask;
        SwirlCase c(dst.data(), w, h, w, PIXFMT_RGB24);
        c.p.src = src.bytes.data();
        c.p.fadeOut = fadeOut;
        c.p.srcAlpha = srcAlpha.data();
        c.p.srcAlphaBytesPerRow = c.p.dstAlphaBytesPerRow = w;
        c.p.dstAlpha = dstAlpha.data();
        c.p.dstMask = dstMask.data();
        c.p.dstMaskBytesPerRow = w / 8;
        const int32_t angle = 362;  // fade 128, swirls as 358
        ASSERT_EQ(SwirlPixels24(&c.p, angle), 0);
        EXPECT_EQ(dstMask, maskBefore) << "masks are left alone";
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                int32_t X, Y;
                Model().Point(w, h, angle, x, y, X, Y);
                const size_t i = static_cast<size_t>(y) * w + x;
                const uint32_t a = srcAlpha[static_cast<size_t>(Y) * w + X];
                // Where the source alpha is 0, the destination keeps its colour and just its alpha
                // is cleared.
                if (a == 0) {
                    EXPECT_EQ(dstAlpha[i], 0);
                    EXPECT_EQ(std::memcmp(dst.data() + 3 * i, before.data() + 3 * i, 3), 0);
                    continue;
                }
                // The three bytes, lowest first, number the source pixels from 1 along the rows:
                // 19 means 18 % 16 = 2 and 18 / 16 = 1, the point (2, 1). This can be decoded
                // because the alpha mode copies colours whole and fades the alpha instead.
                const uint32_t index = dst[3 * i] | (dst[3 * i + 1] << 8) | (dst[3 * i + 2] << 16);
                const auto sx = static_cast<int32_t>((index - 1) % w), sy = static_cast<int32_t>((index - 1) / w);
                EXPECT_EQ(sx, X);
                EXPECT_EQ(sy, Y);
                // Fading out takes 255 - 128 = 127 as its factor. Alpha 200 becomes 25600 / 255 =
                // 100 fading in and 25400 / 255 = 99 fading out.
                EXPECT_EQ(dstAlpha[i], a * (fadeOut ? 127u : 128u) / 255);
            }
        // Source alpha 255 at the corner (which stays outside the ellipse).
        EXPECT_EQ(dstAlpha[0], fadeOut ? 127 : 128);
    }
}

// Random sources, backgrounds, planes and angles in every format: every
// path gives the scalar bytes.
TEST(SwirlPixels, PathsAgree) {
    for (int round = 0; round < 40; ++round)
        for (vlPixelFormat f : kAllFormats) {
            const int bpp = BytesPerPixel(f);
            const int32_t w = Rand(1, 70), h = Rand(1, 16), rowLength = w + Rand(0, 5), angle = Rand(-900, 900);
            // Mask rows are padded to an even number of bytes and alpha rows to a multiple of
            // four: 10 pixels take 2 and 12 bytes, 17 pixels take 4 and 20.
            const int32_t maskBpr = ((rowLength + 15) >> 3) & ~1, alphaBpr = (rowLength + 3) & ~3;
            const bool withBack = Rand(0, 1), alphaMode = Rand(0, 3) == 0, withMask = Rand(0, 1),
                       withAlpha = Rand(0, 1), givenSource = Rand(0, 1), givenMask = Rand(0, 1);
            auto src = RandomBytes(static_cast<size_t>(rowLength) * h * bpp), back = RandomBytes(src.size());
            auto srcAlpha = RandomPlane(static_cast<size_t>(alphaBpr) * h);
            auto srcMask = RandomMask(static_cast<size_t>(maskBpr) * h);
            std::vector<uint8_t> all = RandomBytes(src.size());
            const size_t pixelBytes = all.size(), maskBytes = static_cast<size_t>(maskBpr) * h;
            auto planes = RandomMask(maskBytes + static_cast<size_t>(alphaBpr) * h);
            // Pixels, mask and alpha plane share one buffer, in this order, so comparing it covers
            // the three outputs at once.
            all.insert(all.end(), planes.begin(), planes.end());
            SwirlCase c(nullptr, w, h, rowLength, f);
            c.p.fadeOut = Rand(0, 1);
            // Half the 32-bit blends of a given source read pixel pairs,
            // made on each path.
            const bool withPairs = bpp == 4 && withBack && givenSource && Rand(0, 1);
            std::vector<uint32_t> pairs(static_cast<size_t>(w) * h * 2);
            ExpectPathsAgree(all, [&] {
                // The pointers are taken anew on each run, so they stay right even if the buffer's
                // storage changes between paths.
                c.p.dst = all.data();
                c.p.src = givenSource ? src.data() : nullptr;
                c.p.background = withBack ? back.data() : nullptr;
                c.p.srcAlpha = alphaMode ? srcAlpha.data() : nullptr;
                c.p.srcAlphaBytesPerRow = c.p.dstAlphaBytesPerRow = alphaBpr;
                c.p.dstMask = withMask ? all.data() + pixelBytes : nullptr;
                c.p.srcMask = withMask && givenMask ? srcMask.data() : nullptr;
                c.p.srcMaskBytesPerRow = c.p.dstMaskBytesPerRow = maskBpr;
                c.p.dstAlpha = withAlpha ? all.data() + pixelBytes + maskBytes : nullptr;
                if (withPairs) MakePixelPairs(pairs.data(), back.data(), rowLength, src.data(), rowLength, w, h);
                c.p.pairs = withPairs ? pairs.data() : nullptr;
                ASSERT_EQ(Swirl(bpp, &c.p, angle), 0);
            }, FormatName(f));
            // A failed ASSERT inside the lambda leaves just the lambda, so the loops have to be
            // ended here.
            if (HasFailure()) return;
        }
}

// Whole frames, wide and tall, even and odd: the vector rows replace the
// division by the axis scale with a product and the double root with a
// single-precision one, and blend as they work the points out; all of it
// gives the scalar bytes, over a background (from the two pictures or
// from their pixel pairs), copied and in place, and every row goes on to
// the row copy once finished. (Points that land on
// whole numbers, which take the division, are frequent: near the rim the
// turn is 0.)
TEST(SwirlPixels, WholeFramesAgreeOnEveryPath) {
    struct Frame {
        int32_t w, h, angle;
        vlPixelFormat f;
    };
    // The angles lie on both sides of the fold: 719 turns by 1 degree but fades with 254, and -200
    // uses the direct sines.
    for (const Frame& fr : {Frame{1920, 1080, 360, PIXFMT_BGRA32}, Frame{641, 360, 135, PIXFMT_ARGB32},
                            Frame{361, 640, 719, PIXFMT_RGBA32}, Frame{500, 501, 9, PIXFMT_ABGR32},
                            Frame{640, 360, -200, PIXFMT_BGRA32}})
        for (const int way : {0, 1, 2, 3}) {  // over a background, copied, in place, over it from pairs
            const int32_t rowLength = fr.w + 3;
            const size_t bytes = static_cast<size_t>(rowLength) * fr.h * 4;
            const auto src = RandomBytes(bytes), back = RandomBytes(bytes);
            std::vector<uint8_t> dst = RandomBytes(bytes);
            SwirlCase c(nullptr, fr.w, fr.h, rowLength, fr.f);
            // Each row copied on as well (a window's rows), in rows that
            // start off a 32-byte boundary in one way.
            const int32_t copyRow = fr.w + 5;
            std::vector<uint8_t> copy(static_cast<size_t>(copyRow) * fr.h * 4 + 4);
            uint8_t* const copyAt = copy.data() + (way == 1 ? 4 : 0);
            std::vector<uint32_t> pairs(way == 3 ? static_cast<size_t>(fr.w) * fr.h * 2 : 0);
            ExpectPathsAgree(dst, [&] {
                // Refilled before each path, or rows copied by the path before could pass for this
                // one's.
                std::fill(copy.begin(), copy.end(), 0xEE);
                c.p.dst = dst.data();
                c.p.src = way != 2 ? src.data() : nullptr;
                c.p.background = way == 0 || way == 3 ? back.data() : nullptr;
                if (way == 3) MakePixelPairs(pairs.data(), back.data(), rowLength, src.data(), rowLength, fr.w, fr.h);
                c.p.pairs = way == 3 ? pairs.data() : nullptr;
                c.p.rowCopy = copyAt;
                c.p.rowCopyLength = copyRow;
                ASSERT_EQ(SwirlPixels32(&c.p, fr.angle), 0);
                ExpectRowsCopied(dst.data(), rowLength, copyAt, copyRow, fr.w, fr.h, 4);
            }, FormatName(fr.f));
            if (HasFailure()) return;
        }
}

// ---------------------------------------------------------------------------
// SwirlBitmap

struct SwirlSet : CoordSet {
    using CoordSet::CoordSet;
    int Run(int32_t angle, bool planes = true) { return SwirlBitmap(B(), M(planes), A(planes), w, h, angle); }
};

// The sum of the signed turns of the displaced pixels (positive: the
// source point lies counter-clockwise of the pixel as seen on screen).
double Twist(CoordPicture& pic) {
    double sum = 0;
    for (int32_t y = 0; y < pic.height; ++y)
        for (int32_t x = 0; x < pic.width; ++x) {
            int32_t sx, sy;
            pic.Source(x, y, sx, sy);
            const double ax = x - pic.width / 2.0, ay = y - pic.height / 2.0;
            const double bx = sx - pic.width / 2.0, by = sy - pic.height / 2.0;
            // This is the cross product of the two offsets from the centre: an unmoved pixel adds
            // 0, and small turns in opposite directions add opposite signs.
            sum += ax * by - ay * bx;
        }
    return sum;
}

TEST(SwirlBitmap, AnglesAreHeldAndNegativeOnesTwistTheOtherWay) {
    for (int bpp : {2, 3, 4}) {
        SwirlSet a(FormatOfDepth(bpp), 33, 25), b(FormatOfDepth(bpp), 33, 25);
        // The kernel's model folds 1000 to -280, so matching 359 shows that SwirlBitmap limits the
        // angle before the kernel sees it.
        ASSERT_EQ(a.Run(1000, false), 0);
        ASSERT_EQ(b.Run(359, false), 0);
        CoordPicture pa = a.Picture(), pb = b.Picture();
        for (int32_t y = 0; y < 25; ++y)
            for (int32_t x = 0; x < 33; ++x) {
                int32_t ax, ay, bx, by;
                pa.Source(x, y, ax, ay);
                pb.Source(x, y, bx, by);
                ASSERT_TRUE(ax == bx && ay == by) << "1000 swirls as 359, at " << x << "," << y;
            }
        SwirlSet left(FormatOfDepth(bpp), 33, 25), right(FormatOfDepth(bpp), 33, 25);
        const auto before = left.bitmap.pixels;
        ASSERT_EQ(left.Run(-30, false), 0);
        ASSERT_EQ(right.Run(30, false), 0);
        CoordPicture l = left.Picture(), r = right.Picture();
        ExpectSwirledAsModelled(l, before, -30, "-30");
        // The product is negative just when the two sums have opposite signs; a swirl that moved
        // nothing would give 0 and fail.
        EXPECT_LT(Twist(l) * Twist(r), 0) << bpp << " bytes per pixel";
        EXPECT_NE(Twist(l), 0);
    }
}

TEST(SwirlBitmap, MaskAndAlphaFollowThePixels) {
    for (int bpp : {2, 3, 4}) {
        SwirlSet s(FormatOfDepth(bpp), 30, 21);
        const auto mask = s.mask.memory, alpha = s.alpha.memory;
        ASSERT_EQ(s.Run(200), 0);
        EXPECT_GT(s.ExpectPlanesFollowThePixels(mask, alpha), 200);
    }
}

TEST(SwirlBitmap, FailuresLeaveTheSetAsItWas) {
    for (int planes : {0, 1}) {
        SwirlSet s(PIXFMT_RGB15PC, 19, 13);
        // SwirlBitmap has to hold its memory before it changes a byte, or a late failure would
        // leave a half-swirled set.
        const int n = ExpectFailuresLeaveAlone(s.platform, {&s.bitmap.pixels, &s.mask.memory, &s.alpha.memory},
                                               [&] { return s.Run(120, planes); }, "SwirlBitmap");
        // The two tables, then the snapshots of the pixels, mask and alpha.
        EXPECT_EQ(n, planes ? 5 : 3);
    }
}

}  // namespace
