// Text objects: what the commands do to the list and its records (also
// while layers show them), their errors, their pixels against other ways of
// drawing the same text, and their layers.

#include <functional>

#include "display/display.h"
#include "display/layeradd.h"
#include "image/objectdisplay.h"
#include "libs/tablelib.h"
#include "pixel/scale.h"
#include "textobject_fixture.h"

// In the sanitizer builds: a leak check that reports and goes on.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using vltest::Nil;
using vltest::Table;
using vltest::Value;

constexpr int32_t kKeep = 100000;  // #KEEPASPRAT
// Special coordinates that DisplayTextObject resolves against the size of the output and of the
// image.
constexpr int32_t kCenter = -100000, kBottom = -60000;
constexpr uint32_t kWhite = 0xFFFFFF;

// ---------------------------------------------------------------------------
// The list while layers show its objects

TEST_F(TextObjectTest, ALayerKeepsShowingAReplacedObjectUntilItGoes) {
    vlDisplay* d = OpenDisplay(100, 40);
    // With layers on, DisplayTextObject adds a layer that refers to the object, and that reference
    // is what keeps the replaced record alive below.
    Ok("EnableLayers");
    Ok("CreateTextObject", {1, "a"});
    vlTextObject* first = Object(1);
    Ok("DisplayTextObject", {1, 10, 10});
    const std::vector<uint32_t> shown = WindowPart(d, 10, 10, 8, 8);
    // A blank area would make the later comparison pass without proving anything.
    ASSERT_GT(Ink(shown), 0);
    Ok("CreateTextObject", {1, "bb"});
    vlTextObject* second = Object(1);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->width, 16);
    // The replaced record keeps its place in the list and the new one goes behind it. It is
    // hidden, so looking up id 1 finds only the new object.
    EXPECT_EQ(Records(), (std::vector<vlTextObject*>{first, second}));
    EXPECT_TRUE(first->hidden);
    // The layer now names the record by its handle. Had it kept the number 1, the next redraw
    // would show "bb".
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 1)->source, (vlObjectId{0, first}));
    // Composes the window again from the layers, so the comparison tests what the layer refers to
    // and not pixels left from before.
    RedrawRect(vm, 0, 0, 100, 40);
    EXPECT_EQ(WindowPart(d, 10, 10, 8, 8), shown);
    // This was the last layer showing the old record, so the record is freed with it and first
    // must not be used from here on.
    Ok("RemoveLayer", {1});
    EXPECT_EQ(Records(), (std::vector<vlTextObject*>{second}));
}

TEST_F(TextObjectTest, AFreedObjectThatALayerShowsLeavesItsIdAndGoesWithItsLastLayer) {
    OpenDisplay(100, 40);
    Ok("EnableLayers");
    // Every way of losing the last layer has to free the hidden record. The lambdas contain only
    // that step, so the set-up around them stays the same.
    const struct {
        const char* name;
        std::function<void()> dropLayer;
    } ways[] = {
        {"RemoveLayer", [&] { Ok("RemoveLayer", {1}); }},
        {"FreeLayers", [&] { Ok("FreeLayers"); }},
        {"CollectGarbage",
         [&] {
             // The layers go but the hidden record stays, hence the two records. The garbage
             // collection is what removes it.
             FreeBGPicLayers(vm, CurrentBGPic, 0);  // no flush of its own
             EXPECT_EQ(Records().size(), 2u);
             EXPECT_EQ(h->Protected([](vlState* L) { CollectGarbageCommand(L); }), 0);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Ok("CreateTextObject", {1, "old"});
        // The pointer is taken while the id still leads to it; after FreeTextObject only the
        // record list does.
        vlTextObject* old = Object(1);
        Ok("DisplayTextObject", {1, 0, 0});
        Ok("FreeTextObject", {1});
        EXPECT_EQ(Object(1), nullptr);
        EXPECT_TRUE(old->hidden);
        // The id is free at once, even though a layer still shows its former owner, so a new
        // object can take it.
        Ok("CreateTextObject", {1, "new"});
        ASSERT_EQ(Records().size(), 2u);
        EXPECT_EQ(Records()[0], old);
        way.dropLayer();
        ASSERT_EQ(Records().size(), 1u);
        EXPECT_EQ(Records()[0], Object(1));
        // Leaves the list empty, so that the next way starts from the same state.
        Ok("FreeTextObject", {1});
        EXPECT_TRUE(Records().empty());
    }
}

// Scaling gives the layers that show the object a hidden copy: they keep
// the old picture, and the copy goes with the last of them.
TEST_F(TextObjectTest, InsertLayerOfAnObjectKeepsItsPictureWhenTheObjectIsScaled) {
    vlDisplay* d = OpenDisplay(100, 40);
    Ok("EnableLayers");
    Ok("CreateTextObject", {1, "ab"});
    // Two layers show the same object, to find out whether they share one copy after the scaling
    // and how long it lives.
    Ok("InsertLayer", {0, VL_OBJ_TEXTOBJECT, 1, 10, 10});
    Ok("InsertLayer", {0, VL_OBJ_TEXTOBJECT, 1, 40, 10});
    const std::vector<uint32_t> before = Window(d);
    // The layer has to show as many inked pixels as the object's own image, which proves that the
    // picture kept below is complete.
    EXPECT_EQ(Ink(WindowPart(d, 40, 10, Object(1)->width, Object(1)->height)), Ink(Shown(Object(1))));
    Ok("ScaleTextObject", {1, "200%", kKeep});
    // Two topaz characters are 16 wide, so 200% gives 32. The copy checked below still has 16.
    EXPECT_EQ(Object(1)->width, 32);
    ASSERT_EQ(Records().size(), 2u);
    // Here the object itself changes and the copy is appended behind it, the reverse of a
    // replacement, where the old record is the one that becomes hidden.
    vlTextObject* copy = Records()[1];
    EXPECT_TRUE(copy->hidden);
    EXPECT_EQ(copy->width, 16);
    // Both layers point to the same copy, so one scaling adds one record however many layers show
    // the object.
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 1)->source, (vlObjectId{0, copy}));
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 2)->source, (vlObjectId{0, copy}));
    RedrawRect(vm, 0, 0, 100, 40);
    EXPECT_EQ(Window(d), before);
    // Removing layer 1 moves the other one down to index 1, which is why the same index is removed
    // twice. The copy survives the first removal because a layer still uses it.
    Ok("RemoveLayer", {1});
    EXPECT_EQ(Records().size(), 2u);
    Ok("RemoveLayer", {1});
    EXPECT_EQ(Records().size(), 1u);
}

