// The filter catalogue: the "filters" option's reader, the order the
// filters run in, the arguments an operation cannot take, and the filters
// of an image drawn without layers.

#include <string>
#include <vector>

#include "display/layerfilters.h"
#include "graphics_fixture.h"
#include "image/brush.h"
#include "pixel/bitmapset.h"
#include "pixel/effects.h"
#include "pixel/filter.h"
#include "pixel/hsl.h"
#include "pixel/oilpaint.h"
#include "pixel/swirl.h"
#include "support/deadline.h"

namespace {

using vltest::List;
using vltest::Table;
using vltest::Value;

// What one Parse call gives back. A result of 0 with err 0 means the option was absent, while a
// result of 0 with a code in err means a bad entry. When raised holds a code, the reader never
// returned, so result keeps its initial 0 and says nothing about the list.
struct ParsedFilters {
    int result = 0;
    int err = 0;
    int raised = 0;
    std::string errorString;
    vlFilterSlot slots[VL_FILTER_SLOTS]{};
};

// The tests compare whole pictures: one goes through ApplyFilters, the other through direct calls
// of the pixel operations that should give the same. Both start from Picture, which depends only
// on its size, so a difference can come only from the filtering.
class FiltersTest : public GraphicsTest {
protected:
    // The "filters" option of the table.
    ParsedFilters Parse(const Value& table) {
        ParsedFilters p;
        // The table is the reader's argument 1. An error raised inside the lambda leaves it before
        // p.result is assigned, and its code comes back as the value of Protected.
        p.raised = h->Protected({table}, [&](vlState* L) { p.result = ParseFilterOption(L, 1, p.slots, nullptr, &p.err); });
        // Copied at once, because the buffer is shared and a later failing call may write over it.
        p.errorString = ErrorStringBuffer;
        return p;
    }

    static std::vector<uint32_t> Pixels(vlBitMap* b, int32_t w, int32_t h) {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < h; y++) {
            // The top byte is masked off so that two pictures count as equal when their colours
            // are, whatever the remaining 8 bits hold.
            for (int32_t x = 0; x < w; x++) out.push_back(Pixel(b, x, y) & 0xFFFFFF);
        }
        return out;
    }

    // A picture of strong edges and colours, w x h.
    vlBitMap* Picture(int32_t w, int32_t h) {
        vlBitMap* b = Bitmap(w, h, 0);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                // Red grows by 37 a column and wraps: 222 at x = 6, then 259 & 0xFF = 3 at x = 7.
                // Green does the same down the rows, 212 at y = 4 and 9 at y = 5, and blue falls
                // from 0xF0 to 0x10 in the middle. These jumps make a blur, a flip or a changed
                // order of filters show in the pixels.
                WriteVLPixel(b, x, y, ((x * 37) & 0xFF) << 16 | ((y * 53) & 0xFF) << 8 | (x < w / 2 ? 0xF0 : 0x10), 0);
            }
        }
        return b;
    }

    // The filters work in place, so a test that needs the untouched picture later has to filter a
    // copy.
    vlBitMap* Copy(vlBitMap* b, int32_t w, int32_t h) {
        vlBitMap* c = Bitmap(w, h, 0);
        BltBitMap(b, 0, 0, c, 0, 0, w, h);
        return c;
    }
};

