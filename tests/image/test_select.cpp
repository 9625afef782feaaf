// Output redirection: drawing into selected brushes, BGPics, masks and alpha
// channels, the refusals, and how selections end.

#include "image/brush_fixture.h"
#include "image/bgpic.h"
#include "image/select.h"

namespace {

using vltest::Nil;
using vltest::Table;

// Runs the selection commands against a real display and checks where drawing lands, which state
// is saved and restored, and when objects are locked. The fixture opens one 64 by 48 navy display,
// and the tests work through two pieces of shared state: the output fields of that display and the
// global CurrentBGPic. A selection redirects both, drawing commands follow them, and EndSelect,
// another selection or a change of display puts them back. Planes and scaled pictures are touched
// only once something has been drawn, so several tests compare a selection with drawing to one
// without.
constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
// Type numbers for the second argument of SelectMask and SelectAlphaChannel. Without that argument
// the tests address a brush.
constexpr int32_t kBGPic = 1, kAnim = 4;

class SelectTest : public BrushTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, since OpenCurrent relies on it; d then stays
        // the display under test, even where a test creates a second one.
        BrushTest::SetUp();
        d = OpenCurrent(64, 48, kNavy);
    }
    // Walks the global list and matches by number, skipping entries that carry a handle even if
    // their number is equal. Returns null if nothing matches, and callers here dereference the
    // result unchecked, so use it only after a successful CreateBGPic.
    static vlBGPic* BGPic(int32_t number) {
        for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) {
            if (b->number == number && b->handle == nullptr) return b;
        }
        return nullptr;
    }
    vlDisplay* d = nullptr;
};

TEST_F(SelectTest, DrawingIntoABrushAndShowingIt) {
    Ok("CreateBrush", {1, 8, 8, kGreen});
    Ok("CreateBrush", {2, 2, 2, kRed});
    Ok("SelectBrush", {1});
    EXPECT_EQ(d->outputKind, 3);
    // While a brush is selected, CurrentBGPic is the display's own selectionBGPic, which takes on
    // the size of the brush, here 8 wide.
    EXPECT_EQ(CurrentBGPic, d->selectionBGPic);
    EXPECT_EQ(CurrentBGPic->secondWidth, 8);
    // Drawing goes into the brush, clipped to it, and not to the window.
    Ok("DisplayBrush", {2, 3, 3});
    // Only one pixel of this 2 by 2 brush fits: it would cover 7 to 8 on both axes, and the target
    // ends at 7.
    Ok("DisplayBrush", {2, 7, 7});
    const std::vector<uint32_t> px = Pixels(Brush(1));
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            const bool red = (x >= 3 && x < 5 && y >= 3 && y < 5) || (x == 7 && y == 7);
            EXPECT_EQ(px[size_t(y) * 8 + size_t(x)], red ? kRed : kGreen) << x << "," << y;
        }
    }
    EXPECT_EQ(WindowPixel(d, 3, 3), kNavy);
    Ok("EndSelect");
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(CurrentBGPic, d->bgpic);
    Ok("DisplayBrush", {1, 10, 10});
    EXPECT_EQ(WindowPixel(d, 10, 10), kGreen);
    // Brush 1 is shown at 10, 10, so its red pixel at 3, 3 appears at 13, 13.
    EXPECT_EQ(WindowPixel(d, 13, 13), kRed);
    // Showing the selected brush ends the selection and draws it on the
    // display.
    Ok("SelectBrush", {2});
    Ok("DisplayBrush", {2, 30, 30});
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(WindowPixel(d, 30, 30), kRed);
}

TEST_F(SelectTest, SelectingTheSameObjectTwiceKeepsTheSavedTextState) {
    Ok("CreateBrush", {1, 8, 8});
    d->cursorX = 5;
    d->leftMargin = 2;
    Ok("SelectBrush", {1});
    // Selecting starts with fresh text state for the new target: the cursor at 0 and the right
    // margin at width minus one, 8 - 1 = 7.
    EXPECT_EQ(d->cursorX, 0);
    EXPECT_EQ(d->rightMargin, 7);
    d->cursorX = 3;
    Ok("SelectBrush", {1});
    // Ending and starting the selection anew would give 0 here. Saving the state a second time
    // would show up below, where EndSelect would bring back 3 instead of 5.
    EXPECT_EQ(d->cursorX, 3);
    Ok("EndSelect");
    EXPECT_EQ(d->cursorX, 5);
    EXPECT_EQ(d->leftMargin, 2);
    // A second EndSelect changes nothing.
    d->cursorX = 9;
    Ok("EndSelect");
    // Restoring the saved state again would put the cursor back to 5.
    EXPECT_EQ(d->cursorX, 9);
    EXPECT_EQ(d->leftMargin, 2);
}

