#include <gtest/gtest.h>

#include "platform/attrs.h"
#include "platform/platform.h"

namespace {

TEST(PlatformAttrs, NumbersWithoutAnObjectOrValueGiveZero) {
    struct Case {
        uint32_t number;
        int32_t value;
    } cases[] = {
        {PATTR_BITMAP_WIDTH, 0}, {PATTR_MASK_BYTESPERROW, 0}, {PATTR_MOUSE_X, 0}, {PATTR_CONST12, 16},
        {PATTR_CONST13, 16},     {23, 0},                     {999, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GetPlatformAttr(nullptr, c.number), c.value) << c.number;
}

TEST(PlatformAttrs, SwitchesAreSetThroughTheSpace) {
    vlPlatform.quitOnCtrlC = 1;
    SetPlatformAttr(nullptr, PATTR_QUIT_CTRLC, 0);
    SetPlatformAttr(nullptr, PATTR_QUIT_LEFTCLICK, 1);
    SetPlatformAttr(nullptr, PATTR_QUIT_ESC, 1);
    SetPlatformAttr(nullptr, PATTR_REFRESH_RATE, 25);
    EXPECT_EQ(vlPlatform.quitOnCtrlC, 0);
    EXPECT_EQ(vlPlatform.quitOnLeftClick, 1);
    EXPECT_EQ(vlPlatform.quitOnEsc, 1);
    EXPECT_TRUE(vlPlatform.fpsLimit);
    SetPlatformAttr(nullptr, PATTR_REFRESH_RATE, 0);
    EXPECT_FALSE(vlPlatform.fpsLimit);
    SetPlatformAttr(nullptr, 77, 5);  // nothing
    vlPlatform = vlPlatformState{};
}

TEST(PlatformAttrs, QualifiersAndMemory) {
    EXPECT_EQ(GetQualifiers(), 0x80000000u);
    SetHeldQualifiers(0x00400000u);
    EXPECT_EQ(GetQualifiers(), 0x80400000u);
    SetHeldQualifiers(0);
    EXPECT_GT(AvailMemory(1), 0u);
    EXPECT_EQ(AvailMemory(0), 0u);
}

}  // namespace
