// The central blit: the stand-by output, clipping, shaped regions, the
// destination choice, the mirror of scaled displays, the output planes in
// every mask mode, the allocation-free common path; the background restore
// and BeginRefresh/EndRefresh.

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "display/planeops.h"
#include "graphics_fixture.h"

// Under AddressSanitizer every allocation of the process can be counted
// through its malloc hooks (the runtime's own interface).
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
// Left undefined without AddressSanitizer; the preprocessor then takes the name as 0 in the later
// #if, and the allocation test drops out.
#define VL_COUNT_ALLOCATIONS 1
#endif

namespace {

using vltest::Table;

// Navy fills the displays and 0 the plain bitmaps, so an untouched pixel differs from a drawn one
// in both places.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kNavy = 0x000080;

TEST_F(GraphicsTest, SafeBltCases) {
    struct Case {
        const char* name;
        int32_t sx, sy, dx, dy, w, h;
        uint32_t flags;
        bool clip;
        bool current;
        // Expected: the destination's pixel at (x, y) is the source's at
        // (x + shift, y + shiftY), or untouched (black).
        std::vector<std::tuple<int, int, bool>> copied;  // x, y, copied?
        // Source position minus destination position: a blit from (0, 0) to (1, 1) has shift -1,
        // so pixel (3, 3) must hold the source's (2, 2). A blit to (-2, -1) has shifts 2 and 1, so
        // (1, 2) holds the source's (3, 3).
        int32_t shiftX, shiftY;
        std::string message;
    };
    const Case cases[] = {
        {"raw blit without a current display", 0, 0, 1, 1, 3, 3, BLIT_RAW | BLIT_NOCLIP, false, false,
         {{1, 1, true}, {3, 3, true}, {4, 4, false}, {0, 0, false}}, -1, -1, ""},
        {"no display without BLIT_RAW", 0, 0, 1, 1, 3, 3, BLIT_NOCLIP, false, false,
         {{1, 1, false}}, 0, 0, "ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n"},
        {"left of the clip region: the source offset grows", 0, 0, 0, 0, 8, 8, 0, true, true,
         {{1, 1, false}, {2, 1, true}, {5, 4, true}, {6, 1, false}, {2, 5, false}}, 0, 0, ""},
        {"wholly outside the clip region", 0, 0, 6, 5, 2, 2, 0, true, true, {{6, 5, false}, {7, 6, false}}, 0, 0, ""},
        {"negative source position", -1, 0, 2, 2, 3, 3, BLIT_NOCLIP, false, true, {{2, 2, false}, {3, 3, false}}, 0,
         0, ""},
        {"negative destination moves the source", 0, 0, -2, -1, 4, 4, BLIT_NOCLIP, false, true,
         {{0, 0, true}, {1, 2, true}, {2, 0, false}}, 2, 1, ""},
    };
    // The error text has to go to standard output, where each case captures it; cases that expect
    // no message compare with an empty string.
    SetOutputTarget("@stdout");
    vlDisplay* d = OpenCurrent(16, 8, kNavy);
    vlBitMap* src = PatternBitmap(8, 8);
    vlClipRegion clip{};
    // The region covers columns 2 to 5 and rows 1 to 4: (5, 4) is its last pixel, (6, 1) and (2,
    // 5) lie just outside.
    clip.x = 2;
    clip.y = 1;
    clip.width = 4;
    clip.height = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vlBitMap* dst = Bitmap(8, 8, 0);
        // Selected anew for each case, because a case without a current display leaves the pointer
        // null for the next one.
        SetCurrentDisplay(vm, d, 1);
        if (!c.current) CurrentDisplay = nullptr;
        testing::internal::CaptureStdout();
        SafeBlt(vm, src, c.sx, c.sy, dst, c.dx, c.dy, c.w, c.h, 8, 8, 8, 8, c.flags, nullptr, nullptr,
                c.clip ? &clip : nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        // A blit made without a current display must not select one on its way.
        if (!c.current) {
            EXPECT_EQ(CurrentDisplay, nullptr);
        }
        // Where the source position is negative, even (3, 3) is expected black: the blit is
        // dropped as a whole and not cut to the part that exists.
        for (auto [x, y, copied] : c.copied) {
            EXPECT_EQ(Pixel(dst, x, y), copied ? Pattern(x + c.shiftX, y + c.shiftY) : 0u) << x << "," << y;
        }
    }
}

TEST_F(GraphicsTest, AClipRegionBeyondTheBitmapStaysInside) {
    OpenCurrent(16, 8, kNavy);
    vlBitMap* src = Bitmap(16, 16, kRed);
    vlBitMap* dst = Bitmap(4, 4, 0);
    vlClipRegion clip{};
    clip.width = 100;
    clip.height = 100;
    // dstW/dstH claim more than the bitmap has; the region reaches further.
    vlPlane* outMask = Mask(4, 4, false);
    // With an output mask attached, the blit sets bits as well as pixels, so both writes have to
    // stop at the 4 x 4 bounds. The checks at (3, 3) show that the last pixel inside is still
    // reached.
    CurrentDisplay->outputMask = outMask;
    SafeBlt(vm, src, 0, 0, dst, 0, 0, 16, 16, 16, 16, 16, 16, 0, nullptr, nullptr, &clip);
    // Detached again so that the display does not go on pointing to a plane made for this test.
    CurrentDisplay->outputMask = nullptr;
    EXPECT_EQ(Pixel(dst, 3, 3), kRed);
    EXPECT_TRUE(Bit(outMask, 3, 3));
}

TEST_F(GraphicsTest, AMaskedSourceToTheWindowChangesNothing) {
    vlDisplay* d = OpenCurrent(16, 8, kNavy);
    vlBitMap* src = Bitmap(4, 4, kRed);
    // A null destination leaves the choice to SafeBlt. Without a background flag it would be the
    // window, but a source with a mask draws nothing there, nor in the background copy.
    SafeBlt(vm, src, 0, 0, nullptr, 2, 2, 4, 4, 4, 4, 16, 8, 0, Mask(4, 4, true), nullptr, nullptr);
    EXPECT_EQ(WindowPixel(d, 3, 3), kNavy);
    EXPECT_EQ(Pixel(d->backgroundCopy, 3, 3), kNavy);
    // A plain source goes to the window, not into the background copy.
    SafeBlt(vm, src, 0, 0, nullptr, 2, 2, 4, 4, 4, 4, 16, 8, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(WindowPixel(d, 3, 3), kRed);
    EXPECT_EQ(Pixel(d->backgroundCopy, 3, 3), kNavy);
}

TEST_F(GraphicsTest, BackgroundDestinations) {
    int32_t number = 1;
    for (uint32_t flags : {BLIT_BACKGROUND, BLIT_FORCEBACKGROUND, BLIT_BACKGROUND | BLIT_NOSHOW}) {
        SCOPED_TRACE(flags);
        // Each round opens its display under a new number, so no round sees the pixels of an
        // earlier one.
        vlDisplay* d = OpenCurrent(16, 8, kNavy, {}, number++);
        vlBitMap* src = Bitmap(4, 4, kRed);
        SafeBlt(vm, src, 0, 0, nullptr, 2, 2, 4, 4, 4, 4, 16, 8, flags, nullptr, nullptr, nullptr);
        EXPECT_EQ(Pixel(d->backgroundCopy, 3, 3), kRed);
        // BLIT_NOSHOW holds back only the window; the background copy is written under all three
        // flag sets.
        EXPECT_EQ(WindowPixel(d, 3, 3), flags & BLIT_NOSHOW ? kNavy : kRed);
    }
}

// A source of one colour through a plane, blitted without its image: the
// same pixels on the background copy and the window as SafeBlt gives an
// image of the colour, wherever the rectangle lies; on every other road it
// declines and draws nothing.
TEST_F(GraphicsTest, AColourThroughAPlaneAsAnImageOfIt) {
    // A side of 17 is no multiple of 4, 8 or 16, so a loop that takes pixels in such groups has
    // one left over in each row.
    constexpr int32_t kW = 40, kH = 30, kSide = 17;
    vlDisplay* d = OpenCurrent(kW, kH, kNavy);
    vlPlane* plane = Alpha(kSide, kSide, 0);
    for (int32_t y = 0; y < kSide; y++) {
        // The weights are spread over the byte range and wrap at 256: (1, 0) gets 37, (0, 1) gets
        // 91, and (7, 0) gets 259 - 256 = 3.
        for (int32_t x = 0; x < kSide; x++) plane->memory[y * plane->bytesPerRow + x] = uint8_t((x * 37 + y * 91) % 256);
    }
    for (int32_t y = 0; y < 3; y++) plane->memory[y * plane->bytesPerRow + 4] = 255;  // whole and empty weights too
    vlBitMap* background = PatternBitmap(kW, kH);
    const uint32_t colour = 0xC08040;
    vlBitMap* image = Bitmap(kSide, kSide, colour);
    // The whole picture, background copy and window.
    const auto picture = [&] {
        // Both surfaces go into one list, the background copy's pixel before the window's, giving
        // 40 * 30 * 2 = 2400 values; a difference on either side makes two pictures unequal.
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < kH; y++) {
            for (int32_t x = 0; x < kW; x++) {
                out.push_back(Pixel(d->backgroundCopy, x, y));
                out.push_back(WindowPixel(d, x, y));
            }
        }
        return out;
    };
    const auto reset = [&] {
        // Blending depends on what lies beneath, so each road must start from the same pattern in
        // the background copy and the window.
        SafeBlt(vm, background, 0, 0, nullptr, 0, 0, kW, kH, kW, kH, kW, kH, BLIT_BACKGROUND, nullptr, nullptr,
                nullptr);
    };
    // One rectangle lies inside. (-5, -6) keeps 12 x 11 pixels after the cut and (30, 20) keeps 10
    // x 10. (-20, 0) ends left of column 0 and (50, 5) starts beyond column 39, so these two draw
    // nothing and still return true.
    for (const auto& [x, y] : std::vector<std::pair<int32_t, int32_t>>{{3, 4}, {-5, -6}, {30, 20}, {-20, 0}, {50, 5}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        reset();
        SafeBlt(vm, image, 0, 0, nullptr, x, y, kSide, kSide, kSide, kSide, kW, kH, BLIT_BACKGROUND | BLIT_REDRAWLAYERS,
                nullptr, plane, nullptr);
        const std::vector<uint32_t> want = picture();
        reset();
        // The bits above the 24-bit colour are set on purpose: the result must equal that of the
        // image, which was filled without them.
        EXPECT_TRUE(SafeBltColour(vm, colour | 0x7F000000u, plane, x, y, kSide, kSide, kW, kH));
        EXPECT_EQ(picture(), want);
        // Leaving the plane clean (the rows straight on to the window):
        // the same pixels, and every byte of the plane's rows zero after.
        vlPlane* used = CopyAlphaBitMap(plane, kSide, kSide);
        reset();
        // This call empties the plane it is given, so it gets a copy; the original is needed for
        // the next rectangles.
        EXPECT_TRUE(SafeBltColour(vm, colour, used, x, y, kSide, kSide, kW, kH, true));
        EXPECT_EQ(picture(), want);
        // The whole plane must be zero even where the rectangle was cut or lay wholly outside, not
        // only the part that was drawn.
        for (int32_t row = 0; row < kSide; row++) {
            const uint8_t* bytes = used->memory + row * used->bytesPerRow;
            EXPECT_EQ(std::count(bytes, bytes + kSide, 0), kSide) << "row " << row;
        }
        FreeAlphaBitMap(used);
    }
    // While refresh is suspended the window keeps its pixels on both roads.
    d->refreshSuspended = 1;
    // With refresh suspended this renews the background copy only; the window keeps the picture it
    // had after the last rectangle.
    reset();
    SafeBlt(vm, image, 0, 0, nullptr, 3, 4, kSide, kSide, kSide, kSide, kW, kH, BLIT_BACKGROUND | BLIT_REDRAWLAYERS,
            nullptr, plane, nullptr);
    const std::vector<uint32_t> suspended = picture();
    reset();
    vlPlane* used = CopyAlphaBitMap(plane, kSide, kSide);
    EXPECT_TRUE(SafeBltColour(vm, colour, used, 3, 4, kSide, kSide, kW, kH, true));
    FreeAlphaBitMap(used);
    EXPECT_EQ(picture(), suspended);
    // Lifted before the next part, whose reset must reach the window again.
    d->refreshSuspended = 0;
    // Every other road declines, with nothing drawn.
    vlClipRegion clip{};
    clip.width = kW;
    clip.height = kH;
    const struct {
        const char* name;
        // Each road is switched on alone and off again before the next, so a refusal can be put
        // down to that one state.
        std::function<void(bool)> set;  // on, or back off
    } roads[] = {
        {"layers", [&](bool on) { d->layersOn = on; }},
        {"double buffering", [&](bool on) { d->doubleBuffer = on; }},
        {"a clip region", [&](bool on) { CurrentBGPic->clipRegion = on ? &clip : nullptr; }},
        {"a selected brush", [&](bool on) { d->outputKind = on ? VL_OUTPUT_BRUSH : VL_OUTPUT_DISPLAY; }},
    };
    reset();
    const std::vector<uint32_t> before = picture();
    // The plane is recorded too: a declined call must not empty it although cleaning is asked for,
    // so that a caller can still blit the same plane another way.
    const std::vector<uint8_t> planeBefore(plane->memory, plane->memory + plane->bytesPerRow * kSide);
    for (const auto& r : roads) {
        r.set(true);
        EXPECT_FALSE(SafeBltColour(vm, colour, plane, 3, 4, kSide, kSide, kW, kH, true)) << r.name;
        r.set(false);
        EXPECT_EQ(picture(), before) << r.name;
        EXPECT_TRUE(std::equal(planeBefore.begin(), planeBefore.end(), plane->memory)) << r.name;
    }
}

TEST_F(GraphicsTest, AScaledDisplayMirrorsIntoTheBackBuffer) {
    vlDisplay* d = OpenCurrent(4, 2, kNavy, {{"scalemode", 1}, {"scalewidth", "200%"}, {"scaleheight", 8}});
    ASSERT_TRUE(d->autoScale);
    vlBitMap* src = Bitmap(2, 1, kRed);
    // The 2 x 1 source fills columns 2 and 3 of row 1 in picture coordinates. The back buffer
    // takes the same unscaled position, and scaling comes in only when it is shown in the window.
    SafeBlt(vm, src, 0, 0, nullptr, 2, 1, 2, 1, 2, 1, 4, 2, BLIT_BACKGROUND, nullptr, nullptr, nullptr);
    EXPECT_EQ(Pixel(d->backgroundCopy, 3, 1), kRed);
    EXPECT_EQ(Pixel(d->backBuffer, 3, 1), kRed);
    EXPECT_EQ(Pixel(d->backBuffer, 1, 1), kNavy);
    // The whole back buffer is shown at the scale size (8 x 8).
    EXPECT_EQ(WindowPixel(d, 7, 7), kRed);
    // The picture is stretched by 2 across and by 4 down, so window pixel (7, 7) shows picture
    // pixel (3, 1), and (0, 0) shows (0, 0).
    EXPECT_EQ(WindowPixel(d, 0, 0), kNavy);
    // A raw blit leaves the back buffer alone.
    vlBitMap* blue = Bitmap(1, 1, kBlue);
    SafeBlt(vm, blue, 0, 0, d->backgroundCopy, 0, 0, 1, 1, 1, 1, 4, 2, BLIT_RAW, nullptr, nullptr, nullptr);
    EXPECT_EQ(Pixel(d->backgroundCopy, 0, 0), kBlue);
    EXPECT_EQ(Pixel(d->backBuffer, 0, 0), kNavy);
}

TEST_F(GraphicsTest, ShapedRegionsMergeIntoMaskAndAlpha) {
    OpenCurrent(64, 8, kNavy);
    // A shape whose bits are set in every other column.
    vlClipRegion clip{};
    clip.width = 40;
    clip.height = 4;
    clip.shape = Mask(40, 4, false);
    // The region carries its own row length for the shape, which has to match the plane it points
    // to.
    clip.shapeBytesPerRow = clip.shape->bytesPerRow;
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 40; x += 2) SetBit(clip.shape, x, y, true);
    }
    struct Case {
        const char* name;
        bool mask, alpha;
    } const cases[] = {{"no planes", false, false}, {"mask", true, false}, {"alpha", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 40 pixels wide: wider than the 16 bits a missing mask's rows would
        // otherwise be taken to have.
        vlBitMap* src = Bitmap(40, 4, kRed);
        vlPlane* mask = c.mask ? Mask(40, 4, true) : nullptr;
        // Column 36 is even and so open in the shape. Only the mask closes it at (36, 2), which
        // shows that the two are combined and neither replaces the other.
        if (mask != nullptr) SetBit(mask, 36, 2, false);
        vlPlane* alpha = c.alpha ? Alpha(40, 4, 255) : nullptr;
        vlBitMap* dst = Bitmap(40, 4, 0);
        // Even columns are drawn and odd ones are not in all three cases, so the shape also has to
        // work where the source brings no plane of its own.
        SafeBlt(vm, src, 0, 0, dst, 0, 0, 40, 4, 40, 4, 40, 4, 0, mask, alpha, &clip);
        EXPECT_EQ(Pixel(dst, 0, 0), kRed);
        EXPECT_EQ(Pixel(dst, 1, 0), 0u);
        EXPECT_EQ(Pixel(dst, 34, 3), kRed);
        EXPECT_EQ(Pixel(dst, 35, 3), 0u);
        EXPECT_EQ(Pixel(dst, 36, 2), c.mask ? 0u : kRed);
    }
    // Merging the shape into an alpha plane takes one byte for each pixel, 40 * 4 = 160, and the
    // buffer keeps that size after the blit.
    EXPECT_GE(MergeBufferCapacity(), size_t(40 * 4));
}

TEST_F(GraphicsTest, OutputPlanesInEveryMaskMode) {
    vlDisplay* d = OpenCurrent(16, 8, kNavy);
    vlBitMap* src = Bitmap(4, 4, kRed);
    // A source mask with its left half set.
    vlPlane* half = Mask(4, 4, false);
    // The comma joins both calls into the loop's single statement, so columns 0 and 1 are set in
    // each row and columns 2 and 3 stay clear.
    for (int y = 0; y < 4; y++) SetBit(half, 0, y, true), SetBit(half, 1, y, true);
    struct Case {
        int32_t mode;
        bool withMask;
        bool before;
        // Without a source mask the whole rectangle counts as set, so MASKXOR on set bits clears
        // both columns. With the half mask it clears column 1 and leaves column 3 set.
        bool left, right;  // the target bits at columns 1 and 3 afterwards
    } const cases[] = {
        {MASKVISIBLE, false, false, true, true},      {MASKINVISIBLE, false, true, false, false},
        {MASKVANILLACOPY, false, false, true, true},  {MASKXOR, false, true, false, false},
        {MASKAND, false, true, true, true},           {MASKAND, false, false, false, false},
        {MASKOR, false, false, true, true},           {MASKVISIBLE, true, false, true, false},
        {MASKINVISIBLE, true, true, false, true},     {MASKVANILLACOPY, true, true, true, false},
        {MASKXOR, true, true, false, true},           {MASKAND, true, true, true, false},
    };
    d->outputKind = VL_OUTPUT_MASK;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.withMask ? " with mask" : ""));
        // A new target for each case, filled with its starting value, because several modes depend
        // on the bits already there.
        d->outputMask = Mask(16, 8, c.before);
        MaskMode = c.mode;
        SafeBlt(vm, src, 0, 0, nullptr, 0, 0, 4, 4, 4, 4, 16, 8, 0, c.withMask ? half : nullptr, nullptr, nullptr);
        EXPECT_EQ(Bit(d->outputMask, 1, 1), c.left);
        EXPECT_EQ(Bit(d->outputMask, 3, 1), c.right);
        EXPECT_EQ(Bit(d->outputMask, 5, 1), c.before);  // outside the rectangle
    }
    // Drawing into a selected mask never reaches the window.
    EXPECT_EQ(WindowPixel(d, 1, 1), kNavy);
    d->outputMask = nullptr;
    d->outputKind = VL_OUTPUT_DISPLAY;
}

