// Rendering a layer's front and back states: transformed layers, layer
// scaling, clip regions, a failed render and the providers of drawn kinds.

#include <algorithm>
#include <string>
#include <vector>

#include "display/asyncdraw.h"
#include "layer_fixture.h"

namespace {

// Exercises layer rendering against a small navy display and checks both the state records and the
// pixels that come out. A layer keeps its untransformed description in oldState, while rendering
// produces front and back states, which are one record until the display scales its layers and the
// back state gets its own size. Most tests put a layer on a brush, set its transform, recompute
// the matrix, call RenderLayer and then compare sizes, pointers or composed pixels. Later ones go
// through script commands, a job told of layer changes, or a registered provider for a drawn kind.
constexpr uint32_t kNavy = 0x000080;

// Every helper assumes that LayersDisplay or an equivalent has already made the display and its
// BGPic, since layers are added to that BGPic.
class RenderTest : public LayersTest {
protected:
    // A layer of brush 1 (w x h, red) at x, y turned by the angle.
    vlLayer* TurnedLayer(int32_t x, int32_t y, int32_t w, int32_t h, double angle) {
        SolidBrush(1, w, h, 0xFF0000);
        vlLayer* l = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, x, y, w, h);
        // The matrix is derived from the transform's fields, so it has to be computed after the
        // angle is set. Tests that change rotate or scale later call GetLayerMatrix again before
        // rendering.
        l->transform.rotate = angle;
        GetLayerMatrix(&l->transform, w, h);
        return l;
    }
    // Makes the display scale its layers by the factor.
    static void ScaleLayers(vlDisplay* d, double factor) {
        // A factor of 1.0 switches scaling off instead of scaling by one. The sizes are cut to
        // whole pixels: 40 at 1.5 gives 60.
        d->layerScale = factor != 1.0;
        d->scaleWidth = int32_t(d->bgpic->secondWidth * factor);
        d->scaleHeight = int32_t(d->bgpic->secondHeight * factor);
        d->scaleFactorX = d->scaleFactorY = factor;
    }
    // Redraws the whole displayed area into the back buffer before reading, so the pixel reflects
    // the layer states as they are now and not an earlier redraw.
    uint32_t Composed(vlDisplay* d, int32_t x, int32_t y) {
        Redraw(vm, d, d->bgpic, d->backBuffer, 0, 0, d->bgpic->displayedWidth, d->bgpic->displayedHeight, 0);
        return Pixel(d->backBuffer, x, y);
    }
};

TEST_F(RenderTest, ATurnedLayerCoversItsTransformedBounds) {
    vlDisplay* d = LayersDisplay(40, 40, kNavy);
    vlLayer* l = TurnedLayer(10, 10, 12, 4, 90);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    // Rendering must give the layer a record of its own; writing into oldState would lose the 12 x
    // 4 base that later renders start from.
    ASSERT_NE(l->front, l->oldState);
    EXPECT_EQ(l->front, l->back);
    vlLayerState* s = l->front;
    ASSERT_NE(s->transformedBitmap, nullptr);
    EXPECT_EQ(s->shownWidth, 4);
    EXPECT_EQ(s->shownHeight, 12);
    // The base description is kept.
    EXPECT_EQ(l->oldState->shownWidth, 12);
    // The two offsets tell the turned box from the unturned one: (1, 10) lies inside 4 x 12 but
    // outside 12 x 4, and (6, 3) the other way round.
    EXPECT_EQ(Composed(d, s->shownX + 1, s->shownY + 10), 0xFF0000u);
    EXPECT_EQ(Composed(d, s->shownX + 6, s->shownY + 3), kNavy);

    // Rendering again replaces the front state.
    l->transform.rotate = 0;
    // With the angle back at 0 the size comes from the base and not from the turned state: 12 x 4
    // doubled is 24 x 8.
    l->transform.scaleX = l->transform.scaleY = 2.0;
    GetLayerMatrix(&l->transform, 12, 4);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    EXPECT_EQ(l->front->shownWidth, 24);
    EXPECT_EQ(l->front->shownHeight, 8);
}

