/*
 * Platform values are read and set by number through one pair of calls, whose object may be null
 * or a display. With no object, screen numbers fall back to the default screen and switches act on
 * the global vlPlatform. With a display, values come from its window record, and a display without
 * a record gives 0 for its mouse and refresh rate. The tests change process-wide state (the
 * headless configuration, vlPlatform, DisplayList and the held qualifiers), so each puts back what
 * it changed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/video.h"
#include "platform/attrs.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace {

TEST(PlatformAttrs, NumbersWithoutAnObjectOrValueGiveZero) {
    // The pointer size is 16 x 16 even without an object; the other numbers here, unknown ones
    // included, give 0 and no error.
    struct Case {
        uint32_t number;
        int32_t value;
    } cases[] = {
        {PATTR_BITMAP_WIDTH, 0}, {PATTR_MASK_BYTESPERROW, 0}, {PATTR_MOUSE_X, 0}, {PATTR_POINTER_WIDTH, 16},
        {PATTR_POINTER_HEIGHT, 16},     {23, 0},                     {999, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GetPlatformAttr(nullptr, c.number), c.value) << c.number;
}

// Without a display the screen numbers describe the default screen: here
// the headless desktop.
TEST(PlatformAttrs, ScreenNumbersWithoutADisplayDescribeTheDefaultScreen) {
    // The headless configuration is global, so the former one is kept here and put back at the
    // end.
    const vlhost::HostHeadlessConfig saved = vlhost::HostHeadlessSettings();
    vlhost::HostHeadlessConfig c = saved;
    c.screenWidth = 1280;
    c.screenHeight = 800;
    c.depth = 24;
    c.titleBarHeight = 10;
    vlhost::HostHeadlessConfigure(c);
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_SCREEN_WIDTH), 1280);
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_SCREEN_HEIGHT), 800);
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_SCREEN_DEPTH), 24);
    // The reported height is one more than the configured bar: 10 gives 11.
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_SCREEN_TITLEHEIGHT), 11);
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_BITMAP_WIDTH), 0);
    // A display on the desktop, with and without a window record.
    vlPlatformWindow record{};
    // Both are zeroed, so noRecord has a null window, and its screen height still has to come from
    // the default screen.
    vlDisplay onDesktop{}, noRecord{};
    onDesktop.window = &record;
    EXPECT_EQ(GetPlatformAttr(&onDesktop, PATTR_SCREEN_WIDTH), 1280);
    EXPECT_EQ(GetPlatformAttr(&noRecord, PATTR_SCREEN_HEIGHT), 800);
    vlhost::HostHeadlessConfigure(saved);
}

TEST(PlatformAttrs, SwitchesAreSetThroughTheSpace) {
    // Set beforehand, so that the 0 written next is a visible change.
    vlPlatform.quitOnCtrlC = 1;
    SetPlatformAttr(nullptr, PATTR_QUIT_CTRLC, 0);
    SetPlatformAttr(nullptr, PATTR_QUIT_LEFTCLICK, 1);
    SetPlatformAttr(nullptr, PATTR_QUIT_ESC, 1);
    SetPlatformAttr(nullptr, PATTR_REFRESH_RATE, 25);
    EXPECT_EQ(vlPlatform.quitOnCtrlC, 0);
    EXPECT_EQ(vlPlatform.quitOnLeftClick, 1);
    EXPECT_EQ(vlPlatform.quitOnEsc, 1);
    // A rate above 0 turns the limit on and 0 turns it off.
    EXPECT_TRUE(vlPlatform.fpsLimit);
    SetPlatformAttr(nullptr, PATTR_REFRESH_RATE, 0);
    EXPECT_FALSE(vlPlatform.fpsLimit);
    SetPlatformAttr(nullptr, 77, 5);  // nothing
    vlPlatform = vlPlatformState{};
}

// Displays without windows, linked into the display list by hand: one with
// a window record at 50 Hz, one at 75 Hz, one without a record.
class DisplayAttrs : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; i++) displays[i] = std::make_unique<vlDisplay>();
        for (int i = 0; i < 2; i++) {
            records[i] = std::make_unique<vlPlatformWindow>();
            // Both rates start out equal, and differ between the displays, so a later return to 50
            // and 75 shows that each display got its own rate back.
            records[i]->refreshRate = records[i]->monitorRefreshRate = i == 0 ? 50 : 75;
            displays[i]->window = records[i].get();
        }
        // The links are raw pointers; the array owns the displays.
        displays[0]->next = displays[1].get();
        displays[1]->next = displays[2].get();
        DisplayList = displays[0].get();
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the global list is emptied
        // while the displays still exist.
        DisplayList = nullptr;
        vlPlatform = vlPlatformState{};
    }
    std::unique_ptr<vlDisplay> displays[3];
    std::unique_ptr<vlPlatformWindow> records[2];
};

TEST_F(DisplayAttrs, MouseOfADisplayWithoutWindowIsTheStoredPosition) {
    vlDisplay* d = displays[0].get();
    records[0]->mouseX = 17;
    records[0]->mouseY = -4;
    EXPECT_EQ(GetPlatformAttr(d, PATTR_MOUSE_X), 17);
    EXPECT_EQ(GetPlatformAttr(d, PATTR_MOUSE_Y), -4);
    // No record: nothing to report.
    EXPECT_EQ(GetPlatformAttr(displays[2].get(), PATTR_MOUSE_X), 0);
    EXPECT_EQ(GetPlatformAttr(displays[2].get(), PATTR_REFRESH_RATE), 0);
}

TEST_F(DisplayAttrs, RefreshRateLimitGoesToEveryDisplayAndZeroRestoresTheScreenRate) {
    // The list also holds the third display, whose window is null, so setting the rate has to cope
    // with a missing record.
    SetPlatformAttr(nullptr, PATTR_REFRESH_RATE, 25);
    EXPECT_TRUE(vlPlatform.fpsLimit);
    EXPECT_EQ(GetPlatformAttr(displays[0].get(), PATTR_REFRESH_RATE), 25);
    EXPECT_EQ(GetPlatformAttr(displays[1].get(), PATTR_REFRESH_RATE), 25);
    SetPlatformAttr(nullptr, PATTR_REFRESH_RATE, 0);
    EXPECT_FALSE(vlPlatform.fpsLimit);
    EXPECT_EQ(GetPlatformAttr(displays[0].get(), PATTR_REFRESH_RATE), 50);
    EXPECT_EQ(GetPlatformAttr(displays[1].get(), PATTR_REFRESH_RATE), 75);
}

TEST(PlatformAttrs, QualifiersAndMemory) {
    // The top bit is reported even when no qualifier is held; held ones are added to it, so
    // 0x00400000 reads as 0x80400000.
    EXPECT_EQ(GetQualifiers(), 0x80000000u);
    SetHeldQualifiers(0x00400000u);
    EXPECT_EQ(GetQualifiers(), 0x80400000u);
    // Held qualifiers are global and would otherwise carry over into later tests.
    SetHeldQualifiers(0);
    EXPECT_GT(AvailMemory(1), 0u);
    EXPECT_EQ(AvailMemory(0), 0u);
}

}  // namespace
