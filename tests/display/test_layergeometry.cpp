// Layer geometry and z order: reordering, showing and hiding, moving, and
// the areas each change redraws.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "layeradd_fixture.h"

namespace {

using vltest::Table;
using vltest::Value;

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;

void ExpectRect(const RedrawnRect& r, int32_t x, int32_t y, int32_t w, int32_t h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
}

// Order lists the names from the bottom up. LayerToBack and LayerToFront exchange the layer with
// the one at that end and do not shift those between: C sent to the back of ABCD gives CBAD, not
// CABD.
TEST_F(LayerCommandsTest, BackFrontAndSwap) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    for (const char* name : {"A", "B", "C", "D"}) AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, name);
    Ok("LayerToBack", {3});
    EXPECT_EQ(Order(), "CBAD");
    Ok("LayerToBack", {1});
    // The bottom layer sent to the back is no error and changes nothing.
    EXPECT_EQ(Order(), "CBAD");
    Ok("LayerToFront", {"C"});
    EXPECT_EQ(Order(), "DBAC");
    Ok("SwapLayers", {2, 3});  // neighbours
    EXPECT_EQ(Order(), "DABC");
    Ok("SwapLayers", {"D", "C"});
    EXPECT_EQ(Order(), "CABD");
    EXPECT_EQ(h->Call("SwapLayers", {2, 2}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SwapLayers", {1, 9}).code, ERR_LAYERRANGE);
    EXPECT_EQ(h->Call("LayerToFront", {0}).code, ERR_LAYERRANGE);
    // The refused calls left the order alone.
    EXPECT_EQ(Order(), "CABD");
}

// Unlike LayerToBack, this takes the layer out and puts it in at its new place, so those between
// move up or down by one. With PQR, layer 1 to position 2 gives QPR. Position 0 or one past the
// end means the top, and a name stands for that layer's present position.
TEST_F(LayerCommandsTest, SetLayerZPos) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    const struct {
        int32_t layer;
        Value z;
        const char* order;
    } cases[] = {
        {1, 2, "QPR"}, {3, 2, "PRQ"}, {1, 0, "QRP"}, {3, 1, "RPQ"}, {1, 9, "QRP"}, {3, "P", "RPQ"},
    };
    for (const auto& c : cases) {
        // Each row starts from PQR again; otherwise its result would depend on the rows before.
        FreeBGPicLayers(vm, CurrentBGPic, 0);
        for (const char* name : {"P", "Q", "R"}) AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, name);
        Ok("SetLayerZPos", {c.layer, c.z});
        EXPECT_EQ(Order(), c.order) << c.layer;
    }
    // Its own position, or below 0.
    EXPECT_EQ(h->Call("SetLayerZPos", {2, 2}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SetLayerZPos", {2, -1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("SetLayerZPos", {2, "none"}).code, ERR_FINDLAYER);
}

TEST_F(LayerCommandsTest, SwappingRedrawsOnlyWhatCanBeSeen) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 2, 2, 4, 4, "on");
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 100, 100, 4, 4, "off");
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 10, 2, 4, 4, "on2");
    Redrawn().clear();
    Ok("SwapLayers", {1, 2});
    EXPECT_EQ(Order(), "offonon2");
    // One of the two lies wholly outside the 40 x 30 picture, so their exchange cannot change a
    // pixel.
    EXPECT_TRUE(Redrawn().empty());
    Ok("SwapLayers", {2, 3});
    ASSERT_EQ(Redrawn().size(), 1u);
    // One rectangle around both layers: from x = 2 to 10 + 4 = 14, so 12 wide. It is a bounding
    // box, and takes in the gap between them too.
    ExpectRect(Redrawn()[0], 2, 2, 12, 4);
    // Past a layer between them, the one on the picture changes its place.
    Redrawn().clear();
    Ok("SwapLayers", {1, 3});
    EXPECT_EQ(Order(), "onon2off");
    ASSERT_EQ(Redrawn().size(), 1u);
    // The order was off, on2, on. The exchange takes "on" from above on2 to below it, so its own
    // area is redrawn, while on2 keeps its place in the middle.
    ExpectRect(Redrawn()[0], 2, 2, 4, 4);
}

