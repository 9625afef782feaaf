// Anim layers: what a layer shows never changes under it (frees, scaling,
// frame edits, drawing into a layer); frames stepped through the style
// road; InsertLayer, CreateLayer with frames, ConvertToBrush, the
// GetAttribute rows, and MoveAnim along a path.

#include <gtest/gtest.h>

#include "anim_fixture.h"
#include "host/timer.h"
#include "image/moveobject.h"

namespace {

using vltest::Table;
constexpr uint32_t kNavy = 0x000080;
constexpr int32_t kAttrNumFrames = 11, kAttrCurFrame = 12, kAttrFrameDelay = 37;

class AnimLayers : public AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        ASSERT_EQ(h->Init(InitMoveObjectLib), 0);
        vmSetTop(vm, 0);
        d = OpenCurrent(200, 100, kNavy);
        // Anim 1: three frames of 20 x 10 in Cell(0..2).
        CellBrush(50, 20, 10, 3, 1);
        Ok("CreateAnim", {1, 50, 20, 10, 3, 3});
        Ok("SetAnimFrameDelay", {1, 2, 40});
        Ok("EnableLayers");
    }

    uint32_t At(int x, int y) const { return WindowPixel(d, x, y); }
    static uint32_t C(int k) { return Cell(k) & 0xFFFFFF; }
    static vlLayer* Layer(int32_t n) { return GetLayerByIndex(CurrentBGPic, n); }
    static int CountAnims() {
        int n = 0;
        for (const vlAnim* a = FirstAnim(); a != nullptr; a = NextAnim(a)) n++;
        return n;
    }

    vlDisplay* d = nullptr;
};

// Freeing, scaling and editing an anim that a layer shows leave the layer
// as it was; the old anim goes with the layer.
TEST_F(AnimLayers, ALayerKeepsWhatItShows) {
    Ok("DisplayAnimFrame", {1, 0, 0, 2});
    EXPECT_EQ(At(1, 1), C(1));
    Ok("FreeAnim", {1});
    // A new anim 1 at once; the layer still shows the old frames.
    CellBrush(51, 20, 10, 1, 1);
    RectFill(Brush(51)->bitmap, 0, 0, 20, 10, 0x00FF00);
    Ok("CreateAnim", {1, 51, 20, 10, 1, 1});
    Ok("NextFrame", {1});
    EXPECT_EQ(At(1, 1), C(2));
    EXPECT_EQ(CountAnims(), 2);
    Ok("RemoveLayer", {1});
    EXPECT_EQ(CountAnims(), 1);

    // Scaling and frame edits give the layers a private copy first.
    Ok("DisplayAnimFrame", {1, 0, 0, 1});
    Ok("ScaleAnim", {1, 40, 20});
    EXPECT_EQ(Layer(1)->oldState->requestedWidth, 20);
    EXPECT_NE(Layer(1)->source, (vlObjectId{1, nullptr}));
    Ok("DisplayAnimFrame", {1, 50, 0, 1});
    Ok("ModifyAnimFrames", {1, 2});
    EXPECT_EQ(Anim(1)->frameCount, 3);
    EXPECT_EQ(Layer(2)->oldState->frameCount, 1);
    Ok("FreeLayers");
    EXPECT_EQ(CountAnims(), 1);
}

