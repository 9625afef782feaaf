// Private copies and pending frees: what layers do to the objects they
// show when scripts change or free them, and brushes made from layers.

#include "display/layeradd_fixture.h"
#include "libs/tablelib.h"

namespace {

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;

class LayerWalkTest : public LayerCommandsTest {
protected:
    // Counts by walking the whole brush list, so private copies and freed brushes that a layer
    // still shows are included although no id leads to them.
    static int Brushes() {
        int n = 0;
        for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) n++;
        return n;
    }
};

// The brush count shows when a copy is made: 2 after the write to the unshown brush, 3 after the
// first write to the shown one, and still 3 after the second, because by then no layer refers to
// brush 1 itself.
TEST_F(LayerWalkTest, ChangingAShownBrushGivesItsLayersOneCopy) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 4, 4, kRed});
    Ok("CreateBrush", {2, 4, 4, kRed});
    Ok("DisplayBrush", {1, 0, 0});
    Ok("DisplayBrush", {1, 10, 0});
    // No layer shows brush 2: no copy.
    Ok("WriteBrushPixel", {2, 0, 0, kGreen});
    EXPECT_EQ(Brushes(), 2);
    Ok("WriteBrushPixel", {1, 0, 0, kGreen});
    ASSERT_EQ(Brushes(), 3);
    vlLayer* a = FirstLayer(CurrentBGPic);
    vlLayer* b = NextLayer(a);
    auto* copy = static_cast<vlBrush*>(a->source.handle);
    ASSERT_NE(copy, nullptr);
    // Both layers moved to the same copy. Its number is 0, so only the handle reaches it, while
    // creation still holds the id the layer was made with.
    EXPECT_EQ(b->source, a->source);
    EXPECT_EQ(a->source.number, 0);
    EXPECT_EQ(a->creation, (vlObjectId{1, nullptr}));
    EXPECT_TRUE(copy->pendingFree);
    // The layers keep the old pixels; the brush alone changed.
    RedrawRect(vm, 0, 0, 40, 30);
    // The pixel (10, 0) is the top left of the second layer, the very pixel that is now green in
    // brush 1.
    EXPECT_EQ(WindowPixel(d, 10, 0), kRed);
    Ok("WriteBrushPixel", {1, 1, 0, kGreen});
    EXPECT_EQ(Brushes(), 3);
    // The copy goes with the last layer that shows it.
    Ok("RemoveLayer", {1});
    EXPECT_EQ(Brushes(), 3);
    // After the first removal the second layer has moved up to index 1, hence the same call again.
    Ok("RemoveLayer", {1});
    EXPECT_EQ(Brushes(), 2);
}

TEST_F(LayerWalkTest, AFreedShownBrushLeavesItsIdAndGoesWithItsLastLayer) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 4, 4, kRed});
    Ok("DisplayBrush", {1, 0, 0});
    vlBrush* shown = FirstBrush();
    Ok("FreeBrush", {1});
    EXPECT_TRUE(shown->pendingFree);
    // The layer's source changes from the number to the handle, which is what releases the number
    // 1 for the next brush.
    EXPECT_EQ(FirstLayer(CurrentBGPic)->source, (vlObjectId{0, shown}));
    Ok("CreateBrush", {1, 2, 2, kGreen});  // the id is free at once
    EXPECT_EQ(Brushes(), 2);
    EXPECT_EQ(h->Protected([](vlState* L) { CollectGarbageCommand(L); }), 0);
    EXPECT_EQ(Brushes(), 2);  // still shown
    Ok("RemoveLayer", {1});
    EXPECT_EQ(Brushes(), 1);
    // Width 2 identifies the survivor as the new brush, so it was the old one, 4 wide, that went
    // with the layer.
    EXPECT_EQ(FirstBrush()->width, 2);
    // CollectGarbage flushes what no layer uses.
    FirstBrush()->pendingFree = 1;
    EXPECT_EQ(h->Protected([](vlState* L) { CollectGarbageCommand(L); }), 0);
    EXPECT_EQ(Brushes(), 0);
}

