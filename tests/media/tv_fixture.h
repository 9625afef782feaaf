// Videos of the test video driver (tests/plugins/testplugins/testvideo.cpp,
// loaded from video/ of the test plug-in directory) over the video
// engine's fixture: packets written as the test format "VLTV", and the log
// of the packets whose pictures the driver decoded.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "media/video_fixture.h"

struct TvPacket {
    uint8_t kind = 0;  // 0 picture, 1 sound, 2 sound that fails
    bool key = false;  // a picture the driver's key-frame seek may go to
    int32_t repeat = 0;
    double time = -1, pts = -1, dts = -1;
    uint32_t value = 0, frames = 0;
};

class TvVideoTest : public VideoTest {
public:
    static TvPacket Sound(double time, uint32_t frames, int16_t value = 1000) {
        TvPacket p;
        p.kind = 1;
        p.time = time;
        p.frames = frames;
        p.value = uint16_t(value);
        return p;
    }
    // Picture n's colour: 0x0000FF | n << 8.
    static TvPacket Picture(int n, double pts = -1, double dts = -1, int repeat = 0) {
        TvPacket p;
        p.pts = pts;
        p.dts = dts;
        p.time = pts;
        p.repeat = repeat;
        p.value = 0x0000FFu | uint32_t(n) << 8;
        return p;
    }
    // Pictures 0 to count - 1, picture n stamped n * step seconds.
    static std::vector<TvPacket> Pictures(int count, double step) {
        std::vector<TvPacket> packets;
        for (int n = 0; n < count; ++n) packets.push_back(Picture(n, step * n));
        return packets;
    }

protected:
    void SetUp() override {
        VideoTest::SetUp();
        ScanPluginDir(VL_TEST_PLUGIN_DIR "/video", nullptr);
    }
    void TearDown() override {
        VideoTest::TearDown();
        FreePlugins();
    }
    vlVideoHandle* OpenTv(const std::vector<TvPacket>& packets, double frameDuration = 0.0, uint32_t rate = 0,
                          uint16_t channels = 0, uint32_t flags = 0) {
        std::vector<uint8_t> b;
        auto put = [&b](uint64_t v, int n) {
            for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
        };
        auto putF = [&put](double d) {
            uint64_t v;
            std::memcpy(&v, &d, 8);
            put(v, 8);
        };
        put(0x56544C56, 4);  // "VLTV"
        put(16, 2);
        put(8, 2);
        put(flags, 4);
        put(rate, 4);
        put(channels, 2);
        put(0, 2);
        putF(frameDuration);
        put(packets.size(), 4);
        for (const TvPacket& p : packets) {
            put(p.kind, 1);
            put(p.key ? 1 : 0, 1);
            put(0, 2);
            put(uint32_t(p.repeat), 4);
            putF(p.time);
            putF(p.pts);
            putF(p.dts);
            put(p.value, 4);
            put(p.frames, 4);
        }
        const std::string path = capture->dir() + "/clip.vltv";
        vltest::WriteFile(path, b);
        vlVideoHandle* v = nullptr;
        EXPECT_EQ(VideoOpen(path.c_str(), &v, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        if (v != nullptr) handles.push_back(v);
        return v;
    }
    // A function the test video driver exports.
    template <typename F>
    F DriverFunction(const char* name) {
        vlPluginInfo* p = FirstLoadedPlugin();
        while (p != nullptr && (p->self.capabilities & VL_PLUGCAP_VIDEO) == 0) p = NextLoadedPlugin(p);
        return reinterpret_cast<F>(GetPluginFunction(FindPluginNode(p)->handle, name));
    }
    // The packet numbers whose pictures the driver decoded since the last open.
    const std::vector<int32_t>& Decoded() {
        return *DriverFunction<const std::vector<int32_t>* (*)()>("DecodedPackets")();
    }
};
