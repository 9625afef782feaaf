// Screens, display modes, window set-up and pointers of displays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "host/cursor.h"
#include "pixel/scale.h"
#include "platform/platform.h"
#include "platform/bitmap.h"
#include "platform/pointer.h"
#include "platform/screen.h"
#include "platform/winoutput.h"
#include "core/errors.h"

namespace {

using namespace vlhost;

// Runs the platform layer's screen, window and pointer calls against the headless host and reads
// the results back from the display, the host window or the host screen. The tests share one host
// configuration: a test copies the current settings, changes a field and configures the host again
// before the call that depends on it. Most displays come from NewDisplay, which already gives them
// a platform window. Open then puts a host window behind it, which Win returns for checking
// titles, hit areas and pointers.
class Screens : public DisplayTest {
protected:
    // Starts from the settings in force, so only the mode list changes and depth, borders and
    // screen size keep their values.
    void Modes(const std::vector<HostDisplayMode>& modes) {
        HostHeadlessConfig cfg = HostHeadlessSettings();
        cfg.modes = modes;
        HostHeadlessConfigure(cfg);
    }
};

TEST_F(Screens, ModeSearchTakesTheSmallestFitInListOrder) {
    struct Case {
        const char* name;
        std::vector<HostDisplayMode> modes;
        uint32_t w, h;
        // With exact set the depth must be equal; with 0 a greater depth will do as well, so a
        // 24-bit mode serves a request for 16.
        int32_t depth, exact;
        // Index into modes, or VL_INVALID_MODEID when nothing fits.
        uint32_t expected;
    };
    // The rows fit one rule: a later mode replaces the current pick only if it is neither wider
    // nor higher. 800x600 therefore does not displace 640x1024 although its area is smaller, while
    // an equal size does, which gives index 2 in the third row.
    const std::vector<Case> cases = {
        {"wider first", {{800, 600, 32, 60}, {640, 1024, 32, 60}}, 640, 480, 32, 1, 0},
        {"higher first", {{640, 1024, 32, 60}, {800, 600, 32, 60}}, 640, 480, 32, 1, 0},
        {"same size: the later", {{800, 600, 32, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}}, 640, 480, 32, 1, 2},
        {"smaller one after a larger", {{1024, 768, 32, 60}, {800, 600, 32, 60}}, 640, 480, 32, 1, 1},
        {"too small", {{320, 240, 32, 60}}, 640, 480, 32, 1, VL_INVALID_MODEID},
        {"exact depth", {{800, 600, 16, 60}, {1024, 768, 32, 60}}, 640, 480, 32, 1, 1},
        {"at least the depth", {{800, 600, 24, 60}, {1024, 768, 32, 60}}, 640, 480, 16, 0, 0},
        {"depth too low", {{800, 600, 16, 60}}, 640, 480, 24, 0, VL_INVALID_MODEID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Modes(c.modes);
        EXPECT_EQ(FindScreenModeID(c.w, c.h, c.depth, c.exact), c.expected);
    }
    Modes({{640, 480, 32, 60}, {640, 480, 16, 60}, {800, 600, 32, 60}});
    // Without an array the call counts every mode, here 3. With one it stores each size once, so
    // the two 640x480 depths merge and 2 come back. The first count is thus enough room for the
    // second call.
    EXPECT_EQ(ScanDisplayModes(nullptr), 3);
    vlModeSize sizes[3] = {};
    ASSERT_EQ(ScanDisplayModes(sizes), 2);
    EXPECT_EQ(sizes[0].width, 640);
    EXPECT_EQ(sizes[1].height, 600);
}

TEST_F(Screens, OwnScreenTakesTheDisplaysAndGivesThemBack) {
    Modes({{800, 600, 32, 60}, {1024, 768, 32, 60}});
    vlDisplay* d = NewDisplay(1);
    // 1024x768 is the largest mode and still too narrow for 1280. The error text carries the
    // requested size and depth.
    EXPECT_EQ(OpenOwnScreen(1280, 720, 32), ERR_SCREENSIZE);
    EXPECT_STREQ(ErrorStringBuffer, "1280x720x32");
    // The size exists, but only in 32 bits: a deeper mode is not accepted in place of the
    // requested 16.
    EXPECT_EQ(OpenOwnScreen(800, 600, 16), ERR_SCREENSIZE);

    ASSERT_EQ(OpenOwnScreen(800, 600, 32), 0);
    OwnScreenOpen = 1;
    EXPECT_STREQ(OwnScreenName(), "VANTALOOM.1");
    HostScreen* own = nullptr;
    // The lower-case spelling shows that the lookup ignores case.
    ASSERT_EQ(LookupPubScreen("vantaloom.1", &own), 1);
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(DefaultScreen(), own);
    // The display was created before the screen opened, so opening has to update existing displays
    // too.
    EXPECT_EQ(d->window->screen, own);
    EXPECT_EQ(HostGetScreenInfo(own).width, 800);
    EXPECT_EQ(ScreenToFrontByName("VANTALOOM.1"), 1);
    EXPECT_EQ(ScreenToFrontByName("VANTALOOM.2"), 0);

    Open(d);
    EXPECT_EQ(IsOnDefaultScreen(d), 1);
    EXPECT_STREQ(GetDisplayPubScreenName(d), "VANTALOOM.1");
    vlPubScreenEntry* list = GetPubScreenList();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0].name, "Workbench");
    EXPECT_STREQ(list[1].name, "VANTALOOM.1");
    EXPECT_EQ(list[1].width, 800);
    // An entry with an empty name ends the list, and the caller releases the whole list with
    // FreeMemory.
    EXPECT_EQ(list[2].name[0], '\0');
    FreeMemory(list);
    CloseDisplayWindow(d);
    d->state = DISPSTATE_CLOSED;

