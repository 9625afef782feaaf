// Every in-place effect on every kind of object: a BGPic, brushes with a
// mask and with an alpha plane, a text object, and a layer shown and hidden
// in plain and in layer mode. Each frame changes the window only where its
// pieces lie (so the old picture stands until the first frame), the last
// frame leaves exactly what the plain command shows, and a second run with
// the same random seed gives the same frames.

#include "fx_fixture.h"
#include "vm/vmhost.h"

namespace {

using vltest::Table;

constexpr int32_t kW = 48, kH = 36;

enum class Kind { BGPic, MaskBrush, AlphaBrush, TextObject, ShowPlain, ShowLayered, HidePlain, HideLayered };

const char* Name(Kind k) {
    switch (k) {
        case Kind::BGPic: return "BGPic";
        case Kind::MaskBrush: return "brush with mask";
        case Kind::AlphaBrush: return "brush with alpha";
        case Kind::TextObject: return "text object";
        case Kind::ShowPlain: return "layer shown, plain mode";
        case Kind::ShowLayered: return "layer shown, layer mode";
        case Kind::HidePlain: return "layer hidden, plain mode";
        case Kind::HideLayered: return "layer hidden, layer mode";
    }
    return "";
}

class CatalogueTest : public FXTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        FXTest::SetUp();
        // The objects every display's scene shows.
        PictureBGPic(2, kW, kH, 2);
        PictureBGPic(3, kW, kH, 2);
        PictureBGPic(4, kW, kH, 2);
        PictureBrush(1, 20, 14, 3, Planes::Mask);
        PictureBrush(2, 20, 14, 4, Planes::Alpha);
        PictureBrush(3, 22, 13, 5);
        Ok("SetFontColor", {0xFFFF00});
        Ok("CreateTextObject", {1, "Fx"});
    }

    // Display n with the scene of the kind, current.
    vlDisplay* Build(Kind k, int32_t n) {
        vlDisplay* d = Scene(kW, kH, {}, n);
        if (k >= Kind::ShowPlain) {
            Ok("EnableLayers");
            Ok("DisplayBrush", {3, 9, 5});
            if (k == Kind::ShowPlain || k == Kind::ShowLayered) Ok("HideLayer", {1});
        }
        return d;
    }

    // What the plain command shows on display n.
    std::vector<uint32_t> Target(Kind k, int32_t n) {
        vlDisplay* d = Build(k, n);
        switch (k) {
            case Kind::BGPic: Ok("DisplayBGPic", {4}); break;
            case Kind::MaskBrush: Ok("DisplayBrush", {1, 5, 7}); break;
            case Kind::AlphaBrush: Ok("DisplayBrush", {2, 5, 7}); break;
            case Kind::TextObject: Ok("DisplayTextObject", {1, 3, 4}); break;
            case Kind::ShowPlain:
            case Kind::ShowLayered: Ok("ShowLayer", {1}); break;
            case Kind::HidePlain:
            case Kind::HideLayered: Ok("HideLayer", {1}); break;
        }
        return Window(d);
    }

    // The effect on display n (at a speed unless 0); the window before it
    // into *before.
    vltest::Result Run(Kind k, int32_t n, int32_t effect, bool first, std::vector<uint32_t>* before,
                       int32_t speed = 0) {
        vlDisplay* d = Build(k, n);
        *before = Window(d);
        const bool layered = k == Kind::ShowLayered || k == Kind::HideLayered;
        Table options{{"type", effect}};
        if (speed != 0) options.fields.push_back({"speed", speed});
        if (layered) options.fields.push_back({"forcerealtimelayers", 1});
        setenv(VL_RANDOM_SEED_VAR, "77", 1);
        SeedRandomGenerators();
        switch (k) {
            case Kind::BGPic: return Effect("DisplayTransitionFX", {first ? 2 : 3, options});
            case Kind::MaskBrush: return Effect("DisplayBrushFX", {1, 5, 7, options});
            case Kind::AlphaBrush: return Effect("DisplayBrushFX", {2, 5, 7, options});
            case Kind::TextObject: return Effect("DisplayTextObjectFX", {1, 3, 4, options});
            case Kind::ShowPlain:
            case Kind::ShowLayered: return Effect("ShowLayerFX", {1, options});
            case Kind::HidePlain:
            case Kind::HideLayered: return Effect("HideLayerFX", {1, options});
        }
        return {};
    }
};

