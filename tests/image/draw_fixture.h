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

    // The pixels of the display's window (w x h from the origin) in the
    // colour, or with other set those not in it: count and bounding box.
    struct Area {
        int count = 0;
        int x0 = 1000, y0 = 1000, x1 = -1, y1 = -1;
    };
    static Area WindowArea(vlDisplay* d, int w, int h, uint32_t colour, bool other = false) {
        Area a;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                if ((WindowPixel(d, x, y) == colour) == other) continue;
                a.count++;
                a.x0 = std::min(a.x0, x);
                a.y0 = std::min(a.y0, y);
                a.x1 = std::max(a.x1, x);
                a.y1 = std::max(a.y1, y);
            }
        }
        return a;
    }

};