    // Reopening in another size replaces the screen.
    ASSERT_EQ(OpenOwnScreen(1000, 700, 32), 0);
    // 1000x700 does not fit 800x600, so the next mode is taken and the screen is 1024 wide, not
    // the requested 1000.
    EXPECT_EQ(HostGetScreenInfo(DefaultScreen()).width, 1024);
    EXPECT_EQ(CloseOwnScreen(), 0);
    OwnScreenOpen = 0;
    EXPECT_EQ(DefaultScreen(), nullptr);
    // Closing also clears the display's pointer, which would otherwise refer to a closed screen.
    EXPECT_EQ(d->window->screen, nullptr);
    EXPECT_EQ(LookupPubScreen("VANTALOOM.1", &own), 0);
}

TEST_F(Screens, NamedScreensThatAreMissingAreRefused) {
    // Built by hand because NewDisplay would already have allocated the platform window, and here
    // that allocation itself must fail. The fixture's vector owns the display.
    displays.push_back(std::make_unique<vlDisplay>());
    vlDisplay* d = displays.back().get();
    InitDisplayDefaults(d);
    std::strcpy(d->pubScreen, "NOSUCH");
    EXPECT_EQ(AllocPlatformWindow(nullptr, d), ERR_PUBSCREEN);
    EXPECT_EQ(d->window, nullptr);

    vlDisplay* e = NewDisplay(2);
    std::strcpy(e->pubScreen, "NOSUCH");
    EXPECT_EQ(GetScreenModeInfo(e, 1), ERR_PUBSCREEN);
    std::strcpy(e->pubScreen, "workbench");
    EXPECT_EQ(GetScreenModeInfo(e, 1), 0);
    EXPECT_EQ(e->window->refreshRate, 60);
}

TEST_F(Screens, WindowLookFollowsTheDisplayFlags) {
    vlDisplay* framed = NewDisplay(1, DISPF_SIZEABLE);
    SetupWindowGadgets(framed);
    HostBorders b = HostHeadlessSettings().borders;
    EXPECT_EQ(framed->borderLeft, b.left);
    EXPECT_EQ(framed->borderTop, b.top);
    EXPECT_EQ(framed->borderWidth, b.left + b.right);
    EXPECT_EQ(framed->borderHeight, b.top + b.bottom);
    Open(framed);
    EXPECT_TRUE(Win(framed)->sizeable());
    EXPECT_EQ(Win(framed)->title(), "Vantaloom");
    std::strcpy(framed->title, "New");
    SetWindowTitle(framed);
    EXPECT_EQ(Win(framed)->title(), "New");

    // Borderless: no frame, drag areas unless fixed, size areas only when sizeable.
    vlDisplay* bare = NewDisplay(2, DISPF_BORDERLESS);
    bare->dragRegions[0] = {14, 0, 0, 64, 10};
    bare->dragRegionCount = 1;
    bare->sizeRegions[0] = {14, 54, 38, 10, 10};
    bare->sizeRegionCount = 1;
    SetupWindowGadgets(bare);
    EXPECT_EQ(bare->borderTop, 0);
    EXPECT_EQ(bare->borderWidth, 0);
    Open(bare);
    EXPECT_TRUE(Win(bare)->borderless());
    EXPECT_EQ(HostHitTest(Win(bare), 5, 5), HostHit::Drag);
    // The point is inside the size area (x 54 to 63, y 38 to 47), but the display is not sizeable
    // yet.
    EXPECT_EQ(HostHitTest(Win(bare), 60, 44), HostHit::None);
    bare->flags |= DISPF_FIXED | DISPF_SIZEABLE;
    // Applies the changed flags to the open window: the same two points now give the opposite
    // answers.
    RemoveWindowGadgets(bare);
    EXPECT_EQ(HostHitTest(Win(bare), 5, 5), HostHit::None);
    EXPECT_EQ(HostHitTest(Win(bare), 60, 44), HostHit::Size);

    EXPECT_EQ(FitsOnScreen(bare, 0, 0, 1920, 1080), 1);
    // The limit is inclusive: 1920 columns from 0 fit, one more does not.
    EXPECT_EQ(FitsOnScreen(bare, 0, 0, 1921, 1080), 0);
}