TEST_F(RenderTest, LayerScalingGivesABackStateAtTheDisplaysSize) {
    vlDisplay* d = LayersDisplay(40, 40, kNavy);
    ScaleLayers(d, 1.5);
    vlLayer* l = TurnedLayer(4, 4, 10, 10, 0);
    l->transform.scaleX = l->transform.scaleY = 1.0;
    l->transform.matrix[0] = 1.0;
    l->transform.rotate = 30;
    GetLayerMatrix(&l->transform, 10, 10);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    ASSERT_NE(l->front, l->back);
    const int32_t fw = l->front->shownWidth, bw = l->back->shownWidth;
    // Both widths are rounded to whole pixels on their own, hence the tolerance. A 10 x 10 square
    // turned by 30 degrees is about 13.7 wide, and about 20.5 at 1.5.
    EXPECT_NEAR(double(bw), fw * 1.5, 1.5);
    EXPECT_EQ(l->back->requestedX, 6);  // 4 x 1.5
    EXPECT_EQ(l->front->requestedX, 4);

    // Without the scaling front and back are one record again.
    ScaleLayers(d, 1.0);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    EXPECT_EQ(l->front, l->back);
    // The front state has the same width with and without scaling, because the display's factor
    // only enters the back state.
    EXPECT_EQ(l->front->shownWidth, fw);
}

TEST_F(RenderTest, AFailedRenderGivesTheBackStateItsTransformedSetBack) {
    LayersDisplay(40, 40, kNavy);
    vlLayer* l = TurnedLayer(5, 5, 6, 6, 45);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    // The addresses are kept before the failing call so that the checks can demand the very same
    // record and bitmap, not merely equal ones.
    vlLayerState* front = l->front;
    vlBitMap* transformed = front->transformedBitmap;
    ASSERT_NE(transformed, nullptr);
    l->source = {99, nullptr};  // a source that cannot be found
    EXPECT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), ERR_FINDBRUSH);
    EXPECT_EQ(l->front, front);
    EXPECT_EQ(l->back, front);
    EXPECT_EQ(front->transformedBitmap, transformed);
}

TEST_F(RenderTest, NoClipTransformKeepsTheClipRegionWhenTurned) {
    LayersDisplay(60, 60, kNavy);
    // The region lives on the stack and is only lent to the layers, so it must be detached again
    // before a layer's states are freed.
    vlClipRegion region{};
    region.x = 10;
    region.y = 10;
    region.width = 20;
    region.height = 10;
    for (int keep : {1, 0}) {
        vlLayer* l = TurnedLayer(20, 15, 8, 8, 90);
        l->oldState->clipRegion = &region;
        l->noClipTransform = uint32_t(keep);
        ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
        const vlClipRegion* c = l->front->clipRegion;
        ASSERT_NE(c, nullptr);
        if (keep) {
            // Comparing addresses shows that the region was passed on as it is, without a copy
            // being made.
            EXPECT_EQ(c, &region);
        } else {
            // Turned a quarter about the layer's position: 10 x 20.
            EXPECT_TRUE(c->layerStateCopy);
            EXPECT_EQ(c->width, 10);
            EXPECT_EQ(c->height, 20);
        }
        // Both states may point at the stack region here, so the pointers are cleared first. The
        // layer then leaves its list before its memory goes, and brush 1 goes last because the
        // layer names it as its source and the next pass makes it again.
        l->oldState->clipRegion = nullptr;
        if (l->front->clipRegion == &region) l->front->clipRegion = nullptr;
        RemoveNode(&l->node);
        FreeLayerStates(vm, l);
        FreeMemory(l);
        FreeBrushById(vm, {1, nullptr}, 1);
    }
}

// A job drawing into one layer that records the layers it is told changed.
struct LayerJob {
    vlLayer* layer;
    // Each notice is appended, so comparing with a one-element list also catches a layer that is
    // reported twice.
    std::vector<vlLayer*> changed;
    // The meaning of data depends on the code: for ADC_LAYER it is the place to store the answer,
    // for ADC_LAYERCHANGED it is the changed layer itself.
    static int32_t Control(int32_t code, void* data, void* user) {
        auto* j = static_cast<LayerJob*>(user);
        if (code == ADC_LAYER) *static_cast<vlLayer**>(data) = j->layer;
        if (code == ADC_LAYERCHANGED) j->changed.push_back(static_cast<vlLayer*>(data));
        return 0;
    }
};

