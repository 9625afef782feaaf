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
        CleanupDrawLib();
        BrushTest::TearDown();
    }

    static vlDrawStyle& Style() { return *GetDrawStyle(); }

    // Draws into the brush's bitmap (kind 3), mask (28) or alpha plane
    // (30) as a selection does: a prepared pseudo-BGPic of its size is the
    // canvas.
    void SelectByHand(vlDisplay* d, vlBrush* b, int32_t kind) {
        pseudo = vlBGPic{};
        pseudo.secondWidth = pseudo.displayedWidth = pseudo.unscaledWidth = b->width;
        pseudo.secondHeight = pseudo.displayedHeight = pseudo.unscaledHeight = b->height;
        pseudo.prepared = 1;
        d->outputKind = kind;
        d->outputBitmap = kind == 3 ? b->bitmap : nullptr;
        d->outputMask = kind == 28 ? b->mask : nullptr;
        d->outputAlpha = kind == 30 ? b->alpha : nullptr;
        CurrentBGPic = &pseudo;
    }
    void EndByHand(vlDisplay* d) {
        d->outputKind = VL_OUTPUT_DISPLAY;
        d->outputBitmap = nullptr;
        d->outputMask = nullptr;
        d->outputAlpha = nullptr;
        CurrentBGPic = d->bgpic;
    }

    vlBGPic pseudo{};
};
