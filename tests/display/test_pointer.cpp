// Mouse pointers: images from brushes and sprite frames with their hot
// spots, the standard pointers, replacing and freeing pointers that
// displays still show, hiding on closed displays and moving the pointer,
// also on a display with kept-proportions strips.

#include <cstring>

#include "display/pointer.h"
#include "host/cursor.h"
#include "image/sprite_fixture.h"
#include "platform/pointer.h"
#include "platform/window.h"

namespace {

using vltest::Nil;
using vltest::Table;

// Drives the pointer commands as a script would and checks both ends: the pointer records in
// PointerList and what the host window then shows. A pointer is made from a brush, a sprite frame
// or a standard shape, and it reaches a window only when SetPointer gives it to a display. A
// display that is closed keeps the choice and applies it on opening. Freeing or replacing a
// pointer that a display still shows only marks its record, which goes once the display shows
// another one.
class PointerTest : public SpriteTest {
protected:
    // A closed display has no host window, so this is of use only while the display is open, and
    // the result must be fetched again after reopening.
    vlhost::HostWindow* Win(vlDisplay* d) { return d->window->window; }
    // Gives null when no pointer has the number, because p is then left as it was. A pointer
    // marked for freeing is no longer found this way.
    static vlPointer* Pointer(int32_t number) {
        vlPointer* p = nullptr;
        FindPointer({number, nullptr}, &p);
        return p;
    }
    // Walks the whole list, so it also counts records that are marked for freeing and that
    // Pointer() can't find.
    static int CountPointers() {
        int n = 0;
        for (vlObjectHeader* o = PointerList; o != nullptr; o = o->next) n++;
        return n;
    }
    std::pair<int, int> Mouse(vlDisplay* d) {
        int x = -1, y = -1;
        vlhost::HostGetMousePos(Win(d), &x, &y);
        return {x, y};
    }
};

TEST_F(PointerTest, BrushPointersTakeTheirHotSpotsInsideTheImage) {
    OpenCurrent(64, 48, 0x000080);
    Ok("CreateBrush", {1, 20, 10, 0xFF0000});
    // The brush is 20 x 10. Without a hot spot the centre (10, 5) is taken; 25 is cut to the last
    // column, 19, while -3 falls back to the centre row, 5; 0 and 9 are the outermost valid values
    // and stay.
    const struct {
        std::initializer_list<vltest::Value> args;
        int hotX, hotY;
    } cases[] = {
        {{1, VL_OBJ_BRUSH, 1}, 10, 5},
        {{1, VL_OBJ_BRUSH, 1, 25, -3}, 19, 5},
        {{1, VL_OBJ_BRUSH, 1, 0, 9}, 0, 9},
    };
    for (const auto& c : cases) {
        Ok("CreatePointer", c.args);
        vlPointer* p = Pointer(1);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->image, nullptr);
        EXPECT_EQ(p->width, 20);
        EXPECT_EQ(p->height, 10);
        EXPECT_EQ(p->kind, STDPTR_CUSTOM);
        EXPECT_EQ(p->image->object->hotX, c.hotX);
        EXPECT_EQ(p->image->object->hotY, c.hotY);
    }
    // Replacing by number left one record.
    EXPECT_EQ(CountPointers(), 1);
    Ok("SetPointer", {1});
    EXPECT_EQ(Win(Display(1))->pointerKind(), vlhost::HostPointerKind::Image);
    EXPECT_EQ(Win(Display(1))->pointerImage(), Pointer(1)->image->object);
    // A brush beyond the bounds is scaled down to them, its hot spot with it.
    Ok("CreateBrush", {2, 100, 50, 0x123456});
    // Each axis is scaled by itself: the width goes from 100 to 64 and takes the hot spot from 50
    // to 50 * 64 / 100 = 32, while the height of 50 fits and leaves 25 alone.
    Ok("CreatePointer", {2, VL_OBJ_BRUSH, 2, 50, 25});
    const vlhost::HostCursor* big = Pointer(2)->image->object;
    EXPECT_EQ(Pointer(2)->width, 64);
    EXPECT_EQ(Pointer(2)->height, 50);
    EXPECT_EQ(big->hotX, 32);
    EXPECT_EQ(big->hotY, 25);
    EXPECT_EQ(big->pixels[64 * 50 - 1], 0xFF123456u);
}

