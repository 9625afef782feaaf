// The draw library registered beside the brush, bgpic, display and
// graphics libraries, as the player's start-up does.
#pragma once

#include "brush_fixture.h"
#include "image/drawlib.h"
#include "image/drawstate.h"
#include "pixel/drawstyle.h"

// The form flags and shadow directions are the text library's constants;
// the tests use their values.
constexpr int32_t kNormal = 1, kAntialias = 16, kShadow = 32, kEdge = 64;

class DrawTest : public BrushTest {
protected:
    void SetUp() override {
        BrushTest::SetUp();
        ASSERT_EQ(h->Init(InitDrawLib), 0);
        vmSetTop(vm, 0);
    }

    void TearDown() override {
        h->Call("EndSelect", {});
        CleanupDrawLib();
        BrushTest::TearDown();
    }

    static vlDrawStyle& Style() { return *GetDrawStyle(); }
};
