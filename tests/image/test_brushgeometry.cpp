// The brush geometry commands: each against its pixel-engine wrapper on the
// same fixture, with the argument rules and refusals of each; vector brushes
// drawn again by their plug-in; sizes and numbers a script should not be
// able to turn into a crash.

#include <cmath>
#include <limits>

#include "display/drawtags.h"
#include "display/layer.h"
#include "image/brushset_fixture.h"
#include "pixel/bitmapset.h"
#include "pixel/distort.h"
#include "pixel/effects.h"
#include "pixel/ripple.h"
#include "pixel/scale.h"
#include "pixel/transform.h"
#include "platform/position.h"

namespace {

using vltest::Table;
using vltest::Value;

// A check of one row: the fixture's planes and size, the brush before and
// after, the command's result.
struct Fixture {
    // The planes and the size below describe the set twice: the test loop makes brush 1 from them,
    // and Engine gives them to WrapperResult for the expected set.
    Planes planes;
    int32_t w, h;
};
using Check = std::function<void(const Fixture& f, const SetImage& before, const SetImage& after,
                                 const vltest::Result& r)>;

// The brush equals what the wrapper makes of the same fixture.
Check Engine(SetWrapper wrapper) {
    // The wrapper is captured by value because the Check outlives this call inside the table. It
    // runs when the row is checked, on a fixture of its own, so the brush as it was before the
    // command is not needed.
    return [wrapper](const Fixture& f, const SetImage&, const SetImage& after, const vltest::Result&) {
        EXPECT_EQ(after, WrapperResult(f.planes, f.w, f.h, wrapper));
    };
}
// Nothing changed.
const Check kUnchanged = [](const Fixture&, const SetImage& before, const SetImage& after, const vltest::Result&) {
    // Compares size, pixels and planes at once. It serves refused commands and also successful
    // ones that have nothing to do, such as scaling a brush to its own size.
    EXPECT_EQ(after, before);
};
// The command's two results.
Check Returns(double x, double y, Check then) {
    // Everything is copied into the lambda, including the check to run next, since the arguments
    // are gone by the time the row is checked.
    return [=](const Fixture& f, const SetImage& before, const SetImage& after, const vltest::Result& r) {
        // A wrong count leaves this lambda at once, so r[0] and r[1] are not read from a shorter
        // list. The inner check is then skipped too.
        ASSERT_EQ(r.values.size(), 2u);
        EXPECT_EQ(r[0], x);
        EXPECT_EQ(r[1], y);
        then(f, before, after, r);
    };
}

// A new set made by a wrapper replaces the fixture.
int Replace(FixtureSet& f, vlOwnedImage& made, int32_t w, int32_t h) {
    // The fixture keeps its width and height apart from the planes, so both have to follow the new
    // set; otherwise the new planes would be read with the old size. Returning 0 lets a wrapper
    // end with this call.
    f.set.TakeFrom(made);
    f.w = w;
    f.h = h;
    return 0;
}
// Takes a box that is already worked out, not the command's arguments. CENTER for a width of 20 in
// 100 is expected at (100 - 20) / 2 = 40. A crop of 20 x 9 at x = 90 in a 100 x 6 brush is
// expected as 100 - 90 = 10 wide and 6 high.
SetWrapper Copy(int32_t x, int32_t y, int32_t w, int32_t h) {
    return [=](FixtureSet& f) {
        vlOwnedImage made;
        // On an error the code is returned before Replace, so the fixture keeps its planes and
        // size.
        if (const int err = CopyBitmapSet(f.set.bitmap, f.set.mask, f.set.alpha, x, y, w, h, 0, &made.bitmap,
                                          &made.mask, &made.alpha))
            return err;
        return Replace(f, made, w, h);
    };
}
// The numbers for the engine and the smooth flag are separate here, while the commands take the
// flag as a last argument: BarrelDistortBrush with eleven arguments is ten numbers and the flag.
SetWrapper Distort(int32_t method, std::vector<double> args, int smooth) {
    return [=](FixtureSet& f) {
        vlOwnedImage made;
        int32_t w = 0, h = 0;
        // The engine reports the size of the result through w and h, since a distortion may change
        // it: the perspective of a 12 x 8 brush onto its own corners gives 14 x 10. For
        // perspective the engine gets sixteen numbers where the command takes eight, each corner
        // appearing twice.
        if (const int err = ApplyDistortion(f.set.bitmap, f.set.mask, f.set.alpha, f.w, f.h, method,
                                            int32_t(args.size()), args.data(), smooth, &made.bitmap, &made.mask,
                                            &made.alpha, &w, &h))
            return err;
        return Replace(f, made, w, h);
    };
}
SetWrapper Transform(double m0, double m1, double m2, double m3, int smooth) {
    return [=](FixtureSet& f) {
        // The four numbers are captured one by one and put into an array here, because the engine
        // wants a pointer that stays valid during the call.
        const double m[4] = {m0, m1, m2, m3};
        vlOwnedImage made;
        int32_t w = 0, h = 0;
        // The box 0, 0, w, h is the whole fixture. As with Distort, the size of the result comes
        // back from the engine and is handed on to Replace.
        if (const int err = TransformBitmapSet(f.set.bitmap, f.set.mask, f.set.alpha, 0, 0, f.w, f.h, m, smooth,
                                               &made.bitmap, &made.mask, &made.alpha, &w, &h))
            return err;
        return Replace(f, made, w, h);
    };
}

// RotateBrush's matrix: the scales turned by the angle as the draw tags
// turn them.
SetWrapper Rotation(double angle, double scaleX, double scaleY, int smooth) {
    // The matrix is computed when the table is built; just the engine call waits for the check.
    // The four entries go to Transform in the order in which TransformBrush takes its numbers.
    vlDrawTransform t{};
    SetupTransformMatrix(&t, 0, 0, 1, 1, scaleX, scaleY, angle);
    return Transform(t.matrix[0], t.matrix[1], t.matrix[2], t.matrix[3], smooth);
}

class BrushGeometryTest : public BrushSetTest {};

// Each row makes brush 1, prepares it, runs one command and passes the brush before and after to
// its check. Most successful rows compare with the engine; those for TrimBrush and FlipBrush also
// check pixels or sizes by hand.
TEST_F(BrushGeometryTest, CommandsAgainstTheirWrappers) {
    // For rows whose fixture is used as it is. The loop calls prepare without testing it, and an
    // empty std::function would throw.
    const auto nothing = [] {};
    struct Case {
        const char* name;
        Fixture fixture;
        // Runs after brush 1 is made and before its state is recorded, so changes made here belong
        // to the "before" picture.
        std::function<void()> prepare;
        const char* command;
        std::vector<Value> args;
        // Compared first, but the check runs whatever the code is. That is how refused rows prove
        // that the brush was left alone.
        int code;
        Check check;
    } cases[] = {
        {"TrimBrush to the one visible pixel", {Planes::kMask, 8, 6},
         [] {
             vlPlane* m = Brush(1)->mask;
             // Clears whole rows by bytesPerRow, so any padding at the end of a row is cleared
             // too. The factor 6 is the height of this row's fixture and has to follow it.
             std::memset(m->memory, 0, size_t(m->bytesPerRow) * 6);
             SetBit(m, 3, 4, true);
         },
         "TrimBrush", {}, 0,
         Returns(3, 4,
                 [](const Fixture&, const SetImage&, const SetImage& after, const vltest::Result&) {
                     // The box shrinks to the single set bit at (3, 4), which is also the offset
                     // the command returns. The pixel must keep its colour from the old position,
                     // and the mask must be cut along with it.
                     EXPECT_EQ(after.w, 1);
                     EXPECT_EQ(after.h, 1);
                     EXPECT_EQ(after.pixels, std::vector<uint32_t>{FixturePixel(3, 4)});
                     EXPECT_EQ(after.mask, std::vector<int>{1});
                 })},
        {"TrimBrush to the box of the alpha plane", {Planes::kAlpha, 8, 6},
         [] {
             vlPlane* a = Brush(1)->alpha;
             for (int y = 0; y < 6; y++) {
                 for (int x = 0; x < 8; x++) {
                     // Leaves x from 2 to 5 and y from 1 to 3. The trimmed brush is therefore 5 -
                     // 2 + 1 = 4 wide and 3 - 1 + 1 = 3 high, and the offset returned is (2, 1).
                     if (x < 2 || y < 1 || x > 5 || y > 3) a->memory[y * a->bytesPerRow + x] = 0;
                 }
             }
         },
         "TrimBrush", {}, 0,
         Returns(2, 1,
                 [](const Fixture&, const SetImage& before, const SetImage& after, const vltest::Result&) {
                     EXPECT_EQ(after.w, 4);
                     EXPECT_EQ(after.h, 3);
                     // Two opposite corners fix the shift: new (0, 0) is old (2, 1), and new (3,
                     // 2) is old (5, 3).
                     EXPECT_EQ(after.At(0, 0), before.At(2, 1));
                     EXPECT_EQ(after.At(3, 2), before.At(5, 3));
                 })},
        {"TrimBrush without planes", {Planes::kNone, 8, 6}, nothing, "TrimBrush", {}, 0, Returns(0, 0, kUnchanged)},
        {"TrimBrush of a fully transparent brush", {Planes::kAlpha, 8, 6},
         [] {
             vlPlane* a = Brush(1)->alpha;
             // With no visible pixel there is no box to trim to, so an error is expected and the
             // brush keeps its size and planes.
             std::memset(a->memory, 0, size_t(a->bytesPerRow) * 6);
         },
         "TrimBrush", {}, ERR_TRANSBRUSH, kUnchanged},
        {"CropBrush CENTER, 20 of 100", {Planes::kMask, 100, 6}, nothing, "CropBrush", {VL_POS_CENTER, 1, 20, 4}, 0,
         Engine(Copy(40, 1, 20, 4))},
        {"CropBrush past the right edge is cut", {Planes::kAlpha, 100, 6}, nothing, "CropBrush", {90, 0, 20, 9}, 0,
         Engine(Copy(90, 0, 10, 6))},
        {"CropBrush of width 0", {Planes::kNone, 100, 6}, nothing, "CropBrush", {0, 0, 0, 4}, ERR_BADDIMENSIONS,
         kUnchanged},
        {"CropBrush at -1", {Planes::kNone, 100, 6}, nothing, "CropBrush", {-1, 0, 10, 4}, ERR_NEGCOORDS, kUnchanged},
        {"CropBrush at the width", {Planes::kNone, 100, 6}, nothing, "CropBrush", {100, 0, 10, 4}, ERR_COORDSRANGE,
         kUnchanged},
        {"ScaleBrush 50% and KEEPASPRAT", {Planes::kMask, 20, 10}, nothing, "ScaleBrush", {"50%", VL_KEEPASPRAT}, 0,
         Engine([](FixtureSet& f) {
             // 50% of 20 is 10, and keeping the aspect gives 10 * 10 / 20 = 5. The same arithmetic
             // explains the refusal of width 1 for a 20 x 1 brush: the height would be 1 / 20,
             // less than a pixel.
             vlOwnedImage made;
             if (const int err = ScaleBitmapSet(f.set.bitmap, f.set.mask, f.set.alpha, 0, 0, nullptr, 20, 10, 10, 5,
                                                0, &made.bitmap, &made.mask, &made.alpha))
                 return err;
             return Replace(f, made, 10, 5);
         })},
        {"ScaleBrush to its own size", {Planes::kAlpha, 20, 10}, nothing, "ScaleBrush", {20, "100%", 1}, 0,
         kUnchanged},
        {"ScaleBrush with two KEEPASPRAT", {Planes::kNone, 20, 10}, nothing, "ScaleBrush",
         {VL_KEEPASPRAT, VL_KEEPASPRAT}, ERR_WRONGUSAGE, kUnchanged},
        {"ScaleBrush to a side of nothing", {Planes::kNone, 20, 1}, nothing, "ScaleBrush", {1, VL_KEEPASPRAT},
         ERR_BADDIMENSIONS, kUnchanged},
        {"RotateBrush 90", {Planes::kNone, 20, 10}, nothing, "RotateBrush", {90}, 0,
         Engine(Rotation(90, 1, 1, 0))},
        {"RotateBrush 30, scaled and smooth", {Planes::kMask, 12, 8}, nothing, "RotateBrush", {30, 1.5, 0.5, 1}, 0,
         Engine(Rotation(30, 1.5, 0.5, 1))},
        {"RotateBrush with a scale of 0", {Planes::kNone, 12, 8}, nothing, "RotateBrush", {30, 0}, ERR_WRONGUSAGE,
         kUnchanged},
        {"TransformBrush, smooth", {Planes::kAlpha, 12, 8}, nothing, "TransformBrush", {1, 0.5, -0.25, 1.5, 1}, 0,
         Engine(Transform(1, 0.5, -0.25, 1.5, 1))},
        {"PerspectiveDistortBrush onto its own corners", {Planes::kMask, 12, 8}, nothing,
         "PerspectiveDistortBrush", {0, 0, 12, 0, 12, 8, 0, 8}, 0,
         Engine(Distort(DISTORT_PERSPECTIVE, {0, 0, 0, 0, 12, 0, 12, 0, 12, 8, 12, 8, 0, 8, 0, 8}, 0))},
        {"BarrelDistortBrush: ten numbers, smooth at 12", {Planes::kMask, 12, 8}, nothing, "BarrelDistortBrush",
         {0.1, 0, 0, 0.9, 0.05, 0, 0, 0.95, 6, 4, 1}, 0,
         Engine(Distort(DISTORT_BARREL, {0.1, 0, 0, 0.9, 0.05, 0, 0, 0.95, 6, 4}, 1))},
        {"BarrelDistortBrush: ten numbers, not smooth", {Planes::kAlpha, 12, 8}, nothing, "BarrelDistortBrush",
         {0.1, 0, 0, 0.9, 0.05, 0, 0, 0.95, 6, 4}, 0,
         Engine(Distort(DISTORT_BARREL, {0.1, 0, 0, 0.9, 0.05, 0, 0, 0.95, 6, 4}, 0))},
        {"PolarDistortBrush: six numbers, smooth at 8", {Planes::kNone, 12, 8}, nothing, "PolarDistortBrush",
         {6, 1, 6, 4, -90, 90, 1}, 0, Engine(Distort(DISTORT_POLAR, {6, 1, 6, 4, -90, 90}, 1))},
        {"PolarDistortBrush without numbers", {Planes::kMask, 12, 8}, nothing, "PolarDistortBrush", {}, 0,
         Engine(Distort(DISTORT_POLAR, {}, 0))},
        {"ArcDistortBrush: four numbers, smooth at 6", {Planes::kAlpha, 12, 8}, nothing, "ArcDistortBrush",
         {120, 10, 20, 4, 1}, 0, Engine(Distort(DISTORT_ARC, {120, 10, 20, 4}, 1))},
        {"WaterRippleBrush with its defaults", {Planes::kMask, 40, 30}, nothing, "WaterRippleBrush", {}, 0,
         Engine([](FixtureSet& f) {
             // The last five numbers are the defaults that the command fills in when called
             // without arguments.
             return WaterRippleBitmap(f.set.bitmap, f.set.mask, f.set.alpha, f.w, f.h, 32, 1, 0, 0.5, 0.5);
         })},
        {"WaterRippleBrush with its numbers", {Planes::kAlpha, 40, 30}, nothing, "WaterRippleBrush",
         {8.9, 3, 2, 0.25, 0.75}, 0, Engine([](FixtureSet& f) {
             // The first argument, 8.9, is expected as 8: it is cut to a whole number, not
             // rounded.
             return WaterRippleBitmap(f.set.bitmap, f.set.mask, f.set.alpha, f.w, f.h, 8, 3, 2, 0.25, 0.75);
         })},
        {"FlipBrush 0 turns it upside down", {Planes::kMask, 9, 5}, nothing, "FlipBrush", {0}, 0,
         [](const Fixture& f, const SetImage& before, const SetImage& after, const vltest::Result& r) {
             // Engine returns a Check, which is called at once with the arguments of this one.
             Engine([](FixtureSet& s) { return FlipBitmap(s.set.bitmap, s.set.mask, s.set.alpha, s.w, s.h, 0); })(
                 f, before, after, r);
             // A check without the engine, which would also catch a command and wrapper that turn
             // the same wrong way. In a brush 5 high, row 0 must come from row 4 with the column
             // kept.
             EXPECT_EQ(after.At(2, 0), before.At(2, 4));
         }},
        {"FlipBrush 1 mirrors it", {Planes::kAlpha, 9, 5}, nothing, "FlipBrush", {1}, 0,
         [](const Fixture& f, const SetImage& before, const SetImage& after, const vltest::Result& r) {
             Engine([](FixtureSet& s) { return FlipBitmap(s.set.bitmap, s.set.mask, s.set.alpha, s.w, s.h, 1); })(
                 f, before, after, r);
             // In a brush 9 wide, column 0 must come from column 8 with the row kept.
             EXPECT_EQ(after.At(0, 3), before.At(8, 3));
         }},
        {"MixBrush 50% of a smaller masked brush", {Planes::kNone, 12, 6},
         [this] {
             MakeFixtureBrush(2, Planes::kMask, 8, 9);
             // Fixture colours follow from the coordinates, so an unchanged source would have the
             // same pixels as brush 1 and mixing them would show nothing. Inverting it makes the
             // mix visible.
             Ok("InvertBrush", {2});
         },
         "MixBrush", {2, "50%"}, 0,
         [](const Fixture& f, const SetImage& before, const SetImage& after, const vltest::Result&) {
             FixtureSet source;
             MakeFixtureSet(&source, Planes::kMask, 8, 9);
             // The expected source has to be inverted like brush 2 in the preparation, or the two
             // sides would mix different colours.
             EXPECT_EQ(InvertBitmap(source.set.bitmap, 8, 9, nullptr), 0);
             // The drawn area is the part both share: min(12, 8) = 8 wide and min(6, 9) = 6 high.
             // The strength of 50% becomes 127. The source is captured by reference, which holds
             // because WrapperResult runs the wrapper before it returns.
             EXPECT_EQ(after, WrapperResult(f.planes, f.w, f.h, [&](FixtureSet& s) {
                           return DrawBitmapWithAlpha(s.set.bitmap, source.set.bitmap, source.set.mask, 0, 0, 0, 0, 8,
                                                      6, 127, nullptr, 8, 9);
                       }));
             EXPECT_EQ(after.At(0, 0), before.At(0, 0));  // hidden by the source's mask
             EXPECT_NE(after.At(1, 0), before.At(1, 0));
             EXPECT_EQ(after.At(8, 2), before.At(8, 2));  // beyond the source
         }},
        {"MixBrush through the source's alpha plane", {Planes::kMask, 6, 6},
         [this] { MakeFixtureBrush(2, Planes::kAlpha, 9, 4); }, "MixBrush", {2, 300}, 0,
         [](const Fixture& f, const SetImage&, const SetImage& after, const vltest::Result&) {
             FixtureSet source;
             MakeFixtureSet(&source, Planes::kAlpha, 9, 4);
             // The shared part is min(6, 9) = 6 by min(6, 4) = 4, and the strength 300 is cut to
             // 255. The alpha plane is passed with its own size, 9 x 4, which is larger than the
             // area drawn.
             EXPECT_EQ(after, WrapperResult(f.planes, f.w, f.h, [&](FixtureSet& s) {
                           return DrawBitmapWithAlpha(s.set.bitmap, source.set.bitmap, source.set.mask, 0, 0, 0, 0, 6,
                                                      4, 255, source.set.alpha, 9, 4);
                       }));
         }},
        {"MixBrush of a missing brush", {Planes::kNone, 6, 6}, nothing, "MixBrush", {7, 128}, ERR_FINDBRUSH,
         kUnchanged},
        {"RasterizeBrush of a raster brush", {Planes::kNone, 6, 6}, nothing, "RasterizeBrush", {}, ERR_WRONGUSAGE,
         kUnchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFixtureBrush(1, c.fixture.planes, c.fixture.w, c.fixture.h);
        // Has to stay between making the brush and recording it: earlier it would work on the
        // brush of the previous row, later its changes would look like the command's.
        c.prepare();
        const SetImage before = ReadSet(Brush(1));
        const vltest::Result r = On1(c.command, c.args);
        EXPECT_EQ(r.code, c.code) << r.message;
        c.check(c.fixture, before, ReadSet(Brush(1)), r);
        // The MixBrush rows leave a brush 2 behind. It is freed after each row, and the result is
        // ignored because most rows have none.
        h->Call("FreeBrush", {2});
    }
}

// A quarter turn and a perspective onto the brush's own corners move every
// corner pixel exactly where the geometry puts it: both sample the source
// pixel holding a destination pixel's centre mapped back, so the rounding
// errors of the fitted perspective lose no row.
TEST_F(BrushGeometryTest, CornersLandWhereTheGeometryPutsThem) {
    // Unequal sides make the swap of width and height visible.
    MakeFixtureBrush(1, Planes::kNone, 20, 10);
    SetImage before = ReadSet(Brush(1));
    Ok("RotateBrush", {1, 90});
    SetImage after = ReadSet(Brush(1));
    // The size is asserted before the pixels are read, as the corners below lie at the far ends of
    // a 10 x 20 brush.
    ASSERT_EQ(after.w, 10);
    ASSERT_EQ(after.h, 20);
    // The top edge becomes the left one, read from the bottom up.
    EXPECT_EQ(after.At(0, 0), before.At(19, 0));
    // All four corners follow one rule: the new pixel (x, y) is the old (19 - y, x). Here (9, 0)
    // gives (19, 9).
    EXPECT_EQ(after.At(9, 0), before.At(19, 9));
    EXPECT_EQ(after.At(0, 19), before.At(0, 0));
    EXPECT_EQ(after.At(9, 19), before.At(0, 9));

    MakeFixtureBrush(1, Planes::kNone, 12, 8);
    before = ReadSet(Brush(1));
    // The corners run from the top left by way of the top right to the bottom left, and they are
    // edges, not pixel numbers: 12 and 8 are the full width and height, although the last pixel is
    // (11, 7).
    Ok("PerspectiveDistortBrush", {1, 0, 0, 12, 0, 12, 8, 0, 8});
    after = ReadSet(Brush(1));
    // The output keeps a pixel of margin around the mapped box.
    ASSERT_EQ(after.w, 14);
    // 12 + 2 = 14 and 8 + 2 = 10. The margin moves each pixel by (1, 1), so old (11, 7) is
    // expected at (12, 8).
    ASSERT_EQ(after.h, 10);
    EXPECT_EQ(after.At(1, 1), before.At(0, 0));
    EXPECT_EQ(after.At(12, 1), before.At(11, 0));
    EXPECT_EQ(after.At(1, 8), before.At(0, 7));
    EXPECT_EQ(after.At(12, 8), before.At(11, 7));
}

// Which commands take vector and hardware brushes: the rest refuse them
// with ERR_BRUSHTYPE and ERR_HWBRUSH before anything changes.
TEST_F(BrushGeometryTest, VectorAndHardwareRefusals) {
    const std::string vec = LoadVectorImagePlugins(temp.path());
    struct Case {
        const char* command;
        std::vector<Value> args;
        // False means that the command must succeed with code 0 on such a brush, not merely that
        // it gives another error.
        bool refusesVector, refusesHardware;
    } cases[] = {
        {"TransformBrush", {1, 0, 0, 2}, false, false},
        {"RotateBrush", {45}, false, false},
        {"ScaleBrush", {30, 15}, false, false},
        {"FlipBrush", {0}, true, true},
        {"BarrelDistortBrush", {0.1, 0, 0, 0.9}, true, true},
        {"PolarDistortBrush", {}, true, true},
        {"ArcDistortBrush", {90}, true, true},
        {"PerspectiveDistortBrush", {0, 0, 10, 0, 10, 5, 0, 5}, true, true},
        {"WaterRippleBrush", {}, true, true},
        {"CropBrush", {0, 0, 2, 2}, true, true},
        {"TrimBrush", {}, true, true},
        {"MixBrush", {2, 128}, true, true},
        {"RasterizeBrush", {}, false, true},
    };
    // Both brushes are made anew in each row. An accepted command changes brush 1, and
    // RasterizeBrush even ends its being a vector brush, so nothing may carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The source for the MixBrush row. It has to exist, so that the refusal comes from the
        // kind of brush 1 and not from a missing brush 2.
        MakeFixtureBrush(2, Planes::kNone, 4, 4);
        Ok("LoadBrush", {1, vec});
        ASSERT_EQ(Brush(1)->imageType, VL_BRUSH_VECTOR);
        EXPECT_EQ(On1(c.command, c.args).code, c.refusesVector ? ERR_BRUSHTYPE : 0);
        // Replaces the vector brush by a raster one. Its size, 10 x 5, matches the corners given
        // to PerspectiveDistortBrush.
        MakeFixtureBrush(1, Planes::kNone, 10, 5);
        Brush(1)->hardware = 1;
        // The RasterizeBrush row also shows an order: this brush is a raster one, which alone
        // would give ERR_WRONGUSAGE, so ERR_HWBRUSH means that the hardware check comes first.
        EXPECT_EQ(On1(c.command, c.args).code, c.refusesHardware ? ERR_HWBRUSH : 0);
        // What succeeds leaves a software brush.
        EXPECT_EQ(Brush(1)->hardware, c.refusesHardware ? 1u : 0u);
        // After a refusal the flag is still set. It is cleared before the brush is replaced in the
        // next row or freed after the loop.
        Brush(1)->hardware = 0;
    }
    FreeAllBrushes(vm);
    FreePlugins();
}

// A vector brush transformed or scaled is drawn again by its plug-in at the
// new size and counts as resized, so layers refuse it until RasterizeBrush
// makes it a raster brush; effects need a raster brush.
TEST_F(BrushGeometryTest, VectorBrushesAreDrawnAgain) {
    const std::string vec = LoadVectorImagePlugins(temp.path());
    // The display is kept in d because layers are switched on and off on it below.
    vlDisplay* d = OpenCurrent(64, 48, 0x000080);
    Ok("LoadBrush", {1, vec});
    Ok("ScaleBrush", {1, 40, VL_KEEPASPRAT});
    // The pointer is used to the end of the test, so it relies on scaling, transforming and
    // rasterizing changing the brush in place and not replacing the object.
    vlBrush* b = Brush(1);
    EXPECT_EQ(b->imageType, VL_BRUSH_VECTOR);
    EXPECT_EQ(b->vectorResized, 1u);
    // Asserted, because the pixel at (39, 19) is read next. A width of 40 with the aspect kept
    // gives a height of 20.
    ASSERT_EQ(ReadSet(b).w, 40);
    ASSERT_EQ(ReadSet(b).h, 20);
    // Rendered at 40 x 20 (pixel = x << 12 | y), not enlarged.
    EXPECT_EQ(ReadSet(b).At(39, 19), 39u << 12 | 19u);
    // Next to the corner, an enlarged picture would tend to repeat the pixel of column 0, while a
    // fresh drawing has column 1 here.
    EXPECT_EQ(ReadSet(b).At(1, 0), 1u << 12);
    ASSERT_NE(b->alpha, nullptr);
    // The matrix applies to the brush as it is: twice as wide again.
    Ok("TransformBrush", {1, 2, 0, 0, 1});
    // 40 * 2 = 80 wide and 20 * 1 = 20 high. The last column holding 79 shows a new drawing at
    // this size, not doubled pixels.
    EXPECT_EQ(ReadSet(b).w, 80);
    EXPECT_EQ(ReadSet(b).h, 20);
    EXPECT_EQ(ReadSet(b).At(79, 0), 79u << 12);
    // Shown without layers it draws; as a layer it is refused.
    Ok("DisplayBrush", {1, 0, 0});
    d->layersOn = 1;
    // Counted after the first DisplayBrush, which drew without a layer. The later count of one
    // more therefore proves two things: the refused call added no layer and the accepted one did.
    const int32_t layers = CountLayers(CurrentBGPic);
    EXPECT_EQ(h->Call("DisplayBrush", {1, 0, 0}).code, ERR_TFVBRUSH);
    EXPECT_EQ(h->Call("InvertBrush", {1}).code, ERR_BRUSHTYPE);
    Ok("RasterizeBrush", {1});
    EXPECT_EQ(b->imageType, VL_BRUSH_RASTER);
    // Without its source the brush can no longer be drawn again. This is also why the second
    // RasterizeBrush is refused: there is nothing left to convert.
    EXPECT_EQ(b->source, nullptr);
    EXPECT_EQ(ReadSet(b).At(79, 0), 79u << 12);  // the pixels as last drawn
    Ok("DisplayBrush", {1, 0, 0});
    EXPECT_EQ(CountLayers(CurrentBGPic), layers + 1);
    Ok("InvertBrush", {1});
    EXPECT_EQ(h->Call("RasterizeBrush", {1}).code, ERR_WRONGUSAGE);
    // Layers are switched off before the brushes are freed, and the brushes are freed before the
    // plug-ins.
    d->layersOn = 0;
    FreeAllBrushes(vm);
    FreePlugins();
}

// TransformBrush refuses what cannot be drawn before it looks at the brush;
// RotateBrush after the selected-output guard.
TEST_F(BrushGeometryTest, MatricesThatCannotBeDrawn) {
    MakeFixtureBrush(1, Planes::kNone, 6, 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The first two matrices have determinant 0 * 1 - 1 * 1 = -1 and 1 * 0 - 1 * 1 = -1, so they
    // are not flat. They are refused for the zero on the diagonal, a rule separate from the
    // determinant.
    const struct {
        const char* command;
        std::vector<Value> args;
    } refused[] = {
        {"TransformBrush", {0, 1, 1, 1}},    // m11 = 0
        {"TransformBrush", {1, 1, 1, 0}},    // m22 = 0
        {"TransformBrush", {1, 2, 1, 2}},    // flat: determinant 0
        {"TransformBrush", {nan, 0, 0, 1}},
        {"TransformBrush", {1, 0, 0, inf}},
        {"RotateBrush", {45, 1, 0}},
        {"RotateBrush", {nan}},
        {"RotateBrush", {30, inf}},
    };
    // One record is enough for all rows, as none of them may change the brush.
    const SetImage before = ReadSet(Brush(1));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(On1(c.command, c.args).code, ERR_WRONGUSAGE);
        EXPECT_EQ(ReadSet(Brush(1)), before);
        // Refused also when there is no such brush.
        std::vector<Value> missing{9};
        missing.insert(missing.end(), c.args.begin(), c.args.end());
        // The same code for brush 9, which does not exist, shows that the numbers are checked
        // before the lookup.
        EXPECT_EQ(h->Call(c.command, missing).code, ERR_WRONGUSAGE);
    }
    // The counterpart to the loop: with a matrix that can be drawn, the missing brush is what gets
    // reported.
    EXPECT_EQ(h->Call("TransformBrush", {9, 1, 0, 0, 1}).code, ERR_FINDBRUSH);
}

// Sizes beyond the bitmaps and numbers that are no numbers leave the brush
// as it was (run under the sanitizers): refused, or (a crop cut to the
// brush, a ripple about a centre that counts as the corner, which moves
// nothing) done without a change.
TEST_F(BrushGeometryTest, HostileSizesAndNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // The size of the brush before the command, and also the size it must still have
        // afterwards, whether the command was refused or not.
        int32_t w, h;
        const char* command;
        std::vector<Value> args;
        // The sizes lie around the limits of 32-bit numbers. 46341 * 46342 = 2,147,534,622 is just
        // above 2^31 - 1, 65536 * 65536 is 2^32, and 64 * 1024 by 64 * 256 is 2^30 pixels. Two
        // rows expect 0: the crop is cut to the 8 x 8 brush, and the ripple moves nothing.
        int code;
    } cases[] = {
        {"ScaleBrush to 70000", 8, 8, "ScaleBrush", {70000, 8}, ERR_MEM},
        {"ScaleBrush to 70000 keeping the aspect", 8, 8, "ScaleBrush", {VL_KEEPASPRAT, 70000}, ERR_MEM},
        {"CropBrush of 70000", 8, 8, "CropBrush", {0, 0, 70000, 70000}, 0},
        {"CropBrush at 70000", 8, 8, "CropBrush", {70000, 0, 2, 2}, ERR_COORDSRANGE},
        // Its box would be 46341 x 46342 pixels.
        {"RotateBrush of 65536 x 1 by 45", 65536, 1, "RotateBrush", {45}, ERR_MEM},
        {"TransformBrush to 65536 x 16384", 64, 64, "TransformBrush", {1024, 0, 0, 256}, ERR_MEM},
        {"ScaleBrush to 65536 x 65536", 8, 8, "ScaleBrush", {65536, 65536}, ERR_MEM},
        {"BarrelDistortBrush of NaN", 8, 8, "BarrelDistortBrush", {nan, nan, nan, nan}, ERR_WRONGUSAGE},
        {"WaterRippleBrush about a NaN centre", 8, 8, "WaterRippleBrush", {32, 1, 0, nan, nan}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A mask is included so that the comparison also covers a plane beside the pixels.
        MakeFixtureBrush(1, Planes::kMask, c.w, c.h);
        const SetImage before = ReadSet(Brush(1));
        EXPECT_EQ(On1(c.command, c.args).code, c.code);
        // The recorded size is asserted before the brush is read again, so a command that failed
        // after storing a huge size stops the test here.
        ASSERT_EQ(Brush(1)->width, c.w);
        ASSERT_EQ(Brush(1)->height, c.h);
        EXPECT_EQ(ReadSet(Brush(1)), before);
    }
}

}  // namespace