TEST_F(PointerTest, MaskAndAlphaBecomeThePointersAlphaBytes) {
    OpenCurrent(64, 48, 0x000080);
    Ok("CreateBrush", {1, 4, 2, 0x00FF00});
    Ok("CreateBrush", {2, 4, 2, 0x0000FF});
    vlBrush* masked = Brush(1);
    masked->mask = AllocMaskBitMap(masked->bitmap, 4, 2, 1);
    std::memset(masked->mask->memory, 0, size_t(masked->mask->bytesPerRow) * 2);
    masked->mask->memory[0] = 0x80;  // only (0, 0) visible
    vlBrush* alpha = Brush(2);
    alpha->alpha = AllocAlphaBitMap(4, 2, 1);
    for (int x = 0; x < 4; x++) alpha->alpha->memory[x] = uint8_t(x * 60);
    Ok("CreatePointer", {1, VL_OBJ_BRUSH, 1});
    Ok("CreatePointer", {2, VL_OBJ_BRUSH, 2});
    const uint32_t* m = Pointer(1)->image->object->pixels;
    EXPECT_EQ(m[0], 0xFF00FF00u);
    EXPECT_EQ(m[1] >> 24, 0u);
    // The image is 4 pixels wide, so index 4 is the first pixel of the second row; the top byte of
    // each word is its alpha.
    EXPECT_EQ(m[4] >> 24, 0u);
    const uint32_t* a = Pointer(2)->image->object->pixels;
    for (int x = 0; x < 4; x++) EXPECT_EQ(a[size_t(x)] >> 24, uint32_t(x * 60)) << x;
}

TEST_F(PointerTest, StandardPointersSpritesAndRefusals) {
    vlDisplay* d = OpenCurrent(64, 48, 0x000080);
    // With Nil for the number the command picks an id itself and returns it, and SetPointer takes
    // that id.
    const vltest::Result busy = Ok("CreatePointer", {Nil, VL_OBJ_POINTER, STDPTR_BUSY});
    ASSERT_EQ(busy.values.size(), 1u);
    Ok("SetPointer", {busy[0].id()});
    EXPECT_EQ(Win(d)->pointerKind(), vlhost::HostPointerKind::Busy);
    EXPECT_EQ(d->pointer->width, 16);

    CellSprite(5, 3, 8, 6);
    // Frames count from 1 here and cells from 0, so frame 3 shows Cell(2). The hot spot column 100
    // is cut to 7, the last one of the 8 pixel wide frame.
    Ok("CreatePointer", {2, VL_OBJ_SPRITE, 5, 3, 100, 1});
    EXPECT_EQ(Pointer(2)->image->object->pixels[0] & 0xFFFFFF, Cell(2));
    EXPECT_EQ(Pointer(2)->image->object->hotX, 7);
    EXPECT_EQ(Pointer(2)->image->object->hotY, 1);

    Ok("CreateBrush", {1, 8, 8, 0});
    // The sprite has frames 1 to 3, so 0 and 4 lie just outside. An unknown number and a handle
    // that belongs to some other kind of object give different errors.
    const struct {
        std::initializer_list<vltest::Value> args;
        int code;
    } refusals[] = {
        {{3, VL_OBJ_POINTER, 2}, ERR_WRONGUSAGE},
        {{3, VL_OBJ_BGPIC, 1}, ERR_WRONGUSAGE},
        {{3, VL_OBJ_SPRITE, 5, 0}, ERR_ANIMFRAME},
        {{3, VL_OBJ_SPRITE, 5, 4}, ERR_ANIMFRAME},
        {{3, VL_OBJ_BRUSH, 9}, ERR_FINDBRUSH},
        {{3, VL_OBJ_BRUSH, static_cast<void*>(d)}, ERR_FINDARRAY},
    };
    for (const auto& r : refusals) EXPECT_EQ(h->Call("CreatePointer", r.args).code, r.code);
    EXPECT_EQ(Pointer(3), nullptr);
    EXPECT_EQ(h->Call("SetPointer", {3}).code, ERR_FINDPOINTER);
    EXPECT_EQ(h->Call("FreePointer", {static_cast<void*>(d)}).code, ERR_FINDARRAY);
}