TEST_F(Screens, WindowsThatCannotBeShownAreRefusedBeforeOpening) {
    HostHeadlessConfig cfg = HostHeadlessSettings();
    cfg.depth = 8;
    HostHeadlessConfigure(cfg);
    vlDisplay* d = NewDisplay(1);
    EXPECT_EQ(OpenDisplayWindowOS(d, 0, nullptr, nullptr), ERR_PALSCREEN);
    EXPECT_EQ(d->window->window, nullptr);
    // Restoring the depth first leaves the alpha plane as the only reason for the next refusal.
    cfg.depth = 32;
    HostHeadlessConfigure(cfg);
    vlPlane alpha{};
    EXPECT_EQ(OpenDisplayWindowOS(d, 0, nullptr, &alpha), ERR_SMODEALPHA);
    EXPECT_EQ(d->window->window, nullptr);
    // Activating on opening announces it.
    EXPECT_EQ(OpenDisplayWindowOS(d, 1, nullptr, nullptr), 0);
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{VL_EVENT_ACTIVE, 0, 0, 0}}));
    d->state = DISPSTATE_OPEN;
}

TEST_F(Screens, ALargePointerImageIsTheEnginesNearestScaling) {
    std::vector<uint32_t> argb(128 * 128);
    // The multiplier is odd, so all words differ modulo 2^32 and a pixel sampled from the wrong
    // place cannot match.
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<uint32_t>(i * 2654435761u);
    vlPointerImage* image = nullptr;
    int32_t w = 128, h = 128;
    // Width and height go in as 128 and come back as 64; the hot spot is halved with them, from
    // 100, 20 to 50, 10.
    ASSERT_EQ(CreatePointerImage(argb.data(), 100, 20, &image, &w, &h), 0);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 64);
    EXPECT_EQ(image->object->hotX, 50);
    EXPECT_EQ(image->object->hotY, 10);
    // The words as BGRA32 pixels, nearest neighbour: whole words copied.
    std::vector<uint32_t> want(64 * 64);
    std::vector<int32_t> tables[4];
    // One entry more than the 64 destination columns or rows.
    for (auto& t : tables) t.resize(65);
    vlScaleParams p = {};
    p.src = argb.data(), p.dst = want.data();
    p.srcWidth = 128, p.srcHeight = 128, p.dstWidth = 64, p.dstHeight = 64;
    p.srcRowLength = 128, p.dstRowLength = 64, p.format = PIXFMT_BGRA32, p.bytesPerPixel = 4;
    p.colFrac = tables[0].data(), p.colStep = tables[1].data(), p.rowFrac = tables[2].data(), p.rowStep = tables[3].data();
    ScalePixels(&p);
    EXPECT_EQ(std::vector<uint32_t>(image->pixels, image->pixels + 64 * 64), want);
    // The last destination pixel, 63, samples source 63 * 128 / 64 = 126 on both axes.
    EXPECT_EQ(image->pixels[64 * 63 + 63], argb[128 * 126 + 126]);
    FreePointerImage(image);
}

TEST_F(Screens, PointersAreBoundedAndTheBusyChoiceSurvivesHiding) {
    std::vector<uint32_t> argb(100 * 50, 0xFF112233u);
    vlPointerImage* image = nullptr;
    int32_t w = 100, h = 50;
    ASSERT_EQ(CreatePointerImage(argb.data(), 50, 25, &image, &w, &h), 0);
    // Each axis is limited on its own: the width drops to 64 and the height stays 50. The hot spot
    // follows, 50 * 64 / 100 = 32 across and 25 down.
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(image->object->hotX, 32);
    EXPECT_EQ(image->object->hotY, 25);

    vlDisplay* d = Open(NewDisplay(1));
    SetDisplayPointer(d, nullptr, 1);
    EXPECT_EQ(Win(d)->pointerKind(), HostPointerKind::Busy);
    HideDisplayPointer(d);
    EXPECT_EQ(Win(d)->pointerKind(), HostPointerKind::Hidden);
    ShowDisplayPointer(d);
    EXPECT_EQ(Win(d)->pointerKind(), HostPointerKind::Busy);
    SetDisplayPointer(d, image, 0);
    EXPECT_EQ(Win(d)->pointerKind(), HostPointerKind::Image);
    EXPECT_EQ(Win(d)->pointerImage(), image->object);
    // The window refers to the image's own object, so the pointer is switched away before the
    // image is freed.
    SetDisplayPointer(d, nullptr, 0);
    EXPECT_EQ(Win(d)->pointerKind(), HostPointerKind::Default);
    FreePointerImage(image);

    // A hot spot outside the image is refused, with nothing left behind.
    w = h = 8;
    EXPECT_EQ(CreatePointerImage(argb.data(), 9, 0, &image, &w, &h), ERR_POINTERIMG);
    // The variable still held the freed image, so null here shows that the failing call cleared
    // it.
    EXPECT_EQ(image, nullptr);

    MovePointerTo(d, 3, 4);
    int x = 0, y = 0;
    HostGetMousePos(Win(d), &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

}  // namespace