TEST_F(SelectTest, TheFirstDrawingMakesTheSelectedPlane) {
    Ok("CreateBrush", {1, 8, 8, kGreen, Table{{"alphachannel", 1}}});
    Ok("CreateBrush", {2, 8, 8, kGreen, Table{{"mask", 1}}});
    Ok("CreateBrush", {3, 2, 2, kRed});
    // SelectMask on a brush with alpha: a visible mask at the first
    // drawing, and the alpha goes.
    Ok("SelectMask", {1});
    // Selecting alone converts nothing; the old plane survives until something is drawn.
    EXPECT_NE(Brush(1)->alpha, nullptr);
    EXPECT_EQ(Brush(1)->mask, nullptr);
    // The mode is read when drawing, so setting it after SelectMask still counts. The 2 by 2 brush
    // then clears the bits 0 to 1 on both axes, and the rest of the new mask stays visible.
    MaskMode = MASKINVISIBLE;
    Ok("DisplayBrush", {3, 0, 0});
    vlBrush* b = Brush(1);
    ASSERT_NE(b->mask, nullptr);
    EXPECT_EQ(b->alpha, nullptr);
    EXPECT_EQ(d->outputMask, b->mask);
    EXPECT_FALSE(Bit(b->mask, 0, 0));
    EXPECT_FALSE(Bit(b->mask, 1, 1));
    EXPECT_TRUE(Bit(b->mask, 2, 0));
    EXPECT_TRUE(Bit(b->mask, 7, 7));
    // The pixels are not touched.
    EXPECT_EQ(Pixels(b)[0], kGreen);
    // SelectAlphaChannel on a masked brush: the reverse.
    AlphaIntensity = 64;
    // Brush 1 is still selected here; this call ends that selection before it starts its own.
    Ok("SelectAlphaChannel", {2});
    Ok("DisplayBrush", {3, 1, 1});
    b = Brush(2);
    ASSERT_NE(b->alpha, nullptr);
    EXPECT_EQ(b->mask, nullptr);
    EXPECT_EQ(AlphaAt(b, 1, 1), 64);
    // Brush 3 covers 1 to 2 on both axes, so 0, 0 shows the value the new channel starts with:
    // 255, fully opaque.
    EXPECT_EQ(AlphaAt(b, 0, 0), 255);
    Ok("EndSelect");
    // A selection ended without drawing keeps both planes as they were.
    Ok("SelectMask", {2});
    Ok("EndSelect");
    EXPECT_NE(Brush(2)->alpha, nullptr);
    EXPECT_EQ(Brush(2)->mask, nullptr);
}

TEST_F(SelectTest, Refusals) {
    Ok("CreateBrush", {1, 8, 8});
    Ok("CreateBGPic", {5, 16, 16, kGreen});
    Ok("CreateGradientBGPic", {6, 2, 0xFF0000, 0x0000FF, 8, 8});
    // Each row is one call and its expected error code. BGPic 5 is ordinary and can be selected
    // with mode 0, BGPic 6 is refused for its type, and the last row leaves out the mode, which
    // then asks for layers.
    struct Case {
        const char* command;
        std::vector<vltest::Value> args;
        int code;
    } cases[] = {
        {"SelectAlphaChannel", {1, kAnim}, ERR_MISSINGPARAMTR},
        {"SelectMask", {1, kAnim, 1}, ERR_FINDANIM},
        {"SelectMask", {1, 99}, ERR_WRONGUSAGE},
        {"SelectBrush", {7}, ERR_FINDBRUSH},
        {"SelectBGPic", {7, 0}, ERR_FINDBGPIC},
        {"SelectBGPic", {6, 0}, ERR_BGPICTYPE},
        {"SelectBGPic", {ObjectIdOf(d->bgpic), 0}, ERR_SELECTBGPIC2},  // shown by display 1
        {"SelectBGPic", {Nil, 1}, ERR_SELECTBGPIC2},  // the display's own
        {"SelectBGPic", {5}, ERR_NOLAYERS},          // SELMODE_LAYERS without layers
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h->Call(c.command, c.args).code, c.code) << c.command;
        // A refusal must leave the output on the display, or the following rows would start from a
        // redirected state.
        EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY) << c.command;
    }
    // A failed lookup after an active selection has ended it.
    Ok("SelectBrush", {1});
    EXPECT_EQ(h->Call("SelectBrush", {7}).code, ERR_FINDBRUSH);
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(CurrentBGPic, d->bgpic);
    // The selected objects cannot be freed or replaced.
    Ok("SelectBrush", {1});
    EXPECT_EQ(h->Call("FreeBrush", {1}).code, ERR_MODIFYABR);
    EXPECT_EQ(h->Call("CreateBrush", {1, 2, 2}).code, ERR_MODIFYABR);
    // Selecting the BGPic releases brush 1, so the lock moves with the selection: BGPic 5 is now
    // refused, while FreeBrush succeeds before any EndSelect.
    Ok("SelectBGPic", {5, 0});
    EXPECT_EQ(h->Call("FreeBGPic", {5}).code, ERR_MODIFYABGPIC);
    Ok("FreeBrush", {1});
    Ok("EndSelect");
    Ok("FreeBGPic", {5});
}

