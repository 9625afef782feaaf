// Layers and output redirection: a BGPic selected with its layers holds
// back the layers added to the display's own BGPic until EndSelect, and a
// layer selected for drawing is drawn into through a private copy of its
// image and shown again when the selection ends.

#include "display/asyncdraw.h"
#include "display/layerselect.h"
#include "image/select.h"
#include "layeradd_fixture.h"

namespace {

using vltest::Nil;
using vltest::Table;

constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;

class LayerSelectTest : public LayerCommandsTest {
protected:
    void SetUp() override {
        LayerCommandsTest::SetUp();
        d = LayersDisplay(40, 30, kNavy);
        Ok("CreateBrush", {1, 8, 8, kRed});
        Ok("CreateBrush", {2, 8, 8, kGreen});
        Ok("CreateBrush", {3, 4, 4, kGreen});
    }

    void TearDown() override {
        FreeAllAsyncDraws(vm);
        LayerCommandsTest::TearDown();
    }

    // The brush under the id, pending free or not.
    vlBrush* Brush(vlObjectId id) {
        vlBrush* b = nullptr;
        return FindBrush(vm, id, &b, VL_FINDBRUSH_PENDING) == 0 ? b : nullptr;
    }

    // What the select command will do for a layer at a position.
    int SelectLayerAt(int32_t position, int32_t kind = VL_OUTPUT_BRUSH, int32_t frame = 0) {
        return SelectOutputObject(vm, VL_OBJ_LAYER, vlObjectId{position, nullptr}, kind, frame, SELMODE_NORMAL, 0);
    }
};

TEST_F(LayerSelectTest, LayersAddedWhileTheOwnBGPicIsSelectedAreHeldBack) {
    Ok("SelectBGPic", {Nil});
    Redrawn().clear();
    // Side by side: one merged area.
    Ok("DisplayBrush", {1, 2, 2});
    Ok("DisplayBrush", {2, 10, 2});
    Ok("DisplayBrush", {1, 2, 20, Table{{"hidden", 1}}});
    ASSERT_EQ(CountLayers(CurrentBGPic), 3);
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 1)->heldBack, 1u);
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 2)->heldBack, 1u);
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 3)->heldBack, 0u);  // hidden layers are not held back
    EXPECT_TRUE(Redrawn().empty());
    EXPECT_EQ(WindowPixel(d, 3, 3), kNavy);
    EXPECT_EQ(WindowPixel(d, 12, 3), kNavy);

    Ok("EndSelect");
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 1)->heldBack, 0u);
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 2)->heldBack, 0u);
    ASSERT_EQ(Redrawn().size(), 1u);
    EXPECT_EQ(Redrawn()[0].x, 2);
    EXPECT_EQ(Redrawn()[0].y, 2);
    EXPECT_EQ(Redrawn()[0].w, 16);
    EXPECT_EQ(Redrawn()[0].h, 8);
    EXPECT_EQ(WindowPixel(d, 3, 3), kRed);
    EXPECT_EQ(WindowPixel(d, 12, 3), kGreen);
    EXPECT_EQ(WindowPixel(d, 18, 3), kNavy);
    EXPECT_EQ(WindowPixel(d, 3, 21), kNavy);

    // Ended without a redraw (the display is rebuilt by its caller): the
    // layers are released, nothing is drawn.
    Ok("SelectBGPic", {Nil});
    Ok("DisplayBrush", {2, 25, 20});
    Redrawn().clear();
    ASSERT_EQ(EndSelectCore(vm, d, 1), 0);
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 4)->heldBack, 0u);
    EXPECT_TRUE(Redrawn().empty());
    EXPECT_EQ(WindowPixel(d, 26, 21), kNavy);
}

TEST_F(LayerSelectTest, LayersOfAnotherBGPicAreNotHeldBack) {
    Ok("CreateBGPic", {5, 40, 30, kNavy});
    Ok("SelectBGPic", {5});
    Redrawn().clear();
    Ok("DisplayBrush", {1, 2, 2});
    vlBGPic* other = CurrentBGPic;
    ASSERT_EQ(CountLayers(other), 1);
    EXPECT_EQ(GetLayerByIndex(other, 1)->heldBack, 0u);
    Ok("EndSelect");
    EXPECT_EQ(CountLayers(d->bgpic), 0);
    EXPECT_TRUE(Redrawn().empty());
    EXPECT_EQ(WindowPixel(d, 3, 3), kNavy);
}

