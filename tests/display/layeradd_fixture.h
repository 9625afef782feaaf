// Layers made by the player's own commands: the layers and brush libraries
// beside the graphics library, a log of the rectangles composed with their
// sprites (every redraw that reaches the screen), and the layers' order by
// the numbers of the objects they were made for.
#pragma once

#include <string>
#include <vector>

#include "display/clipregion.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "image/layerwalk.h"
#include "layer_fixture.h"

struct RedrawnRect {
    int32_t x, y, w, h;
};

class LayerCommandsTest : public LayersTest {
protected:
    void SetUp() override {
        LayersTest::SetUp();
        InstallBrushLib();
        ASSERT_EQ(h->Init(InitBrushLib), 0);
        vmSetTop(vm, 0);
        Redrawn().clear();
        RedrawSpritesHook = [](vlState*, vlBGPic*, vlBitMap*, int32_t x, int32_t y, int32_t w, int32_t h) {
            RedrawLog().push_back({x, y, w, h});
        };
    }

    void TearDown() override {
        RedrawSpritesHook = nullptr;
        FreeAllClipRegions(vm);
        LayersTest::TearDown();
    }

    // The rectangles composed so far, what was pending composed first.
    static std::vector<RedrawnRect>& Redrawn() {
        Compose();
        return RedrawLog();
    }
    static std::vector<RedrawnRect>& RedrawLog() {
        static std::vector<RedrawnRect> log;
        return log;
    }

    // The creation numbers of the current BGPic's layers, bottom first.
    static std::string Ids() {
        std::string s;
        for (vlLayer* l = FirstLayer(CurrentBGPic); l != nullptr; l = NextLayer(l)) {
            s += std::to_string(l->creation.number);
        }
        return s;
    }

    vlDisplay* d = nullptr;
};
