// The brush library in the graphics library's harness: brushes, BGPics,
// displays and the graphics library registered as the player's start-up does, with pictures written
// into the test's own directory.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "display/clipregion.h"
#include "display/graphics_fixture.h"
#include "image/brush.h"
#include "image/imagecache.h"
#include "platform/picture.h"
#include "plugins/plugin.h"

// Loads the test plug-ins (their image plug-in renders "vector" files: 10 x
// 5 units at any size, pixel = x << 12 | y) and writes such a file into
// dir; its path.
inline std::string LoadVectorImagePlugins(const std::string& dir) {
    ScanPluginDir((std::string(VL_TEST_PLUGIN_DIR) + "/good").c_str(), nullptr);
    const std::string path = dir + "/shape.vec";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs("vector", f);
        std::fclose(f);
    }
    return path;
}

class BrushTest : public GraphicsTest {
protected:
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

    void SetUp() override {
        GraphicsTest::SetUp();
        InstallBrushLib();
        ASSERT_EQ(h->Init(InitBrushLib), 0);
        vmSetTop(vm, 0);
    }

    void TearDown() override {
        FreeAllBrushes(vm);
        FreeImageCache();
        BrushServices = {};
        BrushHardwareForTesting = false;
        FreeAllClipRegions(vm);
        GraphicsTest::TearDown();
    }

    static vlBrush* Brush(vlObjectId id) {
        for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
            if (ObjectIdOf(b) == id) return b;
        }
        return nullptr;
    }
    static vlBrush* Brush(int32_t number) { return Brush(vlObjectId{number, nullptr}); }

    static int Count() {
        int n = 0;
        for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) n++;
        return n;
    }

    // The brush's pixels as 0xRRGGBB, row by row.
    static std::vector<uint32_t> Pixels(const vlBrush* b) {
        uint32_t* p = ReadBitMapARGB(b->bitmap, b->width, b->height);
        std::vector<uint32_t> out(p, p + size_t(b->width) * size_t(b->height));
        FreeMemory(p);
        return out;
    }

    static uint8_t AlphaAt(const vlBrush* b, int32_t x, int32_t y) {
        return b->alpha->memory[size_t(y) * size_t(b->alpha->bytesPerRow) + size_t(x)];
    }

    // Writes a PNG of the ARGB words into the test directory; its path.
    std::string WritePng(const std::string& name, const std::vector<uint32_t>& argb, int32_t w, int32_t h,
                         int alpha) {
        const std::string path = temp.path() + "/" + name;
        EXPECT_EQ(SaveARGBAsPNG(path.c_str(), argb.data(), w, h, alpha), 0);
        return path;
    }
};