TEST_F(LayerSelectTest, DrawingIntoALayerGoesIntoAPrivateCopy) {
    Ok("DisplayBrush", {1, 4, 4});
    vlLayer* l = GetLayerByIndex(CurrentBGPic, 1);
    const vlBrush* original = Brush({1, nullptr});
    ASSERT_EQ(SelectLayerAt(1), 0);
    // The canvas is the layer's image: the copy, not the script's brush.
    EXPECT_EQ(CurrentBGPic, d->selectionBGPic);
    EXPECT_EQ(CurrentBGPic->secondWidth, 8);
    EXPECT_EQ(CurrentBGPic->selectedRecord, l);
    EXPECT_NE(d->outputBitmap, original->bitmap);
    EXPECT_NE(l->source, (vlObjectId{1, nullptr}));
    EXPECT_EQ(l->creation, (vlObjectId{1, nullptr}));
    const vlBrush* copy = Brush(l->source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->pendingFree, 1u);
    EXPECT_EQ(d->outputBitmap, copy->bitmap);

    Ok("DisplayBrush", {3, 0, 0});
    EXPECT_EQ(WindowPixel(d, 5, 5), kRed);  // not shown before the end
    Redrawn().clear();
    Ok("EndSelect");
    ASSERT_EQ(Redrawn().size(), 1u);
    EXPECT_EQ(Redrawn()[0].x, 4);
    EXPECT_EQ(Redrawn()[0].w, 8);
    EXPECT_EQ(WindowPixel(d, 5, 5), kGreen);
    EXPECT_EQ(WindowPixel(d, 8, 8), kRed);
    for (int32_t y = 0; y < 8; y++) {
        for (int32_t x = 0; x < 8; x++) ASSERT_EQ(Pixel(original->bitmap, x, y), kRed);
    }
}

TEST_F(LayerSelectTest, EndSelectRendersATransformedLayerAgain) {
    Ok("DisplayBrush", {1, 4, 4, Table{{"scalex", 2}, {"scaley", 2}}});
    vlLayer* l = GetLayerByIndex(CurrentBGPic, 1);
    const vlLayerState* s = l->back;
    ASSERT_EQ(s->shownWidth, 16);
    const int32_t x = s->shownX, y = s->shownY;
    EXPECT_EQ(WindowPixel(d, x + 1, y + 1), kRed);
    ASSERT_EQ(SelectLayerAt(1), 0);
    EXPECT_EQ(CurrentBGPic->secondWidth, 8);  // the image, not its shown size
    Ok("DisplayBrush", {3, 0, 0});
    Ok("EndSelect");
    // The drawn 4 x 4 corner covers 8 x 8 pixels of the scaled layer.
    EXPECT_EQ(WindowPixel(d, x + 1, y + 1), kGreen);
    EXPECT_EQ(WindowPixel(d, x + 7, y + 7), kGreen);
    EXPECT_EQ(WindowPixel(d, x + 9, y + 9), kRed);
    EXPECT_EQ(WindowPixel(d, x + 15, y + 1), kRed);
}

int32_t AnswerLayer(int32_t code, void* data, void* user) {
    if (code == ADC_LAYER) *static_cast<vlLayer**>(data) = static_cast<vlLayer*>(user);
    return 0;
}

TEST_F(LayerSelectTest, LayersThatCannotBeSelected) {
    Ok("DisplayBrush", {1, 4, 4});
    const struct {
        const char* what;
        int32_t position, frame, code;
    } cases[] = {
        {"no layer 0", 0, 0, ERR_LAYERRANGE},
        {"past the last", 2, 0, ERR_LAYERRANGE},
        {"a frame of a brush layer", 1, 1, ERR_NOANMLAYER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectLayerAt(c.position, VL_OUTPUT_BRUSH, c.frame), c.code) << c.what;
        EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY) << c.what;
    }
    // A layer a job draws into cannot be drawn into by the script.
    vlLayer* l = GetLayerByIndex(CurrentBGPic, 1);
    ASSERT_EQ(CreateAsyncDraw(ADF_MOVEOBJECT, nullptr, nullptr, nullptr, [](void*, int32_t) {}, AnswerLayer, l,
                              nullptr),
              0);
    EXPECT_EQ(SelectLayerAt(1), ERR_RENDERADLAYER);
    EXPECT_EQ(l->source, (vlObjectId{1, nullptr}));
}

TEST_F(LayerSelectTest, ASelectedMaskIsMadeOnTheLayersCopy) {
    Ok("DisplayBrush", {1, 4, 4});
    vlLayer* l = GetLayerByIndex(CurrentBGPic, 1);
    ASSERT_EQ(SelectLayerAt(1, VL_OUTPUT_MASK), 0);
    EXPECT_EQ(d->outputMask, nullptr);
    ASSERT_EQ(PrepareOutputForDrawing(vm), 0);
    const vlBrush* copy = Brush(l->source);
    ASSERT_NE(copy->mask, nullptr);
    EXPECT_EQ(d->outputMask, copy->mask);
    EXPECT_EQ(Brush({1, nullptr})->mask, nullptr);
    Ok("EndSelect");
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(d->layersOn, 1u);
}

