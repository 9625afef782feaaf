// Transition effects over the graphics library's harness: the layers,
// brush, text and transitionfx libraries registered as the player's
// start-up does, frames not waited for, and a recorder that watches the
// runner (the effect chosen, every piece a routine draws, the window at
// each synchronous frame).
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display/asyncdraw.h"
#include "display/graphics_fixture.h"
#include "display/layer.h"
#include "fx/draw.h"
#include "fx/fxlib.h"
#include "fx/runner.h"
#include "host/window.h"
#include "image/brush.h"
#include "libs/mathlib.h"
#include "platform/window.h"
#include "text/textlib.h"
#include "text/textobject.h"

// A rectangle a routine drew, in the effect rectangle and on the display.
struct Piece {
    int32_t x, y, w, h;
    bool operator==(const Piece&) const = default;
};
inline void PrintTo(const Piece& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ", " << p.w << ", " << p.h << ")"; }

// What the runner did, frame by frame.
struct FXRecord {
    std::vector<int32_t> chosen;               // effect ids, one per run
    std::vector<std::vector<Piece>> pieces;    // per frame, in the effect rectangle
    std::vector<std::vector<Piece>> onScreen;  // the same on the display
    std::vector<std::vector<uint32_t>> frames; // the window after each frame
    std::vector<int32_t> modes;                // layerMode per frame
    std::vector<int32_t> planes;               // 1: the new picture has a mask or alpha plane
    std::vector<uint32_t> newPicture;          // the new picture at the first frame
    std::vector<Piece> current, currentScreen;
    bool capture = true;
    std::function<void(const vlFXContext*)> onFrame;  // after each frame is recorded

    // The settings (capture, onFrame) stay.
    void Clear() {
        FXRecord fresh;
        fresh.capture = capture;
        fresh.onFrame = std::move(onFrame);
        *this = std::move(fresh);
    }
};

class FXTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        vlhost::HostSetFrameSyncNoWait(true);
        InstallBrushLib();
        InstallTextLib();
        InitDrawTagDefaults();
        ASSERT_EQ(h->Init(InitLayersLib), 0);
        ASSERT_EQ(h->Init(InitBrushLib), 0);
        ASSERT_EQ(h->Init(InitTextLib), 0);
        ASSERT_EQ(h->Init(InitTransitionFXLib), 0);
        vmSetTop(vm, 0);
        setenv(VL_RANDOM_SEED_VAR, "1234", 1);
        SeedRandomGenerators();
        record = &rec;
        FXObserver.chosen = [](const vlFXContext* fx) { record->chosen.push_back(fx->effect); };
        FXObserver.piece = [](const vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h) {
            record->current.push_back({x, y, w, h});
            record->currentScreen.push_back({fx->x + x, fx->y + y, w, h});
        };
        FXObserver.frame = [](const vlFXContext* fx) {
            record->pieces.push_back(std::move(record->current));
            record->onScreen.push_back(std::move(record->currentScreen));
            record->current.clear();
            record->currentScreen.clear();
            record->modes.push_back(fx->layerMode);
            record->planes.push_back(fx->newMask != nullptr || fx->newAlpha != nullptr ? 1 : 0);
            if (record->modes.size() == 1 && fx->newPicture != nullptr) {
                for (int32_t y = 0; y < fx->height; y++)
                    for (int32_t x = 0; x < fx->width; x++) record->newPicture.push_back(ReadVLPixel(fx->newPicture, x, y, 0));
            }
            if (record->capture && CurrentDisplay != nullptr) record->frames.push_back(Window(CurrentDisplay));
            if (record->onFrame) record->onFrame(fx);
        };
    }

    void TearDown() override {
        // Jobs let go of their objects before the objects go.
        FreeAllAsyncDraws(vm);
        FXObserver = {};
        record = nullptr;
        FreeTextData(vm);
        FreeAllBrushes(vm);
        BrushServices = {};
        unsetenv(VL_RANDOM_SEED_VAR);
        vlhost::HostSetFrameSyncNoWait(false);
        GraphicsTest::TearDown();
        FreeLayerGlobals();
    }

    // The whole window as 0xRRGGBB, row by row.
    static std::vector<uint32_t> Window(vlDisplay* d) {
        Compose();
        vlhost::HostWindow* w = d->window->window;
        std::vector<uint32_t> out;
        out.reserve(size_t(w->width()) * size_t(w->height()));
        for (int y = 0; y < w->height(); y++) {
            const uint32_t* row = w->pixels() + size_t(y) * w->stride();
            out.insert(out.end(), row, row + w->width());
        }
        for (uint32_t& p : out) p &= 0xFFFFFFu;
        return out;
    }

    // Distinct colours: every pixel of a picture tells where it is.
    static uint32_t Colour(int32_t seed, int32_t x, int32_t y) {
        return uint32_t(seed) << 20 ^ uint32_t(y) << 10 ^ uint32_t(x) ^ 0x404040u;
    }
    static void Paint(vlBitMap* b, int32_t seed) {
        for (int32_t y = 0; y < b->height; y++)
            for (int32_t x = 0; x < b->width; x++) WriteVLPixel(b, x, y, Colour(seed, x, y) & 0xFFFFFFu, 0);
    }
    // A BGPic of distinct colours.
    vlBGPic* PictureBGPic(int32_t number, int32_t w, int32_t h, int32_t seed) {
        vlBGPic* b = MakeBGPic(number, w, h, 0);
        Paint(b->unscaled.bitmap, seed);
        return b;
    }
    // A brush of distinct colours; mask: a checkerboard of 3-pixel cells;
    // alpha: levels growing to the right.
    enum class Planes { None, Mask, Alpha };
    vlBrush* PictureBrush(int32_t number, int32_t w, int32_t h, int32_t seed, Planes planes = Planes::None) {
        vlBitMap* b = AllocVLBitMapPlain(w, h);
        Paint(b, seed);
        vlPlane* mask = nullptr;
        vlPlane* alpha = nullptr;
        if (planes == Planes::Mask) {
            mask = AllocMaskBitMap(b, w, h, 1);
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++)
                    if ((x / 3 + y / 3) % 2 == 0) WriteVLPixel(mask, x, y, 2, 1);
        } else if (planes == Planes::Alpha) {
            alpha = AllocAlphaBitMap(w, h, 1);
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) alpha->memory[size_t(y) * size_t(alpha->bytesPerRow) + size_t(x)] = uint8_t(40 + 9 * x);
        }
        vlObjectId id{number, nullptr};
        vlBrush* out = nullptr;
        EXPECT_EQ(AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, w, h, w, 0, nullptr, b, uint32_t(-1), mask, alpha, &out), 0);
        return out;
    }

    // Display 1 of w x h showing BGPic 1 of distinct colours, current.
    vlDisplay* Scene(int32_t w, int32_t h, vltest::Table extra = {}, int32_t number = 1) {
        PictureBGPic(100 + number, w, h, 1);
        extra.fields.push_back({"bgpic", 100 + number});
        Ok("CreateDisplay", {number, extra});
        Ok("OpenDisplay", {number});
        vlDisplay* d = Display(number);
        SetCurrentDisplay(vm, d, 1);
        return d;
    }

    static vlLayer* Layer(int32_t n) { return GetLayerByIndex(CurrentBGPic, n); }
    static vlBrush* Brush(int32_t number) {
        for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
            if (ObjectIdOf(b) == vlObjectId{number, nullptr}) return b;
        }
        return nullptr;
    }
    // A command that must succeed, with its arguments in a vector.
    vltest::Result Ok(std::string_view command, const std::vector<vltest::Value>& args) {
        vltest::Result r = h->Call(command, args);
        EXPECT_EQ(r.code, 0) << command << ": " << r.message;
        return r;
    }
    using GraphicsTest::Ok;

    // A command and its frames.
    vltest::Result Effect(std::string_view command, std::initializer_list<vltest::Value> args) {
        rec.Clear();
        return h->Call(command, args);
    }

    FXRecord rec;
    static inline FXRecord* record = nullptr;
};
