// Changing open displays: SetDisplayAttributes and DisplayBGPic through
// ChangeDisplayCore, in place or by reopening the window.

#include "display/displaylib_fixture.h"
#include "platform/attrs.h"
#include "platform/position.h"

namespace {

using vltest::Table;

class ChangeTest : public DisplayLibTest {
protected:
    // Display 1 of w x h, open and current.
    vlDisplay* Open(int32_t w, int32_t h, uint32_t colour, Table extra = {}) {
        Table options{{"width", w}, {"height", h}, {"color", colour}};
        for (auto& f : extra.fields) options.fields.push_back(f);
        Ok("CreateDisplay", {1, options});
        Ok("OpenDisplay", {1});
        return Display(1);
    }
};

TEST_F(ChangeTest, InPlaceAndReopening) {
    vlDisplay* d = Open(64, 48, 0x000080);
    vlhost::HostWindow* window = d->window->window;
    // A new title only retitles.
    Ok("SetDisplayAttributes", {Table{{"title", "New"}}});
    EXPECT_EQ(d->window->window, window);
    EXPECT_STREQ(d->title, "New");
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    // A new x only moves.
    Ok("SetDisplayAttributes", {Table{{"x", 10}}});
    EXPECT_EQ(d->window->window, window);
    EXPECT_EQ(d->x, 10);
    EXPECT_EQ(window->x(), 10);
    // "sizeable" reopens.
    Ok("SetDisplayAttributes", {Table{{"sizeable", 1}}});
    EXPECT_NE(d->flags & DISPF_SIZEABLE, 0u);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_EQ(WindowPixel(d, 63, 47), 0x000080u);

    // Borderless at (100, 100) with frame 4 and 22: the picture stays put.
    Ok("MoveDisplay", {100, 100});
    Ok("SetDisplayAttributes", {Table{{"borderless", 1}}});
    EXPECT_EQ(d->x, 104);
    EXPECT_EQ(d->y, 122);
    EXPECT_EQ(d->window->window->x(), 104);
    EXPECT_EQ(d->borderLeft, 0);
    // And bordered again: back where it was.
    Ok("SetDisplayAttributes", {Table{{"borderless", 0}}});
    EXPECT_EQ(d->x, 100);
    EXPECT_EQ(d->y, 100);
}

TEST_F(ChangeTest, SizeAndFill) {
    vlDisplay* d = Open(640, 480, 0x000080);
    // A position the script did not change is centred again.
    Ok("SetDisplayAttributes", {Table{{"width", 800}, {"height", 600}}});
    EXPECT_EQ(d->width, 800);
    EXPECT_EQ(d->bgpic->secondWidth, 800);
    EXPECT_EQ(d->rightMargin, 799);
    EXPECT_EQ(d->x, (1024 - 808) / 2 + 4);
    EXPECT_EQ(d->y, (768 - 626) / 2 + 22);
    EXPECT_EQ(d->window->window->width(), 800);
    EXPECT_EQ(WindowPixel(d, 799, 599), 0x000080u);
    // The display's own fill-only BGPic is refilled by a new colour.
    Ok("SetDisplayAttributes", {Table{{"color", 0x00FF00}}});
    EXPECT_EQ(d->bgpic->fill.color, 0x00FF00u);
    EXPECT_EQ(WindowPixel(d, 0, 0), 0x00FF00u);
    // An unfitting size.
    const vltest::Result r = h->Call("SetDisplayAttributes", {Table{{"width", 2000}, {"height", 2000}}});
    EXPECT_EQ(r.code, ERR_DISPLAYSIZE);
    EXPECT_EQ(h->Call("SetDisplayAttributes", {Table{{"scalemode", 7}}}).code, ERR_WRONGUSAGE);
}

TEST_F(ChangeTest, ChangeDisplaySize) {
    vlDisplay* d = Open(640, 480, 0x000080);
    EXPECT_EQ(d->x, (1024 - 648) / 2 + 4);
    // Stays centred; the BGPic is rebuilt at the new size.
    Ok("ChangeDisplaySize", {800, 600});
    EXPECT_EQ(d->x, (1024 - 808) / 2 + 4);
    EXPECT_EQ(d->y, (768 - 626) / 2 + 22);
    EXPECT_EQ(d->bgpic->secondWidth, 800);
    EXPECT_EQ(d->bgpic->displayedHeight, 600);
    EXPECT_EQ(d->rightMargin, 799);
    EXPECT_EQ(d->window->window->width(), 800);
    // KEEPPOSITION keeps the corner; "n%" and KEEPASPRAT are of the BGPic.
    Ok("MoveDisplay", {30, 40});
    Ok("ChangeDisplaySize", {"50%", VL_KEEPASPRAT, Table{{"x", VL_KEEPPOSITION}, {"y", VL_KEEPPOSITION}}});
    EXPECT_EQ(d->width, 400);
    EXPECT_EQ(d->height, 300);
    EXPECT_EQ(d->x, 30);
    EXPECT_EQ(d->y, 40);
    EXPECT_EQ(WindowPixel(d, 399, 299), 0x000080u);
    // The new buffers start as the picture, the back buffer too (shown as
    // it is by some roads), never as whatever their memory held.
    for (vlBitMap* buffer : {d->backgroundCopy, d->backBuffer}) {
        ASSERT_NE(buffer, nullptr);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{399, 299}, std::pair{200, 150}})
            EXPECT_EQ(ReadVLPixel(buffer, x, y, 0) & 0xFFFFFFu, 0x000080u) << x << ", " << y;
    }
    const vltest::Result r = h->Call("ChangeDisplaySize", {1100, 300});
    EXPECT_EQ(r.code, ERR_DISPLAYSIZE);
    EXPECT_EQ(r.message, "Unable to change display size to 1100x300 !");
    EXPECT_EQ(h->Call("ChangeDisplaySize", {VL_KEEPASPRAT, VL_KEEPASPRAT}).code, ERR_WRONGUSAGE);
    // A closed display takes the size without a window.
    Ok("CloseDisplay", {1});
    Ok("ChangeDisplaySize", {100, 50, 1});
    EXPECT_EQ(d->bgpic->secondWidth, 100);
    EXPECT_EQ(d->state, DISPSTATE_CLOSED);
}

