// The drawing helpers: speeds into steps and frame counts, FXBlit's flags
// on small planes, FXRectFill in plain mode and FXCopyDisplayRegion at the
// picture's edge.

#include "fx_fixture.h"

namespace {

// Checks the two pure helpers with no display. FXSpeedToStep turns a speed into pixels a frame,
// and FXFrameCount turns a distance and a step into the number of frames.
TEST(FXSteps, SpeedsAndFrameCounts) {
    struct Step {
        // want is the step in pixels for moving over distance at this speed.
        int32_t speed, distance, want;
    };
    // Positive speeds are the step itself. Speeds -1, -2 and -3 divide the distance by 70, 30 and
    // 200: 700 gives 10, 23 and 3, rounded down. A result of 0, as in 50 / 70, is raised to 1, and
    // speed 0 and the negatives below -3 give 1 too, so a step can always make headway.
    for (const Step& c : {Step{-1, 50, 1}, Step{5, 50, 5}, Step{0, 50, 1}, Step{-4, 50, 1}, Step{-9, 50, 1},
                          Step{-1, 700, 10}, Step{-2, 700, 23}, Step{-3, 700, 3}}) {
        EXPECT_EQ(FXSpeedToStep(c.speed, c.distance, 70, 30, 200), c.want) << c.speed << ", " << c.distance;
    }
    struct Count {
        int32_t distance, step, noClosing, want;
    };
    // The count is the distance over the step, rounded up, plus a closing frame unless noClosing
    // is set: 640 / 70 gives 10 + 1 = 11, while 641 with noClosing gives 10. A distance of 0 or
    // less still takes one frame. A step of 0 or less counts as 1, so there is no division by
    // zero.
    for (const Count& c : {Count{0, 7, 0, 1}, Count{-5, 7, 0, 1}, Count{700, 70, 1, 10}, Count{700, 70, 0, 11},
                           Count{640, 70, 0, 11}, Count{641, 70, 1, 10}, Count{10, 0, 1, 10}, Count{10, -3, 0, 11}}) {
        EXPECT_EQ(FXFrameCount(c.distance, c.step, c.noClosing), c.want)
            << c.distance << ", " << c.step << ", " << c.noClosing;
    }
}

class FXBlitTest : public FXTest {
protected:
    static constexpr int32_t W = 8, H = 4;
    // Row 1 of a plane as text: mask bits "1"/"0", alpha bytes as numbers.
    static std::string MaskRow(vlPlane* p, int32_t y) {
        std::string s;
        for (int32_t x = 0; x < W; x++) s += Bit(p, x, y) ? '1' : '0';
        return s;
    }
    // An alpha plane holds one byte a pixel, and rows lie bytesPerRow apart, which may be more
    // than W.
    static std::vector<int> AlphaRow(vlPlane* p, int32_t y) {
        std::vector<int> v;
        for (int32_t x = 0; x < W; x++) v.push_back(p->memory[size_t(y) * size_t(p->bytesPerRow) + size_t(x)]);
        return v;
    }
};

// Each case copies or fills the same 4 x 2 rectangle on new destination planes, then compares row
// 1 of the mask or alpha, the pixels and the progress record.
TEST_F(FXBlitTest, FlagsOnSmallPlanes) {
    Scene(20, 20);
    // The source: distinct pixels, a mask of its even columns, alpha 30 x.
    vlBitMap* src = PatternBitmap(W, H);
    vlPlane* srcMask = Mask(W, H, false);
    vlPlane* srcAlpha = Alpha(W, H, 0);
    for (int32_t y = 0; y < H; y++) {
        for (int32_t x = 0; x < W; x++) {
            SetBit(srcMask, x, y, x % 2 == 0);
            // The largest value is 30 * 7 = 210, so the cast to a byte loses nothing. Column 0 has
            // alpha 0, which the merging and the blending cases need.
            srcAlpha->memory[size_t(y) * size_t(srcAlpha->bytesPerRow) + size_t(x)] = uint8_t(30 * x);
        }
    }
    enum Planes { kNone, kMask, kAlpha };
    struct Case {
        const char* what;
        Planes source, destination;
        uint32_t flags;
        int32_t sx;
        const char* mask;    // destination mask row 1 (kMask)
        std::vector<int> alpha;  // destination alpha row 1 (kAlpha)
        std::vector<int> pixels;  // row 1: the source column copied there, -1 unchanged, -2 blended
        const char* extra;   // the progress mask row 1, or the progress alpha as "0"/"1" (0 / 255)
    };
    // Destination columns 2 to 5 take source columns 0 to 3, so only the middle four characters of
    // a row may change. The destination mask starts as 01010101 and the source gives 1010: copying
    // makes 01 1010 01, adding makes 01 1111 01.
    const Case cases[] = {
        {"mask copied", kMask, kMask, 0, 0, "01101001", {}, {-1, -1, 0, 1, 2, 3, -1, -1}, "00111100"},
        {"mask added", kMask, kMask, FXB_ADD, 0, "01111101", {}, {-1, -1, 0, 1, 2, 3, -1, -1}, "00111100"},
        {"through the mask", kMask, kMask, FXB_THROUGH, 0, "01101001", {}, {-1, -1, 0, -1, 2, -1, -1, -1}, "00111100"},
        {"no progress", kMask, kMask, FXB_NOPROGRESS, 0, "01101001", {}, {-1, -1, 0, 1, 2, 3, -1, -1}, "00000000"},
        {"opaque source sets the mask", kNone, kMask, 0, 0, "01111101", {}, {-1, -1, 0, 1, 2, 3, -1, -1}, "00000000"},
        {"alpha copied", kAlpha, kAlpha, 0, 0, "", {255, 255, 0, 30, 60, 90, 255, 255}, {-1, -1, 0, 1, 2, 3, -1, -1}, "00111100"},
        {"alpha merged where not 0", kAlpha, kAlpha, FXB_ADD, 0, "", {255, 255, 255, 30, 60, 90, 255, 255},
         {-1, -1, 0, 1, 2, 3, -1, -1}, "00111100"},
        {"through the alpha", kAlpha, kAlpha, FXB_THROUGH, 0, "", {255, 255, 0, 30, 60, 90, 255, 255},
         {-1, -1, -1, -2, -2, -2, -1, -1}, "00111100"},
        {"fill clears the mask", kMask, kMask, FXB_FILL, 0, "01000001", {}, {-1, -1, -1, -1, -1, -1, -1, -1}, "00000000"},
        {"fill sets the mask", kMask, kMask, FXB_FILL | FXB_OPAQUE, 0, "01111101", {}, {-1, -1, -1, -1, -1, -1, -1, -1},
         "00111100"},
        {"fill clears the alpha", kAlpha, kAlpha, FXB_FILL, 0, "", {255, 255, 0, 0, 0, 0, 255, 255},
         {-1, -1, -1, -1, -1, -1, -1, -1}, "00000000"},
        {"negative source corner", kMask, kMask, 0, -1, "01010101", {}, {-1, -1, -1, -1, -1, -1, -1, -1}, "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bitmap for each case keeps one case's drawing out of the next; 0x123456 marks the
        // pixels left alone.
        vlBitMap* dst = Bitmap(W, H, 0x123456);
        // The destination mask: its odd columns.
        vlPlane* dstMask = c.destination == kMask ? Mask(W, H, false) : nullptr;
        for (int32_t y = 0; dstMask != nullptr && y < H; y++)
            for (int32_t x = 0; x < W; x++) SetBit(dstMask, x, y, x % 2 == 1);
        vlPlane* dstAlpha = c.destination == kAlpha ? Alpha(W, H, 255) : nullptr;
        // Zeroed, so the progress plane that a case does not set stays null, and the checks below
        // can tell which one is in use.
        vlFXContext fx{};
        fx.vm = vm;
        // The progress record starts empty.
        if (c.destination == kMask) fx.extraMask = Mask(W, H, false);
        if (c.destination == kAlpha) fx.extraAlpha = Alpha(W, H, 0);
        // The corner in the source is (sx, 1) and in the destination (2, 1), so row 1 is the first
        // row drawn. A case with kNone passes neither source plane and counts as opaque.
        FXBlit(src, c.sx, 1, dst, dstMask, dstAlpha, 2, 1, 4, 2, W, H, W, H,
               c.source == kMask ? srcMask : nullptr, c.source == kAlpha ? srcAlpha : nullptr, &fx, c.flags);
        if (dstMask != nullptr) {
            EXPECT_EQ(MaskRow(dstMask, 1), c.mask);
            // Row 0 lies outside the rectangle.
            EXPECT_EQ(MaskRow(dstMask, 0), "01010101");
        }
        if (dstAlpha != nullptr) {
            EXPECT_EQ(AlphaRow(dstAlpha, 1), c.alpha);
        }
        for (int32_t x = 0; x < W; x++) {
            const uint32_t got = Pixel(dst, x, 1);
            const int want = c.pixels[size_t(x)];
            if (want == -1) {
                EXPECT_EQ(got, 0x123456u) << x;
            } else if (want == -2) {
                // A blended pixel is only required to be neither the old colour nor the source's,
                // so the test does not depend on the rounding of the blend.
                EXPECT_NE(got, 0x123456u) << x;
                EXPECT_NE(got, Pattern(x - 2, 1)) << x;
            } else {
                EXPECT_EQ(got, Pattern(want, 1)) << x;
            }
        }
        std::string extra;
        if (fx.extraMask != nullptr) extra = MaskRow(fx.extraMask, 1);
        // At most one of the two records exists, so extra is filled from one of them alone. Alpha
        // 255 reads as 1 and every other value as 0.
        for (int v : fx.extraAlpha != nullptr ? AlphaRow(fx.extraAlpha, 1) : std::vector<int>{})
            extra += v == 255 ? '1' : '0';
        EXPECT_EQ(extra, c.extra);
    }
}

TEST_F(FXTest, RectFillInPlainModeFillsTheWindowOnly) {
    vlDisplay* d = Scene(30, 20);
    vlFXContext fx{};
    fx.vm = vm;
    // The rectangle covers columns 4 to 8 and rows 3 to 4, so (8, 4) is its last pixel and (9, 4)
    // the first one outside.
    FXRectFill(&fx, 4, 3, 5, 2, 0x00FF00, 0);
    EXPECT_EQ(WindowPixel(d, 4, 3), 0x00FF00u);
    EXPECT_EQ(WindowPixel(d, 8, 4), 0x00FF00u);
    EXPECT_EQ(WindowPixel(d, 9, 4), Colour(1, 9, 4) & 0xFFFFFFu);
    // The fill goes to the window alone: the background copy must still hold the picture's own
    // colour.
    EXPECT_EQ(Pixel(d->backgroundCopy, 4, 3), Colour(1, 4, 3) & 0xFFFFFFu);
}

TEST_F(FXTest, CopyDisplayRegionLeftOfTheBGPicLeavesTheFirstColumns) {
    Scene(30, 20);
    vlFXContext fx{};
    fx.vm = vm;
    vlBitMap* dst = Bitmap(10, 6, 0xABCDEF);
    ASSERT_EQ(FXCopyDisplayRegion(&fx, dst, -3, 2, 10, 6), 0);
    for (int32_t x = 0; x < 10; x++) {
        // Region column -3 falls on destination column 0, so columns 0 to 2 keep their fill and
        // column 3 takes picture column 0. Row 0 comes from picture row 2.
        EXPECT_EQ(Pixel(dst, x, 0), x < 3 ? 0xABCDEFu : Colour(1, x - 3, 2) & 0xFFFFFFu) << x;
    }
    // A failed allocation is the effect's error.
    AllocMemoryFailsForTesting.store([](size_t) { return true; });
    const int err = FXCopyDisplayRegion(&fx, dst, 0, 0, 10, 6);
    // The hook is taken out before the result is checked; left in place, it would go on failing
    // allocations after this test.
    AllocMemoryFailsForTesting.store(nullptr);
    EXPECT_EQ(err, ERR_MEM);
}

}  // namespace