// ---------------------------------------------------------------------------
// Copies, scale and rotation

TEST_F(TextObjectTest, ACopyIsAnObjectOfItsOwnThatScalesLikeItsSource) {
    OpenDisplay();
    Ok("SetFont", {":::default_sans", 12});
    Ok("CreateTextObject", {1, "Copy me"});
    // Source and destination must differ; this is refused and does not replace the object with
    // itself.
    EXPECT_EQ(h->Call("CopyTextObject", {1, 1}).code, ERR_WRONGUSAGE);
    const vlObjectId copy = Ok("CopyTextObject", {1, Nil})[0].id();
    ASSERT_NE(copy.handle, nullptr);
    ASSERT_NE(Object(copy), nullptr);
    // The pixels are equal but the bitmaps are not shared, so changing or freeing one object
    // leaves the other intact.
    EXPECT_NE(Object(copy)->bitmap, Object(1)->bitmap);
    EXPECT_EQ(Shown(Object(copy)), Shown(Object(1)));
    // Scaling renders the text again, so equal results mean that the copy also took over what
    // rendering needs, not just the finished image.
    for (const Value& id : {Value(1), Value(copy)}) Ok("ScaleTextObject", {id, "150%", kKeep});
    EXPECT_EQ(Object(copy)->width, Object(1)->width);
    EXPECT_EQ(Object(copy)->height, Object(1)->height);
    EXPECT_EQ(Shown(Object(copy)), Shown(Object(1)));
    Ok("FreeTextObject", {copy});
    // A handle that has been freed is no longer found, which gives the error for handles and not
    // the one for numbers.
    EXPECT_EQ(h->Call("FreeTextObject", {copy}).code, ERR_FINDARRAY);
}

TEST_F(TextObjectTest, ScaleTextObjectTakesSizesAndPercentagesOfTheFirstImage) {
    OpenDisplay();
    Ok("CreateTextObject", {1, "Abc"});
    vlTextObject* o = Object(1);
    const int32_t w0 = o->width, h0 = o->height;
    ASSERT_EQ(w0, 24);
    // A refused command has to keep this very bitmap; comparing sizes alone would miss an image
    // that was rendered again.
    vlBitMap* const image = o->bitmap;
    // Keeping the ratio on both sides leaves nothing to scale by. The 0.1% row fails by rounding:
    // 0.1% of 24 is less than one pixel, which makes it a bad dimension just like the plain 0.
    const struct {
        Value width, height;
        int code;
    } refused[] = {
        {kKeep, kKeep, ERR_WRONGUSAGE},
        {0, 10, ERR_BADDIMENSIONS},
        {"0.1%", kKeep, ERR_BADDIMENSIONS},
        {"x%", 10, ERR_PERCENTFORMAT},
        {70000, kKeep, ERR_MEM},
        {10, 70000, ERR_MEM},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(h->Call("ScaleTextObject", {1, c.width, c.height}).code, c.code) << c.width << " " << c.height;
        EXPECT_EQ(o->bitmap, image);
        EXPECT_EQ(o->width, w0);
    }
    // The rows run one after another on the same object. For a kept ratio the free side is rounded
    // to the nearest pixel: with an h0 of 8 the second row gives (6 * 24 + 4) / 8 = 18. The third
    // then gives 12, half of the first 24, where half of the current 18 would be 9.
    const struct {
        Value width, height;
        int32_t wantWidth, wantHeight;
    } sizes[] = {
        {"200%", kKeep, 2 * w0, 2 * h0},
        {kKeep, 6, (6 * w0 + h0 / 2) / h0, 6},
        {"50%", "300%", w0 / 2, 3 * h0},  // of the first image, not of the current one
        {w0, h0, w0, h0},
    };
    for (const auto& c : sizes) {
        Ok("ScaleTextObject", {1, c.width, c.height});
        EXPECT_EQ(o->width, c.wantWidth) << c.width << " " << c.height;
        EXPECT_EQ(o->height, c.wantHeight) << c.width << " " << c.height;
        // The base size is what percentages refer to, so no scaling may alter it.
        EXPECT_EQ(o->baseWidth, w0);
    }
}