// A drawn kind for the tests: renders its requested size under the
// transform's scale in its colour.
struct DrawnContent {
    uint32_t colour;
};
int gDrawnRenders = 0, gDrawnFreed = 0;

const vlLayerProvider kDrawnProvider = {
    [](vlState* L, vlLayer* layer, vlLayerState* state, vlLayerArea* target, vlDrawTransform* t, uint32_t flags) {
        gDrawnRenders++;
        const int32_t w = int32_t(state->requestedWidth * t->matrix[0]);
        const int32_t h = int32_t(state->requestedHeight * t->matrix[3]);
        vlBitMap* b = AllocVLBitMapPlain(w, h);
        RectFill(b, 0, 0, w, h, static_cast<DrawnContent*>(state->content)->colour);
        SetLayerGeometry(L, layer, target, state->requestedX, state->requestedY, w, h, b, nullptr, nullptr, flags);
        return 0;
    },
    [](const vlLayerState* from, vlLayerState* to) {
        auto* c = static_cast<DrawnContent*>(AllocMemory(sizeof(DrawnContent), 0));
        *c = *static_cast<DrawnContent*>(from->content);
        to->content = c;
        return 0;
    },
    [](vlLayerState* state) {
        gDrawnFreed++;
        FreeMemory(state->content);
    },
    nullptr, nullptr, nullptr};

// Selecting a drawn layer turns it into a layer of a brush of its pixels:
// the old state's own image, or, for a transformed layer that has none,
// the image rendered without the transform.
TEST_F(LayerSelectTest, ASelectedShapeLayerBecomesABrushLayer) {
    RegisterLayerProvider(VL_OBJ_BOX, &kDrawnProvider);
    gDrawnRenders = gDrawnFreed = 0;
    auto drawnLayer = [&](int32_t x, int32_t y) {
        vlLayer* l = AddTestLayer(VL_OBJ_BOX, {0, nullptr}, x, y, 8, 8);
        auto* c = static_cast<DrawnContent*>(AllocMemory(sizeof(DrawnContent), 0));
        c->colour = kRed;
        l->oldState->content = c;
        return l;
    };
    vlLayer* plain = drawnLayer(2, 2);
    plain->oldState->bitmap = AllocVLBitMapPlain(8, 8);
    RectFill(plain->oldState->bitmap, 0, 0, 8, 8, kRed);
    vlLayer* turned = drawnLayer(20, 10);
    turned->transform.matrix[0] = turned->transform.matrix[3] = 2.0;
    turned->transform.scaleX = turned->transform.scaleY = 2.0;
    ASSERT_EQ(RenderLayer(vm, turned, VL_RENDER_NOREFRESH), 0);
    RedrawDisplay(vm, d, 0);
    ASSERT_EQ(WindowPixel(d, 35, 25), kRed);
    gDrawnRenders = 0;

    for (vlLayer* l : {plain, turned}) {
        const int32_t position = GetLayerPos(l);
        SCOPED_TRACE(position);
        ASSERT_EQ(SelectLayerAt(position), 0);
        EXPECT_EQ(l->type, VL_OBJ_BRUSH);
        const vlBrush* b = Brush(l->source);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->pendingFree, 1u);
        EXPECT_EQ(b->width, 8);
        EXPECT_EQ(Pixel(b->bitmap, 7, 7), kRed);
        EXPECT_EQ(d->outputBitmap, b->bitmap);
        Ok("DisplayBrush", {3, 0, 0});
        Ok("EndSelect");
    }
    // Only the transformed layer needed the identity render; every drawn
    // state is gone.
    EXPECT_EQ(gDrawnRenders, 1);
    EXPECT_EQ(gDrawnFreed, 3);
    EXPECT_EQ(WindowPixel(d, 3, 3), kGreen);
    EXPECT_EQ(WindowPixel(d, 8, 8), kRed);
    EXPECT_EQ(WindowPixel(d, 21, 11), kGreen);
    EXPECT_EQ(WindowPixel(d, 27, 17), kGreen);
    EXPECT_EQ(WindowPixel(d, 29, 19), kRed);
    EXPECT_EQ(WindowPixel(d, 35, 25), kRed);
    RegisterLayerProvider(VL_OBJ_BOX, nullptr);
}

}  // namespace