TEST_F(FiltersTest, ReadingEntries) {
    // Upper-case names; defaults for every argument not given.
    ParsedFilters p = Parse(Table{{"filters", List{Table{{"name", "BLUR"}}}}});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.slots[VL_FILTER_BLUR].active, 1);
    EXPECT_EQ(p.slots[VL_FILTER_BLUR].priority, 0);
    EXPECT_EQ(p.slots[VL_FILTER_BLUR].floats[0], 5.0f);

    // Every level takes a percentage of 255.
    p = Parse(Table{{"filters", List{Table{{"name", "tint"}, {"args", List{0xFF0000, "50%"}}},
                                     Table{{"name", "waterripple"}, {"args", List{16}}, {"priority", 258}},
                                     Table{{"name", "sepiatone"}, {"args", List{"50%"}}},
                                     Table{{"name", "solarize"}, {"args", List{"25%"}}}}}});
    EXPECT_EQ(p.slots[VL_FILTER_TINT].ints[0], 0xFF0000);
    // Half of 255 is 127.5 and the fraction is dropped; in the same way 25% gives 63.75, stored as
    // 63. The colour beside it is a plain number and is kept unchanged.
    EXPECT_EQ(p.slots[VL_FILTER_TINT].ints[1], 127);
    EXPECT_EQ(p.slots[VL_FILTER_SEPIATONE].ints[0], 127);
    EXPECT_EQ(p.slots[VL_FILTER_SOLARIZE].ints[0], 63);
    const vlFilterSlot& ripple = p.slots[VL_FILTER_WATERRIPPLE];
    EXPECT_EQ(ripple.priority, 2);  // the low 8 bits
    EXPECT_EQ(ripple.ints[0], 16);
    // Only the first argument was given, so the second integer and those after it show the
    // defaults. A short "args" list is no error.
    EXPECT_EQ(ripple.ints[1], 1);
    EXPECT_EQ(ripple.ints[2], 0);
    EXPECT_EQ(ripple.floats[0], 0.5f);
    EXPECT_EQ(ripple.floats[1], 0.5f);

    // "disable" switches off and reads nothing more of the entry; slots
    // not named keep what they had.
    p.slots[VL_FILTER_BLUR].active = 1;
    // 9 differs from the default of 5, so the check below would notice if "disable" put the
    // defaults back.
    p.slots[VL_FILTER_BLUR].floats[0] = 9.0f;
    p.slots[VL_FILTER_SWIRL].active = 1;
    int err = 0;
    // Called directly and not through Parse, which starts from zeroed slots and could not show
    // what an earlier reading leaves behind. The "args" text is a trap: reading it would be an
    // error, so it must be passed over once "disable" is seen.
    h->Protected({Table{{"filters", List{Table{{"name", "blur"}, {"disable", 1}, {"args", "not a table"}}}}}},
                 [&](vlState* L) { ParseFilterOption(L, 1, p.slots, nullptr, &err); });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(p.slots[VL_FILTER_BLUR].active, 0);
    EXPECT_EQ(p.slots[VL_FILTER_BLUR].floats[0], 9.0f);
    EXPECT_EQ(p.slots[VL_FILTER_SWIRL].active, 1);

    // Absent: nothing read.
    p = Parse(Table{{"x", 1}});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.err, 0);
}