TEST_F(RenderTest, RefreshAndCommitAfterTheScalingChanged) {
    vlDisplay* d = LayersDisplay(40, 40, kNavy);
    vlLayer* a = TurnedLayer(4, 4, 10, 10, 0);
    vlLayer* b = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 20, 20, 10, 10);
    ScaleLayers(d, 1.5);
    // A second display stands as the current one, so the check after the refresh can tell a
    // restored pointer from one left at d.
    vlDisplay other{};
    CurrentDisplay = &other;  // the call makes the display current for its duration
    ASSERT_EQ(RefreshBGPicLayers(vm, d, d->bgpic), 0);
    EXPECT_EQ(CurrentDisplay, &other);
    CurrentDisplay = d;
    for (vlLayer* l : {a, b}) {
        ASSERT_NE(l->back, l->front);
        // The back state follows the display, 10 x 1.5 = 15, while the front state keeps the
        // layer's own 10.
        EXPECT_EQ(l->back->shownWidth, 15);
        EXPECT_EQ(l->front->shownWidth, 10);
    }
    EXPECT_EQ(b->back->shownX, 30);
    // Back at 1.0: the displayed set is the second one again and every
    // layer has one record for front and back; a job drawing into a layer
    // is told that its layer changed.
    LayerJob job{a, {}};
    // The job is created after the refresh, so whatever it records comes from the commit below.
    ASSERT_EQ(CreateAsyncDraw(ADF_FX, nullptr, nullptr, nullptr, nullptr, LayerJob::Control, &job, nullptr), 0);
    vlBitMap* scaled = AllocVLBitMapPlain(60, 60);
    // A separate 60 x 60 bitmap plays the scaled displayed set, 40 x 1.5 each way. Its size fields
    // are set along with it, so that the commit has something to replace.
    d->bgpic->displayed.bitmap = scaled;
    d->bgpic->displayedWidth = d->bgpic->displayedHeight = 60;
    ScaleLayers(d, 1.0);
    ASSERT_EQ(CommitBGPicBuffers(vm, d, d->bgpic, 1), 0);
    EXPECT_EQ(d->bgpic->displayed.bitmap, d->bgpic->second.bitmap);
    EXPECT_EQ(d->bgpic->displayedWidth, 40);
    for (vlLayer* l : {a, b}) EXPECT_EQ(l->back, l->front);
    EXPECT_EQ(job.changed, std::vector<vlLayer*>{a});
    // The draw holds the address of the local job, so it has to be freed before the job goes out
    // of scope.
    FreeAllAsyncDraws(vm);
}

// A layer laid out anew tells the job drawing into it, and only that one.
TEST_F(RenderTest, NewGeometryTellsTheJobDrawingIntoTheLayer) {
    LayersDisplay(40, 40, kNavy);
    vlLayer* a = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 4, 4, 10, 10);
    vlLayer* b = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 20, 20, 10, 10);
    LayerJob job{a, {}};
    ASSERT_EQ(CreateAsyncDraw(ADF_MOVEOBJECT, nullptr, nullptr, nullptr, nullptr, LayerJob::Control, &job, nullptr), 0);
    vlLayerArea area{};
    area.width = -1;
    area.noRefresh = 1;
    // Layer b goes first: a notice sent for the wrong layer would then show up ahead of a in the
    // list.
    for (vlLayer* l : {b, a}) SetLayerGeometry(vm, l, &area, 6, 6, 12, 12, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(job.changed, std::vector<vlLayer*>{a});
    EXPECT_EQ(a->back->shownWidth, 12);
    FreeAllAsyncDraws(vm);
}

TEST_F(RenderTest, GetLayerImageGivesTheLayerAPrivateCopy) {
    LayersDisplay(40, 40, kNavy);
    vlBrush* brush = SolidBrush(1, 6, 6, 0x00FF00);
    // A second user of brush 1, there to show that only the layer asked for its image changes its
    // source.
    vlLayer* first = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 6, 6);
    vlLayer* second = AddTestLayer(VL_OBJ_BRUSHPART, {1, nullptr}, 10, 0, 3, 3);
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(GetLayerImage(vm, second, 0, &b, &m, &a, &w, &h), 0);
    EXPECT_NE(b, brush->bitmap);
    // The part layer shows 3 x 3, yet the image is the whole 6 x 6 brush.
    EXPECT_EQ(w, 6);
    // The copy is found by its handle and no longer by a number, while creation still holds the id
    // 1 the layer was made from.
    EXPECT_EQ(second->source.number, 0);
    auto* copy = static_cast<vlBrush*>(second->source.handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->bitmap, b);
    EXPECT_EQ(copy->pendingFree, 1);
    EXPECT_EQ(first->source.number, 1);  // the other layer keeps the brush
    EXPECT_EQ(second->creation.number, 1);

    // A BGPic part with pixels of its own hands those out; a drawn kind
    // with neither pixels nor a provider that draws them has no image.
    vlLayer* part = AddTestLayer(VL_OBJ_BGPICPART, {1, nullptr}, 0, 0, 4, 4);
    part->oldState->bitmap = AllocVLBitMapPlain(4, 4);
    ASSERT_EQ(GetLayerImage(vm, part, 0, &b, &m, &a, &w, &h), 0);
    EXPECT_EQ(b, part->oldState->bitmap);
    vlLayer* box = AddTestLayer(VL_OBJ_BOX, {0, nullptr}, 0, 0, 4, 4);
    EXPECT_EQ(GetLayerImage(vm, box, 0, &b, &m, &a, &w, &h), ERR_WRONGUSAGE);
}