TEST_F(GraphicsTest, OutputAlphaWithTheAlphaIntensity) {
    vlDisplay* d = OpenCurrent(16, 8, kNavy);
    vlBitMap* src = Bitmap(4, 1, kRed);
    // The source alpha becomes 0, 200, 255, 0, while the target starts as 9 throughout. A 9 in the
    // result therefore means untouched, and a 0 means that the source's zero was copied.
    vlPlane* alpha = Alpha(4, 1, 0);
    alpha->memory[1] = 200;
    alpha->memory[2] = 255;
    struct Case {
        int32_t intensity;
        bool withAlpha;
        uint8_t expect[4];
    } const cases[] = {
        {64, true, {9, 64, 64, 9}},        // merge mode 6 where the source is not 0
        {VANILLACOPY, true, {0, 200, 255, 0}},  // the source's own alpha, copied
        {64, false, {64, 64, 64, 64}},     // a plain rectangle: the intensity
        {VANILLACOPY, false, {255, 255, 255, 255}},
    };
    d->outputKind = VL_OUTPUT_ALPHA;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << (c.withAlpha ? " with alpha" : ""));
        d->outputAlpha = Alpha(16, 8, 9);
        AlphaIntensity = c.intensity;
        SafeBlt(vm, src, 0, 0, nullptr, 0, 0, 4, 1, 4, 1, 16, 8, 0, nullptr, c.withAlpha ? alpha : nullptr, nullptr);
        // Row 0 starts at the beginning of the plane, so x serves directly as the byte index;
        // index 4 is the first byte right of the rectangle.
        for (int x = 0; x < 4; x++) EXPECT_EQ(d->outputAlpha->memory[x], c.expect[x]) << x;
        EXPECT_EQ(d->outputAlpha->memory[4], 9);
    }
    d->outputAlpha = nullptr;
    d->outputKind = VL_OUTPUT_DISPLAY;
}