TEST_F(TextObjectTest, RotationKeepsItsSignAndAFullTurnGivesTheUprightImageBack) {
    OpenDisplay();
    Ok("SetFontStyle", {32, 0xFF0000, 2, 7});  // a shadow to the north-west
    Ok("CreateTextObject", {1, "Hi"});
    vlTextObject* o = Object(1);
    // Saved before the first rotation, because the upright image and its offsets must come back
    // exactly after a full turn.
    const int32_t x0 = o->xOffset, y0 = o->yOffset, w0 = o->width, h0 = o->height;
    const std::vector<uint32_t> upright = Shown(o);
    // The shadow reaches 2 pixels to the left and above, so the image starts that far before the
    // text's origin.
    EXPECT_EQ(x0, -2);
    EXPECT_EQ(y0, -2);
    // Whole turns are taken off and the sign is kept: 450 - 360 = 90, -30 stays as it is, and 360
    // becomes 0.
    Ok("RotateTextObject", {1, 450});
    EXPECT_EQ(o->transform.rotate, 90.0);
    // A quarter turn swaps the sides. One pixel of tolerance allows for the rounding of the turned
    // box.
    EXPECT_NEAR(o->width, h0, 1);
    EXPECT_NEAR(o->height, w0, 1);
    // The turned image has no offset. The upright offsets are not lost by that, since they return
    // with the full turn.
    EXPECT_EQ(o->xOffset, 0);
    EXPECT_EQ(o->yOffset, 0);
    Ok("RotateTextObject", {1, -30});
    EXPECT_EQ(o->transform.rotate, -30.0);
    Ok("RotateTextObject", {1, 360});
    // A result of 0 means no rotation at all, so the image is the upright one pixel for pixel and
    // not one turned three times.
    EXPECT_EQ(o->transform.rotate, 0.0);
    EXPECT_EQ(o->xOffset, x0);
    EXPECT_EQ(o->yOffset, y0);
    EXPECT_EQ(Shown(o), upright);
}

// ---------------------------------------------------------------------------
// Errors

TEST_F(TextObjectTest, RefusedCommands) {
    OpenDisplay();
    Ok("CreateTextObject", {1, "a"});
    Ok("CreateTextObject", {2, "b"});
    vlTextObjectImage image{};
    // Besides the image this gives a pointer to the object's lock counter. Raising the counter
    // makes object 1 refuse changes until it is lowered again at the end.
    ASSERT_EQ(FindTextObjectImage(vm, {1, nullptr}, 0, &image), 0);
    ++*image.lock;
    // An address that belongs to no text object, for the rows that need an unknown handle.
    void* const unknown = &image;
    // A null message means that only the code is compared. Object 1 is locked throughout, so the
    // rows that fail for another reason use object 2, number 7, a new number 3 or the unknown
    // handle.
    const struct {
        const char* command;
        std::vector<Value> args;
        int code;
        const char* message;
    } cases[] = {
        {"FreeTextObject", {1}, ERR_LOCKEDOBJ, "Cannot modify object while it is locked!"},
        {"ScaleTextObject", {1, 10, 10}, ERR_LOCKEDOBJ, nullptr},
        {"RotateTextObject", {1, 10}, ERR_LOCKEDOBJ, nullptr},
        {"CreateTextObject", {1, "new"}, ERR_LOCKEDOBJ, nullptr},
        {"CopyTextObject", {2, 1}, ERR_LOCKEDOBJ, nullptr},
        {"DisplayTextObject", {7, 0, 0}, ERR_FINDTEXTOBJECT, "Could not find text object 7!"},
        {"FreeTextObject", {7}, ERR_FINDTEXTOBJECT, nullptr},
        {"CopyTextObject", {7, 3}, ERR_FINDTEXTOBJECT, nullptr},
        {"ScaleTextObject", {unknown, 10, 10}, ERR_FINDARRAY, "Requested object not found!"},
        {"RotateTextObject", {unknown, 10}, ERR_FINDARRAY, nullptr},
        {"CreateTextObject", {3, "a", TEXTALIGN_LEFT, -1}, ERR_WRONGUSAGE, nullptr},
        {"CreateTextObject", {3, "a", TEXTALIGN_LEFT, 0, 2}, ERR_WRONGUSAGE, nullptr},
        {"CreateTextObject", {3, "a", Table{{"wordwrap", -5}}}, ERR_WRONGUSAGE, nullptr},
        {"CreateTextObject", {3, "a", Table{{"encoding", 2}}}, ERR_WRONGUSAGE, nullptr},
        {"CreateTextObject", {3, "[foo]a"}, ERR_UNKTEXTFMT, nullptr},
        {"DisplayTextObject", {2, 0, 0, 5}, ERR_TABEXPECTED, nullptr},
    };
    for (const auto& c : cases) {
        vltest::Result r;
        // Passes on as many arguments as the row has. The default branch is for rows with one
        // argument, so a row with more than five would need a case of its own, or all but its
        // first would be dropped.
        switch (c.args.size()) {
        case 2: r = h->Call(c.command, {c.args[0], c.args[1]}); break;
        case 3: r = h->Call(c.command, {c.args[0], c.args[1], c.args[2]}); break;
        case 4: r = h->Call(c.command, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;
        case 5: r = h->Call(c.command, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]}); break;
        default: r = h->Call(c.command, {c.args[0]}); break;
        }
        EXPECT_EQ(r.code, c.code) << c.command << " " << c.args[0];
        if (c.message != nullptr) {
            EXPECT_EQ(r.message, c.message) << c.command;
        }
    }
    // None of the refused commands may have added, freed or replaced a record.
    EXPECT_EQ(Records().size(), 2u);
    // The lock has to go first, since FreeTextObject refuses a locked object.
    --*image.lock;
    Ok("FreeTextObject", {1});
}