TEST_F(SelectTest, BGPicsWithLayers) {
    Ok("CreateBGPic", {5, 16, 16, kGreen});
    Ok("CreateDisplay", {2, Table{{"bgpic", 5}}});
    // Set directly in the field, without EnableLayers, so that only the check for layers in
    // SelectBGPic is satisfied.
    d->layersOn = 1;
    // Another display's BGPic, and the display's own.
    EXPECT_EQ(h->Call("SelectBGPic", {5}).code, ERR_SELECTBGPIC);
    Ok("SelectBGPic", {Nil});
    EXPECT_EQ(d->outputKind, VL_OUTPUT_BGPIC);
    // With layers the display's real BGPic stays current, unlike a selected brush, which is
    // reached through selectionBGPic.
    EXPECT_EQ(CurrentBGPic, d->bgpic);
    EXPECT_EQ(d->layersOn, 1u);
    ASSERT_NE(d->damage, nullptr);
    EXPECT_EQ(d->damageCapacity, 1024);
    EXPECT_EQ(h->Call("FreeBGPic", {ObjectIdOf(d->bgpic)}).code, ERR_MODIFYABGPIC);
    // Selecting the same BGPic again does not nest: the single EndSelect below is enough to return
    // to the display.
    Ok("SelectBGPic", {Nil});
    Ok("EndSelect");
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(d->layersOn, 1u);
}

TEST_F(SelectTest, ADrawnBGPicRebuildsItsScaledSetsAtTheEnd) {
    Ok("CreateBGPic", {5, 16, 16, kGreen});
    Ok("ScaleBGPic", {5, 32, 32});
    Ok("CreateBrush", {1, 8, 8, kRed});
    vlBGPic* b = BGPic(5);
    vlBitMap* second = b->second.bitmap;
    // Scaling must have produced a separate bitmap, otherwise the pointer comparison after the
    // first EndSelect would prove nothing.
    ASSERT_NE(second, b->unscaled.bitmap);
    // Ended without drawing: untouched.
    Ok("SelectBGPic", {5, 0});
    // Mode 0 draws into the unscaled picture, although the scaled one is what gets displayed.
    EXPECT_EQ(d->outputBitmap, b->unscaled.bitmap);
    Ok("EndSelect");
    EXPECT_EQ(b->second.bitmap, second);
    // Drawn into: the unscaled picture changes and the second set is
    // scaled from it again.
    Ok("SelectBGPic", {5, 0});
    Ok("DisplayBrush", {1, 0, 0});
    Ok("EndSelect");
    EXPECT_EQ(ReadVLPixel(b->unscaled.bitmap, 7, 7, 0), kRed);
    EXPECT_EQ(ReadVLPixel(b->unscaled.bitmap, 8, 8, 0), kGreen);
    EXPECT_EQ(b->displayed.bitmap, b->second.bitmap);
    // The picture is scaled from 16 to 32, a factor of 2, so the red square of 0 to 7 becomes 0 to
    // 15 and green begins at 16.
    EXPECT_EQ(ReadVLPixel(b->second.bitmap, 15, 15, 0), kRed);
    EXPECT_EQ(ReadVLPixel(b->second.bitmap, 16, 16, 0), kGreen);
}