TEST_F(RenderTest, LayerScalingThroughTheCommands) {
    ASSERT_EQ(h->Init(InitBrushLib), 0);
    vmSetTop(vm, 0);
    Ok("CreateDisplay", {1, vltest::Table{{"width", 40}, {"height", 40}, {"color", kNavy}, {"scalemode", 2},
                                          {"scalewidth", 60}, {"scaleheight", 60}}});
    Ok("OpenDisplay", {1});
    vlDisplay* d = Display(1);
    SetCurrentDisplay(vm, d, 1);
    // With layers off DisplayBrush would draw straight into the picture, and there would be no
    // layer to look up below.
    ASSERT_EQ(d->layersOn, 1u);
    SolidBrush(1, 10, 10, 0xFF0000);
    Ok("DisplayBrush", {1, 4, 4, vltest::Table{{"rotate", 45}}});
    vlLayer* l = GetLayerByIndex(CurrentBGPic, 1);
    ASSERT_NE(l, nullptr);
    // The front state at the layer's size, the back state 1.5 times larger.
    ASSERT_NE(l->front, l->back);
    EXPECT_NEAR(double(l->back->shownWidth), l->front->shownWidth * 1.5, 1.5);
    EXPECT_NEAR(double(l->back->shownHeight), l->front->shownHeight * 1.5, 1.5);
    // The centre is read because the corners of a turned square's bounding box are background. At
    // 45 degrees the box is about 14 wide in front and 21 in back.
    const int32_t cx = l->back->shownX + l->back->shownWidth / 2, cy = l->back->shownY + l->back->shownHeight / 2;
    EXPECT_EQ(WindowPixel(d, cx, cy), 0xFF0000u);
    EXPECT_EQ(WindowPixel(d, 59, 59), kNavy);
    // Back at 1.0: one record again.
    Ok("SetDisplayAttributes", {vltest::Table{{"scalewidth", 40}, {"scaleheight", 40}}});
    EXPECT_EQ(l->front, l->back);
}

