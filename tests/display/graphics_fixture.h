// The graphics library registered beside the display and bgpic libraries
// (DisplayLibTest), with helpers for bitmaps and planes of known pixels.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/graphicslib.h"
#include "display/safeblt.h"
#include "displaylib_fixture.h"
#include "host/timer.h"
#include "platform/output.h"

// How long fn takes on the virtual clock, which a helper thread moves in
// steps of 100 us while a timer is armed.
inline uint64_t TimeOnVirtualClock(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done.load()) {
            if (vlhost::TimerPendingCount() > 0) {
                vlhost::VirtualClockAdvance(100);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    });
    const uint64_t start = vlhost::NowUs();
    fn();
    const uint64_t took = vlhost::NowUs() - start;
    done.store(true);
    clock.join();
    return took;
}

class GraphicsTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        ASSERT_EQ(h->Init(InitGraphicsLib), 0);
        vmSetTop(vm, 0);
    }

    void TearDown() override {
        for (vlBitMap* b : bitmaps) FreeVLBitMap(b);
        for (vlPlane* p : masks) FreeMaskBitMap(p);
        for (vlPlane* p : alphas) FreeAlphaBitMap(p);
        MaskMode = MASKVISIBLE;
        AlphaIntensity = 128;
        OutputComboMode = 0;
        CleanupGraphicsLib(vm);
        DisplayLibTest::TearDown();
    }

    // A bitmap owned by the test, filled with one colour.
    vlBitMap* Bitmap(int32_t w, int32_t h, uint32_t colour) {
        vlBitMap* b = AllocVLBitMapPlain(w, h);
        RectFill(b, 0, 0, w, h, colour);
        bitmaps.push_back(b);
        return b;
    }
    // A bitmap whose pixel (x, y) is Pattern(x, y).
    static uint32_t Pattern(int32_t x, int32_t y) { return 0x100000u + uint32_t(y) * 0x100u + uint32_t(x); }
    vlBitMap* PatternBitmap(int32_t w, int32_t h) {
        vlBitMap* b = Bitmap(w, h, 0);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) WriteVLPixel(b, x, y, Pattern(x, y), 0);
        }
        return b;
    }
    // A mask, all bits set or clear.
    vlPlane* Mask(int32_t w, int32_t h, bool set) {
        vlPlane* p = AllocMaskBitMap(nullptr, w, h, 1);
        if (set) std::memset(p->memory, 0xFF, size_t(p->bytesPerRow) * size_t(h));
        masks.push_back(p);
        return p;
    }
    vlPlane* Alpha(int32_t w, int32_t h, uint8_t value) {
        vlPlane* p = AllocAlphaBitMap(w, h, 1);
        std::memset(p->memory, value, size_t(p->bytesPerRow) * size_t(h));
        alphas.push_back(p);
        return p;
    }
    static bool Bit(const vlPlane* p, int32_t x, int32_t y) {
        return (p->memory[y * p->bytesPerRow + x / 8] & (0x80 >> (x & 7))) != 0;
    }
    static void SetBit(vlPlane* p, int32_t x, int32_t y, bool on) {
        uint8_t& byte = p->memory[y * p->bytesPerRow + x / 8];
        byte = on ? uint8_t(byte | (0x80 >> (x & 7))) : uint8_t(byte & ~(0x80 >> (x & 7)));
    }
    static uint32_t Pixel(vlBitMap* b, int32_t x, int32_t y) {
        Compose();
        return ReadVLPixel(b, x, y, 0);
    }

    // A display of w x h in the colour, open and current.
    vlDisplay* OpenCurrent(int32_t w, int32_t h, uint32_t colour, vltest::Table extra = {}, int32_t number = 1) {
        vltest::Table options{{"width", w}, {"height", h}, {"color", colour}};
        for (auto& f : extra.fields) options.fields.push_back(f);
        Ok("CreateDisplay", {number, options});
        Ok("OpenDisplay", {number});
        vlDisplay* d = Display(number);
        SetCurrentDisplay(vm, d, 1);
        return d;
    }

    std::vector<vlBitMap*> bitmaps;
    std::vector<vlPlane*> masks;
    std::vector<vlPlane*> alphas;
};