// Every case uses the number 5, so the answer depends on the types alone: brush and brush-part
// layers count for a brush, BGPic-part and NOOBJECT layers for a BGPic part. The number 6 must
// never match.
TEST_F(LayerWalkTest, WhichLayersShowAnObject) {
    d = LayersDisplay(40, 30, kNavy);
    const struct {
        int32_t layerType, objectType;
        int shows;
    } cases[] = {
        {VL_OBJ_BRUSH, VL_OBJ_BRUSH, 1},        {VL_OBJ_BRUSHPART, VL_OBJ_BRUSH, 1},
        {VL_OBJ_BRUSH, VL_OBJ_BGPICPART, 0},    {VL_OBJ_BGPICPART, VL_OBJ_BGPICPART, 1},
        {VL_OBJ_NOOBJECT, VL_OBJ_BGPICPART, 1}, {VL_OBJ_NOOBJECT, VL_OBJ_BRUSH, 0},
        {VL_OBJ_BGPICPART, VL_OBJ_BRUSH, 0},
    };
    for (const auto& c : cases) {
        vlLayer* l = AddTestLayer(c.layerType, {5, nullptr}, 0, 0, 4, 4);
        EXPECT_EQ(IsObjectUsedByLayers(c.objectType, {5, nullptr}, nullptr), c.shows) << c.layerType;
        EXPECT_EQ(IsObjectUsedByLayers(c.objectType, {6, nullptr}, nullptr), 0);
        EXPECT_EQ(IsObjectUsedByLayers(c.objectType, {5, nullptr}, l), 0);  // the layer itself left out
        // (A NOOBJECT layer's states are gone before the layer goes.)
        if (c.layerType == VL_OBJ_NOOBJECT) FreeLayerStates(vm, l);
        // Leaves no layer behind, since a layer with number 5 from an earlier case could answer
        // for the next one.
        FreeBGPicLayers(vm, CurrentBGPic, 0);
    }
    EXPECT_EQ(CountBGPicLayers(), 0);
}

TEST_F(LayerWalkTest, AFreedClipRegionStaysForItsLayer) {
    d = LayersDisplay(40, 30, kNavy);
    Ok("CreateBrush", {1, 4, 4, kRed});
    Ok("CreateClipRegion", {1, VL_OBJ_BOX, 0, 0, 20, 20});
    Ok("SetClipRegion", {1});
    Ok("DisplayBrush", {1, 0, 0});
    // The layer holds the region by pointer in its saved state, so freeing it by number may not
    // release the memory while the layer exists.
    vlClipRegion* region = FirstLayer(CurrentBGPic)->oldState->clipRegion;
    ASSERT_NE(region, nullptr);
    Ok("FreeClipRegion", {1});
    EXPECT_TRUE(region->pendingFree);
    Ok("CreateClipRegion", {1, VL_OBJ_BOX, 0, 0, 5, 5});  // the number makes a new region
    vlClipRegion* fresh = nullptr;
    ASSERT_EQ(FindClipRegion({1, nullptr}, &fresh, 0), 0);
    EXPECT_NE(fresh, region);
    EXPECT_EQ(FirstLayer(CurrentBGPic)->oldState->clipRegion, region);
    Ok("RemoveLayer", {1});  // the flush frees it
    // Counts regions waiting to be freed as well; a result of 1 means that only the new region is
    // left.
    int regions = 0;
    for (vlObjectHeader* o = ClipRegionList; o != nullptr; o = o->next) regions++;
    EXPECT_EQ(regions, 1);
}

TEST_F(LayerWalkTest, BrushesFromLayers) {
    d = LayersDisplay(40, 30, kNavy);
    SolidBrush(1, 6, 4, kRed);
    Ok("DisplayBrush", {1, 0, 0, vltest::Table{{"name", "red"}}});
    // The same layer is found by its index and by its name. Both passes write to id 7, so the
    // second also covers an id that is already taken.
    for (vltest::Value source : {vltest::Value(1), vltest::Value("red")}) {
        Ok("ConvertToBrush", {VL_OBJ_LAYER, source, 7});
        vlBrush* b = nullptr;
        ASSERT_EQ(FindBrush(vm, {7, nullptr}, &b, 0), 0);
        EXPECT_EQ(b->width, 6);
        EXPECT_EQ(b->height, 4);
        EXPECT_EQ(Pixel(b->bitmap, 5, 3), kRed);
    }
    // A brush-part layer gives its part.
    vlBrush* pattern = SolidBrush(2, 10, 10, kRed);
    // The part shown below starts at (3, 2), so this pixel must arrive at (0, 0) of the new brush.
    WriteVLPixel(pattern->bitmap, 3, 2, kGreen, 0);
    Ok("DisplayBrushPart", {2, 3, 2, 0, 0, 4, 4});
    Ok("GetBrushLink", {8, VL_OBJ_LAYER, 2});
    vlBrush* part = nullptr;
    ASSERT_EQ(FindBrush(vm, {8, nullptr}, &part, 0), 0);
    EXPECT_EQ(part->width, 4);
    EXPECT_EQ(Pixel(part->bitmap, 0, 0), kGreen);
    // Two layers exist, which makes 3 the first index out of range. With layers switched off, even
    // index 1 is refused, and with a different code.
    EXPECT_EQ(h->Call("ConvertToBrush", {VL_OBJ_LAYER, 3, 9}).code, ERR_LAYERRANGE);
    d->layersOn = 0;
    EXPECT_EQ(h->Call("ConvertToBrush", {VL_OBJ_LAYER, 1, 9}).code, ERR_NOLAYERS);
}

}  // namespace