// Errors leave the reader in two ways. Most come back as a code in err, with the offending name,
// key or entry number in the error string; an "args" that is no table and a malformed percentage
// are raised through the VM instead.
TEST_F(FiltersTest, ReadingErrors) {
    // Exactly one of err and raised is set in a row. Entry numbers in the error string count from
    // 0, so the third entry, the one without a name, is reported as "2".
    struct Case {
        const char* name;
        Value table;
        int err, raised;
        const char* errorString;
    } cases[] = {
        {"unknown name", Table{{"filters", List{Table{{"name", "Fuzz"}}}}}, ERR_UNKNOWNFILTER, 0, "Fuzz"},
        {"no name at 2", Table{{"filters", List{Table{{"name", "blur"}}, Table{{"name", "edge"}}, Table{{"x", 1}}}}},
         ERR_NOFILTERNAME, 0, "2"},
        {"a name that is no text", Table{{"filters", List{Table{{"name", Table{}}}}}}, ERR_STRTABLEARG, 0, "name"},
        {"filters a number", Table{{"filters", 5}}, ERR_TABEXPECTED2, 0, "filters"},
        {"an entry a number", Table{{"filters", List{5}}}, ERR_TABEXPECTED2, 0, "filters"},
        {"priority a text", Table{{"filters", List{Table{{"name", "blur"}, {"priority", "high"}}}}},
         ERR_NUMTABLEARG, 0, "priority"},
        {"a float argument a text", Table{{"filters", List{Table{{"name", "blur"}, {"args", List{"wide"}}}}}},
         ERR_NUMTABLEARG, 0, "args"},
        {"args a number", Table{{"filters", List{Table{{"name", "blur"}, {"args", 5}}}}}, 0, ERR_TABEXPECTED,
         nullptr},
        {"a level that is no number", Table{{"filters", List{Table{{"name", "sepiatone"}, {"args", List{"x"}}}}}}, 0,
         ERR_PERCENTFORMAT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedFilters p = Parse(c.table);
        EXPECT_EQ(p.raised, c.raised);
        // After a raised error there is no result to look at, and errorString is null in those
        // rows; comparing a std::string with a null pointer is undefined, so the loop must go on
        // before it.
        if (c.raised != 0) continue;
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(p.errorString, c.errorString);
    }
    // Entries before the bad one stay read.
    const ParsedFilters p = Parse(Table{{"filters", List{Table{{"name", "invert"}}, Table{{"name", "nope"}}}}});
    // Slots are filled as the list is read and are not rolled back. A caller that must keep its
    // old filters on an error has to parse into a copy.
    EXPECT_EQ(p.slots[VL_FILTER_INVERT].active, 1);
}

TEST_F(FiltersTest, PriorityOrder) {
    const int32_t w = 24, hgt = 16;
    vlBitMap* blurFirst = Picture(w, hgt);
    // The direct call needs the sigma as well as the radius. A third of the radius, here 5 / 3, is
    // what the blur slot has to arrive at from its single argument of 5.
    ApplyImageFilter('b', blurFirst, nullptr, w, hgt, nullptr, 5.0, 5.0 / 3.0);
    SepiaBitmap(blurFirst, w, hgt, 204);
    vlBitMap* sepiaFirst = Picture(w, hgt);
    SepiaBitmap(sepiaFirst, w, hgt, 204);
    ApplyImageFilter('b', sepiaFirst, nullptr, w, hgt, nullptr, 5.0, 5.0 / 3.0);
    // If both orders gave the same picture, the comparisons below would pass whatever order
    // ApplyFilters used.
    ASSERT_NE(Pixels(blurFirst, w, hgt), Pixels(sepiaFirst, w, hgt));

    // Priorities (sepiatone, blur): the higher runs first; equal ones in
    // catalogue order (blur is filter 0).
    const int priorities[][2] = {{2, 5}, {0, 0}, {7, 7}};
    for (const auto& pr : priorities) {
        vlFilterSlot slots[VL_FILTER_SLOTS]{};
        // The fields are active, priority, the integer arguments and the float arguments, in that
        // order.
        slots[VL_FILTER_SEPIATONE] = {1, uint8_t(pr[0]), {204}, {}};
        slots[VL_FILTER_BLUR] = {1, uint8_t(pr[1]), {}, {5.0f}};
        vlBitMap* b = Picture(w, hgt);
        ApplyFilters(slots, b, nullptr, nullptr, w, hgt, 0);
        EXPECT_EQ(Pixels(b, w, hgt), Pixels(blurFirst, w, hgt)) << pr[0] << " " << pr[1];
    }
    vlFilterSlot slots[VL_FILTER_SLOTS]{};
    // The opposite case: 9 against 1 puts sepiatone first, although blur comes before it in the
    // catalogue. Without it, an ApplyFilters that ignored priorities would pass the rows above.
    slots[VL_FILTER_SEPIATONE] = {1, 9, {204}, {}};
    slots[VL_FILTER_BLUR] = {1, 1, {}, {5.0f}};
    vlBitMap* b = Picture(w, hgt);
    ApplyFilters(slots, b, nullptr, nullptr, w, hgt, 0);
    EXPECT_EQ(Pixels(b, w, hgt), Pixels(sepiaFirst, w, hgt));
}

// With a last argument of 1, ApplyFilters runs only the filters that move pixels. Of the five
// switched on here those are swirl and xflip; blur, sepiatone and tint must leave no trace in the
// result.
TEST_F(FiltersTest, OnlyMovingFilters) {
    const int32_t w = 20, hgt = 12;
    vlFilterSlot slots[VL_FILTER_SLOTS]{};
    for (int i : {int(VL_FILTER_BLUR), int(VL_FILTER_SEPIATONE), VL_FILTER_TINT, int(VL_FILTER_SWIRL),
                  int(VL_FILTER_XFLIP)}) {
        slots[i].active = 1;
        // Active alone is not enough, since a zeroed slot has zero arguments. The defaults have to
        // supply the 180 degrees that the expected swirl below is given.
        SetFilterDefaults(i, &slots[i]);
    }
    EXPECT_EQ(HasPixelMovingFilter(slots), 1u);
    vlBitMap* want = Picture(w, hgt);
    SwirlBitmap(want, nullptr, nullptr, w, hgt, 180);
    FlipBitmap(want, nullptr, nullptr, w, hgt, 1);
    vlBitMap* b = Picture(w, hgt);
    ApplyFilters(slots, b, nullptr, nullptr, w, hgt, 1);
    EXPECT_EQ(Pixels(b, w, hgt), Pixels(want, w, hgt));
}

// The slot holds percentages while ModulateBitmap takes factors, so 50 has to arrive as 0.5. At
// 100 for all three the picture must come back pixel for pixel, with no rounding loss.
TEST_F(FiltersTest, ModulateTakesPercents) {
    const int32_t w = 16, hgt = 8;
    vlFilterSlot slots[VL_FILTER_SLOTS]{};
    slots[VL_FILTER_MODULATE] = {1, 0, {}, {100.0f, 100.0f, 100.0f}};
    vlBitMap* original = Picture(w, hgt);
    vlBitMap* b = Copy(original, w, hgt);
    ApplyFilters(slots, b, nullptr, nullptr, w, hgt, 0);
    EXPECT_EQ(Pixels(b, w, hgt), Pixels(original, w, hgt));
    slots[VL_FILTER_MODULATE].floats[0] = 50.0f;
    // Filtering b a second time is sound only because the run before left it equal to the
    // original.
    ApplyFilters(slots, b, nullptr, nullptr, w, hgt, 0);
    vlBitMap* want = Copy(original, w, hgt);
    ModulateBitmap(want, w, hgt, 0.5, 1.0, 1.0);
    EXPECT_EQ(Pixels(b, w, hgt), Pixels(want, w, hgt));
    EXPECT_NE(Pixels(b, w, hgt), Pixels(original, w, hgt));
}

// Mend: arguments an operation cannot take leave the image as it was,
// and the other filters still run.
TEST_F(FiltersTest, ArgumentsAnOperationCannotTake) {
    const int32_t w = 16, hgt = 8;
    struct Case {
        int index;
        vlFilterSlot slot;
    } cases[] = {
        {VL_FILTER_PIXELATE, {1, 0, {0}, {}}},        {VL_FILTER_PIXELATE, {1, 0, {-4}, {}}},
        {VL_FILTER_BLUR, {1, 0, {}, {-1.0f}}},       {VL_FILTER_SHARPEN, {1, 0, {}, {-2.0f}}},
        {VL_FILTER_OILPAINT, {1, 0, {}, {-1.0f}}},   {VL_FILTER_WATERRIPPLE, {1, 0, {0, 1, 0}, {0.5f, 0.5f}}},
        {VL_FILTER_GAMMA, {1, 0, {}, {0.0f, 1.0f, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FilterName(c.index));
        vlFilterSlot slots[VL_FILTER_SLOTS]{};
        slots[c.index] = c.slot;
        // Invert runs beside the bad filter, so the expected picture is the plain inverted one.
        // That proves two things at once: the bad filter changed nothing, and it did not stop the
        // others.
        slots[VL_FILTER_INVERT].active = 1;
        vlBitMap* b = Picture(w, hgt);
        ApplyFilters(slots, b, nullptr, nullptr, w, hgt, 0);
        vlBitMap* want = Picture(w, hgt);
        InvertBitmap(want, w, hgt, nullptr);
        EXPECT_EQ(Pixels(b, w, hgt), Pixels(want, w, hgt));
    }
}

// Arguments far beyond the picture cost what the largest useful ones do
// and give their picture: a blur or charcoal radius (the blur's sigma of a
// third of it included) beyond max(width, height) - 1, an oil paint radius
// beyond the last that changes a winner, and contrast passes beyond the
// point where a pass changes nothing (10^9 passes once ran for minutes).
TEST_F(FiltersTest, ArgumentsFarBeyondThePictureGiveTheLargestUsefulOnes) {
    // The larger side is 24, so the last useful blur or charcoal radius is 24 - 1 = 23, the value
    // in the rows below.
    const int32_t w = 24, hgt = 16;
    const struct Case {
        int index;
        vlFilterSlot far, useful;
    } cases[] = {
        {VL_FILTER_BLUR, {1, 0, {}, {1e7f}}, {1, 0, {}, {23.0f}}},
        {VL_FILTER_CHARCOAL, {1, 0, {}, {1e7f}}, {1, 0, {}, {23.0f}}},
        // Oil paint's window counts the edges more often as it grows, up to
        // UsefulOilPaintRadius (2422 here).
        {VL_FILTER_OILPAINT, {1, 0, {}, {8000.0f}}, {1, 0, {}, {2422.0f}}},
        {VL_FILTER_CONTRAST, {1, 0, {1, 1000000000}, {}}, {1, 0, {1, 300}, {}}},
        {VL_FILTER_CONTRAST, {1, 0, {0, 2147483647}, {}}, {1, 0, {0, 300}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FilterName(c.index));
        vlFilterSlot slots[VL_FILTER_SLOTS]{};
        slots[c.index] = c.useful;
        vlBitMap* want = Picture(w, hgt);
        ApplyFilters(slots, want, nullptr, nullptr, w, hgt, 0);
        slots[c.index] = c.far;
        vlBitMap* b = Picture(w, hgt);
        // The deadline is part of the test: a radius or pass count that is not cut down would
        // still give the right pixels, only far too late.
        vltest::FinishesWithin(std::chrono::seconds(60), FilterName(c.index),
                               [&] { ApplyFilters(slots, b, nullptr, nullptr, w, hgt, 0); });
        EXPECT_EQ(Pixels(b, w, hgt), Pixels(want, w, hgt));
        // Guards against an empty success, where both runs skip the filter and agree on the
        // untouched picture.
        EXPECT_NE(Pixels(b, w, hgt), Pixels(Picture(w, hgt), w, hgt));
    }
    EXPECT_EQ(UsefulOilPaintRadius(8000, w, hgt), 2422.0);
}

TEST_F(FiltersTest, AListOfTenThousandEntries) {
    List list;
    // The names go round the catalogue, so each filter is named many times over. A repeated name
    // is no error.
    for (int i = 0; i < 10000; i++) list.fields.push_back({Value(i), Table{{"name", FilterName(i % VL_FILTER_SLOTS)}}});
    const ParsedFilters p = Parse(Table{{"filters", list}});
    EXPECT_EQ(p.err, 0);
    for (int i = 0; i < VL_FILTER_SLOTS; i++) EXPECT_EQ(p.slots[i].active, 1);
}

TEST_F(FiltersTest, ListedBackAsRead) {
    vlFilterSlot slots[VL_FILTER_SLOTS]{};
    int err = 0;
    const Value table = Table{{"filters", List{Table{{"name", "gamma"}, {"priority", 3}, {"args", List{2, 0.5}}},
                                              Table{{"name", "invert"}}}}};
    Value listed;
    h->Protected({table}, [&](vlState* L) {
        ParseFilterOption(L, 1, slots, nullptr, &err);
        vmNewTable(L);
        // PushFilterList stores its list as the "filters" field of the table on top of the stack.
        // The key pushed next makes that table index -2, and vmGetTable replaces the key with the
        // list, which is then the top entry.
        PushFilterList(L, slots);
        vmPushString(L, "filters");
        vmGetTable(L, -2);
        listed = h->ToValue(vmGetTop(L));
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(listed[0]["name"], "gamma");
    EXPECT_EQ(listed[0]["priority"], 3);
    EXPECT_EQ(listed[0]["args"][0], 2);
    EXPECT_EQ(listed[0]["args"][1], 0.5);
    // The third gamma argument was not given, so its default of 1 is listed: the list shows the
    // arguments in force, not the ones written.
    EXPECT_EQ(listed[0]["args"][2], 1);
    EXPECT_EQ(listed[1]["name"], "invert");
}

TEST_F(FiltersTest, DisplayBrushWithoutLayersDrawsTheFilteredBrush) {
    ASSERT_EQ(h->Init(InitBrushLib), 0);
    vlDisplay* d = OpenCurrent(16, 8, 0x000000);
    Ok("CreateBrush", {1, 4, 2, 0x102030});
    Ok("DisplayBrush", {1, 2, 3, Table{{"filters", List{Table{{"name", "invert"}}, Table{{"name", "xflip"}}}}}});
    // Each channel is 255 minus the old one: 0x10, 0x20, 0x30 become 0xEF, 0xDF, 0xCF. The 4 x 2
    // brush at (2, 3) covers x 2..5 and y 3..4, so the points checked are two opposite corners and
    // the first pixel to the right of it.
    EXPECT_EQ(WindowPixel(d, 2, 3), 0xEFDFCFu);
    EXPECT_EQ(WindowPixel(d, 5, 4), 0xEFDFCFu);
    EXPECT_EQ(WindowPixel(d, 6, 3), 0u);
    // The brush keeps its pixels.
    vlBrush* b = nullptr;
    // The filters work in place, so drawing has to filter a copy. Otherwise a second DisplayBrush
    // would invert the brush back.
    ASSERT_EQ(FindBrush(vm, {1, nullptr}, &b, 0), 0);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0) & 0xFFFFFF, 0x102030u);
    FreeAllBrushes(vm);
}

}  // namespace
