// The brush colour and filter effects: each against its pixel-engine
// wrapper on the same fixture, with the argument checks that run before the
// brush is looked up and those that run after.

#include "image/brushset_fixture.h"
#include "pixel/effects.h"
#include "pixel/filter.h"
#include "pixel/hsl.h"
#include "pixel/oilpaint.h"
#include "pixel/pixelate.h"
#include "pixel/quantize.h"
#include "pixel/stretch.h"
#include "pixel/swirl.h"
#include "support/deadline.h"
#include "support/peakmemory.h"

namespace {

using vltest::Value;

// Adds nothing to BrushSetTest. The name of its own groups both tests below in one suite, and the
// fixture helpers such as MakeFixtureBrush, On1 and ReadSet are reached through the base.
class BrushEffectsTest : public BrushSetTest {};

// Table-driven: each row runs one script command on brush 1 and then compares the brush with what
// the row's wrapper makes of a fixture with the same planes and size. A new effect needs a new row
// here and, for the refusals, one in the table of the next test.
TEST_F(BrushEffectsTest, EffectsAgainstTheirWrappers) {
    struct Case {
        const char* name;
        // Feeds both sides of the comparison, the brush and the wrapper's fixture, so a row cannot
        // set them up differently.
        Planes planes;
        // Several rows pin how script arguments become engine numbers. A tint of 0xFF3366FF is
        // expected as 0x3366FF, without its top byte; a strength of 300 is expected as 255; "50%"
        // is 255 * 50 / 100 = 127.5, expected as 127.
        const char* command;
        std::vector<Value> args;  // after the id
        // The expected side, called on the fixture set and returning an error code, 0 for success.
        // The row that modulates by 100 returns 0 without touching the set, so there the expected
        // result is the plain fixture.
        SetWrapper wrapper;
    } cases[] = {
        {"tint", Planes::kNone, "TintBrush", {0x3366FF, 100},
         [](FixtureSet& f) { return TintBitmap(f.set.bitmap, 0, 0, f.w, f.h, 0x3366FF, 100); }},
        {"tint beyond 255 is 255", Planes::kNone, "TintBrush", {0xFF3366FF, 300},
         [](FixtureSet& f) { return TintBitmap(f.set.bitmap, 0, 0, f.w, f.h, 0x3366FF, 255); }},
        {"tint by 50% is 127", Planes::kMask, "TintBrush", {0x102030, "50%"},
         [](FixtureSet& f) { return TintBitmap(f.set.bitmap, 0, 0, f.w, f.h, 0x102030, 127); }},
        {"invert", Planes::kAlpha, "InvertBrush", {},
         [](FixtureSet& f) { return InvertBitmap(f.set.bitmap, f.w, f.h, nullptr); }},
        {"grey", Planes::kNone, "BrushToGray", {},
         [](FixtureSet& f) { return GrayBitmap(f.set.bitmap, f.w, f.h, 0, nullptr); }},
        {"monochrome, dithered by default", Planes::kNone, "BrushToMonochrome", {},
         [](FixtureSet& f) { return MonochromeBitmap(f.set.bitmap, f.w, f.h, 1); }},
        {"monochrome by the threshold", Planes::kMask, "BrushToMonochrome", {0},
         [](FixtureSet& f) { return MonochromeBitmap(f.set.bitmap, f.w, f.h, 0); }},
        {"pixelate with the planes", Planes::kMask, "PixelateBrush", {3},
         [](FixtureSet& f) { return PixelateBitmap(f.set.bitmap, f.set.mask, f.set.alpha, f.w, f.h, 3); }},
        {"pixelate by the whole height", Planes::kAlpha, "PixelateBrush", {10},
         [](FixtureSet& f) { return PixelateBitmap(f.set.bitmap, f.set.mask, f.set.alpha, f.w, f.h, 10); }},
        {"swirl with the planes", Planes::kAlpha, "SwirlBrush", {200},
         [](FixtureSet& f) { return SwirlBitmap(f.set.bitmap, f.set.mask, f.set.alpha, f.w, f.h, 200); }},
        {"sepia", Planes::kNone, "SepiaToneBrush", {80},
         [](FixtureSet& f) { return SepiaBitmap(f.set.bitmap, f.w, f.h, 80); }},
        {"gamma", Planes::kNone, "GammaBrush", {2.2, 1, 0.5},
         [](FixtureSet& f) { return GammaBitmap(f.set.bitmap, f.w, f.h, 2.2, 1, 0.5); }},
        {"solarize", Planes::kNone, "SolarizeBrush", {100},
         [](FixtureSet& f) { return SolarizeBitmap(f.set.bitmap, f.w, f.h, 100); }},
        {"sepia at 50% is 127", Planes::kNone, "SepiaToneBrush", {"50%"},
         [](FixtureSet& f) { return SepiaBitmap(f.set.bitmap, f.w, f.h, 127); }},
        {"solarize at 50% is 127", Planes::kMask, "SolarizeBrush", {"50%"},
         [](FixtureSet& f) { return SolarizeBitmap(f.set.bitmap, f.w, f.h, 127); }},
        {"contrast lowered twice", Planes::kNone, "ContrastBrush", {0, 2},
         [](FixtureSet& f) { return ContrastBitmap(f.set.bitmap, f.w, f.h, 0, 2, nullptr); }},
        {"contrast raised once", Planes::kNone, "ContrastBrush", {1},
         [](FixtureSet& f) { return ContrastBitmap(f.set.bitmap, f.w, f.h, 1, 1, nullptr); }},
        {"modulate in percent", Planes::kNone, "ModulateBrush", {120, 50, 150},
         [](FixtureSet& f) { return ModulateBitmap(f.set.bitmap, f.w, f.h, 1.2, 0.5, 1.5); }},
        {"modulate by 100 changes nothing", Planes::kNone, "ModulateBrush", {100, 100, 100},
         [](FixtureSet&) { return 0; }},
        {"blur of radius 0 with its alpha", Planes::kAlpha, "BlurBrush", {},
         [](FixtureSet& f) { return ApplyImageFilter('b', f.set.bitmap, f.set.alpha, f.w, f.h, nullptr, 0, 0); }},
        {"blur with a radius", Planes::kAlpha, "BlurBrush", {2.5},
         [](FixtureSet& f) {
             // Without a sigma argument the command is expected to use a third of the radius, here
             // 2.5 / 3 = 0.83. The row with radius 1 and sigma 2 shows that a given sigma replaces
             // this default.
             return ApplyImageFilter('b', f.set.bitmap, f.set.alpha, f.w, f.h, nullptr, 2.5, 2.5 / 3);
         }},
        {"blur with a sigma", Planes::kNone, "BlurBrush", {1, 2},
         [](FixtureSet& f) { return ApplyImageFilter('b', f.set.bitmap, nullptr, f.w, f.h, nullptr, 1, 2); }},
        {"emboss", Planes::kAlpha, "EmbossBrush", {1},
         [](FixtureSet& f) { return ApplyImageFilter('e', f.set.bitmap, nullptr, f.w, f.h, nullptr, 1, 1.0); }},
        {"sharpen", Planes::kNone, "SharpenBrush", {},
         [](FixtureSet& f) { return ApplyImageFilter('s', f.set.bitmap, nullptr, f.w, f.h, nullptr, 0, 1.0); }},
        {"edge", Planes::kNone, "EdgeBrush", {1},
         [](FixtureSet& f) { return ApplyImageFilter('g', f.set.bitmap, nullptr, f.w, f.h, nullptr, 1, 0.0); }},
        {"charcoal", Planes::kAlpha, "CharcoalBrush", {1},
         [](FixtureSet& f) { return CharcoalBitmap(f.set.bitmap, nullptr, f.w, f.h, 1, 1.0); }},
        // Far beyond the 13 x 10 brush: as the largest useful radius, 12,
        // blurs (its default sigma a third of that), at its cost.
        {"blur far beyond the brush", Planes::kAlpha, "BlurBrush", {1e7},
         [](FixtureSet& f) { return ApplyImageFilter('b', f.set.bitmap, f.set.alpha, f.w, f.h, nullptr, 12, 4); }},
        {"blur far beyond the brush with a sigma", Planes::kNone, "BlurBrush", {1e7, 2},
         [](FixtureSet& f) { return ApplyImageFilter('b', f.set.bitmap, nullptr, f.w, f.h, nullptr, 12, 2); }},
        {"charcoal far beyond the brush", Planes::kNone, "CharcoalBrush", {1e7},
         [](FixtureSet& f) { return CharcoalBitmap(f.set.bitmap, nullptr, f.w, f.h, 12, 1.0); }},
        // Passes stop where one changes nothing: 10^9 of them give what 300
        // give.
        {"contrast raised 10^9 times", Planes::kNone, "ContrastBrush", {1, 1e9},
         [](FixtureSet& f) { return ContrastBitmap(f.set.bitmap, f.w, f.h, 1, 300, nullptr); }},
        {"oil paint", Planes::kNone, "OilPaintBrush", {1},
         [](FixtureSet& f) { return OilPaintBitmap(f.set.bitmap, f.w, f.h, 1); }},
        // Far beyond the brush: as the largest useful radius paints (739
        // for 13 x 10), without a window (8000 once took 1.2 GB and 50 s).
        {"oil paint far beyond the brush", Planes::kAlpha, "OilPaintBrush", {8000},
         [](FixtureSet& f) { return OilPaintBitmap(f.set.bitmap, f.w, f.h, UsefulOilPaintRadius(8000, f.w, f.h)); }},
    };
    // Brush 1 is made anew for each row, so no row sees the effect of the one before and the order
    // of the rows does not matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sides differ, so a command that swaps width and height gives another picture than
        // the wrapper. The size is tied to numbers in the table: pixelate by 10 covers the whole
        // height, and the radius 12 is one less than the width. Change it and those rows must
        // change too.
        MakeFixtureBrush(1, c.planes, 13, 10);
        vltest::Result r;
        // A small brush costs little memory whatever the arguments.
        int64_t memory = 0;
        // The memory measurement sits inside the time limit, and both lambdas capture by
        // reference, so the growth and the command's result are there for the checks below. The
        // limit of 60 seconds matters for the rows with a radius of 1e7 or 8000 and for the 10^9
        // contrast passes.
        vltest::FinishesWithin(std::chrono::seconds(60), c.name,
                               [&] { memory = vltest::PeakMemoryGrowth([&] { r = On1(c.command, c.args); }); });
        // 32 << 20 is 33,554,432 bytes, or 32 MiB. The brush has just 130 pixels, so growth near
        // this bound would mean memory sized by an argument instead of by the brush.
        EXPECT_LT(memory, 32 << 20);
        EXPECT_EQ(r.code, 0) << r.message;
        // Effects hand nothing back to the script; their whole result is the changed brush.
        EXPECT_TRUE(r.values.empty());
        // Size and planes stay: the wrapper's result on the fixture.
        EXPECT_EQ(ReadSet(Brush(1)), WrapperResult(c.planes, 13, 10, c.wrapper));
    }
}