// A turned brush anchored at its centre turns about that point: as a layer
// and drawn with layers off it covers the same pixels, the turned box
// around the point, where an unturned brush of that box's size would land.
// (Rows: size, angle, then the span x0..x1, y0..y1 the layer shows; at odd
// angles the box's corners are not drawn, so there both roads only agree.)
TEST_F(LayerCommandsTest, ATurnedAnchoredBrushSpansTheTurnedBoxAroundItsAnchor) {
    d = LayersDisplay(160, 160, kNavy);
    d->layersOn = 0;
    // Example: 40 x 20 at 90 degrees has a turned box of 20 x 40. Around the point (60, 90) it
    // starts at 60 - 10 = 50 and 90 - 20 = 70, and so spans 50..69 and 70..109. Half of an odd
    // size is rounded down: a width of 21 also starts at 50, but ends at 70.
    struct Case {
        int32_t w, h;
        double angle;
        int32_t x0, x1, y0, y1;
    } cases[] = {
        {40, 20, 0, 40, 79, 80, 99},    {40, 20, 90, 50, 69, 70, 109},  {40, 20, 180, 40, 79, 80, 99},
        {40, 20, 270, 50, 69, 70, 109}, {40, 20, -90, 50, 69, 70, 109}, {41, 21, 90, 50, 70, 70, 110},
        {41, 21, 180, 40, 80, 80, 100}, {41, 21, 270, 50, 70, 70, 110}, {41, 20, 90, 50, 69, 70, 110},
        {40, 21, 270, 50, 70, 70, 109}, {40, 20, 45, 39, 80, 69, 110},  {41, 21, 30, 37, 82, 71, 109},
    };
    struct Span {
        int32_t x0, x1, y0, y1;
    };
    auto red = [&] {
        // Starts inside out, so that the first red pixel sets all four edges. With no red at all
        // it stays 160..-1, which matches no row.
        Span s{160, -1, 160, -1};
        for (int32_t y = 0; y < 160; y++) {
            for (int32_t x = 0; x < 160; x++) {
                if (WindowPixel(d, x, y) != kRed) continue;
                s = {std::min(s.x0, x), std::max(s.x1, x), std::min(s.y0, y), std::max(s.y1, y)};
            }
        }
        return s;
    };
    // Spans are compared as text, so a failure prints the coordinates themselves.
    auto print = [](const Span& s) {
        return std::to_string(s.x0) + ".." + std::to_string(s.x1) + ", " + std::to_string(s.y0) + ".." +
               std::to_string(s.y1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.angle));
        Ok("CreateBrush", {1, c.w, c.h, kRed});
        const Table tags{{"anchorx", 0.5}, {"anchory", 0.5}, {"rotate", c.angle}};
        Ok("DisplayBrush", {1, 60, 90, tags});
        const Span direct = red();
        // Paints the background over the direct drawing. Red left over from it would be counted in
        // the layer's span below and hide a layer that drew too little.
        Ok("DisplayBGPicPart", {-1, 0, 0, 160, 160});

        d->layersOn = 1;
        Ok("DisplayBrush", {1, 60, 90, tags});
        const vlLayerState* s = GetLayerByIndex(CurrentBGPic, 1)->back;
        // The ends are inclusive, hence the - 1: a box at 40 with width 40 ends at 79.
        const Span shown{s->shownX, s->shownX + s->shownWidth - 1, s->shownY, s->shownY + s->shownHeight - 1};
        EXPECT_EQ(print(shown), print({c.x0, c.x1, c.y0, c.y1}));
        EXPECT_EQ(print(red()), print(direct));
        // Multiples of 90 are exact in a double, so comparing with 0.0 is sound. For -90 fmod
        // returns -0.0, which also compares equal.
        if (std::fmod(c.angle, 90.0) == 0.0) {
            EXPECT_EQ(print(direct), print(shown));
        }
        Ok("FreeLayers", {0});  // the bare background again
        d->layersOn = 0;
        Ok("FreeBrush", {1});
    }
}

TEST_F(LayerCommandsTest, HideAndShowLayers) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 4, 4});
    Ok("HideLayer", {1});
    // The background comes back exactly.
    for (int y = 0; y < 30; y++) {
        // The whole window is checked, not just the brush's area, so a redraw that spills over is
        // found too.
        for (int x = 0; x < 40; x++) ASSERT_EQ(WindowPixel(d, x, y), kNavy) << x << "," << y;
    }
    Ok("ShowLayer", {1});
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);
    // With coordinates ShowLayer also moves the layer, even one that is already visible; the old
    // area must then show the background again.
    Ok("ShowLayer", {1, 20, Value(VL_CENTER)});
    EXPECT_EQ(WindowPixel(d, 5, 5), kNavy);
    EXPECT_EQ(WindowPixel(d, 21, 12), kRed);
    EXPECT_EQ(FirstLayer(CurrentBGPic)->back->shownY, 11);  // (30 - 8) / 2
    EXPECT_EQ(h->Call("HideLayer", {2}).code, ERR_LAYERRANGE);
}