TEST_F(RenderTest, TurnsMovePixelsWhole) {
    // RGBW over YCMk turned by the draw tags, drawn directly and as a
    // layer: every source pixel lands exactly once in the turned picture.
    ASSERT_EQ(h->Init(InitBrushLib), 0);
    vmSetTop(vm, 0);
    vlDisplay* d = LayersDisplay(80, 32, kNavy);
    const std::string letters = "RGBWYCMk";
    // The order matches letters, so one index serves both. Navy is not among the colours, which
    // lets the scan below tell picture from background, black included.
    const uint32_t colours[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x000000};
    Ok("CreateBrush", {1, 4, 2});
    // Index 5, for example, goes to x 1, y 1 and is C, giving the rows RGBW and YCMk.
    for (int i = 0; i < 8; i++) Ok("WriteBrushPixel", {1, i % 4, i / 4, colours[i]});
    const struct {
        const char* name;
        vltest::Table tags;
        std::vector<std::string> rows;
    } cases[] = {
        {"180", vltest::Table{{"rotate", 180}}, {"kMCY", "WBGR"}},
        {"180 smoothed", vltest::Table{{"rotate", 180}, {"smoothscale", 1}}, {"kMCY", "WBGR"}},
        {"90", vltest::Table{{"rotate", 90}}, {"Wk", "BM", "GC", "RY"}},
        {"90 smoothed", vltest::Table{{"rotate", 90}, {"smoothscale", 1}}, {"Wk", "BM", "GC", "RY"}},
        {"270", vltest::Table{{"rotate", 270}}, {"YR", "CG", "MB", "kW"}},
        {"-90", vltest::Table{{"rotate", -90}}, {"YR", "CG", "MB", "kW"}},
    };
    for (bool layers : {false, true}) {
        Ok(layers ? "EnableLayers" : "DisableLayers");
        // Each picture is searched within 6 pixels of its position. Rows 6 and 20 and steps of 12
        // keep these areas apart: 0 to 11 and 14 to 25 down, 2 to 13 and then 14 to 25 across.
        const int32_t top = layers ? 20 : 6;
        int32_t left = 8;
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (layers ? " as a layer" : " directly"));
            Ok("DisplayBrush", {1, left, top, c.tags});
            // The turned picture: the box of what is not background.
            int32_t x0 = 80, y0 = 32, x1 = -1, y1 = -1;
            for (int32_t y = top - 6; y < top + 6; y++)
                for (int32_t x = left - 6; x < left + 6; x++) {
                    if (WindowPixel(d, x, y) == kNavy) continue;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
            // The box starts inside out, so finding nothing gives a height of -32 and stops here.
            // Checking the size first also makes x0, y0 a valid origin for the pixel comparison.
            ASSERT_EQ(y1 - y0 + 1, int32_t(c.rows.size()));
            ASSERT_EQ(x1 - x0 + 1, int32_t(c.rows[0].size()));
            for (size_t y = 0; y < c.rows.size(); y++)
                for (size_t x = 0; x < c.rows[y].size(); x++)
                    EXPECT_EQ(WindowPixel(d, x0 + int32_t(x), y0 + int32_t(y)), colours[letters.find(c.rows[y][x])])
                        << x << ", " << y << " should be " << c.rows[y][x];
            left += 12;
        }
    }
}

// A drawn kind joins through its provider.
struct FakeContent {
    int32_t colour;
};
// The provider's functions are lambdas without captures, so they can report to the test only
// through variables outside it.
int gRendered = 0, gFreed = 0;

TEST_F(RenderTest, ProvidersRenderCopyAndFreeTheirContent) {
    static const vlLayerProvider provider = {
        [](vlState* L, vlLayer* layer, vlLayerState* state, vlLayerArea* target, vlDrawTransform*, uint32_t flags) {
            // Adding the colour instead of counting calls also proves that the state arrived with
            // the right content: one render of colour 7 gives 7.
            gRendered += static_cast<FakeContent*>(state->content)->colour;
            SetLayerGeometry(L, layer, target, state->requestedX, state->requestedY, 3, 3, nullptr, nullptr, nullptr,
                             flags);
            return 0;
        },
        [](const vlLayerState* from, vlLayerState* to) {
            // Each state owns its content, so the copy needs its own allocation. Sharing the
            // pointer would make the free function below release it twice.
            auto* c = static_cast<FakeContent*>(AllocMemory(sizeof(FakeContent), 0));
            *c = *static_cast<FakeContent*>(from->content);
            to->content = c;
            return 0;
        },
        [](vlLayerState* state) {
            gFreed++;
            FreeMemory(state->content);
        },
        nullptr, nullptr, nullptr};
    RegisterLayerProvider(VL_OBJ_BOX, &provider);
    LayersDisplay(40, 40, kNavy);
    vlLayer* l = AddTestLayer(VL_OBJ_BOX, {0, nullptr}, 2, 2, 5, 5);
    // Allocated with AllocMemory because the provider releases it with FreeMemory; from the
    // assignment on, the base state owns it.
    auto* c = static_cast<FakeContent*>(AllocMemory(sizeof(FakeContent), 0));
    c->colour = 7;
    l->oldState->content = c;
    l->transform.matrix[0] = 2.0;
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    EXPECT_EQ(gRendered, 7);
    // The 3 comes from the geometry the provider set, not from the requested width of 5 or its
    // doubling.
    EXPECT_EQ(l->front->shownWidth, 3);
    ASSERT_NE(l->front->content, c);
    FreeBGPicLayers(vm, CurrentBGPic, 0);
    // One free for the base state's content and one for the copy in the rendered state, which
    // front and back share.
    EXPECT_EQ(gFreed, 2);
    // The registration outlives the test, so it is taken back to leave the kind without a provider
    // for other tests.
    RegisterLayerProvider(VL_OBJ_BOX, nullptr);
}

}  // namespace