// NextFrame, SetLayerStyle "frame", ModifyLayerFrames and the GetAttribute
// rows of an anim layer.
TEST_F(AnimLayers, FramesOfALayer) {
    Ok("DisplayAnimFrame", {1, 10, 10, 1});
    auto attr = [&](int32_t a) { return h->Call("GetAttribute", {VL_OBJ_LAYER, 1, a})[0]; };
    EXPECT_EQ(attr(kAttrCurFrame), 0);
    EXPECT_EQ(attr(kAttrNumFrames), 3);
    Ok("NextFrame", {1});
    EXPECT_EQ(attr(kAttrCurFrame), 1);
    EXPECT_EQ(attr(kAttrFrameDelay), 40);
    EXPECT_EQ(At(11, 11), C(1));
    Ok("NextFrame", {1, 30, 20});
    EXPECT_EQ(At(31, 21), C(2));
    EXPECT_EQ(At(11, 11), kNavy);
    Ok("NextFrame", {1});
    EXPECT_EQ(At(31, 21), C(0));

    Ok("SetLayerStyle", {1, Table{{"frame", -1}}});
    EXPECT_EQ(At(31, 21), C(2));
    EXPECT_EQ(h->Call("SetLayerStyle", {1, Table{{"frame", 4}}}).code, ERR_ANIMFRAME);
    EXPECT_EQ(h->Call("GetLayerStyle", {1})[0]["frame"], 3);

    // Two frames before the first: the shown frame moves to index 4, and
    // the anim itself keeps its three frames.
    Ok("ModifyLayerFrames", {1, 2, 1});
    EXPECT_EQ(attr(kAttrNumFrames), 5);
    EXPECT_EQ(attr(kAttrCurFrame), 4);
    EXPECT_EQ(At(31, 21), C(2));
    EXPECT_EQ(Anim(1)->frameCount, 3);
    // The shown frame removed: the first one is shown.
    Ok("ModifyLayerFrames", {1, -1, 5});
    EXPECT_EQ(attr(kAttrCurFrame), 0);
    EXPECT_EQ(At(31, 21), 0u);
    EXPECT_EQ(h->Call("NextFrame", {1, 0, 0, 9}).code, ERR_ANIMFRAME);
}

// InsertLayer inserts at its position and replaces nothing; CreateLayer
// with frames; ConvertToBrush of an anim layer; drawing into an anim
// layer draws into a private copy of its frame, never into a disk anim.
TEST_F(AnimLayers, InsertCreateConvertAndSelect) {
    for (int x : {0, 30, 60}) Ok("DisplayAnimFrame", {1, x, 0, 1});
    vlLayer* second = Layer(2);
    Ok("InsertLayer", {2, VL_OBJ_ANIM, 1, 100, 50});
    EXPECT_EQ(CountLayers(CurrentBGPic), 4);
    EXPECT_EQ(Layer(3), second);
    EXPECT_EQ(Layer(2)->oldState->requestedX, 100);

    Ok("CreateLayer", {0, 60, 10, 10, Table{{"frames", 3}, {"clear", 1}, {"alphachannel", 1}}});
    vlLayer* blank = Layer(5);
    ASSERT_EQ(blank->type, VL_OBJ_ANIM);
    EXPECT_EQ(blank->oldState->frameCount, 3);
    vlAnim* a = nullptr;
    ASSERT_EQ(FindAnim(vm, blank->source, &a, VL_FINDANIM_PENDING), 0);
    EXPECT_TRUE(a->pendingFree);
    ASSERT_NE(a->frameAlphas[2], nullptr);
    EXPECT_EQ(a->frameAlphas[2]->memory[0], 0);
    EXPECT_EQ(At(1, 61), kNavy);

    Ok("ConvertToBrush", {VL_OBJ_LAYER, 1, 60, 3});
    EXPECT_EQ(Pixel(Brush(60)->bitmap, 0, 0) & 0xFFFFFF, C(2));

    Ok("CreateBrush", {61, 5, 5, 0xFF0000});
    Ok("SelectLayer", {1, 0, 1});
    Ok("DisplayBrush", {61, 0, 0});
    Ok("EndSelect");
    EXPECT_EQ(At(1, 1), 0xFF0000u);
    EXPECT_EQ(AnimPixel(1, 1, 1, 1), C(0));

    const std::string gif = WriteGif("two.gif", 8, 6, {0x112233, 0x445566}, {10, 10});
    Ok("LoadAnim", {2, gif, Table{{"fromdisk", 1}}});
    Ok("DisplayAnimFrame", {2, 150, 0, 2});
    EXPECT_EQ(At(151, 1), 0x445566u);
    EXPECT_EQ(h->Call("SelectLayer", {6, 0, 1}).code, ERR_ANIMDISK);
    Ok("NextFrame", {6});
    EXPECT_EQ(At(151, 1), 0x112233u);
}