// The object a new text would replace stays until the new text has
// rendered: a text that cannot render leaves it as it was.
TEST_F(TextObjectTest, ATextThatFailsLeavesTheObjectItWouldReplace) {
    OpenDisplay();
    Ok("CreateTextObject", {1, "kept"});
    vlTextObject* o = Object(1);
    const std::vector<uint32_t> pixels = Shown(o);
    // Three ways to fail while the text is read: an unknown tag, a closing bracket without an
    // opening one, and a colour tag without its colour.
    for (const char* bad : {"[foo]x", "x]", "[color]x"}) {
        EXPECT_NE(h->Call("CreateTextObject", {1, bad}).code, 0) << bad;
        // Comparing pointers shows that the record was not replaced by an equal one, and comparing
        // pixels that it was not drawn on.
        ASSERT_EQ(Records(), (std::vector<vlTextObject*>{o}));
        EXPECT_EQ(Shown(o), pixels);
    }
}

// ---------------------------------------------------------------------------
// Pixels

// Scaling renders the text again: the glyphs FreeType draws at three times
// the size, not the small image stretched.
TEST_F(TextObjectTest, ASansObjectScaledTo300PercentIsRenderedAtThreeTimesTheSize) {
    OpenDisplay();
    Ok("SetFont", {":::default_sans", 12});
    // The reference further down is rendered in this same white, so the two images can be compared
    // exactly.
    Ok("SetFontColor", {kWhite});
    Ok("CreateTextObject", {1, "Sans"});
    vlTextObject* o = Object(1);
    const int32_t w = o->width, hh = o->height;
    vlBitMap* stretched = nullptr;
    vlPlane* stretchedMask = nullptr;
    // The small image has to be stretched before ScaleTextObject runs, because that command gives
    // the object a new bitmap. Both results belong to the test, which frees them once their pixels
    // have been copied into big.
    ASSERT_EQ(ScaleBitmapSet(o->bitmap, o->mask, nullptr, 0, 0, nullptr, w, hh, 3 * w, 3 * hh, 0, &stretched,
                             &stretchedMask, nullptr),
              0);
    const std::vector<uint32_t> big = Shown(stretched, stretchedMask, nullptr, 3 * w, 3 * hh);
    FreeVLBitMap(stretched);
    FreeMaskBitMap(stretchedMask);

    Ok("ScaleTextObject", {1, "300%", kKeep});
    // The larger glyphs have their own rounded metrics, so the width can be a few pixels off three
    // times the small one.
    EXPECT_NEAR(double(o->width), 3.0 * w, 3.0);
    // FreeType's own glyphs under the same scale, from the same origin.
    vlFont* font = GetCurrentFont();
    texttest::Bitmap reference(o->width, o->height, 0);
    // The scale is set on the font object itself, which the cache shares, so it must go back to 1
    // before anything else uses the font.
    ScaleFont(font, 3, 3);
    // Drawing at the negated offsets puts the image's top-left corner at 0, 0: with an xOffset of
    // -1 the text would start at x 1.
    RenderText(font, reference.get(), nullptr, -o->xOffset, -o->yOffset, "Sans", 4, 1, 0, nullptr, int32_t(kWhite));
    ScaleFont(font, 1, 1);
    std::vector<uint32_t> want;
    for (int y = 0; y < o->height; y++)
        for (int x = 0; x < o->width; x++) want.push_back(reference.At(x, y));
    EXPECT_EQ(Shown(o), want);
    // Without this the test would also pass if scaling merely enlarged the small image and
    // FreeType happened to agree.
    EXPECT_NE(Shown(o), big);
}