TEST_P(CatalogueTest, GoesFromTheOldPictureToExactlyTheTarget) {
    const int32_t effect = GetParam();
    int32_t display = 1;  // three new displays for each kind
    for (Kind k : {Kind::BGPic, Kind::MaskBrush, Kind::AlphaBrush, Kind::TextObject, Kind::ShowPlain,
                   Kind::ShowLayered, Kind::HidePlain, Kind::HideLayered}) {
        SCOPED_TRACE(Name(k));
        const std::vector<uint32_t> target = Target(k, display + 1);
        std::vector<uint32_t> before;
        const vltest::Result r = Run(k, display, effect, true, &before);
        ASSERT_EQ(r.code, 0) << r.message;
        ASSERT_FALSE(rec.frames.empty());
        ASSERT_NE(before, target);
        const bool layered = k == Kind::ShowLayered || k == Kind::HideLayered;
        if (k >= Kind::ShowPlain) {
            // SCROLL moves the layer itself; the stretches, flows, rolls,
            // strange pushes, fades and pixel zooms hide a layer through
            // its effect images.
            const bool hiding = k >= Kind::HidePlain;
            int32_t want = layered ? 1 : 0;
            if (IsScrollEffect(effect)) want = 0;
            if (hiding && ((effect >= 55 && effect <= 73) || (effect >= 84 && effect <= 87) || effect == 99 ||
                           effect == 100 || effect == FX_FADE || effect == FX_BLEND || effect == 132))
                want = 1;
            for (int32_t mode : rec.modes) EXPECT_EQ(mode, want);
        }
        // Each frame changes only what its pieces cover.
        std::vector<uint32_t> previous = before;
        for (size_t f = 0; f < rec.frames.size(); f++) {
            const std::vector<uint32_t>& now = rec.frames[f];
            int outside = 0;
            for (int32_t y = 0; y < kH; y++) {
                for (int32_t x = 0; x < kW; x++) {
                    const size_t i = size_t(y) * kW + size_t(x);
                    if (now[i] == previous[i]) continue;
                    bool covered = false;
                    for (const Piece& p : rec.onScreen[f])
                        covered |= x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
                    outside += covered ? 0 : 1;
                }
            }
            EXPECT_EQ(outside, 0) << "frame " << f;
            previous = now;
        }
        EXPECT_EQ(Window(Display(display)), target);
        EXPECT_EQ(rec.frames.back(), target);
        // The same seed, the same frames.
        const std::vector<std::vector<uint32_t>> first = rec.frames;
        const vltest::Result again = Run(k, display + 2, effect, false, &before);
        ASSERT_EQ(again.code, 0) << again.message;
        EXPECT_EQ(rec.frames, first);
        display += 3;
    }
}

// Any positive speed is a step: the largest end every effect in exactly
// its target, those whose progress moves by the step in one frame, the
// others within their own limits (the wipes' step-1 rules at most W + H
// frames, WATER's frame count at most 200).
TEST_P(CatalogueTest, LargeSpeedsEndInTheTarget) {
    const int32_t effect = GetParam();
    int32_t display = 1;
    for (Kind k : {Kind::BGPic, Kind::MaskBrush, Kind::ShowLayered, Kind::HideLayered}) {
        SCOPED_TRACE(Name(k));
        const bool stepMoves = (effect >= 55 && effect <= 69) || (effect >= 74 && effect <= 81) || effect == 99 ||
                               effect == 100 || (effect >= 118 && effect <= 131);
        const bool oneFrame = stepMoves && (k == Kind::BGPic || !IsWholePictureEffect(effect));
        const size_t bound = oneFrame ? 1 : 200;
        for (const int32_t speed : {2147483647, 1 << 30, 100000}) {
            SCOPED_TRACE(speed);
            const std::vector<uint32_t> target = Target(k, display + 1);
            std::vector<uint32_t> before;
            // A run past the bound is stopped, as a break would.
            rec.onFrame = [bound](const vlFXContext*) {
                if (record->frames.size() > bound) AbortRequested.store(1);
            };
            const vltest::Result r = Run(k, display, effect, true, &before, speed);
            rec.onFrame = nullptr;
            AbortRequested.store(0);
            ASSERT_EQ(r.code, 0) << r.message;
            EXPECT_LE(rec.frames.size(), bound);
            EXPECT_EQ(Window(Display(display)), target);
            // The BGPics shown go back for the next speed.
            for (int32_t n : {display, display + 1}) {
                SetCurrentDisplay(vm, Display(n), 1);
                if (k == Kind::BGPic) Ok("DisplayBGPic", {100 + n});
            }
            display += 2;
        }
    }
}

std::vector<int32_t> InPlaceEffects() {
    std::vector<int32_t> ids;
    for (int32_t e = 0; e <= 46; e++) ids.push_back(e);
    ids.push_back(83);
    for (int32_t e = 88; e <= 96; e++) ids.push_back(e);
    return ids;
}

INSTANTIATE_TEST_SUITE_P(InPlace, CatalogueTest, ::testing::ValuesIn(InPlaceEffects()));

// Gates, push, flow, scroll, puzzle and the moving, scaling and cutting
// families (on objects other than a BGPic the whole-picture ones run as
// HSTRIPES).
std::vector<int32_t> MovingEffects() {
    std::vector<int32_t> ids;
    for (int32_t e = 47; e <= 82; e++) ids.push_back(e);
    for (int32_t e : {99, 100, 101, 102, 103, 104, 108, 109, 110, 111, 112, 118, 119, 128, 129, 130, 131}) ids.push_back(e);
    return ids;
}

INSTANTIATE_TEST_SUITE_P(Moving, CatalogueTest, ::testing::ValuesIn(MovingEffects()));

// The shape, squeezing, colour, kernel and roll families.
std::vector<int32_t> LaterEffects() {
    std::vector<int32_t> ids{84, 85, 86, 87, 97, 98, 105, 106, 107, 114};
    for (int32_t e = 115; e <= 117; e++) ids.push_back(e);
    for (int32_t e = 120; e <= 127; e++) ids.push_back(e);
    for (int32_t e = 132; e <= 139; e++) ids.push_back(e);
    return ids;
}

INSTANTIATE_TEST_SUITE_P(Later, CatalogueTest, ::testing::ValuesIn(LaterEffects()));

}  // namespace
