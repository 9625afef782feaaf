// The layers library registered beside the graphics library, a display
// with layers on, and layers made directly in the BGPic's list (the way the
// layer constructor leaves them: all three states on one record).
#pragma once

#include <cstring>
#include <string>

#include "core/textutil.h"
#include "display/layer.h"
#include "display/layerchain.h"
#include "display/layergeometry.h"
#include "graphics_fixture.h"
#include "image/brush.h"

class LayersTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        ASSERT_EQ(h->Init(InitLayersLib), 0);
        vmSetTop(vm, 0);
    }

    void TearDown() override {
        FreeAllBrushes(vm);
        GraphicsTest::TearDown();
        FreeLayerGlobals();
    }

    // A w x h display with layers on, current.
    vlDisplay* LayersDisplay(int32_t w, int32_t h, uint32_t colour) {
        vlDisplay* d = OpenCurrent(w, h, colour);
        d->layersOn = 1;
        return d;
    }

    // A layer on top of the current BGPic showing the object at x, y with
    // the size w x h (the shown box), one state record.
    vlLayer* AddTestLayer(int32_t type, vlObjectId id, int32_t x, int32_t y, int32_t w, int32_t h,
                          const char* name = nullptr, const char* group = nullptr) {
        auto* s = static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1));
        s->requestedX = s->shownX = s->anchoredX = x;
        s->requestedY = s->shownY = s->anchoredY = y;
        s->requestedWidth = s->shownWidth = w;
        s->requestedHeight = s->shownHeight = h;
        auto* l = static_cast<vlLayer*>(AllocMemory(sizeof(vlLayer), 1));
        l->type = type;
        l->source = l->creation = id;
        InitDrawStyle(&l->transform, nullptr);
        l->shadowColour = 0x80000000u;
        l->shadowSize = 4;
        l->shadowDirection = SHDWSOUTHEAST;
        l->shadowRadius = 5.0;
        l->shadowSigma = 5.0 / 3.0;
        l->borderSize = 2;
        if (name != nullptr) {
            auto* copy = static_cast<char*>(AllocMemory(std::strlen(name) + 1, 0));
            std::strcpy(copy, name);
            SetLayerNameField(l, copy);
        }
        if (group != nullptr) std::strcpy(l->groupName, group);
        l->oldState = l->front = l->back = s;
        AddTail(&CurrentBGPic->layers, &l->node);
        InvalidateLayerBoxes();  // as linking a layer does
        return l;
    }

    // A brush of one colour (with an alpha plane of the level when alpha
    // is not negative) under the number.
    vlBrush* SolidBrush(int32_t number, int32_t w, int32_t h, uint32_t colour, int alpha = -1) {
        vlBitMap* b = AllocVLBitMapPlain(w, h);
        RectFill(b, 0, 0, w, h, colour);
        vlPlane* a = nullptr;
        if (alpha >= 0) {
            a = AllocAlphaBitMap(w, h, 1);
            std::memset(a->memory, alpha, size_t(a->bytesPerRow) * size_t(h));
        }
        vlObjectId id{number, nullptr};
        vlBrush* out = nullptr;
        EXPECT_EQ(AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, w, h, w, 0, nullptr, b, uint32_t(-1), nullptr, a, &out), 0);
        return out;
    }

    // The names of the current BGPic's layers, bottom first.
    static std::string Order() {
        std::string s;
        for (vlLayer* l = FirstLayer(CurrentBGPic); l != nullptr; l = NextLayer(l)) s += l->name ? l->name : "-";
        return s;
    }
};