// A font that does not scale: the image is scaled by the pixel engine.
TEST_F(TextObjectTest, ATopazObjectScaledTo200PercentIsItsImageScaled) {
    OpenDisplay();
    Ok("CreateTextObject", {1, "Topaz"});
    vlTextObject* o = Object(1);
    vlBitMap* scaled = nullptr;
    vlPlane* scaledMask = nullptr;
    // Made from the original image, so it has to come before the command, which replaces the
    // bitmap and mask used here.
    ASSERT_EQ(ScaleBitmapSet(o->bitmap, o->mask, nullptr, 0, 0, nullptr, o->width, o->height, 2 * o->width,
                             2 * o->height, 0, &scaled, &scaledMask, nullptr),
              0);
    const std::vector<uint32_t> want = Shown(scaled, scaledMask, nullptr, 2 * o->width, 2 * o->height);
    FreeVLBitMap(scaled);
    FreeMaskBitMap(scaledMask);
    Ok("ScaleTextObject", {1, "200%", "200%"});
    EXPECT_EQ(Shown(o), want);
    // Two blank images would be equal as well, so the expected one must contain something.
    EXPECT_GT(Ink(want), 0);
}

// The position resolves its constants with the anchor, and nothing else of
// the anchor moves the image: with layers off and on alike.
TEST_F(TextObjectTest, DisplayTextObjectPlacesTheImageAtItsPositionWithoutTheAnchor) {
    vlDisplay* d = OpenDisplay(120, 40);
    Ok("SetFontStyle", {32, 0xFF0000, 1, 7});  // a shadow above and to the left: offsets -1
    Ok("CreateTextObject", {1, "Hi"});
    vlTextObject* o = Object(1);
    const std::vector<uint32_t> image = Shown(o);
    const int32_t w = o->width, hh = o->height;
    // The shadow offset of -1 moves every expected corner: 10, 5 gives 9, 4 with or without an
    // anchor. The anchor matters only for a special coordinate: if w is 17, centring gives (120 -
    // 17) / 2 = 51 and so x 50, and an anchorx of 0.5 adds 17 / 2 = 8, which gives 58.
    const struct {
        int32_t x, y;
        Table tags;
        int32_t wantX, wantY;  // of the image's top-left
    } cases[] = {
        {10, 5, Table{}, 9, 4},
        {10, 5, Table{{"anchorx", 0.5}, {"anchory", 1}}, 9, 4},
        {kCenter, kBottom, Table{}, (120 - w) / 2 - 1, 40 - hh - 1},
        {kCenter, 20, Table{{"anchorx", 0.5}}, (120 - w) / 2 + w / 2 - 1, 19},
    };
    // The round without layers has to come first, since EnableLayers stays in force for everything
    // after it.
    for (const bool layers : {false, true}) {
        if (layers) Ok("EnableLayers");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(layers ? "layers, " : "") + std::to_string(c.x) + "," + std::to_string(c.y));
            // Clears the picture behind the window and then shows it, so nothing from the previous
            // case is left to be counted as ink.
            RectFill(d->backgroundCopy, 0, 0, 120, 40, 0);
            RedrawDisplay(vm, d, 0);
            Ok("DisplayTextObject", {1, c.x, c.y, c.tags});
            if (layers) {
                EXPECT_EQ(CountLayers(CurrentBGPic), 1);
            }
            EXPECT_EQ(WindowPart(d, c.wantX, c.wantY, w, hh), image);
            // Equal ink in the whole window means that nothing was drawn outside the expected
            // rectangle.
            EXPECT_EQ(Ink(Window(d)), Ink(image));
            if (layers) {
                // The layer composes the same picture.
                RedrawRect(vm, 0, 0, 120, 40);
                EXPECT_EQ(WindowPart(d, c.wantX, c.wantY, w, hh), image);
                // Removes this case's layer, otherwise the next count would be 2.
                Ok("FreeLayers", {0});
            }
        }
    }
}