TEST_F(LayerCommandsTest, ShowingAGroupMovesItsBox) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    vlLayer* a = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, nullptr, "g");
    vlLayer* b = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 10, 6, 4, 4, nullptr, "g");
    Ok("HideLayer", {"g"});
    EXPECT_EQ(a->hidden + b->hidden, 2u);
    Ok("ShowLayer", {"g"});  // no coordinates: every member stays
    EXPECT_EQ(a->hidden + b->hidden, 0u);
    EXPECT_EQ(b->back->shownX, 10);
    // The group's 14 x 10 box is centred in 40 x 30; the members keep
    // their places inside it.
    Ok("ShowLayer", {"g", Value(VL_CENTER), Value(VL_CENTER)});
    // The box goes to (40 - 14) / 2 = 13 and (30 - 10) / 2 = 10. It started at (0, 0), so each
    // member moves by (13, 10), and b goes from (10, 6) to (23, 16).
    EXPECT_EQ(a->back->shownX, 13);
    EXPECT_EQ(a->back->shownY, 10);
    EXPECT_EQ(b->back->shownX, 23);
    EXPECT_EQ(b->back->shownY, 16);
}

TEST_F(LayerCommandsTest, TranslateRedrawsOldAndNewAreaWithTheShadow) {
    d = LayersDisplay(60, 30, kNavy);
    SolidBrush(1, 8, 8, kRed);
    vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 4, 4, 8, 8);
    // The shadow is the 8 x 8 layer moved by 4 to (8, 8) and widened by 5 on each side, so it
    // reaches from 3 to 21, which also encloses the layer itself.
    l->shadowOn = 1;  // size 4, south-east, radius 5: the box (3, 3, 18, 18)
    Redrawn().clear();
    Ok("TranslateLayer", {1, 10, 0});
    ASSERT_EQ(Redrawn().size(), 1u);
    // Old and new area are joined into one redraw: x 3..21 and 13..31 together give 3..31, so 28
    // wide. Leaving the shadow out would leave traces of it at the old place.
    ExpectRect(Redrawn()[0], 3, 3, 28, 18);
    // Both positions must follow the move: the requested one, which later moves start from, and
    // the one actually shown.
    EXPECT_EQ(l->oldState->requestedX, 14);
    EXPECT_EQ(l->back->shownX, 14);
    EXPECT_EQ(WindowPixel(d, 15, 5), kRed);
}