TEST_F(PointerTest, AShownPointerFreedLivesUntilNoDisplayShowsIt) {
    vlDisplay* d = OpenCurrent(64, 48, 0x000080);
    Ok("CreateBrush", {1, 8, 8, 0xFF0000});
    Ok("CreatePointer", {1, VL_OBJ_BRUSH, 1});
    // Kept by address, since the number stops finding this record as soon as it is freed. After
    // the second SetPointer below the record is gone and old must not be followed.
    vlPointer* old = Pointer(1);
    Ok("SetPointer", {1});
    Ok("FreePointer", {1});
    EXPECT_EQ(Pointer(1), nullptr);
    EXPECT_EQ(d->pointer, old);
    EXPECT_EQ(old->pendingFree, 1);
    EXPECT_EQ(old->handle, old);
    EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_POINTER, 1, 0}).code, ERR_FINDPOINTER);
    Ok("CreatePointer", {1, VL_OBJ_POINTER, STDPTR_SYSTEM});
    EXPECT_EQ(CountPointers(), 2);
    Ok("SetPointer", {1});
    EXPECT_EQ(CountPointers(), 1);
    EXPECT_EQ(Win(d)->pointerKind(), vlhost::HostPointerKind::Default);
    // Replacing the shown pointer by number marks it too.
    Ok("CreatePointer", {1, VL_OBJ_BRUSH, 1});
    EXPECT_EQ(CountPointers(), 2);
    EXPECT_EQ(d->pointer->pendingFree, 1);
}

// A pointer replaced by one of as many pixels is written into the block the
// old one left, every word of it new; a pointer a display still shows keeps
// its pixels.
TEST_F(PointerTest, APointerOfTheSameSizeReusesTheFreedPixelsAndRewritesThemAll) {
    vlDisplay* d = OpenCurrent(64, 48, 0x000080);
    Ok("CreateBrush", {1, 8, 8, 0xFF0000});
    // 4 x 16 is 64 pixels just like 8 x 8, so its pointer fits the block of the first one although
    // the shape differs.
    Ok("CreateBrush", {2, 4, 16, 0x00FF00});
    Ok("CreateBrush", {3, 8, 8, 0x0000FF});
    Brush(1)->alpha = AllocAlphaBitMap(8, 8, 1);
    std::memset(Brush(1)->alpha->memory, 0x90, size_t(Brush(1)->alpha->bytesPerRow) * 8);
    vlBrush* masked = Brush(2);
    masked->mask = AllocMaskBitMap(masked->bitmap, 4, 16, 1);
    std::memset(masked->mask->memory, 0, size_t(masked->mask->bytesPerRow) * 16);
    masked->mask->memory[0] = 0x80;  // only (0, 0) visible
    Ok("CreatePointer", {1, VL_OBJ_BRUSH, 1});
    const uint32_t* first = Pointer(1)->image->pixels;
    for (int i = 0; i < 64; i++) ASSERT_EQ(first[i], 0x90FF0000u) << i;
    // Another shape of 64 pixels through the masked path.
    Ok("CreatePointer", {1, VL_OBJ_BRUSH, 2});
    const uint32_t* second = Pointer(1)->image->object->pixels;
    EXPECT_EQ(second, first);
    EXPECT_EQ(Pointer(1)->width, 4);
    EXPECT_EQ(second[0], 0xFF00FF00u);
    // Masked-out pixels keep the brush colour with alpha 0. A word that was skipped would still
    // read 0x90FF0000 from the pointer before.
    for (int i = 1; i < 64; i++) ASSERT_EQ(second[i], 0x0000FF00u) << i;
    // Shown, then replaced: the shown pixels stay as they were.
    Ok("SetPointer", {1});
    Ok("CreatePointer", {1, VL_OBJ_BRUSH, 3});
    EXPECT_NE(Pointer(1)->image->pixels, second);
    // The window still draws from this block, so the new pointer had to get another one; writing
    // into it would change the picture on screen.
    EXPECT_EQ(Win(d)->pointerImage()->pixels, second);
    for (int i = 1; i < 64; i++) ASSERT_EQ(second[i], 0x0000FF00u) << i;
    EXPECT_EQ(Pointer(1)->image->pixels[63], 0xFF0000FFu);
}