TEST_F(TextObjectTest, DrawTagEffectsGoToACopyOfTheImage) {
    vlDisplay* d = OpenDisplay(60, 20);
    Ok("CreateTextObject", {1, "Hi"});
    vlTextObject* o = Object(1);
    const std::vector<uint32_t> image = Shown(o);
    vlPlane* const mask = o->mask;
    // The window is black, so a transparency of 128 leaves (255 - 128) = 127 of each white
    // channel, the 7F below. The shadow adds nothing visible on black, which is why the pixels
    // without ink are expected to be 0.
    Ok("DisplayTextObject", {1, 0, 0, Table{{"transparency", 128}, {"shadow", 1}, {"tint", 0}}});
    for (int y = 0; y < o->height; y++) {
        for (int x = 0; x < o->width; x++) {
            const uint32_t want = image[size_t(y * o->width + x)] != 0 ? 0x7F7F7Fu : 0u;
            const uint32_t got = WindowPixel(d, x, y);
            // Each colour channel is compared by itself, because a difference of 1 from rounding
            // the blend is allowed in each.
            for (int s = 0; s < 24; s += 8)
                EXPECT_NEAR(double((got >> s) & 0xFF), double((want >> s) & 0xFF), 1.0) << x << "," << y;
        }
    }
    // The effects may touch only a temporary image: the object keeps its pixels and its mask, and
    // does not gain an alpha plane from the transparency.
    EXPECT_EQ(Shown(o), image);
    EXPECT_EQ(o->mask, mask);
    EXPECT_EQ(o->alpha, nullptr);
}

TEST_F(TextObjectTest, DisplayTextObjectIntoASelectedBrushAndIntoABGPicSelectedWithItsLayers) {
    vlDisplay* d = OpenDisplay(60, 20);
    Ok("CreateTextObject", {1, "Hi"});
    const vlTextObject* o = Object(1);
    const std::vector<uint32_t> image = Shown(o);
    Ok("CreateBrush", {5, 40, 20, 0});
    // While the brush is selected the drawing goes into its bitmap, so the window must still be
    // empty after EndSelect.
    Ok("SelectBrush", {5});
    Ok("DisplayTextObject", {1, 4, 2});
    Ok("EndSelect");
    vlBrush* brush = nullptr;
    ASSERT_EQ(FindBrush(vm, {5, nullptr}, &brush, 0), 0);
    EXPECT_EQ(Pixels(brush->bitmap, 4, 2, o->width, o->height), image);
    EXPECT_EQ(Ink(Window(d)), 0);

    // Switched on only now, so that the first half tests plain drawing and the second the layer
    // road.
    Ok("EnableLayers");
    Ok("SelectBGPic", {Nil});
    Ok("DisplayTextObject", {1, 20, 6});
    // The layer exists as soon as the command returns; only its appearance in the window waits for
    // EndSelect.
    EXPECT_EQ(CountLayers(d->bgpic), 1);
    EXPECT_EQ(Ink(Window(d)), 0);  // not before the selection ends
    Ok("EndSelect");
    EXPECT_EQ(WindowPart(d, 20, 6, o->width, o->height), image);
}

TEST_F(TextObjectTest, ConvertToBrushAndGetBrushLinkCopyTheObjectsImage) {
    OpenDisplay();
    Ok("SetFont", {":::default_sans", 14});
    // The two objects cover both kinds of transparency: anti-aliasing gives the first an alpha
    // plane, and topaz in the normal style gives the second a mask.
    Ok("SetFontStyle", {17});  // anti-aliased: an alpha plane
    Ok("CreateTextObject", {1, "Ab"});
    Ok("SetFont", {"topaz", 8});
    Ok("SetFontStyle", {1});
    Ok("CreateTextObject", {2, "Ab"});  // a mask
    for (const int32_t number : {1, 2}) {
        SCOPED_TRACE(number);
        const vlTextObject* o = Object(number);
        // The link gets an automatic id and the converted brushes get 11 and 12, so both results
        // of each object exist side by side and go through the same checks.
        const vlObjectId link = Ok("GetBrushLink", {Nil, VL_OBJ_TEXTOBJECT, number})[0].id();
        Ok("ConvertToBrush", {VL_OBJ_TEXTOBJECT, number, 10 + number});
        for (const vlObjectId id : {link, vlObjectId{10 + number, nullptr}}) {
            vlBrush* b = nullptr;
            ASSERT_EQ(FindBrush(vm, id, &b, 0), 0);
            EXPECT_EQ(b->width, o->width);
            EXPECT_EQ(b->height, o->height);
            EXPECT_EQ(b->keyColor, 0xFFFFFFFFu);
            // The brush has to carry the same kind of transparency as the object. Comparing the
            // composed pixels alone could miss a plane of the wrong kind.
            EXPECT_EQ(b->mask != nullptr, o->mask != nullptr);
            EXPECT_EQ(b->alpha != nullptr, o->alpha != nullptr);
            // The brush has a bitmap of its own, so it does not depend on the object's later life.
            EXPECT_NE(b->bitmap, o->bitmap);
            EXPECT_EQ(Shown(b->bitmap, b->mask, b->alpha, b->width, b->height), Shown(o));
        }
    }
    EXPECT_EQ(h->Call("ConvertToBrush", {VL_OBJ_TEXTOBJECT, 9, 3}).code, ERR_FINDTEXTOBJECT);
}

