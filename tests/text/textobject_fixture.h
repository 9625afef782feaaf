// Text objects and line input over the text library's fixture, with the
// layers and brush libraries registered: lookups of the records and the
// pixels of images, the display and the composed layers.
#pragma once

#include <string>
#include <vector>

#include "display/layer.h"
#include "image/brush.h"
#include "text/textobject.h"
#include "textlib_fixture.h"

class TextObjectTest : public TextLibTest {
protected:
    void SetUp() override {
        TextLibTest::SetUp();
        InstallBrushLib();
        ASSERT_EQ(h->Init(InitLayersLib), 0);
        ASSERT_EQ(h->Init(InitBrushLib), 0);
        vmSetTop(vm, 0);
    }
    void TearDown() override {
        FreeAllBrushes(vm);
        BrushServices = {};
        TextLibTest::TearDown();
        FreeLayerGlobals();
    }

    // Every record of the list, hidden ones too.
    static std::vector<vlTextObject*> Records() {
        std::vector<vlTextObject*> out;
        for (vlObjectHeader* o = TextObjectList; o != nullptr; o = o->next) out.push_back(static_cast<vlTextObject*>(o));
        return out;
    }
    // The live object with the id, or NULL.
    vlTextObject* Object(vlObjectId id) {
        vlTextObject* o = nullptr;
        return GetTextObject(vm, id, &o, 0) == 0 ? o : nullptr;
    }
    vlTextObject* Object(int32_t number) { return Object(vlObjectId{number, nullptr}); }

    // The w x h pixels at (x, y) of a bitmap as 0xRRGGBB.
    static std::vector<uint32_t> Pixels(vlBitMap* b, int x, int y, int w, int h) {
        std::vector<uint32_t> out;
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) out.push_back(ReadVLPixel(b, x + i, y + j, 0));
        return out;
    }
    // An image set as the pixels it shows over black (mask bits or alpha
    // levels blended in).
    static std::vector<uint32_t> Shown(vlBitMap* b, vlPlane* mask, vlPlane* alpha, int w, int h) {
        std::vector<uint32_t> out;
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                const uint32_t p = ReadVLPixel(b, i, j, 0);
                if (alpha != nullptr) {
                    const uint32_t a = alpha->memory[size_t(j) * size_t(alpha->bytesPerRow) + size_t(i)];
                    uint32_t q = 0;
                    for (int s = 0; s < 24; s += 8) q |= (((p >> s) & 0xFF) * a / 255) << s;
                    out.push_back(q);
                } else if (mask != nullptr) {
                    const bool on = (mask->memory[size_t(j) * size_t(mask->bytesPerRow) + size_t(i / 8)] >> (7 - i % 8)) & 1;
                    out.push_back(on ? p : 0);
                } else {
                    out.push_back(p);
                }
            }
        }
        return out;
    }
    static std::vector<uint32_t> Shown(const vlTextObject* o) {
        return Shown(o->bitmap, o->mask, o->alpha, o->width, o->height);
    }
    // The pixels that are not black.
    static int Ink(const std::vector<uint32_t>& p) {
        int n = 0;
        for (uint32_t v : p) n += v != 0;
        return n;
    }
    // The display's window.
    static std::vector<uint32_t> Window(vlDisplay* d) {
        std::vector<uint32_t> out;
        for (int y = 0; y < d->height; y++)
            for (int x = 0; x < d->width; x++) out.push_back(WindowPixel(d, x, y));
        return out;
    }
    // The window's w x h pixels at (x, y).
    static std::vector<uint32_t> WindowPart(vlDisplay* d, int x, int y, int w, int h) {
        std::vector<uint32_t> out;
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) out.push_back(WindowPixel(d, x + i, y + j));
        return out;
    }
};
