/*
 * Checks the display list and the state around it without opening a window: defaults, lookup, the
 * main display, the current display with its canvas, and output redirection. Displays come from
 * the fixture, which fills in the defaults, sets number and private1, and then links them, so
 * later links see the final values. Results are read from the displays and from globals such as
 * CurrentDisplay, CurrentBGPic and ErrorArgument, which the list functions set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/errors.h"
#include "display/display.h"
#include "events/eventlib.h"

namespace {

// Owns the displays through unique_ptr, so the pointers Make returns stay valid when the vector
// grows. TearDown unlinks each display before the list is freed and before its memory goes.
class DisplayList_ : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitDisplayList(), 0); }
    void TearDown() override {
        for (auto& d : made) UnlinkDisplay(d.get());
        FreeDisplayList();
    }
    vlDisplay* Make(int32_t number, int32_t private1 = 0) {
        made.push_back(std::make_unique<vlDisplay>());
        vlDisplay* d = made.back().get();
        // The defaults come first, or they could overwrite the number and private1; linking comes
        // last, because private1 decides the place in the list.
        InitDisplayDefaults(d);
        d->number = number;
        d->private1 = private1;
        LinkDisplay(d);
        return d;
    }
    std::vector<std::unique_ptr<vlDisplay>> made;
};

TEST_F(DisplayList_, NewDisplayHasItsDefaults) {
    vlDisplay* d = Make(1);
    EXPECT_STREQ(d->title, "Vantaloom");
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->height, 480);
    EXPECT_EQ(d->x, VL_POS_CENTER);
    EXPECT_EQ(d->y, VL_POS_CENTER);
    EXPECT_EQ(d->state, DISPSTATE_CLOSED);
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(d->scaleFactorX, 1.0);
    EXPECT_EQ(d->scaleFactorY, 1.0);
    // Margins are inclusive pixel columns: 640 wide gives 639.
    EXPECT_EQ(d->rightMargin, 639);
    for (const vlHandlerSlot& s : d->handlers) {
        EXPECT_EQ(s.function, -1);
        EXPECT_EQ(s.userData, -1);
    }
    EXPECT_STREQ(HandlerNameTable[VL_HANDLER_ONDROPFILE], "ondropfile");
    EXPECT_STREQ(HandlerNameTable[VL_DISPLAY_HANDLER_COUNT - 1], "ontouch");
}

TEST_F(DisplayList_, FindDisplayByNumberAndHandle) {
    vlDisplay* one = Make(1);
    Make(2);
    vlDisplay* found = one;
    EXPECT_EQ(FindDisplay({1, nullptr}, &found), 0);
    EXPECT_EQ(found, one);

    // Preset to a real display, so the null below proves that a failed search clears the result.
    found = one;
    EXPECT_EQ(FindDisplay({5, nullptr}, &found), ERR_FINDDISPLAY);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(ErrorArgument, 5);

    // A handle that names no display, also one whose number matches.
    EXPECT_EQ(FindDisplay({1, one}, &found), ERR_FINDARRAY);

    vlDisplay* automatic = Make(0);
    automatic->handle = automatic;
    EXPECT_EQ(FindDisplay({0, automatic}, &found), 0);
    EXPECT_EQ(found, automatic);
}

TEST_F(DisplayList_, Private1GoesToTheHeadAndDecidesTheMainDisplay) {
    vlDisplay* one = Make(1);
    EXPECT_EQ(IsMainDisplay(one), 1);  // alone
    vlDisplay* two = Make(2);
    EXPECT_EQ(IsMainDisplay(one), 0);
    EXPECT_EQ(IsMainDisplay(two), 0);
    // The private display takes the head, and number 1 becomes the main display although others
    // are linked too.
    vlDisplay* backfill = Make(100, 1);
    EXPECT_EQ(FirstDisplay(), backfill);
    EXPECT_EQ(NextDisplay(backfill), one);
    EXPECT_EQ(IsMainDisplay(one), 1);
    EXPECT_EQ(IsMainDisplay(two), 0);
}

TEST_F(DisplayList_, SetCurrentDisplayPicksTheCanvasAndIgnoresTheCurrentOne) {
    static int ended = 0;
    // A static needs no capture, so the hook's lambda can count in it.
    ended = 0;
    EndDisplaySelectionHook = [](vlState*, vlDisplay*) { ended++; };
    vlDisplay* one = Make(1);
    vlDisplay* two = Make(2);
    // Made-up addresses, used for comparison alone; they must not be dereferenced.
    auto* pic = reinterpret_cast<vlBGPic*>(0x1000);
    auto* dbPic = reinterpret_cast<vlBGPic*>(0x2000);
    one->bgpic = pic;
    two->bgpic = pic;
    two->doubleBuffer = 1;
    two->doubleBufferBGPic = dbPic;

    SetCurrentDisplay(nullptr, one, 1);
    EXPECT_EQ(CurrentBGPic, pic);
    one->outputKind = 3;  // a selection is active
    // Selecting the current display again must leave its selection running; the change to the
    // second one ends it.
    SetCurrentDisplay(nullptr, one, 1);
    EXPECT_EQ(ended, 0);
    SetCurrentDisplay(nullptr, two, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(CurrentDisplay, two);
    EXPECT_EQ(CurrentBGPic, dbPic);
    EndDisplaySelectionHook = nullptr;
}

TEST_F(DisplayList_, NestedOutputRedirectRestoresTheFirstState) {
    vlDisplay* d = Make(1);
    d->cursorX = 7;
    d->cursorY = 8;
    d->leftMargin = 3;
    d->rightMargin = 300;
    d->layersOn = 1;
    BeginOutputRedirect(d, 3, 100);
    EXPECT_EQ(d->layersOn, 0u);
    EXPECT_EQ(d->rightMargin, 99);
    d->cursorX = 50;
    // The margin stays at 100 - 1 = 99 instead of becoming 19, and the saved state is not
    // overwritten with the moved cursor. A single EndOutputRedirect then restores the values from
    // before the first call.
    BeginOutputRedirect(d, 1, 20);  // nested: changes nothing
    EXPECT_EQ(d->rightMargin, 99);
    EndOutputRedirect(d);
    EXPECT_EQ(d->cursorX, 7);
    EXPECT_EQ(d->cursorY, 8);
    EXPECT_EQ(d->leftMargin, 3);
    EXPECT_EQ(d->rightMargin, 300);
    EXPECT_EQ(d->layersOn, 1u);
}

}  // namespace
