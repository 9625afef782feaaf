// The sprite library beside the draw, brush, bgpic, display, graphics and
// layers libraries, as the player's start-up registers them, with brushes
// of numbered coloured cells to cut frames from and a log of the
// rectangles Redraw composes sprites into.
#pragma once

#include <vector>

#include "display/layer.h"
#include "draw_fixture.h"
#include "image/animload.h"
#include "image/sprite.h"

// A rectangle that Redraw composed.
struct RedrawBox {
    int32_t x, y, w, h;
    bool operator==(const RedrawBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RedrawBox& b) {
    return os << "{" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << "}";
}

class SpriteTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        ASSERT_EQ(h->Init(InitLayersLib), 0);
        ASSERT_EQ(h->Init(InitSpriteLib), 0);
        vmSetTop(vm, 0);
        h->SetExitOnError(false);
    }

    void TearDown() override {
        RedrawSpritesHook = nullptr;
        redraws.clear();
        FreeAllSprites(vm);
        DrawTest::TearDown();
        FreeLayerGlobals();
    }

    // The colour of frame cell k.
    static uint32_t Cell(int k) { return 0x200000u * uint32_t(k + 1) | 0x40; }

    // A brush of cols x rows cells of w x h, cell k (row by row) in
    // Cell(k).
    void CellBrush(int32_t number, int32_t w, int32_t h, int32_t cols, int32_t rows) {
        Ok("CreateBrush", {number, w * cols, h * rows, 0});
        vlBitMap* b = Brush(number)->bitmap;
        for (int k = 0; k < cols * rows; k++) RectFill(b, (k % cols) * w, (k / cols) * h, w, h, Cell(k));
    }

    // Sprite number of count frames of w x h (frame k in Cell(k)), cut
    // from brush 99.
    void CellSprite(int32_t number, int32_t count, int32_t w = 32, int32_t h = 32) {
        CellBrush(99, w, h, count, 1);
        Ok("CreateSprite", {number, VL_OBJ_BRUSH, 99, w, h, count, count, 0, 0});
        Ok("FreeBrush", {99});
    }

    static vlSprite* Sprite(int32_t number) {
        for (vlSprite* s = FirstSprite(); s != nullptr; s = NextSprite(s)) {
            if (s->number == number && s->handle == nullptr) return s;
        }
        return nullptr;
    }

    // The frame's pixel (x, y), frames counted from 1.
    static uint32_t FramePixel(const vlSprite* s, int32_t frame, int32_t x, int32_t y) {
        vlBitMap* b = nullptr;
        GetSpriteFrame(s, frame - 1, &b, nullptr, nullptr);
        return b != nullptr ? ReadVLPixel(b, x, y, 0) : 0xDEADu;
    }

    // Logs the rectangles that Redraw's sprite pass covers (every
    // composition of the display), then draws as the library does.
    using Box = RedrawBox;
    void LogRedraws() {
        redraws.clear();
        RedrawSpritesHook = [](vlState* v, vlBGPic* b, vlBitMap* t, int32_t x, int32_t y, int32_t w, int32_t h) {
            redraws.push_back({x, y, w, h});
            RedrawSprites(v, b, t, x, y, w, h);
        };
    }

    static inline std::vector<Box> redraws;
};