// Checks that need no brush fail first, also for a missing one; the
// pixelate size is checked against the brush after its lookup; vector and
// hardware brushes are refused by every effect.
TEST_F(BrushEffectsTest, ArgumentChecksAndRefusals) {
    // The two sizes separate the width rule from the height rule. On the 10 x 10 brush a pixelate
    // size of 11 is beyond both sides; on the 13 x 10 brush it fits the width and is refused for
    // the height alone.
    MakeFixtureBrush(1, Planes::kNone, 10, 10);
    MakeFixtureBrush(2, Planes::kNone, 13, 10);
    // Here args includes the brush id, unlike in the tables that say "after the id". No brush 9
    // exists, so the code tells the order of checks: ERR_WRONGUSAGE means the arguments were
    // refused before the lookup, ERR_FINDBRUSH that the lookup came first or the arguments passed.
    const struct {
        const char* command;
        std::vector<Value> args;
        int code;
    } cases[] = {
        {"PixelateBrush", {1, 10}, 0},              // the width
        {"PixelateBrush", {1, 11}, ERR_WRONGUSAGE},  // one more
        {"PixelateBrush", {2, 11}, ERR_WRONGUSAGE},  // above the height
        {"PixelateBrush", {1, 0}, ERR_WRONGUSAGE},
        {"PixelateBrush", {9, 0}, ERR_FINDBRUSH},  // late: the lookup first
        {"ContrastBrush", {9, 1, 0}, ERR_WRONGUSAGE},
        {"ModulateBrush", {9, 100, -1, 100}, ERR_WRONGUSAGE},
        {"ModulateBrush", {9, 100, 100, 100}, ERR_FINDBRUSH},
        {"BlurBrush", {9, -1}, ERR_WRONGUSAGE},
        {"EmbossBrush", {9, -0.5}, ERR_WRONGUSAGE},
        {"SharpenBrush", {9, -1}, ERR_WRONGUSAGE},
        {"EdgeBrush", {9, -1}, ERR_WRONGUSAGE},
        {"CharcoalBrush", {9, -1}, ERR_WRONGUSAGE},
        {"OilPaintBrush", {9, -1}, ERR_WRONGUSAGE},
        {"TintBrush", {9, 0, 0}, ERR_FINDBRUSH},
        {"OilPaintBrush", {1, "thick"}, ERR_NUMEXPECTED},
    };
    // Just the result code is compared, so it does no harm that the first row really pixelates
    // brush 1.
    for (const auto& c : cases) {
        // The count includes the id: a pixelate row reads "PixelateBrush 2" and a modulate row
        // "ModulateBrush 4".
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.args.size()));
        EXPECT_EQ(h->Call(c.command, c.args).code, c.code);
    }

    // Brush 3 is loaded from the returned path through these plug-ins, so they have to stay loaded
    // until the brushes are freed at the end of the test.
    const std::string vec = LoadVectorImagePlugins(temp.path());
    Ok("LoadBrush", {3, vec});
    // The flag is set directly on the brush, so the refusal can be tested without a real hardware
    // brush. It has to be cleared again before the brush is freed.
    Brush(2)->hardware = 1;
    // Taken once, before the loop: as no effect may touch brush 2, one comparison after the loop
    // covers all of them.
    const SetImage hardware = ReadSet(Brush(2));
    // All seventeen effects of the first table, with arguments that pass their own checks, so the
    // kind of brush is left as the reason to refuse.
    const struct {
        const char* command;
        std::vector<Value> args;  // after the id
    } effects[] = {
        {"TintBrush", {0, 9}},    {"InvertBrush", {}},       {"BrushToGray", {}},      {"BrushToMonochrome", {}},
        {"PixelateBrush", {2}},   {"SwirlBrush", {90}},      {"SepiaToneBrush", {1}},  {"GammaBrush", {2, 2, 2}},
        {"SolarizeBrush", {9}},   {"ContrastBrush", {1}},    {"ModulateBrush", {9, 9, 9}},
        {"BlurBrush", {}},        {"EmbossBrush", {}},       {"SharpenBrush", {}},     {"EdgeBrush", {}},
        {"CharcoalBrush", {1}},   {"OilPaintBrush", {1}},
    };
    for (const auto& e : effects) {
        SCOPED_TRACE(e.command);
        // Each braced number becomes a single element, the brush id: 3 is the vector brush, 2 the
        // one marked as hardware. The effect's arguments are appended after it.
        std::vector<Value> vector{3}, hard{2};
        vector.insert(vector.end(), e.args.begin(), e.args.end());
        hard.insert(hard.end(), e.args.begin(), e.args.end());
        EXPECT_EQ(h->Call(e.command, vector).code, ERR_BRUSHTYPE);
        EXPECT_EQ(h->Call(e.command, hard).code, ERR_HWBRUSH);
    }
    // The refusals must come before any pixel is written. A command that changed the brush and
    // then returned ERR_HWBRUSH would pass the loop and fail here.
    EXPECT_EQ(ReadSet(Brush(2)), hardware);
    Brush(2)->hardware = 0;
    // Brushes go before plug-ins, because vector brush 3 still depends on the plug-in that loaded
    // it.
    FreeAllBrushes(vm);
    FreePlugins();
}

}  // namespace