// On a layer-scaled display an anim layer is shown at the display's
// scale, and drawn again when the scale changes.
TEST_F(AnimLayers, LayerScaledDisplays) {
    vlDisplay* scaled = OpenCurrent(40, 40, kNavy, {{"scalemode", 2}, {"scalewidth", 80}, {"scaleheight", 80}}, 2);
    Ok("DisplayAnimFrame", {1, 0, 0, 2});
    EXPECT_EQ(WindowPixel(scaled, 39, 19), C(1));
    EXPECT_EQ(WindowPixel(scaled, 41, 1), kNavy);
    Ok("SetDisplayAttributes", {Table{{"scalewidth", 120}, {"scaleheight", 120}}});
    EXPECT_EQ(WindowPixel(scaled, 59, 29), C(1));
    EXPECT_EQ(WindowPixel(scaled, 61, 1), kNavy);
    Ok("NextFrame", {1});
    EXPECT_EQ(WindowPixel(scaled, 59, 29), C(2));
}

// MoveAnim steps the frames while it moves and ends drawn at the end
// point.
TEST_F(AnimLayers, MoveAnimStepsFramesAlongThePath) {
    Ok("DisableLayers");
    vlhost::VirtualClockOn();
    const vltest::Value job = Ok("MoveAnim", {1, 0, 0, 100, 0, Table{{"async", 1}, {"animspeed", 5}}})[0];
    std::vector<uint32_t> seen;
    for (int i = 0; i < 100; i++) {
        const vltest::Result r = h->Call("AsyncDrawFrame", {job});
        ASSERT_EQ(r.code, 0);
        if (r.values[0].boolean) break;
        for (int x = 0; x < 200; x++) {
            const uint32_t c = At(x, 5);
            if (c != kNavy) {
                if (seen.empty() || seen.back() != c) seen.push_back(c);
                break;
            }
        }
        vlhost::VirtualClockAdvance(50000);
    }
    vlhost::VirtualClockOff();
    EXPECT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], C(0));
    EXPECT_EQ(seen[1], C(1));
    EXPECT_NE(At(100, 5), kNavy);
    EXPECT_EQ(At(99, 5), kNavy);
}

// A moved anim is locked from the start of the move to its end, with
// layers off (where the move draws the anim's own frames) and on: FreeAnim,
// ScaleAnim and ModifyAnimFrames are refused while the job lives, and every
// way out of a move lets the anim go.
TEST_F(AnimLayers, AMovedAnimIsLockedUntilTheMoveEnds) {
    for (const bool layers : {false, true}) {
        SCOPED_TRACE(layers ? "layers on" : "layers off");
        Ok(layers ? "EnableLayers" : "DisableLayers");
        const vltest::Value job = Ok("MoveAnim", {1, 0, 0, 100, 0, Table{{"async", 1}, {"speed", 1}, {"animspeed", 1000}}})[0];
        Ok("AsyncDrawFrame", {job});
        EXPECT_EQ(h->Call("FreeAnim", {1}).code, ERR_LOCKEDOBJ);
        EXPECT_EQ(h->Call("ScaleAnim", {1, 40, 20}).code, ERR_LOCKEDOBJ);
        EXPECT_EQ(h->Call("ModifyAnimFrames", {1, -1}).code, ERR_LOCKEDOBJ);
        // The next frame still draws the anim's frames.
        Ok("AsyncDrawFrame", {job});
        EXPECT_EQ(At(3, 5), C(0));
        Ok("CancelAsyncDraw", {job});
        EXPECT_EQ(Anim(1)->lockCount, 0);

        // A job run to its end, a blocking move and a move with nothing to
        // do release the lock too.
        const vltest::Value fast = Ok("MoveAnim", {1, 0, 0, 100, 0, Table{{"async", 1}, {"speed", 50}}})[0];
        for (int i = 0; i < 10 && !h->Call("AsyncDrawFrame", {fast})[0].boolean; i++) {
        }
        EXPECT_EQ(Anim(1)->lockCount, 0);
        Ok("MoveAnim", {1, 0, 0, 100, 0, -2});
        Ok("MoveAnim", {1, 5, 5, 5, 5});
        EXPECT_EQ(Anim(1)->lockCount, 0);
        if (layers) Ok("FreeLayers");
    }
    Ok("FreeAnim", {1});
}

}  // namespace
