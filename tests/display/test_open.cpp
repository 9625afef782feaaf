// Opening, closing, hiding, showing, moving and retitling display windows.

#include "displaylib_fixture.h"

namespace {

using vltest::List;
using vltest::Table;

TEST_F(DisplayLibTest, OpenDisplayShowsThePicture) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}, {"color", 0x000080}}});
    Ok("CreateDisplay", {2, Table{{"width", 32}, {"height", 16}, {"color", 0x800000}}});
    Ok("SelectDisplay", {1, 1});
    // With its second argument OpenDisplay keeps the current display.
    Ok("OpenDisplay", {2, 1});
    EXPECT_EQ(CurrentDisplay, Display(1));
    vlDisplay* two = Display(2);
    EXPECT_EQ(two->state, DISPSTATE_OPEN);
    EXPECT_EQ(two->window->window->width(), 32);
    EXPECT_EQ(WindowPixel(two, 31, 15), 0x800000u);
    // Centred with its frame: (1024 - 40) / 2 + 4, (768 - 42) / 2 + 22.
    EXPECT_EQ(two->x, 496);
    EXPECT_EQ(two->y, 385);
    EXPECT_EQ(two->window->window->x(), 496);
    Ok("OpenDisplay", {1});
    EXPECT_EQ(CurrentDisplay, Display(1));
    EXPECT_EQ(WindowPixel(Display(1), 0, 0), 0x000080u);

    // State errors.
    EXPECT_EQ(h->Call("OpenDisplay", {1}).code, ERR_WRONGUSAGE);
    Ok("CloseDisplay", {2});
    EXPECT_EQ(two->state, DISPSTATE_CLOSED);
    EXPECT_EQ(two->window->window, nullptr);
    EXPECT_EQ(h->Call("CloseDisplay", {2}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("ShowDisplay").code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("ActivateDisplay", {2}).code, ERR_WRONGUSAGE);
    // Reopened, it shows its picture again, and without the second
    // argument it becomes the current display.
    Ok("OpenDisplay", {2});
    EXPECT_EQ(WindowPixel(two, 0, 0), 0x800000u);
    EXPECT_EQ(CurrentDisplay, two);
    Ok("ActivateDisplay", {2});
    EXPECT_TRUE(two->window->window->active());
}

TEST_F(DisplayLibTest, ADisplayTooLargeForTheScreen) {
    Ok("CreateDisplay", {1, Table{{"width", 2000}, {"height", 2000}}});
    const vltest::Result r = h->Call("OpenDisplay", {1});
    EXPECT_EQ(r.code, ERR_DISPLAYSIZE);
    EXPECT_EQ(r.message, "Unable to change display size to 2000x2000 !");
    EXPECT_EQ(Display(1)->state, DISPSTATE_CLOSED);
    // A borderless one that fits the screen exactly opens.
    Ok("CreateDisplay", {2, Table{{"width", 1024}, {"height", 768}, {"borderless", 1}}});
    Ok("OpenDisplay", {2});
    EXPECT_EQ(Display(2)->x, 0);
}

TEST_F(DisplayLibTest, RegionsOfAWindow) {
    Ok("CreateDisplay", {1, Table{{"width", 320}, {"height", 240}}});
    Ok("OpenDisplay", {1});
    const vlDisplay* d = Display(1);
    ASSERT_EQ(d->dragRegionCount, 1);
    ASSERT_EQ(d->sizeRegionCount, 1);
    const vlRegion& drag = d->dragRegions[0];
    const vlRegion& size = d->sizeRegions[0];
    EXPECT_EQ((std::vector<int32_t>{drag.x, drag.y, drag.width, drag.height}), (std::vector<int32_t>{0, 0, 320, 15}));
    EXPECT_EQ((std::vector<int32_t>{size.x, size.y, size.width, size.height}),
              (std::vector<int32_t>{310, 230, 10, 10}));

    // Regions reaching past the picture are cut to it.
    const List regions{Table{{"x", 300}, {"y", 0}, {"width", 100}, {"height", 20}},
                       Table{{"x", 400}, {"y", 250}, {"width", 5}, {"height", 5}}};
    Ok("CreateDisplay", {2, Table{{"width", 320}, {"height", 240}, {"borderless", 1}, {"dragregion", regions}}});
    Ok("OpenDisplay", {2});
    const vlDisplay* two = Display(2);
    ASSERT_EQ(two->dragRegionCount, 2);
    EXPECT_EQ(two->dragRegions[0].width, 20);
    EXPECT_EQ(two->dragRegions[1].x, 319);
    EXPECT_EQ(two->dragRegions[1].width, 1);
    EXPECT_EQ(two->dragRegions[1].y, 239);
    EXPECT_EQ(two->dragRegions[1].height, 1);
    // The script's own list is kept as given.
    EXPECT_EQ(two->scriptDragRegions[0].width, 100);
    EXPECT_EQ(vlhost::HostHitTest(two->window->window, 310, 5), vlhost::HostHit::Drag);
}