TEST_F(ChangeTest, DisplayBGPic) {
    vlDisplay* d = Open(64, 48, 0x000080);
    vlBGPic* own = d->bgpic;
    EXPECT_EQ(d->ownsBGPic, 1u);
    vlBGPic* red = MakeBGPic(5, 32, 16, 0xFF0000);
    vlBGPic* green = MakeBGPic(6, 64, 48, 0x00FF00);
    const int32_t x = d->x, y = d->y;
    // Same size, no position: the window stays.
    Ok("DisplayBGPic", {6});
    EXPECT_EQ(d->bgpic, green);
    EXPECT_EQ(CurrentBGPic, green);
    EXPECT_EQ(d->ownsBGPic, 0u);
    EXPECT_EQ(d->x, x);
    EXPECT_EQ(d->y, y);
    EXPECT_EQ(WindowPixel(d, 5, 5), 0x00FF00u);
    // The display's own BGPic stays an ordinary one.
    bool listed = false;
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) listed |= b == own;
    EXPECT_TRUE(listed);
    // Another size is centred; a table places it, KEEPPOSITION keeps y.
    Ok("DisplayBGPic", {5});
    EXPECT_EQ(d->width, 32);
    EXPECT_EQ(d->x, (1024 - 40) / 2 + 4);
    EXPECT_EQ(WindowPixel(d, 31, 15), 0xFF0000u);
    const int32_t keptY = d->y;
    Ok("DisplayBGPic", {6, Table{{"x", 20}, {"y", VL_KEEPPOSITION}}});
    EXPECT_EQ(d->x, 20);
    EXPECT_EQ(d->y, keptY);

    // A BGPic another display shows: refused, nothing changed.
    Ok("CreateDisplay", {2, Table{{"bgpic", 5}}});
    EXPECT_EQ(h->Call("DisplayBGPic", {5}).code, ERR_MULTIBGPIC);
    EXPECT_EQ(d->bgpic, green);
    EXPECT_EQ(h->Call("DisplayBGPic", {9}).code, ERR_FINDBGPIC);
    // Freeing the shown BGPic only marks it; FreeDisplay never frees it.
    Ok("FreeBGPic", {6});
    EXPECT_EQ(green->pendingFree, 1);
    EXPECT_EQ(red, Display(2)->bgpic);
}

// The transition road: the display changes, the window keeps the old
// picture, and the caller gets both pictures at the new picture's size.
TEST_F(ChangeTest, DisplayBGPicForATransition) {
    vlDisplay* d = Open(64, 48, 0x000080);
    vlBGPic* red = MakeBGPic(5, 32, 16, 0xFF0000);
    vlBitMap* fresh = nullptr;
    vlBitMap* old = nullptr;
    ASSERT_EQ(DisplayBGPicCore(vm, {5, nullptr}, VL_NOPOSITION, VL_NOPOSITION, 1, &fresh, &old), 0);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(d->bgpic, red);
    EXPECT_EQ(d->width, 32);
    EXPECT_EQ(WindowPixel(d, 31, 15), 0x000080u);
    for (vlBitMap* b : {fresh, old}) {
        EXPECT_EQ(GetPlatformAttr(b, PATTR_BITMAP_WIDTH), 32);
        EXPECT_EQ(GetPlatformAttr(b, PATTR_BITMAP_HEIGHT), 16);
    }
    EXPECT_EQ(ReadVLPixel(fresh, 31, 15, 0) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(ReadVLPixel(old, 31, 15, 0) & 0xFFFFFFu, 0x000080u);
    FreeVLBitMap(fresh);
    FreeVLBitMap(old);
    // The shown BGPic is composed in the display's back buffer, another
    // one in a bitmap of its own.
    vlBitMap* target = nullptr;
    int owned = -1;
    ASSERT_EQ(GetBGPicTargetBitmaps(vm, red, 0, 0, 32, 16, &target, &owned), 0);
    EXPECT_EQ(target, d->backBuffer);
    EXPECT_EQ(owned, 0);
    vlBGPic* green = MakeBGPic(6, 8, 4, 0x00FF00);
    ASSERT_EQ(GetBGPicTargetBitmaps(vm, green, 0, 0, 8, 4, &target, &owned), 0);
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(ReadVLPixel(target, 7, 3, 0) & 0xFFFFFFu, 0x00FF00u);
    FreeVLBitMap(target);
    // A failed change hands nothing back.
    EXPECT_EQ(DisplayBGPicCore(vm, {9, nullptr}, VL_NOPOSITION, VL_NOPOSITION, 1, &fresh, &old), ERR_FINDBGPIC);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(old, nullptr);
}

}  // namespace