TEST_F(GraphicsTest, ASelectedBrushWithAlphaTakesPixelsByComboMode) {
    vlDisplay* d = OpenCurrent(16, 8, kNavy);
    vlBitMap* src = Bitmap(2, 1, kRed);
    vlPlane* alpha = Alpha(2, 1, 0);
    // The left pixel has alpha 0 and the right one 10, so only the left pixel can tell the two
    // combo modes apart.
    alpha->memory[1] = 10;
    d->outputKind = VL_OUTPUT_BRUSH;
    for (int32_t combo : {0, 1}) {
        SCOPED_TRACE(combo);
        vlBitMap* brush = Bitmap(2, 1, kBlue);
        d->outputBitmap = brush;
        d->outputAlpha = Alpha(2, 1, 0);
        OutputComboMode = combo;
        SafeBlt(vm, src, 0, 0, brush, 0, 0, 2, 1, 2, 1, 2, 1, 0, nullptr, alpha, nullptr);
        // Mode 0 takes the source pixel even where its alpha is 0; mode 1 leaves the brush's blue
        // there.
        EXPECT_EQ(Pixel(brush, 0, 0), combo == 0 ? kRed : kBlue);
        // The pixel is copied whole and not blended at weight 10; the weight itself goes into the
        // brush's alpha plane.
        EXPECT_EQ(Pixel(brush, 1, 0), kRed);
        EXPECT_EQ(d->outputAlpha->memory[1], 10);
    }
    d->outputBitmap = nullptr;
    d->outputAlpha = nullptr;
    d->outputKind = VL_OUTPUT_DISPLAY;
}