TEST_F(DisplayLibTest, HideAndShowPostTheirEvents) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}}});
    Ok("CreateDisplay", {7, Table{{"width", 64}, {"height", 48}, {"private1", 1}}});
    Ok("CreateDisplay", {8, Table{{"width", 64}, {"height", 48}, {"private3", 1}}});
    for (int n : {7, 8, 1}) Ok("OpenDisplay", {n});
    TakeEvents();
    Ok("HideDisplay");
    vlDisplay* d = Display(1);
    EXPECT_EQ(d->state, DISPSTATE_MINIMIZED);
    EXPECT_EQ(d->window->window, nullptr);
    // The last ordinary display took the helper displays with it, without
    // events of their own.
    EXPECT_EQ(Display(7)->state, DISPSTATE_MINIMIZED);
    EXPECT_EQ(Display(8)->state, DISPSTATE_MINIMIZED);
    std::vector<vlDisplay*> of;
    EXPECT_EQ(TakeEvents(&of), (std::vector<SeenEvent>{{VL_EVENT_HIDE, 0, 0, 0}}));
    EXPECT_EQ(of, std::vector<vlDisplay*>{d});
    EXPECT_EQ(h->Call("HideDisplay").code, ERR_WRONGUSAGE);

    Ok("ShowDisplay");
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_EQ(d->activateOnOpen, 1u);
    ASSERT_NE(d->window->window, nullptr);
    EXPECT_EQ(WindowPixel(d, 63, 47), 0u);
    const std::vector<SeenEvent> shown = TakeEvents();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), (SeenEvent{VL_EVENT_SHOW, 0, 0, 0}));

    // With another ordinary display open, hiding leaves the helpers alone.
    Ok("CreateDisplay", {2, Table{{"width", 64}, {"height", 48}}});
    Ok("OpenDisplay", {2, 1});
    Ok("SelectDisplay", {7});
    Ok("ShowDisplay");
    Ok("SelectDisplay", {1});
    Ok("HideDisplay");
    EXPECT_EQ(Display(7)->state, DISPSTATE_OPEN);
}

TEST_F(DisplayLibTest, MoveDisplayAndSetTitle) {
    Ok("CreateDisplay", {1, Table{{"width", 320}, {"height", 240}, {"x", 5}, {"y", 6}}});
    Ok("OpenDisplay", {1});
    vlDisplay* d = Display(1);
    EXPECT_EQ(d->window->window->x(), 5);
    EXPECT_EQ(d->window->window->y(), 6);
    // Centred with its frame on the 1024 x 768 screen: the frame's outer
    // box is 328 x 266.
    Ok("MoveDisplay", {VL_POS_CENTER, VL_POS_CENTER});
    EXPECT_EQ(d->window->window->x(), (1024 - 328) / 2 + 4);
    EXPECT_EQ(d->window->window->y(), (768 - 266) / 2 + 22);
    Ok("MoveDisplay", {VL_POS_RIGHT, VL_POS_TOP + 10});
    EXPECT_EQ(d->window->window->x(), 1024 - 328 + 4);
    EXPECT_EQ(d->window->window->y(), 10 + 22);

    Ok("SetTitle", {"Hello"});
    EXPECT_EQ(d->window->window->title(), "Hello");
    EXPECT_EQ(h->Call("SetTitle", {std::string(256, 'x')}).code, ERR_WRONGUSAGE);
    EXPECT_STREQ(d->title, "Hello");
    // A closed display takes the title for its next window.
    Ok("CloseDisplay", {1});
    Ok("SetTitle", {"Later"});
    Ok("OpenDisplay", {1});
    EXPECT_EQ(d->window->window->title(), "Later");
}

}  // namespace
