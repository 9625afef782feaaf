// The anim library beside the sprite, layers, draw, brush, bgpic, display
// and graphics libraries, as the player's start-up installs and registers
// them, with helpers that write GIF and PNG fixtures and read anim frames.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "display/display.h"
#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "image/select.h"
#include "image/sprite_fixture.h"
#include "media/anim.h"
#include "media/animfile.h"
#include "media/animlayer.h"
#include "media/animlib.h"
#include "platform/gif.h"

class AnimTest : public SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        InstallAnimLib();
        ASSERT_EQ(h->Init(InitAnimLib), 0);
        vmSetTop(vm, 0);
    }

    void TearDown() override {
        h->Call("EndSelect", {});
        FreeAllAnims(vm);
        SelectServices.anim = nullptr;
        AnimFrameHook = nullptr;
        AnimAttributeHook = nullptr;
        AnimFrameDelayHook = nullptr;
        AnimSpriteFramesHook = nullptr;
        FlushAnimFreesHook = nullptr;
        FirstDisplayAnimHook = nullptr;
        AnimFileOps = {};
        AnimTargetOps = {};
        AnimFrameMemoryBase = uint64_t(1) << 28;
        RemoveAnimLayers();
        SetAnimSystemClass(nullptr);
        AppletStartedFlag = 0;
        FreePlugins();
        SpriteTest::TearDown();
    }

    static vlAnim* Anim(int32_t number) {
        for (vlAnim* a = FirstAnim(); a != nullptr; a = NextAnim(a)) {
            if (a->number == number && a->handle == nullptr && !a->pendingFree) return a;
        }
        return nullptr;
    }

    // Frame (from 1) pixel (x, y) of an in-memory anim as 0xRRGGBB.
    static uint32_t AnimPixel(int32_t number, int32_t frame, int32_t x, int32_t y) {
        vlAnim* a = Anim(number);
        if (a == nullptr || frame < 1 || frame > a->frameCount || a->frameBitmaps[frame - 1] == nullptr)
            return 0xDEADu;
        return ReadVLPixel(a->frameBitmaps[frame - 1], x, y, 0) & 0xFFFFFFu;
    }

    // A GIF in the test directory: frames of w x h, frame k in colours[k]
    // with its delay in ms (written as hundredths); its path.
    std::string WriteGif(const std::string& name, int32_t w, int32_t h, const std::vector<uint32_t>& colours,
                         const std::vector<int32_t>& delays) {
        const std::string path = temp.path() + "/" + name;
        vlGIFWriter* writer = nullptr;
        EXPECT_EQ(BeginGIFFile(path.c_str(), w, h, &writer), 0);
        std::vector<uint8_t> indexes(size_t(w) * size_t(h), 0);
        for (size_t k = 0; k < colours.size(); k++) {
            const uint32_t palette[2] = {colours[k], 0};
            EXPECT_EQ(WriteGIFFrame(writer, indexes.data(), w, h, delays[k], palette, 2, -1, 0), 0);
        }
        EXPECT_EQ(FinishGIFFile(writer), 0);
        return path;
    }

    // A file of the bytes; its path.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = temp.path() + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::vector<uint8_t> bytes;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        return bytes;
    }

    // The test plug-ins of the anim directory.
    static void LoadAnimPlugin() {
        ScanPluginDir(VL_TEST_PLUGIN_DIR "/anim", nullptr);
    }
};