TEST_F(PointerTest, HiddenAndChosenPointersTakeEffectWhenTheDisplayOpens) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}}});
    vlDisplay* d = Display(1);
    // HidePointer and ShowPointer name no display, so the closed display must be made the current
    // one first.
    SetCurrentDisplay(vm, d, 1);
    Ok("HidePointer");
    Ok("CreatePointer", {1, VL_OBJ_POINTER, STDPTR_BUSY});
    Ok("MovePointer", {10, 10});  // closed: nothing
    Ok("OpenDisplay", {1});
    EXPECT_EQ(Win(d)->pointerKind(), vlhost::HostPointerKind::Hidden);
    Ok("ShowPointer");
    // Pointer 1 exists by now but was not given to the display, so showing brings up the default
    // one.
    EXPECT_EQ(Win(d)->pointerKind(), vlhost::HostPointerKind::Default);
    Ok("CloseDisplay", {1});
    Ok("SetPointer", {1});
    Ok("OpenDisplay", {1});
    EXPECT_EQ(Win(d)->pointerKind(), vlhost::HostPointerKind::Busy);
}

TEST_F(PointerTest, MovePointerResolvesSpecialPositionsAndScales) {
    vlDisplay* d = OpenCurrent(640, 480, 0x000080);
    const vlDisplay* current = CurrentDisplay;
    ASSERT_EQ(current, d);
    Ok("MovePointer", {-100000, -100000});  // CENTER, CENTER
    // Centring takes the pointer's size into account: (640 - 16) / 2 = 312 and (480 - 16) / 2 =
    // 232. With the 40 pixel wide brush below, x becomes (640 - 40) / 2 = 300.
    EXPECT_EQ(Mouse(d), std::make_pair(312, 232));
    Ok("CreateBrush", {1, 40, 20, 0});
    Ok("CreatePointer", {1, VL_OBJ_BRUSH, 1});
    Ok("SetPointer", {1});
    Ok("MovePointer", {-100000, 7});
    EXPECT_EQ(Mouse(d), std::make_pair(300, 7));
}

TEST_F(PointerTest, MovePointerLandsInsideTheStripsOfAKeptProportionsDisplay) {
    vlDisplay* d = OpenCurrent(320, 240, 0x000080,
                               {{"scalemode", 1}, {"scalewidth", 800}, {"scaleheight", 480}, {"keepproportions", 1}});
    // The height allows a factor of 480 / 240 = 2 and the width 2.5; at 2 the picture is 640 wide
    // and leaves 160 columns for the strips. Without strips the offset would be 0 and the checks
    // below would not notice it missing.
    ASSERT_GT(d->pictureOffsetX, 0);
    Ok("MovePointer", {10, 20});
    const auto [x, y] = Mouse(d);
    EXPECT_EQ(x, int(10 * d->scaleFactorX) + d->pictureOffsetX);
    EXPECT_EQ(y, int(20 * d->scaleFactorY) + d->pictureOffsetY);
}

}  // namespace