TEST_F(SelectTest, APlaneFreedOnTheUnscaledSetLeavesNoSetPointingAtIt) {
    Ok("CreateBrush", {1, 2, 2, kRed});
    Ok("CreateBGPic", {5, 16, 16, kGreen});
    vlBGPic* b = BGPic(5);
    // The three sets share one bitmap; give them one alpha plane.
    vlPlane* alpha = AllocAlphaBitMap(16, 16, 0);
    std::memset(alpha->memory, 200, size_t(alpha->bytesPerRow) * 16);
    // One plane now has three pointers to it. Whoever frees it through the unscaled set has to
    // clear the other two as well, or they would dangle.
    b->unscaled.alpha = b->second.alpha = b->displayed.alpha = alpha;
    Ok("SelectMask", {5, kBGPic});
    Ok("DisplayBrush", {1, 0, 0});
    EXPECT_EQ(b->unscaled.alpha, nullptr);
    EXPECT_EQ(b->second.alpha, nullptr);
    EXPECT_EQ(b->displayed.alpha, nullptr);
    ASSERT_NE(b->unscaled.mask, nullptr);
    Ok("EndSelect");
    // The mask made at the first drawing is handed to the other sets by the time the selection has
    // ended, so all three share it when the BGPic is freed.
    EXPECT_EQ(b->second.mask, b->unscaled.mask);
    EXPECT_EQ(b->displayed.mask, b->unscaled.mask);
    Ok("FreeBGPic", {5});
}

TEST_F(SelectTest, ChangingTheCurrentDisplayEndsTheSelection) {
    Ok("CreateBrush", {1, 8, 8});
    Ok("CreateDisplay", {2});
    Ok("SelectBrush", {1});
    Ok("SelectDisplay", {2});
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(CurrentBGPic, Display(2)->bgpic);
    // Succeeds only because the change of display has released the brush; a brush still selected
    // is refused with ERR_MODIFYABR.
    Ok("FreeBrush", {1});
}

TEST_F(SelectTest, ASelectionWhileDoubleBufferingParksIt) {
    Ok("CreateBrush", {1, 8, 8, kGreen});
    Ok("CreateBrush", {2, 2, 2, kRed});
    // A double buffer as BeginDoubleBuffer leaves it.
    vlBGPic buffer{};
    InitSelectionBGPic(&buffer, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 64, 48, 1);
    d->doubleBufferBGPic = &buffer;
    d->doubleBufferBitmap = AllocVLBitMapPlain(64, 48);
    d->doubleBuffer = 1;
    // The double buffer uses the same output kind as a selected brush, so the kind alone cannot
    // tell the two apart; the doubleBuffer flag has to be considered too.
    d->outputKind = VL_OUTPUT_BRUSH;
    d->outputBitmap = d->doubleBufferBitmap;
    CurrentBGPic = &buffer;
    EXPECT_EQ(h->Call("EndSelect").code, ERR_WRONGUSAGE);
    // The double buffer is no selected object.
    Ok("FreeBrush", {2});
    Ok("CreateBrush", {2, 2, 2, kRed});
    Ok("SelectBrush", {1});
    // The flag moves to parkedDoubleBuffer for the length of the selection, and EndSelect moves it
    // back together with the output bitmap and CurrentBGPic.
    EXPECT_EQ(d->doubleBuffer, 0u);
    EXPECT_EQ(d->parkedDoubleBuffer, 1u);
    Ok("DisplayBrush", {2, 0, 0});
    EXPECT_EQ(Pixels(Brush(1))[0], kRed);
    Ok("EndSelect");
    EXPECT_EQ(d->doubleBuffer, 1u);
    EXPECT_EQ(d->parkedDoubleBuffer, 0u);
    EXPECT_EQ(d->outputKind, VL_OUTPUT_BRUSH);
    EXPECT_EQ(d->outputBitmap, d->doubleBufferBitmap);
    EXPECT_EQ(CurrentBGPic, &buffer);
    // The selection is over and the double buffer is active again, so a further EndSelect is
    // refused just as it was before.
    EXPECT_EQ(h->Call("EndSelect").code, ERR_WRONGUSAGE);
    // Undo the hand-made state before the test returns: buffer is a local variable, and neither
    // the display nor CurrentBGPic may keep pointing at it during teardown. The output bitmap is
    // detached before the bitmap is freed.
    d->doubleBuffer = 0;
    d->outputKind = VL_OUTPUT_DISPLAY;
    d->outputBitmap = nullptr;
    FreeVLBitMap(d->doubleBufferBitmap);
    d->doubleBufferBitmap = nullptr;
    d->doubleBufferBGPic = nullptr;
    CurrentBGPic = d->bgpic;
}

}  // namespace
