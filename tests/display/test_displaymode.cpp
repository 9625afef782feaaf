// Display modes: ChangeDisplayMode between window and full screen on the
// program's own screen, the backfill display behind the script's displays,
// and what a failed switch leaves.

#include "display/displaylib_fixture.h"
#include "host/window.h"
#include "image/brush.h"
#include "platform/osmsg.h"
#include "platform/position.h"

namespace {

using vltest::Table;

class DisplayModeTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        ASSERT_EQ(h->Init(InitBrushLib), 0);
        vmSetTop(vm, 0);
    }
    void TearDown() override {
        FreeAllBrushes(vm);
        DisplayLibTest::TearDown();
    }
    vlDisplay* Open(int32_t w, int32_t h) {
        Ok("CreateDisplay", {1, Table{{"width", w}, {"height", h}, {"color", 0x000080}, {"sizeable", 1}}});
        Ok("OpenDisplay", {1});
        return Display(1);
    }
    static int BGPicCount() {
        int n = 0;
        for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) n++;
        return n;
    }
};

TEST_F(DisplayModeTest, ArgumentsOfChangeDisplayMode) {
    Open(64, 48);
    EXPECT_EQ(h->Call("ChangeDisplayMode", {2, 0, 480}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("ChangeDisplayMode", {3}).code, ERR_WRONGUSAGE);
    // Window mode while windowed: nothing to do.
    Ok("ChangeDisplayMode", {1});
    EXPECT_EQ(OwnScreenOpen, 0);
    // The keyboard toggle's road.
    ASSERT_NE(DisplayServices.switchDisplayMode, nullptr);
    EXPECT_EQ(DisplayServices.switchDisplayMode(vm, 1, 800, 600), 0);
    EXPECT_EQ(OwnScreenOpen, 1);
    EXPECT_EQ(DisplayServices.switchDisplayMode(vm, 0, 0, 0), 0);
    EXPECT_EQ(OwnScreenOpen, 0);
}

TEST_F(DisplayModeTest, FullScreenAndBack) {
    vlDisplay* d = Open(640, 480);
    Ok("ChangeDisplayMode", {2, 800, 600});
    EXPECT_EQ(OwnScreenOpen, 1);
    // The backfill lies at the head of the list, black over the screen.
    vlDisplay* backfill = FirstDisplay();
    ASSERT_NE(backfill, d);
    EXPECT_EQ(backfill->private1, 1);
    EXPECT_EQ(backfill->state, DISPSTATE_OPEN);
    EXPECT_EQ(backfill->width, 800);
    EXPECT_EQ(backfill->height, 600);
    EXPECT_EQ(WindowPixel(backfill, 799, 599), 0u);
    // Display 1 again, centred, borderless and fixed, not sizeable.
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_EQ(d->flags & (DISPF_BORDERLESS | DISPF_FIXED | DISPF_SIZEABLE), DISPF_BORDERLESS | DISPF_FIXED);
    EXPECT_EQ(d->window->window->x(), 80);
    EXPECT_EQ(d->window->window->y(), 60);
    EXPECT_NE(d->window->window->screen(), nullptr);
    EXPECT_EQ(WindowPixel(d, 0, 0), 0x000080u);
    // The same size again does nothing.
    vlhost::HostWindow* window = d->window->window;
    Ok("ChangeDisplayMode", {2, 800, 600});
    EXPECT_EQ(d->window->window, window);
    // Another size reopens everything centred on a new screen.
    Ok("ChangeDisplayMode", {2, 1024, 768});
    EXPECT_EQ(d->window->window->x(), 192);
    EXPECT_EQ(FirstDisplay()->width, 1024);
    // Back to a window: bordered again, no backfill.
    Ok("ChangeDisplayMode", {1});
    EXPECT_EQ(OwnScreenOpen, 0);
    EXPECT_EQ(FirstDisplay(), d);
    EXPECT_EQ(NextDisplay(d), nullptr);
    EXPECT_EQ(d->flags & (DISPF_BORDERLESS | DISPF_FIXED), 0u);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_EQ(d->window->window->screen(), nullptr);
    EXPECT_EQ(d->borderLeft, 4);
}

// A screen that cannot open leaves the displays as they were.
TEST_F(DisplayModeTest, AFailedSwitchReopensTheDisplays) {
    vlDisplay* d = Open(64, 48);
    const int32_t x = d->x, y = d->y;
    const uint32_t flags = d->flags;
    EXPECT_EQ(h->Call("ChangeDisplayMode", {2, 5000, 5000}).code, ERR_SCREENSIZE);
    EXPECT_EQ(OwnScreenOpen, 0);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    ASSERT_NE(d->window->window, nullptr);
    EXPECT_EQ(d->x, x);
    EXPECT_EQ(d->y, y);
    EXPECT_EQ(d->flags, flags);
    EXPECT_EQ(WindowPixel(d, 63, 47), 0x000080u);
}

TEST_F(DisplayModeTest, PictureBackfill) {
    Open(64, 48);
    Ok("CreateBrush", {7, 20, 10, 0xFFFF00});
    vlBackfill fill{};
    fill.kind = 4;
    fill.startColor = 0x0000FF;
    fill.endColor = -1;
    fill.pictureX = 100;
    fill.pictureY = VL_POS_CENTER;
    fill.brushNumber = 7;
    fill.brushFile = "";
    fill.hideTitleBar = 1;
    ASSERT_EQ(OpenBackfillDisplay(vm, fill), 0);
    vlDisplay* backfill = FirstDisplay();
    ASSERT_EQ(backfill->private1, 1);
    ASSERT_EQ(OpenDisplayWindow(vm, backfill, 0), 0);
    EXPECT_EQ(backfill->width, 1024);
    EXPECT_EQ(backfill->flags & (DISPF_BORDERLESS | DISPF_FIXED | DISPF_HIDEPOINTER),
              DISPF_BORDERLESS | DISPF_FIXED | DISPF_HIDEPOINTER);
    const struct {
        int x, y;
        uint32_t colour;
    } points[] = {{0, 0, 0x0000FF}, {99, 384, 0x0000FF}, {100, 379, 0xFFFF00}, {119, 388, 0xFFFF00},
                  {120, 384, 0x0000FF}, {110, 378, 0x0000FF}, {1023, 767, 0x0000FF}};
    for (const auto& p : points) EXPECT_EQ(WindowPixel(backfill, p.x, p.y), p.colour) << p.x << ", " << p.y;
    FreeBackfillObjects(vm);
    EXPECT_EQ(FirstDisplay(), Display(1));
    vlBrush* brush = nullptr;
    EXPECT_EQ(FindBrush(vm, {7, nullptr}, &brush, 0), 0);  // the copy went, the script's brush stays
}

// A kind that names no backfill makes nothing.
TEST_F(DisplayModeTest, UnknownBackfillKindIsRefusedFirst) {
    Open(64, 48);
    const int before = BGPicCount();
    vlBackfill fill{};
    fill.kind = 7;
    fill.brushFile = "";
    EXPECT_EQ(OpenBackfillDisplay(vm, fill), ERR_WRONGUSAGE);
    EXPECT_EQ(BGPicCount(), before);
    EXPECT_EQ(FirstDisplay(), Display(1));
    EXPECT_EQ(NextDisplay(FirstDisplay()), nullptr);
}

}  // namespace