#if VL_COUNT_ALLOCATIONS
// Kept per thread, so that allocations made by other threads during the loop are not counted.
thread_local bool gCounting = false;
int gAllocations = 0;
void CountMalloc(const volatile void*, size_t) {
    if (gCounting) gAllocations++;
}
void CountFree(const volatile void*) {}

TEST_F(GraphicsTest, TheCommonPathDoesNotAllocate) {
    OpenCurrent(64, 32, kNavy);
    vlBitMap* src = Bitmap(16, 16, kRed);
    vlPlane* mask = Mask(16, 16, true);
    vlPlane* alpha = Alpha(16, 16, 128);
    vlBitMap* dst = Bitmap(64, 32, 0);
    vlClipRegion clip{};
    clip.width = 64;
    clip.height = 32;
    clip.shape = Mask(64, 32, true);
    clip.shapeBytesPerRow = clip.shape->bytesPerRow;
    auto round = [&](int i) {
        // x stays below 40 and y below 12, so the 16 x 16 source ends at column 54 and row 26 at
        // the latest and is never cut by the 64 x 32 target.
        const int32_t x = i % 40, y = i % 12;
        // The five blits take in turn a shape with alpha, a shape with a mask, a plain copy, alpha
        // onto the background copy, and a plain copy to the window.
        SafeBlt(vm, src, 0, 0, dst, x, y, 16, 16, 16, 16, 64, 32, 0, nullptr, alpha, &clip);
        SafeBlt(vm, src, 0, 0, dst, x, y, 16, 16, 16, 16, 64, 32, 0, mask, nullptr, &clip);
        SafeBlt(vm, src, 0, 0, dst, x, y, 16, 16, 16, 16, 64, 32, 0, nullptr, nullptr, nullptr);
        SafeBlt(vm, src, 0, 0, nullptr, x, y, 16, 16, 16, 16, 64, 32, BLIT_BACKGROUND, nullptr, alpha, nullptr);
        SafeBlt(vm, src, 0, 0, nullptr, x, y, 16, 16, 16, 16, 64, 32, 0, nullptr, nullptr, nullptr);
    };
    round(0);  // the merge buffer grows here
    // The hooks go in after the setup and the first round. The call returns 1 on success; without
    // that check, hooks that were never installed would let the test pass with a count of 0.
    ASSERT_EQ(__sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree), 1);
    gAllocations = 0;
    // Counting is on for the loop alone, which leaves out what the test framework allocates in its
    // own checks.
    gCounting = true;
    for (int i = 0; i < 500; i++) round(i);
    gCounting = false;
    EXPECT_EQ(gAllocations, 0);
}
#endif