// Text-object layers take part in the layers' own drawing: a border made
// from the image, a turned layer, both drawn again at a new display scale.
TEST_F(TextObjectTest, TextObjectLayersAreDrawnAgainAfterADisplayScaleChange) {
    constexpr uint32_t kRed = 0xFF0000;
    // The scale size equals the display size at first, so the first drawing is unscaled. This
    // scale mode also brings the layers on without EnableLayers, which the ASSERT below checks.
    Ok("CreateDisplay", {1, Table{{"width", 100}, {"height", 50}, {"color", 0}, {"scalemode", 2},
                                  {"scalewidth", 100}, {"scaleheight", 50}}});
    Ok("OpenDisplay", {1});
    vlDisplay* d = Display(1);
    // The text commands below draw on the current display, so the one just opened is selected
    // explicitly.
    SetCurrentDisplay(vm, d, 1);
    ASSERT_EQ(d->layersOn, 1u);
    Ok("SetFont", {":::default_sans", 12});
    Ok("CreateTextObject", {1, "Ab"});
    Ok("DisplayTextObject", {1, 5, 5, Table{{"border", 1}, {"bordercolor", kRed}, {"bordersize", 2}}});
    Ok("DisplayTextObject", {1, 50, 10, Table{{"rotate", 30}}});
    vlLayer* bordered = GetLayerByIndex(CurrentBGPic, 1);
    vlLayer* turned = GetLayerByIndex(CurrentBGPic, 2);
    ASSERT_NE(turned, nullptr);
    EXPECT_GT(turned->front->shownHeight, Object(1)->height + 2);  // turned
    // Searches the shown rectangle widened by 3 pixels on each side, so that a border of size 2
    // around the image is included. The bounds are clamped to the display to keep WindowPixel
    // within range.
    auto countRed = [&](const vlLayerState* s) {
        int n = 0;
        for (int y = std::max(0, s->shownY - 3); y < s->shownY + s->shownHeight + 3 && y < d->height; y++)
            for (int x = std::max(0, s->shownX - 3); x < s->shownX + s->shownWidth + 3 && x < d->width; x++)
                n += WindowPixel(d, x, y) == kRed;
        return n;
    };
    EXPECT_GT(countRed(bordered->back), 10);
    // The front state is the layer in the display's own units. It is kept here to show that the
    // scale change below leaves it alone.
    const int32_t frontW = turned->front->shownWidth, frontH = turned->front->shownHeight;

    // Doubles both directions, 100 x 50 to 200 x 100, so the sizes on screen should double as
    // well.
    Ok("SetDisplayAttributes", {Table{{"scalewidth", 200}, {"scaleheight", 100}}});
    for (vlLayer* l : {bordered, turned}) {
        // With a scale in force a layer has two states: front stays unscaled and back holds what
        // is drawn in the window. Were they the same object, the ratio below could not be 2.
        ASSERT_NE(l->back, l->front);
        EXPECT_NEAR(double(l->back->shownWidth), 2.0 * l->front->shownWidth, 3.0);
        EXPECT_NEAR(double(l->back->shownHeight), 2.0 * l->front->shownHeight, 3.0);
    }
    EXPECT_EQ(turned->front->shownWidth, frontW);
    EXPECT_EQ(turned->front->shownHeight, frontH);
    // A higher bound than before the change, since a border drawn again at twice the size covers
    // more pixels.
    EXPECT_GT(countRed(bordered->back), 20);
    int ink = 0;
    const vlLayerState* s = turned->back;
    for (int y = s->shownY; y < s->shownY + s->shownHeight; y++)
        for (int x = s->shownX; x < s->shownX + s->shownWidth; x++) ink += WindowPixel(d, x, y) != 0;
    // The turned text must really be drawn in its new rectangle; right sizes alone would not show
    // that.
    EXPECT_GT(ink, 20);
}