TEST_F(LayerCommandsTest, FarMovesSaturateAndStayOffThePicture) {
    // Moves beyond the 32-bit range end at its edge: the layer stays far
    // away (nothing of it, its shadow or its border comes back onto the
    // picture) and no coordinate wraps.
    constexpr double kMax = 2147483647.0, kMin = -2147483648.0;
    // The layer is a Value because it may be a position or a group name; x and y are too, so that
    // numbers beyond 32 bits, such as 1e10, can be passed.
    struct Step {
        const char* command;
        Value layer, x, y;
    };
    // The second move of a pair starts from a position already at the limit, where plain addition
    // would wrap to the other side. "far and back by less" shows that the limit itself is stored,
    // not the larger sum: after two moves right, -1000 leaves INT32_MAX - 1000.
    const struct {
        const char* name;
        bool shadow, border, group;
        std::vector<Step> steps;
        int32_t x, y;  // the requested position afterwards
    } cases[] = {
        {"right twice", false, false, false, {{"TranslateLayer", 1, kMax, 0}, {"TranslateLayer", 1, kMax, 0}},
         INT32_MAX, 4},
        {"left twice", false, false, false, {{"TranslateLayer", 1, kMin, 0}, {"TranslateLayer", 1, kMin, 0}},
         INT32_MIN, 4},
        {"down twice with a shadow", true, false, false,
         {{"TranslateLayer", 1, 0, kMax}, {"TranslateLayer", 1, 0, kMax}}, 4, INT32_MAX},
        {"up and left twice with a border", false, true, false,
         {{"TranslateLayer", 1, kMin, kMin}, {"TranslateLayer", 1, kMin, kMin}}, INT32_MIN, INT32_MIN},
        {"far and back by less", false, false, false,
         {{"TranslateLayer", 1, kMax, 0}, {"TranslateLayer", 1, kMax, 0}, {"TranslateLayer", 1, -1000, 0}},
         INT32_MAX - 1000, 4},
        {"shown far away", false, false, false, {{"ShowLayer", 1, 1e10, -1e10}}, INT32_MAX, INT32_MIN},
        {"shown far away with shadow and border", true, true, false, {{"ShowLayer", 1, -1e10, 1e10}}, INT32_MIN,
         INT32_MAX},
        {"a group shown far away", true, false, true, {{"ShowLayer", "g", 1e10, -1e10}}, INT32_MAX, INT32_MIN},
        {"a group shown far away the other way", false, true, true, {{"ShowLayer", "g", -1e10, 1e10}}, INT32_MIN,
         INT32_MAX},
    };
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 8, 8, kRed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreeBGPicLayers(vm, CurrentBGPic, 0);
        vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 4, 4, 8, 8, nullptr, c.group ? "g" : nullptr);
        l->shadowOn = c.shadow ? 1 : 0;
        l->borderOn = c.border ? 1 : 0;
        // The shadow and border flags were written straight into the layer and not set by a
        // command, so boxes computed without them must not be used again.
        InvalidateLayerBoxes();
        for (const Step& s : c.steps) Ok(s.command, {s.layer, s.x, s.y});
        EXPECT_EQ(l->oldState->requestedX, c.x);
        EXPECT_EQ(l->oldState->requestedY, c.y);
        // Still far: the shown box lies beyond the picture on the far side.
        const int64_t shownX = l->back->shownX, shownY = l->back->shownY;
        // A 4 in the row means that axis was not moved, so there is nothing to check. The limit of
        // 1000000 is deliberately loose: only the side and the great distance matter, not the
        // exact edge.
        EXPECT_TRUE(c.x == 4 || (c.x > 0 ? shownX > 1000000 : shownX < -1000000)) << shownX;
        EXPECT_TRUE(c.y == 4 || (c.y > 0 ? shownY > 1000000 : shownY < -1000000)) << shownY;
        // Shown again without coordinates, so the layer is drawn from its stored position. A
        // coordinate that wrapped on the way would bring red, shadow or border onto the navy
        // picture.
        Ok("ShowLayer", {1});
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++) ASSERT_EQ(WindowPixel(d, x, y), kNavy) << x << ", " << y;
    }
}

// A border is added on both sides, so a size of 1073741824 would make the 8 pixel brush 8 +
// 2147483648 wide, more than a signed 32-bit number holds. The refusal has to come before the
// layer joins the list, which is why the count must stay 0.
TEST_F(LayerCommandsTest, EffectSizesAPictureCannotHoldAreRefused) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 8, 8, kRed});
    const struct {
        const char* name;
        Table tags;
    } cases[] = {
        {"border", Table{{"border", 1}, {"bordersize", 1073741824}}},
        {"border just too wide", Table{{"border", 1}, {"bordersize", 32768}}},
        {"shadow", Table{{"shadow", 1}, {"shadowsize", 1073741824}}},
        {"shadow radius", Table{{"shadow", 1}, {"shadowradius", 1e10}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h->Call("DisplayBrush", {1, 4, 4, c.tags}).code, ERR_WRONGUSAGE) << c.name;
        EXPECT_EQ(CountLayers(CurrentBGPic), 0) << c.name;
    }
}

// The list holds one brush layer. Position 1 exists but has no frames, while position 2 does not
// exist, so the two errors tell a wrong kind of layer from a wrong position.
TEST_F(LayerCommandsTest, FrameCommandsNeedAnAnimLayer) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 4, 4, kRed);
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4);
    EXPECT_EQ(h->Call("NextFrame", {1}).code, ERR_NOANMLAYER);
    EXPECT_EQ(h->Call("ModifyLayerFrames", {1, 2}).code, ERR_NOANMLAYER);
    EXPECT_EQ(h->Call("NextFrame", {2}).code, ERR_LAYERRANGE);
}

}  // namespace