TEST_F(GraphicsTest, RestoreBGRectShowsTheBackgroundCopy) {
    vlDisplay* d = OpenCurrent(16, 8, kNavy);
    vlBitMap* src = Bitmap(16, 8, kRed);
    // Without a background flag this paints the window red and leaves the background copy navy, so
    // restored pixels can be told from the rest.
    SafeBlt(vm, src, 0, 0, nullptr, 0, 0, 16, 8, 16, 8, 16, 8, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(WindowPixel(d, 5, 5), kRed);
    RestoreBGRect(vm, -2, 0, d, -2, 0, 8, 4);  // cut to 6 x 4 at the left edge
    EXPECT_EQ(WindowPixel(d, 5, 3), kNavy);
    // Column 6 and row 4 are the first ones outside the restored part and must keep their red.
    EXPECT_EQ(WindowPixel(d, 6, 3), kRed);
    EXPECT_EQ(WindowPixel(d, 5, 4), kRed);
}

TEST_F(GraphicsTest, BeginAndEndRefresh) {
    vlDisplay* d = OpenCurrent(16, 8, kNavy);
    Ok("BeginRefresh");
    EXPECT_EQ(d->refreshSuspended, 0u);  // unscaled: nothing without force
    Ok("BeginRefresh", {1});
    EXPECT_EQ(d->refreshSuspended, 1u);
    // A second suspension while one is active is an error, so the calls do not nest.
    EXPECT_EQ(h->Call("BeginRefresh", {1}).code, ERR_WRONGUSAGE);
    // While suspended nothing reaches the window; EndRefresh redraws once.
    RectFill(d->backgroundCopy, 0, 0, 16, 8, kRed);
    // This blit to the window is lost while refresh is suspended. The red seen after EndRefresh
    // comes from the background copy, filled directly above.
    SafeBlt(vm, d->backgroundCopy, 0, 0, nullptr, 0, 0, 16, 8, 16, 8, 16, 8, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(WindowPixel(d, 1, 1), kNavy);
    Ok("EndRefresh");
    EXPECT_EQ(d->refreshSuspended, 0u);
    EXPECT_EQ(WindowPixel(d, 1, 1), kRed);
    Ok("EndRefresh");  // nothing suspended: no error
    // Refresh is no longer suspended here, so the errors that follow come from the selected mask
    // or brush and not from a repeated BeginRefresh.
    d->outputKind = VL_OUTPUT_MASK;
    EXPECT_EQ(h->Call("BeginRefresh", {1}).code, ERR_SELECTMASK);
    d->outputKind = VL_OUTPUT_BRUSH;
    EXPECT_EQ(h->Call("BeginRefresh", {1}).code, ERR_SELECTBRUSH);
    d->outputKind = VL_OUTPUT_DISPLAY;
}

}  // namespace