// An object whose text has no ink ("\n\n", 0 x 0) shown as a layer and
// turned: every render of the turned layer once left a plane behind.
TEST_F(TextObjectTest, AnEmptyObjectTurnedInALayerLeavesNothingBehind) {
    // The symbol is weak, so it is null when the leak checker is not linked in, and calling it
    // would crash.
    if (__lsan_do_recoverable_leak_check == nullptr) GTEST_SKIP() << "needs LeakSanitizer";
    OpenDisplay(100, 40);
    Ok("EnableLayers");
    Ok("CreateTextObject", {1, "\n\n"});
    // The test is about an image without any pixels; a text with ink would take another path.
    ASSERT_EQ(Object(1)->width, 0);
    ASSERT_EQ(Object(1)->height, 0);
    Ok("DisplayTextObject", {1, 5, 5});
    // Each angle renders the turned layer again, so a plane lost per render would add up. The
    // rotate tag below reaches the same rendering while a layer is being added.
    for (int angle : {30, 60, 90}) Ok("RotateLayer", {1, angle});
    Ok("DisplayTextObject", {1, 5, 5, Table{{"rotate", 45}}});
    // Returns 0 when it finds no leak in the process so far.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}

// The flag-8 road of the layers library: the stored image goes in at a
// layer index with that layer's transform, the screen left to the caller.
TEST_F(TextObjectTest, DrawTextObjectImageReplacesTheLayerAtAnIndex) {
    vlDisplay* d = OpenDisplay(100, 40);
    Ok("EnableLayers");
    Ok("CreateTextObject", {1, "ab"});
    Ok("DisplayTextObject", {1, 5, 5});
    // Gives the second layer a transform that differs from the default, so that it can be
    // recognised in the layer put in its place.
    Ok("DisplayTextObject", {1, 30, 5, Table{{"scalex", 2}, {"scaley", 2}}});
    vlLayer* second = GetLayerByIndex(d->bgpic, 2);
    // The transform passed in belongs to the very layer that is replaced, so it must be read
    // before that layer goes. Afterwards second must not be used, and the new layer is looked up
    // again.
    ASSERT_EQ(DrawTextObjectImage(vm, 2, {1, nullptr}, 60, 20, &second->transform, VL_TEXTIMAGE_ATINDEX), 0);
    // Still two layers: the image replaces the one at the index and is not inserted before it.
    ASSERT_EQ(CountLayers(d->bgpic), 2);
    vlLayer* put = GetLayerByIndex(d->bgpic, 2);
    EXPECT_EQ(put->type, VL_OBJ_TEXTOBJECT);
    // The new layer takes its position from this call but its scale from the old transform, hence
    // x 60 and a width of 2 * 16.
    EXPECT_EQ(put->oldState->requestedX, 60);
    EXPECT_EQ(put->transform.matrix[0], 2.0);
    EXPECT_NEAR(double(put->front->shownWidth), 2.0 * Object(1)->width, 1.0);
    // A missing object is reported as an error even with no transform and no flags given.
    EXPECT_EQ(DrawTextObjectImage(vm, 2, {9, nullptr}, 0, 0, nullptr, 0), ERR_FINDTEXTOBJECT);
}

TEST_F(TextObjectTest, TheStyleIdShowsAnotherObjectInThePlace) {
    vlDisplay* d = OpenDisplay(100, 40);
    Ok("EnableLayers");
    Ok("CreateTextObject", {1, "a"});
    Ok("CreateTextObject", {2, "bb"});
    Ok("DisplayTextObject", {2, 10, 10});
    // What a direct display of object 2 looks like at this place; the style change has to arrive
    // at exactly this picture.
    const std::vector<uint32_t> want = Window(d);
    Ok("RemoveLayer", {1});
    // The name lets the style commands find the layer without its index, and it has to survive the
    // change of object.
    Ok("DisplayTextObject", {1, 10, 10, Table{{"name", "t"}}});
    // Shows that the two objects differ in the window, otherwise the comparison after the change
    // would prove nothing.
    ASSERT_NE(Window(d), want);
    Ok("SetLayerStyle", {"t", Table{{"id", 2}}});
    EXPECT_EQ(Window(d), want);
    vlLayer* l = GetLayerByIndex(CurrentBGPic, 1);
    EXPECT_EQ(l->type, VL_OBJ_TEXTOBJECT);
    // The layer refers to the object by its number, so only the reference changed while place and
    // name stayed.
    EXPECT_EQ(l->source, (vlObjectId{2, nullptr}));
    EXPECT_STREQ(l->name, "t");
    EXPECT_EQ(h->Call("GetLayerStyle", {"t"})[0]["id"], 2);
    EXPECT_EQ(h->Call("SetLayerStyle", {"t", Table{{"id", 3}}}).code, ERR_FINDTEXTOBJECT);
    // A brush layer becomes a text-object layer with its "id".
    Ok("CreateBrush", {1, 4, 4, 0xFF0000});
    Ok("DisplayBrush", {1, 50, 20});
    // Changing the type to a text object is refused without an id, because the brush's number does
    // not say which object to show. The layer has index 2, behind the named one.
    EXPECT_EQ(h->Call("SetLayerStyle", {2, Table{{"type", VL_OBJ_TEXTOBJECT}}}).code, ERR_MISSINGPARAMTR);
    Ok("SetLayerStyle", {2, Table{{"type", VL_OBJ_TEXTOBJECT}, {"id", 1}}});
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 2)->type, VL_OBJ_TEXTOBJECT);
    // The position of the brush layer carries over to the new kind.
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 2)->oldState->requestedX, 50);
    // A text kind made from a brush layer needs its text.
    Ok("DisplayBrush", {1, 60, 5});
    EXPECT_EQ(h->Call("SetLayerStyle", {3, Table{{"type", VL_OBJ_TEXTOUT}}}).code, ERR_MISSINGPARAMTR);
    // Here the text itself has to come with the type, as a text layer has no stored object to take
    // it from. This brush was added last and so has index 3.
    Ok("SetLayerStyle", {3, Table{{"type", VL_OBJ_TEXTOUT}, {"text", "new"}}});
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 3)->type, VL_OBJ_TEXTOUT);
}

}  // namespace
