// The video library registered beside the graphics, display, bgpic, brush
// and draw libraries, as the player's start-up does, over the video
// engine's fixture (headless display 1 of 64 x 48, the virtual clock, the
// WAV capture).
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "display/graphicslib.h"
#include "image/brush.h"
#include "image/drawlib.h"
#include "media/video_fixture.h"
#include "media/videograb.h"
#include "media/videolib.h"
#include "platform/bitmap.h"

class VideoLibTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        InstallBrushLib();
        InstallVideoLib();
        ASSERT_EQ(h->Init(InitGraphicsLib), 0);
        ASSERT_EQ(h->Init(InitBrushLib), 0);
        ASSERT_EQ(h->Init(InitDrawLib), 0);
        ASSERT_EQ(h->Init(InitVideoLib), 0);
        vmSetTop(vm, 0);
    }
    void TearDown() override {
        h->Call("EndSelect", {});
        StopAllVideos(vm);
        FreeAllVideos(vm);
        FreeAllBrushes(vm);
        BrushServices = {};
        CleanupDrawLib();
        CleanupGraphicsLib(vm);
        VideoAtPointHook = nullptr;
        ScaleDisplayVideosHook = nullptr;
        VideoAttributeHook = nullptr;
        VideoTest::TearDown();
    }

    // Writes the CDXL into the test directory; its path.
    std::string Write(const vltest::CdxlSpec& s, const std::string& name = "clip.cdxl") {
        const std::string path = capture->dir() + "/" + name;
        vltest::WriteFile(path, vltest::CdxlBytes(s));
        return path;
    }
    // Opens the CDXL as video number; its record.
    vlVideo* OpenVideo(int32_t number, const vltest::CdxlSpec& s, const std::string& name = "clip.cdxl") {
        Ok("OpenVideo", {number, Write(s, name)});
        vlVideo* v = nullptr;
        EXPECT_EQ(FindVideo({number, nullptr}, &v), 0);
        return v;
    }
    int Code(std::string_view command, std::initializer_list<vltest::Value> args) {
        return h->Call(command, args).code;
    }
    static std::vector<uint8_t> ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
        return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                        uint32_t(b[at + 3]) << 24
                                  : 0xFFFFFFFFu;
    }
    static uint32_t Le16(const std::vector<uint8_t>& b, size_t at) {
        return at + 2 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 : 0xFFFFu;
    }
    static bool Exists(const std::string& path) {
        struct stat st{};
        return stat(path.c_str(), &st) == 0;
    }
};
